// The link to the planning program in one process: the main window on the
// small catalogue, and the planning program for tests as an object on its
// own handle; both publish in a registry in memory and exchange through a
// clipboard in memory and real sockets.
#include "app/planning_link.h"

#include "app/globals.h"
#include "app/main_window.h"
#include "app/settings.h"
#include "app/tests/catalogue_fixture.h"
#include "app/tests/tools/test_planning_program.h"
#include "base/dialogs.h"
#include "platform/core/registry_store.h"
#include "platform/testing/event_wait.h"
#include "platform/testing/test_env.h"
#include "platform/ui/clipboard.h"

#include <QAction>
#include <QCoreApplication>
#include <QEventLoop>
#include <QItemSelectionModel>
#include <QLabel>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include <gtest/gtest.h>

namespace varnis::app {
namespace {

using test::TTestPlanningProgram;

// Both sides live in one process, so each needs a handle of its own to be told apart in the
// registry and on the sockets.
constexpr platform::PeerHandle kWindowHandle = 3000001;
constexpr platform::PeerHandle kPlanningHandle = 3000002;

class PlanningLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // These are globals of the program and keep their values from one test to the next, so each
    // test starts by setting them.
    DBState = 0;
    DataLoading = false;
    AskForPosition = true;
    hooks_.message = [](const QString&) {};
    hooks_.arguments = {QStringLiteral("varnis4")};
    hooks_.saveSettings = [](TOT_Einstellungen&) {};
    // The hook points the link at the registry in memory and at a socket folder below the test's
    // own folder. It reads requestTimeoutMs_ when it runs, which is after the constructor of a
    // derived fixture, so such a fixture can still change the value.
    hooks_.planning = [this](TPlanningHooks& h) {
      h.registry = &registry_;
      h.ownHandle = kWindowHandle;
      h.socketFolder = Folder();
      h.requestTimeoutMs = requestTimeoutMs_;
      // Both kinds of message go into one list, so a test can check their number and order
      // together. Warnings carry a prefix to tell them apart.
      h.information = [this](const QString& text) { messages_.push_back(text); };
      h.warning = [this](const QString& text) { messages_.push_back("warning: " + text); };
      h.askPosition = [this](const QString& text) {
        questions_.push_back(text);
        return answer_;
      };
      h.beep = [this] { ++beeps_; };
    };
    fixture_.dataPath = folder_.File("data") + "/";
    window_ = std::make_unique<TfrmHaupt>(settings_, hooks_);
    window_->AttachCaches(fixture_.Caches());
    window_->show();
  }
  void TearDown() override {
    // The window must go first. Its hooks write to messages_, questions_ and beeps_, which are
    // declared below window_ and would otherwise be destroyed before it. The globals are cleared
    // after that for the next test.
    window_.reset();
    AskForPosition = true;
    CurrentDBName.clear();
    CurrentDBSuffix.clear();
  }

  std::string Folder() const { return folder_.File("run"); }

  // The program gets the same registry and socket folder as the window, or the two would not find
  // each other. The key decides under which version it publishes its handle. The start is checked
  // with EXPECT because ASSERT cannot be used in a function that returns a value.
  std::unique_ptr<TTestPlanningProgram> Planning(const char* key = kKeldra6RegistryKey) {
    TTestPlanningProgram::Options o;
    o.handle = kPlanningHandle;
    o.socketFolder = Folder();
    o.registry = &registry_;
    o.registryKey = key;
    auto planning = std::make_unique<TTestPlanningProgram>(o);
    EXPECT_TRUE(planning->Start());
    return planning;
  }

  // The search covers all levels of the tree and takes the first node whose text matches exactly.
  // Making it the current one is what the send commands then work on. The ASSERT ends this helper
  // and not the test that calls it.
  void Focus(QTreeView* tree, const QString& text) {
    const QModelIndexList found = tree->model()->match(tree->model()->index(0, 0), Qt::DisplayRole, text, 1,
                                                       Qt::MatchExactly | Qt::MatchRecursive);
    ASSERT_FALSE(found.isEmpty()) << text.toStdString();
    tree->setCurrentIndex(found.first());
  }

