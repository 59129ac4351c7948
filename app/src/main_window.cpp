// The main window's life cycle, layout, commands, skins and page switching.
// The trees and detail pages are in catalogue_pages.cpp.
#include "app/main_window.h"

#include "app/document_assistants.h"
#include "app/catalogue_tree_view.h"
#include "app/change_stamp.h"
#include "app/dock_layout.h"
#include "app/globals.h"
#include "app/help_service_commands.h"
#include "app/planning_link.h"
#include "app/screen_tips.h"
#include "app/settings.h"
#include "app/src/glyphs.h"
#include "base/debug_log.h"
#include "base/dialog_style.h"
#include "base/dialogs.h"
#include "base/message_boxes.h"
#include "base/paths.h"
#include "controls/amemo.h"
#include "controls/container.h"
#include "controls/ribbon.h"
#include "controls/screen_tip.h"
#include "controls/skin.h"
#include "controls/url_label.h"
#include "help/help_frame.h"
#include "platform/core/registry_store.h"
#include "platform/ui/qt_color.h"
#include "service/info_dialog.h"
#include "service/installer_handoff.h"
#include "service/version_dialog.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDockWidget>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QSplitter>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTabBar>
#include <QTableView>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>

namespace varnis::app {

using controls::TmxContainer;
using glyphs::CommandIcon;
using glyphs::Glyph;
using platform::ToQColor;

namespace {

// The minimum size doubles as the size that Standard restores and as the lower bound for the
// stored size in FormShow. kShrunkHeight lies below kMinHeight, so SizeWindow has to lower the
// window's minimum before it can reach 250.
constexpr int kMinWidth = 920;
constexpr int kMinHeight = 710;
constexpr int kShrunkHeight = 250;

// The label that shows a value beside its caption, on a coloured ground.
QLabel* ValueLabel(QWidget* parent, const char* name) {
  auto* label = new QLabel(parent);
  label->setObjectName(QLatin1String(name));
  // A QLabel paints no ground of its own by default; without this the palette's background colour
  // would stay invisible.
  label->setAutoFillBackground(true);
  label->setMinimumHeight(20);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  return label;
}

void SetGround(QWidget* widget, TColor color) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::Window, ToQColor(color));
  palette.setColor(QPalette::Base, ToQColor(color));
  widget->setPalette(palette);
}

// Containers start without border lines; a caller that wants them, such as MemoPanel, switches
// them on again afterwards.
TmxContainer* Panel(QWidget* parent, const char* name) {
  auto* panel = new TmxContainer(parent);
  panel->setObjectName(QLatin1String(name));
  panel->Border().SetBorders(0, 0, 0, 0);
  return panel;
}

// A row "caption | value" of a detail page.
QLabel* LabelRow(QVBoxLayout* rows, QWidget* parent, const char* caption, const char* name) {
  auto* row = new QWidget(parent);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(2);
  // The caption has to be created before the value label: CreateSymbolPage finds it as the first
  // QLabel among the row's children and changes its width. The fixed width makes the values of
  // stacked rows begin at the same x position.
  auto* captionLabel = new QLabel(QString::fromUtf8(caption), row);
  captionLabel->setFixedWidth(72);
  QFont bold = captionLabel->font();
  bold.setBold(true);
  captionLabel->setFont(bold);
  layout->addWidget(captionLabel);
  QLabel* value = ValueLabel(row, name);
  // The stretch gives the value the width the caption leaves. Its parent is the row widget, not
  // the page, and callers may reach the row through parentWidget().
  layout->addWidget(value, 1);
  rows->addWidget(row);
  return value;
}

// A page of the detail stack with its column of parts.
QVBoxLayout* NewPage(QStackedWidget* stack, QWidget*& page, const char* name, const char* caption) {
  // The page is handed back through the reference parameter, so the caller's member is set before
  // any part is built on it. addWidget appends to the stack, which makes the order of the NewPage
  // calls the page numbering that TreeOfPage and dxPageChange switch on.
  page = new QWidget(stack);
  page->setObjectName(QLatin1String(name));
  page->setWindowTitle(QString::fromUtf8(caption));
  auto* column = new QVBoxLayout(page);
  column->setContentsMargins(2, 2, 2, 2);
  column->setSpacing(2);
  stack->addWidget(page);
  return column;
}

// A card: a framed container with a head strip over a body; answers the
// body's layout.
template <typename BodyLayout>
BodyLayout* NewCard(QWidget* parent, int height, TmxContainer*& card, TmxContainer*& head, TmxContainer*& body,
                    QLabel*& headLabel, const char* name) {
  // Card, head, body and head label come back through the reference parameters. The card is a
  // child of parent but in no layout yet; the caller places it once it is filled. With a height of
  // 190, the margins take 2 and the head 26, which leaves 162 for the body; a card of 80 leaves
  // 52.
  card = Panel(parent, name);
  card->setFixedHeight(height);
  auto* column = new QVBoxLayout(card);
  column->setContentsMargins(1, 1, 1, 1);
  column->setSpacing(0);
  head = Panel(card, "head");
  head->setFixedHeight(26);
  auto* headRow = new QHBoxLayout(head);
  headRow->setContentsMargins(6, 0, 6, 0);
  headLabel = new QLabel(head);
  QFont bold = headLabel->font();
  bold.setBold(true);
  headLabel->setFont(bold);
  headRow->addWidget(headLabel);
  column->addWidget(head);
  body = Panel(card, "body");
  column->addWidget(body, 1);
  auto* layout = new BodyLayout(body);
  layout->setContentsMargins(6, 2, 6, 2);
  layout->setSpacing(1);
  return layout;
}

// The memo panel of a page: one memo per level, one shown at a time.
TmxContainer* MemoPanel(QWidget* parent, const char* name,
                        std::initializer_list<std::pair<controls::TAMemo**, const char*>> memos) {
  TmxContainer* panel = Panel(parent, name);
  panel->Border().SetBorders(4, 4, 4, 4);
  auto* layout = new QVBoxLayout(panel);
  layout->setContentsMargins(5, 5, 5, 5);
  // Each entry pairs the address of a member pointer with an object name, so the loop can create
  // the memo and store it in the window. The memos share one layout and would be stacked visibly;
  // the constructor hides them and shows the database memo, after which one at a time fills the
  // panel.
  for (const auto& [memo, memoName] : memos) {
    *memo = new controls::TAMemo(panel);
    (*memo)->setObjectName(QLatin1String(memoName));
    (*memo)->setFrameShape(QFrame::NoFrame);
    layout->addWidget(*memo);
  }
  return panel;
}

// The tree gets no model here, which is why the column methods test model() for null before using
// it.
QTreeView* Tree(QWidget* parent, const char* name) {
  auto* tree = new TCatalogueTreeView(parent);
  tree->setObjectName(QLatin1String(name));
  tree->setHeaderHidden(true);
  tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
  tree->setSelectionMode(QAbstractItemView::SingleSelection);
  // Lets the view measure one row and use its height for the rest, which keeps large trees quick.
  // It holds as long as rows do not differ in height.
  tree->setUniformRowHeights(true);
  // The tree opens no menu by itself. The right button is handled in eventFilter, which first
  // moves the current node to the one clicked.
  tree->setContextMenuPolicy(Qt::NoContextMenu);
  return tree;
}

// With multi set, Ctrl and Shift extend the selection over several rows, as in the provisions and
// rules grids; the address grid passes false and keeps one row. Like the trees, the grid has no
// model yet.
QTableView* Grid(QWidget* parent, const char* name, bool multi) {
  auto* grid = new QTableView(parent);
  grid->setObjectName(QLatin1String(name));
  grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
  grid->setSelectionBehavior(QAbstractItemView::SelectRows);
  grid->setSelectionMode(multi ? QAbstractItemView::ExtendedSelection : QAbstractItemView::SingleSelection);
  grid->verticalHeader()->hide();
  grid->horizontalHeader()->setStretchLastSection(true);
  grid->horizontalHeader()->setSectionsClickable(true);
  return grid;
}

}  // namespace

// Translates the level code of a tree node into its colour. G and A share one colour, and so do T
// and R, because the two trees name comparable levels differently. The comparison is
// case-sensitive, and an empty or unknown code gives white.
TColor LevelColor(const QString& tt) {
  if (tt == QLatin1String("D")) return kLevelColorDatabase;
  if (tt == QLatin1String("G") || tt == QLatin1String("A")) return kLevelColorTrade;
  if (tt == QLatin1String("B")) return kLevelColorComponent;
  if (tt == QLatin1String("T") || tt == QLatin1String("R")) return kLevelColorActivity;
  if (tt == QLatin1String("E")) return kLevelColorHazard;
  if (tt == QLatin1String("L")) return kLevelColorSolution;
  return platform::clWhite;
}

// Shares the height below the two fixed panels among memo, provisions and rules. With 600 in
// total, 70 for the levels and 24 for the solution, 506 remain and integer division gives 168; two
// panels take 336 and the memo gets the other 170. A data panel lower than the fixed ones can give
// a negative result, which ArrangeSiGePanels raises to 0.
int ProvisionsPanelHeight(int dataPanelHeight, int levelPanelHeight, int solutionPanelHeight) {
  return (dataPanelHeight - levelPanelHeight - solutionPanelHeight) / 3;
}

// Half of the grid width after taking off 20 pixels: a grid of 820 gives 400. Below 20 the result
// is zero or negative, which no column width falls under, so the caller then changes nothing.
int OrdnungsnummerMinWidth(int rulesGridWidth) { return (rulesGridWidth - 20) / 2; }

