/*
 * Turns stored field values into index keys, most of which sort correctly when compared as plain
 * unsigned bytes, and compares such keys. BuildIndexKey writes a NULL byte and an encoded value
 * per field, then the record id unless the index is unique. CompareIndexKeys walks the same layout
 * in the same FieldKeySize steps, so a change to one side needs the matching change to the other.
 * Descending order is not encoded in the key; it is applied during comparison.
 */
#include "engine/support/index_key.h"

#include "engine/support/bcd.h"
#include "engine/support/locale.h"
#include "platform/core/byte_codec.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstring>
#include <vector>

namespace korvex {
namespace {

using varnis::platform::DecodeFixed16;
using varnis::platform::DecodeFixed32;
using varnis::platform::DecodeFixed64;
using varnis::platform::EncodeFixed16;

// The most significant byte goes first, so that memcmp meets the weightiest difference first. The
// loop fills dest from its end with the low byte of what remains; bits above the given byte count
// are dropped.
void PutBigEndian(uint64_t value, int bytes, uint8_t* dest) {
  for (int i = bytes - 1; i >= 0; --i) {
    dest[i] = static_cast<uint8_t>(value);
    value >>= 8;
  }
}

}  // namespace

// Flipping the sign bit moves negative numbers below the others in unsigned order: -1 becomes 7F
// FF FF FF, 0 becomes 80 00 00 00 and 1 becomes 80 00 00 01.
void EncodeIntegerKey(int32_t value, uint8_t* dest) {
  PutBigEndian(static_cast<uint32_t>(value) ^ 0x80000000u, 4, dest);
}

void EncodeSmallIntKey(int16_t value, uint8_t* dest) {
  PutBigEndian(static_cast<uint16_t>(value) ^ 0x8000u, 2, dest);
}

void EncodeWordKey(uint16_t value, uint8_t* dest) { PutBigEndian(value, 2, dest); }

void EncodeLargeIntKey(int64_t value, uint8_t* dest) {
  PutBigEndian(static_cast<uint64_t>(value) ^ 0x8000000000000000ull, 8, dest);
}

void EncodeCurrencyKey(Currency value, uint8_t* dest) { EncodeLargeIntKey(value, dest); }

void EncodeFloatKey(double value, uint8_t* dest) {
  // -0.0 counts as 0.0 (value < 0 is false for it), but its sign bit is set:
  // clear it so both encode alike.
  if (value == 0.0) value = 0.0;
  uint64_t bits = std::bit_cast<uint64_t>(value);
  // Among negative doubles a larger magnitude has larger bits, so inverting all of them reverses
  // that order and clears the sign bit. The rest only get the sign bit set, which puts them above:
  // -1.0 starts with 40 0F, 1.0 with BF F0. A NaN fails the test and takes the second path.
  bits = value < 0 ? ~bits : (bits | 0x8000000000000000ull);
  PutBigEndian(bits, 8, dest);
}

// The result is exactly -1, 0 or 1. A null a gives 1 before count or descending is looked at; b is
// not tested and must be valid when count is not 0.
int CompareBytes(const uint8_t* a, const uint8_t* b, uint16_t count, bool descending) {
  if (a == nullptr) return 1;
  if (count == 0) return 0;
  // memcmp orders by the first differing byte taken as unsigned, as keys are.
  const int c = std::memcmp(a, b, count);
  if (c == 0) return 0;
  const int r = c > 0 ? 1 : -1;
  return descending ? -r : r;
}

// Unsigned arithmetic avoids signed overflow: the smallest 32-bit value comes back unchanged.
int32_t NegateInteger(int32_t value) {
  return static_cast<int32_t>(0u - static_cast<uint32_t>(value));
}

// The count stops at kMaxKeyCompressionRun even if more bytes agree, so a result at that limit
// does not mean the keys differ there.
size_t CommonPrefixLength(const uint8_t* a, const uint8_t* b, size_t count) {
  const size_t limit = std::min(count, kMaxKeyCompressionRun);
  size_t n = 0;
  while (n < limit && a[n] == b[n]) ++n;
  return n;
}

// The scan runs backwards from last, which points at the final byte and not past it. For 05 00 00
// with last on the third byte the result is 2.
size_t TrailingZeroCount(const uint8_t* last, size_t count) {
  const size_t limit = std::min(count, kMaxKeyCompressionRun);
  size_t n = 0;
  while (n < limit && *(last - n) == 0) ++n;
  return n;
}

void ZeroFill(uint8_t* buffer, size_t count) {
  assert(count <= 255);
  if (count > 0) std::memset(buffer, 0, count);
}

// A BCD value is converted to Currency and encoded as a 64-bit integer, hence 8 bytes whatever its
// storage size. The encoders write at fixed widths, so this size must match what EncodeFieldKey
// writes.
int32_t FieldKeySize(uint8_t type, int32_t storageSize) {
  return type == kFieldBcd ? 8 : storageSize;
}

// A slot without a zero byte passes too: the search ends at the slot's end and nothing is left to
// check.
bool IsTextSlotZeroFilled(const uint8_t* slot, size_t size) {
  const uint8_t* end = slot + size;
  const uint8_t* zero = std::find(slot, end, uint8_t{0});
  return std::all_of(zero, end, [](uint8_t b) { return b == 0; });
}

void EncodeFieldKey(uint8_t type, int32_t storageSize, const uint8_t* stored, uint8_t* dest,
                    bool upperCase, uint32_t localeId) {
  switch (type) {
    case kFieldString: {
      // The text up to its terminator; with a clean slot (IsTextSlotZeroFilled)
      // this is the whole slot. A slot read from a damaged file may carry
      // bytes after the terminator: they are data, and take no part.
      int32_t i = 0;
      if (upperCase) {
        // The case mapping is the same for every locale (locale.h).
        const unsigned char* upper = UpperCaseTable();
        for (; i < storageSize && stored[i] != 0; ++i) dest[i] = upper[stored[i]];
      } else {
        for (; i < storageSize && stored[i] != 0; ++i) dest[i] = stored[i];
      }
      // Zero padding makes a shorter text sort before its extensions: "AB" in four bytes is 41 42
      // 00 00, below "ABC". It also makes equal texts give equal bytes.
      if (i < storageSize) std::memset(dest + i, 0, static_cast<size_t>(storageSize - i));
      (void)localeId;
      return;
    }
    case kFieldDate:
    case kFieldInteger:
    case kFieldTime:
      EncodeIntegerKey(static_cast<int32_t>(DecodeFixed32(stored)), dest);
      return;
    case kFieldSmallInt:
      EncodeSmallIntKey(static_cast<int16_t>(DecodeFixed16(stored)), dest);
      return;
    case kFieldBoolean:
    case kFieldWord:
      EncodeWordKey(DecodeFixed16(stored), dest);
      return;
    case kFieldLargeInt:
      EncodeLargeIntKey(static_cast<int64_t>(DecodeFixed64(stored)), dest);
      return;
    case kFieldBcd:
      EncodeCurrencyKey(BCDToCurrency(stored), dest);
      return;
    case kFieldFloat:
    case kFieldTimestamp:
      EncodeFloatKey(std::bit_cast<double>(DecodeFixed64(stored)), dest);
      return;
    default:
      if (storageSize > 0) std::memcpy(dest, stored, static_cast<size_t>(storageSize));
      return;
  }
}

// Letters in the two ranges lie 0x20 above their capitals, so 0xE9 becomes 0xC9. 0xF7 is the
// division sign and has no case, and the capital of 0xFF lies outside the range at 0x178. Units
// not handled here pass unchanged.
uint16_t UpperCaseWideUnit(uint16_t unit) {
  if ((unit >= u'a' && unit <= u'z') || (unit >= 0xE0 && unit <= 0xFE && unit != 0xF7))
    return static_cast<uint16_t>(unit - 0x20);
  switch (unit) {
    case 0xFF:  // ÿ
      return 0x178;
    case 0x161:  // š
    case 0x153:  // œ
    case 0x17E:  // ž
      return static_cast<uint16_t>(unit - 1);
    default:
      return unit;
  }
}

// Wide text keeps its stored byte order in the key, so it does not sort by memcmp;
// CompareIndexKeys decodes it unit by unit instead.
void EncodeKeySegment(const KeyField& field, const uint8_t* stored, uint8_t* dest, bool upperCase,
                      uint32_t localeId) {
  if (!(field.wideText && field.type == kFieldString)) {
    EncodeFieldKey(field.type, field.storageSize, stored, dest, upperCase, localeId);
    return;
  }
  const size_t size = static_cast<size_t>(std::max(field.storageSize, 0));
  std::memcpy(dest, stored, size);
  if (!upperCase) return;
  // Only whole units are mapped: with 21 bytes the loop handles ten and leaves byte 20, the
  // terminator, alone.
  for (size_t i = 0; i + 1 < size; i += 2) {
    EncodeFixed16(dest + i, UpperCaseWideUnit(DecodeFixed16(dest + i)));
  }
}

// One byte per field is added for the NULL flag, so a unique key over two integers takes 2 * (4 +
// 1) = 10 bytes. dest in BuildIndexKey must hold this many.
size_t IndexKeySize(std::span<const KeyField> fields, bool unique) {
  size_t size = unique ? 0 : kRecordIdKeySize;
  for (const KeyField& f : fields) size += static_cast<size_t>(FieldKeySize(f.type, f.storageSize)) + 1;
  return size;
}

size_t BuildIndexKey(std::span<const KeyField> fields, std::span<const KeyFieldValue> values,
                     bool unique, int32_t recordId, bool caseInsensitive, uint32_t localeId,
                     uint8_t* dest) {
  assert(values.size() == fields.size());
  const size_t size = IndexKeySize(fields, unique);
  std::memset(dest, 0, size);
  size_t p = 0;
  for (size_t i = 0; i < fields.size(); ++i) {
    const KeyField& f = fields[i];
    // NULL gets 0 and so sorts before values, or after them in a descending field. The value bytes
    // are still encoded for a NULL that has a stored form, so two NULLs tie only if those bytes
    // agree too.
    dest[p] = values[i].isNull ? 0 : 1;
    if (values[i].stored != nullptr) {
      EncodeKeySegment(f, values[i].stored, dest + p + 1, caseInsensitive, localeId);
    } else {
      // No stored form given: the zero bytes a NULL field holds.
      std::vector<uint8_t> zeros(static_cast<size_t>(std::max(f.storageSize, 0)), 0);
      // The zeros go through the encoder because a zero value is not a zero key: an integer 0
      // becomes 80 00 00 00.
      EncodeKeySegment(f, zeros.data(), dest + p + 1, caseInsensitive, localeId);
    }
    p += static_cast<size_t>(FieldKeySize(f.type, f.storageSize)) + 1;
  }
  // The record id separates entries whose field values are equal and orders them by id.
  if (!unique) EncodeIntegerKey(recordId, dest + p);
  return size;
}

namespace {

// Wide text over count bytes: whole code units first, then an odd last byte
// (the stored value's terminator) by itself.
int CompareWideText(const uint8_t* a, const uint8_t* b, size_t count) {
  size_t i = 0;
  for (; i + 1 < count; i += 2) {
    const uint16_t x = DecodeFixed16(a + i), y = DecodeFixed16(b + i);
    if (x != y) return x < y ? -1 : 1;
  }
  return i < count ? CompareBytes(a + i, b + i, 1, false) : 0;
}

}  // namespace

// A length shorter than the full key compares only that prefix and yields 0 if it agrees: with an
// integer first field, length 5 covers just its NULL byte and value.
int CompareIndexKeys(std::span<const KeyField> fields, const uint8_t* a, const uint8_t* b,
                     size_t length, uint32_t localeId) {
  size_t p = 0;
  for (const KeyField& f : fields) {
    if (p >= length) return 0;
    const size_t keySize = static_cast<size_t>(FieldKeySize(f.type, f.storageSize));
    if (f.type == kFieldString && f.wideText) {
      int r = CompareBytes(a + p, b + p, 1, f.descending);
      if (r != 0) return r;
      const size_t m = std::min(keySize, length - p - 1);
      r = CompareWideText(a + p + 1, b + p + 1, m);
      if (f.descending) r = NegateInteger(r);
      if (r != 0) return r;
      p += m + 1;
    } else if (f.type == kFieldString && localeId != kAnsiLocaleId) {
      int r = CompareBytes(a + p, b + p, 1, f.descending);
      if (r != 0) return r;
      const size_t m = std::min(keySize, length - p - 1);
      // m = 0 (a compare length that ends right after the NULL byte) must
      // compare no text: a maximum length of 0 would mean the whole texts.
      if (m > 0) {
        r = CompareTextLocale(localeId, reinterpret_cast<const char*>(a + p + 1),
                              reinterpret_cast<const char*>(b + p + 1), false,
                              static_cast<int>(m));
        if (f.descending) r = NegateInteger(r);
        if (r != 0) return r;
      }
      p += m + 1;
    } else {
      // The NULL byte and the value can share one comparison here, since both follow plain byte
      // order and the same direction.
      const size_t n = std::min(keySize + 1, length - p);
      const int r = CompareBytes(a + p, b + p, static_cast<uint16_t>(n), f.descending);
      if (r != 0) return r;
      p += n;
    }
  }
  if (p >= length) return 0;
  // Bytes left after the fields, such as the record id, compare ascending even when the fields are
  // descending.
  return CompareBytes(a + p, b + p, static_cast<uint16_t>(length - p), false);
}

// The parts are weighed in order: the bytes ahead of the word, the word under the locale's rules,
// then the record id, which decides between words the locale treats as equal.
int CompareTextIndexKeys(const uint8_t* a, const uint8_t* b, uint32_t localeId) {
  int r = CompareBytes(a, b, kTextIndexWordOffset, false);
  if (r != 0) return r;
  r = CompareTextLocale(localeId, reinterpret_cast<const char*>(a + kTextIndexWordOffset),
                        reinterpret_cast<const char*>(b + kTextIndexWordOffset), false,
                        kTextIndexWordBytes);
  if (r != 0) return r;
  return CompareBytes(a + kTextIndexRecordIdOffset, b + kTextIndexRecordIdOffset,
                      kRecordIdKeySize, false);
}

}  // namespace korvex
