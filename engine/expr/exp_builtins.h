// Built-in functions of the expression language: how each function node
// (kind 8) of a typed tree is computed, including CAST, EXTRACT, the
// conditionals, the text-index and table-value functions, custom functions
// registered with the engine, and the per-row step of aggregates.
//
// The evaluator (exp_evaluator.h) dispatches every function node here with
// its environment. Result types and sizes were set by the parser and the
// verifier; each function writes its value in the stored form of the node's
// type. Argument rules shared by many functions:
//   - integer rule (start, count, n): NumericValueToInteger;
//   - floating rule (math functions): NumericValueToFloat;
//   - text results of length 0 are NULL where a function says "empty gives
//     NULL" (SUBSTRING, REPLACE, the TRIM forms, LEFT, RIGHT, REPEAT).
// Text functions read a NULL text as the empty text in its buffer.
//
// Bounds. No text result grows beyond kExpMaxTextValueSize (exp_evaluator.h):
// LEFT and RIGHT take at most what the text holds, and a negative count
// counts as 0. REPEAT, REPLACE and CONCAT are sized to hold their whole value;
// a value longer than the bound raises the owner's error naming the function
// (exp_evaluator.h), before anything is allocated for it. CAST converts
// through a 513-byte work buffer; a source text longer than that is cut to
// 512 characters first.
// Nothing is ever written beyond a node's value buffer.
//
// Floating point. ACOS, ASIN, COT, EXP, LOG and LOG10 give NULL for an
// argument outside their domain, a division by zero or an overflow. Every
// other function raises the engine's floating-point error for such a fault
// (see exp_evaluator.h), for example SQRT(-1), POWER(0, -1), CEILING of a
// value beyond the 64-bit range.
//
// What the engine supplies:
//   - Cursors and SQL source tables that TEXTSEARCH, TEXTOCCURS, LASTAUTOINC
//     and IDENT_CURRENT reach implement TExpCursorServices besides
//     TExpValueSource; the function finds it through the `Source` of the
//     column argument (text index) or of the function node (table values).
//     A source that does not implement it counts as no source.
//   - The custom-function table reaches the evaluator as a
//     TExpCustomFunctionService in the environment.
//
// Threads: as exp_evaluator.h. The random generator of RAND is the
// process's one and may be used from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/expr/exp_evaluator.h"
#include "engine/expr/exp_token.h"

namespace korvex {

// ---- What the engine's cursors provide ---------------------------------------------

// Implemented by the engine's cursor (and by an SQL source table, which
// answers for its cursor). Calls may raise engine errors; they propagate.
class TExpCursorServices {
 public:
  virtual ~TExpCursorServices() = default;

