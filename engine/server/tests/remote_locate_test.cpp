// Locate on a remote cursor, compared with the same search on the local
// twin and with the record it must find: through the active index, through
// another index, through a temporary filter (no index, the wrong case
// option, a range or filters in the way), case-insensitive, on leading
// characters, on several fields, on NULL, and not found.
#include "engine/server/tests/remote_engine_fixture.h"

#include "engine/core/cursor_filter.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace korvex::testing {
namespace {

// ID integer, NAME string(20), CITY string(20); "ByName" on NAME without
// regard to case, "ByCityName" on CITY, NAME.
constexpr uint16_t kCityOffset = 52;
// These numbers serve both as the field numbers given to MakeField and as the entries of each
// case's field list, so the two must change together.
constexpr int16_t kId = 1, kName = 2, kCity = 3;

TTableDefinition TownsDefinition() {
  TTableDefinition definition;
  definition.Fields.push_back(MakeField(kId, "ID", kFieldInteger, 0, 0, 4, kIdOffset));
  definition.Fields.push_back(MakeField(kName, "NAME", kFieldString, 0, 20, kNameSize, kNameOffset));
  definition.Fields.push_back(MakeField(kCity, "CITY", kFieldString, 0, 20, kNameSize, kCityOffset));
  definition.Indexes.push_back(TIndexDesc::DefaultPrimary());
  TIndexDesc byName;
  byName.SetName("ByName");
  byName.SetFieldCount(1);
  byName.SetFieldNumber(0, kName);
  byName.SetCaseInsensitive(true);
  // A key takes 1 + kNameSize bytes for each string field and 4 bytes once at its end. ByCityName,
  // with two such fields, therefore doubles the first part only; a field added to an index must
  // enlarge its key size likewise.
  byName.SetKeySize(1 + kNameSize + 4);
  definition.Indexes.push_back(byName);
  TIndexDesc byCityName;
  byCityName.SetName("ByCityName");
  byCityName.SetFieldCount(2);
  byCityName.SetFieldNumber(0, kCity);
  byCityName.SetFieldNumber(1, kName);
  byCityName.SetKeySize(2 * (1 + kNameSize) + 4);
  definition.Indexes.push_back(byCityName);
  definition.Options.IndexPageSize = 1024;
  definition.Options.BlobBlockSize = 512;
  return definition;
}

// A record of the table; an empty optional leaves the field NULL.
std::vector<uint8_t> Town(const TDataCursor& cursor, std::optional<int32_t> id, std::optional<std::string> name,
                          std::optional<std::string> city) {
  // Zero filling makes every field NULL at first, since the byte at a field's offset is its "has a
  // value" flag and the value starts one byte later.
  std::vector<uint8_t> record(cursor.RecordSize(), 0);
  if (id) {
    record[kIdOffset] = 1;
    varnis::platform::EncodeFixed32(record.data() + kIdOffset + 1, static_cast<uint32_t>(*id));
  }
  // The pairs hold pointers, so the optionals are not copied. An empty string still sets the flag
  // and gives an empty value, which is not the same as NULL.
  for (auto [text, offset] : {std::pair{&name, kNameOffset}, std::pair{&city, kCityOffset}})
    if (*text) {
      record[offset] = 1;
      // At most kNameSize - 1 bytes are copied, so a zero byte always remains behind the text;
      // anything longer is cut without an error.
      std::memcpy(record.data() + offset + 1, (*text)->data(), std::min<size_t>((*text)->size(), kNameSize - 1));
    }
  return record;
}

class RemoteLocate : public RemoteEngineFixture {
 protected:
  void SetUp() override {
    RemoteEngineFixture::SetUp();
    MakeTableInBoth("towns", TownsDefinition(), [](TDataCursor& cursor) {
      struct Row {
        int32_t id;
        const char* name;
        const char* city;
      };
      // The rows go in out of ID order and the expected IDs rest on that. Among the three rows in
      // Ulm, Berta (1) was added first, while by name Anna (5) comes first. The pair "anna" (2)
      // and "Anna" (5) separates searches with and without regard to case.
      for (const Row& row : {Row{4, "Bernd", nullptr}, Row{1, "Berta", "Ulm"}, Row{7, "Dora", "Koeln"},
                             Row{2, "anna", "Bonn"}, Row{6, "bert", "Bonn"}, Row{3, "Carl", "Ulm"},
                             Row{5, "Anna", "Ulm"}}) {
        // A std::string must not be built from a null pointer, so a missing city becomes an empty
        // optional, which Town leaves NULL.
        std::vector<uint8_t> record = Town(cursor, row.id, row.name,
                                           row.city != nullptr ? std::optional<std::string>(row.city) : std::nullopt);
        cursor.AppendRecord(record.data(), true, true, false, false, false);
      }
    });
  }
};

TEST_F(RemoteLocate, FindsTheRecordTheLocalTwinFinds) {
  using Values = std::function<std::vector<uint8_t>(const TDataCursor&)>;
  // The values are a function because a record can only be laid out once a cursor gives its size.
  // The hook `before` sets up a range or a filter on the cursor ahead of the search.
  struct Case {
    const char* name;
    const char* order;
    std::vector<int16_t> fields;
    Values values;
    bool caseInsensitive;
    uint16_t partial;
    int32_t expected;  // the ID found; 0: none
    std::function<void(TDataCursor&)> before;
  };
  const auto one = [](std::optional<int32_t> id, std::optional<std::string> name, std::optional<std::string> city) {
    return Values([=](const TDataCursor& c) { return Town(c, id, name, city); });
  };
  // An expected ID follows from the order searched. With partial 3, "bertx" is compared as "ber"
  // only; by name Bernd, bert and Berta all match, and Bernd (4) comes first.
  const std::vector<Case> cases = {
      {"no index on the field", "", {kId}, one(7, {}, {}), false, 0, 7, {}},
      {"active index, any case", "ByName", {kName}, one({}, "ANNA", {}), true, 0, 2, {}},
      {"another index, any case", "", {kName}, one({}, "ANNA", {}), true, 0, 2, {}},
      {"exact case: the index's option differs", "", {kName}, one({}, "Anna", {}), false, 0, 5, {}},
      {"exact case, none", "ByName", {kName}, one({}, "ANNA", {}), false, 0, 0, {}},
      {"leading characters through the index", "ByName", {kName}, one({}, "bertx", {}), true, 3, 4, {}},
      {"leading characters through a filter", "ByCityName", {kName}, one({}, "Ber", {}), false, 3, 4, {}},
      {"two fields, another index", "ByName", {kCity, kName}, one({}, "Carl", "Ulm"), false, 0, 3, {}},
      {"two fields in no index's order", "ByName", {kName, kCity}, one({}, "carl", "Ulm"), true, 0, 3, {}},
      // The first in that index's order, not in the active one (Berta).
      {"leading field of another index", "", {kCity}, one({}, {}, "Ulm"), false, 0, 5, {}},
      {"NULL", "ByName", {kCity}, one({}, {}, {}), false, 0, 4, {}},
      {"a range on the active index", "ByName", {kCity}, one({}, {}, "Ulm"), false, 0, 1,
       [](TDataCursor& cursor) {
         // Without regard to case, the range from "B" to "C" holds Bernd, bert and Berta; "Carl"
         // sorts after "C". Of these only Berta lives in Ulm, so ID 1 is found, where the whole
         // index would give Anna (5).
         const std::vector<uint8_t> low = Town(cursor, {}, "B", {});
         const std::vector<uint8_t> high = Town(cursor, {}, "C", {});
         cursor.SetRange(false, low.data(), 1, high.data(), 1);
       }},
      {"a filter, the active index", "ByName", {kName}, one({}, "anna", {}), true, 0, 5,
       [](TDataCursor& cursor) {
         // The filter hides anna (2), the first match in the index, so the search has to go on to
         // Anna (5).
         cursor.ActivateFilter(cursor.AddFilter(nullptr, "ID > 2", nullptr, false, nullptr, false, false, false, false));
       }},
      {"a filter, another index", "ByName", {kCity}, one({}, {}, "Bonn"), false, 0, 6,
       [](TDataCursor& cursor) {
         // Bonn holds anna (2) and bert (6). The filter hides ID 2, which leaves 6 as the only
         // answer.
         cursor.ActivateFilter(cursor.AddFilter(nullptr, "ID > 2", nullptr, false, nullptr, false, false, false, false));
       }},
      {"none through an index", "ByName", {kName}, one({}, "Zed", {}), true, 0, 0, {}},
      {"none through a filter", "ByName", {kCity, kId}, one(1, {}, "Bonn"), false, 0, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case opens a new pair, so that no index, range or filter of one case reaches the next.
    Cursors both = OpenBoth("towns");
    struct Seen {
      bool found = false;
      int32_t id = -1;
      int32_t recNo = 0;
      int32_t current = 0;
      size_t filters = 0;
      bool operator==(const Seen&) const = default;
    };
    std::vector<Seen> seen;
    // The local cursor goes first: seen[0] is the local result and seen[1] the remote one, as the
    // checks below the loop expect.
    for (TDataCursor* cursor : {both.local.get(), both.remote.get()}) {
      // The index is chosen before the hook runs, because SetRange takes its bounds for the active
      // index.
      cursor->SetIndexName(c.order);
      if (c.before) c.before(*cursor);
      // Somewhere in the table first: a search that finds none stays there.
      std::vector<uint8_t> record(cursor->RecordSize(), 0);
      cursor->SetToBegin();
      cursor->GetNextRecord(record.data());
      cursor->GetNextRecord(record.data());
      const std::vector<uint8_t> values = c.values(*cursor);
      std::vector<uint8_t> out(cursor->RecordSize(), 0);
      Seen s;
      s.found = cursor->Locate(static_cast<int32_t>(c.fields.size()), c.fields.data(), values.data(),
                               c.caseInsensitive, c.partial, out.data());
      // The output buffer is read only after a hit; a miss gives 0, the value that `expected` uses
      // for none.
      s.id = s.found ? PersonId(out.data()) : 0;
      s.recNo = cursor->GetRecNo();
      cursor->GetCurrentRecord(record.data(), false);
      s.current = PersonId(record.data());
      // Counting the filters afterwards shows a temporary filter that only one of the twins left
      // on its cursor.
      s.filters = cursor->Filters().size();
      seen.push_back(s);
    }
    // The local result is held against the fixed ID and the remote one against the local, so both
    // twins being wrong in the same way still fails.
    EXPECT_EQ(seen[0].id, c.expected);
    EXPECT_EQ(seen[1], seen[0]);
    // The found record is the current one.
    if (c.expected != 0) EXPECT_EQ(seen[0].current, c.expected);
  }
}

TEST_F(RemoteLocate, WithoutValuesNothingIsSent) {
  Cursors both = OpenBoth("towns");
  size_t sent = 0;
  // The trace is set after the cursors are opened, so the requests of opening them are not
  // counted.
  remote_->SetOnRemoteTrace([&sent](const TTraceRecord& r) {
    if (r.EventKind == TTraceEventKind::teRequestSent) ++sent;
  });
  remote_->SetRemoteTrace(true);
  const int16_t fields[] = {kName};
  for (TDataCursor* cursor : {both.local.get(), both.remote.get()})
    EXPECT_FALSE(cursor->Locate(1, fields, nullptr, true, 0, nullptr));
  EXPECT_EQ(sent, 0u);
}

}  // namespace
}  // namespace korvex::testing
