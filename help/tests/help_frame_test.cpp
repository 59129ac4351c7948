/*
 * Drives the help frame inside a small main window: opening the help file, finding the text for a
 * widget, and showing pictures inside a text. Tests first write rows through a connection of their
 * own; Open() closes that connection, shows the window and lets the frame open the same file.
 * Lookups then start at a point on the screen and walk from the widget there out to its form. The
 * frame remembers the last control and whether help was switched off, so the order of lookups
 * within a test matters. The last test calls the reference conversion without any window.
 */
#include "help/help_frame.h"

#include <QApplication>
#include <QCursor>
#include <QTest>
#include <QDir>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace varnis::help {
namespace {

QString Utf8(const char* text) { return QString::fromUtf8(text); }

// A small main window: a tree in a left panel, a search line, a button in an
// unnamed panel, a toolbar and the docked help frame; beside it a dialog
// whose help is bound to the form only.
class HelpFrameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    helpFile = dir.filePath("varnis4.oth").toStdString();
    programFolder = dir.filePath("programm");
    ASSERT_TRUE(QDir().mkpath(programFolder));

    form.setObjectName("frmHaupt");
    form.resize(900, 500);
    auto* outer = new QVBoxLayout(&form);
    toolbar = new QToolBar(&form);
    toolbar->setObjectName("ribHaupt");
    QAction* send = toolbar->addAction("Senden");
    send->setObjectName("acSendToKDXmGW");
    outer->addWidget(toolbar);
    auto* row = new QHBoxLayout;
    outer->addLayout(row, 1);
    auto* left = new QWidget(&form);
    left->setObjectName("mxcLeft");
    auto* leftLayout = new QVBoxLayout(left);
    tree = new QTreeWidget(left);
    tree->setObjectName("cxDBSiGeGK");
    leftLayout->addWidget(tree);
    auto* searchLine = new QWidget(left);
    searchLine->setObjectName("pnlSearchLine");
    auto* searchLayout = new QHBoxLayout(searchLine);
    search = new QLineEdit(searchLine);
    search->setObjectName("bedSuche");
    searchLayout->addWidget(search);
    leftLayout->addWidget(searchLine);
    // Left without an object name on purpose: a context path must step over such a widget, as the
    // path of btnStart shows.
    auto* unnamed = new QWidget(left);
    auto* unnamedLayout = new QHBoxLayout(unnamed);
    button = new QPushButton("Los", unnamed);
    button->setObjectName("btnStart");
    unnamedLayout->addWidget(button);
    leftLayout->addWidget(unnamed);
    row->addWidget(left, 1);
    // Created but not opened, because some tests need to check the closed frame or prepare the
    // folder first.
    frame = new TfraOrtelHelp(&form);
    frame->setObjectName("ghHaupt");
    frame->ProgramTitle = "Varnis 4.0";
    frame->ProgramFolder = programFolder.toStdString();
    row->addWidget(frame, 1);

    dialog.setObjectName("frmOptionen");
    dialog.resize(300, 200);
    auto* dialogLayout = new QVBoxLayout(&dialog);
    ok = new QPushButton("OK", &dialog);
    ok->setObjectName("btnOK");
    dialogLayout->addWidget(ok);
  }

  // The events must be processed before a lookup, since positions on the screen are valid only
  // after the layout has run.
  void ShowForm() {
    form.show();
    QApplication::setActiveWindow(&form);
    QApplication::processEvents();
  }

  // Writes texts and context entries into the help file before it is opened.
  std::int64_t Text(const QString& caption) { return db().AppendHelp(caption, caption + " <B>Text</B>"); }
  void Context(const QString& form, const QString& control, std::int64_t helpId) {
    auto s = db().Prepare("INSERT INTO HelpIdx (SearchText1, SearchText2, HelpID, HelpType) "
                          "VALUES (?1, ?2, ?3, 1)");
    s.Bind(1, form).Bind(2, control).Bind(3, helpId);
    s.Step();
  }
  // Creates and opens the file at the first call. A test that writes nothing beforehand thus
  // leaves no file, and the frame has to create it. EXPECT is used because ASSERT cannot stand in
  // a function that returns a value.
  THelpDatabase& db() {
    if (!seed.IsOpen()) {
      EXPECT_TRUE(CreateHelpDatabase(helpFile));
      seed.Open(helpFile);
    }
    return seed;
  }
  void Open() {
    // The seeding connection is closed so that the frame is the one working on the file.
    seed.Close();
    ShowForm();
    frame->OpenHelpDatabase(helpFile);
  }
  // Asks for help at the centre of a widget without using the keyboard or the mouse pointer. The
  // window is shown first because the dialog, unlike the main form, is not shown by Open().
  void F1Over(QWidget* w) {
    w->window()->show();
    QApplication::processEvents();
    frame->ShowHelpAt(w->mapToGlobal(w->rect().center()));
  }

  // Declared first and so destroyed last, after the connection and the widgets that use files in
  // the folder.
  QTemporaryDir dir;
  std::string helpFile;
  QString programFolder;
  THelpDatabase seed;
  QWidget form;
  QWidget dialog;
  QToolBar* toolbar = nullptr;
  QTreeWidget* tree = nullptr;
  QLineEdit* search = nullptr;
  QPushButton* button = nullptr;
  QPushButton* ok = nullptr;
  TfraOrtelHelp* frame = nullptr;
};

