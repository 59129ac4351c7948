/*
 * Joins a table's data, index and blob files into one unit that is opened, locked, changed and
 * closed together. Open counts the openers and picks the kind of locking; the lock methods then
 * pair bytes in the files with bitmaps that say which records this table holds. Changes gather in
 * the files' caches until WriteChanges writes them, and BeginTransaction, Commit and Rollback
 * decide when that happens. The data header stands for the state of the whole table:
 * CheckForChanges, run under a lock, looks there for changes and drops stale caches, and
 * changeMark_ tells cursors about it.
 */
#include "engine/core/data_table.h"

#include "engine/core/database.h"
#include "engine/core/engine.h"
#include "engine/core/src/table_swap.h"
#include "engine/core/file_registry.h"
#include "engine/core/lock_file.h"
#include "engine/support/engine_error.h"
#include "engine/support/lock_wait.h"

#include <algorithm>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace korvex {

namespace {

// Room of the record-lock bitmaps before they grow.
constexpr int32_t kInitialRecordLockRoom = 8192;
// The new records whose lock bytes one append in a transaction takes at the
// most: the run doubles from 2 with each append that takes one, so that a
// transaction of a few appends takes few bytes ahead.
constexpr int32_t kReservedRecordLocks = 64;

// Sets a record's bit, growing the bitmap to the record when needed.
void SetRecordBit(TRecordsBitmap& bitmap, int32_t record) {
  // The bitmap grows just to the record asked for. A record beyond the present size simply counts
  // as not set in HasRecordBit, so nothing has to size the bitmaps for the table's record count.
  if (record > bitmap.Size()) bitmap.SetSize(record);
  bitmap.SetBit(record);
}

bool HasRecordBit(const TRecordsBitmap& bitmap, int32_t record) {
  // The range test comes before GetBit, so zero, negative numbers and records past the end read as
  // not set.
  return record >= 1 && record <= bitmap.Size() && bitmap.GetBit(record);
}

void ClearRecordBit(TRecordsBitmap& bitmap, int32_t record) {
  if (record >= 1 && record <= bitmap.Size()) bitmap.ClearBit(record);
}

}  // namespace

// Opens no file and takes no lock. ReadOnly starts from the database's setting, and Open can still
// raise it to true once it has seen the files.
TDataTable::TDataTable(TDataDirectory& database, std::string key, std::string displayName,
                       bool exclusive, bool temporary)
    : Exclusive(exclusive),
      Temporary(temporary),
      ReadOnly(database.ReadOnly()),
      database_(&database),
      name_(std::move(key)),
      displayName_(std::move(displayName)),
      password_(database.Session()),
      data_(FileRegistryOf(database.Engine()), *this, database.Engine()),
      index_(FileRegistryOf(database.Engine()), *this, database.Engine()),
      blob_(FileRegistryOf(database.Engine()), *this, database.Engine()) {
  recordLocks_.SetSize(kInitialRecordLockRoom);
  transactionRecordLocks_.SetSize(kInitialRecordLockRoom);
  semaphores_.SetSize(static_cast<int32_t>(database.Engine().SemaphoreCount));
}

// Nothing may throw out of here, so each step swallows its errors and the next one still runs.
// inTransaction_ is cleared by hand because a Rollback that failed could leave it set, and Close
// returns early inside a transaction.
TDataTable::~TDataTable() {
  if (IsRemote()) return;  // no files, no locks of its own
  // Freed with its database, whatever its openers: a transaction's changes
  // are dropped, never written, and the files close.
  try {
    Rollback();
  } catch (...) {
  }
  inTransaction_ = false;
  try {
    Close(/*discard=*/true, /*uncounted=*/false);
  } catch (...) {
  }
  // Close takes away one opener and returns early while others remain or the database keeps its
  // tables open. In those cases the files are closed here directly, the locks first, since their
  // bytes are given back through the open data file.
  if (isOpen_) {
    ReleaseAllLocks();
    index_.Close();
    blob_.Close();
    data_.Close();
  }
}

TDataSession& TDataTable::GetSession() const { return database_->Session(); }

std::string TDataTable::GetDisplayName() const {
  return displayName_.empty() ? name_ : displayName_;
}

std::string TDataTable::GetDatabaseName() const { return database_->GetDisplayName(); }

void TDataTable::RaiseTableError(uint16_t code) const {
  const std::string table = GetDisplayName();
  const std::string database = GetDatabaseName();
  RaiseError(code, {.database = database, .table = table});
}

// Stops at zero, so a close without a matching open cannot turn the count negative and upset the
// test in Close.
void TDataTable::RemoveOpener() {
  if (openCount_ > 0) --openCount_;
}

void TDataTable::ReleaseCursorRef() {
  if (cursorCount_ > 0) --cursorCount_;
}

bool TDataTable::HasBlobFields() const { return data_.GetBlobFieldCount() > 0; }

bool TDataTable::ForceBufferFlush() const { return GetSession().ForceBufferFlush(); }

bool TDataTable::Restricted() const { return database_->Restricted(); }

const TFieldDesc* TDataTable::FieldDescByNumber(int32_t number) const {
  // The data file's look-ups do not change it; they only lack a const form.
  auto& data = const_cast<TDataFile&>(data_);
  // The two special numbers take the other look-up. All others are narrowed to 16 bits below, so a
  // caller must pass a number that fits.
  if (number == kRecordIdFieldNumber || number == kRecordHashFieldNumber)
    return data.GetFieldDesc(number);
  return data.FindFieldDescByNumber(static_cast<int16_t>(number));
}

// ---- Files --------------------------------------------------------------------------

