// The main port's BLOB requests against the loopback server: BLOBs opened,
// read, written, cut and freed through the server's cursor, changed BLOBs
// posted with an append and a change and read back by a local cursor, the
// copy of a record with its BLOBs, hostile handles and lengths refused, and
// the update right guarding writes into an open BLOB.
#include "engine/core/data_cursor.h"
#include "engine/core/request_codes.h"
#include "engine/core/tests/cursor_core_fixture.h"
#include "engine/server/tests/server_cursor_fixture.h"
#include "engine/support/engine_error.h"
#include "platform/core/byte_codec.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace korvex {
namespace {

using testing::RawClient;

// The table "memos": ID INTEGER, NOTES MEMO, DATA BLOB.
constexpr uint16_t kIdAt = 25;
// A field is one byte that tells whether it has a value, followed by its data. ID starts at 25 and
// takes 1 + 4 bytes, so NOTES starts at 30; NOTES takes 1 + 8 bytes, so DATA starts at 39. These
// offsets must agree with the definition built in SetUp.
constexpr uint16_t kNotesAt = 30;
constexpr uint16_t kDataAt = 39;
// Field numbers as the table definition assigns them. Requests name a field by its number, while
// the offsets above address the record image.
constexpr uint16_t kNotes = 2;
constexpr uint16_t kData = 3;
// SetUp stores the IDs 1 to 3. The tests use 50 and above for records of their own, so the two do
// not collide.
constexpr int kMemos = 3;

// The partial reads depend on this layout: "number" starts at offset 5 and is 6 bytes long, and
// the first 9 bytes are "memo numb".
std::string MemoText(int id) { return "memo number " + std::to_string(id); }

// A BLOB change of a record write: the buffer's reference and its contents
// (`length` other than the contents' size makes a lying entry).
struct Change {
  // The value that opening the BLOB put into the record image, as Reference reads it. The server
  // finds the buffer to fill by it.
  int32_t reference;
  std::string contents;
  std::optional<int32_t> length = {};
  // Sent as it stands; the append of the cloned record is the one place here that sets it to 1.
  uint32_t state = 0;
};

class BlobRequests : public testing::ServerCursorFixture {
 protected:
  void SetUp() override {
    // The base must come first, because the table is made through local_, the session it provides.
    ServerCursorFixture::SetUp();
    TTableDefinition definition;
    definition.Fields.push_back(testing::MakeField(1, "ID", kFieldInteger, 0, 0, 4, kIdAt));
    definition.Fields.push_back(testing::MakeField(2, "NOTES", kFieldBlob, kSubtypeMemo, 0, 8, kNotesAt));
    definition.Fields.push_back(testing::MakeField(3, "DATA", kFieldBlob, 0, 0, 8, kDataAt));
    definition.Indexes.push_back(TIndexDesc::DefaultPrimary());
    definition.Options.IndexPageSize = 1024;
    definition.Options.BlobBlockSize = 512;
    TDataTable& table = local_->CreateTable("memos", definition, false);
    // The table is closed again straight after its creation, and the fixture then reaches it
    // through a cursor of the same session.
    local_->CloseTable(table, false, false, false, false);
    memos_ = std::make_unique<TDataCursor>(*local_, false);
    memos_->SetTableName("memos");
    memos_->OpenCursor();
    for (int id = 1; id <= kMemos; ++id) {
      std::vector<uint8_t> record = NewRecord(id);
      uint32_t size = 0;
      // The order is fixed: opening for writing puts the buffer's reference into the record,
      // PutBlob fills that buffer, and AppendRecord stores the record together with it. DATA is
      // not opened, so it stays NULL in these records.
      memos_->OpenBlob(kNotes, record.data(), TDataCursor::kBlobModeWrite, false, true, size);
      const std::string text = MemoText(id);
      memos_->PutBlob(kNotes, record.data(), 0, reinterpret_cast<const uint8_t*>(text.data()),
                      static_cast<uint32_t>(text.size()), false);
      memos_->AppendRecord(record.data(), true, true, false, false, false);
    }
  }
  void TearDown() override {
    // The cursor works on the base fixture's session, so it has to be gone before the base is torn
    // down.
    memos_.reset();
    ServerCursorFixture::TearDown();
  }

