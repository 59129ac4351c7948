// The full-text index on real tables: the keys the record writes make and
// remove (stop words, cut words, the token hook), words that change on a
// modify, a modify that gives the record another RecordID, a failed write
// that puts the text index back, TEXTSEARCH and TEXTOCCURS on a value
// (prefixes, stop words, German words with umlauts), and a seeded random
// workload after which the index holds exactly the words of the live
// records, recomputed from the records by the rules written out here.
#include "engine/core/tests/cursor_core_fixture.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "engine/support/engine_error.h"
#include "engine/support/index_key.h"
#include "engine/support/locale.h"
#include "platform/core/byte_codec.h"

namespace korvex {
namespace {

using testing::CodeOf;
using testing::CursorFixture;
using testing::MakeField;

// The table "notes": ID INTEGER, TITLE VARCHAR(30), BODY VARCHAR(120), MEMO;
// the text index on TITLE, BODY and MEMO.
constexpr uint16_t kIdAt = 25;
constexpr uint16_t kTitleAt = 30;
constexpr uint16_t kTitleSize = 31;
constexpr uint16_t kBodyAt = 62;
constexpr uint16_t kBodySize = 121;
constexpr uint16_t kMemoAt = 184;
constexpr int kTitle = 2;
constexpr int kBody = 3;
constexpr int kMemo = 4;

TTableDefinition NotesDefinition(uint32_t localeId) {
  TTableDefinition definition;
  definition.Fields.push_back(MakeField(1, "ID", kFieldInteger, 0, 0, 4, kIdAt));
  definition.Fields.push_back(MakeField(kTitle, "TITLE", kFieldString, 0, 30, kTitleSize, kTitleAt));
  definition.Fields.push_back(MakeField(kBody, "BODY", kFieldString, 0, 120, kBodySize, kBodyAt));
  definition.Fields.push_back(MakeField(kMemo, "MEMO", kFieldBlob, kSubtypeMemo, 0, 8, kMemoAt));
  definition.Indexes.push_back(TIndexDesc::DefaultPrimary());
  TIndexDesc text = TIndexDesc::DefaultTextIndex();
  text.SetFieldNumber(0, kTitle);
  text.SetFieldNumber(1, kBody);
  text.SetFieldNumber(2, kMemo);
  text.SetFieldCount(3);
  definition.TextIndex = text;
  definition.Options.IndexPageSize = 1024;
  definition.Options.BlobBlockSize = 512;
  definition.Options.LocaleId = localeId;
  return definition;
}

void PutText(std::vector<uint8_t>& record, uint16_t at, uint16_t size, const std::optional<std::string>& text) {
  std::memset(record.data() + at, 0, size + 1u);
  if (!text) return;
  record[at] = 1;
  std::memcpy(record.data() + at + 1, text->data(), std::min<size_t>(text->size(), size - 1u));
}

std::optional<std::string> TextAt(const std::vector<uint8_t>& record, uint16_t at) {
  if (record[at] == 0) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(record.data() + at + 1));
}

int32_t IdOf(const std::vector<uint8_t>& record) {
  return static_cast<int32_t>(varnis::platform::DecodeFixed32(record.data() + kIdAt + 1));
}

// One key of the text index as read from the tree.
struct TextKey {
  int field;
  std::string word;
  int32_t recordId;
  int32_t recordNumber;
  auto operator<=>(const TextKey&) const = default;
};

std::ostream& operator<<(std::ostream& out, const TextKey& key) {
  return out << key.field << ":" << key.word << "#" << key.recordId << "@" << key.recordNumber;
}

// Every key of the text index (sorted bytewise), read through a cursor
// standing on the text index.
std::vector<TextKey> IndexedWords(TDataCursor& cursor) {
  const int active = cursor.ActiveIndex().Number();
  cursor.SelectIndex(kTextIndexNumber);
  cursor.SetToBegin();
  std::vector<TextKey> keys;
  std::vector<uint8_t> record(cursor.RecordSize());
  TKeyBuffer key{};
  while (cursor.GetNextRecord(record.data()) == 0) {
    EXPECT_TRUE(cursor.GetCurrentKey(key.data()));
    EXPECT_EQ(key[0], 1);
    const int field = key[1] << 8 | key[2];
    // The RecordID: big-endian with the sign bit inverted.
    uint32_t id = 0;
    for (size_t i = kTextIndexRecordIdOffset; i < kTextIndexKeySize; ++i) id = id << 8 | key[i];
    keys.push_back({field, std::string(reinterpret_cast<const char*>(key.data() + kTextIndexWordOffset)),
                    static_cast<int32_t>(id ^ 0x80000000u), cursor.GetPhysicalRecNo()});
  }
  cursor.SelectIndex(active);
  std::sort(keys.begin(), keys.end());
  return keys;
}

// The words one text gives under the default parameters with locale 0,
// written out independently of the engine: bytes 1..32 and * + , - . / : ;
// < = > \ ` end a word, letters, digits, "_" and bytes 128..254 make it up
// (at most 60), anything else is dropped; words are upper-cased, stop
// words left out.
std::set<std::string> ExpectedWords(const std::string& text) {
  static const std::set<std::string> stopWords = {"A",  "AN",   "AND", "BE",   "FOR",  "HOW",   "IN",  "IS",
                                                  "IT", "OF",   "ON",  "OR",   "THAT", "THE",   "THIS", "TO",
                                                  "WAS", "WHAT", "WHEN", "WHICH", "WHY", "WILL"};
  std::set<std::string> words;
  std::string word;
  const auto finish = [&] {
    if (!word.empty() && stopWords.count(word) == 0) words.insert(word);
    word.clear();
  };
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if ((b >= 1 && b <= 32) || std::string_view("*+,-./:;<=>\\`").find(c) != std::string_view::npos) {
      finish();
    } else if ((std::isalnum(b) != 0 && b < 128) || b == '_' || (b >= 128 && b <= 254)) {
      if (word.size() < 60) word.push_back(static_cast<char>(UpperCaseChar(b)));
    }
  }
  finish();
  return words;
}

