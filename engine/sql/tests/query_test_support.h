// Test support for the SQL grammar: a fake database with a recording rights
// check, a statement prepared on it, and a text dump of a parsed query that
// the tests compare with the expected one.
//
// Dump form, one line per item, only what differs from the defaults:
//   kind K [role R] [set S] "statement text"
//   flags: <names of the set flags>
//   opts: <name>=<value> ...            table, file, options of the kind
//   table P DATABASE/NAME as ALIAS @L:C [excl]
//   join KIND ALIAS on EXPRESSION
//   item "TEXT" col=C [tab=T] [name=N] [computed] [agg=K] [sep=S] [over]
//   hidden "TEXT" agg=K [col=C]
//   where|having EXPRESSION
//   group|order "TEXT" [col=C] [tab=T] [no=N] [desc]
//   field "TEXT" col=C [tab=T]          INSERT / UPDATE columns
//   value "TEXT" EXPRESSION
//   define NAME [new=N] type=T.S [size=N] [scale=N] [attributes]
//   index [NAME] @L:C [unique] [nocase] [compress=N] [nokeystats] [add|redefine|drop] (COLUMNS)
//   text index (COLUMNS)
//   sub { ... } / part { ... }          child queries, indented
#pragma once

#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "engine/sql/query.h"
#include "engine/sql/query_statement.h"
#include "engine/support/engine_error.h"
#include "engine/expr/exp_tree.h"

namespace korvex::sql_test {

// Each query method answers from a public field, so a test changes the session's behaviour by
// assigning to that field before it prepares a statement. With the defaults it is a local,
// disk-based database that grants every right.
class FakeDatabase : public TSqlDatabase {
 public:
  std::string displayName = "Work";
  bool server = false;
  bool memory = false;
  std::string databaseName = "/srv/work";
  // Rights the session refuses, and every question asked, in order.
  std::set<TDatabaseRight> refused;
  std::vector<std::pair<std::string, TDatabaseRight>> asked;

