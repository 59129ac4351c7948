// The session component: settings, opening and closing the engine session,
// passwords and the session's databases.

#include "engine/components/session_component.h"

#include "engine/support/os_files.h"

#include "engine/components/database_component.h"
#include "engine/components/engine_component.h"
#include "engine/components/engine_text.h"
#include "engine/components/src/component_names.h"
#include "engine/components/src/engine_boundary.h"
#include "engine/core/engine_services.h"
#include "engine/support/text_helpers.h"
#include "platform/core/database_error.h"
#include "platform/core/exception_hook.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <utility>

namespace korvex {

namespace {

// The engine's folder for temporary tables: an empty setting means the
// user's private temporary folder, never the process's current folder.
std::string EnginePrivateDir(const std::string& folder) {
  return folder.empty() ? GetTempDirText() : ToEngineText(folder, "PrivateDir");
}

using varnis::platform::EDatabaseError;

// A step count above this limit is ignored, whereas the two minimums below replace a smaller
// value: a time-out of 10 becomes 60.
constexpr uint16_t kMaxProgressSteps = 100;
constexpr uint16_t kMinRemoteTimeout = 60;
constexpr uint16_t kMinRemotePingInterval = 30;

// Numbers that tell session components apart in the engine's session names.
std::atomic<uint64_t> gNextIdentity{1};

// Guards gPasswordDialog, which is shared by the sessions of the process.
std::mutex gDialogLock;
TPasswordDialog gPasswordDialog;

}  // namespace

void SetPasswordDialog(TPasswordDialog dialog) {
  std::lock_guard<std::mutex> guard(gDialogLock);
  gPasswordDialog = std::move(dialog);
}

TKORVEXSession::TKORVEXSession(std::string_view sessionName)
    : identity_(gNextIdentity.fetch_add(1)),
      remoteEncryptionPassword_(DefaultServerSettings().ServerEncryptionPassword) {
  TKORVEXEngine& engine = GetEngineComponent();
  if (!sessionName.empty()) SetSessionName(sessionName);
  // Registration comes last: if the name is refused the constructor throws, and the destructor
  // that would unregister the session does not run.
  engine.RegisterSession(*this);
}

// The session is closed first, while its databases still exist. Its temporary databases are then
// destroyed, and the rest are handed over one by one; that loop ends only if SessionDestroyed
// takes the database out of databases_.
TKORVEXSession::~TKORVEXSession() {
  try {
    SetActive(false);
  } catch (...) {
    // An exception that left the destructor would end the program, so it is reported here and the
    // clean-up goes on.
    varnis::platform::HandleException(std::current_exception());
  }
  // The engine component may already be gone at shutdown, so it is looked up with a null result
  // allowed.
  TKORVEXEngine* engine = FindEngineComponent();
  if (engine != nullptr && sessionNumber_ >= 0) engine->ReleaseSessionNumber(sessionNumber_);
  temporaries_.clear();
  // The program's own databases outlive their session: they go to the
  // default session, closed.
  while (!databases_.empty()) databases_.back()->SessionDestroyed();
  if (engine != nullptr) engine->UnregisterSession(*this);
}

std::string TKORVEXSession::EngineVersion() const { return std::string(kEngineVersionText); }

bool TKORVEXSession::IsDefaultSession() const {
  const TKORVEXEngine* engine = FindEngineComponent();
  return engine != nullptr && &engine->DefaultSession() == this;
}

// ---- State ----------------------------------------------------------------------

void TKORVEXSession::CheckActive() const {
  if (!Active()) throw EDatabaseError("Cannot perform this operation on an inactive session");
}

void TKORVEXSession::CheckInactive() const {
  if (Active()) throw EDatabaseError("Cannot perform this operation on an active session");
}

void TKORVEXSession::SetActive(bool active) {
  if (active == Active()) return;
  if (active)
    Open();
  else
    Close();
}

// Starts the engine, then the default session, then creates and sets up this session's own engine
// session. A remote session is also connected and logged in before the method returns.
void TKORVEXSession::Open() {
  TKORVEXEngine& engine = GetEngineComponent();
  if (engine.EngineType() == TEngineType::etServer && sessionType_ == TSessionType::stRemote)
    throw EDatabaseError("Cannot activate a remote session with the server engine");
  engine.SetActive(true);
  if (onStartup_) onStartup_(*this);
  // Tested after the startup handler has run, so the handler can still supply the name.
  if (sessionName_.empty()) throw EDatabaseError("Session name is missing");
  // The default session is opened before any other; the test keeps it from opening itself again.
  if (!IsDefaultSession()) engine.DefaultSession().SetActive(true);

  TDataSession& session = CallEngine([]() -> TDataSession& { return Engine().CreateSession(); });
  // Stored before the set-up starts, so that Close in the handler below finds the engine session
  // and frees it if a later step fails.
  engineSession_ = &session;
  try {
    CallEngine([&] {
      // The engine's name of the session: the component's name, cut so that
      // the number that tells components apart always fits.
      const std::string suffix = "_" + std::to_string(identity_);
      std::string name = ToEngineShortText(sessionName_, "SessionName");
      // With identity 12 the suffix "_12" takes 3 characters, so the name is cut to
      // kEngineShortTextMax - 3. Two long names that are equal after the cut still differ by their
      // number.
      name.resize(std::min(name.size(), kEngineShortTextMax - suffix.size()));
      session.SessionName = name + suffix;
      session.SetPrivateDir(EnginePrivateDir(privateDir_));
      session.SetStrictChangeDetection(strictChangeDetection_);
      session.SetForceBufferFlush(forceBufferFlush_);
      session.SetLockRetryCount(lockRetryCount_);
      session.SetLockWaitTime(lockWaitTime_);
      session.SetLockProtocol(lockProtocol_);
      session.SetProgressSteps(progressSteps_);
      // The callback holds a bare pointer to this component, so the component must outlive the
      // engine session.
      session.SetOnPassword([this](TDataSession&) { return PasswordNeeded(); });
      session.SetClientMode(true);
      session.SetRemote(sessionType_ == TSessionType::stRemote);
      // Leaves only the lambda: a session that is not remote is ready at this point.
      if (sessionType_ != TSessionType::stRemote) return;
      // A remote session is active once it is connected and logged in; a
      // failure closes it again below.
      TRemoteSettings remote;
      remote.Host = ToEngineText(remoteHost_, "RemoteHost");
      remote.Address = ToEngineText(remoteAddress_, "RemoteAddress");
      remote.Port = remotePort_;
      remote.User = ToEngineText(remoteUser_, "RemoteUser");
      remote.Password = ToEngineText(remotePassword_, "RemotePassword", TTextSecrecy::kSecret);
      remote.Encryption = remoteEncryption_;
      remote.EncryptionPassword = ToEngineText(remoteEncryptionPassword_, "RemoteEncryptionPassword", TTextSecrecy::kSecret);
      remote.Compression = remoteCompression_;
      remote.TimeoutSeconds = remoteTimeout_;
      remote.Ping = remotePing_;
      remote.PingIntervalSeconds = remotePingInterval_;
      session.SetRemoteSettings(remote);
      session.Connect();
      session.Login();
    });
  } catch (...) {
    // Close also runs the shutdown handler, so a failed opening calls it too.
    Close();
    throw;
  }
}

// Ends the session in the reverse order of opening: databases first, while the engine session is
// still there to serve them, then logout and release, then the shutdown handler.
void TKORVEXSession::Close() {
  // Temporary databases go, the program's own are closed; the last first.
  for (size_t i = databases_.size(); i-- > 0;) {
    // Closing one database may take others off the list. If i is 2 and only two entries are left,
    // the index is past the end and is skipped.
    if (i >= databases_.size()) continue;
    TKORVEXDatabase& database = *databases_[i];
    if (database.Temporary())
      FreeTemporary(database);
    else
      database.Close();
  }
  TDataSession* session = engineSession_;
  // Cleared before the logout, so that settings changed from now on are only stored and not sent
  // to a session that is going away.
  engineSession_ = nullptr;
  // An attached engine session belongs to whoever attached it: it is forgotten here, neither
  // logged out nor freed.
  if (attached_) {
    attached_ = false;
  } else if (session != nullptr) {
    // A remote session ends on the server too: without the logout the
    // server would keep it as a dead session, waiting for a reconnect.
    try {
      // A failed logout is swallowed so that the engine session is still freed.
      session->Logout();
    } catch (...) {
    }
    CallEngine([&] { Engine().FreeSession(session); });
  }
  if (onShutdown_) onShutdown_(*this);
}

// Adopts an engine session made elsewhere. None of this component's settings are applied to it and
// the startup handler does not run; the caller keeps ownership and must keep it alive until Close.
void TKORVEXSession::AttachEngineSession(TDataSession& engineSession) {
  CheckInactive();
  engineSession_ = &engineSession;
  attached_ = true;
}

// ---- Names ------------------------------------------------------------------------

void TKORVEXSession::SetName(std::string_view name) {
  if (name_ == name) return;
  // With automatic naming the session name is built from the component name, so a new name would
  // rename the session, which is refused while it is active.
  if (AutoSessionName()) CheckInactive();
  name_.assign(name);
  if (AutoSessionName()) MakeAutoSessionName();
}

// An automatic name can be changed only by MakeAutoSessionName, which raises assigningAutoName_
// around its call. An empty name is accepted here, but Open refuses to start with one.
void TKORVEXSession::SetSessionName(std::string_view name) {
  if (sessionName_ == name) return;
  if (AutoSessionName() && !assigningAutoName_)
    throw EDatabaseError("Cannot perform this operation on the active auto-session");
  CheckInactive();
  // The result is not used: the conversion runs so that a name it rejects fails before anything is
  // stored.
  ToEngineShortText(name, "SessionName");
  if (!name.empty()) {
    TKORVEXSession* other = GetEngineComponent().FindSession(name);
    if (other != nullptr && other != this)
      throw EDatabaseError("Session name '" + std::string(name) + "' already exists");
  }
  sessionName_.assign(name);
}

// Takes a number from the engine and builds the name from it, or gives the number back. Turning it
// off leaves the last automatic name in place as an ordinary one.
void TKORVEXSession::SetAutoSessionName(bool on) {
  if (on == AutoSessionName()) return;
  CheckInactive();
  TKORVEXEngine& engine = GetEngineComponent();
  if (!on) {
    engine.ReleaseSessionNumber(sessionNumber_);
    // -1 means that no number is held; the destructor relies on this to avoid releasing a number
    // twice.
    sessionNumber_ = -1;
    return;
  }
  sessionNumber_ = engine.AllocSessionNumber();
  try {
    MakeAutoSessionName();
  } catch (...) {
    // If the name is already taken, the number goes back and the session is left without automatic
    // naming.
    engine.ReleaseSessionNumber(sessionNumber_);
    sessionNumber_ = -1;
    throw;
  }
}

void TKORVEXSession::MakeAutoSessionName() {
  assigningAutoName_ = true;
  try {
    // Numbers start at 0 but names at 1: component "Main" with number 0 becomes "Main_1".
    SetSessionName(name_ + "_" + std::to_string(sessionNumber_ + 1));
  } catch (...) {
    // The flag must be lowered on failure too, or later callers could overwrite an automatic name.
    assigningAutoName_ = false;
    throw;
  }
  assigningAutoName_ = false;
}

// ---- Settings ---------------------------------------------------------------------

template <typename T, typename Apply>
void TKORVEXSession::PassOn(T& field, T value, Apply&& apply) {
  // An open engine session gets the value before the field does, so when the engine refuses it the
  // field keeps the old value. Without an engine session the value is only stored, and Open passes
  // it on.
  if (field == value) return;
  if (engineSession_ != nullptr) CallEngine([&] { apply(*engineSession_, value); });
  field = std::move(value);
}

template <typename T>
void TKORVEXSession::ChangeWhileInactive(T& field, T value) {
  // Assigning the value already held is accepted even while the session is active; only a real
  // change is refused.
  if (field == value) return;
  CheckInactive();
  field = std::move(value);
}

void TKORVEXSession::ChangeTextWhileInactive(std::string& field, std::string_view value,
                                             std::string_view what, bool secret) {
  if (field == value) return;
  CheckInactive();
  // Converted only as a check before storing. Passwords are marked secret, as they are when Open
  // converts them.
  ToEngineShortText(value, what, secret ? TTextSecrecy::kSecret : TTextSecrecy::kPlain);
  field.assign(value);
}

void TKORVEXSession::SetForceBufferFlush(bool value) {
  PassOn(forceBufferFlush_, value, [](TDataSession& s, bool v) { s.SetForceBufferFlush(v); });
}

void TKORVEXSession::SetLockRetryCount(uint8_t value) {
  PassOn(lockRetryCount_, value, [](TDataSession& s, uint8_t v) { s.SetLockRetryCount(v); });
}

void TKORVEXSession::SetLockWaitTime(uint16_t value) {
  PassOn(lockWaitTime_, value, [](TDataSession& s, uint16_t v) { s.SetLockWaitTime(v); });
}

void TKORVEXSession::SetLockProtocol(TLockProtocol value) {
  PassOn(lockProtocol_, value, [](TDataSession& s, TLockProtocol v) { s.SetLockProtocol(v); });
}

void TKORVEXSession::SetPrivateDir(std::string_view value) {
  // Normalized before the comparison in PassOn, so a folder that differs only in its delimiters
  // counts as unchanged.
  std::string folder = NormalizePathDelimiters(value);
  // Refused before it is stored, active or not.
  const std::string engineText = EnginePrivateDir(folder);
  // The field keeps the folder as set, even when empty, while the engine receives engineText,
  // which for an empty folder is the temporary folder.
  PassOn(privateDir_, std::move(folder),
         [&](TDataSession& s, const std::string&) { s.SetPrivateDir(engineText); });
}

void TKORVEXSession::SetProgressSteps(uint16_t value) {
  if (value > kMaxProgressSteps) return;
  PassOn(progressSteps_, value, [](TDataSession& s, uint16_t v) { s.SetProgressSteps(v); });
}

void TKORVEXSession::SetStrictChangeDetection(bool value) {
  PassOn(strictChangeDetection_, value,
         [](TDataSession& s, bool v) { s.SetStrictChangeDetection(v); });
}

void TKORVEXSession::SetSessionType(TSessionType value) {
  ChangeWhileInactive(sessionType_, value);
}

void TKORVEXSession::SetRemoteEncryption(bool value) {
  ChangeWhileInactive(remoteEncryption_, value);
}

void TKORVEXSession::SetRemoteEncryptionPassword(std::string_view value) {
  ChangeTextWhileInactive(remoteEncryptionPassword_, value, "RemoteEncryptionPassword", true);
}

// Trace, ping and the ping interval reach an active remote session at once;
// the engine's connection keeps the compression and time-out it was opened
// with, so those two are stored for the next activation.
void TKORVEXSession::SetRemoteCompression(uint8_t value) { remoteCompression_ = value; }

// Gives the engine session only when one is open and both this component and the engine session
// say it is remote. An attached session may differ from sessionType_, so both are asked.
TDataSession* TKORVEXSession::ActiveRemoteSession() const {
  return engineSession_ != nullptr && sessionType_ == TSessionType::stRemote && engineSession_->Remote()
             ? engineSession_
             : nullptr;
}

void TKORVEXSession::SetRemoteHost(std::string_view value) {
  ChangeTextWhileInactive(remoteHost_, value, "RemoteHost");
}

void TKORVEXSession::SetRemoteAddress(std::string_view value) {
  ChangeTextWhileInactive(remoteAddress_, value, "RemoteAddress");
}

void TKORVEXSession::SetRemotePort(uint16_t value) { ChangeWhileInactive(remotePort_, value); }

void TKORVEXSession::SetRemoteService(std::string_view value) {
  ChangeTextWhileInactive(remoteService_, value, "RemoteService");
}

void TKORVEXSession::SetRemoteTrace(bool value) {
  remoteTrace_ = value;
  if (TDataSession* remote = ActiveRemoteSession()) remote->SetRemoteTrace(value);
}

void TKORVEXSession::SetRemoteUser(std::string_view value) {
  ChangeTextWhileInactive(remoteUser_, value, "RemoteUser");
}

void TKORVEXSession::SetRemotePassword(std::string_view value) {
  ChangeTextWhileInactive(remotePassword_, value, "RemotePassword", true);
}

void TKORVEXSession::SetRemoteTimeout(uint16_t value) {
  remoteTimeout_ = std::max(value, kMinRemoteTimeout);
}

void TKORVEXSession::SetRemotePing(bool value) {
  remotePing_ = value;
  if (TDataSession* remote = ActiveRemoteSession()) remote->SetRemotePing(value);
}

void TKORVEXSession::SetRemotePingInterval(uint16_t value) {
  remotePingInterval_ = std::max(value, kMinRemotePingInterval);
  // The raised value is sent, not the argument: a request for 10 seconds stores and sends 30.
  if (TDataSession* remote = ActiveRemoteSession()) remote->SetRemotePingInterval(remotePingInterval_);
}

// ---- Passwords --------------------------------------------------------------------

void TKORVEXSession::AddPassword(std::string_view password) {
  // Must come first, since the lambda below uses engineSession_ without a null test.
  CheckActive();
  const std::string text = ToEngineShortText(password, "the password", TTextSecrecy::kSecret);
  CallEngine([&] { engineSession_->AddPassword(text); });
}

void TKORVEXSession::RemovePassword(std::string_view password) {
  CheckActive();
  const std::string text = ToEngineShortText(password, "the password", TTextSecrecy::kSecret);
  CallEngine([&] { engineSession_->RemovePassword(text); });
}

void TKORVEXSession::RemoveAllPasswords() {
  CheckActive();
  CallEngine([&] { engineSession_->RemoveAllPasswords(); });
}

// Called by the engine session when it needs a password; true tells it to go on opening. A handler
// on this session decides alone, and the shared dialog is asked only when there is none. With the
// server engine no dialog is shown and the answer is false.
bool TKORVEXSession::PasswordNeeded() {
  if (onPassword_) {
    bool continueOpening = false;
    onPassword_(*this, continueOpening);
    return continueOpening;
  }
  if (GetEngineComponent().EngineType() == TEngineType::etServer) return false;
  TPasswordDialog dialog;
  {
    // The dialog is copied under the lock and called after it is released, so a dialog that stays
    // open does not block other sessions, and it may itself call SetPasswordDialog without a
    // deadlock.
    std::lock_guard<std::mutex> guard(gDialogLock);
    dialog = gPasswordDialog;
  }
  return dialog ? dialog(*this) : false;
}

// ---- Databases --------------------------------------------------------------------

void TKORVEXSession::AddDatabase(TKORVEXDatabase& database) {
  // Adding a database twice keeps a single entry, so Close visits it once.
  if (std::find(databases_.begin(), databases_.end(), &database) == databases_.end())
    databases_.push_back(&database);
}

void TKORVEXSession::RemoveDatabase(TKORVEXDatabase& database) {
  std::erase(databases_, &database);
}

// Destroys a database this session owns. One that is not in temporaries_ is left untouched; after
// a successful call the caller's reference is dangling.
void TKORVEXSession::FreeTemporary(TKORVEXDatabase& database) {
  const auto owned = std::find_if(temporaries_.begin(), temporaries_.end(),
                                  [&](const auto& d) { return d.get() == &database; });
  if (owned == temporaries_.end()) return;
  // Out of the list first: the database's destructor may reach the session.
  std::unique_ptr<TKORVEXDatabase> freed = std::move(*owned);
  temporaries_.erase(owned);
  freed.reset();
}

TKORVEXDatabase* TKORVEXSession::FindDatabase(std::string_view databaseName) const {
  const std::string wanted = NormalizePathDelimiters(databaseName);
  for (TKORVEXDatabase* database : databases_) {
    if (database->DatabaseName().empty()) {
      // An empty name finds only an unnamed temporary database. The program's own unnamed
      // databases are never matched, so they are not shared by accident.
      if (wanted.empty() && database->Temporary()) return database;
    } else if (SameDatabaseName(database->DatabaseName(), wanted)) {
      return database;
    }
  }
  return nullptr;
}

// Opens the session if needed, then reuses the database of that name or makes a temporary one.
// Each successful call adds one use and must be paired with one CloseDatabase.
TKORVEXDatabase& TKORVEXSession::OpenDatabase(std::string_view databaseName) {
  SetActive(true);
  TKORVEXDatabase* database = FindDatabase(databaseName);
  TKORVEXDatabase* made = nullptr;
  if (database == nullptr) {
    temporaries_.push_back(std::unique_ptr<TKORVEXDatabase>(new TKORVEXDatabase(*this, true)));
    made = database = temporaries_.back().get();
  }
  try {
    if (made != nullptr) {
      // The name is read back after it is set, so the choices below work on the form the database
      // stored.
      made->SetDatabaseName(databaseName);
      const std::string& name = made->DatabaseName();
      if (sessionType_ == TSessionType::stRemote)
        made->SetRemoteDatabase(name);
      else if (IsQualifiedName(name) && !IsMemoryDatabaseName(name))
        made->SetDirectory(name);
      made->SetKeepConnection(keepConnections_);
    }
    database->Open();
  } catch (...) {
    // Only a database made by this call is removed; one that was found stays with the session.
    if (made != nullptr) FreeTemporary(*made);
    throw;
  }
  // Counted only after Open succeeded, so a failed call needs no CloseDatabase.
  database->useCount_++;
  return *database;
}

// With two users the count goes from 2 to 1 and the database stays open; the second call brings it
// to 0 and closes it, unless it keeps its connection. A count already at 0 is not lowered, so it
// cannot wrap or go negative. A temporary database is destroyed here and must not be used
// afterwards.
void TKORVEXSession::CloseDatabase(TKORVEXDatabase& database) {
  if (database.useCount_ > 0) --database.useCount_;
  if (database.useCount_ > 0 || database.KeepConnection()) return;
  if (database.Temporary())
    FreeTemporary(database);
  else
    database.Close();
}

}  // namespace korvex
