/*
 * Gives the engine its operating system services on Linux: process and thread identity, clocks,
 * random bytes and GUID text, system version and host name, heap buffers and small integer
 * packing. Most functions stand alone and keep no state here. NewGUIDText draws on
 * FillRandomBytes, and a difference between two GetTickCountValue readings is meant to go through
 * TicksElapsed. The version and host name queries store errno as the last error before they return
 * an empty result.
 */
#include "engine/support/os_system.h"

#include "engine/support/os_errors.h"
#include "platform/core/clock.h"

#include <sys/random.h>
#include <sys/resource.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <new>
#include <random>

namespace korvex {

uint32_t GetProcessIDValue() { return static_cast<uint32_t>(::getpid()); }

uint32_t GetThreadIDValue() { return static_cast<uint32_t>(::gettid()); }

bool LowerCurrentThreadPriority() {
  const id_t thread = static_cast<id_t>(::gettid());
  // A nice value of -1 is legal, so only errno, cleared beforehand, tells it from a failure.
  errno = 0;
  const int nice = ::getpriority(PRIO_PROCESS, thread);
  if (nice == -1 && errno != 0) return false;
  // The sum is capped at 19, the weakest priority Linux has.
  return ::setpriority(PRIO_PROCESS, thread, std::min(nice + kBelowNormalNiceSteps, 19)) == 0;
}

uint32_t GetTickCountValue() {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now().time_since_epoch());
  // Keeping 32 bits makes the count wrap to 0 after about 49.7 days.
  return static_cast<uint32_t>(ms.count());
}

// Unsigned subtraction stays right across one wrap: start 0xFFFFFFF0 and stop 0x10 give 32.
uint32_t TicksElapsed(uint32_t start, uint32_t stop) { return stop - start; }

varnis::platform::TDateTime NowUTC() {
  // Days since 1899-12-30; the Unix epoch is day 25569 of that count.
  constexpr double kUnixEpochDay = 25569.0;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
      varnis::platform::CurrentClock().UtcNow().time_since_epoch());
  return kUnixEpochDay + static_cast<double>(ms.count()) / varnis::platform::kMsPerDay;
}

bool FillRandomBytes(void* buffer, size_t count) {
  auto* bytes = static_cast<uint8_t*>(buffer);
  size_t got = 0;
  while (got < count) {
    // The kernel may deliver fewer bytes than asked or be interrupted by a signal, so the loop
    // carries on from what has arrived.
    const ssize_t n = ::getrandom(bytes + got, count - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    got += static_cast<size_t>(n);
  }
  return true;
}

std::string NewGUIDText() {
  uint8_t bytes[16];
  if (!FillRandomBytes(bytes, sizeof bytes)) {
    std::random_device rd;
    for (auto& b : bytes) b = static_cast<uint8_t>(rd());
  }
  bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);  // variant 1
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string text = "{";
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    text += kHex[bytes[i] >> 4];
    text += kHex[bytes[i] & 0x0F];
  }
  text += '}';
  return text;
}

// Packs the release as major * 10000 plus up to four fraction digits, the first worth 1000:
// "5.15.0" gives 50000 + 1000 + 500 = 51500. Returns 0 when uname fails.
int64_t GetOSVersionNumber() {
  struct utsname u;
  if (::uname(&u) != 0) {
    SetLastOSErrorFromErrno(errno);
    return 0;
  }
  // "6.1.0-18-amd64": the digits before the first dot, and after it.
  const char* p = u.release;
  int64_t major = 0;
  while (*p >= '0' && *p <= '9') major = major * 10 + (*p++ - '0');
  int64_t fraction = 0;
  if (*p == '.') {
    ++p;
    int64_t scale = 1000;
    for (; *p >= '0' && *p <= '9' && scale > 0; ++p, scale /= 10) fraction += (*p - '0') * scale;
  }
  return major * 10000 + fraction;
}

uint32_t GetOSPlatform() { return 2; }

std::string GetComputerNameText() {
  char name[256] = {};
  // The last byte is held back and stays zero, so a name that fills the buffer is still
  // terminated.
  if (::gethostname(name, sizeof name - 1) != 0) {
    SetLastOSErrorFromErrno(errno);
    return {};
  }
  std::string text(name, ::strnlen(name, sizeof name));
  if (text.size() > 15) text.resize(15);
  return text;
}

// Sizes a malloc-family block. Bytes gained by growth are zeroed, and size changes only after the
// allocation succeeded, so a bad_alloc leaves block and size as they were. A smaller newSize is
// ignored unless shrinkAllowed is set; zero or less frees the block.
void ResizeBuffer(int64_t newSize, HeapBlock& block, int64_t& size, bool shrinkAllowed) {
  if (newSize <= 0) {
    if (size > 0) {
      block.reset();
      size = 0;
    }
    return;
  }
  if (static_cast<uint64_t>(newSize) > SIZE_MAX) throw std::bad_alloc();
  const auto bytes = static_cast<size_t>(newSize);
  if (size < newSize) {
    if (!block) {
      auto* fresh = static_cast<uint8_t*>(std::calloc(bytes, 1));
      if (!fresh) throw std::bad_alloc();
      block.reset(fresh);
    } else {
      auto* grown = static_cast<uint8_t*>(std::realloc(block.get(), bytes));
      if (!grown) throw std::bad_alloc();  // the old block stays valid and owned
      (void)block.release();
      // realloc has already disposed of the old pointer, so it had to be released first or reset
      // would free it again.
      block.reset(grown);
      const int64_t keep = size > 0 ? size : 0;
      std::memset(grown + keep, 0, static_cast<size_t>(newSize - keep));
    }
    size = newSize;
  } else if (shrinkAllowed && newSize < size) {
    auto* shrunk = static_cast<uint8_t*>(std::realloc(block.get(), bytes));
    if (!shrunk) throw std::bad_alloc();
    (void)block.release();
    block.reset(shrunk);
    size = newSize;
  }
}

void FreeMemAndNil(HeapBlock& block) { block.reset(); }

int64_t RoundUpToMultiple(int64_t value, int64_t step) {
  const int64_t rest = value % step;
  if (rest == 0) return value;
  // Rounds towards positive infinity: with step 8, 13 becomes 16 and -13 (rest -5) becomes -8. The
  // step must not be zero.
  return rest > 0 ? value + (step - rest) : value - rest;
}

uint32_t MakeLongValue(uint16_t low, uint16_t high) {
  return (static_cast<uint32_t>(high) << 16) | low;
}

uint16_t MakeLanguageID(uint16_t primary, uint16_t sublanguage) {
  // The primary language fills the low ten bits and the sublanguage the six above: primary 9 with
  // sublanguage 1 gives 0x0409.
  return static_cast<uint16_t>((sublanguage << 10) | primary);
}

uint16_t PrimaryLanguageID(uint16_t languageId) { return languageId & 0x3FF; }

uint16_t SubLanguageID(uint16_t languageId) { return languageId >> 10; }

}  // namespace korvex
