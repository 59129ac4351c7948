// The record data set over a cursor's record buffers: one record, values
// written straight into the buffer, old values read-only.
#include "engine/components/record_data_set.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/components/database_component.h"
#include "engine/components/engine_component.h"
#include "engine/components/tests/catalogue_table.h"
#include "platform/testing/test_env.h"

namespace korvex {
namespace {

using varnis::platform::TDataSetState;
using varnis::platform::TFieldType;

// One record (ID, OZ "1.2", TEXTMEMO "alt") of the catalogue's table, read
// by a cursor into the current buffer and the old values.
class RecordDataSet : public testing::Test {
 protected:
  // The record goes through the engine before a test sees it: a writer posts it, then a separate
  // cursor fetches it, so both buffers hold bytes in the table's own record layout.
  RecordDataSet() {
    database_.SetDatabaseName("SiGeDB");
    database_.SetDirectory(folder_.path());
    database_.Open();
    testing_util::CreateCatalogueTable(database_, "GKCUSTOM");
    {
      // The inner block destroys the writer before the cursor opens the same table.
      testing_util::TTableDataSet writer(database_, "GKCUSTOM");
      writer.Open();
      writer.Append();
      writer.FieldByName("ID").SetAsString("900001000001");
      writer.FieldByName("OZ").SetAsString("1.2");
      writer.FieldByName("TEXTMEMO").SetAsString("alt");
      writer.Post();
    }
    cursor_ = std::make_unique<TDataCursor>(*database_.EngineDatabase(), false);
    cursor_->SetTableName("GKCUSTOM");
    cursor_->OpenCursor();
    // GetNextRecord gets a bare pointer, so the vector must already be as long as the cursor's
    // record.
    current_.resize(cursor_->RecordSize());
    // EXPECT, because googletest's ASSERT macros return from the function and so cannot stand in a
    // constructor.
    EXPECT_EQ(cursor_->GetNextRecord(current_.data()), 0);
    // A copy, not a second view: writes into current_ leave "1.2" standing in old_.
    old_ = current_;
  }

  varnis::testing::TempDir folder_;
  // Members are destroyed in reverse order, so the buffers and the cursor go before the database,
  // and the database before the engine. Keep this order when adding members.
  TKORVEXEngine engine_;
  TKORVEXDatabase database_;
  std::unique_ptr<TDataCursor> cursor_;
  std::vector<uint8_t> current_;
  std::vector<uint8_t> old_;
};

TEST_F(RecordDataSet, ShowsExactlyOneRecordAndWritesIntoItsBuffer) {
  TDataCursor& cursor = *cursor_;
  std::vector<uint8_t>& current = current_;
  std::vector<uint8_t>& old = old_;

  // Both passes share the fixture's buffers. The second finds "1.2" again because each pass ends
  // by copying the old values back over the current ones.
  for (bool tableNumbering : {false, true}) {
    SCOPED_TRACE(tableNumbering);
    TKORVEXRecord record;
    record.Bind(cursor, 7, current.data(), old.data(), tableNumbering);
    TKORVEXRecordDataSet& data = record.DataSet();
    EXPECT_EQ(data.RecordCount(), 1);
    // The record number is just the one given to Bind: 7 here, although the data set counts a
    // single record.
    EXPECT_EQ(data.RecNo(), 7);
    EXPECT_TRUE(data.CanModify());
    EXPECT_EQ(data.FieldDefs().Find("AID").DataType(), TFieldType::ftAutoInc);
    EXPECT_FALSE(data.FieldDefs().Find("AID").Required());
    int visited = 0;
    for (data.First(); !data.Eof(); data.Next()) ++visited;
    EXPECT_EQ(visited, 1);
    // The loop above ended at Eof, so the data set has to go back to its record before a field is
    // read.
    data.First();
    EXPECT_EQ(data.FieldByName("OZ").AsString(), "1.2");

    // Browse state: setting changes nothing; an old value is never written.
    data.FieldByName("OZ").SetAsString("9");
    EXPECT_EQ(data.FieldByName("OZ").AsString(), "1.2");
    record.Edit();
    EXPECT_TRUE(record.IsEditing());
    data.FieldByName("OZ").SetAsString("3.4");
    // Ignored even while editing: the old value below is still "1.2", not "5".
    data.FieldByName("OZ").SetOldValue("5");
    bool isNull = true;
    std::vector<uint8_t> value(32);
    // Reads OZ, field 5, through the cursor and past the data set, which proves that the setter
    // wrote into the bound buffer itself. The 32 bytes start as zeros, so the short text "3.4" is
    // terminated when it is turned into a string.
    cursor.GetFieldValue(5, current.data(), value.data(), isNull);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(value.data())), "3.4");  // before any post
    EXPECT_EQ(data.FieldByName("OZ").OldValue().AsString(), "1.2");
    record.EndEdit();
    EXPECT_FALSE(record.IsEditing());
    // EndEdit only leaves the edit state; it does not take the written value back.
    EXPECT_EQ(data.FieldByName("OZ").AsString(), "3.4");

    // Bound anew, the open data set shows the buffer as it is now.
    current = old;
    // The data set reference taken before stays in use across the new Bind and reports the new
    // record number.
    record.Bind(cursor, 8, current.data(), old.data(), tableNumbering);
    EXPECT_EQ(data.FieldByName("OZ").AsString(), "1.2");
    EXPECT_EQ(data.RecNo(), 8);
  }
}

