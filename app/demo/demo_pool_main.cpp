// varnis_demo_pool: makes the demo data pool, a small German catalogue
// folder laid out as the program's settings expect it:
//
//   <pool>/Data            the catalogue tables (two hazard catalogues, a
//                          documentation catalogue, the own CUSTOM tables,
//                          addresses, rule index, symbols)
//   <pool>/Data/Symbole    the pictures of the delivered symbols
//   <pool>/Data/Grafiken   pictures the program adds as symbol records
//   <pool>/SysData         the RTF templates of the document assistants,
//                          the help database varnis4.oth with the context
//                          texts of the main window and the price list
//                          ORDER.INI of the order assistant
//
//   varnis_demo_pool <pool folder> <password file>
//
// The build runs it; nothing binary is kept in the sources. The content is
// fixed, so every run makes the same records. At the end the data module
// starts once on the pool, so its tables carry the structure the program
// wants: the standard indexes and, in a release build, encryption with the
// demo pool's own password, read from the password file (the build writes it
// beside the program). The pool is made under a work name and takes its
// place only when it is complete.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "app/catalogue_tables.h"
#include "app/data_module.h"
#include "app/globals.h"
#include "app/rtf_form.h"
#include "engine/components/database_component.h"
#include "engine/components/engine_component.h"
#include "engine/components/query_component.h"
#include "engine/components/session_component.h"
#include "engine/components/table_component.h"
#include "platform/core/date_time.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include "app/globals.h"
#include "help/demo_help.h"


namespace {

using varnis::platform::TFieldValue;

// Fills up with leading zeros and cuts nothing: Pad(7, 6) gives "000007", while a value with more
// digits than `width` comes back longer than asked. The max with 0 keeps the count of zeros from
// turning negative, which as a size_t would be a huge string. Meant for values from 0 up; a minus
// sign would end up behind the zeros.
std::string Pad(int64_t value, int width) {
  std::string text = std::to_string(value);
  return std::string(static_cast<size_t>(std::max(0, width - static_cast<int>(text.size()))), '0') + text;
}

// One table being filled: created from its schema, rows appended by field
// name. Automatic numbers count from 1 in a new table.
class TableWriter {
 public:
  // Leaves the table open and empty, which the counting in Add relies on. The query and the table
  // reach the database by its name, so `database` has to be open under that name before a writer
  // is made.
  TableWriter(korvex::TKORVEXDatabase& database, const std::string& prefix, const std::string& suffix)
      : name_(prefix + suffix) {
    korvex::TKORVEXQuery create;
    create.SetDatabaseName(database.DatabaseName());
    create.SetSQL(varnis::app::CreateTableStatement(prefix, name_));
    create.ExecSQL();
    table_.SetDatabaseName(database.DatabaseName());
    table_.SetTableName(name_);
    // Set while the table is still closed. Exclusive use also keeps other users from appending
    // rows, which would put count_ out of step with the engine's own numbering. The table stays
    // held until the writer is destroyed.
    table_.SetExclusive(true);
    table_.Open();
  }
  // The automatic number the next row gets.
  int64_t NextNumber() const { return count_ + 1; }
  // Appends a row; returns its automatic number (counted here).
  int64_t Add(const std::vector<std::pair<const char*, TFieldValue>>& values) {
    // Fields missing from `values` are left as the append made them. The row exists only once Post
    // succeeds; an exception before that leaves count_ as it was.
    table_.Append();
    for (const auto& [field, value] : values) table_.FieldByName(field).SetValue(value);
    table_.Post();
    return ++count_;
  }
  const std::string& Name() const { return name_; }

 private:
  std::string name_;
  korvex::TKORVEXTable table_;
  // Rows posted so far. It mirrors the table's automatic number without reading it back, which
  // holds as long as rows are added through this writer alone and none is deleted.
  int64_t count_ = 0;
};

// ---- The hazard and documentation catalogues --------------------------------------------

struct Provision {
  // The three texts go to BES, BESMEMO and BGVLink. An empty memo is written as an empty text,
  // unlike a node's memo, which is left out of the row when empty.
  const char* text;
  const char* memo;
  const char* link;
};
// Written as RGW, ORD and BGVLink below the solution that holds it. The pointers refer to string
// literals, so copying a rule into several nodes is cheap and needs no ownership.
struct Rule {
  const char* work;
  const char* ordinance;
  const char* link;
};
// One entry of a catalogue tree, held by value with its whole branch. The order of `children`
// matters twice: it decides the order numbers and, through the writing order, the IDs.
struct Node {
  // Level letter, also stored in the TT field. Hazard trees run D, G, T, E, L from the root to the
  // solution; documentation trees run D, A, B, R, E, L. ChildOz picks the digits to change by this
  // letter.
  char tt;
  std::string text;
  std::string memo;
  std::vector<Node> children;
  std::vector<Provision> provisions;  // hazards
  std::vector<Rule> rules;            // solutions
};

// Writes a catalogue tree (hazard or documentation kind). Order numbers:
// the catalogue's two digits, then the parts of the levels; every child's
// number begins with its parent's branch.
class CatalogueWriter {
 public:
  // Keeps references and pointers to the table writers, which must outlive it. `provisions` and
  // `rules` may be null only for trees whose nodes hold no provisions or rules, because Write uses
  // the pointers without a test as soon as there is one.
  CatalogueWriter(TableWriter& tree, TableWriter* provisions, TableWriter* rules, std::string idPrefix, bool hazard)
      : tree_(tree), provisions_(provisions), rules_(rules), idPrefix_(std::move(idPrefix)), hazard_(hazard) {}

