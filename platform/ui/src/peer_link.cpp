/*
 * Carries window messages between processes over Unix sockets, one frame per connection. Outgoing
 * calls build a frame, connect to the target's socket and write it; a send then waits for the
 * reply in a nested event loop. Incoming connections pass from Accept to Serve, which checks the
 * user, collects bytes until DecodePeerFrame finds a frame, and runs the handler. The event
 * callbacks share the link's State through weak pointers, so they do nothing once it is gone.
 */
#include "platform/ui/peer_link.h"

#include "platform/core/byte_codec.h"
#include "platform/core/shell_folders.h"

#include <QEventLoop>
#include <QSocketNotifier>
#include <QTimer>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>

namespace varnis::platform {

namespace {

// An array without a terminating zero, so sizeof gives the 4 bytes that go into the frame.
constexpr uint8_t kMagic[4] = {'O', 'T', 'P', 'L'};

// Offsets of the frame header.
constexpr std::size_t kKindAt = 4;
constexpr std::size_t kReservedAt = 5;
constexpr std::size_t kMessageAt = 8;
constexpr std::size_t kSenderAt = 12;
constexpr std::size_t kWParamAt = 16;
constexpr std::size_t kLParamAt = 24;
// The last header field: 32 + 4 bytes ends at 36, which is kPeerFrameHeaderSize.
constexpr std::size_t kLengthAt = 32;

// How long a post may take to hand its frame over, and a send to connect.
constexpr int kDeliverMs = 2000;

using Clock = std::chrono::steady_clock;

// Clamped at 0 because poll takes a negative time as "wait without end". Parts of a millisecond
// are cut off, so 0.9 ms left counts as 0.
int RemainingMs(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

// Writes all bytes to a non-blocking socket before the deadline.
bool WriteAll(int fd, std::string_view bytes, Clock::time_point deadline) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // MSG_NOSIGNAL turns a peer that has gone away into an error here; otherwise SIGPIPE would end
    // the program.
    const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // The deadline is looked at only when the socket's buffer is full, so a frame that fits goes
    // out even with no time left.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{fd, POLLOUT, 0};
      const int left = RemainingMs(deadline);
      if (left == 0 || ::poll(&p, 1, left) <= 0) return false;
      continue;
    }
    return false;
  }
  return true;
}

// A connected, non-blocking socket to the path; -1 when nobody listens.
int ConnectTo(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The path needs room for its terminating zero, so a length equal to the array size is already
  // too long.
  if (path.size() >= sizeof addr.sun_path) return -1;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  // The socket stays blocking until it is connected, so that connect can wait for room in the
  // listener's queue, bounded by the send time-out. Non-blocking mode is set afterwards for
  // WriteAll and the event loop.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // A listener whose queue is full must not hold us for long.
  timeval tv{kDeliverMs / 1000, (kDeliverMs % 1000) * 1000};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  int rc;
  do {
    rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  } while (rc < 0 && errno == EINTR);
  // A missing socket file and one left behind by a dead program both end here, so callers see
  // "nobody listens" in either case.
  if (rc < 0) {
    ::close(fd);
    return -1;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  return fd;
}

// The kernel supplies these credentials, so the peer cannot choose them by what it writes.
std::optional<uid_t> PeerUid(int fd) {
  ucred cred{};
  socklen_t size = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0 || size != sizeof cred) return std::nullopt;
  return cred.uid;
}

}  // namespace

// Writes the fields in header order without padding; a payload of 5 bytes gives a frame of 36 + 5
// = 41. The size is stored in 32 bits and not checked here.
std::string EncodePeerFrame(const PeerFrame& frame) {
  std::string out(reinterpret_cast<const char*>(kMagic), sizeof kMagic);
  out.push_back(static_cast<char>(frame.kind));
  out.append(3, '\0');
  PutFixed32(out, frame.message);
  PutFixed32(out, frame.sender);
  PutFixed64(out, static_cast<uint64_t>(frame.wParam));
  PutFixed64(out, static_cast<uint64_t>(frame.lParam));
  PutFixed32(out, static_cast<uint32_t>(frame.payload.size()));
  out.append(frame.payload);
  return out;
}

