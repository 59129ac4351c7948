/*
 * Encodes and decodes the version block and finds it in the running program or in an ELF file on
 * disk. ReadVersionBlockFromFile goes from the ELF header to the section table, from there to the
 * section names, and hands the bytes of the matching section to DecodeVersionBlock, which
 * OwnVersionBlock uses as well. Sizes and offsets from the input are checked before they are used
 * as an index or an allocation size, and a failed check gives nullopt.
 */
#include "platform/core/version_block.h"

#include "platform/core/byte_codec.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <vector>

namespace varnis::platform {

namespace {

// A section larger than a block can be (with room for padding) is not one.
constexpr size_t kMaxSectionSize = 2 * (kVersionBlockMaxSize + 1);

// ELF64 little-endian offsets used below.
constexpr size_t kElfShoff = 0x28;
constexpr size_t kElfShentsize = 0x3A;
constexpr size_t kElfShnum = 0x3C;
constexpr size_t kElfShstrndx = 0x3E;
constexpr size_t kElfHeaderSize = 0x40;
// These offsets count from the start of one section header, not from the start of the file.
constexpr size_t kShName = 0x00;
constexpr size_t kShOffset = 0x18;
constexpr size_t kShSize = 0x20;
constexpr size_t kShEntrySize = 0x40;

bool EqualsNoCase(std::string_view a, std::string_view b) {
  // The sizes are compared first because std::equal reads as many characters from b as a has. The
  // casts matter because tolower is undefined for negative char values.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// Reads a length-prefixed text at `at` inside the first `end` bytes; moves
// `at` past it. False when the length runs past the end.
bool ReadText(std::span<const uint8_t> bytes, size_t end, size_t& at, std::string& out) {
  // Needs at <= end, or the unsigned subtraction wraps round. DecodeVersionBlock ensures it by
  // starting at the texts offset, which it has checked against the size.
  if (end - at < kVersionTextLengthSize) return false;
  const size_t length = DecodeFixed16(bytes.data() + at);
  at += kVersionTextLengthSize;
  if (end - at < length) return false;
  out.assign(reinterpret_cast<const char*>(bytes.data() + at), length);
  at += length;
  return true;
}

bool ReadAt(std::ifstream& in, uint64_t offset, size_t size, std::vector<uint8_t>& out) {
  out.assign(size, 0);
  // An earlier short read leaves the fail bits set, and reads after it would fail too unless they
  // are cleared.
  in.clear();
  in.seekg(static_cast<std::streamoff>(offset));
  if (!in) return false;
  in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(size));
  // A short read counts as failure, so callers can index the full size they asked for.
  return static_cast<size_t>(in.gcount()) == size;
}

}  // namespace

// The pointer refers into texts and holds only while the block lives and its texts stay unchanged.
// With duplicate keys the first one wins.
const std::string* VersionBlock::Text(std::string_view key) const {
  for (const auto& [k, v] : texts)
    if (EqualsNoCase(k, key)) return &v;
  return nullptr;
}

std::vector<uint8_t> EncodeVersionBlock(const VersionNumbers& numbers,
                                        std::span<const VersionText> texts) {
  std::vector<uint8_t> bytes(EncodedVersionBlockSize(texts));
  EncodeVersionBlock(numbers, texts, bytes);
  return bytes;
}

std::optional<VersionBlock> DecodeVersionBlock(std::span<const uint8_t> bytes) {
  if (bytes.size() < kVersionTextsOffset) return std::nullopt;
  const uint8_t* p = bytes.data();
  if (DecodeFixed32(p + kVersionSignatureOffset) != kVersionBlockSignature) return std::nullopt;
  const size_t size = DecodeFixed16(p + kVersionSizeOffset);
  // The stated size may be smaller than the span, so padding after the block is ignored; a larger
  // one is refused.
  if (size < kVersionTextsOffset || size > bytes.size()) return std::nullopt;
  VersionBlock b;
  b.major = DecodeFixed16(p + kVersionMajorOffset);
  b.minor = DecodeFixed16(p + kVersionMinorOffset);
  b.release = DecodeFixed16(p + kVersionReleaseOffset);
  b.build = DecodeFixed16(p + kVersionBuildOffset);
  b.flags = DecodeFixed32(p + kVersionFlagsOffset);
  const size_t count = DecodeFixed16(p + kVersionTextCountOffset);
  size_t at = kVersionTextsOffset;
  // A count that is too high ends at the first text that does not fit, and one that is too low is
  // caught by the size comparison below.
  for (size_t i = 0; i < count; ++i) {
    std::string key, value;
    if (!ReadText(bytes, size, at, key) || !ReadText(bytes, size, at, value)) return std::nullopt;
    b.texts.emplace_back(std::move(key), std::move(value));
  }
  // The texts fill the stated size exactly.
  if (at != size) return std::nullopt;
  return b;
}

std::optional<VersionBlock> OwnVersionBlock() {
  // The null test has to come before the call.
  if (CompiledVersionBlock == nullptr) return std::nullopt;
  return DecodeVersionBlock(CompiledVersionBlock());
}

std::optional<VersionBlock> ReadVersionBlockFromFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::vector<uint8_t> header;
  if (!ReadAt(in, 0, kElfHeaderSize, header)) return std::nullopt;
  // ELF magic, 64-bit class, little-endian data.
  if (header[0] != 0x7F || header[1] != 'E' || header[2] != 'L' || header[3] != 'F' ||
      header[4] != 2 || header[5] != 1)
    return std::nullopt;
  const uint64_t shoff = DecodeFixed64(header.data() + kElfShoff);
  const uint16_t shentsize = DecodeFixed16(header.data() + kElfShentsize);
  const uint16_t shnum = DecodeFixed16(header.data() + kElfShnum);
  const uint16_t shstrndx = DecodeFixed16(header.data() + kElfShstrndx);
  // With shstrndx below shnum, the name table's header lies inside the table read next. As shnum
  // has 16 bits, that table takes at most 65535 * 64 = 4,194,240 bytes.
  if (shentsize != kShEntrySize || shnum == 0 || shstrndx >= shnum) return std::nullopt;

