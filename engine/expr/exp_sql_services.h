// What the expression machinery needs of the SQL engine.
//
// The parser, the verifier and the evaluator sit below the SQL engine, yet
// three constructs reach back into it: a sub-query of IN (SELECT ...), the
// tables that LASTAUTOINC and IDENT_CURRENT name, and the "?" parameters of
// a statement. The SQL engine's statements, queries and source tables
// implement the small interfaces below; the expression code knows nothing
// else of them.
//
// Ownership:
// - A statement owns its queries; a query owns the sub-queries registered
//   with it (AddSubQuery) and the LASTAUTOINC / IDENT_CURRENT source tables
//   it made (AddAutoIncTable), and frees them when it is freed.
// - Expression nodes only borrow: a node's Query and Source point at these
//   objects and never free them.
// - The statement's parameter list borrows the parameter nodes; they belong
//   to the expression trees.
//
// Threads: a statement and everything it owns is used by one thread at a
// time, like the expression trees that refer to it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engine/expr/exp_token.h"

namespace korvex {

// The role a query plays in the statement that holds it.
enum class TSubQueryRole : uint8_t {
  kTopLevel = 0,     // the statement's own query
  kInsertSource = 1, // the SELECT that feeds an INSERT
  kInCondition = 2,  // the SELECT of IN (SELECT ...)
};

// A source table of an SQL query. For LASTAUTOINC and IDENT_CURRENT the
// verifier makes one (TSqlQueryService::AddAutoIncTable) and stores it as the
// function node's Source.
class TSqlSourceTableService : public TExpValueSource {
 public:
  // Binds the source table to a table. Does nothing when the table is
  // already open or the name equals the current table name. Otherwise the
  // name ("/" read as "\") gives the table name (file part without path and
  // data-file extension), the database (the name's path when it has one,
  // else the statement's database) and, when there is no alias yet, the
  // alias.
  virtual void SetTableName(std::string_view name) = 0;
};

// A query of an SQL statement: a top-level query, or the sub-query of an
// IN (SELECT ...) condition. The parser stores the query it works for in
// every node it makes (TExpToken::Query).
class TSqlQueryService : public TExpQueryOwner {
 public:
  // The nesting markers: nested is true for a query parsed inside another
  // statement. The parser sets (true, kInCondition) on an IN sub-query.
  virtual void SetNesting(bool nested, TSubQueryRole role) = 0;

  // Takes over a sub-query; it is freed with this query. Cannot fail.
  virtual void AddSubQuery(std::unique_ptr<TSqlQueryService> subQuery) = 0;

  // Parses one statement with the owning statement's expression parser,
  // starting at its current token, and records the outer query (nil for a
  // top-level statement). Does nothing when already parsed. For a sub-query
  // the current token is SELECT and parsing stops at the token after the
  // sub-query's last clause (the ")" that closes the IN list). Syntax errors
  // are raised through the expression parser; the query is then left partly
  // built and is freed with its outer query.
  virtual void Parse(TSqlQueryService* outerQuery) = 0;

  // The statement's own text as Parse stored it: from its first token to
  // the end of its last one.
  virtual std::string StatementText() const = 0;

  // Makes a new source table of this query, appends it to the list of tables
  // used by LASTAUTOINC and IDENT_CURRENT (which the query opens before it
  // runs and frees with itself) and returns it. The query keeps ownership.
  virtual TSqlSourceTableService& AddAutoIncTable() = 0;

  // For the sub-query of an IN condition, called by the evaluator once per
  // outer row: on the first call builds the filter "sub-query column =
  // tested value" from the IN node (argument 0 is the tested value) and puts
  // it on the sub-query's result cursor; later calls refresh it for the
  // current row. Errors of the filter propagate unchanged.
  virtual void ApplySubQueryFilter(TExpToken& inNode) = 0;

  // The number of rows the sub-query's result cursor shows right now (after
  // ApplySubQueryFilter: the rows equal to the tested value).
  virtual uint32_t ResultRecordCount() = 0;
};

// An SQL statement, as the expression parser that it owns sees it.
class TSqlStatementService {
 public:
  virtual ~TSqlStatementService() = default;

  // A new, empty query of this statement (nothing parsed yet). The caller
  // hands it to an owner right away (TSqlQueryService::AddSubQuery).
  virtual std::unique_ptr<TSqlQueryService> CreateQuery() = 0;

  // Appends the constant node that stands for a "?" to the statement's
  // parameter list; parameters are numbered in order of appearance. The list
  // only borrows the node. When a parse fails the parser frees the partly
  // built tree, so the statement must empty its list after a failed parse as
  // it does before parsing a new text.
  virtual void AddParameter(TExpToken& node) = 0;
};

}  // namespace korvex
