// The upgrade of tables of the engine's older file versions (0..5, "1.00"
// .. "3.00") to the current version, and the description of such a table's
// data header without converting it.
//
// The old files are only read. The three new files are written under work
// names; when all of them are complete, the old files take the upgrade
// extensions and the new ones move in, and a repair that adopts the BLOB
// ids and rebuilds every index finishes the table. Any failure up to the
// end of that repair puts the old files back and removes the new ones, so
// the table is the old one again and the upgrade can run once more.
//
// Old data file (integers little-endian):
//   0    127-byte header (offsets below)
//   127  field descriptors: 768 bytes each from "1.08" on, 265 before
//   then the records, old record size bytes each, record n at
//        127 + descriptors + (n - 1) x record size
// A record: status, next free record, RecordID (9 bytes as today), then per
// field at its old offset a NULL byte and the value; an auto-increment
// value stands at its offset without a NULL byte. A BLOB value is the byte
// offset of its first block (4 bytes before "2.00"; from "2.00" 8 bytes
// with the BLOB id, and from "3.00" the first block's number). Before
// "3.00" a BCD value is a 64-bit integer (bcd.h, ConvertOldBCDValue).
//
// Old index file: a 4096-byte header ("1.08" on; 2560 before) with the
// index descriptors from offset 14 (120 bytes each; 76 before), pages of
// 4096 bytes, page n at n x 4096. Old BLOB file: a 512-byte header, blocks
// of the old block size from offset 512; before "3.00" block links and the
// header's block items are byte offsets.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/data_cursor.h"
#include "engine/core/database.h"
#include "engine/core/engine.h"
#include "engine/core/engine_file.h"
#include "engine/core/file_registry.h"
#include "engine/core/session.h"
#include "engine/core/table_limits.h"
#include "engine/core/src/cursor_record_fields.h"
#include "engine/core/src/cursor_upgrade_steps.h"
#include "engine/support/bcd.h"
#include "engine/support/engine_error.h"
#include "engine/support/literals.h"
#include "engine/support/md5.h"
#include "engine/support/text_helpers.h"
#include "platform/core/byte_codec.h"
#include "platform/core/clock.h"
#include "platform/core/format_settings.h"

