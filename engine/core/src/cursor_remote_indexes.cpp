// The remote cursor's index definitions and data header. Adding and
// deleting an index run on the server's cursor where the mirror stands;
// the mirror's copy of the index descriptors makes the same change (with
// the same checks, before the request) and takes it back when the server
// refuses, so that keys, bookmarks and index names stay the server's. The
// data header of a closed cursor is the server's reply.
#include "engine/core/data_cursor.h"
#include "engine/core/data_table.h"
#include "engine/core/remote_request.h"
#include "engine/core/request_codes.h"
#include "engine/core/session.h"
#include "engine/support/engine_error.h"

#include <algorithm>
#include <string>
#include <vector>

namespace korvex {

namespace {

// Servers from this version on read the data-lost flag of an index add.
constexpr int64_t kIndexDataLostVersion = 42500;

// The mirror's index header and descriptors (0..count, then the text
// index), as LoadRemoteImage takes them back.
struct IndexMirror {
  TTableFileHeader::Image header{};
  std::vector<TIndexDesc> descriptors;
};

IndexMirror SaveIndexMirror(const TIndexFile& index) {
  IndexMirror saved;
  saved.header = index.CopyHeader();
  for (int i = 0; i <= index.GetIndexCount(); ++i) saved.descriptors.push_back(index.GetIndexDesc(i));
  saved.descriptors.push_back(index.GetIndexDesc(kTextIndexNumber));
  return saved;
}

}  // namespace

void TDataCursor::RemoteIndexChange(uint16_t code, int after, const std::function<void(TIndexFile&)>& change,
                                    const std::function<void(TRemoteMessage&)>& items) {
  TIndexFile& index = Index();
  const IndexMirror saved = SaveIndexMirror(index);
  const int active = index_.Number();
  // The checks of the index file (name, count, key fields) run on the
  // mirror before anything is sent; a refusal leaves it as it was.
  try {
    change(index);
  } catch (...) {
    index.LoadRemoteImage(saved.header, saved.descriptors);
    throw;
  }
  try {
    TRemoteExchange exchange(*this, code);
    WriteRemotePosition(exchange.Request());
    if (items) items(exchange.Request());
    RemoteState state = DecodeRemoteState(exchange.Send());
    SelectIndexOrOrder(after);
    ApplyRemoteState(std::move(state));
  } catch (...) {
    // The server's cursor, too, is on its old index without a range.
    index.LoadRemoteImage(saved.header, saved.descriptors);
    SelectIndexOrOrder(active);
    throw;
  }
}

void TDataCursor::RemoteAddIndex(const TIndexDesc& definition, bool primary) {
  CommitPendingTransaction();
  CheckExclusive();
  CheckWritable();
  TIndexDesc desc = definition;
  ComputeNewKeySize(desc, primary, primary ? std::string("Primary") : desc.Name());
  // The server's cursor keeps its index (a new primary key may change its
  // key size) and stands before the first record.
  RemoteIndexChange(
      primary ? REQUEST_ADDPRIMARYINDEX : REQUEST_ADDSECONDARYINDEX, index_.Number(),
      [&](TIndexFile& index) {
        if (primary)
          index.SetPrimaryIndex(desc);
        else
          index.AddIndex(desc);
      },
      [&](TRemoteMessage& request) {
        request.WriteItem(definition.Bytes().data(), definition.Bytes().size());
        request.WriteFlag(progress_.Assigned());
        if (RemoteClientOf(GetSession()).ServerVersion() >= kIndexDataLostVersion)
          request.WriteFlag(dataLost_.Assigned());
      });
}

// Both deletes leave the server's cursor on the primary index, before the
// first record.
void TDataCursor::RemoteDeleteIndex(std::string_view name) {
  CheckExclusive();
  CheckWritable();
  const int number = FindIndexByName(name, true);
  RemoteIndexChange(
      REQUEST_DELETEINDEX, kPrimaryIndexNumber, [number](TIndexFile& index) { index.RemoveIndex(number, true); },
      [name](TRemoteMessage& request) { request.WriteShortText(name); });
}

void TDataCursor::RemoteDeleteAllIndexes() {
  CheckExclusive();
  CheckWritable();
  RemoteIndexChange(
      REQUEST_DELETEALLINDEXES, kPrimaryIndexNumber,
      [](TIndexFile& index) {
        for (int n = index.GetIndexCount(); n >= 0; --n) index.RemoveIndex(n, true);
      },
      {});
}

void TDataCursor::RemoteGetDataHeader(TTableFileHeader& header, std::string& password) {
  TRemoteExchange exchange(*this, REQUEST_GETDATAHEADER);
  exchange.Request().WriteShortText(TableName());
  TRemoteMessage& reply = exchange.Send();
  const std::span<const uint8_t> image = reply.ReadItem();
  if (image.size() != header.Bytes().size()) RaiseError(KORVEX_REMOTEINVREQUEST);
  std::string given = reply.ReadShortText();
  std::copy(image.begin(), image.end(), header.Bytes().begin());
  password = std::move(given);
}

}  // namespace korvex
