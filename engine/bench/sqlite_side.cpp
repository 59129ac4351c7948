// SQLite's side of engine_bench: the same workloads through its C API, each
// statement prepared once, then bound, stepped and reset. Registered as
// "sqlite/<workload>" (rollback journal, memos in a table of their own),
// for the inserts as "sqlite-wal/<workload>" (WAL with synchronous=NORMAL,
// the typical set-up) and "sqlite-nojournal/<workload>" (journal off: cannot
// roll back, not like for like) and, for the row workloads, as
// "sqlite-inline/<workload>" (the memo inside each row: not like for like).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/bench/bench_rows.h"
#include "engine/bench/bench_sides.h"

namespace korvex::bench {
namespace {

// kDelete: the rollback journal (journal_mode=DELETE), able to roll back
// as the engine's transactions are; kOff cannot roll back (the extra
// "sqlite-nojournal" rows); kWal with synchronous=NORMAL ("sqlite-wal").
enum class Journal { kDelete, kOff, kWal };

// The defaults give the plain set-up that two processes can share: a rollback journal, normal
// locking and no forced flushes. cacheShare is a divisor, so it must be at least 1.
struct Settings {
  Journal journal = Journal::kDelete;
  bool exclusive = false;  // locking_mode=EXCLUSIVE
  bool fullSync = false;   // synchronous=FULL
  int cacheShare = 1;      // cache_size: this part of the run's cache
};

// Owns one prepared statement of a connection that must outlive it. The cycle is Bind, Step until
// false, Reset; SQLite refuses new bindings on a statement that has been stepped and not yet
// reset. Errors of binding and stepping are raised as exceptions with SQLite's message.
class Statement {
 public:
  Statement(sqlite3* db, const std::string& sql) : db_(db) {
    // The persistent flag tells SQLite that the statement will be kept and used many times. On
    // failure SQLite sets stmt_ to null, so throwing here, where the destructor does not run,
    // leaves no statement behind.
    if (sqlite3_prepare_v3(db, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &stmt_, nullptr) != SQLITE_OK)
      throw std::runtime_error(std::string("prepare: ") + sqlite3_errmsg(db) + " in " + sql);
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // The integer and double overloads are equally good matches for a 32-bit int, which makes such a
  // call ambiguous. That is why callers cast their ids to int64_t.
  Statement& Bind(int i, int64_t v) { return Check(sqlite3_bind_int64(stmt_, i, v)); }
  Statement& Bind(int i, double v) { return Check(sqlite3_bind_double(stmt_, i, v)); }
  // SQLITE_STATIC makes SQLite keep the pointer instead of copying the text. The string must stay
  // alive and unchanged until Reset clears the bindings, so a temporary must not be passed when
  // the step follows in a later statement. BindBlob has the same rule.
  Statement& Bind(int i, const std::string& v) {
    return Check(sqlite3_bind_text(stmt_, i, v.data(), static_cast<int>(v.size()), SQLITE_STATIC));
  }
  Statement& BindBlob(int i, const std::vector<uint8_t>& v) {
    return Check(sqlite3_bind_blob(stmt_, i, v.data(), static_cast<int>(v.size()), SQLITE_STATIC));
  }
  // True while a row is there.
  bool Step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    throw std::runtime_error(std::string("step: ") + sqlite3_errmsg(db_));
  }
  // For statements whose result rows nobody needs. Whatever must be read from a row has to be read
  // between Step and Reset, so an INSERT with RETURNING cannot go through here.
  void Run() {
    Step();
    Reset();
  }
  // sqlite3_reset keeps the bound values, so they are cleared separately; this also drops the
  // pointers to the callers' buffers. Its return code only repeats an error that Step has already
  // thrown. The reset also ends the statement's hold on the database.
  void Reset() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }
  sqlite3_stmt* Raw() const { return stmt_; }

