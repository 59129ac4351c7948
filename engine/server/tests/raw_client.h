// A test client that speaks the server's frames by hand: requests built item
// by item, optional encryption after the first exchange, the login block,
// raw bytes for damaged messages, and a choice of source address.
#pragma once

#include "engine/core/engine.h"
#include "engine/core/engine_services.h"
#include "engine/core/remote_message.h"
#include "engine/core/request_codes.h"
#include "engine/server/log_record.h"
#include "engine/support/md5.h"
#include "engine/support/engine_error.h"
#include "engine/support/os_sockets.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvex::testing {

inline constexpr int kTestWaitMs = 10000;

// A test server's settings: both ports on loopback, numbered by the system
// (test programs run side by side), its configuration in `configFile`.
inline TServerSettings LoopbackServerSettings(const std::string& configFile) {
  TServerSettings settings = DefaultServerSettings();
  settings.ServerMainAddress = "127.0.0.1";
  settings.ServerMainPort = 0;
  settings.ServerAdminAddress = "127.0.0.1";
  settings.ServerAdminPort = 0;
  settings.ServerConfigFileName = configFile;
  settings.ServerConfigPassword = "test config";
  return settings;
}

// A connection from `sourceAddress` (bound before connecting) to the port
// on 127.0.0.1.
inline OSSocket ConnectFrom(std::string_view sourceAddress, uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return kInvalidSocket;
  sockaddr_in local{};
  local.sin_family = AF_INET;
  inet_pton(AF_INET, std::string(sourceAddress).c_str(), &local.sin_addr);
  sockaddr_in remote{};
  remote.sin_family = AF_INET;
  remote.sin_port = htons(port);
  inet_pton(AF_INET, "127.0.0.1", &remote.sin_addr);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
    ::close(fd);
    return kInvalidSocket;
  }
  return fd;
}

// The server's log messages as the engine's log hook receives them, for
// tests that wait (on the hook, never the clock) until an entry was
// written.
class ServerLogWatcher {
 public:
  void Attach(TDataEngine& engine) {
    engine.SetOnServerLogEvent([this](const TLogRecordImage& image) {
      {
        std::lock_guard<std::mutex> guard(lock_);
        messages_.push_back(UnpackLogRecord(image).LogMessage);
      }
      logged_.notify_all();
    });
  }
  // The messages logged so far.
  std::vector<std::string> Messages() {
    std::lock_guard<std::mutex> guard(lock_);
    return messages_;
  }
  // True once `message` was logged `count` times (false after `limit`).
  bool WaitFor(std::string_view message, size_t count,
               std::chrono::seconds limit = std::chrono::seconds(30)) {
    std::unique_lock<std::mutex> guard(lock_);
    return logged_.wait_for(guard, limit, [&] {
      return static_cast<size_t>(std::count(messages_.begin(), messages_.end(), message)) >= count;
    });
  }

 private:
  std::mutex lock_;
  std::condition_variable logged_;
  std::vector<std::string> messages_;
};

class RawClient {
 public:
  RawClient(TDataEngine& engine, uint16_t port, std::string_view encryptionPassword,
            std::string_view sourceAddress = "127.0.0.1")
      : engine_(engine), socket_(ConnectFrom(sourceAddress, port)), transport_(socket_, stop_) {
    const TMD5Digest key = MD5DigestOfString(encryptionPassword);
    cipher_ = engine.CryptoInit(key.data(), static_cast<int>(key.size()));
  }
  ~RawClient() { Close(); }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool Connected() const { return socket_ != kInvalidSocket; }
  OSSocket Socket() const { return socket_; }
  void Close() {
    if (socket_ != kInvalidSocket) CloseSocket(socket_);
    socket_ = kInvalidSocket;
  }
  // The server sees the end of the stream (the connection stays readable).
  void EndSending() { ::shutdown(socket_, SHUT_WR); }
  // From now on every message is enciphered.
  void SetEncrypted(bool on) { encrypted_ = on; }
  void SetLevel(uint8_t level) { level_ = level; }

