// The SQL rows of engine_bench: the lookups, range scans and filters of the
// cursor workloads as statements of engine/sql, each prepared once and then
// executed with its parameters, its result read row by row. Registered as
// "sql/<workload>" (canned results) and "sql-live/<workload>" (live results
// asked for), so that they pair with SQLite's prepared statements of the
// same name; the workloads only SQL has (whole-table reads, ordering) come
// with their SQLite twins. The statement latency (a statement made, run and
// freed per call) and the long IN lists are the engine's rows alone.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <bit>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/bench/bench_rows.h"
#include "engine/bench/bench_sides.h"
#include "engine/core/data_cursor.h"
#include "engine/core/field_descriptors.h"
#include "engine/sql/query_statement.h"
#include "engine/support/field_types.h"
#include "platform/core/byte_codec.h"

namespace korvex::bench {
namespace {

namespace vp = varnis::platform;

// The row columns the cursor workloads copy. EXCLUSIVE matches the cursor
// reads and SQLite's locking_mode=EXCLUSIVE.
const char* const kSelectRows = "SELECT ID, NAME, AMOUNT, DAY FROM rows EXCLUSIVE ";

// A statement prepared once, executed with up to two parameters of one type
// (INTEGER, FLOAT or DATE) and read to its end.
class SqlStatement {
 public:
  SqlStatement(const std::string& sql, uint8_t paramType, int paramCount, bool live = false)
      : statement_(std::make_unique<TQueryStatement>(EngineSqlDatabase())) {
    statement_->SetRequestLive(live);
    statement_->Prepare(sql, 1, 1);
    const uint16_t size = paramType == kFieldFloat ? 8 : 4;
    descriptors_.resize(static_cast<size_t>(paramCount));
    for (int i = 0; i < paramCount; ++i) {
      TFieldDesc& d = descriptors_[static_cast<size_t>(i)];
      d.SetType(paramType);
      ComputeFieldSize(d);
      vp::EncodeFixed16(&d.Bytes()[kFieldDescRecordOffsetOffset], static_cast<uint16_t>(i * (1 + size)));
    }
    for (const TFieldDesc& d : descriptors_) pointers_.push_back(&d);
    data_.assign(static_cast<size_t>(paramCount) * (1 + size), 0);
    size_ = size;
  }

  SqlStatement& Bind(int i, int32_t value) {
    data_[Slot(i)] = 1;
    vp::EncodeFixed32(&data_[Slot(i) + 1], static_cast<uint32_t>(value));
    return *this;
  }
  SqlStatement& Bind(int i, double value) {
    data_[Slot(i)] = 1;
    vp::EncodeFixed64(&data_[Slot(i) + 1], std::bit_cast<uint64_t>(value));
    return *this;
  }

  // Executes with the bound values and reads the result's rows; gives
  // their count.
  int64_t Walk() {
    TDataCursor& cursor = Run();
    cursor.SetToBegin();
    int64_t count = 0;
    while (cursor.GetNextRecord(record_.data()) == 0) ++count;
    return count;
  }
  // Executes and copies the first row of the result.
  bool First() {
    TDataCursor& cursor = Run();
    cursor.SetToBegin();
    return cursor.GetNextRecord(record_.data()) == 0;
  }

  bool Live() const { return statement_->ResultIsLive(); }

 private:
  size_t Slot(int i) const { return static_cast<size_t>(i) * (1 + size_); }

  TDataCursor& Run() {
    TDataCursor* cursor = nullptr;
    statement_->Execute(cursor, static_cast<uint16_t>(pointers_.size()), pointers_.data(), data_.data(), false,
                        plan_);
    if (cursor == nullptr) throw std::runtime_error("a SELECT gave no result cursor");
    if (record_.size() < cursor->RecordSize()) record_.resize(cursor->RecordSize());
    return *cursor;
  }

