// A filter switched off and on again takes the records it kept only while
// nothing they depend on has changed: writes of the cursor itself, of
// another cursor, another session or another process, a rollback, a range,
// another index and new constants between two activations all show at the
// second one, exactly as a filter built anew shows them.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/cursor_filter.h"
#include "engine/core/tests/cursor_peer.h"

namespace korvex {
namespace {

using testing::Row;
using testing::SecondUser;

constexpr int kByName = 1;  // the rows table's unique index on NAME

// Indexed (the NAME index answers them) and record-by-record conditions.
const char* const kTexts[] = {"NAME < 'N0006'", "NAME IN ('N0002', 'N0009', 'A1')", "AMOUNT < 5",
                              "ID > 16 OR AMOUNT < 3"};

class FilterReuse : public testing::DatabaseFixture, public ::testing::Test {
 protected:
  void SetUp() override {
    // Small visible sets walk the sorted key list.
    engine_.TableFilterIndexThreshhold = 100;
    ASSERT_EQ(me_->Run("open db " + dir_.path()), "ok 0");
    ASSERT_EQ(me_->Run("rows.create t"), "ok");
    ASSERT_EQ(me_->Run("rows.open t"), "ok");
    ASSERT_EQ(me_->Run("rows.append 1 20"), "ok");
    Open(false);
  }
  void TearDown() override { cursor_.reset(); }

  void Open(bool exclusive) {
    cursor_.reset();
    cursor_ = std::make_unique<TDataCursor>(me_->Database(), false);
    cursor_->SetTableName("t");
    cursor_->Modes.Exclusive = exclusive;
    cursor_->OpenCursor();
  }
  TFilter* Add(const std::string& text) {
    return cursor_->AddFilter(nullptr, text, nullptr, false, nullptr, false, false, false, false);
  }
  // The ids the filter shows (activated, walked, deactivated again).
  std::vector<int32_t> Shown(TFilter* filter) {
    cursor_->ActivateFilter(filter);
    std::vector<int32_t> ids;
    std::vector<uint8_t> record(cursor_->RecordSize());
    for (cursor_->SetToBegin(); cursor_->GetNextRecord(record.data()) == 0;)
      ids.push_back(testing::GetRow(*cursor_, record).id);
    EXPECT_EQ(cursor_->GetRecordCount(), static_cast<int32_t>(ids.size()));
    cursor_->DeactivateFilter(filter);
    return ids;
  }
  // What a filter built now shows.
  std::vector<int32_t> Fresh(const std::string& text) {
    TFilter* filter = Add(text);
    std::vector<int32_t> ids = Shown(filter);
    cursor_->DropFilter(filter);
    return ids;
  }
  void Append(int32_t id, const std::string& name, int32_t cents) {
    std::vector<uint8_t> record(cursor_->RecordSize());
    testing::PutRow(*cursor_, Row{id, name, cents * testing::kCent}, record);
    cursor_->AppendRecord(record.data(), true, true, false, false, false);
  }
  // On the record with that id (the cursor unfiltered), its copy in `record`.
  void Find(int32_t id, std::vector<uint8_t>& record) {
    record.assign(cursor_->RecordSize(), 0);
    for (cursor_->SetToBegin(); cursor_->GetNextRecord(record.data()) == 0;)
      if (testing::GetRow(*cursor_, record).id == id) return;
    FAIL() << "no record " << id;
  }
  void SetCents(int32_t id, int32_t cents) {
    std::vector<uint8_t> record;
    Find(id, record);
    ASSERT_EQ(cursor_->GetCurrentRecord(record.data(), true), 0);
    testing::PutAmount(*cursor_, cents * testing::kCent, record);
    cursor_->ModifyRecord(record.data(), true, true, false);
  }
  void Delete(int32_t id) {
    std::vector<uint8_t> record;
    Find(id, record);
    cursor_->DeleteRecord(record.data(), true);
  }
  void RangeOnNames(const std::string& from, const std::string& to) {
    cursor_->SetActiveIndex(kByName);
    std::vector<uint8_t> low(cursor_->RecordSize()), high(cursor_->RecordSize());
    testing::PutRow(*cursor_, Row{0, from, 0}, low);
    testing::PutRow(*cursor_, Row{0, to, 0}, high);
    cursor_->SetRange(false, low.data(), 1, high.data(), 1);
  }

  std::unique_ptr<TDataCursor> cursor_;
};

TEST_F(FilterReuse, ChangesBetweenTwoActivationsShowAtTheSecond) {
  struct Case {
    const char* name;
    std::function<void()> change;
  } const cases[] = {
      {"nothing", [] {}},
      {"own append", [&] { Append(30, "A1", 100); }},
      {"own change", [&] { SetCents(2, 900); }},
      {"own delete", [&] { Delete(3); }},
      {"another cursor's append", [&] { ASSERT_EQ(me_->Run("rows.insert 31 A0 200"), "ok"); }},
      {"another cursor's delete", [&] { ASSERT_EQ(me_->Run("rows.erase 1"), "ok"); }},
      {"another cursor's change",
       [&] {
         ASSERT_EQ(me_->Run("rows.edit 4"), "ok");
         ASSERT_EQ(me_->Run("rows.set 150"), "ok");
         ASSERT_EQ(me_->Run("rows.post"), "ok");
       }},
      {"another index", [&] { cursor_->SetActiveIndex(kByName); }},
      {"a range", [&] { RangeOnNames("N0002", "N0017"); }},
      {"no range", [&] { cursor_->ResetRange(); }},
  };
  for (const char* text : kTexts) {
    TearDown();
    ASSERT_EQ(me_->Run("rows.close"), "ok");
    ASSERT_EQ(me_->Run("rows.create t overwrite"), "ok");
    ASSERT_EQ(me_->Run("rows.open t"), "ok");
    ASSERT_EQ(me_->Run("rows.append 1 20"), "ok");
    Open(false);
    TFilter* kept = Add(text);
    Shown(kept);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(text) + " after " + c.name);
      c.change();
      const std::vector<int32_t> shown = Shown(kept);
      EXPECT_EQ(shown, Fresh(text));
      EXPECT_EQ(Shown(kept), shown);  // and once more without a change
    }
  }
}

