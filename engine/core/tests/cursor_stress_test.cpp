// The multi-process stress run of the cursor: several writer processes
// append, change and delete records of one table at the same time, and the
// table must end as the log of acknowledged writes says, with a clean
// verification.
//
// Each round gives every writer one random operation and waits for all
// replies, so the writers work side by side. Records are known by NAME.
// A change adds one cent to AMOUNT (read, change, post: a lost update
// shows as a missing cent), a delete removes the record, an append adds a
// record of a writer's own new name with AMOUNT 0. Writers of even number
// lock pessimistically, the others optimistically; writers 2, 3, 6, 7 ...
// detect changes strictly, the others lazily. A refused operation
// (record or table lock taken elsewhere, record changed or deleted since
// read, record not there) must leave no trace; any other error fails the
// run. Now and then a writer dies with an edit open, and its record lock
// must die with it.
//
// The short run is part of the tests. scripts/stress-cursor.sh runs a long
// one: KORVEX_STRESS_WRITERS (writers, default 3), KORVEX_STRESS_ROUNDS
// (rounds, default 40) and KORVEX_STRESS_SEED (default 1) set it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine/core/tests/cursor_peer.h"

namespace korvex {
namespace {

using testing::ProcessPeer;

int Setting(const char* name, int fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? std::atoi(value) : fallback;
}

// Refusals a concurrent operation may meet; they must change nothing.
bool IsRefusal(const std::string& reply) {
  static const std::set<std::string> refusals = {
      "none",    // the record is not there (deleted by another writer)
      "E8708",   // changed or deleted since read
      "E10258",  // record lock held elsewhere
      "E10221", "E10223",  // the lock file's read or write lock held elsewhere
      "E10225", "E10227", "E10229",  // a table's read, write or transaction lock held elsewhere
  };
  return refusals.count(reply) > 0;
}

class CursorStress : public testing::DatabaseFixture, public ::testing::Test {};

TEST_F(CursorStress, WritersLoseNoAcknowledgedWrite) {
  const int writerCount = Setting("KORVEX_STRESS_WRITERS", 3);
  const int rounds = Setting("KORVEX_STRESS_ROUNDS", 40);
  const unsigned seed = static_cast<unsigned>(Setting("KORVEX_STRESS_SEED", 1));
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);

  // The log of acknowledged writes: NAME -> AMOUNT in cents; and every
  // operation on each NAME with its reply, shown for a NAME that ends wrong.
  std::map<std::string, int64_t> log;
  std::map<std::string, std::string> history;
  ASSERT_EQ(me_->Run("open db " + dir_.path()), "ok 0");
  ASSERT_EQ(me_->Run("rows.create t"), "ok");
  ASSERT_EQ(me_->Run("rows.open t"), "ok");
  for (int i = 0; i < 16; ++i) {
    const std::string name = "S" + std::to_string(i);
    ASSERT_EQ(me_->Run("rows.insert " + std::to_string(i) + " " + name + " 0"), "ok");
    log[name] = 0;
  }
  ASSERT_EQ(me_->Run("rows.close"), "ok");

  // Many quick retries: the writers contend for the table's write lock all
  // the time, and a refusal there is no finding.
  const auto startWriter = [this](int w) {
    auto writer = StartProcess(0, "boot 200 0 1");
    EXPECT_EQ(writer->Call("open db " + dir_.path()), "ok 0");
    EXPECT_EQ(writer->Call("rows.retries 20 1"), "ok");
    EXPECT_EQ(writer->Call(w % 2 == 0 ? "rows.protocol p" : "rows.protocol o"), "ok");
    EXPECT_EQ(writer->Call(w / 2 % 2 == 0 ? "strict 0" : "strict 1"), "ok");
    EXPECT_EQ(writer->Call("rows.open t"), "ok");
    return writer;
  };
  std::vector<std::unique_ptr<ProcessPeer>> writers;
  for (int w = 0; w < writerCount; ++w) writers.push_back(startWriter(w));
  ASSERT_FALSE(HasFailure());

