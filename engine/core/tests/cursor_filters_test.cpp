// Filters of a cursor on a real table: the list and its errors, the
// visible records and their count, navigation along the sorted key list
// and along the index giving the same records, physical record order, the
// upkeep after the cursor's own writes, and a callback that raises.
#include "engine/core/tests/cursor_core_fixture.h"

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/cursor_filter.h"
#include "engine/support/engine_error.h"

namespace korvex {
namespace {

using testing::CodeOf;
using testing::CursorFixture;
using testing::PersonId;
using testing::PersonRecord;

constexpr int kByName = 1;


class CursorFilters : public CursorFixture {
 protected:
  void SetUp() override {
    CreatePeople();
    cursor_ = OpenPeople();
  }
  void TearDown() override { cursor_.reset(); }

  int32_t Append(int32_t id, const std::string& name) {
    std::vector<uint8_t> record = PersonRecord(*cursor_, id, name);
    cursor_->AppendRecord(record.data(), true, true, false, false, false);
    return TDataCursor::GetRecordNo(record.data());
  }
  // Appends ids from..to, named so that the name order runs against the id
  // order.
  void AppendRange(int32_t from, int32_t to) {
    for (int32_t id = from; id <= to; ++id) Append(id, "n" + std::to_string(1000 - id));
  }
  // Stands on the record with that id and changes it.
  void ChangeId(int32_t id, int32_t newId) {
    std::vector<uint8_t> copy(cursor_->RecordSize());
    ASSERT_TRUE(Seek(id, copy));
    ASSERT_EQ(cursor_->GetCurrentRecord(copy.data(), true), 0);
    varnis::platform::EncodeFixed32(copy.data() + testing::kIdOffset + 1, static_cast<uint32_t>(newId));
    cursor_->ModifyRecord(copy.data(), true, true, false);
  }
  bool Seek(int32_t id, std::vector<uint8_t>& copy) {
    cursor_->SetToBegin();
    while (cursor_->GetNextRecord(copy.data()) == 0)
      if (PersonId(copy.data()) == id) return true;
    return false;
  }
  void Delete(int32_t id) {
    std::vector<uint8_t> copy(cursor_->RecordSize());
    ASSERT_TRUE(Seek(id, copy));
    cursor_->DeleteRecord(copy.data(), true);
  }
  // The visible ids forwards; the backward walk must give them reversed.
  std::vector<int32_t> Ids() {
    std::vector<int32_t> forward, backward;
    std::vector<uint8_t> record(cursor_->RecordSize());
    cursor_->SetToBegin();
    while (cursor_->GetNextRecord(record.data()) == 0) forward.push_back(PersonId(record.data()));
    cursor_->SetToEnd();
    while (cursor_->GetPriorRecord(record.data()) == 0) backward.insert(backward.begin(), PersonId(record.data()));
    EXPECT_EQ(forward, backward);
    return forward;
  }
  TFilter* AddText(std::string_view text, bool dependent = false) {
    return cursor_->AddFilter(nullptr, text, nullptr, false, nullptr, dependent, false, false, false);
  }

