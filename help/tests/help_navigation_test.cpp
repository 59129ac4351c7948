// The help frame beyond F1: search, sequences with the FAQ menu, links and
// attached files.
#include "help/help_attachments.h"
#include "help/help_frame.h"
#include "platform/ui/desktop_opener.h"

#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QTemporaryDir>
#include <QToolBar>
#include <QVBoxLayout>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace varnis::help {
namespace {

QString Utf8(const char* text) { return QString::fromUtf8(text); }

// Gives each test a fresh help database in a temporary folder and a frame inside a real window.
// The test writes rows through its own connection db, while the frame reads the same file after
// Open. Rows added later reach the FAQ menu only when the test calls FillFAQList.
class HelpNavigationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    helpFile = dir.filePath("varnis4.oth").toStdString();
    tempFolder = dir.filePath("tmp");
    ASSERT_TRUE(QDir().mkpath(tempFolder));
    ASSERT_TRUE(CreateHelpDatabase(helpFile));
    db.Open(helpFile);
    form.setObjectName("frmHaupt");
    form.resize(700, 500);
    auto* layout = new QVBoxLayout(&form);
    frame = new TfraOrtelHelp(&form);
    frame->setObjectName("ghHaupt");
    frame->ProgramFolder = dir.filePath("programm").toStdString();
    frame->TempFolder = tempFolder;
    layout->addWidget(frame);
    // From here on, files and links meant for the desktop are recorded instead of opened, so tests
    // can check what would have been launched.
    platform::SetDesktopLauncher(&launcher);
  }
  // The launcher is a member of the fixture, so the global pointer has to be cleared before the
  // fixture is destroyed.
  void TearDown() override { platform::SetDesktopLauncher(nullptr); }

  // The window is shown first because isVisible on a child widget is true only while its parents
  // are visible too. Tests call this after writing the rows that the frame should find on opening.
  void Open() {
    form.show();
    QApplication::processEvents();
    frame->OpenHelpDatabase(helpFile);
  }
  // Returns the new text's id, which context rows, sequence steps and "helpid:" links refer to.
  std::int64_t Text(const char* caption, const char* text) {
    return db.AppendHelp(Utf8(caption), Utf8(text));
  }
  // Ties a help text to a form name and a control name. Several rows may point to the same text,
  // and the search looks at these names as well.
  void Context(const char* form, const char* control, std::int64_t helpId) {
    auto s = db.Prepare("INSERT INTO HelpIdx (SearchText1, SearchText2, HelpID, HelpType) VALUES (?1, ?2, ?3, 0)");
    s.Bind(1, Utf8(form)).Bind(2, Utf8(control)).Bind(3, helpId);
    s.Step();
  }
  // Stores a zipped file as a help object and returns its row id for "blobid:" links. storedName
  // goes into the database column and entryName into the archive, so a test can make the two
  // disagree.
  std::int64_t Attach(const QString& storedName, const QString& entryName, const QByteArray& content,
                      const char* description = "Beschreibung") {
    // The source file's name has the entry name's length, so the entry can
    // be renamed in place inside the archive.
    const QString base = QFileInfo(entryName).fileName();
    // For "../x.pdf" the base name has 5 of 8 characters, so the source becomes "yyyx.pdf"; for a
    // plain "Plan.JPG" nothing is added.
    const QString source = dir.filePath(QString(entryName.size() - base.size(), 'y') + base);
    QFile f(source);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(content);
    f.close();
    QByteArray zip = ZipAttachment(source);
    if (entryName != QFileInfo(source).fileName()) {
      // A zip archive repeats the name in the local header and in the central directory, and
      // replace changes both. Equal length keeps the recorded name lengths and offsets valid.
      zip.replace(QFileInfo(source).fileName().toUtf8(), entryName.toUtf8());
    }
    auto s = db.Prepare("INSERT INTO HelpObj (Description, FileName, Object) VALUES (?1, ?2, ?3)");
    s.Bind(1, Utf8(description)).Bind(2, storedName).BindBlob(3, zip);
    s.Step();
    return db.LastInsertRowId();
  }
  QAction* Bar(const char* name) { return frame->findChild<QAction*>(name); }
  QString Label(const char* name) { return frame->findChild<QLabel*>(name)->text(); }
  QStringList HitCaptions() {
    QStringList captions;
    for (const THelpSearchHit& hit : frame->SearchHits()) captions << hit.HelpCaption;
    return captions;
  }

  // Members are destroyed in reverse order, so the folder is removed after the database and the
  // form, which owns the frame, are gone.
  QTemporaryDir dir;
  std::string helpFile;
  QString tempFolder;
  THelpDatabase db;
  QWidget form;
  TfraOrtelHelp* frame = nullptr;
  platform::RecordingUrlLauncher launcher;
};

