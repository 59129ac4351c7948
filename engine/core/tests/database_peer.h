// Peers of the database tests: a second user of one database folder, either
// a second session of this process or a second process, driven by the same
// one-line commands so that one table of cases runs against both.
//
// The second process is this test program started anew (fork, then exec of
// /proc/self/exe) with its gtest filter set to PeerProcess.Serve and the
// pipe descriptors named in KORVEX_TEST_PEER; it may run as another user.
// Commands and replies are lines; a reply is "ok", "ok <value>" or
// "E<engine code>".
#pragma once

#include "engine/core/data_table.h"
#include "engine/core/database.h"
#include "engine/core/engine.h"
#include "engine/core/lock_file.h"
#include "engine/core/session.h"
#include "engine/core/tests/table_files_test_util.h"
#include "engine/support/engine_error.h"
#include "platform/testing/test_env.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace korvex::testing {

inline constexpr const char* kPeerEnvironment = "KORVEX_TEST_PEER";
// The user a peer runs as when it must not be able to write what root made.
inline constexpr uid_t kNobody = 65534;

// Lets another user reach the folder: every folder from it up to the test
// root gets read and search permission for others.
inline void OpenFolderToOthers(const std::string& folder) {
  namespace fs = std::filesystem;
  for (fs::path p = folder; !p.empty(); p = p.parent_path()) {
    fs::permissions(p, fs::perms::others_exec | fs::perms::others_read | fs::perms::group_exec,
                    fs::perm_options::add);
    if (p == fs::path(varnis::testing::TestRoot()) || p == p.parent_path()) break;
  }
}

// Settings every test engine gets before Startup: few retries, no waits, so
// that a refused lock is refused at once.
inline void UseShortLockRetries(TDataEngine& engine, uint16_t retries = 2, uint16_t waitMs = 0) {
  engine.TableReadLockRetryCount = engine.TableWriteLockRetryCount =
      engine.TableTransLockRetryCount = engine.LockFileLockRetryCount = retries;
  engine.TableReadLockWaitTime = engine.TableWriteLockWaitTime = engine.TableTransLockWaitTime =
      engine.LockFileLockWaitTime = waitMs;
}

// The definition of the tables the peers create: three fields (one MEMO,
// so the table has a BLOB file) and the default indexes.
inline TTableDefinition PeerTableDefinition(std::string_view password = {}) {
  TTableDefinition definition;
  definition.Fields = GoldenFields();
  definition.Options = GoldenOptions();
  definition.Password.assign(password);
  return definition;
}

class PeerScript;

// Commands that a test file adds to every peer script, the second
// process's included (it registers them while its statics are made, in
// either process): the handler answers the command, or gives an empty
// reply for a command that is not one of its own.
using PeerCommandHandler =
    std::function<std::string(PeerScript& script, const std::string& command, const std::vector<std::string>& args)>;
inline std::vector<PeerCommandHandler>& PeerCommandHandlers() {
  static std::vector<PeerCommandHandler> handlers;
  return handlers;
}
inline bool AddPeerCommands(PeerCommandHandler handler) {
  PeerCommandHandlers().push_back(std::move(handler));
  return true;
}

// Runs the commands of one peer on a session.
class PeerScript {
 public:
  explicit PeerScript(TDataSession& session) : session_(&session) {
    session_->SetLockRetryCount(2);
    session_->SetLockWaitTime(0);
  }
  ~PeerScript() {
    Extension.reset();
    if (database_ != nullptr) session_->CloseDirectory(database_);
  }

  // What added commands keep for this script (cursors and their buffers);
  // it goes before the database closes.
  std::shared_ptr<void> Extension;

  TDataDirectory& Database() { return *database_; }
  TDataSession& Session() { return *session_; }
  TDataTable& Table(const std::string& name) {
    const auto found = tables_.find(name);
    if (found == tables_.end()) throw std::runtime_error("table not open: " + name);
    return *found->second;
  }

  std::string Run(const std::string& line) {
    std::istringstream words(line);
    std::string command;
    words >> command;
    std::vector<std::string> args;
    for (std::string word; words >> word;) args.push_back(word);
    try {
      return Execute(command, args);
    } catch (const EKORVEXEngineError& e) {
      return "E" + std::to_string(e.ErrorCode());
    }
  }

