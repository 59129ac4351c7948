// Live SQL results through a remote session: the result is the server's
// cursor on the table itself, read, written, filtered and closed through the
// client's result cursor, compared with the same statement on the local
// twin; the table's description reaches the client once however many
// cursors and results it opens on the table.
#include "engine/server/tests/remote_engine_fixture.h"
#include "engine/server/tests/remote_memos.h"

#include "engine/sql/query_statement.h"
#include "engine/sql/tests/sql_test_database.h"
#include "engine/support/engine_error.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace korvex::testing {
namespace {

using sql_test::QueryRun;

struct SqlDatabase : sql_test::SqlDatabase {
  using sql_test::SqlDatabase::Execute;
  using sql_test::SqlDatabase::ReadRows;
};

class RemoteSqlLive : public RemoteEngineFixture {
 protected:
  // The statement prepared with a live result asked for and run.
  static QueryRun RunLive(TDataDirectory& database, std::string_view sql) {
    QueryRun run;
    run.statement = std::make_unique<TQueryStatement>(database);
    run.statement->SetRequestLive(true);
    run.statement->Prepare(sql, 1, 1);
    SqlDatabase::Execute(run);
    return run;
  }
  struct Runs {
    QueryRun remote;
    QueryRun local;
  };
  // The same statement on the server's database and on the local twin: the
  // same kind of result and the same rows.
  Runs RunBoth(std::string_view sql) {
    Runs r{RunLive(*server_db_, sql), RunLive(*local_, sql)};
    EXPECT_EQ(r.remote.statement->ResultIsLive(), r.local.statement->ResultIsLive());
    EXPECT_EQ(r.remote.rows, r.local.rows);
    if (r.remote.cursor != nullptr) EXPECT_TRUE(r.remote.cursor->IsRemote());
    return r;
  }
  std::vector<std::string> TableRows(TDataDirectory& database) {
    TDataCursor cursor(database, false);
    cursor.SetTableName("people");
    cursor.OpenCursor();
    return SqlDatabase::ReadRows(cursor);
  }
};

TEST_F(RemoteSqlLive, ResultsReadAsLocally) {
  struct Case {
    const char* sql;
    bool live;
    size_t rows;
  };
  const std::vector<Case> cases = {
      {"SELECT * FROM people", true, kPeople},
      {"SELECT ID, NAME FROM people WHERE ID > 8", true, 4},
      {"SELECT NAME, ID FROM people ORDER BY NAME", true, kPeople},
      {"SELECT NAME FROM people WHERE ID <= 3", true, 3},
      {"SELECT ID, ID * 2 AS TWICE FROM people WHERE ID < 5", true, 4},
      // Where the local statement cannot give a live result, neither can
      // the remote one: the canned result is read instead.
      {"SELECT NAME FROM people WHERE ID <= 3 ORDER BY NAME DESC", false, 3},
      {"SELECT COUNT(*) AS N FROM people", false, 1},
      {"SELECT DISTINCT NAME FROM people", false, kPeople},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    Runs r = RunBoth(c.sql);
    EXPECT_EQ(r.remote.statement->ResultIsLive(), c.live);
    EXPECT_EQ(r.remote.rows.size(), c.rows);
    ASSERT_NE(r.remote.cursor, nullptr);
    EXPECT_EQ(r.remote.cursor->GetRecordCount(), r.local.cursor->GetRecordCount());
    // Run again: the same result cursor, refreshed.
    SqlDatabase::Execute(r.remote);
    EXPECT_EQ(r.remote.rows, r.local.rows);
    EXPECT_EQ(r.remote.statement->GetResultCursor(), r.remote.cursor);
  }
}

TEST_F(RemoteSqlLive, WritesThroughTheResultReachTheTable) {
  Runs r = RunBoth("SELECT * FROM people WHERE ID > 2");
  ASSERT_TRUE(r.remote.statement->ResultIsLive());
  for (TDataCursor* cursor : {r.remote.cursor, r.local.cursor}) {
    std::vector<uint8_t> record(cursor->RecordSize(), 0);
    cursor->SetToBegin();
    // Edit the first row, delete the second, append one.
    ASSERT_EQ(cursor->GetNextRecord(record.data()), TDataCursor::kRecordDelivered);
    ASSERT_EQ(cursor->GetCurrentRecord(record.data(), true), TDataCursor::kRecordDelivered);
    std::vector<uint8_t> changed = PersonRecord(*cursor, PersonId(record.data()), "Edited");
    std::copy_n(record.begin(), 5, changed.begin());  // the record's number
    cursor->ModifyRecord(changed.data(), true, true, false);
    ASSERT_EQ(cursor->GetNextRecord(record.data()), TDataCursor::kRecordDelivered);
    cursor->DeleteRecord(record.data(), true);
    std::vector<uint8_t> added = PersonRecord(*cursor, 40, "Added");
    cursor->AppendRecord(added.data(), true, true, false, false, false);
  }
  EXPECT_EQ(SqlDatabase::ReadRows(*r.remote.cursor), SqlDatabase::ReadRows(*r.local.cursor));
  EXPECT_EQ(TableRows(*server_db_), TableRows(*local_));
  EXPECT_EQ(r.remote.cursor->GetRecordCount(), r.local.cursor->GetRecordCount());
}

TEST_F(RemoteSqlLive, BlobsReadAndWrittenThroughTheResult) {
  MakeTableInBoth("memos", MemosDefinition(), FillMemos);
  Runs r = RunBoth("SELECT * FROM memos");
  ASSERT_TRUE(r.remote.statement->ResultIsLive());
  // Each record's values; the second record's DATA replaced and posted.
  auto walk = [](TDataCursor& cursor, bool edit) {
    std::vector<std::string> seen;
    std::vector<uint8_t> record(cursor.RecordSize(), 0);
    cursor.SetToBegin();
    while (cursor.GetNextRecord(record.data()) == TDataCursor::kRecordDelivered) {
      if (edit && IdOf(record) == 2) {
        EXPECT_EQ(cursor.GetCurrentRecord(record.data(), true), TDataCursor::kRecordDelivered);
        Put(cursor, record, kData, Pattern(1500, 9));
        cursor.ModifyRecord(record.data(), true, true, false);
        EXPECT_EQ(cursor.GetCurrentRecord(record.data(), false), TDataCursor::kRecordDelivered);
      }
      seen.push_back(Read(cursor, record, kNotes) + "|" + Read(cursor, record, kData));
    }
    return seen;
  };
  EXPECT_EQ(walk(*r.remote.cursor, false), walk(*r.local.cursor, false));
  EXPECT_EQ(walk(*r.remote.cursor, true), walk(*r.local.cursor, true));
  // Another cursor on the table reads what the result posted.
  Cursors again = OpenBoth("memos");
  EXPECT_EQ(walk(*again.remote, false), walk(*again.local, false));
}

TEST_F(RemoteSqlLive, FiltersAndRangesOnTheResult) {
  Runs r = RunBoth("SELECT * FROM people WHERE ID > 2 ORDER BY NAME");
  ASSERT_TRUE(r.remote.statement->ResultIsLive());
  const std::vector<std::function<void(TDataCursor&)>> steps = {
      [](TDataCursor& cursor) {
        cursor.ActivateFilter(cursor.AddFilter(nullptr, "ID < 9", nullptr, false, nullptr, false, false, false, false));
      },
      [](TDataCursor& cursor) {
        const std::vector<uint8_t> low = PersonRecord(cursor, 0, "P90");
        const std::vector<uint8_t> high = PersonRecord(cursor, 0, "P96");
        cursor.SetRange(false, low.data(), 1, high.data(), 1);
      },
      [](TDataCursor& cursor) { cursor.ResetRange(); },
  };
  for (const auto& step : steps) {
    step(*r.remote.cursor);
    step(*r.local.cursor);
    EXPECT_EQ(SqlDatabase::ReadRows(*r.remote.cursor), SqlDatabase::ReadRows(*r.local.cursor));
    EXPECT_EQ(r.remote.cursor->GetRecordCount(), r.local.cursor->GetRecordCount());
  }
  // A run makes the result anew: the filter is gone on both.
  SqlDatabase::Execute(r.remote);
  SqlDatabase::Execute(r.local);
  EXPECT_EQ(r.remote.rows, r.local.rows);
}

TEST_F(RemoteSqlLive, TheTableDescriptionReachesTheClientOnce) {
  // Cursors and results opened on the table in every order: each finds the
  // description it needs, and the rows agree.
  struct Case {
    const char* name;
    bool cursorFirst;
    bool cannedHeld;
  };
  for (const Case& c : {Case{"result first", false, false}, Case{"cursor first", true, false},
                        Case{"a canned statement holds the table", false, true}}) {
    SCOPED_TRACE(c.name);
    QueryRun canned;
    if (c.cannedHeld) canned = RunLive(*server_db_, "SELECT COUNT(*) AS N FROM people");
    std::unique_ptr<TDataCursor> before;
    if (c.cursorFirst) {
      before = std::make_unique<TDataCursor>(*server_db_, false);
      before->SetTableName("people");
      before->OpenCursor();
    }
    Runs first = RunBoth("SELECT * FROM people WHERE ID > 6");
    Runs second = RunBoth("SELECT NAME FROM people WHERE ID < 4");
    EXPECT_TRUE(first.remote.statement->ResultIsLive());
    EXPECT_TRUE(second.remote.statement->ResultIsLive());
    // A cursor opened while the results are open, and after they are freed.
    EXPECT_EQ(TableRows(*server_db_), TableRows(*local_));
    first = {};
    second = {};
    EXPECT_EQ(TableRows(*server_db_), TableRows(*local_));
  }
}

TEST_F(RemoteSqlLive, AReadOnlyUserReadsTheLiveResultButCannotWriteThroughIt) {
  TDataDirectory& data = AnotherWorker(0, "Reader").OpenDirectory("Data", "", false, false, false);
  QueryRun run = RunLive(data, "SELECT * FROM people WHERE ID > 2");
  ASSERT_TRUE(run.statement->ResultIsLive());
  EXPECT_EQ(run.rows, RunLive(*local_, "SELECT * FROM people WHERE ID > 2").rows);
  EXPECT_TRUE(run.cursor->IsReadOnly());
  const std::vector<std::string> before = TableRows(*server_db_);
  std::vector<uint8_t> added = PersonRecord(*run.cursor, 40, "Added");
  EXPECT_NE(CodeOf([&] { run.cursor->AppendRecord(added.data(), true, true, false, false, false); }), 0);
  EXPECT_EQ(TableRows(*server_db_), before);
}

}  // namespace
}  // namespace korvex::testing
