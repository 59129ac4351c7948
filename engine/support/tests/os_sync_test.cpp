// Critical sections and events.
#include "engine/support/os_sync.h"

#include "engine/support/os_errors.h"

#include <gtest/gtest.h>

#include <thread>

namespace korvex {
namespace {

// The section is entered twice by the main thread before the second thread starts, so that thread
// can change the counter only after both leaves. An early entry would show as 10, because the
// assignment below would overwrite the increment.
TEST(CriticalSections, SameThreadEntersAgainAndOtherThreadsWait) {
  auto section = AllocCriticalSection();
  ASSERT_NE(section, nullptr);
  InitCriticalSection(*section);
  EnterSection(*section);
  EnterSection(*section);  // re-entry by the holder
  int counter = 0;
  std::thread other([&] {
    EnterSection(*section);
    ++counter;
    LeaveSection(*section);
  });
  counter = 10;  // the other thread cannot enter before both leaves
  LeaveSection(*section);
  LeaveSection(*section);
  // The join comes before the section is destroyed, since the other thread uses it until its own
  // leave; it also makes the unlocked read of the counter safe.
  other.join();
  EXPECT_EQ(counter, 11);
  DoneCriticalSection(*section);
  FreeCriticalSection(section);
  EXPECT_EQ(section, nullptr);
  FreeCriticalSection(section);  // an empty variable is left alone
}

TEST(Events, ManualResetEventStaysSignalledUntilReset) {
  auto event = CreateSignalEvent();
  EXPECT_EQ(WaitForEventMS(event.get(), 0), kWaitTimeout);
  EXPECT_TRUE(SignalEvent(event.get()));
  EXPECT_EQ(WaitForEventMS(event.get(), 0), kWaitSignalled);
  // A second wait after a single signal still succeeds, so a wait does not use the signal up.
  EXPECT_EQ(WaitForEventMS(event.get(), kWaitInfinite), kWaitSignalled);
  EXPECT_TRUE(UnsignalEvent(event.get()));
  EXPECT_EQ(WaitForEventMS(event.get(), 0), kWaitTimeout);
  CloseHandleAndNil(event);
  EXPECT_EQ(event, nullptr);
}

TEST(Events, WaiterWakesWhenAnotherThreadSignals) {
  auto event = CreateSignalEvent();
  uint32_t result = 0;
  std::thread waiter([&] { result = WaitForEventMS(event.get(), kWaitInfinite); });
  // The signal may come before the waiter starts to wait; as the event stays signalled, both
  // orders end the wait.
  SignalEvent(event.get());
  waiter.join();
  EXPECT_EQ(result, kWaitSignalled);
}

TEST(Events, MissingEventFails) {
  EXPECT_EQ(WaitForEventMS(nullptr, 0), kWaitFailed);
  EXPECT_FALSE(SignalEvent(nullptr));
  EXPECT_FALSE(UnsignalEvent(nullptr));
  EXPECT_EQ(GetLastOSError(), oserr::kInvalidHandle);
}

}  // namespace
}  // namespace korvex
