// What a remote table and cursor read from a server's replies: the table
// description, result-cursor information and field descriptors, whole and
// damaged (the server's side is tested end to end in engine/server).
#include "engine/core/remote_message.h"
#include "engine/core/tests/cursor_core_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

namespace korvex::testing {
namespace {

// The local cursor on the people table serves as the reference: both tests encode its headers and
// descriptors into a message, let the reading code take them in, and compare the result with what
// `local_` reports.
class CursorRemoteReplies : public CursorFixture {
 protected:
  CursorRemoteReplies() {
    CreatePeople();
    local_ = OpenPeople();
    remoteSession_ = &engine_.CreateSession();
    remoteSession_->SetRemote(true);
    remoteDb_ = std::make_unique<TDataDirectory>(*remoteSession_, std::string(), "Data");
  }
  // The directory was built on the remote session, so it must go before that session is freed.
  // Left to the member destructors it would outlive the session, since those run after this body.
  ~CursorRemoteReplies() override {
    remoteDb_.reset();
    engine_.FreeSession(remoteSession_);
  }

  // A received message holding the items `write` writes.
  TRemoteMessage Received(const std::function<void(TRemoteMessage&)>& write) {
    // The items travel the full way: written, finished into a frame, copied into the buffer of a
    // second message and decoded there. The result therefore holds its own bytes and does not
    // depend on `sent`, which ends with this call.
    TRemoteMessage sent;
    sent.Begin(0);
    write(sent);
    sent.Finish(engine_, engine_.EngineSignatureDigest(), 0, kRemoteEngineVersion, nullptr);
    TRemoteMessage received;
    const std::span<const uint8_t> frame = sent.Frame();
    std::memcpy(received.PrepareReceive(static_cast<uint32_t>(frame.size())).data(), frame.data(), frame.size());
    received.Decode(engine_, nullptr);
    return received;
  }

  // The local people table's description as the server writes it; `damage`
  // may change the images first.
  struct Images {
    TTableFileHeader::Image data, index, blob;
    std::vector<std::vector<uint8_t>> fields, indexes;
  };
  // Each call copies the headers and descriptors anew, so a case can damage its images without
  // touching the open table or the cases after it.
  Images PeopleImages() {
    Images images;
    TDataTable& table = local_->Table();
    images.data = table.DataFile().CopyHeader();
    images.index = local_->GetIndexHeader();
    images.blob = table.BlobFile().CopyHeader();
    for (const TFieldDesc& field : local_->FieldDescs())
      images.fields.emplace_back(field.Bytes().begin(), field.Bytes().end());
    // The bound is inclusive because index 0 is the primary one: with one secondary index the loop
    // takes descriptors 0 and 1.
    for (int i = 0; i <= local_->GetSecondaryIndexCount(); ++i)
      images.indexes.emplace_back(local_->GetIndexDesc(i).Bytes().begin(), local_->GetIndexDesc(i).Bytes().end());
    // Descriptor 31 stands apart from the run of numbered indexes and is appended last, so
    // removing the last element of `indexes` removes this one.
    images.indexes.emplace_back(local_->GetIndexDesc(31).Bytes().begin(), local_->GetIndexDesc(31).Bytes().end());
    return images;
  }
  // The items carry no names, so their order is the format: data header, fields, index header,
  // indexes, BLOB header. When a descriptor is left out, the next item turns up in its place;
  // without descriptor 31 the reader meets the BLOB header there.
  static void WriteDescription(TRemoteMessage& m, const Images& images) {
    m.WriteFlag(false);
    m.WriteFlag(false);
    m.WriteItem(images.data.data(), images.data.size());
    m.WriteShortText("");
    for (const auto& field : images.fields) m.WriteItem(field.data(), field.size());
    m.WriteItem(images.index.data(), images.index.size());
    for (const auto& index : images.indexes) m.WriteItem(index.data(), index.size());
    m.WriteItem(images.blob.data(), images.blob.size());
  }

