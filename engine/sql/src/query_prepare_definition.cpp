// Preparation of the statements that define and maintain tables: the
// result cursor on the named table, and for CREATE TABLE, ALTER TABLE and
// CREATE INDEX the field and index descriptors the table operations take.
//
// Descriptors name their key fields by field number (-1 RecordID, -2
// RecordHash). CREATE TABLE numbers its fields 1..n; ALTER TABLE keeps
// every kept field's number, gives an added field the next number above
// the highest, so that the alteration carries each field's values over by
// its number. Those numbers change with every alteration, so the execution
// builds the ALTER TABLE and CREATE INDEX descriptors again.
#include <algorithm>
#include <string>

#include "engine/core/database.h"
#include "engine/core/table_file_header.h"
#include "engine/sql/query.h"
#include "engine/sql/query_statement.h"
#include "engine/sql/src/query_definition.h"
#include "engine/support/locale.h"
#include "engine/support/text_helpers.h"

namespace korvex {

namespace {

constexpr size_t kNameMax = 60;
constexpr size_t kTextMax = 100;
// The last field number a new field may take (0xFFFE and 0xFFFF are
// reserved).
constexpr uint32_t kLastFieldNumber = 0xFFFD;

std::string FieldNameOf(const TFieldDesc& field) {
  return DecodeShortText(field.Bytes().data() + kFieldDescNameOffset, kNameMax);
}

TExpressionVerifier& Verifier(const TDataQuery& query) { return query.Statement->Verifier(); }

[[noreturn]] void RaiseAtToken(const TDataQuery& query, const TExpTree& token, std::string_view message) {
  Verifier(query).RaiseErrorAt(token != nullptr ? token->Line : 0, token != nullptr ? token->Column : 0, message);
}

// A text item of a column's descriptor; a text the item cannot hold is
// refused, never cut.
void WriteColumnText(const TDataQuery& query, const TCreateField& column, TFieldDesc& field, size_t offset,
                     size_t limit, std::string_view what, std::string_view text) {
  if (text.size() > limit) {
    RaiseAtToken(query, column.NameToken,
                 "The " + std::string(what) + " of the column " + column.Name + " is longer than " +
                     std::to_string(limit) + " characters");
  }
  EncodeShortText(field.Bytes().data() + offset, limit, text);
}

void WriteColumnType(const TCreateField& column, TFieldDesc& field) {
  field.SetType(column.DataType);
  field.SetSubtype(column.SubType);
  const bool sized = column.DataType == kFieldString || column.DataType == kFieldBytes ||
                     column.DataType == kFieldVarBytes;
  field.SetDeclaredSize(sized ? static_cast<uint16_t>(std::max<int16_t>(column.Size, 0)) : 0);
  field.SetDeclaredScale(column.DataType == kFieldBcd ? column.Scale : 0);
}

// The items of a column definition; `all`: every item (a new column),
// otherwise only those written (REDEFINE), each of which marks the
// structure as changed.
void WriteColumn(TDataQuery& query, const TCreateField& column, TFieldDesc& field, bool all) {
  auto given = [&](bool written) {
    if (!all && written) query.StructureChanged = 1;
    return all || written;
  };
  auto bytes = field.Bytes();
  if (given(column.DataType != 0)) WriteColumnType(column, field);
  if (all) {
    WriteColumnText(query, column, field, kFieldDescNameOffset, kNameMax, "name", column.Name);
  } else if (given(!column.NewName.empty())) {
    WriteColumnText(query, column, field, kFieldDescNameOffset, kNameMax, "name", column.NewName);
  }
  if (given(column.DescriptionGiven != 0))
    WriteColumnText(query, column, field, kFieldDescDescriptionOffset, kTextMax, "description", column.Description);
  if (given(column.CharCaseGiven != 0)) bytes[kFieldDescCharCaseOffset] = column.CharCase;
  if (given(column.RequiredGiven != 0)) bytes[kFieldDescRequiredOffset] = column.Required;
  if (given(column.DefaultGiven != 0))
    WriteColumnText(query, column, field, kFieldDescDefaultOffset, kTextMax, "default value", column.DefaultValue);
  if (given(column.MinGiven != 0))
    WriteColumnText(query, column, field, kFieldDescMinimumOffset, kTextMax, "minimum value", column.MinValue);
  if (given(column.MaxGiven != 0))
    WriteColumnText(query, column, field, kFieldDescMaximumOffset, kTextMax, "maximum value", column.MaxValue);
  if (given(column.CompressionGiven != 0)) bytes[kFieldDescCompressionOffset] = column.Compression;
  bytes[kFieldDescComputedOffset] = 0;
}

// The field number an index column names among `fields` (the first whose
// name matches, case ignored; the system fields -1 and -2); an unknown
// name raises "Expected column name" at the column.
int16_t IndexColumnNumber(const TDataQuery& query, const TCreateIndexField& column,
                          const std::vector<TFieldDesc>& fields, bool byPosition) {
  if (SameTextIgnoringCase(column.ColumnName, "RecordID")) return kRecordIdFieldNumber;
  if (SameTextIgnoringCase(column.ColumnName, "RecordHash")) return kRecordHashFieldNumber;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (SameTextIgnoringCase(FieldNameOf(fields[i]), column.ColumnName))
      return static_cast<int16_t>(byPosition ? i + 1 : FieldNumberOf(fields[i]));
  }
  if (column.ColumnToken == nullptr) Verifier(query).RaiseErrorAt(0, 0, "Expected column name");
  Verifier(query).RaiseExpectedKind(*column.ColumnToken, TExpCodeSet{kTokenColumnName});
}

void WriteIndexColumns(const TDataQuery& query, const TCreateIndex& definition, TIndexDesc& index,
                       const std::vector<TFieldDesc>& fields, bool byPosition) {
  if (definition.Fields.size() > static_cast<size_t>(kMaxIndexKeyFields)) {
    RaiseAtToken(query, definition.Fields[kMaxIndexKeyFields]->ColumnToken,
                 "Maximum number of index columns (" + std::to_string(kMaxIndexKeyFields) + ") exceeded");
  }
  index.SetFieldCount(static_cast<uint8_t>(definition.Fields.size()));
  bool anyDescending = false;
  for (size_t i = 0; i < definition.Fields.size(); ++i) {
    const TCreateIndexField& column = *definition.Fields[i];
    index.SetFieldNumber(static_cast<int>(i), IndexColumnNumber(query, column, fields, byPosition));
    index.SetFieldDescending(static_cast<int>(i), column.Descending != 0);
    anyDescending = anyDescending || column.Descending != 0;
  }
  index.SetDescending(anyDescending);
}

// A whole index descriptor from its definition.
TIndexDesc BuildIndex(const TDataQuery& query, const TCreateIndex& definition, const std::vector<TFieldDesc>& fields,
                      bool byPosition) {
  TIndexDesc index;
  index.SetName(definition.Name);
  index.SetUnique(definition.Unique != 0);
  index.SetCaseInsensitive(definition.NoCase != 0);
  index.SetCompression(definition.Compression);
  index.SetNoKeyStatistics(definition.NoKeyStats != 0);
  WriteIndexColumns(query, definition, index, fields, byPosition);
  return index;
}

// The text index "Sys Text" over the columns of TEXT INDEX.
TIndexDesc BuildTextIndex(const TDataQuery& query, const TCreateIndex& definition,
                          const std::vector<TFieldDesc>& fields) {
  TIndexDesc index;
  index.SetName("Sys Text");
  index.SetCompression(kCompressFull);
  index.SetNoKeyStatistics(true);
  WriteIndexColumns(query, definition, index, fields, false);
  for (int i = 0; i < index.FieldCount(); ++i) index.SetFieldDescending(i, false);
  index.SetDescending(false);
  return index;
}

[[noreturn]] void RaiseTooManyColumns(const TDataQuery& query, const TCreateField& column) {
  RaiseAtToken(query, column.NameToken,
               "Maximum number of columns (" + std::to_string(TDataQuery::kMaxNewFields) + ") exceeded");
}

// The result cursor and, on a server session, the user's right for the
// statement on the table's database.
void CreateDefinitionCursor(TDataQuery& query) {
  query.ClearNewFieldDescriptors();
  query.ClearNewIndexDescriptors();
  query.CreateResultCursor();
  if (query.Statement->Database().IsServerSession()) query.CheckRights(query.ResultDatabase->Name());
}

}  // namespace

