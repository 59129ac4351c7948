/*
 * Pins down how the exchange records behave as byte streams and as delimited text. The stream
 * tests compare WriteExchange output with literal bytes, send filled records through WriteExchange
 * and ReadExchange, and require ComponentStreamError for input that is cut short, foreign or too
 * large. The remaining tests follow text into lookups: lines are split into fields,
 * SplitProjectAddresses turns a role's text into address entries, and the Get and Format methods
 * are queried afterwards. Each test builds its own records, so no state passes between them.
 */
#include "app/exchange.h"

#include <gtest/gtest.h>

namespace varnis::app {
namespace {

using platform::ComponentStreamError;

// Encodes a text as one length byte followed by its bytes, the form used for class names, property
// names and short values. The length counts bytes, not characters, and fits only up to 255; a
// longer text needs the four-byte form spelled out in the golden test.
std::string Short(std::string_view s) { return std::string(1, static_cast<char>(s.size())) + std::string(s); }

// ---- streams ----------------------------------------------------------------

TEST(ExchangeStream, EmptyRecordHoldsOnlyHeaderAndEndMarkers) {
  // The empty Short is the component's name. Of the two closing zero bytes, the first ends the
  // property list and the second ends the list of children.
  EXPECT_EQ(WriteExchange(TOT_SiGeExchange()), "TPF0" + Short("TOT_SiGeExchange") + Short("") + std::string(2, '\0'));
}

TEST(ExchangeStream, GoldenBytesOfFloatsLongTextsAndUmlauts) {
  TOT_SymbolExchange symbol;
  symbol.Height = 50;  // Width 0 (automatic) is the default and not written
  // Type byte 5 introduces a ten-byte extended float, low byte first. 50 is 1.5625 * 2^5, so the
  // top mantissa byte is 0xC8 (200/128) and the exponent is 16383 + 5 = 0x4004, stored as 04 40.
  // The explicit length 11 keeps the embedded zero bytes, at which a plain literal would end.
  EXPECT_EQ(WriteExchange(symbol), "TPF0" + Short("TOT_SymbolExchange") + Short("") + Short("Height") +
                                       std::string("\x05\0\0\0\0\0\0\0\xC8\x04\x40", 11) + std::string(2, '\0'));

  TOT_SiGeExchange sige;
  sige.Gefahr = "Gefährdung";
  sige.Loesung = std::string(300, 'x');
  // Two string forms appear here. Type 6 has a one-byte length, and the umlaut travels as the
  // single byte E4, so the value is 10 bytes long. 300 bytes do not fit such a length, so type
  // 0x0C carries four length bytes, low byte first: 2C 01 00 00 is 0x12C = 300. Fields left empty
  // are not written at all.
  EXPECT_EQ(WriteExchange(sige), "TPF0" + Short("TOT_SiGeExchange") + Short("") + Short("Gefahr") + "\x06" +
                                     Short("Gef\xE4hrdung") + Short("Loesung") +
                                     std::string("\x0C\x2C\x01\0\0", 5) + std::string(300, 'x') +
                                     std::string(2, '\0'));
}

TEST(ExchangeStream, EveryRecordComesBackWithItsUmlauts) {
  const std::string u = "Größe über Maß ";
  TOT_SiGeExchange sige;
  // Each field gets a different ending, so a value that comes back under the wrong property is
  // noticed.
  for (std::string* s : {&sige.Gewerk, &sige.Taetig, &sige.Gefahr, &sige.Loesung, &sige.Bestimm, &sige.RgwOrd,
                         &sige.LTGewerk, &sige.LTTaetig, &sige.LTGefahr, &sige.LTLoesung})
    *s = u + std::to_string(s - &sige.Gewerk);
  TOT_SiGeExchange sigeBack;
  ReadExchange(WriteExchange(sige), sigeBack);
  // Writing the copy again compares all written fields at once. A field the writer left out would
  // be absent on both sides, which is why single fields are also compared directly.
  EXPECT_EQ(WriteExchange(sigeBack), WriteExchange(sige));
  EXPECT_EQ(sigeBack.LTLoesung, sige.LTLoesung);
  EXPECT_EQ(sigeBack.Gewerk, u + "0");

  TOT_UnterExchange unter;
  for (std::string* s : {&unter.Anlage, &unter.Bauteil, &unter.Arbeit, &unter.Gefahr, &unter.Loesung,
                         &unter.LTAnlage, &unter.LTBauteil, &unter.LTArbeit, &unter.LTGefahr, &unter.LTLoesung})
    *s = u + std::to_string(s - &unter.Anlage);
  TOT_UnterExchange unterBack;
  ReadExchange(WriteExchange(unter), unterBack);
  EXPECT_EQ(WriteExchange(unterBack), WriteExchange(unter));
  EXPECT_EQ(unterBack.LTLoesung, unter.LTLoesung);

  TOT_SymbolExchange symbol;
  symbol.DBName = "Bäume";
  symbol.Group = "Schilder ü";
  symbol.SYName = "Straßenschild";
  symbol.FilePath = "/daten/Symbole/Öl/";
  symbol.FileName = "Straße.png";
  symbol.Height = 12.5;
  symbol.Width = 0.1;
  TOT_SymbolExchange symbolBack;
  ReadExchange(WriteExchange(symbol), symbolBack);
  EXPECT_EQ(symbolBack.FileName, symbol.FileName);
  EXPECT_EQ(symbolBack.FilePath, symbol.FilePath);
  EXPECT_EQ(symbolBack.Height, 12.5);
  EXPECT_EQ(symbolBack.Width, 0.1);  // the extended form holds a double exactly

  TOT_ProjectDataExchange project;
  // These quotation marks do not exist in Latin-1, so an encoding limited to that set would lose
  // them even though the umlauts survived.
  project.ProjectTitle = "Neubau Kita „Sonnenblume“";
  project.StartDate = "01.03.2027";
  project.AdrOwner = "1;Gemeinde Süd\r\n2;Bürgeramt";
  project.AdrSiGeKo = "1;Müller";
  // The two lines of AdrOwner become two entries. AdrSiGeKo is filled but not split, so it adds
  // nothing to the count of 2 expected after reading.
  SplitProjectAddresses(project, "AdrOwner");
  TOT_ProjectDataExchange projectBack;
  ReadExchange(WriteExchange(project), projectBack);
  EXPECT_EQ(projectBack.ProjectTitle, project.ProjectTitle);
  EXPECT_EQ(projectBack.AdrOwner, project.AdrOwner);
  EXPECT_EQ(projectBack.AdrSiGeKo, project.AdrSiGeKo);
  ASSERT_EQ(projectBack.Addresses.size(), 2u);  // only the role names travel
  EXPECT_EQ(projectBack.Addresses[1].role, "AdrOwner");
  EXPECT_TRUE(projectBack.Addresses[1].fields.empty());

  TOT_SiGeInfoDataExchange info;
  // Separators and quotes inside an entry must survive unchanged: the stream carries whole lines,
  // and splitting happens only when a field is asked for.
  info.SiGeInfoList = {"a;Übung;\"x y\"", "zweite Zeile ä"};
  TOT_SiGeInfoDataExchange infoBack;
  ReadExchange(WriteExchange(info), infoBack);
  EXPECT_EQ(infoBack.SiGeInfoList, info.SiGeInfoList);
}

TEST(ExchangeStream, AMissingAddressListReadsAsEmpty) {
  TOT_ProjectDataExchange project;
  project.Addresses.push_back({"AdrOwner", {"x"}});
  ReadExchange("TPF0" + Short("TOT_ProjectDataExchange") + Short("") + Short("ProjectTitle") + "\x06" + Short("P") +
                   std::string(2, '\0'),
               project);
  EXPECT_EQ(project.ProjectTitle, "P");
  // Once the entries are gone, even index 0 of a role gives kNoAddressData, which differs from the
  // empty text returned for a missing field of an existing address.
  project.Clear();
  EXPECT_TRUE(project.Addresses.empty());
  EXPECT_EQ(project.GetAddressField("AdrOwner", 0, 1), kNoAddressData);
}

TEST(ExchangeStream, ReceivedStreamsAreCheckedBeforeAnythingIsMade) {
  TOT_SiGeExchange sige;
  sige.Gefahr = "Absturz";
  const std::string good = WriteExchange(sige);
  // Every truncation is an error, never a crash or a partial success.
  for (std::size_t cut = 0; cut < good.size(); ++cut) {
    // A fresh record for every length keeps one failed read from influencing the next.
    TOT_SiGeExchange back;
    EXPECT_THROW(ReadExchange(good.substr(0, cut), back), ComponentStreamError) << cut;
  }
  struct Case {
    const char* name;
    std::string stream;
  };
  // Stops right after the empty component name, so each case continues with its own property list.
  const std::string head = "TPF0" + Short("TOT_SiGeExchange") + Short("");
  // Each stream should fail for the one reason it is named after. The child case, for example, is
  // otherwise complete: one zero ends the outer properties, and the last three end the child's
  // properties, the child's children and the outer children. The long string announces 0x7FFFFFFF
  // bytes but only three follow, and the last case exceeds the cap by exactly the length of the
  // good stream.
  const Case cases[] = {
      {"another class", WriteExchange(TOT_UnterExchange())},
      {"unknown class", "TPF0" + Short("TFormular") + Short("") + std::string(2, '\0')},
      {"unknown property", head + Short("Passwort") + "\x06" + Short("x") + std::string(2, '\0')},
      {"child component", head + '\0' + Short("TOT_SiGeExchange") + Short("") + std::string(3, '\0')},
      {"long string beyond the end", head + Short("Gefahr") + std::string("\x0C\xFF\xFF\xFF\x7F", 5) + "abc"},
      {"over the size cap", good + std::string(kMaxExchangeStreamBytes, '\0')},
  };
  for (const Case& c : cases) {
    TOT_SiGeExchange back;
    EXPECT_THROW(ReadExchange(c.stream, back), ComponentStreamError) << c.name;
  }
}

// ---- delimited text ---------------------------------------------------------

TEST(DelimitedText, SplitsAsTheClassicStringList) {
  struct Case {
    const char* text;
    std::vector<std::string> fields;
  };
  // Blanks and tabs separate fields just as semicolons do, unless quoted, while blanks around a
  // semicolon add no empty fields. A trailing semicolon yields one more empty field, but empty
  // text yields none. Inside quotes a doubled quote stands for one, a missing closing quote is
  // tolerated up to the end of the text, and whatever follows a closing quote starts a new field.
  const Case cases[] = {
      {"", {}},
      {"a;b;c", {"a", "b", "c"}},
      {"a;;b", {"a", "", "b"}},
      {"a;", {"a", ""}},
      {"  a ; b  ", {"a", "b"}},
      {"Am Alten Weg 3;Berlin", {"Am", "Alten", "Weg", "3", "Berlin"}},  // blanks split
      {"\"Am Alten Weg 3\";Berlin", {"Am Alten Weg 3", "Berlin"}},
      {"\"Sag \"\"Hallo\"\"\";x", {"Sag \"Hallo\"", "x"}},
      {"\"offen", {"offen"}},
      {"\"a\"b;c", {"a", "b", "c"}},
      {"Müller;Straße", {"Müller", "Straße"}},
      {"a\tb", {"a", "b"}},
  };
  for (const Case& c : cases) EXPECT_EQ(SplitDelimitedText(c.text), c.fields) << c.text;
  // The length 7 keeps the zero byte in the string; splitting stops there, so c and d are dropped.
  EXPECT_EQ(SplitDelimitedText(std::string("a;b\0c;d", 7)), (std::vector<std::string>{"a", "b"}));
}

TEST(DelimitedText, LinesEndAtAnyLineBreak) {
  // A carriage return plus line feed counts as one break, otherwise an empty line would appear
  // between a and b. A break at the very end opens no further line, whereas an empty line in the
  // middle is kept.
  EXPECT_EQ(TextLines("a\r\nb\nc\rd"), (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_EQ(TextLines("a\r\n"), (std::vector<std::string>{"a"}));
  EXPECT_EQ(TextLines("a\n\nb"), (std::vector<std::string>{"a", "", "b"}));
  EXPECT_TRUE(TextLines("").empty());
}

// ---- project addresses ------------------------------------------------------

void FillProject(TOT_ProjectDataExchange& p, bool ownerLast) {
  p.AdrProject = "0;\"Baustelle Nord\";;\"Hafenstr. 1\";20457;Hamburg";
  p.AdrOwner = "0;Erster Bauherr\r\n0;\"Zweiter Bauherr\";Abteilung";
  // Leaving this role empty makes AdrOwner the last role with entries, which changes the answer
  // for an index past its final address.
  if (!ownerLast) p.AdrSiGeKo = "0;Koordinatorin";
  for (const char* role : kAddressRoles)
    if (!AddressText(p, role)->empty()) SplitProjectAddresses(p, role);
}

TEST(ProjectAddresses, FieldsByRoleIndexAndNumber) {
  TOT_ProjectDataExchange last, followed;
  FillProject(last, true);
  FillProject(followed, false);
  struct Case {
    const TOT_ProjectDataExchange* data;
    const char* role;
    int index, field;
    const char* value;
  };
  // Field numbers start at 0, so the name is field 1. Past the end of AdrOwner, index 2 gives
  // kNoAddressData when no role follows, but empty text when AdrSiGeKo does. Role names match
  // regardless of case.
  const Case cases[] = {
      {&last, "AdrOwner", 0, 1, "Erster"},  // unquoted blank splits
      {&last, "AdrOwner", 1, 1, "Zweiter Bauherr"},
      {&last, "adrowner", 1, 2, "Abteilung"},
      {&last, "AdrOwner", 1, 3, ""},     // beyond the fields
      {&last, "AdrOwner", 2, 1, kNoAddressData},  // AdrOwner is the last role
      {&followed, "AdrOwner", 2, 1, ""},          // another role follows
      {&last, "AdrSiGeKo", 0, 1, kNoAddressData},
      {&followed, "AdrSiGeKo", 0, 1, "Koordinatorin"},
      {&last, "AdrProject", 0, 5, "Hamburg"},
      {&last, "AdrProject", 0, 255, ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.data->GetAddressField(c.role, c.index, c.field), c.value) << c.role << " " << c.index << " " << c.field;
}

TEST(ProjectAddresses, FormatAddressBuildsTheBlock) {
  auto line = [](std::vector<std::pair<int, std::string>> set) {
    // Slots 0 to 22, since 22 is the highest field number used below; a larger number in a case
    // would write past the vector.
    std::vector<std::string> f(23);
    // Quoting keeps a value such as "Ring 2" in one field. Quotes inside a value are not doubled,
    // so the cases must not contain any.
    for (auto& [n, v] : set) f[static_cast<std::size_t>(n)] = "\"" + v + "\"";
    std::string text;
    for (std::size_t i = 0; i < f.size(); ++i) text += (i ? ";" : "") + (f[i].empty() ? "\"\"" : f[i]);
    return text;
  };
  struct Case {
    const char* name;
    std::string line;
    const char* block;
  };
  // Every line of the block ends in a carriage return, including the last. Fields 4 and 5 share a
  // line, and a postcode is dropped when the town is missing. Fields 19, 21 and 1 are joined by
  // blanks, giving "Frau Dr. Lang". A street and town without a name produce no block at all.
  const Case cases[] = {
      {"name, street, town", line({{1, "Meier GmbH"}, {3, "Ring 2"}, {4, "10115"}, {5, "Berlin"}}),
       "Meier GmbH\rRing 2\r10115 Berlin\r"},
      {"second name line", line({{1, "Meier GmbH"}, {2, "Bauabteilung"}}), "Meier GmbH\rBauabteilung\r"},
      {"field 22 first, then title and name", line({{22, "Stadt Köln"}, {19, "Frau"}, {21, "Dr."}, {1, "Lang"}}),
       "Stadt Köln\rFrau Dr. Lang\r"},
      {"town without postcode", line({{1, "X"}, {5, "Bonn"}}), "X\rBonn\r"},
      {"postcode without town", line({{1, "X"}, {4, "53111"}}), "X\r"},
      {"no name", line({{3, "Ring 2"}, {5, "Berlin"}}), ""},
  };
  for (const Case& c : cases) {
    TOT_ProjectDataExchange p;
    p.AdrOwner = c.line;
    SplitProjectAddresses(p, "AdrOwner");
    EXPECT_EQ(p.FormatAddress("AdrOwner", 0), c.block) << c.name;
  }
}

// ---- information data -------------------------------------------------------

TEST(SiGeInfo, FieldsAndTheRestFromFieldSix) {
  TOT_SiGeInfoDataExchange info;
  info.SiGeInfoList = {"0;1;2;3;4;5;6;7;\"8 9\"", "a;b"};
  struct Case {
    int index, field;
    const char* value;
  };
  // Field 6 is special: it returns everything from there on, unquoted and with a semicolon after
  // each part, hence "6;7;8 9;". Field 8 still returns its own value alone. An entry too short for
  // field 6 gives empty text, and an index outside the list, negative ones included, gives
  // kNoSiGeData.
  const Case cases[] = {
      {0, 0, "0"}, {0, 5, "5"}, {0, 6, "6;7;8 9;"}, {0, 8, "8 9"}, {1, 6, ""}, {1, 1, "b"},
      {2, 0, kNoSiGeData}, {-1, 0, kNoSiGeData},
  };
  for (const Case& c : cases) EXPECT_EQ(info.GetSiGeInfoField(c.index, c.field), c.value) << c.index << " " << c.field;
  // Other field numbers past the end throw, unlike in GetAddressField: entry 1 has only fields 0
  // and 1, and entry 0 ends at field 8.
  EXPECT_THROW(info.GetSiGeInfoField(1, 2), std::out_of_range);
  EXPECT_THROW(info.GetSiGeInfoField(0, 9), std::out_of_range);
}

}  // namespace
}  // namespace varnis::app
