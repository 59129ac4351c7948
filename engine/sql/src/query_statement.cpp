#include "engine/sql/query_statement.h"

#include <algorithm>

#include "engine/core/engine.h"
#include "engine/support/engine_error.h"

namespace korvex {

namespace {

// The engine's custom functions as the expression parser asks for them.
const TEngineFunctions& EngineFunctions() {
  static const TEngineFunctions functions(Engine());
  return functions;
}

constexpr std::string_view kStatementContext = "SQL statement";

}  // namespace

TQueryStatement::TQueryStatement(TSqlDatabase& database)
    : database_(database), parser_(this), verifier_(this), query_(std::make_unique<TDataQuery>(*this)) {}

TQueryStatement::~TQueryStatement() {
  // The parameter list borrows nodes of the query's trees.
  params_.clear();
  query_.reset();
}

void TQueryStatement::SetMaxRowCount(int32_t value) {
  if (value == maxRowCount_) return;
  maxRowCount_ = value;
  if (query_ != nullptr) query_->MaxRowCount = value;
}

void TQueryStatement::Prepare(std::string_view text, int32_t line, int32_t column) {
  params_.clear();
  secretSpans_.clear();
  kind_ = 0;
  query_ = std::make_unique<TDataQuery>(*this);

  const std::string databaseName = database_.GetDisplayName();
  parser_.SetErrorCode(KORVEX_SQLPARSE);
  parser_.SetDatabaseName(databaseName);
  parser_.SetTableName("");
  parser_.SetContextText(kStatementContext);
  parser_.SetQuery(query_.get());
  parser_.SetCustomFunctions(&EngineFunctions());
  parser_.SetTableDataExtension(Engine().TableDataExtension);
  verifier_.SetErrorCode(KORVEX_SQLPARSE);
  verifier_.SetDatabaseName(databaseName);
  verifier_.SetTableName("");
  verifier_.SetContextText(kStatementContext);

  try {
    parser_.SetText(text, line, column);
    parser_.NextToken();
    query_->Parse(static_cast<TDataQuery*>(nullptr));
  } catch (...) {
    // The parser freed the half-built tree that held the newest parameters.
    params_.clear();
    parser_.SetQuery(query_.get());
    throw;
  }
  kind_ = query_->Kind;
  if (kind_ == kQuerySelect) {
    query_->RequestLive = requestLive_ ? 1 : 0;
    query_->MaxRowCount = maxRowCount_;
  } else {
    query_->RequestLive = 1;
    query_->MaxRowCount = -1;
  }
}

std::string TQueryStatement::EchoText(size_t begin, size_t end) const {
  const std::string_view text = parser_.GetText();
  end = std::min(end, text.size());
  if (begin >= end) return {};
  std::vector<std::pair<size_t, size_t>> spans = secretSpans_;
  std::sort(spans.begin(), spans.end());
  std::string echo;
  size_t at = begin;
  // A password that the range only partly covers is masked all the same.
  for (const auto& [spanBegin, spanEnd] : spans) {
    if (spanEnd <= at || spanBegin >= end) continue;
    if (spanBegin > at) echo.append(text.substr(at, spanBegin - at));
    echo.append(kMaskedPassword);
    at = std::min(spanEnd, end);
  }
  echo.append(text.substr(at, end - at));
  return echo;
}

std::unique_ptr<TSqlQueryService> TQueryStatement::CreateQuery() { return std::make_unique<TDataQuery>(*this); }

void TQueryStatement::AddParameter(TExpToken& node) { params_.push_back(&node); }

}  // namespace korvex
