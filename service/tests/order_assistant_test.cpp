/*
 * Drives the order assistant through its widgets and models and checks pages, sums, addresses,
 * mail and print. The fixture loads the sample ORDER.INI into a form that has a fixed date, a
 * settings file in a temporary directory and a mailer that only records. Calls that block in a
 * modal dialog are answered by a ModalWatch, which has to exist before the call. The print tests
 * write a PDF and search the text that pdftotext extracts from it.
 */
#include "service/order_assistant.h"

#include "controls/title_panel.h"
#include "platform/core/clock.h"
#include "platform/testing/test_env.h"
#include "service/context_help.h"
#include "service/order_print.h"
#include "service/tests/modal_watch.h"
#include "service/tests/sample_order.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPdfWriter>
#include <QProcess>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTreeView>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

namespace varnis::service {
namespace {

using varnis::testing::ReadFileBytes;
using varnis::testing::TempDir;

using testing::kOrderIni;

// Records each mail and reports success, so a test can check the number of mails and their
// contents without starting a mail program.
class FakeMailer final : public Mailer {
 public:
  std::vector<MailMessage> sent;
  bool Send(const MailMessage& mail) override {
    sent.push_back(mail);
    return true;
  }
};

// Does nothing unless VARNIS_SCREENSHOTS names a directory, so ordinary runs write no pictures.
void SaveShot(QWidget& widget, const char* name) {
  if (const char* dir = std::getenv("VARNIS_SCREENSHOTS")) {
    widget.grab().save(QString::fromLocal8Bit(dir) + "/" + name + ".png");
  }
}

// Finds an edit by its object name, such as "edtLiefer6" for the town of the delivery page. It
// takes any widget, so it serves the fixture's form as well as a dialog caught by a ModalWatch. An
// unknown page or field gives null, which the callers do not expect.
QLineEdit* Edit(QWidget& form, const char* page, int field) {
  return form.findChild<QLineEdit*>(QStringLiteral("edt%1%2").arg(page).arg(field));
}

void FillDeliver(QWidget& form) {
  // The position in this array is the field number: 1 is the name, 5 the postcode, 6 the town, 7
  // the telephone and 10 the contact person. The tests use these numbers directly.
  const char* values[] = {"Max",   "Muster", "Bau GmbH", "Hauptstraße 1",  "D",         "10115",
                          "Berlin", "030 1", "030 2",    "max@bau.example", "Frau Weber"};
  for (int i = 0; i < 11; ++i) Edit(form, "Liefer", i)->setText(QString::fromUtf8(values[i]));
}

class OrderAssistantTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The clock is set for the whole process, not just for this form.
    platform::SetClock(&clock_);
    form_.SetLocalSettingsFile(local_);
    form_.SetMailer(&mailer_);
    // A failed ASSERT in SetUp keeps the test body from running, so the tests can rely on the
    // products being loaded.
    ASSERT_TRUE(form_.LoadOrderIni(kOrderIni));
  }
  // Takes the clock back before clock_ is destroyed with the fixture; otherwise later code would
  // read the time through a dangling pointer.
  void TearDown() override { platform::SetClock(nullptr); }

  // The product row of ORDER.INI's product i (1-based) in the grid.
  QModelIndex ProductIndex(int i, int column) {
    // The model has two levels, with groups at the top and their products below. A product's
    // position in ORDER.INI therefore does not give its row, and the text is searched instead.
    OrderProductModel* m = form_.ProductModel();
    for (int g = 0; g < m->rowCount(); ++g) {
      const QModelIndex group = m->index(g, 0);
      for (int r = 0; r < m->rowCount(group); ++r) {
        const QModelIndex row = m->index(r, 1, group);
        const std::string text = m->data(row, Qt::DisplayRole).toString().toStdString();
        // Tests for a prefix, since the cell shows the whole description, such as "Varnis 4
        // Netzwerk" and a second line, while FirstLine() ends at the line break. The first match
        // wins, and i must lie between 1 and the number of products.
        if (text.rfind(form_.Products()[static_cast<size_t>(i - 1)].FirstLine(), 0) == 0) {
          return m->index(r, column, group);
        }
      }
    }
    // An invalid index; setData on it cannot reach a product, so the ASSERT around the call
    // reports a missing one.
    return {};
  }

