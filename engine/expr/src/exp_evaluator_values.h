// Reading and writing node values for the evaluator and the built-in
// functions: the stored forms of field_types.h on a node's value buffer, the
// NULL result, texts as views of their buffers, and the explicit checks for
// the floating-point faults that Linux does not trap.
//
// Every read is bounded by the node's buffer: a value too short for its type
// (a malformed tree from outside) reads as 0, never beyond the buffer. Every
// write first makes the buffer large enough for the width it writes, without
// changing the node's Size.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/expr/exp_evaluator.h"
#include "engine/expr/exp_token.h"
#include "engine/support/field_types.h"

namespace korvex::exp_eval {

// ---- Type groups -------------------------------------------------------------------

inline bool IsTextType(uint8_t t) { return t == kFieldString || t == kFieldBlob; }
// smallint, integer, word: computed in 32 bits.
inline bool IsSmallIntegerType(uint8_t t) {
  return t == kFieldSmallInt || t == kFieldInteger || t == kFieldWord;
}
inline bool IsIntegerType(uint8_t t) { return IsSmallIntegerType(t) || t == kFieldLargeInt; }
inline bool IsNumberType(uint8_t t) {
  return IsIntegerType(t) || t == kFieldFloat || t == kFieldBcd;
}

// ---- Buffers -----------------------------------------------------------------------

// Grows the buffer to at least n bytes; never shrinks it, never changes Size.
void EnsureCapacity(TExpToken& node, int32_t n);
// The node's Size limited to its buffer (0 for a negative Size).
int32_t UsableSize(const TExpToken& node);
// Zero-fills the value over its size and sets the NULL flag.
void SetNullResult(TExpToken& node);

// ---- Reads (0 when the buffer is too short) ------------------------------------------

uint16_t Word16Of(const TExpToken& node);  // the first 16 bits: booleans, NOT, AND, OR, IF
int32_t Int32Of(const TExpToken& node);    // dates, times, integers
double DoubleOf(const TExpToken& node);    // floats, timestamps
// The value of an integer type (smallint sign-extended, word zero-extended;
// boolean as its 16 bits, date and time as 32-bit); 0 for other types.
int64_t IntegerValueOf(const TExpToken& node);
// The currency form of a BCD value.
Currency CurrencyOf(const TExpToken& node);
// A number of any number type in extended precision (BCD as currency /
// 10,000); 0 for other types.
long double NumberOf(const TExpToken& node);
// True when a number of any number type is 0.
bool IsZeroNumber(const TExpToken& node);

// ---- Writes (clear the NULL flag) ------------------------------------------------------

void WriteBoolean(TExpToken& node, bool value);
void WriteInt16(TExpToken& node, uint16_t value);
void WriteInt32(TExpToken& node, uint32_t value);
void WriteInt64(TExpToken& node, uint64_t value);
void WriteDouble(TExpToken& node, double value);
void WriteBcd(TExpToken& node, Currency value, uint8_t scale);

// A computed value stored in the form of the node's DataType: integers
// wrap into 16 and 32 bits, floats become doubles, BCD takes the node's
// Scale. A type the value cannot go to is left alone.
void StoreInteger(TExpToken& node, int64_t value, const TExpEvalEnvironment& env);
void StoreFloat(TExpToken& node, long double value, const TExpEvalEnvironment& env);
void StoreCurrency(TExpToken& node, Currency value, const TExpEvalEnvironment& env);

// ---- Texts -------------------------------------------------------------------------

// The text in a node's buffer: up to its first zero byte, within its Size.
std::string_view TextOf(const TExpToken& node);

// A text of a node as a zero-terminated string for the routines that need
// one: the node's own buffer when the text is terminated inside it, a copy
// otherwise.
class TerminatedText {
 public:
  explicit TerminatedText(const TExpToken& node);
  TerminatedText(const TerminatedText&) = delete;
  TerminatedText& operator=(const TerminatedText&) = delete;
  const char* c_str() const { return text_; }

 private:
  std::string copy_;
  const char* text_;
};

// Sizes the node to hold `text`, a part of a value the tree already holds,
// and writes it with its terminating zero; clears the NULL flag.
void SetTextResult(TExpToken& node, std::string_view text);

// The size of a text result of `length` characters whose operation's rule
// gives `ruleSize` (REPEAT: n x (argument size - 1) + 1; concatenation: the
// two sizes - 1): the rule's size when it holds the text and is within both
// the bound and kExpMaxVerifiedTextSize; otherwise length + 1 (a larger rule
// size would only hold memory the value never uses). A text longer than
// the bound (env.MaxTextValueSize - 1 characters) raises the owner's error
// at `at`, naming `operation` ("REPEAT", "the + operator"). Call it before
// writing the result: nothing is allocated for a text that is too long.
int32_t TextResultSize(int64_t ruleSize, int64_t length, const TExpEvalEnvironment& env,
                       const TExpToken& at, std::string_view operation);
// Concatenates the texts in the buffers of `left` and `right` (NULL flags
// ignored) into `result`, sized by TextResultSize to the two sizes - 1 (a
// bare NULL of size 0 counting as the empty text); clears the NULL flag.
void ConcatenateTexts(const TExpToken& left, const TExpToken& right, TExpToken& result,
                      const TExpEvalEnvironment& env, std::string_view operation);
// The empty-text rule: a text result of length 0 is NULL.
void NullWhenEmpty(TExpToken& node);

// ---- Floating-point faults ---------------------------------------------------------------

// The faults of computed numbers; an integer result beyond its type is
// reported the same way as the floating-point ones.
enum class FloatFault : uint8_t { kInvalidOperation, kOverflow, kZeroDivide, kIntegerOverflow };

// Raises env.FloatErrorCode at the node's position with the fault's message.
[[noreturn]] void RaiseFloatFault(const TExpEvalEnvironment& env, const TExpToken& at,
                                  FloatFault fault);

// A computed result as a double, checked: NaN from operands that were not
// NaN is an invalid operation, an infinity from finite operands an overflow.
// A NaN operand passes through quietly, as it did on the machines the
// engine came from.
double CheckedDouble(long double result, long double a, long double b,
                     const TExpEvalEnvironment& env, const TExpToken& at);
// The result rounded to a whole number (halves to even) as currency; outside
// the 64-bit range, or NaN, an invalid operation.
Currency CheckedCurrency(long double result, const TExpEvalEnvironment& env, const TExpToken& at);
// The value cut toward zero to a 64-bit integer; outside the range, or NaN,
// an invalid operation.
int64_t CheckedTruncate(long double value, const TExpEvalEnvironment& env, const TExpToken& at);

}  // namespace korvex::exp_eval
