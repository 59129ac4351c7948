// TKORVEXEngine: the process-wide front of the embedded engine.
//
// The engine component publishes the engine-wide settings, starts and stops
// the engine through Active, keeps the list of session components and turns
// the engine's hooks (encryption, compression, full-text filtering, the
// database server's events) into component events. The engine object itself
// (TDataEngine) belongs to the engine host of the engine core
// (engine_services.h), which lives to the end of the process; the component
// drives it.
//
// Ownership: the program creates exactly one engine component at the start
// of main and destroys it last; a second one is refused while the first
// lives. GetEngineComponent() reaches it from everywhere. The component
// owns the default session "Default" (session_component.h); the program
// destroys the sessions it made before the component. Destroying it closes
// every session, stops the engine and unbinds every hook it bound.
//
// Settings: text properties are UTF-8 and go to the engine in Windows-1252
// (engine_text.h); a text the engine cannot hold, or one longer than the
// engine's 255 characters, is refused at once and nothing changes. Setting
// the value a property already has does nothing. Any other change while the
// engine is active raises "Cannot perform this operation when the engine is
// active" and leaves the value as it was; only Active and FilterRecordCounts
// change at any time. The events change only while the engine is inactive
// too: the engine's threads call them, and a cipher swapped under open
// tables would read their pages with the wrong key.
//
// The engine's default password is the default value of ServerEncryptionPassword
// and ServerConfigPassword (and of a session's RemoteEncryptionPassword);
// it is never logged, shown or put into an error text.
//
// Threads: settings, events and Active are used by the thread that drives
// the engine (the program's main thread). The events run on the thread of
// the engine operation that raises them: the server's events on its
// connection threads.
#pragma once

#include "engine/core/engine.h"
#include "engine/core/engine_hooks.h"
#include "engine/core/event_hooks.h"
#include "engine/components/functions.h"
#include "engine/components/variant.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvex {

// What every component reports as EngineVersion.
inline constexpr std::string_view kEngineVersionText = "4.29 Build 1";

class TKORVEXEngine;
class TKORVEXSession;
class TKORVEXDatabase;
class TKORVEXRecord;
class TDataCursor;
class TDataSession;

using TEngineNotifyEvent = std::function<void(TKORVEXEngine& sender)>;
// Makes the cipher context from a key; `outData` is what the block events
// receive back.
using TCryptoInitEvent = std::function<void(TKORVEXEngine& sender, const void* key, int keyLength,
                                            std::vector<uint8_t>& outData)>;
// One 8-byte block in place (encrypt or decrypt).
using TCryptoBlockEvent =
    std::function<void(TKORVEXEngine& sender, std::vector<uint8_t>& data, uint8_t* blockBuffer)>;
// Restarts the chaining after a buffer.
using TCryptoResetEvent = std::function<void(TKORVEXEngine& sender, std::vector<uint8_t>& data)>;
using TCompressEvent =
    std::function<void(TKORVEXEngine& sender, const uint8_t* inBuffer, size_t inBytes,
                       uint8_t level, std::vector<uint8_t>& outBuffer)>;
using TDecompressEvent = std::function<void(TKORVEXEngine& sender, const uint8_t* inBuffer,
                                            size_t inBytes, std::vector<uint8_t>& outBuffer)>;
// The text a full-text index takes from a field, which the handler may
// rewrite (UTF-8; a rewritten text the engine cannot hold raises).
using TTextIndexFilterEvent =
    std::function<void(TKORVEXEngine& sender, const std::string& tableName,
                       const std::string& fieldName, std::string& textToIndex)>;
// Whether one word goes into the full-text index (Include starts true).
using TTextIndexTokenFilterEvent = std::function<void(
    TKORVEXEngine& sender, const std::string& tableName, const std::string& fieldName,
    const std::string& textIndexToken, bool& include)>;

using TServerLogEvent =
    std::function<void(TKORVEXEngine& sender, const TLogRecordImage& logRecord)>;
