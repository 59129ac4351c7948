#include "engine/support/thread_timer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace korvex {
namespace {

// Counts timer events and lets the test wait for a number of them. The wait
// has a generous bound only so that a broken timer fails instead of hanging;
// no assertion depends on how long anything takes.
class EventLatch {
 public:
  void Fire() {
    std::lock_guard<std::mutex> guard(lock_);
    ++count_;
    changed_.notify_all();
  }
  bool WaitFor(int count) {
    std::unique_lock<std::mutex> lock(lock_);
    return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return count_ >= count; });
  }
  int Count() {
    std::lock_guard<std::mutex> guard(lock_);
    return count_;
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  int count_ = 0;
};

// A one-shot gate one thread opens and another waits at.
class Gate {
 public:
  void Open() {
    std::lock_guard<std::mutex> guard(lock_);
    open_ = true;
    changed_.notify_all();
  }
  bool Wait() {
    std::unique_lock<std::mutex> lock(lock_);
    return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return open_; });
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  bool open_ = false;
};

TEST(ThreadTimer, NewTimerHasTheDefaultsAndNoWorker) {
  TThreadTimer timer;
  EXPECT_EQ(timer.Interval(), 1000u);
  EXPECT_FALSE(timer.Enabled());
  EXPECT_FALSE(timer.HasOnTimer());
  EXPECT_FALSE(timer.HasWorker());
}

