// The remote cursor's table maintenance: each operation is one request on
// the server's cursor of the closed mirror, which takes the table
// exclusively there. Progress, status, log and data-lost callbacks of the
// server come back to this cursor's own callbacks while it waits.
#include "engine/core/data_cursor.h"
#include "engine/core/remote_request.h"
#include "engine/core/request_codes.h"
#include "engine/support/text_helpers.h"

namespace korvex {

namespace {

// The structure items of a create or an alter in the order the server
// reads them; `wishes` writes the alter's two callback flags.
template <typename TStructure>
void WriteStructure(TRemoteMessage& request, const TStructure& s, bool overwrite,
                    const std::function<void(TRemoteMessage&)>& wishes) {
  request.WriteUInt32(s.LocaleId);
  request.WriteUInt16(s.UserMajorVersion);
  request.WriteUInt16(s.UserMinorVersion);
  request.WriteFlag(s.Encrypted);
  request.WriteShortText(s.Password);
  request.WriteShortText(s.Description);
  request.WriteUInt32(static_cast<uint32_t>(s.IndexPageSize));
  request.WriteUInt32(static_cast<uint32_t>(s.BlobBlockSize));
  request.WriteInt32(s.LastAutoInc);
  if (s.StopWords) {
    request.WriteInt32(s.StopWords->Count());
    for (int i = 0; i < s.StopWords->Count(); ++i) request.WriteShortText((*s.StopWords)[i]);
  } else {
    request.WriteInt32(-1);
  }
  request.WriteShortText(CharSetToString(s.SpaceChars));
  request.WriteShortText(CharSetToString(s.IncludeChars));
  request.WriteFlag(overwrite);
  if (wishes) wishes(request);
  request.WriteUInt16(static_cast<uint16_t>(s.Fields.size()));
  for (const TFieldDesc& field : s.Fields) request.WriteItem(field.Bytes().data(), field.Bytes().size());
  request.WriteUInt8(static_cast<uint8_t>(s.SecondaryIndexCount));
  for (int i = 0; i <= s.SecondaryIndexCount; ++i) {
    const TIndexDesc& index = s.Indexes[static_cast<size_t>(i)];
    request.WriteItem(index.Bytes().data(), index.Bytes().size());
  }
  const TIndexDesc& text = s.Indexes[kTextIndexNumber];
  request.WriteItem(text.Bytes().data(), text.Bytes().size());
}

// Sends a table operation that a local cursor runs by opening itself and
// closing again, which forgets its callbacks: once the server has run it,
// whatever came of it, they are forgotten here too.
TRemoteMessage& SendClosingRun(TDataCursor& cursor, TRemoteExchange& exchange) {
  try {
    TRemoteMessage& reply = exchange.Send();
    cursor.ClearCallbacks();
    return reply;
  } catch (...) {
    cursor.ClearCallbacks();
    throw;
  }
}

}  // namespace

void TDataCursor::RemoteCreateTable(TTableCreation& creation) {
  CheckClosed();
  CheckExclusive();
  if (creation.SecondaryIndexCount < 0 || creation.SecondaryIndexCount > kMaxSecondaryIndexes)
    RaiseTableError(KORVEX_INDEXLIMIT);
  {
    TRemoteExchange exchange(*this, REQUEST_CREATETABLE);
    exchange.Request().WriteShortText(TableName());
    exchange.Request().WriteFlag(Modes.TemporaryFiles);
    WriteStructure(exchange.Request(), creation, creation.Overwrite, {});
    if (creation.LeaveOpen) {
      exchange.Send();
    } else {
      SendClosingRun(*this, exchange);
    }
  }
  if (creation.LeaveOpen) OpenCursor();
}

void TDataCursor::RemoteAlterTable(TTableAlteration& alteration) {
  CheckClosed();
  CheckExclusive();
  if (alteration.SecondaryIndexCount < 0 || alteration.SecondaryIndexCount > kMaxSecondaryIndexes)
    RaiseTableError(KORVEX_INDEXLIMIT);
  TRemoteExchange exchange(*this, REQUEST_ALTERTABLE);
  exchange.Request().WriteShortText(TableName());
  WriteStructure(exchange.Request(), alteration, alteration.NoBackup, [this](TRemoteMessage& request) {
    request.WriteFlag(progress_.Assigned());
    request.WriteFlag(dataLost_.Assigned());
  });
  SendClosingRun(*this, exchange);
}

bool TDataCursor::RemoteRepairTable(bool verifyOnly, bool adoptBlobIds, bool forceIndexRebuild, bool statusWanted,
                                    bool logWanted) {
  CheckClosed();
  TRemoteExchange exchange(*this, REQUEST_REPAIRTABLE);
  TRemoteMessage& request = exchange.Request();
  request.WriteShortText(TableName());
  request.WriteFlag(verifyOnly);
  request.WriteFlag(adoptBlobIds);
  request.WriteFlag(statusWanted);
  request.WriteFlag(logWanted);
  request.WriteFlag(forceIndexRebuild);
  return SendClosingRun(*this, exchange).ReadFlag();
}

void TDataCursor::RemoteUpgradeTable(bool statusWanted, bool logWanted) {
  CheckClosed();
  TRemoteExchange exchange(*this, REQUEST_UPGRADETABLE);
  exchange.Request().WriteShortText(TableName());
  exchange.Request().WriteFlag(statusWanted);
  exchange.Request().WriteFlag(logWanted);
  SendClosingRun(*this, exchange);
}

void TDataCursor::RemoteEmptyTable() {
  // The server empties the table of its open cursor, which must hold it
  // exclusively.
  CheckExclusive();
  TRemoteExchange exchange(*this, REQUEST_EMPTYTABLE);
  keptRecords_.clear();
  ReadRemoteState(exchange.Send());
}

void TDataCursor::RemoteDeleteTable() {
  CheckClosed();
  TRemoteExchange exchange(*this, REQUEST_DELETETABLE);
  exchange.Request().WriteShortText(TableName());
  exchange.Send();
}

void TDataCursor::RemoteRenameTable(std::string_view newName) {
  CheckClosed();
  TRemoteExchange exchange(*this, REQUEST_RENAMETABLE);
  exchange.Request().WriteShortText(TableName());
  exchange.Request().WriteShortText(newName);
  exchange.Send();
}

int32_t TDataCursor::RemoteOptimizeTable(std::string_view indexName, bool noBackup, bool progressWanted) {
  CheckClosed();
  TRemoteExchange exchange(*this, REQUEST_OPTIMIZETABLE);
  exchange.Request().WriteShortText(TableName());
  exchange.Request().WriteShortText(indexName);
  exchange.Request().WriteFlag(noBackup);
  exchange.Request().WriteFlag(progressWanted);
  SendClosingRun(*this, exchange);
  return -1;
}

}  // namespace korvex
