// Running INSERT, UPDATE and DELETE. The target is the first source table;
// its cursor was opened writable at preparation and its RecordBuffer holds
// the record being written.
//
// Transactions: INSERT ... VALUES writes its one record without one. The
// other statements, outside a transaction of the caller, run in one of
// their own restricted to the target table and commit every CommitInterval
// rows (by default as many as fit twice the engine's table data buffer,
// never more than its buffer count) and at the end. A failure or an abort
// rolls back only the rows since the last of these commits: the earlier
// batches stay, and RowsAffected counts them. Inside the caller's
// transaction nothing is ended here; with COMMIT INTERVAL its work is
// committed in steps and it stays open.
//
// Values: all values of a row are evaluated before the first is stored, so
// that UPDATE ... SET a = b, b = a reads the row as it was. A text longer
// than its column is cut to the column and stays zero-terminated; a number
// outside its column's range is refused, never stored wrapped.
//
// UPDATE and DELETE walk the combined rows of their tables like a SELECT.
// DELETE resumes after each deleted record, so a target record that
// several joined rows match is deleted once; UPDATE changes it once per
// combined row, each time from that row's values.
//
// A sub-query of the statement that reads the target table is canned
// (TDataQuery::CanReturnLiveResult), so the statement's own changes never
// alter the rows it compares with. When a joined table is the target table
// itself, the statement sees it the same way, as it was before the change:
// the walk first records the target's records (and for UPDATE each one's
// values) and only then changes them, each record once, from the first
// combined row that matched it. The walk over the target runs in
// physical record order, and UPDATE skips the record it has just updated
// when the walk meets it again, so a key-moving UPDATE changes every row
// once.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "engine/core/database.h"
#include "engine/core/engine.h"
#include "engine/core/wide_text_values.h"
#include "engine/sql/query.h"
#include "engine/sql/query_statement.h"
#include "engine/support/field_types.h"
#include "engine/support/locale.h"
#include "engine/support/value_convert.h"

namespace korvex {

namespace {

// The value buffer of one stored value: the widest stored form with room
// to spare; a longer text gets a buffer of its own size.
constexpr size_t kValueBuffer = 1024;

// The statement's own transaction, or the caller's that it runs in.
class TChangeTransaction {
 public:
  explicit TChangeTransaction(TDataQuery& query)
      : query_(query), target_(*query.FirstSourceTable()), database_(*target_.Database) {
    if (database_.InTransaction()) {
      intervalCommits_ = query.CommitIntervalGiven != 0;
      return;
    }
    if (!query.CommitIntervalGiven) {
      const TDataEngine& engine = database_.Engine();
      const int32_t recordSize = std::max<int32_t>(1, target_.Cursor->GetPhysicalRecordSize());
      query.CommitInterval = std::min(2 * engine.MaxTableDataBufferSize / recordSize, engine.MaxTableDataBufferCount);
    }
    const std::vector<std::string> tables{target_.TableName};
    database_.StartTransaction(false, &tables);
    // A read-only database starts none; its writes are refused anyway.
    own_ = database_.InTransaction();
    intervalCommits_ = own_;
  }
  // A transaction of its own that did not finish (an error passes) is
  // rolled back: only the rows since the last interval commit go.
  ~TChangeTransaction() {
    if (!own_ || finished_) return;
    try {
      database_.Rollback(false);
    } catch (...) {
      // The error that ended the statement is the one to report.
    }
  }
  TChangeTransaction(const TChangeTransaction&) = delete;
  TChangeTransaction& operator=(const TChangeTransaction&) = delete;

  // After each changed row; count is the number of rows changed so far.
  void RowChanged(int32_t count) {
    const int32_t interval = query_.CommitInterval;
    const bool commit = intervalCommits_ && interval > 0 && count % interval == 0;
    if (commit) {
      database_.Commit(query_.CommitFlush != 0, false, false);
      target_.Cursor->SaveChangeCounters();
    }
    if (!own_ || commit) query_.RowsAffected = count;
  }

