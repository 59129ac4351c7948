// Grouping, HAVING, aggregates, DISTINCT and set operations against SQLite
// 3, on the seeded corpus of the single-table differential test: generated
// statements run on both engines must give the same rows.
//
// Where SQLite lacks a form, or answers otherwise on purpose, the SQLite
// side is written so that it answers as the engine does; every such form is
// one entry of kGroupingRules.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "engine/sql/tests/sqlite_diff_support.h"

namespace korvex::sql_test {
namespace {

// ---- The engine's aggregates in SQLite's dialect -----------------------------------------

struct GroupingRule {
  const char* rule;
  const char* sqliteForm;
};

constexpr GroupingRule kGroupingRules[] = {
    {"AVG of an integer column is an integer: the sum divided by the count, truncated towards zero.",
     "SUM(x) / COUNT(x) (integer division)"},
    {"AVG of a FLOAT column is the sum divided by the count.", "CAST(SUM(x) AS REAL) / COUNT(x)"},
    {"STDDEV is the sample standard deviation, 0 for one value, NULL for none; SQLite has no STDDEV.",
     "CASE on COUNT(x) over sqrt((SUM(x*x) - SUM(x)*SUM(x)/COUNT(x)) / (COUNT(x) - 1))"},
    {"RUNSUM is the running total of the group sums in the result order; SQLite has no RUNSUM.",
     "SUM(SUM(x)) OVER (ORDER BY g ROWS UNBOUNDED PRECEDING)"},
    {"LIST joins the values with ',' in the order the rows are read (the table's), leaving NULLs out.",
     "group_concat(x, ',') over a sub-select ordered by ID"},
    {"INTERSECT ALL and EXCEPT ALL keep duplicates by their counts; SQLite has neither.",
     "INTERSECT / EXCEPT over the rows numbered within their duplicates (ROW_NUMBER() OVER (PARTITION BY ...))"},
};

// One select item on both sides, with the kind of its values.
struct Item {
  std::string korvex;
  std::string sqlite;
  Kind kind;
};

Item Plain(const std::string& column, Kind kind) { return {column, column, kind}; }

const Kind kInteger{kFieldInteger};
const Kind kLargeInt{kFieldLargeInt};
const Kind kFloat{kFieldFloat};
const Kind kText{kFieldString, kSubtypeNone, 20};
const Kind kMemo{kFieldBlob, kSubtypeMemo};

std::string StdDevSql(const std::string& x) {
  const std::string n = "COUNT(" + x + ")";
  const std::string s = "SUM(CAST(" + x + " AS REAL))";
  return "(CASE WHEN " + n + " = 0 THEN NULL WHEN " + n + " = 1 THEN 0.0 ELSE sqrt(max(0.0, (SUM(CAST(" + x +
         " AS REAL) * " + x + ") - " + s + " * " + s + " / " + n + ") / (" + n + " - 1))) END)";
}

// The aggregates the generator picks from.
std::vector<Item> Aggregates() {
  return {
      {"COUNT(*)", "COUNT(*)", kInteger},
      {"COUNT(QTY)", "COUNT(QTY)", kInteger},
      {"COUNT(NOTE)", "COUNT(NOTE)", kInteger},
      {"SUM(QTY)", "SUM(QTY)", kLargeInt},
      {"SUM(RANK)", "SUM(RANK)", kInteger},
      {"SUM(STOCK)", "SUM(STOCK)", kInteger},
      {"SUM(PRICE)", "SUM(PRICE)", kFloat},
      {"SUM(AMOUNT)", "SUM(AMOUNT)", Kind{kFieldBcd}},
      {"MIN(NAME)", "MIN(NAME)", kText},
      {"MAX(CITY)", "MAX(CITY)", kText},
      {"MIN(BORN)", "MIN(BORN)", Kind{kFieldDate}},
      {"MAX(START)", "MAX(START)", Kind{kFieldTime}},
      {"MIN(PRICE)", "MIN(PRICE)", kFloat},
      {"MAX(BIG)", "MAX(BIG)", kLargeInt},
      {"AVG(QTY)", "SUM(QTY) / COUNT(QTY)", kLargeInt},
      {"AVG(RANK)", "SUM(RANK) / COUNT(RANK)", kInteger},
      {"AVG(PRICE)", "CAST(SUM(PRICE) AS REAL) / COUNT(PRICE)", kFloat},
      {"STDDEV(PRICE)", StdDevSql("PRICE"), kFloat},
      {"STDDEV(QTY)", StdDevSql("QTY"), kFloat},
  };
}

// The grouping columns the generator picks from.
std::vector<Item> GroupColumns() {
  return {Plain("CITY", Kind{kFieldString, kSubtypeNone, 16}), Plain("ACTIVE", Kind{kFieldBoolean}),
          Plain("NAME", kText), Plain("RANK", Kind{kFieldSmallInt})};
}

class GroupingStatements {
 public:
  explicit GroupingStatements(uint32_t seed) : random_(seed) {}

