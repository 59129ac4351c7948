/*
 * Builds two dialogs: the options dialog with its side navigation and three pages, and a small one
 * that asks for a CD data folder. The options dialog fills its widgets from the settings, connects
 * the signals and leaves the settings alone until OK copies the widgets back. The colour scheme is
 * the exception: it is applied to the main window as soon as it is chosen and put back by Cancel
 * or Escape. A new data folder is tried out in the shared directory object, which is restored
 * before the user is asked anything. Message boxes and folder pickers are reached through hooks,
 * so a caller can replace them.
 */
#include "app/options_dialog.h"

#include "app/global_helpers.h"
#include "app/main_window.h"
#include "app/settings.h"
#include "base/dialog_style.h"
#include "base/dialogs.h"
#include "base/paths.h"
#include "controls/container.h"
#include "controls/taskpane_label.h"
#include "platform/ui/qt_color.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QKeyEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include <charconv>

namespace varnis::app {

using controls::TmxContainer;
using platform::ToQColor;

namespace {

const char* const kPageCaptions[] = {"Programmeinstellungen", "Pfadeinstellungen", "Service"};

// Fills only the hooks the caller left unset, so both dialogs can call messageDlg and browseFolder
// without testing them first. An empty mount table counts as unset and is replaced by kMountTable.
TOptionsHooks WithDefaults(TOptionsHooks hooks) {
  if (!hooks.messageDlg)
    hooks.messageDlg = [](const QString& text, base::TMsgDlgType type, base::TMsgDlgButtons buttons) {
      return base::MessageDlg(text, type, buttons);
    };
  if (!hooks.browseFolder)
    hooks.browseFolder = [](const QString& start, const QString& status) {
      // Qt returns an empty string when the picker is cancelled. The callers test for that and
      // keep the text they had, so a replacement hook has to report a cancel in the same way.
      return QFileDialog::getExistingDirectory(nullptr, status, start);
    };
  if (hooks.mountTable.empty()) hooks.mountTable = std::string(kMountTable);
  return hooks;
}

// The box comes back without a layout. The caller has to install one on it before adding content.
QGroupBox* Group(QWidget* parent, const char* caption, QVBoxLayout* column) {
  auto* group = new QGroupBox(QString::fromUtf8(caption), parent);
  column->addWidget(group);
  return group;
}

// A folder edit with its one browse button ("Pfadauswahl").
QHBoxLayout* FolderEdit(QWidget* parent, QLineEdit*& edit, QPushButton*& button, const char* name) {
  // The row is created without a parent, so the caller must add it to a layout that takes
  // ownership. The two widgets belong to parent from the start and are handed back through the
  // reference arguments.
  auto* row = new QHBoxLayout;
  edit = new QLineEdit(parent);
  edit->setObjectName(QLatin1String(name));
  button = new QPushButton(QStringLiteral("Pfadauswahl"), parent);
  // The button's object name is derived from the edit's: "bedBGInfoPath" gives
  // "bedBGInfoPathBrowse". Renaming an edit therefore renames its button as well.
  button->setObjectName(QStringLiteral("%1Browse").arg(QLatin1String(name)));
  row->addWidget(edit, 1);
  row->addWidget(button);
  return row;
}

QLabel* Wrapped(QWidget* parent, const QString& text) {
  auto* label = new QLabel(text, parent);
  label->setWordWrap(true);
  return label;
}

}  // namespace

// Reads the whole trimmed text as one decimal number and falls back to 60 for anything else. "05"
// gives 5, while "15 s", "+5" and an empty field give 60.
int ParseRefreshRate(const QString& text) {
  const std::string digits = text.trimmed().toStdString();
  int value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // from_chars stops quietly at the first character that is not a digit, so the end pointer has to
  // be compared too. Without that test "15 s" would be read as 15.
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) return 60;
  return value;
}

// Brings a folder into a form meant for comparing, not for storing or showing. If the folder does
// not exist, "D:\Data\x\..\" becomes "D:/Data".
QString ComparableFolder(const QString& folder) {
  QString path = QDir::cleanPath(QString(folder).replace(QLatin1Char('\\'), QLatin1Char('/')));
  // For an existing folder this also resolves symbolic links, so two routes to the same place
  // compare equal. For a missing one Qt returns an empty string, and the cleaned text is kept
  // instead.
  const QString canonical = QFileInfo(path).canonicalFilePath();
  if (!canonical.isEmpty()) path = canonical;
  while (path.size() > 1 && path.endsWith(QLatin1Char('/'))) path.chop(1);
  return path;
}

