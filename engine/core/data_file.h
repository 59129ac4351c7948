// The data file of a table: header, field descriptors and fixed-size
// records, read and written through the buffer cache.
//
// Layout (integers little-endian, record numbers from 1, 0 = none):
//   0                          the 512-byte header (table_file_header.h for
//                              the common part; data items below); never
//                              encrypted
//   512                        field count x 768-byte field descriptors
//                              (field_descriptors.h), encrypted as one buffer
//   512 + 768 x field count    the records, record size bytes each; record n
//                              at header size + (n - 1) x record size; each
//                              record encrypted as one buffer
// A record: status byte (0 in use, 1 deleted, 3 written by a cursor that
// keeps cached updates), the next free record (deleted records; in memory a
// cached record carries its own number there), RecordID, 16-byte RecordHash,
// then per field a null byte (1 = has a value) and the value, zero padding to
// the record size (a multiple of 8).
//
// Deleted records form a chain: the header's free head names the most
// recently deleted record, each names the next, the last names 0. A new
// record takes the head, or a new record at the end.
//
// Record locks are byte ranges at the top of the lock space (top T, maximum
// record count M of the engine): record n one byte at T - n; all records M
// bytes from T - M; semaphore s one byte at T - M - s.
//
// Everything read from the file is checked before it is used: a damaged
// header or descriptor area gives an engine error naming the table (codes in
// Open and the cache's operations), never an allocation of a size read from
// the file.
//
// Ownership: the shared open table owns the TDataFile (through
// TableFileOwner); the file owns its descriptors and cached records. Threads:
// as the cache (buffered_file.h): one thread at a time, serialised by the
// table's locks.
#pragma once

#include "engine/core/field_descriptors.h"
#include "engine/core/table_file.h"
#include "engine/core/table_file_header.h"
#include "engine/core/table_file_owner.h"
#include "engine/support/field_types.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace korvex {

class TDataEngine;

// ---- Data header items (after the common part) --------------------------------
inline constexpr size_t kDataLastRecordIdOffset = 33;    // i32
inline constexpr size_t kDataLastAutoIncOffset = 37;     // i32
inline constexpr size_t kDataRecordCountOffset = 41;     // i32 records in use
inline constexpr size_t kDataRecordSizeOffset = 45;      // u16
inline constexpr size_t kDataFieldCountOffset = 47;      // u16
inline constexpr size_t kDataBlobFieldCountOffset = 49;  // u16
inline constexpr size_t kDataBlobBlockSizeOffset = 51;   // u32
inline constexpr size_t kDataBlobStampOffset = 55;       // i32 last BLOB revision stamp
inline constexpr size_t kDataIndexPageSizeOffset = 59;   // u32
inline constexpr size_t kDataLastUpdateOffset = 63;      // f64 date-time - 693594
inline constexpr size_t kDataDescriptionOffset = 71;     // length byte + 100 characters
inline constexpr size_t kDataEncryptedOffset = 172;      // u8
inline constexpr size_t kDataPasswordCheckOffset = 173;  // 16 bytes
inline constexpr size_t kDataLocaleOffset = 189;         // u32
inline constexpr size_t kDataUserMajorOffset = 193;      // u16
inline constexpr size_t kDataUserMinorOffset = 195;      // u16
inline constexpr size_t kDataHeaderChangedOffset = 197;  // u8, in memory: header changed

inline constexpr size_t kDataDescriptionMax = 100;
// The last-update item holds the date-time less this many days.
inline constexpr double kLastUpdateBias = kDayNumberOfDateTimeZero;

inline constexpr uint16_t kMaxFieldCount = 1024;
inline constexpr uint16_t kMaxBlobFieldCount = 128;
inline constexpr uint32_t kMaxRecordSize = 65534;

// ---- Record items -----------------------------------------------------------------
inline constexpr size_t kRecordStatusOffset = 0;     // u8
inline constexpr size_t kRecordNextFreeOffset = 1;   // i32
inline constexpr size_t kRecordIdOffset = 5;         // i32
inline constexpr size_t kRecordHashOffset = 9;       // 16 bytes
inline constexpr size_t kRecordFieldsOffset = 25;    // first field's null byte

inline constexpr uint8_t kRecordInUse = 0;
inline constexpr uint8_t kRecordDeleted = 1;
inline constexpr uint8_t kRecordCachedUpdate = 3;

class TDataFile;

// One cached record.
class TRecord : public TBuffer {
 public:
  explicit TRecord(TDataFile& file);

  // Deciphers the unit image when the table is encrypted.
  void Load(const uint8_t* image) override;
  // Enciphers the unit image when the table is encrypted.
  void Store(uint8_t* image) override;

  uint8_t GetStatus() const { return data_[kRecordStatusOffset]; }
  void SetStatus(uint8_t status);
  // The link of a deleted record; 0 for any other status.
  int32_t GetNextFree() const;
  void SetNextFree(int32_t record);
  // Puts the record's own number into the link item without marking dirty.
  void SetOwnNumber(int32_t record);
  int32_t GetRecordID() const;
  void SetRecordID(int32_t id);
  TMD5Digest GetRecordHash() const;
  void SetRecordHash(const TMD5Digest& hash);

