/*
 * Runs one client connection on its own thread, for the main port and for the administration port.
 * ClientExecute loops: it receives a message, decodes it, dispatches it by request code and sends
 * the reply, until the socket, the login deadline or the server's stop signal ends it. A
 * connection must connect or reconnect, then log in, before the port's own requests are reached. A
 * handler can call back to the client midway; requests that arrive before the answer are served
 * nested, with the outer exchange set aside. The session is shared with other threads through the
 * registry and can outlive the connection, so the binding is checked under the registry's lock.
 */
#include "engine/server/connection_threads.h"

#include "engine/core/engine.h"
#include "engine/core/file_registry.h"
#include "engine/core/request_codes.h"
#include "engine/server/data_server.h"
#include "engine/server/port_requests.h"
#include "engine/server/server_replies.h"
#include "engine/support/engine_error.h"
#include "engine/support/locale.h"
#include "engine/support/os_sockets.h"
#include "engine/support/os_system.h"
#include "engine/support/text_helpers.h"
#include "platform/core/clock.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace korvex {

namespace {

double Now() { return varnis::platform::CurrentClock().Now(); }

// Versions are whole numbers with the major part above the last four digits: 42501 / 10000 gives 4
// and is accepted, 50000 gives 5 and is refused.
constexpr int64_t kMajorVersionDivisor = 10000;
constexpr int64_t kAcceptedMajorVersion = 4;
constexpr size_t kMaxLogText = 255;

// Engine errors that are part of normal work and not worth a log entry.
bool IsQuietError(uint16_t code) {
  // These codes still reach the client as error replies; ReplyError only leaves out the log entry.
  return code == 8708 || code == 8709 || code == 8710 || code == 9729;
}

}  // namespace

// ---- TBaseThread ------------------------------------------------------------------

TBaseThread::TBaseThread(TDataServer& server, TServerConnection& connection,
                         TSessionRegistry& registry, const TPortRules& rules)
    : server_(server), connection_(connection), registry_(registry), rules_(rules),
      remoteAddress_(connection.RemoteAddress()), threadId_(GetThreadIDValue()),
      memory_(server.MessageMemory()),
      // Only small requests until the login.
      request_(std::min(server.MaxMessageSize(), kLoginMessageSize)),
      reply_(server.MaxMessageSize()), cipher_(server.NewConnectionCipher()) {
  // Both messages are charged to the same memory_ account. A refusal while receiving surfaces as
  // EMessageMemoryRefused, which ClientExecute treats as the end of the connection.
  request_.SetMemory(&memory_);
  reply_.SetMemory(&memory_);
}

TBaseThread::~TBaseThread() = default;

// May be called more than once: the exchange lets only the first call shut the socket down. The
// raised closed_ flag also ends the request loop, ends the wait for a callback answer and keeps
// further replies from going out.
void TBaseThread::CloseConnection() {
  if (!closed_.exchange(true)) ShutdownSocket(connection_.Socket());
}

// A handle of 0 or an empty user name means "take it from the bound session". Callers pass them
// when no session is bound yet or when it has been let go already, as in EndConnection.
void TBaseThread::Log(TLogKind kind, TLogCategory category, std::string_view message,
                      uint32_t handle, std::string_view userName) {
  const std::shared_ptr<TBaseSession> session = BoundSession();
  if (handle == 0 && session) handle = session->Handle();
  std::string user(userName);
  if (user.empty() && session) {
    // The name can be changed by a login under the same lock, so it is copied while the lock is
    // held.
    std::lock_guard<std::recursive_mutex> guard(registry_.Lock());
    user = session->UserName;
  }
  server_.Log(kind, category, handle, threadId_, requestCode_, user, encrypted_, remoteAddress_,
              clientVersion_, message.substr(0, kMaxLogText), Now());
}

// Gives the session only while it still belongs to this thread. After another connection has
// resumed it, session_ may still point to it here, but its Thread names the other one and the
// result is null. The returned pointer keeps the session alive after the lock is gone.
std::shared_ptr<TBaseSession> TBaseThread::BoundSession() const {
  std::lock_guard<std::recursive_mutex> guard(registry_.Lock());
  if (session_ && session_->Thread == this) return session_;
  return nullptr;
}

// Empty both without a bound session and before the login, so an empty name serves as the test for
// "not logged in".
std::string TBaseThread::GetUserName() const {
  std::lock_guard<std::recursive_mutex> guard(registry_.Lock());
  if (session_ && session_->Thread == this) return session_->UserName;
  return {};
}

std::string TBaseThread::MemoryFolder() const {
  // The user's length first: no pair of user and host text makes another
  // pair's folder. User names compare without letter case.
  std::string user = GetUserName();
  for (char& c : user) c = static_cast<char>(UpperCaseChar(static_cast<unsigned char>(c)));
  // No delimiter of the host text leads out of the folder (".." steps
  // included); folders of one user's host texts may meet, others' cannot.
  std::string host = hostText_;
  std::replace(host.begin(), host.end(), '/', '_');
  std::replace(host.begin(), host.end(), '\\', '_');
  // User "Ann" with host text "pc/1" gives "3_ANN_pc_1". The leading length shows where the user's
  // part ends even if the name itself contains an underscore.
  return std::to_string(user.size()) + "_" + user + "_" + host;
}

// In-memory databases map to the client's own folder without a look at the configuration. Other
// names are looked up for the logged-in user, and a failed lookup raises an error that ends up as
// an error reply.
std::string TBaseThread::ResolveDatabase(std::string_view name) {
  if (IsMemoryDatabaseName(name)) return MemoryFolder();
  std::string directory;
  if (!server_.Configuration().GetDatabaseDirectory(GetUserName(), name, directory))
    RaiseError(KORVEX_REMOTENODB, {.database = std::string(name)});
  return directory;
}

