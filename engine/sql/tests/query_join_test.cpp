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
    CreateTable("people", {{"ID", kFieldInteger}, {"NAME", kFieldString, 20}, {"TOWN", kFieldInteger}});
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
      // Cartesian products.
      {"SELECT TNAME, OID FROM towns, orders WHERE OID = 10", {"Aue|10", "Hof|10", "Ulm|10"}},
      {"SELECT COUNT(*) FROM people, orders, towns", {"60"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    std::vector<std::string> expected = c.rows;
    std::sort(expected.begin(), expected.end());
    EXPECT_THAT(Sorted(c.sql), ElementsAreArray(expected));
    EXPECT_THAT(Sorted(std::string(c.sql) + " NOJOINOPTIMIZE"), ElementsAreArray(expected));
    EXPECT_THAT(Sorted(std::string(c.sql) + " JOINOPTIMIZECOSTS"), ElementsAreArray(expected));
  }
}

}  // namespace
}  // namespace korvex::sql_test