// ---- TfrmOptions ---------------------------------------------------------------------------

TfrmOptions::TfrmOptions(TfrmHaupt& main, TOT_Einstellungen& settings, TOptionsHooks hooks, QWidget* parent)
    : QDialog(parent != nullptr ? parent : &main), main_(main), settings_(settings),
      hooks_(WithDefaults(std::move(hooks))) {
  // The widgets are built first, then filled from the settings, and the signals are connected
  // last. Keep that order when adding a field, because the later blocks use the member pointers
  // set by the earlier ones.
  setObjectName(QStringLiteral("frmOptions"));
  setWindowTitle(QStringLiteral("Varnis Optionen"));
  setSizeGripEnabled(false);

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 8);
  auto* body = new QHBoxLayout;
  body->setSpacing(0);
  outer->addLayout(body, 1);

  mxcMenu = new TmxContainer(this);
  mxcMenu->setObjectName(QStringLiteral("mxcMenu"));
  mxcMenu->setFixedWidth(210);
  navLayout_ = new QVBoxLayout(mxcMenu);
  navLayout_->setContentsMargins(4, 8, 4, 8);
  navLayout_->setSpacing(2);
  body->addWidget(mxcMenu);

  auto* client = new QWidget(this);
  auto* clientColumn = new QVBoxLayout(client);
  clientColumn->setContentsMargins(10, 8, 10, 0);
  auto* header = new QHBoxLayout;
  auto* headerImage = new QLabel(client);
  headerImage->setObjectName(QStringLiteral("mxiHeader"));
  headerImage->setPixmap(style()->standardIcon(QStyle::SP_FileDialogDetailedView).pixmap(24, 24));
  lblHeader = new QLabel(client);
  lblHeader->setObjectName(QStringLiteral("lblHeader"));
  header->addWidget(headerImage);
  header->addWidget(lblHeader, 1);
  clientColumn->addLayout(header);
  pcOptions = new QStackedWidget(client);
  pcOptions->setObjectName(QStringLiteral("pcOptions"));
  clientColumn->addWidget(pcOptions, 1);
  body->addWidget(client, 1);

  // Page 0: program settings.
  auto* program = new QWidget(pcOptions);
  // The title of a page is never shown as a window title. It stores the caption that
  // BuildNavButtons puts on the button and NavButtonClick puts in the header, so a page without
  // one would get a blank button.
  program->setWindowTitle(QString::fromUtf8(kPageCaptions[0]));
  auto* programColumn = new QVBoxLayout(program);
  {
    QGroupBox* look = Group(program, "Darstellung", programColumn);
    auto* grid = new QGridLayout(look);
    grid->addWidget(new QLabel(QStringLiteral("Farbschema"), look), 0, 0);
    cbSkins = new QComboBox(look);
    cbSkins->setObjectName(QStringLiteral("cbSkins"));
    grid->addWidget(cbSkins, 0, 1);
    grid->setColumnStretch(2, 1);

    QGroupBox* general = Group(program, "Allgemein", programColumn);
    auto* g = new QGridLayout(general);
    g->addWidget(new QLabel(QStringLiteral("DB-Refresh Rate / s"), general), 0, 0);
    dxDBRefreshRate = new QComboBox(general);
    dxDBRefreshRate->setObjectName(QStringLiteral("dxDBRefreshRate"));
    // Being editable, the combo accepts numbers outside the list, and its text can be anything.
    // That is why bbtOKClick sends it through ParseRefreshRate.
    dxDBRefreshRate->setEditable(true);
    dxDBRefreshRate->addItems({"60", "45", "30", "15", "10", "05"});
    dxDBRefreshRate->setToolTip(QStringLiteral(
        "Auswahl der DB-Refresh-Rate|Hiermit wählen Sie aus, in welchen Zeitabständen das Programm prüft, ob evtl. "
        "neuere Daten von anderen Usern vorliegen, welche dann mit der Refresh-Taste eingelesen werden können."));
    g->addWidget(dxDBRefreshRate, 0, 1);
    dxBestCheck = new QCheckBox(QStringLiteral("Bestimmungen autom. markieren"), general);
    dxBestCheck->setObjectName(QStringLiteral("dxBestCheck"));
    dxBestCheck->setToolTip(QStringLiteral(
        "Markiert autom. immer alle Bestimmungen|Hiermit legen Sie fest, daß vor der Übergabe von Daten an Keldra "
        "immer alle Bestimmungen zur ausgewählten Gefährdung markiert und übergeben werden."));
    dxRegelWCheck = new QCheckBox(QStringLiteral("Regelwerke autom. markieren"), general);
    dxRegelWCheck->setObjectName(QStringLiteral("dxRegelWCheck"));
    dxRegelWCheck->setToolTip(QStringLiteral(
        "Markiert autom. immer alle Regelwerke|Hiermit legen Sie fest, daß vor der Übergabe von Daten an Keldra "
        "immer alle Regelwerke zur ausgewählten Lösung markiert und übergeben werden."));
    dxTransferBeep = new QCheckBox(QStringLiteral("Beep bei Übergabe an Keldra"), general);
    dxTransferBeep->setObjectName(QStringLiteral("dxTransferBeep"));
    dxTransferBeep->setToolTip(
        QStringLiteral("Erzeugt einen Bestätigungston, wenn die Daten korrekt an Keldra übergeben wurden."));
    g->addWidget(dxBestCheck, 1, 0, 1, 2);
    g->addWidget(dxRegelWCheck, 2, 0, 1, 2);
    g->addWidget(dxTransferBeep, 3, 0, 1, 2);
    g->addWidget(Wrapped(general, QStringLiteral("Vorgabe für die Höhe und Breite der Grafik Symbole, die beim "
                                                 "Einfügen in Keldra benutzt wird.")),
                 4, 0, 1, 4);
    g->addWidget(new QLabel(QStringLiteral("Grafik Höhe"), general), 5, 0);
    dxSymbolHeight = new QSpinBox(general);
    dxSymbolHeight->setObjectName(QStringLiteral("dxSymbolHeight"));
    // Zero has to stay in the range because typing in one size sets the other to 0. setValue
    // clamps to these limits, so a stored 1200 would show as 1000 and be saved as 1000 on OK.
    dxSymbolHeight->setRange(0, 1000);
    dxSymbolHeight->setSuffix(QStringLiteral(" mm"));
    g->addWidget(dxSymbolHeight, 5, 1);
    g->addWidget(new QLabel(QStringLiteral("Grafik Breite"), general), 5, 2);
    dxSymbolWidth = new QSpinBox(general);
    dxSymbolWidth->setObjectName(QStringLiteral("dxSymbolWidth"));
    dxSymbolWidth->setRange(0, 1000);
    dxSymbolWidth->setSuffix(QStringLiteral(" mm"));
    g->addWidget(dxSymbolWidth, 5, 3);
    g->setColumnStretch(4, 1);

    QGroupBox* cd = Group(program, "BG BAU Info-CD", programColumn);
    auto* c = new QVBoxLayout(cd);
    c->addWidget(new QLabel(QStringLiteral("Pfad zu dem BG BAU Info-CD \"..\\Daten\" Verzeichnis"), cd));
    c->addLayout(FolderEdit(cd, bedBGInfoPath, btnBGInfoPath, "bedBGInfoPath"));
    programColumn->addStretch(1);
  }
  // Pages are numbered by the order in which they are added here. The separator string, the icons
  // in BuildNavButtons and the call to SelectPage all rely on those indices, so a page inserted in
  // between shifts them.
  pcOptions->addWidget(program);

  // Page 1: paths.
  auto* paths = new QWidget(pcOptions);
  paths->setWindowTitle(QString::fromUtf8(kPageCaptions[1]));
  auto* pathsColumn = new QVBoxLayout(paths);
  {
    QGroupBox* data = Group(paths, "Globales Datenverzeichnis", pathsColumn);
    auto* d = new QVBoxLayout(data);
    d->addWidget(Wrapped(data, QStringLiteral(
                                   "Dateipfad zu den Datenbank Dateien und den globalen Einstellungen. Ändern sie "
                                   "diesen Pfad, wenn Sie die Datenbank auf einem freigegebenen Pfad z.B. auf einem "
                                   "Server gespeichert haben.")));
    d->addWidget(new QLabel(QStringLiteral("Globales Datenverzeichnis"), data));
    d->addLayout(FolderEdit(data, bedGlobalDataPath, btnGlobalDataPath, "bedGlobalDataPath"));
    mxcAdminNeeded = new TmxContainer(paths);
    mxcAdminNeeded->setObjectName(QStringLiteral("mxcAdminNeeded"));
    auto* notice = new QHBoxLayout(mxcAdminNeeded);
    notice->setContentsMargins(8, 8, 8, 8);
    auto* shield = new QLabel(mxcAdminNeeded);
    shield->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(32, 32));
    notice->addWidget(shield);
    notice->addWidget(Wrapped(mxcAdminNeeded,
                              QStringLiteral("Sie verfügen nicht über die notwendigen Rechte um dieses Verzeichnis "
                                             "zu ändern. Bitte wenden Sie sich an Ihren Administrator oder führen "
                                             "Sie Varnis als Administrator aus!")),
                      1);
    mxcAdminNeeded->setMinimumHeight(60);
    pathsColumn->addWidget(mxcAdminNeeded);
    pathsColumn->addStretch(1);
  }
  pcOptions->addWidget(paths);

  // Page 2: service.
  auto* service = new QWidget(pcOptions);
  service->setWindowTitle(QString::fromUtf8(kPageCaptions[2]));
  auto* serviceColumn = new QVBoxLayout(service);
  // Creates one row with a button and its description and stores the button in the member passed
  // as target. The connections at the end of the constructor use those members, so each group must
  // exist by then.
  auto serviceGroup = [&](const char* caption, const char* button, const char* text, QPushButton*& target) {
    QGroupBox* group = Group(service, caption, serviceColumn);
    auto* row = new QHBoxLayout(group);
    target = new QPushButton(QString::fromUtf8(button), group);
    target->setMinimumWidth(150);
    row->addWidget(target);
    row->addWidget(new QLabel(QString::fromUtf8(text), group), 1);
  };
  serviceGroup("Info", "Inf&o", "Produktinfo zu Varnis.", btnInfo);
  serviceGroup("Diagnose", "&Diagnose", "Diagnostizieren und beheben Sie Probleme.", btnDiagnose);
  serviceGroup("Updates herunterladen", "Auf &Updates überprüfen",
               "Laden Sie die neuesten Versionen von Varnis herunter.", btnUpdates);
  serviceColumn->addStretch(1);
  pcOptions->addWidget(service);

  auto* buttons = new QHBoxLayout;
  buttons->setContentsMargins(10, 0, 10, 0);
  buttons->addStretch(1);
  bbtOK = new QPushButton(QStringLiteral("OK"), this);
  bbtOK->setObjectName(QStringLiteral("bbtOK"));
  // Enter presses OK even while a text field has the focus, which matters for the pending check in
  // bbtOKClick.
  bbtOK->setDefault(true);
  bbtCancel = new QPushButton(QStringLiteral("Abbrechen"), this);
  bbtCancel->setObjectName(QStringLiteral("bbtCancel"));
  buttons->addWidget(bbtOK);
  buttons->addWidget(bbtCancel);
  outer->addLayout(buttons);

  // FormCreate.
  BuildNavButtons(QStringLiteral(";2;"));
  SelectPage(0);
  // The scheme is remembered before the user can pick another. bbtCancelClick applies this name
  // again.
  initialSkin_ = main_.CurrentSkinName();
  QStringList skins;
  main_.GetSkinNames(skins);
  skins.sort();
  cbSkins->addItems(skins);
  cbSkins->setMaxVisibleItems(static_cast<int>(skins.size()));
  cbSkins->setCurrentText(initialSkin_);
  // In an editable combo setCurrentText writes the text even when no item matches. A stored 5
  // therefore appears as "5" although the list holds "05", and both parse to the same value.
  dxDBRefreshRate->setCurrentText(QString::number(settings_.DBRefRate));
  dxBestCheck->setChecked(settings_.BestCheck);
  dxRegelWCheck->setChecked(settings_.RegelwCheck);
  dxTransferBeep->setChecked(settings_.TransferBeep);
  dxSymbolHeight->setValue(settings_.SymbolHeight);
  dxSymbolWidth->setValue(settings_.SymbolWidth);
  // The field shows the expanded path, not the variable, and bbtOKClick expands it again to find
  // out whether the user changed it.
  bedGlobalDataPath->setText(ExpandedGlobalData());
  bedBGInfoPath->setText(QString::fromStdString(settings_.HBGInfoPath));
  // Write access to the settings file decides whether the data folder may be changed. Without it
  // the edit and its button are both disabled and the notice about missing rights appears. The two
  // controls must be switched together, or the picker could still fill a locked field.
  const bool setWritable = base::FileWritable(settings_.SetFile);
  mxcAdminNeeded->setVisible(!setWritable);
  bedGlobalDataPath->setEnabled(setWritable);
  btnGlobalDataPath->setEnabled(setWritable);
  ApplyColors();

  // textActivated is sent only for a choice made by the user. Setting the current text from code,
  // as above, does not apply a scheme.
  QObject::connect(cbSkins, &QComboBox::textActivated, this, [this](const QString& name) { SkinChosen(name); });
  // At most one of the two sizes is non-zero after typing.
  QObject::connect(dxSymbolHeight, &QSpinBox::valueChanged, this, [this](int value) {
    // The focus test limits this to the box the user is working in. A stored pair such as 20 and
    // 30 is therefore loaded unchanged, but typing 15 as the height sets the width to 0. Setting
    // the other box to 0 cannot bounce back, since its handler requires a value above 0.
    if (dxSymbolHeight->hasFocus() && value > 0) dxSymbolWidth->setValue(0);
  });
  QObject::connect(dxSymbolWidth, &QSpinBox::valueChanged, this, [this](int value) {
    if (dxSymbolWidth->hasFocus() && value > 0) dxSymbolHeight->setValue(0);
  });
  QObject::connect(btnBGInfoPath, &QPushButton::clicked, this, [this] {
    const QString chosen = hooks_.browseFolder(bedBGInfoPath->text(), QStringLiteral("Wählen Sie den Pfad zur BG-Info CD."));
    if (!chosen.isEmpty()) bedBGInfoPath->setText(chosen);
  });
  QObject::connect(btnGlobalDataPath, &QPushButton::clicked, this, [this] {
    const QString chosen =
        hooks_.browseFolder(bedGlobalDataPath->text(), QStringLiteral("Wählen Sie den globalen Datenpfad."));
    // The picked folder goes through the check first, and the field receives whatever that
    // returns, which is the current path if the user declines. setText also clears the modified
    // mark, so leaving the field later does not ask a second time.
    if (!chosen.isEmpty()) bedGlobalDataPath->setText(CheckGlobalDataPath(chosen));
  });
  // The filter is needed to see the edit gain and lose the focus; eventFilter relies on both
  // events.
  bedGlobalDataPath->installEventFilter(this);
  QObject::connect(bbtOK, &QPushButton::clicked, this, [this] { bbtOKClick(); });
  QObject::connect(bbtCancel, &QPushButton::clicked, this, [this] { bbtCancelClick(); });
  // The service buttons trigger the main window's own actions, so both routes run the same code. A
  // disabled action ignores the trigger.
  QObject::connect(btnInfo, &QPushButton::clicked, this, [this] { main_.acInfo->trigger(); });
  QObject::connect(btnDiagnose, &QPushButton::clicked, this, [this] { main_.acDiagnose->trigger(); });
  QObject::connect(btnUpdates, &QPushButton::clicked, this, [this] { main_.CheckForUpdates(true); });
  resize(640, 480);
}

