/*
 * Keeps the state of one session: its passwords, its open databases and, if it is remote, the
 * client that talks to the server. With remote_ set, adding or removing passwords and opening
 * databases become requests; without it they work on the session's own lists. Databases are shared
 * by count: OpenDirectory reuses a matching entry and adds a reference, and CloseDirectory
 * destroys the entry when the count reaches zero. Passwords taken off the list are set aside
 * rather than destroyed, because open tables may still use their ciphers.
 */
#include "engine/core/session.h"

#include "engine/core/database.h"
#include "engine/core/engine.h"
#include "engine/core/request_codes.h"
#include "engine/support/engine_error.h"
#include "engine/support/locale.h"
#include "engine/support/os_files.h"
#include "engine/support/text_helpers.h"

#include <algorithm>

namespace korvex {

// ---- TDataPassword --------------------------------------------------------------

TDataPassword::TDataPassword(TDataSession& session) : session_(&session) {}

// password_ is the pointer in use, and owned_ is set only when this object made the password
// itself. Replacing owned_ destroys the former one, so objects that took its pointer through
// Assign must not use it any longer.
void TDataPassword::SetPassword(std::string_view text) {
  owned_ = std::make_unique<TTablePassword>(session_->Engine(), text);
  password_ = owned_.get();
}

// Borrows the other object's password without owning it, so the owner has to live longer than this
// object.
void TDataPassword::Assign(const TDataPassword& other) {
  owned_.reset();
  password_ = other.password_;
}

void TDataPassword::Clear() {
  owned_.reset();
  password_ = nullptr;
}

bool TDataPassword::MatchesText(std::string_view text) const {
  return password_ != nullptr && password_->Text() == text;
}

bool TDataPassword::MatchesCheck(const TMD5Digest& checkValue) const {
  // Enciphering is one-to-one: the digest enciphers to the check value
  // exactly when the check value deciphers to the digest.
  return password_ != nullptr && password_->CheckValue() == checkValue;
}

// Without a password the result is a digest of zeros. Encrypt and Decrypt likewise leave the
// buffer as it is, so callers need no test of their own.
TMD5Digest TDataPassword::CheckValue() const {
  return password_ != nullptr ? password_->CheckValue() : TMD5Digest{};
}

void TDataPassword::Encrypt(void* buffer, size_t length) const {
  if (password_ != nullptr) password_->Encrypt(buffer, length);
}

void TDataPassword::Decrypt(void* buffer, size_t length) const {
  if (password_ != nullptr) password_->Decrypt(buffer, length);
}

// The static empty string gives the returned reference something lasting to point to when no
// password is set.
const std::string& TDataPassword::Password() const {
  static const std::string kNone;
  return password_ != nullptr ? password_->Text() : kNone;
}

const TMD5Digest& TDataPassword::Digest() const {
  static const TMD5Digest kNone{};
  return password_ != nullptr ? password_->Digest() : kNone;
}

// ---- TDataSession ----------------------------------------------------------------

TDataSession::TDataSession(TDataEngine& engine) : engine_(&engine), privateDir_(GetTempDirText()) {}

TDataSession::~TDataSession() {
  // This has to come first for another reason too: with remote_ still set, RemoveAllPasswords
  // would send a request instead of clearing the local list.
  remote_.reset();  // stops the ping and disconnects
  // Only moves the passwords to the removed list. They stay alive until the members are destroyed,
  // which happens after this body has closed the databases.
  RemoveAllPasswords();
  // The databases go before the passwords: their tables borrow the ciphers.
  CloseAllDirectories();
}

// An empty setting stands for the current directory at the time of the call, so the result can
// change while the setting does not.
std::string TDataSession::GetPrivateDir() const {
  if (!privateDir_.empty()) return privateDir_;
  return IncludeTrailingDelimiter(GetCurrentDirText());
}

void TDataSession::SetPrivateDir(std::string_view folder) {
  if (folder.empty()) {
    privateDir_.clear();
    return;
  }
  std::string stored = IncludeTrailingDelimiter(folder);
  if (stored != privateDir_) privateDir_ = std::move(stored);
}

// Turns a number of steps into percent per step, rounded down: 20 steps give 5 and 30 give 3. Zero
// steps give 100, which also avoids a division by zero.
uint16_t TDataSession::GetProgressStep() const {
  return progressSteps_ == 0 ? 100 : static_cast<uint16_t>(100 / progressSteps_);
}

// Shared by the setters below. An unchanged value returns at once and costs no request. A change
// sends all six parameters together, not just the new one.
template <typename T>
void TDataSession::SetParam(T& field, T value) {
  if (field == value) return;
  field = value;
  // The client reports transfer progress in the session's steps.
  if (remote_ != nullptr) remote_->SetProgressStep(GetProgressStep());
  // remote_ is used here without a test, so LoggedIn() must be true only while a client exists.
  if (LoggedIn())
    remote_->SendSessionParams(forceBufferFlush_, strictChangeDetection_, lockRetryCount_,
                               lockWaitTime_, static_cast<uint8_t>(lockProtocol_), progressSteps_);
}

void TDataSession::SetProgressSteps(uint16_t steps) { SetParam(progressSteps_, steps); }
void TDataSession::SetForceBufferFlush(bool on) { SetParam(forceBufferFlush_, on); }
void TDataSession::SetStrictChangeDetection(bool on) { SetParam(strictChangeDetection_, on); }
void TDataSession::SetLockRetryCount(uint8_t count) { SetParam(lockRetryCount_, count); }
void TDataSession::SetLockWaitTime(uint16_t ms) { SetParam(lockWaitTime_, ms); }
void TDataSession::SetLockProtocol(TLockProtocol protocol) { SetParam(lockProtocol_, protocol); }

// Has no effect while connected, nor when the mode is already the wanted one. A new client starts
// without the session's state, so the stored settings, the progress step and the hooks are all
// handed over here.
void TDataSession::SetRemote(bool remote) {
  if (remote == Remote() || Connected()) return;
  if (!remote) {
    remote_.reset();
    return;
  }
  remote_ = std::make_unique<TRemoteClient>(*engine_);
  remote_->SetSettings(remoteSettings_);
  remote_->SetProgressStep(GetProgressStep());
  PassHooksToClient();
}

// Replaces the client's whole set of hooks, so each hook setter calls it again. The two lambdas
// look up the session's own hooks when they run, so SetOnPassword and SetOnProcedureProgress need
// no call. They capture `this`, so the session must stay at its address while the client lives.
void TDataSession::PassHooksToClient() {
  if (remote_ == nullptr) return;
  TRemoteHooks hooks = remoteHooks_;
  hooks.Password = [this] { return DoPassword(); };
  hooks.ProcedureProgress = [this](const std::string& status, uint16_t percent, bool& abort) {
    DoProcedureProgress(status, percent, abort);
  };
  remote_->SetHooks(std::move(hooks));
}

TRemoteSettings TDataSession::RemoteSettings() const {
  return remote_ != nullptr ? remote_->Settings() : remoteSettings_;
}

// Ignored without an error while connected. The settings are kept in the session as well, so that
// a client made later by SetRemote gets them.
void TDataSession::SetRemoteSettings(const TRemoteSettings& settings) {
  if (Connected()) return;
  remoteSettings_ = settings;
  if (remote_ != nullptr) remote_->SetSettings(settings);
}

// Changes one field of a full copy and stores it through SetRemoteSettings, so this too has no
// effect while connected.
void TDataSession::SetRemoteEncryption(bool on) {
  TRemoteSettings settings = RemoteSettings();
  settings.Encryption = on;
  SetRemoteSettings(settings);
}

void TDataSession::SetRemoteEncryptionPassword(std::string_view password) {
  TRemoteSettings settings = RemoteSettings();
  settings.EncryptionPassword = password;
  SetRemoteSettings(settings);
}

// Unlike the encryption settings, this also works on a live connection. SetPing takes both values,
// so the one that does not change is read from the client.
void TDataSession::SetRemotePing(bool on) {
  remoteSettings_.Ping = on;
  if (remote_ != nullptr) remote_->SetPing(on, remote_->Settings().PingIntervalSeconds);
}

void TDataSession::SetRemotePingInterval(uint16_t seconds) {
  remoteSettings_.PingIntervalSeconds = seconds;
  if (remote_ != nullptr) remote_->SetPing(remote_->Settings().Ping, seconds);
}

void TDataSession::SetRemoteTrace(bool on) {
  remoteSettings_.Trace = on;
  if (remote_ != nullptr) remote_->SetTrace(on);
}

void TDataSession::SetOnRemoteLogin(TRemoteClient::TLoginHook hook) {
  remoteHooks_.Login = std::move(hook);
  PassHooksToClient();
}

void TDataSession::SetOnRemoteReconnect(TRemoteClient::TReconnectHook hook) {
  remoteHooks_.Reconnect = std::move(hook);
  PassHooksToClient();
}

void TDataSession::SetOnRemoteTimeout(decltype(TRemoteHooks::Timeout) hook) {
  remoteHooks_.Timeout = std::move(hook);
  PassHooksToClient();
}

void TDataSession::SetOnRemoteSendProgress(decltype(TRemoteHooks::SendProgress) hook) {
  remoteHooks_.SendProgress = std::move(hook);
  PassHooksToClient();
}

void TDataSession::SetOnRemoteReceiveProgress(decltype(TRemoteHooks::ReceiveProgress) hook) {
  remoteHooks_.ReceiveProgress = std::move(hook);
  PassHooksToClient();
}

void TDataSession::SetOnRemoteTrace(decltype(TRemoteHooks::Trace) hook) {
  remoteHooks_.Trace = std::move(hook);
  PassHooksToClient();
}

void TDataSession::RequireRemote() const {
  if (remote_ == nullptr)
    RaiseError(KORVEX_REMOTEUNKNOWN, {.message = "The session is not a remote session"});
}

void TDataSession::Connect() {
  RequireRemote();
  remote_->Connect();
}

void TDataSession::Login() {
  RequireRemote();
  remote_->Login();
}

// Looks among the open databases first, with outer blanks and letter case ignored, and reopens the
// match under its stored name and folder, which adds a reference. Only a name not yet open is
// resolved through the server thread; without such a thread it is reported as an invalid database.
TDataDirectory& TDataSession::OpenServerDatabase(std::string_view name, bool keepTablesOpen) {
  const std::string wanted(TrimmedText(name));
  for (const auto& database : Directories())
    if (SameTextIgnoringCase(TrimmedText(database->Name()), wanted))
      return OpenDirectory(database->Name(), database->Directory(), true, false, keepTablesOpen);
  TServerThreadLink* thread = serverThread_;
  if (thread == nullptr) RaiseError(KORVEX_REMOTEINVDB, {.database = wanted});
  const std::string directory = thread->ResolveDatabase(wanted);
  return OpenDirectory(wanted, directory, true, false, keepTablesOpen);
}

void TDataSession::Logout() {
  if (remote_ != nullptr) remote_->Logout();
}

void TDataSession::Disconnect() {
  if (remote_ != nullptr) remote_->Disconnect();
}

void TDataSession::Ping() {
  RequireRemote();
  remote_->PingNow();
}

std::string TDataSession::GetServerName() const {
  return remote_ != nullptr ? remote_->ServerName() : std::string();
}

// remote_ must be set; the callers test it. The lock is held from the start of the request until
// the reply is checked, because both messages belong to the client and another request could
// overwrite them.
void TDataSession::SendPasswordRequest(uint16_t code, std::string_view text) {
  TRemoteRequestLock lock(*remote_);
  remote_->CheckConnected();
  TRemoteMessage& m = remote_->BeginRequest(code);
  if (code != REQUEST_DELALLPASSWORDS) m.WriteShortText(text);
  remote_->SendAndReceive();
  remote_->CheckReply();
}

bool TDataSession::IsServerSession() const { return engine_->ServerMode() && !clientMode_; }

// Switching on copies the password hook, which stays in use. Switching off restores the copy, so a
// hook set in between is dropped. A repeated call returns early and cannot overwrite the saved
// hook.
void TDataSession::SetClientMode(bool on) {
  if (on == clientMode_) return;
  clientMode_ = on;
  if (on) {
    savedOnPassword_ = onPassword_;
  } else {
    onPassword_ = std::move(savedOnPassword_);
    savedOnPassword_ = nullptr;
  }
}

// In a local session an empty text or one already in the list is ignored. A remote session sends
// the text without these checks.
void TDataSession::AddPassword(std::string_view text) {
  if (remote_ != nullptr) return SendPasswordRequest(REQUEST_ADDPASSWORD, text);
  if (text.empty() || PasswordExists(text)) return;
  auto removed = std::find_if(removedPasswords_.begin(), removedPasswords_.end(),
                              [text](const auto& p) { return p->MatchesText(text); });
  // A password removed earlier is taken back as the same object, so pointers to it stay good and
  // no second object with the same text appears.
  if (removed != removedPasswords_.end()) {
    passwords_.push_back(std::move(*removed));
    removedPasswords_.erase(removed);
    return;
  }
  auto password = std::make_unique<TDataPassword>(*this);
  password->SetPassword(text);  // a failure drops the new object
  passwords_.push_back(std::move(password));
}

void TDataSession::RemovePassword(std::string_view text) {
  if (remote_ != nullptr) return SendPasswordRequest(REQUEST_DELPASSWORD, text);
  auto found = std::find_if(passwords_.begin(), passwords_.end(),
                            [text](const auto& p) { return p->MatchesText(text); });
  if (found == passwords_.end()) return;
  // Set aside instead of destroyed: tables opened with this password still borrow its cipher. The
  // erase below then removes just the emptied slot.
  removedPasswords_.push_back(std::move(*found));
  passwords_.erase(found);
}

void TDataSession::RemoveAllPasswords() {
  if (remote_ != nullptr) return SendPasswordRequest(REQUEST_DELALLPASSWORDS, {});
  while (!passwords_.empty()) {
    removedPasswords_.push_back(std::move(passwords_.back()));
    passwords_.pop_back();
  }
}

bool TDataSession::PasswordExists(std::string_view text) const {
  return FindPasswordByText(text) != nullptr;
}

TDataPassword* TDataSession::FindPasswordByText(std::string_view text) const {
  for (const auto& password : passwords_)
    if (password->MatchesText(text)) return password.get();
  return nullptr;
}

TDataPassword* TDataSession::FindPasswordByCheck(const TMD5Digest& checkValue) const {
  for (const auto& password : passwords_)
    if (password->MatchesCheck(checkValue)) return password.get();
  return nullptr;
}

void TDataSession::SetOnPassword(TPasswordHook hook) { onPassword_ = std::move(hook); }

void TDataSession::SetOnProcedureProgress(TProcedureProgressHook hook) {
  onProcedureProgress_ = std::move(hook);
}

void TDataSession::DoProcedureProgress(const std::string& status, uint16_t percent, bool& abort) {
  if (onProcedureProgress_) onProcedureProgress_(*this, status, percent, abort);
}

// Without a hook the answer is false.
bool TDataSession::DoPassword() { return onPassword_ ? onPassword_(*this) : false; }

// Returns a counted reference, so each successful local call needs its own CloseDirectory. With
// `matchName` the same folder can be open several times under different names; without it the
// first entry for the folder is taken, whatever its name.
TDataDirectory& TDataSession::OpenDirectory(std::string_view databaseName,
                                            std::string_view directory, bool matchName,
                                            bool nameOnly, bool keepTablesOpen) {
  if (remote_ != nullptr) return OpenRemoteDirectory(databaseName, nameOnly, keepTablesOpen);
  // Brought to one form first, because the search below compares folders as exact text.
  std::string folder = NormalizePathDelimiters(IncludeTrailingDelimiter(directory));
  if (folder.empty() && !IsMemoryDatabaseName(databaseName))
    folder = IncludeTrailingDelimiter(GetCurrentDirText());
  // A folder that does not exist is no database. Opened anyway, its lock
  // file could not be made and it would pass for a read-only database that
  // holds nothing.
  if (!IsMemoryDatabaseName(databaseName) && !DirectoryExistsOnDisk(folder))
    RaiseError(KORVEX_REMOTEINVDB, {.database = databaseName});
  for (const auto& database : directories_) {
    if (database->Directory() != folder) continue;
    if (matchName && !SameTextIgnoringCase(TrimmedText(database->Name()), TrimmedText(databaseName)))
      continue;
    // A reused database keeps its own KeepTablesOpen; the argument counts only for a new one.
    database->AddRef();
    return *database;
  }
  auto database = std::make_unique<TDataDirectory>(*this, folder, databaseName);
  database->AddRef();
  database->KeepTablesOpen = keepTablesOpen;
  directories_.push_back(std::move(database));
  return *directories_.back();
}

// A pointer that is not in the list, or whose count is already zero, is ignored. After two opens
// the first close lowers the count from 2 to 1 and keeps the database; the second destroys it.
void TDataSession::CloseDirectory(TDataDirectory* database, bool noRequest) {
  auto found = std::find_if(directories_.begin(), directories_.end(),
                            [database](const auto& d) { return d.get() == database; });
  if (found == directories_.end() || database->RefCount() <= 0) return;
  database->Release();
  if (database->RefCount() > 0) return;
  // Taken out of the list before it is destroyed, so that code running during the destruction no
  // longer finds it there.
  std::unique_ptr<TDataDirectory> closing = std::move(*found);
  directories_.erase(found);
  // Both values are read now because the object is gone when the close request is sent. With
  // `noRequest` the server is not told.
  const bool remote = closing->IsRemote() && !noRequest;
  const uint32_t handle = closing->Handle();
  closing.reset();  // its cursors first: they go before their database
  if (remote) TDataDirectory::CloseRemote(*this, handle);
}

// Closes every database whatever its reference count, and sends no close request from here. Each
// one leaves the list before it is destroyed, and the list is tested afresh each time, so changes
// made during a destruction do no harm.
void TDataSession::CloseAllDirectories() {
  while (!directories_.empty()) {
    std::unique_ptr<TDataDirectory> closing = std::move(directories_.front());
    directories_.erase(directories_.begin());
    closing.reset();
  }
}

}  // namespace korvex