TEST_F(HelpFrameTest, ContextPathsRunFromTheControlToItsForm) {
  ShowForm();
  // The viewport is an inner widget of the tree and counts as the tree itself. Paths start with a
  // bar and go from the inside to the outside.
  EXPECT_EQ(ContextPathOf(tree->viewport()), "|cxDBSiGeGK|mxcLeft|frmHaupt");
  EXPECT_EQ(ContextNameOf(tree->viewport()), "cxDBSiGeGK");
  EXPECT_EQ(ContextPathOf(search), "|bedSuche|pnlSearchLine|mxcLeft|frmHaupt");
  EXPECT_EQ(ContextPathOf(button), "|btnStart|mxcLeft|frmHaupt");
  EXPECT_EQ(ContextPathOf(nullptr), "");
  // Tells an empty path inside the excluded frame from one that found nothing. The second call
  // must set it back to false.
  bool inside = false;
  const auto* headline = frame->findChild<QLabel*>("lblHeadLine");
  ASSERT_NE(headline, nullptr);
  EXPECT_EQ(ContextPathOf(headline, frame, &inside), "");
  EXPECT_TRUE(inside);
  EXPECT_EQ(ContextPathOf(search, frame, &inside), "|bedSuche|pnlSearchLine|mxcLeft|frmHaupt");
  EXPECT_FALSE(inside);
}

TEST_F(HelpFrameTest, FirstStartAppendsTheWelcomeTextOnceAndShowsIt) {
  Open();
  EXPECT_TRUE(frame->IsOpen());
  EXPECT_EQ(frame->Headline(), "Willkommen bei Varnis 4.0");
  EXPECT_TRUE(frame->HelpText().startsWith(
      Utf8("Varnis 4.0 verfügt über ein leistungsstarkes, kontextsensitives Hilfesystem.<br><br>"
           "<B>Kontextsensitiv</B>")));
  EXPECT_EQ(frame->Database().HelpCount(), 1);
  EXPECT_EQ(frame->Database().QueryHelp("", "", 1).size(), 1u);

  // A second frame with another title opens the same file. It shows the stored text with the old
  // title, so the welcome text is built just for a file that has no texts yet.
  TfraOrtelHelp second(&form);
  second.ProgramFolder = programFolder.toStdString();
  second.ProgramTitle = "Anders";
  second.OpenHelpDatabase(helpFile);
  EXPECT_EQ(second.Database().HelpCount(), 1);
  EXPECT_EQ(second.Headline(), "Willkommen bei Varnis 4.0");
}