  // A record of zeros has NULL in each field. ID then gets its value byte at 25 and its number in
  // the four bytes from 26. The record size comes from memos_, so the cursor must be open before
  // this is called.
  std::vector<uint8_t> NewRecord(int32_t id) const {
    std::vector<uint8_t> record(memos_->RecordSize(), 0);
    record[kIdAt] = 1;
    varnis::platform::EncodeFixed32(record.data() + kIdAt + 1, static_cast<uint32_t>(id));
    return record;
  }
  static int32_t Word(const std::string& record, size_t at) {
    return static_cast<int32_t>(varnis::platform::DecodeFixed32(reinterpret_cast<const uint8_t*>(record.data()) + at));
  }
  // The reference follows the field's value byte, so it is read at 31 for NOTES and at 40 for
  // DATA. While a BLOB is open through the server the number is negative.
  static int32_t Reference(const std::string& record, uint16_t field) {
    return Word(record, (field == kNotes ? kNotesAt : kDataAt) + 1);
  }
  // Uses at(), so an image too short for the field throws instead of reading past its end.
  static bool IsNull(const std::string& record, uint16_t field) {
    return record.at(field == kNotes ? kNotesAt : kDataAt) == '\0';
  }

  // The memos by ID as a local cursor reads them ("<null>" for a NULL
  // field).
  std::map<int32_t, std::string> LocalMemos(uint16_t field = kNotes) {
    std::map<int32_t, std::string> memos;
    std::vector<uint8_t> record(memos_->RecordSize());
    // The records are changed through the server's cursors, so this cursor refreshes itself before
    // it walks the table from the beginning.
    memos_->Refresh();
    memos_->SetToBegin();
    while (memos_->GetNextRecord(record.data()) == 0) {
      const int32_t id = static_cast<int32_t>(varnis::platform::DecodeFixed32(record.data() + kIdAt + 1));
      if (record[field == kNotes ? kNotesAt : kDataAt] == 0) {
        memos[id] = "<null>";
        continue;
      }
      uint32_t size = 0;
      memos_->OpenBlob(field, record.data(), TDataCursor::kBlobModeRead, false, false, size);
      // Opening reports the size, so the text gets its full length before GetBlob writes into it.
      std::string text(size, '\0');
      uint32_t read = 0;
      memos_->GetBlob(field, record.data(), 0, reinterpret_cast<uint8_t*>(text.data()), size, read, false);
      // Each buffer is given back before the next record is read, because a cursor may hold just a
      // limited number of open BLOBs.
      memos_->FreeBlob(field, record.data(), false);
      memos[id] = text;
    }
    return memos;
  }

