// The catalogue tables: their prefixes, columns, standard indexes and the
// SQL texts that name them.
//
// A catalogue database is a set of tables that share a 6-character suffix
// after their 2-letter prefix ("GK900001", "GKCUSTOM"). Ten prefixes exist:
// GK hazard catalogue, BE provisions, RG rules, UN documentation catalogue,
// AT address tree, AC address links, AD addresses, AL authority list, ZI
// rule index, SY symbols. The data module creates and restructures tables
// from these definitions; the demo pool maker creates its tables from them,
// so both always agree.
//
// The text columns that hold long German texts (TEXTMEMO, BESMEMO) are
// memo columns: a plain BLOB column refuses text values.
//
// Identifiers and texts that go into SQL are quoted here, never pasted.
// Plain functions over constant tables; safe from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/core/field_defs.h"

namespace varnis::app {

// The ten prefixes in the order of the data module's groups.
const std::vector<std::string>& CataloguePrefixes();

// The column definitions of a prefix as SQL lines ("ID char(12)", ...);
// empty for any other prefix.
const std::vector<std::string>& CatalogueColumns(std::string_view prefix);

// The creation statement of the data module: "create table if not exists "
// and the quoted name, "(", one line per column (each but the last followed
// by ","), ")", lines separated by "\n". Empty for an unknown prefix.
std::string CreateTableStatement(std::string_view prefix, std::string_view tableName);

// One index of the standard set a restructured table gets.
struct TStandardIndex {
  std::string Name;
  std::string Fields;
  platform::TIndexOptions Options = 0;
};
// "ID" on ID (primary); GK and UN also "OZ" on OZ, BE and RG "PID" on PID,
// SY "TEXTDAT" on TEXTDAT, each case-insensitive.
std::vector<TStandardIndex> StandardIndexes(std::string_view prefix);

// An SQL identifier in double quotation marks (inner ones doubled).
std::string QuoteIdentifier(std::string_view name);
// An SQL text literal in single quotation marks (inner ones doubled).
std::string QuoteText(std::string_view text);
// A LIKE pattern matching every text that begins with `prefix`: "%", "_"
// and the escape character "\" of the prefix are escaped with "\" (the
// statement says ESCAPE '\').
std::string LikePrefixPattern(std::string_view prefix);

// A table suffix as discovery accepts it: exactly six ASCII letters or
// digits.
bool IsValidTableSuffix(std::string_view suffix);

}  // namespace varnis::app
