// Two users of one table through cursors: a second session of this process
// and a second process. Record and table locks and semaphores as each
// sees the other's, locks kept for a transaction, a killed holder, and
// changes of the other user found at the next read.
#include "engine/core/tests/cursor_core_fixture.h"

#include <map>

namespace korvex {
namespace {

using testing::Peer;
using testing::PeerScript;
using testing::SecondUser;

// ---- Cursor commands of the peer scripts --------------------------------------------------

struct ScriptCursor {
  TDataCursor* cursor = nullptr;
  std::vector<uint8_t> copy;  // the record as this user last read it
};

std::map<PeerScript*, ScriptCursor>& ScriptCursors() {
  static std::map<PeerScript*, ScriptCursor> cursors;
  return cursors;
}

std::string CursorCommand(PeerScript& script, const std::string& command, const std::vector<std::string>& a) {
  if (command.empty() || command[0] != 'c') return {};
  ScriptCursor& mine = ScriptCursors()[&script];
  const auto number = [&a](size_t i) { return std::stoi(a.at(i)); };
  if (command == "cmakepeople") {
    TDataDirectory& database = script.Database();
    database.CloseTable(database.CreateTable("people", testing::PeopleDefinition(), false), false, false, false,
                        false);
    return "ok";
  }
  if (command == "copen") {
    if (TSafeObject::IsValid(mine.cursor)) delete mine.cursor;
    mine.cursor = new TDataCursor(script.Database(), false);
    mine.cursor->SetTableName("people");
    mine.cursor->OpenCursor();
    mine.copy.assign(mine.cursor->RecordSize(), 0);
    return "ok";
  }
  if (mine.cursor == nullptr || !TSafeObject::IsValid(mine.cursor)) return {};
  TDataCursor& cursor = *mine.cursor;
  const auto flag = [](bool b) { return std::string(b ? "1" : "0"); };
  if (command == "cclose") {
    delete mine.cursor;
    mine.cursor = nullptr;
    return "ok";
  }
  if (command == "cappend") return "ok " + std::to_string(testing::AppendPerson(cursor, number(0), a.at(1)));
  if (command == "crename") return testing::RenamePerson(cursor, number(0), a.at(1)), "ok";
  // Positions on record number n (in primary index order) and reads it.
  if (command == "cgo") {
    cursor.SetToRecNo(number(0));
    const uint16_t code = cursor.GetCurrentRecord(mine.copy.data(), false);
    return "ok " + std::to_string(code) + " " + testing::PersonName(mine.copy.data());
  }
  if (command == "cedit") return cursor.GetCurrentRecord(mine.copy.data(), true), "ok";
  if (command == "cunlock") return cursor.UnlockRecord(cursor.GetPhysicalRecNo()), "ok";
  if (command == "clocktable") return cursor.LockTable(), "ok";
  if (command == "cunlocktable") return cursor.UnlockTable(), "ok";
  if (command == "csem") return "ok " + flag(cursor.LockSemaphore(number(0)));
  if (command == "cunsem") return "ok " + flag(cursor.UnlockSemaphore(number(0)));
  // In NAME order from here on, limited to the names lo..hi by a range
  // ("crange lo hi") or an indexed filter ("cfilter lo hi"); before the first.
  if (command == "crange" || command == "cfilter") {
    cursor.SelectIndex(1);
    if (command == "crange") {
      std::vector<uint8_t> low = testing::PersonRecord(cursor, 0, a.at(0));
      std::vector<uint8_t> high = testing::PersonRecord(cursor, 0, a.at(1));
      cursor.SetRange(false, low.data(), 1, high.data(), 1);
    } else {
      const std::string text = "NAME >= '" + a.at(0) + "' AND NAME <= '" + a.at(1) + "'";
      cursor.ActivateFilter(cursor.AddFilter(nullptr, text, nullptr, false, nullptr, false, false, false, false));
    }
    cursor.SetToBegin();
    return "ok";
  }
  // One step forward: "ok <code> <name>".
  if (command == "cnext") {
    const uint16_t code = cursor.GetNextRecord(mine.copy.data());
    return "ok " + std::to_string(code) + " " + testing::PersonName(mine.copy.data());
  }
  // Every record from the first: "ok <name>,<name>,...".
  if (command == "cnames") {
    cursor.SetToBegin();
    std::string names;
    while (cursor.GetNextRecord(mine.copy.data()) == 0) names += testing::PersonName(mine.copy.data()) + ",";
    return "ok " + names;
  }
  return {};
}

const bool kCursorCommands = testing::AddPeerCommands(CursorCommand);

// ---- Fixture ---------------------------------------------------------------------------------

class CursorPeers : public testing::DatabaseFixture, public ::testing::TestWithParam<SecondUser> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(kCursorCommands);
    peer_ = MakePeer(GetParam());
    ASSERT_EQ(me_->Run(OpenCommand(GetParam())), "ok 0");
    ASSERT_EQ(me_->Run("cmakepeople"), "ok");
    ASSERT_EQ(me_->Run("copen"), "ok");
    for (int i = 1; i <= 8; ++i) {
      const std::string n = std::to_string(i);
      ASSERT_EQ(me_->Run("cappend " + n + " P" + n), "ok " + n);
    }
    ASSERT_EQ(peer_->Call(OpenCommand(GetParam())), "ok 0");
    ASSERT_EQ(peer_->Call("copen"), "ok");
  }
  void TearDown() override {
    me_->Run("cclose");
    peer_->Call("cclose");
    peer_.reset();
  }
  std::unique_ptr<Peer> peer_;
};