  // A client's cursor on the memos.
  Remote OpenMemos(std::string_view user) {
    // Each step needs the handle from the one before it: login, database, cursor, and then the
    // table opened in that cursor. A step that fails is reported by its expectation.
    Remote r;
    r.client = LoggedIn(user);
    r.database = Open(*r.client, "Data");
    EXPECT_EQ(WithHandle(*r.client, REQUEST_CREATECURSOR, r.database), 0);
    r.cursor = RawClient::DecodeHandle(r.client->LastItems().at(0));
    EXPECT_EQ(WithHandle(*r.client, REQUEST_OPENCURSOR, r.cursor,
                         [](TRemoteMessage& m) {
                           m.WriteShortText("memos");
                           m.WriteFlag(false);
                           m.WriteFlag(false);
                         }),
              0);
    // The reply ends with the cursor's state and one further item, so the state begins at the size
    // less 1 less kStateItems. Position sends the kept state along with the next request.
    KeepState(r, r.client->LastItems().size() - 1 - kStateItems);
    return r;
  }
  // The next record of the client's cursor; with `lock` an edit of it
  // starts.
  static std::string Next(Remote& r, bool lock = false) {
    // Asks for one record from the kept position. A failure and the end of the table both give an
    // empty string, so callers check for that before they read the ID.
    if (WithHandle(*r.client, REQUEST_GETNEXTRECORD, r.cursor,
                   [&](TRemoteMessage& m) { Position(r)(m), m.WriteInt32(1); }) != 0)
      return {};
    KeepState(r, 1);
    // The reply holds one item, then the state, then the record image. The image is copied,
    // because the next request replaces the client's last items.
    std::string record = r.client->LastItems().at(1 + kStateItems);
    if (!lock) return record;
    // The edit starts with a second request, which sends the image just read and sets the flag.
    // The state and the image of this later reply are the ones to go on with.
    if (WithHandle(*r.client, REQUEST_GETCURRECORD, r.cursor,
                   [&](TRemoteMessage& m) { Position(r)(m), Item(m, record), m.WriteFlag(true); }) != 0)
      return {};
    KeepState(r, 1);
    return r.client->LastItems().at(1 + kStateItems);
  }
  // Opens the field's BLOB in `record`, which takes the reply's image;
  // the contents go to `contents`.
  static int OpenBlob(Remote& r, uint16_t field, std::string& record, uint8_t mode, std::string* contents = nullptr) {
    const int code = WithHandle(*r.client, REQUEST_OPENBLOB, r.cursor, [&](TRemoteMessage& m) {
      // The comma operator evaluates from left to right, so the items go into the message in the
      // order in which they are written here.
      m.WriteUInt16(field), Item(m, record), m.WriteUInt8(mode), m.WriteFlag(false), m.WriteFlag(true);
    });
    // A refused opening leaves record and contents as they were.
    if (code != 0) return code;
    const auto& items = r.client->LastItems();
    // The caller's image must be replaced, because it is the reply's image that names the server's
    // buffer, and later requests on this BLOB find the buffer through it.
    record = items.at(0);
    const int32_t size = Int(items.at(1));
    // The contents travel in the same reply as a third item, which is left out for an empty BLOB;
    // taking at(2) without looking at the size would throw.
    EXPECT_EQ(items.size(), size > 0 ? 3u : 2u);
    if (contents != nullptr) *contents = size > 0 ? items.at(2) : "";
    return code;
  }
  // A request on the open BLOB of `field` in `record`; `more` writes the
  // items after the record image.
  static int OnBlob(Remote& r, uint16_t code, uint16_t field, const std::string& record,
                    const std::function<void(TRemoteMessage&)>& more) {
    return WithHandle(*r.client, code, r.cursor, [&](TRemoteMessage& m) {
      m.WriteUInt16(field), Item(m, record);
      more(m);
    });
  }
  static std::string ReadBlob(Remote& r, uint16_t field, const std::string& record, uint32_t offset,
                              uint32_t length) {
    // A refusal gives a text that no memo contains, so the comparison in the test fails visibly.
    // The length item of the reply must match the bytes that follow it.
    if (OnBlob(r, REQUEST_GETBLOB, field, record, [&](TRemoteMessage& m) {
          m.WriteUInt32(offset), m.WriteUInt32(length), m.WriteFlag(false);
        }) != 0)
      return "<error>";
    const auto& items = r.client->LastItems();
    EXPECT_EQ(static_cast<size_t>(Int(items.at(0))), items.at(1).size());
    return items.at(1);
  }
  static int32_t BlobSize(Remote& r, uint16_t field, const std::string& record) {
    // A refusal comes back as the negative error code, which cannot be confused with a size.
    const int code = OnBlob(r, REQUEST_GETBLOBSIZE, field, record, [](TRemoteMessage& m) { m.WriteFlag(false); });
    return code == 0 ? Int(r.client->LastItems().at(0)) : -code;
  }
  // The changed BLOBs list that ends an append or a change.
  static void Changes(TRemoteMessage& m, const std::vector<Change>& changes, int32_t count = -1) {
    // The count normally matches the list; giving one lets a test announce more entries than it
    // sends.
    m.WriteUInt32(count >= 0 ? static_cast<uint32_t>(count) : static_cast<uint32_t>(changes.size()));
    for (const Change& c : changes) {
      const int32_t length = c.length.value_or(static_cast<int32_t>(c.contents.size()));
      m.WriteInt32(c.reference), m.WriteUInt32(c.state), m.WriteInt32(length);
      // The bytes are left out when there are none and the length is not positive. The change
      // {handle, "", -5} therefore ends after its length, while an empty text with a positive
      // length would still write an empty item.
      if (length > 0 || !c.contents.empty()) Item(m, c.contents);
    }
  }
  static int Append(Remote& r, const std::string& record, const std::vector<Change>& changes) {
    return WithHandle(*r.client, REQUEST_APPENDRECORD, r.cursor, [&](TRemoteMessage& m) {
      Position(r)(m), Item(m, record), m.WriteFlag(true), Changes(m, changes);
    });
  }
  // A change sends one flag more than an append between the record and the list, so the two
  // requests cannot share their items.
  static int Modify(Remote& r, const std::string& record, const std::vector<Change>& changes) {
    return WithHandle(*r.client, REQUEST_MODIFYRECORD, r.cursor, [&](TRemoteMessage& m) {
      Position(r)(m), Item(m, record), m.WriteFlag(true), m.WriteFlag(true), Changes(m, changes);
    });
  }
  // Pointer and size are passed together, so zero bytes inside an image or a text are sent too.
  static void Item(TRemoteMessage& m, const std::string& bytes) { m.WriteItem(bytes.data(), bytes.size()); }
  std::string Image(int32_t id) const {
    const std::vector<uint8_t> record = NewRecord(id);
    return std::string(record.begin(), record.end());
  }