 private:
  TDataFile& dataFile_;
};

// The options that table creation stores in a new data header.
struct TTableOptions {
  uint32_t LocaleId = 0;
  uint16_t UserMajorVersion = 0;
  uint16_t UserMinorVersion = 0;
  bool Encrypted = false;
  TMD5Digest PasswordCheck{};  // zero when not encrypted
  std::string Description;     // cut to 100 characters
  uint32_t IndexPageSize = 0;
  uint32_t BlobBlockSize = 0;
  int32_t LastAutoInc = 0;
};

class TDataFile : public TTableFile {
 public:
  TDataFile(TFileRegistry& files, TableFileOwner& table, TDataEngine& engine);
  ~TDataFile() override;

  // Opens the file and reads header and descriptors. Errors (all naming the
  // table and the database):
  //   12035 / 12036  version or signature (CheckTableFileHeader)
  //   8961           field count 0 or above 1024; record size 0, not a
  //                  multiple of 8 or below the record prefix; BLOB field
  //                  count above 128; a BLOB block size that
  //                  IsValidBlobBlockSize refuses on a table with BLOB fields
  //   10498          encrypted and no known password fits (the owner's check)
  //   9217           file shorter than header or descriptors
  void Open() override;
  // Frees the descriptors, drops the buffers, closes the file.
  void Close() override;
  // A new file: zero header, version 6, the engine's signature digest, next
  // record 1, header changed. Table creation then calls SetTableOptions,
  // SetFieldDescriptors, WriteHeader(true), WriteFieldDescriptors.
  void CreateNew() override;

  // ---- Cache answers ------------------------------------------------------------
  std::unique_ptr<TBuffer> NewBuffer() override;
  [[noreturn]] void RaiseCorrupt() override;  // 8962
  // 9479 when one more record would pass the engine's record count or file
  // size limit.
  void CheckAppend() override;
  void AfterAppend() override;
  uint32_t MaxBufferCount() override;
  uint32_t ReadAheadLimit() override;
  // The reading cursor's run of consecutive records from the one it reads
  // (TDataCursor::GetReadAheadCount), at most the current run: a miss where
  // the last read-ahead ended doubles it (up to the read-ahead limit), any
  // other miss starts again with one record, so that a lookup brings in
  // only its record and a walk soon reads in long runs.
  uint32_t ReadAheadCount(BufferRequester* cursor, uint8_t direction) override;
  uint16_t UnitSize() override { return RecordSize(); }
  uint16_t UnitDataSize() override { return RecordSize(); }
  int64_t HeaderSize() override;
  uint8_t LRUSearchDepth() override { return 4; }
  uint8_t ListGrowth() override { return 64; }
  // Reads 512 bytes at 0; clears the header-changed flag.
  void ReadHeader() override;
  // When forced or changed: change counter + 1, last update := now (the
  // injectable clock) - 693594, the 512 bytes written plain, table marked
  // changed, flag cleared. Returns whether it wrote.
  bool WriteHeader(bool force) override;
  // Truncates after the header; zeroes change counter, free head, last
  // RecordID, last autoinc and record count; next record 1; header changed.
  void EmptyFile() override;
  // Raises 15878 for a locale that is not installed, then 8961 at the first
  // defect of descriptors and header (see data_file_repair.cpp).
  void Verify() override;
  // Corrects header and descriptors in memory and cuts an incomplete last
  // record off the file (data_file_repair.cpp). A locale that is not
  // installed, which would stop every open, is reported first ("Invalid
  // locale ID <id> in table header") and replaced by the default locale (0).
  using TTableFile::Repair;
  bool Repair(const TRepairLog& log, bool verifyOnly) override;

  // ---- Descriptors --------------------------------------------------------------
  // Replaces the descriptor table: counts the BLOB fields (9498 above 128),
  // computes the record size from the physical sizes (9477 above 65534),
  // header and descriptors changed. Descriptors are complete (sizes,
  // offsets) as table creation made them.
  void SetFieldDescriptors(std::span<const TFieldDesc> descriptors);
  void ReadFieldDescriptors();
  // Writes the descriptors when they changed; true when it wrote.
  bool WriteFieldDescriptors();
  void FreeFieldDescriptors();
  // Position 1..field count, or -1 / -2 for RecordID / RecordHash; null for
  // any other position.
  TFieldDesc* GetFieldDesc(int position);
  TFieldDesc* FindFieldDescByNumber(int16_t number);
  TFieldDesc* FindFieldDescByName(std::string_view name);
  // 1..field count, -1 RecordID, -2 RecordHash, 0 unknown.
  int FieldPositionByName(std::string_view name);
  // Copies number, name, subtype, description, required flag, minimum,
  // maximum and default; type, sizes and offset stay.
  void UpdateFieldDesc(int position, const TFieldDesc& source);
  bool DescriptorsChanged() const { return descriptorsChanged_; }
  // A remote table's header and descriptors as the server described them
  // (table_remote.cpp): the header's counts are checked as at an open, and
  // the descriptors must be as many as it names.
  void LoadRemoteImage(const TTableFileHeader::Image& header, std::vector<TFieldDesc> descriptors);
  // The counts of a remote table's cursor state.
  void LoadRemoteTableState(int32_t recordCount, int32_t lastAutoInc, double lastUpdate);