  std::unique_ptr<TDataCursor> cursor_;
};

// ---- The list ----------------------------------------------------------------------------

TEST_F(CursorFilters, TheListKeepsIndependentFiltersFirstAndRefusesWhatItCannotHold) {
  TFilter* dependent = AddText("ID > 1", true);
  TFilter* first = AddText("ID > 2");
  TFilter* second = AddText("ID > 3");
  ASSERT_EQ(cursor_->Filters().size(), 3u);
  EXPECT_EQ(cursor_->Filters()[0].get(), first);
  EXPECT_EQ(cursor_->Filters()[1].get(), second);
  EXPECT_EQ(cursor_->Filters()[2].get(), dependent);

  struct Case {
    const char* text;
    uint16_t code;
    const char* words;
  } const cases[] = {
      {"ID", KORVEX_INVALIDFILTER, "filter expression must be a boolean expression"},
      {"ID >", KORVEX_INVALIDFILTER, ""},
      {"NOSUCH = 1", KORVEX_INVALIDFILTER, ""},
      {"ID = 1 ID", KORVEX_INVALIDFILTER, ""},
      {"", KORVEX_INVALIDFILTER, "invalid filter specified"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      AddText(c.text);
      ADD_FAILURE() << "accepted";
    } catch (const EKORVEXEngineError& e) {
      EXPECT_EQ(e.ErrorCode(), c.code);
      EXPECT_NE(std::string(e.what()).find(c.words), std::string::npos) << e.what();
    }
  }
  while (cursor_->Filters().size() < TDataCursor::kMaxFilters) AddText("ID > 0");
  EXPECT_EQ(CodeOf([&] { AddText("ID > 0"); }), KORVEX_INTERNALLIMIT);
  EXPECT_EQ(cursor_->Filters().size(), TDataCursor::kMaxFilters);

  // A filter of another cursor is no filter of this one.
  auto other = OpenPeople();
  TFilter* foreign = other->AddFilter(nullptr, "ID > 0", nullptr, false, nullptr, false, false, false, false);
  EXPECT_EQ(CodeOf([&] { cursor_->ActivateFilter(foreign); }), KORVEX_NOSUCHFILTER);
  EXPECT_EQ(CodeOf([&] { cursor_->DeactivateFilter(foreign); }), KORVEX_NOSUCHFILTER);
  EXPECT_EQ(CodeOf([&] { cursor_->DropFilter(foreign); }), KORVEX_NOSUCHFILTER);
  EXPECT_FALSE(cursor_->IsFiltered());
  cursor_->DropFilter(dependent);
  EXPECT_EQ(cursor_->Filters().size(), TDataCursor::kMaxFilters - 1);
}

// ---- Visible records ------------------------------------------------------------------------

TEST_F(CursorFilters, ActiveFiltersShowTheRecordsThatPassAllOfThem) {
  AppendRange(1, 12);
  Delete(4);
  TFilter* low = AddText("ID <= 8");
  TFilter* even = AddText("MOD(ID, 2) = 0", true);
  EXPECT_EQ(cursor_->GetRecordCount(), 11);

  cursor_->ActivateFilter(low);
  EXPECT_TRUE(cursor_->IsFiltered());
  EXPECT_EQ(Ids(), (std::vector<int32_t>{1, 2, 3, 5, 6, 7, 8}));
  EXPECT_EQ(cursor_->GetRecordCount(), 7);
  cursor_->ActivateFilter(nullptr);
  EXPECT_EQ(Ids(), (std::vector<int32_t>{2, 6, 8}));
  EXPECT_EQ(cursor_->GetRecordCount(), 3);
  cursor_->DeactivateFilter(low);
  EXPECT_EQ(Ids(), (std::vector<int32_t>{2, 6, 8, 10, 12}));

  // A filter on the name index: the records in name order.
  cursor_->SetActiveIndex(kByName);
  EXPECT_EQ(Ids(), (std::vector<int32_t>{12, 10, 8, 6, 2}));
  cursor_->DeactivateFilter(nullptr);
  EXPECT_FALSE(cursor_->IsFiltered());
  EXPECT_EQ(cursor_->GetRecordCount(), 11);

  // A condition on no column: all or nothing.
  TFilter* never = AddText("1 = 2");
  cursor_->ActivateFilter(never);
  EXPECT_EQ(cursor_->GetRecordCount(), 0);
  EXPECT_TRUE(Ids().empty());
  cursor_->DropFilter(never);
  TFilter* always = AddText("2 > 1");
  cursor_->ActivateFilter(always);
  EXPECT_EQ(cursor_->GetRecordCount(), 11);
  EXPECT_EQ(Ids().size(), 11u);
}

TEST_F(CursorFilters, AnEmptyTableActivatesToNothing) {
  TFilter* filter = AddText("ID > 1");
  cursor_->ActivateFilter(filter);
  EXPECT_EQ(cursor_->GetRecordCount(), 0);
  EXPECT_TRUE(Ids().empty());
  Append(5, "e");
  EXPECT_EQ(Ids(), (std::vector<int32_t>{5}));
  EXPECT_EQ(cursor_->GetRecordCount(), 1);
}

// ---- Upkeep ------------------------------------------------------------------------------------

// The threshold decides between the sorted key list (100 %) and the index
// walk over the bitmap (0 %).
class CursorFilterUpkeep : public CursorFilters, public ::testing::WithParamInterface<uint8_t> {};

TEST_P(CursorFilterUpkeep, OwnWritesMoveRecordsInAndOutOfTheVisibleSet) {
  engine_.TableFilterIndexThreshhold = GetParam();
  AppendRange(1, 6);
  cursor_->SetActiveIndex(kByName);
  cursor_->ActivateFilter(AddText("ID < 10"));
  EXPECT_EQ(cursor_->HasFilteredKeyList(), GetParam() == 100);
  EXPECT_EQ(Ids(), (std::vector<int32_t>{6, 5, 4, 3, 2, 1}));

  ChangeId(3, 30);  // stops matching
  EXPECT_EQ(Ids(), (std::vector<int32_t>{6, 5, 4, 2, 1}));
  EXPECT_EQ(cursor_->GetRecordCount(), 5);
  ChangeId(2, 8);  // still matches, at its place in name order
  EXPECT_EQ(Ids(), (std::vector<int32_t>{6, 5, 4, 8, 1}));
  Append(9, "n0500");  // appears
  Append(11, "n0400");  // never shows
  EXPECT_EQ(Ids(), (std::vector<int32_t>{9, 6, 5, 4, 8, 1}));
  EXPECT_EQ(cursor_->GetRecordCount(), 6);
  Delete(5);
  EXPECT_EQ(Ids(), (std::vector<int32_t>{9, 6, 4, 8, 1}));
  EXPECT_EQ(cursor_->GetRecordCount(), 5);
  EXPECT_EQ(cursor_->HasFilteredKeyList(), GetParam() == 100);
}

INSTANTIATE_TEST_SUITE_P(Thresholds, CursorFilterUpkeep, ::testing::Values(0, 100));

TEST_F(CursorFilters, TheKeyListIsBuiltOnlyForASmallVisibleSet) {
  AppendRange(1, 100);
  TFilter* one = AddText("ID = 7");
  cursor_->ActivateFilter(one);
  EXPECT_TRUE(cursor_->HasFilteredKeyList());  // 1 %
  cursor_->DropFilter(one);
  cursor_->ActivateFilter(AddText("ID <= 2"));
  EXPECT_FALSE(cursor_->HasFilteredKeyList());  // 2 %
  EXPECT_EQ(cursor_->GetRecordCount(), 2);
  std::vector<uint8_t> start = PersonRecord(*cursor_, 1, "");
  cursor_->SetRange(false, start.data(), 0, start.data(), 0);
  engine_.TableFilterIndexThreshhold = 100;
  cursor_->RebuildFilters();
  EXPECT_FALSE(cursor_->HasFilteredKeyList());  // never with a range
}

TEST_F(CursorFilters, ChangesByAnotherCursorShowAtTheNextRead) {
  AppendRange(1, 6);
  cursor_->ActivateFilter(AddText("ID > 3"));
  EXPECT_EQ(Ids(), (std::vector<int32_t>{4, 5, 6}));
  auto other = OpenPeople();
  std::vector<uint8_t> record = PersonRecord(*other, 8, "o");
  other->AppendRecord(record.data(), true, true, false, false, false);
  record = PersonRecord(*other, 2, "p");
  other->AppendRecord(record.data(), true, true, false, false, false);
  std::vector<uint8_t> copy(other->RecordSize());
  other->SetToBegin();
  while (other->GetNextRecord(copy.data()) == 0 && PersonId(copy.data()) != 5) {
  }
  other->DeleteRecord(copy.data(), true);
  EXPECT_EQ(Ids(), (std::vector<int32_t>{4, 6, 8}));
  EXPECT_EQ(cursor_->GetRecordCount(), 3);
}

// ---- Navigation ----------------------------------------------------------------------------------

// Everything a caller can observe of the navigation through one filter.
std::vector<int32_t> Walk(TDataCursor& cursor) {
  std::vector<int32_t> seen;
  std::vector<uint8_t> record(cursor.RecordSize());
  const auto note = [&](uint16_t code) {
    seen.push_back(code);
    seen.push_back(code == 0 ? PersonId(record.data()) : -1);
    seen.push_back(cursor.GetRecNo());
    seen.push_back(cursor.Bof() * 2 + cursor.Eof());
  };
  seen.push_back(cursor.GetRecordCount());
  cursor.SetToBegin();
  while (true) {
    const uint16_t code = cursor.GetNextRecord(record.data());
    note(code);
    if (code != 0) break;
  }
  while (true) {
    const uint16_t code = cursor.GetPriorRecord(record.data());
    note(code);
    if (code != 0) break;
  }
  for (int32_t n : {0, 1, 2, 37, 38, 60, 1000}) {
    seen.push_back(cursor.SetToRecNo(n));
    note(cursor.GetCurrentRecord(record.data(), false));
  }
  cursor.SetToBegin();
  for (int32_t step : {2, 5, -1, 3, -4, 100, -100}) {
    cursor.MoveBy(step);
    cursor.ReadCurrentRecord(TDataCursor::kReadAheadNone);
    note(cursor.GetCurrentRecord(record.data(), false));
  }
  return seen;
}

TEST_F(CursorFilters, TheKeyListAndTheBitmapGiveTheSameNavigation) {
  AppendRange(1, 80);
  for (int32_t id : {10, 11, 12, 50}) Delete(id);
  const char* const filters[] = {
      "ID = 40",
      "ID = 37 OR ID = 38 OR ID = 70",
      "ID > 75",
      "MOD(ID, 7) = 0",
      "ID < 0",
      "NAME LIKE 'n09%' AND ID <> 95",
  };
  for (int index : {0, kByName}) {
    for (const char* text : filters) {
      SCOPED_TRACE(std::string(text) + " on index " + std::to_string(index));
      cursor_->SetActiveIndex(index);
      TFilter* filter = AddText(text);
      engine_.TableFilterIndexThreshhold = 100;
      cursor_->ActivateFilter(filter);
      ASSERT_EQ(cursor_->HasFilteredKeyList(), cursor_->GetRecordCount() > 0);
      const std::vector<int32_t> withList = Walk(*cursor_);
      engine_.TableFilterIndexThreshhold = 0;
      cursor_->ActivateFilter(filter);
      ASSERT_FALSE(cursor_->HasFilteredKeyList());
      EXPECT_EQ(Walk(*cursor_), withList);
      cursor_->DropFilter(filter);
    }
  }
}

// Over many leaves (1 KiB index pages), the steps along the index give the
// ids and record numbers an unfiltered walk finds for the records that pass,
// and the same navigation as the sorted key list: sparse sets, runs, the
// first and the last records only, none and all.
TEST_F(CursorFilters, StepsOverManyLeavesGiveWhatAnUnfilteredWalkFinds) {
  AppendRange(1, 600);
  for (int32_t id : {5, 6, 300, 599}) Delete(id);
  struct Case {
    const char* text;
    bool (*passes)(int32_t id);
  };
  const Case cases[] = {
      {"MOD(ID, 97) = 4", [](int32_t id) { return id % 97 == 4; }},
      {"MOD(ID, 3) <> 0", [](int32_t id) { return id % 3 != 0; }},
      {"ID <= 7 OR ID >= 597", [](int32_t id) { return id <= 7 || id >= 597; }},
      {"ID BETWEEN 60 AND 140 OR ID = 301", [](int32_t id) { return (id >= 60 && id <= 140) || id == 301; }},
      {"ID = 1", [](int32_t id) { return id == 1; }},
      {"ID = 600", [](int32_t id) { return id == 600; }},
      {"ID < 0", [](int32_t) { return false; }},
      {"ID > 0", [](int32_t) { return true; }},
  };
  std::vector<uint8_t> record(cursor_->RecordSize());
  for (int index : {0, kByName}) {
    cursor_->SetActiveIndex(index);
    // Every entry in index order: id and record number.
    std::vector<std::pair<int32_t, int32_t>> all;
    for (cursor_->SetToBegin(); cursor_->GetNextRecord(record.data()) == 0;)
      all.emplace_back(PersonId(record.data()), cursor_->GetRecNo());
    ASSERT_EQ(all.size(), 596u);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.text) + " on index " + std::to_string(index));
      std::vector<std::pair<int32_t, int32_t>> expected;
      for (const auto& entry : all)
        if (c.passes(entry.first)) expected.push_back(entry);
      TFilter* filter = AddText(c.text);
      engine_.TableFilterIndexThreshhold = 0;
      cursor_->ActivateFilter(filter);
      ASSERT_FALSE(cursor_->HasFilteredKeyList());
      std::vector<std::pair<int32_t, int32_t>> forward, backward;
      for (cursor_->SetToBegin(); cursor_->GetNextRecord(record.data()) == 0;)
        forward.emplace_back(PersonId(record.data()), cursor_->GetRecNo());
      EXPECT_TRUE(cursor_->Eof());
      for (cursor_->SetToEnd(); cursor_->GetPriorRecord(record.data()) == 0;)
        backward.emplace(backward.begin(), PersonId(record.data()), cursor_->GetRecNo());
      EXPECT_TRUE(cursor_->Bof());
      EXPECT_EQ(forward, expected);
      EXPECT_EQ(backward, expected);
      const std::vector<int32_t> alongIndex = Walk(*cursor_);
      engine_.TableFilterIndexThreshhold = 100;
      cursor_->ActivateFilter(filter);
      ASSERT_EQ(cursor_->HasFilteredKeyList(), !expected.empty());
      EXPECT_EQ(alongIndex, Walk(*cursor_));
      cursor_->DropFilter(filter);
    }
  }
}

