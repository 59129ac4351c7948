// The expression verifier: checks a parsed expression tree before it is used
// and gives every node its final data type, subtype, size and scale.
//
// It resolves column names through a resolver its owner supplies, turns date
// and time literals written as strings into real date and time values where
// they meet a date or time operand, rewrites a bare boolean or integer value
// that stands as a condition into a comparison with TRUE, and rejects
// operands of the wrong type with messages that list the types that would
// have been accepted ("Expected NULL, Boolean expression but instead found x
// in filter expression"). The rules for operators and the type tables are in
// exp_typing.h; the rules per function code live with the verifier.
//
// Every failed check raises EKORVEXEngineError at once with the verifier's
// error code (10051 filters, 11949 SQL), database and table names, the
// message (cut to 255 characters) and the line and column of the offending
// node. A verification that raises leaves the nodes visited so far retyped;
// the caller discards the tree.
//
// Trees from a remote peer reach the verifier too. It never trusts a node's
// shape: a missing operand or argument is reported as "Expected expression
// but instead found <text>", and values are read only within their buffers.
//
// Constants that the compared operand's type cannot hold
// -------------------------------------------------------
// A comparison such as `smallint_col = 100000` or `int_col = 2.9` must match
// nothing; converting the constant into the column's type (100000 saturated
// to 32767, 2.9 truncated to 2) would make it match a different value. The
// verifier therefore decides this for every comparison it types (=, <>, <,
// >, <=, >=; each element of IN (...) and each bound of BETWEEN against the
// tested value; the tested value of IN (SELECT ...) against the sub-query's
// column; the comparison with TRUE that MakeBooleanCondition builds):
//
//   When one side is a constant whose value the other side's type cannot
//   hold exactly (ExpValueFitsType in exp_typing.h), the constant keeps its
//   own type, size and value, and its `Overflow` is set to 1.
//
// What the later stages do with it:
//   - Optimizer: a constant with `Overflow` set is never converted into the
//     type of the operand it is compared with; it is copied as it is. When
//     folding a column-free subtree the optimizer applies the same test
//     (ExpValueFitsType) to the folded value and, when it fails, keeps the
//     value in its own type and sets `Overflow` the same way.
//   - Evaluator: nothing special. A number compared with a number of another
//     type is compared by value (two integer types exactly, with a float in
//     extended precision, with a BCD through the currency form), and an
//     integer compared with a boolean by truth value, so `smallint_col =
//     100000` and `int_col = 2.9` are FALSE for every row, `<>` TRUE, and the
//     ordering comparisons give the mathematically right answer
//     (`int_col < 2.9` holds for 2). Clearing `Overflow` at the start of an
//     evaluation does no harm, because the flag has served its purpose once
//     the tree is optimized.
//   - Index optimizers (cursor ranges, SQL joins): a constant with `Overflow`
//     set cannot be turned into a key of the column; `=` with it selects no
//     record and the other comparisons must not be answered from a key made
//     of a clamped value.
//
// Sizes: the sizes the verifier computes for concatenation, CONCAT and
// REPEAT saturate at kExpMaxVerifiedTextSize (the evaluator sizes such a node
// to its value again; exp_typing.h), a REPEAT count below 0 counts as
// 0, and CAST to a text never yields more than kExpMaxCastTextSize bytes, the
// size of CAST's conversion work buffer.
//
// Ownership: the verifier borrows its owner, the resolver data and the
// trees it verifies. It keeps no state between calls besides what its owner
// sets (error code, names, context text, resolver, custom-function lookup).
//
// Threads: none inside. Each cursor and statement has its own verifier and
// uses it from one thread at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/expr/exp_token.h"
#include "engine/expr/exp_typing.h"

