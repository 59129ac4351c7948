#include "help/help_frame.h"

#include "base/debug_log.h"
#include "base/dialog_style.h"
#include "base/paths.h"
#include "controls/align_layout.h"
#include "controls/container.h"
#include "help/src/help_text_view.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QCursor>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QScrollArea>
#include <QShortcut>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace varnis::help {
namespace {

// The texts of the frame.
const char* const kWelcomeCaption = "Willkommen bei %s";
const char* const kWelcomeText =
    "%s verfügt über ein leistungsstarkes, kontextsensitives Hilfesystem.<br><br><B>Kontextsensitiv"
    "</B> bedeutet, dass Sie sich mit der Maus über einen Bereich der Anwendung bewegen können und "
    "durch drücken der F1-Taste Ihnen die dazu enstprechende Hilfe angezeigt wird.<br><br>Außerdem "
    "können Sie in dem <B>Suche</B> Eingabefeld einen oder mehrere Suchbegriffe eingeben. Das "
    "Ergebnis dieser Suche wird Ihnen dann auf der Seite <B>Suchergebnisse</B> aufgelistet, welche "
    "Ihnen nach der abgeschlossenen Suche angezeigt wird. Durch einen Doppelklick auf ein "
    "Suchergebnis wird Ihnen der entspechende Hilfetext angezeigt.<br>Sie können beliebig auf die "
    "Suchergebnisse zurück wechseln durch Klick auf den entsprechenden Tabulator und sich dann z.B. "
    "den Hilfetext eines anderen Suchergebnisses anzeigen lassen.";
const char* const kNoHelpLogLine = "ortelHelp deaktiviert via nohelp.txt";
constexpr int kFollowMouseInterval = 500;  // ms
constexpr int kSearchComboWidth = 157;

QString WithTitle(const char* text, const QString& title) {
  return QString::fromUtf8(text).replace(QStringLiteral("%s"), title);
}

// A name that help data can key on: not empty and not one of Qt's own.
bool IsContextName(const QString& name) {
  return !name.isEmpty() && !name.startsWith(QStringLiteral("qt_"));
}

// The command that a tool button stands for (a button of a toolbar or of
// the ribbon shows its action), when the action has a name.
const QAction* BarItemOf(const QWidget* control) {
  const auto* button = qobject_cast<const QToolButton*>(control);
  if (button == nullptr) return nullptr;
  const QAction* action = button->defaultAction();
  return action != nullptr && IsContextName(action->objectName()) ? action : nullptr;
}

}  // namespace

QString ContextPathOf(const QWidget* control, const QWidget* stopAt, bool* reachedStop) {
  if (reachedStop != nullptr) *reachedStop = false;
  QString path;
  for (const QWidget* w = control; w != nullptr; w = w->isWindow() ? nullptr : w->parentWidget()) {
    if (stopAt != nullptr && w == stopAt) {
      if (reachedStop != nullptr) *reachedStop = true;
      return {};
    }
    if (IsContextName(w->objectName())) path += '|' + w->objectName();
  }
  return path;
}

QString ContextNameOf(const QWidget* control) {
  if (const QAction* item = BarItemOf(control)) return item->objectName();
  for (const QWidget* w = control; w != nullptr; w = w->isWindow() ? nullptr : w->parentWidget()) {
    if (IsContextName(w->objectName())) return w->objectName();
  }
  return {};
}

TfraOrtelHelp::TfraOrtelHelp(QWidget* parent) : QWidget(parent) {
  ProgramFolder = base::ExpandPathVariables("%APPL%", "");
  BuildForm();
  SetLaterPartsUnavailable();
}

TfraOrtelHelp::~TfraOrtelHelp() {
  destroying_ = true;
  timCheckMousePos_->stop();
}

