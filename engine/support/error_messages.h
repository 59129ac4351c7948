// The engine's message table: message texts and constant names of the codes.
//
// A message is the template of its code filled with the context items that
// the template names, in the table's order (%s a text, %u an unsigned number);
// items a template does not name are ignored. A code without a row gives
// "An unknown error occurred". Results are at most 254 characters.
//
// Pure lookups over constant tables; safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/support/engine_error.h"

namespace korvex {

// Longest message text handed out (the destination buffers of the engine and
// its callers hold 255 bytes with the terminating zero).
inline constexpr size_t kErrorMessageMax = 254;

// The message text of a code, filled from the given context.
std::string GetErrorMessage(uint16_t code, const ErrorContext& context);
// The message text of a code, filled from the calling thread's current error
// context.
std::string GetErrorMessage(uint16_t code);
// The same written into a buffer of destSize bytes as a zero-terminated text
// (cut to fit, never more than 254 characters). Nothing is written when
// destSize is 0.
void GetErrorMessage(uint16_t code, char* dest, size_t destSize);

// The constant name of a code ("KORVEX_..."): KORVEX_NONE for 0,
// KORVEX_REMOTECALLBACK for 11284, empty for 11299 .. 11307 and for codes
// that are not in the table.
std::string GetErrorName(uint16_t code);

}  // namespace korvex
