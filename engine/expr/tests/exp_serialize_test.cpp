// The serialised form of expression trees: round trips, layout, old kind
// numbers, and buffers from outside that are cut, damaged or nested too deep.

#include <gtest/gtest.h>

#include <functional>
#include <span>
#include <string>
#include <vector>

#include "engine/support/engine_error.h"
#include "engine/expr/exp_serialize.h"
#include "engine/expr/exp_tree.h"
#include "engine/expr/tests/exp_tree_builders.h"
#include "platform/core/byte_codec.h"

namespace korvex {
namespace {

using namespace exp_test;
using varnis::platform::DecodeFixed32;

// Writes the tree and reads it back.
TExpToken* RoundTrip(TExpToken* tree, int32_t* written = nullptr) {
  std::vector<uint8_t> buffer;
  // The writer's return value must match the buffer it filled, and the reader must report the same
  // number, so no byte is left over or counted twice.
  const int32_t size = SerializeExpression(tree, buffer);
  EXPECT_EQ(static_cast<size_t>(size), buffer.size());
  if (written != nullptr) *written = size;
  TExpToken* read = nullptr;
  EXPECT_EQ(DeserializeExpression(buffer, read), size);
  // The caller owns the tree that was read and must put it in a TreeHolder or free it.
  return read;
}

TEST(ExpSerializeTest, TreesOfEveryKindComeBackEqual) {
  // The function builds a new tree on each call; the TreeHolder in the loop takes ownership of it.
  struct Case {
    const char* name;
    std::function<TExpToken*()> make;
  };
  const Case cases[] = {
      {"constant", [] { return Integer(-17); }},
      {"NULL constant", [] { return Null(); }},
      {"column", [] { return Column("Name", "T"); }},
      {"unary", [] { return Unary(kOpNegate, "-X", Column("X")); }},
      {"binary", [] { return Binary(kOpDivide, "/", Column("A"), Integer(3)); }},
      {"compare operator",
       [] {
         // Prefix length and case flag are set to values other than zero because both travel in
         // the record and both count when nodes are compared.
         TExpToken* t = Binary(kOpNotEqual, "<>", Column("A"), String("abc"), kTokenCompareOperator);
         t->PrefixLength = 3;
         t->CaseInsensitive = 1;
         return t;
       }},
      {"extended", [] { return Extended(kOpInList, "IN", {Column("A"), Integer(1), Integer(2)}); }},
      {"function", [] { return Function(kFuncSubstring, "SUBSTRING", {Column("A"), Integer(1), Integer(2)}); }},
      {"kind 7", [] { return Node(kTokenNone, 0, "?"); }},
      {"memo-sized constant", [] { return String(std::string(5000, 'z')); }},
      {"kitchen sink", [] { return KitchenSinkTree(); }},
  };
  for (const Case& c : cases) {
    TreeHolder model(c.make());
    // Some fields, such as the table name, do not travel, yet a differing table name makes two
    // nodes unequal. The model is therefore stripped before it is compared with the tree that was
    // read.
    ClearUncarriedFields(model.get());
    TreeHolder read(RoundTrip(model.get()));
    EXPECT_TRUE(ExpressionsEqual(model.get(), read.get())) << c.name;
    // Node comparison ignores the source text, so the printed form is compared as well.
    EXPECT_EQ(ExpressionToText(read.get()), ExpressionToText(model.get())) << c.name;
  }
}

TEST(ExpSerializeTest, WhatIsNotCarriedComesBackEmpty) {
  TreeHolder model(Binary(kOpEqual, "=", Column("Name", "Customers", 2, 7), Integer(1)));
  TExpToken other;
  model->Parent = &other;
  model->Left->Overflow = 1;
  model->Left->EstimatedCost = 99;
  TreeHolder read(RoundTrip(model.get()));
  EXPECT_TRUE(read->Left->TableName.empty());
  EXPECT_EQ(read->Left->Line, 0);
  EXPECT_EQ(read->Left->Column, 0);
  EXPECT_EQ(read->Left->Overflow, 0);
  EXPECT_EQ(read->Left->EstimatedCost, 0);
  EXPECT_EQ(read->Parent, nullptr);
  EXPECT_EQ(read->Left->Parent, nullptr);  // the verifier sets parents
  // The table name still shows in the source text, which does travel, although the TableName field
  // comes back empty.
  EXPECT_EQ(read->Left->Text, "Customers.Name");
}

TEST(ExpSerializeTest, NilRootAndEmptyBuffer) {
  // The buffer starts with three bytes to show that the writer clears what it is given, even when
  // there is no tree to write.
  std::vector<uint8_t> buffer = {1, 2, 3};
  EXPECT_EQ(SerializeExpression(nullptr, buffer), 0);
  EXPECT_TRUE(buffer.empty());
  TExpToken* read = nullptr;
  // No bytes stand for no tree: the reader returns 0 and a null root and raises no error.
  EXPECT_EQ(DeserializeExpression({}, read), 0);
  EXPECT_EQ(read, nullptr);
}

TEST(ExpSerializeTest, SizesAndOffsetsFollowTheLayout) {
  TreeHolder constant(String("abc"));
  int32_t written = 0;
  TreeHolder one(RoundTrip(constant.get(), &written));
  EXPECT_EQ(written, constant->StreamSize());
  // The fixed part of a record takes 111 bytes. Added to it are 5 for the text, 0 for the empty
  // name and 4 for the value, which is "abc" with its closing zero.
  EXPECT_EQ(written, 111 + 5 + 0 + 4);

  TreeHolder binary(Binary(kOpLess, "<", Integer(1), Integer(22)));
  std::vector<uint8_t> buffer;
  written = SerializeExpression(binary.get(), buffer);
  const int32_t rootSize = binary->StreamSize();
  const int32_t leftSize = binary->Left->StreamSize();
  EXPECT_EQ(written, rootSize + leftSize + binary->Right->StreamSize());
  // Records lie in the order root, left operand, right operand, and offsets count from the start
  // of the buffer. Writing stores them in the nodes of the model itself, which is why they can be
  // checked here without reading anything back.
  EXPECT_EQ(binary->LeftOffset, rootSize);
  EXPECT_EQ(binary->RightOffset, rootSize + leftSize);
  // Offset 0 means that the part is absent. It cannot be mistaken for a real position, because the
  // root's record lies there.
  EXPECT_EQ(binary->ArgumentsOffset, 0);

  TreeHolder function(Function(kFuncConcat, "CONCAT", {Integer(1), Integer(2)}));
  SerializeExpression(function.get(), buffer);
  // With no operands in between, the arguments follow directly behind the function's own record.
  // The offset is again counted from 0, so the buffer must have been emptied of the previous tree.
  EXPECT_EQ(function->ArgumentsOffset, function->StreamSize());
  EXPECT_EQ(function->LeftOffset, 0);
}

TEST(ExpSerializeTest, NilArgumentEntriesKeepTheirPlaces) {
  // Null entries stand at the start, in the middle and at the end. The one at the end matters for
  // the count: a reader that stopped at the last real argument would return 4 instead of 5.
  TreeHolder model(Function(kFuncCast, "CAST", {nullptr, Integer(10), nullptr, Column("A"), nullptr}));
  TreeHolder read(RoundTrip(model.get()));
  ASSERT_EQ(read->ArgumentCount(), 5);
  EXPECT_EQ(read->GetArgument(0), nullptr);
  EXPECT_EQ(read->GetArgument(2), nullptr);
  EXPECT_EQ(read->GetArgument(4), nullptr);
  ASSERT_NE(read->GetArgument(3), nullptr);
  EXPECT_EQ(read->GetArgument(3)->Name, "A");
  EXPECT_TRUE(ExpressionsEqual(model.get(), read.get()));
}

TEST(ExpSerializeTest, StaleOffsetsOfRemovedParts) {
  // A tree that was read once and then lost its operands and arguments must
  // not send offsets that announce them.
  TreeHolder model(Binary(kOpAnd, "AND", Column("A"), Function(kFuncPi, "PI", {Integer(1)})));
  TreeHolder first(RoundTrip(model.get()));
  // The offsets must have been filled in by reading, otherwise the rest of the test would prove
  // nothing.
  ASSERT_NE(first->LeftOffset, 0);
  FreeExpression(first->Left);
  FreeExpression(first->Right->Arguments[0]);
  // Freeing the argument does not shorten the list. Without this call the function would still
  // have one entry, a null one, and its count would stay 1.
  first->Right->Arguments.clear();
  TreeHolder second(RoundTrip(first.get()));
  EXPECT_EQ(second->Left, nullptr);
  ASSERT_NE(second->Right, nullptr);
  EXPECT_EQ(second->Right->ArgumentCount(), 0);
  // The missing left operand prints as nothing, which leaves the leading blank.
  EXPECT_EQ(ExpressionToText(second.get()), " AND PI()");
}

TEST(ExpSerializeTest, OldKindNumbering) {
  // A tree of kinds 1 to 8.
  auto make = [] {
    return Binary(
        kOpAnd, "AND", Unary(kOpNot, "NOT", Binary(kOpEqual, "=", Column("A"), String("x"), kTokenCompareOperator)),
        Extended(kOpLike, "LIKE", {Function(kFuncUpper, "UPPER", {Column("B")}), Node(kTokenNone, 0, "")}));
  };
  // Two equal trees are built because the conversion changes kinds in place: one is converted and
  // the other stays as the reference.
  TreeHolder model(make());
  TreeHolder tree(make());
  ConvertToOldTokenKinds(tree.get());
  // The old numbers are not a fixed shift of the new ones: kind 7 becomes 6, while functions
  // become 10 and extended nodes 12. The conversion has to reach operands and arguments at all
  // levels, so each kind is checked at its own place.
  EXPECT_EQ(tree->Kind, 2);
  EXPECT_EQ(tree->Left->Kind, 1);
  EXPECT_EQ(tree->Left->Left->Kind, 3);
  EXPECT_EQ(tree->Left->Left->Left->Kind, 4);   // column
  EXPECT_EQ(tree->Left->Left->Right->Kind, 5);  // constant
  EXPECT_EQ(tree->Right->Kind, 12);             // extended
  EXPECT_EQ(tree->Right->GetArgument(0)->Kind, 10);  // function
  EXPECT_EQ(tree->Right->GetArgument(0)->GetArgument(0)->Kind, 4);
  EXPECT_EQ(tree->Right->GetArgument(1)->Kind, 6);  // kind 7

  // Through the wire in the old numbering and back.
  TreeHolder read(RoundTrip(tree.get()));
  // Writing and reading pass kinds through as they are. Whoever reads a tree in the old numbering
  // must convert it afterwards; without this step the kinds would differ from the model's.
  ConvertFromOldTokenKinds(read.get());
  ClearUncarriedFields(model.get());
  EXPECT_TRUE(ExpressionsEqual(model.get(), read.get()));

  ConvertToOldTokenKinds(nullptr);
  ConvertFromOldTokenKinds(nullptr);
}

// A chain of `depth` unary nodes written record by record, as a peer would
// send it, without the writer's depth check.
std::vector<uint8_t> HandWrittenChain(int32_t depth) {
  std::vector<uint8_t> buffer;
  TExpToken node;
  node.Kind = kTokenUnaryOperator;
  node.Code = kOpNot;
  // The nodes differ only in their left offset, which has a fixed width, so one record size holds
  // for the whole chain.
  const int32_t recordSize = node.StreamSize();
  for (int32_t i = 0; i < depth; ++i) {
    // Node i lies at i * recordSize and points to the record right behind it. For depth 3 the
    // offsets are recordSize, 2 * recordSize and 0, where the 0 ends the chain.
    node.LeftOffset = i + 1 < depth ? (i + 1) * recordSize : 0;
    node.SaveToBuffer(buffer, i * recordSize);
  }
  return buffer;
}

TEST(ExpSerializeTest, DepthIsBoundedOnBothSides) {
  TExpToken* deepest = Column("A");
  // The limit counts nodes from the root to the leaf. The column is the first, so the loop adds
  // kExpMaxTreeDepth - 1 operators and the tree is exactly as deep as allowed.
  for (int32_t i = 1; i < kExpMaxTreeDepth; ++i) deepest = Unary(kOpNot, "NOT", deepest);
  TreeHolder atLimit(deepest);
  TreeHolder read(RoundTrip(atLimit.get()));
  EXPECT_TRUE(ExpressionsEqual(atLimit.get(), read.get()));

  // One more operator over a copy goes a single level beyond the limit.
  TreeHolder beyond(Unary(kOpNot, "NOT", CopyExpression(atLimit.get())));
  std::vector<uint8_t> buffer;
  try {
    SerializeExpression(beyond.get(), buffer);
    ADD_FAILURE() << "a tree beyond the limit was written";
  } catch (const EKORVEXEngineError& e) {
    // The writer reports a limit of the engine, because the tree was built in memory. The reader
    // below reports a stream error for the same depth, because there the buffer is at fault.
    EXPECT_EQ(e.ErrorCode(), KORVEX_INTERNALLIMIT);
  }

  TExpToken* chain = nullptr;
  const std::vector<uint8_t> fits = HandWrittenChain(kExpMaxTreeDepth);
  EXPECT_EQ(DeserializeExpression(fits, chain), static_cast<int32_t>(fits.size()));
  // The chain is released before the variable is used again, as the next read expects to fail and
  // must leave it null.
  FreeExpression(chain);

  const std::vector<uint8_t> tooDeep = HandWrittenChain(kExpMaxTreeDepth + 1);
  try {
    DeserializeExpression(tooDeep, chain);
    ADD_FAILURE() << "a buffer beyond the limit was read";
  } catch (const EKORVEXEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), KORVEX_LOADSTREAMERROR);
    EXPECT_NE(e.ErrorMessage().find("nested too deeply"), std::string::npos) << e.ErrorMessage();
  }
  EXPECT_EQ(chain, nullptr);
}