  // The end of the rows: the own transaction is committed, or rolled back
  // after an abort.
  void Finish(bool completed, int32_t count) {
    if (!own_) {
      finished_ = true;
      query_.RowsAffected = count;
      return;
    }
    if (!completed) {
      finished_ = true;
      database_.Rollback(false);
      return;
    }
    // A commit that fails leaves the transaction running: the destructor
    // rolls it back.
    database_.Commit(query_.CommitFlush != 0, true, false);
    finished_ = true;
    query_.RowsAffected = count;
  }

 private:
  TDataQuery& query_;
  TSourceTable& target_;
  TDataDirectory& database_;
  bool own_ = false;
  bool intervalCommits_ = false;
  bool finished_ = false;
};

// Sets SuppressChangeCheck for the scope, also when an error passes.
class TMarkedTargets {
 public:
  explicit TMarkedTargets(TDataQuery& query) : query_(query) { query_.MarkTargetCursors(true); }
  ~TMarkedTargets() { query_.MarkTargetCursors(false); }
  TMarkedTargets(const TMarkedTargets&) = delete;
  TMarkedTargets& operator=(const TMarkedTargets&) = delete;

 private:
  TDataQuery& query_;
};

bool IsText(const TExpToken& value) {
  return value.DataType == kFieldString || (value.DataType == kFieldBlob && value.SubType == kSubtypeMemo);
}

// The characters of a text value up to its zero.
std::string TextOf(const TExpToken& value) {
  const std::span<const uint8_t> bytes =
      value.DataType == kFieldBlob
          ? value.FieldBytes()
          : std::span<const uint8_t>(value.Value.data(), static_cast<size_t>(std::min(value.Size, value.Capacity())));
  const auto* chars = reinterpret_cast<const char*>(bytes.data());
  return std::string(chars, strnlen(chars, bytes.size()));
}

const char* StatementWord(bool update) { return update ? " in UPDATE statement" : " in INSERT statement"; }

}  // namespace

// ---- Storing one value ------------------------------------------------------------------------

void TDataQuery::StoreAssignedValue(size_t i, uint8_t* record, bool update) {
  const TUpdateField& column = *UpdateFields[i];
  const TUpdateValue& assigned = *UpdateValues[i];
  const TExpToken& value = *assigned.Value;
  TDataCursor& cursor = *FirstSourceTable()->Cursor;
  const int field = column.SourceFieldNo;
  // RecordID and RecordHash belong to the engine.
  if (field <= 0) return;

  if (column.DataType == kFieldBlob) {
    if (value.IsNull && !update) {
      cursor.SetTableFieldValue(field, record, nullptr, false);
      return;
    }
    uint32_t size = 0;
    cursor.OpenBlob(field, record, TDataCursor::kBlobModeWrite, true, false, size);
    // An UPDATE writes the BLOB anew; cut to nothing it reads as NULL.
    if (update) cursor.TruncateBlob(field, record, 0, true);
    if (value.IsNull) return;
    if (IsText(value)) {
      const std::string text = TextOf(value);
      cursor.PutBlob(field, record, 0, reinterpret_cast<const uint8_t*>(text.data()),
                     static_cast<uint32_t>(text.size()), true);
    } else {
      const std::span<const uint8_t> bytes = value.FieldBytes();
      cursor.PutBlob(field, record, 0, bytes.data(), static_cast<uint32_t>(bytes.size()), true);
    }
    return;
  }
  if (value.IsNull) {
    cursor.SetTableFieldValue(field, record, nullptr, false);
    return;
  }

  std::vector<uint8_t> buffer;
  uint8_t fromType = value.DataType;
  int32_t fromSize = value.Size;
  int32_t fromScale = value.Scale;
  if (IsText(value)) {
    std::string text = TextOf(value);
    // A text column takes no text longer than its width; blanks beyond the
    // width are dropped, anything else refuses the statement.
    const TFieldDesc& desc = cursor.GetTableFieldDesc(field);
    if (column.DataType == kFieldString && text.size() > desc.DeclaredSize()) {
      const size_t width = desc.DeclaredSize();
      const size_t kept = text.find_last_not_of(' ');
      if (kept != std::string::npos && kept >= width) {
        Statement->RaiseExecutionError("A text of " + std::to_string(text.size()) +
                                       " characters is too long for column " + column.ColumnName + " of " +
                                       std::to_string(width) + " characters" + StatementWord(update));
      }
      text.resize(width);
    }
    buffer.assign(std::max(kValueBuffer, text.size() + 1), 0);
    std::memcpy(buffer.data(), text.data(), text.size());
    fromType = kFieldString;
    fromSize = static_cast<int32_t>(text.size()) + 1;
    fromScale = 0;
  } else {
    buffer.assign(std::max(kValueBuffer, static_cast<size_t>(std::max(value.GetFieldSize(), 0)) + 1), 0);
    value.GetFieldValue(std::span<uint8_t>(buffer.data(), buffer.size()));
  }
  if (fromType != column.DataType) {
    ValueFit fit = ValueFit::kExact;
    if (!ConvertFieldValue(fromType, fromSize, fromScale, column.DataType, column.Size, column.Scale, buffer.data(),
                           buffer.size(), &fit)) {
      Statement->RaiseExecutionError("Internal error: type mismatch between column " + column.ColumnName +
                                     " and constant value " + assigned.ValueText + StatementWord(update));
    }
    if (fit == ValueFit::kWrapped) {
      Statement->RaiseExecutionError("The value " + assigned.ValueText + " is outside the range of column " +
                                     column.ColumnName + StatementWord(update));
    }
  }
  const TFieldDesc& desc = cursor.GetTableFieldDesc(field);
  if (IsWideTextField(desc)) {
    // The text the expressions computed, as the field's code units.
    const auto* text = reinterpret_cast<const char*>(buffer.data());
    buffer = WideTextValue(std::string_view(text, strnlen(text, buffer.size())), desc.StorageSize());
  }
  cursor.SetTableFieldValue(field, record, buffer.data(), false);
}

void TDataQuery::MarkTargetCursors(bool value) {
  const TSourceTable* target = FirstSourceTable();
  if (target == nullptr) return;
  for (const auto& table : SourceTables) {
    if (table->Cursor == nullptr || table->Database != target->Database ||
        !SameTextIgnoringCase(table->TableName, target->TableName))
      continue;
    table->Cursor->Modes.SuppressChangeCheck = value;
  }
}

// ---- INSERT ----------------------------------------------------------------------------------

bool TDataQuery::ExecuteInsertValues() {
  RowsAffected = 0;
  TSourceTable& target = *FirstSourceTable();
  TDataCursor& cursor = *target.Cursor;
  uint8_t* record = target.RecordBuffer.data();
  cursor.InitRecord(record);
  for (const auto& value : UpdateValues) EvaluateConstant(*value->Value);
  try {
    for (size_t i = 0; i < UpdateFields.size(); ++i) StoreAssignedValue(i, record, false);
    cursor.AppendRecord(record, true, true, false, false, false);
  } catch (...) {
    cursor.FreeAllBlobs(true);
    throw;
  }
  cursor.FreeAllBlobs(true);
  RowsAffected = 1;
  return true;
}

bool TDataQuery::ExecuteInsertSelect() {
  TDataQuery& source = *SubQueries.front();
  TDataCursor& from = *source.ResultCursor;
  TSourceTable& target = *FirstSourceTable();
  TDataCursor& into = *target.Cursor;
  TChangeTransaction transaction(*this);
  RowsAffected = 0;
  const int32_t total = from.GetRecordCount();
  from.SetToBegin();
  // A live SELECT delivers its table's rows, which the copies of its column
  // expressions read; a canned one its result records.
  TSourceTable* sourceRow = source.ResultIsLive ? source.FirstSourceTable() : nullptr;
  std::vector<uint8_t> scratch;
  std::vector<uint8_t>& row = sourceRow != nullptr ? sourceRow->RecordBuffer : scratch;
  row.assign(from.RecordSize(), 0);
  uint8_t* record = target.RecordBuffer.data();
  int32_t count = 0;
  int32_t step = 0;
  uint16_t reported = 0;
  bool abort = false;
  while (from.GetNextRecord(row.data()) == TDataCursor::kRecordDelivered) {
    ++step;
    const double percent = total > 0 ? std::round(static_cast<double>(step) / total * 100.0) : 100.0;
    const auto done = static_cast<uint16_t>(std::clamp(percent, 0.0, 65535.0));
    if (done >= GetProgressStep() + reported) {
      ReportQueryProgress(done, abort);
      reported = done;
    }
    if (abort) break;
    if (TDataCursor::GetRecordStatus(row.data()) == 1) continue;
    into.InitRecord(record);
    for (const auto& value : UpdateValues) {
      if (sourceRow != nullptr) {
        source.EvaluateOnSourceRows(*value->Value);
      } else {
        EvaluateOnResultRecord(source, row.data(), *value->Value);
      }
    }
    try {
      for (size_t i = 0; i < UpdateFields.size(); ++i) StoreAssignedValue(i, record, false);
      into.AppendRecord(record, true, true, false, false, false);
    } catch (...) {
      into.FreeAllBlobs(true);
      throw;
    }
    into.FreeAllBlobs(true);
    ++count;
    transaction.RowChanged(count);
  }
  transaction.Finish(!abort, count);
  if (!abort && reported != 100) ReportQueryProgress(100, abort);
  return !abort;
}

// ---- UPDATE and DELETE -----------------------------------------------------------------------

namespace {

// Whether a table joined to the target is the target table itself.
bool JoinsTargetTable(const TDataQuery& query) {
  const TSourceTable* target = query.FirstSourceTable();
  for (const auto& table : query.SourceTables) {
    if (table.get() != target && table->Database == target->Database &&
        SameTextIgnoringCase(table->TableName, target->TableName))
      return true;
  }
  return false;
}

// One evaluated assignment value, kept in its own bytes until the record
// it belongs to is changed.
struct TKeptValue {
  std::vector<uint8_t> bytes;
  uint8_t isNull = 0;
  uint8_t dataType = 0;
  uint8_t subType = 0;
  int32_t size = 0;
  uint8_t scale = 0;

