// Hand-built expression trees for the tests of nodes, tree utilities and
// the serialised form, made without the parser so that these tests stand on
// their own. Every builder returns a node the caller (or its parent) owns.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>

#include "engine/expr/exp_token.h"
#include "engine/expr/exp_tree.h"
#include "engine/support/field_types.h"
#include "platform/core/byte_codec.h"

namespace korvex::exp_test {

// Frees the tree it holds when the test ends.
class TreeHolder {
 public:
  explicit TreeHolder(TExpToken* root = nullptr) : root_(root) {}
  ~TreeHolder() { FreeExpression(root_); }
  TreeHolder(const TreeHolder&) = delete;
  TreeHolder& operator=(const TreeHolder&) = delete;
  TExpToken* get() const { return root_; }
  TExpToken*& ref() { return root_; }
  TExpToken* operator->() const { return root_; }

 private:
  TExpToken* root_;
};

inline TExpToken* Node(uint8_t kind, uint8_t code, std::string text, int32_t line = 1, int32_t column = 1) {
  auto* node = new TExpToken();
  node->Kind = kind;
  node->Code = code;
  node->Text = std::move(text);
  node->Line = line;
  node->Column = column;
  return node;
}

inline TExpToken* Integer(int32_t value, int32_t line = 1, int32_t column = 1) {
  TExpToken* node = Node(kTokenConstantValue, 0, std::to_string(value), line, column);
  node->DataType = kFieldInteger;
  node->SetDataSize(4);
  varnis::platform::EncodeFixed32(node->Value.data(), static_cast<uint32_t>(value));
  return node;
}

// A string constant as the parser makes it: Text with the quotes, Size with
// the terminating zero.
inline TExpToken* String(const std::string& value, int32_t line = 1, int32_t column = 1) {
  TExpToken* node = Node(kTokenConstantValue, 0, "'" + value + "'", line, column);
  node->DataType = kFieldString;
  node->SetDataSize(static_cast<int32_t>(value.size()) + 1);
  std::memcpy(node->Value.data(), value.data(), value.size());
  return node;
}

inline TExpToken* Null() {
  TExpToken* node = Node(kTokenConstantValue, 0, "NULL");
  node->IsNull = 1;
  return node;
}

inline TExpToken* Column(const std::string& name, const std::string& table = {}, int32_t line = 1,
                         int32_t column = 1) {
  TExpToken* node = Node(kTokenColumnName, 0, table.empty() ? name : table + "." + name, line, column);
  node->Name = name;
  node->TableName = table;
  return node;
}

inline TExpToken* Unary(uint8_t code, const std::string& text, TExpToken* operand) {
  TExpToken* node = Node(kTokenUnaryOperator, code, text);
  node->Left = operand;
  return node;
}

inline TExpToken* Binary(uint8_t code, const std::string& text, TExpToken* left, TExpToken* right,
                         uint8_t kind = kTokenBinaryOperator) {
  TExpToken* node = Node(kind, code, text);
  node->Left = left;
  node->Right = right;
  if (code <= kOpOr) node->DataType = kFieldBoolean;
  return node;
}

inline TExpToken* WithArguments(TExpToken* node, std::initializer_list<TExpToken*> arguments) {
  int32_t i = 0;
  for (TExpToken* argument : arguments) node->SetArgument(i++, argument);
  return node;
}

inline TExpToken* Extended(uint8_t code, const std::string& text, std::initializer_list<TExpToken*> arguments) {
  return WithArguments(Node(kTokenExtendedBinaryOperator, code, text), arguments);
}

inline TExpToken* Function(uint8_t code, const std::string& text, std::initializer_list<TExpToken*> arguments) {
  return WithArguments(Node(kTokenFunctionName, code, text), arguments);
}

// A tree with every node kind the engine produces (1 to 6 and 8), every
// operand slot, nil argument entries, long and empty texts, a NULL constant
// that still carries value bytes, optimiser marks and a qualified column.
inline TExpToken* KitchenSinkTree() {
  TExpToken* memo = String(std::string(700, 'm'));
  TExpToken* nullWithBytes = Null();
  nullWithBytes->DataType = kFieldInteger;
  nullWithBytes->SetDataSize(4);
  nullWithBytes->Value[0] = 0x5A;
  TExpToken* compare = Binary(kOpEqual, "=", Column("Name"), String("ab"), kTokenCompareOperator);
  compare->PrefixLength = 2;
  compare->CaseInsensitive = 1;
  compare->OptimizeLevel = 2;
  TExpToken* cast = Function(kFuncCast, "CAST", {Column("Price", "Items"), nullptr, nullptr});
  cast->DataType = kFieldString;
  cast->SubType = kSubtypeFixedText;
  cast->SetDataSize(11);
  TExpToken* column = Column("Id");
  column->FieldNo = -3;
  TExpToken* noText = Node(kTokenNone, 0, "");
  TExpToken* conditions = Binary(
      kOpAnd, "AND",
      Binary(kOpOr, "OR", compare, Unary(kOpNot, "NOT", Extended(kOpLike, "LIKE", {Column("A"), String("x%"), String("\\")}))),
      Binary(kOpAnd, "AND", Extended(kOpInList, "IN", {column, Integer(1), Integer(-2), nullWithBytes}),
             Extended(kOpNotBetween, "NOT BETWEEN", {Unary(kOpNegate, "-B", Column("B")), Integer(1), Integer(5)})));
  TExpToken* functions = Function(
      kFuncConcat, "CONCAT",
      {Function(kFuncAllTrim, "TRIM", {String(" "), Column("C")}), cast,
       Function(kFuncExtractYear, "EXTRACT", {Column("D")}), nullptr, memo, noText,
       Function(kFuncPi, "PI", {}),
       Function(kFuncCase, "CASE",
                {Function(kFuncCaseConditions, "", {Binary(kOpGreater, ">", Column("E"), Integer(0))}),
                 Function(kFuncCaseResults, "", {String("pos"), String("")})})});
  return Binary(kOpAnd, "AND", conditions,
                Binary(kOpNotEqual, "<>", functions, Binary(kOpMultiply, "*", Integer(7), Integer(6))));
}

// Clears what the serialised form does not carry, so a model compares equal
// to what was read back (IsSameAs compares TableName).
inline void ClearUncarriedFields(TExpToken* node) {
  if (node == nullptr) return;
  node->TableName.clear();
  ClearUncarriedFields(node->Left);
  ClearUncarriedFields(node->Right);
  for (TExpToken* argument : node->Arguments) ClearUncarriedFields(argument);
}

}  // namespace korvex::exp_test