TEST_F(HelpFrameTest, LookupGoesFromTheInnermostControlOutToTheForm) {
  const std::int64_t treeHelp = Text("Baum");
  const std::int64_t lineHelp = Text("Suchzeile");
  const std::int64_t formHelp = Text("Hauptfenster");
  const std::int64_t barHelp = Text("Senden");
  const std::int64_t dialogHelp = Text("Optionen");
  Context("FRMHAUPT", "cxdbsigegk", treeHelp);  // stored in other letter case
  Context("frmHaupt", "pnlSearchLine", lineHelp);
  Context("frmHaupt", "acSendToKDXmGW", barHelp);
  Context("frmHaupt", "acDiagnose", Text("Diagnose"));
  Context("frmHaupt", "", formHelp);
  Context("frmOptionen", "", dialogHelp);
  Open();

  struct Case { const char* name; QWidget* control; const char* headline; };
  // The tool button that the toolbar made for the action. The entry is bound to the name of the
  // action, so the lookup has to get from the button to it.
  QWidget* barButton = toolbar->widgetForAction(toolbar->actions().first());
  // A ribbon-like group: a tool button showing a named action.
  auto* group = new QWidget(&form);
  group->setObjectName("rgService");
  group->setGeometry(400, 0, 120, 30);
  auto* diagnose = new QAction("Diagnose", &form);
  diagnose->setObjectName("acDiagnose");
  auto* groupButton = new QToolButton(group);
  groupButton->setDefaultAction(diagnose);
  groupButton->setGeometry(0, 0, 100, 25);
  // A child added to a window that is already visible stays hidden until it is shown itself.
  group->show();
  const Case cases[] = {
      {"innermost control (the tree's viewport counts as the tree)", tree->viewport(), "Baum"},
      {"a parent of the control", search, "Suchzeile"},
      {"a bar item: its action, then the form", barButton, "Senden"},
      {"a ribbon button: its action, then the form", groupButton, "Diagnose"},
      {"nothing bound but the form", button, "Hauptfenster"},
      {"a form with only an entry for itself", ok, "Optionen"},
  };
  // The cases run one after the other on the same frame. Each expects another headline than the
  // one before, so a lookup that changes nothing is noticed.
  for (const Case& c : cases) {
    F1Over(c.control);
    EXPECT_EQ(frame->Headline(), Utf8(c.headline)) << c.name;
  }
  EXPECT_FALSE(frame->HelpOff());
}

TEST_F(HelpFrameTest, F1TwiceOverOneControlShowsNothingNewTheSecondTime) {
  const std::int64_t treeHelp = Text("Baum");
  const std::int64_t otherHelp = Text("Anderes");
  const std::int64_t lineHelp = Text("Suchzeile");
  Context("frmHaupt", "cxDBSiGeGK", treeHelp);
  Context("frmHaupt", "bedSuche", lineHelp);
  Open();
  F1Over(tree);
  EXPECT_EQ(frame->Headline(), "Baum");
  // Showing a text by its ID changes the display but not the remembered control. The next lookup
  // over the tree's viewport has the same control name and therefore leaves "Anderes" in place.
  frame->ShowHelp("", "", otherHelp);
  EXPECT_EQ(frame->Headline(), "Anderes");
  F1Over(tree->viewport());
  EXPECT_EQ(frame->Headline(), "Anderes");
  EXPECT_EQ(frame->LastControlName(), "cxDBSiGeGK");
  // Another control replaces the remembered name, after which the tree gives its text again.
  F1Over(search);
  EXPECT_EQ(frame->Headline(), "Suchzeile");
  F1Over(tree);
  EXPECT_EQ(frame->Headline(), "Baum");
}

TEST_F(HelpFrameTest, F1KeyLooksUpTheControlUnderTheMousePointer) {
  Context("frmHaupt", "cxDBSiGeGK", Text("Baum"));
  Open();
  frame->InstallHelpKey(&form);
  // The pointer is put over the tree while the key goes to the search field. The tree's text must
  // appear, so the pointer decides and not the focus.
  QCursor::setPos(tree->viewport()->mapToGlobal(tree->viewport()->rect().center()));
  // Checks the precondition: if the platform did not move the pointer, the result below would say
  // nothing about the lookup.
  ASSERT_EQ(QApplication::widgetAt(QCursor::pos()), tree->viewport());
  QTest::keyClick(search, Qt::Key_F1);
  EXPECT_EQ(frame->Headline(), "Baum");
  EXPECT_EQ(frame->LastControlName(), "cxDBSiGeGK");
}

TEST_F(HelpFrameTest, F1OverTheHelpFrameItselfDoesNothing) {
  Context("frmHaupt", "", Text("Hauptfenster"));
  Open();
  F1Over(frame->findChild<QLabel*>("lblHeadLine"));
  // The name is still empty as at the start, so the frame's own widgets are not even remembered as
  // last control.
  EXPECT_EQ(frame->LastControlName(), "");
  F1Over(frame->findChild<QToolBar*>("barOrtelHelp"));
  EXPECT_EQ(frame->LastControlName(), "");
}

