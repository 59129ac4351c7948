// Placeholder bodies until this file's routines are built.
#include "engine/sql/query.h"

#include "engine/sql/src/query_not_built.h"

namespace korvex {

void TDataQuery::VerifySelectList() { NotBuilt("VerifySelectList"); }
void TDataQuery::CollectAggregates(TExpToken* /*expr*/) { NotBuilt("CollectAggregates"); }
void TDataQuery::ReplaceAggregateReferences(TExpToken* /*expr*/) { NotBuilt("ReplaceAggregateReferences"); }
void TDataQuery::ExpandTableColumns(TSourceTable& /*table*/, uint16_t& /*position*/, int32_t /*line*/, int32_t /*column*/) { NotBuilt("ExpandTableColumns"); }
TSourceTable* TDataQuery::FindColumnTable(std::string_view /*tableName*/, std::string_view /*columnName*/, int16_t& /*fieldNumber*/, bool /*allowEmpty*/) { NotBuilt("FindColumnTable"); }
TResultField* TDataQuery::FindResultColumn(bool /*includeAggregates*/, std::string_view /*name*/, int16_t& /*number*/, std::string_view /*tableName*/) { NotBuilt("FindResultColumn"); }
TResultField* TDataQuery::FindResultColumnByExpression(const TExpToken* /*expr*/) { NotBuilt("FindResultColumnByExpression"); }
void TDataQuery::VerifyOrderBy() { NotBuilt("VerifyOrderBy"); }
void TDataQuery::VerifyGroupBy() { NotBuilt("VerifyGroupBy"); }
void TDataQuery::VerifyDistinct() { NotBuilt("VerifyDistinct"); }
bool TDataQuery::IsAggregateOnly() { NotBuilt("IsAggregateOnly"); }
bool TDataQuery::CanOptimizeAggregate() { NotBuilt("CanOptimizeAggregate"); }
bool TDataQuery::MatchOrderByIndex() { NotBuilt("MatchOrderByIndex"); }
bool TDataQuery::CanReturnLiveResult() { NotBuilt("CanReturnLiveResult"); }
void TDataQuery::BindHavingAggregates() { NotBuilt("BindHavingAggregates"); }

}  // namespace korvex
