// Locate: the first record whose fields hold given values, found through
// an index whose leading key fields are those fields, else through a
// temporary filter of one equality per field. A remote cursor sends the
// search to the server's cursor (request 360), which runs it there.
#include "engine/core/data_cursor.h"
#include "engine/core/cursor_filter.h"
#include "engine/core/remote_request.h"
#include "engine/core/request_codes.h"
#include "engine/core/src/cursor_record_fields.h"
#include "engine/core/wide_text_values.h"
#include "engine/expr/exp_parser.h"
#include "engine/support/engine_error.h"
#include "engine/support/field_types.h"
#include "platform/core/byte_codec.h"

#include <array>
#include <cstring>
#include <vector>

namespace korvex {

namespace {

// The field numbers travel as a fixed block of 128 16-bit numbers.
constexpr size_t kLocateFieldBlock = 2 * TDataCursor::kMaxLocateFields;

bool IsNarrowTextField(const TFieldDesc& desc) {
  return desc.Type() == kFieldString && desc.Subtype() != kSubtypeWideText;
}

}  // namespace

bool TDataCursor::Locate(int32_t fieldCount, const int16_t* fieldNumbers, const uint8_t* values,
                         bool caseInsensitive, uint16_t partialLength, uint8_t* outRecord) {
  if (values == nullptr || fieldNumbers == nullptr || fieldCount < 1) return false;
  if (fieldCount > kMaxLocateFields) RaiseTableError(KORVEX_INTERNALLIMIT);
  if (IsRemote())
    return RemoteLocate(fieldCount, fieldNumbers, values, caseInsensitive, partialLength, outRecord);
  // Only a text compares on its leading characters.
  const TFieldDesc& last = GetFieldDescByNumber(fieldNumbers[fieldCount - 1]);
  if (!IsNarrowTextField(last)) partialLength = 0;
  int match = -1;
  // A filtered cursor (physical order included) searches through a filter
  // too: a key search does not pass over the records its filters hide.
  const bool indexed = !filtered_ && !index_.IsPhysicalOrder() && FindMatchingIndex(fieldCount, fieldNumbers, match, false, caseInsensitive) &&
                       (!rangeActive_ || match == index_.Number());
  const bool found = indexed ? LocateByIndex(match, fieldCount, values, partialLength)
                             : LocateByFilter(fieldCount, fieldNumbers, values, caseInsensitive, partialLength);
  if (found && outRecord != nullptr) std::memcpy(outRecord, record_.data(), record_.size());
  return found;
}

bool TDataCursor::LocateByIndex(int indexNumber, int32_t fieldCount, const uint8_t* values,
                                uint16_t partialLength) {
  // A partial text compares the wanted fields before it in full and its
  // first characters.
  const int32_t keyFields = partialLength > 0 ? fieldCount - 1 : fieldCount;
  ReadScope read(*this);
  const int previous = index_.Number();
  const bool other = indexNumber != previous;
  if (other) SelectIndex(indexNumber);
  TKeyBuffer key{};
  BuildKey(values, key.data());
  const size_t length = index_.PartialKeyLength(keyFields, partialLength);
  FillKeyLow(key.data(), length);
  SearchKey(key.data(), true, false);
  TKeyBuffer current{};
  bool found = GetRecordCount() > 0 && GetCurrentKey(current.data()) && CompareKeys(current.data(), key.data(), length) == 0;
  ReadCurrentRecord(kReadAheadNone);
  if (!other) return found && CurrentRecordMatchesKey(key.data(), length);
  // Back to the previous order, on the record found there.
  const std::vector<uint8_t> record = record_;
  SelectIndex(previous);
  if (!found) {
    SetNotFound();
    ReadCurrentRecord(kReadAheadNone);
    return false;
  }
  BuildKey(record.data(), key.data());
  SearchKey(key.data(), true, false);
  ReadCurrentRecord(kReadAheadNone);
  return CurrentRecordMatchesKey(key.data(), index_.KeySize());
}

bool TDataCursor::LocateByFilter(int32_t fieldCount, const int16_t* fieldNumbers, const uint8_t* values,
                                 bool caseInsensitive, uint16_t partialLength) {
  // One equality per wanted field, joined by AND; a NULL value asks for
  // IS NULL.
  TExpTree tree;
  for (int32_t i = 0; i < fieldCount; ++i) {
    const TFieldDesc& desc = GetFieldDescByNumber(fieldNumbers[i]);
    TExpTree column(new TExpToken());
    column->Kind = kTokenColumnName;
    column->Name = recordfields::Name(desc);
    if (!ResolveColumn(*column))
      RaiseError(KORVEX_INVALIDFIELDNAME,
                 {.database = GetDatabaseName(), .table = GetDisplayName(), .field = column->Name});
    TExpTree constant(new TExpToken());
    constant->Kind = kTokenConstantValue;
    const uint16_t offset = recordfields::Offset(desc);
    if (values[offset] == 0) {
      constant->IsNull = 1;
    } else if (IsWideTextField(desc)) {
      // Compared as the text the column shows to the filter.
      constant->DataType = kFieldString;
      ReadWideTextInto(values + offset + 1, desc.StorageSize(), *constant);
    } else {
      constant->DataType = desc.Type();
      constant->SubType = desc.Subtype();
      constant->Scale = desc.StorageScale();
      constant->SetDataSize(desc.StorageSize());
      std::memcpy(constant->Value.data(), values + offset + 1, desc.StorageSize());
    }
    TExpTree comparison(new TExpToken());
    const bool text = (IsNarrowTextField(desc) || IsWideTextField(desc)) && !constant->IsNull;
    comparison->Kind = text ? kTokenCompareOperator : kTokenBinaryOperator;
    comparison->Code = kOpEqual;
    comparison->Text = "=";
    comparison->DataType = kFieldBoolean;
    comparison->SetDataSize(2);
    if (text) {
      comparison->CaseInsensitive = caseInsensitive ? 1 : 0;
      if (i + 1 == fieldCount) comparison->PrefixLength = partialLength;
    }
    comparison->Left = column.release();
    comparison->Right = constant.release();
    comparison->Left->Parent = comparison->Right->Parent = comparison.get();
    if (!tree) {
      tree = std::move(comparison);
      continue;
    }
    TExpTree both(new TExpToken());
    both->Kind = kTokenBinaryOperator;
    both->Code = kOpAnd;
    both->Text = "AND";
    both->DataType = kFieldBoolean;
    both->SetDataSize(2);
    both->Left = tree.release();
    both->Right = comparison.release();
    both->Left->Parent = both->Right->Parent = both.get();
    tree = std::move(both);
  }
  std::vector<uint8_t> bookmark(GetBookmarkSize());
  GetBookmark(bookmark.data());
  const bool bof = bof_, eof = eof_;
  TFilter* filter = AddFilter(nullptr, {}, tree.release(), true, nullptr, true, true, caseInsensitive, false);
  bool found = false;
  try {
    ActivateFilter(filter);
    std::vector<uint8_t> record(RecordSize());
    if (GetRecordCount() > 0) {
      SetToBegin();
      found = GetNextRecord(record.data()) == kRecordDelivered;
    }
  } catch (...) {
    DropFilter(filter);
    throw;
  }
  DropFilter(filter);
  if (!found) {
    bof_ = bof;
    eof_ = eof;
    SetToBookmark(bookmark.data(), true, false);
  }
  return found;
}

bool TDataCursor::RemoteLocate(int32_t fieldCount, const int16_t* fieldNumbers, const uint8_t* values,
                               bool caseInsensitive, uint16_t partialLength, uint8_t* outRecord) {
  std::array<uint8_t, kLocateFieldBlock> numbers{};
  for (int32_t i = 0; i < fieldCount; ++i)
    varnis::platform::EncodeFixed16(numbers.data() + 2 * i, static_cast<uint16_t>(fieldNumbers[i]));
  TRemoteExchange exchange(*this, REQUEST_LOCATE);
  WriteRemotePosition(exchange.Request());
  exchange.Request().WriteUInt16(static_cast<uint16_t>(fieldCount));
  exchange.Request().WriteItem(numbers.data(), numbers.size());
  exchange.Request().WriteItem(values, recordSize_);
  exchange.Request().WriteFlag(caseInsensitive);
  exchange.Request().WriteUInt16(partialLength);
  exchange.Request().WriteFlag(outRecord != nullptr);
  // Only a found record is the caller's; the mirror's current record
  // follows the server's then too.
  return ReadRemoteSearchReply(exchange.Send(), outRecord, false);
}

}  // namespace korvex
