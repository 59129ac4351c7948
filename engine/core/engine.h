// TDataEngine: the one engine object of a process.
//
// It holds the engine-wide settings (engine type, signature, file
// extensions, buffer budgets, lock timing, large-file mode), the limits and
// byte-range lock layout that Startup derives from them, the locale list,
// the custom-function table and the application hooks (encryption,
// compression, custom functions, triggers, server events). Every part of the
// engine reaches it through Engine().
//
// Ownership: the engine component (engine_services.h) owns the object; the
// object owns its sessions (session.h), its locales, its function table, its
// hooks and the open-file registry that the file layer installs into it
// (TOpenFileRegistry below). Sessions outlive Shutdown; they go when their
// owner frees them or with the engine object, before its files.
//
// Threads: settings are written only while the engine is inactive (before
// Startup, after Shutdown), by the thread that drives the component; while
// it is active they are read-only and any thread may read them. Startup and
// Shutdown are called by one thread at a time. The five locks guard what
// their comments say; GeneralLock and SessionsLock are outer locks, the two
// file-list locks are never held together nor around another engine lock.
//
// The error context is not a field of this object: engine_error.h keeps it
// per thread, so two threads that fail at once never see each other's
// context.
#pragma once

#include "engine/core/custom_functions.h"
#include "engine/core/engine_hooks.h"
#include "engine/core/event_hooks.h"
#include "engine/core/fulltext_words.h"
#include "engine/support/locale_catalog.h"
#include "engine/support/md5.h"
#include "engine/support/safe_object.h"  // kDefaultEngineSignature
#include "platform/core/format_settings.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace korvex {

inline constexpr std::string_view kDefaultLockFileName = "korvex.lck";
// The name of the in-memory database.
inline constexpr std::string_view kMemoryDatabaseName = "Memory";

enum class TEngineType : uint8_t { etClient = 0, etServer = 1 };

// What Startup hands on to the database server in server mode. The
// component's defaults live with the component (engine_services.h); this
// record carries no default password of its own.
struct TServerSettings {
  std::string ServerName;
  std::string ServerDescription;
  std::string ServerMainAddress;  // empty: all addresses
  uint16_t ServerMainPort = 0;
  int32_t ServerMainThreadCacheSize = 0;
  std::string ServerAdminAddress;
  uint16_t ServerAdminPort = 0;
  int32_t ServerAdminThreadCacheSize = 0;
  bool ServerEncryptedOnly = false;
  std::string ServerEncryptionPassword;
  std::string ServerConfigFileName;
  std::string ServerConfigPassword;
};

// The open-file registry (lists of disk and memory files) belongs to the
// file layer, which installs one into the engine on first use. The engine
// asks it to drop every file object when it shuts down and when it dies.
class TOpenFileRegistry {
 public:
  virtual ~TOpenFileRegistry() = default;
  // Frees every disk file object (closing its operating-system handle);
  // takes DiskFilesLock itself.
  virtual void FreeDiskFiles() = 0;
  // Frees every in-memory file: the content of the "Memory" database is
  // lost. Takes MemoryFilesLock itself.
  virtual void FreeMemoryFiles() = 0;
};

// What the engine needs of the database server of server mode. The server
// lives in a layer above the engine core (engine/server); that layer installs
// a factory (TDataEngine::SetServerFactory), and Startup in server mode
// creates the server through it. Destroying the server stops its listeners,
// joins its threads and saves its configuration.
class TEngineServer {
 public:
  virtual ~TEngineServer() = default;
  virtual void StartAdminServer() = 0;
  virtual void StartMainServer() = 0;
};

class TDataEngine;
// Creates the server from the settings; raises when it cannot be created
// (the engine then stays inactive).
using TServerFactory =
    std::function<std::unique_ptr<TEngineServer>(TDataEngine& engine, const TServerSettings&)>;

// The number, date and time formats of a locale. The upgrade of old tables
// reads their texts with the formats of the table's locale; it passes this
// value explicitly to the parsers and never installs it process-wide, so
// other threads keep their formats.
struct TDataFormatSettings {
  std::string CurrencyString;
  int32_t CurrencyFormat = 0;
  int32_t NegCurrFormat = 0;
  int32_t CurrencyDecimals = 2;
  // Separators, date and time patterns, AM/PM texts, month and day names.
  varnis::platform::FormatSettings Format;
};

