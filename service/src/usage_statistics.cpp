/*
 * Keeps a small XML file with counters of program starts and regular ends, and tells from it
 * whether the previous run ended properly. The constructor loads the file, counts the start and
 * writes it back at once with Running set to 1; the destructor counts the end and sets Running to
 * 0. Both work on the same document in memory, which Write puts on disk as a whole.
 */
#include "service/usage_statistics.h"

#include "base/folder_templates.h"
#include "platform/core/atomic_file.h"
#include "platform/core/clock.h"
#include "platform/core/format_settings.h"
#include "platform/core/program.h"

#include <QDomDocument>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

namespace varnis::service {

namespace {

constexpr const char* kRootName = "otUIStats";
constexpr const char* kStatsName = "Stats";

QString NowText() {
  // Short date and long time of the format settings.
  return QString::fromStdString(
      platform::FormatDateTime("ddddd tt", platform::CurrentClock().Now()));
}

// The attribute as a number; 0 when it is no number.
int IntAttribute(const QDomElement& element, const char* name) {
  bool ok = false;
  const int value = element.attribute(QString::fromLatin1(name)).trimmed().toInt(&ok);
  return ok ? value : 0;
}

// A missing attribute starts at 1, "4" becomes 5, and a text that is no number counts as 0 and
// becomes 1.
void Increment(QDomElement& element, const char* name) {
  const QString key = QString::fromLatin1(name);
  const int value = element.hasAttribute(key) ? IntAttribute(element, name) + 1 : 1;
  element.setAttribute(key, value);
}

}  // namespace

class TotUIStats::Document {
 public:
  QDomDocument dom;
};

TotUIStats::TotUIStats() : TotUIStats(DefaultFilename()) {}

TotUIStats::TotUIStats(std::string fileName)
    : fileName_(std::move(fileName)), doc_(std::make_unique<Document>()) {
  RecordStart();
}

// A process that dies without reaching this leaves Running at 1 in the file, which the next start
// takes as a crash.
TotUIStats::~TotUIStats() {
  try {
    RecordEnd();
  } catch (...) {
    // The regular end must never take the program's exit down with it.
  }
}

std::string TotUIStats::DefaultFilename() {
  try {
    base::TOTDirs dirs;
    dirs.SetVar("stats", "%sys.local.appdata%\\Ortelan\\", true);
    const std::string folder = dirs.ExpandPath("%stats%");
    if (folder.empty()) return {};
    return folder + platform::ProgramFileName() + ".xdt";
  } catch (...) {
    return {};
  }
}

void TotUIStats::RecordStart() {
  crashed_ = false;
  QDomDocument& dom = doc_->dom;
  QFile file(QString::fromStdString(fileName_));
  if (!fileName_.empty() && file.open(QIODevice::ReadOnly)) {
    // A damaged file leaves an empty document; the next write replaces it.
    if (!dom.setContent(file.readAll())) dom.clear();
  }
  QDomElement root = dom.documentElement();
  // Reached for a missing or damaged file too. The document is cleared first so that the XML
  // declaration stands at its beginning.
  if (root.isNull()) {
    dom.clear();
    dom.appendChild(dom.createProcessingInstruction(
        QStringLiteral("xml"), QStringLiteral("version=\"1.0\" encoding=\"UTF-8\"")));
    root = dom.createElement(QString::fromLatin1(kRootName));
    dom.appendChild(root);
  } else if (root.tagName() != QLatin1String(kRootName)) {
    root.setTagName(QString::fromLatin1(kRootName));
  }
  QDomElement stats = root.firstChildElement(QString::fromLatin1(kStatsName));
  if (stats.isNull()) {
    stats = dom.createElement(QString::fromLatin1(kStatsName));
    stats.setAttribute(QStringLiteral("Created"), NowText());
    root.appendChild(stats);
  }
  Increment(stats, "RunCounter");
  // The old value must be read before it is overwritten below. On a first run the attribute is
  // missing and crashed_ stays false.
  if (stats.hasAttribute(QStringLiteral("Running"))) {
    crashed_ = IntAttribute(stats, "Running") == 1;
  }
  stats.setAttribute(QStringLiteral("Running"), 1);
  // Written now and not just at the end, as the file has to show Running while the program is
  // alive.
  Write();
}

void TotUIStats::RecordEnd() {
  QDomElement stats =
      doc_->dom.documentElement().firstChildElement(QString::fromLatin1(kStatsName));
  if (stats.isNull()) return;
  Increment(stats, "CloseCounter");
  stats.setAttribute(QStringLiteral("Running"), 0);
  stats.setAttribute(QStringLiteral("LastUpdate"), NowText());
  Write();
}

void TotUIStats::Write() const {
  // Without a name or an existing folder the statistics live in memory alone; the folder is not
  // created.
  if (fileName_.empty()) return;
  const QFileInfo info(QString::fromStdString(fileName_));
  if (!info.absoluteDir().exists()) return;
  const QByteArray bytes = doc_->dom.toByteArray(1);
  // A failed write leaves the previous file; nothing is reported.
  platform::ReplaceFileAtomically(fileName_, std::string_view(bytes.constData(), bytes.size()),
                                  0644);
}

}  // namespace varnis::service
