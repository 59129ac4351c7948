// Texts at the boundary between the data-set components and the engine.
//
// The components take and return UTF-8; inside the engine every text is
// Windows-1252 (table files, index keys, the remote protocol). Every text
// that crosses is converted here, in one place. A text that Windows-1252
// cannot hold is refused with a clear error, never replaced: what would be
// stored would no longer be what the caller wrote.
//
// Engine errors that leave a component carry UTF-8 too: the components run
// their engine calls through a boundary (src/engine_boundary.h) that turns
// the error's context texts and message into UTF-8 once.
//
// Pure functions; safe from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace korvex {

// Whether a refused text may be named in the error.
enum class TTextSecrecy : bool { kPlain = false, kSecret = true };

// The engine text of a UTF-8 text. `what` names the text in the error (the
// property or parameter it came from). Raises EDatabaseError
//   "The text of <what> is not valid UTF-8", or
//   "The text of <what> holds the character U+2603, which Windows-1252 cannot hold".
// For a secret (a password) the message names neither the text nor the
// character: "The text of <what> holds a character that Windows-1252 cannot hold".
std::string ToEngineText(std::string_view utf8, std::string_view what,
                         TTextSecrecy secrecy = TTextSecrecy::kPlain);

// The engine's short texts (names, directories, passwords, the server's
// settings) hold at most this many characters.
inline constexpr size_t kEngineShortTextMax = 255;

// ToEngineText for a short text: one longer than 255 characters is refused
// too ("The text of <what> is longer than 255 characters"), never cut.
std::string ToEngineShortText(std::string_view utf8, std::string_view what,
                              TTextSecrecy secrecy = TTextSecrecy::kPlain);

// The UTF-8 text of an engine text. Never fails: every byte has a character.
std::string FromEngineText(std::string_view engineText);

}  // namespace korvex
