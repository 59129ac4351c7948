// Small text helpers for paths, shared by the path routines and the folder
// templates of this folder. Pure functions.
#pragma once

#include "base/paths.h"

#include <string>
#include <string_view>

namespace varnis::base::detail {

inline bool IsSeparator(char c) { return c == '/' || c == '\\'; }

inline char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
inline char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

inline std::string AsciiLowerText(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = AsciiLower(c);
  return out;
}

inline std::string AsciiUpperText(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = AsciiUpper(c);
  return out;
}

inline bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (AsciiLower(text[i]) != AsciiLower(prefix[i])) return false;
  return true;
}

// Appends "/" unless the text already ends with a separator. The empty text
// becomes "/"; callers that must not produce the root check for empty first.
inline std::string WithTrailingSlash(std::string s) {
  if (s.empty() || !IsSeparator(s.back())) s += '/';
  return s;
}

// The last component of a path (after the last separator).
inline std::string_view ExtractFileName(std::string_view path) {
  const size_t pos = path.find_last_of("/\\");
  return pos == std::string_view::npos ? path : path.substr(pos + 1);
}

// The folder part of a path including its last separator; empty without one.
inline std::string_view ExtractFilePath(std::string_view path) {
  const size_t pos = path.find_last_of("/\\");
  return pos == std::string_view::npos ? std::string_view() : path.substr(0, pos + 1);
}

// What a path names on this system.
enum class PathKind {
  kAbsolute,     // "/..." : a Linux path
  kRelative,     // no drive: names nothing the probes can check
  kDriveLetter,  // "C:..." : a Windows drive, which does not exist here
  kNetwork,      // "\\server\share" or "//server/share"
};

inline PathKind ClassifyPath(std::string_view path) {
  if (path.size() >= 2 && path[1] == ':' &&
      ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')))
    return PathKind::kDriveLetter;
  // Two leading separators, whichever kind: "\\server\share" as given, or
  // "//server/share" as CollapseBackslashes writes it. Linux would read "//x"
  // as "/x", but then a written network path would turn into a local one.
  if (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1])) return PathKind::kNetwork;
  if (!path.empty() && IsSeparator(path[0])) return PathKind::kAbsolute;
  return PathKind::kRelative;
}

// The path as Linux takes it: separators collapsed and written as "/" (a
// leading "\", the root of the current drive on Windows, is the root).
inline std::string LinuxPath(std::string_view path) { return CollapseBackslashes(path); }

}  // namespace varnis::base::detail
