// Column binding and the column readers: how a column of a condition is
// bound to its table and field, how its value is read from the table's
// current row (texts, NULLs, memos, BLOBs), and the functions that read a
// table (LASTAUTOINC, IDENT_CURRENT).
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "engine/expr/exp_tree.h"
#include "engine/sql/query.h"
#include "engine/sql/query_statement.h"
#include "engine/sql/tests/sql_test_database.h"
#include "platform/core/byte_codec.h"

namespace korvex::sql_test {
namespace {

// Puts columns through the query layer by hand against a small People table, then repeats the
// checks through whole SQL statements. The hand-driven tests add a source table, open it, parse an
// expression with the statement's parser and verify it, which fills the column tokens in the tree.
// Tests that read values also allocate record buffers and step to a joined row first, because the
// readers take the value from the current row. The statement tests go through preparation,
// execution and the plan text instead.
class QueryBindingTest : public SqlDatabase {
 protected:
  // The order of the columns fixes the field numbers the tests use: Id is 1, Name 2, Notes 3 and
  // Photo 4.
  QueryBindingTest() {
    CreateTable("People", {{"Id", kFieldInteger},
                           {"Name", kFieldString, 10},
                           {"Notes", kFieldBlob, 0, 0, kSubtypeMemo},
                           {"Photo", kFieldBlob}});
    // The second row is NULL in all but Id, so each reader case has a value row and a NULL row to
    // choose from.
    AppendRows("People", {{"1", "Anna", "hello", "xyz"}, {"2", std::nullopt, std::nullopt, std::nullopt}});
  }

  // The query owns the table. The returned reference stays valid when more tables are added,
  // because the vector holds pointers and not the tables themselves.
  TSourceTable& AddTable(TDataQuery& query, const std::string& name, const std::string& alias = {}) {
    query.SourceTables.push_back(std::make_unique<TSourceTable>(query));
    TSourceTable& table = *query.SourceTables.back();
    if (!alias.empty()) table.SetCorrelationName(alias);
    table.SetTableName(name);
    return table;
  }

  // NextToken must load the first token before ParseExpression starts. The parser belongs to the
  // statement, so each call replaces the text of the previous one, while the returned tree belongs
  // to the caller.
  static TExpTree Parse(TQueryStatement& statement, TDataQuery& query, std::string_view text) {
    TExpressionParser& parser = statement.Parser();
    parser.SetQuery(&query);
    parser.SetText(text, 1, 1);
    parser.NextToken();
    return parser.ParseExpression(kParseConditions | kParseQualifiedNames | kParseParameters);
  }
};

TEST_F(QueryBindingTest, ConditionColumnsBindToTheirTableAndField) {
  TQueryStatement statement(*database_);
  TDataQuery& query = statement.Query();
  TSourceTable& people = AddTable(query, "People", "P");
  query.OpenSourceTables();
  TExpTree tree = Parse(statement, query, "P.Name = 'Anna' AND Id > 0");
  query.VerifyCondition(tree.get(), 1);
  // The root is the AND: its left child is the equality, whose own left child is P.Name. The right
  // child is the comparison that holds Id.
  const TExpToken& name = *tree->Left->Left;
  EXPECT_EQ(name.Source, &people);
  EXPECT_EQ(name.FieldNo, 2);
  EXPECT_EQ(name.TableName, "P");
  EXPECT_EQ(name.DataType, kFieldString);
  // The declared length of 10 plus one byte; the reader test below shows that a text's size counts
  // its closing zero.
  EXPECT_EQ(name.Size, 11);
  const TExpToken& id = *tree->Right->Left;
  EXPECT_EQ(id.FieldNo, 1);
  EXPECT_EQ(id.TableName, "P") << "an unqualified column gets its table's correlation name";

  std::string message;
  // Parsing happens inside the lambda as well, so the error may come from either step; what is
  // fixed is that its message names the column.
  const uint16_t code = CodeOf(
      [&] {
        TExpTree unknown = Parse(statement, query, "Age > 1");
        query.VerifyCondition(unknown.get(), 1);
      },
      &message);
  EXPECT_NE(code, 0);
  EXPECT_NE(message.find("Age"), std::string::npos) << message;

  // Parsed outside CodeOf, so the text must be valid syntax and only the verification may refuse
  // it.
  TExpTree notBoolean = Parse(statement, query, "Name || 'x'");
  EXPECT_NE(CodeOf([&] { query.VerifyCondition(notBoolean.get(), 1); }), 0)
      << "a condition must be boolean";
}

struct ReadCase {
  const char* name;
  int16_t field;
  int row;  // 1: values, 2: NULLs
  uint8_t isNull;
  int32_t size;
  // Built with an explicit length, since a plain literal would stop at the first zero and lose the
  // closing byte being checked.
  std::string bytes;  // the first `size` bytes of the value
};

TEST_F(QueryBindingTest, ReaderDeliversTextsMemosAndBlobsWithTheirSizes) {
  TQueryStatement statement(*database_);
  TDataQuery& query = statement.Query();
  TSourceTable& people = AddTable(query, "People");
  query.OpenSourceTables();
  query.AllocateSourceRecordBuffers();
  const ReadCase cases[] = {
      {"text up to its zero", 2, 1, 0, 5, std::string("Anna\0", 5)},
      {"NULL text is empty", 2, 2, 1, 1, std::string("\0", 1)},
      {"memo ends with a zero that its size counts", 3, 1, 0, 6, std::string("hello\0", 6)},
      {"NULL memo is the empty text", 3, 2, 1, 1, std::string("\0", 1)},
      {"BLOB ends with a zero as well", 4, 1, 0, 4, std::string("xyz\0", 4)},
      {"NULL BLOB has no bytes", 4, 2, 1, 0, ""},
  };
  for (const ReadCase& c : cases) {
    // Each case starts again from the first row, so the cases do not depend on their order; row 2
    // is one step further.
    ASSERT_TRUE(query.FirstJoinedRow());
    if (c.row == 2) ASSERT_TRUE(query.NextJoinedRow());
    TExpToken column;
    column.Kind = kTokenColumnName;
    column.Source = &people;
    column.FieldNo = c.field;
    // Neither 0 nor 1, so the check passes only if the reader writes the flag in both cases.
    column.IsNull = 7;
    TDataQuery::GetSourceColumnValue(nullptr, nullptr, column);
    EXPECT_EQ(column.IsNull, c.isNull) << c.name;
    // Must stop the test on a wrong size, because the next check reads that many bytes from the
    // value buffer.
    ASSERT_EQ(column.Size, c.size) << c.name;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(column.Value.data()), static_cast<size_t>(c.size)), c.bytes)
        << c.name;
  }
  // A column bound to no table reads as NULL.
  TExpToken unbound;
  TDataQuery::GetSourceColumnValue(nullptr, nullptr, unbound);
  EXPECT_EQ(unbound.IsNull, 1);
}