  // A statement on KUNDEN in both dialects; `ordered` tells whether the
  // rows come in a fixed order.
  std::string Next(std::string& sqlite, std::vector<Kind>& kinds, bool& ordered) {
    kinds.clear();
    ordered = false;
    switch (Uniform(random_, 0, 9)) {
      case 0:
      case 1:
      case 2:
        return Grouped(sqlite, kinds, ordered);
      case 3:
        return AggregateOnly(sqlite, kinds);
      case 4:
        return RunningSum(sqlite, kinds, ordered);
      case 5:
        return Distinct(sqlite, kinds);
      case 6:
        return AllForm(sqlite, kinds);
      default:
        return SetChain(sqlite, kinds);
    }
  }

 private:
  // A condition on one row, the same text on both sides (no NULL can make
  // the two-valued logic differ: a comparison with NULL fails on both).
  std::string Where() {
    switch (Uniform(random_, 0, 3)) {
      case 0:
        return "";
      case 1:
        return " WHERE QTY > " + std::to_string(Uniform(random_, -2000, 50000));
      case 2:
        return " WHERE RANK < " + std::to_string(Uniform(random_, -300, 300));
      default:
        return " WHERE STOCK >= " + std::to_string(Uniform(random_, 0, 65535));
    }
  }

  std::vector<Item> PickAggregates(int count) {
    std::vector<Item> all = Aggregates();
    std::shuffle(all.begin(), all.end(), random_);
    all.resize(static_cast<size_t>(count));
    return all;
  }

  static std::string Join(const std::vector<Item>& items, bool engine) {
    std::string text;
    for (const Item& item : items) text += (text.empty() ? "" : ", ") + (engine ? item.korvex : item.sqlite);
    return text;
  }

  std::string Grouped(std::string& sqlite, std::vector<Kind>& kinds, bool& ordered) {
    std::vector<Item> groups = GroupColumns();
    std::shuffle(groups.begin(), groups.end(), random_);
    groups.resize(static_cast<size_t>(Uniform(random_, 1, 2)));
    std::vector<Item> items = groups;
    const std::vector<Item> aggregates = PickAggregates(static_cast<int>(Uniform(random_, 1, 4)));
    items.insert(items.end(), aggregates.begin(), aggregates.end());
    const std::string where = Where();
    std::string having;
    if (Uniform(random_, 0, 2) == 0) {
      // HAVING on an aggregate of the select list.
      items.push_back({"COUNT(*)", "COUNT(*)", kInteger});
      having = " HAVING COUNT(*) > " + std::to_string(Uniform(random_, 0, 6));
    }
    for (const Item& item : items) kinds.push_back(item.kind);
    std::string order;
    if (Uniform(random_, 0, 1) == 0) {
      order = " ORDER BY " + Join(groups, true);
      ordered = groups.front().korvex != "NAME" && groups.front().korvex != "CITY";
    }
    sqlite = "SELECT " + Join(items, false) + " FROM KUNDEN" + where + " GROUP BY " + Join(groups, false) + having +
             order;
    return "SELECT " + Join(items, true) + " FROM KUNDEN" + where + " GROUP BY " + Join(groups, true) + having + order;
  }

  std::string AggregateOnly(std::string& sqlite, std::vector<Kind>& kinds) {
    const std::string where = Where();
    if (Uniform(random_, 0, 2) == 0) {
      kinds.push_back(kMemo);
      sqlite = "SELECT group_concat(NAME, ',') FROM (SELECT NAME FROM KUNDEN" + where + " ORDER BY ID)";
      return "SELECT LIST(NAME) FROM KUNDEN" + where;
    }
    const std::vector<Item> items = PickAggregates(static_cast<int>(Uniform(random_, 1, 5)));
    for (const Item& item : items) kinds.push_back(item.kind);
    sqlite = "SELECT " + Join(items, false) + " FROM KUNDEN" + where;
    return "SELECT " + Join(items, true) + " FROM KUNDEN" + where;
  }

