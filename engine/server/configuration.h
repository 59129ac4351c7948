// TConfiguration: the database server's configuration in memory, its file,
// the access checks of the two ports and every change an administrator
// makes.
//
// Ownership: the server owns one; the configuration owns its data
// (configuration_file.h) and its cipher context, and reports through the
// log function the server hands it.
//
// Fails closed. A file that cannot be read (wrong configuration password,
// damage, unknown version) stops the load with an error: the configuration
// never goes on with defaults in place of what the file held, and the file
// is left untouched. Defaults come only when there is no file at all, and
// then only with an administrator password given by the host: there is no
// built-in one.
//
// Passwords are stored as salted hashes (password_hash.h) and checked in
// constant time; plain entries of older files are accepted and are hashed
// when the file is loaded, so the next save writes them hashed.
//
// Saving is atomic: the new file goes to a temporary name and is renamed
// over the old one, after the old bytes were kept as the backup file (the
// name with ".scb" in place of ".scf"). Both are created with mode 0600.
// Every change that succeeds is saved at once; a save that fails is logged,
// the change stays in memory and the configuration stays modified, so the
// next change or the server's end tries again.
//
// Threads: every operation takes the configuration's lock (re-entrant) for
// its whole run, including the save inside a change. Password hashing and
// checking run outside the lock, so logins do not queue behind each other's
// hash computations. The log function may be called with the lock held: the
// log lock is innermost.
#pragma once

#include "engine/core/engine_hooks.h"
#include "engine/server/configuration_file.h"
#include "engine/server/log_record.h"
#include "engine/server/password_hash.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace korvex {

class TDataEngine;

// How the configuration reports: kind, category and message; the server
// fills in the rest of the log record.
using TConfigLogFunction =
    std::function<void(TLogKind kind, TLogCategory category, const std::string& message)>;

// The largest configuration file (and inflated body) that is read.
inline constexpr size_t kMaxConfigurationFileSize = 64u * 1024u * 1024u;

// Texts of the default administrator.
inline constexpr std::string_view kDefaultAdminName = "Admin";
inline constexpr std::string_view kDefaultAdminTitle = "Server Administrator";
inline constexpr std::string_view kDefaultAdminDescription =
    "Default Administrator - For security reasons please remove after establishing existing "
    "users and administrators";

// The backup name of a configuration file: ".scf" replaced by ".scb", or
// ".scb" appended.
std::string ConfigBackupFileName(std::string_view fileName);

// Whether the address lists of `settings` let `remoteAddress` connect: it
// matches an authorized pattern and no blocked one (plain wildcards, case
// ignored). Nothing authorized refuses every address.
bool IsAddressAllowedBy(const TConfigSettings& settings, std::string_view remoteAddress);

class TConfiguration {
 public:
  // Sets the defaults of a fresh configuration without authorized
  // addresses and without users; the key is that of `password`.
  TConfiguration(TDataEngine& engine, TConfigLogFunction log, std::string_view password);
  TConfiguration(const TConfiguration&) = delete;
  TConfiguration& operator=(const TConfiguration&) = delete;

  // ---- The file ----
  void SetFileName(std::string_view fileName);
  std::string FileName() const;
  // Changes the key whenever the password changes in any way, letter case
  // included.
  void SetPassword(std::string_view password);
  // Work factor of the hashes made from now on (tests lower it).
  void SetPasswordHashIterations(uint32_t iterations);

  enum class TLoadResult { kLoaded, kNoFile };
  // Reads the file. kNoFile when there is none (nothing changes); a file
  // that cannot be read logs "Configuration file corrupted or invalid ..."
  // and raises 12036 naming the file, leaving the configuration as it was.
  TLoadResult Load();
  // The defaults of a first start: "*" authorized, the settings' defaults,
  // the system's temporary directory, and the user "Admin" with the given
  // password (kept when "Admin" exists). An empty password is refused
  // (std::invalid_argument): there is no built-in administrator password.
  void SetDefaults(std::string_view adminPassword);
  // Creates a missing temporary directory (0700, with its parents); when
  // that fails, the system's temporary directory is used instead.
  void CheckTempDirectory();
  // Writes the file when something changed. True when nothing needed
  // writing or the write succeeded.
  bool Save();
  bool Modified() const;

  // ---- Access checks ----
  bool IsAddressAllowed(std::string_view remoteAddress) const;
  bool CheckLogin(std::string_view userName, std::string_view password) const;
  bool IsAdministrator(std::string_view userName) const;
  bool AddUserConnection(std::string_view userName);
  void RemoveUserConnection(std::string_view userName);
  // False when the database is missing or the user, not an administrator,
  // lacks its read right; else the directory expanded against the current
  // folder.
  bool GetDatabaseDirectory(std::string_view userName, std::string_view databaseName,
                            std::string& directory) const;
  uint32_t GetDatabaseRights(std::string_view userName, std::string_view databaseName) const;
  bool CanExecuteProcedure(std::string_view userName, std::string_view procedureName) const;
  static uint32_t AllRights() { return kAllDatabaseRights; }

  // ---- Lists, in sorted order ----
  std::vector<std::string> GetUserNames() const;
  std::vector<std::string> GetDatabaseNames(std::string_view userName, bool filtered) const;
  std::vector<std::string> GetProcedureNames(std::string_view userName, bool filtered) const;
  bool GetDatabaseUserNames(std::string_view databaseName, std::vector<std::string>& names) const;
  bool GetProcedureUserNames(std::string_view procedureName,
                             std::vector<std::string>& names) const;
  std::vector<std::string> GetEventNames() const;

