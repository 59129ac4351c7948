// engine_bench: the engine against SQLite 3 on the same seeded rows, each
// workload once per side under the same name. scripts/bench.sh builds it in
// release mode, runs it and prints the ratios.
//
//   engine_bench [--rows=N] [--rounds=N] [--dir=FOLDER] [Google Benchmark flags]
//
// --rows sizes the read sets and the insert runs (default 10000); --rounds
// runs every workload that often, the sides interleaved (default 1); --dir is
// where the databases go (default: a fresh folder below $TMPDIR, removed
// at the end). The second processes of the two-process and peak-memory
// workloads are this program started with --peer / --peak.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/bench/bench_rows.h"
#include "engine/bench/bench_sides.h"

namespace korvex::bench {
namespace {

BenchConfig& MutableConfig() {
  static BenchConfig config;
  return config;
}

// The settings each side runs under, side by side.
const char* const kSettings[][3] = {
    {"aspect", "engine", "SQLite"},
    {"durability", "forced flush off (on: *_forced)", "synchronous=OFF (FULL: *_forced)"},
    {"journal", "can roll back (transactions)",
     "journal_mode=DELETE; sqlite-nojournal: OFF (cannot roll back); sqlite-wal: WAL, synchronous=NORMAL"},
    {"exclusive inserts", "exclusive cursor, deferred writes", "locking_mode=EXCLUSIVE, COMMIT every 1000"},
    {"per-write commit", "shared cursor, one record", "autocommit, locking_mode=NORMAL"},
    {"transaction", "start ... commit every 1000", "BEGIN ... COMMIT every 1000"},
    {"BLOB writes", "exclusive cursor, deferred writes", "locking_mode=EXCLUSIVE, COMMIT every 1000 and at the end"},
    {"cache", "data + index + BLOB budgets, a third each", "cache_size of the same total"},
    {"BLOB cache", "BLOB budget: a third", "cache_size: a third"},
    {"page size", "index page 4096, BLOB block 512", "page_size=4096"},
    {"collation", "locale 0; lookup_name_nocase: case-insensitive index", "BINARY; lookup_name_nocase: NOCASE"},
    {"key", "AUTOINC field, unique primary index", "INTEGER PRIMARY KEY AUTOINCREMENT"},
    {"memo", "BLOB file (Windows-1252)", "table memos(id, memo TEXT) (UTF-8); sqlite-inline: in the row"},
    {"text search", "text index + TEXTSEARCH", "FTS5 (content='') MATCH"},
    {"filters", "a fresh filter per search, added outside the timing", "prepared once; bound, stepped, reset"},
    {"reads", "exclusive cursor", "locking_mode=EXCLUSIVE"},
    {"statements", "cursor calls", "prepared once; bound, stepped, reset"},
    {"row making", "before the timing (two processes: before the start signal)", "the same"},
    {"sql rows", "prepared once; canned (sql-live: live)", "prepared once; bound, stepped, reset"},
};

void PrintSettings() {
  std::printf("Fair settings (rows: %d, cache: %lld KiB per side, cores: %ld, SQLite %s)\n", Config().rows,
              static_cast<long long>(Config().cacheBytes / 1024), ::sysconf(_SC_NPROCESSORS_ONLN),
              sqlite3_libversion());
  for (const auto& row : kSettings) std::printf("  %-17s | %-42s | %s\n", row[0], row[1], row[2]);
  std::printf("\n");
  for (const auto& row : kSettings) {
    if (std::strcmp(row[0], "aspect") == 0) continue;
    benchmark::AddCustomContext(std::string("setting ") + row[0], std::string(row[1]) + " / " + row[2]);
  }
  benchmark::AddCustomContext("rows", std::to_string(Config().rows));
  benchmark::AddCustomContext("cache_kib", std::to_string(Config().cacheBytes / 1024));
  benchmark::AddCustomContext("sqlite_version", sqlite3_libversion());
}

// A "Vm...:" figure of this process in KiB. VmHWM is the peak of this
// program's own memory; getrusage would also count the parent's peak, which
// survives the fork and exec of the measuring process.
long StatusKiB(const char* key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + std::strlen(key));
  }
  return 0;
}

