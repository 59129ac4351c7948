// Placeholder bodies until this file's routines are built.
#include "engine/sql/query.h"

#include "engine/sql/src/query_not_built.h"

namespace korvex {

bool TDataQuery::Execute(TDataCursor*& /*cursor*/) { NotBuilt("Execute"); }
void TDataQuery::ResetExecutionState() { NotBuilt("ResetExecutionState"); }
bool TDataQuery::GenerateRows() { NotBuilt("GenerateRows"); }
bool TDataQuery::GenerateIdentityRow() { NotBuilt("GenerateIdentityRow"); }
bool TDataQuery::RowLimitReached(int32_t /*count*/) const { NotBuilt("RowLimitReached"); }
void TDataQuery::AppendTopRow(uint8_t* /*row*/, uint8_t* /*work*/) { NotBuilt("AppendTopRow"); }
void TDataQuery::WriteSourceColumns(uint8_t* /*row*/) { NotBuilt("WriteSourceColumns"); }
void TDataQuery::ReleaseSourceBlobs() { NotBuilt("ReleaseSourceBlobs"); }

}  // namespace korvex
