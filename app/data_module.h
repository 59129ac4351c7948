// TdmDB: the data module, the program's access to the catalogue tables.
//
// At start-up (DataModuleCreate) it opens the data folder as the database
// "SiGeDB", creates the user's own tables when they are missing, finds the
// catalogue databases the folder holds (FindDatabases), brings each table's
// structure up to date (ReorganizeAll), reports what is wrong and loads the
// memory caches (LoadAll) that the trees, grids and searches read. Later it
// serves the selections and record services of the main window and the
// edit dialogs, and reloads on request.
//
// Catalogue databases: sets of tables sharing a 6-character suffix after
// their 2-letter prefix (catalogue_tables.h); the maker's sets are numbered
// (suffix beginning with 9), the user's own set is "CUSTOM" and is listed
// under OwnDBNumber. The database lists are sorted by database number.
//
// Reorganisation restructures a table only when its stored structure (its
// indexes, its encryption) differs from the wanted one; the engine writes
// the new files completely before the old ones go. A table that another
// process holds open is no error when its structure is current; when it
// has to change and cannot be opened exclusively, DBState becomes 4 and the
// table stays as it was.
//
// The table password (of the delivered, encrypted tables) comes from the
// installation's configuration: the file "Varnis4.tpw" beside the program
// (ReadTablePassword). Encryption hides the delivered data from casual
// readers; with the password beside the program it protects nothing.
//
// The user interface stays outside: progress goes to a TDataModuleProgress
// (the splash or status gauge implements it), messages and the few things
// only the main window knows go through TDataModuleHooks. Without hooks the
// module runs headless (messages are dropped, the main window's parts are
// skipped).
//
// Program-wide values it sets: DBState, DataLoading, CurrentDBSuffix
// (globals.h). An engine component (TKORVEXEngine) must exist while the
// module lives. User-interface thread only.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/components/database_component.h"
#include "engine/components/query_component.h"
#include "engine/components/table_component.h"
#include "platform/core/memory_table.h"

namespace varnis::app {

class TOT_Einstellungen;

// One catalogue database found in the data folder.
struct TDBInfo {
  std::string DBName;       // text of its root record (filled by the load)
  std::string TableSuffix;  // "900001", "CUSTOM"
  std::string DBNumber;     // the suffix, OwnDBNumber for "CUSTOM"
};
// Keyed by database number, sorted; a number is listed once.
using TDBList = std::map<std::string, TDBInfo>;

// The gauge that shows the load (maximum 110) and the splash texts.
class TDataModuleProgress {
 public:
  virtual ~TDataModuleProgress() = default;
  virtual void SetMaximum(int maximum) = 0;
  // Shows the position and repaints the window that holds the gauge.
  virtual void SetPosition(int position) = 0;
  // The splash window's status line ("Erzeuge Indexe...", "Lade Daten...").
  virtual void SetStatusText(const std::string& text) { (void)text; }
  // Whether the splash window may close yet.
  virtual void SetFormCanClose(bool canClose) { (void)canClose; }
};

// What the data module asks of the main window and the message boxes.
struct TDataModuleHooks {
  // An error box with an OK button (the discovery report).
  std::function<void(const std::string& text)> ShowError;
  // A warning box with an OK button (reorganisation and load failures).
  std::function<void(const std::string& text)> ShowWarning;
  // The main window sets CurrentDBName and CurrentDBSuffix for the focused
  // node of the hazard / documentation tree.
  std::function<void()> DetermineFocusedGKDatabase;
  std::function<void()> DetermineFocusedUNDatabase;
  // The header handlers of the provisions and rules grids (select all rows).
  std::function<void()> SelectAllProvisions;
  std::function<void()> SelectAllRules;
  // TT and ID of the focused node of the hazard tree.
  std::function<std::pair<std::string, std::string>()> FocusedGKNode;
};

struct TDataModuleOptions {
  std::string DataPath;       // the data folder, with a trailing "/"
  std::string GraphicPath;    // the expansion of "GraphicPath" ("Grafiken")
  std::string GraphicFolder;  // the expansion of "%DBDataPath%\%GraphicPath%"
  std::string TablePassword;  // empty: tables are not encrypted
  // Select all provisions / rules of a hazard (settings BestCheck, RegelwCheck).
  bool BestCheck = true;
  bool RegelwCheck = true;
};

// The password in "Varnis4.tpw" in `programFolder` (its first line); empty
// when there is no such file.
std::string ReadTablePassword(const std::string& programFolder);
// The options of the program's settings and its folder.
TDataModuleOptions DataModuleOptions(const TOT_Einstellungen& settings, const std::string& programFolder);

class TdmDB {
 public:
  // Nothing happens until DataModuleCreate.
  TdmDB(TDataModuleOptions options, TDataModuleProgress* progress = nullptr, TDataModuleHooks hooks = {});
  // DataModuleDestroy: closes tables and caches (errors ignored).
  ~TdmDB();
  TdmDB(const TdmDB&) = delete;
  TdmDB& operator=(const TdmDB&) = delete;

