/*
 * Tests the messages that programs exchange over Unix sockets named after window handles, from the
 * byte layout of a frame up to real second processes. PeerLink objects play the normal partners,
 * while the raw socket helpers play those that are silent, send garbage or run in a forked child.
 * Links work through the Qt event loop, so tests either spin it until a condition holds or rely on
 * Send serving it while it waits.
 */
#include "platform/ui/peer_link.h"

#include "platform/core/byte_codec.h"
#include "platform/testing/event_wait.h"
#include "platform/testing/other_user.h"
#include "platform/testing/test_env.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <vector>

#include <gtest/gtest.h>

namespace varnis::platform {
namespace {

// ---- the frame codec --------------------------------------------------------

TEST(PeerFrameCodec, RoundTripAndGoldenHeader) {
  PeerFrame f;
  f.kind = PeerFrameKind::kSend;
  f.message = 1334;
  f.sender = 0x01020304;
  f.wParam = -1;
  f.lParam = 0x1122334455667788;
  f.payload = std::string("a\0b", 3);
  const std::string bytes = EncodePeerFrame(f);
  ASSERT_EQ(bytes.size(), kPeerFrameHeaderSize + 3);
  // Fixes the byte order for programs built separately: kind 2 at offset 4, message 1334 (0x536)
  // as 36 05 00 00 at offset 8, and the sender, lowest byte first, at offset 12. The payload
  // length follows at offset 32.
  EXPECT_EQ(bytes.substr(0, 16), std::string("OTPL\x02\0\0\0\x36\x05\0\0\x04\x03\x02\x01", 16));
  EXPECT_EQ(bytes.substr(32, 4), std::string("\x03\0\0\0", 4));

  PeerFrame back;
  std::size_t used = 0;
  // The extra bytes stand for the start of a following frame; used must stop at the end of the
  // first.
  ASSERT_EQ(DecodePeerFrame(bytes + "next", back, used), PeerDecode::kFrame);
  EXPECT_EQ(used, bytes.size());
  EXPECT_EQ(back.kind, f.kind);
  EXPECT_EQ(back.message, f.message);
  EXPECT_EQ(back.sender, f.sender);
  EXPECT_EQ(back.wParam, f.wParam);
  EXPECT_EQ(back.lParam, f.lParam);
  EXPECT_EQ(back.payload, f.payload);

  // Every shorter prefix, the empty one included, must ask for more bytes and not be taken for
  // damage.
  for (std::size_t cut = 0; cut < bytes.size(); ++cut)
    EXPECT_EQ(DecodePeerFrame(bytes.substr(0, cut), back, used), PeerDecode::kNeedMore) << cut;
}

// Each case overwrites a few bytes of a valid frame at a given offset, so only that field can
// cause the refusal. The length over the cap must be refused from the header alone, without
// waiting for a payload that large.
TEST(PeerFrameCodec, RefusesDamagedHeaders) {
  const std::string good = EncodePeerFrame(PeerFrame{});
  struct Case {
    const char* name;
    std::size_t at;
    std::string bytes;
  };
  std::string overCap(4, '\0');
  EncodeFixed32(reinterpret_cast<uint8_t*>(overCap.data()), kMaxPeerPayload + 1);
  const Case cases[] = {
      {"magic", 0, "X"},         {"magic late", 3, "M"}, {"kind 0", 4, std::string(1, '\0')},
      {"kind 4", 4, "\x04"},     {"reserved", 6, "\x01"}, {"payload over the cap", 32, overCap},
  };
  for (const Case& c : cases) {
    std::string bytes = good;
    bytes.replace(c.at, c.bytes.size(), c.bytes);
    PeerFrame f;
    std::size_t used = 0;
    std::string why;
    EXPECT_EQ(DecodePeerFrame(bytes, f, used, &why), PeerDecode::kBad) << c.name;
    EXPECT_FALSE(why.empty()) << c.name;
  }
  // A wrong magic is refused from its first byte on.
  PeerFrame f;
  std::size_t used = 0;
  EXPECT_EQ(DecodePeerFrame("Q", f, used), PeerDecode::kBad);
}

// ---- helpers ----------------------------------------------------------------

bool SpinUntil(const std::function<bool()>& done) { return testing::RunEventsUntil(done, 5000); }

// Each test gets its own temporary directory, so the fixed handles cannot collide between tests.
// Tests that bind raw sockets in Folder() call Listen first.
class PeerLinkTest : public ::testing::Test {
 protected:
  std::string Folder() const { return dir_.File("run"); }
  testing::TempDir dir_;
};

// A socket that listens under a handle but is served by hand (or not at all).
int RawListener(const std::string& path) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The address is zeroed and one byte is left out of the copy, so the path stays NUL-terminated.
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  // bind fails when the path exists, so a leftover file is removed first.
  unlink(path.c_str());
  // The kernel completes up to the backlog of connections without an accept. That lets a listener
  // nobody serves look alive to a peer.
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 8) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

int RawConnect(const std::string& path) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

bool RawWrite(int fd, const std::string& bytes) {
  // Without MSG_NOSIGNAL, writing to a connection the link has closed would kill the test with
  // SIGPIPE. A partial write counts as failure.
  return send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

// Reads one frame (blocking); false at the end of the connection.
bool RawReadFrame(int fd, PeerFrame& frame) {
  // The buffer lives for one call, so bytes read past the first frame are lost; use it where a
  // single frame is expected.
  std::string buffer;
  char chunk[4096];
  for (;;) {
    std::size_t used = 0;
    const PeerDecode d = DecodePeerFrame(buffer, frame, used);
    if (d == PeerDecode::kFrame) return true;
    if (d == PeerDecode::kBad) return false;
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n <= 0) return false;
    buffer.append(chunk, static_cast<std::size_t>(n));
  }
}

// A link that logs and counts what it handles.
struct Receiver {
  // Both callbacks capture this, so a Receiver must stay where it was built and not be copied or
  // moved.
  explicit Receiver(const std::string& folder) : link(1000002, folder) {
    link.SetLogger([this](const std::string& line) { log.push_back(line); });
    link.SetHandler([this](const PeerMessage&) { return ++handled; });
  }
  PeerLink link;
  std::vector<std::string> log;
  int handled = 0;
};

// ---- one process -----------------------------------------------------------

TEST_F(PeerLinkTest, ListenMakesThePrivateFolderAndRefusesALinkedOne) {
  std::filesystem::create_directories(Folder());
  // The mode is set explicitly because the one from create_directories depends on the umask.
  // Listen has to tighten it to 0700.
  chmod(Folder().c_str(), 0755);
  PeerLink link(1000001, Folder());
  ASSERT_TRUE(link.Listen());
  struct stat st{};
  ASSERT_EQ(lstat(Folder().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(lstat(PeerSocketPath(1000001, Folder()).c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 077, 0u);
  link.Close();
  // Close removes the socket file as well.
  EXPECT_NE(lstat(PeerSocketPath(1000001, Folder()).c_str(), &st), 0);

  const std::string linked = dir_.File("linked");
  // The link leads to the folder that has just been accepted, so only the link itself can be the
  // reason for the refusal.
  std::filesystem::create_directory_symlink(Folder(), linked);
  std::vector<std::string> log;
  PeerLink other(1000002, linked);
  other.SetLogger([&](const std::string& line) { log.push_back(line); });
  EXPECT_FALSE(other.Listen());
  ASSERT_EQ(log.size(), 1u);
  EXPECT_NE(log[0].find("not a private folder"), std::string::npos);
}

TEST_F(PeerLinkTest, PostSendAndCopyDataReachTheHandler) {
  PeerLink a(1000001, Folder()), b(1000002, Folder());
  ASSERT_TRUE(a.Listen());
  ASSERT_TRUE(b.Listen());
  std::vector<PeerMessage> got;
  b.SetHandler([&](const PeerMessage& m) {
    got.push_back(m);
    // The handler's return value travels back as the result of Send and CopyData. For the text
    // below that is 11, as the last letter takes two bytes.
    return m.message == kWmCopyData ? static_cast<int64_t>(m.data.size()) : 7;
  });

  ASSERT_TRUE(a.Post(1000002, 1324, 0, 0));
  // Post does not wait for the handler, so the loop must run until the message arrives. Send
  // returns only with the answer, so got can be checked right after it.
  ASSERT_TRUE(SpinUntil([&] { return got.size() == 1; }));
  EXPECT_EQ(got[0].message, 1324u);
  EXPECT_EQ(got[0].sender, 1000001u);
  EXPECT_FALSE(got[0].sent);

  const PeerSendResult sent = a.Send(1000002, 1334, 5, 6, 3000);
  ASSERT_TRUE(sent.ok());
  EXPECT_EQ(sent.result, 7);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_TRUE(got[1].sent);
  EXPECT_EQ(got[1].wParam, 5);
  EXPECT_EQ(got[1].lParam, 6);

  const std::string text = "Zeile 12 \xC3\xBC";
  const PeerSendResult copied = a.CopyData(1000002, 3, text, 3000);
  ASSERT_TRUE(copied.ok());
  EXPECT_EQ(copied.result, static_cast<int64_t>(text.size()));
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[2].message, kWmCopyData);
  EXPECT_EQ(got[2].wParam, 1000001);  // the sender's handle, as WM_COPYDATA has it
  EXPECT_EQ(got[2].lParam, 3);
  EXPECT_EQ(got[2].data, text);
}

TEST_F(PeerLinkTest, AGoneWindowIsNoWindowAndASilentOneTimesOut) {
  PeerLink a(1000001, Folder());
  ASSERT_TRUE(a.Listen());
  EXPECT_FALSE(a.IsWindow(1000009));
  EXPECT_FALSE(a.Post(1000009, 1326));
  EXPECT_EQ(a.Send(1000009, 1334, 0, 0, 1000).status, PeerSendStatus::kNoWindow);
  EXPECT_FALSE(a.IsWindow(0));

  // A socket left behind by a crashed program: nobody listens on it.
  const int stale = RawListener(PeerSocketPath(1000008, Folder()));
  // Closing does not delete the socket file, so the path still exists but a connection to it is
  // refused.
  close(stale);
  EXPECT_FALSE(a.IsWindow(1000008));

  // A program that takes the message but never answers.
  const int silent = RawListener(PeerSocketPath(1000007, Folder()));
  ASSERT_GE(silent, 0);
  EXPECT_TRUE(a.IsWindow(1000007));
  bool timerRan = false;
  // Due well within the 200 ms of the Send below, so it fires only if the waiting Send runs the
  // event loop.
  QTimer::singleShot(10, [&] { timerRan = true; });
  const PeerSendResult r = a.Send(1000007, 1334, 0, 0, 200);
  EXPECT_EQ(r.status, PeerSendStatus::kTimedOut);
  EXPECT_TRUE(timerRan);  // the wait kept serving the event loop
  close(silent);
}

TEST_F(PeerLinkTest, GarbageAndAnotherUsersConnectionAreRefused) {
  Receiver r(Folder());
  PeerLink& b = r.link;
  ASSERT_TRUE(b.Listen());
  std::vector<std::string>& log = r.log;
  int& handled = r.handled;

  const int fd = RawConnect(PeerSocketPath(1000002, Folder()));
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(RawWrite(fd, "GET / HTTP/1.0\r\n\r\n"));
  ASSERT_TRUE(SpinUntil([&] { return !log.empty(); }));
  // The first byte already differs from the magic, so the request is refused without waiting for a
  // full header.
  EXPECT_NE(log[0].find("wrong magic"), std::string::npos);
  PeerFrame f;
  EXPECT_FALSE(RawReadFrame(fd, f));  // closed without an answer
  close(fd);

  // A connection whose peer claims another user id.
  b.SetCredentialCheck([](int) -> std::optional<uid_t> { return geteuid() + 1; });
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  PeerFrame post;
  post.message = 1326;
  // The frame is valid and already waiting when the connection is handed over, so only the user
  // check can stop it.
  ASSERT_TRUE(RawWrite(pair[1], EncodePeerFrame(post)));
  // The link takes over pair[0] and closes it. The blocking read on pair[1] below returns because
  // of that, and the test closes only its own end.
  b.ServeConnection(pair[0]);
  EXPECT_EQ(b.RefusedPeers(), 1);
  EXPECT_FALSE(RawReadFrame(pair[1], f));
  close(pair[1]);
  ASSERT_EQ(log.size(), 2u);
  EXPECT_NE(log[1].find("refused"), std::string::npos);
  // Gives a message queued by mistake the chance to reach the handler before the count is checked.
  QCoreApplication::processEvents();
  EXPECT_EQ(handled, 0);
}

// ---- across processes ------------------------------------------------------

int WaitChild(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + status;
}

// The child answers our send only after a request of its own to us has been
// answered: the parent's send must serve it while it waits.
TEST_F(PeerLinkTest, ASendServesThePeersOwnRequestWhileItWaits) {
  PeerLink a(1000001, Folder());
  ASSERT_TRUE(a.Listen());
  int served = 0;
  a.SetHandler([&](const PeerMessage& m) {
    ++served;
    return m.message == 1334 ? 40 : 0;
  });
  // Listening starts before the fork, so the parent's Send can connect even if the child has not
  // reached accept yet.
  const int listener = RawListener(PeerSocketPath(2000001, Folder()));
  ASSERT_GE(listener, 0);
  const std::string ownSocket = PeerSocketPath(1000001, Folder());

  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  // The child uses raw sockets only and leaves with _exit, so it does not run the destructors of
  // the link and the temporary directory it shares with the parent. Exit codes 1 to 3 tell which
  // step failed.
  if (pid == 0) {
    const int in = accept(listener, nullptr, nullptr);
    PeerFrame request;
    if (in < 0 || !RawReadFrame(in, request) || request.message != 1335) _exit(1);
    const int out = RawConnect(ownSocket);
    PeerFrame ask;
    ask.kind = PeerFrameKind::kSend;
    ask.message = 1334;
    ask.sender = 2000001;
    PeerFrame answer;
    if (out < 0 || !RawWrite(out, EncodePeerFrame(ask)) || !RawReadFrame(out, answer)) _exit(2);
    PeerFrame reply;
    reply.kind = PeerFrameKind::kReply;
    reply.message = 1335;
    // A reply carries its result in wParam. The parent's handler answered 40, so 42 at the end
    // proves that the nested request was served before this reply was sent.
    reply.wParam = answer.wParam + 2;
    _exit(RawWrite(in, EncodePeerFrame(reply)) ? 0 : 3);
  }
  // The child keeps its own copy. With this one closed, a child that dies early leaves no listener
  // to hold the connection open.
  close(listener);
  const PeerSendResult r = a.Send(2000001, 1335, 0, 0, 4000);
  EXPECT_EQ(WaitChild(pid), 0);
  ASSERT_TRUE(r.ok()) << static_cast<int>(r.status);
  EXPECT_EQ(r.result, 42);
  EXPECT_EQ(served, 1);
}

TEST_F(PeerLinkTest, AProcessOfAnotherUserIsRefused) {
  if (!testing::CanBecomeOtherUser()) GTEST_SKIP() << "needs root to start a process of another user";
  Receiver r(Folder());
  PeerLink& b = r.link;
  ASSERT_TRUE(b.Listen());
  std::vector<std::string>& log = r.log;
  int& handled = r.handled;
  const std::string path = PeerSocketPath(1000002, Folder());

  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The folder is closed to other users, so the child must keep its file access to get as far as
    // the socket. The refusal then comes from the link's user check and not from the file system.
    if (!testing::BecomeOtherUserKeepingFileAccess(testing::kOtherUser)) _exit(10);
    const int fd = RawConnect(path);
    if (fd < 0) _exit(11);
    PeerFrame ask;
    ask.kind = PeerFrameKind::kSend;
    ask.message = 1334;
    PeerFrame answer;
    // The result is ignored because the link may have closed the connection already; what counts
    // is that no answer comes.
    RawWrite(fd, EncodePeerFrame(ask));
    _exit(RawReadFrame(fd, answer) ? 12 : 0);  // no answer: refused
  }
  // The event loop must run before the child is waited for. The child blocks until its connection
  // is closed, and only the parent's loop can do that, so waiting first would hang both.
  ASSERT_TRUE(SpinUntil([&] { return b.RefusedPeers() == 1; }));
  EXPECT_EQ(WaitChild(pid), 0);
  EXPECT_EQ(handled, 0);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_NE(log[0].find("user 65534 refused"), std::string::npos) << log[0];
}

}  // namespace
}  // namespace varnis::platform