  // Writes `node` below `parentId` with order number `oz`; returns its ID.
  std::string Write(const Node& node, const std::string& parentId, const std::string& oz) {
    // Taken before the row is added, so the six digits equal the automatic number the row is about
    // to get. Parents are written before their children and each branch is finished before the
    // next begins: in the building catalogue the root is 000001, the first trade 000002, its first
    // activity 000003 and the first hazard 000004.
    const std::string id = NextId(tree_);
    std::vector<std::pair<const char*, TFieldValue>> row = {
        {"ID", id}, {"PID", parentId}, {"TT", std::string(1, node.tt)}, {"OZ", oz}, {"TEXTDAT", node.text}};
    if (!node.memo.empty()) row.emplace_back("TEXTMEMO", node.memo);
    // Documentation rows only: true for hazards and solutions, false for the levels above. Hazard
    // catalogue rows leave the field unset.
    if (!hazard_) row.emplace_back("USB", node.tt == 'E' || node.tt == 'L');
    tree_.Add(row);
    for (const Provision& p : node.provisions) {
      // Provisions are numbered by their own table, so an ID is unique within one table and not
      // across them: the first provision of a catalogue has the same ID as its root node. PID is
      // what ties it to the hazard.
      provisions_->Add({{"ID", NextId(*provisions_)}, {"PID", id}, {"BES", p.text}, {"BESMEMO", p.memo},
                        {"BGVLink", p.link}});
    }
    for (const Rule& r : node.rules) {
      rules_->Add({{"ID", NextId(*rules_)}, {"PID", id}, {"RGW", r.work}, {"ORD", r.ordinance}, {"BGVLink", r.link}});
    }
    int index = 0;
    // The index starts at 1 under each parent and counts the children in list order. It takes no
    // notice of the level letter, so the children of one node should all be of one level.
    for (const Node& child : node.children) Write(child, id, ChildOz(oz, child.tt, ++index));
    return id;
  }

 private:
  // Prefix and six digits make the 12-character ID, such as "900001000004". The count lives in the
  // TableWriter, so a second CatalogueWriter on the same table with the same prefix carries on and
  // repeats no ID.
  std::string NextId(const TableWriter& table) const { return idPrefix_ + Pad(table.NextNumber(), 6); }

  // The child's number: its level's part set to `index` (a letter for a
  // solution) in the parent's number.
  std::string ChildOz(std::string oz, char tt, int index) const {
    // `oz` is a copy of the parent's number and must have 15 characters. Both kinds of catalogue
    // keep the solution in the last one, as a letter from 'a': below "010010010010010" the second
    // solution gets "01001001001001b". The letters last for 26 solutions per hazard.
    if (tt == 'L') {
      oz[14] = static_cast<char>('a' + index - 1);
      return oz;
    }
    // Hazard catalogue: trade 3-5 (and 6-8, kept at 001), activity 9-11,
    // hazard 12-14. Documentation: installation 3-4, component 5-6, work
    // 7-8, hazard 9-10.
    size_t at = 0;
    size_t width = 0;
    if (hazard_) {
      // Zero-based offsets, one less than the positions named above. The last alternative, 11, is
      // for hazards ('E'); a letter not listed would land there as well.
      at = tt == 'G' ? 2 : tt == 'T' ? 8 : 11;
      width = 3;
    } else {
      // Two digits per level here: the first work on the first component of the second
      // installation becomes "010201010000000".
      at = tt == 'A' ? 2 : tt == 'B' ? 4 : tt == 'R' ? 6 : 8;
      width = 2;
    }
    // Replaces exactly `width` characters as long as the index fits, up to 999 in a hazard
    // catalogue and 99 in documentation. A larger index would lengthen the number and shift every
    // part behind it.
    oz.replace(at, width, Pad(index, static_cast<int>(width)));
    // Done for the trade alone, since the levels below copy the parent's number and inherit the
    // part. The third trade of catalogue 02 gets "020030010000000".
    if (hazard_ && tt == 'G') oz.replace(5, 3, "001");
    return oz;
  }

