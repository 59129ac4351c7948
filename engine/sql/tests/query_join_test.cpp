// SELECT over several tables: inner, left and right outer joins through ON
// and through WHERE, three tables, the join order and its plan, and the
// errors of the join rules.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/sql/query.h"
#include "engine/sql/query_statement.h"
#include "engine/sql/tests/sql_test_database.h"
#include "engine/support/engine_error.h"

namespace korvex::sql_test {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

class JoinTest : public SqlDatabase {
 protected:
  JoinTest() {
    CreateTable("people", {{"ID", kFieldInteger}, {"NAME", kFieldString, 20}, {"TOWN", kFieldInteger}},
                {{"ByTown", {"TOWN"}}});
    AppendRows("people", {{"1", "Anna", "100"},
                          {"2", "Bert", "200"},
                          {"3", "Cora", std::nullopt},
                          {"4", "Dirk", "100"},
                          {"5", "Emil", "300"}});
    CreateTable("orders", {{"OID", kFieldInteger}, {"PID", kFieldInteger}, {"QTY", kFieldInteger}},
                {{"ByPid", {"PID"}}});
    AppendRows("orders", {{"10", "1", "5"}, {"11", "1", "7"}, {"12", "4", "1"}, {"13", std::nullopt, "9"}});
    CreateTable("towns", {{"TID", kFieldInteger}, {"TNAME", kFieldString, 20}}, {{"ByTid", {"TID"}}});
    AppendRows("towns", {{"100", "Ulm"}, {"200", "Hof"}, {"400", "Aue"}});
  }

  // The rows sorted, so that a case does not depend on the join order.
  std::vector<std::string> Sorted(std::string_view sql) {
    std::vector<std::string> rows = Rows(sql);
    std::sort(rows.begin(), rows.end());
    return rows;
  }

