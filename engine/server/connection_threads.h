// The connection threads of the two server ports: one object per accepted
// connection, run on the listener's connection thread.
//
// TBaseThread reads requests, decodes them (decryption, decompression),
// dispatches them and sends the replies; it binds the connection to a
// session of its port's registry and serves connect, reconnect, login and
// logout by the port's rules (TPortRules). TServerThread adds the main
// port's session parameters and password change; TAdminThread serves the
// administration port, which accepts encrypted administrators only. Every
// other request is answered with 11308 until its handler family joins
// DispatchSessionRequest.
//
// Callbacks. A handler that needs the client sends it a callback in the
// middle of its request (result code 11284, the kind, its items). The
// partly built reply and the request are kept aside meanwhile. Kinds 2, 4
// and 5 only tell; for the others the thread serves the client's further
// requests on the connection (nested, a ping without reply) until request
// 780 brings the answer. A client that closes, fails or stays silent past
// the connection time-out instead loses its connection, and the handler
// goes on with the defaults of "no answer". The questions are not asked
// once the thread is told to stop.
//
// Limits besides the configuration's:
// - a connection that has not logged in (or reconnected to a logged-in
//   session) within the server's login deadline is closed, whatever it
//   sends meanwhile, pings included; the deadline covers every wait, also
//   inside a message that trickles in. At most kMaxWaitingConnections
//   connections per port wait for their login at once: on the main port
//   the one beyond is closed at once with a log entry, on the
//   administration port it takes the place of the oldest, so an
//   administrator who logs in at once always gets in;
// - a reconnect that waits for the session's old connection to let go gives
//   up after kReconnectWaitSeconds with 11280;
// - failed logins are slowed per address and user (login_throttle.h).
//
// Threads: an object belongs to its connection thread. CloseConnection is
// the one call other threads make (the registry, under its lock).
#pragma once

#include "engine/core/engine_hooks.h"
#include "engine/core/remote_message.h"
#include "engine/server/listener.h"
#include "engine/server/log_record.h"
#include "engine/server/server_sessions.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvex {

class TDataServer;
class TFilter;

inline constexpr uint32_t kReconnectWaitSeconds = 10;
inline constexpr uint32_t kReconnectRetryMs = 200;
// The 15-character edition text that ends the connect reply.
inline constexpr std::string_view kServerEditionText = "KORVEX Server  ";
// The largest login block: two texts of at most 255 bytes with their length
// bytes, rounded up to 8.
inline constexpr size_t kMaxLoginBlockSize = 512;
// The client version from which the connect reply carries the extra value.
inline constexpr int64_t kConnectValueVersion = 42300;

// What sets the two ports' connection requests apart; the handlers of
// TBaseThread follow these rules, the texts are the log entries.
struct TPortRules {
  bool alwaysEncrypted;     // else only when the server asks for it
  bool limitsConnections;   // the server's connection limit applies
  bool honoursDenyLogins;   // the configuration may deny logins
  bool administratorsOnly;  // other users are refused at login (11289)
  std::string_view connectAccepted;
  std::string_view reconnectAccepted;
  std::string_view connectionClosed;
  std::string_view connectEncryptionRequired;
  std::string_view reconnectEncryptionRequired;
  std::string_view connectAddressBlocked;
  std::string_view reconnectAddressBlocked;
  std::string_view reconnectSessionNotFound;
  std::string_view login;
  std::string_view invalidLogin;
  std::string_view loginSlowed;
};

class TBaseThread : public TSessionConnection, public TServerThreadLink {
 public:
  TBaseThread(TDataServer& server, TServerConnection& connection, TSessionRegistry& registry,
              const TPortRules& rules);
  ~TBaseThread() override;
  TBaseThread(const TBaseThread&) = delete;
  TBaseThread& operator=(const TBaseThread&) = delete;

  // The whole connection: start, the request loop, the end.
  void ClientExecute();

  // ---- TSessionConnection ----
  void CloseConnection() override;
  const std::string& RemoteAddress() const override { return remoteAddress_; }
  const std::string& HostText() const override { return hostText_; }
  uint32_t ClientIdentifier() const override { return clientIdentifier_; }
  bool Encrypted() const override { return encrypted_; }
  uint32_t ThreadId() const override { return threadId_; }
  TServerThreadLink* CallbackLink() override { return this; }