// Level 0 and below show the database image in whichever tree. Deeper levels add the tree's
// offset: tree 1, level 3 gives 3 + 4 = 7, and 20 when selected. Some images are shared, as tree
// 3, level 1 and tree 0, level 3 both give 3. An out-of-range tree number is clamped, but the
// level is not: in tree 2, level 4 would give 13, which is already the selected database image, so
// callers must keep to the levels that exist.
int TreeImageIndex(int tree, int level, bool selected) {
  static constexpr int kOffset[4] = {0, 4, 9, 2};
  if (level <= 0) return selected ? 13 : 0;
  const int index = level + kOffset[std::clamp(tree, 0, 3)];
  return selected ? index + 13 : index;
}

// Zero or a negative value stops the timer. A positive one sets the interval without starting an
// inactive timer, so the caller has to start it; a running timer continues with the new interval.
void SetTimerInterval(QTimer& timer, int ms) {
  if (ms <= 0) {
    timer.stop();
    return;
  }
  timer.setInterval(ms);
}

// --- creation (FormCreate) ------------------------------------------------------------

TfrmHaupt::TfrmHaupt(TOT_Einstellungen& settings, TMainWindowHooks hooks, QWidget* parent)
    : QMainWindow(parent), settings_(settings), hooks_(std::move(hooks)) {
  setObjectName(QStringLiteral("frmHaupt"));
  // Hooks the caller left empty get their real implementation here, before anything can call them,
  // so later code may call these without a test. The planning and askBGInfoPath hooks get no
  // default and are tested where they are used; the registry follows further down.
  if (!hooks_.message) hooks_.message = [](const QString& text) { base::ShowMessage(text); };
  if (hooks_.arguments.isEmpty()) hooks_.arguments = QApplication::arguments();
  if (!hooks_.saveSettings) hooks_.saveSettings = [](TOT_Einstellungen& s) { SaveSettings(s, "INI"); };
  if (!hooks_.versionCheck) {
    hooks_.versionCheck = [](TfrmHaupt& window, bool interactive) {
      service::VersionCheckRequest request;
      request.force = interactive;
      request.settingsFile = LocalIniFileName(window.settings_);
      // The update server and its login: the installation's own file, never
      // the INI or SET file.
      request.server =
          service::LoadUpdateServerSettings(window.settings_.GetSysDataPath() + "update.conf");
      // The close is posted to the event loop instead of being carried out inside the request, so
      // the window is not closed in the middle of the call that asks for it. With the window as
      // context, the timer is dropped if the window is destroyed first.
      request.requestClose = [&window] {
        QTimer::singleShot(0, &window, [&window] { window.close(); });
      };
      return service::RunVersionCheck(request);
    };
  }
  if (!hooks_.messageDlg) hooks_.messageDlg = [](const QString& text, base::TMsgDlgType type, base::TMsgDlgButtons buttons) {
    return base::MessageDlg(text, type, buttons);
  };
  if (!hooks_.startDownloadedInstaller) {
    // The result follows the rule the destructor relies on: an empty string means that the
    // installer was started, any other text is the reason for the refusal and is shown to the
    // user.
    hooks_.startDownloadedInstaller = [] {
      const service::StartResult r =
          service::StartVerifiedInstaller(service::DownloadedInstaller(), service::MakerPublicKey());
      return r.started ? std::string() : r.message;
    };
  }

  setWindowTitle(QString::fromLatin1(kApplicationTitle));
  QFont formFont = font();
  base::SetDialogFont(formFont);
  setFont(formFont);

  InfoDialog = new service::TInfoDialog2(this);
  strepHaupt = new controls::TScreenTipRepository(this);
  // The order of these calls matters. The ribbon and the context menus add the actions made by
  // CreateCommands, so the commands come first. CreateContextMenus also installs event filters on
  // the tree viewports, which exist only after CreateLayout, and the status panels filled below
  // need CreateStatusBar.
  CreateCommands();
  CreateRibbon();
  CreateLayout();
  CreateStatusBar();
  CreateContextMenus();
  CreateServiceScreenTips(*this);
  ConnectServiceCommands();

  ribHaupt->SetActiveTab(ritStart);
  // The detail stack, the tree stack and the tab bar use the same page numbers and must start on
  // the same one; tcHauptChange keeps them together afterwards.
  dxPage->setCurrentIndex(0);
  pcLeft->setCurrentIndex(0);
  tcHaupt->setCurrentIndex(0);

  settings_.ComputerName = base::GetComputerNameStr();
  bedSuche->clear();
  setMinimumSize(kMinWidth, kMinHeight);

  // After CreateLayout the memos of both pages would be visible together. All are emptied and
  // hidden here, and then the database memo of each page is shown on the database colour, the
  // state that fits a tree without a selected node.
  for (controls::TAMemo* memo : {dxSiGeGKMemoDB, dxSiGeGKMemoGEW, dxSiGeGKMemoTAT, dxSiGeGKMemoGEF, dxSiGeGKMemoLOS,
                                 dxUnterUNMemoDB, dxUnterUNMemoANL, dxUnterUNMemoBAU, dxUnterUNMemoARB,
                                 dxUnterUNMemoGEF, dxUnterUNMemoLOS}) {
    memo->clear();
    memo->hide();
  }
  dxSiGeGKMemoDB->show();
  dxUnterUNMemoDB->show();
  pnlSiGeMemoBG->Background().SetColor(kLevelColorDatabase);
  pnlUnterMemoBG->Background().SetColor(kLevelColorDatabase);

  sbPanels[3]->setText(QString::fromStdString(settings_.ComputerName));
  piStatus->setValue(0);

  // The multi-user change check; a rate of 0 or less leaves it stopped.
  CreateChangeStamp();

  // The panel says that the query is off, so it is hidden while AskForPosition is on.
  if (AskForPosition) sbPanels[2]->hide();
  // The action keeps the transfer mode twice, as icon and as data. A stored value of 43 gives the
  // mode glyph and 1, any other value the plain glyph and 0; the two lines must use the same test
  // or the picture would contradict the data.
  acSendToKDXChange->setIcon(CommandIcon(settings_.SendToKDX == 43 ? Glyph::kSendMode : Glyph::kSend));
  acSendToKDXChange->setData(settings_.SendToKDX == 43 ? 1 : 0);
  TPlanningHooks planningHooks;
  // The optional hook fills planningHooks in place, so it has to run before they are moved into
  // the link. setParent makes the window the owner, which deletes the link with it. The link is
  // started once it is complete, and FormClose stops it.
  if (hooks_.planning) hooks_.planning(planningHooks);
  Planning = new TPlanningLink(*this, settings_, std::move(planningHooks));
  Planning->setParent(this);
  Planning->Start();

  // Needs the finished layout, since ApplyColors works on the trees, panels and title labels. If
  // the settings hold no skin name and none is current, the call returns without colouring.
  ApplySkin(QString::fromStdString(settings_.SkinName));

  // A store passed in by the caller is used as it is and stays the caller's. Otherwise the window
  // creates one and owns it through ownRegistry_; it has to live as long as the window because
  // FormClose saves the dock layout through the same pointer.
  if (hooks_.registry == nullptr) {
    ownRegistry_ = std::make_unique<platform::FileRegistryStore>();
    hooks_.registry = ownRegistry_.get();
  }
  LoadDockLayout(*this, *hooks_.registry);

  // The help frame: the window's pictures, the program title, the help
  // database in the system-data folder, the editor on "-helpedit".
  for (const QString& argument : hooks_.arguments)
    if (argument.compare(QLatin1String("-HELPEDIT"), Qt::CaseInsensitive) == 0) helpEditMode_ = true;
  QList<QImage> treeImages;
  // The pictures are appended in index order, so their positions in the help frame equal the
  // numbers of TreeImageIndex: 0 to 12 normal, 13 to 25 selected.
  for (int i = 0; i < glyphs::kTreeImageCount; ++i) treeImages << glyphs::TreeImage(i);
  ghHaupt->AddApplicationImages(treeImages);
  ghHaupt->ProgramTitle = QString::fromLatin1(kApplicationTitle);
  ghHaupt->FollowMouse = false;
  // Without a system-data folder (settings not loaded) there is no help
  // database to open: a relative name would land in the working folder.
  if (const std::string sysData = settings_.GetSysDataPath(); sysData.starts_with('/'))
    ghHaupt->OpenHelpDatabase(sysData + "varnis4.oth");
  ghHaupt->SetEditMode(false);
  if (helpEditMode_) ghHaupt->SetEditMode(true);
  ghHaupt->InstallHelpKey(this);
  // Links in help texts may open these windows and pages, nothing that
  // changes or deletes data.
  ghHaupt->MenuCommands = {QStringLiteral("acInfo"),         QStringLiteral("acEinstell"),
                           QStringLiteral("acDiagnose"),     QStringLiteral("acBestAssi"),
                           QStringLiteral("acEntAss"),       QStringLiteral("acHelpContents"),
                           QStringLiteral("acHelpIndex"),    QStringLiteral("acHelpSearch"),
                           QStringLiteral("acTreeExpand"),   QStringLiteral("acTreeCollapse")};
  // Comes after the creation steps because it sets properties on trees, search line and help frame
  // and connects actions, all of which must exist by then.
  ConnectHelpAndServiceCommands(*this, settings_, QCoreApplication::applicationDirPath());

  base::SetMainWindow(this);
}

TfrmHaupt::~TfrmHaupt() {
  // Makes ArrangeSiGePanels and ApplySkin return at once if an event still reaches them during
  // destruction. After a normal close the flag is already set. A window destroyed without a close
  // event does not pass through FormClose, so its settings and layout are not written.
  closing_ = true;
  // An installer the version check left is started only after its checks.
  if (!service::DownloadedInstaller().file.path.empty()) {
    // The record of the download is cleared whether the start succeeded or was refused, so the
    // same file is not taken up a second time. The reason is kept in refused and shown after the
    // clearing.
    const std::string refused = hooks_.startDownloadedInstaller();
    service::ClearDownloadedInstaller();
    if (!refused.empty()) {
      base::DebugLog("Installationsprogramm nicht gestartet");
      hooks_.message(QString::fromStdString(refused));
    }
  }
}

