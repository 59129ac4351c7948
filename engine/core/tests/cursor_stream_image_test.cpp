// Stream images of real tables: saved images compared byte for byte with
// images written out here field by field; images loaded in the three modes
// (appends, kept RecordIDs and hashes, deletes / modifies / appends by
// record number); a round trip with memos into a table of other field order,
// sizes and types; the changes of a cached copy travelling as an image; and
// malformed images, each of which raises its error and leaves the table's
// files byte for byte as they were.
#include "engine/core/tests/cursor_core_fixture.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "engine/support/engine_error.h"
#include "engine/support/md5.h"
#include "platform/core/byte_codec.h"

namespace korvex {
namespace {

using testing::CursorFixture;
using testing::MakeField;

// "notes": ID INTEGER, NAME VARCHAR(20), MEMO MEMO; the default primary
// index and "ById", unique on ID.
TTableDefinition NotesDefinition() {
  // The last argument of each field is its offset in the record, and the tests rely on it. Data
  // starts at 25, after the 25 header bytes, and each field takes one flag byte plus its storage
  // size: ID 25 + 1 + 4 = 30, NAME 30 + 1 + 21 = 52. Changing a size moves every later offset, and
  // the keys built by hand at bytes 25 and 26 depend on ID coming first.
  TTableDefinition definition;
  definition.Fields.push_back(MakeField(1, "ID", kFieldInteger, 0, 0, 4, 25));
  definition.Fields.push_back(MakeField(2, "NAME", kFieldString, 0, 20, 21, 30));
  definition.Fields.push_back(MakeField(3, "MEMO", kFieldBlob, kSubtypeMemo, 0, 8, 52));
  definition.Indexes.push_back(TIndexDesc::DefaultPrimary());
  TIndexDesc byId;
  byId.SetName("ById");
  byId.SetFieldCount(1);
  byId.SetFieldNumber(0, 1);
  // A key holds the flag byte of the field and then its 4 value bytes.
  byId.SetKeySize(1 + 4);
  byId.SetUnique(true);
  // Pushed after the primary index, so its number is 1, which the change-image test checks once a
  // load has finished.
  definition.Indexes.push_back(byId);
  definition.Options.IndexPageSize = 1024;
  definition.Options.BlobBlockSize = 512;
  return definition;
}

// "wide": the fields of "notes" in another order, sizes and types, and one
// more with a default: MEMO MEMO, NAME VARCHAR(30), ID LARGEINT, EXTRA
// INTEGER DEFAULT 7.
TTableDefinition WideDefinition() {
  // Offsets follow the same rule as in "notes": MEMO 25 + 1 + 8 = 34, NAME 34 + 1 + 31 = 66, ID 66
  // + 1 + 8 = 75. NAME reserves 31 bytes for 30 characters and the closing zero.
  TTableDefinition definition;
  definition.Fields.push_back(MakeField(1, "MEMO", kFieldBlob, kSubtypeMemo, 0, 8, 25));
  definition.Fields.push_back(MakeField(2, "NAME", kFieldString, 0, 30, 31, 34));
  definition.Fields.push_back(MakeField(3, "ID", kFieldLargeInt, 0, 0, 8, 66));
  TFieldDesc extra = MakeField(4, "EXTRA", kFieldInteger, 0, 0, 4, 75);
  // The default is stored as text inside the descriptor, even though the field is an integer.
  // Records loaded from an image without EXTRA should then show 7.
  EncodeShortText(&extra.Bytes()[kFieldDescDefaultOffset], 100, "7");
  definition.Fields.push_back(extra);
  definition.Indexes.push_back(TIndexDesc::DefaultPrimary());
  definition.Options.IndexPageSize = 1024;
  definition.Options.BlobBlockSize = 512;
  return definition;
}

// An image written out by hand, little-endian.
struct Image {
  // Every method appends here and returns the image itself, so a chain of calls reads in the order
  // of the bytes. Nothing is checked, which lets the tests build broken images the same way as
  // good ones.
  std::vector<uint8_t> bytes;