 private:
  std::string Execute(const std::string& command, const std::vector<std::string>& a) {
    const auto flag = [](bool b) { return std::string(b ? "1" : "0"); };
    if (command == "open") {
      database_ = &session_->OpenDirectory(a.at(0), a.size() > 1 ? a[1] : "", true, false, false);
      return "ok " + flag(database_->ReadOnly());
    }
    if (command == "close") {
      Extension.reset();
      session_->CloseDirectory(database_);
      database_ = nullptr;
      tables_.clear();
      return "ok";
    }
    if (command == "strict") return session_->SetStrictChangeDetection(a.at(0) == "1"), "ok";
    if (const std::string reply = TableCommand(command, a); !reply.empty()) return reply;
    for (const PeerCommandHandler& handler : PeerCommandHandlers()) {
      if (std::string reply = handler(*this, command, a); !reply.empty()) return reply;
    }
    TDataDirectoryLocks& locks = database_->Locks();
    if (command == "slot") return "ok " + std::to_string(locks.GetTableLocks(a.at(0)).Slot());
    if (command == "slots") {
      std::string names;
      for (const auto& entry : locks.TableLocks()) names += entry->TableName() + ",";
      return "ok " + names;
    }
    if (command == "fileread") return locks.ReadLock(), "ok";
    if (command == "fileunread") return locks.ReadUnlock(), "ok";
    if (command == "filewrite") return locks.WriteLock(), "ok";
    if (command == "fileunwrite") return locks.WriteUnlock(), "ok";
    if (command == "dbtrans") return locks.LockTransaction(), "ok";
    if (command == "undbtrans") return locks.UnlockTransaction(), "ok";
    if (command == "dbwrite") return locks.LockDatabaseWrite(), "ok";
    if (command == "undbwrite") return locks.UnlockDatabaseWrite(), "ok";
    if (command == "read") return "ok " + flag(locks.GetTableLocks(a.at(0)).ReadLock());
    if (command == "unread") return locks.GetTableLocks(a.at(0)).ReadUnlock(), "ok";
    if (command == "write")
      return "ok " + flag(locks.GetTableLocks(a.at(0)).WriteLock(a.at(1) == "1"));
    if (command == "unwrite") return locks.GetTableLocks(a.at(0)).WriteUnlock(a.at(1) == "1"), "ok";
    if (command == "trans") return "ok " + flag(locks.GetTableLocks(a.at(0)).TransLock());
    if (command == "untrans") return locks.GetTableLocks(a.at(0)).TransUnlock(), "ok";
    throw std::runtime_error("unknown peer command: " + command);
  }

  // Commands on tables; empty for a command that is not one of them.
  std::string TableCommand(const std::string& command, const std::vector<std::string>& a) {
    const auto flag = [](bool b) { return std::string(b ? "1" : "0"); };
    const auto number = [&a](size_t i) { return std::stoi(a.at(i)); };
    if (command == "create") {
      TDataTable& table = database_->CreateTable(a.at(0), PeerTableDefinition(), false);
      database_->CloseTable(table, false, false, false, false);
      return "ok";
    }
    if (command == "opentable") {
      const bool exclusive = a.size() > 1 && a[1] == "x";
      tables_[a.at(0)] = &database_->OpenTable(a.at(0), a.at(0), false, false, false, false,
                                               false, exclusive);
      return "ok " + flag(tables_[a.at(0)]->ReadOnly);
    }
    if (command == "closetable") {
      database_->CloseTable(Table(a.at(0)), false, false, false, false);
      tables_.erase(a.at(0));
      return "ok";
    }
    // A cursor gives back the table read lock of a record lock when its
    // operation is done.
    if (command == "lockrec") {
      TDataTable& table = Table(a.at(0));
      const bool refreshed = table.LockRecord(number(1));
      table.ReadUnlockTable();
      return "ok " + flag(refreshed);
    }
    if (command == "unlockrec") return Table(a.at(0)).UnlockRecord(number(1)), "ok";
    if (command == "locktable") return "ok " + flag(Table(a.at(0)).LockTable());
    if (command == "unlocktable") return Table(a.at(0)).UnlockTable(), "ok";
    if (command == "sem") return "ok " + flag(Table(a.at(0)).LockSemaphore(number(1)));
    if (command == "unsem") return "ok " + flag(Table(a.at(0)).UnlockSemaphore(number(1)));
    if (command == "rlock") return "ok " + flag(Table(a.at(0)).ReadLockTable());
    if (command == "runlock") return Table(a.at(0)).ReadUnlockTable(), "ok";
    if (command == "wlock") return "ok " + flag(Table(a.at(0)).WriteLockTable());
    if (command == "wunlock") return Table(a.at(0)).WriteUnlockTable(), "ok";
    if (command == "check") return "ok " + flag(Table(a.at(0)).CheckForChanges());
    // A change as a cursor makes it: under the write lock, written at once
    // (kept in the cache inside a transaction).
    if (command == "setvalue") {
      TDataTable& table = Table(a.at(0));
      table.WriteLockTable();
      table.DataFile().SetLastAutoInc(number(1));
      table.WriteChanges(false, false, false, false, false);
      table.WriteUnlockTable();
      return "ok";
    }
    if (command == "value") return "ok " + std::to_string(Table(a.at(0)).DataFile().GetLastAutoInc());
    if (command == "start") {
      const std::vector<std::string> names(a.begin(), a.end());
      database_->StartTransaction(false, names.empty() ? nullptr : &names);
      return "ok";
    }
    if (command == "commit") return database_->Commit(false, a.empty() || a[0] == "1"), "ok";
    if (command == "rollback") return database_->Rollback(), "ok";
    if (command == "intransaction") return "ok " + flag(database_->InTransaction());
    if (command == "delete") return database_->DeleteTable(a.at(0)), "ok";
    if (command == "rename") return database_->RenameTable(a.at(0), *database_, a.at(1), false), "ok";
    if (command == "exists") return "ok " + flag(database_->TableExists(a.at(0), false, false));
    return {};
  }

