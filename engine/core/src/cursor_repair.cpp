// Verification and repair of a whole table through an exclusive cursor.
//
// One run opens the table without its consistency checks, then:
// 1. the headers of the three files (their own Repair operations);
// 2. the text-index parameters;
// 3. one pass over the physical records: RecordID, RecordHash, the index
//    and text-index entries of the record, the largest auto-increment
//    value, the BLOB chains (deleted records are linked into a new free
//    list and have only their BLOBs checked), and everything a read of the
//    record would trip over: the bytes after the text of each text field
//    (keys are built from the text alone) and the value of each BLOB,
//    read and, when its field is compressed, decompressed as a read does
//    it;
// 4. the index trees against the number of live records;
// 5. the index rebuild when anything did not match;
// 6. the counters of the data header.
// Verification works on copies of the records and changes no cached unit,
// so nothing is written. Repair writes a record back only when it changed
// it, and before it touches anything it copies the three files to the
// table's backup names. What comes from the files is data: no value in
// them stops the process; each defect is a finding or an error of one
// record.
//
// Not found: damage to the contents of an uncompressed BLOB. Its blocks
// carry no checksum, so any bytes within a sound chain are a valid value.
//
// An index file that could not be opened (missing or unreadable) is left
// closed by the open: a verification reports the indexes as invalid
// without reading them; a repair makes the file anew after the backup,
// keeping the index descriptors that are still whole in it, and rebuilds.
//
// RecordIDs: a record whose id is 0 or was seen already gets a new one. The
// new id is never one of the ids seen so far, and the counter it comes from
// is first raised above every id still ahead in the file, so that a counter
// that is too low cannot hand out the id of a later record.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <unordered_set>

#include "engine/core/compressed_stream.h"
#include "engine/core/data_cursor.h"
#include "engine/core/data_table.h"
#include "engine/core/database.h"
#include "engine/core/engine.h"
#include "engine/core/file_registry.h"
#include "engine/core/list_orders.h"
#include "engine/core/src/cursor_internal.h"
#include "engine/core/src/cursor_record_fields.h"
#include "engine/support/engine_error.h"
#include "engine/support/index_key.h"
#include "engine/support/number_helpers.h"
#include "engine/support/value_convert.h"
#include "platform/core/byte_codec.h"
#include "platform/core/clock.h"
#include "platform/core/format_settings.h"

namespace korvex {

using varnis::platform::DecodeFixed32;
using varnis::platform::EncodeFixed32;

namespace {

constexpr std::string_view kFixed = ", error fixed";
constexpr int32_t kLargestInteger = std::numeric_limits<int32_t>::max();

std::string TimeText() {
  return varnis::platform::FormatDateTime("ddddd tt", varnis::platform::CurrentClock().Now());
}

std::string ErrorText(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
  }
  return "Unknown error";
}

// " (logical record ID of <id>)" and its repair form.
std::string LogicalId(int32_t id, bool verifyOnly) {
  const std::string text = " (logical record ID of " + std::to_string(id) + ")";
  return verifyOnly ? text : text + std::string(kFixed);
}

int32_t FieldI32(const uint8_t* record, const TFieldDesc& field, size_t at) {
  return static_cast<int32_t>(DecodeFixed32(record + recordfields::Offset(field) + at));
}

// The records of the header's count that the file holds: a verification
// keeps a damaged count (reported by the header check) and reads no record
// beyond the file.
int32_t RecordsHeld(int32_t headerCount, TDataFile& data) {
  return static_cast<int32_t>(std::min<int64_t>(headerCount, data.CheckUnitAlignment([] { return false; })));
}

}  // namespace

// The state of one run.
struct TDataCursor::RepairRun {
  bool verifyOnly = true;
  bool adoptBlobIds = false;
  bool forceRebuild = false;
  bool result = true;
  // The indexes are believed to match the records.
  bool indexesMatch = true;
  int32_t startLastId = 0;
  int32_t nextId = 0;
  bool idFloorKnown = false;
  bool idCounterRaised = false;
  int32_t highestId = 0;
  int32_t highestAutoInc = 0;
  int32_t liveCount = 0;
  int32_t lastPercent = 0;
  int32_t step = 1;
  std::vector<const TFieldDesc*> blobFields;
  std::vector<const TFieldDesc*> autoIncFields;
  // Text fields of one byte per character.
  std::vector<const TFieldDesc*> textFields;
  // The size of the run's record copies: the record and every field the
  // descriptors describe. A verification keeps damaged descriptors as they
  // are, so a field may lie past the record; its bytes then read as zeros
  // of the copy, never outside it.
  size_t recordExtent = 0;
};