// Ends the time before the login: the connection leaves the waiting list, the login deadline no
// longer applies, and requests may grow from the small login size to the server's full size.
// Further calls do nothing, so the exit path can call it regardless of whether a login took place.
void TBaseThread::StopWaiting() {
  if (!waiting_) return;
  waiting_ = false;
  WaitingConnections().Leave(*this);
  request_.SetMaxSize(server_.MaxMessageSize());
}

// The thread's main routine. Problems in a single request are normally answered in
// DispatchRequest; an exception that gets as far as this loop is logged and ends the connection.
void TBaseThread::ClientExecute() {
  if (connection_.Stop().Raised()) return;
  try {
    // The deadline is fixed once at the start, so neither pings nor failed logins extend it.
    loginDeadline_ =
        std::chrono::steady_clock::now() + std::chrono::seconds(server_.LoginDeadlineSeconds());
    // The administration port makes room for a newcomer: an administrator
    // who logs in at once is never kept out by connections that do not.
    const bool adminPort = rules_.administratorsOnly;
    switch (WaitingConnections().Enter(*this, adminPort)) {
      case TWaitingConnections::TEntry::kRefused:
        Log(TLogKind::lkWarning, TLogCategory::lcMaxConnections,
            "Connection rejected, too many connections waiting to log in");
        return;
      case TWaitingConnections::TEntry::kEnteredClosingOldest:
        Log(TLogKind::lkWarning, TLogCategory::lcMaxConnections,
            "Admin connection waiting longest to log in closed for a new one");
        break;
      case TWaitingConnections::TEntry::kEntered:
        break;
    }
    // Set only after the list has admitted the connection. A refused one returns above, and has no
    // entry to take back.
    waiting_ = true;
    while (!connection_.Stop().Raised() && !closed_) {
      // Catches clients that keep sending complete messages without logging in; a wait inside a
      // message is cut by TDeadlineTransport instead.
      if (waiting_ && std::chrono::steady_clock::now() >= loginDeadline_) break;
      TReceive received;
      try {
        received = ReceiveRequest();
      } catch (const EMessageMemoryRefused&) {
        Log(TLogKind::lkWarning, TLogCategory::lcMaxConnections,
            "Connection closed, the server's memory for messages is exhausted");
        break;
      } catch (const std::exception& e) {
        Log(TLogKind::lkError, TLogCategory::lcRequestError,
            std::string("Internal error receiving request [") + e.what() + "]");
        break;
      }
      // A timeout and a broken connection end the loop alike; the logged-in session may still be
      // resumed from a new connection.
      if (received != TReceive::kReceived) break;
      try {
        ProcessRequest();
      } catch (const std::exception& e) {
        Log(TLogKind::lkError, TLogCategory::lcRequestError,
            std::string("Internal error processing request [") + e.what() + "]");
        break;
      }
    }
    CloseConnection();
    EndConnection();
  } catch (const std::exception& e) {
    Log(TLogKind::lkError, TLogCategory::lcRequestError,
        std::string("Internal error [") + e.what() + "]");
    CloseConnection();
  }
  // Covers connections that end without a login. Both calls do nothing if the work was done
  // before, and they also run when an exception skipped EndConnection.
  StopWaiting();
  ReleaseUserConnection();
}

namespace {

// The connection's transport with every wait cut at the login deadline
// (none once logged in): a message that trickles in byte by byte ends
// there like a silent connection.
class TDeadlineTransport final : public TMessageTransport {
 public:
  TDeadlineTransport(TMessageTransport& inner,
                     const std::optional<std::chrono::steady_clock::time_point>& deadline)
      : inner_(inner), deadline_(deadline) {}
  // A deadline that has passed is reported as an ordinary timeout, without asking the inner
  // transport. Writing is not cut, so replies have the full connection timeout.
  TSocketWait WaitReadable(int timeoutMs) override {
    if (!Cut(timeoutMs)) return TSocketWait::kTimedOut;
    return inner_.WaitReadable(timeoutMs);
  }
  TSocketWait WaitWritable(int timeoutMs) override { return inner_.WaitWritable(timeoutMs); }
  int64_t Receive(void* buffer, size_t count) override { return inner_.Receive(buffer, count); }
  int64_t Send(const void* buffer, size_t count) override { return inner_.Send(buffer, count); }

 private:
  // False once the deadline has passed; else `timeoutMs` ends by it.
  bool Cut(int& timeoutMs) const {
    // No deadline means the connection is logged in, and the caller's timeout stands.
    if (!deadline_) return true;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          *deadline_ - std::chrono::steady_clock::now())
                          .count();
    // The remainder is rounded down to whole milliseconds, so less than one millisecond left
    // already counts as passed.
    if (left <= 0) return false;
    // With 2500 ms left, a timeout of 60000 becomes 2500 and one of 1000 stays. A negative
    // timeout, a wait without limit, becomes 2500 as well.
    if (timeoutMs < 0 || left < timeoutMs) timeoutMs = static_cast<int>(left);
    return true;
  }
  TMessageTransport& inner_;
  std::optional<std::chrono::steady_clock::time_point> deadline_;
};

}  // namespace

// Fills request_ with the next message but does not decode its payload; DecodeRequest must follow
// before items are read.
TBaseThread::TReceive TBaseThread::ReceiveRequest() {
  const int timeoutMs = int{server_.Configuration().ConnectionTimeout()} * 1000;
  // Built anew for each message, so the first receive after the login already runs without the
  // deadline.
  TDeadlineTransport transport(connection_.Transport(),
                               waiting_ ? std::optional(loginDeadline_) : std::nullopt);
  switch (ReceiveMessage(transport, request_,
                         server_.Engine().EngineSignatureDigest(), timeoutMs)) {
    case TReceiveResult::kReceived:
      return TReceive::kReceived;
    case TReceiveResult::kTimedOut:
      return TReceive::kTimedOut;
    case TReceiveResult::kFailed:
      break;
  }
  return TReceive::kFailed;
}

