/*
 * Converts stored field values from one type to another inside a single buffer, and turns dates,
 * times and numbers into formatted text and back for import and export. ConvertFieldValue settles
 * sizes, byte copies and same-type cases itself, then decodes the source and hands the value to a
 * Converter, which writes the target over it. The format functions read a format once into letters
 * and a separator, cut the text into pieces by that layout and encode the parts. Because source
 * and result share the buffer, the source is decoded or copied before the first write. Buffer
 * functions report failure by returning false and mostly leave a zero, a default date or an empty
 * text; the functions that return a value call RaiseConvertError instead.
 */
#include "engine/support/value_convert.h"

#include "engine/support/bcd.h"
#include "engine/support/literals.h"
#include "engine/support/src/literals_internal.h"
#include "platform/core/byte_codec.h"
#include "platform/core/clock.h"
#include "platform/core/win1252.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <optional>

namespace korvex {

namespace ld = literals_detail;
namespace vp = varnis::platform;

namespace {

using ld::kInvalidDate, ld::kInvalidDateTime, ld::kInvalidFloat, ld::kInvalidTime;

// The timestamp stored when a text cannot be read as one. The day is widened to 64 bits before the
// multiplication, since a day count in milliseconds outgrows 32 bits.
constexpr double kTimestampOfDateTimeZero =
    static_cast<double>(int64_t{kDayNumberOfDateTimeZero} * kMsPerEngineDay);

// ---- stored forms ---------------------------------------------------------

int16_t GetInt16(const uint8_t* p) { return static_cast<int16_t>(vp::DecodeFixed16(p)); }
int32_t GetInt32(const uint8_t* p) { return static_cast<int32_t>(vp::DecodeFixed32(p)); }
int64_t GetInt64(const uint8_t* p) { return static_cast<int64_t>(vp::DecodeFixed64(p)); }
// The 64 bits are reinterpreted, not converted, so the double comes back exactly as PutDouble
// stored it, NaN included.
double GetDouble(const uint8_t* p) { return std::bit_cast<double>(vp::DecodeFixed64(p)); }

// Keeps only the low 16 bits: 70000 is stored as 4464, and -1 as 65535 when read unsigned. Range
// checks belong to the caller, which is why FromInteger sets the fit before it stores.
void PutInt16(uint8_t* p, int64_t v) { vp::EncodeFixed16(p, static_cast<uint16_t>(v)); }
void PutInt32(uint8_t* p, int64_t v) { vp::EncodeFixed32(p, static_cast<uint32_t>(v)); }
void PutInt64(uint8_t* p, int64_t v) { vp::EncodeFixed64(p, static_cast<uint64_t>(v)); }
void PutDouble(uint8_t* p, double v) { vp::EncodeFixed64(p, std::bit_cast<uint64_t>(v)); }

// The size a conversion works with: the fixed size of a fixed-size type,
// the caller's size otherwise.
int32_t WorkingSize(uint8_t type, int32_t given) {
  // FieldStorageSize is asked only about known types without a declared length; an unknown type
  // keeps the caller's size, so it still takes part in the buffer check.
  return HasDeclaredLength(type) || !IsFieldType(type) ? given : FieldStorageSize(type, 0, 0);
}

bool IsBytesType(uint8_t type) { return type == kFieldBytes || type == kFieldVarBytes; }

// A double truncated toward zero into 64 bits; nothing outside that range.
std::optional<int64_t> TruncateToInt64(double v) {
  // The test is written as a negation so that NaN, which fails both comparisons, is rejected too.
  // The upper bound is 2^63 itself and therefore excluded; casting a value outside this range
  // would be undefined behaviour.
  if (!(v >= -9223372036854775808.0 && v < 9223372036854775808.0)) return std::nullopt;
  return static_cast<int64_t>(v);
}

// ---- the conversion of one value -----------------------------------------

class Converter {
 public:
  // The settings are kept by reference and must outlive the converter; the buffer is borrowed in
  // the same way.
  Converter(uint8_t toType, int32_t toSize, int32_t toScale, uint8_t* buffer,
            const vp::FormatSettings& settings)
      : toType_(toType), toSize_(toSize), toScale_(toScale), buffer_(buffer), settings_(settings) {}

  // Meaningful only after one of the From methods has run; until then it is kExact.
  ValueFit fit() const { return fit_; }

  // A target that the source does not allow: zero bytes, false.
  bool Refuse() {
    ZeroTarget();
    return false;
  }

