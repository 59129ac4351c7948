// Golden images of the table-file tests and the comparison that reports
// where an image differs from one.
//
// A golden image is written by hand from the format tables: an image of a
// given size, all zero except for annotated spans ({offset, "hex bytes",
// "field"}). The annotations also name the fields for the comparison, which
// reports the first differing offset, the field it lies in (or the
// unannotated gap between two fields) and both byte values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace korvex::testing {

struct HexSpan {
  size_t offset;
  const char* hex;  // bytes as pairs of hex digits; blanks between them are ignored
  const char* field;
};

inline std::vector<uint8_t> ParseHex(const char* hex) {
  std::vector<uint8_t> bytes;
  const auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (const char* p = hex; *p != '\0';) {
    if (*p == ' ') {
      ++p;
      continue;
    }
    const int high = digit(p[0]);
    const int low = p[1] != '\0' ? digit(p[1]) : -1;
    if (high < 0 || low < 0) throw std::invalid_argument(std::string("bad hex: ") + hex);
    bytes.push_back(static_cast<uint8_t>(high * 16 + low));
    p += 2;
  }
  return bytes;
}

// `size` zero bytes with every span's bytes written at its offset.
inline std::vector<uint8_t> BuildGolden(size_t size, std::span<const HexSpan> spans) {
  std::vector<uint8_t> image(size, 0);
  for (const HexSpan& span : spans) {
    const std::vector<uint8_t> bytes = ParseHex(span.hex);
    if (span.offset + bytes.size() > size) throw std::out_of_range(span.field);
    std::copy(bytes.begin(), bytes.end(), image.begin() + static_cast<std::ptrdiff_t>(span.offset));
  }
  return image;
}

// The field an offset lies in, by the spans' annotations.
inline std::string FieldAt(size_t offset, std::span<const HexSpan> spans) {
  const HexSpan* before = nullptr;
  const HexSpan* after = nullptr;
  for (const HexSpan& span : spans) {
    const size_t end = span.offset + ParseHex(span.hex).size();
    if (offset >= span.offset && offset < end) return span.field;
    if (end <= offset && (before == nullptr || span.offset > before->offset)) before = &span;
    if (span.offset > offset && (after == nullptr || span.offset < after->offset)) after = &span;
  }
  return std::string("zero bytes after ") + (before ? before->field : "the start") + ", before " +
         (after ? after->field : "the end");
}

// Empty when the images are equal; otherwise the first difference.
inline std::string FirstDifference(const std::vector<uint8_t>& expected, const std::vector<uint8_t>& actual,
                                   std::span<const HexSpan> spans) {
  const size_t common = std::min(expected.size(), actual.size());
  for (size_t i = 0; i < common; ++i) {
    if (expected[i] == actual[i]) continue;
    char text[96];
    std::snprintf(text, sizeof text, "first difference at offset %zu (0x%zX): expected %02X, got %02X in ", i, i,
                  expected[i], actual[i]);
    return text + FieldAt(i, spans);
  }
  if (expected.size() != actual.size())
    return "size differs: expected " + std::to_string(expected.size()) + " bytes, got " +
           std::to_string(actual.size());
  return {};
}

}  // namespace korvex::testing
