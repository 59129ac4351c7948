/*
 * Hands the selected catalogue entry to a planning program that runs as its own process, and takes
 * in that program's messages. The data itself travels over the clipboard in registered formats,
 * while the messages sent through a PeerLink only say that it is there or ask for it. Both sides
 * find each other through handles kept in a registry store, so the peer's handle is looked up
 * again before a hand-over, a request or a reply. A hand-over fills an exchange record from the
 * main window, writes it to the clipboard and posts the message last. Start makes this program
 * reachable, and Stop has to withdraw it again.
 */
#include "app/planning_link.h"

#include "app/catalogue_model.h"
#include "app/globals.h"
#include "app/main_window.h"
#include "app/settings.h"
#include "app/src/glyphs.h"
#include "base/clipboard_component.h"
#include "base/debug_log.h"
#include "base/dialogs.h"
#include "base/message_boxes.h"
#include "base/paths.h"
#include "controls/amemo.h"
#include "platform/core/registry_store.h"
#include "platform/core/win1252.h"
#include "platform/ui/clipboard.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QTableView>
#include <QTreeView>

namespace varnis::app {

using platform::PeerHandle;
using platform::PeerMessage;
using platform::PeerSendStatus;

// The formats are registered during static initialisation, so the numbers are fixed before a
// hand-over or a read uses them.
const uint16_t CFSiGe = platform::RegisterClipboardFormat(kFormatSiGe);
const uint16_t CFUnter = platform::RegisterClipboardFormat(kFormatUnter);
const uint16_t CFSymbol = platform::RegisterClipboardFormat(kFormatSymbol);
const uint16_t CFProjectData = platform::RegisterClipboardFormat(kFormatProjectData);
const uint16_t CFSiGeInfoData = platform::RegisterClipboardFormat(kFormatSiGeInfoData);

namespace {

// The page (Kind) and the tree level of a node that can be handed over.
constexpr int kPageSiGe = 0;
constexpr int kPageUnter = 1;
constexpr int kPageSymbols = 3;
// SendToPlanning compares the level of the current node with these and does nothing on a node
// above or below.
constexpr int kLevelSiGeSolution = 4;
constexpr int kLevelUnterSolution = 5;
constexpr int kLevelSymbol = 2;

// The longest text a copy-data question is shown with.
constexpr int kMaxCopyDataChars = 255;

QString Q(const char* utf8) { return QString::fromUtf8(utf8); }

// A copy-data text: up to its first zero byte, UTF-8 when it is valid
// UTF-8, else Windows-1252 (as the planning program on Windows sends it),
// at most 255 characters.
QString CopyDataText(const std::string& bytes) {
  // Without a zero byte find gives npos, the largest size, so min picks the full length. The seven
  // bytes "abc", zero, "xyz" give "abc".
  const std::string_view text(bytes.data(), std::min(bytes.find('\0'), bytes.size()));
  // UTF-8 has to be tested first because Windows-1252 text cannot be told apart by a test of its
  // own. A lone byte 0xFC, for example, is not valid UTF-8 and is therefore converted to "ü".
  const std::string utf8 = platform::IsValidUtf8(text) ? std::string(text) : platform::Win1252ToUtf8(text);
  // The cut is made after decoding, so an umlaut counts as one character and its bytes are not
  // torn apart.
  return QString::fromStdString(utf8).left(kMaxCopyDataChars);
}

// The texts of the selected rows of a grid, in selection order, joined with
// ", "; each row gives its fields joined with a blank.
std::string SelectedRowsText(QTableView* grid, std::initializer_list<const char*> fields) {
  // The cast also gives null for a grid without a model, and such a grid yields an empty text just
  // as one without selected rows does.
  auto* model = dynamic_cast<TCatalogueTableModel*>(grid->model());
  if (model == nullptr || grid->selectionModel() == nullptr) return {};
  QStringList parts;
  for (const QModelIndex& row : grid->selectionModel()->selectedRows()) {
    if (row.row() >= model->rowCount()) continue;  // a row that is gone
    QStringList values;
    for (const char* field : fields) values << model->Text(row.row(), QLatin1String(field));
    // With the fields RGW and ORD, two rows holding A, 1 and B, 2 end up as "A 1, B 2". An empty
    // field still brings its separating blank.
    parts << values.join(QLatin1Char(' '));
  }
  return parts.join(QStringLiteral(", ")).toStdString();
}

std::string Caption(const QLabel* label) { return label->text().toStdString(); }
std::string MemoText(const controls::TAMemo* memo) { return memo->toPlainText().toStdString(); }

}  // namespace

// Fills the hooks the caller left empty with real dialogs, the system beep and a registry store,
// so the other methods call them unchecked. The link gets its handler here but does not listen
// before Start.
TPlanningLink::TPlanningLink(TfrmHaupt& window, TOT_Einstellungen& settings, TPlanningHooks hooks)
    : window_(window), settings_(settings), hooks_(std::move(hooks)) {
  if (!hooks_.information)
    hooks_.information = [](const QString& text) {
      base::MessageDlg(text, base::TMsgDlgType::mtInformation, {base::TMsgDlgBtn::mbOK});
    };
  if (!hooks_.warning)
    hooks_.warning = [](const QString& text) {
      base::MessageDlg(text, base::TMsgDlgType::mtWarning, {base::TMsgDlgBtn::mbOK});
    };
  if (!hooks_.askPosition)
    hooks_.askPosition = [](const QString& text) {
      using B = base::TMsgDlgBtn;
      // WMCopyData has a branch for each of these five buttons, so a button added here needs one
      // there too.
      return base::MessageDlg(text, base::TMsgDlgType::mtInformation,
                              {B::mbNo, B::mbOK, B::mbCancel, B::mbNoToAll, B::mbYesToAll});
    };
  if (!hooks_.beep) hooks_.beep = [] { QApplication::beep(); };
  // A store passed in stays the caller's and must outlive this object. Our own is held by
  // ownRegistry_, and the hook only borrows the pointer.
  if (hooks_.registry == nullptr) {
    ownRegistry_ = std::make_unique<platform::FileRegistryStore>();
    hooks_.registry = ownRegistry_.get();
  }
  // Done before the link exists, so the classes are registered by the time a message can lead to a
  // clipboard read.
  RegisterExchangeClasses();
  link_ = std::make_unique<platform::PeerLink>(hooks_.ownHandle, hooks_.socketFolder);
  // The handler captures this, which holds because the link is a member and does not outlive the
  // object.
  link_->SetHandler([this](const PeerMessage& m) { return HandleMessage(m); });
  link_->SetLogger([](const std::string& line) { base::DebugLog(line); });
  ConnectCommands();
}

// Destruction does not withdraw the published handle from the registry; Stop has to be called for
// that.
TPlanningLink::~TPlanningLink() = default;

// Needs the window's actions, trees and panels to exist already. It must run only once, as a
// second run would connect the lambdas again and hand each entry over twice.
void TPlanningLink::ConnectCommands() {
  TfrmHaupt& w = window_;
  QObject::connect(w.acSendToKDXmGW, &QAction::triggered, this, [this] { SendWithModeCommand(); });
  // This command leaves the trade out whatever mode is set, unlike the one above, which follows
  // the mode and the Alt key.
  QObject::connect(w.acSendToKDXoGW, &QAction::triggered, this, [this] { SendToPlanning(false); });
  QObject::connect(w.acSendToKDXChange, &QAction::triggered, this, [this] { SendModeChange(); });
  for (QTreeView* tree : {w.cxDBSiGeGK, w.cxDBUnterUN, w.cxDBSymbST})
    QObject::connect(tree, &QTreeView::doubleClicked, this, [this] { SendWithModeCommand(); });
  // The filter compares with these (the window itself may already be
  // half destroyed when its children get their last events).
  siGeTree_ = w.cxDBSiGeGK;
  // Panel 2 is visible while the position question is switched off, and a click on it switches the
  // question on again.
  askPanel_ = w.sbPanels[2];
  siGeTree_->installEventFilter(this);
  askPanel_->installEventFilter(this);
}

// Serves the Return key in the first tree and the click on the panel. The other two trees have no
// filter and react to a double click only.
bool TPlanningLink::eventFilter(QObject* watched, QEvent* event) {
  if (watched == siGeTree_ && event->type() == QEvent::KeyPress) {
    const auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
      // Alt is read from the event itself here, so Alt+Return goes straight to the hand-over
      // without trade.
      if (key->modifiers() & Qt::AltModifier)
        SendToPlanning(false);
      else
        SendWithModeCommand();
      // Swallowing the key keeps the tree from handling Return as well.
      return true;
    }
  }
  if (watched == askPanel_ && event->type() == QEvent::MouseButtonPress) {
    AskForPosClick();
    return true;
  }
  return QObject::eventFilter(watched, event);
}