  // Members are built from top to bottom and destroyed in reverse. local_ needs dir_, and form_
  // comes last so that it goes before the mailer it points to.
  TempDir dir_;
  std::string local_ = dir_.File("Varnis4.INI");
  // This date is expected as 14.03.2026 in the order text.
  platform::FixedClock clock_{*platform::EncodeDate(2026, 3, 14)};
  FakeMailer mailer_;
  TfrmBestAssi2 form_;
};

TEST_F(OrderAssistantTest, LoadFillsSellerPriceListAndGroupedProducts) {
  EXPECT_EQ(form_.findChild<QLabel*>("lblName1")->text(), "Ortelan GmbH");
  EXPECT_EQ(form_.findChild<QLabel*>("lblFax")->text(), "040 124");
  EXPECT_EQ(form_.PriceListLabel()->text(),
            "Preisliste Stand vom 01.02.2026 alle Preise sind in EUR + MwSt + Porto.");
  EXPECT_EQ(form_.RecipientList(), "bestellung@ortelan.example");
  // ORDER.INI's delivery address is offered while the user has none.
  EXPECT_EQ(Edit(form_, "Liefer", 1)->text(), "Vorgabe");

  OrderProductModel* m = form_.ProductModel();
  // Three products fall into two groups, two under "1. Programm" and one under "2. Daten".
  ASSERT_EQ(m->rowCount(), 2);
  EXPECT_EQ(m->data(m->index(0, 0), Qt::DisplayRole).toString(), "1. Programm");
  EXPECT_EQ(m->data(m->index(1, 0), Qt::DisplayRole).toString(), "2. Daten");
  EXPECT_EQ(m->rowCount(m->index(0, 0)), 2);
  const QModelIndex network = m->index(1, 0, m->index(0, 0));
  EXPECT_EQ(m->data(network.siblingAtColumn(1), Qt::DisplayRole).toString(),
            "Varnis 4 Netzwerk\nbis 10 Arbeitsplätze");
  // Prices are shown in German notation, with a dot for thousands and a comma for decimals.
  EXPECT_EQ(m->data(network.siblingAtColumn(2), Qt::DisplayRole).toString(), "1.234,50");
  // The last column is quantity times price, and nothing has been ordered yet.
  EXPECT_EQ(m->data(network.siblingAtColumn(3), Qt::DisplayRole).toString(), "0,00");
  // Column 0 holds the quantity and can be edited; the description beside it cannot.
  EXPECT_TRUE(m->flags(network) & Qt::ItemIsEditable);
  EXPECT_FALSE(m->flags(network.siblingAtColumn(1)) & Qt::ItemIsEditable);
  EXPECT_TRUE(form_.ProductGrid()->isExpanded(m->index(1, 0)));
}

TEST_F(OrderAssistantTest, QuantityTimesPriceAndTheFooterSums) {
  OrderProductModel* m = form_.ProductModel();
  EXPECT_EQ(form_.TotalLabel()->text(), "0,00");
  // 3 x 12,50 gives 37,50 in the row and, as the only position, in the footer too.
  ASSERT_TRUE(m->setData(ProductIndex(1, 0), 3, Qt::EditRole));
  EXPECT_EQ(m->data(ProductIndex(1, 3), Qt::DisplayRole).toString(), "37,50");
  EXPECT_EQ(form_.TotalLabel()->text(), "37,50");
  // One more at 99,90 raises the footer from 37,50 to 137,40.
  ASSERT_TRUE(m->setData(ProductIndex(3, 0), 1, Qt::EditRole));
  EXPECT_EQ(form_.TotalLabel()->text(), "137,40");
  // The model refuses a negative quantity and keeps the old one, so the summary below still shows
  // 137,40.
  EXPECT_FALSE(m->setData(ProductIndex(3, 0), -1, Qt::EditRole));

  // Entering the summary page is the step that gathers the ordered products.
  form_.ShowPage(TfrmBestAssi2::tsSummary);
  OrderProductModel* summary = form_.SummaryModel();
  ASSERT_EQ(summary->rowCount(), 2);
  EXPECT_EQ(summary->rowCount(summary->index(0, 0)), 1);  // the network licence is not ordered
  EXPECT_EQ(form_.SummaryTotalLabel()->text(), "137,40");
  // The summary is for reading only: here not even the quantity column can be edited.
  EXPECT_FALSE(summary->flags(summary->index(0, 0, summary->index(0, 0))) & Qt::ItemIsEditable);
}

