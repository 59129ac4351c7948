// The stream through which a BLOB field (memo, graphic, binary) of an
// engine data set is read and written.
//
// A data set makes one for a field and an access mode (CreateBlobStream).
// The stream opens the field's BLOB in the engine cursor, in the record
// that field access uses at creation, and moves bytes between its caller
// and the cursor's BLOB buffer. Nothing reaches the table until the record
// is posted: a stream that changed the BLOB leaves it open in the cursor
// until the post writes it or a cancel drops it, and a second stream on the
// same changed field shares that open BLOB and sees the changes.
//
// Modes: bmRead reads; bmWrite empties the BLOB first, so writing replaces
// the contents; bmReadWrite does both without emptying. A writing mode on a
// read-only field raises "Field '%s' cannot be modified"; on a cursor data
// set that is not editing it raises "Table is not in edit or insert mode";
// on other data sets (the record data set of a trigger that is only
// browsing) the stream quietly only reads. Engine errors (too many open
// BLOBs: 9494) pass as EKORVEXEngineError.
//
// Destruction never throws: the field-change notice of a stream that
// changed the BLOB goes to the data set's exception handling when it fails.
//
// The stream borrows the field and its data set; it must go before them.
// Used by the thread of the data set.
#pragma once

#include <cstdint>

#include "engine/components/cursor_data_set.h"

namespace korvex {

enum class TBlobStreamMode : uint8_t { bmRead, bmWrite, bmReadWrite };
enum class TSeekOrigin : uint8_t { soBeginning, soCurrent, soEnd };

class TKORVEXBlobStream {
 public:
  TKORVEXBlobStream(varnis::platform::TField& field, TBlobStreamMode mode);
  ~TKORVEXBlobStream();
  TKORVEXBlobStream(const TKORVEXBlobStream&) = delete;
  TKORVEXBlobStream& operator=(const TKORVEXBlobStream&) = delete;

  // Up to `count` bytes from the position on; the number read (0 past the
  // end or when the stream could not open the BLOB).
  int64_t Read(void* buffer, int64_t count);
  // `count` bytes at the position (the BLOB grows, zero-filled, to reach
  // it); returns `count`, 0 when the stream only reads.
  int64_t Write(const void* buffer, int64_t count);
  // The new position; it may lie past the end.
  int64_t Seek(int64_t offset, TSeekOrigin origin);
  int64_t Position() const { return position_; }
  // Grows the BLOB with zero bytes or cuts it; the same size changes nothing.
  void SetSize(int64_t newSize);
  // Cuts the BLOB at the position.
  void Truncate();
  int64_t Size() const;

 private:
  // The cursor with the BLOB open, or null when the stream has none.
  TDataCursor* OpenCursor() const;
  uint32_t Offset(int64_t at) const;

  varnis::platform::TField& field_;
  TKORVEXBaseDataSet& dataSet_;
  uint8_t* record_ = nullptr;
  bool tableNumbering_ = false;
  bool opened_ = false;
  // This stream opened the BLOB (else it shares an earlier stream's).
  bool ownOpening_ = false;
  // Opened for reading old values or a filter: never left open.
  bool momentary_ = false;
  bool writes_ = false;
  bool modified_ = false;
  int64_t position_ = 0;
};

}  // namespace korvex