// ---- Entry ---------------------------------------------------------------------------------

bool TDataCursor::RepairTable(bool verifyOnly, bool adoptBlobIds, bool forceIndexRebuild, bool statusWanted,
                              bool logWanted) {
  if (IsRemote()) return RemoteRepairTable(verifyOnly, adoptBlobIds, forceIndexRebuild, statusWanted, logWanted);
  // The two flags tell a server which callbacks to forward; locally the
  // callbacks are called whenever they are assigned.
  (void)statusWanted;
  (void)logWanted;
  CommitPendingTransaction();
  CheckClosed();
  CheckExclusive();
  if (!verifyOnly) CheckWritable();
  RequireLocal();

  RepairRun run;
  run.verifyOnly = verifyOnly;
  run.adoptBlobIds = adoptBlobIds;
  // A verification rebuilds nothing: it checks the indexes whatever it is
  // told, so that it never reports indexes it did not look at.
  run.forceRebuild = forceIndexRebuild && !verifyOnly;
  run.step = std::max<int32_t>(GetProgressStep(), 1);
  Modes.OpenForRepair = true;
  try {
    OpenCursor();
    if (!verifyOnly) CheckWritable();
    RunRepair(run);
  } catch (...) {
    repairRecordIds_.clear();
    try {
      CloseCursor(true);
    } catch (...) {
    }
    Modes.OpenForRepair = false;
    throw;
  }
  repairRecordIds_.clear();
  Modes.OpenForRepair = false;
  CloseCursor(true);
  return run.result;
}

void TDataCursor::RunRepair(RepairRun& run) {
  const bool verifyOnly = run.verifyOnly;
  const std::string name = GetDisplayName();
  DoLog((verifyOnly ? "Verification of table " : "Repair of table ") + name + " " + "started at " + TimeText());
  if (!verifyOnly) BackupFilesForRepair();
  const bool indexFileDamaged = Shared().IndexFileDamaged();
  if (indexFileDamaged && !verifyOnly) Shared().RecreateIndexFileForRepair();

  // Headers.
  const std::string headers = verifyOnly ? "Verifying headers" : "Repairing headers";
  DoSteppedProgress(headers, 0);
  bool indexSound = true;
  // The index order depends on the locale: with a locale replaced, or one
  // that is not there, the trees cannot be trusted.
  const bool localeUsable = Data().HasUsableLocale();
  run.result = CheckFileHeaders(verifyOnly, indexSound) && !indexFileDamaged;
  run.indexesMatch = indexSound && !indexFileDamaged && localeUsable;
  if (localeId_ != Data().GetLocaleID()) {
    localeId_ = Data().GetLocaleID();
    stopWords_.SetLocaleID(localeId_);
  }
  if (!verifyOnly) {
    // The corrected descriptors and sizes are the ones the records are
    // read with from here on.
    InstallFieldDescriptors();
    PrepareOpenState();
  }

  // Text-index parameters; a verification checks no record against an
  // index file it could not open, and so needs none.
  if (!indexFileDamaged || !verifyOnly) {
    try {
      paramsLoaded_ = false;
      LoadTextIndexParams();
    } catch (...) {
      TLocaleStringList stopWords;
      stopWords.SetLocaleID(localeId_);
      CharSet spaceChars;
      CharSet includeChars;
      GetDefaultTextIndexParams(stopWords, spaceChars, includeChars);
      DoLog("Invalid or corrupt text indexing parameters in index" + (verifyOnly ? "" : std::string(kFixed)));
      // A repair writes them with the rebuilt indexes; a verification only
      // checks the records with them.
      SetTextIndexParams(stopWords, spaceChars, includeChars);
      paramsDirty_ = !verifyOnly;
      run.indexesMatch = false;
    }
  }
  DoSteppedProgress(headers, 100);
  SelectIndexOrOrder(kNoIndexNumber);

  // The records.
  TDataFile& data = Data();
  for (int position = 1; position <= data.GetFieldCount(); ++position) {
    const TFieldDesc* field = data.GetFieldDesc(position);
    if (field == nullptr) continue;
    if (field->Type() == kFieldBlob) run.blobFields.push_back(field);
    if (recordfields::IsAutoInc(*field)) run.autoIncFields.push_back(field);
    if (field->Type() == kFieldString && field->Subtype() != kSubtypeWideText) run.textFields.push_back(field);
  }
  if (!HasBlobFile()) run.blobFields.clear();
  run.recordExtent = RecordSize();
  const auto reach = [&run](const TFieldDesc& field) {
    run.recordExtent = std::max<size_t>(run.recordExtent, size_t{recordfields::Offset(field)} + 1 + field.StorageSize());
  };
  for (int position = 1; position <= data.GetFieldCount(); ++position)
    if (const TFieldDesc* field = data.GetFieldDesc(position)) reach(*field);
  for (const TFieldDesc& field : fields_) reach(field);
  run.startLastId = GetLastRecordID();
  run.nextId = run.startLastId;
  const int32_t count = RecordsHeld(GetPhysicalRecordCount(), data);
  repairRecordIds_.clear();
  repairRecordIds_.reserve(static_cast<size_t>(count));
  const std::string records =
      verifyOnly ? "Verifying record, index, and BLOB data" : "Repairing record, index, and BLOB data";
  std::vector<uint8_t> record;
  for (int32_t n = 1; n <= count; ++n) {
    CheckRepairRecord(run, n, record);
    ReportRepairStatus(run, records, n, count);
  }
  FinishRepairStatus(run, records);

  if (run.indexesMatch && !run.forceRebuild) CheckIndexTrees(run);

  if (run.forceRebuild || !run.indexesMatch) {
    if (verifyOnly) {
      DoLog("Indexes do not match record data and are invalid");
    } else {
      if (!run.forceRebuild) DoLog("Indexes do not match record data and are invalid, starting to fix indexes");
      RebuildIndexesForRepair(run);
      if (!run.forceRebuild) DoLog("Invalid indexes fixed");
    }
    if (!run.forceRebuild) run.result = false;
  }

  CheckRepairCounters(run);
  DoLog((verifyOnly ? "Verification of table " : "Repair of table ") + name + " " + "completed at " + TimeText());
}

