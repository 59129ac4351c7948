// Helpers shared by the tests of the data-set components.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <string>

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

}  // namespace korvex::testing_util