// ---- handles ---------------------------------------------------------------------

void TPlanningLink::Start() {
  // Listening comes before publishing, so a peer that reads the handle from the registry finds a
  // link that already receives.
  if (!link_->Listen()) base::DebugLog("Keldra-Verbindung: kein Empfang möglich");
  PublishOwnHandle(link_->Handle());
}

void TPlanningLink::Stop() {
  // The reverse order of Start: the handle is taken back first, so no peer picks it up while the
  // link is closing. Zero stands for no window.
  PublishOwnHandle(0);
  link_->Close();
}

void TPlanningLink::PublishOwnHandle(PeerHandle H) {
  platform::RegistryStore& registry = *hooks_.registry;
  // Path variables are expanded before writing, so a reader of the registry gets a plain path.
  registry.WriteString(kOwnRegistryKey, "EXEPath", base::ExpandPathVariables(settings_.ApplPath, ""));
  registry.WriteInteger(kOwnRegistryKey, "Handle", static_cast<int32_t>(H));
  // Reading the value back is the test whether the write worked. When zero is published a missing
  // value also reads as zero, so Stop raises no message in that case.
  if (registry.ReadInteger(kOwnRegistryKey, "Handle", 0) != static_cast<int32_t>(H))
    hooks_.information(Q(kTextNoHandle));
}