TEST_F(HelpNavigationTest, SearchFindsEachTextOnceByAnyWordInAnyCase) {
  const auto bohren = Text("Bohrmaschine", "Die <B>Größe</B> wählen");
  Context("frmHaupt", "btnGröße", bohren);
  // Two context rows for one text could list it twice if the search joined them without removing
  // duplicates.
  Context("frmHaupt", "edtGrösse", bohren);
  const auto ueber = Text("Übersicht", "Alles auf einen Blick");
  const auto context = Text("Ohne Treffer im Text", "nichts");
  // The word occurs only in the form name here, so this text is found through its context row
  // alone.
  Context("frmÜBERSICHT", "", context);
  Text("Anderes", "nichts");
  Text("Rabatt", "10 % Nachlass");
  Text("Unterstrich", "a_b");
  Open();

  // One matching word is enough: the first text matches only the first word, the other two only
  // the second.
  frame->SearchHelp(Utf8("GRÖSSE übersicht"));
  EXPECT_EQ(HitCaptions(), (QStringList{"Bohrmaschine", Utf8("Übersicht"), "Ohne Treffer im Text"}));
  EXPECT_EQ(Label("lblSearchResult"), "Suche ergab 3 Treffer");
  // A search has to bring the result page to the front.
  EXPECT_EQ(frame->findChild<QWidget*>("pcOrtelHelp")->findChild<QWidget*>("tsSearchResult")->isVisible(), true);
  (void)ueber;

  // What the user types is no pattern.
  frame->SearchHelp("%");
  EXPECT_EQ(HitCaptions(), QStringList{"Rabatt"});
  frame->SearchHelp("_");
  EXPECT_EQ(HitCaptions(), QStringList{"Unterstrich"});
  // Two blanks make an empty word, which matches every text.
  frame->SearchHelp("xyz  qqq");
  EXPECT_EQ(frame->SearchHits().size(), 6u);
  // The six hits still there are those of the previous search.
  frame->SearchHelp("");
  EXPECT_EQ(frame->SearchHits().size(), 6u);  // an empty text searches nothing
}

TEST_F(HelpNavigationTest, AThreeStepSequenceStepsWithTheRightButtons) {
  const auto a = Text("Schritt eins", "1");
  const auto b = Text("Schritt zwei", "2");
  const auto c = Text("Schritt drei", "3");
  // Sequence id 0 starts a new sequence; the returned SeqID is what later steps need to join it.
  const THelpSeqStep first = db.AppendSequenceStep(0, a);
  db.AppendSequenceStep(first.SeqID, b);
  db.AppendSequenceStep(first.SeqID, c);
  Open();

  ASSERT_EQ(frame->FAQEntries().size(), 1u);
  EXPECT_TRUE(Bar("bsFAQ")->isVisible());
  EXPECT_EQ(Bar("bsFAQ")->menu()->actions().value(0)->text(), "Schritt eins");
  // Opening through a search hit: the sequence, not the context help.
  frame->SearchHelp("eins");
  ASSERT_EQ(frame->SearchHits().size(), 1u);
  frame->OpenSearchHit(0);
  EXPECT_EQ(Label("lblSeqHeadline"), "Schritt eins");
  EXPECT_TRUE(frame->findChild<QWidget*>("mxcSeqHelp")->isVisible());
  struct {
    int delta;
    const char* headline;
    bool back, next;
  } const steps[] = {{+1, "Schritt zwei", true, true},
                     {+1, "Schritt drei", true, false},
                     {+1, "Schritt drei", true, false},
                     {-1, "Schritt zwei", true, true},
                     {-1, "Schritt eins", false, true}};
  // The rows build on each other, starting at step 1. The third asks for a step after the last one
  // and must stay at step 3, with "next" still disabled.
  for (const auto& step : steps) {
    frame->StepSequence(step.delta);
    EXPECT_EQ(Label("lblSeqHeadline"), step.headline);
    EXPECT_EQ(Bar("bbBack")->isEnabled(), step.back) << step.headline;
    EXPECT_EQ(Bar("bbNext")->isEnabled(), step.next) << step.headline;
    EXPECT_TRUE(Bar("bbCloseSeqHelp")->isEnabled());
  }
  // Closing hides the panel and must also disable both step buttons, since no sequence is left to
  // step through.
  Bar("bbCloseSeqHelp")->trigger();
  EXPECT_FALSE(frame->findChild<QWidget*>("mxcSeqHelp")->isVisible());
  EXPECT_FALSE(Bar("bbBack")->isEnabled());
  EXPECT_FALSE(Bar("bbNext")->isEnabled());
  // The FAQ menu opens it again at step 1.
  Bar("bsFAQ")->menu()->actions().value(0)->trigger();
  EXPECT_EQ(Label("lblSeqHeadline"), "Schritt eins");
  EXPECT_EQ(frame->SeqPosition(), 1);
}

