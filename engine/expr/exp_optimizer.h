// The expression optimizer: rewrites a verified expression tree once, before
// a filter or an SQL condition is applied, so that per-record evaluation is
// cheaper and the index optimizers of the cursor and of the SQL engine can
// recognise the conditions they answer from an index.
//
// OptimizeExpression folds every subtree that refers to no column into a
// constant, converts the constants compared with an operand into that
// operand's type, and turns text comparisons with a trailing "*" and LIKE
// patterns with only a trailing "%" into compare nodes (kind 3) that compare
// a prefix, or compare without regard to case where the caller or the shape
// UPPER(column) = UPPER(...) asks for it. The small tree predicates and
// rewrites below serve the index optimizers.
//
// What the rewrite keeps true:
//   - The input tree is never changed: folding evaluates a copy of the
//     subtree. The result is a new tree of copies; the caller owns both.
//   - A constant is never brought into a type that cannot hold its value
//     exactly. A constant the verifier marked with `Overflow` is copied as it
//     is; a value folded here that the other operand's type cannot hold
//     (ExpValueFitsType, exp_typing.h) keeps its own type and gets `Overflow`
//     set. So `smallint_col = 100000` and `int_col = 2.9` still match
//     nothing, and no clamped value ever becomes an index key.
//   - Except where the rewrite means to change the answer (a trailing "*"
//     as a wildcard in filters, the caller's case-insensitive option,
//     column-free parts computed once instead of per record, a decimal constant compared with a float column as the
//     nearest float and a float constant compared with a decimal column
//     rounded to ten-thousandths), the optimized tree gives the same result
//     for every record as the tree it was made from.
//   - Every node of the result has its `Parent` set (nil at the root) and
//     keeps the `Line` and `Column` of its model, so evaluation errors point
//     at the text the user wrote.
//   - LIKE '%' (any run of "%" alone) matches no NULL, as record by record:
//     it becomes `value <> NULL`, and NOT LIKE '%' becomes `value = NULL`.
//   - A LIKE pattern becomes a prefix only when its prefix reads the same to
//     the LIKE matcher (like_match.h): an escape character makes the next
//     character literal, whatever it is.
//
// Errors raised while a subtree is folded (a function, a column reader, a
// floating-point fault) propagate unchanged; what was built so far is freed.
//
// Depth: the walks here recurse once per tree level; trees come from the
// parser or the serialised-tree reader, which bound their depth
// (kExpMaxTreeDepth).
//
// Threads: none inside. The input tree, the environment's cursor and the
// result belong to one filter or statement, used by one thread at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "engine/expr/exp_evaluator.h"
#include "engine/expr/exp_parser.h"
#include "engine/expr/exp_token.h"

namespace korvex {

// ---- The rewrite -------------------------------------------------------------------

// The caller's filter options. The SQL engine passes {.NoPartialCompare = true}.
struct TOptimizeOptions {
  // Text comparisons with a string constant ignore case.
  bool CaseInsensitive = false;
  // A trailing "*" in a string constant is an ordinary character, not a
  // wildcard; the comparison compares whole texts.
  bool NoPartialCompare = false;
};

// A new optimized tree for `tree` (nil for nil). `env` is what a folded
// subtree is evaluated with: context, column reader, locale, custom
// functions and the floating-point error code.
TExpTree OptimizeExpression(const TExpToken* tree, const TExpEvalEnvironment& env,
                            TOptimizeOptions options);

// ---- Folding -----------------------------------------------------------------------

// The type a folded value is brought into: that of a reference node (the
// operand the value is compared with, or the subtree itself).
struct TFoldTargetType {
  uint8_t DataType = 0;
  uint8_t SubType = 0;
  int32_t Size = 0;
  uint8_t Scale = 0;

