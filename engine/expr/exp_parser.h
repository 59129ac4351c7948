// The expression parser: text of a filter or of an expression inside an SQL
// statement to a tree of TExpToken nodes.
//
// TExpressionParser is the scanner (exp_scanner.h) plus the grammar. A
// cursor owns one for its filter expressions; every SQL statement owns one,
// through which the SQL statement parser reads the whole statement and hands
// each expression inside it (select-list items, conditions, values) to the
// entry points below. Each entry point parses one construct starting at the
// current token and leaves the first token after it current; none demands
// the end of the text.
//
//   expression  := and { OR and }
//   and         := not { AND not }
//   not         := [NOT] comparison
//   comparison  := sum [ = | <> | >< | < | <= | > | >= sum
//                      | [NOT] LIKE sum [ESCAPE primary]
//                      | [NOT] BETWEEN sum AND sum
//                      | [NOT] IN ( sum {, sum} ) | [NOT] IN ( SELECT ... )
//                      | IS [NOT] NULL ]
//   sum         := term { (+ | - | "||") term }
//   term        := signed { (* | / | MOD) signed }
//   signed      := [+ | -] primary
//   primary     := constant | name | ( expression ) | * | ? | function call
//
// Options say what the text may contain at each place (kParse... below).
// The star bit holds only for the leftmost operand of each level; right
// operands, arguments and the operands of signs and NOT are read without it.
//
// Ownership: every tree an entry point returns belongs to the caller
// (TExpTree frees it). When a syntax error passes, the part of the tree
// built so far is freed; nothing else changes. Nodes borrow the parser's
// query (TExpToken::Query). The statement, the query and the custom-function
// catalog are borrowed and must outlive the parser's use of them.
//
// Limits: primaries nest at most kExpMaxParseNesting deep (parentheses,
// function arguments, signs, sub-queries), and no tree grows deeper than
// kExpMaxTreeDepth (exp_token.h); beyond either the parser raises its error
// "Expression nested deeper than N levels" at the token where it stopped, so
// recursion over a parsed tree always stays inside the stack.
//
// Threads: none inside; the owner uses its parser from one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engine/expr/exp_functions_syntax.h"
#include "engine/expr/exp_scanner.h"
#include "engine/expr/exp_sql_services.h"
#include "engine/expr/exp_token.h"
#include "engine/expr/exp_tree.h"

namespace korvex {

// Parse options, combined with "|".
using TParseOptions = uint8_t;
inline constexpr TParseOptions kParseAggregates = 1;      // SUM, COUNT, ... LIST
inline constexpr TParseOptions kParseStar = 2;            // "*" and name.*
inline constexpr TParseOptions kParseConditions = 4;      // LIKE, BETWEEN, IN, IS [NOT] NULL
inline constexpr TParseOptions kParseParameters = 8;      // "?"
inline constexpr TParseOptions kParseSubQueries = 16;     // IN (SELECT ...)
inline constexpr TParseOptions kParseQualifiedNames = 32; // name.name
// What a cursor's filter expression may contain.
inline constexpr TParseOptions kFilterParseOptions = kParseConditions;

// Deepest nesting of primaries inside one another.
inline constexpr int32_t kExpMaxParseNesting = 256;

// Frees a whole tree (FreeExpression) when it goes out of scope.
struct TExpTreeDeleter {
  void operator()(TExpToken* root) const { FreeExpression(root); }
};
using TExpTree = std::unique_ptr<TExpToken, TExpTreeDeleter>;

// Whether ParseDataType must find a type word.
enum class TTypeWord : uint8_t { kRequired, kOptional };

class TExpressionParser : public TExpressionScanner {
 public:
  // statement: the SQL statement that owns the parser, or nil for a
  // cursor's filter parser. Only a statement's parser collects "?"
  // parameters and can make sub-queries.
  explicit TExpressionParser(TSqlStatementService* statement = nullptr);