  // Any integer into an integer, boolean, float, BCD or text target.
  bool FromInteger(int64_t v) {
    switch (toType_) {
      case kFieldString:
        return PutText(std::to_string(v));
      case kFieldBoolean:
        // True is stored as -1, which sets all 16 bits.
        PutInt16(buffer_, v != 0 ? -1 : 0);
        return true;
      case kFieldSmallInt:
        // Wrapping is not a failure: the low bits are stored, the result is true and only the fit
        // tells the caller. For example 40000 becomes -25536 with kWrapped.
        if (v < INT16_MIN || v > INT16_MAX) fit_ = ValueFit::kWrapped;
        PutInt16(buffer_, v);
        return true;
      case kFieldWord:
        if (v < 0 || v > UINT16_MAX) fit_ = ValueFit::kWrapped;
        PutInt16(buffer_, v);
        return true;
      case kFieldInteger:
        if (v < INT32_MIN || v > INT32_MAX) fit_ = ValueFit::kWrapped;
        PutInt32(buffer_, v);
        return true;
      case kFieldLargeInt:
        PutInt64(buffer_, v);
        return true;
      case kFieldFloat:
        PutDouble(buffer_, static_cast<double>(v));
        return true;
      case kFieldBcd: {
        // Checked before the multiplication by kCurrencyOne, because signed overflow would be
        // undefined. A value too large for a Currency is refused and leaves zero bytes.
        if (v > INT64_MAX / kCurrencyOne || v < INT64_MIN / kCurrencyOne) return Refuse();
        CurrencyToBCD(toScale_, buffer_, v * kCurrencyOne);
        return true;
      }
      default:
        return Refuse();
    }
  }

  bool FromBoolean(uint16_t v) {
    // Any non-zero stored boolean counts as 1 in a numeric target, so a stored -1 becomes 1 and
    // not -1 or 65535.
    const int64_t one = v != 0 ? 1 : 0;
    switch (toType_) {
      case kFieldString:
        return PutText(BooleanToEngineText(v != 0));
      case kFieldSmallInt:
      case kFieldInteger:
      case kFieldWord:
      case kFieldLargeInt:
      case kFieldFloat:
      case kFieldBcd:
        return FromInteger(one);
      default:
        return Refuse();
    }
  }

  bool FromFloat(double v) {
    switch (toType_) {
      case kFieldString:
        return PutText(FloatToEngineText(v));
      case kFieldBoolean:
        PutInt16(buffer_, v != 0 ? -1 : 0);
        return true;
      case kFieldSmallInt:
      case kFieldInteger:
      case kFieldWord:
      case kFieldLargeInt: {
        // The fraction is dropped toward zero, so 3.9 gives 3 and -3.9 gives -3. Only NaN and
        // values beyond 64 bits fail here; 70000.7 for a small integer passes as 70000 and is then
        // wrapped to 4464 by FromInteger.
        const auto whole = TruncateToInt64(v);
        if (!whole) return FailNumber();
        return FromInteger(*whole);
      }
      case kFieldBcd: {
        // Rounded to four decimals, halves to the even neighbour.
        const auto currency = TruncateToInt64(std::nearbyint(v * 10000.0));
        // The limit applies to the scaled value, so amounts from roughly 9.2e14 upward fail, as
        // does NaN. 1.00005 scales to about 10000.5 before it is rounded to a whole count of
        // ten-thousandths.
        if (!currency) return FailNumber();
        CurrencyToBCD(toScale_, buffer_, *currency);
        return true;
      }
      default:
        return Refuse();
    }
  }

  bool FromCurrency(Currency c) {
    switch (toType_) {
      case kFieldString:
        return PutText(ld::CurrencyText(c, settings_.decimalSeparator));
      case kFieldBoolean:
        PutInt16(buffer_, c != 0 ? -1 : 0);
        return true;
      case kFieldSmallInt:
      case kFieldInteger:
      case kFieldWord:
      case kFieldLargeInt:
        // Integer division drops the decimals toward zero, and FromInteger then applies the range
        // rule of the actual target.
        return FromInteger(c / kCurrencyOne);
      case kFieldFloat:
        PutDouble(buffer_, static_cast<double>(c) / 10000.0);
        return true;
      default:
        return Refuse();
    }
  }

  bool FromDate(int32_t day) {
    switch (toType_) {
      case kFieldString: {
        std::string text;
        if (!ld::DayNumberText(day, text)) return Refuse();
        return PutText(text);
      }
      case kFieldTimestamp:
        // A date becomes midnight of that day, counted in milliseconds. The day is widened first
        // so the product is formed in 64 bits.
        PutDouble(buffer_, static_cast<double>(int64_t{day} * kMsPerEngineDay));
        return true;
      default:
        return Refuse();
    }
  }

