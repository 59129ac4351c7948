// Plan lines: the wrapping of AddPlanLine.
#include <gtest/gtest.h>

#include <string>

#include "engine/sql/query.h"
#include "engine/sql/query_statement.h"
#include "engine/sql/tests/query_test_support.h"

namespace korvex::sql_test {
namespace {

std::string Repeat(std::string_view unit, size_t count) {
  std::string text;
  for (size_t i = 0; i < count; ++i) text += unit;
  return text;
}

struct WrapCase {
  const char* name;
  std::string text;
  // The text expected back as one item. Cuts show up as CR LF inside it, and the blank or other
  // break character before a cut stays at the end of its line.
  std::string wrapped;
};

TEST(QueryPlanTest, AddPlanLineWrapsAtEightyColumns) {
  const std::string a59 = Repeat("a", 59);
  const std::string quoted = "'" + Repeat("ab cd,", 16) + "qrst'";  // 102 characters, breaks inside
  const std::string word = Repeat("w", 95);
  // A line takes up to 80 columns and is cut after the last break character that fits. In the
  // third case 59 + 1 + 21 characters make 81, so the cut falls after column 60. In the last one
  // 40 times "word " is 200 characters, which gives lines of 80, 80 and 40.
  const WrapCase cases[] = {
      {"empty gives an empty line", "", ""},
      {"exactly 80 columns stay", Repeat("x", 79) + " ", Repeat("x", 79) + " "},
      {"81 columns cut after the blank at column 60", a59 + " " + Repeat("b", 21),
       a59 + " \r\n" + Repeat("b", 21)},
      {"a comma and a hyphen are break points", Repeat("c", 50) + "," + Repeat("d", 20) + "-" + Repeat("e", 20),
       Repeat("c", 50) + "," + Repeat("d", 20) + "-\r\n" + Repeat("e", 20)},
      {"a quoted literal is never cut", "Name = " + quoted, "Name = \r\n" + quoted},
      {"a double-quoted name is never cut either", "x \"" + Repeat("n m ", 25) + "\" y",
       "x \r\n\"" + Repeat("n m ", 25) + "\" \r\ny"},
      {"a word longer than a line stays whole", word + " tail", word + " \r\ntail"},
      {"an existing CR LF ends its line", "first\r\nsecond", "first\r\nsecond"},
      {"no second CR LF before one of the text", a59 + " " + Repeat("b", 19) + "  \r\nc",
       a59 + " " + Repeat("b", 19) + "  \r\nc"},
      {"break characters alone past the column add no line", Repeat("x", 79) + "      ", Repeat("x", 79) + "      "},
      {"long text wraps again and again", Repeat("word ", 40),
       Repeat("word ", 16) + "\r\n" + Repeat("word ", 16) + "\r\n" + Repeat("word ", 8)},
  };
  FakeDatabase database;
  TQueryStatement statement(database);
  // All cases go through one statement, so its plan lines pile up. The item at the back belongs to
  // the call just made, and the total checked after the loop relies on none being cleared in
  // between.
  for (const WrapCase& c : cases) {
    statement.Query().AddPlanLine(c.text);
    EXPECT_EQ(statement.PlanLines().back(), c.wrapped) << c.name;
  }
  // Each call adds exactly one item, whatever the number of lines.
  EXPECT_EQ(statement.PlanLines().size(), std::size(cases));
}

}  // namespace
}  // namespace korvex::sql_test
