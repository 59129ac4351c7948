// The record data set over a cursor's record buffers: one record, values
// written straight into the buffer, old values read-only.
#include "engine/components/record_data_set.h"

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

TEST(RecordDataSet, ShowsExactlyOneRecordAndWritesIntoItsBuffer) {
  varnis::testing::TempDir folder;
  TKORVEXEngine engine;
  TKORVEXDatabase database;
  database.SetDatabaseName("SiGeDB");
  database.SetDirectory(folder.path());
  database.Open();
  testing_util::CreateCatalogueTable(database, "GKCUSTOM");
  {
    testing_util::TTableDataSet writer(database, "GKCUSTOM");
    writer.Open();
    writer.Append();
    writer.FieldByName("ID").SetAsString("900001000001");
    writer.FieldByName("OZ").SetAsString("1.2");
    writer.Post();
  }
  TDataCursor cursor(*database.EngineDatabase(), false);
  cursor.SetTableName("GKCUSTOM");
  cursor.OpenCursor();
  std::vector<uint8_t> current(cursor.RecordSize()), old(cursor.RecordSize());
  ASSERT_EQ(cursor.GetNextRecord(current.data()), 0);
  old = current;

  for (bool tableNumbering : {false, true}) {
    SCOPED_TRACE(tableNumbering);
    TKORVEXRecord record;
    record.Bind(cursor, 7, current.data(), old.data(), tableNumbering);
    TKORVEXRecordDataSet& data = record.DataSet();
    EXPECT_EQ(data.RecordCount(), 1);
    EXPECT_EQ(data.RecNo(), 7);
    EXPECT_TRUE(data.CanModify());
    EXPECT_EQ(data.FieldDefs().Find("AID").DataType(), TFieldType::ftAutoInc);
    EXPECT_FALSE(data.FieldDefs().Find("AID").Required());
    int visited = 0;
    for (data.First(); !data.Eof(); data.Next()) ++visited;
    EXPECT_EQ(visited, 1);
    data.First();
    EXPECT_EQ(data.FieldByName("OZ").AsString(), "1.2");

    // Browse state: setting changes nothing; an old value is never written.
    data.FieldByName("OZ").SetAsString("9");
    EXPECT_EQ(data.FieldByName("OZ").AsString(), "1.2");
    record.Edit();
    EXPECT_TRUE(record.IsEditing());
    data.FieldByName("OZ").SetAsString("3.4");
    data.FieldByName("OZ").SetOldValue("5");
    bool isNull = true;
    std::vector<uint8_t> value(32);
    cursor.GetFieldValue(5, current.data(), value.data(), isNull);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(value.data())), "3.4");  // before any post
    EXPECT_EQ(data.FieldByName("OZ").OldValue().AsString(), "1.2");
    record.EndEdit();
    EXPECT_FALSE(record.IsEditing());
    EXPECT_EQ(data.FieldByName("OZ").AsString(), "3.4");

    // Bound anew, the open data set shows the buffer as it is now.
    current = old;
    record.Bind(cursor, 8, current.data(), old.data(), tableNumbering);
    EXPECT_EQ(data.FieldByName("OZ").AsString(), "1.2");
    EXPECT_EQ(data.RecNo(), 8);
  }
}

TEST(RecordDataSet, ReadsAndWritesTheMemoOfItsBuffer) {
  varnis::testing::TempDir folder;
  TKORVEXEngine engine;
  TKORVEXDatabase database;
  database.SetDatabaseName("SiGeDB");
  database.SetDirectory(folder.path());
  database.Open();
  testing_util::CreateCatalogueTable(database, "GKCUSTOM");
  {
    testing_util::TTableDataSet writer(database, "GKCUSTOM");
    writer.Open();
    writer.Append();
    writer.FieldByName("ID").SetAsString("1");
    writer.FieldByName("TEXTMEMO").SetAsString("alt");
    writer.Post();
  }
  TDataCursor cursor(*database.EngineDatabase(), false);
  cursor.SetTableName("GKCUSTOM");
  cursor.OpenCursor();
  std::vector<uint8_t> current(cursor.RecordSize()), old(cursor.RecordSize());
  ASSERT_EQ(cursor.GetNextRecord(current.data()), 0);
  old = current;

  TKORVEXRecord record;
  record.Bind(cursor, 1, current.data(), old.data(), true);
  TKORVEXRecordDataSet& data = record.DataSet();
  std::vector<uint8_t> bytes;
  EXPECT_EQ(data.GetBlobFieldData(7, bytes), 3);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "alt");
  EXPECT_EQ(cursor.OpenBlobCount(), 0u);

  // Written into the current buffer's open BLOB; the old values keep the stored memo.
  record.Edit();
  data.FieldByName("TEXTMEMO").SetAsString("neu");
  record.EndEdit();
  EXPECT_EQ(data.FieldByName("TEXTMEMO").AsString(), "neu");
  EXPECT_EQ(data.FieldByName("TEXTMEMO").OldValue().AsString(), "alt");
  EXPECT_EQ(cursor.OpenBlobCount(), 1u);
  // Closing the BLOB drops the change that was never written.
  data.CloseBlob(data.FieldByName("TEXTMEMO"));
  EXPECT_EQ(cursor.OpenBlobCount(), 0u);
  EXPECT_EQ(data.FieldByName("TEXTMEMO").AsString(), "alt");
  data.CloseBlob(data.FieldByName("TEXTMEMO"));  // nothing open: nothing happens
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
    SCOPED_TRACE(static_cast<int>(c.type) * 100 + c.subtype);
    TFieldDesc desc = testing_util::CatalogueField(3, "F\xE4", c.type, c.subtype, c.declared);
    desc.SetDeclaredScale(c.scale);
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