namespace korvex {

using varnis::platform::DecodeFixed16;
using varnis::platform::DecodeFixed32;
using varnis::platform::DecodeFixed64;
using varnis::platform::EncodeFixed16;
using varnis::platform::EncodeFixed32;

namespace {

// ---- Old data header -------------------------------------------------------------------------
constexpr size_t kOldDataHeaderSize = 127;
constexpr size_t kOldChangeCounterAt = 0;   // u32
constexpr size_t kOldBlockSizeAt = 4;       // u32 BLOB block size
constexpr size_t kOldVersionAt = 8;         // u8 0..5
constexpr size_t kOldFreeHeadAt = 9;        // u32 head of the free records
constexpr size_t kOldNextRecordAt = 13;     // u32 physical records + 1
constexpr size_t kOldLastRecordIdAt = 17;   // u32
constexpr size_t kOldRecordSizeAt = 21;     // u16
constexpr size_t kOldFieldCountAt = 23;     // u16
constexpr size_t kOldBlobFieldCountAt = 25; // u16
constexpr size_t kOldLastUpdateAt = 27;     // 8-byte date-time
constexpr size_t kOldDescriptionAt = 35;    // length byte + up to 50 characters
constexpr size_t kOldEncryptedAt = 86;      // u8
constexpr size_t kOldLocaleLowAt = 103;     // u16
constexpr size_t kOldLocaleHighAt = 105;    // u16
constexpr size_t kOldUserMajorAt = 107;     // u16
constexpr size_t kOldUserMinorAt = 109;     // u16
constexpr size_t kOldLastBlobIdAt = 112;    // u32, from "2.00"
constexpr size_t kOldDescriptionMax = 50;
// Status, next free record and RecordID open every old record as they do today.
constexpr uint16_t kOldRecordHeadSize = 9;

constexpr uint8_t kVersion108 = 3;
constexpr uint8_t kVersion200 = 4;
constexpr uint8_t kVersion300 = 5;

// ---- Old field descriptor (both forms) -----------------------------------------------------
constexpr size_t kOldFieldNumberAt = 0;       // i16
constexpr size_t kOldFieldNameAt = 2;         // length byte + up to 30 characters
constexpr size_t kOldFieldDescriptionAt = 33; // length byte + up to 50 characters
constexpr size_t kOldFieldTypeAt = 84;
constexpr size_t kOldFieldSubtypeAt = 85;
constexpr size_t kOldFieldLengthAt = 86;      // u8 declared length
constexpr size_t kOldFieldScaleAt = 87;       // u8 declared scale
constexpr size_t kOldFieldNameMax = 30;
constexpr size_t kOldFieldDescriptionMax = 50;
constexpr size_t kOldConstraintMax = 50;
constexpr size_t kNewFieldDescriptionMax = 100;

// ---- Old index file ----------------------------------------------------------------------------
constexpr int64_t kOldIndexPageSize = 4096;
constexpr size_t kOldIndexCountAt = 13;         // u8 secondary indexes
constexpr size_t kOldIndexDescsAt = 14;
constexpr size_t kOldTextFieldCountAt = 3891;   // u8 ("3.00")
constexpr size_t kOldTextFieldsAt = 3908;       // 16 x i16 ("3.00")
constexpr size_t kOldTextParamPageAt = 3950;    // i32 ("3.00")
constexpr size_t kOldNoOwnPrimaryAt = 3978;     // u8 ("1.08" on)
constexpr size_t kOldIndexNameAt = 0;           // length byte + up to 30 characters
constexpr size_t kOldIndexNameMax = 30;
constexpr int kOldKeyFieldCount = 16;

// ---- Old BLOB file -----------------------------------------------------------------------------
constexpr int64_t kOldBlobHeaderSize = 512;
constexpr size_t kOldBlobFreeHeadAt = 9;   // u32
constexpr size_t kOldBlobNextAt = 13;      // u32

// ---- New files ---------------------------------------------------------------------------------
constexpr uint32_t kUpgradedIndexPageSize = 4096;
constexpr uint16_t kFirstRecordFieldOffset = 25;
constexpr size_t kIndexParamPageSlotAt = kIndexHeaderParamPagesOffset + 4 * size_t{kTextIndexNumber};

const std::string kCurrentVersionText = "4.00";

// Where each item of a field or index descriptor lies in one old version.
struct OldLayout {
  uint8_t version = 0;
  size_t fieldDescSize = 265;
  size_t bcdScaleAt = 87;
  size_t recordOffsetAt = 88;
  size_t requiredAt = 90;
  size_t charCaseAt = 0;  // 0: none
  size_t minimumAt = 92;
  size_t maximumAt = 143;
  size_t defaultAt = 194;
  int64_t indexHeaderSize = 2560;
  size_t indexDescSize = 76;
  // Old index descriptor items.
  size_t keySizeAt = 31;
  bool keySizeWide = false;
  size_t descendingAt = 32;
  size_t caseInsensitiveAt = 33;
  size_t uniqueAt = 34;
  size_t compressionAt = 0;  // 0: none
  size_t keyFieldCountAt = 35;
  size_t keyFieldsAt = 36;
  // Before "3.00": BLOB links are byte offsets and BCD values the old form.
  bool byteOffsets = true;
  bool oldBcd = true;
  // Bytes of a BLOB value after its NULL byte: 8 from "2.00", else 4.
  size_t blobValueBytes = 4;
};

OldLayout LayoutOf(uint8_t version) {
  OldLayout layout;
  layout.version = version;
  if (version >= kVersion108) {
    layout.fieldDescSize = 768;
    layout.bcdScaleAt = 89;
    layout.recordOffsetAt = 90;
    layout.requiredAt = 92;
    layout.charCaseAt = version >= kVersion200 ? 93 : 0;
    layout.minimumAt = 94;
    layout.maximumAt = 145;
    layout.defaultAt = 196;
    layout.indexHeaderSize = 4096;
    layout.indexDescSize = 120;
    layout.keySizeWide = true;
    layout.descendingAt = 33;
    layout.caseInsensitiveAt = 34;
    layout.uniqueAt = 35;
    layout.compressionAt = 36;
    layout.keyFieldCountAt = 37;
    layout.keyFieldsAt = 54;
  }
  layout.byteOffsets = version < kVersion300;
  layout.oldBcd = version < kVersion300;
  layout.blobValueBytes = version >= kVersion200 ? 8 : 4;
  return layout;
}

// The test hook of cursor_upgrade_steps.h.
UpgradeStep failAtStep = UpgradeStep::kNone;

void ReachStep(const TDataCursor& cursor, UpgradeStep step) {
  if (failAtStep != step) return;
  failAtStep = UpgradeStep::kNone;
  cursor.RaiseTableError(KORVEX_WRITEERR, "Upgrade stopped by a test");
}

std::string TimeText() {
  return varnis::platform::FormatDateTime("ddddd tt", varnis::platform::CurrentClock().Now());
}

std::string Upgraded(const std::string& what) {
  return what + " upgraded to " + "latest table version " + kCurrentVersionText;
}

uint16_t U16(const uint8_t* at) { return DecodeFixed16(at); }
uint32_t U32(const uint8_t* at) { return DecodeFixed32(at); }

// A byte offset into the old BLOB file as a block number: 0 stays 0.
uint32_t BlockNumberOf(uint32_t offset, uint32_t oldBlockSize) {
  if (offset < kOldBlobHeaderSize || oldBlockSize == 0) return 0;
  return (offset - static_cast<uint32_t>(kOldBlobHeaderSize)) / oldBlockSize + 1;
}

uint32_t RoundUpToEight(uint32_t value) { return (value + 7u) / 8u * 8u; }

void ReadAt(TEngineFile& file, int64_t offset, void* buffer, size_t count) {
  EngineFileIOLock io(file);
  if (file.Seek(0, offset) != offset) RaiseError(KORVEX_READERR, {.table = file.GetFileName()});
  file.Read(buffer, static_cast<int32_t>(count), /*acceptShort=*/false);
}

void WriteAt(TEngineFile& file, int64_t offset, const void* buffer, size_t count) {
  EngineFileIOLock io(file);
  if (file.Seek(0, offset) != offset) RaiseError(KORVEX_WRITEERR, {.table = file.GetFileName()});
  file.Write(buffer, static_cast<int32_t>(count));
}

// A percent reported in the session's steps, 100 closing each phase.
class StatusSteps {
 public:
  StatusSteps(TDataCursor& cursor, std::string step)
      : cursor_(cursor), step_(std::move(step)), every_(std::max<int32_t>(cursor.GetProgressStep(), 1)) {}
  void Report(int64_t done, int64_t total) {
    if (total <= 0) return;
    const auto percent = static_cast<int32_t>(done * 100 / total);
    if (percent - last_ < every_) return;
    cursor_.DoSteppedProgress(step_, percent);
    last_ = percent;
  }
  void Finish() {
    if (last_ != 100) cursor_.DoSteppedProgress(step_, 100);
  }