void TDataTable::SetFileNames(bool withTemporary) {
  const TDataEngine& engine = database_->Engine();
  const std::string base = database_->Directory() + name_;
  struct Named {
    TEngineFile& file;
    const std::string& extension;
    const std::string& temporaryExtension;
  };
  // Data, index and blob differ in their extensions alone; directory, name and flags are shared.
  // The extension follows Temporary by itself, while the file's own Temporary flag also needs
  // withTemporary.
  for (const Named& named : {Named{data_, engine.TableDataExtension, engine.TableDataTempExtension},
                             Named{index_, engine.TableIndexExtension, engine.TableIndexTempExtension},
                             Named{blob_, engine.TableBlobExtension, engine.TableBlobTempExtension}}) {
    named.file.SetFileName(base + (Temporary ? named.temporaryExtension : named.extension));
    named.file.Exclusive = Exclusive;
    named.file.ReadOnly = ReadOnly;
    named.file.InMemory = database_->IsMemory();
    named.file.Temporary = withTemporary && Temporary;
  }
}

// The opener is counted before the test for an open table, so a second Open does nothing but raise
// the count. An uncounted open leaves the count alone and must be matched by an uncounted Close,
// or the count would drop for an opener that was never added.
void TDataTable::Open(bool uncounted, bool verify, bool forRepair) {
  if (IsRemote()) return OpenRemote(uncounted);
  if (!uncounted) ++openCount_;
  if (isOpen_) return;
  try {
    indexRecreated_ = false;
    indexDamaged_ = false;
    // Set before any file is open, because the Close in the handler below returns at once while
    // isOpen_ is false.
    isOpen_ = true;
    SetFileNames(true);
    OpenDataFileOutsideSwaps();
    // The data file has to be open by now: its blob field count decides whether there is a blob
    // file to open at all.
    const bool indexToMake = !OpenIndexFile(forRepair);
    if (HasBlobFields()) {
      blob_.SetBlockSize(data_.GetBlobBlockSize());
      blob_.Open();
    }
    // Made only now that nothing else can stop the open: a failed open
    // leaves no file behind.
    if (indexToMake) RecreateIndexFile();
    // One file that can only be read makes the whole table read-only, since a change usually
    // touches more than one of them. The blob file is skipped when the table has no blob fields
    // and it was not opened.
    for (const TEngineFile* file : {static_cast<TEngineFile*>(&data_), static_cast<TEngineFile*>(&index_),
                                    static_cast<TEngineFile*>(&blob_)}) {
      if (!file->IsOpen()) continue;
      if (file->ReadOnly) ReadOnly = true;
      if (file->ReadOnlyAttribute) readOnlyAttribute_ = ReadOnly = true;
    }
    // With the read-only attribute no locks are needed and every request for a byte counts as
    // granted. With a descriptor that can only read, record and table locks are granted without a
    // byte, but semaphores are refused.
    fileLocks_ = readOnlyAttribute_     ? TFileLocks::kNoneNeeded
                 : data_.CanOnlyRead() ? TFileLocks::kReadAccessOnly
                                       : TFileLocks::kAll;
    // A null entry means that no table locks are taken; the lock methods test for it and then skip
    // both the lock and the change check that goes with it.
    lockEntry_ = Exclusive || readOnlyAttribute_ ? nullptr : &database_->Locks().GetTableLocks(name_);
    // Headers are read and verified under the read lock, so that no writer changes them halfway.
    // readLocked remembers whether the lock was really obtained, and so whether it has to go back.
    const bool readLocked = lockEntry_ != nullptr && lockEntry_->ReadLock();
    try {
      ReadHeaders();
      if (verify) VerifyFiles();
    } catch (...) {
      if (readLocked) lockEntry_->ReadUnlock();
      throw;
    }
    if (readLocked) lockEntry_->ReadUnlock();
  } catch (...) {
    Close(/*discard=*/true, uncounted);
    throw;
  }
}

void TDataTable::OpenDataFileOutsideSwaps() {
  // A swap of the table's files (optimise, alteration): one that runs keeps
  // this open out, one whose process died is finished first. The journal
  // is looked for again once the data file is open, for a swap that began
  // in between.
  SettleTableSwap(*database_, name_);
  try {
    data_.Open();
  } catch (const EKORVEXEngineError&) {
    // While a swap is pending a failed open is most likely its effect, so the caller gets an
    // access error instead of, say, a missing file.
    if (TableSwapPending(*database_, name_)) RaiseTableError(KORVEX_OSEACCES);
    throw;
  }
  if (TableSwapPending(*database_, name_)) RaiseTableError(KORVEX_OSEACCES);
}

// Returns false when the caller has to make the index file anew, and true otherwise. True does not
// mean that the file is open: for a repair the damaged file is closed, indexDamaged_ is set and
// the making is left to RecreateIndexFileForRepair.
bool TDataTable::OpenIndexFile(bool forRepair) {
  try {
    index_.Open();
  } catch (const EKORVEXEngineError& e) {
    // Made anew only when it is missing, or unreadable while no other
    // process can be writing it: a short read of a live file must never
    // empty it.
    const bool missing = e.ErrorCode() == KORVEX_OSENOENT;
    const bool unreadable = e.ErrorCode() == KORVEX_READERR && Exclusive;
    if (!missing && !unreadable) throw;
    if (forRepair) {
      // The repair keeps a copy of the file as it is before it makes it
      // anew; a verification changes nothing.
      index_.Close();
      indexDamaged_ = true;
      return true;
    }
    return false;
  }
  return true;
}

