// The grammars of INSERT, UPDATE and DELETE with their COMMIT options, and of
// START TRANSACTION, ROLLBACK and COMMIT.

#include <limits>
#include <memory>

#include "engine/core/engine.h"
#include "engine/sql/src/query_parser.h"
#include "engine/support/locale.h"
#include "engine/support/text_helpers.h"

namespace korvex {

namespace {

// Both sets differ only in kParseQualifiedNames: an UPDATE value may be written as table.column,
// because its FROM clause can bring in further tables.
constexpr TParseOptions kInsertValueOptions = kParseConditions | kParseParameters;
constexpr TParseOptions kUpdateValueOptions = kParseConditions | kParseParameters | kParseQualifiedNames;

// The words that end a table reference of UPDATE ... FROM and DELETE FROM.
const std::initializer_list<std::string_view> kModifyTableStopWords = {
    "EXCLUSIVE", "LEFT", "RIGHT", "INNER", "JOIN", "WHERE", "COMMIT", "NOJOINOPTIMIZE"};

}  // namespace

// ---- INSERT -------------------------------------------------------------------------

void TQueryParser::ParseInsert() {
  query_.RequestLive = 1;
  ExpectWord("INTO");
  // The position is taken before ParseTableName moves on. It serves the source table and, when no
  // column list is written, the implied "*" token as well.
  const int32_t line = parser_.GetLine();
  const int32_t column = parser_.GetColumn();
  const std::string name = ParseTableName();
  TSourceTable& target = NewSourceTable(line, column);
  target.SetTableName(name);
  // After AS a name is required. Without AS, a name counts as the alias unless it is a word that
  // can follow the table: "INTO orders o VALUES (1)" has the alias o, "INTO orders VALUES (1)" has
  // none.
  if (SkipWord("AS")) {
    if (!AtName()) parser_.RaiseExpected("table correlation name");
    target.SetCorrelationName(parser_.TokenString());
    parser_.NextToken();
  } else if (AtName() && !AnyWord({"EXCLUSIVE", "VALUES", "SELECT"})) {
    target.SetCorrelationName(parser_.TokenString());
    parser_.NextToken();
  }
  if (SkipWord("EXCLUSIVE")) target.Exclusive = 1;

  // The column list, or the implied "*" that the preparation expands to
  // every column of the target.
  bool sourceInParentheses = false;
  bool columnList = false;
  // A parenthesis here opens either the column list or a SELECT, and the next word decides. With
  // "(SELECT" the parenthesis stays open until the sub-query is parsed, and the implied "*" is
  // still added.
  if (parser_.SkipTokenKind('(')) {
    if (Word("SELECT")) {
      sourceInParentheses = true;
    } else {
      columnList = true;
      do {
        query_.UpdateFields.push_back(std::make_unique<TUpdateField>(query_));
        ParseAssignmentColumn(*query_.UpdateFields.back());
      } while (parser_.SkipTokenKind(','));
      parser_.ExpectTokenKind(')');
    }
  }
  if (!columnList) {
    auto star = std::make_unique<TUpdateField>(query_);
    star->ColumnName = "*";
    star->ColumnText = "*";
    // No text stands behind this token, so the members that ParseAssignmentColumn would take from
    // the parser are filled in by hand.
    star->ColumnToken.reset(new TExpToken());
    star->ColumnToken->Kind = kTokenColumnName;
    star->ColumnToken->Name = "*";
    star->ColumnToken->Text = "*";
    star->ColumnToken->Line = line;
    star->ColumnToken->Column = column;
    star->ColumnToken->Query = &query_;
    query_.UpdateFields.push_back(std::move(star));
  }

  if (sourceInParentheses || Word("SELECT")) {
    auto created = std::make_unique<TDataQuery>(statement_);
    // The reference is taken before the move, which leaves the pointer empty.
    TDataQuery& source = *created;
    query_.AddSubQuery(std::move(created));
    // With this set, PrepareSelect records in CannedReason why the source needs a result table of
    // its own.
    source.RequestLive = 1;
    source.SubQueryRole = TSubQueryRole::kInsertSource;
    {
      CurrentQueryScope scope(parser_, source);
      source.Parse(&query_);
    }
    if (sourceInParentheses) parser_.ExpectTokenKind(')');
  } else if (SkipWord("VALUES")) {
    parser_.ExpectTokenKind('(');
    do {
      query_.UpdateValues.push_back(std::make_unique<TUpdateValue>(query_));
      // The number of values cannot be matched with UpdateFields here: "INSERT INTO t VALUES (1,
      // 2, 3)" has three values but a single "*" field until that is expanded.
      ParseValue(*query_.UpdateValues.back(), kInsertValueOptions);
    } while (parser_.SkipTokenKind(','));
    parser_.ExpectTokenKind(')');
  } else {
    parser_.RaiseExpected("VALUES or SELECT");
  }
  ParseCommitOptions();
  ParseEndOfStatement();
}

// ---- UPDATE -------------------------------------------------------------------------

void TQueryParser::ParseUpdate() {
  query_.RequestLive = 1;
  const int32_t line = parser_.GetLine();
  const int32_t column = parser_.GetColumn();
  const std::string name = ParseTableName();
  TSourceTable& target = NewSourceTable(line, column);
  target.SetTableName(name);
  if (auto alias = ParseCorrelationName({"EXCLUSIVE", "SET"})) target.SetCorrelationName(*alias);
  if (SkipWord("EXCLUSIVE")) target.Exclusive = 1;

  ExpectWord("SET");
  // Each pass adds one field and one value, so entries with the same index belong together: "SET a
  // = 1, b = 2" gives two of each, and b at index 1 takes the value 2.
  do {
    query_.UpdateFields.push_back(std::make_unique<TUpdateField>(query_));
    ParseAssignmentColumn(*query_.UpdateFields.back());
    parser_.ExpectTokenKind('=');
    query_.UpdateValues.push_back(std::make_unique<TUpdateValue>(query_));
    ParseValue(*query_.UpdateValues.back(), kUpdateValueOptions);
  } while (parser_.SkipTokenKind(','));

  if (SkipWord("FROM")) {
    // The first FROM table is the target again, by name and alias.
    int32_t openParens = 0;
    // The count is handed on to every FROM item, since a parenthesis opened before the first table
    // may close only after a later one.
    CountOpenParens(openParens);
    parser_.SavePosition();
    const std::string written = ParseTableName();
    // The name is reduced to its base name before the comparison, so a path or the table data
    // extension written only here does not prevent a match.
    const std::string baseName = ExtractFileBaseName(NormalizePathDelimiters(written), Engine().TableDataExtension);
    if (CompareShortText(baseName, target.TableName) != 0) {
      // At the end of the text there is no current token to point at, so the error is placed at
      // the previous one.
      if (parser_.IsTokenKind(kScanEndOfText)) {
        RaiseAt(parser_.GetPreviousLine(), parser_.GetPreviousColumn(), "Missing UPDATE table name");
      }
      parser_.RaiseExpected("UPDATE table name", TErrorAt::kPreviousToken);
    }
    // The alias may be left out here, but a written one must match the target's: after "UPDATE
    // orders o", both "FROM orders" and "FROM orders o" pass, while "FROM orders x" raises.
    if (Word("AS") || (parser_.IsIdentifierToken() && !AnyWord(kModifyTableStopWords))) {
      SkipWord("AS");
      if (!parser_.IsIdentifierToken() || CompareShortText(parser_.TokenString(), target.CorrelationName) != 0) {
        parser_.RaiseExpected("UPDATE table correlation name");
      }
      parser_.NextToken();
    }
    // The existing target is completed instead of adding a second source table, so the updated
    // table is not listed twice.
    FinishFromItem(target, openParens);
    while (NextFromItem()) ParseFromItem(openParens, kModifyTableStopWords);
  }
  // The clauses are tried once each in this order, so a WHERE written after COMMIT is not picked
  // up and is left for ParseEndOfStatement.
  ParseWhereClause();
  ParseCommitOptions();
  ParseNoJoinOptimize();
  ParseJoinOptimizeCosts();
  ParseEndOfStatement();
}

// ---- DELETE -------------------------------------------------------------------------

void TQueryParser::ParseDelete() {
  query_.RequestLive = 1;
  ExpectWord("FROM");
  // The stop words keep a following WHERE or COMMIT from being read as a table's alias.
  ParseFromList(kModifyTableStopWords);
  ParseWhereClause();
  ParseCommitOptions();
  ParseNoJoinOptimize();
  ParseJoinOptimizeCosts();
  ParseEndOfStatement();
}

// ---- Shared pieces of the modifying statements --------------------------------------

void TQueryParser::ParseAssignmentColumn(TUpdateField& field) {
  // The mark must be set before the column is parsed, because MarkedItemText takes the text from
  // there.
  parser_.MarkStart2();
  field.ColumnToken = parser_.ParsePrimary(kParseQualifiedNames);
  field.ColumnText = MarkedItemText();
  // The token is checked before its names are copied, since the grammar of a primary is wider than
  // a column name.
  verifier_.CheckColumnToken(*field.ColumnToken);
  field.ColumnName = Short(field.ColumnToken->Name);
  field.TableName = Short(field.ColumnToken->TableName);
}

void TQueryParser::ParseValue(TUpdateValue& value, TParseOptions options) {
  parser_.MarkStart2();
  value.Value = parser_.ParseExpression(options);
  value.ValueText = MarkedItemText();
}

// Does nothing unless COMMIT follows. "INTERVAL 100", "INTERVAL 100 FLUSH" and "FLUSH" are
// accepted after it; COMMIT alone raises, and FLUSH cannot precede INTERVAL.
void TQueryParser::ParseCommitOptions() {
  if (!SkipWord("COMMIT")) return;
  if (SkipWord("INTERVAL")) {
    // The limit passed is the largest int32_t, so that the narrowing cast keeps the value.
    query_.CommitInterval = static_cast<int32_t>(ParseInteger(std::numeric_limits<int32_t>::max()));
    query_.CommitIntervalGiven = 1;
    if (SkipWord("FLUSH")) query_.CommitFlush = 1;
  } else if (SkipWord("FLUSH")) {
    query_.CommitFlush = 1;
  } else {
    parser_.RaiseExpected("INTERVAL and/or FLUSH");
  }
}

// ---- Transactions -------------------------------------------------------------------

void TQueryParser::ParseStartTransaction() {
  if (SkipWord("WITH")) {
    // The list is created only when WITH is written, and an existing one is emptied so that tables
    // do not pile up when the query object is parsed again.
    if (query_.TransactionTables == nullptr) {
      query_.TransactionTables = std::make_unique<std::vector<std::string>>();
    } else {
      query_.TransactionTables->clear();
    }
    do {
      query_.TransactionTables->push_back(ParseTableName());
    } while (parser_.SkipTokenKind(','));
  }
  ParseEndOfStatement();
}

void TQueryParser::ParseRollback() {
  // WORK is optional and has no effect, so the result is ignored.
  SkipWord("WORK");
  ParseEndOfStatement();
}

// FLUSH sets the same field as the COMMIT option of INSERT, UPDATE and DELETE. WORK must come
// first: in "COMMIT FLUSH WORK" it is left over for ParseEndOfStatement.
void TQueryParser::ParseCommit() {
  SkipWord("WORK");
  if (SkipWord("FLUSH")) query_.CommitFlush = 1;
  ParseEndOfStatement();
}

}  // namespace korvex
