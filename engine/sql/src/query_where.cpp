// Placeholder bodies until this file's routines are built.
#include "engine/sql/query.h"

#include "engine/sql/src/query_not_built.h"

namespace korvex {

void TDataQuery::WriteWherePlanHeader() { NotBuilt("WriteWherePlanHeader"); }
void TDataQuery::ApplyWhere(uint8_t /*pass*/) { NotBuilt("ApplyWhere"); }
void TDataQuery::ApplyTableCondition(uint8_t /*pass*/, TExpToken& /*condition*/, TSourceTable& /*table*/) { NotBuilt("ApplyTableCondition"); }
TExpTree TDataQuery::RewriteSubQueryCondition(TExpToken& /*condition*/) { NotBuilt("RewriteSubQueryCondition"); }

}  // namespace korvex
