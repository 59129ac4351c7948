// Field access of the cursor: values written into and read from record
// buffers by type (texts cut, trimmed, cased and empty texts as NULL,
// booleans as 0 or 1, BLOB references and their NULL byte, the system
// fields), and the descriptor look-ups with their 9985 errors.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/data_cursor.h"
#include "engine/core/tests/cursor_core_fixture.h"
#include "engine/expr/exp_parser.h"
#include "engine/expr/exp_verifier.h"
#include "platform/core/byte_codec.h"
#include "platform/testing/test_env.h"

namespace korvex {
namespace {

using varnis::platform::DecodeFixed16;
using varnis::platform::DecodeFixed32;
using varnis::platform::EncodeFixed16;
using varnis::platform::EncodeFixed32;

// The numbers are 1-based and must follow the order of kFields, because SetUp gives the entry at
// index i the number i + 1. The enumerators therefore count up without gaps from kName = 1 to
// kWide = 8, which is also the total.
enum Field : int {
  kName = 1,   // VARCHAR(10)
  kCode,       // CHAR(10)
  kLower,      // VARCHAR(10), lower case
  kUpper,      // VARCHAR(10), upper case
  kFlag,       // BOOLEAN
  kAmount,     // INTEGER
  kDoc,        // BLOB (memo)
  kWide,       // wide VARCHAR(4)
  kFieldTotal = kWide
};

// charCase is 0 for text kept as written, 1 for lower case and 2 for upper case. declared is the
// length in characters or, for the wide field, in 16-bit units; types without a length have 0.
struct FieldSpec {
  const char* name;
  uint8_t type;
  uint8_t subtype;
  uint16_t declared;
  uint8_t charCase;
};
constexpr FieldSpec kFields[] = {
    {"Name", kFieldString, kSubtypeNone, 10, 0},      {"Code", kFieldString, kSubtypeFixedText, 10, 0},
    {"Lower", kFieldString, kSubtypeNone, 10, 1},     {"Upper", kFieldString, kSubtypeNone, 10, 2},
    {"Flag", kFieldBoolean, kSubtypeNone, 0, 0},      {"Amount", kFieldInteger, kSubtypeNone, 0, 0},
    {"Doc", kFieldBlob, kSubtypeMemo, 0, 0},          {"Wide", kFieldString, kSubtypeWideText, 4, 0},
};

class FieldAccessTest : public testing::CursorFixture {
 protected:
  // Each field takes one NULL byte followed by its value area, so the next offset is the current
  // one plus 1 plus the storage size: a field with four value bytes moves it on by five. The table
  // is created and closed first, then opened again by its name through the cursor. record_ can be
  // sized only after OpenCursor, when the cursor has its fields.
  void SetUp() override {
    TTableDefinition definition;
    uint16_t offset = static_cast<uint16_t>(kRecordFieldsOffset);
    for (size_t i = 0; i < std::size(kFields); ++i) {
      const FieldSpec& f = kFields[i];
      const auto size = static_cast<uint16_t>(FieldStorageSize(f.type, f.subtype, f.declared));
      TFieldDesc desc = testing::MakeField(static_cast<int16_t>(i + 1), f.name, f.type, f.subtype, f.declared,
                                           size, offset);
      // MakeField is given no case setting, so it is written straight into the descriptor's bytes,
      // before the descriptor is copied into the definition.
      desc.Bytes()[kFieldDescCharCaseOffset] = f.charCase;
      definition.Fields.push_back(desc);
      offset = static_cast<uint16_t>(offset + 1 + size);
    }
    definition.Indexes.push_back(TIndexDesc::DefaultPrimary());
    definition.Options.IndexPageSize = 1024;
    definition.Options.BlobBlockSize = 512;
    database_->CloseTable(database_->CreateTable("fields", definition, false), false, false, false, false);
    cursor_ = std::make_unique<TDataCursor>(*database_, false);
    cursor_->SetTableName("fields");
    cursor_->OpenCursor();
    record_.assign(cursor_->RecordSize(), 0);
  }
  // Destroys the cursor while the inherited database_ it was built on still exists.
  void TearDown() override { cursor_.reset(); }

