/*
 * Packs the compound items of administration requests and replies into messages and takes them out
 * again. Each reader must consume the items in the order and width its writer puts them, so the
 * two functions of a pair change together. The readers here copy values as sent and, but for the
 * length of a name list, check none of them.
 */
#include "engine/server/admin_items.h"

#include "engine/support/engine_error.h"

#include <array>

namespace korvex {

namespace {

// One item of N bytes, a 0 or 1 per flag: seven day flags with only the third set give 0 0 1 0 0 0
// 0.
template <size_t N>
void WriteFlags(TRemoteMessage& message, const std::array<bool, N>& flags) {
  std::array<uint8_t, N> bytes{};
  for (size_t i = 0; i < N; ++i) bytes[i] = flags[i] ? 1 : 0;
  message.WriteItem(bytes.data(), bytes.size());
}

// Any non-zero byte counts as set. Callers must name N, which cannot be deduced from the return
// type.
template <size_t N>
std::array<bool, N> ReadFlags(TRemoteMessage& message) {
  std::array<uint8_t, N> bytes{};
  message.ReadItemInto(bytes.data(), bytes.size());
  std::array<bool, N> flags{};
  for (size_t i = 0; i < N; ++i) flags[i] = bytes[i] != 0;
  return flags;
}

}  // namespace

void WriteNameList(TRemoteMessage& message, const std::vector<std::string>& names) {
  message.WriteUInt32(static_cast<uint32_t>(names.size()));
  for (const std::string& name : names) message.WriteShortText(name);
}

std::vector<std::string> ReadNameList(TRemoteMessage& message) {
  const uint32_t count = message.ReadUInt32();
  // The count comes from the peer, so it is checked before the loop; a count equal to the limit
  // still passes.
  if (count > kMaxNameListCount) RaiseError(KORVEX_REMOTEINVREQUEST);
  std::vector<std::string> names;
  for (uint32_t i = 0; i < count; ++i) names.push_back(message.ReadShortText());
  return names;
}

// The event's name and last run are not among these items; a caller that needs them sends them
// before and after.
void WriteEventValues(TRemoteMessage& message, const TConfigEvent& event) {
  message.WriteShortText(event.Description);
  message.WriteUInt8(event.RunKind);
  message.WriteDateTime(event.StartDate);
  message.WriteDateTime(event.EndDate);
  message.WriteDateTime(event.StartTime);
  message.WriteDateTime(event.EndTime);
  message.WriteUInt16(event.Interval);
  WriteFlags(message, event.Days);
  message.WriteUInt8(event.DayCode);
  message.WriteUInt8(event.Weekday);
  WriteFlags(message, event.Months);
}

// Leaves LastRun untouched, as the sender does not supply it.
void ReadEventValues(TRemoteMessage& message, TConfigEvent& event) {
  event.Description = message.ReadShortText();
  event.RunKind = message.ReadUInt8();
  event.StartDate = message.ReadDateTime();
  event.EndDate = message.ReadDateTime();
  event.StartTime = message.ReadDateTime();
  event.EndTime = message.ReadDateTime();
  event.Interval = message.ReadUInt16();
  event.Days = ReadFlags<7>(message);
  event.DayCode = message.ReadUInt8();
  event.Weekday = message.ReadUInt8();
  event.Months = ReadFlags<12>(message);
}

void WriteSettings(TRemoteMessage& message, const TConfigSettings& settings) {
  message.WriteFlag(settings.DenyLogins);
  message.WriteUInt16(settings.MaxConnections);
  message.WriteUInt16(settings.ConnectionTimeout);
  message.WriteUInt16(settings.DeadSessionInterval);
  message.WriteUInt16(settings.DeadSessionExpiry);
  message.WriteUInt16(settings.MaxDeadSessions);
  message.WriteShortText(settings.TempDirectory);
  // Both lists have the same shape, so swapping them on one side would exchange authorized and
  // blocked addresses without an error.
  WriteNameList(message, settings.AuthorizedAddresses);
  WriteNameList(message, settings.BlockedAddresses);
}

TConfigSettings ReadSettings(TRemoteMessage& message) {
  TConfigSettings settings;
  settings.DenyLogins = message.ReadFlag();
  settings.MaxConnections = message.ReadUInt16();
  settings.ConnectionTimeout = message.ReadUInt16();
  settings.DeadSessionInterval = message.ReadUInt16();
  settings.DeadSessionExpiry = message.ReadUInt16();
  settings.MaxDeadSessions = message.ReadUInt16();
  settings.TempDirectory = message.ReadShortText();
  settings.AuthorizedAddresses = ReadNameList(message);
  settings.BlockedAddresses = ReadNameList(message);
  return settings;
}

}  // namespace korvex