  Image& Raw(std::initializer_list<uint8_t> values) {
    bytes.insert(bytes.end(), values);
    return *this;
  }
  Image& U8(uint8_t v) { return Raw({v}); }
  // Low byte first whatever the host's byte order: 42900 is 0xA794 and gives 94 A7.
  Image& U16(uint16_t v) { return Raw({uint8_t(v), uint8_t(v >> 8)}); }
  Image& U32(uint32_t v) { return Raw({uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}); }
  Image& U64(uint64_t v) { return U32(uint32_t(v)).U32(uint32_t(v >> 32)); }
  // The text and zeros up to `width` bytes (its own length without).
  Image& Text(std::string_view text, size_t width = 0) {
    // A text longer than `width` is not cut; the padding is just left out. Callers must pass a
    // width that covers the text if the record is to keep its fixed size.
    bytes.insert(bytes.end(), text.begin(), text.end());
    if (width > text.size()) bytes.insert(bytes.end(), width - text.size(), 0);
    return *this;
  }
  Image& Digest(const TMD5Digest& digest) {
    bytes.insert(bytes.end(), digest.begin(), digest.end());
    return *this;
  }
  // MD5 of "GVEDKY_AMW", the default engine signature.
  Image& DefaultDigest() {
    return Raw({0x73, 0x93, 0xa8, 0xdb, 0x2d, 0x3c, 0x30, 0x72, 0x3c, 0x40, 0xd2, 0x81, 0x4e, 0xb5, 0x91, 0xc4});
  }
  Image& Entry(uint8_t type, uint16_t size, std::string_view name) {
    // An entry is the type, a two-byte storage size, a zero byte, the length of the name and the
    // name without a terminator. "ID" therefore takes 1 + 2 + 1 + 1 + 2 = 7 bytes.
    return U8(type).U16(size).U8(0).U8(uint8_t(name.size())).Text(name);
  }
  // Digest, version and the three field entries of "notes".
  Image& NotesHead(uint64_t version = 42900) {
    // The head is 16 + 8 + 2 bytes followed by entries of 7, 9 and 9 bytes, 51 in all. The version
    // is a parameter because the layout of record headers depends on it.
    return DefaultDigest().U64(version).U16(3).Entry(6, 4, "ID").Entry(1, 21, "NAME").Entry(3, 8, "MEMO");
  }
  Image& Header(int32_t number, int32_t id, const TMD5Digest& hash, uint8_t status) {
    // 4 + 4 + 16 + 1 = 25 bytes, the layout for images whose headers carry a hash. Images of
    // version 41700 have no digest here, so their headers are written out without this method.
    return U32(uint32_t(number)).U32(uint32_t(id)).Digest(hash).U8(status);
  }
  // The values of a "notes" record (nullopt: NULL).
  Image& Values(std::optional<int32_t> id, std::optional<std::string> name, std::optional<std::string> memo) {
    // Each value starts with a flag, and a NULL is the flag 0 with nothing after it. Values(1,
    // "Anna", "hello") takes 5 + 22 + 10 = 37 bytes, while Values(2, NULL, NULL) takes 5 + 1 + 1 =
    // 7.
    U8(id ? 1 : 0);
    if (id) U32(uint32_t(*id));
    U8(name ? 1 : 0);
    // Strings travel at their full storage size, zero-filled, so the reader needs no length for
    // them.
    if (name) Text(*name, 21);
    U8(memo ? 1 : 0);
    // A memo has a four-byte length in front of its contents and no terminator.
    if (memo) U32(uint32_t(memo->size())).Text(*memo);
    return *this;
  }
};

std::string Hex(const TMD5Digest& digest) {
  static const char* digits = "0123456789abcdef";
  std::string text;
  // High half first, so the byte 0xAB becomes "ab".
  for (uint8_t byte : digest) text += {digits[byte >> 4], digits[byte & 15]};
  return text;
}

// An empty member means that AppendNote writes nothing for that field and leaves it as InitRecord
// set it.
struct Note {
  std::optional<int32_t> id;
  std::optional<std::string> name;
  std::optional<std::string> memo;
};

int PositionOf(TDataCursor& cursor, std::string_view name) {
  const TFieldDesc& desc = cursor.GetFieldDescByName(name);
  // The distance between the found descriptor and the first one gives the position, which counts
  // from 1: MEMO is 3 in "notes" and 1 in "wide". This holds only while GetFieldDescByName returns
  // a reference into the same array that FieldDescs exposes, not a copy.
  return static_cast<int>(&desc - cursor.FieldDescs().data()) + 1;
}

// Fields are looked up by name, so the helper doesn't depend on their order. ID is encoded as four
// bytes, however, so the table needs an integer ID.
void AppendNote(TDataCursor& cursor, const Note& note) {
  std::vector<uint8_t> record(cursor.RecordSize(), 0);
  // Must come before the values are written, since it prepares the whole record buffer.
  cursor.InitRecord(record.data());
  if (note.id) {
    uint8_t value[4];
    varnis::platform::EncodeFixed32(value, static_cast<uint32_t>(*note.id));
    cursor.WriteFieldValue(cursor.GetFieldDescByName("ID"), record.data(), value, false, false);
  }
  if (note.name) {
    cursor.WriteFieldValue(cursor.GetFieldDescByName("NAME"), record.data(),
                           reinterpret_cast<const uint8_t*>(note.name->c_str()), false, false);
  }
  if (note.memo) {
    // The memo is opened and filled against this record buffer before the append, so that the
    // record is appended with its BLOB. Swapping the steps would append a record without the memo.
    const int memo = PositionOf(cursor, "MEMO");
    uint32_t size = 0;
    cursor.OpenBlob(memo, record.data(), TDataCursor::kBlobModeWrite, false, true, size);
    // The size is passed explicitly, so a memo with a zero byte in the middle is written whole.
    cursor.PutBlob(memo, record.data(), 0, reinterpret_cast<const uint8_t*>(note.memo->data()),
                   static_cast<uint32_t>(note.memo->size()), false);
  }
  cursor.AppendRecord(record.data(), true, true, false, false, false);
}

// A field of a record as text ("-" for NULL).
std::string ValueText(TDataCursor& cursor, const uint8_t* record, std::string_view name) {
  const TFieldDesc& desc = cursor.GetFieldDescByName(name);
  // One byte more than the field needs, preset to zero, so that the text read in the default case
  // ends even when the value fills its storage.
  std::vector<uint8_t> value(desc.StorageSize() + 1u, 0);
  bool isNull = false;
  cursor.ReadFieldValue(desc, record, value.data(), isNull);
  if (isNull) return "-";
  switch (desc.Type()) {
    case kFieldInteger: return std::to_string(static_cast<int32_t>(varnis::platform::DecodeFixed32(value.data())));
    case kFieldLargeInt: return std::to_string(static_cast<int64_t>(varnis::platform::DecodeFixed64(value.data())));
    case kFieldBlob: {
      std::vector<uint8_t> contents;
      // The value bytes of a BLOB field are not its contents, so the contents are fetched
      // separately through the record. Building the string from iterators keeps embedded zeros.
      cursor.ReadBlobContents(desc, record, contents);
      return std::string(contents.begin(), contents.end());
    }
    default: return reinterpret_cast<const char*>(value.data());
  }
}

// Every record the cursor shows, its fields joined by "|".
std::vector<std::string> Rows(TDataCursor& cursor, std::vector<std::string_view> names = {"ID", "NAME", "MEMO"}) {
  std::vector<std::string> rows;
  std::vector<uint8_t> record(cursor.RecordSize());
  // Goes through the cursor's active index and range, so the result shows what they let through,
  // and in their order. The cursor's previous position is lost.
  cursor.SetToBegin();
  while (cursor.GetNextRecord(record.data()) == 0) {
    std::string row;
    // The separator is added once the row has text. That works because the first field asked for
    // is ID, whose text is at least "-" and so not empty.
    for (std::string_view name : names) row += (row.empty() ? "" : "|") + ValueText(cursor, record.data(), name);
    rows.push_back(row);
  }
  return rows;
}

// The stored image of every live record: record-number field, RecordID and
// RecordHash (hex).
std::vector<std::tuple<int32_t, int32_t, std::string>> Headers(TDataCursor& cursor) {
  std::vector<std::tuple<int32_t, int32_t, std::string>> headers;
  std::vector<uint8_t> record;
  // Walks the physical slots from 1, regardless of index and range, unlike Rows. The results are
  // in slot order, and freed slots are passed over.
  for (int32_t n = 1; n <= cursor.GetPhysicalRecordCount(); ++n) {
    cursor.ReadRecord(n, record, false);
    if (TDataCursor::GetRecordStatus(record.data()) == kRecordDeleted) continue;
    // The number is the one stored in the record, not the slot `n`. The two can differ, as for a
    // record loaded from an image with headers.
    headers.emplace_back(TDataCursor::GetRecordNo(record.data()), TDataCursor::GetRecordID(record.data()),
                         Hex(TDataCursor::GetRecordHash(record.data())));
  }
  return headers;
}

// The callback leaves its context argument unused, so the destination is kept here. It points to a
// vector local to a test and must be set back to null before that vector goes away; while it is
// null, reports are dropped.
std::vector<int32_t>* progressLog = nullptr;
void LogProgress(void*, int32_t percent) {
  if (progressLog != nullptr) progressLog->push_back(percent);
}

class StreamImageTest : public CursorFixture {
 protected:
  std::unique_ptr<TDataCursor> Create(const std::string& name, const TTableDefinition& definition) {
    TDataTable& table = database_->CreateTable(name, definition, false);
    // The table is closed again so that the cursor returned below opens it by name, as any other
    // user of the table would.
    database_->CloseTable(table, false, false, false, false);
    auto cursor = std::make_unique<TDataCursor>(*database_, false);
    cursor->SetTableName(name);
    cursor->OpenCursor();
    return cursor;
  }