// Leaves its result in PlanningWnd, which the sending methods use, with zero for no running
// program. The Kelda 6 key is tried first and the Keldra 5 key only if it gives no live window.
PeerHandle TPlanningLink::FindPlanningWindow() {
  auto live = [this](const char* key) -> PeerHandle {
    const int32_t h = hooks_.registry->ReadInteger(key, "Handle", 0);
    // A missing value reads as zero and is dropped together with negative ones before the cast to
    // an unsigned handle could turn them into something large.
    if (h <= 0) return 0;
    // A program that ended without clearing its entry leaves an old handle behind, so a number in
    // the registry alone proves nothing.
    if (!link_->IsWindow(static_cast<PeerHandle>(h))) {
      base::DebugLog("Keldra-Handle " + std::to_string(h) + " veraltet (Programm läuft nicht mehr)");
      return 0;
    }
    return static_cast<PeerHandle>(h);
  };
  PlanningWnd = live(kKeldra6RegistryKey);
  if (PlanningWnd == 0) PlanningWnd = live(kKeldra5RegistryKey);
  return PlanningWnd;
}

// ---- hand-over ------------------------------------------------------------------

void TPlanningLink::SendWithModeCommand() {
  const bool alt = (QApplication::keyboardModifiers() & Qt::AltModifier) != 0;
  // The trade goes along only if Alt is up and the mode is not 1. Alt in mode 1 therefore does not
  // switch back to sending it.
  SendToPlanning(!(alt || window_.acSendToKDXChange->data().toInt() == 1));
}

// The action's data holds the current mode, which SendWithModeCommand reads. From 0 or unset data
// a call goes to 1 and stores 43 in the settings; the next goes back to 0 and stores 42.
void TPlanningLink::SendModeChange() {
  QAction* mode = window_.acSendToKDXChange;
  const bool toWithout = mode->data().toInt() != 1;
  mode->setIcon(glyphs::CommandIcon(toWithout ? glyphs::Glyph::kSendMode : glyphs::Glyph::kSend));
  mode->setData(toWithout ? 1 : 0);
  window_.sbPanels[0]->setText(toWithout ? QStringLiteral("Info: Übergabe OHNE Gewerk")
                                         : QStringLiteral("Info: Übergabe INKLUSIVE Gewerk"));
  settings_.SendToKDX = toWithout ? 43 : 42;
}

void TPlanningLink::AskForPosClick() {
  AskForPosition = true;
  window_.sbPanels[2]->hide();
  // Drops the answer kept from an earlier question, so it is not sent again if the next dialog
  // ends without one of the known buttons.
  PlanReplyCode = 0;
}