  // Both sides need the event loop of this thread to exchange messages, so a test has to wait by
  // running events and not by sleeping.
  static bool Until(const std::function<bool()>& done) { return testing::RunEventsUntil(done); }

  testing::TempDir folder_;
  platform::MemoryRegistryStore registry_;
  platform::MemoryClipboardPort clipboardPort_;
  // This uses clipboardPort_, so it has to be declared after it. While it lives, the test does not
  // touch the clipboard of the desktop.
  platform::ScopedClipboard clipboard_{clipboardPort_};
  TOT_Einstellungen settings_;
  TMainWindowHooks hooks_;
  test::TCatalogueFixture fixture_;
  std::unique_ptr<TfrmHaupt> window_;
  std::vector<QString> messages_;
  std::vector<QString> questions_;
  int answer_ = base::mrOk;
  int beeps_ = 0;
  // Answered requests must never run into the time-out, however loaded the
  // machine; the silent planning program's test shortens it.
  int requestTimeoutMs_ = 30000;
};

class PlanningLinkSilentPeerTest : public PlanningLinkTest {
 protected:
  // The constructor runs before SetUp, in which the window gets its hooks, so the link already
  // works with one second.
  PlanningLinkSilentPeerTest() { requestTimeoutMs_ = 1000; }
};

TEST_F(PlanningLinkTest, HandsOverWithTradeWithoutTradeAndInModeWithout) {
  TfrmHaupt& w = *window_;
  auto planning = Planning();
  EXPECT_EQ(registry_.ReadInteger(kOwnRegistryKey, "Handle", 0), static_cast<int32_t>(kWindowHandle));
  Focus(w.cxDBSiGeGK, QStringLiteral("Geländer"));
  w.dxDBSiGeBE->selectRow(0);
  w.dxDBSiGeRG->selectRow(1);

  w.acSendToKDXmGW->trigger();
  // The message carries only the news that data is ready; the record itself is read from the
  // clipboard. The log entry names the number of the message and the record that was read.
  ASSERT_TRUE(Until([&] { return !planning->log.empty(); }));
  EXPECT_EQ(planning->log[0], "1324 TOT_SiGe");
  const TOT_SiGeExchange& s = planning->sige;
  EXPECT_EQ(s.Gewerk, "Maurerarbeiten");
  EXPECT_EQ(s.Taetig, "Mauern");
  EXPECT_EQ(s.Gefahr, "Absturz");
  EXPECT_EQ(s.Loesung, "Geländer");
  EXPECT_EQ(s.Bestimm, "Geländer ab 1 m");
  EXPECT_EQ(s.RgwOrd, "DGUV Regel 101-038");
  EXPECT_EQ(s.LTLoesung, "Lösung Geländer");
  EXPECT_TRUE(messages_.empty());

  // The log is cleared before each new command, or the wait would end at once on the entry of the
  // command before.
  planning->log.clear();
  w.acSendToKDXoGW->trigger();
  ASSERT_TRUE(Until([&] { return !planning->log.empty(); }));
  EXPECT_EQ(planning->sige.Gewerk, "");
  EXPECT_EQ(planning->sige.Loesung, "Geländer");

  // The mode without trade: the command and Enter in the tree send without.
  w.acSendToKDXChange->trigger();
  // The command switches between two values, 42 with trade and 43 without, and the first panel
  // shows the one in force. In mode 43 even the command with trade leaves the trade out.
  EXPECT_EQ(settings_.SendToKDX, 43);
  EXPECT_EQ(w.sbPanels[0]->text(), "Info: Übergabe OHNE Gewerk");
  for (int way = 0; way < 2; ++way) {
    planning->log.clear();
    // The old value is overwritten first, so an empty trade afterwards proves that a new record
    // arrived with it empty.
    planning->sige.Gewerk = "x";
    if (way == 0) w.acSendToKDXmGW->trigger();
    else QTest::keyClick(w.cxDBSiGeGK, Qt::Key_Return);
    ASSERT_TRUE(Until([&] { return !planning->log.empty(); })) << way;
    EXPECT_EQ(planning->sige.Gewerk, "") << way;
  }
  w.acSendToKDXChange->trigger();
  EXPECT_EQ(settings_.SendToKDX, 42);
  EXPECT_EQ(w.sbPanels[0]->text(), "Info: Übergabe INKLUSIVE Gewerk");

  // No provisions selected: Bestimm is empty.
  w.dxDBSiGeBE->clearSelection();
  planning->log.clear();
  w.acSendToKDXmGW->trigger();
  ASSERT_TRUE(Until([&] { return !planning->log.empty(); }));
  EXPECT_EQ(planning->sige.Bestimm, "");
  EXPECT_EQ(planning->sige.Gewerk, "Maurerarbeiten");

  // A trade node: nothing is sent.
  Focus(w.cxDBSiGeGK, QStringLiteral("Maurerarbeiten"));
  planning->log.clear();
  // The link is called directly. Running the events once gives a message sent by mistake the
  // chance to arrive. The clipboard check also shows that the record of the last hand-over was
  // taken off when it was read.
  w.Planning->SendToPlanning(true);
  QCoreApplication::processEvents();
  EXPECT_TRUE(planning->log.empty());
  EXPECT_FALSE(platform::CurrentClipboard().HasFormat(CFSiGe));
}

