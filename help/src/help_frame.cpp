/*
 * Builds a help pane for a Qt program and decides which text it shows. The F1 shortcut or a timer
 * takes the widget under the mouse, turns its chain of object names into a path, looks that path
 * up in the help database and displays the entry found. Searches, FAQ sequences and links inside
 * the help text are further ways in, and they share the same pages, the cached query and the
 * switch that pauses mouse following. OpenHelpDatabase has to succeed before there is content to
 * show. An exception during a context lookup switches the help off instead of reaching the host
 * program.
 */
#include "help/help_frame.h"

#include "base/debug_log.h"
#include "base/errors.h"
#include "base/dialog_style.h"
#include "base/paths.h"
#include "controls/align_layout.h"
#include "controls/container.h"
#include "help/help_attachments.h"
#include "help/help_editor.h"
#include "help/manual.h"
#include "help/src/help_text_view.h"
#include "platform/ui/desktop_opener.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QCursor>
#include <QDir>
#include <QFileInfo>
#include <QHeaderView>
#include <QPixmap>
#include <QStandardItemModel>
#include <QStyle>
#include <QLabel>
#include <QLineEdit>
#include <QStackedWidget>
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
// The text is HTML, because ShowHelp passes stored help texts to setHtml. The marker at the start
// is filled in by WithTitle.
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

// This is a plain text replacement and not printf formatting, so a percent sign inside the title
// stays as it is. Each marker in the text would receive the same title.
QString WithTitle(const char* text, const QString& title) {
  return QString::fromUtf8(text).replace(QStringLiteral("%s"), title);
}

}  // namespace

QString WelcomeCaption(const QString& programTitle) { return WithTitle(kWelcomeCaption, programTitle); }
QString WelcomeText(const QString& programTitle) { return WithTitle(kWelcomeText, programTitle); }

namespace {

// A name that help data can key on: not empty and not one of Qt's own.
bool IsContextName(const QString& name) {
  // Qt names its own inner widgets this way, for example qt_scrollarea_viewport. The mouse often
  // hits such a viewport, and skipping its name lets the search go on to the named widget around
  // it.
  return !name.isEmpty() && !name.startsWith(QStringLiteral("qt_"));
}

// The command that a tool button stands for (a button of a toolbar or of
// the ribbon shows its action), when the action has a name.
const QAction* BarItemOf(const QWidget* control) {
  const auto* button = qobject_cast<const QToolButton*>(control);
  if (button == nullptr) return nullptr;
  const QAction* action = button->defaultAction();
  // A button whose action has no usable name counts as an ordinary widget, so the callers go on to
  // the names of the widget and its parents.
  return action != nullptr && IsContextName(action->objectName()) ? action : nullptr;
}

}  // namespace

// Joins the usable names from the control outwards, innermost first, each with a bar in front: an
// edit in a panel of a form gives "|edName|pnlMain|frmOrder". Meeting stopAt discards what was
// collected. The flag reachedStop tells that case apart from a chain without any usable name,
// which also gives an empty path.
QString ContextPathOf(const QWidget* control, const QWidget* stopAt, bool* reachedStop) {
  if (reachedStop != nullptr) *reachedStop = false;
  QString path;
  // A dialog can have a parent widget too, so the walk ends at the first window after visiting it.
  // Otherwise the names of the owner window would be added behind those of the dialog.
  for (const QWidget* w = control; w != nullptr; w = w->isWindow() ? nullptr : w->parentWidget()) {
    if (stopAt != nullptr && w == stopAt) {
      if (reachedStop != nullptr) *reachedStop = true;
      return {};
    }
    if (IsContextName(w->objectName())) path += '|' + w->objectName();
  }
  return path;
}

// Gives the short key by which ShowHelpAt notices that the mouse has reached another control: the
// action's name for a tool button, else the nearest usable name up to the window.
QString ContextNameOf(const QWidget* control) {
  if (const QAction* item = BarItemOf(control)) return item->objectName();
  for (const QWidget* w = control; w != nullptr; w = w->isWindow() ? nullptr : w->parentWidget()) {
    if (IsContextName(w->objectName())) return w->objectName();
  }
  return {};
}

// The defaults are set here, and BuildForm then creates the widgets that the other methods use
// without checking them for null.
TfraOrtelHelp::TfraOrtelHelp(QWidget* parent) : QWidget(parent) {
  ProgramFolder = base::ExpandPathVariables("%APPL%", "");
  OpenContextTopic = [](int topic) { help::ShowContextHelp(nullptr, topic); };
  BuildForm();
}