using TServerLogCountEvent = std::function<void(TKORVEXEngine& sender, int32_t& logCount)>;
using TServerLogRecordEvent =
    std::function<void(TKORVEXEngine& sender, int32_t number, TLogRecordImage& logRecord)>;
using TServerConnectEvent =
    std::function<void(TKORVEXEngine& sender, bool isEncrypted, const std::string& connectAddress,
                       TServerUserData& userData)>;
using TServerReconnectEvent =
    std::function<void(TKORVEXEngine& sender, bool isEncrypted, const std::string& connectAddress,
                       const TServerUserData& userData)>;
using TServerLoginEvent = std::function<void(TKORVEXEngine& sender, const std::string& userName,
                                             const TServerUserData& userData)>;
using TServerLogoutEvent =
    std::function<void(TKORVEXEngine& sender, const TServerUserData& userData)>;
using TServerDisconnectEvent = std::function<void(
    TKORVEXEngine& sender, const TServerUserData& userData, const std::string& lastConnectAddress)>;
using TServerScheduledEvent =
    std::function<void(TKORVEXEngine& sender, const std::string& eventName, bool& completed)>;

// A record trigger: the session and database of the write (component
// objects valid for the call only), the table's name (UTF-8) and the record
// being written. A before-trigger's record is in edit state and its field
// values go straight into the record being written.
using TTriggerEvent =
    std::function<void(TKORVEXEngine& sender, TKORVEXSession& triggerSession, TKORVEXDatabase& triggerDatabase,
                       const std::string& tableName, TKORVEXRecord& currentRecord)>;
// A failed insert, update or delete: the failed record in edit state, the
// error, and the action (starting as Fail) the write takes next.
using TErrorEvent = std::function<void(TKORVEXEngine& sender, TKORVEXSession& errorSession,
                                       TKORVEXDatabase& errorDatabase, const std::string& tableName,
                                       TKORVEXRecord& currentRecord, std::exception_ptr e, TErrorAction& action)>;

class TKORVEXParams;
// Computes a custom function: the name as the statement wrote it
// (upper-cased), the arguments, and the result (Null when the handler
// leaves it). A text result of more than 512 characters for a function
// that is not declared with a BLOB type is refused: the call raises and
// the statement sees NULL; the refusal goes to the process's exception
// hook with the function's name.
using TCustomFunctionEvent = std::function<void(TKORVEXEngine& sender, const std::string& functionName,
                                                TKORVEXParams& functionParams, Variant& result)>;

// A client called a server procedure: the session component of the
// caller's server session, whose ProcedureParams hold the arguments and
// receive the results. The session is made for the call only.
using TServerProcedureEvent =
    std::function<void(TKORVEXEngine& sender, TKORVEXSession& serverSession, const std::string& procedureName)>;

// The server session a server hands to TDataEngine::DoServerProcedure, so
// that the handler's session component is attached to it. Another
// TClientModeSession gives the handler a session component of its own.
class TSessionClientMode final : public TClientModeSession {
 public:
  explicit TSessionClientMode(TDataSession& session) : session_(session) {}
  bool ClientMode() const override;
  void SetClientMode(bool on) override;
  TDataSession& Session() const { return session_; }

 private:
  TDataSession& session_;
};

class TKORVEXEngine {
 public:
  // Becomes the process's engine component, with every setting at its
  // default, the engine inactive and the default session "Default". Raises
  // "An engine component already exists" while another one lives.
  TKORVEXEngine();
  // Stops the engine (a failure goes to the process's exception hook) and
  // unbinds every hook.
  ~TKORVEXEngine();
  TKORVEXEngine(const TKORVEXEngine&) = delete;
  TKORVEXEngine& operator=(const TKORVEXEngine&) = delete;

  TDataEngine& EngineObject() const;

