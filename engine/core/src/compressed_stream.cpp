// Compressed file streams: writing, restoring, copying out of and skipping
// one stored file.

#include "engine/core/compressed_stream.h"

#include "engine/core/engine.h"
#include "engine/support/engine_error.h"
#include "engine/core/engine_file.h"
#include "platform/core/byte_codec.h"

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

namespace korvex {

namespace {

constexpr int32_t kRestoreBufferSize = 2 * kStreamChunkSize;
constexpr int64_t kMarkerAndLevelSize = 16 + 1;

// Reports progress by the stream rules: 0 first, then each time the percent
// has grown by at least the step, then 100 unless already reported.
class ProgressReporter {
 public:
  ProgressReporter(const TStreamProgress& progress, std::string fileName, int step)
      : progress_(progress), fileName_(std::move(fileName)), step_(std::max(step, 0)) {}

  void Start() { Report(0); }
  void Update(int64_t done, int64_t total) {
    if (!progress_ || total <= 0) return;
    const int percent = static_cast<int>(std::min<int64_t>(done * 100 / total, 100));
    if (percent >= last_ + step_ && percent != last_) Report(percent);
  }
  void Finish() {
    if (last_ != 100) Report(100);
  }

 private:
  void Report(int percent) {
    last_ = percent;
    if (progress_) progress_(fileName_, percent);
  }