// Works on the current node of the visible page and does nothing if that node is not a solution or
// symbol. A missing planning program does not stop it: the data still reaches the clipboard and
// NotifyPlanning reports the rest. WithTrade has no effect on symbols.
void TPlanningLink::SendToPlanning(bool WithTrade) {
  FindPlanningWindow();
  const int kind = window_.PageIndex();
  QTreeView* tree = nullptr;
  int level = -1;
  switch (kind) {
    case kPageSiGe: tree = window_.cxDBSiGeGK; level = kLevelSiGeSolution; break;
    case kPageUnter: tree = window_.cxDBUnterUN; level = kLevelUnterSolution; break;
    case kPageSymbols: tree = window_.cxDBSymbST; level = kLevelSymbol; break;
    default: return;
  }
  auto* model = dynamic_cast<TCatalogueTreeModel*>(tree->model());
  // An empty tree has an invalid current index, which must not pass for a node, so the level is
  // checked before the labels are read.
  if (model == nullptr || model->Level(tree->currentIndex()) != level) return;
  if (kind == kPageSiGe) FillSiGeExchange(WithTrade);
  if (kind == kPageUnter) FillUnterExchange(WithTrade);
  if (kind == kPageSymbols) FillSymbolExchange();
  // Without the data on the clipboard the planning program must not be told
  // to read it: it would take what an earlier hand-over left there.
  if (WriteExchangeToClipboard(kind)) NotifyPlanning(kind);
  ProcessPendingMessages();
}

void TPlanningLink::FillSiGeExchange(bool WithTrade) {
  TfrmHaupt& w = window_;
  TOT_SiGeExchange& s = SiGeExchange;
  // The record is kept between hand-overs, so the trade is emptied explicitly; otherwise the name
  // from the last one would go along. Only this short name depends on WithTrade, the long text
  // below does not.
  s.Gewerk = WithTrade ? Caption(w.lblSiGeGewerk) : std::string();
  s.Taetig = Caption(w.lblSiGeTaetig);
  s.Gefahr = Caption(w.lblSiGeGefahr);
  s.Loesung = Caption(w.lblSiGeLoesung);
  s.Bestimm = SelectedRowsText(w.dxDBSiGeBE, {"BES"});
  s.RgwOrd = SelectedRowsText(w.dxDBSiGeRG, {"RGW", "ORD"});
  s.LTGewerk = MemoText(w.dxSiGeGKMemoGEW);
  s.LTTaetig = MemoText(w.dxSiGeGKMemoTAT);
  s.LTGefahr = MemoText(w.dxSiGeGKMemoGEF);
  s.LTLoesung = MemoText(w.dxSiGeGKMemoLOS);
}

void TPlanningLink::FillUnterExchange(bool WithParent) {
  TfrmHaupt& w = window_;
  TOT_UnterExchange& u = UnterExchange;
  // Emptied for the same reason as the trade in FillSiGeExchange, with the plant as the part that
  // can be left out.
  u.Anlage = WithParent ? Caption(w.lblUnterAnlage) : std::string();
  u.Bauteil = Caption(w.lblUnterBauteil);
  u.Arbeit = Caption(w.lblUnterArbeit);
  u.Gefahr = Caption(w.lblUnterGefahr);
  u.Loesung = Caption(w.lblUnterLoesung);
  u.LTAnlage = MemoText(w.dxUnterUNMemoANL);
  u.LTBauteil = MemoText(w.dxUnterUNMemoBAU);
  u.LTArbeit = MemoText(w.dxUnterUNMemoARB);
  u.LTGefahr = MemoText(w.dxUnterUNMemoGEF);
  u.LTLoesung = MemoText(w.dxUnterUNMemoLOS);
}

void TPlanningLink::FillSymbolExchange() {
  TfrmHaupt& w = window_;
  TOT_SymbolExchange& y = SymbolExchange;
  y.DBName = CurrentDBName;
  y.Group = Caption(w.lblSymbGroup);
  y.SYName = Caption(w.lblSymbText);
  // The picture's full name is the hint of the file-name label.
  const QString path = w.lblSymbName->toolTip();
  const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
  // The folder keeps its closing slash: "/a/b/c.png" has its last slash at 4, so the first 5
  // characters "/a/b/" are taken. Without a slash the folder stays empty.
  y.FilePath = slash < 0 ? std::string() : path.left(slash + 1).toStdString();
  y.FileName = Caption(w.lblSymbName);
  y.Height = settings_.SymbolHeight;
  y.Width = settings_.SymbolWidth;
}

