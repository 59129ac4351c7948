// Maintenance requests from a client that does not hold to the rules:
// table structures with sizes, counts and descriptors no table can have,
// and damaged filter expressions, are refused (or, for an expression that
// still reads as one, run as any other), and the session serves on.
#include "engine/expr/exp_parser.h"
#include "engine/expr/exp_serialize.h"
#include "engine/server/tests/maintenance_client.h"

#include <functional>
#include <string>
#include <vector>

namespace korvex {
namespace {

using testing::RawClient;
using testing::StructureEdit;

// Adds nothing to the fixture. The tests use its local session (cursor_, local_) to supply sound
// structures and expressions and to check the outcome, while the client from OpenRemote sends the
// requests.
class HostileMaintenance : public testing::ServerCursorFixture {};

TEST_F(HostileMaintenance, StructuresNoTableCanHaveAreRefusedAndLeaveNothingBehind) {
  Remote r = OpenRemote("Worker");
  ASSERT_EQ(WithHandle(*r.client, REQUEST_CREATECURSOR, r.database), 0);
  // A second cursor, created but not opened; every create and alter request below goes out on its
  // handle.
  const uint32_t closed = RawClient::DecodeHandle(r.client->LastItems().at(0));
  using Descriptors = std::function<void(std::vector<TFieldDesc>&, std::vector<TIndexDesc>&)>;
  const auto sizes = [](uint32_t page, uint32_t block) { return StructureEdit{.indexPageSize = page, .blobBlockSize = block}; };
  // The two sizes keep their defaults of 1024 and 512 here, while `sizes` leaves the descriptors
  // as the cursor gives them, so a case spoils one part only.
  const auto descriptors = [](Descriptors edit) { return StructureEdit{.descriptors = std::move(edit)}; };
  struct Case {
    const char* what;
    StructureEdit edit;
    int32_t stopWords = -1;
  };
  // WriteStructure sends at most 70000 words, so the count 0x7FFFFFFF runs past the end of the
  // message, while 65536 is followed by all its words and has to be refused for the count itself.
  // The index list starts with the primary one: resized to 32, it goes out as 31 secondary
  // indexes.
  const Case cases[] = {
      {"index page size 0", sizes(0, 512)},
      {"index page size 4 GiB", sizes(0xFFFFFFFF, 512)},
      {"BLOB block size 0", sizes(1024, 0)},
      {"BLOB block size 2 GiB", sizes(1024, 0x7FFFFFFF)},
      {"more stop words than the message holds", {}, 0x7FFFFFFF},
      {"more stop words than any list may have", {}, 65536},
      {"no fields", descriptors([](auto& fields, auto&) { fields.clear(); })},
      {"1024 fields", descriptors([](auto& fields, auto&) { fields.resize(1024, fields.front()); })},
      {"31 secondary indexes", descriptors([](auto&, auto& indexes) { indexes.resize(32, indexes.back()); })},
      {"a text of 60000 characters", descriptors([](auto& fields, auto&) { fields.back().SetDeclaredSize(60000); })},
      {"a field of no known type", descriptors([](auto& fields, auto&) { fields.back().SetType(0xEE); })},
      {"a secondary index of bytes 0xFF",
       descriptors([](auto&, auto& indexes) { indexes.back().Bytes().fill(0xFF); })},
      {"a primary index of bytes 0xFF",
       descriptors([](auto&, auto& indexes) { indexes.front().Bytes().fill(0xFF); })},
  };
  for (const bool alter : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(alter ? "alter: " : "create: ") + c.what);
      const int code = WithHandle(*r.client, alter ? REQUEST_ALTERTABLE : REQUEST_CREATETABLE, closed,
                                  [&](TRemoteMessage& m) {
                                    m.WriteShortText(alter ? "people" : "hostile");
                                    // Only a create has this flag after the name; for an alter,
                                    // WriteStructure adds two flags of its own further on.
                                    if (!alter) m.WriteFlag(false);
                                    testing::WriteStructure(m, *cursor_, alter, false, "", c.stopWords, c.edit);
                                  });
      EXPECT_NE(code, 0);
      EXPECT_NE(code, -1);  // an error reply, not a closed connection
    }
  }
  // A create refused halfway must not leave a table under the name it asked for.
  EXPECT_FALSE(local_->TableExists("hostile", false, false));
  // The people table kept its structure and records; the session serves on.
  cursor_->CloseCursor();
  cursor_->OpenCursor();
  EXPECT_EQ(cursor_->GetRecordCount(), kPeople);
  EXPECT_EQ(cursor_->FieldDescs().size(), 2u);
  // The handle that carried the 26 refused requests now creates a table from the same items
  // unedited, so the refusals left the cursor usable.
  EXPECT_EQ(WithHandle(*r.client, REQUEST_CREATETABLE, closed, [&](TRemoteMessage& m) {
              m.WriteShortText("sound"), m.WriteFlag(false);
              testing::WriteStructure(m, *cursor_, false, false, "");
            }),
            0);
  EXPECT_TRUE(local_->TableExists("sound", false, false));
}

