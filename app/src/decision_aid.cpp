/*
 * Turns four yes/no answers into four findings under German construction-site rules and shows them
 * in a three-page dialog. Decide applies the rules, DecisionTexts words the findings, and
 * DecisionAidValues turns answers and wording into named lines for a form; these three work
 * without a widget. The dialog keeps no list of answers: Answers reads the pressed state of the
 * buttons. The wording handed over is read back from the result labels, so Evaluate has to fill
 * them before FormValues can deliver it. forwardTag tells btnWeiterClick whether the next click
 * moves on or closes the dialog.
 */
#include "app/decision_aid.h"

#include "app/document_assistants.h"
#include "base/dialog_style.h"
#include "controls/amemo.h"
#include "controls/color_button.h"
#include "help/manual.h"
#include "platform/core/tcolor.h"
#include "platform/ui/qt_color.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyle>
#include <QVBoxLayout>

namespace varnis::app {

namespace {

// Set by the constructor, cleared by the destructor and read through Current(). It does not own
// the dialog, and with two dialogs alive the later one replaces the earlier.
TfrmEntAss* current = nullptr;

// Colours of the answer buttons.
constexpr platform::TColor kYesColor = platform::clGreen;
constexpr platform::TColor kYesChosen = platform::clLime;
constexpr platform::TColor kNoColor = platform::clMaroon;
constexpr platform::TColor kNoChosen = 33023;  // orange: red 255, green 128, blue 0

constexpr const char* kUnanswered = "- Bitte zuerst ALLE Fragen beantworten! -";
// Doubles as the marker for "no explanation": DecisionTexts stores it, while DecisionAidValues and
// btnUeberClick compare against it and put an empty text in its place. No real explanation may
// therefore consist of just this word.
constexpr const char* kInfo = "Info:";
// The bullet of the result texts (code 149 of Windows-1252).
constexpr const char* kBullet = "\xE2\x80\xA2 ";

// The position is the question's identity: entries 0 to 3 become q1 to q4 in Decide, and the
// constructor puts the first three on the first page and the last on the second.
const char* const kQuestions[4] = {
    "1. Handelt es sich bei der zu bearbeitenden Baustelle um eine Baustelle, die der Definiton der "
    "Baustellenverordnung entspricht?",
    "2. Beträgt die voraussichtliche Dauer der Arbeiten mehr als 30 Arbeitstage und sind mehr als 20 Beschäftigte "
    "gleichzeitig tätig oder beträgt der voraussichtliche Umfang der Arbeiten mehr als 500 PersonenTage?",
    "3. Werden auf der Baustelle Beschäftigte mehrerer Arbeitgeber tätig?",
    "4. Werden auf der Baustelle besonders gefährliche Arbeiten nach Anhang II ausgeführt?"};

const char* const kNotes[3] = {
    "Der Bauherr oder der von ihm nach § 4 beauftragte Dritte kann die Aufgaben des Koordinators selbst "
    "wahrnehmen.",
    "Geeignete Koordinatoren verfügen über baufachliche Kenntnisse, Sicherheitskenntnisse und Kentnisse des "
    "Gesundheitsschutzes sowie über entspr. Erfahrungen auf Baustellen.",
    "Die Unterlage hat die erforderlichen, bei möglichen späteren Arbeiten an der baulichen Anlage zu "
    "berücksichtigenden Angaben zu Sicherheit und Gesundheitsschutz zu enthalten."};

// Entry 0 is the introduction set on a page change, 1 to 4 appear when question 0 to 3 is
// answered, and 5 to 7 belong to the three notes. Callers compute the index by adding 1 or 5, so
// an inserted entry would shift the texts.
const char* const kInfoTexts[8] = {
    "Info:\r\nBitte beantworten Sie die Fragen auf dieser und den folgenden Seiten\r\n"
    "um eine Entscheidungshilfe bezüglich notweniger Vorankündigung,\r\n"
    "Koordination/Unterlage und eines SiGe-Planes zu erhalten.\r\n\r\n"
    "Für weiter Informationen klicken Sie einfach auf die einzelnen Buttons!",
    "§ 1 der Baustellenverordnung\r\n"
    "Baustelle ist der Ort, an dem ein Bauvorhaben ausgeführt wird. Ein Bauvorhaben ist das Vorhaben, eine oder "
    "mehrere bauliche Anlagen zu errichten, zu ändern oder abzubrechen. Bauliche Anlagen sind zum Beispiel "
    "Gebäude, Brücken, Straßen, Leitungen und Kanäle.",
    "§ 2 Planung der Ausführung des Bauvorhabens\r\n"
    "Für jede Baustelle, bei der der Umfang der Arbeiten voraussichtlich 500 Personentage überschreitet, ist "
    "der zuständigen Behörde spätestens zwei Wochen vor Einrichtung der Baustelle eine Vorankündigung zu "
    "übermitteln. Ein Personentag umfasst die Arbeitsleistung einer Person über eine Arbeitsschicht; die "
    "Einrichtung der Baustelle beginnt mit den ersten Arbeiten vor Ort.",
    "§ 2 Planung der Ausführung des Bauvorhabens\r\n"
    "Eine Vorankündigung ist auch für Baustellen zu übermitteln, deren voraussichtliche Dauer 30 Arbeitstage "
    "übersteigt und auf denen mehr als 20 Beschäftigte gleichzeitig tätig werden. Gleichzeitig tätig sind "
    "Beschäftigte, die zur selben Zeit auf der Baustelle arbeiten, gleich für welchen Arbeitgeber.",
    "§ 2 Planung der Ausführung des Bauvorhabens\r\n"
    "Ein Sicherheits- und Gesundheitsschutzplan ist zu erstellen, wenn auf der Baustelle Beschäftigte mehrerer "
    "Arbeitgeber tätig werden und eine Vorankündigung zu übermitteln ist oder besonders gefährliche Arbeiten "
    "ausgeführt werden. Er enthält die Arbeitsschutzbestimmungen für die Baustelle und die Maßnahmen für die "
    "besonders gefährlichen Arbeiten nach Anhang II, zum Beispiel Arbeiten mit Absturzgefahr aus mehr als 7 m "
    "Höhe, Arbeiten in Gräben und Schächten tiefer als 5 m, Arbeiten mit Sprengstoff oder unter Wasser.",
    "§ 3 Koordinierung\r\n"
    "Für Baustellen, auf denen Beschäftigte mehrerer Arbeitgeber tätig werden, sind ein oder mehrere geeignete "
    "Koordinatoren zu bestellen.\r\n§ 4 Beauftragung\r\n"
    "Der Bauherr kann einen Dritten beauftragen, die Maßnahmen nach § 2 und § 3 in eigener Verantwortung zu "
    "treffen.",
    "§ 3 Koordinierung\r\n"
    "Geeignet ist ein Koordinator mit baufachlichen Kenntnissen, Kenntnissen in Sicherheit und "
    "Gesundheitsschutz und mit Erfahrung auf Baustellen.",
    "§ 3 Koordinierung\r\n"
    "Der Koordinator stellt eine Unterlage mit den erforderlichen Angaben zu Sicherheit und Gesundheitsschutz "
    "für spätere Arbeiten an der baulichen Anlage zusammen; sie wird dem Bauherrn übergeben."};

// Wording for one finding. The negative case has no explanation of its own; DecisionTexts uses
// kInfo there.
struct ResultWording {
  const char* required;
  const char* requiredExplanation;
  const char* notRequired;
};
// Same order as the array in DecisionTexts and the result labels: prior notice, coordinator, plan,
// documentation. Reordering one of them alone would pair a finding with the text of another.
const ResultWording kResults[4] = {
    {"Es ist eine Vorankündigung zu erstellen!",
     "Die Vorankündigung ist bis spätestens zwei Wochen vor der Baustelleneinrichtung der zuständigen Behörde zu "
     "übermitteln.",
     "Es ist keine Vorankündigung zu erstellen!"},
    {"Es ist ein geeigneter Koordinator zu bestellen!",
     "Es sind ein oder mehrere geeignete Koordinatoren gemäß Baustellenverordnung zu bestellen.",
     "Ein Koordinator muß nicht bestellt werden!"},
    {"Es ist ein SiGe-Plan anzufertigen!",
     "Der SiGePlan muss bei der Planung der Ausführung des BV erstellt werden. Er ist der Entw. des BV in der "
     "weiteren Planung und Ausführung laufend anzupassen. Mit Einrichtung der Baustelle sollte der SiGePlan vor "
     "Ort während der Arbeitszeit einsehbar sein.",
     "Es wird kein SiGePlan benötigt!"},
    {"Es ist eine Unterlage zu erstellen!",
     "Die Unterlage für spätere Arbeiten muß nach §3, Abs.2, Nr. 3 erstellt werden. Nach Beendigung des "
     "Bauvorhabens wird sie dem Bauherrn übergeben.",
     "Es ist keine Unterlage zu erstellen!"}};

// Reads the bytes as UTF-8, so umlauts and the paragraph sign survive as long as the compiler
// stores narrow literals in that encoding.
QString Q(const char* text) { return QString::fromUtf8(text); }

// Callers pass the same group number for the JA and NEIN of one question. The parent widget owns
// the button.
controls::TdxfColorButton* RoundButton(QWidget* parent, const char* name, const char* caption,
                                       platform::TColor color, int group) {
  auto* button = new controls::TdxfColorButton(parent);
  button->setObjectName(Q(name));
  button->SetCaption({Q(caption)});
  button->SetColor(color);
  button->SetGroupIndex(group);
  button->setFixedSize(44, 44);
  QFont font = button->font();
  font.setBold(true);
  button->setFont(font);
  QPalette palette = button->palette();
  // White is set for both roles, so the caption colour does not depend on which of the two the
  // button paints with.
  palette.setColor(QPalette::WindowText, Qt::white);
  palette.setColor(QPalette::ButtonText, Qt::white);
  button->setPalette(palette);
  return button;
}

QLabel* WrappedLabel(QWidget* parent, const char* name, const char* text) {
  auto* label = new QLabel(Q(text), parent);
  label->setObjectName(Q(name));
  // Without wrapping, the long sentences would force the dialog to the width of a single line.
  label->setWordWrap(true);
  return label;
}

}  // namespace

// One missing answer is enough to return the untouched default decision, before an optional is
// dereferenced. Example: yes, no, yes, yes gives no prior notice, but a coordinator, a plan and
// documentation; with the fourth answer no, the plan drops out as well.
TDecision Decide(const TDecisionAnswers& answers) {
  TDecision decision;
  for (const auto& answer : answers)
    if (!answer) return decision;
  const bool q1 = *answers[0], q2 = *answers[1], q3 = *answers[2], q4 = *answers[3];
  decision.complete = true;
  decision.priorNotice = q1 && q2;
  decision.coordinator = q3;
  // Several employers are the precondition; on top of that, either dangerous work or the
  // conditions for a prior notice must apply.
  decision.plan = q3 && (q4 || (q1 && q2));
  decision.documentation = q3;
  return decision;
}

// While the decision is incomplete, the four results carry the same request to answer the
// questions, and explanationsShown tells the dialog to hide the explanations.
TDecisionTexts DecisionTexts(const TDecision& decision) {
  TDecisionTexts texts;
  const bool required[4] = {decision.priorNotice, decision.coordinator, decision.plan, decision.documentation};
  for (int i = 0; i < 4; ++i) {
    if (!decision.complete) {
      texts.result[i] = kUnanswered;
      texts.explanation[i] = kInfo;
      continue;
    }
    // The bullet becomes part of the stored text, so it reaches both the label and the form.
    texts.result[i] = std::string(kBullet) + (required[i] ? kResults[i].required : kResults[i].notRequired);
    texts.explanation[i] = required[i] ? kResults[i].requiredExplanation : kInfo;
  }
  texts.explanationsShown = decision.complete;
  return texts;
}

// Yields 13 lines, namely the title, four answers and four pairs of result and explanation, plus
// up to two names. An unanswered question is written as "Nein" here; that it was left open shows
// only in the result text.
std::vector<std::string> DecisionAidValues(const TDecisionAnswers& answers, const TDecisionTexts& texts,
                                           const TOT_ProjectDataExchange& project) {
  std::vector<std::string> lines = {StringLine("Pro_Titel", project.ProjectTitle)};
  for (int i = 0; i < 4; ++i)
    lines.push_back(StringLine("Antwort" + std::to_string(i + 1), answers[i].value_or(false) ? "Ja" : "Nein"));
  for (int i = 0; i < 4; ++i) {
    const std::string n = std::to_string(i + 1);
    lines.push_back(StringLine("Erg_Antwort" + n, texts.result[i]));
    lines.push_back(StringLine("Txt_Antwort" + n, texts.explanation[i] == kInfo ? "" : texts.explanation[i]));
  }
  const std::string owner = project.FormatAddress(kAdrOwner, 0);
  // An empty name leaves its line out altogether instead of writing a blank value; the planner
  // below is treated alike.
  if (!owner.empty()) lines.push_back(StringLine("Nam_Bauherr", owner));
  const std::string planner = project.FormatAddress(kAdrOrderer, 0);
  if (!planner.empty()) lines.push_back(StringLine("Nam_Planer", planner));
  return lines;
}

// Builds the widgets from the pages down to the buttons and calls ShowPage last, because ShowPage
// touches the memo, the panel and the buttons. Qt parents own the widgets, so the destructor
// deletes none.
TfrmEntAss::TfrmEntAss(QWidget* parent, const TOT_ProjectDataExchange& project,
                       std::function<void(const std::vector<std::string>&)> fillForm)
    : QDialog(parent), project_(project), fillForm_(std::move(fillForm)) {
  current = this;
  setObjectName(QStringLiteral("frmEntAss"));
  setWindowTitle(QStringLiteral(" Entscheidungshilfe Vorankündigung, Koordinator, SiGe-Plan"));
  // The tables use Windows line ends; the memo is given plain line feeds.
  for (int i = 0; i < 8; ++i) infoTexts_[i] = Q(kInfoTexts[i]).replace("\r\n", "\n");
  resize(620, 560);

  auto* layout = new QVBoxLayout(this);
  pcEntAss = new QStackedWidget(this);
  pcEntAss->setObjectName(QStringLiteral("pcEntAss"));
  layout->addWidget(pcEntAss, 1);

  const char* pageNames[3] = {"tsVorank", "tsKoord", "tsErgebnis"};
  // Addresses of the members, so that the loop fills them. The order fixes the page numbers 0 to 2
  // that ShowPage relies on.
  QWidget** pages[3] = {&tsVorank, &tsKoord, &tsErgebnis};
  for (int i = 0; i < 3; ++i) {
    *pages[i] = new QWidget(pcEntAss);
    (*pages[i])->setObjectName(Q(pageNames[i]));
    pcEntAss->addWidget(*pages[i]);
  }

  // Questions: label left, JA and NEIN right.
  const char* labelNames[4] = {"lblBDef", "lblADauer", "lblMAGeber", "lblGArbeiten"};
  const char* yesNames[4] = {"cbtBDefJa", "cbtADauerJa", "cbtMAGeberJa", "cbtGArbeitenJa"};
  const char* noNames[4] = {"cbtBDefNein", "cbtADauerNein", "cbtMAGeberNein", "cbtGArbeitenNein"};
  auto* grid1 = new QGridLayout(tsVorank);
  auto* grid2 = new QGridLayout(tsKoord);
  for (int q = 0; q < 4; ++q) {
    QWidget* page = q < 3 ? tsVorank : tsKoord;
    QGridLayout* grid = q < 3 ? grid1 : grid2;
    // Questions 0 to 2 take rows 0 to 2 of the first page. Question 3 takes row 0 of the second,
    // which leaves rows 1 to 3 for the notes.
    const int row = q < 3 ? q : 0;
    questionLabels[q] = WrappedLabel(page, labelNames[q], kQuestions[q]);
    // Group numbers run from 1 to 4, one for each pair; the note buttons further down pass 0.
    yesButtons[q] = RoundButton(page, yesNames[q], "JA", kYesColor, q + 1);
    noButtons[q] = RoundButton(page, noNames[q], "NEIN", kNoColor, q + 1);
    grid->addWidget(questionLabels[q], row, 0);
    grid->addWidget(yesButtons[q], row, 1);
    grid->addWidget(noButtons[q], row, 2);
    // q is captured by value because the handler runs long after the loop variable is gone.
    yesButtons[q]->OnClick = [this, q] { Answer(q, true); };
    noButtons[q]->OnClick = [this, q] { Answer(q, false); };
  }
  grid1->setColumnStretch(0, 1);
  // The empty row below the last question takes the spare height and keeps the questions at the
  // top; row 4 does this on the second page.
  grid1->setRowStretch(3, 1);
  const char* noteNames[3] = {"lblInfo1", "lblInfo2", "lblInfo3"};
  const char* noteButtonNames[3] = {"cbtKoord1Info", "cbtKoord2Info", "cbtKoord3Info"};
  for (int n = 0; n < 3; ++n) {
    noteLabels[n] = WrappedLabel(tsKoord, noteNames[n], kNotes[n]);
    noteButtons[n] = RoundButton(tsKoord, noteButtonNames[n], "Info", platform::clBlue, 0);
    grid2->addWidget(noteLabels[n], n + 1, 0);
    grid2->addWidget(noteButtons[n], n + 1, 1);
    // Notes 0 to 2 map to info texts 5 to 7.
    noteButtons[n]->OnClick = [this, n] { ShowQuestionInfo(n + 5); };
    // Notes stay hidden until the fourth question is answered with yes, see Answer.
    noteLabels[n]->hide();
    noteButtons[n]->hide();
  }
  grid2->setColumnStretch(0, 1);
  grid2->setRowStretch(4, 1);

  // Result page.
  const char* resultNames[4] = {"lblVorankErg", "lblKoordErg", "lblSiGeErg", "lblUnterErg"};
  const char* explanationNames[4] = {"lblVorankErgZ", "lblKoordErgZ", "lblSiGeErgZ", "lblUnterErgZ"};
  auto* results = new QVBoxLayout(tsErgebnis);
  for (int r = 0; r < 4; ++r) {
    // Stays empty until Evaluate writes the finding.
    resultLabels[r] = WrappedLabel(tsErgebnis, resultNames[r], "");
    QFont font = resultLabels[r]->font();
    font.setBold(true);
    font.setPixelSize(19);
    resultLabels[r]->setFont(font);
    explanationLabels[r] = WrappedLabel(tsErgebnis, explanationNames[r], kInfo);
    results->addWidget(resultLabels[r]);
    results->addWidget(explanationLabels[r]);
    results->addSpacing(8);
  }
  results->addStretch(1);

  // Info panel.
  pnlInfo = new QWidget(this);
  pnlInfo->setObjectName(QStringLiteral("pnlInfo"));
  QPalette cream = pnlInfo->palette();
  // TColor keeps red in the lowest byte, so this value is red 255, green 251, blue 240.
  cream.setColor(QPalette::Window, platform::ToQColor(0xF0FBFF));  // clCream
  cream.setColor(QPalette::Base, platform::ToQColor(0xF0FBFF));
  pnlInfo->setPalette(cream);
  pnlInfo->setAutoFillBackground(true);
  auto* info = new QHBoxLayout(pnlInfo);
  auto* icon = new QLabel(pnlInfo);
  icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(32, 32));
  icon->setAlignment(Qt::AlignTop);
  info->addWidget(icon);
  memInfo = new controls::TAMemo(pnlInfo);
  memInfo->setObjectName(QStringLiteral("memInfo"));
  memInfo->setFrameShape(QFrame::NoFrame);
  // The memo paints its own background from the Base role, so it needs the palette too in order to
  // blend into the panel.
  memInfo->setPalette(cream);
  info->addWidget(memInfo, 1);
  pnlInfo->setFixedHeight(150);
  layout->addWidget(pnlInfo);

