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
using testing::SecondUser;
using testing::SessionPeer;
using varnis::testing::ReadFileBytes;
using varnis::testing::TempDir;

namespace fs = std::filesystem;

class TableFixture : public testing::DatabaseFixture {
 protected:
  // Both users open the database and the table t, which I create.
  void OpenBoth(Peer& peer, SecondUser second) {
    ASSERT_EQ(me_->Run(OpenCommand(second)), "ok 0");
    ASSERT_EQ(me_->Run("create t"), "ok");
    ASSERT_EQ(me_->Run("opentable t"), "ok 0");
    ASSERT_EQ(peer.Call(OpenCommand(second)), "ok 0");
    ASSERT_EQ(peer.Call("opentable t"), "ok 0");
  }
};

class TableLocks : public TableFixture, public ::testing::TestWithParam<SecondUser> {
 protected:
  void SetUp() override {
    peer_ = MakePeer(GetParam());
    OpenBoth(*peer_, GetParam());
  }
  void TearDown() override { peer_.reset(); }
  std::unique_ptr<Peer> peer_;
};


TEST_P(TableLocks, EachLockHoldsOffTheOtherUserUntilGivenBack) {
  const testing::LockConflict conflicts[] = {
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
  testing::CheckConflicts(*me_, *peer_, conflicts);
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

TEST_P(TableLocks, AChangeIsNoticedThroughTheDataHeaderCounter) {
  // Lazy detection: a record lock takes the table read lock, which looks.
  ASSERT_EQ(peer_->Call("setvalue t 41"), "ok");
  EXPECT_EQ(me_->Run("value t"), "ok 0");  // cached until a lock looks
  EXPECT_EQ(me_->Run("lockrec t 1"), "ok 1");
  EXPECT_EQ(me_->Run("value t"), "ok 41");
  EXPECT_EQ(me_->Run("unlockrec t 1"), "ok");
  EXPECT_EQ(me_->Run("lockrec t 1"), "ok 0");  // nothing new since
  EXPECT_EQ(me_->Run("unlockrec t 1"), "ok");

  // Strict detection: the record lock takes no read lock and never looks;
  // the operation's own read lock does.
  ASSERT_EQ(me_->Run("strict 1"), "ok");
  ASSERT_EQ(peer_->Call("setvalue t 42"), "ok");
  EXPECT_EQ(me_->Run("lockrec t 1"), "ok 0");
  EXPECT_EQ(me_->Run("value t"), "ok 41");
  EXPECT_EQ(me_->Run("unlockrec t 1"), "ok");
  EXPECT_EQ(me_->Run("rlock t"), "ok 1");
  EXPECT_EQ(me_->Run("value t"), "ok 42");
  EXPECT_EQ(me_->Run("runlock t"), "ok");
}

TEST_P(TableLocks, CommitShowsTheChangeToTheOtherUserAndRollbackNever) {
  for (const char* start : {"start", "start t"}) {
    SCOPED_TRACE(start);
    ASSERT_EQ(me_->Run(start), "ok");
    ASSERT_EQ(me_->Run("setvalue t 7"), "ok");
    EXPECT_EQ(peer_->Call("check t"), "ok 0");  // nothing written yet
    ASSERT_EQ(me_->Run("rollback"), "ok");
    EXPECT_EQ(me_->Run("value t"), "ok 0");     // the headers read again
    EXPECT_EQ(peer_->Call("check t"), "ok 0");

    ASSERT_EQ(me_->Run(start), "ok");
    ASSERT_EQ(me_->Run("setvalue t 8"), "ok");
    ASSERT_EQ(me_->Run("commit 0"), "ok");      // written, transaction kept
    EXPECT_EQ(peer_->Call("check t"), "ok 1");
    EXPECT_EQ(peer_->Call("value t"), "ok 8");
    EXPECT_EQ(me_->Run("intransaction"), "ok 1");
    EXPECT_EQ(peer_->Call("start t"), "E10229");
    ASSERT_EQ(me_->Run("setvalue t 0"), "ok");
    ASSERT_EQ(me_->Run("commit"), "ok");
    EXPECT_EQ(me_->Run("intransaction"), "ok 0");
    EXPECT_EQ(peer_->Call("lockrec t 1"), "ok 1");  // it looks and finds the change
    EXPECT_EQ(peer_->Call("value t"), "ok 0");
    EXPECT_EQ(peer_->Call("unlockrec t 1"), "ok");
  }
}

TEST_P(TableLocks, AFullTransactionTakesInTablesOpenedLater) {
  ASSERT_EQ(me_->Run("create u"), "ok");
  ASSERT_EQ(peer_->Call("opentable u"), "ok 0");
  ASSERT_EQ(me_->Run("start"), "ok");
  ASSERT_EQ(me_->Run("opentable u"), "ok 0");
  ASSERT_EQ(me_->Run("setvalue u 3"), "ok");
  EXPECT_EQ(peer_->Call("check u"), "ok 0");
  ASSERT_EQ(me_->Run("commit"), "ok");
  EXPECT_EQ(peer_->Call("check u"), "ok 1");
}

TEST_P(TableLocks, TablesOpenElsewhereAreNeitherDeletedNorRenamed) {
  ASSERT_EQ(me_->Run("closetable t"), "ok");
  EXPECT_EQ(me_->Run("delete t"), "E11013");
  EXPECT_EQ(me_->Run("rename t gone"), "E11013");
  EXPECT_EQ(me_->Run("exists t"), "ok 1");
  EXPECT_EQ(me_->Run("exists gone"), "ok 0");
  EXPECT_EQ(peer_->Call("lockrec t 1"), "ok 0");  // the peer's table still works
  EXPECT_EQ(peer_->Call("unlockrec t 1"), "ok");
  ASSERT_EQ(peer_->Call("closetable t"), "ok");
  EXPECT_EQ(me_->Run("rename t gone"), "ok");
  EXPECT_EQ(me_->Run("exists gone"), "ok 1");
  EXPECT_EQ(me_->Run("delete gone"), "ok");
  EXPECT_EQ(me_->Run("exists gone"), "ok 0");
}

INSTANTIATE_TEST_SUITE_P(Users, TableLocks, testing::EverySecondUser(), testing::SecondUserName);

class TableProcesses : public TableFixture, public ::testing::Test {};

TEST_F(TableProcesses, AKilledHolderFreesItsTableLocksAtOnce) {
  auto peer = MakePeer(SecondUser::kProcess);
  OpenBoth(*peer, SecondUser::kProcess);
  ASSERT_EQ(peer->Call("start t"), "ok");
  ASSERT_EQ(peer->Call("lockrec t 3"), "ok 0");
  ASSERT_EQ(peer->Call("sem t 9"), "ok 1");
  ASSERT_EQ(me_->Run("lockrec t 3"), "E10258");
  static_cast<ProcessPeer&>(*peer).Kill();
  EXPECT_EQ(me_->Run("lockrec t 3"), "ok 0");
  EXPECT_EQ(me_->Run("sem t 9"), "ok 1");
  EXPECT_EQ(me_->Run("start t"), "ok");
  EXPECT_EQ(me_->Run("commit"), "ok");
}

TEST_F(TableProcesses, AReadOnlyDatabaseOpensItsTablesAndNeverWaitsForALock) {
  ASSERT_EQ(me_->Run("open db " + dir_.path()), "ok 0");
  ASSERT_EQ(me_->Run("create t"), "ok");
  ASSERT_EQ(me_->Run("close"), "ok");
  ASSERT_EQ(::chmod(dir_.File("korvex.lck").c_str(), 0444), 0);
  auto peer = MakePeer(SecondUser::kProcess);
  ASSERT_EQ(me_->Run("open db " + dir_.path()), "ok 1");
  ASSERT_EQ(peer->Call("open db " + dir_.path()), "ok 1");
  EXPECT_EQ(me_->Run("opentable t"), "ok 1");
  EXPECT_EQ(peer->Call("opentable t"), "ok 1");
  EXPECT_EQ(me_->Run("wlock t"), "ok 0");
  EXPECT_EQ(peer->Call("wlock t"), "ok 0");  // not refused: nothing is locked
  EXPECT_EQ(peer->Call("start t"), "ok");      // a transaction does nothing
  EXPECT_EQ(peer->Call("intransaction"), "ok 0");
  EXPECT_EQ(peer->Call("create u"), "E11013");
}

TEST_F(TableProcesses, AReadOnlyMediumMakesTheDatabaseReadOnly) {
  // The medium exists in the second process only (its own mount namespace).
  auto peer = StartProcess();
  const std::string folder = dir_.File("medium");
  ASSERT_TRUE(fs::create_directory(folder));
  if (peer->Call("medium " + folder) != "ok") GTEST_SKIP() << "this process may not mount";
  ASSERT_EQ(peer->Call("open db " + folder), "ok 0");
  ASSERT_EQ(peer->Call("create t"), "ok");
  ASSERT_EQ(peer->Call("close"), "ok");
  ASSERT_EQ(peer->Call("readonly " + folder), "ok");
  EXPECT_EQ(peer->Call("open db " + folder), "ok 1");
  EXPECT_EQ(peer->Call("opentable t"), "ok 1");
  EXPECT_EQ(peer->Call("wlock t"), "ok 0");
  // Nobody can write the medium: no lock of the table is ever refused.
  EXPECT_EQ(peer->Call("lockrec t 1"), "ok 0");
  EXPECT_EQ(peer->Call("locktable t"), "E10241");  // a record is held, as anywhere
  EXPECT_EQ(peer->Call("unlockrec t 1"), "ok");
  EXPECT_EQ(peer->Call("locktable t"), "ok 0");
  EXPECT_EQ(peer->Call("sem t 3"), "ok 1");
  EXPECT_EQ(peer->Call("create u"), "E11013");
}

TEST_F(TableProcesses, AUserWhoCanOnlyReadTheFilesStillReadLocksTheTable) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to start a process as another user";
  testing::OpenFolderToOthers(dir_.path());
  ASSERT_EQ(me_->Run("open db " + dir_.path()), "ok 0");
  ASSERT_EQ(me_->Run("create t"), "ok");
  ASSERT_EQ(me_->Run("opentable t"), "ok 0");
  for (const char* name : {"korvex.lck", "t.dat", "t.idx", "t.blb"})
    ASSERT_EQ(::chmod(dir_.File(name).c_str(), 0644), 0);
  auto reader = std::make_unique<ProcessPeer>(testing::kNobody);
  ASSERT_EQ(reader->Call("boot 2 0 0"), "ok");
  ASSERT_EQ(reader->Call("open db " + dir_.path()), "ok 1");
  ASSERT_EQ(reader->Call("opentable t"), "ok 1");
  ASSERT_EQ(me_->Run("wlock t"), "ok 0");  // taken; nothing new to see
  EXPECT_EQ(reader->Call("rlock t"), "E10225");
  ASSERT_EQ(me_->Run("wunlock t"), "ok");
  ASSERT_EQ(me_->Run("setvalue t 5"), "ok");
  EXPECT_EQ(reader->Call("rlock t"), "ok 1");  // its read lock looks for changes
  EXPECT_EQ(reader->Call("value t"), "ok 5");
  EXPECT_EQ(me_->Run("wlock t"), "E10227");
  EXPECT_EQ(reader->Call("runlock t"), "ok");
  // Semaphores need a descriptor that can write: refused at once.
  EXPECT_EQ(reader->Call("sem t 1"), "ok 0");
  EXPECT_EQ(me_->Run("sem t 1"), "ok 1");
}

// One user's database and tables, through the API.
class TableRules : public TableFixture, public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(me_->Run("open db " + dir_.path()), "ok 0"); }
  TDataDirectory& Database() { return me_->Database(); }
  TDataTable& Open(std::string_view key, bool exclusive = false) {
    return Database().OpenTable(key, key, false, false, false, false, false, exclusive);
  }
  void Create(std::string_view key, const TTableDefinition& definition = testing::PeerTableDefinition()) {
    Database().CloseTable(Database().CreateTable(key, definition, false), false, false, false, false);
  }
  TDataDirectory& other_database() {
    return engine_.CreateSession().OpenDirectory("db", dir_.path(), false, false, false);
  }
  template <typename F>
  uint16_t Code(F&& call) {
    return testing::RaisedCode(std::forward<F>(call));
  }
};

