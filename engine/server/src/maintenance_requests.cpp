// The main port's requests that work on whole tables: create, alter,
// verify and repair, upgrade, empty, delete, rename, optimise and copy;
// import and export of delimited text files on the server; stream images;
// adding and deleting indexes. Each checks the user's right on the
// cursor's database before it reads any other item. Table operations run
// on the cursor's closed table, which it takes exclusively; the others
// put the cursor where the client's mirror stands first.
#include "engine/core/data_cursor.h"
#include "engine/core/data_table.h"
#include "engine/core/database.h"
#include "engine/core/engine.h"
#include "engine/core/index_file.h"
#include "engine/core/request_codes.h"
#include "engine/core/server_files.h"
#include "engine/core/session.h"
#include "engine/server/admin_items.h"
#include "engine/server/configuration.h"
#include "engine/server/configuration_file.h"
#include "engine/server/connection_threads.h"
#include "engine/server/data_server.h"
#include "engine/server/server_replies.h"
#include "engine/server/src/maintenance_callbacks.h"
#include "engine/support/engine_error.h"
#include "engine/support/locale.h"
#include "engine/support/locale_string_list.h"
#include "engine/support/safe_object.h"
#include "engine/support/text_helpers.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace korvex {

namespace maintenance {

TBaseThread* CurrentThread(void* session) {
  TServerThreadLink* link = static_cast<TDataSession*>(session)->ServerThread();
  return link == nullptr ? nullptr : dynamic_cast<TBaseThread*>(link);
}

namespace {

uint16_t Percent(int32_t percent) { return static_cast<uint16_t>(std::clamp(percent, 0, 0xFFFF)); }

}  // namespace

void SteppedProgress(void* session, const std::string& step, int32_t percent) {
  if (TBaseThread* thread = CurrentThread(session)) thread->ReportStepProgress(step, Percent(percent));
}

void Log(void* session, const std::string& text) {
  if (TBaseThread* thread = CurrentThread(session)) thread->ReportLog(text);
}

void Progress(void* session, int32_t percent) {
  if (TBaseThread* thread = CurrentThread(session)) thread->ReportProgress(Percent(percent));
}

void DataLost(void* session, TDataLostCause cause, const std::string& text, bool& continueOn,
              bool& stopAsking) {
  TBaseThread* thread = CurrentThread(session);
  // Nobody to ask: nothing is lost.
  if (thread == nullptr) {
    continueOn = false;
    return;
  }
  thread->AskDataLost(static_cast<uint8_t>(cause), text, continueOn, stopAsking);
}

}  // namespace maintenance

