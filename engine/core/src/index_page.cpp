// TPage: one index page, decoded in memory, encoded in the file.
//
// Invariants of a page in memory:
// - size_ == entry count x (K + 10) for every page but a parameter page,
//   whose data area is the raw page data;
// - the data area beyond size_ is not significant;
// - on a compressed leaf, D and T of every decoded entry describe its key:
//   the first D bytes equal the previous key's (D of the first entry 0) and
//   the T bytes before the end (before the RecordID of a non-unique key) are
//   zero. EncodeEntries checks this instead of trusting it, so a caller that
//   forgot UpdateCompression gets 8965, never a file that decodes to other
//   keys.
#include <algorithm>
#include <cstring>

#include "engine/core/index_file.h"
#include "engine/support/index_key.h"
#include "platform/core/byte_codec.h"

namespace korvex {

using varnis::platform::DecodeFixed16;
using varnis::platform::DecodeFixed32;
using varnis::platform::EncodeFixed16;
using varnis::platform::EncodeFixed32;

namespace {

// Bytes of the record number (leaf) or child page (branch) after a key, and
// of the RecordID that ends a non-unique key.
constexpr uint32_t kPointerBytes = 4;
constexpr uint32_t kRecordIdBytes = 4;
// Offsets inside a decoded entry, after the key.
constexpr size_t kKeyCountAfterKey = 4;
constexpr size_t kDupAfterKey = 8;
constexpr size_t kTrailAfterKey = 9;

// How one compressed leaf entry lies in the file: its count bytes, the key
// bytes keyFrom..keyEnd-1, optionally the key's last four bytes (the
// RecordID of a non-unique key) and the record number.
struct LeafForm {
  uint32_t countBytes = 0;
  uint32_t keyFrom = 0;
  uint32_t keyEnd = 0;
  bool recordIdTail = false;

