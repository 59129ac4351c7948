// One working session end to end through the engine's remote session
// against the loopback server, and the same session step by step on the
// local twin: open the database, browse, edit, find, ranges, block reads,
// BLOBs, filters (the callback filter too, also in a secondary index's
// order), create, alter and repair with their callbacks, SQL select and
// update, transactions. Each step tells what it saw as texts; the two
// sides must tell the same.
#include "engine/server/tests/remote_engine_fixture.h"
#include "engine/server/tests/remote_memos.h"

#include "engine/core/cursor_filter.h"
#include "engine/sql/query_statement.h"
#include "engine/sql/tests/sql_test_database.h"
#include "engine/support/engine_error.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace korvex::testing {
namespace {

using sql_test::Param;
using sql_test::QueryRun;

// Execute is called below without an object; the using declaration in a struct makes it publicly
// reachable.
struct SqlRunner : sql_test::SqlDatabase {
  using sql_test::SqlDatabase::Execute;
};

using Seen = std::vector<std::string>;

std::string Text(const uint8_t* record) { return std::to_string(PersonId(record)) + ":" + PersonName(record); }

// Every record the cursor shows, first to last (with record numbers), then
// last to first.
Seen Walk(TDataCursor& cursor) {
  // The count is the cursor's own report, taken before any move, so it is compared separately from
  // the number of rows the walk delivers.
  Seen seen{"count " + std::to_string(cursor.GetRecordCount())};
  std::vector<uint8_t> record(cursor.RecordSize(), 0);
  cursor.SetToBegin();
  // The loop stops on any result but a delivered record, an error code included, so the Eof text
  // below tells whether the end was really reached.
  while (cursor.GetNextRecord(record.data()) == TDataCursor::kRecordDelivered)
    seen.push_back(std::to_string(cursor.GetRecNo()) + " " + Text(record.data()));
  // The backward walk starts from where the forward one stopped, without repositioning. Its lines
  // carry no record number, so a row appears as "2 3:Edited" going forward and "3:Edited" coming
  // back.
  seen.push_back(cursor.Eof() ? "eof" : "not at the end");
  while (cursor.GetPriorRecord(record.data()) == TDataCursor::kRecordDelivered) seen.push_back(Text(record.data()));
  seen.push_back(cursor.Bof() ? "bof" : "not at the beginning");
  return seen;
}

// Stands on the record with `id` and reads it, locked for an edit or not.
std::vector<uint8_t> Seek(TDataCursor& cursor, int32_t id, bool lock) {
  std::vector<uint8_t> record(cursor.RecordSize(), 0);
  cursor.SetToBegin();
  // A linear search in the cursor's current order: it needs no index on the ID, but it sees
  // nothing that an active range or filter hides.
  while (cursor.GetNextRecord(record.data()) == TDataCursor::kRecordDelivered)
    if (PersonId(record.data()) == id) {
      // Reads the record the cursor already stands on once more, this time with the lock if asked.
      // The caller has to end a locked read with ModifyRecord or CancelRecord.
      cursor.GetCurrentRecord(record.data(), lock);
      return record;
    }
  // ADD_FAILURE does not stop the test, so the caller goes on with a buffer that does not hold the
  // wanted ID.
  ADD_FAILURE() << "no record " << id;
  return record;
}

// What the callbacks of a side were told and asked.
struct Callbacks {
  // Step names in the order reported, with consecutive repeats folded by Step: A, A, B, A is kept
  // as A, B, A.
  Seen steps;
  int log = 0;
  int progress = 0;
  Seen lost;
  // Outlives Told, unlike the other fields, because the filter steps ask for it separately.
  int filterQuestions = 0;
  static void Step(void* c, const std::string& step, int32_t) {
    Seen& steps = static_cast<Callbacks*>(c)->steps;
    if (steps.empty() || steps.back() != step) steps.push_back(step);
  }
  // Log texts are counted but not kept, so a difference in their wording does not fail the
  // comparison.
  static void Log(void* c, const std::string&) { ++static_cast<Callbacks*>(c)->log; }
  static void Progress(void* c, int32_t) { ++static_cast<Callbacks*>(c)->progress; }
  static void Lost(void* c, TDataLostCause cause, const std::string& text, bool& continueOn, bool& stopAsking) {
    static_cast<Callbacks*>(c)->lost.push_back(std::to_string(static_cast<int>(cause)) + " " + text);
    // Continuing lets the alteration go on past the loss, and leaving stopAsking false keeps the
    // questions coming, so further losses are recorded too.
    continueOn = true;
    stopAsking = false;
  }
  // Passes the records of even ID.
  static bool EvenIds(void* c, uint16_t, const uint8_t* record, int32_t) {
    ++static_cast<Callbacks*>(c)->filterQuestions;
    return PersonId(record) % 2 == 0;
  }
  // The cursor gets the address of this object as callback context, so the object must stay in
  // place while the cursor can still call back.
  void InstallOn(TDataCursor& cursor) {
    cursor.SetSteppedProgressCallback(this, &Step);
    cursor.SetLogCallback(this, &Log);
    cursor.SetProgressCallback(this, &Progress);
    cursor.SetDataLostCallback(this, &Lost);
  }
  // Hands over what was gathered since the last call and starts afresh, so each maintenance run is
  // told apart from the one before it.
  Seen Told() {
    Seen told = steps;
    // Log and progress are reduced to yes or no: the two sides may report a different number of
    // times and still agree.
    told.push_back(log > 0 ? "logged" : "nothing logged");
    told.push_back(progress > 0 ? "progress" : "no progress");
    told.insert(told.end(), lost.begin(), lost.end());
    // The assignment below resets the whole object, so the question count is saved around it.
    const int questions = filterQuestions;
    *this = Callbacks();
    filterQuestions = questions;
    return told;
  }
};

// One side of the session: the database and what stays open on it.
struct Side {
  // Not owned; the test sets it from the fixture before the first step.
  TDataDirectory* database = nullptr;
  // Stays open from step to step, so a step inherits the index, position and table contents the
  // earlier ones left.
  std::unique_ptr<TDataCursor> people;
  Callbacks callbacks;
  // Handles returned by AddFilter, kept so that the step can switch them on and off one by one.
  // They are forgotten as soon as the cursor drops its filters.
  std::vector<TFilter*> filters;