// Serves the outermost request only. Requests nested in a callback go through
// WaitForCallbackResponse, so both buffers are shrunk once the whole exchange is over, whether it
// succeeded or threw.
void TBaseThread::ProcessRequest() {
  try {
    ServeRequest(DecodeRequest());
  } catch (...) {
    request_.Shrink();
    reply_.Shrink();
    throw;
  }
  request_.Shrink();
  reply_.Shrink();
}

// Returns false with an error reply already built in reply_; the caller must still pass the result
// to ServeRequest, which sends it. On failure replyLevel_ keeps the value of the request before.
bool TBaseThread::DecodeRequest() {
  try {
    request_.Decode(server_.Engine(), encipherMessages_ ? &cipher_ : nullptr);
  } catch (const std::exception& e) {
    // A damaged payload gets an error reply; the header told the code.
    requestCode_ = request_.Code();
    ReplyError(e);
    return false;
  }
  requestCode_ = request_.Code();
  replyLevel_ = request_.ReplyLevel();
  return true;
}

// Dispatches a decoded request and sends whatever reply the handler built. With decoded false the
// handlers are skipped and the error reply from DecodeRequest goes out.
void TBaseThread::ServeRequest(bool decoded) {
  // Cleared for each request; Connect and Reconnect raise it to have a refusal delivered before
  // the connection ends.
  closeAfterReply_ = false;
  if (decoded) DispatchRequest(requestCode_);
  // A ping has no reply. A ping whose payload was damaged does get one, the error reply.
  if (connection_.Stop().Raised() || closed_ || (decoded && requestCode_ == REQUEST_PING)) return;
  const bool handshake = requestCode_ == REQUEST_CONNECTPARAMS || requestCode_ == REQUEST_RECONNECT;
  // The reply to a connect or reconnect goes out in the clear, because the client learns from it
  // whether it was accepted. A handshake code on a damaged message does not switch enciphering
  // off.
  const bool encipher = encipherMessages_ && !(decoded && handshake);
  reply_.Finish(server_.Engine(), server_.Engine().EngineSignatureDigest(), replyLevel_,
                clientVersion_, encipher ? &cipher_ : nullptr);
  const int timeoutMs = int{server_.Configuration().ConnectionTimeout()} * 1000;
  // A failed send may have written part of a message, after which the client could not find the
  // start of the next one.
  if (!SendMessage(connection_.Transport(), reply_, timeoutMs) || closeAfterReply_)
    CloseConnection();
  // Enciphering starts after the handshake reply has been sent, so both sides change over at the
  // same message. A refused handshake changes nothing.
  if (decoded && handshake && !closeAfterReply_) encipherMessages_ = encrypted_;
  firstExchange_ = false;
}

// ---- Callbacks --------------------------------------------------------------------------

namespace {

// The request being served and its partly built reply, kept aside while a
// callback goes to the client and its answer comes back, and put back
// whatever happens meanwhile.
class TKeptExchange {
 public:
  // The kept messages start out empty and take over the contents by swapping, which leaves
  // request_ and reply_ free for the callback.
  TKeptExchange(TRemoteMessage& request, TRemoteMessage& reply, uint16_t& code, uint8_t& level)
      : request_(request), reply_(reply), code_(code), level_(level),
        keptRequest_(request.MaxSize()), keptReply_(reply.MaxSize()), keptCode_(code),
        keptLevel_(level) {
    std::swap(keptRequest_, request_);
    std::swap(keptReply_, reply_);
  }
  // Runs on each way out of ServerCallback, exceptions included. The code and level are put back
  // too, since decoding the answer or a nested request overwrites them and the outer reply still
  // needs its own.
  ~TKeptExchange() {
    std::swap(keptRequest_, request_);
    std::swap(keptReply_, reply_);
    code_ = keptCode_;
    level_ = keptLevel_;
  }
  TKeptExchange(const TKeptExchange&) = delete;
  TKeptExchange& operator=(const TKeptExchange&) = delete;

 private:
  TRemoteMessage& request_;
  TRemoteMessage& reply_;
  uint16_t& code_;
  uint8_t& level_;
  TRemoteMessage keptRequest_;
  TRemoteMessage keptReply_;
  uint16_t keptCode_;
  uint8_t keptLevel_;
};

}  // namespace

// Sends a question or notice to the client in the middle of a request. True means a notification
// was sent, or a question was answered and `read` has taken the answer; on false `read` was not
// called, so callers must have a default. Exceptions from the callbacks pass through after the
// outer exchange is restored.
bool TBaseThread::ServerCallback(uint16_t kind, const TItemWriter& write, const TItemReader& read) {
  const bool notification = IsCallbackNotification(kind);
  // A stopping thread asks nothing more; the handler goes on with "no".
  if (!notification && connection_.Stop().Raised()) return false;
  if (closed_) return false;
  TKeptExchange kept(request_, reply_, requestCode_, replyLevel_);
  reply_.Begin(KORVEX_REMOTECALLBACK);
  reply_.WriteUInt16(kind);
  if (write) write(reply_);
  reply_.Finish(server_.Engine(), server_.Engine().EngineSignatureDigest(), replyLevel_,
                clientVersion_, encipherMessages_ ? &cipher_ : nullptr);
  const int timeoutMs = int{server_.Configuration().ConnectionTimeout()} * 1000;
  // A message that went out in part leaves the stream unusable.
  if (!SendMessage(connection_.Transport(), reply_, timeoutMs)) {
    CloseConnection();
    return false;
  }
  // Notifications are not answered; waiting here would take the client's next request for
  // something sent in between.
  if (notification) return true;
  if (WaitForCallbackResponse() != TReceive::kReceived) return false;
  // Must happen before `kept` goes out of scope: until then request_ holds the answer, afterwards
  // the outer request again.
  if (read) read(request_);
  return true;
}