TEST_F(QueryBindingTest, NullMemoComparesAsTheEmptyText) {
  TQueryStatement statement(*database_);
  TDataQuery& query = statement.Query();
  AddTable(query, "People");
  query.OpenSourceTables();
  query.AllocateSourceRecordBuffers();
  // Under plain SQL rules a comparison with NULL would not be true. Here the NULL memo reads as an
  // empty text, so row 1 ('hello') gives false and row 2 gives true.
  TExpTree condition = Parse(statement, query, "Notes = ''");
  query.VerifyCondition(condition.get(), 1);
  std::vector<bool> matches;
  for (bool more = query.FirstJoinedRow(); more; more = query.NextJoinedRow()) {
    // Evaluation leaves its result in the tree, and BooleanResult picks it up from there, so the
    // two calls belong together for each row.
    query.EvaluateOnSourceRows(*condition);
    matches.push_back(TDataQuery::BooleanResult(*condition));
  }
  EXPECT_EQ(matches, (std::vector<bool>{false, true}));
}

TEST_F(QueryBindingTest, LastAutoIncReadsTheNamedTable) {
  CreateTable("Orders", {{"No", kFieldInteger, 0, 0, kSubtypeAutoInc}, {"Item", kFieldString, 10}});
  // The NULLs in No make the table number the rows 1, 2 and 3, which is why both functions must
  // answer 3.
  AppendRows("Orders", {{std::nullopt, "a"}, {std::nullopt, "b"}, {std::nullopt, "c"}});
  TQueryStatement statement(*database_);
  TDataQuery& query = statement.Query();
  AddTable(query, "People");
  query.OpenSourceTables();
  query.AllocateSourceRecordBuffers();
  for (const char* text : {"LASTAUTOINC('Orders')", "IDENT_CURRENT('Orders')"}) {
    TExpTree tree = Parse(statement, query, text);
    // The verifier is set up by hand because VerifyCondition accepts only boolean expressions, and
    // these functions return a number.
    statement.Verifier().SetColumnResolver(&query, &TDataQuery::ResolveSourceColumn);
    statement.Verifier().Verify(tree.get(), MakeConditions::kNo, AllowNull::kYes);
    // Verification registers the table named in the function, although only People is a source
    // table of the query.
    ASSERT_EQ(query.FunctionTables.size(), 1u) << text;
    // Not opened yet: the function cannot be answered.
    EXPECT_EQ(CodeOf([&] { query.RefreshFunctionTables(); }), KORVEX_SQLEXEC) << text;
    EXPECT_EQ(CodeOf([&] { query.EvaluateConstant(*tree); }), KORVEX_SQLEXEC) << text;
    query.OpenFunctionTables();
    query.RefreshFunctionTables();
    query.EvaluateConstant(*tree);
    EXPECT_EQ(static_cast<int32_t>(varnis::platform::DecodeFixed32(tree->Value.data())), 3) << text;
    // Emptied so that the second function again finds exactly one registered table.
    query.FunctionTables.clear();
  }
}