// Another cursor deletes the next records (shown and not) and adds one that
// passes while the walk stands between them: the walk goes on to what a
// filter built afterwards shows.
TEST_F(CursorFilters, StepsOverManyLeavesSeeChangesOfAnotherCursor) {
  AppendRange(1, 400);
  engine_.TableFilterIndexThreshhold = 0;
  cursor_->ActivateFilter(AddText("MOD(ID, 50) = 1"));
  std::vector<uint8_t> record(cursor_->RecordSize());
  cursor_->SetToBegin();
  std::vector<int32_t> seen;
  for (int i = 0; i < 3 && cursor_->GetNextRecord(record.data()) == 0; ++i) seen.push_back(PersonId(record.data()));
  ASSERT_EQ(seen, (std::vector<int32_t>{1, 51, 101}));
  auto other = OpenPeople();
  std::vector<uint8_t> copy(other->RecordSize());
  for (other->SetToBegin(); other->GetNextRecord(copy.data()) == 0;) {
    const int32_t id = PersonId(copy.data());
    if (id == 120 || id == 151 || id == 160) other->DeleteRecord(copy.data(), true);
  }
  copy = PersonRecord(*other, 1001, "z");
  other->AppendRecord(copy.data(), true, true, false, false, false);
  while (cursor_->GetNextRecord(record.data()) == 0) seen.push_back(PersonId(record.data()));
  EXPECT_EQ(seen, (std::vector<int32_t>{1, 51, 101, 201, 251, 301, 351, 1001}));
  EXPECT_EQ(Ids(), (std::vector<int32_t>{1, 51, 101, 201, 251, 301, 351, 1001}));
}

