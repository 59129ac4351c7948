/*
 * Wraps a standard mutex as a critical section and a mutex with a condition variable as a signal
 * event. A section is allocated, initialised, entered and left, then done and freed; entry asserts
 * the initialised flag. Setting an event raises a flag under its mutex and wakes the waiting
 * threads, which test that flag again. Event calls given a null pointer record an invalid-handle
 * error and report failure.
 */
#include "engine/support/os_sync.h"

#include "engine/support/os_errors.h"

#include <cassert>
#include <chrono>

namespace korvex {

std::unique_ptr<CriticalSectionRecord> AllocCriticalSection() {
  return std::make_unique<CriticalSectionRecord>();
}

void InitCriticalSection(CriticalSectionRecord& section) { section.initialised_ = true; }

void EnterSection(CriticalSectionRecord& section) {
  assert(section.initialised_);
  section.mutex_.lock();
}

void LeaveSection(CriticalSectionRecord& section) { section.mutex_.unlock(); }

void DoneCriticalSection(CriticalSectionRecord& section) { section.initialised_ = false; }

void FreeCriticalSection(std::unique_ptr<CriticalSectionRecord>& section) { section.reset(); }

std::unique_ptr<SignalEventObject> CreateSignalEvent() {
  return std::make_unique<SignalEventObject>();
}

bool SignalEvent(SignalEventObject* event) {
  if (!event) {
    SetLastOSError(oserr::kInvalidHandle);
    return false;
  }
  {
    std::lock_guard lock(event->mutex_);
    event->signalled_ = true;
  }
  event->changed_.notify_all();
  return true;
}

bool UnsignalEvent(SignalEventObject* event) {
  if (!event) {
    SetLastOSError(oserr::kInvalidHandle);
    return false;
  }
  std::lock_guard lock(event->mutex_);
  event->signalled_ = false;
  return true;
}

uint32_t WaitForEventMS(SignalEventObject* event, uint32_t timeoutMs) {
  if (!event) {
    SetLastOSError(oserr::kInvalidHandle);
    return kWaitFailed;
  }
  std::unique_lock lock(event->mutex_);
  // Testing the flag covers spurious wake-ups and a signal raised before the wait began. A
  // successful wait leaves it set, so later waits return at once until UnsignalEvent runs.
  const auto isSet = [event] { return event->signalled_; };
  if (timeoutMs == kWaitInfinite) {
    event->changed_.wait(lock, isSet);
    return kWaitSignalled;
  }
  return event->changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), isSet)
             ? kWaitSignalled
             : kWaitTimeout;
}

void CloseHandleAndNil(std::unique_ptr<SignalEventObject>& event) { event.reset(); }

}  // namespace korvex
