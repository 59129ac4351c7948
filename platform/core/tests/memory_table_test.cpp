// The memory table against a simple model: random adds, edits, deletes,
// index switches, filters, ranges, searches and bookmark jumps, checked
// after every step against the rows the model says the view shows, and
// against a mirror list kept only from the change notices.
#include "platform/core/memory_table.h"

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/core/tests/message_of.h"

namespace varnis::platform {
namespace {

using testing_util::MessageOf;

// Must run before Open. The order of the fields counts, since AppendRecord takes its values by
// position; the ID is normally left to the table, which numbers the rows from 1.
void MakeFields(TMemoryTable& table) {
  table.FieldDefs().Add(1, "ID", TFieldType::ftAutoInc, 0, false);
  table.FieldDefs().Add(2, "NAME", TFieldType::ftString, 40, false);
  table.FieldDefs().Add(3, "GRP", TFieldType::ftInteger, 0, false);
}

// Follows the table through its notices only.
class Mirror : public TMemoryTableObserver {
 public:
  // The observer is registered for its whole lifetime and its destructor calls the table again, so
  // it must be declared after the table and go first.
  explicit Mirror(TMemoryTable& table) : table_(table) { table_.AddObserver(*this); }
  ~Mirror() override { table_.RemoveObserver(*this); }
  void BeginInsertRow(int position) override { pending_ = position; }
  // The bookmark can be read only now that the row is in the view; the first notice merely
  // supplies the position. One pending position is enough as long as inserts do not nest.
  void EndInsertRow() override {
    rows.insert(rows.begin() + pending_, table_.ViewBookmark(pending_));
  }
  // Removal needs no more than the position, so it is done at the first notice and EndRemoveRow
  // has nothing left to do. The check keeps a wrong position from erasing past the end.
  void BeginRemoveRow(int position) override {
    ASSERT_LT(position, static_cast<int>(rows.size()));
    rows.erase(rows.begin() + position);
  }
  void EndRemoveRow() override {}
  // This notice promises that the same row is still at this position. An edit that moves a row
  // must be announced in another way, or the comparison fails.
  void RowChanged(int position) override { EXPECT_EQ(rows.at(static_cast<size_t>(position)), table_.ViewBookmark(position)); }
  // A reset says nothing about what changed, so the list is read anew from the table.
  void ViewReset() override {
    ++resets;
    rows.clear();
    for (int i = 0; i < table_.ViewCount(); ++i) rows.push_back(table_.ViewBookmark(i));
  }
  std::vector<TMemoryTable::TBookmark> rows;
  int resets = 0;

 private:
  TMemoryTable& table_;
  int pending_ = 0;
};

// The model: the rows in the order they were added.
struct ModelRow {
  // Identifies the row, and also its age: the model breaks ties by it, which relies on later rows
  // getting greater bookmarks. It is 0 until the table has been asked for it.
  TMemoryTable::TBookmark Mark;
  int64_t Id;
  std::string Name;
  int64_t Grp;
};

// Folded forms of the names the test uses (case-insensitive order).
std::string Folded(const std::string& name) {
  // Names not listed count as their own folded form. A name with a capital letter added to kNames
  // needs an entry here, or the model would sort and find it differently from the table.
  static const std::map<std::string, std::string> kFold = {
      {"Alpha", "alpha"}, {"Äpfel", "äpfel"}, {"Ölung", "ölung"}, {"ZETA", "zeta"}};
  const auto it = kFold.find(name);
  return it == kFold.end() ? name : it->second;
}

// The list has pairs that differ in case alone, a name that is the beginning of another, and
// umlauts, so that ties, prefixes and non-ASCII order all come up.
const std::vector<std::string> kNames = {"alpha", "Alpha", "beta", "Äpfel", "äpfel", "zeta", "ZETA", "Ölung", "b", ""};

// The test casts a random number below 3 to this type and maps it to an index name, so a further
// order needs changes in both places.
enum class Order { kAdded, kName, kGrpNameDesc };

// Works out the expected view from scratch each time, so no mistake of an earlier step can hide in
// it.
struct Model {
  std::vector<ModelRow> rows;
  Order order = Order::kAdded;
  bool filtered = false;  // even groups only
  bool ranged = false;    // GRP between 1 and 2 (index GRPNAME only)

