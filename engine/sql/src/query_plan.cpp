// The plan text of a statement run and the bridges through which the
// cursors a query drives report progress, data loss and log messages to the
// statement's callbacks.
//
// Every plan line passes through AddPlanLine, which wraps long lines at 80
// columns. Sections are laid out alike: the title, a line of as many "-" as
// the title has characters, an empty line, then the content, each
// paragraph followed by an empty line.
#include <string>

#include "engine/sql/query.h"
#include "engine/sql/query_statement.h"

namespace korvex {

namespace {

constexpr size_t kPlanLineWidth = 80;
constexpr std::string_view kLineBreak = "\r\n";

bool IsBreakChar(char c) { return c == '\r' || c == '\n' || c == ' ' || c == ',' || c == '-'; }
bool IsQuote(char c) { return c == '\'' || c == '"'; }
bool IsLineBreakAt(std::string_view text, size_t at) {
  return at + 1 < text.size() && text[at] == '\r' && text[at + 1] == '\n';
}

void AddSectionTitle(TDataQuery& query, std::string_view title) {
  query.AddPlanLine(title);
  query.AddPlanLine(std::string(title.size(), '-'));
  query.AddPlanLine("");
}

// Wraps the text at kPlanLineWidth columns. A line is cut after the last
// break character (blank, comma, hyphen, CR, LF) before the column was
// passed; a word longer than a line is never cut. Nothing inside quotes
// ('...' or "...") is a break point. A CR LF already in the text ends its
// line. The characters are single bytes (Windows-1252), so no character
// spans two columns.
std::string WrapPlanText(std::string_view text) {
  std::string wrapped;
  size_t lineStart = 0;
  size_t breakAfter = 0;  // where the line may end: just after a break character
  size_t column = 0;
  char quote = 0;
  size_t at = 0;
  while (at < text.size()) {
    const char c = text[at];
    bool existingBreak = false;
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (IsLineBreakAt(text, at)) {
      existingBreak = true;
      ++at;
      breakAfter = at + 1;
    } else if (IsBreakChar(c)) {
      breakAfter = at + 1;
    } else if (IsQuote(c)) {
      quote = c;
    }
    ++at;
    ++column;
    if (quote != 0 || !(existingBreak || (column > kPlanLineWidth && breakAfter > lineStart))) continue;

    wrapped.append(text.substr(lineStart, breakAfter - lineStart));
    // Break characters that follow decide only whether a CR LF of its own is
    // still wanted: not before a CR LF of the text, nor when only break
    // characters remain. They begin the next line.
    bool addBreak = breakAfter < text.size() && !existingBreak;
    if (addBreak && !IsQuote(c)) {
      size_t next = breakAfter;
      while (next < text.size() && !IsLineBreakAt(text, next) && IsBreakChar(text[next])) ++next;
      if (next >= text.size() || IsLineBreakAt(text, next)) addBreak = false;
    }
    if (addBreak) wrapped.append(kLineBreak);
    lineStart = breakAfter;
    at = lineStart;
    column = 0;
  }
  wrapped.append(text.substr(lineStart));
  return wrapped;
}

}  // namespace

bool TDataQuery::WantPlan() const { return Statement->WantPlan(); }

void TDataQuery::AddPlanLine(std::string_view text) { Statement->PlanLines().push_back(WrapPlanText(text)); }

void TDataQuery::WriteTablesInvolvedPlan() {
  const bool plan = WantPlan();
  if (plan) AddSectionTitle(*this, "Tables Involved");
  for (const auto& table : SourceTables) {
    if (table->Cursor == nullptr) continue;  // never opened: nothing to show
    // Also without a plan: the counts and record sets of the run are current.
    table->Cursor->Refresh();
    if (!plan) continue;
    AddPlanLine(table->TableName + " (" + table->CorrelationName + ") table opened " +
                (table->Exclusive != 0 ? "exclusive" : "shared") + ", has " +
                std::to_string(table->Cursor->GetTableRecordCount()) + " rows");
  }
  if (plan) AddPlanLine("");
}

uint16_t TDataQuery::GetProgressStep() const { return Statement->GetProgressStep(); }

void TDataQuery::ReportQueryProgress(uint16_t percentDone, bool& abort) {
  Statement->DoQueryProgress(percentDone, abort);
}

void TDataQuery::ReportProgress(void* context, int32_t percentDone) {
  static_cast<TDataQuery*>(context)->Statement->DoProgress(static_cast<uint16_t>(percentDone));
}

void TDataQuery::ReportSteppedProgress(void* context, const std::string& step, int32_t percentDone) {
  static_cast<TDataQuery*>(context)->Statement->DoSteppedProgress(step, static_cast<uint16_t>(percentDone));
}

void TDataQuery::ReportDataLost(void* context, TDataLostCause cause, const std::string& contextInfo,
                                bool& continueOn, bool& stopAsking) {
  static_cast<TDataQuery*>(context)->Statement->DoDataLost(cause, contextInfo, continueOn, stopAsking);
}

void TDataQuery::ReportLog(void* context, const std::string& message) {
  static_cast<TDataQuery*>(context)->Statement->DoLog(message);
}

}  // namespace korvex
