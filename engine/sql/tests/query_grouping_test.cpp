// GROUP BY, HAVING, aggregates and DISTINCT end to end through
// TQueryStatement: the values of every aggregate at their edges, running
// sums, HAVING after the final averages, the shortcuts of MIN, MAX and
// COUNT(*), the row limit on result rows, overflow, and rows that differ
// only in bytes no value shows.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/sql/tests/sql_test_database.h"

namespace korvex::sql_test {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::UnorderedElementsAre;

class GroupingTest : public SqlDatabase {
 protected:
  void SetUp() override {
    CreateTable("t",
                {{"G", kFieldString, 10},
                 {"X", kFieldInteger},
                 {"S", kFieldSmallInt},
                 {"F", kFieldFloat},
                 {"N", kFieldBcd, 0, 2},
                 {"T", kFieldString, 10},
                 {"M", kFieldBlob, 0, 0, kSubtypeMemo},
                 {"L", kFieldLargeInt},
                 {"TM", kFieldTime}},
                {{"ByX", {"X"}}});
    // Group A: X 1, 2; group B: NULL, -5, -3; group C: NULL, 5, 3.
    AppendRows("t", {{"A", "1", "32767", "1", "1.25", "a", "m1", "9000000000000000000", "23:00:00"},
                     {"A", "2", "32767", "2", "1.25", std::nullopt, std::nullopt, "9000000000000000000", "23:00:00"},
                     {"B", std::nullopt, "1", "2", "0.01", "b", "m2"},
                     {"B", "-5", "1", "4", "0.02", std::nullopt},
                     {"B", "-3", "1", std::nullopt, std::nullopt, "c"},
                     {"C", std::nullopt, "2", "0", std::nullopt, std::nullopt},
                     {"C", "5", "2", "0", std::nullopt, "x"},
                     {"C", "3", "2", "0", std::nullopt, "y"}});
    CreateTable("e", {{"X", kFieldInteger}}, {{"ByX", {"X"}}});
    CreateTable("n", {{"X", kFieldInteger}}, {{"ByX", {"X"}}});
    AppendRows("n", {{std::nullopt}, {std::nullopt}});
    // Thirty times 23:00: their sum of milliseconds needs more than 32 bits.
    CreateTable("tm", {{"TM", kFieldTime}});
    AppendRows("tm", std::vector<Row>(30, Row{"23:00:00"}));
  }
};

struct Case {
  const char* sql;
  std::vector<std::string> rows;
};

TEST_F(GroupingTest, AggregatesAtTheirEdges) {
  const Case cases[] = {
      // AVG truncates in an integer column, divides in a FLOAT one.
      {"SELECT AVG(X) FROM t WHERE G = 'A'", {"1"}},
      {"SELECT AVG(F) FROM t WHERE G = 'A'", {"1.5"}},
      {"SELECT AVG(N) FROM t WHERE G = 'B'", {"0.01"}},
      // STDDEV of one value is 0, of 2 and 4 the square root of 2.
      {"SELECT STDDEV(F) FROM t WHERE X = 1", {"0"}},
      {"SELECT STDDEV(F) FROM t WHERE G = 'B'", {"1.4142135623731"}},
      // COUNT of NULLs only is 0; COUNT(*) counts those rows.
      {"SELECT COUNT(X), COUNT(*) FROM n", {"0|2"}},
      {"SELECT COUNT(X), COUNT(*) FROM t WHERE G = 'B'", {"2|3"}},
      // COUNT of a memo counts the rows whose memo is not NULL.
      {"SELECT COUNT(M) FROM t", {"2"}},
      {"SELECT MAX(X), MIN(X) FROM t WHERE G = 'B'", {"-3|-5"}},
      {"SELECT MIN(X), MAX(X) FROM t WHERE G = 'C'", {"3|5"}},
      // The shortcuts: an indexed MIN over NULLs only or an empty table.
      {"SELECT MIN(X) FROM n", {"NULL"}},
      {"SELECT MAX(X) FROM e", {"NULL"}},
      {"SELECT MIN(X) FROM t", {"-5"}},
      {"SELECT MAX(X) FROM t", {"5"}},
      {"SELECT COUNT(*) FROM t WHERE X > 1", {"3"}},
      {"SELECT COUNT(*) FROM e", {"0"}},
      {"SELECT SUM(X) FROM e", {"NULL"}},
      // Small integers sum in a wider type.
      {"SELECT SUM(S) FROM t WHERE G = 'A'", {"65534"}},
      // An AVG whose running sum leaves 32 bits still averages.
      {"SELECT AVG(TM) FROM tm", {"23:00"}},
      {"SELECT TM, AVG(TM), COUNT(*) FROM tm GROUP BY TM", {"23:00|23:00|30"}},
      // LIST leaves NULLs out, with no separator before the first text.
      {"SELECT LIST(T) FROM t WHERE G = 'A'", {"a"}},
      {"SELECT G, LIST(T) FROM t GROUP BY G", {"A|a", "B|b,c", "C|x,y"}},
      {"SELECT G, LIST(T, '; ') FROM t GROUP BY G", {"A|a", "B|b; c", "C|x; y"}},
      {"SELECT G, STDDEV(F) FROM t GROUP BY G", {"A|0.707106781186548", "B|1.4142135623731", "C|0"}},
      {"SELECT MIN(T), MAX(T), MIN(N), MAX(N) FROM t", {"a|y|0.01|1.25"}},
      {"SELECT G, SUM(X), COUNT(X), COUNT(*), AVG(X) FROM t GROUP BY G",
       {"A|3|2|2|1", "B|-8|2|3|-4", "C|8|2|3|4"}},
  };
  for (const Case& c : cases) EXPECT_THAT(Rows(c.sql), ElementsAreArray(c.rows)) << c.sql;
}

TEST_F(GroupingTest, RunningSumsHavingAndExpressionsWorkOnFinishedGroups) {
  const Case cases[] = {
      // Running sums follow the groups in the result order.
      {"SELECT G, RUNSUM(S) FROM t WHERE G <> 'A' GROUP BY G ORDER BY G", {"B|3", "C|9"}},
      {"SELECT G, RUNSUM(S) FROM t GROUP BY G ORDER BY G DESC", {"C|6", "B|9", "A|65543"}},
      // HAVING sees the final average, not the running sum.
      {"SELECT G, AVG(X) FROM t GROUP BY G HAVING AVG(X) > 0", {"A|1", "C|4"}},
      {"SELECT G, COUNT(*) FROM t GROUP BY G HAVING COUNT(*) = 3 ORDER BY G", {"B|3", "C|3"}},
      {"SELECT G, COUNT(*) FROM t GROUP BY G HAVING COUNT(*) = 2", {"A|2"}},
      {"SELECT G, COUNT(*) FROM t GROUP BY G HAVING COUNT(*) > 3", {}},
      {"SELECT G, MAX(X) - MIN(X) FROM t GROUP BY G", {"A|1", "B|2", "C|2"}},
      {"SELECT G, COUNT(*) FROM t GROUP BY G ORDER BY G DESC TOP 2", {"C|3", "B|3"}},
  };
  for (const Case& c : cases) EXPECT_THAT(Rows(c.sql), ElementsAreArray(c.rows)) << c.sql;
}

// MIN and MAX through an index read from the end that holds the answer:
// forwards on an ascending key for MIN, backwards on a descending one.
TEST_F(GroupingTest, MinAndMaxFollowTheIndexDirection) {
  CreateTable("d", {{"X", kFieldInteger}});
  {
    TDataCursor cursor(*database_, false);
    cursor.SetTableName("d");
    cursor.Modes.Exclusive = true;
    cursor.OpenCursor();
    TIndexDesc index;
    index.SetName("ByXDesc");
    index.SetFieldCount(1);
    index.SetFieldNumber(0, 1);
    index.SetFieldDescending(0, true);
    index.SetDescending(true);
    cursor.AddSecondaryIndex(index, false, false, false);
    cursor.CloseCursor();
  }
  AppendRows("d", {{"4"}, {std::nullopt}, {"-2"}, {"9"}, {std::nullopt}});
  EXPECT_THAT(Rows("SELECT MIN(X) FROM d"), ElementsAre("-2"));
  EXPECT_THAT(Rows("SELECT MAX(X) FROM d"), ElementsAre("9"));
  EXPECT_THAT(Rows("SELECT MAX(X) FROM d WHERE X < 5"), ElementsAre("4"));
  EXPECT_THAT(Rows("SELECT COUNT(*) FROM d WHERE X > 0"), ElementsAre("2"));
}

// The grouping index holds the first 128 items; groups that differ only
// in a later item stay apart.
TEST_F(GroupingTest, GroupsDifferingBeyondTheIndexedItemsStayApart) {
  std::string items;
  std::string names;
  for (int i = 1; i <= 128; ++i) {
    items += "'k' AS C" + std::to_string(i) + ", ";
    names += "C" + std::to_string(i) + ", ";
  }
  const std::vector<std::string> rows =
      Rows("SELECT " + items + "G, COUNT(*) FROM t GROUP BY " + names + "G");
  ASSERT_EQ(rows.size(), 3u);
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].substr(rows[i].size() - 3), std::string(1, "ABC"[i]) + (i == 0 ? "|2" : "|3")) << rows[i];
  }
}

