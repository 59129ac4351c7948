// The lock file between two users of one database: a second session of this
// process, a second process (fork and exec), and eight processes that start
// together. Retries are cut to two tries without waits through the engine's
// settings, so a refused lock is refused at once.
#include "engine/core/lock_file.h"

#include "engine/core/database.h"
#include "engine/core/engine.h"
#include "engine/core/session.h"
#include "engine/core/tests/database_peer.h"
#include "platform/core/byte_codec.h"
#include "platform/testing/test_env.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <climits>
#include <filesystem>
#include <fstream>

namespace korvex {
namespace {

using testing::OpenFolderToOthers;
using testing::Peer;
using testing::PeerScript;
using testing::ProcessPeer;
using testing::SecondUser;
using testing::SessionPeer;
using varnis::testing::ReadFileBytes;
using varnis::testing::TempDir;

using testing::kNobody;

// The bytes of a lock file holding `names` with change counter `counter`.
std::string LockFileBytes(int32_t counter, const std::vector<std::string>& names) {
  std::string list;
  for (const auto& name : names) list += static_cast<char>(name.size()) + name;
  std::string bytes;
  varnis::platform::PutFixed32(bytes, static_cast<uint32_t>(counter));
  varnis::platform::PutFixed32(bytes, static_cast<uint32_t>(list.size() + 4));
  return bytes + list;
}

int32_t CounterOf(const std::string& bytes) {
  return static_cast<int32_t>(varnis::platform::DecodeFixed32(
      reinterpret_cast<const uint8_t*>(bytes.data())));
}

class LockFileFixture : public testing::DatabaseFixture {
 protected:
  std::string LockFilePath() const { return dir_.File("korvex.lck"); }
};

class LockFileTest : public LockFileFixture, public ::testing::TestWithParam<SecondUser> {
 protected:
  void SetUp() override {
    peer_ = MakePeer(GetParam());
    open_ = OpenCommand(GetParam());
  }
  void TearDown() override { peer_.reset(); }

