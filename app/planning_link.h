// The link of the main window to the planning program Keldra.
//
// Three channels: the registry store, where each program publishes its main
// window's handle ("Software\Ortelan\Varnis 4.0" and "...\Keldra 6.0",
// falling back to "...\Keldra 5.0"); the clipboard, which carries the
// exchange records (exchange.h) under their registered formats; and window
// messages through the peer link (platform/ui/peer_link.h), whose handles
// are process ids.
//
//   1324  posted to Keldra   a hazard solution ("TOT_SiGe") is on the clipboard
//   1325  posted to Keldra   a documentation solution ("TOT_Unter") is on it
//   1333  posted to Keldra   a symbol ("TOT_Symbol") is on it
//   1326  both, posted       ping; answered with 1326 (lParam 1 marks the
//                            answer, and an answer is never answered again)
//   74    from Keldra, sent  copy-data: a text about where the handed-over
//                            data goes; answered by sending 1327 (the row
//                            Keldra names), 1328 (the marked row) or 1329
//                            (cancel)
//   1330-1332  from Keldra   refusals: no parent trade, no parent
//                            installation, not fitting the profile
//   1334  both, sent         project-data request / answer: "TOT_ProjectData"
//                            is on the clipboard
//   1335  both, sent         information-data request / answer:
//                            "TOT_SiGeInfoData" is on the clipboard
//
// A request (1334, 1335) waits for Keldra in a nested event loop that keeps
// serving the window (Keldra's answer arrives meanwhile); a Keldra that does
// not answer within the time-out ends the wait with a message instead of
// freezing the window. A published handle whose program is gone (crashed)
// counts as no handle: the user is told that Keldra is not running.
//
// The link belongs to the main window, which creates it once its commands
// exist; it connects the hand-over commands, the tree double clicks, the
// Enter key of the hazard tree and the status panel "Rückfrage: AUS". GUI
// thread only.
#pragma once

#include "app/exchange.h"
#include "platform/ui/peer_link.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

namespace varnis::platform {
class RegistryStore;
}

namespace varnis::app {

class TfrmHaupt;
class TOT_Einstellungen;

// Message numbers of the exchange.
inline constexpr uint32_t WM_XCHSIGE = 1324;
inline constexpr uint32_t WM_XCHUNTER = 1325;
inline constexpr uint32_t WM_XCHPING = 1326;
inline constexpr uint32_t WM_XCHPOSPLAN = 1327;    // store in the row the planning program gave
inline constexpr uint32_t WM_XCHPOSMARKED = 1328;  // store in the marked row
inline constexpr uint32_t WM_XCHCANCEL = 1329;     // do not store
inline constexpr uint32_t WM_XCHNOTRADE = 1330;
inline constexpr uint32_t WM_XCHNOPLANT = 1331;
inline constexpr uint32_t WM_XCHPROFILE = 1332;
inline constexpr uint32_t WM_XCHSYMBOL = 1333;
inline constexpr uint32_t WM_XCHPROJECTDATA = 1334;
inline constexpr uint32_t WM_XCHSIGEINFODATA = 1335;

// lParam of a ping that answers a ping.
inline constexpr int64_t kPingAnswer = 1;

// Registry keys of the published handles.
inline constexpr char kOwnRegistryKey[] = "Software\\Ortelan\\Varnis 4.0";
inline constexpr char kKeldra6RegistryKey[] = "Software\\Ortelan\\Keldra 6.0";
inline constexpr char kKeldra5RegistryKey[] = "Software\\Ortelan\\Keldra 5.0";

// The clipboard format ids of the five records, registered at program start.
extern const uint16_t CFSiGe;
extern const uint16_t CFUnter;
extern const uint16_t CFSymbol;
extern const uint16_t CFProjectData;
extern const uint16_t CFSiGeInfoData;

// User texts of the link.
inline constexpr char kTextNotRunning[] =
    "Sie können die Daten mit Keldra 5/6 nur austauschen,\nwenn Keldra 5/6 auch gestartet und ein "
    "entsprechender\nPlan geladen ist!";
inline constexpr char kTextClipboardFailed[] =
    "Die Daten konnten nicht über die Zwischenablage übergeben werden,\nda ein Problem beim Öffnen der "
    "Zwischenablage aufgetreten ist!";
inline constexpr char kTextNoHandle[] = "Varnis konnte kein Programm-Handle eintragen!";
inline constexpr char kTextNoTrade[] = "Übergabe ohne Gewerk nicht möglich, da kein übergeordnetes Gewerk existiert!";
inline constexpr char kTextNoPlant[] = "Übergabe ohne Anlage nicht möglich, da keine übergeordnete Anlage existiert!";
inline constexpr char kTextProfile[] = "Übergabe nicht möglich, da die Daten nicht zum akt. Profil in Keldra passen!";
inline constexpr char kTextNoAnswer[] =
    "Keldra hat nicht innerhalb von %1 Sekunden geantwortet.\nDie Anfrage wurde abgebrochen.";
inline constexpr char kTextAskPosition[] =
    "%1\n\nNEIN = Ihre Auswahl wird in der aktuell markierten Zeile gespeichert\nOK = Ihre Auswahl wird in der vom "
    "Programm angegebenen Zeile gespeichert\nABBRECHEN = Ihre Auswahl wird nicht gespeichert, der Vorgang wird "
    "abgebrochen\nALLE JA = Ihre Auswahl und alle folgenden werden ohne weitere Rückfrage autom. gewerkerichtig "
    "gespeichert\nALLE NEIN = Ihre Auswahl und alle folgenden werden ohne weitere Rückfrage in der jeweils akt. "
    "Zeile gespeichert";

// What the link asks of the desktop; tests put in their own.
struct TPlanningHooks {
  // The information box (default: a message dialog of type information).
  std::function<void(const QString&)> information;
  // A warning box with an OK button.
  std::function<void(const QString&)> warning;
  // The question where a returned text goes, with the buttons No, OK,
  // Cancel, No to all and Yes to all; answers the modal result (base::mrNo,
  // mrOk, mrCancel, mrNoToAll, mrYesToAll).
  std::function<int(const QString&)> askPosition;
  // The warning beep.
  std::function<void()> beep;
  // Where the handles are published (default: the registry file).
  platform::RegistryStore* registry = nullptr;
  // This window's handle (default: the process id) and the folder of the
  // sockets (default: the runtime folder).
  platform::PeerHandle ownHandle = 0;
  std::string socketFolder;
  // How long a request waits for the planning program.
  int requestTimeoutMs = 10000;
};

class TPlanningLink : public QObject {
 public:
  TPlanningLink(TfrmHaupt& window, TOT_Einstellungen& settings, TPlanningHooks hooks = {});
  ~TPlanningLink() override;

