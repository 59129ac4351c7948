// Server sessions and their registries.
//
// A session outlives its TCP connection: a logged-in client that loses its
// connection keeps its session (a dead session, without connection thread)
// and may resume it with a reconnect. The server keeps two registries: the
// sessions of the main port (TServerSession, with the engine's server hooks)
// and those of the administration port (TAdminSession).
//
// Handles. A session's handle is a random, non-zero 32-bit value drawn from
// the kernel's random source and unique among the live sessions of its
// registry; every operation that receives a handle looks it up in its
// registry, so a guessed or stale handle names nothing.
//
// Resuming is narrow: a reconnect finds its session only when host text,
// client identifier AND the peer address of the session's connection match,
// and only while the session has been without connection for less than the
// resume window (ResumeWindowSeconds). What remains possible is a peer on
// the same address (a NAT or a shared machine) that learned handle, host
// text and identifier, for example by watching an unencrypted connection.
//
// A main-port session owns an engine session (TDataSession, local, in server
// mode) that runs its client's work; it is made with the session and freed
// with it (logout, the end of a connection without login, the sweep). Its
// callbacks to the client go through the connection thread the session is
// attached to.
//
// Ownership and threads: a registry owns its sessions (shared, so a
// connection thread that still holds a session it is serving never sees it
// freed under its feet). Every operation takes the registry's lock for its
// whole run, including the hooks it runs and the closing of connections; the
// log lock is taken inside. The registry reaches the connection threads only
// through TSessionConnection, whose calls must not take the registry's lock.
#pragma once

#include "engine/core/event_hooks.h"
#include "engine/core/session.h"
#include "engine/server/log_record.h"
#include "engine/server/session_handles.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace korvex {

class TDataCursor;
class TDataServer;
class TQueryStatement;
class TSqlDatabase;

// What the registry needs of a connection thread.
class TSessionConnection {
 public:
  virtual ~TSessionConnection() = default;
  // Ends the connection from any thread; the thread itself then finishes.
  virtual void CloseConnection() = 0;
  virtual const std::string& RemoteAddress() const = 0;
  virtual const std::string& HostText() const = 0;
  virtual uint32_t ClientIdentifier() const = 0;
  virtual bool Encrypted() const = 0;
  virtual uint32_t ThreadId() const = 0;
  // Where the engine session's callbacks to the client go; none by default.
  virtual TServerThreadLink* CallbackLink() { return nullptr; }
};

// The connections of one port that have not logged in yet, oldest first,
// at most `limit` of them. What happens to one beyond the limit is the
// port's choice: it is refused, or it takes the place of the oldest, whose
// connection is closed (so that a flood of connections that never log in
// cannot keep a quick client out). Any thread.
class TWaitingConnections {
 public:
  explicit TWaitingConnections(size_t limit) : limit_(limit) {}
  TWaitingConnections(const TWaitingConnections&) = delete;
  TWaitingConnections& operator=(const TWaitingConnections&) = delete;

  enum class TEntry { kEntered, kEnteredClosingOldest, kRefused };
  TEntry Enter(TSessionConnection& connection, bool closeOldest);
  // Nothing when the connection is not listed (any more).
  void Leave(TSessionConnection& connection);
  size_t Count() const;

 private:
  mutable std::mutex lock_;
  std::list<TSessionConnection*> list_;
  size_t limit_;
};

class TBaseSession {
 public:
  TBaseSession(uint32_t handle, double now) : CreationTime(now), LastChange(now), handle_(handle) {}
  virtual ~TBaseSession() = default;
  TBaseSession(const TBaseSession&) = delete;
  TBaseSession& operator=(const TBaseSession&) = delete;

  uint32_t Handle() const { return handle_; }

  // The fields below are guarded by the lock of the registry that lists the
  // session.
  double CreationTime;
  // The last attach or detach.
  double LastChange;
  TSessionConnection* Thread = nullptr;
  std::string UserName;  // empty: not logged in
  std::string ConnectAddress;  // empty while disconnected
  std::string LastConnectAddress;
  std::string HostText;
  uint32_t ClientIdentifier = 0;
  bool Encrypted = false;

