/*
 * Gives typed access to the raw bytes of a table file header, checks a header's version and
 * signature, and words the messages of a repair run. Numbers go through the fixed-width codec at
 * byte offsets that are not range-checked here, and short texts are a length byte followed by
 * characters. InitNew sets the version and signature that CheckTableFileHeader later compares.
 * TRepairFindings both logs a defect and tells its caller whether to repair it.
 */
#include "engine/core/table_file_header.h"

#include "engine/core/engine.h"
#include "engine/support/engine_error.h"
#include "platform/core/byte_codec.h"

#include <algorithm>
#include <cstring>

namespace korvex {

using varnis::platform::DecodeFixed16;
using varnis::platform::DecodeFixed32;
using varnis::platform::DecodeFixed64;
using varnis::platform::EncodeFixed16;
using varnis::platform::EncodeFixed32;
using varnis::platform::EncodeFixed64;

TMD5Digest TTableFileHeader::Signature() const {
  TMD5Digest digest{};
  std::memcpy(digest.data(), bytes_.data() + kHeaderSignatureOffset, digest.size());
  return digest;
}

void TTableFileHeader::SetSignature(const TMD5Digest& digest) {
  std::memcpy(bytes_.data() + kHeaderSignatureOffset, digest.data(), digest.size());
}

void TTableFileHeader::InitNew(const TMD5Digest& signature) {
  Clear();
  SetVersion(kTableFileVersion);
  SetSignature(signature);
  // Makes TTableFile::UnitCount return 0 for a new file.
  SetNextUnit(1);
}

uint16_t TTableFileHeader::GetU16(size_t offset) const { return DecodeFixed16(&bytes_[offset]); }
void TTableFileHeader::SetU16(size_t offset, uint16_t value) { EncodeFixed16(&bytes_[offset], value); }
uint32_t TTableFileHeader::GetU32(size_t offset) const { return DecodeFixed32(&bytes_[offset]); }
void TTableFileHeader::SetU32(size_t offset, uint32_t value) { EncodeFixed32(&bytes_[offset], value); }

// The double travels as its 64-bit pattern; memcpy moves the bits without breaking aliasing rules
// or converting the value.
double TTableFileHeader::GetF64(size_t offset) const {
  const uint64_t bits = DecodeFixed64(&bytes_[offset]);
  double value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

void TTableFileHeader::SetF64(size_t offset, double value) {
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  EncodeFixed64(&bytes_[offset], bits);
}

std::string TTableFileHeader::GetText(size_t offset, size_t maxLength) const {
  return DecodeShortText(&bytes_[offset], maxLength);
}

void TTableFileHeader::SetText(size_t offset, size_t maxLength, std::string_view text) {
  EncodeShortText(&bytes_[offset], maxLength, text);
}

// A length byte above maxLength is capped, so a stored 200 with maxLength 10 yields 10 characters
// and reading stays within 1 + maxLength bytes.
std::string DecodeShortText(const uint8_t* area, size_t maxLength) {
  const size_t length = std::min<size_t>(area[0], maxLength);
  return std::string(reinterpret_cast<const char*>(area + 1), length);
}

// Fills exactly 1 + maxLength bytes: with maxLength 10, "abc" becomes 3, the three letters and
// seven zeros. Longer text is cut without an error, at 255 at most because the length must fit one
// byte.
void EncodeShortText(uint8_t* area, size_t maxLength, std::string_view text) {
  const size_t length = std::min(text.size(), std::min<size_t>(maxLength, 255));
  area[0] = static_cast<uint8_t>(length);
  // An empty view may hold a null pointer, which memcpy must not get even for zero bytes.
  if (length > 0) std::memcpy(area + 1, text.data(), length);
  // Zeroing the rest keeps the tail of a longer earlier text out of the header.
  std::memset(area + 1 + length, 0, maxLength - length);
}

void CheckTableFileHeader(const TTableFileHeader& header, const TMD5Digest& engineDigest,
                          std::string_view tableName, std::string_view databaseName) {
  const uint8_t version = header.Version();
  // The version is judged before the signature, so a known older format is reported as such and an
  // unknown one as a bad signature.
  if (version != kTableFileVersion) {
    const uint16_t code = TDataEngine::IsTableVersionKnown(version) ? KORVEX_OLDVERSION
                                                                    : KORVEX_BADSIGNATURE;
    RaiseError(code, {.database = databaseName, .table = tableName});
  }
  const TMD5Digest signature = header.Signature();
  // Either digest is enough: a file signed with the default signature also opens in an engine that
  // has its own.
  if (!MD5DigestsEqual(signature, engineDigest) &&
      !MD5DigestsEqual(signature, MD5DigestOfString(kDefaultEngineSignature)))
    RaiseError(KORVEX_BADSIGNATURE, {.database = databaseName, .table = tableName});
}

// ---- Repair log -----------------------------------------------------------------

std::string BuildRepairMessage(std::string_view before, std::string_view name,
                               std::string_view after, std::string_view suffix) {
  const size_t fixed = before.size() + after.size() + suffix.size();
  // Only the name gives way to the limit: if the fixed parts leave room for 20 characters, a name
  // of 30 loses its last 10.
  const size_t room = fixed >= kRepairMessageMax ? 0 : kRepairMessageMax - fixed;
  std::string message;
  message.reserve(kRepairMessageMax);
  message.append(before);
  message.append(name.substr(0, room));
  message.append(after);
  message.append(suffix);
  // Takes effect when the fixed parts alone exceed the limit; the name is then already empty and
  // the end of the message is cut.
  if (message.size() > kRepairMessageMax) message.resize(kRepairMessageMax);
  return message;
}

// The finding counts even when no log is set. In verify-only mode the repair suffix is left out
// and the result is false, telling the caller to change nothing.
bool TRepairFindings::Report(std::string_view before, std::string_view name,
                             std::string_view after, std::string_view repairSuffix) {
  sound_ = false;
  const std::string message =
      BuildRepairMessage(before, name, after, verifyOnly_ ? std::string_view{} : repairSuffix);
  if (log_) log_(message);
  return !verifyOnly_;
}

}  // namespace korvex