  // ---- State -----------------------------------------------------------------
  bool Active() const;
  // On: OnStartup, then the engine starts (in server mode with its
  // listeners); a failure leaves it inactive and propagates. Off: every
  // session closes, the engine stops, OnShutdown. The current state again
  // does nothing.
  void SetActive(bool active);
  std::string EngineVersion() const { return std::string(kEngineVersionText); }

  // Raises "Cannot perform this operation when the engine is active".
  void CheckInactive() const;
  // Every setting back to its default and every event cleared except
  // OnStartup and OnShutdown. Only while inactive.
  void SetDefaults();

  // ---- Settings ----------------------------------------------------------------
  TEngineType EngineType() const { return engineType_; }
  void SetEngineType(TEngineType value);
  // Its MD5 digest marks every table file and remote message of the engine.
  const std::string& EngineSignature() const { return engineSignature_; }
  void SetEngineSignature(std::string_view value);
  bool LargeFileSupport() const { return largeFileSupport_; }
  void SetLargeFileSupport(bool value);
  // Read by the data sets; changes at any time.
  bool FilterRecordCounts() const { return filterRecordCounts_; }
  void SetFilterRecordCounts(bool value) { filterRecordCounts_ = value; }
  const std::string& LockFileName() const { return lockFileName_; }
  void SetLockFileName(std::string_view value);

  // Buffer budgets; a value below the minimum becomes the minimum:
  //   data size 8192, data count 16, index size 32768, index count 8,
  //   BLOB size 8192, BLOB count 32.
  int32_t MaxTableDataBufferSize() const { return maxTableDataBufferSize_; }
  void SetMaxTableDataBufferSize(int32_t value);
  int32_t MaxTableDataBufferCount() const { return maxTableDataBufferCount_; }
  void SetMaxTableDataBufferCount(int32_t value);
  int32_t MaxTableIndexBufferSize() const { return maxTableIndexBufferSize_; }
  void SetMaxTableIndexBufferSize(int32_t value);
  int32_t MaxTableIndexBufferCount() const { return maxTableIndexBufferCount_; }
  void SetMaxTableIndexBufferCount(int32_t value);
  int32_t MaxTableBlobBufferSize() const { return maxTableBlobBufferSize_; }
  void SetMaxTableBlobBufferSize(int32_t value);
  int32_t MaxTableBlobBufferCount() const { return maxTableBlobBufferCount_; }
  void SetMaxTableBlobBufferCount(int32_t value);

  // Table file extensions. A value without a leading "." gets one; an empty
  // extension (also "." alone) is refused.
  const std::string& TableDataExtension() const { return extensions_[0]; }
  void SetTableDataExtension(std::string_view value);
  const std::string& TableIndexExtension() const { return extensions_[1]; }
  void SetTableIndexExtension(std::string_view value);
  const std::string& TableBlobExtension() const { return extensions_[2]; }
  void SetTableBlobExtension(std::string_view value);
  const std::string& TableDataBackupExtension() const { return extensions_[3]; }
  void SetTableDataBackupExtension(std::string_view value);
  const std::string& TableIndexBackupExtension() const { return extensions_[4]; }
  void SetTableIndexBackupExtension(std::string_view value);
  const std::string& TableBlobBackupExtension() const { return extensions_[5]; }
  void SetTableBlobBackupExtension(std::string_view value);
  const std::string& TableDataUpgradeExtension() const { return extensions_[6]; }
  void SetTableDataUpgradeExtension(std::string_view value);
  const std::string& TableIndexUpgradeExtension() const { return extensions_[7]; }
  void SetTableIndexUpgradeExtension(std::string_view value);
  const std::string& TableBlobUpgradeExtension() const { return extensions_[8]; }
  void SetTableBlobUpgradeExtension(std::string_view value);
  const std::string& TableDataTempExtension() const { return extensions_[9]; }
  void SetTableDataTempExtension(std::string_view value);
  const std::string& TableIndexTempExtension() const { return extensions_[10]; }
  void SetTableIndexTempExtension(std::string_view value);
  const std::string& TableBlobTempExtension() const { return extensions_[11]; }
  void SetTableBlobTempExtension(std::string_view value);

