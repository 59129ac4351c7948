// The document assistants: the value lists of every form for a fixture
// project and without project data, the decision rule and the decision
// aid's button flow with its answer colours, the prior notice's states,
// authorities and card, the accident report's insurers and information
// windows, and the commands that fill forms and open leaflets.
#include "app/accident_report.h"
#include "app/decision_aid.h"
#include "app/document_assistants.h"
#include "app/exchange.h"
#include "app/notices.h"
#include "app/prior_notice.h"
#include "app/rtf_form.h"
#include "app/tests/rtf_reader.h"
#include "base/dialog_style.h"
#include "controls/amemo.h"
#include "controls/color_button.h"
#include "controls/url_label.h"
#include "platform/core/memory_table.h"
#include "platform/testing/test_env.h"
#include "platform/ui/desktop_opener.h"
#include "platform/ui/qt_color.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QTableView>
#include <QTest>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace varnis::app {
namespace {

using platform::TFieldType;
using platform::TMemoryTable;
using Lines = std::vector<std::string>;

// ---- Fixtures -----------------------------------------------------------------------------------

// One address line: the numbered fields quoted, the others empty.
std::string AddressLine(const std::map<int, std::string>& fields) {
  // Fields run from 0 to the highest key, with gaps written as empty quotes: {{1, "A"}, {3, "B"}}
  // gives "";"A";"";"B". The map must not be empty, because rbegin() is dereferenced, and a quote
  // inside a value would not be doubled.
  std::string line;
  const int last = fields.rbegin()->first;
  for (int n = 0; n <= last; ++n) {
    if (n > 0) line += ';';
    const auto it = fields.find(n);
    line += '"' + (it == fields.end() ? std::string() : it->second) + '"';
  }
  return line;
}

// Fills the raw address lines and then splits them by role. As the expected lists below show,
// field 1 is the name, 2 a second name line, 3 the street, 4 the postcode, 5 the town, 9 the
// telephone, 14 the contact and 15 the mobile number. Many tests compare whole texts, so a changed
// value here has to be changed in their lists too.
std::unique_ptr<TOT_ProjectDataExchange> FixtureProject(bool secondCoordinator) {
  auto project = std::make_unique<TOT_ProjectDataExchange>();
  TOT_ProjectDataExchange& p = *project;
  p.ProjectTitle = "Lagerhalle Nord";
  p.StartDate = "01.03.2027";
  p.EndDate = "30.09.2027";
  p.AdrProject = AddressLine({{1, "Neubau Lagerhalle"}, {3, "Industriestraße 5"}, {4, "80331"}, {5, "München"}});
  p.AdrOwner = AddressLine({{1, "Bau GmbH"}, {2, "Herr Huber"}, {3, "Ring 1"}, {4, "80333"}, {5, "München"},
                            {9, "089 111"}, {14, "Huber"}, {15, "0171 111"}});
  p.AdrOrderer = AddressLine({{1, "Planungsbüro Maier"}, {3, "Weg 2"}, {4, "86150"}, {5, "Augsburg"},
                              {9, "0821 222"}, {14, "Maier"}, {15, "0172 222"}});
  // Field 15 is left out on purpose: the supervisor is the case of a missing mobile number.
  p.AdrSupervisor = AddressLine({{1, "Bauleitung Schulz"}, {3, "Gasse 3"}, {4, "90402"}, {5, "Nürnberg"},
                                 {9, "0911 333"}, {14, "Schulz"}});
  p.AdrSiGeKo = AddressLine({{1, "SiGeKo Weber"}, {3, "Platz 4"}, {4, "80469"}, {5, "München"}, {9, "089 444"},
                             {14, "Weber"}, {15, "0174 444"}});
  // A second coordinator is a second line in the same string, parted by a carriage return and line
  // feed, not a role of its own.
  if (secondCoordinator)
    p.AdrSiGeKo += "\r\n" + AddressLine({{1, "SiGeKo Koch"}, {3, "Allee 9"}, {4, "80335"}, {5, "München"}, {14, "Koch"}});
  // Without street, postcode and town, this entry shows what an address block looks like when its
  // parts are empty.
  p.AdrFirevisor = AddressLine({{1, "Brandschutz Wolf"}, {9, "089 555"}, {14, "Wolf"}, {15, "0175 555"}});
  // Splitting comes last because it works on the strings set above; a role changed afterwards
  // would have to be split again.
  for (const char* role : kAddressRoles) SplitProjectAddresses(p, role);
  return project;
}

// The country stands before the postcode, in the order in which the forms print them: "D 70173
// Stuttgart". The two name lines come first, and the telephone, fax, mail and web entries follow
// the town.
const TAddressCard kAuthority = {"Amt für Arbeitsschutz", "Gewerbeaufsicht", "Am Markt 1", "D", "70173",
                                 "Stuttgart", "0711 1", "0711 2", "post@amt.example", "www.amt.example"};

// ---- Value lists --------------------------------------------------------------------------------

TEST(DocumentValuesTest, TheFormsOfAFixtureProject) {
  // The named pointer keeps the project alive for the reference below; binding p to a dereferenced
  // temporary would leave it dangling. The lists are compared as a whole, so the order of the
  // lines counts as much as their text. A line reads type, field name and value between bars, and
  // a \r inside the value starts a new line in the form.
  const auto fixture = FixtureProject(false);
  const TOT_ProjectDataExchange& p = *fixture;
  EXPECT_EQ(EmergencyPlanValues(p),
            (Lines{"STRING|Pro_Titel|Lagerhalle Nord", "STRING|Pro_Strasse|Industriestraße 5",
                   "STRING|Pro_Ort|80331 München", "STRING|Nam_Bauherr|Bau GmbH", "STRING|Tel_Bauherr|089 111",
                   "STRING|Mob_Bauherr|0171 111", "STRING|Nam_Planer|Planungsbüro Maier",
                   "STRING|Tel_Planer|0821 222", "STRING|Mob_Planer|0172 222",
                   "STRING|Nam_Bauleiter|Bauleitung Schulz", "STRING|Tel_Bauleiter|0911 333",
                   "STRING|Mob_Bauleiter|",  // no mobile number: empty, no warning
                   "STRING|Nam_SiGeKo|SiGeKo Weber", "STRING|Tel_SiGeKo|089 444", "STRING|Mob_SiGeKo|0174 444",
                   "STRING|Nam_BSSiGeKo|SiGeKo Weber", "STRING|Nam_BSBauleiter|Bauleitung Schulz",
                   "STRING|Ort_Planer|Augsburg"}));
  // Here Nam_ takes the contact (Huber), where the emergency plan takes the company (Bau GmbH).
  // Names and numbers end with \r, even an empty mobile number, but the address blocks do not. The
  // owner's second name line is left out of the block. The fire protection entry has neither
  // street nor town, which leaves two \r and the single space that would part postcode and town.
  EXPECT_EQ(SiteRulesValues(p),
            (Lines{"STRING|Nam_Bauherr|Huber\r", "STRING|Adr_Bauherr|Bau GmbH\rRing 1\r80333 München",
                   "STRING|Tel_Bauherr|089 111\r", "STRING|Mob_Bauherr|0171 111\r",
                   "STRING|Nam_Planer|Maier\r", "STRING|Adr_Planer|Planungsbüro Maier\rWeg 2\r86150 Augsburg",
                   "STRING|Tel_Planer|0821 222\r", "STRING|Mob_Planer|0172 222\r",
                   "STRING|Nam_Bauleiter|Schulz\r", "STRING|Adr_Bauleiter|Bauleitung Schulz\rGasse 3\r90402 Nürnberg",
                   "STRING|Tel_Bauleiter|0911 333\r", "STRING|Mob_Bauleiter|\r",
                   "STRING|Nam_SiGeKo|Weber\r", "STRING|Adr_SiGeKo|SiGeKo Weber\rPlatz 4\r80469 München",
                   "STRING|Tel_SiGeKo|089 444\r", "STRING|Mob_SiGeKo|0174 444\r",
                   "STRING|Nam_Brandschutz|Wolf\r", "STRING|Adr_Brandschutz|Brandschutz Wolf\r\r ",
                   "STRING|Tel_Brandschutz|089 555\r", "STRING|Mob_Brandschutz|0175 555\r"}));
  // This form goes back to company names and leaves the mobile numbers out.
  EXPECT_EQ(ResponsibilityChartValues(p),
            (Lines{"STRING|Nam_Bauherr|Bau GmbH", "STRING|Nam_Bauleiter|Bauleitung Schulz",
                   "STRING|Tel_Bauleiter|0911 333", "STRING|Nam_SiGeKo|SiGeKo Weber", "STRING|Tel_SiGeKo|089 444",
                   "STRING|Nam_Planer|Planungsbüro Maier", "STRING|Tel_Planer|0821 222"}));
  EXPECT_EQ(FireAlarmPlanValues(p), (Lines{"STRING|Tel_Bauleiter|0911 333", "STRING|Tel_SiGeKo|089 444",
                                           "STRING|Tel_Brandschutz|089 555"}));
  // The authority block keeps an empty line between street and town. The site address ends without
  // \r here, unlike the one in the prior notice.
  EXPECT_EQ(AccidentReportValues(kAuthority, p),
            (Lines{"STRING|Adr_Amt|Amt für Arbeitsschutz\rGewerbeaufsicht\rAm Markt 1\r\rD 70173 Stuttgart",
                   "STRING|Adr_Baustelle|Neubau Lagerhalle\rIndustriestraße 5\r80331 München"}));
}

TEST(DocumentValuesTest, TheDecisionAidOfAFixtureProject) {
  // Yes, yes, no, yes: the first two answers call for the prior notice, while the no to question 3
  // rules out the coordinator, the plan and the documentation, whatever question 4 says. The
  // explanations of the three results that are not needed reach the form empty. Both address
  // blocks end with \r, and the owner's includes the second name line.
  const TDecisionAnswers answers = {true, true, false, true};
  EXPECT_EQ(DecisionAidValues(answers, DecisionTexts(Decide(answers)), *FixtureProject(false)),
            (Lines{"STRING|Pro_Titel|Lagerhalle Nord", "STRING|Antwort1|Ja", "STRING|Antwort2|Ja",
                   "STRING|Antwort3|Nein", "STRING|Antwort4|Ja",
                   "STRING|Erg_Antwort1|\xE2\x80\xA2 Es ist eine Vorankündigung zu erstellen!",
                   "STRING|Txt_Antwort1|Die Vorankündigung ist bis spätestens zwei Wochen vor der "
                   "Baustelleneinrichtung der zuständigen Behörde zu übermitteln.",
                   "STRING|Erg_Antwort2|\xE2\x80\xA2 Ein Koordinator muß nicht bestellt werden!",
                   "STRING|Txt_Antwort2|", "STRING|Erg_Antwort3|\xE2\x80\xA2 Es wird kein SiGePlan benötigt!",
                   "STRING|Txt_Antwort3|", "STRING|Erg_Antwort4|\xE2\x80\xA2 Es ist keine Unterlage zu erstellen!",
                   "STRING|Txt_Antwort4|", "STRING|Nam_Bauherr|Bau GmbH\rHerr Huber\rRing 1\r80333 München\r",
                   "STRING|Nam_Planer|Planungsbüro Maier\rWeg 2\r86150 Augsburg\r"}));
}

TEST(DocumentValuesTest, ThePriorNoticeWithOneAndWithTwoCoordinators) {
  // The client, planner and coordinator blocks end with their contact after the last \r. The site
  // block gets no contact and therefore stops at that \r.
  const Lines one = {"STRING|Adr_Amt|Amt für Arbeitsschutz\rGewerbeaufsicht\rAm Markt 1\r\rD 70173 Stuttgart",
                     "STRING|Adr_Baustelle|Neubau Lagerhalle\rIndustriestraße 5\r80331 München\r",
                     "STRING|Adr_Bauherr|Bau GmbH\rHerr Huber\rRing 1\r80333 München\rHuber",
                     "STRING|Adr_Planer|Planungsbüro Maier\rWeg 2\r86150 Augsburg\rMaier",
                     "STRING|Pro_Titel|Lagerhalle Nord",
                     "STRING|Adr_SiGeKo1|SiGeKo Weber\rPlatz 4\r80469 München\rWeber",
                     "STRING|Pro_Start|01.03.2027",
                     "STRING|Pro_Ende|30.09.2027",
                     "STRING|Adr_Pl_Ort|Augsburg",
                     "STRING|Datum|18.12.2026"};
  EXPECT_EQ(PriorNoticeValues(kAuthority, *FixtureProject(false), "18.12.2026"), one);
  // Position 6 lies straight after Adr_SiGeKo1, which has index 5, and before Pro_Start. A second
  // coordinator adds this one line and leaves the rest of the list as it was.
  Lines two = one;
  two.insert(two.begin() + 6, "STRING|Adr_SiGeKo2|SiGeKo Koch\rAllee 9\r80335 München\rKoch");
  EXPECT_EQ(PriorNoticeValues(kAuthority, *FixtureProject(true), "18.12.2026"), two);

  // An authority without a second name line starts with the name, then the street.
  TAddressCard plain = kAuthority;
  // The empty name line goes, but the blank line in front of the town stays.
  plain.CompanyName2.clear();
  EXPECT_EQ(PriorNoticeValues(plain, *FixtureProject(false), "x")[0],
            "STRING|Adr_Amt|Amt für Arbeitsschutz\rAm Markt 1\r\rD 70173 Stuttgart");
}

TEST(DocumentValuesTest, WithoutProjectDataTheAddressesReadNoAddressData) {
  const TOT_ProjectDataExchange none;
  // The block is taken from FormatAddress, not spelled out, so this test does not depend on its
  // layout. The assertion after it makes sure that the block really carries the placeholder before
  // the comparisons build on it.
  const std::string block = none.FormatAddress(kAdrOwner, 0);
  ASSERT_NE(block.find("NoAddressData"), std::string::npos);
  // Title, start and end have no data and their lines are missing altogether, as is the second
  // coordinator's. The address lines stay and show the placeholder. In the three blocks with a
  // contact it appears once more at the end.
  EXPECT_EQ(PriorNoticeValues(kAuthority, none, "18.12.2026"),
            (Lines{"STRING|Adr_Amt|Amt für Arbeitsschutz\rGewerbeaufsicht\rAm Markt 1\r\rD 70173 Stuttgart",
                   "STRING|Adr_Baustelle|" + block, "STRING|Adr_Bauherr|" + block + "NoAddressData",
                   "STRING|Adr_Planer|" + block + "NoAddressData", "STRING|Adr_SiGeKo1|" + block + "NoAddressData",
                   "STRING|Adr_Pl_Ort|NoAddressData", "STRING|Datum|18.12.2026"}));
  EXPECT_EQ(AccidentReportValues(kAuthority, none)[1],
            "STRING|Adr_Baustelle|NoAddressData\rNoAddressData\rNoAddressData NoAddressData");
  // In contrast to the prior notice, the emergency plan keeps its title line and leaves the value
  // empty. The loop starts at 1 because the title is not address data and so carries no
  // placeholder.
  const Lines plan = EmergencyPlanValues(none);
  EXPECT_EQ(plan[0], "STRING|Pro_Titel|");
  for (size_t i = 1; i < plan.size(); ++i) EXPECT_NE(plan[i].find("|NoAddressData"), std::string::npos) << plan[i];
}

// ---- Decision rule ------------------------------------------------------------------------------

TEST(DecisionRuleTest, AllSixteenAnswerCombinations) {
  // Q1..Q4 -> prior notice, coordinator, plan, documentation.
  struct Case {
    // The table follows four rules. The prior notice needs questions 1 and 2. The coordinator and
    // the documentation need question 3. The plan needs question 3 together with either question 4
    // or both 1 and 2. So 1010 has no plan, 1011 has one through question 4, and 1110 has one
    // through questions 1 and 2.
    bool q[4];
    bool expected[4];
  };
  const Case cases[] = {
      {{0, 0, 0, 0}, {0, 0, 0, 0}}, {{0, 0, 0, 1}, {0, 0, 0, 0}},  // Q4 without Q3: no plan
      {{0, 0, 1, 0}, {0, 1, 0, 1}},                                // coordinator and documentation
      {{0, 0, 1, 1}, {0, 1, 1, 1}},                                // coordinator, plan, documentation
      {{0, 1, 0, 0}, {0, 0, 0, 0}}, {{0, 1, 0, 1}, {0, 0, 0, 0}}, {{0, 1, 1, 0}, {0, 1, 0, 1}},
      {{0, 1, 1, 1}, {0, 1, 1, 1}}, {{1, 0, 0, 0}, {0, 0, 0, 0}}, {{1, 0, 0, 1}, {0, 0, 0, 0}},
      {{1, 0, 1, 0}, {0, 1, 0, 1}}, {{1, 0, 1, 1}, {0, 1, 1, 1}},
      {{1, 1, 0, 0}, {1, 0, 0, 0}},  // prior notice only
      {{1, 1, 0, 1}, {1, 0, 0, 0}},
      {{1, 1, 1, 0}, {1, 1, 1, 1}},  // all four
      {{1, 1, 1, 1}, {1, 1, 1, 1}},
  };
  for (const Case& c : cases) {
    // Names the failing row by its answers, for example 1110.
    SCOPED_TRACE(::testing::Message() << c.q[0] << c.q[1] << c.q[2] << c.q[3]);
    const TDecision d = Decide({c.q[0], c.q[1], c.q[2], c.q[3]});
    EXPECT_TRUE(d.complete);
    // The outer parentheses are needed: the preprocessor would otherwise split the macro's
    // arguments at the commas inside the braces.
    EXPECT_EQ((std::array<bool, 4>{d.priorNotice, d.coordinator, d.plan, d.documentation}),
              (std::array<bool, 4>{c.expected[0], c.expected[1], c.expected[2], c.expected[3]}));
  }
}

TEST(DecisionRuleTest, TextsOfRequiredAndUnansweredResults) {
  // Question 4 is answered no, yet the plan is required, since questions 1 to 3 are enough for it.
  const TDecisionTexts all = DecisionTexts(Decide({true, true, true, false}));
  // The three escaped bytes are the bullet in UTF-8. The space after them also ends the last hex
  // escape; an E directly behind it would be read as one more hex digit.
  EXPECT_EQ(all.result[0], "\xE2\x80\xA2 Es ist eine Vorankündigung zu erstellen!");
  EXPECT_EQ(all.explanation[1], "Es sind ein oder mehrere geeignete Koordinatoren gemäß Baustellenverordnung zu bestellen.");
  const TDecisionTexts none = DecisionTexts(Decide({false, false, false, false}));
  EXPECT_EQ(none.result[2], "\xE2\x80\xA2 Es wird kein SiGePlan benötigt!");
  // This is the text for the dialog. The form's line for a result that is not needed stays empty
  // instead, as the decision aid's value list above expects.
  EXPECT_EQ(none.explanation[2], "Info:");
  // One open question holds back the four results together, although the yes to question 3 would
  // already settle the coordinator.
  const TDecisionTexts open = DecisionTexts(Decide({true, std::nullopt, true, true}));
  EXPECT_FALSE(open.explanationsShown);
  for (const std::string& r : open.result) EXPECT_EQ(r, "- Bitte zuerst ALLE Fragen beantworten! -");
  // The form gets "Nein" for the unanswered question and empty explanations.
  const Lines lines = DecisionAidValues({true, std::nullopt, true, true}, open, TOT_ProjectDataExchange{});
  // Seven lines cover the title, the four answers and the first result with its explanation. The
  // lines after them are not compared here.
  EXPECT_EQ(Lines(lines.begin(), lines.begin() + 7),
            (Lines{"STRING|Pro_Titel|", "STRING|Antwort1|Ja", "STRING|Antwort2|Nein", "STRING|Antwort3|Ja",
                   "STRING|Antwort4|Ja", "STRING|Erg_Antwort1|- Bitte zuerst ALLE Fragen beantworten! -",
                   "STRING|Txt_Antwort1|"}));
}

// ---- Decision aid dialog ------------------------------------------------------------------------

class DecisionAidTest : public ::testing::Test {
 protected:
  // The dialog has to be on screen, because the tests ask for isVisible() and take pictures of it.
  // Forms sent by the dialog end up in sent_, one entry for each transfer.
  void SetUp() override {
    dialog_ = std::make_unique<TfrmEntAss>(nullptr, *project_, [this](const Lines& lines) { sent_.push_back(lines); });
    dialog_->show();
    QApplication::processEvents();
  }
  void Click(controls::TdxfColorButton* button) {
    // Sends a real mouse press and release to the middle of the button, so the button's own mouse
    // handling is tested as well.
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(button->width() / 2, button->height() / 2));
  }
  void Answer(const std::array<int, 4>& answers) {  // 1 yes, 0 no, -1 none
    // Question 4 is on the second page, so the loop moves on before it reaches that question, even
    // when its answer is -1. After Answer() the dialog therefore stands on the second page, and
    // one more click on btnWeiter leads to the result.
    for (int q = 0; q < 4; ++q) {
      if (q == 3 && dialog_->pcEntAss->currentIndex() == 0) dialog_->btnWeiter->click();
      if (answers[q] == 1) Click(dialog_->yesButtons[q]);
      if (answers[q] == 0) Click(dialog_->noButtons[q]);
    }
  }
  // The colour of a round button as drawn on the screen, at a place of its
  // face that the caption leaves free.
  QRgb ShownAt(controls::TdxfColorButton* button) {
    // The picture is taken of the whole dialog and the button's point is mapped into it. The image
    // counts device pixels, so the point is multiplied by the pixel ratio; on a scaled screen it
    // would otherwise miss the button.
    const QImage shot = dialog_->grab().toImage();
    const QPoint at = button->mapTo(dialog_.get(), QPoint(button->width() / 2, button->height() - 5));
    return shot.pixel(at * shot.devicePixelRatio());
  }
  QRgb Face(controls::TdxfColorButton* button, platform::TColor color) {
    // The expected colour comes from the same drawing routine, with the button's present size and
    // pressed state, and is read at the same place as in ShownAt. Both must use the same offset of
    // 5 from the lower edge, or shading would make them differ.
    return controls::RenderColorButtonFace(button->width(), button->height(), color, button->Down())
        .pixel(button->width() / 2, button->height() - 5);
  }

