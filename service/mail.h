// Mail through the desktop's mail program.
//
// The service dialogs hand a prepared mail (recipients, subject, body,
// attachments) to the user's mail program, which shows it for sending; the
// program itself never talks to a mail server. Mailer is the one interface
// to that: DesktopMailer runs "xdg-email", tests put a fake in its place.
//
// SendMailOrWarn is what the dialogs call: a body longer than
// kMaxMailBodyBytes is written to a report file in the private temporary
// folder and attached (a command line and a mailto address cannot carry
// more), the mail is handed over, and any failure brings the application to
// the front with the warning "Fehler bei Aufruf des Mail Programmes !!!".
//
// GUI thread only.
#pragma once

#include "base/message_boxes.h"

#include <QString>

#include <cstddef>
#include <string>
#include <vector>

namespace varnis::service {

// Texts are UTF-8.
struct MailMessage {
  std::vector<std::string> recipients;
  std::string subject;
  std::string body;
  std::vector<std::string> attachments;  // full file names
};

class Mailer {
 public:
  virtual ~Mailer() = default;
  // Hands the mail to the mail program; false when that failed.
  virtual bool Send(const MailMessage& mail) = 0;
};

// Runs `program` (default "xdg-email") with --utf8, --subject, --body, one
// --attach per attachment and the recipients. Success is the program's exit
// code 0; a program that is still running after kMailProgramWaitMs (a mail
// client that only returns when its window closes) counts as started and is
// left running.
class DesktopMailer final : public Mailer {
 public:
  explicit DesktopMailer(QString program = QStringLiteral("xdg-email"));
  bool Send(const MailMessage& mail) override;

 private:
  QString program_;
};

inline constexpr int kMailProgramWaitMs = 20000;
inline constexpr std::size_t kMaxMailBodyBytes = 8000;

// The mail program error shown to the user.
extern const char* const kMailProgramErrorText;

// "a;b; c" as the list {"a", "b", "c"}; empty elements are dropped.
std::vector<std::string> SplitRecipients(const std::string& list);

// Moves a body longer than kMaxMailBodyBytes into the file
// reportName in the private temporary folder, attaches it and leaves a short
// note in the body. A file that cannot be written leaves the mail as it was.
void AttachLongBody(MailMessage& mail, const std::string& reportName);

// AttachLongBody, then mailer.Send (a DesktopMailer when mailer is null).
// On failure the application's windows come to the front and
// kMailProgramErrorText is shown in a box of the given type.
bool SendMailOrWarn(Mailer* mailer, MailMessage mail, const std::string& reportName,
                    base::TMsgDlgType boxType);

}  // namespace varnis::service
