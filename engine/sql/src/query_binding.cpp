// Placeholder bodies until this file's routines are built.
#include "engine/sql/query.h"

#include "engine/sql/src/query_not_built.h"

namespace korvex {

bool TDataQuery::ResolveSourceColumn(TExpQueryOwner* /*owner*/, TExpToken& /*column*/) { NotBuilt("ResolveSourceColumn"); }
bool TDataQuery::ResolveConditionColumn(TExpQueryOwner* /*owner*/, TExpToken& /*column*/) { NotBuilt("ResolveConditionColumn"); }
bool TDataQuery::ResolveAggregateArgument(TExpQueryOwner* /*owner*/, TExpToken& /*column*/) { NotBuilt("ResolveAggregateArgument"); }
bool TDataQuery::ResolveResultColumn(TExpQueryOwner* /*owner*/, TExpToken& /*column*/) { NotBuilt("ResolveResultColumn"); }
void TDataQuery::GetSourceColumnValue(void* /*context*/, const void* /*record*/, TExpToken& /*column*/) { NotBuilt("GetSourceColumnValue"); }
void TDataQuery::GetResultColumnValue(void* /*context*/, const void* /*record*/, TExpToken& /*column*/) { NotBuilt("GetResultColumnValue"); }
void TDataQuery::VerifyWhere(uint8_t /*verifyFlag*/) { NotBuilt("VerifyWhere"); }
void TDataQuery::VerifyJoinedRowConditions(uint8_t /*verifyFlag*/) { NotBuilt("VerifyJoinedRowConditions"); }
void TDataQuery::VerifyCondition(TExpToken* /*tree*/, uint8_t /*verifyFlag*/) { NotBuilt("VerifyCondition"); }
void TDataQuery::VerifyHaving(bool /*resultPass*/) { NotBuilt("VerifyHaving"); }
bool TDataQuery::MatchesJoinedRowConditions() { NotBuilt("MatchesJoinedRowConditions"); }
bool TDataQuery::MatchesCandidateRowConditions() { NotBuilt("MatchesCandidateRowConditions"); }
bool TDataQuery::MatchesHaving(const uint8_t* /*record*/) { NotBuilt("MatchesHaving"); }
void TDataQuery::EvaluateConstant(TExpToken& /*tree*/) { NotBuilt("EvaluateConstant"); }
void TDataQuery::EvaluateOnResultRecord(TDataQuery& /*query*/, const uint8_t* /*record*/, TExpToken& /*tree*/) { NotBuilt("EvaluateOnResultRecord"); }
void TDataQuery::EvaluateOnSourceRows(TExpToken& /*tree*/) { NotBuilt("EvaluateOnSourceRows"); }

}  // namespace korvex
