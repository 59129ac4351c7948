// The real varnis4 under Xvfb, driven by real mouse and keyboard input
// (XTEST): F1 over the hazard tree and over the search line shows their
// texts in the help panel, "Hilfe öffnen" opens the manual on the main
// window's page, and "Diagnose" and "Bestell-Assistent" open their dialogs
// from the ribbon. Every window is saved as a picture for review beside the
// program's screenshot (and into $VARNIS_SCREENSHOT_DIR when set).
//
// Where to click is read from the same main window built in this process at
// the real window's size: the ribbon, the trees and the panel are laid out
// by the same code with the same fonts.

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QLineEdit>
#include <QTabBar>
#include <QTest>
#include <QToolButton>
#include <QTreeView>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/globals.h"
#include "app/main_window.h"
#include "app/settings.h"
#include "app/tests/catalogue_fixture.h"
#include "app/tests/varnis4_process.h"
#include "controls/ribbon.h"
#include "help/help_frame.h"
#include "platform/testing/test_env.h"
#include "platform/testing/x11_test_display.h"

namespace varnis::app {
namespace {

constexpr uint32_t kKeyF1 = 0xFFBE;
constexpr int kSplashTimeoutMs = 180000;
constexpr int kWindowTimeoutMs = 60000;
// Wide enough for the whole ribbon of the "Service und Hilfe" tab.
constexpr int kWideWidth = 1240;
constexpr int kWideHeight = 860;

// Where things are in the main window, in window coordinates.
struct TWindowPlaces {
  QPoint hazardTree, searchLine, serviceTab, showHelp, diagnose, order;
  QRect helpPanel;
};

QPoint CentreIn(const QWidget& widget, const QWidget& window) {
  return widget.mapTo(&window, widget.rect().center());
}

QToolButton* RibbonButtonOf(const TfrmHaupt& window, const QAction* action) {
  for (QToolButton* button : window.ribHaupt->findChildren<QToolButton*>())
    if (button->defaultAction() == action) return button;
  return nullptr;
}

// The places of the main window at the given size.
TWindowPlaces PlacesAt(int width, int height) {
  TWindowPlaces places;
  test::LookAtMainWindow(width, height, [&](TfrmHaupt& window) {
    places.hazardTree = CentreIn(*window.cxDBSiGeGK->viewport(), window);
    places.searchLine = CentreIn(*window.bedSuche, window);
    places.helpPanel = QRect(window.ghHaupt->mapTo(&window, QPoint(0, 0)), window.ghHaupt->size());
    auto* tabs = window.ribHaupt->findChild<QTabBar*>();
    for (int i = 0; tabs != nullptr && i < tabs->count(); ++i)
      if (tabs->tabText(i) == QStringLiteral("Service und Hilfe"))
        places.serviceTab = tabs->mapTo(&window, tabs->tabRect(i).center());
    window.ribHaupt->SetActiveTab(window.ritHelp);
    QApplication::processEvents();
    const std::pair<QPoint*, QAction*> buttons[] = {
        {&places.showHelp, window.lbShowHelp}, {&places.diagnose, window.acDiagnose}, {&places.order, window.acBestAssi}};
    for (const auto& [place, action] : buttons)
      if (QToolButton* button = RibbonButtonOf(window, action)) *place = CentreIn(*button, window);
  });
  return places;
}

using test::Grab;

void SaveForReview(const QImage& picture, const QString& name) {
  const QString beside = QFileInfo(QStringLiteral(VARNIS4_SCREENSHOT)).dir().filePath(name);
  EXPECT_TRUE(picture.save(beside)) << beside.toStdString();
  const QString out = qEnvironmentVariable("VARNIS_SCREENSHOT_DIR");
  if (!out.isEmpty()) picture.save(out + '/' + name);
}

// Grabs the window until `done` accepts the picture (the program paints in
// its own time); the last picture.
QImage GrabUntil(testing::X11TestClient& client, testing::X11TestClient::WindowId window,
                 const std::function<bool(const QImage&)>& done, int timeoutMs = kWindowTimeoutMs) {
  QImage picture;
  QTest::qWaitFor([&] { return done(picture = Grab(client, window)); }, timeoutMs);
  return picture;
}

std::string Names(testing::X11TestClient& client) {
  std::string names;
  for (const std::string& name : client.ShownWindowNames()) names += "\"" + name + "\" ";
  return names;
}

using Varnis4HelpAndService = test::Varnis4OnXvfb;

TEST_F(Varnis4HelpAndService, F1ShowsTheHelpAndTheRibbonOpensTheManualAndTheServiceDialogs) {
  testing::X11TestClient& client = *this->client;
  // The splash stays until the catalogues are loaded.
  const auto splash = client.WaitForMappedWindowNamed(
      [](const std::string& name) { return name.starts_with("Info"); }, 1);
  if (splash != 0) ASSERT_TRUE(client.WaitUntilHidden(splash, kSplashTimeoutMs)) << "the splash did not close";

  // A user widens the window until the whole ribbon shows.
  client.ResizeWindow(window, kWideWidth, kWideHeight);
  const QImage start = GrabUntil(client, window, [](const QImage& picture) {
    return picture.width() == kWideWidth && picture.height() == kWideHeight;
  });
  ASSERT_EQ(start.size(), QSize(kWideWidth, kWideHeight));
  const TWindowPlaces places = PlacesAt(kWideWidth, kWideHeight);
  ASSERT_FALSE(places.serviceTab.isNull());
  ASSERT_FALSE(places.diagnose.isNull());
  ASSERT_LT(places.showHelp.x(), kWideWidth);

  // F1 over the hazard tree, then over the search line: the panel shows
  // each one's text.
  const auto panelOf = [&](const QImage& picture) { return picture.copy(places.helpPanel); };
  ASSERT_TRUE(client.Click(window, places.hazardTree.x(), places.hazardTree.y()));
  const QImage welcome = panelOf(Grab(client, window));
  ASSERT_TRUE(client.PressKey(kKeyF1));
  const QImage overTree =
      GrabUntil(client, window, [&](const QImage& picture) { return panelOf(picture) != welcome; });
  SaveForReview(overTree, "varnis4-xvfb-f1-tree.png");
  ASSERT_NE(panelOf(overTree), welcome) << "F1 over the tree changed nothing";
  ASSERT_TRUE(client.MovePointer(window, places.searchLine.x(), places.searchLine.y()));
  ASSERT_TRUE(client.PressKey(kKeyF1));
  const QImage overSearch = GrabUntil(
      client, window, [&](const QImage& picture) { return panelOf(picture) != panelOf(overTree); });
  SaveForReview(overSearch, "varnis4-xvfb-f1-search.png");
  EXPECT_NE(panelOf(overSearch), panelOf(overTree)) << "F1 over the search line showed the tree's text";

  // The ribbon's service tab, then each command's window.
  ASSERT_TRUE(client.Click(window, places.serviceTab.x(), places.serviceTab.y()));
  struct Case { const char* name; QPoint button; std::string title; const char* picture; };
  const Case cases[] = {
      {"Hilfe öffnen", places.showHelp, "Varnis 4.0 - Hilfe - Das Hauptfenster", "varnis4-xvfb-manual.png"},
      {"Diagnose", places.diagnose, "Diagnose", "varnis4-xvfb-diagnosis.png"},
      {"Bestell-Assistent", places.order, "Bestellassistent Varnis 4", "varnis4-xvfb-order-assistant.png"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(client.Click(window, c.button.x(), c.button.y())) << c.name;
    // The title may carry the program's name after it.
    const auto shown = client.WaitForMappedWindowNamed(
        [&](const std::string& name) { return name.starts_with(c.title); }, kWindowTimeoutMs);
    if (shown == 0) SaveForReview(Grab(client, window), QString("varnis4-xvfb-missing-%1.png").arg(c.picture));
    ASSERT_NE(shown, 0u) << c.name << " did not open its window; shown: " << Names(client);
    // Until it is painted: what it shows is no longer the main window
    // beneath it, and stays.
    int mainX = 0, mainY = 0, x = 0, y = 0;
    ASSERT_TRUE(client.ScreenPosition(window, mainX, mainY));
    ASSERT_TRUE(client.ScreenPosition(shown, x, y));
    const QImage beneath = Grab(client, window);
    QImage previous;
    const QImage picture = GrabUntil(client, shown, [&](const QImage& now) {
      const bool painted = !now.isNull() && now != beneath.copy(x - mainX, y - mainY, now.width(), now.height()) &&
                           now == previous;
      previous = now;
      return painted;
    });
    EXPECT_NE(picture, beneath.copy(x - mainX, y - mainY, picture.width(), picture.height())) << c.name;
    SaveForReview(picture, c.picture);
    client.RequestClose(shown);
    EXPECT_TRUE(client.WaitUntilHidden(shown, kWindowTimeoutMs)) << c.name << " did not close";
  }

  CloseAndExpectCleanExit(kWindowTimeoutMs);
}

}  // namespace
}  // namespace varnis::app
