/*
 * Turns the tokens of an SQL expression into a tree of TExpToken nodes by recursive descent.
 * Control runs from OR down through AND, NOT, comparison, sum, term and sign to primaries, and
 * each level returns its subtree together with its height. Option bits travel down the same path
 * and decide whether stars, parameters, conditions, qualified names and sub-queries are accepted.
 * The levels share the scanner position, the nesting counter and the current query, which a
 * sub-query replaces while it is parsed. A separate table-driven part reads SQL data types into an
 * existing node.
 */
#include "engine/expr/exp_parser.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstring>

#include "engine/support/field_types.h"
#include "engine/support/literals.h"
#include "engine/support/text_helpers.h"
#include "platform/core/byte_codec.h"

namespace korvex {

namespace {

// Control characters count as blanks too. The cast to unsigned keeps bytes from 128 up, which may
// be negative as plain char, from being trimmed as well. Text made only of blanks gives an empty
// string.
std::string TrimBlanks(std::string_view text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && static_cast<unsigned char>(text[begin]) <= 32) ++begin;
  while (end > begin && static_cast<unsigned char>(text[end - 1]) <= 32) --end;
  return std::string(text.substr(begin, end - begin));
}

std::string CutShort(std::string text) {
  if (text.size() > kTokenShortTextMax) text.resize(kTokenShortTextMax);
  return text;
}

// Covers both "*" and "T.*", because DoPrimary and DoColumn each put the star into Name.
bool IsStarColumn(const TExpToken& node) { return node.Kind == kTokenColumnName && node.Name == "*"; }

// Used for every operand but the leftmost. The leftmost keeps the option because it may turn out
// to be the whole expression; once an operator follows, CheckNotStar refuses it.
constexpr TParseOptions WithoutStar(TParseOptions options) {
  return static_cast<TParseOptions>(options & ~kParseStar);
}

}  // namespace

// Counts primaries (and sub-queries) being parsed inside one another; every
// recursion of the grammar passes through one, so this bounds the stack.
class TExpressionParser::NestingGuard {
 public:
  explicit NestingGuard(TExpressionParser& parser) : parser_(parser) {
    // The check comes before the increment because a throwing constructor gets no destructor call:
    // the counter would otherwise stay one too high after the error.
    if (parser_.nesting_ >= kExpMaxParseNesting) {
      parser_.RaiseErrorAtToken("Expression nested deeper than " + std::to_string(kExpMaxParseNesting) +
                                " levels");
    }
    ++parser_.nesting_;
  }
  ~NestingGuard() { --parser_.nesting_; }
  NestingGuard(const NestingGuard&) = delete;
  NestingGuard& operator=(const NestingGuard&) = delete;

 private:
  TExpressionParser& parser_;
};

TExpressionParser::TExpressionParser(TSqlStatementService* statement) : statement_(statement) {}

// Text and position come from the scanner's saved position, so SavePosition has to be called
// first. The token itself is not consumed; callers advance with NextToken once the node is made.
TExpTree TExpressionParser::NewToken() {
  TExpTree node(new TExpToken());
  node->Text = std::string(PreviousTokenText());
  node->Line = GetPreviousLine();
  node->Column = GetPreviousColumn();
  node->Query = query_;
  return node;
}

void TExpressionParser::CheckNotStar(const TExpToken& node) {
  if (IsStarColumn(node)) RaiseInvalidExpression(TErrorAt::kPreviousToken);
}

// Bounds the height of the tree, which NestingGuard does not: "a + b + c + d" nests no primaries,
// yet its left-leaning tree grows by one level per operator, from 1 to 4. Conversely "((a))" uses
// up nesting but stays at height 1.
int32_t TExpressionParser::HeightAbove(int32_t childHeight) {
  if (childHeight >= kExpMaxTreeDepth) {
    RaiseErrorAtToken("Expression nested deeper than " + std::to_string(kExpMaxTreeDepth) + " levels");
  }
  return childHeight + 1;
}

// ---- Entry points ----------------------------------------------------------------