TEST(ThreadTimer, WorkerExistsOnlyWithIntervalEnabledAndEvent) {
  struct Case {
    const char* name;
    uint32_t interval;
    bool enabled;
    bool assigned;
    bool worker;
  };
  const Case cases[] = {
      {"all three", 60000, true, true, true},
      {"interval 0", 0, true, true, false},
      {"not enabled", 60000, false, true, false},
      {"no event", 60000, true, false, false},
      {"nothing", 0, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TThreadTimer timer;
    timer.SetInterval(c.interval);
    if (c.assigned) timer.SetOnTimer([](TThreadTimer&) {});
    timer.SetEnabled(c.enabled);
    EXPECT_EQ(timer.HasWorker(), c.worker);
    EXPECT_EQ(timer.WorkersStarted(), c.worker ? 1u : 0u);
  }
}

TEST(ThreadTimer, DisablingOrUnassigningStopsTheWorker) {
  TThreadTimer timer;
  timer.SetOnTimer([](TThreadTimer&) {});
  timer.SetEnabled(true);
  ASSERT_TRUE(timer.HasWorker());
  timer.SetEnabled(false);
  EXPECT_FALSE(timer.HasWorker());

  timer.SetEnabled(true);
  ASSERT_TRUE(timer.HasWorker());
  timer.SetOnTimer(nullptr);
  EXPECT_FALSE(timer.HasWorker());
  EXPECT_FALSE(timer.HasOnTimer());

  timer.SetOnTimer([](TThreadTimer&) {});
  ASSERT_TRUE(timer.HasWorker());
  timer.SetInterval(0);
  EXPECT_FALSE(timer.HasWorker());
  EXPECT_EQ(timer.WorkersStarted(), 3u);
}

TEST(ThreadTimer, SameIntervalKeepsTheWorkerAndANewOneReplacesIt) {
  TThreadTimer timer;
  timer.SetOnTimer([](TThreadTimer&) {});
  timer.SetEnabled(true);
  ASSERT_EQ(timer.WorkersStarted(), 1u);

  timer.SetInterval(1000);
  EXPECT_EQ(timer.WorkersStarted(), 1u);
  timer.SetEnabled(true);
  EXPECT_EQ(timer.WorkersStarted(), 1u);

  timer.SetInterval(2000);
  EXPECT_EQ(timer.WorkersStarted(), 2u);
  EXPECT_TRUE(timer.HasWorker());
  // Assigning an event always rebuilds the worker.
  timer.SetOnTimer([](TThreadTimer&) {});
  EXPECT_EQ(timer.WorkersStarted(), 3u);
}

TEST(ThreadTimer, EventsRunOnTheWorkerWithTheTimerAsSender) {
  EventLatch latch;
  std::atomic<bool> on_owner_thread{false};
  std::atomic<bool> wrong_sender{false};
  const auto owner = std::this_thread::get_id();

  TThreadTimer timer;
  timer.SetInterval(1);
  timer.SetOnTimer([&](TThreadTimer& sender) {
    if (std::this_thread::get_id() == owner) on_owner_thread = true;
    if (&sender != &timer) wrong_sender = true;
    latch.Fire();
  });
  timer.SetEnabled(true);
  ASSERT_TRUE(latch.WaitFor(3));

  // A new interval replaces the worker, and the new one goes on firing.
  timer.SetInterval(2);
  const int before = latch.Count();
  ASSERT_TRUE(latch.WaitFor(before + 2));
  EXPECT_EQ(timer.WorkersStarted(), 2u);
  timer.SetEnabled(false);
  EXPECT_FALSE(on_owner_thread);
  EXPECT_FALSE(wrong_sender);
}

TEST(ThreadTimer, NoEventStartsOnceStoppingHasReturned) {
  // The handler notes any call that begins after the owner was told that
  // the worker has stopped; it also holds a token whose release shows that
  // the worker let go of the handler.
  EventLatch latch;
  std::atomic<bool> stopped{false};
  std::atomic<int> late_calls{0};
  auto token = std::make_shared<int>(0);
  std::weak_ptr<int> watch = token;

  auto timer = std::make_unique<TThreadTimer>();
  timer->SetInterval(1);
  timer->SetOnTimer([&, token](TThreadTimer&) {
    if (stopped) ++late_calls;
    latch.Fire();
  });
  token.reset();
  timer->SetEnabled(true);
  ASSERT_TRUE(latch.WaitFor(3));

  timer->SetEnabled(false);
  stopped = true;
  const int after_disable = latch.Count();

  stopped = false;
  timer->SetEnabled(true);
  ASSERT_TRUE(latch.WaitFor(after_disable + 2));
  timer.reset();
  stopped = true;
  EXPECT_TRUE(watch.expired());
  EXPECT_EQ(late_calls, 0);
}

TEST(ThreadTimer, DestructionWaitsForAHandlerThatIsRunning) {
  Gate entered;
  Gate release;
  std::atomic<bool> handler_returned{false};
  std::atomic<int> calls{0};

  auto timer = std::make_unique<TThreadTimer>();
  timer->SetInterval(1);
  timer->SetOnTimer([&](TThreadTimer&) {
    if (++calls > 1) return;
    entered.Open();
    release.Wait();
    handler_returned = true;
  });
  timer->SetEnabled(true);
  ASSERT_TRUE(entered.Wait());

  std::thread releaser([&] { release.Open(); });
  timer.reset();
  // Destruction returned, so the call that was running has finished.
  EXPECT_TRUE(handler_returned);
  releaser.join();
}

TEST(ThreadTimer, HandlerMayDestroyItsOwnTimer) {
  // Shared with the worker, which finishes on its own after the handler has
  // freed the timer from under it.
  struct State {
    Gate setup_done;
    Gate destroyed;
    std::unique_ptr<TThreadTimer> timer;
    std::atomic<int> calls{0};
  };
  auto state = std::make_shared<State>();
  state->timer = std::make_unique<TThreadTimer>();
  state->timer->SetInterval(1);
  state->timer->SetOnTimer([state](TThreadTimer& sender) {
    ++state->calls;
    state->setup_done.Wait();
    EXPECT_EQ(&sender, state->timer.get());
    state->timer.reset();
    state->destroyed.Open();
  });
  state->timer->SetEnabled(true);
  state->setup_done.Open();
  ASSERT_TRUE(state->destroyed.Wait());
  EXPECT_EQ(state->calls, 1);
}

TEST(ThreadTimer, HandlerMayChangeTheIntervalOfItsTimer) {
  auto latch = std::make_shared<EventLatch>();
  auto setup_done = std::make_shared<Gate>();
  TThreadTimer timer;
  timer.SetInterval(1);
  timer.SetOnTimer([latch, setup_done](TThreadTimer& sender) {
    setup_done->Wait();
    if (sender.Interval() == 1) sender.SetInterval(2);
    latch->Fire();
  });
  timer.SetEnabled(true);
  setup_done->Open();
  // The first call replaced its own worker; the new one keeps firing.
  ASSERT_TRUE(latch->WaitFor(3));
  EXPECT_EQ(timer.WorkersStarted(), 2u);
  EXPECT_EQ(timer.Interval(), 2u);
}

TEST(ThreadTimer, ThrowingHandlerEndsItsWorkerOnly) {
  EventLatch latch;
  TThreadTimer timer;
  timer.SetInterval(1);
  timer.SetOnTimer([&](TThreadTimer&) {
    latch.Fire();
    throw std::runtime_error("handler failed");
  });
  timer.SetEnabled(true);
  ASSERT_TRUE(latch.WaitFor(1));
  // The ended worker is still recorded; replacing it starts a fresh one.
  EXPECT_TRUE(timer.HasWorker());
  timer.SetInterval(2);
  ASSERT_TRUE(latch.WaitFor(2));
  timer.SetEnabled(false);
  EXPECT_FALSE(timer.HasWorker());
}

TEST(ThreadTimer, TimerCallsTheEventDirectly) {
  int calls = 0;
  TThreadTimer timer;
  timer.Timer();  // no event assigned: nothing happens
  timer.SetOnTimer([&](TThreadTimer&) { ++calls; });
  timer.Timer();
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(timer.HasWorker());
}

}  // namespace
}  // namespace korvex