// Record and format have to be chosen as a pair, since the receiver tells from the format which
// record to expect. False means the planning program must not be notified.
bool TPlanningLink::WriteExchangeToClipboard(int Kind) {
  const platform::Component* record = nullptr;
  uint16_t format = 0;
  switch (Kind) {
    case kPageSiGe: record = &SiGeExchange; format = CFSiGe; break;
    case kPageUnter: record = &UnterExchange; format = CFUnter; break;
    case kPageSymbols: record = &SymbolExchange; format = CFSymbol; break;
    default: return false;
  }
  bool stored = false;
  // An exception leaves stored at false, so it ends in the same message to the user as a plain
  // failure, with the cause in the log.
  try {
    stored = base::WriteComponentToClipboard(format, *record);
  } catch (const std::exception& e) {
    base::DebugLog(std::string("Übergabe an Keldra: ") + e.what());
  }
  if (!stored) hooks_.information(Q(kTextClipboardFailed));
  return stored;
}

// Posts without waiting for an answer. No known window and a failed post are reported alike, and
// the data stays on the clipboard in both cases.
void TPlanningLink::NotifyPlanning(int Kind) {
  const uint32_t message = Kind == kPageSiGe ? WM_XCHSIGE : Kind == kPageUnter ? WM_XCHUNTER : WM_XCHSYMBOL;
  if (PlanningWnd == 0 || !link_->Post(PlanningWnd, message)) hooks_.information(Q(kTextNotRunning));
}

// ---- requests ----------------------------------------------------------------------

void TPlanningLink::RequestProjectData() { Request(WM_XCHPROJECTDATA); }
void TPlanningLink::RequestSiGeInfoData() { Request(WM_XCHSIGEINFODATA); }

// Asks for data and waits for the reply to the message only. The data is announced by an incoming
// message with the same number, which HandleMessage passes to the method that reads the clipboard.
void TPlanningLink::Request(uint32_t message) {
  FindPlanningWindow();
  if (PlanningWnd == 0) {
    hooks_.information(Q(kTextNotRunning));
    return;
  }
  const platform::PeerSendResult r = link_->Send(PlanningWnd, message, 0, 0, hooks_.requestTimeoutMs);
  if (r.status == PeerSendStatus::kTimedOut) {
    base::DebugLog("Keldra antwortet nicht auf " + std::to_string(message));
    // Rounds up to full seconds: 1500 ms give 2499 / 1000 = 2, and 2000 ms give 2999 / 1000 = 2 as
    // well.
    hooks_.information(Q(kTextNoAnswer).arg((hooks_.requestTimeoutMs + 999) / 1000));
  } else if (!r.ok()) {
    hooks_.information(Q(kTextNotRunning));
  }
  ProcessPendingMessages();
}

// Runs waiting events in a nested pass, user input included, so a slot or handler of this class
// can start before the call returns. Callers therefore make it their last step.
void TPlanningLink::ProcessPendingMessages() { QCoreApplication::processEvents(); }

// ---- messages from the planning program ----------------------------------------------

int64_t TPlanningLink::HandleMessage(const PeerMessage& message) {
  // Unknown numbers are ignored, and the sender gets 0 whatever the message was.
  switch (message.message) {
    case platform::kWmCopyData: WMCopyData(message); break;
    case WM_XCHPING: WMXchPing(message); break;
    case WM_XCHNOTRADE: hooks_.warning(Q(kTextNoTrade)); break;
    case WM_XCHNOPLANT: hooks_.warning(Q(kTextNoPlant)); break;
    case WM_XCHPROFILE: hooks_.warning(Q(kTextProfile)); break;
    case WM_XCHPROJECTDATA: WMXchProjectData(); break;
    case WM_XCHSIGEINFODATA: WMXchSiGeInfoData(); break;
    default: break;
  }
  return 0;
}