  TableWriter& tree_;
  TableWriter* provisions_;
  TableWriter* rules_;
  std::string idPrefix_;
  bool hazard_;
};

// Builds a node without provisions and rules. The memo comes last, after the children, so that
// leaves and nodes without a memo can leave both out.
Node N(char tt, std::string text, std::vector<Node> children = {}, std::string memo = {}) {
  return Node{tt, std::move(text), std::move(memo), std::move(children), {}, {}};
}
// The solutions become the hazard's children and get their letters in list order, while the
// provisions go to a table of their own and take no part in the order numbers.
Node Hazard(std::string text, std::vector<Provision> provisions, std::vector<Node> solutions) {
  Node node = N('E', std::move(text), std::move(solutions));
  node.provisions = std::move(provisions);
  return node;
}
// A solution has no children; its number already uses the last character, so there is no level
// left below it.
Node Solution(std::string text, std::vector<Rule> rules, std::string memo = {}) {
  Node node = N('L', std::move(text), {}, std::move(memo));
  node.rules = std::move(rules);
  return node;
}

const Rule kScaffoldRule{"DGUV Information 201-011", "Handlungsanleitung für den Umgang mit Arbeits- und Schutzgerüsten",
                         "DGUV-I 201-011"};
const Rule kFallRule{"DGUV Regel 112-198", "Benutzung von persönlichen Schutzausrüstungen gegen Absturz",
                     "DGUV-R 112-198"};
const Rule kTrenchRule{"DIN 4124", "Baugruben und Gräben - Böschungen, Verbau, Arbeitsraumbreiten", "DIN 4124"};
const Rule kSiteRule{"DGUV Vorschrift 38", "Bauarbeiten", "DGUV-V 38"};
const Rule kLoadRule{"LasthandhabV", "Verordnung über Sicherheit und Gesundheitsschutz bei der manuellen Handhabung "
                     "von Lasten", "LasthandhabV"};
const Rule kGloveRule{"DGUV Regel 112-195", "Benutzung von Schutzhandschuhen", "DGUV-R 112-195"};
const Rule kCableRule{"DGUV Information 203-017", "Schutzmaßnahmen bei Erdarbeiten in der Nähe erdverlegter Kabel",
                      "DGUV-I 203-017"};
const Rule kSewerRule{"DGUV Regel 103-003", "Arbeiten in umschlossenen Räumen von abwassertechnischen Anlagen",
                      "DGUV-R 103-003"};

// The first branch is a fixed point: WritePool hangs an own solution below its first hazard by ID
// and order number. A node inserted before that hazard, or a third solution under it, changes what
// those two values refer to. For a longer trace, "Gerüst benutzen" is the ninth row and gets
// "010010010020000".
Node BuildingCatalogue() {
  return N('D', "Hochbau",
           {N('G', "Gerüstarbeiten",
              {N('T', "Gerüst aufbauen",
                 {Hazard("Absturz von Personen",
                         {{"Seitenschutz aus Geländer-, Zwischenholm und Bordbrett", "Gerüstlagen ab 2,00 m Höhe sind "
                           "mit dreiteiligem Seitenschutz zu sichern.", "DGUV Vorschrift 38 § 12"},
                          {"Montagesicherungsgeländer verwenden", "", "TRBS 2121 Teil 1"}},
                         {Solution("Vorlaufendes Geländer einsetzen", {kScaffoldRule}),
                          Solution("Persönliche Schutzausrüstung gegen Absturz benutzen", {kFallRule},
                                   "Nur an geprüften Anschlagpunkten anschlagen.")}),
                  Hazard("Herabfallende Gegenstände", {{"Bordbretter anbringen", "", "DGUV Vorschrift 38 § 12"}},
                         {Solution("Gefahrbereich absperren", {kSiteRule})})}),
               N('T', "Gerüst benutzen",
                 {Hazard("Überlastung der Gerüstlage", {{"Lastklasse am Gerüst kennzeichnen", "", "DIN EN 12811-1"}},
                         {Solution("Zulässige Belastung beachten", {kScaffoldRule})})})},
              "Auf-, Um- und Abbau sowie Benutzung von Gerüsten."),
            N('G', "Mauerarbeiten",
              {N('T', "Mauern von Hand",
                 {Hazard("Heben und Tragen schwerer Steine", {{"Steingewicht begrenzen", "", "LasthandhabV"}},
                         {Solution("Versetzgerät einsetzen", {kLoadRule})}),
                  Hazard("Hautkontakt mit Zementmörtel", {{"Hautschutzplan aushängen", "", "TRGS 401"}},
                         {Solution("Schutzhandschuhe tragen", {kGloveRule})})})}),
            N('G', "Betonarbeiten",
              {N('T', "Stahlbeton bewehren",
                 {Hazard("Schnittverletzung an Bewehrungsstahl", {{"Anschlusseisen sichern", "", "DGUV Vorschrift 38"}},
                         {Solution("Schutzkappen auf Anschlusseisen setzen", {kSiteRule})})})})},
           "Gefährdungen und Maßnahmen im Hochbau.");
}

// Written to tables of its own, so its IDs start again at 000001 behind the prefix "900002", and
// its order numbers start with 02 so that they stay apart from the building catalogue.
Node CivilCatalogue() {
  return N('D', "Tiefbau",
           {N('G', "Erdarbeiten",
              {N('T', "Baugrube ausheben",
                 {Hazard("Verschüttung durch abrutschendes Erdreich",
                         {{"Baugruben ab 1,25 m Tiefe sichern", "Böschen oder verbauen.", "DIN 4124"}},
                         {Solution("Böschung nach DIN 4124 anlegen", {kTrenchRule}),
                          Solution("Verbau einbringen", {kTrenchRule})}),
                  Hazard("Beschädigung von Leitungen im Erdreich", {{"Leitungsauskunft einholen", "", "DGUV Information 203-017"}},
                         {Solution("Suchschlitz von Hand ausheben", {kCableRule})})})}),
            N('G', "Kanalbau",
              {N('T', "Rohre verlegen",
                 {Hazard("Gefahrstoffe und Sauerstoffmangel im Kanal", {{"Freimessen vor dem Einstieg", "", "DGUV Regel 103-004"}},
                         {Solution("Gaswarngerät mitführen", {kSewerRule})})})}),
            N('G', "Betonbau",
              {N('T', "Ortbeton einbauen",
                 {Hazard("Hautkontakt mit Zementleim", {{"Hautschutzplan aushängen", "", "TRGS 401"}},
                         {Solution("Hautschutz nach Plan anwenden", {kGloveRule})})})})},
           "Gefährdungen und Maßnahmen im Tiefbau.");
}

// Hazards and solutions are made with N here, not with Hazard and Solution: the writer of this
// tree gets no tables for provisions and rules. The last solution ends up as "01020101010000a",
// with the characters between the hazard part and the letter staying zero.
Node DocumentationCatalogue() {
  return N('D', "Unterlage für spätere Arbeiten",
           {N('A', "Dach",
              {N('B', "Dachfläche",
                 {N('R', "Wartung der Dachentwässerung",
                    {N('E', "Absturz an der Dachkante", {N('L', "Anschlagpunkte der Dachsicherung nutzen")})})})}),
            N('A', "Fassade",
              {N('B', "Fenster",
                 {N('R', "Reinigung der Fensterflächen",
                    {N('E', "Absturz aus großer Höhe", {N('L', "Hubarbeitsbühne einsetzen")})})})})},
           "Angaben für Wartung und Instandhaltung des fertigen Bauwerks.");
}

// ---- Addresses ----------------------------------------------------------------------------------

struct State {
  // Name, capital and its postcode go into the addresses; the second city appears only as a
  // further row of the authority list.
  const char* name;
  const char* capital;
  const char* zip;
  const char* secondCity;
  const char* secondZip;
  int number;  // the federal-state number of the authority list
};
// Sorted by name, which is also the order of the tree nodes. The position in the array has nothing
// to do with `number`: Niedersachsen is kStates[8] but has number 3. WriteAddresses picks two
// entries by position, so inserting a state means adjusting those.
const State kStates[] = {
    {"Baden-Württemberg", "Stuttgart", "70173", "Karlsruhe", "76133", 8},
    {"Bayern", "München", "80331", "Nürnberg", "90402", 9},
    {"Berlin", "Berlin", "10117", "Berlin-Spandau", "13597", 11},
    {"Brandenburg", "Potsdam", "14467", "Cottbus", "03046", 12},
    {"Bremen", "Bremen", "28195", "Bremerhaven", "27568", 4},
    {"Hamburg", "Hamburg", "20095", "Hamburg-Harburg", "21073", 2},
    {"Hessen", "Wiesbaden", "65183", "Kassel", "34117", 6},
    {"Mecklenburg-Vorpommern", "Schwerin", "19053", "Rostock", "18055", 13},
    {"Niedersachsen", "Hannover", "30159", "Oldenburg", "26122", 3},
    {"Nordrhein-Westfalen", "Düsseldorf", "40213", "Köln", "50667", 5},
    {"Rheinland-Pfalz", "Mainz", "55116", "Trier", "54290", 7},
    {"Saarland", "Saarbrücken", "66111", "Neunkirchen", "66538", 10},
    {"Sachsen", "Dresden", "01067", "Leipzig", "04109", 14},
    {"Sachsen-Anhalt", "Magdeburg", "39104", "Halle (Saale)", "06108", 15},
    {"Schleswig-Holstein", "Kiel", "24103", "Lübeck", "23552", 1},
    {"Thüringen", "Erfurt", "99084", "Jena", "07743", 16},
};

std::string Slug(std::string text) {
  std::string slug;
  // Works byte by byte on UTF-8. Both bytes of an umlaut match no branch and drop out, as do
  // brackets and dots: "Baden-Württemberg" becomes "baden-wrttemberg".
  for (unsigned char c : text) {
    if (c >= 'A' && c <= 'Z') slug += static_cast<char>(c + 32);
    else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) slug += static_cast<char>(c);
    else if (c == ' ' || c == '-') slug += '-';
  }
  return slug;
}