TfraOrtelHelp::~TfraOrtelHelp() {
  // The flag makes ShowHelp, ShowHelpAt, SearchHelp and the timer tick return at once if something
  // still calls them during destruction.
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
  // The frame is the parent because QAction::setMenu does not take ownership. FillFAQList later
  // reaches the menu through bsFAQ_.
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
  // No sequence is open yet. StepSequence enables the buttons according to the position, and
  // CloseSequence disables them again.
  for (QAction* a : {bbBack_, bbNext_, bbCloseSeqHelp_}) a->setEnabled(false);
  bbBack_->setIcon(style()->standardIcon(QStyle::SP_ArrowBack));
  bbNext_->setIcon(style()->standardIcon(QStyle::SP_ArrowForward));
  bbCloseSeqHelp_->setIcon(style()->standardIcon(QStyle::SP_DialogCloseButton));
  barOrtelHelp_->setToolButtonStyle(Qt::ToolButtonIconOnly);
  bsFAQ_->setIcon(style()->standardIcon(QStyle::SP_MessageBoxQuestion));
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
  connect(bcSearchText_->lineEdit(), &QLineEdit::returnPressed, this, [this] { SearchTextChanged(); });
  connect(bcSearchText_, &QComboBox::activated, this, [this](int) { SearchTextChanged(); });
  // The argument is a direction. StepSequence also accepts 0, which shows the current step without
  // moving.
  connect(bbBack_, &QAction::triggered, this, [this] { StepSequence(-1); });
  connect(bbNext_, &QAction::triggered, this, [this] { StepSequence(+1); });
  connect(bbCloseSeqHelp_, &QAction::triggered, this, [this] { CloseSequence(); });
  // The position of the action in the menu serves as index into seqStarts_. This holds as long as
  // the menu contains exactly the entries FillFAQList adds, in that order; a separator or an extra
  // entry would shift the index.
  connect(faqMenu, &QMenu::triggered, this,
          [this, faqMenu](QAction* a) { OpenFAQEntry(static_cast<int>(faqMenu->actions().indexOf(a))); });
  // With the default popup mode a short click would trigger the action, which has no handler here.
  // InstantPopup opens the menu on the click itself.
  if (auto* faqButton = qobject_cast<QToolButton*>(barOrtelHelp_->widgetForAction(bsFAQ_))) {
    faqButton->setPopupMode(QToolButton::InstantPopup);
  }

  // Second toolbar, own row, only in edit mode.
  tbEdit_ = new QToolBar(this);
  tbEdit_->setObjectName(QStringLiteral("tbEdit"));
  bbEdit_ = tbEdit_->addAction(QStringLiteral("Bearbeiten"));
  bbEdit_->setObjectName(QStringLiteral("bbEdit"));
  connect(bbEdit_, &QAction::triggered, this, [this] { ShowHelpEditor(this); });
  tbEdit_->setVisible(false);
  layout->addWidget(tbEdit_);

  pcOrtelHelp_ = new QTabWidget(this);
  pcOrtelHelp_->setObjectName(QStringLiteral("pcOrtelHelp"));
  pcOrtelHelp_->setTabsClosable(true);
  pcOrtelHelp_->setDocumentMode(true);
  // With a single useful page the tabs would be clutter, so SearchHelp shows the bar and
  // CloseSearchTab hides it again.
  pcOrtelHelp_->tabBar()->setVisible(false);
  connect(pcOrtelHelp_, &QTabWidget::tabCloseRequested, this, [this](int) { CloseSearchTab(); });
  layout->addWidget(pcOrtelHelp_, 1);

  // The help text page: the sequence panel above, the context help below.
  tsContextHelp_ = new QWidget;
  tsContextHelp_->setObjectName(QStringLiteral("tsContextHelp"));
  auto* pageLayout = new QVBoxLayout(tsContextHelp_);
  pageLayout->setContentsMargins(0, 0, 0, 0);
  pageLayout->setSpacing(0);
  // Builds one bordered panel with a headline above a scrollable text view. It returns the panel
  // and hands the inner widgets back through the reference parameters, so the same code fills the
  // fields of both the sequence and the context panel.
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
    // The handler captures nothing but this, since the locals and reference parameters of
    // makePanel are gone by the time a link is clicked. The link is passed on as text for
    // FollowLink to take apart.
    connect(view, &QTextBrowser::anchorClicked, this, [this](const QUrl& url) {
      FollowLink(url.toString(QUrl::None));
    });
    scroll->setWidget(view);
    innerLayout->addWidget(scroll, 1);
    return panel;
  };
  // The sequence panel's scroll area needs no field; the variable just satisfies the reference
  // parameter.
  QScrollArea* seqBox = nullptr;
  mxcSeqHelp_ = makePanel("mxcSeqHelp", "lblSeqHeadline", "sbSeqHelpText", "htmlSeqHelpText",
                          lblSeqHeadline_, seqBox, htmlSeqHelpText_);
  // The panel takes up space on the page from the first StepSequence with steps until
  // CloseSequence.
  mxcSeqHelp_->setVisible(false);
  pageLayout->addWidget(mxcSeqHelp_, 1);
  mxcContextHelp_ = makePanel("mxcContextHelp", "lblHeadLine", "sbContextHelp", "htmlHelpText",
                              lblHeadLine_, sbContextHelp_, htmlHelpText_);
  pageLayout->addWidget(mxcContextHelp_, 1);
  pcOrtelHelp_->addTab(tsContextHelp_, QStringLiteral("Hilfetext"));

  // Created without a parent; addTab below hands the page over to the tab widget, which owns it
  // from then on.
  tsSearchResult_ = new QWidget;
  tsSearchResult_->setObjectName(QStringLiteral("tsSearchResult"));
  auto* searchLayout = new QVBoxLayout(tsSearchResult_);
  lblSearchResult_ = new QLabel(tsSearchResult_);
  lblSearchResult_->setObjectName(QStringLiteral("lblSearchResult"));
  searchLayout->addWidget(lblSearchResult_);
  dbgSearchHelp_ = new QTableView(tsSearchResult_);
  dbgSearchHelp_->setObjectName(QStringLiteral("dbgSearchHelp"));
  searchModel_ = new QStandardItemModel(this);
  dbgSearchHelp_->setModel(searchModel_);
  dbgSearchHelp_->horizontalHeader()->setVisible(false);
  dbgSearchHelp_->verticalHeader()->setVisible(false);
  dbgSearchHelp_->horizontalHeader()->setStretchLastSection(true);
  dbgSearchHelp_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  dbgSearchHelp_->setSelectionBehavior(QAbstractItemView::SelectRows);
  dbgSearchHelp_->setSelectionMode(QAbstractItemView::SingleSelection);
  dbgSearchHelp_->setShowGrid(false);
  dbgSearchHelp_->setWordWrap(true);
  dbgSearchHelp_->setTextElideMode(Qt::ElideNone);
  connect(dbgSearchHelp_->horizontalHeader(), &QHeaderView::sectionResized, this,
          [this](int section) {
            // Section 1 holds the wrapped headlines, so its width decides the row heights. The
            // zero timer delays the fitting until the header has finished its own resizing.
            if (section == 1) QTimer::singleShot(0, this, [this] { FitSearchRows(); });
          });
  connect(dbgSearchHelp_, &QTableView::doubleClicked, this,
          [this](const QModelIndex& index) { OpenSearchHit(index.row()); });
  searchLayout->addWidget(dbgSearchHelp_, 1);
  pcOrtelHelp_->addTab(tsSearchResult_, QStringLiteral("Suchergebnisse"));

  // The timer is created stopped. SetMouseTracking starts it, and then only if FollowMouse is set.
  timCheckMousePos_ = new QTimer(this);
  timCheckMousePos_->setObjectName(QStringLiteral("timCheckMousePos"));
  timCheckMousePos_->setInterval(kFollowMouseInterval);
  connect(timCheckMousePos_, &QTimer::timeout, this, [this] { FollowMouseTick(); });
}