namespace {

// Clients from these versions on send the stream modes and the
// stream-load-error flag, the data-lost flag of an index add, and the
// repeat flag of a stream-load error.
constexpr int64_t kStreamModeVersion = 41700;
constexpr int64_t kIndexDataLostVersion = 42500;
constexpr int64_t kStreamRetryFlagVersion = 41900;
// The most descriptors a structure request may carry.
constexpr uint32_t kMaxFieldDescriptors = 1023;
constexpr uint32_t kMaxSecondaryIndexes = 30;  // with the primary: 31

bool HasRight(uint32_t rights, uint32_t right) { return (rights & right) != 0; }

uint32_t RightOf(uint16_t code) {
  switch (code) {
    case REQUEST_CREATETABLE:
    case REQUEST_ADDPRIMARYINDEX:
    case REQUEST_ADDSECONDARYINDEX:
    // An export writes a file into the database's folder on the server.
    case REQUEST_EXPORTTABLE:
      return kRightCreate;
    case REQUEST_ALTERTABLE:
      return kRightAlter;
    case REQUEST_REPAIRTABLE:
    case REQUEST_UPGRADETABLE:
    case REQUEST_OPTIMIZETABLE:
      return kRightMaintain;
    case REQUEST_EMPTYTABLE:
      return kRightDelete;
    case REQUEST_DELETETABLE:
    case REQUEST_DELETEINDEX:
    case REQUEST_DELETEALLINDEXES:
      return kRightDrop;
    case REQUEST_RENAMETABLE:
      return kRightRename;
    case REQUEST_IMPORTTABLE:
    case REQUEST_LOADFROMSTREAM:
      return kRightInsert;
    default:
      return 0;
  }
}

bool IsTableRequest(uint16_t code) {
  return (code >= REQUEST_CREATETABLE && code <= REQUEST_DELETEALLINDEXES && code % 10 == 0);
}

// A table name the client gives for a new table of the same folder: a
// name, never a path.
std::string PlainTableName(std::string_view name) {
  if (TrimmedText(name).empty() || name.find_first_of("/\\") != std::string_view::npos)
    RaiseError(KORVEX_OSEACCES, {.table = name});
  return std::string(name);
}

// One character item (delimiter, decimal separator).
char ReadCharacter(TRemoteMessage& request) {
  const std::span<const uint8_t> item = request.ReadItem();
  if (item.size() != 1) RaiseError(KORVEX_REMOTEINVREQUEST);
  return static_cast<char>(item[0]);
}

TFieldDesc ReadFieldDesc(TRemoteMessage& request) {
  const std::span<const uint8_t> item = request.ReadItem();
  if (item.size() != kFieldDescSize) RaiseError(KORVEX_REMOTEINVREQUEST);
  return TFieldDesc(item.first<kFieldDescSize>());
}

TIndexDesc ReadIndexDesc(TRemoteMessage& request) {
  const std::span<const uint8_t> item = request.ReadItem();
  if (item.size() != kIndexDescSize) RaiseError(KORVEX_REMOTEINVREQUEST);
  return TIndexDesc(item.data());
}

// The field descriptors of a request: a 16-bit count (at most
// kMaxFieldDescriptors), then each descriptor.
std::vector<TFieldDesc> ReadFieldDescs(TRemoteMessage& request) {
  const uint16_t count = request.ReadUInt16();
  if (count > kMaxFieldDescriptors) RaiseError(KORVEX_REMOTEINVREQUEST);
  std::vector<TFieldDesc> fields;
  for (uint16_t i = 0; i < count; ++i) fields.push_back(ReadFieldDesc(request));
  return fields;
}

// The structure items of a create (TTableCreation) or an alter
// (TTableAlteration), read into the engine's own description; `overwrite`
// and the alter's two callback wishes are handed back. The stop words are
// left out (the engine's defaults) for a count of −1.
template <typename TStructure>
void ReadStructure(TRemoteMessage& request, TStructure& s, bool& overwrite, bool* progressWanted,
                   bool* dataLostWanted) {
  s.LocaleId = request.ReadUInt32();
  s.UserMajorVersion = request.ReadUInt16();
  s.UserMinorVersion = request.ReadUInt16();
  s.Encrypted = request.ReadFlag();
  s.Password = request.ReadShortText();
  s.Description = request.ReadShortText();
  s.IndexPageSize = request.ReadUInt32();
  s.BlobBlockSize = request.ReadUInt32();
  s.LastAutoInc = request.ReadInt32();
  const int32_t stopWordCount = request.ReadInt32();
  if (stopWordCount < -1 || stopWordCount > static_cast<int32_t>(kMaxNameListCount))
    RaiseError(KORVEX_REMOTEINVREQUEST);
  if (stopWordCount >= 0) {
    s.StopWords.emplace();
    // Each word is read from the message, which ends long before a false
    // count does; the cap keeps a message of empty items from becoming
    // millions of words.
    for (int32_t i = 0; i < stopWordCount; ++i) s.StopWords->Add(request.ReadShortText());
  }
  s.SpaceChars = StringToCharSet(request.ReadShortText());
  s.IncludeChars = StringToCharSet(request.ReadShortText());
  overwrite = request.ReadFlag();
  if (progressWanted != nullptr) *progressWanted = request.ReadFlag();
  if (dataLostWanted != nullptr) *dataLostWanted = request.ReadFlag();
  s.Fields = ReadFieldDescs(request);
  const uint8_t secondaryCount = request.ReadUInt8();
  if (secondaryCount > kMaxSecondaryIndexes) RaiseError(KORVEX_REMOTEINVREQUEST);
  s.SecondaryIndexCount = secondaryCount;
  for (int i = 0; i <= secondaryCount; ++i) s.Indexes[static_cast<size_t>(i)] = ReadIndexDesc(request);
  s.Indexes[kTextIndexNumber] = ReadIndexDesc(request);
}

// Installs or (`removeWhenOff`) removes the callbacks the flags ask for.
void InstallProgress(TDataCursor& cursor, bool wanted, bool removeWhenOff) {
  if (wanted)
    cursor.SetProgressCallback(maintenance::ContextOf(cursor.GetSession()), &maintenance::Progress);
  else if (removeWhenOff)
    cursor.SetProgressCallback(nullptr, nullptr);
}

void InstallDataLost(TDataCursor& cursor, bool wanted, bool removeWhenOff) {
  if (wanted)
    cursor.SetDataLostCallback(maintenance::ContextOf(cursor.GetSession()), &maintenance::DataLost);
  else if (removeWhenOff)
    cursor.SetDataLostCallback(nullptr, nullptr);
}

void InstallStepsAndLog(TDataCursor& cursor, bool stepsWanted, bool logWanted) {
  void* context = maintenance::ContextOf(cursor.GetSession());
  if (stepsWanted) cursor.SetSteppedProgressCallback(context, &maintenance::SteppedProgress);
  if (logWanted) cursor.SetLogCallback(context, &maintenance::Log);
}

}  // namespace

