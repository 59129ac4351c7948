/*
 * Opens a folder of catalogue tables, checks and re-indexes them, copies their rows into in-memory
 * caches and answers selections, order-number lookups and branch deletes. DataModuleCreate sets
 * the order: open the database, create the CUSTOM tables, discover the sets, reorganise them and,
 * if no error was recorded, run LoadAll. After that, selections copy matching cache rows into the
 * Temp subsets, while lookups and deletes go back to the table files through the shared tblTemp
 * and qryTemp. DBState carries the last recorded failure between the stages, and DataLoading keeps
 * the data-change handlers quiet while caches are being rebuilt. Database deletes and cache
 * deletes are separate calls that derive the same order-number prefix.
 */
#include "app/data_module.h"

#include <algorithm>
#include <cmath>
#include <dirent.h>
#include <fstream>
#include <sys/stat.h>

#include "app/catalogue_tables.h"
#include "app/globals.h"
#include "app/settings.h"
#include "base/folder_templates.h"
#include "base/paths.h"
#include "engine/components/session_component.h"

namespace varnis::app {

namespace {

using platform::TFieldValue;
using platform::TMemoryTable;

constexpr const char* kDatabaseName = "SiGeDB";
constexpr const char* kPasswordFile = "Varnis4.tpw";

// Shifts just the 26 ASCII letters, for instance 'a' (97) to 'A' (65). Other bytes, such as those
// of umlauts, pass through unchanged, so comparisons built on this ignore case for ASCII letters
// alone.
char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

std::string UpperCase(std::string_view text) {
  std::string result(text);
  for (char& c : result) c = Upper(c);
  return result;
}

bool SameText(std::string_view a, std::string_view b) { return UpperCase(a) == UpperCase(b); }

// The names of the folder's entries, sorted (the file system's own order
// differs between runs and machines).
std::vector<std::string> FolderEntries(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = opendir(folder.c_str());
  // A folder that cannot be opened gives an empty list, the same as an empty folder. FindDatabases
  // then reports it as a path without databases.
  if (dir == nullptr) return names;
  while (const dirent* entry = readdir(dir)) {
    // The name is copied because the entry belongs to the directory stream and may be overwritten
    // by the next readdir.
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

// A table file of `prefix`: prefix, six characters, ".DAT", without regard
// to case; with `delivered` the first of the six is "9".
bool IsTableFileOf(const std::string& name, std::string_view prefix, bool delivered) {
  // The length test comes first, 2 + 6 + 4 = 12, so that the substr calls and name[2] stay in
  // range. "gk990001.dat" passes for prefix "GK" and also counts as delivered, since its third
  // character is "9"; "GKCUSTOM.DAT" passes only without `delivered`.
  if (name.size() != 12 || !SameText(name.substr(0, 2), prefix) || !SameText(name.substr(8), ".DAT")) return false;
  return !delivered || name[2] == '9';
}

// The table file exists, its name compared without regard to case.
bool TableFileExists(const std::vector<std::string>& entries, const std::string& fileName) {
  return std::any_of(entries.begin(), entries.end(), [&](const std::string& e) { return SameText(e, fileName); });
}

// A set of tables that belong together: one database of the group consists of one file per prefix,
// all with the same six-character suffix.
struct Group {
  // The first prefix drives discovery. The others are then required for each suffix found, so a
  // file of a later prefix without its partner under the first goes unnoticed.
  std::vector<std::string> Prefixes;
  // A pointer to member, applied with this->*, so one static table of groups can fill the lists of
  // whichever TdmDB object uses it.
  TDBList TdmDB::*List;
  // Appended directly to the folder name in the error line, hence the leading space.
  const char* Missing;
  // True keeps the suffix as it is spelled on disk; false turns it into upper case before it goes
  // into table names.
  bool KeepCase;
};

// Built once on first use and shared by discovery and reorganisation. The order of the groups
// counts in FindDatabases, because an error in one group stops registration in the groups after
// it.
const std::vector<Group>& Groups() {
  static const std::vector<Group> groups = {
      {{"GK", "BE", "RG"}, &TdmDB::SiGeDBList, " sind keine SiGe-Datenbanken vorhanden!", false},
      {{"UN"}, &TdmDB::UnterDBList, " sind keine Unterlage-Datenbanken vorhanden!", false},
      {{"AT", "AC", "AD", "AL"}, &TdmDB::AddrDBList, " sind keine Adress-Datenbanken vorhanden!", false},
      {{"ZI", "SY"}, &TdmDB::ExtraDBList, " sind keine Zusatz-Datenbanken vorhanden!", true},
  };
  return groups;
}

// Rounds halves to even, as the progress arithmetic does.
int RoundHalfEven(double value) { return static_cast<int>(std::nearbyint(value)); }

std::string Left(std::string_view text, size_t count) { return std::string(text.substr(0, count)); }

}  // namespace

// Says how many leading characters of an order number identify a branch, judged by the first
// letter of `tt`. The SQL deletes and the cache deletes both rely on it, so a change here shifts
// both together. An empty or unlisted `tt` yields the full length, which limits the match to
// numbers beginning with the whole of `oz`.
size_t BranchPrefixLength(std::string_view oz, std::string_view tt, bool hazard) {
  const char level = tt.empty() ? '\0' : tt[0];
  size_t length = oz.size();
  if (hazard) {
    switch (level) {
      case 'D': length = 2; break;
      // The fifth character decides the depth: "010030000000000" gives "01003", while
      // "010200300000000" gives "01020030". The size test guards the access to oz[4]; a shorter
      // number takes the 8 and is cut by the final min.
      case 'G': length = oz.size() >= 5 && oz[4] == '3' ? 5 : 8; break;
      case 'T': length = 11; break;
      case 'E': length = 14; break;
      case 'L': length = 15; break;
      default: break;
    }
  } else {
    switch (level) {
      case 'D': length = 2; break;
      case 'A': length = 4; break;
      case 'B': length = 6; break;
      case 'R': length = 8; break;
      case 'E': length = 10; break;
      case 'L': length = 15; break;
      default: break;
    }
  }
  // Caps the result at the number's own length, so a short `oz` is used whole.
  return std::min(length, oz.size());
}

// Takes the first line of the file. A missing or empty file gives an empty password, which the
// rest of the module treats as "no encryption wanted". Trailing blanks and carriage returns are
// removed, so a password cannot end in either.
std::string ReadTablePassword(const std::string& programFolder) {
  std::string folder = programFolder;
  if (!folder.empty() && folder.back() != '/') folder += '/';
  std::ifstream in(folder + kPasswordFile, std::ios::binary);
  std::string line;
  if (!in || !std::getline(in, line)) return {};
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
  return line;
}

TDataModuleOptions DataModuleOptions(const TOT_Einstellungen& settings, const std::string& programFolder) {
  TDataModuleOptions options;
  options.DataPath = settings.GetDBDataPath();
  // This path is written into the picture rows of the cache, whereas GraphicFolder below is the
  // folder that is actually listed.
  options.GraphicPath = settings.Dirs->ExpandPath("%GraphicPath%");
  options.GraphicFolder = settings.Dirs->ExpandPath("%DBDataPath%\\%GraphicPath%");
  options.TablePassword = ReadTablePassword(programFolder);
  options.BestCheck = settings.BestCheck;
  options.RegelwCheck = settings.RegelwCheck;
  return options;
}

// ---- Life cycle ------------------------------------------------------------------------------------

TdmDB::TdmDB(TDataModuleOptions options, TDataModuleProgress* progress, TDataModuleHooks hooks)
    : options_(std::move(options)), progress_(progress), hooks_(std::move(hooks)) {
  // File names are appended straight to this path in the discovery messages, so it must end in a
  // slash. An empty path stays empty instead of turning into the root folder.
  if (!options_.DataPath.empty() && options_.DataPath.back() != '/') options_.DataPath += '/';
  dbSiGe.SetDatabaseName(kDatabaseName);
  // The datasets find dbSiGe by this shared name, which is why the same constant is given to the
  // database and to each of them.
  for (korvex::TKORVEXDBDataSet* dataSet :
       std::initializer_list<korvex::TKORVEXDBDataSet*>{&tblATortel, &tblACortel, &tblADortel, &tblALortel, &tblZIortel,
                                                         &tblSYortel, &tblGKCustom, &tblBECustom, &tblRGCustom,
                                                         &tblUNCustom, &tblTemp, &qryTemp, &qryGK, &qryBE, &qryRG,
                                                         &qryUN}) {
    dataSet->SetDatabaseName(kDatabaseName);
  }
  tblATortel.SetTableName("AT990001");
  tblACortel.SetTableName("AC990001");
  tblADortel.SetTableName("AD990001");
  tblALortel.SetTableName("AL990001");
  tblZIortel.SetTableName("ZI900001");
  tblSYortel.SetTableName("SY900001");
  tblGKCustom.SetTableName("GKCUSTOM");
  tblBECustom.SetTableName("BECUSTOM");
  tblRGCustom.SetTableName("RGCUSTOM");
  tblUNCustom.SetTableName("UNCUSTOM");
  // Builds a progress handler for a query that takes one of `parts` shares of the bar. The handler
  // captures `this`, so the module must stay at its address for as long as the queries can run.
  auto unionProgress = [this](int parts) {
    return [this, parts](korvex::TKORVEXQuery&, uint16_t percentDone, bool&) {
      // Prevents a division by zero when a query runs before DBCount has been set.
      const double count = std::max(DBCount, 1);
      // With DBCount 4, parts 3 and a base of 2, 50 percent gives 50 / 4 / 3 = 4.17, rounded to 4,
      // so position 6. At 100 percent it is 8.33, rounded to 8, so position 10.
      LoadProgressPos = RoundHalfEven(percentDone / count / parts) + LoadProgressBase;
      StepProgress(LoadProgressPos);
      // The finished query's end becomes the start of the next one; without this each query would
      // begin again at the old position.
      if (percentDone == 100) LoadProgressBase = LoadProgressPos;
    };
  };
  qryGK.OnQueryProgress = unionProgress(3);
  qryBE.OnQueryProgress = unionProgress(3);
  qryRG.OnQueryProgress = unionProgress(3);
  qryUN.OnQueryProgress = unionProgress(1);
}

TdmDB::~TdmDB() {
  // Tables and queries are closed before the database they work through.
  for (korvex::TKORVEXDBDataSet* dataSet :
       std::initializer_list<korvex::TKORVEXDBDataSet*>{&tblATortel, &tblACortel, &tblADortel, &tblALortel, &tblZIortel,
                                                         &tblSYortel, &tblGKCustom, &tblBECustom, &tblRGCustom,
                                                         &tblUNCustom, &tblTemp, &qryTemp, &qryGK, &qryBE, &qryRG,
                                                         &qryUN}) {
    dataSet->CloseQuietly();
  }
  for (TMemoryTable* cache : Caches()) cache->CloseQuietly();
  // An exception leaving a destructor would end the program, so a failing close is swallowed here.
  try {
    dbSiGe.Close();
  } catch (...) {
    // Closing at the end of the program: nothing left to tell.
  }
}

std::vector<TMemoryTable*> TdmDB::Caches() {
  return {&kbmGK,     &kbmBE,     &kbmRG,     &kbmUN,     &kbmAT,     &kbmAC,     &kbmAD,     &kbmAL,
          &kbmZI,     &kbmSY,     &kbmBETemp, &kbmRGTemp, &kbmADTemp, &kbmALTemp, &kbmGKCopy, &kbmBECopy,
          &kbmRGCopy, &kbmUNCopy, &kbmTemp};
}

void TdmDB::Warn(const std::string& text) const {
  if (hooks_.ShowWarning) hooks_.ShowWarning(text);
}

void TdmDB::DataModuleCreate() {
  // Set before anything moves, so that the data-change handlers do nothing. LoadAll clears it at
  // its end; on the error branch LoadAll does not run and the handlers stay idle.
  DataLoading = true;
  dbSiGe.Close();
  korvex::TKORVEXSession& session = korvex::GetDefaultSession();
  // The directory is set between Close and Open, so the database opens on the configured path even
  // when this method runs a second time.
  dbSiGe.SetDirectory(options_.DataPath);
  // Mode 11 switches the bound controls off, including those of the queries, before data starts to
  // move.
  SetControlsEnabled(11);
  dbSiGe.Open();
  // The session must know the password before the first encrypted table is opened, which can
  // happen as early as the reorganisation.
  if (!options_.TablePassword.empty()) session.AddPassword(options_.TablePassword);
  ErrorLines.clear();
  SiGeDBList.clear();
  UnterDBList.clear();
  AddrDBList.clear();
  ExtraDBList.clear();
  DBNameList.clear();
  DBState = 0;
  // Runs before discovery so that a new folder already has its own CUSTOM set when the files are
  // listed.
  for (const char* prefix : {"GK", "BE", "RG", "UN"}) CreateTableIfMissing(qryTemp, prefix, std::string(prefix) + "CUSTOM");
  FindDatabases();
  if (progress_ != nullptr) progress_->SetFormCanClose(false);
  ReorganizeAll();
  // Loading needs at least one database in each of the four groups and no recorded error. One
  // failed reorganisation (state 4 or 5) is enough to show the report instead.
  if (SiGeDBList.empty() || UnterDBList.empty() || AddrDBList.empty() || ExtraDBList.empty() || DBState != 0) {
    if (progress_ != nullptr) progress_->SetFormCanClose(false);
    if (hooks_.ShowError) hooks_.ShowError(ErrorReport());
  } else {
    // Has to be known before LoadAll, because the query progress handlers divide by it. Two SiGe,
    // one Unter and one address database give 4.
    DBCount = static_cast<int>(SiGeDBList.size() + UnterDBList.size() + AddrDBList.size());
    LoadAll("INFO");
    EmptyBERGTemp();
  }
  if (progress_ != nullptr) progress_->SetFormCanClose(true);
}

void TdmDB::CreateTableIfMissing(korvex::TKORVEXQuery& query, std::string_view prefix, std::string_view tableName) {
  const std::string sql = CreateTableStatement(prefix, tableName);
  // An empty statement means there is nothing to create for this prefix.
  if (sql.empty()) return;
  try {
    query.Close();
    query.SetSQL(sql);
    query.ExecSQL();
  } catch (...) {
    // A table that cannot be made shows up in discovery as an incomplete set.
  }
}

// Puts the collected lines first and then DBState and the four list sizes, so that a zero shows
// which group kept loading from starting.
std::string TdmDB::ErrorReport() const {
  std::string report = "Datenbankfehler:\r\n";
  for (const std::string& line : ErrorLines) report += line + "\r\n";
  report += "DBError: " + std::to_string(DBState) + "\r\n";
  report += "SiGeDB : " + std::to_string(SiGeDBList.size()) + "\r\n";
  report += "UnterDB: " + std::to_string(UnterDBList.size()) + "\r\n";
  report += "AddrDB : " + std::to_string(AddrDBList.size()) + "\r\n";
  report += "ZusaDB : " + std::to_string(ExtraDBList.size()) + "\r\n";
  return report;
}

void TdmDB::FindDatabases() {
  const std::string& folder = options_.DataPath;
  const std::vector<std::string> entries = FolderEntries(folder);
  for (const Group& group : Groups()) {
    const std::string& first = group.Prefixes.front();
    // Each group needs at least one delivered file of its first prefix, such as "GK990001.DAT". A
    // CUSTOM file alone does not satisfy this.
    const bool delivered = std::any_of(entries.begin(), entries.end(),
                                       [&](const std::string& e) { return IsTableFileOf(e, first, true); });
    if (!delivered) {
      ErrorLines.push_back("Im Pfad: " + folder + group.Missing);
      DBState = 3;
    }
    // Once state 3 is set it persists across the remaining groups: they are still tested for
    // delivered files, but nothing more is registered.
    if (DBState == 3) continue;
    for (const std::string& entry : entries) {
      if (!IsTableFileOf(entry, first, false)) continue;
      // Cuts out the six characters between prefix and extension: "GK990001.DAT" gives "990001",
      // and the set then also needs BE990001.DAT and RG990001.DAT.
      const std::string found = entry.substr(2, 6);
      // The suffix becomes part of table names and SQL texts: only six
      // letters or digits are taken.
      if (!IsValidTableSuffix(found)) {
        ErrorLines.push_back(folder + entry + " hat keinen gültigen Tabellennamen und wird übergangen");
        continue;
      }
      const std::string suffix = group.KeepCase ? found : UpperCase(found);
      for (const std::string& prefix : group.Prefixes) {
        const std::string fileName = prefix + suffix + ".DAT";
        // The loop continues after a missing file, so the report names each gap of the set and not
        // just the first.
        if (!TableFileExists(entries, fileName)) {
          ErrorLines.push_back(folder + fileName + " existiert nicht");
          DBState = 1;
        }
      }
      // From the first incomplete set on, further sets are checked but no longer registered.
      // DataModuleCreate refuses to load in that state anyway.
      if (DBState != 0) continue;
      TDBInfo info;
      info.TableSuffix = suffix;
      // Record IDs begin with a number, not with "CUSTOM". The own database is therefore listed
      // under OwnDBNumber while its table suffix stays "CUSTOM"; AddDBNamesOf translates in the
      // other direction.
      info.DBNumber = suffix == "CUSTOM" ? OwnDBNumber : suffix;
      (this->*group.List).emplace(info.DBNumber, info);
    }
  }
}

// ---- Reorganisation ------------------------------------------------------------------------------

void TdmDB::ReorganizeAll() {
  if (progress_ != nullptr) progress_->SetStatusText("Erzeuge Indexe...");
  // Holds the tables rebuilt by the latest run, not a running total.
  restructured_.clear();
  for (const Group& group : Groups()) {
    for (const std::string& prefix : group.Prefixes) {
      // A table that fails sets DBState and warns, but the loop goes on with the next one.
      for (const auto& [number, info] : this->*group.List) ReorganizeTable(prefix, prefix + info.TableSuffix);
    }
  }
}

bool TdmDB::StructureIsCurrent(std::string_view prefix, std::string_view tableName) {
  // Encryption is expected only in a release build with a password. ReorganizeTable uses the same
  // condition when it rebuilds; if the two differed, tables would be restructured at each start.
  const bool wantEncrypted = ReleaseBuild && !options_.TablePassword.empty();
  // A local read-only table is used for the check, so tblTemp and its exclusive mode come into
  // play only when there is work to do.
  korvex::TKORVEXTable table;
  table.SetDatabaseName(kDatabaseName);
  table.SetTableName(tableName);
  table.SetReadOnly(true);
  try {
    table.Open();
    // Read while the table is open, because the cursor is needed for the answer.
    const bool encrypted = table.Cursor()->IsEncrypted();
    table.Close();
    if (encrypted != wantEncrypted) return false;
    // Marks the index definitions as stale so that the update below reads them from the table
    // again.
    table.IndexDefs().SetUpdated(false);
    table.UpdateIndexDefs();
  } catch (...) {
    // Not readable as it is (an old format, a lock): the full way decides.
    return false;
  }
  const std::vector<TStandardIndex> wanted = StandardIndexes(prefix);
  platform::TIndexDefs& have = table.IndexDefs();
  // Equal counts together with a match for each wanted index also rule out surplus indexes on the
  // table.
  if (have.Count() != static_cast<int>(wanted.size())) return false;
  for (const TStandardIndex& index : wanted) {
    bool found = false;
    for (int i = 0; i < have.Count() && !found; ++i) {
      const platform::TIndexDef& def = have.Items(i);
      const bool primary = (index.Options & platform::ixPrimary) != 0;
      // The primary index is recognised by its option and its name is ignored; other indexes must
      // agree in name, apart from case.
      const bool sameName = primary ? (def.Options() & platform::ixPrimary) != 0 : SameText(def.Name(), index.Name);
      // Three option bits take part in the comparison. A difference in another bit does not
      // trigger a rebuild.
      const auto options = [](platform::TIndexOptions o) {
        return o & (platform::ixPrimary | platform::ixCaseInsensitive | platform::ixDescending);
      };
      found = sameName && SameText(def.Fields(), index.Fields) && options(def.Options()) == options(index.Options);
    }
    if (!found) return false;
  }
  return true;
}

// Works in two stages with separate failure codes: upgrading the file format (state 4), then
// rebuilding with the standard indexes (state 5). Both report through Warn and return, so the
// caller learns of a failure from DBState.
void TdmDB::ReorganizeTable(std::string_view prefix, std::string_view tableName) {
  // Only a table whose structure differs is restructured; a current one
  // is no error, also while another process holds it open.
  if (StructureIsCurrent(prefix, tableName)) return;
  tblTemp.Close();
  tblTemp.SetTableName(tableName);
  // Restructuring needs the table to itself, and the mode has to be chosen while the table is
  // closed.
  tblTemp.SetExclusive(true);
  try {
    if (tblTemp.Exists()) tblTemp.UpgradeTable();
  } catch (...) {
    tblTemp.SetExclusive(false);
    Warn("Fehler bei der Reorganisation 1 von:\r\n" + std::string(tableName));
    DBState = 4;
    return;
  }
  try {
    // The existing field definitions are read in before AlterTable. They stay as they are, and
    // only the index definitions are replaced below.
    tblTemp.FieldDefs().SetUpdated(false);
    tblTemp.FieldDefs().Update();
    tblTemp.IndexDefs().SetUpdated(false);
    tblTemp.UpdateIndexDefs();
    // The present indexes are dropped from the definition and not merged, so leftovers that are
    // not in the standard list disappear with the rebuild.
    tblTemp.IndexDefs().Clear();
    for (const TStandardIndex& index : StandardIndexes(prefix)) {
      tblTemp.IndexDefs().Add(index.Name, index.Fields, index.Options, "", platform::TIndexCompression::icDuplicateByte,
                              false);
    }
    korvex::TTableMaintenanceOptions options;
    options.Locale = 0;
    options.UserMajorVersion = 0;
    options.UserMinorVersion = 0;
    options.Encrypted = ReleaseBuild && !options_.TablePassword.empty();
    options.Password = options.Encrypted ? options_.TablePassword : std::string();
    options.IndexPageSize = 4096;
    options.BlobBlockSize = 512;
    options.LastAutoIncValue = -1;
    // The engine writes the new files completely before the old ones go.
    options.NoBackup = true;
    tblTemp.AlterTable(options);
    // Reached only when AlterTable succeeded, so failed tables are not listed as restructured.
    restructured_.emplace_back(tableName);
  } catch (...) {
    // The table is closed before its exclusive mode is reset, and CloseQuietly keeps a second
    // error from hiding the first.
    tblTemp.CloseQuietly();
    tblTemp.SetExclusive(false);
    Warn("Fehler bei der Reorganisation 2 von:\r\n" + std::string(tableName));
    DBState = 5;
    return;
  }
  tblTemp.Close();
  tblTemp.SetExclusive(false);
}

// ---- Loading -------------------------------------------------------------------------------------

void TdmDB::StepProgress(int position) {
  if (progress_ != nullptr) progress_->SetPosition(position);
}

// Raises the base itself and not just the shown position, so query percentages that follow start
// from the new value.
void TdmDB::ProgressStep() { StepProgress(++LoadProgressBase); }

void TdmDB::SetControlsEnabled(int mode) {
  std::vector<platform::TDataSet*> sets = {&kbmGK, &kbmBETemp, &kbmRGTemp, &kbmUN,    &kbmAT,
                                           &kbmAC, &kbmADTemp, &kbmALTemp, &kbmSY};
  // Only mode 11 includes the five queries. Another mode re-enables the caches in the first list
  // and leaves the queries disabled.
  if (mode == 11) {
    for (platform::TDataSet* set : {static_cast<platform::TDataSet*>(&qryGK), static_cast<platform::TDataSet*>(&qryBE),
                                    static_cast<platform::TDataSet*>(&qryRG), static_cast<platform::TDataSet*>(&qryUN),
                                    static_cast<platform::TDataSet*>(&qryTemp)}) {
      sets.push_back(set);
    }
    for (platform::TDataSet* set : sets) set->DisableControls();
  } else {
    for (platform::TDataSet* set : sets) {
      // The test leaves datasets alone whose controls are already enabled, so their disable count
      // is not released once too often.
      if (set->ControlsDisabled()) set->EnableControls();
    }
  }
}

void TdmDB::AddDBName(std::string_view name, std::string_view tableSuffix, std::string_view dbNumber) {
  DBNameList.emplace(std::string(dbNumber), TDBInfo{std::string(name), std::string(tableSuffix), std::string(dbNumber)});
}

// Joins the same table of each listed database into one result. Suffixes 990001 and CUSTOM with
// prefix "GK" give a select on GK990001, "union all", and a select on GKCUSTOM. "union all" keeps
// equal rows, and the tables must agree in their columns because "select *" is used.
void TdmDB::UnionQuery(korvex::TKORVEXQuery& query, std::string_view prefix, const TDBList& list) {
  std::string sql;
  for (const auto& [number, info] : list) {
    if (!sql.empty()) sql += "\nunion all\n";
    sql += "select * from " + QuoteIdentifier(std::string(prefix) + info.TableSuffix);
  }
  query.Close();
  query.SetSQL(sql);
  try {
    query.Open();
  } catch (...) {
    // Loading the cache from the unopened query reports it.
  }
}

void TdmDB::NameDatabases(korvex::TKORVEXQuery& query, TDBList& list) {
  // A query that failed to open is passed over here; LoadCaches raises the error for it later.
  if (!query.Active()) return;
  for (auto& [number, info] : list) {
    // A database's title stands in its record number 000001: for 990001 that is ID "990001000001".
    // If the record is not there, the name already in the list is kept.
    if (query.Locate("ID", {TFieldValue(info.DBNumber + "000001")}, 0)) {
      info.DBName = query.FieldByName("TEXTDAT").AsString();
    }
  }
}

// Refills the caches from the tables. Exceptions do not leave this method: they become state 2 and
// a warning, so a caller has to look at DBState. The mode "INFO" merely adds the status text.
void TdmDB::LoadAll(std::string_view mode) {
  DataLoading = true;
  if (mode == "INFO" && progress_ != nullptr) progress_->SetStatusText("Lade Daten...");
  if (progress_ != nullptr) progress_->SetMaximum(110);
  LoadProgressBase = 0;
  try {
    UnionQuery(qryGK, "GK", SiGeDBList);
    // Must come before LoadCaches, which closes each query after copying it; the names could not
    // be read afterwards.
    NameDatabases(qryGK, SiGeDBList);
    UnionQuery(qryBE, "BE", SiGeDBList);
    UnionQuery(qryRG, "RG", SiGeDBList);
    UnionQuery(qryUN, "UN", UnterDBList);
    NameDatabases(qryUN, UnterDBList);
    ProgressStep();
    for (TMemoryTable* cache : {&kbmGK, &kbmBE, &kbmRG, &kbmUN, &kbmAT, &kbmAC, &kbmAD, &kbmAL, &kbmZI, &kbmSY}) {
      cache->Close();
    }
    LoadCaches();
    // Comes after the load, because picture rows take the IDs following the last SY row, and
    // before the indexes are added.
    AddGraphics();
    ProgressStep();
    AddCacheIndexes();
    // Each load lists the catalogues anew, so a reload does not list them
    // twice.
    DBNameList.clear();
    // Needs the "PID" index that AddCacheIndexes has just provided.
    AddDBNamesOf(kbmGK);
    AddDBNamesOf(kbmUN);
    ProgressStep();
    // Follows the listing of names, which leaves kbmGK and kbmUN on the PID index; here they
    // return to order-number order.
    PositionCaches();
    ProgressStep();
  } catch (...) {
    DBState = 2;
    Warn("Datenbank Refresh Fehler\r\nBitte starten Sie die Anwendung neu!");
  }
  // Runs after a failure too, so the bar reaches its maximum of 110 and the change handlers are
  // released in either case.
  StepProgress(110);
  DataLoading = false;
}

void TdmDB::LoadCaches() {
  const std::pair<TMemoryTable*, korvex::TKORVEXQuery*> fromQueries[] = {
      {&kbmGK, &qryGK}, {&kbmBE, &qryBE}, {&kbmRG, &qryRG}, {&kbmUN, &qryUN}};
  for (const auto& [cache, query] : fromQueries) {
    // Turns the silently failed open in UnionQuery into an error, which LoadAll catches and
    // records.
    if (!query->Active()) throw platform::EDatabaseError("Cannot perform this operation on a closed dataset");
    cache->LoadFromDataSet(*query, true);
    query->Close();
    ProgressStep();
  }
  // These tables have the fixed names given in the constructor. Further address or extra databases
  // found in the folder are reorganised but not loaded here.
  const std::pair<TMemoryTable*, korvex::TKORVEXTable*> fromTables[] = {
      {&kbmAT, &tblATortel}, {&kbmAC, &tblACortel}, {&kbmAD, &tblADortel},
      {&kbmAL, &tblALortel}, {&kbmZI, &tblZIortel}, {&kbmSY, &tblSYortel}};
  for (const auto& [cache, table] : fromTables) {
    // Closing first makes the load read the table anew even if it was left open.
    table->Close();
    table->Open();
    cache->LoadFromDataSet(*table, true);
    table->Close();
    ProgressStep();
  }
}

void TdmDB::AddGraphics() {
  // Stays 0 for an empty cache, so the first picture gets ID 1; with a last ID of 41 it gets 42.
  int64_t next = 0;
  if (!kbmSY.IsEmpty()) {
    kbmSY.Last();
    next = kbmSY.FieldByName("ID").AsInteger();
  }
  const std::string& folder = options_.GraphicFolder;
  // Having no picture folder is not an error: the cache simply keeps the rows from the table.
  if (folder.empty() || !base::ot_PathAvailable(folder)) return;
  ++next;
  static const std::vector<std::string> kPictureExtensions = {".JPG", ".BMP", ".EMF", ".WMF",
                                                              ".EPS", ".PNG", ".DXF"};
  std::string prefix = options_.GraphicPath;
  if (!prefix.empty() && prefix.back() != '/' && prefix.back() != '\\') prefix += '/';
  std::string listed = folder;
  if (!listed.empty() && listed.back() != '/') listed += '/';
  // The sorted listing gives the same files the same IDs on each load.
  for (const std::string& name : FolderEntries(listed)) {
    struct stat info {};
    // stat needs the full path, since names from the listing are relative to the folder.
    // Subfolders and entries that cannot be examined are skipped.
    if (stat((listed + name).c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    // Takes the last dot, so "plan.v2.jpg" is judged by ".jpg", which becomes ".JPG" for the
    // lookup.
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos) continue;
    // The whole extension must be one of the list (a mere part of an entry,
    // such as ".P", names no picture).
    const std::string extension = UpperCase(name.substr(dot));
    if (std::find(kPictureExtensions.begin(), kPictureExtensions.end(), extension) == kPictureExtensions.end()) {
      continue;
    }
    // Values are given by column position and must follow the field order of the SY table. The row
    // exists in the cache alone; nothing is written to the table file.
    kbmSY.AppendRecord({TFieldValue(next), TFieldValue(int64_t{90}), TFieldValue(name), TFieldValue(prefix + name)});
    ++next;
  }
}

void TdmDB::AddCacheIndexes() {
  using platform::ixCaseInsensitive;
  using platform::ixPrimary;
  struct IndexOf {
    TMemoryTable* Cache;
    const char* Name;
    const char* Fields;
    platform::TIndexOptions Options;
  };
  // The names are used as text in SetIndexName calls across the module, so renaming one means
  // changing those calls too. Rows of the same cache must stay together, because the loop below
  // counts a progress step at each change of cache: nine changes and one final step for ten
  // caches.
  const IndexOf indexes[] = {
      {&kbmGK, "ID", "ID", ixPrimary},
      {&kbmGK, "OZ", "OZ", ixCaseInsensitive},
      {&kbmGK, "PID", "PID", 0},
      {&kbmBE, "ID", "ID", ixPrimary},
      {&kbmBE, "PIDBES", "PID;BES", ixCaseInsensitive},
      {&kbmRG, "ID", "ID", ixPrimary},
      {&kbmRG, "PIDRGWORD", "PID;RGW;ORD", ixCaseInsensitive},
      {&kbmUN, "ID", "ID", ixPrimary},
      {&kbmUN, "OZ", "OZ", ixCaseInsensitive},
      {&kbmUN, "PID", "PID", 0},
      {&kbmAT, "PID", "PID", ixPrimary},
      {&kbmAC, "PID", "PID", ixPrimary},
      {&kbmAD, "ID", "ID", ixPrimary},
      {&kbmAD, "NAMEORT", "COMPANY_NAME;CITY", ixCaseInsensitive},
      {&kbmAD, "DSNR", "DSNR", 0},
      {&kbmAD, "ATYP", "ATYP", ixCaseInsensitive},
      {&kbmAL, "ID", "ID", ixPrimary},
      {&kbmAL, "BLNRORT", "BLNR;ORT", ixCaseInsensitive},
      {&kbmZI, "RGWORD", "RGW;ORD", static_cast<platform::TIndexOptions>(ixPrimary | ixCaseInsensitive)},
      {&kbmSY, "ID", "ID", ixPrimary},
      {&kbmSY, "PID", "PID", 0},
      {&kbmSY, "TEXTDAT", "TEXTDAT", ixCaseInsensitive},
  };
  TMemoryTable* last = indexes[0].Cache;
  for (const IndexOf& index : indexes) {
    if (index.Cache != last) {
      ProgressStep();
      last = index.Cache;
    }
    // On a reload the caches may still have their indexes, and adding one a second time is
    // avoided.
    if (!index.Cache->HasIndex(index.Name)) index.Cache->AddIndex(index.Name, index.Fields, index.Options);
  }
  ProgressStep();
}

void TdmDB::AddDBNamesOf(TMemoryTable& cache) {
  cache.SetIndexName("PID");
  // The PID index brings the top-level rows with PID "0" to the front, so the loop may stop at the
  // first other value instead of walking through the whole cache.
  for (cache.First(); !cache.Eof() && cache.FieldByName("PID").AsString() == "0"; cache.Next()) {
    const std::string id = cache.FieldByName("ID").AsString();
    // The first six characters of an ID name its database: "990001000001" belongs to 990001. For
    // OwnDBNumber the table suffix is "CUSTOM" and not the number.
    const std::string number = Left(id, 6);
    AddDBName(cache.FieldByName("TEXTDAT").AsString(), number == OwnDBNumber ? "CUSTOM" : number, number);
  }
}

void TdmDB::PositionCaches() {
  kbmGK.SetIndexName("OZ");
  if (!kbmGK.Locate("OZ", {TFieldValue("010000000000000")}, 0)) kbmGK.First();
  kbmBE.SetIndexName("PIDBES");
  kbmRG.SetIndexName("PIDRGWORD");
  // The subsets take over the structure of their source but no rows; the selection methods fill
  // them later.
  for (const auto& [subset, source] : {std::pair{&kbmBETemp, &kbmBE}, std::pair{&kbmRGTemp, &kbmRG}}) {
    subset->Close();
    subset->CopyStructure(*source);
    subset->Open();
  }
  kbmUN.SetIndexName("OZ");
  kbmUN.First();
  for (TMemoryTable* cache : {&kbmAT, &kbmAC}) {
    cache->SetIndexName("PID");
    cache->First();
  }
  kbmAD.SetIndexName("ID");
  kbmAD.First();
  kbmAL.First();

  // The address subset: the structure of the addresses with an ID that is a
  // plain integer (rows keep their numbers from the cache).
  kbmADTemp.Close();
  kbmADTemp.CopyStructure(kbmAD);
  // Relies on the ID being the first field of the address structure. Type and name are changed
  // while the table is closed, before the indexes that refer to the field are added.
  platform::TFieldDef& id = kbmADTemp.FieldDefs().Items(0);
  id.SetDataType(platform::TFieldType::ftInteger);
  id.SetName("ID");
  for (const auto& [name, fields] : {std::pair{"ID", "ID"}, std::pair{"NAMEORT", "COMPANY_NAME;CITY"},
                                     std::pair{"ORTNAME", "CITY;COMPANY_NAME"}, std::pair{"PLZNAME", "ZIP;COMPANY_NAME"}}) {
    if (!kbmADTemp.HasIndex(name)) {
      // The string_view makes this a comparison of text; comparing the plain pointers would not be
      // reliable.
      kbmADTemp.AddIndex(name, fields, std::string_view(name) == "ID" ? platform::ixPrimary : 0);
    }
  }
  kbmADTemp.SetIndexName("ORTNAME");
  kbmADTemp.Open();
  kbmALTemp.Close();
  kbmALTemp.CopyStructure(kbmAL);
  for (const auto& [name, fields] : {std::pair{"PLZORT", "PLZ;ORT;TYP:D"}, std::pair{"ORTPLZ", "ORT;PLZ;TYP:D"}}) {
    if (!kbmALTemp.HasIndex(name)) kbmALTemp.AddIndex(name, fields, 0);
  }
  kbmALTemp.Open();
  kbmZI.SetIndexName("RGWORD");
  kbmZI.First();
  kbmSY.SetIndexName("ID");
  kbmSY.First();
}

// ---- Selections --------------------------------------------------------------------------------

void TdmDB::EmptyBERGTemp() {
  // The two subsets are emptied as a pair: if one of them is not open, the other keeps its rows
  // too.
  if (kbmBETemp.Active() && kbmRGTemp.Active()) {
    kbmBETemp.EmptyTable();
    kbmRGTemp.EmptyTable();
  }
}

void TdmDB::EmptyADTemp() {
  if (kbmADTemp.Active()) kbmADTemp.EmptyTable();
}

void TdmDB::EmptyALTemp() {
  if (kbmALTemp.Active()) kbmALTemp.EmptyTable();
}

void TdmDB::CopyMatching(TMemoryTable& source, std::string_view indexName, std::string_view field,
                         const TFieldValue& value, TMemoryTable& target) {
  // Precondition: `indexName` must sort by `field` first, so that equal values lie next to each
  // other and the loop can stop at the first different one. The index and the position of `source`
  // stay changed afterwards. `target` is not emptied here; callers do that beforehand.
  source.SetIndexName(indexName);
  if (!source.Locate(field, {value}, 0)) return;
  // Callers may pass a text for a numeric column. The value is converted to the field's type so
  // that the == below compares like with like.
  const TFieldValue wanted = platform::ForFieldType(source.FieldByName(field).DataType(), value);
  for (; !source.Eof() && source.FieldByName(field).Value() == wanted; source.Next()) {
    target.Append();
    // Fields are paired by name, so the two structures may differ in order. A target field without
    // a counterpart in the source is left unset.
    for (int i = 0; i < target.FieldCount(); ++i) {
      platform::TField& to = target.Fields(i);
      if (const platform::TField* from = source.FindField(to.FieldName())) to.SetValue(from->Value());
    }
    target.Post();
  }
}

void TdmDB::SelectGKDetails() {
  if (!kbmGK.Active() || kbmGK.IsEmpty()) {
    EmptyBERGTemp();
    return;
  }
  // The three values are read up front, before subsets and other caches begin to move.
  const std::string tt = kbmGK.FieldByName("TT").AsString();
  const std::string id = kbmGK.FieldByName("ID").AsString();
  const std::string pid = kbmGK.FieldByName("PID").AsString();
  EmptyBERGTemp();
  // The rows of a cache that hang on `parent`, copied into the subset; with
  // "select all" the grid's header handler selects them.
  auto details = [&](TMemoryTable& cache, const char* index, TMemoryTable& subset, bool selectAll,
                     const std::function<void()>& selectAllRows, const std::string& parent) {
    if (!cache.Active()) return;
    subset.DisableControls();
    CopyMatching(cache, index, "PID", TFieldValue(parent), subset);
    subset.EnableControls();
    if (!selectAll) {
      subset.First();
    } else if (!subset.IsEmpty()) {
      // The handler walks through the rows, so the controls stay off until it has finished.
      subset.DisableControls();
      subset.First();
      if (selectAllRows) selectAllRows();
      subset.EnableControls();
    }
  };
  auto provisions = [&](const std::string& hazard) {
    details(kbmBE, "PIDBES", kbmBETemp, options_.BestCheck, hooks_.SelectAllProvisions, hazard);
  };
  auto rules = [&](const std::string& solution) {
    details(kbmRG, "PIDRGWORD", kbmRGTemp, options_.RegelwCheck, hooks_.SelectAllRules, solution);
  };
  if (tt.starts_with("E")) {
    // On an "E" row the provisions hang on the row itself, and the rules subset stays empty.
    provisions(id);
  } else if (tt.starts_with("L")) {
    // On an "L" row the rules hang on the row, but the provisions hang on its parent, hence `pid`.
    // For other kinds of row both subsets remain empty.
    rules(id);
    provisions(pid);
  }
}

void TdmDB::SelectATAddresses() {
  // Emptied before the checks, so that an early return shows no addresses of the previously chosen
  // group.
  EmptyADTemp();
  if (!kbmAT.Active() || kbmAT.IsEmpty() || !kbmAC.Active()) return;
  const int64_t group = kbmAT.FieldByName("ID").AsInteger();
  // Depends on kbmAC standing on its PID index, set in PositionCaches: the links of one group are
  // then adjacent. Each link's ID leads to one address in kbmAD.
  if (!kbmAC.Locate("PID", {TFieldValue(group)}, 0)) return;
  for (; !kbmAC.Eof() && kbmAC.FieldByName("PID").AsInteger() == group; kbmAC.Next()) {
    const int64_t address = kbmAC.FieldByName("ID").AsInteger();
    if (!kbmAD.Active()) continue;
    kbmAD.SetIndexName("NAMEORT");
    // A link whose address does not exist is passed over and the remaining ones are still copied.
    if (!kbmAD.Locate("ID", {TFieldValue(address)}, 0)) continue;
    kbmADTemp.Append();
    for (int i = 0; i < kbmADTemp.FieldCount(); ++i) {
      platform::TField& to = kbmADTemp.Fields(i);
      if (const platform::TField* from = kbmAD.FindField(to.FieldName())) to.SetValue(from->Value());
    }
    kbmADTemp.Post();
  }
}

void TdmDB::SelectAuthorities(int blnr) {
  EmptyALTemp();
  // Finds the rows through the BLNRORT index, whose first field is BLNR as CopyMatching requires.
  // A number without rows leaves the subset empty.
  if (kbmAL.Active()) CopyMatching(kbmAL, "BLNRORT", "BLNR", TFieldValue(int64_t{blnr}), kbmALTemp);
  if (kbmALTemp.Active()) kbmALTemp.First();
}

void TdmDB::dsGKDataChange() {
  // While a load is running the caches are closed, refilled and repositioned, and each move could
  // call this with half-built data.
  if (!DataLoading) SelectGKDetails();
}

void TdmDB::dsATDataChange() {
  if (DataLoading) return;
  kbmADTemp.DisableControls();
  // The controls are enabled on both ways out, so an error does not leave the address grid frozen;
  // it is then passed on.
  try {
    SelectATAddresses();
  } catch (...) {
    kbmADTemp.EnableControls();
    throw;
  }
  kbmADTemp.EnableControls();
}

// ---- Current database and order numbers -------------------------------------------------------

namespace {

std::string SuffixOfRecord(TMemoryTable& cache, const TDBList& names) {
  if (!cache.Active() || cache.IsEmpty()) return "??????";
  const auto it = names.find(Left(cache.FieldByName("ID").AsString(), 6));
  return it == names.end() ? "??????" : Left(it->second.TableSuffix, 20);
}

}  // namespace

// The three setters write the same member, so the latest call decides which database counts as
// current.
void TdmDB::SetCurrentGKDB() { CurrentDBSuffix = SuffixOfRecord(kbmGK, DBNameList); }
void TdmDB::SetCurrentUNDB() { CurrentDBSuffix = SuffixOfRecord(kbmUN, DBNameList); }
void TdmDB::SetCurrentATDB() { CurrentDBSuffix = SuffixOfRecord(kbmAT, DBNameList); }

std::string TdmDB::GetGKTableSuffix(std::string_view id) const {
  const auto it = SiGeDBList.find(Left(id, 6));
  // An ID such as "990001000123" is looked up under "990001". An unknown number falls back to the
  // user's own tables.
  return it == SiGeDBList.end() ? "CUSTOM" : it->second.TableSuffix;
}

std::string TdmDB::GetUNTableSuffix(std::string_view id) const {
  const auto it = UnterDBList.find(Left(id, 6));
  return it == UnterDBList.end() ? "CUSTOM" : it->second.TableSuffix;
}

std::string TdmDB::LastChildOZ(const std::string& tableName, std::string_view pid) {
  tblTemp.Close();
  // The shared tblTemp may have been used for reorganisation, which needs exclusive mode; reading
  // should not lock others out.
  tblTemp.SetExclusive(false);
  tblTemp.SetTableName(tableName);
  tblTemp.SetIndexName("OZ");
  tblTemp.Open();
  // The filter limits the table to the children of `pid`, and with the OZ index active the last
  // row is the one with the highest number. The ID is quoted because it becomes part of the filter
  // text.
  tblTemp.SetFilterText("PID = " + QuoteText(pid));
  tblTemp.SetFiltered(true);
  tblTemp.Last();
  std::string oz = tblTemp.IsEmpty() ? std::string() : tblTemp.FieldByName("OZ").AsString();
  // tblTemp is shared, so the filter is taken off again; otherwise the next user would see just
  // these children.
  tblTemp.SetFiltered(false);
  tblTemp.SetFilterText("");
  return oz;
}

std::string TdmDB::FindLastOZ(std::string_view kind, const TDBList& list, std::string_view pid,
                              std::string_view tableSuffix, std::string_view parentOz) {
  const bool hazard = kind == "GK";
  // The hook is expected to bring CurrentDBSuffix up to date for the focused row. Without a hook
  // the value from the last setter call is used.
  if (hazard ? static_cast<bool>(hooks_.DetermineFocusedGKDatabase) : static_cast<bool>(hooks_.DetermineFocusedUNDatabase)) {
    (hazard ? hooks_.DetermineFocusedGKDatabase : hooks_.DetermineFocusedUNDatabase)();
  }
  // If no current database could be determined, the caller's suffix takes its place.
  if (CurrentDBSuffix == "??????") CurrentDBSuffix = tableSuffix;
  // The numbers are compared as text, which works for digits of equal width: "010300000000000"
  // beats "010200000000000", and "0" is below both.
  std::string oz = "0";
  auto keepHigher = [&](const std::string& found) {
    if (!found.empty() && oz < found) oz = found;
  };
  try {
    if (pid != "0") {
      // The focused database's table; a missing or locked hazard table is
      // passed over there.
      try {
        const std::string found = LastChildOZ(std::string(kind) + CurrentDBSuffix, pid);
        if (!found.empty()) {
          keepHigher(found);
        } else {
          // Without children the parent's number becomes the starting value, and later tables can
          // only raise it.
          oz = std::string(parentOz);
        }
      } catch (...) {
        if (!hazard) throw;
      }
      // For "GK" this table is consulted only if the focused one yielded nothing at all, for
      // example because it could not be opened; for "UN" it is read whenever it differs.
      if (CurrentDBSuffix != tableSuffix && (!hazard || oz == "0")) {
        keepHigher(LastChildOZ(std::string(kind) + std::string(tableSuffix), pid));
      }
      // Own entries below the same parent live in the CUSTOM table, so its highest number has to
      // be considered as well.
      if (CurrentDBSuffix != "CUSTOM") keepHigher(LastChildOZ(std::string(kind) + "CUSTOM", pid));
    } else {
      // At the top level there is no parent to filter by, so the last number of each listed
      // database is compared.
      for (const auto& [number, info] : list) {
        tblTemp.Close();
        tblTemp.SetTableName(std::string(kind) + info.TableSuffix);
        tblTemp.SetIndexName("OZ");
        tblTemp.Open();
        tblTemp.Last();
        if (!tblTemp.IsEmpty()) keepHigher(tblTemp.FieldByName("OZ").AsString());
      }
    }
  } catch (...) {
    // The shared table is released before the error goes to the caller.
    tblTemp.CloseQuietly();
    throw;
  }
  tblTemp.Close();
  return oz;
}

std::string TdmDB::FindLastGKOZ(std::string_view pid, std::string_view tableSuffix, std::string_view parentOz) {
  return FindLastOZ("GK", SiGeDBList, pid, tableSuffix, parentOz);
}

std::string TdmDB::FindLastUNOZ(std::string_view pid, std::string_view tableSuffix, std::string_view parentOz) {
  return FindLastOZ("UN", UnterDBList, pid, tableSuffix, parentOz);
}

bool TdmDB::OZExists(std::string_view kind, const TDBList& list, std::string_view oz) {
  bool found = false;
  try {
    for (const auto& [number, info] : list) {
      tblTemp.Close();
      tblTemp.SetExclusive(false);
      tblTemp.SetTableName(std::string(kind) + info.TableSuffix);
      tblTemp.SetIndexName("OZ");
      tblTemp.Open();
      // Ignores case because an order number may contain letters. The search ends at the first
      // database that has it.
      if (tblTemp.Locate("OZ", {TFieldValue(std::string(oz))}, korvex::TKORVEXDataSet::loCaseInsensitive)) {
        found = true;
        break;
      }
    }
  } catch (...) {
    tblTemp.CloseQuietly();
    throw;
  }
  tblTemp.Close();
  return found;
}

bool TdmDB::GKOZExists(std::string_view oz) { return OZExists("GK", SiGeDBList, oz); }
bool TdmDB::UNOZExists(std::string_view oz) { return OZExists("UN", UnterDBList, oz); }

// ---- Branch deletes ------------------------------------------------------------------------------

std::vector<std::string> TdmDB::GKBranchDeleteStatements(std::string_view id, std::string_view oz,
                                                         std::string_view tt) const {
  // `tt` "G" with oz "010200300000000" yields "01020030", whereas "D" with the same number yields
  // "01" and so covers the whole top-level branch.
  const std::string prefix = Left(oz, BranchPrefixLength(oz, tt, true));
  // A solution letter is free text: "%" and "_" in the prefix match only
  // themselves.
  const std::string like = QuoteText(LikePrefixPattern(prefix)) + " escape '\\'";
  // The order of the statements matters: rules and provisions are found through the GK rows, so
  // those rows have to go last. In reverse order the subselects would find nothing and the details
  // would be left behind.
  auto statements = [&](const std::string& suffix) {
    const std::string gk = QuoteIdentifier("GK" + suffix);
    std::vector<std::string> list;
    const std::string below = "where RGW.PID in\n(select GK.ID from " + gk + " GK\nwhere GK.OZ like " + like + ")";
    list.push_back("delete from " + QuoteIdentifier("RG" + suffix) + " RGW\n" + below);
    // The provisions shown for an "L" row belong to its parent, which stays, so they are not
    // touched.
    if (!tt.starts_with("L")) {
      list.push_back("delete from " + QuoteIdentifier("BE" + suffix) + " BES\nwhere BES.PID in\n(select GK.ID from " +
                     gk + " GK\nwhere GK.OZ like " + like + ")");
    }
    list.push_back("delete from " + gk + " GK\nwhere GK.OZ like " + like);
    return list;
  };
  std::vector<std::string> all = statements("CUSTOM");
  const std::string maker = Left(id, 6);
  // A pre-release build also deletes in the delivered tables: id "990001000123" adds the same
  // statements for suffix 990001. The suffix is checked because it becomes part of the SQL text.
  if (PreRelease && id.starts_with("9") && IsValidTableSuffix(maker)) {
    for (std::string& statement : statements(maker)) all.push_back(std::move(statement));
  }
  return all;
}

std::string TdmDB::UNBranchDeleteStatement(std::string_view oz, std::string_view tt) const {
  const std::string prefix = Left(oz, BranchPrefixLength(oz, tt, false));
  // Only the own table is affected here; there is no counterpart to the pre-release deletes of the
  // GK branch.
  return "delete from " + QuoteIdentifier("UNCUSTOM") + " UN\nwhere UN.OZ like " +
         QuoteText(LikePrefixPattern(prefix)) + " escape '\\'";
}

// Runs the statements as one unit: if one fails, the earlier ones are rolled back, so a branch
// does not lose its details while its rows remain.
void TdmDB::RunInTransaction(const std::vector<std::string>& statements) {
  dbSiGe.StartTransaction();
  try {
    for (const std::string& statement : statements) {
      qryTemp.Close();
      qryTemp.SetSQL(statement);
      qryTemp.ExecSQL();
    }
  } catch (...) {
    try {
      dbSiGe.Rollback();
    } catch (...) {
      // The statement's failure is the one to report.
    }
    // The inner handler has ended by now, so this passes on the statement's own exception even if
    // the rollback failed as well.
    throw;
  }
  dbSiGe.Commit();
}

void TdmDB::DeleteGKBranch(std::string_view id, std::string_view oz, std::string_view tt) {
  // Changes the database tables alone. DeleteGKBranchCache has to be called with the same `oz` and
  // `tt` to bring the cache into line.
  RunInTransaction(GKBranchDeleteStatements(id, oz, tt));
}

void TdmDB::DeleteUNBranch(std::string_view oz, std::string_view tt) {
  RunInTransaction({UNBranchDeleteStatement(oz, tt)});
}

void TdmDB::DeleteMatching(TMemoryTable& cache, std::string_view indexName, std::string_view field,
                           const std::string& value) {
  // Each pass searches afresh and removes one row, so the loop ends when no row with the value is
  // left and does not depend on where Delete leaves the cursor.
  cache.SetIndexName(indexName);
  while (cache.Locate(field, {TFieldValue(value)}, 0)) cache.Delete();
}

void TdmDB::DeleteCacheBranch(TMemoryTable& cache, const std::string& prefix, bool withDetails) {
  cache.DisableControls();
  try {
    // On the OZ index the rows of a branch follow one another, so the walk can end at the first
    // number without the prefix.
    cache.SetIndexName("OZ");
    if (cache.Locate("OZ", {TFieldValue(prefix)}, TMemoryTable::loCaseInsensitive | TMemoryTable::loPartialKey)) {
      while (!cache.Eof() && cache.FieldByName("OZ").AsString().starts_with(prefix)) {
        // As in the tables: only own records go (and, in a pre-release, the
        // maker's), each with its own provisions or rules.
        const std::string id = cache.FieldByName("ID").AsString();
        // IDs beginning with "9" belong to delivered databases, which the SQL deletes leave alone
        // outside a pre-release. These rows are stepped over and the rest of the branch is still
        // processed.
        if (id.starts_with("9") && !PreRelease) {
          cache.Next();
          continue;
        }
        if (withDetails) {
          const std::string tt = cache.FieldByName("TT").AsString();
          // Details are removed from other caches, so the position in `cache` is not disturbed,
          // and they go first while the row's ID is at hand.
          if (tt.starts_with("E")) DeleteMatching(kbmBE, "PIDBES", "PID", id);
          if (tt.starts_with("L")) DeleteMatching(kbmRG, "PIDRGWORD", "PID", id);
        }
        // No Next follows, because the deletion already brings up the following row; a further
        // step would skip one.
        cache.Delete();
      }
    }
  } catch (...) {
    cache.EnableControls();
    throw;
  }
  cache.EnableControls();
}

void TdmDB::DeleteGKBranchCache(std::string_view oz, std::string_view tt) {
  // Uses the same length rule as GKBranchDeleteStatements. The flag includes the provisions and
  // rules, which the UN cache does not have.
  DeleteCacheBranch(kbmGK, Left(oz, BranchPrefixLength(oz, tt, true)), true);
}

void TdmDB::DeleteUNBranchCache(std::string_view oz, std::string_view tt) {
  DeleteCacheBranch(kbmUN, Left(oz, BranchPrefixLength(oz, tt, false)), false);
}

}  // namespace varnis::app
