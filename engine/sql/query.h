// The parsed query: one SQL statement as the SQL engine holds it after
// parsing, with its child queries and the small node objects of its clauses.
//
// A statement (TQueryStatement, query_statement.h) owns one TDataQuery, its
// main query. The grammar (TDataQuery::Parse) fills it from the statement's
// text: the tables (TSourceTable), JOIN clauses (TJoinExpression), select
// list (TResultField), INSERT and UPDATE columns and values (TUpdateField,
// TUpdateValue), ORDER BY and GROUP BY items, and the column and index
// definitions of CREATE TABLE, ALTER TABLE and CREATE INDEX (TCreateField,
// TCreateIndex, TCreateIndexField). Sub-selects of IN (SELECT ...) and the
// SELECT of INSERT ... SELECT are child queries in SubQueries; the parts of
// UNION, INTERSECT and EXCEPT are child queries in SetQueries. Preparation
// and execution add what they derive to the same objects.
//
// The joins between tables (TJoin) hang at the table they start from; their
// conditions are distributed and evaluated by the join code.
//
// Ownership: a query owns its child queries and every node in its lists;
// a node owns its expression trees (TExpTree). References marked "borrowed"
// point at objects of the same query (or, for the statement, its owner) and
// never free them. Nodes never outlive their query. Destroying a query frees
// in a fixed order (see ~TDataQuery): joins first, because a join refers to
// the tables it connects; then the tables; child queries last.
//
// Texts are engine texts (Windows-1252 bytes); the "short texts" of the
// model hold at most 255 characters.
//
// Threads: a query belongs to its statement and is used by the thread that
// uses the statement, one at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/data_cursor.h"
#include "engine/expr/exp_builtins.h"
#include "engine/expr/exp_evaluator.h"
#include "engine/expr/exp_parser.h"
#include "engine/expr/exp_sql_services.h"
#include "engine/expr/exp_token.h"
#include "engine/expr/exp_verifier.h"
#include "engine/support/text_helpers.h"

namespace korvex {

class TQueryStatement;
class TDataQuery;
class TSourceTable;
class TFilter;

// ---- Statement kinds (TDataQuery::Kind) -------------------------------------------
inline constexpr uint8_t kQuerySelect = 1;
inline constexpr uint8_t kQueryInsert = 2;
inline constexpr uint8_t kQueryUpdate = 3;
inline constexpr uint8_t kQueryDelete = 4;
inline constexpr uint8_t kQueryCreateTable = 5;
inline constexpr uint8_t kQueryAlterTable = 6;
inline constexpr uint8_t kQueryEmptyTable = 7;
inline constexpr uint8_t kQueryOptimizeTable = 8;
inline constexpr uint8_t kQueryExportTable = 9;
inline constexpr uint8_t kQueryImportTable = 10;
inline constexpr uint8_t kQueryVerifyTable = 11;
inline constexpr uint8_t kQueryRepairTable = 12;
inline constexpr uint8_t kQueryUpgradeTable = 13;
inline constexpr uint8_t kQueryDropTable = 14;
inline constexpr uint8_t kQueryRenameTable = 15;
inline constexpr uint8_t kQueryCreateIndex = 16;
inline constexpr uint8_t kQueryDropIndex = 17;
inline constexpr uint8_t kQueryStartTransaction = 18;
inline constexpr uint8_t kQueryRollback = 19;
inline constexpr uint8_t kQueryCommit = 20;
// Kinds of the enumeration that no statement text yields.
inline constexpr uint8_t kQueryBackup = 21;
inline constexpr uint8_t kQueryRestore = 22;

// ---- Set operations of a query part (TDataQuery::SetOperation) -------------------
inline constexpr uint8_t kSetNone = 0;
inline constexpr uint8_t kSetUnion = 1;
inline constexpr uint8_t kSetUnionAll = 2;
inline constexpr uint8_t kSetIntersect = 3;
inline constexpr uint8_t kSetIntersectAll = 4;
inline constexpr uint8_t kSetExcept = 5;
inline constexpr uint8_t kSetExceptAll = 6;

// ---- Join kinds (TJoinExpression::Kind, TJoin::Kind) ------------------------------
inline constexpr uint8_t kJoinCartesian = 0;  // TJoin only
inline constexpr uint8_t kJoinInner = 1;
inline constexpr uint8_t kJoinLeftOuter = 2;
inline constexpr uint8_t kJoinRightOuter = 3;

// ---- Aggregate kinds of a result column (TResultField::AggregateKind) -----------
inline constexpr uint8_t kAggregateNone = 0;
inline constexpr uint8_t kAggregateSum = 1;
inline constexpr uint8_t kAggregateRunSum = 2;
inline constexpr uint8_t kAggregateMin = 3;
inline constexpr uint8_t kAggregateMax = 4;
inline constexpr uint8_t kAggregateAvg = 5;
inline constexpr uint8_t kAggregateStdDev = 6;
inline constexpr uint8_t kAggregateCount = 8;
inline constexpr uint8_t kAggregateList = 9;

// ---- Index compression (TCreateIndex::Compression) --------------------------------
inline constexpr uint8_t kIndexCompressNone = 0;
inline constexpr uint8_t kIndexCompressDupByte = 1;
inline constexpr uint8_t kIndexCompressTrailByte = 2;
inline constexpr uint8_t kIndexCompressFull = 3;

// ---- Character case of a column (TCreateField::CharCase) -------------------------
inline constexpr uint8_t kCharCaseNoChange = 0;
inline constexpr uint8_t kCharCaseLower = 1;
inline constexpr uint8_t kCharCaseUpper = 2;

// The aggregate kind of an aggregate function's code (kFuncSum ...);
// kAggregateNone for any other code.
uint8_t AggregateKindOfFunction(uint8_t code);

// The rights of a user on a database that statements need.
enum class TDatabaseRight : uint8_t {
  kRead = 0,
  kInsert = 1,
  kUpdate = 2,
  kDelete = 3,
  kCreate = 4,
  kAlter = 5,
  kDrop = 6,
  kRename = 7,
  kMaintain = 8,
};

// ---- Node objects -----------------------------------------------------------------

// One join from a source table (the table whose Joins list holds it) to a
// target table of the same query.
class TJoin {
 public:
  // Takes ownership of the condition (nil: none).
  TJoin(TSourceTable& source, TSourceTable& target, TExpTree condition, uint8_t kind);
  // Drops the join's filter from the target's cursor.
  ~TJoin();
  TJoin(const TJoin&) = delete;
  TJoin& operator=(const TJoin&) = delete;

  TSourceTable* Source;          // borrowed
  uint8_t Kind;                  // kJoinCartesian .. kJoinRightOuter
  TSourceTable* Target;          // borrowed
  TExpTree Condition;
  uint8_t OptimizeLevel = 0;     // 0, 1 or 2 from the join ordering's estimate
  uint8_t PlanWritten = 0;       // the target's table-filter plan lines are written
  TFilter* Filter = nullptr;     // the condition's filter on the target's cursor; none until applied
  // The constants of the filter's tree that stand for values of the other
  // tables' current rows, each with the expression (in Condition) whose
  // value it holds; every evaluation computes them again.
  struct TOrigin {
    TExpToken* Constant = nullptr;  // borrowed: in the filter's tree
    TExpToken* Origin = nullptr;    // borrowed: in Condition
  };
  std::vector<TOrigin> FilterOrigins;

