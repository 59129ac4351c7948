#include "engine/components/src/component_names.h"

#include "engine/support/locale.h"
#include "engine/support/text_helpers.h"
#include "platform/core/win1252.h"

#include <optional>
#include <string>

namespace korvex {

bool SameComponentName(std::string_view a, std::string_view b) {
  const std::optional<std::string> engineA = varnis::platform::Utf8ToWin1252(a);
  const std::optional<std::string> engineB = varnis::platform::Utf8ToWin1252(b);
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

}  // namespace korvex
