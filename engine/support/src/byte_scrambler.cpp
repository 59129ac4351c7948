// Byte scrambler.
#include "engine/support/byte_scrambler.h"

namespace korvex {

void ScrambleBytes(void* buffer, uint32_t count, uint8_t low, uint8_t high) {
  // Counts whose low 16 bits are zero are left as they are. Stored data was
  // written under this rule, so reading must follow it too; it loses
  // nothing, since the same call undoes what it did.
  if ((count & 0xFFFFu) == 0) return;
  auto* bytes = static_cast<uint8_t*>(buffer);
  for (uint32_t i = 0; i < count; ++i) {
    bytes[i] = static_cast<uint8_t>(bytes[i] ^ high ^ low);
    ++low;
    --high;
  }
}

}  // namespace korvex
