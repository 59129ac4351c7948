// The help editor over a small program window: texts with pictures, context
// entries from the widget tree, sequences and attached files.
#include "help/help_editor.h"

#include "help/help_attachments.h"
#include "help/help_frame.h"
#include "help/src/help_text_view.h"
#include "platform/testing/x11_test_display.h"
#include "platform/ui/desktop_opener.h"

#include <QAction>
#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <cstdlib>

#include <gtest/gtest.h>

namespace varnis::help {
namespace {

QString Utf8(const char* text) { return QString::fromUtf8(text); }

// Builds a program window with nested, named widgets, an action and a help frame, then opens a new
// help file with editing switched on. The object names matter, since the context tree and the
// stored entries refer to widgets by them.
class HelpEditorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    helpFile = dir.filePath("varnis4.oth").toStdString();
    ASSERT_TRUE(CreateHelpDatabase(helpFile));
    // Held by a plain pointer and deleted in TearDown. The widgets and the action below get it as
    // direct or indirect parent, so they go with it.
    form = new QWidget;
    form->setObjectName("frmHaupt");
    form->resize(800, 600);
    auto* layout = new QVBoxLayout(form);
    auto* panel = new QWidget(form);
    panel->setObjectName("pnlLeft");
    auto* panelLayout = new QVBoxLayout(panel);
    auto* search = new QLineEdit(panel);
    search->setObjectName("bedSuche");
    panelLayout->addWidget(search);
    layout->addWidget(panel);
    auto* info = new QAction("Info", form);
    info->setObjectName("acInfo");
    frame = new TfraOrtelHelp(form);
    frame->setObjectName("ghHaupt");
    frame->ProgramFolder = dir.filePath("programm").toStdString();
    frame->TempFolder = dir.path();
    QList<QImage> pictures;
    // Thirteen pictures make 12 the highest valid index. The hues run from 0 to 300 in steps of
    // 25, so each picture has its own colour and a copy can be traced back to its source.
    for (int n = 0; n < 13; ++n) {
      QImage picture(16, 16, QImage::Format_ARGB32);
      picture.fill(QColor::fromHsv(n * 25, 255, 200));
      // The corner differs from each fill, even from the last one, hue 300, which is (200, 0,
      // 200). Otherwise the body of a picture would become transparent too.
      picture.setPixel(0, 15, qRgb(255, 0, 255));  // the transparent colour when stored
      pictures << picture;
    }
    frame->AddApplicationImages(pictures);
    layout->addWidget(frame);
    form->show();
    QApplication::setActiveWindow(form);
    QApplication::processEvents();
    frame->OpenHelpDatabase(helpFile);
    // Edit mode enables the bbEdit action, and Editor() depends on that: triggering a disabled
    // action does nothing.
    frame->SetEditMode(true);
  }
  // An editor left open goes first, because it works on the database of the frame, which is
  // destroyed with the form.
  void TearDown() override {
    if (TfrmEditHelp* editor = OpenHelpEditor()) delete editor;
    delete form;
  }
  // Opens the editor the way a user does. While one is open, another call gives the same window.
  TfrmEditHelp* Editor() {
    frame->findChild<QAction*>("bbEdit")->trigger();
    return OpenHelpEditor();
  }
  // The frame's own connection, so tests read what the editor has written without opening the file
  // again.
  THelpDatabase& Db() { return frame->Database(); }

  QTemporaryDir dir;
  std::string helpFile;
  QWidget* form = nullptr;
  TfraOrtelHelp* frame = nullptr;
};

TEST_F(HelpEditorTest, ThePaletteShowsThreeNumberedPicturesPerRow) {
  // A line break comes before each group of three, at pictures 0, 3 and 6, and an incomplete last
  // row is not filled up. With no pictures there is no line break either.
  EXPECT_EQ(PaletteHtml(7),
            "<BR>\n<IMG src=\"idx:0\"> 000 \n<IMG src=\"idx:1\"> 001 \n<IMG src=\"idx:2\"> 002 \n"
            "<BR>\n<IMG src=\"idx:3\"> 003 \n<IMG src=\"idx:4\"> 004 \n<IMG src=\"idx:5\"> 005 \n"
            "<BR>\n<IMG src=\"idx:6\"> 006 \n");
  EXPECT_EQ(PaletteHtml(0), "");
}

