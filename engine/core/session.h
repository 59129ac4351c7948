// TDataSession: the unit of work of one user of the engine in one process.
//
// A session holds the settings that the data-set layer copies from its
// session component (lock protocol, lock retries and waits, progress steps,
// buffer flushing, change detection), the table passwords it knows, and the
// databases (TDataDirectory, database.h) it has open, each counted by its
// openers. Sessions are made and freed through the engine object
// (TDataEngine::CreateSession / FreeSession), which owns them.
//
// A local session opens databases in folders of the file system or the
// in-memory database "Memory". A remote session (SetRemote(true)) sends its
// work to a database server through a TRemoteClient (remote_client.h): it
// connects, logs in (three tries, asking OnRemoteLogin), pings, logs out and
// keeps its passwords and session parameters on the server. Its databases
// are the server's (database.h, remote form).
//
// Passwords are never destroyed while the session lives: removing one moves
// it to a list of removed passwords, and adding the same text again takes the
// same object back, so a shared open table that borrowed a password's
// cipher (TDataPassword::Assign) can always still use it. A password is a
// secret: no message or log line of the session names it.
//
// On a database server every client's server session owns a local engine
// session, which runs the client's work. Its callbacks to the client (a
// table password, procedure progress) go through the connection thread that
// serves the client now (TServerThreadLink); the server points the session
// at the thread of each new connection (SetServerThread).
//
// Threads: one application thread uses a session at a time; a local session
// takes no lock of its own and starts no thread. A remote session's client
// serialises its exchanges with the keep-alive ping's thread. The server
// thread link may be set and cleared from any thread.
#pragma once

#include "engine/core/engine_hooks.h"
#include "engine/core/remote_client.h"
#include "engine/core/table_file_owner.h"
#include "engine/support/md5.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace korvex {

class TDataEngine;
class TDataDirectory;
class TDataSession;

enum class TLockProtocol : uint8_t { lpPessimistic = 0, lpOptimistic = 1 };

// One table password of a session: its text, the MD5 digest of the text and
// a cipher keyed with the digest (TTablePassword, table_file_owner.h). A
// password made by SetPassword owns them; a copy made by Assign borrows them
// from the password it copies and must not outlive it (the session keeps
// every password it made until it ends, so a shared open table may keep
// such a copy).
class TDataPassword {
 public:
  explicit TDataPassword(TDataSession& session);
  TDataPassword(const TDataPassword&) = delete;
  TDataPassword& operator=(const TDataPassword&) = delete;

  // Stores the text, its digest and a new cipher for the digest.
  void SetPassword(std::string_view text);
  // Copies text, digest and cipher as a borrower.
  void Assign(const TDataPassword& other);
  // Forgets the password (a borrower lets go of what it borrowed).
  void Clear();

  bool IsEmpty() const { return password_ == nullptr; }
  // Exact, case-sensitive comparison.
  bool MatchesText(std::string_view text) const;
  // The check value, deciphered with this password's cipher, equals the
  // digest: the value is the check value a table made with this password.
  bool MatchesCheck(const TMD5Digest& checkValue) const;
  // The check value a table encrypted with this password stores.
  TMD5Digest CheckValue() const;
  // In place with this password's cipher (whole 8-byte blocks).
  void Encrypt(void* buffer, size_t length) const;
  void Decrypt(void* buffer, size_t length) const;

  TDataSession& Session() const { return *session_; }
  // Empty while no password is set.
  const std::string& Password() const;
  const TMD5Digest& Digest() const;
  // The password owns its cipher (false for a borrowing copy).
  bool OwnsCipher() const { return owned_ != nullptr; }
  // The password whose cipher this one uses, or null.
  const TTablePassword* Source() const { return password_; }

 private:
  TDataSession* session_;
  std::unique_ptr<TTablePassword> owned_;
  TTablePassword* password_ = nullptr;
};

// Asked when a table needs a password that the session does not know. It
// may add passwords to the session; it answers whether to try again.
using TPasswordHook = std::function<bool(TDataSession& session)>;
// Told the progress of a server procedure (status text, percent done); it
// may ask for the procedure to stop (abort).
using TProcedureProgressHook = std::function<void(TDataSession& session, const std::string& status,
                                                  uint16_t percent, bool& abort)>;

// The server's connection thread that serves a server session's client now:
// the engine session's questions to the client go through it. Each call
// waits for the client's answer; without one the defaults stay (no retry,
// abort as it was).
class TServerThreadLink {
 public:
  // A table needs a password: true when the client added passwords and the
  // session's passwords are to be tried again.
  virtual bool AskPassword() = 0;
  virtual void ReportProcedureProgress(const std::string& status, uint16_t percent,
                                       bool& abort) = 0;
  // The database resolver: the folder of the server database `name`, which
  // the session has not opened, for the client's user; raises the server's
  // error (11294) for an unknown name or one the user may not read.
  virtual std::string ResolveDatabase(std::string_view name) = 0;

