// The data module on copies of the demo data pool that the build makes:
// the start-up (discovery, reorganisation, load), the report of broken
// pools, two processes on one pool, the selections, the order-number
// searches and the branch deletes.
#include "app/data_module.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/catalogue_tables.h"
#include "app/globals.h"
#include "engine/components/engine_component.h"
#include "engine/components/session_component.h"
#include "platform/testing/test_env.h"

namespace varnis::app {
namespace {

namespace fs = std::filesystem;
using platform::TFieldValue;

// The build setting names the password file, whereas ReadTablePassword takes its folder, hence
// parent_path. An empty result means that the tables have no password, which the callers check
// before they add one to the session.
std::string PoolPassword() { return ReadTablePassword(fs::path(VARNIS_TABLE_PASSWORD_FILE).parent_path().string()); }

// Records what the gauge is told.
class Gauge : public TDataModuleProgress {
 public:
  void SetMaximum(int maximum) override { this->maximum = maximum; }
  // Keeps each position in order, so a test can check where the progress ended.
  void SetPosition(int position) override { positions.push_back(position); }
  void SetStatusText(const std::string& text) override { texts.push_back(text); }
  int maximum = 0;
  std::vector<int> positions;
  std::vector<std::string> texts;
};

// A copy of the demo pool in a folder of the test's own.
class DataModule : public ::testing::Test {
 public:
  // The copy may bring along a lock file from the pool's last use; removing it does nothing if
  // there is none. DBState and CurrentDBSuffix are globals that outlast a test, so they are reset
  // before the next module starts.
  DataModule() {
    fs::copy(VARNIS_DEMO_POOL_DIR, folder_.path(), fs::copy_options::recursive);
    fs::remove(Data() + "korvex.lck");
    DBState = 0;
    CurrentDBSuffix.clear();
  }

  std::string Data() const { return folder_.path() + "/Data/"; }

  TDataModuleOptions Options() const {
    TDataModuleOptions options;
    options.DataPath = Data();
    // GraphicPath is the prefix stored in the picture records, as in "Grafiken/Absperrung.bmp",
    // while GraphicFolder is the place on disk where the pictures are looked for.
    options.GraphicPath = "Grafiken";
    options.GraphicFolder = Data() + "Grafiken";
    options.TablePassword = PoolPassword();
    return options;
  }

  // Construction alone doesn't touch the pool; DataModuleCreate runs the start-up. Its outcome is
  // left in DBState, and the messages are added to errors_ and warnings_. Both lists keep growing
  // over several starts in one test, so a test that starts repeatedly clears what it compares.
  std::unique_ptr<TdmDB> Start() {
    hooks_.ShowError = [this](const std::string& text) { errors_.push_back(text); };
    hooks_.ShowWarning = [this](const std::string& text) { warnings_.push_back(text); };
    auto module = std::make_unique<TdmDB>(Options(), &gauge_, hooks_);
    module->DataModuleCreate();
    return module;
  }

  // The files of a table (data, index, BLOB), whatever the case of their names.
  std::vector<fs::path> TableFiles(const std::string& name) {
    // Only the file's stem is raised to upper case, so `name` must be given in upper case to
    // match. The cast to unsigned char is needed because toupper is undefined for negative char
    // values.
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(Data())) {
      std::string stem = entry.path().stem().string();
      for (char& c : stem) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      if (stem == name) files.push_back(entry.path());
    }
    return files;
  }
  void RemoveTable(const std::string& name) {
    // The file list is complete before the first removal, so the folder doesn't change while it is
    // being iterated.
    for (const fs::path& file : TableFiles(name)) fs::remove(file);
  }
  // Copies the files of a table under another name (in lower case when asked).
  void CopyTable(const std::string& from, const std::string& to, bool lower = false) {
    // The new name keeps each file's extension, so data, index and BLOB files stay together. With
    // `lower`, the extension is changed too, giving for example gk9000ab.dat.
    for (const fs::path& file : TableFiles(from)) {
      std::string target = to + file.extension().string();
      if (lower) {
        for (char& c : target) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      }
      fs::copy_file(file, Data() + target);
    }
  }