// Returns once a decodable callback response is in request_. Other requests are served on the
// spot, and their handlers may start callbacks of their own, so the calls can nest.
TBaseThread::TReceive TBaseThread::WaitForCallbackResponse() {
  while (!connection_.Stop().Raised() && !closed_) {
    const TReceive received = ReceiveRequest();
    if (received != TReceive::kReceived) {
      // The client is gone or no longer answers: its connection ends, its
      // logged-in session stays for a reconnect.
      CloseConnection();
      return received;
    }
    const bool decoded = DecodeRequest();
    if (decoded && requestCode_ == REQUEST_CALLBACKRESPONSE) return TReceive::kReceived;
    // Also reached by a damaged callback response: the client gets the error reply and the wait
    // goes on.
    ServeRequest(decoded);
  }
  return TReceive::kFailed;
}

// Tells whether the client wants another try; without an answer the result stays false.
bool TBaseThread::AskPassword() {
  bool retry = false;
  ServerCallback(kCallbackPassword, {}, [&](TRemoteMessage& answer) { retry = answer.ReadFlag(); });
  return retry;
}

// `abort` goes out with its present value and comes back with the client's choice. Without an
// answer it becomes true if the stop signal is raised; otherwise it keeps its value.
void TBaseThread::ReportProcedureProgress(const std::string& status, uint16_t percent,
                                          bool& abort) {
  if (!ServerCallback(
          kCallbackProcedureProgress,
          [&](TRemoteMessage& items) {
            items.WriteShortText(status);
            items.WriteUInt16(percent);
            items.WriteFlag(abort);
          },
          [&](TRemoteMessage& answer) { abort = answer.ReadFlag(); }) &&
      connection_.Stop().Raised())
    abort = true;
}

// The result is ignored: work goes on even if the client cannot be told.
void TBaseThread::ReportProgress(uint16_t percent) {
  ServerCallback(kCallbackProgress, [&](TRemoteMessage& items) { items.WriteUInt16(percent); });
}

void TBaseThread::ReportStepProgress(std::string_view step, uint16_t percent) {
  ServerCallback(kCallbackStepProgress, [&](TRemoteMessage& items) {
    items.WriteShortText(step);
    items.WriteUInt16(percent);
  });
}

void TBaseThread::ReportLog(std::string_view message) {
  ServerCallback(kCallbackLog, [&](TRemoteMessage& items) { items.WriteShortText(message); });
}

// Both flags travel in the same order each way, proceed before stopAsking. Without an answer
// proceed becomes false, so nothing is given up without consent, while stopAsking keeps its value.
void TBaseThread::AskDataLost(uint8_t cause, std::string_view context, bool& proceed,
                              bool& stopAsking) {
  const bool answered = ServerCallback(
      kCallbackDataLost,
      [&](TRemoteMessage& items) {
        items.WriteUInt8(cause);
        items.WriteShortText(context);
        items.WriteFlag(proceed);
        items.WriteFlag(stopAsking);
      },
      [&](TRemoteMessage& answer) {
        proceed = answer.ReadFlag();
        stopAsking = answer.ReadFlag();
      });
  if (!answered) proceed = false;
}

// Turns an exception into the reply that ServeRequest sends. The context text goes to the log
// alone; the client does not receive it. Exceptions that are not engine errors are logged in each
// case and answered as unknown errors.
void TBaseThread::ReplyError(const std::exception& error, std::string_view contextText) {
  const auto* engineError = dynamic_cast<const EKORVEXEngineError*>(&error);
  if (engineError != nullptr) {
    if (!IsQuietError(engineError->ErrorCode())) {
      std::string text = std::string("Engine error [") + engineError->what() + "]";
      if (!contextText.empty()) text += " Additional info [" + std::string(contextText) + "]";
      Log(TLogKind::lkError, TLogCategory::lcRequestError, text);
    }
    BuildErrorReply(reply_, *engineError, clientVersion_, ".dat");
  } else {
    Log(TLogKind::lkError, TLogCategory::lcRequestError,
        std::string("Internal error processing request [") + error.what() + "]");
    BuildUnknownErrorReply(reply_, error.what(), clientVersion_);
  }
}

// False means the code is not one of these and reply_ has not been touched, so the caller can try
// another handler.
bool TBaseThread::ServeServerFactRequest(uint16_t code) {
  switch (code) {
    case REQUEST_GETSERVERNAME:
      BeginReply(0);
      reply_.WriteShortText(server_.ServerName());
      return true;
    case REQUEST_GETSERVERDESC:
      BeginReply(0);
      reply_.WriteShortText(server_.ServerDescription());
      return true;
    case REQUEST_GETDATETIME:
      BeginReply(0);
      reply_.WriteDateTime(varnis::platform::CurrentClock().Now());
      return true;
    case REQUEST_GETUTCDATETIME:
      BeginReply(0);
      reply_.WriteDateTime(server_.GetUTCDateTime());
      return true;
    default:
      return false;
  }
}

void TBaseThread::ReplyInvalidRequest() { BuildInvalidRequestReply(reply_, clientVersion_); }

void TBaseThread::ReplyRefusal(uint16_t code) { BuildRefusalReply(reply_, code); }

// On false the refusal is already in reply_, and the caller has only to return. CheckLoggedIn
// works the same way.
bool TBaseThread::CheckSessionValid() {
  if (BoundSession()) return true;
  ReplyInvalidRequest();
  return false;
}

