// The main window's life cycle and layout, offscreen: sizes and their
// constraints, the splitter stored at close, shrinking, skins, the page
// enable matrix, the hazard page arithmetic, the command line, the search
// line's keys, the stopped timer, the "not yet available" commands and the
// end after a database failure; the screen tips of the service buttons.
#include "app/globals.h"
#include "app/main_window.h"
#include "app/screen_tips.h"
#include "app/settings.h"
#include "app/tests/catalogue_fixture.h"
#include "controls/ribbon.h"
#include "controls/screen_tip.h"
#include "controls/skin.h"
#include "help/help_frame.h"
#include "platform/ui/qt_color.h"
#include "service/info_dialog.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QSplitter>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include <gtest/gtest.h>

namespace varnis::app {
namespace {

// The tests change settings_ and hooks_ first and call Make() afterwards, because the window gets
// both in its constructor. The hooks cut off the outside world: messages are collected instead of
// shown, and a save is counted but writes nothing.
class MainWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DBState = 0;
    DataLoading = false;
    hooks_.message = [this](const QString& text) { messages_ << text; };
    hooks_.arguments = {QStringLiteral("varnis4")};
    hooks_.saveSettings = [this](TOT_Einstellungen&) { ++saves_; };
    settings_.SkinName = "Blue";
  }
  void TearDown() override {
    DBState = 0;
    DataLoading = false;
    CurrentDBName.clear();
    CurrentDBSuffix.clear();
    platform::ResetSystemColors();
  }

  // The window belongs to the test body and is therefore destroyed before TearDown. Windows made
  // in a loop share settings_, so what one stores is what the next starts from unless the test
  // sets it again.
  std::unique_ptr<TfrmHaupt> Make() {
    auto window = std::make_unique<TfrmHaupt>(settings_, hooks_);
    window->AttachCaches(fixture_.Caches());
    return window;
  }

  TOT_Einstellungen settings_;
  TMainWindowHooks hooks_;
  test::TCatalogueFixture fixture_;
  QStringList messages_;
  int saves_ = 0;
};

TEST_F(MainWindowTest, StoredSizeBelowTheMinimumGivesTheMinimum) {
  settings_.Width = 500;
  settings_.Height = 300;
  auto w = Make();
  w->show();
  EXPECT_EQ(w->width(), 920);
  EXPECT_EQ(w->height(), 710);
  EXPECT_EQ(w->windowTitle(), "Varnis 4.0");
}

TEST_F(MainWindowTest, CloseStoresGeometryAndTheSplitterPosition) {
  settings_.Width = 1000;
  settings_.Height = 760;
  settings_.SplitterPos = 300;
  auto w = Make();
  w->show();
  EXPECT_EQ(w->mxcLeft->width(), 300);
  // 240 differs from the 300 the window started with, so the value found after close() can be only
  // the current position.
  w->cxSplitter1->setSizes({240, 600});
  EXPECT_TRUE(w->close());
  EXPECT_EQ(settings_.SplitterPos, 240);
  EXPECT_EQ(settings_.Width, 1000);
  EXPECT_EQ(settings_.Height, 760);
  EXPECT_EQ(saves_, 1);
}

TEST_F(MainWindowTest, VersionCheckReplyBecomesUpdateCheck) {
  struct Case {
    const char* reply;
    int updateCheck;
  };
  // A number after "@" becomes UpdateCheck, so "@30" gives 30; a number without the sign, as in
  // "30", or the sign without a number leaves the 7 set before.
  const Case cases[] = {{"@30", 30}, {"@14", 14}, {"30", 7}, {"@", 7}, {"", 7}};
  for (const Case& c : cases) {
    settings_.UpdateCheck = 7;
    std::vector<bool> asked;
    hooks_.versionCheck = [&](TfrmHaupt&, bool interactive) {
      asked.push_back(interactive);
      return std::string(c.reply);
    };
    auto w = Make();
    w->acVersionCheck->trigger();
    EXPECT_EQ(asked, std::vector<bool>{true}) << c.reply;
    EXPECT_EQ(settings_.UpdateCheck, c.updateCheck) << c.reply;
    // Put back to 7 so that, for "@30", a 30 after close() can come only from the window, which
    // must have kept the reply and not just written it once.
    settings_.UpdateCheck = 7;
    w->show();
    EXPECT_TRUE(w->close());
    EXPECT_EQ(settings_.UpdateCheck, c.updateCheck) << c.reply << " at close";
  }
}

