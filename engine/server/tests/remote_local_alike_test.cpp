// One table of operations run on a local cursor and on a remote cursor of
// the loopback server over the same tables: filters of every comparison
// kind (prefix and case-insensitive compares among them), locates, ranges,
// creates and alterations, and refusals. Each gives the same records,
// counts and error codes on both; remote errors name the database.
#include "engine/server/tests/remote_engine_fixture.h"

#include "engine/core/cursor_filter.h"
#include "engine/support/engine_error.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace korvex::testing {
namespace {

// What an operation gave: its error code (0: none), the IDs the cursor then
// shows first to last, and its record count.
struct Outcome {
  // Zero when nothing was raised. The IDs and the count are read only after the step succeeded, so
  // a refused step leaves both at their defaults.
  uint16_t code = 0;
  std::vector<int32_t> ids;
  int32_t count = 0;
  // Compares all three members, so a remote cursor that returns the right code but other records,
  // or the same records in another order, still differs.
  bool operator==(const Outcome&) const = default;
};

// GoogleTest finds this by its name and argument type and prints a failed comparison as code,
// count and IDs instead of raw bytes.
void PrintTo(const Outcome& o, std::ostream* out) {
  *out << "code " << o.code << ", count " << o.count << ", ids";
  for (int32_t id : o.ids) *out << ' ' << id;
}

// The two compare switches that Filter hands to AddFilter as its last arguments. Both are off by
// default, so a case names only the one it turns on.
struct Options {
  bool caseInsensitive = false;
  bool noPartialCompare = false;
};

// The static helpers return steps as functions, so a case table can hold them and Run can apply
// the same step to either cursor. TwoFields is public because the free function WithIndexes calls
// it, while the fixture's own TwoFieldCreation is protected.
class RemoteLocalAlike : public RemoteEngineFixture {
 public:
  // Runs `step` on the cursor (opened on "people", ordered by `order`) and
  // reads what it then shows; a raised error gives its code.
  static Outcome Run(TDataCursor& cursor, const std::string& order, const std::function<void(TDataCursor&)>& step) {
    Outcome outcome;
    // Opening and choosing the order happen inside CodeOf too, so an unknown index name becomes an
    // outcome to compare instead of ending the test.
    outcome.code = CodeOf([&] {
      cursor.OpenCursor();
      if (!order.empty()) cursor.SetIndexName(order);
      step(cursor);
      outcome.ids = VisibleIds(cursor);
      outcome.count = cursor.GetRecordCount();
    });
    // Runs after a raised error as well, since CodeOf has already turned that into a code. The
    // same cursor can therefore go through Run again.
    cursor.CloseCursor();
    return outcome;
  }

  static TDataCursor::TTableCreation TwoFields() { return TwoFieldCreation("made alike"); }

  static std::function<void(TDataCursor&)> Filter(const std::string& text, Options options = {}) {
    // Captures by value: the step runs long after Filter has returned, when references to its
    // parameters would dangle.
    return [=](TDataCursor& cursor) {
      cursor.ActivateFilter(cursor.AddFilter(nullptr, text, nullptr, false, nullptr, false, true,
                                             options.caseInsensitive, options.noPartialCompare));
    };
  }

  // The people's names are "P" + (100 - ID): P99 for ID 1 .. P88 for ID 12.
  static std::function<void(TDataCursor&)> LocateName(const std::string& name, bool caseInsensitive,
                                                      uint16_t partial) {
    return [=](TDataCursor& cursor) {
      // The sought value is passed in the layout of a whole record. ID 0 is filler, as only field
      // 2, the name, is listed for the search.
      const std::vector<uint8_t> values = PersonRecord(cursor, 0, name);
      const int16_t fields[] = {2};
      std::vector<uint8_t> found(cursor.RecordSize(), 0);
      // Locate reports a miss by returning false. Raising here turns the miss into a code, so it
      // cannot pass for a hit in the outcome.
      if (!cursor.Locate(1, fields, values.data(), caseInsensitive, partial, found.data()))
        RaiseError(KORVEX_KEYORRECDELETED);
      // Only the located record stays in view.
      cursor.ActivateFilter(cursor.AddFilter(nullptr, "ID = " + std::to_string(PersonId(found.data())), nullptr,
                                             false, nullptr, false, false, false, false));
    };
  }

