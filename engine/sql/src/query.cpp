/*
 * Keeps the nodes of a parsed query in order: it names tables and columns, looks names up in
 * sorted lists, works out which database rights a statement kind needs, and tears the whole
 * structure down. A TDataQuery owns its nodes through lists of unique_ptr, while the nodes point
 * back to their query and to one another without owning anything. Nested queries come in through
 * the service interface, are cast back to TDataQuery and join the same ownership. Rights go to the
 * statement's TSqlDatabase, which raises the error itself, so the check methods have no result to
 * test.
 */
#include "engine/sql/query.h"

#include <algorithm>

#include "engine/core/engine.h"
#include "engine/sql/query_statement.h"
#include "engine/support/engine_error.h"
#include "engine/support/locale.h"

namespace korvex {

namespace {

constexpr size_t kShortTextMax = 255;

// Counts bytes: a text of 300 bytes keeps its first 255, a shorter one is copied whole.
std::string ShortText(std::string_view text) {
  return std::string(text.substr(0, std::min(text.size(), kShortTextMax)));
}

// Frees the entries of an owned list from the last to the first, then
// empties it.
template <typename T>
void FreeBackwards(std::vector<std::unique_ptr<T>>& list) {
  while (!list.empty()) list.pop_back();
}

}  // namespace

// ---- Node objects -------------------------------------------------------------------

TJoin::TJoin(TSourceTable& source, TSourceTable& target, TExpTree condition, uint8_t kind)
    : Source(&source), Kind(kind), Target(&target), Condition(std::move(condition)) {}

TSourceTable::TSourceTable(TDataQuery& query) : Query(&query) {}

// When the query's destructor has already dropped the joins, FreeJoins finds an empty list and
// does nothing, so a table can also be freed on its own.
TSourceTable::~TSourceTable() {
  TableFilter.reset();
  FreeJoins();
  Close();
}

void TSourceTable::FreeJoins() { FreeBackwards(Joins); }

// Splits a name as written into TableName and DatabaseName. The comparison is with the bare stored
// name, so repeating an unqualified name changes nothing, and DatabaseName then also stays as it
// was.
void TSourceTable::SetTableName(std::string_view name) {
  const std::string normalized = NormalizePathDelimiters(name);
  if (normalized == TableName) return;
  const TDataEngine& engine = Engine();
  TableName = ShortText(ExtractFileBaseName(normalized, engine.TableDataExtension));

  TSqlDatabase& database = Query->Statement->Database();
  if (IsQualifiedPath(normalized)) {
    // The path part: everything up to the last delimiter (or drive colon).
    const size_t last = normalized.find_last_of("/:");
    // The delimiter itself stays in the path: for "sales/orders" last is 5 and path is "sales/",
    // which the branches below trim in their own way.
    const std::string path = normalized.substr(0, last + 1);
    if (database.IsServerSession()) {
      DatabaseName = ShortText(TrimPathDelimiters(path));
    } else if (IsMemoryDatabaseName(path)) {
      DatabaseName = std::string(kMemoryDatabaseName);
    } else {
      // Without a server session the path is a directory, so only its end is trimmed; a delimiter
      // at the start is part of the path.
      DatabaseName = ShortText(TrimTrailingDelimiters(path));
    }
  } else if (!database.IsServerSession() && database.IsMemoryDatabase()) {
    DatabaseName = std::string(kMemoryDatabaseName);
  } else {
    // An unqualified name belongs to the statement's own database, given by name on a server
    // session and by directory path otherwise.
    DatabaseName = ShortText(database.GetDatabaseName());
  }
  // An alias set earlier wins. Once filled, the correlation name does not follow a later change of
  // the table name.
  if (CorrelationName.empty()) CorrelationName = TableName;
}

void TSourceTable::SetCorrelationName(std::string_view name) {
  const std::string alias = ShortText(name);
  if (alias != CorrelationName) CorrelationName = alias;
}

TJoinExpression::TJoinExpression(TDataQuery& query, TSourceTable& joinedTable, TExpTree condition,
                                 uint8_t kind)
    : Query(&query), Kind(kind), JoinedTable(&joinedTable), Condition(std::move(condition)) {}

TResultField::TResultField(TDataQuery& query) : Query(&query) {}

// The first column name also becomes the result name unless one is set already. A "*" gives none,
// because it stands for a list of columns rather than one.
void TResultField::SetColumnName(std::string_view name) {
  if (name == ColumnName) return;
  ColumnName = ShortText(name);
  if (ResultName.empty() && name != "*") ResultName = ColumnName;
}

TUpdateField::TUpdateField(TDataQuery& query) : Query(&query) {}
TUpdateValue::TUpdateValue(TDataQuery& query) : Query(&query) {}
TCreateField::TCreateField(TDataQuery& query) : Query(&query) {}
TCreateIndexField::TCreateIndexField(TDataQuery& query) : Query(&query) {}
TCreateIndex::TCreateIndex(TDataQuery& query) : Query(&query) {}
TCreateIndex::~TCreateIndex() { ClearFields(); }
void TCreateIndex::ClearFields() { FreeBackwards(Fields); }
TOrderByField::TOrderByField(TDataQuery& query) : Query(&query) {}
TGroupByField::TGroupByField(TDataQuery& query) : Query(&query) {}

// Must use the same comparison as Find, whose binary search relies on this order. Entries that
// compare equal keep their relative order.
void TSourceAliasStringList::Sort() {
  std::stable_sort(Items.begin(), Items.end(),
                   [](const std::string& a, const std::string& b) { return CompareShortText(a, b) < 0; });
}

// Binary search that needs a sorted list. On a miss index is the place where the text would be
// inserted, which is 0 for an empty list.
bool TSourceAliasStringList::Find(std::string_view text, int32_t& index) const {
  bool found = false;
  int32_t low = 0;
  int32_t high = static_cast<int32_t>(Items.size()) - 1;
  while (low <= high) {
    const int32_t middle = low + (high - low) / 2;
    const int compared = CompareShortText(Items[static_cast<size_t>(middle)], text);
    if (compared < 0) {
      low = middle + 1;
    } else {
      high = middle - 1;
      if (compared == 0) {
        found = true;
        // Without Duplicates this ends the loop at the match. With Duplicates the search goes on
        // to the left and index becomes the first equal entry: in {b, b, b, c} a search for b
        // first hits 1, then 0, and returns 0 instead of 1.
        if (!Duplicates) low = middle;
      }
    }
  }
  index = low;
  return found;
}

namespace {
int CompareUnsigned(uint16_t a, uint16_t b) { return a < b ? -1 : (a > b ? 1 : 0); }
}  // namespace

int CompareByFromPosition(const TSourceTable& a, const TSourceTable& b) {
  return CompareUnsigned(a.FromPosition, b.FromPosition);
}

int CompareByLevel(const TSourceTable& a, const TSourceTable& b) { return CompareUnsigned(a.Level, b.Level); }

// ---- The query ----------------------------------------------------------------------

TDataQuery::TDataQuery(TQueryStatement& statement) : Statement(&statement) {}

TDataQuery::~TDataQuery() {
  // The order matters: joins refer to the tables they connect, so every
  // table drops its joins before any table goes. A canned result goes
  // first; a live one is a source table's cursor and goes with it.
  ReleaseResult();
  Columns.reset();
  TransactionTables.reset();
  StopWords.clear();
  for (auto& table : SourceTables) table->FreeJoins();
  FreeBackwards(SourceTables);
  FreeBackwards(FunctionTables);
  TriedDrivingTables.clear();
  FreeBackwards(JoinExpressions);
  FreeBackwards(ResultFields);
  FreeBackwards(AggregateFields);
  FreeBackwards(UpdateFields);
  FreeBackwards(UpdateValues);
  FreeBackwards(CreateFields);
  FreeBackwards(CreateIndexes);
  TextIndex.reset();
  FreeBackwards(OrderByFields);
  FreeBackwards(GroupByFields);
  WhereExpression.reset();
  HavingExpression.reset();
  JoinedRowConditions.reset();
  CandidateRowConditions.reset();
  // Nested queries are freed after this query's own nodes, the newest first.
  FreeBackwards(SubQueries);
  FreeBackwards(SetQueries);
}

// The order of adding counts: BuildInsertSelectValues takes the first subquery of an INSERT as the
// SELECT that supplies the rows.
void TDataQuery::AddSubQuery(std::unique_ptr<TDataQuery> query) { SubQueries.push_back(std::move(query)); }

void TDataQuery::AddSetQuery(std::unique_ptr<TDataQuery> query) { SetQueries.push_back(std::move(query)); }

// Returns null while the query has no source table. For INSERT and UPDATE the first table is the
// target, so it must be added before any other.
TSourceTable* TDataQuery::FirstSourceTable() const {
  return SourceTables.empty() ? nullptr : SourceTables.front().get();
}

// Maps the statement kind to the rights CheckRights asks for, in that order. A kind not listed,
// including 0 for a query not yet parsed, needs none here.
std::vector<TDatabaseRight> TDataQuery::RequiredRights() const {
  switch (Kind) {
    case kQuerySelect:
      return {TDatabaseRight::kRead};
    // An export writes a file into the database's folder.
    case kQueryExportTable:
      return {TDatabaseRight::kRead, TDatabaseRight::kCreate};
    case kQueryInsert:
    case kQueryImportTable:
      return {TDatabaseRight::kInsert};
    case kQueryUpdate:
      return {TDatabaseRight::kUpdate};
    case kQueryDelete:
    case kQueryEmptyTable:
      return {TDatabaseRight::kDelete};
    case kQueryCreateTable:
    case kQueryCreateIndex:
      return {TDatabaseRight::kCreate};
    case kQueryAlterTable:
      return {TDatabaseRight::kAlter};
    case kQueryDropTable:
    case kQueryDropIndex:
      return {TDatabaseRight::kDrop};
    case kQueryRenameTable:
      return {TDatabaseRight::kRename};
    case kQueryOptimizeTable:
    case kQueryVerifyTable:
    case kQueryRepairTable:
    case kQueryUpgradeTable:
      return {TDatabaseRight::kMaintain};
    default:
      return {};
  }
}

// Stops at the first right the user lacks, since CheckDatabaseRight raises. For an export the read
// right is therefore tested before the create right.
void TDataQuery::CheckRights(std::string_view databaseName) const {
  for (const TDatabaseRight right : RequiredRights()) {
    Statement->Database().CheckDatabaseRight(databaseName, right);
  }
}

// The target of an INTO has its own check because its database can differ from that of the source
// tables. Replacing an existing table removes it, hence the drop right on top of the create right.
void TDataQuery::CheckIntoRights(std::string_view databaseName, bool replacesTable) const {
  TSqlDatabase& database = Statement->Database();
  database.CheckDatabaseRight(databaseName, TDatabaseRight::kCreate);
  if (replacesTable) database.CheckDatabaseRight(databaseName, TDatabaseRight::kDrop);
}

// ---- TSqlQueryService ---------------------------------------------------------------

void TDataQuery::SetNesting(bool nested, TSubQueryRole role) {
  SubQueryRole = role;
  // Nesting only ever switches the request on; a query that is not nested keeps the setting it
  // had.
  if (nested) RequestLive = 1;
}

void TDataQuery::AddSubQuery(std::unique_ptr<TSqlQueryService> subQuery) {
  // Every query of a statement is made by the statement (CreateQuery).
  auto* query = dynamic_cast<TDataQuery*>(subQuery.get());
  // Ownership has not moved yet, so an object of another type is freed with the parameter on
  // return.
  if (query == nullptr) return;
  subQuery.release();
  AddSubQuery(std::unique_ptr<TDataQuery>(query));
}

// A null outer query stays null through the cast, which marks a query without an outer one.
void TDataQuery::Parse(TSqlQueryService* outerQuery) { Parse(dynamic_cast<TDataQuery*>(outerQuery)); }

// These tables are kept apart from SourceTables, so they never become the first source table. The
// returned reference stays valid while the list grows, because the list holds pointers to the
// tables.
TSqlSourceTableService& TDataQuery::AddAutoIncTable() {
  FunctionTables.push_back(std::make_unique<TSourceTable>(*this));
  return *FunctionTables.back();
}

}  // namespace korvex
