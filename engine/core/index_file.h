// The index file of a table and its pages.
//
// An index file holds the definitions of up to 32 indexes of one table (the
// primary index in slot 0, secondary indexes in slots 1..30 in the order
// they were added, the text index "Sys Text" in slot 31) and the B-tree pages
// of all of them. Layout (integers little-endian, page numbers 1-based,
// 0 = none):
//   0       512 bytes   header: the common table-file header
//                       (table_file_header.h; free chain = free pages,
//                       next unit = next page number) and the items below;
//   512     24576 bytes descriptor area: 32 index descriptors of 768 bytes,
//                       slot i at 512 + 768 x i;
//   25088   pages:      page p at 25088 + (p - 1) x page size.
// The page size is the data file header's index page size (1024..16384).
//
// TIndexDesc is one index descriptor image; TPage is the cached unit of one
// page, kept decoded in memory (fixed-width entries) and encoded into the
// file form with one of four key compressions on leaf pages; TIndexFile is
// the buffered file with the header and the descriptors.
//
// Encryption: for an encrypted table the header (512 bytes), the descriptor
// area (24576 bytes) and every page (page size bytes) are each enciphered
// as one buffer by the table's cipher (Blowfish keyed with the MD5 digest of
// the table password; engine_hooks.h). This protects against a casual look
// only: the cipher chain restarts for every buffer, so equal pages give
// equal ciphertext, and the password check value in the data file lets an
// attacker test guesses offline. The file format fixes this; the password
// itself is never written, logged or put into an error message here.
//
// Damaged files: every count, size and page number taken from the file is
// checked before it is used. A damaged header raises 8961 and a damaged page
// 8965, both naming the table; nothing here allocates a size read from the
// file beyond what the page size bounds.
//
// Ownership: the shared open table (IndexFileOwner) owns its TIndexFile;
// the file owns its pages (TBufferedFile). Threads: as TBufferedFile; the
// table's locks serialise the cursors that use the file.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engine/core/buffered_file.h"
#include "engine/core/field_descriptors.h"
#include "engine/core/table_file_header.h"
#include "engine/core/table_file_owner.h"

