// TDataServer: the database server object, root of the stand-alone server.
//
// It owns the two listeners (the main port for database clients, the
// administration port for administrators), the configuration with its file,
// the message cipher, the two timers (dead-session sweep, scheduled-event
// check) and the log entry point. The engine creates it in server mode
// through the factory that InstallDatabaseServer puts into the engine, and
// destroys it at shutdown.
//
// Each port's connections are served by its connection threads
// (connection_threads.h), which bind them to the sessions of the port's
// registry (server_sessions.h); the dead-session timer sweeps the main
// port's registry. A request that no handler serves is answered with 11308
// (KORVEX_REMOTEINVREQUEST); nothing pretends to serve a request.
//
// Creation refuses to go on (the error is logged and raised) when:
// - the configuration file cannot be read (wrong configuration password,
//   damage): the server never starts on defaults in place of the file;
// - there is no configuration file and the host gave no administrator
//   password: there is no built-in one. With one, the new configuration is
//   written at once, so the password is not needed again;
// - the configuration password or the message encryption password is the
//   engine's built-in default while a listener is to bind anything but a
//   loopback address.
//
// The log: every entry becomes one 416-byte record (log_record.h) handed to
// the engine's log hook under the log lock, the innermost lock of the
// server; the log count and record reads ask the engine's hooks under the
// same lock.
//
// Threads: creation and destruction belong to the engine's thread. Start and
// stop of the listeners and the main-stopped state are serialised by a lock
// of their own, so the engine and an administration request may call them
// at the same time. Destruction stops the timers, joins the event threads,
// then stops both listeners (joining every connection thread), then saves
// the configuration; sessions and the configuration go only after every
// thread that could use them has ended. An event thread still running when
// the server goes is waited for (the host's handler is not interrupted)
// before anything it uses is freed. Log, GetLogCount, GetLogRecord and the
// forwarders may be called from any thread.
#pragma once

#include "engine/core/engine.h"
#include "engine/core/remote_message.h"
#include "engine/server/configuration.h"
#include "engine/server/listener.h"
#include "engine/server/log_record.h"
#include "engine/server/login_throttle.h"
#include "engine/server/server_sessions.h"
#include "engine/support/thread_timer.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace korvex {

inline constexpr uint32_t kScheduledEventInterval = 60000;  // milliseconds
inline constexpr uint32_t kLoginDeadlineSeconds = 10;
inline constexpr uint32_t kDeadSessionReleaseSeconds = 60;
inline constexpr size_t kDefaultMaxMessageMemory = size_t{1} << 30;
// The largest request before a login (connect, reconnect, login and the
// refusals of everything else need far less), also after decompression.
inline constexpr uint32_t kLoginMessageSize = 8192;
// Connections per port that may wait for their login at one time.
inline constexpr size_t kMaxWaitingConnections = 64;

// What the host adds to the engine's server settings.
struct TDataServerOptions {
  // The administrator's password of a first start (no configuration file
  // yet); unused when the file exists.
  std::string InitialAdminPassword;
  // The largest message a connection accepts or builds.
  uint32_t MaxMessageSize = kDefaultMaxMessageSize;
  // Work factor of the password hashes made by this server.
  uint32_t PasswordHashIterations = kDefaultPasswordHashIterations;
  // Milliseconds between two checks of the scheduled events.
  uint32_t ScheduledEventInterval = kScheduledEventInterval;
  // Seconds from a connection's accept to its completed login (or
  // reconnect); a connection that takes longer is closed, whatever it sends.
  uint32_t LoginDeadlineSeconds = kLoginDeadlineSeconds;
  // Seconds after which a dead session's transactions are rolled back and
  // its locks given up (the session itself stays resumable).
  uint32_t DeadSessionReleaseSeconds = kDeadSessionReleaseSeconds;
  // The bytes the message buffers of all connections may hold together.
  size_t MaxMessageMemory = kDefaultMaxMessageMemory;
};

// The server's own version, as its log records and replies carry it.
inline constexpr int64_t kServerVersion = kRemoteEngineVersion;

