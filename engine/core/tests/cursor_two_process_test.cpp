// Two users of one table, end to end through their cursors: creation,
// appends and reads, concurrent appends, pessimistic and optimistic locks,
// unique keys, transactions and the sharing of an open table. Every
// scenario runs once with A and B as two further processes (this program
// started anew, cursor_peer.h) and once as two sessions of this process;
// both give the same replies.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/tests/cursor_peer.h"

namespace korvex {
namespace {

using testing::Peer;
using testing::ProcessPeer;
using testing::SecondUser;

// One step: A's command, B's command, or both at the same time; each reply
// must be `expect`. Expectations: "rows F N" is the reply of rows.read for
// the numbered rows F .. F+N-1; "oneof X|Y" (both users) wants X from one
// and Y from the other. Commands of the test itself: "#kill" ends A as a
// crash would; "#header T N" checks T's data file on disk; "#verify T"
// verifies T in a third session (the cursors must be closed).
struct Step {
  const char* a;
  const char* b;
  const char* expect;
};

struct Scenario {
  const char* name;
  std::vector<Step> steps;
};

// Every scenario starts with the table t created by A and open in a cursor
// of each user; both users detect changes strictly.
const Scenario kScenarios[] = {
    {"CreateAppendAndReadBack",
     {
         {"rows.append 1 100", nullptr, "ok"},
         {nullptr, "rows.read", "rows 1 100"},
         {"#header t 100", nullptr, nullptr},
         {"rows.close", "rows.close", "ok"},
         {"#verify t", nullptr, "ok 100"},
     }},
    {"ConcurrentAppends",
     {
         {"rows.append 1 500", "rows.append 501 500", "ok"},
         {"rows.count", "rows.count", "ok 1000"},
         {nullptr, "rows.read 1", "rows 1 1000"},
         {"rows.close", "rows.close", "ok"},
         {"#verify t", nullptr, "ok 1000"},
     }},
    {"PessimisticLocks",
     {
         {"rows.append 1 10", nullptr, "ok"},
         {"rows.edit 7", nullptr, "ok"},
         {nullptr, "rows.edit 7", "E10258"},
         {nullptr, "rows.edit 8", "ok"},
         {nullptr, "rows.set 800", "ok"},
         {nullptr, "rows.post", "ok"},
         {nullptr, "rows.get 8", "ok 8/N0008/800"},
         {"#kill", nullptr, nullptr},
         {nullptr, "rows.edit 7", "ok"},
         {nullptr, "rows.set 700", "ok"},
         {nullptr, "rows.post", "ok"},
         {nullptr, "rows.get 7", "ok 7/N0007/700"},
         {nullptr, "rows.close", "ok"},
         {"#verify t", nullptr, "ok 10"},
     }},
    {"OptimisticLocks",
     {
         {"rows.append 1 5", nullptr, "ok"},
         {"rows.protocol o", "rows.protocol o", "ok"},
         {"rows.edit 3", "rows.edit 3", "ok"},
         {"rows.set 301", nullptr, "ok"},
         {"rows.post", nullptr, "ok"},
         {nullptr, "rows.set 302", "ok"},
         {nullptr, "rows.post", "E8708"},
         {nullptr, "rows.cancel", "ok"},
         {"rows.get 3", "rows.get 3", "ok 3/N0003/301"},
         // B starts again from the stored record and wins.
         {nullptr, "rows.edit 3", "ok"},
         {nullptr, "rows.set 303", "ok"},
         {nullptr, "rows.post", "ok"},
         {"rows.get 3", nullptr, "ok 3/N0003/303"},
     }},
    {"UniqueKeys",
     {
         {"rows.insert 1 SAME", nullptr, "ok"},
         {nullptr, "rows.insert 2 SAME", "E9729"},
         {"rows.insert 3 TWIN", "rows.insert 4 TWIN", "oneof ok|E9729"},
         {"rows.count", "rows.count", "ok 2"},
         {"rows.close", "rows.close", "ok"},
         {"#verify t", nullptr, "ok 2"},
     }},
    {"Transactions",
     {
         {"start", nullptr, "ok"},
         {"rows.append 1 10", nullptr, "ok"},
         {"rows.count", nullptr, "ok 10"},
         {nullptr, "rows.count", "ok 0"},
         {"rollback", nullptr, "ok"},
         {"rows.count", "rows.count", "ok 0"},
         {"start", nullptr, "ok"},
         {"rows.append 11 10", nullptr, "ok"},
         {nullptr, "rows.count", "ok 0"},
         {"commit", nullptr, "ok"},
         {"rows.read 1", "rows.read 1", "rows 11 10"},
         {"rows.close", "rows.close", "ok"},
         {"#verify t", nullptr, "ok 10"},
     }},
    // A transaction's appends take the lock bytes of the new records ahead;
    // what the other user sees of the locks is the same: the records are
    // free after the commit but one still held, and the numbers taken
    // ahead but not used (also after a rollback) are free for its appends.
    {"TransactionAppendsAndRecordLocks",
     {
         {"start", nullptr, "ok"},
         {"rows.append 1 100", nullptr, "ok"},
         {nullptr, "rows.count", "ok 0"},
         {"rows.edit 70", nullptr, "ok"},
         {"commit", nullptr, "ok"},
         {nullptr, "rows.count", "ok 100"},
         {nullptr, "rows.edit 70", "E10258"},
         {nullptr, "rows.edit 69", "ok"},
         {nullptr, "rows.cancel", "ok"},
         {nullptr, "rows.edit 100", "ok"},
         {nullptr, "rows.cancel", "ok"},
         {nullptr, "rows.append 101 5", "ok"},
         {"rows.cancel", nullptr, "ok"},
         {nullptr, "rows.edit 70", "ok"},
         {nullptr, "rows.cancel", "ok"},
         {"start", nullptr, "ok"},
         {"rows.append 106 3", nullptr, "ok"},
         {"rollback", nullptr, "ok"},
         {nullptr, "rows.append 106 30", "ok"},
         {"rows.count", "rows.count", "ok 135"},
         {"rows.close", "rows.close", "ok"},
         {"#verify t", nullptr, "ok 135"},
     }},
    // Transactions over trees of three levels: the appends split leaves
    // and branch pages of both indexes. The other user sees none of them
    // before the commit; after a rollback the table, its record numbers
    // (counted through the branch pages) and its trees are as before, and
    // after a commit every record is there in both orders.
    {"TransactionAppendsThroughDeepTrees",
     {
         {"rows.append 1 1000", nullptr, "ok"},
         {"start", nullptr, "ok"},
         {"rows.append 1001 1500", nullptr, "ok"},
         {"rows.get 2400", nullptr, "rows 2400 1"},
         {nullptr, "rows.count", "ok 1000"},
         {"rollback", nullptr, "ok"},
         {"rows.count", "rows.count", "ok 1000"},
         {"rows.get 999", "rows.get 999", "rows 999 1"},
         {"start", nullptr, "ok"},
         {"rows.append 1001 1500", nullptr, "ok"},
         {nullptr, "rows.count", "ok 1000"},
         {"commit", nullptr, "ok"},
         {nullptr, "rows.get 1750", "rows 1750 1"},
         {"rows.read 1", "rows.read 1", "rows 1 2500"},
         {"rows.close", "rows.close", "ok"},
         {"#verify t", nullptr, "ok 2500"},
     }},
    // Each write flushes only what it changed: a change to a record the
    // writer's cache has held for a while still reaches the other user,
    // both ways, and appends after it are seen too.
    {"WritesOverWarmCaches",
     {
         {"rows.append 1 50", nullptr, "ok"},
         {"rows.read", "rows.read", "rows 1 50"},
         {"rows.edit 20", nullptr, "ok"},
         {"rows.set 2000", nullptr, "ok"},
         {"rows.post", nullptr, "ok"},
         {nullptr, "rows.get 20", "ok 20/N0020/2000"},
         {nullptr, "rows.edit 30", "ok"},
         {nullptr, "rows.set 3000", "ok"},
         {nullptr, "rows.post", "ok"},
         {"rows.get 30", nullptr, "ok 30/N0030/3000"},
         {"rows.append 51 10", nullptr, "ok"},
         {nullptr, "rows.count", "ok 60"},
         {nullptr, "rows.get 60", "rows 60 1"},
         {"rows.close", "rows.close", "ok"},
         {"#verify t", nullptr, "ok 60"},
     }},
    {"SharingAnOpenTable",
     {
         {"rows.append 1 10", nullptr, "ok"},
         {nullptr, "rows.close", "ok"},
         {nullptr, "rows.open t x", "E11013"},
         {nullptr, "delete t", "E11013"},
         {nullptr, "rename t t2", "E11013"},
         {nullptr, "rows.create t overwrite", "E11013"},
         {nullptr, "exists t2", "ok 0"},
         {"rows.read", nullptr, "rows 1 10"},
         {nullptr, "rows.open t", "ok"},
         {nullptr, "rows.read", "rows 1 10"},
         {"rows.close", "rows.close", "ok"},
         {"#verify t", nullptr, "ok 10"},
         // Closed by everyone, it is replaced, and only with overwrite.
         {nullptr, "rows.create t", "E13060"},
         {nullptr, "rows.create t overwrite", "ok"},
         {nullptr, "rows.open t", "ok"},
         {nullptr, "rows.count", "ok 0"},
     }},
};

class CursorTwoUsers : public testing::DatabaseFixture,
                       public ::testing::TestWithParam<std::tuple<SecondUser, int>> {
 protected:
  void SetUp() override {
    second_ = std::get<0>(GetParam());
    // Record locks keep the few quick retries of every peer, so that a
    // record lock held elsewhere is refused at once. The table's read and
    // write locks, which every write takes for a moment, get many short
    // waits: two users appending side by side take turns on them.
    testing::UseShortLockRetries(engine_, kTableLockRetries, 1);
    a_ = MakeUser();
    b_ = MakeUser();
    ASSERT_EQ(me_->Run(OpenCommand(second_)), "ok 0");
    ASSERT_EQ(a_->Call(OpenCommand(second_)), "ok 0");
    ASSERT_EQ(b_->Call(OpenCommand(second_)), "ok 0");
    // Every read looks at the files: a user sees the other's changes at
    // once, not only after its next lock.
    ASSERT_EQ(a_->Call("strict 1"), "ok");
    ASSERT_EQ(b_->Call("strict 1"), "ok");
    ASSERT_EQ(a_->Call("rows.create t"), "ok");
    ASSERT_EQ(a_->Call("rows.open t"), "ok");
    ASSERT_EQ(b_->Call("rows.open t"), "ok");
  }
  void TearDown() override {
    a_.reset();
    b_.reset();
  }

  static constexpr uint16_t kTableLockRetries = 500;

  std::unique_ptr<Peer> MakeUser() {
    if (second_ == SecondUser::kProcess) return StartProcess(0, "boot " + std::to_string(kTableLockRetries) + " 0 1");
    return std::make_unique<testing::SessionPeer>(engine_);
  }

  // Both commands at the same time: two processes run them side by side,
  // two sessions in two threads.
  std::pair<std::string, std::string> Both(const std::string& a, const std::string& b) {
    if (second_ == SecondUser::kProcess) {
      auto& pa = static_cast<ProcessPeer&>(*a_);
      auto& pb = static_cast<ProcessPeer&>(*b_);
      pa.Send(a);
      pb.Send(b);
      std::string ra = pa.Receive();
      return {ra, pb.Receive()};
    }
    std::string ra;
    std::thread other([&] { ra = a_->Call(a); });
    std::string rb = b_->Call(b);
    other.join();
    return {ra, rb};
  }

  std::string Expected(const std::string& expect) const {
    int first = 0, count = 0;
    if (std::sscanf(expect.c_str(), "rows %d %d", &first, &count) == 2)
      return testing::NumberedRowsReply(first, count);
    return expect;
  }

  void Run(const Step& step) {
    const std::string a = step.a != nullptr ? step.a : "";
    const std::string expect = step.expect != nullptr ? Expected(step.expect) : "";
    if (a == "#kill") {
      if (second_ == SecondUser::kProcess) static_cast<ProcessPeer&>(*a_).Kill();
      a_.reset();
      return;
    }
    char table[64] = {};
    int count = 0;
    if (std::sscanf(a.c_str(), "#header %63s %d", table, &count) == 2) {
      if (second_ != SecondUser::kMemorySession)
        testing::ExpectRowsHeaderOnDisk(dir_.path() + "/" + table + ".dat", count);
      return;
    }
    if (std::sscanf(a.c_str(), "#verify %63s", table) == 1) {
      EXPECT_EQ(me_->Run(std::string("rows.verify ") + table), expect);
      return;
    }
    if (step.a != nullptr && step.b != nullptr) {
      const auto [ra, rb] = Both(step.a, step.b);
      if (expect.rfind("oneof ", 0) == 0) {
        const std::string one = expect.substr(6, expect.find('|') - 6), other = expect.substr(expect.find('|') + 1);
        EXPECT_TRUE((ra == one && rb == other) || (ra == other && rb == one)) << ra << " / " << rb;
      } else if (!expect.empty()) {
        EXPECT_EQ(ra, expect) << "A";
        EXPECT_EQ(rb, expect) << "B";
      }
      return;
    }
    const std::string reply = step.a != nullptr ? a_->Call(step.a) : b_->Call(step.b);
    if (!expect.empty()) EXPECT_EQ(reply, expect);
  }

  SecondUser second_ = SecondUser::kSession;
  std::unique_ptr<Peer> a_;
  std::unique_ptr<Peer> b_;
};

TEST_P(CursorTwoUsers, Scenario) {
  const Scenario& scenario = kScenarios[std::get<1>(GetParam())];
  for (const Step& step : scenario.steps) {
    SCOPED_TRACE(std::string(step.a != nullptr ? "A: " + std::string(step.a) : "") +
                 (step.b != nullptr ? " B: " + std::string(step.b) : ""));
    Run(step);
    if (HasFatalFailure()) return;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Scenarios, CursorTwoUsers,
    ::testing::Combine(::testing::Values(SecondUser::kProcess, SecondUser::kSession, SecondUser::kMemorySession),
                       ::testing::Range(0, static_cast<int>(std::size(kScenarios)))),
    [](const ::testing::TestParamInfo<std::tuple<SecondUser, int>>& info) {
      const SecondUser second = std::get<0>(info.param);
      return std::string(second == SecondUser::kProcess   ? "Processes_"
                         : second == SecondUser::kSession ? "Sessions_"
                                                          : "MemorySessions_") +
             kScenarios[std::get<1>(info.param)].name;
    });

// The verification the scenarios end with finds a damaged table.
class RowsVerification : public testing::DatabaseFixture, public ::testing::Test {};

TEST_F(RowsVerification, FindsACountOrAKeyThatIsWrong) {
  struct Damage {
    const char* name;
    std::function<void(TDataCursor&)> apply;
    const char* finding;
  } const damages[] = {
      {"record count", [](TDataCursor& c) { c.SetTableRecordCount(9); }, "10 live records, header says 9"},
      {"a key gone from ByName",
       [](TDataCursor& c) {
         c.SelectIndex(1);
         c.SetToBegin();
         std::vector<uint8_t> record(c.RecordSize());
         ASSERT_EQ(c.GetNextRecord(record.data()), TDataCursor::kRecordDelivered);
         TKeyBuffer key{};
         c.BuildKey(record.data(), key.data());
         c.DeleteKey(key.data());
       },
       "index 1: 9 entries"},
  };
  ASSERT_EQ(me_->Run("open db " + dir_.path()), "ok 0");
  for (const Damage& damage : damages) {
    SCOPED_TRACE(damage.name);
    ASSERT_EQ(me_->Run("rows.create t overwrite"), "ok");
    ASSERT_EQ(me_->Run("rows.open t"), "ok");
    ASSERT_EQ(me_->Run("rows.append 1 10"), "ok");
    ASSERT_EQ(me_->Run("rows.close"), "ok");
    ASSERT_EQ(me_->Run("rows.verify t"), "ok 10");
    {
      TDataCursor cursor(me_->Database(), false);
      cursor.SetTableName("t");
      cursor.Modes.Exclusive = true;
      cursor.OpenCursor();
      damage.apply(cursor);
      cursor.FlushBuffers(true, false, true, true, false);
    }
    const std::string reply = me_->Run("rows.verify t");
    EXPECT_EQ(reply.rfind("bad", 0), 0u) << reply;
    EXPECT_NE(reply.find(damage.finding), std::string::npos) << reply;
  }
}

}  // namespace
}  // namespace korvex