namespace korvex {

// Whether an untyped NULL (a node of type 0) passes the operand checks.
enum class AllowNull : bool { kNo = false, kYes = true };
// Whether a bare boolean or integer value standing as a condition is turned
// into a comparison with TRUE.
enum class MakeConditions : bool { kNo = false, kYes = true };

// Resolves one column node: finds the column by `Name` (and `TableName`
// where qualified names are supported) and, when found, sets `FieldNo`,
// `DataType`, `SubType`, `Size` (through SetDataSize) and `Scale`, may set
// `Source`, and returns true; returns false when there is no such column.
// `resolverData` is the filtered cursor or the query whose columns are
// resolved.
using TExpColumnResolver = std::function<bool(TExpQueryOwner* resolverData, TExpToken& column)>;

// The declared parameters (type and subtype, in order) of the custom
// function registered under `name` (compared without regard to case), or
// nullopt when no such function is registered any more.
using TExpCustomFunctionLookup =
    std::function<std::optional<std::vector<TExpOperandType>>(std::string_view name)>;

class TExpressionVerifier {
 public:
  // `owner`: the cursor or query statement that owns the verifier; borrowed,
  // never used by the verifier itself. A new verifier reports with code
  // 10051 and the context text "filter expression" until its owner sets
  // others.
  explicit TExpressionVerifier(void* owner);

  TExpressionVerifier(const TExpressionVerifier&) = delete;
  TExpressionVerifier& operator=(const TExpressionVerifier&) = delete;

  void* Owner() const { return owner_; }

  // ---- What the owner sets before each use ----
  void SetErrorCode(uint16_t code) { errorCode_ = code; }
  uint16_t ErrorCode() const { return errorCode_; }
  void SetDatabaseName(std::string_view name) { databaseName_ = ShortText(name); }
  void SetTableName(std::string_view name) { tableName_ = ShortText(name); }
  // The words ending each message: "filter expression", "SELECT SQL
  // statement", ...
  void SetContextText(std::string_view text) { contextText_ = ShortText(text); }
  const std::string& ContextText() const { return contextText_; }
  // Without a resolver, column nodes are left as they are.
  void SetColumnResolver(TExpQueryOwner* resolverData, TExpColumnResolver resolver);
  TExpQueryOwner* ResolverData() const { return resolverData_; }
  // Without a lookup, custom-function calls are left unverified, as for a
  // function that is no longer registered.
  void SetCustomFunctionLookup(TExpCustomFunctionLookup lookup) { functionLookup_ = std::move(lookup); }

  // ---- Verification ----

  // Verifies the whole tree (nil does nothing). Filters pass kYes for both.
  void Verify(TExpToken* root, MakeConditions makeConditions, AllowNull allowNull);
  // Sets the node's Parent and verifies it with its operands and arguments.
  void VerifyToken(TExpToken& node, TExpToken* parent, AllowNull allowNull,
                   MakeConditions makeConditions);

  // ---- Checks (each raises on failure) ----

  void CheckType(const TExpToken& node, const TExpTypeRule& rule, AllowNull allowNull);
  // A string node must be a plain, fixed or GUID string; any other node a memo.
  void CheckStringOperand(const TExpToken& node, AllowNull allowNull);
  void CheckBlobOperand(const TExpToken& node, AllowNull allowNull);
  void CheckScalarOperand(const TExpToken& node, AllowNull allowNull);
  void CheckIntegerOrBooleanOperand(const TExpToken& node, AllowNull allowNull);
  void CheckNumericOperand(const TExpToken& node, AllowNull allowNull);
  void CheckNumericOrDateTimeOperand(const TExpToken& node, AllowNull allowNull);
  void CheckIntegerOperand(const TExpToken& node, AllowNull allowNull);
  void CheckDateTimeOperand(const TExpToken& node, AllowNull allowNull);

  void CheckUnaryOperand(uint8_t code, const TExpToken& operand, AllowNull allowNull);
  void CheckBinaryOperands(uint8_t code, const TExpToken& left, const TExpToken& right,
                           AllowNull allowNull);
  // Whether two values can stand side by side (COALESCE-like arguments,
  // custom-function parameters); the SQL engine uses it for its own checks.
  void CheckComparable(const TExpToken& left, const TExpToken& right, AllowNull allowNull);
  // Whether `value` can be cast to the type of `target` (a CAST node).
  void CheckArgumentFits(const TExpToken& value, const TExpToken& target, AllowNull allowNull);

