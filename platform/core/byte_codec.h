// Fixed-width little-endian encoding and decoding.
//
// Every binary format of the project (version blocks, component streams,
// table files, protocol messages) reads and writes its integers through these
// helpers, never by casting a buffer to a struct. The caller checks that the
// buffer holds enough bytes before it calls a decoder.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

namespace varnis::platform {

inline constexpr void EncodeFixed16(uint8_t* dst, uint16_t v) {
  dst[0] = static_cast<uint8_t>(v);
  dst[1] = static_cast<uint8_t>(v >> 8);
}
inline constexpr void EncodeFixed32(uint8_t* dst, uint32_t v) {
  for (int i = 0; i < 4; ++i) dst[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline constexpr void EncodeFixed64(uint8_t* dst, uint64_t v) {
  for (int i = 0; i < 8; ++i) dst[i] = static_cast<uint8_t>(v >> (8 * i));
}

inline constexpr uint16_t DecodeFixed16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline constexpr uint32_t DecodeFixed32(const uint8_t* p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}
inline constexpr uint64_t DecodeFixed64(const uint8_t* p) {
  return uint64_t{DecodeFixed32(p)} | (uint64_t{DecodeFixed32(p + 4)} << 32);
}

// Appending forms for building a buffer piece by piece.
inline void PutFixed16(std::string& dst, uint16_t v) {
  uint8_t b[2];
  EncodeFixed16(b, v);
  dst.append(reinterpret_cast<const char*>(b), 2);
}
inline void PutFixed32(std::string& dst, uint32_t v) {
  uint8_t b[4];
  EncodeFixed32(b, v);
  dst.append(reinterpret_cast<const char*>(b), 4);
}
inline void PutFixed64(std::string& dst, uint64_t v) {
  uint8_t b[8];
  EncodeFixed64(b, v);
  dst.append(reinterpret_cast<const char*>(b), 8);
}

}  // namespace varnis::platform
