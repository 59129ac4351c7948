// Test helper of the conversion routines (literals, field value conversion):
// the message of the EConvertError a call raises. Header-only; used by one
// thread of a test.
#pragma once

#include <string>

#include "engine/support/literals.h"

namespace korvex::convert_test {

// The message of the conversion error a call raises, or "" when it does not raise.
template <typename F>
std::string ErrorOf(F&& f) {
  try {
    f();
  } catch (const EConvertError& e) {
    return e.what();
  }
  return "";
}

}  // namespace korvex::convert_test
