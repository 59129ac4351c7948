// The stream image of a table: a cursor's records saved into a
// self-describing byte image, and such an image loaded into a table (the
// layout and the modes are described at SaveToStream in data_cursor.h).
//
// Loading reads the image twice. The first pass checks everything an image
// can get wrong (head, field entries, every record's header and values, BLOB
// lengths, value conversions) without touching the table; only an image
// that passed is applied in the second pass, through the same readers. So a
// malformed image raises its error and leaves the table as it was; errors of
// the record writes themselves are another matter (see LoadFromStream).
#include <algorithm>
#include <cstring>
#include <exception>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/data_cursor.h"
#include "engine/core/engine.h"
#include "engine/support/engine_error.h"
#include "engine/support/field_types.h"
#include "engine/support/md5.h"
#include "engine/support/safe_object.h"
#include "engine/support/value_convert.h"
#include "platform/core/byte_codec.h"

namespace korvex {

using varnis::platform::DecodeFixed16;
using varnis::platform::DecodeFixed32;
using varnis::platform::DecodeFixed64;
using varnis::platform::EncodeFixed16;
using varnis::platform::EncodeFixed32;
using varnis::platform::EncodeFixed64;

namespace {

// The version every image is written with (4.29).
constexpr int64_t kStreamImageVersion = 42900;
// Images from this version on hold a 2-byte stored size in each field
// entry (older ones 1 byte) ...
constexpr int64_t kWideFieldSizeVersion = 40200;
// ... and from this one on the RecordHash in each record header.
constexpr int64_t kRecordHashVersion = 41800;

constexpr size_t kDigestSize = sizeof(TMD5Digest);
constexpr size_t kVersionSize = 8;
constexpr uint16_t kMaxImageFields = 1024;
// Record number (4), RecordID (4), status (1), and the hash when present.
constexpr size_t kRecordHeaderSize = 9;

// The details of 11312 (and the one of 11313).
constexpr std::string_view kBadSignature = "Invalid signature in stream data";
constexpr std::string_view kBadVersion = "Invalid engine version number in stream data";
constexpr std::string_view kBadFieldCount = "Invalid field count in stream data";
constexpr std::string_view kBadFieldDefinitions = "Invalid field definitions in stream data";
constexpr std::string_view kBadNullByte = "Invalid NULL byte in stream data";
constexpr std::string_view kBadDataValue = "Invalid data value in stream data";
constexpr std::string_view kBadBlobSize = "Invalid BLOB field size in stream data";
constexpr std::string_view kBadBlobValue = "Invalid BLOB data value in stream data";
constexpr std::string_view kBadRecordHeader = "Invalid record header in stream data";
constexpr std::string_view kBadMode = "Invalid stream mode";

[[noreturn]] void RaiseImageError(const TDataCursor& cursor, uint16_t code, std::string_view text,
                                  std::string_view field = {}) {
  const std::string table = cursor.GetDisplayName();
  const std::string database = cursor.GetDatabaseName();
  RaiseError(code, {.database = database, .table = table, .field = field, .message = text});
}

const TMD5Digest& DefaultSignatureDigest() {
  static const TMD5Digest digest = MD5DigestOfString(kDefaultEngineSignature);
  return digest;
}

void AppendBytes(std::vector<uint8_t>& out, const uint8_t* bytes, size_t count) {
  out.insert(out.end(), bytes, bytes + count);
}
void AppendFixed16(std::vector<uint8_t>& out, uint16_t value) {
  uint8_t bytes[2];
  EncodeFixed16(bytes, value);
  AppendBytes(out, bytes, sizeof bytes);
}
void AppendFixed32(std::vector<uint8_t>& out, uint32_t value) {
  uint8_t bytes[4];
  EncodeFixed32(bytes, value);
  AppendBytes(out, bytes, sizeof bytes);
}
void AppendFixed64(std::vector<uint8_t>& out, uint64_t value) {
  uint8_t bytes[8];
  EncodeFixed64(bytes, value);
  AppendBytes(out, bytes, sizeof bytes);
}

uint16_t RecordOffsetOf(const TFieldDesc& desc) {
  return DecodeFixed16(&desc.Bytes()[kFieldDescRecordOffsetOffset]);
}
std::string NameOf(const TFieldDesc& desc) { return DecodeShortText(&desc.Bytes()[kFieldDescNameOffset], 60); }

// Progress of a save or a load: a percentage is reported once it has moved
// on by the session's progress step since the last report, and 100 at the
// end unless it was reported.
class StreamProgress {
 public:
  explicit StreamProgress(TDataCursor& cursor) : cursor_(cursor) {
    if (cursor.Directory() != nullptr) step_ = std::max<int32_t>(1, cursor.GetProgressStep());
  }
  void Report(int64_t done, int64_t total) {
    if (total <= 0) return;
    const auto percent = static_cast<int32_t>(std::min<int64_t>(100, done * 100 / total));
    if (percent < last_ + step_) return;
    last_ = percent;
    cursor_.DoProgress(percent);
  }
  void Finish() {
    if (last_ < 100) cursor_.DoProgress(100);
    last_ = 100;
  }

