// Compressed file streams: layout, round trips at levels 0 and 6, several
// stored files in one stream, and damaged streams.

#include "engine/core/compressed_stream.h"

#include "engine/core/engine.h"
#include "engine/core/tests/engine_file_test_util.h"
#include "engine/support/engine_error.h"
#include "platform/core/byte_codec.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace korvex {
namespace {

// An open file in memory, with a position, and a byte budget for writes so
// tests can make the disk run full.
class MemoryStreamFile : public TStreamFile {
 public:
  // The position starts at 0 even when bytes are given, so a filled file can be read at once.
  explicit MemoryStreamFile(std::string name, std::string bytes = {})
      : name_(std::move(name)), bytes_(std::move(bytes)) {}

  std::string StreamFileName() const override { return name_; }
  int64_t StreamSize() override { return static_cast<int64_t>(bytes_.size()); }
  int64_t StreamPosition() override { return position_; }
  // A position past the end is accepted: reading there gives 0 bytes, and writing there fills the
  // gap with zeros. A negative one is refused and the old position kept.
  bool StreamSeek(int64_t position) override {
    if (position < 0) return false;
    position_ = position;
    return true;
  }
  // Gives a short count at the end: with 100 bytes, position 90 and a request for 20, it returns
  // 10, and the next call 0. With failReads set it returns -1 and the position does not move.
  int32_t StreamRead(void* buffer, int32_t count) override {
    if (failReads) return -1;
    const int64_t available = std::max<int64_t>(StreamSize() - position_, 0);
    const auto n = static_cast<int32_t>(std::min<int64_t>(count, available));
    if (n > 0) bytes_.copy(static_cast<char*>(buffer), static_cast<size_t>(n), position_);
    position_ += n;
    return n;
  }
  // A spent budget shows as a short count, not as an error: with 1000 left, a request for 4096
  // stores 1000 and the next one stores 0. The caller has to compare the result with what it asked
  // for.
  int32_t StreamWrite(const void* buffer, int32_t count) override {
    const auto n = static_cast<int32_t>(std::min<int64_t>(count, writeBudget));
    writeBudget -= n;
    // Must come before replace, which throws when the position lies beyond the string's end.
    if (static_cast<int64_t>(bytes_.size()) < position_ + n) bytes_.resize(position_ + n);
    bytes_.replace(position_, n, static_cast<const char*>(buffer), n);
    position_ += n;
    return n;
  }
  // Cuts at the current position, so the caller must have written or sought to the wanted end
  // first.
  bool StreamTruncate() override {
    bytes_.resize(position_);
    return true;
  }

  const std::string& bytes() const { return bytes_; }
  void Rewind() { position_ = 0; }

  // Shared by all writes to this file and counted down by each; the default is in effect no limit.
  int64_t writeBudget = INT64_MAX;
  bool failReads = false;

