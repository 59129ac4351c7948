/*
 * Opens, connects, waits on and moves bytes through TCP sockets, with failures kept as the
 * thread's socket error. Listening and connecting try candidate addresses in turn and return the
 * first socket that works. The waits poll a socket together with a stop signal, so another thread
 * can end them early. Transfers are separate calls that repeat after an interrupting signal and
 * may move fewer bytes than asked.
 */
#include "engine/support/os_sockets.h"

#include "engine/support/engine_error.h"
#include "engine/support/locale.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace korvex {

namespace {

// Keeps the failed call's errno as the thread's socket error.
template <typename T>
T Failed(T value) {
  SetLastSocketError(errno);
  return value;
}

// Frees the getaddrinfo result on every way out of the function. The entries and their addresses
// live in that list, so they may be used only while this object exists.
struct AddressList {
  addrinfo* head = nullptr;
  ~AddressList() {
    if (head != nullptr) freeaddrinfo(head);
  }
};

bool Resolve(std::string_view host, uint16_t port, bool passive, AddressList& list) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV | (passive ? AI_PASSIVE : 0);
  const std::string hostText(host);
  const std::string portText = std::to_string(port);
  // An empty host becomes a null node, which means the wildcard address with AI_PASSIVE and the
  // loopback address without it.
  const int rc = getaddrinfo(hostText.empty() ? nullptr : hostText.c_str(), portText.c_str(),
                             &hints, &list.head);
  if (rc != 0) {
    // getaddrinfo returns its own codes, and errno counts only with EAI_SYSTEM; other failures are
    // mapped so that the socket error is still an errno value.
    SetLastSocketError(rc == EAI_SYSTEM ? errno : EADDRNOTAVAIL);
    return false;
  }
  return true;
}

OSSocket BindAndListen(const sockaddr* address, socklen_t length, int family, bool dualStack) {
  const int fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Failed(kInvalidSocket);
  const int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (family == AF_INET6) {
    // Has to be set before bind. With 0 the socket also takes IPv4 clients, whose addresses then
    // arrive in IPv4-mapped form; with 1 it takes IPv6 alone.
    const int v6only = dualStack ? 0 : 1;
    setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &v6only, sizeof v6only);
  }
  if (bind(fd, address, length) != 0 || listen(fd, SOMAXCONN) != 0) {
    // Saved first because close may overwrite errno.
    const int error = errno;
    close(fd);
    SetLastSocketError(error);
    return kInvalidSocket;
  }
  return fd;
}

TSocketWait WaitFor(OSSocket socket, short events, int timeoutMs, const TStopSignal& stop) {
  if (socket < 0 || !stop.Valid()) {
    SetLastSocketError(EBADF);
    return TSocketWait::kFailed;
  }
  pollfd fds[2] = {{socket, events, 0}, {stop.Fd(), POLLIN, 0}};
  for (;;) {
    const int rc = poll(fds, 2, timeoutMs < 0 ? -1 : timeoutMs);
    if (rc < 0) {
      if (errno == EINTR) continue;  // a signal is no reason to give up the wait
      return Failed(TSocketWait::kFailed);
    }
    // Looked at before the timeout and the socket, so a raised stop wins even when data is ready
    // too.
    if (fds[1].revents != 0) return TSocketWait::kStopped;
    if (rc == 0) return TSocketWait::kTimedOut;
    if ((fds[0].revents & POLLNVAL) != 0) {
      SetLastSocketError(EBADF);
      return TSocketWait::kFailed;
    }
    // An error or a hang-up is reported as ready: the transfer that follows
    // fails or reads the end, and says why.
    return TSocketWait::kReady;
  }
}

}  // namespace

// Nothing here reads the counter back, so a raised signal stays raised and ends later waits as
// well as present ones. Being non-blocking, a write to a full counter fails at once instead of
// hanging Raise.
TStopSignal::TStopSignal() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