 private:
  TDataCursor& cursor_;
  std::string step_;
  int32_t every_;
  int32_t last_ = 0;
};

// One field of the old table: its new descriptor and where its value lay.
struct OldField {
  TFieldDesc desc;
  uint16_t oldOffset = 0;
  uint8_t oldBcdScale = 0;
  // The name it had when it was one of the reserved ones, else empty.
  std::string reservedName;
};

// What the upgrade reads of the old data file before the records.
struct OldTable {
  OldLayout layout;
  std::array<uint8_t, kOldDataHeaderSize> header{};
  TTableFileHeader newHeader;
  std::vector<OldField> fields;
  uint16_t oldRecordSize = 0;
  uint16_t newRecordSize = 0;
  int32_t recordCount = 0;
  uint16_t blobFieldCount = 0;
  uint32_t oldBlockSize = 0;
  int64_t recordsAt = 0;
};

bool IsReservedName(std::string_view name) {
  return SameTextIgnoringCase(name, "RecordID") || SameTextIgnoringCase(name, "RecordHash");
}

// Bytes of the value after the NULL byte in the old record (an
// auto-increment value has no NULL byte: its bytes start at the offset).
size_t OldValueBytes(const OldLayout& layout, const TFieldDesc& desc) {
  if (desc.Type() == kFieldBlob) return layout.blobValueBytes;
  if (desc.Type() == kFieldBcd && layout.oldBcd) return 8;
  return desc.StorageSize();
}

// Reads and checks the old header and field descriptors and builds the new
// header and descriptors. Texts of versions before "3.00" are converted
// with `formats`.
void ReadOldTable(const TDataCursor& cursor, TEngineFile& file, const TMD5Digest& signature,
                  const TDataFormatSettings& formats, OldTable& table) {
  ReadAt(file, 0, table.header.data(), kOldDataHeaderSize);
  const uint8_t* h = table.header.data();
  table.layout = LayoutOf(h[kOldVersionAt]);
  const OldLayout& layout = table.layout;
  if (h[kOldEncryptedAt] != 0)
    cursor.RaiseTableError(KORVEX_OLDVERSION,
                           "Encrypted tables of version " + TDataEngine::GetTableVersionText(layout.version) +
                               " cannot be read or upgraded: the keys of their scrambled areas are not known");

  const uint16_t fieldCount = U16(h + kOldFieldCountAt);
  table.oldRecordSize = U16(h + kOldRecordSizeAt);
  table.blobFieldCount = U16(h + kOldBlobFieldCountAt);
  table.oldBlockSize = U32(h + kOldBlockSizeAt);
  const uint32_t nextRecord = U32(h + kOldNextRecordAt);
  if (fieldCount == 0 || fieldCount > kMaxFieldCount || table.blobFieldCount > fieldCount ||
      table.oldRecordSize < kOldRecordHeadSize || nextRecord == 0 ||
      nextRecord > static_cast<uint32_t>(INT32_MAX))
    cursor.RaiseTableError(KORVEX_HEADERCORRUPT);
  if (table.blobFieldCount > 0 && (table.oldBlockSize <= kBlockHeadSize || !IsValidBlobBlockSize(table.oldBlockSize)))
    cursor.RaiseTableError(KORVEX_HEADERCORRUPT);
  table.recordCount = static_cast<int32_t>(nextRecord - 1);
  table.recordsAt = static_cast<int64_t>(kOldDataHeaderSize) + int64_t{fieldCount} * int64_t(layout.fieldDescSize);
  const int64_t needed = table.recordsAt + int64_t{table.recordCount} * table.oldRecordSize;
  if (file.GetSize() < needed) cursor.RaiseTableError(KORVEX_READERR);

  std::vector<uint8_t> descs(size_t{fieldCount} * layout.fieldDescSize);
  ReadAt(file, kOldDataHeaderSize, descs.data(), descs.size());
  uint32_t offset = kFirstRecordFieldOffset;
  uint16_t blobFields = 0;
  table.fields.resize(fieldCount);
  for (uint16_t i = 0; i < fieldCount; ++i) {
    const uint8_t* old = descs.data() + size_t{i} * layout.fieldDescSize;
    OldField& field = table.fields[i];
    TFieldDesc& desc = field.desc;
    uint8_t* d = desc.Bytes().data();
    EncodeFixed16(d + kFieldDescNumberOffset, U16(old + kOldFieldNumberAt));
    std::string name = DecodeShortText(old + kOldFieldNameAt, kOldFieldNameMax);
    EncodeShortText(d + kFieldDescDescriptionOffset, kNewFieldDescriptionMax,
                    DecodeShortText(old + kOldFieldDescriptionAt, kOldFieldDescriptionMax));
    desc.SetType(old[kOldFieldTypeAt]);
    desc.SetSubtype(old[kOldFieldSubtypeAt]);
    desc.SetDeclaredSize(old[kOldFieldLengthAt]);
    desc.SetDeclaredScale(old[kOldFieldScaleAt]);
    if (!IsFieldType(desc.Type())) cursor.RaiseTableError(KORVEX_HEADERCORRUPT);
    if (desc.Type() == kFieldBlob) {
      ++blobFields;
      if (desc.Subtype() != 0 && desc.Subtype() != kSubtypeMemo && desc.Subtype() != kSubtypeGraphic)
        desc.SetSubtype(0);
    }
    field.oldBcdScale = old[layout.bcdScaleAt];
    field.oldOffset = U16(old + layout.recordOffsetAt);
    d[kFieldDescRequiredOffset] = old[layout.requiredAt];
    d[kFieldDescCharCaseOffset] = layout.charCaseAt != 0 ? old[layout.charCaseAt] : 0;
    const std::pair<size_t, size_t> constraints[] = {{layout.minimumAt, kFieldDescMinimumOffset},
                                                     {layout.maximumAt, kFieldDescMaximumOffset},
                                                     {layout.defaultAt, kFieldDescDefaultOffset}};
    for (const auto& [from, to] : constraints) {
      std::string text = DecodeShortText(old + from, kOldConstraintMax);
      if (layout.version < kVersion300) text = TDataCursor::ConvertOldLiteral(text, desc.Type(), formats);
      EncodeShortText(d + to, recordfields::kConstraintMax, text);
    }
    if (IsReservedName(name)) {
      field.reservedName = name;
      name = ("_" + name).substr(0, recordfields::kNameMax);
    }
    EncodeShortText(d + kFieldDescNameOffset, recordfields::kNameMax, name);
    ComputeFieldSize(desc);
    ComputeFieldScale(desc);
    EncodeFixed16(d + kFieldDescRecordOffsetOffset, static_cast<uint16_t>(offset));
    offset += desc.StorageSize() + 1u;
    if (offset > kMaxRecordSize) cursor.RaiseTableError(KORVEX_RECTOOBIG);
    const size_t oldBytes = recordfields::IsAutoInc(desc) ? desc.StorageSize() : 1 + OldValueBytes(layout, desc);
    if (field.oldOffset < kOldRecordHeadSize || size_t{field.oldOffset} + oldBytes > table.oldRecordSize)
      cursor.RaiseTableError(KORVEX_HEADERCORRUPT);
  }
  if (blobFields != table.blobFieldCount) cursor.RaiseTableError(KORVEX_HEADERCORRUPT);
  table.newRecordSize = static_cast<uint16_t>(RoundUpToEight(offset));
  if (table.newRecordSize > kMaxRecordSize) cursor.RaiseTableError(KORVEX_RECTOOBIG);

  TTableFileHeader& out = table.newHeader;
  out.InitNew(signature);
  out.SetChangeCounter(U32(h + kOldChangeCounterAt));
  out.SetU32(kHeaderFreeChainOffset, U32(h + kOldFreeHeadAt));
  out.SetU32(kHeaderNextUnitOffset, nextRecord);
  out.SetU32(kDataLastRecordIdOffset, U32(h + kOldLastRecordIdAt));
  out.SetU32(kDataLastAutoIncOffset, U32(h + kOldLastRecordIdAt));
  out.SetU32(kDataRecordCountOffset, 0);
  out.SetU16(kDataRecordSizeOffset, table.newRecordSize);
  out.SetU16(kDataFieldCountOffset, fieldCount);
  out.SetU16(kDataBlobFieldCountOffset, table.blobFieldCount);
  out.SetU32(kDataBlobBlockSizeOffset, RoundUpToEight(table.oldBlockSize));
  out.SetU32(kDataBlobStampOffset, layout.version >= kVersion200
                                       ? U32(h + kOldLastBlobIdAt)
                                       : uint32_t{table.blobFieldCount} * (nextRecord - 1));
  out.SetU32(kDataIndexPageSizeOffset, kUpgradedIndexPageSize);
  std::memcpy(out.Bytes().data() + kDataLastUpdateOffset, h + kOldLastUpdateAt, 8);
  out.SetText(kDataDescriptionOffset, kDataDescriptionMax, DecodeShortText(h + kOldDescriptionAt, kOldDescriptionMax));
  out.SetU32(kDataLocaleOffset, uint32_t{U16(h + kOldLocaleLowAt)} | (uint32_t{U16(h + kOldLocaleHighAt)} << 16));
  out.SetU16(kDataUserMajorOffset, U16(h + kOldUserMajorAt));
  out.SetU16(kDataUserMinorOffset, U16(h + kOldUserMinorAt));
}

// An old index descriptor as a new one.
TIndexDesc ConvertIndexDesc(const OldLayout& layout, const uint8_t* old) {
  TIndexDesc desc;
  desc.SetName(DecodeShortText(old + kOldIndexNameAt, kOldIndexNameMax));
  desc.SetKeySize(layout.keySizeWide ? U16(old + layout.keySizeAt) : old[layout.keySizeAt]);
  const bool descending = old[layout.descendingAt] != 0;
  desc.SetDescending(descending);
  for (int i = 0; i < kMaxIndexKeyFields; ++i) desc.SetFieldDescending(i, descending);
  desc.SetCaseInsensitive(old[layout.caseInsensitiveAt] != 0);
  desc.SetUnique(old[layout.uniqueAt] != 0);
  desc.SetCompression(layout.compressionAt != 0 ? old[layout.compressionAt] : 0);
  desc.SetFieldCount(old[layout.keyFieldCountAt]);
  for (int i = 0; i < kOldKeyFieldCount; ++i)
    desc.SetFieldNumber(i, static_cast<int16_t>(U16(old + layout.keyFieldsAt + 2 * i)));
  return desc;
}

// The work files of one kind: created under a unique name, deleted again
// unless released.
class WorkFile {
 public:
  WorkFile(TFileRegistry& files, bool inMemory) : file_(files) { file_.InMemory = inMemory; }
  ~WorkFile() {
    file_.Close();
    if (!kept_ && created_) {
      try {
        file_.Delete();
      } catch (...) {
        // A work file that cannot go stays behind; nothing depends on it.
      }
    }
  }
  WorkFile(const WorkFile&) = delete;
  WorkFile& operator=(const WorkFile&) = delete;