  // ---- Join conditions (src/query_join_conditions.cpp) ----

  TExpToken* GetCondition() const { return Condition.get(); }
  // ANDs the condition into the join's and takes the kind; nothing changes
  // for none.
  void AddCondition(uint8_t kind, TExpTree condition);
  // Mirrors every comparison of the condition (the join turned around).
  void MirrorCondition();
  // Moves the parts of the condition that do not join the two tables: one
  // table's parts of an inner join to the WHERE, of a left outer join to the
  // target's TableFilter; parts over too many tables to the target's
  // TableFilter.
  void SplitCondition();
  // The condition, or a join of the target (depth first), refers to the table.
  bool ReferencesTable(const TSourceTable& table) const;
  // Puts the condition on the target's cursor as a filter whose constants
  // hold the other tables' current values (the first time, with its plan
  // lines), or computes those constants again and rebuilds the filter.
  void PrepareFilter();
  // The condition rewritten for the target's cursor: every value of another
  // table becomes a constant whose origin is recorded in `origins`.
  TExpTree BuildFilterExpression(TExpToken* expr, std::vector<TOrigin>& origins);
  void ReportTargetCondition();
  // Applies the join for the source's current row: positions the target on
  // its first matching row. True when a row stands there, or, for a left
  // outer join, also when none does (the target then reads as NULL).
  bool Evaluate();
  void DropFilter() noexcept;

 private:
  bool DistributeCondition(TExpToken* expr, TExpToken* parent, bool inOr);
};

// A table of the statement: FROM and JOIN tables, the INSERT, UPDATE and
// DELETE targets, and the tables that LASTAUTOINC() and IDENT_CURRENT() name.
//
// A source table answers the expression functions that need a table
// (TEXTSEARCH, TEXTOCCURS, LASTAUTOINC, IDENT_CURRENT) for its cursor: the
// column reader binds a column node's Source to its source table, and the
// verifier binds the function nodes of LASTAUTOINC and IDENT_CURRENT to the
// function table it made.
class TSourceTable : public TSqlSourceTableService, public TExpCursorServices {
 public:
  explicit TSourceTable(TDataQuery& query);
  ~TSourceTable() override;
  TSourceTable(const TSourceTable&) = delete;
  TSourceTable& operator=(const TSourceTable&) = delete;

  // Binds the table reference to a name as written ("data\orders.dat",
  // "Memory\t", "t"; "\" and "/" both separate): TableName becomes the file
  // part without path and data-file extension; DatabaseName the path part
  // (on a server session a database name: delimiters trimmed at both ends;
  // otherwise "Memory" for the in-memory database, else the path without
  // trailing delimiters) or, for a bare name, the statement's own database;
  // an empty CorrelationName becomes TableName. Does nothing when the name
  // (delimiters normalised) equals TableName.
  void SetTableName(std::string_view name) override;
  // Stores the alias (cut to 255 characters) unless it equals the current
  // one byte for byte.
  void SetCorrelationName(std::string_view name);
  // Frees the joins from the last to the first; the list stays.
  void FreeJoins();

  TDataQuery* Query;                 // borrowed: the owner
  uint16_t Level = 0;                // 1-based position in the join order
  uint16_t FromPosition = 0;         // 1-based position as written
  std::string DatabaseName;          // directory path, "Memory", or a server database name
  std::string TableName;             // without path and data-file extension
  std::string CorrelationName;       // the alias; TableName when none is written
  uint8_t Exclusive = 0;             // EXCLUSIVE was written
  std::vector<std::unique_ptr<TJoin>> Joins;  // joins that start at this table
  uint8_t AtBof = 0;
  uint8_t AtEof = 0;
  TExpTree TableFilter;              // tested on every record of this table during the walk
  int32_t Line = 0;                  // position of the table name in the statement
  int32_t Column = 0;

  // ---- Opening and the walk (src/query_source_tables.cpp) ----

  // Opens the table's database through the session and a cursor on the
  // table: read-only unless writable, exclusive when EXCLUSIVE was written,
  // marked as a query's cursor. A local session opens "Memory" or the
  // directory path DatabaseName; a server session opens the database of
  // that name among the session's open databases and checks the read
  // right. Errors pass unchanged; what was made stays for Close.
  void Open(bool writable);
  // Closes and frees the cursor and releases the database; called by the
  // destructor, never raises.
  void Close() noexcept;
  // A zero-filled record buffer of the cursor's record size.
  void AllocateRecordBuffer();
  void FreeRecordBuffer();
  // The table's field number of the name (-1 RecordID, -2 RecordHash, 0
  // unknown); 0 while the table is not open.
  int16_t GetFieldNumber(std::string_view name) const;
  // The number and name of the table's first field (COUNT(*)).
  void GetFirstField(int16_t& fieldNumber, std::string& name) const;
  // TableFilter evaluated on the current row.
  bool MatchesTableFilter();
  // ---- Joins (src/query_join_conditions.cpp) ----
  // Registers a join to the target: the first join to it of the same kind or
  // a cartesian one takes the condition, else a new join is appended.
  void AddJoin(uint8_t kind, TExpTree condition, TSourceTable& target);
  bool HasJoin(uint8_t kind, const TSourceTable& target) const;
  // The targets of the non-cartesian joins get this table's level + 1,
  // depth first.
  void SetJoinLevels();
  void SplitJoinConditions();
  void VerifyJoinConditions(uint8_t verifyFlag);
  // Where a turned-around join goes in Joins: behind the last join whose
  // target (or that target's joins) its condition refers to.
  int32_t JoinInsertPosition(const TJoin& join) const;
  // TableFilter := TableFilter AND condition.
  void AddCondition(TExpTree condition);
  // The walk over this table and the tables its joins reach: each answers
  // whether a (combined) row stands. A record whose status byte is not 0
  // never takes part; at an end the cursor leaves the record buffer cleared
  // (every field reads as NULL).
  bool NextMatching();
  bool PriorMatching();
  bool First();
  bool Next();
  bool Last();
  bool Prior();
  bool Resume();
  bool NextJoin(int index);
  bool PriorJoin(int index);

  TDataDirectory* Database = nullptr;  // opened by Open; released by Close
  std::unique_ptr<TDataCursor> Cursor;
  std::vector<uint8_t> RecordBuffer;   // the table's current row

  // ---- TExpCursorServices: answered by the cursor ----
  std::string SourceTableName() const override;
  bool TextSearch(int16_t fieldNo, std::string_view fieldName, std::string_view searchText,
                  std::string_view columnText) override;
  uint32_t TextOccurs(int16_t fieldNo, std::string_view fieldName, std::string_view searchText,
                      std::string_view columnText) override;
  // The table's last auto-increment value; a table that is not open (a
  // LASTAUTOINC() the statement never opened) raises 11950 "Illegal use of
  // LASTAUTOINC() or IDENT_CURRENT() functions".
  int32_t GetLastAutoInc() override;

