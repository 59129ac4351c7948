// The index file: the file of a new table byte for byte against a
// hand-written image (plain and enciphered), the open checks, the index
// definitions and their errors, the free page chain, and round trips that
// reopen the file in a second process.
#include "engine/core/index_file.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/core/tests/engine_file_test_util.h"
#include "engine/core/tests/index_file_test_table.h"
#include "engine/support/blowfish.h"
#include "platform/testing/test_env.h"

namespace korvex {
namespace {

using testing::ChildProcess;
using testing::FakeIndexTable;
using testing::HexBytes;
using testing::HexDiff;
using testing::ParseFixture;
using testing::RaisedCode;
using testing::StartedEngine;
using varnis::testing::ReadFileBytes;
using varnis::testing::TempDir;

// The index file of a new table without indexes of its own (the index file
// does not depend on the fields): header, the default primary index in slot
// 0 and the text index in slot 31; no pages. Written once by table
// creation, so the change counter is 1.
const char* const kEmptyTableIndexFile = R"(
size 25088
; ---- header ----
@0     01 00 00 00     ; change counter: one header write
@4     00 00 00 00     ; reserved
@8     06              ; version 6 (4.00)
@9     73 93 a8 db 2d 3c 30 72 3c 40 d2 81 4e b5 91 c4  ; MD5 of "GVEDKY_AMW"
@25    00 00 00 00     ; first free page: none
@29    01 00 00 00     ; next page number 1
@33    00              ; secondary index count 0
@34    fill 128 00     ; root pages of indexes 0..31: none
@162   fill 128 00     ; parameter pages: none
@290   01              ; header changed flag, as it stood when written
; ---- descriptor 0 at 512: the default primary index ----
@512   00              ; +0 name: empty
@573   05 00           ; +61 key size 5
@638   00              ; +126 descending
@639   00              ; +127 case-insensitive
@640   01              ; +128 unique
@641   00              ; +129 compression none
@642   01              ; +130 key field count 1
@643   00              ; +131 key field 1 ascending
@771   ff ff           ; +259 key field 1: RecordID (-1)
@1027  00              ; +515 key statistics kept
; ---- descriptor 31 at 24320: the text index ----
@24320 08 53 79 73 20 54 65 78 74  ; +0 name "Sys Text"
@24381 44 00           ; +61 key size 68
@24448 00              ; +128 not unique
@24449 03              ; +129 compression full
@24450 00              ; +130 no key fields
@24835 01              ; +515 no key statistics
)";

// Given to HexDiff to name the place of a difference. The page size of 1024 is fixed here and has
// to agree with that of the test table.
std::string IndexFileName(size_t offset) { return testing::IndexFileOffsetName(offset, 1024); }

// Turns the characters into unsigned bytes, so that a value of 0x80 or above compares as such and
// not as a negative char.
std::vector<uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

// Nothing here checks the key size against the fields; the caller supplies the sum. For field 1
// that is 5 bytes, or 9 with the 4 bytes of the RecordID that an index without unique keys adds;
// for field 2 it is 22 or 26.
TIndexDesc Secondary(std::string_view name, std::vector<int16_t> fields, int keySize, bool unique = false,
                     uint8_t compression = kCompressNone) {
  TIndexDesc desc;
  desc.SetName(name);
  desc.SetFieldCount(static_cast<uint8_t>(fields.size()));
  for (size_t i = 0; i < fields.size(); ++i) desc.SetFieldNumber(static_cast<int>(i), fields[i]);
  desc.SetKeySize(static_cast<uint16_t>(keySize));
  desc.SetUnique(unique);
  desc.SetCompression(compression);
  return desc;
}

// The tests share these helpers but no state, since gtest builds a new fixture for each test, with
// its own directory and engine. `table_` takes the engine from `started_`, so it must stay
// declared after it.
class IndexFileTest : public ::testing::Test {
 protected:
  std::string Path() const { return dir_.File("customer.idx"); }

  // What table creation does with the index file.
  void CreateTable(TIndexFile& file, const std::vector<TIndexDesc>& secondaries = {}) {
    file.SetFileName(Path());
    file.CreateNew();
    file.SetPrimaryIndex(TIndexDesc::DefaultPrimary());
    for (const TIndexDesc& desc : secondaries) file.AddIndex(desc);
    // The text index goes straight into its fixed slot and not through AddIndex, so it does not
    // count as a secondary index: the image of the new file has a count of 0.
    file.SetIndexDescriptor(kTextIndexNumber, TIndexDesc::DefaultTextIndex());
    // The one forced header write of the creation, which takes the change counter to 1. Another
    // write here would break the image and the counters that other tests expect.
    file.WriteHeader(true);
    file.WriteIndexDescriptors(true);
    file.ResetCache();
  }

  // What the table's flush does with the index file.
  static void FlushTable(TIndexFile& file) {
    // Pages go first, then the header that holds their root pages and the free chain. With false,
    // header and descriptors are written only if they have changed.
    file.Flush(false);
    file.WriteHeader(false);
    file.WriteIndexDescriptors(false);
  }

