/*
 * Holds the column lists of the catalogue tables, keyed by prefix, and turns them into SQL text.
 * CatalogueColumns looks a prefix up in one static map, CreateTableStatement joins the result into
 * a statement, and StandardIndexes picks index fields from the prefix alone. The remaining
 * functions quote names and text, build LIKE patterns and check table suffixes. No SQL is run
 * here, and the constant tables are the only state.
 */
#include "app/catalogue_tables.h"

#include <map>

namespace varnis::app {

namespace {

// std::less<> lets find take a string_view without building a std::string first.
const std::map<std::string, std::vector<std::string>, std::less<>>& Schemas() {
  static const std::map<std::string, std::vector<std::string>, std::less<>> schemas = {
      {"GK",
       {"ID char(12)", "AID autoinc", "PID char(12)", "TT char(1)", "OZ char(15)", "TEXTDAT char(215)",
        "TEXTMEMO memo"}},
      {"BE", {"ID char(12)", "AID autoinc", "PID char(12)", "BES char(215)", "BESMEMO memo", "BGVLink char(100)"}},
      {"RG", {"ID char(12)", "AID autoinc", "PID char(12)", "RGW char(90)", "ORD char(90)", "BGVLink char(100)"}},
      {"UN",
       {"ID char(12)", "AID autoinc", "PID char(12)", "TT char(1)", "OZ char(15)", "TEXTDAT char(215)",
        "TEXTMEMO memo", "USB boolean", "OID char(12)"}},
      {"AT", {"ID autoinc", "PID integer", "TEXTDAT char(90)"}},
      {"AC", {"PID integer", "ID integer"}},
      {"AD",
       {"ID autoinc", "FIRST_NAME char(50)", "MIDDLE_NAME char(50)", "LAST_NAME char(90)", "FULL_NAME char(215)",
        "TITLE char(30)", "COMPANY_NAME char(160)", "COMPANY_NAME2 char(160)", "STREET char(90)", "ZIP char(30)",
        "CITY char(90)", "POBOX char(30)", "POZIP char(30)", "COUNTRY char(50)", "STATE char(50)",
        "TEL_BUSINESS char(50)", "TEL_PRIVAT char(30)", "TEL_MOBIL char(30)", "FAX char(50)", "EMAIL1 char(160)",
        "EMAIL2 char(100)", "HOMEPAGE char(160)", "MODIFY_DATE timestamp", "DSNR integer", "ATYP char(2)"}},
      {"AL",
       {"ID autoinc", "BLNR integer", "DSNR integer", "PLZ char(25)", "ORT char(50)", "LKST char(50)", "TYP char(3)"}},
      {"ZI", {"ID autoinc", "RGW char(50)", "ORD char(50)", "PAGE char(25)"}},
      {"SY", {"ID autoinc", "PID integer", "TEXTDAT char(215)", "PICPATH char(215)"}},
  };
  return schemas;
}

std::string Quoted(std::string_view text, char quote) {
  std::string result(1, quote);
  for (char c : text) {
    // Doubling is the SQL escape for a quote inside a quoted item: O'Neil in single quotes becomes
    // 'O''Neil'.
    if (c == quote) result += quote;
    result += c;
  }
  return result + quote;
}

}  // namespace

const std::vector<std::string>& CataloguePrefixes() {
  // Names the same keys as Schemas(), in a fixed order that the sorted map would not give; a new
  // prefix has to go into both.
  static const std::vector<std::string> prefixes = {"GK", "BE", "RG", "UN", "AT", "AC", "AD", "AL", "ZI", "SY"};
  return prefixes;
}

const std::vector<std::string>& CatalogueColumns(std::string_view prefix) {
  // Returned by reference for an unknown prefix, so it has to outlive the call.
  static const std::vector<std::string> none;
  const auto it = Schemas().find(prefix);
  return it == Schemas().end() ? none : it->second;
}

std::string CreateTableStatement(std::string_view prefix, std::string_view tableName) {
  const std::vector<std::string>& columns = CatalogueColumns(prefix);
  // An unknown prefix gives an empty string, which callers have to test for before running it.
  if (columns.empty()) return {};
  std::string sql = "create table if not exists " + QuoteIdentifier(tableName) + "\n(\n";
  for (size_t i = 0; i < columns.size(); ++i) sql += columns[i] + (i + 1 < columns.size() ? ",\n" : "\n");
  return sql + ")";
}

std::vector<TStandardIndex> StandardIndexes(std::string_view prefix) {
  // Added without a look at the schema, so even an unknown prefix gets this entry.
  std::vector<TStandardIndex> indexes = {{"ID", "ID", platform::ixPrimary}};
  const std::string second = prefix == "GK" || prefix == "UN"   ? "OZ"
                             : prefix == "BE" || prefix == "RG" ? "PID"
                             : prefix == "SY"                   ? "TEXTDAT"
                                                                : "";
  if (!second.empty()) indexes.push_back({second, second, platform::ixCaseInsensitive});
  return indexes;
}

std::string QuoteIdentifier(std::string_view name) { return Quoted(name, '"'); }

std::string QuoteText(std::string_view text) { return Quoted(text, '\''); }

std::string LikePrefixPattern(std::string_view prefix) {
  std::string pattern;
  for (char c : prefix) {
    // Keeps wildcards in the prefix literal: A_1 becomes A\_1%. This needs a LIKE that takes the
    // backslash as its escape character.
    if (c == '%' || c == '_' || c == '\\') pattern += '\\';
    pattern += c;
  }
  return pattern + "%";
}

bool IsValidTableSuffix(std::string_view suffix) {
  if (suffix.size() != 6) return false;
  for (char c : suffix) {
    // Explicit ASCII ranges keep the result independent of the locale, unlike isalnum.
    const bool alnum = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    if (!alnum) return false;
  }
  return true;
}

}  // namespace varnis::app