  explicit TKeptValue(const TExpToken& value)
      : bytes(value.Value.begin(), value.Value.begin() + std::clamp<int32_t>(value.Size, 0, value.Capacity())),
        isNull(value.IsNull),
        dataType(value.DataType),
        subType(value.SubType),
        size(value.Size),
        scale(value.Scale) {}

  void RestoreInto(TExpToken& value) const {
    value.SetDataSize(size);
    if (!bytes.empty()) std::memcpy(value.Value.data(), bytes.data(), bytes.size());
    value.IsNull = isNull;
    value.Overflow = 0;
    value.DataType = dataType;
    value.SubType = subType;
    value.Scale = scale;
  }
};

// The walk over the target's rows that UPDATE and DELETE share: the WHERE
// conditions as filters, the own transaction, and for each accepted row
// the change.
bool ChangeRows(TDataQuery& query, bool update) {
  if (query.HasWhere) {
    query.WriteWherePlanHeader();
    query.ApplyWhere(1);
  }
  // The target stays the driving table.
  if (query.MultipleTables) query.OptimizeJoinOrder();
  if (query.HasWhere) query.ApplyWhere(0);
  query.WriteScanExpressionPlan();
  query.WriteJoinExecutionPlan();
  TSourceTable& target = *query.FirstSourceTable();
  TDataCursor& cursor = *target.Cursor;
  TChangeTransaction transaction(query);
  TMarkedTargets marked(query);
  query.RowsAffected = 0;
  int32_t count = 0;
  int32_t lastUpdated = 0;
  const bool blobs = cursor.GetBlobFieldCount() > 0;
  uint8_t* record = target.RecordBuffer.data();
  // Changes the current record of the target (read and locked for UPDATE);
  // the values are the kept ones, or else evaluated on the current row.
  const auto changeRecord = [&](const std::vector<TKeptValue>* kept) {
    if (!update) {
      cursor.DeleteRecord(record, false);
    } else {
      try {
        for (size_t i = 0; i < query.UpdateValues.size(); ++i) {
          TExpToken& value = *query.UpdateValues[i]->Value;
          if (kept != nullptr) {
            (*kept)[i].RestoreInto(value);
          } else {
            query.EvaluateOnSourceRows(value);
          }
        }
        for (size_t i = 0; i < query.UpdateFields.size(); ++i) query.StoreAssignedValue(i, record, true);
        cursor.ModifyRecord(record, true, false, false);
      } catch (...) {
        cursor.CancelRecord();
        if (blobs) cursor.FreeAllBlobs(true);
        throw;
      }
      if (blobs) cursor.FreeAllBlobs(true);
    }
    ++count;
    transaction.RowChanged(count);
  };

  if (JoinsTargetTable(query)) {
    // First every record to change (its bookmark, one after the other) and
    // its values, then the changes.
    const size_t bookmarkSize = static_cast<size_t>(cursor.GetBookmarkSize());
    std::vector<uint8_t> bookmarks;
    std::vector<std::vector<TKeptValue>> values;
    std::vector<bool> seen(static_cast<size_t>(std::max(cursor.GetRecordCount(), 0)) + 1, false);
    const bool walked = query.ForEachAcceptedRow([&] {
      const int32_t number = cursor.GetPhysicalRecNo();
      if (number <= 0) return true;
      if (static_cast<size_t>(number) >= seen.size()) seen.resize(static_cast<size_t>(number) + 1, false);
      if (seen[static_cast<size_t>(number)]) return true;
      seen[static_cast<size_t>(number)] = true;
      bookmarks.resize(bookmarks.size() + bookmarkSize, 0);
      cursor.GetBookmark(bookmarks.data() + bookmarks.size() - bookmarkSize);
      if (update) {
        std::vector<TKeptValue>& kept = values.emplace_back();
        for (const auto& value : query.UpdateValues) {
          query.EvaluateOnSourceRows(*value->Value);
          kept.emplace_back(*value->Value);
        }
      }
      return true;
    });
    if (walked) {
      const size_t records = bookmarkSize > 0 ? bookmarks.size() / bookmarkSize : 0;
      for (size_t n = 0; n < records; ++n) {
        if (!cursor.SetToBookmark(bookmarks.data() + n * bookmarkSize, false, false))
          query.Statement->RaiseExecutionError("Internal error: a record to change is no longer visible");
        // The copy that the lock compares with, then the lock.
        cursor.GetCurrentRecord(record, false);
        if (update) cursor.GetCurrentRecord(record, true);
        changeRecord(update ? &values[n] : nullptr);
      }
    }
    transaction.Finish(walked, count);
    return walked;
  }

  const bool completed = query.ForEachAcceptedRow(
      [&] {
        if (update) {
          // The walk meets a record again after its key moved: once is all.
          if (!query.MultipleTables && cursor.GetPhysicalRecNo() == lastUpdated) return true;
          cursor.GetCurrentRecord(record, true);
        }
        changeRecord(nullptr);
        if (update) {
          cursor.GetCurrentRecord(record, false);
          lastUpdated = cursor.GetPhysicalRecNo();
        }
        return true;
      },
      !update);
  transaction.Finish(completed, count);
  return completed;
}

}  // namespace

bool TDataQuery::ExecuteUpdate() { return ChangeRows(*this, true); }

bool TDataQuery::ExecuteDelete() { return ChangeRows(*this, false); }

}  // namespace korvex