 private:
  TDataCursor& cursor_;
  int32_t step_ = 1;
  int32_t last_ = 0;
};

}  // namespace

// The head of an image as the loader uses it.
struct TDataCursor::StreamImageLayout {
  struct Entry {
    uint8_t type = 0;
    uint16_t size = 0;
    uint8_t scale = 0;
    std::string name;
    // The cursor field of the name and its position (1-based).
    const TFieldDesc* field = nullptr;
    int position = 0;
  };
  int64_t version = 0;
  std::vector<Entry> entries;
  // The entries are the cursor's fields in order, with their types, sizes
  // and scales: a RecordHash of the image then describes the values stored.
  bool sameFields = false;
  size_t recordsAt = 0;
  bool HasRecordHash() const { return version >= kRecordHashVersion; }
};

// Reads an image from the front. Every read is preceded by a check that
// the bytes are there (Has); Take never reads beyond the end.
class TDataCursor::StreamImageReader {
 public:
  struct RecordHeader {
    int32_t number = 0;
    int32_t id = 0;
    TMD5Digest hash{};
    uint8_t status = 0;
  };

  explicit StreamImageReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  size_t Position() const { return at_; }
  size_t Size() const { return bytes_.size(); }
  size_t Remaining() const { return bytes_.size() - at_; }
  bool Has(size_t count) const { return count <= Remaining(); }
  void Seek(size_t position) { at_ = std::min(position, bytes_.size()); }
  const uint8_t* Take(size_t count) {
    const uint8_t* at = bytes_.data() + at_;
    at_ += count;
    return at;
  }
  uint8_t U8() { return *Take(1); }
  uint16_t U16() { return DecodeFixed16(Take(2)); }
  uint32_t U32() { return DecodeFixed32(Take(4)); }
  uint64_t U64() { return DecodeFixed64(Take(8)); }
  // False when the image ends inside the header.
  bool ReadRecordHeader(bool withHash, RecordHeader& header) {
    if (!Has(kRecordHeaderSize + (withHash ? kDigestSize : 0))) return false;
    header.number = static_cast<int32_t>(U32());
    header.id = static_cast<int32_t>(U32());
    if (withHash) std::memcpy(header.hash.data(), Take(kDigestSize), kDigestSize);
    header.status = U8();
    return true;
  }

