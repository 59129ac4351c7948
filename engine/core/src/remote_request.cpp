// One request of a remote database or cursor and its reply.
#include "engine/core/remote_request.h"

#include "engine/core/data_cursor.h"
#include "engine/core/database.h"
#include "engine/core/request_codes.h"
#include "engine/core/session.h"
#include "engine/support/engine_error.h"

namespace korvex {

namespace {

// Joins the check and the start of the request in one expression, so that both can run in a member
// initialiser. A lost connection is thus reported before a message is begun.
TRemoteMessage& BeginChecked(TRemoteClient& client, uint16_t code) {
  client.CheckConnected();
  return client.BeginRequest(code);
}

}  // namespace

TRemoteClient& RemoteClientOf(TDataSession& session) {
  TRemoteClient* client = session.RemoteClient();
  // Without a login there is no server session to reconnect to.
  if (client == nullptr || !client->LoggedIn())
    RaiseError(KORVEX_REMOTECONNECT,
               {.serverAddress = session.GetServerName(), .message = "The session is not logged in"});
  return *client;
}

// Members are initialised in the order of their declaration, so lock_ has to be declared before
// request_: the client's message may be begun only under the lock.
TRemoteExchange::TRemoteExchange(TRemoteClient& client, uint16_t code,
                                 TRemoteClient::TCallbackHandler handler)
    : client_(client), lock_(client), request_(BeginChecked(client, code)), handler_(std::move(handler)) {}

TRemoteExchange::TRemoteExchange(TDataSession& session, uint16_t code)
    : TRemoteExchange(RemoteClientOf(session), code, {}) {}

TRemoteExchange::TRemoteExchange(TDataSession& session, uint16_t code, TRemoteClient::TCallbackHandler handler)
    : TRemoteExchange(RemoteClientOf(session), code, std::move(handler)) {}

// The handler keeps a reference to the database, which must therefore outlive the exchange. The
// handle becomes the first item, and callers append their own items after it.
TRemoteExchange::TRemoteExchange(TDataDirectory& database, uint16_t code)
    : TRemoteExchange(RemoteClientOf(database.Session()), code,
                      [&database](uint16_t kind, TRemoteMessage& callback, TRemoteMessage& answer) {
                        return database.ServeRemoteCallback(kind, callback, answer);
                      }) {
  request_.WriteUInt32(database.Handle());
}

TRemoteExchange::TRemoteExchange(TDataCursor& cursor, uint16_t code)
    : TRemoteExchange(RemoteClientOf(cursor.GetSession()), code,
                      [&cursor](uint16_t kind, TRemoteMessage& callback, TRemoteMessage& answer) {
                        return cursor.ServeRemoteCallback(kind, callback, answer);
                      }) {
  cursor.NoteRemoteRequest(code);
  // Only the create request names the database instead of a cursor.
  request_.WriteUInt32(code == REQUEST_CREATECURSOR ? cursor.Directory()->Handle() : cursor.RemoteHandle());
}

// The handler answers callbacks that arrive before the reply. CheckReply runs before the caller
// sees the message. The reply belongs to the client, so read it while this exchange still holds
// the lock.
TRemoteMessage& TRemoteExchange::Send() {
  client_.SendAndReceive(handler_);
  client_.CheckReply();
  return client_.Reply();
}

// The flags read from the callback are the starting values; `ask` may change them, and they go
// back in the same order.
void AnswerRemoteDataLost(TRemoteMessage& callback, TRemoteMessage& answer, const TRemoteDataLostQuestion& ask) {
  const uint8_t cause = callback.ReadUInt8();
  // Checked before the cast so that no value outside the enumeration gets through. This relies on
  // dlFieldConversion being the last cause: one added after it would be refused here.
  if (cause > static_cast<uint8_t>(TDataLostCause::dlFieldConversion)) RaiseError(KORVEX_REMOTEINVREQUEST);
  const std::string context = callback.ReadLongText(kRemoteCallbackTextMax);
  bool continueOn = callback.ReadFlag();
  bool stopAsking = callback.ReadFlag();
  ask(static_cast<TDataLostCause>(cause), context, continueOn, stopAsking);
  answer.WriteFlag(continueOn);
  answer.WriteFlag(stopAsking);
}

// Returns false for an unknown kind or an unset routine, with the callback still unread. The items
// must be read in the order in which they were written.
bool ServeRemoteWorkCallback(uint16_t kind, TRemoteMessage& callback, TRemoteMessage& answer,
                             const TRemoteWorkCallbacks& routines) {
  switch (kind) {
    case kCallbackProgress:
      if (!routines.progress) return false;
      routines.progress(callback.ReadInt32());
      return true;
    case kCallbackStepProgress: {
      if (!routines.step) return false;
      // Read into a variable first, because C++ does not fix the order in which arguments are
      // evaluated and the text comes before the number.
      const std::string step = callback.ReadLongText(kRemoteCallbackTextMax);
      routines.step(step, callback.ReadInt32());
      return true;
    }
    case kCallbackLog:
      if (!routines.log) return false;
      routines.log(callback.ReadLongText(kRemoteCallbackTextMax));
      return true;
    case kCallbackDataLost:
      if (!routines.dataLost) return false;
      AnswerRemoteDataLost(callback, answer, routines.dataLost);
      return true;
    default:
      return false;
  }
}

}  // namespace korvex