TStopSignal::~TStopSignal() {
  if (fd_ >= 0) close(fd_);
}

void TStopSignal::Raise() {
  if (fd_ < 0) return;
  const uint64_t one = 1;
  // The counter only grows; a full counter is still readable, so a failed
  // write changes nothing for the waiters.
  [[maybe_unused]] const ssize_t n = write(fd_, &one, sizeof one);
}

bool TStopSignal::Raised() const {
  if (fd_ < 0) return false;
  pollfd fd{fd_, POLLIN, 0};
  return poll(&fd, 1, 0) > 0;
}

OSSocket OpenListeningSocket(std::string_view address, uint16_t port) {
  if (address.empty()) {
    // Every address: one dual-stack IPv6 socket, or IPv4 alone where the
    // system has no IPv6.
    sockaddr_in6 any6{};
    any6.sin6_family = AF_INET6;
    any6.sin6_addr = in6addr_any;
    any6.sin6_port = htons(port);
    const OSSocket fd = BindAndListen(reinterpret_cast<const sockaddr*>(&any6), sizeof any6,
                                      AF_INET6, true);
    // Any failure leads on to IPv4; if that fails too, its error is the one the caller sees.
    if (fd != kInvalidSocket) return fd;
    sockaddr_in any4{};
    any4.sin_family = AF_INET;
    any4.sin_addr.s_addr = htonl(INADDR_ANY);
    any4.sin_port = htons(port);
    return BindAndListen(reinterpret_cast<const sockaddr*>(&any4), sizeof any4, AF_INET, false);
  }
  AddressList list;
  if (!Resolve(address, port, true, list)) return kInvalidSocket;
  for (const addrinfo* ai = list.head; ai != nullptr; ai = ai->ai_next) {
    const OSSocket fd = BindAndListen(ai->ai_addr, ai->ai_addrlen, ai->ai_family, false);
    if (fd != kInvalidSocket) return fd;
  }
  return kInvalidSocket;
}

uint16_t SocketLocalPort(OSSocket socket) {
  sockaddr_storage local{};
  socklen_t length = sizeof local;
  // After listening on port 0 this yields the port the system picked. The family decides which
  // structure the storage is read as, and the port is stored in network byte order.
  if (getsockname(socket, reinterpret_cast<sockaddr*>(&local), &length) != 0) return Failed(0);
  if (local.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&local)->sin_port);
  if (local.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&local)->sin6_port);
  return 0;
}

OSSocket ConnectSocket(std::string_view host, uint16_t port) {
  AddressList list;
  if (!Resolve(host, port, false, list)) return kInvalidSocket;
  // Overwritten by each failed attempt, so the caller gets the error of the last address tried.
  int error = ECONNREFUSED;
  for (const addrinfo* ai = list.head; ai != nullptr; ai = ai->ai_next) {
    const int fd = socket(ai->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      error = errno;
      continue;
    }
    int rc;
    do {
      rc = connect(fd, ai->ai_addr, ai->ai_addrlen);
    } while (rc != 0 && errno == EINTR);
    if (rc == 0) {
      const int on = 1;
      // Sends small writes at once instead of holding them back to be merged with later ones.
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      return fd;
    }
    error = errno;
    close(fd);
  }
  SetLastSocketError(error);
  return kInvalidSocket;
}

uint16_t ServicePort(std::string_view service) {
  if (service.empty()) return 0;
  addrinfo hints{};
  // Asking for IPv4 only is what makes the sockaddr_in cast below valid. A number as text works as
  // well as a service name: "8080" gives 8080.
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE;
  AddressList list;
  const std::string serviceText(service);
  const int rc = getaddrinfo(nullptr, serviceText.c_str(), &hints, &list.head);
  if (rc != 0 || list.head == nullptr) {
    SetLastSocketError(rc == EAI_SYSTEM ? errno : EADDRNOTAVAIL);
    return 0;
  }
  return ntohs(reinterpret_cast<const sockaddr_in*>(list.head->ai_addr)->sin_port);
}