 private:
  bool IsDrivingTable() const;
  // Every join in order; all of them even after one failed when `all`,
  // else up to the first that fails. True when every one succeeded.
  bool EvaluateJoins(bool all);
  // The walk in one direction (forward: First, Next, NextMatching,
  // NextJoin; backward: Last, Prior, PriorMatching, PriorJoin).
  bool ReadMatching(bool forward);
  bool Start(bool forward);
  // The query walks a key range of this table (src/query_range_walk.cpp).
  bool InRangeWalk() const;
  bool Step(bool forward);
  bool StepJoin(int index, bool forward);
};

// A JOIN clause as written: the joined table, the ON condition and the kind.
class TJoinExpression {
 public:
  TJoinExpression(TDataQuery& query, TSourceTable& joinedTable, TExpTree condition, uint8_t kind);
  TJoinExpression(const TJoinExpression&) = delete;
  TJoinExpression& operator=(const TJoinExpression&) = delete;

  TDataQuery* Query;           // borrowed
  uint8_t Kind;                // kJoinInner, kJoinLeftOuter, kJoinRightOuter
  TSourceTable* JoinedTable;   // borrowed: a table of the same query
  TExpTree Condition;          // nil once handed to a TJoin
};

// One column of the result of a SELECT.
class TResultField {
 public:
  explicit TResultField(TDataQuery& query);
  TResultField(const TResultField&) = delete;
  TResultField& operator=(const TResultField&) = delete;

  // When the name differs from ColumnName: ColumnName := name, and
  // ResultName := name as well while ResultName is empty and name is not "*".
  void SetColumnName(std::string_view name);

  TDataQuery* Query;                 // borrowed
  TSourceTable* SourceTable = nullptr;  // borrowed: the table the column reads from
  std::string ColumnName;            // as written; "*" for *, table.* and COUNT(*)
  int16_t SourceFieldNo = 0;         // -1 RecordID, -2 RecordHash
  std::string TableName;             // qualifier as written, later the correlation name
  uint8_t SourceType = 0;            // type of the value before aggregation
  uint8_t SourceSubType = 0;
  uint16_t SourceSize = 0;
  uint8_t SourceScale = 0;
  std::string ResultName;            // AS alias, later the final column name
  uint8_t DefaultName = 1;           // 1 until an AS alias is read
  uint16_t ColumnNo = 0;             // 1-based position in the result
  uint8_t ResultType = 0;
  uint8_t ResultSubType = 0;
  int16_t ResultSize = 0;
  uint8_t ResultScale = 0;
  uint8_t Computed = 0;              // an expression, not a plain column
  uint8_t AggregateKind = kAggregateNone;
  uint16_t CountColumn = 0;          // hidden count column of AVG and STDDEV
  uint16_t SumColumn = 0;            // hidden sum column of STDDEV
  uint8_t CountAll = 0;              // COUNT(*)
  std::string ListSeparator = ",";   // of LIST
  uint8_t Hidden = 0;                // helper column of an aggregate inside an expression
  uint8_t OverAggregates = 0;        // an expression over aggregates
  std::string ExpressionText;        // the item as written
  TExpTree Expression;
  TExpTree AliasToken;               // the AS name, for error positions
  // Hidden columns only: the aggregate call inside the item's expression
  // that this column computes (borrowed from that item's tree).
  TExpToken* AggregateCall = nullptr;
};

// A column of an INSERT column list or the left side of an UPDATE assignment.
class TUpdateField {
 public:
  explicit TUpdateField(TDataQuery& query);
  TUpdateField(const TUpdateField&) = delete;
  TUpdateField& operator=(const TUpdateField&) = delete;

  TDataQuery* Query;                    // borrowed
  TSourceTable* SourceTable = nullptr;  // borrowed; set when the column list is implied
  std::string ColumnName;
  int16_t SourceFieldNo = 0;
  std::string TableName;
  uint8_t DataType = 0;
  uint8_t SubType = 0;
  uint16_t Size = 0;
  uint8_t Scale = 0;
  std::string ColumnText;               // as written, or the field name of an implied column
  TExpTree ColumnToken;
};

// A value of VALUES (...) or the right side of an UPDATE assignment.
class TUpdateValue {
 public:
  explicit TUpdateValue(TDataQuery& query);
  TUpdateValue(const TUpdateValue&) = delete;
  TUpdateValue& operator=(const TUpdateValue&) = delete;

  TDataQuery* Query;       // borrowed
  std::string ValueText;   // as written, or the result name of the SELECT column it stands for
  TExpTree Value;
};

// A column definition (CREATE TABLE) or a column change (ALTER TABLE).
class TCreateField {
 public:
  explicit TCreateField(TDataQuery& query);
  TCreateField(const TCreateField&) = delete;
  TCreateField& operator=(const TCreateField&) = delete;

  TDataQuery* Query;            // borrowed
  std::string Name;
  std::string NewName;          // REDEFINE old new
  uint16_t FieldNo = 0;         // given by the preparation
  uint8_t DataType = 0;
  uint8_t SubType = 0;
  int16_t Size = 0;             // declared length of strings, BYTES and VARBYTES
  uint8_t Scale = 0;            // decimals of DECIMAL
  std::string Description;
  uint8_t DescriptionGiven = 0;
  uint8_t Required = 0;         // NOT NULL sets it, NULLABLE clears it
  uint8_t RequiredGiven = 0;
  uint8_t CharCase = kCharCaseNoChange;
  uint8_t CharCaseGiven = 0;
  uint8_t Compression = 0;
  uint8_t CompressionGiven = 0;
  std::string MinValue;
  uint8_t MinGiven = 0;
  std::string MaxValue;
  uint8_t MaxGiven = 0;
  std::string DefaultValue;
  uint8_t DefaultGiven = 0;
  uint8_t Add = 0;              // ALTER TABLE marks
  uint8_t Redefine = 0;
  uint8_t Drop = 0;
  uint16_t Position = 0;        // AT position; 0 = none
  std::string DefinitionText;   // the name as written
  TExpTree NameToken;
  TExpTree NewNameToken;
  uint8_t IfExists = 0;
  uint8_t IfNotExists = 0;
};

// A column of an index definition.
class TCreateIndexField {
 public:
  explicit TCreateIndexField(TDataQuery& query);
  TCreateIndexField(const TCreateIndexField&) = delete;
  TCreateIndexField& operator=(const TCreateIndexField&) = delete;

  TDataQuery* Query;        // borrowed
  std::string ColumnName;
  uint8_t Descending = 0;
  std::string ItemText;
  TExpTree ColumnToken;
};

// An index definition: PRIMARY KEY, a column's UNIQUE or PRIMARY KEY, CREATE
// INDEX, TEXT INDEX, or a primary-key change of ALTER TABLE.
class TCreateIndex {
 public:
  explicit TCreateIndex(TDataQuery& query);
  ~TCreateIndex();
  TCreateIndex(const TCreateIndex&) = delete;
  TCreateIndex& operator=(const TCreateIndex&) = delete;

  // Frees the index columns from the last to the first and empties the list.
  void ClearFields();

