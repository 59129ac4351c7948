// The cursor data set over a table of the catalogue's layout: its field
// definitions, navigation, editing, two sessions on one table, the field
// rules, events that fail and the observers.
#include "engine/components/cursor_data_set.h"

#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/components/database_component.h"
#include "engine/components/engine_component.h"
#include "engine/components/session_component.h"
#include "engine/components/tests/catalogue_table.h"
#include "engine/components/tests/component_test_util.h"
#include "engine/support/engine_error.h"
#include "engine/support/field_types.h"
#include "platform/testing/test_env.h"

namespace korvex {
namespace {

using testing_util::EngineCodeOf;
using testing_util::MessageOf;
using testing_util::TTableDataSet;
using varnis::platform::TDataLink;
using varnis::platform::TDataSetState;
using varnis::platform::TField;
using varnis::platform::TFieldType;

// Gives each test a temporary folder with a freshly created GKCUSTOM table, reached through the
// default session. A test typically opens a data set with Open, adds records with Fill, drives it
// through its states and reads the outcome back from fields or from a further data set on the same
// table. Tests that need a competing user build a second session and database over folder_. The
// database has to be open before the table can be created in it, so the constructor does both
// before a test body runs.
class CursorDataSet : public testing::Test {
 protected:
  CursorDataSet() {
    // One attempt without waiting makes a lock conflict fail at once, so tests that provoke one
    // don't stall.
    GetDefaultSession().SetLockRetryCount(1);
    GetDefaultSession().SetLockWaitTime(0);
    database_.SetDatabaseName("SiGeDB");
    database_.SetDirectory(folder_.path());
    database_.Open();
    testing_util::CreateCatalogueTable(database_, "GKCUSTOM");
  }

  // Appends records with the IDs given (OZ "oz<ID>").
  void Fill(TTableDataSet& data, const std::vector<std::string>& ids) {
    // AID is left unset on purpose: the engine numbers it when the record is posted. Afterwards
    // the data set shows the last record added; an empty list leaves it untouched.
    for (const std::string& id : ids) {
      data.Append();
      data.FieldByName("ID").SetAsString(id);
      data.FieldByName("PID").SetAsString("0");
      data.FieldByName("OZ").SetAsString("oz" + id);
      data.Post();
    }
  }

  // Without an argument the fixture's own database is used; a database of another session over the
  // same folder gives that session's view of the table. The caller owns the data set, and
  // destroying it closes it.
  std::unique_ptr<TTableDataSet> Open(TKORVEXDatabase* database = nullptr) {
    auto data = std::make_unique<TTableDataSet>(database != nullptr ? *database : database_, "GKCUSTOM");
    data->Open();
    return data;
  }

  static std::string Id(TTableDataSet& data) { return data.FieldByName("ID").AsString(); }