TSocketWait WaitSocketReadable(OSSocket socket, int timeoutMs, const TStopSignal& stop) {
  return WaitFor(socket, POLLIN, timeoutMs, stop);
}

TSocketWait WaitSocketWritable(OSSocket socket, int timeoutMs, const TStopSignal& stop) {
  return WaitFor(socket, POLLOUT, timeoutMs, stop);
}

OSSocket AcceptSocketConnection(OSSocket listening, std::string& remoteAddress) {
  sockaddr_storage peer{};
  socklen_t length = sizeof peer;
  int fd;
  do {
    fd = accept4(listening, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return Failed(kInvalidSocket);
  const int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);

  char text[INET6_ADDRSTRLEN] = {};
  if (peer.ss_family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&peer)->sin_addr, text, sizeof text);
  } else if (peer.ss_family == AF_INET6) {
    const in6_addr& a6 = reinterpret_cast<sockaddr_in6*>(&peer)->sin6_addr;
    // An IPv4 client on the dual-stack socket shows up like this. Its four address bytes are the
    // last of the sixteen, at offset 12, and are printed in plain IPv4 form so that both kinds of
    // listener report a client alike.
    if (IN6_IS_ADDR_V4MAPPED(&a6)) {
      in_addr a4;
      std::memcpy(&a4, a6.s6_addr + 12, sizeof a4);
      inet_ntop(AF_INET, &a4, text, sizeof text);
    } else {
      inet_ntop(AF_INET6, &a6, text, sizeof text);
    }
  }
  remoteAddress = text;
  return fd;
}

int64_t ReceiveSocketBytes(OSSocket socket, void* buffer, size_t count) {
  for (;;) {
    const ssize_t n = recv(socket, buffer, count, 0);
    // Zero is passed on as a result, not an error: for a non-empty buffer it means that the peer
    // has finished sending.
    if (n >= 0) return n;
    if (errno != EINTR) return Failed(int64_t{-1});
  }
}

int64_t SendSocketBytes(OSSocket socket, const void* buffer, size_t count) {
  for (;;) {
    // Without MSG_NOSIGNAL, sending to a closed connection raises SIGPIPE, which by default ends
    // the process; with it the call fails with EPIPE.
    const ssize_t n = send(socket, buffer, count, MSG_NOSIGNAL);
    if (n >= 0) return n;
    if (errno != EINTR) return Failed(int64_t{-1});
  }
}

bool ShutdownSocket(OSSocket socket) {
  // Ends both directions but keeps the descriptor, which still has to go to CloseSocket.
  if (shutdown(socket, SHUT_RDWR) != 0) return Failed(false);
  return true;
}

bool CloseSocket(OSSocket socket) {
  // Not repeated after EINTR, unlike the transfers: Linux has already released the descriptor, and
  // a second close could hit one just opened by another thread.
  if (close(socket) != 0) return Failed(false);
  return true;
}

bool IsLoopbackAddress(std::string_view address) {
  if (SameTextIgnoringCase(address, "localhost")) return true;
  const std::string text(address);
  in_addr a4{};
  // The whole 127 block counts as loopback: in host order 0x7F000001 shifted right by 24 leaves
  // 0x7F, which is 127. The mapped form below tests the same byte at offset 12.
  if (inet_pton(AF_INET, text.c_str(), &a4) == 1) return (ntohl(a4.s_addr) >> 24) == 127;
  in6_addr a6{};
  if (inet_pton(AF_INET6, text.c_str(), &a6) == 1) {
    if (IN6_IS_ADDR_LOOPBACK(&a6)) return true;
    return IN6_IS_ADDR_V4MAPPED(&a6) && a6.s6_addr[12] == 127;
  }
  return false;
}

}  // namespace korvex
