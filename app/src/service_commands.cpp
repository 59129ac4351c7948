// The main window's service commands: the program's folders, the hotline
// page, the options dialog, copying an address or a symbol to the
// clipboard, and the page of the insurers' information CD that belongs to
// a provision or rule.
//
// Nothing executable is ever started from the shared folders: the hotline
// command opens the hotline web page (not a remote-support program from the
// system-data folder), and an info-CD link is opened only when, after
// canonicalisation, it names an existing web page or PDF document.
#include "app/main_window.h"

#include "app/global_helpers.h"
#include "app/options_dialog.h"
#include "app/settings.h"
#include "base/debug_log.h"
#include "base/paths.h"
#include "platform/ui/clipboard.h"
#include "platform/ui/desktop_opener.h"
#include "service/info_dialog.h"
#include "service/update_transfer.h"

#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QSortFilterProxyModel>
#include <QTableView>
#include <QTimer>
#include <QTreeView>

namespace varnis::app {

namespace {

// The publisher of the information CD, named in the warning when the CD is
// missing (installation data).
constexpr char kInfoCDPublisher[] =
    "Ortelan Fachverlag, Musterstraße 1, 10115 Berlin, www.ortelan.example";

// Documents an info-CD link may name.
bool AllowedInfoCDDocument(const QString& file) {
  const QString suffix = QFileInfo(file).suffix().toLower();
  return suffix == QLatin1String("htm") || suffix == QLatin1String("html") || suffix == QLatin1String("pdf");
}

// Puts bytes under one format on the clipboard port; false when it is busy.
bool PutOnClipboard(uint16_t format, const QByteArray& bytes) {
  platform::ClipboardPort& clipboard = platform::CurrentClipboard();
  if (!clipboard.Open()) return false;
  const bool ok = clipboard.Clear() && clipboard.SetData(format, std::string_view(bytes.constData(), bytes.size()));
  clipboard.Close();
  return ok;
}

// The file `relative` names below `folder`, each part found without regard
// to case when the exact name does not exist (the CD's links were written
// for a file system that ignores case).
QString ResolveBelow(const QString& folder, const QString& relative) {
  QString path = folder;
  for (const QString& part : relative.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
    QString next = path + part;
    if (!QFileInfo::exists(next)) {
      const QStringList entries = QDir(path).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
      for (const QString& entry : entries)
        if (entry.compare(part, Qt::CaseInsensitive) == 0) {
          next = path + entry;
          break;
        }
    }
    path = next + QLatin1Char('/');
  }
  path.chop(1);
  return path;
}

}  // namespace

platform::DesktopOpener& TfrmHaupt::Opener() {
  return hooks_.opener != nullptr ? *hooks_.opener : platform::Desktop();
}

void TfrmHaupt::ConnectServiceCommands() {
  if (!hooks_.beep) hooks_.beep = [](bool) { QApplication::beep(); };
  if (!hooks_.execOptions) hooks_.execOptions = [](TfrmOptions& dialog) { return dialog.exec(); };
  auto on = [this](QAction* action, std::function<void()> run) {
    QObject::connect(action, &QAction::triggered, this, [run = std::move(run)] { run(); });
  };
  on(bbOpenDataDir, [this] { OpenFolder(settings_.Dirs->ExpandPath("%GlobalData%")); });
  on(bbOpenLocalSettingsDir, [this] {
    const std::string& set = settings_.SetFile;
    const size_t slash = set.find_last_of("/\\");
    OpenFolder(slash == std::string::npos ? std::string() : set.substr(0, slash + 1));
  });
  on(bbOpenTempDir, [this] { OpenFolder(settings_.Dirs->ExpandPath("%TEMP%")); });
  on(lbHotline, [this] { lbHotlineClick(); });
  on(acNetViewer, [this] {
    if (!Opener().OpenWebAddress(QString::fromStdString(HotlinePage(settings_))))
      hooks_.messageDlg(QStringLiteral("Fehler beim Öffnen des Moduls (%1)!").arg(QStringLiteral("NetViewer")),
                        base::TMsgDlgType::mtError, {base::TMsgDlgBtn::mbOK});
  });
  on(acEinstell, [this] { acEinstellExecute(); });
  on(acAdressCopy, [this] { acAdressCopyExecute(); });
  on(acSymbolCopy, [this] { acSymbolCopyExecute(); });
  on(acBGInfoCD, [this] { acBGInfoCDExecute(); });
  QObject::connect(dxDBAddrAD, &QTableView::doubleClicked, this, [this] { acAdressCopy->trigger(); });
}

std::string HotlinePage(const TOT_Einstellungen& settings) {
  const service::UpdateServerSettings server =
      service::LoadUpdateServerSettings(settings.GetSysDataPath() + "update.conf");
  const std::string host = server.server.empty() ? std::string(service::kContactHomePage) : "www." + server.server;
  return (server.https || server.server.empty() ? "https://" : "http://") + host + "/de/hotline.htm";
}

void TfrmHaupt::OpenFolder(const std::string& Folder) {
  std::string folder = Folder;
  if (folder.empty() || !base::ot_PathAvailable(folder)) folder = settings_.GetDBDataPath();
  if (folder.empty() || !base::ot_PathAvailable(folder)) return;
  Opener().OpenFolder(QString::fromStdString(folder));
}

void TfrmHaupt::lbHotlineClick() {
  // Shell failures of the hotline page are not reported.
  if (!Opener().OpenWebAddress(QString::fromStdString(HotlinePage(settings_))))
    base::DebugLog("Hotline-Seite konnte nicht geöffnet werden");
}

void TfrmHaupt::acEinstellExecute() {
  TfrmOptions dialog(*this, settings_);
  if (hooks_.execOptions(dialog) != QDialog::Accepted) return;
  SetTimerInterval(*timDBRefresh, settings_.DBRefRate * 1000);
  if (settings_.DBRefRate > 0 && !timDBRefresh->isActive()) timDBRefresh->start();
  if (base::FileWritable(settings_.SetFile)) SaveSettings(settings_, "SET");
  if (dialog.DataPathChanged()) QTimer::singleShot(0, this, [this] { close(); });
}

QString TfrmHaupt::AskBGInfoPath() {
  QCoreApplication::processEvents();
  TfrmBGInfoPath dialog({}, this);
  return dialog.exec() == QDialog::Accepted ? dialog.bedBGInfoPath->text() : QString();
}

QString TfrmHaupt::AddressClipboardText() const {
  if (modelAD_ == nullptr || modelAD_->rowCount() == 0) return {};
  const auto* sorted = qobject_cast<const QSortFilterProxyModel*>(dxDBAddrAD->model());
  QModelIndex current = dxDBAddrAD->currentIndex();
  if (sorted != nullptr && current.isValid()) current = sorted->mapToSource(current);
  const int row = current.isValid() ? current.row() : 0;
  auto t = [&](const char* field) { return modelAD_->Text(row, QLatin1String(field)); };
  QStringList lines{t("COMPANY_NAME")};
  if (!t("COMPANY_NAME2").isEmpty()) lines << t("COMPANY_NAME2");
  if (!t("POBOX").isEmpty() && !t("POZIP").isEmpty()) {
    lines << QStringLiteral("Postfach ") + t("POBOX") << QString()
          << t("COUNTRY") + QLatin1Char(' ') + t("POZIP") + QLatin1Char(' ') + t("CITY");
  } else {
    lines << t("STREET") << QString() << t("COUNTRY") + QLatin1Char(' ') + t("ZIP") + QLatin1Char(' ') + t("CITY");
  }
  return lines.join(QLatin1Char('\n'));
}

void TfrmHaupt::acAdressCopyExecute() {
  QApplication::setOverrideCursor(Qt::WaitCursor);
  const QString text = AddressClipboardText();
  const bool copied = !text.isEmpty() && PutOnClipboard(platform::CF_UNICODETEXT, text.toUtf8());
  QApplication::restoreOverrideCursor();
  if (copied && settings_.TransferBeep) hooks_.beep(false);
}

void TfrmHaupt::acSymbolCopyExecute() {
  // Only a symbol is copied: a node with a picture path (the groups above
  // the symbols have none).
  const QModelIndex node = cxDBSymbST->currentIndex();
  if (modelSY_ == nullptr || !node.isValid()) return;
  const QString path = modelSY_->Text(node, QStringLiteral("PICPATH"));
  if (path.isEmpty()) return;
  QApplication::setOverrideCursor(Qt::WaitCursor);
  Picture picture;
  const uint8_t kind = LoadPictureFile(picture, caches_.DBDataPath + path.toStdString(), false);
  if (kind == kPictureBitmap) {
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    picture.Bitmap.save(&buffer, "PNG");
    PutOnClipboard(platform::CF_BITMAP, png);
  } else if (kind == kPictureMetafile) {
    PutOnClipboard(platform::CF_ENHMETAFILE, picture.Svg);
  }
  QApplication::restoreOverrideCursor();
  if (settings_.TransferBeep) hooks_.beep(kind == kPictureNotImported);
}

void TfrmHaupt::acBGInfoCDExecute() {
  QWidget* focused = focusWidget();
  auto linkOf = [](QTableView* grid, TCatalogueTableModel* model) {
    const QModelIndex current = grid->currentIndex();
    return model != nullptr && current.isValid() ? model->Text(current.row(), QStringLiteral("BGVLink")).toUpper()
                                                 : QString();
  };
  if (focused == dxDBSiGeBE) OpenInfoCDPage(linkOf(dxDBSiGeBE, modelBE_));
  if (focused == dxDBSiGeRG) OpenInfoCDPage(linkOf(dxDBSiGeRG, modelRG_));
}

void TfrmHaupt::OpenInfoCDPage(const QString& Link) {
  QString file;
  if (!Link.isEmpty()) {
    const std::string link = Link.toStdString();
    std::string extension = base::GetFileExtension(link);
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (extension.find(".html") != std::string::npos) extension = ".html";
    else if (extension.find(".htm") != std::string::npos) extension = ".htm";
    file = QString::fromStdString(base::ReplaceFileExt(link, extension));
  }
  std::string folder = settings_.HBGInfoPath;
  if (!folder.empty() && folder.back() != '/' && folder.back() != '\\') folder += '/';
  const bool delivered = FocusedGKNode().second.starts_with('9');
  if (!base::ot_PathAvailable(folder) && delivered) {
    hooks_.messageDlg(QStringLiteral("Die Informations-CD \"BG-INFO\" ist nicht installiert.\r\n"
                                     "Sie erhalten sie bei Ihrer zuständigen BG oder beim Herausgeber:\r\n%1")
                          .arg(QString::fromUtf8(kInfoCDPublisher)),
                      base::TMsgDlgType::mtWarning, {base::TMsgDlgBtn::mbOK});
    return;
  }
  if (delivered) file = ResolveBelow(QString::fromStdString(folder), file.replace(QLatin1Char('\\'), QLatin1Char('/')));
  if (!base::FileExistsChecked(file.toStdString())) {
    hooks_.messageDlg(QStringLiteral("Keine Einträge zu diesem Thema vorhanden!\r\n") + file,
                      base::TMsgDlgType::mtInformation, {base::TMsgDlgBtn::mbOK});
    return;
  }
  // Only a web page or PDF document is opened, judged by the file the link
  // finally names (links resolved).
  const QString canonical = QFileInfo(file).canonicalFilePath();
  if (canonical.isEmpty() || !AllowedInfoCDDocument(canonical)) {
    base::DebugLog("Info-CD-Verweis abgelehnt: " + file.toStdString());
    hooks_.messageDlg(QStringLiteral("Der Verweis nennt kein Dokument, das geöffnet werden darf:\r\n") + file,
                      base::TMsgDlgType::mtWarning, {base::TMsgDlgBtn::mbOK});
    return;
  }
  if (acAlleFelder->isChecked()) hooks_.message(file);
  if (!Opener().OpenDocument(canonical))
    hooks_.messageDlg(QStringLiteral("Fehler beim Starten der BG-Info CD:\r\n%1\r\n%2")
                          .arg(QStringLiteral("Das Dokument konnte nicht geöffnet werden."), file),
                      base::TMsgDlgType::mtWarning, {base::TMsgDlgBtn::mbOK});
}

}  // namespace varnis::app