  // ---- Header items -------------------------------------------------------------
  uint16_t GetFieldCount() const { return header_.GetU16(kDataFieldCountOffset); }
  uint16_t GetBlobFieldCount() const { return header_.GetU16(kDataBlobFieldCountOffset); }
  uint16_t RecordSize() const { return header_.GetU16(kDataRecordSizeOffset); }
  int32_t GetRecordCount() const { return header_.GetI32(kDataRecordCountOffset); }
  void SetRecordCount(int32_t count);
  void IncRecordCount() { SetRecordCount(GetRecordCount() + 1); }
  void DecRecordCount() { SetRecordCount(GetRecordCount() - 1); }
  int32_t GetLastRecordID() const { return header_.GetI32(kDataLastRecordIdOffset); }
  void SetLastRecordID(int32_t id);
  int32_t NextRecordID();
  int32_t GetLastAutoInc() const { return header_.GetI32(kDataLastAutoIncOffset); }
  void SetLastAutoInc(int32_t value);
  int32_t NextBlobStamp();
  uint32_t GetBlobBlockSize() const { return header_.GetU32(kDataBlobBlockSizeOffset); }
  uint32_t GetIndexPageSize() const { return header_.GetU32(kDataIndexPageSizeOffset); }
  uint32_t GetLocaleID() const { return header_.GetU32(kDataLocaleOffset); }
  // The default locale (0) or an installed one: a table can be opened.
  bool HasUsableLocale() const;
  uint16_t GetUserMajorVersion() const { return header_.GetU16(kDataUserMajorOffset); }
  uint16_t GetUserMinorVersion() const { return header_.GetU16(kDataUserMinorOffset); }
  std::string GetDescription() const { return header_.GetText(kDataDescriptionOffset, kDataDescriptionMax); }
  double GetLastUpdate() const { return header_.GetF64(kDataLastUpdateOffset) + kLastUpdateBias; }
  bool IsEncrypted() const { return header_.GetU8(kDataEncryptedOffset) != 0; }
  TMD5Digest GetPasswordCheck() const;
  // Stores the options; 9498 for a BLOB block size IsValidBlobBlockSize
  // refuses or that is not a multiple of 8.
  void SetTableOptions(const TTableOptions& options);
  // The free head when not 0, else the next record number.
  int32_t NextFreeRecord() const { return NextFreeUnit(); }
  void SetFirstFreeRecord(int32_t record) { SetFirstFreeUnit(record); }
  int32_t NextRecordNumber() const { return NextUnitNumber(); }

  // ---- Record slots ---------------------------------------------------------------
  // The slot for a new record: the free chain's head (the chain moves on to
  // its link), else a new record at the end. The record comes back zeroed,
  // dirty and pinned in `record`; the caller fills and releases it. False
  // (nothing taken) when the cache found the table changed. A head or link
  // that names no record of the file raises 8962.
  bool TakeRecordSlot(BufferRequester* cursor, int32_t& number, TRecord*& record);
  // Marks record n deleted and puts it at the head of the free chain. False
  // when the cache found the table changed. 8962 for a number that names no
  // record.
  bool FreeRecordSlot(BufferRequester* cursor, int32_t number);

  // ---- Locks ------------------------------------------------------------------------
  bool LockRecord(int32_t record);
  bool UnlockRecord(int32_t record);
  // The lock bytes of records first..last (first <= last) in one step, each
  // record's byte a lock of its own (UnlockRecord gives one back alone).
  bool LockRecordRun(int32_t first, int32_t last);
  bool UnlockRecordRun(int32_t first, int32_t last);
  bool LockAllRecords();
  bool UnlockAllRecords();
  bool LockSemaphore(int32_t semaphore);
  bool UnlockSemaphore(int32_t semaphore);

 private:
  void CheckOpenedHeader() const;
  void InitSystemDescriptors();

  std::vector<TFieldDesc> descriptors_;  // position i at index i - 1
  TFieldDesc recordIdDesc_;
  TFieldDesc recordHashDesc_;
  bool descriptorsChanged_ = false;
  // The read-ahead run (ReadAheadCount): its direction, its length and the
  // records the last one covered, [missFrom_, missTo_).
  uint8_t missDirection_ = 0;
  uint32_t missRun_ = 0;
  int64_t missFrom_ = 0;
  int64_t missTo_ = 0;
};

}  // namespace korvex