bool TBaseThread::CheckLoggedIn() {
  if (!GetUserName().empty()) return true;
  ReplyInvalidRequest();
  return false;
}

// The items must be read in the order they were sent; only a reconnect has a handle, between the
// version and the encryption flag. The fields are set after the last read, so a read that throws
// leaves them as they were.
void TBaseThread::ReadConnectItems(bool reconnect, uint32_t& handle) {
  const int64_t version = request_.ReadVersion();
  if (reconnect) handle = request_.ReadUInt32();
  const bool encrypted = request_.ReadFlag();
  std::string hostText = request_.ReadShortText();
  const uint32_t identifier = request_.ReadUInt32();
  // A reconnect keeps the version the first exchange told (it is not
  // checked); a connect learns it.
  clientVersion_ = version;
  encrypted_ = encrypted;
  hostText_ = std::move(hostText);
  clientIdentifier_ = identifier;
}

void TBaseThread::ReplyConnectAccepted(uint32_t handle) {
  BeginReply(0);
  reply_.WriteUInt32(handle);
  reply_.WriteVersion(kServerVersion);
  // Clients below this version expect the edition text right after the server version, so the
  // extra number is left out for them.
  if (clientVersion_ >= kConnectValueVersion) reply_.WriteInt32(1);
  reply_.WriteShortText(kServerEditionText);
}

// Binds an existing session to this connection. While the registry reports it as still held, the
// attempt is repeated at short intervals; running out of time or a stop is reported as kNotFound,
// so the caller sees just two outcomes.
TResumeResult TBaseThread::ResumeSession(uint32_t handle) {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(kReconnectWaitSeconds);
  for (;;) {
    std::shared_ptr<TBaseSession> session;
    const TResumeResult result =
        registry_.Resume(*this, handle, server_.ResumeWindowSeconds(), session);
    if (result == TResumeResult::kResumed) {
      // session_ is set under the lock because BoundSession reads it under the same lock.
      std::lock_guard<std::recursive_mutex> guard(registry_.Lock());
      session_ = std::move(session);
      return result;
    }
    if (result == TResumeResult::kNotFound) return result;
    // The old connection is being closed; its thread lets go of the session
    // when it ends. Waiting happens outside every lock, and not forever.
    if (std::chrono::steady_clock::now() >= deadline || connection_.Stop().Raised())
      return TResumeResult::kNotFound;
    std::this_thread::sleep_for(std::chrono::milliseconds(kReconnectRetryMs));
  }
}

// Deciphers the login block and splits it into two texts, each led by a length byte. False means
// malformed; userName may be filled even then, and Login uses it for its log entry.
bool TBaseThread::ReadLoginBlock(std::string& userName, std::string& password) {
  const uint32_t length = request_.ReadUInt32();
  uint8_t block[kMaxLoginBlockSize];
  const size_t got = request_.ReadItemInto(block, sizeof block);
  // The announced length has to match the bytes actually read, or the block is cut short or
  // overlong.
  if (got != length) return false;
  server_.Engine().DecryptBuffer(cipher_, block, got);
  size_t at = 0;
  const auto text = [&](std::string& into) {
    // For the bytes 3 "ann" 2 "pw", got is 7. The first call reads n = 3 with 6 bytes left and
    // moves to 4; the second reads n = 2 with 2 left and moves to 7. A length of 5 with 2 bytes
    // left fails before anything is copied.
    if (at >= got) return false;
    const size_t n = block[at++];
    if (n > got - at) return false;
    into.assign(reinterpret_cast<const char*>(block + at), n);
    at += n;
    return true;
  };
  return text(userName) && text(password);
}

// Counts this connection towards the user's limit. The new place is taken before the old one is
// given up, so a refusal leaves a place already held unchanged.
bool TBaseThread::TakeUserConnection(std::string_view userName) {
  if (!server_.Configuration().AddUserConnection(userName)) return false;
  ReleaseUserConnection();
  // The name is kept here because the release must use the name that was counted, and by then the
  // session may be gone.
  userConnection_.assign(userName);
  holdsUserConnection_ = true;
  return true;
}

// Pairs each successful AddUserConnection with one removal. The flag is cleared first, so the
// calls from Logout, EndConnection and the end of ClientExecute do not count down twice.
void TBaseThread::ReleaseUserConnection() {
  if (!holdsUserConnection_) return;
  holdsUserConnection_ = false;
  server_.Configuration().RemoveUserConnection(userConnection_);
}

// Lets go of the session when the connection ends. Handle and user name are noted first, because
// Log can no longer find them once the session is unbound.
void TBaseThread::EndConnection() {
  // No reference is kept: a session that goes now is freed (with its engine
  // session) before the entry below is written.
  const uint32_t handle = [this] {
    const std::shared_ptr<TBaseSession> bound = BoundSession();
    return bound ? bound->Handle() : 0;
  }();
  const std::string user = GetUserName();
  // The user's connection goes before the session is let go, so that a
  // reconnect waiting for this session finds the user's count lowered.
  ReleaseUserConnection();
  {
    std::lock_guard<std::recursive_mutex> guard(registry_.Lock());
    const std::shared_ptr<TBaseSession> session = std::move(session_);
    session_.reset();
    // A session that another connection has already resumed names that thread, and must not be
    // disconnected from here.
    if (session && session->Thread == this) registry_.Disconnect(session->Handle());
  }
  // The entry names the session and follows its release, so whoever reads
  // it finds the session let go.
  Log(TLogKind::lkInformation, TLogCategory::lcDisconnect, rules_.connectionClosed, handle, user);
}

// ---- The connection requests of both ports --------------------------------------------

