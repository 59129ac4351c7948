// The routines through which the engine's long operations on a server
// (table maintenance, backups) report to the client. Their context is the
// engine session of the client's server session, never a connection
// thread: each call finds the thread that serves the client now, so a
// routine installed once keeps working after the client reconnects on
// another connection, and reaches nobody while it is not connected.
#pragma once

#include "engine/core/data_cursor.h"
#include "engine/core/session.h"
#include "engine/server/connection_threads.h"

#include <string>

namespace korvex::maintenance {

// The connection thread that serves the session's client now, or null.
TBaseThread* CurrentThread(void* session);
// The context the routines take.
inline void* ContextOf(TDataSession& session) { return &session; }

void SteppedProgress(void* session, const std::string& step, int32_t percent);
void Log(void* session, const std::string& text);
void Progress(void* session, int32_t percent);
void DataLost(void* session, TDataLostCause cause, const std::string& text, bool& continueOn,
              bool& stopAsking);

}  // namespace korvex::maintenance
