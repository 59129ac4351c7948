// The cursor's table operations that copy records: optimising a table into
// a rebuilt one, copying what a cursor shows into a new table, emptying a
// table and refilling the copy of cached updates.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/data_cursor.h"
#include "engine/core/data_table.h"
#include "engine/core/database.h"
#include "engine/core/engine.h"
#include "engine/core/src/table_swap.h"
#include "engine/core/session.h"
#include "engine/support/engine_error.h"
#include "engine/support/locale.h"
#include "engine/support/text_helpers.h"
#include "platform/core/byte_codec.h"

namespace korvex {

namespace {

uint16_t RecordOffsetOf(const TFieldDesc& field) {
  return varnis::platform::DecodeFixed16(field.Bytes().data() + kFieldDescRecordOffsetOffset);
}

bool IsHiddenField(const TFieldDesc& field) { return field.Bytes()[kFieldDescHiddenOffset] != 0; }

// A cursor field as a stored field of a new table: numbered by its cursor
// position, no longer computed, without the cursor's origin items.
TFieldDesc StoredFieldOf(const TFieldDesc& field, size_t position) {
  TFieldDesc stored = field;
  auto bytes = stored.Bytes();
  std::fill(bytes.begin() + kFieldDescComputedOffset, bytes.end(), uint8_t{0});
  varnis::platform::EncodeFixed16(bytes.data() + kFieldDescNumberOffset, static_cast<uint16_t>(position + 1));
  return stored;
}

// The key fields of the index are all system fields or copied fields.
bool IndexFieldsCopied(const TIndexDesc& index, const std::vector<bool>& copied) {
  for (int i = 0; i < index.FieldCount(); ++i) {
    const int16_t number = index.FieldNumber(i);
    if (number == kRecordIdFieldNumber || number == kRecordHashFieldNumber) continue;
    if (number < 1 || static_cast<size_t>(number) > copied.size() || !copied[static_cast<size_t>(number) - 1])
      return false;
  }
  return true;
}

// Closes a cursor the operation opened, keeping the error that is passing.
void CloseQuietly(TDataCursor& cursor) noexcept {
  try {
    cursor.CloseCursor();
  } catch (...) {
    // The first failure is the one to report.
  }
}

}  // namespace

TDataCursor::TTableCreation TDataCursor::CreationLikeThisTable(std::vector<TFieldDesc> fields,
                                                               const TIndexDescs& indexes, int secondaryCount) {
  TTableCreation creation;
  creation.Fields = std::move(fields);
  creation.Indexes = indexes;
  creation.SecondaryIndexCount = secondaryCount;
  creation.LocaleId = Data().GetLocaleID();
  creation.UserMajorVersion = Data().GetUserMajorVersion();
  creation.UserMinorVersion = Data().GetUserMinorVersion();
  creation.Encrypted = Data().IsEncrypted();
  if (creation.Encrypted) creation.Password = Shared().GetPassword();
  creation.Description = Data().GetDescription();
  creation.IndexPageSize = Data().GetIndexPageSize();
  creation.BlobBlockSize = Data().GetBlobBlockSize();
  creation.LastAutoInc = Data().GetLastAutoInc();
  creation.StopWords = GetStopWords();
  creation.SpaceChars = GetSpaceChars();
  creation.IncludeChars = GetIncludeChars();
  creation.Overwrite = true;
  return creation;
}

int32_t TDataCursor::AppendRecordsTo(TDataCursor& target, const std::vector<size_t>& sources, bool computeHash,
                                     bool progressWanted) {
  const int32_t total = GetRecordCount();
  const int32_t step = std::max<int32_t>(1, GetProgressStep());
  int32_t reported = 0;
  std::vector<uint8_t> row(target.RecordSize());
  std::vector<uint8_t> contents;
  int32_t walked = 0;
  int32_t appended = 0;
  MoveToFirst();
  for (;;) {
    ReadCurrentRecord(kReadAheadForward);
    if (eof_ || GetPhysicalRecNo() == 0) break;
    ++walked;
    const uint8_t* source = record_.data();
    if (GetRecordStatus(source) != kRecordDeleted) {
      target.InitRecord(row.data());
      for (size_t j = 0; j < sources.size(); ++j) {
        const TFieldDesc& from = fields_[sources[j]];
        const TFieldDesc& to = target.fields_[j];
        const uint16_t at = RecordOffsetOf(from);
        if (from.Type() != kFieldBlob) {
          std::memcpy(row.data() + RecordOffsetOf(to), source + at, from.StorageSize() + 1u);
          continue;
        }
        if (source[at] == 0) continue;  // NULL stays NULL
        ReadBlobContents(from, source, contents);
        if (contents.empty()) continue;
        uint32_t size = 0;
        const int field = static_cast<int>(j) + 1;
        target.OpenBlob(field, row.data(), kBlobModeWrite, false, /*autoFree=*/true, size);
        target.PutBlob(field, row.data(), 0, contents.data(), static_cast<uint32_t>(contents.size()), false);
      }
      SetRecordID(row.data(), GetRecordID(source));
      SetRecordHash(row.data(), GetRecordHash(source));
      try {
        target.AppendRecord(row.data(), /*reposition=*/false, computeHash, /*skipKeyChecks=*/false,
                            /*keepAutoInc=*/true, /*keepRecordNumberField=*/false);
      } catch (...) {
        target.FreeAllBlobs(true);
        throw;
      }
      ++appended;
    }
    if (progressWanted && total > 0) {
      const auto percent = static_cast<int32_t>(std::lround(100.0 * walked / total));
      // 100 is the caller's, when the whole operation is done.
      if (percent < 100 && percent - reported >= step) {
        reported = percent;
        DoProgress(percent);
      }
    }
    MoveBy(1);
  }
  target.SetLastAutoInc(Data().GetLastAutoInc());
  target.SetLastRecordID(Data().GetLastRecordID());
  return appended;
}

int32_t TDataCursor::OptimizeTable(std::string_view indexName, bool noBackup, bool progressWanted) {
  if (IsRemote()) return RemoteOptimizeTable(indexName, noBackup, progressWanted);
  CommitPendingTransaction();
  CheckClosed();
  CheckExclusive();
  CheckWritable();
  RequireLocal();
  // The new table is built beside the old one, in the same database (for
  // the in-memory database, among its files), so that it can take the
  // old one's place by renames.
  TDataDirectory& database = *directory_;
  auto work = std::make_unique<TDataCursor>(database, false);
  // Taken while the table is open exclusively: from then on no one opens
  // it until the new table stands, and a death half-way is finished by
  // the next open.
  std::unique_ptr<TTableSwap> swap;
  int32_t copied = 0;
  try {
    OpenCursor();
    SetIndexName(indexName);
    swap = std::make_unique<TTableSwap>(database, TableName(), /*keepBackup=*/!noBackup);
    work->SetTableName(swap->WorkKey());
    work->SetDisplayName(GetDisplayName());
    work->Modes.Exclusive = true;
    work->Modes.KeepRecordIDs = true;
    work->Modes.NoTriggers = true;
    std::vector<TFieldDesc> fields;
    std::vector<size_t> sources;
    for (int position = 1; position <= Data().GetFieldCount(); ++position) {
      fields.push_back(*Data().GetFieldDesc(position));
      sources.push_back(static_cast<size_t>(position) - 1);
    }
    TIndexDescs indexes{};
    const int secondaryCount = GetSecondaryIndexCount();
    for (int i = 0; i <= secondaryCount; ++i) indexes[static_cast<size_t>(i)] = GetIndexDesc(i);
    indexes[kTextIndexNumber] = GetIndexDesc(kTextIndexNumber);
    TTableCreation creation = CreationLikeThisTable(std::move(fields), indexes, secondaryCount);
    work->CreateTable(creation);
    work->OpenCursor();
    work->SetActiveIndex(kNoIndexNumber);
    copied = AppendRecordsTo(*work, sources, /*computeHash=*/false, progressWanted);
    work->CloseCursor();
    // Closing forgets the progress callback, which still hears of the swap.
    const auto progress = progress_;
    CloseCursor();
    swap->Swap();
    if (progressWanted && progress.Assigned()) progress.Proc(progress.Context, 100);
  } catch (...) {
    CloseQuietly(*work);
    CloseQuietly(*this);
    work.reset();
    // The working table goes with the swap, unless it is all that is left
    // of the table (then the next open puts it in place).
    swap.reset();
    throw;
  }
  return copied;
}

void TDataCursor::CopyTable(std::string_view targetDatabase, std::string_view targetTableName, bool progressWanted,
                            bool copyIndexes) {
  if (IsRemote()) return RemoteCopyTable(targetDatabase, targetTableName, progressWanted, copyIndexes);
  CommitPendingTransaction();
  Shared();  // the cursor must be open
  TDataSession& session = GetSession();
  std::string target(targetDatabase);
  while (!target.empty() && target.back() == '\\') target.pop_back();
  TDataDirectory* destination = nullptr;
  if (session.IsServerSession()) {
    // A server's clients name only databases the server serves them
    // (their rights checked by the server), never a folder of its machine.
    const std::string name(target.empty() ? std::string_view(directory_->Name()) : TrimmedText(target));
    destination = &session.OpenServerDatabase(name, false);
  } else if (target.empty()) {
    destination = &session.OpenDirectory(directory_->Name(), directory_->Directory(), false, false, false);
  } else if (SameTextIgnoringCase(TrimmedText(target), "Memory")) {
    destination = &session.OpenDirectory("Memory", "", false, false, false);
  } else {
    destination = &session.OpenDirectory(target, target, false, false, false);
  }
  try {
    CopyTableInto(*destination, targetTableName, progressWanted, copyIndexes);
  } catch (...) {
    session.CloseDirectory(destination);
    throw;
  }
  session.CloseDirectory(destination);
}

void TDataCursor::CopyTableInto(TDataDirectory& destination, std::string_view targetTableName,
                                bool progressWanted, bool copyIndexes) {
  CommitPendingTransaction();
  RequireLocal();
  Shared();  // the cursor must be open
  // Every field but the hidden working columns; computed fields become
  // stored ones.
  std::vector<TFieldDesc> fields;
  std::vector<size_t> sources;
  std::vector<bool> copied(fields_.size(), false);
  for (size_t i = 0; i < fields_.size(); ++i) {
    if (IsHiddenField(fields_[i])) continue;
    copied[i] = true;
    fields.push_back(StoredFieldOf(fields_[i], i));
    sources.push_back(i);
  }
  TIndexDescs indexes{};
  int secondaryCount = 0;
  indexes[kTextIndexNumber] = TIndexDesc::DefaultTextIndex();
  if (copyIndexes) {
    int taken = 0;
    const int count = GetSecondaryIndexCount();
    for (int i = 0; i <= count; ++i) {
      const TIndexDesc& index = GetIndexDesc(i);
      if (i > 0 && index.FieldCount() == 0) continue;
      if (IndexFieldsCopied(index, copied)) indexes[static_cast<size_t>(taken++)] = index;
    }
    secondaryCount = std::max(0, taken - 1);
    if (IndexFieldsCopied(GetIndexDesc(kTextIndexNumber), copied))
      indexes[kTextIndexNumber] = GetIndexDesc(kTextIndexNumber);
  }
  RenumberFields(fields, indexes);

  auto work = std::make_unique<TDataCursor>(destination, false);
  try {
    work->SetTableName(targetTableName);
    work->SetDisplayName(TableName());
    work->Modes.Exclusive = true;
    work->Modes.KeepRecordIDs = true;
    work->Modes.NoTriggers = true;
    TTableCreation creation = CreationLikeThisTable(std::move(fields), indexes, secondaryCount);
    work->CreateTable(creation);
    work->OpenCursor();
    work->SetActiveIndex(kNoIndexNumber);
    BeginStrictRead();
    try {
      AppendRecordsTo(*work, sources, /*computeHash=*/true, progressWanted);
    } catch (...) {
      EndReadQuietly();
      throw;
    }
    EndRead();
    work->CloseCursor();
    if (progressWanted) DoProgress(100);
  } catch (...) {
    CloseQuietly(*work);
    throw;
  }
}

void TDataCursor::EmptyTable() {
  if (IsRemote()) return RemoteEmptyTable();
  CommitPendingTransaction();
  CheckExclusive();
  CheckWritable();
  RequireLocal();
  TDataTable& table = Shared();
  // Loaded now, they are written back at close into the emptied index file.
  LoadTextIndexParams();
  FreeAllBlobs(true);
  table.EmptyTable();
  paramsDirty_ = true;
  Resync();
  SetToBegin();
}

void TDataCursor::EmptyTemporaryTable() {
  // Cutting the files costs system calls whatever the table holds; a few
  // records of an exclusive temporary table go faster one by one, in the
  // cache. Only where no slot is free: deleted from the last slot to the
  // first, the free chain then hands the slots out again from the first
  // on, and the records that follow stand in the order of an emptied table.
  constexpr int32_t kFewRecords = 64;
  const int32_t count = open_ && !IsRemote() ? GetTableRecordCount() : 0;
  const bool few = open_ && !IsRemote() && Modes.Exclusive && Modes.TemporaryFiles && !Modes.CachedCopy &&
                   shared_ != nullptr && !shared_->InTransaction() && !HasBlobFile() && filters_.empty() &&
                   !rangeActive_ && count <= kFewRecords && GetPhysicalRecordCount() == count;
  if (!few) {
    EmptyTable();
    return;
  }
  CheckWritable();
  const int previous = index_.Number();
  std::vector<uint8_t> record(RecordSize(), 0);
  SetActiveIndex(kNoIndexNumber);
  try {
    for (int32_t left = count; left > 0; --left) {
      SetToEnd();
      if (GetPriorRecord(record.data()) != kRecordDelivered) RaiseCorrupt();
      DeleteRecord(record.data(), false);
    }
    // The counters of an emptied table.
    SetLastRecordID(0);
    SetLastAutoInc(0);
    FlushBuffers(false, false, true, false, false);
  } catch (...) {
    try {
      SetActiveIndex(previous);
    } catch (...) {
      // The first failure is the one to report.
    }
    throw;
  }
  SetActiveIndex(previous);
  SetToBegin();
}

void TDataCursor::RefreshCachedUpdates() {
  RequireLocal();
  if (!cachedCopy_) return;
  TDataCursor& copy = *cachedCopy_;
  copy.Modes.CachedCopy = false;
  try {
    std::vector<uint8_t> image;
    SaveToStream(image, kStreamModeWithHeaders, false);
    copy.EmptyTable();
    copy.LoadFromStream(image, kStreamModeWithHeaders, false, false);
    copy.SetLastAutoInc(GetLastAutoInc());
  } catch (...) {
    copy.Modes.CachedCopy = true;
    try {
      copy.Resync();
    } catch (...) {
      // The first failure is the one to report.
    }
    throw;
  }
  copy.Modes.CachedCopy = true;
  copy.Resync();
}

}  // namespace korvex
