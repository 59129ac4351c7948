// The database server's log record: what the server reports through the
// engine's log hooks and what an administrator reads over the
// administration port, always as the same 416-byte image.
//
// Image layout (little-endian; a text is one length byte and its
// characters, the bytes after the text up to the end of its field carry no
// meaning and are written as zeros):
//
//   offset size field
//      0     8  LogDateTime       classic date-time (days since 1899-12-30)
//      8     1  LogKind           0 information, 1 warning, 2 error
//      9     1  LogCategory       TLogCategory
//     10   256  LogMessage        up to 255 characters
//    266     8  LogServerVersion  version value of the server (42900)
//    274     8  LogClientVersion  version value of the client, 0 for none
//    282    61  LogRemoteAddress  up to 60 characters
//    343     1  LogEncrypted      1 for an encrypted connection
//    344    31  LogUserName       up to 30 characters
//    375     2  LogRequestCode    request in progress, 0 for none
//    377    31  LogRequestName    up to 30 characters
//    408     4  LogThreadID       connection thread, 0 for none
//    412     4  LogSessionHandle  session concerned, 0 for none
//
// Pure values and functions; safe from any thread.
#pragma once

#include "engine/core/event_hooks.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace korvex {

enum class TLogKind : uint8_t { lkInformation = 0, lkWarning = 1, lkError = 2 };

enum class TLogCategory : uint8_t {
  lcRequestError = 0,
  lcServerStart = 1,
  lcServerStop = 2,
  lcConnect = 3,
  lcReconnect = 4,
  lcDisconnect = 5,
  lcLogin = 6,
  lcLogout = 7,
  lcDeadSession = 8,
  lcSessionNotFound = 9,
  lcAddressBlocked = 10,
  lcMaxConnections = 11,
  lcInvalidLogin = 12,
  lcLoginDenied = 13,
  lcConfiguration = 14,
  lcScheduledEvent = 15,
  lcEncryptionRequired = 16,
  lcClientVersion = 17,
};

// Offsets and capacities of the image.
inline constexpr size_t kLogDateTimeOffset = 0;
inline constexpr size_t kLogKindOffset = 8;
inline constexpr size_t kLogCategoryOffset = 9;
inline constexpr size_t kLogMessageOffset = 10;
inline constexpr size_t kLogMessageMax = 255;
inline constexpr size_t kLogServerVersionOffset = 266;
inline constexpr size_t kLogClientVersionOffset = 274;
inline constexpr size_t kLogRemoteAddressOffset = 282;
inline constexpr size_t kLogRemoteAddressMax = 60;
inline constexpr size_t kLogEncryptedOffset = 343;
inline constexpr size_t kLogUserNameOffset = 344;
inline constexpr size_t kLogUserNameMax = 30;
inline constexpr size_t kLogRequestCodeOffset = 375;
inline constexpr size_t kLogRequestNameOffset = 377;
inline constexpr size_t kLogRequestNameMax = 30;
inline constexpr size_t kLogThreadIDOffset = 408;
inline constexpr size_t kLogSessionHandleOffset = 412;
static_assert(kLogSessionHandleOffset + 4 == kLogRecordSize);

struct TLogRecord {
  double LogDateTime = 0;
  TLogKind LogKind = TLogKind::lkInformation;
  TLogCategory LogCategory = TLogCategory::lcRequestError;
  std::string LogMessage;
  int64_t LogServerVersion = 0;
  int64_t LogClientVersion = 0;
  std::string LogRemoteAddress;
  bool LogEncrypted = false;
  std::string LogUserName;
  uint16_t LogRequestCode = 0;
  std::string LogRequestName;
  uint32_t LogThreadID = 0;
  uint32_t LogSessionHandle = 0;
};

// The image of a record; texts longer than their field are cut.
TLogRecordImage PackLogRecord(const TLogRecord& record);
// The record of an image; a length byte beyond its field's capacity is
// taken as the capacity.
TLogRecord UnpackLogRecord(const TLogRecordImage& image);

// "Information", "Warning", "Error" ("Unknown" for other values).
std::string_view LogKindText(TLogKind kind);
// The category's name, "lcServerStart" and so on ("" for other values).
std::string_view LogCategoryName(TLogCategory category);

}  // namespace korvex