  // ---- Users ----
  // Names above 255 characters are refused; descriptions are cut to 255.
  bool AddUser(std::string_view userName, std::string_view password, uint16_t maxConnections,
               bool administrator, std::string_view description);
  // An empty password leaves the stored one as it is: the password is never
  // handed out (GetUser), so a client that sends back what it read must not
  // wipe it.
  bool ModifyUser(std::string_view userName, std::string_view password, uint16_t maxConnections,
                  bool administrator, std::string_view description);
  bool SetUserPassword(std::string_view userName, std::string_view password);
  // Also removes the database and procedure entries named exactly like the
  // user, so a later user of that name inherits nothing.
  bool DeleteUser(std::string_view userName);
  // The password comes back empty: only its hash is kept.
  bool GetUser(std::string_view userName, std::string& password, std::string& description,
               bool& administrator, uint16_t& maxConnections) const;

  // ---- Databases ----
  // The rights of a database user entry keep only the eleven defined bits
  // (kAllDatabaseRights), those of a procedure user entry only the execute
  // bit: bits without a meaning today must not gain one later.
  bool AddDatabase(std::string_view databaseName, std::string_view description,
                   std::string_view directory, bool& directoryFailed);
  bool ModifyDatabase(std::string_view databaseName, std::string_view description,
                      std::string_view directory, bool& directoryFailed);
  bool DeleteDatabase(std::string_view databaseName);
  bool GetDatabase(std::string_view databaseName, std::string& description,
                   std::string& directory) const;
  // The names of the configured databases whose folders do not exist.
  std::vector<std::string> DatabasesWithoutFolder() const;
  // The temporary folder exists or was made now (the sessions' private
  // folders: without it no query has a result).
  bool EnsureTempDirectory() const;
  bool AddDatabaseUser(std::string_view databaseName, std::string_view userPattern,
                       uint32_t rights);
  bool ModifyDatabaseUser(std::string_view databaseName, std::string_view userPattern,
                          uint32_t rights);
  bool DeleteDatabaseUser(std::string_view databaseName, std::string_view userPattern);
  bool GetDatabaseUser(std::string_view databaseName, std::string_view userPattern,
                       uint32_t& rights) const;

  // ---- Procedures ----
  bool AddProcedure(std::string_view procedureName, std::string_view description);
  bool ModifyProcedure(std::string_view procedureName, std::string_view description);
  bool DeleteProcedure(std::string_view procedureName);
  bool GetProcedure(std::string_view procedureName, std::string& description) const;
  bool AddProcedureUser(std::string_view procedureName, std::string_view userPattern,
                        uint32_t rights);
  bool ModifyProcedureUser(std::string_view procedureName, std::string_view userPattern,
                           uint32_t rights);
  bool DeleteProcedureUser(std::string_view procedureName, std::string_view userPattern);
  bool GetProcedureUser(std::string_view procedureName, std::string_view userPattern,
                        uint32_t& rights) const;

  // ---- Scheduled events ----
  // The values of an add or change: everything but the last run and the
  // running state, which the add sets to 0 and not running and the change
  // keeps.
  bool AddEvent(std::string_view eventName, const TConfigEvent& values);
  bool ModifyEvent(std::string_view eventName, const TConfigEvent& values);
  bool DeleteEvent(std::string_view eventName);
  bool GetEvent(std::string_view eventName, TConfigEvent& event) const;
  // Marks a run of the event as started at the local date-time `now` (its
  // pending run fixed from it, scheduled_events.h) or as ended. False when
  // the event is gone (deleted while it ran): nothing changes.
  bool SetEventRunning(std::string_view eventName, bool running, double now);
  // A run completed: the last run becomes the pending run, saved. False
  // when the event is gone.
  bool EventCompleted(std::string_view eventName);

  // ---- Settings ----
  TConfigSettings GetSettings() const;
  // Replaces every setting (the lists wholly) and saves. A temporary
  // directory above 255 characters is refused (false, nothing changed).
  bool SetSettings(const TConfigSettings& settings);
  // The folder of the engine sessions' temporary tables, made absolute
  // against the server's current folder.
  std::string TempDirectory() const;
  uint16_t ConnectionTimeout() const;
  uint16_t MaxConnections() const;
  uint16_t DeadSessionInterval() const;
  uint16_t DeadSessionExpiry() const;
  uint16_t MaxDeadSessions() const;
  bool DenyLogins() const;

  // A copy of everything, for tests and diagnostics.
  TConfigurationData Snapshot() const;

 private:
  // Marks the change and saves; the caller holds the lock.
  void Changed();
  // The stored form of a new password (hashing outside any lock).
  std::string StoredPassword(std::string_view password) const;
  void Log(TLogKind kind, const std::string& message) const;
  // A hash that no user has, made at the current work factor.
  std::string DecoyHash() const;

  TDataEngine& engine_;
  TConfigLogFunction log_;
  mutable std::recursive_mutex lock_;
  std::string fileName_;
  std::string password_;
  TCipherContext cipher_;
  uint32_t hashIterations_ = kDefaultPasswordHashIterations;
  TConfigurationData data_;
  bool modified_ = false;
  mutable std::string decoyHash_;
  mutable uint32_t decoyIterations_ = 0;
};

}  // namespace korvex
