/*
 * Tests how a mail is handed to an external mail program and how its body and recipient list are
 * prepared. A shell script takes the program's place and dumps its arguments to a file, which is
 * split again so that their exact order can be compared.
 */
#include "service/mail.h"

#include "platform/testing/test_env.h"

#include <sys/stat.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace varnis::service {
namespace {

using varnis::testing::ReadFileBytes;
using varnis::testing::TempDir;

// A stand-in for xdg-email that writes its arguments, each ended by a NUL,
// to a file and ends with the given exit code.
std::string FakeMailProgram(const TempDir& dir, int exitCode) {
  const std::string out = dir.File("args");
  // printf repeats its format for each argument. A NUL cannot occur inside an argument, so line
  // breaks in the body do not disturb the split.
  const std::string script = dir.Write(
      "xdg-email", "#!/bin/sh\nprintf '%s\\0' \"$@\" > '" + out + "'\nexit " +
                       std::to_string(exitCode) + "\n");
  ::chmod(script.c_str(), 0700);
  return script;
}

std::vector<std::string> RecordedArgs(const TempDir& dir) {
  std::vector<std::string> args;
  const std::string bytes = ReadFileBytes(dir.File("args"));
  size_t start = 0;
  // For the bytes "a", NUL, "bc", NUL the first round takes "a" and sets start to 2, the second
  // takes "bc", and the search then ends. Empty arguments are kept.
  for (size_t nul = bytes.find('\0'); nul != std::string::npos; nul = bytes.find('\0', start)) {
    args.push_back(bytes.substr(start, nul - start));
    start = nul + 1;
  }
  return args;
}

TEST(DesktopMailerTest, HandsSubjectBodyAttachmentsAndRecipientsToTheMailProgram) {
  TempDir dir;
  DesktopMailer mailer(QString::fromStdString(FakeMailProgram(dir, 0)));
  MailMessage mail{{"a@x.example", "b@y.example"}, "Diagnose Report", "Zeile 1\r\nZeile 2 äö",
                   {"/tmp/report.txt"}};
  ASSERT_TRUE(mailer.Send(mail));
  // Options come first, each followed by its value, and the recipients last. Line breaks and
  // umlauts arrive unchanged.
  EXPECT_EQ(RecordedArgs(dir),
            (std::vector<std::string>{"--utf8", "--subject", "Diagnose Report", "--body",
                                      "Zeile 1\r\nZeile 2 äö", "--attach", "/tmp/report.txt",
                                      "a@x.example", "b@y.example"}));
}

TEST(DesktopMailerTest, FailingOrMissingProgramIsAFailure) {
  TempDir dir;
  // A non-zero exit code counts as a failure, just like a program that cannot be started.
  EXPECT_FALSE(DesktopMailer(QString::fromStdString(FakeMailProgram(dir, 3))).Send({}));
  EXPECT_FALSE(DesktopMailer(QString::fromStdString(dir.File("no-such-program"))).Send({}));
}

TEST(MailTest, LongBodyGoesIntoAnAttachedFile) {
  // A body of exactly the limit stays in the mail; the longer one below exceeds it by six bytes.
  MailMessage shortMail{{}, "s", std::string(kMaxMailBodyBytes, 'x'), {}};
  AttachLongBody(shortMail, "Report.txt");
  EXPECT_TRUE(shortMail.attachments.empty());
  EXPECT_EQ(shortMail.body.size(), kMaxMailBodyBytes);

  const std::string body = std::string(kMaxMailBodyBytes, 'y') + "\r\nEnde";
  MailMessage longMail{{}, "s", body, {}};
  AttachLongBody(longMail, "Report.txt");
  ASSERT_EQ(longMail.attachments.size(), 1u);
  // The file gets the whole body, not just the part beyond the limit.
  EXPECT_EQ(ReadFileBytes(longMail.attachments[0]), body);
  EXPECT_EQ(longMail.body, "Der Text liegt als Datei \"Report.txt\" bei.");
}

TEST(MailTest, SplitRecipients) {
  // The text splits into four pieces; blanks are trimmed and the two empty pieces dropped, which
  // leaves two addresses.
  EXPECT_EQ(SplitRecipients(" a@x ; ;b@y;"), (std::vector<std::string>{"a@x", "b@y"}));
  EXPECT_TRUE(SplitRecipients("").empty());
}

}  // namespace
}  // namespace varnis::service
