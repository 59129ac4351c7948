/*
 * Builds and fills the memory tables that the window tests browse. The constructor gives each
 * table its fields and opens it before adding rows. AddNode and AddSymbol turn their arguments
 * into one row and pass it to AddRow. Tree rows name their parent in PID, with "0" at the top, and
 * a parent is added before its children. Caches hands out pointers to the fixture's own tables, so
 * the fixture must outlive their users.
 */
#include "app/tests/catalogue_fixture.h"

namespace varnis::app::test {

using platform::TFieldType;
using platform::TMemoryTable;

namespace {

// Numbers the fields from 1 in list order. TEXTMEMO becomes a memo field with size 0, any other
// name a string of size 120.
void Fields(TMemoryTable& table, const std::vector<std::string>& names) {
  int number = 1;
  for (const std::string& name : names)
    table.FieldDefs().Add(number++, name, name == "TEXTMEMO" ? TFieldType::ftMemo : TFieldType::ftString,
                          name == "TEXTMEMO" ? 0 : 120, false);
  table.Open();
}

}  // namespace

TCatalogueFixture::TCatalogueFixture() {
  for (TMemoryTable* t : {&GK, &UN}) Fields(*t, {"ID", "AID", "PID", "TT", "OZ", "TextDat", "TEXTMEMO", "UID"});
  Fields(AT, {"ID", "PID", "TextDat"});
  Fields(SY, {"ID", "PID", "TextDat", "PICPATH"});
  Fields(BETemp, {"ID", "PID", "BES", "BGVLink"});
  Fields(RGTemp, {"ID", "PID", "RGW", "ORD", "BGVLink"});
  Fields(ADTemp, {"ID", "COMPANY_NAME", "CITY", "STREET", "ZIP"});

  // Hazard catalogue 51 (delivered) with one own trade inside it, and the
  // own database 11.
  AddNode(GK, "900051000001", "0", "D", "510000000000000", "Hochbau", "Datenbank Hochbau");
  // The OZ digits give the numbering the tests expect as subtitle: after the leading 51,
  // 510010010000000 reads 001, 001 and shows as "1.1"; the solution below ends as "1.1.1.1.a".
  AddNode(GK, "900051000002", "900051000001", "G", "510010010000000", "Maurerarbeiten", "Gewerk Maurer");
  AddNode(GK, "900051000003", "900051000002", "T", "510010010010000", "Mauern", "Tätigkeit Mauern");
  AddNode(GK, "900051000004", "900051000003", "E", "510010010010010", "Absturz", "Gefährdung Absturz");
  AddNode(GK, "900051000005", "900051000004", "L", "51001001001001a", "Geländer", "Lösung Geländer");
  AddNode(GK, "111111000001", "900051000001", "G", "510020000000000", "Eigene Arbeiten", "eigenes Gewerk");
  AddNode(GK, "111111000002", "0", "D", "520000000000000", "Eigene DB", "eigene Datenbank");

  AddNode(UN, "900061000001", "0", "D", "610000000000000", "Unterlage", "Datenbank Unterlage");
  AddNode(UN, "900061000002", "900061000001", "A", "610100000000000", "Dach", "Anlage Dach");
  AddNode(UN, "900061000003", "900061000002", "B", "610101000000000", "Dachrinne", "Bauteil Rinne");
  AddNode(UN, "900061000004", "900061000003", "R", "610101010000000", "Reinigen", "Arbeit Reinigen");
  AddNode(UN, "900061000005", "900061000004", "E", "610101010100000", "Absturz", "Gefahr Absturz");
  AddNode(UN, "900061000006", "900061000005", "L", "61010101010000a", "Anseilen", "Lösung Anseilen");

  AddRow(AT, {{"ID", "A1"}, {"PID", "0"}, {"TextDat", "Behörden"}});
  AddRow(AT, {{"ID", "A2"}, {"PID", "A1"}, {"TextDat", "Bayern"}});
  AddSymbol("S1", "0", "Symbole", "");
  AddSymbol("S2", "S1", "Warnzeichen", "");
  AddSymbol("S3", "S2", "Absturzgefahr", "Grafiken/absturz.png");

  // Two of these three texts stand in angle brackets, yet the header click test expects two
  // selected rows, so brackets alone must not mark a row as the placeholder.
  AddRow(BETemp, {{"ID", "B1"}, {"BES", "Geländer ab 1 m"}});
  AddRow(BETemp, {{"ID", "B2"}, {"BES", "<keine Bestimmung>"}});
  AddRow(BETemp, {{"ID", "B3"}, {"BES", "<zweiter Platzhalter>"}});
  AddRow(RGTemp, {{"ID", "R1"}, {"RGW", "<kein Regelwerk>"}, {"ORD", ""}});
  AddRow(RGTemp, {{"ID", "R2"}, {"RGW", "DGUV Regel"}, {"ORD", "101-038"}});
  AddRow(ADTemp, {{"ID", "D1"}, {"COMPANY_NAME", "Gewerbeaufsicht"}, {"CITY", "München"}});
  AddRow(ADTemp, {{"ID", "D2"}, {"COMPANY_NAME", "Berufsgenossenschaft"}, {"CITY", "Augsburg"}});
}

// Fields missing from `values` are left unset; a name must be one that the constructor defined for
// this table.
void TCatalogueFixture::AddRow(TMemoryTable& table, const std::vector<std::pair<std::string, std::string>>& values) {
  table.Append();
  for (const auto& [field, value] : values) table.FieldByName(field).SetAsString(value);
  table.Post();
}

// AID is the ID without its first six characters: "900051000004" gives "000004". An ID shorter
// than six characters makes substr throw. Own and delivered rows may share an AID.
void TCatalogueFixture::AddNode(TMemoryTable& table, const std::string& id, const std::string& pid,
                                const std::string& tt, const std::string& oz, const std::string& text,
                                const std::string& memo) {
  AddRow(table, {{"ID", id}, {"AID", id.substr(6)}, {"PID", pid}, {"TT", tt}, {"OZ", oz}, {"TextDat", text},
                 {"TEXTMEMO", memo}});
}

void TCatalogueFixture::AddSymbol(const std::string& id, const std::string& pid, const std::string& text,
                                  const std::string& path) {
  AddRow(SY, {{"ID", id}, {"PID", pid}, {"TextDat", text}, {"PICPATH", path}});
}

TCatalogueCaches TCatalogueFixture::Caches() {
  TCatalogueCaches caches;
  caches.GK = &GK;
  caches.UN = &UN;
  caches.AT = &AT;
  caches.SY = &SY;
  caches.BETemp = &BETemp;
  caches.RGTemp = &RGTemp;
  caches.ADTemp = &ADTemp;
  caches.DBDataPath = dataPath;
  return caches;
}

// The message hook keeps a reference to `messages`, so the list must outlive the hooks and any
// copy of them.
TMainWindowHooks QuietWindowHooks(QStringList& messages) {
  TMainWindowHooks hooks;
  hooks.message = [&messages](const QString& text) { messages << text; };
  hooks.arguments = {QStringLiteral("varnis4")};
  hooks.saveSettings = [](TOT_Einstellungen&) {};
  return hooks;
}

}  // namespace varnis::app::test