class TDataServer final : public TEngineServer {
 public:
  // Creation as described above; raises when it refuses.
  TDataServer(TDataEngine& engine, const TServerSettings& settings,
              const TDataServerOptions& options = {});
  ~TDataServer() override;
  TDataServer(const TDataServer&) = delete;
  TDataServer& operator=(const TDataServer&) = delete;

  // ---- Listeners ----
  void StartAdminServer() override;
  // Nothing when running already.
  void StartMainServer() override;
  // Nothing when stopped already.
  void StopMainServer();
  bool MainStopped() const;
  // The ports the listeners are bound to (0 while inactive).
  uint16_t MainListenPort() const { return mainListener_.Port(); }
  uint16_t AdminListenPort() const { return adminListener_.Port(); }

  // ---- Dispatch points of the request handlers ----
  // The connection threads of connection_threads.h serve both ports and the
  // registry's sweep runs on the dead-session timer unless other handlers
  // are set here (tests do). Set before the listener starts; an empty
  // handler restores the connection threads.
  void SetMainConnectionHandler(TConnectionHandler handler);
  void SetAdminConnectionHandler(TConnectionHandler handler);
  // Run by the dead-session timer (every DeadSessionInterval seconds) and
  // the scheduled-event timer (every ScheduledEventInterval ms) in place of
  // the sweep and CheckScheduledEvents; empty restores those. Set them
  // before the timers fire, that is right after creation.
  void SetDeadSessionSweep(std::function<void()> sweep);
  void SetScheduledEventCheck(std::function<void()> check);

  // ---- Sessions ----
  TSessionRegistry& Sessions() { return sessions_; }
  TSessionRegistry& AdminSessions() { return adminSessions_; }
  int32_t GetSessionCount() const { return sessions_.Count(); }
  // 0 while the main listener is inactive.
  int32_t GetConnectedSessionCount() const;
  bool HasRoomForConnection() const;
  bool GetSessionInfo(int32_t position, TSessionInfo& info) const {
    return sessions_.GetInfo(position, info);
  }
  // The sweep with the configuration's MaxDeadSessions and DeadSessionExpiry;
  // then the sessions dead for DeadSessionReleaseSeconds give up their
  // transactions and locks.
  void RemoveDeadSessions();
  // The sweep's period from now on; 0 stops it. Any thread.
  void SetDeadSessionInterval(uint16_t seconds);
  // An administrator's disconnect: the session's connection closes; a
  // logged-in session stays (its client may reconnect), any other goes.
  // Remove: the session is logged out, its connection closed and the
  // session freed. Both false for a handle that names no main-port session.
  bool DisconnectSession(uint32_t handle) { return sessions_.Disconnect(handle); }
  bool RemoveSession(uint32_t handle) { return sessions_.Remove(handle); }
  // How long a dead session may be resumed: DeadSessionExpiry, or its
  // default when that is 0 (a session kept forever is not resumable
  // forever).
  uint32_t ResumeWindowSeconds() const;
  TLoginThrottle& LoginThrottle() { return loginThrottle_; }
  // Connections of a port that have not logged in yet.
  TWaitingConnections& WaitingConnections(bool adminPort) {
    return adminPort ? waitingAdmin_ : waitingMain_;
  }
  uint32_t LoginDeadlineSeconds() const { return options_.LoginDeadlineSeconds; }
  TMessageMemoryBudget& MessageMemory() { return messageMemory_; }

  // ---- Scheduled events (scheduled_events.h) ----
  // Starts a thread for every event that is due at the local date-time
  // `now` and not running. The timer calls it with the clock's time; it
  // never raises (a failure is logged).
  void CheckScheduledEvents(double now);
  // Waits until every event thread started so far has ended.
  void JoinEventThreads();

  // ---- Log ----
  void Log(TLogKind kind, TLogCategory category, uint32_t sessionHandle, uint32_t threadId,
           uint16_t requestCode, std::string_view userName, bool encrypted,
           std::string_view remoteAddress, int64_t clientVersion, std::string_view message,
           double time);
  // An entry of the server itself: no connection values, the time now.
  void LogServer(TLogKind kind, TLogCategory category, std::string_view message);
  int32_t GetLogCount();
  // 416 zero bytes when no record hook is set.
  TLogRecordImage GetLogRecord(int32_t number);