void WriteAddresses(korvex::TKORVEXDatabase& database, const std::string& suffix) {
  // All four tables stay open together because their rows refer to each other: a link needs the
  // number of a tree node and of an address, and an authority row the DSNR of an address.
  TableWriter tree(database, "AT", suffix);
  TableWriter links(database, "AC", suffix);
  TableWriter addresses(database, "AD", suffix);
  TableWriter authorities(database, "AL", suffix);
  const double modified = *varnis::platform::EncodeDate(2026, 1, 15);
  // PID 0 marks a top node. Parents are added first because Add returns the number the children
  // need; here the groups get 1 and 2, the sixteen states 3 to 18 and the two insurer subgroups 19
  // and 20.
  const int64_t authorityGroup = tree.Add({{"PID", 0}, {"TEXTDAT", "Arbeitsschutzbehörden"}});
  const int64_t insurerGroup = tree.Add({{"PID", 0}, {"TEXTDAT", "Unfallversicherungsträger"}});
  std::vector<int64_t> stateNodes;
  // Filled in the order of kStates, so stateNodes[i] belongs to kStates[i] in the loop below.
  for (const State& state : kStates) stateNodes.push_back(tree.Add({{"PID", authorityGroup}, {"TEXTDAT", state.name}}));
  const int64_t tradeGroup = tree.Add({{"PID", insurerGroup}, {"TEXTDAT", "Berufsgenossenschaften"}});
  const int64_t publicGroup = tree.Add({{"PID", insurerGroup}, {"TEXTDAT", "Unfallkassen der Länder"}});

  // Adds one address and returns its number for the link. Postcode and city are those of the
  // state's capital. The caller chooses `dsnr`, which also feeds the made-up street and telephone
  // numbers.
  auto address = [&](const std::string& company, const std::string& company2, const State& state,
                     const std::string& atyp, int64_t dsnr, const std::string& host) {
    // With DSNR 1009 the street number is 9, the telephone "0800 001009" and the fax "0800
    // 501009". The modulo keeps the house number below 100.
    const int64_t id = addresses.Add({{"COMPANY_NAME", company}, {"COMPANY_NAME2", company2},
                                      {"STREET", "Musterstraße " + std::to_string(dsnr % 100)},
                                      {"ZIP", state.zip}, {"CITY", state.capital}, {"COUNTRY", "Deutschland"},
                                      {"STATE", state.name}, {"TEL_BUSINESS", "0800 " + Pad(dsnr, 6)},
                                      {"FAX", "0800 " + Pad(dsnr + 500000, 6)}, {"EMAIL1", "poststelle@" + host},
                                      {"HOMEPAGE", "www." + host}, {"MODIFY_DATE", modified}, {"DSNR", dsnr},
                                      {"ATYP", atyp}});
    return id;
  };
  for (size_t i = 0; i < std::size(kStates); ++i) {
    const State& state = kStates[i];
    const int blnr = state.number;
    // Keeps the number ranges apart: authorities take 1001 to 1016, the state funds 2001 to 2016
    // and the two insurers after the loop 3001 and 3002, so no DSNR occurs twice.
    const int64_t dsnr = 1000 + blnr;
    const int64_t authority = address("Amt für Arbeitsschutz " + std::string(state.capital), "Gewerbeaufsicht", state,
                                      "AB", dsnr, "arbeitsschutz-" + Slug(state.capital) + ".example");
    links.Add({{"PID", stateNodes[i]}, {"ID", authority}});
    // Two rows per state share BLNR and DSNR and differ in place and postcode, so both cities lead
    // to the same authority address.
    authorities.Add({{"BLNR", blnr}, {"DSNR", dsnr}, {"PLZ", state.zip}, {"ORT", state.capital},
                     {"LKST", state.capital}, {"TYP", "GAA"}});
    authorities.Add({{"BLNR", blnr}, {"DSNR", dsnr}, {"PLZ", state.secondZip}, {"ORT", state.secondCity},
                     {"LKST", state.secondCity}, {"TYP", "GAA"}});
    const int64_t fund = address("Unfallkasse " + std::string(state.name), "Landesunfallkasse", state, "UH",
                                 2000 + blnr, "unfallkasse-" + Slug(state.name) + ".example");
    // The funds all hang below one group node, while each authority has its own state node.
    links.Add({{"PID", publicGroup}, {"ID", fund}});
  }
  // Index 9 is Nordrhein-Westfalen, so this address gets Düsseldorf as its city.
  const int64_t bg = address("Berufsgenossenschaft der Bauwirtschaft", "Hauptverwaltung", kStates[9], "BG", 3001,
                             "bg-bau.example");
  links.Add({{"PID", tradeGroup}, {"ID", bg}});
  const int64_t gb = address("Gemeinde-Unfallversicherungsverband Hannover", "", kStates[8], "GB", 3002,
                             "guv-hannover.example");
  links.Add({{"PID", tradeGroup}, {"ID", gb}});
}