  bool IsConnected() const { return Thread != nullptr; }
  // Binds the thread and copies its connection facts.
  virtual void AttachThread(TSessionConnection& thread, double now);
  // Runs the disconnect hook (logged in) or the logout hook (not), closes
  // the thread's connection and unbinds it; without a thread only the
  // logout hook of a session nobody logged in to runs.
  virtual void DetachThread(double now);

  // A dead session gives up what keeps others waiting (a transaction, its
  // locks) while it stays resumable; nothing by default.
  virtual void ReleaseWork() {}

  virtual void DoConnect() {}
  virtual void DoReconnect() {}
  virtual void DoLogin() {}
  virtual void DoLogout() {}
  virtual void DoDisconnect() {}

 private:
  const uint32_t handle_;
};

// A database the client opened through its session: one reference of the
// engine session's database, and the user's rights on it, fixed at the open
// (a right taken away later holds for the next open).
struct TServerDatabase {
  TDataDirectory* Database = nullptr;  // owned by the engine session
  std::string Name;                    // as the client named it
  uint32_t Rights = 0;
  // The client's transaction was rolled back while its session was dead:
  // its requests on the database are refused until it ends the
  // transaction (a commit is refused, a rollback taken), so it cannot
  // take its later changes for part of the lost transaction.
  bool TransactionLost = false;
};

// A cursor the client made through its session. The cursor is registered
// with its engine database (which frees what is left when it ends, as at
// the session's end); closing the database handle frees the cursors made
// through it, so that no entry outlives its cursor.
struct TServerCursor {
  TDataCursor* Cursor = nullptr;
  uint32_t DatabaseHandle = 0;  // the open database it was made on
  // Non-zero: the result of that statement, which owns the cursor (never
  // freed through this entry; null while the statement runs).
  uint32_t StatementHandle = 0;
  // A result table the engine made for the statement in the session's
  // private folder: the user's own, with every right.
  bool OwnResult = false;
};

// An SQL statement the client made through its session. The statement is
// registered with its engine database (which frees it when it ends, as at
// the session's end); closing the database handle frees the statements
// made through it. `Database` is the statement's view of its database,
// which checks the user's rights on the databases its SQL names.
struct TServerStatement {
  TQueryStatement* Statement = nullptr;
  std::shared_ptr<TSqlDatabase> Database;
  uint32_t DatabaseHandle = 0;  // the open database it was made on
  uint32_t ResultCursor = 0;    // its result's handle in the cursor table; 0: none
  bool Running = false;         // a request on it is being served
};

// A filter the client added to one of its cursors. The cursor owns the
// filter; the entry is only a name for it, checked against the cursor's
// filters before each use and never dereferenced otherwise.
struct TServerFilter {
  const void* Filter = nullptr;
  uint32_t CursorHandle = 0;
};

// The main port's session: forwards its hooks to the engine's server hooks
// through the server and keeps the value the connect hook returned. It owns
// its engine session (the session that runs the client's database work),
// whose private folder is the configuration's temporary folder and whose
// password and procedure-progress questions go to the attached connection's
// client.
class TServerSession final : public TBaseSession {
 public:
  TServerSession(TDataServer& server, uint32_t handle, double now);
  ~TServerSession() override;
  // Also point the engine session's callbacks at the thread, or at none.
  void AttachThread(TSessionConnection& thread, double now) override;
  void DetachThread(double now) override;
  void DoConnect() override;
  void DoReconnect() override;
  void DoLogin() override;
  void DoLogout() override;
  void DoDisconnect() override;
  // Rolls back the transactions of its databases (marking them lost) and
  // gives up their record, table and semaphore locks; once per death.
  void ReleaseWork() override;
  // Used by the connection thread the session is attached to (the one
  // thread that serves the session at a time).
  TDataSession& EngineSession() const { return *engineSession_; }
  TServerUserData UserData;
  // The databases the client has open, by handle (each holds one reference
  // of the engine session's database, released with the engine session).
  TSessionHandleTable<TServerDatabase> Databases;
  TSessionHandleTable<TServerCursor> Cursors;
  TSessionHandleTable<TServerFilter> Filters;
  TSessionHandleTable<TServerStatement> Statements;