 protected:
  ~TServerThreadLink() = default;
};

class TDataSession {
 public:
  // Sets the defaults below. Use TDataEngine::CreateSession.
  explicit TDataSession(TDataEngine& engine);
  // A remote session disconnects (its server session stays until it is
  // resumed or swept; Logout ends it). Then removes every password and frees
  // every database of the session, whatever its reference count (which
  // rolls back open transactions).
  ~TDataSession();
  TDataSession(const TDataSession&) = delete;
  TDataSession& operator=(const TDataSession&) = delete;

  TDataEngine& Engine() const { return *engine_; }

  // ---- Settings ----------------------------------------------------------
  std::string SessionName;

  // The folder of the session's temporary tables: the stored folder, or,
  // when none is stored, the current folder (trimmed, with a trailing "/").
  std::string GetPrivateDir() const;
  // An empty text clears the stored folder; any other text is stored
  // trimmed and with a trailing delimiter.
  void SetPrivateDir(std::string_view folder);
  // The stored folder as it is. Its default is the user's private temporary
  // folder (mode 0700, owner checked), never the shared temporary folder.
  const std::string& PrivateDir() const { return privateDir_; }

  uint16_t ProgressSteps() const { return progressSteps_; }
  void SetProgressSteps(uint16_t steps);
  // 100 div ProgressSteps; 100 for 0 steps.
  uint16_t GetProgressStep() const;

  // After every write of a table file, also flush the operating system's
  // buffers. Default false.
  bool ForceBufferFlush() const { return forceBufferFlush_; }
  void SetForceBufferFlush(bool on);
  // Record locks take no table read lock and report no refresh. Default false.
  bool StrictChangeDetection() const { return strictChangeDetection_; }
  void SetStrictChangeDetection(bool on);
  // Retries of record, table and semaphore locks (default 15) and the
  // milliseconds between two tries (default 100).
  uint8_t LockRetryCount() const { return lockRetryCount_; }
  void SetLockRetryCount(uint8_t count);
  uint16_t LockWaitTime() const { return lockWaitTime_; }
  void SetLockWaitTime(uint16_t ms);
  TLockProtocol LockProtocol() const { return lockProtocol_; }
  void SetLockProtocol(TLockProtocol protocol);
  // The setters above store a changed value; a logged-in remote session then
  // sends its six session parameters again.

  // The table's last autoinc value after the session's last insert that
  // assigned autoinc values (SELECT @@IDENTITY answers it).
  int32_t LastAutoIncValue = 0;

  // ---- Remote ------------------------------------------------------------------
  // Changes only while not connected; while connected nothing changes.
  bool Remote() const { return remote_ != nullptr; }
  void SetRemote(bool remote);
  // The connection settings (address or host, port, user and password,
  // compression, encryption and its password, time-out, ping). Written
  // before Connect; while connected they stay as they are.
  TRemoteSettings RemoteSettings() const;
  void SetRemoteSettings(const TRemoteSettings& settings);
  void SetRemoteEncryption(bool on);
  void SetRemoteEncryptionPassword(std::string_view password);
  // While logged in: on starts the ping, off stops it; a new interval
  // restarts it.
  void SetRemotePing(bool on);
  void SetRemotePingInterval(uint16_t seconds);
  // Written while not connected: tracing may change at any time.
  void SetRemoteTrace(bool on);
  void SetOnRemoteLogin(TRemoteClient::TLoginHook hook);
  void SetOnRemoteReconnect(TRemoteClient::TReconnectHook hook);
  void SetOnRemoteTimeout(decltype(TRemoteHooks::Timeout) hook);
  void SetOnRemoteSendProgress(decltype(TRemoteHooks::SendProgress) hook);
  void SetOnRemoteReceiveProgress(decltype(TRemoteHooks::ReceiveProgress) hook);
  void SetOnRemoteTrace(decltype(TRemoteHooks::Trace) hook);

  // A remote session's connection (each raises 11279 on a local session).
  // Connect opens the connection (11280 when it cannot); Login logs in with
  // the user and password of the settings, else asks OnRemoteLogin, three
  // tries in all (then 11287). Logout ends the server session and
  // disconnects, never raising; Disconnect only closes the connection.
  void Connect();
  void Login();
  void Logout();
  void Disconnect();
  bool Connected() const { return remote_ != nullptr && remote_->Connected(); }
  bool LoggedIn() const { return remote_ != nullptr && remote_->LoggedIn(); }
  // One keep-alive ping now (errors are not reported).
  void Ping();
  // The remote session's client; null for a local session.
  TRemoteClient* RemoteClient() const { return remote_.get(); }
  // RemoteHost when set, else RemoteAddress; empty for a local session.
  std::string GetServerName() const;