// ---- Headers ----------------------------------------------------------------------------------

bool TDataCursor::CheckFileHeaders(bool verifyOnly, bool& indexSound) {
  const TRepairLog log = [this](std::string_view message) { DoLog(std::string(message)); };
  const TDataTable::TRepairResults results = Shared().RepairFiles(log, verifyOnly);
  indexSound = results.Index;
  return results.Data && results.Index && results.Blob;
}

void TDataCursor::BackupFilesForRepair() {
  TDataTable& table = Shared();
  table.WriteChanges(false, false, false, false, false);
  const TDataEngine& engine = directory_->Engine();
  const std::string base = directory_->Directory() + table.Name();
  struct Copy {
    TEngineFile& file;
    const std::string& extension;
  };
  for (const Copy& copy : {Copy{table.DataFile(), engine.TableDataBackupExtension},
                           Copy{table.IndexFile(), engine.TableIndexBackupExtension},
                           Copy{table.BlobFile(), engine.TableBlobBackupExtension}}) {
    const bool damaged = &copy.file == &table.IndexFile() && table.IndexFileDamaged();
    if (!copy.file.IsOpen() && !damaged) continue;
    const std::string name = base + copy.extension;
    TEngineFile older(copy.file.Files());
    older.SetFileName(name);
    older.InMemory = copy.file.InMemory;
    if (older.Exists()) older.Delete();
    if (!damaged) {
      BackupTo(copy.file, name, 0, 100, {});
      continue;
    }
    // The damaged index file as it is, when there is one.
    TEngineFile file(copy.file.Files());
    file.SetFileName(copy.file.FileName());
    file.InMemory = copy.file.InMemory;
    file.ReadOnly = true;
    if (!file.Exists()) continue;
    file.Open();
    BackupTo(file, name, 0, 100, {});
    file.Close();
  }
}

// ---- Records ------------------------------------------------------------------------------------

