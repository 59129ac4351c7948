// Filters on a remote cursor ordered by a secondary index, compared with
// the same steps on the local twin: the walk both ways, again after a
// range, a write and a change of order, for filters that show many records
// (the filter bitmap) and few (the sorted key list).
#include "engine/server/tests/remote_engine_fixture.h"

#include "engine/core/cursor_filter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvex::testing {
namespace {

class RemoteIndexFilters : public RemoteEngineFixture {
 protected:
  static constexpr int kMany = 300;
  void SetUp() override {
    RemoteEngineFixture::SetUp();
    MakeTableInBoth("many", PeopleDefinition(), [](TDataCursor& cursor) {
      for (int i = 1; i <= kMany; ++i) {
        const int id = (i * 37) % kMany + 1;
        std::vector<uint8_t> record = PersonRecord(cursor, id, "N" + std::to_string(100000 - id));
        cursor.AppendRecord(record.data(), true, true, false, false, false);
      }
    });
  }
};

// The IDs a cursor shows from the beginning forward and from the end
// backward, with its record number after each record.
std::vector<int32_t> Walk(TDataCursor& cursor) {
  std::vector<int32_t> seen;
  std::vector<uint8_t> record(cursor.RecordSize(), 0);
  cursor.SetToBegin();
  while (cursor.GetNextRecord(record.data()) == 0) {
    seen.push_back(PersonId(record.data()));
    seen.push_back(cursor.GetRecNo());
  }
  cursor.SetToEnd();
  while (cursor.GetPriorRecord(record.data()) == 0) seen.push_back(PersonId(record.data()));
  return seen;
}

bool OddIds(void*, uint16_t, const uint8_t* record, int32_t) { return PersonId(record) % 2 == 1; }

TEST_F(RemoteIndexFilters, SecondaryOrderWithFiltersWalksAsTheLocalTwin) {
  struct Case {
    const char* name;
    const char* table;
    const char* expression;  // none: a callback filter
    int32_t readAhead;
    bool indexFirst;  // the order chosen before the filter is activated, else after
  };
  const Case cases[] = {
      {"many shown", "people", "ID > 4", 1, true},
      {"many shown, read-ahead", "people", "ID > 4", 5, true},
      {"condition on the index's field", "people", "NAME >= 'P95'", 1, true},
      {"condition on the index's field, order after", "people", "NAME >= 'P95'", 1, false},
      {"order after", "people", "ID > 4", 3, false},
      {"none shown", "people", "ID > 1000", 1, true},
      {"callback", "people", nullptr, 1, true},
      {"callback, order after", "people", nullptr, 4, false},
      {"few shown", "many", "ID < 6 OR ID > 296", 1, true},
      {"few shown, order after, read-ahead", "many", "ID < 6 OR ID > 296", 10, false},
      {"few shown on the index's field", "many", "NAME >= 'N99996'", 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Cursors both = OpenBoth(c.table);
    for (TDataCursor* cursor : {both.remote.get(), both.local.get()}) {
      if (c.indexFirst) cursor->SetIndexName("ByName");
      cursor->SetReadAheadCount(c.readAhead);
      TFilter* filter = c.expression == nullptr
                            ? cursor->AddFilter(nullptr, {}, nullptr, false, &OddIds, false, false, false, false)
                            : cursor->AddFilter(nullptr, c.expression, nullptr, false, nullptr, false, false, false,
                                                false);
      cursor->ActivateFilter(filter);
      if (!c.indexFirst) cursor->SetIndexName("ByName");
    }
    EXPECT_EQ(both.remote->GetRecordCount(), both.local->GetRecordCount());
    EXPECT_EQ(Walk(*both.remote), Walk(*both.local));
    // A range on the order, a record added, the primary order and back.
    const std::vector<std::function<void(TDataCursor&)>> steps = {
        [](TDataCursor& cursor) {
          const std::vector<uint8_t> low = PersonRecord(cursor, 0, "N99990");
          const std::vector<uint8_t> high = PersonRecord(cursor, 0, "P97");
          cursor.SetRange(false, low.data(), 1, high.data(), 1);
        },
        [](TDataCursor& cursor) {
          std::vector<uint8_t> record = PersonRecord(cursor, 1001, "N99991");
          cursor.AppendRecord(record.data(), true, true, false, false, false);
        },
        [](TDataCursor& cursor) { cursor.ResetRange(); },
        [](TDataCursor& cursor) { cursor.SetIndexName(""); },
        [](TDataCursor& cursor) { cursor.SetIndexName("ByName"); },
    };
    for (size_t i = 0; i < steps.size(); ++i) {
      SCOPED_TRACE("step " + std::to_string(i));
      steps[i](*both.local);
      steps[i](*both.remote);
      EXPECT_EQ(Walk(*both.remote), Walk(*both.local));
    }
  }
}

}  // namespace
}  // namespace korvex::testing
