// Waiting for a lock that another user holds: a session of this process
// that lets go wakes the waiter at once; a holder in another process is
// waited for, by looking again, no longer than the retry count and wait
// time allow, and the lock's usual error follows.
#include "engine/support/lock_wait.h"

#include "engine/core/tests/database_peer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace korvex {
namespace {

using testing::SecondUser;

// Waits long enough that only a wake can end a wait early: 20 x 500 ms.
constexpr uint16_t kLongRetries = 20;
constexpr uint16_t kLongWaitMs = 500;

struct HeldLock {
  const char* name;
  const char* peerTakes;
  const char* peerGives;
  const char* iWaitFor;
  const char* iGive;
  const char* refused;  // the error when the wait runs out
};

const HeldLock kHeldLocks[] = {
    {"append against the table write lock", "wlock t", "wunlock t", "setvalue t 7", nullptr,
     "E10227"},
    {"record lock against a record lock", "lockrec t 1", "unlockrec t 1", "lockrec t 1",
     "unlockrec t 1", "E10258"},
    {"table lock against a record lock", "lockrec t 1", "unlockrec t 1", "locktable t",
     "unlocktable t", "E10241"},
    {"table read lock against the table write lock", "wlock t", "wunlock t", "rlock t",
     "runlock t", "E10225"},
    {"lock-file write lock against its read lock", "fileread", "fileunread", "filewrite",
     "fileunwrite", "E10223"},
};

class LockWaitFixture : public testing::DatabaseFixture {
 protected:
  void OpenTableForBoth(testing::Peer& peer, const std::string& open) {
    ASSERT_EQ(me_->Run(open), "ok 0");
    ASSERT_EQ(peer.Call(open), "ok 0");
    ASSERT_EQ(me_->Run("create t"), "ok");
    ASSERT_EQ(me_->Run("opentable t"), "ok 0");
    ASSERT_EQ(peer.Call("opentable t"), "ok 0");
  }
  void UseWaits(uint16_t retries, uint16_t waitMs) {
    testing::UseShortLockRetries(engine_, retries, waitMs);
    session_->SetLockRetryCount(static_cast<uint8_t>(retries));
    session_->SetLockWaitTime(waitMs);
  }
};

class LockWaitInProcess : public LockWaitFixture, public ::testing::TestWithParam<SecondUser> {};

TEST_P(LockWaitInProcess, ASessionThatLetsGoWakesTheWaiterAtOnce) {
  testing::SessionPeer peer(engine_);
  OpenTableForBoth(peer, OpenCommand(GetParam()));
  UseWaits(kLongRetries, kLongWaitMs);
  for (const HeldLock& held : kHeldLocks) {
    SCOPED_TRACE(held.name);
    ASSERT_EQ(peer.Call(held.peerTakes).substr(0, 2), "ok");
    const uint64_t wokenBefore = LockWaitCounts().WokenByRelease;
    std::atomic<bool> done = false;
    std::string reply;
    std::thread waiter([&] {
      reply = me_->Run(held.iWaitFor);
      done = true;
    });
    // Let go only once the waiter sleeps on the lock.
    while (LockWaitCounts().Waiting == 0 && !done) std::this_thread::yield();
    EXPECT_FALSE(done) << reply;
    EXPECT_EQ(peer.Call(held.peerGives).substr(0, 2), "ok");
    waiter.join();
    EXPECT_EQ(reply.substr(0, 2), "ok") << reply;
    // The release ended the wait, not a pause running out.
    EXPECT_GE(LockWaitCounts().WokenByRelease, wokenBefore + 1);
    EXPECT_EQ(LockWaitCounts().Waiting, 0u);
    if (held.iGive != nullptr) {
      EXPECT_EQ(me_->Run(held.iGive).substr(0, 2), "ok");
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Users, LockWaitInProcess,
                         ::testing::Values(SecondUser::kSession, SecondUser::kMemorySession),
                         testing::SecondUserName);

class LockWaitAcrossProcesses : public LockWaitFixture, public ::testing::Test {};

TEST_F(LockWaitAcrossProcesses, AnotherProcesssLockIsWaitedForAsLongAsTheSettingsSayThenRefused) {
  constexpr uint16_t kRetries = 3;
  constexpr uint16_t kWaitMs = 20;
  auto peer = StartProcess();
  OpenTableForBoth(*peer, OpenCommand(SecondUser::kProcess));
  UseWaits(kRetries, kWaitMs);
  for (const HeldLock& held : kHeldLocks) {
    SCOPED_TRACE(held.name);
    ASSERT_EQ(peer->Call(held.peerTakes).substr(0, 2), "ok");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(me_->Run(held.iWaitFor), held.refused);
    // The whole wait is spent before the lock is refused.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(kRetries * kWaitMs));
    EXPECT_EQ(peer->Call(held.peerGives).substr(0, 2), "ok");
    EXPECT_EQ(me_->Run(held.iWaitFor).substr(0, 2), "ok");
    if (held.iGive != nullptr) {
      EXPECT_EQ(me_->Run(held.iGive).substr(0, 2), "ok");
    }
  }
}

// A wait time of 0 tries again without pausing, as many times as the
// retry count says.
TEST(LockWait, WithoutAWaitTimeTheRetryCountAloneEndsTheTries) {
  int attempts = 0;
  EXPECT_FALSE(LockWithWaits(4, 0, [&] { return ++attempts < 0; }));
  EXPECT_EQ(attempts, 5);
  attempts = 0;
  EXPECT_TRUE(LockWithWaits(4, 0, [&] { return ++attempts == 3; }));
  EXPECT_EQ(attempts, 3);
}

}  // namespace
}  // namespace korvex
