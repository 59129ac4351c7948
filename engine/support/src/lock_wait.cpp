#include "engine/support/lock_wait.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>

namespace korvex {

namespace {

struct Waiters {
  std::mutex mutex;
  std::condition_variable released;
  uint64_t releases = 0;  // guarded by mutex, as the counts
  TLockWaitCounts counts;
};

Waiters& TheWaiters() {
  static auto* waiters = new Waiters;  // never destroyed: locks may be given back late
  return *waiters;
}

thread_local bool lastConflictInProcess = false;
// The releases this thread made: its own do not end its wait.
thread_local uint64_t ownReleases = 0;

}  // namespace

void NoteLockConflict(bool inProcess) { lastConflictInProcess = inProcess; }

void NoteLockReleased() {
  Waiters& w = TheWaiters();
  ++ownReleases;
  {
    std::lock_guard lock(w.mutex);
    ++w.releases;
    if (w.counts.Waiting == 0) return;
  }
  w.released.notify_all();
}

TLockWaitCounts LockWaitCounts() {
  Waiters& w = TheWaiters();
  std::lock_guard lock(w.mutex);
  return w.counts;
}

TLockWait::TLockWait(int32_t retries, uint16_t waitMs)
    : retries_(std::max(retries, 0)),
      waitMs_(waitMs),
      deadline_(Clock::now() + std::chrono::milliseconds(int64_t{retries_} * waitMs)) {}

void TLockWait::BeforeAttempt() {
  lastConflictInProcess = false;
  ownReleasesSeen_ = ownReleases;
  Waiters& w = TheWaiters();
  std::lock_guard lock(w.mutex);
  releasesSeen_ = w.releases;
}

bool TLockWait::AfterFailure() {
  ++failures_;
  if (waitMs_ == 0) return failures_ <= retries_;
  const Clock::time_point now = Clock::now();
  if (now >= deadline_) return false;
  // A holder of this process wakes us when it lets go; for one of another
  // process we look again after a growing pause.
  Clock::time_point until = deadline_;
  if (!lastConflictInProcess) {
    until = std::min(deadline_, now + pause_);
    pause_ = std::min<Clock::duration>(pause_ * 2, std::chrono::milliseconds(waitMs_));
  }
  Waiters& w = TheWaiters();
  std::unique_lock lock(w.mutex);
  ++w.counts.Waiting;
  // What the waiter gave back itself since the attempt (a cursor's read
  // lock) is no reason to try again.
  const uint64_t seen = releasesSeen_ + (ownReleases - ownReleasesSeen_);
  if (w.released.wait_until(lock, until, [&w, seen] { return w.releases != seen; }))
    ++w.counts.WokenByRelease;
  --w.counts.Waiting;
  return true;
}

}  // namespace korvex