TEST_F(HelpNavigationTest, TheFAQFollowsNewMovedAndRemovedSteps) {
  const auto a = Text("Anfang", "1");
  const auto b = Text("Mitte", "2");
  Open();
  // A database without sequences shows none of the sequence controls.
  for (const char* name : {"bsFAQ", "bbBack", "bbNext", "bbCloseSeqHelp"}) {
    EXPECT_FALSE(Bar(name)->isVisible()) << name;
  }
  const THelpSeqStep first = db.AppendSequenceStep(0, a);
  const THelpSeqStep second = db.AppendSequenceStep(first.SeqID, b);
  EXPECT_EQ(second.Sequence, 2);
  // The steps were written after the frame had loaded, so the list has to be read again. The
  // argument also becomes the current sequence start.
  frame->FillFAQList(first.SeqID);
  EXPECT_TRUE(Bar("bsFAQ")->isVisible());
  EXPECT_EQ(frame->CurrentSequenceStart(), first.SeqID);
  ASSERT_EQ(frame->FAQEntries().size(), 1u);
  EXPECT_EQ(frame->FAQEntries()[0].HelpCaption, "Anfang");

  // Moving step 2 up makes "Mitte" the start: the FAQ names it.
  db.MoveSequenceStep(second.ID, 1);
  frame->FillFAQList(0);
  ASSERT_EQ(frame->FAQEntries().size(), 1u);
  EXPECT_EQ(frame->FAQEntries()[0].HelpCaption, "Mitte");
  // The sequence keeps its SeqID although another step now leads it, and OpenSequence returns the
  // number of steps.
  ASSERT_EQ(frame->OpenSequence(first.SeqID), 2);
  EXPECT_EQ(frame->SequenceSteps()[0].HelpCaption, "Mitte");
  EXPECT_EQ(frame->SequenceSteps()[1].Sequence, 2);

  // Removing the start leaves "Anfang" as step 1 of the sequence.
  db.DeleteSequenceStep(second.ID);
  frame->FillFAQList(0);
  ASSERT_EQ(frame->OpenSequence(first.SeqID), 1);
  EXPECT_EQ(frame->SequenceSteps()[0].Sequence, 1);
  ASSERT_EQ(frame->FAQEntries().size(), 1u);
  EXPECT_EQ(frame->FAQEntries()[0].HelpCaption, "Anfang");

  db.DeleteSequenceStep(first.ID);
  frame->FillFAQList(0);
  EXPECT_TRUE(frame->FAQEntries().empty());
  EXPECT_FALSE(Bar("bsFAQ")->isVisible());
  // No steps: stepping closes the panel.
  EXPECT_EQ(frame->OpenSequence(first.SeqID), 0);
  // A delta of 0 shows the current position again, which after the last deletion no longer exists.
  frame->StepSequence(0);
  EXPECT_FALSE(frame->findChild<QWidget*>("mxcSeqHelp")->isVisible());
}

// Both separators give the same elements. An empty element in the middle is kept, so "helpid::5"
// has its number at index 2, while the empty one after a trailing separator is dropped.
TEST_F(HelpNavigationTest, SplitAnchorSplitsAtColonsAndDots) {
  struct {
    const char* text;
    bool result;
    QStringList elements;
  } const cases[] = {
      {"menu:frmHaupt:acInfo", true, {"menu", "frmHaupt", "acInfo"}},
      {"menu.frmHaupt.acInfo", true, {"menu", "frmHaupt", "acInfo"}},
      {"helpid::5", true, {"helpid", "", "5"}},
      {"blobid:", true, {"blobid"}},
      {"", false, {}},
  };
  for (const auto& c : cases) {
    // The old entry must be gone after a successful split, so results replace the list and don't
    // add to it.
    QStringList list{"alt"};
    EXPECT_EQ(TfraOrtelHelp::SplitAnchor(c.text, list), c.result) << c.text;
    if (c.result) EXPECT_EQ(list, c.elements) << c.text;
  }
}