  // The bytes of each file of the table.
  std::map<std::string, std::string> Files(const std::string& table) {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
      const std::string name = entry.path().filename().string();
      // The dot is part of the prefix, so the files of "notes" are not mixed up with those of
      // "notes1". rfind with position 0 matches only at the start of the name.
      if (name.rfind(table + ".", 0) != 0) continue;
      std::ifstream in(entry.path(), std::ios::binary);
      // The empty braces stand for the end-of-stream iterator, so the whole file is read.
      files[name].assign(std::istreambuf_iterator<char>(in), {});
    }
    return files;
  }
};

TEST_F(StreamImageTest, SavedImagesAreTheBytesWrittenOutByHand) {
  auto notes = Create("notes", NotesDefinition());
  std::vector<int32_t> progress;
  progressLog = &progress;
  notes->SetProgressCallback(nullptr, LogProgress);

  // An empty cursor: signature, version, field count and the entries only.
  std::vector<uint8_t> image;
  notes->SaveToStream(image, TDataCursor::kStreamModePlain, false);
  EXPECT_EQ(image, Image().NotesHead().bytes);
  // With no records to count, the save still reports completion, exactly once. The load below does
  // the same.
  EXPECT_EQ(progress, std::vector<int32_t>{100});
  progress.clear();
  // An image that ends after its field entries is valid and adds nothing.
  notes->LoadFromStream(image, TDataCursor::kStreamModePlain, false, false);
  EXPECT_EQ(progress, std::vector<int32_t>{100});
  EXPECT_TRUE(Rows(*notes).empty());

  AppendNote(*notes, {1, "Anna", "hello"});
  AppendNote(*notes, {2, std::nullopt, std::nullopt});
  notes->SaveToStream(image, TDataCursor::kStreamModePlain, false);
  EXPECT_EQ(image, Image()
                       .NotesHead()
                       .Values(1, "Anna", "hello")
                       .Values(2, std::nullopt, std::nullopt)
                       .bytes);

  // With headers: physical record number, RecordID, RecordHash, status.
  const auto stored = Headers(*notes);
  std::vector<uint8_t> first, second;
  // Read by slot to get the stored hashes, which can't sensibly be written out by hand.
  notes->ReadRecord(1, first, false);
  notes->ReadRecord(2, second, false);
  notes->SaveToStream(image, TDataCursor::kStreamModeWithHeaders, false);
  EXPECT_EQ(image, Image()
                       .NotesHead()
                       .Header(1, 1, TDataCursor::GetRecordHash(first.data()), 0)
                       .Values(1, "Anna", "hello")
                       .Header(2, 2, TDataCursor::GetRecordHash(second.data()), 0)
                       .Values(2, std::nullopt, std::nullopt)
                       .bytes);

  // The order and range of the cursor apply: the range of ById that holds
  // ID 2 only.
  notes->SetIndexName("ById");
  // A range key is a buffer in record layout. Byte 25 is the flag of ID and byte 26 the low byte
  // of its value, so this is ID = 2. Using the same key for both ends leaves that single record.
  std::vector<uint8_t> key(notes->RecordSize(), 0);
  key[25] = 1;
  key[26] = 2;
  notes->SetRange(false, key.data(), 1, key.data(), 1);
  notes->SaveToStream(image, TDataCursor::kStreamModePlain, false);
  EXPECT_EQ(image, Image().NotesHead().Values(2, std::nullopt, std::nullopt).bytes);
  // Saving walks the range but must not cancel it.
  EXPECT_TRUE(notes->RangeActive());
  progressLog = nullptr;
}

TEST_F(StreamImageTest, PlainImagesAppendRecordsAndConvertValues) {
  auto notes = Create("notes", NotesDefinition());
  // Gives the table a record of its own, so the load can be seen to append and not replace.
  AppendNote(*notes, {5, "Old", std::nullopt});
  // NAME saved with 31 bytes and ID as a largeint load into the 21-byte
  // NAME and the integer ID; MEMO is not in the image.
  const Image image = Image()
                          .DefaultDigest()
                          .U64(42900)
                          .U16(2)
                          .Entry(kFieldString, 31, "name")
                          .Entry(kFieldLargeInt, 8, "Id")
                          .U8(1).Text("Anna", 31).U8(1).U64(7)
                          .U8(0).U8(1).U64(8);
  notes->LoadFromStream(image.bytes, TDataCursor::kStreamModePlain, false, false);
  // The entries "name" and "Id" match NAME and ID despite the different case, and values go to
  // fields by name, not by position. The second image record has a NULL name. MEMO stays NULL as
  // the image doesn't mention it.
  EXPECT_EQ(Rows(*notes), (std::vector<std::string>{"5|Old|-", "7|Anna|-", "8|-|-"}));
  // New RecordIDs; the cursor is where it was.
  EXPECT_EQ(notes->GetLastRecordID(), 3);

  // An image made under the default signature loads under another one; an
  // image of a third one does not, and saving writes the engine's own.
  engine_.SetEngineSignature("Elsewhere");
  notes->LoadFromStream(Image().NotesHead().Values(9, "Nine", "n").bytes, TDataCursor::kStreamModePlain, false,
                        false);
  Image foreign;
  // The field count is 0, so the digest is the only thing that can make this image fail.
  foreign.Digest(MD5DigestOfString("Third")).U64(42900).U16(0);
  EXPECT_EQ(testing::CodeOf([&] { notes->LoadFromStream(foreign.bytes, 0, false, false); }), KORVEX_LOADSTREAMERROR);
  std::vector<uint8_t> saved;
  notes->SaveToStream(saved, TDataCursor::kStreamModePlain, false);
  const TMD5Digest elsewhere = MD5DigestOfString("Elsewhere");
  // The signature digest is the first 16 bytes of the image; only those are compared.
  EXPECT_TRUE(std::equal(elsewhere.begin(), elsewhere.end(), saved.begin()));
  // Put back before the check below, so the changed signature doesn't outlast its use.
  engine_.SetEngineSignature(kDefaultEngineSignature);
  EXPECT_EQ(Rows(*notes).back(), "9|Nine|n");
}

TEST_F(StreamImageTest, RoundTripWithMemosThroughAnotherFieldLayout) {
  auto notes = Create("notes", NotesDefinition());
  const std::string longMemo(3000, 'm');  // beyond a few BLOB blocks
  // The memo of record 4 is built with an explicit length of 7, because a plain literal would stop
  // at its zero byte. Record 3 covers NULL for both the string and the memo.
  const std::vector<Note> source = {{1, "Anna", "short"}, {2, "Bert", longMemo}, {3, std::nullopt, std::nullopt},
                                    {4, "Dora", std::string("bin\0ary", 7)}, {5, "Emil", "x"}};
  for (const Note& note : source) AppendNote(*notes, note);
  const std::vector<std::string> rows = Rows(*notes);

  std::vector<int32_t> progress;
  progressLog = &progress;
  notes->SetProgressCallback(nullptr, LogProgress);
  // Five steps over five records means one report per record, at 20, 40, 60, 80 and 100 percent.
  session_->SetProgressSteps(5);
  std::vector<uint8_t> image;
  notes->SaveToStream(image, TDataCursor::kStreamModePlain, false);
  EXPECT_EQ(progress, (std::vector<int32_t>{20, 40, 60, 80, 100}));

  auto wide = Create("wide", WideDefinition());
  wide->SetProgressCallback(nullptr, LogProgress);
  progress.clear();
  wide->LoadFromStream(image, TDataCursor::kStreamModePlain, false, false);
  // For the load only the shape is fixed: the reports don't go down, and the last one is 100.
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
  EXPECT_EQ(progress.back(), 100);
  progressLog = nullptr;
  std::vector<std::string> withExtra;
  // EXTRA is not in the image, so each loaded record gets the default 7.
  for (const std::string& row : rows) withExtra.push_back(row + "|7");
  EXPECT_EQ(Rows(*wide, {"ID", "NAME", "MEMO", "EXTRA"}), withExtra);

  // With headers: the copy keeps RecordIDs and hashes, and its
  // record-number fields hold the numbers of the source's records.
  notes->SaveToStream(image, TDataCursor::kStreamModeWithHeaders, false);
  auto copy = Create("copy", NotesDefinition());
  copy->LoadFromStream(image, TDataCursor::kStreamModeWithHeaders, false, false);
  EXPECT_EQ(Rows(*copy), rows);
  auto expected = Headers(*notes);
  // The image carries slot numbers, whatever the source's own number fields hold. Nothing was
  // deleted from the source, so entry `i` is slot `i + 1`. RecordIDs and hashes are compared
  // unchanged.
  for (size_t i = 0; i < expected.size(); ++i) std::get<0>(expected[i]) = static_cast<int32_t>(i + 1);
  EXPECT_EQ(Headers(*copy), expected);
  // A load with headers must keep the given RecordIDs only for its own duration. If the mode
  // stayed on, later appends would be affected.
  EXPECT_FALSE(copy->Modes.KeepRecordIDs);
}

TEST_F(StreamImageTest, HeaderImagesKeepRecordIDsAndComputeHashesOfOldImages) {
  auto notes = Create("notes", NotesDefinition());
  TMD5Digest given{};
  // A recognisable pattern that differs from the real hash of the record, so a recomputed hash
  // would show up.
  given.fill(0xAB);
  // Version 4.18: the hash travels; 4.17: it is computed.
  notes->LoadFromStream(Image().NotesHead(41800).Header(40, 700, given, 0).Values(1, "Kept", "m").bytes,
                        TDataCursor::kStreamModeWithHeaders, false, false);
  // This header is 4 + 4 + 1 = 9 bytes, without the 16 of the hash. Reading it with the newer
  // layout would take the digest out of the values that follow.
  notes->LoadFromStream(Image()
                            .NotesHead(41700)
                            .U32(41).U32(701).U8(0)
                            .Values(2, "Computed", std::nullopt)
                            .bytes,
                        TDataCursor::kStreamModeWithHeaders, false, false);
  std::vector<uint8_t> second;
  notes->ReadRecord(2, second, false);
  const auto headers = Headers(*notes);
  ASSERT_EQ(headers.size(), 2u);
  EXPECT_EQ(headers[0], std::make_tuple(40, 700, Hex(given)));
  // The record sits in slot 2 although its number field says 41, which is why it was read by slot
  // above.
  EXPECT_EQ(headers[1], std::make_tuple(41, 701, Hex(notes->ComputeRecordHash(second.data()))));
  // The counter must move past the loaded IDs, or a later append could give out 701 a second time.
  EXPECT_EQ(notes->GetLastRecordID(), 701);
}

TEST_F(StreamImageTest, ChangeImagesDeleteModifyAndAppendByRecordNumber) {
  auto notes = Create("notes", NotesDefinition());
  AppendNote(*notes, {1, "A", "a"});
  AppendNote(*notes, {2, "B", "b"});
  AppendNote(*notes, {3, "C", "c"});
  notes->SetIndexName("ById");
  // Both keys are in record layout: flag at byte 25, low byte of ID at 26. The range is 2 to 9, so
  // it leaves out record 1 and takes in the 4 that the image appends.
  std::vector<uint8_t> low(notes->RecordSize(), 0), high(notes->RecordSize(), 0);
  low[25] = high[25] = 1;
  low[26] = 2;
  high[26] = 9;
  notes->SetRange(false, low.data(), 1, high.data(), 1);

  TMD5Digest hash{};
  // A given pattern, so that the check at the end can tell the image's hash from a computed one.
  hash.fill(0x11);
  // Number and status together choose the action. Number 1 with a deleted status deletes slot 1,
  // and number 2 with an update status modifies slot 2. Number 0 with a deleted status does
  // nothing, and 0 with an update status appends. Every header is followed by a full set of
  // values, even for a delete.
  const Image image = Image()
                          .NotesHead()
                          .Header(1, 1, {}, kRecordDeleted).Values(std::nullopt, std::nullopt, std::nullopt)
                          .Header(2, 2, {}, kRecordCachedUpdate).Values(2, "Bea", "changed")
                          .Header(0, 50, {}, kRecordDeleted).Values(9, "Ignored", std::nullopt)
                          .Header(0, 77, hash, kRecordCachedUpdate).Values(4, "Dora", std::nullopt);
  notes->LoadFromStream(image.bytes, TDataCursor::kStreamModeChanges, false, false);
  // Index and range are back: IDs 2..9 in ById order.
  EXPECT_EQ(notes->ActiveIndex().Number(), 1);
  EXPECT_TRUE(notes->RangeActive());
  EXPECT_EQ(Rows(*notes), (std::vector<std::string>{"2|Bea|changed", "3|C|c", "4|Dora|-"}));
  // The appended record has a new RecordID and the image's hash.
  // (It took the slot of the deleted record.)
  const auto headers = Headers(*notes);
  ASSERT_EQ(headers.size(), 3u);
  // The RecordID is 4, the next one after the three appended above, and not the 77 in the image.
  EXPECT_EQ(std::get<1>(headers[0]), 4);
  EXPECT_EQ(std::get<2>(headers[0]), Hex(hash));
}

TEST_F(StreamImageTest, ChangesOfACachedCopyTravelAsAnImage) {
  auto notes = Create("notes", NotesDefinition());
  for (int32_t id = 1; id <= 3; ++id) AppendNote(*notes, {id, std::string(1, char('A' + id - 1)), "m"});
  std::vector<uint8_t> image;
  // The headers matter here: the numbers they carry are how the copy's records later find their
  // originals.
  notes->SaveToStream(image, TDataCursor::kStreamModeWithHeaders, false);

  // The copy takes the records with their numbers, then records its own
  // changes: a delete, a modify and an append.
  auto copy = Create("copy", NotesDefinition());
  copy->LoadFromStream(image, TDataCursor::kStreamModeWithHeaders, false, false);
  // Switched on between the load and the edits, so that the delete, modify and append below are
  // made as those of a cached copy.
  copy->Modes.CachedCopy = true;
  std::vector<uint8_t> record(copy->RecordSize());
  copy->SetToBegin();
  ASSERT_EQ(copy->GetNextRecord(record.data()), 0);
  copy->DeleteRecord(record.data(), true);
  // Starts again from the beginning; with ID 1 gone, the first record is now ID 2.
  copy->SetToBegin();
  ASSERT_EQ(copy->GetNextRecord(record.data()), 0);
  ASSERT_EQ(copy->GetCurrentRecord(record.data(), true), 0);
  copy->WriteFieldValue(copy->GetFieldDescByName("NAME"), record.data(), reinterpret_cast<const uint8_t*>("Bea"),
                        false, false);
  copy->ModifyRecord(record.data(), true, true, false);
  AppendNote(*copy, {4, "D", "new"});

  // Only the three changed slots travel; C stays as it is.
  copy->SaveToStream(image, TDataCursor::kStreamModeChanges, false);
  // Applied to the source, the changes remove ID 1, rename ID 2 and append ID 4. The memo of ID 2
  // remains "m" because the edit touched only NAME.
  notes->LoadFromStream(image, TDataCursor::kStreamModeChanges, false, false);
  EXPECT_EQ(Rows(*notes), (std::vector<std::string>{"2|Bea|m", "3|C|m", "4|D|new"}));
}

TEST_F(StreamImageTest, FreedSlotsOfATableCarryNoRecordNumber) {
  // In a table (not a cached copy) a freed slot's number field links the
  // free list: applied as a record number it would delete another record.
  auto notes = Create("notes", NotesDefinition());
  auto other = Create("other", NotesDefinition());
  // Both tables get the same IDs in the same slots, so a number wrongly taken from one would hit a
  // real record in the other.
  for (int32_t id = 1; id <= 5; ++id) {
    AppendNote(*notes, {id, "n", std::nullopt});
    AppendNote(*other, {id, "o", std::nullopt});
  }
  std::vector<uint8_t> record(notes->RecordSize());
  // Two deletes are needed for a link to appear: with a single freed slot there would be no other
  // free slot to point to.
  for (int32_t id : {2, 4}) {
    notes->SetToBegin();
    // Stops with the wanted record in the buffer, which DeleteRecord then uses. The result of
    // GetNextRecord is tested first, so the buffer is read only after a successful fetch.
    while (notes->GetNextRecord(record.data()) == 0 && ValueText(*notes, record.data(), "ID") != std::to_string(id)) {
    }
    notes->DeleteRecord(record.data(), false);
  }
  std::vector<uint8_t> image;
  notes->SaveToStream(image, TDataCursor::kStreamModeChanges, false);
  const size_t head = Image().NotesHead().bytes.size();
  // The header, ID and NAME with values (a freed slot keeps them), MEMO NULL.
  const size_t recordBytes = 25 + 5 + 22 + 1;
  // Only the two freed slots are in the image, 53 bytes each; the three live records have no
  // changes to report.
  ASSERT_EQ(image.size(), head + 2 * recordBytes);
  // The number is the first field of the header, so it sits right after the head, and for the
  // second record 53 bytes further on. Zero with a deleted status is passed over by the load.
  EXPECT_EQ(varnis::platform::DecodeFixed32(&image[head]), 0u);
  EXPECT_EQ(varnis::platform::DecodeFixed32(&image[head + recordBytes]), 0u);
  other->LoadFromStream(image, TDataCursor::kStreamModeChanges, false, false);
  EXPECT_EQ(Rows(*other).size(), 5u);
}

// Kinds and codes the callback saw, with the retried flag.
struct LoadErrorLog {
  std::vector<std::tuple<uint8_t, uint16_t, bool>> calls;
  // Takes the kind of the failed operation and whether it was already retried, and returns what
  // the load should do next. Must be set before the log is registered, since calling an empty
  // function would throw.
  std::function<uint8_t(uint8_t kind, bool retried)> answer;
};

void OnLoadError(void* context, int32_t, uint16_t, const uint8_t*, uint8_t*, const std::exception* error,
                 uint8_t kind, bool retried, uint8_t& answer) {
  auto& log = *static_cast<LoadErrorLog*>(context);
  // Gives null for an error of another type and also for no error at all; both are logged with
  // code 0.
  const auto* engineError = dynamic_cast<const EKORVEXEngineError*>(error);
  log.calls.emplace_back(kind, engineError != nullptr ? engineError->ErrorCode() : 0, retried);
  answer = log.answer(kind, retried);
}

TEST_F(StreamImageTest, ChangeImageErrorsGoToTheCallback) {
  // An append whose ID clashes, a modify of a record that is not there, an
  // append that goes through.
  const Image image = Image()
                          .NotesHead()
                          .Header(0, 0, {}, 3).Values(1, "Clash", std::nullopt)
                          .Header(99, 0, {}, 3).Values(9, "Missing", std::nullopt)
                          .Header(0, 0, {}, 3).Values(3, "C", std::nullopt);
  // The answer that leaves out the current record and goes on with the next one.
  const uint8_t kSkip = 3;
  struct Case {
    const char* name;
    std::function<uint8_t(uint8_t, bool)> answer;  // empty: no callback
    uint16_t raised;
    std::vector<std::string> rows;
    std::vector<std::tuple<uint8_t, uint16_t, bool>> calls;
  };
  // The image has a clash, a missing record and a good append, in that order. Without a callback,
  // or with "fail", the first one raises and record 3 is not reached. "Skip" is asked twice (kind
  // 0 for the append, 1 for the modify) and then loads record 3. "Abort" stops at the first
  // question without an error. "Retry" has no answer here because its function needs the table of
  // its round.
  const std::vector<Case> cases = {
      {"no callback", {}, KORVEX_KEYVIOL, {"1|A|-", "2|B|-"}, {}},
      {"fail", [](uint8_t, bool) { return TDataCursor::kStreamLoadFail; }, KORVEX_KEYVIOL, {"1|A|-", "2|B|-"},
       {{0, KORVEX_KEYVIOL, false}}},
      {"skip", [=](uint8_t, bool) { return kSkip; }, 0, {"1|A|-", "2|B|-", "3|C|-"},
       {{0, KORVEX_KEYVIOL, false}, {1, KORVEX_KEYORRECDELETED, false}}},
      {"abort", [](uint8_t, bool) { return TDataCursor::kStreamLoadAbort; }, 0, {"1|A|-", "2|B|-"},
       {{0, KORVEX_KEYVIOL, false}}},
      // Retry twice; the second time after the clash is gone.
      {"retry", {}, 0, {"1|Clash|-", "2|B|-", "3|C|-"},
       {{0, KORVEX_KEYVIOL, false}, {0, KORVEX_KEYVIOL, true}, {1, KORVEX_KEYORRECDELETED, false}}},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case has its own table, so the records of one can't change the outcome of the next.
    const std::string table = "notes" + std::to_string(++round);
    auto notes = Create(table, NotesDefinition());
    AppendNote(*notes, {1, "A", std::nullopt});
    AppendNote(*notes, {2, "B", std::nullopt});
    LoadErrorLog log;
    log.answer = c.answer;
    if (std::string(c.name) == "retry") {
      log.answer = [&](uint8_t kind, bool retried) -> uint8_t {
        // Only the append is retried. Slot 99 will not come into being, so asking again for the
        // modify would go on without end.
        if (kind != TDataCursor::kStreamLoadAppend) return kSkip;
        // The first question just retries, which fails again and brings the second one with
        // `retried` set. Only then is record 1 deleted, so the third attempt succeeds and
        // "1|Clash|-" takes its place.
        if (retried) {
          // A second cursor is used so that the one in the middle of the load isn't moved.
          auto other = std::make_unique<TDataCursor>(*database_, false);
          other->SetTableName(table);
          other->OpenCursor();
          std::vector<uint8_t> record(other->RecordSize());
          other->SetToBegin();
          EXPECT_EQ(other->GetNextRecord(record.data()), 0);
          other->DeleteRecord(record.data(), false);
        }
        return TDataCursor::kStreamLoadRetry;
      };
    }
    if (log.answer) notes->SetStreamLoadErrorCallback(&log, OnLoadError);
    EXPECT_EQ(testing::CodeOf([&] {
                notes->LoadFromStream(image.bytes, TDataCursor::kStreamModeChanges, false, true);
              }),
              c.raised);
    // Sorted by ID, so the expected rows don't depend on which slot a new record took.
    notes->SetIndexName("ById");
    EXPECT_EQ(Rows(*notes), c.rows);
    EXPECT_EQ(log.calls, c.calls);
  }
}

// A callback that reads the old record's memo through the old values and
// asks for a retry once.
struct OldMemoReader {
  TDataCursor* cursor = nullptr;
  // The number of open BLOBs at each question, taken after the old memo was opened.
  std::vector<size_t> openAfterReading;
  static void Ask(void* context, int32_t, uint16_t, const uint8_t*, uint8_t* oldValues, const std::exception*,
                  uint8_t, bool retried, uint8_t& answer) {
    auto& self = *static_cast<OldMemoReader*>(context);
    uint32_t size = 0;
    // Left open on purpose: releasing it is up to the load. Field 3 is MEMO in "notes".
    self.cursor->OpenBlob(3, oldValues, TDataCursor::kBlobModeRead, false, false, size);
    self.openAfterReading.push_back(self.cursor->OpenBlobCount());
    // Retries after the first question and skips after the second, so there are exactly two.
    answer = retried ? uint8_t{3} : TDataCursor::kStreamLoadRetry;
  }
};

TEST_F(StreamImageTest, TheOldValuesBlobsAreReleasedAfterEachCallback) {
  auto notes = Create("notes", NotesDefinition());
  AppendNote(*notes, {1, "A", "the old memo"});
  // ID 1 is taken, so the append clashes. The new memo is itself an open BLOB during the questions
  // and counts in both numbers.
  const Image image = Image().NotesHead().Header(0, 0, {}, 3).Values(1, "Clash", "new");
  OldMemoReader reader{notes.get(), {}};
  notes->SetStreamLoadErrorCallback(&reader, &OldMemoReader::Ask);
  notes->LoadFromStream(image.bytes, TDataCursor::kStreamModeChanges, false, true);
  // The buffer the first question opened was gone before the retry asked
  // (the other open one is the new values' memo).
  ASSERT_EQ(reader.openAfterReading.size(), 2u);
  // If the first buffer were still open, the second count would be one higher.
  EXPECT_EQ(reader.openAfterReading[1], reader.openAfterReading[0]);
  EXPECT_EQ(notes->OpenBlobCount(), 0u);
}

TEST_F(StreamImageTest, MalformedImagesRaiseTheirErrorAndChangeNothing) {
  auto notes = Create("notes", NotesDefinition());
  AppendNote(*notes, {1, "Kept", "memo"});
  // Every broken image follows a good record where it can: nothing of it
  // may reach the table.
  const Image good = Image().NotesHead().Values(2, "Good", "g");
  const Image goodWithHeader = Image().NotesHead().Header(0, 0, {}, 0).Values(2, "Good", "g");
  // The image is taken by value, so the good one is extended as a copy and can be used again by
  // other cases.
  const auto after = [](Image image, const Image& tail) {
    image.bytes.insert(image.bytes.end(), tail.bytes.begin(), tail.bytes.end());
    return image;
  };
  const std::string kSignature = "Invalid signature in stream data";
  const std::string kData = "Invalid data value in stream data";
  const std::string kBlob = "Invalid BLOB data value in stream data";
  const std::string kDefinitions = "Invalid field definitions in stream data";
  const std::string kNull = "Invalid NULL byte in stream data";
  // `field` is compared even when empty, so an error that concerns no field must name none. An
  // empty `message` means the text is not compared.
  struct Case {
    const char* name;
    uint8_t mode;
    Image image;
    uint16_t code;
    std::string message;
    std::string field;
  };
  // The tails are cut or wrong at one chosen point. "integer cut" has the value flag and 2 of 4
  // bytes. "BLOB length cut" has NULL flags for ID and NAME, then 2 of the 4 length bytes.
  // 0xFFFFFFFF is -1 as a signed length. "BLOB length beyond the image" announces 16 bytes and has
  // 3. The long text has 25 characters for a field of 20, after a first record that fits. The cut
  // header has 9 of its 25 bytes.
  const std::vector<Case> cases = {
      {"ten bytes", 0, Image().Raw({0x73, 0x93, 0xa8, 0xdb, 0x2d, 0x3c, 0x30, 0x72, 0x3c, 0x40}),
       KORVEX_LOADSTREAMERROR, kSignature, ""},
      {"another signature", 0, Image().Text("", 16).U64(42900).U16(0), KORVEX_LOADSTREAMERROR, kSignature, ""},
      {"version cut", 0, Image().DefaultDigest().U32(42900), KORVEX_LOADSTREAMERROR,
       "Invalid engine version number in stream data", ""},
      {"no field count", 0, Image().DefaultDigest().U64(42900).U8(1), KORVEX_LOADSTREAMERROR,
       "Invalid field count in stream data", ""},
      {"1025 fields", 0, Image().DefaultDigest().U64(42900).U16(1025), KORVEX_LOADSTREAMERROR,
       "Invalid field count in stream data", ""},
      {"records without fields", 0, Image().DefaultDigest().U64(42900).U16(0).U8(1), KORVEX_LOADSTREAMERROR,
       "Invalid field count in stream data", ""},
      {"name beyond the image", 0, Image().DefaultDigest().U64(42900).U16(1).U8(6).U16(4).U8(0).U8(5).Text("ID"),
       KORVEX_LOADSTREAMERROR, kDefinitions, ""},
      {"entry cut", 0, Image().DefaultDigest().U64(42900).U16(1).U8(6).U16(4), KORVEX_LOADSTREAMERROR,
       kDefinitions, ""},
      {"unknown type", 0, Image().DefaultDigest().U64(42900).U16(1).Entry(13, 4, "ID"), KORVEX_LOADSTREAMERROR,
       kDefinitions, "ID"},
      {"integer of two bytes", 0, Image().DefaultDigest().U64(42900).U16(1).Entry(6, 2, "ID"),
       KORVEX_LOADSTREAMERROR, kDefinitions, "ID"},
      {"unknown field", 0, Image().DefaultDigest().U64(42900).U16(1).Entry(6, 4, "AGE").U8(0), KORVEX_OUTOFRANGE,
       "", "AGE"},
      {"value flag missing", 1, after(goodWithHeader, Image().Header(0, 0, {}, 0)), KORVEX_LOADSTREAMERROR, kNull,
       "ID"},
      {"value flag 7", 0, after(good, Image().U8(7)), KORVEX_LOADSTREAMERROR, kNull, "ID"},
      {"integer cut", 0, after(good, Image().U8(1).U16(2)), KORVEX_LOADSTREAMERROR, kData, "ID"},
      {"BLOB length cut", 0, after(good, Image().U8(0).U8(0).U8(1).U16(2)), KORVEX_LOADSTREAMERROR,
       "Invalid BLOB field size in stream data", "MEMO"},
      {"negative BLOB length", 0, after(good, Image().U8(0).U8(0).U8(1).U32(0xFFFFFFFF)), KORVEX_LOADSTREAMERROR,
       kBlob, "MEMO"},
      {"BLOB length beyond the image", 0, after(good, Image().U8(0).U8(0).U8(1).U32(16).Text("abc")),
       KORVEX_LOADSTREAMERROR, kBlob, "MEMO"},
      {"BLOB length of 2 GB", 0, after(good, Image().U8(0).U8(0).U8(1).U32(0x7FFFFFFF)), KORVEX_LOADSTREAMERROR,
       kBlob, "MEMO"},
      {"text too long for the field", 0,
       Image().DefaultDigest().U64(42900).U16(1).Entry(1, 31, "NAME").U8(1).Text("Short", 31).U8(1).Text(
           "Twenty-five characters!!!", 31),
       KORVEX_LOADSTREAMERROR, kData, "NAME"},
      {"BLOB for a string field", 0,
       Image().DefaultDigest().U64(42900).U16(1).Entry(3, 8, "NAME").U8(1).U32(1).Text("x"),
       KORVEX_LOADSTREAMERROR, kData, "NAME"},
      {"record header cut", 1, after(goodWithHeader, Image().U32(0).U32(0).U8(0)), KORVEX_LOADSTREAMERROR,
       "Invalid record header in stream data", ""},
      {"unknown mode", 3, good, KORVEX_LOADSTREAMERROR, "Invalid stream mode", ""},
  };
  // Taken once before the loop. Every case is held against this same state, so a change made by
  // one would also show in those after it.
  const auto files = Files("notes");
  const auto rows = Rows(*notes);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      notes->LoadFromStream(c.image.bytes, c.mode, false, false);
      // Reached only if no error was raised; without it, an image that loads would pass unnoticed.
      ADD_FAILURE() << "loaded";
    } catch (const EKORVEXEngineError& e) {
      EXPECT_EQ(e.ErrorCode(), c.code);
      if (!c.message.empty()) {
        EXPECT_EQ(e.ErrorMessage(), c.message);
      }
      EXPECT_EQ(e.ErrorFieldName(), c.field);
      EXPECT_EQ(e.ErrorTableName(), "notes");
    }
    EXPECT_EQ(Files("notes"), files);
    EXPECT_EQ(Rows(*notes), rows);
  }
  // The good record alone loads.
  notes->LoadFromStream(good.bytes, TDataCursor::kStreamModePlain, false, false);
  // Shows that the good record is loadable, so the refusals above came from what followed it and
  // not from the record itself.
  EXPECT_EQ(Rows(*notes).back(), "2|Good|g");
}