 private:
  Statement& Check(int rc) {
    if (rc != SQLITE_OK) throw std::runtime_error(std::string("bind: ") + sqlite3_errmsg(db_));
    return *this;
  }
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

// Reads the columns id, name, amount, day of a result row, as the engine
// copies a record.
struct RowCopy {
  // The fields are filled by column position, so a query must select id, name, amount and day in
  // this order.
  int64_t id;
  std::string name;
  double amount;
  int64_t day;
  void From(sqlite3_stmt* stmt) {
    id = sqlite3_column_int64(stmt, 0);
    // The pointer belongs to SQLite and lasts only until the next step or reset, hence the copy. A
    // NULL name becomes an empty string.
    const unsigned char* text = sqlite3_column_text(stmt, 1);
    name.assign(text != nullptr ? reinterpret_cast<const char*>(text) : "");
    amount = sqlite3_column_double(stmt, 2);
    day = sqlite3_column_int64(stmt, 3);
  }
};

// One connection together with the statements prepared on it. Prepare hands out references that
// stay valid as long as the object lives.
class SqliteDb {
 public:
  SqliteDb(const std::string& path, const Settings& settings) {
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK)
      throw std::runtime_error("cannot open " + path);
    // Must come before the journal mode and the first table: the page size is fixed once the
    // database has been written, and it cannot change in WAL mode.
    Exec("PRAGMA page_size=4096");
    Exec(settings.journal == Journal::kWal   ? "PRAGMA journal_mode=WAL"
         : settings.journal == Journal::kOff ? "PRAGMA journal_mode=OFF"
                                             : "PRAGMA journal_mode=DELETE");
    // fullSync wins over the journal mode. Without it WAL gets NORMAL, and the other two journal
    // modes leave flushing to the operating system.
    Exec(settings.fullSync ? "PRAGMA synchronous=FULL"
                           : settings.journal == Journal::kWal ? "PRAGMA synchronous=NORMAL" : "PRAGMA synchronous=OFF");
    Exec(settings.exclusive ? "PRAGMA locking_mode=EXCLUSIVE" : "PRAGMA locking_mode=NORMAL");
    // A negative cache_size is an amount in KiB rather than a number of pages. For example,
    // 50331648 cache bytes with a share of 3 give 49152 / 3 = 16384, thus cache_size=-16384, or 16
    // MiB.
    Exec("PRAGMA cache_size=-" + std::to_string(Config().cacheBytes / 1024 / settings.cacheShare));
    // A statement that meets another connection's lock retries for up to 60 seconds before it
    // fails as busy. The two appending processes depend on this, since they take turns writing to
    // one file.
    sqlite3_busy_timeout(db_, 60000);
  }
  ~SqliteDb() {
    // sqlite3_close refuses to close a connection that still has unfinalized statements. The
    // members would be destroyed only after this body, so the statements are dropped by hand
    // first.
    statements_.clear();
    sqlite3_close(db_);
  }
  SqliteDb(const SqliteDb&) = delete;
  SqliteDb& operator=(const SqliteDb&) = delete;

  void Exec(const std::string& sql) {
    char* error = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
      // The message is allocated by SQLite, so it is copied before it is freed and the exception
      // carries the copy.
      std::string text = error != nullptr ? error : "?";
      sqlite3_free(error);
      throw std::runtime_error("exec: " + text + " in " + sql);
    }
  }
  Statement& Prepare(const std::string& sql) {
    // Statements are held by pointer so that growth of the vector does not move them and
    // references given out earlier stay good. A statement is kept until the database closes, so
    // prepare outside the timed loops.
    statements_.push_back(std::make_unique<Statement>(db_, sql));
    return *statements_.back();
  }

 private:
  sqlite3* db_ = nullptr;
  std::vector<std::unique_ptr<Statement>> statements_;
};

// Where the memos live: in a table of their own ("memos", keyed by the
// row's id), as the engine keeps them in its BLOB file apart from the
// records, or inside each row (the extra "sqlite-inline" rows).
enum class Layout { kMemoTable, kMemoInline };

