// Name rules of index definitions shared by the definition operations and
// the verification: trimming as the classic Trim does it, upper-casing with
// the ANSI case mapping, and the first-character rule.
#pragma once

#include <string>
#include <string_view>

#include "engine/support/locale.h"
#include "engine/support/text_helpers.h"

namespace korvex {

// Without leading and trailing blanks and control characters (bytes up to 32).
inline std::string TrimName(std::string_view name) {
  size_t begin = 0;
  size_t end = name.size();
  while (begin < end && static_cast<unsigned char>(name[begin]) <= 32) ++begin;
  while (end > begin && static_cast<unsigned char>(name[end - 1]) <= 32) --end;
  return std::string(name.substr(begin, end - begin));
}

inline std::string UpperName(std::string_view name) {
  std::string upper(name);
  for (char& c : upper) c = static_cast<char>(UpperCaseChar(static_cast<unsigned char>(c)));
  return upper;
}

// The trimmed, upper-cased name is empty or does not start with a letter,
// "_" or a character 128..254 (upper-casing matters: 255 becomes 159).
inline bool NameStartsBadly(std::string_view name) {
  const std::string trimmed = UpperName(TrimName(name));
  return trimmed.empty() || !IsIdentStartChar(trimmed[0]);
}

}  // namespace korvex