namespace korvex {

class TDataEngine;
class TIndexFile;

// ---- Layout -------------------------------------------------------------------

inline constexpr size_t kIndexDescSize = 768;
inline constexpr int kIndexSlotCount = 32;
inline constexpr int kPrimaryIndexNumber = 0;
inline constexpr int kMaxSecondaryIndexes = 30;
inline constexpr int kTextIndexNumber = 31;
// Tags of pages that belong to no index (their parameters are all zero).
inline constexpr int kNoIndexPageTag = 128;
inline constexpr int kNoIndexNumber = 255;
inline constexpr int kMaxIndexKeyFields = 128;
inline constexpr int kMaxIndexNameLength = 60;
inline constexpr uint16_t kTextIndexKeySizeValue = 68;
inline constexpr std::string_view kTextIndexName = "Sys Text";

inline constexpr int64_t kIndexDescAreaOffset = 512;
inline constexpr int64_t kIndexDescAreaSize = kIndexSlotCount * int64_t{kIndexDescSize};    // 24576
inline constexpr int64_t kIndexFileHeaderSize = kIndexDescAreaOffset + kIndexDescAreaSize;  // 25088

inline constexpr uint32_t kMinIndexPageSize = 1024;
inline constexpr uint32_t kMaxIndexPageSize = 16384;

// Index file header items after the common part.
inline constexpr size_t kIndexHeaderSecondaryCountOffset = 33;  // u8, 0..30
inline constexpr size_t kIndexHeaderRootPagesOffset = 34;       // 32 x i32, slot i at 34 + 4i
inline constexpr size_t kIndexHeaderParamPagesOffset = 162;     // 32 x i32; only slot 31 used
inline constexpr size_t kIndexHeaderChangedOffset = 290;        // u8 header changed flag
// 291..511 reserved, zero.

// Index descriptor items (offset within the 768 bytes).
inline constexpr size_t kIndexDescNameOffset = 0;      // length byte + up to 60 characters
inline constexpr size_t kIndexDescKeySizeOffset = 61;  // u16 key image bytes
// 63..125 reserved, zero.
inline constexpr size_t kIndexDescDescendingOffset = 126;       // u8 every key field descending
inline constexpr size_t kIndexDescCaseInsensitiveOffset = 127;  // u8
inline constexpr size_t kIndexDescUniqueOffset = 128;           // u8 (always 1 for the primary)
inline constexpr size_t kIndexDescCompressionOffset = 129;      // u8 0..3
inline constexpr size_t kIndexDescFieldCountOffset = 130;       // u8 1..128
inline constexpr size_t kIndexDescFieldDescOffset = 131;        // 128 x u8 per key field descending
inline constexpr size_t kIndexDescFieldNumbersOffset = 259;     // 128 x i16; -1 RecordID, -2 RecordHash
inline constexpr size_t kIndexDescNoKeyStatsOffset = 515;       // u8 branch entries keep no counts
// 516 zero; 517 zero in files (in memory: marked for removal by Repair);
// 518..767 zero.
inline constexpr size_t kIndexDescRemovalMarkOffset = 517;

// Field numbers of the system fields in key definitions.
inline constexpr int16_t kRecordIdFieldNumber = -1;
inline constexpr int16_t kRecordHashFieldNumber = -2;

// Key compressions (descriptor offset 129).
inline constexpr uint8_t kCompressNone = 0;
inline constexpr uint8_t kCompressDuplicates = 1;
inline constexpr uint8_t kCompressTrailing = 2;
inline constexpr uint8_t kCompressFull = 3;

// Page header items.
inline constexpr size_t kPageTypeOffset = 0;        // u8
inline constexpr size_t kPageEntryCountOffset = 1;  // u16
inline constexpr size_t kPagePrevOffset = 3;        // i32 previous page on the level
inline constexpr size_t kPageNextOffset = 7;  // i32 next page on the level / next free / next parameter page
inline constexpr size_t kPageUsedBytesOffset = 11;  // u16 encoded entry bytes (compressed leaves)
inline constexpr size_t kPageHeaderSize = 13;

// Page types.
inline constexpr uint8_t kPageRootBranch = 0;
inline constexpr uint8_t kPageBranch = 1;
inline constexpr uint8_t kPageLeaf = 2;
inline constexpr uint8_t kPageRootLeaf = 3;
inline constexpr uint8_t kPageParameter = 4;

// ---- Index descriptor -------------------------------------------------------------

// One index descriptor image: the same 768 bytes in the file, in memory and
// in remote messages. A new one is all zero bytes. Field positions are
// 0-based here (0..127).
class TIndexDesc {
 public:
  using Image = std::array<uint8_t, kIndexDescSize>;

  TIndexDesc() = default;
  explicit TIndexDesc(const uint8_t* image);

  Image& Bytes() { return bytes_; }
  const Image& Bytes() const { return bytes_; }
  void Clear() { bytes_.fill(0); }

  // The stored name (a damaged length byte above 60 reads 60 characters).
  std::string Name() const;
  // Cut to 60 characters; the rest of the item is zeroed.
  void SetName(std::string_view name);
  // The raw length byte of the name.
  uint8_t NameLength() const { return bytes_[kIndexDescNameOffset]; }
  uint16_t KeySize() const;
  void SetKeySize(uint16_t size);
  bool Descending() const { return bytes_[kIndexDescDescendingOffset] != 0; }
  void SetDescending(bool on) { bytes_[kIndexDescDescendingOffset] = on ? 1 : 0; }
  bool CaseInsensitive() const { return bytes_[kIndexDescCaseInsensitiveOffset] != 0; }
  void SetCaseInsensitive(bool on) { bytes_[kIndexDescCaseInsensitiveOffset] = on ? 1 : 0; }
  bool Unique() const { return bytes_[kIndexDescUniqueOffset] != 0; }
  void SetUnique(bool on) { bytes_[kIndexDescUniqueOffset] = on ? 1 : 0; }
  uint8_t Compression() const { return bytes_[kIndexDescCompressionOffset]; }
  void SetCompression(uint8_t mode) { bytes_[kIndexDescCompressionOffset] = mode; }
  uint8_t FieldCount() const { return bytes_[kIndexDescFieldCountOffset]; }
  void SetFieldCount(uint8_t count) { bytes_[kIndexDescFieldCountOffset] = count; }
  bool FieldDescending(int position) const;
  void SetFieldDescending(int position, bool on);
  int16_t FieldNumber(int position) const;
  void SetFieldNumber(int position, int16_t number);
  bool NoKeyStatistics() const { return bytes_[kIndexDescNoKeyStatsOffset] != 0; }
  void SetNoKeyStatistics(bool on) { bytes_[kIndexDescNoKeyStatsOffset] = on ? 1 : 0; }
  bool MarkedForRemoval() const { return bytes_[kIndexDescRemovalMarkOffset] != 0; }
  void SetMarkedForRemoval(bool on) { bytes_[kIndexDescRemovalMarkOffset] = on ? 1 : 0; }

