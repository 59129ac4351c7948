// The composite items of the administration requests, written and read the
// same way by the server's handlers and by an administration client.
//
// A name list is a 4-byte count item followed by one short-text item per
// name. An event's values are the description, the run kind (1), start date,
// end date, start time and end time (8 each), the interval (2), the seven
// day flags (one 7-byte item, Sunday first), the day code (1), the weekday
// (1) and the twelve month flags (one 12-byte item, January first); the
// event's name goes before them and, in a read reply, its last run after
// them. The settings are listed at WriteSettings.
//
// Reading refuses (11308) a text above 255 bytes and a flag item longer than
// its flags; a shorter flag item leaves the missing flags clear. A count
// claims nothing in advance: each name must still be there (15002 when the
// message ends first). A list longer than kMaxNameListCount is refused
// (11308) before any name is read: a message of empty items would otherwise
// hold millions of names, each an object of its own on the server.
//
// Pure functions over a message; safe from any thread on its own message.
#pragma once

#include "engine/core/remote_message.h"
#include "engine/server/configuration_file.h"

#include <cstdint>
#include <string>
#include <vector>

namespace korvex {

// From this client version on, the user requests carry the maximum
// connections; older clients get and send none (100 is assumed).
inline constexpr int64_t kAdminUserMaxConnectionsVersion = 40900;
inline constexpr uint16_t kAdminDefaultMaxConnections = 100;

// The most names (and stop words) one list of a request may carry.
inline constexpr uint32_t kMaxNameListCount = 65535;

void WriteNameList(TRemoteMessage& message, const std::vector<std::string>& names);
std::vector<std::string> ReadNameList(TRemoteMessage& message);

// The values of an add or change (description to month flags).
void WriteEventValues(TRemoteMessage& message, const TConfigEvent& event);
// Fills those values of `event`; its last run and running state stay.
void ReadEventValues(TRemoteMessage& message, TConfigEvent& event);

// The nine settings: the deny-logins flag (1), maximum connections,
// connection time-out, dead-session interval, dead-session expiry, maximum
// dead sessions (2 each), the temporary directory, the authorized and the
// blocked address patterns (name lists).
void WriteSettings(TRemoteMessage& message, const TConfigSettings& settings);
TConfigSettings ReadSettings(TRemoteMessage& message);

}  // namespace korvex
