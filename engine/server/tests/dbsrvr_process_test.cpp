// The real dbsrvr program, run as a separate process in a folder of its
// own: its first start, its refusals, and its stop on SIGTERM and SIGINT.
// The test follows the program through its standard error (a pipe), never
// by the clock.
#include "engine/core/engine.h"
#include "engine/core/remote_message.h"
#include "engine/core/engine_services.h"
#include "engine/server/dbsrvr_program.h"
#include "engine/server/tests/raw_client.h"
#include "engine/support/engine_error.h"
#include "engine/support/os_sockets.h"
#include "platform/testing/test_env.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

// Starts the built dbsrvr executable with fork and execve, follows its messages through a pipe and
// stops it with signals. The fixture looks after one child at a time: a test calls Start, waits
// for a line where it expects the program to run, sends a signal and calls Finish, which gathers
// the remaining output and the exit code and makes room for the next Start. Text that has been
// read but not yet split into lines is shared between the waiting and the finishing step. The last
// two tests call the argument parser and the secret file reader directly, without a process.
extern char** environ;

namespace korvex {
namespace {

using varnis::testing::ReadFileBytes;
using varnis::testing::TempDir;

class DbsrvrProcess : public ::testing::Test {
 protected:
  // A test that ends early at a failed assertion leaves its program running, so it is killed and
  // collected here. The check of pid_ is essential: kill with -1 would signal every process the
  // user may reach.
  void TearDown() override {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (stderr_ >= 0) close(stderr_);
  }

  // Starts the program in the test folder with the arguments and the extra
  // environment entries; its standard error comes through a pipe.
  void Start(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv = {}) {
    std::vector<std::string> env;
    // Settings of the program in the developer's own environment, such as a password, would change
    // what the tests see, so they are left out; 7 is the length of "DBSRVR_".
    for (char** e = environ; *e != nullptr; ++e)
      if (std::strncmp(*e, "DBSRVR_", 7) != 0) env.emplace_back(*e);
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    std::vector<std::string> argStrings = {DBSRVR_EXECUTABLE};
    argStrings.insert(argStrings.end(), args.begin(), args.end());

    int fds[2];
    // Close-on-exec keeps the two original descriptors out of the new program. The copy that dup2
    // puts on standard error does not inherit the flag and stays open.
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    std::vector<char*> argv;
    // The pointers lead into the strings of argStrings and env, which must not change or go away
    // before execve. All of this is built before the fork because allocating memory in the child
    // would not be async-signal-safe.
    for (std::string& a : argStrings) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    const std::string folder = dir_.path();
    pid_ = fork();
    ASSERT_GE(pid_, 0);
    if (pid_ == 0) {
      // Only async-signal-safe calls between fork and exec.
      if (chdir(folder.c_str()) != 0 || dup2(fds[1], STDERR_FILENO) < 0) _exit(126);
      // Returns only on failure. Finish() then reports 127, while 126 means that the folder or the
      // pipe could not be set up.
      execve(argv[0], argv.data(), envp.data());
      _exit(127);
    }
    // As long as the parent held the writing end too, reading would never reach the end of the
    // output and Finish() would hang.
    close(fds[1]);
    stderr_ = fds[0];
  }

  // Reads standard error until a line matches or the program ends; the
  // bound only keeps a broken program from hanging the test.
  bool WaitForLine(const std::regex& pattern, std::smatch& match) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
      size_t end;
      // One read may bring several lines or only part of one. Complete lines are taken out one by
      // one and the rest waits in pending_; lines behind a match stay there for the next call or
      // for Finish().
      while ((end = pending_.find('\n')) != std::string::npos) {
        const std::string line = pending_.substr(0, end);
        pending_.erase(0, end + 1);
        output_ += line + "\n";
        // The match keeps iterators into the text it searched, so the line has to live in a member
        // and not in the local variable. The match is good until the next line is read.
        lastLine_ = line;
        if (std::regex_search(lastLine_, match, pattern)) return true;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd fd{stderr_, POLLIN, 0};
      // Each round waits only for the time that is left, so a program that keeps printing other
      // lines cannot stretch the limit.
      if (left.count() <= 0 || poll(&fd, 1, static_cast<int>(left.count())) <= 0) return false;
      char buffer[4096];
      const ssize_t n = read(stderr_, buffer, sizeof buffer);
      // 0 is the end of the output: the program has ended without printing the line.
      if (n <= 0) return false;
      pending_.append(buffer, static_cast<size_t>(n));
    }
  }

