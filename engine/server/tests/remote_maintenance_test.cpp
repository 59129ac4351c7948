// Filters and table maintenance of a remote cursor against the loopback
// server, compared with the same operations on the local twin.
#include "engine/server/tests/remote_engine_fixture.h"

#include "engine/core/cursor_filter.h"
#include "engine/support/engine_error.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvex::testing {
namespace {

using RemoteFilters = RemoteEngineFixture;

// Passes the records of even ID; counts the questions.
struct EvenIds {
  int asked = 0;
  // The function is static because a filter takes a plain function pointer. The object that counts
  // arrives through `data`, which is the first argument given to AddFilter.
  static bool Ask(void* data, uint16_t, const uint8_t* record, int32_t) {
    ++static_cast<EvenIds*>(data)->asked;
    return PersonId(record) % 2 == 0;
  }
};

// The steps build on one another: each acts on the filters left by the steps before it, on both
// cursors, and then everything visible is compared. Their order cannot be changed freely.
TEST_F(RemoteFilters, ExpressionAndCallbackFiltersShowWhatTheLocalTwinShows) {
  Cursors c = OpenBoth("people");
  EvenIds remoteAsked, localAsked;
  struct Step {
    const char* name;
    std::function<void(TDataCursor&, EvenIds&)> act;
  };
  // Each cursor needs its own list, since a filter made by one cursor is refused by another. In
  // both lists entry 0 is the expression and entry 1 the callback.
  std::vector<TFilter*> remoteFilters, localFilters;
  const auto add = [&](TDataCursor& cursor, std::vector<TFilter*>& list, TFilter* filter) {
    (void)cursor;
    list.push_back(filter);
  };
  const std::vector<Step> steps = {
      {"expression added, inactive",
       [&](TDataCursor& cursor, EvenIds&) {
         add(cursor, &cursor == c.remote.get() ? remoteFilters : localFilters,
             cursor.AddFilter(nullptr, "ID > 4", nullptr, false, nullptr, false, false, false, false));
       }},
      {"expression active",
       [&](TDataCursor& cursor, EvenIds&) {
         cursor.ActivateFilter((&cursor == c.remote.get() ? remoteFilters : localFilters)[0]);
       }},
      {"callback added and active",
       [&](TDataCursor& cursor, EvenIds& asked) {
         // The address of the cursor's own counter travels with the filter, so questions asked for
         // the remote cursor and for the local one are counted apart. With the expression still
         // active, only even IDs above 4 remain: 6, 8, 10 and 12.
         TFilter* filter = cursor.AddFilter(&asked, {}, nullptr, false, &EvenIds::Ask, false, false, false, false);
         add(cursor, &cursor == c.remote.get() ? remoteFilters : localFilters, filter);
         cursor.ActivateFilter(filter);
       }},
      {"expression inactive",
       [&](TDataCursor& cursor, EvenIds&) {
         // Only the callback filter is left in force, so the even IDs of 4 and below appear again.
         cursor.DeactivateFilter((&cursor == c.remote.get() ? remoteFilters : localFilters)[0]);
       }},
      {"callback dropped",
       [&](TDataCursor& cursor, EvenIds&) {
         cursor.DropFilter((&cursor == c.remote.get() ? remoteFilters : localFilters)[1]);
       }},
      {"a callback passing nothing active",
       [&](TDataCursor& cursor, EvenIds&) {
         // A lambda without captures converts to the function pointer that AddFilter wants. This
         // filter is not put in the lists, as no later step needs to name it.
         const auto none = [](void*, uint16_t, const uint8_t*, int32_t) { return false; };
         cursor.ActivateFilter(cursor.AddFilter(nullptr, {}, nullptr, false, none, false, false, false, false));
       }},
      {"all dropped, one active", [&](TDataCursor& cursor, EvenIds&) { cursor.DropFilter(nullptr); }},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.act(*c.local, localAsked);
    step.act(*c.remote, remoteAsked);
    EXPECT_EQ(c.remote->IsFiltered(), c.local->IsFiltered());
    EXPECT_EQ(c.remote->Filters().size(), c.local->Filters().size());
    // The count and the walk are compared separately, because a cursor could count rightly and
    // still deliver the wrong records.
    EXPECT_EQ(c.remote->GetRecordCount(), c.local->GetRecordCount());
    EXPECT_EQ(VisibleIds(*c.remote), VisibleIds(*c.local));
  }
  // The server asked the client about the callback filter's records.
  EXPECT_GT(remoteAsked.asked, 0);
}

// The data pointer is ignored, so this filter can be added with a null one.
bool IdsAboveFour(void*, uint16_t, const uint8_t* record, int32_t) { return PersonId(record) > 4; }

TEST_F(RemoteFilters, TwoCallbackFiltersKeepTheirOwnRecords) {
  Cursors c = OpenBoth("people");
  // The server's question names no filter: the client's answers must give
  // each its own records while both are active and after either goes.
  struct Pair {
    // The counter lives in the pair, beside the filters that point to it, so each cursor's even
    // filter has its own.
    EvenIds asked;
    TFilter* even = nullptr;
    TFilter* above = nullptr;
  };
  Pair remote, local;
  // The cursor's address decides which pair belongs to it; any cursor other than the remote one
  // gets the local pair.
  const auto pairOf = [&](TDataCursor& cursor) -> Pair& { return &cursor == c.remote.get() ? remote : local; };
  struct Step {
    const char* name;
    std::function<void(TDataCursor&, Pair&)> act;
  };
  // The two conditions overlap without either containing the other: ID 2 passes only the even
  // filter and ID 5 only the other. An answer given for the wrong filter therefore changes the
  // visible IDs.
  const std::vector<Step> steps = {
      {"both added, even active",
       [](TDataCursor& cursor, Pair& p) {
         p.even = cursor.AddFilter(&p.asked, {}, nullptr, false, &EvenIds::Ask, false, false, false, false);
         p.above = cursor.AddFilter(nullptr, {}, nullptr, false, &IdsAboveFour, false, false, false, false);
         cursor.ActivateFilter(p.even);
       }},
      {"both active", [](TDataCursor& cursor, Pair& p) { cursor.ActivateFilter(p.above); }},
      {"a range rebuilds both",
       [](TDataCursor& cursor, Pair&) {
         // The index comes first because the range applies to it. Names are "P" followed by 100 -
         // ID, so P90 to P99 means IDs 10 down to 1, and both filters together leave 6, 8 and 10.
         cursor.SetIndexName("ByName");
         const std::vector<uint8_t> low = PersonRecord(cursor, 0, "P90");
         const std::vector<uint8_t> high = PersonRecord(cursor, 0, "P99");
         cursor.SetRange(false, low.data(), 1, high.data(), 1);
       }},
      {"a record added", [](TDataCursor& cursor, Pair&) {
         // ID 20 with the name P91 lies in the range and passes both filters, so it must show up
         // at once. The name does not follow the rule of the other records, which would put ID 20
         // outside the range.
         std::vector<uint8_t> record = PersonRecord(cursor, 20, "P91");
         cursor.AppendRecord(record.data(), true, true, false, false, false);
       }},
      {"above four inactive", [](TDataCursor& cursor, Pair& p) { cursor.DeactivateFilter(p.above); }},
      {"range gone, above four again", [](TDataCursor& cursor, Pair& p) {
         // With the range gone and both filters active again, ID 12 (P88) joins 6, 8, 10 and 20.
         cursor.ResetRange();
         cursor.ActivateFilter(p.above);
       }},
      {"even dropped", [](TDataCursor& cursor, Pair& p) { cursor.DropFilter(p.even); }},
      {"all inactive", [](TDataCursor& cursor, Pair&) { cursor.DeactivateFilter(nullptr); }},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.act(*c.local, pairOf(*c.local));
    step.act(*c.remote, pairOf(*c.remote));
    EXPECT_EQ(c.remote->GetRecordCount(), c.local->GetRecordCount());
    EXPECT_EQ(VisibleIds(*c.remote), VisibleIds(*c.local));
  }
}

TEST_F(RemoteFilters, RefusalsAsLocally) {
  Cursors c = OpenBoth("people");
  // Three kinds of unusable text: an expression that breaks off, a field that is no condition, and
  // a field the table does not have.
  for (const char* text : {"ID +", "NAME", "NOSUCH = 1"}) {
    SCOPED_TRACE(text);
    const auto add = [text](TDataCursor& cursor) {
      cursor.AddFilter(nullptr, text, nullptr, false, nullptr, false, false, false, false);
    };
    EXPECT_EQ(CodeOf([&] { add(*c.remote); }), CodeOf([&] { add(*c.local); }));
  }
  // A refused expression must leave no filter behind on the remote cursor.
  EXPECT_TRUE(c.remote->Filters().empty());
  // This filter is valid, but it belongs to the local twin. The remote cursor must answer that it
  // has no such filter.
  TFilter* other = c.local->AddFilter(nullptr, "ID > 1", nullptr, false, nullptr, false, false, false, false);
  EXPECT_EQ(CodeOf([&] { c.remote->ActivateFilter(other); }), KORVEX_NOSUCHFILTER);
}

using RemoteMaintenance = RemoteEngineFixture;

// What a maintenance run reported through the cursor's callbacks.
struct Reports {
  std::vector<std::string> steps;
  std::vector<std::string> log;
  int progress = 0;
  static void Step(void* c, const std::string& step, int32_t) {
    auto& steps = static_cast<Reports*>(c)->steps;
    // Repeated calls for one step are folded into one entry, so the lists do not depend on how
    // often a step reports. The calls A, A, B, A are kept as A, B, A.
    if (steps.empty() || steps.back() != step) steps.push_back(step);
  }
  static void Log(void* c, const std::string& text) { static_cast<Reports*>(c)->log.push_back(text); }
  static void Progress(void* c, int32_t) { ++static_cast<Reports*>(c)->progress; }
  void Install(TDataCursor& cursor) {
    // All three callbacks get this object's address, so it must stay where it is while the cursor
    // can still call them.
    cursor.SetSteppedProgressCallback(this, &Step);
    cursor.SetLogCallback(this, &Log);
    cursor.SetProgressCallback(this, &Progress);
  }
};

TEST_F(RemoteMaintenance, VerifyRepairAndUpgradeReportAsLocally) {
  struct Case {
    const char* name;
    std::function<void(TDataCursor&)> run;
  };
  const std::vector<Case> cases = {
      {"verify", [](TDataCursor& c) { EXPECT_TRUE(c.RepairTable(true, false, false, true, true)); }},
      {"repair", [](TDataCursor& c) { EXPECT_TRUE(c.RepairTable(false, false, true, true, true)); }},
      {"upgrade", [](TDataCursor& c) { c.UpgradeTable(true, true); }},
      {"optimise", [](TDataCursor& c) { c.OptimizeTable("ByName", true, true); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Cursors both = MakeBoth("people");
    // Exclusive use is requested while the cursors are still closed; the maintenance runs open the
    // table themselves.
    both.remote->Modes.Exclusive = both.local->Modes.Exclusive = true;
    Reports remote, local;
    remote.Install(*both.remote);
    local.Install(*both.local);
    c.run(*both.local);
    c.run(*both.remote);
    EXPECT_EQ(remote.steps, local.steps);
    // Only the number of log lines is compared, not their text.
    EXPECT_EQ(remote.log.size(), local.log.size());
    // How often progress is reported may differ between the twins; only whether it is reported at
    // all must agree.
    EXPECT_EQ(remote.progress > 0, local.progress > 0);
    // The run closed the cursor, which forgot its callbacks: a verification
    // now reports to nobody.
    remote = local = Reports{};
    // The reset objects keep their addresses, so a callback still installed would write into them
    // again and be noticed by the checks that follow.
    both.remote->RepairTable(true, false, false, true, true);
    both.local->RepairTable(true, false, false, true, true);
    EXPECT_TRUE(remote.log.empty() && remote.steps.empty());
    EXPECT_TRUE(local.log.empty() && local.steps.empty());
    both = OpenBoth("people");
    EXPECT_EQ(VisibleIds(*both.remote), VisibleIds(*both.local));
  }
}

TEST_F(RemoteMaintenance, EmptyRenameAndDeleteAsLocally) {
  {
    // The block ends the cursors' lives before the tables are looked up by name.
    Cursors both = MakeBoth("people");
    for (TDataCursor* cursor : {both.remote.get(), both.local.get()}) {
      // The order matters: exclusive mode is set before opening, the table is emptied while open,
      // and the cursor is closed before the rename.
      cursor->Modes.Exclusive = true;
      cursor->OpenCursor();
      cursor->EmptyTable();
      EXPECT_EQ(cursor->GetRecordCount(), 0);
      cursor->CloseCursor();
      cursor->RenameTable("folk");
    }
  }
  EXPECT_FALSE(server_db_->TableExists("people", false, false));
  EXPECT_TRUE(server_db_->TableExists("folk", false, false));
  const auto verifyGone = [](TDataCursor& cursor) {
    cursor.Modes.Exclusive = true;
    cursor.RepairTable(true, false, false, false, false);
  };
  // The temporary pair lives until the call has returned, so the cursor stays valid during the
  // verification. Both twins must fail with the same code, as "people" was renamed above.
  EXPECT_EQ(CodeOf([&] { verifyGone(*MakeBoth("people").remote); }),
            CodeOf([&] { verifyGone(*MakeBoth("people").local); }));
  Cursors both = MakeBoth("folk");
  both.remote->DeleteTable();
  both.local->DeleteTable();
  // The twins are compared first; the next check then makes sure that they agree on the table
  // being gone.
  EXPECT_EQ(server_db_->TableExists("folk", false, false), local_->TableExists("folk", false, false));
  EXPECT_FALSE(server_db_->TableExists("folk", false, false));
}

// Asked about lost data: continues and counts.
struct LostData {
  std::vector<std::pair<TDataLostCause, std::string>> asked;
  int progress = 0;
  static void Ask(void* c, TDataLostCause cause, const std::string& text, bool& continueOn, bool& stopAsking) {
    static_cast<LostData*>(c)->asked.emplace_back(cause, text);
    // Continuing lets the alteration finish in spite of the losses. Leaving `stopAsking` false
    // keeps the questions coming, so the whole sequence can be compared and not just its first
    // entry.
    continueOn = true;
    stopAsking = false;
  }
  static void Progress(void* c, int32_t) { ++static_cast<LostData*>(c)->progress; }
};

TEST_F(RemoteMaintenance, CreateAndAlterWithCallbacksAsLocally) {
  TDataCursor::TTableCreation creation = TwoFieldCreation("made remotely");
  // The first pass creates a table that does not exist yet, without overwriting. The second finds
  // it there and therefore needs Overwrite, which is why both options follow the same flag.
  for (bool leaveOpen : {false, true}) {
    SCOPED_TRACE(leaveOpen);
    creation.LeaveOpen = leaveOpen;
    creation.Overwrite = leaveOpen;
    Cursors both = MakeBoth("made");
    for (TDataCursor* cursor : {both.remote.get(), both.local.get()}) {
      cursor->Modes.Exclusive = true;
      // Each cursor works on its own copy, so whatever a run does to its argument cannot reach the
      // next one.
      TDataCursor::TTableCreation copy = creation;
      cursor->CreateTable(copy);
      EXPECT_EQ(cursor->IsOpen(), leaveOpen);
    }
  }
  // A second create without overwrite is refused alike.
  EXPECT_EQ(CodeOf([&] {
              Cursors both = MakeBoth("made");
              both.remote->Modes.Exclusive = true;
              TDataCursor::TTableCreation copy = creation;
              // After the loop `creation` still has Overwrite set from the second pass, so it has
              // to be cleared here for the refusal to occur.
              copy.Overwrite = false;
              both.remote->CreateTable(copy);
            }),
            KORVEX_TABLEEXISTS);
  {
    Cursors both = OpenBoth("made");
    EXPECT_EQ(both.remote->GetFieldCount(), 2);
    EXPECT_EQ(both.remote->GetSecondaryIndexCount(), both.local->GetSecondaryIndexCount());
  }

  // The people table's NAME cut to 2 characters: every name loses, the
  // data-lost callback is asked and answered through the server.
  const TDataCursor::TTableAlteration alteration = PeopleNamesCutTo(*OpenBoth("people").local, 2);
  LostData remote, local;
  Cursors both = MakeBoth("people");
  // Each cursor is tied to its own record of questions; the same object serves the data-lost and
  // the progress callback.
  for (auto [cursor, lost] : {std::pair{both.remote.get(), &remote}, std::pair{both.local.get(), &local}}) {
    cursor->Modes.Exclusive = true;
    cursor->SetDataLostCallback(lost, &LostData::Ask);
    cursor->SetProgressCallback(lost, &LostData::Progress);
    TDataCursor::TTableAlteration copy = alteration;
    cursor->AlterTable(copy);
  }
  // Two empty lists would be equal as well, so the local run must have asked at least once for the
  // comparison to mean something.
  EXPECT_FALSE(local.asked.empty());
  // Causes and texts must agree in number and order, not just as a set.
  EXPECT_EQ(remote.asked, local.asked);
  EXPECT_EQ(remote.progress > 0, local.progress > 0);
  // Closed after the run, neither cursor reports an optimisation's progress.
  const int remoteProgress = remote.progress, localProgress = local.progress;
  both.remote->OptimizeTable("ByName", true, true);
  both.local->OptimizeTable("ByName", true, true);
  EXPECT_EQ(remote.progress, remoteProgress);
  EXPECT_EQ(local.progress, localProgress);
  both = OpenBoth("people");
  EXPECT_EQ(VisibleIds(*both.remote), VisibleIds(*both.local));
}

using RemoteBackup = RemoteEngineFixture;

TEST_F(RemoteBackup, BackupInfoAndRestoreRunOnTheServer) {
  struct Hooks {
    std::vector<std::string> steps;
    int log = 0;
    static void Step(void* c, const std::string& step, int32_t) { static_cast<Hooks*>(c)->steps.push_back(step); }
    static void Log(void* c, const std::string&) { ++static_cast<Hooks*>(c)->log; }
  } hooks;
  // These callbacks are set on the database, not on a cursor, since backup and restore work on a
  // list of tables.
  server_db_->SetOnProgress(&hooks, &Hooks::Step);
  server_db_->SetOnLog(&hooks, &Hooks::Log);
  ASSERT_TRUE(server_db_->Backup("people.bkp", "nightly", {"people"}, 6, true, true));
  EXPECT_FALSE(hooks.steps.empty());
  EXPECT_GT(hooks.log, 0);

  std::string description;
  std::vector<std::string> names;
  double when = 0;
  ASSERT_TRUE(server_db_->GetBackupInfo("people.bkp", description, names, when));
  EXPECT_EQ(description, "nightly");
  EXPECT_EQ(names, std::vector<std::string>{"people"});
  EXPECT_GT(when, 0);
  // A backup that does not exist is reported by a false result, not by an error.
  EXPECT_FALSE(server_db_->GetBackupInfo("nothing.bkp", description, names, when));

  // The table emptied, then restored from the backup.
  const std::vector<int32_t> before = VisibleIds(*OpenBoth("people").remote);
  {
    // Only the remote cursor empties its table. The block closes it again, so its exclusive use is
    // over before the restore.
    Cursors both = MakeBoth("people");
    both.remote->Modes.Exclusive = true;
    both.remote->OpenCursor();
    both.remote->EmptyTable();
  }
  ASSERT_TRUE(server_db_->Restore("people.bkp", {"people"}, false, false));
  // A new cursor reads the restored table, and its IDs must match those read before the table was
  // emptied.
  EXPECT_EQ(VisibleIds(*OpenBoth("people").remote), before);
  // A file outside the database's folder is refused by the server.
  EXPECT_NE(CodeOf([&] { server_db_->Backup("../out.bkp", "", {"people"}, 0, false, false); }), 0);
}

}  // namespace
}  // namespace korvex::testing