void TBaseThread::DispatchRequest(uint16_t code) {
  // The order of the tests is the access rule: ping, reconnect and connect need no session, login
  // needs one, and the rest need a logged-in user. Handler exceptions become error replies, so a
  // failed request does not end the connection.
  try {
    if (code == REQUEST_PING) return;
    if (code == REQUEST_RECONNECT) return Reconnect();
    if (code == REQUEST_CONNECTPARAMS) return Connect();
    if (!CheckSessionValid()) return;
    if (code == REQUEST_LOGIN) return Login();
    if (!CheckLoggedIn()) return;
    if (code == REQUEST_LOGOUT) return Logout();
    DispatchSessionRequest(code);
  } catch (const std::exception& e) {
    ReplyError(e);
  }
}

bool TBaseThread::EncryptionRequired() const {
  return rules_.alwaysEncrypted || server_.Settings().ServerEncryptedOnly;
}

// Checks a new client and gives it a session. Nothing is added to the registry until the last
// check has passed, so a refusal has nothing to undo.
void TBaseThread::Connect() {
  uint32_t unused = 0;
  ReadConnectItems(false, unused);
  // Assumes refusal: each early return below sends its reply and then closes. Cleared once the
  // session exists.
  closeAfterReply_ = true;
  const auto refuse = [&](uint16_t code, TLogCategory category, std::string_view text) {
    ReplyRefusal(code);
    Log(TLogKind::lkWarning, category, text);
  };
  if (BoundSession())
    return ReplyInvalidRequest();  // one session per connection
  if (clientVersion_ / kMajorVersionDivisor != kAcceptedMajorVersion)
    return refuse(KORVEX_REMOTEVERSION, TLogCategory::lcClientVersion,
                  "Connection rejected, incorrect client version");
  if (EncryptionRequired() && !encrypted_)
    return refuse(KORVEX_REMOTEENCRYPTREQ, TLogCategory::lcEncryptionRequired,
                  rules_.connectEncryptionRequired);
  if (rules_.limitsConnections && !server_.HasRoomForConnection())
    return refuse(KORVEX_REMOTEMAXCONNECT, TLogCategory::lcMaxConnections,
                  "Connection rejected, max connections reached");
  if (!server_.Configuration().IsAddressAllowed(remoteAddress_))
    return refuse(KORVEX_REMOTEADDRESSBLOCK, TLogCategory::lcAddressBlocked,
                  rules_.connectAddressBlocked);
  {
    // The lock spans the Add and the assignment, so no other thread sees the new session before
    // session_ holds it.
    std::lock_guard<std::recursive_mutex> guard(registry_.Lock());
    session_ = registry_.Add(*this);
  }
  closeAfterReply_ = false;
  Log(TLogKind::lkInformation, TLogCategory::lcConnect, rules_.connectAccepted);
  ReplyConnectAccepted(session_->Handle());
}

// Like Connect, but binds an earlier session instead of adding one. The limits and the address are
// checked before ResumeSession, so a refused client does not take the session over.
void TBaseThread::Reconnect() {
  uint32_t handle = 0;
  ReadConnectItems(true, handle);
  closeAfterReply_ = true;
  const auto refuse = [&](uint16_t code, TLogCategory category, std::string_view text) {
    ReplyRefusal(code);
    Log(TLogKind::lkWarning, category, text, handle);
  };
  if (BoundSession()) return ReplyInvalidRequest();
  if (EncryptionRequired() && !encrypted_)
    return refuse(KORVEX_REMOTEENCRYPTREQ, TLogCategory::lcEncryptionRequired,
                  rules_.reconnectEncryptionRequired);
  if (rules_.limitsConnections && !server_.HasRoomForConnection())
    return refuse(KORVEX_REMOTEMAXCONNECT, TLogCategory::lcMaxConnections,
                  "Re-connection rejected, max connections reached");
  if (!server_.Configuration().IsAddressAllowed(remoteAddress_))
    return refuse(KORVEX_REMOTEADDRESSBLOCK, TLogCategory::lcAddressBlocked,
                  rules_.reconnectAddressBlocked);
  if (ResumeSession(handle) != TResumeResult::kResumed)
    return refuse(KORVEX_REMOTECONNECT, TLogCategory::lcSessionNotFound,
                  rules_.reconnectSessionNotFound);
  // A resumed session that was already logged in needs no login. One that was not stays on the
  // waiting list, with the deadline still running.
  if (!GetUserName().empty()) StopWaiting();
  if (!TakeUserConnection(GetUserName())) {
    // The entry names the session found, not the handle presented.
    ReplyRefusal(KORVEX_REMOTEMAXCONNECT);
    Log(TLogKind::lkWarning, TLogCategory::lcMaxConnections,
        "Connection rejected, max user connections reached");
    // closeAfterReply_ is still true, so the connection closes after the reply and EndConnection
    // disconnects the session again.
    return;
  }
  closeAfterReply_ = false;
  Log(TLogKind::lkInformation, TLogCategory::lcReconnect, rules_.reconnectAccepted);
  BeginReply(0);
}

