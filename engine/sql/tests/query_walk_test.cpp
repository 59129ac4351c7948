// The walk over the combined rows of a query's source tables: the order of
// the rows along the joins, NULL rows of left outer joins, the backward
// walk, conditions that decide once, table filters and resuming after a
// deletion. The tables are opened and joined by hand, as the preparation
// leaves them.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/expr/exp_tree.h"
#include "engine/sql/query.h"
#include "engine/sql/query_statement.h"
#include "engine/sql/tests/sql_test_database.h"
#include "platform/core/byte_codec.h"

namespace korvex::sql_test {
namespace {

// Checks the joined-row walk by comparing the Ids it visits, written as texts such as "1.10.200",
// with expected lists. A test adds tables to a query, joins them, calls Open and then steps with
// the First/Next or Last/Prior calls. Every text is read from the tables' current rows, so it must
// be taken before the next step. The fixture is built anew for each test, so a deletion in one
// test doesn't reach another.
class QueryWalkTest : public SqlDatabase {
 protected:
  QueryWalkTest() {
    // Ids have one digit in A, two in B and three in C, so a part of a combined text shows its
    // table. E stays empty for the cases without rows.
    for (const auto& [name, ids] : std::vector<std::pair<std::string, std::vector<Row>>>{
             {"A", {{"1"}, {"2"}, {"3"}}}, {"B", {{"10"}, {"20"}}}, {"C", {{"100"}, {"200"}}}, {"E", {}}}) {
      CreateTable(name, {{"Id", kFieldInteger}});
      AppendRows(name, ids);
    }
  }

  // The returned reference survives later additions, because the vector holds pointers to
  // separately allocated tables. It ends when the table is popped.
  TSourceTable& AddTable(TDataQuery& query, const std::string& name) {
    query.SourceTables.push_back(std::make_unique<TSourceTable>(query));
    query.SourceTables.back()->SetTableName(name);
    return *query.SourceTables.back();
  }

  // The empty expression tree sets no join condition, so every pair of rows matches. The order of
  // calls matters: among the joins of one table, the last added moves fastest.
  static void Join(TSourceTable& from, TSourceTable& to, uint8_t kind) {
    from.Joins.push_back(std::make_unique<TJoin>(from, to, TExpTree{}, kind));
  }

  // The Id of the table's current row, read as an expression reads it.
  static std::string Id(TSourceTable& table) {
    TExpToken column;
    column.Kind = kTokenColumnName;
    column.Source = &table;
    column.FieldNo = 1;
    TDataQuery::GetSourceColumnValue(nullptr, nullptr, column);
    // Tested before decoding, so a NULL row of an outer join or a table at its end gives "NULL"
    // instead of a number.
    if (column.IsNull != 0) return "NULL";
    return std::to_string(static_cast<int32_t>(varnis::platform::DecodeFixed32(column.Value.data())));
  }

  static std::string Combined(const TDataQuery& query) {
    std::string row;
    // Parts follow the order of SourceTables, not that of the joins.
    for (const auto& table : query.SourceTables) row += (row.empty() ? "" : ".") + Id(*table);
    return row;
  }

  static std::vector<std::string> Forward(TDataQuery& query) {
    std::vector<std::string> rows;
    for (bool more = query.FirstJoinedRow(); more; more = query.NextJoinedRow()) rows.push_back(Combined(query));
    return rows;
  }

  static std::vector<std::string> Backward(TDataQuery& query) {
    std::vector<std::string> rows;
    for (bool more = query.LastJoinedRow(); more; more = query.PriorJoinedRow()) rows.push_back(Combined(query));
    return rows;
  }

