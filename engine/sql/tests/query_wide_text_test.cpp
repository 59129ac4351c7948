// WIDECHAR columns (UTF-16 in the record) in statements: expressions see
// them as text, so INSERT and UPDATE assign them, WHERE compares and
// filters them (through their index too) and ORDER BY sorts them; a text
// longer than the column is refused as for CHAR columns.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/sql/tests/sql_test_database.h"

namespace korvex::sql_test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

class WideTextTest : public SqlDatabase {
 protected:
  // people: ID, W (WIDECHAR(8), index ByW), V (WIDECHAR(8), no index).
  WideTextTest() {
    CreateTable("people",
                {{"ID", kFieldInteger},
                 {"W", kFieldString, 8, 0, kSubtypeWideText},
                 {"V", kFieldString, 8, 0, kSubtypeWideText}},
                {{"ByW", {"W"}}});
  }

  std::string Ids(const std::string& sql) {
    std::string ids;
    for (const std::string& row : Rows(sql)) ids += (ids.empty() ? "" : ",") + row;
    return ids;
  }
};

TEST_F(WideTextTest, AssignedComparedOrderedAndFiltered) {
  for (const char* sql : {"INSERT INTO people VALUES (1, 'M\xFCller', 'x')",
                          "INSERT INTO people VALUES (2, 'Arger', 'Arger')",
                          "INSERT INTO people (ID, W, V) VALUES (3, 'Zander', 'Zander')",
                          "INSERT INTO people VALUES (4, NULL, NULL)"}) {
    SCOPED_TRACE(sql);
    EXPECT_EQ(Run(sql).rowsAffected, 1);
  }
  EXPECT_EQ(Run("UPDATE people SET W = 'Barsch' WHERE ID = 2").rowsAffected, 1);
  EXPECT_EQ(Run("UPDATE people SET V = W WHERE ID = 1").rowsAffected, 1);
  EXPECT_THAT(Rows("SELECT ID, W, V FROM people ORDER BY ID"),
              ElementsAre("1|M\xFCller|M\xFCller", "2|Barsch|Arger", "3|Zander|Zander", "4|NULL|NULL"));

  // W has an index, V none: the same conditions find the same rows.
  struct Case {
    const char* where;
    const char* w;
    const char* v;
  };
  const Case cases[] = {
      {"= 'M\xFCller'", "1", "1"},
      {"<> 'M\xFCller'", "2,3,4", "2,3,4"},  // NULL <> a text holds here, as for CHAR
      {"> 'N'", "3", "3"},
      {"BETWEEN 'A' AND 'N'", "1,2", "1,2"},
      {"LIKE 'M%'", "1", "1"},
      {"IN ('Zander', 'Hecht')", "3", "3"},
      {"IS NULL", "4", "4"},
      {"= 'm\xFCller'", "", ""},
      {"= 'Barsch'", "2", ""},
  };
  for (const Case& c : cases) {
    for (const char* column : {"W", "V"}) {
      const std::string sql = std::string("SELECT ID FROM people WHERE ") + column + " " + c.where + " ORDER BY ID";
      SCOPED_TRACE(sql);
      EXPECT_EQ(Ids(sql), column[0] == 'W' ? c.w : c.v);
    }
  }
  EXPECT_EQ(Ids("SELECT ID FROM people WHERE UPPER(W) = 'M\xDCLLER'"), "1");
  EXPECT_THAT(Rows("SELECT W + '!' FROM people WHERE ID = 3"), ElementsAre("Zander!"));
  // Sorted as texts: through the index and by a sort.
  EXPECT_THAT(Rows("SELECT W FROM people WHERE W IS NOT NULL ORDER BY W"),
              ElementsAre("Barsch", "M\xFCller", "Zander"));
  EXPECT_THAT(Rows("SELECT V FROM people WHERE V IS NOT NULL ORDER BY V DESC"),
              ElementsAre("Zander", "M\xFCller", "Arger"));
}

TEST_F(WideTextTest, TextLongerThanTheColumnIsRefused) {
  std::string message;
  EXPECT_NE(CodeOf([&] { Run("INSERT INTO people VALUES (1, 'Langer Name', 'x')"); }, &message), 0);
  EXPECT_THAT(message, HasSubstr("W"));
  EXPECT_THAT(Rows("SELECT COUNT(*) FROM people"), ElementsAre("0"));
  EXPECT_EQ(Run("INSERT INTO people VALUES (1, 'Kurz   ', 'x')").rowsAffected, 1);
  EXPECT_THAT(Rows("SELECT W FROM people"), ElementsAre("Kurz"));
}

}  // namespace
}  // namespace korvex::sql_test
