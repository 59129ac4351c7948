/*
 * Converts text between the components' UTF-8 and the engine's Windows-1252. Going to the engine
 * can fail and then throws a message naming the text by the caller's description; coming back is a
 * plain conversion.
 */
#include "engine/components/engine_text.h"

#include "platform/core/database_error.h"
#include "platform/core/win1252.h"

#include <cstdio>

namespace korvex {

namespace {

using varnis::platform::EDatabaseError;

std::string RefusalMessage(std::string_view what, char32_t codePoint, TTextSecrecy secrecy) {
  std::string message = "The text of ";
  message.append(what);
  // Code point 0 stands for text with no single character to blame, which ToEngineText passes when
  // the search finds none.
  if (codePoint == 0) return message + " is not valid UTF-8";
  // For secret text the message withholds the character, since it would reveal part of the
  // content.
  if (secrecy == TTextSecrecy::kSecret)
    return message + " holds a character that Windows-1252 cannot hold";
  char name[16];
  std::snprintf(name, sizeof name, "U+%04X", static_cast<unsigned>(codePoint));
  return message + " holds the character " + name + ", which Windows-1252 cannot hold";
}

}  // namespace

std::string ToEngineText(std::string_view utf8, std::string_view what, TTextSecrecy secrecy) {
  if (auto text = varnis::platform::Utf8ToWin1252(utf8)) return std::move(*text);
  const auto refusal = varnis::platform::FindWin1252Refusal(utf8);
  throw EDatabaseError(RefusalMessage(what, refusal ? refusal->codePoint : 0, secrecy));
}

std::string ToEngineShortText(std::string_view utf8, std::string_view what, TTextSecrecy secrecy) {
  std::string text = ToEngineText(utf8, what, secrecy);
  // Checked after conversion, so the limit counts engine characters, not UTF-8 bytes.
  if (text.size() > kEngineShortTextMax)
    throw EDatabaseError("The text of " + std::string(what) + " is longer than " +
                         std::to_string(kEngineShortTextMax) + " characters");
  return text;
}

std::string FromEngineText(std::string_view engineText) {
  return varnis::platform::Win1252ToUtf8(engineText);
}

}  // namespace korvex
