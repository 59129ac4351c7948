/*
 * Loads a price list from an ini file, keeps the customer's typed addresses in a second ini file,
 * and turns a finished order into plain text. One field table drives the copying, testing,
 * clearing, reading and writing of addresses, so these operations cannot drift apart. Opening or
 * price errors in the price list are thrown as OrderListError, whereas the address functions
 * report failure through their bool result. Prices enter through TryStrToFloatAnySeparator and
 * leave through FixedTwo, both governed by the FormatSettings the caller passes in.
 */
#include "service/order_list.h"

#include "platform/core/ini_file.h"

#include <QString>

#include <algorithm>
#include <array>
#include <memory>
#include <charconv>
#include <cmath>
#include <numeric>

namespace varnis::service {

namespace {

// These two section names are used in both the price list and the local settings file. Changing
// one would hide addresses already saved under it.
constexpr const char* kDeliverSection = "Lieferadresse";
constexpr const char* kInvoiceSection = "Rechnungsadresse";

// The ten texts of an invoice address with their keys.
template <typename Address>
auto InvoiceFields(Address& a) {
  // The decltype yields pointers to const texts for a const address and writable ones otherwise,
  // so one table serves both reading and writing. The pointers lead into `a`, so the array must
  // not outlive it.
  return std::array<std::pair<const char*, decltype(&a.Vorname)>, 10>{{
      {"Vorname", &a.Vorname}, {"Name", &a.Name}, {"Zusatz", &a.Zusatz},
      {"Strasse", &a.Strasse}, {"Land", &a.Land}, {"PLZ", &a.PLZ}, {"Ort", &a.Ort},
      {"Telefon", &a.Telefon}, {"Fax", &a.Fax}, {"eMail", &a.eMail}}};
}

// Every field is overwritten, with a missing key giving an empty text, so nothing of the previous
// address survives. The dynamic_cast picks up the contact person only when the object really is a
// delivery address.
void ReadAddress(const platform::IniFile& ini, const char* section, TInvoiceAddress& address) {
  for (auto [key, field] : InvoiceFields(address)) *field = ini.ReadString(section, key, "");
  if (auto* deliver = dynamic_cast<TDeliverAddress*>(&address)) {
    deliver->Ansprechpartner = ini.ReadString(section, "Ansprechpartner", "");
  }
}

void WriteAddress(platform::IniFile& ini, const char* section, const TInvoiceAddress& address) {
  for (auto [key, field] : InvoiceFields(address)) ini.WriteString(section, key, *field);
  if (const auto* deliver = dynamic_cast<const TDeliverAddress*>(&address)) {
    ini.WriteString(section, "Ansprechpartner", deliver->Ansprechpartner);
  }
}

// Pads a text to `width` characters (not bytes) on the right.
std::string PadRight(const std::string& text, int width) {
  // leftJustified does not cut, so a text longer than `width` comes back whole and pushes later
  // columns to the right. Going through QString makes an umlaut count as one character although it
  // takes two bytes in UTF-8.
  return QString::fromStdString(text).leftJustified(width).toStdString();
}

std::string PadLeft(const std::string& text, int width) {
  return QString::fromStdString(text).rightJustified(width).toStdString();
}

}  // namespace

// --- Addresses -------------------------------------------------------------

void TInvoiceAddress::Assign(const TInvoiceAddress& source) {
  // Both tables list the fields in the same order, so equal indexes mean equal fields.
  auto to = InvoiceFields(*this);
  auto from = InvoiceFields(source);
  for (size_t i = 0; i < to.size(); ++i) *to[i].second = *from[i].second;
}

bool TInvoiceAddress::IsEmpty() const {
  const auto fields = InvoiceFields(*this);
  return std::all_of(fields.begin(), fields.end(), [](const auto& f) { return f.second->empty(); });
}

void TInvoiceAddress::Clear() {
  for (auto [key, field] : InvoiceFields(*this)) field->clear();
}

// When the source is a plain invoice address, the present Ansprechpartner is kept, because the
// source has none to offer.
void TDeliverAddress::Assign(const TInvoiceAddress& source) {
  TInvoiceAddress::Assign(source);
  if (const auto* deliver = dynamic_cast<const TDeliverAddress*>(&source)) {
    Ansprechpartner = deliver->Ansprechpartner;
  }
}

bool TDeliverAddress::IsEmpty() const {
  return TInvoiceAddress::IsEmpty() && Ansprechpartner.empty();
}

void TDeliverAddress::Clear() {
  TInvoiceAddress::Clear();
  Ansprechpartner.clear();
}

// --- Products and the list -------------------------------------------------

std::string OrderProduct::FirstLine() const { return Bezeichnung.substr(0, Bezeichnung.find('\r')); }

std::string OrderList::PriceListLine() const {
  return "Preisliste Stand vom " + Stand + " alle Preise sind in " + Currency + " " + PreisZusatz;
}

// Throws OrderListError when the file cannot be opened or a price is not a number; one bad price
// rejects the whole list. Other missing entries fall back to the defaults given at each read.
OrderList LoadOrderList(const std::string& fileName, const std::string& defaultOrderAddress,
                        const platform::FormatSettings& settings) {
  // Held by pointer so that the try block covers just the opening while the file stays usable
  // afterwards.
  std::unique_ptr<platform::IniFile> file;
  try {
    file = std::make_unique<platform::IniFile>(fileName);
  } catch (const platform::IniFileError& e) {
    throw OrderListError(e.what());
  }
  const platform::IniFile& ini = *file;
  OrderList list;
  SellerAddress& s = list.Seller;
  for (auto [key, field] : std::initializer_list<std::pair<const char*, std::string*>>{
           {"Name1", &s.Name1}, {"Name2", &s.Name2}, {"Strasse", &s.Strasse}, {"Ort", &s.Ort},
           {"Telefon", &s.Telefon}, {"Fax", &s.Fax}, {"eMail", &s.eMail}}) {
    *field = ini.ReadString("Adresse", key, "");
  }
  ReadAddress(ini, kDeliverSection, list.Deliver);
  ReadAddress(ini, kInvoiceSection, list.Invoice);
  list.Stand = ini.ReadString("Bestellinfo", "Stand", "<unbekannt>");
  list.Currency = ini.ReadString("Bestellinfo", "Currency", "EUR");
  list.PreisZusatz = ini.ReadString("Bestellinfo", "PreisZusatz", "+ MwSt + Porto.");
  list.Recipients = ini.ReadString("Bestellinfo", "eMail", defaultOrderAddress);

  // Products are numbered from 1 to Anzahl, with the number appended to the key, as in Preis1 or
  // Artikel1. A count of zero or less gives an empty product list.
  const int count = ini.ReadInteger("Produkte", "Anzahl", 0);
  for (int i = 1; i <= count; ++i) {
    const std::string n = std::to_string(i);
    OrderProduct p;
    p.Index = i;
    p.GroupNo = ini.ReadInteger("Produkte", "Gruppe" + n, 0);
    p.Group = std::to_string(p.GroupNo) + ". " +
              ini.ReadString("Produktgruppen", std::to_string(p.GroupNo), "");
    // The default "0" lets a product without a price entry load at price zero instead of stopping
    // the load.
    const std::string price = ini.ReadString("Produkte", "Preis" + n, "0");
    if (!TryStrToFloatAnySeparator(price, p.Preis, settings)) {
      throw OrderListError("Der Preis \"" + price + "\" des Produkts " + n + " (" +
                           ini.ReadString("Produkte", "Produkt" + n, "") +
                           ") ist keine Zahl.\r\nDatei: " + fileName);
    }
    p.ArtikelNo = ini.ReadString("Produkte", "Artikel" + n, "");
    // The line break is always inserted, even without a Zusatz, and FirstLine cuts at its '\r' to
    // get the product name alone.
    p.Bezeichnung = ini.ReadString("Produkte", "Produkt" + n, "") + "\r\n" +
                    ini.ReadString("Produkte", "Zusatz" + n, "");
    list.Products.push_back(std::move(p));
  }
  return list;
}

// On a false result for an empty file name or two absent sections, both addresses keep their
// contents. If just one section exists, both are still read, so the address without a section ends
// up empty.
bool LoadEnteredAddresses(const std::string& localSettingsFile, TDeliverAddress& deliver,
                          TInvoiceAddress& invoice) {
  if (localSettingsFile.empty()) return false;
  try {
    const platform::IniFile ini(localSettingsFile);
    if (!ini.SectionExists(kDeliverSection) && !ini.SectionExists(kInvoiceSection)) return false;
    ReadAddress(ini, kDeliverSection, deliver);
    ReadAddress(ini, kInvoiceSection, invoice);
    return true;
  } catch (const platform::IniFileError&) {
    return false;
  }
}

bool SaveEnteredAddresses(const std::string& localSettingsFile, const TDeliverAddress& deliver,
                          const TInvoiceAddress& invoice) {
  if (localSettingsFile.empty()) return false;
  try {
    platform::IniFile ini(localSettingsFile);
    WriteAddress(ini, kDeliverSection, deliver);
    WriteAddress(ini, kInvoiceSection, invoice);
    // Kept inside the try so that an IniFileError while writing the file out also becomes false.
    ini.UpdateFile();
    return true;
  } catch (const platform::IniFileError&) {
    return false;
  }
}

// --- Numbers ---------------------------------------------------------------

int FindDecimalMarkPos(std::string_view text) {
  // The result counts from 1, and 0 means no decimal mark; a failed find also becomes 0 through
  // the + 1. With one mark of each kind the later one wins: "1.234,50" has its dot at 2 and its
  // comma at 6, giving 6. A mark that occurs several times cannot be decimal, so "1.234.567" gives
  // 0.
  const auto commas = std::count(text.begin(), text.end(), ',');
  const auto dots = std::count(text.begin(), text.end(), '.');
  const int comma = static_cast<int>(text.find(',')) + 1;
  const int dot = static_cast<int>(text.find('.')) + 1;
  if (commas == 1 && dots == 1) return std::max(comma, dot);
  int pos = 0;
  if (commas == 1) pos = comma;
  if (dots == 1) pos = dot;
  return pos;
}

// Rewrites the text to the separators in `settings` before parsing. With ',' as decimal and '.' as
// thousand separator, "1,234.50" loses its comma, becomes "1234,50" and yields 1234.5, while
// "12.5" becomes "12,5".
bool TryStrToFloatAnySeparator(std::string_view text, double& value,
                               const platform::FormatSettings& settings) {
  std::string s(text);
  const bool bothMarks = std::count(s.begin(), s.end(), ',') == 1 &&
                         std::count(s.begin(), s.end(), '.') == 1;
  // Having the configured decimal separator in the text is no proof when both marks occur, since
  // it may be the grouping one; that case is therefore always examined.
  if (bothMarks || s.find(settings.decimalSeparator) == std::string::npos) {
    int pos = FindDecimalMarkPos(s);
    if (pos > 0) {
      if (bothMarks) {
        // The earlier mark groups thousands.
        const size_t other = s.find(s[pos - 1] == ',' ? '.' : ',');
        s.erase(other, 1);
        // The erased mark stood before the decimal mark, which has now moved one place left.
        --pos;
      }
      s[pos - 1] = settings.decimalSeparator;
    }
  }
  // Must follow the conversion above: with '.' as thousand separator, "12.5" would otherwise
  // shrink to "125".
  s.erase(std::remove(s.begin(), s.end(), settings.thousandSeparator), s.end());
  if (s.empty()) return false;
  return platform::TryStrToFloat(s, value, settings);
}

double StrToFloatAnySeparator(std::string_view text, const platform::FormatSettings& settings) {
  double value = 0;
  // Unreadable text gives 0, which callers cannot tell from a real zero.
  return TryStrToFloatAnySeparator(text, value, settings) ? value : 0;
}

// --- The order -------------------------------------------------------------

bool InvoiceAddressDiffers(const TDeliverAddress& deliver, const TInvoiceAddress& invoice) {
  // Only the postal fields decide; a different phone, fax or e-mail alone does not make a separate
  // invoice address. An invoice address with all of these empty counts as not differing.
  const std::string TInvoiceAddress::*postal[] = {
      &TInvoiceAddress::Vorname, &TInvoiceAddress::Name, &TInvoiceAddress::Zusatz,
      &TInvoiceAddress::Strasse, &TInvoiceAddress::Land, &TInvoiceAddress::PLZ,
      &TInvoiceAddress::Ort};
  if (std::all_of(std::begin(postal), std::end(postal),
                  [&](auto field) { return (invoice.*field).empty(); })) {
    return false;
  }
  return std::any_of(std::begin(postal), std::end(postal),
                     [&](auto field) { return invoice.*field != deliver.*field; });
}

double OrderData::Total() const {
  // The start value must be 0.0, because an int 0 would make accumulate cut every partial sum to
  // whole numbers.
  return std::accumulate(Ordered.begin(), Ordered.end(), 0.0,
                         [](double sum, const OrderProduct& p) { return sum + p.PosPreis(); });
}

// to_chars ignores the locale and writes '.', which is then replaced by the configured separator;
// no thousands are grouped. With ',' and width 8, 1234.5 becomes " 1234,50".
std::string FixedTwo(double value, int width, const platform::FormatSettings& settings) {
  char buffer[64];
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 2);
  std::string text(buffer, result.ptr);
  std::replace(text.begin(), text.end(), '.', settings.decimalSeparator);
  return PadLeft(text, width);
}

