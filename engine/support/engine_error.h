// Engine errors: the one exception type of the engine, its codes and context.
//
// Every failure inside the engine core, the SQL engine and the server leaves
// as an EKORVEXEngineError. It carries a 16-bit engine code and the error
// context: the texts and numbers that the message of that code names (table,
// field, index, SQL line and column, ...). The message of the exception is
// "KORVEX Engine Error # <code> <text>", the text coming from the message
// table (error_messages.h) filled from the context.
//
// The context a raise fills in is per thread: a thread stores the items of
// its error and raises, and the exception copies them at once, so an
// exception always carries exactly the context of its own raise even while
// other threads raise at the same time. The pending operating-system and
// socket error that the next raise picks up are per thread too: they belong
// to the thread whose call failed.
//
// Texts are engine texts (Windows-1252 bytes, as the tables store them);
// lengths and cuts are in bytes.
//
// Every function here may be called from any thread. The exception is a
// value: copying it copies code, context and message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>

#include "engine/support/os_errors.h"  // KORVEX_OSENOENT .. KORVEX_OSUNKNOWN
#include "platform/core/database_error.h"

namespace korvex {

// Engine error codes. Applications and the remote protocol rely on these
// numbers; they never change. The operating-system codes 11010 .. 11047 are
// defined with the operating-system layer (os_errors.h).
inline constexpr uint16_t KORVEX_NONE = 0;
inline constexpr uint16_t KORVEX_BOF = 8705;
inline constexpr uint16_t KORVEX_EOF = 8706;
inline constexpr uint16_t KORVEX_KEYORRECDELETED = 8708;
inline constexpr uint16_t KORVEX_NOCURRREC = 8709;
inline constexpr uint16_t KORVEX_RECNOTFOUND = 8710;
inline constexpr uint16_t KORVEX_ENDOFBLOB = 8711;
inline constexpr uint16_t KORVEX_HEADERCORRUPT = 8961;
inline constexpr uint16_t KORVEX_FILECORRUPT = 8962;
inline constexpr uint16_t KORVEX_MEMOCORRUPT = 8963;
inline constexpr uint16_t KORVEX_INDEXCORRUPT = 8965;
inline constexpr uint16_t KORVEX_READERR = 9217;
inline constexpr uint16_t KORVEX_WRITEERR = 9218;
inline constexpr uint16_t KORVEX_RECTOOBIG = 9477;
inline constexpr uint16_t KORVEX_TABLEFULL = 9479;
inline constexpr uint16_t KORVEX_DATABASEFULL = 9480;
inline constexpr uint16_t KORVEX_INTERNALLIMIT = 9482;
inline constexpr uint16_t KORVEX_INDEXLIMIT = 9487;
inline constexpr uint16_t KORVEX_FLDLIMIT = 9492;
inline constexpr uint16_t KORVEX_OPENBLOBLIMIT = 9494;
inline constexpr uint16_t KORVEX_BLOBLIMIT = 9498;
inline constexpr uint16_t KORVEX_KEYVIOL = 9729;
inline constexpr uint16_t KORVEX_MINVALERR = 9730;
inline constexpr uint16_t KORVEX_MAXVALERR = 9731;
inline constexpr uint16_t KORVEX_REQDERR = 9732;
inline constexpr uint16_t KORVEX_OUTOFRANGE = 9985;
inline constexpr uint16_t KORVEX_PRIMARYKEYREDEFINE = 9993;
inline constexpr uint16_t KORVEX_INVALIDBLOBOFFSET = 9998;
inline constexpr uint16_t KORVEX_INVALIDFLDTYPE = 10000;
inline constexpr uint16_t KORVEX_INVALIDVCHKSTRUCT = 10006;
inline constexpr uint16_t KORVEX_INDEXNAMEREQUIRED = 10010;
inline constexpr uint16_t KORVEX_INVALIDPASSWORD = 10015;
inline constexpr uint16_t KORVEX_INVALIDINDEXNAME = 10022;
inline constexpr uint16_t KORVEX_INVALIDIDXDESC = 10023;
inline constexpr uint16_t KORVEX_INVALIDKEY = 10026;
inline constexpr uint16_t KORVEX_INDEXEXISTS = 10027;
inline constexpr uint16_t KORVEX_INVALIDBLOBLEN = 10029;
inline constexpr uint16_t KORVEX_INVALIDBLOBHANDLE = 10030;
inline constexpr uint16_t KORVEX_TABLEOPEN = 10031;
inline constexpr uint16_t KORVEX_INVALIDFIELDNAME = 10038;
inline constexpr uint16_t KORVEX_NOSUCHFILTER = 10050;
inline constexpr uint16_t KORVEX_INVALIDFILTER = 10051;
inline constexpr uint16_t KORVEX_LOCKREADLOCK = 10221;
inline constexpr uint16_t KORVEX_LOCKREADUNLOCK = 10222;
inline constexpr uint16_t KORVEX_LOCKWRITELOCK = 10223;
inline constexpr uint16_t KORVEX_LOCKWRITEUNLOCK = 10224;
inline constexpr uint16_t KORVEX_READLOCK = 10225;
inline constexpr uint16_t KORVEX_READUNLOCK = 10226;
inline constexpr uint16_t KORVEX_WRITELOCK = 10227;
inline constexpr uint16_t KORVEX_WRITEUNLOCK = 10228;
inline constexpr uint16_t KORVEX_TRANSLOCK = 10229;
inline constexpr uint16_t KORVEX_TRANSUNLOCK = 10230;
inline constexpr uint16_t KORVEX_LOCKED = 10241;
inline constexpr uint16_t KORVEX_UNLOCKFAILED = 10242;
inline constexpr uint16_t KORVEX_NEEDEXCLACCESS = 10253;
inline constexpr uint16_t KORVEX_RECLOCKFAILED = 10258;
inline constexpr uint16_t KORVEX_NOTSUFFTABLERIGHTS = 10498;
inline constexpr uint16_t KORVEX_NOTABLOB = 10753;
inline constexpr uint16_t KORVEX_REMOTECOMMLOST = 11276;
inline constexpr uint16_t KORVEX_REMOTEENCRYPTREQ = 11277;
inline constexpr uint16_t KORVEX_REMOTEUNKNOWN = 11279;
inline constexpr uint16_t KORVEX_REMOTECONNECT = 11280;
inline constexpr uint16_t KORVEX_REMOTENOLOGIN = 11281;
inline constexpr uint16_t KORVEX_REMOTEMAXCONNECT = 11282;
inline constexpr uint16_t KORVEX_REMOTEADDRESSBLOCK = 11283;
// Marks a server callback in the remote protocol; it has no message.
inline constexpr uint16_t KORVEX_REMOTECALLBACK = 11284;
inline constexpr uint16_t KORVEX_REMOTECALLBACKERR = 11285;
inline constexpr uint16_t KORVEX_REMOTEVERSION = 11286;
inline constexpr uint16_t KORVEX_REMOTEINVLOGIN = 11287;
inline constexpr uint16_t KORVEX_REMOTENOTAUTH = 11288;
inline constexpr uint16_t KORVEX_REMOTENOTADMIN = 11289;
inline constexpr uint16_t KORVEX_REMOTEINVUSER = 11290;
inline constexpr uint16_t KORVEX_REMOTENOUSER = 11291;
inline constexpr uint16_t KORVEX_REMOTEDUPUSER = 11292;
inline constexpr uint16_t KORVEX_REMOTEINVDB = 11293;
inline constexpr uint16_t KORVEX_REMOTENODB = 11294;
inline constexpr uint16_t KORVEX_REMOTEDUPDB = 11295;
inline constexpr uint16_t KORVEX_REMOTEINVDBUSER = 11296;
inline constexpr uint16_t KORVEX_REMOTENODBUSER = 11297;
inline constexpr uint16_t KORVEX_REMOTEDUPDBUSER = 11298;
// 11299 .. 11307 (procedures, procedure users, events) have messages but no
// constant names of their own in the engine's vocabulary; these names are for
// code only and are not reported by GetErrorName.
inline constexpr uint16_t kErrorRemoteInvProc = 11299;
inline constexpr uint16_t kErrorRemoteNoProc = 11300;
inline constexpr uint16_t kErrorRemoteDupProc = 11301;
inline constexpr uint16_t kErrorRemoteInvProcUser = 11302;
inline constexpr uint16_t kErrorRemoteNoProcUser = 11303;
inline constexpr uint16_t kErrorRemoteDupProcUser = 11304;
inline constexpr uint16_t kErrorRemoteInvEvent = 11305;
inline constexpr uint16_t kErrorRemoteNoEvent = 11306;
inline constexpr uint16_t kErrorRemoteDupEvent = 11307;
inline constexpr uint16_t KORVEX_REMOTEINVREQUEST = 11308;
inline constexpr uint16_t KORVEX_IMPORTERROR = 11309;
inline constexpr uint16_t KORVEX_EXPORTERROR = 11310;
inline constexpr uint16_t KORVEX_LOADSTREAMERROR = 11312;
inline constexpr uint16_t KORVEX_SAVESTREAMERROR = 11313;
inline constexpr uint16_t KORVEX_TRIGGERERROR = 11314;
inline constexpr uint16_t KORVEX_SQLPARSE = 11949;
inline constexpr uint16_t KORVEX_SQLEXEC = 11950;
inline constexpr uint16_t KORVEX_OLDVERSION = 12035;
inline constexpr uint16_t KORVEX_BADSIGNATURE = 12036;
inline constexpr uint16_t KORVEX_SEARCHCOLREQD = 12292;
inline constexpr uint16_t KORVEX_TABLEEXISTS = 13060;
inline constexpr uint16_t KORVEX_COMPRESS = 15001;
inline constexpr uint16_t KORVEX_UNCOMPRESS = 15002;
inline constexpr uint16_t KORVEX_CANNOTLOADLDDRV = 15878;

// Longest text an item of the context keeps; longer texts are cut, never
// refused, so a raise can never fail over its own context.
inline constexpr size_t kErrorContextTextMax = 255;

// The texts and numbers that the message of an engine code names. An empty
// text and a zero number mean "not given".
struct ErrorContext {
  uint16_t code = 0;
  uint32_t osError = 0;     // engine code of the last failed OS file call
  int32_t socketError = 0;  // last socket error of the remote client
  std::string serverAddress = {};
  std::string user = {};
  std::string database = {};
  std::string table = {};  // for file errors the file name
  std::string field = {};
  std::string index = {};
  std::string message = {};  // parser or filter message, import problem, ...
  std::string procedure = {};
  std::string event = {};
  int32_t line = 0;
  int32_t column = 0;
};

// The items a caller gives to RaiseError. Designated initialisers keep the
// call sites readable: RaiseError(KORVEX_KEYVIOL, {.table = t, .index = i}).
struct ErrorItems {
  std::string_view serverAddress = {};
  std::string_view user = {};
  std::string_view database = {};
  std::string_view table = {};
  std::string_view field = {};
  std::string_view index = {};
  std::string_view message = {};
  std::string_view procedure = {};
  std::string_view event = {};
  int32_t line = 0;
  int32_t column = 0;
};

// The engine's exception. Built only by RaiseEngineError / RaiseError (or
// directly from a context, e.g. when the remote client rebuilds an error the
// server sent). It is a data-access error (EDatabaseError) like the errors
// the data-set components raise themselves.
class EKORVEXEngineError : public varnis::platform::EDatabaseError {
 public:
  // Builds the exception from a full context: message text from the table,
  // message "KORVEX Engine Error # <code> <text>".
  explicit EKORVEXEngineError(const ErrorContext& context);

