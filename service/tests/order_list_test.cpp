/*
 * Checks the order data that lies beneath the form: reading numbers and ORDER.INI, keeping the
 * entered addresses, comparing them and writing the order text. Most number and address rules are
 * tables whose rows run through the same function. File tests work in a temporary directory, and
 * the order text is compared as a whole, down to blanks and line ends.
 */
#include "service/order_list.h"

#include "platform/testing/test_env.h"
#include "service/tests/sample_order.h"

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace varnis::service {
namespace {

using varnis::testing::ReadFileBytes;
using varnis::testing::TempDir;

using testing::kOrderIni;

// The value is compared only for texts that are numbers; for the others the converting function
// has to give 0.
struct NumberCase {
  const char* text;
  bool ok;
  double value;
};

// Runs each text through both functions: one reports a failure by its result, the other hides it
// behind a 0.
void ExpectNumbers(const std::vector<NumberCase>& cases, const platform::FormatSettings& settings) {
  for (const NumberCase& c : cases) {
    // Starts at -1 so that a value left untouched cannot pass for a correctly read 0.
    double value = -1;
    EXPECT_EQ(TryStrToFloatAnySeparator(c.text, value, settings), c.ok) << c.text;
    if (c.ok) EXPECT_DOUBLE_EQ(value, c.value) << c.text;
    EXPECT_DOUBLE_EQ(StrToFloatAnySeparator(c.text, settings), c.ok ? c.value : 0) << c.text;
  }
}

TEST(OrderNumberTest, AnySeparatorUnderGermanSettings) {
  // When both marks occur, the last one is the decimal mark. A single mark is always decimal, so
  // "1.234" is a little more than one even under German settings, while the repeated dots in
  // "1.234.567" separate thousands. Repeated commas, as in "1,2,3", are refused here.
  ExpectNumbers({{"12,5", true, 12.5},
                 {"12.5", true, 12.5},
                 {"1.234,50", true, 1234.5},
                 {"1,234.50", true, 1234.5},
                 {"1.234.567,89", true, 1234567.89},
                 {"1.234.567", true, 1234567},
                 {"1.234", true, 1.234},
                 {"0", true, 0},
                 {" 7 ", true, 7},
                 {"-3,25", true, -3.25},
                 {"", false, 0},
                 {"zwölf", false, 0},
                 {"12,5 EUR", false, 0},
                 {"1,2,3", false, 0}},
                platform::FormatSettings());
}

TEST(OrderNumberTest, AnySeparatorUnderEnglishSettings) {
  platform::FormatSettings english;
  // The defaults are German, so only the two separators have to be exchanged. The rows shared with
  // the German test expect the same values.
  english.decimalSeparator = '.';
  english.thousandSeparator = ',';
  ExpectNumbers({{"12,5", true, 12.5},
                 {"12.5", true, 12.5},
                 {"1.234,50", true, 1234.5},
                 {"1,234.50", true, 1234.5},
                 {"1,234,567.89", true, 1234567.89},
                 {"abc", false, 0}},
                english);
}

TEST(OrderNumberTest, DecimalMarkPosition) {
  struct Case {
    const char* text;
    int pos;
  };
  // Positions count from 1, and 0 means that there is no decimal mark. In "1.234,5" the comma is
  // the sixth character; "1.2.3" has only one kind of mark, and a repeated one, so it gives 0.
  const Case cases[] = {{"12,5", 3},    {"12.5", 3},    {"1.234,5", 6}, {"1,234.5", 6},
                        {"1.2.3,4", 6}, {"1,2,3.4", 6}, {"1.2.3", 0},   {"123", 0}};
  for (const Case& c : cases) EXPECT_EQ(FindDecimalMarkPos(c.text), c.pos) << c.text;
}

TEST(OrderListTest, LoadsSellerInfoAndProducts) {
  const OrderList list = LoadOrderList(kOrderIni, "default@ortelan.example");
  EXPECT_EQ(list.Seller.Name1, "Ortelan GmbH");
  EXPECT_EQ(list.Seller.Fax, "040 124");
  EXPECT_EQ(list.Deliver.Name, "Vorgabe");
  // The file names its own recipient, so the default passed in is not used.
  EXPECT_EQ(list.Recipients, "bestellung@ortelan.example");
  EXPECT_EQ(list.PriceListLine(),
            "Preisliste Stand vom 01.02.2026 alle Preise sind in EUR + MwSt + Porto.");
  ASSERT_EQ(list.Products.size(), 3u);
  const OrderProduct& p = list.Products[1];
  // Index counts from 1 as in the file, so it is one more than the position in the vector.
  EXPECT_EQ(p.Index, 2);
  EXPECT_EQ(p.Menge, 0);
  EXPECT_EQ(p.Group, "1. Programm");
  EXPECT_EQ(p.GroupNo, 1);
  EXPECT_DOUBLE_EQ(p.Preis, 1234.5);
  EXPECT_EQ(p.ArtikelNo, "V4-NET");
  // The lines of a description are joined by CR LF here, while the grid shows them with a plain
  // line feed.
  EXPECT_EQ(p.Bezeichnung, "Varnis 4 Netzwerk\r\nbis 10 Arbeitsplätze");
  EXPECT_EQ(p.FirstLine(), "Varnis 4 Netzwerk");
  EXPECT_EQ(list.Products[2].Group, "2. Daten");
}

TEST(OrderListTest, DefaultsOfAnEmptyList) {
  TempDir dir;
  // A list without a recipient and a date gets the default address and "<unbekannt>".
  const OrderList list = LoadOrderList(dir.Write("ORDER.INI", "[Produkte]\nAnzahl=0\n"),
                                       "default@ortelan.example");
  EXPECT_TRUE(list.Products.empty());
  EXPECT_EQ(list.Recipients, "default@ortelan.example");
  EXPECT_EQ(list.PriceListLine(),
            "Preisliste Stand vom <unbekannt> alle Preise sind in EUR + MwSt + Porto.");
}

TEST(OrderListTest, PriceThatIsNoNumberIsReported) {
  TempDir dir;
  // The first price is valid, so the message must name the second product and not simply the first
  // one read.
  const std::string file = dir.Write(
      "ORDER.INI", "[Produkte]\nAnzahl=2\nPreis1=10\nPreis2=auf Anfrage\nProdukt2=Schulung\n");
  try {
    LoadOrderList(file, "");
    FAIL() << "no error";
  } catch (const OrderListError& e) {
    EXPECT_EQ(std::string(e.what()),
              "Der Preis \"auf Anfrage\" des Produkts 2 (Schulung) ist keine Zahl.\r\nDatei: " + file);
  }
}

TEST(OrderListTest, EnteredAddressesStayInTheUsersFile) {
  TempDir dir;
  // The file already holds another section, which must still be there unchanged after saving.
  const std::string local = dir.Write("Varnis4.INI", "[SYSTEM]\r\nTOP=5\r\n");
  TDeliverAddress deliver;
  TInvoiceAddress invoice;
  // Without stored addresses the result is false, so a caller can tell this from addresses that
  // were read.
  EXPECT_FALSE(LoadEnteredAddresses(local, deliver, invoice));
  deliver.Name = "Muster";
  deliver.PLZ = "10115";
  deliver.Ansprechpartner = "Frau Weber";
  invoice.Name = "Muster Holding";
  ASSERT_TRUE(SaveEnteredAddresses(local, deliver, invoice));
  EXPECT_NE(ReadFileBytes(local).find("[SYSTEM]\r\nTOP=5\r\n"), std::string::npos);

  // New objects make sure that the values come from the file and not from the ones saved above.
  TDeliverAddress d2;
  TInvoiceAddress i2;
  ASSERT_TRUE(LoadEnteredAddresses(local, d2, i2));
  EXPECT_EQ(d2.Name, "Muster");
  EXPECT_EQ(d2.PLZ, "10115");
  EXPECT_EQ(d2.Ansprechpartner, "Frau Weber");
  EXPECT_EQ(i2.Name, "Muster Holding");
  // The directory does not exist, so the file cannot be written and the failure is reported.
  EXPECT_FALSE(SaveEnteredAddresses(dir.File("missing/x.ini"), d2, i2));
}

TEST(OrderAddressTest, AssignEmptyAndClear) {
  TDeliverAddress d;
  EXPECT_TRUE(d.IsEmpty());
  // The contact person alone is enough to make a delivery address count as filled.
  d.Ansprechpartner = "x";
  EXPECT_FALSE(d.IsEmpty());
  TInvoiceAddress i;
  i.Ort = "Berlin";
  d.Assign(i);
  EXPECT_EQ(d.Ort, "Berlin");
  EXPECT_EQ(d.Ansprechpartner, "x");  // an invoice address has no contact
  TDeliverAddress other;
  // Between two delivery addresses the contact person is copied as well.
  other.Assign(d);
  EXPECT_EQ(other.Ansprechpartner, "x");
  other.Clear();
  EXPECT_TRUE(other.IsEmpty());
}

TEST(OrderAddressTest, InvoiceAddressDiffersOnlyInPostalFields) {
  TDeliverAddress d;
  d.Vorname = "Max";
  d.Name = "Muster";
  d.PLZ = "10115";
  d.Ort = "Berlin";
  d.Telefon = "030 1";
  struct Case {
    const char* name;
    void (*change)(TInvoiceAddress&);
    bool differs;
  };
  // An invoice address without any postal field means none was entered, so it does not differ even
  // though the delivery address has a name and a town. Once one postal field is filled, they are
  // compared; telephone and mail address never count.
  const Case cases[] = {
      {"empty invoice", [](TInvoiceAddress&) {}, false},
      {"only a telephone", [](TInvoiceAddress& i) { i.Telefon = "040 9"; }, false},
      {"equal postal fields",
       [](TInvoiceAddress& i) {
         i.Vorname = "Max";
         i.Name = "Muster";
         i.PLZ = "10115";
         i.Ort = "Berlin";
         i.Telefon = "040 9";
         i.eMail = "other@x";
       },
       false},
      {"other town",
       [](TInvoiceAddress& i) {
         i.Name = "Muster";
         i.Ort = "Hamburg";
       },
       true},
      {"zusatz only", [](TInvoiceAddress& i) { i.Zusatz = "Buchhaltung"; }, true},
  };
  for (const Case& c : cases) {
    TInvoiceAddress invoice;
    c.change(invoice);
    EXPECT_EQ(InvoiceAddressDiffers(d, invoice), c.differs) << c.name;
  }
}

using testing::SampleOrder;

std::string Blanks(int n) { return std::string(n, ' '); }

TEST(OrderTextTest, GoldenText) {
  OrderData order = SampleOrder();
  EXPECT_DOUBLE_EQ(order.Ordered[0].PosPreis(), 37.5);
  // 3 x 12.50 plus 1 x 99.90.
  EXPECT_DOUBLE_EQ(order.Total(), 137.4);
  // The quantity is right-aligned in 10 columns and followed by two blanks. The description is
  // padded to 50, here 20 characters and 30 blanks, the unit price is right-aligned in 17 and the
  // position's total in 18. The net total spans both, 17 + 18 = 35, written as 27 blanks and 8
  // characters.
  const std::string expected =
      "Ortelan GmbH, 20457 Hamburg\r\n"
      "\r\n"
      "Lieferanschrift:\r\n"
      "   Muster, Max\r\n"
      "   Bau GmbH\r\n"
      "   Hauptstraße 1\r\n"
      "   D-10115 Berlin\r\n"
      "   Telefon 030 1\r\n"
      "   Fax 030 2\r\n"
      "   e-Mail max@bau.example\r\n"
      "\r\n"
      "   Ansprechpartner : Frau Weber\r\n"
      "\r\n"
      "Bestellung vom 14.03.2026\r\n"
      "\r\n"
      "Preisliste Stand vom 01.02.2026 alle Preise sind in EUR + MwSt + Porto.\r\n"
      "\r\n"
      "Menge       Bezeichnung" + Blanks(39) + "   Einzelpreis      Gesamtpreis    \r\n"
      "         3  Varnis 4 Einzelplatz" + Blanks(30) + Blanks(11) + " 12,50" + Blanks(12) + " 37,50\r\n"
      "            V4-100\r\n"
      "         1  Datenpaket 2026" + Blanks(35) + Blanks(11) + " 99,90" + Blanks(12) + " 99,90\r\n"
      "            D-2026\r\n"
      "\r\n"
      "            GESAMT NETTO" + Blanks(38) + Blanks(27) + "  137,40\r\n"
      "\r\n"
      "Alle Preise sind Nettopreise und verstehen sich zuzüglich der gesetzlichen Mehrwertsteuer\r\n"
      "und der Versandkosten. Preisänderungen und Irrtümer sind vorbehalten.\r\n"
      "\r\n"
      "Sollten sich gegenüber diesen Preisen Preisänderungen ergeben haben, werden wir\r\n"
      "Sie auf jeden Fall darüber informieren, bevor diese Lieferung abgesandt wird.";
  EXPECT_EQ(BuildOrderText(order), expected);

  // A differing invoice address adds its block before the order line.
  order.Invoice.Name = "Muster Holding";
  // Only name and town are set. The block still keeps all its lines, so the missing parts leave
  // "Muster Holding, ", blank lines, "- Potsdam" and labels without a value.
  order.Invoice.Ort = "Potsdam";
  order.InvoiceDiffers = true;
  const std::string withInvoice = BuildOrderText(order);
  EXPECT_NE(withInvoice.find("   Ansprechpartner : Frau Weber\r\n\r\nRechnungsanschrift:\r\n"
                             "   Muster Holding, \r\n   \r\n   \r\n   - Potsdam\r\n"
                             "   Telefon \r\n   Fax \r\n   e-Mail \r\n\r\nBestellung vom"),
            std::string::npos);
}

TEST(OrderTextTest, EmptyOrderHoldsHeaderAndZeroTotal) {
  OrderData order = SampleOrder();
  order.Ordered.clear();
  const std::string text = BuildOrderText(order);
  // The amount fills the same 35 columns as in the full text, 27 blanks and 8 characters, directly
  // after the table header and one empty line.
  EXPECT_NE(text.find("Gesamtpreis    \r\n\r\n            GESAMT NETTO" + Blanks(38) + Blanks(27) +
                      "    0,00\r\n"),
            std::string::npos);
}

}  // namespace
}  // namespace varnis::service