std::string SenderLine(const TDeliverAddress& d) {
  return d.Name + " · " + d.Zusatz + " · " + d.Strasse + " · " + d.PLZ + " " + d.Ort;
}

std::string BuildOrderText(const OrderData& order, const platform::FormatSettings& settings) {
  std::vector<std::string> lines;
  const std::string indent = "   ";
  // Takes the base type, so both addresses share it and the contact person has to be added
  // separately. Empty fields keep their line.
  auto address = [&](const TInvoiceAddress& a) {
    lines.push_back(indent + a.Name + ", " + a.Vorname);
    lines.push_back(indent + a.Zusatz);
    lines.push_back(indent + a.Strasse);
    lines.push_back(indent + a.Land + "-" + a.PLZ + " " + a.Ort);
    lines.push_back(indent + "Telefon " + a.Telefon);
    lines.push_back(indent + "Fax " + a.Fax);
    lines.push_back(indent + "e-Mail " + a.eMail);
  };
  lines.push_back(order.Seller.Name1 + ", " + order.Seller.Ort);
  lines.push_back("");
  lines.push_back("Lieferanschrift:");
  address(order.Deliver);
  lines.push_back("");
  lines.push_back(indent + "Ansprechpartner : " + order.Deliver.Ansprechpartner);
  lines.push_back("");
  if (order.InvoiceDiffers) {
    lines.push_back("Rechnungsanschrift:");
    address(order.Invoice);
    lines.push_back("");
  }
  lines.push_back("Bestellung vom " + order.Date);
  lines.push_back("");
  lines.push_back(order.PriceListLine);
  lines.push_back("");
  lines.push_back(PadRight("Menge", 10) + "  " + PadRight("Bezeichnung", 50) + "   " +
                  PadRight("Einzelpreis", 15) + "  " + PadRight("Gesamtpreis", 15));
  for (const OrderProduct& p : order.Ordered) {
    lines.push_back(PadLeft(std::to_string(p.Menge), 10) + "  " + PadRight(p.FirstLine(), 50) +
                    "           " + FixedTwo(p.Preis, 6, settings) + "            " +
                    FixedTwo(p.PosPreis(), 6, settings));
    lines.push_back("            " + p.ArtikelNo);
  }
  lines.push_back("");
  // The widths add up so that the total ends below the line totals: 10+2+50+11+6+12+6 is 97 in a
  // product row, and 12+50+27+8 is 97 here. Change one row only together with the other and the
  // heading.
  lines.push_back("            " + PadRight("GESAMT NETTO", 50) + "                           " +
                  FixedTwo(order.Total(), 8, settings));
  lines.push_back("");
  for (const char* note : kOrderPriceNotes) lines.push_back(note);

  std::string text;
  for (size_t i = 0; i < lines.size(); ++i) {
    // Line breaks go between lines only, so the text does not end with one.
    if (i > 0) text += "\r\n";
    text += lines[i];
  }
  return text;
}

}  // namespace varnis::service
