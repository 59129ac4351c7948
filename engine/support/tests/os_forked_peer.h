// A second process for the OS layer's tests, driven through two pipes.
//
// The body runs in a forked child and talks to the test through one-character
// messages; the child ends with _exit, never returning into the test runner.
// Fork the peer before the test opens the files it shares with it, so the
// child inherits no open file (and none of its locks).
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <stdexcept>

namespace korvex::testing {

class PeerChannel {
 public:
  PeerChannel(int readFd, int writeFd) : readFd_(readFd), writeFd_(writeFd) {}
  void Send(char c) const {
    while (::write(writeFd_, &c, 1) < 0 && errno == EINTR) {
    }
  }
  // The next message; '\0' when the other side has gone.
  char Receive() const {
    char c = 0;
    ssize_t n;
    while ((n = ::read(readFd_, &c, 1)) < 0 && errno == EINTR) {
    }
    return n == 1 ? c : '\0';
  }

 private:
  int readFd_;
  int writeFd_;
};

class ForkedPeer {
 public:
  explicit ForkedPeer(const std::function<void(const PeerChannel&)>& body) {
    int toChild[2], toParent[2];
    if (::pipe(toChild) != 0 || ::pipe(toParent) != 0) throw std::runtime_error("pipe failed");
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      ::close(toChild[1]);
      ::close(toParent[0]);
      body(PeerChannel(toChild[0], toParent[1]));
      ::_exit(0);
    }
    ::close(toChild[0]);
    ::close(toParent[1]);
    toChildFd_ = toChild[1];
    fromChildFd_ = toParent[0];
  }
  ~ForkedPeer() {
    ::close(toChildFd_);  // a child waiting for a message sees the end and leaves
    ::close(fromChildFd_);
    if (pid_ > 0) Wait();
  }
  ForkedPeer(const ForkedPeer&) = delete;
  ForkedPeer& operator=(const ForkedPeer&) = delete;

  void Send(char c) const { PeerChannel(fromChildFd_, toChildFd_).Send(c); }
  char Receive() const { return PeerChannel(fromChildFd_, toChildFd_).Receive(); }

  // Ends the child at once, as a crash would, and reaps it.
  void Kill() {
    ::kill(pid_, SIGKILL);
    Wait();
  }
  // Waits for the child; its exit status, or -1 when it did not exit normally.
  int Wait() {
    int status = 0;
    pid_t got;
    while ((got = ::waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    return got > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  int toChildFd_ = -1;
  int fromChildFd_ = -1;
};

}  // namespace korvex::testing
