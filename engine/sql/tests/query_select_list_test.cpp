// The select list of prepared SELECTs: "*" expansion, the names, types and
// sizes of the result columns, the select-list, ORDER BY, GROUP BY and
// DISTINCT errors, and the decisions about the result's form (live or
// canned, ORDER BY index, optimizable aggregate).

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/expr/exp_optimizer.h"
#include "engine/expr/exp_tree.h"
#include "engine/sql/tests/sql_test_database.h"

namespace korvex::sql_test {
namespace {

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

// Prepares SELECT statements against one small table and checks what preparation alone leaves in
// the TDataQuery, or the error it raises; no statement here is executed. The fixture builds T and
// its indexes anew for each test, and Prepared turns a text into a statement that the caller owns.
// The tests then read its result fields, expressions and decision flags through Query(). Since
// Query() hands out a reference into the statement, the statement has to outlive each use of that
// reference.
class SelectListTest : public SqlDatabase {
 protected:
  SelectListTest() {
    // The order of these lists is part of the tests. Fields count from 1 (Id 1, Name 2, Price 3,
    // Qty 4, Notes 5), and so do the indexes (ByName 1, ByQty 2, ByQtyDesc 3). Id and Price stay
    // without an index on purpose of the cases that expect none, so a new or moved entry changes
    // expected numbers and verdicts.
    CreateTable("T",
                {{"Id", kFieldInteger},
                 {"Name", kFieldString, 20},
                 {"Price", kFieldBcd, 0, 2},
                 {"Qty", kFieldSmallInt},
                 {"Notes", kFieldBlob, 0, 0, kSubtypeMemo}},
                {{"ByName", {"Name"}}, {"ByQty", {"Qty"}}, {"ByQtyDesc", {"Qty"}, false, false, true}});
    AppendRows("T", {{"1", "Pen", "1.50", "3", "blue"}, {"2", "Ink", "4.25", "1"}, {"3", "Pad", "2.00", "7"}});
  }

  // A prepared SELECT; the options decide whether a live result is wanted.
  std::unique_ptr<TQueryStatement> Prepared(std::string_view sql, bool live = false) {
    return Prepare(sql, {.requestLive = live});
  }



  static std::vector<std::string> VisibleNames(const TDataQuery& query) {
    std::vector<std::string> names;
    // Hidden fields hold aggregates taken out of expressions. Leaving them out gives the columns a
    // user would see, in select-list order.
    for (const auto& column : query.ResultFields)
      if (!column->Hidden) names.push_back(column->ResultName);
    return names;
  }