TEST_F(TableRules, OneLockOfATableAtATimeAndTheRulesOfTheirCodes) {
  Create("t");
  TDataTable& table = Open("t");
  EXPECT_FALSE(table.LockRecord(4));
  EXPECT_EQ(Code([&] { table.LockRecord(4); }), KORVEX_RECLOCKFAILED);  // held already
  EXPECT_EQ(Code([&] { table.LockRecord(0); }), KORVEX_RECLOCKFAILED);
  EXPECT_EQ(Code([&] { table.LockTable(); }), KORVEX_LOCKED);           // a record is held
  table.ReadUnlockTable();
  table.UnlockRecord(4);
  EXPECT_EQ(Code([&] { table.UnlockRecord(4); }), KORVEX_UNLOCKFAILED);
  EXPECT_FALSE(table.LockTable());
  EXPECT_TRUE(table.TableLocked());
  EXPECT_FALSE(table.LockRecord(8));  // covered, the file untouched
  EXPECT_FALSE(table.IsRecordLocked(8));
  EXPECT_EQ(Code([&] { table.LockTable(); }), KORVEX_LOCKED);
  table.UnlockTable();
  EXPECT_EQ(Code([&] { table.UnlockTable(); }), KORVEX_UNLOCKFAILED);

  const struct {
    int32_t number;
    bool granted;
  } semaphores[] = {{0, false}, {1, true}, {1024, true}, {1025, false}, {-1, false}};
  for (const auto& row : semaphores) {
    EXPECT_EQ(table.LockSemaphore(row.number), row.granted) << row.number;
    EXPECT_EQ(table.UnlockSemaphore(row.number), row.granted) << row.number;
  }
  EXPECT_FALSE(table.UnlockSemaphore(5));  // not held: false, no error
  // A record beyond the first room of the bitmap.
  EXPECT_FALSE(table.LockRecord(100000));
  EXPECT_TRUE(table.IsRecordLocked(100000));
  table.ReadUnlockTable();
  table.UnlockAllRecords(false);
  EXPECT_FALSE(table.IsRecordLocked(100000));
}

