#include "engine/core/remote_client.h"

#include "engine/core/engine.h"
#include "engine/core/engine_services.h"
#include "engine/core/request_codes.h"
#include "engine/support/md5.h"
#include "engine/support/os_system.h"

#include <algorithm>
#include <array>

namespace korvex {

namespace {

constexpr int64_t kErrorPositionFromVersion = 40900;
constexpr int64_t kConnectValueFromVersion = 42300;
constexpr uint16_t kCallbackPassword = 0;
constexpr uint16_t kCallbackProcedureProgress = 7;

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

}  // namespace

bool RequestChangesNothing(uint16_t code) {
  return std::find(kReadOnlyRequests.begin(), kReadOnlyRequests.end(), code) !=
         kReadOnlyRequests.end();
}

EKORVEXEngineError ReadServerError(TRemoteMessage& reply, std::string_view serverName,
                                   int64_t serverVersion) {
  ErrorContext context;
  context.code = reply.Code();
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
  if (Connected()) return;
  settings_ = settings;
}

std::string TRemoteClient::ServerName() const {
  return settings_.Host.empty() ? settings_.Address : settings_.Host;
}

void TRemoteClient::OpenSocket() {
  const std::string& host = settings_.Host.empty() ? settings_.Address : settings_.Host;
  const OSSocket socket = ConnectSocket(host, settings_.Port);
  if (socket == kInvalidSocket) {
    Disconnect();
    RaiseError(KORVEX_REMOTECONNECT, {.serverAddress = ServerName()});
  }
  socket_ = socket;
  stop_ = std::make_unique<TStopSignal>();
  transport_ = std::make_unique<TSocketTransport>(socket_, *stop_);
}

void TRemoteClient::Disconnect() {
  std::lock_guard<std::recursive_mutex> guard(requestLock_);
  if (socket_ == kInvalidSocket) return;
  transport_.reset();
  CloseSocket(socket_);
  socket_ = kInvalidSocket;
  stop_.reset();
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
  if (onReconnect_) {
    bool stopAsking = false;
    onReconnect_(proceed, stopAsking);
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
      const bool gave = onLogin_ && onLogin_(user, password);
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
  return SendMessage(*transport_, request_, int{settings_.TimeoutSeconds} * 1000);
}

[[noreturn]] void TRemoteClient::RaiseLost() {
  Disconnect();
  RaiseError(KORVEX_REMOTECOMMLOST, {.serverAddress = ServerName()});
}

void TRemoteClient::SendRequestChecked() {
  FinishRequest();
  if (!SendRequest()) RaiseLost();
}

void TRemoteClient::ReceiveReply() {
  for (;;) {
    if (!transport_) RaiseLost();
    const TReceiveResult result =
        ReceiveMessage(*transport_, reply_, engine_.EngineSignatureDigest(),
                       int{settings_.TimeoutSeconds} * 1000);
    if (result != TReceiveResult::kReceived) RaiseLost();
    const bool encipher = settings_.Encryption && !connecting_;
    try {
      reply_.Decode(engine_, encipher ? &cipher_ : nullptr);
    } catch (const EKORVEXEngineError&) {
      // A reply that cannot be decoded leaves the stream in an unknown state.
      Disconnect();
      throw;
    }
    replyValid_ = true;
    if (reply_.Code() != KORVEX_REMOTECALLBACK) return;
    AnswerCallback(reply_.ReadUInt16());
  }
}

void TRemoteClient::AnswerCallback(uint16_t kind) {
  // Notifications need no answer; the kinds that name a cursor, filter or
  // statement are served by their owners, which are not remote here.
  if (kind != kCallbackPassword && kind != kCallbackProcedureProgress) return;
  bool answer = false;
  if (kind == kCallbackPassword) {
    answer = onPassword_ && onPassword_();
  } else {
    const std::string status = reply_.ReadShortText();
    const uint16_t percent = reply_.ReadUInt16();
    answer = reply_.ReadFlag();
    if (onProgress_) onProgress_(status, percent, answer);
  }
  // The interrupted request stays as it was for a resend.
  TRemoteMessage kept(request_.MaxSize());
  std::swap(kept, request_);
  const uint16_t keptCode = requestCode_;
  BeginRequest(REQUEST_CALLBACKRESPONSE).WriteFlag(answer);
  SendRequestChecked();
  std::swap(kept, request_);
  requestCode_ = keptCode;
}

void TRemoteClient::SendAndReceive() {
  FinishRequest();
  const bool sent = SendRequest();
  if (sent) {
    try {
      ReceiveReply();
      return;
    } catch (const EKORVEXEngineError& e) {
      if (e.ErrorCode() != KORVEX_REMOTECOMMLOST) throw;
    }
  }
  // The server may have carried the request out when only its reply was
  // lost: such a request is not sent twice.
  const bool repeatable = !sent || RequestChangesNothing(requestCode_);
  Disconnect();
  Reconnect();
  if (!repeatable) RaiseError(KORVEX_REMOTECOMMLOST, {.serverAddress = ServerName()});
  // The finished message goes again as it is: its key and framing do not
  // depend on the connection.
  if (!SendRequest()) RaiseLost();
  ReceiveReply();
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
  try {
    TRemoteRequestLock lock(*this);
    if (SendUnanswered(REQUEST_PING)) ++pingsSent_;
  } catch (...) {
    // A ping that fails is not reported; the next request finds out.
  }
}

}  // namespace korvex
