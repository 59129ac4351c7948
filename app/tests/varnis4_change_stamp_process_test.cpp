// The real varnis4 under Xvfb, checking the change stamp every second (its
// INI file says so before the start): when another workstation writes the
// stamp into the shared system-data folder of the same data pool, the
// status panel starts to blink; "Aktualisieren der DB", clicked in the
// ribbon, reloads and the panel stays at rest.
//
// The other workstation is this test: it writes the stamp through the same
// stamp writer under another computer name, as a second program on another
// computer would after saving a record.
//
// Where the panel and the button are is read from the same main window
// built in this process at the real window's size.
#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QTest>
#include <QToolButton>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/change_stamp.h"
#include "app/globals.h"
#include "app/main_window.h"
#include "app/tests/varnis4_process.h"
#include "controls/ribbon.h"
#include "platform/testing/test_env.h"
#include "platform/testing/x11_test_display.h"

namespace varnis::app {
namespace {

using test::Grab;

constexpr int kSplashTimeoutMs = 180000;
constexpr int kTimeoutMs = 15000;
// Wide enough for the whole ribbon.
constexpr int kWidth = 1240;
constexpr int kHeight = 860;
// Three periods of the blinking.
constexpr int kAtRestMs = 1500;

struct TPlaces {
  QRect infoPanel;
  QPoint refresh;
};

TPlaces PlacesAt(int width, int height) {
  TPlaces places;
  test::LookAtMainWindow(width, height, [&](TfrmHaupt& window) {
    const QLabel& panel = *window.sbPanels[0];
    places.infoPanel = QRect(panel.mapTo(&window, QPoint(0, 0)), panel.size());
    for (QToolButton* button : window.ribHaupt->findChildren<QToolButton*>())
      if (button->defaultAction() == window.acDBRefresh && button->isVisible())
        places.refresh = button->mapTo(&window, button->rect().center());
  });
  return places;
}

class Varnis4ChangeStamp : public test::Varnis4OnXvfb {
 protected:
  Varnis4ChangeStamp() { localIni = "[SYSTEM]\r\nDBREFRATE=1\r\n"; }
};

TEST_F(Varnis4ChangeStamp, AnotherWorkstationsChangeMakesThePanelBlinkUntilTheReload) {
  testing::X11TestClient& client = *this->client;
  const auto splash = client.WaitForMappedWindowNamed(
      [](const std::string& name) { return name.starts_with("Info"); }, 1);
  if (splash != 0) {
    ASSERT_TRUE(client.WaitUntilHidden(splash, kSplashTimeoutMs)) << "the splash did not close";
  }

  client.ResizeWindow(window, kWidth, kHeight);
  ASSERT_TRUE(QTest::qWaitFor([&] { return Grab(client, window).size() == QSize(kWidth, kHeight); }, kTimeoutMs));
  const TPlaces places = PlacesAt(kWidth, kHeight);
  ASSERT_FALSE(places.infoPanel.isEmpty());
  ASSERT_FALSE(places.refresh.isNull()) << "no visible refresh button in the ribbon";
  const auto panel = [&] { return Grab(client, window).copy(places.infoPanel); };

  // At rest: no stamp yet, nothing blinks. The pointer rests on the panel.
  ASSERT_TRUE(client.MovePointer(window, places.infoPanel.center().x(), places.infoPanel.center().y()));
  // The panel once it kept its look for three blink periods; null when it
  // never did.
  const auto settled = [&] {
    QImage last = panel();
    QElapsedTimer unchanged;
    unchanged.start();
    const bool still = QTest::qWaitFor(
        [&] {
          if (QImage now = panel(); now != last) {
            last = now;
            unchanged.restart();
          }
          return unchanged.elapsed() >= kAtRestMs;
        },
        kTimeoutMs);
    return still ? last : QImage();
  };
  const QImage atRest = settled();
  ASSERT_FALSE(atRest.isNull()) << "blinks without a stamp";

  // Another workstation saves a record and writes the stamp.
  TChangeStamp other(ChangeStampFileName(root.File("pool") + "/SysData"), "Arbeitsplatz-2");
  ASSERT_TRUE(other.Write());
  LocalChange = false;

  // Within a check period the panel asks for a reload, back and forth.
  QImage asking;
  ASSERT_TRUE(QTest::qWaitFor([&] { return (asking = panel()) != atRest; }, kTimeoutMs)) << "did not blink";
  ASSERT_TRUE(QTest::qWaitFor([&] { return panel() == atRest; }, kTimeoutMs)) << "did not blink back";
  ASSERT_TRUE(QTest::qWaitFor([&] { return panel() == asking; }, kTimeoutMs)) << "blinked once only";
  if (const QString out = qEnvironmentVariable("VARNIS_SCREENSHOT_DIR"); !out.isEmpty())
    asking.save(out + "/varnis4-xvfb-reload-asked.png");

  // "Aktualisieren der DB": the panel comes to rest and stays there.
  ASSERT_TRUE(client.Click(window, places.refresh.x(), places.refresh.y()));
  // Off the button, whose status tip would cover the panel.
  ASSERT_TRUE(client.MovePointer(window, places.infoPanel.center().x(), places.infoPanel.center().y()));
  const QImage afterReload = settled();
  ASSERT_FALSE(afterReload.isNull()) << "still blinks after the reload";
  EXPECT_EQ(afterReload, atRest);

  CloseAndExpectCleanExit(kTimeoutMs);
}

}  // namespace
}  // namespace varnis::app
