// Process, clock and system queries, heap buffers and small value helpers of
// the engine's operating-system layer.
//
// Nothing here keeps state of its own; every function may be called from any
// thread. "Now" comes from the injectable clock (platform/core/clock.h); the
// tick count is a monotonic clock and cannot be set.
//
// Stand-ins for what Linux lacks:
// - the OS version is the kernel's "major.minor", and the platform is always
//   the NT family (2), so the engine never takes the Windows 95 paths;
// - the computer name is the host name, cut to 15 characters;
// - a GUID is 16 random bytes marked as a version-4 (random) GUID.
#pragma once

#include "platform/core/date_time.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

namespace korvex {

uint32_t GetProcessIDValue();
uint32_t GetThreadIDValue();
// Gives the calling thread a lower than normal priority: its nice value is
// raised by kBelowNormalNiceSteps (Linux keeps one per thread), at most to
// 19. False when the system refused.
inline constexpr int kBelowNormalNiceSteps = 5;
bool LowerCurrentThreadPriority();
// Milliseconds of a monotonic clock; wraps after about 49.7 days.
uint32_t GetTickCountValue();
// stop - start, wrapping like the tick count.
uint32_t TicksElapsed(uint32_t start, uint32_t stop);
// The current UTC time as a classic date-time (days since 1899-12-30).
varnis::platform::TDateTime NowUTC();
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", 38 characters, upper-case hex.
std::string NewGUIDText();
// Fills the buffer with bytes from the kernel's random source (getrandom),
// fit for salts and secrets. False when the source failed; the buffer then
// holds no usable bytes.
bool FillRandomBytes(void* buffer, size_t count);
// major.minor as a fixed-point number counting ten-thousandths (5.1 -> 51000).
// The two parts are read as the decimal text "major.minor", so 6.10 reads as
// 6.1; a minor part of more than four digits is cut to four.
int64_t GetOSVersionNumber();
// 1 the Windows 95 family, 2 the NT family.
uint32_t GetOSPlatform();
// The host name, at most 15 characters; empty when it cannot be read.
std::string GetComputerNameText();

// A heap block owned by its variable; freed with std::free.
struct HeapBlockFree {
  void operator()(uint8_t* p) const { std::free(p); }
};
using HeapBlock = std::unique_ptr<uint8_t[], HeapBlockFree>;

// Grows the block to newSize bytes (zero-filling everything beyond the old
// recorded size), shrinks it only when allowed, and frees it for a size of 0
// or less. size is the recorded size of block and is kept in step with it.
// Throws std::bad_alloc when memory runs out.
void ResizeBuffer(int64_t newSize, HeapBlock& block, int64_t& size, bool shrinkAllowed);
void FreeMemAndNil(HeapBlock& block);
// The smallest multiple of step that is not below value (step > 0).
int64_t RoundUpToMultiple(int64_t value, int64_t step);

// high x 65536 + low.
uint32_t MakeLongValue(uint16_t low, uint16_t high);
// Windows language ids: (sublanguage << 10) | primary, and its two parts.
uint16_t MakeLanguageID(uint16_t primary, uint16_t sublanguage);
uint16_t PrimaryLanguageID(uint16_t languageId);
uint16_t SubLanguageID(uint16_t languageId);

}  // namespace korvex