// "rows" with 0..3 secondary indexes (name, amount, day), the memos as the
// layout says and, with fullText, the FTS5 index of the memos.
void CreateRows(SqliteDb& db, int secondaryIndexes, bool fullText, Layout layout) {
  // AUTOINCREMENT numbers the rows of a fresh table 1, 2, 3 and so on. The lookups and range scans
  // rely on this when they turn an id into an index of Rows by subtracting 1.
  if (layout == Layout::kMemoInline) {
    db.Exec("CREATE TABLE rows(id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT, amount REAL, day INTEGER, memo TEXT)");
  } else {
    db.Exec("CREATE TABLE rows(id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT, amount REAL, day INTEGER)");
    db.Exec("CREATE TABLE memos(id INTEGER PRIMARY KEY, memo TEXT)");
  }
  // The indexes add up: 2 creates by_name and by_amount but not by_day.
  if (secondaryIndexes >= 1) db.Exec("CREATE INDEX by_name ON rows(name)");
  if (secondaryIndexes >= 2) db.Exec("CREATE INDEX by_amount ON rows(amount)");
  if (secondaryIndexes >= 3) db.Exec("CREATE INDEX by_day ON rows(day)");
  // With content='' FTS5 stores only the index and not the memo texts. A search can therefore give
  // back just the rowid, and the other columns have to come from a join with rows.
  if (fullText) db.Exec("CREATE VIRTUAL TABLE memo_text USING fts5(memo, content='')");
}

// The trailing space lets callers append a WHERE or ORDER BY clause directly. The column order is
// the one RowCopy::From reads.
const char* const kRowColumns = "SELECT id, name, amount, day FROM rows ";

// Inserts rows with their memos in the layout of the table.
class RowWriter {
 public:
  // Preparing compiles against the schema, so CreateRows must have run with the same layout. memo_
  // stays null for the inline layout, and Insert uses that to tell the two apart.
  RowWriter(SqliteDb& db, Layout layout)
      : row_(db.Prepare(layout == Layout::kMemoInline
                            ? "INSERT INTO rows(name, amount, day, memo) VALUES(?1, ?2, ?3, ?4)"
                            : "INSERT INTO rows(name, amount, day) VALUES(?1, ?2, ?3)")),
        memo_(layout == Layout::kMemoInline
                  ? nullptr
                  : &db.Prepare("INSERT INTO memos(id, memo) VALUES(last_insert_rowid(), ?1)")) {}

  void Insert(const BenchRow& row) {
    row_.Bind(1, row.name).Bind(2, row.amount).Bind(3, static_cast<int64_t>(row.dayOffset));
    if (memo_ == nullptr) row_.Bind(4, row.memo);
    // The row goes first because the memo statement takes its id from last_insert_rowid(). No
    // other insert may run on this connection in between, or the memo would get a wrong id.
    // Outside a transaction each of the two statements commits by itself.
    row_.Run();
    if (memo_ != nullptr) {
      memo_->Bind(1, row.memo);
      memo_->Run();
    }
  }

 private:
  Statement& row_;
  Statement* memo_;
};

// Counts and copies the rows of a bound statement, then resets it.
int64_t Walk(Statement& query) {
  // One copy serves all rows, so the name's storage is reused from row to row.
  RowCopy copy;
  int64_t count = 0;
  while (query.Step()) {
    copy.From(query.Raw());
    ++count;
  }
  query.Reset();
  return count;
}

// ---- The read set --------------------------------------------------------------------------

struct ReadSet {
  std::unique_ptr<SqliteDb> db;
  int rows = 0;
};

// Builds the database of a layout at the first call and returns the same one afterwards, so the
// read workloads share it and must not change it. References into the map stay valid when the
// other layout is added.
ReadSet& TheReadSet(Layout layout = Layout::kMemoTable) {
  static std::map<Layout, ReadSet> sets;
  ReadSet& set = sets[layout];
  if (set.db == nullptr) {
    set.rows = Config().rows;
    set.db = std::make_unique<SqliteDb>(NewFolder("sqlite-read") + "/rows.db", Settings{.exclusive = true});
    // Two indexes cover name and amount. The day column is left without one, which the unindexed
    // case of Filter needs in order to scan.
    CreateRows(*set.db, 2, true, layout);
    RowWriter writer(*set.db, layout);
    Statement& text = set.db->Prepare("INSERT INTO memo_text(rowid, memo) VALUES(?1, ?2)");
    // One transaction around the whole fill; otherwise every statement would commit on its own and
    // the set-up would take far longer.
    set.db->Exec("BEGIN");
    for (const BenchRow& row : Rows(set.rows)) {
      writer.Insert(row);
      // The rowid is given explicitly and must equal the id that AUTOINCREMENT gave the row just
      // written, because the text search joins on it. This holds when the ids in Rows count up
      // from 1 in order.
      text.Bind(1, static_cast<int64_t>(row.id)).Bind(2, row.memo);
      text.Run();
    }
    set.db->Exec("COMMIT");
  }
  return set;
}