TEST_F(CursorFilters, KeyListStepsSeeChangesOfAnotherCursorOnTheCurrentLeaf) {
  AppendRange(1, 30);
  engine_.TableFilterIndexThreshhold = 100;
  cursor_->ActivateFilter(AddText("MOD(ID, 5) = 0"));
  ASSERT_TRUE(cursor_->HasFilteredKeyList());
  std::vector<uint8_t> record(cursor_->RecordSize());
  // Each step: the id and the record number (the entry's place in the index).
  auto step = [&](bool forward) {
    const uint16_t code = forward ? cursor_->GetNextRecord(record.data()) : cursor_->GetPriorRecord(record.data());
    return code == 0 ? std::vector<int32_t>{PersonId(record.data()), cursor_->GetRecNo()} : std::vector<int32_t>{};
  };
  cursor_->SetToBegin();
  EXPECT_EQ(step(true), (std::vector<int32_t>{5, 5}));
  EXPECT_EQ(step(true), (std::vector<int32_t>{10, 10}));
  // Another cursor takes away records before the current one (one of them
  // visible) and adds a visible one: the entries of the leaf move.
  auto other = OpenPeople();
  std::vector<uint8_t> copy(other->RecordSize());
  other->SetToBegin();
  while (other->GetNextRecord(copy.data()) == 0) {
    const int32_t id = PersonId(copy.data());
    if (id == 3 || id == 5) other->DeleteRecord(copy.data(), true);
  }
  copy = PersonRecord(*other, 35, "x");
  other->AppendRecord(copy.data(), true, true, false, false, false);
  EXPECT_EQ(step(true), (std::vector<int32_t>{15, 13}));
  EXPECT_EQ(step(true), (std::vector<int32_t>{20, 18}));
  EXPECT_EQ(step(false), (std::vector<int32_t>{15, 13}));
  EXPECT_EQ(step(false), (std::vector<int32_t>{10, 8}));
  EXPECT_EQ(step(false), (std::vector<int32_t>{}));
  cursor_->SetToEnd();
  EXPECT_EQ(step(false), (std::vector<int32_t>{35, 29}));
}

