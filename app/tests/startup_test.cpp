// The start-up road with fake factories, offscreen: no delivered catalogue
// leads to the options page and no main window, a second start ends at
// once, a good start opens every tree's first branch in order, and a
// database failure ends after saying why.
#include "app/globals.h"
#include "app/main_window.h"
#include "app/settings.h"
#include "app/startup.h"
#include "app/tests/catalogue_fixture.h"
#include "base/dialogs.h"
#include "base/paths.h"
#include "controls/ribbon.h"
#include "service/info_dialog.h"

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QTimer>
#include <QTreeView>

#include <gtest/gtest.h>

namespace varnis::app {
namespace {

// Owns the fixture behind the caches it hands out, so they last as long as the module. The
// progress bar is only remembered, for a test to compare with the window's own.
class FakeDataModule : public TStartupDataModule {
 public:
  TCatalogueCaches Caches() override { return fixture.Caches(); }
  void SetProgressBar(QProgressBar* bar) override { this->bar = bar; }
  test::TCatalogueFixture fixture;
  QProgressBar* bar = nullptr;
};

// Replaces each outside step of RunVarnis with a function that records its call. Tests choose the
// course through state_ and inspect_ before the run and read the counters and lists afterwards.
class StartupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DBState = 0;
    // Also checks the title: with any other text the claim fails and the run ends like a second
    // start.
    f_.claimSingleInstance = [](const QString& title) { return title == "Varnis 4.0"; };
    f_.createDataModule = [this](TOT_Einstellungen&, TfrmHaupt&) -> std::unique_ptr<TStartupDataModule> {
      ++modules_;
      // The database result is set while the module is being created, so RunVarnis can only learn
      // of it after this factory has returned.
      DBState = state_;
      auto module = std::make_unique<FakeDataModule>();
      // The caller owns the module. This pointer is meant for inspect_, which runs while RunVarnis
      // is still busy.
      data_ = module.get();
      // Every cache reports its moves under its own name. Repeats in a row are folded, so AT, AT,
      // SY is kept as AT, SY: the order of the trees counts, not the number of scrolls.
      for (auto [cache, name] : {std::pair{&module->fixture.AT, "AT"}, std::pair{&module->fixture.SY, "SY"},
                                 std::pair{&module->fixture.UN, "UN"}, std::pair{&module->fixture.GK, "GK"}})
        cache->AfterScroll = [this, name = std::string(name)](platform::TDataSet&) {
          if (moves_.empty() || moves_.back() != name) moves_.push_back(name);
        };
      return module;
    };
    f_.runOptionsDialog = [this](TfrmHaupt& owner, int tag) {
      optionPages_.push_back(tag);
      EXPECT_FALSE(owner.isVisible());
      return base::mrCancel;
    };
    // Stands in for the event loop and returns at once. inspect_ runs here because this is the
    // moment when the started window can be examined.
    f_.runMessageLoop = [this] {
      ++loops_;
      if (inspect_) inspect_();
      return 0;
    };
    f_.splashWaitTime = 1;
    // Collects the text, so that no message box waits for a click.
    f_.windowHooks.message = [this](const QString& text) { messages_ << text; };
    f_.windowHooks.arguments = {QStringLiteral("varnis4")};
    // Does nothing, so that closing the window in a test writes no settings file.
    f_.windowHooks.saveSettings = [](TOT_Einstellungen&) {};
    f_.onMainWindow = [this](TfrmHaupt& window) { window_ = &window; };
  }
  // These globals outlive the fixture and would otherwise carry one test's database state into the
  // next.
  void TearDown() override {
    DBState = 0;
    DataLoading = false;
    CurrentDBName.clear();
    CurrentDBSuffix.clear();
  }

  TOT_Einstellungen settings_;
  TStartupFactories f_;
  int state_ = 0;
  int modules_ = 0;
  int loops_ = 0;
  std::vector<int> optionPages_;
  std::vector<std::string> moves_;
  QStringList messages_;
  // Set by onMainWindow and not owned; it stays null when a run ends before a main window is made.
  TfrmHaupt* window_ = nullptr;
  FakeDataModule* data_ = nullptr;
  std::function<void()> inspect_;
};