// Interactive becomes the force flag of the default check. The reply is kept in versionReply_
// because FormClose reads the day from it again before saving. A reply without a day leaves the
// stored UpdateCheck as it was.
void TfrmHaupt::CheckForUpdates(bool Interactive) {
  versionReply_ = hooks_.versionCheck(*this, Interactive);
  QApplication::setOverrideCursor(Qt::WaitCursor);
  if (const auto day = service::DayOfReply(versionReply_)) settings_.UpdateCheck = *day;
  QApplication::restoreOverrideCursor();
}

// Creates an action owned by the window. The tool tip is the caption without the ampersand, which
// would otherwise be shown as a character; an explicit tool tip no longer follows later text
// changes, so dxPageChange has to renew it. A negative image means no icon. Adding the action to
// the window makes its shortcut work even when no visible menu contains it.
QAction* TfrmHaupt::Command(const char* name, const QString& caption, int image) {
  auto* action = new QAction(caption, this);
  action->setObjectName(QLatin1String(name));
  action->setToolTip(QString(caption).remove(QLatin1Char('&')));
  if (image >= 0) action->setIcon(CommandIcon(static_cast<Glyph>(image)));
  addAction(action);
  return action;
}

void TfrmHaupt::CreateCommands() {
  // Command takes the picture as int so that a negative number can stand for none; this turns a
  // glyph into that int.
  auto g = [](Glyph glyph) { return static_cast<int>(glyph); };
  acBeenden = Command("acBeenden", QStringLiteral("Varnis &beenden"), g(Glyph::kExit));
  acStandard = Command("acStandard", QStringLiteral("Standardgröße einstellen"), g(Glyph::kStandard));
  acSizeWindow = Command("acSizeWindow", QStringLiteral("Fenster verkleinern/vergrößern"), g(Glyph::kShrink));
  acSizeWindow->setCheckable(true);
  acFrontWindow = Command("acFrontWindow", QStringLiteral("Fenster immer im Vordergrund"), g(Glyph::kPin));
  acFrontWindow->setCheckable(true);
  acAlleFelder = Command("acAlleFelder", QStringLiteral("Alle Felder anzeigen"), g(Glyph::kColumns));
  acAlleFelder->setCheckable(true);
  acTreeExpand = Command("acTreeExpand", QStringLiteral("Baum komplett aufklappen"), g(Glyph::kExpand));
  acTreeCollapse = Command("acTreeCollapse", QStringLiteral("Baum komplett zuklappen"), g(Glyph::kCollapse));
  // Three pairs with the same captions: acAst for the first two trees' menus, acATAst and acSYAst
  // for the other two. They run the same two methods, but being separate actions they can be
  // enabled separately.
  acAstExpand = Command("acAstExpand", QStringLiteral("Ast komplett aufklappen"), g(Glyph::kExpand));
  acAstCollapse = Command("acAstCollapse", QStringLiteral("Ast komplett zuklappen"), g(Glyph::kCollapse));
  acATAstExpand = Command("acATAstExpand", QStringLiteral("Ast komplett aufklappen"), g(Glyph::kExpand));
  acATAstCollapse = Command("acATAstCollapse", QStringLiteral("Ast komplett zuklappen"), g(Glyph::kCollapse));
  acSYAstExpand = Command("acSYAstExpand", QStringLiteral("Ast komplett aufklappen"), g(Glyph::kExpand));
  acSYAstCollapse = Command("acSYAstCollapse", QStringLiteral("Ast komplett zuklappen"), g(Glyph::kCollapse));

  acGKDBNew = Command("acGKDBNew", QStringLiteral("Neue DB erfassen"), g(Glyph::kNew));
  acGKGewNew = Command("acGKGewNew", QStringLiteral("Neues Gewerk erfassen"), g(Glyph::kNew));
  acGKTatNew = Command("acGKTatNew", QStringLiteral("Neue Tätigkeit erfassen"), g(Glyph::kNew));
  acGKGefNew = Command("acGKGefNew", QStringLiteral("Neue Gefährdung erfassen"), g(Glyph::kNew));
  acGKLosNew = Command("acGKLosNew", QStringLiteral("Neue Lösung erfassen"), g(Glyph::kNew));
  acUNDBNew = Command("acUNDBNew", QStringLiteral("Neue DB erfassen"), g(Glyph::kNew));
  acUNAnlNew = Command("acUNAnlNew", QStringLiteral("Neue Anlage erfassen"), g(Glyph::kNew));
  acUNBauNew = Command("acUNBauNew", QStringLiteral("Neues Bauteil erfassen"), g(Glyph::kNew));
  acUNArbNew = Command("acUNArbNew", QStringLiteral("Neue Arbeit erfassen"), g(Glyph::kNew));
  acUNGefNew = Command("acUNGefNew", QStringLiteral("Neue Gefährdung erfassen"), g(Glyph::kNew));
  acUNLosNew = Command("acUNLosNew", QStringLiteral("Neue Lösung erfassen"), g(Glyph::kNew));

  acdxEditEdit = Command("acdxEditEdit", QStringLiteral("&Editieren"), g(Glyph::kEdit));
  acdxEditEdit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_E));
  acdxEditCopy = Command("acdxEditCopy", QStringLiteral("&Kopieren"), g(Glyph::kCopy));
  acdxEditCopy->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_C));
  acdxEditPaste = Command("acdxEditPaste", QStringLiteral("&Einfügen"), g(Glyph::kPaste));
  acdxEditPaste->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_V));
  acdxEditDelete = Command("acdxEditDelete", QStringLiteral("&Löschen"), g(Glyph::kDelete));
  acdxEditDelete->setShortcut(QKeySequence(Qt::Key_Delete));
  // Disabled until the window is first active.
  for (QAction* a : {acdxEditEdit, acdxEditCopy, acdxEditPaste, acdxEditDelete}) a->setEnabled(false);

  acDBRefresh = Command("acDBRefresh", QStringLiteral("Aktualisieren der DB"), g(Glyph::kRefresh));
  acAdressCopy = Command("acAdressCopy", QStringLiteral("Adresse in Zwischenablage kopieren"), g(Glyph::kAddress));
  acSymbolCopy = Command("acSymbolCopy", QStringLiteral("Symbol in Zwischenablage kopieren"), g(Glyph::kSymbol));
  acBGInfoCD = Command("acBGInfoCD", QStringLiteral("Zugriff BG BAU Info-CD"), g(Glyph::kBook));
  acHelpContents = Command("acHelpContents", QStringLiteral("I&nhalt"), g(Glyph::kHelp));
  acHelpIndex = Command("acHelpIndex", QStringLiteral("Suche über &Index"), g(Glyph::kHelp));
  acHelpSearch = Command("acHelpSearch", QStringLiteral("Suche über &Schlüsselwort"), g(Glyph::kHelp));
  acInfo = Command("acInfo", QStringLiteral("&Info"), g(Glyph::kInfo));
  acDiagnose = Command("acDiagnose", QStringLiteral("&Diagnose"), g(Glyph::kDiagnosis));
  acBestAssi = Command("acBestAssi", QStringLiteral("Bestell-Assistent"), g(Glyph::kOrder));
  acNetViewer = Command("acNetViewer", QStringLiteral("&Netviewer starten"), g(Glyph::kHotline));
  acVersionCheck = Command("acVersionCheck", QStringLiteral("&Versions-Check starten"), g(Glyph::kVersion));
  lbHotline = Command("lbHotline", QStringLiteral("Hot&line starten"), g(Glyph::kHotline));
  lbShowHelp = Command("lbShowHelp", QStringLiteral("&Hilfe öffnen"), g(Glyph::kHelp));
  bbOpenDataDir = Command("bbOpenDataDir", QStringLiteral("Globales Daten-Verzeichnis öffnen"), g(Glyph::kFolder));
  bbOpenTempDir = Command("bbOpenTempDir", QStringLiteral("Benutzer Temp-Verzeichnis öffnen"), g(Glyph::kFolder));
  bbOpenLocalSettingsDir =
      Command("bbOpenLocalSettingsDir", QStringLiteral("Benutzer Einstellungen-Verzeichnis öffnen"), g(Glyph::kFolder));
  acEinstell = Command("acEinstell", QStringLiteral("Varnis Optionen"), g(Glyph::kOptions));
  bbADREdit = Command("bbADREdit", QStringLiteral("ADR-Edit"), g(Glyph::kAddress));
  bbCopyTree = Command("bbCopyTree", QStringLiteral("CopyTree"), g(Glyph::kCopy));
  bbPasteTree = Command("bbPasteTree", QStringLiteral("PasteTree"), g(Glyph::kPaste));
  acSendToKDXmGW = Command("acSendToKDXmGW", QStringLiteral("Übergabe an Keldra inkl. Gewerk"), g(Glyph::kSend));
  acSendToKDXoGW = Command("acSendToKDXoGW", QStringLiteral("Übergabe an Keldra ohne Gewerk"), g(Glyph::kSend));
  acSendToKDXChange = Command("acSendToKDXChange", QStringLiteral("Wechsel des Übergabe-Modus"), g(Glyph::kSend));
  acEntAss = Command("acEntAss", QStringLiteral("Entscheidunghilfe Vorankündigung, Koordinator, SiGe-Plan"),
                     g(Glyph::kDocument));
  // The shorter text is for places that show an action's icon text; the full caption remains as
  // its text and tool tip.
  acEntAss->setIconText(QStringLiteral("Entscheidungshilfe Vorankündigung"));
  acLAdresse = Command("acLAdresse", QStringLiteral("Vorankündigung, zuständige Adresse für Landkreis"),
                       g(Glyph::kDocument));
  acLAdresse->setIconText(QStringLiteral("Vorankündigung"));
  acUnfall = Command("acUnfall", QStringLiteral("Unfallanzeige bei der BG, UK"), g(Glyph::kDocument));
  acEHilfe = Command("acEHilfe", QStringLiteral("Verhalten bei Unfall / Erste Hilfe"), g(Glyph::kDocument));
  acEHilfeAP = Command("acEHilfeAP", QStringLiteral("Notfall-Plan Formular"), g(Glyph::kDocument));
  acBrand = Command("acBrand", QStringLiteral("Verhalten bei Brand / Feuer"), g(Glyph::kDocument));
  acBrandAP = Command("acBrandAP", QStringLiteral("Brandalarm-Plan Formular"), g(Glyph::kDocument));
  acMBauOrd = Command("acMBauOrd", QStringLiteral("Musterbaustellenordnung"), g(Glyph::kDocument));
  acBVOrga = Command("acBVOrga", QStringLiteral("Zuständigkeiten - Organigramm"), g(Glyph::kDocument));
  acDrucken = Command("acDrucken", QStringLiteral("Drucken"), g(Glyph::kPrint));

  // Ends the program through close(), so closeEvent and FormClose save the settings. FormShow
  // triggers this same action when the database could not be opened.
  QObject::connect(acBeenden, &QAction::triggered, this, [this] { close(); });
  QObject::connect(acStandard, &QAction::triggered, this, [this] { Standard(); });
  // Connected to toggled and not to triggered, so a setChecked from code has the same effect as a
  // click. SizeWindow depends on this when it is called directly.
  QObject::connect(acSizeWindow, &QAction::toggled, this, [this](bool on) { SizeWindow(on); });
  QObject::connect(acFrontWindow, &QAction::toggled, this, [this](bool on) { SetStayOnTop(on); });
  // Switching off takes both calls: ShowAllColumns(false) hides the tree headers and fits the grid
  // columns but hides no column, and ShowDefaultColumns then hides the surplus ones.
  QObject::connect(acAlleFelder, &QAction::toggled, this, [this](bool on) {
    ShowAllColumns(on);
    if (!on) ShowDefaultColumns();
  });
  QObject::connect(acTreeExpand, &QAction::triggered, this, [this] { TreeExpand(); });
  QObject::connect(acTreeCollapse, &QAction::triggered, this, [this] { TreeCollapse(); });
  for (QAction* a : {acAstExpand, acATAstExpand, acSYAstExpand})
    QObject::connect(a, &QAction::triggered, this, [this] { AstExpand(); });
  for (QAction* a : {acAstCollapse, acATAstCollapse, acSYAstCollapse})
    QObject::connect(a, &QAction::triggered, this, [this] { AstCollapse(); });
  // The dialog lives as long as the window and is shown again and again, so wait time and gauge
  // caption are reset before it opens; values from another use would otherwise remain.
  QObject::connect(acInfo, &QAction::triggered, this, [this] {
    InfoDialog->SetWaitTime(0);
    InfoDialog->SetGaugeCaption(QString());
    InfoDialog->Show();
  });
  QObject::connect(acVersionCheck, &QAction::triggered, this, [this] { CheckForUpdates(true); });
  for (QAction* a : NotYetAvailableCommands())
    QObject::connect(a, &QAction::triggered, this, [this, a] { NotYetAvailable(a); });
}

