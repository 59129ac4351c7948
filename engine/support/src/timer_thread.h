// The worker of a TThreadTimer. Private to the support library.
//
// The worker owns nothing of the timer: it holds its own share of the wake
// state and of the handler, so that it may outlive the TTimerThread object
// when it was released from its own thread (see TThreadTimer). It reads the
// timer only to pass it as sender, and never after it has been stopped.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "engine/support/thread_timer.h"

namespace korvex {

class TTimerThread {
 public:
  TTimerThread(TThreadTimer* timer, uint32_t interval_ms,
               std::shared_ptr<const TThreadTimer::TNotifyEvent> on_timer);
  // Stops the worker.
  ~TTimerThread();

  TTimerThread(const TTimerThread&) = delete;
  TTimerThread& operator=(const TTimerThread&) = delete;

  // Starts the worker thread; called once, after construction.
  void Start();

  // Marks the worker terminated and wakes it. Waits for it to end unless
  // called on the worker itself, which is then released to end on its own.
  // Calling it again, or on a worker that has already ended, is harmless.
  void Stop();

 private:
  // The wake event: `terminated` is the signalled state, set once.
  struct WakeState {
    std::mutex lock;
    std::condition_variable wake;
    bool terminated = false;
  };

  static void Execute(std::shared_ptr<WakeState> state, TThreadTimer* timer, uint32_t interval_ms,
                      std::shared_ptr<const TThreadTimer::TNotifyEvent> on_timer);
  // Hooks run at the start and the end of every worker; nothing to do here.
  static void BeginWork() {}
  static void EndWork() {}

  std::shared_ptr<WakeState> state_;
  TThreadTimer* timer_;
  uint32_t interval_ms_;
  std::shared_ptr<const TThreadTimer::TNotifyEvent> on_timer_;
  std::thread thread_;
};

}  // namespace korvex
