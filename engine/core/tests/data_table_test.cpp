// Shared open tables between two users of one database: a second session of
// this process, a second process (fork and exec), and the in-memory
// database: record, table and semaphore locks, the table's read and write
// locks, change detection, transactions, and what a database refuses while
// a table is open. Lock retries are cut through the engine's and the
// session's settings, so a refused lock is refused at once.
#include "engine/core/data_table.h"

#include "engine/core/database.h"
#include "engine/core/engine.h"
#include "engine/core/lock_file.h"
#include "engine/core/session.h"
#include "engine/core/tests/database_peer.h"
#include "platform/testing/test_env.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

namespace korvex {
namespace {

using testing::Peer;
using testing::PeerScript;
using testing::ProcessPeer;
using testing::SessionPeer;
using varnis::testing::ReadFileBytes;
using varnis::testing::TempDir;

namespace fs = std::filesystem;

enum class Second { kSession, kProcess, kMemorySession };

class TableFixture {
 protected:
  TableFixture() {
    testing::UseShortLockRetries(engine_);
    engine_.Startup(kDefaultLockFileName, TServerSettings{});
    session_ = &engine_.CreateSession();
    me_ = std::make_unique<PeerScript>(*session_);
  }
  ~TableFixture() { me_.reset(); }

  std::unique_ptr<Peer> MakePeer(Second second) {
    if (second != Second::kProcess) return std::make_unique<SessionPeer>(engine_);
    auto peer = std::make_unique<ProcessPeer>();
    EXPECT_EQ(peer->Call("boot 2 0 0"), "ok");
    return peer;
  }
  std::string OpenCommand(Second second) const {
    return second == Second::kMemorySession ? "open Memory" : "open db " + dir_.path();
  }
  // Both users open the database and the table t, which I create.
  void OpenBoth(Peer& peer, Second second) {
    ASSERT_EQ(me_->Run(OpenCommand(second)), "ok 0");
    ASSERT_EQ(me_->Run("create t"), "ok");
    ASSERT_EQ(me_->Run("opentable t"), "ok 0");
    ASSERT_EQ(peer.Call(OpenCommand(second)), "ok 0");
    ASSERT_EQ(peer.Call("opentable t"), "ok 0");
  }