  // Members are destroyed in reverse order, so the project, declared first, outlives the dialog
  // that was given a reference to it.
  std::unique_ptr<TOT_ProjectDataExchange> project_ = FixtureProject(false);
  std::unique_ptr<TfrmEntAss> dialog_;
  std::vector<Lines> sent_;
};

TEST_F(DecisionAidTest, AnswerColoursAreReadFromTheButtons) {
  Click(dialog_->yesButtons[0]);
  Click(dialog_->noButtons[1]);
  QApplication::processEvents();
  // An answer changes both buttons of its question: the chosen one lights up and the other turns
  // dark. Yes gives lime beside maroon, and no gives orange beside green. The orange 33023 is 128
  // * 256 + 255, which is red 255 and green 128, as a TColor holds red in its lowest byte.
  EXPECT_EQ(ShownAt(dialog_->yesButtons[0]), Face(dialog_->yesButtons[0], platform::clLime));
  EXPECT_EQ(ShownAt(dialog_->noButtons[0]), Face(dialog_->noButtons[0], platform::clMaroon));
  EXPECT_EQ(ShownAt(dialog_->noButtons[1]), Face(dialog_->noButtons[1], 33023));  // orange
  EXPECT_EQ(ShownAt(dialog_->yesButtons[1]), Face(dialog_->yesButtons[1], platform::clGreen));
  // Guards the comparisons above: if the sampled pixel did not depend on the button's colour, they
  // would pass with any colour.
  EXPECT_NE(Face(dialog_->yesButtons[0], platform::clLime), Face(dialog_->yesButtons[0], platform::clGreen));
  // The answered question's label turns grey; the info memo shows its text.
  EXPECT_EQ(dialog_->questionLabels[0]->palette().color(QPalette::WindowText), platform::ToQColor(platform::clGray));
  EXPECT_TRUE(dialog_->memInfo->toPlainText().startsWith("§ 2 Planung"));
  // Open questions stay without a value and are not reported as no.
  EXPECT_EQ(dialog_->Answers(), (TDecisionAnswers{true, false, std::nullopt, std::nullopt}));
}

