/*
 * Keeps the server's settings, users, databases, procedures and scheduled events in one data set
 * in memory, loads it from a file and writes it back through a cipher keyed by the configuration
 * password. The administrative edits change that data set under one lock and then go through
 * Changed, which saves the whole file at once. The access checks answer from the same data, so an
 * edit takes effect with the next check. The lock is recursive because methods that hold it call
 * others that take it again. File name and password must be set before Load, which reads both,
 * while SetDefaults fills the data without a file.
 */
#include "engine/server/configuration.h"

#include "engine/core/engine.h"
#include "engine/server/scheduled_events.h"
#include "engine/support/engine_error.h"
#include "engine/support/like_match.h"
#include "engine/support/md5.h"
#include "engine/support/os_errors.h"
#include "engine/support/os_files.h"
#include "engine/support/text_helpers.h"

#include <stdexcept>

namespace korvex {

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

// Owner read and write only: the configuration file and its backup both carry the users' password
// hashes.
constexpr uint32_t kConfigFileMode = 0600;
constexpr uint32_t kPrivateFolderMode = 0700;

// For descriptive text, which may lose its tail. The limit counts bytes, not characters.
std::string Cut(std::string_view text) { return std::string(text.substr(0, kConfigTextMax)); }

// Names are refused when too long, not cut, because entries are found by them: two long names cut
// to the same text would collide.
bool NameFits(std::string_view name) { return name.size() <= kConfigTextMax; }

// An absolute path is only normalized; a relative one is joined to the process's current folder at
// the time of the call. With "/srv/korvex" as the current folder, "data" gives "/srv/korvex/data".
// An empty path gives the current folder itself, so callers for whom empty means "none" must test
// for it first.
std::string ExpandAgainstCurrentFolder(std::string_view directory) {
  const std::string path = NormalizePathDelimiters(directory);
  if (!path.empty() && path.front() == '/') return path;
  return IncludeTrailingDelimiter(GetCurrentDirText()) + path;
}

}  // namespace

// Save puts the previous file's bytes under this name before it replaces the file. There is one
// such copy, and the next successful save overwrites it.
std::string ConfigBackupFileName(std::string_view fileName) {
  return SetFileExt(fileName, ".scf", ".scb");
}

// The cipher is ready once the constructor ends. Its key is the 16-byte MD5 digest of the
// password, the same derivation SetPassword uses; the two must stay alike or files written under
// one could not be read under the other.
TConfiguration::TConfiguration(TDataEngine& engine, TConfigLogFunction log,
                               std::string_view password)
    : engine_(engine), log_(std::move(log)) {
  data_.Settings.TempDirectory = GetTempDirText();
  password_.assign(password);
  const TMD5Digest key = MD5DigestOfString(password_);
  cipher_ = engine_.CryptoInit(key.data(), static_cast<int>(key.size()));
}

// Load, Save and CheckTempDirectory call this with the lock held. The log function may call back
// into the configuration on the same thread, but must not wait for another thread that needs it.
void TConfiguration::Log(TLogKind kind, const std::string& message) const {
  if (log_) log_(kind, TLogCategory::lcConfiguration, message);
}

// Only the name changes: nothing is loaded, and the next Load or Save works on the new file.
void TConfiguration::SetFileName(std::string_view fileName) {
  Lock lock(lock_);
  fileName_.assign(fileName);
}

std::string TConfiguration::FileName() const {
  Lock lock(lock_);
  return fileName_;
}

// Replaces the cipher for later loads and saves. The file on disk is not rewritten here, and the
// data is not marked as modified.
void TConfiguration::SetPassword(std::string_view password) {
  Lock lock(lock_);
  // Any difference counts, letter case too: "Secret" and "secret" are two
  // keys.
  if (password == password_) return;
  password_.assign(password);
  const TMD5Digest key = MD5DigestOfString(password_);
  cipher_ = engine_.CryptoInit(key.data(), static_cast<int>(key.size()));
}

// Applies to hashes made from now on; stored ones are left alone. DecoyHash notices the new count
// and rebuilds its hash.
void TConfiguration::SetPasswordHashIterations(uint32_t iterations) {
  Lock lock(lock_);
  hashIterations_ = iterations;
}

