// Grouping, DISTINCT and aggregates: the generators of grouped,
// aggregate-only and DISTINCT canned results, and the merge steps that fold
// one result record into the record of its group.
//
// Aggregates are computed in the result records themselves: the first row
// of a group is stored as it was built, every further row is merged into it.
// AVG and STDDEV keep their running sums and counts in hidden columns until
// FinishAverages turns them into the final values.
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "engine/core/field_descriptors.h"
#include "engine/core/index_file.h"
#include "engine/sql/query.h"
#include "engine/support/bcd.h"
#include "engine/support/engine_error.h"
#include "engine/support/field_types.h"
#include "engine/support/locale.h"
#include "platform/core/byte_codec.h"

namespace korvex {

using varnis::platform::DecodeFixed16;
using varnis::platform::DecodeFixed32;
using varnis::platform::DecodeFixed64;
using varnis::platform::EncodeFixed16;
using varnis::platform::EncodeFixed32;
using varnis::platform::EncodeFixed64;

namespace {

// Big enough for every stored value but a BLOB's contents: a text of 512
// characters (or 256 wide ones) with its zero, BCD 34 bytes.
constexpr size_t kValueBufferSize = 1024;
using ValueBuffer = std::array<uint8_t, kValueBufferSize>;

double ReadFloat(const uint8_t* p) { return std::bit_cast<double>(DecodeFixed64(p)); }
void WriteFloat(uint8_t* p, double v) { EncodeFixed64(p, std::bit_cast<uint64_t>(v)); }
int32_t ReadInt32(const uint8_t* p) { return static_cast<int32_t>(DecodeFixed32(p)); }
void WriteInt32(uint8_t* p, int32_t v) { EncodeFixed32(p, static_cast<uint32_t>(v)); }
int64_t ReadInt64(const uint8_t* p) { return static_cast<int64_t>(DecodeFixed64(p)); }
void WriteInt64(uint8_t* p, int64_t v) { EncodeFixed64(p, static_cast<uint64_t>(v)); }

[[noreturn]] void RaiseOverflow(std::string_view what, std::string_view columnName) {
  std::string message(what);
  if (!columnName.empty()) message += " in " + std::string(columnName);
  RaiseError(KORVEX_SQLEXEC, {.message = message});
}

bool IsIntegerType(uint8_t type) {
  return type == kFieldSmallInt || type == kFieldWord || type == kFieldInteger || type == kFieldDate ||
         type == kFieldTime || type == kFieldLargeInt;
}

// The AVG types whose running sum may leave their 32 bits.
bool IsInt32Type(uint8_t type) { return type == kFieldInteger || type == kFieldDate || type == kFieldTime; }

bool IsFloatType(uint8_t type) { return type == kFieldFloat || type == kFieldTimestamp; }

// An integer type's stored value widened to 64 bits.
int64_t ReadInteger(uint8_t type, const uint8_t* p) {
  switch (type) {
    case kFieldSmallInt:
      return static_cast<int16_t>(DecodeFixed16(p));
    case kFieldWord:
      return DecodeFixed16(p);
    case kFieldLargeInt:
      return ReadInt64(p);
    default:
      return ReadInt32(p);
  }
}

// Stores an integer in the type's form; false when the type cannot hold it.
bool WriteInteger(uint8_t type, uint8_t* p, int64_t v) {
  switch (type) {
    case kFieldSmallInt:
      if (v < std::numeric_limits<int16_t>::min() || v > std::numeric_limits<int16_t>::max()) return false;
      EncodeFixed16(p, static_cast<uint16_t>(v));
      return true;
    case kFieldWord:
      if (v < 0 || v > std::numeric_limits<uint16_t>::max()) return false;
      EncodeFixed16(p, static_cast<uint16_t>(v));
      return true;
    case kFieldLargeInt:
      WriteInt64(p, v);
      return true;
    default:
      if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) return false;
      WriteInt32(p, static_cast<int32_t>(v));
      return true;
  }
}

// Bytes a stored value of the type occupies (texts up to and with their
// zero); the value buffers hold at least 513 bytes.
size_t ValueLength(uint8_t type, uint8_t subType, const uint8_t* value) {
  if (type == kFieldString) {
    if (subType == kSubtypeWideText) {
      size_t n = 0;
      while (n + 1 < 513 && DecodeFixed16(value + n) != 0) n += 2;
      return std::min<size_t>(n + 2, 513);
    }
    return strnlen(reinterpret_cast<const char*>(value), 512) + 1;
  }
  if (type == kFieldBytes || type == kFieldVarBytes) return static_cast<size_t>(kMaxBytesLength);
  return static_cast<size_t>(FieldStorageSize(type, subType, 0));
}

// -1, 0, 1: the order of two stored values of one type for MIN and MAX; 0
// for types without an order.
int CompareValues(uint8_t type, uint8_t subType, uint32_t localeId, const uint8_t* a, const uint8_t* b) {
  auto sign = [](auto x, auto y) { return x < y ? -1 : (y < x ? 1 : 0); };
  switch (type) {
    case kFieldString:
      if (subType == kSubtypeWideText) {
        for (size_t i = 0; i + 1 < 513; i += 2) {
          const uint16_t x = DecodeFixed16(a + i), y = DecodeFixed16(b + i);
          if (x != y) return x < y ? -1 : 1;
          if (x == 0) break;
        }
        return 0;
      }
      return CompareTextLocale(localeId, reinterpret_cast<const char*>(a), reinterpret_cast<const char*>(b), false,
                               0);
    case kFieldBoolean:
      return sign(NormalizeBoolean(DecodeFixed16(a)), NormalizeBoolean(DecodeFixed16(b)));
    case kFieldFloat:
    case kFieldTimestamp:
      return sign(ReadFloat(a), ReadFloat(b));
    case kFieldBcd:
      return sign(BCDToCurrency(a), BCDToCurrency(b));
    case kFieldBytes:
    case kFieldVarBytes: {
      const int c = std::memcmp(a, b, static_cast<size_t>(kMaxBytesLength));
      return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    default:
      if (IsIntegerType(type)) return sign(ReadInteger(type, a), ReadInteger(type, b));
      return 0;
  }
}

// acc := acc + v in the type; a result the type cannot hold raises.
void AddValues(uint8_t type, uint8_t scale, uint8_t* acc, const uint8_t* v, std::string_view columnName) {
  if (IsIntegerType(type)) {
    int64_t sum = 0;
    if (__builtin_add_overflow(ReadInteger(type, acc), ReadInteger(type, v), &sum) ||
        !WriteInteger(type, acc, sum))
      RaiseOverflow("Integer overflow", columnName);
  } else if (IsFloatType(type)) {
    const double a = ReadFloat(acc), b = ReadFloat(v);
    const double sum = a + b;
    if (std::isinf(sum) && std::isfinite(a) && std::isfinite(b)) RaiseOverflow("Floating point overflow", columnName);
    WriteFloat(acc, sum);
  } else if (type == kFieldBcd) {
    Currency sum = 0;
    if (__builtin_add_overflow(BCDToCurrency(acc), BCDToCurrency(v), &sum))
      RaiseOverflow("Floating point overflow", columnName);
    CurrencyToBCD(scale, acc, sum);
  }
}

bool IsBlobHandle(const uint8_t* record, const TFieldDesc& desc, TDataCursor& cursor, int field) {
  bool isNull = false;
  uint8_t reference[4] = {};
  cursor.GetFieldValue(field, record, reference, isNull);
  (void)desc;
  return static_cast<int32_t>(DecodeFixed32(reference)) < 0;
}

// The result cursor's RecordID rule of a row generator: with the default
// primary index and one source table the rows keep their source RecordIDs.
// The flag is given back when the scope ends, also on failure.
class KeepRecordIDsScope {
 public:
  explicit KeepRecordIDsScope(TDataQuery& query)
      : cursor_(*query.ResultCursor),
        on_(query.SourceTables.size() == 1 && cursor_.HasDefaultPrimaryIndex()),
        before_(cursor_.Modes.KeepRecordIDs) {
    if (on_) cursor_.Modes.KeepRecordIDs = true;
  }
  ~KeepRecordIDsScope() { cursor_.Modes.KeepRecordIDs = before_; }
  KeepRecordIDsScope(const KeepRecordIDsScope&) = delete;
  KeepRecordIDsScope& operator=(const KeepRecordIDsScope&) = delete;
  bool On() const { return on_; }

 private:
  TDataCursor& cursor_;
  bool on_;
  bool before_;
};

}  // namespace

// ---- Merge steps ----------------------------------------------------------------------

void TDataQuery::AccumulateValue(uint8_t kind, uint8_t fieldType, bool accumulatorIsNull, uint8_t* accumulator,
                                 const uint8_t* value, uint8_t scale, uint8_t subType,
                                 std::string_view columnName) {
  if (kind == kAggregateCount) {
    // The row's count is 1, or 0 for a row whose counted value is NULL.
    const int64_t before = accumulatorIsNull ? 0 : ReadInt32(accumulator);
    const int64_t sum = before + ReadInt32(value);
    if (sum > std::numeric_limits<int32_t>::max()) RaiseOverflow("Integer overflow", columnName);
    WriteInt32(accumulator, static_cast<int32_t>(sum));
    return;
  }
  if (accumulatorIsNull) {
    std::memcpy(accumulator, value, ValueLength(fieldType, subType, value));
    return;
  }
  switch (kind) {
    case kAggregateSum:
    case kAggregateRunSum:
    case kAggregateAvg:
    case kAggregateStdDev:
      AddValues(fieldType, scale, accumulator, value, columnName);
      return;
    case kAggregateMin:
    case kAggregateMax: {
      const uint32_t locale = ResultCursor != nullptr ? ResultCursor->GetLocaleID() : LocaleId;
      const int order = CompareValues(fieldType, subType, locale, value, accumulator);
      if ((kind == kAggregateMin && order < 0) || (kind == kAggregateMax && order > 0))
        std::memcpy(accumulator, value, ValueLength(fieldType, subType, value));
      return;
    }
    default:
      return;
  }
}

namespace {

using WideSums = std::vector<TDataQuery::TWideAverageSum>;

WideSums::iterator FindWideSum(WideSums& sums, const uint8_t* group, int field) {
  const int32_t record = TDataCursor::GetRecordNo(group);
  return std::find_if(sums.begin(), sums.end(), [&](const TDataQuery::TWideAverageSum& entry) {
    return entry.Record == record && entry.Column == field;
  });
}

// AVG's running sum of a 32-bit type: in the column while it fits, beside
// it (WideAverageSums) once it does not; the average itself always fits.
void AddWideAverage(WideSums& sums, const uint8_t* group, int field, bool groupNull, uint8_t* groupValue,
                    const uint8_t* rowValue) {
  const auto entry = FindWideSum(sums, group, field);
  const int64_t before = entry != sums.end() ? entry->Sum : (groupNull ? 0 : ReadInt32(groupValue));
  const int64_t sum = before + ReadInt32(rowValue);
  if (sum >= std::numeric_limits<int32_t>::min() && sum <= std::numeric_limits<int32_t>::max()) {
    WriteInt32(groupValue, static_cast<int32_t>(sum));
    if (entry != sums.end()) sums.erase(entry);
  } else if (entry != sums.end()) {
    entry->Sum = sum;
  } else {
    sums.push_back({TDataCursor::GetRecordNo(group), static_cast<uint16_t>(field), sum});
  }
}

int64_t TakeWideAverage(WideSums& sums, const uint8_t* row, int field, int64_t stored) {
  const auto entry = FindWideSum(sums, row, field);
  if (entry == sums.end()) return stored;
  const int64_t sum = entry->Sum;
  sums.erase(entry);
  return sum;
}

}  // namespace

void TDataQuery::MergeIntoGroup(uint8_t* row, uint8_t* group) {
  TDataCursor& cursor = *ResultCursor;
  ValueBuffer rowValue{};
  ValueBuffer groupValue{};
  for (const auto& column : ResultFields) {
    const uint8_t kind = column->AggregateKind;
    if (kind == kAggregateNone) continue;
    const int field = column->ColumnNo;
    const TFieldDesc& desc = cursor.GetFieldDesc(field);
    if (kind == kAggregateList) {
      std::vector<uint8_t> text;
      try {
        if (desc.Type() == kFieldBlob) cursor.ReadBlobContents(desc, row, text);
        if (!text.empty()) {
          // The group's text so far; an empty one takes no separator.
          uint32_t size = 0;
          cursor.OpenBlob(field, group, TDataCursor::kBlobModeWrite, false, true, size);
          const std::string& separator = column->ListSeparator;
          if (size > 0 && !separator.empty()) {
            cursor.PutBlob(field, group, size, reinterpret_cast<const uint8_t*>(separator.data()),
                           static_cast<uint32_t>(separator.size()), false);
            size += static_cast<uint32_t>(separator.size());
          }
          cursor.PutBlob(field, group, size, text.data(), static_cast<uint32_t>(text.size()), false);
        }
      } catch (...) {
        if (desc.Type() == kFieldBlob && IsBlobHandle(row, desc, cursor, field)) cursor.FreeBlob(field, row, false);
        throw;
      }
      if (desc.Type() == kFieldBlob && IsBlobHandle(row, desc, cursor, field)) cursor.FreeBlob(field, row, false);
      continue;
    }
    bool rowNull = false;
    bool groupNull = false;
    rowValue.fill(0);
    groupValue.fill(0);
    cursor.GetFieldValue(field, row, rowValue.data(), rowNull);
    cursor.GetFieldValue(field, group, groupValue.data(), groupNull);
    if (rowNull) {
      // A COUNT that is NULL so far becomes 0.
      if (kind == kAggregateCount && groupNull) cursor.SetFieldValue(field, group, groupValue.data(), false, false);
      continue;
    }
    if (kind == kAggregateAvg && IsInt32Type(desc.Type())) {
      AddWideAverage(WideAverageSums, group, field, groupNull, groupValue.data(), rowValue.data());
    } else {
      AccumulateValue(kind, desc.Type(), groupNull, groupValue.data(), rowValue.data(), desc.DeclaredScale(),
                      desc.Subtype(), column->ResultName);
    }
    cursor.SetFieldValue(field, group, groupValue.data(), false, false);
    if (kind != kAggregateAvg && kind != kAggregateStdDev) continue;
    // The hidden columns: STDDEV's sum of the values, the count of both.
    for (const uint16_t hidden : {column->SumColumn, column->CountColumn}) {
      if (hidden == 0 || (hidden == column->SumColumn && kind != kAggregateStdDev)) continue;
      const TFieldDesc& hiddenDesc = cursor.GetFieldDesc(hidden);
      rowValue.fill(0);
      groupValue.fill(0);
      cursor.GetFieldValue(hidden, row, rowValue.data(), rowNull);
      cursor.GetFieldValue(hidden, group, groupValue.data(), groupNull);
      if (rowNull) continue;
      const uint8_t hiddenKind = hidden == column->CountColumn ? kAggregateCount : kAggregateSum;
      AccumulateValue(hiddenKind, hiddenDesc.Type(), groupNull, groupValue.data(), rowValue.data(), 0, 0,
                      column->ResultName);
      cursor.SetFieldValue(hidden, group, groupValue.data(), false, false);
    }
  }
}

void TDataQuery::FinishAverages(uint8_t* row) {
  TDataCursor& cursor = *ResultCursor;
  ValueBuffer value{};
  ValueBuffer hidden{};
  for (const auto& column : ResultFields) {
    const uint8_t kind = column->AggregateKind;
    if (kind != kAggregateAvg && kind != kAggregateStdDev) continue;
    const int field = column->ColumnNo;
    const TFieldDesc& desc = cursor.GetFieldDesc(field);
    bool isNull = false;
    int32_t count = 0;
    if (column->CountColumn != 0) {
      hidden.fill(0);
      cursor.GetFieldValue(column->CountColumn, row, hidden.data(), isNull);
      count = isNull ? 0 : ReadInt32(hidden.data());
    }
    value.fill(0);
    if (kind == kAggregateAvg) {
      cursor.GetFieldValue(field, row, value.data(), isNull);
      if (isNull) continue;
      const uint8_t type = desc.Type();
      if (IsIntegerType(type)) {
        // Integer division truncates towards zero.
        int64_t sum = ReadInteger(type, value.data());
        if (IsInt32Type(type)) sum = TakeWideAverage(WideAverageSums, row, field, sum);
        WriteInteger(type, value.data(), count == 0 ? 0 : sum / count);
      } else if (IsFloatType(type)) {
        WriteFloat(value.data(), count == 0 ? 0.0 : ReadFloat(value.data()) / count);
      } else if (type == kFieldBcd) {
        // Currency units, rounded half to even.
        const Currency sum = BCDToCurrency(value.data());
        Currency average = 0;
        if (count != 0) {
          average = sum / count;
          const Currency rest = sum % count;
          const Currency twice = std::abs(rest) * 2;
          if (twice > count || (twice == count && (average % 2) != 0)) average += (sum < 0) ? -1 : 1;
        }
        CurrencyToBCD(desc.DeclaredScale(), value.data(), average);
      }
      cursor.SetFieldValue(field, row, value.data(), false, false);
      continue;
    }
    // STDDEV: the column holds the sum of the squares, the sum column the
    // sum of the values.
    if (column->SumColumn == 0) continue;
    hidden.fill(0);
    cursor.GetFieldValue(column->SumColumn, row, hidden.data(), isNull);
    if (isNull) continue;
    const double sum = ReadFloat(hidden.data());
    cursor.GetFieldValue(field, row, value.data(), isNull);
    const double squares = isNull ? 0.0 : ReadFloat(value.data());
    double deviation = 0.0;
    if (count > 1) {
      // Rounding may leave a tiny negative spread for equal values.
      const double spread = std::max(0.0, squares - sum * sum / count);
      deviation = std::sqrt(spread / (count - 1));
    }
    // Squares beyond the float range leave no finite deviation.
    if (!std::isfinite(deviation)) RaiseOverflow("Floating point overflow", column->ResultName);
    WriteFloat(value.data(), deviation);
    cursor.SetFieldValue(field, row, value.data(), false, false);
  }
}

void TDataQuery::StartRunningSums(const uint8_t* row, uint8_t* total) {
  TDataCursor& cursor = *ResultCursor;
  ValueBuffer value{};
  for (const auto& column : ResultFields) {
    if (column->AggregateKind != kAggregateRunSum) continue;
    bool isNull = false;
    value.fill(0);
    cursor.GetFieldValue(column->ColumnNo, row, value.data(), isNull);
    cursor.SetFieldValue(column->ColumnNo, total, isNull ? nullptr : value.data(), false, false);
  }
}

void TDataQuery::AddRunningSums(uint8_t* row, uint8_t* total) {
  TDataCursor& cursor = *ResultCursor;
  ValueBuffer value{};
  ValueBuffer sum{};
  for (const auto& column : ResultFields) {
    if (column->AggregateKind != kAggregateRunSum) continue;
    const int field = column->ColumnNo;
    const TFieldDesc& desc = cursor.GetFieldDesc(field);
    bool rowNull = false;
    bool totalNull = false;
    value.fill(0);
    sum.fill(0);
    cursor.GetFieldValue(field, row, value.data(), rowNull);
    cursor.GetFieldValue(field, total, sum.data(), totalNull);
    if (!rowNull) {
      const uint8_t type = desc.Type();
      if (totalNull) {
        std::memcpy(sum.data(), value.data(), desc.StorageSize());
      } else if (type == kFieldInteger || type == kFieldLargeInt || type == kFieldFloat || type == kFieldBcd) {
        AddValues(type, desc.DeclaredScale(), sum.data(), value.data(), column->ResultName);
      }
      cursor.SetFieldValue(field, total, sum.data(), false, false);
    }
    if (!totalNull) cursor.SetFieldValue(field, row, sum.data(), false, false);
  }
}

bool TDataQuery::CheckHaving(const uint8_t* row) { return MatchesHaving(row); }

// ---- Digests of result rows -------------------------------------------------------------

void TDataQuery::NormalizeResultRow(uint8_t* row) {
  TDataCursor& cursor = *ResultCursor;
  const uint16_t count = cursor.FieldCount();
  ValueBuffer value{};
  for (int field = 1; field <= count; ++field) {
    const TFieldDesc& desc = cursor.GetFieldDesc(field);
    const uint8_t type = desc.Type();
    if (type == kFieldBlob) continue;
    bool isNull = false;
    value.fill(0);
    cursor.GetFieldValue(field, row, value.data(), isNull);
    if (isNull) {
      cursor.SetFieldValue(field, row, nullptr, false, false);
    } else if (type == kFieldString) {
      // Storing the text again zero-fills its slot behind the text.
      cursor.SetFieldValue(field, row, value.data(), false, false);
    } else if (IsFloatType(type)) {
      if (ReadFloat(value.data()) == 0.0) {
        WriteFloat(value.data(), 0.0);
        cursor.SetFieldValue(field, row, value.data(), false, false);
      }
    } else if (type == kFieldBcd) {
      if (BCDToCurrency(value.data()) == 0) {
        CurrencyToBCD(desc.DeclaredScale(), value.data(), 0);
        cursor.SetFieldValue(field, row, value.data(), false, false);
      }
    }
  }
}

void TDataQuery::SetResultRowDigest(uint8_t* row) {
  NormalizeResultRow(row);
  TDataCursor::SetRecordHash(row, ResultCursor->ComputeRecordHash(row));
}

void TDataQuery::TrimResultRows(int32_t limit) {
  if (limit < 0) return;
  TDataCursor& cursor = *ResultCursor;
  std::vector<uint8_t> work(cursor.RecordSize(), 0);
  while (cursor.GetRecordCount() > limit) {
    cursor.SetToEnd();
    if (cursor.GetPriorRecord(work.data()) != 0) break;
    cursor.DeleteRecord(work.data(), false);
  }
}

// ---- Generators -----------------------------------------------------------------------

namespace {

// The kept result rows of a grouped or DISTINCT result: TOP and the row
// limit of the statement. With set operations following, both count the
// rows of the merged result (MergeSetQueries).
int32_t ResultRowLimit(const TDataQuery& query) {
  if (!query.SetQueries.empty()) return -1;
  int32_t limit = query.TopCount;
  if (query.MaxRowCount >= 0 && (limit < 0 || query.MaxRowCount < limit)) limit = query.MaxRowCount;
  return limit;
}

// Positions on the group or row whose key (the active index's) equals the
// row's and starts an edit of it in `found`. False when there is none.
bool FindEqualRow(TDataCursor& cursor, const uint8_t* row, uint8_t* found) {
  if (!cursor.FindKey(false, row, 0, false, 0, nullptr)) return false;
  return cursor.GetCurrentRecord(found, true) == 0;
}

// An index key holds at most this many fields; "GroupBy" the first ones.
constexpr size_t kMaxIndexFields = 128;

// Whether two result records hold the same stored values in the grouping
// items [from, to).
bool SameGroupValues(const TDataQuery& query, const uint8_t* a, const uint8_t* b, size_t from, size_t to) {
  TDataCursor& cursor = *query.ResultCursor;
  for (size_t i = from; i < to && i < query.GroupByFields.size(); ++i) {
    const int field = query.GroupByFields[i]->ColumnNo;
    const TFieldDesc& desc = cursor.GetFieldDesc(field);
    const uint16_t at = varnis::platform::DecodeFixed16(desc.Bytes().data() + kFieldDescRecordOffsetOffset);
    if (std::memcmp(a + at, b + at, size_t{1} + desc.StorageSize()) != 0) return false;
  }
  return true;
}

// The group of the row. With more grouping items than "GroupBy" holds, the
// groups equal in its items stand side by side; the one equal in every
// item is the row's.
bool FindGroup(TDataQuery& query, const uint8_t* row, uint8_t* found) {
  TDataCursor& cursor = *query.ResultCursor;
  const size_t items = query.GroupByFields.size();
  if (items <= kMaxIndexFields) return FindEqualRow(cursor, row, found);
  if (!cursor.FindKey(false, row, 0, false, 0, nullptr) || cursor.GetCurrentRecord(found, false) != 0) return false;
  while (SameGroupValues(query, row, found, 0, kMaxIndexFields)) {
    if (SameGroupValues(query, row, found, kMaxIndexFields, items)) return cursor.GetCurrentRecord(found, true) == 0;
    if (cursor.GetNextRecord(found) != 0) return false;
  }
  return false;
}

// Walks the result from the start on its active index; each record is
// read into `record`, with an edit started when `edit` is set (the visit
// then modifies it), and `visit` answers whether the walk steps on (false:
// the visit deleted the record, and the walk goes on with the record the
// cursor then stands on).
void WalkResult(TDataCursor& cursor, uint8_t* record, bool edit, const std::function<bool()>& visit) {
  cursor.SetToBegin();
  if (cursor.GetNextRecord(record) != 0) return;
  for (;;) {
    if (cursor.GetCurrentRecord(record, edit) != 0) return;
    if (visit()) {
      if (cursor.GetNextRecord(record) != 0) return;
    } else if (cursor.Eof() || cursor.Bof()) {
      return;
    }
  }
}

}  // namespace

bool TDataQuery::GenerateGroupedRows() {
  TDataCursor& cursor = *ResultCursor;
  WideAverageSums.clear();
  std::vector<uint8_t> row(cursor.RecordSize(), 0);
  std::vector<uint8_t> work(cursor.RecordSize(), 0);
  // Every source row counts: a limit on them would change the totals.
  const bool done = ForEachAcceptedRow([&] {
    cursor.InitRecord(row.data());
    WriteSourceColumns(row.data());
    if (HasComputedColumns) WriteComputedColumns(row.data());
    NormalizeResultRow(row.data());
    if (FindGroup(*this, row.data(), work.data())) {
      MergeIntoGroup(row.data(), work.data());
      cursor.ModifyRecord(work.data(), true, false, true);
    } else {
      cursor.AppendRecord(row.data(), true, true, true, true, false);
    }
    // The stored row's BLOBs (LIST texts) are written: their buffers go.
    if (HasBlobResultColumns) cursor.FreeAllBlobs(true);
    return true;
  });
  if (!done) return false;
  if (AggregatesInExpressions || HasRunSum || HasAvg || HasStdDev || HavingGiven) {
    if (HasRunSum) {
      cursor.SetIndexName("");
      std::vector<uint8_t> total(cursor.RecordSize(), 0);
      cursor.InitRecord(total.data());
      bool first = true;
      WalkResult(cursor, work.data(), true, [&] {
        if (first) {
          StartRunningSums(work.data(), total.data());
          first = false;
        } else {
          AddRunningSums(work.data(), total.data());
        }
        cursor.ModifyRecord(work.data(), true, true, true);
        return true;
      });
    }
    if (HasAvg || HasStdDev || AggregatesInExpressions) {
      cursor.SetIndexName("GroupBy");
      WalkResult(cursor, work.data(), true, [&] {
        FinishAverages(work.data());
        if (AggregatesInExpressions) WriteAggregateExpressions(work.data());
        cursor.ModifyRecord(work.data(), true, true, true);
        return true;
      });
    }
    if (HavingGiven) {
      WalkResult(cursor, work.data(), false, [&] {
        if (CheckHaving(work.data())) return true;
        cursor.DeleteRecord(work.data(), true);
        return false;
      });
    }
  }
  cursor.SetIndexName("");
  TrimResultRows(ResultRowLimit(*this));
  return true;
}

bool TDataQuery::GenerateDistinctRows() {
  TDataCursor& cursor = *ResultCursor;
  TSourceTable* driving = FirstSourceTable();
  std::vector<uint8_t> row(cursor.RecordSize(), 0);
  std::vector<uint8_t> work(cursor.RecordSize(), 0);
  KeepRecordIDsScope recordIDs(*this);
  if (HasOrderBy && OrderByIndexUsable && driving != nullptr) driving->Cursor->SetActiveIndex(OrderByIndex);
  const bool appendPlain = TopCount == -1 || !SetQueries.empty() || (HasOrderBy && OrderByIndexUsable);
  int32_t kept = 0;
  const bool done = ForEachAcceptedRow([&] {
    // The row limit counts the distinct rows kept, not the source rows.
    if (RowLimitReached(kept)) return false;
    cursor.InitRecord(row.data());
    WriteSourceColumns(row.data());
    if (HasComputedColumns) WriteComputedColumns(row.data());
    if (recordIDs.On()) TDataCursor::SetRecordID(row.data(), TDataCursor::GetRecordID(driving->RecordBuffer.data()));
    SetResultRowDigest(row.data());
    if (cursor.FindKey(false, row.data(), 0, false, 0, nullptr)) return true;
    if (appendPlain) {
      cursor.AppendRecord(row.data(), false, false, true, true, false);
    } else {
      AppendTopRow(row.data(), work.data());
    }
    ++kept;
    return true;
  });
  if (!done) return false;
  cursor.SetIndexName("");
  TrimResultRows(ResultRowLimit(*this));
  return true;
}

bool TDataQuery::GenerateAggregateRow() {
  TDataCursor& cursor = *ResultCursor;
  WideAverageSums.clear();
  TSourceTable* driving = FirstSourceTable();
  std::vector<uint8_t> row(cursor.RecordSize(), 0);
  std::vector<uint8_t> group(cursor.RecordSize(), 0);
  // The shortcut reads no row at all, or only up to the first that counts;
  // conditions it cannot see (tested on each combined row) take the walk.
  const bool shortcut = OptimizableAggregate && driving != nullptr && ResultFields.size() == 1 &&
                        !HasJoinedRowConditions && !HasCandidateRowConditions;
  bool done = true;
  if (shortcut) {
    const TResultField& column = *ResultFields.front();
    TDataCursor& source = *driving->Cursor;
    if (column.AggregateKind == kAggregateMin || column.AggregateKind == kAggregateMax) {
      source.SetActiveIndex(AggregateIndex);
      try {
        const bool descending = source.GetIndexDesc(AggregateIndex).FieldDescending(0);
        const bool forwards = (column.AggregateKind == kAggregateMin) != descending;
        for (bool found = forwards ? FirstJoinedRow() : LastJoinedRow(); found;
             found = forwards ? NextJoinedRow() : PriorJoinedRow()) {
          bool isNull = true;
          source.GetTableFieldValue(column.SourceFieldNo, driving->RecordBuffer.data(), nullptr, isNull);
          if (isNull) continue;
          cursor.InitRecord(group.data());
          WriteSourceColumns(group.data());
          if (HasComputedColumns) WriteComputedColumns(group.data());
          break;
        }
      } catch (...) {
        source.SetActiveIndex(255);
        ReleaseSourceBlobs();
        throw;
      }
      source.SetActiveIndex(255);
    } else {
      int32_t count = source.GetRecordCount();
      uint8_t value[4];
      WriteInt32(value, count);
      cursor.SetFieldValue(column.ColumnNo, group.data(), value, false, false);
    }
    ReleaseSourceBlobs();
    bool abort = false;
    ReportQueryProgress(100, abort);
    done = !abort;
  } else {
    bool first = true;
    done = ForEachAcceptedRow([&] {
      cursor.InitRecord(row.data());
      WriteSourceColumns(row.data());
      if (HasComputedColumns) WriteComputedColumns(row.data());
      if (first) {
        std::memcpy(group.data(), row.data(), row.size());
        first = false;
      } else {
        MergeIntoGroup(row.data(), group.data());
      }
      return true;
    });
    if (first) {
      // No row: every COUNT is 0, everything else NULL.
      uint8_t zero[4] = {};
      for (const auto& column : ResultFields)
        if (column->AggregateKind == kAggregateCount)
          cursor.SetFieldValue(column->ColumnNo, group.data(), zero, false, false);
    }
  }
  if (!done) return false;
  if (HasAvg || HasStdDev) FinishAverages(group.data());
  if (AggregatesInExpressions) WriteAggregateExpressions(group.data());
  if (ResultRowLimit(*this) != 0) cursor.AppendRecord(group.data(), true, true, true, true, false);
  if (HasBlobResultColumns) cursor.FreeAllBlobs(true);
  return true;
}

}  // namespace korvex
