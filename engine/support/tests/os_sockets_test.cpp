// TCP sockets of the OS layer: listening, connecting, transfers, the waits
// and their stop signal.
#include "engine/support/engine_error.h"
#include "engine/support/os_sockets.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <thread>

namespace korvex {
namespace {

struct Pair {
  OSSocket listening = kInvalidSocket;
  OSSocket client = kInvalidSocket;
  OSSocket server = kInvalidSocket;
  std::string remote;
  ~Pair() {
    for (OSSocket s : {listening, client, server})
      if (s != kInvalidSocket) CloseSocket(s);
  }
};

void Connect(Pair& pair) {
  pair.listening = OpenListeningSocket("127.0.0.1", 0);
  ASSERT_NE(pair.listening, kInvalidSocket);
  const uint16_t port = SocketLocalPort(pair.listening);
  ASSERT_NE(port, 0);
  pair.client = ConnectSocket("127.0.0.1", port);
  ASSERT_NE(pair.client, kInvalidSocket);
  TStopSignal stop;
  ASSERT_EQ(WaitSocketReadable(pair.listening, 10000, stop), TSocketWait::kReady);
  pair.server = AcceptSocketConnection(pair.listening, pair.remote);
  ASSERT_NE(pair.server, kInvalidSocket);
}

TEST(Sockets, ConnectAcceptAndTransferBothWays) {
  Pair pair;
  Connect(pair);
  EXPECT_EQ(pair.remote, "127.0.0.1");
  ASSERT_EQ(SendSocketBytes(pair.client, "hello", 5), 5);
  char buffer[16] = {};
  ASSERT_EQ(ReceiveSocketBytes(pair.server, buffer, sizeof buffer), 5);
  EXPECT_EQ(std::string(buffer, 5), "hello");
  ASSERT_EQ(SendSocketBytes(pair.server, "ok", 2), 2);
  ASSERT_EQ(ReceiveSocketBytes(pair.client, buffer, sizeof buffer), 2);

  // The peer's end reads as readable and then as 0 bytes.
  ASSERT_TRUE(ShutdownSocket(pair.client));
  TStopSignal stop;
  EXPECT_EQ(WaitSocketReadable(pair.server, 10000, stop), TSocketWait::kReady);
  EXPECT_EQ(ReceiveSocketBytes(pair.server, buffer, sizeof buffer), 0);
}

TEST(Sockets, WaitsEndByTimeOutOrByTheStopSignal) {
  Pair pair;
  Connect(pair);
  TStopSignal stop;
  EXPECT_FALSE(stop.Raised());
  EXPECT_EQ(WaitSocketReadable(pair.server, 0, stop), TSocketWait::kTimedOut);
  EXPECT_EQ(WaitSocketWritable(pair.server, 0, stop), TSocketWait::kReady);

  // A wait without limit on another thread ends when the signal is raised.
  TSocketWait result = TSocketWait::kReady;
  std::thread waiter([&] { result = WaitSocketReadable(pair.server, -1, stop); });
  stop.Raise();
  waiter.join();
  EXPECT_EQ(result, TSocketWait::kStopped);
  EXPECT_TRUE(stop.Raised());
  // Raised stays raised, also for a listening socket.
  EXPECT_EQ(WaitSocketReadable(pair.listening, -1, stop), TSocketWait::kStopped);
}

TEST(Sockets, FailuresKeepTheSocketError) {
  Pair pair;
  Connect(pair);
  // The port is taken (by a listener without SO_REUSEPORT).
  SetLastSocketError(0);
  EXPECT_EQ(OpenListeningSocket("127.0.0.1", SocketLocalPort(pair.listening)), kInvalidSocket);
  EXPECT_EQ(LastSocketError(), EADDRINUSE);
  // Nothing listens on the closed port any more.
  const uint16_t port = SocketLocalPort(pair.listening);
  CloseSocket(pair.listening);
  pair.listening = kInvalidSocket;
  EXPECT_EQ(ConnectSocket("127.0.0.1", port), kInvalidSocket);
  EXPECT_EQ(LastSocketError(), ECONNREFUSED);
  // A send to a peer that is gone fails instead of raising SIGPIPE.
  CloseSocket(pair.server);
  pair.server = kInvalidSocket;
  std::string big(1 << 20, 'x');
  int64_t sent = 0;
  while (sent >= 0) sent = SendSocketBytes(pair.client, big.data(), big.size());
  EXPECT_TRUE(LastSocketError() == EPIPE || LastSocketError() == ECONNRESET);
}

TEST(Sockets, LoopbackAddresses) {
  struct Case {
    const char* address;
    bool loopback;
  };
  const Case cases[] = {
      {"127.0.0.1", true},   {"127.1.2.3", true},   {"localhost", true},
      {"LocalHost", true},   {"::1", true},         {"::ffff:127.0.0.1", true},
      {"", false},           {"0.0.0.0", false},    {"::", false},
      {"192.168.1.5", false}, {"128.0.0.1", false}, {"example.org", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(IsLoopbackAddress(c.address), c.loopback);
  }
}

}  // namespace
}  // namespace korvex
