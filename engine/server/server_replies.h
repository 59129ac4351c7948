// The failure replies every request handler of the server sends.
//
// A failed reply carries the result code and, as its payload, the context
// texts of the error: user, database, table (its base name), field, index,
// message, procedure and event, each as a short text; then, for clients from
// 4.09 on, the line and the column as 32-bit integers. The server's address
// is not sent: the client fills it in. The refusals of a connect, a
// reconnect or a login carry the code alone.
//
// Pure functions over a message; safe from any thread on its own message.
#pragma once

#include "engine/core/remote_message.h"
#include "engine/support/engine_error.h"

#include <cstdint>
#include <string_view>

namespace korvex {

// Clients from this version on expect line and column after the texts.
inline constexpr int64_t kErrorPositionVersion = 40900;

// Starts `reply` as the failed reply of `error`; the table name loses its
// path and the data-file extension (`dataExtension`, with its dot).
void BuildErrorReply(TRemoteMessage& reply, const EKORVEXEngineError& error, int64_t clientVersion,
                     std::string_view dataExtension);
// The error's context items, as a failed reply carries them after its
// code, appended to `message` (a callback that reports an error).
void WriteErrorItems(TRemoteMessage& message, const EKORVEXEngineError& error, int64_t clientVersion,
                     std::string_view dataExtension);
// The reply to an exception that is no engine error: 11279 with its text as
// the message.
void BuildUnknownErrorReply(TRemoteMessage& reply, std::string_view message, int64_t clientVersion);
// The reply to a request that is unknown, not allowed here, or not served:
// 11308 with empty texts.
void BuildInvalidRequestReply(TRemoteMessage& reply, int64_t clientVersion);
// A refusal of connect, reconnect or login: the code and no items.
void BuildRefusalReply(TRemoteMessage& reply, uint16_t code);

}  // namespace korvex