// Default table version: 6 ("4.00").
inline constexpr uint8_t kCurrentTableVersion = 6;

class TDataSession;

class TDataEngine {
 public:
  // Sets the defaults below and loads the locale list.
  TDataEngine();
  // Shutdown, then frees locales, files and hooks.
  ~TDataEngine();
  TDataEngine(const TDataEngine&) = delete;
  TDataEngine& operator=(const TDataEngine&) = delete;

  // ---- State -------------------------------------------------------------
  bool Active() const { return active_; }
  bool ServerMode() const { return EngineType == TEngineType::etServer; }

  // ---- Settings (write only while inactive) -------------------------------
  TEngineType EngineType = TEngineType::etClient;
  bool LargeFileSupport = false;
  // The lock file of every database directory; Startup replaces it by the
  // name the component passes.
  std::string LockFileName{kDefaultLockFileName};

  // Every extension carries its leading dot.
  std::string TableDataExtension = ".dat";
  std::string TableIndexExtension = ".idx";
  std::string TableBlobExtension = ".blb";
  std::string TableDataBackupExtension = ".dbk";
  std::string TableIndexBackupExtension = ".ibk";
  std::string TableBlobBackupExtension = ".bbk";
  std::string TableDataUpgradeExtension = ".dup";
  std::string TableIndexUpgradeExtension = ".iup";
  std::string TableBlobUpgradeExtension = ".bup";
  std::string TableDataTempExtension = ".dat";
  std::string TableIndexTempExtension = ".idx";
  std::string TableBlobTempExtension = ".blb";

  // Upgrades and alterations put their work files into the database
  // directory instead of the session's private directory.
  bool CreateTempTablesInDatabase = false;

  // Cache budgets of the three table files, in bytes and in buffers.
  int32_t MaxTableDataBufferSize = 32768;
  int32_t MaxTableDataBufferCount = 8192;
  int32_t MaxTableIndexBufferSize = 65536;
  int32_t MaxTableIndexBufferCount = 8192;
  int32_t MaxTableBlobBufferSize = 32768;
  int32_t MaxTableBlobBufferCount = 8192;

  uint8_t TableFilterIndexThreshhold = 1;
  // Pause between tries (ms) and number of tries of the lock protocol.
  uint16_t TableReadLockWaitTime = 3;
  uint16_t TableReadLockRetryCount = 32768;
  uint16_t TableWriteLockWaitTime = 3;
  uint16_t TableWriteLockRetryCount = 32768;
  uint16_t TableTransLockWaitTime = 3;
  uint16_t TableTransLockRetryCount = 32768;
  uint16_t TableMaxReadLockCount = 100;
  // The lock file's own read and write locks (lock_file.h). Not settings of
  // the component: fixed at these values, kept here so that tests can
  // shorten them as they shorten the table lock settings.
  uint16_t LockFileLockWaitTime = 3;
  uint16_t LockFileLockRetryCount = 32768;

  // ---- Signature ----------------------------------------------------------
  const std::string& EngineSignature() const { return engineSignature_; }
  // MD5 of the signature's characters; what files and messages carry.
  const TMD5Digest& EngineSignatureDigest() const { return engineSignatureDigest_; }
  // Stores the text and recomputes the digest. Only while inactive.
  void SetEngineSignature(std::string_view text);

  // ---- Limits and lock layout (set by Startup) -----------------------------
  int64_t MaxTableFileSize = 0;
  int32_t MaxRecordCount = 0;
  int64_t LockAreaTop = 0;          // top of the lock file's lock area
  int64_t RecordLockTop = 0;        // top of the record-lock area of data files
  int64_t LockFileRegionSize = 0;   // lock-file read/write region below LockAreaTop
  int64_t TransactionLockSize = 0;  // database transaction lock
  int64_t TableReadRegionSize = 0;  // read region of one table slot
  int64_t TableWriteRegionSize = 0; // write region of one table slot
  int64_t DatabaseWriteLockSize = 0;
  int64_t RecordLockRegionSize = 0; // = MaxRecordCount
  int64_t LockFileRegionStart = 0;  // = LockAreaTop - LockFileRegionSize
  int64_t TableRegionBase = 0;      // = LockFileRegionStart - TransactionLockSize
  int64_t RecordLockBase = 0;       // = RecordLockTop - RecordLockRegionSize
  int64_t SemaphoreCount = 0;       // semaphores per table

