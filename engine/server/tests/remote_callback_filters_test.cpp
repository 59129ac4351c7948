// Two callback filters on one remote cursor: the server's questions carry
// no filter, so the client's answers must give every filter's record set
// as the local twin has it, while both are active and after either goes.
#include "engine/server/tests/remote_engine_fixture.h"

#include "engine/core/cursor_filter.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace korvex::testing {
namespace {

using RemoteCallbackFilters = RemoteEngineFixture;

// Collects the IDs in the order the cursor delivers them. Once a step has chosen the index ByName,
// the comparison therefore covers the order of the records as well as the set.
std::vector<int32_t> VisibleIds(TDataCursor& cursor) {
  std::vector<int32_t> ids;
  std::vector<uint8_t> record(cursor.RecordSize(), 0);
  cursor.SetToBegin();
  while (cursor.GetNextRecord(record.data()) == 0) ids.push_back(PersonId(record.data()));
  return ids;
}

bool EvenIds(void*, uint16_t, const uint8_t* record, int32_t) { return PersonId(record) % 2 == 0; }
bool IdsAboveFour(void*, uint16_t, const uint8_t* record, int32_t) { return PersonId(record) > 4; }

TEST_F(RemoteCallbackFilters, EachFilterKeepsItsOwnRecords) {
  Cursors c = OpenBoth("people");
  struct Pair {
    TFilter* even = nullptr;
    TFilter* above = nullptr;
  };
  Pair remote, local;
  // A filter belongs to the cursor that made it, so each side has its own pair. The pair is
  // returned by reference because the first step stores the new filters in it for all later steps.
  const auto pairOf = [&](TDataCursor& cursor) -> Pair& { return &cursor == c.remote.get() ? remote : local; };
  struct Step {
    const char* name;
    std::function<void(TDataCursor&, Pair&)> act;
  };
  // The steps run in sequence on the same two cursors, and each starts from the filters and the
  // range the one before left.
  const std::vector<Step> steps = {
      {"both added, even active",
       [](TDataCursor& cursor, Pair& p) {
         p.even = cursor.AddFilter(nullptr, {}, nullptr, false, &EvenIds, false, false, false, false);
         // Added but not yet activated, so at this point only the even filter may hide records.
         p.above = cursor.AddFilter(nullptr, {}, nullptr, false, &IdsAboveFour, false, false, false, false);
         cursor.ActivateFilter(p.even);
       }},
      {"both active", [](TDataCursor& cursor, Pair& p) { cursor.ActivateFilter(p.above); }},
      {"a range rebuilds both",
       [](TDataCursor& cursor, Pair&) {
         cursor.SetIndexName("ByName");
         const std::vector<uint8_t> low = PersonRecord(cursor, 0, "P90");
         const std::vector<uint8_t> high = PersonRecord(cursor, 0, "P99");
         cursor.SetRange(false, low.data(), 1, high.data(), 1);
       }},
      {"a record added", [](TDataCursor& cursor, Pair&) {
         // ID 20 is even and above 4, and P91 lies between P90 and P99. The new record passes both
         // filters and the range, so both cursors have to show it.
         std::vector<uint8_t> record = PersonRecord(cursor, 20, "P91");
         cursor.AppendRecord(record.data(), true, true, false, false, false);
       }},
      {"above four inactive", [](TDataCursor& cursor, Pair& p) { cursor.DeactivateFilter(p.above); }},
      {"range gone, above four again", [](TDataCursor& cursor, Pair& p) {
         // The range goes first, so the filter activated next works on the whole table and not
         // only on the names from P90 to P99.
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

}  // namespace
}  // namespace korvex::testing
