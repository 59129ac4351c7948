// A reader's copy of its leaf against another cursor's writes: steps and
// key searches keep a copy of the leaf they stand on and take it again only
// when the cache's page may have changed since. A reader walking and
// searching a table of small index pages (many leaves, many entries each)
// while another cursor of the same session appends, renames and deletes
// (alone and in transactions it commits or rolls back) must see, at every
// step, exactly what a model of the table shows. Other sessions and a
// second process are the peer tests' (cursor_core_peer_test.cpp).
#include "engine/core/tests/cursor_core_fixture.h"

#include <cstdio>
#include <iterator>
#include <map>
#include <random>
#include <string>

namespace korvex {
namespace {

using testing::PersonId;
using testing::PersonName;
using testing::PersonRecord;

class LeafCopyTest : public testing::CursorFixture {
 protected:
  // Unique names, so that the name order is the model's order.
  static std::string Name(int n) {
    char text[16];
    std::snprintf(text, sizeof text, "N%05d", n);
    return text;
  }

  void Append(TDataCursor& writer, int32_t id, const std::string& name) {
    std::vector<uint8_t> record = PersonRecord(writer, id, name);
    writer.AppendRecord(record.data(), false, true, false, false, false);
    model_[name] = id;
  }

  // The writer stands on the record of the name.
  bool GoTo(TDataCursor& writer, const std::string& name, std::vector<uint8_t>& record) {
    writer.SelectIndex(1);
    std::vector<uint8_t> key = PersonRecord(writer, 0, name);
    return writer.FindKey(false, key.data(), 1, false, 0, record.data()) && PersonName(record.data()) == name;
  }

  void Rename(TDataCursor& writer, const std::string& from, const std::string& to) {
    const int32_t id = model_.at(from);
    std::vector<uint8_t> record(writer.RecordSize());
    ASSERT_TRUE(GoTo(writer, from, record));
    ASSERT_EQ(writer.GetCurrentRecord(record.data(), true), 0);
    std::fill_n(record.begin() + testing::kNameOffset + 1, testing::kNameSize, uint8_t{0});
    std::copy(to.begin(), to.end(), record.begin() + testing::kNameOffset + 1);
    writer.ModifyRecord(record.data(), true, true, false);
    model_.erase(from);
    model_[to] = id;
  }

  void Delete(TDataCursor& writer, const std::string& name) {
    std::vector<uint8_t> record(writer.RecordSize());
    ASSERT_TRUE(GoTo(writer, name, record));
    writer.DeleteRecord(record.data(), true);
    model_.erase(name);
  }

