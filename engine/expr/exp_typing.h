// Type rules of expressions: which field types and subtypes an operand may
// have, what type an operator yields, how the verifier names a rejected set
// in its messages, how long a computed text may become, and whether a
// constant's value survives conversion into the type it is compared with.
//
// The expression verifier (exp_verifier.h) applies these rules to a tree; the
// optimizer and the evaluator use the same tables so that a tree is typed,
// folded and computed by one set of rules. Type and subtype codes are those
// of field_types.h; operator codes those of exp_token.h.
//
// Everything here is a pure function or a constant; safe from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>

#include "engine/expr/exp_token.h"

namespace korvex {

// A set of numbers 0..255: field types, subtypes or node kinds.
class TExpCodeSet {
 public:
  constexpr TExpCodeSet() = default;
  constexpr TExpCodeSet(std::initializer_list<uint8_t> members) {
    for (uint8_t m : members) bits_[m >> 6] |= uint64_t{1} << (m & 63);
  }
  constexpr bool Contains(uint8_t n) const { return (bits_[n >> 6] >> (n & 63)) & 1; }
  constexpr bool Empty() const { return (bits_[0] | bits_[1] | bits_[2] | bits_[3]) == 0; }
  constexpr bool operator==(const TExpCodeSet&) const = default;

 private:
  std::array<uint64_t, 4> bits_{};
};

// What an operand check admits: a node passes when its DataType is in
// `types` and its SubType in `subtypes`; where the caller allows NULL, an
// untyped node (DataType 0, a bare NULL) passes every check.
struct TExpTypeRule {
  TExpCodeSet types;
  TExpCodeSet subtypes;
  constexpr bool operator==(const TExpTypeRule&) const = default;
};

// The type and subtype of one operand, for the result rules.
struct TExpOperandType {
  uint8_t type = 0;
  uint8_t subtype = 0;
};

// The sets that recur in the operand checks. Wide text (subtype 32) is in
// none of them: a WIDECHAR value fails every string check.
namespace exp_rules {
inline constexpr TExpTypeRule kAnyValue{{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 15, 18},
                                        {0, 21, 22, 26, 29, 31, 50}};
inline constexpr TExpTypeRule kString{{1}, {0, 31, 50}};
inline constexpr TExpTypeRule kMemo{{3}, {22}};
inline constexpr TExpTypeRule kStringOrMemo{{1, 3}, {0, 22, 31, 50}};
inline constexpr TExpTypeRule kNumeric{{5, 6, 7, 8, 12, 18}, {0, 21, 29}};
inline constexpr TExpTypeRule kInteger{{5, 6, 12, 18}, {0, 29}};
inline constexpr TExpTypeRule kIntegerOrBoolean{{4, 5, 6, 12, 18}, {0, 29}};
inline constexpr TExpTypeRule kDateOrTimestamp{{2, 11}, {0}};
inline constexpr TExpTypeRule kDateTimeOrTimestamp{{2, 10, 11}, {0}};
inline constexpr TExpTypeRule kBytes{{9, 15}, {0}};
inline constexpr TExpTypeRule kTime{{10}, {0}};
inline constexpr TExpTypeRule kBoolean{{4}, {0}};
inline constexpr TExpTypeRule kBlob{{3}, {0, 22, 26}};
inline constexpr TExpTypeRule kScalar{{1, 2, 5, 6, 7, 8, 10, 11, 12, 18}, {0, 21, 29, 31, 50}};
inline constexpr TExpTypeRule kNumericOrDateTime{{2, 5, 6, 7, 8, 10, 11, 12, 18}, {0, 21, 29}};
// Admits nothing (a BLOB that is no memo compared with anything).
inline constexpr TExpTypeRule kNothing{{}, {}};
}  // namespace exp_rules

// True when the rule admits the type and subtype (NULL handling is the
// caller's: see TExpTypeRule).
inline bool RuleAdmits(const TExpTypeRule& rule, TExpOperandType operand) {
  return rule.types.Contains(operand.type) && rule.subtypes.Contains(operand.subtype);
}

// ---- Operand rules -----------------------------------------------------------------

// The set the left operand of a binary operator must be in; nullopt for
// codes without an operand rule.
std::optional<TExpTypeRule> BinaryLeftOperandRule(uint8_t code);
// The set the right operand must be in, chosen by the left operand's type
// (and, for texts, by the right operand's type); nullopt leaves the right
// operand free.
std::optional<TExpTypeRule> BinaryRightOperandRule(uint8_t code, TExpOperandType left,
                                                   uint8_t rightType);
// Whether two values can stand side by side (COALESCE-like arguments,
// custom-function parameters): the set of the right value given the left
// one; nullopt for "no check". The left value itself must be kAnyValue.
std::optional<TExpTypeRule> ComparableRightRule(TExpOperandType left, uint8_t rightType);
// The set a CAST's value must be in for the target type; nullopt for "no
// check". The target itself must be kAnyValue.
std::optional<TExpTypeRule> CastValueRule(uint8_t targetType);

// ---- Result rules ------------------------------------------------------------------

// NOT gives boolean, a sign its operand's type.
uint8_t UnaryResultType(uint8_t code, uint8_t operandType);
uint8_t UnaryResultSubType(uint8_t code, TExpOperandType operand);
// The result type of a binary operator; 0 when the pair has none.
uint8_t BinaryResultType(uint8_t code, uint8_t leftType, uint8_t rightType);
// Memo for "+" with a BLOB, money for arithmetic with a money operand, else 0.
uint8_t BinaryResultSubType(uint8_t code, TExpOperandType left, TExpOperandType right);
// Bytes a value of a fixed-size type takes in an expression (date, integer,
// time 4; boolean, smallint, word 2; BLOB, float, timestamp, largeint 8;
// BCD 34); nullopt for string, bytes, varbytes and codes that name no type.
std::optional<int32_t> FixedValueSize(uint8_t type);

// ---- Sizes of computed texts ------------------------------------------------------

// The sizes the verifier computes for concatenations, CONCAT and REPEAT
// saturate here. A node's buffer is allocated at the size the verifier gives
// it, and every size above 513 already marks a memo, so a larger size would
// only hold memory: REPEAT('abc' FOR 1000000000) must not take two gigabytes
// before its value is computed (and found too long). These sizes are
// estimates, not bounds: the evaluator sizes each such node to the value it
// computes, which may be longer (up to kExpMaxTextValueSize, exp_evaluator.h).
inline constexpr int32_t kExpMaxVerifiedTextSize = 1 << 20;
// The longest text a CAST yields, terminating zero included (a VARCHAR of
// 512 characters): the size of CAST's conversion work buffer.
inline constexpr int32_t kExpMaxCastTextSize = 513;

// A text size the verifier computes, brought into 1 .. kExpMaxVerifiedTextSize.
int32_t BoundedTextSize(int64_t size);

// ---- Messages ----------------------------------------------------------------------

// The list that names an admitted set in a type error: "NULL" followed by
// the names of the set's members, the last joined with "or", then
// " expression": "NULL, Boolean expression", "NULL, Date, Time, or Timestamp
// expression".
std::string TypeListText(const TExpTypeRule& rule);
// The list that names node kinds in a kind error: "column name",
// "column name, or constant value".
std::string KindListText(const TExpCodeSet& kinds);

// ---- Constants that do not fit -----------------------------------------------------

// Whether the value of `constant` is held exactly by a value of the given
// type, subtype and scale, that is, whether converting it into that type
// (as the optimizer folds a constant into the type of the column it is
// compared with) keeps the value:
//   - integer types (smallint, integer, word, largeint) hold integers within
//     their range; a float or BCD with a fraction, or out of range, does not
//     fit; a boolean does not fit either, because against an integer it
//     stands for "non-zero" rather than for the number 1;
//   - float holds every number except a largeint beyond 53 bits that no
//     double represents;
//   - BCD of scale s holds numbers within the currency range that have at
//     most s decimals;
//   - date holds a timestamp only at midnight.
// A NULL constant, one of the same type (BCD: scale not above the target's)
// and pairs the rules do not convert fit. A value buffer too small for the
// constant's type counts as fitting: there is no value to judge.
bool ExpValueFitsType(const TExpToken& constant, uint8_t type, uint8_t subtype, uint8_t scale);

// The value of an integer-typed node (smallint, integer, word, largeint;
// boolean as 0 or 1) read from its buffer; nullopt for other types or a
// buffer too small for the type.
std::optional<int64_t> ExpIntegerValue(const TExpToken& node);

}  // namespace korvex