  TDataQuery* Query;        // borrowed
  std::string Name;
  std::vector<std::unique_ptr<TCreateIndexField>> Fields;
  uint8_t Unique = 0;
  uint8_t NoCase = 0;
  uint8_t Compression = kIndexCompressNone;
  uint8_t NoKeyStats = 0;
  uint8_t Add = 0;          // ALTER TABLE marks
  uint8_t Redefine = 0;
  uint8_t Drop = 0;
  uint8_t PrimaryKey = 0;   // written as PRIMARY KEY (a column's UNIQUE is not)
  int32_t Line = 0;         // position of the definition's first word
  int32_t Column = 0;
};

// An ORDER BY item.
class TOrderByField {
 public:
  explicit TOrderByField(TDataQuery& query);
  TOrderByField(const TOrderByField&) = delete;
  TOrderByField& operator=(const TOrderByField&) = delete;

  TDataQuery* Query;       // borrowed
  std::string ColumnName;
  std::string TableName;
  int16_t ColumnNo = 0;    // the number written, or the result column found later
  uint8_t Descending = 0;
  std::string ItemText;
  TExpTree Expression;
};

// A GROUP BY item.
class TGroupByField {
 public:
  explicit TGroupByField(TDataQuery& query);
  TGroupByField(const TGroupByField&) = delete;
  TGroupByField& operator=(const TGroupByField&) = delete;

  TDataQuery* Query;       // borrowed
  std::string ColumnName;
  std::string TableName;
  int16_t ColumnNo = 0;
  std::string ItemText;
  TExpTree Expression;
};

// A string list sorted and searched with the engine's comparison of short
// names (CompareShortText: the first 255 characters, case ignored).
class TSourceAliasStringList {
 public:
  std::vector<std::string> Items;
  bool Duplicates = true;  // whether Find may stop at the first equal item

  void Sort();
  // Binary search over the sorted items: true when found; index is the
  // item's position or where it would be inserted.
  bool Find(std::string_view text, int32_t& index) const;
};

// Sort helpers for lists of source tables (ascending, unsigned 16-bit).
int CompareByFromPosition(const TSourceTable& a, const TSourceTable& b);
int CompareByLevel(const TSourceTable& a, const TSourceTable& b);

// ---- The query --------------------------------------------------------------------

class TDataQuery : public TSqlQueryService {
 public:
  explicit TDataQuery(TQueryStatement& statement);
  // Frees in this order: Columns, TransactionTables and StopWords; the joins
  // of every source table, then the source tables from the last to the
  // first; the function tables; the JOIN clauses; the result fields; the
  // assignment and definition lists; ORDER BY and GROUP BY items; the
  // conditions; then SubQueries and SetQueries.
  ~TDataQuery() override;
  TDataQuery(const TDataQuery&) = delete;
  TDataQuery& operator=(const TDataQuery&) = delete;

  // ---- Parsing ----

  // Parses one statement with the statement's parser, starting at its current
  // token (see the grammar in src/query_parser.h). parent: the enclosing
  // query, nil for the statement's own. Does nothing once executed. Raises
  // the engine's error 11949 on a syntax error; the query then keeps what
  // was built and is freed with its statement.
  void Parse(TDataQuery* parent);

  // Children: the parent owns them from now on.
  void AddSubQuery(std::unique_ptr<TDataQuery> query);
  void AddSetQuery(std::unique_ptr<TDataQuery> query);

  // The first entry of SourceTables; nil when there is none.
  TSourceTable* FirstSourceTable() const;

  // ---- Rights ----

  // Asks the statement's database whether the current user holds the right
  // that this statement's kind needs on the named database (SELECT and
  // EXPORT read, INSERT and IMPORT insert, UPDATE update, DELETE and EMPTY
  // delete, CREATE TABLE and CREATE INDEX create, ALTER alter, DROP TABLE
  // and DROP INDEX drop, RENAME rename, OPTIMIZE, VERIFY, REPAIR and UPGRADE
  // maintain); the database raises when not. The transaction statements ask
  // nothing. A SELECT ... INTO asks CheckIntoRights for its target's
  // database as well.
  void CheckRights(std::string_view databaseName) const;
  // SELECT ... INTO creates its target table, or replaces it when it exists:
  // the target's database needs the create right and, when replacing, the
  // drop right as well.
  void CheckIntoRights(std::string_view databaseName, bool replacesTable) const;
  // The rights CheckRights asks for (empty for the transaction statements).
  std::vector<TDatabaseRight> RequiredRights() const;

  // ---- TSqlQueryService ----
  void SetNesting(bool nested, TSubQueryRole role) override;
  void AddSubQuery(std::unique_ptr<TSqlQueryService> subQuery) override;
  void Parse(TSqlQueryService* outerQuery) override;
  std::string StatementText() const override { return StatementTextValue; }
  TSqlSourceTableService& AddAutoIncTable() override;
  // A sub-query has a result only once it has been executed; until then
  // both raise the execution error 11950.
  void ApplySubQueryFilter(TExpToken& inNode) override;
  uint32_t ResultRecordCount() override;

  // ---- Source tables (src/query_source_tables.cpp) ----

  void OpenSourceTables();
  void OpenFunctionTables();
  void RefreshFunctionTables();
  void AllocateSourceRecordBuffers();
  bool FirstJoinedRow();
  bool NextJoinedRow();
  bool PriorJoinedRow();
  bool LastJoinedRow();
  bool ResumeJoinedRow();

  // ---- Column binding and evaluation (src/query_binding.cpp) ----

  // What evaluating a tree of this query needs: the column reader (nil for
  // a tree without columns), its record and context (the query when nil),
  // the query's LocaleId, the engine's custom functions, and the execution
  // error 11950 for arithmetic faults.
  TExpEvalEnvironment EvaluationEnvironment(TExpColumnReader reader, const void* record = nullptr,
                                            void* context = nullptr) const;
  // The 16-bit boolean value a computed tree left in its root.
  static bool BooleanResult(const TExpToken& tree);
  // Prepares the statement's verifier for a tree of this query: the
  // resolver (with this query as its data) and the engine's custom
  // functions for checking their calls.
  void UseColumnResolver(TExpColumnResolver resolver);

  // Column resolvers for the verifier (the owner is the resolving query).
  static bool ResolveSourceColumn(TExpQueryOwner* owner, TExpToken& column);
  static bool ResolveConditionColumn(TExpQueryOwner* owner, TExpToken& column);
  static bool ResolveAggregateArgument(TExpQueryOwner* owner, TExpToken& column);
  static bool ResolveResultColumn(TExpQueryOwner* owner, TExpToken& column);
  // Column readers for the evaluator: a source table's current row, or a
  // record of the result cursor of the query given as context.
  static void GetSourceColumnValue(void* context, const void* record, TExpToken& column);
  static void GetResultColumnValue(void* context, const void* record, TExpToken& column);
  // What both readers do with the field: the value of `desc`'s field in
  // `record` (a record of the cursor) into the column node. A text up to its
  // zero with the size length + 1; a BLOB (memo or not) with its whole
  // contents and a zero behind them that its size counts, as every BLOB
  // node of the expression machinery; a NULL memo is the empty text (size
  // 1), any other NULL BLOB has size 0; other types in their stored form.
  // Sets IsNull.
  static void ReadColumnValue(TDataCursor& cursor, const TFieldDesc& desc, const uint8_t* record,
                              TExpToken& column);
  void VerifyWhere(uint8_t verifyFlag);
  void VerifyJoinedRowConditions(uint8_t verifyFlag);
  void VerifyCondition(TExpToken* tree, uint8_t verifyFlag);
  // An unqualified column name that more than one source table has is
  // refused with 11949 at the column, naming the tables: binding it to the
  // first would make the result depend on the order of FROM.
  void RefuseAmbiguousColumn(const TExpToken& column);
  void VerifyHaving(bool resultPass);
  bool MatchesJoinedRowConditions();
  bool MatchesCandidateRowConditions();
  bool MatchesHaving(const uint8_t* record);
  void EvaluateConstant(TExpToken& tree);
  static void EvaluateOnResultRecord(TDataQuery& query, const uint8_t* record, TExpToken& tree);
  void EvaluateOnSourceRows(TExpToken& tree);

