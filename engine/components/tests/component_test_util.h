// Helpers shared by the tests of the data-set components.
#pragma once

#include <exception>
#include <functional>
#include <string>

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

}  // namespace korvex::testing_util