  std::vector<uint8_t> sections;
  if (!ReadAt(in, shoff, size_t{shnum} * kShEntrySize, sections)) return std::nullopt;
  const uint8_t* strtab = sections.data() + size_t{shstrndx} * kShEntrySize;
  const uint64_t strOffset = DecodeFixed64(strtab + kShOffset);
  const uint64_t strSize = DecodeFixed64(strtab + kShSize);
  // Caps the allocation for the names at 16 MiB, whatever size the file states.
  if (strSize > (1u << 24)) return std::nullopt;
  std::vector<uint8_t> names;
  if (!ReadAt(in, strOffset, static_cast<size_t>(strSize), names)) return std::nullopt;

  static constexpr char kWanted[] = ".varnis_version";
  for (uint16_t i = 0; i < shnum; ++i) {
    const uint8_t* sh = sections.data() + size_t{i} * kShEntrySize;
    const uint32_t nameOffset = DecodeFixed32(sh + kShName);
    if (nameOffset >= names.size()) continue;
    const size_t room = names.size() - nameOffset;
    // sizeof counts the terminating zero, so 16 bytes are compared and a longer name that merely
    // begins with the wanted one does not match.
    if (room < sizeof(kWanted) ||
        std::string_view(reinterpret_cast<const char*>(names.data() + nameOffset), sizeof(kWanted)) !=
            std::string_view(kWanted, sizeof(kWanted)))
      continue;
    const uint64_t offset = DecodeFixed64(sh + kShOffset);
    const uint64_t size = DecodeFixed64(sh + kShSize);
    // The first section with the right name decides: if it is too large, unreadable or malformed,
    // the search does not go on.
    if (size > kMaxSectionSize) return std::nullopt;
    std::vector<uint8_t> block;
    if (!ReadAt(in, offset, static_cast<size_t>(size), block)) return std::nullopt;
    return DecodeVersionBlock(block);
  }
  return std::nullopt;
}

}  // namespace varnis::platform