// `frame` and `used` are written only for kFrame, and `why` only for kBad. The caller may call
// again with the same bytes plus newer ones, since nothing is consumed here.
PeerDecode DecodePeerFrame(std::string_view bytes, PeerFrame& frame, std::size_t& used, std::string* why) {
  auto bad = [why](const char* text) {
    if (why) *why = text;
    return PeerDecode::kBad;
  };
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
  // The magic is checked as soon as its bytes are there, so garbage is
  // refused without waiting for a whole header.
  for (std::size_t i = 0; i < sizeof kMagic && i < bytes.size(); ++i)
    if (p[i] != kMagic[i]) return bad("wrong magic");
  if (bytes.size() < kPeerFrameHeaderSize) return PeerDecode::kNeedMore;
  const uint8_t kind = p[kKindAt];
  if (kind < 1 || kind > 3) return bad("unknown frame kind");
  if (p[kReservedAt] != 0 || p[kReservedAt + 1] != 0 || p[kReservedAt + 2] != 0) return bad("reserved bytes set");
  const uint32_t length = DecodeFixed32(p + kLengthAt);
  // Checked before the payload has arrived, so an oversized frame is refused on its header alone.
  if (length > kMaxPeerPayload) return bad("payload over the cap");
  // The header check above keeps this subtraction from wrapping. With a length of 5 and 40 bytes
  // present, 4 < 5 asks for more.
  if (bytes.size() - kPeerFrameHeaderSize < length) return PeerDecode::kNeedMore;
  frame.kind = static_cast<PeerFrameKind>(kind);
  frame.message = DecodeFixed32(p + kMessageAt);
  frame.sender = DecodeFixed32(p + kSenderAt);
  frame.wParam = static_cast<int64_t>(DecodeFixed64(p + kWParamAt));
  frame.lParam = static_cast<int64_t>(DecodeFixed64(p + kLParamAt));
  frame.payload.assign(bytes.substr(kPeerFrameHeaderSize, length));
  used = kPeerFrameHeaderSize + length;
  return PeerDecode::kFrame;
}

std::string PeerSocketPath(PeerHandle handle, const std::string& folder) {
  return (folder.empty() ? PrivateRuntimeFolder() : folder) + "/hwnd-" + std::to_string(handle) + ".sock";
}

PeerHandle OwnProcessHandle() { return static_cast<PeerHandle>(::getpid()); }

// ---- the link ---------------------------------------------------------------

// One accepted connection: its bytes so far, until one frame is complete.
struct Connection {
  int fd = -1;
  std::string buffer;
  // The notifier and the timer have no Qt parent; State::Drop disposes of them.
  QSocketNotifier* notifier = nullptr;
  QTimer* timer = nullptr;
};

// PeerLink holds the shared pointer and the event callbacks hold weak ones. A callback that is
// running locks the state, so it lasts to the end of that callback even if a handler destroys the
// link.
struct PeerLink::State {
  PeerHandle handle = 0;
  std::string folder;  // as given; empty: the default, fixed by Listen
  // Filled by the first call of Folder(), from whichever method comes first, and kept from then
  // on. It is mutable because Folder() is const.
  mutable std::string resolvedFolder;
  Handler handler;
  Logger logger;
  CredentialCheck credentials = PeerUid;
  int frameTimeoutMs = 5000;
  int listenFd = -1;
  std::string socketPath;
  QSocketNotifier* listenNotifier = nullptr;
  // References into a std::map survive the insertion and removal of other entries, which matters
  // because a nested event loop may serve more connections.
  std::map<int, Connection> connections;  // by descriptor
  int refused = 0;

  ~State() {
    // Forget would erase the entry this loop stands on, so the connections are dropped in place.
    for (auto& [fd, c] : connections) Drop(c);
    StopListening();
  }

  const std::string& Folder() const {
    if (resolvedFolder.empty()) resolvedFolder = folder.empty() ? PrivateRuntimeFolder() : folder;
    return resolvedFolder;
  }

  void Log(const std::string& line) const {
    if (logger) logger(line);
  }

  void StopListening() {
    // The notifier is switched off before its descriptor is closed, and deleted later because this
    // may run inside its own signal.
    if (listenNotifier) {
      listenNotifier->setEnabled(false);
      listenNotifier->deleteLater();
      listenNotifier = nullptr;
    }
    // The socket file is removed only by a link that is listening, so one that never listened does
    // not delete the socket of another program.
    if (listenFd >= 0) {
      ::close(listenFd);
      listenFd = -1;
      ::unlink(socketPath.c_str());
    }
  }