bool TConfiguration::Modified() const {
  Lock lock(lock_);
  return modified_;
}

std::string TConfiguration::StoredPassword(std::string_view password) const {
  // The count is copied out so that the slow hashing runs without the lock. That holds only if the
  // caller does not hold it either, which is why the user methods call this before they lock.
  uint32_t iterations;
  {
    Lock lock(lock_);
    iterations = hashIterations_;
  }
  return HashPassword(password, iterations);
}

// A missing file is a normal result and leaves the data as it was. A file that cannot be read or
// decoded is logged and the exception passed on, also without touching the data.
TConfiguration::TLoadResult TConfiguration::Load() {
  Lock lock(lock_);
  if (!FileExistsOnDisk(fileName_)) return TLoadResult::kNoFile;
  try {
    std::vector<uint8_t> bytes;
    if (!ReadWholeDiskFile(fileName_, kMaxConfigurationFileSize, bytes)) {
      // The error code is taken right after the failed read, before another system call can change
      // it. A read can fail without one, and zero is then replaced by KORVEX_OSUNKNOWN.
      const uint32_t code = LastOSError();
      RaiseError(static_cast<uint16_t>(code != 0 ? code : KORVEX_OSUNKNOWN),
                 {.table = fileName_, .message = "cannot be read"});
    }
    // Decoded into a local value and moved into place only when complete, so a failure halfway
    // never leaves a mix of old and new entries.
    TConfigurationData data = DecodeConfigurationFile(bytes, engine_, cipher_, fileName_,
                                                      kMaxConfigurationFileSize);
    // Plain passwords of an older file become hashes now; the file holds
    // them until the next save, which the modified mark makes sure comes.
    bool hashed = false;
    for (auto& [name, user] : data.Users.Entries()) {
      // Skipping what is already a hash keeps repeated loads from hashing a hash, which would lock
      // the user out.
      if (IsPasswordHash(user.Password)) continue;
      user.Password = HashPassword(user.Password, hashIterations_);
      hashed = true;
    }
    data_ = std::move(data);
    modified_ = hashed;
  } catch (const std::exception& e) {
    // An engine error's own message is preferred; when it is empty, or the exception is of another
    // kind, the general what() text is used.
    std::string detail;
    if (const auto* engineError = dynamic_cast<const EKORVEXEngineError*>(&e))
      detail = engineError->ErrorMessage().empty() ? e.what() : engineError->ErrorMessage();
    else
      detail = e.what();
    Log(TLogKind::lkError, "Configuration file corrupted or invalid, server not started [" +
                               fileName_ + ": " + detail + "]");
    throw;
  }
  return TLoadResult::kLoaded;
}

// Prepares a new configuration in memory: default settings and one administrator. An empty
// password throws before anything changes. Nothing is written here; the modified mark lets a
// following Save create the file.
void TConfiguration::SetDefaults(std::string_view adminPassword) {
  if (adminPassword.empty())
    throw std::invalid_argument("An administrator password is needed for a new configuration");
  const std::string stored = StoredPassword(adminPassword);
  Lock lock(lock_);
  data_.Settings = TConfigSettings{};
  // An address must match at least one authorized pattern, so an empty list would turn every
  // client away.
  data_.Settings.AuthorizedAddresses = {"*"};
  data_.Settings.TempDirectory = GetTempDirText();
  TConfigUser admin;
  admin.Title = kDefaultAdminTitle;
  admin.Password = stored;
  admin.Description = kDefaultAdminDescription;
  admin.Administrator = true;
  admin.MaxConnections = 100;
  data_.Users.Add(kDefaultAdminName, std::move(admin));
  modified_ = true;
}

std::string TConfiguration::TempDirectory() const {
  Lock lock(lock_);
  return ExpandAgainstCurrentFolder(data_.Settings.TempDirectory);
}