  std::string Plan(std::string_view sql) { return Run(sql, {}, {.wantPlan = true}).plan; }
};

TEST_F(JoinTest, InnerAndOuterJoinsGiveTheirRows) {
  struct Case {
    const char* sql;
    std::vector<std::string> rows;
  };
  const std::vector<std::string> inner = {"Anna|10", "Anna|11", "Dirk|12"};
  const std::vector<std::string> left = {"Anna|10", "Anna|11", "Bert|NULL", "Cora|NULL", "Dirk|12", "Emil|NULL"};
  const Case cases[] = {
      {"SELECT NAME, OID FROM people, orders WHERE ID = PID", inner},
      {"SELECT NAME, OID FROM people, orders WHERE PID = ID", inner},
      {"SELECT NAME, OID FROM people p JOIN orders o ON p.ID = o.PID", inner},
      {"SELECT NAME, OID FROM people p INNER JOIN orders o ON o.PID = p.ID", inner},
      {"SELECT NAME, OID FROM orders o JOIN people p ON p.ID = o.PID", inner},
      {"SELECT NAME, OID FROM people LEFT OUTER JOIN orders ON ID = PID", left},
      {"SELECT NAME, OID FROM orders RIGHT OUTER JOIN people ON ID = PID", left},
      {"SELECT NAME, OID FROM orders RIGHT JOIN people ON PID = ID", left},
      // Conditions on the joined rows, on one table, and on the outer table.
      {"SELECT NAME, OID FROM people, orders WHERE ID = PID AND QTY > 5", {"Anna|11"}},
      {"SELECT NAME, OID FROM people JOIN orders ON ID = PID AND QTY > 5", {"Anna|11"}},
      {"SELECT NAME, OID FROM people, orders WHERE ID = PID AND NAME = 'Dirk'", {"Dirk|12"}},
      {"SELECT NAME, OID FROM people, orders WHERE ID = PID + 3", {"Dirk|10", "Dirk|11"}},
      {"SELECT NAME, OID FROM people, orders WHERE ID = PID OR OID = 13",
       {"Anna|10", "Anna|11", "Anna|13", "Bert|13", "Cora|13", "Dirk|12", "Dirk|13", "Emil|13"}},
      {"SELECT NAME, OID FROM people, orders WHERE ID < PID", {"Anna|12", "Bert|12", "Cora|12"}},
      {"SELECT NAME, OID FROM people, orders WHERE ID > PID AND OID < 12",
       {"Bert|10", "Bert|11", "Cora|10", "Cora|11", "Dirk|10", "Dirk|11", "Emil|10", "Emil|11"}},
      // A left outer join: a condition on the inner table in ON limits the
      // joined rows, in WHERE the combined rows.
      {"SELECT NAME, OID FROM people LEFT JOIN orders ON ID = PID AND QTY > 5",
       {"Anna|11", "Bert|NULL", "Cora|NULL", "Dirk|NULL", "Emil|NULL"}},
      {"SELECT NAME, OID FROM people LEFT JOIN orders ON ID = PID WHERE QTY > 5", {"Anna|11"}},
      {"SELECT NAME, OID FROM people LEFT JOIN orders ON ID = PID WHERE OID IS NULL",
       {"Bert|NULL", "Cora|NULL", "Emil|NULL"}},
      {"SELECT NAME, OID FROM people LEFT JOIN orders ON ID = PID AND NAME = 'Dirk'",
       {"Anna|NULL", "Bert|NULL", "Cora|NULL", "Dirk|12", "Emil|NULL"}},
      // Three tables.
      {"SELECT NAME, OID, TNAME FROM people, orders, towns WHERE ID = PID AND TOWN = TID",
       {"Anna|10|Ulm", "Anna|11|Ulm", "Dirk|12|Ulm"}},
      {"SELECT NAME, OID, TNAME FROM orders JOIN people ON PID = ID JOIN towns ON TID = TOWN",
       {"Anna|10|Ulm", "Anna|11|Ulm", "Dirk|12|Ulm"}},
      {"SELECT NAME, OID, TNAME FROM people LEFT JOIN orders ON ID = PID LEFT JOIN towns ON TOWN = TID",
       {"Anna|10|Ulm", "Anna|11|Ulm", "Bert|NULL|Hof", "Cora|NULL|NULL", "Dirk|12|Ulm", "Emil|NULL|NULL"}},
      {"SELECT NAME, TNAME FROM towns RIGHT JOIN people ON TID = TOWN WHERE ID > 2",
       {"Cora|NULL", "Dirk|Ulm", "Emil|NULL"}},
      {"SELECT NAME, TNAME, OID FROM towns JOIN people ON TID = TOWN LEFT JOIN orders ON PID = ID",
       {"Anna|Ulm|10", "Anna|Ulm|11", "Bert|Hof|NULL", "Dirk|Ulm|12"}},
      // A condition that reads a table other than its source: a smaller
      // driving table would leave that table beside the target, not above it.
      {"SELECT p.NAME, o.OID, t.TNAME FROM people p JOIN towns t ON t.TID = p.TOWN "
       "JOIN orders o ON p.ID = o.PID AND t.TID > o.QTY * 15",
       {"Anna|10|Ulm", "Dirk|12|Ulm"}},
      {"SELECT p.NAME, o.OID, t.TNAME FROM people p JOIN towns t ON t.TID = p.TOWN "
       "LEFT JOIN orders o ON p.ID = o.PID AND t.TID > o.QTY * 15",
       {"Anna|10|Ulm", "Bert|NULL|Hof", "Dirk|12|Ulm"}},
      // A self-join whose second table the WHERE makes the driving table.
      {"SELECT a.NAME, b.ID FROM people a JOIN people b ON a.TOWN = b.TOWN WHERE b.TOWN = 100",
       {"Anna|1", "Anna|4", "Dirk|1", "Dirk|4"}},
      // Cartesian products.
      {"SELECT TNAME, OID FROM towns, orders WHERE OID = 10", {"Aue|10", "Hof|10", "Ulm|10"}},
      {"SELECT COUNT(*) FROM people, orders, towns", {"60"}},
      // Joins inside the other clauses of a SELECT.
      {"SELECT NAME, COUNT(*), SUM(QTY) FROM people JOIN orders ON ID = PID GROUP BY NAME",
       {"Anna|2|12", "Dirk|1|1"}},
      {"SELECT DISTINCT TNAME FROM people JOIN towns ON TOWN = TID", {"Hof", "Ulm"}},
      {"SELECT NAME FROM people WHERE ID IN (SELECT PID FROM orders JOIN towns ON QTY * 20 = TID)", {"Anna"}},
      {"SELECT NAME FROM people JOIN orders ON ID = PID UNION SELECT TNAME FROM towns, orders WHERE TID = OID * 10",
       {"Anna", "Dirk", "Ulm"}},
      {"SELECT NAME, OID FROM people JOIN orders ON ID = PID ORDER BY OID DESC TOP 2", {"Anna|11", "Dirk|12"}},
  };
  // As written, and by turns with NOJOINOPTIMIZE or JOINOPTIMIZECOSTS.
  bool turn = false;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    std::vector<std::string> expected = c.rows;
    std::sort(expected.begin(), expected.end());
    EXPECT_THAT(Sorted(c.sql), ElementsAreArray(expected));
    turn = !turn;
    EXPECT_THAT(Sorted(std::string(c.sql) + (turn ? " NOJOINOPTIMIZE" : " JOINOPTIMIZECOSTS")),
                ElementsAreArray(expected));
  }
}