  std::unique_ptr<TDataCursor> memos_;
};

TEST_F(BlobRequests, ABlobIsOpenedReadWrittenCutAndFreedThroughTheServer) {
  Remote r = OpenMemos("Worker");
  std::string record = Next(r);
  ASSERT_FALSE(record.empty());
  // The ID is taken from the record that arrived, so the test does not depend on the order in
  // which the cursor delivers the memos.
  const int32_t id = Word(record, kIdAt + 1);

  // Read: the whole contents come with the opening, parts by offset.
  std::string contents;
  ASSERT_EQ(OpenBlob(r, kNotes, record, TDataCursor::kBlobModeRead, &contents), 0);
  EXPECT_EQ(contents, MemoText(id));
  EXPECT_LT(Reference(record, kNotes), 0);  // the field names the server's buffer
  EXPECT_EQ(BlobSize(r, kNotes, record), static_cast<int32_t>(contents.size()));
  EXPECT_EQ(ReadBlob(r, kNotes, record, 5, 6), "number");
  // A length beyond the end is cut to what is left, and an offset exactly at the end gives an
  // empty text; neither is an error.
  EXPECT_EQ(ReadBlob(r, kNotes, record, 7, 1000), contents.substr(7));
  EXPECT_EQ(ReadBlob(r, kNotes, record, static_cast<uint32_t>(contents.size()), 10), "");
  // A reading buffer takes no writes.
  ASSERT_EQ(OnBlob(r, REQUEST_PUTBLOB, kNotes, record,
                   [](TRemoteMessage& m) { m.WriteUInt32(0), m.WriteUInt32(1), Item(m, "X"), m.WriteFlag(false); }),
            0);
  // The write was answered with 0 all the same, so only the unchanged first letter shows that it
  // had no effect.
  EXPECT_EQ(ReadBlob(r, kNotes, record, 0, 1), "m");
  // Freed, its handle names nothing any more.
  ASSERT_EQ(OnBlob(r, REQUEST_FREEBLOB, kNotes, record, [](TRemoteMessage& m) { m.WriteFlag(false); }), 0);
  EXPECT_EQ(BlobSize(r, kNotes, record), -KORVEX_INVALIDBLOBHANDLE);

  // Written and cut on the server, then posted by a change without a
  // changed-BLOBs list: the buffer is the server's own.
  record = Next(r, true);
  ASSERT_FALSE(record.empty());
  const int32_t edited = Word(record, kIdAt + 1);
  ASSERT_EQ(OpenBlob(r, kNotes, record, TDataCursor::kBlobModeWrite), 0);
  ASSERT_EQ(OnBlob(r, REQUEST_PUTBLOB, kNotes, record,
                   [](TRemoteMessage& m) { m.WriteUInt32(0), m.WriteUInt32(4), Item(m, "MEMO"), m.WriteFlag(false); }),
            0);
  // Each write or cut replies with a record image, and the next request is sent with that one.
  record = r.client->LastItems().at(0);
  ASSERT_EQ(OnBlob(r, REQUEST_TRUNCATEBLOB, kNotes, record, [](TRemoteMessage& m) { m.WriteUInt32(9), m.WriteFlag(false); }),
            0);
  record = r.client->LastItems().at(0);
  // "MEMO" replaced the first four bytes, and the cut left nine, so the digit and the last three
  // bytes before it are gone.
  EXPECT_EQ(ReadBlob(r, kNotes, record, 0, 100), "MEMO numb");
  // Growing past the end fills with zeros.
  ASSERT_EQ(OnBlob(r, REQUEST_PUTBLOB, kNotes, record,
                   [](TRemoteMessage& m) { m.WriteUInt32(11), m.WriteUInt32(1), Item(m, "!"), m.WriteFlag(false); }),
            0);
  record = r.client->LastItems().at(0);
  // Nine bytes were left, the gap at offsets 9 and 10 is filled with zeros, and "!" lands at 11,
  // which makes 12 bytes. The length is given because a plain C string would end at the first
  // zero.
  const std::string written = std::string("MEMO numb\0\0!", 12);
  EXPECT_EQ(ReadBlob(r, kNotes, record, 0, 100), written);
  ASSERT_EQ(Modify(r, record, {}), 0);
  EXPECT_EQ(LocalMemos()[edited], written);
  EXPECT_EQ(WithHandle(*r.client, REQUEST_FREEALLBLOBS, r.cursor, [](TRemoteMessage& m) { m.WriteFlag(true); }), 0);
  EXPECT_EQ(BlobSize(r, kNotes, record), -KORVEX_INVALIDBLOBHANDLE);
}

TEST_F(BlobRequests, ChangedBlobsPostedWithAnAppendAndAChangeAreStored) {
  Remote r = OpenMemos("Worker");
  // Append: both BLOBs opened for writing on the new record; the memo gets
  // contents, the other BLOB an empty change and stays NULL.
  std::string record = Image(50);
  // The second opening goes out with the image that the first one returned, so record ends up with
  // the references of both buffers.
  ASSERT_EQ(OpenBlob(r, kNotes, record, TDataCursor::kBlobModeWrite), 0);
  ASSERT_EQ(OpenBlob(r, kData, record, TDataCursor::kBlobModeWrite), 0);
  const std::string big(3000, 'b');  // several blocks
  // The server writes its handles into the record the client sends.
  std::string sent = record;
  // 18 bytes from offset 30 cover both BLOB fields, twice 1 + 8. The record is sent with both of
  // them NULL, so the list of changes alone leads the server to the buffers.
  std::fill_n(sent.begin() + kNotesAt, 18, '\0');
  ASSERT_EQ(Append(r, sent, {{Reference(record, kNotes), big}, {Reference(record, kData), ""}}), 0);
  // The reply to an append or a change starts with the state, hence the offset 0 where the replies
  // with a record use 1.
  KeepState(r, 0);
  EXPECT_EQ(LocalMemos()[50], big);
  EXPECT_EQ(LocalMemos(kData)[50], "<null>");
  ASSERT_EQ(WithHandle(*r.client, REQUEST_FREEALLBLOBS, r.cursor, [](TRemoteMessage& m) { m.WriteFlag(true); }), 0);

  // Change: the appended record's memo replaced by a shorter one.
  ASSERT_EQ(WithHandle(*r.client, REQUEST_GETCURRECORD, r.cursor,
                       [&](TRemoteMessage& m) {
                         // The image sent is all zeros, so what comes back is the record the
                         // cursor stands on after the append; the check of ID 50 confirms it.
                         Position(r)(m), Item(m, std::string(record.size(), '\0')), m.WriteFlag(false);
                       }),
            0);
  record = r.client->LastItems().at(1 + kStateItems);
  ASSERT_EQ(Word(record, kIdAt + 1), 50);
  // The same record is asked for once more, now with the flag set, because a change needs an edit
  // that has been started.
  ASSERT_EQ(WithHandle(*r.client, REQUEST_GETCURRECORD, r.cursor,
                       [&](TRemoteMessage& m) { Position(r)(m), Item(m, record), m.WriteFlag(true); }),
            0);
  ASSERT_EQ(OpenBlob(r, kNotes, record, TDataCursor::kBlobModeWrite), 0);
  ASSERT_EQ(Modify(r, record, {{Reference(record, kNotes), "short"}}), 0);
  KeepState(r, 0);
  EXPECT_EQ(LocalMemos()[50], "short");

  // Read back through the server, the other memos untouched.
  ASSERT_EQ(WithHandle(*r.client, REQUEST_GETCURRECORD, r.cursor,
                       [&](TRemoteMessage& m) {
                         Position(r)(m), Item(m, std::string(record.size(), '\0')), m.WriteFlag(false);
                       }),
            0);
  record = r.client->LastItems().at(1 + kStateItems);
  std::string contents;
  ASSERT_EQ(OpenBlob(r, kNotes, record, TDataCursor::kBlobModeRead, &contents), 0);
  EXPECT_EQ(contents, "short");
  // One pass over the table serves the whole loop, where calling LocalMemos for each ID would read
  // all memos again.
  const auto memos = LocalMemos();
  for (int id = 1; id <= kMemos; ++id) EXPECT_EQ(memos.at(id), MemoText(id));
}

TEST_F(BlobRequests, AClonedRecordCarriesItsBlobsAndIsAppendedWithThem) {
  Remote r = OpenMemos("Worker");
  ASSERT_FALSE(Next(r).empty());
  ASSERT_EQ(WithHandle(*r.client, REQUEST_CLONECURRECORD, r.cursor, [&](TRemoteMessage& m) { Position(r)(m); }), 0);
  const auto& items = r.client->LastItems();
  // The reply is one code, the state and the record, followed by a size and the bytes for each
  // BLOB that has a value. DATA is NULL and adds nothing, so two items follow the record.
  ASSERT_EQ(items.size(), 2 + kStateItems + 2);  // one non-NULL BLOB: its size and bytes
  EXPECT_EQ(Int(items.at(0)), 0);
  // The image is copied out of the reply, because it gets a new ID below and has to survive the
  // requests that follow.
  std::string record = items.at(1 + kStateItems);
  const int32_t source = Word(record, kIdAt + 1);
  EXPECT_EQ(Int(items.at(2 + kStateItems)), static_cast<int32_t>(MemoText(source).size()));
  EXPECT_EQ(items.at(3 + kStateItems), MemoText(source));
  ASSERT_LT(Reference(record, kNotes), 0);
  EXPECT_TRUE(IsNull(record, kData));

  // The copy under a new ID, its memo as the client changed it; the
  // client keeps the copy's buffers auto-free (state 1).
  varnis::platform::EncodeFixed32(reinterpret_cast<uint8_t*>(record.data()) + kIdAt + 1, 60);
  // The empty braces leave the length unset, so the size of the contents is sent, and the 1 is the
  // state.
  ASSERT_EQ(Append(r, record, {{Reference(record, kNotes), "copied and changed", {}, 1}}), 0);
  const auto memos = LocalMemos();
  EXPECT_EQ(memos.at(60), "copied and changed");
  EXPECT_EQ(memos.at(source), MemoText(source));
  // The copy's buffers went with the write.
  EXPECT_EQ(BlobSize(r, kNotes, record), -KORVEX_INVALIDBLOBHANDLE);
}

TEST_F(BlobRequests, HostileHandlesAndLengthsAreRefused) {
  Remote r = OpenMemos("Worker");
  // The record is taken with an edit started, so the refusals of REQUEST_MODIFYRECORD below come
  // from what is posted and not from the lack of an edit.
  std::string record = Next(r, true);
  ASSERT_FALSE(record.empty());
  const int32_t id = Word(record, kIdAt + 1);
  // DATA is opened for reading through a second image, which leaves record with the one reference
  // to the NOTES buffer.
  std::string reading = record;
  ASSERT_EQ(OpenBlob(r, kData, reading, TDataCursor::kBlobModeRead), 0);
  ASSERT_EQ(OpenBlob(r, kNotes, record, TDataCursor::kBlobModeWrite), 0);
  const int32_t handle = Reference(record, kNotes);
  const std::string shortRecord(record.size() - 1, '\0');
  std::string forged = record;  // a handle the cursor never gave out
  // The number is lowered by 4096, so it is still negative like a real reference but names no
  // buffer. The value byte in front of it is left as it was.
  varnis::platform::EncodeFixed32(reinterpret_cast<uint8_t*>(forged.data()) + kNotesAt + 1,
                                  static_cast<uint32_t>(handle - (1 << 12)));
  struct Case {
    const char* what;
    uint16_t code;
    int expected;
    std::function<void(TRemoteMessage&)> items;
  };
  // The image is captured by reference, as the images live until the end of the test; more is
  // captured by value, as it may be a temporary of the row being built.
  auto blob = [&](const std::string& image, const std::function<void(TRemoteMessage&)>& more) {
    return [&image, more](TRemoteMessage& m) { m.WriteUInt16(kNotes), Item(m, image), more(m); };
  };
  auto flag = [](TRemoteMessage& m) { m.WriteFlag(false); };
  // The low 16 bits of 0x10002 are 2, the number of NOTES, so a server that merely cut the number
  // down would open that field. The read with a forged handle also asks for the largest length and
  // still gets the error for the handle, so the handle is judged first.
  const Case cases[] = {
      {"open: short image", REQUEST_OPENBLOB, KORVEX_REMOTEINVREQUEST,
       blob(shortRecord, [](TRemoteMessage& m) { m.WriteUInt8(1), m.WriteFlag(false); })},
      {"open: unknown mode", REQUEST_OPENBLOB, KORVEX_REMOTEINVREQUEST,
       blob(record, [](TRemoteMessage& m) { m.WriteUInt8(9), m.WriteFlag(false); })},
      {"open: field number beyond 16 bits", REQUEST_OPENBLOB, KORVEX_REMOTEINVREQUEST,
       [&](TRemoteMessage& m) { m.WriteUInt32(0x10002), Item(m, record), m.WriteUInt8(1), m.WriteFlag(false); }},
      {"size: forged handle", REQUEST_GETBLOBSIZE, KORVEX_INVALIDBLOBHANDLE, blob(forged, flag)},
      {"read: forged handle", REQUEST_GETBLOB, KORVEX_INVALIDBLOBHANDLE,
       blob(forged, [](TRemoteMessage& m) { m.WriteUInt32(0), m.WriteUInt32(0xFFFFFFFF), m.WriteFlag(false); })},
      {"write: length beyond the bytes", REQUEST_PUTBLOB, KORVEX_REMOTEINVREQUEST,
       blob(record, [](TRemoteMessage& m) { m.WriteUInt32(0), m.WriteUInt32(1000), Item(m, "x"), m.WriteFlag(false); })},
      {"write: offset past any reply", REQUEST_PUTBLOB, KORVEX_REMOTEINVREQUEST,
       blob(record, [](TRemoteMessage& m) { m.WriteUInt32(0x7FFFFFF0), m.WriteUInt32(1), Item(m, "x"), m.WriteFlag(false); })},
      {"cut: huge length", REQUEST_TRUNCATEBLOB, KORVEX_REMOTEINVREQUEST,
       blob(record, [](TRemoteMessage& m) { m.WriteUInt32(0xFFFFFFFF), m.WriteFlag(false); })},
      {"free: forged handle", REQUEST_FREEBLOB, KORVEX_INVALIDBLOBHANDLE, blob(forged, flag)},
      {"post: count above the open buffers", REQUEST_MODIFYRECORD, KORVEX_REMOTEINVREQUEST,
       [&](TRemoteMessage& m) {
         // The list announces a million entries and holds none, so the count has to be refused
         // before anything is read or reserved for it.
         Position(r)(m), Item(m, record), m.WriteFlag(true), m.WriteFlag(true), Changes(m, {}, 1000000);
       }},
      {"post: forged handle", REQUEST_MODIFYRECORD, KORVEX_REMOTEINVREQUEST,
       [&](TRemoteMessage& m) {
         // The first entry is valid and the second is not. The whole list must be refused without
         // putting "lost" into the first buffer, which is checked after the loop.
         Position(r)(m), Item(m, record), m.WriteFlag(true), m.WriteFlag(true),
             Changes(m, {{handle, "lost"}, {handle - (1 << 12), "x"}});
       }},
      {"post: a reading buffer", REQUEST_MODIFYRECORD, KORVEX_REMOTEINVREQUEST,
       [&](TRemoteMessage& m) {
         // This reference names a buffer that does exist on the cursor, but one opened for
         // reading.
         Position(r)(m), Item(m, record), m.WriteFlag(true), m.WriteFlag(true),
             Changes(m, {{Reference(reading, kData), "x"}});
       }},
      {"post: negative length", REQUEST_MODIFYRECORD, KORVEX_REMOTEINVREQUEST,
       [&](TRemoteMessage& m) {
         Position(r)(m), Item(m, record), m.WriteFlag(true), m.WriteFlag(true),
             Changes(m, {{handle, "", -5}});
       }},
      {"post: length beyond the bytes", REQUEST_MODIFYRECORD, KORVEX_REMOTEINVREQUEST,
       [&](TRemoteMessage& m) {
         Position(r)(m), Item(m, record), m.WriteFlag(true), m.WriteFlag(true),
             Changes(m, {{handle, "abc", 100000}});
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(WithHandle(*r.client, c.code, r.cursor, c.items), c.expected);
  }
  // The same kind of request on a cursor handle that the client was not given; here the request
  // itself is refused, not the BLOB handle.
  EXPECT_EQ(WithHandle(*r.client, REQUEST_OPENBLOB, r.cursor + 100,
                       blob(record, [](TRemoteMessage& m) { m.WriteUInt8(1), m.WriteFlag(false); })),
            KORVEX_REMOTEINVREQUEST);

  // Nothing was stored, the refused post changed no buffer, and the
  // session still serves: the edit posts as it stands.
  EXPECT_EQ(LocalMemos()[id], MemoText(id));
  EXPECT_EQ(ReadBlob(r, kNotes, record, 0, 100), MemoText(id));
  // The edit begun at the top of the test is still open after all the refusals, and so is the
  // buffer named by handle.
  ASSERT_EQ(Modify(r, record, {{handle, "posted"}}), 0);
  EXPECT_EQ(LocalMemos()[id], "posted");
}

TEST_F(BlobRequests, AReaderMayReadBlobsButNotWriteThem) {
  Remote r = OpenMemos("Reader");
  std::string record = Next(r);
  ASSERT_FALSE(record.empty());
  const int32_t id = Word(record, kIdAt + 1);
  // A reader may open a BLOB even in write mode; the right to update is asked for when something
  // is to be written.
  ASSERT_EQ(OpenBlob(r, kNotes, record, TDataCursor::kBlobModeWrite), 0);
  const int32_t handle = Reference(record, kNotes);
  struct Case {
    uint16_t code;
    int expected;
    std::function<void(TRemoteMessage&)> items;
  };
  auto blob = [&](const std::function<void(TRemoteMessage&)>& more) {
    return [&record, more](TRemoteMessage& m) { m.WriteUInt16(kNotes), Item(m, record), more(m); };
  };
  // The rows run in this order on one cursor. The refused writes come first, the reads then show
  // that the buffer is still usable, and the two requests that free it must stay last.
  const Case cases[] = {
      {REQUEST_PUTBLOB, KORVEX_REMOTENOTAUTH,
       blob([](TRemoteMessage& m) { m.WriteUInt32(0), m.WriteUInt32(1), Item(m, "X"), m.WriteFlag(false); })},
      {REQUEST_TRUNCATEBLOB, KORVEX_REMOTENOTAUTH, blob([](TRemoteMessage& m) { m.WriteUInt32(0), m.WriteFlag(false); })},
      {REQUEST_MODIFYRECORD, KORVEX_REMOTENOTAUTH,
       [&](TRemoteMessage& m) {
         Position(r)(m), Item(m, record), m.WriteFlag(true), m.WriteFlag(true), Changes(m, {{handle, "X"}});
       }},
      {REQUEST_APPENDRECORD, KORVEX_REMOTENOTAUTH,
       [&](TRemoteMessage& m) { Position(r)(m), Item(m, record), m.WriteFlag(true), Changes(m, {{handle, "X"}}); }},
      {REQUEST_GETBLOBSIZE, 0, blob([](TRemoteMessage& m) { m.WriteFlag(false); })},
      {REQUEST_GETBLOB, 0, blob([](TRemoteMessage& m) { m.WriteUInt32(0), m.WriteUInt32(100), m.WriteFlag(false); })},
      {REQUEST_CLONECURRECORD, 0, [&](TRemoteMessage& m) { Position(r)(m); }},
      {REQUEST_FREEBLOB, 0, blob([](TRemoteMessage& m) { m.WriteFlag(false); })},
      {REQUEST_FREEALLBLOBS, 0, [](TRemoteMessage& m) { m.WriteFlag(true); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(WithHandle(*r.client, c.code, r.cursor, c.items), c.expected);
  }
  EXPECT_EQ(LocalMemos()[id], MemoText(id));
  // Still three records, so neither the refused append nor the clone added one to the table.
  EXPECT_EQ(LocalMemos().size(), static_cast<size_t>(kMemos));
}

// A server whose messages hold at most 64 KiB.
class SmallMessageBlobRequests : public BlobRequests {
 protected:
  // Both the option and the sizes used in the test come from this constant, so the contents stay
  // too large if the limit is changed.
  static constexpr uint32_t kMessageLimit = 64 * 1024;
  void AdjustOptions(TDataServerOptions& options) override { options.MaxMessageSize = kMessageLimit; }
};

TEST_F(SmallMessageBlobRequests, ABlobNoReplyCanCarryIsNeitherSentNorLeftOpen) {
  // A memo larger than any reply, stored by a local session.
  std::vector<uint8_t> local = NewRecord(70);
  uint32_t size = 0;
  memos_->OpenBlob(kNotes, local.data(), TDataCursor::kBlobModeWrite, false, true, size);
  // 65536 + 1000 bytes exceed the limit before anything else is added to the reply. The local
  // session stores them without using messages, so the limit does not apply to it.
  const std::string big(kMessageLimit + 1000, 'z');
  memos_->PutBlob(kNotes, local.data(), 0, reinterpret_cast<const uint8_t*>(big.data()),
                  static_cast<uint32_t>(big.size()), false);
  memos_->AppendRecord(local.data(), true, true, false, false, false);

  Remote r = OpenMemos("Worker");
  std::string record;
  // At most four reads, the three memos of SetUp and this one, so the record is found wherever the
  // cursor's order puts it.
  for (int i = 0; i <= kMemos; ++i) {
    record = Next(r);
    if (record.empty() || Word(record, kIdAt + 1) == 70) break;
  }
  ASSERT_FALSE(record.empty());
  ASSERT_EQ(Word(record, kIdAt + 1), 70);
  // Refused each time, and given back each time: more refusals than a
  // cursor may hold open buffers, and a small memo still opens.
  const std::string stored = record;
  // This runs one time more than the cursor may hold open BLOBs. If a refused opening kept its
  // buffer, the cursor would be full by the end and the opening after the loop would fail.
  for (size_t i = 0; i <= TDataCursor::kMaxOpenBlobs; ++i) {
    record = stored;
    ASSERT_EQ(OpenBlob(r, kNotes, record, TDataCursor::kBlobModeWrite), KORVEX_REMOTEINVREQUEST) << i;
  }
  // A record image made here and not appended is enough to get a buffer for DATA to write into.
  record = Image(71);
  ASSERT_EQ(OpenBlob(r, kData, record, TDataCursor::kBlobModeWrite), 0);
  // Nor may a client write a BLOB past what a reply could carry back.
  EXPECT_EQ(OnBlob(r, REQUEST_PUTBLOB, kData, record,
                   [](TRemoteMessage& m) {
                     // One byte at offset 65536 would make the BLOB 65537 bytes long, so the
                     // resulting size is what counts and not the single byte sent.
                     m.WriteUInt32(kMessageLimit), m.WriteUInt32(1), Item(m, "x"), m.WriteFlag(false);
                   }),
            KORVEX_REMOTEINVREQUEST);
  EXPECT_EQ(OnBlob(r, REQUEST_TRUNCATEBLOB, kData, record,
                   [](TRemoteMessage& m) { m.WriteUInt32(kMessageLimit), m.WriteFlag(false); }),
            KORVEX_REMOTEINVREQUEST);
  // Half the limit, 32768 bytes, is accepted on the same buffer, so the two refusals before it
  // neither closed nor spoiled it.
  EXPECT_EQ(OnBlob(r, REQUEST_TRUNCATEBLOB, kData, record,
                   [](TRemoteMessage& m) { m.WriteUInt32(kMessageLimit / 2), m.WriteFlag(false); }),
            0);
}

}  // namespace
}  // namespace korvex