// Can be called again to change to another help file: it resets the state, closes the old
// database, opens the new one and then loads pictures, FAQ and first text. Failures caught here go
// to the debug log and leave the caller undisturbed.
void TfraOrtelHelp::OpenHelpDatabase(const std::string& fileName) {
  const std::string noHelp =
      FindFileIgnoringCase((QString::fromStdString(ProgramFolder) + '/' + kNoHelpFileName)
                               .toStdString());
  // The marker file in the program folder keeps the help from being opened. An empty ProgramFolder
  // skips the test, because the path would then point to the root directory.
  if (!ProgramFolder.empty() && QFileInfo(QString::fromStdString(noHelp)).isFile()) {
    base::DebugLog(kNoHelpLogLine);
    return;
  }
  pcOrtelHelp_->tabBar()->setVisible(false);
  eventsEnabled_ = true;
  SetEditMode(false);
  mxcContextHelp_->SetLineColor(base::SkinLineColor());
  mxcSeqHelp_->SetLineColor(base::SkinLineColor());
  // The cached query belongs to the database being closed. If it stayed marked as open, ShowHelp
  // could take an equal search for already shown and keep the old text.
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
  // From here on the database is open, so an error concerns its contents. It is logged and mouse
  // following is stopped, which keeps the timer from running into the same error twice a second.
  try {
    helpFileName_ = file;
    LoadUsedImages();
    FillFAQList(0);
    // Empty texts and a negative id ask for the start text; see the choice at the top of ShowHelp.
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
  // The window owns the shortcut, while the connection is bound to this frame. If the frame is
  // destroyed first, Qt drops the connection and F1 does nothing more in that window.
  auto* shortcut = new QShortcut(QKeySequence(Qt::Key_F1), window);
  shortcut->setObjectName(QStringLiteral("scHelpKey"));
  shortcut->setContext(Qt::WindowShortcut);
  connect(shortcut, &QShortcut::activated, this, [this] { ShowHelpAtCursor(); });
  return shortcut;
}

void TfraOrtelHelp::ShowHelpAtCursor() { ShowHelpAt(QCursor::pos()); }

// Serves both F1 and the timer. It turns a screen position into a context path and leaves the
// lookup to LocateContextHelp.
void TfraOrtelHelp::ShowHelpAt(const QPoint& globalPos) {
  if (destroying_) return;
  const QWidget* control = QApplication::widgetAt(globalPos);
  if (control == nullptr) return;
  const QString name = ContextNameOf(control);
  // While the mouse rests on the same control, the ticks end here without querying the database.
  if (name == lastControlName_) return;
  QString path;
  if (const QAction* item = BarItemOf(control)) {
    // A toolbar's button stands for its action; the toolbars of the help
    // frame itself take no part.
    if (isAncestorOf(control)) return;
    // The path has just the action and its window, for example "|actPrint|frmMain". The toolbar in
    // between is left out, so the lookup goes from the action straight to the help of the form.
    path = '|' + item->objectName() + '|' + control->window()->objectName();
  } else {
    bool insideFrame = false;
    path = ContextPathOf(control, this, &insideFrame);
    // Returning before lastControlName_ changes keeps the current help in place while the user
    // moves into the frame to read or scroll it.
    if (insideFrame) return;
  }
  // Stored before the lookup, so a control without help is not looked up again at each tick
  // either.
  lastControlName_ = name;
  LocateContextHelp(path);
}

// Tries the path from the most specific name to the most general. For "|edName|pnlMain|frmOrder"
// the form is FRMORDER, and the attempts are EDNAME, PNLMAIN and finally the empty element, which
// stands for the form as a whole. The first match is shown.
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
      // The empty element comes after the last name, so a miss on it means that nothing is left to
      // try. This is what ends the loop.
      if (element.isEmpty()) return false;
    }
  } catch (const std::exception& e) {
    base::DebugLog(std::string("ortelHelp: Hilfe abgeschaltet: ") + e.what());
    SetMouseTracking(false);
    // ShowHelp returns at once while this flag is set, and FollowMouseTick stops the timer if it
    // is started again later.
    helpOff_ = true;
    return false;
  }
}