TEST_F(RecordDataSet, ReadsAndWritesTheMemoOfItsBuffer) {
  TDataCursor& cursor = *cursor_;
  TKORVEXRecord record;
  record.Bind(cursor, 1, current_.data(), old_.data(), true);
  TKORVEXRecordDataSet& data = record.DataSet();
  std::vector<uint8_t> bytes;
  // The return value is the length in bytes, 3 for "alt", and the vector receives the content. The
  // read leaves no BLOB open in the cursor, as the count of 0 shows.
  EXPECT_EQ(data.GetBlobFieldData(7, bytes), 3);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "alt");
  EXPECT_EQ(cursor.OpenBlobCount(), 0u);

  // Written into the current buffer's open BLOB; the old values keep the stored memo.
  record.Edit();
  data.FieldByName("TEXTMEMO").SetAsString("neu");
  record.EndEdit();
  EXPECT_EQ(data.FieldByName("TEXTMEMO").AsString(), "neu");
  EXPECT_EQ(data.FieldByName("TEXTMEMO").OldValue().AsString(), "alt");
  // The write opened the BLOB, and EndEdit does not close it; the new text lives there until it is
  // closed.
  EXPECT_EQ(cursor.OpenBlobCount(), 1u);
  // Closing the BLOB drops the change that was never written.
  data.CloseBlob(data.FieldByName("TEXTMEMO"));
  EXPECT_EQ(cursor.OpenBlobCount(), 0u);
  EXPECT_EQ(data.FieldByName("TEXTMEMO").AsString(), "alt");
  data.CloseBlob(data.FieldByName("TEXTMEMO"));  // nothing open: nothing happens
}

TEST_F(RecordDataSet, KnowsTheFieldsOfTheCursorsActiveIndex) {
  struct Case {
    const char* index;
    std::vector<std::string> keyFields;
  };
  // The empty index name selects the primary index, whose key is ID.
  const Case cases[] = {{"", {"ID"}}, {"OZ", {"OZ"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    cursor_->SetIndexName(c.index);
    for (bool tableNumbering : {false, true}) {
      TKORVEXRecord record;
      // A fresh record is bound after each change of index, so its fields are flagged from the
      // index active at that moment.
      record.Bind(*cursor_, 1, current_.data(), old_.data(), tableNumbering);
      TKORVEXRecordDataSet& data = record.DataSet();
      std::vector<std::string> keyFields;
      for (int i = 0; i < data.FieldCount(); ++i) {
        if (data.Fields(i).IsIndexField()) keyFields.push_back(data.Fields(i).FieldName());
      }
      // Comparing whole lists also fails when a field outside the key is flagged.
      EXPECT_EQ(keyFields, c.keyFields);
    }
  }
}

}  // namespace
}  // namespace korvex

namespace korvex {
namespace {

TEST(FieldDescAttributes, EngineTypesMapToFieldTypes) {
  struct Case {
    uint8_t type, subtype;
    uint16_t declared;
    uint8_t scale;
    TFieldType expected;
    int size;
  };
  // What Size means depends on the type: the declared length for GUID, string and variable bytes
  // (38, 90, 16), the scale for BCD (4), and 0 for the others. The same number can differ by
  // place: 24 as a BLOB's subtype gives a memo, 24 as a type is unknown.
  const Case cases[] = {
      {kFieldString, kSubtypeGuid, 38, 0, TFieldType::ftGuid, 38},
      {kFieldString, 0, 90, 0, TFieldType::ftString, 90},
      {kFieldBlob, 24, 0, 0, TFieldType::ftMemo, 0},
      {kFieldBlob, 23, 0, 0, TFieldType::ftBlob, 0},
      {kFieldInteger, kSubtypeAutoInc, 0, 0, TFieldType::ftAutoInc, 0},
      {kFieldFloat, kSubtypeMoney, 0, 0, TFieldType::ftCurrency, 0},
      {kFieldBcd, 0, 0, 4, TFieldType::ftBCD, 4},
      {kFieldVarBytes, 0, 16, 0, TFieldType::ftVarBytes, 16},
      {14, 0, 0, 0, TFieldType::ftUnknown, 0},
      {19, 0, 0, 0, TFieldType::ftLargeint, 0},
      {24, 0, 0, 0, TFieldType::ftUnknown, 0},
  };
  for (const Case& c : cases) {
    // Type and subtype share one number in a failure message: type 19 with subtype 0 shows as
    // 1900.
    SCOPED_TRACE(static_cast<int>(c.type) * 100 + c.subtype);
    // The name is one Windows-1252 byte, E4, for the umlaut; the attributes must return it as the
    // two UTF-8 bytes C3 A4.
    TFieldDesc desc = testing_util::CatalogueField(3, "F\xE4", c.type, c.subtype, c.declared);
    desc.SetDeclaredScale(c.scale);
    // Written straight into the descriptor's bytes; the value 2 has to come out as fcUpperCase.
    desc.Bytes()[kFieldDescCharCaseOffset] = 2;
    const TFieldDescAttributes a = GetFieldDescAttributes(desc);
    EXPECT_EQ(a.DataType, c.expected);
    EXPECT_EQ(a.Size, c.size);
    EXPECT_EQ(a.Name, "F\xC3\xA4");  // UTF-8
    EXPECT_EQ(a.FieldNo, 3);
    EXPECT_EQ(a.CharCase, TFieldCharCase::fcUpperCase);
  }
}

}  // namespace
}  // namespace korvex
