// Registry keys of file names (private to the file layer).
//
// Pure except that DiskFileKey reads the file system (the current folder,
// folder listings, links). Safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace korvex::filekeys {

// The canonical resolved path of a disk file name (Windows-1252, "\" or "/"
// separators, relative to the current folder): an existing file's real path,
// found case-insensitively in its folder when the exact name does not exist
// (the smallest such name when several differ only in case); for a new name
// its folder's real path plus the name as given. UTF-8, compared bytewise.
std::string DiskFileKey(std::string_view engineName);

// A memory file's key: "/" separators, trimmed, ASCII letters lower-cased.
std::string MemoryFileKey(std::string_view engineName);

// The name without its folder (after the last "/" or "\").
std::string_view NameWithoutFolder(std::string_view name);
// The name without its extension (from the last "." of the last part on).
std::string_view NameWithoutExtension(std::string_view name);

}  // namespace korvex::filekeys