// ---- Shared helpers of the maintenance families ----

bool TServerThread::ServeMaintenanceRequest(uint16_t code) {
  if (code == REQUEST_PROCEDURE) {
    RunProcedure();
    return true;
  }
  return ServeTableRequest(code) || ServeFilterRequest(code) || ServeBackupRequest(code);
}

void TServerThread::RequireRight(const TServerDatabase& database, uint32_t right) {
  if (right != 0 && !HasRight(database.Rights, right))
    RaiseError(KORVEX_REMOTENOTAUTH, {.user = GetUserName(), .database = database.Name});
}

std::pair<TDataCursor*, const TServerDatabase*> TServerThread::RequestCursorOf(uint32_t right,
                                                                               uint32_t* handle) {
  auto& session = static_cast<TServerSession&>(*serving_);
  const uint32_t cursorHandle = request_.ReadUInt32();
  CheckCursorNotBusy(cursorHandle);
  const TServerCursor& entry = session.Cursors.Get(cursorHandle);
  const TServerDatabase& database = session.Databases.Get(entry.DatabaseHandle);
  CheckTransactionKept(database);
  if (!entry.OwnResult) RequireRight(database, right);
  // Cursors go with the handle of their database; should the engine have
  // freed one all the same, its entry names nothing.
  if (!TSafeObject::IsValid(static_cast<const TSafeObject*>(entry.Cursor)))
    RaiseError(KORVEX_REMOTEINVREQUEST);
  if (handle != nullptr) *handle = cursorHandle;
  busyCursors_.push_back(cursorHandle);
  return {entry.Cursor, &database};
}

void TServerThread::CheckCursorNotBusy(uint32_t cursorHandle) const {
  if (std::find(busyCursors_.begin(), busyCursors_.end(), cursorHandle) != busyCursors_.end())
    RaiseError(KORVEX_REMOTEINVREQUEST);
}

void TServerThread::CheckDatabaseNotBusy(uint32_t databaseHandle) {
  auto& session = static_cast<TServerSession&>(*serving_);
  for (const uint32_t cursorHandle : busyCursors_)
    if (session.Cursors.Get(cursorHandle).DatabaseHandle == databaseHandle) RaiseError(KORVEX_REMOTEINVREQUEST);
  bool running = false;
  session.Statements.ForEach([&](uint32_t, const TServerStatement& entry) {
    running = running || (entry.Running && entry.DatabaseHandle == databaseHandle);
  });
  if (running) RaiseError(KORVEX_REMOTEINVREQUEST);
}

std::string TServerThread::ServerFileName(const TServerDatabase& database, std::string_view name,
                                          bool writes) {
  try {
    return korvex::ServerFileName(*database.Database, name,
                                  writes ? TServerFileUse::kWrite : TServerFileUse::kRead);
  } catch (const EKORVEXEngineError&) {
    Log(TLogKind::lkWarning, TLogCategory::lcRequestError,
        "File name '" + std::string(name) +
            "' refused: only relative names inside the folder of the database '" + database.Name +
            "' are allowed");
    throw;
  }
}

