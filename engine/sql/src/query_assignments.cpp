// The column and value lists of INSERT and UPDATE: binding the columns to
// the target table (the first source table), expanding the implied column
// list of an INSERT without one, typing the values against their columns,
// and the values of INSERT ... SELECT, which stand for the SELECT's columns.
#include <memory>
#include <string>

#include "engine/core/field_descriptors.h"
#include "engine/core/wide_text_values.h"
#include "engine/expr/exp_tree.h"
#include "engine/sql/query.h"
#include "engine/sql/query_statement.h"
#include "engine/support/field_types.h"
#include "engine/support/text_helpers.h"

namespace korvex {

namespace {

constexpr size_t kMaxColumnName = 60;

// Binds an assignment column (and its column-reference node) to a field of
// the table.
void BindAssignmentColumn(TUpdateField& column, TSourceTable& table, int16_t fieldNumber) {
  // Field numbers start at 1 here, and the table's cursor must be open.
  const TFieldDesc& desc = table.Cursor->GetTableFieldDesc(fieldNumber);
  column.SourceTable = &table;
  column.SourceFieldNo = fieldNumber;
  // Replaces the qualifier written in the statement by the table's correlation name, so the column
  // and its node name the table in the same way.
  column.TableName = table.CorrelationName;
  column.DataType = desc.Type();
  column.SubType = desc.Subtype();
  column.Size = static_cast<uint16_t>(desc.StorageSize());
  column.Scale = desc.StorageScale();
  if (column.ColumnToken == nullptr) return;
  TExpToken& token = *column.ColumnToken;
  token.Source = &table;
  token.FieldNo = fieldNumber;
  token.TableName = table.CorrelationName;
  // The node needs the field's type as well, because VerifyAssignmentValues compares values
  // against the node and not against the TUpdateField.
  SetColumnNodeType(token, desc);
}

// The resolver of INSERT values: they are constants, a column is unknown.
bool ResolveNoColumn(TExpQueryOwner* /*owner*/, TExpToken& /*column*/) { return false; }

}  // namespace

// Appends one bound column per visible field of the table, with its node, as if the statement had
// listed them. The new nodes all carry the given position, so an error about one of them points at
// the place the list was implied.
void TDataQuery::ExpandAssignmentColumns(TSourceTable& table, int32_t line, int32_t column) {
  const std::vector<TFieldDesc>& fields = table.Cursor->FieldDescs();
  for (size_t i = 0; i < fields.size(); ++i) {
    const TFieldDesc& desc = fields[i];
    // A hidden field is left out but still counts in the numbering: with three fields and the
    // second hidden, the columns are bound to fields 1 and 3.
    if (desc.Bytes()[kFieldDescHiddenOffset] != 0) continue;
    const std::string name = DecodeShortText(desc.Bytes().data() + kFieldDescNameOffset, kMaxColumnName);
    auto created = std::make_unique<TUpdateField>(*this);
    TUpdateField& field = *created;
    field.ColumnName = name;
    field.ColumnText = name;
    field.ColumnToken.reset(new TExpToken());
    field.ColumnToken->Kind = kTokenColumnName;
    field.ColumnToken->Name = name;
    field.ColumnToken->Text = name;
    field.ColumnToken->Line = line;
    field.ColumnToken->Column = column;
    field.ColumnToken->Query = this;
    BindAssignmentColumn(field, table, static_cast<int16_t>(i + 1));
    UpdateFields.push_back(std::move(created));
  }
}

// Binds the listed columns to the first source table, which must exist with an open cursor, and
// then compares their number with the values. It has to run before VerifyAssignmentValues, which
// reads the types set here.
void TDataQuery::VerifyAssignmentColumns(bool allowStar) {
  TExpressionVerifier& verifier = Statement->Verifier();
  TSourceTable& target = *FirstSourceTable();
  size_t end = UpdateFields.size();
  for (size_t i = 0; i < end;) {
    TUpdateField& column = *UpdateFields[i];
    if (column.ColumnName == "*") {
      if (!allowStar) verifier.RaiseExpectedKind(*column.ColumnToken, TExpCodeSet{kTokenColumnName});
      // The position is copied out first, because the erase below frees the "*" item and its node.
      const int32_t line = column.ColumnToken != nullptr ? column.ColumnToken->Line : 0;
      const int32_t at = column.ColumnToken != nullptr ? column.ColumnToken->Column : 0;
      UpdateFields.erase(UpdateFields.begin() + static_cast<std::ptrdiff_t>(i));
      // The index stays put, since the next item has moved into the freed place. For a lone "*",
      // end drops from 1 to 0 and the loop finishes with just the expanded columns in the list.
      --end;
      // The expanded columns are bound already: the check goes on with the
      // items after the "*" and stops before them.
      ExpandAssignmentColumns(target, line, at);
      continue;
    }
    int16_t number = 0;
    TSourceTable* table = FindColumnTable(column.TableName, column.ColumnName, number, false);
    if (table == nullptr) verifier.RaiseExpectedKind(*column.ColumnToken, TExpCodeSet{kTokenColumnName});
    // The search covers the query's other tables too, so a column can be found and still not
    // belong to the target.
    if (table != &target) {
      verifier.RaiseErrorAt(column.ColumnToken->Line, column.ColumnToken->Column,
                            "Only columns from the table being updated can be assigned a value");
    }
    BindAssignmentColumn(column, target, number);
    ++i;
  }
  if (UpdateFields.size() != UpdateValues.size() && !UpdateFields.empty()) {
    // Picks the column the error points at. With 2 columns and 3 values it is the last column,
    // index 1; with 4 columns and 2 values it is the first column left without a value, index 2.
    const size_t at = UpdateFields.size() < UpdateValues.size() ? UpdateFields.size() - 1 : UpdateValues.size();
    const TExpToken* token = UpdateFields[at]->ColumnToken.get();
    verifier.RaiseErrorAt(token != nullptr ? token->Line : 0, token != nullptr ? token->Column : 0,
                          "The number of columns must match match the number of values");
  }
  // Cleared first so that the flag reflects the current column list alone.
  HasBlobResultColumns = 0;
  for (const auto& column : UpdateFields) {
    if (column->DataType == kFieldBlob) HasBlobResultColumns = 1;
  }
}

// Pairs values with columns by position and checks that each can be stored there. The flag decides
// only whether CheckComparable accepts NULL; verifying the value itself always allows it.
void TDataQuery::VerifyAssignmentValues(uint8_t verifyFlag) {
  TExpressionVerifier& verifier = Statement->Verifier();
  const AllowNull allowNull = verifyFlag != 0 ? AllowNull::kYes : AllowNull::kNo;
  const bool fromSelect = Kind == kQueryInsert && !SubQueries.empty();
  for (size_t i = 0; i < UpdateValues.size() && i < UpdateFields.size(); ++i) {
    TExpToken* value = UpdateValues[i]->Value.get();
    if (value == nullptr) continue;
    // The values of INSERT ... SELECT stand for columns of the SELECT, so they are not resolved
    // again; the INSERT resolver would reject them as unknown columns.
    if (!fromSelect) {
      UseColumnResolver(Kind == kQueryInsert ? &ResolveNoColumn : &TDataQuery::ResolveSourceColumn);
      verifier.Verify(value, MakeConditions::kNo, AllowNull::kYes);
    }
    const TExpToken& column = *UpdateFields[i]->ColumnToken;
    // Comes before the comparison, so that a constant converted to the column's date or time type
    // is checked in its converted form.
    verifier.CoerceDateTimeConstant(column, *value);
    verifier.CheckComparable(column, *value, allowNull);
  }
}

// Needs the SELECT as first subquery, with its result columns typed and ResultIsLive decided,
// since that flag chooses the form of the values. The old list is cleared, so a repeated call
// builds it afresh.
void TDataQuery::BuildInsertSelectValues() {
  TDataQuery& source = *SubQueries.front();
  UpdateValues.clear();
  for (const auto& owned : source.ResultFields) {
    const TResultField& column = *owned;
    // Hidden columns supply no value: four result columns with one hidden give three values to
    // match against the target's columns.
    if (column.Hidden) continue;
    auto created = std::make_unique<TUpdateValue>(*this);
    TUpdateValue& value = *created;
    value.ValueText = column.ExpressionText;
    if (source.ResultIsLive) {
      // Read from the SELECT's table row as the SELECT itself would.
      value.Value.reset(CopyExpression(column.Expression.get()));
    } else {
      // A canned result holds finished values, so the new node refers to the result column instead
      // of repeating the expression. The expression only lends its position for error messages, or
      // 0 and 0 when it has none.
      const TExpToken* at = column.Expression != nullptr ? FindLastPositionedToken(column.Expression.get()) : nullptr;
      value.Value.reset(new TExpToken());
      TExpToken& reference = *value.Value;
      reference.Kind = kTokenColumnName;
      reference.TableName = column.TableName;
      reference.Name = column.ResultName;
      reference.Text = column.ResultName;
      // Taken from the result column and not from the loop, so skipped hidden columns do not shift
      // the reference.
      reference.FieldNo = static_cast<int16_t>(column.ColumnNo);
      reference.DataType = column.ResultType;
      reference.SubType = column.ResultSubType;
      reference.SetDataSize(column.ResultSize);
      reference.Scale = column.ResultScale;
      reference.Line = at != nullptr ? at->Line : 0;
      reference.Column = at != nullptr ? at->Column : 0;
      reference.Query = &source;
    }
    UpdateValues.push_back(std::move(created));
  }
}

}  // namespace korvex