void TDataQuery::ClearNewFieldDescriptors() { NewFieldDescriptors.clear(); }

void TDataQuery::ClearNewIndexDescriptors() {
  for (TIndexDesc& index : NewIndexDescriptors) index.Clear();
  NewIndexCount = 0;
}

void TDataQuery::PrepareDefinition() {
  switch (Kind) {
    case kQueryCreateTable:
      PrepareCreateTable();
      break;
    case kQueryAlterTable:
      PrepareAlterTable();
      break;
    case kQueryCreateIndex:
      PrepareCreateIndex();
      break;
    default:
      CreateDefinitionCursor(*this);
      break;
  }
}

void TDataQuery::PrepareCreateTable() {
  CreateDefinitionCursor(*this);
  for (const auto& column : CreateFields) {
    if (NewFieldDescriptors.size() >= kMaxNewFields) RaiseTooManyColumns(*this, *column);
    TFieldDesc field;
    column->FieldNo = static_cast<uint16_t>(NewFieldDescriptors.size() + 1);
    SetFieldNumberOf(field, column->FieldNo);
    WriteColumn(*this, *column, field, true);
    NewFieldDescriptors.push_back(field);
  }

  // The primary key takes slot 0 wherever it was written; without one the
  // first definition (a column's UNIQUE) does.
  const TCreateIndex* primary = nullptr;
  for (const auto& definition : CreateIndexes) {
    if (!definition->PrimaryKey) continue;
    if (primary != nullptr)
      Verifier(*this).RaiseErrorAt(definition->Line, definition->Column, "More than one primary key not allowed");
    primary = definition.get();
  }
  if (primary == nullptr && !CreateIndexes.empty()) primary = CreateIndexes.front().get();
  if (CreateIndexes.size() > kMaxNewIndexes) {
    const TCreateIndex& extra = *CreateIndexes[kMaxNewIndexes];
    Verifier(*this).RaiseErrorAt(extra.Line, extra.Column,
                                 "Maximum number of indexes (" + std::to_string(kMaxNewIndexes) + ") exceeded");
  }
  if (primary == nullptr) {
    NewIndexDescriptors[kPrimaryIndexNumber] = TIndexDesc::DefaultPrimary();
  } else {
    NewIndexDescriptors[kPrimaryIndexNumber] = BuildIndex(*this, *primary, NewFieldDescriptors, false);
    for (const auto& definition : CreateIndexes) {
      if (definition.get() == primary) continue;
      NewIndexDescriptors[static_cast<size_t>(++NewIndexCount)] =
          BuildIndex(*this, *definition, NewFieldDescriptors, false);
    }
  }
  if (TextIndex != nullptr) NewIndexDescriptors[kTextIndexNumber] = BuildTextIndex(*this, *TextIndex, NewFieldDescriptors);
}

