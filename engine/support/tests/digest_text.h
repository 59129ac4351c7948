// Lower-case hexadecimal text of a digest, as test vectors print them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace korvex::testing {

template <typename Bytes>
std::string Hex(const Bytes& bytes) {
  std::string text;
  char pair[3];
  for (uint8_t byte : bytes) {
    std::snprintf(pair, sizeof pair, "%02x", byte);
    text += pair;
  }
  return text;
}

}  // namespace korvex::testing