// The keys the live records of the table should have, read record by
// record in physical order.
std::vector<TextKey> ExpectedKeys(TDataCursor& cursor) {
  std::vector<TextKey> keys;
  std::vector<uint8_t> record;
  for (int32_t n = 1; n < cursor.Table().DataFile().NextRecordNumber(); ++n) {
    cursor.ReadRecord(n, record, true);
    if (TDataCursor::GetRecordStatus(record.data()) != 0) continue;
    const auto add = [&](int field, const std::string& text) {
      for (const std::string& word : ExpectedWords(text))
        keys.push_back({field, word, TDataCursor::GetRecordID(record.data()), n});
    };
    for (const auto& [field, at] : {std::pair{kTitle, kTitleAt}, std::pair{kBody, kBodyAt}}) {
      if (const auto text = TextAt(record, at)) add(field, *text);
    }
    if (record[kMemoAt] != 0) {
      std::vector<uint8_t> contents;
      cursor.ReadBlobContents(cursor.GetTableFieldDescByNumber(kMemo), record.data(), contents);
      add(kMemo, std::string(contents.begin(), contents.end()));
    }
  }
  std::sort(keys.begin(), keys.end());
  return keys;
}

class FullTextIndex : public CursorFixture {
 protected:
  void CreateNotes(uint32_t localeId = 0) {
    TDataTable& table = database_->CreateTable("notes", NotesDefinition(localeId), false);
    database_->CloseTable(table, false, false, false, false);
    cursor_ = Open();
  }
  std::unique_ptr<TDataCursor> Open(bool keepRecordIds = false) {
    auto cursor = std::make_unique<TDataCursor>(*database_, false);
    cursor->SetTableName("notes");
    cursor->Modes.KeepRecordIDs = keepRecordIds;
    cursor->OpenCursor();
    return cursor;
  }
  std::vector<uint8_t> Note(int32_t id, const std::optional<std::string>& title,
                            const std::optional<std::string>& body) const {
    std::vector<uint8_t> record(cursor_->RecordSize(), 0);
    record[kIdAt] = 1;
    varnis::platform::EncodeFixed32(record.data() + kIdAt + 1, static_cast<uint32_t>(id));
    PutText(record, kTitleAt, kTitleSize, title);
    PutText(record, kBodyAt, kBodySize, body);
    return record;
  }
  // Opens the MEMO of the record for writing (auto-free unless `keepOpen`)
  // and makes the text its contents.
  void WriteMemo(std::vector<uint8_t>& record, const std::string& text, bool keepOpen = false) {
    uint32_t size = 0;
    cursor_->OpenBlob(kMemo, record.data(), TDataCursor::kBlobModeWrite, false, !keepOpen, size);
    cursor_->TruncateBlob(kMemo, record.data(), 0, false);
    cursor_->PutBlob(kMemo, record.data(), 0, reinterpret_cast<const uint8_t*>(text.data()),
                     static_cast<uint32_t>(text.size()), false);
  }
  int32_t Append(int32_t id, const std::optional<std::string>& title, const std::optional<std::string>& body = {},
                 const std::optional<std::string>& memo = {}) {
    std::vector<uint8_t> record = Note(id, title, body);
    if (memo) WriteMemo(record, *memo);
    cursor_->AppendRecord(record.data(), true, true, false, false, false);
    return TDataCursor::GetRecordNo(record.data());
  }
  // Stands on the record with that ID and copies it into copy_.
  void Seek(int32_t id) {
    copy_.assign(cursor_->RecordSize(), 0);
    cursor_->SetToBegin();
    while (cursor_->GetNextRecord(copy_.data()) == 0) {
      if (IdOf(copy_) == id) return;
    }
    FAIL() << "no record " << id;
  }
  // A MEMO not given stays as it is.
  void Modify(int32_t id, const std::optional<std::string>& title, const std::optional<std::string>& body,
              const std::optional<std::string>& memo = {}) {
    Seek(id);
    ASSERT_EQ(cursor_->GetCurrentRecord(copy_.data(), true), 0);
    PutText(copy_, kTitleAt, kTitleSize, title);
    PutText(copy_, kBodyAt, kBodySize, body);
    if (memo) WriteMemo(copy_, *memo);
    cursor_->ModifyRecord(copy_.data(), true, true, false);
  }
  void Delete(int32_t id) {
    Seek(id);
    cursor_->DeleteRecord(copy_.data(), true);
  }
  // The words of one field of the record, as the index holds them.
  std::vector<std::string> WordsOf(int field, int32_t recordNumber) {
    std::vector<std::string> words;
    for (const TextKey& key : IndexedWords(*cursor_))
      if (key.field == field && key.recordNumber == recordNumber) words.push_back(key.word);
    return words;  // sorted bytewise
  }