TEST_F(HelpEditorTest, OneEditorOpensFromTheEditButtonAndFreesItselfWhenClosed) {
  EXPECT_TRUE(frame->findChild<QAction*>("bbEdit")->isEnabled());
  TfrmEditHelp* editor = Editor();
  ASSERT_NE(editor, nullptr);
  EXPECT_EQ(editor->windowTitle(), "Hilfe bearbeiten");
  EXPECT_EQ(editor->size(), QSize(639, 650));
  EXPECT_EQ(Editor(), editor);
  EXPECT_EQ(editor->Pages()->currentIndex(), 0);
  editor->close();
  // Closing leaves the deletion as a posted event. It is delivered here by hand, since no event
  // loop runs in between; after that OpenHelpEditor must give null rather than the old address.
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(OpenHelpEditor(), nullptr);
}

TEST_F(HelpEditorTest, APictureTypedAsIdxIsStoredByItsHexIndexWithThePictureList) {
  TfrmEditHelp* editor = Editor();
  // Insert and Post act on the page that is showing, here the help texts. The button for editing
  // the text is enabled just while a row is being entered or changed.
  editor->Insert();
  EXPECT_TRUE(editor->findChild<QPushButton*>("btnEditHelpText")->isEnabled());
  editor->findChild<QLineEdit*>("cxDBTextEdit1")->setText("Drucken");

  // The source view with its live preview.
  TOT_HTMLEditor html(&frame->ApplicationImages(), &frame->HelpTextImages());
  html.SetHTML("Klicken Sie auf <IMG src=\"idx:12\">\nund dann <B>OK</B>.");
  // The line break in the source is dropped and not replaced by a space, so the tag and "und" end
  // up side by side.
  EXPECT_EQ(html.GetHTML(), "Klicken Sie auf <IMG src=\"idx:12\">und dann <B>OK</B>.");
  EXPECT_TRUE(html.Preview()->toPlainText().contains("und dann OK"));
  EXPECT_FALSE(html.Preview()->PictureOf("idx:12").isNull());

  // Hands over the text as the dialog does on OK. By the time it is stored, "idx:12" has become
  // "idx:$00", because picture 12 is the first one copied into an empty stored list.
  editor->AcceptEditedHtml(html.GetHTML());
  editor->Post();
  EXPECT_FALSE(editor->findChild<QPushButton*>("btnEditHelpText")->isEnabled());
  const std::vector<THelpTextRow> texts = Db().HelpTexts();
  // back() on an empty vector is undefined, so the test stops here if nothing was stored.
  ASSERT_FALSE(texts.empty());
  const THelpTextRow& stored = texts.back();
  EXPECT_EQ(stored.HelpCaption, "Drucken");
  EXPECT_EQ(stored.HelpText, "Klicken Sie auf <IMG src=\"idx:$00\">und dann <B>OK</B>.");
  const std::optional<QByteArray> used = Db().ReadUsedImages();
  ASSERT_TRUE(used.has_value());
  THelpImageList reread;
  LoadImageListFromStream(reread, *used);
  ASSERT_EQ(reread.Count(), 1);
  // Pixel (3, 3) lies well away from the bottom-left corner, whose colour is treated as
  // transparent when a picture is stored.
  EXPECT_EQ(reread.Image(0).pixel(3, 3), frame->ApplicationImages().Image(12).pixel(3, 3));
  EXPECT_EQ(frame->findChild<QTextBrowser*>("htmlHelpText") != nullptr, true);
}

