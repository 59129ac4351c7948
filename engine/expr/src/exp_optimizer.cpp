// The rewrite of a verified tree (OptimizeExpression) and the folding of
// column-free subtrees into constants (FoldToConstant).

#include "engine/expr/exp_optimizer.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <utility>

#include "engine/expr/exp_tree.h"
#include "engine/expr/exp_typing.h"
#include "engine/support/field_types.h"
#include "engine/expr/src/exp_optimizer_internal.h"
#include "platform/core/byte_codec.h"

namespace korvex {

namespace {

using exp_optimizer::ConstantLiteralText;
using exp_optimizer::ValueText;

bool IsComparisonCode(uint8_t code) { return code >= kOpEqual && code <= kOpLessOrEqual; }

// UPPER or LOWER of exactly one argument that is a column.
bool IsCaseFunctionOfColumn(const TExpToken* node) {
  return node != nullptr && node->Kind == kTokenFunctionName &&
         (node->Code == kFuncUpper || node->Code == kFuncLower) && node->ArgumentCount() == 1 &&
         node->Arguments[0] != nullptr && node->Arguments[0]->Kind == kTokenColumnName;
}

bool IsCaseFunction(const TExpToken* node, uint8_t code) {
  return node != nullptr && node->Kind == kTokenFunctionName && node->Code == code;
}

// The kinds that compute a value; anything else (the evaluator's work nodes,
// the unused kind 7) is carried over unchanged.
bool IsExpressionKind(uint8_t kind) {
  return kind >= kTokenUnaryOperator && kind <= kTokenFunctionName && kind != kTokenNone;
}

// A string constant whose text the rewrite may shorten.
bool IsStringConstant(const TExpToken* node) {
  return node != nullptr && node->Kind == kTokenConstantValue && node->DataType == kFieldString;
}

TExpTree BooleanTrue() {
  TExpTree node(new TExpToken());
  node->Kind = kTokenConstantValue;
  node->Text = "TRUE";
  node->DataType = kFieldBoolean;
  node->SetDataSize(2);
  varnis::platform::EncodeFixed16(node->Value.data(), 1);
  return node;
}

// Makes a string constant hold `text` (zero-terminated, Size = length + 1)
// and renames it after its new value.
void SetConstantText(TExpToken& constant, std::string_view text) {
  const auto length = static_cast<int32_t>(text.size());
  constant.SetDataSize(length + 1);
  std::memcpy(constant.Value.data(), text.data(), text.size());
  constant.Value[text.size()] = 0;
  constant.Text = ConstantLiteralText(constant);
}

// The literal prefix a LIKE pattern stands for when it is literal characters
// followed only by "%": read as the LIKE matcher reads it, an escape makes
// the next character literal. Nullopt when the pattern is anything else.
std::optional<std::string> LikeLiteralPrefix(std::string_view pattern, std::optional<char> escape) {
  std::string prefix;
  for (size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if (escape && c == *escape) {
      // An escape at the very end matches nothing: no prefix.
      if (++i >= pattern.size()) return std::nullopt;
      prefix += pattern[i];
      continue;
    }
    if (c == '_') return std::nullopt;
    if (c == '%') {
      if (pattern.find_first_not_of('%', i) != std::string_view::npos) return std::nullopt;
      return prefix;
    }
    prefix += c;
  }
  return std::nullopt;  // no trailing "%"
}

// CopyExpression copies nodes without their positions (Assign); copies that
// are evaluated or kept get them back, so errors point at the user's text.
void RestorePositions(const TExpToken& model, TExpToken& copy) {
  copy.Line = model.Line;
  copy.Column = model.Column;
  if (model.Left != nullptr && copy.Left != nullptr) RestorePositions(*model.Left, *copy.Left);
  if (model.Right != nullptr && copy.Right != nullptr) RestorePositions(*model.Right, *copy.Right);
  for (size_t i = 0; i < model.Arguments.size() && i < copy.Arguments.size(); ++i) {
    if (model.Arguments[i] != nullptr && copy.Arguments[i] != nullptr)
      RestorePositions(*model.Arguments[i], *copy.Arguments[i]);
  }
}

class Optimizer {
 public:
  Optimizer(const TExpEvalEnvironment& env, TOptimizeOptions options) : env_(env), options_(options) {}

  TExpTree Optimize(const TExpToken& node) {
    switch (node.Kind) {
      case kTokenUnaryOperator: return Unary(node);
      case kTokenBinaryOperator:
        return IsComparisonCode(node.Code) ? Comparison(node) : Binary(node);
      case kTokenExtendedBinaryOperator: return Extended(node);
      case kTokenColumnName:
      case kTokenConstantValue: return Copy(node);
      case kTokenFunctionName: return Function(node);
      default:
        // A compare node from an earlier rewrite, or a node that computes
        // nothing: kept as it is, so that an optimized tree optimized again
        // still means the same.
        return Deep(node);
    }
  }