TEST_F(HelpFrameTest, AFailedLookupSwitchesHelpOffForTheRun) {
  Context("frmHaupt", "cxDBSiGeGK", Text("Baum"));
  const std::int64_t later = Text("Später");
  // Set before Open(), because opening the file is what starts the mouse tracking.
  frame->FollowMouse = true;
  Open();
  EXPECT_TRUE(frame->MouseTracking());
  // Makes the next lookup fail inside SQLite. The error must not reach the caller but switch help
  // off and stop the tracking.
  frame->Database().Exec("DROP TABLE HelpIdx");
  F1Over(tree);
  EXPECT_TRUE(frame->HelpOff());
  EXPECT_FALSE(frame->MouseTracking());
  const QString shown = frame->Headline();
  // The text with this ID still exists, as just the context table was dropped. It is not shown
  // because help stays off after a failure.
  frame->ShowHelp("", "", later);
  EXPECT_EQ(frame->Headline(), shown);
}

TEST_F(HelpFrameTest, ClosedFrameShowsNothingAndItsFirstLookupSwitchesHelpOff) {
  ShowForm();
  // No file has been opened, so this lookup counts as failed and has the same effect as a database
  // error.
  F1Over(tree);
  EXPECT_FALSE(frame->IsOpen());
  EXPECT_TRUE(frame->HelpOff());
  EXPECT_EQ(frame->Headline(), "");
}

TEST_F(HelpFrameTest, NoHelpFileInTheProgramFolderKeepsTheHelpClosed) {
  // A file of this name in the program folder keeps help closed. The database file must not appear
  // either, so the check has to come before its creation.
  QFile noHelp(programFolder + "/NoHelp.TXT");
  ASSERT_TRUE(noHelp.open(QIODevice::WriteOnly));
  noHelp.close();
  ShowForm();
  frame->OpenHelpDatabase(helpFile);
  EXPECT_FALSE(frame->IsOpen());
  EXPECT_FALSE(QFile::exists(QString::fromStdString(helpFile)));
}

TEST_F(HelpFrameTest, MissingFolderKeepsTheHelpClosed) {
  ShowForm();
  frame->OpenHelpDatabase(dir.filePath("fehlt/varnis4.oth").toStdString());
  EXPECT_FALSE(frame->IsOpen());
}

TEST_F(HelpFrameTest, UsedPicturesAreStoredAndShownInTheText) {
  // The bottom-left pixel gives the transparent colour of a stored picture.
  QImage red(16, 16, QImage::Format_ARGB32);
  red.fill(qRgb(220, 0, 0));
  // Without this white corner the bottom-left pixel would be red, and the whole picture would be
  // transparent.
  red.setPixel(0, 15, qRgb(255, 255, 255));
  QImage blue(16, 16, QImage::Format_ARGB32);
  blue.fill(qRgb(0, 0, 220));
  frame->AddApplicationImages({blue, blue, red});
  const std::int64_t help = Text("Bild");
  Context("frmHaupt", "btnStart", help);
  Open();
  const QString stored = frame->ConvertImageReferences("Klick <img src=\"idx:2\"> hier");
  // Red is application picture 2 but the first one in the stored list, hence $00.
  EXPECT_EQ(stored, "Klick <img src=\"idx:$00\"> hier");
  frame->SaveUsedImages();
  // Saving must leave the frame's events switched on when it is done.
  EXPECT_TRUE(frame->EventsEnabled());
  auto update = frame->Database().Prepare("UPDATE Help SET HelpText = ?1 WHERE ID = ?2");
  // Stores the text as bytes; it has to read back as the same string in the second frame.
  update.BindBlob(1, stored.toUtf8()).Bind(2, help);
  update.Step();

  // A new frame without application pictures, so whatever it draws must come from the help file.
  TfraOrtelHelp reopened(&form);
  reopened.ProgramFolder = programFolder.toStdString();
  reopened.resize(300, 300);
  reopened.OpenHelpDatabase(helpFile);
  ASSERT_EQ(reopened.HelpTextImages().Count(), 1);
  EXPECT_EQ(reopened.HelpTextImages().Image(0).pixel(5, 5), qRgb(220, 0, 0));
  // Looks up a path directly, which needs neither a visible window nor a pointer position.
  reopened.LocateContextHelp("|btnStart|frmHaupt");
  EXPECT_EQ(reopened.HelpText(), stored);
  reopened.show();
  QApplication::processEvents();
  auto* view = reopened.findChild<QTextBrowser*>("htmlHelpText");
  ASSERT_NE(view, nullptr);
  const QImage shot = view->grab().toImage();
  int redPixels = 0;
  for (int y = 0; y < shot.height(); ++y) {
    for (int x = 0; x < shot.width(); ++x) {
      if (shot.pixel(x, y) == qRgb(220, 0, 0)) ++redPixels;
    }
  }
  // The picture has 256 pixels, and its transparent corner is not drawn, which leaves 255. An
  // exact count also shows that it was not scaled.
  EXPECT_EQ(redPixels, 16 * 16 - 1);
}