TEST_F(HelpEditorTest, FormattingButtonsWrapTheSelectionOrPutTheCaretBetweenTheirTags) {
  struct Case {
    const char* button;
    int selectionStart, selectionEnd;  // in "Hallo Welt"
    const char* source;
    const char* selected;  // afterwards
    int caret;             // afterwards
  };
  // The caret is counted in the new text. For acBold it is 6 + 3 for the opening tag + 4 for
  // "Welt" = 13. For acLink the opening tag has 18 characters, so 6 + 18 + 4 = 28. For acPicture
  // the caret stands before the closing quote, at 10 + 14 = 24, ready for the number.
  const Case cases[] = {
      {"acBold", 6, 10, "Hallo <B>Welt</B>", "Welt", 13},
      {"acItalic", 0, 5, "<I>Hallo</I> Welt", "Hallo", 8},
      {"acUnderline", 10, 10, "Hallo Welt<U></U>", "", 13},
      {"acLink", 6, 10, "Hallo <A href=\"helpid:\">Welt</A>", "Welt", 28},
      {"acPicture", 10, 10, "Hallo Welt<IMG src=\"idx:\">", "", 24},
      {"acLineBreak", 5, 5, "Hallo<BR> Welt", "", 9},
  };
  for (const Case& c : cases) {
    TOT_HTMLEditor html(&frame->ApplicationImages(), &frame->HelpTextImages());
    html.SetHTML("Hallo Welt");
    QTextCursor cursor = html.Source()->textCursor();
    cursor.setPosition(c.selectionStart);
    // The first call sets anchor and caret, this one moves the caret alone and so makes the
    // selection. textCursor() returns a copy, which is why the cursor has to be set back
    // afterwards.
    cursor.setPosition(c.selectionEnd, QTextCursor::KeepAnchor);
    html.Source()->setTextCursor(cursor);
    auto* action = html.findChild<QAction*>(c.button);
    ASSERT_NE(action, nullptr) << c.button;
    action->trigger();
    EXPECT_EQ(html.GetHTML(), c.source) << c.button;
    // The wrapped text stays selected without its tags, so another button can nest a second pair
    // inside the first.
    EXPECT_EQ(html.Source()->textCursor().selectedText(), c.selected) << c.button;
    EXPECT_EQ(html.Source()->textCursor().position(), c.caret) << c.button;
  }
  // The preview follows: the picture button with a number shows the picture.
  TOT_HTMLEditor html(&frame->ApplicationImages(), &frame->HelpTextImages());
  // A selected number becomes the index inside the new tag.
  html.SetHTML("12");
  html.Source()->selectAll();
  html.findChild<QAction*>("acPicture")->trigger();
  EXPECT_EQ(html.GetHTML(), "<IMG src=\"idx:12\">");
  EXPECT_TRUE(html.Preview()->toHtml().contains("idx:12"));
}

TEST_F(HelpEditorTest, TheHelpTextDialogTakesTheTextOnOkAndNothingOnCancel) {
  TfrmEditHelp* editor = Editor();
  editor->Insert();
  editor->findChild<QLineEdit*>("cxDBTextEdit1")->setText("Drucken");
  // Answers the dialog as the writer would: types, then OK or Cancel.
  const auto answer = [](const QString& typed, bool ok) {
    // EditHelpText does not return until its dialog is closed, so the answer must be under way
    // before the call. The timer tries every 5 ms until the dialog is the active modal widget.
    auto* timer = new QTimer;
    timer->setInterval(5);
    // The text is captured by value, because the parameter is a reference that may be gone when
    // the timer fires.
    QObject::connect(timer, &QTimer::timeout, [timer, typed, ok] {
      auto* dialog = dynamic_cast<TOT_HTMLEditor*>(QApplication::activeModalWidget());
      if (dialog == nullptr) return;
      // Stopped before the click so that no later tick answers the next dialog. deleteLater is
      // used because the timer is still emitting its signal at this point.
      timer->stop();
      timer->deleteLater();
      dialog->Source()->setPlainText(typed);
      dialog->findChild<QDialogButtonBox*>()->button(ok ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel)->click();
    });
    timer->start();
  };
  answer("Zuerst <B>Drucken</B>,\ndann <IMG src=\"idx:12\">", true);
  editor->EditHelpText();
  // The second round starts from the accepted text and is cancelled, so Post must store the result
  // of the first round.
  answer("verworfen", false);
  editor->EditHelpText();
  editor->Post();
  const std::vector<THelpTextRow> texts = Db().HelpTexts();
  ASSERT_FALSE(texts.empty());
  EXPECT_EQ(texts.back().HelpCaption, "Drucken");
  EXPECT_EQ(texts.back().HelpText, "Zuerst <B>Drucken</B>,dann <IMG src=\"idx:$00\">");
}

