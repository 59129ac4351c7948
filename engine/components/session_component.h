// TKORVEXSession: the component through which the program holds one engine
// session (TDataSession).
//
// A session carries its lock settings, private directory, table passwords
// and the settings of a remote connection, opens and closes its engine
// session through Active, and keeps the database components that belong to
// it. The engine component creates the default session "Default"
// (GetDefaultSession); the program uses it with PrivateDir and AddPassword.
//
// Ownership: the program owns the sessions it creates and destroys them
// before the engine component; the engine component owns the default
// session. A session owns the temporary databases OpenDatabase makes for a
// name; the program owns the other database components, which join their
// session when they are made and leave it when they are destroyed.
//
// Settings: texts are UTF-8 (refused when the engine cannot hold them). The
// value a property already has is no change. Properties marked "only while
// inactive" raise "Cannot perform this operation on an active session" when
// changed on an active session; the others are handed to the engine session
// at once while it is active. Paths take "\" as a delimiter and are kept
// with "/".
//
// Remote sessions: activating one hands the remote settings to the engine
// session, connects and logs in; a failure (11280 no server, 11287 login
// refused) leaves the session inactive. Databases of a remote session are
// not served yet and raise the engine's error for it.
//
// Threads: a session and its databases are used by one thread at a time, the
// thread that owns them. Registration with the engine component is guarded
// by the engine component's session-list lock.
#pragma once

#include "engine/components/params.h"
#include "engine/core/session.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace korvex {

class TKORVEXDatabase;
class TKORVEXSession;

enum class TSessionType : uint8_t { stLocal, stRemote };

using TSessionNotifyEvent = std::function<void(TKORVEXSession& sender)>;
// The engine needs a table password it does not have; the handler may call
// AddPassword and answers whether to try again (Continue starts false).
using TPasswordEvent = std::function<void(TKORVEXSession& sender, bool& continueOpening)>;

// The program's password question, asked when a session has no OnPassword
// handler: one table password for the session (given with AddPassword); the
// answer is whether the user gave one. A program without a user interface
// installs none.
using TPasswordDialog = std::function<bool(TKORVEXSession& session)>;
void SetPasswordDialog(TPasswordDialog dialog);

class TKORVEXSession {
 public:
  // A new, inactive session registered with the engine component.
  explicit TKORVEXSession(std::string_view sessionName = {});
  // Closes (a failure goes to the process's exception hook), frees its
  // temporary databases, hands its other databases to the default session
  // and unregisters.
  ~TKORVEXSession();
  TKORVEXSession(const TKORVEXSession&) = delete;
  TKORVEXSession& operator=(const TKORVEXSession&) = delete;

  std::string EngineVersion() const;

  // ---- State -------------------------------------------------------------------
  bool Active() const { return engineSession_ != nullptr; }
  // On: the engine component starts, OnStartup, the default session opens
  // first (for any other session), the engine session is made and gets the
  // settings. Off: temporary databases are freed and the others closed, the
  // engine session is freed, OnShutdown. A failure while opening closes the
  // session again and propagates.
  void SetActive(bool active);
  // "Cannot perform this operation on an inactive session" / "... on an
  // active session".
  void CheckActive() const;
  void CheckInactive() const;
  bool IsDefaultSession() const;
  // The engine session while active (also one attached with
  // AttachEngineSession); null while inactive.
  TDataSession* EngineSession() const { return engineSession_; }

  // ---- Names -------------------------------------------------------------------
  // The component's own name, which an automatic session name is made of.
  const std::string& Name() const { return name_; }
  void SetName(std::string_view name);
  // Only while inactive. Unique among the sessions ("Session name '%s'
  // already exists", compared without regard to case); not while
  // AutoSessionName is set ("Cannot perform this operation on the active
  // auto-session").
  const std::string& SessionName() const { return sessionName_; }
  void SetSessionName(std::string_view name);
  // Only while inactive. On: SessionName becomes Name, "_" and a number
  // that no other automatic name of the process uses (Session1_1).
  bool AutoSessionName() const { return sessionNumber_ >= 0; }
  void SetAutoSessionName(bool on);

