// The desktop opener: documents, folders, web and mail addresses handed to
// the desktop's default programs (xdg-open through QDesktopServices).
//
// Only what is safe to hand over is opened:
// - web addresses with the scheme http or https and a host;
// - mail addresses with the scheme mailto (the user's mail program opens a
//   new mail; nothing is sent and nothing is attached);
// - local documents whose extension is in the allowed list (texts, office
//   documents, PDF, pictures, web pages; never programs, scripts or desktop
//   entries) and that are regular files;
// - local folders.
// Everything else is refused without reaching the desktop: the answer is
// false, and the caller tells the user or the debug log.
//
// The system part sits behind UrlLauncher so that tests put a recording
// launcher in its place (RecordingUrlLauncher). GUI thread only.
#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

#include <memory>
#include <vector>

namespace varnis::platform {

// What finally hands a checked address to the desktop.
class UrlLauncher {
 public:
  virtual ~UrlLauncher() = default;
  virtual bool Launch(const QUrl& url) = 0;
};

// QDesktopServices::openUrl.
class SystemUrlLauncher : public UrlLauncher {
 public:
  bool Launch(const QUrl& url) override;
};

// Records the addresses it is given and answers `result`.
class RecordingUrlLauncher : public UrlLauncher {
 public:
  bool Launch(const QUrl& url) override {
    launched.push_back(url);
    return result;
  }
  std::vector<QUrl> launched;
  bool result = true;
};

// Extensions (lower case, with ".") of the documents OpenDocument accepts.
const QStringList& AllowedDocumentExtensions();

class DesktopOpener {
 public:
  // Uses the system launcher.
  DesktopOpener();
  // Uses `launcher`, which must outlive the opener.
  explicit DesktopOpener(UrlLauncher& launcher);

  // An http or https address with a host.
  bool OpenWebAddress(const QString& address);
  // "mailto:" with an address; a bare address gets the scheme.
  bool OpenMailAddress(const QString& address);
  // An existing regular file whose extension is allowed (case ignored).
  bool OpenDocument(const QString& fileName);
  // An existing folder.
  bool OpenFolder(const QString& folder);
  // Any of the above by its form: a local path, file:, http(s): or mailto:.
  bool Open(const QString& target);

 private:
  bool Launch(const QUrl& url);

  std::unique_ptr<UrlLauncher> own_;
  UrlLauncher* launcher_;
};

// The program's opener (system launcher, or the one SetDesktopLauncher set).
DesktopOpener& Desktop();
// Puts a launcher in place of the system one for the program's opener (tests);
// nullptr restores the system launcher. The launcher must outlive its use.
void SetDesktopLauncher(UrlLauncher* launcher);

}  // namespace varnis::platform
