// A timer whose event runs on a worker thread of its own instead of through a
// message loop, so that the engine can do periodic work (the remote session's
// keep-alive ping, the server's dead-session sweep and scheduled events) in a
// process without one.
//
// The timer runs (has exactly one worker) while Interval is not 0, Enabled is
// true and OnTimer is assigned; otherwise no worker exists. Every change of
// interval, event or enabled state while running replaces the worker, so a
// period restarts from the change. The period counts from the end of one
// OnTimer call to the next time-out, so the handler's own time adds to it.
//
// Lifetime: a worker being replaced or stopped is joined before the setter or
// the destructor returns, so no OnTimer call starts, and none is still
// running, once they have returned. The exception is a change made by the
// handler itself on the worker (including destroying the timer from OnTimer):
// that worker cannot wait for itself, so it is released to finish on its own;
// it calls nothing any more and keeps the handler alive until it has ended.
// Because stopping waits for a running handler, the owner must not stop,
// change or destroy the timer while it holds a lock that OnTimer takes.
//
// An exception thrown by OnTimer ends that worker's loop; the timer does not
// restart it until the next change. The worker waits on a condition variable,
// never in a sleep loop.
//
// Threads: the setters, the getters and the destructor belong to the owner's
// thread (or to OnTimer on the worker); they are not locked against each
// other. OnTimer runs on the worker, concurrently with the owner, and guards
// whatever it shares.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace korvex {

class TTimerThread;

class TThreadTimer {
 public:
  using TNotifyEvent = std::function<void(TThreadTimer& sender)>;

  TThreadTimer();
  ~TThreadTimer();

  TThreadTimer(const TThreadTimer&) = delete;
  TThreadTimer& operator=(const TThreadTimer&) = delete;

  // Period in milliseconds; 1000 at creation. 0 stops the timer.
  uint32_t Interval() const { return interval_; }
  void SetInterval(uint32_t milliseconds);

  // False at creation.
  bool Enabled() const { return enabled_; }
  void SetEnabled(bool enabled);

  bool HasOnTimer() const { return on_timer_ != nullptr; }
  // Stores the event (an empty function unassigns it) and always rebuilds the
  // worker.
  void SetOnTimer(TNotifyEvent on_timer);

  // Stops the worker, and starts a new one when the timer should run.
  void UpdateTimer();

  // Calls OnTimer with this timer as sender when one is assigned. The worker
  // calls it at every time-out.
  void Timer();

  // Whether a worker exists, and how many workers this timer has started;
  // for diagnostics and tests.
  bool HasWorker() const { return worker_ != nullptr; }
  uint64_t WorkersStarted() const { return workers_started_; }

 private:
  uint32_t interval_ = 1000;
  bool enabled_ = false;
  // Shared with the worker so that the handler outlives a worker that is
  // still inside it when the timer goes away.
  std::shared_ptr<const TNotifyEvent> on_timer_;
  std::unique_ptr<TTimerThread> worker_;
  uint64_t workers_started_ = 0;
};

}  // namespace korvex
