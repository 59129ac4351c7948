// The select list of a SELECT: "*" expansion, binding, typing and naming of
// the result columns, aggregates inside expressions, the ORDER BY, GROUP BY
// and DISTINCT checks, the decisions about the result's form, and the
// binding of HAVING to the result columns.
//
// Decisions where the rules leave a choice:
//   - A default name ("Average Of " + a long column name) is cut to the 60
//     characters a field name holds before it is made unique, as an alias
//     is, so that two columns never end up with the same stored name.
//   - A string column whose expression can grow when it is evaluated
//     (REPEAT with a count that is no constant, REPLACE) is sized for the
//     longest text a column holds (512 characters) instead of the estimate;
//     a longer value raises an error when it is written (query_result.cpp).
//   - Such a column makes the result canned: a live result's cursor fits
//     computed values to their fields without asking.
//   - An ORDER BY of more than 128 items, or one with an item that is an
//     aggregate or reads another table than the first, is never delivered
//     by an index of the first table.
#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "engine/core/table_file_header.h"
#include "engine/core/wide_text_values.h"
#include "engine/expr/exp_evaluator.h"
#include "engine/expr/exp_optimizer.h"
#include "engine/expr/exp_tree.h"
#include "engine/sql/query.h"
#include "engine/sql/query_statement.h"
#include "engine/support/field_types.h"
#include "engine/support/locale.h"