  static TFoldTargetType Of(const TExpToken& reference) {
    return {reference.DataType, reference.SubType, reference.Size, reference.Scale};
  }
};

// A new constant node holding the value of `subtree` (evaluated on a copy
// with `env`), brought into the target type:
//   - a text, or a value already of the target type, keeps its own type,
//     size and scale;
//   - a value marked with `Overflow`, one the target type cannot hold
//     exactly (which also gets `Overflow`), or one of a pair of types that
//     ConvertNumericValue does not convert keeps its own type and value;
//   - otherwise the value is converted and the node takes the target's
//     type, subtype and scale, and the size of the converted value; a typed
//     NULL takes the target's type, subtype, size and scale, a bare NULL
//     (type 0) stays untyped.
// The node's Text is the value written as a literal.
TExpTree FoldToConstant(const TExpToken& subtree, const TFoldTargetType& target,
                        const TExpEvalEnvironment& env);

// ---- Numeric conversion ------------------------------------------------------------

// A stored value (field_types.h) and its type.
struct TNumericSource {
  uint8_t DataType = 0;
  std::span<const uint8_t> Value;
};

struct TNumericTarget {
  uint8_t DataType = 0;
  uint8_t Scale = 0;  // BCD decimal places
};

struct TNumericConversion {
  // False for a pair of types that is not converted (see below), a source
  // buffer too short for its type or an output buffer too short for the
  // target; nothing was written then.
  bool Converted = false;
  // An integer outside the target's range, or a number outside the currency
  // range, was replaced by the nearest bound.
  bool Saturated = false;
  // Bytes written (the target type's stored size).
  int32_t Size = 0;
};

// Converts between the numeric, boolean and date types:
//   date      <- timestamp (the day of the instant, its milliseconds rounded
//                half to even)
//   timestamp <- date (midnight)
//   boolean   <- smallint, integer, word, largeint (non-zero is 1)
//   smallint, integer, word, largeint <- each other, boolean (0 or 1), float
//                and BCD (truncated toward zero), saturating at the bounds
//   float     <- smallint, integer, word, largeint, BCD
//   BCD       <- smallint, integer, word, largeint, float (x 10,000 rounded
//                half to even into the currency form, saturating at its
//                bounds, then written with the target scale)
// A float that is NaN converts to 0 and reports saturation.
TNumericConversion ConvertNumericValue(TNumericSource source, TNumericTarget target,
                                       std::span<uint8_t> out);

// ---- Patterns ----------------------------------------------------------------------

struct TWildcardSyntax {
  char Wildcard = '*';
  std::optional<char> Escape;
};

// Whether a pattern is a literal prefix followed by wildcards only: it is not
// empty and either consists of wildcards alone (when the escape is another
// character), or ends in a wildcard not directly preceded by the escape and
// every other wildcard in it is directly followed by a wildcard or, from the
// third character on, directly preceded by the escape.
bool HasOnlyTrailingWildcard(std::string_view pattern, TWildcardSyntax syntax);

// ---- Tree predicates ---------------------------------------------------------------
// Each walks Left and Right of unary (Left only), binary and compare nodes
// and the arguments of extended-operator and function nodes; nil is false.

// A column node (kind 5).
bool ContainsColumnRef(const TExpToken* node);
// A column node that is not inside an aggregate (SUM .. STDDEV, LIST).
bool ContainsColumnOutsideAggregate(const TExpToken* node);
// A constant node (kind 6).
bool ContainsConstant(const TExpToken* node);
// A NOT; does not look below unary nodes.
bool ContainsNotOperator(const TExpToken* node);
// A TEXTSEARCH call.
bool ContainsTextSearch(const TExpToken* node);
// An aggregate call; does not look into compare nodes.
bool ContainsAggregate(const TExpToken* node);

// True for the aggregate function codes (SUM .. STDDEV, LIST).
bool IsAggregateFunctionCode(uint8_t code);

// ---- Tree rewrites -----------------------------------------------------------------

// > and <, >= and <= exchanged; every other code unchanged.
void MirrorCompareOperator(TExpToken& node);
// Exchanges Left and Right; returns the node.
TExpToken& SwapOperands(TExpToken& node);
// MirrorCompareOperator, then SwapOperands: 5 < x becomes x > 5.
void MirrorComparison(TExpToken& node);
// The operand slot (Left, Right or argument entry) of a's parent that holds
// a takes b, the one of b's parent that holds b takes a, and the two Parent
// links are exchanged. Nodes without a parent holding them are left alone.
void ExchangeSubtrees(TExpToken& a, TExpToken& b);
// root := root AND condition (the condition itself when root is nil): a new
// binary node "AND" of boolean type. The tree at root takes ownership of the
// condition.
void AppendAndCondition(TExpToken*& root, TExpToken* condition);

}  // namespace korvex