TEST_F(OrderAssistantTest, PagesSetHeaderAndButtons) {
  struct Step {
    int page;
    const char* next;
    const char* back;
    const char* cancel;
    bool backEnabled;
    const char* captionStart;
  };
  // On the last page the same two buttons change their task: Next prints and Back mails, so their
  // captions change as well.
  const Step steps[] = {
      {0, "&Weiter >", "< &Zurück", "Abbrechen", false, "Hier können Sie eine Bestellung"},
      {1, "&Weiter >", "< &Zurück", "Abbrechen", true, "Geben Sie bitte hier"},
      {2, "&Weiter >", "< &Zurück", "Abbrechen", true, "Tragen Sie hier"},
      {3, "&Drucken", "&eMail", "B&eenden", true, "Sie haben die unten"},
  };
  // Selects the second address tab first, so that finding tab 0 on page 1 proves that entering the
  // page resets it.
  form_.AddressPages()->setCurrentIndex(1);
  for (const Step& s : steps) {
    // The first row checks the state after loading, so it takes no step.
    if (s.page > 0) form_.Next();
    EXPECT_EQ(form_.CurrentPage(), s.page);
    EXPECT_EQ(form_.NextButton()->text(), QString::fromUtf8(s.next));
    EXPECT_EQ(form_.BackButton()->text(), QString::fromUtf8(s.back));
    EXPECT_EQ(form_.CancelButton()->text(), QString::fromUtf8(s.cancel));
    EXPECT_EQ(form_.BackButton()->isEnabled(), s.backEnabled);
    EXPECT_TRUE(form_.NextButton()->isEnabled());
    EXPECT_TRUE(form_.Header()->Caption().startsWith(QString::fromUtf8(s.captionStart)))
        << s.page;
    if (s.page == 1) EXPECT_EQ(form_.AddressPages()->currentIndex(), 0);
  }
  // Back from the summary mails; from other pages it goes back.
  form_.Back();
  EXPECT_EQ(form_.CurrentPage(), 3);
  EXPECT_EQ(mailer_.sent.size(), 1u);
  // ShowPage jumps to a page directly, without the steps in between.
  form_.ShowPage(2);
  form_.Back();
  EXPECT_EQ(form_.CurrentPage(), 1);
}

TEST_F(OrderAssistantTest, ButtonStateCodes) {
  struct Case {
    const char* code;
    bool cancel, next, back;
  };
  // A capital letter enables and a small one disables: A is Cancel, W is Next and Z is Back. The
  // rows build on each other. After "AWZ" has enabled everything, "aXw?" disables Cancel and Next,
  // ignores X and ?, and leaves Back as it was. The empty code changes nothing.
  const Case cases[] = {{"awz", false, false, false}, {"AWZ", true, true, true},
                        {"aXw?", false, false, true}, {"", false, false, true}};
  for (const Case& c : cases) {
    form_.SetButtonStates(c.code);
    EXPECT_EQ(form_.CancelButton()->isEnabled(), c.cancel) << c.code;
    EXPECT_EQ(form_.NextButton()->isEnabled(), c.next) << c.code;
    EXPECT_EQ(form_.BackButton()->isEnabled(), c.back) << c.code;
  }
  // "c": Cancel no longer closes the window; Escape only while Cancel is enabled.
  form_.show();
  // The A enables Cancel, so the click does reach the button and the c alone keeps the window
  // open.
  form_.SetButtonStates("Ac");
  form_.CancelButton()->click();
  EXPECT_TRUE(form_.isVisible());
  form_.SetButtonStates("a");
  QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QApplication::sendEvent(&form_, &escape);
  EXPECT_TRUE(form_.isVisible());
  // With Cancel enabled again, the same event closes the form as rejected. The earlier c does not
  // hold Escape back.
  form_.SetButtonStates("A");
  QApplication::sendEvent(&form_, &escape);
  EXPECT_FALSE(form_.isVisible());
  EXPECT_EQ(form_.result(), QDialog::Rejected);
}