// Saves the index definitions that can still be read, makes an empty index file and puts them
// back. The old bytes must be in memory before CreateNew, which replaces the file they come from.
void TDataTable::RecreateIndexFileForRepair() {
  // What is left of the old header and descriptors; a slot counts only
  // when all its bytes are there.
  std::vector<uint8_t> old(static_cast<size_t>(kIndexFileHeaderSize), 0);
  int64_t got = 0;
  {
    TEngineFile damaged(index_.Files());
    damaged.SetFileName(index_.FileName());
    damaged.InMemory = index_.InMemory;
    damaged.ReadOnly = true;
    // A missing file leaves got at 0, so no slot counts as whole and the defaults are used
    // throughout.
    if (damaged.Exists()) {
      damaged.Open();
      damaged.Seek(0, 0);
      got = damaged.Read(old.data(), static_cast<int32_t>(old.size()), /*acceptShort=*/true);
      damaged.Close();
    }
  }
  uint8_t* area = old.data() + kIndexDescAreaOffset;
  // Decryption comes before the count and the descriptors are looked at. Bytes beyond a short read
  // are no real data even then, which is why whole() goes by got and not by the buffer's contents.
  if (IsEncrypted()) {
    DecryptBuffer(old.data(), kTableFileHeaderSize);
    DecryptBuffer(area, static_cast<size_t>(kIndexDescAreaSize));
  }
  // Slots are counted from 0, so slot 2 needs the bytes of three descriptors after the start of
  // the area. One byte less and the slot is given up.
  const auto whole = [&](int slot) {
    return got >= kIndexDescAreaOffset + (slot + 1) * static_cast<int64_t>(kIndexDescSize);
  };
  // The count byte may itself be damaged, so it is capped at kMaxSecondaryIndexes, and it is 0
  // when the read ended before the descriptor area.
  const int count = got >= kIndexDescAreaOffset
                        ? std::min<int>(old[kIndexHeaderSecondaryCountOffset], kMaxSecondaryIndexes)
                        : 0;
  indexDamaged_ = false;
  index_.Close();
  index_.CreateNew();
  // The first slot holds the primary index, the last one the text index, and the secondary ones
  // follow from 1. Primary and text index fall back to defaults, as the table needs both;
  // secondary indexes stop at the first slot that is not whole.
  index_.SetPrimaryIndex(whole(kPrimaryIndexNumber) ? TIndexDesc(area) : TIndexDesc::DefaultPrimary());
  for (int i = 1; i <= count && whole(i); ++i) index_.AddIndex(TIndexDesc(area + i * kIndexDescSize));
  index_.GetIndexDesc(kIndexSlotCount - 1) = whole(kIndexSlotCount - 1)
                                                  ? TIndexDesc(area + (kIndexSlotCount - 1) * kIndexDescSize)
                                                  : TIndexDesc::DefaultTextIndex();
  index_.WriteHeader(true);
  index_.WriteIndexDescriptors(true);
  index_.Close();
  index_.Open();
}

// Nothing of the old file is kept: the new one has the default primary and text index and no
// secondary indexes. indexRecreated_ makes VerifyFiles pass over the index.
void TDataTable::RecreateIndexFile() {
  indexRecreated_ = true;
  index_.Close();
  index_.CreateNew();
  index_.SetPrimaryIndex(TIndexDesc::DefaultPrimary());
  index_.GetIndexDesc(kIndexSlotCount - 1) = TIndexDesc::DefaultTextIndex();
  index_.WriteHeader(true);
  index_.WriteIndexDescriptors(true);
  index_.Close();
  index_.Open();
}

// Does the real closing only for the last opener. With two openers the first call lowers the count
// from 2 to 1 and returns, the second reaches 0 and goes on. Inside a transaction the count still
// drops, but files and locks stay. KeepTablesOpen holds back counted closes of shared tables, so
// an uncounted close is the way to shut those.
void TDataTable::Close(bool discard, bool uncounted) {
  if (IsRemote()) return CloseRemote(uncounted);
  if (!isOpen_) return;
  if (!uncounted) RemoveOpener();
  if (inTransaction_ || openCount_ > 0 ||
      (database_->KeepTablesOpen && !uncounted && !Exclusive))
    return;
  try {
    Rollback();
  } catch (...) {
  }
  // An exclusive table may still have changes in its caches, so they are written before the files
  // close. discard matters for a temporary table alone; a permanent one is written even when it is
  // set.
  if (Exclusive && !ReadOnly && data_.IsOpen()) {
    if (discard && Temporary)
      DiscardChanges(/*trim=*/true, false, false);
    else
      WriteChanges(/*trim=*/true, false, false, false, false);
  }
  // Must come before the files close and before lockEntry_ and fileLocks_ are reset: the unlock
  // calls go through the data file and the entry, and fileLocks_ tells them whether there are
  // bytes to give back.
  ReleaseAllLocks();
  index_.Close();
  blob_.Close();
  data_.Close();
  lockEntry_ = nullptr;
  fileLocks_ = TFileLocks::kAll;
  indexRecreated_ = false;
  indexDamaged_ = false;
  written_ = false;
  changed_ = false;
  isOpen_ = false;
}