std::vector<QAction*> TfrmHaupt::NotYetAvailableCommands() const {
  // The one list of commands whose work another part of the program will
  // bring: printing.
  return {acDrucken};
}

// text() returns a copy, so removing the ampersand changes the message and the log entry but not
// the action. For acDrucken the user reads the name as „Drucken“.
void TfrmHaupt::NotYetAvailable(QAction* action) {
  const QString name = action->text().remove(QLatin1Char('&'));
  base::DebugLog("Befehl noch nicht verfügbar: " + name.toStdString());
  hooks_.message(QStringLiteral("„%1“ ist in dieser Version noch nicht verfügbar.").arg(name));
}

void TfrmHaupt::CreateRibbon() {
  using controls::TRibbonGroup;
  ribHaupt = new controls::TRibbon(this);
  ribHaupt->setObjectName(QStringLiteral("ribHaupt"));
  ribHaupt->ApplicationButton()->setText(QStringLiteral("Varnis"));
  ritStart = ribHaupt->AddTab(QStringLiteral("ritStart"), QStringLiteral("Start"));
  ritAssist = ribHaupt->AddTab(QStringLiteral("ritAssist"), QStringLiteral("Assistenten"));
  ritHelp = ribHaupt->AddTab(QStringLiteral("ritHelp"), QStringLiteral("Service und Hilfe"));
  // Created in every case, so its buttons and groups exist; FormShow decides from a version field
  // whether the tab is visible.
  ritTestVersion = ribHaupt->AddTab(QStringLiteral("ritTestVersion"), QStringLiteral("Testversion"));

  TRibbonGroup* send = ritStart->AddGroup(QStringLiteral("Übergabe an Keldra"));
  send->setObjectName(QStringLiteral("rtbSendToKDX"));
  send->AddLargeButton(acSendToKDXmGW);
  send->AddSmallButton(acSendToKDXoGW);
  send->AddSmallButton(acSendToKDXChange);
  TRibbonGroup* edit = ritStart->AddGroup(QStringLiteral("Bearbeiten"));
  edit->setObjectName(QStringLiteral("rtbEdit"));
  edit->AddLargeButton(acdxEditEdit);
  edit->AddSmallButton(acdxEditDelete);
  edit->AddSmallButton(acDBRefresh);
  TRibbonGroup* clip = ritStart->AddGroup(QStringLiteral("Zwischenablage"));
  clip->setObjectName(QStringLiteral("rtbClipboard"));
  clip->AddLargeButton(acdxEditCopy);
  clip->AddSmallButton(acdxEditPaste);
  clip->AddSmallButton(acAdressCopy);
  clip->AddSmallButton(acSymbolCopy);
  TRibbonGroup* cd = ritStart->AddGroup(QStringLiteral("Info CD"));
  cd->setObjectName(QStringLiteral("rtbBGInfo"));
  cd->AddLargeButton(acBGInfoCD);

  TRibbonGroup* docs = ritAssist->AddGroup(QStringLiteral("Dokument Assistenten"));
  docs->setObjectName(QStringLiteral("rtbDokuAssi"));
  for (QAction* a : {acEntAss, acLAdresse, acUnfall}) docs->AddLargeButton(a);
  for (QAction* a : {acEHilfe, acEHilfeAP, acBrand, acBrandAP, acMBauOrd, acBVOrga}) docs->AddSmallButton(a);
  docs->AddLargeButton(acDrucken);

  TRibbonGroup* service = ritHelp->AddGroup(QStringLiteral("Service"));
  service->setObjectName(QStringLiteral("rtbService"));
  service->AddLargeButton(acVersionCheck);
  service->AddLargeButton(lbHotline);
  service->AddLargeButton(acDiagnose);
  for (QAction* a : {bbOpenDataDir, bbOpenTempDir, bbOpenLocalSettingsDir}) service->AddSmallButton(a);
  service->AddLargeButton(acEinstell);
  TRibbonGroup* info = ritHelp->AddGroup(QStringLiteral("Info"));
  info->setObjectName(QStringLiteral("rtbInfo"));
  info->AddLargeButton(acInfo);
  info->AddLargeButton(acBestAssi);
  TRibbonGroup* help = ritHelp->AddGroup(QStringLiteral("Hilfe"));
  help->setObjectName(QStringLiteral("rtbHelp"));
  help->AddLargeButton(lbShowHelp);
  for (QAction* a : {acHelpContents, acHelpIndex, acHelpSearch}) help->AddSmallButton(a);

  TRibbonGroup* custom = ritTestVersion->AddGroup(QStringLiteral("Custom 1"));
  custom->AddLargeButton(acAlleFelder);
  for (QAction* a : {bbADREdit, bbCopyTree, bbPasteTree}) custom->AddSmallButton(a);

  // Quick-access bar "Ansicht" and the application menu.
  ribHaupt->QuickAccessBar()->setWindowTitle(QStringLiteral("Ansicht"));
  // Both places get the same QAction objects. A checked or disabled state, such as that of
  // acTreeExpand on the search page, therefore appears in the bar and in the menu without further
  // code.
  for (QAction* a : {acTreeExpand, acTreeCollapse, acFrontWindow, acSizeWindow, acStandard}) {
    ribHaupt->AddQuickAccess(a);
    ribHaupt->ApplicationMenu()->addAction(a);
  }
  ribHaupt->ApplicationMenu()->addSeparator();
  ribHaupt->ApplicationMenu()->addAction(acBeenden);
  // Puts the ribbon in the place of the menu bar, above the central widget and the docks, so
  // docking the help frame does not move it.
  setMenuWidget(ribHaupt);
}

