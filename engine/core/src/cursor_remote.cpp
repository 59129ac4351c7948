// The remote cursor's core: its server handle, opening and closing on the
// server, the cursor state the replies bring, result-cursor information,
// field descriptors from the server and the server's callbacks.
#include "engine/core/data_cursor.h"
#include "engine/core/data_table.h"
#include "engine/core/database.h"
#include "engine/core/remote_request.h"
#include "engine/core/request_codes.h"
#include "engine/core/session.h"
#include "engine/expr/exp_serialize.h"
#include "engine/support/engine_error.h"

#include <string>
#include <vector>

namespace korvex {

namespace {

// Servers up to this version number the expression kinds the older way.
constexpr int64_t kOldTokenKindsVersion = 40500;

bool IsComputedField(const TFieldDesc& field) { return field.Bytes()[kFieldDescComputedOffset] != 0; }

}  // namespace

// ---- Handle ------------------------------------------------------------------------------

uint32_t TDataCursor::CreateRemoteCursor(TDataDirectory& database) {
  TRemoteExchange exchange(database.Session(), REQUEST_CREATECURSOR);
  exchange.Request().WriteUInt32(database.Handle());
  return exchange.Send().ReadUInt32();
}

void TDataCursor::FreeRemoteCursor() noexcept {
  // A result cursor's server cursor goes with its statement.
  if (remoteHandle_ == 0 || Modes.ResultCursor) return;
  try {
    TRemoteExchange exchange(*this, REQUEST_FREECURSOR);
    exchange.Send();
  } catch (...) {
    // A lost server frees its cursors with the session.
  }
  remoteHandle_ = 0;
}

// ---- Opening and closing ---------------------------------------------------------------

void TDataCursor::OpenRemoteCursor(bool inRequest) {
  try {
    fields_.clear();
    index_.Clear();
    shared_ = &directory_->OpenTable(tableName_, GetDisplayName(), false, Modes.PrivateWorkTable, Modes.QueryCursor,
                                     Modes.ResultCursor, Modes.TemporaryFiles, Modes.Exclusive);
    table_ = shared_;
    open_ = true;
    if (inRequest) {
      // The caller has received the reply and holds the request lock.
      ReadRemoteOpenData(RemoteClientOf(GetSession()).Reply());
    } else {
      TRemoteExchange exchange(*this, REQUEST_OPENCURSOR);
      exchange.Request().WriteShortText(tableName_);
      exchange.Request().WriteFlag(Modes.Exclusive);
      exchange.Request().WriteFlag(Modes.ReadOnly);
      ReadRemoteOpenData(exchange.Send());
    }
  } catch (...) {
    try {
      CloseCursor(true);
    } catch (...) {
    }
    throw;
  }
}

void TDataCursor::ReadRemoteOpenData(TRemoteMessage& reply) {
  // The server describes the table to the first of this client's cursors
  // on it; later cursors share the description. Which follows shows in the
  // width of the next item: the description starts with a one-byte flag,
  // the cursor state with a four-byte number.
  if (reply.NextItemSize() == 1)
    shared_->ReadRemoteState(reply, RemoteClientOf(GetSession()).ServerVersion());
  else if (Data().GetFieldCount() == 0)
    RaiseError(KORVEX_REMOTEINVREQUEST);  // nothing here describes the table
  readOnlyByTable_ = shared_->ReadOnly;
  localeId_ = Data().GetLocaleID();
  stopWords_.SetLocaleID(localeId_);
  InstallFieldDescriptors();
  PrepareOpenState();
  RemoteState state = DecodeRemoteState(reply);
  const uint8_t active = reply.ReadUInt8();
  if (active == kNoIndexNumber) {
    index_.Clear();
  } else {
    if (active > kMaxSecondaryIndexes && active != kTextIndexNumber) RaiseError(KORVEX_REMOTEINVREQUEST);
    SwitchIndex(active);
  }
  ApplyRemoteState(std::move(state));
}

void TDataCursor::CloseRemoteCursor() noexcept {
  if (!Modes.ResultCursor) {
    try {
      TRemoteExchange exchange(*this, REQUEST_CLOSECURSOR);
      exchange.Send();
    } catch (...) {
      // A lost connection never keeps the cursor open here.
    }
  }
  remoteKey_.clear();
  keptRecords_.clear();
  lastRemoteCode_ = 0;
  remoteRecNo_ = 0;
  remoteVisibleCount_ = 0;
}

void TDataCursor::RefreshRemote() {
  TRemoteExchange exchange(*this, REQUEST_REFRESH);
  WriteRemotePosition(exchange.Request());
  ReadRemoteState(exchange.Send());
}

// ---- Cursor state ------------------------------------------------------------------------

TDataCursor::RemoteState TDataCursor::DecodeRemoteState(TRemoteMessage& reply) {
  RemoteState state;
  state.RecNo = reply.ReadInt32();
  state.PhysicalRecNo = reply.ReadInt32();
  state.VisibleCount = static_cast<uint32_t>(reply.ReadInt32());
  state.PhysicalRecordCount = reply.ReadInt32();
  state.LastAutoInc = reply.ReadInt32();
  state.LastUpdate = reply.ReadDateTime();
  state.TableRecordCount = reply.ReadInt32();
  const std::span<const uint8_t> key = reply.ReadItem();
  if (key.size() > kKeyBufferSize) RaiseError(KORVEX_REMOTEINVREQUEST);
  state.Key.assign(key.begin(), key.end());
  state.Bof = reply.ReadFlag();
  state.Eof = reply.ReadFlag();
  return state;
}

void TDataCursor::ApplyRemoteState(RemoteState state, bool checkKey) {
  // Checked before anything is taken: a state refused changes nothing.
  if (checkKey) CheckRemoteKey(state.Key);
  remoteRecNo_ = state.RecNo;
  physicalRecord_ = state.PhysicalRecNo;
  remoteVisibleCount_ = state.VisibleCount;
  Shared().SetRemoteTableState(state.PhysicalRecordCount, state.LastAutoInc, state.LastUpdate,
                               state.TableRecordCount);
  remoteKey_ = std::move(state.Key);
  bof_ = state.Bof;
  eof_ = state.Eof;
}

void TDataCursor::CheckRemoteKey(const std::vector<uint8_t>& key) const {
  // The key is the server's bookmark of the record in the active order.
  if (key.size() != GetBookmarkSize()) RaiseError(KORVEX_REMOTEINVREQUEST);
}

void TDataCursor::ReadRemoteState(TRemoteMessage& reply) { ApplyRemoteState(DecodeRemoteState(reply)); }

void TDataCursor::WriteRemotePosition(TRemoteMessage& request) const {
  request.WriteItem(remoteKey_.data(), remoteKey_.size());
  request.WriteFlag(bof_);
  request.WriteFlag(eof_);
}

// ---- What the server sends about a cursor ------------------------------------------------

void TDataCursor::ReadRemoteCursorInfo(TRemoteMessage& reply) {
  CheckClosed();
  remoteHandle_ = reply.ReadUInt32();
  SetTableName(reply.ReadShortText());
  // In the server's order: exclusive, read-only, temporary files, result.
  Modes.Exclusive = reply.ReadFlag();
  Modes.ReadOnly = reply.ReadFlag();
  Modes.TemporaryFiles = reply.ReadFlag();
  Modes.ResultCursor = reply.ReadFlag();
}

void TDataCursor::ReadRemoteFieldDefs(TRemoteMessage& reply, int64_t serverVersion) {
  const uint16_t count = reply.ReadUInt16();
  if (count > kMaxFieldCount) RaiseError(KORVEX_REMOTEINVREQUEST);
  std::vector<TFieldDesc> fields;
  std::vector<TExpTree> expressions;
  bool anyComputed = false;
  for (uint16_t i = 0; i < count; ++i) {
    const std::span<const uint8_t> image = reply.ReadItem();
    if (image.size() != kFieldDescSize) RaiseError(KORVEX_REMOTEINVREQUEST);
    fields.emplace_back(std::span<const uint8_t, kFieldDescSize>(image.data(), kFieldDescSize));
    expressions.emplace_back();
    if (!IsComputedField(fields.back())) continue;
    anyComputed = true;
    const uint32_t length = reply.ReadUInt32();
    const std::span<const uint8_t> form = reply.ReadItem();
    if (form.size() != length || form.empty()) RaiseError(KORVEX_REMOTEINVREQUEST);
    TExpToken* root = nullptr;
    DeserializeExpression(form, root);
    expressions.back().reset(root);
    if (serverVersion <= kOldTokenKindsVersion) ConvertFromOldTokenKinds(root);
  }
  if (anyComputed)
    SetFieldDescriptors(std::move(fields), std::move(expressions));
  else
    SetFieldDescriptors(std::move(fields));
}

// ---- The server's callbacks --------------------------------------------------------------

bool TDataCursor::ServeRemoteCallback(uint16_t kind, TRemoteMessage& callback, TRemoteMessage& answer) {
  switch (kind) {
    case kCallbackFilter:
      return ServeRemoteFilterCallback(callback, answer);
    case kCallbackStreamLoadError:
      return ServeRemoteStreamLoadError(callback, answer);  // cursor_remote_streams.cpp
    default:
      return ServeRemoteWorkCallback(
          kind, callback, answer,
          {.progress = [this](int32_t percent) { DoProgress(percent); },
           .step = [this](const std::string& step, int32_t percent) { DoSteppedProgress(step, percent); },
           .log = [this](const std::string& message) { DoLog(message); },
           .dataLost = [this](TDataLostCause cause, const std::string& context, bool& continueOn,
                              bool& stopAsking) { DoDataLost(cause, context, continueOn, stopAsking); }});
  }
}

}  // namespace korvex