  // Members are destroyed in reverse order, so the database goes before the engine and the engine
  // before the folder. Keep this order.
  varnis::testing::TempDir folder_;
  TKORVEXEngine engine_;
  TKORVEXDatabase database_;
};

TEST_F(CursorDataSet, OpensWithTheCatalogueFieldDefinitions) {
  auto data = Open();
  struct Expected {
    const char* name;
    TFieldType type;
    int size;
  };
  // The order is part of the check: entry i must be field number i + 1, so TEXTDAT at index 5 has
  // field number 6.
  const Expected expected[] = {
      {"ID", TFieldType::ftFixedChar, 12}, {"AID", TFieldType::ftAutoInc, 0}, {"PID", TFieldType::ftFixedChar, 12},
      {"TT", TFieldType::ftFixedChar, 1},  {"OZ", TFieldType::ftFixedChar, 15},
      {"TEXTDAT", TFieldType::ftFixedChar, 215}, {"TEXTMEMO", TFieldType::ftMemo, 0}};
  ASSERT_EQ(data->FieldDefs().Count(), 7);
  ASSERT_EQ(data->FieldCount(), 7);
  for (int i = 0; i < 7; ++i) {
    SCOPED_TRACE(expected[i].name);
    const auto& def = data->FieldDefs().Items(i);
    EXPECT_EQ(def.Name(), expected[i].name);
    EXPECT_EQ(def.DataType(), expected[i].type);
    EXPECT_EQ(def.Size(), expected[i].size);
    EXPECT_EQ(def.FieldNo(), i + 1);
    EXPECT_FALSE(def.Required());
    EXPECT_EQ(data->Fields(i).Origin(), std::string("GKCUSTOM.") + expected[i].name);
  }
  // Comparing addresses shows that the lookup ignores case and hands out the data set's own field
  // object, not a copy.
  EXPECT_EQ(&data->FieldByName("textdat"), &data->Fields(5));
  // The engine's extras ride in the same definitions; labels follow them on demand.
  EXPECT_EQ(data->FieldDefs().Items(5).Description(), "Gefährdung");
  EXPECT_EQ(data->Fields(5).DisplayLabel(), "TEXTDAT");
  // Labels change on a data set that is already open: TEXTDAT takes its description, while OZ goes
  // on reading as its name.
  data->SetAutoDisplayLabels(true);
  EXPECT_EQ(data->Fields(5).DisplayLabel(), "Gefährdung");
  EXPECT_EQ(data->Fields(4).DisplayLabel(), "OZ");
  EXPECT_EQ(MessageOf([&] { data->FieldByName("FEHLT"); }), "Field 'FEHLT' not found");
  EXPECT_TRUE(data->CanModify());

  // A data set that was given no database or table must refuse to open and stay inactive.
  TKORVEXDataSet none;
  EXPECT_EQ(MessageOf([&] { none.Open(); }), "Error creating table handle");
  EXPECT_FALSE(none.Active());
}

TEST_F(CursorDataSet, NavigatesEmptyOneAndManyRecordTables) {
  for (const std::vector<std::string>& ids :
       {std::vector<std::string>{}, {"A"}, {"A", "B", "C", "D"}}) {
    SCOPED_TRACE(ids.size());
    {
      // The table outlives a pass of the loop, so the records of the previous pass are removed
      // first. The block closes the writer before the data set under test opens.
      auto writer = Open();
      while (!writer->IsEmpty()) writer->Delete();
      Fill(*writer, ids);
    }
    auto data = Open();
    EXPECT_EQ(data->IsEmpty(), ids.empty());
    EXPECT_TRUE(data->Bof());
    // Directly after opening, Bof holds for every size, but Eof holds only when there is no record
    // at all.
    EXPECT_EQ(data->Eof(), ids.empty());
    EXPECT_EQ(data->RecordCount(), static_cast<int>(ids.size()));

    std::vector<std::string> forward;
    for (data->First(); !data->Eof(); data->Next()) forward.push_back(Id(*data));
    EXPECT_EQ(forward, ids);
    std::vector<std::string> backward;
    // Inserting at the front turns the backward walk round again, so it can be compared with ids
    // directly.
    for (data->Last(); !data->Bof(); data->Prior()) backward.insert(backward.begin(), Id(*data));
    EXPECT_EQ(backward, ids);
    if (ids.empty()) {
      EXPECT_TRUE(data->Bof() && data->Eof());
      EXPECT_TRUE(data->FieldByName("ID").IsNull());
      continue;
    }
    // Past the end the last record stays shown, and Prior goes on from it.
    data->Last();
    // With A to D, Next after Last sets Eof but keeps D shown with RecNo 4.
    data->Next();
    EXPECT_TRUE(data->Eof());
    EXPECT_EQ(Id(*data), ids.back());
    EXPECT_EQ(data->RecNo(), static_cast<int>(ids.size()));
    data->Prior();
    // From D, Prior leads to C. With the single record A there is nothing before it, so A stays
    // shown and Bof becomes true.
    EXPECT_EQ(Id(*data), ids.size() > 1 ? ids[ids.size() - 2] : ids[0]);
    EXPECT_EQ(data->Bof(), ids.size() == 1);
    // Record numbers start at 1, so the count of the records is also the number of the last one.
    data->SetRecNo(static_cast<int>(ids.size()));
    EXPECT_EQ(Id(*data), ids.back());
    EXPECT_EQ(data->RecNo(), static_cast<int>(ids.size()));
  }
}

TEST_F(CursorDataSet, AppendEditPostCancelAndDelete) {
  auto data = Open();
  Fill(*data, {"900001000001", "900001000002"});
  EXPECT_EQ(data->FieldByName("AID").AsInteger(), 2);  // the second autoincrement value
  data->First();
  EXPECT_EQ(data->FieldByName("AID").AsInteger(), 1);
  EXPECT_EQ(data->FieldByName("OZ").AsString(), "oz900001000001");

  // An append that is cancelled leaves nothing and shows the record before.
  data->Append();
  EXPECT_EQ(data->State(), TDataSetState::dsInsert);
  EXPECT_TRUE(data->FieldByName("AID").IsNull());  // assigned when posted
  data->FieldByName("ID").SetAsString("X");
  data->Cancel();
  EXPECT_EQ(Id(*data), "900001000001");
  EXPECT_EQ(data->RecordCount(), 2);

  data->Edit();
  data->FieldByName("TEXTDAT").SetAsString("Absturz über Kante");
  // The stored text was null, and OldValue keeps that while the field already holds the new text.
  EXPECT_EQ(data->FieldByName("TEXTDAT").OldValue(), varnis::platform::TFieldValue());
  EXPECT_TRUE(data->Modified());
  data->Cancel();
  EXPECT_TRUE(data->FieldByName("TEXTDAT").IsNull());

  data->Edit();
  data->FieldByName("TEXTDAT").SetAsString("Absturz über Kante");
  data->Post();
  EXPECT_EQ(data->State(), TDataSetState::dsBrowse);
  {
    // A data set of its own reads the table, not the buffer of the one that posted, which proves
    // that the change was stored.
    auto reader = Open();
    EXPECT_EQ(reader->FieldByName("TEXTDAT").AsString(), "Absturz über Kante");
  }

  // After a deletion the following record moves into view: 900001000001 goes and 900001000002 is
  // shown. Deleting that one too leaves the data set empty.
  data->Delete();
  EXPECT_EQ(data->RecordCount(), 1);
  EXPECT_EQ(Id(*data), "900001000002");
  data->Delete();
  EXPECT_TRUE(data->IsEmpty());
  EXPECT_EQ(MessageOf([&] { data->Delete(); }), "Cannot perform this operation on an empty dataset");
  // Edit on an empty data set appends.
  data->Edit();
  EXPECT_EQ(data->State(), TDataSetState::dsInsert);
  data->Cancel();
  EXPECT_TRUE(data->IsEmpty());
}

TEST_F(CursorDataSet, EditAfterTheCursorMovedChangesTheShownRecord) {
  auto data = Open();
  Fill(*data, {"A", "B", "C"});
  data->Last();
  data->Next();  // meets the end: the cursor is past the last record
  // The engine's cursor is past C here, so Edit has to go back to the shown record before it can
  // change it. The "CE" at the end of the test proves that the change landed in C.
  data->Edit();
  data->FieldByName("TT").SetAsString("E");
  data->Post();
  data->Prior();  // from the shown record, not from the end
  EXPECT_EQ(Id(*data), "B");
  // A lookup of a descendant moves the engine's cursor on to C and marks it.
  data->Cursor()->GetNextRecord(nullptr);
  // The cursor was moved behind the data set's back. The mark tells the data set that the cursor
  // may no longer stand on B, so that the next operation places it there again.
  data->MarkCursorMoved();
  data->Delete();  // deletes B, the record shown
  std::vector<std::string> rest;
  for (data->First(); !data->Eof(); data->Next()) rest.push_back(Id(*data) + data->FieldByName("TT").AsString());
  // TT of A was left null and adds nothing to its ID; C carries the E written above. B is gone.
  EXPECT_EQ(rest, (std::vector<std::string>{"A", "CE"}));
}

TEST_F(CursorDataSet, TwoSessionsMeetLocksChangesAndDeletes) {
  // The session is declared before the database that points to it, so it is destroyed after it.
  TKORVEXSession other("Zweite");
  other.SetLockRetryCount(1);
  other.SetLockWaitTime(0);
  TKORVEXDatabase otherDatabase(&other);
  otherDatabase.SetDatabaseName("Zweite");
  otherDatabase.SetDirectory(folder_.path());
  otherDatabase.Open();

  auto mine = Open();
  Fill(*mine, {"A", "B"});
  mine->First();
  // Opened after the fill, this data set starts on A, the same record that mine shows. The
  // conflicts below depend on both standing there.
  auto theirs = Open(&otherDatabase);

  // Locked by the other session.
  mine->Edit();
  // The lock is taken by Edit, not by Post, so the second user is turned away before typing
  // anything. The refused data set stays in browse state, and the Cancel below frees the record.
  EXPECT_EQ(EngineCodeOf([&] { theirs->Edit(); }), 10258);
  EXPECT_EQ(theirs->State(), TDataSetState::dsBrowse);
  mine->Cancel();

  // Changed by the other session since it was read.
  theirs->Edit();
  theirs->FieldByName("TT").SetAsString("G");
  theirs->Post();
  // No lock stands in the way now, but mine still holds A as it was before TT became G. Edit
  // refuses such an outdated copy with the same code as for a deleted record, and Refresh is what
  // makes the record editable again.
  EXPECT_EQ(EngineCodeOf([&] { mine->Edit(); }), KORVEX_KEYORRECDELETED);
  EXPECT_EQ(mine->State(), TDataSetState::dsBrowse);
  mine->Refresh();
  EXPECT_EQ(mine->FieldByName("TT").AsString(), "G");

  // Deleted by the other session meanwhile.
  theirs->Delete();
  EXPECT_EQ(EngineCodeOf([&] { mine->Edit(); }), KORVEX_KEYORRECDELETED);
  EXPECT_EQ(EngineCodeOf([&] { mine->Delete(); }), KORVEX_KEYORRECDELETED);
  EXPECT_EQ(mine->State(), TDataSetState::dsBrowse);
  EXPECT_EQ(Id(*mine), "A");  // still shown as it was read
  // A no longer exists, so Refresh moves on to the record after it.
  mine->Refresh();
  EXPECT_EQ(Id(*mine), "B");
  EXPECT_EQ(mine->RecordCount(), 1);
}

TEST_F(CursorDataSet, FieldStateRulesRaiseTheirMessages) {
  auto data = Open();
  Fill(*data, {"A"});
  // The reference stays usable through the state changes below, since the field object belongs to
  // the open data set.
  TField& oz = data->FieldByName("OZ");
  EXPECT_EQ(MessageOf([&] { oz.SetAsString("x"); }), "Table is not in edit or insert mode");
  data->Edit();
  // Old values can't be written even in edit state; the stored "ozA" stays.
  EXPECT_EQ(MessageOf([&] { oz.SetOldValue("x"); }), "Field 'OZ' cannot be modified");
  EXPECT_EQ(oz.OldValue().AsString(), "ozA");
  // Read-only takes effect in the middle of an edit and gives the same message as writing an old
  // value.
  oz.SetReadOnly(true);
  EXPECT_EQ(MessageOf([&] { oz.SetAsString("x"); }), "Field 'OZ' cannot be modified");
  // The three bytes are the UTF-8 form of U+2603. Texts are passed as UTF-8 and stored as
  // Windows-1252, and a character without a place there is refused rather than replaced.
  EXPECT_EQ(MessageOf([&] { data->FieldByName("TEXTDAT").SetAsString("\xE2\x98\x83"); }),
            "The text of field TEXTDAT holds the character U+2603, which Windows-1252 cannot hold");
  EXPECT_EQ(MessageOf([&] { data->FieldByName("AID").SetAsString("zwölf"); }),
            "'zwölf' is not a valid integer value");
  // Longer texts are cut to the field.
  data->FieldByName("TT").SetAsString("LANG");
  // TT holds one character, so "LANG" becomes "L" without an error. Byte fields differ: there a
  // value that is too long is refused.
  EXPECT_EQ(data->FieldByName("TT").AsString(), "L");
  // The field's validation sees the value about to be written and may refuse it.
  oz.SetReadOnly(false);
  std::vector<std::string> validated;
  // The handler runs before the field takes the value, yet reads the new one through the field.
  // When it throws for "xy", the field falls back to "ozA".
  oz.OnValidate = [&](TField& field) {
    validated.push_back(field.AsString());
    if (field.AsString().starts_with("x")) throw varnis::platform::EDatabaseError("nicht mit x");
  };
  EXPECT_EQ(MessageOf([&] { oz.SetAsString("xy"); }), "nicht mit x");
  EXPECT_EQ(oz.AsString(), "ozA");
  oz.SetAsString("gut");
  EXPECT_EQ(oz.AsString(), "gut");
  // One call per write: the refused value and the accepted one. Reading the field doesn't
  // validate.
  EXPECT_EQ(validated, (std::vector<std::string>{"xy", "gut"}));
  data->Cancel();
}

TEST_F(CursorDataSet, AppendRecordPostsTheValuesOrDropsTheRecord) {
  auto data = Open();
  using varnis::platform::TFieldValue;
  // Values are matched to fields by position: ID, AID, PID, TT, OZ. The null in second place
  // leaves AID to the engine, which gives it 1; the fields after OZ get no value.
  data->AppendRecord({"7", TFieldValue(), "0", "T", "oz7"});
  EXPECT_EQ(data->State(), TDataSetState::dsBrowse);
  EXPECT_EQ(Id(*data), "7");
  EXPECT_EQ(data->FieldByName("AID").AsInteger(), 1);
  EXPECT_EQ(data->FieldByName("OZ").AsString(), "oz7");
  // ID 7 exists already. Unlike a failed Post, which leaves the insert open, a failed InsertRecord
  // drops the new record and returns to browse state on the record shown before.
  EXPECT_EQ(EngineCodeOf([&] { data->InsertRecord({"7"}); }), KORVEX_KEYVIOL);
  EXPECT_EQ(data->State(), TDataSetState::dsBrowse);
  EXPECT_EQ(Id(*data), "7");
  EXPECT_EQ(data->RecordCount(), 1);
  // Eight values for seven fields: the last has no field to go to, and the append already begun is
  // dropped as well.
  EXPECT_EQ(MessageOf([&] { data->AppendRecord(std::vector<TFieldValue>(8, TFieldValue())); }),
            "Field index out of range");
  EXPECT_EQ(data->State(), TDataSetState::dsBrowse);
}

TEST_F(CursorDataSet, AFailingEventHandlerLeavesADefinedState) {
  auto data = Open();
  Fill(*data, {"A"});

  // BeforePost runs ahead of the write, so an exception there stops the post and leaves the edit
  // open with its values. The caller can then post again or cancel.
  data->BeforePost = [](auto&) { throw std::runtime_error("nein"); };
  data->Edit();
  data->FieldByName("TT").SetAsString("X");
  EXPECT_EQ(MessageOf([&] { data->Post(); }), "nein");
  EXPECT_EQ(data->State(), TDataSetState::dsEdit);  // nothing posted
  data->BeforePost = nullptr;
  data->Cancel();
  EXPECT_TRUE(data->FieldByName("TT").IsNull());

  data->OnNewRecord = [](auto&) { throw std::runtime_error("kein Satz"); };
  // The exception comes while the new record is being set up, so the insert is undone and A is
  // shown again.
  EXPECT_EQ(MessageOf([&] { data->Append(); }), "kein Satz");
  EXPECT_EQ(data->State(), TDataSetState::dsBrowse);
  EXPECT_EQ(Id(*data), "A");
  data->OnNewRecord = nullptr;

  // AfterPost runs when the record is already in the table. Its exception reaches the caller of
  // Post but takes nothing back: the state is browse, and a newly opened data set reads Y.
  data->AfterPost = [](auto&) { throw std::runtime_error("danach"); };
  data->Edit();
  data->FieldByName("TT").SetAsString("Y");
  EXPECT_EQ(MessageOf([&] { data->Post(); }), "danach");
  EXPECT_EQ(data->State(), TDataSetState::dsBrowse);  // posted
  data->AfterPost = nullptr;
  EXPECT_EQ(Open()->FieldByName("TT").AsString(), "Y");

  // A failure while a destructor closes goes to the exception hook.
  testing_util::HookedMessages hooked;
  {
    auto closing = Open();
    // The handler runs when the block ends and the unique_ptr destroys the data set. An exception
    // leaving a destructor would end the program, so the hook gets the message instead.
    closing->BeforeClose = [](auto&) { throw std::runtime_error("beim Schließen"); };
  }
  EXPECT_EQ(hooked.Messages(), std::vector<std::string>{"beim Schließen"});
}

TEST_F(CursorDataSet, ErrorEventsRetryOrAbortAndCopyOnAppendCopies) {
  auto data = Open();
  Fill(*data, {"A"});
  data->Append();
  data->FieldByName("ID").SetAsString("A");  // a key that is there already
  int asked = 0;
  // The handler answers through the action it gets by reference. It first repairs the key, then
  // asks for a retry, so the second attempt inside the same Post succeeds with B.
  data->OnPostError = [&](auto& set, const std::exception&, varnis::platform::TDataAction& action) {
    ++asked;
    // The test on the count keeps a second failure from asking for yet another retry.
    if (asked == 1) {
      set.FieldByName("ID").SetAsString("B");
      action = varnis::platform::TDataAction::daRetry;
    }
  };
  data->Post();
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(Id(*data), "B");
  data->Append();
  data->FieldByName("ID").SetAsString("A");
  // With daAbort the caller gets EAbort instead of the key violation, and the record stays in
  // insert state until it is cancelled.
  data->OnPostError = [](auto&, const std::exception&, varnis::platform::TDataAction& action) {
    action = varnis::platform::TDataAction::daAbort;
  };
  EXPECT_THROW(data->Post(), varnis::platform::EAbort);
  EXPECT_EQ(data->State(), TDataSetState::dsInsert);
  data->Cancel();
  data->OnPostError = nullptr;

  data->SetCopyOnAppend(true);
  data->First();
  data->Append();
  EXPECT_EQ(data->FieldByName("OZ").AsString(), "ozA");
  // The copy takes over field values but not the autoincrement, which has to be new for the new
  // record.
  EXPECT_TRUE(data->FieldByName("AID").IsNull());
  data->FieldByName("ID").SetAsString("C");
  data->Post();
  EXPECT_EQ(data->FieldByName("OZ").AsString(), "ozA");
  // A was posted with 1 and B with 2, so the copy gets 3. The two posts refused for their
  // duplicate key used up no number.
  EXPECT_EQ(data->FieldByName("AID").AsInteger(), 3);
}

TEST_F(CursorDataSet, ValuesOfOtherTypesGoBothWays) {
  {
    TDataCursor cursor(*database_.EngineDatabase(), false);
    cursor.SetTableName("werte");
    // The table is created through an exclusive cursor. The enclosing block ends that cursor
    // before the data set opens the table.
    cursor.Modes.Exclusive = true;
    TDataCursor::TTableCreation creation;
    creation.Fields = {testing_util::CatalogueField(1, "D", kFieldDate, 0, 0),
                       testing_util::CatalogueField(2, "T", kFieldTime, 0, 0),
                       testing_util::CatalogueField(3, "TS", kFieldTimestamp, 0, 0),
                       testing_util::CatalogueField(4, "B", kFieldBoolean, 0, 0),
                       testing_util::CatalogueField(5, "S", kFieldSmallInt, 0, 0),
                       testing_util::CatalogueField(6, "F", kFieldFloat, 0, 0),
                       testing_util::CatalogueField(7, "L", kFieldLargeInt, 0, 0),
                       testing_util::CatalogueField(8, "N", kFieldBcd, 0, 0),
                       testing_util::CatalogueField(9, "BY", kFieldBytes, 0, 4),
                       testing_util::CatalogueField(10, "VB", kFieldVarBytes, 0, 6),
                       testing_util::CatalogueField(11, "W", kFieldString, kSubtypeWideText, 2),
                       testing_util::CatalogueField(12, "BL", kFieldBlob, 0, 0)};
    // The vector counts from 0 and the field numbers from 1, so index 7 is field 8, N. It keeps
    // two decimals.
    creation.Fields[7].SetDeclaredScale(2);
    creation.IndexPageSize = 4096;
    creation.BlobBlockSize = 512;
    cursor.CreateTable(creation);
  }
  TTableDataSet data(database_, "werte");
  data.Open();
  data.Append();
  // Dates pass as day numbers counted from 30 December 1899, with the time of day as the fraction:
  // 0.5 is noon and 0.25 is six in the morning.
  data.FieldByName("D").SetAsFloat(45292);        // 2024-01-01
  data.FieldByName("T").SetAsFloat(0.5);          // 12:00
  data.FieldByName("TS").SetAsFloat(45292.25);    // 2024-01-01 06:00
  data.FieldByName("B").SetAsString("true");
  data.FieldByName("S").SetAsInteger(-7);
  data.FieldByName("F").SetAsString("2,5");       // the German decimal separator
  // Two to the power of 40 doesn't fit into 32 bits, so this fails if the value is narrowed
  // anywhere on the way.
  data.FieldByName("L").SetAsInteger(int64_t{1} << 40);
  // The refused number leaves the -7 in place, which is read back after the post.
  EXPECT_EQ(MessageOf([&] { data.FieldByName("S").SetAsInteger(40000); }),
            "40000 is not a valid value for field 'S'. The allowed range is -32768 to 32767");
  using Bytes = std::vector<uint8_t>;
  // The third decimal is cut off, not rounded: the field reads back as 1234,56, where rounding
  // would give 1234,57.
  data.FieldByName("N").SetAsString("1234,567");  // kept with the field's two decimals
  data.FieldByName("BY").SetAsBytes({1, 0, 2});   // padded to the field's four bytes
  data.FieldByName("VB").SetAsBytes({0, 9, 0});   // its length kept: trailing zeros stay
  // The text has four UTF-16 units: one for the omega, two for the character outside the basic
  // plane and one for x. The field holds two, so only the omega remains.
  data.FieldByName("W").SetAsString("\xCE\xA9\xF0\x9F\x98\x80x");  // two units would split the pair: cut before it
  data.FieldByName("BL").SetAsBytes(Bytes{0, 255, 0});
  struct Refusal {
    const char* field;
    std::function<void()> write;
    const char* message;
  };
  // BY is declared with 4 bytes and VB with 6, yet both hold at most 4, since VB keeps its length
  // within its size. Byte values that are too long are refused whole, and the values written
  // before stay.
  const Refusal refusals[] = {
      {"BY", [&] { data.FieldByName("BY").SetAsBytes(Bytes(5, 1)); },
       "The value of field 'BY' is 5 bytes long; the field holds at most 4"},
      {"VB", [&] { data.FieldByName("VB").SetAsBytes(Bytes(5, 1)); },
       "The value of field 'VB' is 5 bytes long; the field holds at most 4"},
      {"VB number", [&] { data.FieldByName("VB").SetAsInteger(5); }, "'5' is not a valid byte string value"},
      {"N", [&] { data.FieldByName("N").SetAsFloat(1e300); }, "1E300 is not a valid value for field 'N'"},
      {"bytes as a number", [&] { (void)data.FieldByName("BY").AsInteger(); },
       "A byte string is not a valid integer value"}};
  for (const Refusal& refusal : refusals) {
    SCOPED_TRACE(refusal.field);
    EXPECT_EQ(MessageOf(refusal.write), refusal.message);
  }
  data.Post();
  // Reopening makes the checks read what the table stored, not what the buffer still held.
  data.Close();
  data.Open();
  EXPECT_EQ(data.FieldByName("N").AsString(), "1234,56");
  EXPECT_EQ(data.FieldByName("BY").AsBytes(), (Bytes{1, 0, 2, 0}));
  EXPECT_EQ(data.FieldByName("VB").AsBytes(), (Bytes{0, 9, 0}));
  EXPECT_EQ(data.FieldByName("W").AsString(), "\xCE\xA9");
  EXPECT_EQ(data.FieldByName("BL").AsBytes(), (Bytes{0, 255, 0}));
  data.Edit();
  // The literal is split because a, b and c are hex digits and would be read as part of the escape
  // before them. The two characters take one unit each and fill the field, so "abc" is dropped.
  data.FieldByName("W").SetAsString("\xE2\x98\x83\xE2\x82\xAC" "abc");  // beyond Windows-1252, cut to two
  // An empty byte string is a value, so VB is not null afterwards; Clear makes BL null.
  data.FieldByName("VB").SetAsBytes({});
  data.FieldByName("BL").Clear();
  data.Post();
  EXPECT_EQ(data.FieldByName("W").AsString(), "\xE2\x98\x83\xE2\x82\xAC");
  EXPECT_FALSE(data.FieldByName("VB").IsNull());
  EXPECT_EQ(data.FieldByName("VB").AsBytes(), Bytes{});
  EXPECT_TRUE(data.FieldByName("BL").IsNull());
  // The second edit touched W, VB and BL. The remaining fields must have come through it
  // unchanged.
  EXPECT_EQ(data.FieldByName("D").AsFloat(), 45292);
  EXPECT_EQ(data.FieldByName("T").AsFloat(), 0.5);
  EXPECT_EQ(data.FieldByName("TS").AsFloat(), 45292.25);
  EXPECT_TRUE(data.FieldByName("B").AsBoolean());
  EXPECT_EQ(data.FieldByName("S").AsInteger(), -7);
  EXPECT_EQ(data.FieldByName("F").AsString(), "2,5");
  EXPECT_EQ(data.FieldByName("L").AsInteger(), int64_t{1} << 40);

  // Dates and times read and write as the texts of the format settings.
  EXPECT_EQ(data.FieldByName("D").AsString(), "01.01.2024");
  EXPECT_EQ(data.FieldByName("T").AsString(), "12:00:00");
  EXPECT_EQ(data.FieldByName("TS").AsString(), "01.01.2024 06:00:00");
  data.Edit();
  data.FieldByName("D").SetAsString("31.01.2024");
  data.FieldByName("T").SetAsString("13:45:30");
  data.FieldByName("TS").SetAsString("29.02.2024 23:59:58");
  // 45322 is the day number of 31.01.2024, but as text it is no date: texts are read by the format
  // settings, numbers go through SetAsFloat. The refusal leaves the date set above.
  EXPECT_EQ(MessageOf([&] { data.FieldByName("D").SetAsString("45322"); }), "'45322' is not a valid date");
  EXPECT_EQ(MessageOf([&] { data.FieldByName("T").SetAsString("25:00"); }), "'25:00' is not a valid time");
  data.Post();
  data.Close();
  data.Open();
  EXPECT_EQ(data.FieldByName("D").AsString(), "31.01.2024");
  EXPECT_EQ(data.FieldByName("D").AsFloat(), 45322);
  EXPECT_EQ(data.FieldByName("T").AsString(), "13:45:30");
  EXPECT_EQ(data.FieldByName("TS").AsString(), "29.02.2024 23:59:58");
  data.Edit();
  // A text without a time means midnight, and a timestamp at midnight reads back as the bare date.
  data.FieldByName("TS").SetAsString("02.03.2024");
  data.Post();
  EXPECT_EQ(data.FieldByName("TS").AsString(), "02.03.2024");
}

TEST_F(CursorDataSet, MemosAreWrittenWithTheirRecordAndReadBackFromASecondSession) {
  TKORVEXSession other("Zweite");
  TKORVEXDatabase otherDatabase(&other);
  otherDatabase.SetDatabaseName("Zweite");
  otherDatabase.SetDirectory(folder_.path());
  otherDatabase.Open();
  const std::string longText(3000, 'g');  // several BLOB blocks
  const std::string text = "Schutzhandschuhe tragen \xE2\x80\x93 \xC3\xA4tzend";

  auto mine = Open();
  Fill(*mine, {"A"});
  TField& memo = mine->FieldByName("TEXTMEMO");
  EXPECT_TRUE(memo.IsNull());
  mine->Edit();
  memo.SetAsString(text);
  EXPECT_EQ(memo.AsString(), text);  // the open BLOB, before the post
  EXPECT_TRUE(memo.OldValue().IsNull());
  mine->Post();
  // Post closes the BLOB that the edit had opened; a count above 0 would mean a handle left
  // behind.
  EXPECT_EQ(mine->Cursor()->OpenBlobCount(), 0u);
  EXPECT_EQ(memo.AsString(), text);

  // A changed memo that is cancelled leaves the stored one; so does a
  // dropped append.
  mine->Edit();
  memo.SetAsString(longText);
  mine->Cancel();
  EXPECT_EQ(memo.AsString(), text);
  mine->Append();
  mine->FieldByName("TEXTMEMO").SetAsString("verworfen");
  mine->Cancel();
  // Cancelling the append closes its BLOB too, though the record never reached the table.
  EXPECT_EQ(mine->Cursor()->OpenBlobCount(), 0u);
  EXPECT_EQ(mine->RecordCount(), 1);
  EXPECT_EQ(MessageOf([&] {
              mine->Edit();
              memo.SetAsString("\xE2\x98\x83");
            }),
            "The text of field TEXTMEMO holds the character U+2603, which Windows-1252 cannot hold");
  // The refused text leaves the edit open, so it has to be cancelled before the other session can
  // edit this record.
  mine->Cancel();

  auto theirs = Open(&otherDatabase);
  EXPECT_EQ(theirs->FieldByName("TEXTMEMO").AsString(), text);
  // The filler shows that the buffer keeps its 100 bytes: the length of the memo comes back as the
  // result, not as a new size of the vector.
  std::vector<uint8_t> bytes(100, 0xEE);
  // Field numbers start at 1, so 7 is TEXTMEMO.
  const int size = theirs->GetBlobFieldData(7, bytes);
  // In UTF-8 the text takes 35 bytes, three of them for the dash and two for the umlaut. In
  // Windows-1252 each takes one, which gives 32, and the dash is the byte 0x96 after the first 24
  // characters.
  EXPECT_EQ(size, 32);  // Windows-1252 in the table: one byte per character
  EXPECT_EQ(bytes.size(), 100u);
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 25), "Schutzhandschuhe tragen \x96");
  EXPECT_EQ(theirs->Cursor()->OpenBlobCount(), 0u);

