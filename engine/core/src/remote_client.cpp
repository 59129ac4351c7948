#include "engine/core/remote_client.h"

#include "engine/core/engine.h"
#include "engine/core/engine_services.h"
#include "engine/core/request_codes.h"
#include "engine/support/error_messages.h"
#include "engine/support/md5.h"
#include "engine/support/os_system.h"
#include "platform/core/clock.h"

#include <algorithm>
#include <array>

namespace korvex {

namespace {

constexpr int64_t kErrorPositionFromVersion = 40900;
constexpr int64_t kConnectValueFromVersion = 42300;

// Requests that only read: sent again after a lost connection.
constexpr std::array kReadOnlyRequests = {
    REQUEST_PING,           REQUEST_SESSIONPARAMS,   REQUEST_GETTABLENAMES,
    REQUEST_BACKUPINFO,     REQUEST_GETCURRECORD,    REQUEST_GETDATAHEADER,
    REQUEST_TABLEEXISTS,    REQUEST_TABLESIZE,       REQUEST_GETBLOBSIZE,
    REQUEST_GETUSERNAMES,   REQUEST_GETUSER,         REQUEST_GETDBNAMES,
    REQUEST_GETPROCNAMES,   REQUEST_GETDB,           REQUEST_GETPROC,
    REQUEST_GETDBUSERNAMES, REQUEST_GETPROCUSERNAMES, REQUEST_GETDBUSER,
    REQUEST_GETPROCUSER,    REQUEST_GETEVENTNAMES,   REQUEST_GETEVENT,
    REQUEST_GETCONFIG,      REQUEST_GETLOGCOUNT,     REQUEST_GETLOGRECORD,
    REQUEST_GETSERVERNAME,  REQUEST_GETSERVERDESC,   REQUEST_GETUPTIME,
    REQUEST_GETMEMORYUSAGE, REQUEST_GETMAINPORT,     REQUEST_GETADMINPORT,
    REQUEST_GETMAINADDRESS, REQUEST_GETADMINADDRESS, REQUEST_GETSESSIONS,
    REQUEST_GETCONNECTEDSESSIONS, REQUEST_GETSESSIONINFO, REQUEST_GETDATETIME,
    REQUEST_GETUTCDATETIME,
};

// The progress reports of one transfer: (0, 0 %) at its start, then
// whenever the percentage has grown by at least the step since the last
// report, and (total, 100 %) at its end.
class TProgressReports {
 public:
  using THook = std::function<void(uint32_t bytes, uint16_t percent)>;
  // Reports nothing without a hook.
  TProgressReports(const THook& hook, bool on, uint16_t step)
      : hook_(on && hook ? &hook : nullptr), step_(step) {}

  void Start() { Report(0, 0); }
  // As the transfer tells it (TTransferProgress).
  void Moved(size_t done, size_t total) {
    if (total == 0) return Start();
    const auto percent = static_cast<uint16_t>(uint64_t{done} * 100 / total);
    // The end is reported once, by Finish.
    if (percent < 100 && percent >= last_ + step_) Report(done, percent);
  }
  void Finish(size_t total) { Report(total, 100); }
  TTransferProgress Function() {
    if (hook_ == nullptr) return {};
    return [this](size_t done, size_t total) { Moved(done, total); };
  }

 private:
  void Report(size_t bytes, uint16_t percent) {
    if (hook_ == nullptr) return;
    last_ = percent;
    (*hook_)(static_cast<uint32_t>(bytes), percent);
  }