TfrmOptions::~TfrmOptions() = default;

// Returns the data folder now in force, or an empty string if the variable cannot be expanded. An
// exception is swallowed here so that the dialog can still open, with an empty field, and
// CheckGlobalDataPath and bbtOKClick need no handling of their own.
QString TfrmOptions::ExpandedGlobalData() const {
  try {
    return QString::fromStdString(settings_.Dirs->ExpandPath("%GlobalData%"));
  } catch (...) {
    return {};
  }
}

// Makes one checkable button per page, in page order. Separators lists page numbers enclosed in
// semicolons, and each page listed gets a line above its button: ";0;2;" would put one above the
// first and one above the third.
void TfrmOptions::BuildNavButtons(const QString& Separators) {
  auto* group = new QButtonGroup(this);
  group->setExclusive(true);
  for (int page = 0; page < pcOptions->count(); ++page) {
    // The semicolons on both sides are part of the search text. They keep page 2 from matching an
    // entry such as ";12;".
    if (Separators.contains(QStringLiteral(";%1;").arg(page))) {
      auto* line = new controls::TmxTaskPaneLine(mxcMenu);
      line->setFixedHeight(2);
      line->SetBeginColor(base::SkinLineColor());
      line->SetEndColor(base::SkinLineColor());
      navLayout_->addWidget(line);
    }
    auto* button = new QToolButton(mxcMenu);
    button->setText(pcOptions->widget(page)->windowTitle());
    // SelectPage finds its button by this number. The click handler does not read it, as it
    // carries the page in its own capture.
    button->setProperty("tag", page);
    button->setCheckable(true);
    button->setAutoRaise(true);
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    button->setIcon(style()->standardIcon(page == 0   ? QStyle::SP_ComputerIcon
                                          : page == 1 ? QStyle::SP_DirIcon
                                                      : QStyle::SP_MessageBoxInformation));
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    button->setMinimumHeight(30);
    group->addButton(button);
    navLayout_->addWidget(button);
    navButtons_.push_back(button);
    // page is captured by value because the loop variable is gone by the time a click arrives.
    QObject::connect(button, &QToolButton::clicked, this, [this, page] { NavButtonClick(page); });
  }
  navLayout_->addStretch(1);
}