TEST_F(PlanningLinkTest, HandsOverDocumentationSolutionsAndSymbols) {
  TfrmHaupt& w = *window_;
  auto planning = Planning();
  // The same commands send another record depending on the page: page 1 gives message 1325 with
  // TOT_Unter, page 3 gives 1333 with TOT_Symbol.
  w.tcHauptChange(1);
  Focus(w.cxDBUnterUN, QStringLiteral("Anseilen"));
  w.acSendToKDXmGW->trigger();
  ASSERT_TRUE(Until([&] { return !planning->log.empty(); }));
  EXPECT_EQ(planning->log[0], "1325 TOT_Unter");
  EXPECT_EQ(planning->unter.Anlage, "Dach");
  EXPECT_EQ(planning->unter.Bauteil, "Dachrinne");
  EXPECT_EQ(planning->unter.Loesung, "Anseilen");
  EXPECT_EQ(planning->unter.LTLoesung, "Lösung Anseilen");
  planning->log.clear();
  w.acSendToKDXoGW->trigger();
  ASSERT_TRUE(Until([&] { return !planning->log.empty(); }));
  // On this page the command without trade empties Anlage, the top level, as it empties Gewerk on
  // the first page.
  EXPECT_EQ(planning->unter.Anlage, "");

  // The size goes out as set, including the 0 for the width, which is not replaced by a computed
  // value.
  settings_.SymbolHeight = 40;
  settings_.SymbolWidth = 0;
  w.tcHauptChange(3);
  Focus(w.cxDBSymbST, QStringLiteral("Absturzgefahr"));
  planning->log.clear();
  w.acSendToKDXmGW->trigger();
  ASSERT_TRUE(Until([&] { return !planning->log.empty(); }));
  EXPECT_EQ(planning->log[0], "1333 TOT_Symbol");
  EXPECT_EQ(planning->symbol.Group, "Warnzeichen");
  EXPECT_EQ(planning->symbol.SYName, "Absturzgefahr");
  EXPECT_EQ(planning->symbol.Height, 40.0);
  EXPECT_EQ(planning->symbol.Width, 0.0);
  EXPECT_EQ(planning->symbol.DBName, CurrentDBName);
}

