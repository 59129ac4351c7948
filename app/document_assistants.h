// The document assistants of the main window: the three dialog assistants
// (decision aid, prior notice, accident report), the four forms filled with
// the addresses of the planning program's current project (emergency plan,
// model site rules, responsibility chart, fire-alarm plan) and the two
// leaflets that open unchanged.
//
// Every form is an RTF template in the system-data folder, filled by
// FillWordDocument (rtf_form.h) into a new private file that the desktop
// opens; the value lists are pure functions of the project data so that
// they can be checked line by line. The assistants ask the planning program
// for its project first (RequestProjectData); what the program does not
// answer is filled as the project data holds it ("NoAddressData").
//
// GUI thread only.
#pragma once

#include "app/exchange.h"

#include <QObject>

#include <functional>
#include <string_view>
#include <string>
#include <vector>

class QDialog;
class QPushButton;
class QWidget;

namespace varnis::platform {
class DesktopOpener;
class TMemoryTable;
}  // namespace varnis::platform

namespace varnis::app {

// The address roles of the project data the assistants read (a role the
// project lacks reads kNoAddressData of exchange.h in every field).
inline constexpr std::string_view kAdrProject = "AdrProject";        // the site
inline constexpr std::string_view kAdrOwner = "AdrOwner";            // client ("Bauherr")
inline constexpr std::string_view kAdrOrderer = "AdrOrderer";        // planner ("Planer")
inline constexpr std::string_view kAdrSupervisor = "AdrSupervisor";  // site manager ("Bauleiter")
inline constexpr std::string_view kAdrSiGeKo = "AdrSiGeKo";          // health-and-safety coordinator
inline constexpr std::string_view kAdrFirevisor = "AdrFirevisor";    // fire-protection officer

// Template file names in the system-data folder.
inline constexpr const char* kTemplateDecisionAid = "ENTASS1.RTF";
inline constexpr const char* kTemplatePriorNotice = "VORANK1.RTF";
inline constexpr const char* kTemplateAccidentReport = "UNFALL1.RTF";
inline constexpr const char* kTemplateEmergencyPlan = "EHILFE1.RTF";
inline constexpr const char* kTemplateSiteRules = "MBAUORD1.RTF";
inline constexpr const char* kTemplateResponsibilityChart = "ORGABV1.RTF";
inline constexpr const char* kTemplateFireAlarmPlan = "BRANDAP1.RTF";
inline constexpr const char* kLeafletFirstAid = "EHILFES1.RTF";
inline constexpr const char* kLeafletFire = "BRANDS1.RTF";

// "STRING|" + field + "|" + value.
std::string StringLine(std::string_view field, std::string_view value);

// The value lines of the four forms, in the order they are sent.
std::vector<std::string> EmergencyPlanValues(const TOT_ProjectDataExchange& project);
std::vector<std::string> SiteRulesValues(const TOT_ProjectDataExchange& project);
std::vector<std::string> ResponsibilityChartValues(const TOT_ProjectDataExchange& project);
std::vector<std::string> FireAlarmPlanValues(const TOT_ProjectDataExchange& project);

// The data module's address caches and selections the dialogs work on.
// Pointers are borrowed from the data module.
struct TAddressSelections {
  platform::TMemoryTable* AD = nullptr;      // every address (kbmAD)
  platform::TMemoryTable* ADTemp = nullptr;  // the address selection (kbmADTemp)
  platform::TMemoryTable* ALTemp = nullptr;  // authorities of a federal state (kbmALTemp)
  std::function<void(int blnr)> SelectAuthorities;
  std::function<void()> EmptyADTemp;
};

// What the assistants need of the program.
struct TDocumentEnvironment {
  QWidget* mainWindow = nullptr;  // parent of the dialogs
  std::string sysDataPath;        // the templates' folder, with "/" at the end
  // Asks the planning program for its current project (it tells the user
  // itself when the program does not run).
  std::function<void()> requestProjectData;
  // The project data as last received (empty when none was: every address
  // field then reads "NoAddressData").
  std::function<const TOT_ProjectDataExchange&()> projectData;
  TAddressSelections addresses;
  // The opener of the documents (null: the program's desktop opener).
  platform::DesktopOpener* opener = nullptr;
  // Today's date in the system's short date format.
  std::function<std::string()> today;
  // Shows a dialog modally (default exec); tests look at it instead.
  std::function<void(QDialog&)> runDialog;
};

// F1 in the dialog and its "&Hilfe" button (when given) show the dialog's
// context help; `context` becomes the dialog's help context.
void ConnectDialogHelp(QDialog& dialog, int context, QPushButton* helpButton);

// Today in the system locale's short date format.
std::string TodayShortDate();

class TDocumentAssistants {
 public:
  explicit TDocumentAssistants(TDocumentEnvironment environment);

  // The command handlers.
  void acEntAssExecute();
  void acLAdresseExecute();
  void acUnfallExecute();
  void acEHilfeAPExecute();
  void acMBauOrdExecute();
  void acBVOrgaExecute();
  void acBrandAPExecute();
  void acEHilfeExecute();
  void acBrandExecute();

  const TDocumentEnvironment& Environment() const { return env_; }

 private:
  void FillForm(const char* templateName, std::vector<std::string> (*values)(const TOT_ProjectDataExchange&));
  void Fill(const char* templateName, const std::vector<std::string>& lines);
  platform::DesktopOpener& Opener();
  void RunDialog(QDialog& dialog);
  // The address dialogs need the data module's caches (a window without
  // them, in tests, has none).
  bool HasAddresses() const;
  std::string Template(const char* name) const { return env_.sysDataPath + name; }

  TDocumentEnvironment env_;
};

}  // namespace varnis::app
