/*
 * Turns exchange records into component streams and back, and cuts their multi-line address and
 * information texts into fields that callers ask for by number. Registration with the platform's
 * streaming runs once, on the first write or read or by an explicit call. For addresses,
 * SplitProjectAddresses takes the text of one role, breaks it into lines and fields and appends
 * these to Addresses; GetAddressField and FormatAddress then work on that list. Information lines
 * are kept whole and split anew on each query.
 */
#include "app/exchange.h"

#include <mutex>
#include <stdexcept>

namespace varnis::app {

using platform::ComponentClass;
using platform::FieldProperty;
using platform::PropertyInfo;
using platform::PropertyKind;
using platform::PropertyValue;

namespace {

// Leaves bytes outside A to Z alone, whatever the locale, so role names with umlauts match only
// when those bytes are identical.
char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  return true;
}

// Blanks and control characters, which separate fields outside quotes.
bool IsBlank(char c) { return static_cast<unsigned char>(c) <= ' '; }

template <class C>
PropertyInfo Text(const char* name, std::string C::*field) {
  return FieldProperty<C>(name, PropertyKind::kString, field);
}

// C must be default constructible: one throwaway instance supplies the class name, and create
// makes empty instances in the same way.
template <class C>
void Register(std::vector<PropertyInfo> properties) {
  ComponentClass cls;
  cls.name = C().ClassName();
  cls.create = [] { return std::make_unique<C>(); };
  cls.properties = std::move(properties);
  platform::RegisterComponentClass(std::move(cls));
}

// Addresses streams its role names; read back, each name is an entry
// without fields.
PropertyInfo AddressesProperty() {
  PropertyInfo p;
  p.name = "Addresses";
  p.kind = PropertyKind::kStringList;
  // The cast is unchecked, so this property may be registered for TOT_ProjectDataExchange only.
  p.get = [](const platform::Component& c) -> PropertyValue {
    std::vector<std::string> roles;
    for (const auto& entry : static_cast<const TOT_ProjectDataExchange&>(c).Addresses) roles.push_back(entry.role);
    return roles;
  };
  p.set = [](platform::Component& c, PropertyValue v) {
    auto& entries = static_cast<TOT_ProjectDataExchange&>(c).Addresses;
    entries.clear();
    for (auto& role : std::get<std::vector<std::string>>(v)) entries.push_back({std::move(role), {}});
  };
  return p;
}

// The property names are literals of their own, so renaming a member does not change the name it
// is registered under.
void RegisterAll() {
  using S = TOT_SiGeExchange;
  Register<S>({Text("Gewerk", &S::Gewerk), Text("Taetig", &S::Taetig), Text("Gefahr", &S::Gefahr),
               Text("Loesung", &S::Loesung), Text("Bestimm", &S::Bestimm), Text("RgwOrd", &S::RgwOrd),
               Text("LTGewerk", &S::LTGewerk), Text("LTTaetig", &S::LTTaetig), Text("LTGefahr", &S::LTGefahr),
               Text("LTLoesung", &S::LTLoesung)});
  using U = TOT_UnterExchange;
  Register<U>({Text("Anlage", &U::Anlage), Text("Bauteil", &U::Bauteil), Text("Arbeit", &U::Arbeit),
               Text("Gefahr", &U::Gefahr), Text("Loesung", &U::Loesung), Text("LTAnlage", &U::LTAnlage),
               Text("LTBauteil", &U::LTBauteil), Text("LTArbeit", &U::LTArbeit), Text("LTGefahr", &U::LTGefahr),
               Text("LTLoesung", &U::LTLoesung)});
  using Y = TOT_SymbolExchange;
  Register<Y>({Text("DBName", &Y::DBName), Text("Group", &Y::Group), Text("SYName", &Y::SYName),
               Text("FilePath", &Y::FilePath), Text("FileName", &Y::FileName),
               FieldProperty<Y>("Height", PropertyKind::kFloat, &Y::Height),
               FieldProperty<Y>("Width", PropertyKind::kFloat, &Y::Width)});
  using P = TOT_ProjectDataExchange;
  Register<P>({Text("ProjectTitle", &P::ProjectTitle), Text("StartDate", &P::StartDate),
               Text("EndDate", &P::EndDate), Text("AdrProject", &P::AdrProject), Text("AdrOwner", &P::AdrOwner),
               Text("AdrOrderer", &P::AdrOrderer), Text("AdrSiGeKo", &P::AdrSiGeKo),
               Text("AdrContractor", &P::AdrContractor), Text("AdrSupervisor", &P::AdrSupervisor),
               Text("AdrFirevisor", &P::AdrFirevisor), AddressesProperty()});
  using I = TOT_SiGeInfoDataExchange;
  Register<I>({FieldProperty<I>("SiGeInfoList", PropertyKind::kStringList, &I::SiGeInfoList)});
}

}  // namespace

