// Placeholder bodies until this file's routines are built.
#include "engine/sql/query.h"

#include "engine/sql/src/query_not_built.h"

namespace korvex {

bool TDataQuery::WantPlan() const { NotBuilt("WantPlan"); }
void TDataQuery::AddPlanLine(std::string_view /*text*/) { NotBuilt("AddPlanLine"); }
void TDataQuery::WriteTablesInvolvedPlan() { NotBuilt("WriteTablesInvolvedPlan"); }
uint16_t TDataQuery::GetProgressStep() const { NotBuilt("GetProgressStep"); }
void TDataQuery::ReportQueryProgress(uint16_t /*percentDone*/, bool& /*abort*/) { NotBuilt("ReportQueryProgress"); }
void TDataQuery::ReportProgress(void* /*context*/, int32_t /*percentDone*/) { NotBuilt("ReportProgress"); }
void TDataQuery::ReportSteppedProgress(void* /*context*/, const std::string& /*step*/, int32_t /*percentDone*/) { NotBuilt("ReportSteppedProgress"); }
void TDataQuery::ReportDataLost(void* /*context*/, TDataLostCause /*cause*/, const std::string& /*contextInfo*/, bool& /*continueOn*/, bool& /*stopAsking*/) { NotBuilt("ReportDataLost"); }
void TDataQuery::ReportLog(void* /*context*/, const std::string& /*message*/) { NotBuilt("ReportLog"); }

}  // namespace korvex
