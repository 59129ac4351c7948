// The message of what an action raises, for the tests of this folder.
#pragma once

#include <exception>
#include <functional>
#include <string>

namespace varnis::platform::testing_util {

// "(no error)" when the action raises nothing.
inline std::string MessageOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no error)";
}

}  // namespace varnis::platform::testing_util