// Shows an entry either by its two search texts or, with an id of 0 or more, by that id. If
// nothing is found, the text on display stays.
void TfraOrtelHelp::ShowHelp(QString searchText1, QString searchText2, std::int64_t helpId) {
  // A frame that the program hid shows nothing; one whose window is not on
  // the screen yet (start-up) does.
  const bool hidden = isHidden() && testAttribute(Qt::WA_WState_ExplicitShowHide);
  if (destroying_ || hidden || helpOff_) return;
  // No text and no id means the start text. An empty database first receives the welcome entry;
  // then the name of the active window becomes the search text, or entry 1 is used when no window
  // of the program is active.
  if (searchText1.isEmpty() && helpId < 0) {
    if (db_.HelpCount() == 0) {
      db_.AppendHelp(WelcomeCaption(ProgramTitle), WelcomeText(ProgramTitle));
    }
    const QWidget* active = QApplication::activeWindow();
    if (active != nullptr) {
      searchText1 = active->objectName();
    } else {
      helpId = 1;
    }
  }
  // Repeating the last search by text has nothing to change, so it ends here. A request by id goes
  // on to the database even when the texts are equal.
  if (queryOpen_) {
    htmlHelpText_->viewport()->update();
    if (helpId < 0 && (querySearchText1_ + querySearchText2_)
                              .compare(searchText1 + searchText2, Qt::CaseInsensitive) == 0) {
      return;
    }
    queryOpen_ = false;
  }
  // This fallback to entry 1 applies only while the headline is still empty, so that the frame
  // does not start blank. Once something is shown, a search without result leaves it alone.
  if (helpId < 0 && lblHeadLine_->text().isEmpty() &&
      QueryHelp(searchText1, searchText2, helpId) == 0) {
    searchText1.clear();
    helpId = 1;
  }
  if (QueryHelp(searchText1, searchText2, helpId) == 0) return;
  // Brings the help text to the front even if the search results are open, which is why SearchHelp
  // pauses mouse following.
  pcOrtelHelp_->setCurrentWidget(tsContextHelp_);
  const THelpTextRow& row = queryRows_.front();
  if (row.HelpCaption.compare(lblHeadLine_->text(), Qt::CaseInsensitive) != 0) {
    lblHeadLine_->setText(row.HelpCaption);
  }
  // Setting the HTML rebuilds the document, so an unchanged text is not set again.
  if (row.HelpText.compare(shownText_, Qt::CaseInsensitive) != 0) {
    shownText_ = row.HelpText;
    htmlHelpText_->setHtml(shownText_);
  }
  if (mxcSeqHelp_->isVisible()) htmlSeqHelpText_->viewport()->update();
}