  bool CreateTempTablesInDatabase() const { return createTempTablesInDatabase_; }
  void SetCreateTempTablesInDatabase(bool value);
  // A value above 100 is ignored.
  uint8_t TableFilterIndexThreshhold() const { return tableFilterIndexThreshhold_; }
  void SetTableFilterIndexThreshhold(uint8_t value);
  // Milliseconds between tries and tries of the table locks.
  uint16_t TableReadLockWaitTime() const { return tableReadLockWaitTime_; }
  void SetTableReadLockWaitTime(uint16_t value);
  uint16_t TableReadLockRetryCount() const { return tableReadLockRetryCount_; }
  void SetTableReadLockRetryCount(uint16_t value);
  uint16_t TableWriteLockWaitTime() const { return tableWriteLockWaitTime_; }
  void SetTableWriteLockWaitTime(uint16_t value);
  uint16_t TableWriteLockRetryCount() const { return tableWriteLockRetryCount_; }
  void SetTableWriteLockRetryCount(uint16_t value);
  uint16_t TableTransLockWaitTime() const { return tableTransLockWaitTime_; }
  void SetTableTransLockWaitTime(uint16_t value);
  uint16_t TableTransLockRetryCount() const { return tableTransLockRetryCount_; }
  void SetTableTransLockRetryCount(uint16_t value);
  // 0 is ignored.
  uint16_t TableMaxReadLockCount() const { return tableMaxReadLockCount_; }
  void SetTableMaxReadLockCount(uint16_t value);

  // The database server's settings, passed on when the engine starts in
  // server mode.
  const std::string& ServerName() const { return serverName_; }
  void SetServerName(std::string_view value);
  const std::string& ServerDescription() const { return serverDescription_; }
  void SetServerDescription(std::string_view value);
  const std::string& ServerMainAddress() const { return serverMainAddress_; }
  void SetServerMainAddress(std::string_view value);
  uint16_t ServerMainPort() const { return serverMainPort_; }
  void SetServerMainPort(uint16_t value);
  int32_t ServerMainThreadCacheSize() const { return serverMainThreadCacheSize_; }
  void SetServerMainThreadCacheSize(int32_t value);
  const std::string& ServerAdminAddress() const { return serverAdminAddress_; }
  void SetServerAdminAddress(std::string_view value);
  uint16_t ServerAdminPort() const { return serverAdminPort_; }
  void SetServerAdminPort(uint16_t value);
  int32_t ServerAdminThreadCacheSize() const { return serverAdminThreadCacheSize_; }
  void SetServerAdminThreadCacheSize(int32_t value);
  bool ServerEncryptedOnly() const { return serverEncryptedOnly_; }
  void SetServerEncryptedOnly(bool value);
  const std::string& ServerEncryptionPassword() const { return serverEncryptionPassword_; }
  void SetServerEncryptionPassword(std::string_view value);
  const std::string& ServerConfigFileName() const { return serverConfigFileName_; }
  void SetServerConfigFileName(std::string_view value);
  const std::string& ServerConfigPassword() const { return serverConfigPassword_; }
  void SetServerConfigPassword(std::string_view value);