void RegisterExchangeClasses() {
  static std::once_flag once;
  // If RegisterAll throws, the flag stays unset and the next call tries again.
  std::call_once(once, RegisterAll);
}

std::string WriteExchange(const platform::Component& record) {
  RegisterExchangeClasses();
  return platform::WriteComponent(record);
}

void ReadExchange(std::string_view stream, platform::Component& record) {
  RegisterExchangeClasses();
  // Checked before parsing, so an oversized stream leaves the record untouched; exactly the limit
  // is still accepted.
  if (stream.size() > kMaxExchangeStreamBytes)
    throw platform::ComponentStreamError(kMaxExchangeStreamBytes, "stream of " + std::to_string(stream.size()) +
                                                                      " bytes is larger than the exchange allows");
  platform::ReadSingleComponent(stream, record);
}

// ---- delimited text ------------------------------------------------------------

std::vector<std::string> SplitDelimitedText(std::string_view text, char delimiter, char quote) {
  // A zero byte ends the text, as it ended the classic string.
  text = text.substr(0, text.find('\0'));
  std::vector<std::string> fields;
  std::size_t p = 0;
  const std::size_t n = text.size();
  while (p < n && IsBlank(text[p])) ++p;
  // With ; as delimiter and " as quote, a;"b;c"; gives a, b;c and an empty field, and a;;b gives
  // a, an empty field and b. Blanks separate too: a b gives two fields. Text of blanks alone gives
  // none.
  while (p < n) {
    std::string field;
    if (text[p] == quote) {
      // Up to the closing quote; a doubled quote stands for one.
      ++p;
      // Blanks and delimiters are plain content here. Without a closing quote the field runs to
      // the end of the text.
      while (p < n) {
        if (text[p] == quote) {
          if (p + 1 < n && text[p + 1] == quote) {
            field.push_back(quote);
            p += 2;
            continue;
          }
          ++p;
          break;
        }
        field.push_back(text[p++]);
      }
    } else {
      // A quote inside an unquoted field is an ordinary character. The field may have length zero
      // when p already stands on a delimiter.
      const std::size_t start = p;
      while (p < n && !IsBlank(text[p]) && text[p] != delimiter) ++p;
      field.assign(text.substr(start, p - start));
    }
    fields.push_back(std::move(field));
    while (p < n && IsBlank(text[p])) ++p;
    if (p < n && text[p] == delimiter) {
      // The loop ends with the text, so the empty field after a final delimiter has to be added
      // here.
      if (p + 1 == n) fields.emplace_back();
      do {
        ++p;
      } while (p < n && IsBlank(text[p]));
    }
  }
  return fields;
}

std::vector<std::string> TextLines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // CR, LF and CR LF each end one line. Empty lines in between are kept, while a break at the
    // very end adds none: "a\r\n\nb\n" gives a, an empty line and b.
    if (text[i] != '\r' && text[i] != '\n') continue;
    lines.emplace_back(text.substr(start, i - start));
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    start = i + 1;
  }
  if (start < text.size()) lines.emplace_back(text.substr(start));
  return lines;
}

// ---- project data --------------------------------------------------------------

void TOT_ProjectDataExchange::Clear() {
  // A new text member has to be added to this list as well, or it keeps its old value after Clear.
  for (std::string* text : {&ProjectTitle, &StartDate, &EndDate, &AdrProject, &AdrOwner, &AdrOrderer, &AdrSiGeKo,
                            &AdrContractor, &AdrSupervisor, &AdrFirevisor})
    text->clear();
  Addresses.clear();
}