TEST_F(GroupingTest, RowLimitCountsResultRowsNotSourceRows) {
  const RunOptions one{.maxRowCount = 1};
  EXPECT_THAT(Rows("SELECT G, SUM(S) FROM t GROUP BY G", {}, one), ElementsAre("A|65534"));
  EXPECT_THAT(Rows("SELECT COUNT(*), SUM(X) FROM t", {}, one), ElementsAre("8|3"));
  EXPECT_THAT(Rows("SELECT DISTINCT G FROM t", {}, RunOptions{.maxRowCount = 2}), ElementsAre("A", "B"));
  EXPECT_THAT(Rows("SELECT COUNT(*) FROM t", {}, RunOptions{.maxRowCount = 0}), ElementsAre());
}

// An abort ends the walk: the aggregate-only row is not made at all, and
// a grouped result keeps its groups but no HAVING runs over them.
TEST_F(GroupingTest, AbortSkipsTheFinishingSteps) {
  for (const char* sql : {"SELECT SUM(X) FROM t", "SELECT G, COUNT(*) FROM t GROUP BY G HAVING COUNT(*) = 9"}) {
    QueryRun run;
    run.statement = Prepare(sql);
    run.statement->SetQueryProgressCallback(nullptr, [](void*, uint16_t, bool& abort) { abort = true; });
    Execute(run);
    if (std::string(sql).find("GROUP") == std::string::npos) {
      EXPECT_THAT(run.rows, ElementsAre()) << sql;
    } else {
      EXPECT_FALSE(run.rows.empty()) << sql;
    }
  }
}