// Refusals here do not close the connection: the client may try again until the login deadline.
// The user is set on the session last, after the password, the administrator right and the user's
// connection limit have passed.
void TBaseThread::Login() {
  std::string userName;
  std::string password;
  // The result is kept for later, so that the checks for a repeated login, denied logins and the
  // throttle come first. An unreadable block then counts as a failed login.
  const bool readable = ReadLoginBlock(userName, password);
  const auto refuse = [&](uint16_t code, TLogCategory category, std::string_view text) {
    ReplyRefusal(code);
    Log(TLogKind::lkWarning, category, text, 0, userName);
  };
  if (!GetUserName().empty()) return ReplyInvalidRequest();  // logged in already
  if (rules_.honoursDenyLogins && server_.Configuration().DenyLogins())
    return refuse(KORVEX_REMOTENOLOGIN, TLogCategory::lcLoginDenied, "Login denied");
  TLoginThrottle& throttle = server_.LoginThrottle();
  // Asked before the password is checked, so a slowed-down attempt does not learn whether the
  // password was right. It gets the same code as a wrong one.
  if (!throttle.MayTry(remoteAddress_, userName)) {
    // One entry per address and interval, with the count.
    ReplyRefusal(KORVEX_REMOTEINVLOGIN);
    if (const uint32_t count = throttle.NoteRefusal(remoteAddress_); count > 0)
      Log(TLogKind::lkWarning, TLogCategory::lcInvalidLogin,
          std::string(rules_.loginSlowed) + ", " + std::to_string(count) + " refused", 0,
          userName);
    return;
  }
  if (!readable || !server_.Configuration().CheckLogin(userName, password)) {
    throttle.Failed(remoteAddress_, userName);
    return refuse(KORVEX_REMOTEINVLOGIN, TLogCategory::lcInvalidLogin, rules_.invalidLogin);
  }
  // The password was right, so the throttle counts a success even if the administrator check below
  // refuses the user.
  throttle.Succeeded(remoteAddress_, userName);
  if (rules_.administratorsOnly && !server_.Configuration().IsAdministrator(userName))
    return refuse(KORVEX_REMOTENOTADMIN, TLogCategory::lcInvalidLogin, rules_.invalidLogin);
  if (!TakeUserConnection(userName))
    return refuse(KORVEX_REMOTEMAXCONNECT, TLogCategory::lcMaxConnections,
                  "Connection rejected, max user connections reached");
  const std::shared_ptr<TBaseSession> session = BoundSession();
  if (!session) return ReplyInvalidRequest();
  // From here on GetUserName is not empty and CheckLoggedIn passes; StopWaiting then lifts the
  // deadline and the small message limit.
  registry_.SetUser(*session, userName);
  StopWaiting();
  Log(TLogKind::lkInformation, TLogCategory::lcLogin, rules_.login);
  BeginReply(0);
}

// Removes the session for good, whereas EndConnection only disconnects it and leaves it open to a
// reconnect. The entry is written first, while Log can still find the session and its user.
void TBaseThread::Logout() {
  Log(TLogKind::lkInformation, TLogCategory::lcLogout, "Logout");
  ReleaseUserConnection();
  std::lock_guard<std::recursive_mutex> guard(registry_.Lock());
  if (session_) registry_.Remove(session_->Handle());
  session_.reset();
  // The connection is closed by now: no reply goes out.
}

// ---- TServerThread -------------------------------------------------------------------

namespace {

// The main port counts towards the connection limit and obeys the switch that denies logins.
// Encryption is required only when the server's settings say so.
constexpr TPortRules kMainPortRules = {
    .alwaysEncrypted = false,
    .limitsConnections = true,
    .honoursDenyLogins = true,
    .administratorsOnly = false,
    .connectAccepted = "Connection accepted",
    .reconnectAccepted = "Re-connection accepted",
    .connectionClosed = "Connection closed",
    .connectEncryptionRequired = "Connection rejected, encrypted connection required",
    .reconnectEncryptionRequired = "Re-connection rejected, encrypted connection required",
    .connectAddressBlocked = "Connection rejected, address is blocked",
    .reconnectAddressBlocked = "Re-connection rejected, address is blocked",
    .reconnectSessionNotFound = "Re-connection rejected, session not found",
    .login = "Login",
    .invalidLogin = "Invalid login",
    .loginSlowed = "Invalid login (too many failed logins, slowed down)",
};

// The administration port insists on encryption and on administrators, but passes over the
// connection limit and denied logins. It therefore stays reachable when the main port is full or
// shut to logins.
constexpr TPortRules kAdminPortRules = {
    .alwaysEncrypted = true,
    .limitsConnections = false,
    .honoursDenyLogins = false,
    .administratorsOnly = true,
    .connectAccepted = "Admin connection accepted",
    .reconnectAccepted = "Admin re-connection accepted",
    .connectionClosed = "Admin connection closed",
    .connectEncryptionRequired = "Admin connection rejected, encrypted connection required",
    .reconnectEncryptionRequired = "Admin re-connection rejected, encrypted connection required",
    .connectAddressBlocked = "Admin connection rejected, address is blocked",
    .reconnectAddressBlocked = "Admin re-connection rejected, address is blocked",
    .reconnectSessionNotFound = "Admin re-connection rejected, session not found",
    .login = "Admin login",
    .invalidLogin = "Invalid admin login",
    .loginSlowed = "Invalid admin login (too many failed logins, slowed down)",
};

}  // namespace

// The registry and the rules are what set the ports apart; the connection requests themselves are
// shared in TBaseThread.
TServerThread::TServerThread(TDataServer& server, TServerConnection& connection)
    : TBaseThread(server, connection, server.Sessions(), kMainPortRules) {}

TWaitingConnections& TServerThread::WaitingConnections() {
  return server_.WaitingConnections(false);
}

// Sets serving_ to the session for the length of one request and restores the outer one
// afterwards, also when a handler throws.
void TServerThread::DispatchSessionRequest(uint16_t code) {
  // A nested request (served while a callback waits) may be the logout:
  // the session stays alive until the outer handler is done with it.
  const std::shared_ptr<TBaseSession> outer = std::exchange(serving_, BoundSession());
  struct TPutBack {
    std::shared_ptr<TBaseSession>& serving;
    std::shared_ptr<TBaseSession> outer;
    std::vector<uint32_t>& busy;
    size_t busyCount;
    ~TPutBack() {
      serving = std::move(outer);
      // Drops the cursors added during this request and keeps those of the outer one: with 1 entry
      // on entry and 3 at the end, the list goes back to 1.
      busy.resize(busyCount);
    }
  } putBack{serving_, outer, busyCursors_, busyCursors_.size()};
  // Also catches a null serving_. EngineSession casts without a check and relies on this test.
  if (dynamic_cast<TServerSession*>(serving_.get()) == nullptr) return ReplyInvalidRequest();
  ServeSessionRequest(code);
}

