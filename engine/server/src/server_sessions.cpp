/*
 * Keeps a server's client sessions in a list by handle, binds each to the thread serving it, and
 * separately keeps a bounded list of waiting connections. Add makes a session through the factory
 * and SetUser names it; that name decides whether a lost connection leaves a dead session behind
 * or ends it. A dead session can come back through Resume, lose its transactions and locks in
 * ReleaseDeadWork, or go in RemoveDead, all measured from LastChange. One recursive lock guards
 * the list and the connected count, and the session hooks called by the registry run under it, so
 * a hook may call back into the registry on the same thread.
 */
#include "engine/server/server_sessions.h"

#include "engine/core/data_table.h"
#include "engine/core/database.h"
#include "engine/server/data_server.h"
#include "engine/support/date_helpers.h"
#include "engine/support/locale.h"
#include "engine/support/os_system.h"
#include "platform/core/clock.h"

#include <stdexcept>
#include <vector>

namespace korvex {

namespace {

double Now() { return varnis::platform::CurrentClock().Now(); }

}  // namespace

// ---- Sessions -----------------------------------------------------------------------

void TBaseSession::AttachThread(TSessionConnection& thread, double now) {
  Thread = &thread;
  ConnectAddress = thread.RemoteAddress();
  LastConnectAddress = thread.RemoteAddress();
  HostText = thread.HostText();
  ClientIdentifier = thread.ClientIdentifier();
  Encrypted = thread.Encrypted();
  LastChange = now;
}

void TBaseSession::DetachThread(double now) {
  // Detaching twice is harmless for a named session: nothing happens. A session without a name
  // still logs out, which is how Remove, having cleared the name, ends a session that is already
  // dead.
  if (Thread == nullptr) {
    if (UserName.empty()) DoLogout();
    return;
  }
  // The thread is unbound even when a hook raises: the registry must never
  // keep a thread that is about to end.
  TSessionConnection* thread = Thread;
  Thread = nullptr;
  LastChange = now;
  // LastConnectAddress is left in place, because Resume compares it with the address of the
  // returning client.
  ConnectAddress.clear();
  Encrypted = false;
  thread->CloseConnection();
  // A session with a user name only disconnects, since it may be resumed; one without a name can't
  // be, so it logs out at once.
  if (UserName.empty())
    DoLogout();
  else
    DoDisconnect();
}

// The engine session is created here and freed in the destructor through the same server, so the
// server must outlive the session.
TServerSession::TServerSession(TDataServer& server, uint32_t handle, double now)
    : TBaseSession(handle, now), server_(server), engineSession_(&server.Engine().CreateSession()) {
  TDataSession& engine = *engineSession_;
  // The private folder holds every query's result: one changed to a
  // folder that is missing (or removed meanwhile) is made, or named in the
  // log before the queries fail.
  if (!server.Configuration().EnsureTempDirectory())
    server.LogServer(TLogKind::lkError, TLogCategory::lcConfiguration,
                     "The temporary folder " + server.Configuration().TempDirectory() +
                         " does not exist and cannot be made");
  engine.SetPrivateDir(server.Configuration().TempDirectory());
  // The callbacks look up the thread when they run instead of capturing it, so after a resume they
  // reach the new client. With no thread attached, the password request is answered with false.
  engine.SetOnPassword([](TDataSession& session) {
    TServerThreadLink* thread = session.ServerThread();
    return thread != nullptr && thread->AskPassword();
  });
  engine.SetOnProcedureProgress(
      [](TDataSession& session, const std::string& status, uint16_t percent, bool& abort) {
        if (TServerThreadLink* thread = session.ServerThread())
          thread->ReportProcedureProgress(status, percent, abort);
      });
}

TServerSession::~TServerSession() { server_.Engine().FreeSession(engineSession_); }

void TServerSession::AttachThread(TSessionConnection& thread, double now) {
  TBaseSession::AttachThread(thread, now);
  // Work done after a resume must be releasable again the next time the session dies.
  workReleased_ = false;
  engineSession_->SetServerThread(thread.CallbackLink());
}

void TServerSession::DetachThread(double now) {
  // The engine session loses its link first, so the logout or disconnect hook called below can't
  // reach the departing thread through it.
  engineSession_->SetServerThread(nullptr);
  TBaseSession::DetachThread(now);
}

// Rolls back the open transactions of a dead session and frees its record locks and semaphores,
// while the session itself stays resumable. TransactionLost marks the handle whose transaction was
// rolled back.
void TServerSession::ReleaseWork() {
  if (workReleased_) return;
  // Set before the work starts, so repeated calls from ReleaseDeadWork do nothing until
  // AttachThread resets it.
  workReleased_ = true;
  std::vector<uint32_t> handles;
  Databases.ForEach([&](uint32_t handle, const TServerDatabase&) { handles.push_back(handle); });
  for (const uint32_t handle : handles) {
    TServerDatabase& entry = Databases.Get(handle);
    TDataDirectory& database = *entry.Database;
    if (database.InTransaction()) {
      database.Rollback();
      entry.TransactionLost = true;
    }
    // The same engine database may stand behind several handles.
    for (const auto& table : database.Tables()) {
      table->UnlockAllRecords(/*transactionKept=*/false);
      table->UnlockAllSemaphores();
    }
  }
}

// The value returned by the connect hook is kept in UserData and handed to the later hooks, which
// ties them to the same connection.
void TServerSession::DoConnect() { UserData = server_.DoServerConnect(Encrypted, ConnectAddress); }
void TServerSession::DoReconnect() {
  server_.DoServerReconnect(Encrypted, ConnectAddress, UserData);
}
void TServerSession::DoLogin() { server_.DoServerLogin(UserName, UserData); }
void TServerSession::DoLogout() { server_.DoServerLogout(UserData); }
void TServerSession::DoDisconnect() { server_.DoServerDisconnect(UserData, LastConnectAddress); }

// ---- Registry -----------------------------------------------------------------------

TSessionRegistry::TSessionRegistry(bool main, TSessionFactory factory, TLogFunction log)
    : main_(main), factory_(std::move(factory)), log_(std::move(log)) {}

TSessionRegistry::~TSessionRegistry() { FreeAll(); }

// Takes no lock itself; callers hold lock_ for as long as they use the iterator.
std::list<TSessionRegistry::TEntry>::iterator TSessionRegistry::Find(uint32_t handle) {
  for (auto it = sessions_.begin(); it != sessions_.end(); ++it)
    if ((*it)->Handle() == handle) return it;
  return sessions_.end();
}

// The shared pointer keeps the session alive for the caller even if another thread removes it from
// the list right afterwards.
std::shared_ptr<TBaseSession> TSessionRegistry::Lookup(uint32_t handle) const {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  for (const TEntry& session : sessions_)
    if (session->Handle() == handle) return session;
  return nullptr;
}

bool TSessionRegistry::Contains(uint32_t handle) const { return Lookup(handle) != nullptr; }

// Draws random handles until one is neither 0 nor in use. The caller must hold lock_ until the
// session is in the list, or two sessions could get the same handle.
uint32_t TSessionRegistry::NewHandle() const {
  for (;;) {
    uint32_t handle = 0;
    if (!FillRandomBytes(&handle, sizeof handle))
      throw std::runtime_error("No random bytes for a session handle");
    if (handle == 0) continue;
    bool used = false;
    for (const TEntry& session : sessions_) used = used || session->Handle() == handle;
    if (!used) return handle;
  }
}

std::shared_ptr<TBaseSession> TSessionRegistry::Add(TSessionConnection& thread) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  TEntry session = factory_(NewHandle());
  sessions_.push_back(session);
  session->AttachThread(thread, Now());
  // The session is listed, attached and counted before the hook runs. Only the main registry
  // counts connections and calls the connect, login and reconnect hooks.
  if (main_) {
    ++connected_;
    session->DoConnect();
  }
  return session;
}