TEST_F(TableRules, SharedAndExclusiveOpensInOneDatabase) {
  Create("t");
  TDataTable& shared = Open("t");
  EXPECT_EQ(&Open("T "), &shared);  // keys ignore case and blanks
  EXPECT_EQ(shared.OpenCount(), 2);
  EXPECT_EQ(Code([&] { Open("t", true); }), KORVEX_OSEACCES);
  Database().CloseTable(shared, false, false, false, false);
  Database().CloseTable(shared, false, false, false, false);
  EXPECT_EQ(Database().FindTable("t"), nullptr);
  TDataTable& exclusive = Open("t", true);
  EXPECT_EQ(exclusive.LockEntry(), nullptr);
  EXPECT_EQ(Code([&] { Open("t"); }), KORVEX_OSEACCES);
  EXPECT_EQ(Code([&] { Database().DeleteTable("t"); }), KORVEX_OSEACCES);
  // A table this database does not hold.
  EXPECT_EQ(Code([&] { other_database().CloseTable(exclusive, false, false, false, false); }),
            KORVEX_OSENOENT);
  Database().CloseTable(exclusive, false, false, false, false);
}

TEST_F(TableRules, KeptTablesStayOpenUntilDeletedOrRenamedAndThenLeaveTheList) {
  Create("t");
  Create("u");
  Database().KeepTablesOpen = true;
  TDataTable& t = Open("t");
  Database().CloseTable(t, false, false, false, false);
  ASSERT_EQ(Database().FindTable("t"), &t);
  EXPECT_TRUE(t.IsOpen());
  EXPECT_EQ(t.OpenCount(), 0);
  Database().DeleteTable("t");
  EXPECT_EQ(Database().FindTable("t"), nullptr);
  EXPECT_FALSE(fs::exists(dir_.File("t.dat")));
  EXPECT_TRUE(Database().KeepTablesOpen);

  TDataTable& u = Open("u");
  Database().CloseTable(u, false, false, false, false);
  Database().RenameTable("u", Database(), "/elsewhere/Moved.dat", false);
  EXPECT_EQ(Database().FindTable("u"), nullptr);
  EXPECT_EQ(Database().FindTable("Moved"), nullptr);
  for (const char* name : {"Moved.dat", "Moved.idx", "Moved.blb"})
    EXPECT_TRUE(fs::exists(dir_.File(name))) << name;
  EXPECT_TRUE(Database().TableExists("moved", false, false));
}