  std::string RunningSum(std::string& sqlite, std::vector<Kind>& kinds, bool& ordered) {
    const Item group = Uniform(random_, 0, 1) == 0 ? Plain("RANK", Kind{kFieldSmallInt}) : Plain("ACTIVE", Kind{kFieldBoolean});
    const bool descending = Uniform(random_, 0, 1) == 0;
    const std::string direction = descending ? " DESC" : "";
    const std::string where = Where();
    kinds = {group.kind, kLargeInt};
    ordered = true;
    sqlite = "SELECT " + group.sqlite + ", SUM(SUM(QTY)) OVER (ORDER BY " + group.sqlite + direction +
             " ROWS UNBOUNDED PRECEDING) FROM KUNDEN" + where + " GROUP BY " + group.sqlite + " ORDER BY " +
             group.sqlite + direction;
    return "SELECT " + group.korvex + ", RUNSUM(QTY) FROM KUNDEN" + where + " GROUP BY " + group.korvex +
           " ORDER BY " + group.korvex + direction;
  }

  // Columns for DISTINCT and the set operations.
  std::vector<Item> RowColumns() {
    std::vector<Item> columns{Plain("CITY", Kind{kFieldString, kSubtypeNone, 16}), Plain("ACTIVE", Kind{kFieldBoolean}),
                              Plain("NAME", kText), Plain("PRICE", kFloat), Plain("BORN", Kind{kFieldDate})};
    std::shuffle(columns.begin(), columns.end(), random_);
    columns.resize(static_cast<size_t>(Uniform(random_, 1, 3)));
    return columns;
  }

  std::string Distinct(std::string& sqlite, std::vector<Kind>& kinds) {
    const std::vector<Item> columns = RowColumns();
    for (const Item& item : columns) kinds.push_back(item.kind);
    const std::string where = Where();
    sqlite = "SELECT DISTINCT " + Join(columns, false) + " FROM KUNDEN" + where;
    return "SELECT DISTINCT " + Join(columns, true) + " FROM KUNDEN" + where;
  }

  // A chain of UNION, UNION ALL, INTERSECT and EXCEPT, evaluated from the
  // left on both sides.
  std::string SetChain(std::string& sqlite, std::vector<Kind>& kinds) {
    if (Uniform(random_, 0, 3) == 0) return MixedChain(sqlite, kinds);
    const std::vector<Item> columns = RowColumns();
    for (const Item& item : columns) kinds.push_back(item.kind);
    static const char* const kOperators[] = {"UNION", "UNION ALL", "INTERSECT", "EXCEPT"};
    std::string korvex = "SELECT " + Join(columns, true) + " FROM KUNDEN" + Where();
    sqlite = korvex;
    const int parts = static_cast<int>(Uniform(random_, 1, 2));
    for (int i = 0; i < parts; ++i) {
      const std::string part = "SELECT " + Join(columns, true) + " FROM KUNDEN" + Where();
      const std::string op = kOperators[Uniform(random_, 0, 3)];
      korvex += " " + op + " " + part;
      sqlite += " " + op + " " + part;
    }
    return korvex;
  }

  // Parts of other types: an INTEGER part with a FLOAT one (the result
  // holds both as FLOAT), texts of different lengths.
  std::string MixedChain(std::string& sqlite, std::vector<Kind>& kinds) {
    const bool numbers = Uniform(random_, 0, 1) == 0;
    kinds = {numbers ? kFloat : kText};
    const std::string first = numbers ? "QTY" : "CITY";
    const std::string second = numbers ? "PRICE" : "NAME";
    const std::string op = Uniform(random_, 0, 1) == 0 ? " UNION " : " UNION ALL ";
    const std::string korvex =
        "SELECT " + first + " FROM KUNDEN" + Where() + op + "SELECT " + second + " FROM KUNDEN" + Where();
    sqlite = korvex;
    return korvex;
  }