  std::unique_ptr<TDataCursor> cursor_;
  std::vector<uint8_t> copy_;
};

using Words = std::vector<std::string>;

TEST_F(FullTextIndex, RecordWritesKeepOneKeyPerWordOfEachField) {
  CreateNotes();
  EXPECT_TRUE(cursor_->IsTextIndexField(kTitle));
  EXPECT_TRUE(cursor_->IsTextIndexField(kBody));
  EXPECT_FALSE(cursor_->IsTextIndexField(1));

  // Both forms of THE are stop words, the hyphen splits, "!" is dropped.
  const int32_t fox = Append(1, "The quick-brown fox the FOX!", "red green");
  EXPECT_EQ(WordsOf(kTitle, fox), (Words{"BROWN", "FOX", "QUICK"}));
  EXPECT_EQ(WordsOf(kBody, fox), (Words{"GREEN", "RED"}));
  // A run of 70 letters is one word of its first 60.
  const int32_t run = Append(2, std::nullopt, std::string(70, 'x') + " y");
  EXPECT_EQ(WordsOf(kBody, run), (Words{std::string(60, 'X'), "Y"}));

  // Red and green become green and blue: RED goes, BLUE comes, GREEN stays.
  Modify(1, "The quick-brown fox the FOX!", "green blue");
  EXPECT_EQ(WordsOf(kBody, fox), (Words{"BLUE", "GREEN"}));
  EXPECT_EQ(WordsOf(kTitle, fox), (Words{"BROWN", "FOX", "QUICK"}));
  // A field that becomes NULL loses its keys; one that gets a value gains.
  Modify(2, "Gained", std::nullopt);
  EXPECT_EQ(WordsOf(kBody, run), Words{});
  EXPECT_EQ(WordsOf(kTitle, run), Words{"GAINED"});
  EXPECT_EQ(IndexedWords(*cursor_), ExpectedKeys(*cursor_));

  // A word the token hook leaves out has no key; deleting the record
  // passes it over and removes every other key.
  engine_.SetOnTextIndexTokenFilter(
      [](std::string_view, std::string_view, std::string_view word, bool& include) { include = word != "secret"; });
  const int32_t secret = Append(3, "open secret");
  EXPECT_EQ(WordsOf(kTitle, secret), Words{"OPEN"});
  engine_.SetOnTextIndexTokenFilter({});
  Delete(3);
  Delete(1);
  EXPECT_EQ(IndexedWords(*cursor_), ExpectedKeys(*cursor_));
  Delete(2);
  EXPECT_TRUE(IndexedWords(*cursor_).empty());
}