  // The other session's change shows after a refresh; a long memo crosses blocks.
  theirs->Edit();
  theirs->FieldByName("TEXTMEMO").SetAsString(longText);
  theirs->Post();
  // Without the refresh mine would go on holding an outdated record, and the Edit below would be
  // refused.
  mine->Refresh();
  EXPECT_EQ(memo.AsString(), longText);
  mine->Edit();
  memo.Clear();
  mine->Post();
  theirs->Refresh();
  EXPECT_TRUE(theirs->FieldByName("TEXTMEMO").IsNull());
  // A null memo gives the length 0.
  EXPECT_EQ(theirs->GetBlobFieldData(7, bytes), 0);
}

TEST_F(CursorDataSet, CalculatedFieldsComeWithEachRecordAndFollowEdits) {
  TTableDataSet data(database_, "GKCUSTOM");
  data.AddCalculatedField("LABEL", TFieldType::ftString, 40);
  bool writeDataField = false;
  // The handler may write LABEL although the data set is not in edit state. The flag is captured
  // by reference, so the test can switch on the forbidden write to OZ later.
  data.OnCalcFields = [&](varnis::platform::TDataSet& d) {
    d.FieldByName("LABEL").SetAsString(d.FieldByName("ID").AsString() + "/" + d.FieldByName("OZ").AsString());
    if (writeDataField) d.FieldByName("OZ").SetAsString("x");
  };
  data.SetAutoDisplayLabels(true);
  data.Open();
  Fill(data, {"1", "2"});
  TField& label = data.FieldByName("LABEL");
  EXPECT_EQ(label.AsString(), "2/oz2");
  EXPECT_EQ(label.DisplayLabel(), "LABEL");
  EXPECT_EQ(data.FieldByName("TEXTDAT").DisplayLabel(), "Gef\xC3\xA4hrdung");
  // A calculated field comes from no table column, so it has no origin.
  EXPECT_EQ(label.Origin(), "");
  data.First();
  EXPECT_EQ(label.AsString(), "1/oz1");
  // Outside the calculation a calculated field follows the same state rule as the others.
  EXPECT_EQ(MessageOf([&] { label.SetAsString("y"); }), "Table is not in edit or insert mode");

  data.Edit();
  data.FieldByName("OZ").SetAsString("neu");
  // Writing OZ runs the calculation at once, before the post.
  EXPECT_EQ(label.AsString(), "1/neu");
  // A value written by hand stands until the next calculation; Cancel brings that about and
  // rebuilds the label from the stored record.
  label.SetAsString("von Hand");
  EXPECT_EQ(label.AsString(), "von Hand");
  data.Cancel();
  EXPECT_EQ(label.AsString(), "1/oz1");
  // With automatic calculation off, a write no longer updates the label, so it stays "1/oz1" until
  // Post calculates it from the stored values.
  data.SetAutoCalcFields(false);
  data.Edit();
  data.FieldByName("OZ").SetAsString("neu");
  EXPECT_EQ(label.AsString(), "1/oz1");
  data.Post();
  EXPECT_EQ(label.AsString(), "1/neu");

  // The calculation may not write data fields.
  writeDataField = true;
  // The move itself has happened when the calculation fails, so record 2 is shown. The handler had
  // set LABEL before the refused write, yet the label is null: neither the half-finished result
  // nor that of record 1 remains.
  EXPECT_EQ(MessageOf([&] { data.Next(); }), "Table is not in edit or insert mode");
  EXPECT_EQ(Id(data), "2");
  EXPECT_TRUE(label.IsNull());
}

