// Compressed file streams: one whole file carried inside another file as a
// series of optionally compressed chunks. Backups and table copies store
// table files this way.
//
// Layout, written at the target's current position:
//   level 1..9:  16-byte marker (MD5 of "KORVEX_COMP"), 1 level byte, then
//                per 65536 bytes of the file (the last piece may be shorter)
//                a 32-bit little-endian length n and n bytes holding one
//                zlib stream (or whatever the compression hook made);
//   level 0:     the file's bytes unchanged, nothing else.
// There is no end mark and no size: a reader takes the uncompressed size
// from the surrounding format or reads to the end of the file. An empty file
// gives only marker and level, or nothing at level 0. Data that does not
// start with the marker is level 0.
//
// Every transfer is checked. A stream that ends early raises 9217 (read
// error), and so does a chunk length of 0, which the writer never writes (a
// zeroed length field is damage, not an end mark); a chunk that does not
// decompress, decompresses to more than its piece or to more than the stated
// size raises 15002, a failed or short write 9218; errors name the file
// concerned. Compression failures raise 15001 (also a compression hook that
// makes no bytes of a piece). Nothing here reports success for a stream it
// did not fully read.
//
// The functions work on two open files through TStreamFile; the caller
// holds both files' IO sections for the whole copy so no other handle moves
// their positions in between. Threads: any, one copy per pair of files.
#pragma once

#include "engine/support/md5.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace korvex {

class TDataEngine;
class TEngineFile;

inline constexpr int32_t kStreamChunkSize = 65536;

// The marker that opens a compressed stream.
const TMD5Digest& CompressedStreamMarker();

// What a stream copy needs of an open file.
class TStreamFile {
 public:
  virtual ~TStreamFile() = default;
  // Named in errors and progress reports.
  virtual std::string StreamFileName() const = 0;
  virtual int64_t StreamSize() = 0;
  virtual int64_t StreamPosition() = 0;
  // To an absolute position; false on failure.
  virtual bool StreamSeek(int64_t position) = 0;
  // Bytes transferred; negative on failure.
  virtual int32_t StreamRead(void* buffer, int32_t count) = 0;
  virtual int32_t StreamWrite(const void* buffer, int32_t count) = 0;
  // Ends the file at the current position; false on failure.
  virtual bool StreamTruncate() = 0;
};

// Progress of a copy: the name of the file being copied out of or into and
// the percent done (0..100). Reported at 0, then whenever the percent has
// grown by at least the step, then 100 unless already reported.
using TStreamProgress = std::function<void(std::string_view fileName, int percent)>;

// Writes the whole of `source` (read from its start) at the current
// position of `target`. Level 0 copies the bytes unchanged; 1..9 compresses.
void CopyFileToStream(TDataEngine& engine, TStreamFile& source, TStreamFile& target,
                      uint8_t level, int progressStep, const TStreamProgress& progress);

// Fills `target` from a file that holds exactly one stream (a backup copy of
// a single file), read from its start to its end. `target` ends where the
// content ends.
void RestoreFileFromStream(TDataEngine& engine, TStreamFile& source, TStreamFile& target,
                           int progressStep, const TStreamProgress& progress);

// Fills `target` with `uncompressedSize` bytes from the stream at the
// current position of `source`, which is left at the next stored item.
// `target` ends where the content ends.
void CopyFileFromStream(TDataEngine& engine, TStreamFile& source, TStreamFile& target,
                        int progressStep, const TStreamProgress& progress,
                        int64_t uncompressedSize);

// Moves `source` past one stored file of `uncompressedSize` bytes.
void SkipFileInStream(TDataEngine& engine, TStreamFile& source, int64_t uncompressedSize);

// ---- The same for engine files --------------------------------------------
// Each holds the IO sections of both files for the whole copy and
// compresses through the process's engine object (Engine()).

// Copies the open `file` into a new file `destinationName` of the same store
// (disk or in-memory), created exclusively; failures to create it raise the
// registry's code with that name.
void BackupTo(TEngineFile& file, const std::string& destinationName, uint8_t level,
              int progressStep, const TStreamProgress& progress);
// Fills the open `file` from a file written by BackupTo, opened exclusively.
void RestoreFrom(TEngineFile& file, const std::string& sourceName, int progressStep,
                 const TStreamProgress& progress);
// Appends the open `file`'s content at `target`'s current position.
void CopyToStream(TEngineFile& file, TEngineFile& target, uint8_t level, int progressStep,
                  const TStreamProgress& progress);
// The same for the first `size` bytes of `file` only (a table file up to
// its logical end; what lies beyond is not part of it). A file shorter than
// `size` raises 9217.
void CopyToStream(TEngineFile& file, int64_t size, TEngineFile& target, uint8_t level,
                  int progressStep, const TStreamProgress& progress);
// Fills the open `file` from `source`'s current position.
void CopyFromStream(TEngineFile& file, TEngineFile& source, int progressStep,
                    const TStreamProgress& progress, int64_t uncompressedSize);
void SkipInStream(TEngineFile& source, int64_t uncompressedSize);

}  // namespace korvex
