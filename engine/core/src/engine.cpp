// TDataEngine: defaults, signature, locales, table versions, start and stop.
// Hooks live in engine_hooks.cpp, custom_functions.cpp and event_hooks.cpp.

#include "engine/core/engine.h"

#include "engine/support/engine_error.h"
#include "engine/core/engine_services.h"
#include "engine/core/session.h"
#include "engine/support/locale.h"
#include "engine/support/os_system.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <ctime>

namespace korvex {

namespace {

// Normal and large-file limits. The lock area's top is the largest offset a
// byte-range lock may use: 2^32 - 1 keeps every lock inside the range that
// old 32-bit clients can lock; large-file mode moves it to 2^63 - 1.
constexpr int64_t kNormalMaxTableFileSize = 4'000'000'000;
constexpr int64_t kLargeMaxTableFileSize = 128'000'000'000;
constexpr int32_t kNormalMaxRecordCount = 200'000'000;
constexpr int32_t kLargeMaxRecordCount = 1'000'000'000;
constexpr int64_t kNormalLockAreaTop = 4294967295;           // 2^32 - 1
constexpr int64_t kLargeLockAreaTop = 9223372036854775807;   // 2^63 - 1

constexpr int64_t kLockFileRegionSize = 65535;
constexpr int64_t kTransactionLockSize = 4096;
constexpr int64_t kTableReadRegionSize = 65535;
constexpr int64_t kTableWriteRegionSize = 65535;
constexpr int64_t kDatabaseWriteLockSize = 4096LL * 65535;
constexpr int64_t kSemaphoreCount = 1024;

constexpr std::array<const char*, 7> kTableVersionTexts = {"1.00", "1.02", "1.04", "1.08",
                                                           "2.00", "3.00", "4.00"};

}  // namespace

TDataEngine::TDataEngine() {
  SetEngineSignature(kDefaultEngineSignature);
  LoadLocales();
}

TDataEngine::~TDataEngine() {
  // Shutdown may raise only in ways that cannot happen while stopping (it
  // frees memory and closes handles); a destructor must not throw anyway.
  // Sessions close their databases' files before the files go. The server
  // goes before the sessions: its connection threads serve some of them,
  // and its server sessions free their own.
  try {
    server_.reset();
    FreeSessions();
    Shutdown();
  } catch (...) {
  }
  fileRegistry_.reset();
  FreeLocales();
}

void TDataEngine::SetEngineSignature(std::string_view text) {
  engineSignature_.assign(text);
  engineSignatureDigest_ = MD5DigestOfString(engineSignature_);
}

void TDataEngine::LoadLocales() { locales_.LoadLocales(); }

void TDataEngine::FreeLocales() { locales_.FreeLocales(); }

bool TDataEngine::IsLocaleIdValid(uint32_t localeId) const {
  return localeId == kAnsiLocaleId || IsInstalledLocale(localeId);
}

bool TDataEngine::IsLocaleNameValid(std::string_view name) const {
  return locales_.IsLocaleNameValid(name);
}

uint32_t TDataEngine::LocaleIdFromName(std::string_view name) const {
  return locales_.LocaleIdFromName(name);
}

const SortTable& TDataEngine::GetSortTable(uint32_t localeId) const {
  return locales_.GetSortTable(localeId);
}

bool TDataEngine::IsTableVersionKnown(uint8_t version) {
  return version < kTableVersionTexts.size();
}

std::string TDataEngine::GetTableVersionText(uint8_t version) {
  if (!IsTableVersionKnown(version)) return {};
  return kTableVersionTexts[version];
}

TOpenFileRegistry* TDataEngine::FileRegistry() const {
  std::lock_guard<std::mutex> guard(registryInstallLock_);
  return fileRegistry_.get();
}

void TDataEngine::ComputeLimitsAndLockLayout() {
  MaxTableFileSize = LargeFileSupport ? kLargeMaxTableFileSize : kNormalMaxTableFileSize;
  MaxRecordCount = LargeFileSupport ? kLargeMaxRecordCount : kNormalMaxRecordCount;
  LockAreaTop = LargeFileSupport ? kLargeLockAreaTop : kNormalLockAreaTop;
  RecordLockTop = LockAreaTop;

  LockFileRegionSize = kLockFileRegionSize;
  TransactionLockSize = kTransactionLockSize;
  TableReadRegionSize = kTableReadRegionSize;
  TableWriteRegionSize = kTableWriteRegionSize;
  DatabaseWriteLockSize = kDatabaseWriteLockSize;
  RecordLockRegionSize = MaxRecordCount;
  SemaphoreCount = kSemaphoreCount;

  LockFileRegionStart = LockAreaTop - LockFileRegionSize;
  TableRegionBase = LockFileRegionStart - TransactionLockSize;
  RecordLockBase = RecordLockTop - RecordLockRegionSize;
}

void TDataEngine::Startup(std::string_view lockFileName, const TServerSettings& serverSettings) {
  // The lock protocol picks random read-lock bytes.
  std::srand(static_cast<unsigned>(std::time(nullptr)) ^ GetProcessIDValue());

  // Without a server layer there is no server. Refuse before anything
  // changes, so a refused start leaves the engine exactly as it was.
  if (ServerMode() && !serverFactory_) {
    const std::string& address = serverSettings.ServerMainAddress.empty()
                                     ? serverSettings.ServerName
                                     : serverSettings.ServerMainAddress;
    RaiseError(KORVEX_REMOTEUNKNOWN,
               {.serverAddress = address,
                .message = "The database server is not available in this engine"});
  }

  LockFileName.assign(lockFileName);
  ComputeLimitsAndLockLayout();
  LoadFunctions();
  if (ServerMode()) {
    try {
      server_ = serverFactory_(*this, serverSettings);
    } catch (...) {
      FreeFunctions();
      throw;
    }
  }
  active_ = true;
}

void TDataEngine::Shutdown() {
  // The server goes first: its connection threads may still use the
  // functions and files below.
  server_.reset();
  FreeFunctions();
  if (TOpenFileRegistry* registry = FileRegistry()) {
    registry->FreeDiskFiles();
    registry->FreeMemoryFiles();
  }
  active_ = false;
}

void TDataEngine::SetServerFactory(TServerFactory factory) { serverFactory_ = std::move(factory); }

TDataSession& TDataEngine::CreateSession() {
  std::lock_guard<std::recursive_mutex> guard(sessionsLock_);
  sessions_.push_back(std::make_unique<TDataSession>(*this));
  return *sessions_.back();
}

void TDataEngine::FreeSession(TDataSession* session) {
  std::unique_ptr<TDataSession> freed;
  std::lock_guard<std::recursive_mutex> guard(sessionsLock_);
  auto found = std::find_if(sessions_.begin(), sessions_.end(),
                            [session](const auto& s) { return s.get() == session; });
  if (found == sessions_.end()) return;
  freed = std::move(*found);
  sessions_.erase(found);
  freed.reset();  // still under the lock, as the list's owner frees it
}

void TDataEngine::FreeSessions() {
  std::lock_guard<std::recursive_mutex> guard(sessionsLock_);
  while (!sessions_.empty()) {
    std::unique_ptr<TDataSession> freed = std::move(sessions_.back());
    sessions_.pop_back();
  }
}

size_t TDataEngine::SessionCount() {
  std::lock_guard<std::recursive_mutex> guard(sessionsLock_);
  return sessions_.size();
}

void TDataEngine::StartAdminServer() {
  if (ServerMode() && server_) server_->StartAdminServer();
}

void TDataEngine::StartMainServer() {
  if (ServerMode() && server_) server_->StartMainServer();
}

}  // namespace korvex