TEST_F(PlanningLinkTest, FindsTheOlderVersionAndSaysWhenNoneRuns) {
  TfrmHaupt& w = *window_;
  Focus(w.cxDBSiGeGK, QStringLiteral("Geländer"));
  // None published: the data stays on the clipboard and the user is told.
  w.acSendToKDXmGW->trigger();
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_EQ(messages_[0], QString::fromUtf8(kTextNotRunning));
  EXPECT_TRUE(platform::CurrentClipboard().HasFormat(CFSiGe));

  auto older = Planning(kKeldra5RegistryKey);
  // A handle of 0 counts as no running program. The search then goes on to the key of the older
  // version and finds the handle there.
  registry_.WriteInteger(kKeldra6RegistryKey, "Handle", 0);
  EXPECT_EQ(w.Planning->FindPlanningWindow(), kPlanningHandle);
  w.acSendToKDXmGW->trigger();
  ASSERT_TRUE(Until([&] { return !older->log.empty(); }));
  // The number of messages stays at one, so this hand-over reached the program without a notice to
  // the user.
  EXPECT_EQ(messages_.size(), 1u);

  // The planning program crashed: its handle is still published.
  older->Crash();
  EXPECT_EQ(registry_.ReadInteger(kKeldra5RegistryKey, "Handle", 0), static_cast<int32_t>(kPlanningHandle));
  w.acSendToKDXmGW->trigger();
  ASSERT_EQ(messages_.size(), 2u);
  EXPECT_EQ(messages_[1], QString::fromUtf8(kTextNotRunning));
  // A request to a program that has gone ends with the notice that none runs and not with the one
  // about a missing answer, so a published handle alone is not taken as proof of a running
  // program.
  w.RequestProjectData();
  ASSERT_EQ(messages_.size(), 3u);
  EXPECT_EQ(messages_[2], QString::fromUtf8(kTextNotRunning));
}

TEST_F(PlanningLinkTest, CopyDataIsAnsweredPerButton) {
  auto planning = Planning();
  struct Case {
    int button;
    uint32_t answer;
  };
  // OK, No and Cancel each have a message number of their own as the answer: 1327, 1328 and 1329.
  const Case cases[] = {{base::mrOk, 1327}, {base::mrNo, 1328}, {base::mrCancel, 1329}};
  for (const Case& c : cases) {
    answer_ = c.button;
    // AskPosition comes back with the answer already in the list, so no waiting for events is
    // needed here.
    ASSERT_TRUE(planning->AskPosition("Zeile 3 Maurerarbeiten").ok());
    ASSERT_FALSE(planning->answers.empty());
    EXPECT_EQ(planning->answers.back(), c.answer) << c.button;
  }
  ASSERT_EQ(questions_.size(), 3u);
  EXPECT_TRUE(questions_[0].startsWith("Zeile 3 Maurerarbeiten\n\nNEIN = Ihre Auswahl"));
  // Single answers do not switch the question off, so the panel that reports this stays hidden.
  EXPECT_TRUE(window_->sbPanels[2]->isHidden());
}

TEST_F(PlanningLinkTest, NoToAllAndYesToAllAnswerUntilThePanelIsClicked) {
  TfrmHaupt& w = *window_;
  auto planning = Planning();
  struct Case {
    int button;
    uint32_t answer;
  };
  for (const Case c : {Case{base::mrNoToAll, 1328}, Case{base::mrYesToAll, 1327}}) {
    questions_.clear();
    planning->answers.clear();
    answer_ = c.button;
    planning->AskPosition("erste");
    // If the question were asked again, this would give 1329. Three equal answers with one
    // question therefore prove that the first choice was reused.
    answer_ = base::mrCancel;  // not asked again
    planning->AskPosition("zweite");
    planning->AskPosition("dritte");
    EXPECT_EQ(questions_.size(), 1u);
    EXPECT_EQ(planning->answers, (std::vector<uint32_t>{c.answer, c.answer, c.answer}));
    EXPECT_FALSE(AskForPosition);
    EXPECT_FALSE(w.sbPanels[2]->isHidden());
    EXPECT_EQ(w.sbPanels[2]->text(), "Rückfrage: AUS");

    // The click switches the question on again and forgets the stored answer. The second round of
    // the loop depends on it, since no question would come up there otherwise.
    QTest::mouseClick(w.sbPanels[2], Qt::LeftButton);
    EXPECT_TRUE(AskForPosition);
    EXPECT_TRUE(w.sbPanels[2]->isHidden());
    EXPECT_EQ(w.Planning->PlanReplyCode, 0);
  }
}