// ---- Inserts -------------------------------------------------------------------------------

void Inserts(benchmark::State& state, Layout layout, Journal journal, int mode, int secondaryIndexes) {
  const bool forced = mode == kInsertSharedForced;
  // With forced flushes each insert waits for the disk, so the number of rows is capped to keep
  // the run short.
  const int count = forced ? std::min(Config().rows, kForcedFlushRows) : Config().rows;
  const auto& rows = Rows(Config().rows);
  const Settings settings{.journal = journal, .exclusive = mode == kInsertExclusive, .fullSync = forced};
  for (auto _ : state) {
    // Each iteration starts with an empty database in a new folder. Creating, preparing and
    // closing it lie outside the measured span, which covers only the inserts and their commits.
    SqliteDb db(NewFolder("sqlite-insert") + "/rows.db", settings);
    CreateRows(db, secondaryIndexes, false, layout);
    RowWriter writer(db, layout);
    Statement& begin = db.Prepare("BEGIN");
    Statement& commit = db.Prepare("COMMIT");
    // The engine's exclusive cursor defers its writes: SQLite commits in
    // batches there too, as in the transaction workloads.
    const bool transactions = mode == kInsertTransaction || mode == kInsertExclusive;
    const auto start = std::chrono::steady_clock::now();
    if (transactions) begin.Run();
    for (int i = 0; i < count; ++i) {
      writer.Insert(rows[static_cast<size_t>(i)]);
      // If kRowsPerCommit were 1000 and count 2500, this would commit after rows 1000 and 2000,
      // and the commit after the loop would take the last 500. When count is an exact multiple,
      // that last commit ends an empty transaction.
      if (transactions && (i + 1) % kRowsPerCommit == 0) {
        commit.Run();
        begin.Run();
      }
    }
    if (transactions) commit.Run();
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  state.SetItemsProcessed(state.iterations() * count);
}

// ---- Lookups, ranges, counts and positions -------------------------------------------------

// Steps to the first row of the bound statement and copies it.
bool FirstRow(Statement& query, RowCopy& copy) {
  const bool found = query.Step();
  if (found) copy.From(query.Raw());
  // Resetting at once ends the read after the first row, even if more rows match. The copy stays
  // valid because it no longer refers to SQLite's memory; without a row it keeps its former
  // contents.
  query.Reset();
  return found;
}

void LookupByKey(benchmark::State& state, Layout layout) {
  ReadSet& set = TheReadSet(layout);
  Statement& query = set.db->Prepare(std::string(kRowColumns) + "WHERE id = ?1");
  RowCopy copy;
  TimedLookups(state, set.rows, 1, [&](int32_t id) {
    query.Bind(1, static_cast<int64_t>(id));
    return FirstRow(query, copy);
  });
}

// The first row of the name of a random row, as the engine's search gives.
void LookupByName(benchmark::State& state, Layout layout) {
  ReadSet& set = TheReadSet(layout);
  Statement& query = set.db->Prepare(std::string(kRowColumns) + "WHERE name = ?1");
  const auto& rows = Rows(set.rows);
  RowCopy copy;
  TimedLookups(state, set.rows, 2, [&](int32_t id) {
    // The name bound here lives in Rows, so it outlasts the step inside FirstRow.
    query.Bind(1, rows[static_cast<size_t>(id - 1)].name);
    return FirstRow(query, copy);
  });
}

// The ASCII name of a random row asked in lower case.
void LookupByNameAnyCase(benchmark::State& state) {
  static std::unique_ptr<SqliteDb> db;
  const int count = Config().rows;
  if (db == nullptr) {
    db = std::make_unique<SqliteDb>(NewFolder("sqlite-names") + "/names.db", Settings{.exclusive = true});
    db->Exec("CREATE TABLE names(id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT)");
    // SQLite uses this index only for comparisons with the same collation, so the query repeats
    // COLLATE NOCASE. NOCASE folds only the 26 ASCII letters, which is why the names are made
    // ASCII first.
    db->Exec("CREATE INDEX by_name_any_case ON names(name COLLATE NOCASE)");
    Statement& insert = db->Prepare("INSERT INTO names(name) VALUES(?1)");
    db->Exec("BEGIN");
    for (const BenchRow& row : Rows(count)) {
      // Held in a variable because the binding only points at it; it must live until Run has
      // finished.
      const std::string name = AsciiName(row.name);
      insert.Bind(1, name);
      insert.Run();
    }
    db->Exec("COMMIT");
  }
  Statement& query = db->Prepare("SELECT id, name FROM names WHERE name = ?1 COLLATE NOCASE");
  std::vector<std::string> asks;
  // The lower-case names are made beforehand, which keeps the conversion out of the timing and
  // gives the bindings strings that stay alive.
  for (const BenchRow& row : Rows(count)) asks.push_back(LowerAscii(AsciiName(row.name)));
  std::string copy;
  TimedLookups(state, count, 7, [&](int32_t id) {
    query.Bind(1, asks[static_cast<size_t>(id - 1)]);
    const bool found = query.Step();
    if (found) copy.assign(reinterpret_cast<const char*>(sqlite3_column_text(query.Raw(), 1)));
    query.Reset();
    return found;
  });
}

void RangeScan(benchmark::State& state, Layout layout, int length) {
  ReadSet& set = TheReadSet(layout);
  Statement& query = set.db->Prepare(std::string(kRowColumns) + "WHERE id BETWEEN ?1 AND ?2");
  length = std::min(length, set.rows);
  // The highest start is the last one whose range still fits: with 1000 rows and a length of 100
  // that is 901, which ends at 1000. BETWEEN includes both ends, hence first + length - 1 below.
  const std::vector<int32_t> starts = RandomKeys(set.rows - length + 1, 1024, 3);
  size_t i = 0;
  int64_t seen = 0;
  for (auto _ : state) {
    const int32_t first = starts[i++ % starts.size()];
    query.Bind(1, static_cast<int64_t>(first)).Bind(2, static_cast<int64_t>(first + length - 1));
    const int64_t count = Walk(query);
    if (count != length) state.SkipWithError("range scan saw a wrong number of rows");
    seen += count;
  }
  state.SetItemsProcessed(seen);
}

void RangeCount(benchmark::State& state, Layout layout) {
  ReadSet& set = TheReadSet(layout);
  Statement& query = set.db->Prepare("SELECT COUNT(*) FROM rows WHERE amount BETWEEN ?1 AND ?2");
  const std::vector<int32_t> starts = RandomKeys(1000, 1024, 4);
  size_t i = 0;
  int64_t total = 0;
  for (auto _ : state) {
    // The window is always half the amount span wide and only its start moves. A start of 500
    // gives 500 / 2000, so it runs from one quarter to three quarters of the span.
    const double from = kAmountSpan * starts[i++ % starts.size()] / 2000.0;
    query.Bind(1, from).Bind(2, from + kAmountSpan / 2);
    // COUNT(*) without grouping yields exactly one row, even when nothing matches, so the result
    // of Step needs no check.
    query.Step();
    total += sqlite3_column_int64(query.Raw(), 0);
    query.Reset();
  }
  benchmark::DoNotOptimize(total);
  state.SetItemsProcessed(state.iterations());
}

void PositionByRecNo(benchmark::State& state, Layout layout) {
  ReadSet& set = TheReadSet(layout);
  // SQLite has no record numbers, so OFFSET walks past the n - 1 rows before the wanted one, and
  // the cost grows with n. The ids have no gaps, so record n must carry id n, which the loop
  // checks.
  Statement& query = set.db->Prepare(std::string(kRowColumns) + "ORDER BY id LIMIT 1 OFFSET ?1");
  const std::vector<int32_t> numbers = RandomKeys(set.rows, 4096, 5);
  RowCopy copy;
  size_t i = 0;
  for (auto _ : state) {
    const int32_t n = numbers[i++ % numbers.size()];
    query.Bind(1, static_cast<int64_t>(n - 1));
    if (!FirstRow(query, copy) || copy.id != n) state.SkipWithError("positioning missed");
  }
  state.SetItemsProcessed(state.iterations());
}

// ---- Filters and text search --------------------------------------------------------------------

void Filter(benchmark::State& state, Layout layout, int perMille, bool indexed) {
  ReadSet& set = TheReadSet(layout);
  // The amount condition can use by_amount, while the day condition has no index in the read set
  // and tests every row.
  Statement& query = set.db->Prepare(std::string(kRowColumns) + (indexed ? "WHERE amount < ?1" : "WHERE day < ?1"));
  int64_t seen = 0;
  for (auto _ : state) {
    // perMille is the share of the value span below the limit: 10 asks for amounts in the lowest
    // hundredth. The share of rows that match depends on how the values are spread.
    if (indexed)
      query.Bind(1, kAmountSpan * perMille / 1000.0);
    else
      query.Bind(1, static_cast<int64_t>(kDaySpan * perMille / 1000));
    seen += Walk(query);
  }
  // kAvgIterations divides the sum by the iterations, so the counter shows rows per query, while
  // the items processed count queries.
  state.counters["rows_seen"] = benchmark::Counter(static_cast<double>(seen), benchmark::Counter::kAvgIterations);
  state.SetItemsProcessed(state.iterations());
}

void TextQuery(benchmark::State& state, Layout layout, const std::string& sql, const std::string& before,
               const std::string& after) {
  ReadSet& set = TheReadSet(layout);
  Statement& query = set.db->Prepare(sql);
  std::vector<std::string> patterns;
  // Built before the loop because the bindings point into these strings, and so that joining them
  // is not timed.
  for (const std::string& word : SearchWords()) patterns.push_back(before + word + after);
  size_t i = 0;
  int64_t seen = 0;
  for (auto _ : state) {
    query.Bind(1, patterns[i++ % patterns.size()]);
    seen += Walk(query);
  }
  state.counters["rows_seen"] = benchmark::Counter(static_cast<double>(seen), benchmark::Counter::kAvgIterations);
  state.SetItemsProcessed(state.iterations());
}

// The double quotes make each word an FTS5 string, so that it is not parsed as query syntax.
void TextSearch(benchmark::State& state, Layout layout) {
  TextQuery(state, layout,
            "SELECT r.id, r.name, r.amount, r.day FROM memo_text JOIN rows r ON r.id = memo_text.rowid "
            "WHERE memo_text MATCH ?1",
            "\"", "\"");
}

// The leading % rules out any index on the text, so every memo is read and compared. With memos in
// their own table this takes a join as well.
void LikeScan(benchmark::State& state, Layout layout) {
  TextQuery(state, layout,
            layout == Layout::kMemoInline
                ? std::string(kRowColumns) + "WHERE memo LIKE ?1"
                : "SELECT r.id, r.name, r.amount, r.day FROM rows r JOIN memos m ON m.id = r.id WHERE m.memo LIKE ?1",
            "%", "%");
}

// ---- BLOBs ----------------------------------------------------------------------------------------

struct BlobSet {
  std::unique_ptr<SqliteDb> db;
  // Ids in the order of insertion, oldest first. BlobReplace takes from the front and adds at the
  // back, so the number of ids stays the same.
  std::deque<int64_t> ids;
  Statement* insert = nullptr;
};

// Builds one database per BLOB size at the first call; the write, read and replace workloads of
// that size then share it, along with its insert statement.
BlobSet& TheBlobSet(uint32_t size) {
  static std::map<uint32_t, BlobSet> sets;
  BlobSet& set = sets[size];
  if (set.db == nullptr) {
    // The engine reads BLOBs through its BLOB budget, a third of the cache.
    set.db = std::make_unique<SqliteDb>(NewFolder("sqlite-blobs") + "/blobs.db",
                                        Settings{.exclusive = true, .cacheShare = 3});
    set.db->Exec("CREATE TABLE blobs(id INTEGER PRIMARY KEY AUTOINCREMENT, data BLOB)");
    set.insert = &set.db->Prepare("INSERT INTO blobs(data) VALUES(?1) RETURNING id");
    for (int i = 0; i < BlobsKept(); ++i) {
      set.insert->BindBlob(1, BlobImage(size));
      // RETURNING makes the insert yield a row with the new id, which is read before the reset.
      // SQLite has made the change by the time that row appears.
      set.insert->Step();
      set.ids.push_back(sqlite3_column_int64(set.insert->Raw(), 0));
      set.insert->Reset();
    }
  }
  return set;
}

int64_t InsertBlob(BlobSet& set, uint32_t size) {
  set.insert->BindBlob(1, BlobImage(size));
  set.insert->Step();
  const int64_t id = sqlite3_column_int64(set.insert->Raw(), 0);
  set.insert->Reset();
  return id;
}

// Commits the writes of a BLOB workload in batches, as the engine's
// exclusive cursor defers them: a batch opens at the first write and closes
// every kRowsPerCommit writes and at the last, inside the timing.
class BatchedCommits {
 public:
  // max_iterations is known before the loop starts, which lets After recognise the last write and
  // commit it while the clock still runs.
  BatchedCommits(SqliteDb& db, const benchmark::State& state)
      : begin_(db.Prepare("BEGIN")), commit_(db.Prepare("COMMIT")), last_(state.max_iterations) {}
  void Before() {
    // Before and After must enclose each write in turn. If kRowsPerCommit were 1000 with 2500
    // writes, BEGIN would run before writes 1, 1001 and 2001, and COMMIT after 1000, 2000 and
    // 2500. A loop left early would keep a transaction open on a database that later workloads
    // share.
    if (written_ % kRowsPerCommit == 0) begin_.Run();
  }
  void After() {
    ++written_;
    if (written_ % kRowsPerCommit == 0 || written_ == last_) commit_.Run();
  }

 private:
  Statement& begin_;
  Statement& commit_;
  int64_t last_;
  int64_t written_ = 0;
};

void BlobWrite(benchmark::State& state, uint32_t size) {
  BlobSet& set = TheBlobSet(size);
  BatchedCommits batches(*set.db, state);
  for (auto _ : state) {
    batches.Before();
    // The new id is not added to set.ids, so the file grows but BlobRead and BlobReplace keep to
    // the ids they know.
    benchmark::DoNotOptimize(InsertBlob(set, size));
    batches.After();
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * size);
}

void BlobRead(benchmark::State& state, uint32_t size) {
  BlobSet& set = TheBlobSet(size);
  Statement& query = set.db->Prepare("SELECT data FROM blobs WHERE id = ?1");
  std::vector<uint8_t> contents(size);
  size_t i = 0;
  for (auto _ : state) {
    query.Bind(1, set.ids[i++ % set.ids.size()]);
    if (!query.Step()) {
      state.SkipWithError("BLOB row not found");
      break;
    }
    const int bytes = sqlite3_column_bytes(query.Raw(), 0);
    std::memcpy(contents.data(), sqlite3_column_blob(query.Raw(), 0), static_cast<size_t>(bytes));
    // Comes after the copy because the column's pointer is valid only until the statement is
    // reset.
    query.Reset();
    if (static_cast<uint32_t>(bytes) != size) state.SkipWithError("BLOB read short");
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * size);
}

void BlobReplace(benchmark::State& state, uint32_t size) {
  BlobSet& set = TheBlobSet(size);
  Statement& erase = set.db->Prepare("DELETE FROM blobs WHERE id = ?1");
  BatchedCommits batches(*set.db, state);
  for (auto _ : state) {
    batches.Before();
    erase.Bind(1, set.ids.front());
    erase.Run();
    set.ids.pop_front();
    set.ids.push_back(InsertBlob(set, size));
    batches.After();
  }
  state.SetItemsProcessed(state.iterations());
}

// ---- Two processes appending to one table ------------------------------------------------------

void TwoProcessAppends(benchmark::State& state) {
  TwoProcessAppendRun(
      state, "sqlite",
      [](const std::string& folder) {
        // The connection closes when the function returns, leaving only the finished tables
        // behind. The locking must stay normal here, as an exclusive lock would shut the other
        // connections out.
        SqliteDb db(folder + "/rows.db", Settings{});
        CreateRows(db, 2, false, Layout::kMemoTable);
      },
      [](const std::string& folder) -> int64_t {
        SqliteDb db(folder + "/rows.db", Settings{});
        Statement& count = db.Prepare("SELECT COUNT(*) FROM rows");
        count.Step();
        return sqlite3_column_int64(count.Raw(), 0);
      });
}

}  // namespace