  void CheckColumnToken(const TExpToken& node);
  void CheckConstantToken(const TExpToken& node);
  void CheckColumnOrConstantToken(const TExpToken& node);

  // ---- Rewrites ----

  // When `target` is a date, time or timestamp and `constant` a string
  // constant, converts the literal in place into the target's type; raises
  // the type error naming Date, Time and Timestamp when it does not convert.
  void CoerceDateTimeConstant(const TExpToken& target, TExpToken& constant);
  // Turns a boolean or integer node that stands as a condition (no parent,
  // or a parent NOT, AND or OR) into "node = TRUE" in place.
  void MakeBooleanCondition(TExpToken& node, MakeConditions makeConditions);
  // Sizes a CAST node (or an SQL type declaration held in a node) by its
  // DataType and its length and scale arguments; raises the length and scale
  // errors.
  void SetCastSize(TExpToken& node);
  // The common rule of IF, IFNULL, NULLIF, COALESCE and CASE results:
  // arguments firstIndex .. argumentCount - 1 (all when argumentCount is
  // nullopt) must not all be NULL constants, neighbours must be comparable,
  // and the node takes the type of the widest.
  void VerifyNullableArguments(TExpToken& node, std::string_view name, int32_t firstIndex,
                               MakeConditions makeConditions,
                               std::optional<int32_t> argumentCount = std::nullopt);

  // ---- Errors (each raises and does not return) ----

  [[noreturn]] void RaiseExpectedType(const TExpToken& node, const TExpTypeRule& rule);
  [[noreturn]] void RaiseExpectedAt(const TExpToken& node, std::string_view what);
  [[noreturn]] void RaiseExpectedKind(const TExpToken& node, const TExpCodeSet& kinds);
  [[noreturn]] void RaiseErrorAt(int32_t line, int32_t column, std::string_view message);
  // Reported at the last-positioned node of the subtree.
  [[noreturn]] void RaiseErrorAtToken(TExpToken& node, std::string_view message);

 private:
  static std::string ShortText(std::string_view text);

  void VerifyUnary(TExpToken& node, AllowNull allowNull, MakeConditions makeConditions);
  void VerifyBinary(TExpToken& node, AllowNull allowNull, MakeConditions makeConditions);
  void VerifyExtended(TExpToken& node, AllowNull allowNull, MakeConditions makeConditions);
  void VerifyColumn(TExpToken& node, MakeConditions makeConditions);
  void VerifyFunction(TExpToken& node, AllowNull allowNull, MakeConditions makeConditions);
  void VerifyCustomFunction(TExpToken& node, AllowNull allowNull, MakeConditions makeConditions);
  void BindAutoIncSource(TExpToken& node, const TExpToken& tableName);

  // The operand or argument a rule needs; raises "Expected expression" when
  // the tree lacks it.
  TExpToken& Operand(TExpToken& node, TExpToken* operand);
  TExpToken& Argument(TExpToken& node, int32_t index);
  // Verifies every argument that is present, with the node as parent.
  void VerifyArguments(TExpToken& node, AllowNull allowNull, MakeConditions makeConditions);
  // Marks `constant` (when it is one) whose value `other`'s type cannot hold.
  static void MarkConstantThatDoesNotFit(const TExpToken& other, TExpToken& constant);
  static void MarkUnfitConstants(TExpToken& a, TExpToken& b);

  void* owner_;
  uint16_t errorCode_;
  std::string databaseName_;
  std::string tableName_;
  std::string contextText_;
  TExpQueryOwner* resolverData_ = nullptr;
  TExpColumnResolver resolver_;
  TExpCustomFunctionLookup functionLookup_;
};

}  // namespace korvex