  // Replaces the side's cursor. References returned by an earlier call dangle afterwards, so steps
  // fetch the cursor anew.
  TDataCursor& Open(bool exclusive = false) {
    // The assignment destroys the previous cursor before the new one is opened, but only after the
    // new object has been built.
    people = std::make_unique<TDataCursor>(*database, false);
    people->SetTableName("people");
    people->Modes.Exclusive = exclusive;
    callbacks.InstallOn(*people);
    // An exclusive cursor is left closed here, ready for AlterTable or RepairTable.
    if (!exclusive) people->OpenCursor();
    return *people;
  }
  // A closed exclusive cursor for the table maintenance.
  TDataCursor& Closed() { return Open(true); }

  QueryRun Sql(std::string_view text, const std::vector<Param>& params = {}) {
    QueryRun run;
    // The run owns its statement, which therefore lives as long as the caller keeps the returned
    // run.
    run.statement = std::make_unique<TQueryStatement>(*database);
    run.statement->Prepare(text, 1, 1);
    SqlRunner::Execute(run, params);
    return run;
  }
  // The affected count comes last, so even a select without rows yields one text and the emptiness
  // check in the main loop still means something.
  Seen Rows(std::string_view text, const std::vector<Param>& params = {}) {
    QueryRun run = Sql(text, params);
    Seen seen = run.rows;
    seen.push_back("affected " + std::to_string(run.rowsAffected));
    return seen;
  }
};

// A block read's result, records as texts.
Seen Block(TDataCursor& cursor, uint32_t n,
           const std::function<uint16_t(TDataCursor&, uint32_t&, uint8_t*, uint8_t*)>& read) {
  // Both buffers are sized for the requested count, before the read can change n.
  std::vector<uint8_t> records(n * cursor.RecordSize(), 0);
  std::vector<uint8_t> bookmarks(n * cursor.GetBookmarkSize(), 0);
  // n goes in as the number wanted and comes out as the number delivered. Asking for 20 with 5
  // left would give n 5, and the loop below then reads five records, not twenty.
  const uint16_t result = read(cursor, n, records.data(), bookmarks.data());
  Seen seen{"result " + std::to_string(result) + " n " + std::to_string(n)};
  for (uint32_t i = 0; i < n; ++i) seen.push_back(Text(records.data() + size_t{i} * cursor.RecordSize()));
  // Where a block read leaves the cursor is part of the result, since the next block continues
  // from there.
  seen.push_back("at " + std::to_string(cursor.GetRecNo()));
  return seen;
}

// Every memo row a cursor shows, its BLOBs read through open buffers.
Seen Memos(TDataCursor& cursor) {
  Seen seen;
  std::vector<uint8_t> record(cursor.RecordSize(), 0);
  cursor.SetToBegin();
  while (cursor.GetNextRecord(record.data()) == TDataCursor::kRecordDelivered) {
    const std::string data = Read(cursor, record, kData);
    // The data goes in as size and hash, which keeps failure messages short. std::hash is
    // repeatable only within one program run, which suffices because both sides run in this
    // process.
    seen.push_back(std::to_string(IdOf(record)) + " " + Read(cursor, record, kNotes) + " data " +
                   std::to_string(data.size()) + " " + std::to_string(std::hash<std::string>{}(data)));
  }
  // Counts the BLOB buffers still open after the walk, so a side that keeps more or fewer of them
  // shows up as a difference.
  seen.push_back("open buffers " + std::to_string(cursor.OpenBlobCount()));
  return seen;
}

class RemoteAcceptance : public RemoteEngineFixture {
 protected:
  // The base set-up has to run first, as MakeTableInBoth then adds the memos table to both
  // databases.
  void SetUp() override {
    RemoteEngineFixture::SetUp();
    MakeTableInBoth("memos", MemosDefinition(), FillMemos);
  }
};

TEST_F(RemoteAcceptance, AWorkingSessionThroughTheServerSeesWhatTheLocalTwinSees) {
  Side local, remote;
  local.database = local_;
  remote.database = server_db_;
  struct Step {
    const char* name;
    std::function<Seen(Side&)> run;
  };
  // The order matters: steps build on each other's changes and on the open cursor. The find step,
  // for example, looks for the name "Edited" that the edit step wrote.
  const std::vector<Step> scenario = {
      {"the database's tables",
       [](Side& s) {
         Seen names;
         s.database->GetTableNames(names);
         // Sorted, so the order in which a side lists its tables does not count.
         std::sort(names.begin(), names.end());
         return names;
       }},
      {"browse by name, both ways",
       [](Side& s) {
         TDataCursor& c = s.Open();
         c.SetIndexName("ByName");
         c.SetReadAheadCount(4);
         return Walk(c);
       }},
      {"edit a record, cancel another edit",
       [](Side& s) {
         TDataCursor& c = *s.people;
         std::vector<uint8_t> record = Seek(c, 3, true);
         std::vector<uint8_t> changed = PersonRecord(c, 3, "Edited");
         std::copy_n(record.begin(), 5, changed.begin());  // the record's number
         c.ModifyRecord(changed.data(), true, true, false);
         // Locks record 4 and gives it up unchanged, so the walk must still show its old name.
         Seek(c, 4, true);
         c.CancelRecord();
         return Walk(c);
       }},
      {"append and delete",
       [](Side& s) {
         TDataCursor& c = *s.people;
         std::vector<uint8_t> record = PersonRecord(c, 20, "Appended");
         c.AppendRecord(record.data(), true, true, false, false, false);
         // Puts the cursor on record 5 without a lock and refills the buffer, which still held the
         // appended record.
         record = Seek(c, 5, false);
         c.DeleteRecord(record.data(), true);
         return Walk(c);
       }},
      {"find by name, exact and nearest",
       [](Side& s) {
         TDataCursor& c = *s.people;
         Seen seen;
         // Exact hits come first, then "P93x", which is tried exactly and then as nearest, and
         // last "Z", which sorts behind the names starting with P. The search relies on the ByName
         // index chosen in the browse step.
         for (const auto& [name, nearest] : {std::pair{"P93", false}, std::pair{"Edited", false},
                                             std::pair{"P93x", false}, std::pair{"P93x", true}, std::pair{"Z", true}}) {
           const std::vector<uint8_t> wanted = PersonRecord(c, 0, name);
           // Zeroed for each search, so a miss cannot show the record found by the search before
           // it.
           std::vector<uint8_t> found(c.RecordSize(), 0);
           const bool hit = c.FindKey(false, wanted.data(), 1, nearest, 0, found.data());
           seen.push_back(std::string(name) + (hit ? " found " : " not found ") + Text(found.data()) + " at " +
                          std::to_string(c.GetRecNo()));
         }
         return seen;
       }},
      {"a range of names, then none",
       [](Side& s) {
         TDataCursor& c = *s.people;
         const std::vector<uint8_t> low = PersonRecord(c, 0, "P91");
         const std::vector<uint8_t> high = PersonRecord(c, 0, "P96");
         c.SetRange(false, low.data(), 1, high.data(), 1);
         Seen seen = Walk(c);
         // The second walk shows whether lifting the range brings back the records outside P91 to
         // P96.
         c.ResetRange();
         const Seen all = Walk(c);
         seen.insert(seen.end(), all.begin(), all.end());
         return seen;
       }},
      {"block reads",
       [](Side& s) {
         TDataCursor& c = *s.people;
         Seen seen = Block(c, 4, [](TDataCursor& k, uint32_t& n, uint8_t* r, uint8_t* b) {
           return k.ReadFirstRecordBlock(n, r, b);
         });
         // The braces matter: elements of an initializer list are evaluated left to right, so
         // these reads move the cursor in the written order. As function arguments they could run
         // in any order.
         for (const Seen& more :
              {Block(c, 4, [](TDataCursor& k, uint32_t& n, uint8_t* r, uint8_t* b) { return k.ReadNextRecordBlock(n, r, b); }),
               Block(c, 20, [](TDataCursor& k, uint32_t& n, uint8_t* r, uint8_t* b) { return k.ReadNextRecordBlock(n, r, b); }),
               Block(c, 3, [](TDataCursor& k, uint32_t& n, uint8_t* r, uint8_t* b) { return k.ReadLastRecordBlock(n, r, b); })})
           seen.insert(seen.end(), more.begin(), more.end());
         return seen;
       }},
      {"BLOBs written, read back, edited, cancelled, seen by another cursor",
       [](Side& s) {
         TDataCursor memos(*s.database, false);
         memos.SetTableName("memos");
         memos.OpenCursor();
         Seen seen = Memos(memos);
         const auto add = [&](const Seen& more) { seen.insert(seen.end(), more.begin(), more.end()); };
         std::vector<uint8_t> record(memos.RecordSize(), 0);
         // Memos left the cursor at the end, so it must go back before the first row can be
         // edited.
         memos.SetToBegin();
         memos.GetNextRecord(record.data());
         memos.GetCurrentRecord(record.data(), true);
         // The BLOB is written into the locked record's buffer first; ModifyRecord then posts the
         // buffer.
         Put(memos, record, kNotes, "edited " + Pattern(3000, 7));
         memos.ModifyRecord(record.data(), true, true, false);
         memos.GetNextRecord(record.data());
         memos.GetCurrentRecord(record.data(), true);
         // This write is dropped by CancelRecord, and the buffers are freed after it, so the next
         // walk must show the row's old data.
         Put(memos, record, kData, "never posted");
         memos.CancelRecord();
         memos.FreeAllBlobs(true);
         record = NewMemo(memos, 5);
         Put(memos, record, kNotes, "appended");
         Put(memos, record, kData, Pattern(5000, 5));
         memos.AppendRecord(record.data(), true, true, false, false, false);
         add(Memos(memos));
         // Closed before the second cursor opens, so what that one shows comes from the table and
         // not from buffers of the first.
         memos.CloseCursor();
         TDataCursor other(*s.database, false);
         other.SetTableName("memos");
         other.OpenCursor();
         add(Memos(other));
         return seen;
       }},
      {"expression and callback filters",
       [](Side& s) {
         TDataCursor& c = *s.people;
         Seen seen;
         const auto add = [&](const Seen& more) { seen.insert(seen.end(), more.begin(), more.end()); };
         // Adding a filter does not switch it on; ActivateFilter does.
         s.filters.push_back(c.AddFilter(nullptr, "ID > 4", nullptr, false, nullptr, false, false, false, false));
         c.ActivateFilter(s.filters.back());
         add(Walk(c));
         s.filters.push_back(
             c.AddFilter(&s.callbacks, {}, nullptr, false, &Callbacks::EvenIds, false, false, false, false));
         // Now both are on: ID 6 meets both conditions, 5 only the first and 4 only the second.
         c.ActivateFilter(s.filters.back());
         add(Walk(c));
         // Leaves the callback filter working alone, so even IDs up to 4 can appear again.
         c.DeactivateFilter(s.filters.front());
         add(Walk(c));
         // Only whether it was asked is compared, not how often, as the sides may put a different
         // number of questions.
         seen.push_back(s.callbacks.filterQuestions > 0 ? "the callback filter was asked" : "never asked");
         // Null drops all filters of the cursor, so the stored handles must be cleared with it.
         c.DropFilter(nullptr);
         s.filters.clear();
         add(Walk(c));
         return seen;
       }},
      {"filters on a cursor ordered by a secondary index",
       [](Side& s) {
         TDataCursor& c = *s.people;
         Seen seen;
         const auto add = [&](const Seen& more) { seen.insert(seen.end(), more.begin(), more.end()); };
         // Back to no named index, so that the first filter is active before the switch to ByName
         // and has to survive it. The second is added with the index already in place.
         c.SetIndexName("");
         TFilter* above = c.AddFilter(nullptr, "ID > 6", nullptr, false, nullptr, false, false, false, false);
         c.ActivateFilter(above);
         c.SetIndexName("ByName");
         add(Walk(c));
         TFilter* even = c.AddFilter(&s.callbacks, {}, nullptr, false, &Callbacks::EvenIds, false, false, false, false);
         c.ActivateFilter(even);
         add(Walk(c));
         c.DropFilter(above);
         add(Walk(c));
         c.DropFilter(nullptr);
         add(Walk(c));
         return seen;
       }},
      {"create a table",
       [](Side& s) {
         TDataCursor::TTableCreation creation = TwoFieldCreation("made in the session");
         // Keeps the new table open, so its fields, indexes and records can be counted through the
         // same cursor.
         creation.LeaveOpen = true;
         TDataCursor made(*s.database, false);
         made.SetTableName("made");
         made.Modes.Exclusive = true;
         made.CreateTable(creation);
         Seen seen{made.IsOpen() ? "open" : "closed", "fields " + std::to_string(made.GetFieldCount()),
                   "indexes " + std::to_string(made.GetSecondaryIndexCount()),
                   "records " + std::to_string(made.GetRecordCount())};
         made.CloseCursor();
         Seen names;
         s.database->GetTableNames(names);
         seen.push_back(std::find(names.begin(), names.end(), "made") != names.end() ? "listed" : "not listed");
         return seen;
       }},
      {"alter with the data-lost and progress callbacks",
       [](Side& s) {
         // Built from the open cursor, so it has to come before the reset that closes it; the
         // exclusive alteration then finds the table free.
         TDataCursor::TTableAlteration alteration = RemoteEngineFixture::PeopleNamesCutTo(*s.people, 3);
         s.people.reset();
         s.Closed().AlterTable(alteration);
         // Names longer than three characters, such as "Appended", no longer fit, which is what
         // brings the data-lost questions.
         Seen seen = s.callbacks.Told();
         const Seen after = Walk(s.Open());
         seen.insert(seen.end(), after.begin(), after.end());
         return seen;
       }},
      {"verify and repair with the step and log callbacks",
       [](Side& s) {
         s.people.reset();
         Seen seen;
         TDataCursor& c = s.Closed();
         seen.push_back(c.RepairTable(true, false, false, true, true) ? "verified" : "damaged");
         // Fetched between the two runs, so the reports of the check do not mix with those of the
         // repair.
         const Seen verify = s.callbacks.Told();
         seen.insert(seen.end(), verify.begin(), verify.end());
         // A local run's close clears the cursor's callbacks: set again.
         s.callbacks.InstallOn(c);
         seen.push_back(c.RepairTable(false, false, true, true, true) ? "repaired" : "not repaired");
         const Seen repair = s.callbacks.Told();
         seen.insert(seen.end(), repair.begin(), repair.end());
         const Seen after = Walk(s.Open());
         seen.insert(seen.end(), after.begin(), after.end());
         return seen;
       }},
      {"SQL select, with a parameter",
       [](Side& s) {
         // The ID breaks ties between equal names, so the row order is fixed on both sides.
         Seen seen = s.Rows("SELECT ID, NAME FROM people ORDER BY NAME, ID");
         const Seen some = s.Rows("SELECT ID, ID * 2 AS TWICE, NAME FROM people WHERE ID BETWEEN ? AND ? ORDER BY ID",
                                  {Param{kFieldInteger, "3"}, Param{kFieldInteger, "9"}});
         seen.insert(seen.end(), some.begin(), some.end());
         return seen;
       }},
      {"SQL update, insert and delete",
       [](Side& s) {
         Seen seen = s.Rows("UPDATE people SET NAME = 'U' WHERE ID > 8");
         // The insert runs after the update, so row 30 keeps the name 'Sql' although its ID is
         // above 8.
         for (const char* sql : {"INSERT INTO people (ID, NAME) VALUES (30, 'Sql')", "DELETE FROM people WHERE ID < 3"}) {
           const Seen more = s.Rows(sql);
           seen.insert(seen.end(), more.begin(), more.end());
         }
         // Walks the cursor opened before the SQL ran, so it must show changes made behind its
         // back.
         const Seen after = Walk(*s.people);
         seen.insert(seen.end(), after.begin(), after.end());
         return seen;
       }},
      {"transactions of the database and of SQL",
       [](Side& s) {
         Seen seen;
         const auto add = [&](const Seen& more) { seen.insert(seen.end(), more.begin(), more.end()); };
         TDataCursor& c = *s.people;
         s.database->StartTransaction(false, nullptr);
         std::vector<uint8_t> record = PersonRecord(c, 50, "Rolled");
         c.AppendRecord(record.data(), true, true, false, false, false);
         seen.push_back(s.database->InTransaction() ? "in a transaction" : "none");
         // Row 50 must be gone from the walk that follows, while row 51, committed below, must
         // stay.
         s.database->Rollback();
         add(Walk(c));
         s.database->StartTransaction(false, nullptr);
         record = PersonRecord(c, 51, "Kept");
         c.AppendRecord(record.data(), true, true, false, false, false);
         s.database->Commit(false, true);
         add(Walk(c));
         // The first pass writes 'R' and takes it back, the second writes 'C' and keeps it, so the
         // selects differ between the passes.
         for (const char* end : {"ROLLBACK", "COMMIT"}) {
           s.Sql("START TRANSACTION");
           // Asks the database, not the statement, whether the SQL command started a transaction.
           seen.push_back(s.database->InTransaction() ? "in a transaction" : "none");
           // The first letter of the ending statement marks the row: the column is narrow.
           add(s.Rows(std::string("UPDATE people SET NAME = '") + end[0] + "' WHERE ID = 51"));
           s.Sql(end);
           seen.push_back(s.database->InTransaction() ? "still in a transaction" : "ended");
           add(s.Rows("SELECT ID, NAME FROM people WHERE ID > 40 ORDER BY ID"));
         }
         add(Walk(c));
         return seen;
       }},
  };
  // Each step runs on both sides before the next begins, so a difference is reported at the step
  // that caused it.
  for (const Step& step : scenario) {
    SCOPED_TRACE(step.name);
    const Seen seenLocally = step.run(local);
    const Seen seenRemotely = step.run(remote);
    // Two empty results would compare equal, so a step that told nothing must not pass.
    EXPECT_FALSE(seenLocally.empty());
    // Stops at the first difference, because later steps build on this one's state and would only
    // fail in its wake.
    ASSERT_EQ(seenRemotely, seenLocally);
  }
  // Proves the remote side really went through the server; otherwise the test would have compared
  // local with local.
  EXPECT_TRUE(remote.people->IsRemote());
}

}  // namespace
}  // namespace korvex::testing
