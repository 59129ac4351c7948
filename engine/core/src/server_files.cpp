#include "engine/core/server_files.h"

#include "engine/core/database.h"
#include "engine/core/engine.h"
#include "engine/support/confined_path.h"
#include "engine/support/engine_error.h"
#include "engine/support/locale.h"
#include "engine/support/text_helpers.h"

#include <string>

namespace korvex {

namespace {

// The last part of the name, after the last separator.
std::string_view LastPart(std::string_view name) {
  const size_t slash = name.find_last_of("/\\");
  return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

bool EndsWithIgnoringCase(std::string_view text, std::string_view end) {
  return !end.empty() && text.size() >= end.size() &&
         SameTextIgnoringCase(text.substr(text.size() - end.size()), end);
}

// One of the database's own files: a table file of any kind, or its lock
// file (letter case does not matter, as the engine finds its files so).
bool IsDatabaseFile(const TDataEngine& engine, std::string_view name) {
  const std::string_view last = TrimmedText(LastPart(name));
  if (SameTextIgnoringCase(last, engine.LockFileName)) return true;
  for (const std::string* extension :
       {&engine.TableDataExtension, &engine.TableIndexExtension, &engine.TableBlobExtension,
        &engine.TableDataBackupExtension, &engine.TableIndexBackupExtension,
        &engine.TableBlobBackupExtension, &engine.TableDataUpgradeExtension,
        &engine.TableIndexUpgradeExtension, &engine.TableBlobUpgradeExtension,
        &engine.TableDataTempExtension, &engine.TableIndexTempExtension,
        &engine.TableBlobTempExtension})
    if (EndsWithIgnoringCase(last, *extension)) return true;
  return false;
}

}  // namespace

std::string ServerFileName(const TDataDirectory& database, std::string_view name, TServerFileUse use) {
  if (database.IsMemory() || database.Directory().empty() ||
      (use == TServerFileUse::kWrite && IsDatabaseFile(database.Engine(), name)))
    RaiseError(KORVEX_OSEACCES, {.table = name});
  return ConfinedFileName(database.Directory(), name);
}

}  // namespace korvex
