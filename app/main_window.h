// TfrmHaupt: the program's main window.
//
// Ribbon on top (tabs "Start", "Assistenten", "Service und Hilfe" and the
// pre-release tab "Testversion"), under it a tab strip that switches the
// page, the four catalogue trees on the left, the detail page of the
// focused record on the right with a title bar and the search line, the
// help panel docked on the right and the status bar. The page index (0
// hazard catalogue, 1 documentation catalogue, 2 addresses, 3 symbols, 4
// search result) is the same in the tab strip, the left page stack and the
// detail page stack.
//
// Every command is a QAction owned by the window, shared by the ribbon, the
// menus, the context menus and the keyboard. Commands whose work belongs to
// a part of the program that is not built yet (some service commands and
// printing) are created
// and follow the page and focus state like the others, but running one
// only says that it is not yet available: NotYetAvailableCommands lists
// them, in one place.
//
// The help panel docked on the right holds the context help frame.
//
// The trees and grids are Qt item views over models of the data module's
// memory caches (AttachCaches). The window reads and writes the settings
// object it is given; the constructor is the form's creation, the first
// show its FormShow, the close its FormClose. The version check
// (CheckForUpdates) may leave a downloaded installer; the window starts it
// when it is destroyed, and only after the hand-off's checks
// (service/installer_handoff.h) have passed.
//
// GUI thread only.
#pragma once

#include "app/catalogue_model.h"
#include "app/search.h"
#include "base/message_boxes.h"
#include "controls/geometry.h"
#include "platform/core/tcolor.h"

#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QAbstractButton;
class QAction;
class QDockWidget;
class QLabel;
class QLineEdit;
class QMenu;
class QProgressBar;
class QSplitter;
class QStackedWidget;
class QTabBar;
class QTableView;
class QTimer;
class QTreeView;

namespace varnis::controls {
class TAMemo;
class TmxContainer;
class TRibbon;
class TRibbonTab;
class TScreenTipRepository;
class TURLLabel;
}  // namespace varnis::controls

namespace varnis::service {
class TInfoDialog2;
}

namespace varnis::platform {
class DesktopOpener;
class RegistryStore;
}

namespace varnis::help {
class TfraOrtelHelp;
}