  // The name of the cursor's table (custom-function parameter names).
  virtual std::string SourceTableName() const = 0;
  // TEXTSEARCH: true when every word of `searchText` occurs in `columnText`
  // by the full-text rules of the field `fieldNo` (named `fieldName`).
  virtual bool TextSearch(int16_t fieldNo, std::string_view fieldName, std::string_view searchText,
                          std::string_view columnText) = 0;
  // TEXTOCCURS: how often the words of `searchText` occur in `columnText`.
  virtual uint32_t TextOccurs(int16_t fieldNo, std::string_view fieldName,
                              std::string_view searchText, std::string_view columnText) = 0;
  // LASTAUTOINC / IDENT_CURRENT: the table's last auto-increment value.
  virtual int32_t GetLastAutoInc() = 0;
};

// ---- Custom functions ----------------------------------------------------------------

// Largest number of parameter descriptors a call may carry.
inline constexpr int32_t kCustomFunctionDescriptorLimit = 1023;
// Bytes of one parameter descriptor (the engine's field descriptor).
inline constexpr size_t kParamDescriptorSize = 768;
// Items of a parameter descriptor that a call fills (offsets within the 768
// bytes, little-endian); every other byte is zero. The offsets are those of
// the engine's field descriptor.
inline constexpr size_t kParamDescNumberOffset = 0;     // u16 parameter number, from 1
inline constexpr size_t kParamDescNameOffset = 2;       // length byte + up to 60 characters
inline constexpr size_t kParamDescTypeOffset = 164;     // u8 type code
inline constexpr size_t kParamDescSubtypeOffset = 165;  // u8 subtype
inline constexpr size_t kParamDescSizeOffset = 169;     // u16 value size (record-field form)
inline constexpr size_t kParamDescScaleOffset = 171;    // u8 scale
inline constexpr size_t kParamDescSlotOffset = 172;     // u16 offset of the slot in the values
inline constexpr size_t kParamNameMaxLength = 60;

// One call of a custom function as the evaluator builds it.
//
// ParamValues holds one slot per parameter, in order from offset 0: a flag
// byte (1 when the parameter has a value) followed by the value in its
// record-field form (TExpToken::GetFieldValue). A text longer than 512
// characters or a BLOB travels as a memo: its slot holds the 32-bit length
// and a 32-bit reference of 0, because a 32-bit field cannot hold an address
// here; its bytes are ParamMemoBytes[i] instead (empty for other parameters).
struct TExpCustomFunctionCall {
  std::string_view Name{};  // upper-cased
  int32_t ParamCount = 0;
  std::span<const uint8_t> ParamDescriptors{};  // ParamCount x 768 bytes
  int32_t DescriptorLimit = kCustomFunctionDescriptorLimit;
  std::span<const uint8_t> ParamValues{};
  std::span<const std::span<const uint8_t>> ParamMemoBytes{};
  uint8_t ResultType = 0;
};

// The engine's custom-function table as the evaluator sees it.
class TExpCustomFunctionService {
 public:
  virtual ~TExpCustomFunctionService() = default;
  // The parameter count of the function registered under `name` (compared
  // without regard to case), or nullopt when there is none.
  virtual std::optional<int32_t> FindFunction(std::string_view name) = 0;
  // Runs the call; the result bytes in the stored form of the result type,
  // or nullopt for NULL. May raise: the evaluator then makes the result NULL.
  virtual std::optional<std::vector<uint8_t>> CallFunction(const TExpCustomFunctionCall& call) = 0;
};

// ---- Evaluation ------------------------------------------------------------------

// Computes a function node (kind 8) by its code; called by
// EvaluateExpression. Codes without a rule (103, 104, unassigned codes)
// compute nothing.
void EvaluateFunction(TExpToken& node, const TExpEvalEnvironment& env);

// Writes the value of `source` (already computed) into `node`, converted to
// node's type, size and scale: NULL stays NULL (zero-filled), BLOBs are
// copied, everything else goes through ConvertFieldValue; a value that does
// not convert gives NULL. Also used by IF, IFNULL, COALESCE and CASE.
void EvaluateCast(TExpToken& node, const TExpToken& source);

// The date or time part that `function`'s code (YEAR .. MSECOND) names, of
// the already computed `value`, written into `function` as a 32-bit integer.
void EvaluateExtract(const TExpToken& value, TExpToken& function);

// A custom-function call (code 98): arguments evaluated in order, parameter
// block built, the engine's function called; NULL when there is no such
// function, no service, or the call raises.
void EvaluateCustomFunction(TExpToken& node, const TExpEvalEnvironment& env);

// ---- Argument rules --------------------------------------------------------------

// A stored number as extended floating point: smallint, integer, word,
// largeint and float exactly, BCD as its currency / 10,000, any other type
// (or a value too short for its type) as 0.
long double NumericValueToFloat(uint8_t type, std::span<const uint8_t> value);
// A stored number as a 32-bit integer: smallint, word and integer as they
// are, largeint saturated to the 32-bit range, any other type as 0.
int32_t NumericValueToInteger(uint8_t type, std::span<const uint8_t> value);

// The aggregate code of a name, without regard to case: SUM 21, RUNSUM 22,
// COUNT 23, MIN 24, MAX 25, AVG 26, STDDEV 27, LIST 109; 0 for any other.
uint8_t AggregateFunctionCode(std::string_view name);

// Seeds the process's generator of RAND. The engine calls it when it starts;
// before that the generator is seeded from the system's random source.
void SeedRandomGenerator(uint64_t seed);

}  // namespace korvex