TEST_F(StartupTest, NoDeliveredCatalogueLeadsToTheOptionsPageAndNoMainWindow) {
  // State 3 is what sends the start to options page 1. The module count is still 1, because the
  // state is known only once the module exists.
  state_ = 3;
  EXPECT_EQ(RunVarnis(settings_, f_), 0);
  EXPECT_EQ(optionPages_, std::vector<int>{1});
  EXPECT_EQ(loops_, 0);
  EXPECT_EQ(modules_, 1);
}

TEST_F(StartupTest, ASecondStartEndsAtOnce) {
  f_.claimSingleInstance = [](const QString&) { return false; };  // the first one was told
  EXPECT_EQ(RunVarnis(settings_, f_), 0);
  EXPECT_EQ(window_, nullptr);
  EXPECT_EQ(modules_, 0);
  EXPECT_EQ(loops_, 0);
}

TEST_F(StartupTest, AGoodStartOpensTheFirstBranchOfEveryTreeInOrder) {
  inspect_ = [this] {
    TfrmHaupt& w = *window_;
    EXPECT_TRUE(w.isVisible());
    EXPECT_FALSE(w.InfoDialog->GetIsVisible());
    EXPECT_FALSE(DataLoading);
    EXPECT_EQ(data_->bar, w.piStatus);
    // Compared with the version field instead of a fixed value, so the test holds for builds with
    // and without the test-version tab.
    EXPECT_EQ(w.ribHaupt->IsTabVisible(w.ritTestVersion), base::GetVersionField(7) == 1);
    EXPECT_EQ(moves_, (std::vector<std::string>{"AT", "SY", "UN", "GK"}));
    struct Case {
      QTreeView* tree;
      const char* leaf;
    };
    // The focus has to end on a leaf, not on the branch above it, which shows that each tree was
    // really opened.
    for (const Case& c : {Case{w.cxDBAddrAT, "Bayern"}, Case{w.cxDBSymbST, "Absturzgefahr"},
                          Case{w.cxDBUnterUN, "Anseilen"}, Case{w.cxDBSiGeGK, "Geländer"}})
      EXPECT_EQ(c.tree->currentIndex().data().toString(), c.leaf);
    EXPECT_EQ(w.lblSiGeLoesung->text(), "Geländer");  // the hazard page shows its focused solution
    w.close();
  };
  EXPECT_EQ(RunVarnis(settings_, f_), 0);
  EXPECT_EQ(loops_, 1);
  EXPECT_TRUE(optionPages_.empty());
  EXPECT_TRUE(messages_.isEmpty());
  // The placeholder is stored as it is and not replaced by a real folder.
  EXPECT_EQ(settings_.ApplPath, "%APPL%/");
  EXPECT_EQ(QApplication::applicationDisplayName(), "Varnis 4.0");
}

TEST_F(StartupTest, AWindowClosedWhileTheSplashShowsEndsWithoutALoop) {
  // Longer than the usual 1, so that the splash is still up when its timer fires.
  f_.splashWaitTime = 200;
  // Connecting here works because the window and its splash already exist when the module is
  // created. DBState stays 0, so the database gives no reason to end and only the closed window
  // does.
  f_.createDataModule = [this](TOT_Einstellungen&, TfrmHaupt& window) -> std::unique_ptr<TStartupDataModule> {
    // The user closes the window before the splash has gone.
    QObject::connect(window.InfoDialog->Window()->WaitTime, &QTimer::timeout, &window, [&window] {
      window.close();
    });
    return std::make_unique<FakeDataModule>();
  };
  EXPECT_EQ(RunVarnis(settings_, f_), 0);
  EXPECT_EQ(loops_, 0);  // a loop would wait for a quit that was already lost
}

TEST_F(StartupTest, ADatabaseFailureEndsAfterSayingWhy) {
  state_ = 2;
  inspect_ = [this] {
    // Handles events that are still queued, so that a posted close takes effect before visibility
    // is checked.
    QApplication::processEvents();
    EXPECT_FALSE(window_->isVisible());
  };
  EXPECT_EQ(RunVarnis(settings_, f_), 0);
  ASSERT_EQ(messages_.size(), 1);
  EXPECT_EQ(messages_[0], DBStateEndReason(2));
  EXPECT_TRUE(optionPages_.empty());
}

}  // namespace
}  // namespace varnis::app
