// The query component over the data-changing statements: scripts that
// sum their affected rows and share parameter values by name, a failed
// script's transaction rolled back, and the catalogue's branch delete.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/components/database_component.h"
#include "engine/components/engine_component.h"
#include "engine/components/query_component.h"
#include "engine/components/tests/component_test_util.h"
#include "platform/testing/test_env.h"

namespace korvex {
namespace {

using testing_util::EngineCodeOf;

// Gives each test an empty folder with the three tables made in it. Members are destroyed in
// reverse order, so the query and the database go before the engine, and the folder last. The
// database is not opened by hand: its name and folder are set, and the first statement of the
// query, which finds it by name, does the rest.
class QueryModify : public testing::Test {
 protected:
  QueryModify() {
    database_.SetDatabaseName("SiGeDB");
    database_.SetDirectory(folder_.path());
    query_.SetDatabaseName("SiGeDB");
    Run("create table if not exists \"GKCUSTOM\"\n(\nID char(12),\nAID autoinc,\nPID char(12),\nTT char(1),\n"
        "OZ char(15),\nTEXTDAT char(215),\nTEXTMEMO memo\n)");
    Run("create table if not exists \"BECUSTOM\"\n(\nID char(12),\nAID autoinc,\nPID char(12),\nBES char(215),\n"
        "BESMEMO memo,\nBGVLink char(100)\n)");
    Run("create table if not exists \"RGCUSTOM\"\n(\nID char(12),\nAID autoinc,\nPID char(12),\nRGW char(90),\n"
        "ORD char(90),\nBGVLink char(100)\n)");
  }

  // Replaces the text of query_, so RowsAffected can still be read from query_ afterwards, and
  // returns the sum over the whole script.
  int Run(const std::string& sql) {
    query_.SetSQL(sql);
    query_.ExecSQL();
    return query_.RowsAffected();
  }

  // Uses a query of its own, so the state of query_ stays as the test left it. The ORDER BY gives
  // a fixed order to compare with.
  std::vector<std::string> Ids(const std::string& table) {
    TKORVEXQuery select;
    select.SetDatabaseName("SiGeDB");
    select.SetSQL("SELECT ID FROM \"" + table + "\" ORDER BY ID");
    select.Open();
    std::vector<std::string> ids;
    for (; !select.Eof(); select.Next()) ids.push_back(select.FieldByName("ID").AsString());
    return ids;
  }