TEST_F(DecisionAidTest, TheButtonFlowFromQuestionsToResultAndBack) {
  EXPECT_FALSE(dialog_->btnZurueck->isEnabled());
  EXPECT_FALSE(dialog_->btnUeber->isVisible());
  // Three answers and a step to the second page, where question 4 is still open. The button now
  // offers the result, but the notes stay hidden.
  Answer({1, 1, 1, -1});
  EXPECT_EQ(dialog_->btnWeiter->text(), "&Ergebnis");
  EXPECT_FALSE(dialog_->noteLabels[0]->isVisible());
  Click(dialog_->yesButtons[3]);
  EXPECT_TRUE(dialog_->noteLabels[2]->isVisible());
  // The note button puts its explanation into the same memo that the questions use for their
  // information.
  Click(dialog_->noteButtons[1]);
  EXPECT_TRUE(dialog_->memInfo->toPlainText().contains("Geeignet ist ein Koordinator"));
  Click(dialog_->noButtons[3]);
  // The answers 1, 1, 1, 0 still require all four results, yet this note disappears. It hangs on
  // the answer to question 4, not on the decision.
  EXPECT_FALSE(dialog_->noteLabels[2]->isVisible());

  // One button serves as next, result and finish; its caption tells which of them the next click
  // does. On the result page the transfer button appears and the information panel goes.
  dialog_->btnWeiter->click();
  EXPECT_EQ(dialog_->pcEntAss->currentWidget(), dialog_->tsErgebnis);
  EXPECT_EQ(dialog_->btnWeiter->text(), "&Beenden");
  EXPECT_TRUE(dialog_->btnUeber->isVisible());
  EXPECT_FALSE(dialog_->pnlInfo->isVisible());
  for (int r = 0; r < 4; ++r) EXPECT_TRUE(dialog_->resultLabels[r]->text().startsWith(QString::fromUtf8("\xE2\x80\xA2 Es ist")));

  // Back and forward again: a second "Beenden" is needed after the result shows again.
  dialog_->btnZurueck->click();
  EXPECT_EQ(dialog_->pcEntAss->currentWidget(), dialog_->tsKoord);
  // The first click only brings the result page back, and the second one closes the dialog.
  // Checking isVisible() in between catches a dialog that still remembers the earlier visit to the
  // result and closes too soon.
  dialog_->btnWeiter->click();
  EXPECT_TRUE(dialog_->isVisible());
  dialog_->btnWeiter->click();
  EXPECT_FALSE(dialog_->isVisible());
  EXPECT_EQ(dialog_->result(), QDialog::Accepted);
}