TExpTree TExpressionParser::ParseExpression(TParseOptions options) { return DoExpression(options).node; }
TExpTree TExpressionParser::ParseAnd(TParseOptions options) { return DoAnd(options).node; }
TExpTree TExpressionParser::ParseNot(TParseOptions options) { return DoNot(options).node; }
TExpTree TExpressionParser::ParseComparison(TParseOptions options) { return DoComparison(options).node; }
TExpTree TExpressionParser::ParseSum(TParseOptions options) { return DoSum(options).node; }
TExpTree TExpressionParser::ParseTerm(TParseOptions options) { return DoTerm(options).node; }
TExpTree TExpressionParser::ParseSigned(TParseOptions options) { return DoSigned(options).node; }
TExpTree TExpressionParser::ParsePrimary(TParseOptions options) { return DoPrimary(options).node; }

bool TExpressionParser::ParseDataType(TExpToken& node, TParseOptions options, TTypeWord word) {
  // DoDataType returns -1 only when an optional type word is absent; 0 is a type that was read
  // without arguments.
  return DoDataType(node, options, word) >= 0;
}

// ---- Operator levels -----------------------------------------------------------------

// The operator node is made at the current token (the operator), after the
// left operand was checked; the right operand is read by `readRight` after
// the operator token.
template <typename ReadRight>
TExpressionParser::Parsed TExpressionParser::Binary(Parsed left, uint8_t kind, uint8_t code,
                                                    ReadRight readRight) {
  // The left operand was read with the star still allowed, so this is where "* + 1" is refused.
  CheckNotStar(*left.node);
  SavePosition();
  Parsed result{NewToken(), 0};
  result.node->Kind = kind;
  result.node->Code = code;
  NextToken();
  Parsed right = readRight();
  // Both subtrees are still held by their owning pointers here. If the height check throws, they
  // are freed; only afterwards are they released into the raw Left and Right links.
  result.height = HeightAbove(std::max(left.height, right.height));
  result.node->Left = left.node.release();
  result.node->Right = right.node.release();
  return result;
}

TExpressionParser::Parsed TExpressionParser::DoExpression(TParseOptions options) {
  Parsed left = DoAnd(options);
  // The loop makes the operator left-associative: "a OR b OR c" becomes (a OR b) OR c. Since DoAnd
  // reads the operands, AND binds tighter than OR.
  while (IsKeyword("OR")) {
    left = Binary(std::move(left), kTokenBinaryOperator, kOpOr, [&] { return DoAnd(WithoutStar(options)); });
    left.node->DataType = kFieldBoolean;
  }
  return left;
}

TExpressionParser::Parsed TExpressionParser::DoAnd(TParseOptions options) {
  Parsed left = DoNot(options);
  while (IsKeyword("AND")) {
    left = Binary(std::move(left), kTokenBinaryOperator, kOpAnd, [&] { return DoNot(WithoutStar(options)); });
    left.node->DataType = kFieldBoolean;
  }
  return left;
}

TExpressionParser::Parsed TExpressionParser::DoNot(TParseOptions options) {
  if (!IsKeyword("NOT")) return DoComparison(options);
  // One NOT only: a second NOT right after it is read as a name.
  SavePosition();
  Parsed result{NewToken(), 0};
  result.node->Kind = kTokenUnaryOperator;
  result.node->Code = kOpNot;
  result.node->DataType = kFieldBoolean;
  NextToken();
  // The operand is a whole comparison, so "NOT a = b" means NOT (a = b), while in "NOT a AND b"
  // the NOT covers a alone.
  Parsed operand = DoComparison(WithoutStar(options));
  result.height = HeightAbove(operand.height);
  result.node->Left = operand.node.release();
  return result;
}

TExpressionParser::Parsed TExpressionParser::DoComparison(TParseOptions options) {
  Parsed left = DoSum(options);
  const uint8_t kind = TokenKind();
  // Tested once, not in a loop: after "a = b" a second "=" is left for the caller. NOT belongs
  // here because it can open NOT LIKE, NOT BETWEEN and NOT IN.
  if (kind == '=' || kind == '<' || kind == '>' || IsKeyword("NOT") || IsKeyword("LIKE") ||
      IsKeyword("BETWEEN") || IsKeyword("IN") || IsKeyword("IS")) {
    return DoComparisonTail(std::move(left), options);
  }
  return left;
}