// ---- Table requests ----

bool TServerThread::ServeTableRequest(uint16_t code) {
  if (!IsTableRequest(code)) return false;
  if (code == REQUEST_CREATETABLE || code == REQUEST_ALTERTABLE) {
    CreateOrAlterTable(code);
    return true;
  }
  const auto [cursorPointer, database] = RequestCursorOf(RightOf(code));
  TDataCursor& cursor = *cursorPointer;
  // The table operations take the cursor's closed table exclusively.
  const auto takeTable = [&](const std::string& tableName) {
    cursor.SetTableName(tableName);
    cursor.Modes.Exclusive = true;
    cursor.Modes.ReadOnly = false;
  };
  switch (code) {
    case REQUEST_REPAIRTABLE: {
      takeTable(request_.ReadShortText());
      const bool verifyOnly = request_.ReadFlag();
      const bool adoptBlobIds = request_.ReadFlag();
      const bool stepsWanted = request_.ReadFlag();
      const bool logWanted = request_.ReadFlag();
      const bool forceIndexRebuild = request_.ReadFlag();
      InstallStepsAndLog(cursor, stepsWanted, logWanted);
      const bool sound = cursor.RepairTable(verifyOnly, adoptBlobIds, forceIndexRebuild, stepsWanted, logWanted);
      BeginReply(0);
      reply_.WriteFlag(sound);
      return true;
    }
    case REQUEST_UPGRADETABLE: {
      takeTable(request_.ReadShortText());
      const bool stepsWanted = request_.ReadFlag();
      const bool logWanted = request_.ReadFlag();
      InstallStepsAndLog(cursor, stepsWanted, logWanted);
      cursor.UpgradeTable(stepsWanted, logWanted);
      BeginReply(0);
      return true;
    }
    case REQUEST_EMPTYTABLE:
      cursor.EmptyTable();
      BeginReply(0);
      WriteCursorState(cursor);
      return true;
    case REQUEST_DELETETABLE:
      takeTable(request_.ReadShortText());
      cursor.DeleteTable();
      BeginReply(0);
      return true;
    case REQUEST_RENAMETABLE: {
      takeTable(request_.ReadShortText());
      const std::string newName = PlainTableName(request_.ReadShortText());
      cursor.RenameTable(newName);
      BeginReply(0);
      return true;
    }
    case REQUEST_OPTIMIZETABLE: {
      takeTable(request_.ReadShortText());
      const std::string indexName = request_.ReadShortText();
      const bool noBackup = request_.ReadFlag();
      const bool progressWanted = request_.ReadFlag();
      InstallProgress(cursor, progressWanted, false);
      cursor.OptimizeTable(indexName, noBackup, progressWanted);
      BeginReply(0);
      return true;
    }
    case REQUEST_COPYTABLE:
      CopyTable(cursor, *database);
      return true;
    default:
      break;
  }
  // The rest work on the open cursor where the client's mirror stands.
  if (!cursor.IsOpen()) RaiseError(KORVEX_REMOTEINVREQUEST);
  ReadPosition(cursor);
  switch (code) {
    case REQUEST_IMPORTTABLE:
    case REQUEST_EXPORTTABLE:
      TransferText(cursor, *database, code);
      break;
    case REQUEST_LOADFROMSTREAM:
      LoadStream(cursor, *database);
      break;
    case REQUEST_SAVETOSTREAM: {
      const uint8_t mode = clientVersion_ >= kStreamModeVersion ? request_.ReadUInt8() : 0;
      const bool progressWanted = request_.ReadFlag();
      InstallProgress(cursor, progressWanted, false);
      std::vector<uint8_t> image;
      cursor.SaveToStream(image, mode, progressWanted);
      BeginReply(0);
      reply_.WriteUInt32(static_cast<uint32_t>(image.size()));
      reply_.WriteItem(image.data(), image.size());
      break;
    }
    case REQUEST_ADDPRIMARYINDEX:
    case REQUEST_ADDSECONDARYINDEX:
      AddIndex(cursor, code);
      break;
    case REQUEST_DELETEINDEX:
      cursor.DeleteIndex(request_.ReadShortText());
      BeginReply(0);
      break;
    default:  // REQUEST_DELETEALLINDEXES
      cursor.DeleteAllIndexes();
      BeginReply(0);
      break;
  }
  WriteCursorState(cursor);
  return true;
}