TEST_F(OrderAssistantTest, RecipientRule) {
  struct Case {
    const char* start;
    const char* add;
    const char* expected;
  };
  // An empty address changes nothing, and an empty list takes the new one. A new address is
  // appended after a semicolon, but one that is already in the list replaces the whole list, so
  // that the mail goes to it alone.
  const Case cases[] = {
      {"a@x.example", "", "a@x.example"},
      {"", "b@y.example", "b@y.example"},
      {"a@x.example;b@y.example", "b@y.example", "b@y.example"},
      {"a@x.example", "b@y.example", "a@x.example;b@y.example"},
  };
  for (const Case& c : cases) {
    // Each row gets its own file and form, because an added recipient stays in the list.
    TempDir dir;
    const std::string ini = dir.Write(
        "ORDER.INI", std::string("[Bestellinfo]\neMail=") + c.start + "\n[Produkte]\nAnzahl=0\n");
    TfrmBestAssi2 form;
    ASSERT_TRUE(form.LoadOrderIni(ini));
    form.AddRecipient(c.add);
    EXPECT_EQ(form.RecipientList(), c.expected) << c.start << " + " << c.add;
  }
}

TEST_F(OrderAssistantTest, MailCarriesTheOrder) {
  form_.setWindowTitle("Bestellassistent Varnis 4");
  // This address is not yet in the list from ORDER.INI, so it is appended and both receive the
  // mail.
  form_.AddRecipient("vertrieb@ortelan.example");
  FillDeliver(form_);
  ASSERT_TRUE(form_.ProductModel()->setData(ProductIndex(1, 0), 3, Qt::EditRole));
  form_.ShowPage(TfrmBestAssi2::tsSummary);
  // On the summary page Back sends the mail.
  form_.Back();
  ASSERT_EQ(mailer_.sent.size(), 1u);
  const MailMessage& mail = mailer_.sent[0];
  EXPECT_EQ(mail.recipients,
            (std::vector<std::string>{"bestellung@ortelan.example", "vertrieb@ortelan.example"}));
  // The window title becomes the subject.
  EXPECT_EQ(mail.subject, "Bestellassistent Varnis 4");
  EXPECT_EQ(mail.body, form_.BuildOrderText());
  EXPECT_NE(mail.body.find("Bestellung vom 14.03.2026"), std::string::npos);
  EXPECT_NE(mail.body.find("   D-10115 Berlin"), std::string::npos);
  // The invoice page was left empty, which does not count as a differing address, so its block is
  // missing.
  EXPECT_EQ(mail.body.find("Rechnungsanschrift"), std::string::npos);
}

TEST_F(OrderAssistantTest, InvoiceAddressFromTheEdits) {
  FillDeliver(form_);
  // An empty invoice page means that the delivery address is used for the invoice as well.
  EXPECT_FALSE(form_.InvoiceAddressDiffers());
  form_.CopyDeliverToInvoice();
  EXPECT_EQ(Edit(form_, "Rechnung", 6)->text(), "Berlin");
  EXPECT_EQ(form_.EnteredInvoiceAddress().eMail, "max@bau.example");
  EXPECT_FALSE(form_.InvoiceAddressDiffers());
  // The telephone is no postal field, so changing it does not make the addresses differ; the town
  // below does.
  Edit(form_, "Rechnung", 7)->setText("040 9");
  EXPECT_FALSE(form_.InvoiceAddressDiffers());
  Edit(form_, "Rechnung", 6)->setText("Potsdam");
  EXPECT_TRUE(form_.InvoiceAddressDiffers());
  EXPECT_NE(form_.BuildOrderText().find("Rechnungsanschrift:"), std::string::npos);
}