  // Returns the offset of the field's NULL byte, as recorded in the cursor's own descriptor. The
  // value starts one byte later, which is why the checks below read from At(field) + 1.
  uint16_t At(int field) {
    return DecodeFixed16(cursor_->GetFieldDesc(field).Bytes().data() + kFieldDescRecordOffsetOffset);
  }
  uint16_t SizeOf(int field) { return cursor_->GetFieldDesc(field).StorageSize(); }
  // The stored text of a string field (up to its zero).
  std::string Text(int field) { return reinterpret_cast<const char*>(record_.data() + At(field) + 1); }
  // A zero byte means NULL and a non-zero one means that the field holds a value.
  bool NullByte(int field) { return record_[At(field)] == 0; }
  // Looks at the whole storage size and not just up to the first zero, so leftovers of an earlier,
  // longer value are found too.
  bool ValueAreaZero(int field) {
    const uint16_t size = SizeOf(field);
    for (uint16_t i = 0; i < size; ++i)
      if (record_[At(field) + 1 + i] != 0) return false;
    return true;
  }
  // The first flag lets a computed field be written and the last one matters for BLOB references,
  // so both are false for texts. A null text stores NULL.
  void SetText(int field, const char* text) {
    cursor_->SetFieldValue(field, record_.data(), reinterpret_cast<const uint8_t*>(text), false, false);
  }

  // Runs the body and returns the engine's error code, or 0 if nothing was thrown. Exceptions of
  // other types pass through and fail the test. message is filled only when an engine error is
  // caught.
  static uint16_t CodeOf(const std::function<void()>& body, std::string* message = nullptr) {
    try {
      body();
    } catch (const EKORVEXEngineError& e) {
      if (message != nullptr) *message = e.what();
      return e.ErrorCode();
    }
    return 0;
  }