int TfraOrtelHelp::QueryHelp(const QString& searchText1, const QString& searchText2,
                             std::int64_t helpId) {
  // Stays false if the database call throws, so that ShowHelp does not rely on rows and search
  // texts that do not belong together.
  queryOpen_ = false;
  queryRows_ = db_.QueryHelp(searchText1, searchText2, helpId);
  querySearchText1_ = searchText1;
  querySearchText2_ = searchText2;
  queryOpen_ = true;
  return static_cast<int>(queryRows_.size());
}

QString TfraOrtelHelp::Headline() const { return lblHeadLine_->text(); }

// Switching on has no effect unless FollowMouse is set, while switching off works in any case.
// Callers can therefore ask to resume without checking the setting themselves.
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

// The result page is just left, not removed, so the next search fills the same widgets again.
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
  // Cleared first, so that pictures of a previous database do not remain when the new one has none
  // stored.
  ilHelpText_.Clear();
  if (const std::optional<QByteArray> stored = db_.ReadUsedImages()) {
    LoadImageListFromStream(ilHelpText_, *stored);
  }
}

void TfraOrtelHelp::SaveUsedImages() {
  // The flag is off while the pictures are written and is switched on again on both ways out; the
  // error itself goes on to the caller.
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

// --- Search ------------------------------------------------------------------

void TfraOrtelHelp::SearchTextChanged() {
  const QString text = bcSearchText_->currentText();
  SearchHelp(text);
  // MatchFixedString alone ignores case. With the second flag "Tor" and "tor" are kept as two
  // entries, while an identical text is not added twice.
  if (!text.isEmpty() && bcSearchText_->findText(text, Qt::MatchFixedString | Qt::MatchCaseSensitive) < 0) {
    bcSearchText_->addItem(text);
  }
}

namespace {

// The words of a search text: every blank ends the word before it (two
// blanks give an empty word); the rest is the last word when not empty.
QStringList SearchWords(const QString& text) {
  QStringList words = text.split(' ');
  // Removes one empty word at most: "tor " gives "tor", but "tor" with two blanks behind it gives
  // "tor" and an empty word. QString::split returns at least one element, so last() has something
  // to read.
  if (words.last().isEmpty()) words.removeLast();
  return words;
}

constexpr int kSearchCaptionLines = 5;

}  // namespace

void TfraOrtelHelp::SearchHelp(const QString& text) {
  if (text.isEmpty() || destroying_ || !db_.IsOpen()) return;
  // Otherwise the next tick over another control could call ShowHelp and replace the result page
  // while the user reads it.
  SetMouseTracking(false);
  searchHits_ = db_.SearchHelp(SearchWords(text));
  ShowSearchHits();
  pcOrtelHelp_->tabBar()->setVisible(true);
  pcOrtelHelp_->setCurrentWidget(tsSearchResult_);
  lblSearchResult_->setText(QStringLiteral("Suche ergab %1 Treffer").arg(searchHits_.size()));
}

// Adds one row per hit in the order of searchHits_, because OpenSearchHit uses the row number as
// index into that list. The icon tells a single text (SeqID 0) from a sequence.
void TfraOrtelHelp::ShowSearchHits() {
  searchModel_->clear();
  const QIcon single = style()->standardIcon(QStyle::SP_FileIcon);
  const QIcon sequence = style()->standardIcon(QStyle::SP_MediaSeekForward);
  for (const THelpSearchHit& hit : searchHits_) {
    auto* picture = new QStandardItem(hit.SeqID == 0 ? single : sequence, QString());
    auto* caption = new QStandardItem(hit.HelpCaption);
    searchModel_->appendRow({picture, caption});
  }
  // Set after the rows are added, since clear() removed the columns together with their widths.
  dbgSearchHelp_->setColumnWidth(0, 22);
  FitSearchRows();
}

// Headlines wrap to at most five lines.
void TfraOrtelHelp::FitSearchRows() {
  dbgSearchHelp_->resizeRowsToContents();
  // With a line spacing of 16 pixels the limit is 5 * 16 + 4 = 84. A row that needs 100 pixels is
  // cut to 84, and one that needs 36 keeps its height.
  const int most = kSearchCaptionLines * dbgSearchHelp_->fontMetrics().lineSpacing() + 4;
  for (int r = 0; r < searchModel_->rowCount(); ++r) {
    if (dbgSearchHelp_->rowHeight(r) > most) dbgSearchHelp_->setRowHeight(r, most);
  }
}

void TfraOrtelHelp::OpenSearchHit(int row) {
  if (row < 0 || row >= static_cast<int>(searchHits_.size())) return;
  const THelpSearchHit hit = searchHits_[static_cast<size_t>(row)];
  if (hit.SeqID >= 1) {
    OpenSequence(hit.SeqID);
    StepSequence(0);
  } else {
    ShowHelp(hit.SearchText1, hit.SearchText2, -1);
  }
  // Ends the pause that SearchHelp began, so the opened text gives way again when the mouse
  // reaches a control with help of its own.
  SetMouseTracking(true);
}

// --- Sequences and the FAQ menu --------------------------------------------

int TfraOrtelHelp::OpenSequence(std::int64_t seqId) {
  // Loads the steps and goes to the first, counting from 1, but displays nothing. Callers follow
  // up with StepSequence(0), which also copes with a sequence without steps.
  seqSteps_ = db_.QuerySequence(seqId);
  seqPosition_ = 1;
  return static_cast<int>(seqSteps_.size());
}

void TfraOrtelHelp::StepSequence(int delta) {
  const int count = static_cast<int>(seqSteps_.size());
  // Has to come before the clamp, because std::clamp is undefined when the upper bound 0 lies
  // below the lower bound 1.
  if (count == 0) {
    CloseSequence();
    return;
  }
  // Only the sign of delta counts, and the ends hold: at step 3 of 3, +1 gives 4, which is clamped
  // back to 3.
  seqPosition_ = std::clamp(seqPosition_ + (delta > 0 ? 1 : delta < 0 ? -1 : 0), 1, count);
  bbBack_->setEnabled(seqPosition_ > 1);
  bbNext_->setEnabled(seqPosition_ < count);
  bbCloseSeqHelp_->setEnabled(true);
  pcOrtelHelp_->setCurrentWidget(tsContextHelp_);
  mxcSeqHelp_->setVisible(true);
  const THelpSeqStep& step = seqSteps_[static_cast<size_t>(seqPosition_ - 1)];
  lblSeqHeadline_->setText(step.HelpCaption);
  htmlSeqHelpText_->setHtml(step.HelpText);
  htmlSeqHelpText_->updateGeometry();
}

// The loaded steps and the position are kept; only the panel and its buttons go out of use.
void TfraOrtelHelp::CloseSequence() {
  for (QAction* a : {bbBack_, bbNext_, bbCloseSeqHelp_}) a->setEnabled(false);
  mxcSeqHelp_->setVisible(false);
}

// Refills the FAQ menu and settles which start is the current one. An id of 0 means to keep the
// present one if it still exists.
void TfraOrtelHelp::FillFAQList(std::int64_t seqId) {
  QMenu* menu = bsFAQ_->menu();
  menu->clear();
  if (seqId == 0) seqId = seqStartId_;
  seqStarts_ = db_.IsOpen() ? db_.SequenceStarts() : std::vector<THelpSearchHit>{};
  const bool any = !seqStarts_.empty();
  // Without any sequence the FAQ button and the step buttons vanish from the toolbar altogether.
  for (QAction* a : {bsFAQ_, bbBack_, bbNext_, bbCloseSeqHelp_}) a->setVisible(any);
  for (const THelpSearchHit& start : seqStarts_) menu->addAction(start.HelpCaption);
  // The wanted id is accepted only if the new list contains it. With starts 4 and 9, asking for 9
  // gives 9, while asking for 7 ends at the first, 4. An empty list leaves 0.
  seqStartId_ = 0;
  for (const THelpSearchHit& start : seqStarts_) {
    if (start.SeqID == seqId) seqStartId_ = seqId;
  }
  if (seqStartId_ == 0 && any) seqStartId_ = seqStarts_.front().SeqID;
}

void TfraOrtelHelp::OpenFAQEntry(int index) {
  // Also covers the -1 that indexOf returns for an action not in the menu.
  if (index < 0 || index >= static_cast<int>(seqStarts_.size())) return;
  OpenSequence(seqStarts_[static_cast<size_t>(index)].SeqID);
  StepSequence(0);
}

// --- Links and attached files ----------------------------------------------

bool TfraOrtelHelp::SplitAnchor(const QString& text, QStringList& list) {
  // The list is left untouched in this case, so callers must look at the result before they use
  // it.
  if (text.isEmpty()) return false;
  list.clear();
  QString element;
  for (const QChar c : text) {
    // Both signs separate alike: "menu:frmMain.actPrint" gives "menu", "frmMain" and "actPrint".
    // Two in a row give an empty element, but one at the end adds nothing, so "helpid:" has a
    // single element and FollowLink ignores it.
    if (c == ':' || c == '.') {
      list << element;
      element.clear();
    } else {
      element += c;
    }
  }
  if (!element.isEmpty()) list << element;
  return true;
}

// Searches the top-level widgets, hidden ones included, and ignores case. Where several share a
// name, the first in Qt's list is taken.
QWidget* TfraOrtelHelp::FindFormByName(const QString& name) {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w->objectName().compare(name, Qt::CaseInsensitive) == 0) return w;
  }
  return nullptr;
}