TEST_P(CursorPeers, RecordAndTableLocksHoldOffTheOtherUser) {
  ASSERT_EQ(peer_->Call("cgo 7"), "ok 0 P7");
  ASSERT_EQ(peer_->Call("cedit"), "ok");

  // The peer's record: refused after the retries; the next one is free.
  EXPECT_EQ(me_->Run("cgo 7"), "ok 0 P7");
  EXPECT_EQ(me_->Run("cedit"), "E10258");
  // The failed edit holds no table lock of mine: the peer can write.
  EXPECT_EQ(peer_->Call("write people 0"), "ok 0");  // E10227 while I held a read lock
  EXPECT_EQ(peer_->Call("unwrite people 0"), "ok");
  EXPECT_EQ(me_->Run("cgo 8"), "ok 0 P8");
  EXPECT_EQ(me_->Run("cedit"), "ok");
  // My own record lock stands in the way of my table lock at once; the
  // peer's record lock after the retries.
  EXPECT_EQ(me_->Run("clocktable"), "E10241");
  EXPECT_EQ(me_->Run("cunlock"), "ok");
  EXPECT_EQ(me_->Run("clocktable"), "E10241");
  EXPECT_EQ(peer_->Call("cunlock"), "ok");
  EXPECT_EQ(me_->Run("clocktable"), "ok");
  EXPECT_EQ(peer_->Call("cedit"), "E10258");  // the table lock covers every record
  EXPECT_EQ(me_->Run("cunlocktable"), "ok");
  EXPECT_EQ(peer_->Call("cedit"), "ok");
  EXPECT_EQ(peer_->Call("cunlock"), "ok");

  // Semaphores: 1..1024 only, one holder at a time.
  EXPECT_EQ(me_->Run("csem 0"), "ok 0");
  EXPECT_EQ(me_->Run("csem 1025"), "ok 0");
  EXPECT_EQ(me_->Run("csem 1024"), "ok 1");
  EXPECT_EQ(peer_->Call("csem 1024"), "ok 0");
  EXPECT_EQ(me_->Run("cunsem 1024"), "ok 1");
  EXPECT_EQ(peer_->Call("csem 1024"), "ok 1");
  EXPECT_EQ(peer_->Call("cunsem 1024"), "ok 1");
}

TEST_P(CursorPeers, AnUnlockInsideATransactionHoldsUntilItEnds) {
  // Under strict detection, where every read holds the table read lock.
  ASSERT_EQ(me_->Run("strict 1"), "ok");
  ASSERT_EQ(peer_->Call("strict 1"), "ok");
  ASSERT_EQ(me_->Run("start"), "ok");
  ASSERT_EQ(me_->Run("cgo 5"), "ok 0 P5");
  ASSERT_EQ(me_->Run("cedit"), "ok");
  ASSERT_EQ(me_->Run("cunlock"), "ok");
  ASSERT_EQ(peer_->Call("cgo 5"), "ok 0 P5");
  EXPECT_EQ(peer_->Call("cedit"), "E10258");
  ASSERT_EQ(me_->Run("commit"), "ok");
  EXPECT_EQ(peer_->Call("cedit"), "ok");
  EXPECT_EQ(peer_->Call("cunlock"), "ok");
}

