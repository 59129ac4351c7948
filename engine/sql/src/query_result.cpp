// The result of a SELECT: the field list of a live result, the table of a
// canned one (fields, hidden helper fields of AVG, STDDEV and INTERSECT,
// the indexes that order, group and de-duplicate it), the values of
// computed columns in result records, and the copy of a finished result.
//
// Decisions where the rules leave a choice:
//   - A computed text longer than its result column is never cut: writing
//     it raises 11950 naming the column (the select list sizes a column
//     whose value can grow at the most a column holds).
//   - The primary index of a canned result holds at most 128 fields: up to
//     127 ordering, key or grouping columns and the RecordID.
//   - Result columns and the hidden helper fields together may not pass
//     the 1024 fields of a table: 11949 is raised before anything is made.
//   - An INTO table in another database of a server session is refused
//     with 11950 (server databases are opened by name only through the
//     server, which this engine does not serve yet).
//   - The result table starts with a last auto-increment value of 0, as a
//     new table does, so that a saved copy counts on from 1.
#include <bit>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "engine/core/database.h"
#include "engine/core/engine.h"
#include "engine/core/session.h"
#include "engine/core/table_file_header.h"
#include "engine/core/wide_text_values.h"
#include "engine/core/table_structure.h"
#include "engine/sql/query.h"
#include "engine/sql/query_statement.h"
#include "engine/support/bcd.h"
#include "engine/support/field_types.h"
#include "engine/support/locale.h"
#include "engine/support/text_helpers.h"
#include "engine/support/value_convert.h"
#include "platform/core/byte_codec.h"

