// Preparing records: defaults by type, required / minimum / maximum, autoinc
// values drawn and raised, RecordIDs, and what the RecordHash covers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/data_cursor.h"
#include "engine/core/engine.h"
#include "engine/core/tests/cursor_test_table.h"
#include "engine/support/bcd.h"
#include "engine/support/engine_error.h"
#include "engine/support/literals.h"
#include "platform/core/byte_codec.h"
#include "platform/core/clock.h"
#include "platform/testing/test_env.h"

namespace korvex {
namespace {

using testing::CursorTestTable;
using testing::FieldDef;
using varnis::platform::DecodeFixed16;
using varnis::platform::DecodeFixed32;
using varnis::platform::DecodeFixed64;
using varnis::platform::EncodeFixed16;
using varnis::platform::EncodeFixed32;
using varnis::platform::EncodeFixed64;

// The constraint items of one field.
struct Constraints {
  // Items are filled by position in the helpers below, so the order of these members matters:
  // three of them are strings, and swapping two would still compile while sending a minimum into
  // the maximum or the default.
  bool required = false;
  std::string minimum;
  std::string maximum;
  std::string defaultText;
};
Constraints Default(std::string text) { return {false, {}, {}, std::move(text)}; }
Constraints Minimum(std::string text) { return {false, std::move(text), {}, {}}; }
Constraints Maximum(std::string text) { return {false, {}, std::move(text), {}}; }
// Only one helper sets both ends of a range, for the rows that need a value refused on either
// side, such as 4 and 10 against the bounds 5 and 9.
Constraints Bounds(std::string minimum, std::string maximum) {
  return {false, std::move(minimum), std::move(maximum), {}};
}
Constraints Required() { return {true, {}, {}, {}}; }

// Turns the outcome of a call into one number that a table row can state: 0 when nothing was
// thrown, the engine's own code for an engine error, 1 for a literal. Exceptions of other types
// pass through and fail the test.
uint16_t CodeOf(const std::function<void()>& body) {
  try {
    body();
  } catch (const EKORVEXEngineError& e) {
    return e.ErrorCode();
  } catch (const EConvertError&) {
    return 1;  // a literal that does not convert
  }
  return 0;
}

std::vector<uint8_t> F64(double value) {
  uint64_t bits = 0;
  // The bit pattern is copied rather than converted, so 1.5 keeps its exact floating-point
  // representation and the comparison with the stored field can be made byte by byte.
  std::memcpy(&bits, &value, sizeof bits);
  std::vector<uint8_t> bytes(8);
  EncodeFixed64(bytes.data(), bits);
  return bytes;
}
std::vector<uint8_t> I32(int32_t value) {
  std::vector<uint8_t> bytes(4);
  EncodeFixed32(bytes.data(), static_cast<uint32_t>(value));
  return bytes;
}
// Takes a 32-bit value so that one helper serves both signed and unsigned 16-bit fields. The cast
// keeps the low 16 bits: -5 becomes 0xFFFB and 65535 becomes 0xFFFF.
std::vector<uint8_t> I16(int32_t value) {
  std::vector<uint8_t> bytes(2);
  EncodeFixed16(bytes.data(), static_cast<uint16_t>(value));
  return bytes;
}
std::vector<uint8_t> I64(int64_t value) {
  std::vector<uint8_t> bytes(8);
  EncodeFixed64(bytes.data(), static_cast<uint64_t>(value));
  return bytes;
}
std::vector<uint8_t> Text(const std::string& text) { return {text.begin(), text.end()}; }
// The value counts ten-thousandths: 123450 stands for 12.345, and 25001 for 2.5001, just above a
// bound of 2.5. Passing 2 here would mean 0.0002.
std::vector<uint8_t> Bcd(Currency value, int scale) {
  std::vector<uint8_t> bytes(kBcdSize);
  CurrencyToBCD(scale, bytes.data(), value);
  return bytes;
}

// 2024-03-05 14:05:09.007 on the fixed clock.
constexpr double kNow = 45356.0 + (14 * 3600 + 5 * 60 + 9) / 86400.0 + 7 / 86'400'000.0;
// The day part of the fixed clock moved to the engine's day numbering. It must name the same day
// as the whole part of kNow, or the keyword rows and the literal rows would expect different
// dates.
constexpr int32_t kTodayDay = 45356 + kDayNumberOfDateTimeZero;
// Milliseconds since midnight: 50400 + 300 + 9 is 50709 seconds, so the value is 50709007. It
// repeats the fraction of kNow in integers, which keeps rounding out of the expected bytes.
constexpr int32_t kNowMs = (14 * 3600 + 5 * 60 + 9) * 1000 + 7;

// Runs an engine on a fixed clock in a temporary directory. A test calls MakeTable before it
// touches table_ or cursor_, and may call it again for another layout; record buffers are made by
// the tests and must be sized for the current table.
class RecordPrepTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The clock is in place before the engine starts, so that nothing the engine does from startup
    // on reads another time.
    varnis::platform::SetClock(&clock_);
    engine_.Startup("korvex.lck", TServerSettings{});
  }
  void TearDown() override {
    // The cursor works on the table and the table on the engine, so they go in that order, before
    // the shutdown. The clock goes last, because clock_ is a member and the installed pointer must
    // not outlive it.
    cursor_.reset();
    table_.reset();
    engine_.Shutdown();
    varnis::platform::SetClock(nullptr);
  }

