#include "platform/core/version_block.h"

#include "platform/core/byte_codec.h"

#include <fstream>
#include <vector>

extern "C" {
// Defined by the generated source of each executable; absent in a program
// built without one, which then has no version block.
extern const unsigned char varnis_version_block[] __attribute__((weak));
}

namespace varnis::platform {

namespace {

constexpr size_t kFixedPart = 18;      // bytes before the file-version text
constexpr size_t kMaxBlockSize = 4096;  // a sane upper bound for a block

// ELF64 little-endian offsets used below.
constexpr size_t kElfShoff = 0x28;
constexpr size_t kElfShentsize = 0x3A;
constexpr size_t kElfShnum = 0x3C;
constexpr size_t kElfShstrndx = 0x3E;
constexpr size_t kElfHeaderSize = 0x40;
constexpr size_t kShName = 0x00;
constexpr size_t kShOffset = 0x18;
constexpr size_t kShSize = 0x20;
constexpr size_t kShEntrySize = 0x40;

bool ReadAt(std::ifstream& in, uint64_t offset, size_t size, std::vector<uint8_t>& out) {
  out.assign(size, 0);
  in.clear();
  in.seekg(static_cast<std::streamoff>(offset));
  if (!in) return false;
  in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(size));
  return static_cast<size_t>(in.gcount()) == size;
}

}  // namespace

std::optional<VersionBlock> DecodeVersionBlock(std::span<const uint8_t> bytes) {
  if (bytes.size() < kFixedPart) return std::nullopt;
  if (DecodeFixed32(bytes.data()) != kVersionBlockSignature) return std::nullopt;
  VersionBlock b;
  b.major = DecodeFixed16(bytes.data() + 4);
  b.minor = DecodeFixed16(bytes.data() + 6);
  b.release = DecodeFixed16(bytes.data() + 8);
  b.build = DecodeFixed16(bytes.data() + 10);
  b.flags = DecodeFixed32(bytes.data() + 12);
  const size_t len = DecodeFixed16(bytes.data() + 16);
  if (len > bytes.size() - kFixedPart) return std::nullopt;
  b.fileVersion.assign(reinterpret_cast<const char*>(bytes.data() + kFixedPart), len);
  return b;
}

std::optional<VersionBlock> OwnVersionBlock() {
  if (varnis_version_block == nullptr) return std::nullopt;
  // The fixed part tells how long the whole block is.
  const size_t len = DecodeFixed16(varnis_version_block + 16);
  return DecodeVersionBlock({varnis_version_block, kFixedPart + len});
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
  if (shentsize != kShEntrySize || shnum == 0 || shstrndx >= shnum) return std::nullopt;

  std::vector<uint8_t> sections;
  if (!ReadAt(in, shoff, size_t{shnum} * kShEntrySize, sections)) return std::nullopt;
  const uint8_t* strtab = sections.data() + size_t{shstrndx} * kShEntrySize;
  const uint64_t strOffset = DecodeFixed64(strtab + kShOffset);
  const uint64_t strSize = DecodeFixed64(strtab + kShSize);
  if (strSize > (1u << 24)) return std::nullopt;
  std::vector<uint8_t> names;
  if (!ReadAt(in, strOffset, static_cast<size_t>(strSize), names)) return std::nullopt;

  static constexpr char kWanted[] = ".varnis_version";
  for (uint16_t i = 0; i < shnum; ++i) {
    const uint8_t* sh = sections.data() + size_t{i} * kShEntrySize;
    const uint32_t nameOffset = DecodeFixed32(sh + kShName);
    if (nameOffset >= names.size()) continue;
    const size_t room = names.size() - nameOffset;
    if (room < sizeof(kWanted) ||
        std::string_view(reinterpret_cast<const char*>(names.data() + nameOffset), sizeof(kWanted)) !=
            std::string_view(kWanted, sizeof(kWanted)))
      continue;
    const uint64_t offset = DecodeFixed64(sh + kShOffset);
    const uint64_t size = DecodeFixed64(sh + kShSize);
    if (size > kMaxBlockSize) return std::nullopt;
    std::vector<uint8_t> block;
    if (!ReadAt(in, offset, static_cast<size_t>(size), block)) return std::nullopt;
    return DecodeVersionBlock(block);
  }
  return std::nullopt;
}

}  // namespace varnis::platform
