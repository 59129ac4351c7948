// Helpers of the file layer's tests: error codes of a call, descriptors of
// this process, and a second process driven through two pipes.
#pragma once

#include "engine/support/engine_error.h"

#include <dirent.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

namespace korvex::testing {

// The engine code the call raised; 0 when it raised nothing.
template <typename F>
uint16_t RaisedCode(F&& call) {
  try {
    call();
  } catch (const EKORVEXEngineError& e) {
    return e.ErrorCode();
  }
  return 0;
}

// How many descriptors of this process refer to the file.
inline int DescriptorsOnFile(const std::string& path) {
  char real[PATH_MAX];
  if (::realpath(path.c_str(), real) == nullptr) return 0;
  int count = 0;
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  const int own = ::dirfd(dir);
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.' || std::atoi(entry->d_name) == own) continue;
    char target[PATH_MAX];
    const std::string link = std::string("/proc/self/fd/") + entry->d_name;
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    if (n <= 0) continue;
    target[n] = '\0';
    if (std::string(target) == real) ++count;
  }
  ::closedir(dir);
  return count;
}

// A forked child running `body`; both sides exchange one-character messages.
// Fork it before the test opens the files it shares with the child.
class ChildProcess {
 public:
  class Channel {
   public:
    Channel(int in, int out) : in_(in), out_(out) {}
    void Send(char c) const {
      while (::write(out_, &c, 1) < 0 && errno == EINTR) {
      }
    }
    // '\0' when the other side has gone.
    char Receive() const {
      char c = 0;
      ssize_t n;
      while ((n = ::read(in_, &c, 1)) < 0 && errno == EINTR) {
      }
      return n == 1 ? c : '\0';
    }

   private:
    int in_;
    int out_;
  };

  explicit ChildProcess(const std::function<void(const Channel&)>& body) {
    int down[2], up[2];
    if (::pipe(down) != 0 || ::pipe(up) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) {
      ::close(down[1]);
      ::close(up[0]);
      body(Channel(down[0], up[1]));
      ::_exit(0);
    }
    ::close(down[0]);
    ::close(up[1]);
    channel_ = std::make_unique<Channel>(up[0], down[1]);
    toChild_ = down[1];
    fromChild_ = up[0];
  }
  ~ChildProcess() {
    ::close(toChild_);
    ::close(fromChild_);
    if (pid_ > 0) Wait();
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  void Send(char c) const { channel_->Send(c); }
  char Receive() const { return channel_->Receive(); }
  // Ends the child as a crash would.
  void Kill() {
    ::kill(pid_, SIGKILL);
    Wait();
  }
  int Wait() {
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  int toChild_ = -1;
  int fromChild_ = -1;
  std::unique_ptr<Channel> channel_;
};

}  // namespace korvex::testing