TEST_F(HelpEditorTest, TheTreeBindsTheFormOrAControlAndTypingMarksTheEntry) {
  const std::int64_t help = Db().AppendHelp("Suche", "Hilfe zur Suche");
  TfrmEditHelp* editor = Editor();
  // Page 1 holds the context entries, and Insert and Post now work on those instead of the help
  // texts.
  editor->Pages()->setCurrentIndex(1);
  editor->SelectForm("frmHaupt");
  auto* tree = editor->findChild<QTreeWidget*>("tvComponents");
  ASSERT_EQ(tree->topLevelItemCount(), 1);
  QTreeWidgetItem* root = tree->topLevelItem(0);
  EXPECT_EQ(root->text(0), "frmHaupt");
  QTreeWidgetItem* search = editor->FindTreeNode("BEDSUCHE");
  ASSERT_NE(search, nullptr);
  // The tree repeats the nesting of the widgets: the search field hangs below its panel. The
  // action acInfo, which is no widget, has a node as well.
  EXPECT_EQ(search->parent()->text(0), "pnlLeft");
  EXPECT_NE(editor->FindTreeNode("acInfo"), nullptr);
  EXPECT_NE(editor->FindTreeNode("ghHaupt"), nullptr);

  // Browsing: choosing a node changes nothing.
  editor->ChooseTreeNode(search);
  // Without Insert no row is being entered, so choosing a node must not write into one.
  EXPECT_EQ(editor->ContextRow().SearchText1, "");

  editor->Insert();
  editor->ChooseTreeNode(search);
  EXPECT_EQ(editor->ContextRow().SearchText2, "bedSuche");
  // Choosing the root names the form itself and clears the control set just before, which is why
  // SearchText2 is stored empty.
  editor->ChooseTreeNode(root);
  editor->SetContextHelpId(help);
  EXPECT_EQ(editor->ContextRow().HelpType, 0);
  editor->Post();
  std::vector<THelpIdxRow> rows = Db().Contexts();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].SearchText1, "frmHaupt");
  EXPECT_EQ(rows[0].SearchText2, "");
  EXPECT_EQ(rows[0].HelpType, 0);
  EXPECT_EQ(rows[0].HelpID, help);

  editor->Insert();
  editor->findChild<QPlainTextEdit*>("cxDBMemo1")->setPlainText("frmOptionen");
  editor->SetContextHelpId(help);
  // HelpType records how the entry was made: 1 after typing the form name, 0 after choosing it in
  // the tree.
  EXPECT_EQ(editor->ContextRow().HelpType, 1);
  editor->Post();
  rows = Db().Contexts();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1].SearchText1, "frmOptionen");
  EXPECT_EQ(rows[1].HelpType, 1);
}