  // ---- Callbacks to the client, from a handler on this thread ----
  // Kind 0: true when the client asks to try the passwords again.
  bool AskPassword() override;
  // Kind 7: the client may set `abort`.
  void ReportProcedureProgress(const std::string& status, uint16_t percent, bool& abort) override;
  // Kind 2, 4 and 5: notifications.
  void ReportProgress(uint16_t percent);
  void ReportStepProgress(std::string_view step, uint16_t percent);
  void ReportLog(std::string_view message);
  // The database resolver of the engine session (SQL and table copies that
  // name a database the client has not opened): "Memory" is the client's
  // in-memory folder, any other name the folder of a configured database
  // the user may read; 11294 for the rest.
  std::string ResolveDatabase(std::string_view name) override;
  // Kind 6: data would be lost for `cause`; the client answers whether to
  // go on (false without an answer) and whether to stop asking.
  void AskDataLost(uint8_t cause, std::string_view context, bool& proceed, bool& stopAsking);

 protected:
  enum class TReceive { kTimedOut, kReceived, kFailed };

  // Ping, connect, reconnect, login and logout here; the requests of a
  // logged-in session go to DispatchSessionRequest.
  void DispatchRequest(uint16_t code);
  virtual void DispatchSessionRequest(uint16_t code) = 0;
  virtual TWaitingConnections& WaitingConnections() = 0;
  void EndConnection();

  // ---- Requests and replies ----
  TReceive ReceiveRequest();
  void ProcessRequest();
  // Decodes the received request and notes its code; a damaged one gets its
  // error reply. False when it could not be decoded.
  bool DecodeRequest();
  // Dispatches a decoded request and sends its reply (none to a ping).
  void ServeRequest(bool decoded);
  using TItemWriter = std::function<void(TRemoteMessage& items)>;
  using TItemReader = std::function<void(TRemoteMessage& items)>;
  // Sends a callback of `kind` with the items `write` adds; for a kind that
  // expects an answer, waits for it and lets `read` read it. False when no
  // answer came (or the kind was not asked because the thread is stopping).
  bool ServerCallback(uint16_t kind, const TItemWriter& write, const TItemReader& read = {});
  // Serves requests until request 780 arrives (kReceived: its items are
  // ready in request_), the connection fails or times out.
  TReceive WaitForCallbackResponse();
  void BeginReply(uint16_t resultCode) { reply_.Begin(resultCode); }
  void ReplyError(const std::exception& error, std::string_view contextText = {});
  void ReplyInvalidRequest();
  void ReplyRefusal(uint16_t code);
  // The server's name, description and local and UTC time, which both
  // ports serve; false for any other code.
  bool ServeServerFactRequest(uint16_t code);
  // The session this connection is bound to now, or none (the registry may
  // have taken it away: removed, or resumed by another connection).
  std::shared_ptr<TBaseSession> BoundSession() const;
  bool CheckSessionValid();
  bool CheckLoggedIn();
  std::string GetUserName() const;
  // The folder of the client's in-memory database ("Memory"): private to
  // the logged-in user and the client's host text together, so that no
  // other user reaches it by sending the same host text.
  std::string MemoryFolder() const;

  // ---- Connection requests, as the port's rules say ----
  void Connect();
  void Reconnect();
  void Login();
  void Logout();
  bool EncryptionRequired() const;

  // ---- Their parts ----
  // Reads connect or reconnect items into the connection state; the handle
  // of a reconnect goes to `handle`.
  void ReadConnectItems(bool reconnect, uint32_t& handle);
  void ReplyConnectAccepted(uint32_t handle);
  // The session `handle` resumed on this connection, waiting for its old
  // connection to let go; kNotFound also when that takes too long.
  TResumeResult ResumeSession(uint32_t handle);
  // Reads and decrypts the login block. False when its texts do not fit.
  bool ReadLoginBlock(std::string& userName, std::string& password);
  // Takes one connection of the user for this connection (released at the
  // end or at logout).
  bool TakeUserConnection(std::string_view userName);
  void ReleaseUserConnection();
  // Logged in: this connection no longer waits for its login.
  void StopWaiting();

  void Log(TLogKind kind, TLogCategory category, std::string_view message,
           uint32_t handle = 0, std::string_view userName = {});

  TDataServer& server_;
  TServerConnection& connection_;
  TSessionRegistry& registry_;
  const TPortRules& rules_;
  const std::string remoteAddress_;
  const uint32_t threadId_;

  // This connection's share of the server's memory for messages; a refusal
  // is noted for the log entry of the connection's end.
  class TConnectionMemory final : public TMessageMemory {
   public:
    explicit TConnectionMemory(TMessageMemoryBudget& budget) : budget_(budget) {}
    bool Take(size_t bytes, bool mayRefuse) override {
      if (budget_.Take(bytes, mayRefuse)) return true;
      refused = true;
      return false;
    }
    void Give(size_t bytes) override { budget_.Give(bytes); }
    bool refused = false;

