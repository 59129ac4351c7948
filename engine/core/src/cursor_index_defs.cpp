// The cursor's index definitions: adding an index and building it over the
// existing records under a backup of the index file, deleting indexes, the
// default primary index, and choosing the active index.
#include <algorithm>
#include <cstring>

#include "engine/core/data_cursor.h"
#include "engine/core/data_table.h"
#include "engine/core/database.h"
#include "engine/core/src/cursor_internal.h"
#include "engine/core/src/index_names.h"
#include "engine/support/engine_error.h"
#include "engine/support/locale.h"
#include "platform/core/byte_codec.h"

namespace korvex {

namespace {

// Bytes of the system fields' key segments.
constexpr int32_t kRecordIdSegment = 4;
constexpr int32_t kRecordHashSegment = 16;

}  // namespace

// ---- Key sizes ------------------------------------------------------------------------------

uint16_t TDataCursor::ComputeNewKeySize(TIndexDesc& definition, bool primary,
                                        const std::string& indexName) const {
  // Adds up one segment per key field, ending at the first field number of zero or after
  // kMaxIndexKeyFields. The results are also written into the definition passed in, so a caller
  // that must keep its own unchanged hands over a copy.
  size_t size = 0;
  int count = 0;
  for (; count < kMaxIndexKeyFields; ++count) {
    const int16_t number = definition.FieldNumber(count);
    if (number == 0) break;
    int32_t segment = 0;
    if (number == kRecordIdFieldNumber) {
      segment = kRecordIdSegment;
    } else if (number == kRecordHashFieldNumber) {
      segment = kRecordHashSegment;
    } else {
      const TFieldDesc* field = Data().FindFieldDescByNumber(number);
      if (field == nullptr)
        RaiseError(KORVEX_INVALIDIDXDESC, {.database = GetDatabaseName(),
                                           .table = GetDisplayName(),
                                           .field = std::to_string(number),
                                           .index = indexName});
      segment = FieldKeySize(*field);
    }
    // Every segment takes one byte more than its field's key size: a key of record id and record
    // hash comes to (4 + 1) + (16 + 1) = 22 bytes.
    size += static_cast<size_t>(segment) + 1;
  }
  // A third of the page after its header, rounded down: 1000 usable bytes would allow 333. The
  // test covers the fields' own bytes, before a record id is added, and only a primary index may
  // have none.
  const size_t pageLimit = (Index().PageSize() - kPageHeaderSize) / 3;
  if (size > kMaxIndexKeySize || size > pageLimit || (!primary && size == 0))
    RaiseError(KORVEX_INVALIDKEY,
               {.database = GetDatabaseName(), .table = GetDisplayName(), .index = indexName});
  // A secondary index that is not unique also carries the record id, so records with equal field
  // values still get different keys. BuildNewIndex relies on this when it inserts without looking
  // for duplicates.
  if (!primary && !definition.Unique()) size += kRecordIdKeySize;
  definition.SetFieldCount(static_cast<uint8_t>(count));
  definition.SetKeySize(static_cast<uint16_t>(size));
  return static_cast<uint16_t>(size);
}

// ---- Adding an index ----------------------------------------------------------------------------

void TDataCursor::AddPrimaryIndex(const TIndexDesc& definition, bool dropDuplicates, bool /*dataLostAssigned*/,
                                  bool /*progressAssigned*/) {
  AddIndexDefinition(definition, true, dropDuplicates);
}

void TDataCursor::AddSecondaryIndex(const TIndexDesc& definition, bool dropDuplicates,
                                    bool /*dataLostAssigned*/, bool /*progressAssigned*/) {
  AddIndexDefinition(definition, false, dropDuplicates);
}

// Runs in a fixed order: backup, new descriptor, build, and only then deletions from the data
// file. Until the first deletion the backup alone is enough to undo everything.
void TDataCursor::AddIndexDefinition(const TIndexDesc& definition, bool primary, bool dropDuplicates) {
  if (IsRemote() && !dropDuplicates) return RemoteAddIndex(definition, primary);  // cursor_remote_indexes.cpp
  RequireLocal();
  CommitPendingTransaction();
  CheckExclusive();
  CheckWritable();
  TDataTable& table = Table();
  // A copy, because ComputeNewKeySize writes the field count and key size into it and the caller's
  // definition is const.
  TIndexDesc desc = definition;
  ComputeNewKeySize(desc, primary, primary ? std::string("Primary") : desc.Name());

  // Must come before the first change to a descriptor or page, since RestoreIndexBackup brings
  // back exactly this state. It stands outside the try block, so a failed backup does not lead to
  // a restore.
  table.BackupIndexFile(*directory_);
  const int active = index_.Number();
  std::vector<int32_t> discarded;
  std::exception_ptr failure;
  bool complete = false;
  try {
    int number = kPrimaryIndexNumber;
    if (primary) {
      // The default primary index's pages go before its descriptor does
      // (they are read with its key size). A primary index of the user's
      // own makes SetPrimaryIndex refuse, and the restore below puts
      // everything back.
      if (Index().HasDefaultPrimary() && Index().GetRootPage(kPrimaryIndexNumber) != 0) {
        SelectIndexOrOrder(kPrimaryIndexNumber);
        FreePageTree(Index().GetRootPage(kPrimaryIndexNumber));
      }
      Index().SetPrimaryIndex(desc);
    } else {
      Index().AddIndex(desc);
      // Secondary indexes are numbered from 1 to the count, so the count after the addition is the
      // new index's number: with two present, the new one is 3.
      number = Index().GetIndexCount();
    }
    // False means that one record's error stopped the build, with that error kept in failure. An
    // error while reading a record is not kept there but goes straight to the catch below.
    complete = BuildNewIndex(number, dropDuplicates, discarded, failure);
    // Only now does the data file change: the records left out go.
    if (complete) {
      std::vector<uint8_t> record;
      for (const int32_t recordNumber : discarded) {
        // The build kept only record numbers, so each record is read again here; its fields are
        // needed to form the keys to delete from the other indexes.
        ReadRecord(recordNumber, record, true);
        DeleteRecordAfterKeyViolation(record.data(), number);
      }
    }
  } catch (...) {
    // Nothing of the data file changed before the deletions, so the index
    // file goes back; once records went, it stays with the data file.
    if (!complete || discarded.empty()) RestoreIndexBackup();
    ClearRangeState();
    SelectIndexOrOrder(active);
    SaveChangeCounters();
    throw;
  }

  if (complete) {
    table.RestoreIndexFile(*directory_, true, true);
  } else {
    RestoreIndexBackup();
  }
  ClearRangeState();
  SelectIndexOrOrder(active);
  // Takes the present change counts as already seen, so that TableChanged does not take this
  // cursor's own index work for a change to resynchronise on.
  SaveChangeCounters();
  RebuildFilters();
  SetToBegin();
  if (complete) return;
  try {
    // An incomplete build has set failure on both of its ways out, so there is an error to raise
    // here. It is raised only after the index file and the cursor's order are back.
    std::rethrow_exception(failure);
  } catch (const EKORVEXEngineError& error) {
    // Without a data-loss handler the record's own error goes out unchanged. With one, the handler
    // chose to stop, and the caller gets EIndexBuildStopped with the context of that error.
    if (!dataLost_.Assigned()) throw;
    throw EIndexBuildStopped(error.Context());
  }
}

// Walks the record slots in physical order and inserts one key for each live record. It deletes
// nothing itself: the numbers of records that cannot stay are gathered in discarded for the
// caller.
bool TDataCursor::BuildNewIndex(int indexNumber, bool dropDuplicates, std::vector<int32_t>& discarded,
                                std::exception_ptr& failure) {
  const int32_t slots = static_cast<int32_t>(Data().UnitCount());
  if (GetTableRecordCount() == 0 || slots == 0) return true;
  const bool plainSecondary = indexNumber != kPrimaryIndexNumber && !Index().GetIndexDesc(indexNumber).Unique();
  // At least 1, because a step of zero would make the test below true for every slot and report
  // progress each time.
  const int32_t step = std::max<int32_t>(GetProgressStep(), 1);
  bool continueOn = true;
  bool stopAsking = false;
  int32_t reported = 0;
  TKeyBuffer key{};
  SwitchIndex(indexNumber);
  for (int32_t q = 1; q <= slots && continueOn; ++q) {
    ReadRecordInto(q, nullptr, kReadAheadForward);
    if (record_[kRecordStatusOffset] != kRecordDeleted) {
      try {
        BuildKey(record_.data(), key.data());
        if (plainSecondary) {
          InsertKey(key.data(), q);
        } else if (!KeyExists(key.data())) {
          InsertKey(key.data(), q);
        } else if (dropDuplicates) {
          // The record in the lowest slot keeps the key: if slots 2 and 5 hold equal keys, 2 is
          // indexed and 5 is discarded.
          discarded.push_back(q);
        } else {
          RaiseKeyViolation();
        }
      } catch (...) {
        const std::exception_ptr error = std::current_exception();
        const uint16_t code = ErrorCodeOf(error);
        if (!dataLost_.Assigned()) {
          failure = error;
          return false;
        }
        // Once the handler has set stopAsking and let the build go on, later failing records are
        // discarded without another call.
        if (!stopAsking) {
          std::string context;
          if (code == KORVEX_KEYVIOL) {
            try {
              std::rethrow_exception(error);
            } catch (const EKORVEXEngineError& violation) {
              context = violation.ErrorIndexName();
            }
          }
          DoDataLost(code == KORVEX_KEYVIOL ? TDataLostCause::dlKeyViolation : TDataLostCause::dlUnknown,
                     context, continueOn, stopAsking);
        }
        if (!continueOn) {
          failure = error;
          return false;
        }
        // The record stays out of the new index, so it cannot stay in
        // the table: it goes when the build is complete.
        discarded.push_back(q);
      }
    }
    // Multiplied in 64 bits, since q * 100 would overflow 32 bits beyond slot 21,474,836. With 250
    // slots, slot 10 gives 1000 / 250 = 4 percent.
    const int32_t percent = static_cast<int32_t>(int64_t{q} * 100 / slots);
    if (percent >= reported + step) {
      DoProgress(percent);
      reported = percent;
    }
  }
  // The steps need not end on 100: with a step of 30 and 100 slots the loop reports 30, 60 and 90,
  // and this call adds the last one.
  if (reported != 100) DoProgress(100);
  return true;
}

void TDataCursor::RestoreIndexBackup(TDataDirectory* database) {
  // The half-built pages are dropped unwritten; the file comes back whole
  // and the headers and descriptors are read from it. When the copy cannot
  // come back, its error is raised and the backup stays.
  Index().FreeBuffers();
  try {
    Table().RestoreIndexFile(database != nullptr ? *database : *directory_, false, true);
  } catch (...) {
    // The caches are reset on failure too, so that nothing read from the half-built index stays in
    // use.
    ResetTableCaches(true, true, true);
    throw;
  }
  ResetTableCaches(true, true, true);
}

void TDataCursor::DeleteRecordAfterKeyViolation(const uint8_t* record, int indexNumber) {
  // The number comes from the record's own bytes, so the caller must pass a live record as it was
  // read, with its number still in this field.
  const int32_t number =
      static_cast<int32_t>(varnis::platform::DecodeFixed32(record + kRecordNextFreeOffset));
  const int active = index_.Number();
  TKeyBuffer key{};
  try {
    for (int i = 0; i <= Index().GetIndexCount(); ++i) {
      // The new index holds no key of this record. After a duplicate, the same key there belongs
      // to the record that was kept, and deleting it would take that record out of the index.
      if (i == indexNumber) continue;
      SwitchIndex(i);
      BuildKey(record, key.data());
      DeleteKey(key.data());
    }
    TextIndexRemoveRecord(record, number);
  } catch (...) {
    SelectIndexOrOrder(active);
    throw;
  }
  SelectIndexOrOrder(active);
  // The slot is freed last, when the indexes searched above no longer hold a key that leads to it.
  FreeRecordSlot(number);
  DecTableRecordCount();
}

// ---- Deleting indexes -------------------------------------------------------------------------

int TDataCursor::FindIndexByName(std::string_view name, bool trimmed) const {
  // Trimming applies to both names, and case is ignored either way. The search includes the
  // primary index, and an unknown name raises an error, so a returned number is always that of an
  // existing index.
  const std::string wanted = trimmed ? TrimName(name) : std::string(name);
  for (int i = 0; i <= Index().GetIndexCount(); ++i) {
    const std::string own = Index().GetIndexDesc(i).Name();
    if (SameTextIgnoringCase(trimmed ? TrimName(own) : own, wanted)) return i;
  }
  RaiseError(KORVEX_INVALIDINDEXNAME,
             {.database = GetDatabaseName(), .table = GetDisplayName(), .index = name});
}

void TDataCursor::DeleteIndex(std::string_view name) {
  if (IsRemote()) return RemoteDeleteIndex(name);
  CheckExclusive();
  CheckWritable();
  // Looked up before anything changes, so an unknown name leaves the active index as it was.
  const int number = FindIndexByName(name, true);
  // The primary index is active from here on: the numbers of the
  // secondary indexes after the deleted one move down.
  SelectIndexOrOrder(kPrimaryIndexNumber);
  DropIndexAt(number, true, true);
  SelectIndexOrOrder(kPrimaryIndexNumber);
  RebuildFilters();
  SetToBegin();
}

void TDataCursor::DeleteAllIndexes() {
  if (IsRemote()) return RemoteDeleteAllIndexes();
  CheckExclusive();
  CheckWritable();
  SelectIndexOrOrder(kPrimaryIndexNumber);
  // Counts down because a deletion moves the later numbers down. Going up, deleting 1 would turn
  // the old 2 into 1 and the loop would pass over it. The primary index goes last.
  for (int n = Index().GetIndexCount(); n >= 0; --n) DropIndexAt(n, true, true);
  SelectIndexOrOrder(kPrimaryIndexNumber);
  RebuildFilters();
  SetToBegin();
}

void TDataCursor::DropIndexAt(int indexNumber, bool rebuildDefaultPrimary, bool removeDescriptor) {
  // Read before RemoveIndex, which changes what HasDefaultPrimary is asked about; the rebuild at
  // the end still depends on the earlier answer.
  const bool userPrimary = indexNumber == kPrimaryIndexNumber && !Index().HasDefaultPrimary();
  if (indexNumber != kPrimaryIndexNumber || userPrimary) {
    const int32_t root = Index().GetRootPage(indexNumber);
    if (root != 0) {
      const int active = index_.Number();
      SwitchIndex(indexNumber);
      try {
        FreePageTree(root);
      } catch (...) {
        SelectIndexOrOrder(active);
        throw;
      }
      SelectIndexOrOrder(active);
    }
  }
  // The descriptor goes after the pages, because FreePageTree needs the index switched in to read
  // them.
  Index().RemoveIndex(indexNumber, removeDescriptor);
  if (userPrimary && rebuildDefaultPrimary) BuildPrimaryIndex();
}

// ---- The default primary index ----------------------------------------------------------------

void TDataCursor::BuildPrimaryIndex() {
  const int active = index_.Number();
  const int32_t slots = static_cast<int32_t>(Data().UnitCount());
  // The record count is taken anew along with the keys: five slots with one deleted record end
  // with a count of 4.
  SetTableRecordCount(0);
  TKeyBuffer key{};
  try {
    SwitchIndex(kPrimaryIndexNumber);
    for (int32_t q = 1; q <= slots; ++q) {
      ReadRecordInto(q, nullptr, kReadAheadForward);
      if (record_[kRecordStatusOffset] == kRecordDeleted) continue;
      IncTableRecordCount();
      BuildKey(record_.data(), key.data());
      InsertKey(key.data(), q);
    }
  } catch (...) {
    SelectIndexOrOrder(active);
    throw;
  }
  SelectIndexOrOrder(active);
}

void TDataCursor::ResetDefaultIndexes() {
  WriteScope write(*this);
  InstallDefaultIndexes();
}

void TDataCursor::InstallDefaultIndexes() {
  // The descriptor must be in place before the build, which forms its keys by it.
  Index().SetIndexDescriptor(kPrimaryIndexNumber, TIndexDesc::DefaultPrimary());
  BuildPrimaryIndex();
  Index().SetIndexDescriptor(kTextIndexNumber, TIndexDesc::DefaultTextIndex());
  Index().SetHeaderChanged();
  FlushBuffers(true, false, true, true, false);
}

bool TDataCursor::HasDefaultPrimaryIndex() const { return Index().HasDefaultPrimary(); }

uint8_t TDataCursor::GetSecondaryIndexCount() const { return Index().GetIndexCount(); }

void TDataCursor::SetSecondaryIndexCount(uint8_t count) { Index().SetIndexCount(count); }

// Starts at 1, so the primary index's name is not found here, although FindIndexByName accepts it.
bool TDataCursor::IndexExists(std::string_view name) const {
  for (int i = 1; i <= Index().GetIndexCount(); ++i)
    if (SameTextIgnoringCase(Index().GetIndexDesc(i).Name(), name)) return true;
  return false;
}

void TDataCursor::ReplaceIndexDescriptor(int indexNumber, const TIndexDesc& definition) {
  Index().SetIndexDescriptor(indexNumber, definition);
  // The cursor works with details loaded from the descriptor, so a change to the active index's
  // descriptor has to be loaded again.
  if (indexNumber == index_.Number()) LoadActiveIndexInfo();
}

void TDataCursor::UpdateIndexFields(int indexNumber, const TIndexDesc& definition) {
  Index().SetIndexNameAndFields(indexNumber, definition);
  if (indexNumber == index_.Number()) LoadActiveIndexInfo();
}

// ---- The active index --------------------------------------------------------------------------

void TDataCursor::LoadActiveIndexInfo() {
  if (index_.IsPhysicalOrder()) {
    index_.Clear();
    return;
  }
  SwitchIndex(index_.Number());
}

void TDataCursor::SelectIndexOrOrder(int indexNumber) {
  // The key list belongs to the index it was built for (whose number may
  // have moved); physical order makes the cursor filtered.
  keyList_.clear();
  keyListIndex_ = -1;
  if (indexNumber != kNoIndexNumber) {
    SelectIndex(indexNumber);
    UpdateFilteredState();
    return;
  }
  index_.Clear();
  UpdateFilteredState();
  ClearRangeState();
  // Physical order has no tree path to follow, so the position starts on a new page copy at depth
  // 0.
  position_.page = NewPageCopy();
  position_.pos = 0;
  position_.seq = 0;
  depth_ = 0;
}

void TDataCursor::ClearRangeState() {
  rangeActive_ = false;
  rangeStart_.fill(0);
  rangeEnd_.fill(0);
}

void TDataCursor::SetActiveIndex(int indexNumber) {
  if (indexNumber == index_.Number()) return;
  if (IsRemote()) return RemoteSelectIndex(indexNumber);
  ReadScope read(*this);
  ClearRangeState();
  // Read inside the bracket, whose start may reposition the cursor, and before the switch, after
  // which the position belongs to another order. Reposition then works from this number, so the
  // cursor can stay on its record.
  const int32_t current = GetPhysicalRecNo();
  SelectIndexOrOrder(indexNumber);
  physicalRecord_ = current;
  RebuildFilters();
  Reposition();
}

void TDataCursor::SetIndexName(std::string_view name) {
  // In physical order no index is active, so the name is not compared and the selection always
  // goes ahead.
  if (!index_.IsPhysicalOrder() && SameTextIgnoringCase(name, index_.Name())) return;
  if (IsRemote()) return RemoteSelectIndex(FindIndexByName(name, false));
  // Raises for an unknown name before the bracket is taken and the range cleared.
  const int number = FindIndexByName(name, false);
  ReadScope read(*this);
  ClearRangeState();
  const int32_t current = GetPhysicalRecNo();
  SelectIndexOrOrder(number);
  physicalRecord_ = current;
  RebuildFilters();
  Reposition();
}

}  // namespace korvex
