// The remote cursor's navigation, reading with read-ahead, bookmarks, key
// searches, ranges, the active index and the text-index parameters,
// compared step by step with the same operations on the local twin.
#include "engine/server/tests/remote_engine_fixture.h"

#include "engine/core/request_codes.h"
#include "engine/support/engine_error.h"
#include "engine/support/text_helpers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvex::testing {
namespace {

// What a cursor shows after a step.
struct Seen {
  uint16_t result = 0;
  std::vector<uint8_t> record;
  int32_t recNo = 0;
  int32_t physical = 0;
  bool bof = false;
  bool eof = false;
  bool operator==(const Seen&) const = default;
};

Seen Step(TDataCursor& cursor, bool forward) {
  Seen s;
  s.record.assign(cursor.RecordSize(), 0xEE);
  s.result = forward ? cursor.GetNextRecord(s.record.data()) : cursor.GetPriorRecord(s.record.data());
  s.recNo = cursor.GetRecNo();
  s.physical = cursor.GetPhysicalRecNo();
  s.bof = cursor.Bof();
  s.eof = cursor.Eof();
  return s;
}

Seen Current(TDataCursor& cursor) {
  Seen s;
  s.record.assign(cursor.RecordSize(), 0);
  s.result = cursor.GetCurrentRecord(s.record.data(), false);
  s.recNo = cursor.GetRecNo();
  s.physical = cursor.GetPhysicalRecNo();
  s.bof = cursor.Bof();
  s.eof = cursor.Eof();
  return s;
}

class RemoteNavigation : public RemoteEngineFixture {
 protected:
  // Counts the requests of each code the remote session sends.
  void CountRequests() {
    remote_->SetOnRemoteTrace([this](const TTraceRecord& r) {
      if (r.EventKind == TTraceEventKind::teRequestSent) sent_.push_back(r.RequestCode);
    });
    remote_->SetRemoteTrace(true);
  }
  size_t Sent(uint16_t code) const { return static_cast<size_t>(std::count(sent_.begin(), sent_.end(), code)); }
  std::vector<uint16_t> sent_;
};

TEST_F(RemoteNavigation, WalksEveryOrderBothWaysAsTheLocalCursor) {
  struct Case {
    const char* index;
    int32_t readAhead;
  };
  for (const Case& c : {Case{"", 1}, Case{"", 5}, Case{"ByName", 1}, Case{"ByName", 4}, Case{"ByName", 50}}) {
    SCOPED_TRACE(std::string(c.index) + " read-ahead " + std::to_string(c.readAhead));
    Cursors both = OpenBoth("people");
    for (TDataCursor* cursor : {both.remote.get(), both.local.get()}) {
      cursor->SetIndexName(c.index);
      cursor->SetReadAheadCount(c.readAhead);
      cursor->SetToBegin();
    }
    EXPECT_EQ(both.remote->GetRecordCount(), kPeople);
    EXPECT_EQ(both.remote->ActiveIndex().Number(), both.local->ActiveIndex().Number());
    // Forward past the end (twice), then back past the beginning.
    for (const bool forward : {true, false}) {
      for (int i = 0; i < kPeople + 2; ++i) {
        SCOPED_TRACE((forward ? "next " : "prior ") + std::to_string(i));
        ASSERT_EQ(Step(*both.remote, forward), Step(*both.local, forward));
      }
    }
  }
}

TEST_F(RemoteNavigation, ReadAheadServesABlockPerRequestUntilAnotherRequest) {
  Cursors both = OpenBoth("people");
  for (TDataCursor* cursor : {both.remote.get(), both.local.get()}) {
    cursor->SetIndexName("ByName");
    cursor->SetToBegin();
  }
  both.remote->SetReadAheadCount(5);
  CountRequests();
  for (int i = 0; i < 7; ++i) ASSERT_EQ(Step(*both.remote, true), Step(*both.local, true));
  EXPECT_EQ(Sent(REQUEST_GETNEXTRECORD), 2u);
  EXPECT_EQ(both.remote->RemoteKeptRecords(), 3u);
  // The server stands five records on; what the client shows is current.
  EXPECT_EQ(Current(*both.remote), Current(*both.local));
  // Another request ended the read-ahead: the next step asks again, from
  // the client's position.
  EXPECT_EQ(both.remote->RemoteKeptRecords(), 0u);
  ASSERT_EQ(Step(*both.remote, true), Step(*both.local, true));
  EXPECT_EQ(Sent(REQUEST_GETNEXTRECORD), 3u);
  // A step back after steps forward is a request of its own.
  ASSERT_EQ(Step(*both.remote, false), Step(*both.local, false));
  EXPECT_EQ(Sent(REQUEST_GETPRIORRECORD), 1u);
  // The text-index parameters leave the read-ahead in force.
  ASSERT_GT(both.remote->RemoteKeptRecords(), 0u);
  const size_t kept = both.remote->RemoteKeptRecords();
  both.remote->GetStopWords();
  EXPECT_EQ(both.remote->RemoteKeptRecords(), kept);
  ASSERT_EQ(Step(*both.remote, false), Step(*both.local, false));
  EXPECT_EQ(Sent(REQUEST_GETPRIORRECORD), 1u);
}

TEST_F(RemoteNavigation, MovesToEndsRecordNumbersAndBookmarks) {
  Cursors both = OpenBoth("people");
  for (const char* index : {"", "ByName"}) {
    SCOPED_TRACE(index);
    both.remote->SetIndexName(index);
    both.local->SetIndexName(index);
    both.remote->SetToEnd();
    both.local->SetToEnd();
    EXPECT_EQ(Current(*both.remote), Current(*both.local));
    both.remote->SetToBegin();
    both.local->SetToBegin();
    EXPECT_EQ(Current(*both.remote), Current(*both.local));
    for (const int32_t n : {1, 4, kPeople, kPeople + 3, 0}) {
      SCOPED_TRACE(n);
      EXPECT_EQ(both.remote->SetToRecNo(n), both.local->SetToRecNo(n));
      EXPECT_EQ(Current(*both.remote), Current(*both.local));
    }
    // A bookmark taken at record 5 brings the cursor back there.
    both.remote->SetToRecNo(5);
    std::vector<uint8_t> mark(both.remote->GetBookmarkSize());
    both.remote->GetBookmark(mark.data());
    const Seen atFive = Current(*both.remote);
    both.remote->SetToBegin();
    EXPECT_TRUE(both.remote->SetToBookmark(mark.data(), false, false));
    EXPECT_EQ(Current(*both.remote), atFive);
    both.local->SetToRecNo(5);
    std::vector<uint8_t> localMark(both.local->GetBookmarkSize());
    both.local->GetBookmark(localMark.data());
    EXPECT_EQ(mark, localMark);
  }
}

TEST_F(RemoteNavigation, FindsKeysAndKeepsRangesAsTheLocalCursor) {
  Cursors both = OpenBoth("people");
  both.remote->SetIndexName("ByName");
  both.local->SetIndexName("ByName");
  struct Find {
    const char* name;
    bool nearest;
  };
  for (const Find& f : {Find{"P95", false}, Find{"P90", false}, Find{"P93x", false}, Find{"P93x", true},
                        Find{"A", true}, Find{"Z", true}}) {
    SCOPED_TRACE(std::string(f.name) + (f.nearest ? " nearest" : ""));
    const std::vector<uint8_t> wanted = PersonRecord(*both.local, 0, f.name);
    std::vector<uint8_t> remoteOut(both.remote->RecordSize()), localOut(both.local->RecordSize());
    EXPECT_EQ(both.remote->FindKey(false, wanted.data(), 1, f.nearest, 0, remoteOut.data()),
              both.local->FindKey(false, wanted.data(), 1, f.nearest, 0, localOut.data()));
    EXPECT_EQ(remoteOut, localOut);
    EXPECT_EQ(Current(*both.remote), Current(*both.local));
  }
  // A range over part of the names, then one open at its start.
  const std::vector<uint8_t> low = PersonRecord(*both.local, 0, "P91");
  const std::vector<uint8_t> high = PersonRecord(*both.local, 0, "P96");
  for (const bool openStart : {false, true}) {
    SCOPED_TRACE(openStart);
    for (TDataCursor* cursor : {both.remote.get(), both.local.get()}) {
      cursor->SetRange(false, openStart ? nullptr : low.data(), 1, high.data(), 1);
      cursor->SetToBegin();
    }
    EXPECT_EQ(both.remote->GetRecordCount(), both.local->GetRecordCount());
    for (int i = 0; i < kPeople; ++i) ASSERT_EQ(Step(*both.remote, true), Step(*both.local, true));
  }
  both.remote->ResetRange();
  both.local->ResetRange();
  EXPECT_EQ(both.remote->GetRecordCount(), kPeople);
  EXPECT_EQ(Current(*both.remote), Current(*both.local));
}

// A key search on a filtered cursor finds only records the filters let
// through: an exact search for a hidden key fails, a nearest one lands on
// the next record shown (the last one shown, at the end, when none
// follows), within the range when one is set.
TEST_F(RemoteNavigation, KeySearchesOnAFilteredCursorFindOnlyWhatItShows) {
  // Names are "P" + (100 - ID); the filter hides P91, P95, P96 and P99.
  const char* const kFilter = "ID <> 1 AND ID <> 4 AND ID <> 5 AND ID <> 9";
  const std::vector<std::string> shown = {"P88", "P89", "P90", "P92", "P93", "P94", "P97", "P98"};
  struct Find {
    const char* name;
    bool nearest;
    bool ranged;  // within P90 .. P97
  };
  const std::vector<Find> finds = {
      {"P92", false, false}, {"P95", false, false}, {"P95", true, false}, {"P91", true, false},
      {"P99", false, false}, {"P99", true, false},  {"P98", false, false}, {"P96", true, true},
      {"P94", false, true},  {"P98", true, true},   {"P89", true, true},  {"P91", false, true},
  };
  Cursors both = OpenBoth("people");
  for (TDataCursor* cursor : {both.remote.get(), both.local.get()}) {
    cursor->SetIndexName("ByName");
    cursor->ActivateFilter(cursor->AddFilter(nullptr, kFilter, nullptr, false, nullptr, false, false, false, false));
  }
  const std::vector<uint8_t> low = PersonRecord(*both.local, 0, "P90");
  const std::vector<uint8_t> high = PersonRecord(*both.local, 0, "P97");
  for (const Find& f : finds) {
    SCOPED_TRACE(std::string(f.name) + (f.nearest ? " nearest" : "") + (f.ranged ? " ranged" : ""));
    for (TDataCursor* cursor : {both.remote.get(), both.local.get()}) {
      if (f.ranged) {
        cursor->SetRange(false, low.data(), 1, high.data(), 1);
      } else {
        cursor->ResetRange();
      }
      cursor->SetToBegin();
    }
    // The model: the first name shown at or after the wanted one, else the
    // last name shown; found only on the name itself.
    std::vector<std::string> candidates;
    for (const std::string& name : shown)
      if (!f.ranged || (name >= "P90" && name <= "P97")) candidates.push_back(name);
    const auto at = std::lower_bound(candidates.begin(), candidates.end(), std::string(f.name));
    const std::string expected = at == candidates.end() ? candidates.back() : *at;
    const std::vector<uint8_t> wanted = PersonRecord(*both.local, 0, f.name);
    std::vector<uint8_t> remoteOut(both.remote->RecordSize()), localOut(both.local->RecordSize());
    const bool localFound = both.local->FindKey(false, wanted.data(), 1, f.nearest, 0, localOut.data());
    EXPECT_EQ(localFound, expected == f.name);
    EXPECT_EQ(PersonName(localOut.data()), expected);
    EXPECT_LE(both.local->GetRecNo(), kPeople);
    EXPECT_EQ(both.remote->FindKey(false, wanted.data(), 1, f.nearest, 0, remoteOut.data()), localFound);
    EXPECT_EQ(remoteOut, localOut);
    EXPECT_EQ(Current(*both.remote), Current(*both.local));
  }
  // FindNearest (local only) lands where the nearest FindKey does.
  both.local->ResetRange();
  const std::vector<uint8_t> hidden = PersonRecord(*both.local, 0, "P95");
  both.local->FindNearest(hidden.data(), 1);
  std::vector<uint8_t> record(both.local->RecordSize());
  ASSERT_EQ(both.local->GetCurrentRecord(record.data(), false), 0);
  EXPECT_EQ(PersonName(record.data()), "P97");
}

TEST_F(RemoteNavigation, ACursorMovesToAnothersRecord) {
  Cursors first = OpenBoth("people");
  Cursors second = OpenBoth("people");
  first.remote->SetToRecNo(7);
  second.remote->SetIndexName("ByName");
  second.remote->SetToCursor(*first.remote);
  EXPECT_EQ(Current(*second.remote).record, Current(*first.remote).record);
  // A local cursor names no server cursor.
  EXPECT_EQ(CodeOf([&] { second.remote->SetToCursor(*first.local); }), KORVEX_RECNOTFOUND);
}

TEST_F(RemoteNavigation, IndexNamesAndTextIndexParametersAreTheTables) {
  Cursors both = OpenBoth("people");
  EXPECT_EQ(CodeOf([&] { both.remote->SetIndexName("NoSuch"); }),
            CodeOf([&] { both.local->SetIndexName("NoSuch"); }));
  EXPECT_EQ(both.remote->ActiveIndex().Number(), 0);
  EXPECT_EQ(both.remote->GetStopWords().Count(), both.local->GetStopWords().Count());
  for (int i = 0; i < both.local->GetStopWords().Count(); ++i)
    EXPECT_EQ(both.remote->GetStopWords()[i], both.local->GetStopWords()[i]);
  EXPECT_EQ(CharSetToString(both.remote->GetSpaceChars()), CharSetToString(both.local->GetSpaceChars()));
  EXPECT_EQ(CharSetToString(both.remote->GetIncludeChars()), CharSetToString(both.local->GetIncludeChars()));
}

}  // namespace
}  // namespace korvex::testing
