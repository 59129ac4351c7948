// The SQL grammar: a hand-written recursive-descent parser that fills one
// TDataQuery from the tokens of its statement's expression parser and hands
// every expression inside the statement to that parser's expression levels.
//
// One TQueryParser works for one query and lives for one call of
// TDataQuery::Parse; a set-operation part, the SELECT of an INSERT and an
// IN (SELECT ...) sub-query get parsers of their own. On entry the scanner
// stands on the first token of the statement (or of the part), on return on
// the first token after it.
//
// Statement words and clause words are identifiers compared without regard
// to case ([ORDER] and "ORDER" are names, never words). Every syntax error
// is the engine's error 11949 raised by the scanner or by the statement's
// verifier, with the context text "<KIND WORDS> SQL statement" that Parse
// sets for the statement (and anew for every part and sub-query).
//
// Decisions where the grammar leaves a choice:
//   - Parentheses around a table reference: "(" before a table of a FROM
//     list must be closed right after that table and its joins: FROM (t)
//     and FROM (a JOIN b ON ...) are read, FROM (t and FROM (t, u) raise
//     "Expected )" (or "Missing )" at the end of the text).
//   - A part of UNION, INTERSECT or EXCEPT must be a SELECT, optionally in
//     parentheses; any other statement there raises "Expected SELECT".
//   - ";" ends a statement without reading the token after it, so whatever
//     follows in a script is never scanned.
//   - The statement text of a query (plans) runs from its first token, the
//     "(" of a parenthesised SELECT included, to the end of its last token,
//     the ";" included; each query keeps its own start, so a sub-query does
//     not move the text of the statement around it.
//   - A number that does not fit the field it is read into (TOP, COMMIT
//     INTERVAL, COMPRESS, AT, versions, sizes) raises "Expected Integer"
//     instead of being cut to the field's width.
//   - The password of ENCRYPTED WITH is masked in statement texts and in
//     the syntax errors that quote the token where it stands.
//   - [] and "" name nothing: where a table, alias, index, file or column
//     name is due they raise "Expected ... name".
//   - A column number of ORDER BY or GROUP BY beyond 32767 (the width of
//     the number) raises "Expected column number".
//   - The file name of EXPORT and IMPORT is kept whole and as written.
//   - Every table of DELETE records where its name stands, as in the other
//     statements.
//   - An expression that must be constant (STOP WORDS, SPACE CHARS, INCLUDE
//     CHARS) and names a column raises "Expected constant value" there.
//   - A written ORDER BY of an IN sub-query replaces the implicit one.
//   - An aggregate select item keeps its alias (only an item without one
//     gets its name from the preparation).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "engine/expr/exp_parser.h"
#include "engine/expr/exp_verifier.h"
#include "engine/sql/query.h"
#include "engine/sql/query_statement.h"
#include "engine/support/engine_error.h"

namespace korvex {

// The expression parser works for `query` while the scope lives (its
// parameters and sub-queries attach there), and for the query it worked for
// before afterwards, also when parsing raises.
class CurrentQueryScope {
 public:
  CurrentQueryScope(TExpressionParser& parser, TDataQuery& query) : parser_(parser), saved_(parser.Query()) {
    parser_.SetQuery(&query);
  }
  ~CurrentQueryScope() { parser_.SetQuery(saved_); }
  CurrentQueryScope(const CurrentQueryScope&) = delete;
  CurrentQueryScope& operator=(const CurrentQueryScope&) = delete;

 private:
  TExpressionParser& parser_;
  TExpQueryOwner* saved_;
};

class TQueryParser {
 public:
  explicit TQueryParser(TDataQuery& query);
  TQueryParser(const TQueryParser&) = delete;
  TQueryParser& operator=(const TQueryParser&) = delete;

  // Statement recognition: the kind words, the context text, the kind's
  // grammar and the statement text.
  void Parse(TDataQuery* parent);

 private:
  // ---- Shared pieces (query_parser.cpp) ----
  bool Word(std::string_view word) const { return parser_.IsKeyword(word); }
  // A name (identifier, [bracketed] or "quoted"); [] and "" name nothing.
  bool AtName() const { return parser_.IsIdentifierToken() && !parser_.TokenString().empty(); }
  bool AnyWord(std::initializer_list<std::string_view> words) const;
  bool SkipWord(std::string_view word);
  void ExpectWord(std::string_view word);
  void SetContext(const std::string& text);
  // The value of the current token when it is an integer from 0 to max.
  std::optional<int64_t> IntegerTokenValue(int64_t max) const;
  // Reads an integer from 0 to max; "Expected Integer" for anything else.
  int64_t ParseInteger(int64_t max);
  // Raises the error again with the token text `secret` masked where the
  // message quotes it.
  [[noreturn]] static void RaiseMasked(const EKORVEXEngineError& error, std::string_view secret);
  // The short-text form of a text (cut to 255 characters).
  static std::string Short(std::string_view text);
  std::string MarkedItemText() const;
  // Verifies and evaluates a tree without columns and gives its value as
  // text (texts as they are, other values in the engine's literal form). A
  // column in it raises "Expected constant value" at the column.
  std::string EvaluateConstantText(TExpToken& tree);
  [[noreturn]] void RaiseAt(int32_t line, int32_t column, std::string_view message);