TExpressionParser::Parsed TExpressionParser::DoComparisonTail(Parsed left, TParseOptions options) {
  const TParseOptions rightOptions = WithoutStar(options);
  CheckNotStar(*left.node);
  SavePosition();

  // "=", "<", ">" and their pairs: always allowed. The pairs may be written
  // apart ("< >"); the node's text is what was written.
  const uint8_t kind = TokenKind();
  if (kind == '=' || kind == '<' || kind == '>') {
    Parsed result{NewToken(), 0};
    result.node->Kind = kTokenBinaryOperator;
    result.node->DataType = kFieldBoolean;
    NextToken();
    // NextToken has moved past the first character, so the tests below look at the second one.
    // "<>" and "><" both mean not equal; "=" takes no second character, so "=<" is not accepted.
    uint8_t code = kOpEqual;
    if (kind == '<') {
      code = kOpLess;
      if (IsTokenKind('>')) code = kOpNotEqual;
      if (IsTokenKind('=')) code = kOpLessOrEqual;
    } else if (kind == '>') {
      code = kOpGreater;
      if (IsTokenKind('<')) code = kOpNotEqual;
      if (IsTokenKind('=')) code = kOpGreaterOrEqual;
    }
    if (kind != '=' && code != kOpLess && code != kOpGreater) {
      // The text is taken again while the second character is the current token and before it is
      // consumed, so that it covers the pair and not just its first character.
      result.node->Text = std::string(PreviousTokenText());
      NextToken();
    }
    result.node->Code = code;
    Parsed right = DoSum(rightOptions);
    result.height = HeightAbove(std::max(left.height, right.height));
    result.node->Left = left.node.release();
    result.node->Right = right.node.release();
    return result;
  }

  // IS [NOT] NULL: the whole form is read before the option is checked, so
  // a refusal quotes it entire.
  if (IsKeyword("IS")) {
    // "a IS NULL" becomes an equality with a NULL constant on the right and "a IS NOT NULL" an
    // inequality. Kind and code are those of "a = NULL" and "a <> NULL", so code that walks the
    // tree cannot tell the forms apart by these alone.
    NextToken();
    uint8_t code = kOpEqual;
    if (IsKeyword("NOT")) {
      NextToken();
      if (!IsKeyword("NULL")) RaiseExpected("NULL");
      code = kOpNotEqual;
    } else if (!IsKeyword("NULL")) {
      RaiseExpected("NULL or NOT");
    }
    if ((options & kParseConditions) == 0) RaiseInvalidExpression(TErrorAt::kPreviousToken);
    Parsed result{NewToken(), 0};
    result.node->Kind = kTokenBinaryOperator;
    result.node->Code = code;
    result.node->DataType = kFieldBoolean;
    TExpTree nullConstant = NewToken();
    nullConstant->Text.clear();
    nullConstant->Kind = kTokenConstantValue;
    nullConstant->IsNull = 1;
    NextToken();
    result.height = HeightAbove(std::max(left.height, 1));
    result.node->Left = left.node.release();
    result.node->Right = nullConstant.release();
    return result;
  }

  // [NOT] LIKE, BETWEEN, IN.
  const bool negated = IsKeyword("NOT");
  if (negated) {
    NextToken();
    if (!IsKeyword("LIKE") && !IsKeyword("BETWEEN") && !IsKeyword("IN")) RaiseExpected("expression");
  }
  // Checked after an optional NOT has been read and found to lead into one of the three forms, so
  // a stray NOT is reported as a missing expression, whatever the options say.
  if ((options & kParseConditions) == 0) RaiseInvalidExpression(TErrorAt::kPreviousToken);
  Parsed result{NewToken(), 0};
  TExpToken& node = *result.node;
  node.Kind = kTokenExtendedBinaryOperator;
  node.DataType = kFieldBoolean;
  int32_t childHeight = left.height;
  // Argument 0 is the tested value in all three forms. From here on the node owns it, so an error
  // further down frees it along with the node.
  node.SetArgument(0, left.node.release());
  // Appends in reading order, which fixes the argument numbers: pattern and escape for LIKE, low
  // and high bound for BETWEEN, the values for IN. The list is flat, so "x IN (1, 2, 3)" has four
  // children of height 1 and a height of only 2.
  auto addArgument = [&](Parsed argument) {
    childHeight = std::max(childHeight, argument.height);
    node.SetArgument(node.ArgumentCount(), argument.node.release());
  };

  if (IsKeyword("LIKE")) {
    node.Code = negated ? kOpNotLike : kOpLike;
    NextToken();
    addArgument(DoSum(rightOptions));
    if (IsKeyword("ESCAPE")) {
      NextToken();
      // The escape is a primary, so an operator behind it is not taken into it.
      addArgument(DoPrimary(rightOptions));
    }
  } else if (IsKeyword("BETWEEN")) {
    node.Code = negated ? kOpNotBetween : kOpBetween;
    NextToken();
    // The bounds are read as sums, a level below AND. The AND between them is therefore left for
    // CheckKeyword and not taken as a logical operator.
    addArgument(DoSum(rightOptions));
    CheckKeyword("AND");
    NextToken();
    addArgument(DoSum(rightOptions));
  } else {
    node.Code = negated ? kOpNotInList : kOpInList;
    NextToken();
    ExpectTokenKind('(');
    if (IsKeyword("SELECT")) {
      if ((options & kParseSubQueries) == 0) RaiseInvalidExpression();
      DoSubQuery(node);
      // The sub-query counts as one leaf, the column node that stands for it; the height of its
      // own expressions does not add to this tree.
      childHeight = std::max(childHeight, 1);
    } else {
      // At least one value is required: "IN ()" fails because DoSum finds no expression at the
      // closing parenthesis.
      do {
        addArgument(DoSum(rightOptions));
      } while (SkipTokenKind(','));
    }
    ExpectTokenKind(')');
  }
  result.height = HeightAbove(childHeight);
  return result;
}