TEST_F(DecisionAidTest, UnansweredQuestionsStillGoToTheForm) {
  // Questions 2 and 4 stay open; Answer() has already moved to the second page, so the next click
  // shows the result.
  Answer({1, -1, 0, -1});
  dialog_->btnWeiter->click();
  for (QLabel* label : dialog_->resultLabels) EXPECT_EQ(label->text(), "- Bitte zuerst ALLE Fragen beantworten! -");
  for (QLabel* label : dialog_->explanationLabels) EXPECT_FALSE(label->isVisible());
  dialog_->btnUeber->click();
  // The transfer works despite the open questions. Index 2 is the second answer, 6 the first
  // explanation, and 13 and 14 are the two address blocks that close the list of 15 lines.
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_EQ(sent_[0][2], "STRING|Antwort2|Nein");
  EXPECT_EQ(sent_[0][6], "STRING|Txt_Antwort1|");
  EXPECT_EQ(sent_[0][13], "STRING|Nam_Bauherr|Bau GmbH\rHerr Huber\rRing 1\r80333 München\r");
  EXPECT_EQ(sent_[0][14], "STRING|Nam_Planer|Planungsbüro Maier\rWeg 2\r86150 Augsburg\r");
  // An empty client block (a client without name) leaves its line out.
  auto noOwner = FixtureProject(false);
  // The owner is expected at index 1 of the split addresses; the assertion stops the test if that
  // order changes, before a different role is emptied. The split fields are changed here because
  // the raw line has already been taken apart.
  ASSERT_EQ(noOwner->Addresses[1].role, "AdrOwner");
  noOwner->Addresses[1].fields = {"", ""};
  const Lines lines = dialog_->FormValues(*noOwner);
  // 15 lines less the client's. The planner's line moves up to the end, and rfind() with position
  // 0 checks that it starts with this name.
  EXPECT_EQ(lines.size(), 14u);
  EXPECT_EQ(lines.back().rfind("STRING|Nam_Planer|", 0), 0u);
}