TEST_F(CursorDataSet, RecordCountsFollowFilterRecordCounts) {
  auto data = Open();
  Fill(*data, {"1", "2", "3", "4", "5"});
  TDataCursor& cursor = *data->Cursor();
  // The expression matches one of the five records. The filter has no effect until it is activated
  // in the loop.
  TFilter* filter = cursor.AddFilter(nullptr, "OZ = 'oz2'", nullptr, false, nullptr, false, false, false, false);
  struct Case {
    bool filterRecordCounts, filterActive;
    int count;
    bool sequenced;
  };
  // Without filter counting, the table's count stands for a filtered one.
  const Case cases[] = {{true, true, 1, false}, {false, true, 5, true}, {false, false, 5, true},
                        {true, false, 5, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.filterRecordCounts << c.filterActive);
    if (c.filterActive) {
      cursor.ActivateFilter(filter);
    } else {
      cursor.DeactivateFilter(filter);
    }
    // The filter is switched on the cursor itself, which the data set doesn't notice, so it has to
    // be told.
    data->MarkCursorMoved();
    engine_.SetFilterRecordCounts(c.filterRecordCounts);
    EXPECT_EQ(data->RecordCount(), c.count);
    // The exact count heeds the filter whatever the engine setting: 1 with the filter active, even
    // where RecordCount gives 5.
    EXPECT_EQ(data->GetExactRecordCount(), c.filterActive ? 1 : 5);
    EXPECT_EQ(data->IsSequenced(), c.sequenced);
  }
}