void TSessionRegistry::SetUser(TBaseSession& session, std::string_view userName) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  session.UserName.assign(userName);
  if (!main_) return;
  // The handle is written as a signed number, so user "ann" with handle 4294967295 gets the
  // session name "ann_-1". Sessions of another type have no engine session to name.
  if (auto* server = dynamic_cast<TServerSession*>(&session))
    server->EngineSession().SessionName =
        std::string(userName) + "_" + std::to_string(static_cast<int32_t>(session.Handle()));
  session.DoLogin();
}

TResumeResult TSessionRegistry::Resume(TSessionConnection& thread, uint32_t handle,
                                       uint32_t resumeWindowSeconds,
                                       std::shared_ptr<TBaseSession>& session) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  const auto it = Find(handle);
  if (it == sessions_.end()) return TResumeResult::kNotFound;
  TBaseSession& found = **it;
  const double now = Now();
  // A mismatch gives the same answer as an unknown handle. A session without a user name is never
  // resumed.
  if (!SameTextIgnoringCase(found.HostText, thread.HostText()) ||
      found.ClientIdentifier != thread.ClientIdentifier() ||
      found.LastConnectAddress != thread.RemoteAddress() || found.UserName.empty())
    return TResumeResult::kNotFound;
  // Another thread still holds the session. Its connection is closed and the client has to try
  // again, as the session can't be attached here until that thread has detached.
  if (found.Thread != nullptr && found.Thread != &thread) {
    found.Thread->CloseConnection();
    return TResumeResult::kRetry;
  }
  // The limit itself is already too late: with a window of 180, a session detached for 179 seconds
  // resumes and one detached for 180 does not. A window of 0 refuses a session detached just now.
  if (found.Thread == nullptr &&
      SecondsBetween(found.LastChange, now) >= static_cast<int64_t>(resumeWindowSeconds))
    return TResumeResult::kNotFound;
  // If the session is already bound to this very thread, it is returned as resumed without a
  // second attach, count or hook.
  if (found.Thread == nullptr) {
    found.AttachThread(thread, now);
    if (main_) {
      ++connected_;
      found.DoReconnect();
    }
  }
  session = *it;
  return TResumeResult::kResumed;
}