  uint32_t Size() const {
    return countBytes + (keyEnd - keyFrom) + (recordIdTail ? kRecordIdBytes : 0) + kPointerBytes;
  }
};

// The form of an entry with counts D and T, or false when the counts do
// not fit a key of K bytes (or the mode is unknown). D is ignored in mode 2
// and T in mode 1, as neither is stored there.
bool LeafFormOf(uint8_t mode, bool unique, uint32_t K, uint32_t D, uint32_t T, LeafForm& form) {
  switch (mode) {
    case kCompressDuplicates:
      if (D > K) return false;
      form = {1, D, K, false};
      return true;
    case kCompressTrailing:
    case kCompressFull: {
      const uint32_t countBytes = mode == kCompressTrailing ? 1 : 2;
      const uint32_t dup = mode == kCompressTrailing ? 0 : D;
      if (dup > K) return false;
      // A non-unique key keeps its RecordID whole when at least 5 bytes
      // follow the duplicate part; T then counts the zeros before it.
      if (!unique && K - dup >= 5) {
        if (T > K - dup - kRecordIdBytes) return false;
        form = {countBytes, dup, K - T - kRecordIdBytes, true};
      } else {
        if (T > K - dup) return false;
        form = {countBytes, dup, K - T, false};
      }
      return true;
    }
    default:
      return false;
  }
}

// The fewest file bytes any entry of the mode can take with a key of K
// bytes (D and T are single bytes). Bounds the entry count of a page.
uint32_t MinLeafEntrySize(uint8_t mode, uint32_t K) {
  switch (mode) {
    case kCompressDuplicates:
    case kCompressTrailing:
      return 5 + (K > 255 ? K - 255 : 0);
    default:
      return 6 + (K > 510 ? K - 510 : 0);
  }
}

}  // namespace

TPage::TPage(TIndexFile& file) : TBuffer(file) {}

TIndexFile& TPage::IndexFile() const { return static_cast<TIndexFile&>(File); }

bool TPage::IsBranch() const {
  const uint8_t type = GetPageType();
  return type == kPageRootBranch || type == kPageBranch;
}

bool TPage::IsCompressedLeaf() const {
  const uint8_t type = GetPageType();
  return (type == kPageLeaf || type == kPageRootLeaf) && compression_ != kCompressNone;
}

void TPage::Prepare(uint16_t keySize, bool unique, uint8_t compression, bool noKeyStatistics) {
  keySize_ = keySize;
  unique_ = unique;
  compression_ = compression;
  noKeyStatistics_ = noKeyStatistics;
}

// ---- Buffer slots --------------------------------------------------------------------

void TPage::Assign(const TBuffer& other) {
  const auto* page = dynamic_cast<const TPage*>(&other);
  if (page == nullptr) {
    TBuffer::Assign(other);
    imageOf_ = nullptr;
    imageEpoch_ = 0;
    return;
  }
  CopyPage(*page);
  imageOf_ = nullptr;
  imageEpoch_ = 0;
}

bool TPage::HoldsImageOf(const TPage& live) const {
  return imageOf_ == &live && imageEpoch_ != 0 && !Dirty && !live.Dirty && Number == live.Number &&
         imageEpoch_ == live.File.ContentEpoch();
}

void TPage::CopyLivePage(const TPage& live) {
  if (HoldsImageOf(live)) return;
  CopyPage(live);
  imageOf_ = &live;
  imageEpoch_ = live.Dirty ? 0 : live.File.ContentEpoch();
}

void TPage::CopyPage(const TPage& page) {
  Dirty = page.Dirty;
  Number = page.Number;
  // The copy overwrites every byte up to the source's size: no zero fill
  // before it (ResizeData's).
  if (page.size_ > data_.size()) data_.resize(page.size_);
  size_ = page.size_;
  std::memcpy(data_.data(), page.data_.data(), page.size_);
  header_ = page.header_;
  Prepare(page.keySize_, page.unique_, page.compression_, page.noKeyStatistics_);
}

void TPage::Clear(int32_t indexNumber) {
  std::fill(data_.begin(), data_.end(), uint8_t{0});
  size_ = 0;
  header_.fill(0);
  imageOf_ = nullptr;
  imageEpoch_ = 0;
  if (indexNumber >= 0 && indexNumber < kIndexSlotCount) {
    const TIndexDesc& desc = IndexFile().GetIndexDesc(indexNumber);
    Prepare(desc.KeySize(), desc.Unique(), desc.Compression(), desc.NoKeyStatistics());
  } else {
    Prepare(0, false, kCompressNone, false);
  }
  Dirty = false;
}

void TPage::Load(const uint8_t* image) {
  const size_t pageSize = IndexFile().PageSize();
  std::vector<uint8_t> page(image, image + pageSize);
  if (IndexFile().Owner().IsEncrypted()) IndexFile().Owner().DecryptBuffer(page.data(), pageSize);
  std::array<uint8_t, kPageHeaderSize> header{};
  std::memcpy(header.data(), page.data(), kPageHeaderSize);
  std::vector<uint8_t> data;
  size_t used = 0;
  DecodeInto(header, page.data() + kPageHeaderSize, data, used);
  header_ = header;
  if (data.size() > data_.size()) {
    data_.swap(data);
  } else {
    std::copy(data.begin(), data.end(), data_.begin());
  }
  size_ = static_cast<uint32_t>(used);
  Dirty = false;
  imageOf_ = nullptr;
  imageEpoch_ = 0;
}

void TPage::Store(uint8_t* image) {
  const size_t pageSize = IndexFile().PageSize();
  std::memcpy(image, header_.data(), kPageHeaderSize);
  const size_t used = kPageHeaderSize + EncodeEntries(image + kPageHeaderSize);
  // The free part of the page is zero in the file.
  if (used < pageSize) std::memset(image + used, 0, pageSize - used);
  if (IndexFile().Owner().IsEncrypted()) IndexFile().Owner().EncryptBuffer(image, pageSize);
  Dirty = false;
}

// ---- Header items --------------------------------------------------------------------

void TPage::SetPageType(uint8_t type) {
  header_[kPageTypeOffset] = type;
  Dirty = true;
}

uint16_t TPage::GetEntryCount() const { return DecodeFixed16(&header_[kPageEntryCountOffset]); }

void TPage::SetEntryCount(uint16_t count) {
  EncodeFixed16(&header_[kPageEntryCountOffset], count);
  ResizeData(size_t{count} * EntryWidth());
  Dirty = true;
}

int32_t TPage::GetPrevPage() const { return static_cast<int32_t>(DecodeFixed32(&header_[kPagePrevOffset])); }

void TPage::SetPrevPage(int32_t page) {
  EncodeFixed32(&header_[kPagePrevOffset], static_cast<uint32_t>(page));
  Dirty = true;
}

int32_t TPage::GetNextPage() const { return static_cast<int32_t>(DecodeFixed32(&header_[kPageNextOffset])); }

void TPage::SetNextPage(int32_t page) {
  EncodeFixed32(&header_[kPageNextOffset], static_cast<uint32_t>(page));
  Dirty = true;
}

uint16_t TPage::GetUsedBytes() const { return DecodeFixed16(&header_[kPageUsedBytesOffset]); }

void TPage::SetUsedBytes(uint32_t bytes) {
  // A sum beyond 16 bits can only come from a page far beyond its size;
  // kept at the largest value, it reads as overfull.
  EncodeFixed16(&header_[kPageUsedBytesOffset], static_cast<uint16_t>(std::min<uint32_t>(bytes, UINT16_MAX)));
  Dirty = true;
}

void TPage::SetFullSize() {
  ResizeData(IndexFile().UnitDataSize());
  Dirty = true;
}

void TPage::ResizeData(size_t bytes) {
  if (bytes > data_.capacity()) {
    // Room for a whole page at once: a page decoded from the file holds
    // just its entries, and the first insert into it would otherwise move
    // them to a larger block (and the next few inserts again).
    const size_t page = (size_t{Capacity()} + 1) * EntryWidth();
    data_.reserve(std::max(bytes, page));
  }
  if (bytes > data_.size()) data_.resize(bytes, 0);
  if (bytes > size_)
    std::fill(data_.begin() + size_, data_.begin() + static_cast<std::ptrdiff_t>(bytes), uint8_t{0});
  size_ = static_cast<uint32_t>(bytes);
}

// ---- Entries ------------------------------------------------------------------------------

void TPage::CheckPosition(uint16_t position) const {
  if (position < 1 || position > GetEntryCount() || size_t{position} * EntryWidth() > size_)
    IndexFile().RaiseCorrupt();
}

uint8_t* TPage::EntryAddress(uint16_t position) {
  CheckPosition(position);
  return data_.data() + (size_t{position} - 1) * EntryWidth();
}

const uint8_t* TPage::EntryAddress(uint16_t position) const {
  CheckPosition(position);
  return data_.data() + (size_t{position} - 1) * EntryWidth();
}

int32_t TPage::GetEntryPointer(uint16_t position) const {
  if (GetEntryCount() == 0) return 0;
  return static_cast<int32_t>(DecodeFixed32(EntryAddress(position) + keySize_));
}

void TPage::SetEntryPointer(uint16_t position, int32_t pointer) {
  if (GetEntryCount() == 0) return;
  EncodeFixed32(EntryAddress(position) + keySize_, static_cast<uint32_t>(pointer));
  Dirty = true;
}

int32_t TPage::GetEntryKeyCount(uint16_t position) const {
  if (!IsBranch()) return 1;
  if (GetEntryCount() == 0) return 0;
  return static_cast<int32_t>(DecodeFixed32(EntryAddress(position) + keySize_ + kKeyCountAfterKey));
}

void TPage::SetEntryKeyCount(uint16_t position, int32_t count) {
  if (!IsBranch() || noKeyStatistics_) return;
  EncodeFixed32(EntryAddress(position) + keySize_ + kKeyCountAfterKey, static_cast<uint32_t>(count));
  Dirty = true;
}

void TPage::IncEntryKeyCount(uint16_t position) {
  if (!IsBranch() || noKeyStatistics_) return;
  SetEntryKeyCount(position, GetEntryKeyCount(position) + 1);
}

void TPage::DecEntryKeyCount(uint16_t position) {
  if (!IsBranch() || noKeyStatistics_) return;
  SetEntryKeyCount(position, GetEntryKeyCount(position) - 1);
}

int64_t TPage::KeyCount() const {
  const uint16_t count = GetEntryCount();
  if (!IsBranch()) return count;
  int64_t sum = 0;
  for (uint16_t i = 1; i <= count; ++i) sum += GetEntryKeyCount(i);
  return sum;
}

int64_t TPage::KeyCountBefore(uint16_t position) const {
  if (!IsBranch()) return position > 0 ? position - 1 : 0;
  int64_t sum = 0;
  const uint16_t end = std::min(position, static_cast<uint16_t>(GetEntryCount() + 1));
  if (end <= 1) return 0;
  // One check for the last entry read covers those before it (the same
  // counts GetEntryKeyCount reads, without its checks per entry).
  CheckPosition(static_cast<uint16_t>(end - 1));
  const size_t width = EntryWidth();
  const uint8_t* count = data_.data() + keySize_ + kKeyCountAfterKey;
  for (uint16_t i = 1; i < end; ++i, count += width) sum += static_cast<int32_t>(DecodeFixed32(count));
  return sum;
}

int64_t TPage::KeyCountBefore(uint16_t position, int64_t total) const {
  const uint16_t count = GetEntryCount();
  if (total < 0 || !IsBranch() || position <= count / 2 || position > count) return KeyCountBefore(position);
  CheckPosition(count);
  const size_t width = EntryWidth();
  const uint8_t* at = data_.data() + (size_t{position} - 1) * width + keySize_ + kKeyCountAfterKey;
  int64_t from = 0;
  for (uint16_t i = position; i <= count; ++i, at += width) from += static_cast<int32_t>(DecodeFixed32(at));
  return total - from;
}

uint16_t TPage::InsertEntry(const uint8_t* key, uint16_t index) {
  const uint16_t count = GetEntryCount();
  if (index > count || count == UINT16_MAX) IndexFile().RaiseCorrupt();
  const size_t width = EntryWidth();
  SetEntryCount(static_cast<uint16_t>(count + 1));
  uint8_t* slot = data_.data() + size_t{index} * width;
  std::memmove(slot + width, slot, (size_t{count} - index) * width);
  std::memcpy(slot, key, keySize_);
  std::memset(slot + keySize_, 0, width - keySize_);
  return static_cast<uint16_t>(index + 1);
}

void TPage::ReplaceKey(const uint8_t* key, uint16_t position) {
  std::memcpy(EntryAddress(position), key, keySize_);
  Dirty = true;
}

uint16_t TPage::DeleteEntry(uint16_t position) {
  uint8_t* slot = EntryAddress(position);
  const uint16_t count = GetEntryCount();
  const size_t width = EntryWidth();
  std::memmove(slot, slot + width, (size_t{count} - position) * width);
  SetEntryCount(static_cast<uint16_t>(count - 1));
  return std::min<uint16_t>(position, static_cast<uint16_t>(count - 1));
}

// ---- Compression counts ---------------------------------------------------------------------

uint8_t TPage::CalcDupCount(uint16_t previous, uint16_t position) const {
  if (previous == 0) return 0;
  return static_cast<uint8_t>(CommonPrefixLength(EntryAddress(previous), EntryAddress(position), keySize_));
}

uint8_t TPage::CalcTrailCount(uint16_t position, uint8_t dupCount) const {
  const uint8_t* key = EntryAddress(position);
  const uint32_t K = keySize_;
  if (dupCount >= K) return 0;
  if (unique_) return static_cast<uint8_t>(TrailingZeroCount(key + K - 1, K - dupCount));
  if (K - dupCount < 5) return 0;
  return static_cast<uint8_t>(TrailingZeroCount(key + K - 1 - kRecordIdBytes, K - dupCount - kRecordIdBytes));
}

uint8_t TPage::GetDupCount(uint16_t position) const {
  return EntryAddress(position)[keySize_ + kDupAfterKey];
}

void TPage::SetDupCount(uint16_t position, uint8_t count) {
  EntryAddress(position)[keySize_ + kDupAfterKey] = count;
  Dirty = true;
}

uint8_t TPage::GetTrailCount(uint16_t position) const {
  return EntryAddress(position)[keySize_ + kTrailAfterKey];
}

void TPage::SetTrailCount(uint16_t position, uint8_t count) {
  EntryAddress(position)[keySize_ + kTrailAfterKey] = count;
  Dirty = true;
}

uint32_t TPage::EncodedEntrySize(uint8_t dupCount, uint8_t trailCount) const {
  const int64_t K = keySize_;
  int64_t size = 0;
  switch (compression_) {
    case kCompressDuplicates:
      size = K - dupCount + 5;
      break;
    case kCompressTrailing:
      size = K - trailCount + 5;
      break;
    case kCompressFull:
      size = K - dupCount - trailCount + 6;
      break;
    default:
      return 0;
  }
  return static_cast<uint32_t>(std::max<int64_t>(size, 0));
}

void TPage::UpdateCompression(uint16_t position, bool inserted) {
  if (!IsCompressedLeaf()) {
    SetUsedBytes(0);
    return;
  }
  const auto entrySize = [this](uint16_t p) {
    return static_cast<int64_t>(EncodedEntrySize(GetDupCount(p), GetTrailCount(p)));
  };
  int64_t used = GetUsedBytes();
  if (inserted) {
    if (compression_ != kCompressTrailing) SetDupCount(position, CalcDupCount(position - 1, position));
    if (compression_ != kCompressDuplicates)
      SetTrailCount(position,
                    CalcTrailCount(position, compression_ == kCompressFull ? GetDupCount(position) : 0));
    used += entrySize(position);
  } else {
    used -= entrySize(position);
  }
  if (compression_ != kCompressTrailing && position < GetEntryCount()) {
    const uint16_t successor = static_cast<uint16_t>(position + 1);
    const uint16_t predecessor = inserted ? position : static_cast<uint16_t>(position - 1);
    used -= entrySize(successor);
    SetDupCount(successor, CalcDupCount(predecessor, successor));
    if (compression_ == kCompressFull)
      SetTrailCount(successor, CalcTrailCount(successor, GetDupCount(successor)));
    used += entrySize(successor);
  }
  SetUsedBytes(static_cast<uint32_t>(std::max<int64_t>(used, 0)));
}

void TPage::RecountUsedBytes() {
  if (!IsCompressedLeaf()) {
    SetUsedBytes(0);
    return;
  }
  uint32_t used = 0;
  for (uint16_t i = 1; i <= GetEntryCount(); ++i) used += EncodedEntrySize(GetDupCount(i), GetTrailCount(i));
  SetUsedBytes(used);
}

uint32_t TPage::Capacity() const {
  const uint32_t width = (IsBranch() && !noKeyStatistics_) ? keySize_ + 8u : keySize_ + 4u;
  return IndexFile().UnitDataSize() / width;
}

bool TPage::IsOverfull() const {
  if (IsCompressedLeaf()) return GetUsedBytes() > IndexFile().UnitDataSize();
  return GetEntryCount() > Capacity();
}

// ---- File form ------------------------------------------------------------------------------

size_t TPage::EncodeEntries(uint8_t* area) const {
  const uint32_t dataSize = IndexFile().UnitDataSize();
  const uint8_t type = GetPageType();
  if (type == kPageParameter) {
    const size_t bytes = std::min<size_t>(size_, dataSize);
    std::memcpy(area, data_.data(), bytes);
    return bytes;
  }
  const uint16_t count = GetEntryCount();
  if (count == 0) return 0;
  if (type > kPageParameter || size_t{count} * EntryWidth() > size_) IndexFile().RaiseCorrupt();
  const uint32_t K = keySize_;

  if (IsBranch() || compression_ == kCompressNone) {
    const uint32_t width = K + (IsBranch() && !noKeyStatistics_ ? 8 : 4);
    if (uint64_t{count} * width > dataSize) IndexFile().RaiseCorrupt();
    for (uint16_t i = 1; i <= count; ++i) std::memcpy(area + size_t{i - 1u} * width, EntryAddress(i), width);
    return size_t{count} * width;
  }

  uint32_t at = 0;
  for (uint16_t i = 1; i <= count; ++i) {
    const uint8_t* entry = EntryAddress(i);
    const uint8_t D = (i == 1 || compression_ == kCompressTrailing) ? 0 : entry[K + kDupAfterKey];
    const uint8_t T = compression_ == kCompressDuplicates ? 0 : entry[K + kTrailAfterKey];
    LeafForm form;
    if (!LeafFormOf(compression_, unique_, K, D, T, form)) IndexFile().RaiseCorrupt();
    // The counts must describe the key, or the file would decode to another.
    if (D > 0 && std::memcmp(entry, EntryAddress(static_cast<uint16_t>(i - 1)), D) != 0)
      IndexFile().RaiseCorrupt();
    const uint32_t zeroEnd = form.recordIdTail ? K - kRecordIdBytes : K;
    if (std::any_of(entry + form.keyEnd, entry + zeroEnd, [](uint8_t b) { return b != 0; }))
      IndexFile().RaiseCorrupt();
    if (uint64_t{at} + form.Size() > dataSize) IndexFile().RaiseCorrupt();

    uint8_t* out = area + at;
    if (compression_ != kCompressTrailing) *out++ = D;
    if (compression_ != kCompressDuplicates) *out++ = T;
    std::memcpy(out, entry + form.keyFrom, form.keyEnd - form.keyFrom);
    out += form.keyEnd - form.keyFrom;
    if (form.recordIdTail) {
      std::memcpy(out, entry + K - kRecordIdBytes, kRecordIdBytes);
      out += kRecordIdBytes;
    }
    std::memcpy(out, entry + K, kPointerBytes);
    at += form.Size();
  }
  return at;
}

void TPage::DecodeEntries(const uint8_t* area) {
  std::vector<uint8_t> data;
  size_t used = 0;
  DecodeInto(header_, area, data, used);
  if (data.size() > data_.size()) {
    data_.swap(data);
  } else {
    std::copy(data.begin(), data.end(), data_.begin());
  }
  size_ = static_cast<uint32_t>(used);
}

void TPage::DecodeInto(const std::array<uint8_t, kPageHeaderSize>& header, const uint8_t* area,
                       std::vector<uint8_t>& data, size_t& used) const {
  const uint32_t dataSize = IndexFile().UnitDataSize();
  const uint8_t type = header[kPageTypeOffset];
  const uint16_t count = DecodeFixed16(&header[kPageEntryCountOffset]);
  if (type == kPageParameter) {
    data.assign(area, area + dataSize);
    used = dataSize;
    return;
  }
  used = 0;
  data.clear();
  if (count == 0) return;
  if (type > kPageParameter) IndexFile().RaiseCorrupt();

  const uint32_t K = keySize_;
  const size_t width = EntryWidth();
  const bool branch = type == kPageRootBranch || type == kPageBranch;

  if (branch || compression_ == kCompressNone) {
    const uint32_t stored = K + (branch && !noKeyStatistics_ ? 8 : 4);
    if (uint64_t{count} * stored > dataSize) IndexFile().RaiseCorrupt();
    data.assign(size_t{count} * width, 0);
    for (size_t i = 0; i < count; ++i) std::memcpy(data.data() + i * width, area + i * stored, stored);
    used = data.size();
    return;
  }

  // Compressed leaf. The entry count is bounded by the page before anything
  // is sized by it; each entry is then checked against what remains.
  if (compression_ > kCompressFull || uint64_t{count} * MinLeafEntrySize(compression_, K) > dataSize)
    IndexFile().RaiseCorrupt();
  data.assign(size_t{count} * width, 0);
  uint32_t at = 0;
  for (size_t i = 0; i < count; ++i) {
    uint8_t* entry = data.data() + i * width;
    const uint32_t countBytes = compression_ == kCompressFull ? 2 : 1;
    if (uint64_t{at} + countBytes > dataSize) IndexFile().RaiseCorrupt();
    uint8_t D = compression_ == kCompressTrailing ? 0 : area[at];
    const uint8_t T = compression_ == kCompressDuplicates ? 0 : area[at + countBytes - 1];
    if (i == 0) D = 0;  // the first entry's D reads as 0 whatever it holds
    LeafForm form;
    if (!LeafFormOf(compression_, unique_, K, D, T, form)) IndexFile().RaiseCorrupt();
    if (uint64_t{at} + form.Size() > dataSize) IndexFile().RaiseCorrupt();
    const uint8_t* in = area + at + countBytes;
    if (D > 0) std::memcpy(entry, entry - width, D);
    std::memcpy(entry + form.keyFrom, in, form.keyEnd - form.keyFrom);
    in += form.keyEnd - form.keyFrom;
    if (form.recordIdTail) {
      std::memcpy(entry + K - kRecordIdBytes, in, kRecordIdBytes);
      in += kRecordIdBytes;
    }
    std::memcpy(entry + K, in, kPointerBytes);
    entry[K + kDupAfterKey] = D;
    entry[K + kTrailAfterKey] = T;
    at += form.Size();
  }
  used = data.size();
}

}  // namespace korvex