  // ---- Start-up, discovery and reorganisation --------------------------------------
  // The start-up sequence: own tables, discovery, reorganisation, the report
  // or the load. DBState tells the outcome.
  void DataModuleCreate();
  // Creates the table with the schema of `prefix` unless it exists; every
  // error is ignored.
  void CreateTableIfMissing(korvex::TKORVEXQuery& query, std::string_view prefix, std::string_view tableName);
  void FindDatabases();
  void ReorganizeAll();
  void ReorganizeTable(std::string_view prefix, std::string_view tableName);
  // The text of the discovery report ("Datenbankfehler:\r\n" ...).
  std::string ErrorReport() const;
  void ClearSiGeDBs() { SiGeDBList.clear(); }
  void ClearUnterDBs() { UnterDBList.clear(); }
  void ClearAddrDBs() { AddrDBList.clear(); }
  void ClearExtraDBs() { ExtraDBList.clear(); }
  void ClearDBNames() { DBNameList.clear(); }

  // ---- Loading the caches ------------------------------------------------------------
  // Mode "INFO" shows the progress texts on the splash window.
  void LoadAll(std::string_view mode);
  void StepProgress(int position);
  // 11 disables the bound controls of the caches and queries, any other
  // value enables those of the caches.
  void SetControlsEnabled(int mode);
  // Lists a database under its number; a number already listed keeps its
  // entry. Each load lists the catalogues anew.
  void AddDBName(std::string_view name, std::string_view tableSuffix, std::string_view dbNumber);

  // ---- Selections ------------------------------------------------------------------------
  void EmptyBERGTemp();
  void EmptyADTemp();
  void EmptyALTemp();
  void SelectGKDetails();
  void SelectATAddresses();
  void SelectAuthorities(int blnr);
  // The data-change handlers of the hazard and address-tree sources (nothing
  // while DataLoading).
  void dsGKDataChange();
  void dsATDataChange();

  // ---- Current database and order numbers ---------------------------------------------------
  void SetCurrentGKDB();
  void SetCurrentUNDB();
  void SetCurrentATDB();
  std::string GetGKTableSuffix(std::string_view id) const;
  std::string GetUNTableSuffix(std::string_view id) const;
  // The highest OZ below a parent ("0" when none; ParentOZ for a parent
  // without children in the focused database's table).
  std::string FindLastGKOZ(std::string_view pid, std::string_view tableSuffix, std::string_view parentOz);
  std::string FindLastUNOZ(std::string_view pid, std::string_view tableSuffix, std::string_view parentOz);
  bool GKOZExists(std::string_view oz);
  bool UNOZExists(std::string_view oz);

  // ---- Branch deletes -----------------------------------------------------------------------
  // The statements of one delete run in one transaction: a failure deletes
  // nothing and reaches the caller.
  void DeleteGKBranch(std::string_view id, std::string_view oz, std::string_view tt);
  void DeleteUNBranch(std::string_view oz, std::string_view tt);
  void DeleteGKBranchCache(std::string_view oz, std::string_view tt);
  void DeleteUNBranchCache(std::string_view oz, std::string_view tt);
  // The statements a branch delete runs, in order (for a pre-release maker
  // branch also those on the maker's tables).
  std::vector<std::string> GKBranchDeleteStatements(std::string_view id, std::string_view oz,
                                                    std::string_view tt) const;
  std::string UNBranchDeleteStatement(std::string_view oz, std::string_view tt) const;