// Switches the page and the header together but leaves the button states alone. tag must be a
// valid page index, because widget() returns null for any other and the title is read without a
// test.
void TfrmOptions::NavButtonClick(int tag) {
  pcOptions->setCurrentIndex(tag);
  lblHeader->setText(pcOptions->widget(tag)->windowTitle());
}

// Use this to change the page from code. Checking the button releases the previous one through the
// exclusive group.
void TfrmOptions::SelectPage(int Tag) {
  for (QAbstractButton* button : navButtons_)
    if (button->property("tag").toInt() == Tag) button->setChecked(true);
  // setChecked does not send clicked, so the page has to be switched explicitly. Without this call
  // the button would change while the old page stayed visible.
  NavButtonClick(Tag);
}

int TfrmOptions::CurrentPage() const { return pcOptions->currentIndex(); }

// Reads fonts and colours from the skin active at the moment of the call, so it has to run again
// after each change of scheme. It also needs finished navigation buttons, which is why the
// constructor calls it after BuildNavButtons.
void TfrmOptions::ApplyColors() {
  QFont dialogFont = font();
  base::SetDialogFont(dialogFont);
  setFont(dialogFont);
  QFont title = lblHeader->font();
  base::SetTitleFont(title);
  lblHeader->setFont(title);
  mxcMenu->SetFrame(base::SkinLineColor());
  mxcMenu->Background().SetColor(base::SkinBodyColor());
  mxcAdminNeeded->SetFrame(base::SkinLineColor());
  mxcAdminNeeded->Background().SetColor(base::SkinHeadColor());
  // Colours 2 and 3 form the gradient under the mouse, 4 and 5 the one for the checked button, and
  // the line colour is the border of both. The transparent border in the normal state keeps the
  // text from shifting when a coloured one appears.
  const QString sheet = QStringLiteral(
                            "QToolButton { border: 1px solid transparent; text-align: left; padding: 4px; }"
                            "QToolButton:hover { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 %1, "
                            "stop:1 %2); border-color: %5; }"
                            "QToolButton:checked { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 %3, "
                            "stop:1 %4); border-color: %5; }")
                            .arg(ToQColor(base::GetStyleColor(2)).name(), ToQColor(base::GetStyleColor(3)).name(),
                                 ToQColor(base::GetStyleColor(4)).name(), ToQColor(base::GetStyleColor(5)).name(),
                                 ToQColor(base::SkinLineColor()).name());
  for (QAbstractButton* button : navButtons_) button->setStyleSheet(sheet);
}

