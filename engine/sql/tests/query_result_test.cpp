// The result of prepared SELECTs: the field list of a live result, the
// fields and indexes of a canned result table, the values of computed
// columns in result records, and the first values of aggregates.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <bit>
#include <string>
#include <vector>

#include "engine/core/table_file_header.h"
#include "engine/sql/tests/sql_test_database.h"

namespace korvex::sql_test {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

using varnis::platform::DecodeFixed16;
using varnis::platform::DecodeFixed32;
using varnis::platform::DecodeFixed64;
using varnis::platform::EncodeFixed16;
using varnis::platform::EncodeFixed32;

// Name and origin are read from the raw bytes of the descriptor, as short texts of at most 60 and
// 100 characters at fixed offsets.
std::string NameOf(const TFieldDesc& desc) { return DecodeShortText(desc.Bytes().data() + kFieldDescNameOffset, 60); }
std::string OriginOf(const TFieldDesc& desc) {
  return DecodeShortText(desc.Bytes().data() + kFieldDescOriginOffset, 100);
}
bool IsHidden(const TFieldDesc& desc) { return desc.Bytes()[kFieldDescHiddenOffset] != 0; }

// "Name:type" of every field of a cursor, hidden ones marked with "~".
std::vector<std::string> FieldList(const TDataCursor& cursor) {
  std::vector<std::string> list;
  for (const TFieldDesc& desc : cursor.FieldDescs())
    list.push_back((IsHidden(desc) ? "~" : "") + NameOf(desc) + ":" + std::to_string(desc.Type()));
  return list;
}

// The key fields of an index as "number" or "-number" for descending ones.
std::vector<int> KeyFields(const TIndexDesc& index) {
  // A descending field n is listed as -1000 - n, so field 2 gives -1002. The offset keeps it apart
  // from the -1 that stands for the RecordID in the expected lists below.
  std::vector<int> fields;
  for (int i = 0; i < index.FieldCount(); ++i)
    fields.push_back(index.FieldDescending(i) ? -1000 - index.FieldNumber(i) : index.FieldNumber(i));
  return fields;
}

class ResultTest : public SqlDatabase {
 protected:
  ResultTest() {
    CreateTable("T", {{"Id", kFieldInteger},
                      {"Name", kFieldString, 20},
                      {"Price", kFieldBcd, 0, 2},
                      {"Qty", kFieldSmallInt},
                      {"Notes", kFieldBlob, 0, 0, kSubtypeMemo}});
    // Quantities 3 and 600 put REPEAT('ab', Qty) on both sides of a 512 character column, with 6
    // and 1200 characters. The second row gives no value for Notes.
    AppendRows("T", {{"1", "Pen", "1.50", "3", "blue"}, {"2", "Ink", "4.25", "600"}});
  }

  // Prepares without running. The result cursor is reached through the returned statement, so a
  // test must keep that pointer while it uses a cursor reference taken from it.
  std::unique_ptr<TQueryStatement> Prepared(std::string_view sql, bool live = false) {
    return Prepare(sql, {.requestLive = live});
  }

  // The result record of the source row `row` (1-based) with its computed
  // columns written.
  static std::vector<uint8_t> ComputedRecord(TDataQuery& query, int row) {
    // The order matters: the source buffers must exist before a row is read into them, and the
    // joined row must be current before the expressions are evaluated. Row 2 takes one
    // NextJoinedRow after the first. No rows are accumulated, so aggregates show what a single row
    // contributes.
    query.AllocateSourceRecordBuffers();
    EXPECT_TRUE(query.FirstJoinedRow());
    for (int i = 1; i < row; ++i) EXPECT_TRUE(query.NextJoinedRow());
    std::vector<uint8_t> record(query.ResultCursor->RecordSize(), 0);
    // The record is put into its initial state first, because only the computed columns are filled
    // in afterwards. Plain columns such as Name are not copied here.
    query.ResultCursor->InitRecord(record.data());
    query.WriteComputedColumns(record.data());
    return record;
  }

