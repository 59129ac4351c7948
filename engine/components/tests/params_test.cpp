// Parameters: name sharing, the engine form of each data type (as a table),
// long texts and BLOBs beside the value block, NULL texts, and the way back
// from the engine form.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/components/params.h"
#include "engine/components/tests/component_test_util.h"
#include "engine/support/field_types.h"
#include "platform/core/byte_codec.h"

namespace korvex {
namespace {

using testing_util::MessageOf;
using varnis::platform::DecodeFixed16;
using varnis::platform::DecodeFixed32;
using varnis::platform::TFieldType;

// One row of the table: set fills the parameter, the rest is what the block must then hold. With
// bytes left empty, as for bcd, the contents go unchecked, but type, size and presence still
// count.
struct Encoding {
  const char* name;
  void (*set)(TKORVEXParam&);
  uint8_t type;
  uint8_t subtype;
  size_t size;
  std::vector<uint8_t> bytes;  // the slot's value (the first bytes, when shorter)
  bool present;
};

TEST(ParamBlock, EachDataTypeHasItsEngineForm) {
  // Numbers lie low byte first: 513 is 2 * 256 + 1, so {1, 2}. The date drops its fraction:
  // 36526.75 gives 730120, which is 0x0B2408. Text is converted to Windows-1252, loses its
  // trailing blanks and gains a zero byte, so "Lärm  " takes 5 bytes.
  const std::vector<Encoding> cases = {
      {"smallint", [](TKORVEXParam& p) { p.SetAsSmallInt(-2); }, kFieldSmallInt, 0, 2, {0xFE, 0xFF}, true},
      {"word", [](TKORVEXParam& p) { p.SetAsWord(513); }, kFieldWord, 0, 2, {1, 2}, true},
      {"boolean", [](TKORVEXParam& p) { p.SetAsBoolean(true); }, kFieldBoolean, 0, 2, {1, 0}, true},
      {"integer", [](TKORVEXParam& p) { p.SetAsInteger(258); }, kFieldInteger, 0, 4, {2, 1, 0, 0}, true},
      // 1 January 2000 is day 730120.
      {"date", [](TKORVEXParam& p) { p.SetAsDate(36526.75); }, kFieldDate, 0, 4, {0x08, 0x24, 0x0B, 0x00}, true},
      // 12:00 is 43,200,000 ms.
      {"time", [](TKORVEXParam& p) { p.SetAsTime(0.5); }, kFieldTime, 0, 4, {0x00, 0x2E, 0x93, 0x02}, true},
      {"float", [](TKORVEXParam& p) { p.SetAsFloat(1.5); }, kFieldFloat, 0, 8, {0, 0, 0, 0, 0, 0, 0xF8, 0x3F}, true},
      {"currency", [](TKORVEXParam& p) { p.SetAsCurrency(1.5); }, kFieldFloat, kSubtypeMoney, 8,
       {0, 0, 0, 0, 0, 0, 0xF8, 0x3F}, true},
      {"largeint", [](TKORVEXParam& p) { p.SetAsLargeInt(int64_t{1} << 40); }, kFieldLargeInt, 0, 8,
       {0, 0, 0, 0, 0, 1, 0, 0}, true},
      {"bcd", [](TKORVEXParam& p) { p.SetAsBCD(12345); }, kFieldBcd, 0, kBcdSize, {}, true},
      {"text", [](TKORVEXParam& p) { p.SetAsString("Lärm  "); }, kFieldString, 0, 5, {'L', 0xE4, 'r', 'm', 0}, true},
      {"blanks are NULL", [](TKORVEXParam& p) { p.SetAsString("   "); }, kFieldString, 0, 1, {0}, false},
      {"fixed keeps blanks",
       [](TKORVEXParam& p) {
         // The type goes first, since setting it clears the value. As fixed text the three blanks
         // stay and count as a value: 3 bytes and the closing zero make 4.
         p.SetDataType(TFieldType::ftFixedChar);
         p.SetValue(Variant("   "));
       },
       kFieldString, kSubtypeFixedText, 4, {' ', ' ', ' ', 0}, true},
      {"bytes", [](TKORVEXParam& p) {
         p.SetDataType(TFieldType::ftBytes);
         p.SetValue(Variant::FromBytes({7, 8, 9}));
       },
       kFieldBytes, 0, 3, {7, 8, 9}, true},
      {"null integer", [](TKORVEXParam& p) { p.SetDataType(TFieldType::ftInteger); }, kFieldInteger, 0, 4,
       {0, 0, 0, 0}, false},
  };
  for (const Encoding& c : cases) {
    SCOPED_TRACE(c.name);
    TKORVEXParams params;
    // A smallint goes ahead so that the tested parameter does not start at offset 0; a wrong
    // running offset would otherwise go unseen.
    params.Add("before").SetAsSmallInt(1);
    c.set(params.Add("p"));
    const TParamBlock block = params.BuildParamBlock();
    ASSERT_EQ(block.Count(), 2);
    const uint8_t* d = block.Descriptors[1].Bytes().data();
    EXPECT_EQ(DecodeFixed16(d + kFieldDescNumberOffset), 2);
    EXPECT_EQ(d[kFieldDescNameOffset], 1);
    EXPECT_EQ(d[kFieldDescTypeOffset], c.type);
    EXPECT_EQ(d[kFieldDescSubtypeOffset], c.subtype);
    EXPECT_EQ(DecodeFixed16(d + kFieldDescStorageSizeOffset), c.size);
    const size_t slot = DecodeFixed16(d + kFieldDescRecordOffsetOffset);
    EXPECT_EQ(slot, 3u);  // after the first slot: presence byte + 2
    // The block ends right after the last value, with no padding: for an integer 3 + 1 + 4 = 8
    // bytes.
    ASSERT_EQ(block.Values.size(), slot + 1 + c.size);
    EXPECT_EQ(block.Values[slot], c.present ? 1 : 0);
    EXPECT_EQ(std::vector<uint8_t>(block.Values.begin() + static_cast<long>(slot) + 1,
                                   block.Values.begin() + static_cast<long>(slot + 1 + c.bytes.size())),
              c.bytes);
  }
}

TEST(ParamBlock, LongTextsAndBlobsTravelBesideTheBlock) {
  struct Case {
    std::string text;
    uint8_t type;
  };
  // 512 characters is the longest text that stays in the block; 513 turns the parameter into a
  // BLOB.
  for (const Case& c : {Case{std::string(512, 'x'), kFieldString}, Case{std::string(513, 'x'), kFieldBlob}}) {
    SCOPED_TRACE(c.text.size());
    TKORVEXParams params;
    params.Add("memo").SetAsString(c.text);
    params.Add("blob").SetAsBlob({1, 2, 3, 0, 5});
    const TParamBlock block = params.BuildParamBlock();
    EXPECT_EQ(block.Descriptors[0].Bytes()[kFieldDescTypeOffset], c.type);
    const uint8_t* blob = block.Descriptors[1].Bytes().data();
    EXPECT_EQ(blob[kFieldDescTypeOffset], kFieldBlob);
    // The slot takes 8 bytes although the BLOB has 5: four for the length, four for the reference.
    EXPECT_EQ(DecodeFixed16(blob + kFieldDescStorageSizeOffset), 8);
    const size_t slot = DecodeFixed16(blob + kFieldDescRecordOffsetOffset);
    // The slot holds the length and no reference; the bytes come beside.
    EXPECT_EQ(DecodeFixed32(&block.Values[slot + 1]), 5u);
    EXPECT_EQ(DecodeFixed32(&block.Values[slot + 5]), 0u);
    // Blobs runs parallel to the parameters: index 1 belongs to the second one, and a text kept in
    // its slot leaves an empty entry at index 0.
    EXPECT_EQ(block.Blobs[1], (std::vector<uint8_t>{1, 2, 3, 0, 5}));
    if (c.type == kFieldBlob) EXPECT_EQ(block.Blobs[0].size(), 513u);
    EXPECT_TRUE(block.Blobs[0].empty() == (c.type == kFieldString));

    // And back: the same values.
    TKORVEXParams back;
    std::vector<uint8_t> descriptors;
    // FillFromEngine takes the descriptors as one run of bytes, so they are joined in parameter
    // order.
    for (const TFieldDesc& d : block.Descriptors) descriptors.insert(descriptors.end(), d.Bytes().begin(), d.Bytes().end());
    back.FillFromEngine(block.Count(), descriptors, block.Values, block.BlobSpans);
    ASSERT_EQ(back.Count(), 2);
    EXPECT_EQ(back.Items(0).AsString(), c.text);
    EXPECT_EQ(back.Items(1).DataType(), TFieldType::ftBlob);
    EXPECT_EQ(back.Items(1).Value().AsBytes(), (std::vector<uint8_t>{1, 2, 3, 0, 5}));
  }
}

TEST(ParamBlock, RefusesWhatTheEngineFormCannotHold) {
  TKORVEXParams untyped;
  untyped.Add("x");
  EXPECT_EQ(MessageOf([&] { untyped.BuildParamBlock(); }), "No parameter type for parameter 'x'");
  TKORVEXParams many;
  // One more than the limit. The shared name does not help: each of the 1024 items counts as a
  // parameter of its own.
  for (int i = 0; i < 1024; ++i) many.Add("p").SetAsInteger(i);
  EXPECT_NE(MessageOf([&] { many.BuildParamBlock(); }).find("at most 1023"), std::string::npos);
  TKORVEXParams big;
  // Texts of 500 stay in the block, each with a presence byte and a closing zero: 140 * 502 =
  // 70280 bytes, above 65535, while 130 of them would fit with 65260.
  for (int i = 0; i < 140; ++i) big.Add("t" + std::to_string(i)).SetAsString(std::string(500, 'a'));
  EXPECT_NE(MessageOf([&] { big.BuildParamBlock(); }).find("at most 65535"), std::string::npos);
}

TEST(Params, ItemsOfOneNameShareTheirValue) {
  TKORVEXParams params;
  // The reference is used after the second Add, so adding an item must not move the ones before
  // it.
  TKORVEXParam& first = params.Add("OZ");
  TKORVEXParam& second = params.Add("oz");
  second.SetValue(Variant(int32_t{7}));
  EXPECT_EQ(first.AsInteger(), 7);
  EXPECT_EQ(first.DataType(), TFieldType::ftInteger);
  EXPECT_TRUE(first.Bound());
  // An empty Variant takes the binding away again, for the other item of the name too.
  second.SetValue(Variant());
  EXPECT_FALSE(first.Bound());
  EXPECT_TRUE(first.IsNull());
  first.SetAsInteger(3);
  first.SetDataType(TFieldType::ftString);  // clears the value
  EXPECT_TRUE(second.IsNull());
  // The search ignores case and gives the first of the items with that name.
  EXPECT_EQ(&params.ParamByName("Oz"), &first);
  EXPECT_EQ(MessageOf([&] { params.ParamByName("PID"); }), "Parameter 'PID' nicht gefunden");
  first.SetAsBoolean(false);
  EXPECT_EQ(second.AsString(), "Falsch");
}

}  // namespace
}  // namespace korvex

