// The data-set base over a small list of rows: the order of its events,
// what a failing handler leaves, and what its links hear.
#include "platform/core/data_set.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/core/tests/message_of.h"

#include "platform/core/exception_hook.h"

namespace varnis::platform {
namespace {

// Rows of one integer field "N" and one text field "S"; the position is
// -1 before the first row and Count() after the last.
class RowsDataSet : public TDataSet {
 public:
  std::vector<std::vector<TFieldValue>> rows;
  std::vector<std::string> log;

  // Closing has to happen here: once the base destructor runs, a virtual call no longer reaches
  // InternalClose of this class, and rows and log are already gone.
  ~RowsDataSet() override { CloseQuietly(); }

  // The S of the first row whose N is the key.
  TFieldValue Lookup(std::string_view keyFields, const std::vector<TFieldValue>& keyValues,
                     std::string_view resultField) override {
    // One key shape is served, N giving S. Other field lists get an empty value, the same answer
    // as a key without a row.
    if (keyFields != "N" || resultField != "S" || keyValues.size() != 1) return {};
    for (const auto& row : rows) {
      if (row[0] == keyValues[0]) return row[1];
    }
    return {};
  }

 protected:
  void InternalOpen() override {
    FieldDefs().SetUpdated(false);
    FieldDefs().Update();
  }
  void InternalClose() override { log.push_back("close source"); }
  void InternalInitFieldDefs() override {
    // Clearing first keeps a second open from adding N and S to the definitions of the first.
    FieldDefs().Clear();
    FieldDefs().Add(1, "N", TFieldType::ftInteger, 0, true);
    FieldDefs().Add(2, "S", TFieldType::ftString, 10, false);
  }
  void InternalFirst() override { position_ = -1; }
  void InternalLast() override { position_ = static_cast<int>(rows.size()); }
  // The mode becomes a step of +1, -1 or 0 from position_. From -1 a gmNext step reads row 0; with
  // no rows that 0 already equals the size and reports the end. An end moves position_ but leaves
  // shown_ and shownIndex_ on the last row read.
  TGetResult GetRecord(TGetMode mode, bool) override {
    int next = position_ + (mode == TGetMode::gmNext ? 1 : mode == TGetMode::gmPrior ? -1 : 0);
    // The comma expression sets the position first and then returns the result, so the position
    // never runs further than one step off the rows.
    if (next < 0) return position_ = -1, TGetResult::grBOF;
    if (next >= static_cast<int>(rows.size())) return position_ = static_cast<int>(rows.size()), TGetResult::grEOF;
    position_ = shownIndex_ = next;
    // A copy, so edits touch shown_ alone and reach rows when InternalPost writes them back.
    shown_ = rows[static_cast<size_t>(next)];
    return TGetResult::grOK;
  }
  // A read that met an end left the position off the shown row.
  bool UpdateCursorPos() override {
    position_ = shownIndex_;
    return true;
  }
  void InternalInitRecord() override { shown_.assign(2, TFieldValue()); }
  // Keeps the record as it was before the edit; GetFieldData reads it while the state is
  // dsOldValue.
  void InternalEdit() override { old_ = shown_; }
  void InternalPost() override {
    // A new row goes to the end, wherever the cursor stood. position_ then names it, so a read
    // with step 0 returns it and brings shownIndex_ along.
    if (State() == TDataSetState::dsInsert) {
      rows.push_back(shown_);
      position_ = static_cast<int>(rows.size()) - 1;
    } else {
      rows[static_cast<size_t>(shownIndex_)] = shown_;
    }
  }
  void InternalCancel() override {}
  // Erases the shown row, which need not be the one at position_. The rows behind it move up by
  // one.
  void InternalDelete() override { rows.erase(rows.begin() + shownIndex_); }
  TFieldValue GetFieldData(const TField& field) override {
    // This test comes before the index is formed: a calculated field has a number below 1, and
    // FieldNo() - 1 would point before the record.
    if (field.Calculated()) return GetCalcFieldData(field);
    const auto& record = State() == TDataSetState::dsOldValue ? old_ : shown_;
    // In browse state an empty set yields empty values, not what shown_ still holds from an
    // earlier row.
    return IsEmpty() && State() == TDataSetState::dsBrowse ? TFieldValue() : record[static_cast<size_t>(field.FieldNo() - 1)];
  }
  void SetFieldData(TField& field, const TFieldValue& value) override {
    // Calculated values are stored without CheckEditing, because they are set while the state is
    // dsCalcFields and not in an edit.
    if (field.Calculated() && State() == TDataSetState::dsCalcFields) {
      SetCalcFieldData(field, value);
      return;
    }
    CheckEditing();
    shown_[static_cast<size_t>(field.FieldNo() - 1)] = value;
    // The notice comes after the store, so that whatever recalculates in response reads the new
    // value.
    NotifyFieldChange(field);
  }