  void OpenTable(TIndexFile& file) {
    file.SetFileName(Path());
    file.Open();
  }

  std::vector<uint8_t> FileBytes() const { return Bytes(ReadFileBytes(Path())); }

  // Opened for reading and writing so that the rest of the file survives; opening for output alone
  // would truncate it. It changes the file behind the back of any TIndexFile, so callers close
  // theirs first.
  void Patch(size_t offset, const std::vector<uint8_t>& bytes) const {
    std::fstream out(Path(), std::ios::in | std::ios::out | std::ios::binary);
    out.seekp(static_cast<std::streamoff>(offset));
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }

  // A root leaf page of index 0 holding RecordIDs 1..n.
  static int32_t AddRootLeaf(TIndexFile& file, int n) {
    TPage* page = nullptr;
    EXPECT_TRUE(file.AllocatePage(nullptr, kPrimaryIndexNumber, page));
    page->SetPageType(kPageRootLeaf);
    for (int i = 1; i <= n; ++i) {
      // The key ends in the low byte of the RecordID, for example 01 80 00 00 05 for record 5.
      // Just that byte varies, so n must stay below 256 or the keys would repeat.
      uint8_t key[5] = {1, 0x80, 0, 0, static_cast<uint8_t>(i)};
      // Entries are numbered from 1, so inserting after the current count appends, and entry i
      // points to record i. UpdateCompression follows the insertion because it needs the position
      // the entry received.
      const uint16_t position = page->InsertEntry(key, page->GetEntryCount());
      page->SetEntryPointer(position, i);
      page->UpdateCompression(position, true);
    }
    const int32_t number = static_cast<int32_t>(page->Number);
    // Until the number is entered in the header, index 0 has no root and the page cannot be found
    // from the index.
    file.SetRootPage(kPrimaryIndexNumber, number);
    file.ReleaseBuffer(page);
    return number;
  }