 private:
  std::string name_;
  std::string bytes_;
  int64_t position_ = 0;
};

std::string RandomBytes(size_t count, uint32_t seed) {
  std::mt19937 random(seed);
  std::string bytes(count, '\0');
  // Keeps the low 8 bits, so all byte values can occur and the content hardly compresses. The
  // fixed seed makes each run repeat the same bytes.
  for (auto& b : bytes) b = static_cast<char>(random());
  return bytes;
}

// Compresses well, so a stream of several chunks stays small.
std::string PatternBytes(size_t count) {
  std::string bytes(count, '\0');
  // Runs a, h, o, v, c and so on, repeating every 26 bytes; i / 1000 shifts the pattern by one
  // letter after each thousand bytes.
  for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<char>('a' + (i * 7 + i / 1000) % 26);
  return bytes;
}

// The stream starts empty, so the result is exactly one stored file and offsets into it count from
// its first byte.
std::string Stored(TDataEngine& engine, const std::string& content, uint8_t level) {
  MemoryStreamFile source("table.dat", content);
  MemoryStreamFile stream("backup.bkp");
  CopyFileToStream(engine, source, stream, level, 10, nullptr);
  return stream.bytes();
}

using testing::RaisedCode;

// GoogleTest builds a new fixture for each test, so hooks set on the engine end with the test that
// set them.
class CompressedStream : public ::testing::Test {
 protected:
  TDataEngine engine;
};

TEST_F(CompressedStream, LayoutOfA150000ByteFileAtLevel6And0) {
  const std::string content = RandomBytes(150000, 1);
  const std::string stream = Stored(engine, content, 6);

  ASSERT_GT(stream.size(), 17u);
  EXPECT_EQ(stream.substr(0, 16),
            std::string(reinterpret_cast<const char*>(CompressedStreamMarker().data()), 16));
  EXPECT_EQ(static_cast<uint8_t>(stream[16]), 6);
  // MD5("KORVEX_COMP"), computed independently.
  EXPECT_EQ(static_cast<uint8_t>(stream[0]), 0xac);
  EXPECT_EQ(static_cast<uint8_t>(stream[15]), 0x80);

  std::vector<size_t> pieces;
  // The chunks begin after the 16-byte marker and the level byte.
  size_t at = 17;
  while (at < stream.size()) {
    // These bounds have to be ASSERTs: going on after a failure would decode a length, or
    // decompress data, outside the string.
    ASSERT_LE(at + 4, stream.size());
    const uint32_t length =
        varnis::platform::DecodeFixed32(reinterpret_cast<const uint8_t*>(stream.data() + at));
    at += 4;
    ASSERT_LE(at + length, stream.size());
    pieces.push_back(engine.DecompressBuffer(stream.data() + at, length).size());
    at += length;
  }
  // Two full pieces and the rest: 150000 - 2 * 65536 = 18928.
  EXPECT_EQ(pieces, (std::vector<size_t>{65536, 65536, 18928}));

  // Level 0 adds no marker, level byte or lengths; the stream is the content itself.
  EXPECT_EQ(Stored(engine, content, 0), content);
}

TEST_F(CompressedStream, EmptyFileGivesOnlyMarkerAndLevelOrNothing) {
  EXPECT_EQ(Stored(engine, "", 6).size(), 17u);
  EXPECT_EQ(Stored(engine, "", 0).size(), 0u);
}

TEST_F(CompressedStream, RestoreRoundTripsAtLevels0And6) {
  for (uint8_t level : {0, 6}) {
    // The sizes lie around the piece size of 65536: nothing, a single byte, one byte below, at and
    // above one piece, exactly two pieces, and two with a partial third.
    for (size_t size : {0, 1, 65535, 65536, 65537, 131072, 150000}) {
      SCOPED_TRACE(::testing::Message() << "level " << int(level) << ", " << size << " bytes");
      const std::string content = RandomBytes(size, static_cast<uint32_t>(size));
      MemoryStreamFile backup("backup.dbk", Stored(engine, content, level));
      // The restored file ends where its content ends, whatever it held.
      MemoryStreamFile target("table.dat", std::string(200000, 'x'));
      std::vector<int> reported;
      RestoreFileFromStream(engine, backup, target, 20,
                            [&](std::string_view name, int percent) {
                              EXPECT_EQ(name, "table.dat");
                              reported.push_back(percent);
                            });
      EXPECT_EQ(target.bytes(), content);
      // Guards front() and back(), which are undefined on an empty vector. Even a file of 0 bytes
      // must report 0 and 100.
      ASSERT_FALSE(reported.empty());
      EXPECT_EQ(reported.front(), 0);
      EXPECT_EQ(reported.back(), 100);
      EXPECT_TRUE(std::is_sorted(reported.begin(), reported.end()));
    }
  }
}

TEST_F(CompressedStream, DataWithoutTheMarkerIsLevel0) {
  // At 38 bytes this is longer than the 16-byte marker, so it is the comparison that rules the
  // marker out, not a lack of data.
  const std::string content = "plain bytes that happen to be a backup";
  MemoryStreamFile backup("backup.dbk", content);
  MemoryStreamFile target("table.dat");
  RestoreFileFromStream(engine, backup, target, 10, nullptr);
  EXPECT_EQ(target.bytes(), content);
}

// Several stored files one after the other, followed by a trailer, read
// back by copying or skipping each in turn.
TEST_F(CompressedStream, CopyAndSkipLeaveTheSourceAtTheNextItem) {
  // Two pieces with a partial second, an empty file, exactly two full pieces, and a tiny one. The
  // empty file still takes 17 bytes at level 6 but none at level 0, and the exact multiple shows
  // whether a reader looks for a chunk too many.
  const std::vector<std::string> files = {RandomBytes(70000, 2), "", PatternBytes(131072),
                                          RandomBytes(5, 3)};
  for (uint8_t level : {0, 6}) {
    SCOPED_TRACE(::testing::Message() << "level " << int(level));
    MemoryStreamFile stream("backup.bkp");
    for (const std::string& file : files) {
      MemoryStreamFile source("t.dat", file);
      CopyFileToStream(engine, source, stream, level, 10, nullptr);
    }
    // A reader that stops too early or goes too far in any item would not find these three bytes
    // next.
    stream.StreamWrite("END", 3);

    // The first items are skipped and the others copied, from none skipped to all four, so a copy
    // is tried after each possible run of skips.
    for (size_t skipped = 0; skipped <= files.size(); ++skipped) {
      SCOPED_TRACE(::testing::Message() << "skipping " << skipped);
      stream.Rewind();
      for (size_t i = 0; i < files.size(); ++i) {
        if (i < skipped) {
          SkipFileInStream(engine, stream, static_cast<int64_t>(files[i].size()));
        } else {
          // The old content is 11 bytes, longer than the empty and the 5-byte item, so those match
          // only if the target is shortened.
          MemoryStreamFile target("t.dat", "old content");
          CopyFileFromStream(engine, stream, target, 10, nullptr,
                             static_cast<int64_t>(files[i].size()));
          ASSERT_EQ(target.bytes(), files[i]) << "item " << i;
        }
      }
      char trailer[3] = {};
      ASSERT_EQ(stream.StreamRead(trailer, 3), 3);
      EXPECT_EQ(std::string(trailer, 3), "END");
    }
  }
}

TEST_F(CompressedStream, ProgressIsReportedInSteps) {
  const std::string content = RandomBytes(10 * 65536, 4);
  MemoryStreamFile source("big.dat", content);
  MemoryStreamFile stream("backup.bkp");
  std::vector<int> reported;
  CopyFileToStream(engine, source, stream, 6, 25, [&](std::string_view name, int percent) {
    EXPECT_EQ(name, "big.dat");
    reported.push_back(percent);
  });
  // Each of the ten pieces is 10 percent. With a step of 25 the first report after 0 comes at 30,
  // then at 60 and 90; the end is reported although only 10 percent have passed.
  EXPECT_EQ(reported, (std::vector<int>{0, 30, 60, 90, 100}));
}

TEST_F(CompressedStream, CompressionHookMakesTheChunks) {
  int compressed = 0, decompressed = 0;
  // XOR with a constant keeps the length and undoes itself, so both hooks do the same work and the
  // stream's size can be computed beforehand.
  engine.SetOnCompress([&](const uint8_t* input, size_t length, uint8_t) {
    ++compressed;
    std::vector<uint8_t> out(input, input + length);
    for (auto& b : out) b ^= 0x5a;
    return out;
  });
  engine.SetOnDecompress([&](const uint8_t* input, size_t length) {
    ++decompressed;
    std::vector<uint8_t> out(input, input + length);
    for (auto& b : out) b ^= 0x5a;
    return out;
  });
  const std::string content = RandomBytes(100000, 5);
  MemoryStreamFile backup("backup.dbk", Stored(engine, content, 3));
  // Marker and level byte, then two chunks, each behind a 4-byte length: 100000 - 65536 = 34464.
  EXPECT_EQ(backup.bytes().size(), 17u + 4 + 65536 + 4 + 34464);
  MemoryStreamFile target("table.dat");
  RestoreFileFromStream(engine, backup, target, 10, nullptr);
  EXPECT_EQ(target.bytes(), content);
  EXPECT_EQ(compressed, 2);
  EXPECT_EQ(decompressed, 2);

  // A hook that makes nothing of a piece would need a chunk length of 0,
  // which no reader takes: the copy fails instead of writing it.
  engine.SetOnCompress([](const uint8_t*, size_t, uint8_t) { return std::vector<uint8_t>(); });
  MemoryStreamFile source("table.dat", content);
  MemoryStreamFile stream("backup.dbk");
  EXPECT_EQ(RaisedCode([&] { CopyFileToStream(engine, source, stream, 3, 10, nullptr); }),
            KORVEX_COMPRESS);
}

// Every cut of a stream of three chunks: copying with the stated size never
// succeeds; restoring (which has no size) fails unless the cut falls exactly
// between two chunks, where it yields the whole pieces before the cut.
TEST_F(CompressedStream, EveryCutLengthRaisesAndNeverCrashes) {
  const std::string content = PatternBytes(150000);
  for (uint8_t level : {6, 0}) {
    const std::string stream = Stored(engine, content, level);
    // Keeps the loop below affordable: at level 6 it tries each cut, with a copy and a restore
    // every time.
    ASSERT_LT(stream.size(), level ? 5000u : 150001u);
    std::vector<size_t> boundaries;  // ends of whole chunks
    if (level) {
      size_t at = 17;
      // The first boundary has no chunk before it: marker and level alone restore to an empty
      // file.
      boundaries.push_back(at);
      while (at < stream.size()) {
        // One step is the 4-byte length field plus the chunk it announces.
        at += 4 + varnis::platform::DecodeFixed32(
                      reinterpret_cast<const uint8_t*>(stream.data() + at));
        boundaries.push_back(at);
      }
    }
    const size_t step = level ? 1 : 997;  // level 0 has no structure to hit
    for (size_t cut = 0; cut < stream.size(); cut += step) {
      SCOPED_TRACE(::testing::Message() << "level " << int(level) << ", cut at " << cut);
      MemoryStreamFile damaged("backup.bkp", stream.substr(0, cut));
      MemoryStreamFile target("table.dat");
      // The code is 0 when nothing was raised, so a copy that wrongly succeeds fails the check
      // below.
      const uint16_t copyCode = RaisedCode([&] {
        CopyFileFromStream(engine, damaged, target, 10, nullptr,
                           static_cast<int64_t>(content.size()));
      });
      ASSERT_TRUE(copyCode == KORVEX_READERR || copyCode == KORVEX_UNCOMPRESS) << copyCode;

      // A restore is given no size, so a cut level 0 stream is to it simply a shorter file and
      // there is no error to expect.
      if (!level) continue;
      damaged.Rewind();
      MemoryStreamFile restored("table.dat");
      const uint16_t restoreCode =
          RaisedCode([&] { RestoreFileFromStream(engine, damaged, restored, 10, nullptr); });
      // A cut at 16 leaves a whole marker without its level byte; it is no boundary and has to
      // raise.
      const bool atBoundary =
          std::find(boundaries.begin(), boundaries.end(), cut) != boundaries.end();
      if (cut < 16) {
        // Too short to hold the marker: taken as level 0 data.
        ASSERT_EQ(restoreCode, 0);
      } else if (atBoundary) {
        ASSERT_EQ(restoreCode, 0);
        ASSERT_EQ(restored.bytes(), content.substr(0, restored.bytes().size()));
        // Only full pieces can precede a cut, so the result is 0, 65536 or 131072 bytes long; the
        // partial third piece would need the whole stream.
        ASSERT_EQ(restored.bytes().size() % 65536, 0u);
      } else {
        ASSERT_TRUE(restoreCode == KORVEX_READERR || restoreCode == KORVEX_UNCOMPRESS)
            << restoreCode;
      }
    }
  }
}

TEST_F(CompressedStream, DamagedChunksRaiseTheirErrors) {
  const std::string content = PatternBytes(150000);
  const std::string good = Stored(engine, content, 6);
  const uint32_t firstLength =
      varnis::platform::DecodeFixed32(reinterpret_cast<const uint8_t*>(good.data() + 17));
  // Works on a copy, so good stays intact for the other cases; by default the first chunk's length
  // is replaced.
  auto withLength = [&](uint32_t length, size_t at = 17) {
    std::string s = good;
    varnis::platform::EncodeFixed32(reinterpret_cast<uint8_t*>(s.data() + at), length);
    return s;
  };
  // Marker, level, first chunk, second chunk: then the third (last) length.
  const size_t secondLengthAt = 17 + 4 + firstLength;
  // From one length field to the next is 4 bytes plus the chunk's length, the same walk as from
  // the first to the second.
  const size_t lastLengthAt = secondLengthAt + 4 +
                              varnis::platform::DecodeFixed32(reinterpret_cast<const uint8_t*>(
                                  good.data() + secondLengthAt));
  // One chunk holding more than a piece: 70000 bytes in a single stream.
  const std::string big = PatternBytes(70000);
  // Valid compressed data, but it expands to 70000 bytes where a piece holds at most 65536; the
  // reader must refuse it although the stated size matches.
  const std::vector<uint8_t> bigChunk = engine.CompressBuffer(big.data(), big.size(), 6);
  std::string oversized = good.substr(0, 17);
  // Makes room for the length field at 17 to 20; the chunk then follows from 21.
  oversized.resize(21);
  varnis::platform::EncodeFixed32(reinterpret_cast<uint8_t*>(oversized.data() + 17),
                                  static_cast<uint32_t>(bigChunk.size()));
  oversized.append(reinterpret_cast<const char*>(bigChunk.data()), bigChunk.size());

  const struct {
    const char* name;
    std::string stream;
    int64_t size;  // stated uncompressed size for the copy
    uint16_t copyCode;
    // Differs from the copy's code where the stated size matters. A copy stops at 150000 bytes and
    // never sees a zero length behind them, while a restore reads on and does. With 100000 stated,
    // the second piece would reach 131072 and the copy raises, while the restore has nothing to
    // compare with. A 0 in either column means success.
    uint16_t restoreCode;
  } cases[] = {
      {"length beyond the end", withLength(0xFFFFFFFF), 150000, KORVEX_READERR, KORVEX_READERR},
      {"length one too long", withLength(firstLength + 1), 150000, KORVEX_UNCOMPRESS,
       KORVEX_UNCOMPRESS},
      {"length one too short", withLength(firstLength - 1), 150000, KORVEX_UNCOMPRESS,
       KORVEX_UNCOMPRESS},
      // The writer never writes a length of 0: one is damage (a zeroed
      // field), not the end of the stream, wherever it stands.
      {"zero length before the end", withLength(0), 150000, KORVEX_READERR, KORVEX_READERR},
      {"zero length of the last chunk", withLength(0, lastLengthAt), 150000, KORVEX_READERR,
       KORVEX_READERR},
      {"zero length after the last chunk", good + std::string(4, '\0'), 150000, 0,
       KORVEX_READERR},
      {"flipped byte in a chunk",
       [&] { std::string s = good; s[17 + 4 + firstLength / 2] ^= 0x40; return s; }(), 150000,
       KORVEX_UNCOMPRESS, KORVEX_UNCOMPRESS},
      {"marker without level byte", good.substr(0, 16), 150000, KORVEX_READERR, KORVEX_READERR},
      {"chunk larger than a piece", oversized, 70000, KORVEX_UNCOMPRESS, KORVEX_UNCOMPRESS},
      {"more data than stated", good, 100000, KORVEX_UNCOMPRESS, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryStreamFile source("backup.bkp", c.stream);
    MemoryStreamFile target("table.dat");
    try {
      CopyFileFromStream(engine, source, target, 10, nullptr, c.size);
      // Reached only when nothing was raised, so it fails for each case that expects an error.
      EXPECT_EQ(c.copyCode, 0) << "copy succeeded";
    } catch (const EKORVEXEngineError& e) {
      EXPECT_EQ(e.ErrorCode(), c.copyCode);
      if (e.ErrorCode() == KORVEX_READERR) {
        // A read error names the file that could not be read, not the target.
        EXPECT_EQ(e.ErrorTableName(), "backup.bkp");
      }
    }
    source.Rewind();
    EXPECT_EQ(RaisedCode([&] { RestoreFileFromStream(engine, source, target, 10, nullptr); }),
              c.restoreCode);
    source.Rewind();
    // Skipping must raise just what copying does, even for a flipped byte inside a chunk, so
    // hopping from length to length without decompressing would not pass.
    EXPECT_EQ(RaisedCode([&] { SkipFileInStream(engine, source, c.size); }), c.copyCode);
  }
}

TEST_F(CompressedStream, FailedTransfersRaiseReadAndWriteErrors) {
  const std::string content = RandomBytes(100000, 6);
  for (uint8_t level : {0, 6}) {
    SCOPED_TRACE(::testing::Message() << "level " << int(level));
    MemoryStreamFile source("table.dat", content);
    MemoryStreamFile full("backup.bkp");
    // Less than the first piece at either level, since random content hardly shrinks. The short
    // count from StreamWrite has to become KORVEX_WRITEERR.
    full.writeBudget = 1000;  // the disk runs full
    try {
      CopyFileToStream(engine, source, full, level, 10, nullptr);
      ADD_FAILURE() << "copy into a full disk succeeded";
    } catch (const EKORVEXEngineError& e) {
      EXPECT_EQ(e.ErrorCode(), KORVEX_WRITEERR);
      EXPECT_EQ(e.ErrorTableName(), "backup.bkp");
    }

    MemoryStreamFile unreadable("table.dat", content);
    // The size is still reported as 100000; only the reads fail.
    unreadable.failReads = true;
    MemoryStreamFile stream("backup.bkp");
    EXPECT_EQ(RaisedCode([&] { CopyFileToStream(engine, unreadable, stream, level, 10, nullptr); }),
              KORVEX_READERR);

    MemoryStreamFile backup("backup.bkp", Stored(engine, content, level));
    MemoryStreamFile smallTarget("table.dat");
    // The first piece of 65536 bytes fits and the second finds room for 4464 only, so the error
    // comes in the middle of the file and not at its first write.
    smallTarget.writeBudget = 70000;
    EXPECT_EQ(RaisedCode([&] { RestoreFileFromStream(engine, backup, smallTarget, 10, nullptr); }),
              KORVEX_WRITEERR);
  }
}

}  // namespace
}  // namespace korvex
