// Writing whole trees into a buffer and reading them back; old kind numbers.

#include "engine/expr/exp_serialize.h"

#include <limits>
#include <memory>
#include <string>

#include "engine/support/engine_error.h"
#include "engine/expr/exp_tree.h"

namespace korvex {

namespace {

// Writes node's subtree with the node's record at `offset`; returns the
// offset after the subtree. `depth` is the node's depth (root 1).
int32_t SerializeExpressionNode(TExpToken& node, int32_t offset, std::vector<uint8_t>& buffer,
                                int32_t depth, TExpToken& nilMarker) {
  if (depth > kExpMaxTreeDepth) RaiseError(KORVEX_INTERNALLIMIT);
  int64_t end = int64_t{offset} + node.StreamSize();
  if (end > std::numeric_limits<int32_t>::max()) RaiseError(KORVEX_INTERNALLIMIT);
  auto at = [&] { return static_cast<int32_t>(end); };

  // Absent parts are written as 0, whatever an earlier trip left in the
  // node: a stale offset would make the reader look for a subtree that is
  // not there.
  node.LeftOffset = 0;
  node.RightOffset = 0;
  node.ArgumentsOffset = 0;
  if (node.Left != nullptr) {
    node.LeftOffset = at();
    end = SerializeExpressionNode(*node.Left, at(), buffer, depth + 1, nilMarker);
  }
  if (node.Right != nullptr) {
    node.RightOffset = at();
    end = SerializeExpressionNode(*node.Right, at(), buffer, depth + 1, nilMarker);
  }
  if (node.ArgumentCount() > 0) {
    node.ArgumentsOffset = at();
    for (TExpToken* argument : node.Arguments) {
      TExpToken& written = argument != nullptr ? *argument : nilMarker;
      end = SerializeExpressionNode(written, at(), buffer, depth + 1, nilMarker);
    }
  }
  node.SaveToBuffer(buffer, offset);
  return at();
}

// Reads the subtree whose record starts at `offset` into `slot`, which the
// caller has linked into the tree under construction (so a failure further
// down leaves every node built so far reachable from the root).
int32_t DeserializeExpressionNode(std::span<const uint8_t> buffer, int32_t offset,
                                  TExpToken*& slot, int32_t depth) {
  if (depth > kExpMaxTreeDepth) {
    RaiseError(KORVEX_LOADSTREAMERROR,
               {.message = "Invalid expression data at offset " + std::to_string(offset) +
                           " (nested too deeply)"});
  }
  slot = new TExpToken();
  TExpToken& node = *slot;
  int32_t end = node.LoadFromBuffer(buffer, offset);
  if (node.LeftOffset != 0) end = DeserializeExpressionNode(buffer, end, node.Left, depth + 1);
  if (node.RightOffset != 0) end = DeserializeExpressionNode(buffer, end, node.Right, depth + 1);
  if (node.ArgumentsOffset != 0) {
    for (int32_t i = 0; i < node.ArgumentCount(); ++i) {
      TExpToken*& argument = node.Arguments[static_cast<size_t>(i)];
      end = DeserializeExpressionNode(buffer, end, argument, depth + 1);
      // The record of an empty kind-0 node stands for a nil entry.
      if (argument->Kind == 0 && argument->Left == nullptr && argument->Right == nullptr &&
          argument->ArgumentCount() == 0) {
        FreeExpression(argument);
      }
    }
  }
  return end;
}

void ConvertToOldTokenKindsRec(TExpToken* node) {
  if (node == nullptr) return;
  ConvertToOldTokenKindsRec(node->Left);
  ConvertToOldTokenKindsRec(node->Right);
  for (TExpToken* argument : node->Arguments) ConvertToOldTokenKindsRec(argument);
  switch (node->Kind) {
    case kTokenExtendedBinaryOperator:
      node->Kind = kOldTokenExtendedBinaryOperator;
      break;
    case kTokenColumnName:
      node->Kind = kOldTokenColumnName;
      break;
    case kTokenConstantValue:
      node->Kind = kOldTokenConstantValue;
      break;
    case kTokenNone:
      node->Kind = kOldTokenNone;
      break;
    case kTokenFunctionName:
      node->Kind = kOldTokenFunctionName;
      break;
    default:
      break;
  }
}

void ConvertFromOldTokenKindsRec(TExpToken* node) {
  if (node == nullptr) return;
  ConvertFromOldTokenKindsRec(node->Left);
  ConvertFromOldTokenKindsRec(node->Right);
  for (TExpToken* argument : node->Arguments) ConvertFromOldTokenKindsRec(argument);
  switch (node->Kind) {
    case kOldTokenColumnName:
      node->Kind = kTokenColumnName;
      break;
    case kOldTokenConstantValue:
      node->Kind = kTokenConstantValue;
      break;
    case kOldTokenNone:
      node->Kind = kTokenNone;
      break;
    case kOldTokenFunctionName:
      node->Kind = kTokenFunctionName;
      break;
    case kOldTokenExtendedBinaryOperator:
      node->Kind = kTokenExtendedBinaryOperator;
      break;
    default:
      break;
  }
}

}  // namespace

int32_t SerializeExpression(TExpToken* root, std::vector<uint8_t>& buffer) {
  buffer.clear();
  if (root == nullptr) return 0;
  TExpToken nilMarker;
  nilMarker.SetDataCapacity(0);
  const int32_t size = SerializeExpressionNode(*root, 0, buffer, 1, nilMarker);
  buffer.resize(static_cast<size_t>(size));
  return size;
}

int32_t DeserializeExpression(std::span<const uint8_t> buffer, TExpToken*& root) {
  if (buffer.empty()) {
    root = nullptr;
    return 0;
  }
  TExpToken* tree = nullptr;
  try {
    const int32_t end = DeserializeExpressionNode(buffer, 0, tree, 1);
    root = tree;
    return end;
  } catch (...) {
    FreeExpression(tree);
    root = nullptr;
    throw;
  }
}

void ConvertToOldTokenKinds(TExpToken* root) { ConvertToOldTokenKindsRec(root); }

void ConvertFromOldTokenKinds(TExpToken* root) { ConvertFromOldTokenKindsRec(root); }

}  // namespace korvex