void TDataQuery::PrepareCreateIndex() {
  CreateDefinitionCursor(*this);
  // Shared: the field list is all that is read here, and CREATE INDEX IF
  // NOT EXISTS of an existing index must not need the table to itself.
  TDataCursor& cursor = *ResultCursor;
  cursor.Modes.Exclusive = false;
  cursor.Modes.ResultCursor = false;
  cursor.OpenCursor();
  TCloseCursorAtEnd closeAtEnd(cursor);
  BuildCreateIndexDescriptor(cursor);
}

void TDataQuery::BuildCreateIndexDescriptor(TDataCursor& cursor) {
  std::vector<TFieldDesc> fields;
  for (int i = 1; i <= cursor.GetFieldCount(); ++i) fields.push_back(cursor.GetTableFieldDescByIndex(i));
  if (CreateIndexes.empty()) return;
  NewIndexDescriptors[0] = BuildIndex(*this, *CreateIndexes.front(), fields, true);
}

void TDataQuery::PrepareAlterTable() {
  CreateDefinitionCursor(*this);
  TDataCursor& cursor = *ResultCursor;
  cursor.Modes.Exclusive = true;
  cursor.Modes.ResultCursor = false;
  if (IfExists && !ResultDatabase->TableExists(cursor.TableName(), false, false)) return;
  cursor.OpenCursor();
  TCloseCursorAtEnd closeAtEnd(cursor);
  BuildAlterDescriptors(cursor);
}

