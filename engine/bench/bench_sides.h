// The workloads each side of engine_bench provides and their registration
// under the same names, so that the sides pair up row by row.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace benchmark {
class State;
}

namespace korvex {
class TDataDirectory;
}

namespace korvex::bench {

// How the insert workloads write: one exclusive opener; a shared opener
// committing each record; a shared opener committing every kRowsPerCommit
// rows; a shared opener with each record forced to disk.
enum InsertModes { kInsertExclusive = 0, kInsertShared = 1, kInsertTransaction = 2, kInsertSharedForced = 3 };
// The forced inserts write at most this many rows (each waits for the disk).
inline constexpr int kForcedFlushRows = 200;
// Records of each size that the BLOB tables hold before the BLOB workloads
// (fewer on the few rows of a smoke run).
int BlobsKept();
// Rows each of the two appending processes writes.
int PeerAppendCount();

struct Workloads {
  std::function<void(benchmark::State&, int mode, int secondaryIndexes)> inserts;
  std::function<void(benchmark::State&)> lookupByKey;
  std::function<void(benchmark::State&)> lookupByName;
  // By an ASCII name asked in lower case, in a case-insensitive index.
  std::function<void(benchmark::State&)> lookupByNameAnyCase;
  std::function<void(benchmark::State&, int length)> rangeScan;
  std::function<void(benchmark::State&)> rangeCount;
  std::function<void(benchmark::State&)> positionByRecNo;
  std::function<void(benchmark::State&, int perMille, bool indexed)> filter;
  std::function<void(benchmark::State&)> textSearch;
  std::function<void(benchmark::State&)> likeScan;
  std::function<void(benchmark::State&, uint32_t size)> blobWrite;
  std::function<void(benchmark::State&, uint32_t size)> blobRead;
  std::function<void(benchmark::State&, uint32_t size)> blobReplace;
  std::function<void(benchmark::State&)> twoProcessAppends;
};

// The run of two appending processes: `create` makes the table in a fresh
// folder, then two processes of this program (--peer=<side>) append
// PeerAppendCount() rows each at the same time, and `count` must find all
// of them. Each process makes its rows and opens the table first, then
// says so (WaitForStart); timed from the start signal to the end of both.
void TwoProcessAppendRun(benchmark::State& state, const std::string& side,
                         const std::function<void(const std::string& folder)>& create,
                         const std::function<int64_t(const std::string& folder)>& count);

// In an appending process, with its rows made and its table open: tells
// the run it is ready and waits for the start of the timing.
void WaitForStart(const std::string& folder, int first);

// Registers every workload the side provides as "<side>/<workload>".
void RegisterWorkloads(const std::string& side, const Workloads& workloads);

void RegisterEngine();
void RegisterSqlite();
// The SQL rows (sql_side.cpp): statements of engine/sql against SQLite's.
void RegisterSql();

// The database of the SQL rows: the read set's "rows" table filled alike,
// in a database of its own, since the statements open the table themselves.
TDataDirectory& EngineSqlDatabase();
// A statement on SQLite's read set, prepared once: each call walks its rows
// (copying them as the other workloads do) and gives their count.
std::function<int64_t()> SqliteReadQuery(const std::string& sql);

// The bodies of the second processes: appending rows from `first` on into
// the table of the folder, and the peak-memory run over the read set.
void RunEnginePeer(const std::string& folder, int first);
void RunEnginePeak();
// Converts the rows to the engine's text form ahead of the peak-memory run.
void PrepareEngineRows();
void RunSqlitePeer(const std::string& folder, int first);
void RunSqlitePeak();

}  // namespace korvex::bench
