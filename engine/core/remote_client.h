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
// the request changes nothing on the server (RequestChangesNothing);
// otherwise it raises 11276 after the reconnect, so a statement or a change
// is never carried out twice.
//
// A reply that carried an error is consumed by CheckReply: nothing of it
// stays readable for a later read.
//
// Malformed replies raise engine errors (15002 for a damaged payload or
// item, 11276 for a frame that cannot be read), never more.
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

struct TRemoteSettings {
  std::string Host;  // shown in errors when not empty
  std::string Address = "127.0.0.1";
  uint16_t Port = 12005;
  std::string User;
  std::string Password;
  bool Encryption = false;
  std::string EncryptionPassword;  // empty: the engine's built-in one
  uint8_t Compression = 0;
  uint16_t TimeoutSeconds = 300;
  bool Ping = false;
  uint16_t PingIntervalSeconds = 60;
};

class TRemoteClient {
 public:
  // (var user, var password) -> continue
  using TLoginHook = std::function<bool(std::string& user, std::string& password)>;
  // (var continue, var stop asking)
  using TReconnectHook = std::function<void(bool& proceed, bool& stopAsking)>;
  // Callback kind 0: -> retry
  using TPasswordHook = std::function<bool()>;
  // Callback kind 7: (status, percent, var abort)
  using TProgressHook = std::function<void(const std::string& status, uint16_t percent, bool& abort)>;

  explicit TRemoteClient(TDataEngine& engine);
  ~TRemoteClient();
  TRemoteClient(const TRemoteClient&) = delete;
  TRemoteClient& operator=(const TRemoteClient&) = delete;

  // Only while disconnected (else nothing changes).
  void SetSettings(const TRemoteSettings& settings);
  const TRemoteSettings& Settings() const { return settings_; }
  void SetOnRemoteLogin(TLoginHook hook) { onLogin_ = std::move(hook); }
  void SetOnRemoteReconnect(TReconnectHook hook) { onReconnect_ = std::move(hook); }
  void SetOnPassword(TPasswordHook hook) { onPassword_ = std::move(hook); }
  void SetOnProcedureProgress(TProgressHook hook) { onProgress_ = std::move(hook); }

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
  void SendAndReceive();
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
  void ReceiveReply();
  [[noreturn]] void RaiseLost();
  void AnswerCallback(uint16_t kind);

  TDataEngine& engine_;
  TRemoteSettings settings_;
  TLoginHook onLogin_;
  TReconnectHook onReconnect_;
  TPasswordHook onPassword_;
  TProgressHook onProgress_;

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
