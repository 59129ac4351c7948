// The serialised form of whole expression trees, in which a client sends the
// filter of a remote cursor to a database server and a server sends the
// expressions of computed columns to a client; and the renumbering of node
// kinds for peers of engine version 4.05 or older.
//
// Layout: the tree is written depth-first into one buffer from offset 0: a
// node's record (TExpToken::SaveToBuffer), its left subtree, its right
// subtree, then each argument subtree in order. Each record holds the
// absolute offsets at which its left subtree, right subtree and first
// argument begin (0 = absent); the reader goes through the buffer in order
// and uses the offsets only as presence marks.
//
// A nil entry inside an argument list is written as the record of an empty
// node of kind 0 (no kind has that number) and read back as a nil entry, so
// argument positions survive the trip.
//
// A buffer read here comes from outside the process: every length and count
// is checked against what remains and the tree depth is bounded by
// kExpMaxTreeDepth. A malformed buffer raises KORVEX_LOADSTREAMERROR with the
// offset of the fault in the message; it never reads or writes out of bounds.
//
// Threads: plain functions over one tree and one buffer.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "engine/expr/exp_token.h"

namespace korvex {

// Writes the tree into buffer (replacing its contents; the buffer ends up
// exactly as long as the tree's form) and returns the number of bytes
// written; 0 and an empty buffer for a nil root. Fills in the nodes'
// LeftOffset, RightOffset and ArgumentsOffset (0 for absent parts). Raises
// KORVEX_INTERNALLIMIT for a tree deeper than kExpMaxTreeDepth or one whose
// form would not fit 32-bit offsets.
int32_t SerializeExpression(TExpToken* root, std::vector<uint8_t>& buffer);

// Reads a tree written by SerializeExpression from the start of buffer into
// root (overwritten, not freed; the caller frees the result with
// FreeExpression) and returns the offset after the last byte read. An empty
// buffer reads nothing, leaves root nil and returns 0. Parent links are not
// set. On a malformed buffer nothing is left behind: the partial tree is
// freed, root stays nil, and KORVEX_LOADSTREAMERROR is raised.
int32_t DeserializeExpression(std::span<const uint8_t> buffer, TExpToken*& root);

// Node kinds of the older numbering used with peers of engine 4.05 or older.
inline constexpr uint8_t kOldTokenExtendedBinaryOperator = 12;
inline constexpr uint8_t kOldTokenColumnName = 4;
inline constexpr uint8_t kOldTokenConstantValue = 5;
inline constexpr uint8_t kOldTokenNone = 6;
inline constexpr uint8_t kOldTokenFunctionName = 10;

// Renumbers the kinds of the whole tree in place, operands and arguments
// before the node: 4, 5, 6, 7, 8 become 12, 4, 5, 6, 10; other kinds stay.
// Nil does nothing.
void ConvertToOldTokenKinds(TExpToken* root);
// The reverse: 4, 5, 6, 10, 12 become 5, 6, 7, 8, 4; other kinds stay.
void ConvertFromOldTokenKinds(TExpToken* root);

}  // namespace korvex