// IN (SELECT ...): the SQL engine parses the sub-query with this parser; a
// column node that stands for it becomes argument 1 of the IN node.
void TExpressionParser::DoSubQuery(TExpToken& inNode) {
  auto* outer = dynamic_cast<TSqlQueryService*>(query_);
  // Only a statement's parser working for a query can hold a sub-query.
  if (statement_ == nullptr || outer == nullptr) RaiseInvalidExpression();
  // The left side of IN has already been parsed and its guard is gone, so without this one a chain
  // of sub-queries inside sub-queries would recurse uncounted.
  NestingGuard nesting(*this);
  SavePosition();
  // The code set by the caller carries the negation, so it is translated here and not set afresh.
  inNode.Code = inNode.Code == kOpNotInList ? kOpNotInSubQuery : kOpInSubQuery;
  TExpTree column = NewToken();
  column->Kind = kTokenColumnName;

  std::unique_ptr<TSqlQueryService> created = statement_->CreateQuery();
  TSqlQueryService* subQuery = created.get();
  // A plain pointer: ownership goes to the outer query two lines down, and `subQuery` stays usable
  // because the move leaves the object where it is.
  column->Query = subQuery;
  outer->AddSubQuery(std::move(created));
  subQuery->SetNesting(true, TSubQueryRole::kInCondition);

  // The parser works for the sub-query while it is parsed and for the outer
  // query again afterwards, also when the sub-query fails.
  struct RestoreQuery {
    // A destructor does the switch back so that it also happens when Parse throws. It must be set
    // up before query_ changes, since it takes the old value from there.
    TExpressionParser& parser;
    TExpQueryOwner* query;
    ~RestoreQuery() { parser.query_ = query; }
  } restore{*this, query_};
  query_ = subQuery;
  subQuery->Parse(outer);

  // Read only after Parse has gone through. If Parse fails, the column node is freed here, while
  // the sub-query stays with the outer query.
  column->Text = subQuery->StatementText();
  inNode.SetArgument(1, column.release());
}

