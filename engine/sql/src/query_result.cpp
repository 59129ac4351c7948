// Placeholder bodies until this file's routines are built.
#include "engine/sql/query.h"

#include "engine/sql/src/query_not_built.h"

namespace korvex {

void TDataQuery::DefineLiveResultFields() { NotBuilt("DefineLiveResultFields"); }
void TDataQuery::CreateResultCursor() { NotBuilt("CreateResultCursor"); }
void TDataQuery::CreateResultTable() { NotBuilt("CreateResultTable"); }
void TDataQuery::WriteComputedColumns(uint8_t* /*record*/) { NotBuilt("WriteComputedColumns"); }
void TDataQuery::WriteAggregateExpressions(uint8_t* /*record*/) { NotBuilt("WriteAggregateExpressions"); }
void TDataQuery::SaveResult(std::string_view /*databaseName*/, std::string_view /*tableName*/, bool /*wantProgress*/) { NotBuilt("SaveResult"); }
void TDataQuery::ReleaseResult() noexcept {}

}  // namespace korvex