  // Listens under the own handle and publishes it (PublishOwnHandle).
  void Start();
  // Publishes 0 and stops listening (the window closes).
  void Stop();

  void PublishOwnHandle(platform::PeerHandle H);
  // Reads the planning program's handle into PlanningWnd; a handle whose
  // program no longer listens reads as 0.
  platform::PeerHandle FindPlanningWindow();

  // Hand-over of the focused solution or symbol.
  void SendToPlanning(bool WithTrade);
  void FillSiGeExchange(bool WithTrade);
  void FillUnterExchange(bool WithParent);
  void FillSymbolExchange();
  bool WriteExchangeToClipboard(int Kind);
  void NotifyPlanning(int Kind);

  // The commands.
  void SendWithModeCommand();  // acSendToKDXmGW, the tree double clicks
  void SendModeChange();       // acSendToKDXChange
  void AskForPosClick();       // the status panel "Rückfrage: AUS"

  // Requests; the answer has been read into the record when they return.
  void RequestProjectData();
  void RequestSiGeInfoData();

  // The message handlers (the result answers a send).
  int64_t HandleMessage(const platform::PeerMessage& message);
  void WMCopyData(const platform::PeerMessage& message);
  void WMXchPing(const platform::PeerMessage& message);
  void WMXchProjectData();
  void WMXchSiGeInfoData();

  platform::PeerLink& Link() { return *link_; }
  platform::PeerHandle PlanningWnd = 0;
  int PlanReplyCode = 0;

  TOT_SiGeExchange SiGeExchange;
  TOT_UnterExchange UnterExchange;
  TOT_SymbolExchange SymbolExchange;
  TOT_ProjectDataExchange ProjectDataExchange;
  TOT_SiGeInfoDataExchange SiGeInfoDataExchange;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void ConnectCommands();
  void Request(uint32_t message);
  void ProcessPendingMessages();

  TfrmHaupt& window_;
  TOT_Einstellungen& settings_;
  TPlanningHooks hooks_;
  std::unique_ptr<platform::RegistryStore> ownRegistry_;
  std::unique_ptr<platform::PeerLink> link_;
  QObject* siGeTree_ = nullptr;  // the hazard tree (Enter hands over)
  QObject* askPanel_ = nullptr;  // the status panel "Rückfrage: AUS"
};

}  // namespace varnis::app