   private:
    TMessageMemoryBudget& budget_;
  };
  TConnectionMemory memory_;
  TRemoteMessage request_;
  TRemoteMessage reply_;
  TCipherContext cipher_;
  std::shared_ptr<TBaseSession> session_;  // written under the registry lock
  std::string hostText_;
  uint32_t clientIdentifier_ = 0;
  int64_t clientVersion_ = 0;
  bool encrypted_ = false;
  // Messages are enciphered from the exchange after the connect on.
  bool encipherMessages_ = false;
  bool firstExchange_ = true;
  bool closeAfterReply_ = false;
  bool waiting_ = false;  // listed among the connections waiting to log in
  std::chrono::steady_clock::time_point loginDeadline_;
  uint16_t requestCode_ = 0;
  uint8_t replyLevel_ = 0;
  std::string userConnection_;  // the user whose connection this one holds
  bool holdsUserConnection_ = false;
  std::atomic<bool> closed_{false};
};

// Open for the request handler families that join it (and for test
// handlers), through ServeSessionRequest.
class TServerThread : public TBaseThread {
 public:
  TServerThread(TDataServer& server, TServerConnection& connection);

 protected:
  void DispatchSessionRequest(uint16_t code) final;
  // The requests of a logged-in session; unknown codes get 11308.
  virtual void ServeSessionRequest(uint16_t code);
  TWaitingConnections& WaitingConnections() override;
  // The engine session of the logged-in session this thread serves (valid
  // inside ServeSessionRequest).
  TDataSession& EngineSession();
  // The open database the request names by its handle (11308 when the
  // session lists none).
  TServerDatabase& RequestDatabase();
  // The same for a request that ends the database's transaction: 11308
  // while a request in progress works in the database (a cursor or a
  // statement of it waits for a callback's answer), whose tables the
  // commit or rollback would change under its feet.
  TServerDatabase& RequestIdleDatabase();
  // 11279 while the database's transaction is lost (rolled back while the
  // session was dead), until the client ends it.
  void CheckTransactionKept(const TServerDatabase& database);

 private:
  // Databases, passwords, transactions and the server's facts
  // (src/database_requests.cpp); false for any other code.
  bool ServeDatabaseRequest(uint16_t code);
  void OpenDatabase();
  void StartTransaction();
  // Cursors, navigation and reads (src/cursor_requests.cpp); false for any
  // other code.
  bool ServeCursorRequest(uint16_t code);
  // The cursor the request names; with `right`, 11288 unless the user
  // holds that right on the cursor's database (checked before any other
  // item is read).
  TDataCursor& RequestCursor(uint32_t right = 0);
  // Frees the cursors made through the database handle (at its close).
  void FreeCursorsOf(uint32_t databaseHandle);
  void OpenCursor();
  void ReadPosition(TDataCursor& cursor);
  // The count of a block or multi-record request, checked against the
  // bytes it would make the server hold (11308 beyond them).
  static uint32_t CheckedCount(int32_t count, const TDataCursor& cursor);
  void WriteCursorState(TDataCursor& cursor);
  void WriteTableDescription(TDataCursor& cursor, bool mayWrite);
  // No other cursor of the client is open on the cursor's table: its open
  // reply carries the table's description.
  bool IsFirstClientCursorOn(const TDataCursor& cursor);
  // The table password as a reply may carry it: empty unless the connection
  // is enciphered with a key of this installation's own.
  std::string TablePasswordForReply(const std::string& password) const;
  void ReadRecords(TDataCursor& cursor, uint16_t code);
  void ReadRecordBlock(TDataCursor& cursor, uint16_t code);
  // Record changes, locks and table facts (src/record_requests.cpp); false
  // for any other code.
  bool ServeRecordRequest(uint16_t code);
  void WriteRecord(TDataCursor& cursor, uint16_t code);
  void WriteRecordBlock(TDataCursor& cursor, uint16_t code);
  std::vector<uint8_t> ReadFieldValues(const TDataCursor& cursor);