  std::string GetDisplayName() const override { return displayName; }
  bool IsServerSession() const override { return server; }
  bool IsMemoryDatabase() const override { return memory; }
  std::string GetDatabaseName() const override { return databaseName; }
  void CheckDatabaseRight(std::string_view name, TDatabaseRight right) override {
    // The question is recorded before the refusal is raised, so a refused right also appears in
    // the list. The name is copied because a string_view does not own its text.
    asked.emplace_back(std::string(name), right);
    if (refused.count(right) > 0) RaiseError(KORVEX_REMOTENOTAUTH, {.database = name});
  }
};

// Quotes inside the text are not escaped. An empty text shows as a visible pair of quotes.
inline std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

inline void DumpQuery(const TDataQuery& q, const std::string& indent, std::string& out);

// Position is optional because the text index is dumped without one. An unnamed index over A and
// descending B, with no position or attributes, gives "index (A, B desc)".
inline std::string DumpIndex(const TCreateIndex& index, bool withPosition) {
  std::string line = "index";
  if (!index.Name.empty()) line += " " + index.Name;
  if (withPosition) line += " @" + std::to_string(index.Line) + ":" + std::to_string(index.Column);
  if (index.Unique) line += " unique";
  if (index.NoCase) line += " nocase";
  if (index.Compression) line += " compress=" + std::to_string(index.Compression);
  if (index.NoKeyStats) line += " nokeystats";
  if (index.Add) line += " add";
  if (index.Redefine) line += " redefine";
  if (index.Drop) line += " drop";
  line += " (";
  for (size_t i = 0; i < index.Fields.size(); ++i) {
    if (i > 0) line += ", ";
    line += index.Fields[i]->ColumnName;
    if (index.Fields[i]->Descending) line += " desc";
  }
  return line + ")";
}

// Text is appended to the caller's string, so nested queries write into the same dump. Sections
// follow a fixed order that does not depend on the order of clauses in the statement, and expected
// texts rely on it.
inline void DumpQuery(const TDataQuery& q, const std::string& indent, std::string& out) {
  auto add = [&](const std::string& line) { out += indent + line + "\n"; };
  std::string head = "kind " + std::to_string(q.Kind);
  // The role is printed as its enum number, so renumbering TSubQueryRole changes the expected
  // dumps.
  if (q.SubQueryRole != TSubQueryRole::kTopLevel) head += " role " + std::to_string(int(q.SubQueryRole));
  if (q.SetOperation) head += " set " + std::to_string(q.SetOperation);
  add(head + " " + Quoted(q.StatementText()));

  std::string flags;
  // Each name brings its own leading space, which is why the line starts with "flags:" and no
  // space. Names appear in the order of the calls below, so a new flag placed between others
  // shifts existing expected texts.
  auto flag = [&](bool on, const char* name) {
    if (on) flags += std::string(" ") + name;
  };
  flag(q.Parenthesized, "parenthesized");
  flag(q.RequestLive, "live");
  flag(q.SelectIdentity, "identity");
  flag(q.Distinct, "distinct");
  flag(q.SelectStar, "star");
  flag(q.MultipleTables, "multiple");
  flag(q.HasComputedColumns, "computed");
  flag(q.AggregatesInExpressions, "aggregates-in-expressions");
  flag(q.HasAvg, "avg");
  flag(q.HasStdDev, "stddev");
  flag(q.HasRunSum, "runsum");
  flag(q.HasWhere, "where");
  flag(q.HasGroupBy, "groupby");
  flag(q.HasHaving, "having");
  flag(q.HavingGiven, "having-given");
  flag(q.HasOrderBy, "orderby");
  flag(q.ImplicitOrderBy, "implicit-order");
  flag(q.OrderByNoCase, "order-nocase");
  flag(q.NoJoinOptimize, "nojoinoptimize");
  flag(q.JoinOptimizeCosts, "joinoptimizecosts");
  flag(q.IndexUnique, "index-unique");
  flag(q.IndexNoCase, "index-nocase");
  flag(q.IfExists, "if-exists");
  flag(q.IfNotExists, "if-not-exists");
  flag(q.Exclusive, "exclusive");
  flag(q.WithHeaders, "headers");
  flag(q.ForceIndexRebuild, "forceindexrebuild");
  flag(q.NoBackup, "nobackup");
  flag(q.Encrypted, "encrypted");
  flag(q.EncryptionGiven, "encryption-given");
  flag(q.CommitFlush, "flush");
  flag(q.StructureChanged, "structure-changed");
  if (!flags.empty()) add("flags:" + flags);

  std::string opts;
  // The value argument is evaluated even when the option is off, so it must be valid to compute in
  // that state. Values that need a pointer or optional to be set have to be guarded outside the
  // call.
  auto opt = [&](bool on, const std::string& name, const std::string& value) {
    if (on) opts += " " + name + "=" + value;
  };
  opt(!q.TableName.empty(), "table", q.TableName);
  opt(!q.NewTableName.empty(), "new", q.NewTableName);
  opt(!q.IndexName.empty(), "index", q.IndexName);
  opt(!q.FileName.empty(), "file", q.FileName);
  opt(q.Delimiter != 0, "delimiter", std::string(1, q.Delimiter));
  // Formats are compared with their default text, so a statement that spells out the default looks
  // the same as one that leaves it out.
  opt(q.DateFormat != "yyyy-mm-dd", "date", q.DateFormat);
  opt(q.TimeFormat != "hh:mm:ss.zzz ampm", "time", q.TimeFormat);
  opt(q.DecimalSeparator != '.', "decimal", std::string(1, q.DecimalSeparator));
  // Minus one marks an absent count, so an explicit zero still prints as top=0.
  opt(q.TopCount != -1, "top", std::to_string(q.TopCount));
  // Options with a Given flag print whenever they were stated, even if the value is zero or empty.
  opt(q.LocaleGiven, "locale", std::to_string(q.LocaleId));
  opt(q.EncryptionGiven, "password", Quoted(q.Password));
  opt(q.IndexPageSizeGiven, "pagesize", std::to_string(q.IndexPageSize));
  opt(q.BlobBlockSizeGiven, "blocksize", std::to_string(q.BlobBlockSize));
  opt(q.DescriptionGiven, "description", Quoted(q.Description));
  opt(q.UserMajorVersionGiven, "major", std::to_string(q.UserMajorVersion));
  opt(q.UserMinorVersionGiven, "minor", std::to_string(q.UserMinorVersion));
  opt(q.LastAutoInc != -1, "lastautoinc", std::to_string(q.LastAutoInc));
  opt(q.CommitIntervalGiven, "interval", std::to_string(q.CommitInterval));
  // The items "A" and "B" give [A,B], and an empty list gives [].
  auto list = [](const std::vector<std::string>& items) {
    std::string text;
    for (const auto& item : items) text += (text.empty() ? "" : ",") + item;
    return "[" + text + "]";
  };
  // Columns and TransactionTables are dereferenced only after the test for presence. A list that
  // is present but empty therefore prints as [], while an absent one prints nothing.
  if (q.Columns) opt(true, "columns", list(*q.Columns));
  if (q.TransactionTables) opt(true, "tables", list(*q.TransactionTables));
  opt(q.StopWordsGiven, "stopwords", list(q.StopWords));
  opt(q.SpaceCharsGiven, "spacechars", Quoted(CharSetToString(q.SpaceChars)));
  opt(q.IncludeCharsGiven, "includechars", Quoted(CharSetToString(q.IncludeChars)));
  if (!opts.empty()) add("opts:" + opts);

  // The slash and the correlation name are always written, so a table without a database name
  // starts with "/".
  for (const auto& t : q.SourceTables) {
    add("table " + std::to_string(t->FromPosition) + " " + t->DatabaseName + "/" + t->TableName + " as " +
        t->CorrelationName + " @" + std::to_string(t->Line) + ":" + std::to_string(t->Column) +
        (t->Exclusive ? " excl" : ""));
  }
  static const char* const kJoinNames[] = {"cartesian", "inner", "left", "right"};
  for (const auto& j : q.JoinExpressions) {
    // The mask keeps the index within the four names: kind 2 prints "left", and so would 6,
    // because higher bits are dropped. JoinedTable has to be set before a dump.
    add(std::string("join ") + kJoinNames[j->Kind & 3] + " " + j->JoinedTable->CorrelationName + " on " +
        ExpressionToText(j->Condition.get()));
  }
  // Select items and hidden aggregates share this format and differ only in the leading word. The
  // separator is shown when it is not the default comma.
  auto dumpItem = [&](const TResultField& f, const char* word) {
    std::string line = std::string(word) + " " + Quoted(f.ExpressionText);
    if (!f.ColumnName.empty()) line += " col=" + f.ColumnName;
    if (!f.TableName.empty()) line += " tab=" + f.TableName;
    if (!f.ResultName.empty()) line += " name=" + f.ResultName;
    if (f.Computed) line += " computed";
    if (f.AggregateKind) line += " agg=" + std::to_string(f.AggregateKind);
    if (f.ListSeparator != ",") line += " sep=" + Quoted(f.ListSeparator);
    if (f.OverAggregates) line += " over";
    add(line);
  };
  for (const auto& f : q.ResultFields) dumpItem(*f, "item");
  for (const auto& f : q.AggregateFields) dumpItem(*f, "hidden");
  // The tree decides whether this line appears, while the "where" flag is dumped separately, so a
  // mismatch between the two becomes visible in the text.
  if (q.WhereExpression) add("where " + ExpressionToText(q.WhereExpression.get()));
  for (const auto& g : q.GroupByFields) {
    std::string line = "group " + Quoted(g->ItemText);
    if (!g->ColumnName.empty()) line += " col=" + g->ColumnName;
    if (!g->TableName.empty()) line += " tab=" + g->TableName;
    // A column number of zero counts as not set and is left out.
    if (g->ColumnNo) line += " no=" + std::to_string(g->ColumnNo);
    add(line);
  }
  if (q.HavingExpression) add("having " + ExpressionToText(q.HavingExpression.get()));
  for (const auto& o : q.OrderByFields) {
    std::string line = "order " + Quoted(o->ItemText);
    if (!o->ColumnName.empty()) line += " col=" + o->ColumnName;
    if (!o->TableName.empty()) line += " tab=" + o->TableName;
    if (o->ColumnNo) line += " no=" + std::to_string(o->ColumnNo);
    if (o->Descending) line += " desc";
    add(line);
  }
  // Columns and values are separate lists, so all field lines come before the first value line,
  // and a difference in their number shows up in the dump.
  for (const auto& f : q.UpdateFields) {
    add("field " + Quoted(f->ColumnText) + " col=" + f->ColumnName + (f->TableName.empty() ? "" : " tab=" + f->TableName));
  }
  for (const auto& v : q.UpdateValues) add("value " + Quoted(v->ValueText) + " " + ExpressionToText(v->Value.get()));
  for (const auto& c : q.CreateFields) {
    std::string line = "define " + c->Name;
    if (!c->NewName.empty()) line += " new=" + c->NewName;
    // Type and subtype are printed as numbers joined by a dot, so type 1 with subtype 0 reads
    // type=1.0.
    if (c->DataType) line += " type=" + std::to_string(c->DataType) + "." + std::to_string(c->SubType);
    if (c->Size) line += " size=" + std::to_string(c->Size);
    if (c->Scale) line += " scale=" + std::to_string(c->Scale);
    if (c->DescriptionGiven) line += " description=" + Quoted(c->Description);
    // There are three outcomes: nothing when the attribute was not stated, otherwise "notnull" or
    // "nullable".
    if (c->RequiredGiven) line += c->Required ? " notnull" : " nullable";
    // The Given flag keeps an explicitly empty default visible as default="".
    if (c->DefaultGiven) line += " default=" + Quoted(c->DefaultValue);
    if (c->MinGiven) line += " min=" + Quoted(c->MinValue);
    if (c->MaxGiven) line += " max=" + Quoted(c->MaxValue);
    if (c->CharCaseGiven) line += " charcase=" + std::to_string(c->CharCase);
    if (c->CompressionGiven) line += " compress=" + std::to_string(c->Compression);
    if (c->Position) line += " at=" + std::to_string(c->Position);
    if (c->Add) line += " add";
    if (c->Redefine) line += " redefine";
    if (c->Drop) line += " drop";
    if (c->IfExists) line += " if-exists";
    if (c->IfNotExists) line += " if-not-exists";
    add(line);
  }
  for (const auto& index : q.CreateIndexes) add(DumpIndex(*index, true));
  // The prefix joins the word that DumpIndex writes, giving a line that starts with "text index".
  if (q.TextIndex) add("text " + DumpIndex(*q.TextIndex, false));
  for (const auto& sub : q.SubQueries) {
    add("sub {");
    // The child is indented two spaces more than its braces, which stay at the parent's level, so
    // deeper nesting remains readable.
    DumpQuery(*sub, indent + "  ", out);
    add("}");
  }
  for (const auto& part : q.SetQueries) {
    add("part {");
    DumpQuery(*part, indent + "  ", out);
    add("}");
  }
}

// Every line ends with a newline, the last one included, so an expected text must end with one
// too.
inline std::string Dump(const TDataQuery& q) {
  std::string out;
  DumpQuery(q, "", out);
  return out;
}

// The message, line and column of the error a prepare raises; the message
// without "SQL parsing error - " and the position suffix.
struct ParseError {
  // Zero means that the prepare raised no engine error.
  uint16_t code = 0;
  std::string message;
  int32_t line = 0;
  int32_t column = 0;
};

// The start line and column are passed on to Prepare, so a test can check positions for a
// statement that does not begin at 1:1. Only engine errors are caught; another exception type
// leaves this function and reaches the test.
inline ParseError PrepareError(TQueryStatement& statement, std::string_view text, int32_t line = 1,
                               int32_t column = 1) {
  try {
    statement.Prepare(text, line, column);
  } catch (const EKORVEXEngineError& error) {
    // The values fill ParseError by position, so their order must match the order of its members.
    return {error.ErrorCode(), error.ErrorMessage(), error.ErrorLine(), error.ErrorColumn()};
  }
  // Success returns the member defaults: code 0, an empty message and position 0:0.
  return {};
}

}  // namespace korvex::sql_test