// Appends rows from one process of the two-process run. The tables must already exist, since the
// writer's statements are prepared against them. Opening and preparing are done before
// WaitForStart, so only the appends follow the signal.
void RunSqlitePeer(const std::string& folder, int first) {
  SqliteDb db(folder + "/rows.db", Settings{});
  RowWriter writer(db, Layout::kMemoTable);
  const auto& rows = Rows(Config().rows);
  const int each = PeerAppendCount();
  WaitForStart(folder, first);
  // The index wraps around at the end of the rows: with 1000 rows, first 900 and i 150 it is 1050
  // % 1000 = 50. Each statement commits on its own, so the processes can alternate.
  for (int i = 0; i < each; ++i) writer.Insert(rows[static_cast<size_t>((first + i) % Config().rows)]);
}

// Runs a fixed mix on the default read set: 10000 lookups by key, one text search read to its end,
// and a walk over the whole table.
void RunSqlitePeak() {
  ReadSet& set = TheReadSet();
  Statement& byKey = set.db->Prepare(std::string(kRowColumns) + "WHERE id = ?1");
  for (int32_t id : RandomKeys(set.rows, 10000, 6)) {
    byKey.Bind(1, static_cast<int64_t>(id));
    Walk(byKey);
  }
  Statement& text = set.db->Prepare("SELECT rowid FROM memo_text WHERE memo_text MATCH ?1");
  // A named variable, since the binding points at it until the Reset after the loop.
  const std::string phrase = "\"" + SearchWords()[0] + "\"";
  text.Bind(1, phrase);
  while (text.Step()) {
  }
  text.Reset();
  Statement& all = set.db->Prepare(std::string(kRowColumns));
  Walk(all);
}