  const TStreamProgress& progress_;
  std::string fileName_;
  int step_;
  int last_ = -1;
};

[[noreturn]] void RaiseReadError(TStreamFile& file) {
  RaiseError(KORVEX_READERR, {.table = file.StreamFileName()});
}

[[noreturn]] void RaiseWriteError(TStreamFile& file) {
  RaiseError(KORVEX_WRITEERR, {.table = file.StreamFileName()});
}

// Reads up to `count` bytes; a failed read raises. Returns the bytes read,
// fewer only at the end of the file.
int32_t ReadSome(TStreamFile& file, void* buffer, int32_t count) {
  int32_t total = 0;
  auto* bytes = static_cast<uint8_t*>(buffer);
  while (total < count) {
    const int32_t got = file.StreamRead(bytes + total, count - total);
    if (got < 0) RaiseReadError(file);
    if (got == 0) break;
    total += got;
  }
  return total;
}

void ReadExactly(TStreamFile& file, void* buffer, int32_t count) {
  if (ReadSome(file, buffer, count) != count) RaiseReadError(file);
}

void WriteExactly(TStreamFile& file, const void* buffer, size_t count) {
  // Chunks and pieces are far below 2 GiB; a larger one would be a bug.
  if (count > static_cast<size_t>(INT32_MAX)) RaiseWriteError(file);
  if (count == 0) return;
  if (file.StreamWrite(buffer, static_cast<int32_t>(count)) != static_cast<int32_t>(count)) {
    RaiseWriteError(file);
  }
}

void SeekTo(TStreamFile& file, int64_t position) {
  if (!file.StreamSeek(position)) RaiseReadError(file);
}

void EndFileHere(TStreamFile& file) {
  if (!file.StreamTruncate()) RaiseWriteError(file);
}

int64_t BytesLeft(TStreamFile& file) {
  return std::max<int64_t>(file.StreamSize() - file.StreamPosition(), 0);
}

// Reads the marker and level at the current position. True (and the source
// after the level byte) for a compressed stream; false (and the source back
// where it was) for level 0 data.
bool ReadStreamHead(TStreamFile& source) {
  const int64_t start = source.StreamPosition();
  std::array<uint8_t, 16> head{};
  if (ReadSome(source, head.data(), 16) == 16 &&
      MD5DigestsEqual(head, CompressedStreamMarker())) {
    uint8_t level = 0;
    ReadExactly(source, &level, 1);
    return true;
  }
  SeekTo(source, start);
  return false;
}

// Reads one chunk's length; none when the source ends exactly here. The
// writer never writes a length of 0, so one is damage (a zeroed field), not
// an end: taken as the end it would cut the file short without a word. It
// raises the read error, as does a length that runs past the end of the
// source (the stream was cut).
std::optional<uint32_t> ReadChunkLength(TStreamFile& source) {
  std::array<uint8_t, 4> bytes{};
  const int32_t got = ReadSome(source, bytes.data(), 4);
  if (got == 0) return std::nullopt;
  if (got != 4) RaiseReadError(source);
  const uint32_t length = varnis::platform::DecodeFixed32(bytes.data());
  if (length == 0 || static_cast<int64_t>(length) > BytesLeft(source)) RaiseReadError(source);
  return length;
}

// Reads and decompresses one chunk of `length` bytes; the result holds at
// most one piece.
std::vector<uint8_t> ReadChunk(TDataEngine& engine, TStreamFile& source, uint32_t length,
                               std::vector<uint8_t>& buffer) {
  buffer.resize(length);
  ReadExactly(source, buffer.data(), static_cast<int32_t>(length));
  return engine.DecompressBuffer(buffer.data(), length, kStreamChunkSize);
}

// The next piece of a file stored inside a larger stream, where the stored
// size tells where the file ends: every chunk must be there (a stream that
// ends before the stated size is a read error), unpack to at least one byte
// and stay within the `remaining` bytes, or the bytes that follow would be
// taken for this file's content.
std::vector<uint8_t> ReadStoredFilePiece(TDataEngine& engine, TStreamFile& source,
                                         int64_t remaining, std::vector<uint8_t>& buffer) {
  const std::optional<uint32_t> length = ReadChunkLength(source);
  if (!length) RaiseReadError(source);
  std::vector<uint8_t> piece = ReadChunk(engine, source, *length, buffer);
  if (piece.empty() || static_cast<int64_t>(piece.size()) > remaining) {
    RaiseError(KORVEX_UNCOMPRESS);
  }
  return piece;
}

}  // namespace

const TMD5Digest& CompressedStreamMarker() {
  static const TMD5Digest marker = MD5DigestOfString("KORVEX_COMP");
  return marker;
}

void CopyFileToStream(TDataEngine& engine, TStreamFile& source, TStreamFile& target,
                      uint8_t level, int progressStep, const TStreamProgress& progress) {
  std::vector<uint8_t> buffer(kStreamChunkSize);
  ProgressReporter reporter(progress, source.StreamFileName(), progressStep);
  reporter.Start();
  if (level > 0) {
    WriteExactly(target, CompressedStreamMarker().data(), 16);
    WriteExactly(target, &level, 1);
  }
  const int64_t total = source.StreamSize();
  SeekTo(source, 0);
  int64_t done = 0;
  for (;;) {
    const int32_t got = ReadSome(source, buffer.data(), kStreamChunkSize);
    if (got > 0) {
      if (level == 0) {
        WriteExactly(target, buffer.data(), static_cast<size_t>(got));
      } else {
        const std::vector<uint8_t> chunk =
            engine.CompressBuffer(buffer.data(), static_cast<size_t>(got), level);
        // A length of 0 would read as damage (and the piece would be lost).
        if (chunk.empty() || chunk.size() > UINT32_MAX) RaiseError(KORVEX_COMPRESS);
        std::array<uint8_t, 4> length{};
        varnis::platform::EncodeFixed32(length.data(), static_cast<uint32_t>(chunk.size()));
        WriteExactly(target, length.data(), 4);
        WriteExactly(target, chunk.data(), chunk.size());
      }
      done += got;
      reporter.Update(done, total);
    }
    if (got < kStreamChunkSize) break;
  }
  // The source may not shrink under the copy: its bytes are what we claim.
  if (done != total) RaiseReadError(source);
  reporter.Finish();
}

void RestoreFileFromStream(TDataEngine& engine, TStreamFile& source, TStreamFile& target,
                           int progressStep, const TStreamProgress& progress) {
  std::vector<uint8_t> buffer;
  buffer.reserve(kRestoreBufferSize);
  ProgressReporter reporter(progress, target.StreamFileName(), progressStep);
  reporter.Start();
  SeekTo(source, 0);
  int64_t total = source.StreamSize();
  const bool compressed = ReadStreamHead(source);
  if (compressed) total -= kMarkerAndLevelSize;
  SeekTo(target, 0);
  int64_t done = 0;
  if (compressed) {
    // The stream ends with the source; nothing else ends it.
    while (const std::optional<uint32_t> length = ReadChunkLength(source)) {
      const std::vector<uint8_t> piece = ReadChunk(engine, source, *length, buffer);
      WriteExactly(target, piece.data(), piece.size());
      done += 4 + static_cast<int64_t>(*length);
      reporter.Update(done, total);
    }
  } else {
    buffer.resize(kStreamChunkSize);
    for (;;) {
      const int32_t got = ReadSome(source, buffer.data(), kStreamChunkSize);
      WriteExactly(target, buffer.data(), static_cast<size_t>(got));
      done += got;
      reporter.Update(done, total);
      if (got < kStreamChunkSize) break;
    }
  }
  EndFileHere(target);
  reporter.Finish();
}

void CopyFileFromStream(TDataEngine& engine, TStreamFile& source, TStreamFile& target,
                        int progressStep, const TStreamProgress& progress,
                        int64_t uncompressedSize) {
  const int64_t size = std::max<int64_t>(uncompressedSize, 0);
  std::vector<uint8_t> buffer;
  buffer.reserve(kRestoreBufferSize);
  ProgressReporter reporter(progress, target.StreamFileName(), progressStep);
  reporter.Start();
  const bool compressed = ReadStreamHead(source);
  SeekTo(target, 0);
  int64_t count = 0;
  // A stored file of 0 bytes has no chunks: the loops must not read the next
  // item's bytes as if they were its content.
  while (count < size) {
    if (compressed) {
      const std::vector<uint8_t> piece = ReadStoredFilePiece(engine, source, size - count, buffer);
      WriteExactly(target, piece.data(), piece.size());
      count += static_cast<int64_t>(piece.size());
    } else {
      buffer.resize(kStreamChunkSize);
      const auto want = static_cast<int32_t>(std::min<int64_t>(size - count, kStreamChunkSize));
      ReadExactly(source, buffer.data(), want);
      WriteExactly(target, buffer.data(), static_cast<size_t>(want));
      count += want;
    }
    reporter.Update(count, size);
  }
  EndFileHere(target);
  reporter.Finish();
}

void SkipFileInStream(TDataEngine& engine, TStreamFile& source, int64_t uncompressedSize) {
  const int64_t size = std::max<int64_t>(uncompressedSize, 0);
  const bool compressed = ReadStreamHead(source);
  if (!compressed) {
    if (BytesLeft(source) < size) RaiseReadError(source);
    SeekTo(source, source.StreamPosition() + size);
    return;
  }
  std::vector<uint8_t> buffer;
  int64_t count = 0;
  while (count < size) {
    count += static_cast<int64_t>(ReadStoredFilePiece(engine, source, size - count, buffer).size());
  }
}

// ---- Engine files ---------------------------------------------------------

namespace {

// An open engine file seen as a stream. TEngineFile raises its own read and
// write errors (9217, 9218) with the file's name.
// With a limit, the stream is the file's first `limit` bytes: it reports
// that size and reads nothing beyond it.
class EngineFileStream : public TStreamFile {
 public:
  explicit EngineFileStream(TEngineFile& file, int64_t limit = -1) : file_(file), limit_(limit) {}