// ---- Address caches -----------------------------------------------------------------------------

void AddressFields(TMemoryTable& table) {
  // Gives a table the address fields and opens it, with the definitions in place before Open().
  // DSNR is the one integer field and gets the last number.
  int n = 1;
  for (const char* name : {"COMPANY_NAME", "COMPANY_NAME2", "STREET", "ZIP", "CITY", "COUNTRY", "TEL_BUSINESS",
                           "FAX", "EMAIL1", "HOMEPAGE", "ATYP"})
    table.FieldDefs().Add(n++, name, TFieldType::ftString, 160, false);
  table.FieldDefs().Add(n++, "DSNR", TFieldType::ftInteger, 0, false);
  table.Open();
}

struct AddressFixture {
  // AD holds the addresses and AL says which office serves which town of a state. ADTemp and
  // ALTemp are the working tables that a dialog shows and that are refilled for each selection.
  // The structure of ALTemp is copied from AL, so a field added to AL before that point also turns
  // up in the selection.
  AddressFixture() {
    AddressFields(AD);
    AddressFields(ADTemp);
    AD.AddIndex("DSNR", "DSNR", 0);
    AD.AddIndex("ATYP", "ATYP", platform::ixCaseInsensitive);
    ADTemp.AddIndex("ATYP", "ATYP", platform::ixCaseInsensitive);
    int n = 1;
    for (const char* name : {"BLNR", "DSNR"}) AL.FieldDefs().Add(n++, name, TFieldType::ftInteger, 0, false);
    for (const char* name : {"PLZ", "ORT", "LKST", "TYP"}) AL.FieldDefs().Add(n++, name, TFieldType::ftString, 50, false);
    AL.Open();
    ALTemp.CopyStructure(AL);
    // The index begins with the postcode, which is the order the authority list is expected to
    // show.
    ALTemp.AddIndex("PLZORT", "PLZ;ORT;TYP:D", 0);
    ALTemp.Open();
    Address("Amt Stuttgart", "Gewerbeaufsicht", "70173", "Stuttgart", "AB", 1008);
    Address("Amt Freiburg", "", "79098", "Freiburg", "AB", 1009);
    Address("Amt München", "", "80331", "München", "AB", 1010);
    Address("BG Bau", "Hauptverwaltung", "10115", "Berlin", "BG", 3001);
    // The type is in lower case on purpose: the insurer must be found all the same, which fits the
    // case-insensitive ATYP index.
    Address("Unfallkasse Sachsen", "", "01067", "Dresden", "uh", 2014);
    Address("GUV Hannover", "", "30159", "Hannover", "GB", 3002);
    Address("Unfallkasse Nord", "", "24103", "Kiel", "UK", 2001);  // not an insurer of the three types
    // Office 1008 serves two towns, so one address stands behind two authority rows. The postcodes
    // are entered as 70173, 79098, 71032, out of order, so that a list that is merely in entry
    // order fails the test.
    Authority(8, 1008, "70173", "Stuttgart", "Stuttgart");
    Authority(8, 1009, "79098", "Freiburg", "Breisgau");
    Authority(8, 1008, "71032", "Böblingen", "Böblingen");
    Authority(9, 1010, "80331", "München", "München");
  }
  void Address(const char* name, const char* name2, const char* zip, const char* city, const char* type, int dsnr) {
    // The street is made from the number, so record 1009 lives in "Straße 1009" and a mixed-up
    // record shows in the expected text. Fields without a line here, such as telephone and fax,
    // stay unset.
    AD.Append();
    AD.FieldByName("COMPANY_NAME").SetAsString(name);
    AD.FieldByName("COMPANY_NAME2").SetAsString(name2);
    AD.FieldByName("STREET").SetAsString(std::string("Straße ") + std::to_string(dsnr));
    AD.FieldByName("ZIP").SetAsString(zip);
    AD.FieldByName("CITY").SetAsString(city);
    AD.FieldByName("COUNTRY").SetAsString("D");
    AD.FieldByName("ATYP").SetAsString(type);
    AD.FieldByName("EMAIL1").SetAsString("post@" + std::to_string(dsnr) + ".example");
    AD.FieldByName("DSNR").SetValue(platform::TFieldValue(int64_t{dsnr}));
    AD.Post();
  }
  void Authority(int blnr, int dsnr, const char* plz, const char* ort, const char* lkst) {
    // Links a town of state blnr to the address with number dsnr. The address is not checked here,
    // so both numbers must match a record entered above.
    AL.Append();
    AL.FieldByName("BLNR").SetValue(platform::TFieldValue(int64_t{blnr}));
    AL.FieldByName("DSNR").SetValue(platform::TFieldValue(int64_t{dsnr}));
    AL.FieldByName("PLZ").SetAsString(plz);
    AL.FieldByName("ORT").SetAsString(ort);
    AL.FieldByName("LKST").SetAsString(lkst);
    AL.FieldByName("TYP").SetAsString("GAA");
    AL.Post();
  }
  // What the data module's SelectAuthorities does, on the fixture.
  void SelectAuthorities(int blnr) {
    // Emptying comes first, or the towns of the previously chosen state would stay in the list.
    // The matching rows are then copied by field name, not by position. With the rows above, state
    // 8 gives three towns, 9 gives one and 11 none.
    ALTemp.EmptyTable();
    for (AL.First(); !AL.Eof(); AL.Next()) {
      if (AL.FieldByName("BLNR").AsInteger() != blnr) continue;
      ALTemp.Append();
      for (int i = 0; i < ALTemp.FieldCount(); ++i)
        ALTemp.Fields(i).SetValue(AL.FieldByName(ALTemp.Fields(i).FieldName()).Value());
      ALTemp.Post();
    }
    ++selections;
  }
  TAddressSelections Selections() {
    // The result holds pointers to the tables and two callbacks that capture this, so the fixture
    // must stay in place and outlive the dialog that uses it.
    return {&AD, &ADTemp, &ALTemp, [this](int blnr) { SelectAuthorities(blnr); }, [this] { ADTemp.EmptyTable(); }};
  }
  TMemoryTable AD, ADTemp, AL, ALTemp;
  int selections = 0;
};