// Creates the configured folder or, when that fails, falls back to the system's temporary folder
// in memory. The modified mark is not set, so the fallback alone causes no save. An empty setting
// is left as it is.
void TConfiguration::CheckTempDirectory() {
  Lock lock(lock_);
  std::string& folder = data_.Settings.TempDirectory;
  if (folder.empty() || DirectoryExistsOnDisk(folder)) return;
  if (!ForceDirectoriesOnDisk(folder, kPrivateFolderMode)) {
    Log(TLogKind::lkWarning,
        "Temporary directory " + folder + " cannot be created, using " + GetTempDirText());
    folder = GetTempDirText();
  }
}

// Writes only when the modified mark is set; otherwise it returns true without touching the disk.
// Failures are logged and reported as false, never thrown, and the mark then stays set so that a
// later call tries again.
bool TConfiguration::Save() {
  Lock lock(lock_);
  if (!modified_) return true;
  try {
    // Encoding comes first: if it throws, neither the file nor its backup has been touched.
    const std::vector<uint8_t> bytes = EncodeConfigurationFile(data_, engine_, cipher_);
    if (FileExistsOnDisk(fileName_)) {
      // The previous file, byte for byte, before anything replaces it.
      std::vector<uint8_t> previous;
      // A failed backup ends the save, so the current file is never replaced without a copy of it
      // on disk.
      if (!ReadWholeDiskFile(fileName_, kMaxConfigurationFileSize, previous) ||
          !ReplaceDiskFileAtomically(ConfigBackupFileName(fileName_), previous.data(),
                                     previous.size(), kConfigFileMode))
        throw std::runtime_error("the backup of " + fileName_ + " cannot be written (" +
                                 std::to_string(LastOSError()) + ")");
    }
    if (!ReplaceDiskFileAtomically(fileName_, bytes.data(), bytes.size(), kConfigFileMode))
      throw std::runtime_error(fileName_ + " cannot be written (" +
                               std::to_string(LastOSError()) + ")");
    // Cleared only after the new file is in place.
    modified_ = false;
    return true;
  } catch (const std::exception& e) {
    Log(TLogKind::lkError, std::string("Server could not save configuration file to disk - ") +
                               e.what());
    return false;
  }
}

// The caller must hold the lock, since the mark is set here without taking it. The result of Save
// is dropped: an edit that returns true has been made in memory, and if the write failed, the next
// edit writes it along with its own.
void TConfiguration::Changed() {
  modified_ = true;
  Save();
}

// ---- Access checks ---------------------------------------------------------------

bool IsAddressAllowedBy(const TConfigSettings& settings, std::string_view remoteAddress) {
  const auto matches = [&](const std::vector<std::string>& patterns) {
    for (const std::string& pattern : patterns)
      if (WildcardMatch(remoteAddress, pattern, false, "", false)) return true;
    return false;
  };
  // Blocking wins over authorizing. With "*" authorized, an address that also matches a blocked
  // pattern is refused.
  return matches(settings.AuthorizedAddresses) && !matches(settings.BlockedAddresses);
}

bool TConfiguration::IsAddressAllowed(std::string_view remoteAddress) const {
  Lock lock(lock_);
  return IsAddressAllowedBy(data_.Settings, remoteAddress);
}

// The stored hash is copied out under the lock and verified after it is released, so a slow check
// does not hold up other threads.
bool TConfiguration::CheckLogin(std::string_view userName, std::string_view password) const {
  std::string stored;
  bool known = false;
  {
    Lock lock(lock_);
    if (const TConfigUser* user = data_.Users.Find(userName)) {
      stored = user->Password;
      known = true;
    }
  }
  // The same work for an unknown name as for a known one: its password is
  // checked against a hash that no user has.
  const bool fits = VerifyPassword(password, known ? stored : DecoyHash());
  // The known flag is tested after the verification, so an unknown name is refused even if the
  // password happens to fit the decoy.
  return known && fits;
}

// The decoy is kept and made again only when the iteration count has changed, so that its check
// costs as much as that of a hash stored with the current count.
std::string TConfiguration::DecoyHash() const {
  Lock lock(lock_);
  if (decoyIterations_ != hashIterations_) {
    decoyHash_ = HashPassword("", hashIterations_);
    decoyIterations_ = hashIterations_;
  }
  return decoyHash_;
}