  varnis::testing::TempDir folder_;
  TKORVEXEngine engine_;
  TKORVEXDatabase database_;
  TKORVEXQuery query_;
};

TEST_F(QueryModify, ScriptsSumTheirRowsAndShareParametersByName) {
  query_.SetSQL("INSERT INTO GKCUSTOM (ID, PID) VALUES ('111111000001', :p);\n"
                "INSERT INTO GKCUSTOM (ID, PID) VALUES ('111111000002', :p);\n"
                "INSERT INTO GKCUSTOM (ID, PID) VALUES ('111111000003', :p)");
  // Set once, before the run; the second and third INSERT find the value under the same name. The
  // UPDATE below proves it by matching three rows with PID '0'.
  query_.Params().ParamByName("p").SetAsString("0");
  query_.ExecSQL();
  EXPECT_EQ(query_.RowsAffected(), 3);
  EXPECT_FALSE(query_.Active());
  EXPECT_FALSE(query_.Prepared());
  EXPECT_EQ(Run("UPDATE GKCUSTOM SET TT = 'D' WHERE PID = '0'"), 3);
  EXPECT_FALSE(query_.Prepared());

  // Without a handler a failing script rolls back what it started.
  query_.SetSQL("START TRANSACTION;\nINSERT INTO GKCUSTOM (ID) VALUES ('111111000004');\nSELECT * FROM NOSUCH;\nCOMMIT");
  // The SELECT on the missing table ends the script before COMMIT, with one row inserted in the
  // open transaction. The count below stays 3 instead of 4, so that row is gone.
  EXPECT_NE(EngineCodeOf([&] { query_.ExecSQL(); }), 0);
  EXPECT_FALSE(database_.InTransaction());
  EXPECT_EQ(Ids("GKCUSTOM").size(), 3u);
}

TEST_F(QueryModify, TheBranchDeleteRemovesRulesProvisionsAndRecords) {
  Run("INSERT INTO GKCUSTOM (ID, PID, OZ) VALUES ('111111000001', '0', '110010000000000');\n"
      "INSERT INTO GKCUSTOM (ID, PID, OZ) VALUES ('111111000002', '111111000001', '110010010000000');\n"
      "INSERT INTO GKCUSTOM (ID, PID, OZ) VALUES ('111111000003', '0', '110020000000000');\n"
      "INSERT INTO BECUSTOM (ID, PID) VALUES ('B1', '111111000002');\n"
      "INSERT INTO BECUSTOM (ID, PID) VALUES ('B2', '111111000003');\n"
      "INSERT INTO RGCUSTOM (ID, PID) VALUES ('R1', '111111000001');\n"
      "INSERT INTO RGCUSTOM (ID, PID) VALUES ('R2', '111111000003')");
  EXPECT_EQ(query_.RowsAffected(), 7);
  const std::string w = "'11001%'";
  // The dependent rows go before the records, because the subselect looks up their owners in
  // GKCUSTOM; with those gone it would find none, and R1 and B1 would stay. The pattern matches
  // 110010000000000 and 110010010000000 but not 110020000000000.
  EXPECT_EQ(Run("delete from \"RGCUSTOM\" RGW\nwhere RGW.PID in\n(select GK.ID from \"GKCUSTOM\" GK\nwhere GK.OZ like " +
                w + ")"),
            1);
  EXPECT_EQ(Run("delete from \"BECUSTOM\" BES\nwhere BES.PID in\n(select GK.ID from \"GKCUSTOM\" GK\nwhere GK.OZ like " +
                w + ")"),
            1);
  EXPECT_EQ(Run("delete from \"GKCUSTOM\" GK\nwhere GK.OZ like " + w), 2);
  EXPECT_EQ(Ids("GKCUSTOM"), (std::vector<std::string>{"111111000003"}));
  EXPECT_EQ(Ids("BECUSTOM"), (std::vector<std::string>{"B2"}));
  EXPECT_EQ(Ids("RGCUSTOM"), (std::vector<std::string>{"R2"}));
}

// A result asked for live that came back canned takes no changes (they
// would land only in the temporary result); one nobody asked to be live
// stays a scratch copy that can be edited.
TEST_F(QueryModify, ACannedResultAskedForLiveRefusesChanges) {
  Run("INSERT INTO GKCUSTOM (ID, OZ) VALUES ('1', 'b'); INSERT INTO GKCUSTOM (ID, OZ) VALUES ('2', 'a')");
  struct Case {
    const char* sql;
    bool live;
    const char* refusal;  // empty: changes are taken
  };
  // The table has no index on OZ, so a live result cannot be ordered by it.
  const Case cases[] = {
      {"SELECT * FROM GKCUSTOM", true, ""},
      {"SELECT * FROM GKCUSTOM ORDER BY OZ", true, "no index of the table fits the ORDER BY"},
      {"SELECT DISTINCT OZ FROM GKCUSTOM", true, "the query uses DISTINCT"},
      {"SELECT * FROM GKCUSTOM ORDER BY OZ", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    TKORVEXQuery query;
    query.SetDatabaseName("SiGeDB");
    query.SetRequestLive(c.live);
    query.SetSQL(c.sql);
    query.Open();
    const std::string expected =
        std::string("The result of the query is not live, so it takes no changes: ") + c.refusal;
    const std::string edit = testing_util::MessageOf([&] {
      query.Edit();
      query.FieldByName("OZ").SetAsString("z");
      query.Post();
    });
    // Cancel drops the new row where appending is allowed, so it does not reach the table; where
    // it is refused, Append throws first.
    const std::string append = testing_util::MessageOf([&] { query.Append(); query.Cancel(); });
    const std::string remove = testing_util::MessageOf([&] { query.Delete(); });
    if (*c.refusal != 0) {
      EXPECT_EQ(edit, expected);
      EXPECT_EQ(append, expected);
      EXPECT_EQ(remove, expected);
    } else {
      EXPECT_EQ(edit, "(no error)");
      EXPECT_EQ(append, "(no error)");
      EXPECT_EQ(remove, "(no error)");
    }
    query.Close();
    // In the live case the edit and the delete have changed GKCUSTOM itself, so both rows are made
    // anew for the next case.
    Run("DELETE FROM GKCUSTOM; INSERT INTO GKCUSTOM (ID, OZ) VALUES ('1', 'b'); "
        "INSERT INTO GKCUSTOM (ID, OZ) VALUES ('2', 'a')");
  }
}

}  // namespace
}  // namespace korvex