std::vector<std::string> Column(const QAbstractItemModel& model, int column) {
  // Reads the texts as displayed and in the model's row order, so comparing a column also checks
  // the sorting.
  std::vector<std::string> values;
  for (int r = 0; r < model.rowCount(); ++r) values.push_back(model.index(r, column).data().toString().toStdString());
  return values;
}

TEST(PriorNoticeTest, StatesAuthoritiesByPostcodeAndTheCard) {
  // Tables, project and result list are declared before the dialog because it keeps working with
  // them; they are destroyed after it.
  AddressFixture f;
  const auto fixture = FixtureProject(false);
  const TOT_ProjectDataExchange& project = *fixture;
  std::vector<Lines> sent;
  TfrmLAdrAss dialog(nullptr, f.Selections(), project, [] { return std::string("18.12.2026"); },
                     [&](const Lines& lines) { sent.push_back(lines); });
  ASSERT_EQ(dialog.iedBLand->count(), 16);
  // The states are listed by name, while the number used for the selection sits in the item's
  // data. Row and number are different things: Bayern is row 1 but has number 9.
  const std::pair<const char*, int> expected[] = {
      {"Baden-Württemberg", 8}, {"Bayern", 9}, {"Berlin", 11}, {"Brandenburg", 12}, {"Bremen", 4},
      {"Hamburg", 2}, {"Hessen", 6}, {"Mecklenburg-Vorpommern", 13}, {"Niedersachsen", 3},
      {"Nordrhein-Westfalen", 5}, {"Rheinland-Pfalz", 7}, {"Saarland", 10}, {"Sachsen", 14},
      {"Sachsen-Anhalt", 15}, {"Schleswig-Holstein", 1}, {"Thüringen", 16}};
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(dialog.iedBLand->itemText(i).toStdString(), expected[i].first);
    EXPECT_EQ(dialog.iedBLand->itemData(i).toInt(), expected[i].second);
  }
  dialog.show();
  QApplication::processEvents();
  // Opening shows Baden-Württemberg (8), sorted by postcode.
  EXPECT_EQ(dialog.iedBLand->currentText(), "Baden-Württemberg");
  EXPECT_EQ(Column(*dialog.cxDBAddrAL->model(), 0), (std::vector<std::string>{"70173", "71032", "79098"}));
  // The first row, 70173, points to address 1008, and the card follows the current row.
  EXPECT_EQ(dialog.card->dblCompanyName->text(), "Amt Stuttgart");
  EXPECT_EQ(dialog.card->URLMail1->URL(), "mailto:post@1008.example");
  // The sorted column's cells (of a row not selected) in the sort colour.
  const QImage cells = dialog.cxDBAddrAL->viewport()->grab().toImage();
  // Row 1 is taken because row 0 is selected and would show the selection colour. Three pixels
  // inside the corner is meant to be clear of the grid line and the text.
  const QPoint inPostcode = dialog.cxDBAddrAL->visualRect(dialog.cxDBAddrAL->model()->index(1, 0)).topLeft() + QPoint(3, 3);
  const QPoint inTown = dialog.cxDBAddrAL->visualRect(dialog.cxDBAddrAL->model()->index(1, 1)).topLeft() + QPoint(3, 3);
  EXPECT_EQ(QColor(cells.pixel(inPostcode)),
            platform::ToQColor(base::ReduceLuminance(base::SortColumnColor(), 231)));
  EXPECT_NE(QColor(cells.pixel(inTown)), QColor(cells.pixel(inPostcode)));
  // The third row by postcode is 79098, which leads to address 1009. Choosing the cell in the town
  // column moves the card just as well as one in the first column.
  dialog.cxDBAddrAL->setCurrentIndex(dialog.cxDBAddrAL->model()->index(2, 1));
  EXPECT_EQ(dialog.card->dblCompanyName->text(), "Amt Freiburg");
  dialog.btnUeber->click();
  ASSERT_EQ(sent.size(), 1u);
  // This office has no second name line, so its street follows the name directly.
  EXPECT_EQ(sent[0][0], "STRING|Adr_Amt|Amt Freiburg\rStraße 1009\r\rD 79098 Freiburg");
  EXPECT_EQ(sent[0].back(), "STRING|Datum|18.12.2026");

  // Changing the row of the list is enough to select anew: row 1 is Bayern, number 9, with a
  // single authority.
  dialog.iedBLand->setCurrentIndex(1);
  EXPECT_EQ(Column(*dialog.cxDBAddrAL->model(), 1), (std::vector<std::string>{"München"}));
  EXPECT_EQ(dialog.card->dblCompanyName->text(), "Amt München");
  dialog.iedBLand->setCurrentIndex(2);  // Berlin: no authorities, an empty card
  EXPECT_EQ(dialog.cxDBAddrAL->model()->rowCount(), 0);
  // With no row left, the card must be cleared and not go on showing the office from Bayern.
  EXPECT_EQ(dialog.card->dblCompanyName->text(), "");
}