// ---- Through prepared statements ----

TEST_F(QueryBindingTest, StatementsBindSubQueryHavingAndTableFunctionColumns) {
  // Person is field 2 of Orders but column 1 of the sub-query's result, so mixing up the two
  // numberings would read the wrong value.
  CreateTable("Orders", {{"No", kFieldInteger, 0, 0, kSubtypeAutoInc}, {"Person", kFieldInteger}});
  // The sub-query yields 2, 2 and 7. IN therefore keeps the people 2 and 7, and the NULL name of
  // person 2 sorts before Carl.
  AppendRows("Orders", {{std::nullopt, "2"}, {std::nullopt, "2"}, {std::nullopt, "7"}});
  AppendRows("People", {{"7", "Carl"}});
  // The column of a canned sub-query is its result column, not Orders' field.
  EXPECT_EQ(Rows("SELECT Name FROM People WHERE Id IN (SELECT Person FROM Orders) ORDER BY Name"),
            (std::vector<std::string>{"NULL", "Carl"}));
  EXPECT_EQ(Rows("SELECT Id FROM People WHERE Id NOT IN (SELECT Person FROM Orders)"),
            (std::vector<std::string>{"1"}));
  EXPECT_EQ(Rows("SELECT Id, LASTAUTOINC('Orders'), IDENT_CURRENT('Orders') FROM People"),
            (std::vector<std::string>{"1|3|3", "2|3|3", "7|3|3"}));
  // Person 2 has two orders and person 7 one, so HAVING leaves a single group.
  EXPECT_EQ(Rows("SELECT Person, COUNT(*) FROM Orders GROUP BY Person HAVING COUNT(*) > 1"),
            (std::vector<std::string>{"2|2"}));
}

TEST_F(QueryBindingTest, StatementsRefuseWhatCannotBeBound) {
  CreateTable("Orders", {{"No", kFieldInteger}, {"Person", kFieldInteger}});
  struct Case {
    const char* sql;
    const char* message;
  };
  // The first three reach the outer table by alias, by table name and without a qualifier.
  // O.Missing names the inner table, so it is reported as an ordinary unknown column.
  const Case cases[] = {
      {"SELECT Name FROM People P WHERE Id IN (SELECT Person FROM Orders WHERE Orders.Person = P.Id)",
       "column P.Id belongs to a table of the outer query"},
      {"SELECT Name FROM People WHERE Id IN (SELECT Person FROM Orders WHERE No = People.Id)",
       "column People.Id belongs to a table of the outer query"},
      {"SELECT Name FROM People WHERE Id IN (SELECT Person FROM Orders WHERE No = Name)",
       "column Name belongs to a table of the outer query"},
      {"SELECT Name FROM People WHERE Id IN (SELECT Person FROM Orders O WHERE O.Missing = 1)",
       "Expected column name"},
      {"SELECT Person FROM Orders GROUP BY Person HAVING SUM(No) > 1",
       "Expression in HAVING clause not found in source columns"},
      {"SELECT Name FROM People WHERE Name", "Expected"},
  };
  for (const Case& c : cases) {
    std::string message;
    // Preparing is enough to fail; none of these statements is executed.
    EXPECT_EQ(CodeOf([&] { Prepare(c.sql); }, &message), KORVEX_SQLPARSE) << c.sql;
    EXPECT_NE(message.find(c.message), std::string::npos) << c.sql << ": " << message;
  }
}

TEST_F(QueryBindingTest, PlanListsTheTablesInvolved) {
  // Without an alias the table's own name stands in the parentheses, as the second case shows.
  for (const auto& [sql, line] :
       {std::pair{"SELECT * FROM People P", "People (P) table opened shared, has 2 rows"},
        std::pair{"SELECT Id FROM People WHERE Id > 1", "People (People) table opened shared, has 2 rows"},
        std::pair{"SELECT Id FROM People P EXCLUSIVE", "People (P) table opened exclusive, has 2 rows"}}) {
    const std::string plan = Run(sql, {}, {.wantPlan = true}).plan;
    EXPECT_NE(plan.find(std::string("Tables Involved\r\n---------------\r\n\r\n") + line + "\r\n\r\n"),
              std::string::npos)
        << sql << ":\n" << plan;
  }
}

}  // namespace
}  // namespace korvex::sql_test
