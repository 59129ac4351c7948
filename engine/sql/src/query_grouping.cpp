// Placeholder bodies until this file's routines are built.
#include "engine/sql/query.h"

#include "engine/sql/src/query_not_built.h"

namespace korvex {

bool TDataQuery::GenerateAggregateRow() { NotBuilt("GenerateAggregateRow"); }
bool TDataQuery::GenerateGroupedRows() { NotBuilt("GenerateGroupedRows"); }
bool TDataQuery::GenerateDistinctRows() { NotBuilt("GenerateDistinctRows"); }

}  // namespace korvex