  // Call it after the tables are added; each then has an open cursor and a record buffer for the
  // walk.
  static void Open(TDataQuery& query) {
    query.OpenSourceTables();
    query.AllocateSourceRecordBuffers();
  }
};

TEST_F(QueryWalkTest, JoinsAdvanceLikeAnOdometer) {
  using Rows = std::vector<std::string>;
  struct Case {
    const char* name;
    std::vector<std::string> tables;
    // Joins as (from, to, kind) by table position.
    std::vector<std::tuple<int, int, uint8_t>> joins;
    Rows rows;
  };
  // With A joined to B and C, C runs out after 1.10.200, so it starts over while B steps, giving
  // 1.20.100. A steps only after 1.20.200.
  const Case cases[] = {
      {"one table", {"A"}, {}, {"1", "2", "3"}},
      {"every pair, the first table outside", {"A", "B"}, {{0, 1, kJoinCartesian}},
       {"1.10", "1.20", "2.10", "2.20", "3.10", "3.20"}},
      {"two joins of one table: the last moves fastest",
       {"A", "B", "C"},
       {{0, 1, kJoinCartesian}, {0, 2, kJoinCartesian}},
       {"1.10.100", "1.10.200", "1.20.100", "1.20.200", "2.10.100", "2.10.200", "2.20.100", "2.20.200",
        "3.10.100", "3.10.200", "3.20.100", "3.20.200"}},
      {"a chain: the table behind the second moves fastest",
       {"A", "B", "C"},
       {{0, 1, kJoinCartesian}, {1, 2, kJoinCartesian}},
       {"1.10.100", "1.10.200", "1.20.100", "1.20.200", "2.10.100", "2.10.200", "2.20.100", "2.20.200",
        "3.10.100", "3.10.200", "3.20.100", "3.20.200"}},
      {"an empty inner table gives no row", {"A", "E"}, {{0, 1, kJoinCartesian}}, {}},
      {"an empty table of a left outer join reads as NULL", {"A", "E"}, {{0, 1, kJoinLeftOuter}},
       {"1.NULL", "2.NULL", "3.NULL"}},
      {"an empty driving table gives no row", {"E", "A"}, {{0, 1, kJoinCartesian}}, {}},
  };
  for (const Case& c : cases) {
    // A new statement per case keeps tables and joins of the previous case out.
    TQueryStatement statement(*database_);
    TDataQuery& query = statement.Query();
    for (const std::string& name : c.tables) AddTable(query, name);
    for (const auto& [from, to, kind] : c.joins)
      Join(*query.SourceTables[static_cast<size_t>(from)], *query.SourceTables[static_cast<size_t>(to)], kind);
    Open(query);
    EXPECT_EQ(Forward(query), c.rows) << c.name;
    // A second walk starts again from the first row.
    EXPECT_EQ(Forward(query), c.rows) << c.name << " (again)";
  }
}

TEST_F(QueryWalkTest, SingleTableWalksBackwardAndNumbersItsTables) {
  TQueryStatement statement(*database_);
  TDataQuery& query = statement.Query();
  TSourceTable& a = AddTable(query, "A");
  TSourceTable& b = AddTable(query, "B");
  Open(query);
  EXPECT_EQ(a.Level, 1);
  EXPECT_EQ(b.Level, 2);
  EXPECT_EQ(query.LocaleId, a.Cursor->GetLocaleID());
  EXPECT_TRUE(a.Cursor->IsReadOnly()) << "a SELECT that is not live reads its tables read-only";
  // B was needed only for the numbering and has no join to A. From here on b refers to a destroyed
  // table.
  query.SourceTables.pop_back();
  EXPECT_EQ(Backward(query), (std::vector<std::string>{"3", "2", "1"}));
  EXPECT_EQ(a.AtBof, 1);
  EXPECT_EQ(Id(a), "NULL") << "at an end the row reads as NULL";
}

// Builds a verified condition of the query from its text.
TExpTree Condition(TQueryStatement& statement, TDataQuery& query, std::string_view text) {
  TExpressionParser& parser = statement.Parser();
  parser.SetQuery(&query);
  parser.SetText(text, 1, 1);
  // Loads the first token, which ParseExpression starts from.
  parser.NextToken();
  TExpTree tree = parser.ParseExpression(kParseConditions | kParseQualifiedNames | kParseParameters);
  query.VerifyCondition(tree.get(), 1);
  return tree;
}

TExpTree BooleanConstant(bool value) {
  TExpTree node(new TExpToken);
  node->Kind = kTokenConstantValue;
  node->DataType = kFieldBoolean;
  node->SetDataSize(2);
  node->Value[0] = value ? 1 : 0;
  return node;
}

TEST_F(QueryWalkTest, TableFiltersAndConditionsWithoutColumns) {
  TQueryStatement statement(*database_);
  TDataQuery& query = statement.Query();
  TSourceTable& a = AddTable(query, "A");
  TSourceTable& b = AddTable(query, "B");
  Join(a, b, kJoinCartesian);
  Open(query);
  a.TableFilter = Condition(statement, query, "A.Id <> 2");
  b.TableFilter = Condition(statement, query, "B.Id > 10");
  // Of the six pairs, the filter on A drops both with 2 and the filter on B drops those with 10.
  EXPECT_EQ(Forward(query), (std::vector<std::string>{"1.20", "3.20"}));

  // A joined-row condition without a column decides once: false reads no table.
  query.JoinedRowConditions = BooleanConstant(false);
  query.HasJoinedRowConditions = 1;
  a.Cursor->SetToBegin();
  // The walk above ran A to its end. With the flag cleared, a 0 after the next call shows that A
  // was not run to its end again.
  a.AtEof = 0;
  EXPECT_FALSE(query.FirstJoinedRow());
  EXPECT_EQ(a.AtEof, 0);
  query.JoinedRowConditions = BooleanConstant(true);
  EXPECT_TRUE(query.FirstJoinedRow());
  // The joined-row condition is still true, so the failure below comes from this condition alone.
  query.CandidateRowConditions = BooleanConstant(false);
  query.HasCandidateRowConditions = 1;
  EXPECT_FALSE(query.FirstJoinedRow());
}

TEST_F(QueryWalkTest, ResumeContinuesBehindADeletedRecord) {
  TQueryStatement statement(*database_);
  TDataQuery& query = statement.Query();
  query.RequestLive = 1;  // a writing statement opens its target writable
  TSourceTable& a = AddTable(query, "A");
  Open(query);
  ASSERT_TRUE(query.FirstJoinedRow());
  ASSERT_TRUE(query.NextJoinedRow());
  ASSERT_EQ(Id(a), "2");
  a.Cursor->DeleteRecord(a.RecordBuffer.data(), false);
  // Record 2 is gone, and resuming lands on 3 without skipping it. The second call finds nothing
  // behind 3.
  ASSERT_TRUE(query.ResumeJoinedRow());
  EXPECT_EQ(Id(a), "3");
  EXPECT_FALSE(query.ResumeJoinedRow());
  EXPECT_EQ(a.AtEof, 1);
  EXPECT_EQ(Forward(query), (std::vector<std::string>{"1", "3"}));
}

}  // namespace
}  // namespace korvex::sql_test