  void Create(const TDataCursor& cursor, const std::string& directory, const std::string& extension) {
    const std::string name = file_.Files().GetUniqueFileName(directory, extension, file_.InMemory);
    if (name.empty()) cursor.RaiseTableError(KORVEX_WRITEERR, "No free work file name in " + directory);
    file_.SetFileName(name);
    file_.CreateNew();
    created_ = true;
  }
  TEngineFile& File() { return file_; }
  bool Created() const { return created_; }
  // The file moved into the table: it stays.
  void Keep(bool keep) { kept_ = keep; }

 private:
  TEngineFile file_;
  bool created_ = false;
  bool kept_ = false;
};

}  // namespace

void FailUpgradeAtStepForTests(UpgradeStep step) { failAtStep = step; }

// The state of one upgrade.
struct TDataCursor::UpgradeRun {
  UpgradeRun(TFileRegistry& files, bool inMemory)
      : registry(files), oldData(files), oldIndex(files), oldBlob(files),
        newData(files, inMemory), newIndex(files, inMemory), newBlob(files, inMemory) {}

  TFileRegistry& registry;
  std::string name;
  std::string base;     // folder + table name
  std::string workDir;  // where the work files go
  bool inMemory = false;
  TDataEngine* engine = nullptr;
  OldTable table;
  TEngineFile oldData;
  TEngineFile oldIndex;
  TEngineFile oldBlob;
  WorkFile newData;
  WorkFile newIndex;
  WorkFile newBlob;
  std::array<uint8_t, kOldBlobHeaderSize> oldBlobHeader{};
  uint32_t oldBlobNext = 0;
  // The BLOB values are laid out anew (RelayOldBlob); blocks written so far.
  bool relayBlobs = false;
  uint32_t relayedBlocks = 0;
  // The renames done so far (from, to), undone in reverse on failure.
  std::vector<std::pair<std::string, std::string>> renames;
};

namespace {

bool IsOlderVersion(int version) { return version >= 0 && version < kTableFileVersion; }

}  // namespace

// The three files of the table in the order of the swap, the data file last.
struct TDataCursor::UpgradeFileKind {
  WorkFile* work;
  std::string extension;
  std::string upgradeExtension;
};

std::vector<TDataCursor::UpgradeFileKind> TDataCursor::UpgradeFileKinds(UpgradeRun& run) {
  const TDataEngine& engine = *run.engine;
  return {{&run.newIndex, engine.TableIndexExtension, engine.TableIndexUpgradeExtension},
          {&run.newBlob, engine.TableBlobExtension, engine.TableBlobUpgradeExtension},
          {&run.newData, engine.TableDataExtension, engine.TableDataUpgradeExtension}};
}

// ---- Entry ---------------------------------------------------------------------------------------

void TDataCursor::UpgradeTable(bool statusWanted, bool logWanted) {
  if (IsRemote()) return RemoteUpgradeTable(statusWanted, logWanted);
  // The two flags tell a server which callbacks to forward; locally the
  // callbacks are called whenever they are assigned.
  (void)statusWanted;
  (void)logWanted;
  CommitPendingTransaction();
  CheckClosed();
  CheckExclusive();
  CheckWritable();
  RequireLocal();

  TDataDirectory& database = *directory_;
  TDataEngine& engine = database.Engine();
  UpgradeRun run(FileRegistryOf(engine), database.IsMemory());
  run.engine = &engine;
  run.name = GetDisplayName();
  run.inMemory = database.IsMemory();
  run.base = database.Directory() + TableName();
  if (run.inMemory)
    run.workDir = "Temp";
  else if (engine.CreateTempTablesInDatabase)
    run.workDir = database.Directory();
  else
    run.workDir = GetSession().GetPrivateDir();

  RecoverInterruptedUpgrade(run);
  // The version decides whether there is anything to do.
  run.oldData.SetFileName(run.base + engine.TableDataExtension);
  run.oldData.InMemory = run.inMemory;
  run.oldData.Exclusive = true;
  run.oldData.Open();
  uint8_t version = 0;
  ReadAt(run.oldData, kOldVersionAt, &version, 1);
  if (version == kTableFileVersion) {
    run.oldData.Close();
    DoLog(run.name + " is already at the highest " + "table version of " + kCurrentVersionText + ", upgrade aborted");
    ClearCallbacks();  // as after an upgrade
    return;
  }
  if (version > kTableFileVersion) {
    run.oldData.Close();
    DoLog(run.name + " is already at a higher " + "table version then the current engine version" +
          ", upgrade aborted");
    ClearCallbacks();
    return;
  }
  DoLog("Upgrade of table " + run.name + " to version " + kCurrentVersionText + " started at " + TimeText());

  ConvertOldDataFile(run);
  ReachStep(*this, UpgradeStep::kDataWritten);
  ConvertOldIndexFile(run);
  ReachStep(*this, UpgradeStep::kIndexWritten);
  ConvertOldBlobFile(run);
  ReachStep(*this, UpgradeStep::kBlobWritten);
  for (TEngineFile* file : {&run.oldData, &run.oldIndex, &run.oldBlob}) file->Close();
  for (WorkFile* file : {&run.newData, &run.newIndex, &run.newBlob}) file->File().Close();

  SwapUpgradedFiles(run);
  // The repair closes the cursor, which clears the callbacks: the closing
  // line goes to the ones the upgrade was given.
  const TCursorCallback<TLogRoutine> log = log_;
  const TCursorCallback<TSteppedProgressRoutine> status = steppedProgress_;
  try {
    ReachStep(*this, UpgradeStep::kSwapped);
    RepairTable(/*verifyOnly=*/false, /*adoptBlobIds=*/true, /*forceIndexRebuild=*/true, statusWanted, logWanted);
  } catch (...) {
    log_ = log;
    steppedProgress_ = status;
    UndoUpgradeSwap(run);
    throw;
  }
  for (WorkFile* file : {&run.newData, &run.newIndex, &run.newBlob}) file->Keep(true);
  log_ = log;
  DoLog("Upgrade of table " + run.name + " to version " + kCurrentVersionText + " completed at " + TimeText());
  ClearCallbacks();
}

// ---- Data file -----------------------------------------------------------------------------------

void TDataCursor::ConvertOldDataFile(UpgradeRun& run) {
  TDataEngine& engine = *run.engine;
  OldTable& table = run.table;
  // The locale of the table is read from its header first: its formats
  // read the old constraint texts.
  std::array<uint8_t, kOldDataHeaderSize> head{};
  ReadAt(run.oldData, 0, head.data(), head.size());
  const uint32_t localeId = uint32_t{U16(head.data() + kOldLocaleLowAt)} |
                            (uint32_t{U16(head.data() + kOldLocaleHighAt)} << 16);
  ReadOldTable(*this, run.oldData, engine.EngineSignatureDigest(), engine.GetLocaleFormatSettings(localeId), table);
  const OldLayout& layout = table.layout;
  if (table.blobFieldCount > 0) OpenOldBlobFile(run);

  run.newData.Create(*this, run.workDir, engine.TableDataTempExtension);
  TEngineFile& out = run.newData.File();
  WriteAt(out, 0, table.newHeader.Bytes().data(), kTableFileHeaderSize);
  StatusSteps fieldStatus(*this, "Upgrading field definitions for " + run.name);
  std::vector<uint8_t> descs(table.fields.size() * kFieldDescSize);
  for (size_t i = 0; i < table.fields.size(); ++i) {
    const OldField& field = table.fields[i];
    if (!field.reservedName.empty())
      DoLog("Field name '" + field.reservedName + "'" + " is a reserved field name and has been changed to " + "'" +
            "_" + field.reservedName + "'");
    std::memcpy(descs.data() + i * kFieldDescSize, field.desc.Bytes().data(), kFieldDescSize);
    fieldStatus.Report(static_cast<int64_t>(i + 1), static_cast<int64_t>(table.fields.size()));
  }
  fieldStatus.Finish();
  WriteAt(out, kTableFileHeaderSize, descs.data(), descs.size());
  DoLog(Upgraded("Field definitions of " + run.name));

  // The records.
  const int64_t newRecordsAt = static_cast<int64_t>(kTableFileHeaderSize + descs.size());
  std::vector<uint8_t> old(table.oldRecordSize);
  std::vector<uint8_t> record(table.newRecordSize);
  std::vector<uint8_t> hashed(table.newRecordSize);
  StatusSteps recordStatus(*this, "Upgrading records for " + run.name);
  for (int32_t n = 1; n <= table.recordCount; ++n) {
    ReadAt(run.oldData, table.recordsAt + int64_t{n - 1} * table.oldRecordSize, old.data(), old.size());
    std::fill(record.begin(), record.end(), 0);
    std::memcpy(record.data(), old.data(), kOldRecordHeadSize);
    uint32_t blobNumber = 0;
    for (const OldField& field : table.fields) {
      const TFieldDesc& desc = field.desc;
      uint8_t* to = record.data() + recordfields::Offset(desc);
      const uint8_t* from = old.data() + field.oldOffset;
      if (recordfields::IsAutoInc(desc)) {
        to[0] = 1;
        std::memcpy(to + 1, from, desc.StorageSize());
      } else if (desc.Type() == kFieldBlob) {
        ++blobNumber;
        to[0] = from[0];
        if (from[0] == 0) continue;
        uint32_t first = OldBlockNumber(run, U32(from + 1));
        const uint32_t id = layout.blobValueBytes == 8
                                ? U32(from + 5)
                                : static_cast<uint32_t>(n - 1) * table.blobFieldCount + blobNumber;
        if (run.relayBlobs) first = RelayOldBlob(run, first, id, n, desc);
        EncodeFixed32(to + 1, first);
        EncodeFixed32(to + 5, id);
      } else if (desc.Type() == kFieldBcd && layout.oldBcd) {
        to[0] = from[0];
        if (from[0] == 0) continue;
        Currency value = 0;
        try {
          value = ConvertOldBCDValue(static_cast<int64_t>(DecodeFixed64(from + 1)));
        } catch (const EConvertError&) {
          RaiseTableError(KORVEX_FILECORRUPT, "A BCD value of record " + std::to_string(n) + " is out of range");
        }
        CurrencyToBCD(field.oldBcdScale, to + 1, value);
      } else {
        std::memcpy(to, from, size_t{1} + desc.StorageSize());
      }
    }
    // The RecordHash covers the fields with every BLOB field as zeros.
    hashed = record;
    for (const OldField& field : table.fields)
      if (field.desc.Type() == kFieldBlob)
        std::memset(hashed.data() + recordfields::Offset(field.desc), 0, 1 + kBlobReferenceSize);
    const TMD5Digest hash = MD5DigestOfBuffer(hashed.data() + kRecordFieldsOffset, hashed.size() - kRecordFieldsOffset);
    std::memcpy(record.data() + kRecordHashOffset, hash.data(), hash.size());
    WriteAt(out, newRecordsAt + int64_t{n - 1} * table.newRecordSize, record.data(), record.size());
    recordStatus.Report(n, table.recordCount);
  }
  recordStatus.Finish();
  out.Flush();
  DoLog(Upgraded(std::to_string(table.recordCount) + " records of " + run.name));
}

// ---- Index file ----------------------------------------------------------------------------------

void TDataCursor::ConvertOldIndexFile(UpgradeRun& run) {
  TDataEngine& engine = *run.engine;
  const OldLayout& layout = run.table.layout;
  run.oldIndex.SetFileName(run.base + engine.TableIndexExtension);
  run.oldIndex.InMemory = run.inMemory;
  // Without an index file the repair's open makes one with the default
  // primary index.
  if (!run.oldIndex.Exists()) return;
  run.oldIndex.Exclusive = true;
  run.oldIndex.Open();
  const int64_t oldSize = run.oldIndex.GetSize();
  std::vector<uint8_t> old(static_cast<size_t>(layout.indexHeaderSize));
  ReadAt(run.oldIndex, 0, old.data(), old.size());
  const int secondary = old[kOldIndexCountAt];
  if (secondary > kMaxSecondaryIndexes) RaiseTableError(KORVEX_HEADERCORRUPT);

  TTableFileHeader header;
  header.InitNew(engine.EngineSignatureDigest());
  header.SetChangeCounter(U32(old.data() + kHeaderChangeCounterOffset));
  header.SetU8(kIndexHeaderSecondaryCountOffset, static_cast<uint8_t>(secondary));
  std::vector<uint8_t> descs(static_cast<size_t>(kIndexDescAreaSize), 0);
  StatusSteps status(*this, "Upgrading index definitions for " + run.name);
  for (int i = 0; i <= secondary; ++i) {
    TIndexDesc desc = ConvertIndexDesc(layout, old.data() + kOldIndexDescsAt + size_t(i) * layout.indexDescSize);
    if (i == kPrimaryIndexNumber && layout.version >= kVersion108 && old[kOldNoOwnPrimaryAt] != 0)
      desc = TIndexDesc::DefaultPrimary();
    std::memcpy(descs.data() + size_t(i) * kIndexDescSize, desc.Bytes().data(), kIndexDescSize);
    status.Report(i + 1, secondary + 1);
  }
  status.Finish();
  if (layout.version >= kVersion108) {
    TIndexDesc text;
    text.SetName(kTextIndexName);
    text.SetKeySize(kTextIndexKeySizeValue);
    text.SetCompression(kCompressFull);
    text.SetNoKeyStatistics(true);
    if (layout.version == kVersion300) {
      text.SetFieldCount(old[kOldTextFieldCountAt]);
      for (int i = 0; i < kOldKeyFieldCount; ++i)
        text.SetFieldNumber(i, static_cast<int16_t>(U16(old.data() + kOldTextFieldsAt + 2 * i)));
    }
    std::memcpy(descs.data() + size_t{kTextIndexNumber} * kIndexDescSize, text.Bytes().data(), kIndexDescSize);
  }

  // The text-index parameters of "3.00" come along page by page. Their
  // pages are numbered anew from 1, and so are the links between them.
  std::vector<std::vector<uint8_t>> pages;
  int32_t page = layout.version == kVersion300 ? static_cast<int32_t>(U32(old.data() + kOldTextParamPageAt)) : 0;
  std::set<int32_t> seen;
  while (page != 0) {
    if (page < 1 || (int64_t{page} + 1) * kOldIndexPageSize > oldSize || !seen.insert(page).second)
      RaiseTableError(KORVEX_INDEXCORRUPT, "The text-index parameters of the old index file are damaged");
    std::vector<uint8_t> image(static_cast<size_t>(kOldIndexPageSize));
    ReadAt(run.oldIndex, int64_t{page} * kOldIndexPageSize, image.data(), image.size());
    page = static_cast<int32_t>(U32(image.data() + kPageNextOffset));
    pages.push_back(std::move(image));
  }
  for (size_t k = 0; k < pages.size(); ++k)
    EncodeFixed32(pages[k].data() + kPageNextOffset, k + 1 < pages.size() ? static_cast<uint32_t>(k + 2) : 0);
  if (!pages.empty()) {
    header.SetI32(kIndexParamPageSlotAt, 1);
    header.SetNextUnit(static_cast<int32_t>(pages.size()) + 1);
  }

  run.newIndex.Create(*this, run.workDir, engine.TableIndexTempExtension);
  TEngineFile& out = run.newIndex.File();
  WriteAt(out, 0, header.Bytes().data(), kTableFileHeaderSize);
  WriteAt(out, kIndexDescAreaOffset, descs.data(), descs.size());
  DoLog(Upgraded("Index definitions of " + run.name));
  for (size_t k = 0; k < pages.size(); ++k)
    WriteAt(out, kIndexFileHeaderSize + static_cast<int64_t>(k) * kOldIndexPageSize, pages[k].data(), pages[k].size());
  out.Flush();
}

// ---- BLOB file -----------------------------------------------------------------------------------

void TDataCursor::OpenOldBlobFile(UpgradeRun& run) {
  const OldTable& table = run.table;
  run.oldBlob.SetFileName(run.base + run.engine->TableBlobExtension);
  run.oldBlob.InMemory = run.inMemory;
  run.oldBlob.Exclusive = true;
  run.oldBlob.Open();
  ReadAt(run.oldBlob, 0, run.oldBlobHeader.data(), run.oldBlobHeader.size());
  run.oldBlobNext = OldBlockNumber(run, U32(run.oldBlobHeader.data() + kOldBlobNextAt));
  if (run.oldBlobNext == 0 ||
      kOldBlobHeaderSize + int64_t{run.oldBlobNext - 1} * table.oldBlockSize > run.oldBlob.GetSize())
    RaiseTableError(KORVEX_MEMOCORRUPT);
  // The engine fills the data area of every block of a chain but the last.
  // Blocks of a size that is no multiple of 8 grow by the rounding, so
  // their values are laid out anew while the records are converted.
  run.relayBlobs = table.oldBlockSize % 8 != 0;
  if (run.relayBlobs) run.newBlob.Create(*this, run.workDir, run.engine->TableBlobTempExtension);
}

uint32_t TDataCursor::OldBlockNumber(const UpgradeRun& run, uint32_t link) const {
  return run.table.layout.byteOffsets ? BlockNumberOf(link, run.table.oldBlockSize) : link;
}

uint32_t TDataCursor::RelayOldBlob(UpgradeRun& run, uint32_t first, uint32_t id, int32_t recordNumber,
                                   const TFieldDesc& field) {
  if (first == 0) return 0;
  const uint32_t oldSize = run.table.oldBlockSize;
  const uint32_t oldArea = oldSize - static_cast<uint32_t>(kBlockHeadSize);
  const uint32_t blocks = run.oldBlobNext - 1;
  std::vector<uint8_t> image(oldSize);
  std::vector<uint8_t> value;
  int64_t size = -1;
  uint32_t block = first;
  for (uint32_t visited = 0; block != 0 && block <= blocks && visited < blocks; ++visited) {
    ReadAt(run.oldBlob, kOldBlobHeaderSize + int64_t{block - 1} * oldSize, image.data(), oldSize);
    if (size < 0) size = std::max<int32_t>(0, static_cast<int32_t>(U32(image.data() + kBlockSizeOffset)));
    const size_t piece = std::min<size_t>(oldArea, static_cast<size_t>(size) - value.size());
    value.insert(value.end(), image.begin() + kBlockHeadSize, image.begin() + kBlockHeadSize + piece);
    if (value.size() >= static_cast<size_t>(size)) break;
    block = OldBlockNumber(run, U32(image.data() + kBlockNextOffset));
  }
  if (size < 0 || value.size() < static_cast<size_t>(size))
    DoLog("The BLOB of field " + recordfields::Name(field) + " in record " + std::to_string(recordNumber) + " of " +
          run.name + " ends early and was cut to " + std::to_string(value.size()) + " bytes");

  const uint32_t newSize = RoundUpToEight(oldSize);
  const size_t newArea = newSize - kBlockHeadSize;
  const uint32_t count = std::max<uint32_t>(1, static_cast<uint32_t>((value.size() + newArea - 1) / newArea));
  const uint32_t start = run.relayedBlocks + 1;
  std::vector<uint8_t> out(newSize);
  for (uint32_t i = 0; i < count; ++i) {
    std::fill(out.begin(), out.end(), 0);
    const size_t from = size_t{i} * newArea;
    const size_t piece = std::min(newArea, value.size() - std::min(from, value.size()));
    EncodeFixed32(out.data() + kBlockPrevOffset, i == 0 ? 0 : start + i - 1);
    EncodeFixed32(out.data() + kBlockNextOffset, i + 1 < count ? start + i + 1 : 0);
    EncodeFixed16(out.data() + kBlockUsedOffset, static_cast<uint16_t>(piece));
    if (i == 0) {
      EncodeFixed32(out.data() + kBlockStampOffset, id);
      EncodeFixed32(out.data() + kBlockSizeOffset, static_cast<uint32_t>(value.size()));
    }
    if (piece > 0) std::memcpy(out.data() + kBlockHeadSize, value.data() + from, piece);
    WriteAt(run.newBlob.File(), static_cast<int64_t>(kTableFileHeaderSize) + int64_t{start + i - 1} * newSize,
            out.data(), newSize);
  }
  run.relayedBlocks += count;
  return start;
}

void TDataCursor::ConvertOldBlobFile(UpgradeRun& run) {
  const OldTable& table = run.table;
  if (table.blobFieldCount == 0) return;
  TDataEngine& engine = *run.engine;
  const uint8_t* old = run.oldBlobHeader.data();
  TTableFileHeader header;
  header.InitNew(engine.EngineSignatureDigest());
  header.SetChangeCounter(U32(old + kHeaderChangeCounterOffset));
  if (run.relayBlobs) {
    header.SetU32(kHeaderNextUnitOffset, run.relayedBlocks + 1);
  } else {
    header.SetU32(kHeaderFreeChainOffset, OldBlockNumber(run, U32(old + kOldBlobFreeHeadAt)));
    header.SetU32(kHeaderNextUnitOffset, run.oldBlobNext);
  }
  DoLog(Upgraded("BLOB header of " + run.name));

  int64_t count = run.relayedBlocks;
  if (!run.relayBlobs) {
    // Blocks keep their numbers; their links become numbers.
    run.newBlob.Create(*this, run.workDir, engine.TableBlobTempExtension);
    const uint32_t oldSize = table.oldBlockSize;
    std::vector<uint8_t> image(oldSize);
    StatusSteps status(*this, "Upgrading BLOB blocks for " + run.name);
    count = int64_t{run.oldBlobNext} - 1;
    for (int64_t b = 1; b <= count; ++b) {
      ReadAt(run.oldBlob, kOldBlobHeaderSize + (b - 1) * oldSize, image.data(), oldSize);
      EncodeFixed32(image.data() + kBlockPrevOffset, OldBlockNumber(run, U32(image.data() + kBlockPrevOffset)));
      EncodeFixed32(image.data() + kBlockNextOffset, OldBlockNumber(run, U32(image.data() + kBlockNextOffset)));
      WriteAt(run.newBlob.File(), static_cast<int64_t>(kTableFileHeaderSize) + (b - 1) * oldSize, image.data(),
              oldSize);
      status.Report(b, count);
    }
    status.Finish();
  }
  TEngineFile& out = run.newBlob.File();
  WriteAt(out, 0, header.Bytes().data(), kTableFileHeaderSize);
  out.Flush();
  DoLog(Upgraded(std::to_string(count) + " BLOB blocks of " + run.name));
}

// ---- The swap ------------------------------------------------------------------------------------

void TDataCursor::SwapUpgradedFiles(UpgradeRun& run) {
  const auto rename = [&](const std::string& from, const std::string& to) {
    TEngineFile file(run.registry);
    file.SetFileName(from);
    file.InMemory = run.inMemory;
    file.Rename(to);
    run.renames.emplace_back(from, to);
  };
  try {
    // File by file, the old one steps aside (an earlier upgrade's file under
    // the upgrade name gives way) and the new one moves in; the data file
    // comes last, so until the very last rename the table's data file is
    // the old one or stands under its upgrade name, and
    // RecoverInterruptedUpgrade can put back what a stopped process left.
    for (const UpgradeFileKind& kind : UpgradeFileKinds(run)) {
      if (!kind.work->Created()) continue;
      TEngineFile earlier(run.registry);
      earlier.SetFileName(run.base + kind.upgradeExtension);
      earlier.InMemory = run.inMemory;
      if (earlier.Exists()) earlier.Delete();
      rename(run.base + kind.extension, run.base + kind.upgradeExtension);
      rename(kind.work->File().FileName(), run.base + kind.extension);
    }
  } catch (...) {
    UndoUpgradeSwap(run);
    throw;
  }
}

void TDataCursor::RecoverInterruptedUpgrade(UpgradeRun& run) {
  const auto file = [&](const std::string& extension) {
    auto engineFile = std::make_unique<TEngineFile>(run.registry);
    engineFile->SetFileName(run.base + extension);
    engineFile->InMemory = run.inMemory;
    return engineFile;
  };
  // The file's version byte; -1 when it is not there or too short.
  const auto versionOf = [&](const std::string& extension) {
    auto engineFile = file(extension);
    if (!engineFile->Exists()) return -1;
    engineFile->Open();
    uint8_t version = 0;
    EngineFileIOLock io(*engineFile);
    if (engineFile->Seek(0, kOldVersionAt) != static_cast<int64_t>(kOldVersionAt) ||
        engineFile->Read(&version, 1, /*acceptShort=*/true) != 1)
      return -1;
    return static_cast<int>(version);
  };
  const std::vector<UpgradeFileKind> kinds = UpgradeFileKinds(run);
  const UpgradeFileKind& data = kinds.back();
  if (versionOf(data.extension) < 0 && IsOlderVersion(versionOf(data.upgradeExtension)))
    file(data.upgradeExtension)->Rename(run.base + data.extension);
  if (!IsOlderVersion(versionOf(data.extension))) return;
  // Beside an old data file, an index or BLOB file of the current version
  // (or none) with an old one under the upgrade name: the old one goes back.
  for (const UpgradeFileKind& kind : kinds) {
    if (&kind == &data || !IsOlderVersion(versionOf(kind.upgradeExtension))) continue;
    const int current = versionOf(kind.extension);
    if (current >= 0 && current != kTableFileVersion) continue;
    if (current >= 0) file(kind.extension)->Delete();
    file(kind.upgradeExtension)->Rename(run.base + kind.extension);
  }
}

void TDataCursor::UndoUpgradeSwap(UpgradeRun& run) {
  // A table the repair left in the database's list holds the files open.
  directory_->CloseUnusedTables();
  for (auto it = run.renames.rbegin(); it != run.renames.rend(); ++it) {
    try {
      TEngineFile file(run.registry);
      file.SetFileName(it->second);
      file.InMemory = run.inMemory;
      file.Rename(it->first);
    } catch (const EKORVEXEngineError&) {
      // The first error is the one to report; this file keeps its name.
    }
  }
  run.renames.clear();
}

// ---- Description of an old table -----------------------------------------------------------------

void TDataCursor::DescribeOldTable(TEngineFile& file, TTableFileHeader& header) {
  TDataEngine& engine = directory_->Engine();
  std::array<uint8_t, kOldDataHeaderSize> head{};
  ReadAt(file, 0, head.data(), head.size());
  const uint32_t localeId =
      uint32_t{U16(head.data() + kOldLocaleLowAt)} | (uint32_t{U16(head.data() + kOldLocaleHighAt)} << 16);
  OldTable table;
  ReadOldTable(*this, file, engine.EngineSignatureDigest(), engine.GetLocaleFormatSettings(localeId), table);
  header = table.newHeader;
}

// ---- Old literal texts ---------------------------------------------------------------------------

std::string TDataCursor::ConvertOldLiteral(std::string_view text, uint8_t fieldType,
                                           const TDataFormatSettings& formats) {
  using varnis::platform::TryStrToDate;
  using varnis::platform::TryStrToDateTime;
  using varnis::platform::TryStrToFloat;
  using varnis::platform::TryStrToTime;
  const std::string original(text);
  if (text.empty()) return original;
  const auto& format = formats.Format;
  const auto is = [&](std::string_view word) { return SameTextIgnoringCase(text, word); };
  TDateTime value = 0;
  double number = 0;
  try {
    switch (fieldType) {
      case kFieldDate:
        if (is("DATE")) return "CURRENT_DATE";
        if (TryStrToDate(text, value, format)) return DateToEngineText(value);
        break;
      case kFieldTime:
        if (is("TIME")) return "CURRENT_TIME";
        if (TryStrToTime(text, value, format)) return TimeToEngineText(value);
        break;
      case kFieldTimestamp:
        if (is("NOW")) return "CURRENT_TIMESTAMP";
        if (is("DATE")) return "CURRENT_DATE";
        if (is("TIME")) return "CURRENT_TIME";
        // A date alone or a time alone keeps its kind.
        if (TryStrToDate(text, value, format)) return DateToEngineText(value);
        if (TryStrToTime(text, value, format)) return TimeToEngineText(value);
        if (TryStrToDateTime(text, value, format)) return TimestampToEngineText(value);
        break;
      case kFieldFloat:
        if (TryStrToFloat(text, number, format)) return FloatToEngineText(number);
        break;
      case kFieldBcd:
        if (TryStrToFloat(text, number, format) && std::fabs(number) < 9.2e14)
          return CurrencyToEngineText(static_cast<Currency>(std::llround(number * kCurrencyOne)));
        break;
      default:
        break;
    }
  } catch (const EConvertError&) {
    // A value outside the engine's range stays as it was written.
  }
  return original;
}

}  // namespace korvex