// Makes the files from a definition and leaves the table open with one more opener. The data file
// is finished first, because HasBlobFields asks it whether a blob file is wanted.
void TDataTable::CreateFiles(const TTableDefinition& definition) {
  ++openCount_;
  isOpen_ = true;
  SetFileNames(true);
  try {
    TTableOptions options = definition.Options;
    // Encryption follows from the password alone, and a check value that came with the definition
    // is dropped, so that a copied definition cannot bring in that of another table.
    options.Encrypted = !definition.Password.empty();
    options.PasswordCheck = {};
    data_.CreateNew();
    if (options.Encrypted) {
      // The password joins the session first, so that MakePasswordCheck finds it without asking.
      // That call also fills password_, without which EncryptBuffer raises an error, so both
      // precede the first write.
      GetSession().AddPassword(definition.Password);
      options.PasswordCheck = MakePasswordCheck(definition.Password);
    }
    data_.SetTableOptions(options);
    data_.SetFieldDescriptors(definition.Fields);
    data_.WriteHeader(true);
    data_.WriteFieldDescriptors();
    data_.ResetCache();

    index_.CreateNew();
    // Position decides the role: the first definition is the primary index, the later ones are
    // secondary.
    for (size_t i = 0; i < definition.Indexes.size(); ++i) {
      if (i == 0)
        index_.SetPrimaryIndex(definition.Indexes[0]);
      else
        index_.AddIndex(definition.Indexes[i]);
    }
    if (definition.Indexes.empty()) index_.SetPrimaryIndex(TIndexDesc::DefaultPrimary());
    index_.GetIndexDesc(kIndexSlotCount - 1) =
        definition.TextIndex.value_or(TIndexDesc::DefaultTextIndex());
    index_.WriteHeader(true);
    index_.WriteIndexDescriptors(true);
    index_.ResetCache();

    if (HasBlobFields()) {
      blob_.SetBlockSize(data_.GetBlobBlockSize());
      blob_.CreateNew();
      blob_.WriteHeader(true);
      blob_.ResetCache();
    }
  } catch (...) {
    // Only files that are open are deleted. A file that CreateNew could not open, perhaps one that
    // belongs to another table, stays where it is. Errors of the deletion are swallowed so that
    // the first one reaches the caller.
    for (TEngineFile* file : {static_cast<TEngineFile*>(&blob_), static_cast<TEngineFile*>(&index_),
                              static_cast<TEngineFile*>(&data_)}) {
      if (!file->IsOpen()) continue;
      file->Close();
      try {
        file->Delete();
      } catch (...) {
      }
    }
    RemoveOpener();
    isOpen_ = false;
    throw;
  }
}

void TDataTable::DeleteFiles() {
  SetFileNames(true);
  // The data file goes first and without a test: if it is missing or cannot be deleted, the error
  // leaves index and blob file untouched. Those two may rightly be absent.
  data_.Delete();
  if (index_.Exists()) index_.Delete();
  if (blob_.Exists()) blob_.Delete();
}

void TDataTable::RenameFiles(TDataDirectory& destination, std::string_view newName, bool toBackup) {
  const TDataEngine& engine = database_->Engine();
  SetFileNames(true);
  const std::string base =
      destination.Directory() + TableKey(newName, Temporary ? engine.TableDataTempExtension
                                                            : engine.TableDataExtension);
  struct Target {
    TEngineFile& file;
    std::string name;
  };
  const Target targets[] = {
      {data_, base + (toBackup ? engine.TableDataBackupExtension
                               : (Temporary ? engine.TableDataTempExtension : engine.TableDataExtension))},
      {index_, base + (toBackup ? engine.TableIndexBackupExtension
                                : (Temporary ? engine.TableIndexTempExtension : engine.TableIndexExtension))},
      {blob_, base + (toBackup ? engine.TableBlobBackupExtension
                               : (Temporary ? engine.TableBlobTempExtension : engine.TableBlobExtension))},
  };
  // The files move one by one; when one cannot, those moved already go back,
  // so that the table is whole under one of its names, never split.
  std::vector<std::pair<TEngineFile*, std::string>> moved;
  try {
    for (const Target& target : targets) {
      if (!target.file.Exists()) continue;
      if (toBackup) {
        // An earlier backup under the same name makes way first. Outside a backup nothing is
        // deleted, and a name already taken is left for Rename to deal with.
        TEngineFile old(FileRegistryOf(database_->Engine()));
        old.SetFileName(target.name);
        old.InMemory = destination.IsMemory();
        if (old.Exists()) old.Delete();
      }
      // The old name is read before the rename and stored only after it worked, so the undo
      // touches just the files that really moved.
      std::string previous = target.file.FileName();
      target.file.Rename(target.name);
      moved.emplace_back(&target.file, std::move(previous));
    }
  } catch (...) {
    for (auto it = moved.rbegin(); it != moved.rend(); ++it) {
      try {
        it->first->Rename(it->second);
      } catch (const EKORVEXEngineError&) {
        // The first error is the one to report; the file keeps its new name.
      }
    }
    throw;
  }
}

void TDataTable::EmptyTable() {
  for (TBufferedFile* file : {static_cast<TBufferedFile*>(&data_), static_cast<TBufferedFile*>(&index_),
                              static_cast<TBufferedFile*>(&blob_)})
    if (file->IsOpen()) file->EmptyFile();
  // The buffers still hold contents from before the files were emptied, so they are dropped and
  // not written. The headers are not read again.
  DiscardChanges(/*trim=*/true, false, false);
}

void TDataTable::EmptyIndexFile() {
  if (!index_.IsOpen()) return;
  index_.EmptyFile();
  index_.FreeBuffers();
}

TDataTable::TRepairResults TDataTable::RepairFiles(const TRepairLog& log, bool verifyOnly) {
  TRepairResults results;
  // The data file comes first, because its repair can correct the blob field count in the header,
  // and HasBlobFields is asked after that. An index file that is not open counts as not sound.
  results.Data = data_.Repair(log, verifyOnly);
  results.Index = index_.IsOpen() && index_.Repair(log, verifyOnly);
  if (HasBlobFields()) results.Blob = blob_.Repair(log, verifyOnly);
  return results;
}

// ---- Buffered changes ------------------------------------------------------------------