  TDataSession* session_;
  TDataDirectory* database_ = nullptr;
  std::map<std::string, TDataTable*> tables_;
};

class Peer {
 public:
  virtual ~Peer() = default;
  virtual std::string Call(const std::string& command) = 0;
};

// A second session of this process on the test's engine.
class SessionPeer : public Peer {
 public:
  explicit SessionPeer(TDataEngine& engine)
      : engine_(&engine),
        session_(&engine.CreateSession()),
        script_(std::make_unique<PeerScript>(*session_)) {}
  ~SessionPeer() override {
    script_.reset();
    engine_->FreeSession(session_);
  }
  std::string Call(const std::string& command) override { return script_->Run(command); }

 private:
  TDataEngine* engine_;
  TDataSession* session_;
  std::unique_ptr<PeerScript> script_;
};

// This test program in a second process. With a user id, the child drops
// root to that user (and its group) before it starts anew.
class ProcessPeer : public Peer {
 public:
  // `role` names the test the child runs (another test program's own
  // second-process role).
  explicit ProcessPeer(uid_t asUser = 0, std::string_view role = "PeerProcess.Serve") {
    // A peer that died must fail the test's comparison, not end the test
    // program on its next message.
    ::signal(SIGPIPE, SIG_IGN);
    int down[2], up[2];
    // Close-on-exec, so that peers started later do not inherit this one's
    // pipes (a peer ends when its input ends); the child keeps its own ends.
    if (::pipe2(down, O_CLOEXEC) != 0 || ::pipe2(up, O_CLOEXEC) != 0)
      throw std::runtime_error("pipe");
    const std::string fds = std::to_string(down[0]) + "," + std::to_string(up[1]);
    // Everything the child needs is made before the fork: after it, only
    // async-signal-safe calls are allowed in a threaded parent.
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry(*e);
      if (entry.rfind(std::string(kPeerEnvironment) + "=", 0) == 0) continue;
      if (asUser != 0 && entry.rfind("TMPDIR=", 0) == 0) continue;
      env.push_back(entry);
    }
    env.push_back(std::string(kPeerEnvironment) + "=" + fds);
    if (asUser != 0) env.push_back("TMPDIR=/tmp");
    std::vector<char*> envp;
    for (auto& entry : env) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string program = "/proc/self/exe";
    std::string filter = "--gtest_filter=" + std::string(role);
    char* argv[] = {program.data(), filter.data(), nullptr};
    const int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);

    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) {
      ::fcntl(down[0], F_SETFD, 0);
      ::fcntl(up[1], F_SETFD, 0);
      if (devNull >= 0) ::dup2(devNull, STDOUT_FILENO);
      if (asUser != 0) {
        if (::setgroups(0, nullptr) != 0 || ::setresgid(asUser, asUser, asUser) != 0 ||
            ::setresuid(asUser, asUser, asUser) != 0)
          ::_exit(97);
      }
      ::execve(program.c_str(), argv, envp.data());
      ::_exit(98);
    }
    if (devNull >= 0) ::close(devNull);
    ::close(down[0]);
    ::close(up[1]);
    toChild_ = down[1];
    fromChild_ = up[0];
  }
  ~ProcessPeer() override {
    if (toChild_ >= 0) ::close(toChild_);
    if (fromChild_ >= 0) ::close(fromChild_);
    if (pid_ > 0) Wait();
  }
  ProcessPeer(const ProcessPeer&) = delete;
  ProcessPeer& operator=(const ProcessPeer&) = delete;

  std::string Call(const std::string& command) override {
    Send(command);
    return Receive();
  }
  // Sends without waiting for the reply (several peers at once).
  void Send(const std::string& command) {
    const std::string line = command + "\n";
    size_t done = 0;
    while (done < line.size()) {
      const ssize_t n = ::write(toChild_, line.data() + done, line.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      done += static_cast<size_t>(n);
    }
  }
  // The next reply; "gone" when the child has ended.
  std::string Receive() {
    std::string line;
    for (char c;;) {
      const ssize_t n = ::read(fromChild_, &c, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return "gone";
      if (c == '\n') return line;
      line += c;
    }
  }
  // Ends the child as a crash would.
  void Kill() {
    ::kill(pid_, SIGKILL);
    Wait();
  }

 private:
  void Wait() {
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
  }

  pid_t pid_ = -1;
  int toChild_ = -1;
  int fromChild_ = -1;
};

// The second user of a test: a session of this process or another process,
// on a folder or (sessions only) on the in-memory database.
enum class SecondUser { kSession, kProcess, kMemorySession };

inline auto EverySecondUser() {
  return ::testing::Values(SecondUser::kSession, SecondUser::kProcess, SecondUser::kMemorySession);
}

inline std::string SecondUserName(const ::testing::TestParamInfo<SecondUser>& info) {
  switch (info.param) {
    case SecondUser::kSession: return "SecondSession";
    case SecondUser::kProcess: return "SecondProcess";
    default: return "MemoryDatabase";
  }
}

// One row of a table of lock conflicts: the peer takes a lock, I try mine,
// which is refused with `refused` (nullptr: granted) until the peer gives
// its lock back.
struct LockConflict {
  const char* name;
  const char* peerTakes;
  const char* peerGives;
  const char* iTry;
  const char* iGive;  // nullptr: nothing to give back
  const char* refused;
};

inline void CheckConflicts(PeerScript& me, Peer& peer, std::span<const LockConflict> conflicts) {
  const auto ok = [](const std::string& reply) { return reply.substr(0, 2) == "ok"; };
  for (const LockConflict& c : conflicts) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(ok(peer.Call(c.peerTakes)));
    const std::string tried = me.Run(c.iTry);
    if (c.refused != nullptr) {
      EXPECT_EQ(tried, c.refused);
      EXPECT_TRUE(ok(peer.Call(c.peerGives)));
      EXPECT_TRUE(ok(me.Run(c.iTry)));  // free once given back
    } else {
      EXPECT_TRUE(ok(tried)) << tried;
      EXPECT_TRUE(ok(peer.Call(c.peerGives)));
    }
    if (c.iGive != nullptr) {
      EXPECT_TRUE(ok(me.Run(c.iGive)));
    }
  }
}