TEST_F(TableRules, TableKeysFindFilesWhateverTheirCaseOnDisk) {
  Create("Orders");
  for (const char* extension : {".dat", ".idx", ".blb"})
    fs::rename(dir_.File(std::string("Orders") + extension),
               dir_.File(std::string("ORDERS") + (extension == std::string(".dat") ? ".DAT" : extension)));
  EXPECT_TRUE(Database().TableExists("orders", false, false));
  EXPECT_TRUE(Database().TableExists("/some/where/orders.dat", false, false));
  const std::string key = TableKey("/some/where/oRdErS.DaT", ".dat");
  TDataTable& table = Open(key);
  EXPECT_TRUE(table.IsOpen());
  EXPECT_EQ(table.GetDisplayName(), "oRdErS");
  EXPECT_TRUE(table.HasBlobFields());
  EXPECT_FALSE(table.IndexRecreated());
}

TEST_F(TableRules, AMissingIndexIsMadeAnewButALiveOneIsNeverEmptied) {
  Create("t");
  fs::remove(dir_.File("t.idx"));
  {
    TDataTable& table = Open("t");
    EXPECT_TRUE(table.IndexRecreated());
    EXPECT_TRUE(table.IndexFile().HasDefaultPrimary());
    Database().CloseTable(table, false, false, false, false);
  }
  // Cut short: a shared open refuses with the read error and leaves it.
  fs::resize_file(dir_.File("t.idx"), 100);
  EXPECT_EQ(Code([&] { Open("t"); }), KORVEX_READERR);
  EXPECT_EQ(fs::file_size(dir_.File("t.idx")), 100u);
  EXPECT_EQ(Database().FindTable("t"), nullptr);
  // Opened exclusively, nobody else can be writing it: made anew.
  TDataTable& table = Open("t", true);
  EXPECT_TRUE(table.IndexRecreated());
  EXPECT_GT(fs::file_size(dir_.File("t.idx")), 100u);
}