void TDataTable::WriteChanges(bool trim, bool forceDataHeader, bool forceFlush,
                              bool forceBlobHeader, bool forceIndexHeader) {
  // Each file goes through the same order: buffers, header, descriptors where it has them, then
  // the system flush. A header is written when it is forced or when buffers were written, so its
  // counter moves along with the contents.
  if (ReadOnly) return;
  if (inTransaction_) {
    // A transaction's changes stay in the caches until it commits.
    MarkHeadersChanged(forceDataHeader, forceIndexHeader, forceBlobHeader);
    return;
  }
  const bool systemFlush = forceFlush || ForceBufferFlush();
  bool dataHeaderWritten = false;
  bool otherHeaderWritten = false;
  if (data_.IsOpen()) {
    bool written = data_.Flush(false);
    dataHeaderWritten = data_.WriteHeader(forceDataHeader || written);
    // WriteFieldDescriptors stands first in the condition on purpose: behind a true operand it
    // would be skipped and changed descriptors would stay unwritten. The index descriptors below
    // follow the same rule.
    written = data_.WriteFieldDescriptors() || dataHeaderWritten || written;
    if (written && systemFlush) data_.Flush();
    if (trim) data_.TrimCache();
  }
  if (index_.IsOpen()) {
    bool written = index_.Flush(false);
    const bool header = index_.WriteHeader(forceIndexHeader || written);
    otherHeaderWritten = header;
    written = index_.WriteIndexDescriptors(false) || header || written;
    if (written && systemFlush) index_.Flush();
    if (trim) index_.TrimCache();
  }
  if (HasBlobFields() && blob_.IsOpen()) {
    bool written = blob_.Flush(false);
    const bool header = blob_.WriteHeader(forceBlobHeader || written);
    otherHeaderWritten = otherHeaderWritten || header;
    if ((written || header) && systemFlush) blob_.Flush();
    if (trim) blob_.TrimCache();
  }
  // The data header's counter stamps the whole table: it moves with every
  // change of any file, so that other processes need to read only it.
  if (data_.IsOpen() && !dataHeaderWritten && otherHeaderWritten) {
    // Example: when just an index page changed, the data file has nothing to write and
    // dataHeaderWritten stays false. Its header is then forced out, or other processes would keep
    // their old index pages.
    data_.WriteHeader(true);
    if (systemFlush) data_.Flush();
  }
}

void TDataTable::MarkHeadersChanged(bool data, bool index, bool blob) {
  // Commit calls WriteChanges without any force flags, so a header that had to be written during
  // the transaction is remembered by this mark.
  if (data && data_.IsOpen()) data_.MarkHeaderChanged();
  if (index && index_.IsOpen()) index_.MarkHeaderChanged();
  if (blob && HasBlobFields() && blob_.IsOpen()) blob_.MarkHeaderChanged();
}

// Drops what the caches hold without writing it. Headers are read again on request, as in a
// rollback, where the copies in memory already carry the transaction's changes.
void TDataTable::DiscardChanges(bool trim, bool rereadHeaders, bool rereadIndexDescriptors) {
  if (data_.IsOpen()) {
    data_.FreeBuffers();
    if (trim) data_.TrimCache();
    if (rereadHeaders) data_.ReadHeader();
  }
  if (index_.IsOpen()) {
    index_.FreeBuffers();
    if (trim) index_.TrimCache();
    if (rereadHeaders) index_.ReadHeader();
    if (rereadIndexDescriptors) index_.ReadIndexDescriptors();
  }
  if (HasBlobFields() && blob_.IsOpen()) {
    blob_.FreeBuffers();
    if (trim) blob_.TrimCache();
    if (rereadHeaders) blob_.ReadHeader();
  }
}

void TDataTable::FlushFiles() {
  // With ForceBufferFlush on, WriteChanges has already flushed whatever it wrote, so nothing is
  // left to do.
  if (ReadOnly || ForceBufferFlush()) return;
  if (data_.IsOpen()) data_.Flush();
  if (index_.IsOpen()) index_.Flush();
  if (blob_.IsOpen()) blob_.Flush();
}

// Looks at the data header alone, which suffices because WriteChanges moves it with a change of
// any file. The buffers are dropped unwritten, so this must not run while changes of our own wait
// in them.
bool TDataTable::CheckForChanges() {
  if (!data_.IsOpen() || !data_.HeaderChanged()) return false;
  data_.FreeBuffers();
  if (index_.IsOpen()) {
    index_.ReadHeader();
    index_.FreeBuffers();
  }
  if (HasBlobFields() && blob_.IsOpen()) {
    blob_.ReadHeader();
    blob_.FreeBuffers();
  }
  ++changeMark_;
  return true;
}

bool TDataTable::CheckTableChanged() {
  // While a lock of ours is held (a bracket, the table lock, a
  // transaction) the check at its start stands, and this process's own
  // changes may wait in the caches: re-reading the headers now would drop
  // them.
  if (lockEntry_ == nullptr || tableLocked_ || inTransaction_) return false;
  // The lock is held for the check alone and goes back on both ways out. When it is not obtained
  // the answer is false, which then means no more than that nothing was checked.
  if (!lockEntry_->ReadLock()) return false;
  bool changed = false;
  try {
    changed = CheckForChanges();
  } catch (...) {
    lockEntry_->ReadUnlock();
    throw;
  }
  lockEntry_->ReadUnlock();
  return changed;
}

bool TDataTable::StrictChangeDetection() const { return GetSession().StrictChangeDetection(); }

void TDataTable::ReadHeaders() {
  data_.ReadHeader();
  if (index_.IsOpen()) index_.ReadHeader();
  if (HasBlobFields()) blob_.ReadHeader();
}

void TDataTable::VerifyFiles() {
  data_.Verify();
  if (!indexRecreated_) index_.Verify();
  if (HasBlobFields()) blob_.Verify();
}

uint32_t TDataTable::BlobChangeCount() { return HasBlobFields() ? blob_.ChangeCount() : 0; }

int64_t TDataTable::BlobFileEnd() { return HasBlobFields() ? blob_.FileEnd() : 0; }

// ---- Transactions ------------------------------------------------------------------------