void TfrmHaupt::CreateLayout() {
  auto* central = new QWidget(this);
  auto* column = new QVBoxLayout(central);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  tcHaupt = new QTabBar(central);
  tcHaupt->setObjectName(QStringLiteral("tcHaupt"));
  // The order of the captions fixes the page numbers 0 to 4. The widgets added to pcLeft and the
  // pages added to dxPage must follow the same order, because tcHauptChange passes one index to
  // all three.
  for (const char* caption : {"Gefährdungskatalog", "Unterlage", "Adressen", "Symbole", "Suchergebnis"})
    tcHaupt->addTab(QString::fromUtf8(caption));
  tcHaupt->setExpanding(false);
  tcHaupt->setDrawBase(true);
  auto* strip = new QWidget(central);
  strip->setFixedHeight(38);
  auto* stripLayout = new QHBoxLayout(strip);
  stripLayout->setContentsMargins(4, 8, 4, 0);
  stripLayout->addWidget(tcHaupt);
  stripLayout->addStretch(1);
  column->addWidget(strip);

  cxSplitter1 = new QSplitter(Qt::Horizontal, central);
  cxSplitter1->setObjectName(QStringLiteral("cxSplitter1"));
  // Neither side can be dragged down to nothing, so the tree side keeps a usable width, and that
  // is the width FormClose stores as the splitter position.
  cxSplitter1->setChildrenCollapsible(false);
  column->addWidget(cxSplitter1, 1);

  mxcLeft = Panel(cxSplitter1, "mxcLeft");
  auto* leftLayout = new QVBoxLayout(mxcLeft);
  leftLayout->setContentsMargins(1, 1, 1, 1);
  pcLeft = new QStackedWidget(mxcLeft);
  leftLayout->addWidget(pcLeft);
  cxDBSiGeGK = Tree(pcLeft, "cxDBSiGeGK");
  cxDBUnterUN = Tree(pcLeft, "cxDBUnterUN");
  cxDBAddrAT = Tree(pcLeft, "cxDBAddrAT");
  cxDBSymbST = Tree(pcLeft, "cxDBSymbST");
  // The search page has no tree; this plain widget keeps the tree stack at five entries so that
  // index 4 is valid there too.
  nbSuche = new QWidget(pcLeft);
  nbSuche->setObjectName(QStringLiteral("nbSuche"));
  for (QWidget* w : {static_cast<QWidget*>(cxDBSiGeGK), static_cast<QWidget*>(cxDBUnterUN),
                     static_cast<QWidget*>(cxDBAddrAT), static_cast<QWidget*>(cxDBSymbST), nbSuche})
    pcLeft->addWidget(w);

  mxcClient = Panel(cxSplitter1, "mxcClient");
  auto* clientLayout = new QVBoxLayout(mxcClient);
  clientLayout->setContentsMargins(1, 1, 1, 1);
  clientLayout->setSpacing(0);
  mxcTitle = Panel(mxcClient, "mxcTitle");
  mxcTitle->setFixedHeight(25);
  auto* titleLayout = new QHBoxLayout(mxcTitle);
  titleLayout->setContentsMargins(6, 0, 6, 0);
  lblTitle = new QLabel(mxcTitle);
  lblTitle->setObjectName(QStringLiteral("lblTitle"));
  QFont titleFont = lblTitle->font();
  titleFont.setBold(true);
  titleFont.setPointSize(titleFont.pointSize() + 2);
  lblTitle->setFont(titleFont);
  lblSubTitle = new QLabel(mxcTitle);
  lblSubTitle->setObjectName(QStringLiteral("lblSubTitle"));
  lblSize = new QLabel(mxcTitle);
  lblSize->setObjectName(QStringLiteral("lblSize"));
  titleLayout->addWidget(lblTitle);
  titleLayout->addSpacing(12);
  titleLayout->addWidget(lblSubTitle);
  titleLayout->addStretch(1);
  titleLayout->addWidget(lblSize);
  clientLayout->addWidget(mxcTitle);

  pnlSearchLine = Panel(mxcClient, "pnlSearchLine");
  pnlSearchLine->setFixedHeight(27);
  auto* searchLayout = new QHBoxLayout(pnlSearchLine);
  searchLayout->setContentsMargins(6, 2, 6, 2);
  searchLayout->addWidget(new QLabel(QStringLiteral("Volltextsuche im Baum/DB"), pnlSearchLine));
  bedSuche = new QLineEdit(pnlSearchLine);
  bedSuche->setObjectName(QStringLiteral("bedSuche"));
  bedSuche->setClearButtonEnabled(true);
  // Lets eventFilter see the key presses before the line edit does, which the clearing with the
  // Delete key needs.
  bedSuche->installEventFilter(this);
  searchLayout->addWidget(bedSuche, 1);
  clientLayout->addWidget(pnlSearchLine);

  dxPage = new QStackedWidget(mxcClient);
  dxPage->setObjectName(QStringLiteral("dxPage"));
  clientLayout->addWidget(dxPage, 1);
  // The calls append the pages 0 to 3 in this order, and tsSearch follows as 4. Exchanging two of
  // them would show the wrong details beside a tree.
  CreateSiGePage();
  CreateUnterPage();
  CreateAddressPage();
  CreateSymbolPage();
  tsSearch = new QWidget(dxPage);
  tsSearch->setObjectName(QStringLiteral("tsSearch"));
  tsSearch->setWindowTitle(QStringLiteral("Suchergebnis"));
  dxPage->addWidget(tsSearch);
  CreateSearchPage();

  // Adding the panels explicitly fixes their order, tree side as 0 and detail side as 1. The
  // stretch factor on index 1 gives extra window width to the details, while the tree side keeps
  // its size.
  cxSplitter1->addWidget(mxcLeft);
  cxSplitter1->addWidget(mxcClient);
  cxSplitter1->setStretchFactor(1, 1);
  setCentralWidget(central);

  dpHelp = new QDockWidget(QStringLiteral("Hilfe"), this);
  dpHelp->setObjectName(QStringLiteral("dpHelp"));
  // The dock can be moved and closed but not floated as a window of its own. Once closed, it is
  // shown again by lbShowHelp.
  dpHelp->setFeatures(QDockWidget::DockWidgetMovable | QDockWidget::DockWidgetClosable);
  ghHaupt = new help::TfraOrtelHelp(dpHelp);
  ghHaupt->setObjectName(QStringLiteral("ghHaupt"));
  ghHaupt->setMinimumWidth(200);
  dpHelp->setWidget(ghHaupt);
  addDockWidget(Qt::RightDockWidgetArea, dpHelp);

  // Connected last on purpose: the first addTab already makes a tab current and emits this signal,
  // at a time when the stacks and pages used by tcHauptChange did not yet exist.
  QObject::connect(tcHaupt, &QTabBar::currentChanged, this, [this](int index) { tcHauptChange(index); });
}

void TfrmHaupt::CreateSiGePage() {
  QVBoxLayout* page = NewPage(dxPage, tsSiGe, "tsSiGe", "Gefährdungskatalog");
  page->setContentsMargins(0, 0, 0, 0);
  pnlSiGeData = Panel(tsSiGe, "pnlSiGeData");
  page->addWidget(pnlSiGeData);
  auto* data = new QVBoxLayout(pnlSiGeData);
  data->setContentsMargins(0, 0, 0, 0);
  data->setSpacing(0);

  pnlSiGeLevels = Panel(pnlSiGeData, "pnlSiGeLevels");
  auto* levels = new QVBoxLayout(pnlSiGeLevels);
  levels->setContentsMargins(2, 2, 2, 2);
  levels->setSpacing(2);
  lblSiGeGewerk = LabelRow(levels, pnlSiGeLevels, " Gewerk", "lblSiGeGewerk");
  lblSiGeTaetig = LabelRow(levels, pnlSiGeLevels, " Tätigk.", "lblSiGeTaetig");
  lblSiGeGefahr = LabelRow(levels, pnlSiGeLevels, " Gefahr", "lblSiGeGefahr");
  // Gives 70. Three rows of at least 20, two gaps of 2 and the margins of 2 above and below need
  // 68. The height has to be fixed because ArrangeSiGePanels subtracts it when it shares out the
  // rest.
  pnlSiGeLevels->setFixedHeight(3 * 22 + 4);
  data->addWidget(pnlSiGeLevels);

  pnlSiGeSolution = Panel(pnlSiGeData, "pnlSiGeSolution");
  auto* solution = new QVBoxLayout(pnlSiGeSolution);
  solution->setContentsMargins(2, 0, 2, 2);
  lblSiGeLoesung = LabelRow(solution, pnlSiGeSolution, " Lösung", "lblSiGeLoesung");
  pnlSiGeSolution->setFixedHeight(24);
  data->addWidget(pnlSiGeSolution);

  pnlSiGeMemoBG = MemoPanel(pnlSiGeData, "pnlSiGeMemoBG",
                            {{&dxSiGeGKMemoDB, "dxSiGeGKMemoDB"}, {&dxSiGeGKMemoGEW, "dxSiGeGKMemoGEW"},
                             {&dxSiGeGKMemoTAT, "dxSiGeGKMemoTAT"}, {&dxSiGeGKMemoGEF, "dxSiGeGKMemoGEF"},
                             {&dxSiGeGKMemoLOS, "dxSiGeGKMemoLOS"}});
  // The one part of this column with a stretch: it takes whatever the fixed panels leave,
  // including the remainder of the division by three.
  data->addWidget(pnlSiGeMemoBG, 1);

  pnlSiGeBE = Panel(pnlSiGeData, "pnlSiGeBE");
  auto* be = new QVBoxLayout(pnlSiGeBE);
  be->setContentsMargins(0, 2, 0, 0);
  dxDBSiGeBE = Grid(pnlSiGeBE, "dxDBSiGeBE", true);
  be->addWidget(dxDBSiGeBE);
  data->addWidget(pnlSiGeBE);
  pnlSiGeRG = Panel(pnlSiGeData, "pnlSiGeRG");
  auto* rg = new QVBoxLayout(pnlSiGeRG);
  rg->setContentsMargins(0, 2, 0, 0);
  dxDBSiGeRG = Grid(pnlSiGeRG, "dxDBSiGeRG", true);
  rg->addWidget(dxDBSiGeRG);
  data->addWidget(pnlSiGeRG);
  // Starting heights until ArrangeSiGePanels has computed real ones, which does not happen before
  // loading has ended in FormShow.
  pnlSiGeBE->setFixedHeight(120);
  pnlSiGeRG->setFixedHeight(120);
}

