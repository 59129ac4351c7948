// The multi-user change stamp: its time form and what each workstation
// makes of a stamp; the main window's check, blinking status text, reload
// and the message when the stamp cannot be written.
#include "app/change_stamp.h"

#include "app/tests/demo_pool_window.h"

#include "app/globals.h"
#include "platform/core/clock.h"
#include "platform/testing/test_env.h"

#include <QAction>
#include <QLabel>
#include <QTimer>
#include <QTreeView>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

namespace varnis::app {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::system_clock;

TStampTime At(int64_t ms) { return TStampTime(milliseconds(ms)); }

void WriteText(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

TEST(ChangeStampText, IsoInUtcIsWrittenAndIsoOrTheGermanFormRead) {
  // 2026-12-18 12:40:05.123 UTC
  const TStampTime time = At(1797597605123);
  EXPECT_EQ(FormatStampTime(time), "2026-12-18T12:40:05.123Z");
  EXPECT_EQ(ChangeStampLine("WS-07", time), "WS-07|2026-12-18T12:40:05.123Z\r\n");

  struct Case {
    const char* text;
    std::optional<TStampTime> time;
  };
  const Case cases[] = {
      {"2026-12-18T12:40:05.123Z", time},
      {" 2026-12-18T12:40:05.123Z\r\n", time},
      {"2026-12-18T13:40:05.123+01:00", time},
      {"2026-12-18T12:40:05Z", At(1797597605000)},
      {"2026-12-18T12:40Z", At(1797597600000)},
      {"", std::nullopt},
      {"gestern", std::nullopt},
      {"2026-13-18T12:40:05Z", std::nullopt},
      {"2026-12-18T12:40:05X", std::nullopt},
      {"32.12.2026 12:40:05", std::nullopt},
      {"18.12.2026", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseStampTime(c.text), c.time);
  }
  // Without a zone, ISO and the German form are local times alike.
  const auto local = ParseStampTime("2026-12-18T12:40:05");
  ASSERT_TRUE(local.has_value());
  EXPECT_EQ(ParseStampTime("18.12.2026 12:40:05"), local);
  EXPECT_EQ(ParseStampTime("18.12.2026 12:40"), *local - std::chrono::seconds(5));
}

class ChangeStampTest : public ::testing::Test {
 protected:
  ChangeStampTest() { platform::SetClock(&clock_); }
  ~ChangeStampTest() override {
    platform::SetClock(nullptr);
    LocalChange = false;
  }
  // The clock's UTC time plus `ms`.
  TStampTime Now(int64_t ms = 0) { return clock_.UtcNow() + milliseconds(ms); }
  void Foreign(const std::string& text) { folder_.Write("Varnis4.STS", text); }

  platform::FixedClock clock_{46000.5};
  testing::TempDir folder_;
  std::string file_ = ChangeStampFileName(folder_.path());
};

TEST_F(ChangeStampTest, WhatACheckMakesOfTheStamp) {
  EXPECT_EQ(file_, folder_.path() + "/Varnis4.STS");
  TChangeStamp stamp(file_, "WS-01");
  // No stamp yet: nothing.
  EXPECT_EQ(stamp.Check(), TChangeStamp::TCheck::kNothing);
  // An own stamp is ignored, however new.
  Foreign("WS-01|" + FormatStampTime(Now(60000)) + "\r\n");
  EXPECT_EQ(stamp.Check(), TChangeStamp::TCheck::kNothing);
  // A foreign stamp older than the last load: nothing.
  Foreign("WS-02|" + FormatStampTime(Now(-1000)) + "\r\n");
  EXPECT_EQ(stamp.Check(), TChangeStamp::TCheck::kNothing);
  EXPECT_FALSE(LocalChange);
  // A newer one: a change.
  Foreign("WS-02|" + FormatStampTime(Now(1000)) + "\r\n");
  EXPECT_EQ(stamp.Check(), TChangeStamp::TCheck::kChanged);
  EXPECT_TRUE(LocalChange);
  // After the reload the same stamp is old.
  clock_.AdvanceMs(2000);
  stamp.Reloaded("WS-01");
  EXPECT_FALSE(LocalChange);
  EXPECT_EQ(stamp.Check(), TChangeStamp::TCheck::kNothing);
}

TEST_F(ChangeStampTest, AfterAnOwnChangeEveryForeignStampCounts) {
  TChangeStamp stamp(file_, "WS-01");
  ASSERT_TRUE(stamp.Write());
  EXPECT_TRUE(LocalChange);
  EXPECT_EQ(testing::ReadFileBytes(file_), "WS-01|" + FormatStampTime(Now()) + "\r\n");
  EXPECT_EQ(stamp.LastLoadTime(), Now());
  // Older than the own change, yet another workstation changed data too.
  Foreign("WS-02|" + FormatStampTime(Now(-5000)) + "\r\n");
  EXPECT_EQ(stamp.Check(), TChangeStamp::TCheck::kChanged);
}

TEST_F(ChangeStampTest, UnreadableTimesCountAsChangesAndUnreadableFilesAreErrors) {
  TChangeStamp stamp(file_, "WS-01");
  for (const char* text : {"WS-02|18/12/2026 1:40 PM\r\n", "WS-02\r\n", "WS-02|\r\n", "\r\n", ""}) {
    SCOPED_TRACE(text);
    LocalChange = false;
    Foreign(text);
    EXPECT_EQ(stamp.Check(), TChangeStamp::TCheck::kChanged);
  }
  // The German form of older stamps is read.
  LocalChange = false;
  Foreign("WS-02|01.01.2020 10:00:00\r\n");
  EXPECT_EQ(stamp.Check(), TChangeStamp::TCheck::kNothing);

  fs::remove(file_);
  fs::create_directory(file_);
  EXPECT_EQ(stamp.Check(), TChangeStamp::TCheck::kReadError);
  // Nor can it be written then; nothing is left behind.
  EXPECT_FALSE(stamp.Write());
  EXPECT_EQ(std::distance(fs::directory_iterator(folder_.path()), fs::directory_iterator()), 1);
}

// ---- the main window ----------------------------------------------------------------------------

class ChangeStampWindow : public ::testing::Test {
 protected:
  ~ChangeStampWindow() override { LocalChange = false; }
  std::string StampFile() { return ChangeStampFileName(pool_.SysData()); }

  test::TDemoPoolWindow pool_;
  TfrmHaupt& w_ = *pool_.window;
};

TEST_F(ChangeStampWindow, AForeignChangeBlinksUntilTheReload) {
  EXPECT_TRUE(w_.timDBRefresh->isActive());
  EXPECT_EQ(w_.timDBRefresh->interval(), 60000);
  EXPECT_FALSE(w_.timInfoBlink->isActive());
  EXPECT_EQ(w_.sbPanels[0]->text(), "Info:");

  w_.CheckChangeStamp();  // no stamp
  EXPECT_FALSE(w_.timInfoBlink->isActive());
  EXPECT_TRUE(pool_.messages.isEmpty());

  WriteText(StampFile(), "WS-ANDERS|" + FormatStampTime(system_clock::now() + std::chrono::hours(1)) + "\r\n");
  w_.CheckChangeStamp();
  ASSERT_TRUE(w_.timInfoBlink->isActive());
  EXPECT_EQ(w_.timInfoBlink->interval(), 500);
  w_.timInfoBlinkTimer();
  EXPECT_EQ(w_.sbPanels[0]->text(), "Info: !!! Bitte Datenbanken neu einlesen !!!");
  w_.timInfoBlinkTimer();
  EXPECT_EQ(w_.sbPanels[0]->text(), "Info:");
  w_.timInfoBlinkTimer();

  // The reload reads the caches anew (a node of the tree is found again)
  // and stops the blinking.
  const int rows = pool_.db->kbmGK.RecordCount();
  w_.acDBRefresh->trigger();
  EXPECT_FALSE(w_.timInfoBlink->isActive());
  EXPECT_EQ(w_.sbPanels[0]->text(), "Info:");
  EXPECT_FALSE(LocalChange);
  EXPECT_EQ(pool_.db->kbmGK.RecordCount(), rows);
  EXPECT_TRUE(pool_.Node(w_.cxDBSiGeGK, "Betonarbeiten").isValid());
  EXPECT_EQ(pool_.db->kbmBETemp.RecordCount(), 0);
  EXPECT_TRUE(pool_.messages.isEmpty());
  // The stamp is older than the reload now.
  WriteText(StampFile(), "WS-ANDERS|" + FormatStampTime(system_clock::now() - std::chrono::hours(1)) + "\r\n");
  w_.CheckChangeStamp();
  EXPECT_FALSE(w_.timInfoBlink->isActive());
}

TEST_F(ChangeStampWindow, AStampThatCannotBeWrittenOrReadIsReported) {
  fs::create_directory(StampFile());
  w_.WriteChangeStamp();
  EXPECT_EQ(pool_.messages, QStringList{"Kann Status-Datei nicht erzeugen!\r\n" + QString::fromStdString(StampFile())});
  EXPECT_TRUE(LocalChange);
  pool_.messages.clear();
  w_.CheckChangeStamp();
  EXPECT_EQ(pool_.messages, QStringList{"Kann Datei nicht lesen!\r\n" + QString::fromStdString(StampFile())});
  EXPECT_FALSE(w_.timInfoBlink->isActive());

  // An own stamp written by this window is not a foreign change.
  fs::remove(StampFile());
  pool_.messages.clear();
  w_.WriteChangeStamp();
  EXPECT_TRUE(pool_.messages.isEmpty());
  EXPECT_TRUE(testing::ReadFileBytes(StampFile()).starts_with(pool_.settings.ComputerName + "|"));
  w_.CheckChangeStamp();
  EXPECT_FALSE(w_.timInfoBlink->isActive());
}

}  // namespace
}  // namespace varnis::app