// The peak-memory process: the rows are made first (both sides hold them
// alike), then the side builds its read set of --rows and reads it. Writes
// "<peak KiB> <KiB before the side started>" to the file.
int RunPeak(const std::string& side, const std::string& out) {
  Rows(Config().rows);
  if (side == "engine") PrepareEngineRows();
  const long before = StatusKiB("VmRSS:");
  if (side == "engine")
    RunEnginePeak();
  else
    RunSqlitePeak();
  std::ofstream(out) << StatusKiB("VmHWM:") << ' ' << before << '\n';
  return 0;
}

void PeakMemory(benchmark::State& state, const std::string& side) {
  for (auto _ : state) {
    const std::string out = NewFolder("peak") + "/peak.txt";
    if (WaitSelf(StartSelf({"--peak=" + side, "--peak-out=" + out})) < 0) {
      state.SkipWithError("the measuring process failed");
      break;
    }
    long peak = 0, before = 0;
    std::ifstream(out) >> peak >> before;
    state.counters["peak_rss_kib"] = static_cast<double>(peak);
    state.counters["side_rss_kib"] = static_cast<double>(peak - before);
  }
}

std::string PerMilleName(int perMille) {
  std::ostringstream text;
  text << perMille / 10.0 << "pct";
  return text.str();
}

using Shape = std::function<void(benchmark::internal::Benchmark*)>;

// A workload of a side waiting for its registration.
struct Pending {
  std::string side;
  std::string name;
  std::function<void(benchmark::State&)> body;
  Shape shape;
};

std::vector<Pending>& PendingWorkloads() {
  static std::vector<Pending> pending;
  return pending;
}

void Add(const std::string& side, const std::string& name, const std::function<void(benchmark::State&)>& body,
         Shape shape = nullptr) {
  PendingWorkloads().push_back({side, name, body, std::move(shape)});
}

// Registers the pending workloads interleaved: each workload in `rounds`
// rounds, every side once per round in the order the sides were added
// (engine, SQLite, engine, SQLite ...), named "<side>/<workload>/round:<r>".
// scripts/bench.sh pairs the sides round by round.
void RegisterInterleaved(int rounds) {
  std::vector<std::string> names;
  for (const Pending& p : PendingWorkloads()) {
    if (std::find(names.begin(), names.end(), p.name) == names.end()) names.push_back(p.name);
  }
  for (const std::string& name : names) {
    for (int round = 1; round <= rounds; ++round) {
      for (const Pending& p : PendingWorkloads()) {
        if (p.name != name) continue;
        auto* b = benchmark::RegisterBenchmark((p.side + "/" + p.name + "/round:" + std::to_string(round)).c_str(),
                                               p.body);
        if (p.shape) p.shape(b);
      }
    }
  }
  PendingWorkloads().clear();
}

// Runs measured by the workload itself, once each.
benchmark::internal::Benchmark* Once(benchmark::internal::Benchmark* b) {
  return b->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
}
benchmark::internal::Benchmark* Micro(benchmark::internal::Benchmark* b) {
  return b->Unit(benchmark::kMicrosecond);
}

// The console table, noting whether any workload reported an error (a
// failed check or an exception), so that the program then fails.
class CheckingReporter : public benchmark::ConsoleReporter {
 public:
  CheckingReporter() : benchmark::ConsoleReporter(::isatty(STDOUT_FILENO) ? OO_Color : OO_None) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred) failed = true;
    }
    benchmark::ConsoleReporter::ReportRuns(runs);
  }
  bool failed = false;
};

}  // namespace

const BenchConfig& Config() { return MutableConfig(); }

int BlobsKept() { return Config().rows >= 1000 ? 8 : 2; }

int PeerAppendCount() { return std::clamp(Config().rows / 10, 20, 5000); }

namespace {

// The files of the start signal in the folder of an appending run.
std::string ReadyFile(const std::string& folder, int first) {
  return folder + "/ready-" + std::to_string(first);
}
std::string StartFile(const std::string& folder) { return folder + "/start"; }

// Waits (polling each millisecond) until the file exists; false after a
// minute or once the process `pid` has ended.
bool AwaitFile(const std::string& path, int pid) {
  for (int i = 0; i < 60000; ++i) {
    if (std::filesystem::exists(path)) return true;
    if (::waitpid(pid, nullptr, WNOHANG) == pid) return false;
    ::usleep(1000);
  }
  return false;
}

// Kills an appending process that did not get ready (reaped by WaitSelf).
void Abandon(int pid) { ::kill(pid, SIGKILL); }

}  // namespace

