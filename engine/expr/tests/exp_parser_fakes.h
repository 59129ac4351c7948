// Test support for the expression parser: a compact structural form of a
// tree, a parse helper that demands the whole text be read, and fakes of the
// SQL statement, query and source table and of a custom-function catalog.
//
// Tree form, one node at a time:
//   U<code>[Text](operand)          unary operator
//   B<code>[Text](left,right)       binary operator
//   X<code>[Text](arguments)        LIKE / BETWEEN / IN
//   F<code>[Text]:<type>.<sub>/<size>(arguments)   function
//   C<table.>name                   column
//   I5 L5 D0.5 S'x' S-NULL TRUE FALSE NULL   constants; nil for an empty entry
#pragma once

#include <charconv>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/support/engine_error.h"
#include "engine/expr/exp_parser.h"
#include "engine/support/field_types.h"
#include "engine/support/locale.h"
#include "platform/core/byte_codec.h"

namespace korvex::exp_parser_test {

inline std::string Dump(const TExpToken* node);

inline std::string DumpList(const TExpToken& node) {
  std::string out = "(";
  for (int32_t i = 0; i < node.ArgumentCount(); ++i) {
    if (i > 0) out += ",";
    out += Dump(node.GetArgument(i));
  }
  return out + ")";
}

inline std::string DumpConstant(const TExpToken& node) {
  const uint8_t* v = node.Value.data();
  switch (node.DataType) {
    case 0:
      return node.IsNull ? "NULL" : "UNTYPED";
    case kFieldString:
      if (node.IsNull) return "S-NULL";
      return "S'" + std::string(reinterpret_cast<const char*>(v), strnlen(reinterpret_cast<const char*>(v), node.Size)) + "'";
    case kFieldBoolean:
      return varnis::platform::DecodeFixed16(v) ? "TRUE" : "FALSE";
    case kFieldInteger:
      return "I" + std::to_string(static_cast<int32_t>(varnis::platform::DecodeFixed32(v)));
    case kFieldLargeInt:
      return "L" + std::to_string(static_cast<int64_t>(varnis::platform::DecodeFixed64(v)));
    case kFieldFloat: {
      char buffer[64];
      const double d = std::bit_cast<double>(varnis::platform::DecodeFixed64(v));
      auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, d);
      return "D" + std::string(buffer, end);
    }
    default:
      return "?" + std::to_string(node.DataType);
  }
}

inline std::string Dump(const TExpToken* node) {
  if (node == nullptr) return "nil";
  const std::string head = std::to_string(node->Code) + "[" + node->Text + "]";
  switch (node->Kind) {
    case kTokenUnaryOperator:
      return "U" + head + "(" + Dump(node->Left) + ")";
    case kTokenBinaryOperator:
      return "B" + head + "(" + Dump(node->Left) + "," + Dump(node->Right) + ")";
    case kTokenExtendedBinaryOperator:
      return "X" + head + DumpList(*node);
    case kTokenFunctionName:
      return "F" + head + ":" + std::to_string(node->DataType) + "." + std::to_string(node->SubType) + "/" +
             std::to_string(node->Size) + DumpList(*node);
    case kTokenColumnName:
      return "C" + (node->TableName.empty() ? "" : node->TableName + ".") + node->Name;
    case kTokenConstantValue:
      return DumpConstant(*node);
    default:
      return "K" + std::to_string(node->Kind);
  }
}

// A source table that remembers the name it was given.
class FakeSourceTable : public TSqlSourceTableService {
 public:
  void SetTableName(std::string_view name) override { tableName = name; }
  std::string tableName;
};

class FakeStatement;

// A query whose Parse reads "SELECT <expression> [FROM name] [WHERE
// <condition>]" with the statement's real expression parser, as the SQL
// engine does, and stops at the first token after it.
class FakeQuery : public TSqlQueryService {
 public:
  explicit FakeQuery(TExpressionParser& parser) : parser_(parser) {}

  void SetNesting(bool isNested, TSubQueryRole queryRole) override {
    nested = isNested;
    role = queryRole;
  }
  void AddSubQuery(std::unique_ptr<TSqlQueryService> subQuery) override {
    subQueries.push_back(std::move(subQuery));
  }
  void Parse(TSqlQueryService* outerQuery) override {
    outer = outerQuery;
    parser_.SetContextText("SELECT SQL statement");
    // Sub-queries nest, so the start is kept here rather than in a mark.
    const size_t start = parser_.TokenOffset();
    parser_.CheckKeyword("SELECT");
    parser_.NextToken();
    column = parser_.ParseExpression(kParseAggregates | kParseStar | kParseConditions | kParseQualifiedNames);
    if (parser_.IsKeyword("FROM")) {
      parser_.NextToken();
      parser_.NextToken();
    }
    if (parser_.IsKeyword("WHERE")) {
      parser_.NextToken();
      where = parser_.ParseExpression(kParseConditions | kParseParameters | kParseSubQueries |
                                      kParseQualifiedNames);
    }
    text = parser_.GetText().substr(start, parser_.PreviousTokenEndOffset() - start);
  }
  std::string StatementText() const override { return text; }
  TSqlSourceTableService& AddAutoIncTable() override {
    autoIncTables.push_back(std::make_unique<FakeSourceTable>());
    return *autoIncTables.back();
  }
  void ApplySubQueryFilter(TExpToken& inNode) override { appliedTo = &inNode; }
  uint32_t ResultRecordCount() override { return 0; }

  bool nested = false;
  TSubQueryRole role = TSubQueryRole::kTopLevel;
  TSqlQueryService* outer = nullptr;
  std::vector<std::unique_ptr<TSqlQueryService>> subQueries;
  std::vector<std::unique_ptr<FakeSourceTable>> autoIncTables;
  TExpTree column;
  TExpTree where;
  std::string text;
  TExpToken* appliedTo = nullptr;

 private:
  TExpressionParser& parser_;
};

// A statement that owns its parser, as SQL statements do.
class FakeStatement : public TSqlStatementService {
 public:
  FakeStatement() : parser(this) {
    parser.SetErrorCode(KORVEX_SQLPARSE);
    parser.SetContextText("SQL statement");
    parser.SetQuery(&query);
  }
  std::unique_ptr<TSqlQueryService> CreateQuery() override {
    ++queriesCreated;
    return std::make_unique<FakeQuery>(parser);
  }
  void AddParameter(TExpToken& node) override { parameters.push_back(&node); }

  TExpressionParser parser;
  FakeQuery query{parser};
  std::vector<TExpToken*> parameters;
  int queriesCreated = 0;
};

class FakeCatalog : public TCustomFunctionCatalog {
 public:
  void Add(std::string name, uint8_t type, uint8_t subtype, int32_t params) {
    functions_.push_back({std::move(name), {type, subtype, params}});
  }
  std::optional<TCustomFunctionSignature> FindCustomFunction(std::string_view name) const override {
    for (const auto& [known, signature] : functions_) {
      if (CompareShortText(known, name) == 0) return signature;
    }
    return std::nullopt;
  }

 private:
  std::vector<std::pair<std::string, TCustomFunctionSignature>> functions_;
};

// Parses the whole text as one expression; the parse must end at the end of
// the text.
inline TExpTree ParseAll(TExpressionParser& parser, std::string_view text, TParseOptions options) {
  parser.SetText(text, 1, 1);
  parser.NextToken();
  TExpTree tree = parser.ParseExpression(options);
  EXPECT_TRUE(parser.IsTokenKind(kScanEndOfText)) << "left over: " << parser.TokenText() << " in " << text;
  return tree;
}

}  // namespace korvex::exp_parser_test