TEST_F(FullTextIndex, MemoWordsFollowTheTextsTheWritesStore) {
  CreateNotes();
  const int32_t number = Append(1, "title", std::nullopt, "The memo's first words, red and green");
  EXPECT_EQ(WordsOf(kMemo, number), (Words{"FIRST", "GREEN", "MEMOS", "RED", "WORDS"}));
  // A modify that leaves the MEMO alone keeps its words.
  Modify(1, "other title", std::nullopt);
  EXPECT_EQ(WordsOf(kMemo, number), (Words{"FIRST", "GREEN", "MEMOS", "RED", "WORDS"}));
  Modify(1, "other title", std::nullopt, "green blue");
  EXPECT_EQ(WordsOf(kMemo, number), (Words{"BLUE", "GREEN"}));
  EXPECT_EQ(IndexedWords(*cursor_), ExpectedKeys(*cursor_));

  // A BLOB buffer kept open across two writes of the record: the second
  // write's old words are those the first one stored, not those the buffer
  // held when it was opened.
  Seek(1);
  ASSERT_EQ(cursor_->GetCurrentRecord(copy_.data(), true), 0);
  WriteMemo(copy_, "blue yellow", true);
  cursor_->ModifyRecord(copy_.data(), true, true, false);
  EXPECT_EQ(WordsOf(kMemo, number), (Words{"BLUE", "YELLOW"}));
  std::vector<uint8_t> held = copy_;  // holds the open buffer's handle
  Seek(1);
  ASSERT_EQ(cursor_->GetCurrentRecord(copy_.data(), true), 0);
  const std::string text = "yellow black";
  cursor_->TruncateBlob(kMemo, held.data(), 0, false);
  cursor_->PutBlob(kMemo, held.data(), 0, reinterpret_cast<const uint8_t*>(text.data()),
                   static_cast<uint32_t>(text.size()), false);
  EXPECT_EQ(CodeOf([&] { cursor_->ModifyRecord(held.data(), true, true, false); }), 0);
  EXPECT_EQ(WordsOf(kMemo, number), (Words{"BLACK", "YELLOW"}));
  cursor_->FreeBlob(kMemo, held.data(), false);
  EXPECT_EQ(IndexedWords(*cursor_), ExpectedKeys(*cursor_));

  Delete(1);
  EXPECT_TRUE(IndexedWords(*cursor_).empty());
}

TEST_F(FullTextIndex, TheFilterHookRewritesTextsBeforeTheyAreCut) {
  CreateNotes();
  engine_.SetOnTextIndexFilter([](std::string_view, std::string_view field, std::string& text) {
    if (field == "BODY") text += " extra";
    if (text == "boom") throw std::runtime_error("hook failed");
  });
  const int32_t number = Append(1, "boom", "plain");
  // A raising hook keeps the text.
  EXPECT_EQ(WordsOf(kTitle, number), Words{"BOOM"});
  EXPECT_EQ(WordsOf(kBody, number), (Words{"EXTRA", "PLAIN"}));
  Modify(1, "boom", "other");
  EXPECT_EQ(WordsOf(kBody, number), (Words{"EXTRA", "OTHER"}));
  Delete(1);
  EXPECT_TRUE(IndexedWords(*cursor_).empty());
}