TEST_F(TableRules, ATableNobodyCanWriteOpensReadOnlyWithoutALockEntry) {
  Create("t");
  for (const char* name : {"t.dat", "t.idx", "t.blb"})
    ASSERT_EQ(::chmod(dir_.File(name).c_str(), 0444), 0);
  TDataTable& table = Open("t");
  EXPECT_TRUE(table.ReadOnly);
  EXPECT_TRUE(table.ReadOnlyAttribute());
  EXPECT_EQ(table.LockEntry(), nullptr);
  EXPECT_FALSE(table.ReadLockTable());  // nothing to take, nothing refused
  EXPECT_EQ(Code([&] { Database().DeleteTable("t"); }), KORVEX_OSEACCES);
}

TEST_F(TableRules, AnEncryptedTableOpensWithTheSessionsPasswordOrItsEvent) {
  Create("secret", testing::PeerTableDefinition("open sesame"));
  TDataSession& other = engine_.CreateSession();
  TDataDirectory& database = other.OpenDirectory("db", dir_.path(), false, false, false);
  const auto open = [&database] {
    return &database.OpenTable("secret", "secret", false, false, false, false, false, false);
  };
  EXPECT_EQ(Code(open), KORVEX_NOTSUFFTABLERIGHTS);
  other.AddPassword("wrong");
  int asked = 0;
  other.SetOnPassword([&asked](TDataSession& s) {
    s.AddPassword("open sesame");
    return ++asked == 1;
  });
  TDataTable* table = open();
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(table->GetPassword(), "open sesame");
  EXPECT_TRUE(table->IsEncrypted());
}

TEST_F(TableRules, AFailedCreateLeavesNoFileBehind) {
  TTableDefinition definition = testing::PeerTableDefinition();
  definition.Indexes.push_back(TIndexDesc::DefaultPrimary());
  TIndexDesc byName;
  byName.SetName("ByName");
  byName.SetKeySize(12);
  byName.SetFieldCount(1);
  byName.SetFieldNumber(0, 2);
  definition.Indexes.push_back(byName);
  definition.Indexes.push_back(byName);  // the same name twice
  EXPECT_EQ(Code([&] { Database().CreateTable("t", definition, false); }), KORVEX_INDEXEXISTS);
  for (const char* name : {"t.dat", "t.idx", "t.blb"}) EXPECT_FALSE(fs::exists(dir_.File(name))) << name;
  EXPECT_EQ(Database().FindTable("t"), nullptr);
}

TEST_F(TableRules, RestrictedTransactionsLockTheirTablesInSlotOrder) {
  Create("c");
  Create("b");
  Create("a");
  // Slots follow the first opens: b, a, c.
  for (const char* key : {"b", "a", "c"}) Database().CloseTable(Open(key), false, false, false, false);
  const std::vector<std::string> names = {"c", "a", "b", "a"};
  Database().StartTransaction(false, &names);
  std::string order;
  for (const TDataTable* table : Database().TransactionTables()) order += table->Name();
  EXPECT_EQ(order, "baac");  // a named twice takes part twice
  for (const TDataTable* table : Database().TransactionTables()) EXPECT_TRUE(table->InTransaction());
  Database().Rollback();
  EXPECT_TRUE(Database().Tables().empty());  // the tables it opened itself are closed
}

}  // namespace
}  // namespace korvex
