/*
 * Turns a log record into a fixed-size byte image and back, and gives the texts for its kind and
 * category. PackLogRecord and UnpackLogRecord meet only in the shared offsets and capacities, so a
 * change to a field in one needs the same change in the other. Texts are cut to their field's
 * capacity, so a longer one does not survive the round trip.
 */
#include "engine/server/log_record.h"

#include "platform/core/byte_codec.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

namespace korvex {

namespace {

using varnis::platform::DecodeFixed16;
using varnis::platform::DecodeFixed32;
using varnis::platform::DecodeFixed64;
using varnis::platform::EncodeFixed16;
using varnis::platform::EncodeFixed32;
using varnis::platform::EncodeFixed64;

// A text field takes capacity + 1 bytes: a length byte, then the text. With a capacity of 20, a
// text of 25 bytes is stored as length 20 and its first 20 bytes. The capacity must not exceed
// 255, or the length no longer fits its byte.
void PutText(TLogRecordImage& image, size_t offset, size_t capacity, std::string_view text) {
  const size_t length = std::min(text.size(), capacity);
  image[offset] = static_cast<uint8_t>(length);
  std::memcpy(image.data() + offset + 1, text.data(), length);
}

std::string GetText(const TLogRecordImage& image, size_t offset, size_t capacity) {
  // The stored length is capped too, so a damaged image cannot make the read run past the field: a
  // length byte of 200 in a field of 20 yields 20 bytes.
  const size_t length = std::min<size_t>(image[offset], capacity);
  return std::string(reinterpret_cast<const char*>(image.data() + offset + 1), length);
}

// LogCategoryName indexes this by the category's numeric value, so the order must follow the
// enumeration.
constexpr std::array<std::string_view, 18> kCategoryNames = {
    "lcRequestError",    "lcServerStart",  "lcServerStop",     "lcConnect",
    "lcReconnect",       "lcDisconnect",   "lcLogin",          "lcLogout",
    "lcDeadSession",     "lcSessionNotFound", "lcAddressBlocked", "lcMaxConnections",
    "lcInvalidLogin",    "lcLoginDenied",  "lcConfiguration",  "lcScheduledEvent",
    "lcEncryptionRequired", "lcClientVersion"};

}  // namespace

TLogRecordImage PackLogRecord(const TLogRecord& record) {
  // Zeroed first, so the unused tail of a short text holds zeros.
  TLogRecordImage image{};
  // The bits of the double are stored unchanged, so the time comes back without rounding.
  EncodeFixed64(image.data() + kLogDateTimeOffset, std::bit_cast<uint64_t>(record.LogDateTime));
  image[kLogKindOffset] = static_cast<uint8_t>(record.LogKind);
  image[kLogCategoryOffset] = static_cast<uint8_t>(record.LogCategory);
  PutText(image, kLogMessageOffset, kLogMessageMax, record.LogMessage);
  EncodeFixed64(image.data() + kLogServerVersionOffset,
                static_cast<uint64_t>(record.LogServerVersion));
  EncodeFixed64(image.data() + kLogClientVersionOffset,
                static_cast<uint64_t>(record.LogClientVersion));
  PutText(image, kLogRemoteAddressOffset, kLogRemoteAddressMax, record.LogRemoteAddress);
  image[kLogEncryptedOffset] = record.LogEncrypted ? 1 : 0;
  PutText(image, kLogUserNameOffset, kLogUserNameMax, record.LogUserName);
  EncodeFixed16(image.data() + kLogRequestCodeOffset, record.LogRequestCode);
  PutText(image, kLogRequestNameOffset, kLogRequestNameMax, record.LogRequestName);
  EncodeFixed32(image.data() + kLogThreadIDOffset, record.LogThreadID);
  EncodeFixed32(image.data() + kLogSessionHandleOffset, record.LogSessionHandle);
  return image;
}

TLogRecord UnpackLogRecord(const TLogRecordImage& image) {
  TLogRecord record;
  record.LogDateTime = std::bit_cast<double>(DecodeFixed64(image.data() + kLogDateTimeOffset));
  // Kind and category are taken unchecked; LogKindText and LogCategoryName have an answer for
  // values they do not know.
  record.LogKind = static_cast<TLogKind>(image[kLogKindOffset]);
  record.LogCategory = static_cast<TLogCategory>(image[kLogCategoryOffset]);
  record.LogMessage = GetText(image, kLogMessageOffset, kLogMessageMax);
  record.LogServerVersion =
      static_cast<int64_t>(DecodeFixed64(image.data() + kLogServerVersionOffset));
  record.LogClientVersion =
      static_cast<int64_t>(DecodeFixed64(image.data() + kLogClientVersionOffset));
  record.LogRemoteAddress = GetText(image, kLogRemoteAddressOffset, kLogRemoteAddressMax);
  record.LogEncrypted = image[kLogEncryptedOffset] != 0;
  record.LogUserName = GetText(image, kLogUserNameOffset, kLogUserNameMax);
  record.LogRequestCode = DecodeFixed16(image.data() + kLogRequestCodeOffset);
  record.LogRequestName = GetText(image, kLogRequestNameOffset, kLogRequestNameMax);
  record.LogThreadID = DecodeFixed32(image.data() + kLogThreadIDOffset);
  record.LogSessionHandle = DecodeFixed32(image.data() + kLogSessionHandleOffset);
  return record;
}

std::string_view LogKindText(TLogKind kind) {
  switch (kind) {
    case TLogKind::lkInformation:
      return "Information";
    case TLogKind::lkWarning:
      return "Warning";
    case TLogKind::lkError:
      return "Error";
  }
  return "Unknown";
}

std::string_view LogCategoryName(TLogCategory category) {
  // A value past the table gives an empty view: 17 is the last name, 18 gives none.
  const auto index = static_cast<size_t>(category);
  return index < kCategoryNames.size() ? kCategoryNames[index] : std::string_view{};
}

}  // namespace korvex