  // ---- Locales --------------------------------------------------------------
  void LoadLocales();
  void FreeLocales();
  const TDataLocaleList& Locales() const { return locales_; }
  bool IsLocaleIdValid(uint32_t localeId) const;
  bool IsLocaleNameValid(std::string_view name) const;
  uint32_t LocaleIdFromName(std::string_view name) const;
  const SortTable& GetSortTable(uint32_t localeId) const;
  // Locale 0: fixed neutral formats (decimal ".", date "yyyy-mm-dd"); the
  // other known locales: their own formats; an unknown id: the fallbacks
  // ("$", "M/d/yyyy", English names).
  TDataFormatSettings GetLocaleFormatSettings(uint32_t localeId) const;

  // ---- Table versions -------------------------------------------------------
  static bool IsTableVersionKnown(uint8_t version);
  // "1.00" ... "4.00" for 0..6; empty for any other byte.
  static std::string GetTableVersionText(uint8_t version);

  // ---- Start and stop -------------------------------------------------------
  // Derives limits and lock layout from the settings, loads the custom
  // functions, in server mode creates the database server through the
  // installed factory, and sets Active. Server mode without a factory raises
  // an engine error before anything changes; a factory that raises leaves
  // the engine inactive.
  void Startup(std::string_view lockFileName, const TServerSettings& serverSettings);
  // Frees the server (stopping it), the custom functions, every disk file
  // and every in-memory file (the "Memory" database is empty afterwards);
  // clears Active.
  void Shutdown();
  // The factory of the database server; set while the engine is inactive.
  void SetServerFactory(TServerFactory factory);
  // In server mode they start the listeners; otherwise they do nothing.
  void StartAdminServer();
  void StartMainServer();

  // ---- Sessions (under SessionsLock) ----------------------------------------
  // A new local session, owned by the engine.
  TDataSession& CreateSession();
  // Frees the session when it is one of the engine's; otherwise nothing.
  void FreeSession(TDataSession* session);
  // Frees every session, the last first.
  void FreeSessions();
  size_t SessionCount();

  // ---- The five locks ---------------------------------------------------
  // GeneralLock: work that must not overlap across the engine (the upgrade).
  void LockGeneral() { generalLock_.lock(); }
  void UnlockGeneral() { generalLock_.unlock(); }
  std::recursive_mutex& GeneralLock() { return generalLock_; }
  // ErrorContextLock: kept for callers that build an error from shared
  // state; the error context itself is per thread.
  std::recursive_mutex& ErrorContextLock() { return errorContextLock_; }
  // DiskFilesLock / MemoryFilesLock: the file registry's two lists and their
  // lookup-then-create sequences.
  std::recursive_mutex& DiskFilesLock() { return diskFilesLock_; }
  std::recursive_mutex& MemoryFilesLock() { return memoryFilesLock_; }
  // SessionsLock: the session list.
  std::recursive_mutex& SessionsLock() { return sessionsLock_; }
  void EnterErrorContext() { errorContextLock_.lock(); }
  void LeaveErrorContext() { errorContextLock_.unlock(); }
  void EnterDiskFiles() { diskFilesLock_.lock(); }
  void LeaveDiskFiles() { diskFilesLock_.unlock(); }
  void EnterMemoryFiles() { memoryFilesLock_.lock(); }
  void LeaveMemoryFiles() { memoryFilesLock_.unlock(); }
  void EnterSessions() { sessionsLock_.lock(); }
  void LeaveSessions() { sessionsLock_.unlock(); }