void TServerThread::CreateOrAlterTable(uint16_t code) {
  const bool alter = code == REQUEST_ALTERTABLE;
  TDataCursor& cursor = *RequestCursorOf(RightOf(code)).first;
  const std::string tableName = request_.ReadShortText();
  // A create makes temporary table files when the client's cursor does;
  // the server's cursor takes the table exclusively either way.
  if (!alter) cursor.Modes.TemporaryFiles = request_.ReadFlag();
  cursor.SetTableName(tableName);
  cursor.Modes.Exclusive = true;
  cursor.Modes.ReadOnly = false;
  bool overwrite = false;
  if (!alter) {
    TDataCursor::TTableCreation creation;
    ReadStructure(request_, creation, overwrite, nullptr, nullptr);
    creation.Overwrite = overwrite;
    cursor.CreateTable(creation);
  } else {
    // The alteration keeps the old files under the backup names whatever
    // the flag says: nothing of the table is deleted on the client's word.
    TDataCursor::TTableAlteration alteration;
    ReadStructure(request_, alteration, overwrite, &alteration.ProgressAssigned,
                  &alteration.DataLostAssigned);
    InstallProgress(cursor, alteration.ProgressAssigned, false);
    InstallDataLost(cursor, alteration.DataLostAssigned, false);
    cursor.AlterTable(alteration);
  }
  BeginReply(0);
}

void TServerThread::CopyTable(TDataCursor& cursor, const TServerDatabase& database) {
  const std::string databaseName = request_.ReadShortText();
  const std::string tableName = PlainTableName(request_.ReadShortText());
  const bool copyIndexes = request_.ReadFlag();
  const bool progressWanted = request_.ReadFlag();
  if (!cursor.IsOpen()) RaiseError(KORVEX_REMOTEINVREQUEST);
  // The copy is a new table of the destination: the user must be allowed
  // to create tables there. The client names a database the server
  // serves, never a folder.
  TDataSession& session = EngineSession();
  const std::string user = GetUserName();
  const std::string name(TrimmedText(databaseName));
  TDataDirectory* destination = nullptr;
  if (name.empty()) {
    RequireRight(database, kRightCreate);
    const TDataDirectory& own = *cursor.Directory();
    destination = &session.OpenDirectory(own.Name(), own.Directory(), true, false, false);
  } else if (IsMemoryDatabaseName(name)) {
    destination = &session.OpenDirectory(name, MemoryFolder(), false, false, false);
  } else {
    TConfiguration& config = server_.Configuration();
    std::string directory;
    if (!config.GetDatabaseDirectory(user, name, directory))
      RaiseError(KORVEX_REMOTENODB, {.database = name});
    if (!HasRight(config.GetDatabaseRights(user, name), kRightCreate))
      RaiseError(KORVEX_REMOTENOTAUTH, {.user = user, .database = name});
    destination = &session.OpenDirectory(name, directory, true, false, false);
  }
  try {
    InstallProgress(cursor, progressWanted, true);
    cursor.CopyTableInto(*destination, tableName, progressWanted, copyIndexes);
  } catch (...) {
    session.CloseDirectory(destination);
    throw;
  }
  session.CloseDirectory(destination);
  BeginReply(0);
  WriteCursorState(cursor);
}

void TServerThread::TransferText(TDataCursor& cursor, const TServerDatabase& database, uint16_t code) {
  const bool import = code == REQUEST_IMPORTTABLE;
  const std::string fileName = ServerFileName(database, request_.ReadShortText(), !import);
  const char delimiter = ReadCharacter(request_);
  const std::vector<TFieldDesc> fields = ReadFieldDescs(request_);
  const std::string dateFormat = request_.ReadShortText();
  const std::string timeFormat = request_.ReadShortText();
  const char decimalSeparator = ReadCharacter(request_);
  const bool headers = request_.ReadFlag();
  const bool progressWanted = request_.ReadFlag();
  // A descriptor without a field number is a column the import skips.
  std::vector<const TFieldDesc*> pointers;
  for (const TFieldDesc& field : fields) pointers.push_back(FieldNumberOf(field) != 0 ? &field : nullptr);
  InstallProgress(cursor, progressWanted, false);
  const std::span<const TFieldDesc* const> columns(pointers);
  if (import)
    cursor.ImportTable(fileName, delimiter, columns, dateFormat, timeFormat, decimalSeparator, headers,
                       progressWanted);
  else
    cursor.ExportTable(fileName, delimiter, columns, dateFormat, timeFormat, decimalSeparator, headers,
                       progressWanted);
  BeginReply(0);
}