// A modify through a cursor that keeps given RecordIDs may give the record
// another RecordID: the old words' keys are found by the old one.
TEST_F(FullTextIndex, AModifyToAnotherRecordIdMovesEveryWordToTheNewId) {
  CreateNotes();
  cursor_ = Open(true);
  std::vector<uint8_t> record = Note(1, "alpha beta", "gamma");
  TDataCursor::SetRecordID(record.data(), 40);
  cursor_->AppendRecord(record.data(), true, true, false, false, false);
  const int32_t number = TDataCursor::GetRecordNo(record.data());

  Seek(1);
  ASSERT_EQ(cursor_->GetCurrentRecord(copy_.data(), true), 0);
  TDataCursor::SetRecordID(copy_.data(), 77);
  PutText(copy_, kTitleAt, kTitleSize, "beta delta");
  EXPECT_EQ(CodeOf([&] { cursor_->ModifyRecord(copy_.data(), true, true, false); }), 0);
  EXPECT_EQ(IndexedWords(*cursor_), (std::vector<TextKey>{{kTitle, "BETA", 77, number},
                                                          {kTitle, "DELTA", 77, number},
                                                          {kBody, "GAMMA", 77, number}}));
  cursor_->ReadRecord(number, copy_, true);
  {
    TDataCursor::ReadScope read(*cursor_);
    EXPECT_TRUE(cursor_->TextIndexVerifyRecord(copy_.data(), number));
    cursor_->SwitchIndex(0);
  }
  Delete(1);
  EXPECT_TRUE(IndexedWords(*cursor_).empty());
}

// A write that fails part-way through the text index leaves it as it was:
// the title's words were replaced already when a body word's key is found
// missing.
TEST_F(FullTextIndex, AFailedWritePutsTheTextIndexBack) {
  CreateNotes();
  const int32_t number = Append(1, "old title", "kept lost");
  {
    TDataCursor::WriteScope write(*cursor_);
    TKeyBuffer key{};
    cursor_->SwitchIndex(kTextIndexNumber);
    cursor_->BuildTextIndexKey(kBody, "lost", 1, key.data());
    cursor_->DeleteKey(key.data());
    cursor_->SwitchIndex(0);
    cursor_->FlushBuffers(false, false, false, true, false);
  }
  const std::vector<TextKey> before = IndexedWords(*cursor_);
  Seek(1);
  ASSERT_EQ(cursor_->GetCurrentRecord(copy_.data(), true), 0);
  PutText(copy_, kTitleAt, kTitleSize, "new title");
  PutText(copy_, kBodyAt, kBodySize, "kept");
  EXPECT_EQ(CodeOf([&] { cursor_->ModifyRecord(copy_.data(), true, true, false); }), KORVEX_INDEXCORRUPT);
  EXPECT_EQ(IndexedWords(*cursor_), before);
  std::vector<uint8_t> stored;
  cursor_->ReadRecord(number, stored, true);
  EXPECT_EQ(TextAt(stored, kTitleAt), "old title");
  cursor_->CancelRecord();
}

TEST_F(FullTextIndex, TextSearchAndTextOccursOnAValue) {
  CreateNotes();
  const std::string value = "The quick-brown fox the FOX!";
  struct Case {
    const char* search;
    bool found;
    uint32_t occurs;
  };
  const Case cases[] = {
      {"qui* fox", true, 3},   // a prefix and a word
      {"THE", true, 0},        // only a stop word: nothing to find, nothing counted
      {"fox the", true, 2},    // fox twice, the stop word counts nothing
      {"wolf", false, 0},      // a word the value lacks
      {"fox wolf", false, 2},  // every word must be there
      {"b*", true, 1},
      {"", true, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cursor_->TextSearch(kTitle, "TITLE", c.search, value), c.found) << c.search;
    EXPECT_EQ(cursor_->TextOccurs(kTitle, "TITLE", c.search, value), c.occurs) << c.search;
  }
}