  std::unique_ptr<TQueryStatement> statement_;
  std::vector<TFieldDesc> descriptors_;
  std::vector<const TFieldDesc*> pointers_;
  std::vector<uint8_t> data_;
  uint16_t size_ = 0;
  std::vector<uint8_t> record_;
  std::string plan_;
};

void LookupByKey(benchmark::State& state, bool live) {
  SqlStatement query(std::string(kSelectRows) + "WHERE ID = ?", kFieldInteger, 1, live);
  TimedLookups(state, Config().rows, 1, [&](int32_t id) { return query.Bind(0, id).First(); });
}

void RangeScan(benchmark::State& state, int length, bool live) {
  SqlStatement query(std::string(kSelectRows) + "WHERE ID BETWEEN ? AND ?", kFieldInteger, 2, live);
  length = std::min(length, Config().rows);
  const std::vector<int32_t> starts = RandomKeys(Config().rows - length + 1, 1024, 3);
  size_t i = 0;
  int64_t seen = 0;
  for (auto _ : state) {
    const int32_t first = starts[i++ % starts.size()];
    const int64_t count = query.Bind(0, first).Bind(1, first + length - 1).Walk();
    if (count != length) state.SkipWithError("range scan saw a wrong number of rows");
    seen += count;
  }
  state.SetItemsProcessed(seen);
}

void Filter(benchmark::State& state, int perMille, bool indexed, bool live) {
  SqlStatement query(std::string(kSelectRows) + (indexed ? "WHERE AMOUNT < ?" : "WHERE DAY < ?"),
                     indexed ? kFieldFloat : kFieldDate, 1, live);
  int64_t seen = 0;
  for (auto _ : state) {
    if (indexed)
      query.Bind(0, kAmountSpan * perMille / 1000.0);
    else
      query.Bind(0, EngineDay(kDaySpan * perMille / 1000));
    seen += query.Walk();
  }
  state.counters["rows_seen"] = benchmark::Counter(static_cast<double>(seen), benchmark::Counter::kAvgIterations);
  state.SetItemsProcessed(state.iterations());
}

// A whole-table read on both sides, rows per second: the engine's
// statement (canned or live as asked; `live` is checked) and SQLite's.
struct WholeRead {
  const char* name;
  std::string engineSql;
  std::string sqliteSql;
  bool live;
};

void EngineWholeRead(benchmark::State& state, const WholeRead& read) {
  SqlStatement query(read.engineSql, kFieldInteger, 0, read.live);
  int64_t seen = 0;
  for (auto _ : state) {
    const int64_t count = query.Walk();
    if (count != Config().rows || query.Live() != read.live) state.SkipWithError("the read gave other rows");
    seen += count;
  }
  state.SetItemsProcessed(seen);
}

void SqliteWholeRead(benchmark::State& state, const WholeRead& read) {
  const std::function<int64_t()> walk = SqliteReadQuery(read.sqliteSql);
  int64_t seen = 0;
  for (auto _ : state) {
    const int64_t count = walk();
    if (count != Config().rows) state.SkipWithError("the read gave other rows");
    seen += count;
  }
  state.SetItemsProcessed(seen);
}

// One whole statement per iteration: made, prepared, executed, its result
// read and the statement freed (the cost a program pays for a statement it
// runs once). The key changes every time.
void StatementLatency(benchmark::State& state, bool live) {
  const std::vector<int32_t> keys = RandomKeys(Config().rows, 1024, 7);
  size_t i = 0;
  for (auto _ : state) {
    SqlStatement query(std::string(kSelectRows) + "WHERE ID = " + std::to_string(keys[i++ % keys.size()]),
                       kFieldInteger, 0, live);
    if (query.Walk() != 1) state.SkipWithError("the statement found no row");
  }
  state.SetItemsProcessed(state.iterations());
}

// An IN list of `count` constants (every other key) over the indexed key,
// or over the key computed anew (ID + 0, which no index answers): the rows
// it finds counted, the statement prepared, executed and read per
// iteration.
void InList(benchmark::State& state, int count, bool indexed) {
  std::string sql = std::string("SELECT COUNT(*) FROM rows EXCLUSIVE WHERE ") + (indexed ? "ID" : "ID + 0") + " IN (";
  for (int k = 0; k < count; ++k) sql += (k > 0 ? "," : "") + std::to_string(1 + 2 * k);
  sql += ")";
  for (auto _ : state) {
    SqlStatement query(sql, kFieldInteger, 0);
    if (query.Walk() != 1) state.SkipWithError("the IN list gave no count");
  }
  state.SetItemsProcessed(state.iterations() * count);
}

}  // namespace

void RegisterSql() {
  for (bool live : {false, true}) {
    Workloads statements;
    statements.lookupByKey = [live](benchmark::State& s) { LookupByKey(s, live); };
    statements.rangeScan = [live](benchmark::State& s, int length) { RangeScan(s, length, live); };
    statements.filter = [live](benchmark::State& s, int perMille, bool indexed) { Filter(s, perMille, indexed, live); };
    RegisterWorkloads(live ? "sql-live" : "sql", statements);
  }
  const std::string rows = "SELECT id, name, amount, day FROM rows ";
  const std::vector<WholeRead> reads = {
      {"select_all", kSelectRows, rows, false},
      {"select_all_live", kSelectRows, rows, true},
      {"order_by_index", std::string(kSelectRows) + "ORDER BY AMOUNT", rows + "ORDER BY amount", false},
      {"order_by_sort", std::string(kSelectRows) + "ORDER BY DAY", rows + "ORDER BY day", false},
  };
  for (const WholeRead& read : reads) {
    benchmark::RegisterBenchmark((std::string("sql/") + read.name).c_str(),
                                 [read](benchmark::State& s) { EngineWholeRead(s, read); })
        ->Unit(benchmark::kMicrosecond);
  }
  for (bool live : {false, true}) {
    benchmark::RegisterBenchmark(live ? "sql/statement_latency_live" : "sql/statement_latency",
                                 [live](benchmark::State& s) { StatementLatency(s, live); })
        ->Unit(benchmark::kMicrosecond);
  }
  for (bool indexed : {true, false}) {
    for (int count : {1000, 100000}) {
      const std::string name = std::string(indexed ? "sql/in_list_indexed_" : "sql/in_list_unindexed_") +
                               std::to_string(count);
      benchmark::RegisterBenchmark(name.c_str(), [count, indexed](benchmark::State& s) { InList(s, count, indexed); })
          ->Unit(benchmark::kMillisecond);
    }
  }
  for (const WholeRead& read : reads) {
    benchmark::RegisterBenchmark((std::string("sqlite/") + read.name).c_str(),
                                 [read](benchmark::State& s) { SqliteWholeRead(s, read); })
        ->Unit(benchmark::kMicrosecond);
  }
}

}  // namespace korvex::bench