  std::unique_ptr<Peer> peer_;
  std::string open_;
};

TEST_P(LockFileTest, SlotsAgreeWhicheverUserAsksFirst) {
  if (GetParam() != SecondUser::kMemorySession) {
    dir_.Write("Alpha.dat", "");
    dir_.Write("beta.dat", "");
    dir_.Write("notes.txt", "");
  }
  ASSERT_EQ(me_->Run(open_), "ok 0");
  ASSERT_EQ(peer_->Call(open_), "ok 0");
  const std::string existing = GetParam() == SecondUser::kMemorySession ? "" : "Alpha,beta,";
  EXPECT_EQ(me_->Run("slots"), "ok " + existing);
  EXPECT_EQ(peer_->Call("slots"), "ok " + existing);

  const int first = GetParam() == SecondUser::kMemorySession ? 1 : 3;
  EXPECT_EQ(peer_->Call("slot orders"), "ok " + std::to_string(first));
  EXPECT_EQ(me_->Run("slot items"), "ok " + std::to_string(first + 1));
  EXPECT_EQ(me_->Run("slot ORDERS"), "ok " + std::to_string(first));  // keys ignore case
  EXPECT_EQ(peer_->Call("slot items"), "ok " + std::to_string(first + 1));
  EXPECT_EQ(peer_->Call("slots"), me_->Run("slots"));

  // A later user of the database finds the same slots in the file.
  SessionPeer later(engine_);
  ASSERT_EQ(later.Call(open_), "ok 0");
  EXPECT_EQ(later.Call("slot items"), "ok " + std::to_string(first + 1));
}


TEST_P(LockFileTest, LocksOfOneUserHoldOffTheOtherUntilReleased) {
  // With the transaction byte, a table write lock that cannot take it
  // raises the write lock's code (10227), naming the table.
  const testing::LockConflict conflicts[] = {
      {"read beside read", "read t", "unread t", "read t", "unread t", nullptr},
      {"read beside read of another table", "read t", "unread t", "read u", "unread u", nullptr},
      {"write against read", "read t", "unread t", "write t 1", "unwrite t 1", "E10227"},
      {"read against write", "write t 1", "unwrite t 1", "read t", "unread t", "E10225"},
      {"write against write", "write t 0", "unwrite t 0", "write t 0", "unwrite t 0", "E10227"},
      {"transaction byte against transaction", "trans t", "untrans t", "trans t", "untrans t",
       "E10229"},
      {"write with transaction byte against transaction", "trans t", "untrans t", "write t 1",
       "unwrite t 1", "E10227"},
      {"transaction against database transaction", "dbtrans", "undbtrans", "trans t", "untrans t",
       "E10229"},
      {"database transaction against transaction", "trans t", "untrans t", "dbtrans", "undbtrans",
       "E10229"},
      {"read against database write", "dbwrite", "undbwrite", "read t", "unread t", "E10225"},
      {"database write against read", "read t", "unread t", "dbwrite", "undbwrite", "E10229"},
      {"lock-file write against read", "fileread", "fileunread", "filewrite", "fileunwrite",
       "E10223"},
      {"lock-file read against write", "filewrite", "fileunwrite", "fileread", "fileunread",
       "E10221"},
      {"new slot against lock-file read", "fileread", "fileunread", "slot fresh", nullptr,
       "E10223"},
  };
  ASSERT_EQ(me_->Run(open_), "ok 0");
  ASSERT_EQ(peer_->Call(open_), "ok 0");
  testing::CheckConflicts(*me_, *peer_, conflicts);
}

TEST_P(LockFileTest, HeldLocksAreNotTakenTwiceAndAFailedWriteGivesItsByteBack) {
  ASSERT_EQ(me_->Run(open_), "ok 0");
  ASSERT_EQ(peer_->Call(open_), "ok 0");
  EXPECT_EQ(me_->Run("read t"), "ok 1");
  EXPECT_EQ(me_->Run("read t"), "ok 0");
  EXPECT_EQ(me_->Run("unread t"), "ok");
  EXPECT_EQ(me_->Run("write t 1"), "ok 1");  // took the transaction byte
  EXPECT_EQ(me_->Run("write t 1"), "ok 0");
  EXPECT_EQ(me_->Run("read t"), "ok 0");     // covered by the write lock
  EXPECT_EQ(me_->Run("unwrite t 1"), "ok");

  // The peer's read byte keeps my write region; my transaction byte, taken
  // first, is given back, so the peer can take it.
  ASSERT_EQ(peer_->Call("read t"), "ok 1");
  EXPECT_EQ(me_->Run("write t 1"), "E10227");
  EXPECT_EQ(peer_->Call("trans t"), "ok 1");
  EXPECT_EQ(peer_->Call("untrans t"), "ok");
  EXPECT_EQ(peer_->Call("unread t"), "ok");
}

INSTANTIATE_TEST_SUITE_P(Users, LockFileTest, testing::EverySecondUser(), testing::SecondUserName);

class LockFileProcesses : public LockFileFixture, public ::testing::Test {};

TEST_F(LockFileProcesses, AKilledHolderFreesItsLocksAtOnce) {
  auto peer = StartProcess();
  const std::string open = "open db " + dir_.path();
  ASSERT_EQ(peer->Call(open), "ok 0");
  ASSERT_EQ(me_->Run(open), "ok 0");
  ASSERT_EQ(peer->Call("write t 1"), "ok 1");
  ASSERT_EQ(me_->Run("read t"), "E10225");
  ASSERT_EQ(peer->Call("fileread"), "ok");
  ASSERT_EQ(me_->Run("filewrite"), "E10223");
  peer->Kill();
  EXPECT_EQ(me_->Run("filewrite"), "ok");
  EXPECT_EQ(me_->Run("fileunwrite"), "ok");
  EXPECT_EQ(me_->Run("write t 1"), "ok 1");
}

TEST_F(LockFileProcesses, EightProcessesStartingTogetherShareOneFileAndOneList) {
  dir_.Write("one.dat", "");
  dir_.Write("two.dat", "");
  constexpr int kPeers = 8;
  std::vector<std::unique_ptr<ProcessPeer>> peers;
  // Started together; they wait for each other's lock-file locks as they
  // would in use.
  for (int i = 0; i < kPeers; ++i) peers.push_back(std::make_unique<ProcessPeer>());
  for (auto& peer : peers) peer->Send("boot 32768 0 1");
  for (auto& peer : peers) ASSERT_EQ(peer->Receive(), "ok");
  // All open at once: whoever creates the file, nobody ends read-only.
  for (auto& peer : peers) peer->Send("open db " + dir_.path());
  for (auto& peer : peers) EXPECT_EQ(peer->Receive(), "ok 0");
  // Each asks for three new tables, starting at a different one.
  const std::vector<std::string> tables = {"x", "y", "z"};
  for (int i = 0; i < kPeers; ++i)
    for (size_t k = 0; k < tables.size(); ++k)
      peers[i]->Send("slot " + tables[(i + k) % tables.size()]);
  for (auto& peer : peers)
    for (size_t k = 0; k < tables.size(); ++k) EXPECT_EQ(peer->Receive().substr(0, 2), "ok");
  const std::string agreed = peers[0]->Call("slots");
  for (auto& peer : peers) EXPECT_EQ(peer->Call("slots"), agreed);
  EXPECT_EQ(agreed.substr(0, 11), "ok one,two,");
  EXPECT_EQ(agreed.size(), std::string("ok one,two,x,y,z,").size());
}

TEST_F(LockFileProcesses, ALockFileNobodyCanWriteMakesTheDatabaseReadOnlyWithoutLocking) {
  dir_.Write("korvex.lck", LockFileBytes(1, {"t"}));
  ASSERT_EQ(::chmod(LockFilePath().c_str(), 0444), 0);
  auto peer = StartProcess();
  const std::string open = "open db " + dir_.path();
  EXPECT_EQ(me_->Run(open), "ok 1");
  EXPECT_EQ(peer->Call(open), "ok 1");
  // Nobody can write, so no lock is needed, and none is ever refused.
  EXPECT_EQ(peer->Call("write t 1"), "ok 1");
  EXPECT_EQ(me_->Run("write t 1"), "ok 1");
  EXPECT_EQ(me_->Run("dbtrans"), "ok");
  EXPECT_EQ(peer->Call("dbtrans"), "ok");
  EXPECT_EQ(me_->Run("slot brandnew").substr(0, 2), "ok");
  EXPECT_EQ(ReadFileBytes(LockFilePath()), LockFileBytes(1, {"t"}));  // nothing written

  const TDataDirectory& database = *session_->Directories().front();
  try {
    database.CheckWritable("t");
    ADD_FAILURE() << "a read-only database accepted a change";
  } catch (const EKORVEXEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), KORVEX_OSEACCES);
    EXPECT_EQ(e.ErrorTableName(), "t");
    EXPECT_EQ(e.ErrorDatabaseName(), dir_.path());
  }
}

