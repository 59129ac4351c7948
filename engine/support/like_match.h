// Pattern matching of the engine: the SQL LIKE matcher and the name-pattern
// matcher, with the character steps and comparisons they are built from.
//
// Texts are Windows-1252 bytes. The LIKE matcher works on the zero-terminated
// value buffers of the expression evaluator: each text is handed over as a
// view of its buffer, and the text ends at its first zero byte or at the end
// of the view, whichever comes first. Nothing beyond a view is ever read.
//
// Windows-1252 is a single-byte code page: it has no lead bytes, so one
// character is always one byte. The lead-byte rules of double-byte code pages
// (a character step of two bytes, trail bytes deciding a comparison) can
// therefore never apply and are not carried here.
//
// Pure functions over constant tables; safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace korvex {

// True when `value` matches the SQL LIKE `pattern`: "%" matches any run of
// characters, "_" exactly one character, and every other character compares
// case-sensitively under the locale (diacritics ignored), bytewise with
// locale 0. With `escape` other than 0 the character after an escape is taken
// literally; an escape at the very end of the pattern matches nothing.
// Backtracking remembers only the last "%" seen, as the engine always did;
// it runs in time proportional to the product of the two lengths. Any run of
// unescaped "%" matches any rest, the empty one included: 'ab' matches
// "ab%%" as it matches "ab%".
bool LikeMatch(uint32_t localeId, std::string_view value, std::string_view pattern, char escape);

// True when `name` matches `pattern`. "*" (in SQL mode "%") matches any run
// of characters, and in SQL mode "_" exactly one; "?" is never a wildcard. A
// one-character `escape` makes the pattern character after it literal.
// Characters compare by CompareFirstChars with `caseSensitive`. A pattern of
// "*" (SQL mode "%") alone matches everything. An empty name, and the empty
// rest of a name, match the empty pattern and any run of wildcards: "MYTABLE"
// matches "MYTABLE**" as it matches "MYTABLE*". Runs in time proportional to
// the product of the two lengths.
bool WildcardMatch(std::string_view name, std::string_view pattern, bool sqlMode,
                   std::string_view escape, bool caseSensitive);

// Advances `pos` by one character of `text`. It never moves beyond the end
// of the view, and with a locale never past a terminating zero byte.
void NextCharPtr(uint32_t localeId, std::string_view text, size_t& pos);

// -1, 0 or 1 for the character at a[ia] against the one at b[ib]: the
// locale's character comparison under the language id (the low 16 bits of
// the locale id). A position at or beyond the end of its view reads as the
// terminating zero.
int CompareCharAt(uint32_t localeId, std::string_view a, size_t ia, std::string_view b,
                  size_t ib);

// CompareCharLocale of two characters.
int CompareCharsOf(uint32_t localeId, char a, char b);

// -1, 0 or 1: two single characters in the user's default locale. Without
// case sensitivity, case does not count and diacritics do (as names compare);
// with it, two characters that differ only in case order the lower-case one
// first, and identical bytes alone are equal.
int CompareFirstChars(char a, char b, bool caseSensitive);

}  // namespace korvex