 private:
  // A copy of the node alone (operands and arguments nil, argument list
  // empty) that keeps the position of its model.
  static TExpTree Copy(const TExpToken& model) {
    TExpTree copy(new TExpToken());
    copy->Assign(model);
    copy->Left = nullptr;
    copy->Right = nullptr;
    copy->Arguments.clear();
    copy->Parent = nullptr;
    copy->Line = model.Line;
    copy->Column = model.Column;
    return copy;
  }

  static TExpTree Deep(const TExpToken& model) {
    TExpTree copy(CopyExpression(&model));
    RestorePositions(model, *copy);
    PointChildrenAt(*copy);
    return copy;
  }

  // CopyExpression leaves the copies' Parent links on the model's nodes.
  static void PointChildrenAt(TExpToken& node) {
    for (TExpToken* child : {node.Left, node.Right}) {
      if (child == nullptr) continue;
      child->Parent = &node;
      PointChildrenAt(*child);
    }
    for (TExpToken* child : node.Arguments) {
      if (child == nullptr) continue;
      child->Parent = &node;
      PointChildrenAt(*child);
    }
  }

  TExpTree Fold(const TExpToken& subtree, const TExpToken& reference) {
    return FoldToConstant(subtree, TFoldTargetType::Of(reference), env_);
  }

  // An operand that refers to a column is optimised, any other is folded to
  // itself; nil stays nil.
  TExpTree OptimizeOrFoldToItself(const TExpToken* operand) {
    if (operand == nullptr) return nullptr;
    if (!IsExpressionKind(operand->Kind)) return Deep(*operand);
    if (ContainsColumnRef(operand)) return Optimize(*operand);
    return Fold(*operand, *operand);
  }

  // An operand that refers to a column is optimised, any other is folded to
  // the type of `reference` as the verifier left it.
  TExpTree OptimizeOrFoldTo(const TExpToken* operand, const TExpToken* reference) {
    if (operand == nullptr) return nullptr;
    if (reference == nullptr || !IsExpressionKind(operand->Kind)) return OptimizeOrFoldToItself(operand);
    if (ContainsColumnRef(operand)) return Optimize(*operand);
    return Fold(*operand, *reference);
  }

  TExpTree OptimizeOrNil(const TExpToken* operand) {
    return operand == nullptr ? nullptr : Optimize(*operand);
  }

  static void SetLeft(TExpToken& node, TExpTree operand) {
    if (operand) operand->Parent = &node;
    node.Left = operand.release();
  }
  static void SetRight(TExpToken& node, TExpTree operand) {
    if (operand) operand->Parent = &node;
    node.Right = operand.release();
  }
  static void AppendArgument(TExpToken& node, TExpTree argument) {
    if (argument) argument->Parent = &node;
    node.Arguments.push_back(argument.release());
  }

  TExpTree Unary(const TExpToken& node) {
    if (!ContainsColumnRef(node.Left)) return Fold(node, node);
    TExpTree copy = Copy(node);
    SetLeft(*copy, Optimize(*node.Left));
    return copy;
  }

  TExpTree Binary(const TExpToken& node) {
    TExpTree copy = Copy(node);
    SetLeft(*copy, OptimizeOrFoldToItself(node.Left));
    SetRight(*copy, OptimizeOrFoldToItself(node.Right));
    return copy;
  }

  TExpTree Comparison(const TExpToken& node) {
    TExpTree copy = Copy(node);
    bool caseInsensitive = options_.CaseInsensitive;
    if (IsCaseFunctionOfColumn(node.Left) && IsCaseFunction(node.Right, node.Left->Code)) {
      copy->CaseInsensitive = 1;
      caseInsensitive = true;
    }
    SetLeft(*copy, OptimizeOrNil(node.Left));
    SetRight(*copy, OptimizeOrFoldTo(node.Right, node.Left));

    TExpToken* constant = copy->Right;
    if (copy->Left == nullptr || !IsStringConstant(constant) ||
        (copy->Code != kOpEqual && copy->Code != kOpNotEqual)) {
      return copy;
    }
    const std::string text(ValueText(*constant));
    const bool trailingWildcard = HasOnlyTrailingWildcard(text, {.Wildcard = '*', .Escape = std::nullopt});
    if (!caseInsensitive && !trailingWildcard) return copy;
    copy->Kind = kTokenCompareOperator;
    copy->CaseInsensitive = caseInsensitive ? 1 : 0;
    copy->PrefixLength = 0;
    if (trailingWildcard && !options_.NoPartialCompare) {
      const size_t kept = text.find_last_not_of('*');
      if (kept == std::string::npos) return AlwaysTrue(std::move(copy));
      SetConstantText(*constant, std::string_view(text).substr(0, kept + 1));
      copy->PrefixLength = static_cast<int32_t>(kept + 1);
    }
    return copy;
  }

