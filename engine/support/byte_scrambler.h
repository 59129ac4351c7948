// The engine's reversible byte scrambler. Tables older than version "4.00"
// keep some header items and field descriptors scrambled with it, and the
// server configuration keeps scrambled items. It is no cipher: the key is two
// bytes chosen by each caller (the same for writing and reading one kind of
// data), and scrambling twice with the same key restores the input.
//
// Threads: no state; safe from any thread on buffers it does not share.
#pragma once

#include <cstdint>

namespace korvex {

// Scrambles or unscrambles `count` bytes in place: byte i becomes
// byte XOR (high - i) XOR (low + i), modulo 256. When the low 16 bits of the
// count are all zero (0, 65536, 131072, ...) nothing is done; stored data
// depends on that rule, so it must stay.
void ScrambleBytes(void* buffer, uint32_t count, uint8_t low, uint8_t high);

}  // namespace korvex