bool TConfiguration::IsAdministrator(std::string_view userName) const {
  Lock lock(lock_);
  const TConfigUser* user = data_.Users.Find(userName);
  return user != nullptr && user->Administrator;
}

// Test and increment happen under one lock, so two logins cannot both take the last place. With
// MaxConnections 2, the third call returns false until RemoveUserConnection has been called; with
// 0, every call does. Each true result needs one matching removal.
bool TConfiguration::AddUserConnection(std::string_view userName) {
  Lock lock(lock_);
  TConfigUser* user = data_.Users.Find(userName);
  if (user == nullptr || user->CurrentConnections >= user->MaxConnections) return false;
  ++user->CurrentConnections;
  return true;
}

// The count stops at zero, and a user deleted while connected is simply not found.
void TConfiguration::RemoveUserConnection(std::string_view userName) {
  Lock lock(lock_);
  TConfigUser* user = data_.Users.Find(userName);
  if (user != nullptr && user->CurrentConnections > 0) --user->CurrentConnections;
}

// An unknown database and a missing read right give the same false, and the output is then left
// untouched. Administrators need no entry in the database's user list.
bool TConfiguration::GetDatabaseDirectory(std::string_view userName,
                                          std::string_view databaseName,
                                          std::string& directory) const {
  Lock lock(lock_);
  const TConfigDatabase* database = data_.Databases.Find(databaseName);
  if (database == nullptr) return false;
  if (!IsAdministrator(userName) && (database->GetUserRights(userName) & kRightRead) == 0)
    return false;
  directory = ExpandAgainstCurrentFolder(database->Directory);
  return true;
}

// Databases with an empty directory are not reported, as an empty one is accepted when a database
// is added.
std::vector<std::string> TConfiguration::DatabasesWithoutFolder() const {
  Lock lock(lock_);
  std::vector<std::string> names;
  for (const auto& [name, database] : data_.Databases.Entries())
    if (!database.Directory.empty() &&
        !DirectoryExistsOnDisk(ExpandAgainstCurrentFolder(database.Directory)))
      names.push_back(name);
  return names;
}

// The lock is held only while the path is read, not during the disk work. Unlike
// CheckTempDirectory, this does not switch to another folder on failure.
bool TConfiguration::EnsureTempDirectory() const {
  const std::string folder = TempDirectory();
  return DirectoryExistsOnDisk(folder) || ForceDirectoriesOnDisk(folder, kPrivateFolderMode);
}

// Administrators are tested before the database is looked up, so they get all rights even for a
// name that does not exist. For others an unknown database gives 0.
uint32_t TConfiguration::GetDatabaseRights(std::string_view userName,
                                           std::string_view databaseName) const {
  Lock lock(lock_);
  if (IsAdministrator(userName)) return kAllDatabaseRights;
  const TConfigDatabase* database = data_.Databases.Find(databaseName);
  return database == nullptr ? 0 : database->GetUserRights(userName);
}

bool TConfiguration::CanExecuteProcedure(std::string_view userName,
                                         std::string_view procedureName) const {
  Lock lock(lock_);
  const TConfigProcedure* procedure = data_.Procedures.Find(procedureName);
  // Here the lookup comes first: a procedure that does not exist is refused to administrators too.
  if (procedure == nullptr) return false;
  return IsAdministrator(userName) || (procedure->GetUserRights(userName) & kRightExecute) != 0;
}

// ---- Lists --------------------------------------------------------------------------

std::vector<std::string> TConfiguration::GetUserNames() const {
  Lock lock(lock_);
  return data_.Users.Names();
}

std::vector<std::string> TConfiguration::GetDatabaseNames(std::string_view userName,
                                                          bool filtered) const {
  Lock lock(lock_);
  // Unfiltered, the user name plays no part and every database is listed. Filtered, a user who is
  // no administrator sees only those he may read.
  const bool all = !filtered || IsAdministrator(userName);
  std::vector<std::string> names;
  for (const auto& [name, database] : data_.Databases.Entries())
    if (all || (database.GetUserRights(userName) & kRightRead) != 0) names.push_back(name);
  return names;
}