  TempDir dir_;
  StartedEngine started_;
  TFileRegistry files_;
  FakeIndexTable table_{started_.engine};
};

// The expected size is 512 bytes of header plus 32 descriptors of 768 bytes, 25088 in all. The
// inner block closes the file before its bytes are read.
TEST_F(IndexFileTest, TheNewTablesIndexFileMatchesTheHandWrittenImage) {
  {
    TIndexFile file(files_, table_, started_.engine);
    CreateTable(file);
    EXPECT_FALSE(file.WriteHeader(false));  // nothing changed since
    // 0 is accepted because it stands for "no page" in the pointers. Page 1 is not, as it would be
    // the next one to be allocated.
    EXPECT_TRUE(file.IsValidPage(0));
    EXPECT_FALSE(file.IsValidPage(1));
  }
  EXPECT_EQ(HexDiff(ReadFileBytes(Path()), ParseFixture(kEmptyTableIndexFile), IndexFileName), "");
}

// Deciphers the file with the cipher alone and not through TIndexFile, so that an error made alike
// in writing and reading cannot hide.
TEST_F(IndexFileTest, AnEncryptedTablesHeaderAndDescriptorsDecipherToThePlainImage) {
  table_.SetPassword("Geheimnis 42");
  {
    TIndexFile file(files_, table_, started_.engine);
    CreateTable(file);
  }
  std::string bytes = ReadFileBytes(Path());
  const std::string expected = ParseFixture(kEmptyTableIndexFile);
  ASSERT_EQ(bytes.size(), expected.size());
  // Without this check a file left plain would be noticed only as garbage after the deciphering
  // below.
  EXPECT_NE(bytes.substr(0, 512), expected.substr(0, 512));

  TBlowfishContext cipher;
  // The cipher key is the MD5 digest of the password, not the password itself.
  const TMD5Digest key = MD5DigestOfString("Geheimnis 42");
  BlowfishInit(cipher, key.data(), key.size());
  BlowfishDecryptBuffer(cipher, bytes.data(), 512);
  // Header and descriptors are deciphered as two separate buffers; the second is 32 * 768 = 24576
  // bytes long.
  BlowfishDecryptBuffer(cipher, bytes.data() + 512, 24576);
  EXPECT_EQ(HexDiff(bytes, expected, IndexFileName), "");

  // Reads the same file back through the class, with the password still set on the table.
  TIndexFile file(files_, table_, started_.engine);
  OpenTable(file);
  EXPECT_EQ(file.GetIndexDesc(kTextIndexNumber).Name(), "Sys Text");
}

TEST_F(IndexFileTest, OpenChecksVersionSignatureAndCountsBeforeUsingThem) {
  struct OpenCase {
    const char* name;
    size_t offset;
    const char* bytes;  // empty: cut the file at `offset`
    uint16_t expected;
  };
  // The version splits two ways: below 6 the file is old, above 6 it is not recognized at all. The
  // count 1F is 31, one above the 30 secondary indexes allowed, and the bytes 00 00 00 80 are the
  // lowest 32-bit integer, low byte first. The cuts at 300 and 20000 fall inside the header and
  // inside the descriptors. The sound case writes back the change counter the file already has.
  const OpenCase cases[] = {
      {"sound file", 0, "01", 0},
      {"version 5", 8, "05", KORVEX_OLDVERSION},
      {"version 0", 8, "00", KORVEX_OLDVERSION},
      {"version 7", 8, "07", KORVEX_BADSIGNATURE},
      {"version 255", 8, "FF", KORVEX_BADSIGNATURE},
      {"foreign signature", 9, "00 11 22 33", KORVEX_BADSIGNATURE},
      {"31 secondary indexes", 33, "1F", KORVEX_HEADERCORRUPT},
      {"next page number 0", 29, "00 00 00 00", KORVEX_HEADERCORRUPT},
      {"next page number negative", 29, "00 00 00 80", KORVEX_HEADERCORRUPT},
      {"header cut short", 300, "", KORVEX_READERR},
      {"descriptors cut short", 20000, "", KORVEX_READERR},
      {"empty file", 0, "", KORVEX_READERR},
  };
  for (const OpenCase& c : cases) {
    SCOPED_TRACE(c.name);
    {
      TIndexFile file(files_, table_, started_.engine);
      // A new file for every case, so that the patches do not add up.
      CreateTable(file);
    }
    if (*c.bytes == '\0') {
      std::string bytes = ReadFileBytes(Path());
      dir_.Write("customer.idx", bytes.substr(0, c.offset));
    } else {
      Patch(c.offset, HexBytes(c.bytes));
    }
    TIndexFile file(files_, table_, started_.engine);
    file.SetFileName(Path());
    try {
      file.Open();
      // Reached when nothing was raised, which is right for the sound file alone. If that file
      // raises, the handler compares the code with 0 and fails.
      EXPECT_EQ(c.expected, 0);
    } catch (const EKORVEXEngineError& e) {
      EXPECT_EQ(e.ErrorCode(), c.expected);
      EXPECT_EQ(e.ErrorTableName(), "customer");
    }
  }
  // The page size comes from the data file header and is checked as well.
  {
    TIndexFile file(files_, table_, started_.engine);
    CreateTable(file);
  }
  // The index file itself is sound here; what changes is the page size that the table hands to it.
  table_.pageSize = 512;
  TIndexFile file(files_, table_, started_.engine);
  file.SetFileName(Path());
  EXPECT_EQ(RaisedCode([&] { file.Open(); }), KORVEX_HEADERCORRUPT);
}

// The tolerance goes one way: an engine with its own signature opens files with the default one,
// but a file written under the other signature is refused by an engine that has the default.
TEST_F(IndexFileTest, AFileWithTheDefaultSignatureOpensUnderAnyEngineSignature) {
  {
    TIndexFile file(files_, table_, started_.engine);
    CreateTable(file);
  }
  StartedEngine other;
  // StartedEngine comes up running, so the engine is shut down, given the signature and started
  // again.
  other.engine.Shutdown();
  other.engine.SetEngineSignature("OTHER_SIGNATURE");
  other.engine.Startup("korvex.lck", TServerSettings{});
  {
    TIndexFile file(files_, table_, other.engine);
    OpenTable(file);
    // Closed and emptied before CreateTable uses the same object and the same path for a new file.
    file.Close();
    dir_.Write("customer.idx", "");
    CreateTable(file);  // now written under the other signature
  }
  TIndexFile file(files_, table_, started_.engine);
  file.SetFileName(Path());
  EXPECT_EQ(RaisedCode([&] { file.Open(); }), KORVEX_BADSIGNATURE);
}

// ByName is in place from the start, so that one case can collide with it and the count has a
// known value of 1.
TEST_F(IndexFileTest, DefinitionErrorsNameTheIndex) {
  TIndexFile file(files_, table_, started_.engine);
  CreateTable(file, {Secondary("ByName", {2}, 26)});

  struct DefinitionCase {
    const char* name;
    TIndexDesc definition;
    uint16_t expected;
    const char* index;
    const char* field;
  };
  // The descriptor has room for 128 key fields: their directions lie from +131 up to the field
  // numbers at +259. The count is raised to 129 by hand, one more than fits.
  TIndexDesc tooManyFields = Secondary("Wide", {1}, 9);
  tooManyFields.SetFieldCount(129);
  // The errors carry the name as the caller wrote it, so the duplicate is reported as "byname  "
  // and not as the ByName it collides with. For the BLOB case the field is named as well.
  const DefinitionCase cases[] = {
      {"empty name", Secondary("", {1}, 9), KORVEX_INDEXNAMEREQUIRED, "", ""},
      {"leading digit", Secondary("1stIndex", {1}, 9), KORVEX_INVALIDINDEXNAME, "1stIndex", ""},
      {"leading blank", Secondary(" Spaced", {1}, 9), KORVEX_INVALIDINDEXNAME, " Spaced", ""},
      {"name taken, other case and blanks", Secondary("byname  ", {1}, 9), KORVEX_INDEXEXISTS, "byname  ",
       ""},
      {"BLOB key field", Secondary("ByNotes", {1, 3}, 9), KORVEX_SEARCHCOLREQD, "ByNotes", "Notes"},
      {"129 key fields", tooManyFields, KORVEX_INDEXLIMIT, "Wide", ""},
  };
  for (const DefinitionCase& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      file.AddIndex(c.definition);
      // Reaching this line means that a faulty definition was accepted.
      ADD_FAILURE() << "no error";
    } catch (const EKORVEXEngineError& e) {
      EXPECT_EQ(e.ErrorCode(), c.expected);
      EXPECT_EQ(e.ErrorIndexName(), c.index);
      EXPECT_EQ(e.ErrorFieldName(), c.field);
      EXPECT_EQ(e.ErrorTableName(), "customer");
    }
    // A refused definition must leave no trace, otherwise the later cases would run against a
    // different set of indexes.
    EXPECT_EQ(file.GetIndexCount(), 1);
  }

