// Preparing a record before it is stored: defaults, constraints, autoinc
// values, the RecordID and the RecordHash.
#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string>

#include "engine/core/data_cursor.h"
#include "engine/core/session.h"
#include "engine/core/src/cursor_record_fields.h"
#include "engine/support/bcd.h"
#include "engine/support/date_helpers.h"
#include "engine/support/engine_error.h"
#include "engine/support/literals.h"
#include "engine/support/locale.h"
#include "engine/support/md5.h"
#include "engine/support/number_helpers.h"
#include "engine/support/os_system.h"
#include "engine/support/text_helpers.h"
#include "platform/core/byte_codec.h"
#include "platform/core/clock.h"

namespace korvex {

namespace {

using varnis::platform::DecodeFixed16;
using varnis::platform::DecodeFixed32;
using varnis::platform::DecodeFixed64;
using varnis::platform::EncodeFixed16;
using varnis::platform::EncodeFixed32;
using varnis::platform::EncodeFixed64;

// The whole text is the keyword, in any letter case.
bool IsKeyword(std::string_view text, std::string_view keyword) { return SameTextIgnoringCase(text, keyword); }

// The date and time of the injectable clock as stored forms.
int32_t TodayDayNumber() {
  // Rounds down rather than toward zero: a clock value of -0.25 belongs to day -1, where a plain
  // cast would give day 0.
  return static_cast<int32_t>(std::floor(varnis::platform::CurrentClock().Now())) + kDayNumberOfDateTimeZero;
}
int32_t NowTimeOfDayMs() {
  int64_t stamp = 0;
  if (!DateTimeToTimestamp(varnis::platform::CurrentClock().Now(), stamp)) return 0;
  return static_cast<int32_t>(stamp % kMsPerEngineDay);
}
int64_t NowTimestampMs() {
  int64_t stamp = 0;
  DateTimeToTimestamp(varnis::platform::CurrentClock().Now(), stamp);
  return stamp;
}

// The whole trimmed text must be one number: " +42 " gives 42, while "12x", an empty text, a lone
// "+" and a value beyond 64 bits raise the conversion error. The plus sign is skipped by hand
// because from_chars does not accept one.
int64_t LargeIntFromText(std::string_view text) {
  const std::string trimmed(TrimmedText(text));
  int64_t value = 0;
  const char* first = trimmed.data();
  const char* last = first + trimmed.size();
  if (first != last && *first == '+') ++first;
  const auto [end, error] = std::from_chars(first, last, value);
  if (first == last || error != std::errc() || end != last)
    RaiseConvertError("'%s' is not a valid integer value", text);
  return value;
}

// The timestamp a default or bound literal of a timestamp field stands for.
int64_t TimestampFromLiteral(std::string_view literal) {
  // Timestamps count milliseconds on the same day numbering as date fields. CURRENT_DATE therefore
  // means the start of today, and CURRENT_TIME the present time of day on the day of date-time
  // zero.
  if (IsKeyword(literal, "CURRENT_TIMESTAMP")) return NowTimestampMs();
  if (IsKeyword(literal, "CURRENT_DATE")) return int64_t{TodayDayNumber()} * kMsPerEngineDay;
  if (IsKeyword(literal, "CURRENT_TIME"))
    return int64_t{kDayNumberOfDateTimeZero} * kMsPerEngineDay + NowTimeOfDayMs();
  return EngineTextToTimestampMs(literal);
}
int32_t DateFromLiteral(std::string_view literal) {
  return IsKeyword(literal, "CURRENT_DATE") ? TodayDayNumber() : EngineTextToDayNumber(literal);
}
int32_t TimeFromLiteral(std::string_view literal) {
  return IsKeyword(literal, "CURRENT_TIME") ? NowTimeOfDayMs() : EngineTextToTimeMs(literal);
}

// Moves the bit pattern through a 64-bit integer, so no value is rounded and the bytes follow the
// order of the fixed codec.
double DecodeDouble(const uint8_t* p) { return std::bit_cast<double>(DecodeFixed64(p)); }
void EncodeDouble(uint8_t* p, double value) { EncodeFixed64(p, std::bit_cast<uint64_t>(value)); }

template <typename T>
int CompareValues(T a, T b) {
  // Compares instead of subtracting, since the difference of two integers far apart could
  // overflow.
  return a < b ? -1 : (b < a ? 1 : 0);
}

}  // namespace

// ---- Defaults ------------------------------------------------------------------------------

void TDataCursor::InitRecord(uint8_t* buffer) {
  // The cursor's record size and the table's can differ, so the buffer must have room for the
  // larger one. Zeroing also sets the NULL byte of every field to 0: a field without a default
  // stays NULL.
  std::fill(buffer, buffer + std::max<size_t>(RecordSize(), Data().RecordSize()), uint8_t{0});
  const uint16_t count = Data().GetFieldCount();
  for (int position = 1; position <= count; ++position) {
    const TFieldDesc& field = *Data().GetFieldDesc(position);
    const std::string literal = recordfields::DefaultText(field);
    if (literal.empty()) continue;
    uint8_t* slot = buffer + recordfields::Offset(field);
    uint8_t* value = slot + 1;
    switch (field.Type()) {
      case kFieldString:
        // StoreText cuts the text to the field, applies its letter case and sets the NULL byte
        // itself, so this case skips the common ending below. A storage size of 11 leaves room for
        // 10 characters.
        recordfields::StoreText(field, slot, IsKeyword(literal, "CURRENT_GUID") ? NewGUIDText() : literal,
                                Data().GetLocaleID());
        continue;
      case kFieldDate: EncodeFixed32(value, static_cast<uint32_t>(DateFromLiteral(literal))); break;
      case kFieldTime: EncodeFixed32(value, static_cast<uint32_t>(TimeFromLiteral(literal))); break;
      // A timestamp is stored as a floating-point count of milliseconds, not as an integer;
      // CheckFieldBound decodes it the same way.
      case kFieldTimestamp: EncodeDouble(value, static_cast<double>(TimestampFromLiteral(literal))); break;
      case kFieldBoolean: EncodeFixed16(value, EngineTextToBoolean(literal) ? 1 : 0); break;
      case kFieldSmallInt:
      // Both types keep the low 16 bits, and the sign is decided on reading: a default of -1 is
      // stored as 0xFFFF, which CheckFieldBound reads as -1 in a kFieldSmallInt field and as 65535
      // in a kFieldWord field.
      case kFieldWord: EncodeFixed16(value, static_cast<uint16_t>(StringToInteger(literal))); break;
      case kFieldInteger: EncodeFixed32(value, static_cast<uint32_t>(StringToInteger(literal))); break;
      case kFieldLargeInt: EncodeFixed64(value, static_cast<uint64_t>(LargeIntFromText(literal))); break;
      case kFieldFloat: EncodeDouble(value, EngineTextToFloat(literal)); break;
      case kFieldBcd: CurrencyToBCD(field.StorageScale(), value, EngineTextToCurrency(literal)); break;
      default: continue;  // BLOB, bytes and varbytes have no default
    }
    // Set after the value is in place, so a literal that raises on conversion leaves its field
    // NULL.
    slot[0] = 1;
  }
}

// ---- Constraints ---------------------------------------------------------------------------

bool TDataCursor::CheckFieldBound(std::string_view literal, int bound, uint8_t type,
                                  std::span<const uint8_t> value) const {
  // A bound of 1 tests a minimum, any other value a maximum; ValidateRecord passes 1 and 2. The
  // caller deals with NULL, so value holds the bytes behind the NULL byte.
  int order = 0;  // the value against the literal
  const uint8_t* v = value.data();
  switch (type) {
    case kFieldString: {
      // The stored text ends at its first zero byte or at the slot's end.
      const auto end = std::find(value.begin(), value.end(), uint8_t{0});
      const std::string text(value.begin(), end);
      // This text hides the parameter of the same name inside the case; the return at the end of
      // the method sees the integer again.
      const std::string bound(literal);
      order = CompareTextLocale(Data().GetLocaleID(), text.c_str(), bound.c_str(), false, 0);
      break;
    }
    // The literal is converted at each check, so a bound of CURRENT_DATE moves along with the
    // clock.
    case kFieldDate: order = CompareValues(static_cast<int32_t>(DecodeFixed32(v)), DateFromLiteral(literal)); break;
    case kFieldTime: order = CompareValues(static_cast<int32_t>(DecodeFixed32(v)), TimeFromLiteral(literal)); break;
    case kFieldTimestamp:
      order = CompareValues(DecodeDouble(v), static_cast<double>(TimestampFromLiteral(literal)));
      break;
    case kFieldSmallInt:
      // The literal is narrowed like a stored default and both sides are then widened with their
      // sign: bytes 0xFFFF count as -1 here, but as 65535 in the kFieldWord case below.
      order = CompareValues(static_cast<int32_t>(static_cast<int16_t>(DecodeFixed16(v))),
                            static_cast<int32_t>(static_cast<int16_t>(StringToInteger(literal))));
      break;
    case kFieldWord:
      order = CompareValues(static_cast<int32_t>(DecodeFixed16(v)),
                            static_cast<int32_t>(static_cast<uint16_t>(StringToInteger(literal))));
      break;
    case kFieldInteger:
      order = CompareValues(static_cast<int32_t>(DecodeFixed32(v)), StringToInteger(literal));
      break;
    case kFieldLargeInt:
      order = CompareValues(static_cast<int64_t>(DecodeFixed64(v)), LargeIntFromText(literal));
      break;
    case kFieldFloat: order = CompareValues(DecodeDouble(v), EngineTextToFloat(literal)); break;
    case kFieldBcd: order = CompareValues(BCDToCurrency(v), EngineTextToCurrency(literal)); break;
    case kFieldBoolean: {
      // TRUE counts as below FALSE here: a minimum FALSE admits only FALSE,
      // a maximum TRUE only TRUE.
      const bool isTrue = DecodeFixed16(v) != 0;
      const bool boundTrue = EngineTextToBoolean(literal);
      // The other two bounds restrict nothing: a minimum TRUE and a maximum FALSE admit both
      // values.
      if (bound == 1) return boundTrue || !isTrue;
      return !boundTrue || isTrue;
    }
    // Types without a comparison pass whatever bound their descriptor carries.
    default: return true;
  }
  // Bounds are inclusive. Against the literal 10, a value of 10 gives order 0 and passes as
  // minimum and as maximum; 11 gives 1 and fails as maximum.
  return bound == 1 ? order >= 0 : order <= 0;
}

// Runs before a write changes the table, so a refusal needs nothing undone. Fields are tested by
// position and the first one that fails is reported. AppendOnce calls it after numbering the
// autoinc fields, so a required autoinc field that came in NULL already has its value.
void TDataCursor::ValidateRecord(const uint8_t* buffer) {
  const uint16_t count = Data().GetFieldCount();
  for (int position = 1; position <= count; ++position) {
    const TFieldDesc& field = *Data().GetFieldDesc(position);
    const bool required = recordfields::Required(field);
    const std::string minimum = recordfields::MinimumText(field);
    const std::string maximum = recordfields::MaximumText(field);
    if (!required && minimum.empty() && maximum.empty()) continue;
    const uint8_t* slot = buffer + recordfields::Offset(field);
    const bool isNull = slot[0] == 0;
    uint16_t code = 0;
    // A NULL in a field that is not required passes its bounds, except in a text field, which is
    // tested as an empty text: a minimum of "A" refuses a NULL text with KORVEX_MINVALERR.
    if (required && isNull) {
      code = KORVEX_REQDERR;
    } else if (!isNull || field.Type() == kFieldString) {
      // A NULL text reads as the empty text: its slot is zero-filled.
      static const uint8_t kNoText[1] = {0};
      const std::span<const uint8_t> value =
          isNull ? std::span<const uint8_t>(kNoText, 1) : std::span<const uint8_t>(slot + 1, field.StorageSize());
      if (!minimum.empty() && !CheckFieldBound(minimum, 1, field.Type(), value)) {
        code = KORVEX_MINVALERR;
      } else if (!maximum.empty() && !CheckFieldBound(maximum, 2, field.Type(), value)) {
        code = KORVEX_MAXVALERR;
      }
    }
    if (code != 0) {
      const std::string database = GetDatabaseName();
      const std::string table = GetDisplayName();
      const std::string name = recordfields::Name(field);
      RaiseError(code, {.database = database, .table = table, .field = name});
    }
  }
}

// ---- Counters ------------------------------------------------------------------------------

void TDataCursor::AssignAutoIncValues(uint8_t* buffer, bool raise) {
  // Works in two passes. With raise false, NULL fields get the next number while the table's
  // counter stays, so a record refused afterwards uses none up. With raise true, once the record
  // has its slot, the counter follows the stored value. With a counter of 7, a NULL field gets 8
  // and the second pass moves the counter to 8. Both passes run in the same write bracket, and a
  // rollback of the journal puts the counter back.
  TDataFile& data = Data();
  const uint16_t count = data.GetFieldCount();
  for (int position = 1; position <= count; ++position) {
    const TFieldDesc& field = *data.GetFieldDesc(position);
    if (field.Type() != kFieldInteger || field.Subtype() != kSubtypeAutoInc) continue;
    uint8_t* slot = buffer + recordfields::Offset(field);
    if (!raise) {
      // A number supplied by the caller is kept.
      if (slot[0] != 0) continue;
      slot[0] = 1;
      EncodeFixed32(slot + 1, static_cast<uint32_t>(IncrementWrapped(data.GetLastAutoInc())));
      continue;
    }
    const int32_t value = static_cast<int32_t>(DecodeFixed32(slot + 1));
    // The counter does not go down: at 7, a supplied 20 raises it to 20 and a supplied 5 leaves it
    // at 7. The session is then told the counter, not the record's own value.
    if (slot[0] != 0 && value > data.GetLastAutoInc()) data.SetLastAutoInc(value);
    NoteSessionAutoInc(data.GetLastAutoInc());
  }
}

// Follows the two passes of AssignAutoIncValues: first the buffer gets the next ID, and after the
// record is stored the table's last ID catches up. ModifyOnce makes the second pass alone, which
// changes nothing unless the record carries an ID above the last one.
void TDataCursor::AssignRecordID(uint8_t* buffer, bool raise) {
  TDataFile& data = Data();
  if (!raise) {
    // The buffer's own ID stands; the raising pass still takes it into account.
    if (KeepsRecordIDs()) return;
    EncodeFixed32(buffer + kRecordIdOffset, static_cast<uint32_t>(IncrementWrapped(data.GetLastRecordID())));
    return;
  }
  const int32_t id = static_cast<int32_t>(DecodeFixed32(buffer + kRecordIdOffset));
  if (id > data.GetLastRecordID()) data.SetLastRecordID(id);
}

void TDataCursor::NoteSessionAutoInc(int32_t value) {
  // A cursor without a directory has no session to inform.
  if (directory_ != nullptr) GetSession().LastAutoIncValue = value;
}

bool TDataCursor::KeepsRecordIDs() const { return Modes.KeepRecordIDs; }

// ---- RecordHash ----------------------------------------------------------------------------

TMD5Digest TDataCursor::ComputeRecordHash(const uint8_t* buffer) {
  // Hashes a cleaned copy instead of the buffer: fields are copied one by one into zeroed scratch
  // space, so bytes that belong to no field do not count. The scratch buffer is a member, reused
  // between calls and overwritten by the next one.
  TDataFile& data = Data();
  const uint16_t size = data.RecordSize();
  hashScratch_.assign(size, 0);
  const uint16_t count = data.GetFieldCount();
  for (int position = 1; position <= count; ++position) {
    const TFieldDesc& field = *data.GetFieldDesc(position);
    // A BLOB field stays zero in the copy. Its reference may hold a buffer handle, and the writes
    // copy the slot's references into the record after the hash is taken; RecordChangedSince
    // compares BLOBs separately.
    if (field.Type() == kFieldBlob) continue;
    const uint16_t at = recordfields::Offset(field);
    // A damaged descriptor (a verification reads with it) may place the
    // field past the record: only what lies within the record counts.
    if (at >= size) continue;
    // In a record of 100 bytes, a field at 95 with a storage size of 10 would take 11 bytes; the 5
    // that lie inside are copied.
    const size_t length = std::min<size_t>(size_t{1} + field.StorageSize(), size - at);
    std::memcpy(hashScratch_.data() + at, buffer + at, length);
  }
  // Bytes before kRecordFieldsOffset are left out, so a change there does not alter the hash.
  return MD5DigestOfBuffer(hashScratch_.data() + kRecordFieldsOffset, size - kRecordFieldsOffset);
}

// Tells ModifyOnce and DeleteOnce whether the record differs from the copy an edit or delete began
// with; they then refuse the write with KORVEX_KEYORRECDELETED.
bool TDataCursor::RecordChangedSince(const uint8_t* copy, const uint8_t* current) const {
  if (current[kRecordStatusOffset] == kRecordDeleted) return true;
  // Compares the stored hashes without computing them again, so a change to a plain field shows
  // only if the write that made it renewed the hash.
  if (std::memcmp(copy + kRecordHashOffset, current + kRecordHashOffset, sizeof(TMD5Digest)) != 0) return true;
  const uint16_t count = Data().GetFieldCount();
  for (int position = 1; position <= count; ++position) {
    const TFieldDesc& field = *Data().GetFieldDesc(position);
    // The hash leaves BLOB fields out, so they need this check of their own.
    if (field.Type() != kFieldBlob) continue;
    // The NULL byte and the revision stamp (the second word of the
    // reference); the first word may be a handle of an open BLOB buffer.
    const uint16_t at = recordfields::Offset(field);
    if (copy[at] != current[at]) return true;
    // Counted from the field's offset, byte 0 is the NULL byte, bytes 1 to 4 the first word and
    // bytes 5 to 8 the revision stamp compared here.
    if (std::memcmp(copy + at + 5, current + at + 5, 4) != 0) return true;
  }
  return false;
}

}  // namespace korvex
