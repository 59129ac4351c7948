// Process, clock and system queries, heap buffers and value helpers.
#include "engine/support/os_system.h"

#include "platform/core/clock.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <thread>

namespace korvex {
namespace {

TEST(HeapBuffers, ResizeGrowsZeroFilledShrinksOnRequestAndFrees) {
  HeapBlock block;
  int64_t size = 0;
  // The block is null and the size 0 here, so the first resize is an allocation.
  ResizeBuffer(16, block, size, false);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(size, 16);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(block[i], 0);
  // The marker 0xAB tells kept bytes from zero-filled ones in the checks after the growth.
  for (int i = 0; i < 16; ++i) block[i] = 0xAB;

  // Smaller without leave to shrink: block and recorded size stay.
  uint8_t* const before = block.get();
  ResizeBuffer(8, block, size, false);
  EXPECT_EQ(block.get(), before);
  EXPECT_EQ(size, 16);

  // Growth keeps the recorded bytes and zero-fills only beyond them.
  ResizeBuffer(64, block, size, false);
  EXPECT_EQ(size, 64);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(block[i], 0xAB) << i;
  for (int i = 16; i < 64; ++i) EXPECT_EQ(block[i], 0) << i;

  ResizeBuffer(4, block, size, true);
  EXPECT_EQ(size, 4);
  EXPECT_EQ(block[3], 0xAB);

  // Size 0 frees the block even without leave to shrink.
  ResizeBuffer(0, block, size, false);
  EXPECT_EQ(block, nullptr);
  EXPECT_EQ(size, 0);
  ResizeBuffer(-1, block, size, true);  // nothing left to free
  EXPECT_EQ(size, 0);

  ResizeBuffer(8, block, size, false);
  // The call gets the block alone, so the size variable still holds 8 afterwards.
  FreeMemAndNil(block);
  EXPECT_EQ(block, nullptr);
}

TEST(ValueHelpers, RoundUpAndWordArithmetic) {
  // Rounding goes towards the larger number: 8193 becomes 3 * 4096 = 12288, and -5 with step 4
  // becomes -4, not -8.
  const struct {
    int64_t value, step, expected;
  } rounding[] = {{8192, 4096, 8192}, {8193, 4096, 12288}, {0, 512, 0},
                  {1, 512, 512},      {-5, 4, -4},         {7, 1, 7}};
  for (const auto& r : rounding)
    EXPECT_EQ(RoundUpToMultiple(r.value, r.step), r.expected) << r.value << "/" << r.step;

  EXPECT_EQ(MakeLongValue(0x1234, 0xABCD), 0xABCD1234u);
  // The sublanguage sits above the ten bits of the primary language: 0x01 << 10 | 0x07 = 0x0407.
  // In the same way 0xFC09 >> 10 is 0x3F, the largest sublanguage.
  EXPECT_EQ(MakeLanguageID(0x07, 0x01), 0x0407);  // German (Germany)
  EXPECT_EQ(PrimaryLanguageID(0x0407), 0x07);
  EXPECT_EQ(SubLanguageID(0x0407), 0x01);
  EXPECT_EQ(SubLanguageID(0xFC09), 0x3F);
}

TEST(SystemQueries, TicksWrapAndIdentifiers) {
  // The unsigned difference is taken modulo 2^32, so 0x10 - 0xFFFFFFF0 gives 0x20 across the wrap.
  EXPECT_EQ(TicksElapsed(0xFFFFFFF0u, 0x10u), 0x20u);
  EXPECT_EQ(TicksElapsed(100, 250), 150u);
  const uint32_t t0 = GetTickCountValue();
  EXPECT_LT(TicksElapsed(t0, GetTickCountValue()), 60'000u);

  EXPECT_EQ(GetProcessIDValue(), static_cast<uint32_t>(::getpid()));
  EXPECT_NE(GetThreadIDValue(), 0u);
  EXPECT_EQ(GetOSPlatform(), 2u);
  EXPECT_GT(GetOSVersionNumber(), 20000);  // at least kernel 2.0
  EXPECT_LE(GetComputerNameText().size(), 15u);
}

TEST(SystemQueries, ALoweredPriorityBelongsToTheCallingThreadAlone) {
  const int before = ::getpriority(PRIO_PROCESS, ::gettid());
  int lowered = before;
  // A separate thread takes the lower priority, because an unprivileged thread normally cannot
  // raise its own again. A failed ASSERT leaves just the lambda, not the test.
  std::thread([&] {
    ASSERT_TRUE(LowerCurrentThreadPriority());
    lowered = ::getpriority(PRIO_PROCESS, ::gettid());
  }).join();
  // Linux ends the nice range at 19, so the expected value is capped there.
  EXPECT_EQ(lowered, std::min(before + kBelowNormalNiceSteps, 19));
  EXPECT_EQ(::getpriority(PRIO_PROCESS, ::gettid()), before);
}

TEST(SystemQueries, NowUTCReadsTheInjectableClock) {
  using namespace std::chrono;
  // The two clock readings differ on purpose: a NowUTC built on Now would yield 0 and fail.
  struct StillClock final : varnis::platform::Clock {
    varnis::platform::TDateTime Now() const override { return 0; }
    system_clock::time_point UtcNow() const override {
      // 2000-01-01 12:00:00 UTC
      return system_clock::time_point(seconds(946728000));
    }
  } clock;
  varnis::platform::SetClock(&clock);
  const double now = NowUTC();
  // The clock is a local object, so it is uninstalled before it goes out of scope.
  varnis::platform::SetClock(nullptr);
  // Day numbers count from 1899-12-30, which makes 2000-01-01 day 36526; noon adds the half.
  EXPECT_DOUBLE_EQ(now, 36526.5);
}

TEST(SystemQueries, GuidTextsAreWellFormedAndDistinct) {
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    const std::string g = NewGUIDText();
    // 32 hex digits, 4 hyphens and 2 braces make 38. It is an ASSERT because the indexing below
    // relies on that length.
    ASSERT_EQ(g.size(), 38u);
    EXPECT_EQ(g.front(), '{');
    EXPECT_EQ(g.back(), '}');
    for (size_t k = 1; k < 37; ++k) {
      // The opening brace takes index 0, so groups of 8, 4, 4, 4 and 12 digits put the hyphens at
      // 9, 14, 19 and 24.
      if (k == 9 || k == 14 || k == 19 || k == 24)
        EXPECT_EQ(g[k], '-') << g;
      else
        EXPECT_TRUE((g[k] >= '0' && g[k] <= '9') || (g[k] >= 'A' && g[k] <= 'F')) << g;
    }
    EXPECT_EQ(g[15], '4') << g;  // a random GUID
    seen.insert(g);
  }
  EXPECT_EQ(seen.size(), 100u);
}

}  // namespace
}  // namespace korvex