  // The primary index: a BLOB field names "Primary"; once a primary index of
  // its own exists, defining another raises 9993.
  try {
    // A primary index has no name of its own, hence the fixed word in the error.
    file.SetPrimaryIndex(Secondary("", {3}, 9, true));
    ADD_FAILURE() << "no error";
  } catch (const EKORVEXEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), KORVEX_SEARCHCOLREQD);
    EXPECT_EQ(e.ErrorIndexName(), "Primary");
  }
  // The refused definition has not displaced the default, so the next call may still define a
  // primary index.
  EXPECT_TRUE(file.HasDefaultPrimary());
  // The name and the missing uniqueness are overridden, not refused: the stored descriptor has an
  // empty name and is unique. As a unique key carries no RecordID, 5 bytes for field 1 are right.
  file.SetPrimaryIndex(Secondary("ignored", {1}, 5, false));
  EXPECT_EQ(file.GetIndexDesc(0).Name(), "");
  EXPECT_TRUE(file.GetIndexDesc(0).Unique());
  EXPECT_FALSE(file.HasDefaultPrimary());
  EXPECT_EQ(RaisedCode([&] { file.SetPrimaryIndex(Secondary("", {2}, 22, true)); }),
            KORVEX_PRIMARYKEYREDEFINE);
  // Removing the primary index puts the default back byte for byte; slot 0 does not stay empty.
  file.RemoveIndex(kPrimaryIndexNumber, false);
  EXPECT_TRUE(file.HasDefaultPrimary());
  EXPECT_EQ(file.GetIndexDesc(0).Bytes(), TIndexDesc::DefaultPrimary().Bytes());

  EXPECT_TRUE(file.IndexNameExists("BYNAME"));
  EXPECT_FALSE(file.IndexNameExists("ByNotes"));
}

// Root pages have to move together with the descriptors. If one moved without the other, an index
// would read the pages of its neighbour.
TEST_F(IndexFileTest, ThirtySecondaryIndexesAtMostAndRemovalMovesTheLaterOnesDown) {
  TIndexFile file(files_, table_, started_.engine);
  CreateTable(file);
  for (int i = 1; i <= kMaxSecondaryIndexes; ++i) {
    file.AddIndex(Secondary("Index" + std::to_string(i), {1}, 9));
    // Numbers that tell the indexes apart, 101 to 130; no such pages exist, and none are read
    // here.
    file.SetRootPage(i, 100 + i);
  }
  EXPECT_EQ(RaisedCode([&] { file.AddIndex(Secondary("Index31", {1}, 9)); }), KORVEX_INDEXLIMIT);

  // Index30 moves from slot 30 to 29 and brings its root page 130 along. Slot 30 must then be as
  // blank as a new descriptor, and the slots below 29 stay as they are.
  file.RemoveIndex(29, true);
  EXPECT_EQ(file.GetIndexCount(), 29);
  EXPECT_EQ(file.GetIndexDesc(29).Name(), "Index30");
  EXPECT_EQ(file.GetRootPage(29), 130);
  EXPECT_EQ(file.GetIndexDesc(30).Bytes(), TIndexDesc().Bytes());
  EXPECT_EQ(file.GetRootPage(30), 0);
  EXPECT_EQ(file.GetIndexDesc(28).Name(), "Index28");

  // Without the remove flag the index only loses its pages.
  file.RemoveIndex(5, false);
  EXPECT_EQ(file.GetIndexCount(), 29);
  EXPECT_EQ(file.GetRootPage(5), 0);
  EXPECT_EQ(file.GetIndexDesc(5).Name(), "Index5");
  // A slot that holds no index cannot be removed.
  EXPECT_EQ(RaisedCode([&] { file.RemoveIndex(30, true); }), KORVEX_INDEXCORRUPT);
}

