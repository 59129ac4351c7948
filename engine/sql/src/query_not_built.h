// Raised by routines that are not built yet.
#pragma once

#include <string>
#include <string_view>

#include "engine/support/engine_error.h"

namespace korvex {

[[noreturn]] inline void NotBuilt(std::string_view routine) {
  RaiseError(KORVEX_SQLEXEC, {.message = "Not built yet: " + std::string(routine)});
}

}  // namespace korvex
