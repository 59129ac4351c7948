// Record writes: append, modify, delete and cancel, with their triggers,
// the error handler's retries, locks, change detection, key checks and
// the upkeep of every index, the full-text index included.
//
// Every check that can refuse a record (constraints, duplicate keys, a
// record changed by another user, locks) runs before the first change to
// the table's cached units. What a write changes after that (the record
// unit, the data header's counters and free chain, the keys of every
// index) is noted in a RecordJournal; when a later step fails (a full
// index file, a read or write error, a damaged page), the journal puts the
// cache back as it was before the write and the write is reported failed.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/core/data_cursor.h"
#include "engine/core/data_table.h"
#include "engine/core/database.h"
#include "engine/core/engine.h"
#include "engine/core/event_hooks.h"
#include "engine/core/session.h"
#include "engine/core/src/cursor_internal.h"
#include "engine/core/table_file_header.h"
#include "engine/support/engine_error.h"
#include "platform/core/byte_codec.h"

namespace korvex {

namespace {

// The session seen by trigger code: switched into client mode for a call.
class SessionClientMode final : public TClientModeSession {
 public:
  explicit SessionClientMode(TDataSession& session) : session_(session) {}
  bool ClientMode() const override { return session_.ClientMode(); }
  void SetClientMode(bool on) override { session_.SetClientMode(on); }

 private:
  TDataSession& session_;
};

void Zero(std::vector<uint8_t>& buffer) { std::fill(buffer.begin(), buffer.end(), uint8_t{0}); }

}  // namespace

// ---- Journal ----------------------------------------------------------------------------

// What one write changed in the cache, so that a failure can put it back:
// the data header's counters and free chain as they were, the record unit
// as it was before the write first touched it, and the key changes made
// so far (undone in reverse order, each itself a complete tree change).
// A record unit that the write appended to the file stays there as a free
// record, as appended index pages stay as free pages.
class TDataCursor::RecordJournal {
 public:
  explicit RecordJournal(TDataCursor& cursor) : cursor_(cursor) {
    TDataFile& data = cursor_.Data();
    const TTableFileHeader::Image header = data.CopyHeader();
    freeHead_ = static_cast<int32_t>(varnis::platform::DecodeFixed32(&header[kHeaderFreeChainOffset]));
    nextUnit_ = data.NextRecordNumber();
    recordCount_ = data.GetRecordCount();
    lastRecordID_ = data.GetLastRecordID();
    lastAutoInc_ = data.GetLastAutoInc();
  }

  // Keeps the record unit's image before the write changes it.
  void NoteRecord(int32_t number, const uint8_t* image, size_t size) {
    record_ = number;
    image_.assign(image, image + size);
  }
  // Keeps only the bytes the index's keys use: the cursor is on that index
  // when it notes a change (else the whole buffer is kept).
  void NoteKey(int index, KeyChange change, const uint8_t* oldKey, const uint8_t* newKey, int32_t number) {
    const size_t length = cursor_.index_.Number() == index ? std::min(cursor_.KeyLength(), kKeyBufferSize) : kKeyBufferSize;
    steps_.push_back({index, change, number, length, Keep(oldKey, length), Keep(newKey, length)});
  }
  bool Changed() const { return record_ != 0 || !steps_.empty() || !cursor_.blobUndo_.empty(); }

  // Puts everything back; never raises. When even that fails, the table's
  // cached units are dropped and its headers read again, so that no
  // half-made change can reach the files.
  void Rollback() noexcept {
    try {
      cursor_.UndoBlobWrites();
      TKeyBuffer oldKey{};
      TKeyBuffer newKey{};
      for (auto step = steps_.rbegin(); step != steps_.rend(); ++step) {
        cursor_.SwitchIndex(step->index);
        Restore(*step, step->oldKey, oldKey);
        Restore(*step, step->newKey, newKey);
        switch (step->change) {
          case KeyChange::kInserted: cursor_.DeleteKey(newKey.data()); break;
          case KeyChange::kDeleted: cursor_.InsertKey(oldKey.data(), step->number); break;
          case KeyChange::kReplaced: cursor_.ReplaceKey(newKey.data(), oldKey.data(), step->number); break;
        }
      }
      steps_.clear();
      keyBytes_.clear();
      RestoreData();
    } catch (...) {
      cursor_.DropTableCaches();
    }
  }

