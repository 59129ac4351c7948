// Test fixture of the expression verifier: a fake cursor whose columns cover
// every type and subtype, its column resolver, and a parser to write the
// trees as text. Hand-built nodes serve where a tree must have a shape the
// parser never makes.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/support/engine_error.h"
#include "engine/expr/exp_parser.h"
#include "engine/expr/exp_tree.h"
#include "engine/expr/exp_verifier.h"
#include "engine/support/field_types.h"
#include "engine/support/locale.h"

namespace korvex::exp_verifier_test {

struct ColumnDef {
  const char* name;
  uint8_t type;
  uint8_t subtype;
  int32_t size;
  uint8_t scale;
};

// The filtered cursor of the tests. Field numbers are positions from 1.
inline const std::vector<ColumnDef>& TestColumns() {
  static const std::vector<ColumnDef> columns = {
      {"Name", kFieldString, 0, 21, 0},          {"Code", kFieldString, 0, 11, 0},
      {"Fixed", kFieldString, 31, 11, 0},        {"Wide", kFieldString, 32, 21, 0},
      {"Guid", kFieldString, 50, 39, 0},         {"Notes", kFieldBlob, 22, 8, 0},
      {"Picture", kFieldBlob, 26, 8, 0},         {"Data", kFieldBlob, 0, 8, 0},
      {"Active", kFieldBoolean, 0, 2, 0},        {"Small", kFieldSmallInt, 0, 2, 0},
      {"Qty", kFieldInteger, 0, 4, 0},           {"Id", kFieldInteger, 29, 4, 0},
      {"Count16", kFieldWord, 0, 2, 0},          {"Big", kFieldLargeInt, 0, 8, 0},
      {"Price", kFieldFloat, 0, 8, 0},           {"Cash", kFieldFloat, 21, 8, 0},
      {"Amount", kFieldBcd, 0, 34, 2},           {"Amount4", kFieldBcd, 0, 34, 4},
      {"OrderDate", kFieldDate, 0, 4, 0},        {"StartTime", kFieldTime, 0, 4, 0},
      {"Stamp", kFieldTimestamp, 0, 8, 0},       {"Raw", kFieldBytes, 0, 16, 0},
      {"VarRaw", kFieldVarBytes, 0, 16, 0},
  };
  return columns;
}

class FakeCursor : public TExpQueryOwner {};

// The cursor's resolver: finds the column by name without regard to case.
inline bool ResolveTestColumn(TExpQueryOwner* data, TExpToken& column) {
  EXPECT_NE(dynamic_cast<FakeCursor*>(data), nullptr);
  const auto& columns = TestColumns();
  for (size_t i = 0; i < columns.size(); ++i) {
    const ColumnDef& def = columns[i];
    if (CompareShortText(def.name, column.Name) != 0) continue;
    column.FieldNo = static_cast<int16_t>(i + 1);
    column.TableName.clear();
    column.DataType = def.type;
    column.SubType = def.subtype;
    column.SetDataSize(def.size);
    column.Scale = def.scale;
    return true;
  }
  return false;
}

inline TExpToken* NewNode(uint8_t kind, uint8_t code, std::string text) {
  auto* node = new TExpToken();
  node->Kind = kind;
  node->Code = code;
  node->Text = std::move(text);
  node->Line = 1;
  node->Column = 1;
  return node;
}

inline TExpToken* NewColumn(const std::string& name) {
  TExpToken* node = NewNode(kTokenColumnName, 0, name);
  node->Name = name;
  return node;
}

// A custom function the parser knows: MyFunc(a, b) returning a boolean.
class TestFunctionCatalog : public TCustomFunctionCatalog {
 public:
  std::optional<TCustomFunctionSignature> FindCustomFunction(std::string_view name) const override {
    if (CompareShortText(name, "MyFunc") != 0) return std::nullopt;
    return TCustomFunctionSignature{kFieldBoolean, 0, 2};
  }
};

class VerifierFixture : public ::testing::Test {
 protected:
  VerifierFixture() : verifier(nullptr) {
    verifier.SetColumnResolver(&cursor, ResolveTestColumn);
    parser.SetErrorCode(KORVEX_INVALIDFILTER);
    parser.SetContextText("filter expression");
    parser.SetCustomFunctions(&catalog);
  }

  // The whole text as one expression (aggregates and conditions allowed).
  TExpTree Parse(std::string_view text) {
    parser.SetText(text, 1, 1);
    parser.NextToken();
    TExpTree tree = parser.ParseExpression(kParseAggregates | kParseConditions);
    EXPECT_EQ(parser.TokenKind(), kScanEndOfText) << "text left after the expression: " << text;
    return tree;
  }

  TExpTree Verified(std::string_view text, MakeConditions makeConditions = MakeConditions::kYes,
                    AllowNull allowNull = AllowNull::kYes) {
    TExpTree tree = Parse(text);
    verifier.Verify(tree.get(), makeConditions, allowNull);
    return tree;
  }

  EKORVEXEngineError VerifyTreeError(TExpToken* root,
                                     MakeConditions makeConditions = MakeConditions::kYes,
                                     AllowNull allowNull = AllowNull::kYes) {
    try {
      verifier.Verify(root, makeConditions, allowNull);
    } catch (const EKORVEXEngineError& e) {
      return e;
    }
    ADD_FAILURE() << "the verifier raised no error";
    return EKORVEXEngineError(ErrorContext{});
  }

  EKORVEXEngineError VerifyError(std::string_view text,
                                 MakeConditions makeConditions = MakeConditions::kYes,
                                 AllowNull allowNull = AllowNull::kYes) {
    TExpTree tree = Parse(text);
    return VerifyTreeError(tree.get(), makeConditions, allowNull);
  }

  // The 1-based column of the first occurrence of `found` in a one-line text.
  static int32_t ColumnOf(std::string_view text, std::string_view found) {
    return static_cast<int32_t>(text.find(found)) + 1;
  }

  static int16_t FieldNoOf(std::string_view name) {
    const auto& columns = TestColumns();
    for (size_t i = 0; i < columns.size(); ++i)
      if (name == columns[i].name) return static_cast<int16_t>(i + 1);
    return 0;
  }

  FakeCursor cursor;
  TestFunctionCatalog catalog;
  TExpressionParser parser;
  TExpressionVerifier verifier;
};

}  // namespace korvex::exp_verifier_test