  // Buttons.
  auto* buttons = new QHBoxLayout;
  btnHilfe = new QPushButton(QStringLiteral("&Hilfe"), this);
  btnHilfe->hide();
  btnUeber = new QPushButton(QStringLiteral("Übergabe an MS-&Word"), this);
  btnUeber->setObjectName(QStringLiteral("btnUeber"));
  // Gives this button a help context of its own, apart from the 13000 passed for the dialog below.
  btnUeber->setProperty(help::kHelpContextProperty, 13100);
  btnZurueck = new QPushButton(QStringLiteral("&Zurück"), this);
  btnZurueck->setObjectName(QStringLiteral("btnZurueck"));
  btnWeiter = new QPushButton(QStringLiteral("&Weiter"), this);
  btnWeiter->setObjectName(QStringLiteral("btnWeiter"));
  btnAbbruch = new QPushButton(QStringLiteral("&Abbrechen"), this);
  btnAbbruch->setObjectName(QStringLiteral("btnAbbruch"));
  buttons->addWidget(btnHilfe);
  buttons->addWidget(btnUeber);
  buttons->addStretch(1);
  buttons->addWidget(btnZurueck);
  buttons->addWidget(btnWeiter);
  buttons->addWidget(btnAbbruch);
  layout->addLayout(buttons);
  connect(btnZurueck, &QPushButton::clicked, this, [this] { btnZurueckClick(); });
  connect(btnWeiter, &QPushButton::clicked, this, [this] { btnWeiterClick(); });
  connect(btnAbbruch, &QPushButton::clicked, this, &QDialog::reject);
  connect(btnUeber, &QPushButton::clicked, this, [this] { btnUeberClick(); });