std::vector<std::string> TConfiguration::GetProcedureNames(std::string_view userName,
                                                           bool filtered) const {
  Lock lock(lock_);
  const bool all = !filtered || IsAdministrator(userName);
  std::vector<std::string> names;
  for (const auto& [name, procedure] : data_.Procedures.Entries())
    if (all || (procedure.GetUserRights(userName) & kRightExecute) != 0) names.push_back(name);
  return names;
}

// False means that the database is unknown, and the output is then unchanged; a database without
// users gives true and an empty list.
bool TConfiguration::GetDatabaseUserNames(std::string_view databaseName,
                                          std::vector<std::string>& names) const {
  Lock lock(lock_);
  const TConfigDatabase* database = data_.Databases.Find(databaseName);
  if (database == nullptr) return false;
  names = database->Users().Names();
  return true;
}

bool TConfiguration::GetProcedureUserNames(std::string_view procedureName,
                                           std::vector<std::string>& names) const {
  Lock lock(lock_);
  const TConfigProcedure* procedure = data_.Procedures.Find(procedureName);
  if (procedure == nullptr) return false;
  names = procedure->Users().Names();
  return true;
}

std::vector<std::string> TConfiguration::GetEventNames() const {
  Lock lock(lock_);
  return data_.Events.Names();
}

// ---- Users ----------------------------------------------------------------------------

bool TConfiguration::AddUser(std::string_view userName, std::string_view password,
                             uint16_t maxConnections, bool administrator,
                             std::string_view description) {
  if (!NameFits(userName)) return false;
  {
    // An early look that spares the hashing for a name already taken. The lock is released
    // afterwards, so another thread may still add the name in between.
    Lock lock(lock_);
    if (data_.Users.Find(userName) != nullptr) return false;
  }
  const std::string stored = StoredPassword(password);
  Lock lock(lock_);
  TConfigUser user;
  user.Password = stored;
  user.Description = Cut(description);
  user.Administrator = administrator;
  user.MaxConnections = maxConnections;
  // Add decides for good whether the name is free, as the lock is now held until the change is
  // saved.
  if (!data_.Users.Add(userName, std::move(user))) return false;
  Changed();
  return true;
}

bool TConfiguration::ModifyUser(std::string_view userName, std::string_view password,
                                uint16_t maxConnections, bool administrator,
                                std::string_view description) {
  // An empty password means "keep the present one", so an administrator can change the other
  // values without knowing it.
  const std::string stored = password.empty() ? std::string() : StoredPassword(password);
  Lock lock(lock_);
  TConfigUser* user = data_.Users.Find(userName);
  if (user == nullptr) return false;
  if (!stored.empty()) user->Password = stored;
  // Only these fields are written, so the count of current connections survives. If the limit
  // drops below it, say from 5 to 2 with 4 connected, nobody is cut off here, but new logins fail
  // until fewer than 2 remain.
  user->MaxConnections = maxConnections;
  user->Administrator = administrator;
  user->Description = Cut(description);
  Changed();
  return true;
}

// Unlike in ModifyUser, an empty password is not skipped here: it is hashed and stored like any
// other.
bool TConfiguration::SetUserPassword(std::string_view userName, std::string_view password) {
  const std::string stored = StoredPassword(password);
  Lock lock(lock_);
  TConfigUser* user = data_.Users.Find(userName);
  if (user == nullptr) return false;
  user->Password = stored;
  Changed();
  return true;
}

bool TConfiguration::DeleteUser(std::string_view userName) {
  Lock lock(lock_);
  if (!data_.Users.Remove(userName)) return false;
  // The user's entries in databases and procedures go too; otherwise a later user of the same name
  // would take over the old rights.
  for (auto& [name, database] : data_.Databases.Entries()) database.RemoveUserEntry(userName);
  for (auto& [name, procedure] : data_.Procedures.Entries()) procedure.RemoveUserEntry(userName);
  Changed();
  return true;
}

