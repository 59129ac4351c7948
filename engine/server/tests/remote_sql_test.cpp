// The SQL statement of a remote session's database against the loopback
// server, compared with the same statement on the local twin: results read
// through the client's result cursor, changes, parameters, transactions.
#include "engine/server/tests/remote_engine_fixture.h"

#include "engine/sql/query.h"
#include "engine/sql/query_statement.h"
#include "engine/sql/tests/sql_test_database.h"
#include "engine/support/engine_error.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace korvex::testing {
namespace {

using sql_test::Param;
using sql_test::QueryRun;

// The SQL tests' run helpers (parameters into descriptors and values, rows
// as texts), without their database.
struct SqlDatabase : sql_test::SqlDatabase {
  using sql_test::SqlDatabase::Execute;
};

class RemoteSql : public RemoteEngineFixture {
 protected:
  // Prepares and runs the statement on the database.
  static QueryRun Run(TDataDirectory& database, std::string_view sql, const std::vector<Param>& params = {}) {
    QueryRun run;
    run.statement = std::make_unique<TQueryStatement>(database);
    run.statement->Prepare(sql, 1, 1);
    SqlDatabase::Execute(run, params);
    return run;
  }
  // The same statement on the server's database and on the local twin:
  // kind, rows and rows affected agree.
  QueryRun RunBoth(std::string_view sql, const std::vector<Param>& params = {}) {
    QueryRun local = Run(*local_, sql, params);
    QueryRun remote = Run(*server_db_, sql, params);
    EXPECT_EQ(remote.statement->Kind(), local.statement->Kind());
    EXPECT_EQ(remote.statement->ParamCount(), local.statement->ParamCount());
    EXPECT_EQ(remote.rows, local.rows);
    EXPECT_EQ(remote.rowsAffected, local.rowsAffected);
    EXPECT_EQ(remote.statement->TableName(), local.statement->TableName());
    return remote;
  }
  std::vector<std::string> PeopleRows(TDataDirectory& database) {
    return Run(database, "SELECT ID, NAME FROM people ORDER BY ID").rows;
  }
};

TEST_F(RemoteSql, SelectsReadThroughTheResultCursorAsLocally) {
  struct Case {
    const char* sql;
    std::vector<Param> params;
    size_t rows;
  };
  const std::vector<Case> cases = {
      {"SELECT ID, NAME FROM people ORDER BY NAME", {}, kPeople},
      {"SELECT NAME, ID * 2 AS TWICE FROM people WHERE ID > 8 ORDER BY NAME DESC", {}, 4},
      {"SELECT COUNT(*) AS N, MAX(NAME) AS M FROM people", {}, 1},
      {"SELECT ID FROM people WHERE ID BETWEEN ? AND ? ORDER BY ID",
       {Param{kFieldInteger, "3"}, Param{kFieldInteger, "5"}},
       3},
      {"SELECT ID FROM people WHERE ID > 99", {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    QueryRun remote = RunBoth(c.sql, c.params);
    EXPECT_EQ(remote.rows.size(), c.rows);
    ASSERT_NE(remote.cursor, nullptr);
    EXPECT_TRUE(remote.cursor->IsRemote());
    EXPECT_EQ(remote.statement->GetResultCursor(), remote.cursor);
    // Run again: the same result cursor, refreshed.
    SqlDatabase::Execute(remote, c.params);
    EXPECT_EQ(remote.rows.size(), c.rows);
    EXPECT_EQ(remote.statement->GetResultCursor(), remote.cursor);
  }
}

TEST_F(RemoteSql, ChangesRunOnTheServerAsLocally) {
  for (const char* sql : {"UPDATE people SET NAME = 'Q' || NAME WHERE ID > 6",
                          "INSERT INTO people (ID, NAME) VALUES (40, 'New')",
                          "DELETE FROM people WHERE ID < 3"}) {
    SCOPED_TRACE(sql);
    RunBoth(sql);
    EXPECT_EQ(PeopleRows(*server_db_), PeopleRows(*local_));
  }
  // A parameter carries the value.
  RunBoth("UPDATE people SET NAME = ? WHERE ID = 4", {Param{kFieldString, "Four", 20}});
  EXPECT_EQ(PeopleRows(*server_db_), PeopleRows(*local_));
}

TEST_F(RemoteSql, TransactionStatementsKeepTheClientDatabaseInStep) {
  const std::vector<std::string> before = PeopleRows(*server_db_);
  struct Case {
    const char* end;
    bool kept;
  };
  for (const Case& c : {Case{"ROLLBACK", false}, Case{"COMMIT", true}}) {
    SCOPED_TRACE(c.end);
    Run(*server_db_, "START TRANSACTION");
    EXPECT_TRUE(server_db_->InTransaction());
    Run(*server_db_, "UPDATE people SET NAME = 'T' WHERE ID = 1");
    Run(*server_db_, c.end);
    EXPECT_FALSE(server_db_->InTransaction());
    EXPECT_EQ(PeopleRows(*server_db_) == before, !c.kept);
  }
}

TEST_F(RemoteSql, ErrorsComeFromTheServerAndLeaveTheStatementFreeable) {
  TQueryStatement statement(*server_db_);
  EXPECT_NE(statement.RemoteHandle(), 0u);
  EXPECT_EQ(CodeOf([&] { statement.Prepare("SELEC nothing", 1, 1); }), KORVEX_SQLPARSE);
  EXPECT_EQ(CodeOf([&] { statement.Prepare("SELECT * FROM missing", 1, 1); }),
            CodeOf([&] { TQueryStatement(*local_).Prepare("SELECT * FROM missing", 1, 1); }));
  // Prepared again after the failures, it runs.
  statement.Prepare("UPDATE people SET NAME = 'X' WHERE ID = 2", 1, 1);
  TDataCursor* cursor = nullptr;
  std::string plan;
  statement.Execute(cursor, 0, nullptr, nullptr, false, plan);
  EXPECT_EQ(cursor, nullptr);
  EXPECT_EQ(statement.RowsAffected(), 1);
}

}  // namespace
}  // namespace korvex::testing
