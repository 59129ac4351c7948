// The engine component: settings, start and stop, and the hook trampolines.

#include "engine/components/engine_component.h"

#include "engine/components/engine_text.h"
#include "engine/components/record_data_set.h"
#include "engine/components/session_component.h"
#include "engine/components/src/component_names.h"
#include "engine/components/src/engine_boundary.h"
#include "engine/core/engine_services.h"
#include "engine/support/safe_object.h"
#include "engine/support/text_helpers.h"
#include "platform/core/database_error.h"
#include "platform/core/exception_hook.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <utility>

namespace korvex {

namespace {

using varnis::platform::EDatabaseError;

// Holds the single engine component, or null. The constructor claims it with a
// compare-and-exchange, so of two threads creating a component at once only one succeeds.
std::atomic<TKORVEXEngine*> gComponent{nullptr};

// The extensions in the order of TKORVEXEngine::extensions_, with their
// property names and the engine's fields.
struct ExtensionSlot {
  // The name appears in ChangeExtension's error text, and the member pointer lets one function
  // write any of the engine's extension fields.
  std::string_view name;
  std::string_view defaultValue;
  std::string TDataEngine::*field;
};
// The position in this table is the number that the extension setters pass to ChangeExtension and
// the index into extensions_. Moving an entry without changing its setter would make that setter
// write another extension.
constexpr std::array<ExtensionSlot, 12> kExtensions = {{
    {"TableDataExtension", ".dat", &TDataEngine::TableDataExtension},
    {"TableIndexExtension", ".idx", &TDataEngine::TableIndexExtension},
    {"TableBlobExtension", ".blb", &TDataEngine::TableBlobExtension},
    {"TableDataBackupExtension", ".dbk", &TDataEngine::TableDataBackupExtension},
    {"TableIndexBackupExtension", ".ibk", &TDataEngine::TableIndexBackupExtension},
    {"TableBlobBackupExtension", ".bbk", &TDataEngine::TableBlobBackupExtension},
    {"TableDataUpgradeExtension", ".dup", &TDataEngine::TableDataUpgradeExtension},
    {"TableIndexUpgradeExtension", ".iup", &TDataEngine::TableIndexUpgradeExtension},
    {"TableBlobUpgradeExtension", ".bup", &TDataEngine::TableBlobUpgradeExtension},
    {"TableDataTempExtension", ".dat", &TDataEngine::TableDataTempExtension},
    {"TableIndexTempExtension", ".idx", &TDataEngine::TableIndexTempExtension},
    {"TableBlobTempExtension", ".blb", &TDataEngine::TableBlobTempExtension},
}};

// The smallest buffer budgets the engine works with.
constexpr int32_t kMinDataBufferSize = 8192;
// The setters raise smaller values to these minimums without an error. SetDefaults assigns its
// values directly, so they must respect the minimums by themselves.
constexpr int32_t kMinDataBufferCount = 16;
constexpr int32_t kMinIndexBufferSize = 32768;
constexpr int32_t kMinIndexBufferCount = 8;
constexpr int32_t kMinBlobBufferSize = 8192;
constexpr int32_t kMinBlobBufferCount = 32;
// Unlike the buffer minimums this is no clamp: a greater value is ignored and the present setting
// stays.
constexpr uint8_t kMaxFilterIndexThreshhold = 100;

// AtLeast(8192, 100) gives 8192, while AtLeast(8192, 32768) gives 32768. Zero and negative values
// become the minimum as well.
int32_t AtLeast(int32_t minimum, int32_t value) { return value < minimum ? minimum : value; }

// Binds an engine hook to the trampoline `make` builds around the handler,
// or unbinds it for an empty handler.
template <typename Hook, typename Handler, typename Make>
void BindHook(TDataEngine& engine, void (TDataEngine::*setHook)(Hook), Handler handler,
              Make&& make) {
  (engine.*setHook)(handler ? Hook(make(std::move(handler))) : Hook());
}

}  // namespace

TKORVEXEngine::TKORVEXEngine() {
  TKORVEXEngine* none = nullptr;
  // From here on FindEngineComponent returns this object, although its construction is not
  // finished. The slot is claimed first so that a second component throws before it can reset the
  // shared engine's settings.
  if (!gComponent.compare_exchange_strong(none, this))
    throw EDatabaseError("An engine component already exists");
  try {
    SetDefaults();
    defaultSession_ = std::make_unique<TKORVEXSession>("Default");
    BindTriggerHooks(true);
    Engine().SetFunctionsLoader(
        [this](TCustomFunctionTable& table, size_t maximum) { functions_.BuildTable(table, maximum); });
  } catch (...) {
    // The destructor does not run for an object whose constructor threw, so the slot has to be
    // given back here for a later component to be possible.
    gComponent = nullptr;
    throw;
  }
}

TKORVEXEngine::~TKORVEXEngine() {
  try {
    // Stops the sessions and the host while the event handlers are still bound. An error goes to
    // the platform's handler, since it must not leave the destructor, and the rest of the teardown
    // continues.
    SetActive(false);
  } catch (...) {
    varnis::platform::HandleException(std::current_exception());
  }
  defaultSession_.reset();
  // The engine outlives the component: no hook may still point at it.
  ClearEvents();
  BindTriggerHooks(false);
  // The loader captured this component in the constructor and would otherwise be called with a
  // dangling pointer.
  Engine().SetFunctionsLoader({});
  gComponent = nullptr;
}

TDataEngine& TKORVEXEngine::EngineObject() const { return Engine(); }

TKORVEXEngine* FindEngineComponent() { return gComponent.load(); }

// The throwing counterpart of FindEngineComponent, for code that cannot work without a component.
// Use the other where a missing component is a normal case.
TKORVEXEngine& GetEngineComponent() {
  TKORVEXEngine* component = gComponent.load();
  if (component == nullptr) throw EDatabaseError("No engine component exists");
  return *component;
}

TKORVEXSession& GetDefaultSession() { return GetEngineComponent().DefaultSession(); }

// ---- State --------------------------------------------------------------------

bool TKORVEXEngine::Active() const { return Engine().Active(); }

// Guards the settings and hooks. The setters that go through Change compare first, so repeating
// the present value passes even while the engine is active.
void TKORVEXEngine::CheckInactive() const {
  if (Active()) throw EDatabaseError("Cannot perform this operation when the engine is active");
}

void TKORVEXEngine::SetActive(bool active) {
  if (active == Active()) return;
  TEngineHost& host = GetEngineHost();
  if (active) {
    // Called while the engine is still inactive and before the settings are read, so the handler
    // can still change them and the new values take effect in this start.
    if (onStartup_) onStartup_(*this);
    host.LockFileName = ToEngineShortText(lockFileName_, "LockFileName");
    // The server settings live only in this component until now; their setters do not write to the
    // host. Each start copies them again, with the texts converted from UTF-8.
    TServerSettings& server = host.ServerSettings;
    server.ServerName = ToEngineShortText(serverName_, "ServerName");
    server.ServerDescription = ToEngineShortText(serverDescription_, "ServerDescription");
    server.ServerMainAddress = ToEngineShortText(serverMainAddress_, "ServerMainAddress");
    server.ServerMainPort = serverMainPort_;
    server.ServerMainThreadCacheSize = serverMainThreadCacheSize_;
    server.ServerAdminAddress = ToEngineShortText(serverAdminAddress_, "ServerAdminAddress");
    server.ServerAdminPort = serverAdminPort_;
    server.ServerAdminThreadCacheSize = serverAdminThreadCacheSize_;
    server.ServerEncryptedOnly = serverEncryptedOnly_;
    server.ServerEncryptionPassword = ToEngineShortText(
        serverEncryptionPassword_, "ServerEncryptionPassword", TTextSecrecy::kSecret);
    server.ServerConfigFileName = ToEngineShortText(serverConfigFileName_, "ServerConfigFileName");
    server.ServerConfigPassword =
        ToEngineShortText(serverConfigPassword_, "ServerConfigPassword", TTextSecrecy::kSecret);
    // If the host fails to start, the caller gets the error with UTF-8 texts. onStartup_ has
    // already run by then.
    CallEngine([&] { host.SetActive(true); });
  } else {
    // Sessions go down before the host they work on. onShutdown_ comes last and is skipped if
    // either step throws.
    DeactivateSessions();
    CallEngine([&] { host.SetActive(false); });
    if (onShutdown_) onShutdown_(*this);
  }
}

// ---- Sessions -------------------------------------------------------------------

void TKORVEXEngine::RegisterSession(TKORVEXSession& session) {
  // The mutex is recursive because DeactivateSessions holds it while it runs session code, which
  // may come back to these methods on the same thread.
  std::lock_guard<std::recursive_mutex> guard(sessionsLock_);
  sessions_.push_back(&session);
}

void TKORVEXEngine::UnregisterSession(TKORVEXSession& session) {
  std::lock_guard<std::recursive_mutex> guard(sessionsLock_);
  std::erase(sessions_, &session);
}

TKORVEXSession* TKORVEXEngine::FindSession(std::string_view sessionName) {
  std::lock_guard<std::recursive_mutex> guard(sessionsLock_);
  // An empty name stands for the default session, so a database without a session name still
  // resolves. Otherwise the first registered match wins. The lock covers only the search, so the
  // caller must make sure that the session stays alive.
  if (sessionName.empty()) return defaultSession_.get();
  for (TKORVEXSession* session : sessions_)
    if (SameComponentName(session->SessionName(), sessionName)) return session;
  return nullptr;
}

// Throws where FindSession returns null. An empty name gets past this check whenever a default
// session exists.
TKORVEXSession& TKORVEXEngine::GetSession(std::string_view sessionName) {
  TKORVEXSession* session = FindSession(sessionName);
  if (session == nullptr)
    throw EDatabaseError("Session name '" + std::string(sessionName) + "' is not valid");
  return *session;
}

void TKORVEXEngine::DeactivateSessions() {
  std::lock_guard<std::recursive_mutex> guard(sessionsLock_);
  // Walks backwards and checks the index again, because deactivating a session may take sessions
  // off the list. With five sessions, if two vanish at i = 4, three are left: i = 3 is skipped and
  // i = 2 goes on normally.
  for (size_t i = sessions_.size(); i-- > 0;) {
    if (i < sessions_.size()) sessions_[i]->SetActive(false);
  }
}

int TKORVEXEngine::AllocSessionNumber() {
  std::lock_guard<std::recursive_mutex> guard(sessionsLock_);
  // Hands out the lowest free number. With numbers 0 and 2 in use the result is 1; with 0 and 1 in
  // use and no gap, the list grows and the result is 2.
  const auto free = std::find(sessionNumbers_.begin(), sessionNumbers_.end(), false);
  // Computed before push_back, which may move the elements and invalidate the iterator.
  const auto number = static_cast<int>(free - sessionNumbers_.begin());
  if (free == sessionNumbers_.end())
    sessionNumbers_.push_back(true);
  else
    *free = true;
  return number;
}

void TKORVEXEngine::ReleaseSessionNumber(int number) {
  std::lock_guard<std::recursive_mutex> guard(sessionsLock_);
  // Numbers outside the list are ignored. The entry is only marked free, never removed, so the
  // other numbers keep their positions.
  if (number >= 0 && static_cast<size_t>(number) < sessionNumbers_.size())
    sessionNumbers_[static_cast<size_t>(number)] = false;
}

void TKORVEXEngine::SetDefaults() {
  // Throws while the engine is active, before anything has been changed.
  CheckInactive();
  TDataEngine& engine = Engine();
  // These defaults are stored only in the component's own fields below and reach the host in
  // SetActive(true). Most of the table settings are written to the engine as well.
  const TServerSettings server = DefaultServerSettings();

  functions_.Clear();
  engineType_ = TEngineType::etClient;
  engine.EngineType = engineType_;
  engineSignature_.assign(kDefaultEngineSignature);
  engine.SetEngineSignature(engineSignature_);
  largeFileSupport_ = false;
  engine.LargeFileSupport = false;
  filterRecordCounts_ = true;
  lockFileName_.assign(kDefaultLockFileName);

  // The chained assignments set the engine's field and the component's copy together. The copies
  // must agree with the engine, because Change compares with the copy and skips the engine when
  // the value is equal.
  maxTableDataBufferSize_ = engine.MaxTableDataBufferSize = 32768;
  maxTableDataBufferCount_ = engine.MaxTableDataBufferCount = 8192;
  maxTableIndexBufferSize_ = engine.MaxTableIndexBufferSize = 65536;
  maxTableIndexBufferCount_ = engine.MaxTableIndexBufferCount = 8192;
  maxTableBlobBufferSize_ = engine.MaxTableBlobBufferSize = 32768;
  maxTableBlobBufferCount_ = engine.MaxTableBlobBufferCount = 8192;
  for (size_t i = 0; i < kExtensions.size(); ++i) {
    extensions_[i].assign(kExtensions[i].defaultValue);
    // The defaults are plain ASCII, so they are stored without the conversion that ChangeExtension
    // makes.
    engine.*kExtensions[i].field = extensions_[i];
  }
  createTempTablesInDatabase_ = engine.CreateTempTablesInDatabase = false;
  tableFilterIndexThreshhold_ = engine.TableFilterIndexThreshhold = 1;
  tableReadLockWaitTime_ = engine.TableReadLockWaitTime = 3;
  // Retry counts are unsigned 16-bit values, as in their setters, so 32768 fits; the greatest
  // possible count is 65535.
  tableReadLockRetryCount_ = engine.TableReadLockRetryCount = 32768;
  tableWriteLockWaitTime_ = engine.TableWriteLockWaitTime = 3;
  tableWriteLockRetryCount_ = engine.TableWriteLockRetryCount = 32768;
  tableTransLockWaitTime_ = engine.TableTransLockWaitTime = 3;
  tableTransLockRetryCount_ = engine.TableTransLockRetryCount = 32768;
  tableMaxReadLockCount_ = engine.TableMaxReadLockCount = 100;

  serverName_ = FromEngineText(server.ServerName);
  serverDescription_ = FromEngineText(server.ServerDescription);
  serverMainAddress_ = FromEngineText(server.ServerMainAddress);
  serverMainPort_ = server.ServerMainPort;
  serverMainThreadCacheSize_ = server.ServerMainThreadCacheSize;
  serverAdminAddress_ = FromEngineText(server.ServerAdminAddress);
  serverAdminPort_ = server.ServerAdminPort;
  serverAdminThreadCacheSize_ = server.ServerAdminThreadCacheSize;
  serverEncryptedOnly_ = server.ServerEncryptedOnly;
  serverEncryptionPassword_ = FromEngineText(server.ServerEncryptionPassword);
  serverConfigFileName_ = FromEngineText(SetFileExt(server.ServerConfigFileName, ".scf", ".scf"));
  serverConfigPassword_ = FromEngineText(server.ServerConfigPassword);

  // Restoring the defaults also drops the event handlers, so a program must set its handlers after
  // this call, not before.
  ClearEvents();
}

// ---- Settings -------------------------------------------------------------------

template <typename T, typename Apply>
void TKORVEXEngine::Change(T& field, T value, Apply&& apply) {
  // The order matters: an equal value returns even while active, and apply runs before the field
  // is stored, so an error from it leaves the old value. T is deduced from both arguments, so
  // callers must pass exactly the field's type.
  if (field == value) return;
  CheckInactive();
  apply(value);
  field = std::move(value);
}

void TKORVEXEngine::ChangeText(std::string& field, std::string_view value, std::string_view what,
                               bool secret) {
  if (field == value) return;
  CheckInactive();
  // Handed over when the engine starts; refused now, while the caller can
  // still tell which setting it was.
  ToEngineShortText(value, what, secret ? TTextSecrecy::kSecret : TTextSecrecy::kPlain);
  // Only the component's copy changes, still in UTF-8. SetActive converts it again when it hands
  // the settings to the host.
  field.assign(value);
}

void TKORVEXEngine::ChangeExtension(size_t which, std::string_view value) {
  std::string extension(value);
  // The dot is optional for the caller: "dat" becomes ".dat". It is added before the comparison,
  // so "dat" counts as unchanged when the extension is already ".dat".
  if (extension.empty() || extension.front() != '.') extension.insert(0, ".");
  if (extensions_[which] == extension) return;
  CheckInactive();
  // An empty value has become "." by now, and a lone dot is rejected here as well.
  if (extension.size() == 1)
    throw EDatabaseError("The text of " + std::string(kExtensions[which].name) +
                         " is no file extension");
  // The conversion may throw, and it does so before either the engine or the component's copy has
  // changed.
  Engine().*kExtensions[which].field = ToEngineShortText(extension, kExtensions[which].name);
  extensions_[which] = std::move(extension);
}

void TKORVEXEngine::SetEngineType(TEngineType value) {
  Change(engineType_, value, [](TEngineType v) { Engine().EngineType = v; });
}

void TKORVEXEngine::SetEngineSignature(std::string_view value) {
  // The view is made into a string to match the field's type. The text is converted inside the
  // lambda, so unusable text throws before engineSignature_ is stored.
  Change(engineSignature_, std::string(value), [](const std::string& v) {
    Engine().SetEngineSignature(ToEngineShortText(v, "EngineSignature"));
  });
}

void TKORVEXEngine::SetLargeFileSupport(bool value) {
  Change(largeFileSupport_, value, [](bool v) { Engine().LargeFileSupport = v; });
}

void TKORVEXEngine::SetLockFileName(std::string_view value) {
  ChangeText(lockFileName_, value, "LockFileName");
}

void TKORVEXEngine::SetMaxTableDataBufferSize(int32_t value) {
  // The minimum is applied before the comparison. If the size is already 8192, a request for 100
  // becomes 8192, counts as no change and raises no error even while active.
  Change(maxTableDataBufferSize_, AtLeast(kMinDataBufferSize, value),
         [](int32_t v) { Engine().MaxTableDataBufferSize = v; });
}

void TKORVEXEngine::SetMaxTableDataBufferCount(int32_t value) {
  Change(maxTableDataBufferCount_, AtLeast(kMinDataBufferCount, value),
         [](int32_t v) { Engine().MaxTableDataBufferCount = v; });
}

void TKORVEXEngine::SetMaxTableIndexBufferSize(int32_t value) {
  // A request for 1000 is stored as 32768, so reading the setting back can give another value than
  // the one that was set.
  Change(maxTableIndexBufferSize_, AtLeast(kMinIndexBufferSize, value),
         [](int32_t v) { Engine().MaxTableIndexBufferSize = v; });
}

void TKORVEXEngine::SetMaxTableIndexBufferCount(int32_t value) {
  Change(maxTableIndexBufferCount_, AtLeast(kMinIndexBufferCount, value),
         [](int32_t v) { Engine().MaxTableIndexBufferCount = v; });
}

void TKORVEXEngine::SetMaxTableBlobBufferSize(int32_t value) {
  Change(maxTableBlobBufferSize_, AtLeast(kMinBlobBufferSize, value),
         [](int32_t v) { Engine().MaxTableBlobBufferSize = v; });
}

void TKORVEXEngine::SetMaxTableBlobBufferCount(int32_t value) {
  Change(maxTableBlobBufferCount_, AtLeast(kMinBlobBufferCount, value),
         [](int32_t v) { Engine().MaxTableBlobBufferCount = v; });
}

// The numbers in these setters are positions in kExtensions: 0 to 2 for the live files, 3 to 5 for
// backups, 6 to 8 for upgrades and 9 to 11 for temporary tables.
void TKORVEXEngine::SetTableDataExtension(std::string_view value) { ChangeExtension(0, value); }
void TKORVEXEngine::SetTableIndexExtension(std::string_view value) { ChangeExtension(1, value); }
void TKORVEXEngine::SetTableBlobExtension(std::string_view value) { ChangeExtension(2, value); }
void TKORVEXEngine::SetTableDataBackupExtension(std::string_view value) {
  ChangeExtension(3, value);
}
void TKORVEXEngine::SetTableIndexBackupExtension(std::string_view value) {
  ChangeExtension(4, value);
}
void TKORVEXEngine::SetTableBlobBackupExtension(std::string_view value) {
  ChangeExtension(5, value);
}
void TKORVEXEngine::SetTableDataUpgradeExtension(std::string_view value) {
  ChangeExtension(6, value);
}
void TKORVEXEngine::SetTableIndexUpgradeExtension(std::string_view value) {
  ChangeExtension(7, value);
}
void TKORVEXEngine::SetTableBlobUpgradeExtension(std::string_view value) {
  ChangeExtension(8, value);
}
void TKORVEXEngine::SetTableDataTempExtension(std::string_view value) { ChangeExtension(9, value); }
void TKORVEXEngine::SetTableIndexTempExtension(std::string_view value) {
  ChangeExtension(10, value);
}
void TKORVEXEngine::SetTableBlobTempExtension(std::string_view value) {
  ChangeExtension(11, value);
}

void TKORVEXEngine::SetCreateTempTablesInDatabase(bool value) {
  Change(createTempTablesInDatabase_, value,
         [](bool v) { Engine().CreateTempTablesInDatabase = v; });
}

void TKORVEXEngine::SetTableFilterIndexThreshhold(uint8_t value) {
  // 100 is accepted, while 101 is dropped without an error and even without the check for an
  // inactive engine.
  if (value > kMaxFilterIndexThreshhold) return;
  Change(tableFilterIndexThreshhold_, value,
         [](uint8_t v) { Engine().TableFilterIndexThreshhold = v; });
}

void TKORVEXEngine::SetTableReadLockWaitTime(uint16_t value) {
  Change(tableReadLockWaitTime_, value, [](uint16_t v) { Engine().TableReadLockWaitTime = v; });
}

void TKORVEXEngine::SetTableReadLockRetryCount(uint16_t value) {
  Change(tableReadLockRetryCount_, value, [](uint16_t v) { Engine().TableReadLockRetryCount = v; });
}

void TKORVEXEngine::SetTableWriteLockWaitTime(uint16_t value) {
  Change(tableWriteLockWaitTime_, value, [](uint16_t v) { Engine().TableWriteLockWaitTime = v; });
}

void TKORVEXEngine::SetTableWriteLockRetryCount(uint16_t value) {
  Change(tableWriteLockRetryCount_, value,
         [](uint16_t v) { Engine().TableWriteLockRetryCount = v; });
}

void TKORVEXEngine::SetTableTransLockWaitTime(uint16_t value) {
  Change(tableTransLockWaitTime_, value, [](uint16_t v) { Engine().TableTransLockWaitTime = v; });
}

void TKORVEXEngine::SetTableTransLockRetryCount(uint16_t value) {
  Change(tableTransLockRetryCount_, value,
         [](uint16_t v) { Engine().TableTransLockRetryCount = v; });
}

void TKORVEXEngine::SetTableMaxReadLockCount(uint16_t value) {
  // Zero is ignored rather than raised to 1, and the former count stays in force.
  if (value == 0) return;
  Change(tableMaxReadLockCount_, value, [](uint16_t v) { Engine().TableMaxReadLockCount = v; });
}

void TKORVEXEngine::SetServerName(std::string_view value) {
  ChangeText(serverName_, value, "ServerName");
}

void TKORVEXEngine::SetServerDescription(std::string_view value) {
  ChangeText(serverDescription_, value, "ServerDescription");
}

void TKORVEXEngine::SetServerMainAddress(std::string_view value) {
  ChangeText(serverMainAddress_, value, "ServerMainAddress");
}

void TKORVEXEngine::SetServerMainPort(uint16_t value) {
  // The empty function is intended: the engine has nothing to update yet, since SetActive(true)
  // copies the port to the host. Change still adds the comparison and the check for an inactive
  // engine.
  Change(serverMainPort_, value, [](uint16_t) {});
}

void TKORVEXEngine::SetServerMainThreadCacheSize(int32_t value) {
  Change(serverMainThreadCacheSize_, value, [](int32_t) {});
}

void TKORVEXEngine::SetServerAdminAddress(std::string_view value) {
  ChangeText(serverAdminAddress_, value, "ServerAdminAddress");
}

void TKORVEXEngine::SetServerAdminPort(uint16_t value) {
  Change(serverAdminPort_, value, [](uint16_t) {});
}

void TKORVEXEngine::SetServerAdminThreadCacheSize(int32_t value) {
  Change(serverAdminThreadCacheSize_, value, [](int32_t) {});
}

void TKORVEXEngine::SetServerEncryptedOnly(bool value) {
  Change(serverEncryptedOnly_, value, [](bool) {});
}

void TKORVEXEngine::SetServerEncryptionPassword(std::string_view value) {
  // The last argument marks the text as secret for the conversion check, as SetActive does when it
  // hands the password over.
  ChangeText(serverEncryptionPassword_, value, "ServerEncryptionPassword", true);
}

void TKORVEXEngine::SetServerConfigFileName(std::string_view value) {
  ChangeText(serverConfigFileName_, value, "ServerConfigFileName");
}

void TKORVEXEngine::SetServerConfigPassword(std::string_view value) {
  ChangeText(serverConfigPassword_, value, "ServerConfigPassword", true);
}

// ---- Events -----------------------------------------------------------------------

void TKORVEXEngine::ClearEvents() {
  // Does not check the state itself; SetDefaults has checked it before, and the destructor needs
  // the hooks gone in any case. A new hook must be added here too, or it would outlive the
  // component.
  TDataEngine& engine = Engine();
  engine.SetOnCryptoInit({});
  engine.SetOnEncryptBlock({});
  engine.SetOnDecryptBlock({});
  engine.SetOnCryptoReset({});
  engine.SetOnCompress({});
  engine.SetOnDecompress({});
  engine.SetOnTextIndexFilter({});
  engine.SetOnTextIndexTokenFilter({});
  engine.SetOnServerStart({});
  engine.SetOnServerStop({});
  engine.SetOnServerLogEvent({});
  engine.SetOnServerLogCount({});
  engine.SetOnServerLogRecord({});
  engine.SetOnServerConnect({});
  engine.SetOnServerReconnect({});
  engine.SetOnServerLogin({});
  engine.SetOnServerLogout({});
  engine.SetOnServerDisconnect({});
  engine.SetOnServerScheduledEvent({});
  engine.SetOnServerProcedure({});
  engine.SetOnCustomFunction({});
  // The custom function, trigger and error handlers are also held in the component, so they are
  // emptied here in addition to the engine's hooks.
  onCustomFunction_ = nullptr;
  for (TTriggerEvent& trigger : triggers_) trigger = nullptr;
  for (TErrorEvent& event : errorEvents_) event = nullptr;
}

void TKORVEXEngine::SetOnCryptoInit(TCryptoInitEvent handler) {
  CheckInactive();
  // The pattern of the setters below: the lambda keeps its own copy of the handler and adds this
  // component as the sender. An empty handler unbinds the hook, so the engine does not end up
  // calling an empty function.
  BindHook(Engine(), &TDataEngine::SetOnCryptoInit, std::move(handler), [this](auto h) {
    return [this, h](const void* key, int keyLength) {
      // Starts empty and goes back to the engine by value; whatever the handler puts in it is the
      // hook's result.
      std::vector<uint8_t> data;
      h(*this, key, keyLength, data);
      return data;
    };
  });
}

void TKORVEXEngine::SetOnEncryptBlock(TCryptoBlockEvent handler) {
  CheckInactive();
  BindHook(Engine(), &TDataEngine::SetOnEncryptBlock, std::move(handler), [this](auto h) {
    // Both data and block are the engine's own, passed through without a copy, so the handler's
    // changes are made in place.
    return [this, h](std::vector<uint8_t>& data, uint8_t* block) { h(*this, data, block); };
  });
}

void TKORVEXEngine::SetOnDecryptBlock(TCryptoBlockEvent handler) {
  CheckInactive();
  BindHook(Engine(), &TDataEngine::SetOnDecryptBlock, std::move(handler), [this](auto h) {
    return [this, h](std::vector<uint8_t>& data, uint8_t* block) { h(*this, data, block); };
  });
}

void TKORVEXEngine::SetOnCryptoReset(TCryptoResetEvent handler) {
  CheckInactive();
  BindHook(Engine(), &TDataEngine::SetOnCryptoReset, std::move(handler),
           [this](auto h) { return [this, h](std::vector<uint8_t>& data) { h(*this, data); }; });
}

void TKORVEXEngine::SetOnCompress(TCompressEvent handler) {
  CheckInactive();
  BindHook(Engine(), &TDataEngine::SetOnCompress, std::move(handler), [this](auto h) {
    return [this, h](const uint8_t* input, size_t inputLength, uint8_t level) {
      // The handler must fill this vector. If it leaves it alone, the engine receives an empty
      // result, not the input.
      std::vector<uint8_t> output;
      h(*this, input, inputLength, level, output);
      return output;
    };
  });
}

void TKORVEXEngine::SetOnDecompress(TDecompressEvent handler) {
  CheckInactive();
  BindHook(Engine(), &TDataEngine::SetOnDecompress, std::move(handler), [this](auto h) {
    // Unlike the compression hook there is no level here; the handler gets only the input bytes
    // and their length.
    return [this, h](const uint8_t* input, size_t inputLength) {
      std::vector<uint8_t> output;
      h(*this, input, inputLength, output);
      return output;
    };
  });
}

void TKORVEXEngine::SetOnTextIndexFilter(TTextIndexFilterEvent handler) {
  CheckInactive();
  BindHook(Engine(), &TDataEngine::SetOnTextIndexFilter, std::move(handler), [this](auto h) {
    return [this, h](std::string_view tableName, std::string_view fieldName,
                     std::string& textToIndex) {
      // The handler edits a UTF-8 copy, which is then converted back. If the handler or the
      // conversion throws, the engine's text has not been touched.
      std::string text = FromEngineText(textToIndex);
      h(*this, FromEngineText(tableName), FromEngineText(fieldName), text);
      textToIndex = ToEngineText(text, "TextToIndex");
    };
  });
}

void TKORVEXEngine::SetOnTextIndexTokenFilter(TTextIndexTokenFilterEvent handler) {
  CheckInactive();
  BindHook(Engine(), &TDataEngine::SetOnTextIndexTokenFilter, std::move(handler), [this](auto h) {
    return [this, h](std::string_view tableName, std::string_view fieldName, std::string_view token,
                     bool& include) {
      // The texts are temporary UTF-8 copies that live only for this call. The engine's include
      // flag is passed by reference, so its value stands unless the handler changes it.
      h(*this, FromEngineText(tableName), FromEngineText(fieldName), FromEngineText(token),
        include);
    };
  });
}

void TKORVEXEngine::SetOnServerStart(TEngineNotifyEvent handler) {
  CheckInactive();
  BindHook(Engine(), &TDataEngine::SetOnServerStart, std::move(handler),
           [this](auto h) { return [this, h] { h(*this); }; });
}

void TKORVEXEngine::SetOnServerStop(TEngineNotifyEvent handler) {
  CheckInactive();
  BindHook(Engine(), &TDataEngine::SetOnServerStop, std::move(handler),
           [this](auto h) { return [this, h] { h(*this); }; });
}

void TKORVEXEngine::SetOnServerLogEvent(TServerLogEvent handler) {
  CheckInactive();
  BindHook(Engine(), &TDataEngine::SetOnServerLogEvent, std::move(handler), [this](auto h) {
    // The record is passed as the engine built it, so any texts in it are not converted here.
    return [this, h](const TLogRecordImage& record) { h(*this, record); };
  });
}

void TKORVEXEngine::SetOnServerLogCount(TServerLogCountEvent handler) {
  CheckInactive();
  BindHook(Engine(), &TDataEngine::SetOnServerLogCount, std::move(handler), [this](auto h) {
    return [this, h] {
      // Zero is the answer when the handler sets nothing.
      int32_t count = 0;
      h(*this, count);
      return count;
    };
  });
}

void TKORVEXEngine::SetOnServerLogRecord(TServerLogRecordEvent handler) {
  CheckInactive();
  BindHook(Engine(), &TDataEngine::SetOnServerLogRecord, std::move(handler), [this](auto h) {
    // The handler fills the engine's record directly, and no text conversion takes place on the
    // way back.
    return [this, h](int32_t number, TLogRecordImage& record) { h(*this, number, record); };
  });
}

void TKORVEXEngine::SetOnServerConnect(TServerConnectEvent handler) {
  CheckInactive();
  BindHook(Engine(), &TDataEngine::SetOnServerConnect, std::move(handler), [this](auto h) {
    return [this, h](bool isEncrypted, std::string_view connectAddress) {
      // A fresh object for each connection, filled by the handler and returned to the engine. The
      // reconnect, login, logout and disconnect handlers receive user data as const, so this is
      // the one hook that can set it.
      TServerUserData userData;
      h(*this, isEncrypted, FromEngineText(connectAddress), userData);
      return userData;
    };
  });
}

void TKORVEXEngine::SetOnServerReconnect(TServerReconnectEvent handler) {
  CheckInactive();
  BindHook(Engine(), &TDataEngine::SetOnServerReconnect, std::move(handler), [this](auto h) {
    return [this, h](bool isEncrypted, std::string_view connectAddress,
                     const TServerUserData& userData) {
      h(*this, isEncrypted, FromEngineText(connectAddress), userData);
    };
  });
}

void TKORVEXEngine::SetOnServerLogin(TServerLoginEvent handler) {
  CheckInactive();
  BindHook(Engine(), &TDataEngine::SetOnServerLogin, std::move(handler), [this](auto h) {
    return [this, h](std::string_view userName, const TServerUserData& userData) {
      // Only the user name is text and needs converting; the user data passes through unchanged.
      h(*this, FromEngineText(userName), userData);
    };
  });
}

void TKORVEXEngine::SetOnServerLogout(TServerLogoutEvent handler) {
  CheckInactive();
  BindHook(Engine(), &TDataEngine::SetOnServerLogout, std::move(handler), [this](auto h) {
    return [this, h](const TServerUserData& userData) { h(*this, userData); };
  });
}

void TKORVEXEngine::SetOnServerDisconnect(TServerDisconnectEvent handler) {
  CheckInactive();
  BindHook(Engine(), &TDataEngine::SetOnServerDisconnect, std::move(handler), [this](auto h) {
    return [this, h](const TServerUserData& userData, std::string_view lastConnectAddress) {
      // The address comes second here, after the user data, whereas the connect and reconnect
      // hooks pass it before.
      h(*this, userData, FromEngineText(lastConnectAddress));
    };
  });
}

void TKORVEXEngine::SetOnServerScheduledEvent(TServerScheduledEvent handler) {
  CheckInactive();
  BindHook(Engine(), &TDataEngine::SetOnServerScheduledEvent, std::move(handler), [this](auto h) {
    return [this, h](std::string_view eventName, bool& completed) {
      // The flag belongs to the engine, and the handler reports through it whether the event was
      // completed.
      h(*this, FromEngineText(eventName), completed);
    };
  });
}

}  // namespace korvex
