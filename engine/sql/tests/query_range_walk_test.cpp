// A canned single-table SELECT whose condition bounds the first field of
// the index its walk goes by reads a key range of that index instead of
// building a filter. The rows must be those of the filter's way (a run
// with a plan takes that way) and of a plain evaluation, whatever the
// parameters, NULLs, ends the condition excludes, index case options or
// rows written between the runs; conditions no range answers keep the
// filter.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "engine/sql/tests/sql_test_database.h"

namespace korvex::sql_test {
namespace {

class RangeWalkTest : public SqlDatabase {
 protected:
  void SetUp() override {
    // ID is the primary key: the walk of a canned result goes by it.
    Run("CREATE TABLE items (ID INTEGER, NAME VARCHAR(12), QTY INTEGER, PRIMARY KEY (ID))");
    Run("CREATE INDEX ByQty ON items (QTY)");
    Run("CREATE TABLE names (NAME VARCHAR(12), NO INTEGER, PRIMARY KEY (NAME))");
    Run("CREATE TABLE folded (NAME VARCHAR(12), NO INTEGER, NOCASE PRIMARY KEY (NAME, NO))");
    Run("CREATE TABLE down (ID INTEGER, QTY INTEGER, PRIMARY KEY (ID DESC))");
    std::vector<Row> items, names, down;
    for (int i = 1; i <= 120; ++i) {
      items.push_back({std::to_string(i * 2), "n" + std::to_string(1000 + (i * 37) % 120),
                       i % 11 == 0 ? Value() : Value(std::to_string(i % 40))});
      down.push_back({std::to_string(i), std::to_string(i % 7)});
    }
    for (const char* name : {"Abend", "abend", "ABEND", "Ähre", "ähre", "Bach", "bach", "Zug", "zug", "Öl"}) {
      names.push_back({std::string(name), std::to_string(names.size() + 1)});
    }
    AppendRows("items", items);
    AppendRows("names", names);
    AppendRows("folded", names);
    AppendRows("down", down);
    CreateTable("plain", {{"ID", kFieldInteger}, {"QTY", kFieldInteger}}, {{"ByQty", {"QTY"}}});
    AppendRows("plain", down);
  }

  // Whether the last run of the statement walked a key range.
  static bool WalkedRange(const QueryRun& run) { return run.statement->Query().RangeWalkCondition != nullptr; }