TEST_F(HelpNavigationTest, LinksRunAllowedCommandsAndShowTexts) {
  const auto other = Text("Andere Seite", "Ziel");
  Open();
  int infoRuns = 0, deleteRuns = 0;
  auto* info = new QAction("Info", &form);
  info->setObjectName("acInfo");
  QObject::connect(info, &QAction::triggered, [&] { ++infoRuns; });
  auto* remove = new QAction("Löschen", &form);
  remove->setObjectName("acdxEditDelete");
  QObject::connect(remove, &QAction::triggered, [&] { ++deleteRuns; });
  // Only listed commands may be run by a link. acdxEditDelete exists on the same form but isn't
  // listed, so its counter has to stay at 0.
  frame->MenuCommands = {"acInfo"};
  std::vector<int> topics;
  frame->OpenContextTopic = [&](int topic) { topics.push_back(topic); };

  // The numbers are running totals, not counts per link: an unchanged value means that the link
  // did nothing of that kind.
  struct {
    const char* link;
    int info, deletes;
    size_t topics;
  } const cases[] = {
      {"menu:FRMHAUPT:acinfo", 1, 0, 0},       // names ignore case
      {"menu.frmHaupt.acInfo", 2, 0, 0},       // dots as separators
      {"menu:frmHaupt:acdxEditDelete", 2, 0, 0},  // not allowed
      {"menu:frmHaupt", 2, 0, 0},              // no command
      {"menu:frmNirgends:acInfo", 2, 0, 0},    // no such form
      {"menu:frmHaupt:acNichts", 2, 0, 0},     // no such command
      {"helpcontext:120", 2, 0, 1},
      {"helpcontext", 2, 0, 1},                // no number: nothing
      {"blobid:999", 2, 0, 1},                 // no such file: nothing
      {"unbekannt:1", 2, 0, 1},
  };
  for (const auto& c : cases) {
    frame->FollowLink(c.link);
    EXPECT_EQ(infoRuns, c.info) << c.link;
    EXPECT_EQ(deleteRuns, c.deletes) << c.link;
    EXPECT_EQ(topics.size(), c.topics) << c.link;
  }
  EXPECT_EQ(topics, std::vector<int>{120});
  frame->FollowLink(QString("helpid:%1").arg(other));
  EXPECT_EQ(frame->Headline(), "Andere Seite");
  // A number that is present but unreadable raises an error, unlike a missing one, and the page
  // shown before stays.
  EXPECT_THROW(frame->FollowLink("helpid:zwölf"), base::EConversionError);
  EXPECT_EQ(frame->Headline(), "Andere Seite");
}

TEST_F(HelpNavigationTest, AnAttachedPictureOpensInThePictureWindow) {
  QImage picture(40, 20, QImage::Format_RGB32);
  picture.fill(Qt::red);
  QByteArray jpg;
  QBuffer buffer(&jpg);
  buffer.open(QIODevice::WriteOnly);
  picture.save(&buffer, "JPG");
  // The column holds a full Windows path while the archive entry has the bare name; the extracted
  // file must get just the last part, also where a backslash is no path separator.
  const auto id = Attach("C:\\Bilder\\Plan.JPG", "Plan.JPG", jpg, "Der Plan");
  Open();

  frame->FollowLink(QString("blobid:%1").arg(id));
  QWidget* window = frame->PictureWindow();
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->windowTitle(), "Der Plan");
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(window->size(), QSize(456, 354));
  EXPECT_EQ(frame->TempFiles(), QStringList{tempFolder + "/Plan.JPG"});
  // Pictures are shown by the frame itself and never reach the desktop launcher here.
  EXPECT_TRUE(launcher.launched.empty());
  const QImage shown = window->grab().toImage();
  // JPEG is lossy, so the middle pixel is checked against limits and not for exact red.
  const QColor middle = shown.pixelColor(shown.width() / 2, shown.height() / 2);
  EXPECT_GT(middle.red(), 200);
  EXPECT_LT(middle.green(), 60);
  window->grab().save(dir.filePath("popup.png"));

  // Closing frees it; the next picture makes a new one.
  window->close();
  // Deferred deletions aren't carried out by a plain processEvents call outside an event loop, so
  // they are sent explicitly before the pointer is checked.
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(frame->PictureWindow(), nullptr);
  frame->OpenHelpObject(id);
  EXPECT_NE(frame->PictureWindow(), nullptr);
  // Opening the same object again reuses its path and must not list the temporary file twice.
  EXPECT_EQ(frame->TempFiles().size(), 1u);
}

