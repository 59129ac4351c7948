// Thread timer and its worker.
#include "engine/support/thread_timer.h"

#include <chrono>
#include <utility>

#include "engine/support/src/timer_thread.h"

namespace korvex {

TTimerThread::TTimerThread(TThreadTimer* timer, uint32_t interval_ms,
                           std::shared_ptr<const TThreadTimer::TNotifyEvent> on_timer)
    : state_(std::make_shared<WakeState>()),
      timer_(timer),
      interval_ms_(interval_ms),
      on_timer_(std::move(on_timer)) {}

TTimerThread::~TTimerThread() { Stop(); }

void TTimerThread::Start() {
  // The worker takes this lock before its first wait, so it cannot reach
  // OnTimer (where it may stop itself and read thread_) before thread_ is
  // assigned.
  std::lock_guard<std::mutex> guard(state_->lock);
  thread_ = std::thread(&TTimerThread::Execute, state_, timer_, interval_ms_, on_timer_);
}

void TTimerThread::Stop() {
  {
    std::lock_guard<std::mutex> guard(state_->lock);
    state_->terminated = true;
  }
  state_->wake.notify_all();
  if (!thread_.joinable()) return;
  if (thread_.get_id() == std::this_thread::get_id()) {
    // Stopped from inside OnTimer: the worker returns from the handler, sees
    // the mark and ends; its state and handler travel with it.
    thread_.detach();
  } else {
    thread_.join();
  }
}

void TTimerThread::Execute(std::shared_ptr<WakeState> state, TThreadTimer* timer,
                           uint32_t interval_ms,
                           std::shared_ptr<const TThreadTimer::TNotifyEvent> on_timer) {
  BeginWork();
  try {
    const auto period = std::chrono::milliseconds(interval_ms);
    for (;;) {
      {
        std::unique_lock<std::mutex> lock(state->lock);
        // True means signalled (stopped); false is the time-out, unless the
        // mark arrived just as the wait ran out.
        if (state->wake.wait_for(lock, period, [&] { return state->terminated; })) break;
      }
      (*on_timer)(*timer);
    }
  } catch (...) {
    // A failing handler ends this worker; the timer restarts only on its
    // next change. There is nobody on this thread to report to.
  }
  EndWork();
}

TThreadTimer::TThreadTimer() = default;

TThreadTimer::~TThreadTimer() {
  // The same as disabling and updating, except that the worker is stopped
  // before anything is written: a handler still running may read its sender.
  if (worker_) {
    std::unique_ptr<TTimerThread> old = std::move(worker_);
    old->Stop();
  }
}

void TThreadTimer::SetInterval(uint32_t milliseconds) {
  if (milliseconds == interval_) return;
  interval_ = milliseconds;
  UpdateTimer();
}

void TThreadTimer::SetEnabled(bool enabled) {
  if (enabled == enabled_) return;
  enabled_ = enabled;
  UpdateTimer();
}

void TThreadTimer::SetOnTimer(TNotifyEvent on_timer) {
  if (on_timer) {
    on_timer_ = std::make_shared<const TNotifyEvent>(std::move(on_timer));
  } else {
    on_timer_.reset();
  }
  UpdateTimer();
}

void TThreadTimer::UpdateTimer() {
  if (worker_) {
    // Joined before the replacement starts, so two workers never overlap.
    std::unique_ptr<TTimerThread> old = std::move(worker_);
    old->Stop();
  }
  if (interval_ != 0 && enabled_ && on_timer_) {
    worker_ = std::make_unique<TTimerThread>(this, interval_, on_timer_);
    ++workers_started_;
    // Last: from here on the handler may run, and it may change the timer.
    try {
      worker_->Start();
    } catch (...) {
      // No thread could be made; the timer stays stopped.
      worker_.reset();
      --workers_started_;
      throw;
    }
  }
}

void TThreadTimer::Timer() {
  if (on_timer_) (*on_timer_)(*this);
}

}  // namespace korvex