TEST_F(OrderAssistantTest, AddressesAreOnlyOfferedIntoEmptyPagesUnlessForced) {
  TDeliverAddress offered;
  offered.Name = "Neu";
  form_.SetDeliverAddress(offered, false);  // "Vorgabe" / "99999" stand there
  EXPECT_EQ(Edit(form_, "Liefer", 1)->text(), "Vorgabe");
  // With the name and the postcode cleared, the page counts as empty and takes the offered address
  // without force.
  Edit(form_, "Liefer", 1)->clear();
  Edit(form_, "Liefer", 5)->clear();
  form_.SetDeliverAddress(offered, false);
  EXPECT_EQ(Edit(form_, "Liefer", 1)->text(), "Neu");
  TInvoiceAddress invoice;
  invoice.PLZ = "12345";
  // The invoice page starts out empty, so the first offer goes in. The second finds 12345 there
  // and changes nothing, and only the forced one puts in 54321.
  form_.SetInvoiceAddress(invoice, false);
  EXPECT_EQ(Edit(form_, "Rechnung", 5)->text(), "12345");
  invoice.PLZ = "54321";
  form_.SetInvoiceAddress(invoice, false);
  EXPECT_EQ(Edit(form_, "Rechnung", 5)->text(), "12345");
  form_.SetInvoiceAddress(invoice, true);
  EXPECT_EQ(Edit(form_, "Rechnung", 5)->text(), "54321");
}

TEST(OrderDialogTest, EnteredAddressesComeBackPerUserAndOrderIniStaysUntouched) {
  TempDir dir;
  // The assistant works on a copy of the sample list, so any write to it would show up in the
  // comparison of the bytes below.
  const std::string order = dir.Write("ORDER.INI", ReadFileBytes(kOrderIni));
  TOT_OrderDlg2 dlg;
  dlg.Caption = "Bestellassistent Varnis 4";
  dlg.OrderIniFile = order;
  dlg.LocalSettingsFile = dir.File("Varnis4.INI");
  {
    // The watch must exist before Execute, which blocks until the dialog closes. Its block ends
    // before the next watch starts; otherwise two timers would compete for the same dialog.
    testing::ModalWatch watch([](QDialog& form) {
      EXPECT_EQ(form.windowTitle(), "Bestellassistent Varnis 4");
      FillDeliver(form);
      Edit(form, "Rechnung", 1)->setText("Muster Holding");
    });
    // The watch closes the dialog with result 0, so Execute returns false. The addresses are kept
    // all the same, as the second run shows.
    EXPECT_FALSE(dlg.Execute());
    EXPECT_EQ(watch.seen, 1);
  }
  EXPECT_EQ(ReadFileBytes(order), ReadFileBytes(kOrderIni));
  {
    QString name, contact, invoiceName;
    testing::ModalWatch watch([&](QDialog& form) {
      // The texts are copied while the dialog is still open, since its edits can only be reached
      // from inside the callback.
      name = Edit(form, "Liefer", 1)->text();
      contact = Edit(form, "Liefer", 10)->text();
      invoiceName = Edit(form, "Rechnung", 1)->text();
    });
    dlg.Execute();
    EXPECT_EQ(name, "Muster");
    EXPECT_EQ(contact, "Frau Weber");
    EXPECT_EQ(invoiceName, "Muster Holding");
  }
  // The caller's address only goes into an empty page.
  dlg.DeliverAddress.Name = "Anrufer";
  // The page is already filled with the saved "Muster", so the caller's "Anrufer" is not taken
  // over.
  dlg.InvoiceAddress.PLZ = "99999";
  QString name;
  testing::ModalWatch watch([&](QDialog& form) { name = Edit(form, "Liefer", 1)->text(); });
  dlg.Execute();
  EXPECT_EQ(name, "Muster");
}