 private:
  TDataServer& server_;
  TDataSession* engineSession_;  // the engine's; freed with this session
  bool workReleased_ = false;
};

class TAdminSession final : public TBaseSession {
 public:
  using TBaseSession::TBaseSession;
};

// What GetSessionInfo reports of one session.
struct TSessionInfo {
  uint32_t Handle = 0;
  double CreationTime = 0;
  double LastChange = 0;
  std::string UserName;
  std::string RemoteAddress;
  bool Encrypted = false;
  std::string LastConnectAddress;
};

// The outcome of a reconnect lookup.
enum class TResumeResult {
  kResumed,
  kNotFound,  // no such session, or it does not match the client
  kRetry,     // still bound to another connection, which is being closed
};

// One registry. `main` registries keep the counters and run the hooks.
class TSessionRegistry {
 public:
  using TLogFunction =
      std::function<void(TLogKind kind, TLogCategory category, const TBaseSession& session,
                         uint32_t threadId, const std::string& message)>;
  using TSessionFactory = std::function<std::shared_ptr<TBaseSession>(uint32_t handle)>;

  TSessionRegistry(bool main, TSessionFactory factory, TLogFunction log);
  ~TSessionRegistry();
  TSessionRegistry(const TSessionRegistry&) = delete;
  TSessionRegistry& operator=(const TSessionRegistry&) = delete;

  std::recursive_mutex& Lock() const { return lock_; }

  // A new session bound to the thread (connect hook run for a main one).
  std::shared_ptr<TBaseSession> Add(TSessionConnection& thread);
  // Stores the user name (and runs the login hook).
  void SetUser(TBaseSession& session, std::string_view userName);
  // Resumes the session `handle` on `thread` as described in the header
  // comment; `resumeWindowSeconds` bounds how long a dead session waits.
  TResumeResult Resume(TSessionConnection& thread, uint32_t handle, uint32_t resumeWindowSeconds,
                       std::shared_ptr<TBaseSession>& session);
  // The end of a session's connection: a logged-in session stays (dead),
  // any other goes. False when the handle is not listed.
  bool Disconnect(uint32_t handle);
  // Logout or an administrator's remove: the session goes.
  bool Remove(uint32_t handle);
  // The dead-session sweep: dead sessions beyond the first `maxDead` (the
  // oldest stay) and those dead longer than `expirySeconds` (0: no expiry)
  // go, each with a log entry.
  void RemoveDead(uint32_t maxDead, uint32_t expirySeconds);
  // Dead sessions dead for `afterSeconds` or more give up their work
  // (TBaseSession::ReleaseWork), each with a log entry.
  void ReleaseDeadWork(uint32_t afterSeconds);
  void FreeAll();

  int32_t Count() const;
  int32_t ConnectedCount() const;
  bool Contains(uint32_t handle) const;
  // The listed session of the handle, or null.
  std::shared_ptr<TBaseSession> Lookup(uint32_t handle) const;
  // 1-based position in creation order.
  bool GetInfo(int32_t position, TSessionInfo& info) const;

 private:
  using TEntry = std::shared_ptr<TBaseSession>;
  std::list<TEntry>::iterator Find(uint32_t handle);
  uint32_t NewHandle() const;
  void LogRemovalError(const TBaseSession& session, uint32_t threadId, const std::exception& e);

  const bool main_;
  TSessionFactory factory_;
  TLogFunction log_;
  mutable std::recursive_mutex lock_;
  std::list<TEntry> sessions_;
  int32_t connected_ = 0;
};

}  // namespace korvex
