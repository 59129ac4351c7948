/*
 * Turns project and address data into lines of field values and fills Word templates with them.
 * Simple forms go from an action through FillForm, which asks for the project data and has a value
 * function build the lines. Forms that need input open a dialog first and hand it a callback that
 * ends in the same Fill. The surroundings (data, clock, opener, way of running a dialog) come in
 * through the environment, whose gaps are closed in the constructor or at the place of use.
 * Leaflets are opened without values.
 */
#include "app/document_assistants.h"

#include "app/accident_report.h"
#include "app/decision_aid.h"
#include "app/global_helpers.h"
#include "app/prior_notice.h"
#include "app/rtf_form.h"
#include "base/debug_log.h"
#include "help/manual.h"
#include "platform/ui/desktop_opener.h"

#include <QDate>
#include <QDialog>
#include <QLocale>
#include <QPushButton>
#include <QShortcut>

namespace varnis::app {

namespace {

// Name, telephone and mobile lines of a role ("Nam_" + suffix ...).
void NameTelMob(std::vector<std::string>& lines, const TOT_ProjectDataExchange& project, std::string_view role,
                const std::string& suffix) {
  lines.push_back(StringLine("Nam_" + suffix, project.GetAddressField(role, 0, 1)));
  lines.push_back(StringLine("Tel_" + suffix, project.GetAddressField(role, 0, 9)));
  lines.push_back(StringLine("Mob_" + suffix, project.GetAddressField(role, 0, 15)));
}

}  // namespace

// StringLine("Tel_Planer", "030 1") gives "STRING|Tel_Planer|030 1". An empty value keeps both
// bars, so the field is still named in the line.
std::string StringLine(std::string_view field, std::string_view value) {
  return "STRING|" + std::string(field) + "|" + std::string(value);
}

// Gives 18 lines: three for the project, three for each of four roles, and three single ones that
// repeat a name or add the planner's town under another field name.
std::vector<std::string> EmergencyPlanValues(const TOT_ProjectDataExchange& p) {
  std::vector<std::string> lines = {
      StringLine("Pro_Titel", p.ProjectTitle),
      StringLine("Pro_Strasse", p.GetAddressField(kAdrProject, 0, 3)),
      StringLine("Pro_Ort", p.GetAddressField(kAdrProject, 0, 4) + " " + p.GetAddressField(kAdrProject, 0, 5))};
  NameTelMob(lines, p, kAdrOwner, "Bauherr");
  NameTelMob(lines, p, kAdrOrderer, "Planer");
  NameTelMob(lines, p, kAdrSupervisor, "Bauleiter");
  NameTelMob(lines, p, kAdrSiGeKo, "SiGeKo");
  lines.push_back(StringLine("Nam_BSSiGeKo", p.GetAddressField(kAdrSiGeKo, 0, 1)));
  lines.push_back(StringLine("Nam_BSBauleiter", p.GetAddressField(kAdrSupervisor, 0, 1)));
  lines.push_back(StringLine("Ort_Planer", p.GetAddressField(kAdrOrderer, 0, 5)));
  return lines;
}

// Five roles with four lines each give 20 lines. The values carry carriage returns as line breaks
// within a field.
std::vector<std::string> SiteRulesValues(const TOT_ProjectDataExchange& p) {
  const std::pair<std::string_view, const char*> roles[] = {{kAdrOwner, "Bauherr"},
                                                            {kAdrOrderer, "Planer"},
                                                            {kAdrSupervisor, "Bauleiter"},
                                                            {kAdrSiGeKo, "SiGeKo"},
                                                            {kAdrFirevisor, "Brandschutz"}};
  std::vector<std::string> lines;
  for (const auto& [role, suffix] : roles) {
    auto f = [&](int n) { return p.GetAddressField(role, 0, n); };
    lines.push_back(StringLine(std::string("Nam_") + suffix, f(14) + "\r"));
    // With f(1) "Bau GmbH", f(3) "Weg 1", f(4) "12345" and f(5) "Ort" the value is "Bau GmbH\rWeg
    // 1\r12345 Ort". Empty parts leave their separators behind.
    lines.push_back(StringLine(std::string("Adr_") + suffix, f(1) + "\r" + f(3) + "\r" + f(4) + " " + f(5)));
    lines.push_back(StringLine(std::string("Tel_") + suffix, f(9) + "\r"));
    lines.push_back(StringLine(std::string("Mob_") + suffix, f(15) + "\r"));
  }
  return lines;
}

std::vector<std::string> ResponsibilityChartValues(const TOT_ProjectDataExchange& p) {
  return {StringLine("Nam_Bauherr", p.GetAddressField(kAdrOwner, 0, 1)),
          StringLine("Nam_Bauleiter", p.GetAddressField(kAdrSupervisor, 0, 1)),
          StringLine("Tel_Bauleiter", p.GetAddressField(kAdrSupervisor, 0, 9)),
          StringLine("Nam_SiGeKo", p.GetAddressField(kAdrSiGeKo, 0, 1)),
          StringLine("Tel_SiGeKo", p.GetAddressField(kAdrSiGeKo, 0, 9)),
          StringLine("Nam_Planer", p.GetAddressField(kAdrOrderer, 0, 1)),
          StringLine("Tel_Planer", p.GetAddressField(kAdrOrderer, 0, 9))};
}

std::vector<std::string> FireAlarmPlanValues(const TOT_ProjectDataExchange& p) {
  return {StringLine("Tel_Bauleiter", p.GetAddressField(kAdrSupervisor, 0, 9)),
          StringLine("Tel_SiGeKo", p.GetAddressField(kAdrSiGeKo, 0, 9)),
          StringLine("Tel_Brandschutz", p.GetAddressField(kAdrFirevisor, 0, 9))};
}

// The help button is optional; F1 works without it.
void ConnectDialogHelp(QDialog& dialog, int context, QPushButton* helpButton) {
  dialog.setProperty(help::kHelpContextProperty, context);
  // The capture refers to the caller's dialog, not to a local of this function. The connections
  // use the dialog as their context and so end together with it.
  auto show = [&dialog] { help::ShowContextHelp(&dialog, 0); };
  QObject::connect(new QShortcut(QKeySequence(Qt::Key_F1), &dialog), &QShortcut::activated, &dialog, show);
  if (helpButton != nullptr) QObject::connect(helpButton, &QPushButton::clicked, &dialog, show);
}

std::string TodayShortDate() {
  return QLocale::system().toString(QDate::currentDate(), QLocale::ShortFormat).toStdString();
}

TDocumentAssistants::TDocumentAssistants(TDocumentEnvironment environment) : env_(std::move(environment)) {
  if (!env_.today) env_.today = TodayShortDate;
  if (!env_.requestProjectData) env_.requestProjectData = [] {};
  if (!env_.projectData) {
    env_.projectData = []() -> const TOT_ProjectDataExchange& {
      // The callback returns a reference, so the empty project must outlive the call; hence the
      // static.
      static const TOT_ProjectDataExchange none;
      return none;
    };
  }
}

// The address dialogs need all three tables. If one is missing, the action ends with a log entry
// and without a message to the user.
bool TDocumentAssistants::HasAddresses() const {
  if (env_.addresses.AD != nullptr && env_.addresses.ADTemp != nullptr && env_.addresses.ALTemp != nullptr)
    return true;
  base::DebugLog("Dokument-Assistent: keine Adressdaten geladen");
  return false;
}

// A runDialog from the environment takes the place of the modal loop, so the dialog can be driven
// without one.
void TDocumentAssistants::RunDialog(QDialog& dialog) {
  if (env_.runDialog) {
    env_.runDialog(dialog);
  } else {
    dialog.exec();
  }
}

// The request comes before the read, so that the value function works on what projectData returns
// after it.
void TDocumentAssistants::FillForm(const char* templateName,
                                   std::vector<std::string> (*values)(const TOT_ProjectDataExchange&)) {
  env_.requestProjectData();
  Fill(templateName, values(env_.projectData()));
}

void TDocumentAssistants::Fill(const char* templateName, const std::vector<std::string>& lines) {
  FillWordDocument(Template(templateName), lines, Opener());
}

platform::DesktopOpener& TDocumentAssistants::Opener() { return env_.opener ? *env_.opener : platform::Desktop(); }

void TDocumentAssistants::acEntAssExecute() {
  env_.requestProjectData();
  // The callback captures this and is held by a dialog on the stack, so the dialog goes before the
  // assistant does. The form is filled from the lines the dialog passes, under this action's
  // template.
  TfrmEntAss dialog(env_.mainWindow, env_.projectData(), [this](const std::vector<std::string>& lines) { Fill(kTemplateDecisionAid, lines); });
  RunDialog(dialog);
}

void TDocumentAssistants::acLAdresseExecute() {
  // Checked before project data is requested, so a refused start has no further effect.
  if (!HasAddresses()) return;
  env_.requestProjectData();
  // Besides the tables the dialog gets the today callback itself, not a finished date.
  TfrmLAdrAss dialog(env_.mainWindow, env_.addresses, env_.projectData(), env_.today,
                     [this](const std::vector<std::string>& lines) { Fill(kTemplatePriorNotice, lines); });
  RunDialog(dialog);
}

void TDocumentAssistants::acUnfallExecute() {
  if (!HasAddresses()) return;
  env_.requestProjectData();
  TfrmUnfall dialog(env_.mainWindow, env_.addresses, env_.projectData(), [this](const std::vector<std::string>& lines) { Fill(kTemplateAccidentReport, lines); });
  RunDialog(dialog);
}

// These four forms need no input. Each pairs a template with the function that builds its lines;
// the two must use the same field names.
void TDocumentAssistants::acEHilfeAPExecute() { FillForm(kTemplateEmergencyPlan, EmergencyPlanValues); }
void TDocumentAssistants::acMBauOrdExecute() { FillForm(kTemplateSiteRules, SiteRulesValues); }
void TDocumentAssistants::acBVOrgaExecute() { FillForm(kTemplateResponsibilityChart, ResponsibilityChartValues); }
void TDocumentAssistants::acBrandAPExecute() { FillForm(kTemplateFireAlarmPlan, FireAlarmPlanValues); }

void TDocumentAssistants::acEHilfeExecute() {
  // A leaflet has no fields to fill, so the list of values is empty and no project data is
  // requested.
  OpenDocumentInWord(Template(kLeafletFirstAid), {}, 0, Opener());
}

void TDocumentAssistants::acBrandExecute() {
  OpenDocumentInWord(Template(kLeafletFire), {}, 0, Opener());
}

}  // namespace varnis::app