// ---- Rule index and symbols -----------------------------------------------------------------------

void WriteRuleIndex(korvex::TKORVEXDatabase& database, const std::string& suffix) {
  TableWriter index(database, "ZI", suffix);
  const char* rows[][3] = {
      {"DGUV Vorschrift 1", "Grundsätze der Prävention", "S. 1"},
      {"DGUV Vorschrift 38", "Bauarbeiten", "S. 4"},
      {"DGUV Regel 112-198", "Persönliche Schutzausrüstung gegen Absturz", "S. 12"},
      {"DGUV Regel 103-004", "Arbeiten in umschlossenen Räumen", "S. 8"},
      {"DGUV Information 201-011", "Arbeits- und Schutzgerüste", "S. 21"},
      {"DIN 4124", "Baugruben und Gräben", "S. 3"},
      {"TRBS 2121 Teil 1", "Gefährdung durch Absturz bei Gerüsten", "S. 5"},
      {"TRGS 401", "Gefährdung durch Hautkontakt", "S. 7"},
      {"LasthandhabV", "Manuelle Handhabung von Lasten", "S. 2"},
      {"DGUV Regel 112-195", "Benutzung von Schutzhandschuhen", "S. 9"},
      {"DGUV Information 203-017", "Erdarbeiten in der Nähe erdverlegter Kabel", "S. 6"},
      {"DGUV Regel 103-003", "Abwassertechnische Anlagen", "S. 14"},
  };
  // The columns of `rows` are the work, its title and the page, in that order.
  for (const auto& row : rows) index.Add({{"RGW", row[0]}, {"ORD", row[1]}, {"PAGE", row[2]}});
}

// A symbol picture: a sign drawn from shapes only (no fonts needed).
QImage SignPicture(int kind, QColor colour) {
  // Format_RGB32 carries no transparency, so the whole area is filled with white first; a new
  // QImage has undefined pixels.
  QImage image(64, 64, QImage::Format_RGB32);
  image.fill(Qt::white);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing, false);
  painter.setPen(QPen(Qt::black, 2));
  painter.setBrush(colour);
  // Kind 0 is a triangle with an upright bar, 1 a disc with a slash, and any other value a disc
  // with an upright bar.
  if (kind == 0) {
    painter.drawPolygon(QPolygon({QPoint(32, 4), QPoint(60, 58), QPoint(4, 58)}));
    painter.fillRect(30, 24, 4, 20, Qt::black);
  } else if (kind == 1) {
    painter.drawEllipse(QRect(6, 6, 52, 52));
    // The pen changes only after the disc is drawn, so the outline stays thin and black and only
    // the slash is broad and white.
    painter.setPen(QPen(Qt::white, 6));
    painter.drawLine(16, 16, 48, 48);
  } else {
    painter.drawEllipse(QRect(6, 6, 52, 52));
    painter.fillRect(28, 16, 8, 32, Qt::white);
  }
  return image;
}

void WriteSymbols(korvex::TKORVEXDatabase& database, const std::string& suffix, const QString& dataFolder) {
  TableWriter symbols(database, "SY", suffix);
  // Needed before the first picture: QImage::save does not create folders.
  QDir(dataFolder).mkpath("Symbole");
  struct Sign {
    const char* group;
    const char* name;
    const char* file;
    int kind;
    QColor colour;
  };
  const Sign signs[] = {
      {"Warnzeichen", "Warnung vor einer Gefahrstelle", "W001.png", 0, QColor(255, 204, 0)},
      {"Warnzeichen", "Warnung vor Absturzgefahr", "W008.png", 0, QColor(255, 204, 0)},
      {"Verbotszeichen", "Zutritt für Unbefugte verboten", "D-P006.png", 1, QColor(200, 0, 0)},
      {"Gebotszeichen", "Schutzhelm benutzen", "M014.png", 2, QColor(0, 80, 160)},
      {"Gebotszeichen", "Auffanggurt benutzen", "M018.png", 2, QColor(0, 80, 160)},
  };
  std::vector<std::pair<std::string, int64_t>> groups;
  for (const char* group : {"Warnzeichen", "Verbotszeichen", "Gebotszeichen"}) {
    // The groups are added before any symbol, so they take the numbers 1 to 3 and the symbols 4 to
    // 8. The numbers are kept beside the names for the search below.
    groups.emplace_back(group, symbols.Add({{"PID", 0}, {"TEXTDAT", group}}));
  }
  for (const Sign& sign : signs) {
    int64_t parent = 0;
    // Compares text, as `name` is a std::string. The conditional keeps a parent already found
    // through the rest of the loop; a sign whose group is not in the list would keep 0 and become
    // a top node.
    for (const auto& [name, id] : groups) parent = name == sign.group ? id : parent;
    const QString file = dataFolder + "/Symbole/" + sign.file;
    if (!SignPicture(sign.kind, sign.colour).save(file, "PNG")) throw std::runtime_error("cannot write " + file.toStdString());
    // The path is relative to the data folder, for example "Symbole/W001.png", so the pool can be
    // moved or renamed, as main does at the end.
    symbols.Add({{"PID", parent}, {"TEXTDAT", sign.name}, {"PICPATH", std::string("Symbole/") + sign.file}});
  }
}