  std::string StreamFileName() const override { return file_.GetFileName(); }
  int64_t StreamSize() override { return limit_ >= 0 ? limit_ : file_.GetSize(); }
  int64_t StreamPosition() override { return file_.Seek(1, 0); }
  bool StreamSeek(int64_t position) override { return file_.Seek(0, position) == position; }
  int32_t StreamRead(void* buffer, int32_t count) override {
    if (limit_ >= 0) {
      const int64_t position = file_.Seek(1, 0);
      if (position < 0) return -1;
      count = static_cast<int32_t>(std::clamp<int64_t>(limit_ - position, 0, count));
      if (count == 0) return 0;
    }
    return file_.Read(buffer, count, /*acceptShort=*/true);
  }
  int32_t StreamWrite(const void* buffer, int32_t count) override {
    file_.Write(buffer, count);
    return count;
  }
  bool StreamTruncate() override {
    const uint8_t none = 0;
    file_.Write(&none, 0);
    return true;
  }

 private:
  TEngineFile& file_;
  int64_t limit_;
};

// The other file of a backup or restore: same registry and store as `file`.
void PrepareCompanion(TEngineFile& companion, const TEngineFile& file, const std::string& name) {
  companion.SetFileName(name);
  companion.InMemory = file.InMemory;
  companion.Exclusive = true;
  companion.Hidden = false;
  companion.Temporary = false;
}

}  // namespace

void BackupTo(TEngineFile& file, const std::string& destinationName, uint8_t level,
              int progressStep, const TStreamProgress& progress) {
  // The companion is created and closed outside the files' IO sections: the
  // registry takes its own lock first and a file's IO section second, so
  // holding an IO section while the registry works would invert that order.
  TEngineFile destination(file.Files());
  PrepareCompanion(destination, file, destinationName);
  destination.CreateNew();
  {
    EngineFileIOLock fileLock(file);
    EngineFileIOLock destinationLock(destination);
    EngineFileStream source(file), target(destination);
    CopyFileToStream(Engine(), source, target, level, progressStep, progress);
  }
  destination.Close();
}

void RestoreFrom(TEngineFile& file, const std::string& sourceName, int progressStep,
                 const TStreamProgress& progress) {
  // Opened and closed outside the IO sections, as in BackupTo.
  TEngineFile backup(file.Files());
  PrepareCompanion(backup, file, sourceName);
  backup.ReadOnly = true;
  backup.Open();
  {
    EngineFileIOLock fileLock(file);
    EngineFileIOLock backupLock(backup);
    EngineFileStream source(backup), target(file);
    RestoreFileFromStream(Engine(), source, target, progressStep, progress);
  }
  backup.Close();
}

void CopyToStream(TEngineFile& file, TEngineFile& target, uint8_t level, int progressStep,
                  const TStreamProgress& progress) {
  EngineFileIOLock fileLock(file);
  EngineFileIOLock targetLock(target);
  EngineFileStream source(file), stream(target);
  CopyFileToStream(Engine(), source, stream, level, progressStep, progress);
}

void CopyToStream(TEngineFile& file, int64_t size, TEngineFile& target, uint8_t level,
                  int progressStep, const TStreamProgress& progress) {
  EngineFileIOLock fileLock(file);
  EngineFileIOLock targetLock(target);
  EngineFileStream source(file, std::max<int64_t>(size, 0)), stream(target);
  CopyFileToStream(Engine(), source, stream, level, progressStep, progress);
}

void CopyFromStream(TEngineFile& file, TEngineFile& source, int progressStep,
                    const TStreamProgress& progress, int64_t uncompressedSize) {
  EngineFileIOLock fileLock(file);
  EngineFileIOLock sourceLock(source);
  EngineFileStream stream(source), target(file);
  CopyFileFromStream(Engine(), stream, target, progressStep, progress, uncompressedSize);
}

void SkipInStream(TEngineFile& source, int64_t uncompressedSize) {
  EngineFileIOLock sourceLock(source);
  EngineFileStream stream(source);
  SkipFileInStream(Engine(), stream, uncompressedSize);
}

}  // namespace korvex
