// The components' calls into the engine.
//
// The engine raises its errors with Windows-1252 texts. Whatever a
// component's caller catches must be UTF-8, so every engine call a component
// makes for its caller runs through CallEngine: an engine error that leaves
// it is raised again as a TUtf8EngineError, the same code with its context
// texts and message in UTF-8. An error that is already converted (a nested
// component call) passes unchanged, so no text is converted twice.
//
// The error's context is the one the raising thread handed to the
// exception; nothing is read back from shared state, so two threads that
// fail at once each keep their own.
#pragma once

#include "engine/support/engine_error.h"

#include <utility>

namespace korvex {

// An engine error whose context texts and message are UTF-8. Callers catch
// it as EKORVEXEngineError.
class TUtf8EngineError final : public EKORVEXEngineError {
 public:
  // The error with every text of `engineError` converted.
  explicit TUtf8EngineError(const EKORVEXEngineError& engineError);
};

// Raises the error again with UTF-8 texts (unchanged when it already has
// them). Call it only while handling `error`.
[[noreturn]] void RethrowInUtf8(const EKORVEXEngineError& error);

template <typename Operation>
decltype(auto) CallEngine(Operation&& operation) {
  try {
    return std::forward<Operation>(operation)();
  } catch (const EKORVEXEngineError& error) {
    RethrowInUtf8(error);
  }
}

}  // namespace korvex
