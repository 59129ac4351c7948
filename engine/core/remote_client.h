// TRemoteClient: the engine's side of a connection to a database server:
// connect, reconnect, login and logout, the request and reply exchange
// (compression and encryption as agreed), the server's callbacks and the
// keep-alive ping. A remote session sends every operation through one.
//
// The usual request:
//   TRemoteRequestLock lock(client);  // one exchange at a time
//   client.CheckConnected();
//   TRemoteMessage& m = client.BeginRequest(code);
//   m.Write...;
//   client.SendAndReceive();
//   client.CheckReply();               // raises the server's error
//   client.Reply().Read...;
//
// Resending. When an exchange fails, the client reconnects once. It sends
// the request again only when it surely did not reach the server (the
// message could not be written whole, so the server never read it) or when
// the request changes nothing on the server (RequestChangesNothing, unless
// the request was marked with MarkRequestChanges);
// otherwise it raises 11276 after the reconnect, so a statement or a change
// is never carried out twice.
//
// A reply that carried an error is consumed by CheckReply: nothing of it
// stays readable for a later read.
//
// Malformed replies raise engine errors (15002 for a damaged payload or
// item, 11276 for a frame that cannot be read), never more.
//
// Callbacks. While it serves a request the server may send callbacks (result
// code 11284, then the kind). The client answers kinds 0 (password) and 7
// (procedure progress) through its hooks; the other kinds go to the handler
// that the caller of SendAndReceive passes. A kind that expects an answer
// and finds no handler to give one is answered as if the answer had not
// come (no, abort as sent, continue = 0, action 0), so the server never
// waits for an answer that nobody gives. A handler or hook that raises does
// not leave the server waiting either: the server gets the answer that ends
// its work soonest (the record does not pass, abort, do not continue, fail),
// later callbacks of the request are answered so without being handed on,
// and the first error is raised once the request's reply has come. Each
// callback is read from a message of its own and answered from another, so
// a handler may send requests of its own meanwhile.
//
// Hooks: login, reconnect, time-out, send and receive progress, trace,
// password and procedure progress (TRemoteHooks). They run on the thread of
// the exchange: the application's, or the ping timer's for a ping's trace
// and reconnect. SetHooks takes the request lock.
//
// Threads: the application's thread and the ping timer's thread share the
// client; the request lock serialises them. Settings change only while
// disconnected.
#pragma once