  std::unique_ptr<TDataCursor> cursor_;
  std::vector<uint8_t> record_;
};

TEST_F(FieldAccessTest, TextsAreCutTrimmedCasedAndEmptyTextsStoredAsNull) {
  struct Case {
    const char* name;
    int field;
    const char* before;  // a value the field holds first (nullptr: none)
    const char* value;   // nullptr: NULL
    std::string stored;
    bool isNull;
  };
  // The cased texts are single bytes of the Windows-1252 code page: 0xC4 becomes 0xE4 in lower
  // case, and 0x9A and 0xFF become 0x8A and 0x9F in upper case, while 0xDF has no upper case there
  // and stays. The literals are split after \xDF because the following e or E would otherwise be
  // read as another hex digit of the escape.
  const Case cases[] = {
      {"twelve characters into VARCHAR(10) keep ten", kName, nullptr, "ABCDEFGHIJKL", "ABCDEFGHIJ", false},
      {"eleven characters into CHAR(10) keep ten", kCode, nullptr, "ABCDEFGHIJK", "ABCDEFGHIJ", false},
      {"VARCHAR loses trailing blanks", kName, nullptr, "abc   ", "abc", false},
      {"CHAR keeps trailing blanks", kCode, nullptr, "abc   ", "abc   ", false},
      {"VARCHAR keeps leading and inner blanks", kName, nullptr, "  a b ", "  a b", false},
      {"empty text is NULL", kName, "old", "", "", true},
      {"blanks only in VARCHAR are NULL", kName, "old", "   ", "", true},
      {"blanks only in CHAR are a value", kCode, nullptr, "   ", "   ", false},
      {"a shorter text leaves nothing of the longer one", kName, "ABCDEFGHIJ", "xy", "xy", false},
      {"lower case field", kLower, nullptr, "MiXeD \xC4\xDE", "mixed \xE4\xFE", false},
      {"upper case field", kUpper, nullptr, "stra\xDF" "e \x9A\xFF", "STRA\xDF" "E \x8A\x9F", false},
      {"nil stores NULL", kName, "old", nullptr, "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case starts from an all-zero record, so only its own before value can leave traces.
    std::fill(record_.begin(), record_.end(), uint8_t{0});
    // The earlier value makes the NULL and shorter-text cases meaningful: after "ABCDEFGHIJ",
    // storing "xy" must also clear the eight characters behind it.
    if (c.before != nullptr) SetText(c.field, c.before);
    SetText(c.field, c.value);
    EXPECT_EQ(Text(c.field), c.stored);
    EXPECT_EQ(NullByte(c.field), c.isNull);
    // The terminating zero and everything after the text are zero.
    const uint16_t size = SizeOf(c.field);
    for (size_t i = c.stored.size(); i < size; ++i) EXPECT_EQ(record_[At(c.field) + 1 + i], 0) << i;

    // The buffer is filled with 0xEE so that the comparison over the full size succeeds only if
    // GetFieldValue also copies the zeros behind the text.
    std::vector<uint8_t> back(size, 0xEE);
    bool isNull = false;
    cursor_->GetFieldValue(c.field, record_.data(), back.data(), isNull);
    EXPECT_EQ(isNull, c.isNull);
    EXPECT_EQ(0, std::memcmp(back.data(), record_.data() + At(c.field) + 1, size));
  }
}

TEST_F(FieldAccessTest, WideTextsCountCodeUnits) {
  // "aB" + 3 blanks, then "Zeichen" (7 units) into a field of 4 units.
  const auto units = [](std::u16string text) {
    // Two extra zero bytes form the terminating unit. The returned vector is a temporary that
    // lives until the end of the full expression, so passing its data() straight into
    // SetFieldValue is valid.
    std::vector<uint8_t> bytes(2 * text.size() + 2, 0);
    for (size_t i = 0; i < text.size(); ++i) EncodeFixed16(bytes.data() + 2 * i, text[i]);
    return bytes;
  };
  // Reads unit i of the stored text: one byte is skipped for the NULL byte, then two bytes for
  // each unit.
  const auto stored = [this](size_t i) { return DecodeFixed16(record_.data() + At(kWide) + 1 + 2 * i); };
  // Five units go into a field of four, but the three trailing blanks are dropped, so two units
  // remain and unit 2 reads as zero.
  cursor_->SetFieldValue(kWide, record_.data(), units(u"a\u0100   ").data(), false, false);
  EXPECT_FALSE(NullByte(kWide));
  EXPECT_EQ(stored(0), u'a');
  EXPECT_EQ(stored(1), 0x100);  // a unit with a zero byte is kept
  EXPECT_EQ(stored(2), 0);
  // Only the units Z, e, i and c fit. They fill bytes 0 to 7 of the value area, so byte 8 is the
  // first one behind the text.
  cursor_->SetFieldValue(kWide, record_.data(), units(u"Zeichen").data(), false, false);
  EXPECT_EQ(stored(3), u'c');
  EXPECT_EQ(record_[At(kWide) + 1 + 8], 0);  // the last byte of the area stays zero
  // Blanks alone become NULL here as in the narrow VARCHAR, and the four units left by the
  // previous write must be cleared as well.
  cursor_->SetFieldValue(kWide, record_.data(), units(u"  ").data(), false, false);
  EXPECT_TRUE(NullByte(kWide));
  EXPECT_TRUE(ValueAreaZero(kWide));
}

TEST_F(FieldAccessTest, OtherTypesAreCopiedAndBooleansNormalised) {
  uint8_t word[2];
  struct Case {
    uint16_t value;
    uint16_t stored;
  };
  // Any non-zero input is stored as 1, so both 5 and 0xFFFF read back as 1.
  for (const Case c : {Case{5, 1}, Case{0, 0}, Case{1, 1}, Case{0xFFFF, 1}}) {
    SCOPED_TRACE(c.value);
    EncodeFixed16(word, c.value);
    cursor_->SetFieldValue(kFlag, record_.data(), word, false, false);
    EXPECT_EQ(DecodeFixed16(record_.data() + At(kFlag) + 1), c.stored);
    EXPECT_FALSE(NullByte(kFlag));  // false is a value, not NULL
  }
  uint8_t number[4];
  // The cast keeps the two's complement bits, and the check casts them back, so the sign survives
  // the unsigned encoding.
  EncodeFixed32(number, static_cast<uint32_t>(-123456));
  cursor_->SetFieldValue(kAmount, record_.data(), number, false, false);
  EXPECT_EQ(static_cast<int32_t>(DecodeFixed32(record_.data() + At(kAmount) + 1)), -123456);
  EXPECT_FALSE(NullByte(kAmount));
  // The table-level setter takes no flag for computed fields. A null pointer must clear the four
  // value bytes of -123456 along with the NULL byte.
  cursor_->SetTableFieldValue(kAmount, record_.data(), nullptr, false);
  EXPECT_TRUE(NullByte(kAmount));
  EXPECT_TRUE(ValueAreaZero(kAmount));
}

TEST_F(FieldAccessTest, BlobReferencesSetTheNullByteOnlyForOpenBuffers) {
  struct Case {
    const char* name;
    uint8_t nullBefore;
    int32_t reference;
    bool blobFlag;
    uint8_t nullAfter;
  };
  // A negative reference stands for an open buffer, a positive one for a stored chain and 0 for no
  // chain. Only for a negative one does the flag decide the NULL byte: with -3, false sets it to 1
  // and true sets it to 0. In these two cases nullBefore is the opposite of nullAfter, so the call
  // itself must have changed the byte.
  const Case cases[] = {
      {"open buffer without flag has a value", 0, -3, false, 1},
      {"open buffer with flag is NULL", 1, -3, true, 0},
      {"a stored chain leaves the NULL byte (set)", 1, 42, false, 1},
      {"a stored chain leaves the NULL byte (clear)", 0, 42, true, 0},
      {"no chain leaves the NULL byte", 1, 0, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::fill(record_.begin(), record_.end(), uint8_t{0});
    record_[At(kDoc)] = c.nullBefore;
    // The BLOB's value area holds the reference in its first four bytes and the stamp right after
    // them, which is offset 5 counted from the NULL byte. Writing a value may touch only the
    // reference.
    EncodeFixed32(record_.data() + At(kDoc) + 5, 77);  // the revision stamp
    uint8_t reference[4];
    EncodeFixed32(reference, static_cast<uint32_t>(c.reference));
    cursor_->SetFieldValue(kDoc, record_.data(), reference, false, c.blobFlag);
    EXPECT_EQ(record_[At(kDoc)], c.nullAfter);
    EXPECT_EQ(static_cast<int32_t>(DecodeFixed32(record_.data() + At(kDoc) + 1)), c.reference);
    EXPECT_EQ(DecodeFixed32(record_.data() + At(kDoc) + 5), 77u);  // the stamp is not the value's

    // The buffer is larger than the reference, so the 0xEE in back[4] shows that reading stops
    // after four bytes.
    uint8_t back[8] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
    bool isNull = false;
    cursor_->GetFieldValue(kDoc, record_.data(), back, isNull);
    EXPECT_EQ(isNull, c.nullAfter == 0);
    EXPECT_EQ(static_cast<int32_t>(DecodeFixed32(back)), c.reference);
    EXPECT_EQ(back[4], 0xEE);  // the reference only
  }
  // NULL keeps the reference and clears the NULL byte.
  record_[At(kDoc)] = 1;
  // The last case wrote reference 0, so 0 is what the record holds before and after this call.
  cursor_->SetFieldValue(kDoc, record_.data(), nullptr, false, false);
  EXPECT_EQ(record_[At(kDoc)], 0);
  EXPECT_EQ(DecodeFixed32(record_.data() + At(kDoc) + 1), 0u);
}

TEST_F(FieldAccessTest, SystemFieldsAreReadNeverNullAndNeverWritten) {
  EncodeFixed32(record_.data() + kRecordIdOffset, 4711);
  // The sixteen hash bytes get the distinct values 1 to 16, so a shifted or shortened copy would
  // not compare equal.
  for (size_t i = 0; i < 16; ++i) record_[kRecordHashOffset + i] = static_cast<uint8_t>(i + 1);
  const std::vector<uint8_t> before = record_;

  uint8_t value[16] = {};
  // Starts as true so that the expected false has to come from the call.
  bool isNull = true;
  cursor_->GetFieldValue(-1, record_.data(), value, isNull);
  EXPECT_FALSE(isNull);
  EXPECT_EQ(DecodeFixed32(value), 4711u);
  isNull = true;
  cursor_->GetTableFieldValue(-2, record_.data(), value, isNull);
  EXPECT_FALSE(isNull);
  EXPECT_EQ(0, std::memcmp(value, record_.data() + kRecordHashOffset, 16));

  const uint8_t other[16] = {9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9};
  // Neither the flag that lets computed fields be written nor a null value gets through to a
  // system field. The whole record is compared with its snapshot, so a stray write elsewhere would
  // show as well.
  cursor_->SetFieldValue(-1, record_.data(), other, true, false);
  cursor_->SetTableFieldValue(-2, record_.data(), other, false);
  cursor_->SetFieldValue(-2, record_.data(), nullptr, true, false);
  EXPECT_EQ(record_, before);
}

TEST_F(FieldAccessTest, DescriptorLookups) {
  EXPECT_EQ(cursor_->GetFieldCount(), kFieldTotal);
  EXPECT_EQ(cursor_->GetBlobFieldCount(), 1);
  EXPECT_EQ(cursor_->GetPhysicalRecordSize(), cursor_->Table().DataFile().RecordSize());

  struct NumberCase {
    const char* name;
    int number;
  };
  // Names are matched without regard to case. The number is negative for a system field, positive
  // for a table field and 0 when nothing matches, so a look-up by name reports a miss without
  // throwing.
  for (const NumberCase c : {NumberCase{"RecordID", -1}, NumberCase{"recordhash", -2}, NumberCase{"NAME", kName},
                             NumberCase{"wide", kWide}, NumberCase{"Nothing", 0}, NumberCase{"", 0}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(cursor_->GetTableFieldNumber(c.name), c.number);
    EXPECT_EQ(cursor_->FindTableFieldDesc(c.name) != nullptr, c.number != 0);
    EXPECT_EQ(cursor_->FieldExists(c.name), c.number > 0);  // the system fields are no cursor fields
  }
  // Addresses are compared, not contents: different look-ups must lead to the same descriptor
  // object. In this table a field's number equals its position, so both routes meet.
  EXPECT_EQ(&cursor_->GetFieldDescByName("aMoUnT"), &cursor_->GetFieldDesc(kAmount));
  EXPECT_EQ(&cursor_->GetTableFieldDescByNumber(kFlag), &cursor_->GetTableFieldDescByIndex(kFlag));
  EXPECT_EQ(&cursor_->GetFieldDescByNumber(kDoc), &cursor_->GetFieldDescByIndex(kDoc));
  // A table cursor's fields come from the table's fields of their numbers.
  EXPECT_EQ(cursor_->GetOriginFieldDesc("upper"), cursor_->Table().DataFile().GetFieldDesc(kUpper));
  EXPECT_EQ(cursor_->GetOriginFieldDesc("RecordID"), nullptr);
  EXPECT_EQ(cursor_->GetFieldDesc(-1).StorageSize(), 4);
  EXPECT_EQ(cursor_->GetTableFieldDesc(-2).StorageSize(), 16);
  EXPECT_EQ(cursor_->GetIndexDesc(0).FieldNumber(0), -1);  // the default primary index: RecordID

  struct ErrorCase {
    const char* name;
    std::function<void()> lookup;
    std::string named;
  };
  // A system field is found by its negative position or through the table's name look-up, but not
  // by the cursor's name look-up nor by the table's number look-up, which is why "RecordID" and
  // number -1 are errors here. The "9" is kFieldTotal + 1, the first position behind the last
  // field.
  const ErrorCase errors[] = {
      {"system field by name", [this] { cursor_->GetFieldDescByName("RecordID"); }, "RecordID"},
      {"unknown name", [this] { cursor_->GetFieldDescByName("Nope"); }, "Nope"},
      {"position 0", [this] { cursor_->GetFieldDesc(0); }, "0"},
      {"position after the last", [this] { cursor_->GetFieldDescByIndex(kFieldTotal + 1); }, "9"},
      {"table position after the last", [this] { cursor_->GetTableFieldDesc(kFieldTotal + 1); }, "9"},
      {"system position -3", [this] { cursor_->GetTableFieldDesc(-3); }, "-3"},
      {"unknown number", [this] { cursor_->GetFieldDescByNumber(99); }, "99"},
      {"unknown table number", [this] { cursor_->GetTableFieldDescByNumber(-1); }, "-1"},
      {"value of an unknown field", [this] { cursor_->SetFieldValue(12, record_.data(), nullptr, false, false); },
       "12"},
  };
  for (const ErrorCase& c : errors) {
    SCOPED_TRACE(c.name);
    std::string message;
    EXPECT_EQ(CodeOf(c.lookup, &message), KORVEX_OUTOFRANGE);
    // The message must quote the name or number that was asked for, along with the table. The
    // opening quote in the search text keeps "9" from matching inside '99'.
    EXPECT_NE(message.find("'" + c.named + "' specified for the table 'fields'"), std::string::npos)
        << message;
  }
}

// Packed values carry a BLOB field's contents apart from the record; they
// are written through open BLOB buffers, which this table's cursor does not
// have: the item fails, and nothing is added.
TEST_F(FieldAccessTest, AnAddBlockWithABlobFieldAddsTheRecord) {
  // A packed item holds, for each field, its NULL byte and its full value area; the BLOB field
  // takes a fixed kPackedBlobItemSize instead. The buffer is made exactly one record long.
  size_t packedSize = 0;
  for (int field = 1; field <= kFieldTotal; ++field)
    packedSize += field == kDoc ? TDataCursor::kPackedBlobItemSize : 1u + SizeOf(field);
  // Every value NULL, the BLOB empty.
  const std::vector<uint8_t> packed(packedSize, 0);
  std::vector<uint8_t> bookmark(cursor_->GetBookmarkSize(), 0);
  // Set to 5 beforehand, so the 1 expected afterwards must have been written by the call.
  uint32_t count = 5;
  cursor_->AddRecordBlock(count, packed, bookmark.data(), record_.data());
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(record_[kRecordStatusOffset], TDataCursor::kBlockItemDone);
  EXPECT_EQ(cursor_->GetTableRecordCount(), 1);
  EXPECT_EQ(cursor_->OpenBlobCount(), 0u);
}

// A computed field (Amount * 2) follows every stored value written through
// the field access; it is written itself only when allowed, and has no
// origin in the table.
TEST_F(FieldAccessTest, ComputedFieldsFollowTheStoredValues) {
  TExpressionParser& parser = cursor_->ExpressionParser();
  parser.SetText("AMOUNT * 2", 1, 1);
  parser.NextToken();
  std::vector<TExpTree> trees;
  trees.push_back(parser.ParseExpression(kFilterParseOptions));
  // The tree has to be verified before std::move hands the vector over to AddComputedFields, since
  // trees is not usable for this afterwards.
  cursor_->ExpressionVerifier().Verify(trees.back().get(), MakeConditions::kNo, AllowNull::kYes);
  cursor_->AddComputedFields({testing::MakeField(0, "Twice", kFieldInteger, 0, 0, 4, 0)}, std::move(trees));
  constexpr int kTwice = kFieldTotal + 1;
  ASSERT_EQ(cursor_->GetFieldCount(), kTwice);
  // SetUp sized the buffer before the computed field existed, so it is sized again from the
  // current record size, and zeroed.
  record_.assign(cursor_->RecordSize(), 0);
  // Returns an empty optional for NULL, so a missing result cannot be mistaken for the number 0.
  const auto twice = [this] {
    bool isNull = true;
    uint8_t value[4] = {};
    cursor_->GetFieldValue(kTwice, record_.data(), value, isNull);
    return isNull ? std::optional<int32_t>() : std::optional<int32_t>(static_cast<int32_t>(DecodeFixed32(value)));
  };

  uint8_t number[4];
  EncodeFixed32(number, 21);
  cursor_->SetFieldValue(kAmount, record_.data(), number, false, false);
  EXPECT_EQ(twice(), 42);
  EncodeFixed32(number, 5);
  // The fourth argument is what permits writing a computed field. Without it the call changes
  // nothing and raises no error.
  cursor_->SetFieldValue(kTwice, record_.data(), number, false, false);
  EXPECT_EQ(twice(), 42);  // not allowed: unchanged
  cursor_->SetFieldValue(kTwice, record_.data(), number, true, false);
  EXPECT_EQ(twice(), 5);  // allowed, and not computed over again
  // Writing a stored value computes the field again and replaces the 5 written by hand. With
  // Amount NULL, Amount * 2 is NULL too.
  cursor_->SetFieldValue(kAmount, record_.data(), nullptr, false, false);
  EXPECT_EQ(twice(), std::nullopt);

  EXPECT_EQ(cursor_->GetOriginFieldDesc("twice"), nullptr);
  EXPECT_TRUE(cursor_->FieldExists("Twice"));
  // The computed field exists in the cursor only: position 9 is valid there, while the table still
  // ends at 8, so its name look-up gives 0 and its descriptor look-up throws.
  EXPECT_EQ(cursor_->GetTableFieldNumber("Twice"), 0);
  EXPECT_EQ(CodeOf([this] { cursor_->GetTableFieldDesc(kTwice); }), KORVEX_OUTOFRANGE);
}

}  // namespace
}  // namespace korvex
