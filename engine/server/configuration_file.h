// The database server's configuration as data, and its file "dbsrvr.scf".
//
// TConfigurationData holds the settings, users, databases, procedures and
// scheduled events; TConfiguration (configuration.h) guards it with a lock
// and answers the ports' questions. This header also reads and writes the
// file, a pure transformation between bytes and data.
//
// File layout. Integers are little-endian; a text is a 32-bit length and its
// bytes; a name list is a 32-bit count and its texts.
//
//   version  8 bytes, never encrypted: the writer's version value (42900)
//   body     the sections below, as one zlib stream (level 9), encrypted as
//            one buffer with the key (Blowfish over the whole 8-byte blocks,
//            a shorter tail left plain)
//
// Body sections (version 4.29, which is always written):
//   1 authorized address patterns (name list)   2 blocked patterns (name list)
//   3 deny-logins flag (1 byte)
//   4 max connections, connection time-out, dead-session interval,
//     dead-session expiry, max dead sessions (2 bytes each)
//   5 temporary directory (text)
//   6 users: count; name, title, password, description, administrator flag
//     (1), max connections (2)
//   7 databases: count; name, description, directory, user count; pattern,
//     rights (4)
//   8 procedures: count; name, description, user count; pattern, rights (4)
//   9 events: count; name, description, run kind (1), start date, end date,
//     start time, end time (8 each), a 4-byte field of the interval (low 16
//     bits) and the first two day flags, seven day flags (Sunday first),
//     day code (1), weekday (1), twelve month flags, last run (8)
//
// Older files are read by their version: before 4.00 nothing is compressed
// or encrypted, only sections 1 to 7 exist, every text is scrambled (the
// support library's byte scrambler), users have no max connections and
// databases no description, and a database user's rights are one byte; up
// to 4.04 there is no procedures section; before 4.09 users have no max
// connections (100 is assumed); before 4.22 databases have no description;
// before 4.23 procedures have none.
//
// Reading fails closed: a wrong password (the body does not inflate), a cut
// or damaged body, a text above 255 bytes, bytes left over after the last
// section, or a version this server does not know raises 12036
// (KORVEX_BADSIGNATURE) with the file's name and, as message, what was wrong
// and where. Nothing of a failed read is kept.
//
// Paths are stored with "/" (a "\" from a file of a Windows server is read
// as "/").
//
// Pure values and functions; a value belongs to one thread at a time.
#pragma once

#include "engine/core/engine_hooks.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvex {

class TDataEngine;

// ---- Versions ------------------------------------------------------------------

inline constexpr int64_t kConfigVersionCurrent = 42900;
inline constexpr int64_t kConfigVersionCompressed = 40000;      // from 4.00
inline constexpr int64_t kConfigVersionLastWithoutProcedures = 40400;  // up to 4.04
inline constexpr int64_t kConfigVersionUserMaxConnections = 40900;     // from 4.09
inline constexpr int64_t kConfigVersionDatabaseDescription = 42200;    // from 4.22
inline constexpr int64_t kConfigVersionProcedureDescription = 42300;   // from 4.23

// The scrambler's start values of texts in files older than 4.00.
inline constexpr uint8_t kConfigScrambleLow = 0x4B;
inline constexpr uint8_t kConfigScrambleHigh = 0x56;

// Longest text of a record; names and paths beyond it are refused.
inline constexpr size_t kConfigTextMax = 255;

// ---- Rights ----------------------------------------------------------------------

inline constexpr uint32_t kRightRead = 1u << 0;
inline constexpr uint32_t kRightInsert = 1u << 1;
inline constexpr uint32_t kRightUpdate = 1u << 2;
inline constexpr uint32_t kRightDelete = 1u << 3;
inline constexpr uint32_t kRightCreate = 1u << 4;
inline constexpr uint32_t kRightAlter = 1u << 5;
inline constexpr uint32_t kRightDrop = 1u << 6;
inline constexpr uint32_t kRightRename = 1u << 7;
inline constexpr uint32_t kRightMaintain = 1u << 8;
inline constexpr uint32_t kRightBackup = 1u << 9;
inline constexpr uint32_t kRightRestore = 1u << 10;
inline constexpr uint32_t kAllDatabaseRights = 0x7FF;
// Any of these lets a user write; what can keep other writers waiting (a
// table lock, an exclusive open, a transaction) needs one of them.
inline constexpr uint32_t kWritingRights = kRightInsert | kRightUpdate | kRightDelete;
inline constexpr uint32_t kRightExecute = 1u << 0;

// ---- Named lists -------------------------------------------------------------------

// A list of name -> value, kept sorted by CompareShortText (case ignored,
// the default locale's order), names unique regardless of case. Lookups are
// binary searches.
template <typename T>
class TNamedList {
 public:
  using Entry = std::pair<std::string, T>;

  size_t Count() const { return entries_.size(); }
  const std::vector<Entry>& Entries() const { return entries_; }
  std::vector<Entry>& Entries() { return entries_; }

  T* Find(std::string_view name);
  const T* Find(std::string_view name) const;
  // Adds the entry at its sorted place; false (nothing added) when an entry
  // of that name exists.
  bool Add(std::string_view name, T value);
  bool Remove(std::string_view name);
  std::vector<std::string> Names() const;
  void Clear() { entries_.clear(); }

 private:
  // Index of the first entry not before `name`.
  size_t LowerBound(std::string_view name) const;

  std::vector<Entry> entries_;
};

// ---- Records -------------------------------------------------------------------------