namespace korvex {
namespace {

TEST(ParamBuffer, OneBufferCarriesDescriptorsValuesAndBlobs) {
  TKORVEXParams params;
  params.Add("n").SetAsInteger(42);
  params.Add("memo").SetAsMemo(std::string(700, 'm'));
  // A type without a value: NULL must come back with its type, not as an untyped parameter.
  params.Add("none").SetDataType(varnis::platform::TFieldType::ftDateTime);
  const std::vector<uint8_t> buffer = params.ToEngineBuffer();
  TKORVEXParams back;
  back.FromEngineBuffer(3, buffer);
  ASSERT_EQ(back.Count(), 3);
  EXPECT_EQ(back.Items(0).AsInteger(), 42);
  EXPECT_EQ(back.Items(1).AsString(), std::string(700, 'm'));
  EXPECT_TRUE(back.Items(2).IsNull());
  EXPECT_EQ(back.Items(2).DataType(), varnis::platform::TFieldType::ftDateTime);
  // A buffer cut anywhere is refused, never read past its end.
  for (const size_t cut : {size_t{10}, size_t{3 * 768 + 2}, buffer.size() - 1}) {
    // The cuts fall near the start, at 3 * 768 + 2 = 2306 bytes, and one byte before the end, so
    // that even a single missing byte is noticed.
    SCOPED_TRACE(cut);
    EXPECT_EQ(testing_util::MessageOf([&] {
                back.FromEngineBuffer(3, std::span<const uint8_t>(buffer).first(cut));
              }),
              "The parameter buffer is damaged");
  }
}

}  // namespace
}  // namespace korvex