std::function<int64_t()> SqliteReadQuery(const std::string& sql) {
  // The statement belongs to the shared read set, so the returned function may outlive this call
  // and be run repeatedly. Walk clears the bindings and nothing is bound here, so any parameter in
  // the SQL would be NULL.
  Statement& query = TheReadSet().db->Prepare(sql);
  return [&query] { return Walk(query); };
}

// The workloads of one layout of the memos.
Workloads LayoutWorkloads(Layout layout) {
  using S = benchmark::State;
  Workloads w;
  // Both layouts insert with the rollback journal; the other journal modes are registered
  // separately in RegisterSqlite.
  w.inserts = [layout](S& s, int mode, int indexes) { Inserts(s, layout, Journal::kDelete, mode, indexes); };
  w.lookupByKey = [layout](S& s) { LookupByKey(s, layout); };
  w.lookupByName = [layout](S& s) { LookupByName(s, layout); };
  w.rangeScan = [layout](S& s, int length) { RangeScan(s, layout, length); };
  w.rangeCount = [layout](S& s) { RangeCount(s, layout); };
  w.positionByRecNo = [layout](S& s) { PositionByRecNo(s, layout); };
  w.filter = [layout](S& s, int perMille, bool indexed) { Filter(s, layout, perMille, indexed); };
  w.textSearch = [layout](S& s) { TextSearch(s, layout); };
  w.likeScan = [layout](S& s) { LikeScan(s, layout); };
  return w;
}

