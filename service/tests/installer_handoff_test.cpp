/*
 * Checks that an installer is started when its signature and the file on disk match the hand-off,
 * and refused when one of them does not. The fixture writes a small shell script to a temporary
 * directory and records its device, inode and size with a signature over its text. The script
 * leaves a marker file when it runs, so the marker tells whether it was really started. The
 * refusal test spoils one condition per row and looks for the matching reason in the message.
 */
#include "service/installer_handoff.h"

#include "test_signer.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace varnis::service {
namespace {

using testing::TestSigner;

class InstallerHandOffTest : public ::testing::Test {
 protected:
  void SetUp() override {
    installer = dir.filePath("varnis4_.exe").toStdString();
    marker = dir.filePath("installed").toStdString();
    script = "#!/bin/sh\necho ok > '" + marker + "'\n";
    // Mode 0600 has no execute bit, yet the test with the signed file expects the script to run.
    WriteFile(installer, script, 0600);
    // Must follow WriteFile, because the recorded identity is read from the file on disk.
    handOff = HandOffOf(installer, signer.Sign(script));
  }
  // Returns void because a failing ASSERT leaves the function with a plain return.
  static void WriteFile(const std::string& path, const std::string& text, mode_t mode) {
    // The umask reduces the mode given to open, and an existing file keeps its old one, so fchmod
    // sets it afterwards.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::fchmod(fd, mode);
    ::close(fd);
  }
  static InstallerHandOff HandOffOf(const std::string& path, std::string signature) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return {{path, st.st_dev, st.st_ino, st.st_size}, std::move(signature)};
  }
  // Starts, waits for the installer, and says whether it ran.
  bool StartAndWait(const InstallerHandOff& h, std::string* message = nullptr) {
    const StartResult r = StartVerifiedInstaller(h, signer.publicKey);
    if (message) *message = r.message;
    // Without a started process there is no pid to wait for.
    if (!r.started) return false;
    int status = 0;
    // Waiting first gives the script time to write its marker and also reaps the child.
    EXPECT_EQ(::waitpid(r.pid, &status, 0), r.pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    return QFile::exists(QString::fromStdString(marker));
  }

  QTemporaryDir dir;
  TestSigner signer;
  std::string installer, marker, script;
  InstallerHandOff handOff;
};

TEST_F(InstallerHandOffTest, SignedFileIsStarted) {
  std::string message;
  EXPECT_TRUE(StartAndWait(handOff, &message)) << message;
  EXPECT_TRUE(message.empty());
}

TEST_F(InstallerHandOffTest, EveryFailedCheckStartsNothing) {
  struct Case {
    const char* name;
    std::function<void(InstallerHandOff&)> spoil;
    const char* reason;
  };
  const std::string other = dir.filePath("other").toStdString();
  // The first and third rows use well-formed signatures, one over another text and one from
  // another key; the second is no signature at all.
  const Case cases[] = {
      {"bad signature",
       [&](InstallerHandOff& h) { h.signature = signer.Sign("something else"); },
       "Signatur"},
      {"short signature", [](InstallerHandOff& h) { h.signature = "abc"; }, "Signatur"},
      {"key of someone else",
       [&](InstallerHandOff& h) { h.signature = TestSigner().Sign(script); }, "Signatur"},
      {"swapped file",
       [&](InstallerHandOff&) {
         // The same signed contents, but not the file that was written.
         WriteFile(other, script, 0600);
         ::rename(other.c_str(), installer.c_str());
       },
       "nicht die Datei"},
      {"link in its place",
       [&](InstallerHandOff&) {
         // The link leads to a file with the correctly signed text, so the refusal rests on the
         // link and not on the contents.
         WriteFile(other, script, 0600);
         ::unlink(installer.c_str());
         ::symlink(other.c_str(), installer.c_str());
       },
       "Verweis"},
      {"writable by others", [&](InstallerHandOff&) { ::chmod(installer.c_str(), 0622); },
       "Andere Benutzer"},
      {"gone", [&](InstallerHandOff&) { ::unlink(installer.c_str()); }, "nicht mehr vorhanden"},
      {"no download", [](InstallerHandOff& h) { h.file = {}; }, "keine Datei"},
  };
  for (const Case& c : cases) {
    // Run again for each row, since the row before changed or removed the installer. The hand-off
    // must describe the newly written file.
    SetUp();
    // Changes to the hand-off stay in this copy, while other rows leave it alone and change the
    // file on disk.
    InstallerHandOff h = handOff;
    c.spoil(h);
    std::string message;
    EXPECT_FALSE(StartAndWait(h, &message)) << c.name;
    EXPECT_NE(message.find(c.reason), std::string::npos) << c.name << ": " << message;
    EXPECT_NE(message.find("manuell"), std::string::npos) << c.name;
    EXPECT_FALSE(QFile::exists(QString::fromStdString(marker))) << c.name;
    ::unlink(installer.c_str());
    ::unlink(other.c_str());
  }
}

// Both calls get the same hand-off and differ only in the key; an empty message means that the
// check passed.
TEST_F(InstallerHandOffTest, BuiltInKeyRefusesTestSignature) {
  EXPECT_FALSE(CheckInstaller(handOff, MakerPublicKey()).message.empty());
  EXPECT_TRUE(CheckInstaller(handOff, signer.publicKey).message.empty());
}

}  // namespace
}  // namespace varnis::service