// The user's own pictures: one of each format the program reads and Qt
// writes.
void WriteGraphics(const QString& dataFolder) {
  QDir(dataFolder).mkpath("Grafiken");
  struct Picture {
    const char* file;
    const char* format;
    int kind;
    QColor colour;
  };
  const Picture pictures[] = {{"Baustelleneinrichtung.png", "PNG", 0, QColor(255, 140, 0)},
                              {"Kranstandort.jpg", "JPEG", 2, QColor(0, 120, 60)},
                              {"Absperrung.bmp", "BMP", 1, QColor(220, 30, 30)}};
  for (const Picture& picture : pictures) {
    const QString file = dataFolder + "/Grafiken/" + picture.file;
    // The 90 is the JPEG quality on a scale to 100. Save returns false when Qt has no writer for
    // the format, so a missing image plugin stops the run here instead of leaving a gap in the
    // pool.
    if (!SignPicture(picture.kind, picture.colour).save(file, picture.format, 90)) {
      throw std::runtime_error("cannot write " + file.toStdString());
    }
  }
}

// ---- RTF templates --------------------------------------------------------------------------------------

// The templates of the document assistants: forms whose fields carry the
// names the assistants fill, and the two leaflets, which are plain text.
struct TemplateLine {
  const char* label;  // text before the field; a heading when field is null
  const char* field;  // form field name, or null
};

// Each entry becomes one paragraph: the label, then the field if there is one. An empty label puts
// a field on a line of its own; a null field leaves plain text, as the leaflets use it.
std::string Form(const char* title, std::initializer_list<TemplateLine> lines) {
  varnis::app::TRtfFormWriter form;
  form.Heading(title);
  for (const TemplateLine& line : lines) {
    form.Text(line.label);
    if (line.field != nullptr) form.TextField(line.field);
    form.Paragraph();
  }
  return form.Document();
}

void WriteTemplates(const QString& sysFolder) {
  // Also creates the folder for the price list, which is why WritePool calls this function before
  // WriteOrderList.
  QDir().mkpath(sysFolder);
  // Documents are collected in memory first and written in one loop at the end, so one place
  // handles the files and their errors.
  std::vector<std::pair<const char*, std::string>> templates;
  templates.emplace_back(
      "VORANK1.RTF",
      Form("Vorankündigung nach § 2 Baustellenverordnung",
           {{"An: ", "Adr_Amt"}, {"Datum: ", "Datum"}, {"Bauvorhaben: ", "Pro_Titel"},
            {"Ort der Baustelle: ", "Adr_Baustelle"}, {"Bauherr: ", "Adr_Bauherr"}, {"Planer: ", "Adr_Planer"},
            {"Koordinator: ", "Adr_SiGeKo1"}, {"Weiterer Koordinator: ", "Adr_SiGeKo2"},
            {"Beginn der Arbeiten: ", "Pro_Start"}, {"Ende der Arbeiten: ", "Pro_Ende"},
            {"Ort, Datum: ", "Adr_Pl_Ort"}}));
  templates.emplace_back("UNFALL1.RTF", Form("Unfallanzeige", {{"An: ", "Adr_Amt"}, {"Baustelle: ", "Adr_Baustelle"}}));
  // The result fields are numbered in the order of TDecisionTexts: prior notice, coordinator,
  // plan, documentation. Each result is followed by a line with its explanation field and no
  // label. The numbers do not match the questions of the same number.
  templates.emplace_back(
      "ENTASS1.RTF",
      Form("Entscheidungshilfe Vorankündigung, Koordinator, SiGe-Plan",
           {{"Bauvorhaben: ", "Pro_Titel"}, {"Bauherr: ", "Nam_Bauherr"}, {"Planer: ", "Nam_Planer"},
            {"1. Baustelle nach Baustellenverordnung: ", "Antwort1"},
            {"2. Mehr als 30 Arbeitstage und 20 Beschäftigte oder 500 Personentage: ", "Antwort2"},
            {"3. Beschäftigte mehrerer Arbeitgeber: ", "Antwort3"},
            {"4. Besonders gefährliche Arbeiten: ", "Antwort4"}, {"Vorankündigung: ", "Erg_Antwort1"},
            {"", "Txt_Antwort1"}, {"Koordinator: ", "Erg_Antwort2"}, {"", "Txt_Antwort2"},
            {"SiGe-Plan: ", "Erg_Antwort3"}, {"", "Txt_Antwort3"}, {"Unterlage: ", "Erg_Antwort4"},
            {"", "Txt_Antwort4"}}));
  templates.emplace_back(
      "EHILFE1.RTF",
      Form("Notfall-Plan", {{"Bauvorhaben: ", "Pro_Titel"}, {"Straße: ", "Pro_Strasse"}, {"Ort: ", "Pro_Ort"},
                            {"Bauherr: ", "Nam_Bauherr"}, {"Telefon: ", "Tel_Bauherr"}, {"Mobil: ", "Mob_Bauherr"},
                            {"Planer: ", "Nam_Planer"}, {"Telefon: ", "Tel_Planer"}, {"Mobil: ", "Mob_Planer"},
                            {"Bauleiter: ", "Nam_Bauleiter"}, {"Telefon: ", "Tel_Bauleiter"},
                            {"Mobil: ", "Mob_Bauleiter"}, {"SiGe-Koordinator: ", "Nam_SiGeKo"},
                            {"Telefon: ", "Tel_SiGeKo"}, {"Mobil: ", "Mob_SiGeKo"},
                            {"Ansprechpartner Sicherheit: ", "Nam_BSSiGeKo"}, {"Ansprechpartner Bauleitung: ", "Nam_BSBauleiter"},
                            {"Ort: ", "Ort_Planer"}}));
  {
    // Built by hand instead of with Form, because the fields follow a pattern: five roles with
    // four fields each, twenty in all.
    varnis::app::TRtfFormWriter form;
    form.Heading("Musterbaustellenordnung");
    // Label for the reader and ending of the field name. They differ for two roles:
    // "SiGe-Koordinator" gives fields such as "Nam_SiGeKo", "Brandschutzbeauftragter" such as
    // "Tel_Brandschutz".
    const std::pair<const char*, const char*> roles[] = {{"Bauherr", "Bauherr"}, {"Planer", "Planer"},
                                                         {"Bauleiter", "Bauleiter"}, {"SiGe-Koordinator", "SiGeKo"},
                                                         {"Brandschutzbeauftragter", "Brandschutz"}};
    for (const auto& [label, suffix] : roles) {
      form.Text(std::string(label) + ":");
      form.Paragraph();
      for (const char* kind : {"Nam_", "Adr_", "Tel_", "Mob_"}) {
        form.TextField(std::string(kind) + suffix);
        form.Paragraph();
      }
    }
    templates.emplace_back("MBAUORD1.RTF", form.Document());
  }
  templates.emplace_back(
      "ORGABV1.RTF",
      Form("Zuständigkeiten - Organigramm",
           {{"Bauherr: ", "Nam_Bauherr"}, {"Planer: ", "Nam_Planer"}, {"Telefon: ", "Tel_Planer"},
            {"Bauleiter: ", "Nam_Bauleiter"}, {"Telefon: ", "Tel_Bauleiter"}, {"SiGe-Koordinator: ", "Nam_SiGeKo"},
            {"Telefon: ", "Tel_SiGeKo"}}));
  templates.emplace_back("BRANDAP1.RTF",
                         Form("Brandalarm-Plan", {{"Bauleiter, Telefon: ", "Tel_Bauleiter"},
                                                  {"SiGe-Koordinator, Telefon: ", "Tel_SiGeKo"},
                                                  {"Brandschutzbeauftragter, Telefon: ", "Tel_Brandschutz"}}));
  templates.emplace_back("EHILFES1.RTF", Form("Verhalten bei Unfall / Erste Hilfe",
                                              {{"Ruhe bewahren, Unfallstelle sichern, Notruf 112.", nullptr},
                                               {"Erste Hilfe leisten, Verletzte nicht allein lassen.", nullptr}}));
  templates.emplace_back("BRANDS1.RTF", Form("Verhalten bei Brand / Feuer",
                                             {{"Brand melden: Notruf 112.", nullptr},
                                              {"In Sicherheit bringen, Türen schließen, Löschversuch unternehmen.",
                                               nullptr}}));
  for (const auto& [file, text] : templates) {
    // Binary mode writes the RTF text byte for byte, without line-end conversion on Windows.
    std::ofstream out((sysFolder + "/" + file).toStdString(), std::ios::binary);
    out << text;
    if (!out) throw std::runtime_error(std::string("cannot write ") + file);
  }
}

