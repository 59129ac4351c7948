// The seeded synthetic rows both sides of engine_bench load, the run's
// settings and the names of the workloads. A workload is registered once
// per side as "<side>/<workload>"; scripts/bench.sh pairs the rows of the
// sides by the workload part.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>
#include <string>
#include <vector>

namespace korvex::bench {

// One row: the key the table gives it (1..n in insert order), a name of up
// to 40 characters, an amount with two decimals in [0, 100000), a day as an
// offset from 2000-01-01 in [0, 10000) and a memo of 200..2000 characters.
// Texts are UTF-8; the engine side stores them as Windows-1252.
struct BenchRow {
  int32_t id = 0;
  std::string name;
  double amount = 0;
  int32_t dayOffset = 0;
  std::string memo;
};

inline constexpr double kAmountSpan = 100000.0;
inline constexpr int32_t kDaySpan = 10000;
// Rows committed together by the transaction workloads.
inline constexpr int kRowsPerCommit = 1000;

// The settings of one run (command line of engine_bench).
struct BenchConfig {
  int rows = 10000;               // size of the read sets and of the insert runs
  std::string dir;                // the folder the databases go to
  std::string program;            // this program, for the second processes
  int64_t cacheBytes = 24 << 20;  // the cache of each side in total
};
const BenchConfig& Config();

// The first `count` rows of the fixed seed (the same on each call).
const std::vector<BenchRow>& Rows(int count);
// Words the text searches look for, each present in some memos.
const std::vector<std::string>& SearchWords();
// The name of a row spelt in ASCII (umlauts and "ß" written out), at most
// 40 characters: the data of the case-insensitive lookups.
std::string AsciiName(const std::string& utf8);
// The ASCII text in lower case: how the case-insensitive lookups ask.
std::string LowerAscii(std::string text);
// "YYYY-MM-DD" of a day offset from 2000-01-01.
std::string DayText(int32_t dayOffset);
// The day number of the engine (days from 0001-01-01, 1-based) of an offset.
int32_t EngineDay(int32_t dayOffset);
// A BLOB image of `size` bytes, the same for the same size.
const std::vector<uint8_t>& BlobImage(uint32_t size);
// A fresh folder below Config().dir.
std::string NewFolder(const std::string& tag);
// Keys spread evenly over 1..rows by a fixed seed, `count` of them.
std::vector<int32_t> RandomKeys(int rows, int count, uint32_t seed);

// Selectivities of the filter workloads, in per mille.
inline const std::vector<int>& FilterPerMille() {
  static const std::vector<int> values = {1, 10, 100, 500};
  return values;
}

// This program started anew with the arguments (and the run's --rows and
// --dir), as a second process: StartSelf returns its process id, WaitSelf
// waits for it and returns its peak resident set in KiB (negative when it
// failed).
int StartSelf(const std::vector<std::string>& args);
long WaitSelf(int pid);

}  // namespace korvex::bench

namespace benchmark {
class State;
}

namespace korvex::bench {

// The benchmark loop of a point lookup: each iteration looks up the row of
// a key (1..rows, drawn by the seed) and is timed on its own; p50 and p99
// go into the counters in microseconds. `lookup` says whether it found the
// row.
void TimedLookups(benchmark::State& state, int rows, uint32_t seed, const std::function<bool(int32_t key)>& lookup);

}  // namespace korvex::bench
