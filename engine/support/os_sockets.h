// TCP sockets of the engine's operating-system layer: the database server's
// listeners and connections, and the remote client's connection.
//
// As the file functions (os_files.h), each function does one small thing,
// never throws and returns a plain failure value; the reason stays as the
// calling thread's last socket error (engine_error.h: LastSocketError, the
// errno value of the call that failed).
//
// Sockets are opened with SOCK_CLOEXEC; sending never raises SIGPIPE
// (MSG_NOSIGNAL), a closed peer is a failed send instead.
//
// Waiting. Every wait takes a stop signal besides the socket: a thread that
// blocks in a wait returns at once when its owner signals the stop, so a
// listener or connection can be stopped and joined without closing sockets
// under a thread's feet and without polling by the clock.
//
// Addresses are numeric texts or host names; an empty listening address
// means every address of the machine (IPv6 and IPv4 where the system has
// both). A remote address is reported numerically; an IPv4 peer reached
// through a dual-stack socket is reported in its plain IPv4 form
// ("192.168.1.5"), so address patterns see the same text either way.
//
// Every function may be called from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace korvex {

using OSSocket = int;
inline constexpr OSSocket kInvalidSocket = -1;

// A signal that stays set once raised, to wake every wait that watches it
// (an eventfd). Not copyable; raising and testing are safe from any thread.
class TStopSignal {
 public:
  TStopSignal();
  ~TStopSignal();
  TStopSignal(const TStopSignal&) = delete;
  TStopSignal& operator=(const TStopSignal&) = delete;

  // False when the system could not make the descriptor; waits then fail.
  bool Valid() const { return fd_ >= 0; }
  void Raise();
  bool Raised() const;
  // The descriptor that becomes readable once raised.
  int Fd() const { return fd_; }

 private:
  int fd_ = -1;
};

// A listening TCP socket on the address and port (port 0: one the system
// picks; SocketLocalPort tells which). The address is reused at once after a
// restart (SO_REUSEADDR).
OSSocket OpenListeningSocket(std::string_view address, uint16_t port);
// The local port of a bound socket; 0 on failure.
uint16_t SocketLocalPort(OSSocket socket);

// Connects to host and port (the first address that accepts).
OSSocket ConnectSocket(std::string_view host, uint16_t port);
// The TCP port of a service: a number, or a name of the system's service
// list ("/etc/services"). 0 when the name is unknown.
uint16_t ServicePort(std::string_view service);

enum class TSocketWait { kReady, kTimedOut, kStopped, kFailed };

// Waits until the socket is readable (for a listening socket: a connection
// is waiting), at most timeoutMs milliseconds (negative: no limit), or until
// `stop` is raised. A closed peer counts as readable: the next receive
// returns 0.
TSocketWait WaitSocketReadable(OSSocket socket, int timeoutMs, const TStopSignal& stop);
// The same for room to send.
TSocketWait WaitSocketWritable(OSSocket socket, int timeoutMs, const TStopSignal& stop);

// Accepts one waiting connection; the peer's numeric address goes to
// `remoteAddress`.
OSSocket AcceptSocketConnection(OSSocket listening, std::string& remoteAddress);

// Bytes received (at most `count`), 0 when the peer closed, -1 on failure.
int64_t ReceiveSocketBytes(OSSocket socket, void* buffer, size_t count);
// Bytes sent (possibly fewer than `count`), -1 on failure.
int64_t SendSocketBytes(OSSocket socket, const void* buffer, size_t count);

// Ends both directions (a blocked peer sees the end) without closing.
bool ShutdownSocket(OSSocket socket);
bool CloseSocket(OSSocket socket);

// True for "localhost" (any case), 127.0.0.0/8, ::1 and ::ffff:127.x.x.x;
// false for every other text, the empty one (all addresses) included.
bool IsLoopbackAddress(std::string_view address);

}  // namespace korvex
