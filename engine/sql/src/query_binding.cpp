// Column binding and evaluation: the column resolvers that the statement's
// verifier calls for every column of a tree, the column readers that the
// evaluator calls for every column of every row, and the small wrappers
// that verify and evaluate the query's conditions with them.
//
// A column bound to a source table holds that table as its Source and the
// table's field number as FieldNo; the reader takes the value from the
// table's current row (RecordBuffer). A column bound to a result column
// holds the result column's number; the reader takes the value from a
// record of a query's result cursor.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/core/custom_functions.h"
#include "engine/core/engine.h"
#include "engine/core/wide_text_values.h"
#include "engine/expr/exp_optimizer.h"
#include "engine/expr/exp_typing.h"
#include "engine/expr/exp_verifier.h"
#include "engine/sql/query.h"
#include "engine/sql/query_statement.h"
#include "engine/support/engine_error.h"
#include "engine/support/field_types.h"
#include "platform/core/byte_codec.h"

namespace korvex {

namespace {

// The engine's custom functions, as evaluations of statements call them.
TEngineFunctions& StatementFunctions() {
  static TEngineFunctions functions(Engine());
  return functions;
}

// The query that made the column node; the resolving query for a node that
// names none.
TDataQuery& OwningQuery(TExpQueryOwner* owner, const TExpToken& column) {
  if (auto* query = dynamic_cast<TDataQuery*>(column.Query)) return *query;
  return *static_cast<TDataQuery*>(owner);
}

// A sub-query runs before any row of its outer statement exists, so a
// column of the outer statement inside it has no value to read: such a
// column is refused here with a message that says so, instead of the
// verifier's plain unknown-column error. A qualifier that names an outer
// table tells at once; an unqualified name tells once the outer tables are
// open.
void RefuseOuterColumn(TDataQuery& query, const TExpToken& column) {
  // A qualifier of the query's own tables: the column is just unknown.
  if (!column.TableName.empty() && query.FindSourceTable(column.TableName) != nullptr) return;
  for (TDataQuery* outer = query.ParentQuery; outer != nullptr; outer = outer->ParentQuery) {
    bool outerColumn = false;
    if (!column.TableName.empty()) {
      outerColumn = outer->FindSourceTable(column.TableName) != nullptr;
    } else {
      for (const auto& table : outer->SourceTables) {
        if (table->GetFieldNumber(column.Name) != 0) outerColumn = true;
      }
    }
    if (!outerColumn) continue;
    const std::string name = column.TableName.empty() ? column.Name : column.TableName + "." + column.Name;
    query.Statement->Verifier().RaiseErrorAt(
        column.Line, column.Column,
        "Sub-queries that refer to the outer query are not supported: column " + name +
            " belongs to a table of the outer query");
  }
}

bool BindSourceColumn(TDataQuery& query, TExpToken& column) {
  if (column.TableName.empty()) query.RefuseAmbiguousColumn(column);
  int16_t number = 0;
  TSourceTable* table = query.FindColumnTable(column.TableName, column.Name, number, false);
  if (table == nullptr) {
    RefuseOuterColumn(query, column);
    return false;
  }
  const TFieldDesc& desc = table->Cursor->GetTableFieldDesc(number);
  column.Source = table;
  column.FieldNo = number;
  column.TableName = table->CorrelationName;
  SetColumnNodeType(column, desc);
  return true;
}

bool IsAggregateCall(const TExpToken* node) {
  return node != nullptr && node->Kind == kTokenFunctionName && IsAggregateFunctionCode(node->Code);
}

}  // namespace

void TDataQuery::RefuseAmbiguousColumn(const TExpToken& column) {
  if (SourceTables.size() < 2) return;
  std::vector<const TSourceTable*> owners;
  for (const auto& table : SourceTables) {
    if (table->GetFieldNumber(column.Name) != 0) owners.push_back(table.get());
  }
  if (owners.size() < 2) return;
  std::sort(owners.begin(), owners.end(),
            [](const TSourceTable* a, const TSourceTable* b) { return CompareByFromPosition(*a, *b) < 0; });
  std::string tables;
  for (size_t i = 0; i < owners.size(); ++i) {
    if (i > 0) tables += i + 1 == owners.size() ? " and " : ", ";
    tables += owners[i]->CorrelationName;
  }
  Statement->Verifier().RaiseErrorAt(column.Line, column.Column,
                                     "Ambiguous column name " + column.Name + ": it belongs to the tables " + tables +
                                         "; qualify it with a table name or correlation name");
}

// ---- Column resolvers -------------------------------------------------------------------

bool TDataQuery::ResolveSourceColumn(TExpQueryOwner* owner, TExpToken& column) {
  return BindSourceColumn(OwningQuery(owner, column), column);
}

bool TDataQuery::ResolveConditionColumn(TExpQueryOwner* owner, TExpToken& column) {
  TDataQuery& resolving = *static_cast<TDataQuery*>(owner);
  auto* subQuery = dynamic_cast<TDataQuery*>(column.Query);
  // The column that stands for the result of an IN (SELECT ...).
  if (subQuery != nullptr && subQuery != &resolving && subQuery->SubQueryRole == TSubQueryRole::kInCondition) {
    if (subQuery->ResultFields.empty()) return false;
    const TResultField& result = *subQuery->ResultFields.front();
    if (subQuery->ResultIsLive == 0) {
      column.Source = nullptr;
      column.TableName = result.TableName;
      column.FieldNo = static_cast<int16_t>(result.ColumnNo);
      column.Name = result.ResultName;
      SetColumnNodeType(column, result.SourceType, result.SourceSubType, result.SourceSize, result.SourceScale);
      return true;
    }
    column.Name = result.ColumnName;
    return BindSourceColumn(*subQuery, column);
  }
  return BindSourceColumn(subQuery != nullptr ? *subQuery : resolving, column);
}

bool TDataQuery::ResolveAggregateArgument(TExpQueryOwner* owner, TExpToken& column) {
  // Only the arguments of aggregate calls read source columns; every other
  // column of HAVING names a result column and is bound in the second pass.
  if (!IsAggregateCall(column.Parent)) return true;
  return ResolveSourceColumn(owner, column);
}

bool TDataQuery::ResolveResultColumn(TExpQueryOwner* owner, TExpToken& column) {
  TDataQuery& query = *static_cast<TDataQuery*>(owner);
  int16_t number = 0;
  TResultField* result = query.FindResultColumn(true, column.Name, number, column.TableName);
  if (result == nullptr) return false;
  column.Source = nullptr;
  column.FieldNo = number;
  column.TableName = result->TableName;
  SetColumnNodeType(column, result->ResultType, result->ResultSubType, result->ResultSize, result->ResultScale);
  return true;
}

// ---- Column readers ---------------------------------------------------------------------

void TDataQuery::ReadColumnValue(TDataCursor& cursor, const TFieldDesc& desc, const uint8_t* record,
                                 TExpToken& column) {
  column.IsNull = 1;
  bool isNull = true;
  if (desc.Type() == kFieldBlob) {
    cursor.ReadFieldValue(desc, record, nullptr, isNull);
    const bool memo = desc.Subtype() == kSubtypeMemo;
    if (isNull) {
      // A NULL memo is the empty text; any other NULL BLOB has no bytes.
      column.SetDataSize(memo ? 1 : 0);
      if (memo) column.Value[0] = 0;
      return;
    }
    // Every BLOB value node holds its bytes and a zero that its size
    // counts: the expression machinery (the record-field view of a node, the
    // cursor's own column reader) takes size - 1 bytes of any BLOB, so a
    // binary BLOB without the zero would lose its last byte.
    std::vector<uint8_t> contents;
    cursor.ReadBlobContents(desc, record, contents);
    const size_t size = contents.size() + 1;
    if (size > static_cast<size_t>(kExpMaxTextValueSize)) cursor.RaiseTableError(KORVEX_INVALIDBLOBLEN);
    column.SetDataSize(static_cast<int32_t>(size));
    if (!contents.empty()) std::memcpy(column.Value.data(), contents.data(), contents.size());
    column.Value[contents.size()] = 0;
    column.IsNull = 0;
    return;
  }
  const int32_t storage = desc.StorageSize();
  column.SetDataSize(storage);
  cursor.ReadFieldValue(desc, record, column.Value.data(), isNull);
  if (IsWideTextField(desc)) {
    const std::vector<uint8_t> units(column.Value.begin(), column.Value.begin() + storage);
    ReadWideTextInto(units.data(), units.size(), column);
    column.SubType = kSubtypeNone;
  } else if (desc.Type() == kFieldString) {
    // The text up to its zero, and the zero.
    const size_t length = strnlen(reinterpret_cast<const char*>(column.Value.data()), static_cast<size_t>(storage));
    column.Value[length] = 0;
    column.SetDataSize(static_cast<int32_t>(length) + 1);
  }
  column.IsNull = isNull ? 1 : 0;
}

void TDataQuery::GetSourceColumnValue(void* /*context*/, const void* /*record*/, TExpToken& column) {
  auto* table = dynamic_cast<TSourceTable*>(column.Source);
  if (table == nullptr || table->Cursor == nullptr || table->RecordBuffer.empty()) {
    column.IsNull = 1;
    return;
  }
  TDataCursor& cursor = *table->Cursor;
  ReadColumnValue(cursor, cursor.GetTableFieldDesc(column.FieldNo), table->RecordBuffer.data(), column);
}

void TDataQuery::GetResultColumnValue(void* context, const void* record, TExpToken& column) {
  auto& query = *static_cast<TDataQuery*>(context);
  TDataCursor* cursor = query.ResultCursor;
  if (cursor == nullptr || record == nullptr) {
    column.IsNull = 1;
    return;
  }
  column.Source = cursor;
  ReadColumnValue(*cursor, cursor->GetFieldDesc(column.FieldNo), static_cast<const uint8_t*>(record), column);
}

// ---- Verification -----------------------------------------------------------------------

namespace {

void VerifyBooleanTree(TDataQuery& query, TExpToken* tree, TExpColumnResolver resolver, AllowNull allowNull,
                       AllowNull booleanAllowNull) {
  if (tree == nullptr) return;
  TExpressionVerifier& verifier = query.Statement->Verifier();
  query.UseColumnResolver(std::move(resolver));
  verifier.Verify(tree, MakeConditions::kYes, allowNull);
  verifier.CheckType(*tree, exp_rules::kBoolean, booleanAllowNull);
}

AllowNull AllowNullOf(uint8_t verifyFlag) { return verifyFlag != 0 ? AllowNull::kYes : AllowNull::kNo; }

}  // namespace

void TDataQuery::VerifyWhere(uint8_t verifyFlag) {
  VerifyBooleanTree(*this, WhereExpression.get(), &TDataQuery::ResolveConditionColumn, AllowNullOf(verifyFlag),
                    AllowNullOf(verifyFlag));
}

void TDataQuery::VerifyJoinedRowConditions(uint8_t verifyFlag) {
  VerifyBooleanTree(*this, JoinedRowConditions.get(), &TDataQuery::ResolveConditionColumn,
                    AllowNullOf(verifyFlag), AllowNullOf(verifyFlag));
}

void TDataQuery::VerifyCondition(TExpToken* tree, uint8_t verifyFlag) {
  VerifyBooleanTree(*this, tree, &TDataQuery::ResolveConditionColumn, AllowNullOf(verifyFlag),
                    AllowNullOf(verifyFlag));
}

void TDataQuery::VerifyHaving(bool resultPass) {
  VerifyBooleanTree(*this, HavingExpression.get(),
                    resultPass ? &TDataQuery::ResolveResultColumn : &TDataQuery::ResolveAggregateArgument,
                    AllowNull::kYes, AllowNull::kNo);
}

void TDataQuery::UseColumnResolver(TExpColumnResolver resolver) {
  TExpressionVerifier& verifier = Statement->Verifier();
  verifier.SetColumnResolver(this, std::move(resolver));
  verifier.SetCustomFunctionLookup(
      [](std::string_view name) { return StatementFunctions().FunctionParameters(name); });
}

// ---- Evaluation -------------------------------------------------------------------------

TExpEvalEnvironment TDataQuery::EvaluationEnvironment(TExpColumnReader reader, const void* record,
                                                      void* context) const {
  return {.Record = record,
          .Context = context != nullptr ? context : const_cast<TDataQuery*>(this),
          .ColumnReader = reader,
          .LocaleId = LocaleId,
          .CustomFunctions = &StatementFunctions(),
          .FloatErrorCode = KORVEX_SQLEXEC};
}

bool TDataQuery::BooleanResult(const TExpToken& tree) {
  return tree.Capacity() >= 2 && varnis::platform::DecodeFixed16(tree.Value.data()) != 0;
}

bool TDataQuery::MatchesJoinedRowConditions() {
  if (JoinedRowConditions == nullptr) return true;
  EvaluateOnSourceRows(*JoinedRowConditions);
  return BooleanResult(*JoinedRowConditions);
}

bool TDataQuery::MatchesCandidateRowConditions() {
  if (CandidateRowConditions == nullptr) return true;
  EvaluateOnSourceRows(*CandidateRowConditions);
  return BooleanResult(*CandidateRowConditions);
}

bool TDataQuery::MatchesHaving(const uint8_t* record) {
  if (HavingExpression == nullptr) return true;
  EvaluateOnResultRecord(*this, record, *HavingExpression);
  return BooleanResult(*HavingExpression);
}

void TDataQuery::EvaluateConstant(TExpToken& tree) { EvaluateExpression(tree, EvaluationEnvironment(nullptr)); }

void TDataQuery::EvaluateOnResultRecord(TDataQuery& query, const uint8_t* record, TExpToken& tree) {
  EvaluateExpression(tree, query.EvaluationEnvironment(&TDataQuery::GetResultColumnValue, record, &query));
}

void TDataQuery::EvaluateOnSourceRows(TExpToken& tree) {
  EvaluateExpression(tree, EvaluationEnvironment(&TDataQuery::GetSourceColumnValue));
}

}  // namespace korvex