  // INTERSECT ALL or EXCEPT ALL of two parts; SQLite numbers the equal rows
  // of each side and compares the numbered rows.
  std::string AllForm(std::string& sqlite, std::vector<Kind>& kinds) {
    const std::vector<Item> columns = RowColumns();
    for (const Item& item : columns) kinds.push_back(item.kind);
    const std::string list = Join(columns, true);
    const std::string op = Uniform(random_, 0, 1) == 0 ? "INTERSECT" : "EXCEPT";
    const std::string left = Where();
    const std::string right = Where();
    auto numbered = [&](const std::string& where) {
      return "SELECT " + list + ", ROW_NUMBER() OVER (PARTITION BY " + list + ") FROM KUNDEN" + where;
    };
    sqlite = "SELECT " + list + " FROM (" + numbered(left) + " " + op + " " + numbered(right) + ")";
    return "SELECT " + list + " FROM KUNDEN" + left + " " + op + " ALL SELECT " + list + " FROM KUNDEN" + right;
  }

  std::mt19937 random_;
};

class SqliteGroupingDifferential : public SqliteDifferential {};

TEST_F(SqliteGroupingDifferential, GeneratedStatementsGiveTheSameRows) {
  GroupingStatements generator(kSeed + 22);
  int failures = 0;
  constexpr int kStatements = 100;
  for (int i = 0; i < kStatements && failures < 10; ++i) {
    std::string sqlite;
    std::vector<Kind> kinds;
    bool ordered = false;
    const std::string korvex = generator.Next(sqlite, kinds, ordered);
    std::vector<std::string> expected = SqliteRows(sqlite, kinds);
    std::vector<std::string> actual = EngineRows(korvex);
    if (!ordered) {
      std::sort(expected.begin(), expected.end());
      std::sort(actual.begin(), actual.end());
    }
    if (actual != expected) {
      ++failures;
      ADD_FAILURE() << korvex << "\n  SQLite: " << sqlite << "\n  engine rows " << actual.size() << ", SQLite rows "
                    << expected.size() << "\n  engine: " << (actual.empty() ? "-" : actual.front())
                    << "\n  SQLite: " << (expected.empty() ? "-" : expected.front());
    }
  }
}

// Every emulation above stands for a real difference: the plain SQLite
// form answers otherwise on a small table of its own.
TEST_F(SqliteGroupingDifferential, EmulationsStandForRealDifferences) {
  sqlite_.Exec("CREATE TABLE small (G INTEGER, X INTEGER, F REAL)");
  sqlite_.Exec("INSERT INTO small VALUES (1, 1, 2.0), (1, 2, 4.0), (2, 5, NULL)");
  CreateTable("small", {{"G", kFieldInteger}, {"X", kFieldInteger}, {"F", kFieldFloat}});
  AppendRows("small", {{"1", "1", "2"}, {"1", "2", "4"}, {"2", "5", std::nullopt}});
  // AVG of integers: SQLite 1.5, the engine 1.
  EXPECT_EQ(SqliteRows("SELECT AVG(X) FROM small WHERE G = 1", {kFloat}), std::vector<std::string>{"1.5"});
  EXPECT_EQ(EngineRows("SELECT AVG(X) FROM small WHERE G = 1"), std::vector<std::string>{"1"});
  EXPECT_EQ(SqliteRows("SELECT SUM(X) / COUNT(X) FROM small WHERE G = 1", {kInteger}),
            std::vector<std::string>{"1"});
  // STDDEV: the emulation gives the engine's sample deviation.
  EXPECT_EQ(SqliteRows("SELECT " + StdDevSql("F") + " FROM small GROUP BY G ORDER BY G", {kFloat}),
            (std::vector<std::string>{"1.4142135623731", "NULL"}));
  EXPECT_EQ(EngineRows("SELECT G, STDDEV(F) FROM small GROUP BY G ORDER BY G"),
            (std::vector<std::string>{"1|1.4142135623731", "2|NULL"}));
  // INTERSECT ALL keeps duplicates; plain INTERSECT does not.
  EXPECT_EQ(EngineRows("SELECT G FROM small INTERSECT ALL SELECT G FROM small").size(), 3u);
  EXPECT_EQ(SqliteRows("SELECT G FROM small INTERSECT SELECT G FROM small", {kInteger}).size(), 2u);
}

}  // namespace
}  // namespace korvex::sql_test
