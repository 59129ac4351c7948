// A minimal table file for the cache's tests: a 16-byte header holding the
// unit count (u32 at 0), then units of a chosen size, with adjustable
// limits and a fake owning table and cursor.
#pragma once

#include "engine/core/buffered_file.h"
#include "engine/support/engine_error.h"
#include "platform/core/byte_codec.h"

#include <algorithm>
#include <cstdint>
#include <memory>

namespace korvex::testing {

// Gives the cache tests an owner whose flags are set by hand, a table file of equal units behind a
// 16-byte header, and a requester that can report a foreign change. The cache calls back into the
// file's overrides: CheckAppend refuses growth, AfterAppend counts the new unit, and WriteHeader
// stores that count. After opening, ReadHeader must load the count before units are requested,
// since it starts at 0. The public fields are the knobs a test turns between calls.
class FakeTable : public BufferedFileOwner {
 public:
  bool InTransaction() const override { return inTransaction; }
  bool WrittenSinceOpen() const override { return written; }
  void MarkWritten() override { written = true; }
  bool ForceBufferFlush() const override { return forceFlush; }
  std::string TableName() const override { return "units"; }
  std::string DatabaseName() const override { return "testdb"; }

  bool inTransaction = false;
  bool written = false;
  bool forceFlush = false;
};

class UnitFile : public TBufferedFile {
 public:
  static constexpr int64_t kHeaderSize = 16;

  UnitFile(TFileRegistry& files, FakeTable& table, uint16_t unitSize, uint32_t maxBuffers)
      : TBufferedFile(files, table), unitSize_(unitSize), maxBuffers_(maxBuffers) {}
  // Closes while this class's overrides are still in place; a virtual call made later, from the
  // base destructor, would no longer reach them.
  ~UnitFile() override { UnitFile::Close(); }

  std::unique_ptr<TBuffer> NewBuffer() override { return std::make_unique<TBuffer>(*this); }
  [[noreturn]] void RaiseCorrupt() override {
    const std::string table = Table().TableName();
    const std::string database = Table().DatabaseName();
    RaiseError(KORVEX_FILECORRUPT, {.database = database, .table = table});
  }
  void CheckAppend() override {
    // The limit itself can be reached: with maxUnits 3, the third unit is accepted and a fourth
    // raises before anything is counted.
    if (unitCount_ >= maxUnits) RaiseError(KORVEX_TABLEFULL, {.table = Table().TableName()});
  }
  void AfterAppend() override {
    ++unitCount_;
    // Without this mark WriteHeader(false) would return early and the new count would stay in
    // memory only.
    MarkHeaderChanged();
  }
  uint32_t MaxBufferCount() override { return maxBuffers_; }
  // Half of the current limit, so 32 gives 16; a limit of 1 would give 0 and is lifted to 1.
  uint32_t ReadAheadLimit() override { return std::max<uint32_t>(1, BufferLimit() / 2); }
  uint16_t UnitSize() override { return unitSize_; }
  uint16_t UnitDataSize() override { return unitSize_; }
  int64_t HeaderSize() override { return kHeaderSize; }
  uint32_t UnitCount() override { return unitCount_; }
  uint32_t ChangeCount() override { return 0; }
  uint8_t LRUSearchDepth() override { return 4; }
  uint8_t ListGrowth() override { return listGrowth; }
  uint32_t ReadAheadCount(BufferRequester*, uint8_t) override { return readAhead; }
  void ReadHeader() override {
    uint8_t header[kHeaderSize] = {};
    Seek(0, 0);
    Read(header, kHeaderSize, false);
    unitCount_ = varnis::platform::DecodeFixed32(header);
  }
  bool WriteHeader(bool force) override {
    if (!force && !headerChanged_) return false;
    uint8_t header[kHeaderSize] = {};
    varnis::platform::EncodeFixed32(header, unitCount_);
    EngineFileIOLock io(*this);
    Seek(0, 0);
    Write(header, kHeaderSize);
    // Cleared only after Write has returned: if it throws, the mark stays and a later
    // WriteHeader(false) tries again.
    headerChanged_ = false;
    return true;
  }
  void MarkHeaderChanged() override { headerChanged_ = true; }
  void Verify() override {}
  void Repair() override {}
  bool HeaderChanged() override { return false; }

  void SetMaxBuffers(uint32_t count) { maxBuffers_ = count; }

  uint32_t maxUnits = 1000000;
  uint32_t readAhead = 1;
  uint8_t listGrowth = 4;

 private:
  uint16_t unitSize_;
  uint32_t maxBuffers_;
  uint32_t unitCount_ = 0;
  bool headerChanged_ = false;
};

// A cursor whose table another process may have changed.
class FakeCursor : public BufferRequester {
 public:
  explicit FakeCursor(TBufferedFile& file) : file_(file) {}
  bool StrictChangeDetection() const override { return strict; }
  // Reports a foreign change once: the flag is cleared first, so the repeated operation finds the
  // table unchanged. Buffers are freed before true is returned, so pointers obtained earlier are
  // then stale. Calls that return false are counted in checks as well.
  bool CheckTableChanged() override {
    ++checks;
    if (!changedElsewhere) return false;
    changedElsewhere = false;
    file_.FreeBuffers();
    return true;
  }

  bool strict = false;
  bool changedElsewhere = false;
  int checks = 0;

 private:
  TBufferedFile& file_;
};

}  // namespace korvex::testing
