// The expression node: value buffer rules, arguments, copying, comparison,
// the record-field view and the single-node record.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/support/engine_error.h"
#include "engine/expr/exp_token.h"
#include "engine/support/field_types.h"
#include "engine/expr/tests/exp_tree_builders.h"
#include "platform/core/byte_codec.h"

namespace korvex {
namespace {

using exp_test::TreeHolder;
using varnis::platform::DecodeFixed32;
using varnis::platform::EncodeFixed32;

TEST(ExpTokenTest, NewNodeIsZeroWithAFullBuffer) {
  TExpToken node;
  // Capacity is the length of the value buffer and Size the number of bytes in use; a new node has
  // 1024 of the first and none of the second.
  EXPECT_EQ(node.Capacity(), 1024);
  EXPECT_EQ(node.Kind, 0);
  EXPECT_EQ(node.Size, 0);
  EXPECT_EQ(node.ArgumentCount(), 0);
  EXPECT_EQ(node.Left, nullptr);
  for (uint8_t b : node.Value) ASSERT_EQ(b, 0);
}

TEST(ExpTokenTest, DataCapacityFollowsItsRules) {
  struct Case {
    const char* name;
    // The requests are made one after another on the same node, since the result can depend on the
    // capacity reached before.
    std::vector<int32_t> steps;
    int32_t capacity;
  };
  // A request of zero or less frees the buffer, one up to 1024 gives exactly 1024, and a larger
  // one only ever grows it. So 3000 then 2000 stays at 3000, but 2000 then 10 drops to 1024.
  const Case cases[] = {
      {"small request gives the minimum", {5}, 1024},
      {"grows beyond the minimum", {2000}, 2000},
      {"large then small shrinks to the minimum", {2000, 10}, 1024},
      {"never shrinks above the minimum", {3000, 2000}, 3000},
      {"zero frees", {0}, 0},
      {"negative frees", {2000, -5}, 0},
      {"freed then small comes back at the minimum", {0, 10}, 1024},
      {"exactly the minimum", {1024}, 1024},
      {"one above the minimum", {1025}, 1025},
  };
  for (const Case& c : cases) {
    TExpToken node;
    for (int32_t n : c.steps) node.SetDataCapacity(n);
    EXPECT_EQ(node.Capacity(), c.capacity) << c.name;
  }
}

TEST(ExpTokenTest, GrownBytesAreZero) {
  TExpToken node;
  node.SetDataCapacity(2000);
  // The whole buffer is filled with a value other than zero, so old contents that reappeared after
  // the regrowth would be noticed.
  std::memset(node.Value.data(), 0xEE, node.Value.size());
  node.SetDataCapacity(10);   // back to 1024, keeping the first 1024
  node.SetDataCapacity(4000);
  // Bytes 1024 to 1999 held 0xEE before the shrinking and must come back as zero; byte 1023 was
  // kept throughout and must still hold its old value.
  for (size_t i = 1024; i < 4000; ++i) ASSERT_EQ(node.Value[i], 0) << i;
  EXPECT_EQ(node.Value[1023], 0xEE);
}

TEST(ExpTokenTest, DataSizeSetsSizeAndCapacity) {
  TExpToken node;
  node.SetDataSize(2001);
  EXPECT_EQ(node.Size, 2001);
  // The size is taken exactly as asked, while the capacity follows the rules above: 2001 gives
  // 2001, but 4 gives the minimum of 1024.
  EXPECT_EQ(node.Capacity(), 2001);
  node.SetDataSize(4);
  EXPECT_EQ(node.Size, 4);
  EXPECT_EQ(node.Capacity(), 1024);
}

TEST(ExpTokenTest, ArgumentsGrowWithNilEntries) {
  TExpToken node;
  // Reading outside the list, below or above, gives null instead of an error, so callers need not
  // check the count first.
  EXPECT_EQ(node.GetArgument(0), nullptr);
  EXPECT_EQ(node.GetArgument(-1), nullptr);
  // The argument lives on the stack and ends up in two places of the list, so a node's destructor
  // must not delete the nodes it links to. Whole trees are released separately.
  TExpToken argument;
  // Setting index 3 in an empty list creates four entries, with null in 0 to 2.
  node.SetArgument(3, &argument);
  ASSERT_EQ(node.ArgumentCount(), 4);
  for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(node.GetArgument(i), nullptr) << i;
  EXPECT_EQ(node.GetArgument(3), &argument);
  EXPECT_EQ(node.GetArgument(4), nullptr);  // index equal to the count
  node.SetArgument(1, &argument);
  // Setting an index inside the list replaces the entry and leaves the count alone.
  EXPECT_EQ(node.ArgumentCount(), 4);
  EXPECT_EQ(node.GetArgument(1), &argument);
}

TEST(ExpTokenTest, AssignCopiesAllButPositionsAndBookkeeping) {
  TExpToken left, right, parent, source, argument;
  TExpToken model;
  model.Text = "Items.Price";
  model.Kind = kTokenColumnName;
  model.Code = 7;
  model.OptimizeLevel = 2;
  model.EstimatedRows = 12;
  // The cost is too large for 32 bits, so a copy through a narrower type would be noticed.
  model.EstimatedCost = 1'000'000'000'000;
  model.ChainDepth = 3;
  model.Name = "Price";
  model.FieldNo = 4;
  model.TableName = "Items";
  model.IsNull = 1;
  model.Overflow = 1;
  model.PrefixLength = 5;
  model.CaseInsensitive = 1;
  model.DataType = kFieldString;
  model.SubType = kSubtypeFixedText;
  model.SetDataSize(3000);
  // The last byte is marked to show that all 3000 bytes are copied, not just the minimum buffer of
  // 1024.
  model.Value[2999] = 0x42;
  model.Scale = 2;
  model.Line = 9;
  model.Column = 8;
  model.Parent = &parent;
  model.Left = &left;
  model.Right = &right;
  model.ValueSource = &source;
  model.SetArgument(1, &argument);
  // Offsets and write position describe where this node lies in one particular buffer. They mean
  // nothing for a copy, which must start with zeros.
  model.LeftOffset = 100;
  model.WritePos = 50;

  TExpToken copy;
  copy.Assign(model);
  EXPECT_EQ(copy.Text, model.Text);
  EXPECT_EQ(copy.Kind, model.Kind);
  EXPECT_EQ(copy.Code, model.Code);
  EXPECT_EQ(copy.OptimizeLevel, 2);
  EXPECT_EQ(copy.EstimatedRows, 12);
  EXPECT_EQ(copy.EstimatedCost, 1'000'000'000'000);
  EXPECT_EQ(copy.ChainDepth, 3);
  EXPECT_EQ(copy.Name, "Price");
  EXPECT_EQ(copy.FieldNo, 4);
  EXPECT_EQ(copy.TableName, "Items");
  EXPECT_EQ(copy.IsNull, 1);
  EXPECT_EQ(copy.Overflow, 1);
  EXPECT_EQ(copy.PrefixLength, 5);
  EXPECT_EQ(copy.CaseInsensitive, 1);
  EXPECT_EQ(copy.DataType, kFieldString);
  EXPECT_EQ(copy.SubType, kSubtypeFixedText);
  EXPECT_EQ(copy.Size, 3000);
  EXPECT_EQ(copy.Capacity(), 3000);
  EXPECT_EQ(copy.Value[2999], 0x42);
  EXPECT_EQ(copy.Scale, 2);
  // Shallow links.
  EXPECT_EQ(copy.Parent, &parent);
  // The copy points to the very same nodes as the model. Changing or freeing an operand through
  // one of them therefore affects the other; CopyExpression is the call for a separate tree.
  EXPECT_EQ(copy.Left, &left);
  EXPECT_EQ(copy.Right, &right);
  // The list is copied with its null entry, so the argument at index 1 gives a count of 2.
  ASSERT_EQ(copy.ArgumentCount(), 2);
  EXPECT_EQ(copy.GetArgument(1), &argument);
  // Not copied.
  EXPECT_EQ(copy.Line, 0);
  EXPECT_EQ(copy.Column, 0);
  EXPECT_EQ(copy.ValueSource, nullptr);
  EXPECT_EQ(copy.LeftOffset, 0);
  EXPECT_EQ(copy.WritePos, 0);
}

TEST(ExpTokenTest, AssignValueCopiesOnlyTheValue) {
  TreeHolder model(exp_test::String(std::string(1500, 'q')));
  model->Overflow = 1;
  model->Scale = 3;
  TreeHolder target(exp_test::Column("X"));
  target->AssignValue(*model.get());
  EXPECT_EQ(target->DataType, kFieldString);
  // The size counts the closing zero: 1500 characters make 1501 bytes. That is above the minimum,
  // so the capacity is the same number.
  EXPECT_EQ(target->Size, 1501);
  EXPECT_EQ(target->Capacity(), 1501);
  EXPECT_EQ(target->Value[1499], 'q');
  EXPECT_EQ(target->Overflow, 1);
  EXPECT_EQ(target->Scale, 3);
  // The target remains the column X: its kind and name stay, and only the type, size, bytes,
  // overflow flag and scale come from the model.
  EXPECT_EQ(target->Kind, kTokenColumnName);
  EXPECT_EQ(target->Name, "X");
}

TEST(ExpTokenTest, IsSameAsComparesWhatMatters) {
  struct Case {
    const char* name;
    // The change is applied to one of two equal constants, so each row shows the effect of a
    // single field.
    std::function<void(TExpToken&)> change;
    bool same;
  };
  // Names are compared without regard to case. The source text is ignored, so 42 written as 0x2A
  // is still the same constant. Only the first Size bytes count: of the four-byte integer, index 3
  // matters and index 4 does not.
  const Case constantCases[] = {
      {"nothing changed", [](TExpToken&) {}, true},
      {"kind", [](TExpToken& n) { n.Kind = kTokenColumnName; }, false},
      {"code", [](TExpToken& n) { n.Code = 3; }, false},
      {"name in other case", [](TExpToken& n) { n.Name = "ABC"; }, true},
      {"name", [](TExpToken& n) { n.Name = "abd"; }, false},
      {"table name in other case", [](TExpToken& n) { n.TableName = "ITEMS"; }, true},
      {"table name", [](TExpToken& n) { n.TableName = "Other"; }, false},
      {"prefix length", [](TExpToken& n) { n.PrefixLength = 1; }, false},
      {"case flag", [](TExpToken& n) { n.CaseInsensitive = 1; }, false},
      {"reserved", [](TExpToken& n) { n.Reserved = 1; }, false},
      {"type", [](TExpToken& n) { n.DataType = kFieldLargeInt; }, false},
      {"subtype", [](TExpToken& n) { n.SubType = kSubtypeAutoInc; }, false},
      {"size", [](TExpToken& n) { n.SetDataSize(8); }, false},
      {"scale", [](TExpToken& n) { n.Scale = 1; }, false},
      {"NULL flag", [](TExpToken& n) { n.IsNull = 1; }, false},
      {"value byte", [](TExpToken& n) { n.Value[3] ^= 1; }, false},
      {"byte beyond the size", [](TExpToken& n) { n.Value[4] = 9; }, true},
      {"field number", [](TExpToken& n) { n.FieldNo = 12; }, true},
      {"position", [](TExpToken& n) { n.Line = 5; n.Column = 7; }, true},
      {"text", [](TExpToken& n) { n.Text = "0x2A"; }, true},
      {"links", [](TExpToken& n) { n.Parent = &n; }, true},
      {"optimiser estimates", [](TExpToken& n) { n.EstimatedRows = 3; }, true},
  };
  for (const Case& c : constantCases) {
    TreeHolder a(exp_test::Integer(42));
    // Both nodes get names, so the rows that change a name replace an existing one instead of
    // filling an empty field.
    a->Name = "abc";
    a->TableName = "items";
    TreeHolder b(exp_test::Integer(42));
    b->Name = "abc";
    b->TableName = "items";
    c.change(*b.get());
    EXPECT_EQ(a->IsSameAs(*b.get()), c.same) << c.name;
    // The comparison must give the same answer from either side.
    EXPECT_EQ(b->IsSameAs(*a.get()), c.same) << c.name << " (reversed)";
  }
}

TEST(ExpTokenTest, IsSameAsIgnoresValuesOfNonConstants) {
  TreeHolder a(exp_test::Column("Name"));
  TreeHolder b(exp_test::Column("name"));
  // The same two changes would make constants differ, as the table above shows; for a column they
  // do not count.
  b->IsNull = 1;
  b->Value[0] = 7;
  EXPECT_TRUE(a->IsSameAs(*b.get()));
}

TEST(ExpTokenTest, IsSameAsNeverReadsBeyondAFreedBuffer) {
  TreeHolder a(exp_test::Integer(0));
  TreeHolder b(exp_test::Integer(0));
  b->SetDataCapacity(0);  // Size stays 4 over an empty buffer
  // One node has four zero bytes and the other none at all, and they still count as equal.
  EXPECT_TRUE(a->IsSameAs(*b.get()));
  // Now both sizes go beyond their buffers, which hold 1024 and 0 bytes. The comparison must go by
  // the bytes that are there, not by Size alone.
  b->Size = 5000;
  a->Size = 5000;
  EXPECT_TRUE(a->IsSameAs(*b.get()));
}

TEST(ExpTokenTest, RecordFieldViewOfLongStringsIsAMemo) {
  struct Case {
    const char* name;
    std::function<TExpToken*()> make;
    uint8_t type, subtype;
    int32_t size;
  };
  // Strings stay strings up to 512 characters, which with the closing zero makes a size of 513.
  // One character more and the field is seen as a memo of 8 bytes, whatever its real length.
  const Case cases[] = {
      {"600 characters", [] { return exp_test::String(std::string(600, 'x')); }, kFieldBlob, kSubtypeMemo, 8},
      {"513 characters", [] { return exp_test::String(std::string(513, 'x')); }, kFieldBlob, kSubtypeMemo, 8},
      {"512 characters", [] { return exp_test::String(std::string(512, 'x')); }, kFieldString, 0, 513},
      {"integer", [] { return exp_test::Integer(5); }, kFieldInteger, 0, 4},
      {"BLOB",
       [] {
         TExpToken* n = exp_test::String("abc");
         // The type alone decides here: three characters are far below the limit, yet the field is
         // an 8-byte memo. The graphic subtype is reported as memo too.
         n->DataType = kFieldBlob;
         n->SubType = kSubtypeGraphic;
         return n;
       },
       kFieldBlob, kSubtypeMemo, 8},
  };
  for (const Case& c : cases) {
    TreeHolder node(c.make());
    EXPECT_EQ(node->GetFieldType(), c.type) << c.name;
    EXPECT_EQ(node->GetFieldSubType(), c.subtype) << c.name;
    EXPECT_EQ(node->GetFieldSize(), c.size) << c.name;
  }
}

TEST(ExpTokenTest, MemoViewCarriesTheLength) {
  TreeHolder node(exp_test::String(std::string(600, 'x')));
  EXPECT_EQ(node->Size, 601);
  EXPECT_EQ(node->Capacity(), 1024);
  uint8_t field[8];
  // Filling the field with 0xFF shows that both halves are written, including the zero in the
  // second.
  std::memset(field, 0xFF, sizeof field);
  node->GetFieldValue(field);
  // The memo length leaves out the closing zero: the node's size is 601, but the field says 600.
  // The characters themselves are not in the field and come from FieldBytes.
  EXPECT_EQ(DecodeFixed32(field), 600u);
  EXPECT_EQ(DecodeFixed32(field + 4), 0u);
  EXPECT_EQ(node->FieldBytes().size(), 600u);
  EXPECT_EQ(node->FieldBytes()[599], 'x');

  TreeHolder big(exp_test::String(std::string(2000, 'y')));
  // A string that fits gets the minimum of 1024; 2000 characters need 2001 bytes with the closing
  // zero and get exactly that.
  EXPECT_EQ(big->Capacity(), 2001);
}

TEST(ExpTokenTest, PlainViewCopiesSizeBytesOnly) {
  TreeHolder node(exp_test::Integer(0x01020304));
  uint8_t field[6] = {9, 9, 9, 9, 9, 9};
  // The view covers four of the six bytes, so the nines behind it show whether anything was
  // written too far.
  node->GetFieldValue({field, 4});
  EXPECT_EQ(DecodeFixed32(field), 0x01020304u);
  EXPECT_EQ(field[4], 9);
  // A destination shorter than the view is never overrun.
  uint8_t shortField[2] = {};
  node->GetFieldValue(shortField);
  // Only the first two bytes fit. Numbers are stored low byte first, so the first one is 0x04.
  EXPECT_EQ(shortField[0], 0x04);
}

// ---- Node record ----

TEST(ExpTokenRecordTest, EmptyTextsTravelAsEmptyItems) {
  TExpToken node;
  node.Kind = kTokenConstantValue;
  std::vector<uint8_t> buffer;
  // This is the fixed cost of a record, with text, name and value all empty; their bytes are added
  // to it.
  EXPECT_EQ(node.StreamSize(), 111);
  EXPECT_EQ(node.SaveToBuffer(buffer, 0), 111);
  ASSERT_EQ(buffer.size(), 111u);
  // An empty text still takes up its four-byte length, which is 0, so the items behind it are
  // found in the usual way.
  EXPECT_EQ(DecodeFixed32(buffer.data()), 0u);  // text item length

  TExpToken read;
  EXPECT_EQ(read.LoadFromBuffer(buffer, 0), 111);
  EXPECT_TRUE(read.IsSameAs(node));
  EXPECT_TRUE(read.Text.empty());
  EXPECT_TRUE(read.Name.empty());
}

TEST(ExpTokenRecordTest, RecordHoldsEveryCarriedField) {
  TreeHolder node(exp_test::Null());
  node->Text = "x";
  node->Name = "Col";
  node->DataType = kFieldInteger;
  node->SetDataSize(4);
  EncodeFixed32(node->Value.data(), 0xA1B2C3D4);
  node->Code = 33;
  node->OptimizeLevel = 1;
  // Negative numbers in this field and the next show that the sign survives the trip.
  node->FieldNo = -2;
  node->PrefixLength = -7;
  node->CaseInsensitive = 1;
  node->SubType = 29;
  node->Scale = 4;
  // This field and the three set after it do not travel. They are given values so that their being
  // empty after reading proves something.
  node->TableName = "T";
  node->Overflow = 1;
  node->Line = 3;
  node->EstimatedRows = 9;
  // The fixed 111 bytes, 1 for the text "x", 3 for the name "Col" and 4 for the value make 119.
  EXPECT_EQ(node->StreamSize(), 111 + 1 + 3 + 4);

  std::vector<uint8_t> buffer(10, 0xCC);
  const int32_t end = node->SaveToBuffer(buffer, 10);
  // The result is the position behind the record and not its length: 10 + 119 = 129. The next
  // record can be written there.
  EXPECT_EQ(end, 10 + node->StreamSize());
  EXPECT_EQ(buffer[0], 0xCC);  // what lies before the offset is untouched

  TExpToken read;
  EXPECT_EQ(read.LoadFromBuffer(buffer, 10), end);
  EXPECT_EQ(read.Text, "x");
  EXPECT_EQ(read.Name, "Col");
  EXPECT_EQ(read.Kind, kTokenConstantValue);
  EXPECT_EQ(read.Code, 33);
  EXPECT_EQ(read.OptimizeLevel, 1);
  EXPECT_EQ(read.FieldNo, -2);
  EXPECT_EQ(read.Size, 4);
  // Reading applies the same capacity rules as setting the size, so four bytes come back in a
  // buffer of 1024.
  EXPECT_EQ(read.Capacity(), 1024);
  EXPECT_EQ(DecodeFixed32(read.Value.data()), 0xA1B2C3D4u);
  EXPECT_EQ(read.IsNull, 1);  // a NULL constant keeps its size and bytes
  EXPECT_EQ(read.PrefixLength, -7);
  EXPECT_EQ(read.CaseInsensitive, 1);
  EXPECT_EQ(read.SubType, 29);
  EXPECT_EQ(read.Scale, 4);
  // Not carried.
  EXPECT_TRUE(read.TableName.empty());
  EXPECT_EQ(read.Overflow, 0);
  EXPECT_EQ(read.Line, 0);
  EXPECT_EQ(read.EstimatedRows, 0);
}

TEST(ExpTokenRecordTest, OverlongNameIsCutToAShortString) {
  TExpToken node;
  node.Name = std::string(300, 'n');
  std::vector<uint8_t> buffer;
  const int32_t end = node.SaveToBuffer(buffer, 0);
  // StreamSize must count the shortened name, 111 + 255 = 366 bytes. If it counted all 300
  // characters, offsets worked out from it would point past the next record.
  EXPECT_EQ(end, node.StreamSize());
  TExpToken read;
  EXPECT_EQ(read.LoadFromBuffer(buffer, 0), end);
  EXPECT_EQ(read.Name.size(), 255u);
}

TEST(ExpTokenRecordTest, SizeBeyondTheBufferIsWrittenAsZeros) {
  TExpToken node;
  node.SetDataCapacity(0);
  node.Size = 3;  // set past SetDataSize, over a freed buffer
  std::vector<uint8_t> buffer;
  const int32_t end = node.SaveToBuffer(buffer, 0);
  // The record announces three bytes, so three must follow even though the node has none: 111 + 3
  // = 114. Leaving them out would shift the items behind the value.
  EXPECT_EQ(end, 114);
  TExpToken read;
  EXPECT_EQ(read.LoadFromBuffer(buffer, 0), end);
  EXPECT_EQ(read.Size, 3);
  EXPECT_EQ(read.Value[0], 0);
}

// Offsets of the items inside the record of a node with empty text and name
// and a 4-byte value.
constexpr size_t kKindItem = 4;
// An item is a four-byte length followed by its data. The name comes after the empty text, 4
// bytes, and three items with one byte of data each, which puts it at 4 + 15 = 19.
constexpr size_t kNameItem = 4 + 3 * 5;
// The empty name takes 4 bytes and the item behind it 6, so the size item begins at 19 + 10 = 29;
// its number is at 33.
constexpr size_t kSizeItem = kNameItem + 4 + 6;
constexpr size_t kValueItem = kSizeItem + 8;
// 37 + 8 + 5 + 8 + 25 = 83. The first 8 is the value item, a length and four bytes of data, so
// this sum holds only for a value of that size.
constexpr size_t kLeftOffsetItem = kValueItem + 8 + 5 + 8 + 5 * 5;
// The count item begins at 83 + 16 = 99 and the item for the arguments' offset at 107. The record
// ends at 115, which is the fixed 111 and the four value bytes.
constexpr size_t kArgumentCountItem = kLeftOffsetItem + 2 * 8;

TEST(ExpTokenRecordTest, MalformedRecordsRaiseTheStreamError) {
  TExpToken model;
  model.SetDataSize(4);
  std::vector<uint8_t> valid;
  model.SaveToBuffer(valid, 0);
  // Both checks compare the constants with a real record. If the layout changes, the test stops
  // here and does not go on to damage the wrong items.
  ASSERT_EQ(DecodeFixed32(&valid[kSizeItem + 4]), 4u);
  ASSERT_EQ(DecodeFixed32(&valid[kArgumentCountItem]), 4u);

  struct Case {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> damage;
  };
  // Adding nothing to an item's position reaches its length, and adding 4 reaches its data.
  // 0xFFFFFFFC is -4 as a signed number, and 0x80000000 is the smallest signed 32-bit number.
  const Case cases[] = {
      {"kind item two bytes wide", [](auto& b) { EncodeFixed32(&b[kKindItem], 2); }},
      {"kind item empty", [](auto& b) { EncodeFixed32(&b[kKindItem], 0); }},
      {"negative text length", [](auto& b) { EncodeFixed32(&b[0], 0xFFFFFFFF); }},
      {"text past the end", [](auto& b) { EncodeFixed32(&b[0], 0x7FFFFFF0); }},
      {"name of 256 characters",
       [](auto& b) {
         EncodeFixed32(&b[kNameItem], 256);
         // The 256 characters are really inserted, so the record is complete and the only thing
         // wrong with it is a name longer than the 255 allowed.
         b.insert(b.begin() + kNameItem + 4, 256, 'n');
       }},
      {"negative size", [](auto& b) { EncodeFixed32(&b[kSizeItem + 4], 0xFFFFFFFC); }},
      {"size differs from the value item", [](auto& b) { EncodeFixed32(&b[kSizeItem + 4], 8); }},
      {"huge size", [](auto& b) { EncodeFixed32(&b[kSizeItem + 4], 0x7FFFFFFF); }},
      {"negative argument count", [](auto& b) { EncodeFixed32(&b[kArgumentCountItem + 4], 0x80000000); }},
      {"argument count the buffer cannot hold",
       [](auto& b) {
         EncodeFixed32(&b[kArgumentCountItem + 4], 100'000'000);
         // This writes the data of the arguments' offset item, at 99 + 12 = 111. With an offset
         // present, the record must be refused for its count and not for the missing offset that a
         // later row tests.
         EncodeFixed32(&b[kArgumentCountItem + 12], 111);
       }},
      {"arguments without an offset", [](auto& b) { EncodeFixed32(&b[kArgumentCountItem + 4], 1); }},
      {"negative left offset", [](auto& b) { EncodeFixed32(&b[kLeftOffsetItem + 4], 0xFFFFFFFF); }},
      {"cut in the last item", [](auto& b) { b.pop_back(); }},
  };
  for (const Case& c : cases) {
    // Each row damages a fresh copy of the valid record, so the faults do not add up.
    std::vector<uint8_t> buffer = valid;
    c.damage(buffer);
    TExpToken read;
    try {
      read.LoadFromBuffer(buffer, 0);
      ADD_FAILURE() << c.name << ": no error";
    } catch (const EKORVEXEngineError& e) {
      EXPECT_EQ(e.ErrorCode(), KORVEX_LOADSTREAMERROR) << c.name;
      EXPECT_NE(e.ErrorMessage().find("offset"), std::string::npos) << c.name;
    }
  }
}

TEST(ExpTokenRecordTest, ReadOffsetOutsideTheBufferIsRefused) {
  TExpToken model;
  std::vector<uint8_t> buffer;
  model.SaveToBuffer(buffer, 0);
  // The record is 111 bytes long, so offset 111 is the first one outside: it points to the end of
  // the buffer, where nothing is left to read.
  for (int32_t offset : {-1, -1000, 111, 1'000'000}) {
    TExpToken read;
    EXPECT_THROW(read.LoadFromBuffer(buffer, offset), EKORVEXEngineError) << offset;
  }
}

}  // namespace
}  // namespace korvex