// A started engine with short lock retries, my session and its script, a
// folder for the database, and the second users.
class DatabaseFixture {
 protected:
  DatabaseFixture() {
    UseShortLockRetries(engine_);
    engine_.Startup(kDefaultLockFileName, TServerSettings{});
    session_ = &engine_.CreateSession();
    me_ = std::make_unique<PeerScript>(*session_);
  }
  ~DatabaseFixture() { me_.reset(); }

  // A second process, started with `boot` (retries, large files, wait).
  std::unique_ptr<ProcessPeer> StartProcess(uid_t asUser = 0,
                                            const std::string& boot = "boot 2 0 0") {
    auto peer = std::make_unique<ProcessPeer>(asUser);
    EXPECT_EQ(peer->Call(boot), "ok");
    return peer;
  }
  std::unique_ptr<Peer> MakePeer(SecondUser second) {
    if (second == SecondUser::kProcess) return StartProcess();
    return std::make_unique<SessionPeer>(engine_);
  }
  std::string OpenCommand(SecondUser second) const {
    return second == SecondUser::kMemorySession ? "open Memory" : "open db " + dir_.path();
  }

  varnis::testing::TempDir dir_;
  TDataEngine engine_;
  TDataSession* session_ = nullptr;
  std::unique_ptr<PeerScript> me_;
};

}  // namespace korvex::testing
