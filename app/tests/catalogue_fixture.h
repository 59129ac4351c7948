// A small catalogue in memory caches for the window tests: two hazard
// catalogue databases (one delivered, one own), a documentation catalogue,
// address groups with addresses and symbols, with the fields the data
// module's caches carry.
#pragma once

#include "app/main_window.h"
#include "platform/core/memory_table.h"

#include <memory>
#include <string>
#include <vector>

namespace varnis::app::test {

struct TCatalogueFixture {
  TCatalogueFixture();

  // Rows: ID, PID, TT, OZ, TextDat, TEXTMEMO (PICPATH for symbols).
  void AddNode(platform::TMemoryTable& table, const std::string& id, const std::string& pid, const std::string& tt,
               const std::string& oz, const std::string& text, const std::string& memo = {});
  void AddSymbol(const std::string& id, const std::string& pid, const std::string& text, const std::string& path);
  void AddRow(platform::TMemoryTable& table, const std::vector<std::pair<std::string, std::string>>& values);

  TCatalogueCaches Caches();

  platform::TMemoryTable GK, UN, AT, SY, BETemp, RGTemp, ADTemp;
  std::string dataPath;  // for the symbol pictures
};

// Hooks of a main window under test: its messages go to `messages`, its
// arguments are the program's name alone, its settings are not saved.
TMainWindowHooks QuietWindowHooks(QStringList& messages);

}  // namespace varnis::app::test
