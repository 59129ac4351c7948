// Local servers for the download tests: a tiny HTTP server whose answers are
// set per path (including faulty ones), and an FTP server (pyftpdlib) with a
// test login over a folder. Both listen on 127.0.0.1 on a free port; the
// production addresses reach them through libcurl's connect-to.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Runs real servers on loopback ports picked by the system, so that download code is tested over
// true sockets. HttpStub answers from a thread of its own; the test thread fills the answer table
// and reads the recorded requests under one mutex, and a pipe tells the thread to stop. FtpServer
// starts a Python child process and learns the port from the first line the child prints. In both,
// the constructor starts the server and the destructor ends it.
extern char** environ;

namespace varnis::service::testing {

// kCutShort announces the full length but sends half the body, kReset drops the connection without
// an answer, and kTrickle sends one body byte and then keeps the connection open in silence.
enum class HttpFault { kNone, kCutShort, kReset, kTrickle };

struct HttpAnswer {
  int status = 200;
  std::string body;
  HttpFault fault = HttpFault::kNone;
};

class HttpStub {
 public:
  HttpStub() {
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listen_, 16);
    // The port was left at zero for bind, so the system chose a free one, and getsockname is how
    // the stub learns it.
    socklen_t len = sizeof a;
    ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    ::pipe2(stopPipe_, O_CLOEXEC);
    // Started last, because Serve() polls the listening socket and the pipe at once.
    thread_ = std::thread([this] { Serve(); });
  }
  ~HttpStub() {
    ::write(stopPipe_[1], "x", 1);
    // The byte written to the pipe is never read, so it ends a waiting trickle and after that the
    // poll in Serve() too. The descriptors are closed after the join because the thread uses them
    // until then.
    thread_.join();
    ::close(listen_);
    ::close(stopPipe_[0]);
    ::close(stopPipe_[1]);
  }
  HttpStub(const HttpStub&) = delete;
  HttpStub& operator=(const HttpStub&) = delete;