  std::map<std::string, int32_t> model_;
};

TEST_F(LeafCopyTest, StepsAndSearchesSeeEveryWriteOfAnotherCursor) {
  CreatePeople(1024);
  std::unique_ptr<TDataCursor> writer = OpenPeople();
  std::unique_ptr<TDataCursor> reader = OpenPeople();
  int next = 0;
  for (; next < 400; ++next) Append(*writer, next + 1, Name(next * 10));
  reader->SelectIndex(1);
  reader->SetToBegin();

  std::mt19937 random(3);
  std::vector<uint8_t> record(reader->RecordSize());
  std::string at;  // the reader's current name; empty before the first
  bool inTransaction = false;
  std::map<std::string, int32_t> atStart;  // the model when the transaction began
  const auto randomName = [&] {
    auto it = model_.begin();
    std::advance(it, static_cast<long>(random() % model_.size()));
    return it->first;
  };
  for (int step = 0; step < 3000; ++step) {
    SCOPED_TRACE("step " + std::to_string(step) + " at " + at);
    const int what = static_cast<int>(random() % 100);
    if (what < 55) {
      // Steps mostly stay within one leaf: the copy is kept between them.
      const bool forward = what < 45 || at.empty();
      const uint16_t code = forward ? reader->GetNextRecord(record.data()) : reader->GetPriorRecord(record.data());
      auto expected = model_.end();
      if (forward) {
        expected = at.empty() ? model_.begin() : model_.upper_bound(at);
      } else if (auto below = model_.lower_bound(at); below != model_.begin()) {
        expected = std::prev(below);
      }
      if (expected == model_.end()) {
        ASSERT_NE(code, 0);
        reader->SetToBegin();
        at.clear();
        continue;
      }
      ASSERT_EQ(code, 0);
      ASSERT_EQ(PersonName(record.data()), expected->first);
      ASSERT_EQ(PersonId(record.data()), expected->second);
      at = expected->first;
    } else if (what < 70) {
      // A search near the last one: often the same leaf again.
      const std::string name = randomName();
      std::vector<uint8_t> key = PersonRecord(*reader, 0, name);
      ASSERT_TRUE(reader->FindKey(false, key.data(), 1, false, 0, record.data()));
      ASSERT_EQ(PersonId(record.data()), model_.at(name));
      at = name;
    } else if (what < 78) {
      // Between two neighbours of the reader's place, or anywhere.
      const int base = at.empty() ? static_cast<int>(random() % 4000) : std::stoi(at.substr(1));
      const std::string name = Name(base + 1 + static_cast<int>(random() % 3));
      if (model_.count(name) == 0) Append(*writer, ++next + 1000, name);
    } else if (what < 86) {
      const std::string from = randomName();
      const std::string to = Name(static_cast<int>(random() % 4000));
      if (model_.count(to) == 0) Rename(*writer, from, to);
      // A reader whose record moved away goes on from where it was found
      // again, which is not the model's successor: it starts over.
      if (from == at) {
        reader->SetToBegin();
        at.clear();
      }
    } else if (what < 92) {
      // Often the record the reader stands on or the one after it.
      std::string name = randomName();
      if (!at.empty() && random() % 2 == 0) {
        auto it = model_.lower_bound(at);
        if (it != model_.end() && random() % 2 == 0) ++it;
        if (it != model_.end()) name = it->first;
      }
      if (model_.size() <= 50) continue;
      Delete(*writer, name);
      if (name == at) {
        reader->SetToBegin();
        at.clear();
      }
    } else if (!inTransaction) {
      database_->StartTransaction(false, nullptr);
      inTransaction = true;
      atStart = model_;
    } else {
      inTransaction = false;
      if (random() % 2 == 0) {
        database_->Commit(false, true);
        continue;
      }
      // A rollback takes the table back to the transaction's start; the
      // reader starts again from the first record.
      database_->Rollback();
      model_ = atStart;
      reader->SetToBegin();
      at.clear();
    }
  }
  if (inTransaction) database_->Commit(false, true);
}

// A reader standing before the first record (after the last) whose table
// changed stays there: its next step delivers the new first (last) record,
// also when records came before (after) the one it stood on.
TEST_F(LeafCopyTest, ReaderAtAnEndStaysThereWhenRecordsComeBefore) {
  enum class Change { kAppend, kRename, kRollBackDelete };
  struct Case {
    const char* what;
    bool atEnd;      // SetToEnd and step back, else SetToBegin and step on
    Change change;
    int name;        // the name appended, renamed to or deleted
  };
  const Case cases[] = {
      {"before the first", false, Change::kAppend, 5},
      {"after the first", false, Change::kAppend, 15},
      {"renamed to the front", false, Change::kRename, 1},
      {"first brought back by a rollback", false, Change::kRollBackDelete, 10},
      {"after the last", true, Change::kAppend, 95},
      {"before the last", true, Change::kAppend, 85},
      {"renamed to the back", true, Change::kRename, 99},
      {"last brought back by a rollback", true, Change::kRollBackDelete, 90},
  };
  CreatePeople();
  std::unique_ptr<TDataCursor> writer = OpenPeople();
  std::unique_ptr<TDataCursor> reader = OpenPeople();
  reader->SelectIndex(1);
  std::vector<uint8_t> record(reader->RecordSize());
  int id = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    while (!model_.empty()) Delete(*writer, model_.begin()->first);
    for (int n = 10; n <= 90; n += 10) Append(*writer, ++id, Name(n));
    const auto toEnd = [&] { c.atEnd ? reader->SetToEnd() : reader->SetToBegin(); };
    if (c.change == Change::kRollBackDelete) {
      const std::map<std::string, int32_t> atStart = model_;
      database_->StartTransaction(false, nullptr);
      Delete(*writer, Name(c.name));
      toEnd();
      database_->Rollback();
      model_ = atStart;
    } else {
      toEnd();
      if (c.change == Change::kAppend) Append(*writer, ++id, Name(c.name));
      if (c.change == Change::kRename) Rename(*writer, Name(50), Name(c.name));
    }
    const auto expected = c.atEnd ? std::prev(model_.end()) : model_.begin();
    ASSERT_EQ(c.atEnd ? reader->GetPriorRecord(record.data()) : reader->GetNextRecord(record.data()), 0);
    EXPECT_EQ(PersonName(record.data()), expected->first);
    EXPECT_EQ(PersonId(record.data()), expected->second);
  }
}

// A rollback takes the files' change counters back. A reader that looked
// inside the transaction and then meets as many writes after the rollback
// as the transaction made sees its saved counters again: it must still
// take the table afresh, not step on from its old place in the leaf (the
// table's change mark, which only moves forward, tells it).
TEST_F(LeafCopyTest, ReaderSeesTheTableAfterRollbackBroughtCountersBack) {
  CreatePeople();
  std::unique_ptr<TDataCursor> writer = OpenPeople();
  std::unique_ptr<TDataCursor> reader = OpenPeople();
  for (int n = 10; n <= 90; n += 10) Append(*writer, n, Name(n));
  reader->SelectIndex(1);
  std::vector<uint8_t> record(reader->RecordSize());
  std::vector<uint8_t> key = PersonRecord(*reader, 0, Name(30));
  ASSERT_TRUE(reader->FindKey(false, key.data(), 1, false, 0, record.data()));
  database_->StartTransaction(false, nullptr);
  Append(*writer, 25, Name(25));
  ASSERT_EQ(reader->GetCurrentRecord(record.data(), false), 0);  // saves the counters
  database_->Rollback();  // the counters go back by one
  Delete(*writer, Name(10));
  ASSERT_EQ(reader->GetNextRecord(record.data()), 0);
  EXPECT_EQ(PersonName(record.data()), Name(40));
}

}  // namespace
}  // namespace korvex