// The join graph a preparation leaves: the tables in join order, each join
// as "source>target kind: condition", and what stays in the WHERE, on the
// joined rows and on a table's own rows.
std::string GraphOf(TDataQuery& query) {
  std::string text;
  for (const auto& table : query.SourceTables) text += table->CorrelationName + std::to_string(table->Level) + " ";
  for (const auto& table : query.SourceTables) {
    for (const auto& join : table->Joins) {
      text += "| " + table->CorrelationName + ">" + join->Target->CorrelationName + " " +
              std::to_string(join->Kind) + ": " + ExpressionToText(join->Condition.get()) + " ";
    }
    if (table->TableFilter != nullptr) text += "| own " + table->CorrelationName + ": " +
                                               ExpressionToText(table->TableFilter.get()) + " ";
  }
  if (query.WhereExpression != nullptr) text += "| where: " + ExpressionToText(query.WhereExpression.get()) + " ";
  if (query.JoinedRowConditions != nullptr)
    text += "| rows: " + ExpressionToText(query.JoinedRowConditions.get()) + " ";
  return text;
}

TEST_F(JoinTest, JoinGraphOfClausesAndWhere) {
  struct Case {
    const char* sql;
    const char* graph;
  };
  const Case cases[] = {
      // The comparison is mirrored so that the source's column stands left.
      {"SELECT * FROM people p JOIN orders o ON o.PID = p.ID", "p1 o2 | p>o 1: p.ID = o.PID "},
      // A right outer join runs as a left outer join from the other side.
      {"SELECT * FROM orders o RIGHT JOIN people p ON o.PID = p.ID", "p1 o2 | p>o 2: p.ID = o.PID "},
      {"SELECT * FROM people p, orders o WHERE p.ID = o.PID", "p1 o2 | p>o 1: p.ID = o.PID "},
      {"SELECT * FROM people p, orders o WHERE p.ID = o.PID + 1", "p1 o2 | p>o 0:  | rows: p.ID = o.PID + 1 "},
      {"SELECT * FROM people p, orders o WHERE p.ID = o.PID OR o.QTY = 1",
       "p1 o2 | p>o 0:  | rows: p.ID = o.PID OR o.QTY = 1 "},
      {"SELECT * FROM people p LEFT JOIN orders o ON p.ID = o.PID WHERE p.TOWN = o.QTY",
       "p1 o2 | p>o 2: p.ID = o.PID | rows: p.TOWN = o.QTY "},
      // One table's parts of an ON go to the WHERE (inner join) or to the
      // joined table's own rows (left outer join).
      {"SELECT * FROM people p JOIN orders o ON p.ID = o.PID AND o.QTY > 1 AND p.NAME <> 'x'",
       "p1 o2 | p>o 1: p.ID = o.PID | where: o.QTY > 1 AND p.NAME <> 'x' "},
      {"SELECT * FROM people p LEFT JOIN orders o ON p.ID = o.PID AND o.QTY > 1 AND p.NAME <> 'x'",
       "p1 o2 | p>o 2: p.ID = o.PID | own o: o.QTY > 1 AND p.NAME <> 'x' "},
      // A table already reached by an inner join starts the next one.
      {"SELECT * FROM towns t, orders o, people p WHERE p.TOWN = t.TID AND o.PID = p.ID",
       "t1 p2 o3 | t>p 1: t.TID = p.TOWN | p>o 1: p.ID = o.PID "},
      {"SELECT * FROM orders o, people p, towns t WHERE p.TOWN = t.TID AND o.PID = p.ID",
       "o1 p2 t3 | o>p 1: o.PID = p.ID | p>t 1: p.TOWN = t.TID "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    auto statement = Prepare(c.sql);
    EXPECT_EQ(GraphOf(statement->Query()), c.graph);
  }
}

TEST_F(JoinTest, JoinOrderAndItsPlan) {
  // towns has fewer rows than people, and both sides of the join have an
  // index: towns becomes the driving table.
  const std::string swapped = Plan("SELECT NAME, TNAME FROM people JOIN towns ON TOWN = TID");
  EXPECT_THAT(swapped, HasSubstr("Join Ordering\r\n-------------\r\n\r\n"
                                 "The driver table is the people table (people)\r\n\r\n"
                                 "The people table (people) is joined to the towns table (towns) with the INNER \r\n"
                                 "JOIN expression:\r\n\r\nTOWN = TID\r\n\r\n"
                                 "Optimizer will attempt to re-order the joins to a more optimal order\r\n"));
  EXPECT_THAT(swapped, HasSubstr("Optimized Join Ordering\r\n-----------------------\r\n\r\n"
                                 "The driver table is the towns table (towns)\r\n\r\n"
                                 "The towns table (towns) is joined to the people table (people) with the INNER \r\n"
                                 "JOIN expression:\r\n\r\nTID = TOWN\r\n\r\n"
                                 "Join Execution\r\n--------------\r\n\r\n"
                                 "Costs ARE NOT being taken into account when executing this join\r\n"));
  EXPECT_THAT(swapped, HasSubstr("The expression:\r\n\r\nTID = TOWN\r\n\r\nis OPTIMIZED\r\n"));

  struct Case {
    const char* sql;
    const char* line;     // in the plan
    const char* absent;   // not in the plan
  };
  const Case cases[] = {
      {"SELECT NAME, TNAME FROM people JOIN towns ON TOWN = TID NOJOINOPTIMIZE",
       "The joins have not been attempted to be optimized due to the inclusion of the \r\nNOJOINOPTIMIZE clause",
       "Optimized Join Ordering"},
      // orders has fewer rows, but people.ID has no index: the change would
      // make the join condition un-optimised and is undone.
      {"SELECT NAME, OID FROM people JOIN orders ON ID = PID",
       "The joins are already in optimal order and cannot be optimized any further", "Optimized Join Ordering"},
      // A table with as many visible rows does not drive; one that the
      // WHERE filters down to fewer does.
      {"SELECT a.NAME FROM people a JOIN people b ON a.TOWN = b.TOWN",
       "The joins are already in optimal order and cannot be optimized any further", "Optimized Join Ordering"},
      {"SELECT a.NAME FROM people a JOIN people b ON a.TOWN = b.TOWN WHERE b.TOWN = 100",
       "Optimized Join Ordering\r\n-----------------------\r\n\r\nThe driver table is the people table (b)",
       "already in optimal order"},
      // A table reached through a left outer join never drives.
      {"SELECT NAME, TNAME FROM people LEFT JOIN towns ON TOWN = TID",
       "The joins are already in optimal order and cannot be optimized any further", "Optimized Join Ordering"},
      // A cartesian join is described as one.
      {"SELECT NAME, TNAME FROM people, towns",
       "The people table (people) is joined to the towns table (towns) with a CARTESIAN \r\nJOIN",
       "Optimized Join Ordering"},
      {"SELECT NAME, TNAME FROM people JOIN towns ON TOWN = TID JOINOPTIMIZECOSTS",
       "Costs ARE being taken into account when executing this join", "Costs ARE NOT"},
      // The condition on the inner table of a left outer join is tested on
      // the combined rows, never a filter on its cursor.
      {"SELECT NAME, TNAME FROM people LEFT JOIN towns ON TOWN = TID WHERE TNAME = 'Ulm'",
       "due to the towns table (towns) being the target of an OUTER join", "before any joins"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    const std::string plan = Plan(c.sql);
    EXPECT_THAT(plan, HasSubstr(c.line));
    EXPECT_THAT(plan, ::testing::Not(HasSubstr(c.absent)));
  }
  EXPECT_THAT(Plan("SELECT NAME, TNAME FROM people JOIN towns ON TOWN = TID JOINOPTIMIZECOSTS"),
              ::testing::ContainsRegex("is OPTIMIZED and is estimated to cost [0-9]+ bytes per candidate row"));

  // An ORDER BY that an index of the driving table delivers keeps the
  // declared order: no join ordering at all.
  QueryRun ordered = Run("SELECT PID, NAME, OID FROM orders JOIN people ON PID = ID ORDER BY PID TOP 3", {},
                         {.wantPlan = true});
  EXPECT_THAT(ordered.rows, ElementsAre("1|Anna|10", "1|Anna|11", "4|Dirk|12"));
  EXPECT_THAT(ordered.plan, ::testing::Not(HasSubstr("Join Ordering")));
  EXPECT_THAT(ordered.plan, HasSubstr("Join Execution"));

  // The order a run leaves stays for the next run of the same statement.
  QueryRun run = Run("SELECT NAME, TNAME FROM people JOIN towns ON TOWN = TID");
  EXPECT_EQ(run.statement->Query().FirstSourceTable()->TableName, "towns");
  Execute(run);
  std::vector<std::string> rows = run.rows;
  std::sort(rows.begin(), rows.end());
  EXPECT_THAT(rows, ElementsAre("Anna|Ulm", "Bert|Hof", "Dirk|Ulm"));
}

TEST_F(JoinTest, ParametersInJoinConditionsTakeEachRunsValues) {
  QueryRun run;
  run.statement = Prepare("SELECT NAME, OID FROM people JOIN orders ON ID = PID AND QTY > ? WHERE TOWN = ?");
  Execute(run, {{kFieldInteger, "4"}, {kFieldInteger, "100"}});
  std::sort(run.rows.begin(), run.rows.end());
  EXPECT_THAT(run.rows, ElementsAre("Anna|10", "Anna|11"));
  Execute(run, {{kFieldInteger, "6"}, {kFieldInteger, "100"}});
  EXPECT_THAT(run.rows, ElementsAre("Anna|11"));
  Execute(run, {{kFieldInteger, "0"}, {kFieldInteger, "200"}});
  EXPECT_THAT(run.rows, ElementsAre());
}

TEST_F(JoinTest, JoinRulesRefuseWhatTheyCannotJoin) {
  struct Case {
    const char* sql;
    const char* message;
  };
  const Case cases[] = {
      {"SELECT NAME FROM people JOIN orders ON QTY = 5", "JOIN clause expression for table orders is invalid"},
      {"SELECT NAME FROM people JOIN orders ON PID = TID JOIN towns ON TID = TOWN",
       "Table correlation name towns in JOIN clause expression is invalid"},
      {"SELECT NAME FROM towns, people LEFT JOIN orders ON ID = PID WHERE TID = OID",
       "Table correlation name orders is the target of multiple join conditions in the WHERE or JOIN clause"},
      {"SELECT NAME FROM people p, orders p", "Duplicate table or table correlation name p"},
      // An unqualified name that two tables have is refused, naming them.
      {"SELECT a.ID FROM people a JOIN people b ON a.ID = b.TOWN WHERE NAME = 'Anna'",
       "Ambiguous column name NAME: it belongs to the tables a and b"},
      {"SELECT NAME FROM people a JOIN people b ON a.ID = b.TOWN", "Ambiguous column name NAME"},
      {"SELECT a.NAME FROM people a JOIN people b ON ID = b.TOWN", "Ambiguous column name ID"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    std::string message;
    EXPECT_EQ(CodeOf([&] { Prepare(c.sql); }, &message), KORVEX_SQLPARSE);
    EXPECT_THAT(message, HasSubstr(c.message));
  }
  // The target of a DELETE cannot be reached through a right outer join
  // (the join steps as the preparation of DELETE runs them).
  {
    TQueryStatement statement(*database_);
    std::string message;
    EXPECT_EQ(CodeOf(
                  [&] {
                    statement.Prepare("DELETE FROM people p RIGHT OUTER JOIN orders ON ID = PID", 1, 1);
                    TDataQuery& query = statement.Query();
                    query.OpenSourceTables();
                    query.AllocateSourceRecordBuffers();
                    query.ChainSourceTables();
                    query.ApplyJoinClauses(1);
                    query.ReverseRightOuterJoins();
                  },
                  &message),
              KORVEX_SQLPARSE);
    EXPECT_THAT(message, HasSubstr("people table cannot be the target of a RIGHT OUTER JOIN"));
  }
  // Qualified, the same names join.
  EXPECT_THAT(Sorted("SELECT a.NAME, b.NAME FROM people a JOIN people b ON a.TOWN = b.TOWN WHERE a.ID < b.ID"),
              ElementsAre("Anna|Dirk"));
}

TEST_F(JoinTest, BackwardWalksReadOneTableOnly) {
  auto statement = Prepare("SELECT NAME, OID FROM people, orders WHERE ID = PID");
  TDataQuery& query = statement->Query();
  std::string message;
  EXPECT_EQ(CodeOf([&] { query.LastJoinedRow(); }, &message), KORVEX_SQLEXEC);
  EXPECT_THAT(message, HasSubstr("Reading backwards over joined tables is not supported"));
  EXPECT_EQ(CodeOf([&] { query.PriorJoinedRow(); }), KORVEX_SQLEXEC);
}

TEST_F(JoinTest, FirstArgumentWithoutAColumn) {
  // LIKE, IN and BETWEEN whose first argument names no column join like
  // any other condition: their other arguments name the tables.
  EXPECT_THAT(Sorted("SELECT NAME, OID FROM people JOIN orders ON 12 IN (OID, ID + 11)"),
              ElementsAre("Anna|10", "Anna|11", "Anna|12", "Anna|13", "Bert|12", "Cora|12", "Dirk|12", "Emil|12"));
  EXPECT_THAT(Sorted("SELECT NAME, OID FROM people JOIN orders ON 6 BETWEEN QTY AND ID + 4 AND PID = ID"),
              ElementsAre("Dirk|12"));
  EXPECT_THAT(Sorted("SELECT NAME, OID FROM people LEFT JOIN orders ON PID = ID AND 'Ann' LIKE NAME"),
              ElementsAre("Anna|NULL", "Bert|NULL", "Cora|NULL", "Dirk|NULL", "Emil|NULL"));
  EXPECT_THAT(Sorted("SELECT NAME, OID FROM people, orders WHERE 2 IN (ID, OID - 9) AND PID = 1"),
              ElementsAre("Anna|11", "Bert|10", "Bert|11", "Cora|11", "Dirk|11", "Emil|11"));
}

TEST_F(JoinTest, StatementGoesCleanlyWithItsResultAndJoinFilters) {
  // A statement over several tables never gives a live result; asked for
  // one, it gives its canned result. Freed while its result is read, with
  // the join filters still on the joined tables' cursors, it closes every
  // cursor it opened: the tables can then be opened exclusively.
  auto openExclusive = [&](const char* table) {
    TDataCursor cursor(*database_, false);
    cursor.SetTableName(table);
    cursor.Modes.Exclusive = true;
    cursor.OpenCursor();
    cursor.CloseCursor();
  };
  {
    auto statement = Prepare("SELECT NAME, OID FROM people JOIN orders ON ID = PID WHERE QTY > 1",
                             {.requestLive = true});
    TDataCursor* cursor = nullptr;
    std::string plan;
    statement->Execute(cursor, 0, nullptr, nullptr, false, plan);
    ASSERT_NE(cursor, nullptr);
    EXPECT_EQ(statement->Query().ResultIsLive, 0);
    EXPECT_THAT(ReadRows(*cursor), ElementsAre("Anna|10", "Anna|11"));
    EXPECT_NE(CodeOf([&] { openExclusive("orders"); }), 0);
  }
  EXPECT_EQ(CodeOf([&] { openExclusive("orders"); }), 0);
  EXPECT_EQ(CodeOf([&] { openExclusive("people"); }), 0);
}

}  // namespace
}  // namespace korvex::sql_test