namespace korvex {

namespace {

// The limit is shared by the select list, ORDER BY, GROUP BY and DISTINCT checks. Their error
// messages spell out 1024 as text, so a change here has to be made there as well.
constexpr size_t kMaxResultColumns = 1024;
// This length serves both for cutting names and for decoding the names stored in a table's field
// descriptions.
constexpr size_t kMaxColumnNameLength = 60;
constexpr int32_t kMaxStringColumnSize = kMaxStringLength + 1;  // 512 characters and the zero

// Looks at the node itself and not below it. A call that has been rewritten into a column
// reference no longer counts, because the rewrite changes Kind.
bool IsAggregateCallNode(const TExpToken& node) {
  return node.Kind == kTokenFunctionName && IsAggregateFunctionCode(node.Code);
}


// The prefix a default name gives an aggregate, and the whole name when the
// base is empty.
struct TKindName {
  std::string_view prefix;
  std::string_view withoutBase;
};

// The default case serves plain columns: a column keeps its bare name as there is no prefix, and a
// computed column, which has an empty base, becomes "Expression".
TKindName KindName(uint8_t kind) {
  switch (kind) {
    case kAggregateSum:
      return {"Sum Of ", "Sum Of Expr"};
    case kAggregateRunSum:
      return {"Running Sum Of ", "Running Sum Of Expr"};
    case kAggregateMin:
      return {"Min Of ", "Min Of Expr"};
    case kAggregateMax:
      return {"Max Of ", "Max Of Expr"};
    case kAggregateAvg:
      return {"Average Of ", "Average Of Expr"};
    case kAggregateStdDev:
      return {"StdDev Of ", "StdDev Of Expr"};
    case kAggregateCount:
      return {"Count Of ", "Count Of Expr"};
    case kAggregateList:
      return {"List Of ", "List of Expr"};
    default:
      return {"", "Expression"};
  }
}

// Keeps the end of the text, not the start: LastCharacters("abcdef", 4) gives "cdef".
std::string LastCharacters(std::string_view text, size_t count) {
  return std::string(text.size() > count ? text.substr(text.size() - count) : text);
}

// The leftmost positioned node of a tree: where an error about the whole
// expression points.
const TExpToken& FirstPositionedToken(const TExpToken& node) {
  // The root is the starting choice even when it has no position, so the result is the root itself
  // when nothing in the tree is positioned. Callers then report its line as it stands.
  const TExpToken* best = &node;
  auto consider = [&best](const TExpToken* candidate) {
    // A node with a line of 0 or less has no place in the statement and must not win the
    // comparison against real positions.
    if (candidate == nullptr || candidate->Line <= 0) return;
    if (best->Line <= 0 || candidate->Line < best->Line ||
        (candidate->Line == best->Line && candidate->Column < best->Column)) {
      best = candidate;
    }
  };
  // Both sides are searched because an operator stands to the right of its left operand: in a + b
  // the error should point at a, not at the plus sign.
  if (node.Left != nullptr) consider(&FirstPositionedToken(*node.Left));
  if (node.Right != nullptr) consider(&FirstPositionedToken(*node.Right));
  for (const TExpToken* argument : node.Arguments) {
    if (argument != nullptr) consider(&FirstPositionedToken(*argument));
  }
  return *best;
}

// Whether a text node may compute a longer value than the size the
// verifier gave it: REPEAT with a count known only per row, or REPLACE,
// anywhere below a text.
bool TextSizeMayGrow(const TExpToken* node) {
  if (node == nullptr) return false;
  if (node->Kind == kTokenFunctionName) {
    if (node->Code == kFuncReplace) return true;
    if (node->Code == kFuncRepeat) {
      const TExpToken* count = node->GetArgument(1);
      // A missing count is treated like one that varies. REPEAT('ab', 3) passes this test, since
      // its constant count is known before any row is read, while REPEAT('ab', Qty) does not.
      if (count == nullptr || count->Kind != kTokenConstantValue) return true;
    }
  }
  // The search goes on below a REPEAT with a constant count, because its text argument may itself
  // hold a REPLACE.
  if (TextSizeMayGrow(node->Left) || TextSizeMayGrow(node->Right)) return true;
  return std::any_of(node->Arguments.begin(), node->Arguments.end(),
                     [](const TExpToken* argument) { return TextSizeMayGrow(argument); });
}

bool IsBlobType(uint8_t type) { return type == kFieldBlob; }

// Limits a size to 0 through 513, which fits both the unsigned and the signed 16-bit size fields:
// 2000 becomes 513 and -1 becomes 0. Checks for oversized columns must therefore read the size
// before it passes through here.
uint16_t CappedSize(int32_t size) {
  return static_cast<uint16_t>(std::clamp<int32_t>(size, 0, kMaxStringColumnSize));
}

}  // namespace

// Codes that are no aggregate function give kAggregateNone, the value that the rest of the code
// tests to tell plain columns from aggregates.
uint8_t AggregateKindOfFunction(uint8_t code) {
  switch (code) {
    case kFuncSum:
      return kAggregateSum;
    case kFuncRunSum:
      return kAggregateRunSum;
    case kFuncMin:
      return kAggregateMin;
    case kFuncMax:
      return kAggregateMax;
    case kFuncAvg:
      return kAggregateAvg;
    case kFuncStdDev:
      return kAggregateStdDev;
    case kFuncCount:
      return kAggregateCount;
    case kFuncList:
      return kAggregateList;
    default:
      return kAggregateNone;
  }
}

// ---- Naming ---------------------------------------------------------------------------

namespace {

// Names compared as SameTextIgnoringCase compares them.
std::string FoldedName(std::string_view text) {
  std::string key(text);
  // The cast to unsigned char keeps characters above 127 from arriving as negative numbers.
  for (char& c : key) c = static_cast<char>(UpperCaseChar(static_cast<unsigned char>(c)));
  return key;
}

// The names taken so far, and per candidate the first suffix number that
// may still be free (names are only ever added, so it never goes down).
struct TNameSet {
  std::unordered_set<std::string> taken;
  // The key is the folded candidate name before any suffix, so repeated requests for one name do
  // not start counting from 1 again.
  std::unordered_map<std::string, uint32_t> nextSuffix;
  void Take(std::string_view name) { taken.insert(FoldedName(name)); }
};

// These two names count as taken before the first column is named, so a column called RecordID
// comes out as RecordID_1.
TNameSet ReservedNames() {
  TNameSet names;
  names.Take("RecordID");
  names.Take("RecordHash");
  return names;
}

// The naming rule against the names taken so far; the name found is taken.
std::string UniqueResultName(std::string_view base, std::string_view alias, uint8_t kind, TNameSet& names) {
  // An alias goes before the default name, and when it is too long its last 60 characters are
  // kept.
  std::string candidate = LastCharacters(alias, kMaxColumnNameLength);
  if (candidate.empty()) {
    const TKindName name = KindName(kind);
    candidate = base.empty() ? std::string(name.withoutBase) : std::string(name.prefix) + std::string(base);
    // A default name is cut at its end, which preserves the prefix. With a kind of kAggregateSum,
    // base "Amount" gives "Sum Of Amount", and an empty base gives "Sum Of Expr".
    candidate.resize(std::min(candidate.size(), kMaxColumnNameLength));
  }
  std::string name = candidate;
  if (names.taken.contains(FoldedName(name))) {
    // The counter is a reference into the map, so the loop's increments are remembered. Three
    // columns named Total become Total, Total_1 and Total_2: the third starts at 1, finds Total_1
    // taken and stops at 2.
    uint32_t& n = names.nextSuffix.try_emplace(FoldedName(candidate), 1).first->second;
    for (;; ++n) {
      const std::string suffix = "_" + std::to_string(n);
      // The candidate is shortened to make room for the suffix. A 60-character name with "_1"
      // keeps its last 58 characters, and the shortened form is checked again because it may
      // collide with another name.
      name = LastCharacters(candidate, kMaxColumnNameLength - suffix.size()) + suffix;
      if (!names.taken.contains(FoldedName(name))) break;
    }
  }
  names.Take(name);
  return name;
}

}  // namespace

std::string TDataQuery::ResultColumnName(std::string_view base, std::string_view alias, uint8_t kind,
                                         const TResultField& column) const {
  // Only the columns in front of the given one count as taken, so the column must already stand at
  // its final place in ResultFields. The set is built anew on each call; a pass over the whole
  // list should keep one TNameSet instead, as VerifySelectList does.
  TNameSet taken = ReservedNames();
  for (const auto& other : ResultFields) {
    if (other.get() == &column) break;
    taken.Take(other->ResultName);
  }
  return UniqueResultName(base, alias, kind, taken);
}

// Hidden columns are left out here but included in ResultFields.size(). Once VerifySelectList has
// moved them to the end, the visible columns are exactly the first entries up to this count, and
// callers index ResultFields on that basis.
size_t TDataQuery::VisibleColumnCount() const {
  return static_cast<size_t>(
      std::count_if(ResultFields.begin(), ResultFields.end(), [](const auto& f) { return f->Hidden == 0; }));
}

// ---- Binding names --------------------------------------------------------------------

TSourceTable* TDataQuery::FindColumnTable(std::string_view tableName, std::string_view columnName,
                                          int16_t& fieldNumber, bool allowEmpty) {
  // When a whole table is asked for, fieldNumber is left as the caller set it, so callers
  // initialize it to 0 first.
  const bool wholeTable = columnName == "*" || (columnName.empty() && allowEmpty);
  auto numberIn = [&](const TSourceTable& table) { return table.GetFieldNumber(columnName); };
  if (!tableName.empty()) {
    for (const auto& table : SourceTables) {
      // The first table with a matching correlation name decides. If it lacks the column the
      // search fails, without trying another table.
      if (!SameTextIgnoringCase(table->CorrelationName, tableName)) continue;
      if (wholeTable) return table.get();
      const int number = numberIn(*table);
      if (number == 0) return nullptr;
      fieldNumber = static_cast<int16_t>(number);
      return table.get();
    }
    return nullptr;
  }
  // Without a table name, COUNT(*) and computed columns are tied to the first source table through
  // this path.
  if (wholeTable) return FirstSourceTable();
  // An unqualified name goes to the first table that has such a field, in the order of
  // SourceTables. A second table with the same field name raises no error here.
  for (const auto& table : SourceTables) {
    const int number = numberIn(*table);
    if (number == 0) continue;
    fieldNumber = static_cast<int16_t>(number);
    return table.get();
  }
  return nullptr;
}

TResultField* TDataQuery::FindResultColumn(bool includeAggregates, std::string_view name, int16_t& number,
                                           std::string_view tableName) {
  // A result of nullptr comes with a number of 0, which is no valid column number since numbering
  // starts at 1.
  number = 0;
  for (const auto& column : ResultFields) {
    const bool eligible = includeAggregates || column->AggregateKind == kAggregateNone;
    bool found = false;
    if (!tableName.empty()) {
      // With a table name the search looks at source names alone; a result name or alias is not
      // considered.
      found = eligible && SameTextIgnoringCase(column->TableName, tableName) &&
              SameTextIgnoringCase(column->ColumnName, name);
    } else {
      // The result name matches even for an aggregate that includeAggregates shuts out. With
      // SUM(Amount) in the list and the flag off, "Amount" skips that column, but "Sum Of Amount"
      // finds it.
      found = (eligible && SameTextIgnoringCase(column->ColumnName, name)) ||
              SameTextIgnoringCase(column->ResultName, name);
    }
    if (found) {
      number = static_cast<int16_t>(column->ColumnNo);
      return column.get();
    }
  }
  return nullptr;
}

TResultField* TDataQuery::FindResultColumnByExpression(const TExpToken* expr) {
  for (const auto& column : ResultFields) {
    // Hidden columns take part, so a HAVING clause can use an aggregate that stands only inside a
    // larger select expression. Two equal aggregates resolve to the first one.
    if (column->AggregateKind != kAggregateNone && ExpressionsEqual(column->Expression.get(), expr)) {
      return column.get();
    }
  }
  return nullptr;
}

// ---- Aggregates -------------------------------------------------------------------------

void TDataQuery::SetAggregateKind(TResultField& column, std::string_view text) {
  TExpressionVerifier& verifier = Statement->Verifier();
  TExpToken& call = *column.Expression;
  TExpToken* argument = call.GetArgument(0);
  // Rejects calls such as SUM(MAX(Amount)), since the argument of an aggregate has to be
  // computable from a single source row.
  if (argument != nullptr && ContainsAggregate(argument)) {
    verifier.RaiseErrorAtToken(*argument, "Invalid nesting of aggregate functions");
  }
  column.AggregateKind = AggregateKindOfFunction(call.Code);
  if (column.AggregateKind == kAggregateRunSum) HasRunSum = 1;
  if (column.AggregateKind == kAggregateAvg) HasAvg = 1;
  if (column.AggregateKind == kAggregateStdDev) HasStdDev = 1;
  column.ListSeparator = ",";
  if (column.AggregateKind == kAggregateList) {
    if (TExpToken* separator = call.GetArgument(1)) {
      // The separator is evaluated once, here, and not per row, so a column reference in it would
      // have no row to read.
      if (const TExpToken* inner = FindFirstColumnRef(separator)) {
        verifier.RaiseExpectedAt(*inner, "constant value");
      }
      // Verification and evaluation work on a copy, which leaves the call's own tree as it was for
      // later comparison and typing.
      TExpTree copy(CopyExpression(separator));
      verifier.Verify(copy.get(), MakeConditions::kNo, AllowNull::kYes);
      EvaluateOnSourceRows(*copy);
      verifier.CheckStringOperand(*copy, AllowNull::kYes);
      const auto bytes = copy->FieldBytes();
      const auto* chars = reinterpret_cast<const char*>(bytes.data());
      // The text ends at the first zero character, or at the end of the field's bytes if there is
      // none. A null separator joins the values with nothing between them, unlike a missing one,
      // which leaves the comma.
      column.ListSeparator = copy->IsNull ? std::string() : std::string(chars, strnlen(chars, bytes.size()));
    }
  }
  column.ExpressionText = std::string(text.substr(0, std::min<size_t>(text.size(), 255)));
  // An aggregate directly over a column, as in SUM(Amount), is bound to that source field later
  // on. One over an expression, as in SUM(Price * Qty), counts as computed and gets no source
  // field.
  if (argument != nullptr && argument->Kind == kTokenColumnName) {
    column.Computed = 0;
    column.TableName = argument->TableName;
    column.ColumnName = argument->Name;
    // Emptying the name makes UniqueResultName build the default one from the column name, here
    // "Sum Of Amount". A name given by the user stays.
    if (column.DefaultName) column.ResultName.clear();
  } else {
    column.Computed = 1;
    HasComputedColumns = 1;
  }
}

// Walks an expression such as SUM(a) / COUNT(b) and makes one hidden result column per aggregate
// call. The columns wait in AggregateFields until VerifySelectList appends them, so the positions
// of the visible items are not disturbed.
void TDataQuery::CollectAggregates(TExpToken* expr) {
  if (expr == nullptr) return;
  TExpToken& node = *expr;
  if (IsAggregateCallNode(node)) {
    auto hidden = std::make_unique<TResultField>(*this);
    hidden->Expression.reset(CopyExpression(&node));
    hidden->Hidden = 1;
    // The address of the original call is the link that ReplaceAggregateReferences later uses to
    // find this column. The expression tree must not be copied or rebuilt in between.
    hidden->AggregateCall = &node;
    // The reference remains valid after the move below, because only the owning pointer changes
    // place and not the column itself.
    TResultField& column = *hidden;
    AggregateFields.push_back(std::move(hidden));
    SetAggregateKind(column, ExpressionToText(&node));
    // Nothing below the call is visited, since column references inside an aggregate are allowed.
    return;
  }
  switch (node.Kind) {
    case kTokenColumnName:
      // A column reached here lies outside any aggregate, as Name does in Name + SUM(Amount), and
      // has no single value for a group.
      Statement->Verifier().RaiseErrorAt(node.Line, node.Column,
                                         "Invalid use of non-aggregated column in expression");
    case kTokenUnaryOperator:
      CollectAggregates(node.Left);
      break;
    case kTokenBinaryOperator:
    case kTokenCompareOperator:
      CollectAggregates(node.Left);
      CollectAggregates(node.Right);
      break;
    case kTokenExtendedBinaryOperator:
    case kTokenFunctionName:
      for (TExpToken* argument : node.Arguments) CollectAggregates(argument);
      break;
    default:
      break;
  }
}

// Turns each collected call into a reference to its hidden column, in place, so that parent nodes
// keep their pointers. It has to run after names and numbers are assigned, because it copies them.
void TDataQuery::ReplaceAggregateReferences(TExpToken* expr) {
  if (expr == nullptr) return;
  TExpToken& node = *expr;
  if (IsAggregateCallNode(node)) {
    // The match is by node address, so two identical calls in one expression each find their own
    // hidden column.
    const auto found = std::find_if(ResultFields.begin(), ResultFields.end(),
                                    [&](const auto& column) { return column->AggregateCall == &node; });
    if (found == ResultFields.end()) return;
    const TResultField& hidden = **found;
    // The arguments can be freed because the hidden column was given its own copy of the call.
    for (TExpToken*& argument : node.Arguments) FreeExpression(argument);
    node.Arguments.clear();
    node.Kind = kTokenColumnName;
    node.Code = 0;
    node.Name = hidden.ResultName;
    node.TableName = hidden.TableName;
    node.FieldNo = static_cast<int16_t>(hidden.ColumnNo);
    node.Source = nullptr;
    node.DataType = hidden.ResultType;
    node.SubType = hidden.ResultSubType;
    node.SetDataSize(hidden.ResultSize);
    node.Scale = hidden.ResultScale;
    return;
  }
  ReplaceAggregateReferences(node.Left);
  ReplaceAggregateReferences(node.Right);
  for (TExpToken* argument : node.Arguments) ReplaceAggregateReferences(argument);
}

// ---- The select list ----------------------------------------------------------------

void TDataQuery::ExpandTableColumns(TSourceTable& table, uint16_t& position, int32_t line, int32_t column) {
  TDataCursor& cursor = *table.Cursor;
  const std::vector<TFieldDesc>& fields = cursor.FieldDescs();
  for (size_t i = 0; i < fields.size(); ++i) {
    const TFieldDesc& desc = fields[i];
    // Hidden fields are skipped but still counted by i, so SourceFieldNo remains the field's
    // number in the table: with the second of three fields hidden, the result gets fields 1 and 3.
    if (desc.Bytes()[kFieldDescHiddenOffset] != 0) continue;
    const std::string name = DecodeShortText(desc.Bytes().data() + kFieldDescNameOffset, kMaxColumnNameLength);
    auto created = std::make_unique<TResultField>(*this);
    TResultField& field = *created;
    field.SourceTable = &table;
    field.TableName = table.CorrelationName;
    field.ColumnName = name;
    field.ExpressionText = name;
    field.SourceFieldNo = static_cast<int16_t>(i + 1);
    field.SourceType = field.ResultType = desc.Type();
    field.SourceSubType = field.ResultSubType = desc.Subtype();
    field.SourceSize = CappedSize(desc.StorageSize());
    field.ResultSize = static_cast<int16_t>(field.SourceSize);
    field.SourceScale = field.ResultScale = desc.StorageScale();
    // A column node is built as if the name had been written out, so later typing and binding need
    // no special case. It carries the position of the "*", where errors about it should point.
    TExpTree reference(new TExpToken());
    reference->Kind = kTokenColumnName;
    reference->Text = name;
    reference->Name = name;
    reference->TableName = table.CorrelationName;
    SetColumnNodeType(*reference, desc);
    reference->Line = line;
    reference->Column = column;
    reference->Query = this;
    field.Expression = std::move(reference);
    // The vector may move its pointers here, but field refers to the column object itself and
    // stays usable.
    ResultFields.insert(ResultFields.begin() + position, std::move(created));
    // The name is chosen only after the insertion, because ResultColumnName compares with the
    // columns in front. Two joined tables that both have an ID field give ID and ID_1.
    field.ResultName = ResultColumnName(name, name, kAggregateNone, field);
    ++position;
  }
}

void TDataQuery::VerifySelectList() {
  TExpressionVerifier& verifier = Statement->Verifier();
  auto raiseAt = [&verifier](const TResultField& column, std::string_view message) {
    const TExpToken& at = FirstPositionedToken(*column.Expression);
    verifier.RaiseErrorAt(at.Line, at.Column, message);
  };

  // 1. The helpers of aggregates inside expressions go to the end.
  for (auto& hidden : AggregateFields) ResultFields.push_back(std::move(hidden));
  // The moved pointers are now null and have to go. From here on the hidden columns stand behind
  // the visible ones, an order that the later steps and the ORDER BY check rely on.
  AggregateFields.clear();

  // 2. "*" and "table.*" become the tables' columns.
  for (size_t i = 0; i < ResultFields.size();) {
    TResultField& item = *ResultFields[i];
    // COUNT(*) also has "*" as its column name, but its aggregate kind keeps it from being
    // expanded.
    if (item.ColumnName != "*" || item.AggregateKind != kAggregateNone || item.Expression == nullptr) {
      ++i;
      continue;
    }
    if (item.AliasToken != nullptr) {
      verifier.RaiseErrorAt(item.AliasToken->Line, item.AliasToken->Column,
                            "Invalid use of column correlation name " + item.AliasToken->Name);
    }
    std::vector<TSourceTable*> tables;
    if (!item.TableName.empty()) {
      int16_t unused = 0;
      TSourceTable* table = FindColumnTable(item.TableName, "*", unused, true);
      if (table == nullptr) verifier.RaiseExpectedKind(*item.Expression, TExpCodeSet{kTokenColumnName});
      tables.push_back(table);
    } else {
      for (const auto& table : SourceTables) tables.push_back(table.get());
      // The columns of a bare "*" follow the order of the FROM clause, whatever order SourceTables
      // happens to be in.
      std::stable_sort(tables.begin(), tables.end(),
                       [](const TSourceTable* a, const TSourceTable* b) { return CompareByFromPosition(*a, *b) < 0; });
    }
    // The position is copied first, since the erase below destroys the item and its expression.
    const int32_t line = item.Expression->Line;
    const int32_t column = item.Expression->Column;
    ResultFields.erase(ResultFields.begin() + static_cast<std::ptrdiff_t>(i));
    uint16_t position = static_cast<uint16_t>(i);
    for (TSourceTable* table : tables) {
      ExpandTableColumns(*table, position, line, column);
      // Checked per table so that a list far too wide never grows further.
      if (ResultFields.size() > kMaxResultColumns) break;
    }
    // Continues behind the inserted columns. If the tables had no visible fields, position still
    // equals i and the item that moved up into this place is examined next.
    i = position;
    if (ResultFields.size() > kMaxResultColumns) break;
  }

  // 3. The width of the result.
  if (ResultFields.size() > kMaxResultColumns) {
    // Index 1024 is the first column too many. Hidden aggregate columns count towards the limit
    // too.
    raiseAt(*ResultFields[kMaxResultColumns], "Maximum number of columns (1024) exceeded");
  }

  // 4. Types.
  HasBlobResultColumns = 0;
  // Column names in the select list are looked up in the source tables while the expressions below
  // are verified.
  UseColumnResolver(&TDataQuery::ResolveSourceColumn);
  for (const auto& owned : ResultFields) {
    TResultField& column = *owned;
    if (column.Expression == nullptr) continue;
    TExpToken& expression = *column.Expression;
    verifier.Verify(&expression, MakeConditions::kNo, AllowNull::kYes);
    const TExpToken* source = &expression;
    // For an aggregate, the source side describes the argument and the result side the value of
    // the call. COUNT(Name) thus has a string as its source while its result type is that of the
    // call.
    if (column.AggregateKind != kAggregateNone && IsAggregateCallNode(expression) &&
        expression.GetArgument(0) != nullptr) {
      source = expression.GetArgument(0);
    }
    column.SourceType = source->DataType;
    column.SourceSubType = source->SubType;
    column.SourceSize = CappedSize(source->Size);
    column.SourceScale = source->Scale;
    column.ResultType = expression.DataType;
    column.ResultSubType = expression.SubType;
    column.ResultSize = static_cast<int16_t>(CappedSize(expression.Size));
    column.ResultScale = expression.Scale;
    const bool sameValue = source == &expression;
    switch (column.SourceType) {
      case kFieldBlob:
        HasBlobResultColumns = 1;
        if (column.Computed) HasComputedBlobColumn = 1;
        break;
      case kFieldString:
        // The test uses the uncapped size, because SourceSize has already been limited and could
        // never show an excess.
        if (source->Size > kMaxStringColumnSize) {
          raiseAt(column, "Maximum field size (512) exceeded for column expression " + column.ExpressionText);
        }
        // Sizes of strings include the closing zero, so a size of 1 leaves no room for any
        // character. Such a column gets the full 513 instead, as does one whose text may grow.
        if (source->Size == 1 || (column.Computed && TextSizeMayGrow(source))) {
          column.SourceSize = kMaxStringColumnSize;
          // The result is widened only if it holds the text itself, as with MIN over a string.
          // COUNT over the same string keeps the size of its own type.
          if (sameValue || column.ResultType == kFieldString) column.ResultSize = kMaxStringColumnSize;
        }
        break;
      case kFieldBytes:
      case kFieldVarBytes:
        if (source->Size > kMaxBytesLength) {
          raiseAt(column, "Maximum field size (512) exceeded for column expression " + column.ExpressionText);
        }
        // Byte fields have no closing zero, so here the size that leaves no room is 0, not 1.
        if (source->Size == 0) {
          column.SourceSize = kMaxBytesLength;
          if (sameValue || column.ResultType == column.SourceType) column.ResultSize = kMaxBytesLength;
        }
        break;
      default:
        // A constant whose type is still 0 after verification gives the column nothing to store.
        if (expression.Kind == kTokenConstantValue && expression.DataType == 0) {
          raiseAt(column, "Invalid column expression");
        }
        break;
    }
  }

  // 5. Binding, names and numbers.
  HasAggregates = 0;
  HasPlainColumns = 0;
  TNameSet taken = ReservedNames();
  for (size_t i = 0; i < ResultFields.size(); ++i) {
    TResultField& column = *ResultFields[i];
    // Number and position always differ by one, so other methods read ResultFields[ColumnNo - 1].
    // Inserting or removing columns after this step would break those lookups and the references
    // made in step 6.
    column.ColumnNo = static_cast<uint16_t>(i + 1);
    // Finds the column's table and replaces the table name with the correlation name, so that
    // later comparisons see one spelling. An empty column name asks for the table alone, which is
    // what computed columns need.
    auto bind = [&](std::string_view columnName, int16_t& fieldNumber) -> TSourceTable& {
      TSourceTable* table = FindColumnTable(column.TableName, columnName, fieldNumber, true);
      if (table == nullptr) {
        if (column.Expression != nullptr) verifier.RaiseExpectedKind(*column.Expression, TExpCodeSet{kTokenColumnName});
        verifier.RaiseErrorAt(0, 0, "Expected column name but instead found " + column.ColumnName);
      }
      column.SourceTable = table;
      column.TableName = table->CorrelationName;
      return *table;
    };
    int16_t fieldNumber = 0;
    std::string name;
    if (column.AggregateKind == kAggregateCount && column.ColumnName == "*") {
      column.CountAll = 1;
      HasAggregates = 1;
      TSourceTable& table = bind("*", fieldNumber);
      // A name set earlier, by an alias or by the "*" expansion, is passed as the alias and
      // survives unless a column in front has taken it. Otherwise this column becomes "Count Of
      // *".
      name = UniqueResultName("*", column.ResultName, column.AggregateKind, taken);
      // Tied to the table's first field.
      if (table.Cursor != nullptr && table.Cursor->FieldCount() > 0) {
        // Replaces the "*" in ColumnName with a real field name, so from here on CountAll is what
        // marks the column as COUNT(*). Only the source type is taken from the field; the result
        // type remains that of the call.
        table.GetFirstField(column.SourceFieldNo, column.ColumnName);
        const TFieldDesc& first = table.Cursor->GetTableFieldDesc(column.SourceFieldNo);
        column.SourceType = first.Type();
        column.SourceSubType = first.Subtype();
        column.SourceSize = CappedSize(first.StorageSize());
        column.SourceScale = first.StorageScale();
      }
    } else if (column.AggregateKind != kAggregateNone) {
      HasAggregates = 1;
      bind(column.Computed ? std::string_view() : std::string_view(column.ColumnName), fieldNumber);
      name = UniqueResultName(column.Computed ? std::string_view() : std::string_view(column.ColumnName),
                              column.ResultName, column.AggregateKind, taken);
      if (!column.Computed) column.SourceFieldNo = fieldNumber;
    } else {
      // A constant, or an expression whose columns all lie inside aggregates such as SUM(a) / 2,
      // is not plain and needs no GROUP BY. This has to be decided before step 6, which turns the
      // aggregate calls into column references.
      if (!column.Computed || column.Expression == nullptr ||
          ContainsColumnOutsideAggregate(column.Expression.get())) {
        HasPlainColumns = 1;
      }
      bind(column.Computed ? std::string_view() : std::string_view(column.ColumnName), fieldNumber);
      name = UniqueResultName(column.Computed ? std::string_view() : std::string_view(column.ColumnName),
                              column.ResultName, kAggregateNone, taken);
      if (!column.Computed) column.SourceFieldNo = fieldNumber;
    }
    column.ResultName = name;
  }

  // 6. Expressions over aggregates read their hidden columns.
  if (AggregatesInExpressions) {
    for (const auto& column : ResultFields) {
      if (column->OverAggregates) ReplaceAggregateReferences(column->Expression.get());
    }
  }

  // 7. Aggregates beside plain columns need a GROUP BY.
  if (HasAggregates && HasPlainColumns && !HasGroupBy) {
    for (const auto& column : ResultFields) {
      // The loop serves to find the first aggregate, where the error is reported.
      if (column->AggregateKind == kAggregateNone || column->Expression == nullptr) continue;
      raiseAt(*column, "Invalid use of aggregate function(s), the necessary GROUP BY clause is missing");
    }
  }

  // 8. An IN sub-query delivers one column.
  if (SubQueryRole == TSubQueryRole::kInCondition && VisibleColumnCount() > 1) {
    // Index 1 is the second visible column, since hidden ones stand at the end.
    raiseAt(*ResultFields[1], "The number of columns in an IN sub-query cannot be more than 1");
  }

  // 9. The parts of UNION, INTERSECT and EXCEPT line up with this query.
  const size_t width = VisibleColumnCount();
  for (const auto& part : SetQueries) {
    const size_t partWidth = part->VisibleColumnCount();
    if (partWidth != width && !part->ResultFields.empty()) {
      // Points at the first surplus column, or at the last one if the part has too few. With a
      // width of 3, a part with 5 columns reports index 3 and a part with 2 columns reports index
      // 1.
      const size_t at = partWidth > width ? width : partWidth - 1;
      const TResultField& column = *part->ResultFields[at];
      if (column.Expression != nullptr) {
        const TExpToken& token = FirstPositionedToken(*column.Expression);
        verifier.RaiseErrorAt(token.Line, token.Column,
                              "The number of columns in queries involved in a UNION, INTERSECT, or EXCEPT "
                              "operation must match");
      }
    }
    const bool withoutAll = part->SetOperation == kSetUnion || part->SetOperation == kSetIntersect ||
                            part->SetOperation == kSetExcept;
    if (HasBlobResultColumns && withoutAll) {
      for (const auto& column : ResultFields) {
        if (column->Hidden || !IsBlobType(column->SourceType) || column->Expression == nullptr) continue;
        raiseAt(*column, "You cannot perform a UNION, INTERSECT, or EXCEPT operation without the ALL clause on "
                         "queries containing BLOB columns");
      }
    }
    // Pairs the columns by position and leaves the hidden ones out.
    for (size_t i = 0; i < std::min(width, partWidth); ++i) {
      const TExpToken* mine = ResultFields[i]->Expression.get();
      const TExpToken* theirs = part->ResultFields[i]->Expression.get();
      if (mine == nullptr || theirs == nullptr) continue;
      verifier.CheckComparable(*mine, *theirs, AllowNull::kYes);
      if (IsBlobType(mine->DataType) || IsBlobType(theirs->DataType)) {
        verifier.CheckBlobOperand(*mine, AllowNull::kYes);
        verifier.CheckBlobOperand(*theirs, AllowNull::kYes);
      }
    }
  }
  // Every part's values must fit the columns of the result.
  if (!SetQueries.empty()) FitSetOperationColumns();
}

// ---- ORDER BY, GROUP BY, DISTINCT -------------------------------------------------

namespace {

// ORDER BY and GROUP BY items: each names a result column by number or name.
template <typename Item>
void VerifyColumnItems(TDataQuery& query, std::vector<std::unique_ptr<Item>>& items, std::string_view clause) {
  // Works on the numbers and names that VerifySelectList assigns, so it has to run after it. On
  // return each item carries a valid ColumnNo, and later steps need not look at names again.
  TExpressionVerifier& verifier = query.Statement->Verifier();
  auto raiseAt = [&verifier](const Item& item, std::string_view message) {
    const TExpToken* at = item.Expression.get();
    verifier.RaiseErrorAt(at != nullptr ? at->Line : 0, at != nullptr ? at->Column : 0, message);
  };
  const std::string word(clause);
  if (items.size() > kMaxResultColumns) {
    raiseAt(*items[kMaxResultColumns], "Maximum number of " + word + " columns (1024) exceeded");
  }
  const size_t width = query.VisibleColumnCount();
  for (const auto& owned : items) {
    Item& item = *owned;
    if (item.ColumnName.empty()) {
      // The bound is the count of visible columns. SELECT SUM(a) / COUNT(b) holds three columns
      // internally, but ORDER BY 2 is refused because only one is visible.
      if (item.ColumnNo < 1 || static_cast<size_t>(item.ColumnNo) > width) {
        if (item.Expression != nullptr) verifier.RaiseExpectedAt(*item.Expression, "column number");
        raiseAt(item, "Expected column number but instead found " + item.ItemText);
      }
      if (IsBlobType(query.ResultFields[static_cast<size_t>(item.ColumnNo) - 1]->SourceType)) {
        raiseAt(item, "Invalid " + word + " BLOB column number");
      }
      continue;
    }
    int16_t number = 0;
    // Aggregates are not found through their source column here, only through their result name or
    // alias.
    TResultField* column = query.FindResultColumn(false, item.ColumnName, number, item.TableName);
    if (column == nullptr) {
      if (item.Expression != nullptr) verifier.RaiseExpectedAt(*item.Expression, "column name");
      raiseAt(item, "Expected column name but instead found " + item.ItemText);
    }
    item.ColumnNo = number;
    if (IsBlobType(column->SourceType)) raiseAt(item, "Invalid " + word + " BLOB column name");
  }
}

}  // namespace

void TDataQuery::VerifyOrderBy() { VerifyColumnItems(*this, OrderByFields, "ORDER BY"); }

void TDataQuery::VerifyGroupBy() { VerifyColumnItems(*this, GroupByFields, "GROUP BY"); }

void TDataQuery::VerifyDistinct() {
  TExpressionVerifier& verifier = Statement->Verifier();
  auto raiseAt = [&verifier](const TResultField& column, std::string_view message) {
    const TExpToken* at = column.Expression != nullptr ? &FirstPositionedToken(*column.Expression) : nullptr;
    verifier.RaiseErrorAt(at != nullptr ? at->Line : 0, at != nullptr ? at->Column : 0, message);
  };
  if (ResultFields.size() > kMaxResultColumns) {
    raiseAt(*ResultFields[kMaxResultColumns], "Maximum number of DISTINCT columns (1024) exceeded");
  }
  // Hidden columns are checked too, so an aggregate over a BLOB inside an expression is refused as
  // well.
  for (const auto& column : ResultFields) {
    if (IsBlobType(column->SourceType)) raiseAt(*column, "Invalid DISTINCT BLOB column");
  }
}

// ---- The form of the result -----------------------------------------------------------

bool TDataQuery::IsAggregateOnly() { return HasAggregates && !HasPlainColumns; }

bool TDataQuery::CanOptimizeAggregate() {
  OptimizableAggregate = 0;
  // A hidden column also counts, so an aggregate inside an expression, which adds one, does not
  // qualify.
  if (!SubQueries.empty() || SourceTables.size() != 1 || ResultFields.size() != 1) return false;
  const TResultField& column = *ResultFields.front();
  // COUNT(*) qualifies without an index, so AggregateIndex is not set on this path.
  if (column.CountAll) {
    OptimizableAggregate = 1;
    return true;
  }
  const bool minOrMax = column.AggregateKind == kAggregateMin || column.AggregateKind == kAggregateMax;
  const TSourceTable& table = *SourceTables.front();
  if (!minOrMax || column.Computed || table.Cursor == nullptr) return false;
  int index = 0;
  const int16_t fieldNumber = column.SourceFieldNo;
  // MIN or MAX directly over a field needs an index that matches this one field, whose number is
  // then kept for later.
  if (!table.Cursor->FindMatchingIndex(1, &fieldNumber, index, false, false)) return false;
  OptimizableAggregate = 1;
  AggregateIndex = static_cast<uint8_t>(index);
  return true;
}

bool TDataQuery::MatchOrderByIndex() {
  OrderByHasComputedColumn = 0;
  OrderByIndex = 0;
  OrderByIndexUsable = 0;
  if (!HasOrderBy || OrderByFields.empty()) return false;
  TSourceTable* first = FirstSourceTable();
  // An index holds at most this many fields; a longer ORDER BY is never one
  // of the first table's orders.
  bool deliverable = OrderByFields.size() <= static_cast<size_t>(kMaxIndexKeyFields) && first != nullptr && first->Cursor != nullptr;
  TIndexDesc wanted;
  wanted.SetCaseInsensitive(OrderByNoCase != 0);
  wanted.SetUnique(false);
  int count = 0;
  for (const auto& item : OrderByFields) {
    if (item->ColumnNo < 1 || static_cast<size_t>(item->ColumnNo) > ResultFields.size()) {
      deliverable = false;
      // The loop goes on although no index can help any more, because a later item may be a
      // computed column, and CannedResultReason reports that case separately.
      continue;
    }
    const TResultField& column = *ResultFields[static_cast<size_t>(item->ColumnNo) - 1];
    if (column.Computed) {
      OrderByHasComputedColumn = 1;
      return false;
    }
    // An index of the first table can only order by that table's own fields.
    if (column.AggregateKind != kAggregateNone || column.SourceTable != first) deliverable = false;
    // Keeps items from being written into the index description once it is useless, and so also
    // keeps a list longer than the limit from writing past its fields.
    if (!deliverable) continue;
    wanted.SetFieldNumber(count, column.SourceFieldNo);
    wanted.SetFieldDescending(count, item->Descending != 0);
    // A single descending item marks the wanted index as a whole as descending, besides the mark
    // on the field itself.
    if (item->Descending) wanted.SetDescending(true);
    ++count;
  }
  if (!deliverable || !SetQueries.empty()) return false;
  wanted.SetFieldCount(static_cast<uint8_t>(count));
  const bool strict = !ImplicitOrderBy;
  TDataCursor& cursor = *first->Cursor;
  const int last = cursor.GetSecondaryIndexCount();
  // The range includes last because index 0 is tried in addition to the secondary ones: with 3
  // secondary indexes, the numbers 0 to 3 are tested. The lowest match wins.
  for (int index = 0; index <= last; ++index) {
    if (cursor.IndexMatchesFields(wanted, cursor.GetIndexDesc(index), strict, true)) {
      // Needed beside the number, because 0 is a valid index and also the value set when none
      // fits.
      OrderByIndexUsable = 1;
      OrderByIndex = static_cast<uint8_t>(index);
      return true;
    }
  }
  return false;
}

namespace {

// A sub-query reads the table that its statement (an INSERT, UPDATE or
// DELETE) writes: the SELECT of INSERT ... SELECT, or an IN (SELECT ...)
// at any depth. Such a sub-query must be canned, so that the statement's
// own changes never alter the rows it compares with.
bool ReadsChangedTable(const TDataQuery& query) {
  // Starts at the parent and climbs to the outermost query. A query without a parent therefore
  // gives false.
  const TDataQuery* statement = query.ParentQuery;
  while (statement != nullptr && statement->ParentQuery != nullptr) statement = statement->ParentQuery;
  if (statement == nullptr || (statement->Kind != kQueryInsert && statement->Kind != kQueryUpdate &&
                               statement->Kind != kQueryDelete))
    return false;
  const TSourceTable* target = statement->FirstSourceTable();
  if (target == nullptr) return false;
  return std::any_of(query.SourceTables.begin(), query.SourceTables.end(), [&](const auto& table) {
    // Table and database names are compared, not correlation names, so giving the table another
    // name in the sub-query does not hide the match.
    return SameTextIgnoringCase(table->TableName, target->TableName) &&
           SameTextIgnoringCase(table->DatabaseName, target->DatabaseName);
  });
}

}  // namespace

// An empty text means that the result can be live. The answer rests on flags set by
// VerifySelectList and MatchOrderByIndex, so both have to run first. If several reasons apply, the
// first in this order is given.
std::string_view TDataQuery::CannedResultReason() {
  if (!RequestLive) return "no live result was asked for";
  if (FirstSourceTable() == nullptr || SelectIdentity) return "the query reads no table rows";
  if (!TableName.empty()) return "the query writes its result into a table";
  if (Distinct) return "the query uses DISTINCT";
  if (MultipleTables) return "the query reads more than one table";
  if (HasGroupBy || IsAggregateOnly() || HavingGiven) return "the query groups or aggregates rows";
  if (HasComputedBlobColumn) return "the query computes a BLOB column";
  // A count of -1 stands for no TOP; TOP 0 is a given count and also leads to a canned result.
  if (TopCount != -1) return "the query uses TOP";
  if (!SetQueries.empty()) return "the query combines results with a set operation";
  if (!SubQueries.empty()) return "the query holds a sub-query";
  // Has to come before the next test: a computed column also leaves OrderByIndexUsable at 0, and
  // the reason would then be the less exact one.
  if (HasOrderBy && OrderByHasComputedColumn) return "the query orders by a computed column";
  if (HasOrderBy && !OrderByIndexUsable) return "no index of the table fits the ORDER BY";
  // The cursor fits a computed value to its field; a text that may outgrow
  // its column is written by the canned result, which refuses to cut it.
  for (const auto& column : ResultFields) {
    if (column->Computed && column->ResultType == kFieldString && TextSizeMayGrow(column->Expression.get())) {
      return "a computed text column may be longer than its column";
    }
  }
  switch (SubQueryRole) {
    case TSubQueryRole::kTopLevel:
      return {};
    case TSubQueryRole::kInCondition:
      // Computed columns rule out a live result only for a sub-query of an IN condition; the other
      // two roles accept them.
      if (HasComputedColumns) return "the sub-query computes columns";
      if (ReadsChangedTable(*this)) return "the sub-query reads the table the statement changes";
      return {};
    case TSubQueryRole::kInsertSource:
      if (ReadsChangedTable(*this)) return "the query reads the table the statement changes";
      return {};
  }
  return "the query is of no kind that can be live";
}

// ---- HAVING -------------------------------------------------------------------------

void TDataQuery::BindHavingAggregates() {
  TExpressionVerifier& verifier = Statement->Verifier();
  // The lambda receives itself as an argument, since it has no name by which it could call itself.
  auto bind = [&](auto& self, TExpToken* node) -> void {
    if (node == nullptr) return;
    if (IsAggregateCallNode(*node)) {
      // The match is by equal expression, not by name. HAVING SUM(Amount) > 100 works if
      // SUM(Amount) stands in the select list, alone or inside an expression, and raises the error
      // below otherwise.
      const TResultField* column = FindResultColumnByExpression(node);
      if (column == nullptr) {
        const TExpToken& at = FirstPositionedToken(*node);
        verifier.RaiseErrorAt(at.Line, at.Column, "Expression in HAVING clause not found in source columns");
      }
      // The call becomes a column reference in place, so that the filter reads the finished
      // aggregate from the result row instead of computing it again.
      for (TExpToken*& argument : node->Arguments) FreeExpression(argument);
      node->Arguments.clear();
      node->Kind = kTokenColumnName;
      node->Code = 0;
      node->Name = column->ResultName;
      // The reference is meant for a result column, so no source table name may remain on it.
      node->TableName.clear();
      node->FieldNo = static_cast<int16_t>(column->ColumnNo);
      node->Source = nullptr;
      node->DataType = column->ResultType;
      node->SubType = column->ResultSubType;
      node->SetDataSize(column->ResultSize);
      node->Scale = column->ResultScale;
      return;
    }
    // Nodes that are no aggregate calls are left unchanged, including plain column references;
    // only the calls below them are bound.
    self(self, node->Left);
    self(self, node->Right);
    for (TExpToken* argument : node->Arguments) self(self, argument);
  };
  bind(bind, HavingExpression.get());
}

}  // namespace korvex