void TDataTable::BeginTransaction() {
  if (IsRemote()) return;  // the server's table takes part
  // Transactions do not nest at this level: a second begin does nothing, and neither does one on a
  // read-only table.
  if (ReadOnly || inTransaction_) return;
  // Changes made before the transaction are written now, since a later Rollback drops everything
  // in the caches and could not tell them from its own.
  if (Exclusive) WriteChanges(false, false, false, false, false);
  // A restricted transaction takes this table's own transaction byte. Otherwise the lock is held
  // for the whole database and the entry is merely told so. Either way the caches are checked
  // before the first change builds on them.
  if (Restricted()) {
    if (lockEntry_ == nullptr || lockEntry_->TransLock()) CheckForChanges();
  } else {
    if (lockEntry_ != nullptr) lockEntry_->MarkTransactionHeld();
    CheckForChanges();
  }
  // Set last, so that an error in the lock or the check leaves the table outside a transaction.
  inTransaction_ = true;
}

void TDataTable::Commit(bool forceFlush, bool endTransaction) {
  if (ReadOnly || !inTransaction_) return;
  inTransaction_ = false;  // so that the changes are written
  try {
    if (Restricted() && lockEntry_ != nullptr) {
      // The transaction byte has been held since BeginTransaction, so the write lock is taken and
      // given back without it. It is freed at the end, after the changes are written.
      lockEntry_->WriteLock(/*withTransactionByte=*/false);
      try {
        WriteChanges(endTransaction, false, forceFlush, false, false);
      } catch (...) {
        lockEntry_->WriteUnlock(false);
        throw;
      }
      lockEntry_->WriteUnlock(false);
      if (endTransaction) lockEntry_->TransUnlock();
    } else {
      // A full transaction holds the database write lock here.
      WriteChanges(endTransaction, false, forceFlush, false, false);
    }
  } catch (...) {
    // The transaction goes on; the caller may roll it back.
    inTransaction_ = true;
    throw;
  }
  // A commit that does not end the transaction writes the changes and carries on: record locks,
  // reserved bytes and the transaction byte all stay.
  if (!endTransaction) {
    inTransaction_ = true;
    return;
  }
  UnlockAllRecords(/*transactionKept=*/true);
}

void TDataTable::Rollback() {
  if (ReadOnly || !inTransaction_) return;
  inTransaction_ = false;
  // The old state is restored before any lock goes back, so that no other process gets at the
  // records while this table still holds dropped changes.
  DiscardChanges(/*trim=*/true, /*rereadHeaders=*/true, false);
  // The counters went back with the headers: cursors must not take them
  // for the ones they saved.
  ++changeMark_;
  UnlockAllRecords(/*transactionKept=*/true);
  if (Restricted() && lockEntry_ != nullptr) lockEntry_->TransUnlock();
}

// ---- Password -----------------------------------------------------------------------------

void TDataTable::CheckPassword(const TMD5Digest& checkValue) {
  TDataSession& session = GetSession();
  // Each round looks through the passwords the session knows and then asks for another. The loop
  // ends with a match, or with an error once DoPassword returns false.
  for (;;) {
    if (const TDataPassword* known = session.FindPasswordByCheck(checkValue)) {
      password_.Assign(*known);
      return;
    }
    if (!session.DoPassword()) RaiseTableError(KORVEX_NOTSUFFTABLERIGHTS);
  }
}

TMD5Digest TDataTable::MakePasswordCheck(std::string_view password) {
  TDataSession& session = GetSession();
  const TDataPassword* known = session.FindPasswordByText(password);
  while (known == nullptr) {
    if (!session.DoPassword()) RaiseTableError(KORVEX_NOTSUFFTABLERIGHTS);
    known = session.FindPasswordByText(password);
  }
  password_.Assign(*known);
  return password_.CheckValue();
}

void TDataTable::EncryptBuffer(void* buffer, size_t length) {
  // Without a password the call raises an error; otherwise bytes of an encrypted table would be
  // written as plain text.
  if (password_.IsEmpty()) RaiseTableError(KORVEX_NOTSUFFTABLERIGHTS);
  password_.Encrypt(buffer, length);
}

void TDataTable::DecryptBuffer(void* buffer, size_t length) {
  if (password_.IsEmpty()) RaiseTableError(KORVEX_NOTSUFFTABLERIGHTS);
  password_.Decrypt(buffer, length);
}

// ---- Locks ---------------------------------------------------------------------------------

template <typename Attempt>
bool TDataTable::RetryLock(Attempt attempt) {
  const TDataSession& session = GetSession();
  return LockWithWaits(session.LockRetryCount(), session.LockWaitTime(), attempt);
}

bool TDataTable::LockRecordByte(int32_t record) {
  return fileLocks_ != TFileLocks::kAll || data_.LockRecord(record);
}

bool TDataTable::UnlockRecordByte(int32_t record) {
  return fileLocks_ != TFileLocks::kAll || data_.UnlockRecord(record);
}

// A transaction holds the table's transaction byte, which every writer
// takes, so nobody else can add records until it ends: the numbers after
// the next new record are the ones this transaction's appends take next, and
// nobody else can name them. Their bytes go back when the transaction ends.
bool TDataTable::ReserveRecordLocks(int32_t record) {
  // Takes the byte of a new record together with those of the next ones, so that later appends
  // need no call of their own. It applies to the next new record alone; the upper limit keeps
  // record + run - 1 from overflowing. False sends LockRecord on to the single byte.
  if (!inTransaction_ || fileLocks_ != TFileLocks::kAll || record != data_.NextRecordNumber() ||
      record > std::numeric_limits<int32_t>::max() - kReservedRecordLocks)
    return false;
  // reservedRun_ starts at 0, so the runs are 2, 4, 8 and so on up to 64. If the next new record
  // is 101, bytes 101 and 102 are locked and 102 is marked as reserved; the append after that uses
  // it up, and record 103 takes 103 to 106.
  const int32_t run = std::clamp(reservedRun_ * 2, 2, kReservedRecordLocks);
  const int32_t last = record + run - 1;
  if (!data_.LockRecordRun(record, last)) return false;
  for (int32_t next = record + 1; next <= last; ++next) SetRecordBit(reservedRecordLocks_, next);
  reservedRun_ = run;
  return true;
}