void TServerThread::AddIndex(TDataCursor& cursor, uint16_t code) {
  const TIndexDesc definition = ReadIndexDesc(request_);
  const bool progressWanted = request_.ReadFlag();
  // Older clients never answer a data-lost question.
  const bool dataLostWanted = clientVersion_ >= kIndexDataLostVersion && request_.ReadFlag();
  InstallProgress(cursor, progressWanted, true);
  InstallDataLost(cursor, dataLostWanted, true);
  if (code == REQUEST_ADDPRIMARYINDEX)
    cursor.AddPrimaryIndex(definition, false, dataLostWanted, progressWanted);
  else
    cursor.AddSecondaryIndex(definition, false, dataLostWanted, progressWanted);
  BeginReply(0);
}

void TServerThread::LoadStream(TDataCursor& cursor, const TServerDatabase& database) {
  const uint32_t length = request_.ReadUInt32();
  const std::span<const uint8_t> item = request_.ReadItem();
  if (item.size() != length) RaiseError(KORVEX_REMOTEINVREQUEST);
  const std::vector<uint8_t> image(item.begin(), item.end());
  const bool newer = clientVersion_ >= kStreamModeVersion;
  const uint8_t mode = newer ? request_.ReadUInt8() : 0;
  // An image of changes also changes and deletes records of the table:
  // the rights of those writes too, not only the insert right.
  if (mode == TDataCursor::kStreamModeChanges) {
    RequireRight(database, kRightUpdate);
    RequireRight(database, kRightDelete);
  }
  const bool progressWanted = request_.ReadFlag();
  const bool errorsWanted = newer && request_.ReadFlag();
  InstallProgress(cursor, progressWanted, false);
  if (errorsWanted)
    cursor.SetStreamLoadErrorCallback(maintenance::ContextOf(cursor.GetSession()),
                                      &TServerThread::AskStreamLoadError);
  cursor.LoadFromStream(image, mode, progressWanted, errorsWanted);
  BeginReply(0);
}

void TServerThread::AskStreamLoadError(void* session, int32_t recordNumber, uint16_t recordSize,
                                       const uint8_t* newValues, uint8_t* oldValues,
                                       const std::exception* error, uint8_t kind, bool retried,
                                       uint8_t& answer) {
  answer = TDataCursor::kStreamLoadFail;
  auto* thread = dynamic_cast<TServerThread*>(maintenance::CurrentThread(session));
  if (thread == nullptr) return;
  const std::vector<uint8_t> empty(recordSize, 0);
  thread->ServerCallback(
      kCallbackStreamLoadError,
      [&](TRemoteMessage& items) {
        items.WriteItem(newValues != nullptr ? newValues : empty.data(), recordSize);
        items.WriteItem(oldValues != nullptr ? oldValues : empty.data(), recordSize);
        items.WriteInt32(recordNumber);
        items.WriteUInt8(kind);
        if (thread->clientVersion_ >= kStreamRetryFlagVersion) items.WriteFlag(retried);
        const auto* engineError = dynamic_cast<const EKORVEXEngineError*>(error);
        items.WriteUInt16(engineError != nullptr ? engineError->ErrorCode() : KORVEX_REMOTEUNKNOWN);
        if (engineError != nullptr)
          WriteErrorItems(items, *engineError, thread->clientVersion_,
                          thread->server_.Engine().TableDataExtension);
        else
          WriteErrorItems(items, EKORVEXEngineError(ErrorContext{.code = KORVEX_REMOTEUNKNOWN,
                                                                 .message = error != nullptr ? error->what() : ""}),
                          thread->clientVersion_, thread->server_.Engine().TableDataExtension);
      },
      [&](TRemoteMessage& reply) { answer = reply.ReadUInt8(); });
}

}  // namespace korvex