 private:
  int position_ = -1;
  // Index in rows of the record copied into shown_; it differs from position_ after a read has met
  // an end.
  int shownIndex_ = 0;
  std::vector<TFieldValue> shown_{2};
  std::vector<TFieldValue> old_{2};
};

using testing_util::MessageOf;

TEST(DataSetBase, EventsRunInOrderAndRequiredFieldsAreChecked) {
  RowsDataSet data;
  for (const char* name : {"BeforeInsert", "AfterInsert", "BeforePost", "AfterPost", "BeforeScroll", "AfterScroll",
                           "OnNewRecord"}) {
    // The name is captured by value, since the loop variable changes with the next round; data is
    // captured by reference and outlives the handlers it holds.
    TDataSetNotifyEvent record = [&data, name](TDataSet&) { data.log.push_back(name); };
    const std::string n = name;
    if (n == "BeforeInsert") data.BeforeInsert = record;
    if (n == "AfterInsert") data.AfterInsert = record;
    if (n == "BeforePost") data.BeforePost = record;
    if (n == "AfterPost") data.AfterPost = record;
    if (n == "BeforeScroll") data.BeforeScroll = record;
    if (n == "AfterScroll") data.AfterScroll = record;
    if (n == "OnNewRecord") data.OnNewRecord = record;
  }
  EXPECT_EQ(MessageOf([&] { data.First(); }), "Cannot perform this operation on a closed dataset");
  data.Open();
  // Drops what the open itself logged, so that the list below starts with the insert.
  data.log.clear();
  data.Edit();  // empty: appends
  EXPECT_EQ(data.State(), TDataSetState::dsInsert);
  data.FieldByName("S").SetAsString("x");
  EXPECT_EQ(MessageOf([&] { data.Post(); }), "Field 'N' must have a value");
  // The refused post leaves the insert and its entered S in place, so the user can add N and post
  // again.
  EXPECT_EQ(data.State(), TDataSetState::dsInsert);
  data.FieldByName("N").SetAsString("42");
  // The text "42" is stored as an integer because N is an integer field.
  EXPECT_EQ(data.FieldByName("N").Value(), TFieldValue(int64_t{42}));
  data.Post();
  // BeforePost stands twice because the first Post ran it before the missing N was found;
  // AfterPost follows the successful one alone.
  EXPECT_EQ(data.log, (std::vector<std::string>{"BeforeInsert", "BeforeScroll", "OnNewRecord", "AfterInsert",
                                                "AfterScroll", "BeforePost", "BeforePost", "AfterPost"}));
  EXPECT_EQ(data.rows.size(), 1u);
  EXPECT_FALSE(data.IsEmpty());

  // An unmodified edit is cancelled by a move, a modified one posted.
  data.Edit();
  data.Next();
  EXPECT_EQ(data.State(), TDataSetState::dsBrowse);
  data.Edit();
  data.FieldByName("S").SetAsString("y");
  // The old value comes from the copy InternalEdit took, while the field itself already reads "y".
  EXPECT_EQ(data.FieldByName("S").OldValue().AsString(), "x");
  data.First();
  EXPECT_EQ(data.rows[0][1].AsString(), "y");
}

// An exception from BeforeClose stops Close and leaves the set open, but CloseQuietly hands it to
// the exception hook and closes all the same. The destructor calls CloseQuietly again on the
// closed set, and the single entry in hooked shows that this second call reports nothing.
TEST(DataSetBase, ARefusedCloseStillClosesWhenDestroyed) {
  std::vector<std::string> hooked;
  SetExceptionHook([&](std::exception_ptr error) {
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      hooked.push_back(e.what());
    }
  });
  std::vector<std::string> log;
  {
    RowsDataSet data;
    data.Open();
    data.BeforeClose = [](TDataSet&) { throw EDatabaseError("nicht jetzt"); };
    EXPECT_EQ(MessageOf([&] { data.Close(); }), "nicht jetzt");
    EXPECT_TRUE(data.Active());
    data.CloseQuietly();
    EXPECT_FALSE(data.Active());
    // Copied out here because the log dies with the data set at the end of the block.
    log = data.log;
  }
  // The hook refers to the local vector, so it is removed before the test returns, but after the
  // destructor has run under it.
  SetExceptionHook({});
  EXPECT_EQ(hooked, std::vector<std::string>{"nicht jetzt"});
  EXPECT_EQ(log, std::vector<std::string>{"close source"});
}

// Follows one calculated and one lookup field through moves, edits, a cancel and a failing
// handler. The lookup takes N of the shown row, finds the row of names with that N and shows its
// S.
TEST(DataSetBase, CalculatedAndLookupFieldsFollowTheShownRecord) {
  RowsDataSet names;
  names.rows = {{int64_t{1}, "eins"}, {int64_t{2}, "zwei"}};
  RowsDataSet data;
  data.rows = {{int64_t{1}, "a"}, {int64_t{2}, "b"}, {int64_t{3}, "c"}};
  data.AddCalculatedField("TWICE", TFieldType::ftInteger);
  data.AddLookupField("NAME", TFieldType::ftString, 10, names, "N", "N", "S");
  // Field names are compared without regard to case, so "twice" collides with "TWICE".
  EXPECT_EQ(MessageOf([&] { data.AddCalculatedField("twice", TFieldType::ftInteger); }),
            "Duplicate field name 'twice'");
  EXPECT_EQ(MessageOf([&] { data.AddLookupField("L", TFieldType::ftString, 10, names, "N", "", "S"); }),
            "Lookup information for field 'L' is incomplete");
  // Switches the handler below between working and throwing without installing another one.
  bool failCalc = false;
  data.OnCalcFields = [&](TDataSet& d) {
    if (failCalc) throw EDatabaseError("kaputt");
    d.FieldByName("TWICE").SetAsInteger(d.FieldByName("N").AsInteger() * 2);
  };
  std::vector<std::string> scrolled;
  data.AfterScroll = [&](TDataSet& d) { scrolled.push_back(d.FieldByName("S").AsString()); };
  names.Open();
  data.Open();
  EXPECT_EQ(MessageOf([&] { data.AddCalculatedField("X", TFieldType::ftInteger); }),
            "Cannot perform this operation on an open dataset");
  TField& twice = data.FieldByName("TWICE");
  TField& name = data.FieldByName("NAME");
  EXPECT_EQ(twice.FieldKind(), TFieldKind::fkCalculated);
  EXPECT_EQ(name.FieldKind(), TFieldKind::fkLookup);
  EXPECT_LT(twice.FieldNo(), 1);

  struct Row {
    int64_t twice;
    TFieldValue name;
  };
  // Row 3 has no partner in names: its lookup must turn empty and not keep "zwei" from the row
  // before, while 3 * 2 still gives 6.
  const Row rows[] = {{2, "eins"}, {4, "zwei"}, {6, TFieldValue()}};
  for (const Row& row : rows) {
    EXPECT_EQ(twice.AsInteger(), row.twice);
    EXPECT_EQ(name.Value(), row.name);
    data.Next();
  }

  // While editing they follow each change of a data field, unless
  // AutoCalcFields is off; Cancel shows them for the record as stored.
  data.Edit();
  // The last Next of the loop met the end and left row 3 shown, so that row is being edited. N = 1
  // gives 1 * 2 = 2 and the name "eins".
  data.FieldByName("N").SetAsInteger(1);
  EXPECT_EQ(twice.AsInteger(), 2);
  EXPECT_EQ(name.AsString(), "eins");
  EXPECT_EQ(twice.OldValue(), TFieldValue());
  data.SetAutoCalcFields(false);
  data.FieldByName("N").SetAsInteger(2);
  // Still the 2 computed for N = 1; a recalculation for N = 2 would have given 4.
  EXPECT_EQ(twice.AsInteger(), 2);
  data.Cancel();
  // Back to the stored N = 3, so 6, although AutoCalcFields is still off.
  EXPECT_EQ(twice.AsInteger(), 6);

  // A failing handler: the move is done, the computed fields are empty,
  // the caller hears of it and AfterScroll does not run.
  failCalc = true;
  scrolled.clear();
  EXPECT_EQ(MessageOf([&] { data.Prior(); }), "kaputt");
  EXPECT_EQ(data.FieldByName("S").AsString(), "b");
  EXPECT_TRUE(twice.IsNull());
  EXPECT_TRUE(scrolled.empty());
  failCalc = false;
  // The failed move did count: from row 2 this one reaches row 1, where the handler works again
  // and gives 1 * 2 = 2.
  data.Prior();
  EXPECT_EQ(twice.AsInteger(), 2);
  EXPECT_EQ(data.FieldByName("S").AsString(), "a");
  data.Close();

  // A calculated field named like a data field fails the open.
  RowsDataSet clash;
  // The clash cannot show yet, as the data fields N and S come into being with the open.
  clash.AddCalculatedField("S", TFieldType::ftString, 5);
  EXPECT_EQ(MessageOf([&] { clash.Open(); }), "Duplicate field name 'S'");
  EXPECT_FALSE(clash.Active());
}

// Counts the two kinds of notice separately, so a test can tell a plain move from a general
// change.
class MoveRecorder : public TDataLink {
 public:
  int scrolls = 0;
  int changes = 0;

