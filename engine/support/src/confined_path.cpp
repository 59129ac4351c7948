#include "engine/support/confined_path.h"

#include "engine/support/engine_error.h"
#include "engine/support/src/os_paths.h"
#include "engine/support/text_helpers.h"

#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <memory>
#include <optional>

namespace korvex {

namespace {

// The canonical form of an existing path (links resolved), or none.
std::optional<std::string> RealPath(const std::string& nativePath) {
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(nativePath.c_str(), nullptr),
                                                        &std::free);
  if (!resolved) return std::nullopt;
  return std::string(resolved.get());
}

bool Inside(const std::string& path, const std::string& folder) {
  if (path == folder) return true;
  const std::string prefix = folder == "/" ? folder : folder + "/";
  return path.compare(0, prefix.size(), prefix) == 0;
}

// True when the name has no ".." part and no empty first part.
bool PlainRelativeName(std::string_view name) {
  if (name.empty() || name.front() == '/') return false;
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find('/', start);
    if (end == std::string_view::npos) end = name.size();
    if (name.substr(start, end - start) == "..") return false;
    start = end + 1;
  }
  return true;
}

// The existing part of `nativePath` that the file system would reach,
// canonical; none when that part cannot be resolved (a dangling link).
std::optional<std::string> ReachedPath(std::string nativePath) {
  for (;;) {
    struct stat st;
    if (::lstat(nativePath.c_str(), &st) == 0) return RealPath(nativePath);
    const auto slash = nativePath.rfind('/');
    if (slash == std::string::npos || slash == 0) return std::nullopt;
    nativePath.resize(slash);
  }
}

[[noreturn]] void Refuse(std::string_view name) { RaiseError(KORVEX_OSEACCES, {.table = name}); }

}  // namespace

std::string ConfinedFileName(std::string_view folder, std::string_view name) {
  if (name.empty() || name.find('\0') != std::string_view::npos) Refuse(name);
  const std::optional<std::string> relative = ospath::NormaliseEngineName(name);
  if (!relative || !PlainRelativeName(*relative)) Refuse(name);
  const std::optional<std::string> nativeFolder = ospath::ToNative(folder);
  if (!nativeFolder || nativeFolder->empty()) Refuse(name);
  const std::optional<std::string> realFolder = RealPath(*nativeFolder);
  const std::optional<std::string> nativeRelative = ospath::ToNative(*relative);
  if (!realFolder || !nativeRelative) Refuse(name);
  // The file as the engine's layer would reach it, letter case included.
  const std::string nativeFile =
      ospath::ResolveExistingName(IncludeTrailingDelimiter(*nativeFolder) + *nativeRelative);
  const std::optional<std::string> reached = ReachedPath(nativeFile);
  if (!reached || !Inside(*reached, *realFolder)) Refuse(name);
  return IncludeTrailingDelimiter(folder) + *relative;
}

}  // namespace korvex