  // ---- Settings ----------------------------------------------------------------
  bool ForceBufferFlush() const { return forceBufferFlush_; }
  void SetForceBufferFlush(bool value);
  // Stored only: whether temporary databases stay open without uses.
  bool KeepConnections() const { return keepConnections_; }
  void SetKeepConnections(bool value) { keepConnections_ = value; }
  uint8_t LockRetryCount() const { return lockRetryCount_; }
  void SetLockRetryCount(uint8_t value);
  // Milliseconds.
  uint16_t LockWaitTime() const { return lockWaitTime_; }
  void SetLockWaitTime(uint16_t value);
  TLockProtocol LockProtocol() const { return lockProtocol_; }
  void SetLockProtocol(TLockProtocol value);
  // The folder of temporary tables ("\" becomes "/"); empty: the engine's
  // default, the user's private temporary folder.
  const std::string& PrivateDir() const { return privateDir_; }
  void SetPrivateDir(std::string_view value);
  // A value above 100 is ignored.
  uint16_t ProgressSteps() const { return progressSteps_; }
  void SetProgressSteps(uint16_t value);
  bool StrictChangeDetection() const { return strictChangeDetection_; }
  void SetStrictChangeDetection(bool value);

  // Remote connection. SessionType, RemoteEncryption,
  // RemoteEncryptionPassword, RemoteHost, RemoteAddress, RemotePort,
  // RemoteService, RemoteUser and RemotePassword only while inactive.
  TSessionType SessionType() const { return sessionType_; }
  void SetSessionType(TSessionType value);
  bool RemoteEncryption() const { return remoteEncryption_; }
  void SetRemoteEncryption(bool value);
  // Defaults to the engine's built-in password (never shown or logged).
  const std::string& RemoteEncryptionPassword() const { return remoteEncryptionPassword_; }
  void SetRemoteEncryptionPassword(std::string_view value);
  uint8_t RemoteCompression() const { return remoteCompression_; }
  void SetRemoteCompression(uint8_t value);
  const std::string& RemoteHost() const { return remoteHost_; }
  void SetRemoteHost(std::string_view value);
  const std::string& RemoteAddress() const { return remoteAddress_; }
  void SetRemoteAddress(std::string_view value);
  uint16_t RemotePort() const { return remotePort_; }
  void SetRemotePort(uint16_t value);
  const std::string& RemoteService() const { return remoteService_; }
  void SetRemoteService(std::string_view value);
  // Trace, ping and ping interval reach an active remote session at once;
  // compression and time-out take effect at its next activation.
  bool RemoteTrace() const { return remoteTrace_; }
  void SetRemoteTrace(bool value);
  const std::string& RemoteUser() const { return remoteUser_; }
  void SetRemoteUser(std::string_view value);
  const std::string& RemotePassword() const { return remotePassword_; }
  void SetRemotePassword(std::string_view value);
  // Seconds; a value below 60 becomes 60.
  uint16_t RemoteTimeout() const { return remoteTimeout_; }
  void SetRemoteTimeout(uint16_t value);
  bool RemotePing() const { return remotePing_; }
  void SetRemotePing(bool value);
  // Seconds; a value below 30 becomes 30.
  uint16_t RemotePingInterval() const { return remotePingInterval_; }
  void SetRemotePingInterval(uint16_t value);

  // ---- Events ------------------------------------------------------------------
  void SetOnStartup(TSessionNotifyEvent handler) { onStartup_ = std::move(handler); }
  void SetOnShutdown(TSessionNotifyEvent handler) { onShutdown_ = std::move(handler); }
  void SetOnPassword(TPasswordEvent handler) { onPassword_ = std::move(handler); }