namespace korvex {

namespace {

using varnis::platform::DecodeFixed16;
using varnis::platform::DecodeFixed32;
using varnis::platform::DecodeFixed64;
using varnis::platform::EncodeFixed32;
using varnis::platform::EncodeFixed64;

constexpr size_t kNameMax = 60;
constexpr size_t kOriginMax = 100;
constexpr size_t kMaxTableFields = 1024;
constexpr size_t kValueBufferMin = 1024;  // the widest stored value and more

void SetName(TFieldDesc& desc, std::string_view name) {
  EncodeShortText(desc.Bytes().data() + kFieldDescNameOffset, kNameMax, name.substr(0, kNameMax));
}

void SetText(TFieldDesc& desc, size_t offset, std::string_view text) {
  EncodeShortText(desc.Bytes().data() + offset, kOriginMax, text.substr(0, std::min(text.size(), kOriginMax)));
}

bool IsStringType(uint8_t type) { return type == kFieldString; }

// A descriptor of a value type: type, subtype, declared length and scale.
TFieldDesc ValueTypeDesc(uint8_t type, uint8_t subtype, int32_t size, uint8_t scale) {
  TFieldDesc desc;
  desc.SetType(type);
  desc.SetSubtype(subtype);
  int32_t declared = 0;
  if (type == kFieldString) {
    declared = subtype == kSubtypeWideText ? (size - 1) / 2 : size - 1;
  } else if (type == kFieldBytes || type == kFieldVarBytes) {
    declared = size;
  }
  desc.SetDeclaredSize(static_cast<uint16_t>(std::max(declared, 0)));
  if (type == kFieldBcd) desc.SetDeclaredScale(scale);
  return desc;
}

// The database of an origin: its name on a server session, else its folder.
std::string OriginDatabase(const TDataDirectory* database) {
  if (database == nullptr) return {};
  return database->Session().IsServerSession() ? database->Name() : database->Directory();
}

void SetOrigin(TFieldDesc& desc, const TResultField& column) {
  const TSourceTable* table = column.SourceTable;
  if (table == nullptr) return;
  SetText(desc, kFieldDescOriginOffset, table->TableName + "." + column.ColumnName);
  varnis::platform::EncodeFixed16(desc.Bytes().data() + kFieldDescOriginNumberOffset,
                                  static_cast<uint16_t>(column.SourceFieldNo));
  SetText(desc, kFieldDescOriginDatabaseOffset, OriginDatabase(table->Database));
}

void ClearOrigin(TFieldDesc& desc) {
  uint8_t* bytes = desc.Bytes().data();
  std::memset(bytes + kFieldDescOriginOffset, 0, kFieldDescSize - kFieldDescOriginOffset);
}

// The column's result type differs from its source type (the set
// operations widen columns over their parts).
bool ValueChangesType(const TResultField& column) {
  return column.SourceType != column.ResultType || column.SourceSubType != column.ResultSubType ||
         column.SourceSize != static_cast<uint16_t>(column.ResultSize) || column.SourceScale != column.ResultScale;
}

// The source field a plain column reads.
TFieldDesc SourceFieldDesc(const TResultField& column) {
  return column.SourceTable->Cursor->GetTableFieldDesc(column.SourceFieldNo);
}

double ReadDouble(const uint8_t* value) { return std::bit_cast<double>(DecodeFixed64(value)); }
void WriteDouble(uint8_t* value, double number) { EncodeFixed64(value, std::bit_cast<uint64_t>(number)); }

}  // namespace

// ---- Aggregate values ---------------------------------------------------------------

void TDataQuery::PrepareAggregateValue(uint8_t kind, uint8_t sourceType, uint8_t* value) {
  switch (kind) {
    case kAggregateSum:
    case kAggregateRunSum:
    case kAggregateAvg:
      if (sourceType == kFieldSmallInt) {
        EncodeFixed32(value, static_cast<uint32_t>(int32_t{static_cast<int16_t>(DecodeFixed16(value))}));
      } else if (sourceType == kFieldWord) {
        EncodeFixed32(value, uint32_t{DecodeFixed16(value)});
      } else if (sourceType == kFieldInteger) {
        EncodeFixed64(value, static_cast<uint64_t>(int64_t{static_cast<int32_t>(DecodeFixed32(value))}));
      }
      break;
    case kAggregateStdDev: {
      const double number = ReadDouble(value);
      WriteDouble(value, number * number);
      break;
    }
    case kPrepareAsFloat:
      switch (sourceType) {
        case kFieldSmallInt:
          WriteDouble(value, static_cast<int16_t>(DecodeFixed16(value)));
          break;
        case kFieldWord:
          WriteDouble(value, DecodeFixed16(value));
          break;
        case kFieldInteger:
          WriteDouble(value, static_cast<int32_t>(DecodeFixed32(value)));
          break;
        case kFieldLargeInt:
          WriteDouble(value, static_cast<double>(static_cast<int64_t>(DecodeFixed64(value))));
          break;
        case kFieldBcd:
          WriteDouble(value, static_cast<double>(BCDToCurrency(value)) / static_cast<double>(kCurrencyOne));
          break;
        default:
          break;
      }
      break;
    case kAggregateCount:
      EncodeFixed32(value, 1);
      break;
    default:
      break;
  }
}

// ---- Live result ----------------------------------------------------------------------

void TDataQuery::DefineLiveResultFields() {
  TSourceTable& first = *FirstSourceTable();
  std::vector<TFieldDesc> fields;
  std::vector<TExpTree> trees;
  for (const auto& owned : ResultFields) {
    const TResultField& column = *owned;
    TFieldDesc desc;
    if (column.Computed) {
      desc = ValueTypeDesc(column.SourceType, column.SourceSubType, column.SourceSize, column.SourceScale);
      desc.Bytes()[kFieldDescComputedOffset] = 1;
      SetFieldNumberOf(desc, column.ColumnNo);
      trees.emplace_back(CopyExpression(column.Expression.get()));
    } else {
      desc = SourceFieldDesc(column);
      SetOrigin(desc, column);
      if (column.SourceFieldNo != kRecordIdFieldNumber) SetFieldNumberOf(desc, column.ColumnNo);
      trees.emplace_back();
    }
    SetName(desc, column.ResultName);
    fields.push_back(desc);
  }

  // The trees of computed columns read the cursor's fields by position: a
  // source field that no column shows comes along as a hidden field.
  const size_t shown = fields.size();
  auto positionOf = [&](int16_t fieldNumber) -> int16_t {
    for (size_t i = 0; i < shown; ++i) {
      const TResultField& column = *ResultFields[i];
      if (!column.Computed && column.SourceTable == &first && column.SourceFieldNo == fieldNumber) {
        return static_cast<int16_t>(i + 1);
      }
    }
    for (size_t i = shown; i < fields.size(); ++i) {
      if (DecodeFixed16(fields[i].Bytes().data() + kFieldDescOriginNumberOffset) ==
          static_cast<uint16_t>(fieldNumber)) {
        return static_cast<int16_t>(i + 1);
      }
    }
    TFieldDesc helper = first.Cursor->GetTableFieldDesc(fieldNumber);
    helper.Bytes()[kFieldDescHiddenOffset] = 1;
    varnis::platform::EncodeFixed16(helper.Bytes().data() + kFieldDescOriginNumberOffset,
                                    static_cast<uint16_t>(fieldNumber));
    std::string name;
    for (size_t n = fields.size() + 1;; ++n) {
      name = "Sys__Source__" + std::to_string(n);
      const bool taken = std::any_of(ResultFields.begin(), ResultFields.end(),
                                     [&](const auto& c) { return SameTextIgnoringCase(c->ResultName, name); });
      if (!taken) break;
    }
    SetName(helper, name);
    SetFieldNumberOf(helper, static_cast<uint16_t>(fields.size() + 1));
    fields.push_back(helper);
    return static_cast<int16_t>(fields.size());
  };
  auto rebind = [&](auto& self, TExpToken* node) -> void {
    if (node == nullptr) return;
    if (node->Kind == kTokenColumnName && node->FieldNo != 0) {
      node->FieldNo = node->FieldNo < 0 ? node->FieldNo : positionOf(node->FieldNo);
      node->Source = first.Cursor.get();
      node->Query = first.Cursor.get();
    }
    self(self, node->Left);
    self(self, node->Right);
    for (TExpToken* argument : node->Arguments) self(self, argument);
  };
  for (TExpTree& tree : trees) rebind(rebind, tree.get());
  trees.resize(fields.size());
  first.Cursor->SetFieldDescriptors(std::move(fields), std::move(trees));
}

// ---- Canned result --------------------------------------------------------------------

void TDataQuery::CreateResultCursor() {
  ReleaseResult();
  TDataSession& session = Statement->GetSession();
  TSqlDatabase& own = Statement->Database();
  const std::string into = NormalizePathDelimiters(TableName);
  std::string tableName;
  if (into.empty()) {
    ResultDatabase = &session.OpenDirectory("", session.GetPrivateDir(), false, false, false);
    tableName = StripFileExt(ResultDatabase->GetTempTableName(), "");
  } else if (IsQualifiedPath(into)) {
    const size_t last = into.find_last_of("/:");
    const std::string path = into.substr(0, last + 1);
    tableName = ExtractFileBaseName(into, Engine().TableDataExtension);
    if (own.IsServerSession()) {
      const std::string name = TrimPathDelimiters(path);
      if (SameTextIgnoringCase(name, own.GetDatabaseName())) {
        TDataDirectory& database = *Statement->Directory();
        ResultDatabase = &session.OpenDirectory(database.Name(), database.Directory(), true, false, false);
      } else {
        ResultDatabase = &session.OpenServerDatabase(name, false);
      }
    } else if (IsMemoryDatabaseName(path)) {
      ResultDatabase = &session.OpenDirectory(kMemoryDatabaseName, "", false, false, false);
    } else {
      ResultDatabase = &session.OpenDirectory("", TrimTrailingDelimiters(path), false, false, false);
    }
  } else {
    tableName = ExtractFileBaseName(into, Engine().TableDataExtension);
    TDataDirectory& database = *Statement->Directory();
    ResultDatabase = &session.OpenDirectory(database.Name(), database.Directory(), true, false, false);
  }
  // A SELECT's result kept under a name is a table made (or replaced) in a
  // database of the server's user, who needs the rights for that (the
  // definition statements check their own).
  if (Kind == kQuerySelect && !into.empty() && own.IsServerSession())
    CheckIntoRights(ResultDatabase->Name(), ResultDatabase->TableExists(tableName, false, false));
  OwnedResultCursor = std::make_unique<TDataCursor>(*ResultDatabase, false);
  OwnedResultCursor->SetTableName(tableName);
  if (into.empty()) OwnedResultCursor->SetDisplayName("query (" + tableName + ")");
  ResultCursor = OwnedResultCursor.get();
}

namespace {

// The key fields of an index: at most 127 columns, then the RecordID.
class TKeyFields {
 public:
  bool Add(int16_t field, bool descending) {
    if (count_ >= kMaxIndexKeyFields - 1) return false;
    index_.SetFieldNumber(count_, field);
    index_.SetFieldDescending(count_, descending);
    ++count_;
    return true;
  }
  TIndexDesc Finish() {
    index_.SetFieldNumber(count_, kRecordIdFieldNumber);
    index_.SetFieldCount(static_cast<uint8_t>(count_ + 1));
    return index_;
  }
  TIndexDesc& Desc() { return index_; }