  ConnectDialogHelp(*this, 13000, btnHilfe);
  ShowPage(0);
}

TfrmEntAss::~TfrmEntAss() {
  // A newer dialog may have taken over the pointer; closing the older one must not clear it.
  if (current == this) current = nullptr;
}

TfrmEntAss* TfrmEntAss::Current() { return current; }

// Shows one info text and greys the label it belongs to, as a mark that it was read. Other indexes
// than 0 to 7 are ignored.
void TfrmEntAss::ShowQuestionInfo(int Index) {
  if (Index < 0 || Index > 7) return;
  memInfo->setPlainText(infoTexts_[Index]);
  // Index 4 leads to questionLabels[3] and index 6 to noteLabels[1]; the introduction, index 0,
  // has no label to grey.
  QLabel* label = Index >= 1 && Index <= 4 ? questionLabels[Index - 1]
                  : Index >= 5             ? noteLabels[Index - 5]
                                           : nullptr;
  if (label == nullptr) return;
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, platform::ToQColor(platform::clGray));
  label->setPalette(palette);
}

// Reacts to a click with colours and texts but stores nothing; the answer itself lives in the
// button state that Answers reads.
void TfrmEntAss::Answer(int question, bool yes) {
  ShowQuestionInfo(question + 1);
  // Both buttons are recoloured, so changing an answer also takes the highlight off the previous
  // choice.
  yesButtons[question]->SetColor(yes ? kYesChosen : kYesColor);
  noButtons[question]->SetColor(yes ? kNoColor : kNoChosen);
  // The notes concern the fourth question: yes reveals them, and a later no hides them again.
  if (question == 3) {
    for (int n = 0; n < 3; ++n) {
      noteLabels[n]->setVisible(yes);
      noteButtons[n]->setVisible(yes);
    }
  }
}

