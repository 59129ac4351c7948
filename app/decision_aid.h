// TfrmEntAss: the decision aid. Four yes/no questions about a construction
// site decide whether a prior notice, a coordinator, a health-and-safety
// plan and a documentation for later works are required; the result can be
// filled into the form "ENTASS1.RTF".
//
// Three pages: questions 1 to 3, question 4 with three notes (shown once
// question 4 is answered yes), and the result. The answers live only in the
// round yes/no buttons (one of each pair down). The rule and the texts are
// pure functions (Decide, DecisionTexts, DecisionAidValues).
//
// GUI thread only.
#pragma once

#include "app/exchange.h"

#include <QDialog>

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class QLabel;
class QPushButton;
class QStackedWidget;
class QWidget;

namespace varnis::controls {
class TAMemo;
class TdxfColorButton;
}  // namespace varnis::controls

namespace varnis::app {

// The answers to questions 1 to 4; nullopt for an unanswered question.
using TDecisionAnswers = std::array<std::optional<bool>, 4>;

// What the rule requires; all false while a question is unanswered.
struct TDecision {
  bool complete = false;
  bool priorNotice = false;
  bool coordinator = false;
  bool plan = false;
  bool documentation = false;
  friend bool operator==(const TDecision&, const TDecision&) = default;
};

// Prior notice when Q1 and Q2; coordinator and documentation when Q3; plan
// when Q3 and (Q4 or (Q1 and Q2)).
TDecision Decide(const TDecisionAnswers& answers);

// The result and explanation texts of the four results (prior notice,
// coordinator, plan, documentation), as the result page shows them; an
// explanation that reads "Info:" is hidden (incomplete answers) or stands
// for no explanation.
struct TDecisionTexts {
  std::array<std::string, 4> result;
  std::array<std::string, 4> explanation;
  bool explanationsShown = false;
};
TDecisionTexts DecisionTexts(const TDecision& decision);

// The value lines of "ENTASS1.RTF" for the answers and the texts shown.
std::vector<std::string> DecisionAidValues(const TDecisionAnswers& answers, const TDecisionTexts& texts,
                                           const TOT_ProjectDataExchange& project);

class TfrmEntAss : public QDialog {
 public:
  // `fillForm` receives the value lines when the user hands the result on;
  // `project` must outlive the dialog.
  TfrmEntAss(QWidget* parent, const TOT_ProjectDataExchange& project,
             std::function<void(const std::vector<std::string>&)> fillForm);
  ~TfrmEntAss() override;

  void ShowQuestionInfo(int Index);
  TDecisionAnswers Answers() const;
  // The value lines of the form for the dialog's present state.
  std::vector<std::string> FormValues(const TOT_ProjectDataExchange& project) const;

  void btnZurueckClick();
  void btnWeiterClick();
  void btnUeberClick();

  // The global reference while a decision aid lives.
  static TfrmEntAss* Current();

  QStackedWidget* pcEntAss;
  QWidget *tsVorank, *tsKoord, *tsErgebnis;
  QWidget* pnlInfo;
  controls::TAMemo* memInfo;
  QPushButton *btnZurueck, *btnWeiter, *btnAbbruch, *btnUeber, *btnHilfe;
  std::array<QLabel*, 4> questionLabels;  // lblBDef, lblADauer, lblMAGeber, lblGArbeiten
  std::array<controls::TdxfColorButton*, 4> yesButtons, noButtons;
  std::array<QLabel*, 3> noteLabels;                   // lblInfo1..3
  std::array<controls::TdxfColorButton*, 3> noteButtons;  // cbtKoord1Info..3
  std::array<QLabel*, 4> resultLabels;       // lblVorankErg, lblKoordErg, lblSiGeErg, lblUnterErg
  std::array<QLabel*, 4> explanationLabels;  // ...ErgZ
  int forwardTag = 0;  // the forward button's tag

 private:
  void ShowPage(int index);
  void Answer(int question, bool yes);
  void Evaluate();

  std::array<QString, 8> infoTexts_;
  const TOT_ProjectDataExchange& project_;
  std::function<void(const std::vector<std::string>&)> fillForm_;
};

}  // namespace varnis::app