  // The default primary index: no name, unique, ascending, case-sensitive,
  // one key field RecordID, key size 5, no compression, key statistics kept.
  static TIndexDesc DefaultPrimary();
  // The text index as a new table has it: "Sys Text", key size 68, not
  // unique, full compression, no fields, no key statistics.
  static TIndexDesc DefaultTextIndex();

 private:
  Image bytes_{};
};

// ---- What the index file needs of its table ---------------------------------------

// The table files' owner interface (password, cipher, changed flag) and
// what the index file reads of the data file.
class IndexFileOwner : public TableFileOwner {
 public:
  // The data file header's index page size.
  virtual uint32_t IndexPageSize() const = 0;
  // The data file's descriptor of a field number (1.., -1 RecordID, -2
  // RecordHash); null when no field has the number.
  virtual const TFieldDesc* FieldDescByNumber(int32_t number) const = 0;
};

// ---- Page -------------------------------------------------------------------------

// One index page. In memory the entries are decoded, each K + 10 bytes wide
// (K = the key size of the page's index): key (K bytes), pointer (i32 at K:
// child page in branch pages, record number in leaf pages), key count (i32
// at K + 4: keys below a branch entry), D (u8 at K + 8) and T (u8 at K + 9),
// the compression counts of a leaf entry. A parameter page (type 4) keeps
// its page data raw. Positions are 1-based entry numbers.
//
// File form of the entries from offset 13, back to back:
// - branch pages (types 0, 1): key, child page, key count (the count left
//   out when the index keeps no key statistics);
// - leaf pages (types 2, 3) by the index's compression:
//   0 none:       key, record number
//   1 duplicates: D, key bytes D..K-1, record number
//   2 trailing:   T, key bytes 0..K-T-1 (not unique: bytes 0..K-T-5 and the
//                 key's last 4 bytes, its RecordID), record number
//   3 full:       D, T, key bytes D..K-T-1 (not unique with K - D >= 5:
//                 bytes D..K-T-5 and the last 4 bytes), record number
//   D = leading bytes equal to the previous key's (at most 254; the first
//   entry's D is written as 0 and read as 0); T = zero bytes ending the key
//   (not unique: ending the part before the RecordID; at most 254).
// Every change marks the page dirty.
class TPage : public TBuffer {
 public:
  explicit TPage(TIndexFile& file);

  // Copies data area, dirty flag, number, header and index parameters.
  void Assign(const TBuffer& other) override;
  // Assign from a page of the cache, noting which page it is and the file's
  // content epoch when that page is clean; CopyLivePage does the same, but
  // not when this page still holds the live page's bytes (HoldsImageOf): a
  // cursor that steps within a leaf or descends to it again copies it once.
  void CopyLivePage(const TPage& live);
  // This page is an unchanged copy of `live`, taken while live was clean,
  // and live is clean now in the same content epoch of its file.
  bool HoldsImageOf(const TPage& live) const;
  // Zero data and header; index parameters from the descriptor of the index
  // number (all zero for numbers that name no index slot, e.g. 128, 255).
  void Clear(int32_t indexNumber) override;
  // From the page image: deciphered when the table is encrypted, then
  // header and decoded entries. A damaged page raises 8965 and leaves the
  // page as it was.
  void Load(const uint8_t* image) override;
  // Into the page image (page size bytes): header, encoded entries, then
  // enciphered when the table is encrypted. Raises 8965 when the entries do
  // not fit the page or their counts contradict their keys.
  void Store(uint8_t* image) override;

  // Sets the index parameters directly (Clear takes them from a descriptor).
  void Prepare(uint16_t keySize, bool unique, uint8_t compression, bool noKeyStatistics);
  uint16_t KeySize() const { return keySize_; }
  bool IsUnique() const { return unique_; }
  uint8_t CompressionMode() const { return compression_; }
  bool HasNoKeyStatistics() const { return noKeyStatistics_; }
  const std::array<uint8_t, kPageHeaderSize>& HeaderBytes() const { return header_; }
  // Bytes of one decoded entry: K + 10.
  size_t EntryWidth() const { return size_t{keySize_} + 10; }

