// The cursor data set over a table of 1,000 records: filters by text and by
// handler, find-first and find-next, Locate and Lookup, bookmarks, key
// buffers, ranges and index switching.
#include <cstdio>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/components/cursor_data_set.h"
#include "engine/components/database_component.h"
#include "engine/components/engine_component.h"
#include "engine/components/session_component.h"
#include "engine/components/tests/catalogue_table.h"
#include "engine/components/tests/component_test_util.h"
#include "engine/support/engine_error.h"
#include "platform/core/exception_hook.h"
#include "platform/testing/test_env.h"

namespace korvex {
namespace {

using testing_util::EngineCodeOf;
using testing_util::MessageOf;
using testing_util::TTableDataSet;
using varnis::platform::TDataSet;
using varnis::platform::TDataSetState;
using varnis::platform::TFieldValue;

// The tests search, filter and reorder one table of 1000 records that is built once for the whole
// suite, while each test opens a data set of its own on it, unfiltered and at the first record.
// Expected records and counts are worked out from the record number through the key and name
// helpers. Because the table is shared, a test that changes or adds a record has to put it back,
// or the counts and texts of later tests no longer hold.
constexpr int kRecords = 1000;

// Record i (1..1000): ID "K0001".., PID the last digit of i, TT "A" for odd
// i and "B" for even ones, OZ "Name1000".."Name0001" (the reverse order),
// TEXTDAT "text <i>".
std::string Key(int i) {
  char text[16];
  // The zero padding makes text order equal number order: K0002 comes before K0010, whereas K2
  // would come after K10.
  std::snprintf(text, sizeof text, "K%04d", i);
  return text;
}
std::string Name(int i) {
  char text[16];
  // Counts down as i goes up: record 1 gets Name1000 and record 751 gets Name0250. Index OZ thus
  // runs opposite to the primary index.
  std::snprintf(text, sizeof text, "Name%04d", kRecords + 1 - i);
  return text;
}

class CursorDataSetSearch : public testing::Test {
 protected:
  // Runs once before the first test. The objects are held by pointer so that they are created here
  // and destroyed in a chosen order.
  static void SetUpTestSuite() {
    folder_ = new varnis::testing::TempDir();
    engine_ = new TKORVEXEngine();
    database_ = new TKORVEXDatabase();
    database_->SetDatabaseName("SearchDB");
    database_->SetDirectory(folder_->path());
    database_->Open();
    testing_util::CreateCatalogueTable(*database_, "GKSEARCH");
    TTableDataSet data(*database_, "GKSEARCH");
    data.Open();
    for (int i = 1; i <= kRecords; ++i) {
      // The values go by field position. The null leaves AID to its autoincrement, and the memo
      // gets no value.
      data.AppendRecord({Key(i), TFieldValue(), std::to_string(i % 10), i % 2 == 1 ? "A" : "B", Name(i),
                         "text " + std::to_string(i)});
    }
  }
  static void TearDownTestSuite() {
    // The reverse of the order of creation: the database goes before the engine, and the folder
    // with its files goes last.
    delete database_;
    delete engine_;
    delete folder_;
  }

  CursorDataSetSearch() : data_(*database_, "GKSEARCH") { data_.Open(); }

  std::string Id() { return data_.FieldByName("ID").AsString(); }
  // The IDs shown from the first record on.
  std::vector<std::string> Walk() {
    std::vector<std::string> ids;
    // Leaves the data set at its end, so a test that needs a certain record has to move there
    // again.
    for (data_.First(); !data_.Eof(); data_.Next()) ids.push_back(Id());
    return ids;
  }