  // Deletion is left to the event loop because the notifier's or the timer's own callback may be
  // what leads here. The reset at the end clears the descriptor, so a second Drop does not close a
  // number that may be in use again.
  static void Drop(Connection& c) {
    if (c.notifier) {
      c.notifier->setEnabled(false);
      c.notifier->deleteLater();
    }
    if (c.timer) {
      c.timer->stop();
      c.timer->deleteLater();
    }
    if (c.fd >= 0) ::close(c.fd);
    c = Connection{};
  }

  void Forget(int fd) {
    const auto it = connections.find(fd);
    if (it == connections.end()) return;
    Drop(it->second);
    connections.erase(it);
  }
};

namespace {

// Reads what a connection has; false at its end or on an error.
bool ReadAvailable(int fd, std::string& buffer) {
  char chunk[16384];
  for (;;) {
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n > 0) {
      buffer.append(chunk, static_cast<std::size_t>(n));
      if (buffer.size() > kPeerFrameHeaderSize + kMaxPeerPayload) return true;  // the decoder refuses it
      continue;
    }
    // The peer has closed its side. A Post does so right after writing, so `buffer` may still hold
    // a complete frame, and callers decode it before they act on the false.
    if (n == 0) return false;
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK;
  }
}

// Takes an accepted descriptor into the link: refused when the peer is
// another user, else read until its frame is complete.
void Serve(const std::shared_ptr<PeerLink::State>& state, int fd) {
  const std::optional<uid_t> uid = state->credentials(fd);
  // A peer whose user cannot be determined is refused like a foreign one.
  if (!uid || *uid != ::geteuid()) {
    ++state->refused;
    state->Log("Peer link: connection of user " + (uid ? std::to_string(*uid) : std::string("?")) +
               " refused (only user " + std::to_string(::geteuid()) + " may send)");
    ::close(fd);
    return;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  Connection& c = state->connections[fd];
  c.fd = fd;
  c.notifier = new QSocketNotifier(fd, QSocketNotifier::Read);
  c.timer = new QTimer;
  c.timer->setSingleShot(true);
  // A strong pointer in the callbacks would make a cycle, since the state holds the timer and
  // notifier that hold the callbacks.
  std::weak_ptr<PeerLink::State> weak = state;
  QObject::connect(c.timer, &QTimer::timeout, [weak, fd] {
    if (auto s = weak.lock()) {
      s->Log("Peer link: a peer did not complete its message in time");
      s->Forget(fd);
    }
  });
  // Started once and not renewed when bytes arrive, so a peer that sends slowly still has this
  // time for its whole frame.
  c.timer->start(state->frameTimeoutMs);
  QObject::connect(c.notifier, &QSocketNotifier::activated, [weak, fd] {
    auto s = weak.lock();
    if (!s) return;
    const auto it = s->connections.find(fd);
    if (it == s->connections.end()) return;
    Connection& conn = it->second;
    const bool open = ReadAvailable(fd, conn.buffer);
    PeerFrame frame;
    std::size_t used = 0;
    std::string why;
    const PeerDecode decoded = DecodePeerFrame(conn.buffer, frame, used, &why);
    // With the connection still open the next activation goes on from the same buffer. If it has
    // ended, the incomplete frame falls through and is dropped without a log line.
    if (decoded == PeerDecode::kNeedMore && open) return;
    if (decoded == PeerDecode::kBad) s->Log("Peer link: message refused: " + why);
    // Replies are awaited in SendAndWait on the sender's own connection, so one that arrives here
    // is not handled.
    if (decoded != PeerDecode::kFrame || frame.kind == PeerFrameKind::kReply) {
      s->Forget(fd);
      return;
    }
    // One frame per connection: stop watching it before the handler runs,
    // since the handler may wait in a nested loop.
    conn.notifier->setEnabled(false);
    conn.timer->stop();
    PeerMessage message;
    message.message = frame.message;
    message.sender = frame.sender;
    message.wParam = frame.wParam;
    message.lParam = frame.lParam;
    message.data = std::move(frame.payload);
    message.sent = frame.kind == PeerFrameKind::kSend;
    // A post gets no answer, so its connection goes before the handler runs. `conn` refers to an
    // erased entry from here on; the handler's data has been moved into `message`.
    if (!message.sent) s->Forget(fd);
    // A copy, so that a handler may call SetHandler without destroying the function that is
    // running.
    const PeerLink::Handler handler = s->handler;
    // Without a handler a send is still answered, with result 0, and its sender does not run into
    // the time-out.
    const int64_t result = handler ? handler(message) : 0;
    if (!message.sent) return;
    s = weak.lock();
    if (!s) {
      ::close(fd);
      return;
    }
    PeerFrame reply;
    reply.kind = PeerFrameKind::kReply;
    // SendAndWait accepts a reply only if it repeats the message number.
    reply.message = message.message;
    reply.sender = s->handle;
    reply.wParam = result;
    WriteAll(fd, EncodePeerFrame(reply), Clock::now() + std::chrono::milliseconds(kDeliverMs));
    s->Forget(fd);
  });
}

void Accept(const std::weak_ptr<PeerLink::State>& weak) {
  auto state = weak.lock();
  // The link may have gone or stopped listening since the notifier fired.
  if (!state || state->listenFd < 0) return;
  // Several connections may be waiting behind one activation; the loop takes them until accept4
  // reports none left.
  for (;;) {
    const int fd = ::accept4(state->listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
      if (errno == EINTR) continue;
      return;
    }
    Serve(state, fd);
  }
}

}  // namespace