  uint8_t GetPageType() const { return header_[kPageTypeOffset]; }
  void SetPageType(uint8_t type);
  uint16_t GetEntryCount() const;
  // Resizes the decoded entries to count x (K + 10) bytes.
  void SetEntryCount(uint16_t count);
  int32_t GetPrevPage() const;
  void SetPrevPage(int32_t page);
  int32_t GetNextPage() const;
  void SetNextPage(int32_t page);
  uint16_t GetUsedBytes() const;
  // Sizes the data area to the page data size (parameter pages).
  void SetFullSize();

  // The decoded entry; positions outside 1..count raise 8965.
  uint8_t* EntryAddress(uint16_t position);
  const uint8_t* EntryAddress(uint16_t position) const;
  // 0 on an empty page; setting on an empty page does nothing.
  int32_t GetEntryPointer(uint16_t position) const;
  void SetEntryPointer(uint16_t position, int32_t pointer);
  // Branch pages: the stored count (0 on an empty page); leaf pages: 1.
  int32_t GetEntryKeyCount(uint16_t position) const;
  // Branch pages with key statistics only; nothing otherwise.
  void SetEntryKeyCount(uint16_t position, int32_t count);
  void IncEntryKeyCount(uint16_t position);
  void DecEntryKeyCount(uint16_t position);
  // Sum of the key counts (branch) or the entry count (leaf).
  int64_t KeyCount() const;
  // Sum of the key counts before the position (branch) or position - 1 (leaf).
  int64_t KeyCountBefore(uint16_t position) const;
  // The same for a page whose counts sum to `total` (its parent entry's
  // count; negative when unknown): a position in the page's second half is
  // answered from the entries after it, so a descent reads at most half of
  // a branch's counts.
  int64_t KeyCountBefore(uint16_t position, int64_t total) const;

  // Opens a slot at the 0-based index (0..count), copies K key bytes into
  // it and returns its position (index + 1). Pointer, counts and
  // compression are the caller's to set.
  uint16_t InsertEntry(const uint8_t* key, uint16_t index);
  void ReplaceKey(const uint8_t* key, uint16_t position);
  // Removes the entry; returns the position, or the new count when the
  // position now lies beyond it.
  uint16_t DeleteEntry(uint16_t position);

  // Leading bytes equal in the two keys, at most K and 254 (0 when the
  // previous position is 0).
  uint8_t CalcDupCount(uint16_t previous, uint16_t position) const;
  // Zero bytes that end the key (not unique: that end the part before the
  // RecordID, 0 when K - D < 5), at most K - D (- 4) and 254.
  uint8_t CalcTrailCount(uint16_t position, uint8_t dupCount) const;
  uint8_t GetDupCount(uint16_t position) const;
  void SetDupCount(uint16_t position, uint8_t count);
  uint8_t GetTrailCount(uint16_t position) const;
  void SetTrailCount(uint16_t position, uint8_t count);
  // Keeps D, T and the encoded size right after an insert at the position
  // (inserted) or before a delete there (not inserted). On pages that are
  // not compressed leaves it sets the encoded size to 0.
  void UpdateCompression(uint16_t position, bool inserted);
  // Encoded size := the sum of the entry sizes from the stored counts.
  void RecountUsedBytes();
  // Entries that fit: page data ÷ (K + 8) for branches with key
  // statistics, ÷ (K + 4) for every other page.
  uint32_t Capacity() const;
  // Branches and uncompressed leaves: more entries than the capacity;
  // compressed leaves: encoded size above the page data size.
  bool IsOverfull() const;

  // The entries in file form into `area` (page size - 13 bytes) and back.
  // Decoding checks every count and length against the page and raises
  // 8965 on a contradiction; it changes nothing then. Encoding returns the
  // bytes it wrote (the rest of the area is left as it was).
  size_t EncodeEntries(uint8_t* area) const;
  void DecodeEntries(const uint8_t* area);

  // Encoded bytes of one leaf entry with the given counts in this page's
  // compression (0 for uncompressed pages).
  uint32_t EncodedEntrySize(uint8_t dupCount, uint8_t trailCount) const;