namespace varnis::app {

class TDocumentAssistants;
class TOT_Einstellungen;
class TChangeStamp;
class TfrmOptions;
class TdmDB;
class TOT_ProjectDataExchange;
class TPlanningLink;
struct TPlanningHooks;

using platform::TColor;

// Level colours of the detail labels and memo panels.
inline constexpr TColor kLevelColorDatabase = 0xC0C0C0;
inline constexpr TColor kLevelColorTrade = 0xBFFFFF;      // trade, installation
inline constexpr TColor kLevelColorComponent = 0xC1E4FF;
inline constexpr TColor kLevelColorActivity = 0xFFDBB7;   // activity, work
inline constexpr TColor kLevelColorHazard = 0xBFC6FF;
inline constexpr TColor kLevelColorSolution = 0xBFFFC8;
// The colour of a level code ("D", "G", "A", "B", "T", "R", "E", "L");
// white for any other.
TColor LevelColor(const QString& tt);

// Provisions panel height of the hazard page: (data panel height − level
// label panel height − solution label panel height) / 3, truncated.
int ProvisionsPanelHeight(int dataPanelHeight, int levelPanelHeight, int solutionPanelHeight);
// Minimum width of the rules grid's "Ordnungsnummer" column: (grid width −
// 20) / 2, truncated towards zero.
int OrdnungsnummerMinWidth(int rulesGridWidth);

// The image index of a tree node (imlTree), by tree (0 hazard, 1
// documentation, 2 address, 3 symbols), level and selection.
int TreeImageIndex(int tree, int level, bool selected);

// What the window shows from the data module: the caches and the module's
// services that the trees call. Pointers are borrowed.
struct TCatalogueCaches {
  platform::TMemoryTable* GK = nullptr;      // hazard catalogue
  platform::TMemoryTable* UN = nullptr;      // documentation catalogue
  platform::TMemoryTable* AT = nullptr;      // address groups
  platform::TMemoryTable* SY = nullptr;      // symbols
  platform::TMemoryTable* BETemp = nullptr;  // provisions of the focused hazard or solution
  platform::TMemoryTable* RGTemp = nullptr;  // rules of the focused hazard or solution
  platform::TMemoryTable* ADTemp = nullptr;  // addresses of the focused address group
  // The data module's current database of a catalogue, set from a node's
  // record (the cache stands on it when the call is made).
  std::function<void()> SetCurrentGKDB, SetCurrentUNDB, SetCurrentATDB;
  // The hazard and address-group caches moved to a focused node: the data
  // module fills its selections (provisions and rules, addresses).
  std::function<void()> GKRecordMoved, ATRecordMoved;
  // The whole caches the search walks and the address links it follows.
  platform::TMemoryTable* BE = nullptr;  // provisions
  platform::TMemoryTable* RG = nullptr;  // rules
  platform::TMemoryTable* AD = nullptr;  // addresses
  platform::TMemoryTable* AC = nullptr;  // address links (PID group, ID address)
  // The reload of the refresh command: controls off, every cache loaded
  // anew, the selections emptied.
  std::function<void()> ReloadAll;
  // Lets the caches tell their views again: the data module keeps them
  // quiet while it loads; the window's first show and the reload turn them
  // back on.
  std::function<void()> EnableControls;
  // Folder of the delivered tables and pictures ("/" at the end).
  std::string DBDataPath;
  // The data module behind the caches: with it the editing commands work
  // (catalogue_editor.h); without it they do nothing.
  TdmDB* DataModule = nullptr;
};

// Why the program ends with a DBState other than 0 (the user's text).
QString DBStateEndReason(int state);

class TfrmHaupt;

// Hooks the tests replace.
struct TMainWindowHooks {
  // Shows a message to the user (default: the message-box facade).
  std::function<void(const QString&)> message;
  // The command-line arguments (default: the application's).
  QStringList arguments;
  // Writes the local settings file at close (default: SaveSettings "INI").
  std::function<void(TOT_Einstellungen&)> saveSettings;
  // The version check (default: service::RunVersionCheck with the
  // installation's update settings); answers the reply text.
  std::function<std::string(TfrmHaupt&, bool interactive)> versionCheck;
  // Starts the installer the version check left, after its checks
  // (default: service::StartVerifiedInstaller with the maker's key);
  // answers the reason when nothing was started.
  std::function<std::string()> startDownloadedInstaller;
  // A message dialog; answers the modal result (default: base::MessageDlg).
  std::function<int(const QString&, base::TMsgDlgType, base::TMsgDlgButtons)> messageDlg;
  // Where documents, folders and web pages are opened (default: the
  // program's desktop opener). Borrowed.
  platform::DesktopOpener* opener = nullptr;
  // The beep after a clipboard copy (error: the error beep).
  std::function<void(bool error)> beep;
  // Shows the options dialog modally and answers its result (default:
  // exec).
  std::function<int(TfrmOptions&)> execOptions;
  // Asks for the folder of the insurers' info CD; empty on cancel. Asked at
  // the first show while the settings know no such folder. Not set: the
  // question is skipped (the program sets AskBGInfoPath).
  std::function<QString(TfrmHaupt&)> askBGInfoPath;
  // Where the docking layout is kept (default: the user's registry store).
  platform::RegistryStore* registry = nullptr;
  // Adjusts what the planning-program link uses (planning_link.h).
  std::function<void(TPlanningHooks&)> planning;
};

class TfrmHaupt : public QMainWindow {
 public:
  explicit TfrmHaupt(TOT_Einstellungen& settings, TMainWindowHooks hooks = {}, QWidget* parent = nullptr);
  ~TfrmHaupt() override;

  // Gives the trees and grids their models over the caches.
  void AttachCaches(const TCatalogueCaches& caches);