TExpressionParser::Parsed TExpressionParser::DoSum(TParseOptions options) {
  Parsed left = DoTerm(options);
  for (;;) {
    const uint8_t kind = TokenKind();
    if (kind == '+' || kind == '-') {
      // Left-associative, which matters for subtraction: "a - b - c" is (a - b) - c. The right
      // operand is a term, so "a + b * c" multiplies first.
      left = Binary(std::move(left), kTokenBinaryOperator, kind == '+' ? kOpAdd : kOpSubtract,
                    [&] { return DoTerm(WithoutStar(options)); });
    } else if (kind == '|') {
      // "||" is two "|" tokens, which may stand apart; the node's text is
      // the single "|".
      left = Binary(std::move(left), kTokenBinaryOperator, kOpAdd, [&] {
        // Binary has already consumed the first "|" when this runs, so the second one is demanded
        // here. A lone "|" therefore fails, and concatenation shares the code of addition.
        ExpectTokenKind('|');
        return DoTerm(WithoutStar(options));
      });
    } else {
      break;
    }
    // Arithmetic takes its left operand's type until the verifier decides.
    left.node->DataType = left.node->Left->DataType;
  }
  return left;
}

TExpressionParser::Parsed TExpressionParser::DoTerm(TParseOptions options) {
  Parsed left = DoSigned(options);
  for (;;) {
    uint8_t code = 0;
    // A star after an operand is multiplication; at the start of an operand DoPrimary takes it as
    // the column star. The position alone decides, which is why the operand is read before this
    // loop.
    if (IsTokenKind('*')) {
      code = kOpMultiply;
    } else if (IsTokenKind('/')) {
      code = kOpDivide;
    } else if (IsKeyword("MOD")) {
      code = kOpMod;
    } else {
      break;
    }
    left = Binary(std::move(left), kTokenBinaryOperator, code, [&] { return DoSigned(WithoutStar(options)); });
    left.node->DataType = left.node->Left->DataType;
  }
  return left;
}

TExpressionParser::Parsed TExpressionParser::DoSigned(TParseOptions options) {
  const uint8_t kind = TokenKind();
  if (kind != '+' && kind != '-') return DoPrimary(options);
  SavePosition();
  Parsed result{NewToken(), 0};
  result.node->Kind = kTokenUnaryOperator;
  result.node->Code = kind == '-' ? kOpNegate : kOpUnaryPlus;
  NextToken();
  // The operand is a primary: two signs in a row are an error.
  Parsed operand = DoPrimary(WithoutStar(options));
  result.height = HeightAbove(operand.height);
  // The text is put together from sign and operand, so "- 5" and "-5" both give "-5". The sign is
  // not folded into the constant; the operand stays a child node of its own.
  result.node->Text = std::string(1, static_cast<char>(kind)) + operand.node->Text;
  result.node->DataType = operand.node->DataType;
  result.node->Left = operand.node.release();
  return result;
}

// ---- Primaries -----------------------------------------------------------------------

