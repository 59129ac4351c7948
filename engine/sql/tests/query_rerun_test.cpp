// A prepared statement run again and again with other parameter values
// gives the rows and the plan of a statement prepared afresh for each
// value: nothing of an earlier run (result rows, filters, ranges) shows
// in a later one.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "engine/sql/tests/sql_test_database.h"

namespace korvex::sql_test {
namespace {

class RerunTest : public SqlDatabase {
 protected:
  void SetUp() override {
    CreateTable("items", {{"ID", kFieldInteger}, {"NAME", kFieldString, 12}, {"QTY", kFieldInteger}},
                {{"ByQty", {"QTY"}},
                 {"ByNameDown", {"NAME"}, false, false, true},
                 {"ByIdDown", {"ID"}, false, false, true},
                 {"ByNameNoCase", {"NAME"}, false, true}});
    std::vector<Row> rows;
    for (int i = 1; i <= 150; ++i) {
      rows.push_back({std::to_string(i), "n" + std::to_string(1000 + (i * 37) % 150),
                      i % 11 == 0 ? std::optional<std::string>() : std::to_string(i % 90)});
    }
    AppendRows("items", rows);
  }

  static std::string Masked(const std::string& plan) {
    return std::regex_replace(plan, std::regex("in [0-9.e-]+ seconds"), "in T seconds");
  }
};

TEST_F(RerunTest, EveryRunGivesTheRowsAndPlanOfAFreshStatement) {
  struct Case {
    const char* sql;
    bool live;
  };
  // Two parameters: few rows, many (more than a result empties one by
  // one), none, NULL, few again.
  const std::vector<std::pair<const char*, const char*>> values = {
      {"5", "9"}, {"0", "89"}, {"3", "3"}, {"60", "20"}, {nullptr, "9"}, {"7", "7"}, {"1", "120"}, {"7", "12"}};
  const Case cases[] = {
      {"SELECT ID, NAME FROM items WHERE QTY BETWEEN ? AND ?", false},
      {"SELECT ID, NAME FROM items WHERE QTY BETWEEN ? AND ?", true},
      {"SELECT ID, QTY FROM items WHERE QTY >= ? AND QTY < ? ORDER BY QTY", false},
      {"SELECT ID, QTY FROM items WHERE QTY > ? AND QTY <= ?", true},
      {"SELECT ID, NAME FROM items WHERE ID >= ? AND ID <= ? ORDER BY NAME DESC TOP 4", false},
      {"SELECT DISTINCT QTY FROM items WHERE QTY >= ? AND ID <= ?", false},
      {"SELECT QTY, COUNT(*) FROM items WHERE ID BETWEEN ? AND ? GROUP BY QTY", false},
      {"SELECT ID FROM items WHERE ID IN (SELECT QTY FROM items WHERE QTY BETWEEN ? AND ?)", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    QueryRun again;
    again.statement = Prepare(c.sql, {.requestLive = c.live});
    for (const auto& [low, high] : values) {
      SCOPED_TRACE(std::string(low == nullptr ? "NULL" : low) + ", " + high);
      const std::vector<Param> params = {
          {kFieldInteger, low == nullptr ? std::optional<std::string>() : std::optional<std::string>(low)},
          {kFieldInteger, std::string(high)}};
      QueryRun fresh;
      fresh.statement = Prepare(c.sql, {.requestLive = c.live});
      Execute(fresh, params, true);
      Execute(again, params, true);
      EXPECT_EQ(again.rows, fresh.rows);
      EXPECT_EQ(again.live, fresh.live);
      const std::string plan = Masked(again.plan);
      const std::string expected = Masked(fresh.plan);
      ASSERT_GE(plan.size(), expected.size());
      EXPECT_EQ(plan.substr(plan.size() - expected.size()), expected);
      if (HasFailure()) return;
    }
  }
}

// Without a plan a run takes the filters of the last one again with new
// constants: values that an index answers differently (a case function's
// text), a parameter of another type, NULL, and rows added between the runs
// give what a statement prepared afresh gives.
TEST_F(RerunTest, RunsWithoutAPlanGiveTheRowsOfAFreshStatement) {
  using Params = std::vector<Param>;
  auto integer = [](const char* v) { return Param{kFieldInteger, v == nullptr ? Value() : Value(v)}; };
  auto text = [](const char* v) { return Param{kFieldString, Value(v), 12}; };
  struct Case {
    const char* sql;
    std::vector<Params> runs;
  };
  const Case cases[] = {
      {"SELECT ID, NAME FROM items WHERE QTY BETWEEN ? AND ?",
       {{integer("5"), integer("9")}, {integer("0"), integer("89")}, {integer(nullptr), integer("9")},
        {integer("60"), integer("20")}, {integer("7"), integer("12")}}},
      {"SELECT ID, NAME FROM items WHERE UPPER(NAME) = ?",
       {{text("N1005")}, {text("n1005")}, {text("N1007")}, {text("n1007")}, {text("N1149")}}},
      {"SELECT ID, QTY FROM items WHERE QTY > ? AND ID < ?",
       {{integer("80"), integer("200")}, {Param{kFieldFloat, Value("79.5")}, integer("200")},
        {integer(nullptr), integer("200")}, {integer("85"), integer("90")}, {integer("3"), integer("40")}}},
  };
  int next = 1000;
  for (const Case& c : cases) {
    for (const bool live : {false, true}) {
      SCOPED_TRACE(std::string(c.sql) + (live ? " (live)" : ""));
      QueryRun again;
      again.statement = Prepare(c.sql, {.requestLive = live});
      for (size_t run = 0; run < c.runs.size(); ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        // A row written by another cursor between the runs.
        ++next;
        AppendRows("items", {{std::to_string(next), "n" + std::to_string(1000 + next % 150), std::to_string(next % 90)}});
        QueryRun fresh;
        fresh.statement = Prepare(c.sql, {.requestLive = live});
        Execute(fresh, c.runs[run]);
        Execute(again, c.runs[run]);
        EXPECT_EQ(again.rows, fresh.rows);
        EXPECT_EQ(again.live, fresh.live);
        if (HasFailure()) return;
      }
    }
  }
}

}  // namespace
}  // namespace korvex::sql_test