TEST_F(MainWindowTest, ShrinkFixesTheWidthAndRestoreReturnsToTheHeight) {
  settings_.Width = 1000;
  settings_.Height = 800;
  auto w = Make();
  w->show();
  ASSERT_EQ(w->height(), 800);
  // Shrinking pins both directions by setting minimum equal to maximum: 250 for the height and the
  // current 1000 for the width. The 800 is kept as NormalHeight, which the second trigger returns
  // to.
  w->acSizeWindow->trigger();
  EXPECT_TRUE(w->ribHaupt->Shrunk());
  EXPECT_EQ(w->height(), 250);
  EXPECT_EQ(w->minimumHeight(), 250);
  EXPECT_EQ(w->maximumHeight(), 250);
  EXPECT_EQ(w->minimumWidth(), 1000);
  EXPECT_EQ(w->maximumWidth(), 1000);
  EXPECT_EQ(w->NormalHeight(), 800);
  w->acSizeWindow->trigger();
  EXPECT_FALSE(w->ribHaupt->Shrunk());
  EXPECT_EQ(w->height(), 800);
  EXPECT_EQ(w->minimumSize(), QSize(920, 710));
  EXPECT_EQ(w->maximumWidth(), QWIDGETSIZE_MAX);
  // Goes to the minimum size, not back to the 1000 by 800 of the start.
  w->acStandard->trigger();
  EXPECT_EQ(w->size(), QSize(920, 710));
}

TEST_F(MainWindowTest, SkinsFallBackToBlueAndAreStoredInTheSettings) {
  // An unknown name ends as Blue, and the correction is written back to the settings, so both
  // agree.
  settings_.SkinName = "Purple";
  auto w = Make();
  EXPECT_EQ(w->CurrentSkinName(), "Blue");
  EXPECT_EQ(settings_.SkinName, "Blue");
  EXPECT_EQ(w->ribHaupt->ColorSchemeName(), "Blue");
  // Names match in any letter case, but the registered spelling is what gets stored.
  w->ApplySkin("green");
  EXPECT_EQ(w->CurrentSkinName(), "Green");
  EXPECT_EQ(settings_.SkinName, "Green");
  EXPECT_EQ(w->ribHaupt->ColorSchemeName(), "Green");
  // The title bar takes the skin's title gradient.
  const controls::TSkin& green = *controls::FindSkin("Green");
  const QImage title = w->mxcTitle->RenderImage();
  // The mask drops the alpha byte, leaving the red, green and blue to compare.
  EXPECT_EQ(title.pixel(0, 10) & 0xFFFFFF, platform::ToQRgb(green.line) & 0xFFFFFF);
  // The skin was Green here, so Blue shows that a refused name falls back and does not keep the
  // current skin.
  w->ApplySkin(controls::kUserSkinName);  // registered, but not a skin to choose
  EXPECT_EQ(w->CurrentSkinName(), "Blue");
  QStringList names;
  w->GetSkinNames(names);
  EXPECT_TRUE(names.contains("Silver"));
  EXPECT_FALSE(names.contains(controls::kUserSkinName));
  EXPECT_TRUE(w->SkinExists("silver"));
  EXPECT_FALSE(w->SkinExists("Purple"));
}

