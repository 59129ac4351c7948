/*
 * Converts text between UTF-8, UTF-16 and Windows-1252. NextCodePoint is the one strict UTF-8
 * decoder under the functions that take UTF-8, and AppendUtf8 is the encoder under those that
 * produce it. ConvertToWin1252 serves both Utf8ToWin1252, which wants the text, and
 * FindWin1252Refusal, which wants the place where it stopped.
 */
#include "platform/core/win1252.h"

#include <array>
#include <cstdint>

namespace varnis::platform {

namespace {

// Code points of 0x80..0x9F; the rest of the code page equals Latin-1.
constexpr std::array<char32_t, 32> kHighControls = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80-87
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  // 88-8F
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90-97
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,  // 98-9F
};

// Decodes one code point at pos; advances pos. Returns false on malformed input.
bool NextCodePoint(std::string_view s, size_t& pos, char32_t& cp) {
  // Needs pos < s.size(). On failure pos stays at the first byte of the bad sequence, though cp
  // may already have changed.
  const auto b0 = static_cast<unsigned char>(s[pos]);
  int extra;
  // The smallest code point that needs this length; a lower result is an overlong form.
  char32_t min;
  if (b0 < 0x80) {
    cp = b0;
    ++pos;
    return true;
  } else if ((b0 & 0xE0) == 0xC0) {
    extra = 1, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    extra = 2, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    extra = 3, cp = b0 & 0x07, min = 0x10000;
  } else {
    return false;
  }
  // The lead byte and its extra bytes must all be present: a two-byte lead in last place has 1 <=
  // 1 and is refused.
  if (s.size() - pos <= static_cast<size_t>(extra)) return false;
  for (int i = 1; i <= extra; ++i) {
    const auto b = static_cast<unsigned char>(s[pos + i]);
    if ((b & 0xC0) != 0x80) return false;
    // For E2 82 AC, cp goes from 0x2 to 0x82 to 0x20AC, the euro sign.
    cp = (cp << 6) | (b & 0x3F);
  }
  // Refuses overlong forms (C1 BF would give 0x7F), values past the Unicode range and encoded
  // surrogates.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
  pos += extra + 1;
  return true;
}

}  // namespace

// Does not check cp: the caller must pass a code point up to 0x10FFFF that is no surrogate. For
// example, 0xE4 becomes C3 A4.
void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::optional<std::string> Utf16ToUtf8(std::u16string_view units) {
  std::string out;
  for (size_t i = 0; i < units.size(); ++i) {
    char32_t cp = units[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      // D834 DD1E gives 0x10000 + 0xD000 + 0x11E = 0x1D11E.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (units[i + 1] - 0xDC00);
      ++i;
    }
    // A joined pair is above this range by now, so only an unpaired surrogate is caught here.
    if (cp >= 0xD800 && cp <= 0xDFFF) return std::nullopt;
    AppendUtf8(out, cp);
  }
  return out;
}

std::optional<std::u16string> Utf8ToUtf16(std::string_view utf8) {
  std::u16string out;
  size_t pos = 0;
  while (pos < utf8.size()) {
    char32_t cp = 0;
    if (!NextCodePoint(utf8, pos, cp)) return std::nullopt;
    if (cp >= 0x10000) {
      out.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

char32_t Win1252ToUnicode(unsigned char byte) {
  // Bytes without a character in the code page, such as 0x81, map to the control of the same
  // number, so all 256 byte values survive a round trip.
  if (byte >= 0x80 && byte <= 0x9F) return kHighControls[byte - 0x80];
  return byte;
}

int UnicodeToWin1252(char32_t cp) {
  if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) return static_cast<int>(cp);
  for (size_t i = 0; i < kHighControls.size(); ++i)
    if (kHighControls[i] == cp) return static_cast<int>(0x80 + i);
  return -1;
}

std::string Win1252ToUtf8(std::string_view bytes) {
  std::string out;
  // The extra eighth is only a guess at the growth; the string still grows if more is needed.
  out.reserve(bytes.size() + bytes.size() / 8);
  for (char c : bytes) AppendUtf8(out, Win1252ToUnicode(static_cast<unsigned char>(c)));
  return out;
}

namespace {

// Converts until the first refusal; `refusal` tells where it stopped.
std::string ConvertToWin1252(std::string_view utf8, std::optional<Win1252Refusal>& refusal) {
  std::string out;
  out.reserve(utf8.size());
  size_t pos = 0;
  while (pos < utf8.size()) {
    const size_t start = pos;
    char32_t cp;
    if (!NextCodePoint(utf8, pos, cp)) {
      // Code point 0 marks malformed UTF-8. It cannot be confused with a real U+0000, which
      // converts to a zero byte and is never refused.
      refusal = Win1252Refusal{start, 0};
      return out;
    }
    const int b = UnicodeToWin1252(cp);
    if (b < 0) {
      refusal = Win1252Refusal{start, cp};
      return out;
    }
    out.push_back(static_cast<char>(b));
  }
  return out;
}

}  // namespace

std::optional<std::string> Utf8ToWin1252(std::string_view utf8) {
  std::optional<Win1252Refusal> refusal;
  std::string out = ConvertToWin1252(utf8, refusal);
  if (refusal) return std::nullopt;
  return out;
}

std::optional<Win1252Refusal> FindWin1252Refusal(std::string_view utf8) {
  std::optional<Win1252Refusal> refusal;
  // The converted text is dropped; an empty result means that the whole text fits the code page.
  ConvertToWin1252(utf8, refusal);
  return refusal;
}

bool IsValidUtf8(std::string_view bytes) {
  size_t pos = 0;
  char32_t cp;
  while (pos < bytes.size())
    if (!NextCodePoint(bytes, pos, cp)) return false;
  return true;
}

std::string DecodeLegacyText(std::string_view bytes) {
  // UTF-8 is tried first because Windows-1252 text with umlauts seldom passes as UTF-8: the FC in
  // "M\xFCller" is no valid lead byte. Plain ASCII reads the same either way.
  if (IsValidUtf8(bytes)) {
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
    return std::string(bytes);
  }
  return Win1252ToUtf8(bytes);
}

}  // namespace varnis::platform
