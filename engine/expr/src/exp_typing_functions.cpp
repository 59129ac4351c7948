// The verifier's rules per function code: argument checks and the result
// type, subtype, size and scale of every built-in function, CAST sizes, the
// common rule of the NULL-tolerant functions, custom-function calls and the
// source tables of LASTAUTOINC and IDENT_CURRENT.

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "engine/expr/exp_sql_services.h"
#include "engine/expr/exp_verifier.h"
#include "engine/support/field_types.h"
#include "engine/support/value_convert.h"

namespace korvex {

namespace {

// "From argument n": type, subtype, size and scale of the argument.
void TakeTypeFrom(TExpToken& node, const TExpToken& argument) {
  // A negative argument size counts as 0 here.
  node.DataType = argument.DataType;
  node.SubType = argument.SubType;
  node.SetDataSize(std::max(argument.Size, 0));
  node.Scale = argument.Scale;
}

// "As string from argument n": the same, a BLOB argument giving a memo, and
// no scale.
void TakeStringTypeFrom(TExpToken& node, const TExpToken& argument) {
  node.DataType = argument.DataType;
  node.SubType = argument.DataType == kFieldBlob ? kSubtypeMemo : argument.SubType;
  node.SetDataSize(std::max(argument.Size, 0));
  node.Scale = 0;
}

// Writes all four type fields, so a node that is verified again keeps no subtype or scale from
// before.
void SetResultType(TExpToken& node, uint8_t type, int32_t size) {
  node.DataType = type;
  node.SubType = kSubtypeNone;
  node.SetDataSize(size);
  node.Scale = 0;
}

bool IsNullConstant(const TExpToken& node) {
  return node.Kind == kTokenConstantValue && node.IsNull != 0;
}

// The integer a length, count or scale argument holds. Only a constant has
// a value before evaluation; anything else counts as 0, which the range
// checks then refuse.
int64_t ConstantIntegerOf(const TExpToken& node) {
  if (node.Kind != kTokenConstantValue) return 0;
  return ExpIntegerValue(node).value_or(0);
}

// The text a string constant holds, up to its first zero and never beyond
// its size or its buffer.
std::string ConstantText(const TExpToken& node) {
  // The smaller of buffer length and declared size bounds the search for the zero; a negative size
  // counts as 0 and gives an empty text.
  const size_t limit = std::min(node.Value.size(), static_cast<size_t>(std::max(node.Size, 0)));
  const auto* begin = reinterpret_cast<const char*>(node.Value.data());
  const void* zero = std::memchr(begin, 0, limit);
  return std::string(begin, zero != nullptr ? static_cast<const char*>(zero) - begin : limit);
}

// REPEAT's size for a constant count: (size - 1) x count + 1, a count below
// 0 counting as 0, saturating at kExpMaxVerifiedTextSize.
int32_t RepeatSize(int32_t textSize, int64_t count) {
  // One position of the size belongs to the closing zero and is not repeated: size 11 with count 3
  // gives 10 x 3 + 1 = 31. An empty text or a count of 0 leaves size 1.
  const int64_t unit = int64_t{textSize} - 1;
  if (unit <= 0 || count <= 0) return 1;
  // Dividing the limit instead of multiplying the count keeps a huge count from overflowing before
  // it is compared.
  if (count > (kExpMaxVerifiedTextSize - 1) / unit) return kExpMaxVerifiedTextSize;
  return BoundedTextSize(unit * count + 1);
}

// The limits are spelled out in these texts, while the checks in SetCastSize use kMaxStringLength,
// kMaxBytesLength and 4. A change of limit has to be made in both places.
constexpr char kLengthError[] =
    "Length argument must be greater than 0 and less than or equal to 512";
constexpr char kScaleError[] =
    "Scale argument must be an integer less than or equal to 4 but greater than or equal to 0";

}  // namespace

// Runs in two steps. CAST and custom functions verify their own arguments and return early; for
// every other code VerifyArguments runs first, because the rules below read the types and sizes it
// leaves in the arguments. Each rule then checks the operands and writes the result type into the
// node.
void TExpressionVerifier::VerifyFunction(TExpToken& node, AllowNull allowNull,
                                         MakeConditions makeConditions) {
  const AllowNull an = allowNull;
  switch (node.Code) {
    // CAST verifies only its value; its length and scale arguments are read
    // as they stand.
    case kFuncCast: {
      TExpToken& value = Argument(node, 0);
      VerifyToken(value, &node, allowNull, makeConditions);
      // A NULL constant holds no value that could fail to fit the target. The size is set only
      // after the value has been verified, since SetCastSize may take it from there.
      if (!IsNullConstant(value)) CheckArgumentFits(value, node, an);
      SetCastSize(node);
      MakeBooleanCondition(node, makeConditions);
      return;
    }
    case kFuncCustom:
      VerifyCustomFunction(node, allowNull, makeConditions);
      return;
    default:
      break;
  }

  VerifyArguments(node, allowNull, makeConditions);
  switch (node.Code) {
    // ---- Aggregates ----
    case kFuncSum:
    case kFuncRunSum:
    case kFuncAvg: {
      TExpToken& operand = Argument(node, 0);
      if (node.Code == kFuncAvg)
        CheckNumericOrDateTimeOperand(operand, an);
      else
        CheckNumericOperand(operand, an);
      // Small integer types are widened one step to give the total room: SmallInt and Word to
      // Integer, Integer to LargeInt. An operand without a type gives Float, and the remaining
      // types are kept. The same table serves the average.
      switch (operand.DataType) {
        case kFieldSmallInt:
        case kFieldWord:
          SetResultType(node, kFieldInteger, 4);
          break;
        case kFieldInteger:
          SetResultType(node, kFieldLargeInt, 8);
          break;
        case 0:
          SetResultType(node, kFieldFloat, 8);
          break;
        default:
          TakeTypeFrom(node, operand);
          break;
      }
      break;
    }
    case kFuncCount:
      SetResultType(node, kFieldInteger, 4);
      break;
    case kFuncMin:
    case kFuncMax: {
      TExpToken& operand = Argument(node, 0);
      CheckScalarOperand(operand, an);
      if (operand.DataType == 0) {
        SetResultType(node, kFieldFloat, 8);
      } else {
        TakeTypeFrom(node, operand);
        // The result is a value taken from the column, not the column itself, so it is no longer
        // marked as auto-increment.
        if (node.SubType == kSubtypeAutoInc) node.SubType = kSubtypeNone;
      }
      break;
    }
    case kFuncStdDev:
      CheckNumericOperand(Argument(node, 0), an);
      SetResultType(node, kFieldFloat, 8);
      break;
    case kFuncList:
      CheckStringOperand(Argument(node, 0), an);
      // The separator is optional. The result is a memo whatever text type the operand has.
      if (TExpToken* separator = node.GetArgument(1)) CheckStringOperand(*separator, an);
      node.DataType = kFieldBlob;
      node.SubType = kSubtypeMemo;
      break;

    // ---- Texts ----
    case kFuncUpper:
    case kFuncLower:
      CheckStringOperand(Argument(node, 0), an);
      TakeStringTypeFrom(node, Argument(node, 0));
      break;
    case kFuncSubstring:
      CheckStringOperand(Argument(node, 0), an);
      CheckIntegerOperand(Argument(node, 1), an);
      if (TExpToken* length = node.GetArgument(2)) CheckIntegerOperand(*length, an);
      TakeStringTypeFrom(node, Argument(node, 0));
      break;
    case kFuncReplace:
      for (int32_t i = 0; i < 3; ++i) CheckStringOperand(Argument(node, i), an);
      // The result type comes from argument 2, not from the first one as in the neighbouring
      // functions.
      TakeStringTypeFrom(node, Argument(node, 2));
      break;
    case kFuncPosition:
    case kFuncOccurs:
      CheckStringOperand(Argument(node, 0), an);
      CheckStringOperand(Argument(node, 1), an);
      SetResultType(node, kFieldInteger, 4);
      break;
    case kFuncLTrim:
    case kFuncRTrim:
    case kFuncAllTrim:
      CheckStringOperand(Argument(node, 0), an);
      CheckStringOperand(Argument(node, 1), an);
      // Argument 0 holds the characters to remove, so the type is taken from the text in argument
      // 1.
      TakeStringTypeFrom(node, Argument(node, 1));
      break;
    case kFuncLength:
      CheckStringOperand(Argument(node, 0), an);
      SetResultType(node, kFieldInteger, 4);
      break;
    case kFuncLeft:
    case kFuncRight:
      CheckStringOperand(Argument(node, 0), an);
      CheckIntegerOperand(Argument(node, 1), an);
      TakeStringTypeFrom(node, Argument(node, 0));
      break;
    case kFuncRepeat: {
      TExpToken& text = Argument(node, 0);
      TExpToken& count = Argument(node, 1);
      CheckStringOperand(text, an);
      CheckIntegerOperand(count, an);
      TakeStringTypeFrom(node, text);
      const auto constantCount =
          count.Kind == kTokenConstantValue ? ExpIntegerValue(count) : std::nullopt;
      // Only a constant count is known at this point; with any other count the node keeps the size
      // just taken from the text.
      if (constantCount) node.SetDataSize(RepeatSize(text.Size, *constantCount));
      break;
    }
    case kFuncConcat: {
      TExpToken& first = Argument(node, 0);
      TExpToken& second = Argument(node, 1);
      CheckStringOperand(first, an);
      CheckStringOperand(second, an);
      // Typed by the same tables as the "+" operator, so two strings give a string and a BLOB on
      // either side gives a memo.
      node.DataType = BinaryResultType(kOpAdd, first.DataType, second.DataType);
      node.SubType = BinaryResultSubType(kOpAdd, {first.DataType, first.SubType},
                                         {second.DataType, second.SubType});
      // Each size counts its own closing zero and the result needs just one: 11 + 6 - 1 = 16. The
      // sum is made in 64 bits and then bounded.
      node.SetDataSize(BoundedTextSize(int64_t{first.Size} + second.Size - 1));
      node.Scale = 0;
      break;
    }

    // ---- Dates, times and numbers ----
    case kFuncExtractYear:
    case kFuncExtractMonth:
    case kFuncExtractWeek:
    case kFuncExtractDay:
    case kFuncExtractDayOfWeek:
    case kFuncExtractDayOfYear:
    case kFuncExtractHour:
    case kFuncExtractMinute:
    case kFuncExtractSecond:
    case kFuncExtractMSecond: {
      TExpToken& operand = Argument(node, 0);
      if (operand.DataType == kFieldString) {
        // A text operand is converted in place, so its buffer must have room for the binary value
        // before the first attempt.
        if (operand.Capacity() < kTokenMinCapacity) operand.SetDataCapacity(kTokenMinCapacity);
        // Each attempt starts from the text as it was written.
        const std::vector<uint8_t> written = operand.Value;
        bool converted = false;
        // The first type that accepts the text wins, in the order date, time, timestamp. The
        // operand token then carries that type, and CheckDateTimeOperand below sees it as a date
        // or time and no longer as a string.
        for (const uint8_t type : {kFieldDate, kFieldTime, kFieldTimestamp}) {
          operand.Value = written;
          if (EngineTextToDateTimeValue(operand.Value.data(), operand.Value.size(), type)) {
            operand.DataType = type;
            operand.SubType = kSubtypeNone;
            operand.SetDataSize(*FixedValueSize(type));
            operand.Scale = 0;
            converted = true;
            break;
          }
        }
        if (!converted) {
          // The last attempt may have changed the buffer, so the text is put back before the error
          // is raised.
          operand.Value = written;
          RaiseExpectedType(operand, exp_rules::kDateTimeOrTimestamp);
        }
      }
      CheckDateTimeOperand(operand, an);
      SetResultType(node, kFieldInteger, 4);
      break;
    }
    case kFuncYearsFromMSecs:
    case kFuncDaysFromMSecs:
    case kFuncHoursFromMSecs:
    case kFuncMinsFromMSecs:
    case kFuncSecsFromMSecs:
    case kFuncMSecsFromMSecs:
      CheckNumericOperand(Argument(node, 0), an);
      SetResultType(node, kFieldInteger, 4);
      break;
    case kFuncAbs:
      CheckNumericOperand(Argument(node, 0), an);
      TakeTypeFrom(node, Argument(node, 0));
      break;
    case kFuncRound:
    case kFuncTruncate:
      CheckNumericOperand(Argument(node, 0), an);
      if (TExpToken* places = node.GetArgument(1)) CheckIntegerOperand(*places, an);
      TakeTypeFrom(node, Argument(node, 0));
      break;
    case kFuncMod: {
      TExpToken& dividend = Argument(node, 0);
      TExpToken& divisor = Argument(node, 1);
      CheckIntegerOperand(dividend, an);
      CheckIntegerOperand(divisor, an);
      // The function shares the result table of the remainder operator: LargeInt if either side is
      // LargeInt, otherwise Integer. An untyped operand leaves type 0, for which FixedValueSize
      // gives nothing and the size stays as it was.
      node.DataType = BinaryResultType(kOpMod, dividend.DataType, divisor.DataType);
      node.SubType = kSubtypeNone;
      if (const auto size = FixedValueSize(node.DataType)) node.SetDataSize(*size);
      node.Scale = 0;
      break;
    }
    case kFuncACos:
    case kFuncASin:
    case kFuncATan:
    case kFuncCos:
    case kFuncCot:
    case kFuncDegrees:
    case kFuncExp:
    case kFuncLog:
    case kFuncLog10:
    case kFuncRadians:
    case kFuncSin:
    case kFuncSqrt:
    case kFuncTan:
      CheckNumericOperand(Argument(node, 0), an);
      SetResultType(node, kFieldFloat, 8);
      break;
    case kFuncATan2:
    case kFuncPower:
      CheckNumericOperand(Argument(node, 0), an);
      CheckNumericOperand(Argument(node, 1), an);
      SetResultType(node, kFieldFloat, 8);
      break;
    case kFuncCeiling:
    case kFuncFloor:
      CheckNumericOperand(Argument(node, 0), an);
      // LargeInt is used whatever numeric type the operand has.
      SetResultType(node, kFieldLargeInt, 8);
      break;
    case kFuncPi:
      SetResultType(node, kFieldFloat, 8);
      break;
    case kFuncRand:
      if (TExpToken* range = node.GetArgument(0)) CheckIntegerOperand(*range, an);
      SetResultType(node, kFieldFloat, 8);
      break;
    case kFuncSign:
      CheckNumericOperand(Argument(node, 0), an);
      SetResultType(node, kFieldInteger, 4);
      break;
    case kFuncCurrentDate:
    case kFuncCurrentTime:
    case kFuncCurrentTimestamp:
    case kFuncCurrentGuid:
      break;  // typed by the parser

    // ---- Text index, auto-increment values ----
    case kFuncTextSearch:
    case kFuncTextOccurs: {
      TExpToken& words = Argument(node, 0);
      TExpToken& column = Argument(node, 1);
      CheckStringOperand(words, an);
      CheckStringOperand(column, an);
      // The second argument has to be a column itself, not just any expression that yields text.
      CheckColumnToken(column);
      if (node.Code == kFuncTextSearch) {
        SetResultType(node, kFieldBoolean, 2);
        MakeBooleanCondition(node, makeConditions);
      } else {
        SetResultType(node, kFieldInteger, 4);
      }
      break;
    }
    case kFuncLastAutoInc:
    case kFuncIdentCurrent: {
      TExpToken& table = Argument(node, 0);
      CheckStringOperand(table, an);
      // The name must be a constant because BindAutoIncSource reads its text now, before anything
      // is evaluated. This check therefore has to come before the binding.
      CheckConstantToken(table);
      BindAutoIncSource(node, table);
      SetResultType(node, kFieldInteger, 4);
      break;
    }

    // ---- Conditionals ----
    case kFuncIf:
      CheckIntegerOrBooleanOperand(Argument(node, 0), an);
      // Argument 0 is the condition, so the common type is worked out from argument 1 on.
      VerifyNullableArguments(node, "IF", 1, makeConditions);
      break;
    case kFuncIfNull:
      // Argument 0 is left out here too: it neither takes part in the comparisons nor shapes the
      // result type.
      VerifyNullableArguments(node, "IFNULL", 1, makeConditions);
      break;
    case kFuncNullIf: {
      // The count of 2 keeps the work node, which sits at index 2 after a first verification, out
      // of the comparison and the result type.
      VerifyNullableArguments(node, "NULLIF", 0, makeConditions, 2);
      // The evaluator compares the two values into this work node. A tree
      // verified a second time keeps the one it has.
      TExpToken* work = node.GetArgument(2);
      if (work == nullptr) {
        work = new TExpToken();
        node.SetArgument(2, work);
      }
      // Set on both paths, so a reused node is put back to an empty Boolean layout of 2 bytes and
      // linked to its parent again.
      work->DataType = kFieldBoolean;
      work->SubType = kSubtypeNone;
      work->SetDataSize(2);
      work->Parent = &node;
      break;
    }
    case kFuncCoalesce:
      VerifyNullableArguments(node, "COALESCE", 0, makeConditions);
      break;
    case kFuncCase:
      Argument(node, 0);
      // Argument 1 carries the common type of the results; it was verified by VerifyArguments
      // before this point.
      TakeTypeFrom(node, Argument(node, 1));
      break;
    case kFuncCaseConditions:
      for (int32_t i = 0; i < node.ArgumentCount(); ++i)
        CheckIntegerOrBooleanOperand(Argument(node, i), an);
      break;
    case kFuncCaseResults:
      VerifyNullableArguments(node, "CASE..THEN", 0, makeConditions);
      break;
    default:
      break;  // no rule for this code
  }
}

// Finds one type for arguments that may be NULL, from firstIndex up to argumentCount or the end of
// the list. It refuses a list of nothing but NULL constants, makes neighbours comparable, and then
// lets the largest argument give the result type.
void TExpressionVerifier::VerifyNullableArguments(TExpToken& node, std::string_view name,
                                                  int32_t firstIndex,
                                                  MakeConditions makeConditions,
                                                  std::optional<int32_t> argumentCount) {
  const int32_t end = argumentCount ? std::min(*argumentCount, node.ArgumentCount())
                                    : node.ArgumentCount();
  TExpToken& first = Argument(node, firstIndex);
  bool allNull = true;
  for (int32_t i = firstIndex; i < end; ++i) {
    if (!IsNullConstant(Argument(node, i))) allNull = false;
  }
  // With only NULL constants there is no type to choose. The error is placed at the first argument
  // of the range.
  if (allNull) {
    RaiseErrorAtToken(first, "At least one of the " + std::string(name) +
                                 " expression arguments must be a non-NULL value");
  }

  // Neighbours are compared in pairs, so three values need two checks and a single value none.
  // Coercion is tried in both directions because the constant may stand on either side, and it
  // must come before CheckComparable, which looks at the types it leaves. NULL is allowed here
  // whatever the caller was given.
  for (int32_t i = firstIndex; i + 1 < end; ++i) {
    TExpToken& a = Argument(node, i);
    TExpToken& b = Argument(node, i + 1);
    CoerceDateTimeConstant(a, b);
    CoerceDateTimeConstant(b, a);
    CheckComparable(a, b, AllowNull::kYes);
  }

  TakeTypeFrom(node, first);
  for (int32_t i = firstIndex; i < end; ++i) {
    const TExpToken& a = Argument(node, i);
    // A larger size or a larger scale brings the argument's whole type along, not just that one
    // field. The node holds the best so far: with equal scales and sizes 5, 21 and 11 the second
    // argument replaces the first, and the third changes nothing.
    if (a.Size > node.Size || a.Scale > node.Scale) TakeTypeFrom(node, a);
  }
  MakeBooleanCondition(node, makeConditions);
}

// Reads argument 0 as the value, 1 as the declared length and 2 as the scale. The value must
// already be verified, because its size is used where no length was given. The node's type is the
// cast target and is not changed here.
void TExpressionVerifier::SetCastSize(TExpToken& node) {
  TExpToken* value = node.GetArgument(0);
  TExpToken* length = node.GetArgument(1);
  switch (node.DataType) {
    case kFieldString: {
      // A GUID text has a fixed length, so a declared length is ignored; the extra position is for
      // the closing zero.
      if (node.SubType == kSubtypeGuid) {
        node.SetDataSize(kGuidTextLength + 1);
        break;
      }
      if (length == nullptr) {
        // No declared length: the value's own size, but never more than the
        // conversion work buffer of CAST holds.
        const int32_t size = value != nullptr ? value->Size : 10;
        node.SetDataSize(std::clamp(size, 1, kExpMaxCastTextSize));
        break;
      }
      CheckIntegerOperand(*length, AllowNull::kNo);
      const int64_t n = ConstantIntegerOf(*length);
      // The limit is counted in bytes and wide text takes two per character, so a length of 300 is
      // tested as 600. A length that is not a constant reads as 0 and is refused by the same
      // check.
      const int64_t bytes = node.SubType == kSubtypeWideText ? 2 * n : n;
      if (n <= 0 || bytes > kMaxStringLength) RaiseErrorAtToken(node, kLengthError);
      node.SetDataSize(static_cast<int32_t>(n) + 1);
      break;
    }
    case kFieldBytes:
    case kFieldVarBytes: {
      // Uses the declared length, else the value's size, else 10. All three go through the range
      // check, so an oversized value raises an error here, where a string without a length is
      // clamped. No closing zero is added.
      int64_t size = 10;
      if (length != nullptr) {
        CheckIntegerOperand(*length, AllowNull::kNo);
        size = ConstantIntegerOf(*length);
      } else if (value != nullptr) {
        size = value->Size;
      }
      if (size <= 0 || size > kMaxBytesLength) RaiseErrorAtToken(node, kLengthError);
      node.SetDataSize(static_cast<int32_t>(size));
      break;
    }
    case kFieldBlob:
      if (value != nullptr) node.SetDataSize(std::max(value->Size, 0));
      break;
    case kFieldBcd: {
      node.SetDataSize(kBcdSize);
      TExpToken* scale = node.GetArgument(2);
      // The scale is read only when a length was given as well; otherwise the node keeps the scale
      // it came with. The size is fixed at kBcdSize in both cases.
      if (length != nullptr && scale != nullptr) {
        CheckIntegerOperand(*scale, AllowNull::kNo);
        const int64_t s = ConstantIntegerOf(*scale);
        if (s < 0 || s > 4) RaiseErrorAtToken(*scale, kScaleError);
        node.Scale = static_cast<uint8_t>(s);
      }
      break;
    }
    default:
      // The remaining types have a fixed size that no argument can change.
      if (const auto size = FixedValueSize(node.DataType)) node.SetDataSize(*size);
      break;
  }
}

// The registered parameter list drives the check: each declared parameter is matched with the
// argument at the same index. Without a lookup function nothing is verified.
void TExpressionVerifier::VerifyCustomFunction(TExpToken& node, AllowNull allowNull,
                                               MakeConditions makeConditions) {
  if (!functionLookup_) return;
  const auto parameters = functionLookup_(node.Text);
  if (!parameters) return;  // no longer registered: the call stays as parsed
  for (size_t i = 0; i < parameters->size(); ++i) {
    TExpToken& argument = Argument(node, static_cast<int32_t>(i));
    VerifyToken(argument, &node, allowNull, makeConditions);
    // CheckComparable works on two tokens, so the declared type is wrapped in a temporary one. It
    // borrows the argument's position so that an error about it points into the expression.
    TExpToken declared;
    declared.DataType = (*parameters)[i].type;
    declared.SubType = (*parameters)[i].subtype;
    declared.Line = argument.Line;
    declared.Column = argument.Column;
    CheckComparable(declared, argument, allowNull);
  }
  MakeBooleanCondition(node, makeConditions);
}

void TExpressionVerifier::BindAutoIncSource(TExpToken& node, const TExpToken& tableName) {
  // A tree may be verified more than once; the source bound the first time is kept, so no second
  // table is added for the same call.
  if (node.Source != nullptr) return;
  // Only an SQL query opens the tables these functions name; a filter's
  // verifier has a cursor as resolver data and binds nothing.
  auto* query = dynamic_cast<TSqlQueryService*>(resolverData_);
  if (query == nullptr) return;
  TSqlSourceTableService& table = query->AddAutoIncTable();
  // The node keeps the address of the table, which must therefore stay in place for as long as the
  // node uses it.
  node.Source = &table;
  table.SetTableName(ConstantText(tableName));
}

}  // namespace korvex