TEST(AccidentReportTest, ExactlyTheInsurersOfTheThreeTypesByPostcode) {
  AddressFixture f;
  // The working table is not empty when the dialog opens. If the dialog did not clear it before
  // filling it, this row would appear among the insurers.
  f.ADTemp.Append();  // left over from the address group the main window showed
  f.ADTemp.FieldByName("COMPANY_NAME").SetAsString("Amt Stuttgart");
  f.ADTemp.Post();
  const auto fixture = FixtureProject(false);
  const TOT_ProjectDataExchange& project = *fixture;
  std::vector<Lines> sent;
  TfrmUnfall dialog(nullptr, f.Selections(), project, [&](const Lines& lines) { sent.push_back(lines); });
  dialog.show();
  QApplication::processEvents();
  // The list is ordered by postcode across the types, not type by type. The offices of type AB and
  // the UK entry are missing from it. Postcodes are text, so 01067 keeps its leading zero and
  // comes first.
  EXPECT_EQ(Column(*dialog.cxDBAddrAD->model(), 0),
            (std::vector<std::string>{"Unfallkasse Sachsen", "BG Bau", "GUV Hannover"}));
  EXPECT_EQ(Column(*dialog.cxDBAddrAD->model(), 1), (std::vector<std::string>{"01067", "10115", "30159"}));
  EXPECT_EQ(dialog.card->dblCompanyName->text(), "Unfallkasse Sachsen");
  dialog.cxDBAddrAD->setCurrentIndex(dialog.cxDBAddrAD->model()->index(1, 0));
  dialog.btnUeber->click();
  ASSERT_EQ(sent.size(), 1u);
  // Row 1 is BG Bau, and the transfer takes the selected row, not the first one.
  EXPECT_EQ(sent[0], (Lines{"STRING|Adr_Amt|BG Bau\rHauptverwaltung\rStraße 3001\r\rD 10115 Berlin",
                            "STRING|Adr_Baustelle|Neubau Lagerhalle\rIndustriestraße 5\r80331 München"}));
}

TEST(AccidentReportTest, InformationWindowsCloseWithTheDialog) {
  AddressFixture f;
  const TOT_ProjectDataExchange project;
  // The callback is null because this test sends no form. The dialog is held by a pointer so that
  // its destruction can be triggered and observed below.
  auto dialog = std::make_unique<TfrmUnfall>(nullptr, f.Selections(), project, nullptr);
  dialog->show();
  dialog->btnInfo->click();
  // A QPointer becomes null when its window is deleted, which a plain pointer would not show.
  // InfoWindow() gives the window opened last, so it has to be read after each click.
  QPointer<TfrmUnfInfo> first = dialog->InfoWindow();
  dialog->btnInfo->click();
  QPointer<TfrmUnfInfo> second = dialog->InfoWindow();
  ASSERT_TRUE(first && second);
  EXPECT_NE(first.data(), second.data());  // two clicks, two windows
  EXPECT_TRUE(first->isVisible());
  EXPECT_TRUE(static_cast<controls::TAMemo*>(second->memo)->toPlainText().startsWith("Erläuterungen zur Unfallanzeige"));
  EXPECT_EQ(second->parent(), dialog.get());
  // OK hides both windows and makes the dialog forget them, but they still exist, as the calls on
  // them show. Being children of the dialog, they are deleted together with it.
  dialog->btnOK->click();
  EXPECT_FALSE(first->isVisible());
  EXPECT_FALSE(second->isVisible());
  EXPECT_EQ(dialog->InfoWindow(), nullptr);
  dialog.reset();
  EXPECT_TRUE(first.isNull());
  EXPECT_TRUE(second.isNull());
}

