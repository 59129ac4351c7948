// The order: price list, addresses and the order text.
//
// The seller's address and the price list come from ORDER.INI, a file in the
// shared system-data folder that every workstation reads. It is only read
// here, never written: the addresses a user enters belong to that user and
// are kept in the user's local settings file (SaveEnteredAddresses), so two
// workstations never overwrite each other's shared file.
//
// ORDER.INI:
//   [Adresse]        Name1 Name2 Strasse Ort Telefon Fax eMail   (the seller)
//   [Lieferadresse], [Rechnungsadresse]   addresses offered at first
//   [Bestellinfo]    Stand ("<unbekannt>"), Currency ("EUR"),
//                    PreisZusatz ("+ MwSt + Porto."), eMail (the recipients)
//   [Produkte]       Anzahl, and for i = 1..Anzahl: Gruppe<i>, Preis<i>,
//                    Artikel<i>, Produkt<i>, Zusatz<i>
//   [Produktgruppen] <group number>=<caption>
// A price is read with either decimal mark (StrToFloatAnySeparator); a price
// that is no number makes the whole list fail with OrderListError naming the
// product, instead of pricing it 0.
//
// Everything here is plain data and pure functions; any thread.
#pragma once

#include "platform/core/format_settings.h"

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace varnis::service {

class OrderListError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The invoice address: ten texts.
class TInvoiceAddress {
 public:
  TInvoiceAddress() { TInvoiceAddress::Clear(); }
  virtual ~TInvoiceAddress() = default;
  TInvoiceAddress(const TInvoiceAddress&) = default;
  TInvoiceAddress& operator=(const TInvoiceAddress&) = default;

  // Copies the ten texts (and the contact person between two delivery
  // addresses).
  virtual void Assign(const TInvoiceAddress& source);
  virtual bool IsEmpty() const;
  virtual void Clear();

  std::string Vorname, Name, Zusatz, Strasse, Land, PLZ, Ort, Telefon, Fax, eMail;
};

// The delivery address: the ten texts and the contact person.
class TDeliverAddress : public TInvoiceAddress {
 public:
  TDeliverAddress() { TDeliverAddress::Clear(); }
  void Assign(const TInvoiceAddress& source) override;
  bool IsEmpty() const override;
  void Clear() override;

  std::string Ansprechpartner;
};

struct SellerAddress {
  std::string Name1, Name2, Strasse, Ort, Telefon, Fax, eMail;
};

// One product of the price list.
struct OrderProduct {
  int Index = 0;        // its number i in ORDER.INI
  int Menge = 0;        // ordered quantity
  std::string Bezeichnung;  // Produkt<i>, CR LF, Zusatz<i>
  double Preis = 0;     // unit price
  std::string Group;    // "<number>. <caption>"
  int GroupNo = 0;
  std::string ArtikelNo;

  double PosPreis() const { return Menge * Preis; }
  // Bezeichnung up to its first CR.
  std::string FirstLine() const;
};

struct OrderList {
  SellerAddress Seller;
  TDeliverAddress Deliver;   // the addresses ORDER.INI offers
  TInvoiceAddress Invoice;
  std::string Stand, Currency, PreisZusatz;
  std::string Recipients;    // [Bestellinfo] eMail, else the default address
  std::vector<OrderProduct> Products;

  // "Preisliste Stand vom <Stand> alle Preise sind in <Currency> <PreisZusatz>"
  std::string PriceListLine() const;
};

// Reads ORDER.INI. Throws OrderListError with a German message when the file
// cannot be read or a price is no number.
OrderList LoadOrderList(const std::string& fileName, const std::string& defaultOrderAddress,
                        const platform::FormatSettings& settings = platform::DefaultFormatSettings());

// The addresses the user entered last, from the sections "Lieferadresse" and
// "Rechnungsadresse" of the local settings file; false (addresses untouched)
// when the file holds neither section.
bool LoadEnteredAddresses(const std::string& localSettingsFile, TDeliverAddress& deliver,
                          TInvoiceAddress& invoice);
// Writes them there; false when the file cannot be written.
bool SaveEnteredAddresses(const std::string& localSettingsFile, const TDeliverAddress& deliver,
                          const TInvoiceAddress& invoice);

// The 1-based position of the decimal mark in a number text of unknown
// origin: with exactly one "," and exactly one ".", the later of the two;
// otherwise the "," when there is exactly one, and then, overriding it, the
// "." when there is exactly one; otherwise 0.
int FindDecimalMarkPos(std::string_view text);

// A number written with "," or "." as its decimal mark. A text holding
// exactly one "," and one "." takes the later as the decimal mark and the
// earlier as a thousands separator, whatever the settings ("1.234,50" and
// "1,234.50" are both 1234.5). Otherwise a text without the settings' decimal
// separator gets it at FindDecimalMarkPos; then the thousands separators go
// and the text is converted. False for an empty text or one that is no
// number.
bool TryStrToFloatAnySeparator(std::string_view text, double& value,
                               const platform::FormatSettings& settings = platform::DefaultFormatSettings());
// As above; 0 for an empty text or one that is no number.
double StrToFloatAnySeparator(std::string_view text,
                              const platform::FormatSettings& settings = platform::DefaultFormatSettings());

// False when the invoice address's Vorname, Name, Zusatz, Strasse, Land, PLZ
// and Ort are all empty; otherwise whether any of them differs from the
// delivery address's. Telephone, fax and e-mail do not count.
bool InvoiceAddressDiffers(const TDeliverAddress& deliver, const TInvoiceAddress& invoice);

// Everything the mailed and the printed order show.
struct OrderData {
  SellerAddress Seller;
  TDeliverAddress Deliver;
  TInvoiceAddress Invoice;
  bool InvoiceDiffers = false;
  std::string Date;           // today in the short date format
  std::string PriceListLine;
  std::vector<OrderProduct> Ordered;  // the products with a quantity

  double Total() const;
};

// The price notes under the order, in mail and print alike (the empty one
// stands between the two sentences).
inline constexpr const char* kOrderPriceNotes[] = {
    "Alle Preise sind Nettopreise und verstehen sich zuzüglich der gesetzlichen Mehrwertsteuer",
    "und der Versandkosten. Preisänderungen und Irrtümer sind vorbehalten.",
    "",
    "Sollten sich gegenüber diesen Preisen Preisänderungen ergeben haben, werden wir",
    "Sie auf jeden Fall darüber informieren, bevor diese Lieferung abgesandt wird.",
};

// The mail text of the order, lines ended by CR LF.
std::string BuildOrderText(const OrderData& order,
                           const platform::FormatSettings& settings = platform::DefaultFormatSettings());

// A number with two decimals and the settings' decimal separator,
// right-aligned in `width` characters ("%6.2f").
std::string FixedTwo(double value, int width,
                     const platform::FormatSettings& settings = platform::DefaultFormatSettings());

// The texts of the sender line: Name, Zusatz, Strasse and "PLZ Ort" joined
// with " · ".
std::string SenderLine(const TDeliverAddress& deliver);

}  // namespace varnis::service
