// The client's callbacks of a remote cursor that raise or send requests of
// their own while the server waits: the server still gets its answer, the
// request's reply is taken, the callback's error comes out, and the
// connection stays in step for the next request.
#include "engine/server/tests/remote_engine_fixture.h"

#include "engine/core/cursor_filter.h"
#include "engine/support/engine_error.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace korvex::testing {
namespace {

using RemoteCallbackErrors = RemoteEngineFixture;

std::vector<int32_t> Ids(TDataCursor& cursor) {
  std::vector<int32_t> ids;
  std::vector<uint8_t> record(cursor.RecordSize(), 0);
  cursor.SetToBegin();
  while (cursor.GetNextRecord(record.data()) == TDataCursor::kRecordDelivered) ids.push_back(PersonId(record.data()));
  return ids;
}

struct Broken : std::runtime_error {
  Broken() : std::runtime_error("callback broke") {}
};

bool FilterRaises(void*, uint16_t, const uint8_t*, int32_t) { throw Broken(); }
void StepRaises(void*, const std::string&, int32_t) { throw Broken(); }
void DataLostRaises(void*, TDataLostCause, const std::string&, bool&, bool&) { throw Broken(); }

TEST_F(RemoteCallbackErrors, ARaisingCallbackEndsTheRequestAndLeavesTheConnectionInStep) {
  struct Case {
    const char* name;
    std::function<void(RemoteEngineFixture::Cursors&)> run;  // raises Broken on the remote cursor
  };
  const std::vector<Case> cases = {
      {"filter question while a filter is built",
       [](Cursors& c) {
         TFilter* filter = c.remote->AddFilter(nullptr, {}, nullptr, false, &FilterRaises, false, false, false, false);
         c.remote->ActivateFilter(filter);
       }},
      {"step notification of a repair",
       [](Cursors& c) {
         c.remote->CloseCursor();
         c.remote->Modes.Exclusive = true;
         c.remote->SetSteppedProgressCallback(nullptr, &StepRaises);
         c.remote->RepairTable(false, false, true, true, false);
       }},
      {"data-lost question of an alteration",
       [](Cursors& c) {
         TDataCursor::TTableAlteration alteration = PeopleNamesCutTo(*c.local, 2);
         c.remote->CloseCursor();
         c.remote->Modes.Exclusive = true;
         c.remote->SetDataLostCallback(nullptr, &DataLostRaises);
         c.remote->AlterTable(alteration);
       }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Cursors c = OpenBoth("people");
    EXPECT_THROW(k.run(c), Broken);
    // The server is done with the cursor: it takes the next requests, and
    // the table is as the local twin's (the alteration did not go on).
    if (!c.remote->IsOpen()) {
      c.remote->Modes.Exclusive = false;
      c.remote->OpenCursor();
    }
    c.remote->DropFilter(nullptr);
    EXPECT_FALSE(c.remote->IsFiltered());
    EXPECT_EQ(Ids(*c.remote), Ids(*c.local));
    EXPECT_EQ(Ids(*OpenBoth("people").remote), Ids(*c.local));
  }
}

// Passes a record when its ID is even and another cursor, read afresh for
// each question, still has its first record.
struct AsksAnother {
  TDataCursor* other = nullptr;
  int asked = 0;
  static bool Ask(void* data, uint16_t, const uint8_t* record, int32_t) {
    auto& self = *static_cast<AsksAnother*>(data);
    ++self.asked;
    const int32_t id = PersonId(record);
    std::vector<uint8_t> first(self.other->RecordSize(), 0);
    self.other->SetToBegin();
    if (self.other->GetNextRecord(first.data()) != TDataCursor::kRecordDelivered) return false;
    // The record asked about is still the one the server sent.
    return PersonId(record) == id && id % 2 == 0;
  }
};

TEST_F(RemoteCallbackErrors, AFilterCallbackMayReadAnotherCursorOfTheSession) {
  Cursors c = OpenBoth("people");
  Cursors others = OpenBoth("people");
  AsksAnother remote{others.remote.get()}, local{others.local.get()};
  for (auto [cursor, asks] : {std::pair{c.remote.get(), &remote}, std::pair{c.local.get(), &local}}) {
    TFilter* filter = cursor->AddFilter(asks, {}, nullptr, false, &AsksAnother::Ask, false, false, false, false);
    cursor->ActivateFilter(filter);
  }
  EXPECT_GT(remote.asked, 0);
  EXPECT_EQ(c.remote->GetRecordCount(), c.local->GetRecordCount());
  EXPECT_EQ(Ids(*c.remote), Ids(*c.local));
  EXPECT_EQ(Ids(*c.remote).size(), static_cast<size_t>(kPeople / 2));
}

}  // namespace
}  // namespace korvex::testing
