// The injectable clock.
//
// Everything that reads "now" asks CurrentClock(), never the system directly,
// so tests can fix the time. The system clock is the default. SetClock swaps
// the process-wide clock; call it in a test's set-up before other threads
// read the time, and put the system clock back (SetClock(nullptr)) in the
// tear-down. Reading the clock is safe from any thread.
#pragma once

#include "platform/core/date_time.h"

#include <chrono>

namespace varnis::platform {

class Clock {
 public:
  virtual ~Clock() = default;
  // Local wall-clock time as the classic date-time (days since 1899-12-30).
  virtual TDateTime Now() const = 0;
  // Time since the Unix epoch in UTC, for time stamps that are not local.
  virtual std::chrono::system_clock::time_point UtcNow() const = 0;
};

class SystemClock final : public Clock {
 public:
  TDateTime Now() const override;
  std::chrono::system_clock::time_point UtcNow() const override;
};

// A clock that stands still until it is set or advanced.
class FixedClock final : public Clock {
 public:
  explicit FixedClock(TDateTime now) : now_(now) {}
  TDateTime Now() const override { return now_; }
  std::chrono::system_clock::time_point UtcNow() const override;
  void Set(TDateTime now) { now_ = now; }
  void AdvanceMs(int64_t ms) { now_ += static_cast<double>(ms) / kMsPerDay; }

 private:
  TDateTime now_;
};

const Clock& CurrentClock();
// nullptr restores the system clock. The clock is borrowed, not owned.
void SetClock(const Clock* clock);

// A system time point as local date-time.
TDateTime ToLocalDateTime(std::chrono::system_clock::time_point tp);

}  // namespace varnis::platform