bool TConfiguration::GetUser(std::string_view userName, std::string& password,
                             std::string& description, bool& administrator,
                             uint16_t& maxConnections) const {
  Lock lock(lock_);
  const TConfigUser* user = data_.Users.Find(userName);
  if (user == nullptr) return false;
  // The stored hash is not handed out: callers get an empty password, which ModifyUser in turn
  // takes as "unchanged".
  password.clear();
  description = user->Description;
  administrator = user->Administrator;
  maxConnections = user->MaxConnections;
  return true;
}

// ---- Databases ----------------------------------------------------------------------

namespace {

// Creates the directory of a database when it is missing; an empty one is
// accepted as it is.
bool PrepareDatabaseDirectory(std::string_view directory) {
  if (directory.empty()) return true;
  const std::string full = ExpandAgainstCurrentFolder(directory);
  return DirectoryExistsOnDisk(full) || ForceDirectoriesOnDisk(full, kPrivateFolderMode);
}

}  // namespace

// The flag separates the two kinds of failure: false with the flag set means that the folder could
// not be created, false without it that a name is too long or already taken.
bool TConfiguration::AddDatabase(std::string_view databaseName, std::string_view description,
                                 std::string_view directory, bool& directoryFailed) {
  directoryFailed = false;
  if (!NameFits(databaseName) || !NameFits(directory)) return false;
  Lock lock(lock_);
  // Tested before the folder is prepared, so a refused duplicate leaves no new folder on disk. It
  // also makes the later Add certain to find the name free, as the lock is kept.
  if (data_.Databases.Find(databaseName) != nullptr) return false;
  if (!PrepareDatabaseDirectory(directory)) {
    directoryFailed = true;
    return false;
  }
  TConfigDatabase database;
  database.Description = Cut(description);
  // Stored as given apart from the delimiters; a relative directory stays relative and is expanded
  // at each use.
  database.Directory = NormalizePathDelimiters(directory);
  data_.Databases.Add(databaseName, std::move(database));
  Changed();
  return true;
}

bool TConfiguration::ModifyDatabase(std::string_view databaseName, std::string_view description,
                                    std::string_view directory, bool& directoryFailed) {
  directoryFailed = false;
  if (!NameFits(directory)) return false;
  Lock lock(lock_);
  TConfigDatabase* database = data_.Databases.Find(databaseName);
  if (database == nullptr) return false;
  // The new folder must exist before the entry changes; on failure the database keeps its old
  // description and directory. Files in the old folder are not moved.
  if (!PrepareDatabaseDirectory(directory)) {
    directoryFailed = true;
    return false;
  }
  database->Description = Cut(description);
  database->Directory = NormalizePathDelimiters(directory);
  Changed();
  return true;
}

// Removes the entry only; the folder and its tables stay on disk.
bool TConfiguration::DeleteDatabase(std::string_view databaseName) {
  Lock lock(lock_);
  if (!data_.Databases.Remove(databaseName)) return false;
  Changed();
  return true;
}

bool TConfiguration::GetDatabase(std::string_view databaseName, std::string& description,
                                 std::string& directory) const {
  Lock lock(lock_);
  const TConfigDatabase* database = data_.Databases.Find(databaseName);
  if (database == nullptr) return false;
  description = database->Description;
  // The directory as stored, possibly relative or empty, where GetDatabaseDirectory gives the
  // expanded path and checks the read right.
  directory = database->Directory;
  return true;
}

bool TConfiguration::AddDatabaseUser(std::string_view databaseName,
                                     std::string_view userPattern, uint32_t rights) {
  if (!NameFits(userPattern)) return false;
  Lock lock(lock_);
  TConfigDatabase* database = data_.Databases.Find(databaseName);
  // Bits outside the database rights are masked off before they are stored: 0xFFFFFFFF is passed
  // on as exactly kAllDatabaseRights.
  if (database == nullptr || !database->AddUser(userPattern, rights & kAllDatabaseRights))
    return false;
  Changed();
  return true;
}