TEST_F(HostileMaintenance, AnExpressionDamagedAnywhereIsRefusedOrRunsAsAnyOther) {
  Remote r = OpenRemote("Worker");
  TExpressionParser& parser = cursor_->ExpressionParser();
  parser.SetText("ID + 2 > 3 OR UPPER(NAME) IN ('A')", 1, 1);
  // ParseExpression starts from the current token, so the first one is fetched beforehand.
  parser.NextToken();
  TExpTree tree = parser.ParseExpression(kFilterParseOptions);
  std::vector<uint8_t> sound;
  SerializeExpression(tree.get(), sound);
  // The size sent is that of the bytes that follow, so a shortened stream ends early as an
  // expression while the message around it stays whole.
  const auto add = [&](const std::vector<uint8_t>& bytes) {
    return WithHandle(*r.client, REQUEST_ADDEXPRFILTER, r.cursor, [&](TRemoteMessage& m) {
      m.WriteUInt32(static_cast<uint32_t>(bytes.size())), m.WriteItem(bytes.data(), bytes.size());
      m.WriteFlag(false), m.WriteFlag(false), m.WriteFlag(false);
    });
  };
  const auto atPosition = [&](uint16_t code, uint32_t filter) {
    return WithHandle(*r.client, code, r.cursor, [&](TRemoteMessage& m) { Position(r)(m), m.WriteUInt32(filter); });
  };
  // Every third byte replaced (by 0xFF or by its value plus one, by
  // turns), then the stream cut at every seventh length.
  std::vector<std::vector<uint8_t>> damaged;
  for (size_t i = 0; i < sound.size(); i += 3) {
    damaged.push_back(sound);
    // Offsets 0, 6, 12 become 0xFF and 3, 9, 15 go up by one. A byte that is 0xFF already takes
    // the second way and wraps to 0, so every copy differs from the sound stream.
    damaged.back()[i] = i % 2 == 0 && sound[i] != 0xFF ? uint8_t{0xFF} : static_cast<uint8_t>(sound[i] + 1);
  }
  // Lengths 1, 8, 15 and so on, always short of the full size, so the sound stream is not among
  // the damaged ones.
  for (size_t length = 1; length < sound.size(); length += 7)
    damaged.emplace_back(sound.begin(), sound.begin() + static_cast<std::ptrdiff_t>(length));
  size_t accepted = 0;
  for (const std::vector<uint8_t>& bytes : damaged) {
    SCOPED_TRACE(std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    const int code = add(bytes);
    // Without a connection every later exchange would fail too, so the test stops here.
    ASSERT_NE(code, -1);
    if (code != 0) continue;
    ++accepted;
    // Taken as an expression: it is built and dropped as any other filter.
    const uint32_t filter = RawClient::DecodeHandle(r.client->LastItems().at(0));
    // An error reply is allowed, since a damaged expression may be taken and still fail when put
    // to use; the drop after it must succeed either way.
    ASSERT_NE(atPosition(REQUEST_ACTIVATEFILTER, filter), -1);
    ASSERT_EQ(atPosition(REQUEST_DROPFILTER, 0), 0);
  }
  // At least one damaged stream must have been refused; a server that takes them all fails here.
  EXPECT_LT(accepted, damaged.size());
  // On the same connection and cursor the undamaged expression must still be added, and its
  // activation must succeed outright.
  ASSERT_EQ(add(sound), 0);
  EXPECT_EQ(atPosition(REQUEST_ACTIVATEFILTER, RawClient::DecodeHandle(r.client->LastItems().at(0))), 0);
}

}  // namespace
}  // namespace korvex
