// The main window's docking layout in the registry store: stored at close
// under the layout key, taken by the next window, and a damaged value
// leaves the designed layout.
#include "app/dock_layout.h"
#include "app/globals.h"
#include "app/main_window.h"
#include "app/settings.h"
#include "app/tests/catalogue_fixture.h"
#include "platform/core/registry_store.h"

#include <QApplication>
#include <QDockWidget>

#include <gtest/gtest.h>

namespace varnis::app {
namespace {

// Windows made one after another share store_, which is how one hands its layout to the next.
class DockLayoutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DBState = 0;
    hooks_.message = [](const QString&) {};
    hooks_.arguments = {QStringLiteral("varnis4")};
    hooks_.saveSettings = [](TOT_Einstellungen&) {};
    hooks_.registry = &store_;
  }
  void TearDown() override {
    DBState = 0;
    DataLoading = false;
    CurrentDBName.clear();
  }
  std::unique_ptr<TfrmHaupt> Make() {
    auto window = std::make_unique<TfrmHaupt>(settings_, hooks_);
    window->AttachCaches(fixture_.Caches());
    return window;
  }

  TOT_Einstellungen settings_;
  TMainWindowHooks hooks_;
  platform::MemoryRegistryStore store_;
  test::TCatalogueFixture fixture_;
};

TEST_F(DockLayoutTest, TheNextWindowTakesTheLayoutStoredAtClose) {
  {
    auto first = Make();
    EXPECT_EQ(first->dockWidgetArea(first->dpHelp), Qt::RightDockWidgetArea);
    first->show();
    first->addDockWidget(Qt::LeftDockWidgetArea, first->dpHelp);
    // 333 is an arbitrary width that the second window must show again.
    first->resizeDocks({first->dpHelp}, {333}, Qt::Horizontal);
    QApplication::processEvents();
    first->close();
  }
  EXPECT_TRUE(store_.ReadString("Software\\Ortelan\\Varnis 4.0\\Layout", kDockLayoutValue).has_value());
  // The same key in lower case and with forward slashes: the store's lookup ignores both
  // differences.
  EXPECT_TRUE(store_.KeyExists("software/ortelan/varnis 4.0/layout"));

  auto second = Make();
  // The side is right even before show(), so the layout is taken while the window is being made.
  // The width is checked after show(), when the docks have been laid out.
  EXPECT_EQ(second->dockWidgetArea(second->dpHelp), Qt::LeftDockWidgetArea);
  second->show();
  QApplication::processEvents();
  EXPECT_EQ(second->dpHelp->width(), 333);
  EXPECT_TRUE(second->dpHelp->isVisible());

  // A closed panel stays closed.
  second->dpHelp->close();
  // This close stores the layout again, now with the help panel hidden.
  second->close();
  auto third = Make();
  third->show();
  QApplication::processEvents();
  EXPECT_FALSE(third->dpHelp->isVisible());
}

TEST_F(DockLayoutTest, ADamagedValueLeavesTheDesignedLayout) {
  // "AAAA" is well-formed base64 but no layout, so decoding without an error is not enough to
  // accept a value.
  for (const char* damaged : {"", "not base64 !", "AAAA"}) {
    SCOPED_TRACE(damaged);
    store_.WriteString(kDockLayoutKey, kDockLayoutValue, damaged);
    auto window = Make();
    // Make() has already met the damaged value; this direct call makes the refusal visible as a
    // return value.
    EXPECT_FALSE(LoadDockLayout(*window, store_));
    window->show();
    QApplication::processEvents();
    EXPECT_EQ(window->dockWidgetArea(window->dpHelp), Qt::RightDockWidgetArea);
    EXPECT_TRUE(window->dpHelp->isVisible());
    // hide() sends no close event, and closing is what stores a layout.
    window->hide();
  }
}

}  // namespace
}  // namespace varnis::app
