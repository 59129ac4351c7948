// TRemoteExchange: one request of a remote session's database or cursor and
// its reply, the way every remote branch of the engine sends one.
//
//   TRemoteExchange exchange(cursor, REQUEST_FIND);  // lock, handle written
//   exchange.Request().WriteFlag(...);                // the other items
//   TRemoteMessage& reply = exchange.Send();          // server error raised
//   const bool found = reply.ReadFlag();
//   cursor.ReadRemoteState(reply);                    // the cursor state block
//
// The exchange holds the session's request lock (remote_client.h) from its
// construction to its end, so building the request, sending it and reading
// the reply are one exchange that the keep-alive ping never splits. The
// reply stays readable until the exchange ends; read everything first.
//
// Construction checks the connection and begins the request; the database
// and cursor forms write their server handle as the first item (a cursor's
// create request names its database). Send finishes the request, sends it
// and receives the reply with one reconnect (the client's resend rule), and
// raises the server's error. While it waits, the server's callbacks are
// served: a cursor's exchange by TDataCursor::ServeRemoteCallback (filter,
// progress, status, log, data lost, stream-load error), a database's by
// its progress and log hooks; the client itself answers passwords and
// procedure progress.
//
// A session without a client (a local one, or a remote one being freed)
// or not logged in raises 11280, as a lost server would.
//
// Threads: the thread of the session's owner; the lock serialises it with
// the ping.
#pragma once

#include "engine/core/remote_client.h"

#include <cstdint>
#include <functional>
#include <string>

namespace korvex {

class TDataCursor;
class TDataDirectory;
class TDataSession;

enum class TDataLostCause : uint8_t;

// The longest text a server's callback carries (a step, a log line, the
// context of a data-lost question).
inline constexpr size_t kRemoteCallbackTextMax = 4096;

// Serves a data-lost callback (kind 6): reads the cause, the context and the
// two answers as sent, lets `ask` change the answers and writes them. A cause
// the engine does not know raises 11308.
using TRemoteDataLostQuestion =
    std::function<void(TDataLostCause cause, const std::string& context, bool& continueOn, bool& stopAsking)>;
void AnswerRemoteDataLost(TRemoteMessage& callback, TRemoteMessage& answer, const TRemoteDataLostQuestion& ask);

// The work callbacks that a database's, a cursor's and a statement's
// requests all serve: progress (kind 2), stepped progress (kind 4), log
// (kind 5) and data lost (kind 6, as AnswerRemoteDataLost), each passed to
// its routine. A percentage is read 32 bits wide: the server's two-byte
// item fills the low bytes, and a four-byte one is taken whole.
struct TRemoteWorkCallbacks {
  std::function<void(int32_t percent)> progress;
  std::function<void(const std::string& step, int32_t percent)> step;
  std::function<void(const std::string& message)> log;
  TRemoteDataLostQuestion dataLost;
};
// True when the kind is one of these and its routine is set (and then
// served); false otherwise, with nothing read.
bool ServeRemoteWorkCallback(uint16_t kind, TRemoteMessage& callback, TRemoteMessage& answer,
                             const TRemoteWorkCallbacks& routines);

class TRemoteExchange {
 public:
  // A request of the session itself: no handle is written.
  TRemoteExchange(TDataSession& session, uint16_t code);
  // A request of the session whose callbacks go to `handler` (a statement's).
  TRemoteExchange(TDataSession& session, uint16_t code, TRemoteClient::TCallbackHandler handler);
  // The database's handle first; callbacks go to the database's hooks.
  TRemoteExchange(TDataDirectory& database, uint16_t code);
  // The cursor's handle first; callbacks go to the cursor.
  TRemoteExchange(TDataCursor& cursor, uint16_t code);
  TRemoteExchange(const TRemoteExchange&) = delete;
  TRemoteExchange& operator=(const TRemoteExchange&) = delete;

  TRemoteMessage& Request() { return request_; }
  // Sends and receives (one reconnect), serves the callbacks, raises the
  // server's error; then the reply's items follow.
  TRemoteMessage& Send();
  TRemoteMessage& Reply() { return client_.Reply(); }
  TRemoteClient& Client() { return client_; }

 private:
  TRemoteExchange(TRemoteClient& client, uint16_t code, TRemoteClient::TCallbackHandler handler);

  TRemoteClient& client_;
  TRemoteRequestLock lock_;
  TRemoteMessage& request_;
  TRemoteClient::TCallbackHandler handler_;
};

// The session's client; 11280 naming the server when there is none.
TRemoteClient& RemoteClientOf(TDataSession& session);

}  // namespace korvex