// A bytes value longer than its field loads only when what is dropped is
// zeros.
TEST_F(StreamImageTest, ABytesValueThatDoesNotFitIsRefused) {
  TTableDefinition definition;
  definition.Fields.push_back(MakeField(1, "ID", kFieldInteger, 0, 0, 4, 25));
  // Four bytes at offset 30, right after ID (25 + 1 + 4).
  definition.Fields.push_back(MakeField(2, "B", kFieldBytes, 0, 4, 4, 30));
  definition.Indexes.push_back(TIndexDesc::DefaultPrimary());
  definition.Options.IndexPageSize = 1024;
  definition.Options.BlobBlockSize = 512;
  auto bin = Create("bin", definition);
  const auto image = [](std::string_view value) {
    // The image declares 8 bytes for a field of 4. Shorter texts are filled with zeros, so "abcd"
    // arrives as itself and four zeros, while "abcdefgh" would lose "efgh".
    return Image().DefaultDigest().U64(42900).U16(1).Entry(kFieldBytes, 8, "B").U8(1).Text(value, 8);
  };
  try {
    bin->LoadFromStream(image("abcdefgh").bytes, TDataCursor::kStreamModePlain, false, false);
    ADD_FAILURE() << "loaded";
  } catch (const EKORVEXEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), KORVEX_LOADSTREAMERROR);
    EXPECT_EQ(e.ErrorMessage(), "Invalid data value in stream data");
    EXPECT_EQ(e.ErrorFieldName(), "B");
  }
  // The refused value must not leave a partly filled record behind.
  EXPECT_EQ(bin->GetTableRecordCount(), 0);
  bin->LoadFromStream(image("abcd").bytes, TDataCursor::kStreamModePlain, false, false);
  EXPECT_EQ(bin->GetTableRecordCount(), 1);
}

}  // namespace
}  // namespace korvex
