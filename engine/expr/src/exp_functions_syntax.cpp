// The function-call half of the expression parser: every built-in function,
// the aggregates, CASE, CAST and custom functions.
#include <algorithm>
#include <string>

#include "engine/expr/exp_builtins.h"
#include "engine/expr/exp_functions_syntax.h"
#include "engine/expr/exp_parser.h"
#include "engine/support/field_types.h"

namespace korvex {

namespace {

// How a call is written after its name. s: a sum (ParseSum), e: a full
// expression (ParseExpression), p: a primary (ParsePrimary). WORD or , means
// that either the word or a comma separates two arguments.
enum class Form : uint8_t {
  kAggregate,       // NAME ( s ), needs the aggregate option
  kCount,           // COUNT ( s ), the operand may be "*"
  kList,            // LIST ( s [ , s ] )
  kOne,             // NAME ( s )
  kOnePrimary,      // NAME ( p )
  kTwo,             // NAME ( s WORD or , s )
  kTwoPrimary,      // NAME ( s WORD or , p )
  kTwoComma,        // NAME ( s , s )
  kTwoExpressions,  // NAME ( e , e )
  kSubstring,       // SUBSTRING ( s FROM or , s [ FOR or , s ] )
  kReplace,         // REPLACE ( s WITH or , s IN or , s )
  kTrim,            // TRIM ( LEADING|TRAILING|BOTH p FROM or , s )
  kTrimBlanks,      // LTRIM ( s ): the characters removed are one blank
  kExtract,         // EXTRACT ( part FROM or , s )
  kNoArguments,     // NAME [ ( ) ]
  kRound,           // NAME ( s [ TO or , p ] )
  kRand,            // RAND [ ( [ RANGE s | s ] ) ]
  kIf,              // IF ( e THEN or , e ELSE or , e ), conditions allowed
  kIfNull,          // IFNULL ( e THEN or , e ELSE or , e )
  kCoalesce,        // COALESCE ( e { , e } )
  kCast,            // CAST ( e AS or , type )
  kCase,            // CASE [selector] WHEN ... END
};

constexpr uint8_t kNoType = 0;

}  // namespace

struct TExpressionParser::BuiltInFunction {
  const char* name;
  uint8_t code;
  Form form;
  uint8_t type;       // preliminary DataType; 0 none
  int32_t size;       // preliminary Size; 0 none
  const char* word;   // the separator word of kTwo and kTwoPrimary
};

namespace {

// The parts of EXTRACT, in the order of their codes (51 to 60).
const char* const kExtractParts[] = {"YEAR",      "MONTH", "WEEK",   "DAY",    "DAYOFWEEK",
                                     "DAYOFYEAR", "HOUR",  "MINUTE", "SECOND", "MSECOND"};

constexpr TParseOptions WithoutStar(TParseOptions options) {
  return static_cast<TParseOptions>(options & ~kParseStar);
}

}  // namespace

const TExpressionParser::BuiltInFunction* TExpressionParser::FindBuiltInFunction() const {
  // Aggregates, by the code the evaluator's name lookup gives.
  static const BuiltInFunction kAggregates[] = {
      {"SUM", kFuncSum, Form::kAggregate, kNoType, 0, nullptr},
      {"RUNSUM", kFuncRunSum, Form::kAggregate, kNoType, 0, nullptr},
      {"AVG", kFuncAvg, Form::kAggregate, kNoType, 0, nullptr},
      {"STDDEV", kFuncStdDev, Form::kAggregate, kNoType, 0, nullptr},
      {"MIN", kFuncMin, Form::kAggregate, kNoType, 0, nullptr},
      {"MAX", kFuncMax, Form::kAggregate, kNoType, 0, nullptr},
      {"COUNT", kFuncCount, Form::kCount, kNoType, 0, nullptr},
      {"LIST", kFuncList, Form::kList, kNoType, 0, nullptr},
  };
  // The other names differ from one another and from the aggregates, so
  // their order does not matter.
  static const BuiltInFunction kBuiltInFunctions[] = {
      // Strings.
      {"LOWER", kFuncLower, Form::kOne, kFieldString, 0, nullptr},
      {"LCASE", kFuncLower, Form::kOne, kFieldString, 0, nullptr},
      {"UPPER", kFuncUpper, Form::kOne, kFieldString, 0, nullptr},
      {"UCASE", kFuncUpper, Form::kOne, kFieldString, 0, nullptr},
      {"LEFT", kFuncLeft, Form::kTwo, kFieldString, 0, "FOR"},
      {"RIGHT", kFuncRight, Form::kTwo, kFieldString, 0, "FOR"},
      {"REPEAT", kFuncRepeat, Form::kTwo, kFieldString, 0, "FOR"},
      {"CONCAT", kFuncConcat, Form::kTwo, kFieldString, 0, "WITH"},
      {"LENGTH", kFuncLength, Form::kOne, kFieldInteger, 4, nullptr},
      {"SUBSTRING", kFuncSubstring, Form::kSubstring, kFieldString, 0, nullptr},
      {"REPLACE", kFuncReplace, Form::kReplace, kFieldString, 0, nullptr},
      {"POSITION", kFuncPosition, Form::kTwo, kFieldInteger, 4, "IN"},
      {"POS", kFuncPosition, Form::kTwo, kFieldInteger, 4, "IN"},
      {"OCCURS", kFuncOccurs, Form::kTwo, kFieldInteger, 4, "IN"},
      {"TRIM", kFuncLTrim, Form::kTrim, kFieldString, 0, nullptr},
      {"LTRIM", kFuncLTrim, Form::kTrimBlanks, kFieldString, 0, nullptr},
      {"RTRIM", kFuncRTrim, Form::kTrimBlanks, kFieldString, 0, nullptr},
      {"ALLTRIM", kFuncAllTrim, Form::kTrimBlanks, kFieldString, 0, nullptr},
      // Dates and times.
      {"EXTRACT", kFuncExtractYear, Form::kExtract, kFieldInteger, 4, nullptr},
      {"YEARSFROMMSECS", kFuncYearsFromMSecs, Form::kOne, kFieldInteger, 4, nullptr},
      {"DAYSFROMMSECS", kFuncDaysFromMSecs, Form::kOne, kFieldInteger, 4, nullptr},
      {"HOURSFROMMSECS", kFuncHoursFromMSecs, Form::kOne, kFieldInteger, 4, nullptr},
      {"MINSFROMMSECS", kFuncMinsFromMSecs, Form::kOne, kFieldInteger, 4, nullptr},
      {"SECSFROMMSECS", kFuncSecsFromMSecs, Form::kOne, kFieldInteger, 4, nullptr},
      {"MSECSFROMMSECS", kFuncMSecsFromMSecs, Form::kOne, kFieldInteger, 4, nullptr},
      {"CURRENT_DATE", kFuncCurrentDate, Form::kNoArguments, kFieldDate, 4, nullptr},
      {"CURRENT_TIME", kFuncCurrentTime, Form::kNoArguments, kFieldTime, 4, nullptr},
      {"CURRENT_TIMESTAMP", kFuncCurrentTimestamp, Form::kNoArguments, kFieldTimestamp, 8, nullptr},
      {"CURRENT_GUID", kFuncCurrentGuid, Form::kNoArguments, kFieldString, 39, nullptr},
      // Numbers.
      {"ABS", kFuncAbs, Form::kOne, kNoType, 0, nullptr},
      {"ROUND", kFuncRound, Form::kRound, kNoType, 0, nullptr},
      {"TRUNCATE", kFuncTruncate, Form::kRound, kNoType, 0, nullptr},
      {"TRUNC", kFuncTruncate, Form::kRound, kNoType, 0, nullptr},
      {"MOD", kFuncMod, Form::kTwoComma, kNoType, 0, nullptr},
      {"ACOS", kFuncACos, Form::kOne, kFieldFloat, 8, nullptr},
      {"ASIN", kFuncASin, Form::kOne, kFieldFloat, 8, nullptr},
      {"ATAN", kFuncATan, Form::kOne, kFieldFloat, 8, nullptr},
      {"ATAN2", kFuncATan2, Form::kTwoComma, kFieldFloat, 8, nullptr},
      {"CEILING", kFuncCeiling, Form::kOne, kFieldLargeInt, 8, nullptr},
      {"CEIL", kFuncCeiling, Form::kOne, kFieldLargeInt, 8, nullptr},
      {"COS", kFuncCos, Form::kOne, kFieldFloat, 8, nullptr},
      {"COT", kFuncCot, Form::kOne, kFieldFloat, 8, nullptr},
      {"DEGREES", kFuncDegrees, Form::kOne, kFieldFloat, 8, nullptr},
      {"EXP", kFuncExp, Form::kOne, kFieldFloat, 8, nullptr},
      {"FLOOR", kFuncFloor, Form::kOne, kFieldLargeInt, 8, nullptr},
      {"LOG", kFuncLog, Form::kOne, kFieldFloat, 8, nullptr},
      {"LOG10", kFuncLog10, Form::kOne, kFieldFloat, 8, nullptr},
      {"PI", kFuncPi, Form::kNoArguments, kFieldFloat, 8, nullptr},
      {"POWER", kFuncPower, Form::kTwo, kFieldFloat, 8, "TO"},
      {"RADIANS", kFuncRadians, Form::kOne, kFieldFloat, 8, nullptr},
      {"RAND", kFuncRand, Form::kRand, kFieldFloat, 8, nullptr},
      {"SIGN", kFuncSign, Form::kOne, kFieldInteger, 4, nullptr},
      {"SIN", kFuncSin, Form::kOne, kFieldFloat, 8, nullptr},
      {"SQRT", kFuncSqrt, Form::kOne, kFieldFloat, 8, nullptr},
      {"TAN", kFuncTan, Form::kOne, kFieldFloat, 8, nullptr},
      // Conditions and others.
      {"IF", kFuncIf, Form::kIf, kNoType, 0, nullptr},
      {"IFNULL", kFuncIfNull, Form::kIfNull, kNoType, 0, nullptr},
      {"NULLIF", kFuncNullIf, Form::kTwoExpressions, kNoType, 0, nullptr},
      {"CASE", kFuncCase, Form::kCase, kNoType, 0, nullptr},
      {"COALESCE", kFuncCoalesce, Form::kCoalesce, kNoType, 0, nullptr},
      {"TEXTSEARCH", kFuncTextSearch, Form::kTwoPrimary, kFieldBoolean, 0, "IN"},
      {"TEXTOCCURS", kFuncTextOccurs, Form::kTwoPrimary, kFieldWord, 0, "IN"},
      {"LASTAUTOINC", kFuncLastAutoInc, Form::kOnePrimary, kFieldInteger, 4, nullptr},
      {"IDENT_CURRENT", kFuncIdentCurrent, Form::kOnePrimary, kFieldInteger, 4, nullptr},
      {"CAST", kFuncCast, Form::kCast, kNoType, 0, nullptr},
  };
  if (!IsTokenKind(kScanIdentifier)) return nullptr;
  if (const uint8_t code = AggregateFunctionCode(TokenText()); code != 0) {
    for (const BuiltInFunction& aggregate : kAggregates) {
      if (aggregate.code == code) return &aggregate;
    }
  }
  for (const BuiltInFunction& function : kBuiltInFunctions) {
    if (IsKeyword(function.name)) return &function;
  }
  return nullptr;
}

void TExpressionParser::ExpectSeparator(std::string_view word) {
  if (!SkipSeparator(word)) RaiseExpected(std::string(word) + " or ,");
}

bool TExpressionParser::SkipSeparator(std::string_view word) {
  if (SkipTokenKind(',')) return true;
  if (!IsKeyword(word)) return false;
  NextToken();
  return true;
}

void TExpressionParser::ExpectComma() {
  if (!SkipTokenKind(',')) RaiseExpected(",");
}

TExpressionParser::Parsed TExpressionParser::DoFunction(const BuiltInFunction& function,
                                                        TParseOptions options) {
  const bool aggregate =
      function.form == Form::kAggregate || function.form == Form::kCount || function.form == Form::kList;
  if (aggregate && (options & kParseAggregates) == 0) RaiseInvalidExpression();
  if (function.form == Form::kCase) return DoCase(options);

  SavePosition();
  Parsed result{NewToken(), 0};
  TExpToken& node = *result.node;
  node.Kind = kTokenFunctionName;
  node.Code = function.code;
  node.DataType = function.type;
  if (function.size > 0) node.SetDataSize(function.size);
  NextToken();

  const TParseOptions argumentOptions = WithoutStar(options);
  int32_t childHeight = 0;
  auto add = [&](Parsed argument) {
    childHeight = std::max(childHeight, argument.height);
    node.SetArgument(node.ArgumentCount(), argument.node.release());
  };
  auto sum = [&] { add(DoSum(argumentOptions)); };
  auto expression = [&](TParseOptions expressionOptions) { add(DoExpression(expressionOptions)); };
  auto primary = [&] { add(DoPrimary(argumentOptions)); };

  switch (function.form) {
    case Form::kNoArguments:
      if (SkipTokenKind('(')) ExpectTokenKind(')');
      return {std::move(result.node), 1};

    case Form::kRand:
      if (SkipTokenKind('(')) {
        if (!IsTokenKind(')')) {
          if (IsKeyword("RANGE")) NextToken();
          sum();
        }
        ExpectTokenKind(')');
      }
      result.height = HeightAbove(childHeight);
      return result;

    default:
      break;
  }

  ExpectTokenKind('(');
  switch (function.form) {
    case Form::kAggregate:
    case Form::kOne:
      sum();
      break;
    case Form::kCount:
      // COUNT(*): the one place where an argument may be the star.
      add(DoSum(static_cast<TParseOptions>(argumentOptions | kParseStar)));
      break;
    case Form::kList:
      sum();
      if (SkipTokenKind(',')) sum();
      break;
    case Form::kOnePrimary:
      primary();
      break;
    case Form::kTwo:
      sum();
      ExpectSeparator(function.word);
      sum();
      break;
    case Form::kTwoPrimary:
      sum();
      ExpectSeparator(function.word);
      primary();
      break;
    case Form::kTwoComma:
      sum();
      ExpectComma();
      sum();
      break;
    case Form::kTwoExpressions:
      expression(argumentOptions);
      ExpectComma();
      expression(argumentOptions);
      break;
    case Form::kSubstring:
      sum();
      ExpectSeparator("FROM");
      sum();
      if (SkipSeparator("FOR")) sum();
      break;
    case Form::kReplace:
      sum();
      ExpectSeparator("WITH");
      sum();
      ExpectSeparator("IN");
      sum();
      break;
    case Form::kTrim:
      if (IsKeyword("LEADING")) {
        node.Code = kFuncLTrim;
      } else if (IsKeyword("TRAILING")) {
        node.Code = kFuncRTrim;
      } else if (IsKeyword("BOTH")) {
        node.Code = kFuncAllTrim;
      } else {
        RaiseExpected("LEADING, TRAILING, or BOTH");
      }
      NextToken();
      primary();
      ExpectSeparator("FROM");
      sum();
      break;
    case Form::kTrimBlanks: {
      // The same node as TRIM(LEADING ' ' FROM s) and so on, with a blank
      // that stands in the text nowhere.
      Parsed blank{NewToken(), 1};
      blank.node->Text = " ";
      blank.node->Kind = kTokenConstantValue;
      blank.node->DataType = kFieldString;
      blank.node->SetDataSize(2);
      blank.node->Value[0] = ' ';
      blank.node->Value[1] = 0;
      add(std::move(blank));
      sum();
      break;
    }
    case Form::kExtract: {
      int part = -1;
      for (int i = 0; i < static_cast<int>(std::size(kExtractParts)); ++i) {
        if (IsKeyword(kExtractParts[i])) {
          part = i;
          break;
        }
      }
      if (part < 0) {
        RaiseExpected("YEAR, MONTH, WEEK, DAY, DAYOFWEEK, DAYOFYEAR, HOUR, MINUTE, SECOND, or MSECOND");
      }
      node.Code = static_cast<uint8_t>(kFuncExtractYear + part);
      NextToken();
      ExpectSeparator("FROM");
      sum();
      break;
    }
    case Form::kRound:
      sum();
      if (SkipSeparator("TO")) primary();
      break;
    case Form::kIf:
    case Form::kIfNull: {
      // IF's three parts may be conditions wherever IF itself may stand.
      const TParseOptions partOptions =
          function.form == Form::kIf ? static_cast<TParseOptions>(argumentOptions | kParseConditions)
                                     : argumentOptions;
      expression(partOptions);
      ExpectSeparator("THEN");
      expression(partOptions);
      ExpectSeparator("ELSE");
      expression(partOptions);
      break;
    }
    case Form::kCoalesce:
      do {
        expression(argumentOptions);
      } while (SkipTokenKind(','));
      break;
    case Form::kCast: {
      expression(argumentOptions);
      ExpectSeparator("AS");
      childHeight = std::max(childHeight, DoDataType(node, argumentOptions, TTypeWord::kRequired));
      break;
    }
    case Form::kNoArguments:
    case Form::kRand:
    case Form::kCase:
      break;  // handled above
  }
  ExpectTokenKind(')');
  result.height = HeightAbove(childHeight);
  return result;
}

// CASE [selector] WHEN condition THEN result { WHEN ... } [ELSE result] END
// is one node with two lists: the conditions (code 107) and the results
// (code 108), the last result being the ELSE value (NULL without ELSE). With
// a selector every condition becomes "copy of selector = condition".
TExpressionParser::Parsed TExpressionParser::DoCase(TParseOptions options) {
  SavePosition();
  Parsed result{NewToken(), 0};
  result.node->Kind = kTokenFunctionName;
  result.node->Code = kFuncCase;
  TExpTree conditionsList = NewToken();
  conditionsList->Kind = kTokenFunctionName;
  conditionsList->Code = kFuncCaseConditions;
  TExpTree resultsList = NewToken();
  resultsList->Kind = kTokenFunctionName;
  resultsList->Code = kFuncCaseResults;
  TExpToken& conditions = *conditionsList;
  TExpToken& results = *resultsList;
  result.node->SetArgument(0, conditionsList.release());
  result.node->SetArgument(1, resultsList.release());
  NextToken();

  const TParseOptions partOptions = WithoutStar(options);
  int32_t conditionsHeight = 0;
  int32_t resultsHeight = 0;
  auto addResult = [&](Parsed value) {
    resultsHeight = std::max(resultsHeight, value.height);
    results.SetArgument(results.ArgumentCount(), value.node.release());
  };

  // The selector is copied into every condition and freed at the end. A "?"
  // in it would stay in the statement's parameter list after its node is
  // gone, so the selector takes no parameters.
  Parsed selector;
  if (!IsKeyword("WHEN")) {
    selector = DoExpression(static_cast<TParseOptions>(partOptions & ~kParseParameters));
  }
  CheckKeyword("WHEN");
  do {
    NextToken();
    Parsed condition = DoExpression(partOptions);
    if (selector.node != nullptr) {
      Parsed comparison{TExpTree(new TExpToken()), 0};
      TExpToken& equal = *comparison.node;
      equal.Text = "=";
      equal.Kind = kTokenBinaryOperator;
      equal.Code = kOpEqual;
      equal.DataType = kFieldBoolean;
      equal.Line = condition.node->Line;
      equal.Column = condition.node->Column;
      equal.Query = query_;
      equal.Left = CopyExpression(selector.node.get());
      comparison.height = HeightAbove(std::max(selector.height, condition.height));
      equal.Right = condition.node.release();
      condition = std::move(comparison);
    }
    CheckKeyword("THEN");
    NextToken();
    Parsed value = DoExpression(partOptions);
    conditionsHeight = std::max(conditionsHeight, condition.height);
    conditions.SetArgument(conditions.ArgumentCount(), condition.node.release());
    addResult(std::move(value));
  } while (IsKeyword("WHEN"));

  if (IsKeyword("ELSE")) {
    NextToken();
    addResult(DoExpression(partOptions));
  } else {
    Parsed nullValue{TExpTree(new TExpToken()), 1};
    nullValue.node->Text = "NULL";
    nullValue.node->Kind = kTokenConstantValue;
    nullValue.node->IsNull = 1;
    nullValue.node->Line = GetLine();
    nullValue.node->Column = GetColumn();
    nullValue.node->Query = query_;
    addResult(std::move(nullValue));
  }
  CheckKeyword("END");
  NextToken();
  result.height = HeightAbove(HeightAbove(std::max(conditionsHeight, resultsHeight)));
  return result;
}

TExpressionParser::Parsed TExpressionParser::DoCustomFunction(const TCustomFunctionSignature& signature,
                                                              TParseOptions options) {
  SavePosition();
  Parsed result{NewToken(), 0};
  TExpToken& node = *result.node;
  node.Kind = kTokenFunctionName;
  node.Code = kFuncCustom;
  node.DataType = signature.ResultType;
  node.SubType = signature.ResultSubType;
  node.SetDataSize(MaxValueSize(signature.ResultType, signature.ResultSubType));
  NextToken();
  ExpectTokenKind('(');
  const TParseOptions argumentOptions = WithoutStar(options);
  int32_t childHeight = 0;
  for (int32_t i = 0; i < signature.ParamCount; ++i) {
    if (i > 0) ExpectComma();
    Parsed argument = DoExpression(argumentOptions);
    childHeight = std::max(childHeight, argument.height);
    node.SetArgument(i, argument.node.release());
  }
  ExpectTokenKind(')');
  result.height = HeightAbove(childHeight);
  return result;
}

}  // namespace korvex