  // The 11949 message of a statement that must not prepare.
  std::string PrepareError(std::string_view sql) {
    std::string message;
    // EXPECT rather than ASSERT: a statement that prepares after all is reported with its text,
    // and the caller's remaining cases still run.
    EXPECT_EQ(CodeOf([&] { Prepared(sql); }, &message), KORVEX_SQLPARSE) << sql;
    return message;
  }
};

// Joins count copies without a separator at either end: Repeated("Id", 3) gives "Id, Id, Id", and
// a count of 0 gives an empty text.
std::string Repeated(std::string_view item, int count, std::string_view separator = ", ") {
  std::string text;
  for (int i = 0; i < count; ++i) {
    if (i > 0) text += separator;
    text += item;
  }
  return text;
}

TEST_F(SelectListTest, ColumnsAreExpandedAndNamed) {
  // Ten characters over the 60 a result name keeps. Both aliases are cut to the same 60 letters,
  // so the second gives up two more for its suffix: 58 + "_1" is 60 again.
  const std::string longAlias(70, 'a');
  // Repeated names take _1, _2 in column order, wherever they come from: in "Name, *, Name" the
  // star's own Name is the second and becomes Name_1. RecordID and RecordHash get a suffix at
  // their first use because those names are already taken. An unnamed expression is called
  // Expression, and an alias of that spelling joins the same numbering.
  const struct {
    std::string sql;
    std::vector<std::string> names;
  } cases[] = {
      {"SELECT * FROM T", {"Id", "Name", "Price", "Qty", "Notes"}},
      {"SELECT T.*, Name FROM T", {"Id", "Name", "Price", "Qty", "Notes", "Name_1"}},
      {"SELECT Name, *, Name FROM T", {"Name", "Id", "Name_1", "Price", "Qty", "Notes", "Name_2"}},
      {"SELECT SUM(Price) FROM T", {"Sum Of Price"}},
      {"SELECT SUM(Price * 2) FROM T", {"Sum Of Expr"}},
      {"SELECT LIST(Name) FROM T", {"List Of Name"}},
      {"SELECT LIST(Name || '') FROM T", {"List of Expr"}},
      {"SELECT COUNT(*) FROM T", {"Count Of *"}},
      {"SELECT COUNT(*), MAX(Price), AVG(Qty), STDDEV(Qty), RUNSUM(Qty), MIN(Id) FROM T",
       {"Count Of *", "Max Of Price", "Average Of Qty", "StdDev Of Qty", "Running Sum Of Qty", "Min Of Id"}},
      {"SELECT Name AS RecordID, Id AS RecordHash FROM T", {"RecordID_1", "RecordHash_1"}},
      {"SELECT Price * 2, Price + 1, Id AS Expression FROM T", {"Expression", "Expression_1", "Expression_2"}},
      {"SELECT SUM(Price) * 2 AS Doubled FROM T", {"Doubled"}},
      {"SELECT Name AS " + longAlias + ", Id AS " + longAlias + " FROM T",
       {std::string(60, 'a'), std::string(58, 'a') + "_1"}},
  };
  for (const auto& c : cases) {
    auto statement = Prepared(c.sql);
    EXPECT_THAT(VisibleNames(statement->Query()), ElementsAreArray(c.names)) << c.sql;
  }
}

TEST_F(SelectListTest, ColumnsAreBoundTypedAndNumbered) {
  auto statement = Prepared("SELECT Qty, SUM(Qty), SUM(Id), Price * 2, '' AS E, COUNT(*) FROM T GROUP BY Qty");
  const TDataQuery& query = statement->Query();
  // ASSERT, because the lines below index up to element 5 and would read past the end of a shorter
  // list.
  ASSERT_EQ(query.ResultFields.size(), 6u);
  const TResultField& plain = *query.ResultFields[0];
  // ColumnNo counts from 1 although ResultFields is indexed from 0. SourceFieldNo is the place in
  // T, where Qty is the fourth field.
  EXPECT_EQ(plain.ColumnNo, 1);
  EXPECT_EQ(plain.SourceFieldNo, 4);
  EXPECT_EQ(plain.TableName, "T");
  EXPECT_EQ(plain.SourceType, kFieldSmallInt);
  // SUM widens its argument's type.
  EXPECT_EQ(query.ResultFields[1]->SourceType, kFieldSmallInt);
  EXPECT_EQ(query.ResultFields[1]->ResultType, kFieldInteger);
  // The widening goes one step further for an Integer argument: SUM(Id) becomes a LargeInt, while
  // SUM(Qty) stops at Integer.
  EXPECT_EQ(query.ResultFields[2]->ResultType, kFieldLargeInt);
  EXPECT_EQ(query.ResultFields[2]->SourceFieldNo, 1);
  EXPECT_TRUE(query.ResultFields[3]->Computed);
  // The product keeps the Bcd type of Price; the integer constant does not change it.
  EXPECT_EQ(query.ResultFields[3]->SourceType, kFieldBcd);
  // An empty text makes a column of 512 characters.
  EXPECT_EQ(query.ResultFields[4]->SourceSize, 513);
  EXPECT_EQ(query.ResultFields[4]->ResultSize, 513);
  // COUNT(*) is tied to the table's first field.
  const TResultField& count = *query.ResultFields[5];
  // The field number and column name below are those of Id, so this flag is what tells COUNT(*)
  // from COUNT(Id).
  EXPECT_TRUE(count.CountAll);
  EXPECT_EQ(count.SourceFieldNo, 1);
  EXPECT_EQ(count.ColumnName, "Id");
  EXPECT_EQ(count.ResultName, "Count Of *");
  // One statement mixes all three kinds: Qty is plain, the SUMs and COUNT(*) are aggregates, and
  // Price * 2 is computed.
  EXPECT_TRUE(query.HasAggregates);
  EXPECT_TRUE(query.HasPlainColumns);
  EXPECT_TRUE(query.HasComputedColumns);
}

TEST_F(SelectListTest, AggregatesInsideExpressionsGetHiddenColumns) {
  auto statement = Prepared("SELECT Name, SUM(Price) * 2 + MAX(Qty) FROM T GROUP BY Name");
  const TDataQuery& query = statement->Query();
  ASSERT_EQ(query.ResultFields.size(), 4u);
  EXPECT_THAT(VisibleNames(query), ElementsAreArray({"Name", "Expression"}));
  // Hidden columns follow the visible ones in the order their aggregates appear in the expression:
  // SUM(Price) is column 3 and MAX(Qty) is column 4.
  const TResultField& sum = *query.ResultFields[2];
  const TResultField& max = *query.ResultFields[3];
  EXPECT_TRUE(sum.Hidden && max.Hidden);
  EXPECT_EQ(sum.AggregateKind, kAggregateSum);
  EXPECT_EQ(max.AggregateKind, kAggregateMax);
  // The expression now reads the hidden columns.
  const TExpToken& expression = *query.ResultFields[1]->Expression;
  EXPECT_TRUE(query.ResultFields[1]->OverAggregates);
  // Column 3 is ResultFields[2], the hidden SUM(Price). The cast is needed because the search
  // takes a non-const token.
  EXPECT_EQ(FindFirstColumnRef(const_cast<TExpToken*>(&expression))->FieldNo, 3);
  EXPECT_FALSE(ContainsAggregate(&expression));
}

TEST_F(SelectListTest, SelectListErrorsNameTheirPlace) {
  // With its quotes the literal has 602 characters. The message cites the first 100 of them, which
  // are the opening quote and 99 letters.
  const std::string wide = "'" + std::string(600, 'x') + "'";
  // Positions point at the offending item: column 15 is the X after "T.* AS". In the UNION cases,
  // column 39 is the surplus Qty of the second query, and column 42 is the only column of a second
  // query that is too short. The star counts after its expansion, so 5 fields and 1020 Ids make
  // 1025 columns, one over the limit.
  const struct {
    std::string sql;
    std::string message;
  } cases[] = {
      {"SELECT T.* AS X FROM T", "Invalid use of column correlation name X in SELECT SQL statement at line 1, column 15"},
      {"SELECT * AS X FROM T", "Invalid use of column correlation name X"},
      {"SELECT Q.* FROM T", "Expected column name but instead found"},
      {"SELECT Id, " + wide + " FROM T", "Maximum field size (512) exceeded for column expression " + wide.substr(0, 100)},
      {"SELECT NULL FROM T", "Invalid column expression in SELECT SQL statement at line 1, column 8"},
      {"SELECT Name, COUNT(*) FROM T",
       "Invalid use of aggregate function(s), the necessary GROUP BY clause is missing in SELECT SQL statement "
       "at line 1, column 14"},
      {"SELECT " + Repeated("Id", 1025) + " FROM T", "Maximum number of columns (1024) exceeded"},
      {"SELECT *, " + Repeated("Id", 1020) + " FROM T", "Maximum number of columns (1024) exceeded"},
      {"SELECT Name FROM T ORDER BY 2", "Expected column number but instead found 2"},
      {"SELECT Name FROM T ORDER BY Nope", "Expected column name but instead found Nope"},
      {"SELECT Notes FROM T ORDER BY 1", "Invalid ORDER BY BLOB column number"},
      {"SELECT Notes FROM T ORDER BY Notes", "Invalid ORDER BY BLOB column name"},
      {"SELECT Name FROM T ORDER BY " + Repeated("Name", 1025), "Maximum number of ORDER BY columns (1024) exceeded"},
      {"SELECT Notes, COUNT(*) FROM T GROUP BY Notes", "Invalid GROUP BY BLOB column name"},
      {"SELECT Notes, COUNT(*) FROM T GROUP BY 1", "Invalid GROUP BY BLOB column number"},
      {"SELECT Name, COUNT(*) FROM T GROUP BY Qty", "Expected column name but instead found Qty"},
      {"SELECT DISTINCT Name, Notes FROM T", "Invalid DISTINCT BLOB column"},
      {"SELECT Name, SUM(Price) FROM T GROUP BY Name HAVING MAX(Price) > 1",
       "Expression in HAVING clause not found in source columns"},
      {"SELECT Name FROM T UNION SELECT Name, Qty FROM T",
       "The number of columns in queries involved in a UNION, INTERSECT, or EXCEPT operation must match in SELECT "
       "SQL statement at line 1, column 39"},
      {"SELECT Name, Qty FROM T UNION ALL SELECT Name FROM T",
       "must match in SELECT SQL statement at line 1, column 42"},
      {"SELECT Notes FROM T UNION SELECT Notes FROM T", "without the ALL clause on queries containing BLOB columns"},
      {"SELECT Name FROM T UNION SELECT Qty FROM T", "Expected"},
  };
  // Only a part of the message is compared, so a case without "at line" leaves the position
  // unchecked.
  for (const auto& c : cases) EXPECT_THAT(PrepareError(c.sql), HasSubstr(c.message)) << c.sql;
}

TEST_F(SelectListTest, HavingReadsTheResultColumns) {
  auto statement = Prepared("SELECT Name, SUM(Price) FROM T GROUP BY Name HAVING SUM(Price) > 2 AND Name <> 'x'");
  const TExpToken& having = *statement->Query().HavingExpression;
  // SUM(Price) became a reference to column 2.
  const TExpToken* column = FindFirstColumnRef(const_cast<TExpToken*>(&having));
  ASSERT_NE(column, nullptr);
  // The number is a place in the select list, not in the table: SUM(Price) is result column 2,
  // while Price is field 3 of T.
  EXPECT_EQ(column->FieldNo, 2);
  EXPECT_FALSE(ContainsAggregate(&having));
}

TEST_F(SelectListTest, LiveOnlyWhereTheTablesOwnCursorCanServe) {
  // Each case asks for a live result, so false means that the statement's form rules it out. An
  // ORDER BY needs an index that matches its columns, direction and case. DISTINCT, aggregates,
  // TOP and INTO exclude a live result even without an ORDER BY.
  const struct {
    std::string sql;
    bool live;
  } cases[] = {
      {"SELECT Name FROM T", true},
      {"SELECT * FROM T WHERE Qty > 1", true},
      {"SELECT UPPER(Name), Qty * 2 FROM T", true},
      {"SELECT REPEAT(Name, Qty) FROM T", false},  // may outgrow its column
      {"SELECT Name FROM T ORDER BY Name", true},         // ByName delivers it
      {"SELECT Name FROM T ORDER BY Name DESC", false},   // no index in that direction
      {"SELECT Qty FROM T ORDER BY Qty", true},           // ByQty
      {"SELECT Qty FROM T ORDER BY Qty DESC", true},  // ByQtyDesc
      {"SELECT Qty, Id FROM T ORDER BY Qty DESC, Id", false},
      {"SELECT Name FROM T ORDER BY Name NOCASE", false}, // ByName keeps case
      {"SELECT Id FROM T ORDER BY Id", false},
      {"SELECT DISTINCT Name FROM T", false},
      {"SELECT COUNT(*) FROM T", false},
      {"SELECT Name FROM T TOP 2", false},
      {"SELECT Name INTO Copy FROM T", false},
  };
  for (const auto& c : cases) {
    // A live request that cannot be met is no error: the statement still prepares, and only the
    // flag shows the outcome.
    auto statement = Prepared(c.sql, true);
    EXPECT_EQ(statement->Query().ResultIsLive != 0, c.live) << c.sql;
  }
  // The same text as the first case, which is live when asked for, so the missing request alone
  // makes the difference.
  EXPECT_FALSE(Prepared("SELECT Name FROM T")->Query().ResultIsLive) << "live only on request";
}

TEST_F(SelectListTest, OrderByIndexAndOptimizableAggregates) {
  auto ordered = Prepared("SELECT Name, Qty FROM T ORDER BY 2", true);
  EXPECT_TRUE(ordered->Query().OrderByIndexUsable);
  // This 2 is the number of the index ByQty. It only happens to equal the 2 in ORDER BY, which
  // selects Qty as the second result column.
  EXPECT_EQ(ordered->Query().OrderByIndex, 2);
  auto descending = Prepared("SELECT Name, Qty FROM T ORDER BY Qty DESC", true);
  // The descending order picks ByQtyDesc, index 3, rather than ByQty read backwards.
  EXPECT_EQ(descending->Query().OrderByIndex, 3);

  auto computed = Prepared("SELECT Qty * 2 FROM T ORDER BY 1");
  EXPECT_TRUE(computed->Query().OrderByHasComputedColumn);

  // An ORDER BY wider than any index is no table's order, and too wide for
  // the result's own index.
  EXPECT_EQ(CodeOf([&] { Prepared("SELECT Name FROM T ORDER BY " + Repeated("Name", 200) + " TOP 1", true); }),
            KORVEX_SQLPARSE);

  auto maxName = Prepared("SELECT MAX(Name) FROM T");
  EXPECT_TRUE(maxName->Query().OptimizableAggregate);
  // ByName is index 1 and has the largest Name at one end, so no scan of the rows is needed.
  EXPECT_EQ(maxName->Query().AggregateIndex, 1);
  // COUNT(*) qualifies without any index, whereas MAX(Price) below fails for want of one.
  EXPECT_TRUE(Prepared("SELECT COUNT(*) FROM T")->Query().OptimizableAggregate);
  EXPECT_FALSE(Prepared("SELECT MAX(Price) FROM T")->Query().OptimizableAggregate);
  // Each of the two would qualify by its index alone; together in one select list they do not.
  EXPECT_FALSE(Prepared("SELECT MAX(Name), MIN(Name) FROM T")->Query().OptimizableAggregate);
}

}  // namespace
}  // namespace korvex::sql_test