// Walks both bitmaps in rising order and joins neighbours, so that one call frees a whole run.
// Records 5, 6 and 9 with 7 in the second bitmap give the runs 5 to 7 and 9 to 9. A record must
// not stand in both. A failed run does not stop the others; it makes the result false.
bool TDataTable::UnlockRecordRuns(const TRecordsBitmap& records, const TRecordsBitmap* more) {
  bool ok = true;
  int32_t first = 0;
  int32_t last = 0;
  const auto giveBack = [&] {
    if (first != 0 && fileLocks_ == TFileLocks::kAll && !data_.UnlockRecordRun(first, last)) ok = false;
  };
  int32_t a = 0;
  int32_t b = 0;
  bool hasA = records.FindNext(a);
  bool hasB = more != nullptr && more->FindNext(b);
  while (hasA || hasB) {
    int32_t record = 0;
    if (hasA && (!hasB || a < b)) {
      record = a;
      hasA = records.FindNext(a);
    } else {
      record = b;
      hasB = more->FindNext(b);
    }
    if (first != 0 && record == last + 1) {
      last = record;
      continue;
    }
    giveBack();
    first = last = record;
  }
  // The last run has no successor to end it, so it is given back here. With empty bitmaps first is
  // still 0 and nothing happens.
  giveBack();
  return ok;
}

bool TDataTable::LockTableRange() { return fileLocks_ != TFileLocks::kAll || data_.LockAllRecords(); }

bool TDataTable::UnlockTableRange() {
  return fileLocks_ != TFileLocks::kAll || data_.UnlockAllRecords();
}

bool TDataTable::LockSemaphoreByte(int32_t semaphore) {
  switch (fileLocks_) {
    case TFileLocks::kNoneNeeded: return true;
    case TFileLocks::kReadAccessOnly: return false;
    default: return data_.LockSemaphore(semaphore);
  }
}

bool TDataTable::UnlockSemaphoreByte(int32_t semaphore) {
  return fileLocks_ != TFileLocks::kAll || data_.UnlockSemaphore(semaphore);
}

// The result says whether the table was refreshed, not whether the lock was obtained; failure
// raises an error. A record this table already holds is refused here, since the bitmap is what
// keeps its own cursors apart.
bool TDataTable::LockRecord(int32_t record) {
  if (tableLocked_ || tableLockDeferred_) return false;  // the table lock covers it
  if (record <= 0 || IsRecordLocked(record)) RaiseTableError(KORVEX_RECLOCKFAILED);
  bool refreshed = false;
  if (HasRecordBit(reservedRecordLocks_, record)) {
    ClearRecordBit(reservedRecordLocks_, record);  // its byte is held already
  } else if (!IsTransRecordLocked(record)) {
    // Reached only when the byte is not held yet. A record unlocked earlier in the same
    // transaction still has its byte, so for it just the bits change below.
    const TDataSession& session = GetSession();
    const bool strict = session.StrictChangeDetection();
    if (!strict) refreshed = ReadLockTable();
    TLockWait wait(session.LockRetryCount(), session.LockWaitTime());
    for (;;) {
      wait.BeforeAttempt();
      if (ReserveRecordLocks(record) || LockRecordByte(record)) break;
      // After a refused try the read lock goes back and is taken anew before the next one, with a
      // fresh change check. One refresh in any round is enough to make the result true.
      if (!strict) ReadUnlockTable();
      if (!wait.AfterFailure()) RaiseTableError(KORVEX_RECLOCKFAILED);
      if (!strict && ReadLockTable()) refreshed = true;
    }
  }
  // The record moves from the transaction's bitmap to the active one, so that it stands in one of
  // them and its byte is freed once.
  SetRecordBit(recordLocks_, record);
  ClearRecordBit(transactionRecordLocks_, record);
  return refreshed;
}

void TDataTable::UnlockRecord(int32_t record) {
  if (tableLocked_ || tableLockDeferred_) return;
  if (record == 0 || !(IsRecordLocked(record) || IsTransRecordLocked(record)))
    RaiseTableError(KORVEX_UNLOCKFAILED);
  // Freed now, the record could be changed by others before the commit writes it, or read before a
  // rollback. It changes bitmaps instead, and Commit or Rollback frees the byte.
  if (inTransaction_) {
    // The byte stays locked until the transaction ends.
    SetRecordBit(transactionRecordLocks_, record);
    ClearRecordBit(recordLocks_, record);
    return;
  }
  if (!UnlockRecordByte(record)) RaiseTableError(KORVEX_UNLOCKFAILED);
  ClearRecordBit(recordLocks_, record);
  ClearRecordBit(transactionRecordLocks_, record);
}

void TDataTable::UnlockAllRecords(bool transactionKept) {
  // The bytes taken ahead go back with the transaction's records.
  TRecordsBitmap& records = transactionKept ? transactionRecordLocks_ : recordLocks_;
  // Bits and flags are cleared even when a byte could not be freed, and the error is raised at the
  // very end, so that one failure does not keep the remaining locks.
  bool failed = !UnlockRecordRuns(records, transactionKept ? &reservedRecordLocks_ : nullptr);
  records.ClearAll();
  if (transactionKept) {
    reservedRecordLocks_.ClearAll();
    reservedRun_ = 0;
  }
  bool& tableFlag = transactionKept ? tableLockDeferred_ : tableLocked_;
  if (tableFlag) {
    if (!UnlockTableRange()) failed = true;
    tableFlag = false;
  }
  if (failed) RaiseTableError(KORVEX_UNLOCKFAILED);
}