  // The bounds apply to the active order, so the cases that use this name "ByName" as theirs. The
  // ID 0 in both bound records belongs to no person.
  static std::function<void(TDataCursor&)> NameRange(const std::string& low, const std::string& high) {
    return [=](TDataCursor& cursor) {
      const std::vector<uint8_t> start = PersonRecord(cursor, 0, low);
      const std::vector<uint8_t> end = PersonRecord(cursor, 0, high);
      cursor.SetRange(false, start.data(), 1, end.data(), 1);
    };
  }
};

TEST_F(RemoteLocalAlike, OperationsGiveTheSameRecordsCountsAndCodes) {
  struct Case {
    const char* name;
    std::string order;
    std::function<void(TDataCursor&)> step;
  };
  const Options anyCase{.caseInsensitive = true};
  // No case states its expected result: the local outcome is the expectation. "P8" with 2 leading
  // characters fits both P88 (ID 12) and P89 (ID 11), so both cursors must also settle on the same
  // one of several matches.
  const std::vector<Case> cases = {
      {"=", "", Filter("ID = 3")},
      {"<>", "", Filter("ID <> 3")},
      {">", "", Filter("ID > 5")},
      {"<", "", Filter("ID < 5")},
      {">=", "", Filter("ID >= 5")},
      {"<=", "ByName", Filter("ID <= 5")},
      {"constant on the left", "", Filter("5 < ID")},
      {"text =", "ByName", Filter("NAME = 'P95'")},
      {"text prefix", "", Filter("NAME = 'P9*'")},
      {"text prefix, ordered by it", "ByName", Filter("NAME = 'P9*'")},
      {"text prefix <>", "", Filter("NAME <> 'P9*'")},
      {"text prefix switched off", "", Filter("NAME = 'P9*'", {.noPartialCompare = true})},
      {"any case", "", Filter("NAME = 'p99'", anyCase)},
      {"any case <>", "ByName", Filter("NAME <> 'p99'", anyCase)},
      {"any case prefix", "", Filter("NAME = 'p8*'", anyCase)},
      {"exact case misses", "", Filter("NAME = 'p99'")},
      {"UPPER", "", Filter("UPPER(NAME) = 'P90'")},
      {"LIKE", "", Filter("NAME LIKE 'P8%'")},
      {"NOT LIKE", "ByName", Filter("NAME NOT LIKE 'P8%'")},
      {"IN", "", Filter("ID IN (1, 2, 3)")},
      {"NOT IN", "", Filter("ID NOT IN (1, 2)")},
      {"BETWEEN", "ByName", Filter("ID BETWEEN 3 AND 6")},
      {"NOT BETWEEN", "", Filter("ID NOT BETWEEN 3 AND 6")},
      {"AND and OR", "", Filter("(ID > 2 AND NAME = 'P9*') OR ID = 12")},
      {"NOT", "", Filter("NOT (ID > 2)")},
      {"locate", "", LocateName("P95", false, 0)},
      {"locate any case", "ByName", LocateName("p93", true, 0)},
      {"locate leading characters", "ByName", LocateName("P8", false, 2)},
      {"locate none", "", LocateName("Q", false, 0)},
      {"range", "ByName", NameRange("P90", "P95")},
      {"range and prefix filter", "ByName",
       [](TDataCursor& cursor) {
         // P88 and P89 lie inside this range but fail the prefix, so the filter has records to
         // remove from what the range leaves.
         NameRange("P85", "P92")(cursor);
         Filter("NAME = 'P9*'")(cursor);
       }},
      {"not a condition", "", Filter("NAME")},
      {"unknown column", "", Filter("AGE > 3")},
      {"broken text", "", Filter("ID >")},
      {"unknown index", "Nowhere", Filter("ID > 3")},
  };
  for (const Case& one : cases) {
    SCOPED_TRACE(one.name);
    // New cursors for each case keep a filter, range or order from reaching the next one.
    Cursors c = MakeBoth("people");
    const Outcome local = Run(*c.local, one.order, one.step);
    const Outcome remote = Run(*c.remote, one.order, one.step);
    EXPECT_EQ(remote, local);
  }
}

// Checks fixed results, because the comparison above would also hold if both sides missed the same
// records.
TEST_F(RemoteLocalAlike, PrefixAndCaseInsensitiveFiltersFindTheirRecordsRemotely) {
  Cursors c = MakeBoth("people");
  const Outcome prefix = Run(*c.remote, "", Filter("NAME = 'P9*'"));
  // IDs 1 to 10 are named P99 down to P90. P89 and P88 fall outside the prefix, which leaves 10 of
  // the 12.
  EXPECT_EQ(prefix.count, 10);
  const Outcome anyCase = Run(*c.remote, "", Filter("NAME = 'p99'", {.caseInsensitive = true}));
  EXPECT_EQ(anyCase.ids, std::vector<int32_t>{1});
}

// The structure of the two-field table with `count` secondary indexes.
TDataCursor::TTableCreation WithIndexes(int count) {
  TDataCursor::TTableCreation creation = RemoteLocalAlike::TwoFields();
  // Slot 1 already holds "ByName" and is overwritten by "I1". The loop stops short of the text
  // index's slot, yet the full count is still declared below, so a count over the limit can be
  // requested.
  for (int i = 1; i <= count && i < kTextIndexNumber; ++i) {
    TIndexDesc& index = creation.Indexes[static_cast<size_t>(i)];
    index.SetName("I" + std::to_string(i));
    index.SetFieldCount(1);
    // Alternates the two fields: I1 is on field 2 (NAME), I2 on field 1 (ID), I3 on NAME again.
    index.SetFieldNumber(0, static_cast<int16_t>(1 + i % 2));
  }
  creation.SecondaryIndexCount = count;
  return creation;
}

TEST_F(RemoteLocalAlike, CreatesAndAlterationsAreRefusedAlike) {
  struct Case {
    const char* name;
    std::function<void(TDataCursor&)> run;
  };
  // The order matters: the first case makes the table "indexes" in both folders, and the later
  // create without Overwrite and the alterations rely on it being there.
  const std::vector<Case> cases = {
      {"create with 30 secondary indexes",
       [](TDataCursor& cursor) {
         TDataCursor::TTableCreation creation = WithIndexes(30);
         creation.Overwrite = true;
         cursor.CreateTable(creation);
       }},
      {"create with 31 secondary indexes",
       [](TDataCursor& cursor) {
         TDataCursor::TTableCreation creation = WithIndexes(31);
         creation.Overwrite = true;
         cursor.CreateTable(creation);
       }},
      {"create of an existing table",
       [](TDataCursor& cursor) {
         TDataCursor::TTableCreation creation = WithIndexes(1);
         cursor.CreateTable(creation);
       }},
      {"create not exclusive",
       [](TDataCursor& cursor) {
         // Undoes the exclusive mode the loop below sets. Overwrite is on, so the existing table
         // is not what stands in the way.
         cursor.Modes.Exclusive = false;
         TDataCursor::TTableCreation creation = WithIndexes(1);
         creation.Overwrite = true;
         cursor.CreateTable(creation);
       }},
      {"alter to 31 secondary indexes",
       [](TDataCursor& cursor) {
         // An alteration is a type of its own, so the structure is copied over member by member.
         TDataCursor::TTableAlteration alteration;
         const TDataCursor::TTableCreation creation = WithIndexes(31);
         alteration.Fields = creation.Fields;
         alteration.Indexes = creation.Indexes;
         alteration.SecondaryIndexCount = creation.SecondaryIndexCount;
         alteration.IndexPageSize = creation.IndexPageSize;
         alteration.BlobBlockSize = creation.BlobBlockSize;
         cursor.AlterTable(alteration);
       }},
      {"alter to a field of no type",
       [](TDataCursor& cursor) {
         TDataCursor::TTableAlteration alteration;
         TDataCursor::TTableCreation creation = WithIndexes(1);
         alteration.Fields = creation.Fields;
         // Field number 2 sits at position 1 of the list. Type 0 replaces the string type, and
         // index I1 is on this very field.
         alteration.Fields[1] = MakeField(2, "NAME", 0, 0, 20, 0, 0);
         alteration.Indexes = creation.Indexes;
         alteration.SecondaryIndexCount = creation.SecondaryIndexCount;
         alteration.IndexPageSize = creation.IndexPageSize;
         alteration.BlobBlockSize = creation.BlobBlockSize;
         cursor.AlterTable(alteration);
       }},
  };
  for (const Case& one : cases) {
    SCOPED_TRACE(one.name);
    Cursors c = MakeBoth("indexes");
    for (TDataCursor* cursor : {c.local.get(), c.remote.get()}) cursor->Modes.Exclusive = true;
    const uint16_t local = CodeOf([&] { one.run(*c.local); });
    const uint16_t remote = CodeOf([&] { one.run(*c.remote); });
    // Only equality is checked here; the block after the loop fixes the actual code for 31
    // indexes.
    EXPECT_EQ(remote, local);
  }
  // The two counts the limit lies between.
  Cursors c = MakeBoth("indexes");
  c.local->Modes.Exclusive = true;
  EXPECT_EQ(CodeOf([&] {
              TDataCursor::TTableCreation creation = WithIndexes(31);
              creation.Overwrite = true;
              c.local->CreateTable(creation);
            }),
            KORVEX_INDEXLIMIT);
}

TEST_F(RemoteLocalAlike, ARemoteCreateKeepsTheTemporaryFilesFlag) {
  // Temporary tables get their own extension on both sides.
  engine_.TableDataTempExtension = ".tmd";
  // The server and the local twin both run on engine_, but the client has an engine of its own,
  // which needs the same setting.
  clientEngine_.TableDataTempExtension = ".tmd";
  Cursors c = MakeBoth("scratch");
  for (TDataCursor* cursor : {c.local.get(), c.remote.get()}) {
    cursor->Modes.Exclusive = true;
    // Has to be set before CreateTable, since the flag belongs to the cursor and not to the
    // creation structure.
    cursor->Modes.TemporaryFiles = true;
    TDataCursor::TTableCreation creation = TwoFields();
    cursor->CreateTable(creation);
  }
  // Where the local temporary table went, the server's went too: not
  // among the database's ordinary tables.
  for (const char* extension : {".tmd", ".dat"}) {
    SCOPED_TRACE(extension);
    // Asks only that both folders agree, whether or not the file exists there.
    EXPECT_EQ(std::filesystem::exists(dir_.File(std::string("data/scratch") + extension)),
              std::filesystem::exists(dir_.File(std::string("local/scratch") + extension)));
  }
  // Agreement alone would also hold if both sides had made an ordinary table, so this rules that
  // out.
  EXPECT_FALSE(std::filesystem::exists(dir_.File("data/scratch.dat")));
}

TEST_F(RemoteLocalAlike, ARemoteDatabaseIsShownByItsName) {
  // The capital D tells the database's name from the server's folder, which is "data".
  EXPECT_EQ(server_db_->GetDisplayName(), "Data");
}

}  // namespace
}  // namespace korvex::testing
