// The server's scheduled events: when an event is due (a table over the
// run kinds and windows at chosen local times), what a run leaves behind,
// the runs a server starts at the times it is given, a run on the real
// timer, and a server that goes while an event's handler still runs.
#include "engine/server/scheduled_events.h"

#include "engine/core/engine.h"
#include "engine/server/data_server.h"
#include "engine/server/tests/raw_client.h"
#include "engine/support/os_system.h"
#include "platform/core/clock.h"
#include "platform/core/date_time.h"
#include "platform/testing/test_env.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace korvex {
namespace {

using varnis::platform::TDateTime;
using varnis::testing::TempDir;

TDateTime At(int year, int month, int day, int hour = 0, int minute = 0, int second = 0,
             int ms = 0) {
  return *varnis::platform::EncodeDate(year, month, day) +
         *varnis::platform::EncodeTime(hour, minute, second, ms);
}

TDateTime TimeOfDay(int hour, int minute, int second = 0, int ms = 0) {
  return *varnis::platform::EncodeTime(hour, minute, second, ms);
}

// An event of `kind` on every day of 2027 from 00:00 to the day's end.
TConfigEvent Event(TRunKind kind, uint16_t interval = 1) {
  TConfigEvent event;
  event.RunKind = static_cast<uint8_t>(kind);
  event.StartDate = At(2027, 1, 1);
  event.EndDate = At(2027, 12, 31);
  event.StartTime = TimeOfDay(0, 0);
  event.EndTime = TimeOfDay(23, 59, 59, 999);
  event.Interval = interval;
  event.Days.fill(true);
  event.Months.fill(true);
  return event;
}

TEST(ScheduledEventRules, WhenAnEventIsDue) {
  TConfigEvent onceWindow = Event(TRunKind::rkOnce);
  onceWindow.StartDate = onceWindow.EndDate = At(2027, 3, 1);
  onceWindow.StartTime = TimeOfDay(2, 0);
  onceWindow.EndTime = TimeOfDay(2, 10);
  TConfigEvent onceRan = onceWindow;
  onceRan.LastRun = At(2027, 3, 1, 2, 0);

  TConfigEvent hourly3 = Event(TRunKind::rkHourly, 3);
  hourly3.LastRun = At(2027, 5, 4, 8, 15, 20);
  TConfigEvent hourly0 = Event(TRunKind::rkHourly, 0);
  hourly0.LastRun = At(2027, 5, 4, 8, 15);

  // Ran yesterday at 02:00:40 in a window from 02:00: its last run is 02:00.
  TConfigEvent daily = Event(TRunKind::rkDaily);
  daily.LastRun = At(2027, 5, 3, 2, 0);

  // Mondays and Thursdays; ran on Monday 3 May 2027.
  TConfigEvent weekly = Event(TRunKind::rkWeekly);
  weekly.Days.fill(false);
  weekly.Days[1] = weekly.Days[4] = true;
  weekly.LastRun = At(2027, 5, 3);

  TConfigEvent day31 = Event(TRunKind::rkMonthly);
  day31.DayCode = 31;
  TConfigEvent lastFriday = Event(TRunKind::rkMonthly);
  lastFriday.DayCode = 36;
  lastFriday.Weekday = 6;
  TConfigEvent firstFriday = lastFriday;
  firstFriday.DayCode = 32;
  TConfigEvent ranToday = day31;
  ranToday.LastRun = At(2027, 1, 31, 0, 0);
  TConfigEvent ranLastMonth = day31;
  ranLastMonth.LastRun = At(2026, 12, 31, 0, 0);
  TConfigEvent notInJanuary = day31;
  notInJanuary.Months[0] = false;

  TConfigEvent ended = Event(TRunKind::rkDaily);
  ended.EndDate = At(2027, 2, 1);
  TConfigEvent emptyWindow = Event(TRunKind::rkDaily);
  emptyWindow.StartTime = TimeOfDay(3, 0);
  emptyWindow.EndTime = TimeOfDay(2, 0);
  TConfigEvent unknownKind = Event(TRunKind::rkDaily);
  unknownKind.RunKind = 9;

  struct Case {
    const char* name;
    const TConfigEvent& event;
    TDateTime now;
    bool due;
  };
  const Case cases[] = {
      {"once inside both windows", onceWindow, At(2027, 3, 1, 2, 5), true},
      {"once at the window's first ms", onceWindow, At(2027, 3, 1, 2, 0), true},
      {"once at the window's last ms", onceWindow, At(2027, 3, 1, 2, 10), true},
      {"once before its time", onceWindow, At(2027, 3, 1, 1, 59, 59, 999), false},
      {"once after its time", onceWindow, At(2027, 3, 1, 2, 10, 0, 1), false},
      {"once a day too early", onceWindow, At(2027, 2, 28, 2, 5), false},
      {"once a day too late", onceWindow, At(2027, 3, 2, 2, 5), false},
      {"once that ran", onceRan, At(2027, 3, 1, 2, 5), false},
      {"hourly 3: a ms short", hourly3, At(2027, 5, 4, 11, 15, 19, 999), false},
      {"hourly 3: three hours", hourly3, At(2027, 5, 4, 11, 15, 20), true},
      {"hourly 0: every check", hourly0, At(2027, 5, 4, 8, 16), true},
      {"daily: less than a day", daily, At(2027, 5, 4, 1, 59), false},
      {"daily: next day from the start time on", daily, At(2027, 5, 4, 2, 0), true},
      {"daily: the same day", daily, At(2027, 5, 3, 23, 0), false},
      {"weekly: Thursday of the same week", weekly, At(2027, 5, 6, 12, 0), false},
      {"weekly: the next Monday", weekly, At(2027, 5, 10, 0, 0), true},
      {"weekly: a Tuesday, no flag", weekly, At(2027, 5, 18, 12, 0), false},
      {"monthly 31 on the 31st", day31, At(2027, 1, 31, 8, 0), true},
      {"monthly 31 in a 30-day month", day31, At(2027, 4, 30, 8, 0), false},
      {"monthly last Friday", lastFriday, At(2027, 1, 29, 8, 0), true},
      {"monthly last Friday, a week early", lastFriday, At(2027, 1, 22, 8, 0), false},
      {"monthly first Friday", firstFriday, At(2027, 1, 1, 8, 0), true},
      {"monthly that ran today", ranToday, At(2027, 1, 31, 8, 0), false},
      {"monthly that ran last month", ranLastMonth, At(2027, 1, 31, 8, 0), true},
      {"monthly outside its months", notInJanuary, At(2027, 1, 31, 8, 0), false},
      {"end date past", ended, At(2027, 2, 2, 8, 0), false},
      {"start time after end time", emptyWindow, At(2027, 5, 4, 2, 30), false},
      {"unknown run kind", unknownKind, At(2027, 5, 4, 8, 0), false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsEventDue(c.event, c.now), c.due) << c.name;
}

TEST(ScheduledEventRules, TheLastRunARunLeaves) {
  TConfigEvent daily = Event(TRunKind::rkDaily);
  daily.StartTime = TimeOfDay(2, 0);
  // The start time of the day it ran, or of the day before when it started
  // earlier than that.
  EXPECT_DOUBLE_EQ(EventPendingRun(daily, At(2027, 5, 4, 2, 0, 40)), At(2027, 5, 4, 2, 0));
  EXPECT_DOUBLE_EQ(EventPendingRun(daily, At(2027, 5, 4, 1, 0)), At(2027, 5, 3, 2, 0));
  const TConfigEvent hourly = Event(TRunKind::rkHourly);
  EXPECT_DOUBLE_EQ(EventPendingRun(hourly, At(2027, 5, 4, 8, 15, 20)), At(2027, 5, 4, 8, 15, 20));
}

// A server whose events are checked at times the test gives; the handler
// completes an event when the test says so.
class ScheduledEvents : public ::testing::Test {
 protected:
  void SetUp() override {
    engine_.EngineType = TEngineType::etServer;
    log_.Attach(engine_);
    engine_.SetOnServerScheduledEvent([this](std::string_view name, bool& completed) {
      std::lock_guard<std::mutex> guard(lock_);
      runs_.emplace_back(name);
      if (failing_) throw std::runtime_error("disk full");
      completed = completing_;
    });
    Start();
  }
  void TearDown() override { server_.reset(); }

  void Start() {
    const TServerSettings settings = testing::LoopbackServerSettings(dir_.File("dbsrvr"));
    TDataServerOptions options;
    options.InitialAdminPassword = "admin secret";
    options.PasswordHashIterations = 2;
    options.ScheduledEventInterval = interval_;
    server_ = std::make_unique<TDataServer>(engine_, settings, options);
  }
  // One check at `now`, and every run it started ended.
  void CheckAt(TDateTime now) {
    server_->CheckScheduledEvents(now);
    server_->JoinEventThreads();
  }
  size_t Runs() {
    std::lock_guard<std::mutex> guard(lock_);
    return runs_.size();
  }
  double LastRun(std::string_view name) {
    TConfigEvent event;
    EXPECT_TRUE(server_->Configuration().GetEvent(name, event));
    return event.LastRun;
  }
  double LastRunOnDisk(std::string_view name) {
    TDataEngine engine;
    TConfiguration config(engine, {}, "test config");
    config.SetFileName(server_->ConfigFileName());
    EXPECT_EQ(config.Load(), TConfiguration::TLoadResult::kLoaded);
    TConfigEvent event;
    EXPECT_TRUE(config.GetEvent(name, event));
    return event.LastRun;
  }

  TDataEngine engine_;
  TempDir dir_;
  uint32_t interval_ = kScheduledEventInterval;
  std::unique_ptr<TDataServer> server_;
  testing::ServerLogWatcher log_;
  std::mutex lock_;
  std::vector<std::string> runs_;
  bool completing_ = true;
  bool failing_ = false;
};

TEST_F(ScheduledEvents, AOnceEventRunsUntilItCompletesAndThenNeverAgain) {
  TConfigEvent once = Event(TRunKind::rkOnce);
  once.StartDate = once.EndDate = At(2027, 3, 1);
  once.StartTime = TimeOfDay(2, 0);
  once.EndTime = TimeOfDay(2, 10);
  ASSERT_TRUE(server_->Configuration().AddEvent("Cleanup", once));

  CheckAt(At(2027, 3, 1, 1, 59));
  EXPECT_EQ(Runs(), 0u);
  completing_ = false;
  CheckAt(At(2027, 3, 1, 2, 0, 30));
  EXPECT_EQ(Runs(), 1u);
  EXPECT_EQ(LastRun("Cleanup"), 0);
  ASSERT_TRUE(log_.WaitFor("Scheduled event Cleanup did not complete", 1));
  failing_ = true;
  CheckAt(At(2027, 3, 1, 2, 1, 30));
  ASSERT_TRUE(log_.WaitFor("Scheduled event Cleanup error [disk full]", 1));
  EXPECT_EQ(LastRun("Cleanup"), 0);
  failing_ = false;
  completing_ = true;
  CheckAt(At(2027, 3, 1, 2, 2, 30));
  EXPECT_EQ(Runs(), 3u);
  ASSERT_TRUE(log_.WaitFor("Scheduled event Cleanup completed", 1));
  // The last run is the day's start time, saved before the run ended.
  EXPECT_EQ(LastRun("Cleanup"), At(2027, 3, 1, 2, 0));
  EXPECT_EQ(LastRunOnDisk("Cleanup"), At(2027, 3, 1, 2, 0));
  CheckAt(At(2027, 3, 1, 2, 3, 30));
  EXPECT_EQ(Runs(), 3u);

  // A change of its window keeps the last run: it does not run again.
  once.EndTime = TimeOfDay(3, 0);
  ASSERT_TRUE(server_->Configuration().ModifyEvent("Cleanup", once));
  CheckAt(At(2027, 3, 1, 2, 30));
  EXPECT_EQ(Runs(), 3u);
}

TEST_F(ScheduledEvents, AMonthlyEventRunsOnceOnItsDay) {
  TConfigEvent monthly = Event(TRunKind::rkMonthly);
  monthly.DayCode = 15;
  monthly.StartTime = TimeOfDay(2, 0);
  monthly.EndTime = TimeOfDay(2, 10);
  ASSERT_TRUE(server_->Configuration().AddEvent("Report", monthly));
  for (int minute = 0; minute <= 10; ++minute) CheckAt(At(2027, 6, 15, 2, minute));
  EXPECT_EQ(Runs(), 1u);
  for (int minute = 0; minute <= 10; ++minute) CheckAt(At(2027, 7, 15, 2, minute));
  EXPECT_EQ(Runs(), 2u);
}

TEST_F(ScheduledEvents, IntervalZeroRunsAtEveryCheckInsideTheWindows) {
  ASSERT_TRUE(server_->Configuration().AddEvent("Poll", Event(TRunKind::rkHourly, 0)));
  for (int minute = 0; minute < 3; ++minute) CheckAt(At(2027, 6, 15, 2, minute));
  EXPECT_EQ(Runs(), 3u);
}

TEST_F(ScheduledEvents, WithoutAHandlerNoRunCompletes) {
  engine_.SetOnServerScheduledEvent({});
  ASSERT_TRUE(server_->Configuration().AddEvent("Nightly", Event(TRunKind::rkDaily)));
  CheckAt(At(2027, 6, 15, 2, 0));
  CheckAt(At(2027, 6, 15, 2, 1));
  ASSERT_TRUE(log_.WaitFor("Scheduled event Nightly did not complete", 2));
  EXPECT_EQ(LastRun("Nightly"), 0);
}

// The checks read local wall-clock time. These are the local times a
// machine in Central Europe shows around its two switches of 2027
// (28 March: 02:00 becomes 03:00; 31 October: 03:00 becomes 02:00).
TEST_F(ScheduledEvents, DaylightSavingSwitchesAsLocalTimesShowThem) {
  TConfigEvent daily = Event(TRunKind::rkDaily);
  daily.StartTime = TimeOfDay(2, 0);
  daily.EndTime = TimeOfDay(2, 30);
  ASSERT_TRUE(server_->Configuration().AddEvent("Daily", daily));

  // Spring: the clock shows 01:59 and then 03:00; the window never occurs
  // that day, so the event waits for the next.
  CheckAt(At(2027, 3, 28, 1, 59));
  CheckAt(At(2027, 3, 28, 3, 0));
  EXPECT_EQ(Runs(), 0u);
  CheckAt(At(2027, 3, 29, 2, 0));
  EXPECT_EQ(Runs(), 1u);

  // Autumn: 02:00 to 03:00 is shown twice; the run of the first pass
  // counts for the day, so the second pass does not run it again.
  CheckAt(At(2027, 10, 31, 2, 10));
  EXPECT_EQ(Runs(), 2u);
  CheckAt(At(2027, 10, 31, 2, 10));  // the repeated hour
  CheckAt(At(2027, 10, 31, 2, 20));
  EXPECT_EQ(Runs(), 2u);

  // An hourly event that ran at 02:30 in the first pass is next due at
  // 03:30, which comes two real hours later.
  ASSERT_TRUE(server_->Configuration().DeleteEvent("Daily"));
  ASSERT_TRUE(server_->Configuration().AddEvent("Hourly", Event(TRunKind::rkHourly)));
  CheckAt(At(2027, 10, 31, 2, 30));
  EXPECT_EQ(Runs(), 3u);
  CheckAt(At(2027, 10, 31, 2, 30));  // the repeated hour, one real hour on
  CheckAt(At(2027, 10, 31, 3, 29));
  EXPECT_EQ(Runs(), 3u);
  CheckAt(At(2027, 10, 31, 3, 30));
  EXPECT_EQ(Runs(), 4u);
}

TEST_F(ScheduledEvents, TheTimerStartsDueEvents) {
  server_.reset();
  interval_ = 5;
  std::condition_variable ran;
  const int normalNice = ::getpriority(PRIO_PROCESS, ::gettid());
  int eventNice = normalNice;
  engine_.SetOnServerScheduledEvent([&](std::string_view, bool& completed) {
    completed = true;
    std::lock_guard<std::mutex> guard(lock_);
    eventNice = ::getpriority(PRIO_PROCESS, ::gettid());
    runs_.emplace_back("timer");
    ran.notify_all();
  });
  Start();
  const double now = varnis::platform::CurrentClock().Now();
  TConfigEvent daily = Event(TRunKind::rkDaily);
  daily.StartDate = now - 1;
  daily.EndDate = now + 1;
  ASSERT_TRUE(server_->Configuration().AddEvent("Soon", daily));
  std::unique_lock<std::mutex> guard(lock_);
  EXPECT_TRUE(ran.wait_for(guard, std::chrono::seconds(10), [&] { return !runs_.empty(); }));
  guard.unlock();
  server_.reset();  // before the handler's condition variable goes
  // The event ran below normal priority.
  EXPECT_EQ(eventNice, std::min(normalNice + kBelowNormalNiceSteps, 19));
}

TEST_F(ScheduledEvents, TheServerWaitsForARunningEventWhenItGoes) {
  std::mutex gate;
  std::condition_variable changed;
  bool entered = false;
  bool released = false;
  engine_.SetOnServerScheduledEvent([&](std::string_view, bool& completed) {
    std::unique_lock<std::mutex> guard(gate);
    entered = true;
    changed.notify_all();
    changed.wait(guard, [&] { return released; });
    completed = true;
  });
  ASSERT_TRUE(server_->Configuration().AddEvent("Long", Event(TRunKind::rkDaily)));
  server_->CheckScheduledEvents(At(2027, 6, 15, 2, 0));
  {
    std::unique_lock<std::mutex> guard(gate);
    ASSERT_TRUE(changed.wait_for(guard, std::chrono::seconds(10), [&] { return entered; }));
  }
  // The handler is let go while the server is being destroyed; the
  // destruction waits for it, and the run's completion is saved.
  std::thread release([&] {
    std::lock_guard<std::mutex> guard(gate);
    released = true;
    changed.notify_all();
  });
  const std::string configFile = server_->ConfigFileName();
  server_.reset();
  release.join();
  EXPECT_TRUE(log_.WaitFor("Scheduled event Long completed", 1));
  TDataEngine engine;
  TConfiguration config(engine, {}, "test config");
  config.SetFileName(configFile);
  ASSERT_EQ(config.Load(), TConfiguration::TLoadResult::kLoaded);
  TConfigEvent event;
  ASSERT_TRUE(config.GetEvent("Long", event));
  EXPECT_EQ(event.LastRun, At(2027, 6, 15, 0, 0));
}

}  // namespace
}  // namespace korvex