  // The table keeps only its index "ID".
  void LoseIndexOZ(const std::string& name) {
    // Works on the files directly, before a module is started or after it is gone. The database
    // name "Broken" is separate from the module's "SiGeDB", so the two can't clash.
    korvex::GetDefaultSession().SetActive(true);
    if (!PoolPassword().empty()) korvex::GetDefaultSession().AddPassword(PoolPassword());
    korvex::TKORVEXDatabase database;
    database.SetDatabaseName("Broken");
    database.SetDirectory(Data());
    korvex::TKORVEXTable table;
    table.SetDatabaseName("Broken");
    table.SetTableName(name);
    // Rewriting the structure needs the table for itself, so no module or second process may have
    // it open at this point.
    table.SetExclusive(true);
    // The definitions are first read from the table, then reduced to the primary index. AlterTable
    // rebuilds the table to match what is left, so the records stay and just the other indexes go.
    table.UpdateIndexDefs();
    table.IndexDefs().Clear();
    table.IndexDefs().Add("ID", "ID", platform::ixPrimary);
    korvex::TTableMaintenanceOptions options;
    options.UserMajorVersion = 0;
    // A password is passed on only when the table is to be encrypted, that is in a release build
    // with a password present.
    options.Encrypted = ReleaseBuild && !PoolPassword().empty();
    options.Password = options.Encrypted ? PoolPassword() : "";
    options.NoBackup = true;
    table.AlterTable(options);
  }