class OtherUser : public LockFileProcesses {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to start a process as another user";
    OpenFolderToOthers(dir_.path());
  }
};

TEST_F(OtherUser, AFolderItCannotWriteGivesItAReadOnlyDatabaseAtOnce) {
  auto peer = StartProcess(kNobody);
  EXPECT_EQ(peer->Call("open db " + dir_.path()), "ok 1");
  EXPECT_FALSE(std::filesystem::exists(LockFilePath()));
}

TEST_F(OtherUser, ALockFileItCanOnlyReadStillTakesReadLocks) {
  const std::string open = "open db " + dir_.path();
  ASSERT_EQ(me_->Run(open), "ok 0");  // makes the lock file, writable by its owner only
  ASSERT_EQ(::chmod(LockFilePath().c_str(), 0644), 0);
  ASSERT_EQ(me_->Run("slot t"), "ok 1");
  auto reader = StartProcess(kNobody);
  ASSERT_EQ(reader->Call(open), "ok 1");  // read-only for this user only

  // Its read locks keep the owner's writes off, and the owner's write locks
  // keep its reads off.
  EXPECT_EQ(me_->Run("write t 1"), "ok 1");
  EXPECT_EQ(reader->Call("read t"), "E10225");
  EXPECT_EQ(me_->Run("unwrite t 1"), "ok");
  EXPECT_EQ(reader->Call("read t"), "ok 1");
  EXPECT_EQ(me_->Run("write t 1"), "E10227");
  EXPECT_EQ(reader->Call("unread t"), "ok");
  // Write-type locks are refused at once, not waited for.
  EXPECT_EQ(reader->Call("filewrite"), "E10223");

  // A table without a slot: the reader holds it through the lock file, so
  // nobody can add the slot meanwhile.
  EXPECT_EQ(reader->Call("read fresh"), "ok 1");
  EXPECT_EQ(me_->Run("slot fresh"), "E10223");
  EXPECT_EQ(reader->Call("unread fresh"), "ok");
  EXPECT_EQ(me_->Run("slot fresh"), "ok 2");
  // Once the slot exists the reader uses it.
  EXPECT_EQ(reader->Call("read fresh"), "ok 1");
  EXPECT_EQ(me_->Run("write fresh 1"), "E10227");
  EXPECT_EQ(me_->Run("slot other"), "ok 3");  // the lock file itself is free
  EXPECT_EQ(reader->Call("unread fresh"), "ok");
}

