// Triggers, trigger errors and the server events of the engine object.

#include "engine/core/event_hooks.h"

#include "engine/core/engine.h"

namespace korvex {

namespace {

// Puts a session into client mode for a call into application code and
// restores the previous mode afterwards, also when the call raises: a
// session that was already in client mode (a trigger fired from inside
// another trigger) stays in it.
class ClientModeScope {
 public:
  // A null session is allowed and turns both ends of the scope into no-ops. The mode is read here,
  // before anything changes it, because the destructor has to decide from the state at entry.
  explicit ClientModeScope(TClientModeSession* session)
      : session_(session), wasOn_(session && session->ClientMode()) {
    if (session_ && !wasOn_) session_->SetClientMode(true);
  }
  // When scopes nest on one session, only the outermost saw the mode off, so only that one
  // switches it off again. An inner scope has wasOn_ true and leaves the mode alone.
  ~ClientModeScope() {
    if (session_ && !wasOn_) session_->SetClientMode(false);
  }
  // A copy would run the destructor a second time and could end client mode while the first scope
  // is still open.
  ClientModeScope(const ClientModeScope&) = delete;
  ClientModeScope& operator=(const ClientModeScope&) = delete;

 private:
  // Not owned. The session must outlive the scope, because the destructor calls it.
  TClientModeSession* session_;
  bool wasOn_;
};

}  // namespace

void TDataEngine::SetTriggerHandler(TTriggerHook hook) { triggerHandler_ = std::move(hook); }

void TDataEngine::SetTriggerErrorHandler(TTriggerErrorHook hook) {
  triggerErrorHandler_ = std::move(hook);
}

void TDataEngine::DoTrigger(const TTriggerCall& call) {
  if (!triggerHandler_) return;
  // Must stay a named local: a temporary would be destroyed at the end of this statement, before
  // the handler runs.
  ClientModeScope clientMode(call.Session);
  triggerHandler_(call);
}

// The action starts as Fail, so a trigger error stands when no handler is set or the handler
// leaves the action alone.
TErrorAction TDataEngine::DoTriggerError(const TTriggerErrorCall& call) {
  TErrorAction action = TErrorAction::Fail;
  if (!triggerErrorHandler_) return action;
  ClientModeScope clientMode(call.Session);
  triggerErrorHandler_(call, action);
  return action;
}

// The setters replace any earlier hook. Setting an empty one switches the event off, because the
// Do methods test the hook before they call it.
void TDataEngine::SetOnServerStart(TServerNotifyHook hook) { onServerStart_ = std::move(hook); }
void TDataEngine::SetOnServerStop(TServerNotifyHook hook) { onServerStop_ = std::move(hook); }
void TDataEngine::SetOnServerLogEvent(TServerLogEventHook hook) {
  onServerLogEvent_ = std::move(hook);
}
void TDataEngine::SetOnServerLogCount(TServerLogCountHook hook) {
  onServerLogCount_ = std::move(hook);
}
void TDataEngine::SetOnServerLogRecord(TServerLogRecordHook hook) {
  onServerLogRecord_ = std::move(hook);
}
void TDataEngine::SetOnServerConnect(TServerConnectHook hook) {
  onServerConnect_ = std::move(hook);
}
void TDataEngine::SetOnServerReconnect(TServerReconnectHook hook) {
  onServerReconnect_ = std::move(hook);
}
void TDataEngine::SetOnServerLogin(TServerLoginHook hook) { onServerLogin_ = std::move(hook); }
void TDataEngine::SetOnServerLogout(TServerUserDataHook hook) {
  onServerLogout_ = std::move(hook);
}
void TDataEngine::SetOnServerDisconnect(TServerDisconnectHook hook) {
  onServerDisconnect_ = std::move(hook);
}
void TDataEngine::SetOnServerScheduledEvent(TServerScheduledEventHook hook) {
  onServerScheduledEvent_ = std::move(hook);
}
void TDataEngine::SetOnServerProcedure(TServerProcedureHook hook) {
  onServerProcedure_ = std::move(hook);
}

// Server events need both server mode and a hook; a hook set on an engine outside server mode
// stays silent.
void TDataEngine::DoServerStart() {
  if (ServerMode() && onServerStart_) onServerStart_();
}

void TDataEngine::DoServerStop() {
  if (ServerMode() && onServerStop_) onServerStop_();
}

void TDataEngine::DoServerLogEvent(const TLogRecordImage& record) {
  if (ServerMode() && onServerLogEvent_) {
    // The handler works on its own copy, so a change to the caller's record during the call does
    // not reach it.
    const TLogRecordImage copy = record;
    onServerLogEvent_(copy);
  }
}

// Without a handler the count is 0, the same as an empty log.
int32_t TDataEngine::DoServerLogCount() {
  if (ServerMode() && onServerLogCount_) return onServerLogCount_();
  return 0;
}

void TDataEngine::DoServerLogRecord(int32_t recordNumber, TLogRecordImage& record) {
  if (ServerMode() && onServerLogRecord_) {
    // Cleared first so that bytes the handler does not fill are zero and not left over from an
    // earlier record. Without a handler the caller's record stays untouched.
    record.fill(0);
    onServerLogRecord_(recordNumber, record);
  }
}

// The handler's result has the type that the reconnect, login, logout and disconnect events take
// as userData. Their handlers must cope with null, which is the value when no connect handler is
// set.
TServerUserData TDataEngine::DoServerConnect(bool isEncrypted, std::string_view connectAddress) {
  if (ServerMode() && onServerConnect_) return onServerConnect_(isEncrypted, connectAddress);
  return nullptr;
}

void TDataEngine::DoServerReconnect(bool isEncrypted, std::string_view connectAddress,
                                    const TServerUserData& userData) {
  if (ServerMode() && onServerReconnect_) onServerReconnect_(isEncrypted, connectAddress, userData);
}

void TDataEngine::DoServerLogin(std::string_view userName, const TServerUserData& userData) {
  if (ServerMode() && onServerLogin_) onServerLogin_(userName, userData);
}

void TDataEngine::DoServerLogout(const TServerUserData& userData) {
  if (ServerMode() && onServerLogout_) onServerLogout_(userData);
}

void TDataEngine::DoServerDisconnect(const TServerUserData& userData,
                                     std::string_view lastConnectAddress) {
  if (ServerMode() && onServerDisconnect_) onServerDisconnect_(userData, lastConnectAddress);
}

// Without a handler completed keeps the value the caller gave it, so the caller must initialise
// it.
void TDataEngine::DoServerScheduledEvent(std::string_view eventName, bool& completed) {
  if (ServerMode() && onServerScheduledEvent_) onServerScheduledEvent_(eventName, completed);
}

TServerProcedureResult TDataEngine::DoServerProcedure(TClientModeSession& serverSession,
                                                      std::string_view procedureName,
                                                      const TServerProcedureParams& inputParams) {
  if (!ServerMode() || !onServerProcedure_) return {};
  ClientModeScope clientMode(&serverSession);
  // The result is built before clientMode is destroyed, so the whole call, including making its
  // return value, runs in client mode.
  return onServerProcedure_(serverSession, procedureName, inputParams);
}

}  // namespace korvex
