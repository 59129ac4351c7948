// Placeholder bodies until this file's routines are built.
#include "engine/sql/query.h"

#include "engine/sql/src/query_not_built.h"

namespace korvex {

TSourceTable* TDataQuery::FindSourceTable(std::string_view /*name*/) const { NotBuilt("FindSourceTable"); }
bool TDataQuery::GetTableReferences(TExpToken* /*expr*/, std::string& /*names*/) { NotBuilt("GetTableReferences"); }
bool TDataQuery::MergeTableReferences(std::string_view /*a*/, std::string_view /*b*/, std::string& /*result*/) { NotBuilt("MergeTableReferences"); }
bool TDataQuery::IsTwoTableComparison(TExpToken* /*expr*/) { NotBuilt("IsTwoTableComparison"); }
void TDataQuery::DistributeWhereConditions(uint8_t /*pass*/, TExpToken* /*expr*/) { NotBuilt("DistributeWhereConditions"); }
void TDataQuery::ExtractJoinConditions() { NotBuilt("ExtractJoinConditions"); }
void TDataQuery::AddWhereCondition(TExpTree /*condition*/) { NotBuilt("AddWhereCondition"); }
void TDataQuery::AddJoinedRowCondition(TExpTree /*condition*/) { NotBuilt("AddJoinedRowCondition"); }
void TDataQuery::AddCandidateRowCondition(TExpTree /*condition*/) { NotBuilt("AddCandidateRowCondition"); }

}  // namespace korvex