 private:
  std::span<const uint8_t> bytes_;
  size_t at_ = 0;
};

// ---- Saving ------------------------------------------------------------------------------

void TDataCursor::WriteStreamRecordFields(std::vector<uint8_t>& image, const uint8_t* record) {
  std::vector<uint8_t> contents;
  for (const TFieldDesc& desc : fields_) {
    const uint16_t at = RecordOffsetOf(desc);
    const bool hasValue = record[at] != 0;
    image.push_back(hasValue ? 1 : 0);
    if (!hasValue) continue;
    if (desc.Type() == kFieldBlob) {
      ReadBlobContents(desc, record, contents);
      AppendFixed32(image, static_cast<uint32_t>(contents.size()));
      AppendBytes(image, contents.data(), contents.size());
      continue;
    }
    AppendBytes(image, record + at + 1, desc.StorageSize());
  }
}

void TDataCursor::SaveToStream(std::vector<uint8_t>& image, uint8_t mode, bool hasProgressHandler) {
  if (IsRemote()) return RemoteSaveToStream(image, mode, hasProgressHandler);  // cursor_remote_streams.cpp
  // Locally the cursor's own progress callback is used when set.
  (void)hasProgressHandler;
  RequireLocal();
  if (mode > kStreamModeChanges) RaiseImageError(*this, KORVEX_SAVESTREAMERROR, kBadMode);

  std::vector<uint8_t> out;
  const TMD5Digest& digest = Data().EngineRef().EngineSignatureDigest();
  AppendBytes(out, digest.data(), digest.size());
  AppendFixed64(out, static_cast<uint64_t>(kStreamImageVersion));
  AppendFixed16(out, FieldCount());
  for (const TFieldDesc& desc : fields_) {
    const std::string name = NameOf(desc);
    out.push_back(desc.Type());
    AppendFixed16(out, desc.StorageSize());
    out.push_back(desc.StorageScale());
    out.push_back(static_cast<uint8_t>(name.size()));
    AppendBytes(out, reinterpret_cast<const uint8_t*>(name.data()), name.size());
  }

  const auto writeHeader = [&out](const uint8_t* record) {
    AppendFixed32(out, static_cast<uint32_t>(GetRecordNo(record)));
    AppendFixed32(out, static_cast<uint32_t>(GetRecordID(record)));
    const TMD5Digest hash = GetRecordHash(record);
    AppendBytes(out, hash.data(), hash.size());
    out.push_back(GetRecordStatus(record));
  };
  StreamProgress progress(*this);
  std::vector<uint8_t> record(RecordSize(), 0);
  if (mode == kStreamModeChanges) {
    // Every slot as stored, its record-number field included (see below);
    // the cursor does not move.
    const int32_t slots = GetPhysicalRecordCount();
    for (int32_t number = 1; number <= slots; ++number) {
      {
        ReadScope read(*this);
        ReadRecord(number, record, false);
        const uint8_t status = GetRecordStatus(record.data());
        if (status != kRecordInUse) {
          // Outside a cached copy a freed slot's number field links the
          // free list; as a record number it would name another record.
          if (status == kRecordDeleted && !Modes.CachedCopy) SetRecordNo(record.data(), 0);
          if (HasComputedFields()) CalcComputedFields(record.data());
          writeHeader(record.data());
          WriteStreamRecordFields(out, record.data());
        }
      }
      progress.Report(number, slots);
    }
  } else {
    const int32_t visible = GetRecordCount();
    int32_t done = 0;
    SetToBegin();
    while (GetNextRecord(record.data()) == kRecordDelivered) {
      SetRecordNo(record.data(), GetPhysicalRecNo());
      if (mode == kStreamModeWithHeaders) writeHeader(record.data());
      {
        ReadScope read(*this);
        WriteStreamRecordFields(out, record.data());
      }
      progress.Report(++done, visible);
    }
  }
  progress.Finish();
  image = std::move(out);
}

// ---- Loading -------------------------------------------------------------------------------

TDataCursor::StreamImageLayout TDataCursor::ReadStreamImageLayout(StreamImageReader& reader) {
  StreamImageLayout layout;
  const TMD5Digest& own = Data().EngineRef().EngineSignatureDigest();
  if (!reader.Has(kDigestSize)) RaiseImageError(*this, KORVEX_LOADSTREAMERROR, kBadSignature);
  const uint8_t* digest = reader.Take(kDigestSize);
  if (std::memcmp(digest, own.data(), kDigestSize) != 0 &&
      std::memcmp(digest, DefaultSignatureDigest().data(), kDigestSize) != 0)
    RaiseImageError(*this, KORVEX_LOADSTREAMERROR, kBadSignature);
  if (!reader.Has(kVersionSize)) RaiseImageError(*this, KORVEX_LOADSTREAMERROR, kBadVersion);
  layout.version = static_cast<int64_t>(reader.U64());
  if (!reader.Has(2)) RaiseImageError(*this, KORVEX_LOADSTREAMERROR, kBadFieldCount);
  const uint16_t count = reader.U16();
  if (count > kMaxImageFields) RaiseImageError(*this, KORVEX_LOADSTREAMERROR, kBadFieldCount);

  const bool wideSize = layout.version >= kWideFieldSizeVersion;
  layout.entries.resize(count);
  for (StreamImageLayout::Entry& entry : layout.entries) {
    // Type, size, scale and name length.
    if (!reader.Has(wideSize ? 5 : 4)) RaiseImageError(*this, KORVEX_LOADSTREAMERROR, kBadFieldDefinitions);
    entry.type = reader.U8();
    entry.size = wideSize ? reader.U16() : reader.U8();
    entry.scale = reader.U8();
    const uint8_t length = reader.U8();
    if (!reader.Has(length)) RaiseImageError(*this, KORVEX_LOADSTREAMERROR, kBadFieldDefinitions);
    entry.name.assign(reinterpret_cast<const char*>(reader.Take(length)), length);
    // A type code the engine does not know, or a fixed-size type with
    // another size, would make its values unreadable.
    const bool fixedSize = !HasDeclaredLength(entry.type) && entry.type != kFieldBlob;
    if (!IsFieldType(entry.type) || (fixedSize && entry.size != FieldStorageSize(entry.type, 0, 0)))
      RaiseImageError(*this, KORVEX_LOADSTREAMERROR, kBadFieldDefinitions, entry.name);
    entry.field = &GetFieldDescByName(entry.name);
    entry.position = static_cast<int>(entry.field - fields_.data()) + 1;
  }
  layout.sameFields = count == fields_.size();
  for (size_t i = 0; layout.sameFields && i < count; ++i) {
    const StreamImageLayout::Entry& entry = layout.entries[i];
    layout.sameFields = entry.field == &fields_[i] && entry.type == fields_[i].Type() &&
                        entry.size == fields_[i].StorageSize() && entry.scale == fields_[i].StorageScale();
  }
  layout.recordsAt = reader.Position();
  return layout;
}

void TDataCursor::ReadStreamRecordFields(StreamImageReader& reader, const StreamImageLayout& layout,
                                         uint8_t* record, bool deletion, bool apply) {
  const bool store = apply && !deletion;
  std::vector<uint8_t> value;
  for (const StreamImageLayout::Entry& entry : layout.entries) {
    const TFieldDesc& field = *entry.field;
    const auto fail = [&](std::string_view text) {
      RaiseImageError(*this, KORVEX_LOADSTREAMERROR, text, entry.name);
    };
    if (!reader.Has(1)) fail(kBadNullByte);
    const uint8_t flag = reader.U8();
    if (flag > 1) fail(kBadNullByte);
    if (flag == 0) {
      if (store) WriteFieldValue(field, record, nullptr, false, false);
      continue;
    }
    if (field.Type() == kFieldBlob || entry.type == kFieldBlob) {
      // A BLOB's contents never convert to or from another type: its
      // length-prefixed form is not a stored value of the entry's size.
      if (field.Type() != entry.type) fail(kBadDataValue);
      if (!reader.Has(4)) fail(kBadBlobSize);
      const auto length = static_cast<int32_t>(reader.U32());
      if (length < 0 || !reader.Has(static_cast<size_t>(length))) fail(kBadBlobValue);
      const uint8_t* contents = reader.Take(static_cast<size_t>(length));
      if (!store) continue;
      uint32_t size = 0;
      // Auto-free: the record's write frees it, the load after each record.
      OpenBlob(entry.position, record, kBlobModeWrite, false, true, size);
      TruncateBlob(entry.position, record, 0, false);
      PutBlob(entry.position, record, 0, contents, static_cast<uint32_t>(length), false);
      continue;
    }
    if (!reader.Has(entry.size)) fail(kBadDataValue);
    const uint8_t* bytes = reader.Take(entry.size);
    if (deletion) continue;
    // Room for either form and a terminating zero of a text.
    value.assign(std::max<size_t>(entry.size, field.StorageSize()) + 2, 0);
    std::memcpy(value.data(), bytes, entry.size);
    if (entry.type != field.Type() || entry.size != field.StorageSize()) {
      ValueFit fit = ValueFit::kExact;
      if (!ConvertFieldValue(entry.type, entry.size, entry.scale, field.Type(), field.StorageSize(),
                             field.StorageScale(), value.data(), value.size(), &fit) ||
          fit != ValueFit::kExact)
        fail(kBadDataValue);
    }
    if (store) WriteFieldValue(field, record, value.data(), false, false);
  }
}

void TDataCursor::PositionOnRecordSlot(int32_t number) {
  ReadScope read(*this);
  if (number < 1 || number > GetPhysicalRecordCount()) RaiseTableError(KORVEX_KEYORRECDELETED);
  position_.seq = 0;
  physicalRecord_ = number;
  bof_ = eof_ = false;
  ReadCurrentRecord(kReadAheadNone);
  if (GetPhysicalRecNo() != number || GetRecordStatus(record_.data()) == kRecordDeleted)
    RaiseTableError(KORVEX_KEYORRECDELETED);
}

bool TDataCursor::LoadStreamRecord(StreamImageReader& reader, const StreamImageLayout& layout, uint8_t mode,
                                   std::vector<uint8_t>& record) {
  StreamImageReader::RecordHeader header;
  if (mode != kStreamModePlain) reader.ReadRecordHeader(layout.HasRecordHash(), header);
  // The BLOB buffers this record opens go with it, also on failure.
  OpenedBlobsScope release(*this);
  // The image's RecordHash is kept only where it describes the values.
  const bool keepHash = layout.HasRecordHash() && layout.sameFields;
  const auto build = [&] {
    InitRecord(record.data());
    // Before the BLOBs open: their buffers carry the record's number.
    SetRecordNo(record.data(), header.number);
    SetRecordID(record.data(), header.id);
    if (keepHash) SetRecordHash(record.data(), header.hash);
    ReadStreamRecordFields(reader, layout, record.data(), false, true);
  };

  if (mode == kStreamModePlain) {
    build();
    AppendRecord(record.data(), false, true, false, false, false);
    return true;
  }
  if (mode == kStreamModeWithHeaders) {
    build();
    AppendRecord(record.data(), false, !keepHash, false, true, true);
    return true;
  }

  const bool deletion = header.status == kRecordDeleted;
  uint8_t kind = kStreamLoadAppend;
  std::function<void()> step;
  if (deletion) {
    ReadStreamRecordFields(reader, layout, record.data(), true, true);
    if (header.number == 0) return true;
    kind = kStreamLoadDelete;
    ClearRecordBuffer(record.data());
    step = [&] {
      PositionOnRecordSlot(header.number);
      std::vector<uint8_t> copy(record_);
      DeleteRecord(copy.data(), false);
    };
  } else if (header.number != 0) {
    build();
    kind = kStreamLoadModify;
    step = [&] {
      PositionOnRecordSlot(header.number);
      std::vector<uint8_t> copy(record_);
      copy.resize(RecordSize(), 0);
      try {
        // Refreshes and (pessimistic) locks the record for the edit.
        if (GetCurrentRecord(copy.data(), true) != kRecordDelivered) RaiseTableError(KORVEX_NOCURRREC);
        ModifyRecord(record.data(), true, false, false);
      } catch (...) {
        CancelQuietly();
        throw;
      }
    };
  } else {
    build();
    step = [&] { AppendRecord(record.data(), false, !keepHash, false, false, false); };
  }

  bool retried = false;
  for (;;) {
    try {
      step();
      return true;
    } catch (const std::exception& error) {
      if (!streamLoadError_.Assigned()) throw;
      std::vector<uint8_t> old(record_);
      old.resize(RecordSize(), 0);
      uint8_t answer = kStreamLoadFail;
      AskStreamLoadError(header.number, record.data(), answer, retried, kind, &error, old.data());
      if (answer == kStreamLoadFail) throw;
      if (answer == kStreamLoadAbort) return false;
      if (answer != kStreamLoadRetry) return true;
      retried = true;
    }
  }
}

void TDataCursor::LoadFromStream(std::span<const uint8_t> image, uint8_t mode, bool hasProgressHandler,
                                 bool hasErrorHandler) {
  if (IsRemote()) return RemoteLoadFromStream(image, mode, hasProgressHandler, hasErrorHandler);
  // Locally the cursor's own callbacks are used when set.
  (void)hasProgressHandler;
  (void)hasErrorHandler;
  RequireLocal();
  if (mode > kStreamModeChanges) RaiseImageError(*this, KORVEX_LOADSTREAMERROR, kBadMode);
  StreamProgress progress(*this);
  if (image.empty()) {
    progress.Finish();
    return;
  }

  // The first pass: the whole image is checked before anything changes.
  StreamImageReader reader(image);
  const StreamImageLayout layout = ReadStreamImageLayout(reader);
  progress.Report(static_cast<int64_t>(reader.Position()), static_cast<int64_t>(image.size()));
  // Without fields a plain record has no bytes: the rest cannot be records.
  if (mode == kStreamModePlain && layout.entries.empty() && reader.Remaining() > 0)
    RaiseImageError(*this, KORVEX_LOADSTREAMERROR, kBadFieldCount);
  while (reader.Remaining() > 0) {
    StreamImageReader::RecordHeader header;
    if (mode != kStreamModePlain && !reader.ReadRecordHeader(layout.HasRecordHash(), header))
      RaiseImageError(*this, KORVEX_LOADSTREAMERROR, kBadRecordHeader);
    const bool deletion = mode == kStreamModeChanges && header.status == kRecordDeleted;
    ReadStreamRecordFields(reader, layout, nullptr, deletion, false);
  }
  if (layout.recordsAt == image.size()) {
    progress.Finish();
    return;
  }

  // The second pass applies the records. Mode 2 works in physical order
  // without a range; mode 1 keeps the image's RecordIDs. What the load set
  // aside comes back at the end, also on failure.
  const bool keptIDs = Modes.KeepRecordIDs;
  const int savedIndex = index_.Number();
  const bool savedRange = rangeActive_;
  const TKeyBuffer savedStart = rangeStart_;
  const TKeyBuffer savedEnd = rangeEnd_;
  const std::vector<uint8_t> savedRecord = record_;
  const int32_t savedPhysical = physicalRecord_;
  const auto restore = [&] {
    Modes.KeepRecordIDs = keptIDs;
    if (mode == kStreamModeWithHeaders) return;
    ReadScope read(*this);
    if (mode == kStreamModeChanges) {
      SelectIndexOrOrder(savedIndex);
      rangeActive_ = savedRange;
      rangeStart_ = savedStart;
      rangeEnd_ = savedEnd;
    }
    // The cursor finds its record again in the changed table.
    record_ = savedRecord;
    physicalRecord_ = savedPhysical;
    Resynchronise();
  };

  std::vector<uint8_t> record(RecordSize(), 0);
  try {
    if (mode == kStreamModeWithHeaders) Modes.KeepRecordIDs = true;
    if (mode == kStreamModeChanges) {
      ReadScope read(*this);
      SelectIndexOrOrder(kNoIndexNumber);
      RebuildFilters();
    }
    reader.Seek(layout.recordsAt);
    while (reader.Remaining() > 0) {
      if (!LoadStreamRecord(reader, layout, mode, record)) break;
      progress.Report(static_cast<int64_t>(reader.Position()), static_cast<int64_t>(image.size()));
    }
  } catch (...) {
    try {
      restore();
    } catch (...) {
      // The load's own error is the one to report.
    }
    throw;
  }
  restore();
  progress.Finish();
}

}  // namespace korvex
