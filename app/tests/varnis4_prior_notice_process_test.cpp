// The real varnis4 under Xvfb with the planning program for tests beside it
// (varnis_test_planning, on the same registry file, runtime folder and
// display): the ribbon's "Vorankündigung" asks the planning program for its
// project, the prior-notice dialog opens on Baden-Württemberg, and
// "Übergabe an MS-Word" writes the filled form and hands it to the desktop.
// The desktop's program is a script in the PATH that copies what it is
// given; the copy is read back with the tests' RTF reader and holds the
// authority and the project's data.
//
// Where to click is read from the same windows built in this process at the
// real windows' sizes.
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <QApplication>
#include <QPushButton>
#include <QTabBar>
#include <QTest>
#include <QToolButton>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/exchange.h"
#include "app/main_window.h"
#include "app/prior_notice.h"
#include "app/tests/rtf_reader.h"
#include "app/tests/varnis4_process.h"
#include "controls/ribbon.h"
#include "platform/core/memory_table.h"
#include "platform/testing/test_env.h"
#include "platform/testing/x11_test_display.h"

namespace varnis::app {
namespace {

constexpr int kSplashTimeoutMs = 180000;
constexpr int kWindowTimeoutMs = 60000;
constexpr int kWideWidth = 1240;
constexpr int kWideHeight = 860;

QPoint CentreIn(const QWidget& widget, const QWidget& window) { return widget.mapTo(&window, widget.rect().center()); }

// The "Assistenten" tab and the "Vorankündigung" button of the main window
// at the given size.
std::pair<QPoint, QPoint> AssistantPlaces(int width, int height) {
  QPoint tab, button;
  test::LookAtMainWindow(width, height, [&](TfrmHaupt& window) {
    auto* tabs = window.ribHaupt->findChild<QTabBar*>();
    for (int i = 0; tabs != nullptr && i < tabs->count(); ++i)
      if (tabs->tabText(i) == QStringLiteral("Assistenten")) tab = tabs->mapTo(&window, tabs->tabRect(i).center());
    window.ribHaupt->SetActiveTab(window.ritAssist);
    QApplication::processEvents();
    for (QToolButton* b : window.ribHaupt->findChildren<QToolButton*>())
      if (b->defaultAction() == window.acLAdresse) button = CentreIn(*b, window);
  });
  return {tab, button};
}

// The "Übergabe an MS-Word" button of the prior-notice dialog at the given size.
QPoint HandOverButtonAt(int width, int height) {
  platform::TMemoryTable ad, adTemp, alTemp;
  const TOT_ProjectDataExchange project;
  TfrmLAdrAss dialog(nullptr, {&ad, &adTemp, &alTemp, nullptr, nullptr}, project, nullptr, nullptr);
  dialog.show();
  dialog.resize(width, height);
  QApplication::processEvents();
  return CentreIn(*dialog.btnUeber, dialog);
}


// The desktop's program for documents: a script named xdg-open first in the
// PATH that copies the document it is given into `opened`.
class Varnis4PriorNotice : public test::Varnis4OnXvfb {
 protected:
  void SetUp() override {
    opened = root.File("opened");
    std::filesystem::create_directories(opened);
    const std::string script = root.Write("bin/xdg-open",
                                          "#!/bin/sh\n"
                                          "file=\"${1#file://}\"\n"
                                          "cp \"$file\" \"" + opened + "/\"\n");
    ASSERT_EQ(chmod(script.c_str(), 0755), 0);
    const char* path = std::getenv("PATH");
    savedPath_ = path != nullptr ? path : "";
    setenv("PATH", (root.File("bin") + ":" + savedPath_).c_str(), 1);
    test::Varnis4OnXvfb::SetUp();
  }
  void TearDown() override { setenv("PATH", savedPath_.c_str(), 1); }

  std::string opened;

 private:
  std::string savedPath_;
};

TEST_F(Varnis4PriorNotice, FillsThePriorNoticeWithTheAuthorityAndTheProjectOfThePlanningProgram) {
  testing::X11TestClient& client = *this->client;
  const auto splash = client.WaitForMappedWindowNamed(
      [](const std::string& name) { return name.starts_with("Info"); }, 1);
  if (splash != 0) ASSERT_TRUE(client.WaitUntilHidden(splash, kSplashTimeoutMs)) << "the splash did not close";

  test::TPlanningProgramProcess planning(root, program->Home(), display->name(),
                                   {"--project-title", "Neubau Kita", "--owner", "0;\"Stadt Süd\";Bauamt"});
  ASSERT_TRUE(planning.started());
  ASSERT_TRUE(planning.WaitFor("ready", kWindowTimeoutMs)) << planning.LogText();

  client.ResizeWindow(window, kWideWidth, kWideHeight);
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        int width = 0, height = 0;
        client.GrabWindow(window, width, height);
        return width == kWideWidth && height == kWideHeight;
      },
      kWindowTimeoutMs));
  const auto [tab, button] = AssistantPlaces(kWideWidth, kWideHeight);
  ASSERT_FALSE(tab.isNull());
  ASSERT_FALSE(button.isNull());
  ASSERT_TRUE(client.Click(window, tab.x(), tab.y()));
  ASSERT_TRUE(client.Click(window, button.x(), button.y()));

  const auto dialog = client.WaitForMappedWindowNamed(
      [](const std::string& name) { return name.find("Vorankündigung, zuständige Adresse") != std::string::npos; },
      kWindowTimeoutMs);
  ASSERT_NE(dialog, 0u) << "the prior-notice dialog did not open; planning log:\n" << planning.LogText();
  int width = 0, height = 0;
  ASSERT_TRUE(QTest::qWaitFor([&] { return !client.GrabWindow(dialog, width, height).empty(); }, kWindowTimeoutMs));
  const QPoint handOver = HandOverButtonAt(width, height);
  ASSERT_TRUE(client.Click(dialog, handOver.x(), handOver.y()));

  std::string document;
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        for (const auto& entry : std::filesystem::directory_iterator(opened)) document = entry.path().string();
        return !document.empty() && std::filesystem::file_size(document) > 0;
      },
      kWindowTimeoutMs))
      << "no document reached the desktop";
  EXPECT_TRUE(std::filesystem::path(document).filename().string().starts_with("VORANK1_"));
  const test::TRtfReadout read = test::ReadRtf(testing::ReadFileBytes(document));
  EXPECT_TRUE(read.Fields.at("Adr_Amt").starts_with("Amt für Arbeitsschutz Stuttgart\nGewerbeaufsicht\n"))
      << read.Fields.at("Adr_Amt");
  EXPECT_EQ(read.Fields.at("Pro_Titel"), "Neubau Kita");
  EXPECT_TRUE(read.Fields.at("Adr_Bauherr").starts_with("Stadt Süd\nBauamt\n")) << read.Fields.at("Adr_Bauherr");
  EXPECT_FALSE(read.Fields.at("Datum").empty());
  EXPECT_TRUE(read.FormProtected);

  client.RequestClose(dialog);
  EXPECT_TRUE(client.WaitUntilHidden(dialog, kWindowTimeoutMs));
  CloseAndExpectCleanExit(kWindowTimeoutMs);
}

}  // namespace
}  // namespace varnis::app