  // Rows with equal keys fall back to the bookmark, which makes the order total; std::sort alone
  // promises nothing about ties. By name, "Alpha" and "alpha" tie and the older comes first.
  bool Less(const ModelRow& a, const ModelRow& b) const {
    if (order == Order::kName && Folded(a.Name) != Folded(b.Name)) return Folded(a.Name) < Folded(b.Name);
    // Groups ascend while names descend, and case counts here: within a group "zeta" comes before
    // "ZETA", because "z" has the greater code.
    if (order == Order::kGrpNameDesc) {
      if (a.Grp != b.Grp) return a.Grp < b.Grp;
      if (a.Name != b.Name) return a.Name > b.Name;
    }
    return a.Mark < b.Mark;
  }
  std::vector<ModelRow> View() const {
    std::vector<ModelRow> view;
    for (const ModelRow& row : rows) {
      // Filter and range work together. Of the groups 0 to 3 the filter leaves 0 and 2, the range
      // 1 and 2, and both at once only 2.
      if (filtered && row.Grp % 2 != 0) continue;
      if (ranged && (row.Grp < 1 || row.Grp > 2)) continue;
      view.push_back(row);
    }
    std::sort(view.begin(), view.end(), [&](const ModelRow& a, const ModelRow& b) { return Less(a, b); });
    return view;
  }
};

std::vector<TMemoryTable::TBookmark> Marks(const std::vector<ModelRow>& rows) {
  std::vector<TMemoryTable::TBookmark> marks;
  for (const ModelRow& row : rows) marks.push_back(row.Mark);
  return marks;
}

TEST(MemoryTable, FollowsTheModelThroughRandomChanges) {
  TMemoryTable table;
  MakeFields(table);
  table.AddIndex("NAME", "NAME", ixCaseInsensitive);
  table.AddIndex("ID", "ID", ixPrimary);
  table.Open();
  table.AddIndex("GRPNAME", "GRP;NAME:D", 0);  // added while open
  // The filter function is set once and has to agree with the model's test for even groups; later
  // steps just switch it on and off.
  table.SetOnFilterRecord([](TDataSet& dataSet, bool& accept) { accept = dataSet.FieldByName("GRP").AsInteger() % 2 == 0; });
  // The mirror is attached while the table is empty, so both start out equal without a reset.
  Mirror mirror(table);
  Model model;
  std::vector<TMemoryTable::TBookmark> deleted;
  // Follows the table's automatic numbers, which go up by one for each added row and are not
  // reused after a delete.
  int64_t nextId = 1;
  std::mt19937 random(4711);
  auto pick = [&](size_t n) { return static_cast<size_t>(random() % n); };

  for (int step = 0; step < 1500; ++step) {
    SCOPED_TRACE("step " + std::to_string(step));
    // Four of twelve numbers add a row. Number 11, and those whose condition does not hold, such
    // as an edit in an empty view, end in the last branch and move the cursor.
    const int operation = static_cast<int>(pick(12));
    SCOPED_TRACE("operation " + std::to_string(operation) + " filtered " + std::to_string(model.filtered) + " ranged " + std::to_string(model.ranged));
    // The view before the operation is needed to tell which neighbour follows a deleted row and
    // which match a search should meet first.
    const std::vector<ModelRow> before = model.View();
    if (operation <= 3) {  // add
      const std::string name = kNames[pick(kNames.size())];
      const auto grp = static_cast<int64_t>(pick(4));
      table.Append();
      table.FieldByName("NAME").SetAsString(name);
      table.FieldByName("GRP").SetAsInteger(grp);
      table.Post();
      const int64_t id = nextId++;
      model.rows.push_back({0, id, name, grp});
      // The new row, found by its ID without the view's limits.
      table.SetFiltered(false);
      // The new row may lie outside the view, for example group 3 while the filter is on, and
      // Locate would then miss it. Both limits are restored once the bookmark is known.
      if (model.ranged) table.CancelRange();
      ASSERT_TRUE(table.Locate("ID", {id}, 0));
      model.rows.back().Mark = table.GetBookmark();
      table.SetFiltered(model.filtered);
      if (model.ranged) table.SetRange({int64_t{1}}, {int64_t{2}});
    } else if (operation == 4 && !before.empty()) {  // edit the row shown
      const TMemoryTable::TBookmark mark = table.GetBookmark();
      auto it = std::find_if(model.rows.begin(), model.rows.end(), [&](const ModelRow& r) { return r.Mark == mark; });
      ASSERT_NE(it, model.rows.end());
      // The new values can move the row within the view or take it out altogether, so one edit may
      // cause several kinds of notice.
      it->Name = kNames[pick(kNames.size())];
      it->Grp = static_cast<int64_t>(pick(4));
      table.Edit();
      table.FieldByName("NAME").SetAsString(it->Name);
      table.FieldByName("GRP").SetAsInteger(it->Grp);
      table.Post();
    } else if (operation == 5 && !before.empty()) {  // delete the row shown; its successor follows
      const TMemoryTable::TBookmark mark = table.GetBookmark();
      // The search runs in the view, not in model.rows, because the successor is the next row in
      // view order.
      const auto at = std::find_if(before.begin(), before.end(), [&](const ModelRow& r) { return r.Mark == mark; });
      ASSERT_NE(at, before.end());
      // With the rows 3, 5, 9 in view, deleting 5 should show 9, and deleting 9 should show 5.
      // Deleting the sole row leaves no row shown, which is bookmark 0.
      TMemoryTable::TBookmark expected = 0;
      if (at + 1 != before.end()) expected = (at + 1)->Mark;
      else if (at != before.begin()) expected = (at - 1)->Mark;
      table.Delete();
      std::erase_if(model.rows, [&](const ModelRow& r) { return r.Mark == mark; });
      deleted.push_back(mark);
      EXPECT_EQ(table.GetBookmark(), expected);
    } else if (operation == 6) {  // switch the order
      const Order order = static_cast<Order>(pick(3));
      const TMemoryTable::TBookmark shown = table.GetBookmark();
      table.SetIndexName(order == Order::kAdded ? "" : order == Order::kName ? "NAME" : "GRPNAME");
      if (order != model.order) model.ranged = false;  // the same index keeps its range
      model.order = order;
      // The cursor stays on its row when the order changes, though the row's position may be
      // another.
      EXPECT_EQ(table.GetBookmark(), shown);
    } else if (operation == 7) {  // filter on or off
      model.filtered = !model.filtered;
      table.SetFiltered(model.filtered);
    } else if (operation == 8 && model.order == Order::kGrpNameDesc) {  // range on or off
      model.ranged = !model.ranged;
      if (model.ranged) {
        // The bounds name just the first field of the index, GRP, and both ends are included, so
        // groups 1 and 2 stay with whatever names they have.
        table.SetRange({int64_t{1}}, {int64_t{2}});
      } else {
        table.CancelRange();
      }
    } else if (operation == 9) {  // locate a name, ignoring case
      const std::string name = kNames[pick(kNames.size())];
      const bool found = table.Locate("NAME", {name}, TMemoryTable::loCaseInsensitive);
      // As the rows are in view order, this is the match a search from the top meets first. Locate
      // must stop at the same one, whether or not an index helps it.
      const auto first = std::find_if(before.begin(), before.end(),
                                      [&](const ModelRow& r) { return Folded(r.Name) == Folded(name); });
      ASSERT_EQ(found, first != before.end());
      if (found) EXPECT_EQ(table.GetBookmark(), first->Mark);
    } else if (operation == 10 && (!model.rows.empty() || !deleted.empty())) {  // jump to a bookmark
      // Roughly half of the jumps go to deleted rows, and all of them once no row is left. Such
      // bookmarks must stay invalid for good, so a new row may not take over an old one.
      const bool gone = !deleted.empty() && (model.rows.empty() || pick(2) == 0);
      const TMemoryTable::TBookmark mark = gone ? deleted[pick(deleted.size())] : model.rows[pick(model.rows.size())].Mark;
      EXPECT_EQ(table.BookmarkValid(mark), !gone);
      if (gone) {
        EXPECT_EQ(MessageOf([&] { table.GotoBookmark(mark); }), "Record not found");
      } else {
        table.GotoBookmark(mark);
        const auto view = Marks(before);
        // The row can exist and still be hidden by the filter or the range. Where the cursor goes
        // then is left open.
        if (std::find(view.begin(), view.end(), mark) != view.end()) EXPECT_EQ(table.GetBookmark(), mark);
      }
    } else {  // step through
      if (pick(2) == 0) table.Next(); else table.Prior();
    }

    // The view, read three ways, is the model's.
    const std::vector<TMemoryTable::TBookmark> expected = Marks(model.View());
    ASSERT_EQ(mirror.rows, expected);
    ASSERT_EQ(table.RecordCount(), static_cast<int>(expected.size()));
    if (!table.IsEmpty()) {
      // RecNo counts from 1 within the view, hence the subtraction below.
      const int recNo = table.RecNo();
      ASSERT_GE(recNo, 1);
      EXPECT_EQ(expected.at(static_cast<size_t>(recNo - 1)), table.GetBookmark());
    }
    // Walking through the table takes time and moves the cursor, so it is done at each tenth step,
    // and the row shown before is restored afterwards.
    if (step % 10 == 0) {
      std::vector<TMemoryTable::TBookmark> walked;
      const TMemoryTable::TBookmark shown = table.GetBookmark();
      for (table.First(); !table.Eof(); table.Next()) walked.push_back(table.GetBookmark());
      ASSERT_EQ(walked, expected);
      std::vector<TMemoryTable::TBookmark> backwards;
      // Rows are put in at the front, so the backward walk can be compared with the same expected
      // list.
      for (table.Last(); !table.Bof(); table.Prior()) backwards.insert(backwards.begin(), table.GetBookmark());
      ASSERT_EQ(backwards, expected);
      if (shown != 0) table.GotoBookmark(shown);
    }
  }
  // Guards against a run that tests next to nothing: about 500 adds stand against some 125 deletes
  // at most, so many rows must remain.
  EXPECT_GT(model.rows.size(), 50u);
}

class MemoryTableCases : public testing::Test {
 protected:
  MemoryTableCases() {
    MakeFields(table_);
    table_.AddIndex("NAME", "NAME", ixCaseInsensitive);
    table_.AddIndex("GRPNAME", "GRP;NAME", 0);
    table_.AddIndex("UNIQ", "ID", ixUnique);
    table_.Open();
    for (const char* name : {"Ölung", "alpha", "Beta", "beta", "zeta"}) {
      // Names that begin with b or B go into group 1, the others into group 2. The first value is
      // left unset, so the rows get the IDs 1 to 5 in this order.
      table_.AppendRecord({TFieldValue(), name, int64_t{name[0] == 'b' || name[0] == 'B' ? 1 : 2}});
    }
  }
  // Moves the cursor and leaves it at the end, so a test that cares about the current row must
  // position again.
  std::vector<std::string> Names() {
    std::vector<std::string> names;
    for (table_.First(); !table_.Eof(); table_.Next()) names.push_back(table_.FieldByName("NAME").AsString());
    return names;
  }
  TMemoryTable table_;
};

TEST_F(MemoryTableCases, IndexesOrderSearchAndRefuse) {
  table_.SetIndexName("NAME");
  // "Beta" and "beta" tie and keep the order in which they were added. "Ölung" comes last because
  // the code of ö is above that of z.
  EXPECT_EQ(Names(), (std::vector<std::string>{"alpha", "Beta", "beta", "zeta", "Ölung"}));
  EXPECT_EQ(table_.IndexFieldNames(), "NAME");
  // Partial keys, case and FindKey on the current index.
  EXPECT_TRUE(table_.Locate("NAME", {"ZE"}, TMemoryTable::loCaseInsensitive | TMemoryTable::loPartialKey));
  EXPECT_EQ(table_.FieldByName("NAME").AsString(), "zeta");
  // Without loPartialKey the whole value must match, and "ZE" is just the beginning of "zeta".
  EXPECT_FALSE(table_.Locate("NAME", {"ZE"}, TMemoryTable::loCaseInsensitive));
  EXPECT_TRUE(table_.Locate("NAME", {"öLUNG"}, TMemoryTable::loCaseInsensitive));
  // FindKey goes by the current index, here NAME, so it ignores case as that index does and stops
  // at the first of the two equal keys.
  EXPECT_TRUE(table_.FindKey({"BETA"}));
  EXPECT_EQ(table_.FieldByName("NAME").AsString(), "Beta");
  EXPECT_FALSE(table_.FindKey({"gamma"}));
  // The cursor goes to the first key that is not below the one asked for: "gamma" falls between
  // "beta" and "zeta".
  table_.FindNearest({"gamma"});
  EXPECT_EQ(table_.FieldByName("NAME").AsString(), "zeta");
  // Locate on a field no index starts with walks the view; Lookup does not move.
  EXPECT_TRUE(table_.Locate("GRP", {"1"}, 0));
  // The text "1" is matched with an integer field, so Locate converts the value. The view is still
  // in name order, which puts "Beta" first.
  EXPECT_EQ(table_.FieldByName("NAME").AsString(), "Beta");
  EXPECT_EQ(table_.Lookup("NAME", {"zeta"}, "GRP").AsInteger(), 2);
  EXPECT_EQ(table_.FieldByName("NAME").AsString(), "Beta");
  // A unique index refuses a second key and leaves the table as it was.
  EXPECT_EQ(MessageOf([&] { table_.AppendRecord({int64_t{1}, "dup", int64_t{1}}); }), "Key violation");
  EXPECT_EQ(table_.RecordCount(), 5);
  EXPECT_EQ(MessageOf([&] { table_.AddIndex("NAME", "ID", 0); }), "Doppelter Indexname 'NAME'");
  EXPECT_EQ(MessageOf([&] { table_.SetIndexName("NONE"); }), "Index 'NONE' wurde nicht gefunden");
  // A primary index enforces nothing.
  table_.AddIndex("PRIM", "GRP", ixPrimary);
  // Group 1 already belongs to "Beta" and "beta", so this row would be refused if the primary
  // index demanded distinct keys.
  table_.AppendRecord({TFieldValue(), "again", int64_t{1}});
  EXPECT_EQ(table_.RecordCount(), 6);
}

TEST_F(MemoryTableCases, RangesFiltersBookmarksAndDisabledControls) {
  table_.SetIndexName("GRPNAME");
  table_.SetRange({int64_t{1}}, {int64_t{1}});
  // This index respects case, so "Beta" comes first because "B" has a lower code than "b", not
  // because it is older.
  EXPECT_EQ(Names(), (std::vector<std::string>{"Beta", "beta"}));
  table_.CancelRange();
  // The size is counted in bytes, so "Ölung" has six. The three names with four bytes are left.
  table_.SetOnFilterRecord([](TDataSet& d, bool& accept) { accept = d.FieldByName("NAME").AsString().size() == 4; });
  table_.SetFiltered(true);
  EXPECT_EQ(Names(), (std::vector<std::string>{"Beta", "beta", "zeta"}));
  table_.SetFiltered(false);

  table_.First();
  const auto first = table_.GetBookmark();
  table_.Last();
  const auto last = table_.GetBookmark();
  // The row before the last is deleted, so both bookmarks taken above point to rows that remain,
  // one on each side of the gap.
  table_.Prior();
  table_.Delete();  // another row goes
  EXPECT_TRUE(table_.BookmarkValid(first));
  table_.GotoBookmark(last);
  EXPECT_EQ(table_.GetBookmark(), last);
  table_.GotoBookmark(first);
  EXPECT_EQ(table_.RecNo(), 1);

  // While controls are off the observers hear nothing, then one reset.
  Mirror mirror(table_);
  // Emptied on purpose, so that the rows checked at the end can only have come from the reset.
  mirror.rows.clear();
  table_.DisableControls();
  // The calls nest: two are made here, so the first EnableControls must stay silent and the second
  // sends the single reset.
  table_.DisableControls();
  table_.AppendRecord({TFieldValue(), "new", int64_t{3}});
  table_.Delete();
  table_.EnableControls();
  EXPECT_EQ(mirror.resets, 0);
  table_.EnableControls();
  EXPECT_EQ(mirror.resets, 1);
  EXPECT_EQ(mirror.rows.size(), static_cast<size_t>(table_.ViewCount()));

  // Closing drops the rows and keeps the indexes.
  table_.Close();
  table_.Open();
  EXPECT_TRUE(table_.IsEmpty());
  EXPECT_TRUE(table_.HasIndex("GRPNAME"));
}

TEST_F(MemoryTableCases, LoadsFromAnotherDataSetWithItsStructure) {
  TMemoryTable copy;
  // The index is defined and chosen while the table has no fields yet. It has to take effect once
  // the load brings NAME along.
  copy.AddIndex("NAME", "NAME:D", 0);
  copy.SetIndexName("NAME");
  table_.SetIndexName("NAME");
  copy.LoadFromDataSet(table_, true);
  EXPECT_EQ(copy.RecordCount(), 5);
  EXPECT_EQ(copy.FieldCount(), 3);
  EXPECT_EQ(copy.FieldByName("NAME").AsString(), "Ölung");  // first in descending code-point order
  // Loading reads the source through its own cursor and leaves that at the end, so a caller who
  // still needs the row shown must go back to it.
  EXPECT_TRUE(table_.Eof());
  // An added row after a load continues the automatic numbers.
  copy.AppendRecord({TFieldValue(), "x", int64_t{0}});
  // The loaded rows bring the IDs 1 to 5 with them, and the next number must lie above the highest
  // of these.
  EXPECT_EQ(copy.FieldByName("ID").AsInteger(), 6);
  copy.EmptyTable();
  EXPECT_TRUE(copy.IsEmpty());
  // EmptyTable removes the rows but, unlike Close, leaves the table open.
  EXPECT_TRUE(copy.Active());
}

}  // namespace
}  // namespace varnis::platform