bool TDataTable::LockTable() {
  // The table's range covers the bytes of the single records, so locks on records, including those
  // kept for the transaction, rule it out.
  if (tableLocked_ || recordLocks_.GetCount() > 0 || transactionRecordLocks_.GetCount() > 0)
    RaiseTableError(KORVEX_LOCKED);
  bool refreshed = false;
  // A table lock given up earlier in this transaction still has its range locked, so taking it
  // again just switches the flags.
  if (!tableLockDeferred_) {
    if (!RetryLock([this] { return LockTableRange(); })) RaiseTableError(KORVEX_LOCKED);
    // Without a table lock of the lock file nothing has checked yet. An
    // exclusive table has no entry: nobody else can have changed it.
    if (lockEntry_ != nullptr && lockEntry_->Flags() == 0) refreshed = CheckForChanges();
  }
  tableLockDeferred_ = false;
  tableLocked_ = true;
  return refreshed;
}

void TDataTable::UnlockTable() {
  if (!tableLocked_ && !tableLockDeferred_) RaiseTableError(KORVEX_UNLOCKFAILED);
  if (inTransaction_) {
    // As with records, the range stays locked until the transaction ends; UnlockAllRecords frees
    // it by this flag.
    tableLockDeferred_ = true;
    tableLocked_ = false;
    return;
  }
  if (!UnlockTableRange()) RaiseTableError(KORVEX_UNLOCKFAILED);
  tableLocked_ = tableLockDeferred_ = false;
}

bool TDataTable::IsSemaphoreLocked(int32_t semaphore) const {
  return HasRecordBit(semaphores_, semaphore);
}

bool TDataTable::LockSemaphore(int32_t semaphore) {
  // Semaphores count from 1 up to the number set in the engine. A number outside that range yields
  // false and no error.
  if (semaphore < 1 || semaphore > semaphores_.Size()) return false;
  // Held already, this table's own byte would refuse every try; through a
  // descriptor that can only read, every try is refused.
  if (semaphores_.GetBit(semaphore) || fileLocks_ == TFileLocks::kReadAccessOnly) return false;
  if (!RetryLock([this, semaphore] { return LockSemaphoreByte(semaphore); })) return false;
  semaphores_.SetBit(semaphore);
  return true;
}

bool TDataTable::UnlockSemaphore(int32_t semaphore) {
  if (semaphore < 1 || semaphore > semaphores_.Size()) return false;
  if (!UnlockSemaphoreByte(semaphore)) return false;
  semaphores_.ClearBit(semaphore);
  return true;
}

void TDataTable::UnlockAllSemaphores() {
  // FindNext goes on from the number just handled, so clearing its bit inside the loop does no
  // harm, and one that could not be freed is passed over instead of tried forever.
  for (int32_t semaphore = 0; semaphores_.FindNext(semaphore);) UnlockSemaphore(semaphore);
}

// Returns whether the table had changed, so false does not say that the lock failed. Under a table
// lock none is taken.
bool TDataTable::ReadLockTable() {
  if (lockEntry_ == nullptr || tableLocked_) return false;
  if (!lockEntry_->ReadLock()) return false;
  // A lock taken here goes back when the change check fails.
  try {
    return CheckForChanges();
  } catch (...) {
    try {
      lockEntry_->ReadUnlock();
    } catch (...) {
    }
    throw;
  }
}

void TDataTable::ReadUnlockTable() {
  // Tests the same conditions as ReadLockTable, so the table lock must not be taken or dropped
  // between the two calls, or the read lock would be left behind or freed without being held.
  if (lockEntry_ != nullptr && !tableLocked_) lockEntry_->ReadUnlock();
}

bool TDataTable::WriteLockTable() {
  if (lockEntry_ == nullptr || tableLocked_) return false;
  // Inside a transaction the transaction byte is already held, so it is left out. WriteUnlockTable
  // works this out again from inTransaction_, and a transaction must therefore not begin or end
  // between the two.
  if (!lockEntry_->WriteLock(/*withTransactionByte=*/!inTransaction_)) return false;
  try {
    return CheckForChanges();
  } catch (...) {
    try {
      lockEntry_->WriteUnlock(!inTransaction_);
    } catch (...) {
    }
    throw;
  }
}

void TDataTable::WriteUnlockTable() {
  if (lockEntry_ != nullptr && !tableLocked_) lockEntry_->WriteUnlock(!inTransaction_);
}

bool TDataTable::IsRecordLocked(int32_t record) const { return HasRecordBit(recordLocks_, record); }

bool TDataTable::IsTransRecordLocked(int32_t record) const {
  return HasRecordBit(transactionRecordLocks_, record);
}

void TDataTable::ReleaseAllLocks() {
  // Both sets are freed, the transaction's and the active one, each in its own try so that an
  // error in one does not keep the other.
  for (const bool kept : {true, false}) {
    try {
      UnlockAllRecords(kept);
    } catch (const EKORVEXEngineError&) {
    }
  }
  UnlockAllSemaphores();
  // Both kinds of table lock are given back without asking whether they are held, and engine
  // errors from that are ignored.
  if (lockEntry_ != nullptr) {
    try {
      lockEntry_->ReadUnlock();
    } catch (const EKORVEXEngineError&) {
    }
    try {
      lockEntry_->WriteUnlock(/*withTransactionByte=*/true);
    } catch (const EKORVEXEngineError&) {
    }
  }
}

}  // namespace korvex
