// The preparation of INSERT, UPDATE and DELETE. The target is the first
// source table, opened writable before the sub-queries are prepared
// (TDataQuery::PrepareStatement); here its record buffer is made, the
// rights are checked on a server session, the assignments and the WHERE
// clause are bound and typed. UPDATE ... FROM and DELETE over several
// tables join them like a SELECT (src/query_join_graph.cpp), with the
// target as the driving table.
#include <string>

#include "engine/sql/query.h"
#include "engine/sql/query_statement.h"

namespace korvex {

namespace {

void CheckTargetRights(TDataQuery& query) {
  if (query.Statement->Database().IsServerSession()) query.CheckRights(query.FirstSourceTable()->DatabaseName);
}

// What UPDATE and DELETE share: the target, the tables joined to it, the
// WHERE clause. The target stays the first table (the driving table); it
// may not be the target of a right outer join.
void PrepareChangeOfRows(TDataQuery& query, bool update) {
  query.AllocateSourceRecordBuffers();
  query.ChainSourceTables();
  query.ApplyJoinClauses(1);
  query.ReverseRightOuterJoins();
  // The WHERE clause is bound before its join conditions are taken out,
  // as for a SELECT: the extraction reads the tables its columns name.
  if (query.HasWhere) {
    query.VerifyWhere(1);
    query.ExtractJoinConditions();
  }
  query.SortSourceTablesByLevel();
  query.RenumberSourceTables();
  CheckTargetRights(query);
  query.RemoveRedundantJoins();
  if (update) {
    query.VerifyAssignmentColumns(false);
    query.VerifyAssignmentValues(1);
  }
  if (query.HasJoinedRowConditions) query.VerifyJoinedRowConditions(1);
  if (query.MultipleTables) {
    query.VerifyJoinConditions(1);
    query.SplitJoinConditions();
    if (query.HasWhere) query.ExtractJoinConditions();
  }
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