void TfrmHaupt::CreateUnterPage() {
  QVBoxLayout* page = NewPage(dxPage, tsUnter, "tsUnter", "Unterlage");
  lblUnterAnlage = LabelRow(page, tsUnter, " Anlage", "lblUnterAnlage");
  lblUnterBauteil = LabelRow(page, tsUnter, " Bauteil", "lblUnterBauteil");
  lblUnterArbeit = LabelRow(page, tsUnter, " Arbeit", "lblUnterArbeit");
  lblUnterGefahr = LabelRow(page, tsUnter, " Gefahr", "lblUnterGefahr");
  lblUnterLoesung = LabelRow(page, tsUnter, " Lösung", "lblUnterLoesung");
  // Six memos against five label rows: the database level has a text of its own but no row. The
  // memo panel carries the stretch, so the rows keep their height when the window grows.
  pnlUnterMemoBG = MemoPanel(tsUnter, "pnlUnterMemoBG",
                             {{&dxUnterUNMemoDB, "dxUnterUNMemoDB"}, {&dxUnterUNMemoANL, "dxUnterUNMemoANL"},
                              {&dxUnterUNMemoBAU, "dxUnterUNMemoBAU"}, {&dxUnterUNMemoARB, "dxUnterUNMemoARB"},
                              {&dxUnterUNMemoGEF, "dxUnterUNMemoGEF"}, {&dxUnterUNMemoLOS, "dxUnterUNMemoLOS"}});
  page->addWidget(pnlUnterMemoBG, 1);
}

void TfrmHaupt::CreateAddressPage() {
  QVBoxLayout* page = NewPage(dxPage, tsAdress, "tsAdress", "Adressen");
  dxDBAddrAD = Grid(tsAdress, "dxDBAddrAD", false);
  page->addWidget(dxDBAddrAD, 1);
  QVBoxLayout* body = NewCard<QVBoxLayout>(tsAdress, 190, mxcAddrCard, mxcAddrHead, mxcAddrBody, lblAddrName,
                                           "mxcAddrCard");
  // Builds one caption and value line in the card body and answers the value label. It differs
  // from LabelRow in its wider caption of 90 and in leaving the value without a filled ground. The
  // lines appear in the order of the calls below.
  auto row = [&](const char* caption) {
    auto* line = new QWidget(mxcAddrBody);
    auto* l = new QHBoxLayout(line);
    l->setContentsMargins(0, 0, 0, 0);
    auto* c = new QLabel(QString::fromUtf8(caption), line);
    c->setFixedWidth(90);
    l->addWidget(c);
    auto* v = new QLabel(line);
    l->addWidget(v, 1);
    body->addWidget(line);
    return v;
  };
  lblAddrName2 = row("Name2");
  lblAddrStreet = row("Strasse");
  lblAddrCity = row("PLZ/Ort");
  lblAddrCountry = row("Land");
  lblAddrTel = row("Tel./Fax");
  lblAddrPrivat = row("Privat/Mobil");
  lblAddrPOBox = row("Postf./PLZ");
  URLMail1 = new controls::TURLLabel(mxcAddrBody);
  URLHomePage = new controls::TURLLabel(mxcAddrBody);
  body->addWidget(URLMail1);
  body->addWidget(URLHomePage);
  page->addWidget(mxcAddrCard);
}

void TfrmHaupt::CreateSymbolPage() {
  QVBoxLayout* page = NewPage(dxPage, tsSymbole, "tsSymbole", "Symbole");
  lblSymbGroup = LabelRow(page, tsSymbole, " Gruppe", "lblSymbGroup");
  lblGraphicType = LabelRow(page, tsSymbole, "Dateityp", "lblGraphicType");
  lblGraphicSize = LabelRow(page, tsSymbole, "Grösse H * B (Pixel)", "lblGraphicSize");
  // This caption does not fit the usual 72 pixels. LabelRow returns the value label, so the
  // caption is reached through the common row widget, as the first label created there.
  lblGraphicSize->parentWidget()->findChildren<QLabel*>().first()->setFixedWidth(140);
  imgSymbol = new QLabel(tsSymbole);
  imgSymbol->setObjectName(QStringLiteral("imgSymbol"));
  imgSymbol->setAlignment(Qt::AlignCenter);
  imgSymbol->setMinimumSize(64, 64);
  page->addWidget(imgSymbol, 1);
  QHBoxLayout* body = NewCard<QHBoxLayout>(tsSymbole, 80, mxcSymbCard, mxcSymbHead, mxcSymbBody, lblSymbText,
                                           "mxcSymbCard");
  body->addWidget(new QLabel(QStringLiteral("Datei"), mxcSymbBody));
  lblSymbName = new QLabel(mxcSymbBody);
  lblSymbName->setObjectName(QStringLiteral("lblSymbName"));
  body->addWidget(lblSymbName, 1);
  page->addWidget(mxcSymbCard);
}

void TfrmHaupt::CreateStatusBar() {
  QStatusBar* bar = statusBar();
  bar->setObjectName(QStringLiteral("sbStatus"));
  bar->setSizeGripEnabled(false);
  // One width for each panel index. The progress bar takes the width of panel 1, 120, because it
  // stands in that panel's place.
  const int widths[5] = {240, 120, 115, 115, 120};
  for (int i = 0; i < 5; ++i) {
    sbPanels[i] = new QLabel(bar);
    sbPanels[i]->setObjectName(QStringLiteral("sbPanel%1").arg(i));
    sbPanels[i]->setFixedWidth(widths[i]);
  }
  piStatus = new QProgressBar(bar);
  piStatus->setObjectName(QStringLiteral("piStatus"));
  piStatus->setRange(0, 100);
  piStatus->setFixedWidth(widths[1]);
  piStatus->setMaximumHeight(16);
  piStatus->setTextVisible(false);
  piStatus->hide();
  sbPanels[2]->setText(QStringLiteral("Rückfrage: AUS"));
  QPalette red = sbPanels[2]->palette();
  red.setColor(QPalette::WindowText, Qt::red);
  sbPanels[2]->setPalette(red);
  QFont bold = sbPanels[2]->font();
  bold.setBold(true);
  sbPanels[2]->setFont(bold);
  // Widgets added normally can be covered by a temporary status message; the permanent ones at the
  // right, panels 3 and 4, stay visible. Panel 1 enters neither group.
  bar->addWidget(sbPanels[0]);
  bar->addWidget(piStatus);
  bar->addWidget(sbPanels[2]);
  bar->addPermanentWidget(sbPanels[3]);
  bar->addPermanentWidget(sbPanels[4]);
  // It is a child of the bar without a place in its layout, so left visible it would lie over the
  // bar's corner.
  sbPanels[1]->hide();
}

void TfrmHaupt::CreateContextMenus() {
  bpopGK = new QMenu(this);
  for (QAction* a : {acGKDBNew, acGKGewNew, acGKTatNew, acGKGefNew, acGKLosNew}) bpopGK->addAction(a);
  bpopUN = new QMenu(this);
  for (QAction* a : {acUNDBNew, acUNAnlNew, acUNBauNew, acUNArbNew, acUNGefNew, acUNLosNew}) bpopUN->addAction(a);
  // Both menus end with the same edit and branch actions. These are shared objects, so enabling
  // one in a single place changes it in both menus.
  for (QMenu* menu : {bpopGK, bpopUN}) {
    menu->addSeparator();
    for (QAction* a : {acdxEditEdit, acdxEditCopy, acdxEditPaste, acdxEditDelete}) menu->addAction(a);
    menu->addSeparator();
    menu->addAction(acAstExpand);
    menu->addAction(acAstCollapse);
  }
  bpopAT = new QMenu(this);
  bpopAT->addAction(acATAstExpand);
  bpopAT->addAction(acATAstCollapse);
  bpopSY = new QMenu(this);
  bpopSY->addAction(acSYAstExpand);
  bpopSY->addAction(acSYAstCollapse);
  // An item view receives its mouse events on the viewport, not on the tree itself. The filter
  // therefore sits there, and eventFilter compares with viewport().
  for (QTreeView* tree : {cxDBSiGeGK, cxDBUnterUN, cxDBAddrAT, cxDBSymbST}) tree->viewport()->installEventFilter(this);
}

// --- show, close, resize ------------------------------------------------------------

void TfrmHaupt::showEvent(QShowEvent* event) {
  // FormShow must run once, but show events come again, for example after minimising or when
  // SetStayOnTop recreates the window. The flag is set before the call because FormShow processes
  // events and may open a message, during which another show event could arrive.
  if (!shown_) {
    shown_ = true;
    FormShow();
  }
  QMainWindow::showEvent(event);
}

void TfrmHaupt::FormShow() {
  // While this is set, ArrangeSiGePanels returns without work, so the resizes caused below do not
  // arrange half-prepared panels. It has to be cleared on both ways out, the early return as well
  // as the normal end.
  DataLoading = true;
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  setGeometry(settings_.Left, settings_.Top, settings_.Width, settings_.Height);
  // Stored sizes under the minimum are raised: a width of 800 becomes 920. This also covers a
  // program closed in the shrunk state, which stores a height of 250 and comes back with 710.
  resize(std::max(settings_.Width, kMinWidth), std::max(settings_.Height, kMinHeight));
  move(settings_.Left, settings_.Top);
  // With a stored position of 300 and a width of 920 the sides get 300 and 620. A position beyond
  // the window width would make the second value negative; it is raised to 1.
  cxSplitter1->setSizes({settings_.SplitterPos, std::max(1, width() - settings_.SplitterPos)});
  SetScreenTipFooter(*strepHaupt);
  if (caches_.EnableControls) caches_.EnableControls();
  ribHaupt->SetTabVisible(ritTestVersion, base::GetVersionField(7) == 1);

  // Without a database the rest of the preparation is skipped, since it would fill titles, labels
  // and columns from data that is not there. resizeEvent tests DBState for the same reason.
  if (DBState != 0) {
    DataLoading = false;
    // The data module reported the failure; this says why the program ends.
    const QString reason = DBStateEndReason(DBState);
    base::DebugLog("Programmende wegen DBState " + std::to_string(DBState) + ": " + reason.toStdString());
    hooks_.message(reason);
    // Posted, so the window finishes its show event before it is closed. The end then takes the
    // normal way through closeEvent.
    QTimer::singleShot(0, acBeenden, &QAction::trigger);
    return;
  }
  lblSize->setVisible(PreRelease);
  ShowAllColumns(false);
  ShowDefaultColumns();
  ClearGKLabels();
  ClearUNLabels();
  ClearSymbolLabels();
  // Has to come before the title, which shows CurrentDBName.
  DetermineGKDatabase();
  SetTitle(QString::fromStdString(CurrentDBName), QString());
  // Asked when no path is stored. The answer is saved at once and not just at the end of the
  // program; an empty answer leaves the path empty, so the question comes again at the next start.
  if (settings_.HBGInfoPath.empty()) {
    if (hooks_.askBGInfoPath) {
      settings_.HBGInfoPath = hooks_.askBGInfoPath(*this).toStdString();
      hooks_.saveSettings(settings_);
    } else {
      base::DebugLog("Info-CD-Verzeichnis nicht gesetzt; die Abfrage ist noch nicht verfügbar");
    }
  }
  DataLoading = false;
  // The resizes of the show came while loading; arrange the hazard page now.
  ArrangeSiGePanels(1);
  // No tab change has happened yet, so the command states, the title and the details of the first
  // page are set by this direct call.
  dxPageChange();
}

