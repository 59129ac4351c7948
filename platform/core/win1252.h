// Windows-1252 text.
//
// The engine, its files and the old Windows data files store 8-bit
// Windows-1252 text; the rest of the program works in UTF-8. This is the one
// table between the two. Note that Windows-1252 is not Latin-1: the bytes
// 0x80-0x9F hold typographic characters (euro sign, quotes, dashes). The five
// bytes Windows leaves undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) map to the
// C1 control characters of the same number, so every byte round-trips.
//
// Pure functions, safe from any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace varnis::platform {

// The Unicode code point of one Windows-1252 byte.
char32_t Win1252ToUnicode(unsigned char byte);

// The Windows-1252 byte of a code point, or -1 when the code page cannot hold it.
int UnicodeToWin1252(char32_t codePoint);

// Windows-1252 bytes to UTF-8. Never fails.
std::string Win1252ToUtf8(std::string_view bytes);

// UTF-8 to Windows-1252; std::nullopt when the text is not valid UTF-8 or
// holds a character that Windows-1252 cannot hold. Nothing is replaced.
std::optional<std::string> Utf8ToWin1252(std::string_view utf8);

// Why Utf8ToWin1252 refuses a text, for an error message that can name it.
struct Win1252Refusal {
  size_t offset = 0;        // byte offset of the refused sequence
  char32_t codePoint = 0;   // the character the code page cannot hold; 0 for invalid UTF-8
};
// The first refusal in the text; std::nullopt when Utf8ToWin1252 takes it.
std::optional<Win1252Refusal> FindWin1252Refusal(std::string_view utf8);

// Appends one code point as UTF-8.
void AppendUtf8(std::string& out, char32_t codePoint);

// UTF-16 code units (wide texts of the engine and of form descriptions) to
// UTF-8; std::nullopt when a surrogate stands alone.
std::optional<std::string> Utf16ToUtf8(std::u16string_view units);

// UTF-8 to UTF-16 code units; std::nullopt when the text is not valid UTF-8.
std::optional<std::u16string> Utf8ToUtf16(std::string_view utf8);

// True when the bytes are well-formed UTF-8 (no overlongs, no surrogates).
bool IsValidUtf8(std::string_view bytes);

// Text of an old Windows file: UTF-8 when it is valid UTF-8 (a leading byte
// order mark is dropped), else read as Windows-1252. The result is UTF-8.
std::string DecodeLegacyText(std::string_view bytes);

}  // namespace varnis::platform