 private:
  TIndexDesc index_;
  int count_ = 0;
};

// Creates the result table's files; a password the session does not know
// is known for the creation only.
void CreateResultFiles(TQueryStatement& statement, TDataCursor& cursor, TDataCursor::TTableCreation& creation,
                       bool encrypted, const std::string& password) {
  TDataSession& session = statement.GetSession();
  const bool addPassword = encrypted && !session.PasswordExists(password);
  if (addPassword) session.AddPassword(password);
  try {
    cursor.CreateTable(creation);
  } catch (...) {
    if (addPassword) session.RemovePassword(password);
    throw;
  }
  if (addPassword) session.RemovePassword(password);
}

}  // namespace

void TDataQuery::CreateResultTable() {
  TDataCursor& cursor = *ResultCursor;
  TDataCursor::TTableCreation creation;
  std::vector<TFieldDesc>& fields = creation.Fields;
  TSourceTable* first = FirstSourceTable();

  if (SelectIdentity) {
    TFieldDesc identity = ValueTypeDesc(kFieldInteger, kSubtypeNone, 4, 0);
    SetFieldNumberOf(identity, 1);
    SetName(identity, "Identity");
    fields.push_back(identity);
  } else {
    size_t helpers = 0;
    for (const auto& column : ResultFields) {
      if (column->AggregateKind == kAggregateAvg) helpers += 1;
      if (column->AggregateKind == kAggregateStdDev) helpers += 2;
    }
    const bool intersect = std::any_of(SetQueries.begin(), SetQueries.end(), [](const auto& part) {
      return part->SetOperation == kSetIntersect || part->SetOperation == kSetIntersectAll;
    });
    if (ResultFields.size() + helpers + (intersect ? 1 : 0) > kMaxTableFields) {
      const TResultField* at = ResultFields.empty() ? nullptr : ResultFields.back().get();
      const TExpToken* token = at != nullptr ? at->Expression.get() : nullptr;
      Statement->Verifier().RaiseErrorAt(token != nullptr ? token->Line : 0, token != nullptr ? token->Column : 0,
                                         "Maximum number of columns (1024) exceeded");
    }
    for (const auto& owned : ResultFields) {
      const TResultField& column = *owned;
      // A plain column copies its source field, unless the column's type
      // was widened for the parts of a set operation.
      const bool plain = !column.Computed && column.AggregateKind == kAggregateNone && column.SourceTable != nullptr &&
                         column.SourceTable->Cursor != nullptr && !ValueChangesType(column);
      TFieldDesc desc = plain ? SourceFieldDesc(column)
                              : ValueTypeDesc(column.ResultType, column.ResultSubType, column.ResultSize,
                                              column.ResultScale);
      if (column.SourceTable != nullptr && column.SourceTable->Cursor != nullptr) {
        BlobBlockSize = std::max(BlobBlockSize, column.SourceTable->Cursor->GetBlobBlockSize());
      }
      SetFieldNumberOf(desc, column.ColumnNo);
      SetName(desc, column.ResultName);
      uint8_t* bytes = desc.Bytes().data();
      bytes[kFieldDescComputedOffset] = 0;
      bytes[kFieldDescCharCaseOffset] = 0;
      bytes[kFieldDescRequiredOffset] = 0;
      bytes[kFieldDescCompressionOffset] = 0;
      SetText(desc, kFieldDescMinimumOffset, "");
      SetText(desc, kFieldDescMaximumOffset, "");
      SetText(desc, kFieldDescDefaultOffset, "");
      if (desc.Subtype() == kSubtypeAutoInc && !plain) desc.SetSubtype(kSubtypeNone);
      ClearOrigin(desc);
      bytes[kFieldDescHiddenOffset] = column.Hidden;
      if (!column.Computed) SetOrigin(desc, column);
      fields.push_back(desc);
    }
    auto addHelper = [&](uint8_t type, std::string_view prefix) -> uint16_t {
      const auto number = static_cast<uint16_t>(fields.size() + 1);
      TFieldDesc desc = ValueTypeDesc(type, kSubtypeNone, 0, 0);
      SetFieldNumberOf(desc, number);
      SetName(desc, std::string(prefix) + std::to_string(number));
      desc.Bytes()[kFieldDescHiddenOffset] = 1;
      fields.push_back(desc);
      return number;
    };
    if (HasAvg || HasStdDev) {
      for (const auto& column : ResultFields) {
        if (column->AggregateKind == kAggregateAvg) {
          column->CountColumn = addHelper(kFieldInteger, "Sys__Avg__Count");
        } else if (column->AggregateKind == kAggregateStdDev) {
          column->CountColumn = addHelper(kFieldInteger, "Sys__StdDev__Count");
          column->SumColumn = addHelper(kFieldFloat, "Sys__StdDev__Sum");
        }
      }
    }
    if (intersect) addHelper(kFieldBoolean, "Sys__Intersect__Mark");
  }

  // The primary index: the ORDER BY, else the first table's key order.
  TKeyFields primary;
  primary.Desc().SetUnique(true);
  primary.Desc().SetCompression(kCompressFull);
  if (!SelectIdentity && HasOrderBy && !OrderByFields.empty()) {
    primary.Desc().SetCaseInsensitive(OrderByNoCase != 0);
    bool everyDescending = true;
    // The preparation refused an ORDER BY longer than the index holds.
    for (const auto& item : OrderByFields) {
      if (!primary.Add(item->ColumnNo, item->Descending != 0)) {
        Statement->Verifier().RaiseErrorAt(
            0, 0, "Maximum number of ORDER BY columns (" + std::to_string(kMaxIndexKeyFields - 1) + ") exceeded");
      }
      everyDescending = everyDescending && item->Descending != 0;
    }
    primary.Desc().SetDescending(everyDescending);
  } else if (!SelectIdentity && first != nullptr && first->Cursor != nullptr) {
    // Without an ORDER BY no order is promised: key fields past the index's
    // room are left to the RecordID, the order of arrival.
    const TIndexDesc& key = first->Cursor->GetIndexDesc(0);
    bool room = true;
    for (int i = 0; i < key.FieldCount() && room; ++i) {
      for (const auto& column : ResultFields) {
        if (column->Computed || column->SourceTable != first || column->SourceFieldNo != key.FieldNumber(i)) continue;
        room = primary.Add(static_cast<int16_t>(column->ColumnNo), key.FieldDescending(i));
        if (!room) break;
      }
    }
  }
  creation.Indexes[0] = primary.Finish();

  // The secondary index: grouping or DISTINCT.
  if (!SelectIdentity && HasGroupBy && !AggregateOnly && !GroupByFields.empty()) {
    TIndexDesc& group = creation.Indexes[1];
    group.SetName("GroupBy");
    group.SetCompression(kCompressFull);
    const int count = static_cast<int>(std::min<size_t>(GroupByFields.size(), kMaxIndexKeyFields));
    for (int i = 0; i < count; ++i) group.SetFieldNumber(i, GroupByFields[static_cast<size_t>(i)]->ColumnNo);
    group.SetFieldCount(static_cast<uint8_t>(count));
    creation.SecondaryIndexCount = 1;
    if (!HasOrderBy) {
      // Only the order of the groups: the GroupBy index above keeps them apart.
      TKeyFields copy;
      copy.Desc().SetName("GroupBy");
      copy.Desc().SetUnique(true);
      copy.Desc().SetCompression(kCompressFull);
      for (int i = 0; i < count && copy.Add(group.FieldNumber(i), false); ++i) {
      }
      creation.Indexes[0] = copy.Finish();
    }
  } else if (!SelectIdentity && Distinct) {
    TIndexDesc& distinct = creation.Indexes[1];
    distinct.SetName("Distinct");
    distinct.SetCompression(kCompressDuplicates);
    distinct.SetFieldNumber(0, kRecordHashFieldNumber);
    distinct.SetFieldCount(1);
    creation.SecondaryIndexCount = 1;
  }

  cursor.Modes.Exclusive = true;
  cursor.Modes.TemporaryFiles = TableName.empty();
  cursor.Modes.ResultCursor = true;
  cursor.Modes.NoTriggers = true;

  creation.LocaleId = LocaleId;
  creation.UserMajorVersion = static_cast<uint16_t>(UserMajorVersion);
  creation.UserMinorVersion = UserMinorVersion;
  creation.IndexPageSize = CalcIndexPageSize(creation.Fields, creation.Indexes, creation.SecondaryIndexCount);
  creation.BlobBlockSize = BlobBlockSize;
  creation.Description = Description;
  creation.Encrypted = Encrypted != 0;
  creation.Password = Password;
  creation.LastAutoInc = 0;
  creation.Overwrite = true;
  creation.LeaveOpen = true;

  PendingResultTable.reset();
  if (!TableName.empty()) {
    // A named table is made when the statement runs; until then the cursor
    // carries the structure, checked as the creation checks it.
    cursor.SetFieldDescriptors(creation.Fields);
    PendingResultTable = std::make_unique<TDataCursor::TTableCreation>(std::move(creation));
    return;
  }
  CreateResultFiles(*Statement, cursor, creation, Encrypted != 0, Password);
}

void TDataQuery::CreatePendingResultTable() {
  if (PendingResultTable == nullptr) return;
  CreateResultFiles(*Statement, *ResultCursor, *PendingResultTable, Encrypted != 0, Password);
  PendingResultTable.reset();
}

// ---- Result records -------------------------------------------------------------------

void TDataQuery::StoreResultValue(const TResultField& column, uint8_t* record, const TExpToken& value,
                                  bool firstOfAggregate) {
  TDataCursor& cursor = *ResultCursor;
  const int field = column.ColumnNo;
  if (column.ResultType == kFieldBlob) {
    if (value.IsNull) return;
    const auto bytes = value.FieldBytes();
    size_t count = bytes.size();
    if (IsStringType(value.DataType)) count = strnlen(reinterpret_cast<const char*>(bytes.data()), count);
    uint32_t size = 0;
    cursor.OpenBlob(field, record, TDataCursor::kBlobModeWrite, false, false, size);
    cursor.PutBlob(field, record, 0, bytes.data(), static_cast<uint32_t>(count), false);
    return;
  }
  if (value.IsNull) {
    cursor.SetFieldValue(field, record, nullptr, false, false);
    return;
  }
  if (IsStringType(value.DataType) && column.ResultSize > 0) {
    const auto bytes = value.FieldBytes();
    const size_t length = strnlen(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    const bool wide = IsWideTextType(column.ResultType, column.ResultSubType);
    const size_t room = (static_cast<size_t>(column.ResultSize) - 1) / (wide ? 2 : 1);
    if (length > room) {
      Statement->RaiseExecutionError("The value of the column " + column.ResultName + " is longer than the " +
                                     std::to_string(room) + " characters the column holds");
    }
  }
  std::vector<uint8_t> buffer(std::max<size_t>(static_cast<size_t>(std::max(value.GetFieldSize(), 0)) + 1,
                                               kValueBufferMin),
                              0);
  value.GetFieldValue(std::span<uint8_t>(buffer.data(), buffer.size()));
  const uint8_t kind = firstOfAggregate ? column.AggregateKind : kAggregateNone;
  const uint8_t sourceType = value.DataType;
  switch (kind) {
    case kAggregateSum:
    case kAggregateRunSum:
    case kAggregateAvg:
    case kAggregateCount:
      PrepareAggregateValue(kind, sourceType, buffer.data());
      break;
    case kAggregateStdDev:
      PrepareAggregateValue(kPrepareAsFloat, sourceType, buffer.data());
      cursor.SetFieldValue(column.SumColumn, record, buffer.data(), false, false);
      PrepareAggregateValue(kAggregateStdDev, kFieldFloat, buffer.data());
      break;
    case kAggregateNone:
      if (ValueChangesType(column) && !ConvertFieldValue(value.DataType, value.Size, value.Scale, column.ResultType,
                                                          column.ResultSize, column.ResultScale, buffer.data(),
                                                          buffer.size())) {
        Statement->RaiseExecutionError("The value of the column " + column.ResultName +
                                       " does not convert to the column's type");
      }
      break;
    default:
      break;
  }
  if (IsWideTextType(column.ResultType, column.ResultSubType) && IsStringType(value.DataType)) {
    // A wide result column takes the text as its code units.
    const auto* text = reinterpret_cast<const char*>(buffer.data());
    buffer = WideTextValue(std::string_view(text, strnlen(text, buffer.size())), column.ResultSize);
  }
  cursor.SetFieldValue(field, record, buffer.data(), false, false);
  if (kind == kAggregateAvg || kind == kAggregateStdDev) {
    uint8_t one[4];
    EncodeFixed32(one, 1);
    cursor.SetFieldValue(column.CountColumn, record, one, false, false);
  }
}

void TDataQuery::WriteComputedColumns(uint8_t* record) {
  for (const auto& owned : ResultFields) {
    const TResultField& column = *owned;
    if (!column.Computed || column.OverAggregates || column.Expression == nullptr) continue;
    EvaluateOnSourceRows(*column.Expression);
    StoreResultValue(column, record, *column.Expression, true);
  }
}

void TDataQuery::WriteAggregateExpressions(uint8_t* record) {
  for (const auto& owned : ResultFields) {
    const TResultField& column = *owned;
    if (!column.OverAggregates || column.Expression == nullptr) continue;
    EvaluateOnResultRecord(*this, record, *column.Expression);
    StoreResultValue(column, record, *column.Expression, false);
  }
}

// ---- Copy and release ---------------------------------------------------------------

void TDataQuery::SaveResult(std::string_view databaseName, std::string_view tableName, bool wantProgress) {
  TDataCursor* cursor = ResultIsLive ? FirstSourceTable()->Cursor.get() : ResultCursor;
  if (cursor == nullptr) Statement->RaiseExecutionError("The statement has no result to save");
  cursor->SetProgressCallback(this, &TDataQuery::ReportProgress);
  // Locally the progress always reaches the statement; the flag only
  // travels to a server.
  cursor->CopyTable(databaseName, tableName, cursor->IsRemote() ? wantProgress : true, true);
}

void TDataQuery::ReleaseResult() noexcept {
  if (OwnedResultCursor != nullptr) {
    if (ResultCursor == OwnedResultCursor.get()) ResultCursor = nullptr;
    // The database frees the cursors still registered when it goes first.
    if (TSafeObject::IsValid(OwnedResultCursor.get())) {
      try {
        OwnedResultCursor->CloseCursor();
      } catch (...) {
      }
      OwnedResultCursor.reset();
    } else {
      (void)OwnedResultCursor.release();
    }
  }
  if (ResultDatabase != nullptr) {
    TDataDirectory* database = ResultDatabase;
    ResultDatabase = nullptr;
    if (TSafeObject::IsValid(database)) {
      try {
        database->Session().CloseDirectory(database);
      } catch (...) {
      }
    }
  }
}

}  // namespace korvex