void TfrmHaupt::closeEvent(QCloseEvent* event) {
  FormClose();
  QMainWindow::closeEvent(event);
}

// Runs once: closing_ makes a second close event return here and also keeps the panels from being
// rearranged from now on. The registry pointer needs no test, because the constructor has given it
// a store if the caller had none.
void TfrmHaupt::FormClose() {
  if (closing_) return;
  closing_ = true;
  // A maximised or minimised window reports a geometry that is no use as a normal size, so the one
  // it would return to is stored instead.
  const QRect frame = isMaximized() || isMinimized() ? normalGeometry() : geometry();
  settings_.Top = frame.top();
  settings_.Left = frame.left();
  settings_.Width = frame.width();
  settings_.Height = frame.height();
  settings_.SplitterPos = mxcLeft->width();
  if (const auto day = service::DayOfReply(versionReply_)) settings_.UpdateCheck = *day;
  // The link is stopped before the settings are written, while the window and its parts still
  // exist.
  Planning->Stop();
  hooks_.saveSettings(settings_);
  // A failure to save the layout is logged and does not hold up the close.
  if (!SaveDockLayout(*this, *hooks_.registry)) base::DebugLog("Fensterlayout konnte nicht gespeichert werden");
}

void TfrmHaupt::RequestProjectData() { Planning->RequestProjectData(); }

// The reference points into the planning link, which belongs to the window; it must not be kept
// beyond the window's life.
TOT_ProjectDataExchange& TfrmHaupt::ProjectData() { return Planning->ProjectDataExchange; }

void TfrmHaupt::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  // After a failed database start there is nothing to arrange. During loading the next call
  // returns by itself, which is why FormShow repeats it at its end.
  if (DBState != 0) return;
  ArrangeSiGePanels(1);
  lblSize->setText(QStringLiteral("%1 * %2").arg(width()).arg(height()));
}

void TfrmHaupt::changeEvent(QEvent* event) {
  QMainWindow::changeEvent(event);
  // The edit commands start disabled and come on with the active window.
  if (event->type() == QEvent::ActivationChange && isActiveWindow())
    for (QAction* a : {acdxEditEdit, acdxEditCopy, acdxEditPaste, acdxEditDelete}) a->setEnabled(true);
}

// Serves two kinds of watched objects, the search line and the viewports of the four trees. True
// means that the event is used up; whatever is not handled goes on to the base class.
bool TfrmHaupt::eventFilter(QObject* watched, QEvent* event) {
  if (watched == bedSuche && event->type() == QEvent::KeyPress) {
    // Delete in the search line clears the search text; copy and paste
    // there stay the line's own (the line takes their shortcuts first).
    auto* key = static_cast<QKeyEvent*>(event);
    // The plain Delete key empties the whole line and not just one character. With a modifier, as
    // in Shift+Delete, the event passes on and the line keeps its own behaviour.
    if (key->key() == Qt::Key_Delete && key->modifiers() == Qt::NoModifier) {
      bedSuche->clear();
      return true;
    }
  }
  if (event->type() == QEvent::MouseButtonRelease &&
      static_cast<QMouseEvent*>(event)->button() == Qt::RightButton)
    for (QTreeView* tree : {cxDBSiGeGK, cxDBUnterUN, cxDBAddrAT, cxDBSymbST})
      if (watched == tree->viewport()) {
        // The event position is relative to the viewport, which is what indexAt expects, so no
        // conversion is needed even when the tree is scrolled.
        const QModelIndex at = tree->indexAt(static_cast<QMouseEvent*>(event)->position().toPoint());
        // The clicked node becomes current before the menu is prepared, so the menu and its
        // commands refer to it. A click on empty ground keeps the node that was current.
        if (at.isValid()) tree->setCurrentIndex(at);
        // A null result means no menu for this state. popup returns at once, unlike exec, so the
        // filter does not wait inside the event for the user's choice.
        if (QMenu* menu = PrepareContextMenu(tree)) menu->popup(QCursor::pos());
        return true;
      }
  return QMainWindow::eventFilter(watched, event);
}

// --- layout operations -------------------------------------------------------------------

void TfrmHaupt::ArrangeSiGePanels(int Force) {
  // Does nothing while the window closes, loads or is shrunk, since the heights are not meaningful
  // then; a Force of 0 or less is also ignored. Because such calls are dropped and not remembered,
  // the code that ends one of these states has to cause a new one.
  if (closing_ || DataLoading || acSizeWindow->isChecked() || Force <= 0) return;
  const int provisions =
      ProvisionsPanelHeight(pnlSiGeData->height(), pnlSiGeLevels->height(), pnlSiGeSolution->height());
  pnlSiGeBE->setFixedHeight(std::max(provisions, 0));
  pnlSiGeRG->setFixedHeight(std::max(provisions, 0));
  // Applies the new heights now and not on the next pass of the event loop, so the grid width read
  // below belongs to the current layout.
  pnlSiGeData->layout()->activate();
  if (dxDBSiGeRG->model() != nullptr && dxDBSiGeRG->model()->columnCount() > 0) {
    // The position in the model's field list is taken as the column number. Without a model, or
    // without an ORD field, it is -1 and the widths stay as they are.
    const int column = modelRG_ != nullptr ? static_cast<int>(modelRG_->Fields().indexOf(QStringLiteral("ORD"))) : -1;
    if (column >= 0) {
      const int minimum = OrdnungsnummerMinWidth(dxDBSiGeRG->width());
      // The column is widened when it is too narrow and never narrowed, so a width the user has
      // dragged beyond the minimum survives a resize.
      if (dxDBSiGeRG->columnWidth(column) < minimum) dxDBSiGeRG->setColumnWidth(column, minimum);
    }
  }
}

// With true, the tree headers appear and hidden columns of trees and of the two hazard grids are
// shown. With false, headers go and grid columns are fitted to their contents, but no column is
// hidden; callers follow with ShowDefaultColumns for that. Views without a model are passed over.
void TfrmHaupt::ShowAllColumns(bool All) {
  for (QTreeView* tree : {cxDBSiGeGK, cxDBUnterUN, cxDBAddrAT, cxDBSymbST}) {
    tree->setHeaderHidden(!All);
    if (All && tree->model() != nullptr)
      for (int c = 0; c < tree->model()->columnCount(); ++c) tree->setColumnHidden(c, false);
  }
  for (QTableView* grid : {dxDBSiGeBE, dxDBSiGeRG}) {
    if (grid->model() == nullptr) continue;
    if (All)
      for (int c = 0; c < grid->model()->columnCount(); ++c) grid->setColumnHidden(c, false);
    else
      grid->resizeColumnsToContents();
  }
}

void TfrmHaupt::ShowDefaultColumns() {
  // Only the text columns: column 0 ("TextDat") of the trees, the
  // provisions' text, the rules' name and number, the address's name and
  // town.
  for (QTreeView* tree : {cxDBSiGeGK, cxDBUnterUN, cxDBAddrAT, cxDBSymbST})
    if (tree->model() != nullptr)
      for (int c = 0; c < tree->model()->columnCount(); ++c) tree->setColumnHidden(c, c != 0);
  // Hides the columns whose field is not in the list. It relies on the field list having the order
  // of the grid's columns. A null model leaves the grid untouched, so the method can be called
  // before the data is there.
  auto show = [](QTableView* grid, TCatalogueTableModel* model, QStringList visible) {
    if (model == nullptr) return;
    for (int c = 0; c < model->Fields().size(); ++c) grid->setColumnHidden(c, !visible.contains(model->Fields()[c]));
  };
  show(dxDBSiGeBE, modelBE_, {QStringLiteral("BES")});
  show(dxDBSiGeRG, modelRG_, {QStringLiteral("RGW"), QStringLiteral("ORD")});
  show(dxDBAddrAD, modelAD_, {QStringLiteral("COMPANY_NAME"), QStringLiteral("CITY")});
}

// A label with empty text is hidden, so it takes no room in the title row; passing an empty
// SubTitle, as FormShow does, leaves the title alone.
void TfrmHaupt::SetTitle(const QString& Title, const QString& SubTitle) {
  lblTitle->setText(Title);
  lblTitle->setVisible(!Title.isEmpty());
  lblSubTitle->setText(SubTitle);
  lblSubTitle->setVisible(!SubTitle.isEmpty());
}

void TfrmHaupt::Standard() {
  // Comes before resize, because a maximised window has to return to its normal state for the size
  // to take effect.
  showNormal();
  resize(kMinWidth, kMinHeight);
  if (DBState == 0) ArrangeSiGePanels(1);
}