// A question with neither button down keeps an empty optional, which Decide treats as incomplete
// and not as no.
TDecisionAnswers TfrmEntAss::Answers() const {
  TDecisionAnswers answers;
  for (int q = 0; q < 4; ++q) {
    if (yesButtons[q]->Down()) answers[q] = true;
    else if (noButtons[q]->Down()) answers[q] = false;
  }
  return answers;
}

// Sets the page together with everything that depends on it. The result page is recognised by the
// fixed number 2, while btnWeiterClick uses the page count, so an added page affects both places.
void TfrmEntAss::ShowPage(int index) {
  pcEntAss->setCurrentIndex(index);
  memInfo->setPlainText(infoTexts_[0]);
  btnZurueck->setEnabled(index > 0);
  const bool result = index == 2;
  btnUeber->setVisible(result);
  pnlInfo->setVisible(!result);
  btnWeiter->setText(index == 0 ? QStringLiteral("&Weiter") : index == 1 ? QStringLiteral("&Ergebnis")
                                                                         : QStringLiteral("&Beenden"));
  // Notes the arrival at the result page; at 1, the next click on btnWeiter closes the dialog.
  if (result) ++forwardTag;
}

void TfrmEntAss::btnZurueckClick() {
  // Without this reset, the next click on btnWeiter after going back would close the dialog
  // instead of moving forward.
  forwardTag = 0;
  if (pcEntAss->currentIndex() > 0) ShowPage(pcEntAss->currentIndex() - 1);
}