PeerLink::PeerLink(PeerHandle handle, std::string folder)
    : state_(std::make_shared<State>()), handle_(handle == 0 ? OwnProcessHandle() : handle) {
  state_->handle = handle_;
  state_->folder = std::move(folder);
}

PeerLink::~PeerLink() = default;

const std::string& PeerLink::Folder() const { return state_->Folder(); }

void PeerLink::SetHandler(Handler handler) { state_->handler = std::move(handler); }
void PeerLink::SetLogger(Logger logger) { state_->logger = std::move(logger); }
void PeerLink::SetCredentialCheck(CredentialCheck check) { state_->credentials = std::move(check); }
// Applies to connections served from now on; timers already running keep their time.
void PeerLink::SetFrameTimeout(int ms) { state_->frameTimeoutMs = ms; }
int PeerLink::RefusedPeers() const { return state_->refused; }
bool PeerLink::Listening() const { return state_->listenFd >= 0; }

bool PeerLink::Listen() {
  // Makes a repeated Listen a restart. If a later step fails, the link is left not listening.
  Close();
  const std::string& folder = Folder();
  if (!EnsurePrivateFolder(folder)) {
    state_->Log("Peer link: the folder " + folder + " is not a private folder of this user; not listening");
    return false;
  }
  const std::string path = PeerSocketPath(handle_, folder);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) {
    state_->Log("Peer link: socket path too long: " + path);
    return false;
  }
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  // A socket of the same handle left by a program that crashed.
  ::unlink(path.c_str());
  // The file mode is set between bind and listen, so it is already 0600 when the first connection
  // becomes possible. bind fails on an existing path, which is why the old socket is removed
  // first.
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 || ::chmod(path.c_str(), 0600) != 0 ||
      ::listen(fd, 64) != 0) {
    // The error text is made before close, which could change errno.
    state_->Log("Peer link: cannot listen on " + path + ": " + std::strerror(errno));
    ::close(fd);
    return false;
  }
  state_->listenFd = fd;
  state_->socketPath = path;
  state_->listenNotifier = new QSocketNotifier(fd, QSocketNotifier::Read);
  std::weak_ptr<State> weak = state_;
  QObject::connect(state_->listenNotifier, &QSocketNotifier::activated, [weak] { Accept(weak); });
  return true;
}

void PeerLink::Close() { state_->StopListening(); }

void PeerLink::ServeConnection(int fd) { Serve(state_, fd); }

