// Built-in functions: the dispatcher, the text functions, CAST, EXTRACT and
// the millisecond splits, the conditionals and the per-row step of
// aggregates. Numbers are in exp_builtins_math.cpp, the functions that reach
// the engine or the clock in exp_builtins_services.cpp.
#include "engine/expr/exp_builtins.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "engine/support/bcd.h"
#include "engine/support/date_helpers.h"
#include "engine/expr/exp_typing.h"
#include "engine/support/field_types.h"
#include "engine/support/locale.h"
#include "engine/expr/src/exp_builtins_internal.h"
#include "engine/expr/src/exp_evaluator_values.h"
#include "engine/support/text_helpers.h"
#include "engine/support/value_convert.h"
#include "platform/core/byte_codec.h"
#include "platform/core/date_time.h"

namespace korvex {

using namespace exp_eval;

namespace exp_eval {

// Computes the built-in function nodes of an expression tree. EvaluateFunction switches on the
// node's code, and the chosen handler evaluates the argument nodes it needs, reads their buffers
// and writes the result into its own node. An argument's value is there only after
// EvaluatedArgument has run on it, so reading comes after evaluating, and the conditionals put off
// a branch until it is chosen. Codes outside the switch go to the number functions and, if refused
// there, to the service functions. Branch results and CAST share EvaluateCast, which converts to
// the type, size and scale already set on the node.
TExpToken* EvaluatedArgument(TExpToken& node, int32_t i, const TExpEvalEnvironment& env) {
  TExpToken* argument = node.GetArgument(i);
  if (argument != nullptr) EvaluateExpression(*argument, env);
  return argument;
}

// Reads the value only and ignores IsNull, so a caller to whom NULL matters tests the flag itself.
// Types other than the four integer ones give 0.
int32_t IntegerArgument(const TExpToken& node) {
  return NumericValueToInteger(node.DataType, node.Value);
}

// Like IntegerArgument it ignores IsNull; MillisecondSplit tests the flag before calling it.
long double FloatArgument(const TExpToken& node) {
  return NumericValueToFloat(node.DataType, node.Value);
}

}  // namespace exp_eval

namespace {

// CAST converts through a work buffer of this size: the longest text a CAST
// yields, its terminating zero included.
constexpr size_t kCastWorkSize = kExpMaxCastTextSize;

// Take the pointer after the node has been sized, since growing the buffer may move it.
char* TextBuffer(TExpToken& node) { return reinterpret_cast<char*>(node.Value.data()); }

// The node takes the argument's text: its size (at least 1), its bytes and
// its NULL flag, and is zero-terminated within its size.
void CopyTextOf(const TExpToken& argument, TExpToken& node) {
  // At least one byte, because the terminator below is written at Size - 1 and a size of 0 would
  // index before the buffer.
  node.SetDataSize(std::max(argument.Size, 1));
  EnsureCapacity(node, node.Size);
  const int32_t n = std::min(UsableSize(argument), node.Size);
  if (n > 0) std::memcpy(node.Value.data(), argument.Value.data(), static_cast<size_t>(n));
  // The last byte is given up to the terminator, so a text filling all of Size loses its final
  // character.
  node.Value[static_cast<size_t>(node.Size - 1)] = 0;
  node.IsNull = argument.IsNull;
}

// ---- Texts -----------------------------------------------------------------------------

void UpperOrLower(TExpToken& node, const TExpEvalEnvironment& env) {
  TExpToken* text = EvaluatedArgument(node, 0, env);
  if (text == nullptr) return;
  // The case change works in place, so it runs on the node's own copy and leaves the argument as
  // it was. The copy also carries over the NULL flag.
  CopyTextOf(*text, node);
  if (node.Code == kFuncUpper) {
    UpperCaseLocale(env.LocaleId, TextBuffer(node));
  } else {
    LowerCaseLocale(env.LocaleId, TextBuffer(node));
  }
}

void Substring(TExpToken& node, const TExpEvalEnvironment& env) {
  TExpToken* text = EvaluatedArgument(node, 0, env);
  TExpToken* start = EvaluatedArgument(node, 1, env);
  TExpToken* count = EvaluatedArgument(node, 2, env);
  if (text == nullptr || start == nullptr) return;
  const std::string_view value = TextOf(*text);
  // Positions count from 1. A start below 1 is raised to 1 without shortening the count: start -2
  // and count 3 on 'hello' give 'hel'.
  const int64_t p = std::max<int64_t>(IntegerArgument(*start), 1);
  // The characters left from the start on. For 'hello' from 2 with count 3 this is 5 - 2 + 1 = 4,
  // then cut to 3, giving 'ell'; from 9 it is -3, which the floor below turns into 0.
  int64_t n = static_cast<int64_t>(value.size()) - p + 1;
  if (count != nullptr) n = std::min<int64_t>(n, IntegerArgument(*count));
  n = std::max<int64_t>(n, 0);
  // The empty case skips substr, which throws when its start lies beyond the end of the text.
  SetTextResult(node, n == 0 ? std::string_view{}
                             : value.substr(static_cast<size_t>(p - 1), static_cast<size_t>(n)));
  NullWhenEmpty(node);
}

void Replace(TExpToken& node, const TExpEvalEnvironment& env) {
  TExpToken* search = EvaluatedArgument(node, 0, env);
  TExpToken* replacement = EvaluatedArgument(node, 1, env);
  TExpToken* text = EvaluatedArgument(node, 2, env);
  if (search == nullptr || replacement == nullptr || text == nullptr) return;
  const std::string_view find = TextOf(*search);
  const std::string_view with = TextOf(*replacement);
  const std::string_view in = TextOf(*text);
  // The result is measured before anything is written, so that the node can be sized for it.
  // Putting 'xy' for 'a' in 'banana' gives 9 characters, and with the terminating zero a size of
  // 10.
  const auto length = static_cast<int64_t>(ReplacedLength(find, with, in));
  const int32_t size = TextResultSize(length + 1, length, env, node, "REPLACE");
  node.SetDataSize(size);
  EnsureCapacity(node, size);
  // The three views point into the argument nodes, so sizing this node has not disturbed them.
  StrReplaceAll(find, with, in, std::span<char>(TextBuffer(node), static_cast<size_t>(size)));
  // Cleared first, so that a NULL left by an earlier evaluation does not stay; NullWhenEmpty then
  // has the last word.
  node.IsNull = 0;
  NullWhenEmpty(node);
}

void PositionOrOccurs(TExpToken& node, const TExpEvalEnvironment& env) {
  TExpToken* search = EvaluatedArgument(node, 0, env);
  TExpToken* text = EvaluatedArgument(node, 1, env);
  if (search == nullptr || text == nullptr) return;
  // The text looked for is argument 0 and the text searched is argument 1, for both functions.
  const int64_t found = node.Code == kFuncPosition ? StrPosition(TextOf(*search), TextOf(*text))
                                                   : StrOccurrences(TextOf(*search), TextOf(*text));
  StoreInteger(node, found, env);
}

void Trim(TExpToken& node, const TExpEvalEnvironment& env) {
  // The character is a constant made by the parser: read, not evaluated.
  const TExpToken* character = node.GetArgument(0);
  TExpToken* text = EvaluatedArgument(node, 1, env);
  if (character == nullptr || text == nullptr) return;
  // Only the first byte of the constant counts; a constant without a buffer stands for the zero
  // character.
  const char c = character->Capacity() > 0 ? static_cast<char>(character->Value[0]) : '\0';
  CopyTextOf(*text, node);
  // Trimming happens in place on the node's copy. CopyTextOf has made Size at least 1, so the span
  // is never empty.
  const std::span<char> buffer(TextBuffer(node), static_cast<size_t>(node.Size));
  if (node.Code == kFuncLTrim) {
    TrimCharLeft(buffer, c);
  } else if (node.Code == kFuncRTrim) {
    TrimCharRight(buffer, c);
  } else {
    TrimCharBoth(buffer, c);
  }
  NullWhenEmpty(node);
}

void LeftOrRight(TExpToken& node, const TExpEvalEnvironment& env) {
  TExpToken* text = EvaluatedArgument(node, 0, env);
  TExpToken* count = EvaluatedArgument(node, 1, env);
  if (text == nullptr || count == nullptr) return;
  // A count beyond the text takes the whole text; the node is never sized
  // beyond what the text can yield.
  const std::string_view value = TextOf(*text);
  // Negative counts become 0. The upper limit also keeps value.size() - n from wrapping below: the
  // last 2 characters of 'abc' start at 3 - 2 = 1 and give 'bc'.
  const size_t n = static_cast<size_t>(
      std::clamp<int64_t>(IntegerArgument(*count), 0, static_cast<int64_t>(value.size())));
  SetTextResult(node, node.Code == kFuncLeft ? value.substr(0, n) : value.substr(value.size() - n));
  NullWhenEmpty(node);
}

void Repeat(TExpToken& node, const TExpEvalEnvironment& env) {
  TExpToken* text = EvaluatedArgument(node, 0, env);
  TExpToken* count = EvaluatedArgument(node, 1, env);
  if (text == nullptr || count == nullptr) return;
  const int64_t n = std::max<int64_t>(IntegerArgument(*count), 0);
  const std::string_view value = TextOf(*text);
  // The rule's size n x (argument size - 1) + 1 and the value's length, both
  // saturating (a product beyond 64 bits is beyond the bound anyway).
  const auto product = [](int64_t a, int64_t b) {
    // The builtin reports overflow by returning true. Both factors are at least 0 here, so the
    // largest value is the right end to saturate to.
    int64_t r = 0;
    return __builtin_mul_overflow(a, b, &r) ? std::numeric_limits<int64_t>::max() : r;
  };
  // The argument's size without its terminating zero, not the length of the text it holds now.
  // With size 11, text 'ab' and count 3 the rule gives 3 x 10 + 1 = 31, while the value itself
  // needs 6 characters.
  const int64_t ruleLength = product(n, std::max<int64_t>(text->Size - 1, 0));
  // A saturated length stays as it is, because adding 1 would overflow a signed integer.
  const int64_t ruleSize = ruleLength < std::numeric_limits<int64_t>::max() ? ruleLength + 1 : ruleLength;
  const int32_t size =
      TextResultSize(ruleSize, product(n, static_cast<int64_t>(value.size())), env, node, "REPEAT");
  node.SetDataSize(size);
  EnsureCapacity(node, size);
  StrRepeat(value, n, std::span<char>(TextBuffer(node), static_cast<size_t>(size)));
  node.IsNull = 0;
  NullWhenEmpty(node);
}

void Concat(TExpToken& node, const TExpEvalEnvironment& env) {
  TExpToken* a = EvaluatedArgument(node, 0, env);
  TExpToken* b = EvaluatedArgument(node, 1, env);
  if (a == nullptr || b == nullptr) return;
  node.Scale = 0;
  ConcatenateTexts(*a, *b, node, env, "CONCAT");
}

void TextLength(TExpToken& node, const TExpEvalEnvironment& env) {
  TExpToken* text = EvaluatedArgument(node, 0, env);
  if (text == nullptr) return;
  // The length is in bytes, so a character stored in several bytes counts several times.
  StoreInteger(node, static_cast<int64_t>(TextOf(*text).size()), env);
}

// ---- Date and time parts -----------------------------------------------------------------

void MillisecondSplit(TExpToken& node, const TExpEvalEnvironment& env) {
  TExpToken* argument = EvaluatedArgument(node, 0, env);
  if (argument == nullptr) return;
  // Tested before the conversion, since FloatArgument would read a number out of a NULL's buffer.
  if (argument->IsNull) {
    SetNullResult(node);
    return;
  }
  // Going through the floating rule lets float and BCD counts in as well as integers; the fraction
  // is dropped.
  const int64_t ms = CheckedTruncate(FloatArgument(*argument), env, node);
  int64_t part = 0;
  switch (node.Code) {
    case kFuncYearsFromMSecs: part = YearsFromMSecs(ms); break;
    case kFuncDaysFromMSecs: part = DaysFromMSecs(ms); break;
    case kFuncHoursFromMSecs: part = HoursFromMSecs(ms); break;
    case kFuncMinsFromMSecs: part = MinutesFromMSecs(ms); break;
    case kFuncSecsFromMSecs: part = SecondsFromMSecs(ms); break;
    // Of the codes sent here only kFuncMSecsFromMSecs is left for this case.
    default: part = MSecsFromMSecs(ms); break;
  }
  // Keeps the low 32 bits of the part; a negative part survives as two's complement, -1 being
  // stored as 0xFFFFFFFF.
  WriteInt32(node, static_cast<uint32_t>(static_cast<uint64_t>(part)));
}

// ---- Conditionals --------------------------------------------------------------------------

// Evaluates the chosen branch and brings it into the node's type; no branch
// (a malformed tree) gives NULL.
void TakeBranch(TExpToken& node, TExpToken* branch, const TExpEvalEnvironment& env) {
  if (branch == nullptr) {
    SetNullResult(node);
    return;
  }
  // Only the chosen branch is evaluated, so a fault or side effect in the other one does not
  // happen.
  EvaluateExpression(*branch, env);
  EvaluateCast(node, *branch);
}

void IfFunction(TExpToken& node, const TExpEvalEnvironment& env) {
  TExpToken* condition = EvaluatedArgument(node, 0, env);
  if (condition == nullptr) return;
  // A NULL condition is decided by its buffer: a NULL constant's zero is FALSE.
  TakeBranch(node, node.GetArgument(Word16Of(*condition) != 0 ? 1 : 2), env);
}

void IfNullFunction(TExpToken& node, const TExpEvalEnvironment& env) {
  TExpToken* value = EvaluatedArgument(node, 0, env);
  if (value == nullptr) return;
  // Three arguments are used: the value tested, the result when it is NULL and the result when it
  // is not. The tested value itself is not returned unless the tree repeats it.
  TakeBranch(node, node.GetArgument(value->IsNull ? 1 : 2), env);
}

void Coalesce(TExpToken& node, const TExpEvalEnvironment& env) {
  for (int32_t i = 0; i < node.ArgumentCount(); ++i) {
    // Evaluation stops at the first value that is not NULL, and later arguments are not touched.
    // The value is cast directly, because TakeBranch would evaluate it a second time.
    TExpToken* argument = EvaluatedArgument(node, i, env);
    if (argument != nullptr && !argument->IsNull) {
      EvaluateCast(node, *argument);
      return;
    }
  }
  // Reached when every argument was NULL or there were none.
  SetNullResult(node);
}

void NullIf(TExpToken& node, const TExpEvalEnvironment& env) {
  TExpToken* a = EvaluatedArgument(node, 0, env);
  TExpToken* b = EvaluatedArgument(node, 1, env);
  if (a == nullptr || b == nullptr) return;
  // The verifier adds a boolean work node as the third argument; a tree
  // without it gets a temporary one.
  TExpToken* work = node.GetArgument(2);
  TExpToken temporary;
  if (work == nullptr) {
    temporary.DataType = kFieldBoolean;
    // Two bytes, because a boolean is read back as a 16-bit word.
    temporary.SetDataSize(2);
    work = &temporary;
  }
  // The work node is kept in the tree between evaluations, so it is reset to FALSE lest an earlier
  // answer be read as this one.
  WriteBoolean(*work, false);
  EvaluateBinaryOperator(kOpEqual, *a, *b, *work, env);
  if (Word16Of(*work) != 0) {
    SetNullResult(node);
  } else {
    // The first argument's value is taken as it stands, with no cast to the node's type as in the
    // other conditionals.
    node.AssignValue(*a);
    node.Overflow = 0;
  }
}

void CaseExpression(TExpToken& node, const TExpEvalEnvironment& env) {
  // Argument 0 is the list of conditions and argument 1 the list of results, paired by index. The
  // list nodes are not evaluated as such: that would run EvaluateEveryArgument and compute every
  // result.
  TExpToken* conditions = node.GetArgument(0);
  TExpToken* results = node.GetArgument(1);
  if (conditions == nullptr || results == nullptr) return;
  const int32_t count = conditions->ArgumentCount();
  for (int32_t i = 0; i < count; ++i) {
    TExpToken* condition = EvaluatedArgument(*conditions, i, env);
    // The first nonzero condition wins and later ones are not evaluated. As in IfFunction the
    // buffer decides, not the NULL flag.
    if (condition != nullptr && Word16Of(*condition) != 0) {
      TakeBranch(node, results->GetArgument(i), env);
      return;
    }
  }
  // The ELSE value (the parser supplies a NULL constant when it is missing).
  if (results->ArgumentCount() == count + 1) {
    TakeBranch(node, results->GetArgument(count), env);
  } else {
    SetNullResult(node);
  }
}

void EvaluateEveryArgument(TExpToken& node, const TExpEvalEnvironment& env) {
  // Serves the two list nodes of a CASE when they are evaluated on their own; CaseExpression goes
  // past them to their arguments.
  for (int32_t i = 0; i < node.ArgumentCount(); ++i) EvaluatedArgument(node, i, env);
}

// ---- Aggregates --------------------------------------------------------------------------

void AggregateRow(TExpToken& node, const TExpEvalEnvironment& env) {
  TExpToken* operand = EvaluatedArgument(node, 0, env);
  // The second argument of LIST is only brought up to date here; its value stays in the argument
  // node.
  if (node.Code == kFuncList) EvaluatedArgument(node, 1, env);
  if (operand == nullptr) return;
  // The node receives the operand's value for the current row. Nothing is accumulated here,
  // whichever aggregate it is.
  node.AssignValue(*operand);
  node.Overflow = 0;
}

}  // namespace

// ---- Entry points ----------------------------------------------------------------------

void EvaluateFunction(TExpToken& node, const TExpEvalEnvironment& env) {
  // Codes that share a handler are told apart inside it by testing node.Code again, so a code
  // added to a group needs its own case there too.
  switch (node.Code) {
    case kFuncSum:
    case kFuncRunSum:
    case kFuncCount:
    case kFuncMin:
    case kFuncMax:
    case kFuncAvg:
    case kFuncStdDev:
    case kFuncList:
      AggregateRow(node, env);
      return;
    case kFuncUpper:
    case kFuncLower:
      UpperOrLower(node, env);
      return;
    case kFuncSubstring:
      Substring(node, env);
      return;
    case kFuncReplace:
      Replace(node, env);
      return;
    case kFuncPosition:
    case kFuncOccurs:
      PositionOrOccurs(node, env);
      return;
    case kFuncLTrim:
    case kFuncRTrim:
    case kFuncAllTrim:
      Trim(node, env);
      return;
    case kFuncLength:
      TextLength(node, env);
      return;
    case kFuncLeft:
    case kFuncRight:
      LeftOrRight(node, env);
      return;
    case kFuncRepeat:
      Repeat(node, env);
      return;
    case kFuncConcat:
      Concat(node, env);
      return;
    case kFuncCast: {
      TExpToken* source = EvaluatedArgument(node, 0, env);
      if (source == nullptr) {
        // A blob node takes its source's size at each cast, so a NULL would otherwise keep the
        // size of an earlier value.
        if (node.DataType == kFieldBlob) node.SetDataSize(1);
        SetNullResult(node);
      } else {
        EvaluateCast(node, *source);
      }
      return;
    }
    case kFuncExtractYear:
    case kFuncExtractMonth:
    case kFuncExtractWeek:
    case kFuncExtractDay:
    case kFuncExtractDayOfWeek:
    case kFuncExtractDayOfYear:
    case kFuncExtractHour:
    case kFuncExtractMinute:
    case kFuncExtractSecond:
    case kFuncExtractMSecond:
      // Without an argument the node keeps what it held.
      if (TExpToken* value = EvaluatedArgument(node, 0, env)) EvaluateExtract(*value, node);
      return;
    case kFuncYearsFromMSecs:
    case kFuncDaysFromMSecs:
    case kFuncHoursFromMSecs:
    case kFuncMinsFromMSecs:
    case kFuncSecsFromMSecs:
    case kFuncMSecsFromMSecs:
      MillisecondSplit(node, env);
      return;
    case kFuncIf:
      IfFunction(node, env);
      return;
    case kFuncCoalesce:
      Coalesce(node, env);
      return;
    case kFuncIfNull:
      IfNullFunction(node, env);
      return;
    case kFuncNullIf:
      NullIf(node, env);
      return;
    case kFuncCase:
      CaseExpression(node, env);
      return;
    case kFuncCaseConditions:
    case kFuncCaseResults:
      EvaluateEveryArgument(node, env);
      return;
    default:
      // True means the code was recognised, even if an argument was missing and nothing was
      // stored, so such a node does not go on to the services.
      if (EvaluateNumberFunction(node, env)) return;
      EvaluateServiceFunction(node, env);
      return;
  }
}

// Three ways lead to a result: a NULL source gives NULL, a blob on either side is copied byte for
// byte, and every other pair of types is converted in a local buffer.
void EvaluateCast(TExpToken& node, const TExpToken& source) {
  if (source.IsNull) {
    if (node.DataType == kFieldBlob) node.SetDataSize(1);
    SetNullResult(node);
    return;
  }
  if (source.DataType == kFieldBlob || node.DataType == kFieldBlob) {
    EnsureCapacity(node, node.Size);
    if (node.DataType == kFieldString) {
      // A string node keeps its declared size and the blob is cut to it: 'abcdef' into size 5
      // copies 'abcde', and the terminator then leaves 'abcd'.
      const int32_t n = std::min(UsableSize(source), UsableSize(node));
      if (n > 0) std::memcpy(node.Value.data(), source.Value.data(), static_cast<size_t>(n));
      if (node.Size > 0) node.Value[static_cast<size_t>(UsableSize(node) - 1)] = 0;
    } else {
      // Any other target takes the source's size, and must do so before the usable size is
      // measured for the copy.
      node.SetDataSize(source.Size);
      const int32_t n = std::min(UsableSize(source), UsableSize(node));
      if (n > 0) std::memcpy(node.Value.data(), source.Value.data(), static_cast<size_t>(n));
    }
    node.IsNull = 0;
    return;
  }
  // Everything else converts in a zeroed work buffer. A source text longer
  // than the buffer is cut to what it holds.
  std::array<uint8_t, kCastWorkSize> work{};
  const int32_t sourceSize = std::min(UsableSize(source), static_cast<int32_t>(kCastWorkSize));
  if (sourceSize > 0) {
    std::memcpy(work.data(), source.Value.data(), static_cast<size_t>(sourceSize));
  }
  // Cutting has dropped the text's own terminator, so the last byte becomes one.
  if (source.DataType == kFieldString && UsableSize(source) > sourceSize) work.back() = 0;
  // The work buffer holds the source on entry and the result on return. A negative node size is
  // refused first, since the copy below would turn it into a huge unsigned count.
  const bool converted =
      node.Size >= 0 &&
      ConvertFieldValue(source.DataType, sourceSize, source.Scale, node.DataType, node.Size,
                        node.Scale, work.data(), work.size());
  if (!converted) {
    SetNullResult(node);
    return;
  }
  EnsureCapacity(node, node.Size);
  if (node.Size > 0) {
    std::memcpy(node.Value.data(), work.data(), static_cast<size_t>(node.Size));
    // The last byte of the declared size is the terminator's, so a converted text has at most Size
    // - 1 characters.
    if (node.DataType == kFieldString) node.Value[static_cast<size_t>(node.Size - 1)] = 0;
  }
  node.IsNull = 0;
  if (node.DataType == kFieldBoolean && node.Capacity() >= 2) {
    // Runs last because it rewrites the two bytes just copied; the capacity test covers both the
    // read and the write.
    varnis::platform::EncodeFixed16(node.Value.data(), NormalizeBoolean(Word16Of(node)));
  }
}

// The value is first split into a day and the milliseconds of that day, with flags for which of
// them it has, and the part is then taken from these. A part the value lacks, such as the year of
// a time, is 0 and not NULL.
void EvaluateExtract(const TExpToken& value, TExpToken& function) {
  if (value.IsNull) {
    SetNullResult(function);
    return;
  }
  // The day (0: none) and the milliseconds of the day the part comes from.
  int32_t day = 0;
  int64_t ms = 0;
  bool hasDate = false;
  bool hasTime = false;
  switch (value.DataType) {
    case kFieldDate:
      day = Int32Of(value);
      hasDate = true;
      break;
    case kFieldTime:
      // A time is that time of day 1; a count beyond a day runs into the next.
      ms = Int32Of(value) % kMsPerEngineDay;
      // The remainder takes the sign of the dividend in C++, so -1 becomes the last millisecond of
      // the day.
      if (ms < 0) ms += kMsPerEngineDay;
      hasTime = true;
      break;
    case kFieldTimestamp: {
      // Rounded to whole milliseconds before splitting, so a fraction can carry into the next
      // second or day: 999.6 counts as 1000.
      const long double rounded = std::nearbyint(static_cast<long double>(DoubleOf(value)));
      constexpr long double kLimit = static_cast<long double>(INT32_MAX) * kMsPerEngineDay;
      // The limit keeps both the 64-bit total and the 32-bit day in range. NaN, infinities and
      // larger values leave both flags false, and all parts come out 0.
      if (std::isfinite(rounded) && std::fabs(rounded) < kLimit) {
        const auto total = static_cast<int64_t>(rounded);
        int64_t days = total / kMsPerEngineDay;
        ms = total % kMsPerEngineDay;
        // Turns division towards zero into division downwards. A total of -1 gives day 0 and
        // remainder -1, corrected to day -1 and its last millisecond.
        if (ms < 0) {
          ms += kMsPerEngineDay;
          --days;
        }
        day = static_cast<int32_t>(days);
        hasDate = hasTime = true;
      }
      break;
    }
    default:
      break;
  }
  // A day number without a calendar date gives no value, and the date parts are then 0; the time
  // parts do not depend on it.
  const std::optional<varnis::platform::DateParts> date =
      hasDate ? varnis::platform::DayNumberToDate(day) : std::nullopt;
  // The same day counted from the zero of TDateTime, which the week and day-of-year helpers
  // expect. It is used only where a date was found.
  const TDateTime dateTime = static_cast<TDateTime>(day) - kDayNumberOfDateTimeZero;
  int32_t part = 0;
  switch (function.Code) {
    case kFuncExtractYear: part = date ? date->year : 0; break;
    case kFuncExtractMonth: part = date ? date->month : 0; break;
    case kFuncExtractDay: part = date ? date->day : 0; break;
    case kFuncExtractWeek: part = date ? IsoWeekOfYear(dateTime) : 0; break;
    case kFuncExtractDayOfWeek: part = date ? IsoDayOfWeek(dateTime) : 0; break;
    case kFuncExtractDayOfYear: part = date ? DayOfYear(dateTime) : 0; break;
    // With 45,296,789 ms the hour is 12, the minute 754 % 60 = 34, the second 45,296 % 60 = 56 and
    // the millisecond 789.
    case kFuncExtractHour: part = hasTime ? static_cast<int32_t>(ms / 3'600'000) : 0; break;
    case kFuncExtractMinute: part = hasTime ? static_cast<int32_t>(ms / 60'000 % 60) : 0; break;
    case kFuncExtractSecond: part = hasTime ? static_cast<int32_t>(ms / 1000 % 60) : 0; break;
    case kFuncExtractMSecond: part = hasTime ? static_cast<int32_t>(ms % 1000) : 0; break;
    default: break;
  }
  WriteInt32(function, static_cast<uint32_t>(part));
}

long double NumericValueToFloat(uint8_t type, std::span<const uint8_t> value) {
  using varnis::platform::DecodeFixed16;
  using varnis::platform::DecodeFixed32;
  using varnis::platform::DecodeFixed64;
  const uint8_t* p = value.data();
  const size_t n = value.size();
  switch (type) {
    case kFieldSmallInt:
      // The cast restores the sign: the bytes FF FF are -1 as a smallint but 65535 as a word
      // below. A buffer too short for its type gives 0 and is not read.
      return n >= 2 ? static_cast<int16_t>(DecodeFixed16(p)) : 0;
    case kFieldWord:
      return n >= 2 ? DecodeFixed16(p) : 0;
    case kFieldInteger:
      return n >= 4 ? static_cast<int32_t>(DecodeFixed32(p)) : 0;
    case kFieldLargeInt:
      return n >= 8 ? static_cast<long double>(static_cast<int64_t>(DecodeFixed64(p))) : 0;
    case kFieldFloat:
      // The eight bytes are the double's bit pattern, so they are reinterpreted and not converted.
      return n >= 8 ? std::bit_cast<double>(DecodeFixed64(p)) : 0;
    case kFieldBcd:
      // BCDToCurrency yields a scaled integer, and dividing by its unit restores the fraction.
      return n >= static_cast<size_t>(kBcdSize)
                 ? static_cast<long double>(BCDToCurrency(p)) / kCurrencyOne
                 : 0;
    default:
      return 0;
  }
}

// Floats and BCD values fall to the default and give 0, unlike in NumericValueToFloat, so a count
// must arrive in one of the four integer types.
int32_t NumericValueToInteger(uint8_t type, std::span<const uint8_t> value) {
  const uint8_t* p = value.data();
  switch (type) {
    case kFieldSmallInt:
      return value.size() >= 2 ? static_cast<int16_t>(varnis::platform::DecodeFixed16(p)) : 0;
    case kFieldWord:
      return value.size() >= 2 ? varnis::platform::DecodeFixed16(p) : 0;
    case kFieldInteger:
      return value.size() >= 4 ? static_cast<int32_t>(varnis::platform::DecodeFixed32(p)) : 0;
    case kFieldLargeInt: {
      // A largeint beyond 32 bits saturates: its low bits would turn a huge
      // count into an arbitrary smaller one (REPEAT would build a wrong text
      // instead of refusing one beyond the bound).
      if (value.size() < 8) return 0;
      const auto v = static_cast<int64_t>(varnis::platform::DecodeFixed64(p));
      // For example 5,000,000,000 becomes 2,147,483,647, where its low 32 bits alone would read as
      // 705,032,704.
      return static_cast<int32_t>(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(),
                                                      std::numeric_limits<int32_t>::max()));
    }
    default:
      return 0;
  }
}

uint8_t AggregateFunctionCode(std::string_view name) {
  struct Entry {
    std::string_view name;
    uint8_t code;
  };
  // Names must be in upper case, because only the caller's name is folded. The codes are the same
  // eight that EvaluateFunction sends to AggregateRow.
  static constexpr std::array<Entry, 8> kAggregates{{{"SUM", kFuncSum},
                                                     {"RUNSUM", kFuncRunSum},
                                                     {"COUNT", kFuncCount},
                                                     {"MIN", kFuncMin},
                                                     {"MAX", kFuncMax},
                                                     {"AVG", kFuncAvg},
                                                     {"STDDEV", kFuncStdDev},
                                                     {"LIST", kFuncList}}};
  for (const Entry& entry : kAggregates) {
    // The comparison below reads as many characters from the entry as the name has, so unequal
    // lengths must be ruled out first. It also keeps 'SUMS' from matching SUM.
    if (entry.name.size() != name.size()) continue;
    if (std::equal(name.begin(), name.end(), entry.name.begin(), [](char a, char b) {
          return UpperCaseChar(static_cast<unsigned char>(a)) == static_cast<unsigned char>(b);
        })) {
      return entry.code;
    }
  }
  // 0 means that the name is not an aggregate.
  return 0;
}

}  // namespace korvex