TEST_F(CursorFilters, PhysicalOrderWalksTheRecordSlotsThatAreVisible) {
  AppendRange(1, 8);
  Delete(3);
  cursor_->SetActiveIndex(kByName);
  cursor_->SetActiveIndex(kNoIndexNumber);
  EXPECT_TRUE(cursor_->IsFiltered());
  EXPECT_EQ(cursor_->GetRecordCount(), 7);
  EXPECT_EQ(cursor_->GetBookmarkSize(), 4);
  EXPECT_EQ(Ids(), (std::vector<int32_t>{1, 2, 4, 5, 6, 7, 8}));
  EXPECT_EQ(cursor_->GetRecNo(), 0);

  // The deleted slot is reused by the next append and shows in its place.
  Append(20, "x");
  EXPECT_EQ(Ids(), (std::vector<int32_t>{1, 2, 20, 4, 5, 6, 7, 8}));
  Append(9, "y");
  Delete(6);
  EXPECT_EQ(Ids(), (std::vector<int32_t>{1, 2, 20, 4, 5, 7, 8, 9}));
  EXPECT_EQ(cursor_->GetRecordCount(), 8);

  TFilter* filter = AddText("ID > 4");
  cursor_->ActivateFilter(filter);
  EXPECT_EQ(Ids(), (std::vector<int32_t>{20, 5, 7, 8, 9}));
  EXPECT_FALSE(cursor_->SetToRecNo(2));
  std::vector<uint8_t> record(cursor_->RecordSize());
  ASSERT_EQ(cursor_->GetCurrentRecord(record.data(), false), 0);
  EXPECT_EQ(PersonId(record.data()), 5);

  // Bookmarks are record numbers; one of a record not visible finds the next.
  uint8_t bookmark[4];
  cursor_->GetBookmark(bookmark);
  cursor_->MoveBy(2);
  EXPECT_TRUE(cursor_->SetToBookmark(bookmark, false, false));
  ASSERT_EQ(cursor_->GetCurrentRecord(record.data(), false), 0);
  EXPECT_EQ(PersonId(record.data()), 5);
  varnis::platform::EncodeFixed32(bookmark, 1);
  EXPECT_FALSE(cursor_->SetToBookmark(bookmark, false, false));
  ASSERT_EQ(cursor_->GetCurrentRecord(record.data(), false), 0);
  EXPECT_EQ(PersonId(record.data()), 20);

  cursor_->DeactivateFilter(filter);
  EXPECT_TRUE(cursor_->IsFiltered());
  EXPECT_EQ(cursor_->GetRecordCount(), cursor_->GetTableRecordCount());

  // The cursor's own writes while a filter is on show once it is dropped:
  // one that passes (in the freed slot of 6), one that does not (a new
  // slot), a deletion.
  filter = AddText("ID > 4");
  cursor_->ActivateFilter(filter);
  Append(30, "z");
  Append(3, "w");
  Delete(7);
  EXPECT_EQ(Ids(), (std::vector<int32_t>{20, 5, 30, 8, 9}));
  cursor_->DropFilter(filter);
  EXPECT_EQ(Ids(), (std::vector<int32_t>{1, 2, 20, 4, 5, 30, 8, 9, 3}));
  EXPECT_EQ(cursor_->GetRecordCount(), 9);

  cursor_->SetActiveIndex(0);
  EXPECT_FALSE(cursor_->IsFiltered());
  EXPECT_EQ(Ids(), (std::vector<int32_t>{1, 2, 4, 5, 8, 20, 9, 30, 3}));
}

