// Waiting for a byte-range lock that someone else holds.
//
// The process's lock sets (the OS layer's handle table and the memory
// files' ranges) know which ranges this process holds. When they refuse a
// lock they say whether a holder in this process was in the way
// (NoteLockConflict), and whenever they give a range back they wake every
// waiter (NoteLockReleased). So a session that waits for another session of
// its own process sleeps until that one lets go, and tries again at once.
// A holder in another process cannot wake us: then the waiter tries again
// after a pause that starts at 1 ms and doubles up to the wait time.
//
// The retry count and the wait time still bound the whole wait: it ends
// after retries x waitMs milliseconds, and the caller then raises its usual
// error. With a wait time of 0 there is no pause at all: one attempt and
// `retries` more, as fast as they come.
//
// A release in the process between the attempt and the wait is not missed:
// BeforeAttempt notes the release count, and the wait ends at once when it
// has moved on through a release of another thread.
//
// Threads: the functions may be called from any thread; a TLockWait belongs
// to the thread that waits.
#pragma once

#include <chrono>
#include <cstdint>

namespace korvex {

// Called by a lock set after it refused a lock: inProcess when a range of
// this process was in the way. Kept per thread for the next AfterFailure.
void NoteLockConflict(bool inProcess);
// Called by a lock set after it gave back a range: wakes every waiter.
void NoteLockReleased();

// The process's lock waits so far.
struct TLockWaitCounts {
  uint64_t Waiting = 0;         // threads waiting now
  uint64_t WokenByRelease = 0;  // waits that a release in this process ended
};
TLockWaitCounts LockWaitCounts();

class TLockWait {
 public:
  TLockWait(int32_t retries, uint16_t waitMs);

  // Before every attempt.
  void BeforeAttempt();
  // After a refused attempt: false when the wait is spent (the caller
  // gives up); else waits as described above and answers true.
  bool AfterFailure();
  // Refused attempts so far.
  int32_t Failures() const { return failures_; }

 private:
  using Clock = std::chrono::steady_clock;
  int32_t retries_;
  uint16_t waitMs_;
  Clock::time_point deadline_;
  Clock::duration pause_ = std::chrono::milliseconds(1);
  uint64_t releasesSeen_ = 0;
  uint64_t ownReleasesSeen_ = 0;
  int32_t failures_ = 0;
};

// One attempt, and more while the wait lasts; true when one succeeded.
template <typename Attempt>
bool LockWithWaits(int32_t retries, uint16_t waitMs, Attempt attempt) {
  TLockWait wait(retries, waitMs);
  for (;;) {
    wait.BeforeAttempt();
    if (attempt()) return true;
    if (!wait.AfterFailure()) return false;
  }
}

}  // namespace korvex