  varnis::testing::TempDir folder_;
  // The engine lives as long as the fixture. Modules local to a test, and db_ in the derived
  // fixture, are destroyed before it.
  korvex::TKORVEXEngine engine_;
  Gauge gauge_;
  TDataModuleHooks hooks_;
  std::vector<std::string> errors_;
  std::vector<std::string> warnings_;
};

// Returns the keys in the list's own order, so the comparisons with expected vectors check the
// order as well as the content.
std::vector<std::string> Keys(const TDBList& list) {
  std::vector<std::string> keys;
  for (const auto& [key, info] : list) keys.push_back(key);
  return keys;
}

TEST_F(DataModule, LoadsTheDemoPoolIntoItsCaches) {
  auto db = Start();
  ASSERT_EQ(DBState, 0) << (errors_.empty() ? "" : errors_[0]);
  EXPECT_TRUE(errors_.empty());
  EXPECT_TRUE(warnings_.empty());
  EXPECT_FALSE(DataLoading);
  EXPECT_EQ(Keys(db->SiGeDBList), (std::vector<std::string>{"111111", "900001", "900002"}));
  EXPECT_EQ(db->SiGeDBList.at("111111").TableSuffix, "CUSTOM");
  EXPECT_EQ(db->SiGeDBList.at("900001").DBName, "Hochbau");
  EXPECT_EQ(Keys(db->UnterDBList), (std::vector<std::string>{"111111", "910001"}));
  EXPECT_EQ(Keys(db->AddrDBList), (std::vector<std::string>{"990001"}));
  EXPECT_EQ(Keys(db->ExtraDBList), (std::vector<std::string>{"900001"}));
  // The sum of the first three lists: 3 + 2 + 1. With the one entry of the extra list it would be
  // 7.
  EXPECT_EQ(db->DBCount, 6);

  // `indexes` names those that must exist, not a complete list. `current` is the index the cache
  // must be left on after loading, with "" for none.
  struct CacheCase {
    platform::TMemoryTable* cache;
    int rows;
    std::vector<const char*> indexes;
    const char* current;
  };
  const CacheCase cases[] = {
      {&db->kbmGK, 43, {"ID", "OZ", "PID"}, "OZ"},
      {&db->kbmBE, 12, {"ID", "PIDBES"}, "PIDBES"},
      {&db->kbmRG, 14, {"ID", "PIDRGWORD"}, "PIDRGWORD"},
      {&db->kbmUN, 14, {"ID", "OZ", "PID"}, "OZ"},
      {&db->kbmAT, 20, {"PID"}, "PID"},
      {&db->kbmAC, 34, {"PID"}, "PID"},
      {&db->kbmAD, 34, {"ID", "NAMEORT", "DSNR", "ATYP"}, "ID"},
      {&db->kbmAL, 32, {"ID", "BLNRORT"}, ""},
      {&db->kbmZI, 12, {"RGWORD"}, "RGWORD"},
      {&db->kbmSY, 11, {"ID", "PID", "TEXTDAT"}, "ID"},
      {&db->kbmADTemp, 0, {"ID", "NAMEORT", "ORTNAME", "PLZNAME"}, "ORTNAME"},
      {&db->kbmALTemp, 0, {"PLZORT", "ORTPLZ"}, ""},
      {&db->kbmBETemp, 0, {}, ""},
  };
  // The three temporary caches at the end of the table have no rows yet, as they are filled by
  // later selections, but the indexes listed for them must already be there.
  for (const CacheCase& c : cases) {
    SCOPED_TRACE(c.current);
    EXPECT_EQ(c.cache->RecordCount(), c.rows);
    for (const char* index : c.indexes) EXPECT_TRUE(c.cache->HasIndex(index)) << index;
    EXPECT_EQ(c.cache->IndexName(), c.current);
  }
  // The hazard cache stands on the main catalogue's first number.
  EXPECT_EQ(db->kbmGK.FieldByName("OZ").AsString(), "010000000000000");
  EXPECT_EQ(db->kbmGK.FieldByName("TEXTDAT").AsString(), "Hochbau");
  EXPECT_EQ(db->kbmADTemp.FieldDefs().Items(0).DataType(), platform::TFieldType::ftInteger);

  // The graphics folder's pictures are symbol records below group 90.
  std::set<std::string> pictures;
  // The loop moves the cache's own cursor, so the symbol cache stands at its end afterwards.
  for (db->kbmSY.First(); !db->kbmSY.Eof(); db->kbmSY.Next()) {
    if (db->kbmSY.FieldByName("PID").AsInteger() != 90) continue;
    pictures.insert(db->kbmSY.FieldByName("PICPATH").AsString());
    // Of the 11 symbol records three are pictures, which leaves eight from the tables. The
    // pictures' numbers must lie above those.
    EXPECT_GT(db->kbmSY.FieldByName("ID").AsInteger(), 8);
  }
  // Collected in a set, because the order in which a folder lists its files isn't defined.
  EXPECT_EQ(pictures, (std::set<std::string>{"Grafiken/Absperrung.bmp", "Grafiken/Baustelleneinrichtung.png",
                                             "Grafiken/Kranstandort.jpg"}));

  // Progress ends at its last value, with the splash texts of the start.
  EXPECT_EQ(gauge_.maximum, 110);
  // An assertion and not an expectation, since back() on an empty vector is undefined.
  ASSERT_FALSE(gauge_.positions.empty());
  EXPECT_EQ(gauge_.positions.back(), 110);
  EXPECT_EQ(gauge_.texts, (std::vector<std::string>{"Erzeuge Indexe...", "Lade Daten..."}));

  // Two loads name each catalogue once.
  db->LoadAll("");
  EXPECT_EQ(DBState, 0);
  // 111111 stands in both the hazard and the documentation list but appears once here, so five
  // entries give four names.
  EXPECT_EQ(Keys(db->DBNameList), (std::vector<std::string>{"111111", "900001", "900002", "910001"}));
  EXPECT_EQ(db->DBNameList.at("910001").DBName, "Unterlage für spätere Arbeiten");
  EXPECT_EQ(db->DBNameList.at("111111").TableSuffix, "CUSTOM");
  // A second load replaces the contents. If the three pictures were added again, there would be 14
  // records.
  EXPECT_EQ(db->kbmSY.RecordCount(), 11);
}

TEST_F(DataModule, RestructuresOnlyTablesThatDiffer) {
  // The demo pool comes with current structures.
  auto db = Start();
  ASSERT_EQ(DBState, 0);
  EXPECT_TRUE(db->RestructuredTables().empty());
  // The module must be gone before the next step, because LoseIndexOZ opens the table exclusively.
  db.reset();
  // A table that lost an index is restructured, and only that one.
  LoseIndexOZ("GK900002");
  db = Start();
  EXPECT_EQ(DBState, 0);
  EXPECT_EQ(db->RestructuredTables(), (std::vector<std::string>{"GK900002"}));
}

// Broken pools: what discovery reports.
TEST_F(DataModule, ReportsBrokenPools) {
  // One way to damage a pool and what the start must report. A line that begins with a space
  // follows "Im Pfad: " and the folder; other lines follow the folder directly. A null `counts`
  // marks damage that is noted but doesn't stop the load.
  struct Case {
    const char* name;
    std::function<void(DataModule&)> damage;
    int state;
    std::vector<std::string> lines;  // after the data folder
    const char* counts;
  };
  // The expected counts show how far discovery came. With a partner table missing it stops at the
  // first catalogue; without UN910001 all three hazard catalogues are counted and the later lists
  // are still 0. The pool's own UNCUSTOM table remains in that case, but it isn't enough by
  // itself.
  const Case cases[] = {
      {"a missing partner table", [](DataModule& t) { t.RemoveTable("RG900002"); }, 1,
       {"RG900002.DAT existiert nicht"}, "SiGeDB : 1\r\nUnterDB: 0\r\nAddrDB : 0\r\nZusaDB : 0\r\n"},
      {"no documentation catalogue", [](DataModule& t) { t.RemoveTable("UN910001"); }, 3,
       {" sind keine Unterlage-Datenbanken vorhanden!"}, "SiGeDB : 3\r\nUnterDB: 0\r\nAddrDB : 0\r\nZusaDB : 0\r\n"},
      {"a suffix with other characters", [](DataModule& t) { t.CopyTable("GK900002", "GK9'X001"); }, 0,
       {"GK9'X001.dat hat keinen gültigen Tabellennamen und wird übergangen"}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DataModule& self = *this;
    // Each case needs an undamaged pool, as the damage of the case before is still in the folder.
    fs::remove_all(folder_.path());
    fs::copy(VARNIS_DEMO_POOL_DIR, folder_.path(), fs::copy_options::recursive);
    c.damage(self);
    errors_.clear();
    auto db = Start();
    EXPECT_EQ(DBState, c.state);
    // Must hold before the loop, which indexes both lists with the same counter.
    ASSERT_EQ(db->ErrorLines.size(), c.lines.size());
    for (size_t i = 0; i < c.lines.size(); ++i) {
      // Gives for example "<folder>RG900002.DAT existiert nicht" for a plain line, and "Im Pfad:
      // <folder> sind keine ..." for one that begins with a space.
      const std::string expected = c.lines[i].starts_with(" ") ? "Im Pfad: " + Data() + c.lines[i] : Data() + c.lines[i];
      EXPECT_EQ(db->ErrorLines[i], expected);
    }
    // The odd table name is skipped: its line is in ErrorLines, yet no message is shown and the
    // three catalogues are found as usual.
    if (c.counts == nullptr) {
      EXPECT_TRUE(errors_.empty());
      EXPECT_EQ(Keys(db->SiGeDBList), (std::vector<std::string>{"111111", "900001", "900002"}));
      continue;
    }
    ASSERT_EQ(errors_.size(), 1u);
    // The user sees a single message made of the first error line, the state number and the
    // counts, however far discovery came.
    EXPECT_EQ(errors_[0], "Datenbankfehler:\r\n" + db->ErrorLines[0] + "\r\nDBError: " + std::to_string(c.state) +
                              "\r\n" + c.counts);
    EXPECT_FALSE(db->kbmGK.Active());  // nothing loaded
  }
}

TEST_F(DataModule, LowerCaseFileNamesAndTheirSuffixes) {
  // A hazard catalogue counts only together with its partner tables, so GK, BE and RG are copied
  // together. ZI and SY come from 900001, the one catalogue in the extra list.
  CopyTable("GK900002", "gk9000ab", true);
  CopyTable("BE900002", "be9000ab", true);
  CopyTable("RG900002", "rg9000ab", true);
  CopyTable("ZI900001", "zi9000ab", true);
  CopyTable("SY900001", "sy9000ab", true);
  auto db = Start();
  EXPECT_EQ(DBState, 0) << (errors_.empty() ? "" : errors_[0]);
  // The same suffix is keyed in upper case in the hazard list but keeps the file's lower case in
  // the extra list. Code that looks up one list with a key from the other must allow for that.
  EXPECT_EQ(Keys(db->SiGeDBList), (std::vector<std::string>{"111111", "900001", "900002", "9000AB"}));
  EXPECT_EQ(Keys(db->ExtraDBList), (std::vector<std::string>{"900001", "9000ab"}));
  // The copy brings in the 16 records of GK900002 a second time, on top of the pool's 43.
  EXPECT_EQ(db->kbmGK.RecordCount(), 43 + 16);
}

// ---- Two processes --------------------------------------------------------------------------

// The second process of the tests below: opens one table of a pool and
// holds it until its parent closes the pipe. Runs only when started so.
TEST(DataModuleHolder, HoldsATableOpen) {
  // In a normal run of all tests the variable isn't set and the test is skipped. The Holder class
  // sets it for the child process.
  const char* what = std::getenv("VARNIS_HOLD_TABLE");
  if (what == nullptr) GTEST_SKIP() << "started by the two-process tests only";
  const std::string spec = what;
  // The variable has the form folder|table and is split at the first bar. The folder then serves
  // directly as the database name, so no database component is needed.
  const size_t bar = spec.find('|');
  korvex::TKORVEXEngine engine;
  korvex::GetDefaultSession().SetActive(true);
  if (!PoolPassword().empty()) korvex::GetDefaultSession().AddPassword(PoolPassword());
  korvex::TKORVEXTable table;
  table.SetDatabaseName(spec.substr(0, bar));
  table.SetTableName(spec.substr(bar + 1));
  table.Open();
  int readyPipe = -1;
  int donePipe = -1;
  // The numbers are file descriptors opened by the parent. They are still valid here because
  // descriptors made by pipe() stay open across exec.
  ASSERT_EQ(std::sscanf(std::getenv("VARNIS_HOLD_PIPES"), "%d %d", &readyPipe, &donePipe), 2);
  const char ready = 'R';
  // Sent only after Open has succeeded, so the parent doesn't go on before the table is really
  // held. The read that follows blocks until the parent closes its end, which arrives as end of
  // file.
  ASSERT_EQ(write(readyPipe, &ready, 1), 1);
  char done = 0;
  (void)read(donePipe, &done, 1);  // the parent closes its end when it is through
  table.Close();
}

// Starts this test program as a second process holding `table` of the
// folder open; returns once it holds it.
class Holder {
 public:
  // One pipe tells the parent that the table is open, the other tells the child to finish. The
  // constructor blocks until the child has reported, so the code after it can rely on the table
  // being held.
  Holder(const std::string& folder, const std::string& table) {
    int ready[2];
    int done[2];
    EXPECT_EQ(pipe(ready), 0);
    EXPECT_EQ(pipe(done), 0);
    pid_ = fork();
    if (pid_ == 0) {
      // Only the child's own ends stay open, so that it sees the parent's
      // close.
      close(ready[0]);
      close(done[1]);
      // Set after the fork, so only the child's environment changes and the parent's own tests
      // don't see the variables.
      setenv("VARNIS_HOLD_TABLE", (folder + "|" + table).c_str(), 1);
      setenv("VARNIS_HOLD_PIPES", (std::to_string(ready[1]) + " " + std::to_string(done[0])).c_str(), 1);
      // Starts the running test program afresh with just the holder test, so the child has an
      // engine of its own and not a forked copy of this one. If exec fails, _exit closes the
      // child's pipe ends and the parent's read reports the failure.
      execl("/proc/self/exe", "holder", "--gtest_filter=DataModuleHolder.*", static_cast<char*>(nullptr));
      _exit(127);
    }
    // The parent gives up its copy of the writing end. Otherwise the read below would wait forever
    // if the child died without reporting.
    close(ready[1]);
    close(done[0]);
    done_ = done[1];
    char byte = 0;
    EXPECT_EQ(read(ready[0], &byte, 1), 1) << "the second process did not open " << table;
    close(ready[0]);
  }
  ~Holder() { Release(); }
  // Can be called more than once, as the destructor calls it too; the process id is set to -1
  // after the first time. The pipe must be closed before waitpid, because the child ends only
  // after that close. Its exit status carries the result of the holder test.
  void Release() {
    if (pid_ <= 0) return;
    close(done_);
    int status = 0;
    waitpid(pid_, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int done_ = -1;
};

TEST_F(DataModule, ASecondProcessStartsOnTheSamePool) {
  // The table is open in the other process before the module starts. The start still succeeds
  // because the structures are current, so no table has to be opened exclusively.
  Holder holder(Data(), "GK900001");
  auto db = Start();
  EXPECT_EQ(DBState, 0) << (warnings_.empty() ? "" : warnings_[0]);
  EXPECT_TRUE(db->RestructuredTables().empty());
  EXPECT_EQ(db->kbmGK.RecordCount(), 43);
}

TEST_F(DataModule, AHeldTableThatMustChangeStaysAsItWas) {
  LoseIndexOZ("GK900002");  // so the next start must restructure it
  const auto before = fs::last_write_time(TableFiles("GK900002").at(0));
  {
    // The module is declared after the holder and so destroyed before it; the table is held for
    // the module's whole life.
    Holder holder(Data(), "GK900002");
    auto db = Start();
    // The failed reorganisation is reported twice: as a warning that names the table, and as the
    // error message with state 4.
    EXPECT_EQ(DBState, 4);
    EXPECT_EQ(warnings_, (std::vector<std::string>{"Fehler bei der Reorganisation 1 von:\r\nGK900002"}));
    ASSERT_EQ(errors_.size(), 1u);
    EXPECT_NE(errors_[0].find("DBError: 4\r\n"), std::string::npos);
  }
  EXPECT_EQ(fs::last_write_time(TableFiles("GK900002").at(0)), before);
  korvex::TKORVEXTable table;
  table.SetDatabaseName("SiGeDB");
  table.SetTableName("GK900002");
  // The module is gone; its database name is free again.
  korvex::TKORVEXDatabase database;
  database.SetDatabaseName("SiGeDB");
  database.SetDirectory(Data());
  // Reads the index definitions from the files. One index means that the table still has just
  // "ID", so the refused restructuring left nothing half done.
  table.UpdateIndexDefs();
  EXPECT_EQ(table.IndexDefs().Count(), 1);
}

// ---- Record services ------------------------------------------------------------------------

class DataModuleServices : public DataModule {
 protected:
  // A failed assertion in SetUp makes the framework skip the test body, so the tests can use db_
  // without checking it.
  void SetUp() override {
    db_ = Start();
    ASSERT_EQ(DBState, 0);
  }
  // Moves the cache's current record, which the selections start from, and leaves the cache on the
  // index "ID". A failed assertion here ends only this helper; the calling test goes on.
  void FocusGK(const std::string& id) {
    db_->kbmGK.SetIndexName("ID");
    ASSERT_TRUE(db_->kbmGK.Locate("ID", {TFieldValue(id)}, 0)) << id;
  }
  // Counts the records in the table on disk and not those in the cache, so a test can check the
  // two separately. It uses the database name that the running module has set up.
  int Count(const std::string& table) {
    korvex::TKORVEXQuery query;
    query.SetDatabaseName("SiGeDB");
    query.SetSQL("select * from " + QuoteIdentifier(table));
    query.Open();
    return query.GetExactRecordCount();
  }
  void Run(const std::string& sql) {
    korvex::TKORVEXQuery query;
    query.SetDatabaseName("SiGeDB");
    query.SetSQL(sql);
    query.ExecSQL();
  }
  std::unique_ptr<TdmDB> db_;
};

TEST_F(DataModuleServices, SelectionsFollowTheFocusedRecords) {
  FocusGK("900001000004");  // hazard "Absturz von Personen"
  // The hazard has two provisions and no rules of its own. The counts below change only with the
  // focused record, as each call fills the temporary caches anew.
  db_->SelectGKDetails();
  EXPECT_EQ(db_->kbmBETemp.RecordCount(), 2);
  EXPECT_EQ(db_->kbmRGTemp.RecordCount(), 0);
  FocusGK("900001000005");  // its first solution: its rules and the hazard's provisions
  db_->SelectGKDetails();
  EXPECT_EQ(db_->kbmRGTemp.RecordCount(), 1);
  EXPECT_EQ(db_->kbmRGTemp.FieldByName("RGW").AsString(), "DGUV Information 201-011");
  EXPECT_EQ(db_->kbmBETemp.RecordCount(), 2);
  FocusGK("900001000002");  // a trade
  db_->SelectGKDetails();
  EXPECT_TRUE(db_->kbmBETemp.IsEmpty());
  EXPECT_TRUE(db_->kbmRGTemp.IsEmpty());

  ASSERT_TRUE(db_->kbmAT.Locate("TEXTDAT", {TFieldValue("Bayern")}, 0));
  db_->SelectATAddresses();
  ASSERT_EQ(db_->kbmADTemp.RecordCount(), 1);
  EXPECT_EQ(db_->kbmADTemp.FieldByName("COMPANY_NAME").AsString(), "Amt für Arbeitsschutz München");
  ASSERT_TRUE(db_->kbmAT.Locate("TEXTDAT", {TFieldValue("Unfallkassen der Länder")}, 0));
  // The handler for a changed record must refill the address cache as the direct call does: 16
  // addresses replace the one from before.
  db_->dsATDataChange();
  EXPECT_EQ(db_->kbmADTemp.RecordCount(), 16);

  db_->SelectAuthorities(2);
  EXPECT_EQ(db_->kbmALTemp.RecordCount(), 2);
  EXPECT_EQ(db_->kbmALTemp.FieldByName("BLNR").AsInteger(), 2);

  FocusGK("111111000001");
  // Takes the suffix from the focused record and stores it in a global. The first six digits of
  // the ID decide: 111111 stands for CUSTOM, and other numbers such as 900002 are the suffix
  // themselves.
  db_->SetCurrentGKDB();
  EXPECT_EQ(CurrentDBSuffix, "CUSTOM");
  EXPECT_EQ(db_->GetGKTableSuffix("111111000003"), "CUSTOM");
  EXPECT_EQ(db_->GetGKTableSuffix("900002000001"), "900002");
  EXPECT_EQ(db_->GetUNTableSuffix("910001000001"), "910001");
}

TEST_F(DataModuleServices, NextOrderNumbersAndExistingOnes) {
  // The result is the highest number already in use below `pid`, not a free one. Without children
  // it is `parentOz` unchanged, and for "0" the highest number of the whole cache, whatever the
  // catalogue.
  struct Case {
    const char* pid;
    const char* parentOz;
    const char* expected;
  };
  const Case cases[] = {
      {"900001000003", "010010010010000", "010010010010020"},  // hazards of an activity
      {"900001000004", "010010010010010", "01001001001001c"},  // the own solution counts
      {"900001000005", "01001001001001a", "01001001001001a"},  // no children: the parent's
      {"0", "", "51001001001001a"},                            // a new database: the highest of all
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pid);
    // Set before each call, so no case can depend on the suffix that the one before it left.
    CurrentDBSuffix = "??????";
    EXPECT_EQ(db_->FindLastGKOZ(c.pid, "900001", c.parentOz), c.expected);
  }
  CurrentDBSuffix = "??????";
  EXPECT_EQ(db_->FindLastUNOZ("910001000002", "910001", "010100000000000"), "010101000000000");
  // The number ends in a small "c" where it is found above; the check must find it with a capital
  // as well.
  EXPECT_TRUE(db_->GKOZExists("01001001001001C"));
  EXPECT_TRUE(db_->GKOZExists("020010010010010"));
  EXPECT_FALSE(db_->GKOZExists("030000000000000"));
  EXPECT_TRUE(db_->UNOZExists("510100000000000"));
  EXPECT_FALSE(db_->UNOZExists("990000000000000"));
}

TEST(DataModuleStatements, BranchDeletesEscapeTheirPatterns) {
  korvex::TKORVEXEngine engine;
  // The statements are only built, not run, so a module with empty options and without
  // DataModuleCreate is enough.
  TdmDB db({});
  // The order matters: rules and provisions are found through a subselect on the GK table, so its
  // own records must go last. For "T" the pattern keeps the first 11 characters, so
  // 510010010010000 becomes 51001001001%.
  const std::vector<std::string> activity = db.GKBranchDeleteStatements("111111000003", "510010010010000", "T");
  EXPECT_EQ(activity, (std::vector<std::string>{
                          "delete from \"RGCUSTOM\" RGW\nwhere RGW.PID in\n(select GK.ID from \"GKCUSTOM\" GK\n"
                          "where GK.OZ like '51001001001%' escape '\\')",
                          "delete from \"BECUSTOM\" BES\nwhere BES.PID in\n(select GK.ID from \"GKCUSTOM\" GK\n"
                          "where GK.OZ like '51001001001%' escape '\\')",
                          "delete from \"GKCUSTOM\" GK\nwhere GK.OZ like '51001001001%' escape '\\'"}));
  // For "L" all 15 characters are kept, and there is no statement for the provisions. The
  // underscore is a LIKE wildcard for one character, so it gets a backslash.
  const std::vector<std::string> solution = db.GKBranchDeleteStatements("111111000009", "51001001001001_", "L");
  ASSERT_EQ(solution.size(), 2u);  // rules and records
  EXPECT_EQ(solution[1], "delete from \"GKCUSTOM\" GK\nwhere GK.OZ like '51001001001001\\_%' escape '\\'");
  // For "G" five characters are kept: 510030000000000 becomes 51003%. Index 2 is again the
  // statement for the GK table itself.
  EXPECT_EQ(db.GKBranchDeleteStatements("111111000002", "510030000000000", "G")[2],
            "delete from \"GKCUSTOM\" GK\nwhere GK.OZ like '51003%' escape '\\'");
  // The kept length decides whether a wildcard is reached. "A" keeps four characters and cuts the
  // percent sign off, while "B" below keeps six, 5101%0, and must escape it.
  EXPECT_EQ(db.UNBranchDeleteStatement("51010%000000000", "A"),
            "delete from \"UNCUSTOM\" UN\nwhere UN.OZ like '5101%' escape '\\'");
  EXPECT_EQ(db.UNBranchDeleteStatement("5101%0000000000", "B"),
            "delete from \"UNCUSTOM\" UN\nwhere UN.OZ like '5101\\%0%' escape '\\'");
}

TEST_F(DataModuleServices, BranchDeletesRemoveOnlyTheirBranchInOneTransaction) {
  // An own solution whose letter is "_" beside one with "x": escaped, the
  // pattern of the first does not reach the second.
  Run("insert into \"GKCUSTOM\" (ID, PID, TT, OZ) values ('111111000020', '111111000004', 'L', '51001001001001_');\n"
      "insert into \"GKCUSTOM\" (ID, PID, TT, OZ) values ('111111000021', '111111000004', 'L', '51001001001001x')");
  db_->DeleteGKBranch("111111000020", "51001001001001_", "L");
  // The six records of the pool plus the one with "x"; of the two inserted, just the one with "_"
  // is gone.
  EXPECT_EQ(Count("GKCUSTOM"), 6 + 1);

  // A failure in the second statement (the provisions' table is gone) leaves
  // all three tables as they were.
  const int gk = Count("GKCUSTOM");
  // The rules are deleted by the first statement, which succeeds. Their unchanged count at the end
  // therefore shows that the transaction was rolled back.
  const int rg = Count("RGCUSTOM");
  RemoveTable("BECUSTOM");
  EXPECT_ANY_THROW(db_->DeleteGKBranch("111111000003", "510010010010000", "T"));
  EXPECT_EQ(Count("GKCUSTOM"), gk);
  EXPECT_EQ(Count("RGCUSTOM"), rg);
}

TEST_F(DataModuleServices, AnActivityBranchGoesFromTablesAndCache) {
  // Removes the branch from the tables: three of the six GK records and the provisions and rules
  // that belong to them. The cache is brought in line by a separate call further down.
  db_->DeleteGKBranch("111111000003", "510010010010000", "T");
  EXPECT_EQ(Count("GKCUSTOM"), 3);  // the root, the trade and the solution in the delivered branch
  EXPECT_EQ(Count("BECUSTOM"), 0);
  EXPECT_EQ(Count("RGCUSTOM"), 1);  // the rule of the solution in the delivered branch
  // Tells the module which tree node has the focus, as type and ID; here it is the root of the
  // branch being deleted.
  hooks_.FocusedGKNode = [] { return std::pair<std::string, std::string>("T", "111111000003"); };
  db_->DeleteGKBranchCache("510010010010000", "T");
  // The cache must lose the same three records as the table did, or the tree would show nodes that
  // no longer exist.
  EXPECT_EQ(db_->kbmGK.RecordCount(), 43 - 3);
  // The same pair of calls for the documentation: the table first, then the cache, which loses two
  // records.
  db_->DeleteUNBranch("510100000000000", "A");
  db_->DeleteUNBranchCache("510100000000000", "A");
  EXPECT_EQ(Count("UNCUSTOM"), 1);
  EXPECT_EQ(db_->kbmUN.RecordCount(), 14 - 2);
}

}  // namespace
}  // namespace varnis::app