  // ---- Plan text and callback bridges (src/query_plan.cpp) ----

  bool WantPlan() const;
  // Wraps the text at 80 columns and appends it as one plan item; an empty
  // text appends a blank line.
  void AddPlanLine(std::string_view text);
  void WriteTablesInvolvedPlan();
  uint16_t GetProgressStep() const;
  void ReportQueryProgress(uint16_t percentDone, bool& abort);
  // Cursor callbacks; the context is the query.
  static void ReportProgress(void* context, int32_t percentDone);
  static void ReportSteppedProgress(void* context, const std::string& step, int32_t percentDone);
  static void ReportDataLost(void* context, TDataLostCause cause, const std::string& contextInfo,
                             bool& continueOn, bool& stopAsking);
  static void ReportLog(void* context, const std::string& message);

  // ---- Join graph and join order (src/query_join_graph.cpp, src/query_join_order.cpp) ----

  // The steps of the preparation that build the join graph, in this order:
  // chain, JOIN clauses, right outer joins reversed, (WHERE analysis), sort
  // and renumber, redundant joins removed, conditions verified and split.
  void ChainSourceTables();
  void ApplyJoinClauses(uint8_t verifyFlag);
  void ReverseRightOuterJoins();
  void SortSourceTablesByLevel();
  void RenumberSourceTables();
  void RemoveRedundantJoins();
  void VerifyJoinConditions(uint8_t verifyFlag);
  void SplitJoinConditions();
  // Graph queries.
  TSourceTable* FindJoinParent(uint8_t kind, const TSourceTable& table) const;
  bool HasInnerJoinParent(const TSourceTable& table) const;
  bool IsJoinedThroughKind(uint8_t kind, const TSourceTable* table) const;
  TSourceTable* FindJoinRoot(TSourceTable& table) const;
  bool JoinReaches(const TSourceTable& from, const TSourceTable& to) const;
  bool IsJoinTargetElsewhere(const TJoin& join, const TSourceTable& table) const;
  // Turns the chain of joins that reaches the table around, so that the
  // table comes before the table it was reached from.
  void ReverseJoin(uint8_t kind, TSourceTable& table);
  void MoveSourceTable(TSourceTable& a, TSourceTable& b, bool move);
  // The table an ON condition joins to the target (none when it links none).
  TSourceTable* FindJoinSource(TExpToken* condition, TSourceTable& target);
  // Every column of the expression belongs to a table of at most the level.
  bool ColumnsWithinLevel(TExpToken* expr, uint16_t level);
  // The ordering of the joins at execution, with its plan sections.
  void OptimizeJoinOrder();
  std::string DescribeJoins() const;
  bool HasBetterDrivingTable();
  TSourceTable* ChooseDrivingTable();
  void MakeDrivingTable(TSourceTable& table);
  bool JoinLevelsValid();
  uint8_t EstimateJoinOptimization();
  // The "Join Execution" plan section.
  void WriteJoinExecutionPlan();
  // A walk backwards exists for one table only; over joined tables it
  // raises 11950.
  void RefuseBackwardJoinWalk() const;

  // ---- Table references (src/query_table_refs.cpp) ----

  // The first source table whose correlation name is the name (case
  // ignored); the first source table for an empty name.
  TSourceTable* FindSourceTable(std::string_view name) const;
  // True when the expression refers to too many tables; names receives the
  // correlation name, two names joined by ";" or nothing.
  bool GetTableReferences(TExpToken* expr, std::string& names);
  static bool MergeTableReferences(std::string_view a, std::string_view b, std::string& result);
  bool IsTwoTableComparison(TExpToken* expr);
  void DistributeWhereConditions(uint8_t pass, TExpToken* expr);
  void ExtractJoinConditions();
  void AddWhereCondition(TExpTree condition);
  void AddJoinedRowCondition(TExpTree condition);
  void AddCandidateRowCondition(TExpTree condition);

  // ---- Select list (src/query_select_list.cpp) ----

  void VerifySelectList();
  void CollectAggregates(TExpToken* expr);
  void ReplaceAggregateReferences(TExpToken* expr);
  void ExpandTableColumns(TSourceTable& table, uint16_t& position, int32_t line, int32_t column);
  TSourceTable* FindColumnTable(std::string_view tableName, std::string_view columnName,
                                int16_t& fieldNumber, bool allowEmpty);
  TResultField* FindResultColumn(bool includeAggregates, std::string_view name, int16_t& number,
                                 std::string_view tableName);
  TResultField* FindResultColumnByExpression(const TExpToken* expr);
  void VerifyOrderBy();
  void VerifyGroupBy();
  void VerifyDistinct();
  bool IsAggregateOnly();
  bool CanOptimizeAggregate();
  bool MatchOrderByIndex();
  bool CanReturnLiveResult() { return CannedResultReason().empty(); }
  // Why the SELECT cannot return a live result; empty when it can.
  std::string_view CannedResultReason();
  void BindHavingAggregates();
  // The kind, LIST separator, names and computed flag of the column made
  // for an aggregate call; text is the call as written.
  void SetAggregateKind(TResultField& column, std::string_view text);
  // A result column's name: the alias (its last 60 characters) or a name
  // made from base and kind ("Sum Of Price", "Expression"), made unique
  // against RecordID, RecordHash and the columns before `column` by
  // appending "_1", "_2", ...
  std::string ResultColumnName(std::string_view base, std::string_view alias, uint8_t kind,
                               const TResultField& column) const;
  // The result columns the user sees (the hidden aggregate helpers left out).
  size_t VisibleColumnCount() const;

  // ---- Result table and result records (src/query_result.cpp) ----

  void DefineLiveResultFields();
  void CreateResultCursor();
  void CreateResultTable();
  // Makes the result table of SELECT ... INTO that the preparation described
  // (replacing a table of the name); a no-op once it exists.
  void CreatePendingResultTable();
  void WriteComputedColumns(uint8_t* record);
  void WriteAggregateExpressions(uint8_t* record);
  void SaveResult(std::string_view databaseName, std::string_view tableName, bool wantProgress);
  // Closes and frees a canned result and releases its database; a live
  // result cursor belongs to its source table. Never raises.
  void ReleaseResult() noexcept;
  // Converts a non-NULL source value in place for storing it as the first
  // value of an aggregate (buffer of at least 34 bytes): kinds 1, 2, 5 widen
  // SMALLINT and WORD to INTEGER and INTEGER to LARGEINT; 6 squares a FLOAT;
  // kPrepareAsFloat turns a number into FLOAT (BCD through its currency
  // value); 8 stores the INTEGER 1. Other kinds and types stay as they are.
  static constexpr uint8_t kPrepareAsFloat = 7;
  static void PrepareAggregateValue(uint8_t kind, uint8_t sourceType, uint8_t* value);
  // Stores a computed value into a result record's column (a BLOB column
  // through its BLOB); firstOfAggregate converts it as the first value of
  // the column's aggregate and fills the hidden helper columns. A text
  // longer than the column raises 11950, it is never cut.
  void StoreResultValue(const TResultField& column, uint8_t* record, const TExpToken& value,
                        bool firstOfAggregate);