  // ---- Events ------------------------------------------------------------------
  // Raised by SetActive; they may change at any time.
  void SetOnStartup(TEngineNotifyEvent handler) { onStartup_ = std::move(handler); }
  void SetOnShutdown(TEngineNotifyEvent handler) { onShutdown_ = std::move(handler); }
  // An assigned event replaces the engine's built-in behaviour (Blowfish,
  // zlib, no filtering); an empty one restores it.
  void SetOnCryptoInit(TCryptoInitEvent handler);
  void SetOnEncryptBlock(TCryptoBlockEvent handler);
  void SetOnDecryptBlock(TCryptoBlockEvent handler);
  void SetOnCryptoReset(TCryptoResetEvent handler);
  void SetOnCompress(TCompressEvent handler);
  void SetOnDecompress(TDecompressEvent handler);
  void SetOnTextIndexFilter(TTextIndexFilterEvent handler);
  void SetOnTextIndexTokenFilter(TTextIndexTokenFilterEvent handler);
  // The declared custom functions, read when the engine starts.
  TKORVEXFunctions& Functions() { return functions_; }
  void SetFunctions(const TKORVEXFunctions& functions) { functions_.Assign(functions); }
  void SetOnCustomFunction(TCustomFunctionEvent handler);
  // The engine's call of a custom function (the hook's work).
  std::optional<std::vector<uint8_t>> DispatchCustomFunction(const TCustomFunctionCall& call);
  // The database server's events (server mode only).
  void SetOnServerStart(TEngineNotifyEvent handler);
  void SetOnServerStop(TEngineNotifyEvent handler);
  void SetOnServerLogEvent(TServerLogEvent handler);
  void SetOnServerLogCount(TServerLogCountEvent handler);
  void SetOnServerLogRecord(TServerLogRecordEvent handler);
  void SetOnServerConnect(TServerConnectEvent handler);
  void SetOnServerReconnect(TServerReconnectEvent handler);
  void SetOnServerLogin(TServerLoginEvent handler);
  void SetOnServerLogout(TServerLogoutEvent handler);
  void SetOnServerDisconnect(TServerDisconnectEvent handler);
  void SetOnServerScheduledEvent(TServerScheduledEvent handler);
  void SetOnServerProcedure(TServerProcedureEvent handler);
  // Record triggers and the error events of record writes. A trigger
  // handler's exception other than an engine error becomes engine error
  // 11314 naming the table, with the handler's message as ErrorMessage; an
  // error handler's exception passes into the failed write.
  void SetBeforeInsertTrigger(TTriggerEvent handler) { SetTrigger(TTriggerKind::BeforeInsert, std::move(handler)); }
  void SetAfterInsertTrigger(TTriggerEvent handler) { SetTrigger(TTriggerKind::AfterInsert, std::move(handler)); }
  void SetBeforeUpdateTrigger(TTriggerEvent handler) { SetTrigger(TTriggerKind::BeforeUpdate, std::move(handler)); }
  void SetAfterUpdateTrigger(TTriggerEvent handler) { SetTrigger(TTriggerKind::AfterUpdate, std::move(handler)); }
  void SetBeforeDeleteTrigger(TTriggerEvent handler) { SetTrigger(TTriggerKind::BeforeDelete, std::move(handler)); }
  void SetAfterDeleteTrigger(TTriggerEvent handler) { SetTrigger(TTriggerKind::AfterDelete, std::move(handler)); }
  void SetOnInsertError(TErrorEvent handler) { SetErrorEvent(0, std::move(handler)); }
  void SetOnUpdateError(TErrorEvent handler) { SetErrorEvent(1, std::move(handler)); }
  void SetOnDeleteError(TErrorEvent handler) { SetErrorEvent(2, std::move(handler)); }

  // ---- Sessions ----------------------------------------------------------------
  // The list of session components, under the session-list lock; any thread
  // that makes or frees a session may use it.
  void RegisterSession(TKORVEXSession& session);
  void UnregisterSession(TKORVEXSession& session);
  // The session whose SessionName equals the name without regard to case;
  // the default session for an empty name; null when none has it.
  TKORVEXSession* FindSession(std::string_view sessionName);
  // As FindSession; a name no session has raises "Session name '%s' is not
  // valid".
  TKORVEXSession& GetSession(std::string_view sessionName);
  // Closes every session, the last registered first.
  void DeactivateSessions();
  // The lowest number no automatic session name uses, now marked as used;
  // ReleaseSessionNumber frees it (a negative number is ignored).
  int AllocSessionNumber();
  void ReleaseSessionNumber(int number);
  // The session "Default", made with the component and freed with it.
  TKORVEXSession& DefaultSession() const { return *defaultSession_; }

