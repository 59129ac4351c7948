// Files of the in-memory database ("Memory").
//
// A TMemoryFile keeps its bytes in 64 KB blocks. It lives in the open-file
// registry's memory list from its creation until it is deleted or the engine
// shuts down, and keeps its content between opens. Handles, positions, size
// and byte-range locks are those of TBaseFile (engine_file_base.h).
//
// Capacity is the number of bytes allocated, always a whole number of
// blocks; it grows with writes, never shrinks except to 0 (truncation to an
// empty file frees every block). The bytes from the size up to the capacity
// are always zero, so a write past the end leaves zeros in the gap, also
// after a truncation.
//
// A file cannot grow past kMaxMemoryFileSize; such a write moves nothing (the
// engine file reports a write error). All operations may be called from any
// thread (TBaseFile's IOSection).
#pragma once

#include "engine/core/engine_file_base.h"

#include <memory>
#include <vector>

namespace korvex {

inline constexpr uint32_t kMemoryFileBlockSize = 65536;
// The largest capacity a 32-bit count can hold in whole blocks.
inline constexpr int64_t kMaxMemoryFileSize = 0xFFFF0000LL;

class TMemoryFile : public TBaseFile {
 public:
  using TBaseFile::TBaseFile;
  ~TMemoryFile() override;

  int32_t CreateFile() override;

  uint32_t Capacity();

 protected:
  void CopyOut(int64_t position, void* buffer, int32_t count) override;
  bool CopyIn(int64_t position, const void* buffer, int32_t count) override;
  void Truncated(int64_t newSize) override;

 private:
  // Raises the capacity to hold `bytes` (rounded up to whole blocks); 0
  // frees every block. Under IOSection.
  void RequestCapacity(int64_t bytes);

  std::vector<std::unique_ptr<uint8_t[]>> blocks_;
  uint32_t capacity_ = 0;
};

}  // namespace korvex
