/*
 * Converts text between the engine's one-byte Windows-1252 characters and the 16-bit units of wide
 * text columns. Expression nodes see a wide column as an ordinary string: SetColumnNodeType gives
 * the node its type and size, and ReadWideTextInto fills it from the stored units. WideTextValue
 * goes the other way and builds the stored bytes from a text.
 */
#include "engine/core/wide_text_values.h"

#include "engine/core/field_descriptors.h"
#include "engine/expr/exp_token.h"
#include "engine/support/field_types.h"
#include "platform/core/byte_codec.h"
#include "platform/core/win1252.h"

#include <algorithm>

namespace korvex {

namespace vp = varnis::platform;

bool IsWideTextType(uint8_t type, uint8_t subtype) { return type == kFieldString && subtype == kSubtypeWideText; }

bool IsWideTextField(const TFieldDesc& desc) { return IsWideTextType(desc.Type(), desc.Subtype()); }

void SetColumnNodeType(TExpToken& column, uint8_t type, uint8_t subtype, int32_t storageSize, uint8_t scale) {
  column.DataType = type;
  column.Scale = scale;
  if (IsWideTextType(type, subtype)) {
    // The units and their zero become the characters and their zero.
    column.SubType = kSubtypeNone;
    // Rounding up makes 21 and 22 stored bytes both give 11: ten characters and the zero. A
    // storage size of 0 still leaves room for the zero.
    column.SetDataSize(std::max((storageSize + 1) / 2, 1));
    return;
  }
  column.SubType = subtype;
  column.SetDataSize(storageSize);
}

void SetColumnNodeType(TExpToken& column, const TFieldDesc& desc) {
  SetColumnNodeType(column, desc.Type(), desc.Subtype(), desc.StorageSize(), desc.StorageScale());
}

void ReadWideTextInto(const uint8_t* units, size_t storageSize, TExpToken& node) {
  std::vector<uint8_t> text;
  // Stops before an odd last byte, so a text that fills its storage without a zero unit is read no
  // further.
  for (size_t i = 0; i + 1 < storageSize; i += 2) {
    const uint16_t unit = vp::DecodeFixed16(units + i);
    if (unit == 0) break;
    // A surrogate pair is one character beyond the code page.
    if (unit >= 0xDC00 && unit <= 0xDFFF && i > 0) {
      const uint16_t before = vp::DecodeFixed16(units + i - 2);
      if (before >= 0xD800 && before <= 0xDBFF) continue;
    }
    const int byte = vp::UnicodeToWin1252(unit);
    text.push_back(byte < 0 ? static_cast<uint8_t>('?') : static_cast<uint8_t>(byte));
  }
  // The size counts the closing zero: "abc" gives 4, an empty text 1.
  node.SetDataSize(static_cast<int32_t>(text.size()) + 1);
  std::fill(node.Value.begin(), node.Value.end(), uint8_t{0});
  std::copy(text.begin(), text.end(), node.Value.begin());
}

std::vector<uint8_t> WideTextValue(std::string_view text, size_t storageSize) {
  std::vector<uint8_t> value(std::max<size_t>(storageSize, 2), 0);
  // Keeps at least one byte after the last unit zero: 22 bytes hold ten units, 2 bytes none.
  // Longer text is cut without an error.
  const size_t room = (value.size() - 1) / 2;
  for (size_t i = 0; i < text.size() && i < room; ++i) {
    if (text[i] == '\0') break;
    vp::EncodeFixed16(value.data() + 2 * i,
                      static_cast<uint16_t>(vp::Win1252ToUnicode(static_cast<unsigned char>(text[i]))));
  }
  return value;
}

}  // namespace korvex