TEST_F(CursorDataSet, BlockReadsRaiseTheCursorsReadAhead) {
  auto data = Open();
  Fill(*data, {"1", "2", "3"});
  EXPECT_EQ(data->Cursor()->ReadAheadCount(), 1);
  data->SetBlockReadSize(20);
  EXPECT_EQ(data->State(), TDataSetState::dsBlockRead);
  EXPECT_EQ(data->Cursor()->ReadAheadCount(), 20);
  std::string ids;
  for (data->First(); !data->Eof(); data->Next()) ids += Id(*data);
  EXPECT_EQ(ids, "123");
  // Leaving block reading restores the browse state but not the old read-ahead. The data set keeps
  // the 20 and hands it to the new cursor when it is reopened.
  data->SetBlockReadSize(0);
  EXPECT_EQ(data->State(), TDataSetState::dsBrowse);
  EXPECT_EQ(data->ReadAheadCount(), 20);
  data->Close();
  data->Open();
  EXPECT_EQ(data->Cursor()->ReadAheadCount(), 20);

  // The stored image of the shown record; none for an empty data set.
  std::vector<uint8_t> image;
  EXPECT_TRUE(data->GetCurrentRecord(image));
  EXPECT_EQ(image.size(), data->Cursor()->RecordSize());
  data->Append();
  // A record being inserted has no stored image yet.
  EXPECT_FALSE(data->GetCurrentRecord(image));
  data->Cancel();
  while (!data->IsEmpty()) data->Delete();
  EXPECT_FALSE(data->GetCurrentRecord(image));
}