TEST_F(HelpNavigationTest, AnAttachedDocumentGoesToTheOpenerAndProgramsNever) {
  const auto pdf = Attach("handbuch.pdf", "handbuch.pdf", "%PDF-1.4 demo");
  const auto program = Attach("setup.exe", "setup.exe", "MZ");
  const auto script = Attach("start.sh", "start.sh", "#!/bin/sh\nrm -rf ~\n");
  const auto escape = Attach("x.pdf", "../x.pdf", "%PDF-1.4 evil");
  // The archive entry is ordinary, so it is the stored name ".." alone that has to cause the
  // refusal.
  const auto dotdot = Attach("..", "xx", "?");
  Open();

  frame->OpenHelpObject(pdf);
  ASSERT_EQ(launcher.launched.size(), 1u);
  EXPECT_EQ(launcher.launched[0], QUrl::fromLocalFile(tempFolder + "/handbuch.pdf"));
  QFile extracted(tempFolder + "/handbuch.pdf");
  ASSERT_TRUE(extracted.open(QIODevice::ReadOnly));
  EXPECT_EQ(extracted.readAll(), "%PDF-1.4 demo");
  // An extracted file must not carry execute permission.
  EXPECT_FALSE(QFileInfo(extracted).isExecutable());

  // The refusal has to come before anything is written or launched; the checks further down look
  // for leftovers in the temporary folder.
  for (const auto id : {program, script, dotdot}) {
    EXPECT_THROW(frame->OpenHelpObject(id), EHelpAttachmentError) << id;
  }
  // "../x.pdf" in the archive is written by its bare name, inside the folder.
  frame->OpenHelpObject(escape);
  EXPECT_TRUE(QFileInfo::exists(tempFolder + "/x.pdf"));
  // This is where "../" would lead from the temporary folder. Attach named its source "yyyx.pdf",
  // so an "x.pdf" here could come only from the extraction.
  EXPECT_FALSE(QFileInfo::exists(dir.filePath("x.pdf")));
  EXPECT_EQ(launcher.launched.size(), 2u);
  EXPECT_FALSE(QFileInfo::exists(tempFolder + "/setup.exe"));
  EXPECT_FALSE(QFileInfo::exists(tempFolder + "/start.sh"));
  // The calls that threw must have restored the mouse cursor as well.
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST(HelpAttachmentTest, ExtractionReplacesALinkInsteadOfWritingThroughIt) {
  QTemporaryDir dir;
  const QString source = dir.filePath("brief.txt");
  QFile f(source);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("Inhalt");
  f.close();
  int last = -1;
  // The progress callback has to end at 100, even for a file of a few bytes.
  const QByteArray zip = ZipAttachment(source, [&](int p) { last = p; });
  EXPECT_EQ(last, 100);
  const QString out = dir.filePath("out");
  ASSERT_TRUE(QDir().mkpath(out));
  const QString victim = dir.filePath("victim.txt");
  QFile v(victim);
  ASSERT_TRUE(v.open(QIODevice::WriteOnly));
  v.write("unberührt");
  v.close();
  // The target name already exists as a link to victim.txt. Opening it for writing would follow
  // the link and overwrite that file.
  ASSERT_EQ(::symlink(QFile::encodeName(victim).constData(), QFile::encodeName(out + "/brief.txt").constData()), 0);

  // The path in the stored name is cut to "brief.txt", which both selects the entry and names the
  // result.
  EXPECT_EQ(ExtractAttachment(zip, "C:\\Briefe\\brief.txt", out), out + "/brief.txt");
  EXPECT_FALSE(QFileInfo(out + "/brief.txt").isSymLink());
  QFile written(out + "/brief.txt");
  ASSERT_TRUE(written.open(QIODevice::ReadOnly));
  EXPECT_EQ(written.readAll(), "Inhalt");
  EXPECT_EQ(QFileInfo(written).permissions() & (QFile::ExeUser | QFile::ExeGroup | QFile::ExeOther), 0);
  // The entry is found ignoring case.
  EXPECT_EQ(ExtractAttachment(zip, "BRIEF.TXT", out), out + "/BRIEF.TXT");
  // The linked file must still hold its old bytes after both extractions.
  ASSERT_TRUE(v.open(QIODevice::ReadOnly));
  EXPECT_EQ(v.readAll(), QString("unberührt").toUtf8());
  EXPECT_THROW(ExtractAttachment(zip, "andere.txt", out), EHelpAttachmentError);
  EXPECT_THROW(ExtractAttachment("kein zip", "brief.txt", out), EHelpAttachmentError);
  // These names leave no usable file name: the last part of "a/.." is "..", which would name the
  // parent folder.
  for (const char* refused : {"", ".", "..", "a/.."}) {
    EXPECT_THROW(ExtractAttachment(zip, refused, out), EHelpAttachmentError) << refused;
  }
}

}  // namespace
}  // namespace varnis::help