TEST_F(FilterReuse, NewConstantsBuildTheRecordsAgain) {
  TFilter* kept = Add("ID < 5");
  EXPECT_EQ(Shown(kept), (std::vector<int32_t>{1, 2, 3, 4}));
  EXPECT_NE(kept->Kept.generation, 0u);  // whole records kept
  // As a statement gives a kept condition its new value.
  TFilter* model = Add("ID < 8");
  ASSERT_EQ(kept->Expression->Right->Kind, kTokenConstantValue);
  kept->Expression->Right->AssignValue(*model->Expression->Right);
  EXPECT_EQ(Shown(kept), (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7}));
}

TEST_F(FilterReuse, ACallbackFilterKeepsNothing) {
  static int calls = 0;
  calls = 0;
  TFilter* filter = cursor_->AddFilter(
      nullptr, {}, nullptr, false, [](void*, uint16_t, const uint8_t*, int32_t number) { return ++calls, number < 4; },
      false, false, false, false);
  EXPECT_EQ(Shown(filter), (std::vector<int32_t>{1, 2, 3}));
  EXPECT_EQ(filter->Kept.generation, 0u);
  const int first = calls;
  EXPECT_EQ(Shown(filter), (std::vector<int32_t>{1, 2, 3}));
  EXPECT_GT(calls, first);  // asked again
}

// Records a transaction added are gone after its rollback, also for the
// filter built while they were there; on a shared and an exclusive cursor.
TEST_F(FilterReuse, ARollbackShowsAtTheNextActivation) {
  for (bool exclusive : {false, true}) {
    SCOPED_TRACE(exclusive ? "exclusive" : "shared");
    if (exclusive) {
      ASSERT_EQ(me_->Run("rows.close"), "ok");
    }
    Open(exclusive);
    // Appends and a change, or the change alone (the record slots stay).
    for (bool appends : {true, false}) {
      for (const char* text : {kTexts[0], kTexts[2], kTexts[3]}) {
        if (!appends && text == kTexts[0]) continue;  // no name changes
        SCOPED_TRACE(std::string(text) + (appends ? " with appends" : ""));
        TFilter* kept = Add(text);
        const std::vector<int32_t> before = Shown(kept);
        me_->Database().StartTransaction(false, nullptr);
        if (appends) {
          Append(40, "A1", 100);
          Append(41, "A2", 200);
        }
        SetCents(1, 700);
        SetCents(5, 100);
        const std::vector<int32_t> inside = Shown(kept);
        EXPECT_NE(inside, before);
        me_->Database().Rollback();
        EXPECT_EQ(Shown(kept), before);
        EXPECT_EQ(Fresh(text), before);
        cursor_->DropFilter(kept);
      }
    }
  }
}

// Another session of this process, or another process, writes between two
// activations; with strict change detection and without.
class FilterReuseOtherUser : public FilterReuse, public ::testing::WithParamInterface<SecondUser> {};

TEST_P(FilterReuseOtherUser, ItsWritesShowAtTheNextActivation) {
  std::unique_ptr<testing::Peer> other = MakePeer(GetParam());
  ASSERT_EQ(other->Call(OpenCommand(GetParam())), "ok 0");
  ASSERT_EQ(other->Call("rows.open t"), "ok");
  int32_t next = 50;
  for (bool strict : {false, true}) {
    session_->SetStrictChangeDetection(strict);
    for (const char* text : kTexts) {
      TFilter* kept = Add(text);
      Shown(kept);
      const std::vector<std::vector<std::string>> writes = {
          {"rows.insert " + std::to_string(next) + " A" + std::to_string(next) + " 100"},
          {"rows.erase 2"},
          {"rows.edit 3", "rows.set 900", "rows.post"},
      };
      for (const std::vector<std::string>& write : writes) {
        SCOPED_TRACE(std::string(text) + " after " + write.front() + (strict ? " (strict)" : ""));
        std::vector<int32_t> before = Shown(kept);
        for (const std::string& command : write) ASSERT_EQ(other->Call(command), "ok");
        const std::vector<int32_t> after = Shown(kept);
        EXPECT_EQ(after, Fresh(text));
        if (write.front().rfind("rows.insert", 0) == 0 && std::string(text).find("AMOUNT") != std::string::npos) {
          EXPECT_NE(std::find(after.begin(), after.end(), next), after.end());
        }
      }
      ++next;
      cursor_->DropFilter(kept);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Users, FilterReuseOtherUser, ::testing::Values(SecondUser::kSession, SecondUser::kProcess),
                         [](const auto& info) { return testing::SecondUserName(info); });

}  // namespace
}  // namespace korvex
