// The remote cursor's filters and the refresh of a statement's result
// cursor after a run on the server.
//
// A filter lives on the server, named by the handle its add returned; the
// client keeps a TFilter of the same kind, state and order so that the
// cursor's filter list reads as a local one's. An expression filter is
// parsed and checked here, then sent as its compiled tree (the server
// checks it again against its own fields). The server asks the client about
// each record a callback filter tests (callback kind 1); the question does
// not name the filter, so the client answers for all its active callback
// filters together (ServeRemoteFilterCallback), and the record sets of
// those still active are built again whenever one of them goes.
#include "engine/core/cursor_filter.h"
#include "engine/core/data_cursor.h"
#include "engine/core/remote_request.h"
#include "engine/core/request_codes.h"
#include "engine/core/session.h"
#include "engine/expr/exp_serialize.h"
#include "engine/support/engine_error.h"
#include "engine/support/field_types.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <vector>

namespace korvex {

namespace {

// Servers up to these versions read an extra item with a filter add, the
// older node kinds, and send no activation time.
constexpr int64_t kFilterExtraItemVersion = 41000;
constexpr int64_t kOldTokenKindsVersion = 40500;
constexpr int64_t kFilterTimeVersion = 40600;

}  // namespace

TFilter* TDataCursor::RemoteAddFilter(void* callbackData, std::string_view text, TExpToken* tree,
                                      bool ownsExpression, TFilterCallback callback, bool dependent,
                                      bool estimateCosts, bool caseInsensitive, bool noPartialCompare) {
  TExpTree owned(ownsExpression ? tree : nullptr);
  if (filters_.size() >= kMaxFilters) RaiseTableError(KORVEX_INTERNALLIMIT);
  TExpToken* root = tree;
  if (!text.empty()) {
    // Compiled as a local cursor compiles it: the server receives the
    // optimised tree with its prefix and case-insensitive compares.
    ownsExpression = true;
    owned = CompileFilterText(text, caseInsensitive, noPartialCompare);
    root = owned.get();
  } else if (tree == nullptr && callback == nullptr) {
    RaiseError(KORVEX_INVALIDFILTER, {.database = GetDatabaseName(),
                                      .table = GetDisplayName(),
                                      .message = "invalid filter specified",
                                      .line = 1,
                                      .column = 1});
  }
  const bool isCallback = callback != nullptr;
  uint32_t handle = 0;
  uint8_t optimizeLevel = 0;
  // The error of a reply whose handle was read but not the rest.
  std::exception_ptr unreadable;
  {
    TRemoteExchange exchange(*this, isCallback ? REQUEST_ADDCALLBACKFILTER : REQUEST_ADDEXPRFILTER);
    const int64_t version = exchange.Client().ServerVersion();
    TRemoteMessage& request = exchange.Request();
    const bool extraItem = version <= kFilterExtraItemVersion;
    if (isCallback) {
      request.WriteFlag(dependent);
      if (extraItem) request.WriteFlag(false);
      request.WriteFlag(estimateCosts);
    } else {
      std::vector<uint8_t> stream;
      const bool oldKinds = version <= kOldTokenKindsVersion;
      if (oldKinds) ConvertToOldTokenKinds(root);
      try {
        SerializeExpression(root, stream);
      } catch (...) {
        if (oldKinds) ConvertFromOldTokenKinds(root);
        throw;
      }
      if (oldKinds) ConvertFromOldTokenKinds(root);
      request.WriteUInt32(static_cast<uint32_t>(stream.size()));
      request.WriteItem(stream.data(), stream.size());
      request.WriteFlag(ownsExpression);
      request.WriteFlag(dependent);
      if (extraItem) request.WriteFlag(false);
      request.WriteFlag(estimateCosts);
    }
    TRemoteMessage& reply = exchange.Send();
    handle = reply.ReadUInt32();
    try {
      if (!isCallback) optimizeLevel = reply.ReadUInt8();
    } catch (...) {
      unreadable = std::current_exception();
    }
  }
  const bool owns = owned != nullptr;
  auto filter = std::make_unique<TFilter>(*this, callback, callbackData, dependent, owns,
                                          isCallback ? nullptr : root, std::string(text));
  owned.release();
  filter->OptimizeLevel = optimizeLevel;
  // Independent filters go before the first dependent one, as the server
  // keeps them.
  auto at = filters_.end();
  if (!dependent) at = std::find_if(filters_.begin(), filters_.end(), [](const auto& f) { return f->Dependent; });
  TFilter* added = filter.get();
  filters_.insert(at, std::move(filter));
  remoteFilterHandles_.emplace_back(added, handle);
  if (unreadable) {
    // The server holds the filter, but the rest of its answer could not be
    // read: it is dropped there again. Should that fail too, it stays
    // listed here as the server holds it (a drop of all filters ends it).
    try {
      RemoteFilterRequest(REQUEST_DROPFILTER, added);
    } catch (...) {
    }
    std::rethrow_exception(unreadable);
  }
  return added;
}

void TDataCursor::RemoteFilterRequest(uint16_t code, TFilter* filter) {
  uint32_t handle = 0;
  if (filter != nullptr) {
    const auto found = std::find_if(remoteFilterHandles_.begin(), remoteFilterHandles_.end(),
                                    [filter](const auto& entry) { return entry.first == filter; });
    if (found == remoteFilterHandles_.end()) RaiseTableError(KORVEX_NOSUCHFILTER);
    handle = found->second;
  }
  const bool activate = code == REQUEST_ACTIVATEFILTER;
  // A callback filter that goes leaves the others' record sets built on
  // answers that counted it too.
  const bool callbackGoes =
      !activate && std::any_of(filters_.begin(), filters_.end(), [filter](const auto& f) {
        return f->IsCallback && f->Active && (filter == nullptr || f.get() == filter);
      });
  {
    TRemoteExchange exchange(*this, code);
    WriteRemotePosition(exchange.Request());
    exchange.Request().WriteUInt32(handle);
    for (const auto& f : filters_)
      if (code != REQUEST_DROPFILTER && (filter == nullptr || f.get() == filter)) f->Active = activate;
    TRemoteMessage* reply = nullptr;
    try {
      reply = &exchange.Send();
    } catch (...) {
      // A callback of the client that raised has still let the server finish
      // (no record passed it there): the flags stay as set, and the cursor's
      // filtered state follows them.
      filtered_ = std::any_of(filters_.begin(), filters_.end(), [](const auto& f) { return f->Active; });
      keptRecords_.clear();
      throw;
    }
    if (activate && exchange.Client().ServerVersion() >= kFilterTimeVersion) lastFilterTime_ = reply->ReadDateTime();
    if (code == REQUEST_DROPFILTER) {
      std::erase_if(filters_, [filter](const auto& f) { return filter == nullptr || f.get() == filter; });
      std::erase_if(remoteFilterHandles_,
                    [filter](const auto& e) { return filter == nullptr || e.first == filter; });
    }
    filtered_ = std::any_of(filters_.begin(), filters_.end(), [](const auto& f) { return f->Active; });
    keptRecords_.clear();
    ReadRemoteState(*reply);
  }
  if (!callbackGoes) return;
  std::vector<TFilter*> rebuild;
  for (const auto& f : filters_)
    if (f->IsCallback && f->Active) rebuild.push_back(f.get());
  for (TFilter* f : rebuild) RemoteFilterRequest(REQUEST_ACTIVATEFILTER, f);
}

void TDataCursor::RemoteDropFilter(TFilter* filter, bool localOnly) {
  if (filter != nullptr && FindFilter(filter) == filters_.size()) RaiseTableError(KORVEX_NOSUCHFILTER);
  if (!localOnly && IsOpen()) return RemoteFilterRequest(REQUEST_DROPFILTER, filter);
  std::erase_if(filters_, [filter](const auto& f) { return filter == nullptr || f.get() == filter; });
  std::erase_if(remoteFilterHandles_, [filter](const auto& e) { return filter == nullptr || e.first == filter; });
  filtered_ = std::any_of(filters_.begin(), filters_.end(), [](const auto& f) { return f->Active; });
}

bool TDataCursor::ServeRemoteFilterCallback(TRemoteMessage& callback, TRemoteMessage& answer) {
  const std::span<const uint8_t> record = callback.ReadItem();
  const int32_t recordNumber = callback.ReadInt32();
  // The question names no filter: the record passes when every active
  // callback filter lets it pass. What the cursor shows is that very
  // conjunction; a filter's own record set may come out narrower while
  // another callback filter is active, and is built again when that one
  // goes (RemoteFilterRequest). Only a record of the cursor's size is
  // judged; none passes unasked.
  bool passes = false;
  if (record.size() == RecordSize()) {
    for (const auto& f : filters_) {
      if (!f->Active || !f->IsCallback || f->Callback == nullptr) continue;
      passes = f->Callback(f->CallbackData, static_cast<uint16_t>(record.size()), record.data(), recordNumber);
      if (!passes) break;
    }
  }
  answer.WriteFlag(passes);
  return true;
}

void TDataCursor::RefreshRemoteResult(TRemoteMessage& reply) {
  // The state is read and checked first: a reply refused leaves the result
  // as it was.
  RemoteState state = DecodeRemoteState(reply);
  CheckRemoteKey(state.Key);
  FreeAllBlobs(true, /*noRequest=*/true);
  // The server's run made the result anew: no filter of the old one holds.
  filters_.clear();
  remoteFilterHandles_.clear();
  filtered_ = false;
  keptRecords_.clear();
  ApplyRemoteState(std::move(state));
}

}  // namespace korvex
