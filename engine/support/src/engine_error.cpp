// The engine's exception, the per-thread error context and raising.
//
// Each thread keeps its own error context and its own pending OS and socket
// error. Raising fills the calling thread's context and the exception copies
// it before it leaves, so no lock is needed and no thread's exception can
// carry another thread's texts.

#include "engine/support/engine_error.h"

#include <string>
#include <utility>

#include "engine/support/error_messages.h"

namespace korvex {

namespace {

thread_local ErrorContext tContext;
thread_local uint32_t tPendingOSError = 0;
thread_local int32_t tPendingSocketError = 0;

std::string CutText(std::string_view text) {
  return std::string(text.substr(0, kErrorContextTextMax));
}

void CutInPlace(std::string& text) {
  if (text.size() > kErrorContextTextMax) text.resize(kErrorContextTextMax);
}

ErrorContext CutContext(ErrorContext context) {
  for (std::string* text :
       {&context.serverAddress, &context.user, &context.database, &context.table, &context.field,
        &context.index, &context.message, &context.procedure, &context.event}) {
    CutInPlace(*text);
  }
  return context;
}

std::string ExceptionMessage(const ErrorContext& context) {
  return "KORVEX Engine Error # " + std::to_string(context.code) + " " +
         GetErrorMessage(context.code, context);
}

}  // namespace

EKORVEXEngineError::EKORVEXEngineError(const ErrorContext& context)
    : EKORVEXEngineError(CutContext(context), 0) {}

EKORVEXEngineError::EKORVEXEngineError(ErrorContext&& context, int)
    : EDatabaseError(ExceptionMessage(context)), context_(std::move(context)) {}

EKORVEXEngineError::EKORVEXEngineError(ErrorContext context, const std::string& message)
    : EDatabaseError(message), context_(std::move(context)) {}

void RaiseError(uint16_t code, const ErrorItems& items) {
  ErrorContext& c = tContext;
  c = ErrorContext{};
  c.code = code;
  c.osError = tPendingOSError;
  c.socketError = tPendingSocketError;
  c.serverAddress = CutText(items.serverAddress);
  c.user = CutText(items.user);
  c.database = CutText(items.database);
  c.table = CutText(items.table);
  c.field = CutText(items.field);
  c.index = CutText(items.index);
  c.message = CutText(items.message);
  c.procedure = CutText(items.procedure);
  c.event = CutText(items.event);
  c.line = items.line;
  c.column = items.column;
  tPendingOSError = 0;
  tPendingSocketError = 0;
  RaiseEngineError(code);
}

void RaiseEngineError(uint16_t code) {
  ErrorContext context = tContext;
  context.code = code;
  throw EKORVEXEngineError(context);
}

void StoreErrorContext(const ErrorContext& context) { tContext = CutContext(context); }

ErrorContext CurrentErrorContext() { return tContext; }

uint32_t LastOSError() {
  // A thread whose last call succeeded has nothing to report; mapping
  // success would turn it into "unknown operating system error".
  tPendingOSError = GetLastOSError() == oserr::kSuccess ? 0 : OSErrorToEngineError();
  return tPendingOSError;
}

uint32_t PendingOSError() { return tPendingOSError; }

void SetPendingOSError(uint32_t engineCode) { tPendingOSError = engineCode; }

int32_t LastSocketError() { return tPendingSocketError; }

void SetLastSocketError(int32_t socketError) { tPendingSocketError = socketError; }

uint16_t ErrorCodeOf(const std::exception& e) noexcept {
  if (const auto* engineError = dynamic_cast<const EKORVEXEngineError*>(&e)) {
    return engineError->ErrorCode();
  }
  return KORVEX_OSUNKNOWN;
}

uint16_t ErrorCodeOf(std::exception_ptr e) noexcept {
  if (!e) return KORVEX_OSUNKNOWN;
  try {
    std::rethrow_exception(e);
  } catch (const EKORVEXEngineError& engineError) {
    return engineError.ErrorCode();
  } catch (...) {
    return KORVEX_OSUNKNOWN;
  }
}

}  // namespace korvex