// Applies the scheme at once as a preview, before OK. The main window goes first because
// ApplyColors reads the colours it has just made current. Raising and activating puts this dialog
// back in front, whatever the change did to the window order.
void TfrmOptions::SkinChosen(const QString& name) {
  main_.ApplySkin(name);
  ApplyColors();
  raise();
  activateWindow();
}

// Returns the text the edit should hold: NewPath if no folder is missing or the user accepts it
// anyway, otherwise the current path. To find missing folders it sets the variable for a moment,
// asks the directory object what is unavailable, and restores the old variables. Nothing is taken
// over here; bbtOKClick does that.
QString TfrmOptions::CheckGlobalDataPath(const QString& NewPath) {
  base::TOTDirs& dirs = *settings_.Dirs;
  // This snapshot is the way back from the trial below. It has to be taken before SetVar changes
  // anything.
  const std::string saved = dirs.GetPersistentVars();
  std::string missing;
  try {
    dirs.SetVar("GlobalData", NewPath.toStdString(), true);
    missing = dirs.GetUnavailableFolders("GlobalData");
  } catch (...) {
    // The directory object is shared with the settings, so an error must not leave the trial path
    // in it. The variables are put back before the exception goes on to the caller.
    dirs.SetPersistentVars(saved);
    throw;
  }
  // Restoring has to come before the question. The message box may process other events while it
  // is open, and ExpandedGlobalData in the last line must yield the old path, not the trial one.
  dirs.SetPersistentVars(saved);
  if (missing.empty()) return NewPath;
  const QString question =
      QStringLiteral("Folgende Pfade konnten nicht gefunden werden :\n") + QString::fromStdString(missing) +
      QStringLiteral("\nWenn Sie diese Pfadeinstellung übernehmen, müssen Sie die Daten\n"
                     "noch an den eingestellten Pfad verschieben !!!\n"
                     "Möchten Sie die Pfadeinstellung trotzdem ändern?");
  const int answer = hooks_.messageDlg(question, base::TMsgDlgType::mtInformation,
                                       {base::TMsgDlgBtn::mbYes, base::TMsgDlgBtn::mbNo});
  // Any answer other than Yes, including one produced by closing the box, brings the current path
  // back.
  return answer == base::mrYes ? NewPath : ExpandedGlobalData();
}

