// Helpers shared by the tests of the data-set components.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "platform/core/exception_hook.h"

#include "engine/support/engine_error.h"

namespace korvex::testing_util {

// The message of what the action raises; "(no error)" when it raises nothing.
inline std::string MessageOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no error)";
}

// The engine error code the action raises; 0 when it raises none.
inline uint16_t EngineCodeOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const EKORVEXEngineError& error) {
    return error.ErrorCode();
  }
  return 0;
}

// Collects the messages that reach the exception hook while it lives.
class HookedMessages {
 public:
  HookedMessages() {
    varnis::platform::SetExceptionHook([this](std::exception_ptr error) {
      try {
        std::rethrow_exception(error);
      } catch (const std::exception& e) {
        messages_.push_back(e.what());
      }
    });
  }
  ~HookedMessages() { varnis::platform::SetExceptionHook({}); }
  HookedMessages(const HookedMessages&) = delete;
  HookedMessages& operator=(const HookedMessages&) = delete;
  const std::vector<std::string>& Messages() const { return messages_; }

 private:
  std::vector<std::string> messages_;
};

}  // namespace korvex::testing_util
