/*
 * Gathers an INI file, a SET file, registry entries, locale data and file details into a tabbed
 * dialog and mails the same content as a text report. The constructor builds the widgets and then
 * fills them through FillAll; file lines, registry values and file details pass through SecretMask
 * before they reach a memo, the tree or reportLines_. BuildReport later reads the memos and
 * reportLines_ instead of the sources, so a value masked on screen is masked in the mail as well.
 * AddKey works on the DiagnoseRegistry interface and so treats a store and the built-in shell
 * folder list alike.
 */
#include "service/diagnosis.h"

#include "base/dialogs.h"
#include "base/paths.h"
#include "platform/core/program.h"
#include "platform/core/shell_folders.h"
#include "platform/core/win1252.h"
#include "service/context_help.h"

#include <QBrush>
#include <QColor>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShortcut>
#include <QStandardItemModel>
#include <QTabWidget>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <sstream>

namespace varnis::service {

namespace {

// Stands alone in the SET memo when that file cannot be read.
constexpr const char* kNotInUse = "<<< Nicht in Verwendung. >>>";
constexpr const char* kLocaleError = "<Fehler>";
constexpr int kDiagnoseHelpContext = 3000;  // the manual's page of the dialog
constexpr const char* kOrtelanKey = "Software\\Ortelan";
constexpr const char* kExplorerKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer";
constexpr const char* kShellFoldersKey = "Shell Folders";
constexpr const char* kReportSeparator = "\r\n\n\n";
// The cells of a top-level row with children ($C0DCC0).
const QColor kMoneyGreen(0xC0, 0xDC, 0xC0);

std::string Lower(std::string_view text) {
  std::string out(text);
  // The lambda takes unsigned char because std::tolower is undefined for the negative values a
  // plain char can hold, as with the bytes of an umlaut in UTF-8.
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

std::string Trim(std::string_view text) {
  const auto begin = text.find_first_not_of(" \t");
  if (begin == std::string_view::npos) return {};
  const auto end = text.find_last_not_of(" \t");
  return std::string(text.substr(begin, end - begin + 1));
}

// The whole file, read as UTF-8 when it is, else as Windows-1252; nullopt
// when it cannot be read.
std::optional<std::string> ReadTextFile(const std::string& fileName) {
  if (fileName.empty() || !base::FileExistsChecked(fileName)) return std::nullopt;
  std::ifstream in(fileName, std::ios::binary);
  if (!in) return std::nullopt;
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration. The stream is binary, so line ends arrive unchanged and SplitLines has to deal
  // with them.
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return platform::DecodeLegacyText(bytes);
}

// The lines of a text split at CR LF, LF or CR; no empty last line for a
// text that ends with a line break.
QStringList SplitLines(const std::string& text) {
  QString all = QString::fromStdString(text);
  // CR LF has to go first; replacing the single CR before it would turn each CR LF into two
  // breaks. "a\r\nb\r" becomes "a\nb\n", splits into "a", "b" and an empty text, and loses that
  // last one. An empty text likewise ends as an empty list.
  all.replace(QLatin1String("\r\n"), QLatin1String("\n"));
  all.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  QStringList lines = all.split(QLatin1Char('\n'));
  if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
  return lines;
}

// The lines as a memo gives them: each line followed by CR LF.
std::string JoinLines(const QStringList& lines) {
  std::string out;
  for (const QString& line : lines) out += line.toStdString() + "\r\n";
  return out;
}

// One of the two filters that AddKey takes as plain function pointers; it accepts each subkey it
// is asked about.
bool IsAnySubKey(const std::string&) { return true; }
// Matches the words anywhere in the name and in any case, so "User Shell Folders" passes as well
// as "Shell Folders".
bool IsShellFolders(const std::string& name) {
  std::string upper = name;
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return upper.find("SHELL FOLDERS") != std::string::npos;
}

// The shell folders of this system in the names Windows gives them: the
// stand-in for the Explorer's "Shell Folders" key.
class ShellFolderKeys final : public DiagnoseRegistry {
 public:
  std::vector<std::string> SubKeys(std::string_view key) const override {
    if (key != kExplorerKey) return {};
    return {kShellFoldersKey};
  }
  // Answers only for the one path made of the Explorer key, a backslash and the subkey that
  // SubKeys reports; another key gives nullopt, which AddKey treats as a key without values. The
  // lines have the form "name=value", which both the mask and the tree split at "=".
  std::optional<std::vector<std::string>> ValueLines(std::string_view key) const override {
    if (key != std::string(kExplorerKey) + "\\" + kShellFoldersKey) return std::nullopt;
    static const std::pair<const char*, int> kFolders[] = {
        {"Desktop", platform::csidl::kDesktopDirectory},
        {"Personal", platform::csidl::kPersonal},
        {"AppData", platform::csidl::kAppData},
        {"Local AppData", platform::csidl::kLocalAppData},
        {"Common AppData", platform::csidl::kCommonAppData},
        {"Common Desktop", platform::csidl::kCommonDesktopDirectory},
        {"Common Documents", platform::csidl::kCommonDocuments},
        {"Templates", platform::csidl::kTemplates},
        {"My Pictures", platform::csidl::kMyPictures},
        {"My Music", platform::csidl::kMyMusic},
        {"My Video", platform::csidl::kMyVideo},
        {"Fonts", platform::csidl::kFonts},
    };
    std::vector<std::string> lines;
    for (const auto& [name, csidl] : kFolders) {
      const std::string path = platform::ShellFolderPath(csidl);
      // A folder the system has no path for is left out instead of appearing with an empty value.
      if (!path.empty()) lines.push_back(std::string(name) + "=" + path);
    }
    return lines;
  }
};

// The Windows locale identifier of a locale, for the locales the program
// meets; 0 when it has none.
int LocaleIdentifier(const QLocale& locale) {
  struct Entry {
    QLocale::Language language;
    QLocale::Territory territory;
    int id;
  };
  static const Entry kTable[] = {
      {QLocale::German, QLocale::Germany, 0x0407},
      {QLocale::German, QLocale::Austria, 0x0C07},
      {QLocale::German, QLocale::Switzerland, 0x0807},
      {QLocale::German, QLocale::Luxembourg, 0x1007},
      {QLocale::German, QLocale::Liechtenstein, 0x1407},
      {QLocale::English, QLocale::UnitedStates, 0x0409},
      {QLocale::English, QLocale::UnitedKingdom, 0x0809},
      {QLocale::French, QLocale::France, 0x040C},
      {QLocale::French, QLocale::Switzerland, 0x100C},
      {QLocale::Italian, QLocale::Italy, 0x0410},
      {QLocale::Italian, QLocale::Switzerland, 0x0810},
      {QLocale::Dutch, QLocale::Netherlands, 0x0413},
      {QLocale::Polish, QLocale::Poland, 0x0415},
      {QLocale::Czech, QLocale::CzechRepublic, 0x0405},
  };
  for (const Entry& e : kTable) {
    // Language and territory must both match. German in Switzerland gives 0x0807, while German in
    // a territory missing from the table gives 0, which LocaleReport prints as the error text.
    if (e.language == locale.language() && e.territory == locale.territory()) return e.id;
  }
  return 0;
}

QString OrError(const QString& value) {
  return value.isEmpty() ? QString::fromLatin1(kLocaleError) : value;
}

// One block of the locale report.
std::string LocaleBlock(const char* title, const QLocale& locale, const QString& code) {
  // The C locale and "any language" stand for no real language or country, so their names are
  // replaced by the error text. Date format and currency sign are still asked of the locale and
  // fall back one by one.
  const bool known = locale.language() != QLocale::C && locale.language() != QLocale::AnyLanguage;
  const QString english = known ? OrError(QLocale::territoryToString(locale.territory()))
                                : QString::fromLatin1(kLocaleError);
  const QString language = known ? OrError(locale.nativeLanguageName()) : QString::fromLatin1(kLocaleError);
  const QString country = known ? OrError(locale.nativeTerritoryName()) : QString::fromLatin1(kLocaleError);
  const QStringList lines{
      QString::fromLatin1(title),
      QStringLiteral("Sprach-Einstellungen:"),
      QStringLiteral("LänderCodeID: $") + code,
      QStringLiteral("Sprache: ") + language + QStringLiteral(" (") + english + QStringLiteral(")"),
      QStringLiteral("Land: ") + country + QStringLiteral(" (") + english + QStringLiteral(")"),
      QStringLiteral("Datumsformat: ") + OrError(locale.dateFormat(QLocale::ShortFormat)),
      QStringLiteral("Währungszeichen: ") + OrError(locale.currencySymbol()),
  };
  return lines.join(QLatin1String("\r\n")).toStdString() + "\r\n\r\n";
}

void ShowLines(QPlainTextEdit* memo, const QStringList& lines) {
  memo->setPlainText(lines.join(QLatin1Char('\n')));
}

// The reverse of ShowLines. An empty memo gives an empty list, since splitting an empty text would
// give one empty line and JoinLines would add a stray CR LF to the report.
QStringList Lines(const QPlainTextEdit* memo) {
  const QString text = memo->toPlainText();
  return text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n'));
}

QPlainTextEdit* NewMemo(QWidget* parent) {
  auto* memo = new QPlainTextEdit(parent);
  memo->setReadOnly(true);
  // Without wrapping, one line of the file stays one row in the memo, however long it is.
  memo->setLineWrapMode(QPlainTextEdit::NoWrap);
  return memo;
}

// The resources label: a click asks for the line again.
class ClickLabel final : public QLabel {
 public:
  using QLabel::QLabel;
  std::function<void()> onClick;

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override {
    QLabel::mouseReleaseEvent(event);
    // The base class handles the event first; then only the left button calls onClick, and an
    // unset onClick is skipped because calling an empty std::function throws.
    if (onClick && event->button() == Qt::LeftButton) onClick();
  }
};

}  // namespace

// --- SecretMask ----------------------------------------------------------

SecretMask::SecretMask(std::vector<std::string> extraKeys, std::vector<std::string> values) {
  keys_ = {"updateftpuser", "updateftppassword", "updatedownloadfolder"};
  for (const std::string& key : extraKeys) keys_.push_back(Lower(Trim(key)));
  for (std::string& value : values) {
    // Values under four bytes are dropped: MaskLine searches for values anywhere in a line, and a
    // text as short as "ab" would blot out parts of unrelated words.
    if (value.size() >= 4) values_.push_back(std::move(value));
  }
  // The longest first, so that a secret holding another is hidden whole.
  std::sort(values_.begin(), values_.end(),
            [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
}

// A name is secret when it contains one of the four password words or equals a stored key.
// "MailPassword2" is caught by the word "password"; " UpdateFtpUser " is caught by equality after
// trimming and lowering, but "UpdateFtpUser2" is not. An empty name is not secret, so an empty
// extra key has no effect.
bool SecretMask::IsSecretKey(std::string_view name) const {
  const std::string key = Lower(Trim(name));
  if (key.empty()) return false;
  for (const char* word : {"password", "passwort", "passwd", "pwd"}) {
    if (key.find(word) != std::string::npos) return true;
  }
  return std::find(keys_.begin(), keys_.end(), key) != keys_.end();
}

// Works in two passes: first the whole value goes if the line's name is secret, then known secret
// values are replaced wherever they still occur. The second pass catches a secret that stands
// under a harmless name, in a path or in a line without any name.
std::string SecretMask::MaskLine(std::string_view line) const {
  std::string out(line);
  static constexpr std::string_view kSetSeparator = " #@# ";
  size_t valueStart = std::string::npos;
  // The SET separator takes precedence over "=". In "Path #@# a=b" the name is "Path", not "Path
  // #@# a"; once the separator is found, "=" is not looked at.
  if (const size_t set = line.find(kSetSeparator); set != std::string_view::npos) {
    if (IsSecretKey(line.substr(0, set))) valueStart = set + kSetSeparator.size();
  } else if (const size_t eq = line.find('='); eq != std::string_view::npos) {
    if (IsSecretKey(line.substr(0, eq))) valueStart = eq + 1;
  }
  // The name and its separator stay readable, so "UpdateFtpUser=abc" becomes "UpdateFtpUser="
  // followed by the mask.
  if (valueStart != std::string::npos) out = out.substr(0, valueStart) + kMaskedValue;
  for (const std::string& value : values_) {
    // The search resumes behind the inserted mask. Starting again at `at` would loop forever if a
    // secret value happened to be part of the mask text itself.
    for (size_t at = out.find(value); at != std::string::npos;
         at = out.find(value, at + std::string_view(kMaskedValue).size())) {
      out.replace(at, value.size(), kMaskedValue);
    }
  }
  return out;
}

// --- TOT_DiagnoseDlg -----------------------------------------------------

bool TOT_DiagnoseDlg::Execute() const {
  // The form lives on the stack for the length of the modal call, so each call builds it anew and
  // reads all sources again.
  TfrmDiagnose form(*this);
  base::SetModalPopupParent(form);
  return base::ShowDialogModal(form) == base::mrOk;
}

// --- TfrmDiagnose --------------------------------------------------------

TfrmDiagnose::TfrmDiagnose(const TOT_DiagnoseDlg& settings, QWidget* parent)
    : QDialog(parent), settings_(settings), mask_(settings.SecretKeys, settings.SecretValues) {
  setObjectName(QStringLiteral("frmDiagnose"));
  // The help number is kept as a property of the dialog; the F1 shortcut below passes the form
  // itself with context 0.
  setProperty(kHelpContextPropertyName, kDiagnoseHelpContext);
  setWindowTitle(settings.Caption);
  resize(640, 520);

  pcDiagnose_ = new QTabWidget(this);
  pcDiagnose_->setObjectName(QStringLiteral("pcDiagnose"));

  auto* tsIniFile = new QWidget;
  tsIniFile->setObjectName(QStringLiteral("tsIniFile"));
  auto* iniLayout = new QVBoxLayout(tsIniFile);
  iniLayout->addWidget(new QLabel(QStringLiteral("INI-Datei:")));
  memIniFile_ = NewMemo(tsIniFile);
  memIniFile_->setObjectName(QStringLiteral("memIniFile"));
  iniLayout->addWidget(memIniFile_, 1);
  iniLayout->addWidget(new QLabel(QStringLiteral("SET-Datei:")));
  memSetFile_ = NewMemo(tsIniFile);
  memSetFile_->setObjectName(QStringLiteral("memSetFile"));
  iniLayout->addWidget(memSetFile_, 1);
  pcDiagnose_->addTab(tsIniFile, QStringLiteral("INI-Datei"));

  auto* tsRegistry = new QWidget;
  tsRegistry->setObjectName(QStringLiteral("tsRegistry"));
  auto* registryLayout = new QVBoxLayout(tsRegistry);
  tlRegistry_ = new QTreeView(tsRegistry);
  tlRegistry_->setObjectName(QStringLiteral("tlRegistry"));
  registryModel_ = new QStandardItemModel(0, 2, this);
  registryModel_->setHorizontalHeaderLabels({QStringLiteral("Schlüssel"), QStringLiteral("Wert")});
  tlRegistry_->setModel(registryModel_);
  tlRegistry_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  tlRegistry_->header()->resizeSection(0, 260);
  registryLayout->addWidget(tlRegistry_);
  pcDiagnose_->addTab(tsRegistry, QStringLiteral("Registry Einträge"));

  tsFileInfo_ = new QWidget;
  tsFileInfo_->setObjectName(QStringLiteral("tsFileInfo"));
  auto* fileInfoLayout = new QVBoxLayout(tsFileInfo_);
  memFileInfo_ = NewMemo(tsFileInfo_);
  memFileInfo_->setObjectName(QStringLiteral("memFileInfo"));
  fileInfoLayout->addWidget(memFileInfo_);
  pcDiagnose_->addTab(tsFileInfo_, QStringLiteral("Datei-Informationen"));

  auto* resources = new ClickLabel(this);
  resources->onClick = [this] { ShowSystemResources(); };
  lblSystemResourcen_ = resources;
  lblSystemResourcen_->setObjectName(QStringLiteral("lblSystemResourcen"));

  auto* btnClose = new QPushButton(QStringLiteral("&Schließen"), this);
  btnClose->setObjectName(QStringLiteral("btnClose"));
  connect(btnClose, &QPushButton::clicked, this, &QDialog::reject);

  btnEMail_ = new QPushButton(QStringLiteral("&eMail senden"), this);
  btnEMail_->setObjectName(QStringLiteral("btnEMail"));
  // Keeps Enter from choosing this button as the dialog's default; btnClose keeps the auto-default
  // that Qt gives push buttons in a dialog.
  btnEMail_->setAutoDefault(false);
  auto* pmEMAIL = new QMenu(btnEMail_);
  pmEMAIL->setObjectName(QStringLiteral("pmEMAIL"));
  QAction* diagnosisMail = pmEMAIL->addAction(QStringLiteral("Diagnose eMail senden"));
  diagnosisMail->setObjectName(QStringLiteral("DiagnoseeMailsenden1"));
  connect(diagnosisMail, &QAction::triggered, this, [this] { SendDiagnosisMail(); });
  QAction* improvementMail = pmEMAIL->addAction(QStringLiteral("Programmverbesserung eMail senden"));
  improvementMail->setEnabled(false);
  btnEMail_->setMenu(pmEMAIL);

  auto* bottom = new QHBoxLayout;
  bottom->addWidget(lblSystemResourcen_, 1);
  bottom->addWidget(btnEMail_);
  bottom->addWidget(btnClose);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(pcDiagnose_, 1);
  layout->addLayout(bottom);

  auto* help = new QShortcut(QKeySequence(Qt::Key_F1), this);
  connect(help, &QShortcut::activated, this, [this] { ShowServiceHelp(this, 0); });

  // Has to come last, because the fill methods write into the memos, the tree, the model and the
  // label created above without checking them for null.
  FillAll();
}

TfrmDiagnose::~TfrmDiagnose() = default;

void TfrmDiagnose::FillAll() {
  FillPages();
  ShowSystemResources();
  FillFileInfo();
  pcDiagnose_->setCurrentIndex(0);
}

void TfrmDiagnose::FillPages() {
  QStringList ini;
  if (const auto text = ReadTextFile(settings_.IniFile)) {
    for (const QString& line : SplitLines(*text)) {
      ini << QString::fromStdString(mask_.MaskLine(line.toStdString()));
    }
  }
  ini.prepend(QStringLiteral("; ") + QString::fromStdString(settings_.IniFile));
  ShowLines(memIniFile_, ini);

  // Stands before the SET part because that part returns early when its file cannot be read;
  // placed after it, the registry page would stay empty in that case.
  FillRegistryTree();

  const auto set = ReadTextFile(settings_.SetFile);
  if (!set) {
    ShowLines(memSetFile_, {QString::fromLatin1(kNotInUse)});
    return;
  }
  QStringList lines;
  lines << QStringLiteral("; ") + QString::fromStdString(settings_.SetFile);
  for (const QString& line : SplitLines(*set)) {
    lines << QString::fromStdString(mask_.MaskLine(line.toStdString()));
  }
  // These lines are not part of the SET file. They show what the path variables resolve to on this
  // workstation, so that paths in the file can be followed.
  lines << QStringLiteral("%APPL%=") + QString::fromStdString(base::ExpandPathVariables("%APPL%", ""));
  lines << QStringLiteral("%TEMP%=") + QString::fromStdString(base::ExpandPathVariables("%TEMP%", ""));
  lines << QStringLiteral("%LOCALSET%=") +
               QString::fromStdString(base::ExpandPathVariables("%LOCALSET%", ""));
  ShowLines(memSetFile_, lines);
}

std::vector<std::string> StoreDiagnoseRegistry::SubKeys(std::string_view key) const {
  return store_.SubKeyNames(key);
}

// Passes on the difference between a key without an answer (nullopt) and a key with no values
// (empty list). Name and value are joined with "=" so that MaskLine can recognise a secret by its
// name.
std::optional<std::vector<std::string>> StoreDiagnoseRegistry::ValueLines(std::string_view key) const {
  const auto values = store_.KeyValues(key);
  if (!values) return std::nullopt;
  std::vector<std::string> lines;
  for (const auto& [name, value] : *values) lines.push_back(name + "=" + value);
  return lines;
}

// Adds each wanted direct subkey of `key` with its values, one level deep, to rows_ for the tree
// and to reportLines_ for the mail. A value row must directly follow the row of its subkey, since
// BuildTree finds the parent by this order.
void TfrmDiagnose::AddKey(std::string_view key, bool (*wanted)(const std::string& name),
                          const DiagnoseRegistry& registry) {
  const std::vector<std::string> subKeys = registry.SubKeys(key);
  for (size_t i = 0; i < subKeys.size(); ++i) {
    const std::string& name = subKeys[i];
    if (!wanted(name)) continue;
    // A ParentIndex of -1 marks a top-level row. The row number is the position among all subkeys,
    // skipped ones included, and it starts at 0 again with each call, so it is not unique once two
    // keys have been added.
    rows_.push_back({static_cast<int>(i), -1, name, {}});
    reportLines_ << QString::fromStdString(name);
    const auto values = registry.ValueLines(std::string(key) + "\\" + name);
    if (!values) continue;
    for (size_t j = 0; j < values->size(); ++j) {
      // Masking comes before the split, so the tree and the report share the same masked text.
      const std::string line = mask_.MaskLine((*values)[j]);
      reportLines_ << QStringLiteral("      ") + QString::fromStdString(line);
      const size_t eq = line.find('=');
      // The second value of subkey 2 gets number 2000 and ParentIndex 2. The split is at the first
      // "=", so "A=b=c" gives key "A" and value "b=c"; a line without "=" becomes a key with an
      // empty value.
      rows_.push_back({static_cast<int>((j + 1) * 1000), static_cast<int>(i), line.substr(0, eq),
                       eq == std::string::npos ? std::string() : line.substr(eq + 1)});
    }
  }
}

void TfrmDiagnose::FillRegistryTree() {
  rows_.clear();
  // Assigning the heading also discards the lines of an earlier fill, just as rows_ is cleared;
  // otherwise a second fill would list the entries twice.
  reportLines_ = {QString(), QStringLiteral("Registry"), QStringLiteral("--------"), QString()};
  tlRegistry_->setEnabled(false);
  if (settings_.Registry) AddKey(kOrtelanKey, IsAnySubKey, *settings_.Registry);
  // The shell folders are added even when the settings carry no registry. The temporary is enough,
  // because AddKey copies the texts and keeps no reference to it.
  AddKey(kExplorerKey, IsShellFolders, ShellFolderKeys());
  reportLines_ << QString() << QString();
  BuildTree();
  tlRegistry_->setEnabled(true);
  tlRegistry_->expandAll();
  if (registryModel_->rowCount() > 0) tlRegistry_->setCurrentIndex(registryModel_->index(0, 0));
}

void TfrmDiagnose::BuildTree() {
  // Removing the rows keeps the column captions set in the constructor, which clear() would delete
  // along with them.
  registryModel_->removeRows(0, registryModel_->rowCount());
  QStandardItem* top = nullptr;
  for (const RegistryRow& row : rows_) {
    QList<QStandardItem*> cells{new QStandardItem(QString::fromStdString(row.Key)),
                                new QStandardItem(QString::fromStdString(row.Value))};
    // Rows hang under the latest top-level item; the ParentIndex is tested only for -1. A value
    // row arriving before any key would become a top-level row itself instead of using a null
    // parent.
    if (row.ParentIndex == -1 || top == nullptr) {
      registryModel_->appendRow(cells);
      top = cells.front();
    } else {
      top->appendRow(cells);
    }
  }
  // Top-level rows with children stand out.
  for (int r = 0; r < registryModel_->rowCount(); ++r) {
    // The children belong to the item in column 0, so that one is asked, and then both cells of
    // the row are coloured.
    if (!registryModel_->item(r, 0)->hasChildren()) continue;
    for (int c = 0; c < 2; ++c) registryModel_->item(r, c)->setBackground(QBrush(kMoneyGreen));
  }
}

void TfrmDiagnose::ShowSystemResources() {
  // This system reports no free-resource percentages (as NT-based Windows
  // did not), so the line stays empty.
  lblSystemResourcen_->clear();
}

// Puts the locale report before the file details. Without file details the tab is hidden, yet the
// memo is filled all the same, and BuildReport still mails the locale data from it. A list that is
// present but empty keeps the tab visible.
void TfrmDiagnose::FillFileInfo() {
  QStringList lines;
  if (settings_.FileInfo) {
    for (const std::string& line : *settings_.FileInfo) {
      lines << QString::fromStdString(mask_.MaskLine(line));
    }
  }
  const std::string locale = LocaleReport(QLocale::system(), QLocale::system());
  lines = SplitLines(locale) + lines;
  ShowLines(memFileInfo_, lines);
  pcDiagnose_->setTabVisible(pcDiagnose_->indexOf(tsFileInfo_), settings_.FileInfo.has_value());
}

std::string TfrmDiagnose::LocaleReport(const QLocale& threadLocale, const QLocale& userLocale) {
  const int id = LocaleIdentifier(threadLocale);
  // Four hexadecimal digits, padded with zeros and in capitals: 0x0C07 for Austria prints as
  // "0C07", and the block puts "$" before it.
  const QString code = id == 0 ? QString::fromLatin1(kLocaleError)
                               : QStringLiteral("%1").arg(id, 4, 16, QLatin1Char('0')).toUpper();
  // The user default locale answers by its fixed identifier.
  return LocaleBlock("GTL:", threadLocale, code) + LocaleBlock("LUD:", userLocale, QStringLiteral("0400"));
}

// Order of the parts: header text, INI file, SET file, file information, registry. The separators
// are written even when a part is empty or the header cannot be read, so the sections keep their
// places.
std::string TfrmDiagnose::BuildReport() const {
  std::string report;
  const std::string header =
      settings_.ReportHeaderFile.empty()
          ? base::ExpandPathVariables("%APPL%", platform::ProgramFileName() + ".ihs")
          : settings_.ReportHeaderFile;
  if (const auto text = ReadTextFile(header)) report += *text;
  report += kReportSeparator;
  report += JoinLines(Lines(memIniFile_));
  report += kReportSeparator;
  report += JoinLines(Lines(memSetFile_));
  report += kReportSeparator;
  report += JoinLines(Lines(memFileInfo_));
  report += kReportSeparator;
  report += JoinLines(reportLines_);
  return report;
}

void TfrmDiagnose::SendDiagnosisMail() {
  MailMessage mail;
  // An empty Recipient falls back to SupportAddress; either text may name several recipients,
  // which SplitRecipients separates.
  mail.recipients = SplitRecipients(settings_.Recipient.empty() ? settings_.SupportAddress
                                                                : settings_.Recipient);
  mail.subject = "Diagnose Report";
  mail.body = BuildReport();
  SendMailOrWarn(settings_.MailProgram, std::move(mail), "Diagnose-Report.txt",
                 base::TMsgDlgType::mtWarning);
}

QStringList TfrmDiagnose::IniLines() const { return Lines(memIniFile_); }
QStringList TfrmDiagnose::SetLines() const { return Lines(memSetFile_); }
QStringList TfrmDiagnose::FileInfoLines() const { return Lines(memFileInfo_); }

}  // namespace varnis::service
