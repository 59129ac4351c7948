// The parsed-query model around the grammar: binding table names to
// databases, the rights a statement kind needs, the statement's parameters
// and its prepare cycle, masked passwords, and the release of everything a
// query holds (the sanitizer build checks leaks and stale references).

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/support/locale.h"
#include "engine/sql/tests/query_test_support.h"

namespace korvex::sql_test {
namespace {

// ---- SetTableName -------------------------------------------------------------------

struct TableNameCase {
  const char* name;
  bool server;
  bool memory;         // the statement's database is the in-memory one
  const char* written;
  const char* database;
  const char* table;
};

// The name is split at its last delimiter, slash or backslash, and a run of delimiters there
// counts as one. Of the extensions used, ".dat" goes and ".txt" stays. A local "/var/db/orders"
// keeps its leading slash, while "\sales\customers.dat" on a server loses its leading backslash
// and gives "sales". "MEMORY" and "memory" both come back as "Memory".
const TableNameCase kTableNameCases[] = {
    {"bare name", false, false, "customers", "/srv/work", "customers"},
    {"bare name in memory", false, true, "customers", "Memory", "customers"},
    {"forward slash and extension", false, false, "data/customers.dat", "data", "customers"},
    {"backslash", false, false, "data\\customers", "data", "customers"},
    {"trailing delimiters", false, false, "data\\\\customers.dat", "data", "customers"},
    {"absolute path", false, false, "/var/db/orders", "/var/db", "orders"},
    {"memory path", false, false, "MEMORY\\t", "Memory", "t"},
    {"memory path with delimiters", false, false, "\\memory\\t.dat", "Memory", "t"},
    {"other extension kept", false, false, "t.txt", "/srv/work", "t.txt"},
    {"server bare name", true, false, "customers", "Work", "customers"},
    {"server database", true, false, "\\sales\\customers.dat", "sales", "customers"},
    {"server memory is a name", true, true, "Memory\\t", "Memory", "t"},
};

TEST(SourceTable, SetTableNameBindsTheNameToItsDatabase) {
  for (const TableNameCase& c : kTableNameCases) {
    SCOPED_TRACE(c.name);
    FakeDatabase database;
    database.server = c.server;
    database.memory = c.memory;
    database.databaseName = c.server ? "Work" : "/srv/work";
    TQueryStatement statement(database);
    TSourceTable table(statement.Query());
    table.SetTableName(c.written);
    EXPECT_EQ(table.DatabaseName, c.database);
    EXPECT_EQ(table.TableName, c.table);
    EXPECT_EQ(table.CorrelationName, c.table);
  }
}

TEST(SourceTable, AnAliasStaysAndTheSameNameChangesNothing) {
  FakeDatabase database;
  TQueryStatement statement(database);
  TSourceTable table(statement.Query());
  table.SetCorrelationName("x");
  table.SetTableName("data\\t");
  EXPECT_EQ(table.CorrelationName, "x");
  EXPECT_EQ(table.DatabaseName, "data");
  // Equal to the table name as it stands: nothing else is looked at.
  table.SetTableName("t");
  // A bare "t" looked at afresh would bind to "/srv/work", as "u" does next. That the database is
  // still "data" shows that the call changed nothing.
  EXPECT_EQ(table.DatabaseName, "data");
  table.SetTableName("u");
  EXPECT_EQ(table.DatabaseName, "/srv/work");
  EXPECT_EQ(table.CorrelationName, "x");
}

// ---- Rights -------------------------------------------------------------------------

struct RightsCase {
  const char* text;
  std::vector<TDatabaseRight> rights;
};

const RightsCase kRightsCases[] = {
    {"SELECT a FROM t", {TDatabaseRight::kRead}},
    {"EXPORT TABLE t TO f", {TDatabaseRight::kRead, TDatabaseRight::kCreate}},
    {"INSERT INTO t VALUES (1)", {TDatabaseRight::kInsert}},
    {"IMPORT TABLE t FROM f", {TDatabaseRight::kInsert}},
    {"UPDATE t SET a = 1", {TDatabaseRight::kUpdate}},
    {"DELETE FROM t", {TDatabaseRight::kDelete}},
    {"EMPTY TABLE t", {TDatabaseRight::kDelete}},
    {"CREATE TABLE t (a INTEGER)", {TDatabaseRight::kCreate}},
    {"CREATE INDEX i ON t (a)", {TDatabaseRight::kCreate}},
    {"ALTER TABLE t DROP a", {TDatabaseRight::kAlter}},
    {"DROP TABLE t", {TDatabaseRight::kDrop}},
    {"DROP INDEX t.i", {TDatabaseRight::kDrop}},
    {"RENAME TABLE t TO u", {TDatabaseRight::kRename}},
    {"OPTIMIZE TABLE t", {TDatabaseRight::kMaintain}},
    {"VERIFY TABLE t", {TDatabaseRight::kMaintain}},
    {"REPAIR TABLE t", {TDatabaseRight::kMaintain}},
    {"UPGRADE TABLE t", {TDatabaseRight::kMaintain}},
    {"START TRANSACTION", {}},
    {"ROLLBACK", {}},
    {"COMMIT", {}},
};

TEST(QueryRights, EachKindAsksForItsRight) {
  for (const RightsCase& c : kRightsCases) {
    SCOPED_TRACE(c.text);
    FakeDatabase database;
    TQueryStatement statement(database);
    statement.Prepare(c.text, 1, 1);
    statement.Query().CheckRights("sales");
    // The expected list pairs each right with the name given to CheckRights, so the comparison
    // fails on an extra right, a missing one, another order or another database name. For EXPORT
    // it holds kRead and then kCreate.
    std::vector<std::pair<std::string, TDatabaseRight>> expected;
    for (const TDatabaseRight right : c.rights) expected.emplace_back("sales", right);
    EXPECT_EQ(database.asked, expected);
  }
}

TEST(QueryRights, ARefusedRightRaisesTheSessionsError) {
  FakeDatabase database;
  database.refused = {TDatabaseRight::kDelete};
  TQueryStatement statement(database);
  statement.Prepare("DELETE FROM t", 1, 1);
  try {
    statement.Query().CheckRights("sales");
    // Reached only when CheckRights returns normally. Without it a right that was granted by
    // mistake would skip the handler, and the test would pass with nothing checked.
    FAIL() << "no error";
  } catch (const EKORVEXEngineError& error) {
    EXPECT_EQ(error.ErrorCode(), KORVEX_REMOTENOTAUTH);
  }
}

// SELECT ... INTO creates its table, or drops and creates it again.
TEST(QueryRights, SelectIntoNeedsCreateAndDropWhenItReplaces) {
  struct Case {
    bool replaces;
    std::vector<TDatabaseRight> rights;
  };
  // The lists give the order of asking, create before drop, not the order in which a replacement
  // works.
  const Case cases[] = {{false, {TDatabaseRight::kCreate}},
                        {true, {TDatabaseRight::kCreate, TDatabaseRight::kDrop}}};
  for (const Case& c : cases) {
    FakeDatabase database;
    TQueryStatement statement(database);
    statement.Prepare("SELECT a INTO x FROM t", 1, 1);
    statement.Query().CheckIntoRights("target", c.replaces);
    std::vector<std::pair<std::string, TDatabaseRight>> expected;
    for (const TDatabaseRight right : c.rights) expected.emplace_back("target", right);
    EXPECT_EQ(database.asked, expected);
  }
  FakeDatabase database;
  // With only drop refused, the two calls below part: without a replacement drop is not asked for
  // and nothing is thrown, with one the refusal is raised.
  database.refused = {TDatabaseRight::kDrop};
  TQueryStatement statement(database);
  statement.Prepare("SELECT a INTO x FROM t", 1, 1);
  EXPECT_NO_THROW(statement.Query().CheckIntoRights("target", false));
  EXPECT_THROW(statement.Query().CheckIntoRights("target", true), EKORVEXEngineError);
}

// ---- The statement ------------------------------------------------------------------

TEST(QueryStatement, ParametersAreCollectedInTheOrderOfTheirMarkers) {
  FakeDatabase database;
  TQueryStatement statement(database);
  statement.Prepare("UPDATE t SET a = ?, b = ? WHERE c IN (SELECT d FROM u WHERE e = ?)", 1, 1);
  ASSERT_EQ(statement.ParamCount(), 3);
  // Columns count from 1 over the whole text: "UPDATE t SET a = " takes 17 characters, so the
  // first marker is at 18. The marker in the sub-query belongs to the same list and comes last, at
  // 65.
  EXPECT_EQ(statement.Params()[0]->Column, 18);
  EXPECT_EQ(statement.Params()[1]->Column, 25);
  EXPECT_EQ(statement.Params()[2]->Column, 65);
  for (const TExpToken* parameter : statement.Params()) {
    EXPECT_EQ(parameter->Kind, kTokenConstantValue);
    EXPECT_EQ(parameter->IsNull, 1);
  }
}

TEST(QueryStatement, AFailedPrepareLeavesAStatementThatPreparesAgain) {
  FakeDatabase database;
  TQueryStatement statement(database);
  // The text ends before the closing parenthesis, after both markers were read, so the zero count
  // below shows that the parameters of the failed query were given up with it.
  EXPECT_EQ(PrepareError(statement, "INSERT INTO t VALUES (?, ?").code, KORVEX_SQLPARSE);
  EXPECT_EQ(statement.ParamCount(), 0);
  EXPECT_EQ(statement.Kind(), 0);
  statement.Prepare("DELETE FROM t WHERE a = ?", 1, 1);
  EXPECT_EQ(statement.Kind(), kQueryDelete);
  EXPECT_EQ(statement.ParamCount(), 1);
  // A second prepare starts from a new query.
  statement.Prepare("SELECT a FROM t", 1, 1);
  EXPECT_EQ(statement.Kind(), kQuerySelect);
  EXPECT_EQ(statement.ParamCount(), 0);
  EXPECT_EQ(statement.Query().SourceTables.size(), 1u);
}

TEST(QueryStatement, LiveRequestAndRowLimitApplyToSelectOnly) {
  FakeDatabase database;
  TQueryStatement statement(database);
  // Both settings are made before there is a query, and Prepare hands them to the query it builds.
  // The later SetMaxRowCount(20) goes straight to the query that is already prepared.
  statement.SetRequestLive(true);
  statement.SetMaxRowCount(10);
  statement.Prepare("SELECT a FROM t", 1, 1);
  EXPECT_EQ(statement.Query().RequestLive, 1);
  EXPECT_EQ(statement.Query().MaxRowCount, 10);
  statement.SetMaxRowCount(20);
  EXPECT_EQ(statement.Query().MaxRowCount, 20);

  statement.SetRequestLive(false);
  statement.Prepare("UPDATE t SET a = 1", 1, 1);
  // The statement now holds false and 20, yet the query of the UPDATE shows 1 and -1, so neither
  // setting was passed on.
  EXPECT_EQ(statement.Query().RequestLive, 1);
  EXPECT_EQ(statement.Query().MaxRowCount, -1);
}

TEST(QueryStatement, APasswordIsKeptButNeverEchoed) {
  FakeDatabase database;
  TQueryStatement statement(database);
  // The second password has a doubled quote, which stands for a single one: 'o''k' is kept as o'k.
  // The union part holds its password in its own query object.
  statement.Prepare(
      "SELECT a INTO x FROM t ENCRYPTED WITH 'geheim' UNION ALL SELECT b FROM u ENCRYPTED WITH 'o''k'", 1, 1);
  const TDataQuery& query = statement.Query();
  EXPECT_EQ(query.Password, "geheim");
  ASSERT_EQ(query.SetQueries.size(), 1u);
  EXPECT_EQ(query.SetQueries[0]->Password, "o'k");
  EXPECT_EQ(query.StatementText(),
            "SELECT a INTO x FROM t ENCRYPTED WITH '********' UNION ALL SELECT b FROM u ENCRYPTED WITH '********'");
  EXPECT_EQ(query.SetQueries[0]->StatementText(), "SELECT b FROM u ENCRYPTED WITH '********'");
  // A range that ends inside the password shows the mask, not its start.
  EXPECT_EQ(statement.EchoText(0, 40), "SELECT a INTO x FROM t ENCRYPTED WITH '********'");
  // Offsets count from 0 and the end is not included. The first literal covers 38 to 45, so a
  // start at 42 lies inside it and gives the whole mask; 46 to 49 then add a blank and "UNI".
  EXPECT_EQ(statement.EchoText(42, 50), "'********' UNI");

  statement.Prepare("ALTER TABLE t ENCRYPTED WITH 'x1'", 1, 1);
  EXPECT_EQ(statement.Query().Password, "x1");
  EXPECT_EQ(statement.Query().StatementText(), "ALTER TABLE t ENCRYPTED WITH '********'");
}

TEST(QueryStatement, ASubQueryHasNoResultBeforeItRuns) {
  FakeDatabase database;
  TQueryStatement statement(database);
  statement.Prepare("SELECT a FROM t WHERE a IN (SELECT b FROM u)", 1, 1);
  TDataQuery& sub = *statement.Query().SubQueries.at(0);
  TExpToken in;
  EXPECT_THROW(sub.ApplySubQueryFilter(in), EKORVEXEngineError);
  try {
    sub.ResultRecordCount();
  } catch (const EKORVEXEngineError& error) {
    EXPECT_EQ(error.ErrorCode(), KORVEX_SQLEXEC);
  }
}

TEST(QueryStatement, AnExecutedQueryIsNotParsedAgain) {
  FakeDatabase database;
  TQueryStatement statement(database);
  statement.Prepare("SELECT a FROM t", 1, 1);
  TDataQuery& query = statement.Query();
  query.Executed = 1;
  // The parser gets another text and its first token, so a parse that did go ahead would have a
  // valid statement to read and would turn Kind into that of a DELETE.
  statement.Parser().SetText("DELETE FROM u", 1, 1);
  statement.Parser().NextToken();
  query.Parse(static_cast<TDataQuery*>(nullptr));
  EXPECT_EQ(query.Kind, kQuerySelect);
  EXPECT_EQ(query.SourceTables.size(), 1u);
}

// ---- Releasing a query --------------------------------------------------------------

// Joins refer to the tables they connect; the query drops every join before
// any table goes. With sub-queries, set parts, hidden aggregate columns and
// function tables the sanitizers see the whole release.
TEST(QueryRelease, AQueryWithJoinsChildrenAndHiddenColumnsIsReleasedWhole) {
  FakeDatabase database;
  // Held by pointer so that reset() below releases the query at a chosen point, while the database
  // it refers to still exists.
  auto statement = std::make_unique<TQueryStatement>(database);
  statement->Prepare(
      "SELECT a, COUNT(*) + SUM(b) FROM t JOIN u ON t.k = u.k LEFT JOIN v ON u.k = v.k "
      "WHERE a IN (SELECT c FROM w) GROUP BY a UNION SELECT x, y FROM z",
      1, 1);
  TDataQuery& query = statement->Query();
  ASSERT_EQ(query.SourceTables.size(), 3u);
  ASSERT_EQ(query.AggregateFields.size(), 2u);
  TSourceTable& t = *query.SourceTables[0];
  TSourceTable& u = *query.SourceTables[1];
  TSourceTable& v = *query.SourceTables[2];
  // Joins in both directions, each with its own condition tree.
  for (auto& join : query.JoinExpressions) {
    // t joins u and u joins v, so the join that leads to u starts at t and the other one at u.
    TSourceTable& from = join->JoinedTable == &u ? t : u;
    from.Joins.push_back(std::make_unique<TJoin>(from, *join->JoinedTable, std::move(join->Condition), join->Kind));
  }
  // This closes the ring t to u to v to t. Whichever table went first, a join of another would
  // still refer to it, so only dropping all joins beforehand leaves no stale reference.
  v.Joins.push_back(std::make_unique<TJoin>(v, t, nullptr, kJoinCartesian));
  // These are addresses only: the tables belong to SourceTables, and releasing them through this
  // list too would free them twice.
  query.TriedDrivingTables = {&v, &t};
  query.AddAutoIncTable().SetTableName("t");
  statement.reset();
}

TEST(QueryRelease, AFailedParseLeavesNothingBehind) {
  // The texts fail at different depths, each with parts already built: in a sub-query inside
  // WHERE, after a UNION, in a stop word expression, at VARCHAR(0) and right after a nested
  // SELECT.
  const char* const texts[] = {
      "SELECT a, SUM(b) + AVG(c), d FROM t JOIN u ON t.k = u.k WHERE a IN (SELECT b FROM v WHERE",
      "INSERT INTO t (a, b) SELECT x, ? FROM u WHERE y IN (SELECT z FROM w) UNION SELECT",
      "CREATE TABLE t (a INTEGER UNIQUE, b VARCHAR(10), PRIMARY KEY (a) TEXT INDEX (b) STOP WORDS 'x' ||",
      "ALTER TABLE t ADD a INTEGER PRIMARY KEY, REDEFINE b c VARCHAR(0)",
      "UPDATE t SET a = (SELECT",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    FakeDatabase database;
    TQueryStatement statement(database);
    EXPECT_EQ(PrepareError(statement, text).code, KORVEX_SQLPARSE);
    EXPECT_EQ(statement.ParamCount(), 0);
  }
}

// ---- Helpers of the model -----------------------------------------------------------

TEST(SourceAliasStringList, FindsWithTheEnginesNameComparison) {
  TSourceAliasStringList list;
  list.Items = {"Orders", "alpha", "\xC4RGER", "beta", "Beta"};
  // Find relies on the items being in order, so Sort comes first. It also puts "beta" and "Beta",
  // equal in this comparison, side by side.
  list.Sort();
  int32_t index = -1;
  EXPECT_TRUE(list.Find("ORDERS", index));
  EXPECT_EQ(list.Items[static_cast<size_t>(index)], "Orders");
  // 0xE4 and 0xC4 are the small and the capital form of one letter in Latin-1, so a comparison
  // that folds only ASCII letters would not find the item.
  EXPECT_TRUE(list.Find("\xE4rger", index));
  // On a miss the index is the place where the text would be inserted. "gamma" belongs right after
  // the two betas, so the item before that place is "Beta".
  EXPECT_FALSE(list.Find("gamma", index));
  EXPECT_EQ(list.Items[static_cast<size_t>(index) - 1], "Beta");
  // With duplicates allowed the search runs on to the first equal item.
  EXPECT_TRUE(list.Find("BETA", index));
  EXPECT_EQ(CompareShortText(list.Items[static_cast<size_t>(index)], "beta"), 0);
  // The item before the hit must differ, which makes the hit the first of the equal ones. "alpha"
  // sorts before "beta", so the index is at least 1 and the subtraction cannot wrap.
  EXPECT_NE(CompareShortText(list.Items[static_cast<size_t>(index) - 1], "beta"), 0);
}

TEST(SourceTable, SortHelpersCompareUnsigned) {
  FakeDatabase database;
  TQueryStatement statement(database);
  TSourceTable a(statement.Query());
  TSourceTable b(statement.Query());
  a.FromPosition = 1;
  // As a signed 16-bit number 40000 would be -25536 and sort before 1, which would turn both
  // results round.
  b.FromPosition = 40000;
  a.Level = 2;
  b.Level = 2;
  EXPECT_EQ(CompareByFromPosition(a, b), -1);
  EXPECT_EQ(CompareByFromPosition(b, a), 1);
  EXPECT_EQ(CompareByLevel(a, b), 0);
}

}  // namespace
}  // namespace korvex::sql_test