void TDataQuery::BuildAlterDescriptors(TDataCursor& cursor) {
  // Built anew on each call: field numbers are those of the table now.
  ClearNewFieldDescriptors();
  ClearNewIndexDescriptors();
  // Only LAST AUTOINC marks a change before the table is looked at.
  StructureChanged = LastAutoInc >= 0 ? 1 : 0;

  // Table options: a written one changes the table, the others stay.
  auto option = [&](uint8_t given, auto& value, auto current) {
    if (given) {
      StructureChanged = 1;
    } else {
      value = current;
    }
  };
  if (EncryptionGiven) {
    StructureChanged = 1;
  } else {
    Encrypted = cursor.IsEncrypted() ? 1 : 0;
    Password = cursor.GetPassword();
  }
  option(LocaleGiven, LocaleId, cursor.GetLocaleID());
  option(IndexPageSizeGiven, IndexPageSize, cursor.GetIndexPageSize());
  option(BlobBlockSizeGiven, BlobBlockSize, cursor.GetBlobBlockSize());
  option(DescriptionGiven, Description, cursor.GetDescription());
  option(UserMajorVersionGiven, UserMajorVersion, static_cast<int16_t>(cursor.GetUserMajorVersion()));
  option(UserMinorVersionGiven, UserMinorVersion, cursor.GetUserMinorVersion());
  // The text-index parameters go to the table together: one written keeps
  // the table's others.
  if (StopWordsGiven || SpaceCharsGiven || IncludeCharsGiven) StructureChanged = 1;
  if (!StopWordsGiven) StopWords = cursor.GetStopWords().Items();
  if (!SpaceCharsGiven) SpaceChars = cursor.GetSpaceChars();
  if (!IncludeCharsGiven) IncludeChars = cursor.GetIncludeChars();

  uint32_t highest = 0;
  for (int i = 1; i <= cursor.GetFieldCount(); ++i) {
    NewFieldDescriptors.push_back(cursor.GetTableFieldDescByIndex(i));
    highest = std::max<uint32_t>(highest, FieldNumberOf(NewFieldDescriptors.back()));
  }

  auto find = [&](std::string_view name) {
    return std::find_if(NewFieldDescriptors.begin(), NewFieldDescriptors.end(),
                        [&](const TFieldDesc& field) { return SameTextIgnoringCase(FieldNameOf(field), name); });
  };
  for (const auto& change : CreateFields) {
    auto found = find(change->Name);
    if (change->Add) {
      if (found != NewFieldDescriptors.end()) {
        if (change->IfNotExists) continue;
        RaiseAtToken(*this, change->NameToken, "Duplicate " + change->Name + " column not allowed");
      }
      if (NewFieldDescriptors.size() >= kMaxNewFields) RaiseTooManyColumns(*this, *change);
      if (highest >= kLastFieldNumber) RaiseAtToken(*this, change->NameToken, "No field number left for the column " + change->Name);
      StructureChanged = 1;
      change->FieldNo = static_cast<uint16_t>(NewFieldDescriptors.size() + 1);
      TFieldDesc field;
      SetFieldNumberOf(field, static_cast<uint16_t>(++highest));
      WriteColumn(*this, *change, field, true);
      const size_t count = NewFieldDescriptors.size() + 1;
      const size_t at = change->Position != 0 && change->Position <= count ? change->Position - 1u : count - 1;
      NewFieldDescriptors.insert(NewFieldDescriptors.begin() + static_cast<std::ptrdiff_t>(at), field);
      continue;
    }
    if (found == NewFieldDescriptors.end()) {
      if (change->IfExists) continue;
      if (change->NameToken == nullptr) Verifier(*this).RaiseErrorAt(0, 0, "Expected column name");
      Verifier(*this).RaiseExpectedKind(*change->NameToken, TExpCodeSet{kTokenColumnName});
    }
    if (change->Drop) {
      StructureChanged = 1;
      NewFieldDescriptors.erase(found);
      continue;
    }
    change->FieldNo = FieldNumberOf(*found);
    if (change->Position != 0) {
      StructureChanged = 1;
      const TFieldDesc moved = *found;
      NewFieldDescriptors.erase(found);
      const size_t at = std::min<size_t>(change->Position, NewFieldDescriptors.size() + 1) - 1;
      found = NewFieldDescriptors.insert(NewFieldDescriptors.begin() + static_cast<std::ptrdiff_t>(at), moved);
    }
    WriteColumn(*this, *change, *found, false);
  }

  NewIndexCount = cursor.GetSecondaryIndexCount();
  for (int i = 0; i <= NewIndexCount; ++i) NewIndexDescriptors[static_cast<size_t>(i)] = cursor.GetIndexDesc(i);

  bool primaryDropped = false;
  for (const auto& definition : CreateIndexes) {
    if (definition->Drop) {
      StructureChanged = 1;
      NewIndexDescriptors[kPrimaryIndexNumber] = TIndexDesc::DefaultPrimary();
      primaryDropped = true;
      continue;
    }
    // A column's PRIMARY KEY or UNIQUE says nothing about what is to
    // become of the table's keys: refused rather than passed over.
    if (!definition->Add && !definition->Redefine) {
      Verifier(*this).RaiseErrorAt(definition->Line, definition->Column,
                                   "Use ADD PRIMARY KEY, REDEFINE PRIMARY KEY or CREATE INDEX to change the "
                                   "indexes of a table");
    }
    if (definition->Add && !cursor.HasDefaultPrimaryIndex() && !primaryDropped) {
      Verifier(*this).RaiseErrorAt(definition->Line, definition->Column,
                                   "Cannot REDEFINE an existing primary index using the ADD keyword");
    }
    StructureChanged = 1;
    NewIndexDescriptors[kPrimaryIndexNumber] = BuildIndex(*this, *definition, NewFieldDescriptors, false);
  }

  NewIndexDescriptors[kTextIndexNumber] = cursor.GetIndexDesc(kTextIndexNumber);
  if (TextIndex != nullptr) {
    StructureChanged = 1;
    NewIndexDescriptors[kTextIndexNumber] = BuildTextIndex(*this, *TextIndex, NewFieldDescriptors);
  }
}

}  // namespace korvex
