/*
 * Hands mails to an external mail program and warns the user if that fails. SendMailOrWarn is the
 * entry: it moves an overlong body into an attachment, sends through the given Mailer or a
 * DesktopMailer, and shows a message box on failure.
 */
#include "service/mail.h"

#include "platform/core/atomic_file.h"
#include "platform/core/shell_folders.h"

#include <QApplication>
#include <QProcess>
#include <QStringList>
#include <QWidget>

namespace varnis::service {

const char* const kMailProgramErrorText = "Fehler bei Aufruf des Mail Programmes !!!";

DesktopMailer::DesktopMailer(QString program) : program_(std::move(program)) {}

bool DesktopMailer::Send(const MailMessage& mail) {
  // Arguments go to the program as a list without a shell, so spaces and quotes in subject or body
  // need no escaping.
  QStringList args{QStringLiteral("--utf8")};
  args << QStringLiteral("--subject") << QString::fromStdString(mail.subject);
  args << QStringLiteral("--body") << QString::fromStdString(mail.body);
  for (const std::string& file : mail.attachments) {
    args << QStringLiteral("--attach") << QString::fromStdString(file);
  }
  for (const std::string& to : mail.recipients) args << QString::fromStdString(to);

  // Owned by the application, since the process may outlive this mailer, which is a local object
  // in SendMailOrWarn.
  auto* process = new QProcess(qApp);
  process->setProcessChannelMode(QProcess::ForwardedChannels);
  process->start(program_, args);
  if (!process->waitForStarted()) {
    delete process;
    return false;
  }
  if (!process->waitForFinished(kMailProgramWaitMs)) {
    // The mail program is still showing its window: leave it to the user.
    QObject::connect(process, &QProcess::finished, process, &QObject::deleteLater);
    // Counts as sent, although the user may still cancel in the mail window.
    return true;
  }
  // A program that ended within the waiting time must have exited normally with code 0.
  const bool ok = process->exitStatus() == QProcess::NormalExit && process->exitCode() == 0;
  delete process;
  return ok;
}

// Trims each part and drops empty ones: "a; ;b" gives two recipients.
std::vector<std::string> SplitRecipients(const std::string& list) {
  std::vector<std::string> out;
  for (const QString& part : QString::fromStdString(list).split(QLatin1Char(';'))) {
    const QString address = part.trimmed();
    if (!address.isEmpty()) out.push_back(address.toStdString());
  }
  return out;
}

// The limit counts bytes, and a body of exactly that size stays in the mail. The body is replaced
// only after the file was written; if writing fails, the mail keeps its full text and no
// attachment.
void AttachLongBody(MailMessage& mail, const std::string& reportName) {
  if (mail.body.size() <= kMaxMailBodyBytes) return;
  const std::string file = platform::PrivateTempFolder() + "/" + reportName;
  if (!platform::ReplaceFileAtomically(file, mail.body, 0600)) return;
  mail.attachments.push_back(file);
  mail.body = "Der Text liegt als Datei \"" + reportName + "\" bei.";
}

bool SendMailOrWarn(Mailer* mailer, MailMessage mail, const std::string& reportName,
                    base::TMsgDlgType boxType) {
  AttachLongBody(mail, reportName);
  DesktopMailer desktop;
  // A null mailer selects the desktop one. The failure box follows after our window was brought to
  // the front.
  if ((mailer ? mailer : &desktop)->Send(mail)) return true;
  if (QWidget* window = QApplication::activeWindow()) {
    window->raise();
    window->activateWindow();
  }
  base::MessageDlg(QString::fromUtf8(kMailProgramErrorText), boxType, {base::TMsgDlgBtn::mbOK});
  return false;
}

}  // namespace varnis::service