  // ---- Open-file registry -------------------------------------------------
  // The installed registry, or null. The file layer calls
  // GetOrInstallFileRegistry with a factory; the first caller's factory runs
  // once and every later caller gets the same object.
  TOpenFileRegistry* FileRegistry() const;
  template <typename Factory>
  TOpenFileRegistry& GetOrInstallFileRegistry(Factory&& makeRegistry) {
    std::lock_guard<std::mutex> guard(registryInstallLock_);
    if (!fileRegistry_) fileRegistry_ = makeRegistry();
    return *fileRegistry_;
  }

  // ---- Encryption and compression (engine_hooks.cpp) ----------------------
  TCipherContext CryptoInit(const void* key, int keyLength);
  void EncryptBlock(TCipherContext& context, uint8_t* block);
  void DecryptBlock(TCipherContext& context, uint8_t* block);
  void CryptoReset(TCipherContext& context);
  // In place over the whole 8-byte blocks; the tail stays plain; the chain
  // is reset afterwards in every case.
  void EncryptBuffer(TCipherContext& context, void* buffer, size_t length);
  void DecryptBuffer(TCipherContext& context, void* buffer, size_t length);
  // 15001 / 15002 on any failure.
  std::vector<uint8_t> CompressBuffer(const void* input, size_t inputLength, uint8_t level);
  // Output above `maxOutput` bytes counts as corrupt input (15002); callers
  // that know the uncompressed size pass it.
  std::vector<uint8_t> DecompressBuffer(const void* input, size_t inputLength,
                                        size_t maxOutput = SIZE_MAX);

  void SetOnCryptoInit(TCryptoInitHook hook);
  void SetOnEncryptBlock(TCryptoBlockHook hook);
  void SetOnDecryptBlock(TCryptoBlockHook hook);
  void SetOnCryptoReset(TCryptoResetHook hook);
  void SetOnCompress(TCompressHook hook);
  void SetOnDecompress(TDecompressHook hook);

  // ---- Full-text filters (set by the component, used by the text index) ---
  void SetOnTextIndexFilter(TTextIndexFilterHook hook);
  void SetOnTextIndexTokenFilter(TTextIndexTokenFilterHook hook);
  const TTextIndexFilterHook& OnTextIndexFilter() const { return onTextIndexFilter_; }
  const TTextIndexTokenFilterHook& OnTextIndexTokenFilter() const {
    return onTextIndexTokenFilter_;
  }
  // The word rules of fulltext_words.h with this engine's two hooks: the
  // text the filter hook leaves (the given one when it raises), whether the
  // token hook keeps a word (yes when it raises), and the words of a text
  // (with `wildcard` a "*" belongs to a word; `counting` numbers each word
  // by its occurrences, else by its first position).
  std::string DoTextIndexFilter(std::string_view tableName, std::string_view fieldName,
                                std::string_view text) const;
  bool DoTextIndexTokenFilter(std::string_view tableName, std::string_view fieldName,
                              std::string_view word) const;
  void ExtractWords(std::string_view tableName, std::string_view fieldName, bool wildcard,
                    bool counting, const CharSet& includeChars, const CharSet& spaceChars,
                    TTextWordList& words, std::string_view text) const;
  // The parameters a table's text index starts from.
  static void GetDefaultTextIndexParams(TLocaleStringList& stopWords, CharSet& spaceChars,
                                        CharSet& includeChars);

  // ---- Custom functions (custom_functions.cpp) -----------------------------
  void SetFunctionsLoader(TFunctionsLoaderHook hook);
  void SetOnCustomFunction(TCustomFunctionHook hook);
  const TCustomFunctionTable& Functions() const { return functions_; }
  // The first function whose name equals `name`, case-insensitively; null
  // when none.
  const TCustomFunction* FindFunction(std::string_view name) const;
  // The hook's result, or nullopt (a NULL result) when no hook is set or the
  // hook gives none.
  std::optional<std::vector<uint8_t>> DoCustomFunction(const TCustomFunctionCall& call);

  // ---- Triggers and server events (event_hooks.cpp) ------------------------
  void SetTriggerHandler(TTriggerHook hook);
  void SetTriggerErrorHandler(TTriggerErrorHook hook);
  void DoTrigger(const TTriggerCall& call);
  TErrorAction DoTriggerError(const TTriggerErrorCall& call);