 private:
  friend class TIndexFile;
  TIndexFile& IndexFile() const;
  // Assign's copy of another page (without the source note).
  void CopyPage(const TPage& page);
  bool IsCompressedLeaf() const;
  bool IsBranch() const;
  void CheckPosition(uint16_t position) const;
  void ResizeData(size_t bytes);
  void SetUsedBytes(uint32_t bytes);
  // Decodes header + entries into the given members without touching this
  // page; raises 8965 on damage.
  void DecodeInto(const std::array<uint8_t, kPageHeaderSize>& header, const uint8_t* area,
                  std::vector<uint8_t>& data, size_t& used) const;

  std::array<uint8_t, kPageHeaderSize> header_{};
  // What the bytes were copied from (CopyLivePage), and the content epoch of
  // its file then; 0 when unknown or the source was dirty.
  const TPage* imageOf_ = nullptr;
  uint64_t imageEpoch_ = 0;
  uint16_t keySize_ = 0;
  bool unique_ = false;
  uint8_t compression_ = 0;
  bool noKeyStatistics_ = false;
};

// ---- Index file -----------------------------------------------------------------------

class TIndexFile : public TBufferedFile {
 public:
  TIndexFile(TFileRegistry& files, IndexFileOwner& table, TDataEngine& engine);
  ~TIndexFile() override;

  // The table name (error contexts).
  std::string GetFileName() const override;
  // Opens the file and reads header and descriptors. Raises 12035 for the
  // older versions, 12036 for an unknown version or signature, 8961 for
  // more than 30 secondary indexes, a next page number below 1 or a page
  // size outside 1024..16384, 9217 for a file shorter than its header.
  void Open() override;
  // Zeroes the descriptors, drops the pages, closes.
  void Close() override;
  // A new file: zero header and descriptors, version 6, the engine's
  // signature digest, next page 1, header changed. Nothing is written yet.
  void CreateNew() override;

  std::unique_ptr<TBuffer> NewBuffer() override;
  [[noreturn]] void RaiseCorrupt() override;
  // 9479 when the file (25088 + page count x page size) is above the
  // engine's maximum file size.
  void CheckAppend() override;
  void AfterAppend() override;
  uint32_t MaxBufferCount() override;
  uint32_t ReadAheadLimit() override { return 1; }
  uint16_t UnitSize() override { return static_cast<uint16_t>(pageSize_); }
  uint16_t UnitDataSize() override;
  int64_t HeaderSize() override { return kIndexFileHeaderSize; }
  uint32_t UnitCount() override { return PageCount(); }
  uint32_t ChangeCount() override { return header_.ChangeCounter(); }
  uint8_t LRUSearchDepth() override { return 2; }
  uint8_t ListGrowth() override { return 4; }
  // Reads the 512 header bytes (deciphered when encrypted); clears the
  // changed flag.
  void ReadHeader() override;
  // When forced or changed: change counter + 1, writes the header
  // (enciphered when encrypted), marks the table changed, clears the flag.
  bool WriteHeader(bool force) override;
  // Change counter + 1, header changed, table changed.
  void MarkHeaderChanged() override;
  // Ends the file after the descriptor area, drops every cached page, then
  // version 6, change counter 0, next page 1, no free page, every root and
  // parameter page 0, header changed. The descriptors stay.
  void EmptyFile() override;
  // Raises 8961 at the first defect of header and descriptors.
  void Verify() override;
  // Repair without a log (the form the cache's interface names).
  void Repair() override;
  // Reports every defect to `log`; in repair mode corrects what it can in
  // memory and marks header and descriptors changed. True when sound.
  bool Repair(const TRepairLog& log, bool verifyOnly);
  bool HeaderChanged() override { return RefreshHeader(); }
  // Re-reads the header; true when the change counter moved.
  bool RefreshHeader();

  // ---- Descriptors ---------------------------------------------------------------
  // Reads the descriptor area (deciphered when encrypted) and keeps slots
  // 0..index count and 31; clears the descriptors-changed flag.
  void ReadIndexDescriptors();
  // When forced or changed: writes slots 0..index count and 31 (the rest
  // zero), enciphered when encrypted; flushes when the table forces
  // flushing. Returns whether it wrote.
  bool WriteIndexDescriptors(bool force);
  void ClearIndexDescriptors();
  // Slot 0..31; other numbers raise 8965.
  TIndexDesc& GetIndexDesc(int indexNumber);
  const TIndexDesc& GetIndexDesc(int indexNumber) const;
  bool DescriptorsChanged() const { return descriptorsChanged_; }
  // A remote table's index header and descriptors (slots 0..index count,
  // then 31) as the server described them (table_remote.cpp); checked as
  // at an open.
  void LoadRemoteImage(const TTableFileHeader::Image& header, const std::vector<TIndexDesc>& descriptors);

