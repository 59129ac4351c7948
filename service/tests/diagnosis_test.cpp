/*
 * Tests the diagnosis dialog from the settings it reads to the report it mails, with a registry
 * and mailer held in memory and settings files in a temporary folder. The fixture plants secrets
 * in several sources, and the tests check that lines, rows and report show asterisks instead. A
 * test adjusts dlg_ first and then constructs a TfrmDiagnose from it. Locale blocks and the
 * masking rules are also tested directly, without the fixture.
 */
#include "service/diagnosis.h"

#include "base/paths.h"
#include "platform/testing/test_env.h"
#include "service/context_help.h"
#include "service/tests/modal_watch.h"

#include <QApplication>
#include <QDir>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTabWidget>
#include <QTest>
#include <QTreeView>

#include <cstdlib>
#include <map>

#include <gtest/gtest.h>

namespace varnis::service {
namespace {

using varnis::testing::TempDir;

// A registry store in memory; a key missing from `values` cannot be read.
class FakeRegistry final : public DiagnoseRegistry {
 public:
  // Maps a full key path to the bare names of its children; the values of a child are looked up
  // under the joined path.
  std::map<std::string, std::vector<std::string>> subKeys;
  std::map<std::string, std::vector<std::string>> values;
  std::vector<std::string> SubKeys(std::string_view key) const override {
    const auto it = subKeys.find(std::string(key));
    return it == subKeys.end() ? std::vector<std::string>{} : it->second;
  }
  // nullopt stands for a key that cannot be read, which is not the same as a readable key with an
  // empty list.
  std::optional<std::vector<std::string>> ValueLines(std::string_view key) const override {
    const auto it = values.find(std::string(key));
    if (it == values.end()) return std::nullopt;
    return it->second;
  }
};

// Records a mail before giving the result, so a failed send is counted in sent too.
class FakeMailer final : public Mailer {
 public:
  bool succeed = true;
  std::vector<MailMessage> sent;
  bool Send(const MailMessage& mail) override {
    sent.push_back(mail);
    return succeed;
  }
};

// Holds a complete set of dialog settings, which a test can change piece by piece before it
// creates the form.
class DiagnosisTest : public ::testing::Test {
 protected:
  void SetUp() override {
    registry_.subKeys["Software\\Ortelan"] = {"Varnis 4.0", "Keldra 6.0"};
    // One value under a password name, between two harmless ones, shows that masking picks out
    // single lines.
    registry_.values["Software\\Ortelan\\Varnis 4.0"] = {
        "EXEPath=/opt/varnis", "Handle=4711", "UpdateFtpPassword=wendlark"};
    // "Keldra 6.0" cannot be read.
    dlg_.Caption = QStringLiteral("Diagnose");
    // One secret has spaces around its equals sign and the other has none, so both spellings go
    // through the mask.
    dlg_.IniFile = dir_.Write("Varnis4.INI",
                              "[SYSTEM]\r\nTOP=10\r\nFtpPasswort = geheim1\r\n[OPTIONEN]\r\n"
                              "UpdateFtpUser=7a3d2e15\r\n");
    // The second folder name does not sound secret; its value is hidden because SecretValues lists
    // it.
    dlg_.SetFile = dir_.Write("Varnis4.set",
                              "GlobalData #@# /srv/varnis\r\nUpdateDownloadFolder #@# wendlark\r\n");
    // dlg_ gets plain pointers to the fakes. They are declared before it and so are destroyed
    // after it.
    dlg_.Registry = &registry_;
    dlg_.MailProgram = &mailer_;
    dlg_.SupportAddress = "support@ortelan.example";
    dlg_.ReportHeaderFile = dir_.Write("Varnis4.ihs", "Kunde 1234\r\n");
    dlg_.SecretValues = {"wendlark"};
  }