// Runs the folder check when the data-folder edit loses the focus with typed changes. Switching to
// another window is a loss of focus too and can bring up the question. The events are only watched
// and always passed on, so the edit behaves as usual.
bool TfrmOptions::eventFilter(QObject* watched, QEvent* event) {
  if (watched == bedGlobalDataPath) {
    // Clearing the mark on entry makes it cover only what is typed during this visit.
    if (event->type() == QEvent::FocusIn) bedGlobalDataPath->setModified(false);
    // Leaving the edit after typing checks the folder typed.
    if (event->type() == QEvent::FocusOut && bedGlobalDataPath->isModified()) {
      // The mark is cleared before the check because the question can move the focus or be
      // followed by a click on OK. With the mark still set, either could start the same check
      // again.
      bedGlobalDataPath->setModified(false);
      bedGlobalDataPath->setText(CheckGlobalDataPath(bedGlobalDataPath->text()));
    }
  }
  return QDialog::eventFilter(watched, event);
}

void TfrmOptions::bbtOKClick() {
  // A pending check of the data-folder edit runs first.
  if (bedGlobalDataPath->isModified()) {
    bedGlobalDataPath->setModified(false);
    bedGlobalDataPath->setText(CheckGlobalDataPath(bedGlobalDataPath->text()));
  }
  // Taking the focus ends the editing in whichever field had it, before the values are read below.
  // The data-folder edit is no longer marked as modified, so losing the focus does not repeat the
  // question.
  bbtOK->setFocus();
  // Both sides are normalised first. "/srv/data" and "/srv/data/" count as the same folder and
  // bring up no restart message.
  if (ComparableFolder(ExpandedGlobalData()) != ComparableFolder(bedGlobalDataPath->text())) {
    hooks_.messageDlg(QStringLiteral("Sie haben den Datenpfad geändert. Diese Änderung ist erst nach einem Neustart "
                                     "des Programmes wirksam. Die Anwendung wird nun geschlossen!"),
                      base::TMsgDlgType::mtInformation, {base::TMsgDlgBtn::mbOK});
    // The flag outlives the click and tells that a new folder was accepted. Nothing in this method
    // ends the application.
    dataPathChanged_ = true;
  }
  // From here on the widgets overwrite the settings object. Any new option needs a line here as
  // well as one in the constructor that loads it.
  settings_.DBRefRate = ParseRefreshRate(dxDBRefreshRate->currentText());
  settings_.BestCheck = dxBestCheck->isChecked();
  settings_.RegelwCheck = dxRegelWCheck->isChecked();
  settings_.TransferBeep = dxTransferBeep->isChecked();
  settings_.SymbolHeight = dxSymbolHeight->value();
  settings_.SymbolWidth = dxSymbolWidth->value();
  settings_.HBGInfoPath = bedBGInfoPath->text().toStdString();
  // The variable is written only for a real change. A mere difference in spelling leaves the
  // stored form as it was.
  if (dataPathChanged_) settings_.Dirs->SetVar("GlobalData", bedGlobalDataPath->text().toStdString(), true);
  accept();
}

