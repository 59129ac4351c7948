// libFuzzer target for the SQL statement parser: the whole text of one
// statement, as users, scripts and client programs send it.
//
// Whatever the input, preparing must either raise the engine's parsing error
// 11949 at a position inside the text, or give a query whose every part can
// be walked; a statement prepared from the query's own statement text (when
// it holds no masked password) must give the same kind, tables and
// parameters. Anything else (a crash, a sanitizer report, a leak, another
// exception) is a finding.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/expr/exp_tree.h"
#include "engine/sql/query.h"
#include "engine/sql/query_statement.h"
#include "engine/support/engine_error.h"

namespace {

using namespace korvex;

class FuzzDatabase : public TSqlDatabase {
 public:
  std::string GetDisplayName() const override { return "Fuzz"; }
  bool IsServerSession() const override { return false; }
  bool IsMemoryDatabase() const override { return false; }
  std::string GetDatabaseName() const override { return "/fuzz"; }
  void CheckDatabaseRight(std::string_view, TDatabaseRight) override {}
};

// Touches every node object and tree of the query and its children; returns
// the number of source tables of the whole query.
size_t Walk(const TDataQuery& query) {
  if (query.Kind < kQuerySelect || query.Kind > kQueryCommit) __builtin_trap();
  size_t tables = query.SourceTables.size();
  for (const auto& table : query.SourceTables) {
    if (table->TableName.size() > 255 || table->CorrelationName.size() > 255) __builtin_trap();
  }
  for (const auto& join : query.JoinExpressions) (void)ExpressionToText(join->Condition.get());
  for (const auto& field : query.ResultFields) (void)ExpressionToText(field->Expression.get());
  for (const auto& field : query.AggregateFields) (void)ExpressionToText(field->Expression.get());
  for (const auto& field : query.UpdateFields) (void)ExpressionToText(field->ColumnToken.get());
  for (const auto& value : query.UpdateValues) (void)ExpressionToText(value->Value.get());
  for (const auto& item : query.OrderByFields) (void)ExpressionToText(item->Expression.get());
  for (const auto& item : query.GroupByFields) (void)ExpressionToText(item->Expression.get());
  for (const auto& field : query.CreateFields) (void)ExpressionToText(field->NameToken.get());
  for (const auto& index : query.CreateIndexes) {
    for (const auto& field : index->Fields) (void)ExpressionToText(field->ColumnToken.get());
  }
  (void)ExpressionToText(query.WhereExpression.get());
  (void)ExpressionToText(query.HavingExpression.get());
  for (const auto& sub : query.SubQueries) tables += Walk(*sub);
  for (const auto& part : query.SetQueries) tables += Walk(*part);
  return tables;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  FuzzDatabase database;
  TQueryStatement statement(database);
  try {
    statement.Prepare(text, 3, 7);
  } catch (const EKORVEXEngineError& error) {
    if (error.ErrorCode() != KORVEX_SQLPARSE || error.ErrorLine() < 3) __builtin_trap();
    if (statement.ParamCount() != 0) __builtin_trap();
    return 0;
  }
  for (const TExpToken* parameter : statement.Params()) {
    if (parameter->Kind != kTokenConstantValue) __builtin_trap();
  }
  const size_t tables = Walk(statement.Query());

  // The statement text says the same again, unless a password in it is
  // masked.
  const std::string again = statement.Query().StatementText();
  if (again.find(kMaskedPassword) != std::string::npos) return 0;
  const uint8_t kind = statement.Kind();
  const int32_t parameters = statement.ParamCount();
  TQueryStatement second(database);
  second.Prepare(again, 1, 1);
  if (second.Kind() != kind || second.ParamCount() != parameters || Walk(second.Query()) != tables) {
    __builtin_trap();
  }
  return 0;
}