TEST_F(HelpFrameTest, DamagedPictureRowLeavesTheTablesOpenWithoutStartHelp) {
  // Three bytes with a given length, since the last is zero, and 16 of filler: data that does not
  // load as a picture list.
  db().WriteUsedImages(QByteArray("X\x10\x00", 3) + QByteArray(16, 'x'));
  frame->FollowMouse = true;
  Open();
  // A bad picture list costs the start text and the mouse tracking, but the tables remain open for
  // use.
  EXPECT_TRUE(frame->IsOpen());
  EXPECT_EQ(frame->Headline(), "");
  EXPECT_FALSE(frame->MouseTracking());
}

TEST_F(HelpFrameTest, RenderedFrameForReview) {
  const std::int64_t treeHelp = Text("Der Gefährdungskatalog");
  Context("frmHaupt", "cxDBSiGeGK", treeHelp);
  Open();
  F1Over(tree);
  const QString out = qEnvironmentVariable("VARNIS_SCREENSHOT_DIR");
  // The picture is written just when the variable is set; the headline is checked either way.
  if (!out.isEmpty()) form.grab().save(out + "/help-frame.png");
  EXPECT_EQ(frame->Headline(), Utf8("Der Gefährdungskatalog"));
}

TEST(ConvertImageReferences, RewritesReferencesIntoTheStoredForm) {
  QImage red(16, 16, QImage::Format_ARGB32);
  red.fill(qRgb(200, 0, 0));
  QImage green(16, 16, QImage::Format_ARGB32);
  green.fill(qRgb(0, 200, 0));
  THelpImageList application;
  // Picture 3 is the red one. The stored list below starts with the same red, so "idx:3" finds it
  // at $00 and adds nothing, while the green "idx:4" is appended as $01.
  for (const QImage& p : {green, green, green, red, green}) application.Add(p);
  struct Case { const char* name; const char* text; const char* expected; int helpTextCount; };
  const Case cases[] = {
      {"equal to picture 0 of the stored list", "<IMG SRC=\"idx:3\">", "<IMG SRC=\"idx:$00\">", 1},
      {"any letter case, tag keeps its case", "a <img Src=\"IDX:3\" alt=\"x\"> b",
       "a <img Src=\"IDX:$00\" alt=\"x\"> b", 1},
      {"a new picture is appended", "<img src=\"idx:4\">", "<img src=\"idx:$01\">", 2},
      {"already stored form stays", "<img src=\"idx:$05\">", "<img src=\"idx:$05\">", 1},
      {"not a number stays, the rest is converted", "<img src=\"idx:x3\"> <img src=\"idx:3\">",
       "<img src=\"idx:x3\"> <img src=\"idx:$00\">", 1},
      {"a tag without its end runs to the end", "x <img src=\"idx:3\"", "x <img src=\"idx:$00\"", 1},
      {"no picture at all", "nur Text", "nur Text", 1},
  };
  for (const Case& c : cases) {
    // A new list for each case, so that a picture appended by one does not change the indexes of
    // the next.
    THelpImageList helpText;
    helpText.Add(red);
    EXPECT_EQ(ConvertImageReferences(Utf8(c.text), application, helpText), Utf8(c.expected)) << c.name;
    EXPECT_EQ(helpText.Count(), c.helpTextCount) << c.name;
  }
  THelpImageList big(24, 24);
  // The application pictures are 16 by 16 and cannot go into a list made for 24 by 24.
  EXPECT_THROW(ConvertImageReferences("<img src=\"idx:3\">", application, big), EHelpImageError);
  THelpImageList helpText;
  // Five pictures give the indexes 0 to 4, so 9 is out of range. The error must come before
  // anything is added to the stored list.
  EXPECT_THROW(ConvertImageReferences("<img src=\"idx:9\">", application, helpText), EHelpImageError);
  EXPECT_EQ(helpText.Count(), 0);
}

}  // namespace
}  // namespace varnis::help