  // ---- Preparation (src/query_prepare.cpp) ----

  void PrepareStatement();
  void PrepareSelect();

  // ---- Execution (src/query_execute.cpp) ----

  // Runs the prepared query once; cursor receives the result cursor of a
  // SELECT, nil for other kinds. False when a progress callback aborted.
  bool Execute(TDataCursor*& cursor);
  void ResetExecutionState();
  // The plan section of the conditions tested on every combined row (when
  // there are any and a plan is collected).
  void WriteScanExpressionPlan();
  bool GenerateRows();
  bool GenerateIdentityRow();
  bool RowLimitReached(int32_t count) const;
  void AppendTopRow(uint8_t* row, uint8_t* work);
  void WriteSourceColumns(uint8_t* row);
  void ReleaseSourceBlobs();
  // The loop over the accepted combined rows that every canned generator
  // shares: progress and abort, the joined-row and candidate-row
  // conditions, the release of the source BLOBs after every row, progress
  // 100 at the end. onRow builds and keeps one row and answers whether the
  // loop goes on (false: a row limit was reached). False when the
  // query-progress callback aborted; the rows made so far stay.
  // resumeAfterRow: after a row that onRow kept, the walk resumes from the
  // record that follows the driving table's current one (the row was
  // deleted) instead of stepping on from it.
  bool ForEachAcceptedRow(const std::function<bool()>& onRow, bool resumeAfterRow = false);

  // ---- Data changes (src/query_prepare_modify.cpp, src/query_assignments.cpp,
  //      src/query_modify.cpp) ----

  // The target of INSERT, UPDATE and DELETE is the first source table, its
  // cursor opened writable; UPDATE ... FROM and DELETE join further tables
  // to it.
  void PrepareInsert();
  void PrepareUpdate();
  void PrepareDelete();
  // Appends every visible field of the table as an assignment column (the
  // implied column list of an INSERT without one); line and column are the
  // position its column references report.
  void ExpandAssignmentColumns(TSourceTable& table, int32_t line, int32_t column);
  // Binds the assignment columns to the target's fields; allowStar expands
  // the implied "*" of INSERT. Raises 11949 for an unknown column, a column
  // of another table and a count of columns other than of values.
  void VerifyAssignmentColumns(bool allowStar);
  // Binds and types the values: INSERT values may not read columns, UPDATE
  // values read the source rows; every value must suit its column.
  void VerifyAssignmentValues(uint8_t verifyFlag);
  // The values of INSERT ... SELECT: one per visible column of the SELECT.
  void BuildInsertSelectValues();
  // Each sets RowsAffected and answers false when the query-progress
  // callback aborted the run (the rows committed so far stay).
  bool ExecuteInsertValues();
  bool ExecuteInsertSelect();
  bool ExecuteUpdate();
  bool ExecuteDelete();
  // SuppressChangeCheck of every source cursor on the target's table.
  void MarkTargetCursors(bool value);
  // Stores the evaluated value of assignment i into the target record
  // (update: a BLOB is written anew rather than added to).
  void StoreAssignedValue(size_t i, uint8_t* record, bool update);

  // ---- Grouping, DISTINCT and aggregates (src/query_grouping.cpp) ----

  // The generators of a grouped, aggregate-only or DISTINCT canned result:
  // false when the query-progress callback aborted. MaxRowCount limits the
  // rows of the result, never the source rows that feed the groups.
  bool GenerateAggregateRow();
  bool GenerateGroupedRows();
  bool GenerateDistinctRows();
  // Merges the aggregate columns of the result record `row` into `group`.
  void MergeIntoGroup(uint8_t* row, uint8_t* group);
  // One merge step on stored values of the field type: SUM, RUNSUM and AVG
  // add, MIN and MAX keep the smaller or larger, STDDEV adds, COUNT counts.
  // A result the type cannot hold raises the execution error 11950
  // ("Integer overflow" / "Floating point overflow"), never wraps.
  // Value buffers hold at least 513 bytes; subType tells wide texts, the
  // column name goes into the overflow message.
  void AccumulateValue(uint8_t kind, uint8_t fieldType, bool accumulatorIsNull, uint8_t* accumulator,
                       const uint8_t* value, uint8_t scale, uint8_t subType = 0,
                       std::string_view columnName = {});
  // The final AVG and STDDEV values of one result record.
  void FinishAverages(uint8_t* row);
  // Running totals over the groups: the first group starts Total, every
  // further group adds its sums to Total and takes Total.
  void StartRunningSums(const uint8_t* row, uint8_t* total);
  void AddRunningSums(uint8_t* row, uint8_t* total);
  bool CheckHaving(const uint8_t* row);
  // Puts a result record into the one form that equal rows share, so that
  // their digests match: NULL values and the bytes after a text zero,
  // negative zero of FLOAT and TIMESTAMP and of BCD stored as positive zero.
  void NormalizeResultRow(uint8_t* row);
  // NormalizeResultRow, then the row's RecordHash := the digest of its data.
  void SetResultRowDigest(uint8_t* row);
  // Deletes result rows from the end of the primary index until at most
  // `limit` remain (nothing for a negative limit).
  void TrimResultRows(int32_t limit);
  // The sum of an AVG column of a 32-bit type (INTEGER, DATE, TIME) that
  // left the type's range while its group was merged: kept here by the
  // group's record number and the column until FinishAverages divides it.
  // Emptied by the generators at their start.
  struct TWideAverageSum {
    int32_t Record = 0;
    uint16_t Column = 0;
    int64_t Sum = 0;
  };
  std::vector<TWideAverageSum> WideAverageSums;

  // ---- Set operations (src/query_set_operations.cpp) ----

  // Folds the set-operation parts into this query's canned result.
  void MergeSetQueries();
  // The temporary index "Merge" on the RecordHash of the result: unique for
  // UNION, INTERSECT and EXCEPT, not for their ALL forms; made active.
  void AddMergeIndex(uint8_t kind);
  void DropMergeIndex();
  // Preparation, after every part's select list is typed: each visible
  // column's result type, size and scale become those that hold the values
  // of every part (the longest text, FLOAT for INTEGER and FLOAT, ...).
  // Where no type holds both, raises 11949 at the part's column. Aggregate
  // columns keep their type. Source type, size and scale stay as they are.
  void FitSetOperationColumns();

  // ---- Definition and maintenance statements (src/query_prepare_definition.cpp,
  //      src/query_definition.cpp) ----

