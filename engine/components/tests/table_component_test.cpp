// The table component: the catalogue's road through the components only
// (create from definitions, read them back, alter with encryption, reopen
// with the session's password, append, edit, filter, locate), table
// alteration that would lose data, upgrade, names and master/detail.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/components/database_component.h"
#include "engine/components/engine_component.h"
#include "engine/components/params.h"
#include "engine/components/session_component.h"
#include "engine/components/table_component.h"
#include "engine/components/tests/component_test_util.h"
#include "engine/core/tests/old_table_writer.h"
#include "platform/testing/test_env.h"

namespace korvex {
namespace {

using testing_util::EngineCodeOf;
using testing_util::MessageOf;
using varnis::platform::TFieldType;
using namespace varnis::platform;  // index options

// The database is only named and given a folder, not opened. The tables find it by its name and
// open it when they need it.
class TableComponent : public ::testing::Test {
 protected:
  TableComponent() {
    database_.SetDatabaseName("SiGeDB");
    database_.SetDirectory(folder_.path());
  }

  // The catalogue's own-entries table, defined through the component.
  static void DefineCatalogue(TKORVEXTable& table) {
    // Clearing first lets the helper run on a component that already has definitions.
    table.FieldDefs().Clear();
    table.FieldDefs().Add(0, "ID", TFieldType::ftFixedChar, 12, true);
    table.FieldDefs().Add(0, "AID", TFieldType::ftAutoInc, 0, false);
    table.FieldDefs().Add(0, "PID", TFieldType::ftFixedChar, 12, false);
    table.FieldDefs().Add(0, "TT", TFieldType::ftFixedChar, 1, false);
    table.FieldDefs().Add(0, "OZ", TFieldType::ftFixedChar, 15, false);
    table.FieldDefs().Add(0, "TEXTDAT", TFieldType::ftString, 215, false);
    table.FieldDefs().Add(0, "TEXTMEMO", TFieldType::ftMemo, 0, false);
    table.IndexDefs().Clear();
    // The secondary index is added before the primary one, yet reading the table back lists the
    // primary first.
    table.IndexDefs().Add("OZ", "OZ", ixCaseInsensitive);
    table.IndexDefs().Add("", "ID", ixPrimary | ixUnique);
  }

  void AddRecord(TKORVEXTable& table, const std::string& id, const std::string& pid, const std::string& oz) {
    table.Append();
    table.FieldByName("ID").SetAsString(id);
    table.FieldByName("PID").SetAsString(pid);
    // Every record gets the same TT. AlterationNeverDropsRecordsWithoutAHandler relies on this to
    // break a unique index. AID is left out because the table numbers it itself.
    table.FieldByName("TT").SetAsString("D");
    table.FieldByName("OZ").SetAsString(oz);
    table.FieldByName("TEXTDAT").SetAsString("Lärm " + id);
    table.Post();
  }

  std::vector<std::string> Column(TKORVEXTable& table, const std::string& field) {
    std::vector<std::string> values;
    // Walks the records in the order of the active index and within the current filter and master
    // range, so the result shows all three at work. It leaves the table at its end, and callers
    // must position it again before reading a field.
    for (table.First(); !table.Eof(); table.Next()) values.push_back(table.FieldByName(field).AsString());
    return values;
  }

