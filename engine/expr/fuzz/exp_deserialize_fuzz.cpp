// libFuzzer target for the reader of serialised expression trees, the one
// place where a buffer from a remote peer becomes a tree.
//
// Whatever the input, reading must either raise the engine's error or give
// a tree that the tree utilities can work on and that survives another trip
// through the writer and the reader unchanged; anything else (a crash, a
// sanitizer report, another exception, a changed tree) is a finding.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "engine/support/engine_error.h"
#include "engine/expr/exp_serialize.h"
#include "engine/expr/exp_tree.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace korvex;
  TExpToken* tree = nullptr;
  try {
    DeserializeExpression(std::span<const uint8_t>(data, size), tree);
  } catch (const EKORVEXEngineError&) {
    if (tree != nullptr) __builtin_trap();  // a failed read leaves nothing behind
    return 0;
  }

  (void)ExpressionToText(tree);
  (void)FindFirstColumnRef(tree);
  (void)FindLastPositionedToken(tree);

  TExpToken* copy = CopyExpression(tree);
  if (!ExpressionsEqual(tree, copy)) __builtin_trap();

  // What was read writes back and reads back as the same tree, and writing
  // that again gives the same bytes.
  std::vector<uint8_t> first;
  std::vector<uint8_t> second;
  SerializeExpression(tree, first);
  TExpToken* again = nullptr;
  DeserializeExpression(first, again);
  if (!ExpressionsEqual(tree, again)) __builtin_trap();
  SerializeExpression(again, second);
  if (first != second) __builtin_trap();

  ConvertToOldTokenKinds(copy);
  ConvertFromOldTokenKinds(copy);

  FreeExpression(again);
  FreeExpression(copy);
  FreeExpression(tree);
  return 0;
}