  // The most columns a table holds, and the most index definitions (the
  // primary index and 30 secondary ones) a statement may give.
  static constexpr size_t kMaxNewFields = 1024;
  static constexpr size_t kMaxNewIndexes = 31;
  // Preparation of the kinds CREATE TABLE .. DROP INDEX: the result cursor
  // on the named table (not opened), then for CREATE TABLE, ALTER TABLE
  // and CREATE INDEX the new descriptors. On a server session the user's
  // right for the kind on the table's database is checked first.
  void PrepareDefinition();
  // Field numbers of the new fields; slot 0 of the index descriptors is
  // the primary index, whatever order the definitions were written in (a
  // PRIMARY KEY takes it before any column's UNIQUE); slots 1 ..
  // NewIndexCount the secondary indexes, the last slot the text index.
  // More columns or index definitions than the limits above raise 11949.
  void PrepareCreateTable();
  // Starts from the table's own structure and options and applies the
  // column, primary-key, text-index and option changes; StructureChanged
  // tells whether anything is to be done. Secondary indexes stay.
  void PrepareAlterTable();
  // The descriptors, options and StructureChanged of ALTER TABLE from the
  // open table as it is: the preparation builds them to check the
  // statement, the execution again with the table open to itself, since
  // the field numbers change with every alteration.
  void BuildAlterDescriptors(TDataCursor& cursor);
  // The one definition in slot 0; the table is opened shared for its
  // field list.
  void PrepareCreateIndex();
  // Slot 0 from the open table's fields (again at execution, with the
  // table open to itself).
  void BuildCreateIndexDescriptor(TDataCursor& cursor);
  void ClearNewFieldDescriptors();
  void ClearNewIndexDescriptors();
  // Runs the prepared statement of those kinds through the table
  // operations of the cursor. ALTER TABLE and CREATE INDEX lose no record
  // or value unless the statement has a data-lost callback that agrees:
  // without one the first such record fails the statement and the table
  // stays as it was. Only EMPTY, OPTIMIZE, EXPORT and IMPORT set
  // RowsAffected. EXPORT and IMPORT use FileName as written; a server
  // session takes only a relative name inside the statement's database
  // folder (engine/core/server_files.h), and an export also needs the
  // create right there.
  void ExecuteDefinition();
  void ExecuteCreateTable();
  void ExecuteAlterTable();
  void ExecuteEmptyTable();
  void ExecuteOptimizeTable();
  void ExecuteExportTable();
  void ExecuteImportTable();
  void ExecuteVerifyTable();
  void ExecuteRepairTable();
  void ExecuteUpgradeTable();
  void ExecuteDropTable();
  void ExecuteRenameTable();
  void ExecuteCreateIndex();
  void ExecuteDropIndex();

  std::vector<TFieldDesc> NewFieldDescriptors;
  TIndexDescs NewIndexDescriptors{};
  int NewIndexCount = 0;

  // ---- WHERE conditions and sub-query filters (src/query_where.cpp) ----

  void WriteWherePlanHeader();
  void ApplyWhere(uint8_t pass);
  void ApplyTableCondition(uint8_t pass, TExpToken& condition, TSourceTable& table);
  TExpTree RewriteSubQueryCondition(TExpToken& condition);
  // Drops the filters this query put on cursors and forgets the trees of
  // its record-by-record filters (the first step of every run).
  void DropConditionFilters();

  // A condition tested record by record through a filter routine: on a
  // cursor whose field list is not the table's (a live result with its own
  // columns), the tree's columns keep the table's field numbers and read
  // the table record the routine is given.
  struct TRoutineCondition {
    TDataQuery* Query = nullptr;
    TDataCursor* Cursor = nullptr;
    TFilter* Filter = nullptr;
    TExpTree Tree;
  };
  std::vector<std::unique_ptr<TRoutineCondition>> RoutineConditions;
  // In SubQueryFilter: the constant that stands for the tested value of
  // the outer row; every outer row gives it a new value.
  TExpToken* SubQueryConstant = nullptr;

  // A WHERE filter that stays on its cursor from one run of a single-table
  // SELECT to the next (no plan asked for, no sub-queries, no set parts).
  // A run whose condition optimises to a tree of the same shape (the same
  // nodes, columns and value types; only constant values differ) gives the
  // kept tree the new constants, analyses it again and rebuilds its records
  // from the table; any other condition takes the filter's place as before.
  struct TKeptCondition {
    TSourceTable* Table = nullptr;
    uint8_t Pass = 0;
    const TExpToken* Condition = nullptr;  // borrowed: the WHERE part of the run that took it
    TFilter* Filter = nullptr;
    TExpTree Model;                      // the optimised condition as it was installed
    std::vector<TExpToken*> Constants;   // borrowed: the filter tree's constants, in Model's order
    uint8_t Used = 0;                    // taken again (or installed) in this run
  };
  std::vector<TKeptCondition> KeptConditions;
  uint8_t KeepingConditions = 0;  // this run takes kept filters again
  // The kept filter next in line for the condition, its constants
  // refreshed; false (nothing changed) when the shapes differ.
  bool ReuseKeptCondition(uint8_t pass, TSourceTable& table, const TExpToken& condition, const TExpToken& optimized);
  // After the last WHERE pass of a run: drops the kept filters no condition
  // took and rebuilds the records of the cursors whose filters it took.
  void FinishKeptConditions();

  // ---- Key ranges for a canned single-table SELECT (src/query_range_walk.cpp) ----
  // A run that keeps its conditions (see KeptConditions) and fills a canned
  // result with every row it finds (no TOP, row limit, ORDER BY, grouping or
  // DISTINCT), in an order that the result's primary index decides alone,
  // need not walk the table in its physical order through a filter: when
  // every AND part of the WHERE condition compares one column with a value
  // (=, <, <=, >, >=, BETWEEN; no NULL), the walk goes through the range of
  // an index on that column that the parts allow, and the whole condition
  // is tested on every row of the range as a candidate-row condition. The
  // rows are those of the filter, without building its records: the walk
  // searches the range's first key and reads on in the index's order until
  // a key passes the range's end.
  // True when the range is set; the condition then has nothing left to do.
  bool TryRangeWalk(uint8_t pass, const TExpToken& condition, TSourceTable& table, TExpTree& optimized);
  // Takes a range of an earlier run off its cursor, unless this run set it.
  void DropStaleRangeWalk();
  // The walk of the range's table in this run: from the first key at or
  // after the range's start (false: no row) / on while the row read is in
  // the range.
  bool StartRangeWalk(TSourceTable& table, uint8_t* row);
  bool InRangeWalk(const TSourceTable& table, const uint8_t* row);
  TSourceTable* RangeWalkTable = nullptr;          // borrowed: the table whose cursor the range's index took
  int RangeWalkIndex = 0;                           // that cursor's active index before
  std::vector<uint8_t> RangeWalkLow, RangeWalkHigh, RangeWalkKey;  // key images (both ends included)
  const TExpToken* RangeWalkCondition = nullptr;  // borrowed: the WHERE part that set it in this run

  // ---- Fields (defaults as the constructor sets them) ----

