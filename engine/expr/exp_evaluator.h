// The expression evaluator: computes the value of a typed expression tree for
// one record.
//
// Trees come from the parser and the verifier (exp_parser.h, exp_verifier.h):
// before a tree is evaluated every node carries its result type, subtype,
// size and scale, so the evaluator checks no types; it only computes. Filters
// call it for every candidate record, the SQL engine for conditions, select
// lists, joins and updates, and the optimizer to fold column-free subtrees
// into constants. Built-in functions, CAST, EXTRACT, custom functions and the
// per-row step of aggregates are in exp_builtins.h.
//
// Values live in the nodes: every node computes into its own value buffer
// (TExpToken::Value, in the stored form of its DataType) and NULL flag, and
// the operands keep the values they had for this evaluation. Nothing else
// survives from one evaluation to the next. Fixed-size results reuse the
// node's buffer; only texts may grow it, never beyond kExpMaxTextValueSize.
//
// Texts are never cut. A text result of "+" (also written "||"), CONCAT,
// REPLACE or REPEAT is sized to hold its whole value; one that would be
// longer than kExpMaxTextValueSize - 1 characters raises the owner's error
// (`FloatErrorCode`, as for floating-point faults) at the line and column of
// its node, with the message "Text result of REPEAT is longer than
// 2147483646 characters" ("of the + operator" for the operator). The check
// comes before the result is allocated.
//
// NULL rules, in short (the full tables are with the functions below):
//   - AND, OR and NOT test the 16-bit values in the buffers and never yield
//     NULL; a NULL constant's zero buffer counts as FALSE.
//   - Comparisons never yield NULL: NULL = NULL, NULL >= NULL and
//     NULL <= NULL are TRUE; with exactly one NULL operand only <> is TRUE.
//     Ordering two texts (<, >, <=, >=) ignores the flags: a NULL text orders
//     as the empty text.
//   - Arithmetic with a NULL operand is NULL (zero-filled value), except
//     concatenation of two texts, which joins the buffers.
//   - Division and MOD by zero are NULL, not errors.
//
// A constant that the type of the operand it is compared with cannot hold
// (`smallint_col = 100000`, `int_col = 2.9`) is compared by value, never
// clamped: numbers of different types compare exactly (integers in 64 bits,
// floats in extended precision, BCD through the currency form), so such a
// comparison is FALSE for every row and `<>` TRUE. The verifier marks such
// constants with `Overflow`; the evaluator clears `Overflow` on every node it
// computes but leaves the mark on constants, whose value it never changes, so
// the index optimizers can still see it.
//
// Errors. A column node without a column reader raises engine error 11949
// ("Internal error: Column "<name>" specified illegally"). Floating-point
// faults that Linux does not trap are detected here explicitly: an operation
// whose finite operands give an infinite result (overflow), a NaN result
// (invalid operation), or a result outside the 64-bit currency or integer
// range raises the engine error `FloatErrorCode` of the environment with the
// message "Floating point overflow" or "Invalid floating point operation" and
// the line and column of the node. Integer arithmetic never wraps: "+", "-",
// "*" and unary minus whose exact result does not fit the node's type
// (integer times integer beyond 32 bits, a date beyond its 32-bit day count,
// the negation of the smallest value) raise the same error with the message
// "Integer overflow". Errors of the column reader, of a
// sub-query and of functions (other than those exp_builtins.h turns into
// NULL) pass through unchanged; the tree then keeps what was computed so far.
//
// Depth: the evaluator recurses once per tree level. The parser and the
// reader of serialised trees never build trees deeper than kExpMaxTreeDepth
// (exp_token.h); callers that build trees of their own keep to that bound.
//
// Threads: all intermediate state lives in the nodes of the tree being
// evaluated. A tree is evaluated by one thread at a time (its owner: a filter
// or a statement); separate trees may be evaluated concurrently.
#pragma once

#include <cstdint>
#include <limits>
#include <string_view>

#include "engine/support/engine_error.h"
#include "engine/expr/exp_token.h"
#include "engine/support/field_types.h"