 protected:
  void DataSetScrolled(int) override { ++scrolls; }
  void DataSetChanged() override { ++changes; }
};

TEST(DataSetBase, BlockReadWalksUnseenByTheLinksUntilItEnds) {
  RowsDataSet data;
  for (int64_t n = 1; n <= 4; ++n) data.rows.push_back({n, "r"});
  EXPECT_EQ(MessageOf([&] { data.SetBlockReadSize(2); }), "Cannot perform this operation on a closed dataset");
  data.Open();
  MoveRecorder link;
  // Attached after the open, so that the notices of opening are not counted.
  link.SetDataSet(&data);
  data.SetBlockReadSize(2);
  EXPECT_EQ(data.State(), TDataSetState::dsBlockRead);
  int64_t sum = 0;
  for (data.First(); !data.Eof(); data.Next()) sum += data.FieldByName("N").AsInteger();
  // 1 + 2 + 3 + 4: a block size of 2 neither skips nor repeats a row of the four.
  EXPECT_EQ(sum, 10);
  EXPECT_EQ(link.scrolls + link.changes, 0);
  data.SetBlockReadSize(0);
  EXPECT_EQ(data.State(), TDataSetState::dsBrowse);
  // Ending the block read sends one change notice, from which the links learn where the walk
  // stopped.
  EXPECT_EQ(link.changes, 1);

  // Editing ends a block read.
  data.SetBlockReadSize(3);
  data.Edit();
  EXPECT_EQ(data.State(), TDataSetState::dsEdit);
  EXPECT_EQ(data.BlockReadSize(), 0);
  data.Cancel();
  data.SetBlockReadSize(3);
  data.Close();
  EXPECT_EQ(data.BlockReadSize(), 0);
}

}  // namespace
}  // namespace varnis::platform