  // ---- Facts ----
  // -1 while the main server is stopped, else whole seconds since its start.
  int64_t GetUptime() const;
  double GetUTCDateTime() const;
  double GetMemoryUsage() const { return 0; }
  const std::string& ServerName() const { return settings_.ServerName; }
  const std::string& ServerDescription() const { return settings_.ServerDescription; }
  const std::string& ConfigFileName() const { return configFileName_; }
  const TServerSettings& Settings() const { return settings_; }
  uint32_t MaxMessageSize() const { return options_.MaxMessageSize; }
  TConfiguration& Configuration() { return *configuration_; }
  TDataEngine& Engine() { return engine_; }
  // A cipher context of the server's message key for one connection (each
  // connection thread works on its own).
  TCipherContext NewConnectionCipher() const;

  // ---- Forwarders to the engine's server hooks (no lock taken) ----
  TServerUserData DoServerConnect(bool isEncrypted, std::string_view connectAddress);
  void DoServerReconnect(bool isEncrypted, std::string_view connectAddress,
                         const TServerUserData& userData);
  void DoServerLogin(std::string_view userName, const TServerUserData& userData);
  void DoServerLogout(const TServerUserData& userData);
  void DoServerDisconnect(const TServerUserData& userData, std::string_view lastConnectAddress);

 private:
  void StopAdminServer();
  void LogSession(TLogKind kind, TLogCategory category, const TBaseSession& session,
                  uint32_t threadId, const std::string& message);
  TConnectionHandler MainHandler();
  TConnectionHandler AdminHandler();
  [[noreturn]] void RefuseCreation(std::string_view message);
  // Marks the event running and starts its thread (joined by
  // JoinEventThreads, at the latest when the server goes).
  void StartScheduledEvent(const std::string& eventName, double now);
  // The event thread's body: the engine's scheduled-event hook, then the
  // completion and the log entries.
  void RunScheduledEvent(const std::string& eventName);
  void ReapEventThreads();

  TDataEngine& engine_;
  TServerSettings settings_;
  TDataServerOptions options_;
  std::string configFileName_;
  TMD5Digest encryptionKey_{};

  TServerListener mainListener_;
  TServerListener adminListener_;
  TConnectionHandler mainHandler_;
  TConnectionHandler adminHandler_;

  mutable std::mutex startStopLock_;
  bool mainStopped_ = true;
  double startTime_ = 0;

  std::recursive_mutex logLock_;
  std::unique_ptr<TConfiguration> configuration_;

  TLoginThrottle loginThrottle_;
  TMessageMemoryBudget messageMemory_{options_.MaxMessageMemory};
  TWaitingConnections waitingMain_{kMaxWaitingConnections};
  TWaitingConnections waitingAdmin_{kMaxWaitingConnections};
  TSessionRegistry sessions_;
  TSessionRegistry adminSessions_;

  std::function<void()> deadSessionSweep_;
  std::function<void()> scheduledEventCheck_;

  // One thread per running event; `done` is set as its body ends, so the
  // next start joins it.
  struct TEventThread {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::mutex eventThreadsLock_;
  std::list<TEventThread> eventThreads_;
  bool eventsStopped_ = false;  // under eventThreadsLock_: the server is going

  // Guards the timers' settings against the administration threads.
  std::mutex timerLock_;
  // Declared last: destroyed (and joined) first.
  std::unique_ptr<TThreadTimer> deadSessionTimer_;
  std::unique_ptr<TThreadTimer> eventTimer_;
};

// Puts the server's factory into the engine: Startup in server mode then
// creates a TDataServer with these options. `created`, when given, learns
// the new server (the host's way to reach its ports and configuration).
void InstallDatabaseServer(TDataEngine& engine, TDataServerOptions options,
                           std::function<void(TDataServer&)> created = nullptr);

}  // namespace korvex