TExpressionParser::Parsed TExpressionParser::DoPrimary(TParseOptions options) {
  NestingGuard nesting(*this);
  const uint8_t kind = TokenKind();

  if (kind == kScanIdentifier) {
    // The order of the tests settles clashes between names: a built-in function wins over TRUE,
    // FALSE and NULL, these win over custom functions, and what is left is a column.
    if (const BuiltInFunction* function = FindBuiltInFunction()) {
      return DoFunction(*function, options);
    }
    const bool isTrue = IsKeyword("TRUE");
    if (isTrue || IsKeyword("FALSE")) {
      SavePosition();
      Parsed result{NewToken(), 1};
      result.node->Kind = kTokenConstantValue;
      result.node->DataType = kFieldBoolean;
      // The size is set before the bytes are written, because Value has to have room for them.
      // Booleans are stored as 16 bits.
      result.node->SetDataSize(2);
      varnis::platform::EncodeFixed16(result.node->Value.data(), isTrue ? 1 : 0);
      NextToken();
      return result;
    }
    if (IsKeyword("NULL")) {
      SavePosition();
      Parsed result{NewToken(), 1};
      result.node->Kind = kTokenConstantValue;
      result.node->IsNull = 1;
      NextToken();
      return result;
    }
    if (customFunctions_ != nullptr) {
      if (auto signature = customFunctions_->FindCustomFunction(TokenText())) {
        return DoCustomFunction(*signature, options);
      }
    }
    return DoColumn(options);
  }

  switch (kind) {
    case kScanBracketedName:
    case kScanQuotedName:
      // Always a column, whatever the name spells.
      return DoColumn(options);

    case kScanString: {
      SavePosition();
      Parsed result{NewToken(), 1};
      TExpToken& node = *result.node;
      node.Kind = kTokenConstantValue;
      node.DataType = kFieldString;
      const std::string value = TokenString();
      if (value.empty()) {
        // '' is the NULL string.
        node.IsNull = 1;
        node.SetDataSize(1);
      } else {
        // One byte more than the text for the closing zero: 'abc' takes 4 bytes. ValueText in the
        // optimizer ends the text at such a zero.
        node.SetDataSize(static_cast<int32_t>(value.size()) + 1);
        std::memcpy(node.Value.data(), value.data(), value.size());
        node.Value[value.size()] = 0;
      }
      NextToken();
      return result;
    }

    case kScanCharConstant: {
      // "#" and a character code 0..255: a one-character string, never NULL
      // (#0 is the empty string).
      const std::string_view digits = TokenText().substr(1);
      uint32_t code = 0;
      for (const char digit : digits) {
        // Stopping as soon as the code passes 255 keeps a long digit string from overflowing:
        // #99999 ends at 999 and is refused below.
        code = code * 10 + static_cast<uint32_t>(digit - '0');
        if (code > 255) break;
      }
      if (digits.empty() || code > 255) RaiseExpected("character constant");
      SavePosition();
      Parsed result{NewToken(), 1};
      result.node->Kind = kTokenConstantValue;
      result.node->DataType = kFieldString;
      result.node->SetDataSize(2);
      // #65 is stored as the bytes 65 and 0. With #0 both bytes are zero, so the text is empty,
      // yet IsNull stays unset, unlike for ''.
      result.node->Value[0] = static_cast<uint8_t>(code);
      result.node->Value[1] = 0;
      NextToken();
      return result;
    }

    case kScanInteger:
    case kScanNumber:
      return DoNumber();

    case '(': {
      NextToken();
      // Starts again at the lowest precedence, so the parentheses can hold any expression. No node
      // is made for them; the grouping lives on in the shape of the tree alone.
      Parsed inner = DoExpression(WithoutStar(options));
      ExpectTokenKind(')');
      return inner;
    }

    case '*': {
      if ((options & kParseStar) == 0) RaiseInvalidExpression();
      SavePosition();
      Parsed result{NewToken(), 1};
      result.node->Kind = kTokenColumnName;
      result.node->Name = "*";
      NextToken();
      return result;
    }

    case '?': {
      if ((options & kParseParameters) == 0) RaiseInvalidExpression();
      SavePosition();
      Parsed result{NewToken(), 1};
      result.node->Kind = kTokenConstantValue;
      result.node->IsNull = 1;
      // The node goes to the statement by reference. It lives on the heap, so its address stays
      // the same while the tree around it is built and moved. Without a statement the parameter is
      // just an untyped NULL constant.
      if (statement_ != nullptr) statement_->AddParameter(*result.node);
      NextToken();
      return result;
    }

    default:
      RaiseExpected("expression");
  }
}

TExpressionParser::Parsed TExpressionParser::DoNumber() {
  const std::string_view text = TokenText();
  Parsed result{nullptr, 1};
  auto make = [&](uint8_t type, int32_t size) {
    SavePosition();
    result.node = NewToken();
    result.node->Kind = kTokenConstantValue;
    result.node->DataType = type;
    result.node->SetDataSize(size);
  };
  const char* first = text.data();
  const char* last = text.data() + text.size();
  if (IsTokenKind(kScanInteger)) {
    // Types are tried from narrow to wide, and from_chars reports overflow as an error instead of
    // wrapping. 2147483647 becomes an integer, 2147483648 a large integer and 9223372036854775808
    // a float. The sign is not part of the token, so "-2147483648" is a negated large integer.
    int32_t value32 = 0;
    // The end is checked too because from_chars stops quietly at the first character it cannot
    // use.
    if (auto [end, error] = std::from_chars(first, last, value32); error == std::errc() && end == last) {
      make(kFieldInteger, 4);
      varnis::platform::EncodeFixed32(result.node->Value.data(), static_cast<uint32_t>(value32));
      NextToken();
      return result;
    }
    int64_t value64 = 0;
    if (auto [end, error] = std::from_chars(first, last, value64); error == std::errc() && end == last) {
      make(kFieldLargeInt, 8);
      varnis::platform::EncodeFixed64(result.node->Value.data(), static_cast<uint64_t>(value64));
      NextToken();
      return result;
    }
  }
  if (!IsFloatText(text)) RaiseExpected("numeric expression");
  // Converted before `make` and NextToken run, since `text` is a view of the current token.
  const double value = EngineTextToFloat(text);
  make(kFieldFloat, 8);
  varnis::platform::EncodeFixed64(result.node->Value.data(), std::bit_cast<uint64_t>(value));
  NextToken();
  return result;
}

