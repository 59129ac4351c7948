// The 512-byte header that opens every table file (data, index and BLOB
// file), and the repair log that the three files' Repair operations write to.
//
// What this header owns:
// - the common items of the first 33 bytes (change counter, version,
//   signature digest, head of the file's free-unit chain, next unit number)
//   at named offsets, read and written little-endian through
//   platform/core/byte_codec.h on a plain 512-byte image;
// - small typed accessors for the file-specific items at offsets 33..511,
//   including the length-prefixed texts (one length byte, then the
//   characters, zero after the text);
// - the checks every open makes (version, signature) with their errors;
// - the repair log (a callback taking one message text) and the helper that
//   builds each finding's message within 255 characters.
// The file-specific layouts (data, index, BLOB) live with their file classes;
// nothing here knows them.
//
// Layout of the common part (integers little-endian; unit numbers signed
// 32-bit, counted from 1, 0 = none):
//   0   u32  change counter: +1 on every header write
//   4   4    reserved, zero
//   8   u8   format version (6 = current; 0..5 older formats)
//   9   16   MD5 digest of the engine signature
//   25  i32  head of the free-unit chain (free records, pages or blocks)
//   29  i32  next unit number = number of units + 1
//
// A TTableFileHeader is a plain value; the functions hold no state. Any
// thread may use them on images it does not share.
#pragma once

#include "engine/support/md5.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

namespace korvex {

inline constexpr size_t kTableFileHeaderSize = 512;

inline constexpr size_t kHeaderChangeCounterOffset = 0;  // u32
inline constexpr size_t kHeaderReservedOffset = 4;       // 4 bytes, zero
inline constexpr size_t kHeaderVersionOffset = 8;        // u8
inline constexpr size_t kHeaderSignatureOffset = 9;      // 16-byte MD5 digest
inline constexpr size_t kHeaderFreeChainOffset = 25;     // i32
inline constexpr size_t kHeaderNextUnitOffset = 29;      // i32
// First byte of the part that each file type lays out for itself.
inline constexpr size_t kHeaderSpecificOffset = 33;

// The version every file of this engine writes.
inline constexpr uint8_t kTableFileVersion = 6;

// One header image. A new one is all zero bytes.
class TTableFileHeader {
 public:
  using Image = std::array<uint8_t, kTableFileHeaderSize>;

  TTableFileHeader() = default;

  Image& Bytes() { return bytes_; }
  const Image& Bytes() const { return bytes_; }
  void Clear() { bytes_.fill(0); }

  // ---- The common items --------------------------------------------------
  uint32_t ChangeCounter() const { return GetU32(kHeaderChangeCounterOffset); }
  void SetChangeCounter(uint32_t value) { SetU32(kHeaderChangeCounterOffset, value); }
  // Adds one, wrapping after the largest value.
  void IncChangeCounter() { SetChangeCounter(ChangeCounter() + 1); }
  uint8_t Version() const { return bytes_[kHeaderVersionOffset]; }
  void SetVersion(uint8_t version) { bytes_[kHeaderVersionOffset] = version; }
  TMD5Digest Signature() const;
  void SetSignature(const TMD5Digest& digest);
  int32_t FreeChainHead() const { return GetI32(kHeaderFreeChainOffset); }
  void SetFreeChainHead(int32_t unit) { SetI32(kHeaderFreeChainOffset, unit); }
  int32_t NextUnit() const { return GetI32(kHeaderNextUnitOffset); }
  void SetNextUnit(int32_t unit) { SetI32(kHeaderNextUnitOffset, unit); }

  // Zeroes the image and sets version 6, the given signature digest and next
  // unit 1: the header of a new, empty file.
  void InitNew(const TMD5Digest& signature);

  // ---- Typed items at any offset (the caller keeps offset + width <= 512) --
  uint8_t GetU8(size_t offset) const { return bytes_[offset]; }
  void SetU8(size_t offset, uint8_t value) { bytes_[offset] = value; }
  uint16_t GetU16(size_t offset) const;
  void SetU16(size_t offset, uint16_t value);
  uint32_t GetU32(size_t offset) const;
  void SetU32(size_t offset, uint32_t value);
  int32_t GetI32(size_t offset) const { return static_cast<int32_t>(GetU32(offset)); }
  void SetI32(size_t offset, int32_t value) { SetU32(offset, static_cast<uint32_t>(value)); }
  // An IEEE double, little-endian.
  double GetF64(size_t offset) const;
  void SetF64(size_t offset, double value);
  // A text of at most maxLength characters stored as a length byte and
  // maxLength character bytes. A length byte above maxLength (a damaged
  // file) reads as maxLength characters.
  std::string GetText(size_t offset, size_t maxLength) const;
  // Stores the text cut to maxLength characters and zeroes the rest.
  void SetText(size_t offset, size_t maxLength, std::string_view text);

 private:
  Image bytes_{};
};

// The text items of headers and descriptors share this form; these work on
// any byte area (the caller keeps offset + 1 + maxLength inside it).
std::string DecodeShortText(const uint8_t* area, size_t maxLength);
void EncodeShortText(uint8_t* area, size_t maxLength, std::string_view text);

// The checks of every table file's open, in this order:
// - version byte not 6: 12035 when it is a known older format (0..5), else
//   12036;
// - signature digest equal neither to `engineDigest` nor to the digest of
//   the default signature "GVEDKY_AMW": 12036. So a file written under the
//   default signature opens under any engine signature, one written under
//   another signature only under that one.
// Errors carry the table and the database name.
void CheckTableFileHeader(const TTableFileHeader& header, const TMD5Digest& engineDigest,
                          std::string_view tableName, std::string_view databaseName);

// Unit numbers of the common header checked before use: a unit number is
// sound when it is 0 (none) or names one of unitCount units.
constexpr bool IsUnitNumberInRange(int64_t unit, int64_t unitCount) {
  return unit >= 0 && unit <= unitCount;
}

// ---- Repair log -----------------------------------------------------------

// Receives each finding of a Repair as one message of at most 255
// characters. The cursor's log callback is plugged in here; an empty
// function discards the messages.
using TRepairLog = std::function<void(std::string_view message)>;

inline constexpr size_t kRepairMessageMax = 255;

// The findings of one Repair pass of one file. Repair walks every check and
// reports each defect; in verify-only mode the message is the plain text and
// nothing changes, in repair mode the message carries the correction's
// suffix and the file corrects what it can.
class TRepairFindings {
 public:
  TRepairFindings(TRepairLog log, bool verifyOnly) : log_(std::move(log)), verifyOnly_(verifyOnly) {}
  TRepairFindings(const TRepairFindings&) = delete;
  TRepairFindings& operator=(const TRepairFindings&) = delete;

  bool VerifyOnly() const { return verifyOnly_; }
  // True while nothing was found.
  bool Sound() const { return sound_; }

  // Reports one finding: before + name + after, plus the suffix in repair
  // mode. The name (a field or index name) is cut so that the whole message
  // keeps within 255 characters; the other parts are the caller's fixed
  // texts. Returns true when the caller should correct (repair mode).
  bool Report(std::string_view before, std::string_view name, std::string_view after,
              std::string_view repairSuffix);
  // A finding without a name.
  bool Report(std::string_view text, std::string_view repairSuffix) {
    return Report(text, {}, {}, repairSuffix);
  }

 private:
  TRepairLog log_;
  bool verifyOnly_;
  bool sound_ = true;
};

// The message of a finding as TRepairFindings::Report builds it.
std::string BuildRepairMessage(std::string_view before, std::string_view name,
                               std::string_view after, std::string_view suffix);

}  // namespace korvex
