/*
 * Drives the version dialog without a user: the tests call its button handlers and read the
 * outcome from its accessors. SetUp builds one request that points to the local HTTP stub, a test
 * key and a recording mailer, and a recording launcher takes the opened addresses. A test changes
 * the served files or the request before it creates a form. In the good case the first click
 * checks the versions, the second fetches installer and signature, and the third accepts. Two
 * tests go through RunVersionCheck, which shows the window modally.
 */
#include "service/version_dialog.h"

#include "base/debug_log.h"
#include "platform/core/clock.h"
#include "platform/core/ini_file.h"
#include "platform/ui/desktop_opener.h"
#include "test_signer.h"
#include "update_servers.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <fstream>
#include <sstream>

namespace varnis::service {
namespace {

using testing::FtpServer;
using testing::HttpAnswer;
using testing::HttpFault;
using testing::HttpStub;
using testing::TestSigner;

const char kServer[] = "varnis-update.example";
// These three values must not turn up in the log, a mail or the debug log. ExpectNoSecret searches
// for them as plain text, so they have to be words that no message contains by chance.
const char kUser[] = "7a3d2e15";
const char kPassword[] = "wendlark";
const char kFolder[] = "geheimwort";

class RecordingMailer : public Mailer {
 public:
  // Reports success without sending, so a test can read the text that would have gone out.
  bool Send(const MailMessage& mail) override {
    sent.push_back(mail);
    return true;
  }
  std::vector<MailMessage> sent;
};

class VersionDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    desktop = QString::fromLocal8Bit(qgetenv("XDG_DESKTOP_DIR"));
    QDir().mkpath(desktop);
    // The folder is shared by the tests, so it is emptied for DesktopFiles() to show just the
    // current test's files. XDG_DESKTOP_DIR must therefore name a folder whose files may be
    // deleted.
    for (const QString& f : QDir(desktop).entryList(QDir::Files)) QDir(desktop).remove(f);
    platform::SetDesktopLauncher(&launcher);
    // The installer handed on is kept for the whole process, so one left by an earlier test would
    // show up here.
    ClearDownloadedInstaller();
    request.server = {kServer, kUser, kPassword, kFolder, "www.varnis-home.example",
                      "vertrieb@varnis-home.example", false};
    request.transport.connectTo = {std::string("www.") + kServer + ":80:127.0.0.1:" +
                                   std::to_string(http.port())};
    request.transport.connectTimeoutSeconds = 5;
    request.transport.lowSpeedBytesPerSecond = 1000;
    request.transport.lowSpeedSeconds = 1;
    request.transport.totalTimeoutSeconds = 10;
    // Key and mailer are passed as pointers to fixture members, which outlive the forms a test
    // creates.
    request.key = &signer.publicKey;
    request.mailer = &mailer;
    request.productName = "Varnis 4";
    request.fileVersion = "4.0.2.15";
    request.useFtp = false;
    installer = std::string(400, 'I');
    ServeVersions("4.0.3.1", "");
  }
  // The launcher belongs to the fixture, so the global pointer must not outlast it.
  void TearDown() override { platform::SetDesktopLauncher(nullptr); }

  // An empty nextMajor stands for a next major version that is not out yet: its file then answers
  // 404, which must not count as a read error.
  void ServeVersions(const std::string& current, const std::string& nextMajor) {
    http.Set("/ftp/_vxn4ver.txt", {200, "Varnis v. " + current + " / 85 MB\n"});
    if (nextMajor.empty()) {
      http.Set("/ftp/_vxn5ver.txt", {404, "<html>404</html>"});
    } else {
      http.Set("/ftp/_vxn5ver.txt", {200, "Varnis v. " + nextMajor + " / 90 MB\n"});
    }
    // Only the text between <start> and <ende> is what the tests look for in the log.
    http.Set("/ftp/de/_info.txt", {200, "x<beginn>y<start>Neu: schneller.<ende>"});
  }
  void ServeInstaller(HttpAnswer answer, const std::string& signature) {
    http.Set(std::string("/ftp/") + kFolder + "/varnis4_.exe", std::move(answer));
    http.Set(std::string("/ftp/") + kFolder + "/varnis4_.exe.sig", {200, signature});
  }
  // Creates the dialog directly with item lists spelled out here, so that a test can step through
  // it without a modal loop. The order of the data items matters to the tests: current version,
  // next major version, information text.
  std::unique_ptr<TfrmVIDialogV5> Form() {
    const std::string base = std::string("http://www.") + kServer + "/ftp/";
    std::vector<DataItem> data{{base + "_vxn4ver.txt", "v", ".", "MB"},
                               {base + "_vxn5ver.txt", "v", ".", "MB"},
                               {base + "de/_info.txt", "<beginn>", "<start>", "<ende>"}};
    std::vector<CopyItem> copy{{kServer, desktop.toStdString() + "/", "varnis4_.exe", "varnis4_.exe"}};
    return std::make_unique<TfrmVIDialogV5>(request, data, copy);
  }
  QStringList DesktopFiles() const { return QDir(desktop).entryList(QDir::Files | QDir::System); }
  static void ExpectNoSecret(const std::string& text, const char* where) {
    for (const char* secret : {kUser, kPassword, kFolder}) {
      EXPECT_EQ(text.find(secret), std::string::npos) << where << " holds " << secret << ":\n" << text;
    }
  }