// The order assistant's price list: the maker's address and two groups of
// products.
void WriteOrderList(const QString& sysFolder) {
  // Binary because the text already holds its own \r\n; text mode on Windows would double the \r.
  std::ofstream out((sysFolder + "/ORDER.INI").toStdString(), std::ios::binary);
  // The digit in a product key is the product's number, and Anzahl has to equal how many there
  // are. GruppeN points to a key of the last section: product 3 has Gruppe3=2 and so belongs to
  // "Daten".
  out << "[Adresse]\r\nName1=Ortelan GmbH\r\nName2=Vertrieb\r\nStrasse=Hafenstraße 4\r\n"
         "Ort=20457 Hamburg\r\nTelefon=040 123 456\r\nFax=040 123 457\r\n"
         "eMail=bestellung@ortelan.example\r\n\r\n"
         "[Bestellinfo]\r\nStand=01.12.2026\r\neMail=bestellung@ortelan.example\r\n\r\n"
         "[Produkte]\r\nAnzahl=3\r\n"
         "Gruppe1=1\r\nPreis1=249,00\r\nArtikel1=V4-100\r\nProdukt1=Varnis 4 Einzelplatz\r\n"
         "Zusatz1=Lizenz für einen Arbeitsplatz\r\n"
         "Gruppe2=1\r\nPreis2=1.190,00\r\nArtikel2=V4-NET\r\nProdukt2=Varnis 4 Netzwerk\r\n"
         "Zusatz2=bis 10 Arbeitsplätze\r\n"
         "Gruppe3=2\r\nPreis3=89,00\r\nArtikel3=D-2027\r\nProdukt3=Datenpaket 2027\r\n"
         "Zusatz3=Aktualisierung der Kataloge\r\n\r\n"
         "[Produktgruppen]\r\n1=Programm\r\n2=Daten\r\n";
  if (!out) throw std::runtime_error("cannot write ORDER.INI");
}

// ---- The pool ------------------------------------------------------------------------------------------------

