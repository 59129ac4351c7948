// The main port's filter requests: expression filters (a compiled tree
// from the client, checked again against the cursor's own fields here),
// callback filters whose records the client judges, and dropping,
// activating and deactivating them. A filter is named by its handle in the
// session's filter table, valid only with the cursor it was added to and
// only while that cursor still holds it.
#include "engine/core/cursor_filter.h"
#include "engine/core/data_cursor.h"
#include "engine/core/remote_client.h"
#include "engine/core/request_codes.h"
#include "engine/expr/exp_serialize.h"
#include "engine/expr/exp_tree.h"
#include "engine/expr/exp_verifier.h"
#include "engine/server/connection_threads.h"
#include "engine/server/src/maintenance_callbacks.h"
#include "engine/support/engine_error.h"
#include "engine/support/field_types.h"

#include <memory>
#include <vector>

namespace korvex {

namespace {

// Clients up to these versions send an extra item with a filter add, the
// older node kinds in an expression, and no activation time.
constexpr int64_t kFilterExtraItemVersion = 41000;
constexpr int64_t kOldTokenKindsVersion = 40500;
constexpr int64_t kFilterTimeVersion = 40600;

// A tree read from the wire carries no parent links; the verifier and the
// filter's index analysis walk up through them. The depth is bounded by the
// reader.
void LinkParents(TExpToken* node) {
  if (node == nullptr) return;
  for (TExpToken* child : {node->Left, node->Right})
    if (child != nullptr) {
      child->Parent = node;
      LinkParents(child);
    }
  for (TExpToken* argument : node->Arguments)
    if (argument != nullptr) {
      argument->Parent = node;
      LinkParents(argument);
    }
}

}  // namespace

bool TServerThread::AskFilter(void* session, uint16_t recordSize, const uint8_t* record,
                              int32_t recordNumber) {
  auto* thread = dynamic_cast<TServerThread*>(maintenance::CurrentThread(session));
  // Without the client no record passes.
  if (thread == nullptr) return false;
  bool passes = false;
  thread->ServerCallback(
      kCallbackFilter,
      [&](TRemoteMessage& items) {
        items.WriteItem(record, recordSize);
        items.WriteInt32(recordNumber);
      },
      [&](TRemoteMessage& answer) { passes = answer.ReadFlag(); });
  return passes;
}

TFilter* TServerThread::RequestFilter(TDataCursor& cursor, uint32_t cursorHandle) {
  const uint32_t handle = request_.ReadUInt32();
  if (handle == 0) return nullptr;
  auto& session = static_cast<TServerSession&>(*serving_);
  const TServerFilter& entry = session.Filters.Get(handle);
  if (entry.CursorHandle != cursorHandle) RaiseError(KORVEX_REMOTEINVREQUEST);
  for (const std::unique_ptr<TFilter>& filter : cursor.Filters())
    if (filter.get() == entry.Filter) return filter.get();
  // The cursor no longer holds it.
  RaiseError(KORVEX_REMOTEINVREQUEST);
}

bool TServerThread::ServeFilterRequest(uint16_t code) {
  if (code != REQUEST_ADDEXPRFILTER && code != REQUEST_ADDCALLBACKFILTER && code != REQUEST_DROPFILTER &&
      code != REQUEST_ACTIVATEFILTER && code != REQUEST_DEACTIVATEFILTER)
    return false;
  auto& session = static_cast<TServerSession&>(*serving_);
  uint32_t cursorHandle = 0;
  TDataCursor& cursor = *RequestCursorOf(0, &cursorHandle).first;
  if (!cursor.IsOpen()) RaiseError(KORVEX_REMOTEINVREQUEST);
  // Entries of filters the cursor no longer holds go first, so that no
  // handle can come to name a later filter at the same place.
  session.Filters.TakeIf([&](const TServerFilter& entry) {
    if (entry.CursorHandle != cursorHandle) return false;
    for (const std::unique_ptr<TFilter>& filter : cursor.Filters())
      if (filter.get() == entry.Filter) return false;
    return true;
  });
  const bool extraItem = clientVersion_ <= kFilterExtraItemVersion;
  switch (code) {
    case REQUEST_ADDEXPRFILTER: {
      const uint32_t length = request_.ReadUInt32();
      const std::span<const uint8_t> stream = request_.ReadItem();
      if (stream.size() != length || stream.empty()) RaiseError(KORVEX_REMOTEINVREQUEST);
      // Whether the client's filter owns its tree means nothing here: the
      // server's filter always owns the tree it read.
      request_.ReadFlag();
      const bool dependent = request_.ReadFlag();
      if (extraItem) request_.ReadItem();
      const bool estimateCosts = request_.ReadFlag();
      TExpToken* root = nullptr;
      DeserializeExpression(stream, root);
      TExpTree tree(root);
      LinkParents(tree.get());
      if (clientVersion_ <= kOldTokenKindsVersion) ConvertFromOldTokenKinds(tree.get());
      // The tree names the cursor's columns; the server resolves them
      // itself and takes only a condition.
      cursor.ExpressionVerifier().Verify(tree.get(), MakeConditions::kNo, AllowNull::kYes);
      if (tree->DataType != kFieldBoolean)
        RaiseError(KORVEX_INVALIDFILTER, {.table = cursor.TableName(),
                                          .message = "filter expression must be a boolean expression"});
      TFilter* filter =
          cursor.AddFilter(nullptr, {}, tree.release(), true, nullptr, dependent, estimateCosts, false, false);
      const uint32_t handle = session.Filters.Add({.Filter = filter, .CursorHandle = cursorHandle});
      BeginReply(0);
      reply_.WriteUInt32(handle);
      reply_.WriteUInt8(filter->OptimizeLevel);
      return true;
    }
    case REQUEST_ADDCALLBACKFILTER: {
      const bool dependent = request_.ReadFlag();
      if (extraItem) request_.ReadItem();
      const bool estimateCosts = request_.ReadFlag();
      TFilter* filter = cursor.AddFilter(maintenance::ContextOf(cursor.GetSession()), {}, nullptr, false,
                                         &TServerThread::AskFilter, dependent, estimateCosts, false, false);
      const uint32_t handle = session.Filters.Add({.Filter = filter, .CursorHandle = cursorHandle});
      BeginReply(0);
      reply_.WriteUInt32(handle);
      return true;
    }
    default:
      break;
  }
  ReadPosition(cursor);
  TFilter* filter = RequestFilter(cursor, cursorHandle);
  switch (code) {
    case REQUEST_DROPFILTER:
      // All of them (no filter named) as one: the cursor's record set is
      // built again either way.
      cursor.DropFilter(filter);
      // The entries of what went.
      session.Filters.TakeIf([&](const TServerFilter& entry) {
        return entry.CursorHandle == cursorHandle && (filter == nullptr || entry.Filter == filter);
      });
      BeginReply(0);
      break;
    case REQUEST_ACTIVATEFILTER:
      cursor.ActivateFilter(filter);
      BeginReply(0);
      if (clientVersion_ >= kFilterTimeVersion) reply_.WriteDateTime(cursor.LastFilterTime());
      break;
    default:
      cursor.DeactivateFilter(filter);
      BeginReply(0);
      break;
  }
  WriteCursorState(cursor);
  return true;
}

}  // namespace korvex