  // smaint: table maintenance, streams, indexes, filters, backups and
  // server procedures (src/maintenance_requests.cpp, src/filter_requests.cpp,
  // src/backup_requests.cpp, src/procedure_requests.cpp); false for any
  // other code.
  bool ServeMaintenanceRequest(uint16_t code);
  bool ServeTableRequest(uint16_t code);
  bool ServeFilterRequest(uint16_t code);
  bool ServeBackupRequest(uint16_t code);
  void CreateOrAlterTable(uint16_t code);
  void TransferText(TDataCursor& cursor, const TServerDatabase& database, uint16_t code);
  void AddIndex(TDataCursor& cursor, uint16_t code);
  void CopyTable(TDataCursor& cursor, const TServerDatabase& database);
  void LoadStream(TDataCursor& cursor, const TServerDatabase& database);
  void RunProcedure();
  // The request's cursor (its handle in `handle`) and its database; 11288
  // unless the user holds `right` there (0: none needed), checked before
  // any other item is read.
  std::pair<TDataCursor*, const TServerDatabase*> RequestCursorOf(uint32_t right, uint32_t* handle = nullptr);
  // 11288 unless the user holds `right` on the database.
  void RequireRight(const TServerDatabase& database, uint32_t right);
  // The cursors the requests in progress work on (the outer one and those
  // served while it waits for a callback's answer): a nested request may
  // not use, free or close them under the outer one's feet (11308); nor
  // close or end the transaction of their database, or of a running
  // statement's (CheckDatabaseNotBusy).
  std::vector<uint32_t> busyCursors_;
  void CheckCursorNotBusy(uint32_t cursorHandle) const;
  void CheckDatabaseNotBusy(uint32_t databaseHandle);
  // A file of the server that the client names (one the server writes when
  // `writes`): a relative name inside the database's folder, else 11013
  // with a log line.
  std::string ServerFileName(const TServerDatabase& database, std::string_view name, bool writes);
  // Kind 1: the client judges a record of its callback filter.
  static bool AskFilter(void* session, uint16_t recordSize, const uint8_t* record, int32_t recordNumber);
  // The filter the request names on the cursor of `cursorHandle`; null for
  // handle 0 (every filter).
  TFilter* RequestFilter(TDataCursor& cursor, uint32_t cursorHandle);
  // Kind 8: the client decides about a stream record that failed.
  static void AskStreamLoadError(void* session, int32_t recordNumber, uint16_t recordSize,
                                 const uint8_t* newValues, uint8_t* oldValues,
                                 const std::exception* error, uint8_t kind, bool retried,
                                 uint8_t& answer);

  // SQL statements (src/sql_requests.cpp); false for any other code.
  bool ServeSqlRequest(uint16_t code);
  void CreateStatement();
  void PrepareStatement();
  void ExecuteStatement();
  void FreeStatement();
  void SaveStatementResult();
  // The statement the request names (its handle into `handle`); 11308
  // while it runs (a request nested in one of its callbacks).
  TServerStatement& RequestStatement(uint32_t* handle = nullptr);
  // Frees the statements made through the database handle (at its close);
  // 11308 before anything is freed while one of them runs.
  void FreeStatementsOf(uint32_t databaseHandle);
  void ReleaseStatement(uint32_t handle, const TServerStatement& entry);
  // The statement's result cursor as the client reads it: its entry in the
  // cursor table (naming nothing while the statement runs), the rights of
  // its database and its description.
  void DetachResultCursor(TServerStatement& entry);
  void RegisterResultCursor(TServerStatement& entry, uint32_t statementHandle);
  void WriteResultDescription(TServerStatement& entry);
  void WriteCursorInfo(uint32_t handle, const TDataCursor& cursor);
  void WriteFieldDefs(TDataCursor& cursor);
  // Kind 3: the client may set `abort`.
  void ReportQueryProgress(uint16_t percent, bool& abort);
  // BLOB buffers, the cloned record and the changed BLOBs of a record
  // write (src/blob_requests.cpp); false for any other code.
  bool ServeBlobRequest(uint16_t code);
  void OpenBlob(TDataCursor& cursor);
  void CloneRecord(TDataCursor& cursor);
  // Reads the changed BLOBs that end an append or change into the cursor's
  // buffers and their handles into `record`.
  void ApplyBlobBuffers(TDataCursor& cursor, uint8_t* record);
  void SessionParams();
  void DeleteMemoryTables();
  void ChangePassword();
  // Keeps the session bound while a handler runs: a logout nested in a
  // callback wait cannot free it under the handler's feet.
  std::shared_ptr<TBaseSession> serving_;
};

// The administration requests of a logged-in administrator: users,
// databases, procedures and events (each change saved before the reply),
// the settings, the log, the main server's start and stop, the server's
// facts and the main port's sessions (src/admin_requests.cpp).
class TAdminThread final : public TBaseThread {
 public:
  TAdminThread(TDataServer& server, TServerConnection& connection);
  // The requests of one kind of user entries (src/admin_requests.cpp).
  struct TGrantRequests;

 protected:
  void DispatchSessionRequest(uint16_t code) override;
  TWaitingConnections& WaitingConnections() override;

 private:
  // Each serves its family's codes and answers false for any other.
  bool ServeUserRequest(uint16_t code);
  // The user entries of databases or of procedures.
  bool ServeGrantRequest(uint16_t code, const TGrantRequests& grants);
  bool ServeDatabaseRequest(uint16_t code);
  bool ServeProcedureRequest(uint16_t code);
  bool ServeEventRequest(uint16_t code);
  bool ServeSettingsRequest(uint16_t code);
  bool ServeServerRequest(uint16_t code);
  bool ServeSessionListRequest(uint16_t code);
  // REQUEST_MODIFYCONFIG.
  void ModifySettings();
};

}  // namespace korvex
