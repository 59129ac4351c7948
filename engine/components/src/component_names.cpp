/*
 * Compares, splits and joins UTF-8 names and fills a name into a message format. SameDatabaseName
 * chooses the comparison: when either name is a path both are compared with their delimiters
 * normalized, otherwise SameComponentName decides. The functions share no state.
 */
#include "engine/components/src/component_names.h"

#include "engine/support/locale.h"
#include "engine/support/text_helpers.h"
#include "platform/core/win1252.h"

#include <algorithm>
#include <optional>
#include <string>

namespace korvex {

bool SameComponentName(std::string_view a, std::string_view b) {
  const std::optional<std::string> engineA = varnis::platform::Utf8ToWin1252(a);
  const std::optional<std::string> engineB = varnis::platform::Utf8ToWin1252(b);
  // Both names need a code-page form; when one has none, the exact byte compare below decides.
  if (engineA && engineB) return SameTextIgnoringCase(*engineA, *engineB);
  return a == b;
}

bool IsQualifiedName(std::string_view name) {
  return name.find_first_of("/\\") != std::string_view::npos;
}

bool SameDatabaseName(std::string_view a, std::string_view b) {
  if (IsQualifiedName(a) || IsQualifiedName(b))
    return NormalizePathDelimiters(a) == NormalizePathDelimiters(b);
  return SameComponentName(a, b);
}

std::vector<std::string> SplitNameList(std::string_view text) {
  std::vector<std::string> names;
  size_t start = 0;
  while (start <= text.size()) {
    // A missing ";" is cut to the text's size, so start = size + 1 then ends the loop: "a; b;"
    // gives "a", "b" and a skipped empty name.
    const size_t end = std::min(text.find(';', start), text.size());
    std::string name(text.substr(start, end - start));
    while (!name.empty() && name.front() == ' ') name.erase(name.begin());
    while (!name.empty() && name.back() == ' ') name.pop_back();
    if (!name.empty()) names.push_back(std::move(name));
    start = end + 1;
  }
  return names;
}

std::string JoinNameList(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : ";") + name;
  return text;
}

std::string FormatName(std::string_view format, std::string_view name) {
  const size_t at = format.find("%s");
  if (at == std::string_view::npos) return std::string(format);
  return std::string(format.substr(0, at)) + std::string(name) + std::string(format.substr(at + 2));
}

}  // namespace korvex
