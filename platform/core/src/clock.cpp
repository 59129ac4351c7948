#include "platform/core/clock.h"

#include <atomic>
#include <ctime>

namespace varnis::platform {

namespace {
const SystemClock kSystemClock;
std::atomic<const Clock*> gClock{&kSystemClock};
}  // namespace

TDateTime ToLocalDateTime(std::chrono::system_clock::time_point tp) {
  using namespace std::chrono;
  const auto ms = duration_cast<milliseconds>(tp.time_since_epoch()).count();
  std::time_t secs = static_cast<std::time_t>(ms / 1000);
  int millis = static_cast<int>(ms % 1000);
  if (millis < 0) {
    millis += 1000;
    --secs;
  }
  std::tm tm{};
  localtime_r(&secs, &tm);
  const auto date = EncodeDate(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
  // A leap second (tm_sec 60) counts as the last millisecond of its minute.
  const auto time = EncodeTime(tm.tm_hour, tm.tm_min, tm.tm_sec > 59 ? 59 : tm.tm_sec,
                               tm.tm_sec > 59 ? 999 : millis);
  return date.value_or(0) + time.value_or(0);
}

TDateTime SystemClock::Now() const { return ToLocalDateTime(std::chrono::system_clock::now()); }

std::chrono::system_clock::time_point SystemClock::UtcNow() const {
  return std::chrono::system_clock::now();
}

std::chrono::system_clock::time_point FixedClock::UtcNow() const {
  // Treats the fixed local time as UTC: tests that use it need a stable value,
  // not the zone.
  const auto ms = static_cast<int64_t>((now_ - 25569.0) * kMsPerDay);  // 25569 = 1970-01-01
  return std::chrono::system_clock::time_point(std::chrono::milliseconds(ms));
}

const Clock& CurrentClock() { return *gClock.load(); }

void SetClock(const Clock* clock) { gClock.store(clock ? clock : &kSystemClock); }

}  // namespace varnis::platform
