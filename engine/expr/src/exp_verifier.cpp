// The expression verifier: the walk over operators, columns and constants,
// the operand checks, the rewrites and the errors. The rules per function
// code are in exp_typing_functions.cpp.

#include "engine/expr/exp_verifier.h"

#include <algorithm>
#include <memory>

#include "engine/support/engine_error.h"
#include "engine/expr/exp_tree.h"
#include "engine/support/field_types.h"
#include "engine/support/value_convert.h"

namespace korvex {

namespace {

// The test is by range, so the codes from kOpEqual to kOpLessOrEqual must stay contiguous, with
// nothing but comparisons among them.
bool IsComparisonCode(uint8_t code) { return code >= kOpEqual && code <= kOpLessOrEqual; }

TExpOperandType OperandTypeOf(const TExpToken& node) { return {node.DataType, node.SubType}; }

// Sizes taken from other nodes never go below 0: a negative size would free
// the node's value buffer.
int32_t NonNegative(int32_t size) { return size < 0 ? 0 : size; }

}  // namespace

// A new verifier reports as a filter: its errors carry KORVEX_INVALIDFILTER and end with " in
// filter expression", because RaiseErrorAt appends contextText_ to each message.
TExpressionVerifier::TExpressionVerifier(void* owner)
    : owner_(owner), errorCode_(KORVEX_INVALIDFILTER), contextText_("filter expression") {}

// Cuts the text to its first kTokenShortTextMax bytes; a shorter or empty text comes back whole,
// since substr clips the count at the end.
std::string TExpressionVerifier::ShortText(std::string_view text) {
  return std::string(text.substr(0, kTokenShortTextMax));
}

// The data pointer is kept as given and handed back to the resolver for each column, so it must
// stay valid while trees are verified. With an empty resolver VerifyColumn leaves the columns as
// they are.
void TExpressionVerifier::SetColumnResolver(TExpQueryOwner* resolverData,
                                            TExpColumnResolver resolver) {
  resolverData_ = resolverData;
  resolver_ = std::move(resolver);
}

// ---- The walk ----

void TExpressionVerifier::Verify(TExpToken* root, MakeConditions makeConditions,
                                 AllowNull allowNull) {
  if (root == nullptr) return;
  VerifyToken(*root, nullptr, allowNull, makeConditions);
}

// Each handler verifies a node's operands before it types the node, so types flow from the leaves
// up to the root. Rewrites change a node in place, which keeps the references and pointers held by
// its parent valid.
void TExpressionVerifier::VerifyToken(TExpToken& node, TExpToken* parent, AllowNull allowNull,
                                      MakeConditions makeConditions) {
  // The link must be set before the dispatch: MakeBooleanCondition reads it to decide whether the
  // node stands where a condition is wanted.
  node.Parent = parent;
  switch (node.Kind) {
    case kTokenUnaryOperator:
      VerifyUnary(node, allowNull, makeConditions);
      break;
    case kTokenBinaryOperator:
      VerifyBinary(node, allowNull, makeConditions);
      break;
    case kTokenExtendedBinaryOperator:
      VerifyExtended(node, allowNull, makeConditions);
      break;
    case kTokenColumnName:
      VerifyColumn(node, makeConditions);
      break;
    // A constant arrives typed, so the only thing left to do is to turn a bare one such as TRUE
    // into a comparison.
    case kTokenConstantValue:
      MakeBooleanCondition(node, makeConditions);
      break;
    case kTokenFunctionName:
      VerifyFunction(node, allowNull, makeConditions);
      break;
    case kTokenCompareOperator:
      // The optimiser's text compares (= or <> with a prefix or ignoring
      // case) come verified in trees that another process compiled, such
      // as a remote client's filter: their operands are checked as those
      // of the comparison they stand for.
      if (node.Code != kOpEqual && node.Code != kOpNotEqual) RaiseExpectedAt(node, "= or <> comparison");
      // VerifyBinary goes first: it raises for a missing operand, so both pointers can be
      // dereferenced below, and it gives the operands the types that the string checks read.
      VerifyBinary(node, allowNull, makeConditions);
      CheckStringOperand(*node.Left, allowNull);
      CheckStringOperand(*node.Right, allowNull);
      break;
    default:
      // Other kinds are never produced.
      break;
  }
}

// A missing operand is reported at its operator, as in "Expected expression but instead found =".
// The dereference relies on the raise not returning.
TExpToken& TExpressionVerifier::Operand(TExpToken& node, TExpToken* operand) {
  if (operand == nullptr) RaiseExpectedAt(node, "expression");
  return *operand;
}

// GetArgument has to give null for an index past the end; VerifyExtended counts on that to have
// missing list items and bounds reported here.
TExpToken& TExpressionVerifier::Argument(TExpToken& node, int32_t index) {
  return Operand(node, node.GetArgument(index));
}

// Null arguments are passed over without an error. Code that needs a certain argument fetches it
// through Argument, which raises.
void TExpressionVerifier::VerifyArguments(TExpToken& node, AllowNull allowNull,
                                          MakeConditions makeConditions) {
  for (int32_t i = 0; i < node.ArgumentCount(); ++i) {
    if (TExpToken* argument = node.GetArgument(i))
      VerifyToken(*argument, &node, allowNull, makeConditions);
  }
}

// The operand is checked after its own verification because that may have changed its type: with
// conditions being made, the integer column in NOT Qty has become the boolean comparison Qty =
// TRUE by then.
void TExpressionVerifier::VerifyUnary(TExpToken& node, AllowNull allowNull,
                                      MakeConditions makeConditions) {
  TExpToken& operand = Operand(node, node.Left);
  VerifyToken(operand, &node, allowNull, makeConditions);
  CheckUnaryOperand(node.Code, operand, allowNull);
  node.DataType = UnaryResultType(node.Code, operand.DataType);
  node.SubType = UnaryResultSubType(node.Code, OperandTypeOf(operand));
  node.SetDataSize(NonNegative(operand.Size));
  node.Scale = operand.Scale;
}

// The order matters: operands are verified, then text constants are turned into dates, then types
// are checked, then constants are marked. Checking before the conversion would judge OrderDate =
// '2021-01-03' as a date against a string.
void TExpressionVerifier::VerifyBinary(TExpToken& node, AllowNull allowNull,
                                       MakeConditions makeConditions) {
  TExpToken& left = Operand(node, node.Left);
  TExpToken& right = Operand(node, node.Right);
  VerifyToken(left, &node, allowNull, makeConditions);
  VerifyToken(right, &node, allowNull, makeConditions);
  // At most one of the two calls changes anything: the target must be a date, time or timestamp
  // and the constant a string, and once converted the two sides have the same type.
  CoerceDateTimeConstant(left, right);
  CoerceDateTimeConstant(right, left);
  CheckBinaryOperands(node.Code, left, right, allowNull);
  // Only comparisons mark constants. In arithmetic a constant need not fit the other operand's
  // type.
  if (IsComparisonCode(node.Code)) MarkUnfitConstants(left, right);

  node.DataType = BinaryResultType(node.Code, left.DataType, right.DataType);
  node.SubType = BinaryResultSubType(node.Code, OperandTypeOf(left), OperandTypeOf(right));
  const auto isText = [](const TExpToken& t) {
    return t.DataType == kFieldString || t.DataType == kFieldBlob;
  };
  // Both sizes count a terminator and the result needs one, hence the - 1: a column of size 21
  // plus 'abcd' of size 5 gives 25. The sum is taken in 64 bits so that two long texts can't wrap
  // before BoundedTextSize limits it.
  if (node.Code == kOpAdd && isText(left) && isText(right)) {
    node.SetDataSize(BoundedTextSize(int64_t{left.Size} + right.Size - 1));
    node.Scale = 0;
    return;
  }
  // Other operations with a string result get the larger operand size. A result type that has no
  // fixed size leaves the node's size as it was.
  if (node.DataType == kFieldString) {
    node.SetDataSize(NonNegative(std::max(left.Size, right.Size)));
  } else if (const auto size = FixedValueSize(node.DataType)) {
    node.SetDataSize(*size);
  }
  // A BCD result keeps the finer of the two scales, so scales 2 and 4 give 4; other types have
  // scale 0.
  node.Scale = node.DataType == kFieldBcd ? std::max(left.Scale, right.Scale) : 0;
}

// Argument 0 is the tested value and the rest are what it is tested against. The known codes break
// out of the switch to share the boolean result at the end; an unknown code returns with the
// node's type untouched.
void TExpressionVerifier::VerifyExtended(TExpToken& node, AllowNull allowNull,
                                         MakeConditions makeConditions) {
  switch (node.Code) {
    case kOpLike:
    case kOpNotLike: {
      TExpToken& value = Argument(node, 0);
      TExpToken& pattern = Argument(node, 1);
      // The escape is optional, so it is read with GetArgument, which may give null, while the
      // value and the pattern go through Argument and must be there.
      TExpToken* escape = node.GetArgument(2);
      VerifyToken(value, &node, allowNull, makeConditions);
      VerifyToken(pattern, &node, allowNull, makeConditions);
      if (escape != nullptr) VerifyToken(*escape, &node, allowNull, makeConditions);
      CheckStringOperand(value, allowNull);
      CheckStringOperand(pattern, allowNull);
      if (escape != nullptr) CheckStringOperand(*escape, allowNull);
      break;
    }
    case kOpInList:
    case kOpNotInList:
    case kOpBetween:
    case kOpNotBetween: {
      TExpToken& tested = Argument(node, 0);
      VerifyToken(tested, &node, allowNull, makeConditions);
      // The items may change type here; a sorted view made before is stale.
      node.InListLookup.reset();
      // An IN list has at least one item, BETWEEN two bounds.
      const int32_t needed = (node.Code == kOpBetween || node.Code == kOpNotBetween) ? 3 : 2;
      // Taking the larger number makes the loop reach arguments that are missing: BETWEEN with one
      // bound has 2 arguments, needed is 3, and Argument(node, 2) raises.
      const int32_t count = std::max(node.ArgumentCount(), needed);
      for (int32_t i = 1; i < count; ++i) {
        TExpToken& item = Argument(node, i);
        VerifyToken(item, &node, allowNull, makeConditions);
        // Either side may be the text. A tested constant that one date item has converted stays a
        // date for the items after it, so the order of the items has an effect.
        CoerceDateTimeConstant(tested, item);
        CoerceDateTimeConstant(item, tested);
        // Each item or bound has to pass the operand rules of an equality with the tested value,
        // for BETWEEN as well.
        CheckBinaryOperands(kOpEqual, tested, item, allowNull);
        MarkUnfitConstants(tested, item);
      }
      break;
    }
    case kOpInSubQuery:
    case kOpNotInSubQuery: {
      TExpToken& tested = Argument(node, 0);
      TExpToken& column = Argument(node, 1);
      VerifyToken(tested, &node, allowNull, makeConditions);
      VerifyToken(column, &node, allowNull, makeConditions);
      CoerceDateTimeConstant(tested, column);
      CoerceDateTimeConstant(column, tested);
      CheckBinaryOperands(kOpEqual, tested, column, allowNull);
      // The SQL engine brings the tested value into the column's type.
      MarkConstantThatDoesNotFit(column, tested);
      break;
    }
    default:
      return;
  }
  node.DataType = kFieldBoolean;
  node.SubType = kSubtypeNone;
  node.SetDataSize(2);
  node.Scale = 0;
}

// The "*" of a select-all or count has no single column behind it and is let through. The rewrite
// comes after the resolver, which receives the node itself and may set the type that
// MakeBooleanCondition looks at.
void TExpressionVerifier::VerifyColumn(TExpToken& node, MakeConditions makeConditions) {
  if (node.Name == "*") return;
  if (!resolver_) return;
  if (!resolver_(resolverData_, node)) RaiseExpectedKind(node, TExpCodeSet{kTokenColumnName});
  MakeBooleanCondition(node, makeConditions);
}

// ---- Checks ----

void TExpressionVerifier::CheckType(const TExpToken& node, const TExpTypeRule& rule,
                                    AllowNull allowNull) {
  // A node without a type, such as a bare NULL, has DataType 0 and fits any rule when the caller
  // allows NULL. Otherwise the rule itself decides.
  if (allowNull == AllowNull::kYes && node.DataType == 0) return;
  if (RuleAdmits(rule, OperandTypeOf(node))) return;
  RaiseExpectedType(node, rule);
}

void TExpressionVerifier::CheckStringOperand(const TExpToken& node, AllowNull allowNull) {
  // A string is held to the string rule and everything else to the memo rule, so a memo passes
  // too. For an integer, say, the error text is therefore built from the memo rule.
  CheckType(node, node.DataType == kFieldString ? exp_rules::kString : exp_rules::kMemo, allowNull);
}

void TExpressionVerifier::CheckBlobOperand(const TExpToken& node, AllowNull allowNull) {
  CheckType(node, exp_rules::kBlob, allowNull);
}

void TExpressionVerifier::CheckScalarOperand(const TExpToken& node, AllowNull allowNull) {
  CheckType(node, exp_rules::kScalar, allowNull);
}

void TExpressionVerifier::CheckIntegerOrBooleanOperand(const TExpToken& node, AllowNull allowNull) {
  CheckType(node, exp_rules::kIntegerOrBoolean, allowNull);
}

void TExpressionVerifier::CheckNumericOperand(const TExpToken& node, AllowNull allowNull) {
  CheckType(node, exp_rules::kNumeric, allowNull);
}

void TExpressionVerifier::CheckNumericOrDateTimeOperand(const TExpToken& node,
                                                        AllowNull allowNull) {
  CheckType(node, exp_rules::kNumericOrDateTime, allowNull);
}

void TExpressionVerifier::CheckIntegerOperand(const TExpToken& node, AllowNull allowNull) {
  CheckType(node, exp_rules::kInteger, allowNull);
}

void TExpressionVerifier::CheckDateTimeOperand(const TExpToken& node, AllowNull allowNull) {
  CheckType(node, exp_rules::kDateTimeOrTimestamp, allowNull);
}

// Codes other than NOT, negation and unary plus have no operand rule here and pass unchecked.
void TExpressionVerifier::CheckUnaryOperand(uint8_t code, const TExpToken& operand,
                                            AllowNull allowNull) {
  if (code == kOpNot)
    CheckType(operand, exp_rules::kBoolean, allowNull);
  else if (code == kOpNegate || code == kOpUnaryPlus)
    CheckType(operand, exp_rules::kNumeric, allowNull);
}

// The left side is checked first, so it is the one reported when both are wrong. The rule for the
// right side depends on the left side's type, and a code without a rule checks nothing.
void TExpressionVerifier::CheckBinaryOperands(uint8_t code, const TExpToken& left,
                                              const TExpToken& right, AllowNull allowNull) {
  if (const auto leftRule = BinaryLeftOperandRule(code)) CheckType(left, *leftRule, allowNull);
  if (const auto rightRule = BinaryRightOperandRule(code, OperandTypeOf(left), right.DataType))
    CheckType(right, *rightRule, allowNull);
}

void TExpressionVerifier::CheckComparable(const TExpToken& left, const TExpToken& right,
                                          AllowNull allowNull) {
  CheckType(left, exp_rules::kAnyValue, allowNull);
  if (const auto rule = ComparableRightRule(OperandTypeOf(left), right.DataType))
    CheckType(right, *rule, allowNull);
}

// The value is judged by what may be cast to the target's type, so the two need not have the same
// type.
void TExpressionVerifier::CheckArgumentFits(const TExpToken& value, const TExpToken& target,
                                            AllowNull allowNull) {
  CheckType(target, exp_rules::kAnyValue, allowNull);
  if (const auto rule = CastValueRule(target.DataType)) CheckType(value, *rule, allowNull);
}

void TExpressionVerifier::CheckColumnToken(const TExpToken& node) {
  if (node.Kind != kTokenColumnName) RaiseExpectedKind(node, TExpCodeSet{kTokenColumnName});
}

void TExpressionVerifier::CheckConstantToken(const TExpToken& node) {
  if (node.Kind != kTokenConstantValue) RaiseExpectedKind(node, TExpCodeSet{kTokenConstantValue});
}

void TExpressionVerifier::CheckColumnOrConstantToken(const TExpToken& node) {
  if (node.Kind != kTokenColumnName && node.Kind != kTokenConstantValue)
    RaiseExpectedKind(node, TExpCodeSet{kTokenColumnName, kTokenConstantValue});
}

// ---- Constants that do not fit ----

void TExpressionVerifier::MarkConstantThatDoesNotFit(const TExpToken& other, TExpToken& constant) {
  // A constant that does not fit the other side's type, subtype and scale is flagged and not
  // refused. Nothing can be judged against an untyped side, so that case leaves the flag alone.
  if (constant.Kind != kTokenConstantValue || other.DataType == 0) return;
  if (!ExpValueFitsType(constant, other.DataType, other.SubType, other.Scale)) constant.Overflow = 1;
}

// Both directions are tried because either side may be the constant; a side of another kind is
// skipped by the callee, and of two constants each is tried.
void TExpressionVerifier::MarkUnfitConstants(TExpToken& a, TExpToken& b) {
  MarkConstantThatDoesNotFit(a, b);
  MarkConstantThatDoesNotFit(b, a);
}

// ---- Rewrites ----

void TExpressionVerifier::CoerceDateTimeConstant(const TExpToken& target, TExpToken& constant) {
  // Turns a text constant that meets a date, time or timestamp into that type. All other pairs
  // return unchanged, so callers may call it for both directions without looking at the types
  // first.
  const uint8_t type = target.DataType;
  if (type != kFieldDate && type != kFieldTime && type != kFieldTimestamp) return;
  if (constant.Kind != kTokenConstantValue || constant.DataType != kFieldString) return;
  // The stored form (up to 8 bytes) replaces the text at the buffer's start;
  // a buffer that was freed or cut short gets its minimum size back first.
  if (constant.Capacity() < kTokenMinCapacity) constant.SetDataCapacity(kTokenMinCapacity);
  // The conversion works in place: the stored value overwrites the text in the buffer. The error
  // can still quote the constant because it uses node.Text, and the type is changed only after
  // success.
  if (!EngineTextToDateTimeValue(constant.Value.data(), constant.Value.size(), type))
    RaiseExpectedType(constant, exp_rules::kDateTimeOrTimestamp);
  constant.DataType = type;
  constant.SubType = kSubtypeNone;
  constant.SetDataSize(*FixedValueSize(type));
  constant.Scale = 0;
}

// Turns a bare boolean or integer that stands as a condition into a comparison, so Active AND Qty
// > 5 becomes Active = TRUE AND Qty > 5.
void TExpressionVerifier::MakeBooleanCondition(TExpToken& node, MakeConditions makeConditions) {
  if (makeConditions == MakeConditions::kNo) return;
  switch (node.DataType) {
    case kFieldBoolean:
    case kFieldSmallInt:
    case kFieldInteger:
    case kFieldWord:
    case kFieldLargeInt:
      break;
    default:
      return;
  }
  // Only the root and the operands of NOT, AND and OR are conditions. In Qty > 5 the parent is a
  // comparison, so Qty stays a plain value.
  if (node.Parent != nullptr) {
    const uint8_t code = node.Parent->Code;
    if (code != kOpNot && code != kOpAnd && code != kOpOr) return;
  }

  // The copy takes over the node's operands and arguments and stands as the
  // comparison's left side; the node itself becomes "copy = TRUE".
  auto copy = std::make_unique<TExpToken>();
  auto isTrue = std::make_unique<TExpToken>();
  copy->Assign(node);
  copy->Line = node.Line;
  copy->Column = node.Column;
  copy->ValueSource = node.ValueSource;
  copy->Parent = &node;
  // The children still point to the node, which is about to become the comparison; their parent is
  // now the copy, one level further down.
  if (copy->Left != nullptr) copy->Left->Parent = copy.get();
  if (copy->Right != nullptr) copy->Right->Parent = copy.get();
  for (TExpToken* argument : copy->Arguments)
    if (argument != nullptr) argument->Parent = copy.get();

  isTrue->Text = "TRUE";
  isTrue->Kind = kTokenConstantValue;
  isTrue->DataType = kFieldBoolean;
  isTrue->SetDataSize(2);
  isTrue->Value[0] = 1;
  isTrue->Line = node.Line;
  isTrue->Column = node.Column;
  isTrue->Query = node.Query;
  isTrue->Parent = &node;

  // The node is reused for the comparison so that whoever points to it, its parent or the holder
  // of the root, now has the comparison without being told. Everything that described the old
  // column, constant or function is reset.
  node.Text = "=";
  node.Kind = kTokenBinaryOperator;
  node.Code = kOpEqual;
  node.Name.clear();
  node.FieldNo = 0;
  node.TableName.clear();
  node.Source = nullptr;
  node.ValueSource = nullptr;
  node.IsNull = 0;
  node.Overflow = 0;
  node.DataType = kFieldBoolean;
  node.SubType = kSubtypeNone;
  node.Scale = 0;
  node.SetDataSize(2);
  std::fill(node.Value.begin(), node.Value.end(), uint8_t{0});
  // The copy holds these pointers now. Emptying the list and overwriting Left and Right keeps two
  // nodes from owning the same children.
  node.Arguments.clear();
  node.Left = copy.release();
  node.Right = isTrue.release();
  // An integer compared with TRUE means "non-zero", not "equals 1".
  MarkConstantThatDoesNotFit(*node.Left, *node.Right);
}

// ---- Errors ----

void TExpressionVerifier::RaiseExpectedType(const TExpToken& node, const TExpTypeRule& rule) {
  RaiseExpectedAt(node, TypeListText(rule));
}

// Gives, with the context added by RaiseErrorAt, a message such as "Expected expression but
// instead found = in filter expression", placed at the node's own line and column.
void TExpressionVerifier::RaiseExpectedAt(const TExpToken& node, std::string_view what) {
  RaiseErrorAt(node.Line, node.Column,
               "Expected " + std::string(what) + " but instead found " + node.Text);
}

void TExpressionVerifier::RaiseExpectedKind(const TExpToken& node, const TExpCodeSet& kinds) {
  RaiseExpectedAt(node, KindListText(kinds));
}

void TExpressionVerifier::RaiseErrorAt(int32_t line, int32_t column, std::string_view message) {
  const std::string text = std::string(message) + " in " + contextText_;
  RaiseError(errorCode_, {.database = databaseName_,
                          .table = tableName_,
                          .message = text,
                          .line = line,
                          .column = column});
}

// Unlike the other raisers this one looks for a positioned token through FindLastPositionedToken,
// and falls back to the node itself when there is none.
void TExpressionVerifier::RaiseErrorAtToken(TExpToken& node, std::string_view message) {
  const TExpToken* at = FindLastPositionedToken(&node);
  if (at == nullptr) at = &node;
  RaiseErrorAt(at->Line, at->Column, message);
}

}  // namespace korvex
