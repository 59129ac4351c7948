/*
 * Holds one value of a changing kind and converts it on request, raising EVariantError when the
 * value cannot be expressed in the target. The kind decides which member counts: integer_ serves
 * booleans, integers and currency, real_ serves floats and dates, and text_, bytes_ and items_
 * serve the rest. Integer reads go through RoundedInteger, while BCD values reach most other types
 * through AsCurrency. An unassigned value reads as zero, false or empty in the scalar, text and
 * byte reads, whereas Null raises everywhere except in AsText.
 */
#include "engine/components/variant.h"

#include "engine/support/bcd.h"
#include "engine/support/date_helpers.h"
#include "engine/support/literals.h"
#include "engine/support/value_convert.h"
#include "platform/core/format_settings.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <utility>

namespace korvex {

namespace {

using varnis::platform::DefaultFormatSettings;

// AsText writes these words and AsBoolean reads them back, so both must use the same constants.
// AsBoolean accepts the English words as well.
constexpr std::string_view kTrueText = "Wahr";
constexpr std::string_view kFalseText = "Falsch";

// Strips spaces and tabs only, not line breaks. The result is a view into the caller's text and
// must not outlive it.
std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Folds only A to Z, so the result does not depend on the locale and bytes of UTF-8 sequences are
// compared exactly.
bool SameAsciiText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// A decimal integer text: blanks, an optional sign, digits, blanks.
bool ReadWholeNumber(std::string_view text, int64_t& value) {
  text = TrimBlanks(text);
  // std::from_chars does not accept a leading plus sign, so it is removed first.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return false;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be used up: "12.5" stops at the point and fails here, which lets the
  // callers try it as a float. A number beyond 64 bits fails as well.
  return ec == std::errc() && end == text.data() + text.size();
}

// Uses the decimal separator of the default format settings, so the accepted text depends on them.
bool ReadFloat(std::string_view text, double& value) {
  return varnis::platform::TryStrToFloat(TrimBlanks(text), value, DefaultFormatSettings());
}

// Ten-thousandths to the nearest whole unit, halves to the even one.
int64_t RoundCurrencyToWhole(Currency value) {
  int64_t whole = value / kCurrencyOne;
  const int64_t rest = value % kCurrencyOne;
  const int64_t half = kCurrencyOne / 2;
  const int64_t magnitude = rest < 0 ? -rest : rest;
  // Division truncates toward zero and the remainder keeps the sign, so the step goes away from
  // zero. 25000 gives 2 with rest 5000 and stays 2, 35000 becomes 4, and -15000 becomes -2.
  if (magnitude > half || (magnitude == half && whole % 2 != 0)) whole += rest < 0 ? -1 : 1;
  return whole;
}

// A double rounded to the nearest integer (halves to the even one) when the
// result fits between the bounds.
bool RoundedFits(double value, int64_t lowest, int64_t highest, int64_t& result) {
  // NaN and infinities must go before the cast below, which is undefined for them. On any failure
  // result is left unchanged.
  if (!std::isfinite(value)) return false;
  // Follows the current rounding mode, by default halves to even: 2.5 gives 2 and 3.5 gives 4.
  const double rounded = std::nearbyint(value);
  // 2^63 is the first double above the 64-bit range; the bounds below it are
  // exact doubles for every range used here.
  if (rounded >= 9223372036854775808.0 || rounded < -9223372036854775808.0) return false;
  const auto whole = static_cast<int64_t>(rounded);
  if (whole < lowest || whole > highest) return false;
  result = whole;
  return true;
}

}  // namespace

// Stored as 1, although the numeric conversions give -1 for true.
Variant::Variant(bool value) : kind_(TVariantKind::Boolean), integer_(value ? 1 : 0) {}
Variant::Variant(int16_t value) : kind_(TVariantKind::SmallInt), integer_(value) {}
Variant::Variant(int32_t value) : kind_(TVariantKind::Integer), integer_(value) {}
Variant::Variant(int64_t value) : kind_(TVariantKind::LargeInt), integer_(value) {}
Variant::Variant(double value) : kind_(TVariantKind::Float), real_(value) {}
// Without this overload a string literal would convert to bool rather than to a string. The
// pointer must not be null.
Variant::Variant(const char* utf8) : Variant(std::string(utf8)) {}
Variant::Variant(std::string_view utf8) : Variant(std::string(utf8)) {}
Variant::Variant(std::string utf8) : kind_(TVariantKind::Text), text_(std::move(utf8)) {}

Variant Variant::Null() { return Variant(TVariantKind::Null); }

Variant Variant::FromCurrency(Currency value) {
  Variant v(TVariantKind::Currency);
  // Kept as ten-thousandths, so 1.25 is stored as 12500. The raw number means something else than
  // in an integer variant, and only the kind tells them apart.
  v.integer_ = value;
  return v;
}

Variant Variant::FromBcd(const TBcdImage& value) {
  Variant v(TVariantKind::Bcd);
  // The image is copied whole, so bytes_ has exactly the size that AsBcd copies back.
  v.bytes_.assign(value.begin(), value.end());
  return v;
}

Variant Variant::FromDateTime(TDateTime value) {
  Variant v(TVariantKind::DateTime);
  v.real_ = value;
  return v;
}

Variant Variant::FromBytes(std::vector<uint8_t> bytes) {
  Variant v(TVariantKind::Bytes);
  v.bytes_ = std::move(bytes);
  return v;
}

Variant Variant::Array(std::vector<Variant> items) {
  Variant v(TVariantKind::Array);
  v.items_ = std::move(items);
  return v;
}

Variant Variant::FromEngineTimestamp(double timestamp) {
  TDateTime value = 0;
  // The bound lies below 2^63, about 9.22e18, so std::llround cannot overflow. It is tested before
  // the call because the conditions run from left to right.
  if (!std::isfinite(timestamp) || std::fabs(timestamp) > 9.0e18 ||
      !TimestampToDateTime(std::llround(timestamp), value)) {
    throw EVariantError("Could not convert variant of type (Double) into type (Date)");
  }
  return FromDateTime(value);
}

// These names appear in the conversion errors, and some differ from the enumerators, such as
// "Double" for Float.
std::string_view Variant::KindName(TVariantKind kind) {
  switch (kind) {
    case TVariantKind::Unassigned: return "Empty";
    case TVariantKind::Null: return "Null";
    case TVariantKind::Boolean: return "Boolean";
    case TVariantKind::SmallInt: return "SmallInt";
    case TVariantKind::Integer: return "Integer";
    case TVariantKind::LargeInt: return "Int64";
    case TVariantKind::Float: return "Double";
    case TVariantKind::Currency: return "Currency";
    case TVariantKind::Bcd: return "FMTBcd";
    case TVariantKind::DateTime: return "Date";
    case TVariantKind::Text: return "String";
    case TVariantKind::Bytes: return "Array Byte";
    case TVariantKind::Array: return "Array Variant";
  }
  return "Unknown";
}

// Does not return. The conversions end with this call in place of a return statement.
void Variant::RaiseCannotConvert(TVariantKind target) const {
  throw EVariantError("Could not convert variant of type (" + std::string(KindName(kind_)) +
                      ") into type (" + std::string(KindName(target)) + ")");
}

// Shared by AsInteger and AsLargeInt, which differ only in bounds and in the target named in the
// error. A value outside the bounds raises and is never clipped.
int64_t Variant::RoundedInteger(TVariantKind target, int64_t lowest, int64_t highest) const {
  int64_t result = 0;
  bool fits = false;
  switch (kind_) {
    case TVariantKind::Unassigned: return 0;
    // True is -1, with all bits set, and not the stored 1. This return and the one above skip the
    // range check, as both callers' ranges include 0 and -1.
    case TVariantKind::Boolean: return integer_ != 0 ? -1 : 0;
    case TVariantKind::SmallInt:
    case TVariantKind::Integer:
    case TVariantKind::LargeInt:
      result = integer_;
      fits = result >= lowest && result <= highest;
      break;
    case TVariantKind::Float:
    case TVariantKind::DateTime: fits = RoundedFits(real_, lowest, highest, result); break;
    case TVariantKind::Currency:
    case TVariantKind::Bcd:
      // A BCD value is first brought to four decimals and then rounded to a whole number, and
      // AsCurrency may raise its own error on the way.
      result = RoundCurrencyToWhole(AsCurrency());
      fits = result >= lowest && result <= highest;
      break;
    case TVariantKind::Text: {
      double real = 0;
      // Whole numbers are tried first because a double is exact only up to 2^53, so a long integer
      // text would lose digits. "2.5" fails here, is read as a float and gives 2.
      if (ReadWholeNumber(text_, result))
        fits = result >= lowest && result <= highest;
      else if (ReadFloat(text_, real))
        fits = RoundedFits(real, lowest, highest, result);
      break;
    }
    case TVariantKind::Null:
    case TVariantKind::Bytes:
    case TVariantKind::Array: break;
  }
  if (!fits) RaiseCannotConvert(target);
  return result;
}

bool Variant::AsBoolean() const {
  switch (kind_) {
    case TVariantKind::Unassigned: return false;
    case TVariantKind::Boolean:
    case TVariantKind::SmallInt:
    case TVariantKind::Integer:
    case TVariantKind::LargeInt:
    // The scaled currency is zero exactly when the amount is, so no division is needed.
    case TVariantKind::Currency: return integer_ != 0;
    case TVariantKind::Float:
    case TVariantKind::DateTime: return real_ != 0;
    case TVariantKind::Bcd: return AsCurrency() != 0;
    case TVariantKind::Text: {
      const std::string_view text = TrimBlanks(text_);
      // The words come before the numbers. Any other text has to be a number, so "0" is false, "2"
      // is true and an empty text matches no word.
      if (SameAsciiText(text, kTrueText) || SameAsciiText(text, "True")) return true;
      if (SameAsciiText(text, kFalseText) || SameAsciiText(text, "False")) return false;
      int64_t whole = 0;
      double real = 0;
      if (ReadWholeNumber(text, whole)) return whole != 0;
      if (ReadFloat(text, real)) return real != 0;
      break;
    }
    case TVariantKind::Null:
    case TVariantKind::Bytes:
    case TVariantKind::Array: break;
  }
  RaiseCannotConvert(TVariantKind::Boolean);
}

int32_t Variant::AsInteger() const {
  // The cast loses nothing, since RoundedInteger has already checked the 32-bit bounds.
  return static_cast<int32_t>(RoundedInteger(TVariantKind::Integer,
                                             std::numeric_limits<int32_t>::min(),
                                             std::numeric_limits<int32_t>::max()));
}

int64_t Variant::AsLargeInt() const {
  return RoundedInteger(TVariantKind::LargeInt, std::numeric_limits<int64_t>::min(),
                        std::numeric_limits<int64_t>::max());
}

double Variant::AsFloat() const {
  switch (kind_) {
    case TVariantKind::Unassigned: return 0;
    case TVariantKind::Boolean: return integer_ != 0 ? -1 : 0;
    case TVariantKind::SmallInt:
    case TVariantKind::Integer:
    case TVariantKind::LargeInt: return static_cast<double>(integer_);
    case TVariantKind::Float:
    case TVariantKind::DateTime: return real_;
    case TVariantKind::Currency:
    // Divides as a double to keep the fraction: 12500 gives 1.25.
    case TVariantKind::Bcd: return static_cast<double>(AsCurrency()) / kCurrencyOne;
    case TVariantKind::Text: {
      double real = 0;
      if (ReadFloat(text_, real)) return real;
      break;
    }
    case TVariantKind::Null:
    case TVariantKind::Bytes:
    case TVariantKind::Array: break;
  }
  RaiseCannotConvert(TVariantKind::Float);
}

Currency Variant::AsCurrency() const {
  constexpr int64_t kLowest = std::numeric_limits<int64_t>::min();
  constexpr int64_t kHighest = std::numeric_limits<int64_t>::max();
  Currency result = 0;
  switch (kind_) {
    case TVariantKind::Unassigned: return 0;
    case TVariantKind::Boolean: return integer_ != 0 ? -kCurrencyOne : 0;
    case TVariantKind::SmallInt:
    case TVariantKind::Integer:
    case TVariantKind::LargeInt:
      // The builtin reports an overflow instead of wrapping, so an integer too large for
      // ten-thousandths reaches the error below.
      if (!__builtin_mul_overflow(integer_, kCurrencyOne, &result)) return result;
      break;
    case TVariantKind::Currency: return integer_;
    case TVariantKind::Float:
    case TVariantKind::DateTime:
      // Scales before rounding so that four decimals survive: 2.5 becomes 25000.
      if (RoundedFits(real_ * kCurrencyOne, kLowest, kHighest, result)) return result;
      break;
    case TVariantKind::Bcd:
      if (TryBCDToCurrency(bytes_.data(), result)) return result;
      break;
    case TVariantKind::Text:
      // A bad text raises EConvertError here. It is caught so that callers see the same
      // EVariantError as for the other kinds.
      try {
        return TextToCurrencyWithSeparator(TrimBlanks(text_),
                                           DefaultFormatSettings().decimalSeparator);
      } catch (const EConvertError&) {
      }
      break;
    case TVariantKind::Null:
    case TVariantKind::Bytes:
    case TVariantKind::Array: break;
  }
  RaiseCannotConvert(TVariantKind::Currency);
}

TBcdImage Variant::AsBcd() const {
  TBcdImage image{};
  // A BCD value is returned unchanged and keeps all its digits. Other kinds pass through Currency
  // and so have at most four decimals.
  if (kind_ == TVariantKind::Bcd) {
    std::copy(bytes_.begin(), bytes_.end(), image.begin());
    return image;
  }
  try {
    CurrencyToBCD(4, image.data(), AsCurrency());
  } catch (const EVariantError&) {
    // Raised again so that the message names FMTBcd as the target and not the Currency step in
    // between.
    RaiseCannotConvert(TVariantKind::Bcd);
  }
  return image;
}

TDateTime Variant::AsDateTime() const {
  switch (kind_) {
    case TVariantKind::DateTime: return real_;
    case TVariantKind::Text: {
      TDateTime value = 0;
      if (varnis::platform::TryStrToDateTime(TrimBlanks(text_), value, DefaultFormatSettings()))
        return value;
      break;
    }
    case TVariantKind::Null:
    case TVariantKind::Bytes:
    case TVariantKind::Array: break;
    // The numeric kinds and an unassigned value are taken as a date number directly, so an integer
    // 2 gives the date value 2.0.
    default: return AsFloat();
  }
  RaiseCannotConvert(TVariantKind::DateTime);
}

std::string Variant::AsText() const {
  const char separator = DefaultFormatSettings().decimalSeparator;
  switch (kind_) {
    case TVariantKind::Unassigned:
    // Null gives an empty text here, so the text alone does not tell it from an empty string.
    case TVariantKind::Null: return {};
    case TVariantKind::Boolean: return std::string(integer_ != 0 ? kTrueText : kFalseText);
    case TVariantKind::SmallInt:
    case TVariantKind::Integer:
    case TVariantKind::LargeInt: return std::to_string(integer_);
    case TVariantKind::Float: return varnis::platform::FloatToStr(real_, DefaultFormatSettings());
    case TVariantKind::Currency:
    // BCD values go through Currency, so the text shows no more than four decimals, and a value
    // outside the currency range raises.
    case TVariantKind::Bcd: return CurrencyToTextWithSeparator(separator, AsCurrency());
    case TVariantKind::DateTime:
      return varnis::platform::FormatDateTime("c", real_, DefaultFormatSettings());
    case TVariantKind::Text: return text_;
    case TVariantKind::Bytes:
    case TVariantKind::Array: break;
  }
  RaiseCannotConvert(TVariantKind::Text);
}

std::vector<uint8_t> Variant::AsBytes() const {
  // Only an unassigned value counts as empty. Null and even text raise, as no encoding is applied.
  if (kind_ == TVariantKind::Unassigned) return {};
  if (kind_ != TVariantKind::Bytes) RaiseCannotConvert(TVariantKind::Bytes);
  return bytes_;
}

// Inverse of FromEngineTimestamp. AsDateTime raises first if the value is no date, and the error
// here covers dates that have no timestamp. Its text is built by hand because no variant kind
// stands for a timestamp.
double Variant::AsEngineTimestamp() const {
  int64_t timestamp = 0;
  if (!DateTimeToTimestamp(AsDateTime(), timestamp))
    throw EVariantError("Could not convert variant of type (" + std::string(KindName(kind_)) +
                        ") into type (Timestamp)");
  return static_cast<double>(timestamp);
}

// Returns a reference into this variant, valid only while the variant lives and is not changed. An
// unassigned value raises here, unlike in AsBytes.
const std::vector<Variant>& Variant::Items() const {
  if (kind_ != TVariantKind::Array) RaiseCannotConvert(TVariantKind::Array);
  return items_;
}

}  // namespace korvex