  int port() const { return port_; }
  void Set(const std::string& path, HttpAnswer answer) {
    std::lock_guard lock(mutex_);
    answers_[path] = std::move(answer);
  }
  // Gives back a copy, since the server thread may append while the caller is still reading.
  std::vector<std::string> Requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  // One connection at a time, each ending when the answer is sent or, for
  // a trickle, when the client gives up or the stub stops.
  void Serve() {
    for (;;) {
      pollfd fds[2] = {{listen_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) continue;
      if (fds[1].revents) return;
      const int c = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      Handle(c);
    }
  }

  void Handle(int c) {
    std::string request;
    char buf[4096];
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
      pollfd p{c, POLLIN, 0};
      if (::poll(&p, 1, 5000) <= 0) break;
      const ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) break;
      request.append(buf, static_cast<size_t>(n));
    }
    // For "GET /ftp/x.txt HTTP/1.1" the path is the text between the first two blanks, /ftp/x.txt.
    // Without two blanks it is empty.
    const size_t sp1 = request.find(' ');
    const size_t sp2 = request.find(' ', sp1 + 1);
    const std::string path =
        sp1 == std::string::npos || sp2 == std::string::npos ? "" : request.substr(sp1 + 1, sp2 - sp1 - 1);
    HttpAnswer answer{404, "<html>nicht gefunden</html>", HttpFault::kNone};
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(request);
      // The answer is copied under the lock, so a slow send or a trickle does not block Set() and
      // Requests().
      if (auto it = answers_.find(path); it != answers_.end()) answer = it->second;
    }
    if (answer.fault == HttpFault::kReset) {
      // Lingering with a time of zero makes close send a reset instead of an orderly end.
      linger l{1, 0};
      ::setsockopt(c, SOL_SOCKET, SO_LINGER, &l, sizeof l);
      ::close(c);
      return;
    }
    // The length is taken before the body is shortened below: a cut body of 50000 bytes is
    // announced as 50000 while 25000 arrive.
    std::string head = "HTTP/1.1 " + std::to_string(answer.status) + " X\r\nContent-Length: " +
                       std::to_string(answer.body.size()) + "\r\nConnection: close\r\n\r\n";
    std::string body = answer.body;
    if (answer.fault == HttpFault::kCutShort) body.resize(body.size() / 2);
    if (answer.fault == HttpFault::kTrickle) body.resize(1);
    SendAll(c, head + body);
    if (answer.fault == HttpFault::kTrickle) {
      // Nothing more comes; wait for the client to give up or the stop.
      pollfd fds[2] = {{c, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
      while (::poll(fds, 2, -1) > 0) {
        if (fds[1].revents) break;
        if (::recv(c, buf, sizeof buf, 0) <= 0) break;
      }
    }
    ::shutdown(c, SHUT_WR);
    ::close(c);
  }

  static void SendAll(int c, const std::string& s) {
    size_t done = 0;
    while (done < s.size()) {
      // MSG_NOSIGNAL turns writing to a client that has gone into an error return; otherwise
      // SIGPIPE would end the test process.
      const ssize_t n = ::send(c, s.data() + done, s.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return;
      done += static_cast<size_t>(n);
    }
  }

  int listen_ = -1;
  int port_ = 0;
  int stopPipe_[2] = {-1, -1};
  std::mutex mutex_;
  std::map<std::string, HttpAnswer> answers_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

// Debian's pyftpdlib (python3-pyftpdlib, run by /usr/bin/python3) on 127.0.0.1 serving `folder` to user/password. port() is 0
// when the server could not be started.
class FtpServer {
 public:
  FtpServer(const std::string& folder, const std::string& user, const std::string& password) {
    // The script takes folder, user and password as arguments 1 to 3, binds to port 0 and prints
    // the port it was given. The flush matters, because output to a pipe would otherwise stay in
    // Python's buffer while the constructor waits.
    const std::string script =
        "import sys,logging\n"
        "logging.disable(logging.CRITICAL)\n"
        "from pyftpdlib.authorizers import DummyAuthorizer\n"
        "from pyftpdlib.handlers import FTPHandler\n"
        "from pyftpdlib.servers import FTPServer\n"
        "a=DummyAuthorizer()\n"
        "a.add_user(sys.argv[2],sys.argv[3],sys.argv[1],perm='elr')\n"
        "h=FTPHandler\n"
        "h.authorizer=a\n"
        "h.auth_failed_timeout=0\n"
        "s=FTPServer(('127.0.0.1',0),h)\n"
        "print(s.address[1],flush=True)\n"
        "s.serve_forever(timeout=0.2)\n";
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // Descriptor 1 made by dup2 lacks the close-on-exec flag, so it is the one pipe end the child
    // keeps. The parent closes its write end after the spawn, so that a child that dies early
    // shows as end of file.
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    std::vector<std::string> args{"python3", "-c", script, folder, user, password};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int rc = ::posix_spawn(&pid_, "/usr/bin/python3", &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(out[1]);
    if (rc != 0) {
      pid_ = -1;
      ::close(out[0]);
      return;
    }
    std::string line;
    char ch;
    pollfd p{out[0], POLLIN, 0};
    // Waits up to ten seconds for each character. If the child ends or stays silent, the line is
    // empty and atoi gives port 0.
    while (line.size() < 16 && ::poll(&p, 1, 10000) > 0 && ::read(out[0], &ch, 1) == 1 && ch != '\n') {
      line += ch;
    }
    ::close(out[0]);
    port_ = std::atoi(line.c_str());
  }
  ~FtpServer() {
    // The test for a positive pid matters: kill with -1 would signal every process the user may
    // signal. Waiting afterwards leaves no zombie.
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  FtpServer(const FtpServer&) = delete;
  FtpServer& operator=(const FtpServer&) = delete;
  int port() const { return port_; }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace varnis::service::testing