  bool FromTime(int32_t ms) {
    switch (toType_) {
      case kFieldString: {
        std::string text;
        if (!ld::TimeOfDayText(ms, text)) return Refuse();
        return PutText(text);
      }
      case kFieldTimestamp: {
        // A time outside one day is refused before the clock is read; added to today's date it
        // would otherwise land on another day.
        if (ms < 0 || ms >= kMsPerEngineDay) return Refuse();
        // A time has no date of its own, so the clock supplies today's. The same stored time
        // therefore gives different timestamps on different days.
        int32_t today = 0, unused = 0;
        if (!ld::SplitDateTime(vp::CurrentClock().Now(), today, unused)) return Refuse();
        PutDouble(buffer_, static_cast<double>(int64_t{today} * kMsPerEngineDay + ms));
        return true;
      }
      default:
        return Refuse();
    }
  }

  bool FromTimestamp(double stored) {
    // Rounding to whole milliseconds comes before the split, so a value a fraction short of
    // midnight moves to the next day as a whole instead of leaving a time equal to a full day.
    const double rounded = std::nearbyint(stored);
    // The negated test also turns away NaN and keeps the cast below within range. The product is
    // the first millisecond after day 3652059.
    if (!(rounded >= 0 && rounded < 3652060.0 * 86400000.0)) return Refuse();
    const auto total = static_cast<int64_t>(rounded);
    const auto day = static_cast<int32_t>(total / kMsPerEngineDay);
    const auto ms = static_cast<int32_t>(total % kMsPerEngineDay);
    switch (toType_) {
      case kFieldString: {
        std::string date, time;
        if (!ld::DayNumberText(day, date) || !ld::TimeOfDayText(ms, time)) return Refuse();
        return PutText(date + " " + time);
      }
      case kFieldDate:
        PutInt32(buffer_, day);
        return true;
      case kFieldTime:
        PutInt32(buffer_, ms);
        return true;
      default:
        return Refuse();
    }
  }

  bool FromText(std::string_view text) {
    switch (toType_) {
      case kFieldDate: {
        int32_t day = 0;
        const bool ok = ld::ParseEngineDate(text, day);
        // An unreadable date stores the default day rather than zero bytes and still returns
        // false, so the target holds a usable date either way. The time and timestamp cases follow
        // the same pattern.
        PutInt32(buffer_, ok ? day : kDayNumberOfDateTimeZero);
        return ok;
      }
      case kFieldTime: {
        int32_t ms = 0;
        const bool ok = ld::ParseEngineTime(text, ms);
        PutInt32(buffer_, ok ? ms : 0);
        return ok;
      }
      case kFieldTimestamp: {
        int32_t day = 0, ms = 0;
        const bool ok = ld::ParseEngineTimestamp(text, day, ms);
        PutDouble(buffer_, ok ? static_cast<double>(int64_t{day} * kMsPerEngineDay + ms)
                              : kTimestampOfDateTimeZero);
        return ok;
      }
      case kFieldBoolean: {
        // The comparison ignores ASCII case, so "True" and "true" both match; any other word
        // stores 0 and fails.
        const std::string upper = ld::AsciiUpper(text);
        if (upper != "TRUE" && upper != "FALSE") return FailNumber();
        PutInt16(buffer_, upper == "TRUE" ? 1 : 0);
        return true;
      }
      case kFieldSmallInt:
      case kFieldInteger:
      case kFieldWord: {
        int32_t v = 0;
        // The text is read as a 32-bit number first and narrowed afterwards. "70000" for a small
        // integer is thus a success marked kWrapped, whereas text that ReadInt32 rejects stores 0
        // and returns false.
        if (!ld::ReadInt32(text, v)) return FailNumber();
        return FromInteger(v);
      }
      case kFieldLargeInt: {
        int64_t v = 0;
        if (!ld::ReadInt64(text, v)) return FailNumber();
        PutInt64(buffer_, v);
        return true;
      }
      case kFieldFloat: {
        double v = 0;
        // Float text is read with a point whatever the settings say, while the BCD case below
        // takes its decimal separator from the settings.
        if (!ld::ReadFloat(text, '.', v)) return FailNumber();
        PutDouble(buffer_, v);
        return true;
      }
      case kFieldBcd: {
        Currency c = 0;
        if (!ld::ReadCurrency(text, settings_.decimalSeparator, c)) return FailNumber();
        CurrencyToBCD(toScale_, buffer_, c);
        return true;
      }
      default:
        return Refuse();
    }
  }

  // A numeric failure stores 0 in the target's form (the BCD all zero bytes).
  bool FailNumber() {
    ZeroTarget();
    return false;
  }