  // ---- Passwords ---------------------------------------------------------------
  // Only while active. Table passwords apply to every encrypted table the
  // session opens afterwards. A password is never named in an error.
  void AddPassword(std::string_view password);
  void RemovePassword(std::string_view password);
  void RemoveAllPasswords();
  // The answer to the engine's password question: OnPassword when assigned;
  // otherwise false for a server engine; otherwise the program's password
  // dialog, or false without one.
  bool PasswordNeeded();

  // ---- Databases ---------------------------------------------------------------
  // The database component of that name (FindDatabase), or a temporary one
  // made for it: a qualified path (one holding "/" after "\" became "/")
  // other than "Memory" becomes its directory. Opens it and counts one use.
  // A temporary database made here is freed again when opening fails.
  TKORVEXDatabase& OpenDatabase(std::string_view databaseName);
  // One use less; without uses and KeepConnection a permanent database is
  // closed and a temporary one freed.
  void CloseDatabase(TKORVEXDatabase& database);
  // The database whose DatabaseName equals the name without regard to case;
  // an empty name finds only a temporary database.
  TKORVEXDatabase* FindDatabase(std::string_view databaseName) const;
  // The session's databases in the order they joined it.
  const std::vector<TKORVEXDatabase*>& Databases() const { return databases_; }

  // Binds the component to an engine session made elsewhere (the session of
  // a trigger or a server procedure); closing the component only detaches
  // it then.
  void AttachEngineSession(TDataSession& engineSession);
  // The parameters of the server procedure call in progress (the engine
  // component fills them; the handler leaves the results in them).
  TKORVEXParams& ProcedureParams() { return procedureParams_; }

 private:
  TKORVEXParams procedureParams_;
  friend class TKORVEXDatabase;

  template <typename T, typename Apply>
  void PassOn(T& field, T value, Apply&& apply);
  template <typename T>
  void ChangeWhileInactive(T& field, T value);
  void ChangeTextWhileInactive(std::string& field, std::string_view value, std::string_view what,
                               bool secret = false);
  void Open();
  void Close();
  void MakeAutoSessionName();
  // The engine session while this is an active remote session, else null.
  TDataSession* ActiveRemoteSession() const;
  // Joined and left by database components.
  void AddDatabase(TKORVEXDatabase& database);
  void RemoveDatabase(TKORVEXDatabase& database);
  // Frees a temporary database of this session.
  void FreeTemporary(TKORVEXDatabase& database);

  uint64_t identity_;
  TDataSession* engineSession_ = nullptr;
  bool attached_ = false;
  std::string name_;
  std::string sessionName_;
  int sessionNumber_ = -1;
  bool assigningAutoName_ = false;
  std::vector<TKORVEXDatabase*> databases_;
  std::vector<std::unique_ptr<TKORVEXDatabase>> temporaries_;

  bool forceBufferFlush_ = false;
  bool keepConnections_ = true;
  uint8_t lockRetryCount_ = 15;
  uint16_t lockWaitTime_ = 100;
  TLockProtocol lockProtocol_ = TLockProtocol::lpPessimistic;
  std::string privateDir_;
  uint16_t progressSteps_ = 20;
  bool strictChangeDetection_ = false;
  TSessionType sessionType_ = TSessionType::stLocal;
  bool remoteEncryption_ = false;
  std::string remoteEncryptionPassword_;
  uint8_t remoteCompression_ = 0;
  std::string remoteHost_;
  std::string remoteAddress_ = "127.0.0.1";
  uint16_t remotePort_ = 12005;
  std::string remoteService_;
  bool remoteTrace_ = false;
  std::string remoteUser_;
  std::string remotePassword_;
  uint16_t remoteTimeout_ = 300;
  bool remotePing_ = false;
  uint16_t remotePingInterval_ = 60;

  TSessionNotifyEvent onStartup_;
  TSessionNotifyEvent onShutdown_;
  TPasswordEvent onPassword_;
};

// The default session "Default" of the engine component. Raises EDatabaseError
// when no engine component exists.
TKORVEXSession& GetDefaultSession();

}  // namespace korvex