  static varnis::testing::TempDir* folder_;
  static TKORVEXEngine* engine_;
  static TKORVEXDatabase* database_;
  TTableDataSet data_;
};

varnis::testing::TempDir* CursorDataSetSearch::folder_ = nullptr;
TKORVEXEngine* CursorDataSetSearch::engine_ = nullptr;
TKORVEXDatabase* CursorDataSetSearch::database_ = nullptr;

TEST_F(CursorDataSetSearch, TextFiltersApplyOnlyWhileFiltered) {
  ASSERT_EQ(data_.RecordCount(), kRecords);
  data_.Next();
  // Set while unfiltered, the text is merely stored: the record and the count stay as they were.
  data_.SetFilterText("TT = 'B'");
  EXPECT_EQ(Id(), Key(2));
  EXPECT_EQ(data_.GetExactRecordCount(), kRecords);

  data_.SetFiltered(true);
  // Record 2 has TT "B" and passes the filter, so it stays the shown one.
  EXPECT_EQ(Id(), Key(2));
  std::vector<std::string> ids = Walk();
  ASSERT_EQ(ids.size(), 500u);
  EXPECT_EQ(ids.back(), Key(1000));

  // Options and text changed while filtered take effect at once.
  struct Case {
    const char* text;
    uint8_t options;
    int count;
  };
  // The filter stays on from case to case. PID 7 means an odd number, so all 100 such records also
  // have TT "A". With no text, the filter passes every record.
  const Case cases[] = {{"TT = 'b'", 0, 0},
                        {"TT = 'b'", TKORVEXDataSet::foCaseInsensitive, 500},
                        {"PID = '7' AND TT = 'A'", 0, 100},
                        {"", 0, kRecords}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    data_.SetFilterOptions(c.options);
    data_.SetFilterText(c.text);
    EXPECT_EQ(data_.GetExactRecordCount(), c.count);
    EXPECT_EQ(data_.IsEmpty(), c.count == 0);
  }

  data_.SetFilterText("TT = 'A'");
  data_.SetFiltered(false);
  EXPECT_EQ(data_.GetExactRecordCount(), kRecords);
  // Filtered before opening: the data set opens filtered.
  TTableDataSet other(*database_, "GKSEARCH");
  other.SetFilterText("PID = '5'");
  other.SetFiltered(true);
  other.Open();
  EXPECT_EQ(other.FieldByName("ID").AsString(), Key(5));
  EXPECT_EQ(other.GetExactRecordCount(), 100);

  // A text the engine cannot read is refused; the data set shows all.
  data_.SetFilterText("TT = ");
  EXPECT_EQ(EngineCodeOf([&] { data_.SetFiltered(true); }), 10051);
  EXPECT_FALSE(data_.Filtered());
  EXPECT_EQ(data_.GetExactRecordCount(), kRecords);
}

TEST_F(CursorDataSetSearch, CallbackFiltersCombineWithTextAndFailLoudly) {
  int calls = 0;
  data_.SetOnFilterRecord([&](TDataSet& dataSet, bool& accept) {
    ++calls;
    // While the handler runs, the data set is in filter state and its fields show the record under
    // test, not the shown one.
    EXPECT_EQ(dataSet.State(), TDataSetState::dsFilter);
    accept = dataSet.FieldByName("PID").AsString() == "3";
  });
  EXPECT_EQ(calls, 0);
  data_.SetFiltered(true);
  EXPECT_GT(calls, 0);
  EXPECT_EQ(data_.State(), TDataSetState::dsBrowse);
  // Record 1 has PID 1 and fails the filter, so the data set moves on to the first record that
  // passes.
  EXPECT_EQ(Id(), Key(3));
  EXPECT_EQ(data_.GetExactRecordCount(), 100);
  // Text and handler must both accept. Records with PID 3 have odd numbers, so TT "A" keeps all
  // 100 and TT "B" leaves none.
  data_.SetFilterText("TT = 'A'");
  EXPECT_EQ(data_.GetExactRecordCount(), 100);
  data_.SetFilterText("TT = 'B'");
  EXPECT_TRUE(data_.IsEmpty());
  data_.SetFilterText("");
  // A new handler that fails while it is put in force leaves the old one.
  EXPECT_EQ(MessageOf([&] {
              data_.SetOnFilterRecord([](TDataSet&, bool&) { throw std::runtime_error("handler failed"); });
            }),
            "handler failed");
  EXPECT_EQ(data_.GetExactRecordCount(), 100);
  EXPECT_EQ(Id(), Key(3));

  // A handler that raises refuses the record and the error reaches the
  // caller; the data set stays unfiltered.
  data_.SetFiltered(false);
  data_.SetOnFilterRecord([&](TDataSet& dataSet, bool&) {
    // Record 500 is far from the shown one, so its error coming out of SetFiltered shows that
    // switching on tests records well ahead. For the others the handler leaves accept untouched.
    if (dataSet.FieldByName("ID").AsString() == Key(500)) throw std::runtime_error("handler failed");
  });
  EXPECT_EQ(MessageOf([&] { data_.SetFiltered(true); }), "handler failed");
  EXPECT_FALSE(data_.Filtered());
  EXPECT_EQ(data_.GetExactRecordCount(), kRecords);

  // While filtered, a record changed into one the handler fails on is
  // written and left out; the error goes to the exception hook.
  data_.SetOnFilterRecord([&](TDataSet& dataSet, bool&) {
    if (dataSet.FieldByName("TEXTDAT").AsString() == "boom") throw std::runtime_error("handler failed");
  });
  data_.SetFiltered(true);
  // All records count although the handler does not set accept, so a record is accepted unless the
  // handler says otherwise.
  ASSERT_EQ(data_.GetExactRecordCount(), kRecords);
  ASSERT_TRUE(data_.Locate("ID", {Key(10)}, 0));
  std::vector<std::string> hooked;
  // The hook refers to the local vector and must be taken off again before the test ends.
  varnis::platform::SetExceptionHook([&](std::exception_ptr error) { hooked.push_back(MessageOf([&] { std::rethrow_exception(error); })); });
  data_.Edit();
  data_.FieldByName("TEXTDAT").SetAsString("boom");
  data_.Post();
  varnis::platform::SetExceptionHook({});
  // (The engine may test the record more than once.)
  ASSERT_FALSE(hooked.empty());
  for (const std::string& message : hooked) EXPECT_EQ(message, "handler failed");
  EXPECT_EQ(data_.GetExactRecordCount(), kRecords - 1);
  // The changed record is hidden by the filter, so filtering has to end before it can be located
  // and its text restored for the other tests.
  data_.SetFiltered(false);
  ASSERT_TRUE(data_.Locate("ID", {Key(10)}, 0));
  EXPECT_EQ(data_.FieldByName("TEXTDAT").AsString(), "boom");
  data_.Edit();
  data_.FieldByName("TEXTDAT").SetAsString("text 10");
  data_.Post();
}

TEST_F(CursorDataSetSearch, FindFirstAndNextSearchWithoutFiltering) {
  // The find methods use the filter text although filtering is off. They visit the records ending
  // in 3: 3, 13, then 993 and back to 983.
  data_.SetFilterText("PID = '3'");
  ASSERT_TRUE(data_.FindFirst());
  EXPECT_TRUE(data_.Found());
  EXPECT_EQ(Id(), Key(3));
  ASSERT_TRUE(data_.FindNext());
  EXPECT_EQ(Id(), Key(13));
  ASSERT_TRUE(data_.FindLast());
  EXPECT_EQ(Id(), Key(993));
  ASSERT_TRUE(data_.FindPrior());
  EXPECT_EQ(Id(), Key(983));
  // Afterwards every record is shown again.
  EXPECT_FALSE(data_.Filtered());
  EXPECT_EQ(data_.GetExactRecordCount(), kRecords);
  // The next record is 984, not 993: the search left no filter behind, and the cursor stands on
  // the record found.
  data_.Next();
  EXPECT_EQ(Id(), Key(984));

  data_.SetFilterText("PID = 'x'");
  EXPECT_FALSE(data_.FindFirst());
  EXPECT_FALSE(data_.Found());
  // A failed search keeps the shown record and also the cursor's place, as the step to 985 shows.
  EXPECT_EQ(Id(), Key(984));
  data_.Next();
  EXPECT_EQ(Id(), Key(985));
}

TEST_F(CursorDataSetSearch, LocatesByOneOrSeveralFields) {
  using D = TKORVEXDataSet;
  struct Case {
    const char* fields;
    std::vector<TFieldValue> values;
    uint8_t options;
    std::string expected;  // "" when nothing is found
  };
  // Matches are taken in primary-key order. "Name012" as a partial key fits Name0120 to Name0129,
  // which are records 881 down to 872, so 872 is found. For TT "a" and "nAmE09" the names belong
  // to records 2 to 101, and the first odd one is 3. PID 4 means an even number and so never goes
  // with TT "A".
  const Case cases[] = {
      {"ID", {Key(500)}, 0, Key(500)},
      {"OZ", {"name0250"}, 0, ""},
      {"OZ", {"name0250"}, D::loCaseInsensitive, Key(751)},
      {"OZ", {"Name012"}, D::loPartialKey, Key(872)},
      {"OZ", {"Name012"}, 0, ""},
      {"TT;PID", {"B", "4"}, 0, Key(4)},
      {"tt; oz", {"a", "nAmE09"}, D::loCaseInsensitive | D::loPartialKey, Key(3)},
      {"PID;TT", {"4", "A"}, 0, ""},
      {"TEXTDAT", {TFieldValue()}, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.fields) + " " + c.values.front().AsString());
    // Starting from record 2 makes a failed search that went to the first record visible.
    data_.First();
    data_.Next();
    const bool found = data_.Locate(c.fields, c.values, c.options);
    EXPECT_EQ(found, !c.expected.empty());
    EXPECT_EQ(Id(), found ? c.expected : Key(2));
    // One step further shows that the cursor stands where the shown record is, after a hit and
    // after a miss alike.
    data_.Next();
    EXPECT_EQ(Id(), found ? Key(std::stoi(c.expected.substr(1)) + 1) : Key(3));
  }