  TQueryStatement* Statement;                 // borrowed: the owner
  TDataQuery* ParentQuery = nullptr;          // borrowed
  std::vector<std::unique_ptr<TDataQuery>> SubQueries;  // IN (SELECT ...), INSERT's SELECT
  std::vector<std::unique_ptr<TDataQuery>> SetQueries;  // UNION, INTERSECT, EXCEPT parts
  uint8_t Executed = 0;
  uint8_t Kind = 0;
  uint8_t IndexNoCase = 0;
  uint8_t IndexUnique = 0;
  uint8_t Parenthesized = 0;
  double ExecutionTime = 0;
  uint8_t RequestLive = 0;
  int32_t RowsAffected = 0;
  int32_t MaxRowCount = -1;
  uint8_t Distinct = 0;
  uint8_t AggregatesInExpressions = 0;
  uint8_t HasAvg = 0;
  uint8_t HasStdDev = 0;
  uint8_t HasRunSum = 0;
  uint8_t HasComputedColumns = 0;
  uint8_t HasComputedBlobColumn = 0;
  uint8_t HasJoinedRowConditions = 0;
  uint8_t HasCandidateRowConditions = 0;
  uint8_t MultipleTables = 0;
  uint8_t NoJoinOptimize = 0;
  uint8_t JoinOptimizeCosts = 0;
  uint8_t HasWhere = 0;
  uint8_t HasHaving = 0;
  uint8_t HasOrderBy = 0;
  uint8_t ImplicitOrderBy = 0;
  uint8_t OrderByIndexUsable = 0;
  uint8_t OrderByIndex = 0;
  uint8_t OrderByHasComputedColumn = 0;
  std::vector<std::unique_ptr<TOrderByField>> OrderByFields;
  uint8_t OrderByNoCase = 0;
  uint8_t HasGroupBy = 0;
  std::vector<std::unique_ptr<TGroupByField>> GroupByFields;
  uint8_t AggregateOnly = 0;
  uint8_t OptimizableAggregate = 0;
  uint8_t AggregateIndex = 0;
  uint8_t HavingGiven = 0;
  uint8_t ResultIsLive = 0;
  // Set by the preparation of a SELECT that asked for a live result and got
  // a canned one: why (see CannedResultReason).
  std::string CannedReason;
  uint8_t ResultOnSourceCursor = 0;
  TSubQueryRole SubQueryRole = TSubQueryRole::kTopLevel;
  uint8_t SetOperation = kSetNone;
  std::string TableName;        // INTO table; table of definition and maintenance statements
  std::string NewTableName;     // RENAME TABLE ... TO
  uint8_t Exclusive = 0;        // EXPORT / IMPORT ... EXCLUSIVE
  std::string IndexName;        // OPTIMIZE ... ON, DROP INDEX
  // EXPORT TO / IMPORT FROM: the file name exactly as written. Where it may
  // point is the executing side's decision (a server confines it).
  std::string FileName;
  char Delimiter = 0;           // "," when EXPORT / IMPORT names none
  uint8_t WithHeaders = 0;
  std::unique_ptr<std::vector<std::string>> Columns;  // COLUMNS (...); none until written
  std::string DateFormat = "yyyy-mm-dd";
  std::string TimeFormat = "hh:mm:ss.zzz ampm";
  char DecimalSeparator = '.';
  uint8_t ForceIndexRebuild = 0;
  uint8_t HasBlobResultColumns = 0;
  std::vector<std::unique_ptr<TSourceTable>> SourceTables;    // in join order
  std::vector<std::unique_ptr<TSourceTable>> FunctionTables;  // LASTAUTOINC(), IDENT_CURRENT()
  std::vector<TSourceTable*> TriedDrivingTables;              // borrowed
  std::vector<std::unique_ptr<TJoinExpression>> JoinExpressions;
  std::vector<std::unique_ptr<TResultField>> ResultFields;
  // The hidden columns that the parser makes for aggregates inside
  // expressions. The list owns them until the preparation moves them to the
  // end of ResultFields, so that a statement that fails before never leaks
  // them.
  std::vector<std::unique_ptr<TResultField>> AggregateFields;
  std::vector<std::unique_ptr<TUpdateField>> UpdateFields;
  std::vector<std::unique_ptr<TUpdateValue>> UpdateValues;
  std::vector<std::unique_ptr<TCreateField>> CreateFields;
  std::vector<std::unique_ptr<TCreateIndex>> CreateIndexes;
  std::unique_ptr<TCreateIndex> TextIndex;
  uint8_t CostAccumulated = 0;
  int64_t AccumulatedCost = 0;
  TExpTree WhereExpression;
  TExpTree HavingExpression;
  TExpTree JoinedRowConditions;
  TExpTree CandidateRowConditions;
  uint8_t Encrypted = 0;
  // The password of ENCRYPTED WITH. Never echoed: statement texts show it
  // masked (TQueryStatement::EchoText).
  std::string Password;
  uint32_t LocaleId = 0;
  uint32_t IndexPageSize = 4096;
  uint32_t BlobBlockSize = 512;
  std::string Description;
  int16_t UserMajorVersion = 1;
  uint16_t UserMinorVersion = 0;
  int32_t LastAutoInc = -1;
  uint8_t NoBackup = 0;
  int32_t CommitInterval = 0;
  uint8_t CommitFlush = 0;
  uint8_t EncryptionGiven = 0;
  uint8_t LocaleGiven = 0;
  uint8_t IndexPageSizeGiven = 0;
  uint8_t BlobBlockSizeGiven = 0;
  uint8_t DescriptionGiven = 0;
  uint8_t UserMajorVersionGiven = 0;
  uint8_t UserMinorVersionGiven = 0;
  uint8_t CommitIntervalGiven = 0;
  int32_t TopCount = -1;
  uint8_t IfExists = 0;
  uint8_t IfNotExists = 0;
  std::vector<std::string> StopWords;
  uint8_t StopWordsGiven = 0;
  CharSet SpaceChars;
  uint8_t SpaceCharsGiven = 0;
  CharSet IncludeChars;
  uint8_t IncludeCharsGiven = 0;
  uint8_t SelectStar = 0;
  std::unique_ptr<std::vector<std::string>> TransactionTables;  // none until WITH is read
  // The text of this statement or part, with passwords masked (plan text).
  std::string StatementTextValue;
  uint8_t SelectIdentity = 0;
  uint8_t StructureChanged = 0;
  uint8_t HasPlainColumns = 0;
  uint8_t HasAggregates = 0;
  // The filter ApplySubQueryFilter put on this sub-query's result cursor;
  // forgotten at the start of every run.
  TFilter* SubQueryFilter = nullptr;
  // The result: the database of a canned result table and its cursor
  // (owned), or the first source table's cursor for a live result.
  TDataDirectory* ResultDatabase = nullptr;
  std::unique_ptr<TDataCursor> OwnedResultCursor;
  TDataCursor* ResultCursor = nullptr;
  // SELECT ... INTO: the table the first run makes. The preparation only
  // describes it (its fields are the result cursor's), so that preparing
  // a statement never replaces an existing table.
  std::unique_ptr<TDataCursor::TTableCreation> PendingResultTable;

 private:
  friend class TQueryParser;
  // Where this query's text begins in the statement's text.
  size_t textStart_ = 0;
};

}  // namespace korvex