  // The whole text and its zero when they fit the target; otherwise the
  // text cut to the target size - 1. The rest of the target is zeroed.
  bool PutText(const std::string& text) {
    // Relies on a target size of at least 1, otherwise room - 1 would wrap around to a huge
    // length. ConvertFieldValue refuses text targets smaller than that.
    const size_t room = static_cast<size_t>(toSize_);
    size_t length = text.size();
    // The extra 1 is the terminating zero. "12345" in a 5-byte target is cut to "1234" with kCut,
    // and the result is still true.
    if (length + 1 > room) {
      length = room - 1;
      fit_ = ValueFit::kCut;
    }
    std::memcpy(buffer_, text.data(), length);
    // At least one byte is always left at this point, so this fill also writes the terminating
    // zero.
    std::memset(buffer_ + length, 0, room - length);
    return true;
  }

  void ZeroTarget() { std::memset(buffer_, 0, static_cast<size_t>(toSize_)); }

 private:
  uint8_t toType_;
  int32_t toSize_;
  int32_t toScale_;
  // Still holds the source value when the converter is made. The From methods take a decoded value
  // or a separate text, so they may overwrite it freely.
  uint8_t* buffer_;
  const vp::FormatSettings& settings_;
  ValueFit fit_ = ValueFit::kExact;
};

// Bytes kept as they are; a longer source loses the bytes from the target's
// last byte on, which becomes 0.
bool KeepBytes(int32_t fromSize, int32_t toSize, uint8_t* buffer, ValueFit& fit) {
  if (fromSize > toSize && toSize > 0) {
    // The scan begins at the target's last byte, not after it, because that byte is about to be
    // overwritten and its loss counts as well.
    for (int32_t i = toSize - 1; i < fromSize; ++i)
      if (buffer[i] != 0) fit = ValueFit::kCut;
    buffer[toSize - 1] = 0;
  }
  return true;
}

}  // namespace

bool ConvertFieldValue(uint8_t fromType, int32_t fromSize, int32_t /*fromScale*/, uint8_t toType,
                       int32_t toSize, int32_t toScale, uint8_t* buffer, size_t bufferSize,
                       ValueFit* fit, const vp::FormatSettings& settings) {
  ValueFit kept = ValueFit::kExact;
  // Every return passes through here, so a failed conversion reports kExact and never a leftover
  // cut or wrap.
  const auto done = [&](bool ok) {
    if (fit) *fit = ok ? kept : ValueFit::kExact;
    return ok;
  };
  // Both sizes are settled before the checks below, which must see the real size of a fixed-size
  // type and not whatever the caller passed for it.
  fromSize = WorkingSize(fromType, fromSize);
  toSize = WorkingSize(toType, toSize);
  // Sizes that no stored form has, and a buffer that cannot hold both
  // values, are refused before a byte is touched.
  if (buffer == nullptr || fromSize < 0 || toSize < 0 ||
      static_cast<size_t>(std::max(fromSize, toSize)) > bufferSize)
    return done(false);
  // A text needs at least one byte for its terminating zero; later code subtracts 1 from these
  // sizes.
  if ((fromType == kFieldString && fromSize < 1) || (toType == kFieldString && toSize < 1))
    return done(false);

  if (IsBytesType(fromType) && IsBytesType(toType)) {
    // Every byte that fits is kept; bytes dropped that are not zero cut.
    for (int32_t i = toSize; i < fromSize; ++i)
      if (buffer[i] != 0) kept = ValueFit::kCut;
    return done(true);
  }
  if (fromType == toType) {
    // Among equal types only a shrinking text needs work. Its length is measured before the new
    // zero is written, since that zero would hide the cut. "abc" going from 10 to 4 bytes stays
    // exact, while "abcd" becomes "abc" with kCut.
    if (fromType == kFieldString && fromSize > toSize) {
      if (ld::ZeroTerminatedText(buffer, static_cast<size_t>(fromSize)).size() >
          static_cast<size_t>(toSize - 1))
        kept = ValueFit::kCut;
      buffer[toSize - 1] = 0;
    }
    return done(true);
  }
  // A blob or unknown source is left untouched and reported as done, whatever the target type.
  if (fromType == kFieldBlob || !IsFieldType(fromType)) return done(true);
  if (IsBytesType(fromType)) {
    if (toType == kFieldBlob) {
      std::memset(buffer, 0, static_cast<size_t>(toSize));
      return done(false);
    }
    return done(KeepBytes(fromSize, toSize, buffer, kept));
  }

  Converter c(toType, toSize, toScale, buffer, settings);
  bool ok = false;
  if (IsBytesType(toType)) {
    // Every other source keeps its stored bytes over the smaller size; a
    // text first loses whatever followed its terminating zero.
    if (fromType == kFieldString) {
      // Clearing everything after the terminating zero keeps stale bytes out of the target and out
      // of the cut test below, which looks for non-zero bytes.
      const size_t length = ld::ZeroTerminatedText(buffer, static_cast<size_t>(fromSize)).size();
      std::memset(buffer + length, 0, static_cast<size_t>(fromSize) - length);
      if (toSize > fromSize)
        std::memset(buffer + fromSize, 0, static_cast<size_t>(toSize - fromSize));
    }
    for (int32_t i = toSize; i < fromSize; ++i)
      if (buffer[i] != 0) kept = ValueFit::kCut;
    return done(true);
  }
  switch (fromType) {
    case kFieldString: {
      // A real copy, because FromText writes its result into the very bytes the text came from.
      const std::string text(ld::ZeroTerminatedText(buffer, static_cast<size_t>(fromSize)));
      ok = c.FromText(text);
      break;
    }
    case kFieldDate:
      ok = c.FromDate(GetInt32(buffer));
      break;
    case kFieldBoolean:
      // Read unsigned, as only zero or non-zero matters to FromBoolean.
      ok = c.FromBoolean(vp::DecodeFixed16(buffer));
      break;
    case kFieldSmallInt:
      ok = c.FromInteger(GetInt16(buffer));
      break;
    case kFieldInteger:
      ok = c.FromInteger(GetInt32(buffer));
      break;
    case kFieldWord:
      // Read unsigned, unlike a small integer: the bytes FF FF are 65535 here and -1 there.
      ok = c.FromInteger(vp::DecodeFixed16(buffer));
      break;
    case kFieldLargeInt:
      ok = c.FromInteger(GetInt64(buffer));
      break;
    case kFieldFloat:
      ok = c.FromFloat(GetDouble(buffer));
      break;
    case kFieldBcd: {
      Currency value = 0;
      // A BCD that does not convert to a Currency zeroes the target instead of leaving source
      // bytes in it.
      ok = TryBCDToCurrency(buffer, value) ? c.FromCurrency(value) : c.Refuse();
      break;
    }
    case kFieldTime:
      ok = c.FromTime(GetInt32(buffer));
      break;
    case kFieldTimestamp:
      ok = c.FromTimestamp(GetDouble(buffer));
      break;
    default:
      ok = c.Refuse();
      break;
  }
  // Taken only after the conversion has run, since the converter sets its fit while it writes.
  kept = c.fit();
  return done(ok);
}

// Goes through the platform clock, so the two-digit year rule follows whatever clock is installed
// there.
int CurrentYear() { return vp::DecodeDate(vp::CurrentClock().Now()).year; }

// ---- import and export formats --------------------------------------------

namespace {

char UpperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// The letters of a format in their order and its separator (0 for none).
struct FormatLayout {
  std::string letters;
  char separator = 0;
  bool twelveHour = false;
};

FormatLayout ScanFormat(std::string_view format, std::string_view letterSet, size_t maxLetters,
                        bool timeFormat) {
  FormatLayout layout;
  for (size_t i = 0; i < format.size(); ++i) {
    const char c = UpperAscii(format[i]);
    // Tested before the letters, since the M of "am" or "pm" would otherwise pass for the minute
    // or month letter and the A or P for a separator.
    if (timeFormat && (c == 'A' || c == 'P') && i + 1 < format.size() &&
        UpperAscii(format[i + 1]) == 'M') {
      layout.twelveHour = true;
      ++i;
      continue;
    }
    if (letterSet.find(c) != std::string_view::npos) {
      // A repeated letter counts once, so "mm" describes one piece.
      if (layout.letters.find(c) == std::string::npos && layout.letters.size() < maxLetters)
        layout.letters += c;
      continue;
    }
    if (c == ' ') continue;
    // The first other character wins and is kept in its original case, because it is searched for
    // in the text as it stands. In "hh:mm am/pm" the ':' is already taken when '/' comes along.
    if (layout.separator == 0) layout.separator = format[i];
  }
  return layout;
}

// Takes the next piece off `rest`: up to the separator, else (when
// `dotFallback`) up to the first ".", else all of it.
std::string_view NextPiece(std::string_view& rest, char separator, bool dotFallback) {
  size_t at = separator != 0 ? rest.find(separator) : std::string_view::npos;
  // Lets milliseconds follow a point although the format's separator is ':'. "12:30:15.250" yields
  // 12, 30, 15 and 250.
  if (at == std::string_view::npos && dotFallback) at = rest.find('.');
  std::string_view piece = rest;
  if (at == std::string_view::npos) {
    // Once the text is used up, further calls return empty pieces, so callers may loop a fixed
    // number of times.
    rest = {};
  } else {
    piece = rest.substr(0, at);
    rest = rest.substr(at + 1);
  }
  return piece;
}

bool ParseDatePart(std::string_view text, std::string_view format,
                   const vp::FormatSettings& settings, int32_t& dayNumber) {
  const FormatLayout layout = ScanFormat(format, "DMY", 3, false);
  int32_t day = 0, month = 0, year = 0;
  std::string_view rest = text;
  for (size_t k = 0; k < 3; ++k) {
    const std::string_view piece = NextPiece(rest, layout.separator, false);
    // Pieces without a letter are taken off but not read; a part the format does not name stays 0
    // for EncodeDayNumber to judge.
    if (k >= layout.letters.size()) continue;
    int32_t value = 0;
    if (!ld::ReadInt32(piece, value)) return false;
    switch (layout.letters[k]) {
      case 'D':
        day = value;
        break;
      case 'M':
        month = value;
        break;
      default:
        // Only a year written with one or two characters is given a century; "0005" stays the year
        // 5.
        if (ld::TrimBlanks(piece).size() <= 2) {
          if (value < 0) return false;
          const int window = settings.twoDigitYearCenturyWindow;
          // The threshold is the first year of the hundred-year window. In 2024 with a window of
          // 50 it is 1974: 80 becomes 1980, while 30 first becomes 1930, lies below the threshold
          // and moves to 2030. A window of 0 keeps the current century, so 10 becomes 2010.
          const int threshold = CurrentYear() - window;
          value += threshold / 100 * 100;
          if (value < threshold && window != 0) value += 100;
        }
        year = value;
        break;
    }
  }
  return ld::EncodeDayNumber(year, month, day, dayNumber);
}

bool ParseTimePart(std::string_view text, std::string_view format, int32_t& ms) {
  const FormatLayout layout = ScanFormat(format, "HMSZ", 4, true);
  // Indexed by the fixed order H, M, S, Z and not by the format's order; parts the format leaves
  // out stay 0.
  int32_t parts[4] = {0, 0, 0, 0};  // H, M, S, Z
  int offset = 0;
  bool marked = false;
  std::string_view rest = text;
  for (size_t k = 0; k < 4; ++k) {
    std::string piece(NextPiece(rest, layout.separator, true));
    if (layout.twelveHour) {
      const std::string upper = ld::AsciiUpper(piece);
      // The mark may stand in any piece and is removed before the number is read. "3:30 PM" gives
      // the pieces "3" and "30 PM"; the second becomes 30 and sets the offset to 12.
      size_t at = upper.find("AM");
      int mark = 0;
      if (at == std::string::npos) {
        at = upper.find("PM");
        mark = 12;
      }
      if (at != std::string::npos) {
        piece.erase(at, 2);
        offset = mark;
        marked = true;
      }
      piece = std::string(ld::TrimBlanks(piece));
    }
    // This skip comes after the search for the mark, so a mark in a piece that has no letter still
    // counts.
    if (k >= layout.letters.size()) continue;
    int32_t value = 0;
    if (!ld::ReadInt32(piece, value)) return false;
    parts[std::string_view("HMSZ").find(layout.letters[k])] = value;
  }
  // "3:05 PM" becomes 15:05, "12:05 AM" becomes 0:05 and "12:05 PM" stays 12:05. The offset is
  // applied only after the loop because the mark usually follows the hour.
  if (layout.twelveHour) {
    // 12 o'clock is midnight before noon (or without a mark) and noon after.
    if (parts[0] == 12)
      parts[0] = marked && offset == 12 ? 12 : 0;
    else
      parts[0] += offset;
  }
  return ld::EncodeTimeMs(parts[0], parts[1], parts[2], parts[3], ms);
}

bool ParseDateTimeParts(std::string_view text, std::string_view dateFormat,
                        std::string_view timeFormat, const vp::FormatSettings& settings,
                        int32_t& dayNumber, int32_t& ms, bool& malformed) {
  // Only the first blank divides date from time, so "1/2/2024 3:30 PM" keeps its mark in the time
  // piece.
  const size_t blank = text.find(' ');
  const std::string_view datePiece = text.substr(0, blank);
  const std::string_view timePiece =
      blank == std::string_view::npos ? std::string_view() : text.substr(blank + 1);
  malformed = datePiece.empty() || timePiece.empty() || dateFormat.empty() || timeFormat.empty();
  if (malformed) return false;
  return ParseDatePart(datePiece, dateFormat, settings, dayNumber) &&
         ParseTimePart(timePiece, timeFormat, ms);
}

// Writes a zero-terminated text into the buffer; an empty text and false
// when it does not fit.
bool PutBufferText(uint8_t* buffer, size_t bufferSize, const std::string& text) {
  if (bufferSize == 0) return false;
  // The extra 1 is the terminating zero; a text that exactly fills the buffer without it is
  // refused, not cut.
  if (text.size() + 1 > bufferSize) {
    buffer[0] = 0;
    return false;
  }
  std::memcpy(buffer, text.data(), text.size());
  buffer[text.size()] = 0;
  return true;
}

// An export that failed leaves an empty text.
bool FailText(uint8_t* buffer) {
  // Needs at least one byte; callers have already checked that the buffer holds the stored value.
  buffer[0] = 0;
  return false;
}

bool IsDateTimeType(uint8_t type) {
  return type == kFieldDate || type == kFieldTime || type == kFieldTimestamp;
}

// Stores a date, time or timestamp; false when the buffer cannot hold it.
bool PutDateTimeValue(uint8_t* buffer, size_t bufferSize, uint8_t type, int32_t day, int32_t ms) {
  // A date ignores the milliseconds and a time ignores the day, so callers may always pass both.
  if (bufferSize < static_cast<size_t>(FieldStorageSize(type, 0, 0))) return false;
  if (type == kFieldDate)
    PutInt32(buffer, day);
  else if (type == kFieldTime)
    PutInt32(buffer, ms);
  else
    PutDouble(buffer, static_cast<double>(int64_t{day} * kMsPerEngineDay + ms));
  return true;
}

}  // namespace

TDateTime ParseDateWithFormat(std::string_view text, std::string_view format,
                              const vp::FormatSettings& settings) {
  int32_t day = 0;
  if (!ParseDatePart(text, format, settings, day)) RaiseConvertError(kInvalidDate, text);
  return ld::JoinDateTime(day, 0);
}

TDateTime ParseTimeWithFormat(std::string_view text, std::string_view format) {
  int32_t ms = 0;
  if (!ParseTimePart(text, format, ms)) RaiseConvertError(kInvalidTime, text);
  // A time alone is placed on the day of date-time zero.
  return ld::JoinDateTime(kDayNumberOfDateTimeZero, ms);
}

TDateTime ParseDateTimeWithFormats(std::string_view text, std::string_view dateFormat,
                                   std::string_view timeFormat,
                                   const vp::FormatSettings& settings) {
  // Split here as well as in ParseDateTimeParts, so that an error can name the piece that failed:
  // the whole text for a missing part, otherwise just the date or the time.
  const size_t blank = text.find(' ');
  const std::string_view datePiece = text.substr(0, blank);
  const std::string_view timePiece =
      blank == std::string_view::npos ? std::string_view() : text.substr(blank + 1);
  if (datePiece.empty() || timePiece.empty() || dateFormat.empty() || timeFormat.empty())
    RaiseConvertError(kInvalidDateTime, text);
  int32_t day = 0, ms = 0;
  if (!ParseDatePart(datePiece, dateFormat, settings, day))
    RaiseConvertError(kInvalidDate, datePiece);
  if (!ParseTimePart(timePiece, timeFormat, ms)) RaiseConvertError(kInvalidTime, timePiece);
  return ld::JoinDateTime(day, ms);
}

bool EngineTextToDateTimeValue(uint8_t* buffer, size_t bufferSize, uint8_t type) {
  if (!IsDateTimeType(type)) return true;
  // Copied out first, because the binary value is written over the text.
  const std::string text(ld::ZeroTerminatedText(buffer, bufferSize));
  int32_t day = kDayNumberOfDateTimeZero, ms = 0;
  bool ok = false;
  if (type == kFieldDate)
    ok = ld::ParseEngineDate(text, day);
  else if (type == kFieldTime)
    ok = ld::ParseEngineTime(text, ms);
  else
    ok = ld::ParseEngineTimestamp(text, day, ms);
  if (!ok) day = kDayNumberOfDateTimeZero, ms = 0;
  // The store stands before the test of ok, so the default value is written even when the text was
  // unreadable.
  return PutDateTimeValue(buffer, bufferSize, type, day, ms) && ok;
}

bool FormattedTextToDateTimeValue(uint8_t* buffer, size_t bufferSize, uint8_t type,
                                  std::string_view dateFormat, std::string_view timeFormat,
                                  const vp::FormatSettings& settings) {
  if (!IsDateTimeType(type)) return true;
  const std::string text(ld::ZeroTerminatedText(buffer, bufferSize));
  int32_t day = kDayNumberOfDateTimeZero, ms = 0;
  bool ok = false;
  if (type == kFieldDate) {
    ok = ParseDatePart(text, dateFormat, settings, day);
  } else if (type == kFieldTime) {
    ok = ParseTimePart(text, timeFormat, ms);
  } else {
    bool malformed = false;
    ok = ParseDateTimeParts(text, dateFormat, timeFormat, settings, day, ms, malformed);
  }
  // Both are reset together: a good date followed by a bad time would otherwise leave that date
  // behind in a failed result.
  if (!ok) day = kDayNumberOfDateTimeZero, ms = 0;
  return PutDateTimeValue(buffer, bufferSize, type, day, ms) && ok;
}

bool DateTimeValueToFormattedText(uint8_t* buffer, size_t bufferSize, uint8_t type,
                                  std::string_view dateFormat, std::string_view timeFormat,
                                  const vp::FormatSettings& settings) {
  if (!IsDateTimeType(type)) return true;
  if (bufferSize < static_cast<size_t>(FieldStorageSize(type, 0, 0))) return false;
  int64_t day = kDayNumberOfDateTimeZero, ms = 0;
  if (type == kFieldDate) {
    day = GetInt32(buffer);
  } else if (type == kFieldTime) {
    ms = GetInt32(buffer);
  } else {
    const double rounded = std::nearbyint(GetDouble(buffer));
    // Rejects NaN, negative and too large timestamps before the casts, which need a value in
    // range.
    if (!(rounded >= 0 && rounded < 3652060.0 * 86400000.0)) return FailText(buffer);
    day = static_cast<int64_t>(rounded) / kMsPerEngineDay;
    ms = static_cast<int64_t>(rounded) % kMsPerEngineDay;
  }
  // A timestamp within day 0 passes the test above and is stopped here. Past this point both
  // numbers fit the 32-bit casts.
  if (day < 1 || day > 3652059 || ms < 0 || ms >= kMsPerEngineDay)
    return FailText(buffer);
  const TDateTime value = ld::JoinDateTime(static_cast<int32_t>(day), static_cast<int32_t>(ms));
  // The patterns and the platform's texts are UTF-8; the buffer holds 8-bit text.
  const std::string datePattern = vp::Win1252ToUtf8(dateFormat);
  const std::string timePattern = vp::Win1252ToUtf8(timeFormat);
  std::string utf8;
  if (type == kFieldDate)
    utf8 = vp::FormatDateTime(datePattern, value, settings);
  else if (type == kFieldTime)
    utf8 = vp::FormatDateTime(timePattern, value, settings);
  else
    utf8 = vp::FormatDateTime(datePattern, value, settings) + " " +
           vp::FormatDateTime(timePattern, value, settings);
  const auto text = vp::Utf8ToWin1252(utf8);
  // Fails when the formatted text has characters that Windows-1252 cannot express; the buffer then
  // holds an empty text.
  if (!text) return FailText(buffer);
  return PutBufferText(buffer, bufferSize, *text);
}

bool FormattedTextToNumberValue(uint8_t* buffer, size_t bufferSize, uint8_t type, int32_t scale,
                                char decimalChar) {
  if (type != kFieldFloat && type != kFieldBcd) return true;
  if (bufferSize < static_cast<size_t>(FieldStorageSize(type, 0, 0))) return false;
  const std::string text(ld::ZeroTerminatedText(buffer, bufferSize));
  if (type == kFieldFloat) {
    double v = 0;
    const bool ok = ld::ReadFloat(text, decimalChar, v);
    // An unreadable number is stored as 0 and reported by the result; the BCD branch does the
    // same.
    PutDouble(buffer, ok ? v : 0.0);
    return ok;
  }
  Currency c = 0;
  const bool ok = ld::ReadCurrency(text, decimalChar, c);
  CurrencyToBCD(scale, buffer, ok ? c : 0);
  return ok;
}

bool NumberValueToFormattedText(uint8_t* buffer, size_t bufferSize, uint8_t type, char decimalChar) {
  if (type != kFieldFloat && type != kFieldBcd) return true;
  if (bufferSize < static_cast<size_t>(FieldStorageSize(type, 0, 0))) return false;
  std::string text;
  if (type == kFieldFloat) {
    text = ld::FloatText(GetDouble(buffer), decimalChar);
  } else {
    Currency c = 0;
    if (!TryBCDToCurrency(buffer, c)) return FailText(buffer);
    text = ld::CurrencyText(c, decimalChar);
  }
  // The number is already decoded, so the text may overwrite it. If the text does not fit, the
  // number is gone too, as its first byte becomes 0.
  return PutBufferText(buffer, bufferSize, text);
}

double TextToFloatWithSeparator(std::string_view text, char decimalChar) {
  double v = 0;
  // Raises instead of returning 0, unlike the buffer version, which stores 0 and returns false.
  if (!ld::ReadFloat(text, decimalChar, v)) RaiseConvertError(kInvalidFloat, text);
  return v;
}

Currency TextToCurrencyWithSeparator(std::string_view text, char decimalChar) {
  Currency c = 0;
  if (!ld::ReadCurrency(text, decimalChar, c)) RaiseConvertError(kInvalidFloat, text);
  return c;
}

std::string FloatToTextWithSeparator(char decimalChar, double value) {
  return ld::FloatText(value, decimalChar);
}

std::string CurrencyToTextWithSeparator(char decimalChar, Currency value) {
  return ld::CurrencyText(value, decimalChar);
}

}  // namespace korvex