  // The comparison made TRUE = TRUE (or TRUE <> TRUE): a binary node again.
  static TExpTree AlwaysTrue(TExpTree node) {
    FreeExpression(node->Left);
    FreeExpression(node->Right);
    for (TExpToken*& argument : node->Arguments) FreeExpression(argument);
    node->Arguments.clear();
    node->Kind = kTokenBinaryOperator;
    node->PrefixLength = 0;
    SetLeft(*node, BooleanTrue());
    SetRight(*node, BooleanTrue());
    return node;
  }

  // A pattern of "%" alone matches every value but NULL, as LIKE does
  // record by record: the compare node becomes value <> NULL (LIKE) or
  // value = NULL (NOT LIKE), the form of IS [NOT] NULL, so the index
  // optimizers answer it from the NULL keys too.
  static TExpTree NullTest(TExpTree node) {
    TExpTree nullConstant(new TExpToken());
    nullConstant->Kind = kTokenConstantValue;
    nullConstant->IsNull = 1;
    nullConstant->Text = "NULL";
    nullConstant->Line = node->Right->Line;
    nullConstant->Column = node->Right->Column;
    FreeExpression(node->Right);
    node->Right = nullptr;
    SetRight(*node, std::move(nullConstant));
    node->Kind = kTokenBinaryOperator;
    node->Code = node->Code == kOpEqual ? kOpNotEqual : kOpEqual;
    node->CaseInsensitive = 0;
    node->PrefixLength = 0;
    return node;
  }

  TExpTree Extended(const TExpToken& node) {
    switch (node.Code) {
      case kOpLike:
      case kOpNotLike:
        return Like(node);
      case kOpInList:
      case kOpNotInList:
      case kOpBetween:
      case kOpNotBetween:
        return ListOrRange(node);
      default: {
        // IN and NOT IN with a sub-query (and codes no parser makes): every
        // argument optimised.
        TExpTree copy = Copy(node);
        for (const TExpToken* argument : node.Arguments) AppendArgument(*copy, OptimizeOrNil(argument));
        return copy;
      }
    }
  }

  TExpTree Like(const TExpToken& node) {
    TExpTree copy = Copy(node);
    const TExpToken* value = node.GetArgument(0);
    const TExpToken* pattern = node.GetArgument(1);
    if (IsCaseFunctionOfColumn(value) && IsCaseFunction(pattern, value->Code)) copy->CaseInsensitive = 1;
    AppendArgument(*copy, OptimizeOrNil(value));
    AppendArgument(*copy, OptimizeOrFoldTo(pattern, value));
    for (int32_t i = 2; i < node.ArgumentCount(); ++i) AppendArgument(*copy, OptimizeOrNil(node.Arguments[i]));

    const TExpToken* escapeNode = copy->GetArgument(2);
    std::optional<char> escape;
    if (escapeNode != nullptr && escapeNode->Capacity() > 0 && escapeNode->Value[0] != 0)
      escape = static_cast<char>(escapeNode->Value[0]);
    TExpToken* newPattern = copy->GetArgument(1);
    if (copy->GetArgument(0) == nullptr || !IsStringConstant(newPattern) || newPattern->IsNull ||
        escape == '%') {
      return copy;
    }
    const std::string text(ValueText(*newPattern));
    if (text.find('_') != std::string::npos ||
        !HasOnlyTrailingWildcard(text, {.Wildcard = '%', .Escape = escape})) {
      return copy;
    }
    const std::optional<std::string> prefix = LikeLiteralPrefix(text, escape);
    if (!prefix) return copy;

    // A compare node: the value against the prefix.
    copy->Kind = kTokenCompareOperator;
    copy->Code = node.Code == kOpLike ? kOpEqual : kOpNotEqual;
    copy->Left = std::exchange(copy->Arguments[0], nullptr);
    copy->Right = std::exchange(copy->Arguments[1], nullptr);
    for (TExpToken*& argument : copy->Arguments) FreeExpression(argument);
    copy->Arguments.clear();
    if (prefix->empty()) return NullTest(std::move(copy));
    SetConstantText(*copy->Right, *prefix);
    copy->PrefixLength = static_cast<int32_t>(prefix->size());
    return copy;
  }

