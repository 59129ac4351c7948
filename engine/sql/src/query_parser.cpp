// Statement recognition, the pieces every statement grammar shares, and the
// SELECT grammar with its set operations.

#include "engine/sql/src/query_parser.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <type_traits>

#include "engine/core/engine.h"
#include "engine/expr/exp_evaluator.h"
#include "engine/expr/exp_optimizer.h"
#include "engine/expr/exp_tree.h"
#include "engine/support/engine_error.h"
#include "engine/support/field_types.h"
#include "engine/support/locale.h"
#include "engine/support/value_convert.h"
#include "platform/core/byte_codec.h"

namespace korvex {

namespace {

// Short cuts to this many bytes without raising an error. Table names, column names, item texts
// and the password go through it.
constexpr size_t kShortTextMax = 255;

// The options of the expressions of each clause.
constexpr TParseOptions kSelectItemOptions =
    kParseAggregates | kParseStar | kParseConditions | kParseQualifiedNames;
// The option sets differ by clause. Of these four, only WHERE passes kParseSubQueries, only the
// SELECT items and HAVING pass kParseAggregates, and parameters are passed for join conditions and
// WHERE.
constexpr TParseOptions kJoinOptions = kParseConditions | kParseParameters | kParseQualifiedNames;
constexpr TParseOptions kWhereOptions =
    kParseConditions | kParseParameters | kParseSubQueries | kParseQualifiedNames;
constexpr TParseOptions kHavingOptions = kParseAggregates | kParseConditions | kParseQualifiedNames;

// The words that end a table reference of a SELECT instead of naming it.
const std::initializer_list<std::string_view> kSelectTableStopWords = {
    "EXCLUSIVE", "LEFT",     "RIGHT",          "INNER", "JOIN",      "WHERE",  "ORDER", "GROUP", "HAVING",
    "TOP",       "RANGE",    "ENCRYPTED",      "LOCALE", "NOJOINOPTIMIZE", "UNION", "INTERSECT", "EXCEPT"};
// The same words plus COMMIT, for a SELECT that feeds an INSERT. Without COMMIT here,
// ParseCorrelationName could take a COMMIT that follows the table name as its alias.
const std::initializer_list<std::string_view> kInsertSourceTableStopWords = {
    "EXCLUSIVE", "LEFT",  "RIGHT",     "INNER",  "JOIN",           "WHERE", "ORDER",     "GROUP", "HAVING",
    "TOP",       "RANGE", "ENCRYPTED", "LOCALE", "NOJOINOPTIMIZE", "UNION", "INTERSECT", "EXCEPT", "COMMIT"};

std::string UpperCased(std::string text) {
  // The cast to unsigned char keeps bytes above 127 from turning negative on their way into
  // UpperCaseChar.
  for (char& c : text) c = static_cast<char>(UpperCaseChar(static_cast<unsigned char>(c)));
  return text;
}

bool IsAggregateCall(const TExpToken& node) {
  return node.Kind == kTokenFunctionName && IsAggregateFunctionCode(node.Code);
}

// The value of an evaluated node as text: texts as they are, other values
// in the engine's literal form.
std::string ValueAsText(const TExpToken& node) {
  // A null gives the same empty text as an empty string, so callers can't tell the two apart.
  if (node.IsNull) return {};
  if (node.DataType == kFieldString) {
    const auto* bytes = reinterpret_cast<const char*>(node.Value.data());
    // The text ends at its first zero byte or at Size, whichever comes first. The clamp turns a
    // negative Size into 0 and keeps a Size beyond the capacity from reading past the value.
    return std::string(bytes, strnlen(bytes, static_cast<size_t>(std::clamp(node.Size, 0, node.Capacity()))));
  }
  if (node.DataType == kFieldBlob) {
    const auto bytes = node.FieldBytes();
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
  // The conversion works in place: the raw value goes in and the text comes out of the same
  // buffer. It therefore needs room for the larger of the two, at least 512 bytes here against the
  // 256 that the text may take. A failed conversion gives an empty text.
  std::vector<uint8_t> buffer(std::max<size_t>(node.Value.size(), 512), 0);
  std::copy(node.Value.begin(), node.Value.end(), buffer.begin());
  if (!ConvertFieldValue(node.DataType, node.Size, node.Scale, kFieldString, 256, 0, buffer.data(),
                         buffer.size())) {
    return {};
  }
  const auto* text = reinterpret_cast<const char*>(buffer.data());
  return std::string(text, strnlen(text, 256));
}

}  // namespace

// ---- The query's entry --------------------------------------------------------------

void TDataQuery::Parse(TDataQuery* parent) { TQueryParser(*this).Parse(parent); }

// The parser and the verifier belong to the statement, so a nested query's TQueryParser carries on
// at the token where the enclosing one stopped. Anything left set on them, such as the context
// text, is seen by both.
TQueryParser::TQueryParser(TDataQuery& query)
    : query_(query),
      statement_(*query.Statement),
      parser_(query.Statement->Parser()),
      verifier_(query.Statement->Verifier()) {}

// ---- Shared pieces ------------------------------------------------------------------

bool TQueryParser::AnyWord(std::initializer_list<std::string_view> words) const {
  return std::any_of(words.begin(), words.end(), [&](std::string_view w) { return parser_.IsKeyword(w); });
}

// Moves on only when the word matches, so an optional word can be skipped with the result ignored,
// and alternatives can be tried one after another.
bool TQueryParser::SkipWord(std::string_view word) {
  if (!parser_.IsKeyword(word)) return false;
  parser_.NextToken();
  return true;
}

void TQueryParser::ExpectWord(std::string_view word) {
  parser_.CheckKeyword(word);
  parser_.NextToken();
}

// Errors are raised through both the parser and the verifier, so both must carry the same context
// text.
void TQueryParser::SetContext(const std::string& text) {
  parser_.SetContextText(text);
  verifier_.SetContextText(text);
}

// Leaves the token in place, so the caller can still point an error at it. No value means that the
// token is not an integer or that it exceeds max.
std::optional<int64_t> TQueryParser::IntegerTokenValue(int64_t max) const {
  if (!parser_.IsTokenKind(kScanInteger)) return std::nullopt;
  int64_t value = 0;
  for (const char digit : parser_.TokenText()) {
    value = value * 10 + (digit - '0');
    // Testing after every digit stops the loop before the 64-bit value can overflow for the 32-bit
    // limits used here. With max 2147483647, the text 2147483648 reaches 214748364 after nine
    // digits and is refused on the tenth.
    if (value > max) return std::nullopt;
  }
  return value;
}

int64_t TQueryParser::ParseInteger(int64_t max) {
  const auto value = IntegerTokenValue(max);
  // A number that is too large is reported like a token of the wrong kind, while it is still the
  // current token.
  if (!value) parser_.RaiseExpected("Integer");
  parser_.NextToken();
  return *value;
}

// Rethrows the error with the secret replaced in its message. The stored context is replaced as
// well as the thrown one, because otherwise the stored copy would keep the unmasked text.
void TQueryParser::RaiseMasked(const EKORVEXEngineError& error, std::string_view secret) {
  ErrorContext context = error.Context();
  if (!secret.empty()) {
    const std::string quoted = "found " + std::string(secret);
    if (const size_t at = context.message.find(quoted); at != std::string::npos) {
      // The offset 6 is the length of "found ", so that word stays and only the token after it is
      // replaced.
      context.message.replace(at + 6, secret.size(), kMaskedPassword);
    }
  }
  StoreErrorContext(context);
  throw EKORVEXEngineError(context);
}

std::string TQueryParser::Short(std::string_view text) {
  return std::string(text.substr(0, std::min(text.size(), kShortTextMax)));
}

// Works on the given tree itself: verification comes first, then evaluation leaves its result in
// the root node, where ValueAsText reads it. Pass a copy if the parsed expression has to stay as
// it was. A null result is allowed and gives an empty text.
std::string TQueryParser::EvaluateConstantText(TExpToken& tree) {
  // There is no record to read a column from.
  if (const TExpToken* column = FindFirstColumnRef(&tree)) verifier_.RaiseExpectedAt(*column, "constant value");
  verifier_.Verify(&tree, MakeConditions::kNo, AllowNull::kYes);
  EvaluateExpression(tree, {.FloatErrorCode = KORVEX_SQLPARSE});
  return Short(ValueAsText(tree));
}

std::string TQueryParser::MarkedItemText() const { return Short(parser_.MarkedTextNoBreaks()); }

void TQueryParser::RaiseAt(int32_t line, int32_t column, std::string_view message) {
  verifier_.RaiseErrorAt(line, column, message);
}

// ---- Statement recognition ----------------------------------------------------------

void TQueryParser::Parse(TDataQuery* parent) {
  // A query that has already been executed keeps its parsed state, and no token is read.
  if (query_.Executed) return;
  query_.ParentQuery = parent;
  // Taken before a leading parenthesis is skipped, so the echoed statement text includes it.
  query_.textStart_ = parser_.TokenOffset();
  startLine_ = parser_.GetLine();
  startColumn_ = parser_.GetColumn();
  // Only SELECT may stand in parentheses. Parenthesized makes ParseSelect demand the closing one
  // later.
  if (parser_.IsTokenKind('(')) {
    parser_.NextToken();
    parser_.MarkStart();
    parser_.MarkStart2();
    query_.Parenthesized = 1;
    if (!Word("SELECT")) parser_.RaiseExpected("SELECT");
    query_.Kind = kQuerySelect;
    parser_.NextToken();
  } else {
    parser_.MarkStart();
    parser_.MarkStart2();
    RecognizeStatement();
  }
  // At this point the marked text holds just the words that opened the statement, so later errors
  // can name its kind. It must be read here, before the clauses move on and the items set the
  // second mark again.
  SetContext(Short(UpperCased(parser_.MarkedTextNoBreaks()) + " SQL statement"));

  switch (query_.Kind) {
    case kQuerySelect:
      ParseSelect();
      break;
    case kQueryInsert:
      ParseInsert();
      break;
    case kQueryUpdate:
      ParseUpdate();
      break;
    case kQueryDelete:
      ParseDelete();
      break;
    case kQueryCreateTable:
      ParseCreateTable();
      break;
    case kQueryAlterTable:
      ParseAlterTable();
      break;
    case kQueryCreateIndex:
      ParseCreateIndex();
      break;
    case kQueryStartTransaction:
      ParseStartTransaction();
      break;
    case kQueryRollback:
      ParseRollback();
      break;
    case kQueryCommit:
      ParseCommit();
      break;
    // Takes the remaining kinds that RecognizeStatement can set: dropping a table or an index, and
    // the EMPTY, OPTIMIZE, EXPORT, IMPORT, VERIFY, REPAIR, UPGRADE and RENAME statements.
    default:
      ParseTableStatement();
      break;
  }
  // statementEnd_ is set only when a semicolon was found, and it includes that semicolon.
  // Otherwise the text ends with the last token consumed, which for a nested query leaves out the
  // enclosing statement's next token.
  const size_t end = statementEnd_.value_or(parser_.PreviousTokenEndOffset());
  query_.StatementTextValue = statement_.EchoText(query_.textStart_, end);
}

// Sets Kind and leaves the first token after the recognized words as the current one, which is
// where the grammar of that kind begins.
void TQueryParser::RecognizeStatement() {
  struct Single {
    std::string_view word;
    uint8_t kind;
  };
  static constexpr Single kSingleWords[] = {
      {"SELECT", kQuerySelect}, {"INSERT", kQueryInsert},  {"UPDATE", kQueryUpdate},
      {"DELETE", kQueryDelete}, {"ROLLBACK", kQueryRollback}, {"COMMIT", kQueryCommit},
  };
  // Words that TABLE must follow.
  static constexpr Single kTableWords[] = {
      {"ALTER", kQueryAlterTable},       {"EMPTY", kQueryEmptyTable},   {"OPTIMIZE", kQueryOptimizeTable},
      {"EXPORT", kQueryExportTable},     {"IMPORT", kQueryImportTable}, {"VERIFY", kQueryVerifyTable},
      {"REPAIR", kQueryRepairTable},     {"UPGRADE", kQueryUpgradeTable}, {"RENAME", kQueryRenameTable},
  };
  for (const Single& single : kSingleWords) {
    if (Word(single.word)) {
      query_.Kind = single.kind;
      parser_.NextToken();
      return;
    }
  }
  for (const Single& table : kTableWords) {
    if (Word(table.word)) {
      parser_.NextToken();
      ExpectWord("TABLE");
      query_.Kind = table.kind;
      return;
    }
  }
  if (SkipWord("CREATE")) {
    if (Word("TABLE")) {
      query_.Kind = kQueryCreateTable;
    } else if (Word("INDEX")) {
      // After CREATE INDEX the next token follows INDEX itself. After CREATE UNIQUE or CREATE
      // NOCASE only that modifier is consumed, so ParseCreateIndex starts with INDEX, or another
      // modifier, still unread.
      query_.Kind = kQueryCreateIndex;
    } else if (Word("UNIQUE")) {
      query_.Kind = kQueryCreateIndex;
      query_.IndexUnique = 1;
    } else if (Word("NOCASE")) {
      query_.Kind = kQueryCreateIndex;
      query_.IndexNoCase = 1;
    } else {
      parser_.RaiseExpected("TABLE, INDEX, UNIQUE, or NOCASE");
    }
    parser_.NextToken();
    return;
  }
  if (SkipWord("DROP")) {
    if (Word("TABLE")) {
      query_.Kind = kQueryDropTable;
    } else if (Word("INDEX")) {
      query_.Kind = kQueryDropIndex;
    } else {
      parser_.RaiseExpected("TABLE or INDEX");
    }
    parser_.NextToken();
    return;
  }
  if (SkipWord("START")) {
    ExpectWord("TRANSACTION");
    query_.Kind = kQueryStartTransaction;
    return;
  }
  parser_.RaiseExpected(
      "SELECT, INSERT, UPDATE, DELETE, CREATE, ALTER, DROP, RENAME, EMPTY, OPTIMIZE, EXPORT, IMPORT, "
      "VERIFY, REPAIR, UPGRADE, START, ROLLBACK, or COMMIT");
}

// The semicolon is not consumed. Its offset plus one becomes the end of the statement, so text
// after it stays with the parser for whoever reads on.
void TQueryParser::ParseEndOfStatement() {
  if (parser_.IsTokenKind(';')) {
    statementEnd_ = parser_.TokenOffset() + 1;
    return;
  }
  if (!parser_.IsTokenKind(kScanEndOfText)) parser_.RaiseExpected("end of statement");
}

// ---- Tables and joins ---------------------------------------------------------------

std::string TQueryParser::ParseTableName() {
  if (!AtName()) parser_.RaiseExpected("table name");
  std::string name = parser_.TokenString();
  parser_.NextToken();
  // A name may have two parts joined by a backslash: data\orders is read as three tokens and
  // returned as one string. The length limit applies to the joined name.
  if (parser_.IsTokenKind('\\')) {
    parser_.NextToken();
    if (!AtName()) parser_.RaiseExpected("table name");
    name += '\\';
    name += parser_.TokenString();
    parser_.NextToken();
  }
  return Short(name);
}

void TQueryParser::CountOpenParens(int32_t& count) {
  while (parser_.IsTokenKind('(')) {
    ++count;
    parser_.NextToken();
  }
}

// Takes as many closing parentheses as are still open and raises if any remain open. An extra one
// is left as the current token, since it may close an enclosing sub-query.
void TQueryParser::CloseOpenParens(int32_t& count) {
  while (count > 0 && parser_.IsTokenKind(')')) {
    --count;
    parser_.NextToken();
  }
  if (count > 0) parser_.RaiseExpectedChar(')');
}

TSourceTable& TQueryParser::NewSourceTable(int32_t line, int32_t column) {
  // The list holds pointers, so the returned reference stays valid when later tables make the
  // vector grow. FromPosition follows the order in which the tables are read.
  auto table = std::make_unique<TSourceTable>(query_);
  table->FromPosition = nextPosition_++;
  table->Line = line;
  table->Column = column;
  query_.SourceTables.push_back(std::move(table));
  return *query_.SourceTables.back();
}

std::optional<std::string> TQueryParser::ParseCorrelationName(
    std::initializer_list<std::string_view> stopWords) {
  // After AS a name is required and the stop words are not consulted. Without AS, a stop word
  // means that there is no alias: in "orders WHERE" the word WHERE stays unread for the next
  // clause.
  if (SkipWord("AS")) {
    if (!AtName()) parser_.RaiseExpected("table correlation name");
  } else if (!AtName() || AnyWord(stopWords)) {
    return std::nullopt;
  }
  std::string alias = parser_.TokenString();
  parser_.NextToken();
  return alias;
}

void TQueryParser::ParseFromList(std::initializer_list<std::string_view> stopWords) {
  // FinishFromItem raises on a parenthesis left open, so the count is back at 0 before the next
  // comma-separated item starts.
  int32_t openParens = 0;
  do {
    ParseFromItem(openParens, stopWords);
  } while (NextFromItem());
}

bool TQueryParser::NextFromItem() {
  if (!parser_.SkipTokenKind(',')) return false;
  query_.MultipleTables = 1;
  return true;
}

void TQueryParser::ParseFromItem(int32_t& openParens, std::initializer_list<std::string_view> stopWords) {
  CountOpenParens(openParens);
  // Every table keeps where its name stands, so that an error about it (a
  // duplicate alias) points into the statement.
  TSourceTable& table = NewSourceTable(parser_.GetLine(), parser_.GetColumn());
  table.SetTableName(ParseTableName());
  if (auto alias = ParseCorrelationName(stopWords)) table.SetCorrelationName(*alias);
  FinishFromItem(table, openParens);
}

void TQueryParser::FinishFromItem(TSourceTable& table, int32_t& openParens) {
  if (SkipWord("EXCLUSIVE")) table.Exclusive = 1;
  // Runs before the joins are read. Each joined table is then checked on its own against all the
  // tables listed so far.
  CheckDuplicateCorrelationName(table);
  ParseJoins(openParens);
  CloseOpenParens(openParens);
}

void TQueryParser::CheckDuplicateCorrelationName(const TSourceTable& table) {
  for (const auto& other : query_.SourceTables) {
    if (other.get() == &table) continue;
    if (CompareShortText(other->CorrelationName, table.CorrelationName) == 0) {
      // The error points at the table already in the list, not at the one just added.
      RaiseAt(other->Line, other->Column, "Duplicate table or table correlation name " + table.CorrelationName);
    }
  }
}

// Reads a chain of joins until no join word follows. A bare JOIN counts as inner, and OUTER is
// optional after LEFT and RIGHT.
void TQueryParser::ParseJoins(int32_t& openParens) {
  auto atJoin = [&] { return AnyWord({"JOIN", "INNER", "LEFT", "RIGHT"}); };
  if (!atJoin()) return;
  do {
    query_.MultipleTables = 1;
    uint8_t kind = kJoinInner;
    if (SkipWord("LEFT")) {
      kind = kJoinLeftOuter;
      SkipWord("OUTER");
    } else if (SkipWord("RIGHT")) {
      kind = kJoinRightOuter;
      SkipWord("OUTER");
    } else {
      SkipWord("INNER");
    }
    ExpectWord("JOIN");

    TSourceTable& table = NewSourceTable(parser_.GetLine(), parser_.GetColumn());
    table.SetTableName(ParseTableName());
    // ON has to follow a joined table, so the long list of stop words is not needed here.
    if (auto alias = ParseCorrelationName({"EXCLUSIVE", "ON"})) table.SetCorrelationName(*alias);
    if (SkipWord("EXCLUSIVE")) table.Exclusive = 1;
    CheckDuplicateCorrelationName(table);

    ExpectWord("ON");
    TExpTree condition = parser_.ParseExpression(kJoinOptions);
    query_.JoinExpressions.push_back(std::make_unique<TJoinExpression>(query_, table, std::move(condition), kind));
    // Parentheses may close after each ON condition. In "((a JOIN b ON x) JOIN c ON y)" the count
    // starts at 2, drops to 1 after x and to 0 after y. A closing parenthesis beyond the count
    // belongs to an enclosing query and stays unread.
    while (parser_.IsTokenKind(')') && openParens > 0) {
      parser_.NextToken();
      --openParens;
    }
  } while (atJoin());
  if (Word("FULL")) parser_.RaiseInvalidExpression();
  if (openParens > 0) parser_.RaiseExpectedChar(')');
}

// ---- SELECT -------------------------------------------------------------------------

void TQueryParser::ParseSelect() {
  // SELECT @@IDENTITY is a whole statement by itself: no FROM or other clause is read, and the
  // statement must end here.
  if (parser_.IsTokenKind('@')) {
    parser_.NextToken();
    parser_.ExpectTokenKind('@');
    ExpectWord("IDENTITY");
    query_.SelectIdentity = 1;
    ParseEndOfStatement();
    return;
  }
  SkipWord("ALL");
  if (SkipWord("DISTINCT")) query_.Distinct = 1;
  do {
    query_.ResultFields.push_back(std::make_unique<TResultField>(query_));
    ParseSelectItem(*query_.ResultFields.back());
  } while (parser_.SkipTokenKind(','));
  // Set only when the star is the sole item. A list such as "*, a" leaves it at 0.
  if (query_.ResultFields.size() == 1 && query_.ResultFields.front()->ColumnName == "*") query_.SelectStar = 1;

  ParseInto();
  ParseSelectFrom();
  ParseWhereClause();
  ParseGroupBy();
  ParseHavingClause();
  bool orderByWritten = false;
  // A later part of a set operation leaves ORDER BY unread, because it orders the combined result.
  // In "SELECT a FROM t UNION SELECT b FROM u ORDER BY 1" the second part stops at ORDER, and the
  // first query reads it in ParseSetOperations.
  if (query_.SetOperation == kSetNone) orderByWritten = ParseOrderBy();
  ParseSelectOptions();
  // Closing before the set operations are looked for lets a parenthesized SELECT be the first
  // operand of a UNION.
  if (query_.Parenthesized) parser_.ExpectTokenKind(')');
  // A written ORDER BY closes the query, so a UNION after it is not read here. The implicit one of
  // an IN sub-query returns false and still lets set operations follow.
  if (query_.SetOperation == kSetNone && !orderByWritten) ParseSetOperations();
  // Sub-queries and set parts leave the next token to the enclosing query, so only the outermost
  // query may demand the end of the statement.
  if (query_.SetOperation == kSetNone && query_.SubQueryRole == TSubQueryRole::kTopLevel) ParseEndOfStatement();
}

void TQueryParser::ParseSelectItem(TResultField& field) {
  parser_.MarkStart2();
  field.Expression = parser_.ParseExpression(kSelectItemOptions);
  TExpTree alias;
  if (SkipWord("AS")) {
    alias = parser_.ParsePrimary(kParseQualifiedNames);
  } else if (parser_.IsIdentifierToken() && !Word("INTO") && !Word("FROM")) {
    alias = parser_.ParsePrimary(kParseQualifiedNames);
  }
  if (alias != nullptr) {
    field.AliasToken = std::move(alias);
    verifier_.CheckColumnToken(*field.AliasToken);
    field.ResultName = Short(field.AliasToken->Name);
    field.DefaultName = 0;
  }
  field.ExpressionText = MarkedItemText();

  TExpToken& expression = *field.Expression;
  // An item is one of four cases: a plain column such as price, a direct aggregate such as
  // SUM(price), an expression over aggregates such as SUM(a) / COUNT(b), or another computed value
  // such as a + 1. The order matters, because ContainsAggregate is the broader test and must come
  // after the direct call.
  if (expression.Kind == kTokenColumnName) {
    field.TableName = Short(expression.TableName);
    field.SetColumnName(expression.Name);
  } else if (IsAggregateCall(expression)) {
    SetAggregateKind(field, field.ExpressionText);
  } else if (ContainsAggregate(&expression)) {
    CollectAggregates(expression);
    field.Computed = 1;
    field.OverAggregates = 1;
    query_.HasComputedColumns = 1;
    query_.AggregatesInExpressions = 1;
  } else {
    field.Computed = 1;
    query_.HasComputedColumns = 1;
  }
}

void TQueryParser::SetAggregateKind(TResultField& field, std::string_view text) {
  TExpToken& call = *field.Expression;
  TExpToken* argument = call.GetArgument(0);
  // Aggregates can't be nested: SUM(MAX(x)) is refused at the inner call.
  if (argument != nullptr && ContainsAggregate(argument)) {
    verifier_.RaiseErrorAtToken(*argument, "Invalid nesting of aggregate functions");
  }
  field.AggregateKind = AggregateKindOfFunction(call.Code);
  switch (field.AggregateKind) {
    case kAggregateRunSum:
      query_.HasRunSum = 1;
      break;
    case kAggregateAvg:
      query_.HasAvg = 1;
      break;
    case kAggregateStdDev:
      query_.HasStdDev = 1;
      break;
    default:
      break;
  }
  // LIST(x, separator): a constant separator is known now; one that reads
  // columns is the preparation's to evaluate.
  if (field.AggregateKind == kAggregateList) {
    if (TExpToken* separator = call.GetArgument(1); separator != nullptr && !ContainsColumnRef(separator)) {
      // Evaluation writes into the tree it is given, so it runs on a copy and the call keeps its
      // separator as parsed.
      TExpTree copy(CopyExpression(separator));
      field.ListSeparator = EvaluateConstantText(*copy);
    }
  }
  // The caller may pass a view of this very field's ExpressionText. Short builds a new string
  // before the assignment, so the view is still valid while it is read.
  field.ExpressionText = Short(text);
  // SUM(price) keeps the names of its column and doesn't count as computed, whereas SUM(price * 2)
  // has no single column and does.
  if (argument != nullptr && argument->Kind == kTokenColumnName) {
    field.Computed = 0;
    field.TableName = Short(argument->TableName);
    field.ColumnName = Short(argument->Name);
    // The naming of the preparation gives an aggregate without an alias
    // its name ("Sum Of x"); an alias is kept.
    if (field.DefaultName) field.ResultName.clear();
  } else {
    field.Computed = 1;
    query_.HasComputedColumns = 1;
  }
}

// Gives each aggregate call inside an expression its own hidden result field: SUM(a) / COUNT(b)
// adds two. The hidden field owns a copy of the call, while AggregateCall points into the original
// tree, which must therefore outlive it.
void TQueryParser::CollectAggregates(TExpToken& node) {
  if (IsAggregateCall(node)) {
    auto hidden = std::make_unique<TResultField>(query_);
    hidden->Expression.reset(CopyExpression(&node));
    hidden->Hidden = 1;
    hidden->AggregateCall = &node;
    TResultField& field = *hidden;
    query_.AggregateFields.push_back(std::move(hidden));
    SetAggregateKind(field, ExpressionToText(&node));
    // Returning here keeps the walk out of the call's arguments, where plain columns are allowed.
    // In SUM(a) + b only b reaches the column case below and raises.
    return;
  }
  switch (node.Kind) {
    case kTokenColumnName:
      verifier_.RaiseErrorAt(node.Line, node.Column, "Invalid use of non-aggregated column in expression");
    case kTokenUnaryOperator:
      if (node.Left != nullptr) CollectAggregates(*node.Left);
      break;
    case kTokenBinaryOperator:
    case kTokenCompareOperator:
      if (node.Left != nullptr) CollectAggregates(*node.Left);
      if (node.Right != nullptr) CollectAggregates(*node.Right);
      break;
    case kTokenExtendedBinaryOperator:
    case kTokenFunctionName:
      for (TExpToken* argument : node.Arguments) {
        if (argument != nullptr) CollectAggregates(*argument);
      }
      break;
    default:
      break;
  }
}

void TQueryParser::ParseInto() {
  if (!Word("INTO")) return;
  // Only the statement's own query creates a table.
  if (&query_ != &statement_.Query()) parser_.RaiseInvalidExpression();
  parser_.NextToken();
  // For SELECT INTO, the query's own TableName holds the table to create. The tables it reads are
  // in SourceTables.
  query_.TableName = ParseTableName();
}

void TQueryParser::ParseSelectFrom() {
  ExpectWord("FROM");
  const bool insertSource = query_.SubQueryRole == TSubQueryRole::kInsertSource;
  ParseFromList(insertSource ? kInsertSourceTableStopWords : kSelectTableStopWords);
}

void TQueryParser::ParseWhereClause() {
  if (!SkipWord("WHERE")) return;
  query_.HasWhere = 1;
  query_.WhereExpression = parser_.ParseExpression(kWhereOptions);
}

void TQueryParser::ParseGroupBy() {
  if (!SkipWord("GROUP")) return;
  ExpectWord("BY");
  query_.HasGroupBy = 1;
  do {
    query_.GroupByFields.push_back(std::make_unique<TGroupByField>(query_));
    ParseOrderOrGroupItem(*query_.GroupByFields.back());
  } while (parser_.SkipTokenKind(','));
}

void TQueryParser::ParseHavingClause() {
  if (!SkipWord("HAVING")) return;
  query_.HasHaving = 1;
  query_.HavingGiven = 1;
  query_.HavingExpression = parser_.ParseExpression(kHavingOptions);
}

// Returns true only for an ORDER BY that was written. The first query of a set operation can come
// through here twice, once after its own clauses and once after the last part.
bool TQueryParser::ParseOrderBy() {
  if (SkipWord("ORDER")) {
    ExpectWord("BY");
    // A written ORDER BY replaces the implicit one of an IN sub-query.
    if (query_.ImplicitOrderBy) {
      query_.OrderByFields.clear();
      query_.ImplicitOrderBy = 0;
    }
    query_.HasOrderBy = 1;
    do {
      query_.OrderByFields.push_back(std::make_unique<TOrderByField>(query_));
      ParseOrderOrGroupItem(*query_.OrderByFields.back());
    } while (parser_.SkipTokenKind(','));
    // NOCASE is read once, after the whole list, and applies to all of its items.
    if (SkipWord("NOCASE")) query_.OrderByNoCase = 1;
    return true;
  }
  // An IN sub-query without an ORDER BY is sorted by its first column, as if ORDER BY 1 had been
  // written. The flag tests keep a second call from adding the item again.
  if (query_.SubQueryRole == TSubQueryRole::kInCondition && !query_.HasOrderBy && !query_.ImplicitOrderBy) {
    auto item = std::make_unique<TOrderByField>(query_);
    item->ItemText = "1";
    item->ColumnNo = 1;
    // The constant is built by hand to match a parsed 1, with its text, type, size and encoded
    // value all set, because the item carries an expression like any other.
    TExpTree one(new TExpToken());
    one->Kind = kTokenConstantValue;
    one->Text = "1";
    one->DataType = kFieldInteger;
    one->SetDataSize(4);
    varnis::platform::EncodeFixed32(one->Value.data(), 1);
    one->Query = &query_;
    item->Expression = std::move(one);
    query_.OrderByFields.push_back(std::move(item));
    query_.HasOrderBy = 1;
    query_.ImplicitOrderBy = 1;
    query_.OrderByNoCase = 0;
  }
  return false;
}

// Serves both lists. Direction words are read for ORDER BY alone, and the compile-time test keeps
// Descending out of the GROUP BY version.
template <typename Item>
void TQueryParser::ParseOrderOrGroupItem(Item& item) {
  parser_.MarkStart2();
  item.Expression = parser_.ParsePrimary(kParseQualifiedNames);
  if constexpr (std::is_same_v<Item, TOrderByField>) {
    if (SkipWord("ASC") || SkipWord("ASCENDING")) {
      item.Descending = 0;
    } else if (SkipWord("DESC") || SkipWord("DESCENDING")) {
      item.Descending = 1;
    }
  }
  item.ItemText = MarkedItemText();
  const TExpToken& expression = *item.Expression;
  verifier_.CheckColumnOrConstantToken(expression);
  if (expression.Kind == kTokenColumnName) {
    item.ColumnName = Short(expression.Name);
    item.TableName = Short(expression.TableName);
    return;
  }
  verifier_.CheckIntegerOperand(expression, AllowNull::kNo);
  int64_t number = 0;
  // The bytes are decoded by the width and sign of the type. The signed casts matter: without them
  // a small integer of -1 would read as 65535 instead of being seen as negative.
  switch (expression.DataType) {
    case kFieldSmallInt:
      number = static_cast<int16_t>(varnis::platform::DecodeFixed16(expression.Value.data()));
      break;
    case kFieldWord:
      number = varnis::platform::DecodeFixed16(expression.Value.data());
      break;
    case kFieldLargeInt:
      number = static_cast<int64_t>(varnis::platform::DecodeFixed64(expression.Value.data()));
      break;
    default:
      number = static_cast<int32_t>(varnis::platform::DecodeFixed32(expression.Value.data()));
      break;
  }
  // A column number is 16 bits wide; a larger one must not wrap to a
  // column that exists.
  if (number < 0 || number > std::numeric_limits<int16_t>::max()) {
    verifier_.RaiseExpectedAt(expression, "column number");
  }
  // The range test above makes this cast exact. Without it, 65537 would become column 1.
  item.ColumnNo = static_cast<int16_t>(number);
}

// Each option may be missing, but they are read in this order only. One written out of order stays
// unread and is then met by whatever is expected next. A set part reads options too, so those
// directly after its clauses are its own, while those after the final ORDER BY belong to the
// whole.
void TQueryParser::ParseSelectOptions() {
  ParseTop();
  ParseLocale();
  ParseEncryption();
  ParseNoJoinOptimize();
  ParseJoinOptimizeCosts();
}

void TQueryParser::ParseTop() {
  if (!SkipWord("TOP")) return;
  // The limit passed to ParseInteger makes the narrowing cast lossless.
  query_.TopCount = static_cast<int32_t>(ParseInteger(std::numeric_limits<int32_t>::max()));
}

void TQueryParser::ParseLocale() {
  if (!SkipWord("LOCALE")) return;
  const TDataEngine& engine = Engine();
  // LOCALE takes either CODE with a number or a locale name. Both are checked while their token is
  // current, and the shared NextToken at the end consumes it.
  if (SkipWord("CODE")) {
    const auto code = IntegerTokenValue(std::numeric_limits<uint32_t>::max());
    if (!code || !engine.IsLocaleIdValid(static_cast<uint32_t>(*code))) parser_.RaiseExpected("locale code");
    query_.LocaleId = static_cast<uint32_t>(*code);
  } else {
    if (!parser_.IsIdentifierToken() || !engine.IsLocaleNameValid(parser_.TokenString())) {
      parser_.RaiseExpected("locale constant");
    }
    query_.LocaleId = engine.LocaleIdFromName(parser_.TokenString());
  }
  query_.LocaleGiven = 1;
  parser_.NextToken();
}

void TQueryParser::ParseEncryption() {
  if (!Word("ENCRYPTED")) return;
  // The tokens after ENCRYPTED are where the password stands: an error there
  // quotes the token masked.
  try {
    parser_.NextToken();
    ExpectWord("WITH");
    // The offset is taken before the string is read, so the recorded span covers the password
    // exactly as it stands in the statement text.
    const size_t start = parser_.TokenOffset();
    if (!parser_.IsStringToken()) parser_.RaiseExpected("String");
    statement_.AddSecretSpan(start, start + parser_.TokenText().size());
    query_.Password = Short(parser_.TokenString());
  } catch (const EKORVEXEngineError& error) {
    RaiseMasked(error, parser_.TokenText());
  }
  // An empty password turns encryption off, while EncryptionGiven still records that the clause
  // was written.
  query_.Encrypted = query_.Password.empty() ? 0 : 1;
  query_.EncryptionGiven = 1;
  parser_.NextToken();
}

void TQueryParser::ParseNoJoinOptimize() {
  if (SkipWord("NOJOINOPTIMIZE")) query_.NoJoinOptimize = 1;
}

void TQueryParser::ParseJoinOptimizeCosts() {
  if (SkipWord("JOINOPTIMIZECOSTS")) query_.JoinOptimizeCosts = 1;
}

// Reads the parts into one flat list owned by the first query: "A UNION B EXCEPT C" adds B with
// union and C with except. Parts don't read set operations themselves, so they can't nest.
void TQueryParser::ParseSetOperations() {
  bool anyPart = false;
  for (;;) {
    uint8_t operation = kSetNone;
    if (Word("UNION")) {
      operation = kSetUnion;
    } else if (Word("INTERSECT")) {
      operation = kSetIntersect;
    } else if (Word("EXCEPT")) {
      operation = kSetExcept;
    } else {
      break;
    }
    auto created = std::make_unique<TDataQuery>(statement_);
    TDataQuery& part = *created;
    // Ownership moves to the query before the part is parsed. The reference taken above stays
    // valid because the object itself doesn't move.
    query_.AddSetQuery(std::move(created));
    part.RequestLive = 1;
    parser_.NextToken();
    if (SkipWord("ALL")) {
      // Relies on each ALL constant being exactly one above its plain one, so their numbering must
      // stay paired.
      ++operation;  // UNION ALL, INTERSECT ALL, EXCEPT ALL
    } else {
      SkipWord("DISTINCT");
    }
    // Must be set before Parse, because ParseSelect tests it to leave ORDER BY, further set
    // operations and the end of the statement to the first query.
    part.SetOperation = operation;
    if (!parser_.IsTokenKind('(') && !Word("SELECT")) parser_.RaiseExpected("SELECT");
    CurrentQueryScope scope(parser_, part);
    part.Parse(&query_);
    anyPart = true;
  }
  // Without any part, ParseSelect has already read these clauses. After parts, what follows
  // applies to the combined result and is stored on the first query.
  if (anyPart) {
    ParseOrderBy();
    ParseSelectOptions();
  }
}

}  // namespace korvex