void TfraOrtelHelp::BuildForm() {
  setObjectName(QStringLiteral("fraOrtelHelp"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  // Main toolbar: FAQ, back, next, close sequence, search.
  barOrtelHelp_ = new QToolBar(this);
  barOrtelHelp_->setObjectName(QStringLiteral("barOrtelHelp"));
  auto* faqMenu = new QMenu(this);
  faqMenu->setObjectName(QStringLiteral("bliFAQList"));
  bsFAQ_ = barOrtelHelp_->addAction(QStringLiteral("FAQ"));
  bsFAQ_->setObjectName(QStringLiteral("bsFAQ"));
  bsFAQ_->setToolTip(QStringLiteral("Häufig gestellte Fragen"));
  bsFAQ_->setMenu(faqMenu);
  bbBack_ = barOrtelHelp_->addAction(QStringLiteral("Zurück"));
  bbBack_->setObjectName(QStringLiteral("bbBack"));
  bbBack_->setToolTip(QStringLiteral("vorherige Hilesequenz anzeigen"));
  bbNext_ = barOrtelHelp_->addAction(QStringLiteral("Weiter"));
  bbNext_->setObjectName(QStringLiteral("bbNext"));
  bbNext_->setToolTip(QStringLiteral("Nächste Hilfesequenz anzeigen"));
  bbCloseSeqHelp_ = barOrtelHelp_->addAction(QStringLiteral("Hilfesequenz schließen"));
  bbCloseSeqHelp_->setObjectName(QStringLiteral("bbCloseSeqHelp"));
  for (QAction* a : {bbBack_, bbNext_, bbCloseSeqHelp_}) a->setEnabled(false);
  auto* searchLabel = new QLabel(QStringLiteral("Suche"), barOrtelHelp_);
  searchLabel->setObjectName(QStringLiteral("lblSearchText"));
  barOrtelHelp_->addWidget(searchLabel);
  bcSearchText_ = new QComboBox(barOrtelHelp_);
  bcSearchText_->setObjectName(QStringLiteral("bcSearchText"));
  bcSearchText_->setEditable(true);
  bcSearchText_->setFixedWidth(kSearchComboWidth);
  bcSearchText_->setToolTip(QStringLiteral("Suchbegriff bitte hier eingeben"));
  barOrtelHelp_->addWidget(bcSearchText_);
  layout->addWidget(barOrtelHelp_);

  // Second toolbar, own row, only in edit mode.
  tbEdit_ = new QToolBar(this);
  tbEdit_->setObjectName(QStringLiteral("tbEdit"));
  bbEdit_ = tbEdit_->addAction(QStringLiteral("Bearbeiten"));
  bbEdit_->setObjectName(QStringLiteral("bbEdit"));
  tbEdit_->setVisible(false);
  layout->addWidget(tbEdit_);

  pcOrtelHelp_ = new QTabWidget(this);
  pcOrtelHelp_->setObjectName(QStringLiteral("pcOrtelHelp"));
  pcOrtelHelp_->setTabsClosable(true);
  pcOrtelHelp_->setDocumentMode(true);
  pcOrtelHelp_->tabBar()->setVisible(false);
  connect(pcOrtelHelp_, &QTabWidget::tabCloseRequested, this, [this](int) { CloseSearchTab(); });
  layout->addWidget(pcOrtelHelp_, 1);

  // The help text page: the sequence panel above, the context help below.
  tsContextHelp_ = new QWidget;
  tsContextHelp_->setObjectName(QStringLiteral("tsContextHelp"));
  auto* pageLayout = new QVBoxLayout(tsContextHelp_);
  pageLayout->setContentsMargins(0, 0, 0, 0);
  pageLayout->setSpacing(0);
  const auto makePanel = [&](const char* name, const char* headline, const char* box,
                             const char* display, QLabel*& label, QScrollArea*& scroll,
                             THelpTextView*& view) {
    auto* panel = new controls::TmxContainer(tsContextHelp_);
    panel->setObjectName(QString::fromUtf8(name));
    panel->SetLines(controls::TmxBorderLine::blLeft | controls::TmxBorderLine::blRight |
                    controls::TmxBorderLine::blTop | controls::TmxBorderLine::blBottom);
    panel->SetLineColor(base::SkinLineColor());
    auto* inner = new QWidget(panel);
    controls::SetAlign(inner, controls::TAlign::alClient);
    auto* innerLayout = new QVBoxLayout(inner);
    innerLayout->setContentsMargins(4, 4, 4, 4);
    label = new QLabel(inner);
    label->setObjectName(QString::fromUtf8(headline));
    label->setWordWrap(true);
    QFont font(QStringLiteral("Tahoma"));
    font.setPixelSize(13);
    font.setBold(true);
    label->setFont(font);
    innerLayout->addWidget(label);
    scroll = new QScrollArea(inner);
    scroll->setObjectName(QString::fromUtf8(box));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    view = new THelpTextView(&ilApplication_, &ilHelpText_);
    view->setObjectName(QString::fromUtf8(display));
    scroll->setWidget(view);
    innerLayout->addWidget(scroll, 1);
    return panel;
  };
  QScrollArea* seqBox = nullptr;
  mxcSeqHelp_ = makePanel("mxcSeqHelp", "lblSeqHeadline", "sbSeqHelpText", "htmlSeqHelpText",
                          lblSeqHeadline_, seqBox, htmlSeqHelpText_);
  mxcSeqHelp_->setVisible(false);
  pageLayout->addWidget(mxcSeqHelp_);
  mxcContextHelp_ = makePanel("mxcContextHelp", "lblHeadLine", "sbContextHelp", "htmlHelpText",
                              lblHeadLine_, sbContextHelp_, htmlHelpText_);
  pageLayout->addWidget(mxcContextHelp_, 1);
  pcOrtelHelp_->addTab(tsContextHelp_, QStringLiteral("Hilfetext"));

  tsSearchResult_ = new QWidget;
  tsSearchResult_->setObjectName(QStringLiteral("tsSearchResult"));
  auto* searchLayout = new QVBoxLayout(tsSearchResult_);
  lblSearchResult_ = new QLabel(tsSearchResult_);
  lblSearchResult_->setObjectName(QStringLiteral("lblSearchResult"));
  searchLayout->addWidget(lblSearchResult_);
  dbgSearchHelp_ = new QTableView(tsSearchResult_);
  dbgSearchHelp_->setObjectName(QStringLiteral("dbgSearchHelp"));
  searchLayout->addWidget(dbgSearchHelp_, 1);
  pcOrtelHelp_->addTab(tsSearchResult_, QStringLiteral("Suchergebnisse"));

  timCheckMousePos_ = new QTimer(this);
  timCheckMousePos_->setObjectName(QStringLiteral("timCheckMousePos"));
  timCheckMousePos_->setInterval(kFollowMouseInterval);
  connect(timCheckMousePos_, &QTimer::timeout, this, [this] { FollowMouseTick(); });
}

// Search, help sequences with their FAQ menu, links in help texts and the
// help editor are not part of this frame yet: their controls stand where
// they belong, switched off, so that nothing pretends to work.
void TfraOrtelHelp::SetLaterPartsUnavailable() {
  for (QAction* a : {bsFAQ_, bbBack_, bbNext_, bbCloseSeqHelp_}) a->setVisible(false);
  bcSearchText_->setEnabled(false);
  bbEdit_->setEnabled(false);
}

void TfraOrtelHelp::OpenHelpDatabase(const std::string& fileName) {
  const std::string noHelp =
      FindFileIgnoringCase((QString::fromStdString(ProgramFolder) + '/' + kNoHelpFileName)
                               .toStdString());
  if (!ProgramFolder.empty() && QFileInfo(QString::fromStdString(noHelp)).isFile()) {
    base::DebugLog(kNoHelpLogLine);
    return;
  }
  pcOrtelHelp_->tabBar()->setVisible(false);
  eventsEnabled_ = true;
  SetEditMode(false);
  mxcContextHelp_->SetLineColor(base::SkinLineColor());
  mxcSeqHelp_->SetLineColor(base::SkinLineColor());
  db_.Close();
  queryOpen_ = false;

  // SQLite is linked into the program: there is no library to look for.
  const std::string file = FindFileIgnoringCase(fileName);
  if (!CreateHelpDatabase(file)) return;
  try {
    db_.Open(file);
  } catch (const EHelpDatabaseError& e) {
    base::DebugLog(std::string("ortelHelp: ") + e.what());
    return;
  }
  try {
    helpFileName_ = file;
    LoadUsedImages();
    ShowHelp(QString(), QString(), -1);
    SetMouseTracking(FollowMouse);
  } catch (const std::exception& e) {
    base::DebugLog(std::string("ortelHelp: ") + e.what());
    SetMouseTracking(false);
  }
}

void TfraOrtelHelp::SetEditMode(bool value) {
  editMode_ = value;
  tbEdit_->setVisible(value);
}

QShortcut* TfraOrtelHelp::InstallHelpKey(QWidget* window) {
  auto* shortcut = new QShortcut(QKeySequence(Qt::Key_F1), window);
  shortcut->setObjectName(QStringLiteral("scHelpKey"));
  shortcut->setContext(Qt::WindowShortcut);
  connect(shortcut, &QShortcut::activated, this, [this] { ShowHelpAtCursor(); });
  return shortcut;
}

void TfraOrtelHelp::ShowHelpAtCursor() { ShowHelpAt(QCursor::pos()); }

void TfraOrtelHelp::ShowHelpAt(const QPoint& globalPos) {
  if (destroying_) return;
  const QWidget* control = QApplication::widgetAt(globalPos);
  if (control == nullptr) return;
  const QString name = ContextNameOf(control);
  if (name == lastControlName_) return;
  QString path;
  if (const QAction* item = BarItemOf(control)) {
    // A toolbar's button stands for its action; the toolbars of the help
    // frame itself take no part.
    if (isAncestorOf(control)) return;
    path = '|' + item->objectName() + '|' + control->window()->objectName();
  } else {
    bool insideFrame = false;
    path = ContextPathOf(control, this, &insideFrame);
    if (insideFrame) return;
  }
  lastControlName_ = name;
  LocateContextHelp(path);
}

bool TfraOrtelHelp::LocateContextHelp(const QString& path) {
  if (path.isEmpty() || destroying_) return false;
  try {
    QStringList elements = path.split('|', Qt::SkipEmptyParts);
    if (elements.isEmpty()) return false;
    const QString form = elements.takeLast().toUpper();
    while (true) {
      const QString element = elements.isEmpty() ? QString() : elements.takeFirst().toUpper();
      if (db_.HasContext(form, element)) {
        ShowHelp(form, element, -1);
        return true;
      }
      if (element.isEmpty()) return false;
    }
  } catch (const std::exception& e) {
    base::DebugLog(std::string("ortelHelp: Hilfe abgeschaltet: ") + e.what());
    SetMouseTracking(false);
    helpOff_ = true;
    return false;
  }
}

void TfraOrtelHelp::ShowHelp(QString searchText1, QString searchText2, std::int64_t helpId) {
  // A frame that the program hid shows nothing; one whose window is not on
  // the screen yet (start-up) does.
  const bool hidden = isHidden() && testAttribute(Qt::WA_WState_ExplicitShowHide);
  if (destroying_ || hidden || helpOff_) return;
  if (searchText1.isEmpty() && helpId < 0) {
    if (db_.HelpCount() == 0) {
      db_.AppendHelp(WithTitle(kWelcomeCaption, ProgramTitle), WithTitle(kWelcomeText, ProgramTitle));
    }
    const QWidget* active = QApplication::activeWindow();
    if (active != nullptr) {
      searchText1 = active->objectName();
    } else {
      helpId = 1;
    }
  }
  if (queryOpen_) {
    htmlHelpText_->viewport()->update();
    if (helpId < 0 && (querySearchText1_ + querySearchText2_)
                              .compare(searchText1 + searchText2, Qt::CaseInsensitive) == 0) {
      return;
    }
    queryOpen_ = false;
  }
  if (helpId < 0 && lblHeadLine_->text().isEmpty() &&
      QueryHelp(searchText1, searchText2, helpId) == 0) {
    searchText1.clear();
    helpId = 1;
  }
  if (QueryHelp(searchText1, searchText2, helpId) == 0) return;
  pcOrtelHelp_->setCurrentWidget(tsContextHelp_);
  const THelpTextRow& row = queryRows_.front();
  if (row.HelpCaption.compare(lblHeadLine_->text(), Qt::CaseInsensitive) != 0) {
    lblHeadLine_->setText(row.HelpCaption);
  }
  if (row.HelpText.compare(shownText_, Qt::CaseInsensitive) != 0) {
    shownText_ = row.HelpText;
    htmlHelpText_->setHtml(shownText_);
  }
  if (mxcSeqHelp_->isVisible()) htmlSeqHelpText_->viewport()->update();
}

int TfraOrtelHelp::QueryHelp(const QString& searchText1, const QString& searchText2,
                             std::int64_t helpId) {
  queryOpen_ = false;
  queryRows_ = db_.QueryHelp(searchText1, searchText2, helpId);
  querySearchText1_ = searchText1;
  querySearchText2_ = searchText2;
  queryOpen_ = true;
  return static_cast<int>(queryRows_.size());
}

QString TfraOrtelHelp::Headline() const { return lblHeadLine_->text(); }

void TfraOrtelHelp::SetMouseTracking(bool enable) {
  if (enable && FollowMouse) {
    timCheckMousePos_->start();
  } else if (!enable) {
    timCheckMousePos_->stop();
  }
}

bool TfraOrtelHelp::MouseTracking() const { return timCheckMousePos_->isActive(); }

void TfraOrtelHelp::FollowMouseTick() {
  if (destroying_) return;
  if (helpOff_) {
    timCheckMousePos_->stop();
    return;
  }
  ShowHelpAtCursor();
}

void TfraOrtelHelp::CloseSearchTab() {
  if (pcOrtelHelp_->currentWidget() == tsSearchResult_) {
    pcOrtelHelp_->setCurrentWidget(tsContextHelp_);
    pcOrtelHelp_->tabBar()->setVisible(false);
    SetMouseTracking(true);
  }
}

void TfraOrtelHelp::AddApplicationImages(const QList<QImage>& pictures) {
  for (const QImage& picture : pictures) ilApplication_.Add(picture);
}

QString TfraOrtelHelp::ConvertImageReferences(const QString& text) {
  return help::ConvertImageReferences(text, ilApplication_, ilHelpText_);
}

void TfraOrtelHelp::LoadUsedImages() {
  ilHelpText_.Clear();
  if (const std::optional<QByteArray> stored = db_.ReadUsedImages()) {
    LoadImageListFromStream(ilHelpText_, *stored);
  }
}

void TfraOrtelHelp::SaveUsedImages() {
  eventsEnabled_ = false;
  try {
    QByteArray stream;
    SaveImageListToStream(ilHelpText_, stream);
    db_.WriteUsedImages(stream);
  } catch (...) {
    eventsEnabled_ = true;
    throw;
  }
  eventsEnabled_ = true;
}

}  // namespace varnis::help