TEST_F(IndexFileTest, FreedPagesAreReusedLastFreedFirstThenTheFileGrows) {
  ChildProcess child([&](const ChildProcess::Channel& channel) {
    // Waits for the parent's letter, which comes once the file has been written and closed.
    channel.Receive();
    TFileRegistry files;
    FakeIndexTable table(started_.engine);
    TIndexFile file(files, table, started_.engine);
    try {
      OpenTable(file);
      for (int i = 0; i < 3; ++i) {
        TPage* page = nullptr;
        file.AllocatePage(nullptr, kPrimaryIndexNumber, page);
        // The page number travels as a single digit, which suffices because the numbers stay below
        // 10.
        channel.Send(static_cast<char>('0' + page->Number));
        file.ReleaseBuffer(page);
      }
    } catch (...) {
      // Answers after an error too, so that the parent sees a wrong character where it expects a
      // page number.
      channel.Send('f');
    }
  });

  {
    TIndexFile file(files_, table_, started_.engine);
    CreateTable(file);
    std::vector<TPage*> pages;
    for (int i = 0; i < 8; ++i) {
      TPage* page = nullptr;
      ASSERT_TRUE(file.AllocatePage(nullptr, kPrimaryIndexNumber, page));
      EXPECT_EQ(page->Number, static_cast<uint32_t>(i + 1));
      // Gives the pages a type, so that the test can see below that freeing one does not clear it.
      page->SetPageType(kPageLeaf);
      pages.push_back(page);
    }
    // pages[2] is page 3 and pages[6] is page 7. Each freed page goes to the head of the chain, so
    // the header points to 7, 7 points to 3, and 3 ends the chain with 0.
    file.FreePage(*pages[2]);
    file.FreePage(*pages[6]);
    // If a second release were accepted, page 7 would be linked to itself and the chain would have
    // no end.
    EXPECT_EQ(RaisedCode([&] { file.FreePage(*pages[6]); }), KORVEX_INDEXCORRUPT);  // twice
    for (TPage* page : pages) file.ReleaseBuffer(page);
    FlushTable(file);
  }
  const std::vector<uint8_t> bytes = FileBytes();
  ASSERT_EQ(bytes.size(), 25088u + 8 * 1024);
  const auto i32 = [&](size_t at) { return varnis::platform::DecodeFixed32(bytes.data() + at); };
  // Pages count from 1 and follow the descriptors directly: page 1 is at 25088, page 3 at 27136.
  const auto page = [](int p) { return 25088 + size_t(p - 1) * 1024; };
  EXPECT_EQ(i32(25), 7u);  // first free page
  EXPECT_EQ(i32(29), 9u);  // next page number
  // A free page holds the number of the next free one at its offset 7.
  EXPECT_EQ(i32(page(7) + 7), 3u);
  EXPECT_EQ(i32(page(3) + 7), 0u);
  EXPECT_EQ(bytes[page(7)], kPageLeaf);  // a freed page keeps its type
  EXPECT_EQ(varnis::platform::DecodeFixed16(bytes.data() + page(7) + 1), 0u);

  child.Send('g');
  // 7 and 3 come from the chain, last freed first. With the chain used up, the file grows by page
  // 9, the next page number stored in the header.
  EXPECT_EQ(child.Receive(), '7');
  EXPECT_EQ(child.Receive(), '3');
  EXPECT_EQ(child.Receive(), '9');
  EXPECT_EQ(child.Wait(), 0);
}

// The change goes both ways: the second process checks what the parent wrote, alters it, and the
// parent then looks for the alteration in a TIndexFile of its own.
TEST_F(IndexFileTest, DefinitionsAndPagesSurviveASecondProcess) {
  ChildProcess child([&](const ChildProcess::Channel& channel) {
    channel.Receive();
    TFileRegistry files;
    FakeIndexTable table(started_.engine);
    TIndexFile file(files, table, started_.engine);
    bool sound = false;
    try {
      OpenTable(file);
      TBuffer* buffer = nullptr;
      // Finds the page through the root pointer in the header, so that pointer is tested along
      // with the page.
      file.GetBuffer(nullptr, kPrimaryIndexNumber, static_cast<uint32_t>(file.GetRootPage(0)), false, 0,
                     buffer);
      auto* page = static_cast<TPage*>(buffer);
      sound = file.GetIndexCount() == 1 && file.GetIndexDesc(1).Name() == "ByName" &&
              file.GetIndexDesc(1).Compression() == kCompressFull && page->GetEntryCount() == 40 &&
              page->GetEntryPointer(40) == 40 && page->GetPageType() == kPageRootLeaf;
      // A change of this process: one entry less and another index.
      page->UpdateCompression(40, false);
      // The mirror image of an insertion: the compression is updated while entry 40 still exists,
      // and the entry goes afterwards.
      page->DeleteEntry(40);
      file.ReleaseBuffer(page);
      file.AddIndex(Secondary("ById", {1}, 9));
      FlushTable(file);
      // Closed before the answer is sent, so the parent opens a file this process has finished
      // with.
      file.Close();
    } catch (...) {
      sound = false;
    }
    channel.Send(sound ? 'o' : 'f');
  });

  {
    TIndexFile file(files_, table_, started_.engine);
    CreateTable(file, {Secondary("ByName", {2}, 26, false, kCompressFull)});
    AddRootLeaf(file, 40);
    FlushTable(file);
  }
  child.Send('g');
  ASSERT_EQ(child.Receive(), 'o');
  EXPECT_EQ(child.Wait(), 0);

  TIndexFile file(files_, table_, started_.engine);
  OpenTable(file);
  EXPECT_EQ(file.GetIndexCount(), 2);
  EXPECT_EQ(file.GetIndexDesc(2).Name(), "ById");
  EXPECT_EQ(file.Header().ChangeCounter(), 3u);  // creation, flush, the child's flush
  TBuffer* buffer = nullptr;
  // The root leaf was the first page allocated and therefore has number 1. One of its 40 entries
  // was deleted by the second process.
  ASSERT_TRUE(file.GetBuffer(nullptr, 0, 1, false, 0, buffer));
  EXPECT_EQ(static_cast<TPage*>(buffer)->GetEntryCount(), 39);
  file.ReleaseBuffer(buffer);
}