TEST_F(FullTextIndex, GermanWordsWithUmlautsAreFoundWithoutRegardToCase) {
  CreateNotes(kGermanLocaleId);
  // "Äpfel, äpfel und Bäume über größere Gärten" in Windows-1252.
  const std::string value = "\xC4pfel, \xE4pfel und B\xE4ume \xFC" "ber gr\xF6\xDF" "ere G\xE4rten";
  const int32_t number = Append(1, std::nullopt, value);
  // Upper-cased with the locale; "ß" has no capital and stays.
  EXPECT_EQ(WordsOf(kBody, number),
            (Words{"B\xC4UME", "GR\xD6\xDF" "ERE", "G\xC4RTEN", "UND", "\xC4PFEL", "\xDC" "BER"}));
  struct Case {
    const char* search;
    bool found;
    uint32_t occurs;
  };
  const Case cases[] = {
      {"\xE4pfel", true, 2},        // äpfel: both spellings are one word
      {"\xC4PF*", true, 2},         // ÄPF*
      {"\xFC" "BER g\xE4rten", true, 2},
      {"gr\xD6\xDF*", true, 1},     // GRÖß* as a prefix
      {"b\xE4um", false, 0},        // bäum is no whole word
      {"birnen", false, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cursor_->TextSearch(kBody, "BODY", c.search, value), c.found) << c.search;
    EXPECT_EQ(cursor_->TextOccurs(kBody, "BODY", c.search, value), c.occurs) << c.search;
  }
  Modify(1, std::nullopt, "\xE4pfel und Birnen");
  EXPECT_EQ(WordsOf(kBody, number), (Words{"BIRNEN", "UND", "\xC4PFEL"}));
}

// After a seeded random run of appends, modifies and deletes the index
// holds exactly the words of the live records.
TEST_F(FullTextIndex, RandomWorkloadLeavesExactlyTheWordsOfTheLiveRecords) {
  CreateNotes();
  const std::vector<std::string> vocabulary = {
      "red",  "Green", "BLUE",  "the",  "fox",    "a",     "Fox",         "b\xE4r", "B\xC4R", "x_1",
      "it's", "co-op", "42",    "and",  "w\xF6rd", "end.", std::string(64, 'q'), "brown!", "which", "Zebra"};
  std::mt19937 random(20260415);
  const auto pick = [&](size_t n) { return static_cast<size_t>(random() % n); };
  const auto text = [&](size_t maxWords, size_t maxBytes) -> std::optional<std::string> {
    if (pick(6) == 0) return std::nullopt;
    std::string result;
    const size_t words = pick(maxWords + 1);
    for (size_t i = 0; i < words; ++i) {
      if (i > 0) result += " ,-."[pick(4)];
      result += vocabulary[pick(vocabulary.size())];
    }
    return result.substr(0, maxBytes);
  };
  std::vector<int32_t> live;
  int32_t nextId = 1;
  for (int step = 0; step < 240; ++step) {
    const size_t action = live.empty() ? 0 : pick(3);
    if (action == 0) {
      Append(nextId, text(4, kTitleSize - 1), text(12, kBodySize - 1), text(30, 1000));
      live.push_back(nextId++);
    } else if (action == 1) {
      // The MEMO is written anew (NULL: left as it is) or made empty.
      std::optional<std::string> memo = text(30, 1000);
      if (pick(8) == 0) memo = "";
      Modify(live[pick(live.size())], text(4, kTitleSize - 1), text(12, kBodySize - 1), memo);
    } else {
      const size_t at = pick(live.size());
      Delete(live[at]);
      live.erase(live.begin() + static_cast<std::ptrdiff_t>(at));
    }
    if (step % 60 == 59) ASSERT_EQ(IndexedWords(*cursor_), ExpectedKeys(*cursor_)) << "after step " << step;
  }
  // Every record checks out against the index too.
  std::vector<uint8_t> record;
  TDataCursor::ReadScope read(*cursor_);
  for (int32_t n = 1; n < cursor_->Table().DataFile().NextRecordNumber(); ++n) {
    cursor_->ReadRecord(n, record, true);
    if (TDataCursor::GetRecordStatus(record.data()) == 0) EXPECT_TRUE(cursor_->TextIndexVerifyRecord(record.data(), n));
  }
  cursor_->SwitchIndex(0);
}

}  // namespace
}  // namespace korvex
