// The preparation of INSERT, UPDATE and DELETE. The target is the first
// source table, opened writable before the sub-queries are prepared
// (TDataQuery::PrepareStatement); here its record buffer is made, the
// rights are checked on a server session, the assignments and the WHERE
// clause are bound and typed.
//
// UPDATE and DELETE over several tables (UPDATE ... FROM with more tables,
// DELETE with joins) are refused with 11949 naming the second table: they
// need the walk over joined tables.
#include <string>

#include "engine/sql/query.h"
#include "engine/sql/query_statement.h"

namespace korvex {

namespace {

void RefuseSeveralTargets(TDataQuery& query, std::string_view kind) {
  if (query.SourceTables.size() < 2 && query.JoinExpressions.empty()) return;
  const TSourceTable& second =
      query.SourceTables.size() >= 2 ? *query.SourceTables[1] : *query.JoinExpressions.front()->JoinedTable;
  query.Statement->Verifier().RaiseErrorAt(second.Line, second.Column,
                                           std::string(kind) + " statements over more than one table are not "
                                                               "supported yet");
}

void CheckTargetRights(TDataQuery& query) {
  if (query.Statement->Database().IsServerSession()) query.CheckRights(query.FirstSourceTable()->DatabaseName);
}

// What UPDATE and DELETE share: the target, its WHERE clause.
void PrepareChangeOfRows(TDataQuery& query, bool update) {
  RefuseSeveralTargets(query, update ? "UPDATE" : "DELETE");
  query.AllocateSourceRecordBuffers();
  CheckTargetRights(query);
  if (update) {
    query.VerifyAssignmentColumns(false);
    query.VerifyAssignmentValues(1);
  }
  if (query.HasWhere) {
    query.VerifyWhere(1);
    query.ExtractJoinConditions();
  }
  if (query.HasJoinedRowConditions) query.VerifyJoinedRowConditions(1);
  query.OpenFunctionTables();
}

}  // namespace

void TDataQuery::PrepareInsert() {
  AllocateSourceRecordBuffers();
  CheckTargetRights(*this);
  if (!SubQueries.empty()) BuildInsertSelectValues();
  VerifyAssignmentColumns(true);
  VerifyAssignmentValues(1);
  OpenFunctionTables();
}

void TDataQuery::PrepareUpdate() { PrepareChangeOfRows(*this, true); }

void TDataQuery::PrepareDelete() { PrepareChangeOfRows(*this, false); }

}  // namespace korvex