  varnis::testing::TempDir folder_;
  TKORVEXEngine engine_;
  TKORVEXDatabase database_;
};

TEST_F(TableComponent, TheCataloguesRoad) {
  TKORVEXTable table;
  table.SetDatabaseName("SiGeDB");
  table.SetTableName("GKCUSTOM");
  EXPECT_FALSE(table.Exists());
  DefineCatalogue(table);
  table.CreateTable();
  EXPECT_TRUE(table.Exists());
  // CreateTable opened the database for its own use and released it afterwards; a count above 0
  // would mean that it is still held.
  EXPECT_EQ(database_.UseCount(), 0) << "the operation handed the database back";
  EXPECT_NE(EngineCodeOf([&] { table.CreateTable(); }), 0) << "an existing table is not replaced";

  // Read back: the primary index came first.
  TKORVEXTable reader;
  // A second component, so the definitions can only come from the stored table and not from what
  // DefineCatalogue left in memory.
  reader.SetDatabaseName("SiGeDB");
  reader.SetTableName("GKCUSTOM");
  reader.UpdateIndexDefs();
  ASSERT_EQ(reader.IndexDefs().Count(), 2);
  EXPECT_EQ(reader.IndexDefs().Items(0).Fields(), "ID");
  EXPECT_NE(reader.IndexDefs().Items(0).Options() & ixPrimary, 0);
  EXPECT_EQ(reader.IndexDefs().Items(1).Name(), "OZ");
  EXPECT_NE(reader.IndexDefs().Items(1).Options() & ixCaseInsensitive, 0);
  // UpdateIndexDefs filled the field definitions as well, and the alteration below builds on these
  // seven fields.
  EXPECT_EQ(reader.FieldDefs().Count(), 7);

  // The standard indexes, encrypted, no backup.
  reader.IndexDefs().Clear();
  reader.IndexDefs().Add("", "ID", ixPrimary | ixUnique);
  reader.IndexDefs().Add("OZ", "OZ", ixCaseInsensitive);
  reader.IndexDefs().Add("PID", "PID", 0);
  // AddPassword raises an error on an inactive session, so activation comes first.
  engine_.DefaultSession().SetActive(true);
  engine_.DefaultSession().AddPassword("geheim");
  TTableMaintenanceOptions options;
  options.UserMajorVersion = 0;
  options.Encrypted = true;
  options.Password = "geheim";
  options.NoBackup = true;
  // The new structure is taken from the component's own definitions: the three indexes set above
  // and the fields read back before.
  reader.AlterTable(options);
  // A backup would lie beside the table with the extension .dbk.
  for (const auto& entry : std::filesystem::directory_iterator(folder_.path())) {
    EXPECT_NE(entry.path().extension(), ".dbk") << entry.path();
  }

  // Encrypted: the session needs the password.
  engine_.DefaultSession().RemoveAllPasswords();
  EXPECT_NE(EngineCodeOf([&] { table.Open(); }), 0);
  // The failed Open leaves the table closed, so the same component can try again once the password
  // is there.
  EXPECT_FALSE(table.Active());
  engine_.DefaultSession().AddPassword("geheim");
  table.Open();
  AddRecord(table, "111111000001", "0", "11");
  // After Post the table stands on the new record, whose number can be read without moving.
  EXPECT_EQ(table.FieldByName("AID").AsInteger(), 1);
  AddRecord(table, "111111000002", "111111000001", "11abc");
  AddRecord(table, "111111000003", "111111000001", "11ABD");
  AddRecord(table, "111111000004", "111111000002", "11ABE");
  EXPECT_EQ(table.FieldByName("AID").AsInteger(), 4);

  ASSERT_TRUE(table.Locate("ID", {"111111000002"}, 0));
  table.Edit();
  table.FieldByName("TEXTDAT").SetAsString("geändert");
  table.Post();

  table.SetFilterText("PID = '111111000001'");
  table.SetFiltered(true);
  table.Last();
  // Records 2 and 3 have this PID and record 4 does not, so with the filter on, the last record is
  // 3.
  EXPECT_EQ(table.FieldByName("ID").AsString(), "111111000003");
  table.SetFiltered(false);

  table.SetIndexName("OZ");
  // "11ABC" matches the stored "11abc". That is the record edited above, as its TEXTDAT proves.
  ASSERT_TRUE(table.Locate("OZ", {"11ABC"}, TKORVEXDataSet::loCaseInsensitive));
  EXPECT_EQ(table.FieldByName("TEXTDAT").AsString(), "geändert");
  // The index ignores case, which puts "11abc" before "11ABD". Sorted by byte values it would come
  // last, because small letters follow capitals.
  EXPECT_EQ(Column(table, "OZ"), (std::vector<std::string>{"11", "11abc", "11ABD", "11ABE"}));
  EXPECT_EQ(table.IndexFieldNames(), "");
  table.SetIndexFieldNames("PID");
  // An index is chosen either by name or by its fields: setting one clears the other, in both
  // directions.
  EXPECT_EQ(table.IndexName(), "");
  EXPECT_EQ(Column(table, "PID").front(), "0");
}

TEST_F(TableComponent, AlterationNeverDropsRecordsWithoutAHandler) {
  TKORVEXTable table;
  // A path as table name is split at its last slash: the folder becomes the database name,
  // "GKDATA" the table name. No database component is needed.
  table.SetTableName(folder_.path() + "/GKDATA");
  EXPECT_EQ(table.DatabaseName(), folder_.path() + "/");
  EXPECT_EQ(table.TableName(), "GKDATA");
  DefineCatalogue(table);
  table.CreateTable();
  table.Open();
  AddRecord(table, "1", "0", "a");
  AddRecord(table, "2", "1", "b");
  table.Close();

  // A unique index the records break: each alteration below meets the
  // key violation of the second record.
  table.UpdateIndexDefs();
  // The definitions were just read from the table, so this index is added to the existing ones.
  // Both records have "D" in TT, so the second breaks it.
  table.IndexDefs().Add("UTT", "TT", ixUnique);
  int asked = 0;
  struct Case {
    const char* name;
    bool handler;
    bool continueOn;
    bool succeeds;
  };
  // The case that succeeds has to come last, because it drops a record for good. The first two
  // must each still find both records.
  for (const Case& c : {Case{"no handler", false, false, false}, Case{"stopped", true, false, false},
                        Case{"let go", true, true, true}}) {
    SCOPED_TRACE(c.name);
    table.OnDataLost = nullptr;
    if (c.handler) {
      // The handler outlives the loop variable, so the case is captured by copy.
      table.OnDataLost = [&, c](TKORVEXDataSet&, TDataLostCause, const std::string&, bool& continueOn, bool&) {
        ++asked;
        continueOn = c.continueOn;
      };
    }
    TTableMaintenanceOptions options;
    options.NoBackup = true;
    if (c.succeeds) {
      table.AlterTable(options);
    } else {
      EXPECT_NE(EngineCodeOf([&] { table.AlterTable(options); }), 0);
    }
    table.Open();
    // A stopped alteration leaves the table as it was with 2 records; one that is let go keeps the
    // first record and drops the second.
    EXPECT_EQ(table.RecordCount(), c.succeeds ? 1 : 2);
    table.Close();
  }
  // Once for "stopped" and once for "let go": the handler is asked per lost record, and each of
  // these runs meets just one.
  EXPECT_EQ(asked, 2);
}

TEST_F(TableComponent, UpgradeOfACurrentTableOnlyLogs) {
  TKORVEXTable table;
  table.SetDatabaseName("SiGeDB");
  table.SetTableName("GKCUSTOM");
  DefineCatalogue(table);
  table.CreateTable();
  std::vector<std::string> log;
  table.OnUpgradeLog = [&](TKORVEXDataSet&, const std::string& line) { log.push_back(line); };
  table.UpgradeTable();
  // The table already has the current format, yet the upgrade still reports to the log and raises
  // no error.
  EXPECT_FALSE(log.empty());
  table.Open();
  EXPECT_EQ(MessageOf([&] { table.UpgradeTable(); }), "Cannot perform this operation on an open dataset");
  EXPECT_EQ(MessageOf([&] { table.DeleteTable(); }), "Cannot perform this operation on an open dataset");
  AddRecord(table, "1", "0", "a");
  AddRecord(table, "2", "1", "b");
  table.Close();

  // A parameter carries the records as a stream image into another table.
  TKORVEXParams params;
  // The table was closed just before, and the copy is not opened until later: both directions of
  // the transfer work on closed tables.
  params.Add("image").AssignDataSet(table);
  EXPECT_EQ(params.Items(0).DataType(), TFieldType::ftBlob);
  TKORVEXTable copy;
  copy.SetDatabaseName("SiGeDB");
  copy.SetTableName("GKCOPY");
  DefineCatalogue(copy);
  copy.CreateTable();
  params.Items(0).AssignTo(copy);
  copy.Open();
  EXPECT_EQ(Column(copy, "ID"), (std::vector<std::string>{"1", "2"}));
  copy.Close();

  table.DeleteTable();
  EXPECT_FALSE(table.Exists());
}

TEST_F(TableComponent, AnOldFormatTableIsUpgradedAndReadBack) {
  korvex::testing::OldTableWriter old(korvex::testing::k200, 100);
  old.Write(korvex::testing::Rows());
  // The writer builds the old format in memory. The three parts must share the base name "old",
  // which is the table name used below.
  folder_.Write("old.dat", old.data_);
  folder_.Write("old.idx", old.index_);
  folder_.Write("old.blb", old.blob_);

  TKORVEXTable table;
  table.SetDatabaseName("SiGeDB");
  table.SetTableName("old");
  std::vector<std::string> log;
  table.OnUpgradeLog = [&](TKORVEXDataSet&, const std::string& line) { log.push_back(line); };
  table.UpgradeTable();
  ASSERT_FALSE(log.empty());
  EXPECT_NE(std::find(log.begin(), log.end(), "4 records of old upgraded to latest table version 4.00"), log.end());
  // The completion line ends with a time, so only its beginning can be compared.
  EXPECT_EQ(log.back().rfind("Upgrade of table old to version 4.00 completed at ", 0), 0u);

  // The deleted record stays behind; the memo and the BLOB come back whole.
  table.Open();
  std::vector<std::string> rows;
  for (table.First(); !table.Eof(); table.Next()) {
    // The price is turned into whole hundredths, so 12.5 becomes 1250 and rounding noise in the
    // float cannot break the text comparison.
    std::string row = std::to_string(std::llround(table.FieldByName("PRICE").AsFloat() * 100));
    for (const char* field : {"ID", "NAME", "_RecordID", "DATA", "NOTES"})
      row += "/" + table.FieldByName(field).AsString();
    rows.push_back(row);
  }
  table.Close();
  const std::string notes = korvex::testing::Rows()[0].notes;
  // Each row reads price, ID, NAME, _RecordID, DATA, NOTES. An empty field leaves two slashes side
  // by side or one at the end: "375/11/Alpha/8//short" has no DATA, and the third row has no
  // NOTES. The record IDs 7, 8 and 9 survive the upgrade.
  EXPECT_EQ(rows, (std::vector<std::string>{"1250/10/delta/7/\x01\x02\x03/" + notes, "375/11/Alpha/8//short",
                                            "10000/13/charlie/9/" + std::string(90, 'z') + "/"}));
}

TEST_F(TableComponent, ADatabaseMadeBeforeItsSessionJoinsItWhenUsed) {
  TKORVEXDatabase early;
  early.SetSessionName("Later");  // no such session yet: stays with the default one
  early.SetDatabaseName("Early");
  early.SetDirectory(folder_.path());
  TKORVEXSession later("Later");
  TKORVEXTable table;
  table.SetSessionName("Later");
  table.SetDatabaseName("Early");
  table.SetTableName("GKCUSTOM");
  // Asking for the table is what looks up "Early" in the session "Later", and this moves the
  // database over to it.
  EXPECT_FALSE(table.Exists());
  EXPECT_EQ(early.Session(), &later);
}

TEST_F(TableComponent, MisuseIsNamed) {
  TKORVEXTable table;
  table.SetDatabaseName("SiGeDB");
  // Without a table name Exists answers false, whereas Open raises an error.
  EXPECT_FALSE(table.Exists());
  EXPECT_EQ(MessageOf([&] { table.Open(); }), "Missing table name");
  EXPECT_EQ(MessageOf([&] { table.SetMasterSource(&table); }), "Circular data links are not allowed");
  table.SetTableName("GKCUSTOM");
  DefineCatalogue(table);
  // DefineCatalogue already defined a primary index on ID, so this is the second one.
  table.IndexDefs().Add("SECOND", "PID", ixPrimary);
  EXPECT_EQ(MessageOf([&] { table.CreateTable(); }), "Only one primary index allowed per table");
  table.IndexDefs().Clear();
  table.IndexDefs().Add("X", "NOSUCH", 0);
  EXPECT_EQ(MessageOf([&] { table.CreateTable(); }), "Das Feld 'NOSUCH' wurde nicht gefunden");
  // Both failed calls left no table behind.
  EXPECT_FALSE(table.Exists());
}

TEST_F(TableComponent, DetailFollowsTheMastersRecord) {
  TKORVEXTable master;
  master.SetDatabaseName("SiGeDB");
  master.SetTableName("GKCUSTOM");
  DefineCatalogue(master);
  // The detail side needs an index on the linking field, so it is added before the table is
  // created.
  master.IndexDefs().Add("PID", "PID", 0);
  master.CreateTable();
  master.Open();
  AddRecord(master, "A", "0", "1");
  AddRecord(master, "B", "0", "2");
  AddRecord(master, "A1", "A", "3");
  AddRecord(master, "A2", "A", "4");
  AddRecord(master, "B1", "B", "5");

  TKORVEXTable detail;
  detail.SetDatabaseName("SiGeDB");
  detail.SetTableName("GKCUSTOM");
  // The master's ID is matched against the field of the detail's active index, PID. Master and
  // detail are two components on the same table, each with a position of its own.
  detail.SetIndexName("PID");
  detail.SetMasterSource(&master);
  detail.SetMasterFields("ID");
  detail.Open();
  ASSERT_TRUE(master.Locate("ID", {"A"}, 0));
  // Moving the master is enough: the detail's walk now covers only the records whose PID is "A".
  EXPECT_EQ(Column(detail, "ID"), (std::vector<std::string>{"A1", "A2"}));
  ASSERT_TRUE(master.Locate("ID", {"B"}, 0));
  EXPECT_EQ(Column(detail, "ID"), (std::vector<std::string>{"B1"}));
  detail.Append();
  // Append fills the linking field from the master's current record, so B2 below falls into the
  // range without setting PID.
  EXPECT_EQ(detail.FieldByName("PID").AsString(), "B") << "a new detail record belongs to the master";
  detail.FieldByName("ID").SetAsString("B2");
  detail.Post();
  EXPECT_EQ(Column(detail, "ID"), (std::vector<std::string>{"B1", "B2"}));
  master.Close();
  // The detail stays open and shows the whole table: the five records added through the master and
  // B2.
  EXPECT_EQ(Column(detail, "ID").size(), 6u) << "the master closed: no range";
}

}  // namespace
}  // namespace korvex