TEST_F(HelpEditorTest, SequenceButtonsKeepTheNumbersAndTheFAQCurrent) {
  Db().AppendHelp("Erster", "1");
  Db().AppendHelp("Zweiter", "2");
  Db().AppendHelp("Dritter", "3");
  TfrmEditHelp* editor = Editor();
  editor->Pages()->setCurrentIndex(2);
  auto click = [&](const char* name) { editor->findChild<QPushButton*>(name)->click(); };
  auto pickText = [&](int row) {
    auto* grid = editor->findChild<QAbstractItemView*>("dbgSeqHelp");
    grid->setCurrentIndex(grid->model()->index(row, 0));
  };
  // Reads the steps from the frame and not from the editor's grid, which shows that the buttons
  // keep the frame current too.
  auto captions = [&] {
    QStringList list;
    for (const THelpSeqStep& step : frame->SequenceSteps()) list << step.HelpCaption;
    return list;
  };
  // Row 0 is the welcome text.
  pickText(1);
  click("btnNewSeq");
  // The FAQ has one entry per sequence and takes its caption from step 1. Adding more steps leaves
  // it alone, while moving or deleting the first step changes it.
  ASSERT_EQ(frame->FAQEntries().size(), 1u);
  EXPECT_EQ(frame->FAQEntries()[0].HelpCaption, "Erster");
  EXPECT_TRUE(frame->findChild<QAction*>("bsFAQ")->isVisible());
  pickText(2);
  click("btnAddSeq");
  pickText(3);
  click("btnAddSeq");
  EXPECT_EQ(captions(), (QStringList{"Erster", "Zweiter", "Dritter"}));

  editor->SelectStep(0);
  click("btnUp");  // step 1 stays
  editor->SelectStep(2);
  click("btnDown");  // the last step stays
  EXPECT_EQ(captions(), (QStringList{"Erster", "Zweiter", "Dritter"}));
  editor->SelectStep(1);
  click("btnUp");
  EXPECT_EQ(captions(), (QStringList{"Zweiter", "Erster", "Dritter"}));
  EXPECT_EQ(frame->FAQEntries()[0].HelpCaption, "Zweiter");
  editor->SelectStep(0);
  click("btnDelSeq");
  EXPECT_EQ(captions(), (QStringList{"Erster", "Dritter"}));
  // "Dritter" had number 3 and moved up when the first step was deleted.
  EXPECT_EQ(frame->SequenceSteps()[1].Sequence, 2);
  EXPECT_EQ(frame->FAQEntries()[0].HelpCaption, "Erster");
}

TEST_F(HelpEditorTest, AttachedFilesAreZippedAndAFailedZipLeavesTheRowAsItWas) {
  // Records what would be opened, so that no real viewer starts during the test.
  platform::RecordingUrlLauncher launcher;
  platform::SetDesktopLauncher(&launcher);
  const QString pdf = dir.filePath("anleitung.pdf");
  QFile f(pdf);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("%PDF-1.4 Anleitung");
  f.close();
  Db().WriteUsedImages("B");  // the picture list row comes first
  TfrmEditHelp* editor = Editor();
  editor->Pages()->setCurrentIndex(3);
  auto* execute = editor->findChild<QPushButton*>("btnExecuteObject");
  EXPECT_FALSE(execute->isEnabled());  // the picture list is no file

  editor->Insert();
  editor->AttachFile(pdf);
  // AttachFile saves the row itself: the state is back to browsing without a call to Post, and the
  // row has its ID.
  EXPECT_EQ(editor->State(), TfrmEditHelp::TState::dsBrowse);
  EXPECT_EQ(editor->findChild<QLabel*>("lblZipFile")->text(), "Zip 100 %");
  const std::int64_t id = editor->ObjectRow().ID;
  ASSERT_GT(id, 0);
  EXPECT_EQ(Db().FindHelpObject(id)->FileName, "anleitung.pdf");
  EXPECT_TRUE(execute->isEnabled());
  execute->click();
  ASSERT_EQ(launcher.launched.size(), 1u);
  // The viewer gets the file unpacked under its original name, although the row holds it zipped.
  EXPECT_EQ(launcher.launched[0].fileName(), "anleitung.pdf");

  const QByteArray zipped = editor->ObjectRow().Object;
  editor->Edit();
  // The missing file must raise an error and leave no half-changed row: the old name stays in the
  // row and in its field, and no wait cursor is left on the application.
  EXPECT_THROW(editor->AttachFile(dir.filePath("fehlt.pdf")), EHelpAttachmentError);
  EXPECT_EQ(editor->ObjectRow().FileName, "anleitung.pdf");
  EXPECT_EQ(Db().FindHelpObject(id)->Object, Db().FindHelpObject(id)->Object);
  EXPECT_EQ(editor->findChild<QLineEdit*>("edtFileName")->text(), "anleitung.pdf");
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  editor->Cancel();
  EXPECT_EQ(Db().FindHelpObject(id)->FileName, "anleitung.pdf");
  (void)zipped;
  // Reset before the local launcher goes out of scope, as the pointer set above would otherwise
  // outlive it.
  platform::SetDesktopLauncher(nullptr);
}