TEST(OrderDialogTest, PriceThatIsNoNumberStopsTheAssistant) {
  TempDir dir;
  TOT_OrderDlg2 dlg;
  dlg.OrderIniFile = dir.Write("ORDER.INI", "[Produkte]\nAnzahl=1\nPreis1=12 Euro\nProdukt1=X\n");
  testing::ModalWatch watch;
  EXPECT_FALSE(dlg.Execute());
  // The one dialog seen is the warning; the assistant itself does not open after it.
  EXPECT_EQ(watch.seen, 1);
  EXPECT_EQ(watch.title, "Warnung");
  EXPECT_TRUE(watch.text.startsWith("Der Preis \"12 Euro\" des Produkts 1 (X) ist keine Zahl."));
}

TEST_F(OrderAssistantTest, ScreenshotsOfThePages) {
  // The pictures are for people to look at and nothing is compared, so the test is skipped when no
  // directory is given.
  if (!std::getenv("VARNIS_SCREENSHOTS")) GTEST_SKIP() << "VARNIS_SCREENSHOTS not set";
  form_.setWindowTitle("Bestellassistent Varnis 4");
  FillDeliver(form_);
  form_.ProductModel()->setData(ProductIndex(1, 0), 3, Qt::EditRole);
  form_.ProductModel()->setData(ProductIndex(3, 0), 1, Qt::EditRole);
  form_.show();
  const char* names[] = {"order-1-info", "order-2-address", "order-3-products", "order-4-summary"};
  for (int page = 0; page < 4; ++page) {
    form_.ShowPage(page);
    SaveShot(form_, names[page]);
  }
}

// --- The printed form ---------------------------------------------------------

std::string PdfText(const std::string& pdf) {
  // The "-" sends the text to standard output. If pdftotext is not installed or needs more than
  // ten seconds, the result is empty.
  QProcess p;
  p.start("pdftotext", {"-layout", QString::fromStdString(pdf), "-"});
  if (!p.waitForFinished(10000)) return {};
  // One blank between words, whatever the layout put there.
  return QString::fromUtf8(p.readAllStandardOutput()).simplified().toStdString();
}

// The sample order with a differing invoice address.
OrderData PrintedOrder() {
  OrderData order = testing::SampleOrder();
  order.Invoice.Name = "Muster Holding";
  order.Invoice.Strasse = "Ring 2";
  order.Invoice.Land = "D";
  order.Invoice.PLZ = "14467";
  order.Invoice.Ort = "Potsdam";
  // The flag is set by hand, because this order does not come from the form, which would compare
  // the two addresses.
  order.InvoiceDiffers = true;
  return order;
}

TEST(OrderPrintTest, PdfHoldsEveryLine) {
  TempDir dir;
  const std::string pdf = dir.File("order.pdf");
  {
    // The writer completes the file when it is destroyed, so its block has to end before pdftotext
    // reads the PDF.
    QPdfWriter writer(QString::fromStdString(pdf));
    EXPECT_EQ(PrintOrderForm(writer, PrintedOrder()), 1);
  }
  if (const char* shots = std::getenv("VARNIS_SCREENSHOTS")) {
    QProcess::execute("pdftoppm", {"-png", "-r", "60", QString::fromStdString(pdf),
                                   QString::fromLocal8Bit(shots) + "/order-form"});
  }
  const std::string text = PdfText(pdf);
  // An empty text would let the search for an unwanted line further down succeed without proving
  // anything.
  ASSERT_FALSE(text.empty());
  const char* expected[] = {
      "Fax 040 124",
      "Muster · Bau GmbH · Hauptstraße 1 · 10115 Berlin",
      "Lieferanschrift :",
      "Ortelan GmbH", "Muster, Max", "Vertrieb", "Bau GmbH", "Hafenstraße 4", "Hauptstraße 1",
      "20457 Hamburg", "D-10115 Berlin",
      "Telefon 030 1", "Fax 030 2", "e-Mail max@bau.example", "Ansprechpartner : Frau Weber",
      "Rechnungsanschrift :", "Muster Holding", "Ring 2", "D-14467 Potsdam",
      "Bestellung", "14.03.2026",
      "Preisliste Stand vom 01.02.2026 alle Preise sind in EUR + MwSt + Porto.",
      "Menge", "Bezeichnung", "Einzelpreis", "Gesamtpreis",
      "Varnis 4 Einzelplatz", "12,50", "37,50", "V4-100",
      "Datenpaket 2026", "99,90", "D-2026",
      "GESAMT NETTO", "137,40",
      "Alle Preise sind Nettopreise und verstehen sich zuzüglich der gesetzlichen Mehrwertsteuer",
      "und der Versandkosten. Preisänderungen und Irrtümer sind vorbehalten.",
      "Sollten sich gegenüber diesen Preisen Preisänderungen ergeben haben, werden wir",
      "Sie auf jeden Fall darüber informieren, bevor diese Lieferung abgesandt wird.",
      "Ort, Datum :", "Unterschrift :",
  };
  // The order of the strings is not checked, only that each one occurs somewhere in the text.
  for (const char* line : expected) EXPECT_NE(text.find(line), std::string::npos) << line;
  // The invoice telephone is empty and not printed.
  EXPECT_EQ(text.find("Telefon Fax"), std::string::npos);
}