TEST_F(CursorDataSet, BeforeDeleteReadsTheDeletedRecordAsOldValues) {
  auto data = Open();
  Fill(*data, {"1", "2"});
  data->First();
  // Record 1 is edited first so that old values of another record exist. If they were left over,
  // the handler would see them instead of "oz2".
  data->Edit();
  data->FieldByName("OZ").SetAsString("neu");
  data->Post();
  data->Next();
  std::string seen;
  data->BeforeDelete = [&](varnis::platform::TDataSet& d) { seen = d.FieldByName("OZ").OldValue().AsString(); };
  data->Delete();
  EXPECT_EQ(seen, "oz2");
  EXPECT_EQ(data->RecordCount(), 1);
}

// Turns each notification into a short text, so that a test can compare content and order in one
// go. A record change without a particular field is noted with an asterisk.
class Recorder : public TDataLink {
 public:
  std::vector<std::string> events;

 protected:
  void ActiveChanged() override { events.push_back(Active() ? "active" : "inactive"); }
  void DataSetScrolled(int distance) override { events.push_back("scrolled " + std::to_string(distance)); }
  void RecordChanged(TField* field) override { events.push_back("record " + (field ? field->FieldName() : "*")); }
  void EditingChanged() override { events.push_back(Editing() ? "editing" : "browsing"); }
  void DataSetChanged() override { events.push_back("changed"); }
};

