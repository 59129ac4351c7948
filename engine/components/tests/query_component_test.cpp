// The query component: splitting scripts and parameter markers, opening a
// SELECT with parameters and progress, scripts with error handling and
// transactions, positions of SQL errors, and custom functions called from
// SQL with long arguments and results.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/components/database_component.h"
#include "engine/components/engine_component.h"
#include "engine/components/query_component.h"
#include "engine/components/session_component.h"
#include "engine/components/tests/catalogue_table.h"
#include "engine/components/tests/component_test_util.h"
#include "platform/testing/test_env.h"

namespace korvex {
namespace {

using testing_util::EngineCodeOf;
using testing_util::HookedMessages;
using testing_util::MessageOf;
using varnis::platform::TFieldType;

std::vector<std::string> Names(TKORVEXParams& params) {
  std::vector<std::string> names;
  for (int i = 0; i < params.Count(); ++i) names.push_back(params.Items(i).Name());
  return names;
}

TEST(QuerySplitter, MarkersAndSeparatorsInsideTextsAndComments) {
  struct Case {
    const char* sql;
    const char* statement;  // the first statement as prepared
    std::vector<std::string> params;
  };
  // A marker name may stand bare, in double quotes or in brackets; a doubled quote inside it
  // counts as one. Semicolons and colons in texts, bracketed names and comments stay as they are.
  // The separator itself is dropped, but blanks and comments after it, up to the next word, stay
  // with the statement before: the third case ends in "-- next".
  const std::vector<Case> cases = {
      {"SELECT * FROM T WHERE A = :a AND B = :\"b \"\"c\" AND C = :[d e] AND E = :_x$1",
       "SELECT * FROM T WHERE A = ? AND B = ? AND C = ? AND E = ?", {"a", "b \"c", "d e", "_x$1"}},
      {"SELECT ';:x' FROM [a;b] -- ; :y\r\nWHERE X = :z; SELECT :w",
       "SELECT ';:x' FROM [a;b] -- ; :y\r\nWHERE X = ? ", {"z"}},
      {"SELECT 1 /* ; :q */ FROM T;\n-- next\nSELECT 2", "SELECT 1 /* ; :q */ FROM T\n-- next\n", {}},
      {"SELECT \"x\"\";y\" FROM T WHERE A = :a OR B = :A", "SELECT \"x\"\";y\" FROM T WHERE A = ? OR B = ?",
       {"a", "A"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    TKORVEXQuery query;
    query.SetSQL(c.sql);
    EXPECT_EQ(query.StatementText(), c.statement);
    EXPECT_EQ(Names(query.Params()), c.params);
  }
  TKORVEXQuery query;
  // Switched off before the text is set, so the marker in it makes no parameter.
  query.SetParamCheck(false);
  query.SetSQL("SELECT :a");
  EXPECT_EQ(query.Params().Count(), 0);
}

// Prepares an engine with four custom functions and a database with two tables, 3 rows in GKCUSTOM
// and 60 in GK900001, whose contents the tests count on. The functions are registered before the
// database opens, since the list cannot grow once the engine is active. The folder is the first
// member and so is destroyed last.
class QueryComponent : public testing::Test {
 protected:
  QueryComponent() {
    engine_.Functions().Add("ADDONE", TFieldType::ftInteger, {TFieldType::ftInteger});
    engine_.Functions().Add("TEXTLEN", TFieldType::ftInteger, {TFieldType::ftMemo});
    engine_.Functions().Add("FILLX", TFieldType::ftString, {TFieldType::ftInteger});
    engine_.Functions().Add("FILLMEMO", TFieldType::ftMemo, {TFieldType::ftInteger});
    // One handler serves the four functions and tells them apart by name. TEXTLEN and the two fill
    // functions let a test choose the exact length of an argument or a result.
    engine_.SetOnCustomFunction([](TKORVEXEngine&, const std::string& name, TKORVEXParams& params, Variant& result) {
      if (name == "ADDONE") result = Variant(params.Items(0).AsInteger() + 1);
      if (name == "TEXTLEN") result = Variant(static_cast<int32_t>(params.Items(0).AsString().size()));
      if (name == "FILLX" || name == "FILLMEMO") result = Variant(std::string(params.Items(0).AsInteger(), 'x'));
    });
    database_.SetDatabaseName("SiGeDB");
    database_.SetDirectory(folder_.path());
    database_.Open();
    testing_util::CreateCatalogueTable(database_, "GKCUSTOM");
    testing_util::CreateCatalogueTable(database_, "GK900001");
    Fill("GKCUSTOM", "111111", 3);
    Fill("GK900001", "900001", 60);
  }

  // Rows are predictable: the IDs of GKCUSTOM run from 111111100001, and OZ is the first two
  // characters of db and the row number, so 111, 112, 113. The first row is the root with PID 0
  // and the others hang on it.
  void Fill(const std::string& table, const std::string& db, int count) {
    testing_util::TTableDataSet data(database_, table);
    data.Open();
    for (int i = 1; i <= count; ++i) {
      data.Append();
      data.FieldByName("ID").SetAsString(db + std::to_string(100000 + i));
      data.FieldByName("PID").SetAsString(i == 1 ? "0" : db + "100001");
      data.FieldByName("OZ").SetAsString(db.substr(0, 2) + std::to_string(i));
      data.FieldByName("TEXTDAT").SetAsString("Eintrag " + std::to_string(i));
      // Just the second row has a long memo, so a filter on that text finds a single row.
      if (i == 2) data.FieldByName("TEXTMEMO").SetAsString(std::string(600, 'a'));
      data.Post();
    }
  }

  // Goes back to the first row before reading, so it can be called again on an open query;
  // afterwards the query stands at its end.
  std::vector<std::string> Column(TKORVEXQuery& query, const std::string& field) {
    std::vector<std::string> values;
    for (query.First(); !query.Eof(); query.Next()) values.push_back(query.FieldByName(field).AsString());
    return values;
  }

  varnis::testing::TempDir folder_;
  TKORVEXEngine engine_;
  TKORVEXDatabase database_;
  TKORVEXQuery query_;
};

TEST_F(QueryComponent, TheUnionLoadOpensWithProgressAndFindsTheRoot) {
  query_.SetDatabaseName("SiGeDB");
  query_.SetSQL("select * from GKCUSTOM\nunion all\nselect * from GK900001");
  std::vector<int> progress;
  query_.OnQueryProgress = [&](TKORVEXQuery&, uint16_t percent, bool&) { progress.push_back(percent); };
  query_.Open();
  EXPECT_EQ(query_.RecordCount(), 63);
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back(), 100);
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
  // Each table has a root with PID 0. The search meets that of GKCUSTOM, the first part of the
  // union.
  ASSERT_TRUE(query_.Locate("PID", {"0"}, 0));
  EXPECT_EQ(query_.FieldByName("ID").AsString(), "111111100001");
  query_.Close();
  EXPECT_FALSE(query_.Prepared()) << "closing hands the database back";
}

TEST_F(QueryComponent, ParametersSelectAndAScriptShowsItsFirstParamsAgain) {
  query_.SetDatabaseName("SiGeDB");
  query_.SetSQL("SELECT ID FROM GK900001 WHERE PID = :PID AND OZ <> :oz;\nSELECT ID FROM GKCUSTOM WHERE ID = :one");
  // Before the run the parameters are those of the first statement; :one belongs to the second and
  // is not there yet.
  EXPECT_EQ(Names(query_.Params()), (std::vector<std::string>{"PID", "oz"}));
  query_.Params().ParamByName("PID").SetAsString("0");
  query_.Params().ParamByName("oz").SetAsString("x");
  // The parameters of a later statement come into being during the run, so this is where they get
  // values. The check for nullptr is needed because the handler stays in place for statements
  // without :one.
  query_.OnGetParams = [](TKORVEXQuery& q) {
    if (q.Params().FindParam("one") != nullptr) q.Params().ParamByName("one").SetAsString("111111100002");
  };
  query_.Open();
  // The open result is that of the last statement, row 2 of GKCUSTOM, not the root that the first
  // SELECT is after.
  EXPECT_EQ(Column(query_, "ID"), (std::vector<std::string>{"111111100002"}));
  EXPECT_EQ(Names(query_.Params()), (std::vector<std::string>{"PID", "oz"}));
  query_.Close();
  query_.SetSQL("SELECT ID FROM GK900001 WHERE PID = :PID");
  query_.Params().Items(0).SetAsString("0");
  query_.Open();
  EXPECT_EQ(Column(query_, "ID"), (std::vector<std::string>{"900001100001"}));
}

TEST_F(QueryComponent, ScriptErrorsContinueRetryAbortAndRollBack) {
  query_.SetDatabaseName("SiGeDB");
  int after = 0;
  query_.AfterExecute = [&](TKORVEXQuery&) { ++after; };

  // Continue: the third statement still runs.
  query_.SetSQL("SELECT * FROM GKCUSTOM; SELECT * FROM NOSUCH; SELECT ID FROM GKCUSTOM WHERE OZ = '113'");
  std::vector<uint16_t> codes;
  // The error arrives as an exception_ptr; throwing it again inside EngineCodeOf is how its code
  // is read.
  query_.OnQueryError = [&](TKORVEXQuery&, const std::exception_ptr& error, TAbortAction& action) {
    codes.push_back(EngineCodeOf([&] { std::rethrow_exception(error); }));
    action = TAbortAction::aaContinue;
  };
  query_.ExecSQL();
  // The failed statement is counted as well: 3, not 2.
  EXPECT_EQ(after, 3);
  ASSERT_EQ(codes.size(), 1u);
  EXPECT_NE(codes[0], 0);
  ASSERT_TRUE(query_.Active());
  EXPECT_EQ(Column(query_, "ID"), (std::vector<std::string>{"111111100003"}));
  query_.Close();

  // Retry: the handler makes the missing table, the statement runs again.
  query_.SetSQL("SELECT ID FROM GKLATER; SELECT ID FROM GKCUSTOM WHERE OZ = '111'");
  int retries = 0;
  query_.OnQueryError = [&](TKORVEXQuery&, const std::exception_ptr& error, TAbortAction& action) {
    ++retries;
    // A second error would mean that the retry failed too; aborting then keeps the test from
    // looping for ever.
    if (retries > 1) {
      ADD_FAILURE() << MessageOf([&] { std::rethrow_exception(error); });
      action = TAbortAction::aaAbort;
      return;
    }
    testing_util::CreateCatalogueTable(database_, "GKLATER");
    action = TAbortAction::aaRetry;
  };
  query_.ExecSQL();
  EXPECT_EQ(retries, 1);
  EXPECT_EQ(Column(query_, "ID"), (std::vector<std::string>{"111111100001"}));
  query_.Close();
  EXPECT_FALSE(query_.Prepared());

  // A script of transaction statements leaves the query closed.
  query_.OnQueryError = nullptr;
  query_.SetSQL("START TRANSACTION; SELECT * FROM GKLATER; COMMIT");
  query_.ExecSQL();
  EXPECT_FALSE(database_.InTransaction());
  EXPECT_FALSE(query_.Active());
  EXPECT_FALSE(query_.Prepared());

  // Abort and no handler: the transaction the script started is rolled back.
  for (const bool handler : {true, false}) {
    SCOPED_TRACE(handler);
    query_.SetSQL("START TRANSACTION; SELECT * FROM NOSUCH; COMMIT");
    query_.OnQueryError = nullptr;
    if (handler) {
      query_.OnQueryError = [](TKORVEXQuery&, const std::exception_ptr&, TAbortAction& action) {
        action = TAbortAction::aaAbort;
      };
      // With aaAbort from the handler the caller gets EAbort; with no handler it gets the engine's
      // own error. The transaction is rolled back in both cases.
      EXPECT_THROW(query_.ExecSQL(), varnis::platform::EAbort);
    } else {
      EXPECT_NE(EngineCodeOf([&] { query_.ExecSQL(); }), 0);
    }
    EXPECT_FALSE(database_.InTransaction());
    EXPECT_FALSE(query_.Prepared());
  }
}

// A run stopped from OnQueryProgress is no success: the SELECT does not
// open on the rows read so far, and a script stops at the stopped statement.
TEST_F(QueryComponent, AnAbortFromTheProgressEndsTheStatementAndTheScript) {
  query_.SetDatabaseName("SiGeDB");
  int errors = 0;
  query_.OnQueryError = [&](TKORVEXQuery&, const std::exception_ptr&, TAbortAction& action) {
    ++errors;
    action = TAbortAction::aaContinue;
  };
  // Asks for the stop at the first report of 50 percent or more, when the statement is under way
  // but not done.
  query_.OnQueryProgress = [](TKORVEXQuery&, uint16_t percent, bool& abort) { abort = percent >= 50; };
  query_.SetSQL("SELECT * FROM GK900001 ORDER BY TEXTDAT");
  EXPECT_THROW(query_.Open(), varnis::platform::EAbort);
  EXPECT_FALSE(query_.Active());

  // The error handler would answer aaContinue, yet errors stays 0: a stop is not passed to it, and
  // the DELETE after the stopped UPDATE does not run.
  query_.SetSQL("START TRANSACTION; UPDATE GK900001 SET OZ = 'x'; DELETE FROM GKCUSTOM; COMMIT");
  EXPECT_THROW(query_.ExecSQL(), varnis::platform::EAbort);
  EXPECT_EQ(errors, 0);
  EXPECT_FALSE(database_.InTransaction());
  // Without this the counting queries below could be stopped as well. The counts show both
  // effects: 3 rows mean that the DELETE did not run, 0 rows with 'x' that nothing of the UPDATE
  // was kept.
  query_.OnQueryProgress = nullptr;
  query_.SetSQL("SELECT COUNT(*) AS N FROM GKCUSTOM");
  query_.Open();
  EXPECT_EQ(query_.FieldByName("N").AsString(), "3");
  query_.Close();
  query_.SetSQL("SELECT COUNT(*) AS N FROM GK900001 WHERE OZ = 'x'");
  query_.Open();
  EXPECT_EQ(query_.FieldByName("N").AsString(), "0");
}

TEST_F(QueryComponent, SyntaxErrorsNameTheirPlaceInTheScript) {
  query_.SetDatabaseName("SiGeDB");
  query_.SetSQL("SELECT * FROM GKCUSTOM;\n\n  SELEKT x");
  const std::string message = MessageOf([&] { query_.ExecSQL(); });
  EXPECT_NE(message.find("line 3, column 3"), std::string::npos) << message;
  query_.SetSQL("");
  EXPECT_EQ(MessageOf([&] { query_.ExecSQL(); }), "No SQL statement available");
  query_.SetSQL("START TRANSACTION; COMMIT");
  // Open needs a result set, and transaction statements give none.
  EXPECT_EQ(MessageOf([&] { query_.Open(); }), "Error creating table handle");
  EXPECT_EQ(MessageOf([&] { query_.SetDataSource(&query_); }), "Circular data links are not allowed");
}

TEST_F(QueryComponent, CustomFunctionsTakeLongArgumentsAndRefuseLongResults) {
  query_.SetDatabaseName("SiGeDB");
  // FILLX(512) is the longest result a string function may give; FILLMEMO(600) passes because a
  // memo is not held to that limit. The parameter picks row 2, whose AID is 2, hence N = 3.
  query_.SetSQL("SELECT ADDONE(AID) AS N, TEXTLEN(TEXTMEMO) AS L, FILLX(512) AS R, FILLMEMO(600) AS M "
                "FROM GKCUSTOM WHERE TEXTMEMO = :memo");
  query_.Params().ParamByName("memo").SetAsMemo(std::string(600, 'a'));  // travels beside the block
  query_.Open();
  ASSERT_EQ(query_.RecordCount(), 1);
  EXPECT_EQ(query_.FieldByName("N").AsInteger(), 3);
  EXPECT_EQ(query_.FieldByName("L").AsInteger(), 600);
  EXPECT_EQ(query_.FieldByName("R").AsString(), std::string(512, 'x'));
  EXPECT_EQ(query_.FieldByName("M").AsString(), std::string(600, 'x'));
  query_.Close();

  // One character more than the result buffer holds: refused, never cut.
  HookedMessages hooked;
  query_.SetSQL("SELECT FILLX(513) AS R FROM GKCUSTOM WHERE ID = '111111100002'");
  query_.Open();
  // The refusal does not fail the query: it opens, the value is NULL, and the reason goes out as a
  // message.
  EXPECT_TRUE(query_.FieldByName("R").IsNull());
  ASSERT_EQ(hooked.Messages().size(), 1u);
  EXPECT_NE(hooked.Messages()[0].find("FILLX is 513 characters long"), std::string::npos) << hooked.Messages()[0];
  query_.Close();
  EXPECT_EQ(MessageOf([&] { engine_.Functions().Add("LATE", TFieldType::ftInteger); }),
            "Cannot perform this operation when the engine is active");
}

TEST_F(QueryComponent, TheDatabaseRunsStatementsThroughAQuery) {
  TKORVEXParams params;
  params.Add("x").SetAsInteger(1);
  EXPECT_EQ(database_.Execute("START TRANSACTION", &params), 0);
  // The transaction belongs to the database, so it is still open after the Execute that started
  // it.
  EXPECT_TRUE(database_.InTransaction());
  EXPECT_EQ(database_.Execute("ROLLBACK"), 0);
  EXPECT_FALSE(database_.InTransaction());
}

TEST_F(QueryComponent, ADetailQueryFollowsItsMaster) {
  TKORVEXQuery master;
  master.SetDatabaseName("SiGeDB");
  master.SetSQL("SELECT ID FROM GKCUSTOM");
  master.Open();
  query_.SetDatabaseName("SiGeDB");
  query_.SetSQL("SELECT OZ FROM GKCUSTOM WHERE ID = :ID");
  // No value is set for :ID: it comes from the field ID of the master's current row.
  query_.SetDataSource(&master);
  query_.Open();
  EXPECT_EQ(Column(query_, "OZ"), (std::vector<std::string>{"111"}));
  // Moving the master is enough; the detail is neither closed nor reopened here, yet shows the row
  // for the new ID.
  master.Next();
  EXPECT_EQ(Column(query_, "OZ"), (std::vector<std::string>{"112"}));
}

}  // namespace
}  // namespace korvex

namespace korvex {
namespace {

TEST(ServerProcedure, TheHandlerReadsAndAnswersThroughTheSessionsParams) {
  TKORVEXEngine engine;
  engine.SetOnServerProcedure([](TKORVEXEngine&, TKORVEXSession& session, const std::string& name) {
    TKORVEXParams& params = session.ProcedureParams();
    EXPECT_TRUE(session.Active()) << "attached to the caller's server session";
    // The same list carries input and output, so both values must be read before Clear.
    const int32_t sum = params.ParamByName("a").AsInteger() + params.ParamByName("b").AsInteger();
    params.Clear();
    params.Add(name).SetAsInteger(sum);
  });
  engine.DefaultSession().SetActive(true);
  TKORVEXParams input;
  input.Add("a").SetAsInteger(2);
  input.Add("b").SetAsInteger(40);
  const std::vector<uint8_t> buffer = input.ToEngineBuffer();
  // The engine calls procedures only in server mode.
  TDataEngine& core = engine.EngineObject();
  core.EngineType = TEngineType::etServer;
  TSessionClientMode serverSession(*engine.DefaultSession().EngineSession());
  // The parameter count goes beside the buffer, both in and out; the answer is 2 + 40 = 42 under
  // the name of the procedure.
  const TServerProcedureResult result = core.DoServerProcedure(serverSession, "Sum", {.Count = 2, .Buffer = buffer});
  core.EngineType = TEngineType::etClient;
  ASSERT_EQ(result.OutputCount, 1);
  TKORVEXParams output;
  output.FromEngineBuffer(result.OutputCount, result.Buffer);
  EXPECT_EQ(output.Items(0).Name(), "Sum");
  EXPECT_EQ(output.Items(0).AsInteger(), 42);
}

}  // namespace
}  // namespace korvex

namespace korvex {
namespace {

// The program's own tables: made by "create table if not exists" at every
// start, then reorganised through the table component.
TEST(CatalogueStart, OwnTablesAreCreatedOnceAndReorganised) {
  varnis::testing::TempDir folder;
  TKORVEXEngine engine;
  TKORVEXDatabase database;
  database.SetDatabaseName("SiGeDB");
  database.SetDirectory(folder.path());
  TKORVEXQuery query;
  query.SetDatabaseName("SiGeDB");
  query.SetSQL(
      "create table if not exists \"GKCUSTOM\"\n(\nID char(12),\nAID autoinc,\nPID char(12),\nTT char(1),\n"
      "OZ char(15),\nTEXTDAT char(215),\nTEXTMEMO memo\n)");
  // The second run finds the table in place and must pass without an error.
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    query.ExecSQL();
    EXPECT_FALSE(query.Active());
    EXPECT_FALSE(query.Prepared());
  }
  TKORVEXTable table;
  table.SetDatabaseName("SiGeDB");
  table.SetTableName("GKCUSTOM");
  table.SetExclusive(true);
  ASSERT_TRUE(table.Exists());
  table.UpgradeTable();
  table.UpdateIndexDefs();
  ASSERT_EQ(table.FieldDefs().Count(), 7);
  EXPECT_EQ(table.FieldDefs().Items(6).DataType(), TFieldType::ftMemo);
  // The definitions are replaced as a whole in memory; AlterTable brings them into the table.
  // Selecting OZ after Open then shows that the index was made.
  table.IndexDefs().Clear();
  table.IndexDefs().Add("ID", "ID", varnis::platform::ixPrimary, "", varnis::platform::TIndexCompression::icDuplicateByte);
  table.IndexDefs().Add("OZ", "OZ", varnis::platform::ixCaseInsensitive, "",
                        varnis::platform::TIndexCompression::icDuplicateByte);
  TTableMaintenanceOptions options;
  options.UserMajorVersion = 0;
  options.NoBackup = true;
  table.AlterTable(options);
  table.Open();
  table.SetIndexName("OZ");
  EXPECT_TRUE(table.Exclusive());
  // The table is open exclusively, so it must be closed before the query can alter it.
  table.Close();

  // A definition statement raises the maintenance events of the query.
  std::vector<uint16_t> progress;
  query.OnAlterProgress = [&](TKORVEXDataSet&, uint16_t percent) { progress.push_back(percent); };
  query.SetSQL("ALTER TABLE GKCUSTOM ADD COLUMN EXTRA INTEGER");
  query.ExecSQL();
  table.UpdateIndexDefs();
  // The seven definitions read earlier know nothing of EXTRA, so they are emptied before the table
  // opens.
  table.FieldDefs().Clear();
  table.Open();
  EXPECT_NE(table.FindField("EXTRA"), nullptr);
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back(), 100);
}

}  // namespace
}  // namespace korvex