  // For text fields only: the value is read up to its first zero byte. The 1024 byte buffer has
  // room for the longest computed text used here, 512 characters and the terminator.
  static std::string TextOf(TDataCursor& cursor, int field, const std::vector<uint8_t>& record) {
    std::vector<uint8_t> value(1024, 0);
    bool isNull = false;
    cursor.GetFieldValue(field, record.data(), value.data(), isNull);
    return isNull ? "NULL" : std::string(reinterpret_cast<const char*>(value.data()));
  }
};

TEST_F(ResultTest, CannedTableHasResultFieldsAndHelpers) {
  auto statement = Prepared("SELECT AVG(Price), Name, STDDEV(Qty), Price * 2 AS Twice FROM T GROUP BY Name");
  TDataCursor& cursor = *statement->Query().ResultCursor;
  // Helper columns come hidden after the four selected ones, and the number in their names is
  // their field number. AVG needs a count (5), STDDEV a count (6) and a sum (7).
  EXPECT_THAT(FieldList(cursor),
              ElementsAre("Average Of Price:8", "Name:1", "StdDev Of Qty:7", "Twice:8", "~Sys__Avg__Count5:6",
                          "~Sys__StdDev__Count6:6", "~Sys__StdDev__Sum7:7"));
  const TDataQuery& query = statement->Query();
  // ResultFields counts from 0, while the helper columns it points to are field numbers counted
  // from 1. Entry 2 is therefore the third column, STDDEV.
  EXPECT_EQ(query.ResultFields[0]->CountColumn, 5);
  EXPECT_EQ(query.ResultFields[2]->CountColumn, 6);
  EXPECT_EQ(query.ResultFields[2]->SumColumn, 7);
  // A plain column keeps its origin; a computed one has none.
  EXPECT_EQ(OriginOf(cursor.GetFieldDesc(2)), "T.Name");
  EXPECT_EQ(OriginOf(cursor.GetFieldDesc(4)), "");
  EXPECT_EQ(cursor.GetFieldDesc(2).DeclaredSize(), 20);
  // Grouping: a GroupBy index, and the primary index orders by the groups.
  EXPECT_EQ(cursor.GetIndexDesc(1).Name(), "GroupBy");
  // Name is the second result column, hence key field 2. The primary index adds the RecordID
  // behind it, which keeps its keys unique even when rows share a group.
  EXPECT_THAT(KeyFields(cursor.GetIndexDesc(1)), ElementsAre(2));
  EXPECT_TRUE(cursor.GetIndexDesc(0).Unique());
  EXPECT_THAT(KeyFields(cursor.GetIndexDesc(0)), ElementsAre(2, -1));
}

TEST_F(ResultTest, CannedTableIndexes) {
  auto distinct = Prepared("SELECT DISTINCT Name FROM T");
  const TIndexDesc& hash = distinct->Query().ResultCursor->GetIndexDesc(1);
  EXPECT_EQ(hash.Name(), "Distinct");
  EXPECT_EQ(hash.Compression(), kCompressDuplicates);
  // DISTINCT keys its index on the hash of the record, not on the selected columns, so the key
  // stays one field however many columns there are.
  EXPECT_THAT(KeyFields(hash), ElementsAre(kRecordHashFieldNumber));

  auto plain = Prepared("SELECT Name FROM T");
  EXPECT_THAT(KeyFields(plain->Query().ResultCursor->GetIndexDesc(0)), ElementsAre(kRecordIdFieldNumber));

  auto ordered = Prepared("SELECT Name, Qty FROM T ORDER BY Qty DESC, 1 NOCASE");
  const TIndexDesc& order = ordered->Query().ResultCursor->GetIndexDesc(0);
  // Qty DESC is result column 2 descending, the item 1 means the first column, Name, and the
  // RecordID closes the key.
  EXPECT_THAT(KeyFields(order), ElementsAre(-1002, 1, -1));
  // NOCASE on one item makes the whole index case insensitive, whereas the direction is kept per
  // field and leaves the index's own descending flag off.
  EXPECT_TRUE(order.CaseInsensitive());
  EXPECT_FALSE(order.Descending());

  // An index holds 128 fields: the first 127 items and the RecordID.
  std::string items = "1";
  // One item and 126 more make 127, the most that fit beside the RecordID. Key positions count
  // from 0, so position 127 is the last of 128.
  for (int i = 1; i < 127; ++i) items += ", 1 DESC";
  auto wide = Prepared("SELECT Name FROM T ORDER BY " + items);
  const TIndexDesc& capped = wide->Query().ResultCursor->GetIndexDesc(0);
  ASSERT_EQ(capped.FieldCount(), 128);
  EXPECT_EQ(capped.FieldNumber(127), kRecordIdFieldNumber);

  // Grouping over more than 128 items: the GroupBy index takes the first
  // 128, the primary index (its unique copy) 127 and the RecordID.
  std::string groups = "Name";
  // Name and 129 times Qty make 130 items, two more than an index takes. Position 127 of the
  // GroupBy index is thus still a Qty, result column 2.
  for (int i = 1; i < 130; ++i) groups += ", Qty";
  auto grouped = Prepared("SELECT Name, Qty, COUNT(*) FROM T GROUP BY " + groups);
  TDataCursor& groupedCursor = *grouped->Query().ResultCursor;
  EXPECT_EQ(groupedCursor.GetIndexDesc(1).FieldCount(), 128);
  EXPECT_EQ(groupedCursor.GetIndexDesc(1).FieldNumber(127), 2);
  ASSERT_EQ(groupedCursor.GetIndexDesc(0).FieldCount(), 128);
  EXPECT_EQ(groupedCursor.GetIndexDesc(0).FieldNumber(127), kRecordIdFieldNumber);
}

TEST_F(ResultTest, LiveFieldListRenamesQualifiesAndComputes) {
  auto statement = Prepared("SELECT Qty AS Amount, Name, Name, Id * 10 AS Tag, UPPER(Name) FROM T", true);
  ASSERT_TRUE(statement->Query().ResultIsLive);
  TDataCursor& cursor = *statement->Query().ResultCursor;
  // Id, which only the expression reads, comes along hidden.
  EXPECT_THAT(FieldList(cursor), ElementsAre("Amount:5", "Name:1", "Name_1:1", "Tag:6", "Expression:1", "~Sys__Source__6:6"));
  EXPECT_EQ(OriginOf(cursor.GetFieldDesc(1)), "T.Qty");
  // The origin number is the position in the source table: Qty is field 4 of T although it is
  // column 1 of the result.
  EXPECT_EQ(static_cast<int16_t>(DecodeFixed16(cursor.GetFieldDesc(1).Bytes().data() + kFieldDescOriginNumberOffset)),
            4);
  EXPECT_EQ(OriginOf(cursor.GetFieldDesc(4)), "");
  std::vector<uint8_t> record(cursor.RecordSize(), 0);
  cursor.SetToBegin();
  ASSERT_EQ(cursor.GetNextRecord(record.data()), 0);
  EXPECT_EQ(TextOf(cursor, 2, record), "Pen");
  uint8_t tag[8] = {};
  bool isNull = true;
  cursor.GetFieldValue(4, record.data(), tag, isNull);
  EXPECT_FALSE(isNull);
  // The first row has Id 1, so Tag is 1 * 10. The expression is worked out as the live cursor
  // reads the record.
  EXPECT_EQ(DecodeFixed32(tag), 10u);
  EXPECT_EQ(TextOf(cursor, 5, record), "PEN");
}

TEST_F(ResultTest, ResultTablesGoWhereTheStatementSays) {
  CreateTable("Copy", {{"Old", kFieldInteger}});
  // Copy already exists with another column. The result takes its place, so the old field Old is
  // gone from the list.
  auto into = Prepared("SELECT Name INTO Copy FROM T");
  TDataCursor& copy = *into->Query().ResultCursor;
  EXPECT_EQ(copy.Directory(), database_);
  EXPECT_EQ(copy.TableName(), "Copy");
  EXPECT_THAT(FieldList(copy), ElementsAre("Name:1"));

  auto memory = Prepared("SELECT Name INTO \"Memory\\Kept\" FROM T");
  EXPECT_TRUE(memory->Query().ResultCursor->Directory()->IsMemory());
  EXPECT_EQ(memory->Query().ResultCursor->TableName(), "Kept");

  auto temporary = Prepared("SELECT Name FROM T");
  TDataCursor& work = *temporary->Query().ResultCursor;
  // Without INTO the result is a work table outside the database directory, opened exclusively and
  // with temporary files.
  EXPECT_NE(work.Directory(), database_);
  EXPECT_EQ(work.GetDisplayName(), "query (" + work.TableName() + ")");
  EXPECT_TRUE(work.Modes.TemporaryFiles && work.Modes.Exclusive && work.Modes.ResultCursor);

  auto identity = Prepared("SELECT @@IDENTITY");
  TDataCursor& one = *identity->Query().ResultCursor;
  EXPECT_THAT(FieldList(one), ElementsAre("Identity:6"));
  EXPECT_THAT(KeyFields(one.GetIndexDesc(0)), ElementsAre(kRecordIdFieldNumber));
}

TEST_F(ResultTest, EncryptedResultLeavesNoPasswordBehind) {
  auto statement = Prepared("SELECT Name FROM T ENCRYPTED WITH 'sesame'");
  EXPECT_TRUE(statement->Query().ResultCursor->IsEncrypted());
  EXPECT_FALSE(session_->PasswordExists("sesame"));
  EXPECT_THAT(Rows("SELECT Name FROM T ENCRYPTED WITH 'sesame'"), ElementsAre("Pen", "Ink"));
  // A password the session held beforehand must still be there after a statement used it, so only
  // one that the statement brought in itself may be dropped.
  session_->AddPassword("known");
  Prepared("SELECT Name FROM T ENCRYPTED WITH 'known'");
  EXPECT_TRUE(session_->PasswordExists("known"));
}

TEST_F(ResultTest, HelperFieldsBeyondTheTableLimitAreRefused) {
  std::string sql = "SELECT AVG(Qty)";
  // AVG and 1023 times Id are exactly 1024 columns, which would fit. The hidden count column of
  // AVG is the 1025th and causes the error.
  for (int i = 0; i < 1023; ++i) sql += ", Id";
  std::string message;
  EXPECT_EQ(CodeOf([&] { Prepared(sql + " FROM T GROUP BY Id"); }, &message), KORVEX_SQLPARSE);
  EXPECT_THAT(message, HasSubstr("Maximum number of columns (1024) exceeded"));
}

TEST_F(ResultTest, SavedResultKeepsComputedValues) {
  auto statement = Prepared("SELECT Name, Id * 10 AS Tag FROM T", true);
  ASSERT_TRUE(statement->Query().ResultIsLive);
  statement->Query().SaveResult("", "Saved", false);
  TDataCursor saved(*database_, false);
  saved.SetTableName("Saved");
  saved.OpenCursor();
  // Id, which only the Tag expression reads, is not among the saved columns, while Tag becomes an
  // ordinary stored field.
  EXPECT_THAT(FieldList(saved), ElementsAre("Name:1", "Tag:6"));
  EXPECT_THAT(ReadRows(saved), ElementsAre("Pen|10", "Ink|20"));
}

TEST_F(ResultTest, ComputedValuesAreNeverCut) {
  // The count of REPEAT is known per row only: the column holds 512
  // characters, and a longer value is refused, not cut.
  auto statement = Prepared("SELECT REPEAT('ab', Qty), REPLACE('a', 'xyz', Name), UPPER(Name) FROM T");
  TDataQuery& query = statement->Query();
  // Sizes include the terminator: 512 + 1 where the length is not known in advance, 20 + 1 for
  // UPPER of the 20 character Name.
  EXPECT_EQ(query.ResultFields[0]->ResultSize, 513);
  EXPECT_EQ(query.ResultFields[1]->ResultSize, 513);
  EXPECT_EQ(query.ResultFields[2]->ResultSize, 21);
  std::vector<uint8_t> record = ComputedRecord(query, 1);
  EXPECT_EQ(TextOf(*query.ResultCursor, 1, record), "ababab");
  EXPECT_EQ(TextOf(*query.ResultCursor, 3, record), "PEN");
  std::string message;
  // Row 2 has Qty 600, so REPEAT would give 1200 characters. The error comes up when the record is
  // written, not when the statement is prepared.
  EXPECT_EQ(CodeOf([&] { ComputedRecord(query, 2); }, &message), KORVEX_SQLEXEC);
  EXPECT_THAT(message, HasSubstr("longer than the 512 characters the column holds"));
}

TEST_F(ResultTest, ComputedAggregatesStoreTheirFirstValue) {
  auto statement = Prepared("SELECT Name, SUM(Qty * 2), AVG(Qty + 1), STDDEV(Qty * 1), COUNT(Qty + 0), "
                            "LIST(Name || '!') FROM T GROUP BY Name");
  TDataQuery& query = statement->Query();
  TDataCursor& cursor = *query.ResultCursor;
  // The source row is Pen with Qty 3, from which all values below follow: 3 * 2 = 6, 3 + 1 = 4,
  // and 3 with its square 9 for STDDEV.
  const std::vector<uint8_t> record = ComputedRecord(query, 1);
  auto field = [&](int number, uint8_t* value) {
    // Starts as true, so a call that leaves the flag alone fails the check as well.
    bool isNull = true;
    cursor.GetFieldValue(number, record.data(), value, isNull);
    EXPECT_FALSE(isNull) << number;
  };
  uint8_t value[64] = {};
  field(2, value);  // SUM of a SMALLINT expression (6): INTEGER
  EXPECT_EQ(static_cast<int32_t>(DecodeFixed32(value)), 6);
  field(3, value);  // AVG: the sum, and 1 in its count column
  EXPECT_EQ(static_cast<int32_t>(DecodeFixed32(value)), 4);
  field(query.ResultFields[2]->CountColumn, value);
  EXPECT_EQ(DecodeFixed32(value), 1u);
  field(4, value);  // STDDEV: the square, the value in the sum column
  EXPECT_EQ(std::bit_cast<double>(DecodeFixed64(value)), 9.0);
  field(query.ResultFields[3]->SumColumn, value);
  EXPECT_EQ(std::bit_cast<double>(DecodeFixed64(value)), 3.0);
  field(5, value);  // COUNT: 1
  EXPECT_EQ(DecodeFixed32(value), 1u);
  // LIST writes the text into the column's BLOB.
  std::vector<uint8_t> copy = record;
  uint32_t size = 0;
  cursor.GetBlobSize(6, copy.data(), size, false);
  EXPECT_EQ(size, 4u);
}

TEST_F(ResultTest, StatementsReturnWholeComputedValues) {
  AppendRows("T", {{"3", "Pad", "2.00", "7"}});
  for (const bool live : {false, true}) {
    // The condition keeps out Ink, whose 600 repetitions would be refused. Pad has Qty 7, so 14
    // characters, and its "a" is replaced, while Pen has none to replace.
    EXPECT_THAT(Rows("SELECT Id, REPEAT('ab', Qty), REPLACE('a', 'xyz', Name) FROM T WHERE Qty < 10",
                     {}, {.requestLive = live}),
                ElementsAre("1|ababab|Pen", "3|ababababababab|Pxyzd"))
        << live;
  }
  std::string message;
  for (const bool live : {false, true}) {
    // Without the condition the row of Ink is reached, and live and canned results must both fail
    // instead of returning a shortened text.
    EXPECT_EQ(CodeOf([&] { Rows("SELECT REPEAT('ab', Qty) FROM T", {}, {.requestLive = live}); }, &message),
              KORVEX_SQLEXEC)
        << live;
    EXPECT_THAT(message, HasSubstr("longer than the 512 characters the column holds"));
  }
  // The quantities 3, 600 and 7 add up to 610, and the doubling applies to the finished sum.
  EXPECT_THAT(Rows("SELECT COUNT(*), MAX(Name), SUM(Qty) * 2 FROM T"), ElementsAre("3|Pen|1220"));
  CreateTable("Copy", {{"Old", kFieldInteger}});
  Rows("SELECT Name INTO Copy FROM T WHERE Id = 2");
  TDataCursor copy(*database_, false);
  copy.SetTableName("Copy");
  copy.OpenCursor();
  EXPECT_THAT(ReadRows(copy), ElementsAre("Ink"));
}

TEST_F(ResultTest, PrepareAggregateValueConvertsFirstValues) {
  struct Case {
    uint8_t kind;
    uint8_t type;
    std::vector<uint8_t> in;
    std::vector<uint8_t> out;
    size_t width;  // bytes of the converted value
  };
  // The value is converted in place and may grow, as a SMALLINT sum does from 2 to 4 bytes, so
  // each buffer is 34 bytes whatever the type.
  auto bytes16 = [](int16_t v) {
    std::vector<uint8_t> b(34, 0);
    EncodeFixed16(b.data(), static_cast<uint16_t>(v));
    return b;
  };
  auto bytes32 = [](int32_t v) {
    std::vector<uint8_t> b(34, 0);
    EncodeFixed32(b.data(), static_cast<uint32_t>(v));
    return b;
  };
  auto bytes64 = [](int64_t v) {
    std::vector<uint8_t> b(34, 0);
    varnis::platform::EncodeFixed64(b.data(), static_cast<uint64_t>(v));
    return b;
  };
  auto bytesDouble = [&](double v) { return bytes64(std::bit_cast<int64_t>(v)); };
  std::vector<uint8_t> bcd(34, 0);
  CurrencyToBCD(2, bcd.data(), -12345);  // -1.2345 as currency, 2 places
  // The WORD cases store the bits of -1 and expect 65535, which shows that the type is widened
  // without a sign. MIN leaves its value as it is, COUNT replaces it with 1, and STDDEV turns -3
  // into its square 9.
  const Case cases[] = {
      {kAggregateSum, kFieldSmallInt, bytes16(-5), bytes32(-5), 4},
      {kAggregateAvg, kFieldWord, bytes16(-1), bytes32(65535), 4},
      {kAggregateRunSum, kFieldInteger, bytes32(-7), bytes64(-7), 8},
      {kAggregateSum, kFieldFloat, bytesDouble(2.5), bytesDouble(2.5), 8},
      {kAggregateMin, kFieldSmallInt, bytes16(-5), bytes16(-5), 2},
      {kAggregateCount, kFieldFloat, bytesDouble(2.5), bytes32(1), 4},
      {kAggregateStdDev, kFieldFloat, bytesDouble(-3), bytesDouble(9), 8},
      {TDataQuery::kPrepareAsFloat, kFieldSmallInt, bytes16(-4), bytesDouble(-4), 8},
      {TDataQuery::kPrepareAsFloat, kFieldWord, bytes16(-1), bytesDouble(65535), 8},
      {TDataQuery::kPrepareAsFloat, kFieldInteger, bytes32(-70000), bytesDouble(-70000), 8},
      {TDataQuery::kPrepareAsFloat, kFieldLargeInt, bytes64(-5000000000), bytesDouble(-5000000000.0), 8},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> value = c.in;
    TDataQuery::PrepareAggregateValue(c.kind, c.type, value.data());
    const auto width = static_cast<std::ptrdiff_t>(c.width);
    // Only the bytes of the converted value are compared, since those behind it carry no meaning
    // after the conversion.
    EXPECT_EQ(std::vector<uint8_t>(value.begin(), value.begin() + width),
              std::vector<uint8_t>(c.out.begin(), c.out.begin() + width))
        << int(c.kind) << "/" << int(c.type);
  }
  std::vector<uint8_t> value = bcd;
  TDataQuery::PrepareAggregateValue(TDataQuery::kPrepareAsFloat, kFieldBcd, value.data());
  // Currency is an integer scaled by 10000. The expected value is taken from the BCD itself, so
  // any rounding to 2 places affects both sides alike.
  EXPECT_DOUBLE_EQ(std::bit_cast<double>(DecodeFixed64(value.data())), static_cast<double>(BCDToCurrency(bcd.data())) / 10000);
}

}  // namespace
}  // namespace korvex::sql_test