// The text is what the planning program wants placed. The user's choice becomes a reply code, sent
// to the window found in the registry rather than to the message's sender.
void TPlanningLink::WMCopyData(const PeerMessage& message) {
  FindPlanningWindow();
  const QString text = CopyDataText(message.data);
  // An empty text asks nothing and sends no reply; at most it beeps.
  if (text.isEmpty()) {
    if (settings_.TransferBeep) hooks_.beep();
    return;
  }
  if (AskForPosition) {
    switch (hooks_.askPosition(Q(kTextAskPosition).arg(text))) {
      case base::mrOk: PlanReplyCode = WM_XCHPOSPLAN; break;
      case base::mrCancel: PlanReplyCode = WM_XCHCANCEL; break;
      case base::mrNo: PlanReplyCode = WM_XCHPOSMARKED; break;
      // The two "to all" answers end the questions and show the panel that brings them back. After
      // "yes to all" the next text opens no dialog, and the kept WM_XCHPOSPLAN is sent at once.
      case base::mrNoToAll:
        AskForPosition = false;
        window_.sbPanels[2]->show();
        PlanReplyCode = WM_XCHPOSMARKED;
        break;
      case base::mrYesToAll:
        AskForPosition = false;
        window_.sbPanels[2]->show();
        PlanReplyCode = WM_XCHPOSPLAN;
        break;
      // Another result leaves the reply code as it was.
      default: break;
    }
  }
  if (PlanningWnd != 0 && PlanReplyCode != 0) {
    const platform::PeerSendResult r =
        link_->Send(PlanningWnd, static_cast<uint32_t>(PlanReplyCode), 0, 0, hooks_.requestTimeoutMs);
    if (!r.ok()) base::DebugLog("Keldra hat die Antwort " + std::to_string(PlanReplyCode) + " nicht angenommen");
  }
  ProcessPendingMessages();
}

void TPlanningLink::WMXchPing(const PeerMessage& message) {
  // An answer to a ping is not answered again, and we never ping ourselves.
  if (message.lParam == kPingAnswer || message.sender == link_->Handle()) return;
  FindPlanningWindow();
  // The second test covers a registry entry that holds our own handle. The answer is posted, so
  // neither program waits for the other.
  if (PlanningWnd != 0 && PlanningWnd != link_->Handle()) link_->Post(PlanningWnd, WM_XCHPING, 0, kPingAnswer);
  ProcessPendingMessages();
}

void TPlanningLink::WMXchProjectData() {
  platform::RefreshClipboardTime();
  // Tested before Clear, so a notice without matching data on the clipboard leaves the project
  // read earlier untouched.
  if (!platform::CurrentClipboard().HasFormat(CFProjectData)) return;
  // Fields missing from the stream would otherwise keep the values of the previous project.
  ProjectDataExchange.Clear();
  try {
    if (base::ReadComponentFromClipboard(CFProjectData, ProjectDataExchange) == nullptr) return;
    // The address list is made from the address texts; a list in the stream
    // carries role names only.
    ProjectDataExchange.Addresses.clear();
    // Roles without text are skipped, so they add no entries to the list.
    for (const char* role : kAddressRoles)
      if (!AddressText(ProjectDataExchange, role)->empty()) SplitProjectAddresses(ProjectDataExchange, role);
    base::DebugLog("Projektdaten von Keldra gelesen: \"" + ProjectDataExchange.ProjectTitle + "\", " +
                   std::to_string(ProjectDataExchange.Addresses.size()) + " Adressen");
  } catch (const std::exception& e) {
    base::DebugLog(std::string("Projektdaten von Keldra nicht lesbar: ") + e.what());
  }
}

// Follows the same order as WMXchProjectData, format test, then Clear, then read, but has no
// addresses to rebuild.
void TPlanningLink::WMXchSiGeInfoData() {
  platform::RefreshClipboardTime();
  if (!platform::CurrentClipboard().HasFormat(CFSiGeInfoData)) return;
  SiGeInfoDataExchange.Clear();
  try {
    base::ReadComponentFromClipboard(CFSiGeInfoData, SiGeInfoDataExchange);
  } catch (const std::exception& e) {
    base::DebugLog(std::string("Informationsdaten von Keldra nicht lesbar: ") + e.what());
  }
}

}  // namespace varnis::app
