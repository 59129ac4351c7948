// TLoginThrottle: slows down repeated failed logins per remote address and
// user name, on both ports of the server.
//
// The first kFreeLoginFailures failures of an address and user cost
// nothing (a client may mistype and retry). Every further failure closes
// that address and user for a growing time: 1 second after the next
// failure, then 2, 4, ... up to kMaxLoginPenaltySeconds. A login attempt
// inside a closed time is refused without its password being checked, so
// guessing gains nothing from speed. A successful login clears the entry.
// Entries whose closed time ended long ago are forgotten, and the table is
// bounded (kMaxLoginThrottleEntries): when full, the oldest entry goes.
//
// Refusals are reported to the log per address, not one by one: the first
// refusal of an address writes an entry, the further ones within
// kRefusalReportSeconds are counted, and the first one after that writes
// the next entry with the count since the last.
//
// The time comes from the injectable clock. Safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace korvex {

inline constexpr uint32_t kFreeLoginFailures = 3;
inline constexpr uint32_t kMaxLoginPenaltySeconds = 60;
inline constexpr size_t kMaxLoginThrottleEntries = 4096;
inline constexpr uint32_t kRefusalReportSeconds = 60;

class TLoginThrottle {
 public:
  // False while the address and user are closed: refuse without checking.
  bool MayTry(std::string_view address, std::string_view userName);
  void Failed(std::string_view address, std::string_view userName);
  void Succeeded(std::string_view address, std::string_view userName);
  // Notes one refusal of `address`; the refusals to report now (this one
  // and those counted since the address's last entry), 0 when none is due.
  uint32_t NoteRefusal(std::string_view address);
  // The seconds the address and user stay closed from now (0: open).
  int64_t ClosedForSeconds(std::string_view address, std::string_view userName);

 private:
  struct Entry {
    uint32_t failures = 0;
    double openAt = 0;      // date-time from which attempts count again
    double lastFailure = 0;
  };
  static std::string Key(std::string_view address, std::string_view userName);
  void Prune(double now);

  std::mutex lock_;
  std::map<std::string, Entry> entries_;
  struct Report {
    double lastReport = 0;
    uint32_t unreported = 0;
  };
  std::map<std::string, Report, std::less<>> reports_;
};

}  // namespace korvex
