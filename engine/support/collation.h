// Sort tables and collation versions of the engine's locales.
//
// A sort table lists the 256 Windows-1252 characters in a locale's collation
// order: positions 0..30 hold the bytes 0..30, positions 31..255 the bytes
// 31..255 sorted by CompareCharLocale (locale.h), bytes that compare equal
// in byte order. For locale 0 the table is the identity. Cursors use it to
// find the lowest and highest character and a character's neighbours when
// they build range keys, so it must agree with the text comparison: the
// table order of two characters never contradicts CompareCharLocale.
//
// The collation rules are part of the index file format. Each locale has a
// collation version; any change to the rules (collation weights, case
// mapping) must raise it, and indexes built under another version must be
// rebuilt.
//
// Pure functions; safe from any thread.
#pragma once

#include <array>
#include <cstdint>

namespace korvex {

using SortTable = std::array<uint8_t, 256>;

// Collation version of the rules this build applies to a locale id.
uint32_t CollationVersion(uint32_t localeId);

SortTable BuildSortTable(uint32_t localeId);

}  // namespace korvex