TEST_F(GroupingTest, SumBeyondItsTypeRaisesOverflow) {
  std::string message;
  EXPECT_EQ(CodeOf([&] { Rows("SELECT SUM(L) FROM t"); }, &message), KORVEX_SQLEXEC);
  EXPECT_THAT(message, ::testing::HasSubstr("Integer overflow"));
}

TEST_F(GroupingTest, DistinctKeepsOneRowPerValue) {
  EXPECT_THAT(Rows("SELECT DISTINCT G FROM t"), UnorderedElementsAre("A", "B", "C"));
  EXPECT_THAT(Rows("SELECT DISTINCT S, G FROM t ORDER BY G DESC"), ElementsAre("2|C", "1|B", "32767|A"));
  EXPECT_THAT(Rows("SELECT DISTINCT F * (X - 4) FROM t WHERE G = 'C' AND X IS NOT NULL"), ElementsAre("0"));
  EXPECT_THAT(Rows("SELECT DISTINCT G FROM t ORDER BY G DESC TOP 1"), ElementsAre("C"));
}

// A text shortened in place keeps its old bytes behind the zero; the rows
// still count as equal.
TEST_F(GroupingTest, DistinctIgnoresBytesBehindAText) {
  CreateTable("s", {{"T", kFieldString, 12}});
  AppendRows("s", {{"Kunde"}, {"Kundennummer"}});
  TDataCursor cursor(*database_, false);
  cursor.SetTableName("s");
  cursor.OpenCursor();
  std::vector<uint8_t> record(cursor.RecordSize(), 0);
  cursor.SetToEnd();
  ASSERT_EQ(cursor.GetPriorRecord(record.data()), 0);
  ASSERT_EQ(cursor.GetCurrentRecord(record.data(), true), 0);
  const TFieldDesc& desc = cursor.GetFieldDesc(1);
  record[varnis::platform::DecodeFixed16(desc.Bytes().data() + kFieldDescRecordOffsetOffset) + 1 + 5] = 0;
  cursor.ModifyRecord(record.data(), true, false, true);
  cursor.CloseCursor();
  EXPECT_THAT(Rows("SELECT DISTINCT T FROM s"), ElementsAre("Kunde"));
  EXPECT_THAT(Rows("SELECT T FROM s UNION SELECT T FROM s"), ElementsAre("Kunde"));
}

}  // namespace
}  // namespace korvex::sql_test
