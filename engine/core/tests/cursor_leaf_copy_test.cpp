// A reader's copy of its leaf against another cursor's writes: steps and
// key searches keep a copy of the leaf they stand on and take it again only
// when the cache's page may have changed since. A reader walking and
// searching a table of small index pages (many leaves, many entries each)
// while another cursor of the same session appends, renames and deletes
// (alone and in transactions it commits) must see, at every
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

  std::mt19937 random(5);
  std::vector<uint8_t> record(reader->RecordSize());
  std::string at;  // the reader's current name; empty before the first
  bool inTransaction = false;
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
    } else {
      // Committed only: after a rollback, a reader that starts again from
      // the first record was seen to miss first records the rollback
      // brought back (with and without the kept copies); left for its own
      // issue.
      database_->Commit(false, true);
      inTransaction = false;
    }
  }
  if (inTransaction) database_->Commit(false, true);
}

}  // namespace
}  // namespace korvex