void WaitForStart(const std::string& folder, int first) {
  std::ofstream(ReadyFile(folder, first)).close();
  for (int i = 0; !std::filesystem::exists(StartFile(folder)); ++i) {
    if (i == 300000) throw std::runtime_error("no start signal within a minute");
    ::usleep(200);
  }
}

void TwoProcessAppendRun(benchmark::State& state, const std::string& side,
                         const std::function<void(const std::string& folder)>& create,
                         const std::function<int64_t(const std::string& folder)>& count) {
  const int each = PeerAppendCount();
  for (auto _ : state) {
    const std::string folder = NewFolder(side + "-peers");
    create(folder);
    const int a = StartSelf({"--peer=" + side, "--peer-folder=" + folder, "--peer-first=0"});
    const int b = StartSelf({"--peer=" + side, "--peer-folder=" + folder, "--peer-first=" + std::to_string(each)});
    if (!AwaitFile(ReadyFile(folder, 0), a) || !AwaitFile(ReadyFile(folder, each), b)) {
      Abandon(a);
      Abandon(b);
      WaitSelf(a);
      WaitSelf(b);
      state.SkipWithError("an appending process did not get ready");
      break;
    }
    const auto start = std::chrono::steady_clock::now();
    std::ofstream(StartFile(folder)).close();
    const bool aOk = WaitSelf(a) >= 0;
    const bool bOk = WaitSelf(b) >= 0;
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    if (!aOk || !bOk) {
      state.SkipWithError("an appending process failed");
      break;
    }
    if (count(folder) != 2 * each) state.SkipWithError("appends lost");
  }
  state.SetItemsProcessed(state.iterations() * 2 * each);
}

void RegisterWorkloads(const std::string& side, const Workloads& w) {
  if (w.inserts) {
    const struct {
      const char* name;
      int mode;
    } modes[] = {{"exclusive", kInsertExclusive}, {"shared", kInsertShared}, {"transaction", kInsertTransaction}};
    for (const auto& mode : modes) {
      for (int indexes : {0, 1, 3}) {
        Add(side, std::string("insert_") + mode.name + "_i" + std::to_string(indexes),
            [f = w.inserts, m = mode.mode, indexes](benchmark::State& s) { f(s, m, indexes); }, Once);
      }
    }
    Add(side, "insert_shared_forced_i1", [f = w.inserts](benchmark::State& s) { f(s, kInsertSharedForced, 1); }, Once);
  }
  if (w.lookupByKey) Add(side, "lookup_key", w.lookupByKey, Micro);
  if (w.lookupByName) Add(side, "lookup_name", w.lookupByName, Micro);
  if (w.lookupByNameAnyCase) Add(side, "lookup_name_nocase", w.lookupByNameAnyCase, Micro);
  if (w.rangeScan) {
    for (int length : {10, 1000, 100000})
      Add(side, "scan_" + std::to_string(length), [f = w.rangeScan, length](benchmark::State& s) { f(s, length); },
          Micro);
  }
  if (w.rangeCount) Add(side, "range_count", w.rangeCount, Micro);
  if (w.positionByRecNo) Add(side, "position_recno", w.positionByRecNo, Micro);
  if (w.filter) {
    for (bool indexed : {true, false}) {
      for (int perMille : FilterPerMille()) {
        Add(side, std::string(indexed ? "filter_idx_" : "filter_noidx_") + PerMilleName(perMille),
            [f = w.filter, perMille, indexed](benchmark::State& s) { f(s, perMille, indexed); }, Micro);
      }
    }
  }
  if (w.textSearch) Add(side, "textsearch", w.textSearch, Micro);
  if (w.likeScan) Add(side, "like_scan", w.likeScan, Micro);
  const struct {
    const char* name;
    uint32_t size;
  } sizes[] = {{"1k", 1024}, {"64k", 64 * 1024}, {"1m", 1024 * 1024}};
  for (const auto& size : sizes) {
    // A fixed number of writes, so that the files stay within 32 MB a size.
    const int writes = std::clamp<int>(static_cast<int>((32u << 20) / size.size), 2, std::max(2, Config().rows / 50));
    if (w.blobWrite) {
      Add(side, std::string("blob_write_") + size.name,
          [f = w.blobWrite, n = size.size](benchmark::State& s) { f(s, n); },
          [writes](benchmark::internal::Benchmark* b) { b->Iterations(writes)->Unit(benchmark::kMicrosecond); });
    }
    if (w.blobRead)
      Add(side, std::string("blob_read_") + size.name,
          [f = w.blobRead, n = size.size](benchmark::State& s) { f(s, n); }, Micro);
  }
  if (w.blobReplace) {
    Add(side, "blob_replace_64k", [f = w.blobReplace](benchmark::State& s) { f(s, 64 * 1024); },
        [](benchmark::internal::Benchmark* b) {
          b->Iterations(std::clamp(Config().rows / 10, 2, 500))->Unit(benchmark::kMicrosecond);
        });
  }
  if (w.twoProcessAppends) Add(side, "two_process_appends", w.twoProcessAppends, Once);
}

}  // namespace korvex::bench