  HttpStub http;
  TestSigner signer;
  RecordingMailer mailer;
  platform::RecordingUrlLauncher launcher;
  VersionCheckRequest request;
  QString desktop;
  std::string installer;
};

TEST_F(VersionDialogTest, CheckOutcomes) {
  struct Case {
    const char* name;
    const char* current;
    const char* nextMajor;
    bool newer;
    bool major;
    const char* button;
    bool enabled;
    QColor box;
  };
  const Case cases[] = {
      {"newer", "4.0.3.1", "", true, false, "Update", true, QColor(0xFF, 0xC5, 0x8A)},
      {"same", "4.0.2.15", "", false, false, "&Überprüfen", false, QColor(0xA0, 0xFF, 0x80)},
      {"older", "4.0.1.0", "", false, false, "&Überprüfen", false, QColor(0xA0, 0xFF, 0x80)},
      {"major", "4.0.2.15", "5.0.0.1", false, true, "Update", true, QColor(0xFF, 0x80, 0x80)},
  };
  for (const Case& c : cases) {
    ServeVersions(c.current, c.nextMajor);
    // A new form for each case, because a form keeps its step and results after a click.
    auto form = Form();
    form->btnWeiterClick();
    EXPECT_EQ(form->NewerVersion(), c.newer) << c.name;
    EXPECT_EQ(form->NewMajorVersion(), c.major) << c.name;
    EXPECT_EQ(form->MainButtonText(), c.button) << c.name;
    EXPECT_EQ(form->MainButtonEnabled(), c.enabled) << c.name;
    EXPECT_EQ(form->InstalledBoxColor(), c.box) << c.name;
    EXPECT_EQ(form->ServerVersionText(), c.current) << c.name;
    EXPECT_EQ(form->CheckDay(), TodayDayNumber()) << c.name;
    EXPECT_FALSE(form->ReadError()) << c.name;
    EXPECT_TRUE(form->LogText().contains("Neu: schneller.")) << c.name;
    if (c.major) EXPECT_TRUE(form->StateText().contains("<v5.x>"));
  }
}

TEST_F(VersionDialogTest, MissingVersionFileLeadsToManualDownload) {
  http.Set("/ftp/_vxn4ver.txt", {404, "<html>404</html>"});
  auto form = Form();
  form->btnWeiterClick();
  EXPECT_TRUE(form->ReadError());
  EXPECT_EQ(form->CurrentStep(), TfrmVIDialogV5::kManual);
  EXPECT_TRUE(form->LogText().contains("Fehler beim Lesen der Informationen! 404 1"));
  // A failed check leaves no check day, unlike the successful checks above, which set today's even
  // when nothing newer was found.
  EXPECT_EQ(form->CheckDay(), 0);
  // The info file was not asked for after the missing version file.
  for (const std::string& r : http.Requests()) EXPECT_EQ(r.find("_info.txt"), std::string::npos);
  // The manual download opens the home page, not the download folder.
  form->btnWeiterClick();
  ASSERT_EQ(launcher.launched.size(), 1u);
  EXPECT_EQ(launcher.launched[0].toString().toStdString(), "http://www.varnis-home.example/");
  ExpectNoSecret(form->LogText().toStdString(), "log");
}

TEST_F(VersionDialogTest, ServerErrorPageIsNoVersion) {
  // The body would read as a far newer version, so only the status 500 can keep it from being
  // taken for one.
  http.Set("/ftp/_vxn4ver.txt", {500, "Varnis v. 9.9.9.9 / 1 MB"});
  auto form = Form();
  form->btnWeiterClick();
  EXPECT_FALSE(form->NewerVersion());
  EXPECT_EQ(form->ServerVersionText(), "???");
  EXPECT_EQ(form->CurrentStep(), TfrmVIDialogV5::kManual);
}

