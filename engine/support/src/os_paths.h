// Names between the engine and the file system (private to the OS layer).
//
// Engine names are Windows-1252 with "\" or "/" between folders; the file
// system gets UTF-8 with "/". Pure functions except ResolveExistingName,
// which reads a folder. Safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace korvex::ospath {

// The engine name with "/" separators, cut at a zero byte. std::nullopt, with
// the last error set, for a drive-letter name (kInvalidDrive) or a
// "\\server\share" name (kPathNotFound).
std::optional<std::string> NormaliseEngineName(std::string_view engineName);

// NormaliseEngineName, then converted to the file system's UTF-8.
std::optional<std::string> ToNative(std::string_view engineName);

// A native name as an engine text; std::nullopt when it is not UTF-8 or holds
// a character that Windows-1252 cannot hold.
std::optional<std::string> ToEngineText(std::string_view nativeName);

// The path itself when something exists under it; else the entry of its
// folder whose name equals the last part up to ASCII letter case (the
// smallest such name when there are several); else the path unchanged.
std::string ResolveExistingName(const std::string& nativePath);

bool EqualsIgnoreAsciiCase(std::string_view a, std::string_view b);

// "*" any run of characters, "?" any one character; ASCII letters match
// regardless of case; the mask "*.*" matches every name.
bool WildcardMatch(std::string_view name, std::string_view mask);

// The name without its extension (from the last "." on).
std::string StripExtension(std::string_view name);

// Cuts a text to the engine's 255-character limit.
std::string CutToShortText(std::string text);

}  // namespace korvex::ospath