  void SetOnServerStart(TServerNotifyHook hook);
  void SetOnServerStop(TServerNotifyHook hook);
  void SetOnServerLogEvent(TServerLogEventHook hook);
  void SetOnServerLogCount(TServerLogCountHook hook);
  void SetOnServerLogRecord(TServerLogRecordHook hook);
  void SetOnServerConnect(TServerConnectHook hook);
  void SetOnServerReconnect(TServerReconnectHook hook);
  void SetOnServerLogin(TServerLoginHook hook);
  void SetOnServerLogout(TServerUserDataHook hook);
  void SetOnServerDisconnect(TServerDisconnectHook hook);
  void SetOnServerScheduledEvent(TServerScheduledEventHook hook);
  void SetOnServerProcedure(TServerProcedureHook hook);

  void DoServerStart();
  void DoServerStop();
  void DoServerLogEvent(const TLogRecordImage& record);
  int32_t DoServerLogCount();
  void DoServerLogRecord(int32_t recordNumber, TLogRecordImage& record);
  TServerUserData DoServerConnect(bool isEncrypted, std::string_view connectAddress);
  void DoServerReconnect(bool isEncrypted, std::string_view connectAddress,
                         const TServerUserData& userData);
  void DoServerLogin(std::string_view userName, const TServerUserData& userData);
  void DoServerLogout(const TServerUserData& userData);
  void DoServerDisconnect(const TServerUserData& userData, std::string_view lastConnectAddress);
  void DoServerScheduledEvent(std::string_view eventName, bool& completed);
  TServerProcedureResult DoServerProcedure(TClientModeSession& serverSession,
                                           std::string_view procedureName,
                                           const TServerProcedureParams& inputParams);

 private:
  void ComputeLimitsAndLockLayout();
  void LoadFunctions();
  void FreeFunctions();

  bool active_ = false;
  std::string engineSignature_;
  TMD5Digest engineSignatureDigest_{};
  TServerFactory serverFactory_;
  std::unique_ptr<TEngineServer> server_;

  std::recursive_mutex generalLock_;
  std::recursive_mutex errorContextLock_;
  std::recursive_mutex diskFilesLock_;
  std::recursive_mutex memoryFilesLock_;
  std::recursive_mutex sessionsLock_;
  std::vector<std::unique_ptr<TDataSession>> sessions_;  // guarded by sessionsLock_

  TDataLocaleList locales_;

  mutable std::mutex registryInstallLock_;
  std::unique_ptr<TOpenFileRegistry> fileRegistry_;

  TCustomFunctionTable functions_;

  TCryptoInitHook onCryptoInit_;
  TCryptoBlockHook onEncryptBlock_;
  TCryptoBlockHook onDecryptBlock_;
  TCryptoResetHook onCryptoReset_;
  TCompressHook onCompress_;
  TDecompressHook onDecompress_;
  TTextIndexFilterHook onTextIndexFilter_;
  TTextIndexTokenFilterHook onTextIndexTokenFilter_;
  TCustomFunctionHook onCustomFunction_;
  TFunctionsLoaderHook functionsLoader_;
  TTriggerHook triggerHandler_;
  TTriggerErrorHook triggerErrorHandler_;
  TServerNotifyHook onServerStart_;
  TServerNotifyHook onServerStop_;
  TServerLogEventHook onServerLogEvent_;
  TServerLogCountHook onServerLogCount_;
  TServerLogRecordHook onServerLogRecord_;
  TServerConnectHook onServerConnect_;
  TServerReconnectHook onServerReconnect_;
  TServerLoginHook onServerLogin_;
  TServerUserDataHook onServerLogout_;
  TServerDisconnectHook onServerDisconnect_;
  TServerScheduledEventHook onServerScheduledEvent_;
  TServerProcedureHook onServerProcedure_;
};

// The process's engine object: that of the engine host (GetEngineHost,
// engine_services.h).
TDataEngine& Engine();

}  // namespace korvex