  TempDir dir_;
  TDataEngine engine_;
  TDataSession* session_ = nullptr;
  std::unique_ptr<PeerScript> me_;
};

class TableLocks : public TableFixture, public ::testing::TestWithParam<Second> {
 protected:
  void SetUp() override {
    peer_ = MakePeer(GetParam());
    OpenBoth(*peer_, GetParam());
  }
  void TearDown() override { peer_.reset(); }
  std::unique_ptr<Peer> peer_;
};

struct Conflict {
  const char* name;
  const char* peerTakes;
  const char* peerGives;
  const char* iTry;
  const char* iGive;
  const char* refused;  // nullptr: no conflict
};

TEST_P(TableLocks, EachLockHoldsOffTheOtherUserUntilGivenBack) {
  const Conflict conflicts[] = {
      {"records apart", "lockrec t 1", "unlockrec t 1", "lockrec t 2", "unlockrec t 2", nullptr},
      {"same record", "lockrec t 7", "unlockrec t 7", "lockrec t 7", "unlockrec t 7", "E10258"},
      {"table against record", "lockrec t 7", "unlockrec t 7", "locktable t", "unlocktable t",
       "E10241"},
      {"record against table", "locktable t", "unlocktable t", "lockrec t 3", "unlockrec t 3",
       "E10258"},
      {"table against table", "locktable t", "unlocktable t", "locktable t", "unlocktable t",
       "E10241"},
      {"semaphores apart", "sem t 1", "unsem t 1", "sem t 2", "unsem t 2", nullptr},
      {"same semaphore", "sem t 1024", "unsem t 1024", "sem t 1024", "unsem t 1024", "ok 0"},
      {"semaphore beside table lock", "locktable t", "unlocktable t", "sem t 5", "unsem t 5",
       nullptr},
      {"read locks share", "rlock t", "runlock t", "rlock t", "runlock t", nullptr},
      {"write against read", "rlock t", "runlock t", "wlock t", "wunlock t", "E10227"},
      {"read against write", "wlock t", "wunlock t", "rlock t", "runlock t", "E10225"},
      {"record under another's write lock", "wlock t", "wunlock t", "lockrec t 4", "unlockrec t 4",
       "E10225"},
  };
  for (const Conflict& c : conflicts) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(peer_->Call(c.peerTakes).substr(0, 2), "ok");
    const std::string tried = me_->Run(c.iTry);
    if (c.refused == nullptr) {
      EXPECT_EQ(tried.substr(0, 2), "ok");
      EXPECT_EQ(me_->Run(c.iGive).substr(0, 2), "ok");
      EXPECT_EQ(peer_->Call(c.peerGives).substr(0, 2), "ok");
      continue;
    }
    EXPECT_EQ(tried, c.refused);
    EXPECT_EQ(peer_->Call(c.peerGives).substr(0, 2), "ok");
    EXPECT_EQ(me_->Run(c.iTry).substr(0, 2), "ok");
    EXPECT_EQ(me_->Run(c.iGive).substr(0, 2), "ok");
  }
}

TEST_P(TableLocks, LocksKeptForATransactionEndWithIt) {
  ASSERT_EQ(me_->Run("start t"), "ok");
  ASSERT_EQ(me_->Run("lockrec t 5"), "ok 0");
  ASSERT_EQ(me_->Run("unlockrec t 5"), "ok");
  EXPECT_EQ(peer_->Call("lockrec t 5"), "E10258");  // still held for the transaction
  EXPECT_EQ(me_->Run("lockrec t 5"), "ok 0");        // again, without the file
  EXPECT_EQ(me_->Run("unlockrec t 5"), "ok");
  ASSERT_EQ(me_->Run("commit"), "ok");
  EXPECT_EQ(peer_->Call("lockrec t 5"), "ok 0");
  EXPECT_EQ(peer_->Call("unlockrec t 5"), "ok");

  // The table lock, given back inside a rolled-back transaction.
  ASSERT_EQ(me_->Run("start t"), "ok");
  ASSERT_EQ(me_->Run("locktable t"), "ok 0");
  ASSERT_EQ(me_->Run("unlocktable t"), "ok");
  EXPECT_EQ(peer_->Call("lockrec t 1"), "E10258");
  ASSERT_EQ(me_->Run("rollback"), "ok");
  EXPECT_EQ(peer_->Call("lockrec t 1"), "ok 0");
}

TEST_P(TableLocks, TransactionsExcludeEachOtherAndAFailedStartHoldsNothing) {
  ASSERT_EQ(me_->Run("create u"), "ok");
  ASSERT_EQ(me_->Run("opentable u"), "ok 0");
  ASSERT_EQ(peer_->Call("opentable u"), "ok 0");

  // Restricted: only the named tables.
  ASSERT_EQ(me_->Run("start t"), "ok");
  EXPECT_EQ(peer_->Call("start t"), "E10229");
  EXPECT_EQ(peer_->Call("intransaction"), "ok 0");
  EXPECT_EQ(peer_->Call("start u"), "ok");
  EXPECT_EQ(peer_->Call("commit"), "ok");
  // A full transaction needs every table: refused while I hold t, and the
  // refusal leaves the peer holding nothing.
  EXPECT_EQ(peer_->Call("start"), "E10229");
  EXPECT_EQ(me_->Run("commit"), "ok");

  // A restricted start that fails on its second table in slot order (u)
  // gives the first (t) back, whatever order the names came in.
  ASSERT_EQ(me_->Run("start u"), "ok");
  EXPECT_EQ(peer_->Call("start u t"), "E10229");
  EXPECT_EQ(peer_->Call("intransaction"), "ok 0");
  EXPECT_EQ(me_->Run("trans t"), "ok 1");
  EXPECT_EQ(me_->Run("untrans t"), "ok");
  ASSERT_EQ(me_->Run("commit"), "ok");
  // Nothing is left of the peer's refused full start either.
  EXPECT_EQ(me_->Run("dbtrans"), "ok");
  EXPECT_EQ(me_->Run("undbtrans"), "ok");
  EXPECT_EQ(peer_->Call("start"), "ok");
  EXPECT_EQ(me_->Run("start u"), "E10229");
  EXPECT_EQ(peer_->Call("rollback"), "ok");
  EXPECT_EQ(me_->Run("start u"), "ok");
}

INSTANTIATE_TEST_SUITE_P(Users, TableLocks,
                         ::testing::Values(Second::kSession, Second::kProcess,
                                           Second::kMemorySession),
                         [](const auto& info) {
                           switch (info.param) {
                             case Second::kSession: return "SecondSession";
                             case Second::kProcess: return "SecondProcess";
                             default: return "MemoryDatabase";
                           }
                         });

}  // namespace
}  // namespace korvex