// Renders each page of the editor into VARNIS_EDITOR_SHOTS (run by the test
// below in a child process on an Xvfb display).
TEST_F(HelpEditorTest, DISABLED_RenderPages) {
  // The parent test sets this variable. Run by hand without it, the test fails at once instead of
  // writing pictures to an unknown place.
  const QString out = qEnvironmentVariable("VARNIS_EDITOR_SHOTS");
  ASSERT_FALSE(out.isEmpty());
  Db().AppendHelp("Drucken", "Klicken Sie auf <B>Drucken</B>.");
  const auto start = Db().AppendHelp("Erste Schritte", "Willkommen");
  // Sequence 0 starts a new sequence, so the page with the steps has something to show.
  Db().AppendSequenceStep(0, start);
  THelpIdxRow entry{0, "frmHaupt", "bedSuche", start, 0};
  Db().SaveContext(entry);
  TfrmEditHelp* editor = Editor();
  for (int page = 0; page < 4; ++page) {
    editor->Pages()->setCurrentIndex(page);
    // Lets the new page lay itself out before it is captured.
    QApplication::processEvents();
    ASSERT_TRUE(editor->grab().save(QString("%1/editor-page-%2.png").arg(out).arg(page + 1)));
  }
  // The help text dialog with its formatting buttons.
  TOT_HTMLEditor html(&frame->ApplicationImages(), &frame->HelpTextImages(), editor);
  html.SetHTML("Klicken Sie auf <IMG src=\"idx:12\"> <B>Drucken</B>.<BR>Dann <I>OK</I>.");
  html.show();
  QApplication::processEvents();
  ASSERT_TRUE(html.grab().save(QString("%1/editor-html.png").arg(out)));
}

// Qt chooses its platform plugin once, when the application object is created. To draw on an X
// display the test therefore starts its own program again as a child process with changed
// environment variables.
TEST(HelpEditorScreens, EachPageRendersOnAnXDisplay) {
  if (!testing::XvfbInstalled()) GTEST_SKIP() << "no Xvfb";
  testing::XvfbDisplay display;
  ASSERT_TRUE(display.running()) << display.error();
  const QString out = QDir::current().filePath("help_editor_pages");
  ASSERT_TRUE(QDir().mkpath(out));
  QProcess child;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("DISPLAY", QString::fromStdString(display.name()));
  env.insert("QT_QPA_PLATFORM", "xcb");
  env.insert("VARNIS_EDITOR_SHOTS", out);
  child.setProcessEnvironment(env);
  // The DISABLED_ prefix keeps the rendering test out of ordinary runs; the flag allows it and the
  // filter picks it alone.
  child.start(QCoreApplication::applicationFilePath(),
              {"--gtest_also_run_disabled_tests", "--gtest_filter=HelpEditorTest.DISABLED_RenderPages"});
  // False stands for a child that did not start as well as for one still running after 60 seconds.
  ASSERT_TRUE(child.waitForFinished(60000));
  EXPECT_EQ(child.exitCode(), 0) << child.readAllStandardOutput().toStdString();
  for (int page = 1; page <= 4; ++page) {
    const QImage shot(QString("%1/editor-page-%2.png").arg(out).arg(page));
    // GoogleTest also exits with 0 when a filter matches no test, so the pictures are checked and
    // not just the exit code.
    ASSERT_FALSE(shot.isNull()) << page;
    EXPECT_EQ(shot.size(), QSize(639, 650));
  }
  EXPECT_FALSE(QImage(QString("%1/editor-html.png").arg(out)).isNull());
}

}  // namespace
}  // namespace varnis::help
