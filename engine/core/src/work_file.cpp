/*
 * Gives a finished file its final name by renames within one folder, keeping the older file under
 * a second work name until the new one is in place.
 */
#include "engine/core/src/work_file.h"

#include "engine/core/file_registry.h"
#include "engine/support/engine_error.h"

namespace korvex {

std::string FolderOf(std::string_view name) {
  const size_t delimiter = name.find_last_of("/\\");
  return std::string(delimiter == std::string_view::npos ? std::string_view{} : name.substr(0, delimiter + 1));
}

std::string WorkFileBeside(TFileRegistry& files, const std::string& target) {
  const std::string work = files.GetUniqueFileName(FolderOf(target), kWorkExtension, false);
  if (work.empty()) RaiseError(KORVEX_WRITEERR, {.table = target});
  return work;
}

void ReplaceWithWorkFile(TFileRegistry& files, const std::string& work, const std::string& target) {
  const auto rename = [&files](const std::string& from, const std::string& to) {
    const int32_t result = files.RenameFile(from, false, to);
    // RenameFile reports failure as a negated error code, so -result is the code to raise.
    if (result < 0) RaiseError(static_cast<uint16_t>(-result), {.table = to});
  };
  if (!files.FileExists(target, false)) {
    rename(work, target);
    return;
  }
  const std::string aside = WorkFileBeside(files, target);
  rename(target, aside);
  try {
    rename(work, target);
  } catch (...) {
    // Calls RenameFile directly, not the raising helper, so the caller gets the error of the
    // failed rename even if this one fails too.
    files.RenameFile(aside, false, target);
    throw;
  }
  files.DeleteFile(aside, false);
}

}  // namespace korvex