TEST_P(CursorPeers, TheOtherUsersChangesShowAtTheNextRead) {
  const std::string all = "P1,P2,P3,P4,P5,P6,P7,P8,";
  ASSERT_EQ(peer_->Call("cnames"), "ok " + all);

  // Strict detection: every read looks at the files.
  ASSERT_EQ(peer_->Call("strict 1"), "ok");
  ASSERT_EQ(me_->Run("cappend 9 P9"), "ok 9");
  EXPECT_EQ(peer_->Call("cnames"), "ok " + all + "P9,");
  ASSERT_EQ(me_->Run("crename 2 Second"), "ok");
  EXPECT_EQ(peer_->Call("cgo 2"), "ok 0 Second");

  // Lazy detection: reads trust what this process last read of the
  // headers; the next lock re-reads them, and the cursor resynchronises
  // before the edit compares.
  ASSERT_EQ(peer_->Call("strict 0"), "ok");
  ASSERT_EQ(me_->Run("crename 3 Third"), "ok");
  ASSERT_EQ(me_->Run("cappend 10 P10"), "ok 10");
  EXPECT_EQ(peer_->Call("cgo 4"), "ok 0 P4");
  EXPECT_EQ(peer_->Call("cedit"), "ok");
  EXPECT_EQ(peer_->Call("cunlock"), "ok");
  EXPECT_EQ(peer_->Call("cnames"), "ok P1,Second,Third,P4,P5,P6,P7,P8,P9,P10,");
}

// A reader stepping through part of the table, record by record, sees
// what the other user writes between two of its steps: a record added
// ahead of it, one renamed out of its part, one renamed into it.
TEST_P(CursorPeers, AStepwiseReaderSeesTheOtherUsersWritesAtItsNextStep) {
  ASSERT_EQ(peer_->Call("strict 1"), "ok");
  std::vector<std::string> added;
  for (const char* limit : {"crange", "cfilter"}) {
    SCOPED_TRACE(limit);
    ASSERT_EQ(peer_->Call(std::string(limit) + " P2 P6"), "ok");
    EXPECT_EQ(peer_->Call("cnext"), "ok 0 P2");
    EXPECT_EQ(peer_->Call("cnext"), "ok 0 P3");
    added.push_back("P4" + std::string(1, static_cast<char>('a' + added.size())));
    ASSERT_EQ(me_->Run("cappend 9 " + added.back()).rfind("ok ", 0), 0u);
    ASSERT_EQ(me_->Run("crename 5 Q5"), "ok");
    EXPECT_EQ(peer_->Call("cnext"), "ok 0 P4");
    ASSERT_EQ(me_->Run("crename 7 P5x"), "ok");
    for (const std::string& name : added) EXPECT_EQ(peer_->Call("cnext"), "ok 0 " + name);
    EXPECT_EQ(peer_->Call("cnext"), "ok 0 P5x");
    EXPECT_EQ(peer_->Call("cnext"), "ok 0 P6");
    EXPECT_EQ(peer_->Call("cnext").rfind("ok 8706", 0), 0u);
    // The next pass starts from the table as it is.
    ASSERT_EQ(me_->Run("crename 5 P5"), "ok");
    ASSERT_EQ(me_->Run("crename 7 P7"), "ok");
    ASSERT_EQ(peer_->Call("copen"), "ok");
  }
}

INSTANTIATE_TEST_SUITE_P(SecondUsers, CursorPeers,
                         ::testing::Values(SecondUser::kSession, SecondUser::kProcess),
                         testing::SecondUserName);

// A holder that dies leaves no lock behind.
class CursorPeerKilled : public testing::DatabaseFixture, public ::testing::Test {};

TEST_F(CursorPeerKilled, TheLocksOfAKilledProcessAreFreeAtOnce) {
  ASSERT_TRUE(kCursorCommands);
  auto peer = StartProcess();
  ASSERT_EQ(me_->Run(OpenCommand(SecondUser::kProcess)), "ok 0");
  ASSERT_EQ(me_->Run("cmakepeople"), "ok");
  ASSERT_EQ(me_->Run("copen"), "ok");
  ASSERT_EQ(me_->Run("cappend 1 P1"), "ok 1");
  ASSERT_EQ(peer->Call(OpenCommand(SecondUser::kProcess)), "ok 0");
  ASSERT_EQ(peer->Call("copen"), "ok");
  ASSERT_EQ(peer->Call("cgo 1"), "ok 0 P1");
  ASSERT_EQ(peer->Call("cedit"), "ok");
  ASSERT_EQ(peer->Call("csem 3"), "ok 1");
  ASSERT_EQ(me_->Run("cgo 1"), "ok 0 P1");
  EXPECT_EQ(me_->Run("cedit"), "E10258");
  peer->Kill();
  EXPECT_EQ(me_->Run("cedit"), "ok");
  EXPECT_EQ(me_->Run("csem 3"), "ok 1");
  me_->Run("cclose");
}

}  // namespace
}  // namespace korvex
