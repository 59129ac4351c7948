// Running the statements that define and maintain tables: each hands the
// prepared descriptors and options to one table operation of the result
// cursor, which the preparation made for the named table without opening
// it. ALTER TABLE and CREATE INDEX build their descriptors again from the
// table as it is when they run. A routine that opens the cursor closes it
// again on every path, so the statement can run again.
//
// The cursor's callbacks forward to the statement's. The data-lost
// callback is installed only when the statement has one: the table
// operations then ask it before a record or value is let go, and without
// it they fail on the first such record and leave the table as it was.
#include <span>
#include <string>
#include <vector>

#include "engine/core/database.h"
#include "engine/core/server_files.h"
#include "engine/sql/query.h"
#include "engine/sql/query_statement.h"
#include "engine/sql/src/query_definition.h"
#include "engine/support/engine_error.h"
#include "engine/support/locale.h"
#include "engine/support/text_helpers.h"

namespace korvex {

namespace {

TDataCursor& PrepareCursor(TDataQuery& query, bool exclusive) {
  TDataCursor& cursor = *query.ResultCursor;
  cursor.Modes.Exclusive = exclusive;
  cursor.Modes.ResultCursor = false;
  cursor.Modes.TemporaryFiles = false;
  cursor.Modes.PrivateWorkTable = false;
  return cursor;
}

bool TableExists(const TDataQuery& query) {
  return query.ResultDatabase->TableExists(query.ResultCursor->TableName(), false, false);
}

// IF EXISTS on a table that is not there: the statement does nothing.
bool SkippedAsMissing(const TDataQuery& query) { return query.IfExists && !TableExists(query); }

void UseProgress(TDataQuery& query, TDataCursor& cursor) {
  cursor.SetProgressCallback(&query, TDataQuery::ReportProgress);
}

// True when the statement lets the operation ask about lost data.
bool UseDataLost(TDataQuery& query, TDataCursor& cursor) {
  if (!query.Statement->HasDataLostCallback()) {
    cursor.SetDataLostCallback(nullptr, nullptr);
    return false;
  }
  cursor.SetDataLostCallback(&query, TDataQuery::ReportDataLost);
  return true;
}

void UseStepsAndLog(TDataQuery& query, TDataCursor& cursor) {
  cursor.SetSteppedProgressCallback(&query, TDataQuery::ReportSteppedProgress);
  cursor.SetLogCallback(&query, TDataQuery::ReportLog);
}

// The stop-word list a table operation takes: the statement's when any
// text-index parameter was written, else none (the engine's defaults for
// a new table, the table's own for an alteration).
std::optional<TLocaleStringList> GivenStopWords(const TDataQuery& query) {
  if (!query.StopWordsGiven && !query.SpaceCharsGiven && !query.IncludeCharsGiven) return std::nullopt;
  TLocaleStringList list;
  list.SetLocaleID(query.LocaleId);
  for (const std::string& word : query.StopWords) list.Add(word);
  return list;
}

// The descriptors of the columns EXPORT or IMPORT names (every field of
// the open table in order when none are named; none for an IMPORT that
// reads them from its header line).
std::vector<TFieldDesc> TransferFields(TDataQuery& query, TDataCursor& cursor) {
  std::vector<TFieldDesc> fields;
  // An import with headers and no column list takes the columns the header
  // line names, in its order (an unknown name is an error of the import).
  if (query.Kind == kQueryImportTable && query.WithHeaders != 0 && query.Columns == nullptr) return fields;
  if (query.Columns != nullptr) {
    for (const std::string& name : *query.Columns) fields.push_back(cursor.GetFieldDescByName(name));
  } else {
    for (int i = 1; i <= cursor.GetFieldCount(); ++i) fields.push_back(cursor.GetFieldDescByIndex(i));
  }
  return fields;
}

// The file a transfer reads or writes. On a server session the name is the
// client's text: only a relative name inside the folder of the statement's
// database is taken (ServerFileName), else 11013.
std::string TransferFileName(const TDataQuery& query, TServerFileUse use) {
  TSqlDatabase& database = query.Statement->Database();
  if (!database.IsServerSession()) return query.FileName;
  if (database.Directory() == nullptr) RaiseError(KORVEX_OSEACCES, {.table = query.FileName});
  return ServerFileName(*database.Directory(), query.FileName, use);
}

}  // namespace

void TDataQuery::ExecuteDefinition() {
  switch (Kind) {
    case kQueryCreateTable:
      ExecuteCreateTable();
      break;
    case kQueryAlterTable:
      ExecuteAlterTable();
      break;
    case kQueryEmptyTable:
      ExecuteEmptyTable();
      break;
    case kQueryOptimizeTable:
      ExecuteOptimizeTable();
      break;
    case kQueryExportTable:
      ExecuteExportTable();
      break;
    case kQueryImportTable:
      ExecuteImportTable();
      break;
    case kQueryVerifyTable:
      ExecuteVerifyTable();
      break;
    case kQueryRepairTable:
      ExecuteRepairTable();
      break;
    case kQueryUpgradeTable:
      ExecuteUpgradeTable();
      break;
    case kQueryDropTable:
      ExecuteDropTable();
      break;
    case kQueryRenameTable:
      ExecuteRenameTable();
      break;
    case kQueryCreateIndex:
      ExecuteCreateIndex();
      break;
    case kQueryDropIndex:
      ExecuteDropIndex();
      break;
    default:
      break;
  }
}

void TDataQuery::ExecuteCreateTable() {
  TDataCursor& cursor = PrepareCursor(*this, true);
  if (IfNotExists && TableExists(*this)) return;
  TDataCursor::TTableCreation creation;
  creation.LocaleId = LocaleId;
  creation.UserMajorVersion = static_cast<uint16_t>(UserMajorVersion);
  creation.UserMinorVersion = UserMinorVersion;
  creation.Fields = NewFieldDescriptors;
  creation.Indexes = NewIndexDescriptors;
  creation.SecondaryIndexCount = NewIndexCount;
  creation.StopWords = GivenStopWords(*this);
  creation.SpaceChars = SpaceChars;
  creation.IncludeChars = IncludeChars;
  creation.LastAutoInc = LastAutoInc < 0 ? 0 : LastAutoInc;
  creation.BlobBlockSize = BlobBlockSize;
  creation.IndexPageSize = IndexPageSize;
  creation.Description = Description;
  creation.Password = Password;
  creation.Encrypted = Encrypted != 0;
  cursor.CreateTable(creation);
}

void TDataQuery::ExecuteAlterTable() {
  if (SkippedAsMissing(*this)) return;
  TDataCursor& cursor = PrepareCursor(*this, true);
  {
    // The table may have changed since the preparation (another statement,
    // or this one run before): the descriptors follow its field numbers now.
    cursor.OpenCursor();
    TCloseCursorAtEnd closeAtEnd(cursor);
    BuildAlterDescriptors(cursor);
  }
  if (!StructureChanged) return;
  TDataCursor::TTableAlteration alteration;
  alteration.LocaleId = LocaleId;
  alteration.UserMajorVersion = static_cast<uint16_t>(UserMajorVersion);
  alteration.UserMinorVersion = UserMinorVersion;
  alteration.Encrypted = Encrypted != 0;
  alteration.Password = Password;
  alteration.Description = Description;
  alteration.IndexPageSize = IndexPageSize;
  alteration.BlobBlockSize = BlobBlockSize;
  alteration.LastAutoInc = LastAutoInc;
  alteration.StopWords = GivenStopWords(*this);
  if (alteration.StopWords) {
    alteration.SpaceChars = SpaceChars;
    alteration.IncludeChars = IncludeChars;
  }
  alteration.NoBackup = NoBackup != 0;
  alteration.Fields = NewFieldDescriptors;
  alteration.SecondaryIndexCount = NewIndexCount;
  alteration.Indexes = NewIndexDescriptors;
  UseProgress(*this, cursor);
  alteration.ProgressAssigned = true;
  alteration.DataLostAssigned = UseDataLost(*this, cursor);
  try {
    cursor.AlterTable(alteration);
  } catch (const EKORVEXEngineError& error) {
    // Without a data-lost handler a loss stops the statement; say so rather
    // than call the column's definition invalid.
    const bool loss = error.ErrorCode() == KORVEX_INVALIDFLDTYPE && !alteration.DataLostAssigned &&
                      (error.ErrorMessage() == TDataCursor::kLossByDeletion ||
                       error.ErrorMessage() == TDataCursor::kLossByConversion);
    if (!loss) throw;
    const bool dropped = error.ErrorMessage() == TDataCursor::kLossByDeletion;
    Statement->RaiseExecutionError(std::string(dropped ? "Dropping" : "Changing") + " column " +
                                   error.ErrorFieldName() + " would lose " + (dropped ? "its values" : "values") +
                                   " and no data-lost handler agreed to the loss; the table is unchanged");
  }
}

void TDataQuery::ExecuteEmptyTable() {
  if (SkippedAsMissing(*this)) return;
  TDataCursor& cursor = PrepareCursor(*this, true);
  cursor.OpenCursor();
  TCloseCursorAtEnd closeAtEnd(cursor);
  RowsAffected = cursor.GetRecordCount();
  cursor.EmptyTable();
}

void TDataQuery::ExecuteOptimizeTable() {
  if (SkippedAsMissing(*this)) return;
  TDataCursor& cursor = PrepareCursor(*this, true);
  UseProgress(*this, cursor);
  RowsAffected = cursor.OptimizeTable(IndexName, NoBackup != 0, true);
}

namespace {

// EXPORT and IMPORT: the cursor open for the transfer, the field list,
// and the operation's count as the rows affected.
template <typename Transfer>
void RunTransfer(TDataQuery& query, TServerFileUse use, Transfer transfer) {
  const std::string fileName = TransferFileName(query, use);
  if (SkippedAsMissing(query)) return;
  TDataCursor& cursor = PrepareCursor(query, query.Exclusive != 0);
  cursor.OpenCursor();
  TCloseCursorAtEnd closeAtEnd(cursor);
  const std::vector<TFieldDesc> fields = TransferFields(query, cursor);
  std::vector<const TFieldDesc*> pointers;
  for (const TFieldDesc& field : fields) pointers.push_back(&field);
  UseProgress(query, cursor);
  query.RowsAffected = transfer(cursor, fileName, std::span<const TFieldDesc* const>(pointers));
}

}  // namespace

void TDataQuery::ExecuteExportTable() {
  RunTransfer(*this, TServerFileUse::kWrite,
              [this](TDataCursor& cursor, const std::string& fileName, std::span<const TFieldDesc* const> fields) {
    return cursor.ExportTable(fileName, Delimiter, fields, DateFormat, TimeFormat, DecimalSeparator,
                              WithHeaders != 0, true);
  });
}

void TDataQuery::ExecuteImportTable() {
  RunTransfer(*this, TServerFileUse::kRead,
              [this](TDataCursor& cursor, const std::string& fileName, std::span<const TFieldDesc* const> fields) {
    return cursor.ImportTable(fileName, Delimiter, fields, DateFormat, TimeFormat, DecimalSeparator,
                              WithHeaders != 0, true);
  });
}

void TDataQuery::ExecuteVerifyTable() {
  if (SkippedAsMissing(*this)) return;
  TDataCursor& cursor = PrepareCursor(*this, true);
  UseStepsAndLog(*this, cursor);
  cursor.RepairTable(true, false, false, true, true);
}

void TDataQuery::ExecuteRepairTable() {
  if (SkippedAsMissing(*this)) return;
  TDataCursor& cursor = PrepareCursor(*this, true);
  UseStepsAndLog(*this, cursor);
  cursor.RepairTable(false, false, ForceIndexRebuild != 0, true, true);
}

void TDataQuery::ExecuteUpgradeTable() {
  if (SkippedAsMissing(*this)) return;
  TDataCursor& cursor = PrepareCursor(*this, true);
  UseStepsAndLog(*this, cursor);
  cursor.UpgradeTable(true, true);
}

void TDataQuery::ExecuteDropTable() {
  if (SkippedAsMissing(*this)) return;
  PrepareCursor(*this, true).DeleteTable();
}

void TDataQuery::ExecuteRenameTable() {
  if (SkippedAsMissing(*this)) return;
  PrepareCursor(*this, true).RenameTable(NewTableName);
}

void TDataQuery::ExecuteCreateIndex() {
  const TIndexDesc& index = NewIndexDescriptors[0];
  TDataCursor& cursor = PrepareCursor(*this, false);
  if (IfNotExists) {
    cursor.OpenCursor();
    const bool exists = cursor.IndexExists(index.Name());
    cursor.CloseCursor();
    if (exists) return;
  }
  cursor.Modes.Exclusive = true;
  cursor.OpenCursor();
  TCloseCursorAtEnd closeAtEnd(cursor);
  // The columns by name in the table as it is now: an alteration since the
  // preparation may have moved them.
  BuildCreateIndexDescriptor(cursor);
  UseProgress(*this, cursor);
  const bool dataLost = UseDataLost(*this, cursor);
  cursor.AddSecondaryIndex(index, false, dataLost, true);
}

void TDataQuery::ExecuteDropIndex() {
  TDataCursor& cursor = PrepareCursor(*this, true);
  cursor.OpenCursor();
  TCloseCursorAtEnd closeAtEnd(cursor);
  if (SameTextIgnoringCase(IndexName, "PRIMARY")) {
    if (IfExists && cursor.HasDefaultPrimaryIndex()) return;
    cursor.DeleteIndex("");
    return;
  }
  // Without a name the statement names no secondary index (the cursor's
  // search would find the primary index under the empty name).
  const bool unnamed = IndexName.find_first_not_of(' ') == std::string::npos;
  if (IfExists && (unnamed || !cursor.IndexExists(IndexName))) return;
  if (unnamed) {
    RaiseError(KORVEX_INVALIDINDEXNAME,
               {.database = cursor.GetDatabaseName(), .table = cursor.GetDisplayName(), .index = IndexName});
  }
  cursor.DeleteIndex(IndexName);
}

}  // namespace korvex
