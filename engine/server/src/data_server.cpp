/*
 * Runs the server as a whole: it loads and checks the configuration, opens and closes the main and
 * admin listeners, and does the timed work between requests. A connection reaches a handler taken
 * when its listener was activated, by default a thread object serving that one client. Two timers
 * drive the rest: one clears out dead sessions, the other starts due events, each on a thread of
 * its own that is later joined. startStopLock_ guards the start and stop state and the replaceable
 * handlers, eventThreadsLock_ the list of event threads, timerLock_ the timers' removal, and
 * logLock_ the calls into the engine's log.
 */
#include "engine/server/data_server.h"

#include "engine/core/engine_services.h"
#include "engine/core/request_codes.h"
#include "engine/server/connection_threads.h"
#include "engine/server/scheduled_events.h"
#include "engine/support/date_helpers.h"
#include "engine/support/engine_error.h"
#include "engine/support/md5.h"
#include "engine/support/os_sockets.h"
#include "engine/support/os_system.h"
#include "engine/support/text_helpers.h"
#include "platform/core/clock.h"

#include <stdexcept>

namespace korvex {

namespace {

constexpr std::string_view kConfigExtension = ".scf";
constexpr std::string_view kDefaultConfigBaseName = "dbsrvr";

// Log times, session creation times, the uptime and the event checks all read this one clock, so
// they can be compared with each other.
double Now() { return varnis::platform::CurrentClock().Now(); }

// An empty address means listening on all of them, so ("", 5000) gives "all addresses and port
// 5000".
std::string AddressPhrase(std::string_view address, uint16_t port) {
  if (address.empty()) return "all addresses and port " + std::to_string(port);
  return "address " + std::string(address) + " and port " + std::to_string(port);
}

// An empty setting falls back to the default base name. Both cases go through the same extension
// step, so a default and a given name are treated alike.
std::string ConfigFileNameOf(std::string_view given) {
  if (given.empty()) return SetFileExt(kDefaultConfigBaseName, kConfigExtension, kConfigExtension);
  return SetFileExt(given, kConfigExtension, kConfigExtension);
}

}  // namespace

// The order matters. RefuseCreation needs configFileName_ for its error, the password checks come
// before Load so that a refused start writes no file, and the timers come last. A refusal throws
// out of the constructor, so the destructor does not run and nothing is saved by it.
TDataServer::TDataServer(TDataEngine& engine, const TServerSettings& settings,
                         const TDataServerOptions& options)
    : engine_(engine), settings_(settings), options_(options),
      sessions_(
          true,
          [this](uint32_t handle) {
            return std::make_shared<TServerSession>(*this, handle, Now());
          },
          [this](TLogKind kind, TLogCategory category, const TBaseSession& session,
                 uint32_t threadId, const std::string& message) {
            LogSession(kind, category, session, threadId, message);
          }),
      adminSessions_(
          false,
          [](uint32_t handle) { return std::make_shared<TAdminSession>(handle, Now()); },
          [this](TLogKind kind, TLogCategory category, const TBaseSession& session,
                 uint32_t threadId, const std::string& message) {
            LogSession(kind, category, session, threadId, message);
          }) {
  // The digest is taken once and kept; NewConnectionCipher builds its contexts from these 16
  // bytes, not from the password text.
  encryptionKey_ = MD5DigestOfString(settings_.ServerEncryptionPassword);
  configFileName_ = ConfigFileNameOf(settings_.ServerConfigFileName);
  const std::string builtInPassword = DefaultServerSettings().ServerConfigPassword;
  // An empty setting stands for the built-in password. Resolving it here lets the comparison below
  // catch both a blank setting and the default typed out.
  const std::string configPassword =
      settings_.ServerConfigPassword.empty() ? builtInPassword : settings_.ServerConfigPassword;

  configuration_ = std::make_unique<TConfiguration>(
      engine_,
      [this](TLogKind kind, TLogCategory category, const std::string& message) {
        LogServer(kind, category, message);
      },
      configPassword);
  configuration_->SetPasswordHashIterations(options_.PasswordHashIterations);
  // Load and Save are called without a name, so the file name has to be set before either of them.
  configuration_->SetFileName(configFileName_);

  // A key everybody knows protects nothing once the server can be reached
  // from other machines.
  const bool loopbackOnly = IsLoopbackAddress(settings_.ServerMainAddress) &&
                            IsLoopbackAddress(settings_.ServerAdminAddress);
  // One address beyond loopback is enough to demand a private password, even when the other port
  // stays local.
  if (!loopbackOnly && configPassword == builtInPassword)
    RefuseCreation("The configuration password is the built-in default, which a server "
                   "listening beyond the loopback address must not use");
  // Logins travel under the message key: the same holds for it.
  const std::string encryptionPassword = settings_.ServerEncryptionPassword.empty()
                                             ? DefaultServerSettings().ServerEncryptionPassword
                                             : settings_.ServerEncryptionPassword;
  if (!loopbackOnly && encryptionPassword == DefaultServerSettings().ServerEncryptionPassword)
    RefuseCreation("The encryption password is the built-in default, which a server "
                   "listening beyond the loopback address must not use");

  // Only a missing file leads to defaults; any other result of Load goes on without them, so an
  // existing configuration is not replaced here. The defaults are saved at once, so the next start
  // finds a file and needs no initial password.
  if (configuration_->Load() == TConfiguration::TLoadResult::kNoFile) {
    if (options_.InitialAdminPassword.empty())
      RefuseCreation("There is no configuration file " + configFileName_ +
                     " yet, and no administrator password was given for the first start");
    configuration_->SetDefaults(options_.InitialAdminPassword);
    configuration_->Save();
  }
  configuration_->CheckTempDirectory();
  // The start says which of its folders are missing.
  if (!configuration_->EnsureTempDirectory())
    RefuseCreation("The temporary folder " + configuration_->TempDirectory() +
                   " does not exist and cannot be made");
  // A missing database folder is only logged. The server still starts, and its other databases
  // stay usable.
  for (const std::string& name : configuration_->DatabasesWithoutFolder()) {
    std::string description;
    std::string directory;
    configuration_->GetDatabase(name, description, directory);
    LogServer(TLogKind::lkWarning, TLogCategory::lcConfiguration,
              "The folder " + directory + " of the database " + name + " does not exist");
  }

  // From here on callbacks can run beside this thread, which is why the configuration is complete
  // before the first timer is enabled.
  deadSessionTimer_ = std::make_unique<TThreadTimer>();
  deadSessionTimer_->SetOnTimer([this](TThreadTimer&) {
    std::function<void()> sweep;
    {
      // The hook is copied under the lock and called after it is released. The mutex is not
      // recursive, so a hook that asked for MainStopped or GetUptime with the lock still held
      // would block itself.
      std::lock_guard<std::mutex> guard(startStopLock_);
      sweep = deadSessionSweep_;
    }
    if (sweep)
      sweep();
    else
      RemoveDeadSessions();
  });
  // The setting is in seconds and the timer counts milliseconds: 30 becomes 30000. The largest
  // 16-bit value gives 65535000, which still fits 32 bits.
  deadSessionTimer_->SetInterval(uint32_t{configuration_->DeadSessionInterval()} * 1000);
  deadSessionTimer_->SetEnabled(true);

  eventTimer_ = std::make_unique<TThreadTimer>();
  eventTimer_->SetOnTimer([this](TThreadTimer&) {
    std::function<void()> check;
    {
      // Copied and called outside the lock for the same reason as the dead session sweep.
      std::lock_guard<std::mutex> guard(startStopLock_);
      check = scheduledEventCheck_;
    }
    if (check)
      check();
    else
      CheckScheduledEvents(Now());
  });
  // This option is handed over as it stands, so it is already in the timer's milliseconds, unlike
  // the dead session interval.
  eventTimer_->SetInterval(options_.ScheduledEventInterval);
  eventTimer_->SetEnabled(true);
}

// Work is shut off from its source onwards: first the timers, so no new check begins, then the
// starting of events, then the event threads still running, then the listeners. An event in
// progress is waited for, not cut short. The configuration is saved last, so that it includes what
// those events recorded on completion.
TDataServer::~TDataServer() {
  {
    std::lock_guard<std::mutex> guard(timerLock_);
    eventTimer_.reset();
    deadSessionTimer_.reset();
  }
  {
    std::lock_guard<std::mutex> guard(eventThreadsLock_);
    // StartScheduledEvent tests this flag under the same lock. An event thread is therefore either
    // in the list before the join below or not started at all.
    eventsStopped_ = true;
  }
  JoinEventThreads();
  // The stop methods rethrow after logging, and an exception leaving a destructor would end the
  // process. Each has its own try, so a failure of the first does not skip the second.
  try {
    StopMainServer();
  } catch (...) {
  }
  try {
    StopAdminServer();
  } catch (...) {
  }
  configuration_->Save();
}

// Logs before raising, so the reason reaches the server's log even if the caller drops the error.
// The refusals share one error code; the message tells them apart.
void TDataServer::RefuseCreation(std::string_view message) {
  LogServer(TLogKind::lkError, TLogCategory::lcServerStart, message);
  RaiseError(KORVEX_INVALIDPASSWORD, {.table = configFileName_, .message = message});
}

// ---- Listeners ---------------------------------------------------------------------

void TDataServer::StartAdminServer() {
  // The lock stays held through the log call and the activation. Code the engine runs for these on
  // this thread must not call back into methods that take startStopLock_, such as MainStopped.
  std::lock_guard<std::mutex> guard(startStopLock_);
  LogServer(TLogKind::lkInformation, TLogCategory::lcServerStart,
            "Starting admin server on " +
                AddressPhrase(settings_.ServerAdminAddress, settings_.ServerAdminPort));
  try {
    adminListener_.Activate(settings_.ServerAdminAddress, settings_.ServerAdminPort,
                            settings_.ServerAdminThreadCacheSize, AdminHandler());
  } catch (const std::exception& e) {
    LogServer(TLogKind::lkError, TLogCategory::lcServerStart,
              std::string("Internal error starting admin server [") + e.what() + "]");
    throw;
  }
}

void TDataServer::StartMainServer() {
  std::lock_guard<std::mutex> guard(startStopLock_);
  // A second start while running does nothing, so startTime_ keeps the moment of the first.
  if (!mainStopped_) return;
  LogServer(TLogKind::lkInformation, TLogCategory::lcServerStart,
            "Starting server on " +
                AddressPhrase(settings_.ServerMainAddress, settings_.ServerMainPort));
  try {
    // Listening comes first. If activation throws, mainStopped_ is still true and the start can be
    // tried again.
    mainListener_.Activate(settings_.ServerMainAddress, settings_.ServerMainPort,
                           settings_.ServerMainThreadCacheSize, MainHandler());
    startTime_ = Now();
    mainStopped_ = false;
    engine_.DoServerStart();
  } catch (const std::exception& e) {
    LogServer(TLogKind::lkError, TLogCategory::lcServerStart,
              std::string("Internal error starting server [") + e.what() + "]");
    throw;
  }
}

void TDataServer::StopMainServer() {
  std::lock_guard<std::mutex> guard(startStopLock_);
  if (mainStopped_) return;
  LogServer(TLogKind::lkInformation, TLogCategory::lcServerStop,
            "Stopping server on " +
                AddressPhrase(settings_.ServerMainAddress, settings_.ServerMainPort));
  try {
    mainStopped_ = true;
    mainListener_.Deactivate();
    // The engine hears of the stop only after the listener is down, just as it hears of the start
    // only once the listener is up.
    engine_.DoServerStop();
  } catch (const std::exception& e) {
    LogServer(TLogKind::lkError, TLogCategory::lcServerStop,
              std::string("Internal error stopping server [") + e.what() + "]");
    throw;
  }
}

void TDataServer::StopAdminServer() {
  std::lock_guard<std::mutex> guard(startStopLock_);
  // The admin port has no flag like mainStopped_; the listener itself tells whether there is
  // anything to stop.
  if (!adminListener_.Active()) return;
  LogServer(TLogKind::lkInformation, TLogCategory::lcServerStop,
            "Stopping admin server on " +
                AddressPhrase(settings_.ServerAdminAddress, settings_.ServerAdminPort));
  try {
    adminListener_.Deactivate();
  } catch (const std::exception& e) {
    LogServer(TLogKind::lkError, TLogCategory::lcServerStop,
              std::string("Internal error stopping admin server [") + e.what() + "]");
    throw;
  }
}

bool TDataServer::MainStopped() const {
  std::lock_guard<std::mutex> guard(startStopLock_);
  return mainStopped_;
}

// ---- Dispatch points ---------------------------------------------------------------

void TDataServer::SetMainConnectionHandler(TConnectionHandler handler) {
  // The handler is read when the listener is activated, so a change made while the server runs
  // takes effect at the next start.
  std::lock_guard<std::mutex> guard(startStopLock_);
  mainHandler_ = std::move(handler);
}

void TDataServer::SetAdminConnectionHandler(TConnectionHandler handler) {
  std::lock_guard<std::mutex> guard(startStopLock_);
  adminHandler_ = std::move(handler);
}

void TDataServer::SetDeadSessionSweep(std::function<void()> sweep) {
  std::lock_guard<std::mutex> guard(startStopLock_);
  deadSessionSweep_ = std::move(sweep);
}

void TDataServer::SetScheduledEventCheck(std::function<void()> check) {
  std::lock_guard<std::mutex> guard(startStopLock_);
  scheduledEventCheck_ = std::move(check);
}

// The caller must already hold startStopLock_, as StartMainServer does; locking again here would
// deadlock. The default handler builds a thread object for the one connection and drops it when
// ClientExecute returns. It keeps a pointer to this server, so the server has to outlive the
// connections it serves.
TConnectionHandler TDataServer::MainHandler() {
  if (mainHandler_) return mainHandler_;
  return [this](TServerConnection& connection) { TServerThread(*this, connection).ClientExecute(); };
}

TConnectionHandler TDataServer::AdminHandler() {
  if (adminHandler_) return adminHandler_;
  return [this](TServerConnection& connection) { TAdminThread(*this, connection).ClientExecute(); };
}

// ---- Sessions ------------------------------------------------------------------------

int32_t TDataServer::GetConnectedSessionCount() const {
  // With the listener down the count is 0, even if the session table still holds entries.
  if (!mainListener_.Active()) return 0;
  return sessions_.ConnectedCount();
}

bool TDataServer::HasRoomForConnection() const {
  // The limit itself is allowed: with a maximum of 10, nine connected sessions leave room for one
  // more and ten leave none. The call only compares and reserves no place.
  return GetConnectedSessionCount() < int32_t{configuration_->MaxConnections()};
}

// Removal comes first, so the second step deals only with dead sessions that are being kept. Those
// stay in the table but give up their work after the release time.
void TDataServer::RemoveDeadSessions() {
  sessions_.RemoveDead(configuration_->MaxDeadSessions(), configuration_->DeadSessionExpiry());
  sessions_.ReleaseDeadWork(options_.DeadSessionReleaseSeconds);
}

void TDataServer::SetDeadSessionInterval(uint16_t seconds) {
  std::lock_guard<std::mutex> guard(timerLock_);
  // The destructor resets the timer under timerLock_, so a change arriving during shutdown finds a
  // null pointer and is ignored.
  if (deadSessionTimer_) deadSessionTimer_->SetInterval(uint32_t{seconds} * 1000);
}

uint32_t TDataServer::ResumeWindowSeconds() const {
  const uint16_t expiry = configuration_->DeadSessionExpiry();
  // An expiry of 0 gives the default of a fresh TConfigSettings instead of a window of no length;
  // any other value, such as 300, is returned unchanged.
  return expiry != 0 ? expiry : TConfigSettings{}.DeadSessionExpiry;
}

void TDataServer::LogSession(TLogKind kind, TLogCategory category, const TBaseSession& session,
                             uint32_t threadId, const std::string& message) {
  Log(kind, category, session.Handle(), threadId, 0, session.UserName, false,
      session.LastConnectAddress, 0, message, Now());
}

// ---- Scheduled events ----------------------------------------------------------------

void TDataServer::CheckScheduledEvents(double now) {
  // Finished threads are joined first, so they do not pile up between rounds. An exception ends
  // only this round: it is logged, and the next tick of the timer checks again.
  try {
    ReapEventThreads();
    for (const std::string& name : configuration_->GetEventNames()) {
      TConfigEvent event;
      // The names are a snapshot, so an event may be gone by the time it is looked up; it is then
      // skipped. One still running is skipped too, so an event does not overlap itself.
      if (!configuration_->GetEvent(name, event) || event.Running) continue;
      if (IsEventDue(event, now)) StartScheduledEvent(name, now);
    }
  } catch (const std::exception& e) {
    LogServer(TLogKind::lkError, TLogCategory::lcScheduledEvent,
              std::string("Internal error checking scheduled events [") + e.what() + "]");
  }
}

void TDataServer::StartScheduledEvent(const std::string& eventName, double now) {
  std::lock_guard<std::mutex> guard(eventThreadsLock_);
  if (eventsStopped_) return;
  // The entry exists before the thread does, so nothing can fail between
  // the thread's start and its being kept for the join.
  auto done = std::make_shared<std::atomic<bool>>(false);
  TEventThread& entry = eventThreads_.emplace_back();
  entry.done = done;
  // Marked running here, before the thread exists, so no later check can
  // start the event a second time while its thread is on its way.
  if (!configuration_->SetEventRunning(eventName, true, now)) {
    // The entry holds no thread yet and must go: joining a std::thread that was never started
    // throws.
    eventThreads_.pop_back();
    return;
  }
  try {
    // The name and the flag are captured by value because the thread outlives this call and the
    // caller's string. The flag is set as the very last step, so a reaper that sees it waits only
    // for the thread to return.
    entry.thread = std::thread([this, eventName, done] {
      LowerCurrentThreadPriority();
      RunScheduledEvent(eventName);
      done->store(true);
    });
  } catch (const std::exception& e) {
    // Both earlier steps are undone. Were the running mark left in place, later checks would pass
    // over the event.
    eventThreads_.pop_back();
    configuration_->SetEventRunning(eventName, false, now);
    LogServer(TLogKind::lkError, TLogCategory::lcScheduledEvent,
              "Scheduled event " + eventName + " error [" + e.what() + "]");
  }
}

// Runs on the event's own thread, where an escaping exception would end the process, so both
// handlers log and swallow. The completed flag starts false: an engine that leaves it alone gets
// the "did not complete" warning, and the completion is not recorded.
void TDataServer::RunScheduledEvent(const std::string& eventName) {
  const auto log = [&](TLogKind kind, const std::string& text) {
    LogServer(kind, TLogCategory::lcScheduledEvent, "Scheduled event " + eventName + text);
  };
  try {
    log(TLogKind::lkInformation, " started");
    bool completed = false;
    engine_.DoServerScheduledEvent(eventName, completed);
    if (completed) {
      configuration_->EventCompleted(eventName);
      log(TLogKind::lkInformation, " completed");
    } else {
      log(TLogKind::lkWarning, " did not complete");
    }
  } catch (const std::exception& e) {
    log(TLogKind::lkError, std::string(" error [") + e.what() + "]");
  } catch (...) {
    log(TLogKind::lkError, " error [unknown exception]");
  }
  // Reached after success, an unfinished run or an exception alike, so the event can be started
  // again when it is next due.
  configuration_->SetEventRunning(eventName, false, 0);
}

void TDataServer::ReapEventThreads() {
  std::list<TEventThread> ended;
  {
    std::lock_guard<std::mutex> guard(eventThreadsLock_);
    for (auto it = eventThreads_.begin(); it != eventThreads_.end();) {
      // The successor is taken before the splice. Splicing moves the node into the other list, and
      // stepping on from it afterwards would walk that list instead.
      const auto next = std::next(it);
      if (it->done->load()) ended.splice(ended.end(), eventThreads_, it);
      it = next;
    }
  }
  // Joined outside the lock, so that starting another event does not have to wait for a thread to
  // wind down.
  for (TEventThread& entry : ended) entry.thread.join();
}

void TDataServer::JoinEventThreads() {
  std::list<TEventThread> all;
  {
    std::lock_guard<std::mutex> guard(eventThreadsLock_);
    // The swap empties the shared list in one step, and the joins, which may last as long as an
    // event does, run without the lock.
    all.swap(eventThreads_);
  }
  for (TEventThread& entry : all) entry.thread.join();
}

// ---- Log -----------------------------------------------------------------------------

void TDataServer::Log(TLogKind kind, TLogCategory category, uint32_t sessionHandle,
                      uint32_t threadId, uint16_t requestCode, std::string_view userName,
                      bool encrypted, std::string_view remoteAddress, int64_t clientVersion,
                      std::string_view message, double time) {
  TLogRecord record;
  record.LogDateTime = time;
  record.LogKind = kind;
  record.LogCategory = category;
  record.LogMessage.assign(message);
  record.LogServerVersion = kServerVersion;
  record.LogClientVersion = clientVersion;
  record.LogRemoteAddress.assign(remoteAddress);
  record.LogEncrypted = encrypted;
  record.LogUserName.assign(userName);
  record.LogRequestCode = requestCode;
  // Code 0 is both "no request" and the connect request; only an entry
  // about a connection can be about the latter.
  if (requestCode != 0 || !remoteAddress.empty()) record.LogRequestName = GetRequestName(requestCode);
  record.LogThreadID = threadId;
  record.LogSessionHandle = sessionHandle;
  const TLogRecordImage image = PackLogRecord(record);
  // The record is packed before locking, so only the engine's call is serialised. The mutex is
  // recursive because the engine's log handler may itself log or read the log on the same thread.
  std::lock_guard<std::recursive_mutex> guard(logLock_);
  engine_.DoServerLogEvent(image);
}

void TDataServer::LogServer(TLogKind kind, TLogCategory category, std::string_view message) {
  Log(kind, category, 0, 0, 0, "", false, "", 0, message, Now());
}

int32_t TDataServer::GetLogCount() {
  std::lock_guard<std::recursive_mutex> guard(logLock_);
  return engine_.DoServerLogCount();
}

TLogRecordImage TDataServer::GetLogRecord(int32_t number) {
  // Zeroed first, so a number for which the engine fills in nothing yields an empty image and not
  // stray memory.
  TLogRecordImage image{};
  std::lock_guard<std::recursive_mutex> guard(logLock_);
  engine_.DoServerLogRecord(number, image);
  return image;
}

// ---- Facts ---------------------------------------------------------------------------

int64_t TDataServer::GetUptime() const {
  std::lock_guard<std::mutex> guard(startStopLock_);
  // -1 means stopped and stays distinct from 0, a server started within the last second. Flag and
  // start time are read under one lock, so they belong to the same run.
  if (mainStopped_) return -1;
  return SecondsBetween(startTime_, Now());
}

double TDataServer::GetUTCDateTime() const { return NowUTC(); }

TCipherContext TDataServer::NewConnectionCipher() const {
  // Each call makes a new context from the shared key, so connections have the key in common but
  // not a cipher object.
  return engine_.CryptoInit(encryptionKey_.data(), static_cast<int>(encryptionKey_.size()));
}

// ---- Forwarders ----------------------------------------------------------------------

TServerUserData TDataServer::DoServerConnect(bool isEncrypted, std::string_view connectAddress) {
  // The user data the engine returns here is what the later reconnect, login, logout and
  // disconnect calls hand back to it, which lets the engine recognise the client.
  return engine_.DoServerConnect(isEncrypted, connectAddress);
}

void TDataServer::DoServerReconnect(bool isEncrypted, std::string_view connectAddress,
                                    const TServerUserData& userData) {
  engine_.DoServerReconnect(isEncrypted, connectAddress, userData);
}

void TDataServer::DoServerLogin(std::string_view userName, const TServerUserData& userData) {
  engine_.DoServerLogin(userName, userData);
}

void TDataServer::DoServerLogout(const TServerUserData& userData) {
  engine_.DoServerLogout(userData);
}

void TDataServer::DoServerDisconnect(const TServerUserData& userData,
                                     std::string_view lastConnectAddress) {
  engine_.DoServerDisconnect(userData, lastConnectAddress);
}

// ---- Installation --------------------------------------------------------------------

void InstallDatabaseServer(TDataEngine& engine, TDataServerOptions options,
                           std::function<void(TDataServer&)> created) {
  // Nothing is created yet; the engine calls the factory when it wants a server. The options stay
  // in the factory, so it can be used more than once.
  engine.SetServerFactory(
      [options = std::move(options), created = std::move(created)](
          TDataEngine& owner, const TServerSettings& settings) -> std::unique_ptr<TEngineServer> {
        auto server = std::make_unique<TDataServer>(owner, settings, options);
        // Runs after the constructor has succeeded and before this factory's caller has the
        // server. No listener is open yet, so this is the place to set handlers that the first
        // start should use.
        if (created) created(*server);
        return server;
      });
}

}  // namespace korvex
