/*
 * Gives stream access to the BLOB of one field in the data set's active record buffer, through the
 * engine cursor. The constructor settles between reading and writing and makes sure the BLOB is
 * open; reads, writes and size changes then go to the cursor at a position the stream keeps
 * itself. Changes only set a modified flag, and the destructor uses it to decide whether to
 * release the BLOB and to announce the field change once. Without an active record or a cursor,
 * reads and writes return 0 and size changes do nothing.
 */
#include "engine/components/blob_stream.h"

#include <algorithm>
#include <exception>

#include "engine/components/src/engine_boundary.h"
#include "engine/support/engine_error.h"

namespace korvex {

using varnis::platform::EDatabaseError;
using varnis::platform::TDataSetState;
using varnis::platform::TField;

namespace {

// Runs in the constructor's initializer list, so a field of a foreign data set raises before
// anything is opened.
TKORVEXBaseDataSet& EngineDataSetOf(TField& field) {
  auto* dataSet = dynamic_cast<TKORVEXBaseDataSet*>(&field.DataSet());
  if (dataSet == nullptr) throw EDatabaseError("Invalid class typecast");
  return *dataSet;
}

// In these states the constructor opens the BLOB without asking whether it is already open, and
// the destructor frees that opening even after changes.
bool IsMomentaryState(TDataSetState state) {
  return state == TDataSetState::dsFilter || state == TDataSetState::dsOldValue;
}

}  // namespace

TKORVEXBlobStream::TKORVEXBlobStream(TField& field, TBlobStreamMode mode)
    : field_(field), dataSet_(EngineDataSetOf(field)) {
  tableNumbering_ = dataSet_.TableNumbering();
  // opened_ stays unset here, which makes OpenCursor return null and turns every later call into a
  // no-op.
  if (!dataSet_.GetActiveRecBuf(record_)) {
    record_ = nullptr;
    return;
  }
  const TDataSetState state = dataSet_.State();
  uint8_t openMode = TDataCursor::kBlobModeRead;
  if (mode != TBlobStreamMode::bmRead) {
    if (field.ReadOnly()) throw EDatabaseError("Field '" + field.DisplayLabel() + "' cannot be modified");
    const bool editing =
        state == TDataSetState::dsEdit || state == TDataSetState::dsInsert || state == TDataSetState::dsSetKey;
    if (editing) {
      openMode = TDataCursor::kBlobModeWrite;
    } else if (dynamic_cast<TKORVEXDataSet*>(&dataSet_) != nullptr) {
      throw EDatabaseError("Table is not in edit or insert mode");
    } else {
      // Other data sets, such as the record data set, fall back to reading outside an edit; Write
      // then returns 0 instead of raising.
      mode = TBlobStreamMode::bmRead;
    }
  }
  writes_ = mode != TBlobStreamMode::bmRead;
  TDataCursor* cursor = dataSet_.Cursor();
  // A BLOB changed by an earlier stream (or a field value) of this edit is
  // still open: the stream works on it rather than opening it again.
  if (cursor != nullptr &&
      (IsMomentaryState(state) || !dataSet_.HoldsOpenBlob(*cursor, field.FieldNo(), record_, tableNumbering_))) {
    uint32_t size = 0;
    // A writing opening frees itself when the record is written or the
    // edit cancelled.
    CallEngine([&] {
      cursor->OpenBlob(field.FieldNo(), record_, openMode, tableNumbering_, openMode == TDataCursor::kBlobModeWrite,
                       size);
    });
    ownOpening_ = true;
    momentary_ = IsMomentaryState(state);
  }
  // Must precede SetSize, which would find no cursor through OpenCursor otherwise.
  opened_ = true;
  if (mode == TBlobStreamMode::bmWrite) {
    SetSize(0);
    // SetSize returns early when the BLOB is already empty, so the flag is set here to have the
    // rewrite announced anyway.
    modified_ = true;
  }
}

TKORVEXBlobStream::~TKORVEXBlobStream() {
  try {
    TDataCursor* cursor = OpenCursor();
    // An opening taken over from an earlier stream is left alone, and so is a modified one of an
    // edit, because the record still has to be written from it.
    if (cursor != nullptr && ownOpening_ && (momentary_ || !modified_)) {
      CallEngine([&] { cursor->FreeBlob(field_.FieldNo(), record_, tableNumbering_); });
    }
    if (modified_) {
      // The changes live only in the open BLOB until the record is written;
      // when it was released under the stream while the edit goes on, the
      // post would quietly write the old contents.
      const TDataSetState state = dataSet_.State();
      const bool editing = state == TDataSetState::dsEdit || state == TDataSetState::dsInsert;
      if (cursor != nullptr && editing && !momentary_ &&
          !dataSet_.HoldsOpenBlob(*cursor, field_.FieldNo(), record_, tableNumbering_)) {
        dataSet_.InternalHandleException(std::make_exception_ptr(
            EDatabaseError("Changes to the BLOB field '" + field_.DisplayLabel() + "' were lost")));
        return;
      }
      dataSet_.NotifyFieldChange(field_);
    }
  } catch (...) {
    // An exception leaving a destructor would end the program, so it goes to the data set's
    // handler.
    dataSet_.InternalHandleException(std::current_exception());
  }
}

TDataCursor* TKORVEXBlobStream::OpenCursor() const { return opened_ ? dataSet_.Cursor() : nullptr; }

uint32_t TKORVEXBlobStream::Offset(int64_t at) const {
  // Needs a cursor, so callers test OpenCursor first.
  if (at < 0 || at > INT32_MAX) CallEngine([&] { dataSet_.Cursor()->RaiseTableError(KORVEX_INVALIDBLOBLEN); });
  return static_cast<uint32_t>(at);
}

int64_t TKORVEXBlobStream::Read(void* buffer, int64_t count) {
  TDataCursor* cursor = OpenCursor();
  // A position out of range reads as the end of the data, whereas Write raises for it.
  if (cursor == nullptr || count <= 0 || position_ < 0 || position_ > INT32_MAX) return 0;
  uint32_t read = 0;
  CallEngine([&] {
    cursor->GetBlob(field_.FieldNo(), record_, static_cast<uint32_t>(position_), static_cast<uint8_t*>(buffer),
                    static_cast<uint32_t>(std::min<int64_t>(count, INT32_MAX)), read, tableNumbering_);
  });
  position_ += read;
  return read;
}

int64_t TKORVEXBlobStream::Write(const void* buffer, int64_t count) {
  TDataCursor* cursor = OpenCursor();
  if (cursor == nullptr || !writes_ || count <= 0) return 0;
  const uint32_t offset = Offset(position_);
  // Checks the end before anything is written: position 2147483640 with count 10 ends at
  // 2147483650, above INT32_MAX, and raises with the position unchanged.
  Offset(position_ + count);
  CallEngine([&] {
    cursor->PutBlob(field_.FieldNo(), record_, offset, static_cast<const uint8_t*>(buffer),
                    static_cast<uint32_t>(count), tableNumbering_);
  });
  position_ += count;
  modified_ = true;
  return count;
}

int64_t TKORVEXBlobStream::Seek(int64_t offset, TSeekOrigin origin) {
  switch (origin) {
    case TSeekOrigin::soBeginning: position_ = offset; break;
    case TSeekOrigin::soCurrent: position_ += offset; break;
    // With a size of 100, an offset of -10 gives 90. The result is not checked here, so it may be
    // negative or past the end.
    case TSeekOrigin::soEnd: position_ = Size() + offset; break;
  }
  return position_;
}

void TKORVEXBlobStream::SetSize(int64_t newSize) {
  TDataCursor* cursor = OpenCursor();
  if (cursor == nullptr || !writes_) return;
  const int64_t size = Size();
  if (newSize == size) return;
  const uint32_t target = Offset(newSize);
  CallEngine([&] {
    if (newSize > size) {
      // Growing puts zero bytes at the new end: from 10 to 25 it is a put at offset 25, while from
      // 25 to 10 the BLOB is truncated at 10. The position stays where it was.
      cursor->PutBlob(field_.FieldNo(), record_, target, nullptr, 0, tableNumbering_);
    } else {
      cursor->TruncateBlob(field_.FieldNo(), record_, target, tableNumbering_);
    }
  });
  modified_ = true;
}

void TKORVEXBlobStream::Truncate() {
  TDataCursor* cursor = OpenCursor();
  if (cursor == nullptr || !writes_) return;
  const uint32_t at = Offset(position_);
  CallEngine([&] { cursor->TruncateBlob(field_.FieldNo(), record_, at, tableNumbering_); });
  modified_ = true;
}

int64_t TKORVEXBlobStream::Size() const {
  TDataCursor* cursor = OpenCursor();
  if (cursor == nullptr) return 0;
  uint32_t size = 0;
  CallEngine([&] { cursor->GetBlobSize(field_.FieldNo(), record_, size, tableNumbering_); });
  return size;
}

}  // namespace korvex
