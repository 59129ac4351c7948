// The tables an expression refers to, and the WHERE analysis that keeps
// one-table conditions in the WHERE clause and moves conditions over
// several tables to the conditions tested on every combined row.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/expr/exp_tree.h"
#include "engine/sql/query.h"
#include "engine/sql/query_statement.h"
#include "engine/sql/tests/sql_test_database.h"

namespace korvex::sql_test {
namespace {

// A true result means neither list alone covers the union, so the expression depends on tables
// that no single side names. "A" with "B" returns true yet still yields "A;B", which lets a caller
// accept the pair. A third table, as in "A;B" with "C", returns true and empties the result. Names
// match without regard to case.
TEST(QueryTableNamesTest, MergeTableReferences) {
  struct Case {
    const char* a;
    const char* b;
    const char* merged;
    bool tooMany;
  };
  const Case cases[] = {
      {"", "", "", false},          {"A", "", "A", false},         {"", "b", "b", false},
      {"A", "a", "A", false},       {"A", "B", "A;B", true},       {"A;B", "b", "A;B", false},
      {"B", "A;B", "A;B", false},   {"A;B", "B;a", "A;B", false},  {"A;B", "C", "", true},
      {"A;B", "A;C", "", true},
  };
  for (const Case& c : cases) {
    // The junk start value shows that the output is overwritten in every case, including those
    // that expect an empty list.
    std::string merged = "junk";
    EXPECT_EQ(TDataQuery::MergeTableReferences(c.a, c.b, merged), c.tooMany) << c.a << " + " << c.b;
    EXPECT_EQ(merged, c.merged) << c.a << " + " << c.b;
  }
}

// Both tables have an Id, but only Beta has Y, so an unqualified Y in the cases below has to
// resolve to B.
class QueryTableRefsTest : public SqlDatabase {
 protected:
  // The source tables are added by hand instead of being parsed from a FROM clause. Both entries
  // need their names before OpenSourceTables runs, because it opens what they name.
  QueryTableRefsTest() {
    CreateTable("Alpha", {{"Id", kFieldInteger}, {"X", kFieldInteger}});
    CreateTable("Beta", {{"Id", kFieldInteger}, {"Y", kFieldString, 10}});
    statement_ = std::make_unique<TQueryStatement>(*database_);
    for (const auto& [name, alias] : {std::pair{"Alpha", "A"}, std::pair{"Beta", "B"}}) {
      query().SourceTables.push_back(std::make_unique<TSourceTable>(query()));
      query().SourceTables.back()->SetCorrelationName(alias);
      query().SourceTables.back()->SetTableName(name);
    }
    query().OpenSourceTables();
  }

  TDataQuery& query() { return statement_->Query(); }

  // The parser belongs to the statement and is pointed at this query so that column names resolve
  // against its source tables. NextToken has to load the first token before ParseExpression can
  // look at it. The caller owns the returned tree.
  TExpTree Parse(std::string_view text) {
    TExpressionParser& parser = statement_->Parser();
    parser.SetQuery(&query());
    parser.SetText(text, 1, 1);
    parser.NextToken();
    return parser.ParseExpression(kParseConditions | kParseQualifiedNames | kParseParameters | kParseSubQueries);
  }

