// The search over all catalogues on the demo pool: what each scope finds
// and in which form, the case rule, the InfoText rule, the messages, going
// from a hit to its node and back; rendered to a picture.
#include "app/tests/demo_pool_window.h"

#include "app/globals.h"
#include "app/search.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QSortFilterProxyModel>
#include <QStackedWidget>
#include <QTabBar>
#include <QTableView>
#include <QTest>
#include <QTreeView>

#include <cstdlib>

#include <gtest/gtest.h>

namespace varnis::app {
namespace {

// Both sides are folded before the comparison, so "ß" and "ss" find each other in either
// direction. "strase" fails because the folded value is "musterstrasse 2", with two s. An empty
// search text matches nothing, not even an empty value, unlike a plain substring test.
TEST(SearchRules, CaseFoldingTreatsSharpSAsDoubleSAndUmlautsInAnyCase) {
  struct Case {
    const char* text;
    const char* value;
    bool matches;
  };
  const Case cases[] = {
      {"beton", "Stahlbeton bewehren", true},
      {"BETON", "Betonarbeiten", true},
      {"gerüst", "GERÜSTARBEITEN", true},
      {"ÜBERLASTUNG", "Überlastung der Gerüstlage", true},
      {"strasse", "Musterstraße 2", true},
      {"STRASSE", "Musterstraße 2", true},
      {"straße", "Musterstrasse 2", true},
      {"straße", "Musterstraße 2", true},
      {"strase", "Musterstraße 2", false},
      {"", "Betonarbeiten", false},
      {"", "", false},
      {"beton", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " in " + c.value);
    EXPECT_EQ(TSearchText(QString::fromUtf8(c.text)).Matches(QString::fromUtf8(c.value)), c.matches);
  }
}

// Empty values are left out and do not count towards the line break after every third value. In a,
// "", b, c, d the break follows c, the third one written, and d starts a new line. The separator
// after the last value stays, so a single "a" gives "a, ".
TEST(SearchRules, InfoTextSeparatorsCountTheValuesWritten) {
  struct Case {
    std::vector<QString> values;
    const char* info;
  };
  const Case cases[] = {
      {{}, ""},
      {{"a"}, "a, "},
      {{"a", "b", "c"}, "a, b, c\r\n"},
      {{"a", "", "b", "c", "d"}, "a, b, c\r\nd, "},
      {{"a", "b", "c", "d", "e", "f", "g"}, "a, b, c\r\nd, e, f\r\ng, "},
      {{"", "", ""}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(JoinInfoValues(c.values), QString::fromUtf8(c.info));
}

class SearchTest : public ::testing::Test {
 protected:
  // Must stand before w_, which is bound to this pool's window during construction. gtest builds a
  // new fixture for each test, so hits, messages and the current page do not carry over.
  test::TDemoPoolWindow pool_;
  TfrmHaupt& w_ = *pool_.window;

  // Search takes only the scope and reads its text from the search line, so the text is set first.
  // Scope 0 searches all catalogues, scope 1 only the current page.
  void SearchFor(const char* text, int scope) {
    w_.bedSuche->setText(QString::fromUtf8(text));
    w_.Search(scope);
  }
  // Refers to the model's own list, which the next search replaces; copy a hit that is needed
  // after that.
  const std::vector<TSearchHit>& Hits() const { return w_.kbmSuchErg->Hits(); }
  // Goes to the hit whose SuchText is `text`.
  void GoTo(const QString& text, int page) {
    // Compares the page as well, since the same text may be found in several catalogues; the first
    // match wins. A position in Hits() is also the row in the model, so it can be made current
    // before the double-click handler is called directly.
    for (size_t row = 0; row < Hits().size(); ++row)
      if (Hits()[row].SuchText == text && Hits()[row].PGIndex == page) {
        w_.cxDBSuchErg->setCurrentIndex(w_.kbmSuchErg->index(static_cast<int>(row), 1));
        w_.cxDBSuchErgDBTableView1DblClick();
        return;
      }
    ADD_FAILURE() << "no hit " << text.toStdString();
  }
};

TEST_F(SearchTest, BetonFindsTradeAndActivityInBothHazardCataloguesWithTheirPaths) {
  SearchFor("beton", 0);
  // Stops here with the message text if the search reported something, before the hits are looked
  // at.
  ASSERT_TRUE(pool_.messages.isEmpty()) << pool_.messages.join("|").toStdString();
  std::vector<std::pair<QString, QString>> found;
  for (const TSearchHit& hit : Hits()) {
    EXPECT_EQ(hit.PGIndex, 0);
    EXPECT_TRUE(hit.AddrID.isEmpty());
    found.emplace_back(hit.SuchText, hit.InfoText);
  }
  // The order counts too, because whole vectors are compared. The first line of InfoText names the
  // catalogue branch, the second the path from the trade down to the hit, joined by " / ".
  const std::vector<std::pair<QString, QString>> expected = {
      {"Betonarbeiten", "Hochbau\r\nBetonarbeiten"},
      {"Stahlbeton bewehren", "Hochbau\r\nBetonarbeiten / Stahlbeton bewehren"},
      {"Betonbau", "Tiefbau\r\nBetonbau"},
      {"Ortbeton einbauen", "Tiefbau\r\nBetonbau / Ortbeton einbauen"},
  };
  EXPECT_EQ(found, expected);
  EXPECT_EQ(Hits()[0].Ebene, 1);  // trade
  EXPECT_EQ(Hits()[1].Ebene, 2);  // activity
  // The result page is shown with its caption as the title.
  EXPECT_EQ(w_.PageIndex(), 4);
  EXPECT_EQ(w_.tcHaupt->currentIndex(), 4);
  EXPECT_EQ(w_.tsSearch->windowTitle(), "Suchergebnis über alles");
  EXPECT_EQ(w_.lblTitle->text(), "Suchergebnis über alles");
  // Column 2 of the result model shows the InfoText of the row.
  EXPECT_EQ(w_.kbmSuchErg->index(0, 2).data().toString(), "Hochbau\r\nBetonarbeiten");

  // A picture of the page for a look (when the run asks for pictures).
  if (const char* shots = std::getenv("VARNIS_SHOT_DIR")) w_.grab().save(QString::fromLocal8Bit(shots) + "/search_page.png");
}

TEST_F(SearchTest, UmlautsAndSharpSMatchInAnyCaseAcrossCatalogues) {
  SearchFor("ÜBERLASTUNG DER GERÜSTLAGE", 0);
  ASSERT_EQ(Hits().size(), 1u);
  EXPECT_EQ(Hits()[0].SuchText, "Überlastung der Gerüstlage");
  // The level matches the three path parts below "Hochbau": trade, activity and hazard.
  EXPECT_EQ(Hits()[0].Ebene, 3);
  EXPECT_EQ(Hits()[0].InfoText, "Hochbau\r\nGerüstarbeiten / Gerüst benutzen / Überlastung der Gerüstlage");

  // Address-table hits by the street "Musterstraße", one per address.
  SearchFor("MUSTERSTRASSE 2", 0);
  ASSERT_FALSE(Hits().empty());
  // Address hits are identified by AddrID and leave ID empty, the reverse of the hazard hits. The
  // text is checked only by its start, so a number such as "Musterstraße 21" would pass as well.
  for (const TSearchHit& hit : Hits()) {
    EXPECT_EQ(hit.PGIndex, 2);
    EXPECT_TRUE(hit.ID.isEmpty());
    EXPECT_FALSE(hit.AddrID.isEmpty());
    EXPECT_TRUE(hit.SuchText.startsWith("Musterstraße 2")) << hit.SuchText.toStdString();
  }
}

TEST_F(SearchTest, EmptyTextAndScopeOneOnTheResultPageFindNothing) {
  SearchFor("", 0);
  EXPECT_EQ(pool_.messages, QStringList{"Suchtext nicht gefunden!"});
  // A search without hits leaves the user on the page where it began.
  EXPECT_EQ(w_.PageIndex(), 0);

  SearchFor("beton", 1);  // page 0: the hazard catalogue
  EXPECT_EQ(w_.tsSearch->windowTitle(), "Suchergebnis Gefährdungskatalog");
  ASSERT_EQ(w_.PageIndex(), 4);
  // Drops the message of the empty search, so that the next check sees only what the search on the
  // result page reports.
  pool_.messages.clear();
  SearchFor("beton", 1);  // on the result page nothing is searched
  EXPECT_EQ(pool_.messages, QStringList{"Suchtext nicht gefunden!"});
  EXPECT_EQ(w_.tsSearch->windowTitle(), "Suchergebnis Gefährdungskatalog");

  // Scope 1 on the documentation page searches only its tree.
  w_.tcHauptChange(1);
  SearchFor("beton", 1);
  // The message from the result page is still in the list, so this miss makes two. "beton" does
  // have hits in the hazard catalogue, which shows that scope 1 stays on its page.
  EXPECT_EQ(pool_.messages.size(), 2);
  SearchFor("absturz", 1);
  EXPECT_EQ(w_.tsSearch->windowTitle(), "Suchergebnis Unterlage");
  for (const TSearchHit& hit : Hits()) {
    EXPECT_EQ(hit.PGIndex, 1);
    EXPECT_GE(hit.Ebene, 4);
  }
}

TEST_F(SearchTest, EnterInTheSearchLineSearchesTheCurrentPage) {
  w_.tcHauptChange(3);
  w_.bedSuche->setText("absturz");
  // Goes through the real key event instead of Search; the title "Symbole" proves that Enter used
  // the scope of page 3.
  QTest::keyClick(w_.bedSuche, Qt::Key_Return);
  EXPECT_EQ(w_.tsSearch->windowTitle(), "Suchergebnis Symbole");
  // The symbol tree's hit and the symbol table's hit of one symbol; a group
  // without a picture path is never a tree hit.
  ASSERT_EQ(Hits().size(), 2u);
  EXPECT_EQ(Hits()[0].SuchText, "Warnung vor Absturzgefahr");
  EXPECT_EQ(Hits()[0].InfoText.toStdString(), "Warnzeichen\r\nWarnung vor Absturzgefahr / ");
  EXPECT_EQ(Hits()[0].Ebene, 3);
  // Level 0 tells the table hit from the tree hit. Its InfoText joins only two values, name and
  // picture path, so it ends in a comma and has no line break.
  EXPECT_EQ(Hits()[1].Ebene, 0);
  EXPECT_EQ(Hits()[1].InfoText, "Warnung vor Absturzgefahr, Symbole/W008.png, ");
}

TEST_F(SearchTest, TableHitsCarryTheirInfoTextAndLeadToTheirNodes) {
  SearchFor("bordbrett", 0);
  // Two provisions: their hazard's ID; InfoText from the text on.
  ASSERT_EQ(Hits().size(), 2u);
  // A reference is enough, as no new search runs before its last use below.
  const TSearchHit& first = Hits()[0];
  EXPECT_EQ(first.SuchText, "Seitenschutz aus Geländer-, Zwischenholm und Bordbrett");
  // Three values fill one line, so the text ends with the line break and not with a comma.
  EXPECT_EQ(first.InfoText,
            "Seitenschutz aus Geländer-, Zwischenholm und Bordbrett, Gerüstlagen ab 2,00 m Höhe sind mit "
            "dreiteiligem Seitenschutz zu sichern., DGUV Vorschrift 38 § 12\r\n");
  GoTo("Seitenschutz aus Geländer-, Zwischenholm und Bordbrett", 0);
  EXPECT_EQ(w_.PageIndex(), 0);
  // A provision has no node of its own in this tree; the jump selects the hazard it belongs to,
  // whose ID the hit carries.
  EXPECT_EQ(w_.cxDBSiGeGK->currentIndex().data().toString(), "Absturz von Personen");
  EXPECT_EQ(QString::fromStdString(w_.FocusedGKNode().second), first.ID);

  // A rule hit leads to its solution.
  SearchFor("Handlungsanleitung", 0);
  ASSERT_FALSE(Hits().empty());
  const TSearchHit rule = Hits()[0];
  // Unlike the provision hits above, a rule hit starts its InfoText with the ID.
  EXPECT_TRUE(rule.InfoText.startsWith(rule.ID + ", DGUV Information 201-011, ")) << rule.InfoText.toStdString();
  w_.cxDBSuchErg->setCurrentIndex(w_.kbmSuchErg->index(0, 1));
  w_.cxDBSuchErgDBTableView1DblClick();
  // The focused node is a pair of kind and ID, so this checks that a node of kind "L" was reached
  // and not just one with the same ID.
  EXPECT_EQ(w_.FocusedGKNode(), std::make_pair(std::string("L"), rule.ID.toStdString()));

  // "Zurück" returns to the page the search started on.
  SearchFor("Handlungsanleitung", 0);
  w_.nbiSucheCancelClick();
  EXPECT_EQ(w_.PageIndex(), 0);
}

TEST_F(SearchTest, AnAddressHitSelectsItsTreeNodeAndGridRow) {
  SearchFor("Amt für Arbeitsschutz München", 0);
  ASSERT_EQ(Hits().size(), 1u);
  const TSearchHit hit = Hits()[0];
  EXPECT_EQ(hit.PGIndex, 2);
  // Name, second name and street on the first line.
  EXPECT_TRUE(hit.InfoText.section("\r\n", 0, 0).startsWith("Amt für Arbeitsschutz München, Gewerbeaufsicht, Musterstraße "))
      << hit.InfoText.toStdString();
  GoTo(hit.SuchText, 2);
  EXPECT_EQ(w_.PageIndex(), 2);
  EXPECT_EQ(w_.cxDBAddrAT->currentIndex().data().toString(), "Bayern");
  // The grid shows a sorting proxy, so its row numbers follow the sorted order. The name must be
  // read through the proxy with the current row, not from the table underneath.
  const auto* sorted = qobject_cast<const QSortFilterProxyModel*>(w_.dxDBAddrAD->model());
  ASSERT_NE(sorted, nullptr);
  const QModelIndex row = w_.dxDBAddrAD->currentIndex();
  ASSERT_TRUE(row.isValid());
  EXPECT_EQ(sorted->index(row.row(), 0).data().toString(), "Amt für Arbeitsschutz München");
  EXPECT_EQ(w_.lblAddrName->text(), "Amt für Arbeitsschutz München");

  // The address-tree hit of a group.
  SearchFor("bayern", 0);
  ASSERT_FALSE(Hits().empty());
  EXPECT_EQ(Hits()[0].SuchText, "Bayern");
  // The hit of a tree group has an empty first line, followed by its path and a closing line
  // break.
  EXPECT_EQ(Hits()[0].InfoText, "\r\nArbeitsschutzbehörden / Bayern\r\n");
  EXPECT_EQ(Hits()[0].Ebene, 10);
  GoTo("Bayern", 2);
  EXPECT_EQ(w_.cxDBAddrAT->currentIndex().data().toString(), "Bayern");
}

TEST_F(SearchTest, AHitWhoseNodeIsGoneOnlySwitchesThePage) {
  SearchFor("beton", 0);
  // Works on a copy, because Hits() is read-only; SetHits puts the changed list back. The first
  // hit keeps its text and page but now has an ID that leads to no node.
  std::vector<TSearchHit> hits = Hits();
  hits[0].ID = "900001999999";
  w_.kbmSuchErg->SetHits(hits);
  // Selects a node unrelated to "beton" before the jump, so that a wrongly moved selection would
  // show. The result page is then opened by hand, so the final page 0 can only come from the
  // double click.
  const QModelIndex before = pool_.Node(w_.cxDBSiGeGK, "Kanalbau");
  w_.cxDBSiGeGK->setCurrentIndex(before);
  w_.tcHauptChange(4);
  w_.cxDBSuchErg->setCurrentIndex(w_.kbmSuchErg->index(0, 1));
  w_.cxDBSuchErgDBTableView1DblClick();
  EXPECT_EQ(w_.PageIndex(), 0);
  EXPECT_EQ(w_.cxDBSiGeGK->currentIndex(), before);
}

}  // namespace
}  // namespace varnis::app