void TSessionRegistry::LogRemovalError(const TBaseSession& session, uint32_t threadId,
                                       const std::exception& e) {
  log_(TLogKind::lkError, TLogCategory::lcDisconnect, session, threadId,
       std::string(main_ ? "Internal error removing session [" : "Internal error removing admin session [") +
           e.what() + "]");
}

// Ends the connection but keeps a named session in the list as dead; an unnamed one is removed.
// False means the handle is unknown, while an error in a hook is logged and still gives true.
bool TSessionRegistry::Disconnect(uint32_t handle) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  const auto it = Find(handle);
  if (it == sessions_.end()) return false;
  // This copy keeps the session alive through the detach and the logging after its entry is
  // erased.
  TEntry session = *it;
  // The thread id and the connected state are read before DetachThread, which clears Thread.
  const uint32_t threadId = session->Thread != nullptr ? session->Thread->ThreadId() : 0;
  if (main_ && session->IsConnected()) --connected_;
  const bool keep = !session->UserName.empty();
  // The entry goes (or stays) as described, whatever a hook raises.
  if (!keep) sessions_.erase(it);
  try {
    session->DetachThread(Now());
  } catch (const std::exception& e) {
    LogRemovalError(*session, threadId, e);
  }
  return true;
}

bool TSessionRegistry::Remove(uint32_t handle) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  const auto it = Find(handle);
  if (it == sessions_.end()) return false;
  TEntry session = *it;
  sessions_.erase(it);
  const uint32_t threadId = session->Thread != nullptr ? session->Thread->ThreadId() : 0;
  // Without a name, DetachThread takes the logout path instead of leaving the session to be
  // resumed.
  session->UserName.clear();
  if (main_ && session->IsConnected()) --connected_;
  try {
    session->DetachThread(Now());
  } catch (const std::exception& e) {
    LogRemovalError(*session, threadId, e);
  }
  return true;
}

