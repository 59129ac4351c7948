/*
 * Checks an address, file or folder and passes it to a launcher only when it fits one of the
 * accepted forms. Open looks at the form of its text and hands it to the matching method; each of
 * those makes its own checks and ends in DesktopOpener::Launch. Desktop() supplies the shared
 * opener, which follows the launcher set through SetDesktopLauncher.
 */
#include "platform/ui/desktop_opener.h"

#include <QDesktopServices>
#include <QFileInfo>


namespace varnis::platform {

namespace {

// nullptr stands for the system launcher.
UrlLauncher*& ProgramLauncher() {
  static UrlLauncher* launcher = nullptr;
  return launcher;
}

}  // namespace

bool SystemUrlLauncher::Launch(const QUrl& url) { return QDesktopServices::openUrl(url); }

const QStringList& AllowedDocumentExtensions() {
  static const QStringList list{
      ".rtf", ".doc", ".docx", ".odt", ".txt", ".pdf", ".htm", ".html", ".xls", ".xlsx", ".ods",
      ".csv", ".xml", ".jpg", ".jpeg", ".png", ".bmp", ".gif", ".tif", ".tiff", ".svg", ".emf",
      ".wmf", ".eps", ".dxf", ".zip", ".chm", ".xdt"};
  return list;
}

// own_ is declared before launcher_, so it is already filled when launcher_ takes its pointer.
DesktopOpener::DesktopOpener() : own_(std::make_unique<SystemUrlLauncher>()), launcher_(own_.get()) {}

DesktopOpener::DesktopOpener(UrlLauncher& launcher) : launcher_(&launcher) {}

bool DesktopOpener::Launch(const QUrl& url) { return launcher_->Launch(url); }

bool DesktopOpener::OpenWebAddress(const QString& address) {
  // Strict parsing makes a malformed address invalid, where Qt's tolerant mode would try to
  // correct it.
  const QUrl url(address.trimmed(), QUrl::StrictMode);
  const QString scheme = url.scheme().toLower();
  if (!url.isValid() || (scheme != "http" && scheme != "https") || url.host().isEmpty()) {
    return false;
  }
  return Launch(url);
}

bool DesktopOpener::OpenMailAddress(const QString& address) {
  QString text = address.trimmed();
  if (!text.startsWith("mailto:", Qt::CaseInsensitive)) text.prepend("mailto:");
  const QUrl url(text, QUrl::StrictMode);
  const QString path = url.path();
  const qsizetype at = path.indexOf('@');
  // There must be text on both sides of the "@": "a@b" passes with at = 1 and size 3, while "@b"
  // (at = 0) and "a@" (at = size - 1) are refused.
  if (!url.isValid() || url.scheme().toLower() != "mailto" || at <= 0 || at == path.size() - 1 ||
      path.contains(' ')) {
    return false;
  }
  return Launch(url);
}

bool DesktopOpener::OpenDocument(const QString& fileName) {
  const QFileInfo info(fileName);
  // The part after the last dot counts, so "a.txt.sh" gives ".sh". A name without a dot gives ".",
  // which is not in the list.
  const QString suffix = "." + info.suffix().toLower();
  if (!info.isAbsolute() || !info.exists() || !info.isFile() ||
      !AllowedDocumentExtensions().contains(suffix)) {
    return false;
  }
  // The link's target must be an allowed document too.
  const QFileInfo target(info.canonicalFilePath());
  if (!AllowedDocumentExtensions().contains("." + target.suffix().toLower()) || !target.isFile()) {
    return false;
  }
  // Passes on the resolved path, so the desktop gets the target that was checked and not the link.
  return Launch(QUrl::fromLocalFile(target.absoluteFilePath()));
}

bool DesktopOpener::OpenFolder(const QString& folder) {
  const QFileInfo info(folder);
  if (!info.isAbsolute() || !info.isDir()) {
    return false;
  }
  return Launch(QUrl::fromLocalFile(info.canonicalFilePath()));
}

bool DesktopOpener::Open(const QString& target) {
  const QString t = target.trimmed();
  // Absolute paths are taken before any URL parsing, because "#" or "?" in a file name would be
  // read as URL syntax.
  if (t.startsWith('/')) return QFileInfo(t).isDir() ? OpenFolder(t) : OpenDocument(t);
  const QUrl url(t);
  const QString scheme = url.scheme().toLower();
  if (scheme == "http" || scheme == "https") return OpenWebAddress(t);
  if (scheme == "mailto") return OpenMailAddress(t);
  if (scheme == "file" && url.isLocalFile()) return Open(url.toLocalFile());
  return false;
}

DesktopOpener& Desktop() {
  static DesktopOpener system;
  static UrlLauncher* usedLauncher = nullptr;
  static std::unique_ptr<DesktopOpener> replaced;
  if (ProgramLauncher() == nullptr) return system;
  // The opener is rebuilt when the launcher changes, which ends the life of the earlier one. A
  // reference from Desktop() should therefore not be kept across SetDesktopLauncher.
  if (!replaced || usedLauncher != ProgramLauncher()) {
    replaced = std::make_unique<DesktopOpener>(*ProgramLauncher());
    usedLauncher = ProgramLauncher();
  }
  return *replaced;
}

void SetDesktopLauncher(UrlLauncher* launcher) { ProgramLauncher() = launcher; }

}  // namespace varnis::platform