void TServerThread::ServeSessionRequest(uint16_t code) {
  // The handler families below test the codes they know loosely; only the
  // port's own codes reach them.
  if (!MainPortServes(code)) return ReplyInvalidRequest();
  // The first family that recognises the code returns true with its reply built, and the later
  // ones are not asked.
  if (ServeDatabaseRequest(code) || ServeCursorRequest(code) || ServeRecordRequest(code) ||
      ServeBlobRequest(code) || ServeMaintenanceRequest(code) || ServeSqlRequest(code))
    return;
  switch (code) {
    case REQUEST_SESSIONPARAMS:
      return SessionParams();
    case REQUEST_DELALLMEMTABLES:
      return DeleteMemoryTables();
    case kRequestChangeUserPassword:
      return ChangePassword();
    default:
      return ReplyInvalidRequest();
  }
}

// Valid only while DispatchSessionRequest is running, since serving_ is set for that time.
TDataSession& TServerThread::EngineSession() {
  return static_cast<TServerSession&>(*serving_).EngineSession();
}

void TServerThread::SessionParams() {
  // Read and checked in full before anything is taken over.
  const bool forceBufferFlush = request_.ReadFlag();
  const bool strictChangeDetection = request_.ReadFlag();
  const uint8_t lockRetryCount = request_.ReadUInt8();
  const uint16_t lockWaitTime = request_.ReadUInt16();
  const uint8_t lockProtocol = request_.ReadUInt8();
  const uint16_t progressSteps = request_.ReadUInt16();
  // lpOptimistic is the highest value accepted. The error is raised before the first setter, so a
  // bad request leaves the session's settings as they were.
  if (lockProtocol > static_cast<uint8_t>(TLockProtocol::lpOptimistic))
    RaiseError(KORVEX_REMOTEINVREQUEST);
  TDataSession& session = EngineSession();
  session.SetForceBufferFlush(forceBufferFlush);
  session.SetStrictChangeDetection(strictChangeDetection);
  session.SetLockRetryCount(lockRetryCount);
  session.SetLockWaitTime(lockWaitTime);
  session.SetLockProtocol(static_cast<TLockProtocol>(lockProtocol));
  session.SetProgressSteps(progressSteps);
  BeginReply(0);
}

void TServerThread::DeleteMemoryTables() {
  // The request names the client's folder of in-memory tables; only the
  // folder of the client this session connected with is emptied, whatever
  // the request says.
  request_.ReadShortText();
  // The delimiter closes the folder name; without it a pattern such as "3_ANN_pc*" would also
  // match names that merely begin like the folder.
  const std::string folder = IncludeTrailingDelimiter(MemoryFolder());
  TDataEngine& engine = server_.Engine();
  TFileRegistry& files = FileRegistryOf(engine);
  std::vector<std::string> extensions = {
      engine.TableDataExtension,       engine.TableIndexExtension,
      engine.TableBlobExtension,       engine.TableDataBackupExtension,
      engine.TableIndexBackupExtension, engine.TableBlobBackupExtension,
      engine.TableDataUpgradeExtension, engine.TableIndexUpgradeExtension,
      engine.TableBlobUpgradeExtension, engine.TableDataTempExtension,
      engine.TableIndexTempExtension,  engine.TableBlobTempExtension};
  // Extensions are settings and may coincide. unique removes neighbours only, hence the sort
  // first; each extension is then searched for once.
  std::sort(extensions.begin(), extensions.end());
  extensions.erase(std::unique(extensions.begin(), extensions.end()), extensions.end());
  std::vector<std::string> names;
  for (const std::string& extension : extensions) {
    files.GetFileNames(true, folder + "*" + extension, names, true);
    // The names are deleted in this folder only, never by pattern: a host
    // text with wildcard characters lists others' files, and deletes none.
    for (const std::string& name : names) files.DeleteFile(folder + name, true);
  }
  BeginReply(0);
}

// The name is compared first, so the configuration is not touched for another user. Both failures
// raise the same error, which does not tell them apart.
void TServerThread::ChangePassword() {
  const std::string userName = request_.ReadShortText();
  const std::string password = request_.ReadShortText();
  // Only the logged-in user's own password; the request carries no old
  // password, so the login of this session is the proof.
  if (!SameTextIgnoringCase(userName, GetUserName()) ||
      !server_.Configuration().SetUserPassword(userName, password))
    RaiseError(KORVEX_REMOTENOUSER, {.user = userName});
  BeginReply(0);
}

// ---- TAdminThread --------------------------------------------------------------------

TAdminThread::TAdminThread(TDataServer& server, TServerConnection& connection)
    : TBaseThread(server, connection, server.AdminSessions(), kAdminPortRules) {}

TWaitingConnections& TAdminThread::WaitingConnections() {
  return server_.WaitingConnections(true);
}

// Codes outside the port's own list are refused before a handler family sees them; one that no
// family takes gets the same reply.
void TAdminThread::DispatchSessionRequest(uint16_t code) {
  if (!AdminPortServes(code)) return ReplyInvalidRequest();
  // Accepted with an empty success reply; the values sent are not read, and no setting changes.
  if (code == REQUEST_SESSIONPARAMS) return BeginReply(0);
  if (ServeUserRequest(code) || ServeDatabaseRequest(code) || ServeProcedureRequest(code) ||
      ServeEventRequest(code) || ServeSettingsRequest(code) || ServeServerRequest(code) ||
      ServeSessionListRequest(code))
    return;
  ReplyInvalidRequest();
}

}  // namespace korvex
