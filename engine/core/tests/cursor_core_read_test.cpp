// Reading records through a cursor (current, clone, next and prior with
// their result codes, the start of an edit) and the text-index parameters
// on their chain of pages.
#include "engine/core/tests/cursor_core_fixture.h"

#include <fstream>

#include "engine/core/fulltext_words.h"
#include "engine/core/tests/cursor_test_table.h"

namespace korvex {
namespace {

using testing::AppendPerson;
using testing::CursorFixture;
using testing::RaisedCode;
using testing::PersonId;
using testing::PersonName;
using testing::RenamePerson;

class CursorRead : public CursorFixture {
 protected:
  void SetUp() override {
    CreatePeople();
    cursor_ = OpenPeople();
    for (int i = 1; i <= 5; ++i) AppendPerson(*cursor_, i, "P" + std::to_string(i));
    cursor_->SetToBegin();
    record_.assign(cursor_->RecordSize(), 0xEE);
  }
  bool Zeroed() const {
    return std::all_of(record_.begin(), record_.end(), [](uint8_t b) { return b == 0; });
  }
  std::unique_ptr<TDataCursor> cursor_;
  std::vector<uint8_t> record_;
};

TEST_F(CursorRead, StepsDeliverEveryRecordAndStopAtTheEndsWithTheirCodes) {
  // From BOF: the first record; the current record stays readable.
  EXPECT_EQ(cursor_->GetCurrentRecord(record_.data(), false), KORVEX_BOF);
  EXPECT_TRUE(Zeroed());
  for (int i = 1; i <= 5; ++i) {
    ASSERT_EQ(cursor_->GetNextRecord(record_.data()), 0);
    EXPECT_EQ(PersonId(record_.data()), i);
    EXPECT_EQ(TDataCursor::GetRecordNo(record_.data()), cursor_->GetPhysicalRecNo());
  }
  ASSERT_EQ(cursor_->GetCurrentRecord(record_.data(), false), 0);
  EXPECT_EQ(PersonId(record_.data()), 5);
  // Past the last: 8706 with EOF, again and again, buffer zeroed.
  for (int again = 0; again < 2; ++again) {
    record_.assign(record_.size(), 0xEE);
    EXPECT_EQ(cursor_->GetNextRecord(record_.data()), KORVEX_EOF);
    EXPECT_TRUE(cursor_->Eof());
    EXPECT_TRUE(Zeroed());
  }
  EXPECT_EQ(cursor_->GetCurrentRecord(record_.data(), false), KORVEX_EOF);
  // Backwards from EOF: the last, down to 8705 at the beginning.
  for (int i = 5; i >= 1; --i) {
    ASSERT_EQ(cursor_->GetPriorRecord(record_.data()), 0);
    EXPECT_EQ(PersonId(record_.data()), i);
  }
  EXPECT_EQ(cursor_->GetPriorRecord(record_.data()), KORVEX_BOF);
  EXPECT_EQ(cursor_->GetPriorRecord(nullptr), KORVEX_BOF);
  // A null buffer only moves.
  EXPECT_EQ(cursor_->GetNextRecord(nullptr), 0);
  EXPECT_EQ(cursor_->GetRecNo(), 1);

  // An empty table: the end at once, and no current record.
  TDataCursor empty(*database_, false);
  database_->CloseTable(database_->CreateTable("empty", testing::PeopleDefinition(), false), false, false, false,
                        false);
  empty.SetTableName("empty");
  empty.OpenCursor();
  EXPECT_EQ(empty.GetNextRecord(record_.data()), KORVEX_EOF);
  EXPECT_EQ(empty.GetCurrentRecord(record_.data(), false), KORVEX_NOCURRREC);
  EXPECT_EQ(empty.CloneCurrentRecord(record_.data()), KORVEX_NOCURRREC);
}

// From a cold cache a walk reads its records in runs, forward and
// backward, and still delivers each once in order; a lookup brings in only
// its record.
TEST_F(CursorRead, AWalkReadsRecordsInRunsALookupOnlyItsOwn) {
  constexpr int kCount = 400;
  for (int i = 6; i <= kCount; ++i) AppendPerson(*cursor_, i, "P" + std::to_string(i));
  TDataFile& data = cursor_->Table().DataFile();
  const auto coldReads = [&](const std::function<void()>& walk) {
    cursor_->ResetTableCaches(true, false, false);
    const uint32_t before = data.Reads();
    walk();
    return data.Reads() - before;
  };
  for (const bool forward : {true, false}) {
    SCOPED_TRACE(forward ? "forward" : "backward");
    std::vector<int32_t> ids;
    const uint32_t reads = coldReads([&] {
      forward ? cursor_->SetToBegin() : cursor_->SetToEnd();
      while ((forward ? cursor_->GetNextRecord(record_.data()) : cursor_->GetPriorRecord(record_.data())) == 0)
        ids.push_back(PersonId(record_.data()));
    });
    ASSERT_EQ(ids.size(), static_cast<size_t>(kCount));
    for (int i = 0; i < kCount; ++i) EXPECT_EQ(ids[static_cast<size_t>(i)], forward ? i + 1 : kCount - i);
    EXPECT_LE(reads, static_cast<uint32_t>(kCount / 10)) << "one read per record is " << kCount;
  }
  const uint64_t bytes = data.BytesRead();
  // P200 .. P209 follow each other in NAME order and in the file.
  cursor_->SelectIndex(1);
  const std::vector<uint8_t> key = testing::PersonRecord(*cursor_, 0, "P200");
  EXPECT_EQ(coldReads([&] { ASSERT_TRUE(cursor_->FindKey(false, key.data(), 0, false, 0, record_.data())); }), 1u);
  EXPECT_EQ(PersonId(record_.data()), 200);
  EXPECT_EQ(data.BytesRead() - bytes, data.RecordSize());
}

TEST_F(CursorRead, AClonedRecordHasTheValuesButNoIdentity) {
  ASSERT_EQ(cursor_->GetNextRecord(nullptr), 0);
  ASSERT_EQ(cursor_->GetNextRecord(nullptr), 0);
  EXPECT_EQ(cursor_->CloneCurrentRecord(nullptr), 0);
  ASSERT_EQ(cursor_->CloneCurrentRecord(record_.data()), 0);
  EXPECT_EQ(PersonId(record_.data()), 2);
  EXPECT_EQ(PersonName(record_.data()), "P2");
  EXPECT_EQ(TDataCursor::GetRecordStatus(record_.data()), 0);
  EXPECT_EQ(TDataCursor::GetRecordNo(record_.data()), 0);
  EXPECT_EQ(TDataCursor::GetRecordID(record_.data()), 0);
  EXPECT_EQ(TDataCursor::GetRecordHash(record_.data()), TMD5Digest{});
}

TEST_F(CursorRead, AnEditStartsOnlyOnTheRecordAsTheCallerReadIt) {
  ASSERT_EQ(cursor_->GetNextRecord(nullptr), 0);
  ASSERT_EQ(cursor_->GetNextRecord(record_.data()), 0);  // P2, the caller's copy
  const int32_t number = cursor_->GetPhysicalRecNo();
  TDataTable& table = cursor_->Table();

  // Unchanged: the edit starts with the before-image and the lock.
  ASSERT_EQ(cursor_->GetCurrentRecord(record_.data(), true), 0);
  EXPECT_TRUE(table.IsRecordLocked(number));
  EXPECT_EQ(PersonName(cursor_->BeforeImage().data()), "P2");
  cursor_->UnlockRecord(number);

  // Another cursor of the session changes it: 8708, and no lock is left.
  auto other = OpenPeople();
  RenamePerson(*other, number, "Changed");
  EXPECT_EQ(RaisedCode([&] { cursor_->GetCurrentRecord(record_.data(), true); }), KORVEX_KEYORRECDELETED);
  EXPECT_FALSE(table.IsRecordLocked(number));
  // Read again, the edit starts.
  ASSERT_EQ(cursor_->GetCurrentRecord(record_.data(), false), 0);
  EXPECT_EQ(PersonName(record_.data()), "Changed");
  ASSERT_EQ(cursor_->GetCurrentRecord(record_.data(), true), 0);

  // The other cursor's edit of the same record fails at once, whatever
  // the retry settings: the lock set is the session's.
  session_->SetLockRetryCount(1);
  session_->SetLockWaitTime(30000);
  std::vector<uint8_t> mine(other->RecordSize());
  other->SetToBegin();
  while (other->GetNextRecord(mine.data()) == 0 && other->GetPhysicalRecNo() != number) {
  }
  EXPECT_EQ(RaisedCode([&] { other->GetCurrentRecord(mine.data(), true); }), KORVEX_RECLOCKFAILED);
  cursor_->UnlockRecord(number);

  // Optimistic: no lock, the same check.
  session_->SetLockProtocol(TLockProtocol::lpOptimistic);
  ASSERT_EQ(other->GetCurrentRecord(mine.data(), true), 0);
  EXPECT_FALSE(table.IsRecordLocked(number));
  RenamePerson(*cursor_, number, "Again");
  EXPECT_EQ(RaisedCode([&] { other->GetCurrentRecord(mine.data(), true); }), KORVEX_KEYORRECDELETED);
}

// ---- Text-index parameters ----------------------------------------------------------------

class TextIndexParams : public CursorFixture {
 protected:
  static TLocaleStringList ManyWords() {
    TLocaleStringList words;
    for (int i = 0; i < 400; ++i) words.Add("STOPWORD" + std::to_string(100000 + i * 7));
    words.Add(std::string(600, 'L'));  // one long word
    return words;
  }
  int32_t FirstParamPage() {
    auto cursor = OpenPeople();
    return cursor->GetTextParamPage();
  }
  // Overwrites bytes of the index file at the given page's offset.
  void Damage(int32_t page, size_t offset, std::vector<uint8_t> bytes) {
    const int64_t at = kIndexFileHeaderSize + int64_t{page - 1} * 1024 + static_cast<int64_t>(offset);
    std::fstream file(dir_.path() + "/people.idx", std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(at);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
};

TEST_F(TextIndexParams, ManyPagesReadBackIdentical_ABrokenChainIsCorrupt) {
  CreatePeople();
  CharSet spaces, includes;
  for (int c : {' ', ',', ';'}) spaces.set(c);
  for (int c = 'A'; c <= 'Z'; ++c) includes.set(c);
  {
    auto cursor = OpenPeople();
    EXPECT_EQ(cursor->GetTextParamPage(), 0);
    EXPECT_EQ(cursor->GetStopWords().Count(), kDefaultStopWordCount);  // the defaults
    cursor->SetTextIndexParams(ManyWords(), spaces, includes);
  }  // written at close
  {
    auto cursor = OpenPeople();
    EXPECT_EQ(cursor->GetStopWords().Items(), ManyWords().Items());
    EXPECT_EQ(cursor->GetSpaceChars(), spaces);
    EXPECT_EQ(cursor->GetIncludeChars(), includes);
    // Written again with fewer words: the chain is reused, not grown.
    const uint32_t pages = cursor->Table().IndexFile().PageCount();
    EXPECT_GE(pages, 8u);  // the words need eight pages
    TLocaleStringList few;
    few.Add("ONE");
    cursor->SetTextIndexParams(few, spaces, includes);
    cursor->SaveTextIndexParams();
    EXPECT_EQ(cursor->Table().IndexFile().PageCount(), pages);
    cursor->SetTextIndexParams(ManyWords(), spaces, includes);
    cursor->SaveTextIndexParams();
    EXPECT_EQ(cursor->Table().IndexFile().PageCount(), pages);
  }

  const int32_t first = FirstParamPage();
  ASSERT_GT(first, 0);
  int32_t second = 0;
  {
    auto cursor = OpenPeople();
    TPage* page = cursor->ReadIndexPage(first);
    second = page->GetNextPage();
    cursor->ReleaseIndexPage(page);
  }
  ASSERT_GT(second, 0);
  struct Case {
    const char* name;
    int32_t page;
    size_t offset;
    std::vector<uint8_t> bytes;
  } const cases[] = {
      {"chain ends early", first, kPageNextOffset, {0, 0, 0, 0}},
      {"next page of another type", second, kPageTypeOffset, {kPageLeaf}},
      {"negative word count", first, kPageHeaderSize, {0xFF, 0xFF, 0xFF, 0xFF}},
      {"word longer than a page", first, kPageHeaderSize + 4, {0xFF, 0x7F, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> saved(c.bytes.size());
    {
      std::ifstream file(dir_.path() + "/people.idx", std::ios::binary);
      file.seekg(kIndexFileHeaderSize + int64_t{c.page - 1} * 1024 + static_cast<int64_t>(c.offset));
      file.read(reinterpret_cast<char*>(saved.data()), static_cast<std::streamsize>(saved.size()));
    }
    Damage(c.page, c.offset, c.bytes);
    auto cursor = OpenPeople();
    EXPECT_EQ(RaisedCode([&] { cursor->GetStopWords(); }), KORVEX_INDEXCORRUPT);
    cursor.reset();
    Damage(c.page, c.offset, saved);
  }
  auto cursor = OpenPeople();
  EXPECT_EQ(cursor->GetStopWords().Items(), ManyWords().Items());
}

// A save that fails part-way, reading the chain from the file, leaves the
// chain, the header items and the cached pages as they were.
TEST(TextIndexParamsFailure, AFailedSavePutsEveryPageBack) {
  varnis::testing::TempDir dir;
  TDataEngine engine;
  engine.Startup("korvex.lck", TServerSettings{});
  {
    testing::CursorTestTable table(engine, dir.path(), {{"ID", kFieldInteger}}, 1024);
    table.Create(std::nullopt, {});
    TLocaleStringList before, after;
    for (int i = 0; i < 300; ++i) before.Add("BEFORE" + std::to_string(1000 + i));
    for (int i = 0; i < 500; ++i) after.Add("AFTERWARDS" + std::to_string(1000 + i));
    CharSet none;
    {
      TDataCursor cursor(table);
      cursor.SetTextIndexParams(before, none, none);
      cursor.SaveTextIndexParams();
    }
    table.Flush();
    table.index.FreeBuffers();
    const int32_t first = table.index.GetDataRootPage(kTextIndexNumber);
    const int32_t freeHead = table.index.GetFirstFreePage();
    const uint32_t pages = table.index.PageCount();

    TDataCursor cursor(table);
    cursor.SetTextIndexParams(after, none, none);
    table.index.readsLeft = 4;  // the fourth page of the chain cannot be read
    EXPECT_EQ(RaisedCode([&] { cursor.SaveTextIndexParams(); }), KORVEX_READERR);
    table.index.readsLeft = 0;
    EXPECT_EQ(table.index.GetDataRootPage(kTextIndexNumber), first);
    EXPECT_EQ(table.index.GetFirstFreePage(), freeHead);
    EXPECT_EQ(table.index.PageCount(), pages);
    TDataCursor reader(table);
    EXPECT_EQ(reader.GetStopWords().Items(), before.Items());
    // What a flush writes now is the old chain too.
    table.Flush();
    table.index.FreeBuffers();
    TDataCursor again(table);
    EXPECT_EQ(again.GetStopWords().Items(), before.Items());
  }
  engine.Shutdown();
}

}  // namespace
}  // namespace korvex