TEST_F(MainWindowTest, PagesEnableTheirCommands) {
  auto w = Make();
  w->show();
  w->OpenFirstBranches();
  struct Row {
    int page;
    bool addressCopy, symbolCopy, treeExpand, sendWith, sendWithout, searchLine;
    const char* sendCaption;
  };
  // Page 0 is shown already; it comes last, after a switch.
  const Row rows[] = {
      {1, false, false, true, true, true, true, "Übergabe an Keldra inkl. Anlage"},
      {2, true, false, true, false, false, true, "Übergabe an Keldra inkl. Anlage"},
      {3, false, true, true, true, false, true, "Übergabe der Grafik an Keldra"},
      {4, false, false, false, false, false, false, "Übergabe der Grafik an Keldra"},
      {0, false, false, true, true, true, true, "Übergabe an Keldra inkl. Gewerk"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.page);
    // setCurrentIndex gives no change signal for the page already shown, which is why page 0
    // stands at the end of the table.
    w->tcHaupt->setCurrentIndex(row.page);
    EXPECT_EQ(w->PageIndex(), row.page);
    EXPECT_EQ(w->acAdressCopy->isEnabled(), row.addressCopy);
    EXPECT_EQ(w->acSymbolCopy->isEnabled(), row.symbolCopy);
    EXPECT_EQ(w->acTreeExpand->isEnabled(), row.treeExpand);
    EXPECT_EQ(w->acTreeCollapse->isEnabled(), row.treeExpand);
    EXPECT_FALSE(w->acBGInfoCD->isEnabled());
    EXPECT_EQ(w->acSendToKDXmGW->isEnabled(), row.sendWith);
    EXPECT_EQ(w->acSendToKDXoGW->isEnabled(), row.sendWithout);
    // isHidden() tells the panel's own state; isVisible() would also depend on the parents being
    // shown.
    EXPECT_EQ(!w->pnlSearchLine->isHidden(), row.searchLine);
    EXPECT_EQ(w->acSendToKDXmGW->text(), row.sendCaption);
    EXPECT_EQ(w->acSendToKDXmGW->toolTip(), row.sendCaption);
  }
}

TEST(HazardPageArithmetic, PanelHeightsAndRuleColumnTruncateTowardsZero) {
  // The values fit a third of what the other two heights leave: 400 - 70 - 24 = 306 gives 102, and
  // 307 / 3 is cut to 102 as well. Below zero, -10 / 3 gives -3, where rounding down would give
  // -4.
  EXPECT_EQ(ProvisionsPanelHeight(400, 70, 24), 102);
  EXPECT_EQ(ProvisionsPanelHeight(401, 70, 24), 102);
  EXPECT_EQ(ProvisionsPanelHeight(10, 20, 0), -3);
  // Here 20 comes off before halving: (300 - 20) / 2 = 140, (25 - 20) / 2 = 2 and (5 - 20) / 2 =
  // -7. Halving first would turn the 5 into 2 - 10 = -8. Neither function stops at zero.
  EXPECT_EQ(OrdnungsnummerMinWidth(300), 140);
  EXPECT_EQ(OrdnungsnummerMinWidth(25), 2);
  EXPECT_EQ(OrdnungsnummerMinWidth(5), -7);
}

TEST_F(MainWindowTest, ResizeArrangesTheHazardPanels) {
  settings_.Width = 1100;
  settings_.Height = 900;
  auto w = Make();
  w->show();
  // The new height brings a resize event, and processEvents() lets the layout settle before the
  // heights are read.
  w->resize(1100, 950);
  QApplication::processEvents();
  // Built from the heights the layout really gave, so the check does not depend on font or style;
  // the arithmetic itself has its own test.
  const int expected = ProvisionsPanelHeight(w->pnlSiGeData->height(), w->pnlSiGeLevels->height(),
                                             w->pnlSiGeSolution->height());
  EXPECT_EQ(w->pnlSiGeBE->height(), expected);
  EXPECT_EQ(w->pnlSiGeRG->height(), expected);
  EXPECT_EQ(w->lblSize->text(), "1100 * 950");
}

TEST_F(MainWindowTest, HelpEditModeFromTheCommandLineInAnyCase) {
  // "-help" is a beginning of "-helpedit" and must not switch the mode on, so the whole argument
  // counts. The window and its help panel have to agree on the mode.
  for (const auto& [argument, expected] : {std::pair{"-HELPEDIT", true}, std::pair{"-helpedit", true},
                                           std::pair{"-HeLpEdIt", true}, std::pair{"-help", false}}) {
    SCOPED_TRACE(argument);
    hooks_.arguments = {QStringLiteral("varnis4"), QString::fromLatin1(argument)};
    auto w = Make();
    EXPECT_EQ(w->HelpEditMode(), expected);
    EXPECT_EQ(w->ghHaupt->EditMode(), expected);
  }
}