 private:
  // Stores `value` and hands it to the engine through `apply` (which may
  // refuse it first); nothing when it equals the current value; refused
  // while active.
  template <typename T, typename Apply>
  void Change(T& field, T value, Apply&& apply);
  void ChangeText(std::string& field, std::string_view value, std::string_view what,
                  bool secret = false);
  void ChangeExtension(size_t which, std::string_view value);
  void ClearEvents();
  // Trigger and error dispatch (engine_component_triggers.cpp); the engine
  // calls them on the thread of the write.
  void BindTriggerHooks(bool on);
  void SetTrigger(TTriggerKind kind, TTriggerEvent handler);
  void SetErrorEvent(size_t slot, TErrorEvent handler);
  void DispatchTrigger(const TTriggerCall& call);
  void DispatchTriggerError(const TTriggerErrorCall& call, TErrorAction& action);
  // The record object of a cursor's write in progress (made on first use)
  // and its release when the write is over.
  TKORVEXRecord& RecordOf(TDataCursor& cursor);
  void EndRecord(TDataCursor& cursor);

  TEngineType engineType_ = TEngineType::etClient;
  std::string engineSignature_;
  bool largeFileSupport_ = false;
  bool filterRecordCounts_ = true;
  std::string lockFileName_;
  int32_t maxTableDataBufferSize_ = 0;
  int32_t maxTableDataBufferCount_ = 0;
  int32_t maxTableIndexBufferSize_ = 0;
  int32_t maxTableIndexBufferCount_ = 0;
  int32_t maxTableBlobBufferSize_ = 0;
  int32_t maxTableBlobBufferCount_ = 0;
  std::string extensions_[12];
  bool createTempTablesInDatabase_ = false;
  uint8_t tableFilterIndexThreshhold_ = 0;
  uint16_t tableReadLockWaitTime_ = 0;
  uint16_t tableReadLockRetryCount_ = 0;
  uint16_t tableWriteLockWaitTime_ = 0;
  uint16_t tableWriteLockRetryCount_ = 0;
  uint16_t tableTransLockWaitTime_ = 0;
  uint16_t tableTransLockRetryCount_ = 0;
  uint16_t tableMaxReadLockCount_ = 0;
  std::string serverName_;
  std::string serverDescription_;
  std::string serverMainAddress_;
  uint16_t serverMainPort_ = 0;
  int32_t serverMainThreadCacheSize_ = 0;
  std::string serverAdminAddress_;
  uint16_t serverAdminPort_ = 0;
  int32_t serverAdminThreadCacheSize_ = 0;
  bool serverEncryptedOnly_ = false;
  std::string serverEncryptionPassword_;
  std::string serverConfigFileName_;
  std::string serverConfigPassword_;

  TEngineNotifyEvent onStartup_;
  TEngineNotifyEvent onShutdown_;
  TKORVEXFunctions functions_;
  TCustomFunctionEvent onCustomFunction_;

  TTriggerEvent triggers_[6];
  TErrorEvent errorEvents_[3];
  std::mutex recordsLock_;
  std::map<TDataCursor*, std::unique_ptr<TKORVEXRecord>> records_;

  std::recursive_mutex sessionsLock_;
  std::vector<TKORVEXSession*> sessions_;  // registration order
  std::vector<bool> sessionNumbers_;       // numbers in use
  std::unique_ptr<TKORVEXSession> defaultSession_;
};

// The process's engine component. Raises EDatabaseError when none exists.
TKORVEXEngine& GetEngineComponent();
// The same, or null when none exists.
TKORVEXEngine* FindEngineComponent();

}  // namespace korvex
