// The cursor as an object of its database: creation, names, opening and
// closing, guards, callbacks, field descriptors and the small services on
// the open table.
#include <algorithm>
#include <cstring>

#include "engine/core/data_cursor.h"
#include "engine/core/data_table.h"
#include "engine/core/database.h"
#include "engine/core/engine.h"
#include "engine/core/session.h"
#include "engine/core/table_file_header.h"
#include "engine/support/engine_error.h"
#include "platform/core/byte_codec.h"

namespace korvex {

namespace {

// Takes a cursor from creation to the open state and back, and holds the guards, callbacks and
// size queries used in between. OpenCursor gets a table from the directory or takes the attached
// one, copies its field descriptors, sizes the record buffers from them, then selects an index,
// rebuilds the filters and goes to the beginning. CloseCursor takes this down again, and both a
// failed open and the destructor go through it. A cursor opened through a directory has shared_
// and table_ on the same table, while one constructed over a CursorTable sets table_ alone. Remote
// cursors branch off early to their own open and close calls.
constexpr size_t kFieldNameMax = 60;
constexpr size_t kOriginTextMax = 100;

std::string FieldName(const TFieldDesc& desc) {
  return DecodeShortText(&desc.Bytes()[kFieldDescNameOffset], kFieldNameMax);
}

int16_t FieldNumber(const TFieldDesc& desc) {
  return static_cast<int16_t>(varnis::platform::DecodeFixed16(&desc.Bytes()[kFieldDescNumberOffset]));
}

// Only the first byte is tested: nonzero counts as text, and nothing is decoded.
bool HasText(const TFieldDesc& desc, size_t offset) { return desc.Bytes()[offset] != 0; }

bool IsComputed(const TFieldDesc& desc) { return desc.Bytes()[kFieldDescComputedOffset] != 0; }

}  // namespace

// ---- Creation and names --------------------------------------------------------------

TDataCursor::TDataCursor(TDataDirectory& database, bool handleLater) : directory_(&database) {
  // With handleLater no remote cursor is created here, and remoteHandle_ is left for later code to
  // fill.
  if (database.IsRemote() && !handleLater) remoteHandle_ = CreateRemoteCursor(database);
  stopWords_.SetLocaleID(0);
  directory_->AddCursor(this);
}

// The cursor is open from birth and is given neither a directory nor a shared table. CloseCursor
// therefore returns at once for it, Shared() raises, and the destructor leaves the table alone, so
// the table must outlive the cursor.
TDataCursor::TDataCursor(CursorTable& table) : table_(&table) {
  open_ = true;
  localeId_ = Data().GetLocaleID();
  // The descriptors come first because they set recordSize_, from which PrepareOpenState sizes the
  // record buffers.
  InstallFieldDescriptors();
  PrepareOpenState();
  SaveChangeCounters();
  SelectIndex(kPrimaryIndexNumber);
  ComputeRangeBounds();
  SetToBegin();
}

TDataCursor::~TDataCursor() {
  if (directory_ != nullptr) {
    try {
      // Must run while directory_ still knows the cursor: ReleaseTable hands the table back
      // through it.
      CloseCursor(true);
    } catch (...) {
      // Closing ends in the closed state whatever failed; a destructor
      // cannot report it.
    }
    directory_->RemoveCursor(this);
    if (IsRemote()) FreeRemoteCursor();
  }
}

TDataSession& TDataCursor::GetSession() const {
  if (directory_ == nullptr) RaiseTableError(KORVEX_REMOTEUNKNOWN, "The cursor has no database");
  return directory_->Session();
}

// A cursor without a directory counts as local.
bool TDataCursor::IsRemote() const { return directory_ != nullptr && directory_->IsRemote(); }

void TDataCursor::RequireLocal() const {
  if (IsRemote()) RaiseTableError(KORVEX_REMOTEUNKNOWN, "The operation has no remote form");
}

std::string TDataCursor::GetDatabaseName() const {
  if (directory_ != nullptr) return directory_->GetDisplayName();
  return table_ != nullptr ? table_->DatabaseName() : std::string();
}

uint16_t TDataCursor::GetProgressStep() const { return GetSession().GetProgressStep(); }

namespace {

std::string CursorTableName(TDataDirectory* directory, std::string_view name) {
  // Without a directory there is no engine to ask for its extension, so ".dat" stands in.
  const std::string extension = directory != nullptr ? directory->Engine().TableDataExtension : ".dat";
  return TableKey(name, extension);
}

}  // namespace

void TDataCursor::SetTableName(std::string_view name) {
  // OpenCursor looks the table up by this name, so it may not change under an open table.
  CheckClosed();
  std::string key = CursorTableName(directory_, name);
  if (key != tableName_) tableName_ = std::move(key);
}

void TDataCursor::SetDisplayName(std::string_view name) {
  // Unlike the table name, this may be set at any time, since it serves for messages and display
  // and does not choose the files.
  displayName_ = CursorTableName(directory_, name);
}

std::string TDataCursor::GetDisplayName() const {
  // The order is the display name, the cursor's table name, then the table's own display name.
  // With none of them the result is empty.
  if (!displayName_.empty()) return displayName_;
  if (!tableName_.empty() || table_ == nullptr) return tableName_;
  return table_->DisplayName();
}

// ---- Guards -------------------------------------------------------------------------------

void TDataCursor::RaiseTableError(uint16_t code, std::string_view context) const {
  // Code 0 means no error and returns normally, so control comes back to the caller in that case.
  if (code == 0) return;
  const std::string table = GetDisplayName();
  const std::string database = GetDatabaseName();
  RaiseError(code, {.database = database, .table = table, .message = context});
}

void TDataCursor::CheckClosed() const {
  if (open_) RaiseTableError(KORVEX_TABLEOPEN);
}

void TDataCursor::CheckExclusive() const {
  // Tests the mode the cursor was given, not the state of the table, so it also works before the
  // table is opened, as in OptimizeTable.
  if (!Modes.Exclusive) RaiseTableError(KORVEX_NEEDEXCLACCESS);
}

void TDataCursor::CheckWritable() const {
  if (IsReadOnly()) RaiseTableError(KORVEX_OSEACCES);
}

void TDataCursor::CommitPendingTransaction() {
  if (directory_ == nullptr) return;
  // Only a result cursor that is not also a query cursor skips the commit.
  if (!Modes.ResultCursor || Modes.QueryCursor) directory_->CommitIfActive();
}

bool TDataCursor::NeedsNoLocks() const {
  // Each case is enough alone: exclusive use, a table opened read-only, or no shared table at all,
  // as with a cursor over a CursorTable.
  return Modes.Exclusive || readOnlyByTable_ || shared_ == nullptr;
}

TDataTable& TDataCursor::Table() const { return Shared(); }

TDataTable& TDataCursor::Shared() const {
  // Other operations call Shared() just for this test, as their check that the cursor is open on a
  // shared table.
  if (shared_ == nullptr) RaiseTableError(KORVEX_TABLEOPEN, "The cursor has no shared table");
  return *shared_;
}

// ---- Opening and closing --------------------------------------------------------------

void TDataCursor::AttachTable(TDataTable& table) {
  CheckClosed();
  // Only remembered here. OpenCursor uses it when called with tableAttached, and at close it goes
  // to the directory's CloseTable like a table opened by name.
  attached_ = &table;
}

void TDataCursor::OpenCursor(bool inRequest, bool tableAttached) {
  // Opening an open cursor does nothing and ignores the arguments, whereas CheckClosed would
  // raise.
  if (open_) return;
  if (directory_ == nullptr) RaiseTableError(KORVEX_TABLEOPEN);
  if (IsRemote()) return OpenRemoteCursor(inRequest);
  try {
    fields_.clear();
    index_.Clear();
    if (tableAttached) {
      if (attached_ == nullptr) RaiseTableError(KORVEX_TABLEOPEN, "No table is attached to the cursor");
      shared_ = attached_;
    } else {
      // Tables opened for repair and the work tables of an alteration are opened with this flag
      // off.
      const bool checks = !Modes.OpenForRepair && !Modes.AlterationWorkTable;
      shared_ = &directory_->OpenTable(tableName_, GetDisplayName(), checks, Modes.PrivateWorkTable,
                                       Modes.QueryCursor, Modes.ResultCursor, Modes.TemporaryFiles,
                                       Modes.Exclusive, Modes.OpenForRepair);
    }
    attached_ = nullptr;
    table_ = shared_;
    // Set as soon as the table is held: CloseCursor does nothing while open_ is false, so a
    // failure in a later step could not release the table otherwise.
    open_ = true;
    readOnlyByTable_ = shared_->ReadOnly;
    localeId_ = Data().GetLocaleID();
    stopWords_.SetLocaleID(localeId_);
    // The baseline against which ChangedSinceSaved later compares the change counters.
    SaveChangeCounters();
    InstallFieldDescriptors();
    PrepareOpenState();
    // The range starts as the whole table. GetRecNo computes seq - firstRange_ + 1, so with 1 here
    // an entry of sequence 7 is record number 7.
    firstRange_ = 1;
    lastRange_ = GetTableRecordCount();
    // A repair finds and rebuilds the indexes itself, after its backup.
    if (!readOnlyByTable_ && !Modes.OpenForRepair && PrimaryIndexNeedsRebuild()) RebuildIndexesAfterRecreation();
    // A repair gets descriptors and buffers but no selected index, no filters and no position on a
    // record.
    if (Modes.OpenForRepair) return;
    // Query cursors start in physical record order.
    SelectIndexOrOrder(Modes.QueryCursor ? kNoIndexNumber : kPrimaryIndexNumber);
    // Comes before the move, because navigation on a filtered cursor tests each entry against the
    // combined bitmap.
    RebuildFilters();
    SetToBegin();
  } catch (...) {
    try {
      // Has no effect if the failure came before open_ was set. An error from the close itself is
      // dropped so that the one from opening reaches the caller.
      CloseCursor(true);
    } catch (...) {
    }
    throw;
  }
}

// A missing index file was made anew with the default primary and text
// index only; its primary index gets a key for every live record. A
// rebuild that fails part-way empties the index file again (written, so
// that no half-built tree stays in the file or the cache); the next open
// finds the default primary index without keys while the table has
// records, and builds it anew.
bool TDataCursor::PrimaryIndexNeedsRebuild() {
  if (shared_->IndexRecreated()) return true;
  // With the default primary index and root page 0, a table of 500 records needs the rebuild,
  // while an empty one does not: having no keys is correct there.
  return Index().HasDefaultPrimary() && Index().GetRootPage(kPrimaryIndexNumber) == 0 &&
         Data().GetRecordCount() > 0;
}

void TDataCursor::RebuildIndexesAfterRecreation() {
  // The scope lasts to the end of the function, so the test of the root page, the rebuild and the
  // clean-up after a failure all run inside it.
  WriteScope write(*this);
  SwitchIndex(kPrimaryIndexNumber);
  if (Index().GetRootPage(kPrimaryIndexNumber) != 0) return;  // another cursor built it
  try {
    InstallDefaultIndexes();
  } catch (...) {
    try {
      // The inner try keeps an error of the clean-up from replacing the one that stopped the
      // rebuild, which is rethrown below.
      shared_->EmptyIndexFile();
      shared_->WriteChanges(false, false, false, false, true);
    } catch (...) {
      // The file stays as the failure left it; its header was not written.
    }
    throw;
  }
}

void TDataCursor::PrepareOpenState() {
  // Already includes the computed fields, so each buffer has room for their values behind the
  // stored record.
  const size_t size = recordSize_;
  record_.assign(size, 0);
  beforeImage_.assign(size, 0);
  newImage_.assign(size, 0);
  workRecord_.assign(size, 0);
  // A placeholder position on a fresh page copy. It stands on no record until the first move
  // replaces it.
  position_.page = NewPageCopy();
  position_.pos = 1;
  position_.seq = 1;
  depth_ = 0;
  rangeActive_ = false;
  rangeStart_.fill(0);
  rangeEnd_.fill(0);
  bof_ = eof_ = false;
  physicalRecord_ = 0;
}

void TDataCursor::ClearOpenState() {
  rangeActive_ = false;
  rangeStart_.fill(0);
  rangeEnd_.fill(0);
  record_.clear();
  beforeImage_.clear();
  newImage_.clear();
  workRecord_.clear();
  position_ = Spot{};
  DropAllFilters();
  combined_.SetBufferSize(0);
  rangeBitmap_.SetBufferSize(0);
  visibleCount_ = 0;
  liveSetKnown_ = false;
  pool_.pages.clear();
  physicalRecord_ = 0;
  firstRange_ = lastRange_ = 0;
  depth_ = 0;
  // Both flags at once mean that there is no record to stand on, the same state SetNotFound
  // leaves.
  bof_ = eof_ = true;
}

void TDataCursor::CloseCursor(bool release) {
  if (!open_ || directory_ == nullptr) return;
  std::exception_ptr failure;
  // Runs one part of the close and holds back its error, so that the later parts still run. Only
  // the first error is kept.
  const auto step = [&failure](auto&& action) {
    try {
      action();
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  };
  step([this] { FreeCachedUpdatesCopy(); });
  FreeAllBlobs(true, /*noRequest=*/IsRemote());  // the server's close frees its own
  // The parameters are written while the table is still attached and before the word lists and
  // character sets are cleared below; later there would be nothing left to save.
  step([this] {
    if (IsRemote()) return CloseRemoteCursor();  // the server's cursor closes; never raises
    if (paramsDirty_ && !IsReadOnly()) SaveTextIndexParams();
  });
  ClearOpenState();
  paramsLoaded_ = paramsDirty_ = false;
  stopWords_.Clear();
  spaceChars_.reset();
  includeChars_.reset();
  step([this, release] { ReleaseTable(release); });
  FreeFieldDescriptors();
  // Progress, log and data loss callbacks end with the open state, so a cursor that is opened
  // again needs them set anew.
  ClearCallbacks();
  open_ = false;
  // Rethrown only after open_ is false: a caller that gets the error still has a closed cursor,
  // and a second close returns at once.
  if (failure) std::rethrow_exception(failure);
}

void TDataCursor::ReleaseTable(bool release) {
  TDataTable* table = shared_;
  // The pointers are cleared before the table is handed back, so an error in CloseTable leaves no
  // reference to it in the cursor.
  shared_ = nullptr;
  table_ = nullptr;
  readOnlyByTable_ = false;
  if (table == nullptr) return;
  directory_->CloseTable(*table, /*discard=*/release, Modes.PrivateWorkTable, Modes.QueryCursor,
                         Modes.ResultCursor);
}

void TDataCursor::Refresh() {
  if (IsRemote()) return RefreshRemote();
  // No record is read between the two calls; whatever is refreshed comes from beginning and ending
  // the strict read.
  BeginStrictRead();
  EndRead();
}

void TDataCursor::Resync() { Resynchronise(); }

// ---- Callbacks ---------------------------------------------------------------------------

void TDataCursor::SetSteppedProgressCallback(void* context, TSteppedProgressRoutine routine) {
  steppedProgress_ = {context, routine};
}
void TDataCursor::SetLogCallback(void* context, TLogRoutine routine) { log_ = {context, routine}; }
void TDataCursor::ClearCallbacks() {
  steppedProgress_ = {};
  log_ = {};
  progress_ = {};
  dataLost_ = {};
}
void TDataCursor::SetProgressCallback(void* context, TProgressRoutine routine) {
  progress_ = {context, routine};
}
void TDataCursor::SetDataLostCallback(void* context, TDataLostRoutine routine) {
  dataLost_ = {context, routine};
}
void TDataCursor::SetStreamLoadErrorCallback(void* context, TStreamLoadErrorRoutine routine) {
  streamLoadError_ = {context, routine};
}

void TDataCursor::DoSteppedProgress(const std::string& step, int32_t percent) {
  if (steppedProgress_.Assigned()) steppedProgress_.Proc(steppedProgress_.Context, step, percent);
}

void TDataCursor::DoLog(const std::string& text) {
  if (log_.Assigned()) log_.Proc(log_.Context, text);
}

void TDataCursor::DoProgress(int32_t percent) {
  if (progress_.Assigned()) progress_.Proc(progress_.Context, percent);
}

void TDataCursor::DoDataLost(TDataLostCause cause, const std::string& text, bool& continueOn,
                             bool& stopAsking) {
  // Without a callback both flags keep the values they came with, so the caller must set its
  // defaults beforehand.
  if (dataLost_.Assigned()) dataLost_.Proc(dataLost_.Context, cause, text, continueOn, stopAsking);
}

void TDataCursor::AskStreamLoadError(int32_t recordNumber, const uint8_t* newValues, uint8_t& answer,
                                     bool retried, uint8_t kind, const std::exception* error,
                                     uint8_t* oldValues) {
  // Stays the answer when no callback is assigned or when the callback does not touch it.
  answer = 0;
  if (!streamLoadError_.Assigned()) return;
  streamLoadError_.Proc(streamLoadError_.Context, recordNumber, recordSize_, newValues, oldValues, error, kind,
                        retried, answer);
  if (oldValues != nullptr) ReleaseRecordBlobRefs(oldValues, false);
}

void TDataCursor::SetCallbackThread(void* thread) {
  // Replaces the context and keeps the routine, so this fits only callbacks whose routine expects
  // a thread as its context.
  if (steppedProgress_.Assigned()) steppedProgress_.Context = thread;
  if (log_.Assigned()) log_.Context = thread;
  if (progress_.Assigned()) progress_.Context = thread;
  if (dataLost_.Assigned()) dataLost_.Context = thread;
}

void TDataCursor::FreeCachedUpdatesCopy() {
  if (!cachedCopy_) return;
  // Ownership moves to the local first, so cachedCopy_ is empty even if the close raises, and the
  // copy is destroyed on the way out.
  std::unique_ptr<TDataCursor> copy = std::move(cachedCopy_);
  copy->CloseCursor(true);
}

// ---- Small table services -----------------------------------------------------------------

int32_t TDataCursor::BlocksForBlobSize(int64_t size, int64_t covered) const {
  // An empty blob, or one already covered, still counts as one block.
  if (size == 0 || covered >= size) return 1;
  const int64_t part = static_cast<int64_t>(GetBlobBlockDataSize());
  // Also keeps the division below from dividing by zero.
  if (part <= 0) RaiseTableError(KORVEX_HEADERCORRUPT);
  // Rounds up what is not yet covered. With 500 data bytes in a block, size 1200 and covered 0
  // give 1699 / 500 = 3 blocks, and covered 200 gives 1499 / 500 = 2.
  return static_cast<int32_t>((size - covered + part - 1) / part);
}

int32_t TDataCursor::GetBlobReadAheadCount(int32_t fileLimit) const {
  return std::min(blobReadAhead_, fileLimit);
}

int32_t TDataCursor::GetLastRecordID() const { return Data().GetLastRecordID(); }
void TDataCursor::SetLastRecordID(int32_t id) { Data().SetLastRecordID(id); }
int32_t TDataCursor::NextRecordID() { return Data().NextRecordID(); }
void TDataCursor::SetLastAutoInc(int32_t value) { Data().SetLastAutoInc(value); }
int32_t TDataCursor::GetFreeRecord() const { return Data().NextFreeRecord(); }
void TDataCursor::SetFreeRecord(int32_t record) { Data().SetFirstFreeRecord(record); }
int32_t TDataCursor::GetLastAutoInc() const { return Data().GetLastAutoInc(); }
uint32_t TDataCursor::GetBlobBlockSize() const { return Data().GetBlobBlockSize(); }
uint32_t TDataCursor::GetIndexPageSize() const { return Data().GetIndexPageSize(); }
uint16_t TDataCursor::GetUserMajorVersion() const { return Data().GetUserMajorVersion(); }
uint16_t TDataCursor::GetUserMinorVersion() const { return Data().GetUserMinorVersion(); }

uint64_t TDataCursor::GetDataFileSize() {
  // A negative size is raised to 0 before the cast, which would otherwise turn -1 into a huge
  // unsigned number.
  return open_ ? static_cast<uint64_t>(std::max<int64_t>(0, Data().GetSize())) : 0;
}

uint64_t TDataCursor::GetIndexFileSize() {
  return open_ ? static_cast<uint64_t>(std::max<int64_t>(0, Index().GetSize())) : 0;
}

uint64_t TDataCursor::GetBlobFileSize() {
  // BlobFile() is asked only of a shared table with blob fields; other cursors report 0.
  if (!open_ || shared_ == nullptr || !shared_->HasBlobFields()) return 0;
  return static_cast<uint64_t>(std::max<int64_t>(0, shared_->BlobFile().GetSize()));
}

uint64_t TDataCursor::GetTableSize() {
  if (!open_) return 0;
  if (IsRemote()) return RemoteTableSize();
  return GetDataFileSize() + GetIndexFileSize() + GetBlobFileSize();
}

// ---- Field descriptors ------------------------------------------------------------------

void TDataCursor::InstallFieldDescriptors() {
  TDataFile& data = Data();
  const int count = data.GetFieldCount();
  fields_.clear();
  fields_.reserve(static_cast<size_t>(count));
  // Reset because one matching field is enough to set a flag below, and values from an earlier
  // open must not linger.
  hasAutoInc_ = hasChecks_ = hasDefaults_ = hasComputed_ = false;
  for (int position = 1; position <= count; ++position) {
    const TFieldDesc* desc = data.GetFieldDesc(position);
    if (desc == nullptr) RaiseTableError(KORVEX_HEADERCORRUPT);
    // A copy, so that the origin items and record offsets written later do not change the data
    // file's own descriptors.
    fields_.push_back(*desc);
    const TFieldDesc& field = fields_.back();
    if (field.Type() == kFieldInteger && field.Subtype() == kSubtypeAutoInc) hasAutoInc_ = true;
    if (field.Bytes()[kFieldDescRequiredOffset] != 0 || HasText(field, kFieldDescMinimumOffset) ||
        HasText(field, kFieldDescMaximumOffset))
      hasChecks_ = true;
    if (HasText(field, kFieldDescDefaultOffset)) hasDefaults_ = true;
    if (IsComputed(field)) hasComputed_ = true;
  }
  // The stored size only; the next call extends it by the computed fields.
  recordSize_ = data.RecordSize();
  QualifyFieldDescriptors();
}

void TDataCursor::QualifyFieldDescriptors() {
  const std::string table = tableName_.empty() && table_ != nullptr ? table_->DisplayName() : tableName_;
  std::string database;
  if (directory_ != nullptr)
    database = directory_->Session().IsServerSession() ? directory_->Name() : directory_->Directory();
  // Kept in 32 bits so that the sum can be compared with the limit before it is narrowed to 16
  // bits.
  uint32_t size = recordSize_;
  for (TFieldDesc& field : fields_) {
    uint8_t* bytes = field.Bytes().data();
    // A result cursor that is not a query cursor keeps the origin texts its descriptors already
    // carry.
    if (!Modes.ResultCursor || Modes.QueryCursor) {
      const std::string origin = (table + "." + FieldName(field)).substr(0, kOriginTextMax);
      EncodeShortText(bytes + kFieldDescOriginOffset, kOriginTextMax, origin);
      EncodeShortText(bytes + kFieldDescOriginDatabaseOffset, kOriginTextMax,
                      std::string_view(database).substr(0, kOriginTextMax));
    }
    varnis::platform::EncodeFixed16(bytes + kFieldDescOriginNumberOffset,
                                    static_cast<uint16_t>(FieldNumber(field)));
    if (IsComputed(field)) {
      // A computed value lives behind the stored record.
      if (size + 1u + field.StorageSize() > kMaxRecordSize) RaiseTableError(KORVEX_RECTOOBIG);
      varnis::platform::EncodeFixed16(bytes + kFieldDescRecordOffsetOffset, static_cast<uint16_t>(size));
      // A value takes one leading byte, zero for NULL, and then its storage. From a stored size of
      // 100, computed fields of 4 and 20 bytes lie at offsets 100 and 105, and the record ends at
      // 126.
      size += 1u + field.StorageSize();
    }
  }
  recordSize_ = static_cast<uint16_t>(size);
}

void TDataCursor::FreeFieldDescriptors() {
  fields_.clear();
  computedExpressions_.clear();
  computedValues_.clear();
  // With size 0, ClearRecordBuffer on a closed cursor writes nothing.
  recordSize_ = 0;
  hasAutoInc_ = hasChecks_ = hasDefaults_ = hasComputed_ = false;
}

void TDataCursor::ClearRecordBuffer(uint8_t* buffer) const {
  // The buffer must hold the full recordSize_, computed values included, not just the stored
  // record.
  if (buffer != nullptr) std::memset(buffer, 0, recordSize_);
}

}  // namespace korvex
