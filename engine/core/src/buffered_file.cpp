/*
 * Moves unit contents between cached buffers and file images, and handles opening, closing,
 * emptying and sizing for the cached file. Loading or storing an image leaves a buffer clean,
 * while SetData marks it changed, which is what a later flush looks for. Closing or recreating the
 * file drops the cache without writing it, so changes worth keeping must be flushed first.
 */
#include "engine/core/buffered_file.h"

#include "engine/support/engine_error.h"

#include <algorithm>
#include <cstring>

namespace korvex {

// ---- TBuffer -------------------------------------------------------------------

TBuffer::TBuffer(TBufferedFile& file)
    : File(file), data_(file.UnitDataSize(), 0), size_(file.UnitDataSize()) {}

// Flush walks raw pointers in the handed-out list, so a dying buffer must leave it; FreeBuffers
// resets the slots beforehand, which makes this a no-op there.
TBuffer::~TBuffer() {
  if (HandedOutSlot != kNotHandedOut) File.ForgetHandedOut(this);
}

// Pins, chain links and the handed-out slot stay those of this buffer; with unequal sizes only the
// shorter length is copied.
void TBuffer::Assign(const TBuffer& other) {
  Dirty = other.Dirty;
  Number = other.Number;
  std::memcpy(data_.data(), other.data_.data(), std::min(size_, other.size_));
}

void TBuffer::SetData(const void* source) {
  std::memcpy(data_.data(), source, size_);
  Dirty = true;
}

void TBuffer::GetData(void* destination) const { std::memcpy(destination, data_.data(), size_); }

void TBuffer::Clear(int32_t /*tag*/) {
  std::fill(data_.begin(), data_.end(), uint8_t{0});
  Dirty = false;
}

void TBuffer::Load(const uint8_t* image) {
  std::memcpy(data_.data(), image, std::min<size_t>(File.UnitDataSize(), data_.size()));
  Dirty = false;
}

void TBuffer::Store(uint8_t* image) {
  const size_t copied = std::min<size_t>(File.UnitDataSize(), data_.size());
  std::memcpy(image, data_.data(), copied);
  // Flush reuses its image without zeroing it, so bytes past the data would otherwise carry
  // leftovers of an earlier run into the file.
  const size_t unit = File.UnitSize();
  if (copied < unit) std::memset(image + copied, 0, unit - copied);
  Dirty = false;
}

bool TBuffer::SameAs(const TBuffer& other) const {
  return size_ == other.size_ && std::memcmp(data_.data(), other.data_.data(), size_) == 0;
}

bool TBuffer::SameData(const void* source) const {
  return std::memcmp(data_.data(), source, size_) == 0;
}

// ---- TBufferedFile: life and file operations -----------------------------------

TBufferedFile::TBufferedFile(TFileRegistry& files, BufferedFileOwner& table)
    : TEngineFile(files), table_(table) {}

TBufferedFile::~TBufferedFile() {
  TBufferedFile::Close();
  // Close returns early when the file is not open, so the cache is dropped here in that case too.
  FreeBuffers();
}

void TBufferedFile::Open() {
  if (!IsOpen()) TEngineFile::Open();
}

void TBufferedFile::Close() {
  if (!IsOpen()) return;
  FreeBuffers();
  TEngineFile::Close();
}

void TBufferedFile::CreateNew() {
  FreeBuffers();
  TEngineFile::CreateNew();
}

uint32_t TBufferedFile::ReadAheadCount(BufferRequester* /*cursor*/, uint8_t /*direction*/) {
  return 1;
}

void TBufferedFile::ResetCache() {
  hits_ = misses_ = reads_ = writes_ = 0;
  bufferLimit_ = std::max<uint32_t>(1, MaxBufferCount());
  readAheadLimit_ = ReadAheadLimit();
}

void TBufferedFile::EmptyFile() {
  {
    EngineFileIOLock io(*this);
    const int64_t headerSize = HeaderSize();
    if (Seek(0, headerSize) != headerSize) RaiseFileError(KORVEX_WRITEERR);
    // A write of zero bytes ends the file at the current position, hence the seek to the header's
    // end first.
    TEngineFile::Write(nullptr, 0);
  }
  if (table_.ForceBufferFlush()) TEngineFile::Flush();
  table_.MarkWritten();
}

// Counts appended units that may still exist only in the cache, so this can lie beyond the
// physical end.
int64_t TBufferedFile::FileEnd() {
  return HeaderSize() + static_cast<int64_t>(UnitCount()) * UnitSize();
}

void TBufferedFile::ReleaseBuffer(TBuffer* buffer) {
  if (buffer != nullptr) buffer->Unpin();
}

uint32_t TBufferedFile::BufferCountForBudget(int64_t byteBudget, int64_t countSetting,
                                             uint16_t unitDataSize, size_t bufferObjectSize) {
  const int64_t countLimit = std::max<int64_t>(1, countSetting);
  if (unitDataSize == 0) return static_cast<uint32_t>(std::min<int64_t>(countLimit, UINT32_MAX));
  const int64_t perBuffer = static_cast<int64_t>(unitDataSize) + static_cast<int64_t>(bufferObjectSize);
  // With a budget of 1000000, 4096 data bytes and a 104-byte object, 1000000 / 4200 gives 238
  // buffers; a count setting of 100 lowers that to 100, and a tiny budget still gives 1.
  const int64_t count = std::clamp<int64_t>(byteBudget / perBuffer, 1, countLimit);
  return static_cast<uint32_t>(std::min<int64_t>(count, UINT32_MAX));
}

}  // namespace korvex