 private:
  static constexpr size_t kNoKey = SIZE_MAX;

  // A key change; its keys are `length` bytes at their offsets in keyBytes_.
  struct Step {
    int index;
    KeyChange change;
    int32_t number;
    size_t length;
    size_t oldKey;
    size_t newKey;
  };

  size_t Keep(const uint8_t* key, size_t length) {
    if (key == nullptr) return kNoKey;
    const size_t offset = keyBytes_.size();
    keyBytes_.insert(keyBytes_.end(), key, key + length);
    return offset;
  }
  // The kept key into a full buffer, zeroed after its length.
  void Restore(const Step& step, size_t offset, TKeyBuffer& key) const {
    std::fill(key.begin(), key.end(), uint8_t{0});
    if (offset != kNoKey) std::memcpy(key.data(), keyBytes_.data() + offset, step.length);
  }

  void RestoreData() {
    TDataFile& data = cursor_.Data();
    int32_t freeHead = freeHead_;
    if (record_ != 0) {
      TBuffer* unit = nullptr;
      data.GetBuffer(nullptr, 0, static_cast<uint32_t>(record_), false, TBufferedFile::kNoDirection, unit);
      auto* record = static_cast<TRecord*>(unit);
      if (record_ >= nextUnit_) {
        // Appended by this write: it stays in the file as a free record.
        record->Clear(0);
        record->SetStatus(kRecordDeleted);
        record->SetNextFree(freeHead_);
        freeHead = record_;
      } else {
        record->SetData(image_.data());
      }
      record->Dirty = true;
      data.ReleaseBuffer(record);
    }
    data.SetFirstFreeRecord(freeHead);
    data.SetRecordCount(recordCount_);
    data.SetLastRecordID(lastRecordID_);
    data.SetLastAutoInc(lastAutoInc_);
  }

