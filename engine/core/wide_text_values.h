// WIDECHAR fields in expressions. A wide text field (string subtype 32)
// stores UTF-16 code units, little-endian, ended by a zero unit; every
// expression works on engine texts (zero-ended Windows-1252). A column node
// of a wide field therefore shows as a narrow text of as many characters,
// its value converted when it is read, and a text written into a wide field
// is converted back. A character Windows-1252 cannot hold reads as "?".
//
// Pure functions; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace korvex {

class TExpToken;
class TFieldDesc;

bool IsWideTextField(const TFieldDesc& desc);
bool IsWideTextType(uint8_t type, uint8_t subtype);

// The type, subtype, value size and scale of a column node of a field of
// that type: its own, except that a wide text of storageSize bytes shows as
// a narrow text with room for as many characters.
void SetColumnNodeType(TExpToken& column, uint8_t type, uint8_t subtype, int32_t storageSize, uint8_t scale);
void SetColumnNodeType(TExpToken& column, const TFieldDesc& desc);

// The stored value of a wide text field (storageSize bytes) into the node
// as a narrow text with its zero; the node's size becomes the text's.
void ReadWideTextInto(const uint8_t* units, size_t storageSize, TExpToken& node);

// A narrow text as the stored value of a wide text field of storageSize
// bytes: its characters as code units (as many as fit), zero-filled.
std::vector<uint8_t> WideTextValue(std::string_view text, size_t storageSize);

}  // namespace korvex