  // A table of the fields with their constraints, and a cursor on it.
  void MakeTable(std::vector<FieldDef> fields, const std::vector<Constraints>& constraints = {}) {
    // A test that loops over rows comes here with the previous row's objects still alive. The
    // cursor is dropped before the table it was built on, and both before the new table is created
    // in the same directory.
    cursor_.reset();
    table_.reset();
    fields_ = std::move(fields);
    table_ = std::make_unique<CursorTestTable>(engine_, dir_.path(), fields_);
    table_->Create(std::nullopt, {});
    // The list may be shorter than the fields; those past its end keep the descriptors they were
    // created with. It must not be longer, since each entry is looked up as a field position,
    // counted from 1.
    for (size_t i = 0; i < constraints.size(); ++i) {
      const int position = static_cast<int>(i + 1);
      // This is a copy of the descriptor. The edits below reach the table only through
      // UpdateFieldDesc at the end of the loop body.
      TFieldDesc desc = *table_->data.GetFieldDesc(position);
      desc.Bytes()[kFieldDescRequiredOffset] = constraints[i].required ? 1 : 0;
      EncodeShortText(&desc.Bytes()[kFieldDescMinimumOffset], 100, constraints[i].minimum);
      EncodeShortText(&desc.Bytes()[kFieldDescMaximumOffset], 100, constraints[i].maximum);
      EncodeShortText(&desc.Bytes()[kFieldDescDefaultOffset], 100, constraints[i].defaultText);
      table_->data.UpdateFieldDesc(position, desc);
    }
    // Built after the constraints are stored, so whatever the cursor takes from the table at
    // construction already includes them.
    cursor_ = std::make_unique<TDataCursor>(*table_);
  }

  // Gives the place of the field's NULL byte, not of its value; the value starts one byte later.
  // Code that writes or reads values directly has to add that 1.
  uint16_t Offset(int16_t field) { return table_->FieldOffset(field); }
  void Put(std::vector<uint8_t>& record, int16_t field, const std::optional<std::vector<uint8_t>>& value) {
    const uint16_t at = Offset(field);
    const uint16_t size = table_->data.FindFieldDescByNumber(field)->StorageSize();
    // NULL byte and value are cleared together, hence the extra byte. This makes an absent value a
    // clean NULL and leaves zeros behind a short one: "abc" over a longer text keeps none of the
    // old tail.
    std::memset(record.data() + at, 0, size + 1u);
    if (!value) return;
    record[at] = 1;
    // A value longer than the field is cut to its storage size, so the next field is not
    // overwritten.
    std::memcpy(record.data() + at + 1, value->data(), std::min<size_t>(value->size(), size));
  }
  // Does not look at the NULL byte: for a NULL field it returns whatever bytes lie there. The
  // caller checks NULL separately and passes a length within the field.
  std::vector<uint8_t> ValueOf(const std::vector<uint8_t>& record, int16_t field, size_t length) {
    const uint16_t at = Offset(field);
    return {record.begin() + at + 1, record.begin() + at + 1 + static_cast<std::ptrdiff_t>(length)};
  }