  TempDir dir_;
  FakeRegistry registry_;
  FakeMailer mailer_;
  TOT_DiagnoseDlg dlg_;
};

TEST_F(DiagnosisTest, SettingsFilesWithNameLinePathVariablesAndSecretsMasked) {
  TfrmDiagnose form(dlg_);
  // The file path comes first, written like an INI comment. Masking keeps the text up to the
  // equals sign, with the space before it, and replaces everything after it, with the space there.
  EXPECT_EQ(form.IniLines(), (QStringList{QString::fromStdString("; " + dlg_.IniFile), "[SYSTEM]",
                                          "TOP=10", "FtpPasswort =********", "[OPTIONEN]",
                                          "UpdateFtpUser=********"}));
  // The path variables follow the file's own lines. Their expected values come from the same
  // expansion function, since the folders differ between machines.
  EXPECT_EQ(form.SetLines(),
            (QStringList{QString::fromStdString("; " + dlg_.SetFile), "GlobalData #@# /srv/varnis",
                         "UpdateDownloadFolder #@# ********",
                         QString::fromStdString("%APPL%=" + base::ExpandPathVariables("%APPL%", "")),
                         QString::fromStdString("%TEMP%=" + base::ExpandPathVariables("%TEMP%", "")),
                         QString::fromStdString("%LOCALSET%=" +
                                                base::ExpandPathVariables("%LOCALSET%", ""))}));
  EXPECT_EQ(form.Pages()->currentIndex(), 0);
}

TEST_F(DiagnosisTest, MissingFilesShowTheirState) {
  dlg_.IniFile = dir_.File("none.ini");
  dlg_.SetFile = dir_.File("none.set");
  TfrmDiagnose form(dlg_);
  // An absent INI file still yields its name line, whereas an absent set file yields just the
  // notice, with neither name nor path variables.
  EXPECT_EQ(form.IniLines(), QStringList{QString::fromStdString("; " + dlg_.IniFile)});
  EXPECT_EQ(form.SetLines(), QStringList{"<<< Nicht in Verwendung. >>>"});
}

// Checks the same registry data in three forms: the flat row list, the report text and the tree.
TEST_F(DiagnosisTest, RegistryRowsAndReportLines) {
  TfrmDiagnose form(dlg_);
  const std::vector<RegistryRow>& rows = form.RegistryRows();
  ASSERT_GE(rows.size(), 6u);
  const std::vector<RegistryRow> program(rows.begin(), rows.begin() + 5);
  // Top rows count 0, 1 and have parent -1. Values count 1000, 2000, 3000 and name their top row
  // as parent. The unreadable key keeps its top row but has no values.
  EXPECT_EQ(program, (std::vector<RegistryRow>{{0, -1, "Varnis 4.0", ""},
                                               {1000, 0, "EXEPath", "/opt/varnis"},
                                               {2000, 0, "Handle", "4711"},
                                               {3000, 0, "UpdateFtpPassword", "********"},
                                               {1, -1, "Keldra 6.0", ""}}));
  // The shell folders follow as their own key.
  EXPECT_EQ(rows[5], (RegistryRow{0, -1, "Shell Folders", ""}));
  // Numbering starts afresh for this key, so an Index identifies a row only within its own key,
  // not in the whole list.
  EXPECT_EQ(rows[6].Index, 1000);
  EXPECT_EQ(rows[6].ParentIndex, 0);

  const QStringList& report = form.ReportLines();
  ASSERT_GE(report.size(), 12);
  // A heading of four lines comes first, then the names of the top rows at the margin and their
  // values indented by six spaces.
  EXPECT_EQ(report.mid(0, 10),
            (QStringList{"", "Registry", "--------", "", "Varnis 4.0", "      EXEPath=/opt/varnis",
                         "      Handle=4711", "      UpdateFtpPassword=********", "Keldra 6.0",
                         "Shell Folders"}));
  // Only the start is compared, because the desktop folder depends on the machine.
  EXPECT_TRUE(report[10].startsWith("      Desktop="));
  EXPECT_EQ(report.mid(report.size() - 2), (QStringList{"", ""}));

  // The tree: two top rows for the program key, the one with values green.
  const auto* model = static_cast<QStandardItemModel*>(form.RegistryTree()->model());
  ASSERT_EQ(model->rowCount(), 3);
  EXPECT_EQ(model->item(0)->rowCount(), 3);
  // The colour is read from the second column here, to show that it is not limited to the name
  // column.
  EXPECT_EQ(model->item(0, 1)->background().color(), QColor(0xC0, 0xDC, 0xC0));
  EXPECT_EQ(model->item(1)->rowCount(), 0);
  EXPECT_EQ(model->item(1)->background().style(), Qt::NoBrush);
  EXPECT_TRUE(form.RegistryTree()->isExpanded(model->index(0, 0)));
}

// Replaces the fake with the adapter over a registry store, so the rows come from values written
// through the store.
TEST_F(DiagnosisTest, TheProgramsRegistryStoreIsListedWithItsSecretsMasked) {
  platform::MemoryRegistryStore store;
  ASSERT_TRUE(store.WriteString("Software\\Ortelan\\Varnis 4.0", "EXEPath", "/opt/varnis"));
  // This value is not in SecretValues, so its name alone must get it masked.
  ASSERT_TRUE(store.WriteString("Software\\Ortelan\\Varnis 4.0", "ProxyPassword", "s3cr3t-proxy"));
  // The nested key must not push its own row in among the two values of its parent, which the
  // first three rows would show.
  ASSERT_TRUE(store.WriteString("Software\\Ortelan\\Varnis 4.0\\Layout", "Left", "1"));
  const StoreDiagnoseRegistry registry(store);
  dlg_.Registry = &registry;
  TfrmDiagnose form(dlg_);
  const std::vector<RegistryRow> program(form.RegistryRows().begin(), form.RegistryRows().begin() + 3);
  EXPECT_EQ(program, (std::vector<RegistryRow>{{0, -1, "Varnis 4.0", ""},
                                               {1000, 0, "EXEPath", "/opt/varnis"},
                                               {2000, 0, "ProxyPassword", "********"}}));
  // The rows are masked, and the finished text is searched as well, since that is what gets
  // mailed.
  EXPECT_EQ(form.BuildReport().find("s3cr3t-proxy"), std::string::npos);
}

// The order is header file, INI lines, set lines, file information, registry. The expected text is
// built from the form's own lines, so this test fixes order and separators and leaves their
// content to the others.
TEST_F(DiagnosisTest, ReportPutsThePartsInOrder) {
  dlg_.FileInfo = std::vector<std::string>{"varnis4 4.0.0.1", "Password=abc12"};
  TfrmDiagnose form(dlg_);
  // Ends each line with a carriage return and line feed, the last one too; the separator between
  // parts comes on top of that.
  auto text = [](const QStringList& lines) {
    std::string out;
    for (const QString& l : lines) out += l.toStdString() + "\r\n";
    return out;
  };
  // The explicit std::string is needed because two plain literals cannot be joined with +.
  const std::string expected = "Kunde 1234\r\n" + std::string("\r\n\n\n") + text(form.IniLines()) +
                               "\r\n\n\n" + text(form.SetLines()) + "\r\n\n\n" +
                               text(form.FileInfoLines()) + "\r\n\n\n" + text(form.ReportLines());
  EXPECT_EQ(form.BuildReport(), expected);
  // The supplied file information ends the page, after the locale report, and is masked like the
  // settings.
  EXPECT_EQ(form.FileInfoLines().mid(form.FileInfoLines().size() - 2),
            (QStringList{"varnis4 4.0.0.1", "Password=********"}));
  EXPECT_EQ(form.FileInfoLines().front(), "GTL:");
  // The secrets come from the listed values, the INI password, the INI user name and the file
  // information, so a source that skips the mask fails here under its own value.
  for (const char* secret : {"wendlark", "geheim1", "7a3d2e15", "abc12"}) {
    EXPECT_EQ(form.BuildReport().find(secret), std::string::npos) << secret;
  }
}

// The third tab shows only when FileInfo is set. Its lines are built either way and begin with the
// locale report, so hiding the tab does not take that text out of the report.
TEST_F(DiagnosisTest, FileInfoPageOnlyWithFileInfo) {
  TfrmDiagnose without(dlg_);
  EXPECT_FALSE(without.Pages()->isTabVisible(2));
  EXPECT_EQ(without.FileInfoLines().front(), "GTL:");
  dlg_.FileInfo = std::vector<std::string>{"x"};
  TfrmDiagnose with(dlg_);
  EXPECT_TRUE(with.Pages()->isTabVisible(2));
}

TEST(LocaleReportTest, GermanBlocks) {
  const QLocale de(QLocale::German, QLocale::Germany);
  // The date format is taken from Qt, as it can change with Qt's locale data; the other texts are
  // fixed. %1 leaves room for the code.
  const std::string block =
      "Sprach-Einstellungen:\r\nLänderCodeID: $%1\r\nSprache: Deutsch (Germany)\r\n"
      "Land: Deutschland (Germany)\r\nDatumsformat: " +
      de.dateFormat(QLocale::ShortFormat).toStdString() + "\r\nWährungszeichen: €\r\n\r\n";
  auto with = [&](const char* code) {
    return QString::fromStdString(block).arg(QLatin1String(code)).toStdString();
  };
  // Given the same locale twice, the two blocks differ only in their label and code.
  EXPECT_EQ(TfrmDiagnose::LocaleReport(de, de), "GTL:\r\n" + with("0407") + "LUD:\r\n" + with("0400"));
  const std::string c = TfrmDiagnose::LocaleReport(QLocale::c(), QLocale::c());
  // The C locale has no language or country to name, so the error word stands in for the code and
  // for both names.
  EXPECT_NE(c.find("LänderCodeID: $<Fehler>\r\nSprache: <Fehler> (<Fehler>)"), std::string::npos);
}

TEST_F(DiagnosisTest, MailGoesToTheRecipientsWithTheReport) {
  struct Case {
    const char* recipient;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"", {"support@ortelan.example"}},
      {"hotline@ortelan.example", {"hotline@ortelan.example"}},
      {"a@x.example; b@y.example", {"a@x.example", "b@y.example"}},
  };
  for (const Case& c : cases) {
    // The mailer is shared by all cases, so without this the second case would find two mails.
    mailer_.sent.clear();
    dlg_.Recipient = c.recipient;
    TfrmDiagnose form(dlg_);
    form.SendDiagnosisMail();
    // Stops the test before sent[0] is read from an empty list.
    ASSERT_EQ(mailer_.sent.size(), 1u) << c.recipient;
    EXPECT_EQ(mailer_.sent[0].recipients, c.expected);
    EXPECT_EQ(mailer_.sent[0].subject, "Diagnose Report");
    EXPECT_EQ(mailer_.sent[0].body, form.BuildReport());
    EXPECT_TRUE(mailer_.sent[0].attachments.empty());
  }
}

TEST_F(DiagnosisTest, MailFailureIsReported) {
  mailer_.succeed = false;
  TfrmDiagnose form(dlg_);
  // Has to exist before the call, because it records the message box that opens during it.
  testing::ModalWatch watch;
  form.SendDiagnosisMail();
  EXPECT_EQ(watch.seen, 1);
  EXPECT_EQ(watch.text, "Fehler bei Aufruf des Mail Programmes !!!");
  EXPECT_EQ(watch.title, "Warnung");
}

TEST_F(DiagnosisTest, MailMenuHasTheDiagnosisEntryAndADisabledOne) {
  TfrmDiagnose form(dlg_);
  const QList<QAction*> actions = form.MailButton()->menu()->actions();
  ASSERT_EQ(actions.size(), 2);
  EXPECT_EQ(actions[0]->text(), "Diagnose eMail senden");
  EXPECT_TRUE(actions[0]->isEnabled());
  EXPECT_FALSE(actions[1]->isEnabled());
  // Choosing the entry must send a mail just as calling SendDiagnosisMail does, and exactly one.
  actions[0]->trigger();
  EXPECT_EQ(mailer_.sent.size(), 1u);
}

// Clicks the label to show that it stays empty afterwards too, then closes the form by key.
TEST_F(DiagnosisTest, ResourcesLineStaysEmptyAndEscapeCloses) {
  TfrmDiagnose form(dlg_);
  // The form must be visible first, or the check after Escape would hold without the key doing
  // anything.
  form.show();
  EXPECT_TRUE(form.ResourcesLabel()->text().isEmpty());
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(2, 2), QPointF(2, 2), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
  // Qt reports the buttons still held after a release, hence NoButton here and LeftButton in the
  // press.
  QMouseEvent release(QEvent::MouseButtonRelease, QPointF(2, 2), QPointF(2, 2), Qt::LeftButton,
                      Qt::NoButton, Qt::NoModifier);
  // sendEvent delivers at once, so the label can be checked without running an event loop.
  QApplication::sendEvent(form.ResourcesLabel(), &press);
  QApplication::sendEvent(form.ResourcesLabel(), &release);
  EXPECT_TRUE(form.ResourcesLabel()->text().isEmpty());

  QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QApplication::sendEvent(&form, &escape);
  EXPECT_FALSE(form.isVisible());
  // Rejected is also the result of a fresh dialog, so the check for visibility is the one that
  // proves the key worked.
  EXPECT_EQ(form.result(), QDialog::Rejected);
}

TEST_F(DiagnosisTest, ExecuteShowsTheDialogModally) {
  // The callback works on the dialog while Execute is still running, as Execute returns only after
  // the dialog has closed.
  testing::ModalWatch watch([](QDialog& dialog) {
    EXPECT_EQ(dialog.windowTitle(), "Diagnose");
    // Pictures are saved only when this variable names a folder; a normal run checks just the
    // title.
    if (const char* dir = std::getenv("VARNIS_SCREENSHOTS")) {
      dialog.grab().save(QString::fromLocal8Bit(dir) + "/diagnosis.png");
      // The tab widget is found by its object name, so renaming it in the dialog would leave a
      // null pointer here.
      auto* pages = dialog.findChild<QTabWidget*>("pcDiagnose");
      pages->setCurrentIndex(1);
      dialog.grab().save(QString::fromLocal8Bit(dir) + "/diagnosis-registry.png");
    }
  });
  EXPECT_FALSE(dlg_.Execute());
  EXPECT_EQ(watch.seen, 1);
}

TEST_F(DiagnosisTest, F1AsksForTheDialogsHelp) {
  TfrmDiagnose form(dlg_);
  int calls = 0;
  // The handler captures local variables by reference and must not stay installed once this test
  // ends.
  SetContextHelpHandler([&](QWidget* f, int context) {
    EXPECT_EQ(f, &form);
    EXPECT_EQ(context, 0);
    ++calls;
  });
  form.show();
  // Key handling can depend on the active window, so the form is shown and activated before F1 is
  // sent.
  QApplication::setActiveWindow(&form);
  QTest::keyClick(&form, Qt::Key_F1);
  // Removed before the locals it refers to go out of scope, so a later F1 cannot reach them.
  SetContextHelpHandler({});
  EXPECT_EQ(calls, 1);
}

TEST(SecretMaskTest, Lines) {
  // The first list adds names whose values are secret; the second holds values to hide wherever
  // they occur.
  const SecretMask mask({"ProxyUser"}, {"wendlark", "abc"});
  struct Case {
    const char* line;
    const char* expected;
  };
  // A name needs only to contain a password word, and case does not matter. Even an empty value
  // gets the eight asterisks, so the mask does not reveal a length. With #@# as separator, a later
  // equals sign belongs to the value, as in "/srv/a=b". A listed value is also replaced inside
  // longer text, while section headings and comments stay as they are.
  const Case cases[] = {
      {"Password=x1", "Password=********"},
      {"DBPasswort = y", "DBPasswort =********"},
      {"pwd=", "pwd=********"},
      {"updateftpuser=7a3d2e15", "updateftpuser=********"},
      {"ProxyUser=me", "ProxyUser=********"},
      {"UpdateDownloadFolder #@# wendlark", "UpdateDownloadFolder #@# ********"},
      {"GlobalData #@# /srv/a=b", "GlobalData #@# /srv/a=b"},
      {"Server=ftp.example/wendlark/x", "Server=ftp.example/********/x"},
      {"Name=abc", "Name=abc"},  // too short to count as a secret value
      {"[Password]", "[Password]"},
      {"; a comment", "; a comment"},
  };
  // The line is added to the message so that a failure tells which case it was.
  for (const Case& c : cases) EXPECT_EQ(mask.MaskLine(c.line), c.expected) << c.line;
}

}  // namespace
}  // namespace varnis::service
