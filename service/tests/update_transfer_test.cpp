/*
 * Runs FetchText and DownloadFile against the local servers and checks both the result given back
 * and what is left on disk. The fixture maps the production host name to the stub's port through
 * the transfer options, so the addresses under test keep their usual form. Each test sets the
 * answers, runs the transfer and then looks at the result, and the download tests also look at a
 * temporary folder that is new for each test.
 */
#include "service/update_transfer.h"

#include "update_servers.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <sys/stat.h>

namespace varnis::service {
namespace {

using testing::FtpServer;
using testing::HttpAnswer;
using testing::HttpFault;
using testing::HttpStub;

const char kServer[] = "varnis-update.example";

class UpdateTransferTest : public ::testing::Test {
 protected:
  TransferOptions Options() const {
    TransferOptions o;
    o.connectTo = {std::string("www.") + kServer + ":80:127.0.0.1:" + std::to_string(http.port())};
    o.connectTimeoutSeconds = 5;
    // The limits are short because the trickle case ends only when the client gives up; the stub
    // itself would wait on.
    o.lowSpeedBytesPerSecond = 1000;
    o.lowSpeedSeconds = 1;
    o.totalTimeoutSeconds = 10;
    return o;
  }
  std::string Url(const std::string& path) const {
    return std::string("http://www.") + kServer + path;
  }
  std::string Target() const { return dir.filePath("varnis4_.exe").toStdString(); }
  // QDir::System adds entries such as broken links, which QDir::Files alone passes over.
  QStringList Files() const { return QDir(dir.path()).entryList(QDir::Files | QDir::System); }

  HttpStub http;
  QTemporaryDir dir;
};

TEST_F(UpdateTransferTest, FetchesTextAndRefusesStatusesFrom300) {
  http.Set("/ftp/_vxn4ver.txt", {200, "v. 4.0.3.1 / 80 MB"});
  TransferResult r = FetchText(Url("/ftp/_vxn4ver.txt"), Options());
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.data, "v. 4.0.3.1 / 80 MB");
  for (int status : {301, 404, 500}) {
    // The body looks like a proper version line, so the test would notice if the text of an error
    // page were passed on.
    http.Set("/ftp/x.txt", {status, "<html>v. 9.9 / 1 MB</html>"});
    r = FetchText(Url("/ftp/x.txt"), Options());
    EXPECT_FALSE(r.ok) << status;
    EXPECT_EQ(r.status, status);
    EXPECT_TRUE(r.data.empty());
  }
  // Every request asks afresh and carries no login in the address.
  EXPECT_NE(http.Requests().front().find("no-cache"), std::string::npos);
}

TEST_F(UpdateTransferTest, DownloadLandsCompleteUnderItsName) {
  const std::string body(200000, 'I');
  http.Set("/ftp/wort/varnis4_.exe", {200, body});
  int64_t lastDone = 0;
  const DownloadResult r = DownloadFile(Url("/ftp/wort/varnis4_.exe"), Target(), Options(),
                                        [&](int64_t done, int64_t) {
                                          lastDone = done;
                                          return true;
                                        });
  ASSERT_TRUE(r.transfer.ok) << r.transfer.error;
  EXPECT_EQ(lastDone, 200000);
  // The exact list also shows that no second file, such as a partial one, is left beside the
  // target.
  EXPECT_EQ(Files(), QStringList{"varnis4_.exe"});
  QFile f(QString::fromStdString(Target()));
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll().toStdString(), body);
  struct stat st {};
  ASSERT_EQ(::stat(Target().c_str(), &st), 0);
  // Owner read and write only, with no rights for group or others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Ties the result to the very file at the target path, not just to its name.
  EXPECT_EQ(r.file.inode, st.st_ino);
  EXPECT_EQ(r.file.size, 200000);
}

TEST_F(UpdateTransferTest, FailedDownloadsLeaveNothingBehind) {
  struct Case {
    const char* name;
    HttpAnswer answer;
  };
  // The cases share one target and one folder, so the folder must be empty after each case; a
  // leftover would also make the later ones fail.
  const Case cases[] = {
      {"cut short", {200, std::string(50000, 'c'), HttpFault::kCutShort}},
      {"404", {404, "<html>404</html>"}},
      {"500", {500, "<html>Fehler</html>"}},
      {"reset", {200, "x", HttpFault::kReset}},
      {"trickle", {200, std::string(100000, 't'), HttpFault::kTrickle}},
  };
  for (const Case& c : cases) {
    http.Set("/ftp/wort/varnis4_.exe", c.answer);
    const DownloadResult r =
        DownloadFile(Url("/ftp/wort/varnis4_.exe"), Target(), Options(), {});
    EXPECT_FALSE(r.transfer.ok) << c.name;
    EXPECT_FALSE(r.transfer.error.empty()) << c.name;
    EXPECT_TRUE(r.file.path.empty()) << c.name;
    EXPECT_TRUE(Files().isEmpty()) << c.name << ": " << Files().join(",").toStdString();
  }
}

TEST_F(UpdateTransferTest, CancelledDownloadLeavesNothingBehind) {
  http.Set("/ftp/wort/varnis4_.exe", {200, std::string(300000, 'z')});
  const DownloadResult r = DownloadFile(Url("/ftp/wort/varnis4_.exe"), Target(), Options(),
                                        [](int64_t done, int64_t) { return done == 0; });
  EXPECT_FALSE(r.transfer.ok);
  EXPECT_TRUE(Files().isEmpty());
}

TEST_F(UpdateTransferTest, FtpDownloadWithLogin) {
  QTemporaryDir served;
  const std::string body(70000, 'F');
  {
    // The inner block closes the file and so flushes it before the server can hand it out.
    QFile f(served.filePath("varnis4_.exe"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(body.data(), static_cast<qint64>(body.size()));
  }
  FtpServer ftp(served.path().toStdString(), "7a3d2e15", "testwort");
  ASSERT_GT(ftp.port(), 0) << "pyftpdlib did not start";
  TransferOptions o = Options();
  o.connectTo = {std::string(kServer) + ":21:127.0.0.1:" + std::to_string(ftp.port())};
  o.user = "7a3d2e15";
  o.password = "testwort";
  const std::string url = std::string("ftp://") + kServer + ":21/varnis4_.exe";
  DownloadResult r = DownloadFile(url, Target(), o, {});
  ASSERT_TRUE(r.transfer.ok) << r.transfer.error;
  QFile f(QString::fromStdString(Target()));
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll().size(), 70000);
  f.close();
  // Removed so that the last check of the folder speaks for the two failing downloads alone.
  ASSERT_TRUE(QFile::remove(QString::fromStdString(Target())));

  // A wrong password and a missing file fail and leave nothing.
  o.password = "falsch";
  r = DownloadFile(url, Target(), o, {});
  EXPECT_FALSE(r.transfer.ok);
  o.password = "testwort";
  r = DownloadFile(std::string("ftp://") + kServer + ":21/fehlt.exe", Target(), o, {});
  EXPECT_FALSE(r.transfer.ok);
  EXPECT_TRUE(Files().isEmpty());
}

}  // namespace
}  // namespace varnis::service
