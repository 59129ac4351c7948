#include "engine/expr/exp_evaluator.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/support/engine_error.h"
#include "engine/expr/exp_builtins.h"
#include "engine/expr/exp_sql_services.h"
#include "engine/expr/exp_typing.h"
#include "engine/support/field_types.h"
#include "engine/support/index_key.h"
#include "engine/support/like_match.h"
#include "engine/support/locale.h"
#include "engine/expr/src/exp_evaluator_values.h"
#include "platform/core/byte_codec.h"

namespace korvex {

using namespace exp_eval;

namespace {

constexpr int64_t kMsPerDay = kMsPerEngineDay;

// ---- Comparisons -----------------------------------------------------------------------

// The outcome of comparing two values: -1, 0, 1, or unordered (a NaN).
enum class Order : int8_t { kLess = -1, kEqual = 0, kGreater = 1, kUnordered = 2 };

template <typename T>
Order OrderOf(T a, T b) {
  if (a < b) return Order::kLess;
  if (a > b) return Order::kGreater;
  if (a == b) return Order::kEqual;
  return Order::kUnordered;
}

Order OrderOfSign(int sign) {
  return sign < 0 ? Order::kLess : (sign > 0 ? Order::kGreater : Order::kEqual);
}

bool IsOrderingCode(uint8_t code) {
  return code == kOpGreater || code == kOpLess || code == kOpGreaterOrEqual ||
         code == kOpLessOrEqual;
}

bool IsComparisonCode(uint8_t code) {
  return code == kOpEqual || code == kOpNotEqual || IsOrderingCode(code);
}

bool Outcome(uint8_t code, Order order) {
  if (order == Order::kUnordered) return code == kOpNotEqual;
  switch (code) {
    case kOpEqual: return order == Order::kEqual;
    case kOpNotEqual: return order != Order::kEqual;
    case kOpGreater: return order == Order::kGreater;
    case kOpLess: return order == Order::kLess;
    case kOpGreaterOrEqual: return order != Order::kLess;
    case kOpLessOrEqual: return order != Order::kGreater;
    default: return false;
  }
}

// The NULL table: comparisons never yield NULL.
bool NullOutcome(uint8_t code, bool bothNull) {
  switch (code) {
    case kOpEqual:
    case kOpGreaterOrEqual:
    case kOpLessOrEqual:
      return bothNull;
    case kOpNotEqual:
      return !bothNull;
    default:
      return false;
  }
}

Order CompareTexts(const TExpToken& left, const TExpToken& right, uint32_t localeId,
                   bool ignoreCase, int32_t prefixLength) {
  const TerminatedText a(left);
  const TerminatedText b(right);
  return OrderOfSign(
      CompareTextLocale(localeId, a.c_str(), b.c_str(), ignoreCase, std::max(prefixLength, 0)));
}

// A date or timestamp as milliseconds (a date at its midnight).
long double MillisecondsOf(const TExpToken& node) {
  if (node.DataType == kFieldDate) return static_cast<long double>(Int32Of(node)) * kMsPerDay;
  return DoubleOf(node);
}

Order CompareNumbers(const TExpToken& left, const TExpToken& right) {
  const uint8_t lt = left.DataType;
  const uint8_t rt = right.DataType;
  if (IsIntegerType(lt) && IsIntegerType(rt)) {
    return OrderOf(IntegerValueOf(left), IntegerValueOf(right));
  }
  if (lt == kFieldBcd && rt == kFieldBcd) return OrderOf(CurrencyOf(left), CurrencyOf(right));
  if (lt == kFieldBcd || rt == kFieldBcd) {
    // A BCD against another number: its currency form against the other
    // value scaled by 10,000.
    const long double a = lt == kFieldBcd ? static_cast<long double>(CurrencyOf(left))
                                          : NumberOf(left) * kCurrencyOne;
    const long double b = rt == kFieldBcd ? static_cast<long double>(CurrencyOf(right))
                                          : NumberOf(right) * kCurrencyOne;
    return OrderOf(a, b);
  }
  return OrderOf(NumberOf(left), NumberOf(right));
}

// The comparison of two non-NULL values; nullopt for a pair of types that is
// not admitted for this operator.
std::optional<Order> CompareValues(uint8_t code, const TExpToken& left, const TExpToken& right,
                                   uint32_t localeId) {
  const uint8_t lt = left.DataType;
  const uint8_t rt = right.DataType;
  const bool equality = code == kOpEqual || code == kOpNotEqual;
  if (IsTextType(lt) && IsTextType(rt)) return CompareTexts(left, right, localeId, false, 0);
  if (lt == kFieldDate && rt == kFieldDate) return OrderOf(Int32Of(left), Int32Of(right));
  if ((lt == kFieldDate || lt == kFieldTimestamp) && (rt == kFieldDate || rt == kFieldTimestamp)) {
    return OrderOf(MillisecondsOf(left), MillisecondsOf(right));
  }
  if (lt == kFieldTime && rt == kFieldTime) return OrderOf(Int32Of(left), Int32Of(right));
  if (IsNumberType(lt) && IsNumberType(rt)) return CompareNumbers(left, right);
  if (!equality) return std::nullopt;
  // Truth values: a boolean against a boolean or an integer type.
  if ((lt == kFieldBoolean && (rt == kFieldBoolean || IsIntegerType(rt))) ||
      (IsIntegerType(lt) && rt == kFieldBoolean)) {
    return OrderOf(IntegerValueOf(left) != 0, IntegerValueOf(right) != 0);
  }
  if ((lt == kFieldBytes || lt == kFieldVarBytes) && (rt == kFieldBytes || rt == kFieldVarBytes)) {
    // Over the left operand's size, within both buffers.
    const int32_t count = std::min({UsableSize(left), right.Capacity(), int32_t{UINT16_MAX}});
    return OrderOfSign(CompareBytes(left.Value.data(), right.Value.data(),
                                    static_cast<uint16_t>(count), false));
  }
  return std::nullopt;
}

void Compare(uint8_t code, const TExpToken& left, const TExpToken& right, TExpToken& result,
             uint32_t localeId) {
  // Ordering two texts (and >= / <= of a text against a bare NULL) reads the
  // buffers and ignores the flags: a NULL text orders as the empty text.
  const bool textOrdering =
      IsOrderingCode(code) && IsTextType(left.DataType) &&
      (IsTextType(right.DataType) ||
       (right.DataType == 0 && (code == kOpGreaterOrEqual || code == kOpLessOrEqual)));
  if (textOrdering) {
    WriteBoolean(result, Outcome(code, CompareTexts(left, right, localeId, false, 0)));
    return;
  }
  if (left.IsNull || right.IsNull) {
    WriteBoolean(result, NullOutcome(code, left.IsNull && right.IsNull));
    return;
  }
  if (const std::optional<Order> order = CompareValues(code, left, right, localeId)) {
    WriteBoolean(result, Outcome(code, *order));
  }
}

// ---- Arithmetic ------------------------------------------------------------------------

int32_t Low32(int64_t value) { return static_cast<int32_t>(static_cast<uint32_t>(value)); }

// The range of the integer form a node of this type is stored in: dates,
// times and integers 32 bits, smallints and words 16, largeints 64.
struct IntegerBounds {
  int64_t low;
  int64_t high;
};

IntegerBounds BoundsOf(uint8_t type) {
  switch (type) {
    case kFieldSmallInt: return {INT16_MIN, INT16_MAX};
    case kFieldWord: return {0, UINT16_MAX};
    case kFieldInteger:
    case kFieldDate:
    case kFieldTime: return {INT32_MIN, INT32_MAX};
    default: return {INT64_MIN, INT64_MAX};
  }
}

// +, - or * of two integers computed exactly, for the node `at` that takes
// the result: a result beyond 64 bits or beyond the range of the node's type
// raises the integer overflow error at the node; nothing wraps.
int64_t CheckedInteger(uint8_t code, int64_t a, int64_t b, const TExpEvalEnvironment& env,
                       const TExpToken& at) {
  int64_t r = 0;
  bool overflow = false;
  switch (code) {
    case kOpAdd: overflow = __builtin_add_overflow(a, b, &r); break;
    case kOpSubtract: overflow = __builtin_sub_overflow(a, b, &r); break;
    default: overflow = __builtin_mul_overflow(a, b, &r); break;
  }
  const IntegerBounds bounds = BoundsOf(at.DataType);
  if (overflow || r < bounds.low || r > bounds.high) {
    RaiseFloatFault(env, at, FloatFault::kIntegerOverflow);
  }
  return r;
}

// Date, time and timestamp arithmetic; false when the pair is not one of them.
bool DateTimeArithmetic(uint8_t code, const TExpToken& left, const TExpToken& right,
                        TExpToken& result, const TExpEvalEnvironment& env) {
  const uint8_t lt = left.DataType;
  const uint8_t rt = right.DataType;
  const bool add = code == kOpAdd;
  const bool subtract = code == kOpSubtract;
  // A date or a time with an integer type: 32-bit day or millisecond counts,
  // not wrapped at midnight; a count beyond 32 bits is an overflow.
  for (uint8_t type : {kFieldDate, kFieldTime}) {
    const bool withInteger = (lt == type && IsIntegerType(rt) && (add || subtract)) ||
                             (IsIntegerType(lt) && rt == type && add);
    if (withInteger || (lt == type && rt == type && subtract)) {
      StoreInteger(result, CheckedInteger(code, IntegerValueOf(left), IntegerValueOf(right), env, result),
                   env);
      return true;
    }
  }
  long double a = 0;
  long double b = 0;
  if (lt == kFieldTimestamp && IsIntegerType(rt) && (add || subtract)) {
    a = DoubleOf(left);
    b = static_cast<long double>(IntegerValueOf(right));
  } else if (IsIntegerType(lt) && rt == kFieldTimestamp && add) {
    a = static_cast<long double>(IntegerValueOf(left));
    b = DoubleOf(right);
  } else if (lt == kFieldTimestamp && subtract &&
             (rt == kFieldDate || rt == kFieldTimestamp || rt == kFieldTime)) {
    a = DoubleOf(left);
    b = rt == kFieldTime ? static_cast<long double>(Int32Of(right)) : MillisecondsOf(right);
  } else {
    return false;
  }
  const long double r = add ? a + b : a - b;
  StoreFloat(result, CheckedDouble(r, a, b, env, result), env);
  return true;
}

void BcdArithmetic(uint8_t code, const TExpToken& left, const TExpToken& right, TExpToken& result,
                   const TExpEvalEnvironment& env) {
  constexpr long double kOne = kCurrencyOne;
  const uint8_t lt = left.DataType;
  const uint8_t rt = right.DataType;
  if (lt == kFieldFloat || rt == kFieldFloat) {
    // BCD with float: computed on the scaled values, the result a float.
    const long double c = static_cast<long double>(CurrencyOf(lt == kFieldBcd ? left : right));
    const long double f = NumberOf(lt == kFieldFloat ? left : right);
    const bool bcdLeft = lt == kFieldBcd;
    long double r = 0;
    switch (code) {
      case kOpAdd: r = (c + f * kOne) / kOne; break;
      case kOpSubtract: r = bcdLeft ? (c - f * kOne) / kOne : (f * kOne - c) / kOne; break;
      case kOpMultiply: r = c * f / kOne; break;
      default: r = bcdLeft ? c / f / kOne : f / c * kOne; break;
    }
    StoreFloat(result, CheckedDouble(r, c, f, env, result), env);
    return;
  }
  long double r = 0;
  if (lt == kFieldBcd && rt == kFieldBcd) {
    const long double c1 = static_cast<long double>(CurrencyOf(left));
    const long double c2 = static_cast<long double>(CurrencyOf(right));
    switch (code) {
      case kOpAdd: r = c1 + c2; break;
      case kOpSubtract: r = c1 - c2; break;
      case kOpMultiply: r = c1 * c2 / kOne; break;
      default: r = c1 / c2 * kOne; break;
    }
  } else {
    // BCD with an integer type.
    const bool bcdLeft = lt == kFieldBcd;
    const long double c = static_cast<long double>(CurrencyOf(bcdLeft ? left : right));
    const long double i = static_cast<long double>(IntegerValueOf(bcdLeft ? right : left));
    switch (code) {
      case kOpAdd: r = c + i * kOne; break;
      case kOpSubtract: r = bcdLeft ? c - i * kOne : i * kOne - c; break;
      case kOpMultiply: r = c * i; break;
      default: r = bcdLeft ? c / i : i / c * kOne * kOne; break;
    }
  }
  StoreCurrency(result, CheckedCurrency(r, env, result), env);
}

void Arithmetic(uint8_t code, const TExpToken& left, const TExpToken& right, TExpToken& result,
                const TExpEvalEnvironment& env) {
  const uint8_t lt = left.DataType;
  const uint8_t rt = right.DataType;
  if (code == kOpAdd && IsTextType(lt) && IsTextType(rt)) {
    ConcatenateTexts(left, right, result, env, "the + operator");
    return;
  }
  if (left.IsNull || right.IsNull) {
    SetNullResult(result);
    return;
  }
  if (DateTimeArithmetic(code, left, right, result, env)) return;
  if (!IsNumberType(lt) || !IsNumberType(rt)) return;
  if (code == kOpDivide && IsZeroNumber(right)) {
    SetNullResult(result);
    return;
  }
  if (lt == kFieldBcd || rt == kFieldBcd) {
    BcdArithmetic(code, left, right, result, env);
    return;
  }
  if (lt == kFieldFloat || rt == kFieldFloat || code == kOpDivide) {
    // Floats, and the division of two integers, in extended precision.
    const long double a = NumberOf(left);
    const long double b = NumberOf(right);
    long double r = 0;
    switch (code) {
      case kOpAdd: r = a + b; break;
      case kOpSubtract: r = a - b; break;
      case kOpMultiply: r = a * b; break;
      default: r = a / b; break;
    }
    StoreFloat(result, CheckedDouble(r, a, b, env, result), env);
    return;
  }
  StoreInteger(result, CheckedInteger(code, IntegerValueOf(left), IntegerValueOf(right), env, result),
               env);
}

void Modulo(const TExpToken& left, const TExpToken& right, TExpToken& result,
            const TExpEvalEnvironment& env) {
  if (left.IsNull || right.IsNull) {
    SetNullResult(result);
    return;
  }
  if (!IsIntegerType(left.DataType) || !IsIntegerType(right.DataType)) return;
  const int64_t b = IntegerValueOf(right);
  if (b == 0) {
    SetNullResult(result);
    return;
  }
  const bool wide = left.DataType == kFieldLargeInt || right.DataType == kFieldLargeInt;
  const int64_t a = wide ? IntegerValueOf(left) : Low32(IntegerValueOf(left));
  // x MOD -1 is 0; computing it would trap for the smallest value.
  const int64_t r = b == -1 ? 0 : a % b;
  StoreInteger(result, wide ? r : Low32(r), env);
}

// ---- Nodes -----------------------------------------------------------------------------

[[noreturn]] void RaiseColumnSpecifiedIllegally(std::string_view name) {
  const std::string message = "Internal error: Column \"" + std::string(name) + "\" specified illegally";
  RaiseError(KORVEX_SQLPARSE, {.message = message});
}

void EvaluateBinaryNode(TExpToken& node, const TExpEvalEnvironment& env) {
  if (node.Left == nullptr || node.Right == nullptr) return;
  TExpToken& left = *node.Left;
  TExpToken& right = *node.Right;
  if (node.Code == kOpAnd || node.Code == kOpOr) {
    // The left operand decides alone when it is FALSE (AND) or TRUE (OR);
    // the right one is then not evaluated at all.
    EvaluateExpression(left, env);
    const bool leftTrue = Word16Of(left) != 0;
    if (leftTrue == (node.Code == kOpAnd)) {
      EvaluateExpression(right, env);
      EvaluateBinaryOperator(node.Code, left, right, node, env);
    } else {
      WriteBoolean(node, leftTrue);
    }
    return;
  }
  EvaluateExpression(left, env);
  EvaluateExpression(right, env);
  if (node.Code == kOpAdd && IsTextType(left.DataType) && IsTextType(right.DataType)) node.Scale = 0;
  EvaluateBinaryOperator(node.Code, left, right, node, env);
}

void EvaluateCompareNode(TExpToken& node, const TExpEvalEnvironment& env) {
  if (node.Left == nullptr || node.Right == nullptr) return;
  EvaluateExpression(*node.Left, env);
  EvaluateExpression(*node.Right, env);
  if (IsTextType(node.Left->DataType)) {
    EvaluatePartialCompare(node.Code,
                           {.PrefixLength = node.PrefixLength, .IgnoreCase = node.CaseInsensitive != 0},
                           *node.Left, *node.Right, node, env.LocaleId);
  } else {
    EvaluateBinaryOperator(node.Code, *node.Left, *node.Right, node, env);
  }
}

// One comparison of an extended operator, into the node: FALSE when the
// pair computes nothing.
bool CompareInto(uint8_t code, const TExpToken& left, const TExpToken& right, TExpToken& node,
                 const TExpEvalEnvironment& env) {
  WriteBoolean(node, false);
  EvaluateBinaryOperator(code, left, right, node, env);
  return Word16Of(node) != 0;
}

void EvaluateLike(TExpToken& node, const TExpEvalEnvironment& env) {
  TExpToken* value = node.GetArgument(0);
  TExpToken* pattern = node.GetArgument(1);
  if (value == nullptr || pattern == nullptr) return;
  EvaluateExpression(*value, env);
  EvaluateExpression(*pattern, env);
  // The escape argument is a constant; it is read, never evaluated.
  const TExpToken* escapeNode = node.GetArgument(2);
  const char escape = escapeNode != nullptr && escapeNode->Capacity() > 0
                          ? static_cast<char>(escapeNode->Value[0])
                          : '\0';
  bool match = false;
  if (!value->IsNull && !pattern->IsNull) {
    match = LikeMatch(env.LocaleId, TextOf(*value), TextOf(*pattern), escape);
  }
  WriteBoolean(node, match != (node.Code == kOpNotLike));
}

}  // namespace

// ---- Long IN lists -----------------------------------------------------------------------
// An IN list of many literal constants is searched in a sorted view of its
// items, one binary search per tested value instead of a comparison with
// every item. The view is made at the list's first evaluation, for the
// tested value's type and the locale; a list with another kind of item (a
// parameter, a column, an expression), items of more than one kind of type,
// or an item that does not order (NaN) keeps the walk over the list.
struct TExpInListLookup {
  uint8_t testedType = 0;
  uint32_t localeId = 0;
  bool usable = false;
  bool holdsNull = false;
  std::vector<const TExpToken*> items;  // the non-NULL items, ascending
};

namespace {

constexpr int32_t kInListLookupMinItems = 16;

// The kind of type whose values order among each other exactly as the
// tested value orders against them: the integer types together, every other
// type alone.
uint8_t OrderFamily(uint8_t type) { return IsIntegerType(type) ? kFieldInteger : type; }

// A constant written by the parser whose value nothing changes after
// verification (a parameter's value changes from run to run).
bool IsLiteralItem(const TExpToken* item) {
  return item != nullptr && item->Kind == kTokenConstantValue && item->ValueSource == nullptr && item->Text != "?";
}

std::shared_ptr<const TExpInListLookup> MakeInListLookup(const TExpToken& node, const TExpToken& tested,
                                                         uint32_t localeId) {
  auto lookup = std::make_shared<TExpInListLookup>();
  lookup->testedType = tested.DataType;
  lookup->localeId = localeId;
  const uint8_t family = node.ArgumentCount() > 1 && node.GetArgument(1) != nullptr
                             ? OrderFamily(node.GetArgument(1)->DataType)
                             : 0;
  for (int32_t i = 1; i < node.ArgumentCount(); ++i) {
    const TExpToken* item = node.GetArgument(i);
    if (!IsLiteralItem(item)) return lookup;
    if (item->IsNull) {
      lookup->holdsNull = true;
      continue;
    }
    const std::optional<Order> self = CompareValues(kOpLess, *item, *item, localeId);
    if (OrderFamily(item->DataType) != family || self != Order::kEqual ||
        !CompareValues(kOpLess, tested, *item, localeId)) {
      return lookup;
    }
    lookup->items.push_back(item);
  }
  std::sort(lookup->items.begin(), lookup->items.end(), [localeId](const TExpToken* a, const TExpToken* b) {
    return CompareValues(kOpLess, *a, *b, localeId) == Order::kLess;
  });
  lookup->usable = true;
  return lookup;
}

// Whether the tested value equals an item, as a walk over the list with =
// would find; nullopt when the list has no usable sorted view.
std::optional<bool> FindInSortedList(TExpToken& node, const TExpToken& tested, uint32_t localeId) {
  if (node.ArgumentCount() <= kInListLookupMinItems) return std::nullopt;
  if (node.InListLookup == nullptr || node.InListLookup->testedType != tested.DataType ||
      node.InListLookup->localeId != localeId) {
    if (tested.IsNull && tested.DataType == 0) return std::nullopt;
    node.InListLookup = MakeInListLookup(node, tested, localeId);
  }
  const TExpInListLookup& lookup = *node.InListLookup;
  if (!lookup.usable) return std::nullopt;
  // NULL = NULL holds for the engine's comparisons.
  if (tested.IsNull) return lookup.holdsNull;
  const auto at = std::lower_bound(lookup.items.begin(), lookup.items.end(), &tested,
                                   [localeId](const TExpToken* item, const TExpToken* value) {
                                     return CompareValues(kOpLess, *value, *item, localeId) == Order::kGreater;
                                   });
  return at != lookup.items.end() && CompareValues(kOpEqual, tested, **at, localeId) == Order::kEqual;
}

void EvaluateInList(TExpToken& node, const TExpEvalEnvironment& env) {
  TExpToken* tested = node.GetArgument(0);
  if (tested == nullptr) return;
  EvaluateExpression(*tested, env);
  if (const std::optional<bool> found = FindInSortedList(node, *tested, env.LocaleId)) {
    WriteBoolean(node, *found != (node.Code == kOpNotInList));
    return;
  }
  bool found = false;
  for (int32_t i = 1; i < node.ArgumentCount() && !found; ++i) {
    TExpToken* element = node.GetArgument(i);
    if (element == nullptr) continue;
    EvaluateExpression(*element, env);
    found = CompareInto(kOpEqual, *tested, *element, node, env);
  }
  WriteBoolean(node, found != (node.Code == kOpNotInList));
}

void EvaluateInSubQuery(TExpToken& node, const TExpEvalEnvironment& env) {
  // The second argument is the column that stands for the sub-query; the
  // sub-query's filter reads the tested value itself.
  TExpToken* column = node.GetArgument(1);
  auto* query = column != nullptr ? dynamic_cast<TSqlQueryService*>(column->Query) : nullptr;
  if (query == nullptr) RaiseColumnSpecifiedIllegally(column != nullptr ? column->Name : node.Text);
  query->ApplySubQueryFilter(node);
  const bool found = query->ResultRecordCount() != 0;
  WriteBoolean(node, found != (node.Code == kOpNotInSubQuery));
}

void EvaluateBetween(TExpToken& node, const TExpEvalEnvironment& env) {
  TExpToken* value = node.GetArgument(0);
  TExpToken* low = node.GetArgument(1);
  TExpToken* high = node.GetArgument(2);
  if (value == nullptr || low == nullptr || high == nullptr) return;
  EvaluateExpression(*value, env);
  EvaluateExpression(*low, env);
  EvaluateExpression(*high, env);
  const bool inside = CompareInto(kOpGreaterOrEqual, *value, *low, node, env) &&
                      CompareInto(kOpLessOrEqual, *value, *high, node, env);
  WriteBoolean(node, inside != (node.Code == kOpNotBetween));
}

void EvaluateExtendedNode(TExpToken& node, const TExpEvalEnvironment& env) {
  switch (node.Code) {
    case kOpLike:
    case kOpNotLike:
      EvaluateLike(node, env);
      break;
    case kOpInList:
    case kOpNotInList:
      EvaluateInList(node, env);
      break;
    case kOpInSubQuery:
    case kOpNotInSubQuery:
      EvaluateInSubQuery(node, env);
      break;
    case kOpBetween:
    case kOpNotBetween:
      EvaluateBetween(node, env);
      break;
    default:
      break;
  }
}

}  // namespace

// ---- Entry points --------------------------------------------------------------------

void EvaluateExpression(TExpToken& node, const TExpEvalEnvironment& env) {
  // A constant keeps the verifier's mark that its value does not fit the
  // operand it is compared with: its value never changes here, and the
  // index optimizers still need the mark.
  if (node.Kind != kTokenConstantValue) node.Overflow = 0;
  switch (node.Kind) {
    case kTokenUnaryOperator:
      node.IsNull = 0;
      if (node.Left == nullptr) return;
      EvaluateExpression(*node.Left, env);
      EvaluateUnaryOperator(node.Code, *node.Left, node, env);
      break;
    case kTokenBinaryOperator:
      node.IsNull = 0;
      EvaluateBinaryNode(node, env);
      break;
    case kTokenCompareOperator:
      node.IsNull = 0;
      EvaluateCompareNode(node, env);
      break;
    case kTokenExtendedBinaryOperator:
      node.IsNull = 0;
      EvaluateExtendedNode(node, env);
      break;
    case kTokenColumnName:
      node.IsNull = 0;
      if (env.ColumnReader == nullptr) RaiseColumnSpecifiedIllegally(node.Name);
      env.ColumnReader(env.Context, env.Record, node);
      break;
    case kTokenFunctionName:
      node.IsNull = 0;
      EvaluateFunction(node, env);
      break;
    default:
      // Constants hold their value already; other kinds compute nothing.
      return;
  }
  if (node.DataType == kFieldBoolean && node.Capacity() >= 2) {
    // Normalised in place: a NULL boolean keeps its flag.
    varnis::platform::EncodeFixed16(node.Value.data(), NormalizeBoolean(Word16Of(node)));
  }
}

void EvaluateUnaryOperator(uint8_t code, const TExpToken& operand, TExpToken& result,
                           const TExpEvalEnvironment& env) {
  if (code == kOpNot) {
    WriteBoolean(result, Word16Of(operand) == 0);
    return;
  }
  if (code != kOpNegate && code != kOpUnaryPlus) return;
  if (operand.IsNull) {
    result.IsNull = 1;
    return;
  }
  const bool negate = code == kOpNegate;
  switch (operand.DataType) {
    case kFieldInteger:
    case kFieldDate:
    case kFieldTime:
    case kFieldSmallInt:
    case kFieldWord:
    case kFieldLargeInt: {
      // Negated in the operand's type: the smallest value of a signed type
      // and every word but 0 have no negation there, an overflow.
      const int64_t v = IntegerValueOf(operand);
      const int64_t r = negate ? CheckedInteger(kOpSubtract, 0, v, env, result) : v;
      const auto bits = static_cast<uint64_t>(r);
      if (operand.DataType == kFieldLargeInt) {
        WriteInt64(result, bits);
      } else if (operand.DataType == kFieldSmallInt || operand.DataType == kFieldWord) {
        WriteInt16(result, static_cast<uint16_t>(bits));
      } else {
        WriteInt32(result, static_cast<uint32_t>(bits));
      }
      break;
    }
    case kFieldFloat:
    case kFieldTimestamp: {
      const double v = DoubleOf(operand);
      WriteDouble(result, negate ? -v : v);
      break;
    }
    case kFieldBcd: {
      const Currency c = CurrencyOf(operand);
      if (negate && c == INT64_MIN) RaiseFloatFault(env, result, FloatFault::kInvalidOperation);
      WriteBcd(result, negate ? -c : c, result.Scale);
      break;
    }
    default:
      break;
  }
}

void EvaluateBinaryOperator(uint8_t code, const TExpToken& left, const TExpToken& right,
                            TExpToken& result, const TExpEvalEnvironment& env) {
  if (IsComparisonCode(code)) {
    Compare(code, left, right, result, env.LocaleId);
    return;
  }
  switch (code) {
    case kOpAnd:
      WriteBoolean(result, Word16Of(left) != 0 && Word16Of(right) != 0);
      break;
    case kOpOr:
      WriteBoolean(result, Word16Of(left) != 0 || Word16Of(right) != 0);
      break;
    case kOpAdd:
    case kOpSubtract:
    case kOpMultiply:
    case kOpDivide:
      Arithmetic(code, left, right, result, env);
      break;
    case kOpMod:
      Modulo(left, right, result, env);
      break;
    default:
      break;
  }
}

void EvaluatePartialCompare(uint8_t code, TTextCompareMode mode, const TExpToken& left,
                            const TExpToken& right, TExpToken& result, uint32_t localeId) {
  if (code != kOpEqual && code != kOpNotEqual) return;
  if (left.IsNull || right.IsNull) {
    WriteBoolean(result, NullOutcome(code, left.IsNull && right.IsNull));
    return;
  }
  if (!IsTextType(left.DataType) || !IsTextType(right.DataType)) return;
  const Order order = CompareTexts(left, right, localeId, mode.IgnoreCase, mode.PrefixLength);
  WriteBoolean(result, Outcome(code, order));
}

}  // namespace korvex
