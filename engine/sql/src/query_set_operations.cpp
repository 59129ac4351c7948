// Placeholder bodies until this file's routines are built.
#include "engine/sql/query.h"

#include "engine/sql/src/query_not_built.h"

namespace korvex {

void TDataQuery::MergeSetQueries() {
  if (!SetQueries.empty()) NotBuilt("MergeSetQueries");
}

}  // namespace korvex