  std::unique_ptr<TDataCursor> local_;
  TDataSession* remoteSession_ = nullptr;
  std::unique_ptr<TDataDirectory> remoteDb_;
};

TEST_F(CursorRemoteReplies, ATableDescriptionIsTakenWholeOrRefused) {
  // A `code` of 0 means that the description must be accepted.
  struct Case {
    const char* name;
    std::function<void(Images&)> damage;
    uint16_t code;
  };
  const Case cases[] = {
      {"whole", [](Images&) {}, 0},
      {"no fields", [](Images& i) { i.data[kDataFieldCountOffset] = 0; i.data[kDataFieldCountOffset + 1] = 0; },
       KORVEX_REMOTEINVREQUEST},
      {"more fields than sent", [](Images& i) { i.data[kDataFieldCountOffset] = 3; }, KORVEX_REMOTEINVREQUEST},
      {"a short descriptor", [](Images& i) { i.fields[1].pop_back(); }, KORVEX_REMOTEINVREQUEST},
      {"too many indexes", [](Images& i) { i.index[kIndexHeaderSecondaryCountOffset] = 31; }, KORVEX_REMOTEINVREQUEST},
      {"a bad record size", [](Images& i) { i.data[kDataRecordSizeOffset] = 3; }, KORVEX_HEADERCORRUPT},
      {"an index descriptor missing", [](Images& i) { i.indexes.pop_back(); }, KORVEX_REMOTEINVREQUEST},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh images for each case, so damages do not add up.
    Images images = PeopleImages();
    c.damage(images);
    TRemoteMessage reply = Received([&](TRemoteMessage& m) { WriteDescription(m, images); });
    TDataTable table(*remoteDb_, "people", "people", false, false);
    const uint16_t code = CodeOf([&] { table.ReadRemoteState(reply, kRemoteEngineVersion); });
    // A reply that ends early is damaged (15002); an item of the wrong size
    // is refused (11308).
    if (c.code == KORVEX_REMOTEINVREQUEST)
      EXPECT_TRUE(code == KORVEX_REMOTEINVREQUEST || code == KORVEX_UNCOMPRESS) << code;
    else
      EXPECT_EQ(code, c.code);
    // After a refusal nothing is asked of the table's state; the comparisons below apply to the
    // whole description alone.
    if (c.code != 0) continue;
    EXPECT_TRUE(table.IsRemote());
    EXPECT_EQ(table.DataFile().RecordSize(), local_->Table().DataFile().RecordSize());
    EXPECT_EQ(table.IndexFile().GetIndexDesc(1).Bytes(), local_->GetIndexDesc(1).Bytes());
    EXPECT_EQ(table.IndexFile().GetIndexDesc(31).Bytes(), local_->GetIndexDesc(31).Bytes());
  }
}

TEST_F(CursorRemoteReplies, ResultCursorInfoAndFieldDescriptorsAreTaken) {
  TDataCursor cursor(*database_, false);
  TRemoteMessage info = Received([&](TRemoteMessage& m) {
    m.WriteUInt32(77);
    // The name is sent as a path with the table extension, while the cursor is expected to report
    // the bare "Result".
    m.WriteShortText("/some/where/Result" + engine_.TableDataExtension);
    // Exclusive, read-only, temporary files, result: the server's order.
    m.WriteFlag(true);
    // Read-only is the single false among the four flags, so a reader that mixes this position up
    // with a neighbour fails a check below.
    m.WriteFlag(false);
    m.WriteFlag(true);
    m.WriteFlag(true);
  });
  cursor.ReadRemoteCursorInfo(info);
  EXPECT_EQ(cursor.RemoteHandle(), 77u);
  EXPECT_EQ(cursor.TableName(), "Result");
  EXPECT_TRUE(cursor.Modes.Exclusive && cursor.Modes.TemporaryFiles && cursor.Modes.ResultCursor);
  EXPECT_FALSE(cursor.Modes.ReadOnly);
  EXPECT_FALSE(cursor.Modes.QueryCursor);

  const Images images = PeopleImages();
  TRemoteMessage defs = Received([&](TRemoteMessage& m) {
    // The count goes ahead of the descriptors and tells the reader how many items to take.
    m.WriteUInt16(static_cast<uint16_t>(images.fields.size()));
    for (const auto& field : images.fields) m.WriteItem(field.data(), field.size());
  });
  cursor.ReadRemoteFieldDefs(defs, kRemoteEngineVersion);
  ASSERT_EQ(cursor.FieldDescs().size(), local_->FieldDescs().size());
  for (size_t i = 0; i < images.fields.size(); ++i) {
    EXPECT_EQ(cursor.FieldDescs()[i].Type(), local_->FieldDescs()[i].Type());
    EXPECT_EQ(cursor.FieldDescs()[i].StorageSize(), local_->FieldDescs()[i].StorageSize());
  }

  // A computed field whose expression item is not as long as announced, and
  // a count beyond the items, are refused.
  std::vector<uint8_t> computed = images.fields[0];
  // With the computed mark set, the descriptor is followed by a length and the expression itself.
  // Here 10 bytes are announced and 3 are sent.
  computed[kFieldDescComputedOffset] = 1;
  TRemoteMessage badForm = Received([&](TRemoteMessage& m) {
    m.WriteUInt16(1);
    m.WriteItem(computed.data(), computed.size());
    m.WriteUInt32(10);
    m.WriteItem("abc", 3);
  });
  EXPECT_EQ(CodeOf([&] { cursor.ReadRemoteFieldDefs(badForm, kRemoteEngineVersion); }), KORVEX_REMOTEINVREQUEST);
  // Five descriptors are announced and one is sent, so the message runs out during the second
  // read. That gives the error for a damaged message, not the one for a refused item.
  TRemoteMessage truncated = Received([&](TRemoteMessage& m) {
    m.WriteUInt16(5);
    m.WriteItem(images.fields[0].data(), images.fields[0].size());
  });
  EXPECT_EQ(CodeOf([&] { cursor.ReadRemoteFieldDefs(truncated, kRemoteEngineVersion); }), KORVEX_UNCOMPRESS);
  // The descriptors read before stay as they were.
  EXPECT_EQ(cursor.FieldDescs().size(), local_->FieldDescs().size());
}

}  // namespace
}  // namespace korvex::testing
