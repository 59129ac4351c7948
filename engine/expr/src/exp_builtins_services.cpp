// The functions that reach outside the tree: the text index and table
// values (through TExpCursorServices), the current date, time, timestamp and
// GUID (through the injectable clock and the operating-system layer), and
// custom functions (through TExpCustomFunctionService).
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "engine/expr/exp_builtins.h"
#include "engine/support/field_types.h"
#include "engine/support/locale.h"
#include "engine/support/os_system.h"
#include "engine/expr/src/exp_builtins_internal.h"
#include "engine/expr/src/exp_evaluator_values.h"
#include "platform/core/byte_codec.h"
#include "platform/core/clock.h"

namespace korvex {

using namespace exp_eval;
using varnis::platform::EncodeFixed16;
using varnis::platform::EncodeFixed32;

namespace {

// A null source and a source without cursor services both give nullptr, so callers test the result
// once and treat the two cases alike.
TExpCursorServices* CursorOf(TExpValueSource* source) {
  return source != nullptr ? dynamic_cast<TExpCursorServices*>(source) : nullptr;
}

// When either argument is missing the node is left as it was. When the column's source offers no
// cursor services the result is 0, for the search as well as for the count.
void TextIndexFunction(TExpToken& node, const TExpEvalEnvironment& env) {
  TExpToken* search = EvaluatedArgument(node, 0, env);
  TExpToken* column = EvaluatedArgument(node, 1, env);
  if (search == nullptr || column == nullptr) return;
  // The cursor comes from the column argument, whereas the auto-increment functions take theirs
  // from the function node itself.
  TExpCursorServices* cursor = CursorOf(column->Source);
  const std::string_view searchText = TextOf(*search);
  const std::string_view columnText = TextOf(*column);
  if (node.Code == kFuncTextSearch) {
    const bool found = cursor != nullptr &&
                       cursor->TextSearch(column->FieldNo, column->Name, searchText, columnText);
    StoreInteger(node, found ? 1 : 0, env);
  } else {
    const uint32_t count =
        cursor != nullptr ? cursor->TextOccurs(column->FieldNo, column->Name, searchText, columnText)
                          : 0;
    StoreInteger(node, static_cast<int32_t>(count), env);
  }
}

// Splits one clock reading into a day number and the milliseconds within that day. A reading of
// 2.25 gives days = 2 and a quarter of a day in ms. Rounding to whole milliseconds comes before
// the split, so a reading just short of midnight moves to the next day with ms = 0 instead of
// giving a full day's milliseconds.
void CurrentValue(TExpToken& node, const TExpEvalEnvironment& env) {
  if (node.Code == kFuncCurrentGuid) {
    SetTextResult(node, NewGUIDText());
    return;
  }
  // Local time, read anew for every evaluation.
  const long double total = std::nearbyint(
      static_cast<long double>(varnis::platform::CurrentClock().Now()) * kMsPerEngineDay);
  // Floor, not truncation, keeps ms from going negative for readings below zero: -0.25 gives days
  // = -1 and three quarters of a day.
  const long double days = std::floor(total / kMsPerEngineDay);
  const auto day = static_cast<int64_t>(days) + kDayNumberOfDateTimeZero;
  const auto ms = static_cast<int64_t>(total - days * kMsPerEngineDay);
  switch (node.Code) {
    case kFuncCurrentDate:
      StoreInteger(node, day, env);
      break;
    case kFuncCurrentTime:
      StoreInteger(node, ms, env);
      break;
    default:
      StoreFloat(node, static_cast<long double>(day) * kMsPerEngineDay + ms, env);
      break;
  }
}

// ---- Custom functions --------------------------------------------------------------------

std::string ParameterName(const TExpToken& node, const TExpToken* argument, int32_t number) {
  // A column total of table orders as parameter 2 becomes orders_total_2; any other argument, or a
  // missing one, becomes Param_2. The final cut matters because the caller copies the name into a
  // fixed descriptor field without checking its length.
  std::string name;
  if (argument != nullptr && argument->Kind == kTokenColumnName) {
    const TExpCursorServices* source = CursorOf(node.Source);
    name = source != nullptr ? source->SourceTableName() : argument->TableName;
    name += "_" + argument->Name + "_" + std::to_string(number);
  } else {
    name = "Param_" + std::to_string(number);
  }
  if (name.size() > kParamNameMaxLength) name.resize(kParamNameMaxLength);
  return name;
}

// Bytes of a parameter's record-field form (a nil argument has none).
int32_t FieldSizeOf(const TExpToken* argument) {
  // A negative size counts as 0, so the casts to size_t in the caller cannot turn it into a huge
  // one.
  return argument != nullptr ? std::max(argument->GetFieldSize(), 0) : 0;
}

// Length of a string parameter without its trailing blanks.
size_t LengthWithoutTrailingBlanks(std::string_view text) {
  size_t n = text.size();
  while (n > 0 && text[n - 1] == ' ') --n;
  return n;
}

}  // namespace

namespace exp_eval {

// The return value says whether the code belongs to this group, not whether a value was found; on
// false the node is untouched.
bool EvaluateServiceFunction(TExpToken& node, const TExpEvalEnvironment& env) {
  switch (node.Code) {
    case kFuncTextSearch:
    case kFuncTextOccurs:
      TextIndexFunction(node, env);
      return true;
    case kFuncLastAutoInc:
    case kFuncIdentCurrent: {
      // The argument names the table; the verifier bound it as Source.
      TExpCursorServices* table = CursorOf(node.Source);
      StoreInteger(node, table != nullptr ? table->GetLastAutoInc() : 0, env);
      return true;
    }
    case kFuncCurrentDate:
    case kFuncCurrentTime:
    case kFuncCurrentTimestamp:
    case kFuncCurrentGuid:
      CurrentValue(node, env);
      return true;
    case kFuncCustom:
      EvaluateCustomFunction(node, env);
      return true;
    default:
      return false;
  }
}

}  // namespace exp_eval

// Evaluates the arguments, measures the value block, fills descriptors and slots, then calls the
// handler and copies its bytes into the node. An unknown function, an oversized block, an
// exception or an absent result all end as NULL.
void EvaluateCustomFunction(TExpToken& node, const TExpEvalEnvironment& env) {
  TExpCustomFunctionService* service = env.CustomFunctions;
  const std::optional<int32_t> declared =
      service != nullptr ? service->FindFunction(node.Text) : std::nullopt;
  if (!declared) {
    SetNullResult(node);
    return;
  }
  // This count bounds every loop and buffer below, so a negative declaration means no parameters
  // and a large one is cut to the descriptor limit.
  const int32_t count = std::clamp(*declared, 0, kCustomFunctionDescriptorLimit);
  for (int32_t i = 0; i < count; ++i) EvaluatedArgument(node, i, env);

  // One slot per parameter: a flag byte and the value in record-field form.
  size_t total = 0;
  for (int32_t i = 0; i < count; ++i) {
    const TExpToken* argument = node.GetArgument(i);
    // Field sizes 4 and 20 followed by a missing argument need 5 + 21 + 1 = 27 bytes, with slots
    // at offsets 0, 5 and 26.
    total += 1 + static_cast<size_t>(FieldSizeOf(argument));
  }
  // A slot offset is a 16-bit item of its descriptor; a block it cannot
  // describe is not handed over.
  if (total > UINT16_MAX + size_t{1}) {
    SetNullResult(node);
    return;
  }
  // Both blocks start zeroed, so whatever a missing argument leaves unset reads as 0, including
  // its flag byte.
  std::vector<uint8_t> descriptors(static_cast<size_t>(count) * kParamDescriptorSize);
  std::vector<uint8_t> values(total);
  std::vector<std::span<const uint8_t>> memoBytes(static_cast<size_t>(count));
  size_t offset = 0;
  for (int32_t i = 0; i < count; ++i) {
    const TExpToken* argument = node.GetArgument(i);
    uint8_t* desc = descriptors.data() + static_cast<size_t>(i) * kParamDescriptorSize;
    EncodeFixed16(desc + kParamDescNumberOffset, static_cast<uint16_t>(i + 1));
    const std::string name = ParameterName(node, argument, i + 1);
    // The name is stored as a length byte followed by its characters, with no terminator.
    desc[kParamDescNameOffset] = static_cast<uint8_t>(name.size());
    std::memcpy(desc + kParamDescNameOffset + 1, name.data(), name.size());
    EncodeFixed16(desc + kParamDescSlotOffset, static_cast<uint16_t>(offset));
    if (argument == nullptr) {
      offset += 1;
      continue;
    }
    const int32_t fieldSize = FieldSizeOf(argument);
    desc[kParamDescTypeOffset] = argument->GetFieldType();
    desc[kParamDescSubtypeOffset] = argument->GetFieldSubType();
    EncodeFixed16(desc + kParamDescSizeOffset, static_cast<uint16_t>(fieldSize));
    desc[kParamDescScaleOffset] = argument->Scale;
    uint8_t* slot = values.data() + offset;
    argument->GetFieldValue(std::span<uint8_t>(slot + 1, static_cast<size_t>(fieldSize)));
    if (argument->IsMemoField()) memoBytes[static_cast<size_t>(i)] = argument->FieldBytes();
    bool hasValue = argument->IsNull == 0;
    if (hasValue && argument->DataType == kFieldString) {
      // A string loses its trailing blanks (a CHAR keeps them) and has a
      // value only when something remains.
      const std::string_view text = TextOf(*argument);
      // With two letters and two blanks, fixed text keeps 4 characters and other strings keep 2. A
      // string of blanks alone therefore counts as a value only when it is fixed text.
      const size_t kept = argument->SubType == kSubtypeFixedText
                              ? text.size()
                              : LengthWithoutTrailingBlanks(text);
      hasValue = kept > 0;
      if (argument->IsMemoField()) {
        // A memo's slot carries the kept length while its content travels in memoBytes, so both
        // are shortened together; min keeps first() within the available bytes.
        EncodeFixed32(slot + 1, static_cast<uint32_t>(kept));
        memoBytes[static_cast<size_t>(i)] = memoBytes[static_cast<size_t>(i)].first(
            std::min(kept, memoBytes[static_cast<size_t>(i)].size()));
      } else if (kept < static_cast<size_t>(fieldSize)) {
        // GetFieldValue has already written the untrimmed text, so the bytes after the kept part
        // are cleared.
        std::memset(slot + 1 + kept, 0, static_cast<size_t>(fieldSize) - kept);
      }
    }
    // Set last, because trimming can still take the value away from a string that was not NULL.
    slot[0] = hasValue ? 1 : 0;
    // Must advance exactly as the measuring loop did, or later slots would run past the block.
    offset += 1 + static_cast<size_t>(fieldSize);
  }

  std::string upperName = node.Text;
  // Only the copy is upper-cased; the lookup above used the node's own spelling.
  for (char& c : upperName) c = static_cast<char>(UpperCaseChar(static_cast<unsigned char>(c)));
  const TExpCustomFunctionCall call{.Name = upperName,
                                    .ParamCount = count,
                                    .ParamDescriptors = descriptors,
                                    .DescriptorLimit = kCustomFunctionDescriptorLimit,
                                    .ParamValues = values,
                                    .ParamMemoBytes = memoBytes,
                                    .ResultType = node.DataType};
  std::optional<std::vector<uint8_t>> result;
  try {
    result = service->CallFunction(call);
  } catch (...) {
    // A failing handler makes the result NULL, whatever it raised.
    SetNullResult(node);
    return;
  }
  if (!result || result->size() > static_cast<size_t>(INT32_MAX)) {
    SetNullResult(node);
    return;
  }
  const auto size = static_cast<int32_t>(result->size());
  node.SetDataSize(size);
  // An empty result still gets a buffer of at least one byte and stays distinct from NULL, since
  // the flag is cleared below.
  EnsureCapacity(node, std::max(size, 1));
  if (size > 0) std::memcpy(node.Value.data(), result->data(), result->size());
  node.IsNull = 0;
}

}  // namespace korvex