  // ---- Server side -----------------------------------------------------------
  // The engine runs as a server and the session is not in client mode.
  bool IsServerSession() const;
  bool ClientMode() const { return clientMode_; }
  // Switching on keeps the password hook aside (triggers run in client
  // mode); switching off puts it back.
  void SetClientMode(bool on);
  // The connection thread whose client this server-side session serves now;
  // null while the client is not connected.
  void SetServerThread(TServerThreadLink* thread) { serverThread_ = thread; }
  TServerThreadLink* ServerThread() const { return serverThread_; }
  // A server database by the name a client gives (SQL, a table copy): one
  // the session has open under that name, else the one the connection's
  // database resolver names (its errors pass on); 11293 without a
  // connection. One more use of the database, released by CloseDirectory.
  TDataDirectory& OpenServerDatabase(std::string_view name, bool keepTablesOpen);
  // Asks the procedure-progress hook (a remote session's comes from the
  // server's callback; a server session's goes to its client).
  void SetOnProcedureProgress(TProcedureProgressHook hook);
  void DoProcedureProgress(const std::string& status, uint16_t percent, bool& abort);

  // ---- Passwords -----------------------------------------------------------
  // A remote session keeps its passwords on the server: add, remove and
  // remove-all are requests there, and the server's error passes on.
  // Nothing for the empty text or an active one; a removed password of the
  // same text comes back, else a new one is made and appended. When making
  // it fails, nothing changes and the error passes on.
  void AddPassword(std::string_view text);
  // Moves the first active password of exactly this text to the removed ones.
  void RemovePassword(std::string_view text);
  // Moves every active password, last first, to the removed ones.
  void RemoveAllPasswords();
  bool PasswordExists(std::string_view text) const;
  TDataPassword* FindPasswordByText(std::string_view text) const;
  // The first active password whose cipher deciphers the check value to its
  // digest; null when none does.
  TDataPassword* FindPasswordByCheck(const TMD5Digest& checkValue) const;
  const std::vector<std::unique_ptr<TDataPassword>>& Passwords() const { return passwords_; }
  const std::vector<std::unique_ptr<TDataPassword>>& RemovedPasswords() const {
    return removedPasswords_;
  }

  void SetOnPassword(TPasswordHook hook);
  // Asks the password hook; false when none is set.
  bool DoPassword();

  // ---- Databases -------------------------------------------------------------
  // Opens the database of the folder, or counts one more reference of the
  // one already open for it. The folder is trimmed and ends in "/"; without
  // one it is the current folder, except for "Memory", which then has none.
  // With matchName set, the open database must also have this name (trimmed,
  // case-insensitive); folders compare as they are written, since names on
  // Linux differ by letter case. The keep-tables-open flag is taken only
  // when the database is new. A remote session opens the server's database
  // of the name (no folder): once per name, whatever the references; with
  // nameOnly it only makes the database object, without a request.
  TDataDirectory& OpenDirectory(std::string_view databaseName, std::string_view directory,
                                bool matchName, bool nameOnly, bool keepTablesOpen);
  // Releases one reference; at the last one frees the database (closing its
  // tables, rolling back its transaction; a remote one's cursors are freed
  // on the server, then the database is closed there unless noRequest). Nothing for a database that is
  // not open in this session or has no reference left.
  void CloseDirectory(TDataDirectory* database, bool noRequest = false);
  // Frees every database, first to last, whatever its references. A remote
  // session's databases send nothing then: the server frees them with the
  // server session.
  void CloseAllDirectories();
  const std::vector<std::unique_ptr<TDataDirectory>>& Directories() const { return directories_; }

 private:
  template <typename T>
  void SetParam(T& field, T value);
  void RequireRemote() const;
  TDataDirectory& OpenRemoteDirectory(std::string_view databaseName, bool nameOnly, bool keepTablesOpen);
  void SendPasswordRequest(uint16_t code, std::string_view text);
  // The client's hooks: the session's remote hooks, with the password and
  // procedure-progress callbacks answered by the session's own hooks.
  void PassHooksToClient();

  TDataEngine* engine_;
  TRemoteSettings remoteSettings_;
  std::unique_ptr<TRemoteClient> remote_;
  TRemoteHooks remoteHooks_;
  std::vector<std::unique_ptr<TDataDirectory>> directories_;
  std::string privateDir_;
  uint16_t progressSteps_ = 20;
  std::vector<std::unique_ptr<TDataPassword>> passwords_;
  std::vector<std::unique_ptr<TDataPassword>> removedPasswords_;
  bool forceBufferFlush_ = false;
  bool strictChangeDetection_ = false;
  uint8_t lockRetryCount_ = 15;
  uint16_t lockWaitTime_ = 100;
  TLockProtocol lockProtocol_ = TLockProtocol::lpPessimistic;
  bool clientMode_ = false;
  TPasswordHook onPassword_;
  TPasswordHook savedOnPassword_;
  TProcedureProgressHook onProcedureProgress_;
  std::atomic<TServerThreadLink*> serverThread_{nullptr};
};

}  // namespace korvex