  // --- operations ---
  void ArrangeSiGePanels(int Force);
  void ShowAllColumns(bool All);
  void ShowDefaultColumns();
  void SetTitle(const QString& Title, const QString& SubTitle);
  void ApplySkin(const QString& Name);
  bool SkinExists(const QString& Name) const;
  void GetSkinNames(QStringList& List) const;
  void ApplyColors();
  void tcHauptChange(int index);
  void dxPageChange();
  int PageIndex() const;
  // The shrink command as a function (checked: shrunk).
  void SizeWindow(bool shrink);
  void Standard();
  void SetStayOnTop(bool on);
  // The version check: silent at start-up, forced from the command. A reply
  // "@<day>" becomes UpdateCheck (also stored at close).
  void CheckForUpdates(bool Interactive);
  // The help editor mode the command line asked for ("-helpedit", any case).
  bool HelpEditMode() const { return helpEditMode_; }
  const QString& CurrentSkinName() const { return currentSkinName_; }
  int NormalHeight() const { return normalHeight_; }
  // The link to the planning program (planning_link.h), owned by the window.
  TPlanningLink* Planning = nullptr;
  // Asks the planning program for its current project; when it returns,
  // ProjectData() holds what the planning program answered (or what it held
  // before, when the planning program does not run or answer).
  void RequestProjectData();
  TOT_ProjectDataExchange& ProjectData();
  // The document assistants behind the document commands (after AttachCaches).
  TDocumentAssistants* DocumentAssistants() const;
  // The "not yet available" commands (one list for the whole window).
  std::vector<QAction*> NotYetAvailableCommands() const;

  // --- search over all catalogues (search_page.cpp) ---
  // Scope 0 everything, 1 the current page; the text of bedSuche.
  void Search(int Scope);
  // Goes to the hit of the current result row.
  void cxDBSuchErgDBTableView1DblClick();
  void nbiSucheCancelClick();
  void tsSearchShow();
  int SearchReturnTab = 0;

  // --- multi-user change stamp and reload (change_stamp_window.cpp) ---
  // After every change of catalogue data.
  void WriteChangeStamp();
  void CheckChangeStamp();
  void timInfoBlinkTimer();
  void acDBRefreshExecute();
  TChangeStamp& ChangeStamp() { return *changeStamp_; }

  // --- service commands (service_commands.cpp) ---
  // Opens the folder, else the database folder, in the file manager.
  void OpenFolder(const std::string& Folder);
  void acAdressCopyExecute();
  void acSymbolCopyExecute();
  void acBGInfoCDExecute();
  void OpenInfoCDPage(const QString& Link);
  void lbHotlineClick();
  void acEinstellExecute();
  // The info-CD folder dialog; the folder on OK, else empty.
  QString AskBGInfoPath();
  // The text the address copy puts on the clipboard (memClipBrd).
  QString AddressClipboardText() const;

  // --- trees and detail pages ---
  void cxDBSiGeGKFocusedNodeChanged();
  void cxDBUnterUNFocusedNodeChanged();
  void cxDBAddrATFocusedNodeChanged();
  void cxDBSymbSTFocusedNodeChanged();
  void ClearGKLabels();
  void ClearUNLabels();
  void ClearSymbolLabels();
  void DetermineGKDatabase();
  void DetermineUNDatabase();
  void DetermineATDatabase();
  void DetermineSYDatabase();
  void OpenFirstBranch(QTreeView* tree);
  void OpenFirstBranches();
  void EnableInfoCD(bool Flag);
  // TT and ID of the hazard tree's focused node (empty without one).
  std::pair<std::string, std::string> FocusedGKNode() const;
  // Header click of the provisions (0) or rules (1) grid.
  void GridHeaderClick(int grid);
  // The context menu of a tree for its focused node, its actions set up
  // (not shown).
  QMenu* PrepareContextMenu(QTreeView* tree);
  void TreeExpand();
  void TreeCollapse();
  void AstExpand();
  void AstCollapse();

