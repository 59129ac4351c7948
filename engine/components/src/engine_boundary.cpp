/*
 * Converts the nine context texts and the message of an engine error to UTF-8, working on a copy
 * of the context so that the caught error itself stays unchanged.
 */
#include "engine/components/src/engine_boundary.h"

#include "engine/components/engine_text.h"

namespace korvex {

namespace {

ErrorContext ContextInUtf8(ErrorContext context) {
  for (std::string* text :
       {&context.serverAddress, &context.user, &context.database, &context.table, &context.field,
        &context.index, &context.message, &context.procedure, &context.event}) {
    *text = FromEngineText(*text);
  }
  return context;
}

}  // namespace

TUtf8EngineError::TUtf8EngineError(const EKORVEXEngineError& engineError)
    : EKORVEXEngineError(ContextInUtf8(engineError.Context()), FromEngineText(engineError.what())) {
}

void RethrowInUtf8(const EKORVEXEngineError& error) {
  // A bare throw passes on the current exception itself.
  if (dynamic_cast<const TUtf8EngineError*>(&error) != nullptr) throw;
  throw TUtf8EngineError(error);
}

}  // namespace korvex