class LockFileList : public LockFileFixture, public ::testing::Test {};

TEST_F(LockFileList, TheChangeCounterWrapsFromMaxIntToOne) {
  dir_.Write("korvex.lck", LockFileBytes(INT_MAX, {"t"}));
  ASSERT_EQ(me_->Run("open db " + dir_.path()), "ok 0");
  EXPECT_EQ(me_->Run("slot u"), "ok 2");
  EXPECT_EQ(ReadFileBytes(LockFilePath()), LockFileBytes(1, {"t", "u"}));
  EXPECT_EQ(CounterOf(ReadFileBytes(LockFilePath())), 1);
}

TEST_F(LockFileList, TheDatabaseHoldsAtMost4096Tables) {
  std::vector<std::string> names;
  for (int i = 1; i < 4096; ++i) names.push_back("t" + std::to_string(i));
  dir_.Write("korvex.lck", LockFileBytes(7, names));
  ASSERT_EQ(me_->Run("open db " + dir_.path()), "ok 0");
  EXPECT_EQ(me_->Run("slot last"), "ok 4096");
  EXPECT_EQ(me_->Run("slot t17"), "ok 17");
  TDataDirectoryLocks& locks = session_->Directories().front()->Locks();
  try {
    locks.GetTableLocks("one too many");
    ADD_FAILURE() << "a 4097th slot was given";
  } catch (const EKORVEXEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), KORVEX_DATABASEFULL);
    EXPECT_EQ(std::string(e.what()),
              "KORVEX Engine Error # 9480 The database '" + dir_.path() +
                  "' is full and cannot contain any more tables");
  }
}

TEST_F(LockFileList, ErrorsNameTheTableAndTheDatabase) {
  SessionPeer other(engine_);
  const std::string open = "open db " + dir_.path();
  ASSERT_EQ(me_->Run(open), "ok 0");
  ASSERT_EQ(other.Call(open), "ok 0");
  ASSERT_EQ(other.Call("write Orders 1"), "ok 1");
  TDataTableLocks& entry = session_->Directories().front()->Locks().GetTableLocks("Orders");
  try {
    entry.ReadLock();
    ADD_FAILURE() << "read lock granted under another user's write lock";
  } catch (const EKORVEXEngineError& e) {
    EXPECT_EQ(std::string(e.what()), "KORVEX Engine Error # 10225 Cannot read lock the table 'Orders'");
    EXPECT_EQ(e.ErrorDatabaseName(), dir_.path());
  }
  EXPECT_EQ(entry.Flags(), 0);  // nothing held after a refusal
}

}  // namespace
}  // namespace korvex