// A tree small enough to damage byte by byte, with every record feature:
// operands, arguments, a nil entry, texts, a name and values.
TExpToken* SweepTree() {
  return Binary(kOpOr, "OR", Binary(kOpEqual, "=", Column("Nm"), String("ab")),
                Extended(kOpInList, "IN", {Column("Id"), Integer(7), nullptr}));
}

// Reading must either give a tree that the other utilities can work on or
// raise the stream error; anything else (a crash, another exception, an
// ASan report) fails. Returns whether a tree was read.
bool ExpectErrorOrUsableTree(std::span<const uint8_t> buffer, const std::string& what) {
  TExpToken* tree = nullptr;
  // Only the engine's own error is caught. An exception of another type leaves this function and
  // fails the test.
  try {
    DeserializeExpression(buffer, tree);
  } catch (const EKORVEXEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), KORVEX_LOADSTREAMERROR) << what;
    // A failed read must not hand out a partly built tree, since callers would have nothing to
    // tell them to free it.
    EXPECT_EQ(tree, nullptr) << what;
    return false;
  }
  // The holder takes the tree before the checks, so it is freed on each way out from here.
  TreeHolder holder(tree);
  (void)ExpressionToText(tree);
  TreeHolder copy(CopyExpression(tree));
  EXPECT_TRUE(ExpressionsEqual(tree, copy.get())) << what;
  // A tree accepted from a damaged buffer must also be one the writer can write, and it must come
  // back equal a second time.
  TreeHolder again(RoundTrip(tree));
  EXPECT_TRUE(ExpressionsEqual(tree, again.get())) << what;
  return true;
}