  uint16_t ErrorCode() const { return context_.code; }
  uint32_t ErrorOSCode() const { return context_.osError; }
  int32_t ErrorSocketCode() const { return context_.socketError; }
  const std::string& ErrorServer() const { return context_.serverAddress; }
  const std::string& ErrorUserName() const { return context_.user; }
  const std::string& ErrorDatabaseName() const { return context_.database; }
  const std::string& ErrorTableName() const { return context_.table; }
  const std::string& ErrorFieldName() const { return context_.field; }
  const std::string& ErrorIndexName() const { return context_.index; }
  const std::string& ErrorMessage() const { return context_.message; }
  const std::string& ErrorProcedureName() const { return context_.procedure; }
  const std::string& ErrorEventName() const { return context_.event; }
  int32_t ErrorLine() const { return context_.line; }
  int32_t ErrorColumn() const { return context_.column; }

  const ErrorContext& Context() const { return context_; }

 protected:
  // For a layer that hands engine errors on in another text encoding: the
  // context and the whole message as that layer converted them, taken as
  // they are.
  EKORVEXEngineError(ErrorContext context, const std::string& message);

 private:
  // Takes a context whose texts are already cut.
  EKORVEXEngineError(ErrorContext&& context, int);

  ErrorContext context_;
};

// Raises the error with the given context items: clears the calling thread's
// context, stores the code, the thread's pending OS and socket error (then
// resets both to 0) and the items (each cut to 255 characters), and throws.
[[noreturn]] void RaiseError(uint16_t code, const ErrorItems& items = {});

// Raises an EKORVEXEngineError for the code from the calling thread's current
// error context (what the last RaiseError / StoreErrorContext stored), with
// the code replaced by the given one.
[[noreturn]] void RaiseEngineError(uint16_t code);

// Stores a context as the calling thread's current error context without
// raising (texts cut to 255 characters). RaiseEngineError then raises with it.
void StoreErrorContext(const ErrorContext& context);

// The calling thread's current error context.
ErrorContext CurrentErrorContext();

// Maps the calling thread's last operating-system error to an engine code
// (11010 .. 11047, or 0 when the last call succeeded), keeps it as the
// thread's pending OS error for the next raise, and returns it.
uint32_t LastOSError();

// The calling thread's pending OS and socket error, which the next raise on
// this thread carries and then resets.
uint32_t PendingOSError();
void SetPendingOSError(uint32_t engineCode);
int32_t LastSocketError();
void SetLastSocketError(int32_t socketError);

// The code of an exception: the engine code of an EKORVEXEngineError,
// KORVEX_OSUNKNOWN (11047) for any other exception. Never throws.
uint16_t ErrorCodeOf(const std::exception& e) noexcept;
// The same for the exception being handled (inside a catch block); 11047
// when it is not an engine error or nothing is being handled.
uint16_t ErrorCodeOf(std::exception_ptr e) noexcept;

}  // namespace korvex
