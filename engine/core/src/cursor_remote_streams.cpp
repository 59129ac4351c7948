// The remote cursor's whole-table transfers: copy into a database the
// server serves, import and export of delimited text files in the server
// database's folder, and stream images saved and loaded through the
// connection. Each is one request of the server's cursor; its progress and
// stream-load-error callbacks come back to this cursor while it waits.
#include "engine/core/data_cursor.h"
#include "engine/core/remote_client.h"
#include "engine/core/remote_request.h"
#include "engine/core/request_codes.h"
#include "engine/support/engine_error.h"

#include <optional>
#include <string>
#include <vector>

namespace korvex {

namespace {

// Servers from this version on tell whether a failed stream record was a
// retry.
constexpr int64_t kStreamRetryFlagVersion = 41900;

}  // namespace

void TDataCursor::RemoteCopyTable(std::string_view targetDatabase, std::string_view targetTableName,
                                  bool progressWanted, bool copyIndexes) {
  // The server commits the database's transaction before it copies; the
  // mirror's ends first so that both agree.
  CommitPendingTransaction();
  Shared();  // the cursor must be open
  TRemoteExchange exchange(*this, REQUEST_COPYTABLE);
  TRemoteMessage& request = exchange.Request();
  // The server resolves the name among the databases it serves ("" the
  // cursor's own).
  request.WriteShortText(targetDatabase);
  request.WriteShortText(targetTableName);
  request.WriteFlag(copyIndexes);
  request.WriteFlag(progressWanted && progress_.Assigned());
  ReadRemoteState(exchange.Send());
}

int32_t TDataCursor::RemoteTransferText(uint16_t code, std::string_view fileName, char delimiter,
                                        std::span<const TFieldDesc* const> fields, std::string_view dateFormat,
                                        std::string_view timeFormat, char decimalSeparator, bool headers,
                                        bool progressWanted) {
  Shared();
  if (code == REQUEST_IMPORTTABLE) CheckWritable();
  // The column count travels in 16 bits (the server takes at most 1023).
  if (fields.size() > 0xFFFF) RaiseTableError(KORVEX_REMOTEUNKNOWN, "Too many columns");
  TRemoteExchange exchange(*this, code);
  TRemoteMessage& request = exchange.Request();
  WriteRemotePosition(request);
  // The file name is the server's to check: a relative name inside the
  // database's folder.
  request.WriteShortText(fileName);
  request.WriteItem(&delimiter, 1);
  request.WriteUInt16(static_cast<uint16_t>(fields.size()));
  // A skipped column travels as an empty descriptor (field number 0).
  const TFieldDesc none{};
  for (const TFieldDesc* field : fields) {
    const TFieldDesc& column = field != nullptr ? *field : none;
    request.WriteItem(column.Bytes().data(), column.Bytes().size());
  }
  request.WriteShortText(dateFormat);
  request.WriteShortText(timeFormat);
  request.WriteItem(&decimalSeparator, 1);
  request.WriteFlag(headers);
  request.WriteFlag(progressWanted && progress_.Assigned());
  ReadRemoteState(exchange.Send());
  return -1;
}

void TDataCursor::RemoteSaveToStream(std::vector<uint8_t>& image, uint8_t mode, bool progressWanted) {
  Shared();
  TRemoteExchange exchange(*this, REQUEST_SAVETOSTREAM);
  WriteRemotePosition(exchange.Request());
  exchange.Request().WriteUInt8(mode);
  exchange.Request().WriteFlag(progressWanted && progress_.Assigned());
  TRemoteMessage& reply = exchange.Send();
  const uint32_t length = reply.ReadUInt32();
  const std::span<const uint8_t> item = reply.ReadItem();
  if (item.size() != length) RaiseError(KORVEX_REMOTEINVREQUEST);
  std::vector<uint8_t> saved(item.begin(), item.end());
  ReadRemoteState(reply);
  image = std::move(saved);
}

void TDataCursor::RemoteLoadFromStream(std::span<const uint8_t> image, uint8_t mode, bool progressWanted,
                                       bool errorsWanted) {
  Shared();
  CheckWritable();
  TRemoteExchange exchange(*this, REQUEST_LOADFROMSTREAM);
  TRemoteMessage& request = exchange.Request();
  WriteRemotePosition(request);
  request.WriteUInt32(static_cast<uint32_t>(image.size()));
  request.WriteItem(image.data(), image.size());
  request.WriteUInt8(mode);
  request.WriteFlag(progressWanted && progress_.Assigned());
  request.WriteFlag(errorsWanted && streamLoadError_.Assigned());
  ReadRemoteState(exchange.Send());
}

bool TDataCursor::ServeRemoteStreamLoadError(TRemoteMessage& callback, TRemoteMessage& answer) {
  TRemoteClient& client = RemoteClientOf(GetSession());
  std::vector<uint8_t> newValues, oldValues;
  int32_t recordNumber = 0;
  uint8_t kind = 0;
  bool retried = false;
  std::optional<EKORVEXEngineError> error;
  try {
    // The record as the stream has it and the table's, each a whole record.
    const std::span<const uint8_t> newItem = callback.ReadItem();
    newValues.assign(newItem.begin(), newItem.end());
    const std::span<const uint8_t> oldItem = callback.ReadItem();
    oldValues.assign(oldItem.begin(), oldItem.end());
    recordNumber = callback.ReadInt32();
    kind = callback.ReadUInt8();
    retried = client.ServerVersion() >= kStreamRetryFlagVersion && callback.ReadFlag();
    const uint16_t code = callback.ReadUInt16();
    error = ReadServerError(callback, code, client.ServerName(), client.ServerVersion());
  } catch (const EKORVEXEngineError&) {
    error.reset();
  }
  uint8_t verdict = kStreamLoadFail;
  // A damaged question is answered "fail" unasked: the connection stays in
  // step and the server raises the record's error.
  if (error && newValues.size() == recordSize_ && oldValues.size() == recordSize_ && kind <= kStreamLoadDelete)
    AskStreamLoadError(recordNumber, newValues.data(), verdict, retried, kind, &*error, oldValues.data());
  answer.WriteUInt8(verdict);
  return true;
}

}  // namespace korvex