  std::unique_ptr<TQueryStatement> statement_;
};

TEST_F(QueryTableRefsTest, TableReferencesOfExpressions) {
  struct Case {
    const char* text;
    const char* names;
    bool tooMany;
    bool twoTableComparison;
  };
  // A comparison of one column from each table is the accepted two-table form, and ANDing A.X = 1
  // to it adds no new table. Two separate one-table conditions, or a sum such as A.Id + B.Id,
  // count as too many.
  const Case cases[] = {
      {"A.Id = 1", "A", false, false},
      {"1 = 1", "", false, false},
      {"Y = 'x'", "B", false, false},
      {"NOT (A.X = 2)", "A", false, false},
      {"A.Id = B.Id", "A;B", false, true},
      {"A.Id = B.Id AND A.X = 1", "A;B", false, true},
      {"NOT (A.Id = B.Id)", "A;B", false, true},
      {"A.Id = 1 AND B.Id = 2", "", true, false},
      {"A.Id + B.Id = 3", "", true, false},
      {"A.X IN (1, 2)", "A", false, false},
      {"A.X BETWEEN B.Id AND 3", "", true, false},
      {"UPPER(Y) = 'X'", "B", false, false},
      {"A.X IN (SELECT Id FROM Beta)", "", true, false},
  };
  for (const Case& c : cases) {
    TExpTree tree = Parse(c.text);
    std::string names = "junk";
    EXPECT_EQ(query().GetTableReferences(tree.get(), names), c.tooMany) << c.text;
    // Names are compared only for a false result, since a merge that reports too many may leave
    // either a pair or an empty text.
    if (!c.tooMany) EXPECT_EQ(names, c.names) << c.text;
    EXPECT_EQ(query().IsTwoTableComparison(tree.get()), c.twoTableComparison) << c.text;
  }
  EXPECT_EQ(query().FindSourceTable("b"), query().SourceTables[1].get());
  // An empty name finds the first source table.
  EXPECT_EQ(query().FindSourceTable(""), query().SourceTables[0].get());
  EXPECT_EQ(query().FindSourceTable("Beta"), nullptr) << "tables are found by correlation name";
}

TEST_F(QueryTableRefsTest, ExtractJoinConditionsMovesWhatNamesSeveralTables) {
  struct Case {
    const char* where;
    const char* remaining;  // "" when nothing is left
    const char* joinedRow;  // "" when nothing moved
  };
  // AND is split into its parts, so A.Id = 1 stays while the OR beside it moves. An OR moves
  // whole, because neither branch alone decides whether a row passes. A constant on the left is
  // turned round, so 5 < A.Id becomes A.Id > 5. The expected texts carry no brackets even where
  // the tree groups an OR below an AND.
  const Case cases[] = {
      {"A.Id = 1 AND A.X = 2", "A.Id = 1 AND A.X = 2", ""},
      {"A.Id = 1 AND B.Y = 'b'", "A.Id = 1 AND B.Y = 'b'", ""},
      {"5 < A.Id", "A.Id > 5", ""},
      {"A.Id = 1 OR B.Id = 2", "", "A.Id = 1 OR B.Id = 2"},
      {"A.Id = B.Id OR A.X = 1", "", "A.Id = B.Id OR A.X = 1"},
      {"NOT (A.Id = B.Id)", "", "NOT A.Id = B.Id"},
      {"A.Id = 1 AND (A.X = 1 OR B.Id = 2)", "A.Id = 1", "A.X = 1 OR B.Id = 2"},
      {"(A.X = 1 OR B.Id = 2) AND A.Id = 1", "A.Id = 1", "A.X = 1 OR B.Id = 2"},
      {"(A.X = 1 OR B.Id = 2) AND (A.X BETWEEN B.Id AND 3)", "", "A.X = 1 OR B.Id = 2 AND A.X BETWEEN B.Id AND 3"},
      {"A.Id = 1 AND A.X IN (SELECT Id FROM Beta) AND B.Id = 3", "A.Id = 1 AND B.Id = 3", "IN"},
  };
  for (const Case& c : cases) {
    // One query serves all cases, so both trees and both flags are set again before each
    // extraction.
    query().WhereExpression = Parse(c.where);
    query().HasWhere = 1;
    query().JoinedRowConditions.reset();
    query().HasJoinedRowConditions = 0;
    query().ExtractJoinConditions();
    EXPECT_EQ(ExpressionToText(query().WhereExpression.get()), c.remaining) << c.where;
    EXPECT_EQ(query().HasWhere != 0, *c.remaining != 0) << c.where;
    const std::string joined = ExpressionToText(query().JoinedRowConditions.get());
    // IN is a marker, not a full expected text: the moved condition holds a subquery, and only the
    // presence of the operator is checked.
    if (std::string_view(c.joinedRow) == "IN")
      EXPECT_NE(joined.find("IN"), std::string::npos) << c.where << ": " << joined;
    else
      EXPECT_EQ(joined, c.joinedRow) << c.where;
    EXPECT_EQ(query().HasJoinedRowConditions != 0, !joined.empty()) << c.where;
  }
}

TEST_F(QueryTableRefsTest, ConditionsAddUpWithAnd) {
  query().AddWhereCondition(Parse("A.Id = 1"));
  query().AddWhereCondition(Parse("A.X = 2"));
  EXPECT_EQ(query().HasWhere, 1);
  EXPECT_EQ(ExpressionToText(query().WhereExpression.get()), "A.Id = 1 AND A.X = 2");
  // Candidate row conditions are kept in a tree of their own, apart from the WHERE tree built
  // above.
  query().AddCandidateRowCondition(Parse("B.Id = 3"));
  EXPECT_EQ(query().HasCandidateRowConditions, 1);
  EXPECT_EQ(ExpressionToText(query().CandidateRowConditions.get()), "B.Id = 3");

  // A WHERE part over two tables that no analysis took is an internal error.
  EXPECT_EQ(CodeOf([&] { query().DistributeWhereConditions(0, Parse("A.X BETWEEN B.Id AND 3").get()); }),
            KORVEX_SQLEXEC);
}

}  // namespace
}  // namespace korvex::sql_test