#include "engine/core/engine_hooks.h"
#include "engine/core/remote_message.h"
#include "engine/support/engine_error.h"
#include "engine/support/os_sockets.h"
#include "engine/support/thread_timer.h"

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace korvex {

class TDataEngine;

// The silent abort: the user declined to reconnect. Callers end the
// operation without showing an error.
class ERemoteAborted : public std::exception {
 public:
  const char* what() const noexcept override { return "Operation aborted"; }
};

// The constant the client sends with its host text; the server compares it
// at reconnect.
inline constexpr uint32_t kRemoteClientTag = 0x4B525658;
inline constexpr int kMaxLoginTries = 3;

// True for the requests that change no state on the server, which may be
// sent again after a lost connection.
bool RequestChangesNothing(uint16_t code);

// The error a failed reply carries (eight texts, from 4.09 line and column),
// named with the server; raises 15002 when the items are malformed.
EKORVEXEngineError ReadServerError(TRemoteMessage& reply, std::string_view serverName,
                                   int64_t serverVersion);
// The same for an error that a callback carries with its own `code`.
EKORVEXEngineError ReadServerError(TRemoteMessage& reply, uint16_t code, std::string_view serverName,
                                   int64_t serverVersion);

struct TRemoteSettings {
  std::string Host;  // shown in errors when not empty
  std::string Address = "127.0.0.1";
  uint16_t Port = 12005;
  // A service name or number that stands for the port when not empty.
  std::string Service;
  std::string User;
  std::string Password;
  bool Encryption = false;
  std::string EncryptionPassword;  // empty: the engine's built-in one
  uint8_t Compression = 0;
  uint16_t TimeoutSeconds = 300;
  bool Ping = false;
  uint16_t PingIntervalSeconds = 60;
  // Trace records go to OnRemoteTrace.
  bool Trace = false;
};

enum class TTraceEventKind : uint8_t {
  teConnect = 0,
  teReconnect = 1,
  teDisconnect = 2,
  teRequestSent = 3,
  teReplyReceived = 4,
};

// One traced event. Fields that do not belong to the event's kind are zero
// or empty.
struct TTraceRecord {
  double EventTime = 0;  // when the event ended (classic date-time)
  TTraceEventKind EventKind = TTraceEventKind::teConnect;
  uint32_t Duration = 0;  // milliseconds
  bool Encrypted = false;
  uint8_t Compression = 0;
  std::string Host;
  std::string Address;
  uint32_t Port = 0;
  std::string Service;
  std::string User;
  uint16_t RequestCode = 0;
  std::string RequestName;
  uint32_t RequestSize = 0;  // total length sent
  uint16_t ReplyCode = 0;
  std::string ReplyName;
  uint32_t ReplySize = 0;  // total length received
};

// The hooks of a remote connection; an empty one is skipped, or answers
// false where it is asked (login, time-out).
struct TRemoteHooks {
  // (var user, var password) -> continue
  std::function<bool(std::string& user, std::string& password)> Login;
  // (var continue, var stop asking)
  std::function<void(bool& proceed, bool& stopAsking)> Reconnect;
  // No reply within the time-out: (var stay connected). Staying waits again;
  // else the operation ends silently (ERemoteAborted).
  std::function<void(bool& stayConnected)> Timeout;
  // (bytes, percent done) while a request goes out or a reply comes in.
  std::function<void(uint32_t bytes, uint16_t percent)> SendProgress;
  std::function<void(uint32_t bytes, uint16_t percent)> ReceiveProgress;
  std::function<void(const TTraceRecord& record)> Trace;
  // Callback kind 0: -> retry
  std::function<bool()> Password;
  // Callback kind 7: (status, percent, var abort)
  std::function<void(const std::string& status, uint16_t percent, bool& abort)> ProcedureProgress;
};

// The callback kinds of the server.
inline constexpr uint16_t kCallbackPassword = 0;
inline constexpr uint16_t kCallbackFilter = 1;
inline constexpr uint16_t kCallbackProgress = 2;
inline constexpr uint16_t kCallbackQueryProgress = 3;
inline constexpr uint16_t kCallbackStepProgress = 4;
inline constexpr uint16_t kCallbackLog = 5;
inline constexpr uint16_t kCallbackDataLost = 6;
inline constexpr uint16_t kCallbackProcedureProgress = 7;
inline constexpr uint16_t kCallbackStreamLoadError = 8;
// Kinds 2, 4 and 5 are notifications: nothing is answered.
bool IsCallbackNotification(uint16_t kind);

class TRemoteClient {
 public:
  using TLoginHook = decltype(TRemoteHooks::Login);
  using TReconnectHook = decltype(TRemoteHooks::Reconnect);
  using TPasswordHook = decltype(TRemoteHooks::Password);
  using TProgressHook = decltype(TRemoteHooks::ProcedureProgress);
  // Serves a callback of a kind the client does not serve itself: reads the
  // kind's items from `callback`; for a kind that expects an answer, writes
  // the answer's items into `answer` and returns true. False (nothing
  // written): the client answers as if no answer had come.
  using TCallbackHandler =
      std::function<bool(uint16_t kind, TRemoteMessage& callback, TRemoteMessage& answer)>;

  explicit TRemoteClient(TDataEngine& engine);
  ~TRemoteClient();
  TRemoteClient(const TRemoteClient&) = delete;
  TRemoteClient& operator=(const TRemoteClient&) = delete;

  // Only while disconnected (else nothing changes).
  void SetSettings(const TRemoteSettings& settings);
  const TRemoteSettings& Settings() const { return settings_; }
  // Tracing may change at any time.
  void SetTrace(bool on);
  // Progress is reported when it has grown by at least this many percent
  // (the session's progress step; 5 by default).
  void SetProgressStep(uint16_t percent);
  void SetHooks(TRemoteHooks hooks);
  void SetOnRemoteLogin(TLoginHook hook) { SetHook(hooks_.Login, std::move(hook)); }
  void SetOnRemoteReconnect(TReconnectHook hook) { SetHook(hooks_.Reconnect, std::move(hook)); }
  void SetOnPassword(TPasswordHook hook) { SetHook(hooks_.Password, std::move(hook)); }
  void SetOnProcedureProgress(TProgressHook hook) {
    SetHook(hooks_.ProcedureProgress, std::move(hook));
  }

  // ---- Connection ----
  void Connect();
  void Login();
  // Never raises.
  void Logout();
  void Disconnect();
  bool Connected() const { return socket_ != kInvalidSocket; }
  bool LoggedIn() const { return loggedIn_; }
  uint32_t RemoteSessionId() const { return sessionId_; }
  int64_t ServerVersion() const { return serverVersion_; }
  std::string ServerName() const;
  void CheckConnected();
  void Reconnect();

  // ---- Requests ----
  void Lock() { requestLock_.lock(); }
  void Unlock();
  TRemoteMessage& BeginRequest(uint16_t code);
  // The request being built changes something on the server although its
  // code alone would not say so (a read that locks): it is not sent again
  // after a lost connection.
  void MarkRequestChanges() { requestChanges_ = true; }
  // Callbacks of kinds other than 0 and 7 go to `handler`.
  void SendAndReceive(const TCallbackHandler& handler = {});
  uint16_t ReplyCode() const { return reply_.Code(); }
  void CheckReply();
  TRemoteMessage& Reply() { return reply_; }
  // Session parameters (request 40), under the request lock.
  void SendSessionParams(bool forceBufferFlush, bool strictChangeDetection, uint8_t lockRetryCount,
                         uint16_t lockWaitTime, uint8_t lockProtocol, uint16_t progressSteps);

  // ---- Ping ----
  void StartPing();
  void StopPing();
  // The ping settings may change while connected: a running ping restarts
  // at the new interval, or stops when switched off.
  void SetPing(bool on, uint16_t intervalSeconds);
  // One ping now, as the timer sends it (errors are not reported).
  void PingNow();
  uint64_t PingsSent() const { return pingsSent_; }

 private:
  template <typename THook>
  void SetHook(THook& slot, THook hook) {
    std::lock_guard<std::recursive_mutex> guard(requestLock_);
    slot = std::move(hook);
  }
  void OpenSocket();
  // Connect (0) or reconnect (10): sends the items in the clear and raises
  // the server's refusal after disconnecting.
  void Handshake(uint16_t code);
  void FinishRequest();
  bool SendRequest();
  void SendRequestChecked();
  // Logout and ping: no reply comes. Under the request lock; a failed send
  // reconnects once and sends again. False when that fails too.
  bool SendUnanswered(uint16_t code);
  // With `failure`, an error of the client's own callback handling is kept
  // there (and the server answered as after a failure) instead of raised.
  void ReceiveReply(const TCallbackHandler& handler = {}, std::exception_ptr* failure = nullptr);
  [[noreturn]] void RaiseLost();
  void AnswerCallback(uint16_t kind, const TCallbackHandler& handler, std::exception_ptr* failure);
  // A trace record of the kind, when tracing; `startTicks` began its
  // duration.
  void Trace(TTraceEventKind kind, uint32_t startTicks, uint16_t code = 0, uint32_t size = 0);

  TDataEngine& engine_;
  TRemoteSettings settings_;
  TRemoteHooks hooks_;
  uint16_t progressStep_ = 5;
  // Set while a ping goes out: its transfer reports no progress.
  std::atomic<bool> pingPending_{false};

  std::recursive_mutex requestLock_;
  OSSocket socket_ = kInvalidSocket;
  std::unique_ptr<TStopSignal> stop_;
  std::unique_ptr<TSocketTransport> transport_;
  TCipherContext cipher_;
  bool connecting_ = false;
  bool loggedIn_ = false;
  bool stopAsking_ = false;
  uint32_t sessionId_ = 0;
  int64_t serverVersion_ = kRemoteEngineVersion;
  std::string hostText_;
  uint16_t requestCode_ = 0;
  bool requestChanges_ = false;
  TRemoteMessage request_;
  TRemoteMessage reply_;
  bool replyValid_ = false;
  TThreadTimer pingTimer_;
  uint64_t pingsSent_ = 0;
};

// Holds the client's request lock for one exchange.
class TRemoteRequestLock {
 public:
  explicit TRemoteRequestLock(TRemoteClient& client) : client_(client) { client_.Lock(); }
  ~TRemoteRequestLock() { client_.Unlock(); }
  TRemoteRequestLock(const TRemoteRequestLock&) = delete;
  TRemoteRequestLock& operator=(const TRemoteRequestLock&) = delete;

 private:
  TRemoteClient& client_;
};

}  // namespace korvex