  // --- components, by their names ---
  controls::TRibbon* ribHaupt;
  controls::TRibbonTab *ritStart, *ritAssist, *ritHelp, *ritTestVersion;
  QTabBar* tcHaupt;
  controls::TmxContainer* mxcLeft;
  QStackedWidget* pcLeft;
  QTreeView *cxDBSiGeGK, *cxDBUnterUN, *cxDBAddrAT, *cxDBSymbST;
  QWidget* nbSuche;
  QSplitter* cxSplitter1;
  controls::TmxContainer* mxcClient;
  controls::TmxContainer* mxcTitle;
  QLabel *lblTitle, *lblSize, *lblSubTitle;
  QStackedWidget* dxPage;
  QWidget *tsSiGe, *tsUnter, *tsAdress, *tsSymbole, *tsSearch;
  controls::TmxContainer* pnlSearchLine;
  QLineEdit* bedSuche;
  QAction *bedSucheAll, *bedSucheScope;  // the search line's two buttons
  QDockWidget* dpHelp;
  help::TfraOrtelHelp* ghHaupt;
  QLabel* sbPanels[5];
  QProgressBar* piStatus;
  QTimer* timDBRefresh;
  QTimer* timInfoBlink;
  // search result page
  QTableView* cxDBSuchErg;
  TSearchResultModel* kbmSuchErg;
  QAbstractButton *nbiSucheCancel, *nbiSucheGoTo;
  service::TInfoDialog2* InfoDialog;
  controls::TScreenTipRepository* strepHaupt;
  QString OrderEMail;

  // hazard page
  controls::TmxContainer *pnlSiGeData, *pnlSiGeLevels, *pnlSiGeSolution, *pnlSiGeBE, *pnlSiGeRG;
  QLabel *lblSiGeGewerk, *lblSiGeTaetig, *lblSiGeGefahr, *lblSiGeLoesung;
  QTableView *dxDBSiGeBE, *dxDBSiGeRG;
  controls::TmxContainer* pnlSiGeMemoBG;
  controls::TAMemo *dxSiGeGKMemoDB, *dxSiGeGKMemoGEW, *dxSiGeGKMemoTAT, *dxSiGeGKMemoGEF, *dxSiGeGKMemoLOS;
  // documentation page
  QLabel *lblUnterAnlage, *lblUnterBauteil, *lblUnterArbeit, *lblUnterGefahr, *lblUnterLoesung;
  controls::TmxContainer* pnlUnterMemoBG;
  controls::TAMemo *dxUnterUNMemoDB, *dxUnterUNMemoANL, *dxUnterUNMemoBAU, *dxUnterUNMemoARB,
      *dxUnterUNMemoGEF, *dxUnterUNMemoLOS;
  // address page
  QTableView* dxDBAddrAD;
  controls::TmxContainer *mxcAddrCard, *mxcAddrHead, *mxcAddrBody;
  QLabel *lblAddrName, *lblAddrName2, *lblAddrStreet, *lblAddrCity, *lblAddrCountry, *lblAddrTel, *lblAddrPrivat,
      *lblAddrPOBox;
  controls::TURLLabel *URLMail1, *URLHomePage;
  // symbol page
  QLabel *imgSymbol, *lblSymbGroup, *lblGraphicType, *lblGraphicSize, *lblSymbText, *lblSymbName;
  controls::TmxContainer *mxcSymbCard, *mxcSymbHead, *mxcSymbBody;
  int SymbolKind = 0;