TEST(ExpSerializeTest, EveryCutLengthIsRefused) {
  TreeHolder model(SweepTree());
  std::vector<uint8_t> buffer;
  const int32_t size = SerializeExpression(model.get(), buffer);
  // Length 0 is left out because an empty buffer validly means no tree, and the full size because
  // it is the undamaged record.
  for (int32_t n = 1; n < size; ++n) {
    TExpToken* tree = nullptr;
    try {
      DeserializeExpression(std::span<const uint8_t>(buffer.data(), static_cast<size_t>(n)), tree);
      ADD_FAILURE() << "cut at " << n << " was read";
      FreeExpression(tree);
    } catch (const EKORVEXEngineError& e) {
      EXPECT_EQ(e.ErrorCode(), KORVEX_LOADSTREAMERROR) << n;
    }
  }
}

TEST(ExpSerializeTest, DamagedBytesGiveAnErrorOrAUsableTree) {
  TreeHolder model(SweepTree());
  std::vector<uint8_t> buffer;
  SerializeExpression(model.get(), buffer);
  int readable = 0;
  int refused = 0;
  for (size_t offset = 0; offset < buffer.size(); ++offset) {
    // The masks flip the lowest bit, the highest bit, all bits, and all but the highest. Numbers
    // are stored low byte first, so 0x80 on the last byte of a length turns it negative: 04 00 00
    // 00 becomes 04 00 00 80.
    for (uint8_t mask : {0x01, 0x80, 0xFF, 0x7F}) {
      // Each round starts from a fresh copy, so exactly one byte is damaged at a time.
      std::vector<uint8_t> damaged = buffer;
      damaged[offset] ^= mask;
      const bool read =
          ExpectErrorOrUsableTree(damaged, "offset " + std::to_string(offset) + " mask " + std::to_string(mask));
      ++(read ? readable : refused);
    }
  }
  // Damage inside values and flags still reads; damage to lengths does not.
  EXPECT_GT(readable, 0);
  // Both counters must move, or a reader that refused or accepted everything would pass the sweep.
  EXPECT_GT(refused, 0);
}