// Looks at direct children only. An action that belongs to a menu or panel inside the form is not
// found.
QObject* TfraOrtelHelp::FindComponentByName(QObject* owner, const QString& name) {
  if (owner == nullptr) return nullptr;
  for (QObject* child : owner->children()) {
    if (child->objectName().compare(name, Qt::CaseInsensitive) == 0) return child;
  }
  return nullptr;
}

namespace {

// A link's number: raises the conversion error of the platform when the
// element is no number.
std::int64_t LinkNumber(const QString& element) {
  bool ok = false;
  const qlonglong n = element.trimmed().toLongLong(&ok);
  // Reached for an empty element as well as for one like "12a"; blanks around a number have been
  // trimmed before.
  if (!ok) throw base::EConversionError("'" + element.toStdString() + "' is not a valid integer value");
  return n;
}

}  // namespace

// The first element chooses what happens, the others are its arguments. Links of another kind or
// with fewer than two elements do nothing.
void TfraOrtelHelp::FollowLink(const QString& anchor) {
  QStringList e;
  if (!SplitAnchor(anchor, e) || e.size() < 2) return;
  const QString kind = e[0].toLower();
  if (kind == "menu") {
    QWidget* form = FindFormByName(e[1]);
    if (form == nullptr || e.size() < 3) return;
    auto* command = qobject_cast<QAction*>(FindComponentByName(form, e[2]));
    // The help data may name any action of a form, but only those listed in MenuCommands are
    // triggered from a link.
    if (command != nullptr && MenuCommands.contains(command->objectName(), Qt::CaseInsensitive)) {
      command->trigger();
    }
  } else if (kind == "helpcontext") {
    const auto topic = static_cast<int>(LinkNumber(e[1]));
    if (OpenContextTopic) OpenContextTopic(topic);
  } else if (kind == "helpid") {
    ShowHelp(QString(), QString(), LinkNumber(e[1]));
  } else if (kind == "blobid") {
    OpenHelpObject(LinkNumber(e[1]));
  }
}