// ---- Callbacks ------------------------------------------------------------------------------------

struct Refusal {
  int32_t throwOn = 0;
  int calls = 0;
};

bool EvenOrThrow(void* data, uint16_t, const uint8_t* record, int32_t) {
  auto& refusal = *static_cast<Refusal*>(data);
  ++refusal.calls;
  const int32_t id = PersonId(record);
  if (id == refusal.throwOn) throw std::runtime_error("refused");
  return id % 2 == 0;
}

TEST_F(CursorFilters, ACallbackThatRaisesAcceptsNoRecordAndItsErrorReachesTheCaller) {
  AppendRange(1, 8);
  Refusal refusal{.throwOn = 4};
  TFilter* filter = cursor_->AddFilter(&refusal, {}, nullptr, false, &EvenOrThrow, true, false, false, false);
  EXPECT_TRUE(filter->IsCallback);
  EXPECT_THROW(cursor_->ActivateFilter(filter), std::runtime_error);
  // Tested before the failure: 1, 2, 3; nothing from 4 on passes.
  EXPECT_TRUE(filter->Active);
  EXPECT_EQ(cursor_->GetRecordCount(), 1);
  EXPECT_FALSE(cursor_->CombinedBitmap().GetBit(4));

  refusal.throwOn = 0;
  cursor_->ActivateFilter(filter);
  EXPECT_EQ(Ids(), (std::vector<int32_t>{2, 4, 6, 8}));
  EXPECT_TRUE(cursor_->HasActiveCallbackFilter());

  // A write whose new image the callback refuses to judge: the record is
  // written, does not show, and the error reaches the writer.
  refusal.throwOn = 12;
  std::vector<uint8_t> copy(cursor_->RecordSize());
  ASSERT_TRUE(Seek(6, copy));
  ASSERT_EQ(cursor_->GetCurrentRecord(copy.data(), true), 0);
  varnis::platform::EncodeFixed32(copy.data() + testing::kIdOffset + 1, 12u);
  EXPECT_THROW(cursor_->ModifyRecord(copy.data(), true, true, false), std::runtime_error);
  EXPECT_EQ(cursor_->GetRecordCount(), 3);
  EXPECT_FALSE(cursor_->CombinedBitmap().GetBit(6));
  refusal.throwOn = 0;
  cursor_->RebuildFilters();
  EXPECT_EQ(Ids(), (std::vector<int32_t>{2, 4, 12, 8}));
}

}  // namespace
}  // namespace korvex