  // The ports of the "listening on" line.
  bool WaitUntilListening(uint16_t& mainPort, uint16_t& adminPort) {
    std::smatch match;
    if (!WaitForLine(std::regex("listening on 127\\.0\\.0\\.1 port (\\d+) \\(main\\) and "
                                "127\\.0\\.0\\.1 port (\\d+) \\(administration\\)"),
                     match))
      return false;
    mainPort = static_cast<uint16_t>(std::stoi(match[1]));
    adminPort = static_cast<uint16_t>(std::stoi(match[2]));
    return true;
  }

  // The rest of standard error, then the exit code (128 + signal when a
  // signal ended the program).
  int Finish() {
    // Reads to the end before waiting for the process, because a program blocked on a full pipe
    // would never exit. The call has no time limit, so the program must be ending by itself or
    // have been sent a signal.
    char buffer[4096];
    ssize_t n;
    while ((n = read(stderr_, buffer, sizeof buffer)) > 0) pending_.append(buffer, static_cast<size_t>(n));
    output_ += pending_;
    pending_.clear();
    int status = 0;
    // A signal may interrupt the wait before the child has ended; only that case is tried again.
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    // The process has been collected and the system may give its number to another one, so
    // TearDown must not signal it.
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  std::string SecretFile(const std::string& name, const std::string& contents, mode_t mode) {
    const std::string path = dir_.Write(name, contents);
    chmod(path.c_str(), mode);
    return path;
  }

  TempDir dir_;
  pid_t pid_ = -1;
  int stderr_ = -1;
  std::string pending_;
  std::string output_;
  std::string lastLine_;
};

// Port 0 lets the system pick a free port, so the tests do not depend on fixed ones; the real
// numbers are read from the "listening on" line.
const std::vector<std::string> kEphemeralPorts = {"--main-port", "0", "--admin-port", "0"};

TEST_F(DbsrvrProcess, AFirstStartWithoutAdministratorPasswordIsRefused) {
  Start(kEphemeralPorts);
  EXPECT_EQ(Finish(), 1);
  EXPECT_NE(output_.find("no administrator password was given for the first start"),
            std::string::npos)
      << output_;
  EXPECT_NE(output_.find("DBSRVR_ADMIN_PASSWORD"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(dir_.File("dbsrvr.scf")));
  // The refusal is in the log file too.
  EXPECT_NE(ReadFileBytes(dir_.File("dbsrvr.log")).find("not started"), std::string::npos);
}

TEST_F(DbsrvrProcess, StartsListensAndStopsOnSigtermThenOnSigint) {
  Start(kEphemeralPorts, {"DBSRVR_ADMIN_PASSWORD=first secret"});
  uint16_t mainPort = 0, adminPort = 0;
  ASSERT_TRUE(WaitUntilListening(mainPort, adminPort)) << output_;
  struct stat st;
  ASSERT_EQ(stat(dir_.File("dbsrvr.scf").c_str(), &st), 0);
  // The mask removes the file type, leaving the permissions: the owner may read and write, nobody
  // else anything.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The administrator password must not stand in the configuration file as readable text.
  EXPECT_EQ(ReadFileBytes(dir_.File("dbsrvr.scf")).find("first secret"), std::string::npos);

  // A connect request is accepted.
  TDataEngine engine;
  const OSSocket socket = ConnectSocket("127.0.0.1", mainPort);
  ASSERT_NE(socket, kInvalidSocket);
  TStopSignal stop;
  TSocketTransport transport(socket, stop);
  TRemoteMessage request;
  // The request is put together by hand, field by field, and the order of the writes is the order
  // in the message.
  request.Begin(0);
  request.WriteVersion(42900);
  request.WriteFlag(false);
  request.WriteShortText("host");
  request.WriteUInt32(1);
  request.Finish(engine, engine.EngineSignatureDigest(), 0, 42900, nullptr);
  ASSERT_TRUE(SendMessage(transport, request, 10000));
  TRemoteMessage reply;
  ASSERT_EQ(ReceiveMessage(transport, reply, engine.EngineSignatureDigest(), 10000),
            TReceiveResult::kReceived);
  reply.Decode(engine, nullptr);
  EXPECT_EQ(reply.Code(), 0);
  CloseSocket(socket);
  EXPECT_NE(ConnectSocket("127.0.0.1", adminPort), kInvalidSocket);

  kill(pid_, SIGTERM);
  // 0 shows that the program handled the signal and left in an orderly way; ended by SIGTERM
  // itself it would give 128 + 15 = 143.
  EXPECT_EQ(Finish(), 0) << output_;
  EXPECT_NE(output_.find("stopping on SIGTERM"), std::string::npos);
  EXPECT_NE(output_.find("Stopping server on address 127.0.0.1"), std::string::npos);
  EXPECT_NE(output_.find("dbsrvr: stopped"), std::string::npos);
  EXPECT_EQ(ConnectSocket("127.0.0.1", mainPort), kInvalidSocket);
  const std::string log = ReadFileBytes(dir_.File("dbsrvr.log"));
  EXPECT_NE(log.find("Starting server on address 127.0.0.1 and port 0"), std::string::npos);
  EXPECT_NE(log.find("dbsrvr: stopped"), std::string::npos);

  // The second start reads the file and needs no password.
  output_.clear();
  // The output was cleared first, so the checks below cannot be met by text of the first run.
  Start(kEphemeralPorts);
  ASSERT_TRUE(WaitUntilListening(mainPort, adminPort)) << output_;
  kill(pid_, SIGINT);
  EXPECT_EQ(Finish(), 0) << output_;
  EXPECT_NE(output_.find("stopping on SIGINT"), std::string::npos);
}

TEST_F(DbsrvrProcess, PasswordFilesMustBePrivate) {
  const std::string open = SecretFile("open.pw", "secret\n", 0644);
  Start({"--main-port", "0", "--admin-port", "0", "--admin-password-file", open});
  EXPECT_EQ(Finish(), 1);
  EXPECT_NE(output_.find("nobody else may read or write"), std::string::npos) << output_;
  // Nothing was written, so the next start is still a first one and really has to take the
  // password from its file.
  EXPECT_FALSE(std::filesystem::exists(dir_.File("dbsrvr.scf")));

  const std::string closed = SecretFile("closed.pw", "secret\n", 0600);
  Start({"--main-port", "0", "--admin-port", "0", "--admin-password-file", closed});
  uint16_t mainPort = 0, adminPort = 0;
  ASSERT_TRUE(WaitUntilListening(mainPort, adminPort)) << output_;
  kill(pid_, SIGTERM);
  EXPECT_EQ(Finish(), 0);
}

TEST_F(DbsrvrProcess, TheBuiltInConfigurationPasswordIsRefusedBeyondLoopback) {
  Start({"--main-address", "", "--main-port", "0", "--admin-port", "0"},
        {"DBSRVR_ADMIN_PASSWORD=secret"});
  // The administrator password is given, so the refusal comes from the address and the default
  // configuration password.
  EXPECT_EQ(Finish(), 1);
  EXPECT_NE(output_.find("built-in default"), std::string::npos) << output_;

  // Nor may the built-in message key, under which logins travel.
  Start({"--main-address", "", "--main-port", "0", "--admin-port", "0"},
        {"DBSRVR_ADMIN_PASSWORD=secret", "DBSRVR_CONFIG_PASSWORD=own config password"});
  EXPECT_EQ(Finish(), 1);
  EXPECT_NE(output_.find("The encryption password is the built-in default"), std::string::npos)
      << output_;

  // With passwords of its own it may listen on every address.
  Start({"--main-address", "", "--main-port", "0", "--admin-port", "0"},
        {"DBSRVR_ADMIN_PASSWORD=secret", "DBSRVR_CONFIG_PASSWORD=own config password",
         "DBSRVR_ENCRYPTION_PASSWORD=own message key"});
  std::smatch match;
  ASSERT_TRUE(WaitForLine(std::regex("listening on  port \\d+ \\(main\\)"), match)) << output_;
  kill(pid_, SIGTERM);
  EXPECT_EQ(Finish(), 0);

  // Another configuration password cannot read the file, which stays as it is.
  const std::string before = ReadFileBytes(dir_.File("dbsrvr.scf"));
  // These arguments leave the address on loopback, so the rules for default passwords do not apply
  // and the wrong password is what stops the start.
  Start(kEphemeralPorts, {"DBSRVR_CONFIG_PASSWORD=wrong"});
  EXPECT_EQ(Finish(), 1);
  EXPECT_NE(output_.find("Configuration file corrupted or invalid"), std::string::npos) << output_;
  EXPECT_EQ(ReadFileBytes(dir_.File("dbsrvr.scf")), before);
}

TEST_F(DbsrvrProcess, TheEncryptionPasswordComesFromAPrivateFileAndKeysTheLogins) {
  const std::string key = SecretFile("key.pw", "our message key\n", 0600);
  Start({"--main-port", "0", "--admin-port", "0", "--encryption-password-file", key},
        {"DBSRVR_ADMIN_PASSWORD=admin secret"});
  uint16_t mainPort = 0, adminPort = 0;
  ASSERT_TRUE(WaitUntilListening(mainPort, adminPort)) << output_;
  TDataEngine engine;
  // A client with the server's key logs in; one with the built-in key
  // cannot even be read.
  testing::RawClient keyed(engine, adminPort, "our message key");
  ASSERT_EQ(keyed.Connect(true), 0);
  EXPECT_EQ(keyed.Login("Admin", "admin secret"), 0);
  testing::RawClient builtIn(engine, adminPort, DefaultServerSettings().ServerEncryptionPassword);
  // The connect step succeeds even with the wrong key; the difference shows only at the login.
  ASSERT_EQ(builtIn.Connect(true), 0);
  // (Its messages are garbage to the server, and the server's to it.)
  int code = -2;
  // Either outcome is right: an exception leaves the code at -2, and a reply has to carry an
  // error. Only a login answered with 0 would fail the test.
  try {
    code = builtIn.Login("Admin", "admin secret");
  } catch (const std::exception&) {
  }
  EXPECT_NE(code, 0);
  kill(pid_, SIGTERM);
  EXPECT_EQ(Finish(), 0) << output_;
  // A key file others may read is refused like the other password files.
  chmod(key.c_str(), 0644);
  // The contents are the same as before and only the mode has changed, so the refusal is about who
  // may read the file.
  Start({"--main-port", "0", "--admin-port", "0", "--encryption-password-file", key});
  EXPECT_EQ(Finish(), 1);
  EXPECT_NE(output_.find("nobody else may read or write"), std::string::npos) << output_;
}

TEST(DbsrvrArguments, CommandLines) {
  struct Case {
    std::vector<const char*> args;
    bool ok;
    const char* error;
  };
  // Values may follow as a word of their own or after "=". 65536 is one more than the highest
  // port, and "12x" must not pass as 12. On success the error text stays empty.
  const Case cases[] = {
      {{}, true, ""},
      {{"--config", "server1", "--main-port=12345", "--admin-address", "::1"}, true, ""},
      {{"--main-port", "65536"}, false, "not a port number: 65536"},
      {{"--main-port", "12x"}, false, "not a port number: 12x"},
      {{"--admin-port"}, false, "option --admin-port needs a value"},
      {{"--password", "x"}, false, "unknown option --password"},
      {{"--config="}, false, "the configuration file needs a name"},
  };
  for (const Case& c : cases) {
    // The parser gets a list as main does, with the program name first.
    std::vector<const char*> argv = {"dbsrvr"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(argv.size());
    TDbsrvrOptions options;
    std::string error;
    EXPECT_EQ(ParseDbsrvrArguments(static_cast<int>(argv.size()), argv.data(), options, error), c.ok);
    EXPECT_EQ(error, c.error);
  }
  TDbsrvrOptions options;
  std::string error;
  const char* argv[] = {"dbsrvr", "--config", "server1", "--main-port=12345"};
  ASSERT_TRUE(ParseDbsrvrArguments(4, argv, options, error));
  EXPECT_EQ(options.ConfigFile, "server1");
  EXPECT_EQ(options.MainPort, 12345);
  // Options that were not given keep their defaults, here the main address and the admin port.
  EXPECT_EQ(options.MainAddress, "127.0.0.1");
  EXPECT_EQ(options.AdminPort, 12006);
}

TEST(DbsrvrArguments, SecretFiles) {
  TempDir dir;
  struct Case {
    const char* contents;
    mode_t mode;
    bool ok;
    const char* secret;
  };
  // Only the first line counts, without its line end, be it "\n" or "\r\n"; spaces inside it stay.
  // An empty first line is no secret. 0640 lets the group read and 0606 lets others read and
  // write, and either is refused with the secret left empty.
  const Case cases[] = {
      {"pass word\nignored\n", 0600, true, "pass word"},
      {"windows\r\n", 0400, true, "windows"},
      {"no newline", 0600, true, "no newline"},
      {"\n", 0600, false, ""},
      {"secret", 0640, false, ""},
      {"secret", 0606, false, ""},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(index);
    const std::string path = dir.Write("secret" + std::to_string(index++), c.contents);
    chmod(path.c_str(), c.mode);
    std::string secret, error;
    EXPECT_EQ(ReadSecretFile(path, secret, error), c.ok) << error;
    EXPECT_EQ(secret, c.secret);
  }
  std::string secret, error;
  EXPECT_FALSE(ReadSecretFile(dir.File("missing"), secret, error));
  const std::string target = dir.Write("target", "secret");
  // The target would be accepted under its own name, so the refusal below is due to the link
  // alone.
  chmod(target.c_str(), 0600);
  std::filesystem::create_symlink(target, dir.File("link"));
  EXPECT_FALSE(ReadSecretFile(dir.File("link"), secret, error));  // no links followed
  EXPECT_FALSE(ReadSecretFile(dir.path(), secret, error));        // no folders
}

}  // namespace
}  // namespace korvex