// Index counts on from the first entry of the role, so the entries of one role must stand
// together. With roles A, A, B, asking for A with Index 1 reads the second entry, Index 2 lands on
// B and gives an empty string, and Index 3 gives kNoAddressData.
std::string TOT_ProjectDataExchange::GetAddressField(std::string_view Role, int Index, int FieldNo) const {
  std::size_t first = 0;
  while (first < Addresses.size() && !EqualsNoCase(Addresses[first].role, Role)) ++first;
  if (first == Addresses.size() || Index < 0 || first + static_cast<std::size_t>(Index) >= Addresses.size())
    return kNoAddressData;
  const TAddressEntry& entry = Addresses[first + static_cast<std::size_t>(Index)];
  if (!EqualsNoCase(entry.role, Role)) return {};
  // A line yields only as many fields as it contains, so a missing field reads as empty.
  if (FieldNo < 0 || static_cast<std::size_t>(FieldNo) >= entry.fields.size()) return {};
  return entry.fields[static_cast<std::size_t>(FieldNo)];
}

std::string TOT_ProjectDataExchange::FormatAddress(std::string_view Role, int Index) const {
  auto field = [&](int n) { return GetAddressField(Role, Index, n); };
  std::string value;
  bool nameDone = false;
  // Field 22 leads if filled, otherwise field 1 does; if both are empty the result stays empty,
  // since later parts need a started value.
  if (const std::string f22 = field(22); !f22.empty()) {
    value = f22 + '\r';
  } else if (const std::string f1 = field(1); !f1.empty()) {
    value = f1 + '\r';
    nameDone = true;
  }
  if (!value.empty() && !field(2).empty()) value += field(2) + '\r';
  // Reached with field 22 on top: field 1 follows field 2, preceded by fields 19 to 21. With 22=X,
  // 2=Z, 19=Dr, 1=Y the lines are X, Z, Dr Y.
  if (!nameDone && !field(1).empty()) {
    for (int n : {19, 20, 21})
      if (const std::string f = field(n); !f.empty()) value += f + ' ';
    value += field(1) + '\r';
  }
  if (!value.empty() && !field(3).empty()) value += field(3) + '\r';
  // Field 4 appears only in front of field 5 and is dropped when field 5 is empty.
  if (!value.empty() && !field(5).empty()) {
    if (const std::string f4 = field(4); !f4.empty()) value += f4 + ' ';
    value += field(5) + '\r';
  }
  return value;
}

const std::string* AddressText(const TOT_ProjectDataExchange& data, std::string_view role) {
  // Must keep the order of kAddressRoles, because the position found there picks the text here.
  // The result points into data and must not outlive it.
  const std::string* texts[] = {&data.AdrProject,    &data.AdrOwner,      &data.AdrOrderer,  &data.AdrSiGeKo,
                                &data.AdrContractor, &data.AdrSupervisor, &data.AdrFirevisor};
  for (std::size_t i = 0; i < std::size(kAddressRoles); ++i)
    if (role == kAddressRoles[i]) return texts[i];
  return nullptr;
}

void SplitProjectAddresses(TOT_ProjectDataExchange& data, std::string_view role) {
  const std::string* text = AddressText(data, role);
  if (text == nullptr) return;
  // Appends without removing earlier entries, so a second call for the same role doubles them. A
  // blank line becomes an entry without fields and still counts for Index.
  for (const std::string& line : TextLines(*text)) data.Addresses.push_back({std::string(role), SplitDelimitedText(line)});
}

// ---- information data ------------------------------------------------------------

std::string TOT_SiGeInfoDataExchange::GetSiGeInfoField(int Index, int FieldNo) const {
  if (Index < 0 || static_cast<std::size_t>(Index) >= SiGeInfoList.size()) return kNoSiGeData;
  const std::vector<std::string> fields = SplitDelimitedText(SiGeInfoList[static_cast<std::size_t>(Index)]);
  // Field 6 collects everything from the seventh field on, each followed by a semicolon: x and y
  // give x;y; and a shorter line gives an empty string instead of the exception below.
  if (FieldNo == 6) {
    std::string rest;
    for (std::size_t i = 6; i < fields.size(); ++i) rest += fields[i] + ';';
    return rest;
  }
  if (FieldNo < 0 || static_cast<std::size_t>(FieldNo) >= fields.size())
    throw std::out_of_range("List index out of bounds (" + std::to_string(FieldNo) + ")");
  return fields[static_cast<std::size_t>(FieldNo)];
}

}  // namespace varnis::app
