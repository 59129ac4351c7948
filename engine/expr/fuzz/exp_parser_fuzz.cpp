// libFuzzer target for the expression parser, which reads filter texts and
// SQL statements that users and client programs type.
//
// The first byte chooses the parse options, the rest is the text. Whatever
// the input, parsing must either raise the engine's error or give a tree
// that the tree utilities can walk; anything else (a crash, a sanitizer
// report, a leak of a half-built tree, another exception) is a finding. A
// statement with a query that parses "SELECT expression [WHERE condition]"
// with the same parser lets sub-queries nest, and a custom function makes
// that branch reachable.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/support/engine_error.h"
#include "engine/expr/exp_parser.h"
#include "engine/expr/exp_tree.h"
#include "engine/support/field_types.h"
#include "engine/support/locale.h"

namespace {

using namespace korvex;

class FuzzSourceTable : public TSqlSourceTableService {
 public:
  void SetTableName(std::string_view) override {}
};

class FuzzQuery : public TSqlQueryService {
 public:
  explicit FuzzQuery(TExpressionParser& parser) : parser_(parser) {}
  void SetNesting(bool, TSubQueryRole) override {}
  void AddSubQuery(std::unique_ptr<TSqlQueryService> subQuery) override {
    subQueries_.push_back(std::move(subQuery));
  }
  void Parse(TSqlQueryService*) override {
    const size_t start = parser_.TokenOffset();
    parser_.CheckKeyword("SELECT");
    parser_.NextToken();
    column_ = parser_.ParseExpression(kParseAggregates | kParseStar | kParseQualifiedNames);
    if (parser_.IsKeyword("WHERE")) {
      parser_.NextToken();
      where_ = parser_.ParseExpression(kParseConditions | kParseParameters | kParseSubQueries);
    }
    text_ = parser_.GetText().substr(start, parser_.PreviousTokenEndOffset() - start);
  }
  std::string StatementText() const override { return text_; }
  TSqlSourceTableService& AddAutoIncTable() override {
    tables_.push_back(std::make_unique<FuzzSourceTable>());
    return *tables_.back();
  }
  void ApplySubQueryFilter(TExpToken&) override {}
  uint32_t ResultRecordCount() override { return 0; }

 private:
  TExpressionParser& parser_;
  std::vector<std::unique_ptr<TSqlQueryService>> subQueries_;
  std::vector<std::unique_ptr<FuzzSourceTable>> tables_;
  TExpTree column_;
  TExpTree where_;
  std::string text_;
};

class FuzzStatement : public TSqlStatementService {
 public:
  std::unique_ptr<TSqlQueryService> CreateQuery() override { return std::make_unique<FuzzQuery>(*parser); }
  void AddParameter(TExpToken& node) override { parameters.push_back(&node); }

  TExpressionParser* parser = nullptr;
  std::vector<TExpToken*> parameters;
};

class FuzzCatalog : public TCustomFunctionCatalog {
 public:
  std::optional<TCustomFunctionSignature> FindCustomFunction(std::string_view name) const override {
    if (CompareShortText(name, "Fn2") == 0) return TCustomFunctionSignature{kFieldString, 0, 2};
    if (CompareShortText(name, "Fn0") == 0) return TCustomFunctionSignature{kFieldInteger, 0, 0};
    return std::nullopt;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const auto options = static_cast<TParseOptions>(data[0] & 63);
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

  FuzzStatement statement;
  FuzzCatalog catalog;
  TExpressionParser parser(&statement);
  statement.parser = &parser;
  FuzzQuery query(parser);
  parser.SetQuery(&query);
  parser.SetCustomFunctions(&catalog);
  parser.SetErrorCode(KORVEX_SQLPARSE);
  parser.SetContextText("SQL statement");

  TExpTree tree;
  try {
    parser.SetText(text, 1, 1);
    parser.NextToken();
    tree = parser.ParseExpression(options);
  } catch (const EKORVEXEngineError&) {
    // A failed parse leaves no tree; the parser works for its query again.
    if (parser.Query() != &query) __builtin_trap();
    return 0;
  }
  if (tree == nullptr) __builtin_trap();
  if (parser.Query() != &query) __builtin_trap();
  (void)ExpressionToText(tree.get());
  (void)FindLastPositionedToken(tree.get());
  TExpTree copy(CopyExpression(tree.get()));
  if (!ExpressionsEqual(tree.get(), copy.get())) __builtin_trap();
  return 0;
}
