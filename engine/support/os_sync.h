// Critical sections, events and waits of the engine.
//
// Critical sections are re-entrant: the thread that holds one may enter it
// again and must leave it as often as it entered (std::recursive_mutex). The
// object that allocates a section owns it; the record must be initialised
// before the first Enter and done after the last Leave.
//
// An event is a manual-reset flag with waiters (a condition variable): once
// signalled it stays signalled, and wakes every waiter, until it is
// unsignalled. The creator owns it and closes it with CloseHandleAndNil when
// no thread waits on it any more.
//
// All functions may be called from any thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

namespace korvex {

class CriticalSectionRecord {
 public:
  CriticalSectionRecord() = default;
  CriticalSectionRecord(const CriticalSectionRecord&) = delete;
  CriticalSectionRecord& operator=(const CriticalSectionRecord&) = delete;

 private:
  friend void InitCriticalSection(CriticalSectionRecord&);
  friend void EnterSection(CriticalSectionRecord&);
  friend void LeaveSection(CriticalSectionRecord&);
  friend void DoneCriticalSection(CriticalSectionRecord&);
  std::recursive_mutex mutex_;
  bool initialised_ = false;  // between Init and Done
};

std::unique_ptr<CriticalSectionRecord> AllocCriticalSection();
void InitCriticalSection(CriticalSectionRecord& section);
void EnterSection(CriticalSectionRecord& section);
void LeaveSection(CriticalSectionRecord& section);
void DoneCriticalSection(CriticalSectionRecord& section);
// Frees the record and empties the variable; an empty variable is left alone.
void FreeCriticalSection(std::unique_ptr<CriticalSectionRecord>& section);

class SignalEventObject {
 public:
  SignalEventObject() = default;
  SignalEventObject(const SignalEventObject&) = delete;
  SignalEventObject& operator=(const SignalEventObject&) = delete;

 private:
  friend bool SignalEvent(SignalEventObject*);
  friend bool UnsignalEvent(SignalEventObject*);
  friend uint32_t WaitForEventMS(SignalEventObject*, uint32_t);
  std::mutex mutex_;
  std::condition_variable changed_;
  bool signalled_ = false;  // guarded by mutex_
};

// Results of WaitForEventMS.
inline constexpr uint32_t kWaitAbandoned = 0;  // kept for callers; never produced here
inline constexpr uint32_t kWaitSignalled = 1;
inline constexpr uint32_t kWaitTimeout = 2;
inline constexpr uint32_t kWaitFailed = 3;
// A time-out that never ends.
inline constexpr uint32_t kWaitInfinite = 0xFFFFFFFF;

// A new event, not signalled.
std::unique_ptr<SignalEventObject> CreateSignalEvent();
// True on success; false (last error kInvalidHandle) for a null event.
bool SignalEvent(SignalEventObject* event);
bool UnsignalEvent(SignalEventObject* event);
// Waits until the event is signalled or the time-out has passed.
uint32_t WaitForEventMS(SignalEventObject* event, uint32_t timeoutMs);
// Closes the event and empties the variable.
void CloseHandleAndNil(std::unique_ptr<SignalEventObject>& event);

}  // namespace korvex