  TDataCursor& cursor_;
  int32_t freeHead_ = 0;
  int32_t nextUnit_ = 0;
  int32_t recordCount_ = 0;
  int32_t lastRecordID_ = 0;
  int32_t lastAutoInc_ = 0;
  int32_t record_ = 0;
  std::vector<uint8_t> image_;
  std::vector<Step> steps_;
  std::vector<uint8_t> keyBytes_;
};

void TDataCursor::DropTableCaches() noexcept {
  try {
    Data().FreeBuffers();
    Data().ReadHeader();
  } catch (...) {
  }
  try {
    Index().FreeBuffers();
    Index().ReadHeader();
  } catch (...) {
  }
  if (!HasBlobFile()) return;
  try {
    shared_->BlobFile().FreeBuffers();
    shared_->BlobFile().ReadHeader();
  } catch (...) {
  }
}

// ---- Shared steps -----------------------------------------------------------------------------

bool TDataCursor::WritesInternally() const { return Modes.NoTriggers || directory_ == nullptr; }

bool TDataCursor::PessimisticLocking() const {
  return directory_ == nullptr || GetSession().LockProtocol() == TLockProtocol::lpPessimistic;
}

void TDataCursor::CallTrigger(TTriggerKind kind, const uint8_t* oldRecord, uint8_t* newRecord, int32_t number) {
  if (WritesInternally()) return;
  SessionClientMode session(GetSession());
  TTriggerCall call;
  call.Kind = kind;
  call.Session = &session;
  call.Database = directory_;
  call.Cursor = this;
  call.RecordNumber = number;
  call.RecordImage = oldRecord;
  call.CurrentRecord = newRecord;
  directory_->Engine().DoTrigger(call);
}

void TDataCursor::RunWithErrorHandler(TTriggerErrorKind kind, const uint8_t* buffer,
                                      const std::function<void(bool& done)>& write) {
  for (;;) {
    // Set once the write's change went through: a later failure (the
    // after-trigger, the unlock, the repositioning) passes on as it is,
    // since a retry would write the record a second time.
    bool done = false;
    try {
      write(done);
      return;
    } catch (...) {
      if (WritesInternally() || done) throw;
      SessionClientMode session(GetSession());
      TTriggerErrorCall call;
      call.Kind = kind;
      call.Session = &session;
      call.Database = directory_;
      call.Cursor = this;
      call.RecordNumber = kind == TTriggerErrorKind::Insert ? -1 : writeNumber_;
      call.RecordImage = buffer;
      call.Error = std::current_exception();
      const TErrorAction action = directory_->Engine().DoTriggerError(call);
      if (action == TErrorAction::Fail) throw;
      if (action == TErrorAction::Abort) throw ERecordOperationAborted();
    }
  }
}

// The table write bracket of a write: inside a transaction the transaction
// holds the write lock already and only a resynchronisation is needed.
bool TDataCursor::OpenWriteBracket() {
  if (shared_ != nullptr && shared_->InTransaction()) {
    ResyncIfChanged();
    return false;
  }
  BeginWrite();
  return true;
}

void TDataCursor::CheckUniqueKeys(const uint8_t* record, const uint8_t* current) {
  TKeyBuffer key{};
  TKeyBuffer old{};
  for (int i = 0; i <= Index().GetIndexCount(); ++i) {
    if (!IsIndexUnique(i)) continue;
    SwitchIndex(i);
    BuildKey(record, key.data());
    if (current != nullptr) {
      BuildKey(current, old.data());
      if (CompareKeys(key.data(), old.data(), KeyLength()) == 0) continue;
    }
    if (KeyExists(key.data())) RaiseKeyViolation();
  }
}

// ---- Append ---------------------------------------------------------------------------------

void TDataCursor::AppendRecord(uint8_t* buffer, bool reposition, bool computeHash, bool skipKeyChecks,
                               bool keepAutoInc, bool keepRecordNumberField) {
  if (IsRemote()) return RemoteAppendRecord(buffer, reposition);
  RunWithErrorHandler(TTriggerErrorKind::Insert, buffer, [&](bool& done) {
    AppendOnce(buffer, reposition, computeHash, skipKeyChecks, keepAutoInc, keepRecordNumberField, done);
  });
}

void TDataCursor::AppendOnce(uint8_t* buffer, bool reposition, bool computeHash, bool skipKeyChecks,
                             bool keepAutoInc, bool keepRecordNumberField, bool& done) {
  CheckWritable();
  TDataFile& data = Data();
  const size_t size = data.RecordSize();
  // The open BLOB buffers of this record carry the buffer's number.
  const int32_t blobRecord = GetRecordNo(buffer);
  Zero(beforeImage_);
  CallTrigger(TTriggerKind::BeforeInsert, beforeImage_.data(), buffer, -1);

  const bool bracket = OpenWriteBracket();
  const int previousIndex = index_.Number();
  int32_t number = 0;
  bool locked = false;
  try {
    number = data.NextFreeRecord();
    SetRecordNo(beforeImage_.data(), number);
    LockRecord(number);
    locked = true;

    // The new record, checked and numbered before anything changes.
    Zero(newImage_);
    std::memcpy(newImage_.data(), buffer, size);
    SetRecordStatus(newImage_.data(), kRecordInUse);
    if (!keepRecordNumberField) SetRecordNo(newImage_.data(), 0);
    if (HasAutoInc() && !keepAutoInc) AssignAutoIncValues(newImage_.data(), false);
    if (HasChecks()) ValidateRecord(newImage_.data());
    AssignRecordID(newImage_.data(), false);
    if (computeHash) SetRecordHash(newImage_.data(), ComputeRecordHash(newImage_.data()));
    if (!skipKeyChecks) CheckUniqueKeys(newImage_.data(), nullptr);

    Journaled([&](RecordJournal& journal) {
      // The slot as it was: a free record (its link is the chain), or none
      // yet. Taking it either succeeds or changes nothing (a full file is
      // refused before a unit is added).
      if (number < data.NextRecordNumber()) {
        ReadRecord(number, workRecord_, false);
      } else {
        Zero(workRecord_);
      }
      // The new record takes over the BLOB chains the slot keeps.
      if (HasBlobFile()) CopyBlobReferences(workRecord_.data(), newImage_.data(), true);
      int32_t taken = 0;
      TRecord* slot = AllocRecordSlot(taken);
      journal.NoteRecord(taken, workRecord_.data(), size);
      if (taken != number) {
        ReleaseRecord(slot);
        RaiseTableError(KORVEX_FILECORRUPT);
      }
      slot->SetData(newImage_.data());
      if (Modes.CachedCopy) slot->SetStatus(kRecordCachedUpdate);
      std::memcpy(workRecord_.data(), slot->Data(), size);
      ReleaseRecord(slot);
      data.IncRecordCount();
      if (HasAutoInc()) AssignAutoIncValues(workRecord_.data(), true);
      AssignRecordID(workRecord_.data(), true);

      TKeyBuffer key{};
      for (int i = 0; i <= Index().GetIndexCount(); ++i) {
        SwitchIndex(i);
        std::fill(key.begin(), key.end(), uint8_t{0});
        BuildKey(workRecord_.data(), key.data());
        InsertKey(key.data(), number);
        journal.NoteKey(i, KeyChange::kInserted, nullptr, key.data(), number);
      }
      // The text index takes a MEMO's words from the buffer this write
      // stores.
      if (HasBlobFile()) SetBlobWriteRecord(blobRecord);
      TextIndexAddRecord(workRecord_.data(), number);
      bool blobChanged = false;
      if (HasBlobFile()) blobChanged = StoreRecordBlobs(number, workRecord_.data(), true);

      record_.assign(workRecord_.begin(), workRecord_.begin() + static_cast<std::ptrdiff_t>(size));
      SetRecordNo(record_.data(), number);
      FlushBuffers(false, false, true, true, blobChanged);
      SetRecordNo(buffer, number);
      if (HasBlobFile()) FreeAllBlobs(false);
    });
    done = true;
  } catch (...) {
    if (HasBlobFile()) RearmWriteBlobs();
    FinishWrite(previousIndex, reposition, locked ? number : 0, bracket, false);
    throw;
  }
  FinishWrite(previousIndex, reposition, number, bracket, true, [this, number] {
    std::vector<uint8_t> image(record_);
    image.resize(RecordSize(), 0);
    if (index_.IsPhysicalOrder()) physicalRecord_ = number;
    RecordChanged(number, image.data(), nullptr);
  });
  CallTrigger(TTriggerKind::AfterInsert, beforeImage_.data(), record_.data(), number);
  Zero(beforeImage_);
}

// The steps that run after every write, also after a failed one: the
// active index back, the position renewed, the record lock given back
// (`unlockNumber` 0: none held) and the write bracket closed. After a
// write that went through (`written`) the cursor stands on its record (or,
// for a delete, the record after it) and a failure of these steps is
// raised; after a failed write the position is only renewed where it
// stood, and the write's own error is the one that passes on.
void TDataCursor::FinishWrite(int previousIndex, bool reposition, int32_t unlockNumber, bool bracket,
                              bool written, const std::function<void()>& upkeep) {
  std::exception_ptr failure;
  bool indexBack = false;
  try {
    RestoreActiveIndex(previousIndex);
    indexBack = true;
  } catch (...) {
    failure = std::current_exception();
  }
  // The filters follow the written record (its new image tested again).
  if (indexBack && written && upkeep) {
    try {
      upkeep();
    } catch (...) {
      failure = std::current_exception();
    }
  }
  try {
    if (indexBack && reposition) {
      ComputeRangeBounds();
      if (written) bof_ = eof_ = false;
      Reposition();
    }
  } catch (...) {
    if (!failure) failure = std::current_exception();
  }
  if (unlockNumber != 0) {
    try {
      UnlockRecord(unlockNumber);
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
  if (bracket) EndWriteQuietly();
  if (failure && written) std::rethrow_exception(failure);
}

// Runs the changes of a write under a journal. On failure the journal puts
// the cache back, and (outside a transaction) the restored units are
// written, so that what a failed flush wrote part of is put right on disk
// too; that flush raises nothing, the write's own error is the one to
// report.
void TDataCursor::Journaled(const std::function<void(RecordJournal& journal)>& change) {
  RecordJournal journal(*this);
  // The current record goes back too, so that the position is renewed on
  // the record as it stands in the table, not on the image that failed.
  const std::vector<uint8_t> current = record_;
  blobUndo_.clear();
  // The text index's upkeep notes its key changes here as well.
  writeJournal_ = &journal;
  struct Uninstall {
    RecordJournal*& slot;
    ~Uninstall() { slot = nullptr; }
  } uninstall{writeJournal_};
  try {
    change(journal);
    blobUndo_.clear();
  } catch (...) {
    const bool changed = journal.Changed();
    journal.Rollback();
    record_ = current;
    if (changed && shared_ != nullptr && !shared_->InTransaction()) {
      try {
        FlushBuffers(false, false, true, true, false);
      } catch (...) {
      }
    }
    throw;
  }
}

void TDataCursor::NoteTextKeyChange(bool inserted, const uint8_t* key, int32_t recordNumber) {
  if (writeJournal_ == nullptr) return;
  if (inserted) {
    writeJournal_->NoteKey(kTextIndexNumber, KeyChange::kInserted, nullptr, key, recordNumber);
  } else {
    writeJournal_->NoteKey(kTextIndexNumber, KeyChange::kDeleted, key, nullptr, recordNumber);
  }
}

// ---- Modify ---------------------------------------------------------------------------------

void TDataCursor::ModifyRecord(uint8_t* buffer, bool unlock, bool reposition, bool skipKeyChecks) {
  if (IsRemote()) return RemoteModifyRecord(buffer, unlock, reposition);
  RunWithErrorHandler(TTriggerErrorKind::Update, buffer,
                      [&](bool& done) { ModifyOnce(buffer, unlock, reposition, skipKeyChecks, done); });
}

void TDataCursor::ModifyOnce(uint8_t* buffer, bool unlock, bool reposition, bool skipKeyChecks, bool& done) {
  CheckWritable();
  TDataFile& data = Data();
  const size_t size = data.RecordSize();
  writeNumber_ = GetRecordNo(beforeImage_.data());
  CallTrigger(TTriggerKind::BeforeUpdate, beforeImage_.data(), buffer, GetPhysicalRecNo());

  const bool bracket = OpenWriteBracket();
  const int previousIndex = index_.Number();
  const bool pessimistic = PessimisticLocking();
  const int32_t editNumber = GetRecordNo(beforeImage_.data());
  int32_t writeLock = 0;
  int32_t number = 0;
  std::vector<uint8_t> oldImage;
  try {
    // The bracket re-read the current record when the table changed: an
    // edit made meanwhile by anyone else shows here. A pessimistic post
    // whose edit holds no lock (it never started, or was cancelled) is
    // checked the same way rather than written over another's change.
    const bool editLocked =
        pessimistic && (NeedsNoLocks() || (editNumber != 0 && shared_->IsRecordLocked(editNumber)));
    if (!editLocked && !Modes.Exclusive) {
      if (editNumber == 0 || GetPhysicalRecNo() != editNumber ||
          RecordChangedSince(beforeImage_.data(), record_.data()))
        RaiseTableError(KORVEX_KEYORRECDELETED);
      LockRecord(editNumber);
      writeLock = editNumber;
    }
    number = GetPhysicalRecNo();
    if (number == 0) RaiseTableError(KORVEX_NOCURRREC);
    // An edit is posted to its own record only: a cursor moved elsewhere
    // since the edit started would write over another record.
    if (editNumber != 0 && number != editNumber) RaiseTableError(KORVEX_KEYORRECDELETED);

    Zero(newImage_);
    std::memcpy(newImage_.data(), buffer, size);
    SetRecordStatus(newImage_.data(), kRecordInUse);
    SetRecordNo(newImage_.data(), number);
    if (HasChecks()) ValidateRecord(newImage_.data());
    if (!Modes.KeepRecordIDs) SetRecordID(newImage_.data(), GetRecordID(record_.data()));
    if (!Modes.CachedCopy) SetRecordHash(newImage_.data(), ComputeRecordHash(newImage_.data()));
    if (!skipKeyChecks) CheckUniqueKeys(newImage_.data(), record_.data());
    // The record keeps its slot's BLOB chains; the buffers of the edit are
    // written into them below.
    if (HasBlobFile()) CopyBlobReferences(record_.data(), newImage_.data(), true);

    oldImage.assign(record_.begin(), record_.end());
    oldImage.resize(RecordSize(), 0);
    Journaled([&](RecordJournal& journal) {
      bool keysChanged = false;
      TBuffer* unit = nullptr;
      data.GetBuffer(nullptr, 0, static_cast<uint32_t>(number), false, TBufferedFile::kNoDirection, unit);
      auto* stored = static_cast<TRecord*>(unit);
      journal.NoteRecord(number, stored->Data(), size);
      stored->SetData(newImage_.data());
      if (Modes.CachedCopy) stored->SetStatus(kRecordCachedUpdate);
      std::memcpy(workRecord_.data(), stored->Data(), size);
      data.ReleaseBuffer(stored);
      AssignRecordID(workRecord_.data(), true);

      TKeyBuffer oldKey{};
      TKeyBuffer newKey{};
      for (int i = 0; i <= Index().GetIndexCount(); ++i) {
        SwitchIndex(i);
        std::fill(oldKey.begin(), oldKey.end(), uint8_t{0});
        std::fill(newKey.begin(), newKey.end(), uint8_t{0});
        BuildKey(record_.data(), oldKey.data());
        BuildKey(workRecord_.data(), newKey.data());
        if (CompareKeys(oldKey.data(), newKey.data(), KeyLength()) == 0) continue;
        ReplaceKey(oldKey.data(), newKey.data(), number);
        journal.NoteKey(i, KeyChange::kReplaced, oldKey.data(), newKey.data(), number);
        keysChanged = true;
      }
      // Before the BLOBs are written: a MEMO's old words come from its
      // chain as stored.
      if (HasBlobFile()) SetBlobWriteRecord(GetRecordNo(buffer));
      if (TextIndexUpdateRecord(workRecord_.data(), record_.data(), number)) keysChanged = true;
      bool blobChanged = false;
      if (HasBlobFile()) blobChanged = StoreRecordBlobs(number, workRecord_.data(), true);

      record_.assign(workRecord_.begin(), workRecord_.begin() + static_cast<std::ptrdiff_t>(size));
      SetRecordNo(record_.data(), number);
      std::memcpy(newImage_.data(), record_.data(), size);
      FlushBuffers(false, false, true, keysChanged, blobChanged);
      if (HasBlobFile()) FreeAllBlobs(false);
    });
    done = true;
    if (unlock && pessimistic && writeLock == 0) UnlockRecord(number);
  } catch (...) {
    // The edit stays open: the before-image and, pessimistic, the lock.
    if (HasBlobFile()) RearmWriteBlobs();
    FinishWrite(previousIndex, reposition, writeLock, bracket, false);
    if (HasBlobFile() && !WritesInternally()) ReleaseRecordBlobRefs(beforeImage_.data(), true);
    throw;
  }
  FinishWrite(previousIndex, reposition, writeLock, bracket, true, [&] {
    std::vector<uint8_t> image(record_);
    image.resize(RecordSize(), 0);
    if (index_.IsPhysicalOrder()) physicalRecord_ = number;
    RecordChanged(number, image.data(), oldImage.data());
  });
  CallTrigger(TTriggerKind::AfterUpdate, beforeImage_.data(), newImage_.data(), number);
  if (HasBlobFile() && !WritesInternally()) ReleaseRecordBlobRefs(beforeImage_.data(), true);
  Zero(beforeImage_);
}

// ---- Delete ---------------------------------------------------------------------------------

void TDataCursor::DeleteRecord(uint8_t* buffer, bool reposition) {
  if (IsRemote()) return RemoteDeleteRecord(buffer, reposition);
  RunWithErrorHandler(TTriggerErrorKind::Delete, buffer, [&](bool& done) { DeleteOnce(buffer, reposition, done); });
}

void TDataCursor::DeleteOnce(uint8_t* buffer, bool reposition, bool& done) {
  CheckWritable();
  TDataFile& data = Data();
  const size_t size = data.RecordSize();
  beforeImage_.assign(record_.begin(), record_.end());
  beforeImage_.resize(RecordSize(), 0);
  writeNumber_ = GetRecordNo(beforeImage_.data());
  CallTrigger(TTriggerKind::BeforeDelete, beforeImage_.data(), record_.data(), GetPhysicalRecNo());

  const bool bracket = OpenWriteBracket();
  const int previousIndex = index_.Number();
  const size_t openBefore = OpenBlobCount();
  int32_t number = 0;
  bool locked = false;
  try {
    // Without a current record nothing is locked or compared; a cursor
    // before the first or after the last record stands on none either.
    number = (bof_ || eof_) ? 0 : GetPhysicalRecNo();
    if (number == 0) {
      ClearRecordBuffer(buffer);
      RaiseTableError(KORVEX_NOCURRREC);
    }
    LockRecord(number);
    locked = true;
    if (!Modes.Exclusive && (GetPhysicalRecNo() != number || RecordChangedSince(buffer, record_.data())))
      RaiseTableError(KORVEX_KEYORRECDELETED);

    Journaled([&](RecordJournal& journal) {
      ReadRecord(number, workRecord_, false);
      journal.NoteRecord(number, workRecord_.data(), size);
      TKeyBuffer key{};
      for (int i = 0; i <= Index().GetIndexCount(); ++i) {
        SwitchIndex(i);
        std::fill(key.begin(), key.end(), uint8_t{0});
        BuildKey(workRecord_.data(), key.data());
        DeleteKey(key.data());
        journal.NoteKey(i, KeyChange::kDeleted, key.data(), nullptr, number);
      }
      // Before the BLOBs are cut: a MEMO's words come from its chain.
      TextIndexRemoveRecord(workRecord_.data(), number);
      // The BLOBs are cut to 0 bytes; their chains stay with the slot for
      // the next record in it.
      bool blobChanged = false;
      if (HasBlobFile()) {
        std::vector<uint8_t> blobs(workRecord_);
        blobs.resize(RecordSize(), 0);
        SetRecordNo(blobs.data(), number);
        SetBlobWriteRecord(number);
        TruncateRecordBlobs(blobs.data());
        blobChanged = StoreRecordBlobs(number, blobs.data(), false);
      }
      data.DecRecordCount();
      FreeRecordSlot(number);
      ReadRecord(number, record_, false);
      FlushBuffers(false, false, true, true, blobChanged);
      if (HasBlobFile()) FreeAllBlobs(false);
    });
    done = true;
  } catch (...) {
    FreeBlobsOpenedAfter(openBefore);
    FinishWrite(previousIndex, reposition, locked ? number : 0, bracket, false);
    if (HasBlobFile() && !WritesInternally()) ReleaseRecordBlobRefs(beforeImage_.data(), true);
    Zero(beforeImage_);
    throw;
  }
  FinishWrite(previousIndex, reposition, number, bracket, true,
              [this, number] { RecordDeleted(number, beforeImage_.data()); });
  Zero(newImage_);
  SetRecordNo(newImage_.data(), number);
  CallTrigger(TTriggerKind::AfterDelete, beforeImage_.data(), newImage_.data(), number);
  if (HasBlobFile() && !WritesInternally()) ReleaseRecordBlobRefs(beforeImage_.data(), true);
  Zero(beforeImage_);
}

// ---- Cancel ---------------------------------------------------------------------------------

void TDataCursor::CancelRecord() {
  if (IsRemote()) return RemoteCancelRecord();
  // The lock of the edit is the before-image's record's; an edit that
  // never started holds none.
  const int32_t number = GetRecordNo(beforeImage_.data());
  if (number != 0 && PessimisticLocking() && shared_ != nullptr && shared_->IsRecordLocked(number))
    UnlockRecord(number);
  Zero(beforeImage_);
}

}  // namespace korvex