struct TConfigUser {
  // Only the default administrator has one; kept in the file.
  std::string Title;
  // The stored form: a password hash (password_hash.h) or, from an older
  // file, the plain password until the next save.
  std::string Password;
  std::string Description;
  bool Administrator = false;
  uint16_t MaxConnections = 100;
  // Counted while the server runs; never stored.
  uint16_t CurrentConnections = 0;
};

// The user entries of a database or procedure: user-name patterns with
// their rights.
class TConfigGrants {
 public:
  // False when the pattern has an entry already.
  bool AddUser(std::string_view pattern, uint32_t rights);
  bool ModifyUser(std::string_view pattern, uint32_t rights);
  bool DeleteUser(std::string_view pattern);
  bool GetUser(std::string_view pattern, uint32_t& rights) const;
  // The rights of the first entry, in sorted order, whose pattern matches
  // the user name (plain wildcard match, case ignored); 0 when none does.
  uint32_t GetUserRights(std::string_view userName) const;
  // Removes the entry named exactly like the user (case ignored); patterns
  // with wildcards stay.
  void RemoveUserEntry(std::string_view userName) { users_.Remove(userName); }

  TNamedList<uint32_t>& Users() { return users_; }
  const TNamedList<uint32_t>& Users() const { return users_; }

 private:
  TNamedList<uint32_t> users_;
};

struct TConfigDatabase : TConfigGrants {
  std::string Description;
  // As given, with "/" between folders; relative to the server's current
  // folder unless absolute.
  std::string Directory;
};

struct TConfigProcedure : TConfigGrants {
  std::string Description;
};

struct TConfigEvent {
  std::string Description;
  uint8_t RunKind = 0;
  double StartDate = 0;
  double EndDate = 0;
  double StartTime = 0;
  double EndTime = 0;
  uint16_t Interval = 0;
  std::array<bool, 7> Days{};     // Sunday first
  uint8_t DayCode = 0;
  uint8_t Weekday = 0;
  std::array<bool, 12> Months{};  // January first
  double LastRun = 0;
  // Run time only, never stored.
  bool Running = false;
  double PendingRunTime = 0;

  friend bool operator==(const TConfigEvent&, const TConfigEvent&) = default;
};

// The settings that REQUEST_GETCONFIG and REQUEST_MODIFYCONFIG carry.
struct TConfigSettings {
  bool DenyLogins = false;
  uint16_t MaxConnections = 5;
  uint16_t ConnectionTimeout = 300;
  uint16_t DeadSessionInterval = 30;
  uint16_t DeadSessionExpiry = 43200;
  uint16_t MaxDeadSessions = 64;
  std::string TempDirectory;
  std::vector<std::string> AuthorizedAddresses;  // in the given order
  std::vector<std::string> BlockedAddresses;     // in the given order

  friend bool operator==(const TConfigSettings&, const TConfigSettings&) = default;
};

struct TConfigurationData {
  TConfigSettings Settings;
  TNamedList<TConfigUser> Users;
  TNamedList<TConfigDatabase> Databases;
  TNamedList<TConfigProcedure> Procedures;
  TNamedList<TConfigEvent> Events;
};

// ---- File -----------------------------------------------------------------------------

// The file's bytes for the data (version 4.29). Texts above 255 bytes are
// cut to 255.
std::vector<uint8_t> EncodeConfigurationFile(const TConfigurationData& data, TDataEngine& engine,
                                             TCipherContext& cipher);

// The data of a file's bytes; `fileName` names the file in errors. The
// inflated body may hold at most `maxBodySize` bytes.
TConfigurationData DecodeConfigurationFile(std::span<const uint8_t> bytes, TDataEngine& engine,
                                           TCipherContext& cipher, std::string_view fileName,
                                           size_t maxBodySize);

// ---- TNamedList -------------------------------------------------------------------------

int CompareConfigNames(std::string_view a, std::string_view b);

template <typename T>
size_t TNamedList<T>::LowerBound(std::string_view name) const {
  size_t low = 0;
  size_t high = entries_.size();
  while (low < high) {
    const size_t middle = (low + high) / 2;
    if (CompareConfigNames(entries_[middle].first, name) < 0)
      low = middle + 1;
    else
      high = middle;
  }
  return low;
}

template <typename T>
T* TNamedList<T>::Find(std::string_view name) {
  const size_t at = LowerBound(name);
  if (at < entries_.size() && CompareConfigNames(entries_[at].first, name) == 0)
    return &entries_[at].second;
  return nullptr;
}

template <typename T>
const T* TNamedList<T>::Find(std::string_view name) const {
  return const_cast<TNamedList<T>*>(this)->Find(name);
}

template <typename T>
bool TNamedList<T>::Add(std::string_view name, T value) {
  const size_t at = LowerBound(name);
  if (at < entries_.size() && CompareConfigNames(entries_[at].first, name) == 0) return false;
  entries_.insert(entries_.begin() + static_cast<ptrdiff_t>(at),
                  Entry(std::string(name), std::move(value)));
  return true;
}

template <typename T>
bool TNamedList<T>::Remove(std::string_view name) {
  const size_t at = LowerBound(name);
  if (at >= entries_.size() || CompareConfigNames(entries_[at].first, name) != 0) return false;
  entries_.erase(entries_.begin() + static_cast<ptrdiff_t>(at));
  return true;
}

template <typename T>
std::vector<std::string> TNamedList<T>::Names() const {
  std::vector<std::string> names;
  names.reserve(entries_.size());
  for (const Entry& entry : entries_) names.push_back(entry.first);
  return names;
}

}  // namespace korvex
