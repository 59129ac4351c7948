// The hooks through which the engine calls application code on record
// operations (triggers and trigger errors) and on the database server's
// events, and the values each passes.
//
// A hook is a std::function; an empty one is "not set": the Do... operations
// of TDataEngine then do nothing and return their defaults. The server
// events call their hook only in server mode.
//
// Sessions, databases and cursors are borrowed for the duration of a call;
// a hook must not keep them.
//
// Threads: hooks are set while the engine is inactive; the Do... operations
// are called by whichever engine thread runs the record operation or the
// server connection, so a hook must be safe to call from several threads.
#pragma once

#include <array>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace korvex {

class TDataDirectory;
class TDataCursor;

// What the engine needs of a session around application code: application
// code in a trigger or a server procedure must work through the session like
// a client application, so the session is switched into client mode for the
// call. The session class implements it.
class TClientModeSession {
 public:
  virtual ~TClientModeSession() = default;
  virtual bool ClientMode() const = 0;
  virtual void SetClientMode(bool on) = 0;
};

enum class TTriggerKind : uint8_t {
  BeforeInsert = 0,
  AfterInsert = 1,
  BeforeUpdate = 2,
  AfterUpdate = 3,
  BeforeDelete = 4,
  AfterDelete = 5,
};

enum class TTriggerErrorKind : uint8_t { Insert = 0, Update = 1, Delete = 3 };

// What an error handler asks the failed record operation to do.
enum class TErrorAction : uint8_t { Fail = 0, Abort = 1, Retry = 2 };

// The silent abort: an error handler answered Abort, so the record operation
// ends without an error to show.
class ERecordOperationAborted : public std::exception {
 public:
  const char* what() const noexcept override { return "Operation aborted"; }
};

struct TTriggerCall {
  TTriggerKind Kind = TTriggerKind::BeforeInsert;
  TClientModeSession* Session = nullptr;
  TDataDirectory* Database = nullptr;
  TDataCursor* Cursor = nullptr;
  int32_t RecordNumber = -1;  // -1 for a record that has none yet
  const uint8_t* RecordImage = nullptr;
  uint8_t* CurrentRecord = nullptr;
};

struct TTriggerErrorCall {
  TTriggerErrorKind Kind = TTriggerErrorKind::Insert;
  TClientModeSession* Session = nullptr;
  TDataDirectory* Database = nullptr;
  TDataCursor* Cursor = nullptr;
  int32_t RecordNumber = -1;
  const uint8_t* RecordImage = nullptr;
  std::exception_ptr Error{};
};

using TTriggerHook = std::function<void(const TTriggerCall& call)>;
// Sets `action`, which starts as Fail.
using TTriggerErrorHook =
    std::function<void(const TTriggerErrorCall& call, TErrorAction& action)>;

// The server's 416-byte log record, as stored and sent; its fields belong to
// the server.
inline constexpr size_t kLogRecordSize = 416;
using TLogRecordImage = std::array<uint8_t, kLogRecordSize>;

// Whatever the application attaches to a server connection; null by default.
using TServerUserData = std::shared_ptr<void>;

// The parameters of a server procedure call, as the server received them.
struct TServerProcedureParams {
  int32_t Count = 0;
  std::span<const uint8_t> Buffer{};
};

struct TServerProcedureResult {
  int32_t OutputCount = 0;
  std::vector<uint8_t> Buffer;  // empty: no output
};

using TServerNotifyHook = std::function<void()>;
using TServerLogEventHook = std::function<void(const TLogRecordImage& record)>;
using TServerLogCountHook = std::function<int32_t()>;
using TServerLogRecordHook = std::function<void(int32_t recordNumber, TLogRecordImage& record)>;
using TServerConnectHook =
    std::function<TServerUserData(bool isEncrypted, std::string_view connectAddress)>;
using TServerReconnectHook = std::function<void(bool isEncrypted, std::string_view connectAddress,
                                                const TServerUserData& userData)>;
using TServerLoginHook =
    std::function<void(std::string_view userName, const TServerUserData& userData)>;
using TServerUserDataHook = std::function<void(const TServerUserData& userData)>;
using TServerDisconnectHook = std::function<void(const TServerUserData& userData,
                                                 std::string_view lastConnectAddress)>;
using TServerScheduledEventHook = std::function<void(std::string_view eventName, bool& completed)>;
using TServerProcedureHook = std::function<TServerProcedureResult(
    TClientModeSession& serverSession, std::string_view procedureName,
    const TServerProcedureParams& inputParams)>;

}  // namespace korvex