  // --- commands ---
  QAction *acBeenden, *acStandard, *acSizeWindow, *acFrontWindow, *acAlleFelder;
  QAction *acTreeExpand, *acTreeCollapse, *acAstExpand, *acAstCollapse, *acATAstExpand, *acATAstCollapse,
      *acSYAstExpand, *acSYAstCollapse;
  QAction *acGKDBNew, *acGKGewNew, *acGKTatNew, *acGKGefNew, *acGKLosNew;
  QAction *acUNDBNew, *acUNAnlNew, *acUNBauNew, *acUNArbNew, *acUNGefNew, *acUNLosNew;
  QAction *acdxEditEdit, *acdxEditCopy, *acdxEditPaste, *acdxEditDelete;
  QAction *acDBRefresh, *acAdressCopy, *acSymbolCopy, *acBGInfoCD;
  QAction *acHelpContents, *acHelpIndex, *acHelpSearch;
  QAction *acInfo, *acDiagnose, *acBestAssi, *acNetViewer, *acVersionCheck, *lbHotline, *lbShowHelp;
  QAction *bbOpenDataDir, *bbOpenTempDir, *bbOpenLocalSettingsDir, *acEinstell;
  QAction *bbADREdit, *bbCopyTree, *bbPasteTree;
  QAction *acSendToKDXmGW, *acSendToKDXoGW, *acSendToKDXChange;
  QAction *acEntAss, *acLAdresse, *acUnfall, *acEHilfe, *acEHilfeAP, *acBrand, *acBrandAP, *acMBauOrd, *acBVOrga,
      *acDrucken;
  QMenu *bpopGK, *bpopUN, *bpopAT, *bpopSY;

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void CreateCommands();
  void CreateRibbon();
  void CreateLayout();
  void CreateSiGePage();
  void CreateUnterPage();
  void CreateAddressPage();
  void CreateSymbolPage();
  void CreateStatusBar();
  void CreateContextMenus();
  void CreateSearchPage();
  void CreateChangeStamp();
  void ConnectServiceCommands();
  platform::DesktopOpener& Opener();
  void FormShow();
  void FormClose();
  QAction* Command(const char* name, const QString& caption, int image = -1);
  void NotYetAvailable(QAction* action);
  void ConnectDocumentAssistants();
  void SetSendEnabled(bool enabled);
  QTreeView* TreeOfPage(int page) const;
  TCatalogueTreeModel* ModelOf(QTreeView* tree) const;
  void DetermineDatabase(QTreeView* tree, const std::function<void()>& setCurrent, bool moveCache);
  void ShowLevelMemo(const QString& tt, bool documentation, const QString& text);
  // What the focus handlers of the two catalogues differ in.
  struct TCatalogueView {
    QTreeView* tree;
    TCatalogueTreeModel* model;
    bool documentation;
    bool clearFirst;  // clear the labels also without a focused node
    std::vector<std::pair<const char*, QLabel*>> labels;  // level code, label
    std::function<void()> clear, determine;
    std::function<void()> moved;  // after the cache moved to the node
    std::function<QString(const QString& oz)> subtitle;
  };
  void ShowCatalogueNode(const TCatalogueView& view);

  TOT_Einstellungen& settings_;
  TMainWindowHooks hooks_;
  std::unique_ptr<TDocumentAssistants> documents_;
  std::unique_ptr<platform::RegistryStore> ownRegistry_;  // the default store
  TCatalogueCaches caches_;
  TCatalogueTreeModel *modelGK_ = nullptr, *modelUN_ = nullptr, *modelAT_ = nullptr, *modelSY_ = nullptr;
  TCatalogueTableModel *modelBE_ = nullptr, *modelRG_ = nullptr, *modelAD_ = nullptr;
  bool shown_ = false;
  bool closing_ = false;
  std::string versionReply_;  // the version check's last reply
  bool helpEditMode_ = false;
  int normalHeight_ = 0;
  QString currentSkinName_;
  TColor sortedColumnColor_ = 0;
  std::unique_ptr<TChangeStamp> changeStamp_;
};

// The maker's hotline page: the update server's host from the installation's
// "update.conf" in the system-data folder, else the maker's web site.
std::string HotlinePage(const TOT_Einstellungen& settings);

// Sets a timer's interval in milliseconds; 0 or less stops it for good (a
// Qt timer of 0 ms would fire continuously).
void SetTimerInterval(QTimer& timer, int ms);

}  // namespace varnis::app