void RegisterSqlite() {
  // The workloads added to this set do not depend on the memo layout, so they are registered only
  // once, under "sqlite".
  Workloads main = LayoutWorkloads(Layout::kMemoTable);
  main.lookupByNameAnyCase = LookupByNameAnyCase;
  main.blobWrite = BlobWrite;
  main.blobRead = BlobRead;
  main.blobReplace = BlobReplace;
  main.twoProcessAppends = TwoProcessAppends;
  RegisterWorkloads("sqlite", main);
  Workloads typical;
  typical.inserts = [](benchmark::State& s, int mode, int indexes) {
    Inserts(s, Layout::kMemoTable, Journal::kWal, mode, indexes);
  };
  RegisterWorkloads("sqlite-wal", typical);
  // Not like for like: no journal, so SQLite cannot roll back.
  Workloads noJournal;
  noJournal.inserts = [](benchmark::State& s, int mode, int indexes) {
    Inserts(s, Layout::kMemoTable, Journal::kOff, mode, indexes);
  };
  RegisterWorkloads("sqlite-nojournal", noJournal);
  // Not like for like: the memo inside each row, so that the reads of the
  // rows' other columns also page through the memos.
  RegisterWorkloads("sqlite-inline", LayoutWorkloads(Layout::kMemoInline));
}

}  // namespace korvex::bench
