// UNION, INTERSECT and EXCEPT with and without ALL end to end through
// TQueryStatement: duplicates within and across the parts, chains evaluated
// from the left, columns sized and typed for every part, TOP on the merged
// result and memo columns carried whole.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/sql/tests/sql_test_database.h"

namespace korvex::sql_test {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

class SetOperationsTest : public SqlDatabase {
 protected:
  void SetUp() override {
    const std::vector<Column> columns{{"V", kFieldInteger}, {"S", kFieldString, 10}};
    CreateTable("a", columns);
    CreateTable("b", columns);
    CreateTable("c", columns);
    AppendRows("a", {{"1", "x"}, {"1", "x"}, {"2", "y"}, {"3", "z"}, {"3", "z"}, {"3", "z"}});
    AppendRows("b", {{"1", "x"}, {"3", "z"}, {"4", "w"}});
    AppendRows("c", {{"3", "z"}, {"4", "w"}});
  }

  std::vector<std::string> SortedRows(const std::string& sql) {
    std::vector<std::string> rows = Rows(sql);
    std::sort(rows.begin(), rows.end());
    return rows;
  }
};

struct Case {
  const char* sql;
  std::vector<std::string> rows;  // sorted
};

TEST_F(SetOperationsTest, EveryOperationWithAndWithoutAll) {
  const Case cases[] = {
      {"SELECT * FROM a UNION SELECT * FROM b", {"1|x", "2|y", "3|z", "4|w"}},
      {"SELECT * FROM a UNION ALL SELECT * FROM b",
       {"1|x", "1|x", "1|x", "2|y", "3|z", "3|z", "3|z", "3|z", "4|w"}},
      // (A UNION ALL B) UNION C: the duplicates of A and B go as well.
      {"SELECT * FROM a UNION ALL SELECT * FROM b UNION SELECT * FROM c", {"1|x", "2|y", "3|z", "4|w"}},
      {"SELECT * FROM a INTERSECT SELECT * FROM b", {"1|x", "3|z"}},
      // Twice in A and once in B: once; as often in both: as often.
      {"SELECT * FROM a INTERSECT ALL SELECT * FROM b", {"1|x", "3|z"}},
      {"SELECT * FROM a INTERSECT ALL SELECT * FROM a",
       {"1|x", "1|x", "2|y", "3|z", "3|z", "3|z"}},
      {"SELECT * FROM a INTERSECT SELECT * FROM b INTERSECT SELECT * FROM c", {"3|z"}},
      {"SELECT * FROM a INTERSECT ALL SELECT * FROM a INTERSECT ALL SELECT * FROM b", {"1|x", "3|z"}},
      // EXCEPT also removes the duplicates inside A; EXCEPT ALL one per row of B.
      {"SELECT * FROM a EXCEPT SELECT * FROM b", {"2|y"}},
      {"SELECT * FROM a EXCEPT ALL SELECT * FROM b", {"1|x", "2|y", "3|z", "3|z"}},
      {"SELECT * FROM a EXCEPT SELECT * FROM a", {}},
      {"SELECT V FROM a UNION SELECT V FROM b EXCEPT SELECT V FROM c", {"1", "2"}},
  };
  for (const Case& c : cases) EXPECT_THAT(SortedRows(c.sql), ElementsAreArray(c.rows)) << c.sql;
}

TEST_F(SetOperationsTest, ColumnsHoldTheValuesOfEveryPart) {
  const Case cases[] = {
      {"SELECT 'Kunde' FROM b WHERE V = 1 UNION ALL SELECT 'Artikel' FROM b WHERE V = 1", {"Artikel", "Kunde"}},
      {"SELECT V FROM a WHERE V = 2 UNION ALL SELECT 2.5 FROM b WHERE V = 4", {"2", "2.5"}},
      {"SELECT S FROM b WHERE V = 4 UNION SELECT S || 'long' FROM c WHERE V = 4", {"w", "wlong"}},
  };
  for (const Case& c : cases) EXPECT_THAT(SortedRows(c.sql), ElementsAreArray(c.rows)) << c.sql;
  std::string message;
  EXPECT_EQ(CodeOf([&] { Rows("SELECT COUNT(*) FROM a UNION SELECT 2.5 FROM b"); }, &message), KORVEX_SQLPARSE);
  EXPECT_THAT(message, ::testing::HasSubstr("No type holds the values of column 1"));
}

TEST_F(SetOperationsTest, TopAndOrderApplyToTheMergedResult) {
  EXPECT_THAT(Rows("SELECT V FROM a UNION SELECT V FROM b ORDER BY V TOP 2"), ElementsAre("1", "2"));
  EXPECT_THAT(Rows("SELECT V FROM a UNION SELECT V FROM b ORDER BY V DESC"), ElementsAre("4", "3", "2", "1"));
}

// The application's start-up form: every row of catalogue tables keyed by
// ID, with their memos, ordered by ID (the first table's key) without an
// ORDER BY.
TEST_F(SetOperationsTest, UnionAllCarriesMemosInKeyOrder) {
  const std::vector<Column> columns{{"ID", kFieldInteger}, {"TXT", kFieldBlob, 0, 0, kSubtypeMemo}};
  for (const char* table : {"GK1", "GK2"}) {
    CreateTable(table, columns);
    TDataCursor cursor(*database_, false);
    cursor.SetTableName(table);
    cursor.Modes.Exclusive = true;
    cursor.OpenCursor();
    TIndexDesc primary;
    primary.SetUnique(true);
    primary.SetFieldCount(1);
    primary.SetFieldNumber(0, 1);
    cursor.AddPrimaryIndex(primary, false, false, false);
    cursor.CloseCursor();
  }
  AppendRows("GK1", {{"3", "drei"}, {"1", std::string(5000, 'e')}});
  AppendRows("GK2", {{"4", std::nullopt}, {"2", "zwei"}});
  const std::vector<std::string> all{"1|" + std::string(5000, 'e'), "2|zwei", "3|drei", "4|NULL"};
  EXPECT_THAT(Rows("select * from GK1 union all select * from GK2"), ElementsAreArray(all));
  EXPECT_THAT(Rows("select * from GK1 union all select * from GK2 order by ID"), ElementsAreArray(all));
  // Rows that differ only in their memo are not equal.
  AppendRows("GK2", {{"3", "drei"}});
  EXPECT_THAT(Rows("select TXT from GK1 intersect all select TXT from GK2"), ElementsAre("drei"));
  EXPECT_THAT(Rows("select TXT from GK1 except all select TXT from GK2"), ElementsAre(std::string(5000, 'e')));
}

// More rows with memos than a cursor may hold open BLOBs at once.
TEST_F(SetOperationsTest, ManyRowsWithMemos) {
  CreateTable("big", {{"G", kFieldInteger}, {"M", kFieldBlob, 0, 0, kSubtypeMemo}});
  std::vector<Row> rows;
  for (int i = 0; i < 200; ++i) rows.push_back({std::to_string(i), "memo " + std::to_string(i)});
  AppendRows("big", rows);
  const std::vector<std::string> lists = Rows("SELECT G, LIST(M) FROM big GROUP BY G");
  EXPECT_EQ(Rows("SELECT G, M FROM big UNION ALL SELECT G, M FROM big").size(), 400u);
  EXPECT_EQ(Rows("SELECT G, M FROM big INTERSECT ALL SELECT G, M FROM big").size(), 200u);
  ASSERT_EQ(lists.size(), 200u);
  EXPECT_EQ(lists[199], "199|memo 199");
}

}  // namespace
}  // namespace korvex::sql_test