  // The statement run again with every parameter set of `runs`, each
  // compared with the rows of the filter's way (a run with a plan).
  void ExpectFilterRows(const char* sql, const std::vector<std::vector<Param>>& runs, bool rangeExpected,
                        const std::vector<std::string>& between = {}) {
    SCOPED_TRACE(sql);
    QueryRun again;
    again.statement = Prepare(sql);
    QueryRun planned;
    planned.statement = Prepare(sql);
    for (size_t i = 0; i < runs.size(); ++i) {
      SCOPED_TRACE("run " + std::to_string(i));
      if (i < between.size() && !between[i].empty()) Run(between[i]);
      Execute(again, runs[i]);
      EXPECT_EQ(WalkedRange(again), rangeExpected);
      Execute(planned, runs[i], true);
      EXPECT_FALSE(WalkedRange(planned));
      EXPECT_EQ(again.rows, planned.rows);
    }
  }
};

Param Int(std::optional<int> v) { return {kFieldInteger, v ? Value(std::to_string(*v)) : Value()}; }
Param Text(const char* v) { return {kFieldString, v != nullptr ? Value(v) : Value(), 12}; }

struct Case {
  const char* sql;
  std::vector<std::vector<Param>> runs;
};

TEST_F(RangeWalkTest, RangesGiveTheRowsOfTheFilter) {
  const Case cases[] = {
      {"SELECT ID, NAME FROM items WHERE ID = ?", {{Int(8)}, {Int(9)}, {Int(240)}, {Int(0)}, {Int(8)}}},
      {"SELECT ID, QTY FROM items WHERE ID BETWEEN ? AND ?",
       {{Int(10), Int(30)}, {Int(31), Int(31)}, {Int(40), Int(20)}, {Int(-5), Int(500)}, {Int(2), Int(2)}}},
      // Ends the condition excludes, and an AND of two bounds.
      {"SELECT ID FROM items WHERE ID > ? AND ID < ?", {{Int(10), Int(20)}, {Int(10), Int(12)}, {Int(11), Int(13)}}},
      {"SELECT ID FROM items WHERE ID <= ?", {{Int(6)}, {Int(1)}}},
      // A secondary index (with NULLs in its column), also where the
      // result keeps the table's RecordIDs.
      {"SELECT ID, QTY FROM items WHERE QTY = ?", {{Int(5)}, {Int(6)}, {Int(0)}}},
      {"SELECT QTY FROM plain WHERE QTY BETWEEN ? AND ?", {{Int(3), Int(5)}, {Int(0), Int(1)}}},
      {"SELECT NAME FROM items WHERE QTY = ?", {{Int(5)}, {Int(7)}}},
      // A descending key.
      {"SELECT ID, QTY FROM down WHERE ID < ?", {{Int(10)}, {Int(1)}, {Int(200)}}},
      // Texts on a case-sensitive key (umlauts and case).
      {"SELECT NAME, NO FROM names WHERE NAME = ?", {{Text("abend")}, {Text("Ähre")}, {Text("ähre")}, {Text("x")}}},
      {"SELECT NAME FROM names WHERE NAME BETWEEN ? AND ?", {{Text("B"), Text("z")}, {Text("A"), Text("b")}}},
      {"SELECT NAME FROM names WHERE NAME >= ?", {{Text("")}, {Text("Zug")}}},
  };
  for (const Case& c : cases) ExpectFilterRows(c.sql, c.runs, true);
}

TEST_F(RangeWalkTest, ACaseInsensitiveKeyGivesTheRowsOfTheExactCondition) {
  // The key folds case: its range takes every case of the value, and the
  // condition keeps the one asked for.
  ExpectFilterRows("SELECT NAME, NO FROM folded WHERE NAME = ?", {{Text("abend")}, {Text("ABEND")}, {Text("Zug")}},
                   true);
  EXPECT_EQ(Rows("SELECT NO FROM folded WHERE NAME = ?", {Text("bach")}), std::vector<std::string>{"7"});
}

TEST_F(RangeWalkTest, OtherConditionsKeepTheFilter) {
  const Case cases[] = {
      // NULL, another type, a part no range answers, an OR, a part on
      // another column, no index on the column.
      {"SELECT ID FROM items WHERE ID = ?", {{Int(std::nullopt)}}},
      {"SELECT ID FROM items WHERE ID = ?", {{Param{kFieldFloat, Value("8.5")}}}},
      {"SELECT ID FROM items WHERE ID <> ?", {{Int(8)}}},
      {"SELECT ID FROM items WHERE ID >= ? AND ID <= ? AND ID <> 14", {{Int(10), Int(20)}}},
      {"SELECT ID FROM items WHERE ID < ? OR ID > 200", {{Int(8)}}},
      {"SELECT ID FROM items WHERE ID < ? AND QTY = 3", {{Int(100)}}},
      {"SELECT ID FROM items WHERE NAME = ?", {{Text("n1005")}}},
      // Results that would show the order of the walk: a part of the key
      // not among the columns, TOP, an ORDER BY, grouping.
      {"SELECT NAME FROM folded WHERE NAME = ?", {{Text("abend")}}},
      {"SELECT ID FROM down WHERE ID >= ? TOP 3", {{Int(50)}}},
      {"SELECT ID, QTY FROM items WHERE ID BETWEEN ? AND ? ORDER BY QTY", {{Int(20), Int(80)}}},
      {"SELECT QTY, COUNT(*) FROM items WHERE ID > ? GROUP BY QTY", {{Int(150)}}},
  };
  for (const Case& c : cases) ExpectFilterRows(c.sql, c.runs, false);
}

TEST_F(RangeWalkTest, RunsFollowRowsWrittenBetweenThemAndLeaveNoRangeBehind) {
  // Another statement's rows between the runs.
  ExpectFilterRows("SELECT ID, NAME FROM items WHERE ID BETWEEN ? AND ?",
                   {{Int(1), Int(9)}, {Int(1), Int(9)}, {Int(3), Int(3)}, {Int(3), Int(5)}}, true,
                   {"", "INSERT INTO items (ID, NAME) VALUES (3, 'new')", "", "DELETE FROM items WHERE ID = 4"});
  ExpectFilterRows("SELECT ID, QTY FROM items WHERE ID = ?", {{Int(6)}, {Int(6)}}, true,
                   {"", "UPDATE items SET QTY = 77 WHERE ID = 6"});
  // A run that takes the filter after one that walked a range sees the
  // whole table again.
  QueryRun walk;
  walk.statement = Prepare("SELECT ID FROM items WHERE ID < ?");
  Execute(walk, {Int(10)});
  ASSERT_TRUE(WalkedRange(walk));
  const std::vector<std::string> expected = Rows("SELECT ID FROM items WHERE ID < ? OR ID < ?", {Int(10), Int(500)});
  Execute(walk, {Int(std::nullopt)});
  EXPECT_FALSE(WalkedRange(walk));
  EXPECT_TRUE(walk.rows.empty());
  Execute(walk, {Int(500)}, true);
  EXPECT_EQ(walk.rows, expected);
}

}  // namespace
}  // namespace korvex::sql_test
