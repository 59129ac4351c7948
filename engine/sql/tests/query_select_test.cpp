// SELECT statements end to end through TQueryStatement on a real database:
// WHERE with and without an index, ORDER BY by an index and by a temporary
// one, TOP, computed columns, parameters, IN (SELECT ...), live and canned
// results, the maximum row count and the plan text.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/sql/tests/sql_test_database.h"

namespace korvex::sql_test {
namespace {

using ::testing::ElementsAre;

class SelectTest : public SqlDatabase {};

// The fixture itself: every column type written from its text and read
// back through a table cursor.
TEST_F(SelectTest, FixtureRoundTripsEveryColumnType) {
  CreateTable("alltypes",
              {{"S", kFieldString, 10},
               {"W", kFieldString, 8, 0, kSubtypeWideText},
               {"D", kFieldDate},
               {"M", kFieldBlob, 0, 0, kSubtypeMemo},
               {"B", kFieldBoolean},
               {"SI", kFieldSmallInt},
               {"I", kFieldInteger},
               {"F", kFieldFloat},
               {"N", kFieldBcd, 0, 2},
               {"BY", kFieldBytes, 2},
               {"T", kFieldTime},
               {"TS", kFieldTimestamp},
               {"WO", kFieldWord},
               {"L", kFieldLargeInt}},
              {{"ByS", {"S"}}});
  AppendRows("alltypes", {{"M\xFCller", "\xC4rger", "2024-03-01", "long text", "True", "-7", "42", "1.5", "12.25",
                           "0AFF", "13:45:00", "2024-03-01 13:45:00", "65535", "9000000000"},
                          {std::nullopt, std::nullopt, std::nullopt, std::nullopt}});
  TDataCursor cursor(*database_, false);
  cursor.SetTableName("alltypes");
  cursor.OpenCursor();
  const std::vector<std::string> rows = ReadRows(cursor);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0],
            "M\xFCller|\xC4rger|2024-03-01|long text|True|-7|42|1.5|12.25|0AFF|13:45|2024-03-01 13:45|65535|9000000000");
  EXPECT_EQ(rows[1].substr(0, 20), "NULL|NULL|NULL|NULL|");
}

}  // namespace
}  // namespace korvex::sql_test