  const THook* hook_;
  uint16_t step_;
  uint16_t last_ = 0;
};

// What a kind that expects an answer gets when nobody gives one: the values
// the server assumes when no answer comes (abort and stop asking as the
// callback sent them). Without the callback (the client's own handling of
// it raised), the answer that ends the server's work soonest, read from
// nothing of the callback.
void WriteDefaultAnswer(uint16_t kind, TRemoteMessage* callback, TRemoteMessage& answer) {
  switch (kind) {
    case kCallbackPassword:
    case kCallbackFilter:
      answer.WriteFlag(false);  // no retry; the record does not pass
      return;
    case kCallbackQueryProgress:
    case kCallbackProcedureProgress: {
      bool abort = true;
      if (callback != nullptr) {
        if (kind == kCallbackProcedureProgress) callback->ReadShortText();
        callback->ReadUInt16();
        abort = callback->ReadFlag();
      }
      answer.WriteFlag(abort);
      return;
    }
    case kCallbackDataLost: {
      bool stopAsking = true;
      if (callback != nullptr) {
        callback->ReadUInt8();
        callback->ReadShortText();
        callback->ReadFlag();
        stopAsking = callback->ReadFlag();
      }
      answer.WriteFlag(false);  // do not continue
      answer.WriteFlag(stopAsking);
      return;
    }
    case kCallbackStreamLoadError:
      answer.WriteUInt8(0);  // fail
      return;
    default:
      return;
  }
}

}  // namespace

bool IsCallbackNotification(uint16_t kind) {
  return kind == kCallbackProgress || kind == kCallbackStepProgress || kind == kCallbackLog;
}

bool RequestChangesNothing(uint16_t code) {
  return std::find(kReadOnlyRequests.begin(), kReadOnlyRequests.end(), code) !=
         kReadOnlyRequests.end();
}

EKORVEXEngineError ReadServerError(TRemoteMessage& reply, std::string_view serverName,
                                   int64_t serverVersion) {
  return ReadServerError(reply, reply.Code(), serverName, serverVersion);
}

EKORVEXEngineError ReadServerError(TRemoteMessage& reply, uint16_t code, std::string_view serverName,
                                   int64_t serverVersion) {
  ErrorContext context;
  context.code = code;
  context.serverAddress.assign(serverName);
  for (std::string* text : {&context.user, &context.database, &context.table, &context.field,
                            &context.index, &context.message, &context.procedure, &context.event})
    *text = reply.ReadShortText();
  if (serverVersion >= kErrorPositionFromVersion) {
    context.line = reply.ReadInt32();
    context.column = reply.ReadInt32();
  }
  return EKORVEXEngineError(context);
}

// ---- TRemoteClient -------------------------------------------------------------------

TRemoteClient::TRemoteClient(TDataEngine& engine) : engine_(engine) {
  pingTimer_.SetOnTimer([this](TThreadTimer&) { PingNow(); });
}

TRemoteClient::~TRemoteClient() {
  StopPing();
  Disconnect();
}

void TRemoteClient::SetSettings(const TRemoteSettings& settings) {
  std::lock_guard<std::recursive_mutex> guard(requestLock_);
  if (Connected()) return;
  settings_ = settings;
}

void TRemoteClient::SetTrace(bool on) {
  std::lock_guard<std::recursive_mutex> guard(requestLock_);
  settings_.Trace = on;
}

void TRemoteClient::SetProgressStep(uint16_t percent) {
  std::lock_guard<std::recursive_mutex> guard(requestLock_);
  progressStep_ = percent;
}

void TRemoteClient::SetHooks(TRemoteHooks hooks) {
  std::lock_guard<std::recursive_mutex> guard(requestLock_);
  hooks_ = std::move(hooks);
}

void TRemoteClient::Trace(TTraceEventKind kind, uint32_t startTicks, uint16_t code,
                          uint32_t size) {
  if (!settings_.Trace || !hooks_.Trace) return;
  TTraceRecord record;
  record.EventTime = varnis::platform::CurrentClock().Now();
  record.EventKind = kind;
  record.Duration = TicksElapsed(startTicks, GetTickCountValue());
  record.Encrypted = settings_.Encryption;
  record.Compression = settings_.Compression;
  record.Host = settings_.Host;
  record.Address = settings_.Address;
  record.Port = settings_.Port;
  record.Service = settings_.Service;
  record.User = settings_.User;
  if (kind == TTraceEventKind::teRequestSent) {
    record.RequestCode = code;
    record.RequestName = GetRequestName(code);
    record.RequestSize = size;
  } else if (kind == TTraceEventKind::teReplyReceived) {
    record.ReplyCode = code;
    record.ReplyName = GetErrorName(code);
    record.ReplySize = size;
  }
  hooks_.Trace(record);
}

std::string TRemoteClient::ServerName() const {
  return settings_.Host.empty() ? settings_.Address : settings_.Host;
}

void TRemoteClient::OpenSocket() {
  const uint32_t start = GetTickCountValue();
  const std::string& host = settings_.Host.empty() ? settings_.Address : settings_.Host;
  // An unknown service names no port: nothing is tried.
  const uint16_t port = settings_.Service.empty() ? settings_.Port : ServicePort(settings_.Service);
  const OSSocket socket = port != 0 ? ConnectSocket(host, port) : kInvalidSocket;
  if (socket == kInvalidSocket) {
    Disconnect();
    RaiseError(KORVEX_REMOTECONNECT, {.serverAddress = ServerName()});
  }
  socket_ = socket;
  stop_ = std::make_unique<TStopSignal>();
  transport_ = std::make_unique<TSocketTransport>(socket_, *stop_);
  Trace(sessionId_ == 0 ? TTraceEventKind::teConnect : TTraceEventKind::teReconnect, start);
}

void TRemoteClient::Disconnect() {
  std::lock_guard<std::recursive_mutex> guard(requestLock_);
  if (socket_ == kInvalidSocket) return;
  const uint32_t start = GetTickCountValue();
  transport_.reset();
  CloseSocket(socket_);
  socket_ = kInvalidSocket;
  stop_.reset();
  Trace(TTraceEventKind::teDisconnect, start);
}

void TRemoteClient::Connect() {
  if (Connected()) return;
  stopAsking_ = false;
  sessionId_ = 0;
  OpenSocket();
  const std::string password = settings_.EncryptionPassword.empty()
                                   ? DefaultServerSettings().ServerEncryptionPassword
                                   : settings_.EncryptionPassword;
  const TMD5Digest key = MD5DigestOfString(password);
  cipher_ = engine_.CryptoInit(key.data(), static_cast<int>(key.size()));
  hostText_ = GetComputerNameText() + std::to_string(GetProcessIDValue());

  TRemoteRequestLock lock(*this);
  Handshake(REQUEST_CONNECTPARAMS);
  sessionId_ = reply_.ReadUInt32();
  serverVersion_ = reply_.ReadVersion();
  if (serverVersion_ >= kConnectValueFromVersion) reply_.ReadUInt32();
  reply_.ReadItem();  // the edition text, not used
}

void TRemoteClient::Reconnect() {
  if (stopAsking_) throw ERemoteAborted();
  bool proceed = true;
  if (hooks_.Reconnect) {
    bool stopAsking = false;
    hooks_.Reconnect(proceed, stopAsking);
    if (!proceed) {
      stopAsking_ = stopAsking;
      throw ERemoteAborted();
    }
  }
  stopAsking_ = false;
  std::lock_guard<std::recursive_mutex> guard(requestLock_);
  if (!Connected()) OpenSocket();
  // The interrupted request is kept and put back.
  TRemoteMessage interrupted(request_.MaxSize());
  std::swap(interrupted, request_);
  const uint16_t interruptedCode = requestCode_;
  const auto putBack = [&] {
    std::swap(interrupted, request_);
    requestCode_ = interruptedCode;
  };
  try {
    Handshake(REQUEST_RECONNECT);
  } catch (...) {
    putBack();
    throw;
  }
  putBack();
}

void TRemoteClient::Handshake(uint16_t code) {
  // The handshake goes in the clear; encryption starts with the next request.
  connecting_ = true;
  try {
    TRemoteMessage& m = BeginRequest(code);
    m.WriteVersion(kRemoteEngineVersion);
    if (code == REQUEST_RECONNECT) m.WriteUInt32(sessionId_);
    m.WriteFlag(settings_.Encryption);
    m.WriteShortText(hostText_);
    m.WriteUInt32(kRemoteClientTag);
    SendRequestChecked();
    ReceiveReply();
  } catch (...) {
    connecting_ = false;
    throw;
  }
  connecting_ = false;
  if (reply_.Code() != 0) {
    const uint16_t refusal = reply_.Code();
    Disconnect();
    RaiseError(refusal, {.serverAddress = ServerName()});
  }
}

void TRemoteClient::CheckConnected() {
  if (!Connected()) Reconnect();
}

void TRemoteClient::Login() {
  std::string user = settings_.User;
  std::string password = settings_.Password;
  for (int failures = 0;;) {
    if (user.empty() || password.empty()) {
      const bool gave = hooks_.Login && hooks_.Login(user, password);
      if (!gave) {
        Disconnect();
        RaiseError(KORVEX_REMOTEINVLOGIN, {.serverAddress = ServerName(), .user = user});
      }
    }
    user.resize(std::min<size_t>(user.size(), kShortTextItemMax));  // as the server sees it
    const std::string block = EncodeLoginBlock(engine_, cipher_, user, password);
    {
      TRemoteRequestLock lock(*this);
      TRemoteMessage& m = BeginRequest(REQUEST_LOGIN);
      m.WriteUInt32(static_cast<uint32_t>(block.size()));
      m.WriteItem(block.data(), block.size());
      SendRequestChecked();
      ReceiveReply();
    }
    const uint16_t code = reply_.Code();
    if (code == 0) {
      loggedIn_ = true;
      StartPing();
      return;
    }
    if (code != KORVEX_REMOTEINVLOGIN || ++failures >= kMaxLoginTries) {
      Disconnect();
      RaiseError(code, {.serverAddress = ServerName(), .user = user});
    }
    settings_.User.clear();
    settings_.Password.clear();
    user.clear();
    password.clear();
  }
}

void TRemoteClient::Logout() {
  if (!loggedIn_) return;
  StopPing();
  try {
    TRemoteRequestLock lock(*this);
    SendUnanswered(REQUEST_LOGOUT);
  } catch (...) {
  }
  loggedIn_ = false;
  Disconnect();
}

bool TRemoteClient::SendUnanswered(uint16_t code) {
  CheckConnected();
  BeginRequest(code);
  FinishRequest();
  if (SendRequest()) return true;
  Disconnect();
  Reconnect();
  BeginRequest(code);
  FinishRequest();
  return SendRequest();
}

void TRemoteClient::Unlock() {
  request_.Shrink();
  if (!replyValid_) reply_.Shrink();
  requestLock_.unlock();
}

TRemoteMessage& TRemoteClient::BeginRequest(uint16_t code) {
  requestCode_ = code;
  requestChanges_ = false;
  request_.Begin(code);
  replyValid_ = false;
  return request_;
}

void TRemoteClient::FinishRequest() {
  const bool encipher = settings_.Encryption && !connecting_;
  request_.Finish(engine_, engine_.EngineSignatureDigest(), settings_.Compression, serverVersion_,
                  encipher ? &cipher_ : nullptr);
}

bool TRemoteClient::SendRequest() {
  if (!transport_) return false;
  const uint32_t start = GetTickCountValue();
  try {
    TProgressReports reports(hooks_.SendProgress, !pingPending_, progressStep_);
    reports.Start();
    if (!SendMessage(*transport_, request_, int{settings_.TimeoutSeconds} * 1000,
                     reports.Function()))
      return false;
    reports.Finish(request_.TotalLength());
    Trace(TTraceEventKind::teRequestSent, start, requestCode_, request_.TotalLength());
  } catch (...) {
    return false;  // a hook that fails ends the send like a lost connection
  }
  return true;
}

[[noreturn]] void TRemoteClient::RaiseLost() {
  Disconnect();
  RaiseError(KORVEX_REMOTECOMMLOST, {.serverAddress = ServerName()});
}

void TRemoteClient::SendRequestChecked() {
  FinishRequest();
  if (!SendRequest()) RaiseLost();
}

void TRemoteClient::ReceiveReply(const TCallbackHandler& handler, std::exception_ptr* failure) {
  for (;;) {
    if (!transport_) RaiseLost();
    const uint32_t start = GetTickCountValue();
    TReceiveResult result = TReceiveResult::kFailed;
    uint32_t received = 0;
    try {
      TProgressReports reports(hooks_.ReceiveProgress, true, progressStep_);
      result = ReceiveMessage(*transport_, reply_, engine_.EngineSignatureDigest(),
                              int{settings_.TimeoutSeconds} * 1000, reports.Function());
      received = reply_.TotalLength();
      if (result == TReceiveResult::kReceived) reports.Finish(received);
    } catch (...) {
      result = TReceiveResult::kFailed;
    }
    if (result == TReceiveResult::kTimedOut) {
      if (!hooks_.Timeout) RaiseLost();
      bool stayConnected = false;
      hooks_.Timeout(stayConnected);
      if (stayConnected) continue;
      Disconnect();
      throw ERemoteAborted();
    }
    if (result != TReceiveResult::kReceived) RaiseLost();
    const bool encipher = settings_.Encryption && !connecting_;
    try {
      reply_.Decode(engine_, encipher ? &cipher_ : nullptr);
    } catch (const EKORVEXEngineError&) {
      // A reply that cannot be decoded leaves the stream in an unknown state.
      Disconnect();
      throw;
    }
    Trace(TTraceEventKind::teReplyReceived, start, reply_.Code(), received);
    replyValid_ = true;
    if (reply_.Code() != KORVEX_REMOTECALLBACK) return;
    AnswerCallback(reply_.ReadUInt16(), handler, failure);
  }
}

void TRemoteClient::AnswerCallback(uint16_t kind, const TCallbackHandler& handler,
                                   std::exception_ptr* failure) {
  // The callback's items move into a message of their own and the answer
  // is built aside: a handler may send requests of its own (the server
  // serves them while it waits), and the interrupted request stays as it
  // was for a resend.
  TRemoteMessage callback(reply_.MaxSize());
  std::swap(callback, reply_);
  struct TKeptRequest {
    TRemoteClient& client;
    TRemoteMessage message;
    uint16_t code;
    bool changes;
    TKeptRequest(TRemoteClient& c)
        : client(c), message(c.request_.MaxSize()), code(c.requestCode_), changes(c.requestChanges_) {
      std::swap(message, client.request_);
    }
    ~TKeptRequest() {
      std::swap(message, client.request_);
      client.requestCode_ = code;
      client.requestChanges_ = changes;
    }
  } kept(*this);
  TRemoteMessage answer(request_.MaxSize());
  answer.Begin(REQUEST_CALLBACKRESPONSE);
  // Once the client's handling has raised, nothing more is handled: the
  // server gets the answer that ends its work and the request's reply is
  // awaited, so that the error comes out with the connection in step.
  const bool failedBefore = failure != nullptr && *failure != nullptr;
  try {
    if (failedBefore) {
      WriteDefaultAnswer(kind, nullptr, answer);
    } else if (IsCallbackNotification(kind)) {
      if (handler) handler(kind, callback, answer);
    } else if (kind == kCallbackPassword) {
      answer.WriteFlag(hooks_.Password && hooks_.Password());
    } else if (kind == kCallbackProcedureProgress) {
      const std::string status = callback.ReadShortText();
      const uint16_t percent = callback.ReadUInt16();
      bool abort = callback.ReadFlag();
      if (hooks_.ProcedureProgress) hooks_.ProcedureProgress(status, percent, abort);
      answer.WriteFlag(abort);
    } else if (!(handler && handler(kind, callback, answer))) {
      WriteDefaultAnswer(kind, &callback, answer);
    }
  } catch (...) {
    // Without a connection there is nothing to keep in step; without a
    // request to carry it, the error goes out at once.
    if (failure == nullptr || !Connected()) throw;
    *failure = std::current_exception();
    answer.Begin(REQUEST_CALLBACKRESPONSE);
    WriteDefaultAnswer(kind, nullptr, answer);
  }
  if (IsCallbackNotification(kind)) return;
  std::swap(answer, request_);
  requestCode_ = REQUEST_CALLBACKRESPONSE;
  SendRequestChecked();
}

void TRemoteClient::SendAndReceive(const TCallbackHandler& handler) {
  FinishRequest();
  const bool sent = SendRequest();
  // The first error of the client's own callback handling, raised once the
  // reply has come.
  std::exception_ptr failure;
  bool received = false;
  if (sent) {
    try {
      ReceiveReply(handler, &failure);
      received = true;
    } catch (const EKORVEXEngineError& e) {
      if (e.ErrorCode() != KORVEX_REMOTECOMMLOST) throw;
    }
  }
  if (!received) {
    // The server may have carried the request out when only its reply was
    // lost: such a request is not sent twice.
    const bool repeatable = !sent || (RequestChangesNothing(requestCode_) && !requestChanges_);
    Disconnect();
    Reconnect();
    if (!repeatable) RaiseError(KORVEX_REMOTECOMMLOST, {.serverAddress = ServerName()});
    // The finished message goes again as it is: its key and framing do not
    // depend on the connection.
    if (!SendRequest()) RaiseLost();
    failure = nullptr;
    ReceiveReply(handler, &failure);
  }
  if (failure != nullptr) {
    // The reply is not read: the operation failed here.
    replyValid_ = false;
    reply_.Begin(0);
    std::rethrow_exception(failure);
  }
}

void TRemoteClient::CheckReply() {
  if (reply_.Code() == 0) return;
  replyValid_ = false;
  const EKORVEXEngineError error = ReadServerError(reply_, ServerName(), serverVersion_);
  // Nothing of a failed reply stays for a later read.
  reply_.Begin(0);
  throw error;
}

void TRemoteClient::SendSessionParams(bool forceBufferFlush, bool strictChangeDetection,
                                      uint8_t lockRetryCount, uint16_t lockWaitTime,
                                      uint8_t lockProtocol, uint16_t progressSteps) {
  TRemoteRequestLock lock(*this);
  TRemoteMessage& m = BeginRequest(REQUEST_SESSIONPARAMS);
  m.WriteFlag(forceBufferFlush);
  m.WriteFlag(strictChangeDetection);
  m.WriteUInt8(lockRetryCount);
  m.WriteUInt16(lockWaitTime);
  m.WriteUInt8(lockProtocol);
  m.WriteUInt16(progressSteps);
  SendAndReceive();
  CheckReply();
}

// ---- Ping ------------------------------------------------------------------------------

void TRemoteClient::StartPing() {
  StopPing();
  if (!loggedIn_ || !settings_.Ping) return;
  pingTimer_.SetInterval(uint32_t{settings_.PingIntervalSeconds} * 1000);
  pingTimer_.SetEnabled(true);
}

void TRemoteClient::StopPing() { pingTimer_.SetEnabled(false); }

void TRemoteClient::SetPing(bool on, uint16_t intervalSeconds) {
  if (on == settings_.Ping && intervalSeconds == settings_.PingIntervalSeconds) return;
  settings_.Ping = on;
  settings_.PingIntervalSeconds = intervalSeconds;
  StartPing();  // stops the running one first; starts only when on and logged in
}

void TRemoteClient::PingNow() {
  pingPending_ = true;
  try {
    TRemoteRequestLock lock(*this);
    if (SendUnanswered(REQUEST_PING)) ++pingsSent_;
  } catch (...) {
    // A ping that fails is not reported; the next request finds out.
  }
  pingPending_ = false;
}

}  // namespace korvex