int main(int argc, char** argv) {
  using namespace korvex::bench;
  BenchConfig& config = MutableConfig();
  config.program = std::filesystem::canonical("/proc/self/exe").string();
  std::string peer, peerFolder, peak, peakOut;
  int peerFirst = 0;
  int rounds = 1;
  std::vector<char*> rest = {argv[0]};
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const auto value = [&arg](const char* prefix) -> const char* {
      return arg.rfind(prefix, 0) == 0 ? arg.c_str() + std::strlen(prefix) : nullptr;
    };
    if (const char* v = value("--rows=")) {
      config.rows = std::max(10, std::atoi(v));
    } else if (const char* v = value("--rounds=")) {
      rounds = std::max(1, std::atoi(v));
    } else if (const char* v = value("--dir=")) {
      config.dir = v;
    } else if (const char* v = value("--peer=")) {
      peer = v;
    } else if (const char* v = value("--peer-folder=")) {
      peerFolder = v;
    } else if (const char* v = value("--peer-first=")) {
      peerFirst = std::atoi(v);
    } else if (const char* v = value("--peak=")) {
      peak = v;
    } else if (const char* v = value("--peak-out=")) {
      peakOut = v;
    } else {
      rest.push_back(argv[i]);
    }
  }

  try {
    if (!peer.empty()) {
      if (peer == "engine")
        RunEnginePeer(peerFolder, peerFirst);
      else
        RunSqlitePeer(peerFolder, peerFirst);
      return 0;
    }
    if (!peak.empty()) return RunPeak(peak, peakOut);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "engine_bench %s: %s\n", peer.empty() ? "peak" : "peer", e.what());
    return 1;
  }

  bool ownDir = false;
  if (config.dir.empty()) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/engine_bench-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
      std::perror("engine_bench: mkdtemp");
      return 1;
    }
    config.dir = pattern;
    ownDir = true;
  }

  int benchArgc = static_cast<int>(rest.size());
  benchmark::Initialize(&benchArgc, rest.data());
  if (benchmark::ReportUnrecognizedArguments(benchArgc, rest.data())) return 1;
  PrintSettings();
  RegisterEngine();
  RegisterSql();
  RegisterSqlite();
  for (const char* side : {"engine", "sqlite"}) {
    Add(side, "peak_rss", [side = std::string(side)](benchmark::State& s) { PeakMemory(s, side); },
        [](benchmark::internal::Benchmark* b) { b->Iterations(1)->Unit(benchmark::kMillisecond); });
  }
  RegisterInterleaved(rounds);
  int code = 0;
  CheckingReporter reporter;
  try {
    benchmark::RunSpecifiedBenchmarks(&reporter);
    if (reporter.failed) {
      std::fprintf(stderr, "engine_bench: a workload reported an error\n");
      code = 1;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "engine_bench: %s\n", e.what());
    code = 1;
  }
  benchmark::Shutdown();
  if (ownDir) {
    std::error_code ignored;
    std::filesystem::remove_all(config.dir, ignored);
  }
  return code;
}