  // ---- Header items ------------------------------------------------------------------
  uint8_t GetIndexCount() const { return header_.GetU8(kIndexHeaderSecondaryCountOffset); }
  void SetIndexCount(uint8_t count);
  int32_t GetRootPage(int indexNumber) const;
  void SetRootPage(int indexNumber, int32_t page);
  int32_t GetDataRootPage(int indexNumber) const;
  void SetDataRootPage(int indexNumber, int32_t page);
  int32_t GetFirstFreePage() const { return header_.FreeChainHead(); }
  void SetFirstFreePage(int32_t page);
  // The first free page when there is one, else the next page number.
  // Raises 8965 when the header's free page is not a page of the file.
  int32_t NextFreePage() const;
  uint32_t PageCount() const;
  uint32_t PageSize() const { return pageSize_; }
  // True for 0 and 1..page count.
  bool IsValidPage(int64_t page) const;
  bool IsHeaderChanged() const { return header_.GetU8(kIndexHeaderChangedOffset) != 0; }
  void SetHeaderChanged() { header_.SetU8(kIndexHeaderChangedOffset, 1); }
  const TTableFileHeader& Header() const { return header_; }
  // A copy of the header image.
  TTableFileHeader::Image CopyHeader() const { return header_.Bytes(); }

  // ---- Index definitions ----------------------------------------------------------
  // The primary index's first key field is the RecordID.
  bool HasDefaultPrimary() const;
  // Descriptor 0 := the definition (no name, unique). 9993 when a primary
  // index other than the default one is defined; 9487 for more than 128
  // key fields; 12292 for a BLOB key field.
  void SetPrimaryIndex(const TIndexDesc& definition);
  // Adds a secondary index in the next slot. Raises, with the index name:
  // 9487 (30 indexes already, more than 128 key fields), 10010 (no name),
  // 10022 (bad first character), 10027 (name taken, compared trimmed and
  // without regard to case), 12292 (a BLOB key field).
  void AddIndex(const TIndexDesc& definition);
  // Stores the definition's name, key size, flags, compression, fields and
  // descending flags in the slot; zeroes bytes 516..767; root page 0.
  void SetIndexDescriptor(int indexNumber, const TIndexDesc& definition);
  // Replaces name, field numbers and descending flags only.
  void SetIndexNameAndFields(int indexNumber, const TIndexDesc& definition);
  // With `remove` and a secondary index: the later slots move down and the
  // count drops. Otherwise the index loses its pages (root page 0); a
  // primary index other than the default becomes the default.
  void RemoveIndex(int indexNumber, bool remove);
  // A descriptor 0..index count has the name (without regard to case).
  bool IndexNameExists(std::string_view name) const;

  // ---- Page allocation (for the B-tree) ----------------------------------------------
  // Takes the head of the free-page chain, or appends a page when the chain
  // is empty; the page is cleared for the index, marked dirty and pinned.
  // False only when the cursor found the table changed (start over).
  bool AllocatePage(BufferRequester* cursor, int32_t indexNumber, TPage*& page);
  // Puts a pinned page at the head of the free-page chain (entry count 0,
  // type kept); the caller still releases it.
  void FreePage(TPage& page);

  IndexFileOwner& Owner() const { return owner_; }
  TDataEngine& EngineObject() const { return engine_; }

 private:
  void CheckSlot(int indexNumber) const;
  [[noreturn]] void RaiseHeaderCorrupt() const;
  [[noreturn]] void RaisePageCorrupt() const;
  [[noreturn]] void RaiseIndexError(uint16_t code, std::string_view index, std::string_view field = {}) const;
  // Raises 9487 / 12292 for the definition's key fields.
  void CheckKeyFields(const TIndexDesc& definition, std::string_view indexName) const;
  void LoadPageSize();

  IndexFileOwner& owner_;
  TDataEngine& engine_;
  TTableFileHeader header_;
  std::array<TIndexDesc, kIndexSlotCount> descriptors_{};
  bool descriptorsChanged_ = false;
  uint32_t pageSize_ = 0;
};

}  // namespace korvex