TEST(ExpSerializeTest, TrailingBytesAreLeftUnread) {
  TreeHolder model(SweepTree());
  std::vector<uint8_t> buffer;
  const int32_t size = SerializeExpression(model.get(), buffer);
  buffer.resize(buffer.size() + 50, 0xAB);
  TExpToken* read = nullptr;
  // The result is the number of bytes the tree takes up, not the length of the buffer, so a caller
  // can find what follows the tree.
  EXPECT_EQ(DeserializeExpression(buffer, read), size);
  TreeHolder holder(read);
  EXPECT_TRUE(ExpressionsEqual(model.get(), read));
}

TEST(ExpSerializeTest, ErrorNamesTheOffset) {
  TreeHolder model(SweepTree());
  std::vector<uint8_t> buffer;
  SerializeExpression(model.get(), buffer);
  // The right operand's record: make its text length run past the end.
  const int32_t right = model->RightOffset;
  // The text length is the first item of a record. The value 0x00FFFFFF is positive, so it is the
  // check against the end of the buffer that must catch it, not the one for negative lengths.
  varnis::platform::EncodeFixed32(&buffer[static_cast<size_t>(right)], 0x00FFFFFF);
  TExpToken* read = nullptr;
  try {
    DeserializeExpression(buffer, read);
    ADD_FAILURE() << "no error";
  } catch (const EKORVEXEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), KORVEX_LOADSTREAMERROR);
    // The message must give the position within the whole buffer. The damaged item opens the right
    // operand's record, so its offset equals that record's start.
    EXPECT_NE(e.ErrorMessage().find("offset " + std::to_string(right)), std::string::npos) << e.ErrorMessage();
  }
  EXPECT_EQ(read, nullptr);
}

}  // namespace
}  // namespace korvex