  int acknowledged = 0, refused = 0, added = 0, killed = 0;
  for (int round = 0; round < rounds; ++round) {
    std::vector<std::string> names;
    for (const auto& [name, amount] : log) names.push_back(name);
    // Now and then a writer starts an edit and dies with it open, as a
    // crash would (between operations, so nothing of it is in doubt); its
    // record lock must go with it: the next writer's change of that record
    // is not refused. A new process takes its place.
    if (writerCount > 1 && !names.empty() && random() % 10 == 0) {
      const int w = static_cast<int>(random() % writerCount);
      const std::string name = names[random() % names.size()];
      const std::string held = writers[w]->Call("rows.hold " + name);
      ASSERT_TRUE(held == "ok" || IsRefusal(held)) << held;
      writers[w]->Kill();
      writers[w] = startWriter(w);
      ASSERT_FALSE(HasFailure());
      ++killed;
      const int other = (w + 1) % writerCount;
      std::string reply = writers[other]->Call("rows.bump " + name);
      // A writer that detects changes lazily may have read the record
      // before another's change: 8708, and its next read is current.
      if (reply == "E8708") reply = writers[other]->Call("rows.bump " + name);
      history[name] += " | round " + std::to_string(round) + " writer " + std::to_string(w) +
                       " died editing it: " + held + ", writer " + std::to_string(other) + " c: " + reply;
      ASSERT_TRUE(reply == "ok" || reply == "none") << name << history[name];
      if (reply == "ok") ++log[name];
    }
    // Operations: append, change, delete, change in a transaction that
    // commits, change in one that is rolled back, in proportions
    // 1 : 3 : 1 : 1 : 1. A name that was deleted may be chosen again: it
    // must be "none".
    struct Operation {
      char kind;
      std::string name;
    };
    std::vector<Operation> operations;
    for (int w = 0; w < writerCount; ++w) {
      const int dice = static_cast<int>(random() % 7);
      const std::string known = names.empty() ? "S0" : names[random() % names.size()];
      if (dice == 0) {
        operations.push_back({'a', "W" + std::to_string(w) + "_" + std::to_string(++added)});
      } else {
        const char kinds[] = {'a', 'c', 'c', 'c', 'd', 't', 'r'};
        operations.push_back({kinds[dice], known});
      }
    }
    for (int w = 0; w < writerCount; ++w) {
      const Operation& op = operations[w];
      writers[w]->Send(op.kind == 'a'   ? "rows.insert " + std::to_string(added) + " " + op.name + " 0"
                       : op.kind == 'c' ? "rows.bump " + op.name
                       : op.kind == 't' ? "rows.bump " + op.name + " commit"
                       : op.kind == 'r' ? "rows.bump " + op.name + " rollback"
                                        : "rows.drop " + op.name);
    }
    std::vector<std::string> replies;
    for (int w = 0; w < writerCount; ++w) replies.push_back(writers[w]->Receive());

    // Into the log in an order every interleaving agrees with: appends (new
    // names), changes, then deletes (a change acknowledged beside a delete
    // of the same record came first, or it would have found no record). A
    // change that was rolled back leaves the log as it is.
    for (const char kind : {'a', 'c', 'd'}) {
      for (int w = 0; w < writerCount; ++w) {
        const Operation& op = operations[w];
        if ((op.kind == 't' ? 'c' : op.kind == 'r' ? 'c' : op.kind) != kind) continue;
        const std::string& reply = replies[w];
        history[op.name] += " | round " + std::to_string(round) + " writer " + std::to_string(w) + " " + op.kind +
                            ": " + reply;
        SCOPED_TRACE("round " + std::to_string(round) + ", writer " + std::to_string(w) + ": " + op.kind + " " +
                     op.name);
        if (IsRefusal(reply)) {
          ++refused;
          continue;
        }
        ASSERT_EQ(reply, "ok");
        ++acknowledged;
        if (kind == 'a') {
          log[op.name] = 0;
        } else if (kind == 'c') {
          ASSERT_TRUE(log.count(op.name)) << "a deleted record was changed";
          if (op.kind != 'r') ++log[op.name];
        } else {
          ASSERT_TRUE(log.count(op.name)) << "a deleted record was deleted again";
          log.erase(op.name);
        }
      }
    }
  }
  for (auto& writer : writers) {
    EXPECT_EQ(writer->Call("rows.close"), "ok");
    writer.reset();
  }

  // The table as the log has it (whatever order the index gives names).
  ASSERT_EQ(me_->Run("rows.open t"), "ok");
  const std::string dump = me_->Run("rows.dump");
  ASSERT_EQ(dump.rfind("ok ", 0), 0u) << dump;
  std::map<std::string, int64_t> table;
  std::stringstream items(dump.substr(3));
  for (std::string item; std::getline(items, item, ';');) {
    const size_t equals = item.find('=');
    ASSERT_NE(equals, std::string::npos) << item;
    EXPECT_TRUE(table.emplace(item.substr(0, equals), std::stoll(item.substr(equals + 1))).second) << item;
  }
  EXPECT_EQ(table, log);
  for (const auto& [name, cents] : table)
    if (!log.count(name) || log[name] != cents) ADD_FAILURE() << name << " = " << cents << history[name];
  for (const auto& [name, cents] : log)
    if (!table.count(name)) ADD_FAILURE() << name << " is missing" << history[name];
  EXPECT_EQ(me_->Run("rows.verify t"), "ok " + std::to_string(log.size()));
  EXPECT_GT(acknowledged, 0);
  RecordProperty("acknowledged", acknowledged);
  RecordProperty("refused", refused);
  RecordProperty("killed", killed);
}

}  // namespace
}  // namespace korvex
