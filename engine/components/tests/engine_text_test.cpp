/*
 * Checks how text and errors cross between the UTF-8 side and the Windows-1252 engine.
 * ToEngineText and FromEngineText are run as a pair, one direction against the other, and
 * RefusalOf turns a refused conversion into its message so that the exact wording can be compared.
 * The error tests raise inside CallEngine with engine bytes and read UTF-8 from the exception that
 * comes out. The last one does this on two threads at once, to show that the error context of one
 * does not reach the other.
 */
#include "engine/components/engine_text.h"

#include "engine/components/src/engine_boundary.h"
#include "engine/support/engine_error.h"
#include "platform/core/database_error.h"

#include <latch>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace korvex {
namespace {

using varnis::platform::EDatabaseError;

std::string RefusalOf(std::string_view utf8, TTextSecrecy secrecy = TTextSecrecy::kPlain) {
  try {
    ToEngineText(utf8, "PrivateDir", secrecy);
  } catch (const EDatabaseError& e) {
    return e.what();
  }
  return "(taken)";
}

TEST(EngineText, ConvertsToWindows1252AndBack) {
  // Some literals are split before an e because a hex escape takes as many hex digits as follow:
  // \x9Fe would be read as one character.
  struct Case {
    const char* utf8;
    const char* engine;
  } cases[] = {
      {"Gef\xC3\xA4hrdung", "Gef\xE4hrdung"},
      {"\xE2\x82\xAC 5 \xE2\x80\x93 \xE2\x80\x9EStra\xC3\x9F"
       "e\xE2\x80\x9C",
       "\x80 5 \x96 \x84Stra\xDF"
       "e\x93"},
      {"/daten/GK900001", "/daten/GK900001"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ToEngineText(c.utf8, "text"), c.engine) << c.utf8;
    EXPECT_EQ(FromEngineText(c.engine), c.utf8) << c.utf8;
  }
}

TEST(EngineText, RefusesWhatTheEngineCannotHoldAndSaysWhy) {
  EXPECT_EQ(RefusalOf("/tmp/\xE2\x98\x83"),
            "The text of PrivateDir holds the character U+2603, which Windows-1252 cannot hold");
  EXPECT_EQ(RefusalOf("/tmp/\xC3"), "The text of PrivateDir is not valid UTF-8");
  // A secret is never named, not even by one of its characters.
  EXPECT_EQ(RefusalOf("geheim\xE2\x98\x83", TTextSecrecy::kSecret),
            "The text of PrivateDir holds a character that Windows-1252 cannot hold");
}

TEST(EngineErrorsAtTheBoundary, LeaveWithUtf8TextsAndTheirCode) {
  try {
    CallEngine([] { RaiseError(KORVEX_KEYORRECDELETED, {.table = "GK900001 B\xE4ume"}); });
    FAIL() << "no error";
  } catch (const EKORVEXEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), KORVEX_KEYORRECDELETED);
    EXPECT_EQ(e.ErrorTableName(), "GK900001 B\xC3\xA4ume");
    EXPECT_STREQ(e.what(),
                 "KORVEX Engine Error # 8708 Record has been changed or deleted by another user, "
                 "session, or table cursor in the table 'GK900001 B\xC3\xA4ume'");
  }
  // A nested call does not convert a second time.
  try {
    // The inner call already turns E4 into C3 A4. Converting those two bytes again would give C3
    // 83 C2 A4, so the comparison shows that the outer call left them alone.
    CallEngine([] { CallEngine([] { RaiseError(KORVEX_KEYVIOL, {.table = "\xE4"}); }); });
    FAIL() << "no error";
  } catch (const EKORVEXEngineError& e) {
    EXPECT_EQ(e.ErrorTableName(), "\xC3\xA4");
  }
  // Whatever is no engine error passes unchanged; results come back.
  EXPECT_THROW(CallEngine([] { throw EDatabaseError("x"); }), EDatabaseError);
  EXPECT_EQ(CallEngine([] { return 7; }), 7);
}

TEST(EngineErrorsAtTheBoundary, TwoThreadsRaisingAtOnceEachCatchTheirOwnContext) {
  constexpr int kRounds = 500;
  std::latch start(2);
  // One list for each thread, read after both joins, so no lock is needed.
  std::vector<std::string> mismatches[2];
  auto raiser = [&](int self) {
    const std::string table = self == 0 ? "GK900001"
                                        : "SG\xE4"
                                          "900002";
    const std::string expected = FromEngineText(table);
    start.arrive_and_wait();
    for (int round = 0; round < kRounds; ++round) {
      try {
        CallEngine(
            [&] { RaiseError(KORVEX_KEYVIOL, {.table = table, .index = std::to_string(round)}); });
      } catch (const EKORVEXEngineError& e) {
        // The index name is the round number, so a context left over from an earlier round shows
        // up as well as one from the other thread.
        if (e.ErrorTableName() != expected || e.ErrorIndexName() != std::to_string(round))
          mismatches[self].push_back(e.ErrorTableName() + "/" + e.ErrorIndexName());
      }
    }
  };
  std::thread first(raiser, 0), second(raiser, 1);
  first.join();
  second.join();
  EXPECT_TRUE(mismatches[0].empty()) << mismatches[0].front();
  EXPECT_TRUE(mismatches[1].empty()) << mismatches[1].front();
}

}  // namespace
}  // namespace korvex