namespace korvex {

// The largest size of a text value, its terminating zero included: the
// widest a node's signed 32-bit Size holds, so the longest text is one
// character shorter. A memo reaches an expression as a text of its length + 1
// (the column reader's rule below), so a memo of the longest BLOB length
// (kMaxBlobLength) has no text size at all: the longest memo that reads back
// as text has kMaxBlobLength - 1 characters, and every such memo fits here.
inline constexpr int32_t kExpMaxTextValueSize = std::numeric_limits<int32_t>::max();
static_assert(int64_t{kExpMaxTextValueSize} - 1 >= kMaxBlobLength - 1,
              "every memo that reads back as text must fit a text result");

class TExpCustomFunctionService;  // exp_builtins.h

// Fills a column node with the column's current value: the value in the
// stored form of the node's type, the size of a text (length + 1), the NULL
// flag, and the node's `Source` (the cursor or source table the column
// belongs to). `context` and `record` are the environment's, unchanged. The
// engine's records hold zero bytes for NULL, so its reader delivers a NULL
// text as the empty text and a NULL number as 0. A memo too long for a text
// size (kExpMaxTextValueSize - 1 characters) is refused with an error, never
// cut. May raise; the error propagates to the evaluator's caller.
using TExpColumnReader = void (*)(void* context, const void* record, TExpToken& column);

// Everything one evaluation needs besides the tree. Fill it with designated
// initialisers: {.Record = buffer, .Context = cursor, .ColumnReader = ...}.
// Pointers are borrowed for the duration of the call.
struct TExpEvalEnvironment {
  // The caller's record buffer, handed to the column reader untouched.
  const void* Record = nullptr;
  // The cursor or statement, handed to the column reader.
  void* Context = nullptr;
  // May be absent; a tree with a column node then raises error 11949.
  TExpColumnReader ColumnReader = nullptr;
  // Windows locale id for text comparison, case mapping and LIKE
  // (0 = bytewise rules).
  uint32_t LocaleId = 0;
  // The engine's custom functions; absent: every custom function call is NULL.
  TExpCustomFunctionService* CustomFunctions = nullptr;
  // How a floating-point fault or a text result beyond the bound is
  // reported: the owner's error code (filters KORVEX_INVALIDFILTER with their
  // table name, SQL statements KORVEX_SQLEXEC) and the table the expression
  // belongs to.
  uint16_t FloatErrorCode = KORVEX_SQLEXEC;
  std::string_view TableName = {};
  // The bound of text results, as a value size (terminating zero included).
  // The engine leaves it at kExpMaxTextValueSize; tests lower it to reach the
  // bound with short texts. A value outside 1 .. kExpMaxTextValueSize counts
  // as kExpMaxTextValueSize.
  int32_t MaxTextValueSize = kExpMaxTextValueSize;
};

// How EvaluatePartialCompare compares two texts.
struct TTextCompareMode {
  // Leading characters compared; 0 compares the whole texts.
  int32_t PrefixLength = 0;
  bool IgnoreCase = false;
};

// Computes the subtree rooted at `node`, operands first, into the nodes'
// value buffers and NULL flags. Every computed node whose type is boolean is
// left holding 0 or 1.
void EvaluateExpression(TExpToken& node, const TExpEvalEnvironment& env);

// NOT, unary minus and unary plus of an already computed operand, written
// into `result` in the operand's type. A NULL operand makes a sign's result
// NULL (its buffer left as it was); NOT ignores the flag.
void EvaluateUnaryOperator(uint8_t code, const TExpToken& operand, TExpToken& result,
                           const TExpEvalEnvironment& env);

// The comparisons, AND, OR, "+" (also concatenation of two texts; the
// result is sized to left size + right size - 1, or to its value when that
// size cannot hold it or is beyond the bound), "-", "*", "/" and MOD of two
// computed operands, written into `result` in the stored form of result's
// DataType. A pair of operand types the verifier does not admit
// computes nothing: `result` keeps its previous value.
void EvaluateBinaryOperator(uint8_t code, const TExpToken& left, const TExpToken& right,
                            TExpToken& result, const TExpEvalEnvironment& env);

// "=" (code 3) or "<>" (code 4) of two texts, comparing at most
// mode.PrefixLength leading characters and ignoring case on request; the
// NULL rules of "=" and "<>" apply first. Other codes compute nothing.
void EvaluatePartialCompare(uint8_t code, TTextCompareMode mode, const TExpToken& left,
                            const TExpToken& right, TExpToken& result, uint32_t localeId);

// -1, 0 or 1 by the sign of n.
inline int32_t SignOf(int32_t n) { return n < 0 ? -1 : (n > 0 ? 1 : 0); }

}  // namespace korvex