  TSqlStatementService* Statement() const { return statement_; }
  // The query being parsed (for filters: the cursor); new nodes record it
  // and IN sub-queries are registered with it.
  void SetQuery(TExpQueryOwner* query) { query_ = query; }
  TExpQueryOwner* Query() const { return query_; }
  // Custom functions callable by name; nil: none.
  void SetCustomFunctions(const TCustomFunctionCatalog* catalog) { customFunctions_ = catalog; }
  // The table-data-file extension (with its dot) that a qualifier loses:
  // [orders.dat].Id has the table name "orders". Default ".dat".
  void SetTableDataExtension(std::string_view extension) { dataExtension_ = extension; }

  // A new node at the previous token (SavePosition): Text is
  // PreviousTokenText, Line and Column the previous token's, Query the
  // parser's query.
  TExpTree NewToken();

  // Entry points (see the grammar above).
  TExpTree ParseExpression(TParseOptions options);
  TExpTree ParseAnd(TParseOptions options);
  TExpTree ParseNot(TParseOptions options);
  TExpTree ParseComparison(TParseOptions options);
  TExpTree ParseSum(TParseOptions options);
  TExpTree ParseTerm(TParseOptions options);
  TExpTree ParseSigned(TParseOptions options);
  TExpTree ParsePrimary(TParseOptions options);

  // Reads an SQL data type word (SMALLINT, INTEGER [IDENTITY], DECIMAL
  // [(precision, scale)], VARCHAR(length), ...) into the node's DataType and
  // SubType; a length or precision becomes argument 1 of the node, a scale
  // argument 2. When the current word is no type: false, consuming nothing,
  // for kOptional; the expected error "SQL data type" for kRequired.
  bool ParseDataType(TExpToken& node, TParseOptions options, TTypeWord word);

  // Raises the invalid-expression error at the previous token when the node
  // is the star column.
  void CheckNotStar(const TExpToken& node);

 private:
  // A subtree with its height (a lone node has height 1).
  struct Parsed {
    TExpTree node;
    int32_t height = 0;
  };
  class NestingGuard;
  struct BuiltInFunction;

  Parsed DoExpression(TParseOptions options);
  Parsed DoAnd(TParseOptions options);
  Parsed DoNot(TParseOptions options);
  Parsed DoComparison(TParseOptions options);
  Parsed DoComparisonTail(Parsed left, TParseOptions options);
  Parsed DoSum(TParseOptions options);
  Parsed DoTerm(TParseOptions options);
  Parsed DoSigned(TParseOptions options);
  Parsed DoPrimary(TParseOptions options);
  Parsed DoColumn(TParseOptions options);
  Parsed DoNumber();
  void DoSubQuery(TExpToken& inNode);
  // Returns the height the type's arguments add, or -1 when the word is no
  // type and the word is optional.
  int32_t DoDataType(TExpToken& node, TParseOptions options, TTypeWord word);

  // Function calls (exp_functions_syntax.cpp).
  // The built-in function or aggregate the current token names, or nil.
  const BuiltInFunction* FindBuiltInFunction() const;
  Parsed DoFunction(const BuiltInFunction& function, TParseOptions options);
  Parsed DoCase(TParseOptions options);
  Parsed DoCustomFunction(const TCustomFunctionSignature& signature, TParseOptions options);
  void ExpectSeparator(std::string_view word);
  bool SkipSeparator(std::string_view word);
  void ExpectComma();

  // A node over children of the given heights; raises when it would be
  // deeper than kExpMaxTreeDepth.
  int32_t HeightAbove(int32_t childHeight);
  // Builds a binary node at the previous token: node.Left = left, then
  // reads the right operand with `readRight`.
  template <typename ReadRight>
  Parsed Binary(Parsed left, uint8_t kind, uint8_t code, ReadRight readRight);

  TSqlStatementService* statement_;
  TExpQueryOwner* query_ = nullptr;
  const TCustomFunctionCatalog* customFunctions_ = nullptr;
  std::string dataExtension_ = ".dat";
  int32_t nesting_ = 0;  // primaries (and sub-queries) being parsed right now
};

}  // namespace korvex