  // Sends a request whose items `items` writes.
  bool Send(uint16_t code, const std::function<void(TRemoteMessage&)>& items = {}) {
    // One message for every request: a fresh buffer each time costs more
    // than the exchange in tests that send many. A request sent while the
    // items of another are written (a callback's answer that sends more
    // requests first) gets a message of its own.
    std::optional<TRemoteMessage> own;
    if (requestBusy_) own.emplace();
    TRemoteMessage& request = own ? *own : request_;
    struct TFree {
      bool& busy;
      bool outer;
      ~TFree() {
        if (outer) busy = false;
      }
    } free{requestBusy_, !requestBusy_};
    requestBusy_ = true;
    request.Begin(code);
    if (items) items(request);
    request.Finish(engine_, engine_.EngineSignatureDigest(), level_, kRemoteEngineVersion,
                   encrypted_ ? &cipher_ : nullptr);
    const bool sent = SendMessage(transport_, request, kTestWaitMs);
    request.Shrink();
    return sent;
  }
  bool SendBytes(const std::string& bytes) {
    return SendSocketBytes(socket_, bytes.data(), bytes.size()) ==
           static_cast<int64_t>(bytes.size());
  }
  // The reply, or false when the server closed the connection instead.
  bool Receive(TRemoteMessage& reply) {
    if (ReceiveMessage(transport_, reply, engine_.EngineSignatureDigest(), kTestWaitMs) !=
        TReceiveResult::kReceived)
      return false;
    reply.Decode(engine_, encrypted_ ? &cipher_ : nullptr);
    return true;
  }
  // The reply's code; -1 when the connection closed without one.
  int Exchange(uint16_t code, const std::function<void(TRemoteMessage&)>& items = {}) {
    if (!Send(code, items)) return -1;
    TRemoteMessage reply;
    if (!Receive(reply)) return -1;
    last_ = reply.Code();
    lastItems_.clear();
    try {
      while (!reply.AtEnd()) {
        const auto item = reply.ReadItem();
        lastItems_.emplace_back(item.begin(), item.end());
      }
    } catch (...) {
    }
    return reply.Code();
  }
  const std::vector<std::string>& LastItems() const { return lastItems_; }

  // Connect (0) or reconnect (10) with the usual items; a connect that
  // succeeds keeps the handle and switches encryption on as asked.
  int Connect(bool encrypt, std::string_view host = "testhost4711", uint32_t tag = 0x5eed,
              int64_t version = kRemoteEngineVersion) {
    const int code = Exchange(REQUEST_CONNECTPARAMS, [&](TRemoteMessage& m) {
      m.WriteVersion(version);
      m.WriteFlag(encrypt);
      m.WriteShortText(host);
      m.WriteUInt32(tag);
    });
    if (code == 0) {
      handle_ = DecodeHandle(lastItems_.at(0));
      encrypted_ = encrypt;
    }
    return code;
  }
  int Reconnect(uint32_t handle, bool encrypt, std::string_view host = "testhost4711",
                uint32_t tag = 0x5eed) {
    const int code = Exchange(REQUEST_RECONNECT, [&](TRemoteMessage& m) {
      m.WriteVersion(kRemoteEngineVersion);
      m.WriteUInt32(handle);
      m.WriteFlag(encrypt);
      m.WriteShortText(host);
      m.WriteUInt32(tag);
    });
    if (code == 0) {
      handle_ = handle;
      encrypted_ = encrypt;
    }
    return code;
  }
  int Login(std::string_view user, std::string_view password) {
    const std::string block = EncodeLoginBlock(engine_, cipher_, user, password);
    return Exchange(REQUEST_LOGIN, [&](TRemoteMessage& m) {
      m.WriteUInt32(static_cast<uint32_t>(block.size()));
      m.WriteItem(block.data(), block.size());
    });
  }
  uint32_t Handle() const { return handle_; }

  // True once the server has closed the connection.
  bool Closed() {
    char byte;
    return WaitSocketReadable(socket_, kTestWaitMs, stop_) == TSocketWait::kReady &&
           ReceiveSocketBytes(socket_, &byte, 1) <= 0;
  }

  static uint32_t DecodeHandle(const std::string& item) {
    uint32_t value = 0;
    for (size_t i = 0; i < item.size() && i < 4; ++i)
      value |= uint32_t{static_cast<uint8_t>(item[i])} << (8 * i);
    return value;
  }

 private:
  TDataEngine& engine_;
  OSSocket socket_;
  TStopSignal stop_;
  TSocketTransport transport_;
  TCipherContext cipher_;
  TRemoteMessage request_;
  bool requestBusy_ = false;
  bool encrypted_ = false;
  uint8_t level_ = 0;
  uint32_t handle_ = 0;
  int last_ = -1;
  std::vector<std::string> lastItems_;
};

// What the raw client reads next: a callback of the kind, with its items.
inline std::vector<std::string> ExpectCallback(RawClient& client, uint16_t kind) {
  TRemoteMessage message;
  EXPECT_TRUE(client.Receive(message));
  EXPECT_EQ(message.Code(), KORVEX_REMOTECALLBACK);
  EXPECT_EQ(message.ReadUInt16(), kind);
  std::vector<std::string> items;
  while (!message.AtEnd()) {
    const auto item = message.ReadItem();
    items.emplace_back(item.begin(), item.end());
  }
  return items;
}

}  // namespace korvex::testing
