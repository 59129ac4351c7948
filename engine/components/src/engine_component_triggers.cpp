// The engine component's record triggers and the error events of record
// writes: the engine calls the dispatch with the write's session, database,
// cursor and record buffers, and the handlers get component objects over
// them.
//
// The session and database components handed to a handler are made for the
// call and released after it; a handler must not keep them. The record
// object of a cursor lives from the first event of a write to its end (the
// after-trigger, or the error event that ends it), so that the edit a
// before-trigger opens is still open for the after-trigger.
#include <exception>
#include <string>

#include "engine/components/database_component.h"
#include "engine/components/engine_component.h"
#include "engine/components/engine_text.h"
#include "engine/components/record_data_set.h"
#include "engine/components/session_component.h"
#include "engine/core/data_cursor.h"
#include "engine/support/engine_error.h"

namespace korvex {

namespace {

bool AnyAssigned(const auto& events) {
  for (const auto& event : events) {
    if (event) return true;
  }
  return false;
}

// Calls `handler` with a session and a database component attached to the
// write's engine session and database.
template <typename Handler>
void WithComponents(TDataCursor& cursor, TDataDirectory& database, Handler&& handler) {
  TKORVEXSession session;
  session.AttachEngineSession(cursor.GetSession());
  TKORVEXDatabase databaseComponent(&session);
  databaseComponent.AttachDirectory(database);
  handler(session, databaseComponent, FromEngineText(cursor.TableName()));
}

// The handler's message in the engine's character set; a character the
// engine cannot hold does not hide the message.
std::string EngineMessage(const char* utf8) {
  try {
    return ToEngineText(utf8, "message");
  } catch (...) {
    return utf8;
  }
}

}  // namespace

void TKORVEXEngine::BindTriggerHooks(bool on) {
  TDataEngine& engine = EngineObject();
  if (!on) {
    engine.SetTriggerHandler({});
    engine.SetTriggerErrorHandler({});
    return;
  }
  engine.SetTriggerHandler([this](const TTriggerCall& call) { DispatchTrigger(call); });
  engine.SetTriggerErrorHandler(
      [this](const TTriggerErrorCall& call, TErrorAction& action) { DispatchTriggerError(call, action); });
}

void TKORVEXEngine::SetTrigger(TTriggerKind kind, TTriggerEvent handler) {
  CheckInactive();
  triggers_[static_cast<size_t>(kind)] = std::move(handler);
}

void TKORVEXEngine::SetErrorEvent(size_t slot, TErrorEvent handler) {
  CheckInactive();
  errorEvents_[slot] = std::move(handler);
}

TKORVEXRecord& TKORVEXEngine::RecordOf(TDataCursor& cursor) {
  std::lock_guard lock(recordsLock_);
  std::unique_ptr<TKORVEXRecord>& record = records_[&cursor];
  if (!record) record = std::make_unique<TKORVEXRecord>();
  return *record;
}

void TKORVEXEngine::EndRecord(TDataCursor& cursor) {
  std::unique_ptr<TKORVEXRecord> record;
  {
    std::lock_guard lock(recordsLock_);
    auto found = records_.find(&cursor);
    if (found == records_.end()) return;
    record = std::move(found->second);
    records_.erase(found);
  }
  record->EndEdit();
}

void TKORVEXEngine::DispatchTrigger(const TTriggerCall& call) {
  if (!AnyAssigned(triggers_)) return;
  TDataCursor& cursor = *call.Cursor;
  const auto kind = static_cast<size_t>(call.Kind);
  const TTriggerEvent& event = triggers_[kind];
  // The engine's own copy of the stored record; trigger code reads the old
  // values (and BLOBs) through it.
  auto* stored = const_cast<uint8_t*>(call.RecordImage);
  // Calls the event with the record bound to the write; a before-trigger's
  // record is put into edit state (unless a retried write left it there).
  // A failure ends the record's edit.
  auto fire = [&](bool edit) {
    TKORVEXRecord& record = RecordOf(cursor);
    try {
      if (!edit || !record.IsEditing()) {
        record.Bind(cursor, call.RecordNumber, call.CurrentRecord, stored, true);
        if (edit) record.Edit();
      }
      WithComponents(cursor, *call.Database, [&](TKORVEXSession& session, TKORVEXDatabase& database,
                                                 const std::string& tableName) {
        event(*this, session, database, tableName, record);
      });
    } catch (...) {
      EndRecord(cursor);
      throw;
    }
  };
  try {
    if (kind % 2 == 0) {
      if (call.Kind != TTriggerKind::BeforeInsert && (event || triggers_[kind + 1]) &&
          cursor.GetBlobFieldCount() > 0) {
        cursor.OpenRecordBlobs(stored, true);
      }
      if (event) fire(true);
      return;
    }
    EndRecord(cursor);
    if (!event) return;
    fire(false);
    EndRecord(cursor);
  } catch (const EKORVEXEngineError&) {
    throw;
  } catch (const ERecordOperationAborted&) {
    throw;
  } catch (const std::exception& error) {
    cursor.RaiseTableError(KORVEX_TRIGGERERROR, EngineMessage(error.what()));
  }
}

void TKORVEXEngine::DispatchTriggerError(const TTriggerErrorCall& call, TErrorAction& action) {
  TDataCursor& cursor = *call.Cursor;
  const size_t slot = call.Kind == TTriggerErrorKind::Insert ? 0 : call.Kind == TTriggerErrorKind::Update ? 1 : 2;
  if (!AnyAssigned(errorEvents_)) {
    action = TErrorAction::Fail;
    EndRecord(cursor);
    return;
  }
  // The failed write's buffer: a handler that mends it and answers Retry
  // has the write try the mended record.
  auto* failed = const_cast<uint8_t*>(call.RecordImage);
  TKORVEXRecord& record = RecordOf(cursor);
  try {
    if (record.IsEditing()) record.EndEdit();
    record.Bind(cursor, call.RecordNumber, failed, failed, true);
    record.Edit();
    if (errorEvents_[slot]) {
      WithComponents(cursor, *call.Database, [&](TKORVEXSession& session, TKORVEXDatabase& database,
                                                 const std::string& tableName) {
        errorEvents_[slot](*this, session, database, tableName, record, call.Error, action);
      });
    }
  } catch (...) {
    EndRecord(cursor);
    throw;
  }
  if (action != TErrorAction::Retry) EndRecord(cursor);
}

}  // namespace korvex