  // Declared before the engine and therefore destroyed after it, as members go in reverse order.
  varnis::platform::FixedClock clock_{kNow};
  TDataEngine engine_;
  varnis::testing::TempDir dir_;
  std::vector<FieldDef> fields_;
  std::unique_ptr<CursorTestTable> table_;
  std::unique_ptr<TDataCursor> cursor_;
};

// ---- Defaults ------------------------------------------------------------------------------

TEST_F(RecordPrepTest, DefaultsAreStoredByTypeAndTheKeywordsReadTheClock) {
  struct Row {
    const char* name;
    FieldDef field;
    std::string defaultText;
    std::optional<std::vector<uint8_t>> expected;  // none: the field stays NULL
  };
  // Keywords match in any case, but only as the whole text: with a trailing space CURRENT_DATE is
  // stored as ordinary text, and the space is dropped as it is for "abc  ". A timestamp is the day
  // number times the milliseconds of a day plus the time, so CURRENT_DATE alone gives midnight of
  // today.
  const Row rows[] = {
      {"text", {"S", kFieldString, kSubtypeNone, 10}, "abc  ", Text("abc")},
      {"text cut", {"S", kFieldString, kSubtypeNone, 3}, "abcdef", Text("abc")},
      {"date", {"D", kFieldDate}, "2024-03-05", I32(kTodayDay)},
      {"current date", {"D", kFieldDate}, "current_date", I32(kTodayDay)},
      {"time", {"T", kFieldTime}, "14:05:09.007", I32(kNowMs)},
      {"current time", {"T", kFieldTime}, "CURRENT_TIME", I32(kNowMs)},
      {"timestamp", {"TS", kFieldTimestamp}, "2024-03-05 14:05:09.007",
       F64(static_cast<double>(int64_t{kTodayDay} * kMsPerEngineDay + kNowMs))},
      {"current timestamp", {"TS", kFieldTimestamp}, "Current_Timestamp",
       F64(static_cast<double>(int64_t{kTodayDay} * kMsPerEngineDay + kNowMs))},
      {"timestamp of today", {"TS", kFieldTimestamp}, "CURRENT_DATE",
       F64(static_cast<double>(int64_t{kTodayDay} * kMsPerEngineDay))},
      {"timestamp of the time on day zero", {"TS", kFieldTimestamp}, "CURRENT_TIME",
       F64(static_cast<double>(int64_t{kDayNumberOfDateTimeZero} * kMsPerEngineDay + kNowMs))},
      {"boolean", {"B", kFieldBoolean}, "true", I16(1)},
      {"boolean false", {"B", kFieldBoolean}, "False", I16(0)},
      {"smallint", {"SI", kFieldSmallInt}, "-5", I16(-5)},
      {"word", {"W", kFieldWord}, "65535", I16(65535)},
      {"integer", {"I", kFieldInteger}, "-123456", I32(-123456)},
      {"largeint", {"L", kFieldLargeInt}, "-9000000000", I64(-9'000'000'000)},
      {"float", {"F", kFieldFloat}, "1.5", F64(1.5)},
      {"bcd", {"N", kFieldBcd}, "12.345", Bcd(123450, 0)},
      {"bytes get none", {"Y", kFieldBytes, kSubtypeNone, 4}, "abcd", std::nullopt},
      {"keyword only as the whole text", {"S", kFieldString, kSubtypeNone, 20}, "CURRENT_DATE ", Text("CURRENT_DATE")},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    MakeTable({row.field}, {Default(row.defaultText)});
    // Filled with a non-zero byte so that InitRecord has to clear the record itself. With a zeroed
    // buffer the check of the remaining bytes would pass even if nothing had been cleared.
    std::vector<uint8_t> record(table_->data.RecordSize(), 0xAB);
    cursor_->InitRecord(record.data());
    const uint16_t at = Offset(1);
    if (!row.expected) {
      EXPECT_EQ(record[at], 0);
      continue;
    }
    EXPECT_EQ(record[at], 1);
    const size_t size = table_->data.GetFieldDesc(1)->StorageSize();
    std::vector<uint8_t> expected = *row.expected;
    // Padding the expected value to the full storage size also checks the tail: the three bytes of
    // "abc" must be followed by zeros up to the end of the field.
    expected.resize(size, 0);
    EXPECT_EQ(ValueOf(record, 1, size), expected);
    // Everything but the default is zero.
    for (size_t i = 0; i < record.size(); ++i) {
      // The field takes size + 1 bytes, from its NULL byte at "at" through at + size, so both ends
      // are left out of the zero check.
      if (i < at || i > at + size) {
        EXPECT_EQ(record[i], 0) << "byte " << i;
      }
    }
  }
}

TEST_F(RecordPrepTest, AGuidDefaultAndABadLiteral) {
  MakeTable({{"G", kFieldString, kSubtypeGuid, 38}, {"D", kFieldDate}},
            {Default("current_guid"), {}});
  std::vector<uint8_t> record(table_->data.RecordSize());
  cursor_->InitRecord(record.data());
  // The value differs from run to run, so the test looks at its shape alone: 38 characters with
  // the braces included, which fills the field exactly.
  const std::string guid(reinterpret_cast<const char*>(record.data() + Offset(1) + 1), 38);
  EXPECT_EQ(guid.front(), '{');
  EXPECT_EQ(guid.back(), '}');

  MakeTable({{"D", kFieldDate}}, {Default("05.03.2024")});
  // The buffer from the first table is reused; it is large enough because the new record has the
  // date field without the text. The default is converted when the record is initialised, so the
  // bad literal surfaces here and not in MakeTable.
  EXPECT_EQ(CodeOf([&] { cursor_->InitRecord(record.data()); }), 1);
}

// ---- Constraints ---------------------------------------------------------------------------

TEST_F(RecordPrepTest, RequiredMinimumAndMaximumByType) {
  struct Row {
    const char* name;
    FieldDef field;
    Constraints constraints;
    std::optional<std::vector<uint8_t>> value;  // none: NULL
    uint16_t code;
  };
  // Several values sit right beside their bound. 50000 read as a signed 16-bit number would be
  // -15536 and slip under the maximum of 40000. The time 14:05 is 50700000 ms, less than the
  // 50709007 given. A date as the bound of a timestamp means its midnight, so one millisecond
  // later is already too much.
  const Row rows[] = {
      {"required and NULL", {"I", kFieldInteger}, Required(), std::nullopt, KORVEX_REQDERR},
      {"required with a value", {"I", kFieldInteger}, Required(), I32(0), 0},
      {"NULL number meets no bound", {"I", kFieldInteger}, Minimum("5"), std::nullopt, 0},
      {"NULL text is the empty text", {"S", kFieldString, kSubtypeNone, 10}, Minimum("a"), std::nullopt,
       KORVEX_MINVALERR},
      {"integer at the minimum", {"I", kFieldInteger}, Bounds("5", "9"), I32(5), 0},
      {"integer below", {"I", kFieldInteger}, Bounds("5", "9"), I32(4), KORVEX_MINVALERR},
      {"integer above", {"I", kFieldInteger}, Bounds("5", "9"), I32(10), KORVEX_MAXVALERR},
      {"smallint signed", {"SI", kFieldSmallInt}, Minimum("-3"), I16(-4), KORVEX_MINVALERR},
      {"word unsigned", {"W", kFieldWord}, Maximum("40000"), I16(50000), KORVEX_MAXVALERR},
      {"largeint", {"L", kFieldLargeInt}, Maximum("9000000000"), I64(9'000'000'001), KORVEX_MAXVALERR},
      {"float", {"F", kFieldFloat}, Minimum("1.5"), F64(1.25), KORVEX_MINVALERR},
      {"bcd", {"N", kFieldBcd}, Maximum("2.5"), Bcd(25001, 4), KORVEX_MAXVALERR},
      {"bcd at the bound", {"N", kFieldBcd}, Maximum("2.5"), Bcd(25000, 4), 0},
      {"date", {"D", kFieldDate}, Minimum("2024-03-05"), I32(kTodayDay - 1), KORVEX_MINVALERR},
      {"time", {"T", kFieldTime}, Maximum("14:05"), I32(kNowMs), KORVEX_MAXVALERR},
      {"timestamp", {"TS", kFieldTimestamp}, Maximum("2024-03-05"),
       F64(static_cast<double>(int64_t{kTodayDay} * kMsPerEngineDay + 1)), KORVEX_MAXVALERR},
      {"text sorts before", {"S", kFieldString, kSubtypeNone, 10}, Minimum("b"), Text("abc"),
       KORVEX_MINVALERR},
      {"text case-sensitive", {"S", kFieldString, kSubtypeNone, 10}, Maximum("B"), Text("b"),
       KORVEX_MAXVALERR},
      {"boolean minimum FALSE refuses TRUE", {"B", kFieldBoolean}, Minimum("False"), I16(1),
       KORVEX_MINVALERR},
      {"boolean minimum FALSE takes FALSE", {"B", kFieldBoolean}, Minimum("False"), I16(0), 0},
      {"boolean maximum TRUE refuses FALSE", {"B", kFieldBoolean}, Maximum("True"), I16(0),
       KORVEX_MAXVALERR},
      {"boolean minimum TRUE takes anything", {"B", kFieldBoolean}, Bounds("True", "False"),
       I16(1), 0},
      {"bad bound literal", {"D", kFieldDate}, Minimum("yesterday"), I32(kTodayDay), 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    MakeTable({row.field}, {row.constraints});
    std::vector<uint8_t> record(table_->data.RecordSize(), 0);
    Put(record, 1, row.value);
    // Bound literals are converted during validation, which is why the row with the bad literal
    // expects 1 from this call and not from creating the table.
    EXPECT_EQ(CodeOf([&] { cursor_->ValidateRecord(record.data()); }), row.code);
  }
}

TEST_F(RecordPrepTest, TheFirstViolatingFieldIsNamedWithTableAndDatabase) {
  // Two fields break a rule: B holds 4 against a maximum of 3, and C is NULL though required. The
  // report of B shows that fields are checked in their order and that the first failure ends the
  // check.
  MakeTable({{"A", kFieldInteger}, {"B", kFieldInteger}, {"C", kFieldString, kSubtypeNone, 5}},
            {{}, Maximum("3"), Required()});
  std::vector<uint8_t> record(table_->data.RecordSize(), 0);
  Put(record, 2, I32(4));
  try {
    cursor_->ValidateRecord(record.data());
    // FAIL records the failure and returns from the test; it throws nothing, so the handler below
    // cannot swallow it.
    FAIL() << "no violation";
  } catch (const EKORVEXEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), KORVEX_MAXVALERR);
    EXPECT_EQ(e.ErrorFieldName(), "B");
    EXPECT_EQ(e.ErrorTableName(), "cursortest");
    EXPECT_EQ(e.ErrorDatabaseName(), "testdb");
  }
  // Every field NULL: a minimum on a number passes, on a text it does not.
  MakeTable({{"A", kFieldInteger}, {"C", kFieldString, kSubtypeNone, 5}}, {Minimum("1"), Minimum("x")});
  // Clears the old values before the size changes; bytes that resize may add are zero as well, so
  // every field of the new layout reads as NULL.
  std::fill(record.begin(), record.end(), 0);
  record.resize(table_->data.RecordSize());
  EXPECT_EQ(CodeOf([&] { cursor_->ValidateRecord(record.data()); }), KORVEX_MINVALERR);
}

// ---- Counters ------------------------------------------------------------------------------

TEST_F(RecordPrepTest, AutoIncValuesAreDrawnForNullFieldsAndGivenOnesRaiseTheLastValue) {
  MakeTable({{"A", kFieldInteger, kSubtypeAutoInc}, {"B", kFieldInteger, kSubtypeAutoInc}, {"C", kFieldInteger}});
  table_->data.SetLastAutoInc(10);
  std::vector<uint8_t> record(table_->data.RecordSize(), 0);
  // With false the call fills NULL autoinc fields from the counter and leaves the counter alone;
  // with true it raises the counter to the values the record carries. An insert simulated here
  // therefore takes both calls, in that order.
  cursor_->AssignAutoIncValues(record.data(), false);
  // Both NULL fields draw the same value; the counter stays; the plain
  // integer stays NULL.
  EXPECT_EQ(ValueOf(record, 1, 4), I32(11));
  EXPECT_EQ(ValueOf(record, 2, 4), I32(11));
  EXPECT_EQ(record[Offset(3)], 0);
  EXPECT_EQ(table_->data.GetLastAutoInc(), 10);

  Put(record, 1, I32(1000));
  // B is NULL again and draws 11 in the next call, so the record then carries 1000 and 11. The
  // call with true has to take the larger of the two.
  Put(record, 2, std::nullopt);
  cursor_->AssignAutoIncValues(record.data(), false);
  EXPECT_EQ(ValueOf(record, 1, 4), I32(1000));  // a given value stays
  cursor_->AssignAutoIncValues(record.data(), true);
  EXPECT_EQ(table_->data.GetLastAutoInc(), 1000);
  Put(record, 1, std::nullopt);
  cursor_->AssignAutoIncValues(record.data(), false);
  EXPECT_EQ(ValueOf(record, 1, 4), I32(1001));
  // A smaller given value never lowers the counter.
  Put(record, 1, I32(5));
  Put(record, 2, I32(6));
  cursor_->AssignAutoIncValues(record.data(), true);
  EXPECT_EQ(table_->data.GetLastAutoInc(), 1000);
  // The counter wraps past the largest integer to 1.
  table_->data.SetLastAutoInc(2147483647);
  // Only A is made NULL; B keeps its 6. The next value after 2147483647 would not fit a signed
  // 32-bit field, so the draw starts over at 1.
  Put(record, 1, std::nullopt);
  cursor_->AssignAutoIncValues(record.data(), false);
  EXPECT_EQ(ValueOf(record, 1, 4), I32(1));
}

TEST_F(RecordPrepTest, RecordIDsAreDrawnAfterTheLastAndRaiseIt) {
  MakeTable({{"A", kFieldInteger}});
  std::vector<uint8_t> record(table_->data.RecordSize(), 0);
  table_->data.SetLastRecordID(41);
  // Draws 41 + 1 into the record while the table's last ID stays 41. The call with true then
  // raises it to the 42 the record now carries.
  cursor_->AssignRecordID(record.data(), false);
  EXPECT_EQ(DecodeFixed32(record.data() + kRecordIdOffset), 42u);
  EXPECT_EQ(table_->data.GetLastRecordID(), 41);
  cursor_->AssignRecordID(record.data(), true);
  EXPECT_EQ(table_->data.GetLastRecordID(), 42);
  // An ID below the last one leaves the last ID at 42; had the call with true drawn a new ID, it
  // would have become 43.
  EncodeFixed32(record.data() + kRecordIdOffset, 7);
  cursor_->AssignRecordID(record.data(), true);
  EXPECT_EQ(table_->data.GetLastRecordID(), 42);
  table_->data.SetLastRecordID(2147483647);
  // The record still carries 7 here, yet the result is 1: a call with false draws a new ID over an
  // existing one, unlike autoinc fields, where a given value stays.
  cursor_->AssignRecordID(record.data(), false);
  EXPECT_EQ(DecodeFixed32(record.data() + kRecordIdOffset), 1u);
}

// ---- RecordHash ----------------------------------------------------------------------------

// Every byte another user's edit can change (each field's NULL byte and
// every byte of its value) changes the hash; the record prefix, the pad
// bytes and BLOB references do not, and a BLOB edit is told by its stamp.
TEST_F(RecordPrepTest, TheHashCoversEveryStoredFieldByteAndBlobEditsAreToldApart) {
  // The layout mixes types and sizes, with the memo in the middle, so that covered fields lie on
  // both sides of the bytes the hash must skip. Fields 3, 5 and 6 are left NULL.
  MakeTable({{"I", kFieldInteger},
             {"S", kFieldString, kSubtypeNone, 7},
             {"M", kFieldBlob, kSubtypeMemo},
             {"N", kFieldBcd},
             {"B", kFieldBoolean},
             {"Y", kFieldBytes, kSubtypeNone, 3}});
  std::vector<uint8_t> record(table_->data.RecordSize(), 0);
  Put(record, 1, I32(5));
  Put(record, 2, Text("abc"));
  Put(record, 4, Bcd(10000, 2));
  const TMD5Digest base = cursor_->ComputeRecordHash(record.data());

  std::vector<bool> covered(record.size(), false);
  for (int16_t field = 1; field <= 6; ++field) {
    // Field 3 is the memo; its bytes stay marked as not covered.
    if (field == 3) continue;
    const uint16_t at = Offset(field);
    const uint16_t size = table_->data.FindFieldDescByNumber(field)->StorageSize();
    for (size_t i = at; i <= at + size; ++i) covered[i] = true;
  }
  for (size_t i = 0; i < record.size(); ++i) {
    std::vector<uint8_t> changed = record;
    // Each round changes one byte of a fresh copy, so a failure points at that byte. The mask
    // turns a NULL byte of 1 into 0x5B, still non-zero, so the hash has to include the byte itself
    // and not just whether the field is NULL. Value bytes of NULL fields count too.
    changed[i] ^= 0x5A;
    const bool differs = cursor_->ComputeRecordHash(changed.data()) != base;
    // Checked in both directions: a covered byte must change the hash, and any other byte must
    // leave it as it was.
    EXPECT_EQ(differs, covered[i]) << "byte " << i;
  }

  // The stored record and the copy a user read: a deletion, another hash
  // and another BLOB stamp or NULL byte each mean "changed since".
  std::vector<uint8_t> copy = record;
  // The hash sits in the record prefix, which it does not cover, so storing it does not make it
  // outdated.
  std::memcpy(copy.data() + kRecordHashOffset, base.data(), base.size());
  std::vector<uint8_t> current = copy;
  EXPECT_FALSE(cursor_->RecordChangedSince(copy.data(), current.data()));
  const uint16_t memo = Offset(3);
  current[memo + 1] = 0xFF;  // a reference (or an open buffer's handle) alone
  EXPECT_FALSE(cursor_->RecordChangedSince(copy.data(), current.data()));
  // The 0xFF set above is still there and was accepted on its own, so the stamp alone accounts for
  // the new result. It starts four bytes into the memo's value, after the reference.
  current[memo + 5] = 1;  // the revision stamp
  EXPECT_TRUE(cursor_->RecordChangedSince(copy.data(), current.data()));
  // Starting again from the copy keeps the earlier change from deciding the next check.
  current = copy;
  current[memo] = 1;
  EXPECT_TRUE(cursor_->RecordChangedSince(copy.data(), current.data()));
  current = copy;
  // The field bytes are still equal and just the stored hash differs, so the comparison relies on
  // the stored hashes and does not compute them anew. A writer must store a fresh hash with its
  // edit for others to notice it.
  current[kRecordHashOffset] ^= 1;
  EXPECT_TRUE(cursor_->RecordChangedSince(copy.data(), current.data()));
  current = copy;
  // Hash and fields still match here; the deletion is recognised by the status byte alone.
  current[kRecordStatusOffset] = kRecordDeleted;
  EXPECT_TRUE(cursor_->RecordChangedSince(copy.data(), current.data()));
}

}  // namespace
}  // namespace korvex