bool TDataCursor::FindRecordID(int32_t id, size_t& position) const {
  size_t low = 0;
  size_t high = repairRecordIds_.size();
  while (low < high) {
    const size_t middle = low + (high - low) / 2;
    const int order = CompareEntryNumber(repairRecordIds_[middle], id);
    if (order == 0) {
      position = middle;
      return true;
    }
    if (order < 0) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  position = low;
  return false;
}

void TDataCursor::ReadRepairRecord(const RepairRun& run, int32_t number, std::vector<uint8_t>& record,
                                   bool ownNumber) {
  ReadRecord(number, record, ownNumber);
  if (record.size() < run.recordExtent) record.resize(run.recordExtent, 0);
}

int32_t TDataCursor::LargestLaterRecordID(int32_t number) {
  int32_t largest = 0;
  std::vector<uint8_t> record;
  const int32_t count = RecordsHeld(GetPhysicalRecordCount(), Data());
  for (int32_t n = number + 1; n <= count; ++n) {
    ReadRecord(n, record, false);
    largest = std::max(largest, GetRecordID(record.data()));
  }
  return largest;
}

void TDataCursor::CheckRepairRecord(RepairRun& run, int32_t number, std::vector<uint8_t>& record) {
  const bool verifyOnly = run.verifyOnly;
  const std::string n = std::to_string(number);
  int32_t id = 0;
  try {
    ReadRepairRecord(run, number, record, false);
    const std::vector<uint8_t> original = record;
    id = GetRecordID(record.data());

    // a. RecordID.
    size_t position = 0;
    if (id == 0 || FindRecordID(id, position)) {
      DoLog("Record ID " + std::to_string(id) + " for physical record # " + n + " is invalid" +
            (verifyOnly ? "" : std::string(kFixed)));
      if (!run.idFloorKnown) {
        // The counter is raised above every id ahead, so that no later
        // record loses its id to this one.
        run.idFloorKnown = true;
        const int32_t floor = std::max(run.highestId, LargestLaterRecordID(number));
        if (floor > (verifyOnly ? run.nextId : GetLastRecordID())) {
          run.idCounterRaised = true;
          if (verifyOnly) {
            run.nextId = floor;
          } else {
            SetLastRecordID(floor);
          }
        }
      }
      // Never an id seen already (a wrapped counter may come back to them).
      for (size_t tries = 0; tries <= repairRecordIds_.size(); ++tries) {
        if (verifyOnly) {
          run.nextId = IncrementWrapped(run.nextId);
          id = run.nextId;
        } else {
          id = NextRecordID();
        }
        if (!FindRecordID(id, position)) break;
      }
      SetRecordID(record.data(), id);
      run.result = false;
    }
    repairRecordIds_.insert(repairRecordIds_.begin() + static_cast<std::ptrdiff_t>(position), id);
    run.highestId = std::max(run.highestId, id);

    // b. A status that is neither in use nor deleted belongs to a record
    // kept as live: freeing it would lose its data.
    const uint8_t status = GetRecordStatus(record.data());
    if (status != kRecordInUse && status != kRecordDeleted) {
      DoLog("Invalid record status for physical record # " + n + LogicalId(id, verifyOnly));
      SetRecordStatus(record.data(), kRecordInUse);
      run.result = false;
    }
    if (status == kRecordDeleted) {
      // A deleted record: its BLOBs, then into the new free list.
      if (!run.blobFields.empty() && !CheckRecordBlobs(run, number, record, false)) run.result = false;
      if (!verifyOnly) {
        if (record != original) {
          TBuffer* unit = nullptr;
          Data().GetBuffer(nullptr, 0, static_cast<uint32_t>(number), false, TBufferedFile::kNoDirection, unit);
          unit->SetData(record.data());
          Data().ReleaseBuffer(unit);
        }
        FreeRecordSlot(number);
      }
      return;
    }

    // Text slots: after its terminator a text's slot holds zeros, and a
    // key is built from the text alone. Other bytes there are cleared (in a
    // verification's copy too, so that the checksum is checked on the
    // record as it was written).
    for (const TFieldDesc* field : run.textFields) {
      uint8_t* slot = record.data() + recordfields::Offset(*field) + 1;
      const size_t size = field->StorageSize();
      if (IsTextSlotZeroFilled(slot, size)) continue;
      DoLog("Invalid data after the text of field " + recordfields::Name(*field) + " for physical record # " + n +
            LogicalId(id, verifyOnly));
      uint8_t* end = std::find(slot, slot + size, uint8_t{0});
      std::fill(end, slot + size, uint8_t{0});
      run.result = false;
    }

    // c. RecordHash.
    const TMD5Digest hash = ComputeRecordHash(record.data());
    if (hash != GetRecordHash(record.data())) {
      DoLog("Checksum for physical record # " + n + " (logical record ID of " + std::to_string(id) + ") is invalid and " +
            "the data is most likely corrupted" + (verifyOnly ? "" : std::string(kFixed)));
      SetRecordHash(record.data(), hash);
      run.result = false;
    }
    ++run.liveCount;

    // d. Index entries (the checks read the record's own number from it).
    const int32_t link = GetRecordNo(record.data());
    SetRecordNo(record.data(), number);
    if (run.indexesMatch && !run.forceRebuild && !CheckRecordIndexEntries(record.data(), number))
      run.indexesMatch = false;

    // e. The largest auto-increment value.
    for (const TFieldDesc* field : run.autoIncFields) {
      if (record[recordfields::Offset(*field)] == 0) continue;
      const int32_t value = FieldI32(record.data(), *field, 1);
      if (value != 0) run.highestAutoInc = std::max(run.highestAutoInc, value);
    }

    // f. BLOBs.
    if (!run.blobFields.empty() && !CheckRecordBlobs(run, number, record, true)) run.result = false;

    // g. Text index.
    if (run.indexesMatch && !run.forceRebuild) {
      try {
        if (!TextIndexVerifyRecord(record.data(), number)) run.indexesMatch = false;
      } catch (...) {
        run.indexesMatch = false;
      }
    }

    SetRecordNo(record.data(), link);
    if (!verifyOnly && record != original) {
      TBuffer* unit = nullptr;
      Data().GetBuffer(nullptr, 0, static_cast<uint32_t>(number), false, TBufferedFile::kNoDirection, unit);
      unit->SetData(record.data());
      Data().ReleaseBuffer(unit);
    }
  } catch (...) {
    const std::string message = ErrorText(std::current_exception());
    DoLog("Unexpected error '" + message + "'" + (verifyOnly ? " during verification" : " during repair") +
          " for physical record # " + n + " (logical record ID of " + std::to_string(id) + "), " +
          (verifyOnly ? "continuing with verification" : "continuing with repair"));
    run.result = false;
  }
}

bool TDataCursor::CheckRecordIndexEntries(const uint8_t* record, int32_t number) {
  TKeyBuffer key{};
  try {
    for (int i = 0; i <= Index().GetIndexCount(); ++i) {
      SwitchIndex(i);
      std::fill(key.begin(), key.end(), uint8_t{0});
      BuildKey(record, key.data());
      if (!KeyEntryPointsTo(key.data(), number)) return false;
    }
  } catch (...) {
    return false;
  }
  return true;
}

bool TDataCursor::CheckRecordBlobs(RepairRun& run, int32_t number, std::vector<uint8_t>& record, bool live) {
  const bool verifyOnly = run.verifyOnly;
  const int32_t id = GetRecordID(record.data());
  const int32_t blocks = GetBlobBlockCount();
  bool sound = true;
  for (const TFieldDesc* field : run.blobFields) {
    int32_t first = FieldI32(record.data(), *field, 1);
    if (first == 0) continue;
    if (first < 0 || first > blocks) {
      if (verifyOnly) {
        DoLog("Invalid BLOB offset into BLOB file for physical record # " + std::to_string(number) +
              " (logical record ID of " + std::to_string(id) + ")");
      } else {
        DoLog("Invalid BLOB offset into BLOB file for physical record # " + std::to_string(number) +
              "(logical record ID of " + std::to_string(id) + "), " + "error fixed");
      }
      first = 0;
      sound = false;
    } else {
      const int32_t stamp = FieldI32(record.data(), *field, 5);
      const bool chainSound = CheckBlobChain(verifyOnly, first, run.adoptBlobIds, id, number, stamp);
      if (!chainSound) sound = false;
      // The value of a live record as a read takes it (a repaired chain as
      // repaired): a value that cannot be read, or not decompressed, is
      // cleared. A NULL field is never read.
      const bool read = live && first != 0 && record[recordfields::Offset(*field)] != 0;
      if (read && (chainSound || !verifyOnly) && !CheckBlobReadable(*field, first, stamp, number, id, verifyOnly)) {
        first = 0;
        sound = false;
      }
    }
    if (!verifyOnly) EncodeFixed32(record.data() + recordfields::Offset(*field) + 1, static_cast<uint32_t>(first));
  }
  return sound;
}

bool TDataCursor::CheckBlobReadable(const TFieldDesc& field, int32_t firstBlock, int32_t stamp, int32_t recordNumber,
                                    int32_t recordId, bool verifyOnly) {
  TBlobBuffer buffer(Data().EngineRef(), this, field);
  buffer.FirstBlock = firstBlock;
  buffer.Stamp = stamp;
  buffer.RecordNumber = recordNumber;
  uint16_t code = 0;
  try {
    // A value of another stamp (taken over only by an upgrade) reads as
    // false here: that is the chain check's finding, not the read's.
    ReadBlobData(buffer);
    return true;
  } catch (const EKORVEXEngineError& e) {
    code = e.ErrorCode();
  }
  DoLog(std::string(code == KORVEX_UNCOMPRESS ? "Invalid compressed BLOB data in BLOB file"
                                              : "Unreadable BLOB data in BLOB file") +
        " for physical record # " + std::to_string(recordNumber) + LogicalId(recordId, verifyOnly));
  return false;
}

bool TDataCursor::CheckBlobChain(bool verifyOnly, int32_t& firstBlock, bool adoptBlobIds, int32_t recordId,
                                 int32_t recordNumber, int32_t blobId) {
  TBlobFile& file = Shared().BlobFile();
  const std::string ending = " for physical record # " + std::to_string(recordNumber) + LogicalId(recordId, verifyOnly);
  // The first block and the current one stay pinned while the walk uses
  // them.
  struct Pinned {
    TBlobFile& file;
    TBlock* block = nullptr;
    ~Pinned() { file.ReleaseBuffer(block); }
    void Read(int32_t number) {
      TBuffer* buffer = nullptr;
      file.GetBuffer(nullptr, 0, static_cast<uint32_t>(number), false, TBufferedFile::kNoDirection, buffer);
      file.ReleaseBuffer(block);
      block = static_cast<TBlock*>(buffer);
    }
  };
  Pinned head{file};
  Pinned walk{file};
  head.Read(firstBlock);
  TBlock* first = head.block;
  if (first->GetStamp() != blobId) {
    if (adoptBlobIds) {
      if (!verifyOnly) first->SetStamp(blobId);
    } else {
      DoLog("Invalid BLOB offset in BLOB file" + ending);
      if (!verifyOnly) firstBlock = 0;
      return false;
    }
  }
  if (!verifyOnly && first->GetPrevBlock() != 0) first->SetPrevBlock(0);

  const int64_t total = first->GetBlobSize();
  const int64_t area = file.UnitDataSize();
  const int32_t blocks = static_cast<int32_t>(file.UnitCount());
  std::unordered_set<uint32_t> visited{first->Number};
  bool sound = true;
  int64_t counted = 0;
  TBlock* current = first;
  const auto fail = [&](const char* what) {
    DoLog(std::string(what) + ending);
    if (!verifyOnly) current->SetNextBlock(0);
    sound = false;
  };
  if (total > 0) {
    while (current->GetNextBlock() != 0) {
      if (counted < total && current->GetUsedBytes() != std::min(area, total - counted)) {
        fail("Invalid block size in BLOB file");
        break;
      }
      const int32_t next = current->GetNextBlock();
      if (next < 1 || next > blocks) {
        fail("Invalid intra-block pointer in BLOB file");
        break;
      }
      if (visited.count(static_cast<uint32_t>(next)) != 0) {
        fail("Recursive intra-block pointer in BLOB file");
        break;
      }
      if (counted < total) counted += current->GetUsedBytes();
      const auto previous = static_cast<int32_t>(current->Number);
      walk.Read(next);
      current = walk.block;
      visited.insert(current->Number);
      if (!verifyOnly && current->GetPrevBlock() != previous) current->SetPrevBlock(previous);
    }
  }
  // A used count beyond the data area counts as the area.
  if (counted < total) counted += std::min<int64_t>(current->GetUsedBytes(), area);
  if (counted != total) {
    DoLog("BLOB size mismatch in BLOB file" + ending);
    if (!verifyOnly) first->SetBlobSize(static_cast<int32_t>(counted));
    sound = false;
  }
  return sound;
}

// ---- Index trees and the rebuild -------------------------------------------------------------

void TDataCursor::CheckIndexTrees(RepairRun& run) {
  const int secondaries = Index().GetIndexCount();
  const std::string step = run.verifyOnly ? "Verifying index data" : "Repairing index data";
  run.lastPercent = 0;
  for (int i = 0; i <= secondaries && run.indexesMatch; ++i) {
    if (run.liveCount > 0) {
      try {
        SwitchIndex(i);
        const int32_t root = GetRootPage();
        if (root == 0 || !VerifyIndexSubtree(root, nullptr, run.liveCount)) run.indexesMatch = false;
      } catch (...) {
        run.indexesMatch = false;
      }
    }
    if (i >= 1) ReportRepairStatus(run, step, i, secondaries);
  }
  if (secondaries > 0) FinishRepairStatus(run, step);
  SelectIndexOrOrder(kNoIndexNumber);
}

void TDataCursor::RebuildIndexesForRepair(RepairRun& run) {
  paramsDirty_ = true;
  Shared().EmptyIndexFile();
  SelectIndexOrOrder(kNoIndexNumber);
  const std::string step = run.forceRebuild ? "Rebuilding indexes" : "Repairing indexes";
  const int32_t count = GetPhysicalRecordCount();
  run.lastPercent = 0;
  std::vector<uint8_t> record;
  TKeyBuffer key{};
  for (int32_t n = 1; n <= count; ++n) {
    ReadRepairRecord(run, n, record, true);
    if (GetRecordStatus(record.data()) != kRecordDeleted) {
      int violated = -1;
      try {
        for (int i = 0; i <= Index().GetIndexCount(); ++i) {
          if (!Index().GetIndexDesc(i).Unique()) continue;
          SwitchIndex(i);
          std::fill(key.begin(), key.end(), uint8_t{0});
          BuildKey(record.data(), key.data());
          if (KeyExists(key.data())) {
            violated = i;
            RaiseKeyViolation();
          }
        }
        for (int i = 0; i <= Index().GetIndexCount(); ++i) {
          SwitchIndex(i);
          std::fill(key.begin(), key.end(), uint8_t{0});
          BuildKey(record.data(), key.data());
          InsertKey(key.data(), n);
        }
        TextIndexBuildRecord(record.data(), n);
      } catch (...) {
        const std::exception_ptr error = std::current_exception();
        if (violated >= 0 && ErrorCodeOf(error) == KORVEX_KEYVIOL) {
          DeleteUnkeyedRecord(run, n, record, violated);
        } else {
          DoLog("Unexpected error '" + ErrorText(error) + "'" + " during rebuild of index keys for physical record # " +
                std::to_string(n) + " (logical record ID of " + std::to_string(GetRecordID(record.data())) + "), " +
                "continuing with repair");
          run.result = false;
        }
      }
    }
    ReportRepairStatus(run, step, n, count);
  }
  FinishRepairStatus(run, step);
  // The parameters go into the emptied file now, with an index active (the
  // write of the chain keeps the active index's pages in its journal).
  SelectIndexOrOrder(kPrimaryIndexNumber);
  SaveTextIndexParams();
  SelectIndexOrOrder(kNoIndexNumber);
}

void TDataCursor::DeleteUnkeyedRecord(RepairRun& run, int32_t number, std::vector<uint8_t>& record,
                                      int indexNumber) {
  const int32_t id = GetRecordID(record.data());
  const std::string keyText = RepairKeyText(indexNumber, record.data());
  DoLog("Error rebuilding index keys for physical record # " + std::to_string(number) + " (logical record ID of " +
        std::to_string(id) + "), " + "error fixed but physical record deleted");
  const TIndexDesc& index = Index().GetIndexDesc(indexNumber);
  const std::string indexName = indexNumber == kPrimaryIndexNumber ? std::string("primary index")
                                                                     : "index " + index.Name();
  std::string removed = "Deleted record with record ID " + std::to_string(id) + " had the key (" + keyText +
                        ") of " + indexName;
  if (removed.size() > kRepairMessageMax) removed.resize(kRepairMessageMax);
  DoLog(removed);
  try {
    // Its words cannot be in the rebuilt text index yet (its RecordID is
    // its own since the record pass); whatever stops the removal leaves
    // nothing behind.
    TextIndexRemoveRecord(record.data(), number);
  } catch (...) {
  }
  if (HasBlobFile()) {
    // The chains stay with the slot as a deleted record's do; they are
    // emptied where they can be (the backup holds the contents).
    try {
      std::vector<uint8_t> blobs(record);
      blobs.resize(RecordSize(), 0);
      SetRecordNo(blobs.data(), number);
      SetBlobWriteRecord(number);
      TruncateRecordBlobs(blobs.data());
      StoreRecordBlobs(number, blobs.data(), false);
    } catch (...) {
    }
    blobUndo_.clear();
    FreeAllBlobs(true);
  }
  FreeRecordSlot(number);
  DecTableRecordCount();
  --run.liveCount;
  run.result = false;
}

std::string TDataCursor::RepairKeyText(int indexNumber, const uint8_t* record) {
  const TIndexDesc& index = Index().GetIndexDesc(indexNumber);
  std::string text;
  for (int j = 0; j < index.FieldCount() && j < kMaxIndexKeyFields; ++j) {
    const int16_t number = index.FieldNumber(j);
    if (number == 0) break;
    if (!text.empty()) text += ", ";
    if (number == kRecordIdFieldNumber) {
      text += std::to_string(GetRecordID(record));
      continue;
    }
    const TFieldDesc* field = number > 0 ? Data().FindFieldDescByNumber(number) : nullptr;
    if (field == nullptr || record[recordfields::Offset(*field)] == 0) {
      text += field == nullptr ? "?" : "NULL";
      continue;
    }
    constexpr int32_t kTextSize = 256;
    std::vector<uint8_t> value(std::max<size_t>(field->StorageSize(), kTextSize) + 1, 0);
    std::memcpy(value.data(), record + recordfields::Offset(*field) + 1, field->StorageSize());
    if (ConvertFieldValue(field->Type(), field->StorageSize(), field->DeclaredScale(), kFieldString, kTextSize, 0,
                          value.data(), value.size())) {
      text += reinterpret_cast<const char*>(value.data());
    } else {
      text += "?";
    }
  }
  return text;
}

// ---- Counters and progress ------------------------------------------------------------------

void TDataCursor::CheckRepairCounters(RepairRun& run) {
  const bool verifyOnly = run.verifyOnly;
  const std::string suffix = verifyOnly ? "" : std::string(kFixed);
  if (verifyOnly) {
    if (run.idCounterRaised || run.nextId < run.highestId || run.startLastId == kLargestInteger) {
      DoLog("Invalid next available record ID of " +
            std::to_string(run.idCounterRaised ? run.startLastId : run.nextId));
      run.result = false;
    }
  } else if (run.idCounterRaised || GetLastRecordID() < run.highestId || run.startLastId == kLargestInteger) {
    DoLog("Invalid next available record ID of " +
          std::to_string(run.idCounterRaised ? run.startLastId : GetLastRecordID()) + suffix);
    SetLastRecordID(run.highestId);
    run.result = false;
  }
  const int32_t last = GetLastAutoInc();
  if (last < run.highestAutoInc || last == kLargestInteger) {
    DoLog("Invalid next available auto-increment value of " + std::to_string(last) + suffix);
    if (!verifyOnly) SetLastAutoInc(run.highestAutoInc);
    run.result = false;
  }
  const int32_t total = GetTableRecordCount();
  if (total != run.liveCount) {
    DoLog("Invalid total record count of " + std::to_string(total) + suffix);
    if (!verifyOnly) SetTableRecordCount(run.liveCount);
    run.result = false;
  }
}

void TDataCursor::ReportRepairStatus(RepairRun& run, const std::string& step, int64_t done, int64_t total) {
  if (total <= 0) return;
  const auto percent = static_cast<int32_t>(std::lround(static_cast<double>(done) * 100.0 / static_cast<double>(total)));
  if (percent - run.lastPercent < run.step) return;
  DoSteppedProgress(step, percent);
  run.lastPercent = percent;
}

void TDataCursor::FinishRepairStatus(RepairRun& run, const std::string& step) {
  if (run.lastPercent != 100) DoSteppedProgress(step, 100);
  run.lastPercent = 0;
}

}  // namespace korvex
