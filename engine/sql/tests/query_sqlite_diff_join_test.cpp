// SELECTs over two and three tables against SQLite 3: inner, left and
// right outer joins written with ON and in WHERE, with conditions on one
// table and on the joined rows, generated in both dialects from one seed.
// Every statement runs on the engine as written and, by turns, with
// NOJOINOPTIMIZE, with JOINOPTIMIZECOSTS, and on copies of the tables
// without secondary indexes; all must give SQLite's rows (compared sorted).
//
// The one deliberate difference: NULL join keys join each other. A join
// condition is an engine comparison, whose = holds for two NULLs (the
// engine's two-valued logic); SQLite's form of a join key comparison is
// therefore "IS". NullJoinKeysJoinEachOther shows the difference.
//
// The corpus, SQLite's database and the fixture are in sqlite_diff_support.h.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "engine/sql/tests/sqlite_diff_support.h"

namespace korvex::sql_test {
namespace {

// The towns: names that the customers' and orders' cities take, and one
// that none takes.
std::vector<CorpusColumn> TownColumns() {
  return {
      {{"SNAME", kFieldString, 16},
       [](std::mt19937&, int row) {
         return static_cast<size_t>(row) < kCities.size() ? kCities[static_cast<size_t>(row)] : std::string("Hamburg");
       }},
      {{"POP", kFieldInteger}, [](std::mt19937& r, int) { return std::to_string(Uniform(r, 1, 500)); }},
  };
}

// One piece of a statement in both dialects.
struct Both {
  std::string korvex;
  std::string sqlite;
};

// A FROM clause with its join conditions; `where` marks a WHERE already
// written (joins through WHERE); `onAtEnd` an ON clause at its end that a
// condition may be ANDed into; `towns` the third table.
struct Shape {
  Both from;
  bool where = false;
  bool onAtEnd = false;
  bool towns = false;
};

const std::vector<Shape>& Shapes() {
  static const std::vector<Shape> shapes = {
      {{"FROM KUNDEN k JOIN AUFTRAG a ON k.ID = a.KID", "FROM KUNDEN k JOIN AUFTRAG a ON k.ID IS a.KID"},
       false, true},
      {{"FROM KUNDEN k, AUFTRAG a WHERE a.KID = k.ID", "FROM KUNDEN k, AUFTRAG a WHERE a.KID IS k.ID"}, true},
      {{"FROM AUFTRAG a, KUNDEN k WHERE k.ID = a.KID", "FROM AUFTRAG a, KUNDEN k WHERE k.ID IS a.KID"}, true},
      {{"FROM KUNDEN k LEFT OUTER JOIN AUFTRAG a ON k.ID = a.KID",
        "FROM KUNDEN k LEFT OUTER JOIN AUFTRAG a ON k.ID IS a.KID"},
       false, true},
      {{"FROM AUFTRAG a RIGHT OUTER JOIN KUNDEN k ON a.KID = k.ID",
        "FROM AUFTRAG a RIGHT OUTER JOIN KUNDEN k ON a.KID IS k.ID"},
       false, true},
      {{"FROM AUFTRAG a JOIN KUNDEN k ON a.CITY = k.CITY", "FROM AUFTRAG a JOIN KUNDEN k ON a.CITY IS k.CITY"},
       false, true},
      {{"FROM KUNDEN k LEFT JOIN AUFTRAG a ON a.QTY > k.RANK AND a.KID = k.ID",
        "FROM KUNDEN k LEFT JOIN AUFTRAG a ON COALESCE(a.QTY > k.RANK, 0) AND a.KID IS k.ID"},
       false, true},
      {{"FROM AUFTRAG a JOIN KUNDEN k ON k.ID = a.KID JOIN STADT s ON s.SNAME = k.CITY",
        "FROM AUFTRAG a JOIN KUNDEN k ON k.ID IS a.KID JOIN STADT s ON s.SNAME IS k.CITY"},
       false, true, true},
      {{"FROM KUNDEN k LEFT JOIN AUFTRAG a ON a.KID = k.ID LEFT JOIN STADT s ON s.SNAME = a.CITY",
        "FROM KUNDEN k LEFT JOIN AUFTRAG a ON a.KID IS k.ID LEFT JOIN STADT s ON s.SNAME IS a.CITY"},
       false, true, true},
      {{"FROM STADT s JOIN KUNDEN k ON k.CITY = s.SNAME LEFT JOIN AUFTRAG a ON a.KID = k.ID",
        "FROM STADT s JOIN KUNDEN k ON k.CITY IS s.SNAME LEFT JOIN AUFTRAG a ON a.KID IS k.ID"},
       false, true, true},
      {{"FROM STADT s RIGHT JOIN AUFTRAG a ON s.SNAME = a.CITY JOIN KUNDEN k ON k.ID = a.KID",
        "FROM STADT s RIGHT JOIN AUFTRAG a ON s.SNAME IS a.CITY JOIN KUNDEN k ON k.ID IS a.KID"},
       false, true, true},
      {{"FROM STADT s, KUNDEN k, AUFTRAG a WHERE k.CITY = s.SNAME AND a.KID = k.ID",
        "FROM STADT s, KUNDEN k, AUFTRAG a WHERE k.CITY IS s.SNAME AND a.KID IS k.ID"},
       true, false, true},
      // A condition on the last join that reads the first table besides its
      // source: the small STADT may not drive the walk.
      {{"FROM KUNDEN k JOIN STADT s ON s.SNAME = k.CITY JOIN AUFTRAG a ON a.KID = k.ID AND a.QTY < s.POP",
        "FROM KUNDEN k JOIN STADT s ON s.SNAME IS k.CITY JOIN AUFTRAG a ON a.KID IS k.ID AND "
        "COALESCE(a.QTY < s.POP, 0)"},
       false, true, true},
      // Joins through UPPER on both sides, an inequality and a computed side.
      {{"FROM AUFTRAG a JOIN KUNDEN k ON UPPER(k.CITY) = UPPER(a.CITY) AND a.QTY > 400",
        "FROM AUFTRAG a JOIN KUNDEN k ON UPPER(k.CITY) IS UPPER(a.CITY) AND COALESCE(a.QTY > 400, 0)"},
       false, true},
      {{"FROM STADT s JOIN AUFTRAG a ON a.QTY < s.POP JOIN KUNDEN k ON k.ID = a.KID",
        "FROM STADT s JOIN AUFTRAG a ON COALESCE(a.QTY < s.POP, 0) JOIN KUNDEN k ON k.ID IS a.KID"},
       false, true, true},
      {{"FROM STADT s, AUFTRAG a, KUNDEN k WHERE a.QTY * 2 > s.POP AND k.ID = a.KID AND s.POP > 400",
        "FROM STADT s, AUFTRAG a, KUNDEN k WHERE COALESCE(a.QTY * 2 > s.POP, 0) AND k.ID IS a.KID AND "
        "COALESCE(s.POP > 400, 0)"},
       true, false, true},
  };
  return shapes;
}

// Conditions in both dialects; those naming STADT only for shapes with it.
const std::vector<Both>& Conditions() {
  static const std::vector<Both> conditions = {
      {"k.QTY > 20000", "COALESCE(k.QTY > 20000, 0)"},
      {"k.NAME LIKE 'M%'", "COALESCE(k.NAME LIKE 'M%', 0)"},
      {"a.QTY >= 250", "COALESCE(a.QTY >= 250, 0)"},
      {"a.CITY = 'Bonn'", "(a.CITY IS 'Bonn')"},
      {"k.CITY IS NULL", "(k.CITY IS NULL)"},
      {"a.ONR IS NULL", "(a.ONR IS NULL)"},
      {"k.QTY > a.QTY", "COALESCE(k.QTY > a.QTY, 0)"},
      {"(a.QTY < 100 OR k.RANK > 100)", "(COALESCE(a.QTY < 100, 0) OR COALESCE(k.RANK > 100, 0))"},
      {"a.CITY = k.CITY", "(a.CITY IS k.CITY)"},
      {"k.ID BETWEEN 10 AND 40", "(k.ID >= 10 AND k.ID <= 40)"},
      {"a.KID IN (3, 7, 11, 60)", "(a.KID IN (3, 7, 11, 60))"},
      {"s.POP > 300", "COALESCE(s.POP > 300, 0)"},
      {"s.SNAME <> k.CITY", "(s.SNAME IS NOT k.CITY)"},
  };
  return conditions;
}

class JoinDifferential : public SqliteDifferential {
 protected:
  void SetUp() override {
    SqliteDifferential::SetUp();
    Fill("STADT", TownColumns(), 7, kSeed + 2, {{"BySname", {"SNAME"}}});
    // The same rows without secondary indexes.
    Fill("KUNDEN0", CustomerColumns(), kCustomerRows, kSeed, {});
    Fill("AUFTRAG0", OrderColumns(), kOrderRows, kSeed + 1, {});
    Fill("STADT0", TownColumns(), 7, kSeed + 2, {});
  }

