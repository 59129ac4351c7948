// Placeholder bodies until this file's routines are built.
#include "engine/sql/query.h"

#include "engine/sql/src/query_not_built.h"

namespace korvex {

void TSourceTable::Open(bool /*writable*/) { NotBuilt("Open"); }
void TSourceTable::Close() noexcept {}
void TSourceTable::AllocateRecordBuffer() { NotBuilt("AllocateRecordBuffer"); }
bool TSourceTable::MatchesTableFilter() { NotBuilt("MatchesTableFilter"); }
bool TSourceTable::NextMatching() { NotBuilt("NextMatching"); }
bool TSourceTable::PriorMatching() { NotBuilt("PriorMatching"); }
bool TSourceTable::First() { NotBuilt("First"); }
bool TSourceTable::Next() { NotBuilt("Next"); }
bool TSourceTable::Last() { NotBuilt("Last"); }
bool TSourceTable::Prior() { NotBuilt("Prior"); }
bool TSourceTable::Resume() { NotBuilt("Resume"); }
bool TSourceTable::NextJoin(int /*index*/) { NotBuilt("NextJoin"); }
bool TSourceTable::PriorJoin(int /*index*/) { NotBuilt("PriorJoin"); }
void TDataQuery::OpenSourceTables() { NotBuilt("OpenSourceTables"); }
void TDataQuery::OpenFunctionTables() { NotBuilt("OpenFunctionTables"); }
void TDataQuery::RefreshFunctionTables() { NotBuilt("RefreshFunctionTables"); }
void TDataQuery::AllocateSourceRecordBuffers() { NotBuilt("AllocateSourceRecordBuffers"); }
bool TDataQuery::FirstJoinedRow() { NotBuilt("FirstJoinedRow"); }
bool TDataQuery::NextJoinedRow() { NotBuilt("NextJoinedRow"); }
bool TDataQuery::PriorJoinedRow() { NotBuilt("PriorJoinedRow"); }
bool TDataQuery::LastJoinedRow() { NotBuilt("LastJoinedRow"); }
bool TDataQuery::ResumeJoinedRow() { NotBuilt("ResumeJoinedRow"); }

}  // namespace korvex
