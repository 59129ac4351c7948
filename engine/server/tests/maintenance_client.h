// What the maintenance tests add to the raw client: an exchange that
// answers the server's callbacks on the way, and the items of the requests
// that carry table structures, field lists and positions.
#pragma once

#include "engine/core/data_cursor.h"
#include "engine/core/remote_client.h"
#include "engine/core/tests/cursor_core_fixture.h"
#include "engine/server/tests/server_cursor_fixture.h"

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace korvex::testing {

struct CallbackExchange {
  int code = -1;                    // the final reply's code; -1 when none came
  std::vector<std::string> items;   // its items
  std::vector<std::pair<uint16_t, std::vector<std::string>>> callbacks;  // kind, items
  size_t Count(uint16_t kind) const {
    size_t n = 0;
    for (const auto& callback : callbacks) n += callback.first == kind ? 1 : 0;
    return n;
  }
};

// The answer to a callback of `kind` with its items (for the kinds that
// expect one).
using CallbackAnswer =
    std::function<void(uint16_t kind, const std::vector<std::string>& items, TRemoteMessage& answer)>;

inline std::vector<std::string> AllItems(TRemoteMessage& message) {
  std::vector<std::string> items;
  while (!message.AtEnd()) {
    const auto item = message.ReadItem();
    items.emplace_back(item.begin(), item.end());
  }
  return items;
}

inline CallbackExchange ExchangeWithCallbacks(RawClient& client, uint16_t code,
                                              const std::function<void(TRemoteMessage&)>& items,
                                              const CallbackAnswer& answer = {}) {
  CallbackExchange result;
  if (!client.Send(code, items)) return result;
  for (;;) {
    TRemoteMessage reply;
    if (!client.Receive(reply)) return result;
    std::vector<std::string> replyItems = AllItems(reply);
    if (reply.Code() != KORVEX_REMOTECALLBACK) {
      result.code = reply.Code();
      result.items = std::move(replyItems);
      return result;
    }
    const auto kind = static_cast<uint16_t>(RawClient::DecodeHandle(replyItems.at(0)));
    replyItems.erase(replyItems.begin());
    result.callbacks.emplace_back(kind, replyItems);
    if (IsCallbackNotification(kind)) continue;
    if (!client.Send(REQUEST_CALLBACKRESPONSE, [&](TRemoteMessage& m) {
          if (answer) answer(kind, replyItems, m);
        }))
      return result;
  }
}

// What a test changes in the structure items it sends: the two sizes, and
// the field and index descriptors (primary first, then the secondary ones)
// taken from the cursor.
struct StructureEdit {
  uint32_t indexPageSize = 1024;
  uint32_t blobBlockSize = 512;
  std::function<void(std::vector<TFieldDesc>& fields, std::vector<TIndexDesc>& indexes)> descriptors;
};

// The structure items of a create (or alter) with the fields and indexes
// of `like`.
// `stopWords` −1 asks for the engine's default stop words, else for that
// many words of the form "wN".
inline void WriteStructure(TRemoteMessage& m, TDataCursor& like, bool alter, bool overwrite,
                           std::string_view description, int32_t stopWords = -1,
                           const StructureEdit& edit = {}) {
  m.WriteUInt32(0);  // locale
  m.WriteUInt16(1);
  m.WriteUInt16(0);
  m.WriteFlag(false);
  m.WriteShortText("");
  m.WriteShortText(description);
  m.WriteUInt32(edit.indexPageSize);
  m.WriteUInt32(edit.blobBlockSize);
  m.WriteInt32(0);
  m.WriteInt32(stopWords);
  for (int32_t i = 0; i < stopWords && i < 70000; ++i) m.WriteShortText("w" + std::to_string(i));
  m.WriteShortText("");
  m.WriteShortText("");
  m.WriteFlag(overwrite);
  if (alter) {
    m.WriteFlag(true);
    m.WriteFlag(true);
  }
  std::vector<TFieldDesc> fields = like.FieldDescs();
  std::vector<TIndexDesc> indexes;
  for (int i = 0; i <= like.GetSecondaryIndexCount(); ++i) indexes.push_back(like.GetIndexDesc(i));
  if (edit.descriptors) edit.descriptors(fields, indexes);
  m.WriteUInt16(static_cast<uint16_t>(fields.size()));
  for (const TFieldDesc& field : fields) m.WriteItem(field.Bytes().data(), field.Bytes().size());
  m.WriteUInt8(static_cast<uint8_t>(indexes.size() - 1));
  for (const TIndexDesc& index : indexes) m.WriteItem(index.Bytes().data(), kIndexDescSize);
  m.WriteItem(like.GetIndexDesc(31).Bytes().data(), kIndexDescSize);
}

// A unique index on the people's ID: every ID taken twice loses a record.
inline TIndexDesc UniqueIdIndex() {
  TIndexDesc byId;
  byId.SetName("ById");
  byId.SetFieldCount(1);
  byId.SetFieldNumber(0, 1);
  byId.SetUnique(true);
  byId.SetKeySize(1 + 4 + 4);  // null byte, ID, RecordID
  return byId;
}

// A copy `name` (without indexes) of the people of `people`, with ID 1
// once more.
inline void CopyWithIdTwice(TDataCursor& people, TDataDirectory& database, std::string_view name) {
  people.CopyTableInto(database, name, false, false);
  TDataCursor copy(database, false);
  copy.SetTableName(name);
  copy.OpenCursor();
  std::vector<uint8_t> record = PersonRecord(copy, 1, "Again");
  copy.AppendRecord(record.data(), true, true, false, false, false);
  copy.CloseCursor();
}

// The items of an import or export after the position.
inline void WriteTransfer(TRemoteMessage& m, TDataCursor& like, std::string_view fileName) {
  m.WriteShortText(fileName);
  m.WriteItem(";", 1);
  m.WriteUInt16(static_cast<uint16_t>(like.FieldDescs().size()));
  for (const TFieldDesc& field : like.FieldDescs()) m.WriteItem(field.Bytes().data(), field.Bytes().size());
  m.WriteShortText("dd.mm.yyyy");
  m.WriteShortText("hh:nn:ss");
  m.WriteItem(",", 1);
  m.WriteFlag(false);
  m.WriteFlag(false);
}

}  // namespace korvex::testing
