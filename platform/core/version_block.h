// Version blocks: the stand-in for a Windows version resource.
//
// Every executable of the project carries one block. CMake writes a small
// source per executable (cmake/version_block.cpp.in) that encodes the block at
// compile time with EncodeVersionBlock below and places it in an ELF section
// named ".varnis_version"; the numbers come from the CMake project, the texts
// from the table in cmake/VersionTexts.cmake. Layout, integers little-endian:
//   offset 0   u32  signature 0xFEEF04BD
//   offset 4   u16  major, u16 minor, u16 release, u16 build
//   offset 12  u32  file flags: bit 0 debug, 1 pre-release, 3 private build,
//                   5 special build (the bit numbers of the Windows flags)
//   offset 16  u16  size of the whole block in bytes (what follows that size,
//                   such as the padding of a section, is not part of it)
//   offset 18  u16  number of texts
//   offset 20  the texts, one after the other, each:
//                u16 key length K, K bytes of the key (ASCII, such as
//                "CompanyName" or "FileVersion"),
//                u16 value length V, V bytes of the value (UTF-8)
//              No text carries a terminating zero. Keys are compared without
//              regard to case; the first text of a key counts.
//
// The reader never throws; a missing or damaged block gives std::nullopt.
// Every function here is safe to call from any thread.
#pragma once

#include "platform/core/byte_codec.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace varnis::platform {

inline constexpr uint32_t kVersionBlockSignature = 0xFEEF04BD;
inline constexpr uint32_t kVersionFlagDebug = 1u << 0;
inline constexpr uint32_t kVersionFlagPreRelease = 1u << 1;
inline constexpr uint32_t kVersionFlagPrivateBuild = 1u << 3;
inline constexpr uint32_t kVersionFlagSpecialBuild = 1u << 5;

// Offsets of the fixed part (see the layout above).
inline constexpr size_t kVersionSignatureOffset = 0;
inline constexpr size_t kVersionMajorOffset = 4;
inline constexpr size_t kVersionMinorOffset = 6;
inline constexpr size_t kVersionReleaseOffset = 8;
inline constexpr size_t kVersionBuildOffset = 10;
inline constexpr size_t kVersionFlagsOffset = 12;
inline constexpr size_t kVersionSizeOffset = 16;
inline constexpr size_t kVersionTextCountOffset = 18;
inline constexpr size_t kVersionTextsOffset = 20;  // also the size of the fixed part
// Each key and each value is preceded by its length in this many bytes.
inline constexpr size_t kVersionTextLengthSize = 2;
// The size field is 16 bits wide, and so is every length.
inline constexpr size_t kVersionBlockMaxSize = 0xFFFF;

// The numbers of a block.
struct VersionNumbers {
  uint16_t major = 0;
  uint16_t minor = 0;
  uint16_t release = 0;
  uint16_t build = 0;
  uint32_t flags = 0;
};

// One text as it is written into a block.
struct VersionText {
  std::string_view key;
  std::string_view value;
};

// A decoded block: its numbers and its texts.
struct VersionBlock : VersionNumbers {
  // Key and value of every text, in the order of the block.
  std::vector<std::pair<std::string, std::string>> texts;

  // The value of the first text whose key equals key (ignoring case), or
  // nullptr when the block has no such text.
  const std::string* Text(std::string_view key) const;
};

// Bytes a block with these texts takes (it may exceed kVersionBlockMaxSize;
// the encoder refuses such a block).
constexpr size_t EncodedVersionBlockSize(std::span<const VersionText> texts) {
  size_t size = kVersionTextsOffset;
  for (const VersionText& t : texts)
    size += kVersionTextLengthSize + t.key.size() + kVersionTextLengthSize + t.value.size();
  return size;
}

// Writes a block into out, which must be EncodedVersionBlockSize(texts)
// bytes long. Throws std::length_error when the block does not fit the
// layout (more than 65535 bytes) or out has the wrong size; in a constant
// expression that stops the build.
constexpr void EncodeVersionBlock(const VersionNumbers& numbers,
                                  std::span<const VersionText> texts, std::span<uint8_t> out) {
  const size_t size = EncodedVersionBlockSize(texts);
  if (size > kVersionBlockMaxSize || texts.size() > 0xFFFF)
    throw std::length_error("version block too large");
  if (out.size() != size) throw std::length_error("version block buffer of the wrong size");
  for (uint8_t& b : out) b = 0;
  uint8_t* p = out.data();
  EncodeFixed32(p + kVersionSignatureOffset, kVersionBlockSignature);
  EncodeFixed16(p + kVersionMajorOffset, numbers.major);
  EncodeFixed16(p + kVersionMinorOffset, numbers.minor);
  EncodeFixed16(p + kVersionReleaseOffset, numbers.release);
  EncodeFixed16(p + kVersionBuildOffset, numbers.build);
  EncodeFixed32(p + kVersionFlagsOffset, numbers.flags);
  EncodeFixed16(p + kVersionSizeOffset, static_cast<uint16_t>(size));
  EncodeFixed16(p + kVersionTextCountOffset, static_cast<uint16_t>(texts.size()));
  size_t at = kVersionTextsOffset;
  for (const VersionText& t : texts) {
    for (const std::string_view part : {t.key, t.value}) {
      EncodeFixed16(p + at, static_cast<uint16_t>(part.size()));
      at += kVersionTextLengthSize;
      for (const char c : part) p[at++] = static_cast<uint8_t>(c);
    }
  }
}

// The block as a fixed-size array, for a block built at compile time:
//   constexpr auto bytes = VersionBlockImage<EncodedVersionBlockSize(texts)>(numbers, texts);
template <size_t N>
constexpr std::array<uint8_t, N> VersionBlockImage(const VersionNumbers& numbers,
                                                   std::span<const VersionText> texts) {
  std::array<uint8_t, N> bytes{};
  EncodeVersionBlock(numbers, texts, bytes);
  return bytes;
}

// The block as a buffer, for a block built at run time.
std::vector<uint8_t> EncodeVersionBlock(const VersionNumbers& numbers,
                                        std::span<const VersionText> texts);

// Decodes a block from raw bytes (the contents of the section).
std::optional<VersionBlock> DecodeVersionBlock(std::span<const uint8_t> bytes);

// The block compiled into the running executable, if it has one.
std::optional<VersionBlock> OwnVersionBlock();

// The bytes of the running executable's block. Defined only by the source
// CMake generates for an executable, so a program built without one has a
// null function here; OwnVersionBlock is the way to read it.
std::span<const uint8_t> CompiledVersionBlock() __attribute__((weak));

// The block of another executable file, found through its ELF section table.
std::optional<VersionBlock> ReadVersionBlockFromFile(const std::string& path);

}  // namespace varnis::platform
