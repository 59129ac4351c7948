/*
 * Lets a data set work on an engine table cursor: it maps field descriptors to data-set types,
 * converts stored bytes to field values and back, and reads, edits, posts and deletes records. The
 * base class's conversions take cursor and record buffer as arguments; TKORVEXDataSet passes its
 * own cursor and the buffer GetActiveRecBuf picks for the current state. Record reads fill
 * readBuffer_ first and reach record_, the shown record, only on success. cursorMoved_ notes that
 * the cursor may have left that record, and PutCursorOnShownRecord returns it by the saved
 * bookmark before an edit or delete.
 */
#include "engine/components/cursor_data_set.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <optional>

#include "engine/components/blob_stream.h"
#include "engine/components/engine_component.h"
#include "engine/components/engine_text.h"
#include "engine/components/src/engine_boundary.h"
#include "engine/core/table_file_header.h"
#include "engine/support/bcd.h"
#include "engine/support/engine_error.h"
#include "engine/support/field_types.h"
#include "engine/support/os_errors.h"
#include "platform/core/byte_codec.h"
#include "platform/core/format_settings.h"
#include "platform/core/win1252.h"

namespace korvex {

using varnis::platform::EDatabaseError;
using varnis::platform::TDataSetState;
using varnis::platform::TField;
using varnis::platform::TFieldValue;
using varnis::platform::TGetMode;
using varnis::platform::TGetResult;

namespace {

// Reads a text in place at its offset in the descriptor's bytes, then turns it from the engine's
// text form into the data set's.
std::string DescText(const TFieldDesc& descriptor, size_t offset, size_t length) {
  return FromEngineText(DecodeShortText(&descriptor.Bytes()[offset], length));
}

// The data-set type and size of an engine type and subtype.
void MapEngineType(const TFieldDesc& descriptor, TFieldType& type, int& size) {
  // The size stays 0 except for strings, bytes, variable bytes and BCD; for BCD it is the declared
  // scale, not a length.
  size = 0;
  const uint8_t subtype = descriptor.Subtype();
  switch (descriptor.Type()) {
    case kFieldString:
      type = subtype == kSubtypeFixedText ? TFieldType::ftFixedChar
             : subtype == kSubtypeWideText ? TFieldType::ftWideString
             : subtype == kSubtypeGuid     ? TFieldType::ftGuid
                                           : TFieldType::ftString;
      size = descriptor.DeclaredSize();
      return;
    case kFieldDate: type = TFieldType::ftDate; return;
    case kFieldBlob:
      // The choice of ftMemo matters beyond display: ReadFieldValue and WriteBlobValue convert
      // text for ftMemo and pass the other BLOBs on as raw bytes.
      type = (subtype == 22 || subtype == 24 || subtype == 33) ? TFieldType::ftMemo
             : subtype == kSubtypeGraphic                     ? TFieldType::ftGraphic
                                                              : TFieldType::ftBlob;
      return;
    case kFieldBoolean: type = TFieldType::ftBoolean; return;
    case kFieldSmallInt: type = TFieldType::ftSmallint; return;
    case kFieldInteger: type = subtype == kSubtypeAutoInc ? TFieldType::ftAutoInc : TFieldType::ftInteger; return;
    case kFieldFloat: type = subtype == kSubtypeMoney ? TFieldType::ftCurrency : TFieldType::ftFloat; return;
    case kFieldBcd:
      type = TFieldType::ftBCD;
      size = descriptor.DeclaredScale();
      return;
    case kFieldBytes:
      type = TFieldType::ftBytes;
      size = descriptor.DeclaredSize();
      return;
    case kFieldTime: type = TFieldType::ftTime; return;
    case kFieldTimestamp: type = TFieldType::ftDateTime; return;
    case kFieldWord: type = TFieldType::ftWord; return;
    case 13: type = TFieldType::ftInteger; return;
    case kFieldVarBytes:
      type = TFieldType::ftVarBytes;
      size = descriptor.DeclaredSize();
      return;
    case kFieldLargeInt:
    case 19: type = TFieldType::ftLargeint; return;
    case 20: type = TFieldType::ftADT; return;
    case 21: type = TFieldType::ftArray; return;
    case 22: type = TFieldType::ftReference; return;
    case 23: type = TFieldType::ftDataSet; return;
    // An engine type not listed is no error here. AddFieldDef drops fields of ftUnknown, so such a
    // column just gets no definition.
    default: type = TFieldType::ftUnknown; return;
  }
}

// The classic date-time counts days from 30 December 1899, the engine's
// day numbers from 1 January of year 1.
constexpr double kClassicDayZero = 693594;
constexpr double kMillisecondsPerDay = 86400000;

// Being noreturn, it lets the default case of ReadFieldValue end without a return value.
[[noreturn]] void RaiseBadStoredValue(const TField& field, const char* what) {
  throw EDatabaseError("The stored value of field '" + field.FieldName() + "' is " + what);
}

// A variable byte string keeps its length in the first two bytes of the
// field (little-endian), the bytes after it.
constexpr size_t kVarBytesLengthSize = 2;

size_t VarBytesCapacity(size_t storageSize) {
  // A storage size of 2 or less leaves no room for data and gives 0 instead of wrapping round to a
  // huge unsigned number; 12 gives 10.
  return storageSize > kVarBytesLengthSize ? storageSize - kVarBytesLengthSize : 0;
}

void CheckBytesFit(const TField& field, size_t length, size_t capacity) {
  if (length > capacity) {
    throw EDatabaseError("The value of field '" + field.FieldName() + "' is " + std::to_string(length) +
                         " bytes long; the field holds at most " + std::to_string(capacity));
  }
}

// A wide text: UTF-16 code units, little-endian, ended by a zero unit.
TFieldValue WideTextOf(const TField& field, const uint8_t* v, size_t storageSize) {
  std::u16string units;
  // Both bytes of a unit must lie inside the field, so an odd last byte is ignored. A text that
  // fills the field completely needs no zero unit to end.
  for (size_t i = 0; i + 1 < storageSize; i += 2) {
    const uint16_t unit = varnis::platform::DecodeFixed16(v + i);
    if (unit == 0) break;
    units.push_back(static_cast<char16_t>(unit));
  }
  std::optional<std::string> text = varnis::platform::Utf16ToUtf8(units);
  if (!text) RaiseBadStoredValue(field, "no valid wide text");
  return *std::move(text);
}

// The wide text of a value, cut to `maxUnits` units without splitting a
// character, with its zero unit.
std::vector<uint8_t> WideTextBytes(const TField& field, const TFieldValue& value, size_t maxUnits) {
  std::optional<std::u16string> units = varnis::platform::Utf8ToUtf16(value.AsString());
  if (!units) throw EDatabaseError("The text of field " + field.FieldName() + " is not valid UTF-8");
  if (units->size() > maxUnits) {
    units->resize(maxUnits);
    // The cut can fall between the two halves of a surrogate pair, so a high half (0xD800 to
    // 0xDBFF) left at the end goes too. With maxUnits 3, "ab" and an emoji make 4 units, are cut
    // to 3 and end up as 2.
    if (!units->empty() && units->back() >= 0xD800 && units->back() <= 0xDBFF) units->pop_back();
  }
  // The vector starts as zeros, so the zero unit at the end is already there: 2 units give 6
  // bytes.
  std::vector<uint8_t> bytes(2 * units->size() + 2, 0);
  for (size_t i = 0; i < units->size(); ++i) varnis::platform::EncodeFixed16(&bytes[2 * i], (*units)[i]);
  return bytes;
}

// A number as currency: rounded to four decimals, halves to the even one.
Currency CurrencyOf(const TField& field, double value) {
  // nearbyint follows the current rounding mode, which by default takes halves to the even number:
  // 0.03125 is 312.5 and becomes 312, while 0.09375 is 937.5 and becomes 938.
  const double scaled = std::nearbyint(value * kCurrencyOne);
  // The test is negated so that NaN, for which both comparisons are false, is refused as well. The
  // upper bound is excluded because 2^63 no longer fits a signed 64-bit number, and a cast out of
  // range is undefined.
  if (!(scaled >= -9223372036854775808.0 && scaled < 9223372036854775808.0)) {
    throw EDatabaseError(varnis::platform::FloatToStr(value) + " is not a valid value for field '" +
                         field.FieldName() + "'");
  }
  return static_cast<Currency>(scaled);
}

}  // namespace

// FieldNo is the number the descriptor itself carries. Callers that reach fields by list position
// must replace it, as AddFieldDefsOf does.
TFieldDescAttributes GetFieldDescAttributes(const TFieldDesc& descriptor) {
  TFieldDescAttributes attributes;
  attributes.FieldNo = varnis::platform::DecodeFixed16(&descriptor.Bytes()[kFieldDescNumberOffset]);
  attributes.Name = DescText(descriptor, kFieldDescNameOffset, 60);
  MapEngineType(descriptor, attributes.DataType, attributes.Size);
  attributes.Required = descriptor.Bytes()[kFieldDescRequiredOffset] != 0;
  attributes.DefaultValue = DescText(descriptor, kFieldDescDefaultOffset, 100);
  attributes.MinValue = DescText(descriptor, kFieldDescMinimumOffset, 100);
  attributes.MaxValue = DescText(descriptor, kFieldDescMaximumOffset, 100);
  attributes.Description = DescText(descriptor, kFieldDescDescriptionOffset, 100);
  const uint8_t charCase = descriptor.Bytes()[kFieldDescCharCaseOffset];
  // A stored byte above 2 falls back to fcNoChange instead of being cast to the enumeration
  // unchecked.
  attributes.CharCase = charCase <= 2 ? static_cast<TFieldCharCase>(charCase) : TFieldCharCase::fcNoChange;
  attributes.Compression = descriptor.Bytes()[kFieldDescCompressionOffset];
  return attributes;
}

// ---- The base ----------------------------------------------------------------------

void TKORVEXBaseDataSet::AddFieldDef(const TFieldDescAttributes& a) {
  if (a.DataType == TFieldType::ftUnknown) return;
  // An auto-increment field is not defined as required, whatever its descriptor says, so a new
  // record may leave it empty.
  FieldDefs().Add(a.FieldNo, a.Name, a.DataType, a.Size, a.Required && a.DataType != TFieldType::ftAutoInc,
                  a.DefaultValue, a.MinValue, a.MaxValue, a.Description, a.CharCase, a.Compression);
}

// `tableNumbering` picks one of two numberings: the table's own fields or the cursor's field list.
// The count, the descriptor and every later access to a value must use the same choice, or a
// number would reach another field.
void TKORVEXBaseDataSet::AddFieldDefsOf(TDataCursor& cursor, bool tableNumbering) {
  const int count = tableNumbering ? cursor.GetFieldCount() : cursor.FieldCount();
  for (int position = 1; position <= count; ++position) {
    const TFieldDesc& descriptor =
        CallEngine([&]() -> const TFieldDesc& {
          return tableNumbering ? cursor.GetTableFieldDesc(position) : cursor.GetFieldDesc(position);
        });
    // A hidden field gets no definition but still uses up its position, so the numbers can have
    // gaps: with the second of three fields hidden, the definitions are numbered 1 and 3.
    if (descriptor.Bytes()[kFieldDescHiddenOffset] != 0) continue;
    TFieldDescAttributes attributes = GetFieldDescAttributes(descriptor);
    // Field access goes by position in the list the definitions came from.
    attributes.FieldNo = position;
    AddFieldDef(attributes);
  }
}

TActiveIndexInfo TKORVEXBaseDataSet::ReadActiveIndexInfo(const TDataCursor& cursor) {
  const int active = cursor.ActiveIndex().Number();
  const TIndexDesc& descriptor = CallEngine([&]() -> const TIndexDesc& {
    // In physical order no index is active, so descriptor 0 is asked for instead of the active
    // number.
    return cursor.GetIndexDesc(cursor.ActiveIndex().IsPhysicalOrder() ? 0 : active);
  });
  TActiveIndexInfo info;
  info.CaseInsensitive = descriptor.CaseInsensitive();
  info.KeySize = descriptor.KeySize();
  for (int i = 0; i < descriptor.FieldCount(); ++i) {
    info.FieldNumbers.push_back(static_cast<uint16_t>(descriptor.FieldNumber(i)));
  }
  return info;
}

bool TKORVEXBaseDataSet::IsFieldOfIndex(const TActiveIndexInfo& index, const TField& field) {
  // A number of 0 or less belongs to no stored column; without this test the cast below would turn
  // -1 into 65535.
  if (field.FieldNo() <= 0) return false;
  return std::find(index.FieldNumbers.begin(), index.FieldNumbers.end(), static_cast<uint16_t>(field.FieldNo())) !=
         index.FieldNumbers.end();
}

// Fetches the raw bytes in the chosen numbering and decodes them by the engine's type, not by the
// field's data-set type; only the choice between memo text and BLOB bytes looks at the field. A
// NULL gives an empty value.
TFieldValue TKORVEXBaseDataSet::ReadFieldValue(TDataCursor& cursor, const TField& field, const uint8_t* record,
                                               bool tableNumbering) {
  const TFieldDesc& descriptor = CallEngine([&]() -> const TFieldDesc& {
    return tableNumbering ? cursor.GetTableFieldDesc(field.FieldNo()) : cursor.GetFieldDesc(field.FieldNo());
  });
  // The buffer is zeroed and longer than the field, so a text that fills its whole storage still
  // meets a zero where the string read below stops.
  std::vector<uint8_t> value(static_cast<size_t>(descriptor.StorageSize()) + 17, 0);
  bool isNull = true;
  CallEngine([&] {
    if (tableNumbering) {
      cursor.GetTableFieldValue(field.FieldNo(), record, value.data(), isNull);
    } else {
      cursor.GetFieldValue(field.FieldNo(), record, value.data(), isNull);
    }
  });
  if (isNull) return {};
  const uint8_t* v = value.data();
  const size_t storageSize = descriptor.StorageSize();
  using varnis::platform::DecodeFixed16;
  using varnis::platform::DecodeFixed32;
  using varnis::platform::DecodeFixed64;
  switch (descriptor.Type()) {
    case kFieldString:
      if (descriptor.Subtype() == kSubtypeWideText) return WideTextOf(field, v, storageSize);
      return FromEngineText(reinterpret_cast<const char*>(v));
    case kFieldBlob: {
      std::vector<uint8_t> contents;
      // The record holds only a reference to a BLOB, so the contents need a second read through
      // the cursor.
      CallEngine([&] { cursor.ReadBlobContents(descriptor, record, contents); });
      if (field.DataType() == TFieldType::ftMemo) return FromEngineText(std::string(contents.begin(), contents.end()));
      return contents;
    }
    case kFieldBcd: {
      Currency amount = 0;
      if (!TryBCDToCurrency(v, amount)) RaiseBadStoredValue(field, "no valid BCD number");
      // The number passes through Currency, so it comes back with at most four decimals: 12.3456
      // is held as 123456 and divided again.
      return static_cast<double>(amount) / kCurrencyOne;
    }
    case kFieldBytes: return std::vector<uint8_t>(v, v + storageSize);
    case kFieldVarBytes: {
      const size_t length = DecodeFixed16(v);
      // The length comes from the stored record and may be wrong. It is checked before use, since
      // the copy below would otherwise run past the field.
      if (length > VarBytesCapacity(storageSize)) RaiseBadStoredValue(field, "longer than the field");
      return std::vector<uint8_t>(v + kVarBytesLengthSize, v + kVarBytesLengthSize + length);
    }
    case kFieldBoolean: return DecodeFixed16(v) != 0;
    // The cast to int16_t comes before the widening and keeps the sign: the bytes FF FF read as -1
    // here and as 65535 in a word field.
    case kFieldSmallInt: return int64_t{static_cast<int16_t>(DecodeFixed16(v))};
    case kFieldWord: return int64_t{DecodeFixed16(v)};
    case kFieldInteger:
    case 13: return int64_t{static_cast<int32_t>(DecodeFixed32(v))};
    case kFieldLargeInt: return static_cast<int64_t>(DecodeFixed64(v));
    case kFieldFloat: return std::bit_cast<double>(DecodeFixed64(v));
    // Engine day 693594 gives 0, and earlier days give negative values.
    case kFieldDate: return static_cast<int32_t>(DecodeFixed32(v)) - kClassicDayZero;
    case kFieldTime: return static_cast<int32_t>(DecodeFixed32(v)) / kMillisecondsPerDay;
    // Timestamps are milliseconds on the engine's day count. Noon of day 693595 is 693595.5 days
    // of milliseconds and reads back as 1.5, which is 31 December 1899, 12:00.
    case kFieldTimestamp: return std::bit_cast<double>(DecodeFixed64(v)) / kMillisecondsPerDay - kClassicDayZero;
    default: RaiseBadStoredValue(field, "of a type the data set does not know");
  }
}

// Encodes the value in the engine's layout into a local buffer and hands that to the cursor, which
// sets the field in `record`. For a NULL value `source` stays null. BLOBs leave early, because
// their contents are not kept in the record.
void TKORVEXBaseDataSet::WriteFieldValue(TDataCursor& cursor, const TField& field, uint8_t* record,
                                         const TFieldValue& value, bool tableNumbering) {
  const TFieldDesc& descriptor = CallEngine([&]() -> const TFieldDesc& {
    return tableNumbering ? cursor.GetTableFieldDesc(field.FieldNo()) : cursor.GetFieldDesc(field.FieldNo());
  });
  if (descriptor.Type() == kFieldBlob) {
    WriteBlobValue(cursor, field, record, value, tableNumbering);
    return;
  }
  const size_t storageSize = descriptor.StorageSize();
  std::vector<uint8_t> bytes(storageSize + 17, 0);
  const uint8_t* source = nullptr;
  if (!value.IsNull()) {
    source = bytes.data();
    uint8_t* v = bytes.data();
    using varnis::platform::EncodeFixed16;
    using varnis::platform::EncodeFixed32;
    using varnis::platform::EncodeFixed64;
    // Refuses a number out of range instead of cutting off its high bits: 40000 in a smallint
    // would otherwise be stored as -25536.
    auto integerIn = [&](int64_t low, int64_t high) {
      const int64_t n = value.AsInteger();
      if (n < low || n > high) {
        throw EDatabaseError(std::to_string(n) + " is not a valid value for field '" + field.FieldName() +
                             "'. The allowed range is " + std::to_string(low) + " to " + std::to_string(high));
      }
      return n;
    };
    switch (descriptor.Type()) {
      case kFieldString: {
        if (descriptor.Subtype() == kSubtypeWideText) {
          bytes = WideTextBytes(field, value, storageSize / 2);
          // Replacing `bytes` can move its storage, so `source` is taken again; the pointer set
          // before the switch may no longer be valid.
          source = bytes.data();
          break;
        }
        const std::string text = ToEngineText(value.AsString(), "field " + field.FieldName());
        // The engine keeps at most the field's length of a zero-ended text.
        bytes.assign(text.begin(), text.end());
        bytes.push_back(0);
        source = bytes.data();
        break;
      }
      case kFieldBoolean: EncodeFixed16(v, value.AsBoolean() ? 1 : 0); break;
      case kFieldSmallInt: EncodeFixed16(v, static_cast<uint16_t>(integerIn(-32768, 32767))); break;
      case kFieldWord: EncodeFixed16(v, static_cast<uint16_t>(integerIn(0, 65535))); break;
      case kFieldInteger:
      case 13: EncodeFixed32(v, static_cast<uint32_t>(integerIn(INT32_MIN, INT32_MAX))); break;
      case kFieldLargeInt: EncodeFixed64(v, static_cast<uint64_t>(value.AsInteger())); break;
      case kFieldFloat: EncodeFixed64(v, std::bit_cast<uint64_t>(value.AsFloat())); break;
      case kFieldDate:
        // floor drops the time of day: 1.75 becomes 693595.75, is stored as 693595 and reads back
        // as 1.
        EncodeFixed32(v, static_cast<uint32_t>(static_cast<int32_t>(std::floor(value.AsFloat() + kClassicDayZero))));
        break;
      case kFieldTime: {
        const double day = value.AsFloat();
        // A time field keeps only the part of the value after the day: 2.25 gives 0.25, stored as
        // 21600000 milliseconds.
        const double fraction = day - std::floor(day);
        EncodeFixed32(v, static_cast<uint32_t>(std::llround(fraction * kMillisecondsPerDay)));
        break;
      }
      case kFieldTimestamp:
        // Rounding to a whole millisecond removes the small errors that adding and multiplying
        // doubles leave behind.
        EncodeFixed64(v, std::bit_cast<uint64_t>(std::round((value.AsFloat() + kClassicDayZero) * kMillisecondsPerDay)));
        break;
      // Passes through Currency as the read does, so digits after the fourth decimal are lost even
      // if the declared scale is larger.
      case kFieldBcd: CurrencyToBCD(descriptor.DeclaredScale(), v, CurrencyOf(field, value.AsFloat())); break;
      case kFieldBytes: {
        const std::vector<uint8_t> given = value.AsBytes();
        CheckBytesFit(field, given.size(), storageSize);
        // Shorter contents are filled up by the zeros the buffer began with, and a read returns
        // the whole storage: 3 bytes written to a field of 8 come back as 8.
        std::copy(given.begin(), given.end(), v);
        break;
      }
      case kFieldVarBytes: {
        const std::vector<uint8_t> given = value.AsBytes();
        CheckBytesFit(field, given.size(), VarBytesCapacity(storageSize));
        // The length goes in front of the data, so unlike a plain bytes field this one gives back
        // exactly as many bytes as were written.
        EncodeFixed16(v, static_cast<uint16_t>(given.size()));
        std::copy(given.begin(), given.end(), v + kVarBytesLengthSize);
        break;
      }
      default:
        throw EDatabaseError("Field '" + field.FieldName() + "' is of a type the data set cannot write");
    }
  }
  // The record is touched only here, after the value has passed its conversion and checks, so a
  // refused value leaves the field as it was.
  CallEngine([&] {
    if (tableNumbering) {
      cursor.SetTableFieldValue(field.FieldNo(), record, source, false);
    } else {
      cursor.SetFieldValue(field.FieldNo(), record, source, false, false);
    }
  });
}

// Replaces the whole contents of the BLOB. The value is converted before the engine is called, so
// a text that cannot be converted leaves the old contents in place.
void TKORVEXBaseDataSet::WriteBlobValue(TDataCursor& cursor, const TField& field, uint8_t* record,
                                        const TFieldValue& value, bool tableNumbering) {
  std::string contents;
  if (field.DataType() == TFieldType::ftMemo) {
    contents = ToEngineText(value.AsString(), "field " + field.FieldName());
  } else {
    const std::vector<uint8_t> given = value.AsBytes();
    contents.assign(given.begin(), given.end());
  }
  const int number = field.FieldNo();
  CallEngine([&] {
    // Tested before the BLOB is opened, so contents that are too long change nothing, and before
    // the size is narrowed to 32 bits below.
    if (contents.size() > static_cast<size_t>(kMaxBlobLength)) cursor.RaiseTableError(KORVEX_INVALIDBLOBLEN);
    // Opened to be freed by the write of the record (or by a cancel); an
    // open BLOB of the field is shared. Empty contents make the field NULL.
    uint32_t size = 0;
    cursor.OpenBlob(number, record, TDataCursor::kBlobModeWrite, tableNumbering, true, size);
    // Without this cut, contents shorter than the old ones would leave the old ending behind them.
    cursor.TruncateBlob(number, record, 0, tableNumbering);
    if (!contents.empty()) {
      cursor.PutBlob(number, record, 0, reinterpret_cast<const uint8_t*>(contents.data()),
                     static_cast<uint32_t>(contents.size()), tableNumbering);
    }
  });
}

// Returns the size of the BLOB. `data` grows when needed but is not shortened, so the caller must
// go by the result: 10 bytes read into a vector of 100 leave 90 old bytes after them. An empty
// BLOB leaves `data` untouched.
int TKORVEXBaseDataSet::ReadBlobField(TDataCursor& cursor, int fieldNo, uint8_t* record, bool tableNumbering,
                                      std::vector<uint8_t>& data) {
  return CallEngine([&] {
    uint32_t size = 0;
    cursor.OpenBlob(fieldNo, record, TDataCursor::kBlobModeRead, tableNumbering, false, size);
    try {
      if (size > 0) {
        if (data.size() < size) data.resize(size);
        uint32_t read = 0;
        cursor.GetBlob(fieldNo, record, 0, data.data(), size, read, tableNumbering);
      }
    } catch (...) {
      // The BLOB was opened above and must be freed on this path too, or a failed read would leave
      // it open. The error then goes on to the caller.
      cursor.FreeBlob(fieldNo, record, tableNumbering);
      throw;
    }
    cursor.FreeBlob(fieldNo, record, tableNumbering);
    return static_cast<int>(size);
  });
}

bool TKORVEXBaseDataSet::HoldsOpenBlob(TDataCursor& cursor, int fieldNo, const uint8_t* record,
                                       bool tableNumbering) {
  return CallEngine([&] {
    // Zeroed first, so if the read leaves these bytes alone the result is 0, which counts as not
    // open.
    uint8_t reference[4] = {};
    bool isNull = true;
    if (tableNumbering) {
      cursor.GetTableFieldValue(fieldNo, record, reference, isNull);
    } else {
      cursor.GetFieldValue(fieldNo, record, reference, isNull);
    }
    // Only an open BLOB's handle is negative; a stored chain's reference is not.
    return static_cast<int32_t>(varnis::platform::DecodeFixed32(reference)) < 0;
  });
}

void TKORVEXBaseDataSet::ReleaseBlobField(TDataCursor& cursor, int fieldNo, uint8_t* record, bool tableNumbering) {
  // Freeing depends on this test, so a call for a field whose BLOB is not open does nothing.
  if (HoldsOpenBlob(cursor, fieldNo, record, tableNumbering)) {
    CallEngine([&] { cursor.FreeBlob(fieldNo, record, tableNumbering); });
  }
}

std::unique_ptr<TKORVEXBlobStream> TKORVEXBaseDataSet::CreateBlobStream(TField& field, TBlobStreamMode mode) {
  const TFieldType type = field.DataType();
  // These are the three types MapEngineType gives to engine BLOBs; other fields are refused before
  // a stream is made. The caller owns the stream returned.
  if (type != TFieldType::ftMemo && type != TFieldType::ftBlob && type != TFieldType::ftGraphic) {
    throw EDatabaseError("Field '" + field.DisplayLabel() + "' is not a BLOB field");
  }
  return std::make_unique<TKORVEXBlobStream>(field, mode);
}

// ---- The cursor data set -----------------------------------------------------------------

TKORVEXDataSet::TKORVEXDataSet() = default;

// A destructor must not let an exception out, so an error while freeing the cursor goes to
// InternalHandleException. FreeCursor covers a cursor that is still there after CloseQuietly and
// does nothing when there is none.
TKORVEXDataSet::~TKORVEXDataSet() {
  CloseQuietly();
  try {
    FreeCursor();
  } catch (...) {
    InternalHandleException(std::current_exception());
  }
}

void TKORVEXDataSet::FreeCursor() {
  if (!cursor_) return;
  // The member is emptied before the engine is called. If CloseCursor throws, the data set no
  // longer holds the cursor, a second call does nothing, and the local pointer still destroys it.
  std::unique_ptr<TDataCursor> cursor = std::move(cursor_);
  CallEngine([&] { cursor->CloseCursor(); });
}

void TKORVEXDataSet::InternalOpen() {
  // The cursor must exist first: the field definitions are read from it, and the sizes of the
  // record and bookmark buffers come from it.
  cursor_ = CreateCursor();
  if (!cursor_) throw EDatabaseError("Error creating table handle");
  const uint16_t recordSize = cursor_->RecordSize();
  canModify_ = !cursor_->IsReadOnly();
  FieldDefs().SetUpdated(false);
  FieldDefs().Update();
  record_.assign(recordSize, 0);
  oldValues_.assign(recordSize, 0);
  readBuffer_.assign(recordSize, 0);
  bookmark_.assign(cursor_->GetBookmarkSize(), 0);
  // No record has been read yet, so there is nothing for PutCursorOnShownRecord to return to until
  // GetRecord delivers one.
  hasShown_ = false;
  cursorMoved_ = true;
  recNo_ = 0;
  cursor_->SetReadAheadCount(readAheadCount_);
  CursorOpened();
  OpenSearchState();
  CallEngine([&] { cursor_->SetToBegin(); });
}

void TKORVEXDataSet::InternalClose() {
  record_.clear();
  oldValues_.clear();
  readBuffer_.clear();
  bookmark_.clear();
  hasShown_ = false;
  // The search state is closed while the cursor still exists; freeing the cursor comes last.
  CloseSearchState();
  FreeCursor();
}

void TKORVEXDataSet::InternalInitFieldDefs() {
  ClearFieldDefs();
  // The definitions use the cursor's own numbering, so the reads and writes of this class pass
  // false for `tableNumbering` as well. Without a cursor the list stays empty.
  if (cursor_) AddFieldDefsOf(*cursor_, false);
}

void TKORVEXDataSet::ApplyDisplayLabels() {
  if (!cursor_ || !autoDisplayLabels_) return;
  for (int i = 0; i < FieldCount(); ++i) {
    TField& field = Fields(i);
    // A calculated field has no column in the cursor and so no descriptor to ask for.
    if (field.Calculated()) continue;
    const std::string description =
        DescText(CallEngine([&]() -> const TFieldDesc& { return cursor_->GetFieldDesc(field.FieldNo()); }),
                 kFieldDescDescriptionOffset, 100);
    // A column without a description keeps the label it has.
    if (!description.empty()) field.SetDisplayLabel(description);
  }
}

void TKORVEXDataSet::ApplyFieldOrigins() {
  if (!cursor_) return;
  for (int i = 0; i < FieldCount(); ++i) {
    TField& field = Fields(i);
    if (field.Calculated()) continue;
    // Unlike a display label, the origin is set even when the descriptor's text is empty.
    field.SetOrigin(DescText(cursor_->GetFieldDesc(field.FieldNo()), kFieldDescOriginOffset, 100));
  }
}

void TKORVEXDataSet::SetAutoDisplayLabels(bool on) {
  if (on == autoDisplayLabels_) return;
  autoDisplayLabels_ = on;
  // Switching on takes effect at once in an open data set. Switching off leaves the labels already
  // set, because ApplyDisplayLabels then returns without doing anything.
  if (Active()) ApplyDisplayLabels();
}

int TKORVEXDataSet::GetExactRecordCount() {
  CheckActive();
  return cursor_ ? CallEngine([&] { return cursor_->GetRecordCount(); }) : 0;
}

namespace {

// The list can hold filters that are switched off, so a list that is not empty does not yet mean
// that records are filtered.
bool HasActiveFilter(const TDataCursor& cursor) {
  const auto& filters = cursor.Filters();
  return std::any_of(filters.begin(), filters.end(), [](const auto& filter) { return filter->Active; });
}

}  // namespace

// With an active filter and FilterRecordCounts off, this gives the count of the whole table, which
// can be more than the records the filter lets through. GetExactRecordCount takes the cursor's
// count in either case.
int TKORVEXDataSet::GetRecordCount() {
  CheckActive();
  if (!cursor_) return 0;
  if (!GetEngineComponent().FilterRecordCounts() && HasActiveFilter(*cursor_)) {
    return CallEngine([&] { return cursor_->GetTableRecordCount(); });
  }
  return CallEngine([&] { return cursor_->GetRecordCount(); });
}

bool TKORVEXDataSet::IsSequenced() {
  if (!cursor_) return false;
  // False when a filter is active while FilterRecordCounts is on, which is the case where
  // GetRecordCount does not fall back to the table's count.
  return !GetEngineComponent().FilterRecordCounts() || !HasActiveFilter(*cursor_);
}

void TKORVEXDataSet::SetReadAheadCount(int count) {
  // Zero and negative counts are ignored, so SetBlockReadSize(0) leaves the last read-ahead in
  // force. A count set without a cursor is kept, and InternalOpen passes it on.
  if (count <= 0 || count == readAheadCount_) return;
  readAheadCount_ = count;
  if (cursor_) cursor_->SetReadAheadCount(count);
}

void TKORVEXDataSet::SetBlockReadSize(int size) {
  TKORVEXBaseDataSet::SetBlockReadSize(size);
  SetReadAheadCount(size);
}

bool TKORVEXDataSet::GetCurrentRecord(std::vector<uint8_t>& record) {
  // A new record is not stored yet.
  if (!cursor_ || IsEmpty() || !hasShown_ || State() == TDataSetState::dsInsert) return false;
  // The cursor may have moved since the record was shown. If that record can no longer be found,
  // the answer is false rather than an error.
  if (!PutCursorOnShownRecord(false)) return false;
  // The engine works on a copy, so record_ stays as shown; the caller's `record` changes only when
  // a record was delivered.
  readBuffer_ = record_;
  const uint16_t code = CallEngine([&] { return cursor_->GetCurrentRecord(readBuffer_.data(), false); });
  if (code != TDataCursor::kRecordDelivered) return false;
  record = readBuffer_;
  return true;
}

int TKORVEXDataSet::GetRecNo() { return recNo_; }

void TKORVEXDataSet::InternalFirst() {
  // Set before the engine call, so the mark holds even if the call throws. InternalLast and
  // InternalSetToRecNo do the same.
  cursorMoved_ = true;
  CallEngine([&] { cursor_->SetToBegin(); });
}

void TKORVEXDataSet::InternalLast() {
  cursorMoved_ = true;
  CallEngine([&] { cursor_->SetToEnd(); });
}

bool TKORVEXDataSet::InternalSetToRecNo(int n) {
  cursorMoved_ = true;
  return CallEngine([&] { return cursor_->SetToRecNo(n); });
}

// Reads the current, next or prior record, then takes over its bytes, bookmark and number. When no
// record is delivered the shown record stays, though the cursor may have moved. `doCheck` decides
// whether a failure is thrown or returned as grError; reaching either end is reported by the
// result and does not throw.
TGetResult TKORVEXDataSet::GetRecord(TGetMode mode, bool doCheck) {
  if (!cursor_) return TGetResult::grError;
  uint16_t code = 0;
  try {
    code = CallEngine([&] {
      switch (mode) {
        case TGetMode::gmCurrent: return cursor_->GetCurrentRecord(readBuffer_.data(), false);
        case TGetMode::gmNext: return cursor_->GetNextRecord(readBuffer_.data());
        case TGetMode::gmPrior: return cursor_->GetPriorRecord(readBuffer_.data());
      }
      return uint16_t{KORVEX_NOCURRREC};
    });
  } catch (...) {
    // The cursor may stand anywhere after a failed read.
    cursorMoved_ = true;
    if (doCheck) throw;
    return TGetResult::grError;
  }
  if (code == TDataCursor::kRecordDelivered) {
    record_ = readBuffer_;
    CallEngine([&] {
      // The bookmark must be taken while the cursor still stands on the record just copied, since
      // PutCursorOnShownRecord later searches by it.
      cursor_->GetBookmark(bookmark_.data());
      recNo_ = cursor_->GetRecNo();
    });
    hasShown_ = true;
    cursorMoved_ = false;
    return TGetResult::grOK;
  }
  // At either end, or after an error code, the cursor no longer stands on the shown record, so the
  // next edit or delete must go back by the bookmark.
  cursorMoved_ = true;
  if (code == KORVEX_BOF) return TGetResult::grBOF;
  if (code == KORVEX_EOF) return TGetResult::grEOF;
  if (doCheck) CallEngine([&] { cursor_->RaiseTableError(code); });
  return TGetResult::grError;
}

bool TKORVEXDataSet::PutCursorOnShownRecord(bool raiseWhenGone) {
  // With no cursor or no shown record there is nothing to restore, and that counts as success.
  // True therefore does not prove that a record is there, and GetCurrentRecord tests hasShown_
  // itself.
  if (!cursor_ || !hasShown_) return true;
  // The mark alone is not enough: a cursor that reports its begin or end is also put back by the
  // bookmark.
  if (!cursorMoved_ && !cursor_->Bof() && !cursor_->Eof()) return true;
  // Only an exact hit counts. Otherwise the cursor may stand on another record, so cursorMoved_
  // stays as it is and the caller gets false or an error.
  const bool exact = CallEngine([&] { return cursor_->SetToBookmark(bookmark_.data(), false, false); });
  if (exact) {
    cursorMoved_ = false;
    return true;
  }
  if (raiseWhenGone) CallEngine([&] { cursor_->RaiseTableError(KORVEX_KEYORRECDELETED); });
  return false;
}

// The engine zero-fills a buffer it could not fill: every read and
// preparation goes into the scratch buffer, and the shown record changes
// only when it succeeded.
void TKORVEXDataSet::InternalInitRecord() {
  // With copyOnAppend_ a new record starts as a clone of the shown one. The engine clones the
  // record under the cursor, so the cursor must be put back there first, and a shown record that
  // is gone raises an error.
  if (copyOnAppend_ && hasShown_ && !IsEmpty()) {
    PutCursorOnShownRecord(true);
    const uint16_t code = CallEngine([&] { return cursor_->CloneCurrentRecord(readBuffer_.data()); });
    if (code != 0) CallEngine([&] { cursor_->RaiseTableError(code); });
    record_ = readBuffer_;
    oldValues_ = record_;
    return;
  }
  CallEngine([&] { cursor_->InitRecord(readBuffer_.data()); });
  record_ = readBuffer_;
  // A new record that is not a clone has no earlier values, so its old values are all zero bytes.
  std::fill(oldValues_.begin(), oldValues_.end(), uint8_t{0});
}

void TKORVEXDataSet::InternalEdit() {
  PutCursorOnShownRecord(true);
  // The shown record is the copy the engine compares with the stored one:
  // another user's change or delete since it was read raises 8708.
  readBuffer_ = record_;
  const uint16_t code = CallEngine([&] { return cursor_->GetCurrentRecord(readBuffer_.data(), true); });
  if (code != 0) CallEngine([&] { cursor_->RaiseTableError(code); });
  record_ = readBuffer_;
  // InternalCancel puts these bytes back, and dsOldValue reads them while the edit is going on.
  oldValues_ = record_;
}

void TKORVEXDataSet::InternalPost() {
  // dsEdit rewrites the record the cursor stands on; any other state appends a new one.
  if (State() == TDataSetState::dsEdit) {
    CallEngine([&] { cursor_->ModifyRecord(record_.data(), true, true, false); });
  } else {
    CallEngine([&] { cursor_->AppendRecord(record_.data(), true, true, false, false, false); });
  }
  // The cursor stands on the record written.
  cursorMoved_ = false;
}

void TKORVEXDataSet::InternalCancel() {
  if (State() == TDataSetState::dsEdit) CallEngine([&] { cursor_->CancelRecord(); });
  // The BLOBs values were written into stay open until the record is
  // written; without a write they go (they are the only ones of this
  // cursor that free themselves).
  CallEngine([&] { cursor_->FreeAllBlobs(false); });
  // Only an edit has earlier values to return to. After a cancelled insert record_ keeps the
  // dropped values until another record is read or prepared.
  if (State() == TDataSetState::dsEdit) record_ = oldValues_;
}

int TKORVEXDataSet::GetBlobFieldData(int fieldNo, std::vector<uint8_t>& data) {
  uint8_t* buffer = nullptr;
  // The result 0 stands for an empty BLOB as well as for no record at hand; `data` is left as it
  // was in both cases.
  if (!cursor_ || !GetActiveRecBuf(buffer)) return 0;
  return ReadBlobField(*cursor_, fieldNo, buffer, false, data);
}

void TKORVEXDataSet::CloseBlob(const TField& field) {
  uint8_t* buffer = nullptr;
  if (cursor_ && GetActiveRecBuf(buffer)) ReleaseBlobField(*cursor_, field.FieldNo(), buffer, false);
}

void TKORVEXDataSet::DoBeforeDelete() {
  // BeforeDelete reads the record being deleted as its old values.
  if (State() != TDataSetState::dsEdit) oldValues_ = record_;
  TKORVEXBaseDataSet::DoBeforeDelete();
}

void TKORVEXDataSet::InternalDelete() {
  // An edit in progress is cancelled first, so record_ holds the values from before it again and
  // these go to the delete.
  if (State() == TDataSetState::dsEdit) InternalCancel();
  oldValues_ = record_;
  PutCursorOnShownRecord(true);
  readBuffer_ = record_;
  CallEngine([&] { cursor_->DeleteRecord(readBuffer_.data(), true); });
  // The record is gone. With the mark cleared, PutCursorOnShownRecord does not search for its
  // bookmark, and GetActiveRecBuf gives no buffer in the browse state until the next read.
  hasShown_ = false;
}

void TKORVEXDataSet::InternalRefresh() {
  // This renews the cursor only; record_ keeps its bytes until GetRecord reads again.
  if (cursor_) CallEngine([&] { cursor_->Refresh(); });
}

// Chooses by state which bytes field reads and writes work on. The pointer leads into a member
// vector, so it must not be kept past anything that resizes or clears that vector, such as
// InternalClose. False means there is no record to work on.
bool TKORVEXDataSet::GetActiveRecBuf(uint8_t*& buffer) {
  switch (State()) {
    case TDataSetState::dsOldValue: buffer = oldValues_.data(); return true;
    case TDataSetState::dsEdit:
    case TDataSetState::dsInsert:
    case TDataSetState::dsNewValue: buffer = record_.data(); return true;
    case TDataSetState::dsBrowse:
    case TDataSetState::dsBlockRead:
      if (IsEmpty() || !hasShown_) return false;
      buffer = record_.data();
      return true;
    // The calculation runs over the record just shown (or being edited).
    case TDataSetState::dsCalcFields:
      if (record_.empty()) return false;
      buffer = record_.data();
      return true;
    // States not named above, among them dsSetKey and dsFilter, get their buffer from
    // GetSearchRecBuf.
    default: return GetSearchRecBuf(buffer);
  }
}

TFieldValue TKORVEXDataSet::GetFieldData(const TField& field) {
  if (field.Calculated()) return GetCalcFieldData(field);
  uint8_t* buffer = nullptr;
  // With no cursor, no positive field number or no record, the value is empty rather than an
  // error.
  if (!cursor_ || field.FieldNo() <= 0 || !GetActiveRecBuf(buffer)) return {};
  return ReadFieldValue(*cursor_, field, buffer, false);
}

// Checks the state, then the field, then the buffer, and writes only after Validate has accepted
// the value. Notices of the change come last, when the new value can already be read back.
void TKORVEXDataSet::SetFieldData(TField& field, const TFieldValue& value) {
  const TDataSetState state = State();
  switch (state) {
    case TDataSetState::dsEdit:
    case TDataSetState::dsInsert:
    case TDataSetState::dsSetKey:
    case TDataSetState::dsFilter:
    case TDataSetState::dsNewValue:
    case TDataSetState::dsInternalCalc:
    case TDataSetState::dsCalcFields:
      break;
    default:
      throw EDatabaseError("Table is not in edit or insert mode");
  }
  // In these states the value is stored without a notice of change, and the computed fields below
  // are not reported either.
  const bool quiet = state == TDataSetState::dsCalcFields || state == TDataSetState::dsFilter ||
                     state == TDataSetState::dsNewValue;
  if (field.Calculated()) {
    SetCalcFieldData(field, value);
    if (!quiet) NotifyFieldChange(field);
    return;
  }
  // During calculation only calculated fields may be written, and those were handled above; a
  // stored field is refused.
  if (state == TDataSetState::dsCalcFields) throw EDatabaseError("Table is not in edit or insert mode");
  // A read-only field still takes a value as a search key or in a filter, because that does not
  // change the record.
  if (field.ReadOnly() && state != TDataSetState::dsSetKey && state != TDataSetState::dsFilter) {
    throw EDatabaseError("Field '" + field.DisplayLabel() + "' cannot be modified");
  }
  uint8_t* buffer = nullptr;
  if (!GetActiveRecBuf(buffer)) throw EDatabaseError("Table is not in edit or insert mode");
  field.Validate(value);
  WriteFieldValue(*cursor_, field, buffer, value, false);
  if (quiet) return;
  NotifyFieldChange(field);
  // A change of one field can change what the engine computes for others, so each computed field
  // is reported too, except the one already reported above.
  if (cursor_->HasComputedFields()) {
    for (int i = 0; i < FieldCount(); ++i) {
      TField& other = Fields(i);
      if (&other != &field && !other.Calculated() && cursor_->GetFieldDesc(other.FieldNo()).Bytes()[kFieldDescComputedOffset] != 0) {
        NotifyFieldChange(other);
      }
    }
  }
}

void TKORVEXDataSet::SetStateFieldValue(TDataSetState state, TField& field, const TFieldValue& value) {
  // Old values can be read through their state but not set; the base class handles the other
  // states.
  if (state == TDataSetState::dsOldValue) {
    throw EDatabaseError("Field '" + field.DisplayLabel() + "' cannot be modified");
  }
  TKORVEXBaseDataSet::SetStateFieldValue(state, field, value);
}

}  // namespace korvex