TEST(OrderPrintTest, LongOrderContinuesOnPagesWithTheirHeader) {
  OrderData order = PrintedOrder();
  // Brings the order to 42 positions. push_back may take an element of the same vector, even when
  // the vector has to grow.
  for (int i = 0; i < 40; ++i) order.Ordered.push_back(order.Ordered[0]);
  TempDir dir;
  const std::string pdf = dir.File("long.pdf");
  int pages = 0;
  {
    QPdfWriter writer(QString::fromStdString(pdf));
    pages = PrintOrderForm(writer, order);
  }
  // Only a lower bound, since the number of rows on a page depends on the fonts at hand.
  EXPECT_GE(pages, 2);
  const std::string text = PdfText(pdf);
  // The second page repeats the sender's line and ends it with its page number, 2.
  EXPECT_NE(text.find("Bestellung Muster · Bau GmbH · Hauptstraße 1 · 10115 Berlin 2"),
            std::string::npos);
  EXPECT_NE(text.find("Unterschrift :"), std::string::npos);
}

TEST(OrderPrintTest, ZeroTotalIsNotPrinted) {
  OrderData order = PrintedOrder();
  // Without positions the total is 0. The form then prints the label but no amount, whereas the
  // mail text writes 0,00.
  order.Ordered.clear();
  TempDir dir;
  const std::string pdf = dir.File("empty.pdf");
  {
    QPdfWriter writer(QString::fromStdString(pdf));
    PrintOrderForm(writer, order);
  }
  const std::string text = PdfText(pdf);
  EXPECT_NE(text.find("GESAMT NETTO"), std::string::npos);
  EXPECT_EQ(text.find("0,00"), std::string::npos);
}

}  // namespace
}  // namespace varnis::service

namespace varnis::service {
namespace {

TEST_F(OrderAssistantTest, PrintFromTheSummaryAsksForThePrinterFirst) {
  form_.ShowPage(TfrmBestAssi2::tsSummary);
  QString title;
  // The print dialog is recognised by its class name, which does not depend on the language of its
  // title.
  testing::ModalWatch watch([&](QDialog& dialog) { title = dialog.metaObject()->className(); });
  form_.Next();  // "&Drucken"; the set-up dialog is cancelled
  EXPECT_EQ(watch.seen, 1);
  EXPECT_EQ(title, "QPrintDialog");
  EXPECT_EQ(form_.CurrentPage(), TfrmBestAssi2::tsSummary);
}

TEST_F(OrderAssistantTest, F1AsksForTheHelpOfThePage) {
  std::vector<int> contexts;
  // The handler is global and refers to local variables, so it has to be removed again before the
  // test ends.
  SetContextHelpHandler([&](QWidget* form, int context) {
    EXPECT_EQ(form, &form_);
    contexts.push_back(context);
  });
  form_.show();
  QApplication::setActiveWindow(&form_);
  for (int page = 0; page < 4; ++page) {
    form_.ShowPage(page);
    QTest::keyClick(&form_, Qt::Key_F1);
  }
  SetContextHelpHandler({});
  // One request per page, in page order: 1010 for the first page and ten more for each one after
  // it.
  EXPECT_EQ(contexts, (std::vector<int>{1010, 1020, 1030, 1040}));
}

}  // namespace
}  // namespace varnis::service
