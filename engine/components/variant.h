// Variant: the value the data-set components hand to their callers and take
// from them (field values, parameters, custom-function results, the key
// values of a search over several fields).
//
// A variant is one of:
//   Unassigned   no value was ever given (the default)
//   Null         the value NULL
//   Boolean, SmallInt (16 bits), Integer (32 bits), LargeInt (64 bits)
//   Float        a double
//   Currency     ten-thousandths in 64 bits (the engine's money form)
//   Bcd          the engine's 34-byte packed decimal
//   DateTime     the classic date-time: days since 30 December 1899, the
//                fraction the time of day
//   Text         UTF-8 text
//   Bytes        a byte string
//   Array        a list of variants (one per field of a search)
//
// The As... conversions follow the classic variant rules, with the German
// texts of the process-wide format settings (platform/core/format_settings.h):
//
//   to Text      Unassigned and Null "", Boolean "Wahr" / "Falsch", numbers
//                in the general form with the decimal separator ("1234,5"),
//                DateTime as short date and long time ("05.03.2024
//                14:05:09"; the time is left out at midnight)
//   to Boolean   numbers: not 0; Text: "Wahr", "True", "Falsch", "False" in
//                any letter case, else a number text
//   to numbers   Boolean True is -1; Float, Currency and DateTime round to
//                the nearest integer, halves to the even one; Text is an
//                integer text, or a number text rounded like a Float
//   to DateTime  numbers count days as the classic date-time does; Text is a
//                date, a time, or a date and a time in the settings' formats
//   to Currency  Float is rounded to four decimals; Text in the settings'
//                format, exact to four decimals
//   Unassigned converts to 0, false, "" and the empty byte string; Null
//   converts only to Text. Everything else that has no rule above (Bytes and
//   Arrays into anything but themselves, a text that is no number, a number
//   outside the target's range) raises EVariantError "Could not convert
//   variant of type (String) into type (Double)".
//
// The engine's timestamp (day number x 86,400,000 + milliseconds of the day;
// 30 December 1899 is day 693594) is reached through FromEngineTimestamp and
// AsEngineTimestamp.
//
// A variant is a value: copies are independent. Safe from any thread as
// long as one variant is not written by one thread while another uses it.
#pragma once

#include "engine/support/field_types.h"
#include "platform/core/date_time.h"

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace korvex {

using varnis::platform::TDateTime;

enum class TVariantKind : uint8_t {
  Unassigned,
  Null,
  Boolean,
  SmallInt,
  Integer,
  LargeInt,
  Float,
  Currency,
  Bcd,
  DateTime,
  Text,
  Bytes,
  Array,
};

// A conversion the variant rules do not allow.
class EVariantError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

using TBcdImage = std::array<uint8_t, kBcdSize>;

class Variant {
 public:
  Variant() = default;  // Unassigned
  Variant(bool value);
  Variant(int16_t value);
  Variant(int32_t value);
  Variant(int64_t value);
  Variant(double value);
  Variant(const char* utf8);
  Variant(std::string_view utf8);
  Variant(std::string utf8);

  static Variant Null();
  static Variant FromCurrency(Currency value);
  static Variant FromBcd(const TBcdImage& value);
  static Variant FromDateTime(TDateTime value);
  static Variant FromBytes(std::vector<uint8_t> bytes);
  static Variant Array(std::vector<Variant> items);
  // The date-time of an engine timestamp; EVariantError when the timestamp
  // lies outside the years 1..9999.
  static Variant FromEngineTimestamp(double timestamp);

  TVariantKind Kind() const { return kind_; }
  bool IsUnassigned() const { return kind_ == TVariantKind::Unassigned; }
  bool IsNull() const { return kind_ == TVariantKind::Null; }
  // Unassigned or Null: the variant holds no value.
  bool IsUnassignedOrNull() const { return IsUnassigned() || IsNull(); }
  bool IsArray() const { return kind_ == TVariantKind::Array; }

  bool AsBoolean() const;
  int32_t AsInteger() const;
  int64_t AsLargeInt() const;
  double AsFloat() const;
  Currency AsCurrency() const;
  // Through the currency value, with four decimal places.
  TBcdImage AsBcd() const;
  TDateTime AsDateTime() const;
  std::string AsText() const;
  std::vector<uint8_t> AsBytes() const;
  // The date-time as engine timestamp; EVariantError for no valid date.
  double AsEngineTimestamp() const;

  // The items of an Array; EVariantError for any other kind.
  const std::vector<Variant>& Items() const;

  // The type's name in conversion errors ("Empty", "Null", "Boolean",
  // "SmallInt", "Integer", "Int64", "Double", "Currency", "FMTBcd", "Date",
  // "String", "Array Byte", "Array Variant").
  static std::string_view KindName(TVariantKind kind);

  // Same kind and same value (Floats compare as doubles).
  friend bool operator==(const Variant&, const Variant&) = default;

 private:
  explicit Variant(TVariantKind kind) : kind_(kind) {}
  [[noreturn]] void RaiseCannotConvert(TVariantKind target) const;
  int64_t RoundedInteger(TVariantKind target, int64_t lowest, int64_t highest) const;

  TVariantKind kind_ = TVariantKind::Unassigned;
  int64_t integer_ = 0;         // Boolean (0 / 1), the integer kinds, Currency
  double real_ = 0;             // Float, DateTime
  std::string text_;            // Text
  std::vector<uint8_t> bytes_;  // Bytes, Bcd
  std::vector<Variant> items_;  // Array
};

}  // namespace korvex
