// Source tables: opening them (and the tables LASTAUTOINC() and
// IDENT_CURRENT() name), their record buffers, and the walk over the
// combined rows of a query's tables along its joins.
//
// The walk: every source table holds its current row in RecordBuffer. The
// driving table (the first in join order) is read record by record; behind
// each of its rows the joins that start at it position their target tables
// (TJoin::Evaluate), and advancing moves the joins like an odometer: the
// last join moves fastest, and when it is exhausted the join before it
// advances and the last one starts again from its first row. A left outer
// join whose target has no matching row still gives a combined row, with
// the target standing at its end (its buffer cleared, every field NULL).
//
// Backwards (Last, Prior) the walk reads one table only: a backward walk
// over joins would restart the joined tables at their first rows, so
// LastJoinedRow and PriorJoinedRow refuse a statement over several tables.
#include <algorithm>
#include <exception>
#include <string>

#include "engine/core/database.h"
#include "engine/core/engine.h"
#include "engine/core/session.h"
#include "engine/core/table_file_header.h"
#include "engine/expr/exp_optimizer.h"
#include "engine/sql/query.h"
#include "engine/sql/query_statement.h"
#include "engine/support/engine_error.h"
#include "engine/support/locale.h"

namespace korvex {

namespace {

constexpr std::string_view kIllegalAutoIncUse = "Illegal use of LASTAUTOINC() or IDENT_CURRENT() functions";

}  // namespace

// ---- Opening and closing --------------------------------------------------------------

void TSourceTable::Open(bool writable) {
  TQueryStatement& statement = *Query->Statement;
  TDataSession& session = statement.GetSession();
  TDataDirectory* own = statement.Directory();
  const bool keepTablesOpen = own != nullptr && own->KeepTablesOpen;

  if (Database == nullptr) {
    if (session.IsServerSession()) {
      // A server session names its databases: one the session has open, or
      // one the server's resolver finds for the user.
      Database = &session.OpenServerDatabase(DatabaseName, keepTablesOpen);
      statement.Database().CheckDatabaseRight(DatabaseName, TDatabaseRight::kRead);
    } else if (IsMemoryDatabaseName(DatabaseName)) {
      Database = &session.OpenDirectory(kMemoryDatabaseName, "", false, false, keepTablesOpen);
    } else {
      Database = &session.OpenDirectory("", DatabaseName, false, false, keepTablesOpen);
    }
  }

  Cursor = std::make_unique<TDataCursor>(*Database, false);
  Cursor->SetTableName(TableName);
  Cursor->Modes.ReadOnly = !writable;
  Cursor->Modes.Exclusive = Exclusive != 0;
  Cursor->Modes.QueryCursor = true;
  Cursor->OpenCursor();
  FreeRecordBuffer();
}

void TSourceTable::Close() noexcept {
  FreeRecordBuffer();
  if (Cursor != nullptr) {
    // A database that ended before the query freed the cursors still
    // registered with it.
    if (TSafeObject::IsValid(Cursor.get())) {
      try {
        Cursor->CloseCursor(true);
      } catch (...) {
        // Closing a cursor never stops the query from going.
      }
      Cursor.reset();
    } else {
      static_cast<void>(Cursor.release());
    }
  }
  if (Database != nullptr) {
    if (TSafeObject::IsValid(Database)) {
      try {
        Database->Session().CloseDirectory(Database);
      } catch (...) {
        // As above.
      }
    }
    Database = nullptr;
  }
}

void TSourceTable::AllocateRecordBuffer() {
  RecordBuffer.assign(Cursor != nullptr ? Cursor->RecordSize() : 0, 0);
}

void TSourceTable::FreeRecordBuffer() {
  RecordBuffer.clear();
  RecordBuffer.shrink_to_fit();
}

int16_t TSourceTable::GetFieldNumber(std::string_view name) const {
  if (Cursor == nullptr || !Cursor->IsOpen()) return 0;
  return static_cast<int16_t>(Cursor->GetTableFieldNumber(name));
}

void TSourceTable::GetFirstField(int16_t& fieldNumber, std::string& name) const {
  const TFieldDesc& desc = Cursor->GetTableFieldDesc(1);
  fieldNumber = 1;
  name = DecodeShortText(desc.Bytes().data() + kFieldDescNameOffset, 60);
}

bool TSourceTable::MatchesTableFilter() {
  EvaluateExpression(*TableFilter, Query->EvaluationEnvironment(&TDataQuery::GetSourceColumnValue));
  return TDataQuery::BooleanResult(*TableFilter);
}

// ---- The functions that need a table --------------------------------------------------

std::string TSourceTable::SourceTableName() const {
  return Cursor != nullptr ? Cursor->SourceTableName() : TableName;
}

bool TSourceTable::TextSearch(int16_t fieldNo, std::string_view fieldName, std::string_view searchText,
                              std::string_view columnText) {
  return Cursor != nullptr && Cursor->TextSearch(fieldNo, fieldName, searchText, columnText);
}

uint32_t TSourceTable::TextOccurs(int16_t fieldNo, std::string_view fieldName, std::string_view searchText,
                                  std::string_view columnText) {
  return Cursor != nullptr ? Cursor->TextOccurs(fieldNo, fieldName, searchText, columnText) : 0;
}

int32_t TSourceTable::GetLastAutoInc() {
  if (Cursor == nullptr || !Cursor->IsOpen()) Query->Statement->RaiseExecutionError(kIllegalAutoIncUse);
  return Cursor->GetLastAutoInc();
}

// ---- The walk ---------------------------------------------------------------------------

bool TSourceTable::IsDrivingTable() const { return Query->FirstSourceTable() == this; }

bool TSourceTable::EvaluateJoins(bool all) {
  bool every = true;
  for (const auto& join : Joins) {
    if (join->Evaluate()) continue;
    every = false;
    if (!all) break;
  }
  return every;
}

// The walk forward and backward is one walk with the direction as its
// parameter: Next, NextMatching and NextJoin step forward from First;
// Prior, PriorMatching and PriorJoin step backward from Last.

bool TSourceTable::ReadMatching(bool forward) {
  // The buffer is the cursor's record size; a table read before its buffer
  // was made gets one here rather than a read past its end.
  if (RecordBuffer.size() < Cursor->RecordSize()) AllocateRecordBuffer();
  for (;;) {
    uint8_t* row = RecordBuffer.data();
    const uint16_t result = forward ? Cursor->GetNextRecord(row) : Cursor->GetPriorRecord(row);
    if (forward) {
      AtEof = result == KORVEX_EOF ? 1 : 0;
    } else {
      AtBof = result == KORVEX_BOF ? 1 : 0;
    }
    if (result != TDataCursor::kRecordDelivered) return false;
    if (TDataCursor::GetRecordStatus(row) != 0) continue;
    if (forward && InRangeWalk() && !Query->InRangeWalk(*this, row)) {
      AtEof = 1;
      return false;
    }
    if (TableFilter == nullptr || MatchesTableFilter()) return true;
  }
}

bool TSourceTable::InRangeWalk() const { return Query->RangeWalkCondition != nullptr && Query->RangeWalkTable == this; }

bool TSourceTable::Start(bool forward) {
  if (forward && InRangeWalk()) {
    // A key range of the query (TDataQuery::TryRangeWalk): from its first
    // key on; a table with joins never walks one.
    if (RecordBuffer.size() < Cursor->RecordSize()) AllocateRecordBuffer();
    uint8_t* row = RecordBuffer.data();
    AtEof = 0;
    if (!Query->StartRangeWalk(*this, row)) {
      AtEof = 1;
      return false;
    }
    if (TDataCursor::GetRecordStatus(row) == 0 && (TableFilter == nullptr || MatchesTableFilter())) return true;
    return ReadMatching(true);
  }
  if (forward) {
    Cursor->SetToBegin();
  } else {
    Cursor->SetToEnd();
  }
  if (!ReadMatching(forward)) {
    // The tables behind this one end with cleared buffers too.
    if (!Joins.empty() && !IsDrivingTable()) EvaluateJoins(true);
    return false;
  }
  if (Joins.empty()) return true;
  for (;;) {
    if (EvaluateJoins(true)) return true;
    if (!ReadMatching(forward)) return false;
  }
}

bool TSourceTable::Step(bool forward) {
  if (Joins.empty()) return ReadMatching(forward);
  if (StepJoin(static_cast<int>(Joins.size()) - 1, forward)) return true;
  for (;;) {
    if (!ReadMatching(forward)) return false;
    if (EvaluateJoins(false)) return true;
  }
}

bool TSourceTable::StepJoin(int index, bool forward) {
  if (index < 0 || index >= static_cast<int>(Joins.size())) return false;
  TJoin& join = *Joins[static_cast<size_t>(index)];
  if (join.Target->Step(forward)) return true;
  if (!StepJoin(index - 1, forward)) return false;
  // The joins before it moved on: this one starts again.
  return join.Target->Start(forward) || join.Kind == kJoinLeftOuter;
}

bool TSourceTable::NextMatching() { return ReadMatching(true); }
bool TSourceTable::PriorMatching() { return ReadMatching(false); }
bool TSourceTable::First() { return Start(true); }
bool TSourceTable::Last() { return Start(false); }
bool TSourceTable::Next() { return Step(true); }
bool TSourceTable::Prior() { return Step(false); }
bool TSourceTable::NextJoin(int index) { return StepJoin(index, true); }
bool TSourceTable::PriorJoin(int index) { return StepJoin(index, false); }

bool TSourceTable::Resume() {
  if (!NextMatching()) {
    EvaluateJoins(true);
    return false;
  }
  if (Joins.empty()) return true;
  for (;;) {
    if (EvaluateJoins(false)) return true;
    if (!NextMatching()) return false;
  }
}

// ---- The query's tables ---------------------------------------------------------------

void TDataQuery::OpenSourceTables() {
  for (size_t i = 0; i < SourceTables.size(); ++i) {
    TSourceTable& table = *SourceTables[i];
    table.Level = static_cast<uint16_t>(i + 1);
    table.Open(RequestLive != 0);
    // String comparisons of the statement follow the first table's locale
    // unless the statement names one.
    if (i == 0 && LocaleGiven == 0) LocaleId = table.Cursor->GetLocaleID();
  }
}

void TDataQuery::OpenFunctionTables() {
  for (const auto& table : FunctionTables) {
    if (table->Cursor == nullptr) table->Open(false);
  }
}

void TDataQuery::RefreshFunctionTables() {
  for (const auto& table : FunctionTables) {
    if (table->Cursor == nullptr || !table->Cursor->IsOpen()) Statement->RaiseExecutionError(kIllegalAutoIncUse);
    table->Cursor->Refresh();
  }
}

void TDataQuery::AllocateSourceRecordBuffers() {
  for (const auto& table : SourceTables) table->AllocateRecordBuffer();
}

bool TDataQuery::FirstJoinedRow() {
  // Conditions without a column decide once for all rows.
  if (HasJoinedRowConditions != 0 && JoinedRowConditions != nullptr &&
      !ContainsColumnRef(JoinedRowConditions.get()) && !MatchesJoinedRowConditions())
    return false;
  if (HasCandidateRowConditions != 0 && CandidateRowConditions != nullptr &&
      !ContainsColumnRef(CandidateRowConditions.get()) && !MatchesCandidateRowConditions())
    return false;
  TSourceTable* driving = FirstSourceTable();
  return driving != nullptr && driving->First();
}

bool TDataQuery::NextJoinedRow() {
  TSourceTable* driving = FirstSourceTable();
  return driving != nullptr && driving->Next();
}

bool TDataQuery::PriorJoinedRow() {
  RefuseBackwardJoinWalk();
  TSourceTable* driving = FirstSourceTable();
  return driving != nullptr && driving->Prior();
}

bool TDataQuery::LastJoinedRow() {
  RefuseBackwardJoinWalk();
  TSourceTable* driving = FirstSourceTable();
  return driving != nullptr && driving->Last();
}

bool TDataQuery::ResumeJoinedRow() {
  TSourceTable* driving = FirstSourceTable();
  return driving != nullptr && driving->Resume();
}

}  // namespace korvex