TEST_F(CursorDataSet, DataLinksSeeScrollsRecordChangesAndBatches) {
  {
    auto writer = Open();
    Fill(*writer, {"A", "B", "C"});
  }
  TTableDataSet data(database_, "GKCUSTOM");
  // Declared after the data set, the link is destroyed before it.
  Recorder link;
  // Attached before Open, so the activation is the first event seen.
  link.SetDataSet(&data);
  data.Open();
  data.Next();
  data.Prior();
  data.Edit();
  data.FieldByName("TT").SetAsString("T");
  data.Post();
  // One entry per step from Open to the field write; Post adds two, the end of editing and then
  // the change of the data.
  EXPECT_EQ(link.events, (std::vector<std::string>{"active", "scrolled 1", "scrolled -1", "editing", "record TT",
                                                    "browsing", "changed"}));

  link.events.clear();
  // The calls nest: after two of them, the first EnableControls still reports nothing.
  data.DisableControls();
  data.DisableControls();
  data.Next();
  data.Next();
  data.EnableControls();
  EXPECT_TRUE(link.events.empty());  // still disabled once
  data.Edit();
  data.EnableControls();
  // The change of state passes even while controls are disabled, whereas the two moves from A to C
  // are held back and summed up in one "changed" when the last level is lifted.
  EXPECT_EQ(link.events, (std::vector<std::string>{"editing", "changed"}));
  EXPECT_EQ(Id(data), "C");

  link.events.clear();
  data.Close();  // cancels the edit
  EXPECT_EQ(link.events, (std::vector<std::string>{"browsing", "changed", "inactive"}));
}

}  // namespace
}  // namespace korvex