TEST_F(PlanningLinkTest, EmptyTextsBeepAndLongTextsAreCut) {
  auto planning = Planning();
  // The length of 5 is given so that the leading zero byte is part of the text. The text ends at
  // that byte and so counts as empty: a beep, no question and no answer.
  planning->AskPosition(std::string("\0rest", 5));
  EXPECT_EQ(beeps_, 1);
  EXPECT_TRUE(questions_.empty());
  EXPECT_TRUE(planning->answers.empty());
  settings_.TransferBeep = false;
  planning->AskPosition("");
  // With TransferBeep off an empty text is passed over without a sound, so the count stays at 1.
  EXPECT_EQ(beeps_, 1);

  planning->AskPosition(std::string(300, 'x'));
  ASSERT_EQ(questions_.size(), 1u);
  // Of the 300 characters 255 remain. Only the first line is compared because the question adds
  // its own lines below the text.
  EXPECT_EQ(questions_[0].section(QLatin1Char('\n'), 0, 0), QString(255, QLatin1Char('x')));
  // Bytes of the planning program on Windows are Windows-1252.
  planning->AskPosition("Stra\xDF" "e");
  // The literal above is in two pieces because the letter e would otherwise be read as a further
  // digit of the hex escape.
  ASSERT_EQ(questions_.size(), 2u);
  EXPECT_TRUE(questions_[1].startsWith(QStringLiteral("Straße\n")));
}

TEST_F(PlanningLinkTest, RefusalsWarnAndPingsAreAnsweredOnce) {
  auto planning = Planning();
  const std::pair<uint32_t, const char*> refusals[] = {
      {1330, kTextNoTrade}, {1331, kTextNoPlant}, {1332, kTextProfile}};
  for (const auto& [message, text] : refusals) {
    messages_.clear();
    ASSERT_TRUE(planning->Post(message));
    // A posted message returns before the window has handled it, so each warning has to be waited
    // for.
    ASSERT_TRUE(Until([&] { return !messages_.empty(); })) << message;
    EXPECT_EQ(messages_[0], "warning: " + QString::fromUtf8(text));
  }

  ASSERT_TRUE(planning->Post(WM_XCHPING));
  ASSERT_TRUE(Until([&] { return !planning->log.empty(); }));
  EXPECT_EQ(planning->log, std::vector<std::string>{"ping answer"});
  // An answer is not answered again; a ping from ourselves neither.
  ASSERT_TRUE(planning->Post(WM_XCHPING, kPingAnswer));
  // With its own handle in the place of the planning program, the window would be answering
  // itself.
  registry_.WriteInteger(kKeldra6RegistryKey, "Handle", static_cast<int32_t>(kWindowHandle));
  platform::PeerLink self(kWindowHandle + 10, Folder());
  self.Post(kWindowHandle, WM_XCHPING);
  // That nothing arrives can be seen only after some time. The events run for 50 ms, and the log
  // must still hold the single answer from before.
  QTest::qWait(50);
  EXPECT_EQ(planning->log.size(), 1u);
}