namespace {

// TfrmPopHelp: the picture window, a tool window that stays on top and
// scales its picture to fit, keeping its proportions.
class TfrmPopHelp : public QWidget {
 public:
  explicit TfrmPopHelp(QWidget* owner) : QWidget(owner, Qt::Tool | Qt::WindowStaysOnTopHint) {
    setObjectName(QStringLiteral("frmPopHelp"));
    setAttribute(Qt::WA_DeleteOnClose);
    resize(456, 354);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    pages_ = new QStackedWidget(this);
    pages_->setObjectName(QStringLiteral("pcPopHelp"));
    image_ = new QLabel;
    image_->setObjectName(QStringLiteral("imgPopHelp"));
    image_->setAlignment(Qt::AlignCenter);
    // A label with a pixmap otherwise asks for at least the pixmap's size, and the window could
    // then be enlarged but not made smaller.
    image_->setMinimumSize(1, 1);
    pages_->addWidget(image_);
    layout->addWidget(pages_);
  }

  // Can be called again on an open window, which then just changes its caption and picture.
  void ShowPicture(const QString& caption, const QString& fileName) {
    setWindowTitle(caption);
    picture_ = QPixmap(fileName);
    Fit();
    pages_->setCurrentWidget(image_);
    if (isHidden()) show();
  }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QWidget::resizeEvent(event);
    Fit();
  }

