// Set operations: UNION, INTERSECT and EXCEPT, with and without ALL.
//
// Every part of the chain fills its own result first; the parts are then
// folded into the first query's canned result one after the other, so that
// A op1 B op2 C is (A op1 B) op2 C. Rows are matched by the digest of their
// data through the temporary index "Merge" on the RecordHash. At
// preparation the result columns are sized for the values of every part.
#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "engine/core/index_file.h"
#include "engine/core/table_file_header.h"
#include "engine/sql/query.h"
#include "engine/sql/query_statement.h"
#include "engine/support/engine_error.h"
#include "engine/support/field_types.h"
#include "engine/support/value_convert.h"
#include "platform/core/byte_codec.h"

namespace korvex {

namespace {

constexpr std::string_view kMergeIndexName = "Merge";
constexpr std::string_view kIntersectMarkName = "Sys__Intersect__Mark";
constexpr std::string_view kTypeMismatch =
    "Internal error: type mismatch between columns in UNION, INTERSECT, or EXCEPT operation";

bool IsIntersect(uint8_t kind) { return kind == kSetIntersect || kind == kSetIntersectAll; }

// The visible columns of a query, in order (hidden helper columns left out).
std::vector<TResultField*> VisibleColumns(const TDataQuery& query) {
  std::vector<TResultField*> columns;
  for (const auto& column : query.ResultFields)
    if (column->Hidden == 0) columns.push_back(column.get());
  return columns;
}

// The number of the hidden INTERSECT mark field of the result (0: none).
int IntersectMarkField(TDataCursor& cursor) {
  const uint16_t count = cursor.FieldCount();
  if (count == 0) return 0;
  const TFieldDesc& desc = cursor.GetFieldDesc(count);
  const std::string name = DecodeShortText(desc.Bytes().data() + kFieldDescNameOffset, 60);
  return name.starts_with(kIntersectMarkName) ? count : 0;
}

// Stores the value of column `field` of the part's record `from` into the
// same column of the result record `to`, converted to the result column's
// type where the two differ.
// The contents a column of a part's record gives a BLOB column of the
// result: the part's BLOB, or the text of its text column (empty: NULL).
std::vector<uint8_t> PartBlobContents(TDataCursor& part, const uint8_t* from, int field) {
  const TFieldDesc& source = part.GetFieldDesc(field);
  std::vector<uint8_t> contents;
  if (source.Type() == kFieldBlob) {
    part.ReadBlobContents(source, from, contents);
    return contents;
  }
  std::vector<uint8_t> value(std::max<size_t>(source.StorageSize(), 1) + 1, 0);
  bool isNull = false;
  part.GetFieldValue(field, from, value.data(), isNull);
  if (isNull) return contents;
  if (source.Type() != kFieldString || source.Subtype() == kSubtypeWideText)
    RaiseError(KORVEX_SQLEXEC, {.message = kTypeMismatch});
  const size_t length = strnlen(reinterpret_cast<const char*>(value.data()), value.size());
  contents.assign(value.begin(), value.begin() + static_cast<std::ptrdiff_t>(length));
  return contents;
}

// The digest of a row leaves its BLOBs out: a row found by it is the part
// row's equal only when every BLOB column holds the same contents too.
bool BlobsEqual(TDataCursor& result, const uint8_t* found, TDataCursor& part, const uint8_t* from, int columns) {
  std::vector<uint8_t> stored;
  for (int field = 1; field <= columns; ++field) {
    const TFieldDesc& desc = result.GetFieldDesc(field);
    if (desc.Type() != kFieldBlob) continue;
    result.ReadBlobContents(desc, found, stored);
    if (stored != PartBlobContents(part, from, field)) return false;
  }
  return true;
}

void CopyPartValue(TDataCursor& part, uint8_t* from, TDataCursor& result, uint8_t* to, int field) {
  const TFieldDesc& source = part.GetFieldDesc(field);
  const TFieldDesc& target = result.GetFieldDesc(field);
  if (source.Type() == kFieldBlob || target.Type() == kFieldBlob) {
    std::vector<uint8_t> contents = PartBlobContents(part, from, field);
    if (contents.empty()) return;
    if (target.Type() == kFieldBlob) {
      uint32_t size = 0;
      result.OpenBlob(field, to, TDataCursor::kBlobModeWrite, false, true, size);
      result.PutBlob(field, to, 0, contents.data(), static_cast<uint32_t>(contents.size()), false);
      return;
    }
    // A memo's text into a text column: it must fit whole.
    if (target.Type() != kFieldString || target.Subtype() == kSubtypeWideText ||
        contents.size() + 1 > target.StorageSize())
      RaiseError(KORVEX_SQLEXEC, {.message = kTypeMismatch});
    contents.push_back(0);
    result.SetFieldValue(field, to, contents.data(), false, false);
    return;
  }
  constexpr size_t kBufferSize = 1024;
  std::array<uint8_t, kBufferSize> value{};
  bool isNull = false;
  part.GetFieldValue(field, from, value.data(), isNull);
  if (isNull) return;
  const bool sameForm = source.Type() == target.Type() && source.Subtype() == target.Subtype() &&
                        source.StorageScale() == target.StorageScale() &&
                        (source.StorageSize() <= target.StorageSize() || source.Type() == kFieldString);
  if (!sameForm) {
    ValueFit fit = ValueFit::kExact;
    if (!ConvertFieldValue(source.Type(), source.StorageSize(), source.StorageScale(), target.Type(),
                           target.StorageSize(), target.DeclaredScale(), value.data(), value.size(), &fit))
      RaiseError(KORVEX_SQLEXEC, {.message = kTypeMismatch});
    // A value the result column cannot hold is refused, never cut or wrapped.
    if (fit != ValueFit::kExact) RaiseError(KORVEX_SQLEXEC, {.message = kTypeMismatch});
  } else if (source.Type() == kFieldString &&
             strnlen(reinterpret_cast<const char*>(value.data()), value.size()) + 1 > target.StorageSize()) {
    RaiseError(KORVEX_SQLEXEC, {.message = kTypeMismatch});
  }
  result.SetFieldValue(field, to, value.data(), false, false);
}

// The mark of an INTERSECT: true on a row a part has matched, else NULL.
bool IsMarked(TDataCursor& cursor, const uint8_t* record, int markField) {
  bool isNull = true;
  cursor.GetFieldValue(markField, record, nullptr, isNull);
  return !isNull;
}

void SetMark(TDataCursor& cursor, uint8_t* record, int markField, bool on) {
  uint8_t value[2] = {1, 0};
  cursor.SetFieldValue(markField, record, on ? value : nullptr, false, false);
}

bool HasSignedZeroFields(TDataCursor& cursor) {
  for (const TFieldDesc& desc : cursor.FieldDescs()) {
    const uint8_t type = desc.Type();
    if (type == kFieldFloat || type == kFieldTimestamp || type == kFieldBcd) return true;
  }
  return false;
}

// Starts an edit of the current record (into `scratch`) and posts
// `record` in its place.
void ModifyCurrent(TDataCursor& cursor, uint8_t* record, std::vector<uint8_t>& scratch) {
  if (cursor.GetCurrentRecord(scratch.data(), true) != 0) return;
  cursor.ModifyRecord(record, true, true, true);
}

}  // namespace

void TDataQuery::AddMergeIndex(uint8_t kind) {
  TIndexDesc index;
  index.SetName(kMergeIndexName);
  index.SetFieldCount(1);
  index.SetFieldNumber(0, kRecordHashFieldNumber);
  index.SetUnique(kind == kSetUnion || kind == kSetIntersect || kind == kSetExcept);
  index.SetCompression(kCompressDuplicates);
  index.SetNoKeyStatistics(true);
  ResultCursor->AddSecondaryIndex(index, true, false, false);
  ResultCursor->SetIndexName(kMergeIndexName);
}

void TDataQuery::DropMergeIndex() {
  if (!ResultCursor->IndexExists(kMergeIndexName)) return;
  ResultCursor->DeleteIndex(kMergeIndexName);
  ResultCursor->SetIndexName("");
}

void TDataQuery::MergeSetQueries() {
  if (SetQueries.empty()) return;
  TDataCursor& result = *ResultCursor;
  const size_t size = result.RecordSize();
  std::vector<uint8_t> out(size, 0);
  std::vector<uint8_t> found(size, 0);
  std::vector<uint8_t> scratch(size, 0);
  result.Resync();
  const int markField = IntersectMarkField(result);
  const bool anyIntersect =
      std::any_of(SetQueries.begin(), SetQueries.end(), [](const auto& part) { return IsIntersect(part->SetOperation); });
  if (anyIntersect && markField == 0)
    RaiseError(KORVEX_SQLEXEC, {.message = "Internal error: the result of an INTERSECT operation has no mark column"});

  // The first query's own rows in the form the part rows are compared in
  // (a negative zero stored as it was computed would never match).
  if (HasSignedZeroFields(result)) {
    result.SetActiveIndex(255);
    result.SetToBegin();
    while (result.GetNextRecord(found.data()) == 0) {
      std::memcpy(out.data(), found.data(), size);
      NormalizeResultRow(out.data());
      if (std::memcmp(out.data(), found.data(), size) != 0) ModifyCurrent(result, out.data(), scratch);
    }
  }

  const uint8_t lastKind = SetQueries.back()->SetOperation;
  const bool blobs = result.GetBlobFieldCount() > 0;
  for (const auto& partQuery : SetQueries) {
    TDataQuery& part = *partQuery;
    const uint8_t kind = part.SetOperation;
    TDataCursor& partCursor = *part.ResultCursor;
    std::vector<uint8_t> record(partCursor.RecordSize(), 0);
    const int columns = static_cast<int>(VisibleColumns(part).size());
    const bool indexed = !(kind == kSetUnionAll && lastKind == kSetUnionAll);
    if (!indexed) result.SetActiveIndex(255);
    try {
      if (indexed) AddMergeIndex(kind);
      partCursor.SetToBegin();
      while (partCursor.GetNextRecord(record.data()) == 0) {
        // The BLOB buffers of the row before (written, or only compared).
        if (blobs) result.FreeAllBlobs(true);
        if (TDataCursor::GetRecordStatus(record.data()) != 0) continue;
        result.InitRecord(out.data());
        // A row that is only looked up needs no BLOBs: the digest leaves
        // them out (and an open one would belong to no stored record).
        const bool lookupOnly = kind != kSetUnion && kind != kSetUnionAll;
        for (int field = 1; field <= columns; ++field) {
          if (lookupOnly && result.GetFieldDesc(field).Type() == kFieldBlob) continue;
          CopyPartValue(partCursor, record.data(), result, out.data(), field);
        }
        if (kind == kSetUnionAll) {
          NormalizeResultRow(out.data());
          result.AppendRecord(out.data(), true, true, true, true, false);
          continue;
        }
        SetResultRowDigest(out.data());
        const bool exists = result.FindKey(false, out.data(), 0, false, 0, nullptr);
        switch (kind) {
          case kSetUnion:
            if (!exists) result.AppendRecord(out.data(), true, false, true, true, false);
            break;
          case kSetIntersect:
            if (exists && markField != 0 && result.GetCurrentRecord(found.data(), true) == 0) {
              if (IsMarked(result, found.data(), markField)) {
                result.CancelRecord();
              } else {
                SetMark(result, found.data(), markField, true);
                result.ModifyRecord(found.data(), true, true, true);
              }
            }
            break;
          case kSetIntersectAll:
          case kSetExceptAll:
            if (exists && (markField != 0 || kind == kSetExceptAll)) {
              // Each part row marks (INTERSECT ALL) or removes (EXCEPT ALL)
              // at most one equal row.
              result.SetRange(false, out.data(), 0, out.data(), 0);
              try {
                result.SetToBegin();
                while (result.GetNextRecord(found.data()) == 0) {
                  if (kind == kSetIntersectAll && IsMarked(result, found.data(), markField)) continue;
                  if (blobs && !BlobsEqual(result, found.data(), partCursor, record.data(), columns)) continue;
                  if (kind == kSetExceptAll) {
                    result.DeleteRecord(found.data(), false);
                  } else {
                    SetMark(result, found.data(), markField, true);
                    ModifyCurrent(result, found.data(), scratch);
                  }
                  break;
                }
              } catch (...) {
                result.ResetRange();
                throw;
              }
              result.ResetRange();
            }
            break;
          case kSetExcept:
            if (exists && result.GetCurrentRecord(found.data(), false) == 0) result.DeleteRecord(found.data(), true);
            break;
          default:
            break;
        }
      }
      if (blobs) result.FreeAllBlobs(true);
      if (IsIntersect(kind) && markField != 0) {
        // Unmatched rows go; the others lose their mark for the next part.
        // Physical order: a changed mark moves the row within "Merge".
        result.SetActiveIndex(255);
        result.SetToBegin();
        while (result.GetNextRecord(found.data()) == 0) {
          if (IsMarked(result, found.data(), markField)) {
            SetMark(result, found.data(), markField, false);
            ModifyCurrent(result, found.data(), scratch);
          } else {
            result.DeleteRecord(found.data(), false);
          }
        }
      }
    } catch (...) {
      try {
        if (blobs) result.FreeAllBlobs(true);
        DropMergeIndex();
      } catch (...) {
        // The first failure is the one to report.
      }
      throw;
    }
    DropMergeIndex();
  }
  result.SetIndexName("");
  // TOP of the first query, and the statement's row limit, count the rows
  // of the merged result.
  int32_t limit = TopCount;
  if (MaxRowCount >= 0 && (limit < 0 || MaxRowCount < limit)) limit = MaxRowCount;
  TrimResultRows(limit);
}

// ---- Preparation: result columns that hold every part's values ------------------------

namespace {

bool IsIntegerKind(uint8_t type) {
  return type == kFieldSmallInt || type == kFieldWord || type == kFieldInteger || type == kFieldLargeInt;
}

// The smallest integer type that holds every value of both.
uint8_t CommonIntegerType(uint8_t a, uint8_t b) {
  if (a == b) return a;
  if (a == kFieldLargeInt || b == kFieldLargeInt) return kFieldLargeInt;
  return kFieldInteger;  // SMALLINT and WORD together, or either with INTEGER
}

struct ColumnForm {
  uint8_t type = 0;
  uint8_t subType = 0;
  int32_t size = 0;
  uint8_t scale = 0;
};

// The form that holds the values of both columns; false when none does.
bool CombineForms(const ColumnForm& a, const ColumnForm& b, ColumnForm& combined) {
  combined = a;
  if (a.type == b.type) {
    combined.size = std::max(a.size, b.size);
    combined.scale = std::max(a.scale, b.scale);
    if (a.type == kFieldString && a.subType != b.subType) {
      // A wide text holds every narrow one; the other text forms become
      // a plain text.
      if (a.subType == kSubtypeWideText || b.subType == kSubtypeWideText) return false;
      combined.subType = kSubtypeNone;
    }
    if (a.type == kFieldInteger && a.subType != b.subType) combined.subType = kSubtypeNone;
    if (a.type == kFieldFloat && a.subType != b.subType) combined.subType = kSubtypeNone;
    return true;
  }
  const auto either = [&](uint8_t x, uint8_t y) {
    return (a.type == x && b.type == y) || (a.type == y && b.type == x);
  };
  combined.subType = kSubtypeNone;
  if (IsIntegerKind(a.type) && IsIntegerKind(b.type)) {
    combined.type = CommonIntegerType(a.type, b.type);
    combined.size = FieldStorageSize(combined.type, 0, 0);
    combined.scale = 0;
    return true;
  }
  if ((IsIntegerKind(a.type) || a.type == kFieldBcd || a.type == kFieldFloat) &&
      (IsIntegerKind(b.type) || b.type == kFieldBcd || b.type == kFieldFloat)) {
    // A LARGEINT beyond the currency range does not fit a BCD.
    if ((either(kFieldBcd, kFieldSmallInt) || either(kFieldBcd, kFieldWord) || either(kFieldBcd, kFieldInteger)) &&
        !either(kFieldBcd, kFieldFloat)) {
      combined.type = kFieldBcd;
      combined.size = kBcdSize;
      combined.scale = a.type == kFieldBcd ? a.scale : b.scale;
      return true;
    }
    combined.type = kFieldFloat;
    combined.size = 8;
    combined.scale = 0;
    return true;
  }
  if (either(kFieldDate, kFieldTimestamp)) {
    combined.type = kFieldTimestamp;
    combined.size = 8;
    return true;
  }
  if (either(kFieldBytes, kFieldVarBytes)) {
    combined.type = kFieldVarBytes;
    combined.size = std::max(a.size, b.size);
    return true;
  }
  return false;
}

}  // namespace

void TDataQuery::FitSetOperationColumns() {
  if (SetQueries.empty()) return;
  const std::vector<TResultField*> columns = VisibleColumns(*this);
  for (const auto& partQuery : SetQueries) {
    const std::vector<TResultField*> partColumns = VisibleColumns(*partQuery);
    const size_t count = std::min(columns.size(), partColumns.size());
    for (size_t i = 0; i < count; ++i) {
      TResultField& column = *columns[i];
      const TResultField& other = *partColumns[i];
      const ColumnForm mine{column.ResultType, column.ResultSubType, column.ResultSize, column.ResultScale};
      const ColumnForm theirs{other.ResultType, other.ResultSubType, other.ResultSize, other.ResultScale};
      ColumnForm combined;
      const bool fits = CombineForms(mine, theirs, combined);
      const bool changed = combined.type != mine.type || combined.subType != mine.subType ||
                           combined.size != mine.size || combined.scale != mine.scale;
      if (fits && !changed) continue;
      // An aggregate accumulates in its own type: it cannot change it.
      const bool fixed = column.AggregateKind != kAggregateNone || column.OverAggregates != 0 || column.Hidden != 0;
      if (!fits || fixed) {
        const TExpToken* at = other.Expression.get();
        Statement->Verifier().RaiseErrorAt(
            at != nullptr ? at->Line : 0, at != nullptr ? at->Column : 0,
            "No type holds the values of column " + std::to_string(i + 1) +
                " of every query in the UNION, INTERSECT, or EXCEPT operation");
      }
      column.ResultType = combined.type;
      column.ResultSubType = combined.subType;
      column.ResultSize = static_cast<int16_t>(combined.size);
      column.ResultScale = combined.scale;
    }
  }
}

}  // namespace korvex