  static std::string WithoutIndexes(std::string sql) {
    for (const char* table : {"KUNDEN", "AUFTRAG", "STADT"}) {
      const std::string name = table;
      for (size_t at = sql.find(name); at != std::string::npos; at = sql.find(name, at + name.size() + 1))
        sql.insert(at + name.size(), "0");
    }
    return sql;
  }

  static std::vector<std::string> Sorted(std::vector<std::string> rows) {
    std::sort(rows.begin(), rows.end());
    return rows;
  }
};

TEST_F(JoinDifferential, JoinedRowsAgreeWithSqlite) {
  std::mt19937 random(kSeed + 7);
  const std::vector<Kind> kinds = {{kFieldInteger}, {kFieldString}, {kFieldInteger}, {kFieldInteger},
                                   {kFieldString},  {kFieldInteger}};
  int compared = 0;
  constexpr int kRounds = 30;
  int withRows = 0;
  for (int round = 0; round < kRounds; ++round) {
    const Shape& shape = Shapes()[static_cast<size_t>(round) % Shapes().size()];
    Both statement{"SELECT k.ID, k.NAME, a.ONR, a.QTY", "SELECT k.ID, k.NAME, a.ONR, a.QTY"};
    if (shape.towns) {
      statement.korvex += ", s.SNAME, s.POP";
      statement.sqlite += ", s.SNAME, s.POP";
    }
    statement.korvex += " " + shape.from.korvex;
    statement.sqlite += " " + shape.from.sqlite;
    bool whereWritten = shape.where;
    // The first rounds run each shape bare.
    const int64_t count = round < static_cast<int>(Shapes().size()) ? 0 : Uniform(random, 1, 2);
    for (int64_t i = 0; i < count; ++i) {
      const Both* condition = nullptr;
      do {
        condition = &PickOf(random, Conditions());
      } while (!shape.towns && condition->korvex.find("s.") != std::string::npos);
      const bool inOn = shape.onAtEnd && !whereWritten && Uniform(random, 0, 2) == 0;
      const std::string glue = inOn || whereWritten ? " AND " : " WHERE ";
      statement.korvex += glue + condition->korvex;
      statement.sqlite += glue + condition->sqlite;
      if (!inOn) whereWritten = true;
    }
    const std::vector<Kind> selected(kinds.begin(), kinds.begin() + (shape.towns ? 6 : 4));
    const std::vector<std::string> expected = Sorted(SqliteRows(statement.sqlite, selected));
    if (!expected.empty()) ++withRows;
    // As written, and in one of the other forms by turns.
    const std::string forms[] = {statement.korvex + " NOJOINOPTIMIZE", statement.korvex + " JOINOPTIMIZECOSTS",
                                 WithoutIndexes(statement.korvex),
                                 WithoutIndexes(statement.korvex) + " NOJOINOPTIMIZE"};
    for (const std::string& sql : {statement.korvex, forms[static_cast<size_t>(round) % 4]}) {
      EXPECT_EQ(Sorted(EngineRows(sql)), expected) << sql << "\nSQLite: " << statement.sqlite;
      ++compared;
    }
  }
  EXPECT_EQ(compared, 2 * kRounds);
  // The statements are not vacuous.
  EXPECT_GT(withRows, kRounds * 2 / 3);
}

TEST_F(JoinDifferential, NullJoinKeysJoinEachOther) {
  // Customers and orders both have NULL cities: the engine joins them,
  // plain SQL does not; SQLite's IS form gives the engine's rows.
  const std::string engine = "SELECT a.ONR, k.ID FROM AUFTRAG a JOIN KUNDEN k ON a.CITY = k.CITY";
  const std::vector<Kind> kinds = {{kFieldInteger}, {kFieldInteger}};
  const auto plain = Sorted(SqliteRows("SELECT a.ONR, k.ID FROM AUFTRAG a JOIN KUNDEN k ON a.CITY = k.CITY", kinds));
  const auto ruled = Sorted(SqliteRows("SELECT a.ONR, k.ID FROM AUFTRAG a JOIN KUNDEN k ON a.CITY IS k.CITY", kinds));
  const auto rows = Sorted(EngineRows(engine));
  EXPECT_NE(rows, plain);
  EXPECT_EQ(rows, ruled);
  const auto nullKeys = Sorted(SqliteRows(
      "SELECT a.ONR, k.ID FROM AUFTRAG a JOIN KUNDEN k ON a.CITY IS NULL AND k.CITY IS NULL", kinds));
  EXPECT_FALSE(nullKeys.empty());
  EXPECT_EQ(rows.size(), plain.size() + nullKeys.size());
}

}  // namespace
}  // namespace korvex::sql_test
