// Index definitions and the data header of a remote cursor against the
// loopback server, compared with the same steps on the local twin.
#include "engine/server/tests/remote_engine_fixture.h"

#include "engine/support/engine_error.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

namespace korvex::testing {
namespace {

using RemoteIndexes = RemoteEngineFixture;

// Each index's name, key size, field count and unique flag.
using IndexFacts = std::vector<std::tuple<std::string, int, int, bool>>;
IndexFacts Indexes(TDataCursor& cursor) {
  IndexFacts facts;
  for (int i = 0; i <= cursor.GetSecondaryIndexCount(); ++i) {
    const TIndexDesc& desc = cursor.GetIndexDesc(i);
    facts.emplace_back(desc.Name(), desc.KeySize(), desc.FieldCount(), desc.Unique());
  }
  return facts;
}

// The records in the order of every index, the active index last.
std::vector<std::vector<int32_t>> EveryOrder(TDataCursor& cursor) {
  const int active = cursor.ActiveIndex().Number();
  std::vector<std::vector<int32_t>> orders;
  for (int i = 0; i <= cursor.GetSecondaryIndexCount(); ++i) {
    cursor.SetActiveIndex(i);
    orders.push_back(RemoteEngineFixture::VisibleIds(cursor));
  }
  cursor.SetActiveIndex(active);
  return orders;
}

TIndexDesc IndexOn(const char* name, int16_t field, bool descending, bool unique) {
  TIndexDesc desc;
  desc.SetName(name);
  desc.SetFieldCount(1);
  desc.SetFieldNumber(0, field);
  desc.SetDescending(descending);
  desc.SetFieldDescending(0, descending);
  desc.SetUnique(unique);
  return desc;
}

TEST_F(RemoteIndexes, AddAndDeleteIndexesAsLocally) {
  struct Step {
    const char* name;
    std::function<void(TDataCursor&)> run;
  };
  const std::vector<Step> steps = {
      {"secondary added", [](TDataCursor& c) { c.AddSecondaryIndex(IndexOn("ByIdDown", 1, true, false), false, false, true); }},
      {"on the new index", [](TDataCursor& c) { c.SetIndexName("ByIdDown"); }},
      {"primary on ID", [](TDataCursor& c) { c.AddPrimaryIndex(IndexOn("", 1, false, true), false, false, true); }},
      {"on the primary", [](TDataCursor& c) { c.SetActiveIndex(0); }},
      {"first secondary deleted", [](TDataCursor& c) { c.DeleteIndex("ByName"); }},
      {"primary deleted", [](TDataCursor& c) { c.DeleteIndex(""); }},
      {"two more added", [](TDataCursor& c) {
         c.AddSecondaryIndex(IndexOn("ByName2", 2, false, true), false, false, false);
         c.AddSecondaryIndex(IndexOn("ByName3", 2, true, false), false, false, false);
       }},
      {"all deleted", [](TDataCursor& c) { c.DeleteAllIndexes(); }},
  };
  Cursors c = MakeBoth("people");
  for (TDataCursor* cursor : {c.remote.get(), c.local.get()}) {
    cursor->Modes.Exclusive = true;
    cursor->OpenCursor();
  }
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.run(*c.local);
    step.run(*c.remote);
    EXPECT_EQ(c.remote->ActiveIndex().Number(), c.local->ActiveIndex().Number());
    EXPECT_EQ(c.remote->GetBookmarkSize(), c.local->GetBookmarkSize());
    EXPECT_EQ(Indexes(*c.remote), Indexes(*c.local));
    EXPECT_EQ(c.remote->GetRecordCount(), c.local->GetRecordCount());
    EXPECT_EQ(EveryOrder(*c.remote), EveryOrder(*c.local));
    // The mirror's descriptors are the server's: a fresh open describes
    // the table the same way.
    const IndexFacts mirror = Indexes(*c.remote);
    const int active = c.remote->ActiveIndex().Number();
    c.remote->CloseCursor();
    c.remote->OpenCursor();
    EXPECT_EQ(Indexes(*c.remote), mirror);
    c.remote->SetActiveIndex(active);
  }
}

// Unique index over duplicate names.
void FillWithTwins(TDataCursor& cursor) {
  for (int id = 1; id <= 6; ++id) {
    std::vector<uint8_t> record = PersonRecord(cursor, id, id % 2 == 0 ? "Twin" : "Solo" + std::to_string(id));
    cursor.AppendRecord(record.data(), true, true, false, false, false);
  }
}

struct LostRecords {
  std::vector<std::pair<TDataLostCause, std::string>> asked;
  static void Ask(void* c, TDataLostCause cause, const std::string& text, bool& continueOn, bool& stopAsking) {
    static_cast<LostRecords*>(c)->asked.emplace_back(cause, text);
    continueOn = true;
    stopAsking = false;
  }
};

TEST_F(RemoteIndexes, RefusalsLeaveTheMirrorAsTheServer) {
  MakeTableInBoth("twins", PeopleDefinition(), FillWithTwins);
  Cursors c = MakeBoth("twins");
  for (TDataCursor* cursor : {c.remote.get(), c.local.get()}) {
    cursor->Modes.Exclusive = true;
    cursor->OpenCursor();
  }
  const TIndexDesc uniqueName = IndexOn("OneName", 2, false, true);
  struct Case {
    const char* name;
    std::function<void(TDataCursor&)> run;
    uint16_t code;
  };
  const std::vector<Case> cases = {
      {"name taken", [](TDataCursor& k) { k.AddSecondaryIndex(IndexOn("byname", 1, false, false), false, false, false); },
       KORVEX_INDEXEXISTS},
      {"no such index", [](TDataCursor& k) { k.DeleteIndex("Nothing"); }, KORVEX_INVALIDINDEXNAME},
      // The server's build meets the twins and stops: the index file is
      // as before on both sides.
      {"duplicates without a data-lost callback",
       [&](TDataCursor& k) { k.AddSecondaryIndex(uniqueName, false, false, false); }, KORVEX_KEYVIOL},
      {"primary on a field with duplicates", [](TDataCursor& k) { k.AddPrimaryIndex(IndexOn("", 2, false, true), false, false, false); },
       KORVEX_KEYVIOL},
  };
  for (const Case& one : cases) {
    SCOPED_TRACE(one.name);
    EXPECT_EQ(CodeOf([&] { one.run(*c.local); }), one.code);
    EXPECT_EQ(CodeOf([&] { one.run(*c.remote); }), one.code);
    EXPECT_EQ(Indexes(*c.remote), Indexes(*c.local));
    EXPECT_EQ(EveryOrder(*c.remote), EveryOrder(*c.local));
  }

  // With a data-lost callback the twins after the first go, asked alike.
  LostRecords remote, local;
  c.remote->SetDataLostCallback(&remote, &LostRecords::Ask);
  c.local->SetDataLostCallback(&local, &LostRecords::Ask);
  c.local->AddSecondaryIndex(uniqueName, false, true, false);
  c.remote->AddSecondaryIndex(uniqueName, false, true, false);
  EXPECT_EQ(local.asked.size(), 2u);
  EXPECT_EQ(remote.asked, local.asked);
  EXPECT_EQ(c.remote->GetRecordCount(), 4);
  EXPECT_EQ(Indexes(*c.remote), Indexes(*c.local));
  EXPECT_EQ(EveryOrder(*c.remote), EveryOrder(*c.local));

  // A shared cursor may not change indexes; the server is not asked.
  Cursors shared = OpenBoth("people");
  EXPECT_EQ(CodeOf([&] { shared.remote->DeleteAllIndexes(); }), KORVEX_NEEDEXCLACCESS);
  EXPECT_EQ(CodeOf([&] { shared.local->DeleteAllIndexes(); }), KORVEX_NEEDEXCLACCESS);
}

TEST_F(RemoteIndexes, DataHeaderOfOpenAndClosedCursorsIsTheServers) {
  Cursors c = MakeBoth("people");
  // Closed: the server reads the table's header.
  EXPECT_EQ(c.remote->GetDescription(), c.local->GetDescription());
  EXPECT_EQ(c.remote->IsEncrypted(), c.local->IsEncrypted());
  EXPECT_TRUE(c.remote->GetPassword().empty());
  const double closedBefore = c.remote->GetLastUpdated();
  EXPECT_GT(closedBefore, 0);

  c.remote->OpenCursor();
  c.local->OpenCursor();
  TTableFileHeader remote, local;
  std::string remotePassword, localPassword;
  c.remote->GetDataHeader(remote, remotePassword);
  c.local->GetDataHeader(local, localPassword);
  EXPECT_EQ(remote.GetI32(kDataRecordCountOffset), local.GetI32(kDataRecordCountOffset));
  EXPECT_EQ(remote.GetU16(kDataFieldCountOffset), local.GetU16(kDataFieldCountOffset));
  EXPECT_EQ(remotePassword, localPassword);
  EXPECT_DOUBLE_EQ(c.remote->GetLastUpdated(), closedBefore);

  // A record appended through the cursor: the open header follows the
  // cursor state, and the closed one the file.
  std::vector<uint8_t> record = PersonRecord(*c.remote, 99, "New");
  c.remote->AppendRecord(record.data(), true, true, false, false, false);
  c.remote->GetDataHeader(remote, remotePassword);
  EXPECT_EQ(remote.GetI32(kDataRecordCountOffset), kPeople + 1);
  const double openAfter = c.remote->GetLastUpdated();
  EXPECT_GE(openAfter, closedBefore);
  c.remote->CloseCursor();
  EXPECT_DOUBLE_EQ(c.remote->GetLastUpdated(), openAfter);

  // A table the server does not have.
  Cursors none = MakeBoth("nothing");
  EXPECT_EQ(CodeOf([&] { none.remote->GetDescription(); }), CodeOf([&] { none.local->GetDescription(); }));
}

// What the server has no request for is refused plainly, and the cursor
// stays as it was.
TEST_F(RemoteIndexes, PhysicalOrderAndBareRecordLocksAreRefused) {
  Cursors c = OpenBoth("people");
  c.remote->SetIndexName("ByName");
  c.local->SetIndexName("ByName");
  EXPECT_EQ(CodeOf([&] { c.remote->SetActiveIndex(kNoIndexNumber); }), KORVEX_REMOTEUNKNOWN);
  EXPECT_EQ(CodeOf([&] { c.remote->LockRecord(0); }), KORVEX_REMOTEUNKNOWN);
  EXPECT_EQ(c.remote->ActiveIndex().Number(), c.local->ActiveIndex().Number());
  EXPECT_EQ(VisibleIds(*c.remote), VisibleIds(*c.local));
}

}  // namespace
}  // namespace korvex::testing