void TfrmEntAss::btnWeiterClick() {
  // Checked before paging, since the click that opens the result page sets the tag itself and must
  // not close the dialog at once.
  if (forwardTag == 1) {
    accept();
    return;
  }
  if (pcEntAss->currentIndex() < pcEntAss->count() - 1) ShowPage(pcEntAss->currentIndex() + 1);
  // The index is read again after the move, so going from page 1 to page 2 evaluates within the
  // same click. Changed answers are thus evaluated anew on each return to the results.
  if (pcEntAss->currentIndex() == pcEntAss->count() - 1) Evaluate();
}

void TfrmEntAss::Evaluate() {
  memInfo->setPlainText(Q(kInfo));
  const TDecisionTexts texts = DecisionTexts(Decide(Answers()));
  for (int r = 0; r < 4; ++r) {
    resultLabels[r]->setText(QString::fromStdString(texts.result[r]));
    // Unanswered questions leave the explanations as they were, hidden.
    if (texts.explanationsShown) explanationLabels[r]->setText(QString::fromStdString(texts.explanation[r]));
    explanationLabels[r]->setVisible(texts.explanationsShown);
  }
}

// Collects the wording from the labels, hidden ones included, but the answers from the buttons.
// explanationsShown is left alone because DecisionAidValues does not read it.
std::vector<std::string> TfrmEntAss::FormValues(const TOT_ProjectDataExchange& project) const {
  TDecisionTexts shown;
  for (int r = 0; r < 4; ++r) {
    shown.result[r] = resultLabels[r]->text().toStdString();
    shown.explanation[r] = explanationLabels[r]->text().toStdString();
  }
  return DecisionAidValues(Answers(), shown, project);
}

void TfrmEntAss::btnUeberClick() {
  // Clears the placeholder on the page before the values are collected, so the visible result page
  // loses the bare "Info:" too.
  for (QLabel* label : explanationLabels)
    if (label->text() == Q(kInfo)) label->setText(QString());
  // Without a callback the click has no effect beyond the cleared labels; calling an empty
  // std::function would throw.
  if (fillForm_) fillForm_(FormValues(project_));
}

}  // namespace varnis::app