bool TConfiguration::ModifyDatabaseUser(std::string_view databaseName,
                                        std::string_view userPattern, uint32_t rights) {
  Lock lock(lock_);
  TConfigDatabase* database = data_.Databases.Find(databaseName);
  if (database == nullptr || !database->ModifyUser(userPattern, rights & kAllDatabaseRights))
    return false;
  Changed();
  return true;
}

bool TConfiguration::DeleteDatabaseUser(std::string_view databaseName,
                                        std::string_view userPattern) {
  Lock lock(lock_);
  TConfigDatabase* database = data_.Databases.Find(databaseName);
  if (database == nullptr || !database->DeleteUser(userPattern)) return false;
  Changed();
  return true;
}

bool TConfiguration::GetDatabaseUser(std::string_view databaseName, std::string_view userPattern,
                                     uint32_t& rights) const {
  Lock lock(lock_);
  const TConfigDatabase* database = data_.Databases.Find(databaseName);
  return database != nullptr && database->GetUser(userPattern, rights);
}

// ---- Procedures -------------------------------------------------------------------

bool TConfiguration::AddProcedure(std::string_view procedureName, std::string_view description) {
  if (!NameFits(procedureName)) return false;
  Lock lock(lock_);
  TConfigProcedure procedure;
  procedure.Description = Cut(description);
  // Add refuses a name already present, and nothing is saved then.
  if (!data_.Procedures.Add(procedureName, std::move(procedure))) return false;
  Changed();
  return true;
}

bool TConfiguration::ModifyProcedure(std::string_view procedureName,
                                     std::string_view description) {
  Lock lock(lock_);
  TConfigProcedure* procedure = data_.Procedures.Find(procedureName);
  if (procedure == nullptr) return false;
  procedure->Description = Cut(description);
  Changed();
  return true;
}

bool TConfiguration::DeleteProcedure(std::string_view procedureName) {
  Lock lock(lock_);
  if (!data_.Procedures.Remove(procedureName)) return false;
  Changed();
  return true;
}

bool TConfiguration::GetProcedure(std::string_view procedureName,
                                  std::string& description) const {
  Lock lock(lock_);
  const TConfigProcedure* procedure = data_.Procedures.Find(procedureName);
  if (procedure == nullptr) return false;
  description = procedure->Description;
  return true;
}

bool TConfiguration::AddProcedureUser(std::string_view procedureName,
                                      std::string_view userPattern, uint32_t rights) {
  if (!NameFits(userPattern)) return false;
  Lock lock(lock_);
  TConfigProcedure* procedure = data_.Procedures.Find(procedureName);
  // Execute is the one right a procedure knows, so other bits are dropped; rights without it
  // arrive as 0.
  if (procedure == nullptr || !procedure->AddUser(userPattern, rights & kRightExecute))
    return false;
  Changed();
  return true;
}

bool TConfiguration::ModifyProcedureUser(std::string_view procedureName,
                                         std::string_view userPattern, uint32_t rights) {
  Lock lock(lock_);
  TConfigProcedure* procedure = data_.Procedures.Find(procedureName);
  if (procedure == nullptr || !procedure->ModifyUser(userPattern, rights & kRightExecute))
    return false;
  Changed();
  return true;
}

bool TConfiguration::DeleteProcedureUser(std::string_view procedureName,
                                         std::string_view userPattern) {
  Lock lock(lock_);
  TConfigProcedure* procedure = data_.Procedures.Find(procedureName);
  if (procedure == nullptr || !procedure->DeleteUser(userPattern)) return false;
  Changed();
  return true;
}

bool TConfiguration::GetProcedureUser(std::string_view procedureName,
                                      std::string_view userPattern, uint32_t& rights) const {
  Lock lock(lock_);
  const TConfigProcedure* procedure = data_.Procedures.Find(procedureName);
  return procedure != nullptr && procedure->GetUser(userPattern, rights);
}

// ---- Scheduled events -------------------------------------------------------------