TEST_F(MainWindowTest, DeleteCopyAndPasteInTheSearchLineActOnItsText) {
  auto w = Make();
  w->show();
  w->activateWindow();
  QApplication::processEvents();
  // Disabled actions take no shortcuts, so the count below would stay at 0 for the wrong reason.
  for (QAction* a : {w->acdxEditDelete, w->acdxEditCopy, w->acdxEditPaste}) a->setEnabled(true);
  int catalogueCommands = 0;
  for (QAction* a : {w->acdxEditDelete, w->acdxEditCopy, w->acdxEditPaste})
    QObject::connect(a, &QAction::triggered, [&] { ++catalogueCommands; });

  // The control case: in the tree, Del reaches the catalogue's command.
  w->cxDBSiGeGK->setFocus();
  QTest::keyClick(w->cxDBSiGeGK, Qt::Key_Delete);
  // Has to hold before the rest means anything: it shows that the counter works and the shortcut
  // is live.
  ASSERT_EQ(catalogueCommands, 1);

  w->bedSuche->setFocus();
  w->bedSuche->setText("Absturz");
  w->bedSuche->selectAll();
  QTest::keyClick(w->bedSuche, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QApplication::clipboard()->text(), "Absturz");
  // End drops the selection and moves the cursor behind the text; pasting over the selection would
  // leave a single "Absturz".
  QTest::keyClick(w->bedSuche, Qt::Key_End);
  QTest::keyClick(w->bedSuche, Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(w->bedSuche->text(), "AbsturzAbsturz");
  // The cursor is at the end with nothing selected, where a plain QLineEdit would delete nothing.
  // Here Del empties the whole line.
  QTest::keyClick(w->bedSuche, Qt::Key_Delete);
  EXPECT_EQ(w->bedSuche->text(), "");
  EXPECT_EQ(catalogueCommands, 1);
}

// A Qt timer with interval 0 fires whenever the event loop is idle, so zero has to mean stopped
// rather than be passed on.
TEST_F(MainWindowTest, ARefreshRateOfZeroLeavesTheTimerStopped) {
  settings_.DBRefRate = 0;
  auto w = Make();
  EXPECT_FALSE(w->timDBRefresh->isActive());
  QTimer timer;
  timer.start(1000);
  SetTimerInterval(timer, 0);
  EXPECT_FALSE(timer.isActive());
  SetTimerInterval(timer, 5000);
  EXPECT_EQ(timer.interval(), 5000);
}

TEST_F(MainWindowTest, CommandsOfLaterPartsSayTheyAreNotYetAvailable) {
  auto w = Make();
  const std::vector<QAction*> later = w->NotYetAvailableCommands();
  EXPECT_NE(std::find(later.begin(), later.end(), w->acDrucken), later.end());
  EXPECT_EQ(std::find(later.begin(), later.end(), w->acInfo), later.end());
  EXPECT_EQ(std::find(later.begin(), later.end(), w->acGKDBNew), later.end());
  EXPECT_EQ(std::find(later.begin(), later.end(), w->acNetViewer), later.end());
  w->acDrucken->setEnabled(true);
  w->acDrucken->trigger();
  ASSERT_EQ(messages_.size(), 1);
  EXPECT_EQ(messages_[0], "„Drucken“ ist in dieser Version noch nicht verfügbar.");

  w->acInfo->trigger();  // the info window is there
  ASSERT_NE(w->InfoDialog->Window(), nullptr);
  EXPECT_EQ(w->InfoDialog->WaitTime(), 0);
  EXPECT_TRUE(w->InfoDialog->Window()->isVisible());
  w->InfoDialog->ForceFormClose();
}

TEST_F(MainWindowTest, ADatabaseFailureSaysWhyAndCloses) {
  for (int state : {1, 2, 4, 5}) {
    SCOPED_TRACE(state);
    DBState = state;
    messages_.clear();
    auto w = Make();
    w->show();
    // Lets the window's own close take effect if it is queued; the test itself does not call
    // close().
    QApplication::processEvents();
    ASSERT_EQ(messages_.size(), 1);
    EXPECT_EQ(messages_[0], DBStateEndReason(state));
    EXPECT_TRUE(messages_[0].endsWith("Varnis wird beendet."));
    EXPECT_FALSE(w->isVisible());
  }
}

TEST_F(MainWindowTest, TheFirstShowAsksForTheInfoCDFolderOnlyWhileItIsUnknown) {
  struct Case {
    const char* stored;
    const char* answer;  // the dialog's result, empty on cancel
    int asked;
    const char* kept;
  };
  // A stored folder is kept and nobody is asked, so "/elsewhere/" must not turn up in the
  // settings.
  for (const Case& c : {Case{"", "/media/cdrom/Daten/", 1, "/media/cdrom/Daten/"}, Case{"", "", 1, ""},
                        Case{"/mnt/info/", "/elsewhere/", 0, "/mnt/info/"}}) {
    SCOPED_TRACE(c.stored);
    settings_.HBGInfoPath = c.stored;
    int asked = 0;
    hooks_.askBGInfoPath = [&](TfrmHaupt&) {
      ++asked;
      return QString::fromUtf8(c.answer);
    };
    saves_ = 0;
    auto w = Make();
    w->show();
    QApplication::processEvents();
    EXPECT_EQ(asked, c.asked);
    EXPECT_EQ(settings_.HBGInfoPath, c.kept);
    EXPECT_EQ(saves_, c.asked);  // the answer is stored in the local settings file at once
    w->hide();
  }
}

TEST(ServiceScreenTips, TextsOfEachButton) {
  const QString gap = "\r\n\r\n";
  struct Case {
    int kind;
    const char* header;
    const char* starts;
  };
  const Case cases[] = {
      {0, "Versions Check", "Prüft die Programmversion auf Aktualität."},
      {1, "Hotline starten", "Öffnet das Hotline-Modul, mit dem eine Online-Verbindung"},
      {2, "Diagnose", "Liefert Diagnose-Informationen, die im Falle eines Falles für die Hotline wichtig sind."},
      {4, "Globales Daten-Verzeichnis öffnen", "Öffnet das voreingestellte globale Daten-Verzeichnis im Explorer."},
      {5, "Benutzer Temp-Verzeichnis öffnen", "Öffnet das voreingestellte Benutzer Temp-Verzeichnis im Explorer."},
      {6, "Benutzer Einstellungen-Verzeichnis öffnen",
       "Öffnet das voreingestellte lokale Benutzer Einstellungen-Verzeichnis im Explorer."},
      {7, "Info", ""},
      {8, "Bestellassistent", ""},
      {9, "Hilfe öffnen", "Öffnet das Handbuch im PDF-Format."},
  };
  // Kind 3 is left out of the table, as it has no texts; it is checked on its own further down.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    const TScreenTipTexts texts = ServiceScreenTipTexts(c.kind);
    EXPECT_EQ(texts.header, c.header);
    EXPECT_TRUE(texts.description.startsWith(c.starts));
    EXPECT_FALSE(texts.description.isEmpty());
  }
  EXPECT_EQ(ServiceScreenTipTexts(9).description,
            "Öffnet das Handbuch im PDF-Format." + gap +
                "Das Handbuch kann jederzeit im PDF-Reader betrachtet und auch ausgedruckt werden.");
  EXPECT_TRUE(ServiceScreenTipTexts(0).description.contains(gap + "Falls nicht, kann über den Update-Button"));

  controls::TScreenTipRepository repository;
  EXPECT_EQ(CreateServiceScreenTip(repository, 3, true), nullptr);  // a kind without texts
  EXPECT_EQ(repository.Count(), 0);
  ASSERT_NE(CreateServiceScreenTip(repository, 9, true), nullptr);
  EXPECT_EQ(repository.Count(), 1);
}

TEST_F(MainWindowTest, HelpButtonShowsHeaderParagraphsAndHotlineFooter) {
  auto w = Make();
  w->show();
  const QString tip = w->lbShowHelp->toolTip();
  EXPECT_TRUE(tip.contains("<b><u>Hilfe öffnen</u></b>"));
  // The "\r\n\r\n" between the paragraphs arrives as "<br><br>", since the tool tip is shown as
  // rich text.
  EXPECT_TRUE(tip.contains("Öffnet das Handbuch im PDF-Format.<br><br>Das Handbuch kann jederzeit"));
  EXPECT_TRUE(tip.contains(QString("Hotline: ") + kHotlineContact));
  EXPECT_EQ(w->strepHaupt->TipOf(w->acVersionCheck)->header, "Versions Check");
}

}  // namespace
}  // namespace varnis::app
