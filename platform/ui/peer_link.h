// The peer link: window messages between programs of the same user.
//
// A published window is named by its handle, a 32-bit number: the process id
// of the program that owns it (a test may give a window another number).
// Each published window listens on the Unix socket
// "<runtime folder>/hwnd-<handle>.sock"; the runtime folder is
// $XDG_RUNTIME_DIR/ortelan (platform/core/shell_folders.h), a real directory
// of this user with mode 0700. A listener refuses a folder it cannot make
// private.
//
// Three ways to deliver a message, as the classic window messages had:
//   Post      delivers and returns at once; the receiver handles it when its
//             event loop comes round.
//   Send      delivers and waits for the handler's result. The wait is a
//             nested event loop that leaves out user input: the window
//             repaints, its timers run, and a message the peer sends back
//             while handling ours (a request of its own) is served. The wait
//             ends after a time-out.
//   CopyData  a Send of message 74 (WM_COPYDATA) that carries bytes; wParam
//             is the sender's handle, lParam the caller's number (dwData).
//
// Every message travels on a connection of its own as one frame (all
// integers little-endian):
//   0  magic "OTPL"        4 bytes
//   4  kind                1 byte: 1 post, 2 send, 3 reply
//   5  reserved            3 bytes, 0
//   8  message number      uint32
//   12 sender handle       uint32
//   16 wParam              int64 (in a reply: the handler's result)
//   24 lParam              int64
//   32 payload length      uint32, at most kMaxPeerPayload
//   36 payload
// A send is answered by one reply frame on the same connection.
//
// The receiver checks the peer's user id (SO_PEERCRED) before it reads a
// byte: a connection of another user is closed unread and logged. A frame
// with a wrong magic, an unknown kind or a payload over the cap closes the
// connection, as does a peer that keeps a connection without completing its
// frame for longer than the frame time-out.
//
// GUI thread only: the listener and the waits run on the thread's event
// loop. The frame codec and PeerSocketPath are pure functions.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace varnis::platform {

using PeerHandle = uint32_t;

inline constexpr uint32_t kWmCopyData = 74;
inline constexpr uint32_t kMaxPeerPayload = 1u << 20;
inline constexpr std::size_t kPeerFrameHeaderSize = 36;

enum class PeerFrameKind : uint8_t { kPost = 1, kSend = 2, kReply = 3 };

struct PeerFrame {
  PeerFrameKind kind = PeerFrameKind::kPost;
  uint32_t message = 0;
  PeerHandle sender = 0;
  int64_t wParam = 0;
  int64_t lParam = 0;
  std::string payload;
};

// The frame's bytes. The payload must not exceed kMaxPeerPayload.
std::string EncodePeerFrame(const PeerFrame& frame);

enum class PeerDecode { kFrame, kNeedMore, kBad };

// Decodes the frame at the front of `bytes`. kFrame: `frame` is filled and
// `used` is the frame's size; kNeedMore: the bytes end inside the frame;
// kBad: wrong magic, unknown kind, reserved bytes set or payload over the
// cap (`why` says which).
PeerDecode DecodePeerFrame(std::string_view bytes, PeerFrame& frame, std::size_t& used, std::string* why = nullptr);

// The socket of a handle in a runtime folder (empty: the default folder).
std::string PeerSocketPath(PeerHandle handle, const std::string& folder = {});

// This process's handle (its process id).
PeerHandle OwnProcessHandle();

// What a message handler is given.
struct PeerMessage {
  uint32_t message = 0;
  PeerHandle sender = 0;
  int64_t wParam = 0;
  int64_t lParam = 0;
  std::string data;  // the bytes of a copy-data message
  bool sent = false;  // a Send (the sender waits for the result)
};

enum class PeerSendStatus {
  kDone,         // handled; result holds the handler's answer
  kNoWindow,     // nobody listens under that handle (not running, or crashed)
  kTimedOut,     // no answer within the time-out
  kBroken,       // the connection broke or the answer was garbage
};

struct PeerSendResult {
  PeerSendStatus status = PeerSendStatus::kNoWindow;
  int64_t result = 0;
  bool ok() const { return status == PeerSendStatus::kDone; }
};

class PeerLink {
 public:
  // Handles messages to this window; its result answers a Send.
  using Handler = std::function<int64_t(const PeerMessage&)>;
  // Receives the link's log lines (refused peers, broken frames).
  using Logger = std::function<void(const std::string&)>;
  // The user id of the peer of a connected socket; nullopt when it cannot
  // be had (the connection is then refused). Tests put in their own.
  using CredentialCheck = std::function<std::optional<uid_t>(int fd)>;

  // `handle` 0: this process's handle. `folder` empty: the default runtime
  // folder (read when Listen is called).
  explicit PeerLink(PeerHandle handle = 0, std::string folder = {});
  ~PeerLink();
  PeerLink(const PeerLink&) = delete;
  PeerLink& operator=(const PeerLink&) = delete;

  PeerHandle Handle() const { return handle_; }
  const std::string& Folder() const;

  void SetHandler(Handler handler);
  void SetLogger(Logger logger);
  void SetCredentialCheck(CredentialCheck check);
  // How long a peer may take to complete the frame it started (default 5 s).
  void SetFrameTimeout(int ms);

  // Starts listening under the handle. A socket left by a crashed program
  // of the same handle is replaced. False (with a log line) when the folder
  // is not private or the socket cannot be made.
  bool Listen();
  bool Listening() const;
  // Stops listening and removes the socket.
  void Close();

  // Serves an already connected socket as if it had been accepted (takes
  // the descriptor over). For tests with socket pairs.
  void ServeConnection(int fd);

  bool Post(PeerHandle target, uint32_t message, int64_t wParam = 0, int64_t lParam = 0);
  PeerSendResult Send(PeerHandle target, uint32_t message, int64_t wParam, int64_t lParam, int timeoutMs);
  PeerSendResult CopyData(PeerHandle target, int64_t dwData, std::string_view bytes, int timeoutMs);

  // True when a window listens under the handle (a connection is accepted).
  bool IsWindow(PeerHandle target) const;

  // Connections refused because of their user id, since creation.
  int RefusedPeers() const;

  struct State;  // the listener and its connections; private to the link's code

 private:
  std::shared_ptr<State> state_;
  PeerHandle handle_;
};

}  // namespace varnis::platform
