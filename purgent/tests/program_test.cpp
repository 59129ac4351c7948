/*
 * Checks what surrounds the form: the wait times taken from the environment, the block logged for
 * an exception, and the version texts in the built program. The first two tests change state of
 * the whole process, the environment and the log output, and reset it at their end. The last one
 * reads the program's file without running it.
 */
#include "purgent/program.h"

#include <cstdlib>
#include <stdexcept>

#include <gtest/gtest.h>

#include "base/debug_log.h"
#include "platform/core/version_block.h"
#include "purgent/tests/purgent_test_util.h"

namespace varnis::purgent {
namespace {

using namespace std::chrono_literals;

TEST(WaitSettingsFromEnvironment, TakesWholeMillisecondsOnly) {
  struct Case {
    const char* poll;
    const char* limit;
    std::chrono::milliseconds pollInterval, timeLimit;
  } cases[] = {
      {nullptr, nullptr, 500ms, 2h},
      {"10", "0", 10ms, 0ms},
      {"0", "60000", 500ms, 60000ms},  // a poll interval of 0 would spin
      {"-5", "-1", 500ms, 2h},
      {"5x", " 7", 500ms, 2h},
      {"", "", 500ms, 2h},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.poll ? c.poll : "unset") + " / " + (c.limit ? c.limit : "unset"));
    // The last argument makes setenv replace the value left by the row before.
    if (c.poll) setenv("VARNIS_PURGENT_POLL_MS", c.poll, 1);
    else unsetenv("VARNIS_PURGENT_POLL_MS");
    if (c.limit) setenv("VARNIS_PURGENT_WAIT_LIMIT_MS", c.limit, 1);
    else unsetenv("VARNIS_PURGENT_WAIT_LIMIT_MS");
    const WaitSettings wait = WaitSettingsFromEnvironment();
    EXPECT_EQ(wait.pollInterval, c.pollInterval);
    EXPECT_EQ(wait.timeLimit, c.timeLimit);
  }
  // Values left behind would reach later tests in the same process.
  unsetenv("VARNIS_PURGENT_POLL_MS");
  unsetenv("VARNIS_PURGENT_WAIT_LIMIT_MS");
}

TEST(LogUnhandledException, WritesTheExceptionBetweenItsMarkers) {
  struct Capture : base::DebuggerOutput {
    bool IsAttached() override { return true; }
    void Write(std::string_view line) override { lines.push_back(test::Unstamped(std::string(line))); }
    std::vector<std::string> lines;
  } capture;
  // Logging has to be on for the block to be written at all.
  base::InitDebugLog([](std::string_view name) { return name == "Debug"; });
  base::SetDebuggerOutput(&capture);
  try {
    throw std::out_of_range("Index 7 ausserhalb");
  } catch (...) {
    LogUnhandledException();
  }
  try {
    // An int has no what(), so this takes the path that logs the type alone.
    throw 42;
  } catch (...) {
    LogUnhandledException();
  }
  // The capture is a local object, so the log must drop it before the test returns.
  base::SetDebuggerOutput(nullptr);
  base::InitDebugLog({});
  const std::vector<std::string> block = {"", "", "-- Unhandled-Exception --", "[std::out_of_range] Index 7 ausserhalb",
                                          "-------------------------", "", ""};
  // Two blocks of seven lines. The check is fatal because the lines below index into the vector;
  // 10 is 7 + 3, the text line of the second block.
  ASSERT_EQ(capture.lines.size(), 14u);
  EXPECT_EQ(std::vector<std::string>(capture.lines.begin(), capture.lines.begin() + 7), block);
  EXPECT_EQ(capture.lines[10], "[int]");
}

// Read from the program's file, as the information window of another program
// reads it: the product's version and texts, and purgent's own description.
TEST(PurgentProgram, CarriesTheProductVersionBlock) {
  const auto block = platform::ReadVersionBlockFromFile(PURGENT_EXECUTABLE);
  ASSERT_TRUE(block.has_value());
  const auto own = platform::OwnVersionBlock();  // the test program's, from the same build
  ASSERT_TRUE(own.has_value());
  // These texts are compared with those of the test program and not with fixed ones, so a new
  // version number needs no change here.
  for (const char* key : {"FileVersion", "ProductVersion", "ProductName", "CompanyName",
                          "LegalCopyright"}) {
    // Both texts must exist before they are dereferenced below.
    ASSERT_TRUE(block->Text(key) && own->Text(key)) << key;
    EXPECT_EQ(*block->Text(key), *own->Text(key)) << key;
  }
  ASSERT_TRUE(block->Text("FileDescription") && block->Text("OriginalFilename"));
  // The three bytes are an en dash in UTF-8. The space after them also ends the last escape, which
  // would otherwise take in a following hex digit such as the "e".
  EXPECT_EQ(*block->Text("FileDescription"), "Purgent \xE2\x80\x93 entfernt die Installationsdatei");
  EXPECT_EQ(*block->Text("OriginalFilename"), "purgent");
}

}  // namespace
}  // namespace varnis::purgent