void TfrmHaupt::SizeWindow(bool shrink) {
  // On a direct call the action's check mark does not match yet. Setting it emits toggled, which
  // calls this method again with matching values and does the work; this outer call then ends. So
  // the check mark and the window's state cannot part.
  if (acSizeWindow->isChecked() != shrink) {
    acSizeWindow->setChecked(shrink);  // runs this again through the command
    return;
  }
  if (shrink) {
    ribHaupt->SetShrunk(true);
    // Remembered before the limits below force the height down to 250; growing back needs it.
    normalHeight_ = height();
    // The minimum goes down first, since it is 710 until now and would stand against a maximum of
    // 250. Equal minimum and maximum fix the height, and the next two lines fix the width at its
    // current value.
    setMinimumHeight(kShrunkHeight);
    setMaximumHeight(kShrunkHeight);
    setMinimumWidth(width());
    setMaximumWidth(width());
    acSizeWindow->setIcon(CommandIcon(Glyph::kStandard));
  } else {
    setMinimumHeight(kMinHeight);
    setMaximumHeight(QWIDGETSIZE_MAX);
    setMinimumWidth(kMinWidth);
    setMaximumWidth(QWIDGETSIZE_MAX);
    ribHaupt->SetShrunk(false);
    acSizeWindow->setIcon(CommandIcon(Glyph::kShrink));
    // Two resizes guarantee a real change of size. If the window was shrunk from 710, the restored
    // minimum may already have brought it back to 710, and a single resize to 710 would do
    // nothing. Going to 711 and then 710 triggers resizeEvent, which arranges the hazard page now
    // that the command is unchecked.
    resize(width(), normalHeight_ + 1);
    resize(width(), normalHeight_);
  }
}

void TfrmHaupt::SetStayOnTop(bool on) {
  // Has to be read before the flag changes, because changing a window flag hides the window. A
  // window not yet shown stays hidden; a visible one is shown again, and shown_ keeps FormShow
  // from running a second time.
  const bool visible = isVisible();
  setWindowFlag(Qt::WindowStaysOnTopHint, on);  // recreates the window
  if (visible) show();
}

// --- skins -------------------------------------------------------------------------------

void TfrmHaupt::GetSkinNames(QStringList& List) const { List = controls::SkinNames(); }

bool TfrmHaupt::SkinExists(const QString& Name) const {
  return controls::SkinNames().contains(Name, Qt::CaseInsensitive);
}

// Works in two stages. With a name it selects the skin, applies it to the application and calls
// itself with an empty name; with an empty name it only colours this window again from the current
// skin. Asking for the skin already in use, in whatever case, returns early.
void TfrmHaupt::ApplySkin(const QString& Name) {
  if (closing_) return;
  if (!Name.isEmpty() && Name.compare(currentSkinName_, Qt::CaseInsensitive) == 0) return;
  if (!Name.isEmpty()) {
    const controls::TSkin* skin = controls::FindSkin(Name);
    // A name that is unknown or not in the list of offered skins falls back to the default skin.
    // The skin's own spelling is then stored, so the settings hold the name actually used and not
    // the one asked for.
    if (skin == nullptr || !SkinExists(skin->name)) skin = controls::FindSkin(QLatin1String(controls::kDefaultSkinName));
    currentSkinName_ = skin->name;
    settings_.SkinName = skin->name.toStdString();
    // Must precede the recursive call: ApplyColors takes its colours from the base::Skin
    // functions, which should answer for the new skin by then.
    controls::ApplySkinToApplication(*skin);
    ApplySkin(QString());
    return;
  }
  if (currentSkinName_.isEmpty()) return;
  ribHaupt->SetColorSchemeName(currentSkinName_);
  try {
    ApplyColors();
  } catch (...) {
    // Colouring is cosmetic; a failure leaves the previous colours.
  }
}

void TfrmHaupt::ApplyColors() {
  // One palette, copied from the first tree, is changed and given to the four trees and three
  // grids, so selections look the same everywhere. The active group applies while the window is
  // active; the inactive one gives a toned-down selection with normal text colour, so the current
  // node stays recognisable.
  QPalette treePalette = cxDBSiGeGK->palette();
  treePalette.setColor(QPalette::Active, QPalette::Highlight, ToQColor(base::SkinSelectionColor()));
  treePalette.setColor(QPalette::Active, QPalette::HighlightedText, ToQColor(base::SkinSelectionTextColor()));
  treePalette.setColor(QPalette::Inactive, QPalette::Highlight,
                       ToQColor(base::ReduceLuminance(base::SkinSelectionColor(), 186)));
  treePalette.setColor(QPalette::Inactive, QPalette::HighlightedText, ToQColor(platform::clWindowText));
  for (QAbstractItemView* view : std::initializer_list<QAbstractItemView*>{
           cxDBSiGeGK, cxDBUnterUN, cxDBAddrAT, cxDBSymbST, dxDBSiGeBE, dxDBSiGeRG, dxDBAddrAD})
    view->setPalette(treePalette);
  base::StyleGradientContainer(*mxcTitle);
  for (QLabel* label : {lblTitle, lblSubTitle, lblSize}) {
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, ToQColor(base::SkinTitleTextColor()));
    label->setPalette(p);
  }
  pnlSearchLine->Background().SetColor(base::SkinHeadColor());
  // The tuples hold copies of the pointers, so the loop works on the real containers of the
  // address card and the symbol card.
  for (auto [card, head, body] : {std::tuple{mxcAddrCard, mxcAddrHead, mxcAddrBody},
                                  std::tuple{mxcSymbCard, mxcSymbHead, mxcSymbBody}}) {
    card->SetFrame(base::SkinLineColor());
    head->Background().SetColor(base::SkinHeadColor());
    body->Background().SetColor(base::SkinBodyColor());
  }
  mxcLeft->Background().SetColor(base::SkinBodyColor());
  mxcClient->Background().SetColor(base::SkinBodyColor());
  // The memo panels are missing from this list on purpose: their ground shows the colour of the
  // current level and not that of the skin.
  for (TmxContainer* c : {pnlSiGeData, pnlSiGeLevels, pnlSiGeSolution, pnlSiGeBE, pnlSiGeRG})
    c->Background().SetColor(base::SkinBodyColor());
  sortedColumnColor_ = base::ReduceLuminance(base::SortColumnColor(), 231);
}

// --- pages --------------------------------------------------------------------------------

int TfrmHaupt::PageIndex() const { return dxPage->currentIndex(); }

// Pages 0 to 3 have a tree, in the order of the tab bar. The search page and any other number,
// such as -1 for an empty stack, give nullptr, which callers must test.
QTreeView* TfrmHaupt::TreeOfPage(int page) const {
  switch (page) {
    case 0: return cxDBSiGeGK;
    case 1: return cxDBUnterUN;
    case 2: return cxDBAddrAT;
    case 3: return cxDBSymbST;
    default: return nullptr;
  }
}

void TfrmHaupt::tcHauptChange(int index) {
  // When the tab bar's signal calls this, the indexes already agree. On a call from code the tab
  // bar is moved first, so tab, tree and details end on the same page.
  if (tcHaupt->currentIndex() != index) tcHaupt->setCurrentIndex(index);
  pcLeft->setCurrentIndex(index);
  dxPage->setCurrentIndex(index);
  // Lets the new page be painted before dxPageChange loads its details. User input is held back,
  // so no click can change the page in between.
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  if (QTreeView* tree = TreeOfPage(index)) tree->setFocus();
  dxPageChange();
}

void TfrmHaupt::SetSendEnabled(bool enabled) {
  acSendToKDXmGW->setEnabled(enabled);
  acSendToKDXoGW->setEnabled(enabled);
}

void TfrmHaupt::dxPageChange() {
  // Every page starts from the same basic state, and the cases below change what differs. Without
  // this reset a setting of the page left behind, such as the search line hidden by page 4, would
  // remain.
  pnlSearchLine->show();
  acAdressCopy->setEnabled(false);
  acSymbolCopy->setEnabled(false);
  acTreeExpand->setEnabled(true);
  acTreeCollapse->setEnabled(true);
  acBGInfoCD->setEnabled(false);
  switch (PageIndex()) {
    case 0:
      // Brings title, labels and details in line with the node that is current in this tree,
      // because changing the page alone moves no focus within it. Pages 1 and 3 do the same with
      // their own handlers.
      cxDBSiGeGKFocusedNodeChanged();
      acSendToKDXmGW->setText(QStringLiteral("Übergabe an Keldra inkl. Gewerk"));
      acSendToKDXoGW->setText(QStringLiteral("Übergabe an Keldra ohne Gewerk"));
      break;
    case 1:
      cxDBUnterUNFocusedNodeChanged();
      acSendToKDXmGW->setText(QStringLiteral("Übergabe an Keldra inkl. Anlage"));
      acSendToKDXoGW->setText(QStringLiteral("Übergabe an Keldra ohne Anlage"));
      break;
    // Addresses cannot be handed over, so both send commands go off and copying the address comes
    // on. The database is determined before the title that shows its name.
    case 2:
      acAdressCopy->setEnabled(true);
      SetSendEnabled(false);
      DetermineATDatabase();
      SetTitle(QString::fromStdString(CurrentDBName), QString());
      break;
    case 3:
      cxDBSymbSTFocusedNodeChanged();
      acSendToKDXmGW->setText(QStringLiteral("Übergabe der Grafik an Keldra"));
      break;
    case 4:
      // The search page has neither a tree to expand or collapse nor a node to send, so these
      // commands are disabled.
      SetSendEnabled(false);
      acTreeExpand->setEnabled(false);
      acTreeCollapse->setEnabled(false);
      pnlSearchLine->hide();
      tsSearchShow();
      break;
    default:
      break;
  }
  // Command gave these actions a fixed tool tip from their first caption, so it is copied again
  // after the texts have changed. The captions contain no ampersand that would have to be removed.
  for (QAction* a : {acSendToKDXmGW, acSendToKDXoGW}) a->setToolTip(a->text());
}

}  // namespace varnis::app