TEST_F(VersionDialogTest, SignedDownloadOverHttpIsHandedOn) {
  ServeInstaller({200, installer}, signer.Sign(installer));
  auto form = Form();
  form->btnWeiterClick();
  ASSERT_EQ(form->CurrentStep(), TfrmVIDialogV5::kUpdate);
  form->btnWeiterClick();
  ASSERT_EQ(form->CurrentStep(), TfrmVIDialogV5::kInstall) << form->LogText().toStdString();
  EXPECT_EQ(DesktopFiles(), QStringList{"varnis4_.exe"});
  EXPECT_EQ(form->Installer().file.path, desktop.toStdString() + "/varnis4_.exe");
  // Checks the file on the desktop again with the same key; an empty message means it passed.
  EXPECT_TRUE(CheckInstaller(form->Installer(), signer.publicKey).message.empty());
  form->btnWeiterClick();
  EXPECT_EQ(form->result(), QDialog::Accepted);
  ExpectNoSecret(form->LogText().toStdString(), "log");
}

TEST_F(VersionDialogTest, SignedDownloadOverFtpIsHandedOn) {
  QTemporaryDir served;
  {
    QFile f(served.filePath("varnis4_.exe"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(installer.data(), static_cast<qint64>(installer.size()));
    QFile s(served.filePath("varnis4_.exe.sig"));
    ASSERT_TRUE(s.open(QIODevice::WriteOnly));
    // The signature file holds the raw signature bytes and nothing else.
    const std::string sig = signer.Sign(installer);
    s.write(sig.data(), static_cast<qint64>(sig.size()));
  }
  FtpServer ftp(served.path().toStdString(), kUser, kPassword);
  ASSERT_GT(ftp.port(), 0);
  request.useFtp = true;
  request.transport.connectTo.push_back(std::string(kServer) + ":21:127.0.0.1:" +
                                        std::to_string(ftp.port()));
  auto form = Form();
  form->btnWeiterClick();
  form->btnWeiterClick();
  ASSERT_EQ(form->CurrentStep(), TfrmVIDialogV5::kInstall) << form->LogText().toStdString();
  EXPECT_EQ(DesktopFiles(), QStringList{"varnis4_.exe"});
}

TEST_F(VersionDialogTest, FailedCopiesEndInManualDownloadAndKeepSecrets) {
  // Logging is switched on for this test so that the debug log, too, can be searched for the
  // secrets at the end.
  base::InitDebugLog([](std::string_view name) { return name == "Debug"; });
  base::EnableLogging();
  const std::string logFile = base::GetDebugLogFileName();
  struct Case {
    const char* name;
    HttpAnswer answer;
    std::string signature;
  };
  // Covers broken transfers as well as whole ones with a wrong or missing signature. "bad
  // signature" uses the right key over other data, so the signature is well formed and fails only
  // against this installer.
  const Case cases[] = {
      {"cut short", {200, installer, HttpFault::kCutShort}, signer.Sign(installer)},
      {"404", {404, "<html>404</html>"}, ""},
      {"500", {500, "<html>Fehler</html>"}, ""},
      {"reset", {200, installer, HttpFault::kReset}, signer.Sign(installer)},
      {"bad signature", {200, installer}, signer.Sign("anders")},
      {"no signature", {200, installer}, ""},
  };
  for (const Case& c : cases) {
    ServeInstaller(c.answer, c.signature);
    // ServeInstaller alone would answer 200 with an empty signature; this makes the signature file
    // really missing.
    if (c.signature.empty()) http.Set(std::string("/ftp/") + kFolder + "/varnis4_.exe.sig", {404, ""});
    auto form = Form();
    form->btnWeiterClick();
    form->btnWeiterClick();
    EXPECT_EQ(form->CurrentStep(), TfrmVIDialogV5::kManual) << c.name;
    EXPECT_TRUE(form->CopyError()) << c.name;
    EXPECT_TRUE(form->Installer().file.path.empty()) << c.name;
    // Holds for the signature cases too: an installer that arrived whole but did not pass must not
    // stay on the desktop.
    EXPECT_TRUE(DesktopFiles().isEmpty()) << c.name << ": " << DesktopFiles().join(",").toStdString();
    // Cleared for each case, so that sent[0] is the mail of the current form.
    mailer.sent.clear();
    form->btnContactClick();
    ASSERT_EQ(mailer.sent.size(), 1u);
    EXPECT_NE(mailer.sent[0].body.find("Fehler"), std::string::npos) << c.name;
    ExpectNoSecret(mailer.sent[0].body, "mail");
    ExpectNoSecret(form->LogText().toStdString(), "log");
  }
  base::DisableLogging();
  std::ifstream in(logFile);
  std::stringstream log;
  log << in.rdbuf();
  // Shows that the log was really written; on an empty file the search for secrets below would
  // pass without proving anything.
  EXPECT_NE(log.str().find("Versions-Check"), std::string::npos);
  ExpectNoSecret(log.str(), "debug log");
}

TEST_F(VersionDialogTest, RunVersionCheckIntervalAndReply) {
  // The whole part is the day number and .25 is six in the morning, so the days stored below are
  // fixed numbers.
  platform::FixedClock clock(46000.25);
  platform::SetClock(&clock);
  QTemporaryDir dir;
  request.settingsFile = dir.filePath("Varnis4.INI").toStdString();
  {
    platform::IniFile ini(request.settingsFile);
    // The last check lies ten days back, on day 45990, which is not yet due for a silent run.
    ini.WriteInteger("OPTIONEN", "UPDATECHECK", 46000 - 10);
    ini.UpdateFile();
  }
  // Silent and not due: no window, nothing stored.
  EXPECT_EQ(RunVersionCheck(request), "");
  EXPECT_EQ(platform::IniFile(request.settingsFile).ReadInteger("OPTIONEN", "UPDATECHECK", 0),
            46000 - 10);

  // Forced: the window shows; a check ticked "do not show again" stores
  // the check day plus the force interval.
  request.force = true;
  bool closeAsked = false;
  request.requestClose = [&] { closeAsked = true; };
  // RunVersionCheck blocks while the window is open, so the clicks are queued beforehand and run
  // once its event loop turns.
  QTimer::singleShot(0, [] {
    auto* form = dynamic_cast<TfrmVIDialogV5*>(QApplication::activeModalWidget());
    ASSERT_NE(form, nullptr);
    form->btnWeiterClick();
    form->findChild<QCheckBox*>()->setChecked(true);
    form->reject();
  });
  // Day 46000 plus a force interval of 90 gives 46090. The reply carries the same number after "@"
  // as the settings file.
  EXPECT_EQ(RunVersionCheck(request), "@46090");
  EXPECT_EQ(platform::IniFile(request.settingsFile).ReadInteger("OPTIONEN", "UPDATECHECK", 0),
            46090);
  // Closing the window without an installer must not ask the program to end.
  EXPECT_FALSE(closeAsked);
  EXPECT_TRUE(DownloadedInstaller().file.path.empty());
  // The clock is a local variable, so the global pointer is reset before it goes out of scope.
  platform::SetClock(nullptr);
}

TEST_F(VersionDialogTest, RunVersionCheckHandsOnTheInstaller) {
  QTemporaryDir dir;
  request.settingsFile = dir.filePath("Varnis4.INI").toStdString();
  request.force = true;
  ServeInstaller({200, installer}, signer.Sign(installer));
  bool closeAsked = false;
  request.requestClose = [&] { closeAsked = true; };
  // The three clicks check, download and accept; the last one ends the modal loop and lets
  // RunVersionCheck return.
  QTimer::singleShot(0, [] {
    auto* form = dynamic_cast<TfrmVIDialogV5*>(QApplication::activeModalWidget());
    ASSERT_NE(form, nullptr);
    form->btnWeiterClick();
    form->btnWeiterClick();
    form->btnWeiterClick();
  });
  const std::string reply = RunVersionCheck(request);
  // No box was ticked, so the reply holds just today's day number without the force interval.
  EXPECT_EQ(reply, "@" + std::to_string(TodayDayNumber()));
  EXPECT_TRUE(closeAsked);
  EXPECT_EQ(DownloadedInstaller().file.path, desktop.toStdString() + "/varnis4_.exe");
  ClearDownloadedInstaller();
}

// Renders the window in its three main states; with VARNIS_SCREENSHOT_DIR
// set the pictures are kept there for a look.
TEST_F(VersionDialogTest, Screenshots) {
  const char* out = std::getenv("VARNIS_SCREENSHOT_DIR");
  auto shot = [&](TfrmVIDialogV5& form, const char* name) {
    const QImage image = form.grab().toImage();
    // Checked with or without an output folder, so the fixed window size is tested in ordinary
    // runs as well.
    EXPECT_EQ(image.size(), QSize(704, 451));
    if (out) image.save(QString(out) + "/" + name);
  };
  auto form = Form();
  shot(*form, "version_check_start.png");
  form->btnWeiterClick();
  shot(*form, "version_check_newer.png");
  // The same form has already found the newer version; taking the installer away now makes its
  // second click fail and brings up the manual step.
  http.Set(std::string("/ftp/") + kFolder + "/varnis4_.exe", {404, ""});
  form->btnWeiterClick();
  EXPECT_EQ(form->CurrentStep(), TfrmVIDialogV5::kManual);
  shot(*form, "version_check_failed.png");
  // The current version equals the installed one here, so the last picture shows the state for a
  // new major version alone. It needs a new form, since the first one has moved on to the manual
  // step.
  ServeVersions("4.0.2.15", "5.0.0.0");
  auto major = Form();
  major->btnWeiterClick();
  shot(*major, "version_check_major.png");
}

}  // namespace
}  // namespace varnis::service