bool TConfiguration::AddEvent(std::string_view eventName, const TConfigEvent& values) {
  if (!NameFits(eventName)) return false;
  TConfigEvent event = values;
  event.Description = Cut(values.Description);
  // A new event starts with no run behind it, whatever run state the caller's values carry.
  event.LastRun = 0;
  event.Running = false;
  event.PendingRunTime = 0;
  Lock lock(lock_);
  if (!data_.Events.Add(eventName, std::move(event))) return false;
  Changed();
  return true;
}

bool TConfiguration::ModifyEvent(std::string_view eventName, const TConfigEvent& values) {
  Lock lock(lock_);
  TConfigEvent* event = data_.Events.Find(eventName);
  if (event == nullptr) return false;
  TConfigEvent changed = values;
  changed.Description = Cut(values.Description);
  // The run state belongs to the scheduler, not to the editor. If an event with PendingRunTime
  // 45000.5 is edited while it runs, the value is carried over and EventCompleted still records
  // 45000.5 as the last run.
  changed.LastRun = event->LastRun;
  changed.Running = event->Running;
  changed.PendingRunTime = event->PendingRunTime;
  *event = std::move(changed);
  Changed();
  return true;
}

bool TConfiguration::DeleteEvent(std::string_view eventName) {
  Lock lock(lock_);
  if (!data_.Events.Remove(eventName)) return false;
  Changed();
  return true;
}

bool TConfiguration::GetEvent(std::string_view eventName, TConfigEvent& event) const {
  Lock lock(lock_);
  const TConfigEvent* found = data_.Events.Find(eventName);
  if (found == nullptr) return false;
  event = *found;
  return true;
}

// The planned time is fixed when the run starts and kept when it ends, so EventCompleted can be
// called before or after the running mark is cleared. Nothing is saved here.
bool TConfiguration::SetEventRunning(std::string_view eventName, bool running, double now) {
  Lock lock(lock_);
  TConfigEvent* event = data_.Events.Find(eventName);
  if (event == nullptr) return false;
  event->Running = running;
  if (running) event->PendingRunTime = EventPendingRun(*event, now);
  return true;
}

bool TConfiguration::EventCompleted(std::string_view eventName) {
  Lock lock(lock_);
  TConfigEvent* event = data_.Events.Find(eventName);
  if (event == nullptr) return false;
  // The last run is the time worked out at the start, not the moment of completion, so a long run
  // does not shift it. SetEventRunning must therefore have been called with true for this run.
  event->LastRun = event->PendingRunTime;
  Changed();
  return true;
}

// ---- Settings ------------------------------------------------------------------------

TConfigSettings TConfiguration::GetSettings() const {
  Lock lock(lock_);
  return data_.Settings;
}

// Replaces all settings at once; to change one, start from the result of GetSettings. A temporary
// directory that is too long refuses the whole set.
bool TConfiguration::SetSettings(const TConfigSettings& settings) {
  if (!NameFits(settings.TempDirectory)) return false;
  Lock lock(lock_);
  data_.Settings = settings;
  data_.Settings.TempDirectory = NormalizePathDelimiters(settings.TempDirectory);
  Changed();
  return true;
}

uint16_t TConfiguration::ConnectionTimeout() const {
  Lock lock(lock_);
  return data_.Settings.ConnectionTimeout;
}

uint16_t TConfiguration::MaxConnections() const {
  Lock lock(lock_);
  return data_.Settings.MaxConnections;
}

uint16_t TConfiguration::DeadSessionInterval() const {
  Lock lock(lock_);
  return data_.Settings.DeadSessionInterval;
}

uint16_t TConfiguration::DeadSessionExpiry() const {
  Lock lock(lock_);
  return data_.Settings.DeadSessionExpiry;
}

uint16_t TConfiguration::MaxDeadSessions() const {
  Lock lock(lock_);
  return data_.Settings.MaxDeadSessions;
}

bool TConfiguration::DenyLogins() const {
  Lock lock(lock_);
  return data_.Settings.DenyLogins;
}

// One copy taken under the lock, so its lists agree with each other and later edits do not reach
// it. Unlike GetUser, it includes the users' password hashes.
TConfigurationData TConfiguration::Snapshot() const {
  Lock lock(lock_);
  return data_;
}

}  // namespace korvex