 private:
  void Fit() {
    if (picture_.isNull()) {
      // A file that could not be loaded gives a null pixmap; clearing removes the previous
      // picture, which would not match the new caption.
      image_->clear();
      return;
    }
    // Scales from the full picture each time, so repeated resizing does not add up losses. A
    // picture of 800 x 400 in a label of 400 x 300 becomes 400 x 200.
    image_->setPixmap(picture_.scaled(image_->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
  }

  QStackedWidget* pages_;
  QLabel* image_;
  QPixmap picture_;
};

}  // namespace

QWidget* TfraOrtelHelp::PictureWindow() const { return frmPopHelp_.data(); }

void TfraOrtelHelp::RememberTempFile(const QString& path) {
  // Opening the same attachment again can lead to the same path, which is kept once.
  if (!tempFiles_.contains(path)) tempFiles_ << path;
}

// Fetches an attached object, writes it to a temporary file and shows it, pictures in the frame's
// own window and other files through the desktop. An unknown id does nothing, while a refused name
// or a failed opening throws.
void TfraOrtelHelp::OpenHelpObject(std::int64_t objectId) {
  QApplication::setOverrideCursor(Qt::WaitCursor);
  // Override cursors are stacked, so each one set must be taken back once. The destructor does
  // this on the early return and when an exception leaves the method.
  struct TRestoreCursor {
    ~TRestoreCursor() { QApplication::restoreOverrideCursor(); }
  } restore;
  const std::optional<THelpObject> row = db_.FindHelpObject(objectId);
  if (!row) return;
  const QString name = AttachmentBaseName(row->FileName);
  // Checked before extraction, so that the content of a refused file is not written to disk.
  if (name.isEmpty() || !IsOpenableAttachment(name)) {
    throw EHelpAttachmentError("Refused attached file: " + row->FileName.toStdString());
  }
  const QString folder =
      TempFolder.isEmpty() ? QString::fromStdString(base::ExpandPathVariables("%TEMP%", "")) : TempFolder;
  const QString target = ExtractAttachment(row->Object, name, QDir::cleanPath(folder));
  // Noted before the file is opened, so the path is on record even if opening it throws.
  RememberTempFile(target);
  if (IsAttachedPicture(target)) {
    // An existing window is used again, so a second picture replaces the first instead of opening
    // another window.
    if (frmPopHelp_ == nullptr) frmPopHelp_ = new TfrmPopHelp(this);
    static_cast<TfrmPopHelp*>(frmPopHelp_.data())->ShowPicture(row->Description, target);
  } else if (!platform::Desktop().OpenDocument(target)) {
    throw EHelpAttachmentError("The desktop cannot open " + target.toStdString());
  }
}

}  // namespace varnis::help
