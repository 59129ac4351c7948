// Handing records to callers: the current record (and the start of an
// edit), a copy for a new record, and the steps to the next and prior
// record. Each runs in one read bracket.
#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/core/data_cursor.h"
#include "engine/core/session.h"
#include "engine/support/engine_error.h"
#include "engine/support/field_types.h"
#include "platform/core/byte_codec.h"

namespace korvex {

// The code for the position: 8709 without a current record, 8705 before
// the first, 8706 after the last, else 0.
uint16_t TDataCursor::EndOfTableCode(bool forward) const {
  if (bof_ && eof_) return KORVEX_NOCURRREC;
  if (forward) {
    if (eof_) return KORVEX_EOF;
    if (bof_) return KORVEX_BOF;
  } else {
    if (bof_) return KORVEX_BOF;
    if (eof_) return KORVEX_EOF;
  }
  return kRecordDelivered;
}

// Copies the current record into the buffer for code 0, zero-fills it for
// any other code; returns the code.
uint16_t TDataCursor::DeliverCurrent(uint8_t* buffer, uint16_t code) const {
  if (buffer == nullptr) return code;
  if (code != kRecordDelivered) {
    ClearRecordBuffer(buffer);
    return code;
  }
  std::memset(buffer, 0, recordSize_);
  std::memcpy(buffer, record_.data(), std::min<size_t>(recordSize_, record_.size()));
  return code;
}

uint16_t TDataCursor::GetCurrentRecord(uint8_t* buffer, bool lock) {
  if (IsRemote()) return RemoteGetCurrentRecord(buffer, lock);
  ReadScope read(*this);
  const uint16_t code = EndOfTableCode(true);
  // Without a current record no edit can start.
  if (!lock || code != kRecordDelivered) return DeliverCurrent(buffer, code);

  const int32_t number = GetPhysicalRecNo();
  const bool pessimistic =
      directory_ == nullptr || GetSession().LockProtocol() == TLockProtocol::lpPessimistic;
  if (pessimistic) {
    // No table read lock is held while the record lock is tried (and
    // waited for); the bracket starts again once the record is held.
    EndRead();
    LockRecord(number);
    try {
      BeginRead();
    } catch (...) {
      try {
        UnlockRecord(number);
      } catch (...) {
      }
      throw;
    }
  }
  if (!Modes.Exclusive) {
    // The caller's copy must still be the stored record: the lock (or the
    // read bracket) has resynchronised the cursor when the table changed,
    // so a record changed, deleted or moved away from shows here, a memo
    // rewritten by another user by its BLOB stamp.
    const bool same = GetPhysicalRecNo() == number && !bof_ && !eof_ &&
                      GetRecordStatus(record_.data()) == kRecordInUse &&
                      (buffer == nullptr || !RecordChangedSince(buffer, record_.data()));
    if (!same) {
      if (pessimistic) UnlockRecord(number);
      RaiseTableError(KORVEX_KEYORRECDELETED);
    }
  }
  beforeImage_.assign(record_.begin(), record_.end());
  beforeImage_.resize(recordSize_, 0);
  return DeliverCurrent(buffer, kRecordDelivered);
}

uint16_t TDataCursor::CloneCurrentRecord(uint8_t* buffer) {
  if (IsRemote()) return RemoteCloneCurrentRecord(buffer);
  ReadScope read(*this);
  ReadCurrentRecord(kReadAheadNone);
  if (bof_ && eof_) return KORVEX_NOCURRREC;
  if (buffer == nullptr) return kRecordDelivered;
  ClearRecordBuffer(buffer);
  for (int position = 1; position <= CursorFieldCount(); ++position) {
    const TFieldDesc& field = *CursorFieldAt(position);
    const uint16_t offset =
        varnis::platform::DecodeFixed16(&field.Bytes()[kFieldDescRecordOffsetOffset]);
    const size_t width = 1u + field.StorageSize();
    if (offset + width > record_.size() || offset + width > recordSize_) RaiseTableError(KORVEX_HEADERCORRUPT);
    if (record_[offset] == 0) continue;  // NULL stays NULL
    if (field.Type() == kFieldInteger && field.Subtype() == kSubtypeAutoInc) continue;
    if (field.Type() == kFieldBlob) {
      // The contents go into a buffer of the new record's own, never the
      // source's chain: the source is opened on a copy of the current
      // record, read, and freed again.
      std::vector<uint8_t> source(record_.begin(), record_.end());
      source.resize(recordSize_, 0);
      uint32_t size = 0;
      OpenBlobUnbracketed(field, source.data(), kBlobModeRead, true, size);
      try {
        uint32_t ignored = 0;
        OpenBlobUnbracketed(field, buffer, kBlobModeWrite, true, ignored);
        std::vector<uint8_t> contents(size);
        uint32_t read = 0;
        GetBlob(position, source.data(), 0, contents.data(), size, read, false);
        PutBlob(position, buffer, 0, contents.data(), read, false);
      } catch (...) {
        try {
          FreeBlob(position, source.data(), false);
        } catch (...) {
        }
        throw;
      }
      FreeBlob(position, source.data(), false);
      continue;
    }
    std::memcpy(buffer + offset, record_.data() + offset, width);
  }
  return kRecordDelivered;
}

uint16_t TDataCursor::GetNextRecord(uint8_t* buffer) {
  if (IsRemote()) return RemoteStepRecord(/*forward=*/true, buffer);
  ReadScope read(*this);
  if (bof_) {
    MoveToFirst();
  } else {
    MoveBy(1);
  }
  ReadCurrentRecord(kReadAheadForward);
  if (eof_) return DeliverCurrent(buffer, KORVEX_EOF);
  return DeliverCurrent(buffer, kRecordDelivered);
}

uint16_t TDataCursor::GetPriorRecord(uint8_t* buffer) {
  if (IsRemote()) return RemoteStepRecord(/*forward=*/false, buffer);
  ReadScope read(*this);
  if (eof_) {
    MoveToLast();
  } else {
    MoveBy(-1);
  }
  ReadCurrentRecord(kReadAheadBackward);
  if (bof_) return DeliverCurrent(buffer, KORVEX_BOF);
  return DeliverCurrent(buffer, kRecordDelivered);
}

}  // namespace korvex