  std::string many = "ID";
  // Makes 129 names in all, which is more than Locate takes.
  for (int i = 0; i < 128; ++i) many += ";ID";
  EXPECT_EQ(MessageOf([&] { data_.Locate(many, {"K"}, 0); }), "Too many fields for locate");
  EXPECT_EQ(MessageOf([&] { data_.Locate("", {"K"}, 0); }), "No fields specified for locate");
  EXPECT_EQ(MessageOf([&] { data_.Locate("TEXTMEMO", {"K"}, 0); }),
            "Blob field 'TEXTMEMO' not allowed in locate or lookup");
  EXPECT_EQ(data_.State(), TDataSetState::dsBrowse);

  // Only records that pass the filter are found.
  data_.SetFilterText("TT = 'A'");
  data_.SetFiltered(true);
  // Record 500 exists but has TT "B", so the filter hides it from Locate.
  EXPECT_FALSE(data_.Locate("ID", {Key(500)}, 0));
  EXPECT_TRUE(data_.Locate("ID", {Key(501)}, 0));
}

TEST_F(CursorDataSetSearch, LookupLeavesTheShownRecordAndItsEdits) {
  data_.Locate("ID", {Key(20)}, 0);
  EXPECT_EQ(data_.Lookup("ID", {Key(777)}, "OZ"), TFieldValue(Name(777)));
  // PID 7 with TT "B" does not occur. The result still has one value for each field asked for,
  // both null.
  EXPECT_EQ(data_.LookupValues("PID;TT", {"7", "B"}, "ID;TEXTDAT"), std::vector<TFieldValue>(2));
  EXPECT_EQ(data_.LookupValues("PID;TT", {"7", "A"}, "ID;TEXTDAT"),
            std::vector<TFieldValue>({Key(7), "text 7"}));
  EXPECT_TRUE(data_.Lookup("ID", {"K9"}, "OZ").IsNull());
  EXPECT_EQ(Id(), Key(20));

  // The edit after a lookup changes the shown record, not the one found.
  data_.Edit();
  data_.FieldByName("TEXTDAT").SetAsString("edited");
  data_.Post();
  EXPECT_EQ(Id(), Key(20));
  // The new text is found under record 20 and record 777 keeps its own, so the edit did not land
  // on the record the lookup had visited.
  EXPECT_EQ(data_.Lookup("ID", {Key(20)}, "TEXTDAT"), TFieldValue("edited"));
  EXPECT_EQ(data_.Lookup("ID", {Key(777)}, "TEXTDAT"), TFieldValue("text 777"));
  data_.Next();
  EXPECT_EQ(Id(), Key(21));
  // Back to record 20 to restore its text for the other tests.
  data_.Prior();
  data_.Edit();
  data_.FieldByName("TEXTDAT").SetAsString("text 20");
  data_.Post();
}

TEST_F(CursorDataSetSearch, BookmarksCompareValidateAndReturn) {
  EXPECT_TRUE(data_.GetBookmark().size() > 0);
  data_.Locate("ID", {Key(100)}, 0);
  const auto first = data_.GetBookmark();
  data_.Locate("ID", {Key(200)}, 0);
  const auto second = data_.GetBookmark();
  const TKORVEXDataSet::TBookmark none;
  struct Case {
    const TKORVEXDataSet::TBookmark& a;
    const TKORVEXDataSet::TBookmark& b;
    int order;
  };
  // Bookmarks compare by the place of their records. An empty one comes after a real one, and two
  // empty ones are equal.
  const Case cases[] = {{first, second, -1}, {second, first, 1}, {first, first, 0},
                        {none, none, 0},     {first, none, -1},  {none, first, 1}};
  for (const Case& c : cases) EXPECT_EQ(data_.CompareBookmarks(c.a, c.b), c.order);

  // Validating moves the cursor, never the shown record: the edit lands on it.
  EXPECT_TRUE(data_.BookmarkValid(first));
  EXPECT_EQ(Id(), Key(200));
  data_.Edit();
  data_.FieldByName("TEXTDAT").SetAsString("text 200");
  data_.Post();
  // Had the edit landed on the record the cursor was moved to, record 100 would now read "text
  // 200".
  EXPECT_EQ(data_.Lookup("ID", {Key(100)}, "TEXTDAT"), TFieldValue("text 100"));

  data_.GotoBookmark(first);
  EXPECT_EQ(Id(), Key(100));
  data_.Next();
  EXPECT_EQ(Id(), Key(101));

  // A deleted record's bookmark is no longer valid; going there shows its successor.
  data_.AppendRecord({Key(100) + "A"});
  ASSERT_EQ(Id(), Key(100) + "A");
  const auto gone = data_.GetBookmark();
  data_.Delete();
  EXPECT_FALSE(data_.BookmarkValid(gone));
  data_.GotoBookmark(gone);
  EXPECT_EQ(Id(), Key(101));
}

TEST_F(CursorDataSetSearch, RangesFromKeyBuffers) {
  // In key state the fields show the key buffer, not the record, so assigning to them changes no
  // data.
  data_.SetRangeStart();
  EXPECT_EQ(data_.State(), TDataSetState::dsSetKey);
  data_.FieldByName("ID").SetAsString(Key(100));
  data_.SetRangeEnd();  // keeps the start
  data_.FieldByName("ID").SetAsString(Key(199));
  EXPECT_TRUE(data_.ApplyRange());
  EXPECT_EQ(data_.State(), TDataSetState::dsBrowse);
  // Both ends belong to the range: 100 to 199 are 100 records.
  EXPECT_EQ(data_.GetExactRecordCount(), 100);
  EXPECT_EQ(Id(), Key(100));
  data_.Last();
  EXPECT_EQ(Id(), Key(199));

  // Unlike SetRangeEnd in the steps above, this is used to go on from the key already set, as the
  // field shows.
  data_.EditRangeEnd();
  EXPECT_EQ(data_.FieldByName("ID").AsString(), Key(199));
  data_.FieldByName("ID").SetAsString(Key(149));
  // Post keeps the edited key and writes no record. The new range takes effect with ApplyRange:
  // 100 to 149 are 50 records.
  data_.Post();
  EXPECT_TRUE(data_.ApplyRange());
  EXPECT_EQ(data_.GetExactRecordCount(), 50);

  // A cancelled key edit puts the key back: nothing to apply.
  data_.SetRangeStart();
  data_.FieldByName("ID").SetAsString(Key(120));
  data_.Cancel();
  EXPECT_FALSE(data_.ApplyRange());
  data_.EditRangeStart();
  // The start is still K0100, not the cancelled K0120.
  EXPECT_EQ(data_.FieldByName("ID").AsString(), Key(100));
  data_.Cancel();

  data_.Locate("ID", {Key(130)}, 0);
  // True when a range was lifted, false when there was none. The shown record stays the same.
  EXPECT_TRUE(data_.CancelRange());
  EXPECT_FALSE(data_.CancelRange());
  EXPECT_EQ(Id(), Key(130));
  EXPECT_EQ(data_.GetExactRecordCount(), kRecords);

  // The search key.
  data_.SetKey();
  data_.FieldByName("ID").SetAsString(Key(500));
  EXPECT_TRUE(data_.GotoKey());
  EXPECT_EQ(Id(), Key(500));
  EXPECT_TRUE(data_.FindKey({Key(600)}));
  EXPECT_EQ(Id(), Key(600));
  // A key without a match leaves the shown record alone, while FindNearest goes to the next higher
  // key: "K0600X" lies between K0600 and K0601.
  EXPECT_FALSE(data_.FindKey({Key(600) + "X"}));
  EXPECT_EQ(Id(), Key(600));
  data_.FindNearest({Key(600) + "X"});
  EXPECT_EQ(Id(), Key(601));
}

TEST_F(CursorDataSetSearch, SwitchesIndexesKeepingTheRecord) {
  data_.Locate("ID", {Key(990)}, 0);
  data_.SetRange({Key(990)}, {Key(999)});
  ASSERT_EQ(data_.GetExactRecordCount(), 10);
  EXPECT_TRUE(data_.FieldByName("ID").IsIndexField());

  data_.Locate("ID", {Key(995)}, 0);
  // The index name is found regardless of case. Switching drops the range, since its keys belong
  // to the old index, but keeps the record.
  data_.SetIndexName("oz");
  EXPECT_FALSE(data_.RangeActive());
  EXPECT_EQ(Id(), Key(995));
  EXPECT_TRUE(data_.FieldByName("OZ").IsIndexField());
  EXPECT_FALSE(data_.FieldByName("ID").IsIndexField());
  EXPECT_EQ(&data_.GetIndexField(0), &data_.FieldByName("OZ"));
  // The index has one field, so position 1 is already out of range.
  EXPECT_EQ(MessageOf([&] { data_.GetIndexField(1); }), "Field index out of range");
  data_.Next();
  // Record 995 has Name0006, and the next name, Name0007, belongs to record 994.
  EXPECT_EQ(Id(), Key(994));

  // Ranges and keys follow the new index, which ignores case.
  data_.SetRange({"name0001"}, {"NAME0010"});
  // Name0001 to Name0010 belong to records 1000 down to 991, so the range starts at record 1000.
  EXPECT_EQ(data_.GetExactRecordCount(), 10);
  EXPECT_EQ(Id(), Key(1000));
  const auto bookmark = data_.GetBookmark();
  data_.Next();
  // Bookmarks follow the order of the active index: record 1000 comes before 999 here.
  EXPECT_EQ(data_.CompareBookmarks(bookmark, data_.GetBookmark()), -1);
  data_.CancelRange();
  EXPECT_TRUE(data_.FindKey({"name0500"}));
  // Name0500 belongs to record 1001 - 500 = 501. It stays shown after the switch, and the step to
  // 502 shows that ID order is back.
  EXPECT_EQ(Id(), Key(501));

  data_.SetIndexName("");
  EXPECT_EQ(Id(), Key(501));
  data_.Next();
  EXPECT_EQ(Id(), Key(502));

  // An unknown index raises an error and leaves the data set closed, so this check has to come
  // last.
  EXPECT_EQ(EngineCodeOf([&] { data_.SetIndexName("NOPE"); }), 10022);
  EXPECT_FALSE(data_.Active());
}

}  // namespace
}  // namespace korvex