  void RecognizeStatement();
  void ParseEndOfStatement();
  std::string ParseTableName();
  void CountOpenParens(int32_t& count);
  void CloseOpenParens(int32_t& count);
  TSourceTable& NewSourceTable(int32_t line, int32_t column);
  // AS name, or a bare name that is none of the stop words.
  std::optional<std::string> ParseCorrelationName(std::initializer_list<std::string_view> stopWords);
  void ParseJoins(int32_t& openParens);
  // FROM lists: table references separated by commas (each comma sets
  // MultipleTables); a table reference is [(...] name [alias] [EXCLUSIVE]
  // with its joins. FinishFromItem reads what follows the alias.
  void ParseFromList(std::initializer_list<std::string_view> stopWords);
  bool NextFromItem();
  void ParseFromItem(int32_t& openParens, std::initializer_list<std::string_view> stopWords);
  void FinishFromItem(TSourceTable& table, int32_t& openParens);
  void CheckDuplicateCorrelationName(const TSourceTable& table);

  // ---- SELECT (query_parser.cpp) ----
  void ParseSelect();
  void ParseSelectItem(TResultField& field);
  void SetAggregateKind(TResultField& field, std::string_view text);
  void CollectAggregates(TExpToken& node);
  void ParseInto();
  void ParseSelectFrom();
  void ParseWhereClause();
  void ParseGroupBy();
  void ParseHavingClause();
  // Returns whether an ORDER BY was written.
  bool ParseOrderBy();
  // ORDER BY and GROUP BY items: the item text and the column or number.
  template <typename Item>
  void ParseOrderOrGroupItem(Item& item);
  void ParseSelectOptions();
  void ParseTop();
  void ParseLocale();
  void ParseEncryption();
  void ParseNoJoinOptimize();
  void ParseJoinOptimizeCosts();
  void ParseSetOperations();

  // ---- INSERT, UPDATE, DELETE, transactions (query_parser_dml.cpp) ----
  void ParseInsert();
  void ParseUpdate();
  void ParseDelete();
  void ParseAssignmentColumn(TUpdateField& field);
  void ParseValue(TUpdateValue& value, TParseOptions options);
  void ParseCommitOptions();
  void ParseStartTransaction();
  void ParseRollback();
  void ParseCommit();

  // ---- Definition and maintenance (query_parser_ddl.cpp) ----
  void ParseCreateTable();
  void ParseColumnDefinition(TCreateField& field, TTypeWord typeWord);
  void ParseColumnAttributes(TCreateField& field);
  std::string ParseColumnConstant(int kind);
  void ParseIndexFlags(TCreateIndex& index);
  void ParseIndexColumns(TCreateIndex& index, bool allowEmpty);
  void ParseIndexColumn(TCreateIndexField& field);
  void ParseIndexCompression(TCreateIndex& index);
  void ParseNoKeyStats(TCreateIndex& index);
  void ParsePrimaryKeyDefinition(TCreateIndex& index);
  void ParseCreateTableOptions();
  void ParseAlterTableOptions();
  void ParseTextIndex();
  void ParseTableDescription();
  void ParseIndexPageSize();
  void ParseBlobBlockSize();
  void ParseUserVersion();
  void ParseLastAutoInc();
  void ParseNoBackup();
  void ParseCreateIndex();
  void ParseAlterTable();
  bool ParseIfExists();
  bool ParseIfNotExists();
  void ParseTableStatement();
  void ParseExportOptions();
  std::string ParseConstantText();
  char ParseConstantChar();
  TCreateIndex& NewIndex(int32_t line, int32_t column);

  TDataQuery& query_;
  TQueryStatement& statement_;
  TExpressionParser& parser_;
  TExpressionVerifier& verifier_;
  // Where the statement's first word stands.
  int32_t startLine_ = 0;
  int32_t startColumn_ = 0;
  // The next FromPosition of a source table.
  uint16_t nextPosition_ = 1;
  // Set when ";" ended the statement: the offset just after it.
  std::optional<size_t> statementEnd_;
};

}  // namespace korvex