void TSessionRegistry::RemoveDead(uint32_t maxDead, uint32_t expirySeconds) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  const double now = Now();
  // The scan starts again after each removal, since erasing invalidates the iterator and changes
  // the dead count. It ends with a pass that removes nothing.
  for (bool removed = true; removed;) {
    removed = false;
    uint32_t dead = 0;
    for (auto it = sessions_.begin(); it != sessions_.end(); ++it) {
      TBaseSession& session = **it;
      if (session.IsConnected()) continue;
      ++dead;
      // Dead sessions are counted in list order. With maxDead 2 and dead sessions A, B, C and D,
      // none expired, the first pass removes C, the second D, and the third finds only two.
      const bool beyondCount = dead == maxDead + 1;
      // An expiry of 0 turns the age check off. With 300, a session dead for 300 seconds stays and
      // one dead for 301 goes.
      const bool expired =
          expirySeconds != 0 &&
          SecondsBetween(session.LastChange, now) > static_cast<int64_t>(expirySeconds);
      if (!beyondCount && !expired) continue;
      try {
        session.DoLogout();
        log_(TLogKind::lkWarning, TLogCategory::lcDeadSession, session, 0, "Dead session removed");
      } catch (const std::exception& e) {
        log_(TLogKind::lkError, TLogCategory::lcDeadSession, session, 0,
             std::string("Internal error removing dead session [") + e.what() + "]");
      }
      // Reached after a failed logout too, so a hook that raises can't keep the session in the
      // list or make the loop run forever.
      sessions_.erase(it);
      removed = true;
      break;
    }
  }
}

void TSessionRegistry::ReleaseDeadWork(uint32_t afterSeconds) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  const double now = Now();
  for (const TEntry& entry : sessions_) {
    TBaseSession& session = *entry;
    if (session.IsConnected() ||
        SecondsBetween(session.LastChange, now) < static_cast<int64_t>(afterSeconds))
      continue;
    // Caught per session, so one failing rollback doesn't stop the release of the others' locks.
    try {
      session.ReleaseWork();
    } catch (const std::exception& e) {
      log_(TLogKind::lkError, TLogCategory::lcDeadSession, session, 0,
           std::string("Internal error releasing the work of a dead session [") + e.what() + "]");
    }
  }
}

// Drops the entries without calling logout or disconnect hooks. A session that someone else still
// holds lives on until that pointer goes.
void TSessionRegistry::FreeAll() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  while (!sessions_.empty()) sessions_.pop_back();
  connected_ = 0;
}

int32_t TSessionRegistry::Count() const {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  return static_cast<int32_t>(sessions_.size());
}

int32_t TSessionRegistry::ConnectedCount() const {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  return connected_;
}

bool TSessionRegistry::GetInfo(int32_t position, TSessionInfo& info) const {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  // Positions count from 1 in list order, so a caller can step upwards until false comes back.
  // They shift when an earlier session is removed between calls.
  if (position < 1 || position > static_cast<int32_t>(sessions_.size())) return false;
  auto it = sessions_.begin();
  std::advance(it, position - 1);
  const TBaseSession& session = **it;
  info.Handle = session.Handle();
  info.CreationTime = session.CreationTime;
  info.LastChange = session.LastChange;
  info.UserName = session.UserName.substr(0, 255);
  // Empty for a detached session; LastConnectAddress below still tells where it came from.
  info.RemoteAddress = session.ConnectAddress.substr(0, 255);
  info.Encrypted = session.Encrypted;
  info.LastConnectAddress = session.LastConnectAddress.substr(0, 255);
  return true;
}

// ---- TWaitingConnections -------------------------------------------------------

TWaitingConnections::TEntry TWaitingConnections::Enter(TSessionConnection& connection,
                                                       bool closeOldest) {
  std::lock_guard<std::mutex> guard(lock_);
  TEntry entry = TEntry::kEntered;
  if (list_.size() >= limit_) {
    // The empty check matters for a limit of 0: there is no oldest connection to close, so the new
    // one is refused even with closeOldest.
    if (!closeOldest || list_.empty()) return TEntry::kRefused;
    // Closed under the lock: the oldest cannot leave (and go) meanwhile.
    list_.front()->CloseConnection();
    list_.pop_front();
    entry = TEntry::kEnteredClosingOldest;
  }
  // The list holds plain pointers in order of arrival, so the front is the oldest. A connection
  // must leave before it is destroyed.
  list_.push_back(&connection);
  return entry;
}

void TWaitingConnections::Leave(TSessionConnection& connection) {
  std::lock_guard<std::mutex> guard(lock_);
  // Does nothing for a connection that Enter has already pushed out or refused, so calling it then
  // is harmless.
  list_.remove(&connection);
}

size_t TWaitingConnections::Count() const {
  std::lock_guard<std::mutex> guard(lock_);
  return list_.size();
}

}  // namespace korvex