void WritePool(const QString& pool, const std::string& password) {
  const QString data = pool + "/Data";
  QDir().mkpath(data);
  // Declared first and so destroyed last: the tables, the database and later the data module all
  // work through this engine.
  korvex::TKORVEXEngine engine;
  korvex::TKORVEXDatabase database;
  database.SetDatabaseName("DemoPool");
  database.SetDirectory(data.toStdString());
  database.Open();

  {
    // The block ends the exclusive hold on these three tables as soon as the catalogue is written.
    // Every table must be closed before the data module starts below, since it may have to
    // restructure it.
    TableWriter gk(database, "GK", "900001");
    TableWriter be(database, "BE", "900001");
    TableWriter rg(database, "RG", "900001");
    CatalogueWriter(gk, &be, &rg, "900001", true).Write(BuildingCatalogue(), "0", "010000000000000");
  }
  {
    TableWriter gk(database, "GK", "900002");
    TableWriter be(database, "BE", "900002");
    TableWriter rg(database, "RG", "900002");
    CatalogueWriter(gk, &be, &rg, "900002", true).Write(CivilCatalogue(), "0", "020000000000000");
  }
  {
    TableWriter un(database, "UN", "910001");
    // Null is allowed because no node of this tree carries provisions or rules. The prefix again
    // equals the table suffix, so an ID shows which catalogue it comes from.
    CatalogueWriter(un, nullptr, nullptr, "910001", false).Write(DocumentationCatalogue(), "0", "010000000000000");
  }
  {
    // The own tables: an own catalogue, and one own solution inside a
    // delivered branch (below the first hazard of the building catalogue,
    // "900001000004", after its two delivered solutions).
    TableWriter gk(database, "GK", "CUSTOM");
    TableWriter be(database, "BE", "CUSTOM");
    TableWriter rg(database, "RG", "CUSTOM");
    // Own records use the prefix "111111" although their tables end in "CUSTOM", so their IDs
    // cannot meet those of the delivered sets, which start with 9.
    CatalogueWriter own(gk, &be, &rg, "111111", true);
    // Takes the numbers 1 to 5 of the table, root to solution, and an order number starting with
    // 51, away from the delivered catalogues 01 and 02.
    own.Write(N('D', "Eigene Gefährdungen",
                {N('G', "Eigene Gewerke",
                   {N('T', "Arbeiten auf dem Hallendach",
                      {Hazard("Durchsturz durch Lichtkuppeln", {{"Lichtkuppeln abdecken", "", "DGUV Information 201-056"}},
                              {Solution("Durchsturzgitter einbauen", {kFallRule})})})})}),
              "0", "510000000000000");
    Node inBranch = Solution("Fanggerüst stellen", {kScaffoldRule}, "Eigene Ergänzung zum Lieferstand.");
    // The parent is in another table, GK900001, so both its ID and the order number are given by
    // hand and ChildOz is not used. The delivered solutions have the letters a and b, hence c. The
    // table writer keeps counting, so this solution becomes "111111000006".
    CatalogueWriter(gk, &be, &rg, "111111", true).Write(inBranch, "900001000004", "01001001001001c");
    TableWriter un(database, "UN", "CUSTOM");
    CatalogueWriter(un, nullptr, nullptr, "111111", false)
        .Write(N('D', "Eigene Unterlagen", {N('A', "Außenanlagen", {N('B', "Zufahrt")})}), "0", "510000000000000");
  }
  WriteAddresses(database, "990001");
  WriteRuleIndex(database, "900001");
  WriteSymbols(database, "900001", data);
  WriteGraphics(data);
  WriteTemplates(pool + "/SysData");
  WriteOrderList(pool + "/SysData");
  if (!varnis::help::CreateDemoHelpDatabase((pool + "/SysData/varnis4.oth").toStdString(),
                                            QString::fromUtf8(varnis::app::kApplicationTitle))) {
    throw std::runtime_error("cannot write the help database");
  }
  // Must come before the module starts: it opens the same folder as a database of its own and
  // needs the tables to itself for restructuring.
  database.Close();

  // The program's own start brings every table to the structure it wants
  // (standard indexes, encryption with the pool's password in a release
  // build), so that a start on the pool restructures nothing.
  varnis::app::TDataModuleOptions options;
  // The slash is required, as DataPath is expected to end in one. The graphic options stay empty.
  options.DataPath = data.toStdString() + "/";
  options.TablePassword = password;
  // No gauge and no hooks, so the module runs without a window and drops its messages. The outcome
  // is therefore read from DBState afterwards.
  varnis::app::TdmDB module(options);
  module.DataModuleCreate();
  // A table that could not be restructured shows up here, for instance as DBState 4. Throwing
  // makes main discard the unfinished pool.
  if (varnis::app::DBState != 0) throw std::runtime_error(module.ErrorReport());
}

std::string ReadPassword(const char* file) {
  // A file that cannot be opened gives an empty text, and an empty TablePassword means tables
  // without encryption. Binary mode leaves \r in place, so the loop strips both kinds of line end.
  std::ifstream in(file, std::ios::binary);
  // Reads the whole file, not just its first line; only line ends at the very end are removed, and
  // blanks count as part of the password.
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  // Exit code 2 means a wrong call and 1 a failed run, so the build can tell them apart.
  if (argc != 3) {
    std::fprintf(stderr, "usage: varnis_demo_pool <pool folder> <password file>\n");
    return 2;
  }
  // Has to be set before the application object, which loads the platform plugin in its
  // constructor. With "offscreen" the tool runs on a build machine without a display.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication application(argc, argv);
  // cleanPath also drops a trailing slash. Without that, "pool/" would give the work folder
  // "pool/.work" inside the pool, and removing the old pool would delete the new one with it.
  const QString pool = QDir::cleanPath(QString::fromLocal8Bit(argv[1]));
  const QString work = pool + ".work";
  try {
    // Clears what an interrupted run may have left, so that the tables can be created anew. A
    // folder that does not exist is no error.
    QDir(work).removeRecursively();
    WritePool(work, ReadPassword(argv[2]));
    // A failure up to here leaves an existing pool untouched. It has to go before the rename,
    // which does not replace a folder that exists. WritePool has returned, so its tables are
    // closed and the folder can be moved; both names share one parent folder, so this is a plain
    // rename without copying.
    QDir(pool).removeRecursively();
    if (!QDir().rename(work, pool)) throw std::runtime_error("cannot rename " + work.toStdString());
  } catch (const std::exception& error) {
    std::fprintf(stderr, "varnis_demo_pool: %s\n", error.what());
    // The exception has already destroyed the objects of WritePool, so no table is held open while
    // the work folder is deleted.
    QDir(work).removeRecursively();
    return 1;
  }
  return 0;
}