// Connects and closes without sending. The receiver finds an ended connection with no bytes and
// drops it without calling its handler. The kernel completes the connection, so the answer can be
// true while the other program is busy.
bool PeerLink::IsWindow(PeerHandle target) const {
  if (target == 0) return false;
  const int fd = ConnectTo(PeerSocketPath(target, Folder()));
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

namespace {

// Delivers a send frame and waits for its reply in a nested event loop that
// leaves out user input, so that the peer's own messages to us are served
// meanwhile.
PeerSendResult SendAndWait(const std::string& path, const PeerFrame& frame, int timeoutMs) {
  PeerSendResult r;
  const int fd = ConnectTo(path);
  if (fd < 0) return r;  // kNoWindow
  // The time-out starts once the connection stands; the time spent connecting is not part of it.
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  if (!WriteAll(fd, EncodePeerFrame(frame), deadline)) {
    ::close(fd);
    // WriteAll reports just a failure; the time left tells a slow peer from a broken connection.
    r.status = RemainingMs(deadline) == 0 ? PeerSendStatus::kTimedOut : PeerSendStatus::kBroken;
    return r;
  }
  std::string buffer;
  // Holds unless the notifier's callback below replaces it, so the timer needs only to end the
  // loop.
  r.status = PeerSendStatus::kTimedOut;
  QEventLoop loop;
  QSocketNotifier notifier(fd, QSocketNotifier::Read);
  QTimer timer;
  timer.setSingleShot(true);
  QObject::connect(&timer, &QTimer::timeout, &loop, [&] { loop.quit(); });
  QObject::connect(&notifier, &QSocketNotifier::activated, &loop, [&] {
    const bool open = ReadAvailable(fd, buffer);
    PeerFrame reply;
    std::size_t used = 0;
    const PeerDecode decoded = DecodePeerFrame(buffer, reply, used);
    // As on the receiving side, the end of the connection counts only after the bytes have been
    // decoded, since the peer closes right after its reply.
    if (decoded == PeerDecode::kNeedMore && open) return;
    notifier.setEnabled(false);
    if (decoded == PeerDecode::kFrame && reply.kind == PeerFrameKind::kReply && reply.message == frame.message) {
      r.status = PeerSendStatus::kDone;
      r.result = reply.wParam;
    } else {
      r.status = PeerSendStatus::kBroken;
    }
    loop.quit();
  });
  const int left = RemainingMs(deadline);
  // With no time left the loop is skipped, and the status stays kTimedOut.
  if (left > 0) {
    timer.start(left);
    loop.exec(QEventLoop::ExcludeUserInputEvents);
  }
  // Switched off before the descriptor is closed, so that it does not watch a number that is no
  // longer ours.
  notifier.setEnabled(false);
  ::close(fd);
  return r;
}

PeerFrame MakeFrame(PeerFrameKind kind, uint32_t message, PeerHandle sender, int64_t wParam, int64_t lParam) {
  PeerFrame frame;
  frame.kind = kind;
  frame.message = message;
  frame.sender = sender;
  frame.wParam = wParam;
  frame.lParam = lParam;
  return frame;
}

}  // namespace

// True means that the system took the whole frame, not that the receiver has handled or accepted
// it.
bool PeerLink::Post(PeerHandle target, uint32_t message, int64_t wParam, int64_t lParam) {
  if (target == 0) return false;
  const int fd = ConnectTo(PeerSocketPath(target, Folder()));
  if (fd < 0) return false;
  const PeerFrame frame = MakeFrame(PeerFrameKind::kPost, message, handle_, wParam, lParam);
  const bool ok = WriteAll(fd, EncodePeerFrame(frame), Clock::now() + std::chrono::milliseconds(kDeliverMs));
  ::close(fd);
  return ok;
}

PeerSendResult PeerLink::Send(PeerHandle target, uint32_t message, int64_t wParam, int64_t lParam, int timeoutMs) {
  // The default result carries kNoWindow.
  if (target == 0) return {};
  return SendAndWait(PeerSocketPath(target, Folder()), MakeFrame(PeerFrameKind::kSend, message, handle_, wParam, lParam), timeoutMs);
}

PeerSendResult PeerLink::CopyData(PeerHandle target, int64_t dwData, std::string_view bytes, int timeoutMs) {
  if (target == 0) return {};
  // Refused before connecting, because the receiver's decoder would reject the frame.
  if (bytes.size() > kMaxPeerPayload) return {PeerSendStatus::kBroken, 0};
  PeerFrame frame = MakeFrame(PeerFrameKind::kSend, kWmCopyData, handle_, handle_, dwData);
  frame.payload.assign(bytes);
  return SendAndWait(PeerSocketPath(target, Folder()), frame, timeoutMs);
}

}  // namespace varnis::platform