  TExpTree ListOrRange(const TExpToken& node) {
    TExpTree copy = Copy(node);
    const TExpToken* tested = node.GetArgument(0);
    if (IsCaseFunctionOfColumn(tested)) {
      bool all = node.ArgumentCount() > 1;
      for (int32_t i = 1; i < node.ArgumentCount(); ++i)
        all = all && IsCaseFunction(node.Arguments[i], tested->Code);
      if (all) copy->CaseInsensitive = 1;
    }
    AppendArgument(*copy, OptimizeOrNil(tested));
    for (int32_t i = 1; i < node.ArgumentCount(); ++i)
      AppendArgument(*copy, OptimizeOrFoldTo(node.Arguments[i], tested));
    return copy;
  }

  TExpTree Function(const TExpToken& node) {
    TExpTree copy = Copy(node);
    const bool caseLists = node.Code == kFuncCase;
    for (const TExpToken* argument : node.Arguments) {
      // The two lists of a CASE are read by the CASE itself, entry by entry:
      // they are never folded as a whole, only their entries are.
      if (caseLists && argument != nullptr && argument->Kind == kTokenFunctionName &&
          (argument->Code == kFuncCaseConditions || argument->Code == kFuncCaseResults)) {
        AppendArgument(*copy, Function(*argument));
      } else {
        AppendArgument(*copy, OptimizeOrFoldToItself(argument));
      }
    }
    return copy;
  }

  const TExpEvalEnvironment& env_;
  const TOptimizeOptions options_;
};

}  // namespace

TExpTree OptimizeExpression(const TExpToken* tree, const TExpEvalEnvironment& env,
                            TOptimizeOptions options) {
  if (tree == nullptr) return nullptr;
  Optimizer optimizer(env, options);
  TExpTree result = optimizer.Optimize(*tree);
  if (result) result->Parent = nullptr;
  return result;
}

TExpTree FoldToConstant(const TExpToken& subtree, const TFoldTargetType& target,
                        const TExpEvalEnvironment& env) {
  // Evaluated on a copy: the caller's tree keeps its values.
  TExpTree work(CopyExpression(&subtree));
  RestorePositions(subtree, *work);
  EvaluateExpression(*work, env);

  TExpTree folded(new TExpToken());
  folded->Kind = kTokenConstantValue;
  folded->Query = subtree.Query;
  folded->Line = subtree.Line;
  folded->Column = subtree.Column;
  folded->AssignValue(*work);
  work.reset();

  // Texts keep their own type and size; values of the target's type stay
  // as they are, and so do those the verifier found the other operand
  // cannot hold.
  // A bare NULL (no type) stays one: typed as a text it would order as the
  // empty text ("Name > NULL" would hold for every non-empty name), while
  // the bare NULL makes every comparison but <> FALSE.
  const bool keep = folded->DataType == kFieldString || folded->DataType == target.DataType ||
                    folded->Overflow != 0 || (folded->IsNull && folded->DataType == 0);
  bool convert = !keep;
  if (convert && !folded->IsNull) {
    if (!ExpValueFitsType(*folded, target.DataType, target.SubType, target.Scale)) {
      // Converting would change the value (clamp or truncate it), so that
      // it could match a value it is not: it stays in its own type.
      folded->Overflow = 1;
      convert = false;
    } else {
      std::array<uint8_t, kBcdSize> converted{};
      const auto bytes = std::span<const uint8_t>(folded->Value.data(),
                                                  static_cast<size_t>(std::clamp(folded->Size, 0, folded->Capacity())));
      const TNumericConversion result = ConvertNumericValue({.DataType = folded->DataType, .Value = bytes},
                                                            {.DataType = target.DataType, .Scale = target.Scale},
                                                            converted);
      if (!result.Converted) {
        convert = false;  // a pair no rule converts: compared by value as it is
      } else if (result.Saturated) {
        folded->Overflow = 1;
        convert = false;
      } else {
        folded->SetDataSize(result.Size);
        std::fill(folded->Value.begin(), folded->Value.end(), uint8_t{0});
        std::memcpy(folded->Value.data(), converted.data(), static_cast<size_t>(result.Size));
      }
    }
  } else if (convert && target.Size > 0) {
    folded->SetDataSize(target.Size);
  }
  if (convert) {
    folded->DataType = target.DataType;
    folded->SubType = target.SubType;
    folded->Scale = target.Scale;
  }

  if (subtree.Kind == kTokenConstantValue && !convert && !subtree.Text.empty()) {
    folded->Text = subtree.Text;  // as the user wrote it
  } else {
    folded->Text = ConstantLiteralText(*folded);
  }
  return folded;
}

}  // namespace korvex
