/*
 * Makes a client wait after repeated failed logins for one pair of address and user name, and
 * thins out the reports of refusals per address. Failed sets the time at which a pair opens again,
 * ClosedForSeconds measures what is left of it, and Succeeded forgets the pair. Times are counted
 * in days, so seconds are converted on the way in and out. One lock guards both maps, whose size
 * is bounded.
 */
#include "engine/server/login_throttle.h"

#include "engine/support/locale.h"
#include "platform/core/clock.h"

#include <algorithm>
#include <cmath>

namespace korvex {

namespace {

constexpr double kSecondsPerDay = 86400.0;
// An entry is forgotten this long after its last failure.
constexpr double kForgetAfterDays = 15.0 * 60.0 / kSecondsPerDay;

double Now() { return varnis::platform::CurrentClock().Now(); }

}  // namespace

std::string TLoginThrottle::Key(std::string_view address, std::string_view userName) {
  std::string key(address);
  // The separator keeps the two parts distinct: without it "a" with "BC" and "ab" with "C" could
  // run together. Letter case in the user name does not open a fresh entry.
  key += '\n';
  for (const char c : userName) key += static_cast<char>(UpperCaseChar(static_cast<unsigned char>(c)));
  return key;
}

bool TLoginThrottle::MayTry(std::string_view address, std::string_view userName) {
  return ClosedForSeconds(address, userName) == 0;
}

// Rounds up to whole seconds: with 1.2 seconds left the result is ceil(1.199) = 2.
int64_t TLoginThrottle::ClosedForSeconds(std::string_view address, std::string_view userName) {
  std::lock_guard<std::mutex> guard(lock_);
  const auto it = entries_.find(Key(address, userName));
  if (it == entries_.end()) return 0;
  const double left = (it->second.openAt - Now()) * kSecondsPerDay;
  // A millisecond of slack absorbs the rounding of date-time arithmetic.
  return left > 0.001 ? static_cast<int64_t>(std::ceil(left - 0.001)) : 0;
}

void TLoginThrottle::Failed(std::string_view address, std::string_view userName) {
  std::lock_guard<std::mutex> guard(lock_);
  const double now = Now();
  // Runs before the lookup, to make room for a new entry; a stale entry of this same pair goes
  // too, and its count restarts at 1.
  Prune(now);
  Entry& entry = entries_[Key(address, userName)];
  ++entry.failures;
  entry.lastFailure = now;
  if (entry.failures <= kFreeLoginFailures) return;
  // The first failure past the free ones closes the pair for 1 second, the next for 2, then 4, up
  // to 64 or the configured maximum if that is lower.
  const uint32_t step = std::min<uint32_t>(entry.failures - kFreeLoginFailures - 1, 6);
  const uint32_t seconds = std::min<uint32_t>(1u << step, kMaxLoginPenaltySeconds);
  entry.openAt = now + seconds / kSecondsPerDay;
}

void TLoginThrottle::Succeeded(std::string_view address, std::string_view userName) {
  std::lock_guard<std::mutex> guard(lock_);
  entries_.erase(Key(address, userName));
}

// Returns how many refusals to report now, or 0 for none. The first returns 1; three more within
// the interval return 0; the next one after it returns 4, itself included.
uint32_t TLoginThrottle::NoteRefusal(std::string_view address) {
  std::lock_guard<std::mutex> guard(lock_);
  const double now = Now();
  const double interval = kRefusalReportSeconds / kSecondsPerDay;
  auto it = reports_.find(address);
  if (it == reports_.end()) {
    // Bounded like the entries: addresses reported long enough ago go, and
    // when still full the first in order.
    if (reports_.size() >= kMaxLoginThrottleEntries) {
      std::erase_if(reports_, [&](const auto& r) { return now - r.second.lastReport >= interval; });
      if (reports_.size() >= kMaxLoginThrottleEntries) reports_.erase(reports_.begin());
    }
    reports_.emplace(std::string(address), Report{.lastReport = now, .unreported = 0});
    return 1;
  }
  Report& report = it->second;
  ++report.unreported;
  if (now - report.lastReport < interval) return 0;
  const uint32_t count = report.unreported;
  report = Report{.lastReport = now, .unreported = 0};
  return count;
}

void TLoginThrottle::Prune(double now) {
  for (auto it = entries_.begin(); it != entries_.end();) {
    // An entry that is still closed is never stale, however old its last failure.
    const bool stale = it->second.openAt <= now && now - it->second.lastFailure > kForgetAfterDays;
    it = stale ? entries_.erase(it) : std::next(it);
  }
  if (entries_.size() < kMaxLoginThrottleEntries) return;
  // Still full: the entry with the oldest failure goes, even if it is still closed.
  auto oldest = entries_.begin();
  for (auto it = entries_.begin(); it != entries_.end(); ++it)
    if (it->second.lastFailure < oldest->second.lastFailure) oldest = it;
  entries_.erase(oldest);
}

}  // namespace korvex