// A cursor's copy of a page of the cache counts as still holding the page's
// bytes only while nothing can have changed them: the page clean now and
// then, and no flush, read or drop of the file's buffers since.
TEST_F(IndexFileTest, ACopyHoldsThePagesBytesUntilTheyMayHaveChanged) {
  TIndexFile file(files_, table_, started_.engine);
  CreateTable(file);
  const auto number = static_cast<uint32_t>(AddRootLeaf(file, 5));
  file.Flush(false);
  // Fetches the page from the cache and gives it back at once, so the pointer is good only while
  // the buffer stays cached. That is why the page is fetched again after each step that may drop
  // or replace it.
  const auto live = [&] {
    TBuffer* buffer = nullptr;
    EXPECT_TRUE(file.GetBuffer(nullptr, kPrimaryIndexNumber, number, false, 0, buffer));
    file.ReleaseBuffer(buffer);
    return static_cast<TPage*>(buffer);
  };
  // NewBuffer gives the buffer as its base type; releasing it and wrapping it again hands the
  // ownership to a pointer of the page type.
  std::unique_ptr<TPage> copy(static_cast<TPage*>(file.NewBuffer().release()));
  struct Case {
    const char* name;
    std::function<void()> between;  // after the copy is taken
    bool holds;
  };
  // `holds` tells whether the copy still counts afterwards. The rule is cautious: a flush ends it
  // even if another page was the one written, and so does dropping the buffers though the same
  // bytes are read back.
  const Case cases[] = {
      {"nothing", [] {}, true},
      {"the page read again from the cache", [&] { live(); }, true},
      {"the page changed", [&] { live()->SetEntryPointer(2, 9); }, false},
      {"the page changed and flushed", [&] { live()->SetEntryPointer(2, 8), file.Flush(false); }, false},
      {"another page flushed", [&] { AddRootLeaf(file, 1), file.Flush(false); }, false},
      {"the buffers dropped and read again", [&] { file.FreeBuffers(); }, false},
      {"the copy changed", [&] { copy->SetEntryPointer(1, 7); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An earlier case may have left the page dirty, and a copy of a dirty page would not count
    // from the start.
    file.Flush(false);
    TPage& page = *live();
    // Assign copies the page without noting where it came from; CopyLivePage also records the
    // source, which HoldsImageOf needs.
    copy->Assign(page);
    EXPECT_FALSE(copy->HoldsImageOf(page)) << "a plain copy names no source";
    copy->CopyLivePage(page);
    c.between();
    TPage& now = *live();
    EXPECT_EQ(copy->HoldsImageOf(now), c.holds);
    // Taken again, the copy has the page's bytes (held while the page is clean).
    copy->CopyLivePage(now);
    // After the case that changes the page without a flush, the page is still dirty and the new
    // copy does not count. Its bytes are right all the same, as the next line checks.
    EXPECT_EQ(copy->HoldsImageOf(now), !now.Dirty);
    EXPECT_EQ(copy->GetEntryPointer(2), now.GetEntryPointer(2));
  }
  // A page dirty when copied: never held, the copy is taken each time.
  TPage& dirty = *live();
  dirty.SetEntryPointer(3, 11);
  copy->CopyLivePage(dirty);
  EXPECT_FALSE(copy->HoldsImageOf(dirty));
}

TEST_F(IndexFileTest, EmptyingKeepsTheDefinitionsAndDropsEveryPage) {
  TIndexFile file(files_, table_, started_.engine);
  CreateTable(file, {Secondary("ByName", {2}, 26)});
  AddRootLeaf(file, 3);
  // Sets a data root page too, so that both kinds of page pointer have something to lose.
  file.SetDataRootPage(kTextIndexNumber, 1);
  FlushTable(file);
  file.EmptyFile();
  FlushTable(file);
  file.Close();

  const std::vector<uint8_t> bytes = FileBytes();
  // Back to 512 + 32 * 768 bytes: the page of the root leaf is cut off the file, not just put into
  // the free chain.
  ASSERT_EQ(bytes.size(), 25088u);
  EXPECT_EQ(varnis::platform::DecodeFixed32(bytes.data() + 0), 1u);  // counter 0, then one write
  EXPECT_EQ(varnis::platform::DecodeFixed32(bytes.data() + 29), 1u);
  EXPECT_EQ(varnis::platform::DecodeFixed32(bytes.data() + 34), 0u);
  // The data root page of the text index, at 162 + 4 * 31. The line before looks at the root page
  // of index 0.
  EXPECT_EQ(varnis::platform::DecodeFixed32(bytes.data() + 286), 0u);
  OpenTable(file);
  EXPECT_EQ(file.GetIndexDesc(1).Name(), "ByName");
}

TEST_F(IndexFileTest, TheFileStopsGrowingAtTheEnginesMaximumSize) {
  TIndexFile file(files_, table_, started_.engine);
  CreateTable(file);
  // The limit is 27136 bytes. With two pages the file is exactly at it and a third is still given
  // out; with three it would take 28160 bytes, and the fourth request is refused.
  started_.engine.MaxTableFileSize = 25088 + 2 * 1024;
  TPage* page = nullptr;
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(file.AllocatePage(nullptr, 0, page));
    file.ReleaseBuffer(page);
  }
  EXPECT_EQ(RaisedCode([&] { file.AllocatePage(nullptr, 0, page); }), KORVEX_TABLEFULL);
  // The refused request must not have used up a page number.
  EXPECT_EQ(file.PageCount(), 3u);
}

// WriteSubject builds one sound file, and the tests pass damaged copies of its bytes to Exercise.
// The damage is made on the bytes in memory, so the subject is written once per test.
class DamagedIndexFileTest : public IndexFileTest {
 protected:
  // Writes the sound subject: a root leaf of the primary index, a
  // compressed root leaf of a secondary index and a free page.
  std::string WriteSubject() {
    TIndexFile file(files_, table_, started_.engine);
    CreateTable(file, {Secondary("ByName", {2}, 26, false, kCompressFull)});
    AddRootLeaf(file, 30);
    TPage* page = nullptr;
    // Becomes page 2, after the root leaf of the primary index. The spare page below is number 3,
    // and freeing it gives the damaged files a free chain to follow.
    EXPECT_TRUE(file.AllocatePage(nullptr, 1, page));
    page->SetPageType(kPageRootLeaf);
    for (int i = 0; i < 20; ++i) {
      uint8_t key[26] = {1, static_cast<uint8_t>('A' + i % 5), static_cast<uint8_t>('a' + i)};
      key[25] = static_cast<uint8_t>(i);
      const uint16_t position = page->InsertEntry(key, page->GetEntryCount());
      page->SetEntryPointer(position, i + 1);
      page->UpdateCompression(position, true);
    }
    file.SetRootPage(1, static_cast<int32_t>(page->Number));
    file.ReleaseBuffer(page);
    TPage* spare = nullptr;
    EXPECT_TRUE(file.AllocatePage(nullptr, 0, spare));
    file.FreePage(*spare);
    file.ReleaseBuffer(spare);
    FlushTable(file);
    file.Close();
    return ReadFileBytes(Path());
  }

  // Opens, verifies, repairs, reads the pages of three indexes, allocates a
  // page and flushes: every error must be an engine error with a documented
  // code that names the table; nothing else may escape.
  void Exercise(const std::string& bytes, const std::string& what) {
    static const std::set<uint16_t> documented = {KORVEX_OLDVERSION,    KORVEX_BADSIGNATURE,
                                                  KORVEX_HEADERCORRUPT, KORVEX_INDEXCORRUPT,
                                                  KORVEX_READERR,       KORVEX_TABLEFULL};
    dir_.Write("customer.idx", bytes);
    TIndexFile file(files_, table_, started_.engine);
    file.SetFileName(Path());
    // Tells whether the action came through without an exception. An engine error is an acceptable
    // end if it has one of the codes above and names the table; another standard exception fails
    // the test.
    const auto step = [&](const char* name, const std::function<void()>& action) {
      try {
        action();
      } catch (const EKORVEXEngineError& e) {
        EXPECT_TRUE(documented.count(e.ErrorCode())) << what << ", " << name << ": " << e.what();
        EXPECT_EQ(e.ErrorTableName(), "customer") << what << ", " << name;
        return false;
      } catch (const std::exception& e) {
        ADD_FAILURE() << what << ", " << name << ": " << e.what();
        return false;
      }
      return true;
    };
    // Without an open file the remaining steps have nothing to work on.
    if (!step("open", [&] { file.Open(); })) return;
    step("verify", [&] { file.Verify(); });
    step("verify only", [&] { file.Repair(TRepairLog{}, true); });
    // Limited to 4 because the page count comes from the file and may be damaged into a huge
    // number.
    const uint32_t pages = std::min<uint32_t>(file.PageCount(), 4);
    // Every page is read on behalf of all three indexes, so pages also get interpreted with the
    // key definition of an index they do not belong to.
    for (int index : {0, 1, 31}) {
      for (uint32_t p = 1; p <= pages; ++p) {
        step("read page", [&] {
          TBuffer* buffer = nullptr;
          file.GetBuffer(nullptr, index, p, false, 0, buffer);
          // The value does not matter, only how the call ends on a damaged page.
          static_cast<TPage*>(buffer)->KeyCount();
          file.ReleaseBuffer(buffer);
        });
      }
      // Drops the pages between two indexes, so that the next one reads them from the file and
      // does not get the buffers of the previous one.
      file.FreeBuffers();
    }
    // Done before the repair on purpose: the allocation meets the free chain in its damaged state.
    step("allocate", [&] {
      TPage* page = nullptr;
      file.AllocatePage(nullptr, 1, page);
      file.ReleaseBuffer(page);
    });
    if (!step("repair", [&] { file.Repair(TRepairLog{}, false); })) return;
    // As the table-level repair does: a repaired file emptied of its pages
    // passes the verification.
    step("empty", [&] { file.EmptyFile(); });
    // Not run as a step, because here even a documented code is a failure: after repair and
    // emptying nothing may be left to complain about.
    try {
      file.Verify();
    } catch (const std::exception& e) {
      ADD_FAILURE() << what << ", verify after repair: " << e.what();
    }
    step("flush", [&] { FlushTable(file); });
  }
};

// Every field of the header and of three descriptors set to seeded values.
TEST_F(DamagedIndexFileTest, EveryHeaderAndDescriptorFieldDamagedGivesDocumentedCodes) {
  const std::string sound = WriteSubject();
  struct Field {
    size_t offset;
    size_t width;
  };
  // Besides the single fields this takes samples from the two pointer tables: 34, 38 and 158 are
  // the root pages of indexes 0, 1 and 31, and 162 and 286 the data root pages of 0 and 31. A
  // change of the header layout has to be followed here.
  std::vector<Field> fields = {{0, 4},  {4, 4},  {8, 1},   {9, 16},  {25, 4},  {29, 4},  {33, 1},
                               {34, 4}, {38, 4}, {158, 4}, {162, 4}, {286, 4}, {290, 1}, {291, 4}};
  for (const size_t slot : {size_t{0}, size_t{1}, size_t{31}}) {
    // Slot 31, for example, starts at 512 + 768 * 31 = 24320.
    const size_t base = 512 + 768 * slot;
    for (const Field f : {Field{0, 1}, Field{1, 8}, Field{61, 2}, Field{126, 1}, Field{127, 1}, Field{128, 1},
                          Field{129, 1}, Field{130, 1}, Field{131, 2}, Field{259, 2}, Field{261, 2},
                          Field{263, 2}, Field{515, 1}, Field{517, 1}})
      fields.push_back({base + f.offset, f.width});
  }
  // A fixed seed, so that a failure comes back with the same bytes in the next run.
  std::mt19937 random(4711);
  for (const Field& f : fields) {
    for (int round = 0; round < 3; ++round) {
      std::string bytes = sound;
      for (size_t i = 0; i < f.width; ++i) {
        // Round 0 sets all bits, which makes a four-byte number -1, round 1 clears them, and round
        // 2 takes random bytes.
        const uint8_t value = round == 0 ? 0xFF : round == 1 ? 0x00 : static_cast<uint8_t>(random());
        bytes[f.offset + i] = static_cast<char>(value);
      }
      Exercise(bytes, "offset " + std::to_string(f.offset) + " round " + std::to_string(round));
    }
  }
}

// Single bits flipped anywhere, pages included, and the file cut anywhere.
TEST_F(DamagedIndexFileTest, FlippedBitsAndCutFilesGiveDocumentedCodes) {
  const std::string sound = WriteSubject();
  std::mt19937 random(815);
  for (int round = 0; round < 100; ++round) {
    std::string bytes = sound;
    const size_t at = random() % bytes.size();
    // Inverts exactly one bit, so the damaged file always differs from the sound one.
    bytes[at] = static_cast<char>(bytes[at] ^ (1 << (random() % 8)));
    Exercise(bytes, "bit flip at " + std::to_string(at));
  }
  // The lengths lie around the boundaries: 33 ends just before the index count, 511 to 513
  // surround the end of the header, and 25087 to 25089 the end of the descriptors. The last two
  // shorten the final page by a byte and remove it entirely.
  for (const size_t length :
       {size_t{0}, size_t{1}, size_t{33}, size_t{511}, size_t{512}, size_t{513}, size_t{24000}, size_t{25087},
        size_t{25088}, size_t{25089}, sound.size() - 1, sound.size() - 1024}) {
    Exercise(sound.substr(0, length), "cut at " + std::to_string(length));
  }
}

}  // namespace
}  // namespace korvex
