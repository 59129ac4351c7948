// TAdminClient: a client of the server's administration port, as the
// administration mode of dbsrvr uses it.
//
// It connects encrypted (the port accepts nothing else), logs in as an
// administrator and then sends one request at a time: the caller writes the
// request's items, the client sends the message and returns the reply with
// its read position on the first item. A reply with a result code other
// than 0 raises the server's error (EKORVEXEngineError, with the server's
// address as its context); a lost connection raises 11276.
//
// Not thread-safe: one thread uses one client.
#pragma once

#include "engine/core/engine.h"
#include "engine/core/remote_message.h"
#include "engine/support/os_sockets.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace korvex {

class TAdminClient {
 public:
  explicit TAdminClient(TDataEngine& engine);
  ~TAdminClient();
  TAdminClient(const TAdminClient&) = delete;
  TAdminClient& operator=(const TAdminClient&) = delete;

  // Connects (request 0) with the message key made from `encryptionPassword`.
  void Connect(std::string_view address, uint16_t port, std::string_view encryptionPassword);
  // Request 20.
  void Login(std::string_view user, std::string_view password);
  // Request 30 (no reply) and the end of the connection; errors are ignored.
  void Logout();

  using TItems = std::function<void(TRemoteMessage& request)>;
  // Sends request `code` with the items `items` writes; the reply, ready to
  // read, stays valid until the next request.
  TRemoteMessage& Request(uint16_t code, const TItems& items = {});

 private:
  TRemoteMessage& Exchange(uint16_t code, const TItems& items, bool enciphered);
  [[noreturn]] void RaiseLost();

  TDataEngine& engine_;
  std::string serverName_;
  OSSocket socket_ = kInvalidSocket;
  TStopSignal stop_;
  std::unique_ptr<TSocketTransport> transport_;
  TCipherContext cipher_;
  bool enciphered_ = false;
  int64_t serverVersion_ = 0;
  TRemoteMessage reply_;
};

}  // namespace korvex