  // ---- State ---------------------------------------------------------------------------------
  std::vector<std::string> ErrorLines;
  int DBCount = 0;
  const std::string& TablePassword() const { return options_.TablePassword; }
  // Tables restructured by the last ReorganizeAll.
  const std::vector<std::string>& RestructuredTables() const { return restructured_; }

  TDBList SiGeDBList;   // GK, BE, RG
  TDBList UnterDBList;  // UN
  TDBList AddrDBList;   // AT, AC, AD, AL
  TDBList ExtraDBList;  // ZI, SY
  TDBList DBNameList;   // root records of the loaded catalogues

  int LoadProgressBase = 0;
  int LoadProgressPos = 0;

  // ---- Components --------------------------------------------------------------------------
  korvex::TKORVEXDatabase dbSiGe;
  korvex::TKORVEXTable tblATortel, tblACortel, tblADortel, tblALortel, tblZIortel, tblSYortel;
  korvex::TKORVEXTable tblGKCustom, tblBECustom, tblRGCustom, tblUNCustom;
  korvex::TKORVEXTable tblTemp;
  korvex::TKORVEXQuery qryTemp, qryGK, qryBE, qryRG, qryUN;
  platform::TMemoryTable kbmGK, kbmBE, kbmRG, kbmUN, kbmAT, kbmAC, kbmAD, kbmAL, kbmZI, kbmSY;
  platform::TMemoryTable kbmBETemp, kbmRGTemp, kbmADTemp, kbmALTemp;
  platform::TMemoryTable kbmGKCopy, kbmBECopy, kbmRGCopy, kbmUNCopy, kbmTemp;

 private:
  void Warn(const std::string& text) const;
  void UnionQuery(korvex::TKORVEXQuery& query, std::string_view prefix, const TDBList& list);
  void NameDatabases(korvex::TKORVEXQuery& query, TDBList& list);
  void LoadCaches();
  void AddGraphics();
  void AddCacheIndexes();
  void AddDBNamesOf(platform::TMemoryTable& cache);
  void PositionCaches();
  void ProgressStep();
  bool StructureIsCurrent(std::string_view prefix, std::string_view tableName);
  // Copies the rows of `source` whose `field` holds `value` (from where
  // Locate puts it) into `target`.
  void CopyMatching(platform::TMemoryTable& source, std::string_view indexName, std::string_view field,
                    const platform::TFieldValue& value, platform::TMemoryTable& target);
  void DeleteMatching(platform::TMemoryTable& cache, std::string_view indexName, std::string_view field,
                      const std::string& value);
  void DeleteCacheBranch(platform::TMemoryTable& cache, const std::string& prefix, bool withDetails);
  std::string FindLastOZ(std::string_view kind, const TDBList& list, std::string_view pid,
                         std::string_view tableSuffix, std::string_view parentOz);
  // The highest OZ among the children of `pid` in one table; "" when the
  // table has none. Raises when the table cannot be opened.
  std::string LastChildOZ(const std::string& tableName, std::string_view pid);
  bool OZExists(std::string_view kind, const TDBList& list, std::string_view oz);
  void RunInTransaction(const std::vector<std::string>& statements);
  std::vector<platform::TMemoryTable*> Caches();

  TDataModuleOptions options_;
  TDataModuleProgress* progress_;
  TDataModuleHooks hooks_;
  std::vector<std::string> restructured_;
};

// The length of the OZ prefix that selects a whole branch of a node of level
// `tt` (hazard catalogue when `hazard`, else documentation); the whole OZ
// for any other level.
size_t BranchPrefixLength(std::string_view oz, std::string_view tt, bool hazard);

}  // namespace varnis::app
