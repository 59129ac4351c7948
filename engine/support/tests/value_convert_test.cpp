/*
 * Checks the conversion of field values between stored forms, where source and result share one
 * buffer and the result overwrites the source. Small helpers build the stored bytes, and a table
 * of rows names a source, a target, the bytes expected afterwards and how well the value fitted.
 * The first group of tests drives ConvertFieldValue through that table and then through sizes,
 * unknown codes and settings. The second group covers text in caller-given formats, both as parsed
 * values and in stored form. Both fixtures install a fixed clock, because a bare time takes its
 * date from the clock and two-digit years depend on the current year.
 */
#include "engine/support/value_convert.h"

#include "engine/support/bcd.h"
#include "engine/support/literals.h"
#include "engine/support/tests/convert_error_of.h"
#include "platform/core/byte_codec.h"
#include "platform/core/clock.h"
#include "platform/core/date_time.h"
#include "platform/core/format_settings.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace korvex {
namespace {

namespace vp = varnis::platform;
using Bytes = std::vector<uint8_t>;

// ---- stored forms, written by hand --------------------------------------

Bytes Text(const std::string& text, size_t size) {
  // The rest of the field stays zero, and that is the only source of a closing zero. Text("12345",
  // 6) ends in one zero byte, while Text("abcdefgh", 8) fills its field and has none. Text longer
  // than the field is cut without notice.
  Bytes b(size, 0);
  std::memcpy(b.data(), text.data(), std::min(text.size(), size));
  return b;
}
// Serves booleans, smallints and words alike, so it takes an int and keeps the low 16 bits.
// I16(-1), I16(65535) and I16(0xFFFF) therefore all give the same two bytes, and a row must state
// the signedness through its type code.
Bytes I16(int v) {
  Bytes b(2);
  vp::EncodeFixed16(b.data(), static_cast<uint16_t>(v));
  return b;
}
// The wide parameter lets day numbers, milliseconds of a day and negative integers through one
// helper; the low 32 bits are kept.
Bytes I32(int64_t v) {
  Bytes b(4);
  vp::EncodeFixed32(b.data(), static_cast<uint32_t>(v));
  return b;
}
Bytes I64(int64_t v) {
  Bytes b(8);
  vp::EncodeFixed64(b.data(), static_cast<uint64_t>(v));
  return b;
}
// Stores the bit pattern of the double rather than its rounded value, so comparisons against it
// are exact to the bit: 0.0 and -0.0 would count as different.
Bytes F64(double v) { return I64(std::bit_cast<int64_t>(v)); }
Bytes Zero(size_t n) { return Bytes(n, 0); }
// The value is a whole number of ten-thousandths, so 1234500 means 123.45 and 10000 means 1.
// Unlike the integer helpers, this one relies on CurrencyToBCD for the bytes, so a BCD row checks
// agreement with that function and not the layout itself.
Bytes Bcd(int places, Currency v) {
  Bytes b(kBcdSize);
  CurrencyToBCD(places, b.data(), v);
  return b;
}
// The bytes of a literal, embedded zeros included (not its final zero).
template <size_t N>
Bytes Raw(const char (&s)[N]) {
  // The length comes from the array type, since a search for the first zero would stop too early.
  // Raw("2024\0") is an array of six characters and yields five bytes: four digits and the zero
  // that was written out.
  return Bytes(s, s + N - 1);
}
// There is no range check: n must not exceed the size of b, or the iterator runs past the end.
Bytes Prefix(const Bytes& b, size_t n) { return Bytes(b.begin(), b.begin() + static_cast<long>(n)); }

// The result is dereferenced without a check, so the arguments must form a real calendar date.
int32_t Day(int y, int m, int d) { return *vp::DateToDayNumber({y, m, d}); }
// A timestamp is stored as milliseconds, the day number times 86400000 plus the time of day, held
// in a double. The int64_t factor matters because the product is about 6.4e13 for a date in 2024,
// far beyond 32 bits. That is still below 2^53, so the double holds it exactly.
double Stamp(int32_t day, int64_t ms) { return static_cast<double>(day * int64_t{86400000} + ms); }

constexpr uint8_t S = kFieldString, D = kFieldDate, BL = kFieldBlob, BO = kFieldBoolean,
                  SI = kFieldSmallInt, I = kFieldInteger, F = kFieldFloat, BC = kFieldBcd,
                  BY = kFieldBytes, T = kFieldTime, TS = kFieldTimestamp, W = kFieldWord,
                  VB = kFieldVarBytes, LI = kFieldLargeInt;
// EverySourceToEveryTarget requires a row for each ordered pair from this list. Fourteen types
// make 196 pairs, so adding one type here demands 29 new pairs in Matrix().
constexpr uint8_t kAllTypes[] = {S, D, BL, BO, SI, I, F, BC, BY, T, TS, W, VB, LI};

constexpr int32_t kText = 21;  // VARCHAR(20)
constexpr int32_t kBin = 8;    // BYTES(8), VARBYTES(8)

// Strings and the two byte types have no size of their own, so the tests choose one for them; the
// 21 bytes of a string include its closing zero. For the other types the size is asked from
// FieldStorageSize.
int32_t SizeOf(uint8_t type) {
  if (type == S) return kText;
  if (type == BY || type == VB) return kBin;
  return FieldStorageSize(type, 0, 0);
}

// Wrapped means that an integer was too large for the target and only its low bits were kept, as
// 70000 - 65536 = 4464 for a smallint. Cut means that bytes or characters were lost.
constexpr auto E = ValueFit::kExact, WR = ValueFit::kWrapped, CUT = ValueFit::kCut;

// One conversion and its outcome. A row with ok set to false still lists the bytes it expects,
// because a failed conversion has a defined result too. The last two members have defaults, so a
// row names them only where it differs.
struct Row {
  const char* name;
  uint8_t from;
  Bytes source;  // its size is the source size
  uint8_t to;
  bool ok;
  Bytes expected;  // the leading bytes of the buffer afterwards
  // Compared only when ok is true; in a failing row this value has no effect.
  ValueFit fit = E;
  // Decimal places asked of a BCD target. The expected bytes must be built with the same number,
  // which is why the row with Bcd(1, -20000) ends in 1.
  int32_t toScale = 2;
};

const int32_t k20240305 = Day(2024, 3, 5);
// Milliseconds since midnight: 14:05:09 is 50709 seconds, so the value is 50709007.
const int32_t kMs140509007 = ((14 * 60 + 5) * 60 + 9) * 1000 + 7;
// Must be the same date as the clock in ConvertFieldValueTest, since the row that turns a time
// into a timestamp expects this day.
const int32_t kToday = Day(2026, 6, 15);

// Rows are grouped by source type. Besides one row for each pair of types there are extra rows for
// bad text, overflow and rounding, so a pair may occur more than once.
std::vector<Row> Matrix() {
  const Bytes date = I32(k20240305);
  const Bytes time = I32(kMs140509007);
  // The seconds are zero because the matching text is "2024-03-05 14:05". One row takes midnight
  // of this day minus 0.4 milliseconds and still expects 5 March: the value has to be rounded to
  // whole milliseconds before the day is split off, or it would fall on 4 March.
  const Bytes stamp = F64(Stamp(k20240305, 14 * 3600000 + 5 * 60000));
  // Eight different nonzero bytes, so that any write into the buffer shows. A BLOB source reports
  // success for every target and must leave all of them as they were.
  const Bytes blob = Raw("\x01\x02\x03\x04\x05\x06\x07\x08");
  // Fills its field with no zero at the end, which makes cuts visible. Going to a four-byte date
  // gives "ABC", a zero and then "EFGH": the last byte of the target is cleared and the bytes
  // behind the target stay. A two-byte target gives "A", a zero and "CDEFGH".
  const Bytes bin = Raw("ABCDEFGH");
  const Bytes bcd = Bcd(2, 1234500);
  // Text that cannot be read as a date leaves this day number, not zero. Failures between
  // unrelated types, such as a date to an integer, leave zero bytes instead, so the two kinds of
  // failing row must not share an expected value.
  const Bytes dateFail = I32(693594);
  const Bytes stampFail = F64(Stamp(693594, 0));
  // Some results are easy to misjudge. A nonzero number becomes the boolean 0xFFFF, but the text
  // "TRUE" becomes 1, and a stored boolean 7 turns into the number 1 yet is copied unchanged to
  // another boolean. The float 4294967297 is 2^32 + 1 and wraps to the integer 1. For BCD, 0.00005
  // is half of a ten-thousandth and rounds to the even 0, while 1e16 times 10000 exceeds 64 bits
  // and fails.
  return {
      // string
      {"string same", S, Text("hello", kText), S, true, Text("hello", kText)},
      {"string date", S, Text("2024-03-05", kText), D, true, date},
      {"string date bad", S, Text("2024-02-30", kText), D, false, dateFail},
      {"string blob", S, Text("x", kText), BL, false, Zero(8)},
      {"string boolean", S, Text("TRUE", kText), BO, true, I16(1)},
      {"string boolean bad", S, Text("yes", kText), BO, false, I16(0)},
      {"string smallint", S, Text("12345", 6), SI, true, I16(12345)},
      {"string smallint wraps", S, Text("70000", 6), SI, true, I16(4464), WR},
      {"string integer", S, Text("-7", kText), I, true, I32(-7)},
      {"string integer bad", S, Text("abc", kText), I, false, I32(0)},
      {"string float", S, Text("1.5", kText), F, true, F64(1.5)},
      {"string float is no locale text", S, Text("1,5", kText), F, false, F64(0)},
      {"string bcd in the user's format", S, Text("123,45", kText), BC, true, bcd},
      {"string bcd bad", S, Text("1.2.3", kText), BC, false, Zero(34)},
      {"string bytes", S, Raw("AB\0zzzzz"), BY, true, Raw("AB\0\0\0\0\0\0")},
      {"string time", S, Text("14:05:09.007", kText), T, true, time},
      {"string time bad", S, Text("25:00", kText), T, false, I32(0)},
      {"string timestamp", S, Text("2024-03-05 14:05", kText), TS, true, stamp},
      {"string timestamp bad", S, Text("x", kText), TS, false, stampFail},
      {"string word", S, Text("65535", kText), W, true, I16(65535)},
      {"string word wraps", S, Text("-1", kText), W, true, I16(0xFFFF), WR},
      {"string varbytes cut", S, Text("ABCDEFGHIJ", kText), VB, true, Raw("ABCDEFGH"), CUT},
      {"string largeint", S, Text("-9223372036854775808", kText), LI, true, I64(INT64_MIN)},
      {"string largeint bad", S, Text("9223372036854775808", kText), LI, false, I64(0)},
      // date
      {"date string", D, date, S, true, Text("2024-03-05", kText)},
      {"date same", D, date, D, true, date},
      {"date blob", D, date, BL, false, Zero(8)},
      {"date boolean", D, date, BO, false, Zero(2)},
      {"date smallint", D, date, SI, false, Zero(2)},
      {"date integer", D, date, I, false, Zero(4)},
      {"date float", D, date, F, false, Zero(8)},
      {"date bcd", D, date, BC, false, Zero(34)},
      {"date bytes", D, date, BY, true, date},
      {"date time", D, date, T, false, Zero(4)},
      {"date timestamp", D, date, TS, true, F64(Stamp(k20240305, 0))},
      {"date word", D, date, W, false, Zero(2)},
      {"date varbytes", D, date, VB, true, date},
      {"date largeint", D, date, LI, false, Zero(8)},
      {"date invalid string", D, I32(0), S, false, Zero(kText)},
      // BLOB: left alone whatever the target
      {"blob string", BL, blob, S, true, blob},
      {"blob date", BL, blob, D, true, blob},
      {"blob same", BL, blob, BL, true, blob},
      {"blob boolean", BL, blob, BO, true, blob},
      {"blob smallint", BL, blob, SI, true, blob},
      {"blob integer", BL, blob, I, true, blob},
      {"blob float", BL, blob, F, true, blob},
      {"blob bcd", BL, blob, BC, true, blob},
      {"blob bytes", BL, blob, BY, true, blob},
      {"blob time", BL, blob, T, true, blob},
      {"blob timestamp", BL, blob, TS, true, blob},
      {"blob word", BL, blob, W, true, blob},
      {"blob varbytes", BL, blob, VB, true, blob},
      {"blob largeint", BL, blob, LI, true, blob},
      // boolean (a stored 7 is true)
      {"boolean string", BO, I16(7), S, true, Text("True", kText)},
      {"boolean string false", BO, I16(0), S, true, Text("False", kText)},
      {"boolean date", BO, I16(7), D, false, Zero(4)},
      {"boolean blob", BO, I16(7), BL, false, Zero(8)},
      {"boolean same", BO, I16(7), BO, true, I16(7)},
      {"boolean smallint", BO, I16(7), SI, true, I16(1)},
      {"boolean integer", BO, I16(7), I, true, I32(1)},
      {"boolean float", BO, I16(0), F, true, F64(0.0)},
      {"boolean bcd", BO, I16(7), BC, true, Bcd(2, 10000)},
      {"boolean bytes", BO, I16(7), BY, true, I16(7)},
      {"boolean time", BO, I16(7), T, false, Zero(4)},
      {"boolean timestamp", BO, I16(7), TS, false, Zero(8)},
      {"boolean word", BO, I16(7), W, true, I16(1)},
      {"boolean varbytes", BO, I16(7), VB, true, I16(7)},
      {"boolean largeint", BO, I16(7), LI, true, I64(1)},
      // smallint
      {"smallint string", SI, I16(-2), S, true, Text("-2", kText)},
      {"smallint date", SI, I16(-2), D, false, Zero(4)},
      {"smallint blob", SI, I16(-2), BL, false, Zero(8)},
      {"smallint boolean", SI, I16(-2), BO, true, I16(0xFFFF)},
      {"smallint same", SI, I16(-2), SI, true, I16(-2)},
      {"smallint integer", SI, I16(-2), I, true, I32(-2)},
      {"smallint float", SI, I16(-2), F, true, F64(-2.0)},
      {"smallint bcd", SI, I16(-2), BC, true, Bcd(1, -20000), E, 1},
      {"smallint bytes", SI, I16(-2), BY, true, I16(-2)},
      {"smallint time", SI, I16(-2), T, false, Zero(4)},
      {"smallint timestamp", SI, I16(-2), TS, false, Zero(8)},
      {"smallint word wraps", SI, I16(-2), W, true, I16(65534), WR},
      {"smallint varbytes", SI, I16(-2), VB, true, I16(-2)},
      {"smallint largeint", SI, I16(-2), LI, true, I64(-2)},
      // integer
      {"integer string", I, I32(70000), S, true, Text("70000", kText)},
      {"integer date", I, I32(70000), D, false, Zero(4)},
      {"integer blob", I, I32(70000), BL, false, Zero(8)},
      {"integer boolean", I, I32(7), BO, true, I16(0xFFFF)},
      {"integer boolean false", I, I32(0), BO, true, I16(0)},
      {"integer smallint wraps", I, I32(70000), SI, true, I16(4464), WR},
      {"integer smallint fits", I, I32(-32768), SI, true, I16(-32768)},
      {"integer same", I, I32(70000), I, true, I32(70000)},
      {"integer float", I, I32(70000), F, true, F64(70000.0)},
      {"integer bcd", I, I32(70000), BC, true, Bcd(2, 700000000)},
      {"integer bytes", I, I32(70000), BY, true, I32(70000)},
      {"integer time", I, I32(70000), T, false, Zero(4)},
      {"integer timestamp", I, I32(70000), TS, false, Zero(8)},
      {"integer word wraps", I, I32(70000), W, true, I16(4464), WR},
      {"integer varbytes", I, I32(70000), VB, true, I32(70000)},
      {"integer largeint", I, I32(-70000), LI, true, I64(-70000)},
      // float
      {"float string", F, F64(-2.5), S, true, Text("-2.5", kText)},
      {"float date", F, F64(-2.5), D, false, Zero(4)},
      {"float blob", F, F64(-2.5), BL, false, Zero(8)},
      {"float boolean", F, F64(-2.5), BO, true, I16(0xFFFF)},
      {"float smallint", F, F64(-2.5), SI, true, I16(-2)},
      {"float integer", F, F64(2.5), I, true, I32(2)},
      {"float integer negative", F, F64(-2.5), I, true, I32(-2)},
      {"float integer wraps", F, F64(4294967297.0), I, true, I32(1), WR},
      {"float same", F, F64(-2.5), F, true, F64(-2.5)},
      {"float bcd", F, F64(-2.5), BC, true, Bcd(2, -25000)},
      {"float bcd rounds to even", F, F64(0.00005), BC, true, Bcd(4, 0), E, 4},
      {"float bcd out of range", F, F64(1e16), BC, false, Zero(34)},
      {"float bytes", F, F64(-2.5), BY, true, F64(-2.5)},
      {"float time", F, F64(-2.5), T, false, Zero(4)},
      {"float timestamp", F, F64(-2.5), TS, false, Zero(8)},
      {"float word wraps", F, F64(-2.5), W, true, I16(65534), WR},
      {"float varbytes", F, F64(-2.5), VB, true, F64(-2.5)},
      {"float largeint", F, F64(-2.5), LI, true, I64(-2)},
      {"float largeint out of range", F, F64(1e300), LI, false, I64(0)},
      {"float integer not a number", F, F64(NAN), I, false, I32(0)},
      // BCD (123.45)
      {"bcd string in the user's format", BC, bcd, S, true, Text("123,45", kText)},
      {"bcd date", BC, bcd, D, false, Zero(4)},
      {"bcd blob", BC, bcd, BL, false, Zero(8)},
      {"bcd boolean", BC, bcd, BO, true, I16(0xFFFF)},
      {"bcd smallint", BC, bcd, SI, true, I16(123)},
      {"bcd integer", BC, Bcd(2, -1234500), I, true, I32(-123)},
      {"bcd float", BC, bcd, F, true, F64(123.45)},
      {"bcd same", BC, bcd, BC, true, bcd},
      {"bcd bytes", BC, bcd, BY, true, Prefix(bcd, 8), CUT},
      {"bcd time", BC, bcd, T, false, Zero(4)},
      {"bcd timestamp", BC, bcd, TS, false, Zero(8)},
      {"bcd word", BC, bcd, W, true, I16(123)},
      {"bcd varbytes", BC, bcd, VB, true, Prefix(bcd, 8), CUT},
      {"bcd largeint", BC, bcd, LI, true, I64(123)},
      // bytes: kept as they are; a longer source loses the target's last byte
      {"bytes string", BY, bin, S, true, bin},
      {"bytes date", BY, bin, D, true, Raw("ABC\0EFGH"), CUT},
      {"bytes blob", BY, bin, BL, false, Zero(8)},
      {"bytes boolean", BY, bin, BO, true, Raw("A\0CDEFGH"), CUT},
      {"bytes smallint", BY, bin, SI, true, Raw("A\0CDEFGH"), CUT},
      {"bytes integer", BY, bin, I, true, Raw("ABC\0EFGH"), CUT},
      {"bytes float", BY, bin, F, true, bin},
      {"bytes bcd", BY, bin, BC, true, bin},
      {"bytes same", BY, bin, BY, true, bin},
      {"bytes time", BY, bin, T, true, Raw("ABC\0EFGH"), CUT},
      {"bytes timestamp", BY, bin, TS, true, bin},
      {"bytes word", BY, bin, W, true, Raw("A\0CDEFGH"), CUT},
      {"bytes varbytes", BY, bin, VB, true, bin},
      {"bytes largeint", BY, bin, LI, true, bin},
      // time (14:05:09.007)
      {"time string", T, time, S, true, Text("14:05:09.007", kText)},
      {"time date", T, time, D, false, Zero(4)},
      {"time blob", T, time, BL, false, Zero(8)},
      {"time boolean", T, time, BO, false, Zero(2)},
      {"time smallint", T, time, SI, false, Zero(2)},
      {"time integer", T, time, I, false, Zero(4)},
      {"time float", T, time, F, false, Zero(8)},
      {"time bcd", T, time, BC, false, Zero(34)},
      {"time bytes", T, time, BY, true, time},
      {"time same", T, time, T, true, time},
      {"time timestamp is today", T, time, TS, true, F64(Stamp(kToday, kMs140509007))},
      {"time word", T, time, W, false, Zero(2)},
      {"time varbytes", T, time, VB, true, time},
      {"time largeint", T, time, LI, false, Zero(8)},
      // timestamp (2024-03-05 14:05)
      {"timestamp string", TS, stamp, S, true, Text("2024-03-05 14:05", kText)},
      {"timestamp date", TS, stamp, D, true, date},
      {"timestamp date rounds first", TS, F64(Stamp(k20240305, 0) - 0.4), D, true, date},
      {"timestamp blob", TS, stamp, BL, false, Zero(8)},
      {"timestamp boolean", TS, stamp, BO, false, Zero(2)},
      {"timestamp smallint", TS, stamp, SI, false, Zero(2)},
      {"timestamp integer", TS, stamp, I, false, Zero(4)},
      {"timestamp float", TS, stamp, F, false, Zero(8)},
      {"timestamp bcd", TS, stamp, BC, false, Zero(34)},
      {"timestamp bytes", TS, stamp, BY, true, stamp},
      {"timestamp time", TS, stamp, T, true, I32(14 * 3600000 + 5 * 60000)},
      {"timestamp same", TS, stamp, TS, true, stamp},
      {"timestamp word", TS, stamp, W, false, Zero(2)},
      {"timestamp varbytes", TS, stamp, VB, true, stamp},
      {"timestamp largeint", TS, stamp, LI, false, Zero(8)},
      // word (65535)
      {"word string", W, I16(65535), S, true, Text("65535", kText)},
      {"word date", W, I16(65535), D, false, Zero(4)},
      {"word blob", W, I16(65535), BL, false, Zero(8)},
      {"word boolean", W, I16(65535), BO, true, I16(0xFFFF)},
      {"word smallint wraps", W, I16(65535), SI, true, I16(-1), WR},
      {"word integer", W, I16(65535), I, true, I32(65535)},
      {"word float", W, I16(65535), F, true, F64(65535.0)},
      {"word bcd", W, I16(65535), BC, true, Bcd(0, 655350000), E, 0},
      {"word bytes", W, I16(65535), BY, true, I16(65535)},
      {"word time", W, I16(65535), T, false, Zero(4)},
      {"word timestamp", W, I16(65535), TS, false, Zero(8)},
      {"word same", W, I16(65535), W, true, I16(65535)},
      {"word varbytes", W, I16(65535), VB, true, I16(65535)},
      {"word largeint", W, I16(65535), LI, true, I64(65535)},
      // varbytes
      {"varbytes string", VB, bin, S, true, bin},
      {"varbytes date", VB, bin, D, true, Raw("ABC\0EFGH"), CUT},
      {"varbytes blob", VB, bin, BL, false, Zero(8)},
      {"varbytes boolean", VB, bin, BO, true, Raw("A\0CDEFGH"), CUT},
      {"varbytes smallint", VB, bin, SI, true, Raw("A\0CDEFGH"), CUT},
      {"varbytes integer", VB, bin, I, true, Raw("ABC\0EFGH"), CUT},
      {"varbytes float", VB, bin, F, true, bin},
      {"varbytes bcd", VB, bin, BC, true, bin},
      {"varbytes bytes", VB, bin, BY, true, bin},
      {"varbytes time", VB, bin, T, true, Raw("ABC\0EFGH"), CUT},
      {"varbytes timestamp", VB, bin, TS, true, bin},
      {"varbytes word", VB, bin, W, true, Raw("A\0CDEFGH"), CUT},
      {"varbytes same", VB, bin, VB, true, bin},
      {"varbytes largeint", VB, bin, LI, true, bin},
      // largeint (5,000,000,000 = 0x1_2A05_F200)
      {"largeint string", LI, I64(5000000000), S, true, Text("5000000000", kText)},
      {"largeint date", LI, I64(5000000000), D, false, Zero(4)},
      {"largeint blob", LI, I64(5000000000), BL, false, Zero(8)},
      {"largeint boolean", LI, I64(5000000000), BO, true, I16(0xFFFF)},
      {"largeint smallint wraps", LI, I64(5000000000), SI, true, I16(0xF200), WR},
      {"largeint integer wraps", LI, I64(5000000000), I, true, I32(0x2A05F200), WR},
      {"largeint integer fits", LI, I64(-5), I, true, I32(-5)},
      {"largeint float", LI, I64(5000000000), F, true, F64(5e9)},
      {"largeint bcd", LI, I64(5000000000), BC, true, Bcd(2, 50000000000000)},
      {"largeint bcd out of range", LI, I64(INT64_MAX), BC, false, Zero(34)},
      {"largeint bytes", LI, I64(5000000000), BY, true, I64(5000000000)},
      {"largeint time", LI, I64(5000000000), T, false, Zero(4)},
      {"largeint timestamp", LI, I64(5000000000), TS, false, Zero(8)},
      {"largeint word wraps", LI, I64(5000000000), W, true, I16(0xF200), WR},
      {"largeint varbytes", LI, I64(5000000000), VB, true, I64(5000000000)},
      {"largeint same", LI, I64(5000000000), LI, true, I64(5000000000)},
  };
}

// The clock is installed by address and belongs to the fixture, so TearDown has to take it out
// again before the fixture is destroyed; otherwise later code would read a dead object.
class ConvertFieldValueTest : public testing::Test {
 protected:
  void SetUp() override { vp::SetClock(&clock_); }
  void TearDown() override { vp::SetClock(nullptr); }
  // The quarter day sets the clock to 06:00 instead of midnight. A timestamp made from a bare time
  // must use the clock's date alone, and a leaked time of day would shift the result by six hours.
  vp::FixedClock clock_{*vp::EncodeDate(2026, 6, 15) + 0.25};
};

// Runs each row in a fresh buffer and afterwards checks that no pair of types was left out of the
// table.
TEST_F(ConvertFieldValueTest, EverySourceToEveryTarget) {
  // These settings govern BCD text, so "123,45" is accepted there. Float text ignores them: "1.5"
  // converts under the same settings and "1,5" is refused.
  const vp::FormatSettings german;  // decimal ","
  std::set<std::pair<uint8_t, uint8_t>> covered;
  for (const Row& row : Matrix()) {
    SCOPED_TRACE(row.name);
    covered.insert({row.from, row.to});
    const int32_t fromSize = static_cast<int32_t>(row.source.size());
    const int32_t toSize = SizeOf(row.to);
    // Exactly the bytes the conversion may use: the sanitizer sees any overrun.
    Bytes buffer(static_cast<size_t>(std::max(fromSize, toSize)), 0xCC);
    // The source goes to the front of a buffer filled with 0xCC, so zeros expected beyond it must
    // be written by the conversion. A smallint -2 turned into text starts as two bytes and has to
    // end as "-2" followed by nineteen zeros.
    std::copy(row.source.begin(), row.source.end(), buffer.begin());
    // Starts at a value that exact and wrapped rows do not expect, so a successful conversion that
    // forgot to report its fit would fail them.
    ValueFit fit = ValueFit::kCut;
    // The source scale is 0 even for the BCD rows whose value has two places, and they still
    // expect 123.45; the decimals must come from the stored value and not from this argument.
    const bool ok = ConvertFieldValue(row.from, fromSize, 0, row.to, toSize, row.toScale,
                                      buffer.data(), buffer.size(), &fit, german);
    EXPECT_EQ(ok, row.ok);
    // Guards the Prefix call below, which would read past the end of a shorter buffer. Being an
    // assertion, it ends the whole test and not just this row.
    ASSERT_GE(buffer.size(), row.expected.size());
    EXPECT_EQ(Prefix(buffer, row.expected.size()), row.expected);
    if (ok) {
      EXPECT_EQ(fit, row.fit);
    }
  }
  // Catches a missing row, which the loop above could not notice.
  for (uint8_t from : kAllTypes)
    for (uint8_t to : kAllTypes)
      EXPECT_TRUE(covered.count({from, to})) << int(from) << " -> " << int(to);
}

TEST_F(ConvertFieldValueTest, TextTargetsAreCutToTheTargetSize) {
  struct Case {
    const char* name;
    uint8_t from;
    Bytes source;
    int32_t toSize;
    Bytes expected;
    ValueFit fit;
  };
  // The target size includes the closing zero. Five bytes hold four characters, so "False" becomes
  // "Fals" and counts as cut, while "-70000" with its zero is exactly seven bytes and counts as
  // exact.
  const Case cases[] = {
      {"string 20 to 5 keeps four characters", S, Text("ABCDEFGHIJKLMNOPQRS", 20), 5,
       Raw("ABCD\0"), CUT},
      {"a short text fits", S, Text("ABC", 20), 5, Raw("ABC\0"), E},
      {"date text longer than the target", D, I32(k20240305), 5, Raw("2024\0"), CUT},
      {"False needs six bytes", BO, I16(0), 5, Raw("Fals\0"), CUT},
      {"integer text that just fits", I, I32(-70000), 7, Raw("-70000\0"), E},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int32_t fromSize = static_cast<int32_t>(c.source.size());
    Bytes buffer(static_cast<size_t>(std::max(fromSize, c.toSize)), 0xCC);
    std::copy(c.source.begin(), c.source.end(), buffer.begin());
    // Starts at exact, so here it is the cut cases that prove the fit was written.
    ValueFit fit = ValueFit::kExact;
    EXPECT_TRUE(ConvertFieldValue(c.from, fromSize, 0, S, c.toSize, 0, buffer.data(),
                                  buffer.size(), &fit));
    EXPECT_EQ(Prefix(buffer, c.expected.size()), c.expected);
    EXPECT_EQ(fit, c.fit);
  }
}

// Between the two byte types no closing zero is needed, so a shorter target keeps all the bytes it
// has room for, in contrast to the fixed-size targets in Matrix(), which give up their last byte.
TEST_F(ConvertFieldValueTest, ByteTargetsKeepEveryByteThatFits) {
  struct Case {
    const char* name;
    uint8_t from;
    uint8_t to;
    Bytes source;
    int32_t toSize;
    ValueFit fit;
  };
  // Losing bytes counts as a cut only if one of them was nonzero: "abcd" padded to eight bytes
  // goes into four as exact, but "abcdefgh" does not.
  const Case cases[] = {
      {"bytes 8 to 4 drop four bytes", BY, BY, Text("abcdefgh", 8), 4, CUT},
      {"varbytes 8 to 4 drop four bytes", VB, VB, Text("abcdefgh", 8), 4, CUT},
      {"varbytes 8 to bytes 4", VB, BY, Text("abcdefgh", 8), 4, CUT},
      {"only zeros dropped", BY, BY, Text("abcd", 8), 4, E},
      {"bytes 4 to 8", BY, BY, Text("abcd", 4), 8, E},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int32_t fromSize = static_cast<int32_t>(c.source.size());
    // Filled with zeros, and only the first four bytes are compared below, so the padding of the
    // case from 4 to 8 bytes is not examined here.
    Bytes buffer(static_cast<size_t>(std::max(fromSize, c.toSize)), 0);
    std::copy(c.source.begin(), c.source.end(), buffer.begin());
    ValueFit fit = ValueFit::kExact;
    EXPECT_TRUE(ConvertFieldValue(c.from, fromSize, 0, c.to, c.toSize, 0, buffer.data(), buffer.size(), &fit));
    EXPECT_EQ(Prefix(buffer, 4), Text("abcd", 4));
    EXPECT_EQ(fit, c.fit);
  }
}

// A size problem is refused before anything is written, unlike a failed conversion, which leaves a
// defined value in the target. A caller can therefore still use the source after this kind of
// refusal.
TEST_F(ConvertFieldValueTest, BuffersTooSmallAreRefusedUntouched) {
  Bytes buffer = Text("12345", 6);
  // The buffer holds the six source bytes, so the first refusal can only come from the target
  // size. The same copy serves all three checks, since none of the calls may change the buffer.
  const Bytes before = buffer;
  // A float target needs eight bytes.
  EXPECT_FALSE(ConvertFieldValue(S, 6, 0, F, 8, 0, buffer.data(), buffer.size()));
  EXPECT_EQ(buffer, before);
  // A string source larger than the buffer.
  EXPECT_FALSE(ConvertFieldValue(S, 600, 0, I, 4, 0, buffer.data(), buffer.size()));
  EXPECT_EQ(buffer, before);
  // A text target without room for its zero.
  EXPECT_FALSE(ConvertFieldValue(I, 4, 0, S, 0, 0, buffer.data(), buffer.size()));
  EXPECT_EQ(buffer, before);
}

// The two sides are treated differently. An unknown source is left alone and reported as success,
// as a BLOB is, while an unknown target fails and clears the target bytes.
TEST_F(ConvertFieldValueTest, UnknownCodes) {
  Bytes buffer = I32(77);
  EXPECT_TRUE(ConvertFieldValue(13, 4, 0, I, 4, 0, buffer.data(), buffer.size()));
  EXPECT_EQ(buffer, I32(77));
  EXPECT_FALSE(ConvertFieldValue(I, 4, 0, 13, 4, 0, buffer.data(), buffer.size()));
  EXPECT_EQ(buffer, Zero(4));
}

TEST_F(ConvertFieldValueTest, BcdTextFollowsTheGivenSettings) {
  vp::FormatSettings english;
  english.decimalSeparator = '.';
  // Forty bytes leave room for the 34 of the BCD form. The second conversion then reads the result
  // of the first from the same buffer, so the text makes a full round trip.
  Bytes buffer = Text("123.45", 40);
  ASSERT_TRUE(ConvertFieldValue(S, kText, 0, BC, 34, 2, buffer.data(), buffer.size(), nullptr,
                                english));
  EXPECT_EQ(Prefix(buffer, 34), Bcd(2, 1234500));
  ASSERT_TRUE(ConvertFieldValue(BC, 34, 2, S, kText, 0, buffer.data(), buffer.size(), nullptr,
                                english));
  EXPECT_EQ(Prefix(buffer, 7), Raw("123.45\0"));
}

// ---- import and export formats ---------------------------------------------

class FormattedValues : public testing::Test {
 protected:
  void SetUp() override { vp::SetClock(&clock_); }
  void TearDown() override { vp::SetClock(nullptr); }
  // The year matters here: the century window for two-digit years is counted back from 2026.
  vp::FixedClock clock_{*vp::EncodeDate(2026, 6, 15)};
  vp::FormatSettings settings_;  // century window 50
};

// Both helpers dereference the encoder's result unchecked, so they may be given valid dates and
// times only.
TDateTime DateOf(int y, int m, int d) { return *vp::EncodeDate(y, m, d); }
TDateTime TimeOf(int h, int mi, int s = 0, int ms = 0) { return *vp::EncodeTime(h, mi, s, ms); }

using convert_test::ErrorOf;

TEST_F(FormattedValues, CurrentYearComesFromTheClock) { EXPECT_EQ(CurrentYear(), 2026); }

TEST_F(FormattedValues, DatesByFormat) {
  struct Case {
    const char* text;
    const char* format;
    TDateTime expected;
  };
  // With the clock in 2026 and a window of 50, the hundred years begin at 2026 - 50 = 1976. So 76
  // and 80 become 1976 and 1980, while 75 and 30 become 2075 and 2030. Spaces in the format are
  // ignored.
  const Case cases[] = {
      {"05.03.30", "dd.mm.yy", DateOf(2030, 3, 5)},
      {"05.03.80", "dd.mm.yy", DateOf(1980, 3, 5)},
      {"05.03.76", "dd.mm.yy", DateOf(1976, 3, 5)},  // the window's first year
      {"05.03.75", "dd.mm.yy", DateOf(2075, 3, 5)},
      {"2024-03-05", "yyyy-mm-dd", DateOf(2024, 3, 5)},
      {"3/5/2024", "M/D/YYYY", DateOf(2024, 3, 5)},
      {"5.3.2024", "d . m . yyyy", DateOf(2024, 3, 5)},
      {"0024-03-05", "yyyy-mm-dd", DateOf(24, 3, 5)},  // four characters: no window
  };
  for (const Case& c : cases)
    EXPECT_EQ(ParseDateWithFormat(c.text, c.format, settings_), c.expected) << c.text;

  vp::FormatSettings noWindow = settings_;
  // A window of 0 switches off the look back, so 80 stays in the current century and becomes 2080.
  noWindow.twoDigitYearCenturyWindow = 0;
  EXPECT_EQ(ParseDateWithFormat("05.03.80", "dd.mm.yy", noWindow), DateOf(2080, 3, 5));

  // In order: a day that does not exist, the wrong separator, a missing year, a letter, a negative
  // year, and a space in the text, which is not forgiven as one in the format is.
  for (const char* bad : {"30.02.2024", "05-03-2024", "05.03.", "x.03.2024", "05.03.-5", "5 .3.2024"})
    EXPECT_EQ(ErrorOf([&] { ParseDateWithFormat(bad, "dd.mm.yyyy", settings_); }),
              "'" + std::string(bad) + "' is not a valid date");
}

TEST_F(FormattedValues, TimesByFormat) {
  struct Case {
    const char* text;
    const char* format;
    TDateTime expected;
  };
  // Under an AM/PM format the hour 12 counts as 0, and PM adds 12: 12:15 AM is 00:15, 12:30 PM is
  // 12:30 and 01:30 pm is 13:30.
  const Case cases[] = {
      {"12:15 AM", "hh:mm AM/PM", TimeOf(0, 15)},
      {"01:30 pm", "hh:mm AM/PM", TimeOf(13, 30)},
      {"12:30 PM", "hh:mm AM/PM", TimeOf(12, 30)},
      {"12:30", "hh:mm AM/PM", TimeOf(0, 30)},  // no mark reads as before noon
      {"10:30:15.250", "hh:mm:ss.zzz", TimeOf(10, 30, 15, 250)},
      {"10:30:15.250", "hh:mm:ss:zzz", TimeOf(10, 30, 15, 250)},  // "." where ":" is missing
      {"10.30", "hh.mm", TimeOf(10, 30)},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ParseTimeWithFormat(c.text, c.format), c.expected) << c.text;
  // With a mark the hour may not go beyond 12, so "13:00 PM" is refused rather than read as 13:00.
  for (const char* bad : {"24:00", "10:x", "10", "13:00 PM"})
    EXPECT_EQ(ErrorOf([&] { ParseTimeWithFormat(bad, "hh:mm AM/PM"); }),
              "'" + std::string(bad) + "' is not a valid time");
}

TEST_F(FormattedValues, DateAndTimeByFormats) {
  EXPECT_EQ(ParseDateTimeWithFormats("05.03.24 14:05", "dd.mm.yy", "hh:mm", settings_),
            DateOf(2024, 3, 5) + TimeOf(14, 5));
  // Both parts and both formats are required; a missing one is an error and not a default. The
  // message quotes the whole text, not the part that failed.
  for (auto [text, dateFormat, timeFormat] :
       {std::tuple{"05.03.24", "dd.mm.yy", "hh:mm"}, std::tuple{"05.03.24 14:05", "", "hh:mm"},
        std::tuple{"05.03.24 14:05", "dd.mm.yy", ""}, std::tuple{" 14:05", "dd.mm.yy", "hh:mm"}})
    EXPECT_EQ(ErrorOf([&] { ParseDateTimeWithFormats(text, dateFormat, timeFormat, settings_); }),
              "'" + std::string(text) + "' is not a valid date and time");
}

TEST_F(FormattedValues, ImportIntoStoredForms) {
  const int32_t day = Day(2024, 3, 5);
  Bytes buffer = Text("05.03.2024", 20);
  EXPECT_TRUE(FormattedTextToDateTimeValue(buffer.data(), buffer.size(), D, "dd.mm.yyyy", "", settings_));
  EXPECT_EQ(Prefix(buffer, 4), I32(day));

  // 01:02 PM must be stored as 13:02, which is 782 minutes or 46920000 milliseconds after
  // midnight.
  buffer = Text("05.03.2024 01:02 PM", 24);
  EXPECT_TRUE(FormattedTextToDateTimeValue(buffer.data(), buffer.size(), TS, "dd.mm.yyyy",
                                           "hh:mm AM/PM", settings_));
  EXPECT_EQ(Prefix(buffer, 8), F64(Stamp(day, (13 * 60 + 2) * 60000)));

  // Bad texts leave the stored form of 30 December 1899, 00:00.
  struct Bad {
    uint8_t type;
    Bytes stored;
  };
  // Both import functions are held to the same fallback values, so callers see one result for bad
  // text whichever they use.
  for (const Bad& b : {Bad{D, I32(693594)}, Bad{T, I32(0)}, Bad{TS, F64(Stamp(693594, 0))}}) {
    buffer = Text("kaputt", 20);
    EXPECT_FALSE(FormattedTextToDateTimeValue(buffer.data(), buffer.size(), b.type, "dd.mm.yyyy",
                                              "hh:mm", settings_));
    EXPECT_EQ(Prefix(buffer, b.stored.size()), b.stored);
    // The first call has overwritten the text with the fallback value, so it must be put back
    // before the second.
    buffer = Text("kaputt", 20);
    EXPECT_FALSE(EngineTextToDateTimeValue(buffer.data(), buffer.size(), b.type));
    EXPECT_EQ(Prefix(buffer, b.stored.size()), b.stored);
  }
  buffer = Text("2024-03-05 14:05", 20);
  EXPECT_TRUE(EngineTextToDateTimeValue(buffer.data(), buffer.size(), TS));
  EXPECT_EQ(Prefix(buffer, 8), F64(Stamp(day, (14 * 60 + 5) * 60000)));
  // Other types are left alone.
  buffer = Text("x", 20);
  EXPECT_TRUE(EngineTextToDateTimeValue(buffer.data(), buffer.size(), I));
  EXPECT_EQ(buffer, Text("x", 20));
}

TEST_F(FormattedValues, ExportFromStoredForms) {
  const int32_t day = Day(2024, 3, 5);
  Bytes buffer = I32(day);
  // The stored value takes four bytes, but the text is written over it in the same buffer, which
  // therefore needs room for the longer form.
  buffer.resize(40);
  EXPECT_TRUE(DateTimeValueToFormattedText(buffer.data(), buffer.size(), D, "dd/mm/yyyy", "", settings_));
  EXPECT_EQ(Prefix(buffer, 11), Raw("05.03.2024\0"));  // "/" is the settings' separator

  // Minutes are written nn in the export formats, whereas the import formats above use mm for them
  // in times. In the date part mmmm gives the month's name.
  buffer = F64(Stamp(day, (14 * 60 + 5) * 60000 + 9000));
  buffer.resize(40);
  EXPECT_TRUE(DateTimeValueToFormattedText(buffer.data(), buffer.size(), TS, "d. mmmm yyyy",
                                           "hh:nn:ss", settings_));
  // The month name leaves as Windows-1252.
  EXPECT_EQ(Prefix(buffer, 22), Raw("5. M\xE4rz 2024 14:05:09\0"));

  // Too small for the text: empty, false, and nothing written past the buffer.
  buffer = F64(Stamp(day, 0));
  EXPECT_FALSE(DateTimeValueToFormattedText(buffer.data(), buffer.size(), TS, "dd.mm.yyyy",
                                            "hh:nn", settings_));
  // The buffer has only the eight bytes of the timestamp, while "05.03.2024 00:00" needs seventeen
  // with its zero. The first byte is cleared, so the caller finds an empty string and not leftover
  // timestamp bytes.
  EXPECT_EQ(buffer[0], 0);
  buffer = I32(0);  // no valid day
  EXPECT_FALSE(DateTimeValueToFormattedText(buffer.data(), buffer.size(), D, "dd.mm.yyyy", "", settings_));
  EXPECT_EQ(buffer[0], 0);
}

TEST_F(FormattedValues, NumbersWithADecimalCharacter) {
  Bytes buffer = Text("1;25", 40);
  // The decimal character is an argument, independent of any format settings. The number is then
  // written back from the same buffer to complete the round trip.
  EXPECT_TRUE(FormattedTextToNumberValue(buffer.data(), buffer.size(), F, 0, ';'));
  EXPECT_EQ(Prefix(buffer, 8), F64(1.25));
  EXPECT_TRUE(NumberValueToFormattedText(buffer.data(), buffer.size(), F, ';'));
  EXPECT_EQ(Prefix(buffer, 5), Raw("1;25\0"));

  buffer = Text("-0.007", 40);
  EXPECT_TRUE(FormattedTextToNumberValue(buffer.data(), buffer.size(), BC, 3, '.'));
  // -0.007 is -70 ten-thousandths; writing it with a comma shows that the separator used for
  // reading is not kept in the value.
  EXPECT_EQ(Prefix(buffer, 34), Bcd(3, -70));
  EXPECT_TRUE(NumberValueToFormattedText(buffer.data(), buffer.size(), BC, ','));
  EXPECT_EQ(Prefix(buffer, 7), Raw("-0,007\0"));

  // The point is not taken as a decimal sign when the comma was named, so the text fails instead
  // of becoming 1.5 or 15, and a zero value is stored.
  buffer = Text("1.5", 40);
  EXPECT_FALSE(FormattedTextToNumberValue(buffer.data(), buffer.size(), BC, 2, ','));
  EXPECT_EQ(Prefix(buffer, 34), Bcd(2, 0));
  buffer = Text("abc", 40);
  EXPECT_FALSE(FormattedTextToNumberValue(buffer.data(), buffer.size(), F, 0, '.'));
  EXPECT_EQ(Prefix(buffer, 8), F64(0.0));

  // These variants work on plain values without a buffer and report bad text by throwing
  // EConvertError instead of returning false. The currency result is again in ten-thousandths, so
  // "2,5" gives 25000. The separator comes last when reading and first when writing.
  EXPECT_EQ(TextToFloatWithSeparator("2;5", ';'), 2.5);
  EXPECT_EQ(TextToCurrencyWithSeparator("2,5", ','), 25000);
  EXPECT_THROW(TextToCurrencyWithSeparator("2.5", ','), EConvertError);
  EXPECT_EQ(FloatToTextWithSeparator('#', -0.5), "-0#5");
  EXPECT_EQ(CurrencyToTextWithSeparator(',', 1234500), "123,45");
}

}  // namespace
}  // namespace korvex