TEST_F(PlanningLinkTest, RequestsReturnWithTheAnswerRead) {
  TfrmHaupt& w = *window_;
  auto planning = Planning();
  planning->projectData.ProjectTitle = "Neubau Kita";
  planning->projectData.AdrOwner = "0;\"Stadt Süd\";Bauamt\r\n0;Zweiter";
  planning->projectData.AdrSiGeKo = "0;Koordinatorin";
  // The call returns only after the answer has been read, so the data can be checked without
  // waiting.
  w.RequestProjectData();
  EXPECT_EQ(planning->log, (std::vector<std::string>{"request 1334", "answered 1334"}));
  const TOT_ProjectDataExchange& p = w.ProjectData();
  EXPECT_EQ(p.ProjectTitle, "Neubau Kita");
  EXPECT_EQ(p.GetAddressField("AdrOwner", 0, 1), "Stadt Süd");
  EXPECT_EQ(p.GetAddressField("AdrOwner", 1, 1), "Zweiter");
  EXPECT_EQ(p.GetAddressField("AdrSiGeKo", 0, 1), "Koordinatorin");
  // A list that was not filled gives a fixed text and no error.
  EXPECT_EQ(p.GetAddressField("AdrProject", 0, 1), kNoAddressData);
  EXPECT_FALSE(platform::CurrentClipboard().HasFormat(CFProjectData));  // consumed

  planning->infoData.SiGeInfoList = {"a;b;c"};
  w.Planning->RequestSiGeInfoData();
  EXPECT_EQ(w.Planning->SiGeInfoDataExchange.GetSiGeInfoField(0, 2), "c");

  // Pushed without a request: read all the same.
  planning->projectData.ProjectTitle = "Umbau";
  planning->PushProjectData();
  EXPECT_EQ(w.ProjectData().ProjectTitle, "Umbau");
  EXPECT_EQ(planning->log.back(), "project data taken");
  EXPECT_TRUE(messages_.empty());
}

TEST_F(PlanningLinkSilentPeerTest, ARequestEndsAfterTheTimeOutWhileTheWindowServesEvents) {
  TfrmHaupt& w = *window_;
  auto planning = Planning();
  planning->projectData.ProjectTitle = "Umbau";
  // The window gets data first, so that the last check can tell kept data from data that was never
  // there.
  planning->PushProjectData();
  ASSERT_EQ(w.ProjectData().ProjectTitle, "Umbau");

  // A planning program that never answers: the request ends with a message
  // and the window kept serving its events meanwhile.
  planning->BeSilent();
  bool timerRan = false;
  // The timer falls due after 20 ms, well within the time-out of 1000 ms. It can fire only if the
  // request runs the event loop while it waits.
  QTimer::singleShot(20, [&] { timerRan = true; });
  w.RequestProjectData();
  EXPECT_TRUE(timerRan);
  ASSERT_EQ(messages_.size(), 1u);
  // The text takes the time-out in seconds, here 1000 ms as 1.
  EXPECT_EQ(messages_[0], QString::fromUtf8(kTextNoAnswer).arg(1));
  EXPECT_EQ(w.ProjectData().ProjectTitle, "Umbau");  // kept
}

TEST_F(PlanningLinkTest, PublishesItsHandleUntilTheWindowCloses) {
  EXPECT_EQ(registry_.ReadInteger(kOwnRegistryKey, "Handle", 0), static_cast<int32_t>(kWindowHandle));
  // The placeholder must be expanded before the path is published, because another program cannot
  // resolve it. The checks ask just for a full path with a closing slash.
  settings_.ApplPath = "%APPL%/";
  window_->Planning->PublishOwnHandle(kWindowHandle);
  const std::string exePath = registry_.ReadStringOr(kOwnRegistryKey, "EXEPath", "");
  EXPECT_TRUE(exePath.starts_with('/') && exePath.ends_with('/')) << exePath;
  window_->close();
  // The default of -1 tells a handle written as 0 from an entry that does not exist.
  EXPECT_EQ(registry_.ReadInteger(kOwnRegistryKey, "Handle", -1), 0);

  // Closing leaves the window object alive, so the link can still be called. A registry that
  // refuses to write leads to one message and no exception.
  registry_.failWrites = true;
  window_->Planning->PublishOwnHandle(kWindowHandle);
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_EQ(messages_[0], QString::fromUtf8(kTextNoHandle));
}

}  // namespace
}  // namespace varnis::app