// ---- The commands -------------------------------------------------------------------------------

class DocumentCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The hook is global and captures this fixture, which is why TearDown() must take it out
    // again: a later notice would otherwise call into a destroyed object.
    SetNoticeHook([this](NoticeKind, const std::string& text) { notices_.push_back(text); });
    // The slash at the end belongs to the path, since file names are appended directly, as the
    // expected messages below show.
    sysData_ = dir_.File("SysData") + "/";
    TDocumentEnvironment env;
    env.sysDataPath = sysData_;
    env.requestProjectData = [this] { ++requests_; };
    // The written return type makes the lambda hand out the project itself; without it, the lambda
    // would return a copy.
    env.projectData = [this]() -> const TOT_ProjectDataExchange& { return *project_; };
    env.addresses = addresses_.Selections();
    env.opener = &opener_;
    env.today = [] { return std::string("18.12.2026"); };
    // Records the dialog's object name and returns at once. A modal dialog would wait for a user
    // and hold up the test.
    env.runDialog = [this](QDialog& dialog) { dialogs_.push_back(dialog.objectName().toStdString()); };
    assistants_ = std::make_unique<TDocumentAssistants>(std::move(env));
  }
  void TearDown() override { SetNoticeHook({}); }
  // A template with a text field for every line's name.
  void WriteTemplate(const char* name, const Lines& lines) { dir_.Write(std::string("SysData/") + name, CreateRtfForm(lines)); }
  // Reads the i-th file handed to the launcher. at() throws if fewer were opened, so tests check
  // the number first.
  test::TRtfReadout Opened(size_t i) const {
    return test::ReadRtf(testing::ReadFileBytes(launcher_.launched.at(i).toLocalFile().toStdString()));
  }

  testing::TempDir dir_;
  std::string sysData_;
  std::unique_ptr<TOT_ProjectDataExchange> project_ = FixtureProject(false);
  AddressFixture addresses_;
  platform::RecordingUrlLauncher launcher_;
  // Must be declared after launcher_, because members are set up in this order and the opener is
  // built on the launcher.
  platform::DesktopOpener opener_{launcher_};
  std::unique_ptr<TDocumentAssistants> assistants_;
  std::vector<std::string> notices_, dialogs_;
  int requests_ = 0;
};

TEST_F(DocumentCommandsTest, FormsAreFilledFromTheProjectDataAskedForFirst) {
  // The templates are made from the values of an empty project, so they have the right field names
  // but placeholder contents. A field that the command does not fill therefore shows up in the
  // result.
  WriteTemplate("EHILFE1.RTF", EmergencyPlanValues(TOT_ProjectDataExchange{}));
  WriteTemplate("MBAUORD1.RTF", SiteRulesValues(TOT_ProjectDataExchange{}));
  assistants_->acEHilfeAPExecute();
  assistants_->acMBauOrdExecute();
  EXPECT_EQ(requests_, 2);
  EXPECT_TRUE(notices_.empty()) << notices_.front();
  ASSERT_EQ(launcher_.launched.size(), 2u);
  EXPECT_EQ(Opened(0).Fields.at("Pro_Ort"), "80331 München");
  // The missing mobile number must overwrite the placeholder with nothing, not leave it standing.
  EXPECT_EQ(Opened(0).Fields.at("Mob_Bauleiter"), "");
  // The client's address of the site rules on three lines.
  EXPECT_EQ(Opened(1).Fields.at("Adr_Bauherr"), "Bau GmbH\nRing 1\n80333 München");
  // The reader gives back a \r of the value as \n, and the \r at the end of the name is kept as
  // well.
  EXPECT_EQ(Opened(1).Fields.at("Nam_Bauherr"), "Huber\n");

  // Missing templates: only their message, nothing opened.
  assistants_->acBVOrgaExecute();
  assistants_->acBrandAPExecute();
  EXPECT_EQ(notices_, (Lines{"Datei: " + sysData_ + "ORGABV1.RTF nicht gefunden!",
                             "Datei: " + sysData_ + "BRANDAP1.RTF nicht gefunden!"}));
  // The count is still that of the two forms above, so a missing template opens no file.
  EXPECT_EQ(launcher_.launched.size(), 2u);
}

TEST_F(DocumentCommandsTest, LeafletsOpenUnchangedWithoutAProjectRequest) {
  // The text of the field must survive: these commands fill nothing in, and the opened file is
  // compared with the original byte for byte.
  const std::string leaflet = CreateRtfForm({"STRING|Feld|bleibt"});
  dir_.Write("SysData/EHILFES1.RTF", leaflet);
  dir_.Write("SysData/brands1.rtf", leaflet);
  assistants_->acEHilfeExecute();
  assistants_->acBrandExecute();
  EXPECT_EQ(requests_, 0);
  ASSERT_EQ(launcher_.launched.size(), 2u);
  for (const QUrl& url : launcher_.launched)
    EXPECT_EQ(testing::ReadFileBytes(url.toLocalFile().toStdString()), leaflet);
}

TEST_F(DocumentCommandsTest, DialogAssistantsAskForTheProjectAndShowTheirDialog) {
  // Each command asks for the project once, and the replaced runDialog shows which dialog it built
  // and in which order.
  assistants_->acEntAssExecute();
  assistants_->acLAdresseExecute();
  assistants_->acUnfallExecute();
  EXPECT_EQ(requests_, 3);
  EXPECT_EQ(dialogs_, (Lines{"frmEntAss", "frmLAdrAss", "frmUnfall"}));
  // Once the command has returned, no current dialog may be left registered, even though these
  // dialogs were never shown or closed.
  EXPECT_EQ(TfrmEntAss::Current(), nullptr);
  EXPECT_EQ(TfrmUnfall::Current(), nullptr);
}

}  // namespace
}  // namespace varnis::app