TExpressionParser::Parsed TExpressionParser::DoColumn(TParseOptions options) {
  SavePosition();
  Parsed result{NewToken(), 1};
  TExpToken& node = *result.node;
  node.Kind = kTokenColumnName;
  std::string first = TrimBlanks(TokenString());
  // Set for the unqualified case. When a "." follows, this first name turns out to be the
  // qualifier and Name is overwritten with the column below.
  node.Name = CutShort(first);
  NextToken();
  if (!IsTokenKind('.')) return result;

  // Without this option a dot is an error, not the end of the name.
  if ((options & kParseQualifiedNames) == 0) RaiseInvalidExpression();
  NextToken();
  std::string column;
  if (IsTokenKind('*')) {
    if ((options & kParseStar) == 0) RaiseInvalidExpression();
    column = "*";
  } else if (IsIdentifierToken()) {
    column = TrimBlanks(TokenString());
  } else {
    RaiseExpected("identifier");
  }
  // The qualifier may be a whole path; the table name is taken from all of
  // it before anything is cut to the short-text length.
  node.TableName = CutShort(ExtractFileBaseName(first, dataExtension_));
  node.Name = CutShort(std::move(column));
  // SavePosition was called once, at the qualifier, and the column is now the current token.
  // Taking the text again here lets it cover the whole qualified name.
  node.Text = std::string(PreviousTokenText());
  NextToken();
  return result;
}

// ---- Data types ----------------------------------------------------------------------