void TfrmOptions::bbtCancelClick() {
  // "Abbrechen" (also by Escape) brings the scheme back that was active
  // before; the window's close box keeps a newly chosen one.
  main_.ApplySkin(initialSkin_);
  // The other fields need no undoing, because they reach the settings only through bbtOKClick.
  reject();
}

// QDialog would answer Escape with a plain reject, which would leave a previewed scheme in place.
// Routing the key through bbtCancelClick restores the old one; other keys and combinations keep
// their normal handling.
void TfrmOptions::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
    bbtCancelClick();
    return;
  }
  QDialog::keyPressEvent(event);
}

// ---- TfrmBGInfoPath ------------------------------------------------------------------------

TfrmBGInfoPath::TfrmBGInfoPath(TOptionsHooks hooks, QWidget* parent)
    : QDialog(parent), hooks_(WithDefaults(std::move(hooks))) {
  setObjectName(QStringLiteral("frmBGInfoPath"));
  setWindowTitle(QStringLiteral("BG BAU Info-CD"));
  QFont dialogFont = font();
  base::SetDialogFont(dialogFont);
  setFont(dialogFont);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 8);
  auto* header = new TmxContainer(this);
  header->Background().SetColor(base::SkinHeadColor());
  auto* headerRow = new QHBoxLayout(header);
  headerRow->setContentsMargins(10, 8, 10, 8);
  auto* image = new QLabel(header);
  image->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(32, 32));
  headerRow->addWidget(image);
  // The same text serves twice: as the explanation in the header and, captured by the handler
  // below, as the title of the folder picker.
  const QString headerText = QStringLiteral(
      "Wählen Sie das Verzeichnis aus, an dem sich Ihre BG BAU Info-CD oder die entsprechenden Daten befinden. "
      "Bitte beachten Sie, dass Sie die Auswahl einschließlich des Unterverzeichnisses \"Daten\" vornehmen "
      "müssen.");
  headerRow->addWidget(Wrapped(header, headerText), 1);
  column->addWidget(header);
  auto* inner = new QVBoxLayout;
  inner->setContentsMargins(10, 8, 10, 0);
  inner->addWidget(new QLabel(QStringLiteral("Pfad zu dem BG BAU Info-CD \"..\\Daten\" Verzeichnis"), this));
  // A local pointer is enough, since it is needed only to connect the signal. The button itself
  // belongs to the dialog.
  QPushButton* browse = nullptr;
  inner->addLayout(FolderEdit(this, bedBGInfoPath, browse, "bedBGInfoPath"));
  column->addLayout(inner);
  column->addStretch(1);
  auto* buttons = new QHBoxLayout;
  buttons->setContentsMargins(10, 0, 10, 0);
  buttons->addStretch(1);
  bbtOK = new QPushButton(QStringLiteral("OK"), this);
  bbtOK->setDefault(true);
  bbtCancel = new QPushButton(QStringLiteral("Abbrechen"), this);
  buttons->addWidget(bbtOK);
  buttons->addWidget(bbtCancel);
  column->addLayout(buttons);

  // The first CD drive's "Daten" folder; "Daten/" alone without a drive.
  std::string drive;
  FindCDRomDrive(drive, hooks_.mountTable);
  // No separator is inserted between the two parts, so the drive text has to bring its own:
  // "/media/cdrom/" gives "/media/cdrom/Daten/".
  bedBGInfoPath->setText(QString::fromStdString(drive + "Daten/"));

  QObject::connect(browse, &QPushButton::clicked, this, [this, headerText] {
    const QString chosen = hooks_.browseFolder(bedBGInfoPath->text(), headerText);
    // Setting the text from code does not send editingFinished, so a folder from the picker is not
    // checked at this point.
    if (!chosen.isEmpty()) bedBGInfoPath->setText(chosen);
  });
  QObject::connect(bedBGInfoPath, &QLineEdit::editingFinished, this, [this] {
    // If OK has just taken the focus, its click handler runs the check itself. Skipping it here
    // prevents the same message from appearing twice.
    if (!bbtOK->hasFocus()) CheckFolder();
  });
  QObject::connect(bbtOK, &QPushButton::clicked, this, [this] {
    // The check only informs and has no result, so accept follows whether or not the folder
    // exists.
    CheckFolder();
    accept();
  });
  QObject::connect(bbtCancel, &QPushButton::clicked, this, &QDialog::reject);
  resize(480, 220);
}

// Reports a folder that cannot be reached but changes neither the field nor the dialog's state. An
// empty field passes without a message, so the path can be left blank.
void TfrmBGInfoPath::CheckFolder() {
  const QString folder = bedBGInfoPath->text();
  if (folder.isEmpty() || base::ot_PathAvailable(folder.toStdString())) return;
  hooks_.messageDlg(QStringLiteral("Pfad nicht gefunden!\n\nBitte überprüfen Sie nochmals Ihre Eingabe und "
                                   "korrigieren Sie gegebenenfalls.\nWenn Sie die Eingabe unverändert speichern "
                                   "möchten, dann bestätigen Sie durch nochmaliges klicken auf \"Ok\"."),
                    base::TMsgDlgType::mtInformation, {base::TMsgDlgBtn::mbYes});
}

// Puts the cursor in the path field each time the dialog appears, so typing can start at once.
void TfrmBGInfoPath::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  bedBGInfoPath->setFocus();
}

}  // namespace varnis::app