namespace {

enum class TypeTail : uint8_t {
  kNone,
  kIdentity,               // INTEGER / INT [IDENTITY]
  kOptionalPrecision,      // [ ( precision , scale ) ]
  kRequiredLength,         // ( length )
};

struct TypeWord {
  const char* word;
  uint8_t type;
  // Wider than the node's 8-bit subtype so that -1 can stand beside all real values.
  int16_t subtype;  // -1: the node keeps its subtype
  TypeTail tail;
};

// Searched from the top, first match wins. Several words lead to the same type, and "INTEGER
// IDENTITY" ends with the same type and subtype as AUTOINC. MONEY is stored as a float with its
// own subtype, not as BCD.
constexpr TypeWord kTypeWords[] = {
    {"SMALLINT", kFieldSmallInt, -1, TypeTail::kNone},
    {"WORD", kFieldWord, -1, TypeTail::kNone},
    {"INTEGER", kFieldInteger, -1, TypeTail::kIdentity},
    {"INT", kFieldInteger, -1, TypeTail::kIdentity},
    {"LARGEINT", kFieldLargeInt, -1, TypeTail::kNone},
    {"AUTOINC", kFieldInteger, kSubtypeAutoInc, TypeTail::kNone},
    {"DECIMAL", kFieldBcd, -1, TypeTail::kOptionalPrecision},
    {"NUMERIC", kFieldBcd, -1, TypeTail::kOptionalPrecision},
    {"FLOAT", kFieldFloat, -1, TypeTail::kOptionalPrecision},
    {"MONEY", kFieldFloat, kSubtypeMoney, TypeTail::kNone},
    {"CHARACTER", kFieldString, kSubtypeFixedText, TypeTail::kRequiredLength},
    {"CHAR", kFieldString, kSubtypeFixedText, TypeTail::kRequiredLength},
    {"VARCHAR", kFieldString, kSubtypeNone, TypeTail::kRequiredLength},
    {"WIDECHAR", kFieldString, kSubtypeWideText, TypeTail::kRequiredLength},
    {"GUID", kFieldString, kSubtypeGuid, TypeTail::kNone},
    {"BYTES", kFieldBytes, -1, TypeTail::kRequiredLength},
    {"BINARY", kFieldBytes, -1, TypeTail::kRequiredLength},
    {"VARBYTES", kFieldVarBytes, -1, TypeTail::kRequiredLength},
    {"VARBINARY", kFieldVarBytes, -1, TypeTail::kRequiredLength},
    {"DATE", kFieldDate, -1, TypeTail::kNone},
    {"TIME", kFieldTime, -1, TypeTail::kNone},
    {"TIMESTAMP", kFieldTimestamp, -1, TypeTail::kNone},
    {"BOOLEAN", kFieldBoolean, -1, TypeTail::kNone},
    {"BOOL", kFieldBoolean, -1, TypeTail::kNone},
    {"BIT", kFieldBoolean, -1, TypeTail::kNone},
    {"BLOB", kFieldBlob, kSubtypeNone, TypeTail::kNone},
    {"LONGVARBINARY", kFieldBlob, kSubtypeNone, TypeTail::kNone},
    {"LONGVARCHAR", kFieldBlob, kSubtypeMemo, TypeTail::kNone},
    {"MEMO", kFieldBlob, kSubtypeMemo, TypeTail::kNone},
    {"GRAPHIC", kFieldBlob, kSubtypeGraphic, TypeTail::kNone},
};

// Stores an argument the node owns from now on; an entry already there is
// freed first, so reading a type into a reused node leaks nothing.
void StoreArgument(TExpToken& node, int32_t index, TExpTree argument) {
  TExpToken* previous = node.GetArgument(index);
  FreeExpression(previous);
  node.SetArgument(index, argument.release());
}

}  // namespace

// Fills an existing node and returns the height of the tallest argument, leaving out the node
// itself: 0 for DATE, 1 for VARCHAR(20). Argument 0 is not touched; length or precision goes to
// argument 1 and scale to argument 2.
int32_t TExpressionParser::DoDataType(TExpToken& node, TParseOptions options, TTypeWord word) {
  const TypeWord* found = nullptr;
  for (const TypeWord& candidate : kTypeWords) {
    if (IsKeyword(candidate.word)) {
      found = &candidate;
      break;
    }
  }
  if (found == nullptr) {
    // Returns before the node is changed or a token consumed, so the caller can go on as if no
    // type had been asked for.
    if (word == TTypeWord::kOptional) return -1;
    RaiseExpected("SQL data type");
  }
  node.DataType = found->type;
  // Types marked -1 leave SubType as it was, so in a reused node an earlier subtype survives.
  if (found->subtype >= 0) node.SubType = static_cast<uint8_t>(found->subtype);
  NextToken();

  const TParseOptions argumentOptions = WithoutStar(options);
  int32_t height = 0;
  auto readArgument = [&](int32_t index) {
    // The new argument is parsed completely before StoreArgument frees the old one, so a syntax
    // error in it leaves the node with its old argument. Being a primary, a compound length such
    // as 10 + 5 needs parentheses of its own.
    Parsed argument = DoPrimary(argumentOptions);
    height = std::max(height, argument.height);
    StoreArgument(node, index, std::move(argument.node));
  };
  switch (found->tail) {
    case TypeTail::kNone:
      break;
    case TypeTail::kIdentity:
      if (IsKeyword("IDENTITY")) {
        node.SubType = kSubtypeAutoInc;
        NextToken();
      }
      break;
    case TypeTail::kOptionalPrecision:
      // A "(" needs both precision and scale.
      if (SkipTokenKind('(')) {
        readArgument(1);
        ExpectTokenKind(',');
        readArgument(2);
        ExpectTokenKind(')');
      }
      break;
    case TypeTail::kRequiredLength:
      ExpectTokenKind('(');
      readArgument(1);
      ExpectTokenKind(')');
      break;
  }
  return height;
}

}  // namespace korvex
