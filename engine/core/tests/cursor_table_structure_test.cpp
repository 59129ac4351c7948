// The checks of new table structures at every limit, the default index page
// size, and the comparisons of table alteration.
#include "engine/core/table_structure.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/core/data_file.h"
#include "engine/core/tests/table_files_test_util.h"
#include "engine/support/engine_error.h"
#include "engine/support/field_types.h"
#include "engine/support/locale.h"
#include "platform/core/byte_codec.h"

namespace korvex {
namespace {

using testing::MakeField;
using testing::RaisedCode;

// The table and database names that ValidateStructure puts into its errors;
// ErrorsNameTheTableTheFieldAndTheIndex reads them back from the context.
constexpr TStructureNames kNames{"orders", "/data/"};

// Reads the 16-bit offset straight from the descriptor's bytes. It has a meaning once the
// structure has been checked, since the checks assign it.
uint16_t RecordOffsetOf(const TFieldDesc& field) {
  return varnis::platform::DecodeFixed16(field.Bytes().data() + kFieldDescRecordOffsetOffset);
}

// The offset also selects the capacity: 60 for the field name, 100 for the default, minimum,
// maximum and description texts used in these tests.
void SetText(TFieldDesc& field, size_t offset, std::string_view text) {
  EncodeShortText(field.Bytes().data() + offset, offset == kFieldDescNameOffset ? 60 : 100, text);
}

// Takes the declared length before the subtype, the reverse of MakeField, as most fields here need
// no subtype. The number is unsigned, so 0xFFFF turns into -1 in the cast, which is the number of
// the RecordID.
TFieldDesc Field(uint16_t number, std::string_view name, uint8_t type, uint16_t declared = 0, uint8_t subtype = 0) {
  return MakeField(static_cast<int16_t>(number), name, type, subtype, declared, 0, 0);
}

// Sets the key fields in the order given and leaves the key size to the code under test. A 0 ends
// the list of key fields, so a 0 inside the numbers builds a list with a gap on purpose.
TIndexDesc Index(std::string_view name, std::initializer_list<int16_t> numbers, bool unique = true) {
  TIndexDesc index;
  index.SetName(name);
  index.SetUnique(unique);
  int i = 0;
  for (const int16_t number : numbers) index.SetFieldNumber(i++, number);
  return index;
}

// A valid structure: ID integer, NAME string(20), PRICE BCD, NOTES memo; a
// unique secondary index on NAME.
struct Structure {
  // The primary index in slot 0 is left without fields, which is valid: the checks then put the
  // RecordID there.
  Structure() {
    fields = {Field(1, "ID", kFieldInteger), Field(2, "NAME", kFieldString, 20), Field(3, "PRICE", kFieldBcd),
              Field(4, "NOTES", kFieldBlob, 0, kSubtypeMemo)};
    fields[2].SetDeclaredScale(2);
    indexes[1] = Index("ByName", {2});
    secondaryCount = 1;
  }
  // Returns the raised code, or 0 when the structure passes. ValidateStructure works on the
  // members themselves, so after a passing check the tests read the completed fields and indexes
  // from this object.
  uint16_t Check(bool allowComputed = false) {
    return RaisedCode([&] {
      ValidateStructure(kNames, locale, encrypted, allowComputed, indexes, secondaryCount, fields, blobBlockSize,
                        pageSize, password);
    });
  }
  // Adds a string field of the declared length and a unique secondary
  // index on it alone.
  void AddIndexedString(uint16_t length, bool unique = true) {
    // The next number is the field count plus one, which relies on fields numbered from 1 without
    // gaps. On a fresh structure this adds field 5, named S5, and index By5 in slot 2.
    const auto number = static_cast<uint16_t>(fields.size() + 1);
    fields.push_back(Field(number, "S" + std::to_string(number), kFieldString, length));
    indexes[static_cast<size_t>(++secondaryCount)] =
        Index("By" + std::to_string(number), {static_cast<int16_t>(number)}, unique);
  }

  std::vector<TFieldDesc> fields;
  // Slot 0 is the primary index, slots 1 to secondaryCount are the secondary ones, and
  // kTextIndexNumber is the text index, which secondaryCount does not include.
  TIndexDescs indexes{};
  int secondaryCount = 0;
  uint32_t locale = 0;
  bool encrypted = false;
  std::string password;
  // Both sizes are 64 bits wide so that values beyond the limits, such as 65536, reach the check
  // as they are and are not cut off on the way.
  int64_t blobBlockSize = 512;
  int64_t pageSize = 1024;
};

// One change to an otherwise valid structure and the code it must lead to. As the rest of the
// structure is valid, the code can be traced to that change.
struct Case {
  const char* name;
  std::function<void(Structure&)> change;
  uint16_t code;  // 0: passes
};

// Builds a new Structure for every case, because a check modifies the structure it is given.
void RunCases(std::initializer_list<Case> cases) {
  for (const Case& c : cases) {
    Structure s;
    c.change(s);
    EXPECT_EQ(s.Check(), c.code) << c.name;
  }
}

// Places values on both sides of each limit, so that a comparison off by one in either direction
// makes a case fail.
TEST(ValidateStructure, TableLimitsAtTheirBoundaries) {
  // The helpers return functions that run later, inside RunCases, when the helper's own parameters
  // are gone. They therefore capture the password or count by copy.
  const auto encryptWith = [](std::string password) {
    return [password](Structure& s) {
      s.encrypted = true;
      s.password = password;
    };
  };
  const auto withFields = [](size_t count) {
    return [count](Structure& s) {
      s.fields.clear();
      // ByName uses field 2, which is missing with 0 or 1 field. Without this reset the case of
      // one field would fail on its index instead of passing.
      s.secondaryCount = 0;
      for (size_t i = 1; i <= count; ++i)
        s.fields.push_back(Field(static_cast<uint16_t>(i), "F" + std::to_string(i), kFieldInteger));
    };
  };
  const auto withSecondaries = [](int count) {
    return [count](Structure& s) {
      s.secondaryCount = 0;
      for (int i = 0; i < count; ++i) {
        // The count grows together with the slots, so slots 1 to count are filled. The indexes
        // have different names but share field 1, as only their number matters here.
        s.secondaryCount = i + 1;
        s.indexes[static_cast<size_t>(i + 1)] = Index("I" + std::to_string(i), {1});
      }
    };
  };
  // Passwords count without their outer blanks, so 128 characters between blanks pass and blanks
  // alone are no password. The sizes 1016 and 16392 are the multiples of 8 next to the allowed
  // page range of 1024 to 16384. A BLOB block of 60 is rounded up to 64 before the comparison and
  // passes, while 56 is already a multiple of 8 and stays too small.
  RunCases({
      {"password of 128 characters", encryptWith(std::string(128, 'p')), 0},
      {"password of 128 characters between blanks", encryptWith("  " + std::string(128, 'p') + " "), 0},
      {"password of 129 characters", encryptWith(std::string(129, 'p')), KORVEX_INVALIDPASSWORD},
      {"password of blanks", encryptWith("   "), KORVEX_INVALIDPASSWORD},
      {"no password", encryptWith(""), KORVEX_INVALIDPASSWORD},
      {"password not asked when not encrypted", [](Structure& s) { s.password = std::string(200, 'p'); }, 0},
      {"installed locale", [](Structure& s) { s.locale = kEnglishUSLocaleId; }, 0},
      {"unknown locale", [](Structure& s) { s.locale = 77777; }, KORVEX_CANNOTLOADLDDRV},
      {"0 fields", withFields(0), KORVEX_FLDLIMIT},
      {"1 field", withFields(1), 0},
      {"1024 fields", withFields(1024), 0},
      {"1025 fields", withFields(1025), KORVEX_FLDLIMIT},
      {"page size 1024", [](Structure& s) { s.pageSize = 1024; }, 0},
      {"page size 16384", [](Structure& s) { s.pageSize = 16384; }, 0},
      {"page size 1016", [](Structure& s) { s.pageSize = 1016; }, KORVEX_INDEXLIMIT},
      {"page size 16392", [](Structure& s) { s.pageSize = 16392; }, KORVEX_INDEXLIMIT},
      {"30 secondary indexes", withSecondaries(30), 0},
      {"31 secondary indexes", withSecondaries(31), KORVEX_INDEXLIMIT},
      {"BLOB block 64", [](Structure& s) { s.blobBlockSize = 64; }, 0},
      {"BLOB block 60 rounds to 64", [](Structure& s) { s.blobBlockSize = 60; }, 0},
      {"BLOB block 56", [](Structure& s) { s.blobBlockSize = 56; }, KORVEX_BLOBLIMIT},
      {"BLOB block 65528", [](Structure& s) { s.blobBlockSize = 65528; }, 0},
      // 65536 does not fit the 16-bit unit size of the BLOB file.
      {"BLOB block 65536", [](Structure& s) { s.blobBlockSize = 65536; }, KORVEX_BLOBLIMIT},
      {"BLOB block 65544", [](Structure& s) { s.blobBlockSize = 65544; }, KORVEX_BLOBLIMIT},
  });
}

// Starts with several faults at once and repairs them one by one. The code raised at each step
// shows which check comes next: password, locale, number of fields, index limits, BLOB block.
TEST(ValidateStructure, ChecksRunInTheirOrder) {
  Structure s;
  s.encrypted = true;
  s.locale = 77777;
  s.fields.clear();
  s.pageSize = 1;
  EXPECT_EQ(s.Check(), KORVEX_INVALIDPASSWORD);
  s.password = "secret";
  EXPECT_EQ(s.Check(), KORVEX_CANNOTLOADLDDRV);
  s.locale = 0;
  EXPECT_EQ(s.Check(), KORVEX_FLDLIMIT);
  s.fields.push_back(Field(1, "ID", kFieldInteger));
  s.secondaryCount = 31;
  // Two faults are present and share this code: the page size of 1 and the 31 indexes. The next
  // step repairs the page size, and the code stays because of the index count alone. Most of those
  // slots are empty, so the count must be refused before any index definition is looked at.
  EXPECT_EQ(s.Check(), KORVEX_INDEXLIMIT);
  s.pageSize = 4096;
  EXPECT_EQ(s.Check(), KORVEX_INDEXLIMIT);
  s.secondaryCount = 0;
  s.blobBlockSize = 65536;
  EXPECT_EQ(s.Check(), KORVEX_BLOBLIMIT);
}

// Most cases alter one of the four standard fields through the helpers below; the others append a
// field with a number that is still free, unless the number itself is being tested.
TEST(ValidateStructure, FieldDefinitions) {
  const auto field = [](size_t i, std::function<void(TFieldDesc&)> change) {
    return [i, change](Structure& s) { change(s.fields[i]); };
  };
  // The text is held as a view until the case runs, so it must outlive this call. String literals,
  // as used below, do.
  const auto name = [field](size_t i, std::string_view text) {
    return field(i, [text](TFieldDesc& f) { SetText(f, kFieldDescNameOffset, text); });
  };
  const auto add = [](TFieldDesc f) { return [f](Structure& s) { s.fields.push_back(f); }; };
  const auto text = [field](size_t i, size_t offset, std::string_view value) {
    return field(i, [offset, value](TFieldDesc& f) { SetText(f, offset, value); });
  };
  // Writes one raw descriptor byte, for settings such as the compression level and the computed
  // flag that are reached by their offset.
  const auto byteAt = [field](size_t i, size_t offset, uint8_t value) {
    return field(i, [offset, value](TFieldDesc& f) { f.Bytes()[offset] = value; });
  };
  // The length limit for strings is in bytes: a wide character takes two, so 256 wide characters
  // equal the 512 of a plain string. Names are compared without regard to case or outer blanks. A
  // default, minimum or maximum must be readable as a value of the field's type, so 1.5 fails for
  // an integer, and a memo takes no default.
  RunCases({
      {"RecordID in lower case", name(0, "recordid"), KORVEX_INVALIDFIELDNAME},
      {"RecordHash", name(0, "RecordHash"), KORVEX_INVALIDFIELDNAME},
      {"name differing only in case", name(1, "id"), KORVEX_INVALIDFIELDNAME},
      {"name differing only in blanks", name(1, " ID  "), KORVEX_INVALIDFIELDNAME},
      {"name beginning with a digit", name(0, "1st"), KORVEX_INVALIDFIELDNAME},
      {"empty name", name(0, "  "), KORVEX_INVALIDFIELDNAME},
      {"name beginning with _", name(0, "_id"), 0},
      {"name beginning with a character 128..254", name(0, "\xC4rger"), 0},
      {"name beginning with 255", name(0, "\xFFx"), KORVEX_INVALIDFIELDNAME},
      {"field number twice", add(Field(2, "OTHER", kFieldInteger)), KORVEX_INVALIDFLDTYPE},
      {"RecordID number twice", add(Field(0xFFFF, "OTHER", kFieldInteger)), 0},
      {"type 0", add(Field(9, "OTHER", 0)), KORVEX_INVALIDFLDTYPE},
      {"a code that names no type", add(Field(9, "OTHER", 13)), KORVEX_INVALIDFLDTYPE},
      {"string of 512", add(Field(9, "S", kFieldString, 512)), 0},
      {"string of 513", add(Field(9, "S", kFieldString, 513)), KORVEX_INVALIDFLDTYPE},
      {"string of 0", add(Field(9, "S", kFieldString, 0)), KORVEX_INVALIDFLDTYPE},
      {"wide string of 256", add(Field(9, "S", kFieldString, 256, kSubtypeWideText)), 0},
      {"wide string of 257", add(Field(9, "S", kFieldString, 257, kSubtypeWideText)), KORVEX_INVALIDFLDTYPE},
      {"bytes of 512", add(Field(9, "B", kFieldBytes, 512)), 0},
      {"varbytes of 513", add(Field(9, "B", kFieldVarBytes, 513)), KORVEX_INVALIDFLDTYPE},
      {"BLOB compression 9", byteAt(3, kFieldDescCompressionOffset, 9), 0},
      {"BLOB compression 10", byteAt(3, kFieldDescCompressionOffset, 10), KORVEX_INVALIDFLDTYPE},
      {"integer compression 1", byteAt(0, kFieldDescCompressionOffset, 1), KORVEX_INVALIDFLDTYPE},
      {"computed field not allowed", byteAt(0, kFieldDescComputedOffset, 1), KORVEX_INVALIDFLDTYPE},
      {"integer default 12", text(0, kFieldDescDefaultOffset, "12"), 0},
      {"integer default abc", text(0, kFieldDescDefaultOffset, "abc"), KORVEX_INVALIDVCHKSTRUCT},
      {"integer minimum abc", text(0, kFieldDescMinimumOffset, "abc"), KORVEX_INVALIDVCHKSTRUCT},
      {"integer maximum 1.5", text(0, kFieldDescMaximumOffset, "1.5"), KORVEX_INVALIDVCHKSTRUCT},
      {"string default: any text", text(1, kFieldDescDefaultOffset, "abc"), 0},
      {"memo default", text(3, kFieldDescDefaultOffset, "x"), KORVEX_INVALIDVCHKSTRUCT},
      {"BCD default", text(2, kFieldDescDefaultOffset, "12.50"), 0},
      // Offsets are 16-bit: a record of more than 65534 bytes is refused
      // before it could wrap them.
      {"record of 65536 bytes",
       [](Structure& s) {
         // A string of 512 characters takes 514 bytes with its terminating zero and NULL byte. The
         // 128 of them need 65792 bytes on top of the 96 of the standard fields, beyond the limit.
         // Numbers from 10 up stay clear of the fields 1 to 4.
         for (uint16_t i = 0; i < 128; ++i)
           s.fields.push_back(Field(10 + i, "T" + std::to_string(i), kFieldString, 512));
       },
       KORVEX_RECTOOBIG},
      {"129 BLOB fields",
       [](Structure& s) {
         // Together with NOTES these 128 fields make 129, one more than a table may have.
         for (uint16_t i = 0; i < 128; ++i) s.fields.push_back(Field(10 + i, "M" + std::to_string(i), kFieldBlob));
       },
       KORVEX_BLOBLIMIT},
  });
}

// Checks what a passing check writes back into the fields: trimmed names, cleared lengths and
// scales where the type has none, storage sizes and record offsets.
TEST(ValidateStructure, CompletesTheFields) {
  Structure s;
  SetText(s.fields[1], kFieldDescNameOffset, "  NAME ");
  s.fields[0].SetDeclaredSize(7);    // no length for an integer
  s.fields[0].SetDeclaredScale(3);   // nor a scale
  TFieldDesc computed = Field(5, "TOTAL", kFieldInteger);
  computed.Bytes()[kFieldDescComputedOffset] = 1;
  s.fields.push_back(computed);
  s.fields.push_back(Field(6, "WIDE", kFieldString, 10, kSubtypeWideText));
  ASSERT_EQ(s.Check(/*allowComputed=*/true), 0);

  // Offsets begin at 25, and each stored field takes its size plus a NULL byte: 25 + 5 = 30, 30 +
  // 22 = 52, 52 + 35 = 87, 87 + 9 = 96. TOTAL is computed, keeps offset 0 and takes no room, so
  // WIDE follows directly behind NOTES. The size of WIDE is 10 x 2 + 1 = 21.
  struct Expected {
    const char* name;
    uint16_t declared;
    uint8_t scale;
    uint16_t size;
    uint16_t offset;
  } expected[] = {{"ID", 0, 0, 4, 25},       {"NAME", 20, 0, 21, 30},  {"PRICE", 0, 2, 34, 52},
                  {"NOTES", 0, 0, 8, 87},    {"TOTAL", 0, 0, 4, 0},    {"WIDE", 10, 0, 21, 96}};
  for (size_t i = 0; i < std::size(expected); ++i) {
    const TFieldDesc& f = s.fields[i];
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(DecodeShortText(f.Bytes().data() + kFieldDescNameOffset, 60), expected[i].name);
    EXPECT_EQ(f.DeclaredSize(), expected[i].declared);
    EXPECT_EQ(f.DeclaredScale(), expected[i].scale);
    EXPECT_EQ(f.StorageScale(), expected[i].scale);
    EXPECT_EQ(f.StorageSize(), expected[i].size);
    EXPECT_EQ(RecordOffsetOf(f), expected[i].offset);
  }
}

// Covers key lengths, key fields, index names and the text index. The error code depends on the
// kind of fault: a field of an unsuitable type gives KORVEX_SEARCHCOLREQD, an unknown one
// KORVEX_INVALIDIDXDESC.
TEST(ValidateStructure, IndexDefinitions) {
  // Adds the index behind ByName, in slot 2, so that the name comparison has an existing index to
  // meet.
  const auto secondary = [](TIndexDesc index) {
    return [index](Structure& s) { s.indexes[static_cast<size_t>(++s.secondaryCount)] = index; };
  };
  // The text index needs no name from the caller, and secondaryCount stays as it is.
  const auto text = [](std::initializer_list<int16_t> numbers) {
    return [numbers](Structure& s) { s.indexes[kTextIndexNumber] = Index("", numbers); };
  };
  // Eight strings (the first of `first` characters, the others of 510),
  // the RecordID and ID: 8 x 512 + 5 + 5 = 4106 bytes with first = 510.
  const auto longKey = [](uint16_t first) {
    return [first](Structure& s) {
      // With 16384 bytes the page allows keys of (16384 - 13) / 3 = 5457 bytes. The refusal at
      // 4107 therefore comes from the fixed limit of 4106 and not from the page.
      s.pageSize = 16384;
      for (uint16_t i = 0; i < 8; ++i)
        s.fields.push_back(Field(5 + i, "L" + std::to_string(i), kFieldString, i == 0 ? first : 510));
      s.indexes[static_cast<size_t>(++s.secondaryCount)] = Index("Long", {5, 6, 7, 8, 9, 10, 11, 12, -1, 1});
    };
  };
  // Page 1024: keys of up to (1024 - 13) / 3 = 337 bytes. A string of n
  // characters takes n + 2 key bytes (terminating zero and NULL byte).
  RunCases({
      {"key of 337 bytes", [](Structure& s) { s.AddIndexedString(335); }, 0},
      {"key of 338 bytes", [](Structure& s) { s.AddIndexedString(336); }, KORVEX_INVALIDKEY},
      {"non-unique key of 337 bytes", [](Structure& s) { s.AddIndexedString(335, false); }, 0},
      {"key of 4106 bytes on 16384 pages", longKey(510), 0},
      {"key of 4107 bytes on 16384 pages", longKey(511), KORVEX_INVALIDKEY},
      {"BLOB key field", secondary(Index("ByNotes", {4})), KORVEX_SEARCHCOLREQD},
      {"BLOB key field of the primary index", [](Structure& s) { s.indexes[0] = Index("", {4}); },
       KORVEX_SEARCHCOLREQD},
      {"unknown key field", secondary(Index("ByX", {9})), KORVEX_INVALIDIDXDESC},
      {"key field after the end of the list", secondary(Index("ByX", {1, 0, 2})), KORVEX_INVALIDIDXDESC},
      {"RecordHash key field", secondary(Index("ByHash", {-2})), 0},
      {"index name beginning with a digit", secondary(Index("1x", {1})), KORVEX_INVALIDINDEXNAME},
      {"empty index name", secondary(Index("  ", {1})), KORVEX_INVALIDINDEXNAME},
      {"index name taken in other case", secondary(Index(" byname", {1})), KORVEX_INDEXEXISTS},
      {"text index on a string and a memo", text({2, 4}), 0},
      {"text index on an integer", text({1}), KORVEX_SEARCHCOLREQD},
      {"text index on an unknown field", text({9}), KORVEX_INVALIDIDXDESC},
  });
}

// Shows what the checks fill in for the three kinds of index: primary, secondary and text.
TEST(ValidateStructure, CompletesTheIndexes) {
  Structure s;
  s.indexes[0].SetName("ignored");  // an empty primary index: the default one
  s.indexes[1] = Index("  ByName  ", {2, 1}, false);
  s.indexes[1].SetCaseInsensitive(true);
  s.indexes[kTextIndexNumber] = Index("", {4});
  ASSERT_EQ(s.Check(), 0);

  // A primary index without fields loses its given name, becomes unique and gets the RecordID as
  // its one key field, 4 bytes and a NULL byte.
  const TIndexDesc& primary = s.indexes[0];
  EXPECT_EQ(primary.Name(), "");
  EXPECT_TRUE(primary.Unique());
  EXPECT_EQ(primary.FieldCount(), 1);
  EXPECT_EQ(primary.FieldNumber(0), kRecordIdFieldNumber);
  EXPECT_EQ(primary.KeySize(), 5);

  const TIndexDesc& byName = s.indexes[1];
  EXPECT_EQ(byName.Name(), "ByName");
  EXPECT_EQ(byName.FieldCount(), 2);
  EXPECT_EQ(byName.KeySize(), 22 + 5 + 4);  // string(20), integer, the RecordID of a non-unique index
  EXPECT_TRUE(byName.CaseInsensitive());

  // The name, key size, compression and missing key statistics are set by the checks and do not
  // come from the caller, who gave field 4 and nothing else of these.
  const TIndexDesc& textIndex = s.indexes[kTextIndexNumber];
  EXPECT_EQ(textIndex.Name(), kTextIndexName);
  EXPECT_EQ(textIndex.KeySize(), 68);
  EXPECT_EQ(textIndex.Compression(), kCompressFull);
  EXPECT_TRUE(textIndex.NoKeyStatistics());
  EXPECT_EQ(textIndex.FieldCount(), 1);

  // A primary index with fields keeps them and becomes unique.
  Structure keyed;
  // The name and the non-unique flag are both overridden, but field 1 stays in the key, which
  // gives the 5 bytes of an integer.
  keyed.indexes[0] = Index("Named", {1}, false);
  ASSERT_EQ(keyed.Check(), 0);
  EXPECT_EQ(keyed.indexes[0].Name(), "");
  EXPECT_TRUE(keyed.indexes[0].Unique());
  EXPECT_EQ(keyed.indexes[0].KeySize(), 5);
}

// Check() reports only the code, so this test calls ValidateStructure itself and keeps the context
// of the exception.
TEST(ValidateStructure, ErrorsNameTheTableTheFieldAndTheIndex) {
  const auto context = [](Structure& s) {
    try {
      ValidateStructure(kNames, s.locale, s.encrypted, false, s.indexes, s.secondaryCount, s.fields,
                        s.blobBlockSize, s.pageSize, s.password);
    } catch (const EKORVEXEngineError& e) {
      return e.Context();
    }
    return ErrorContext{};
  };
  Structure s;
  // Replaces ByName in slot 1 with an index on the memo, so the error has both an index name and a
  // field name to report.
  s.indexes[1] = Index("ByNotes", {4});
  ErrorContext e = context(s);
  EXPECT_EQ(e.code, KORVEX_SEARCHCOLREQD);
  EXPECT_EQ(e.table, "orders");
  EXPECT_EQ(e.database, "/data/");
  EXPECT_EQ(e.index, "ByNotes");
  EXPECT_EQ(e.field, "NOTES");

  Structure p;
  // The primary index has no name and is reported as "Primary". No field 9 exists, so its number
  // stands in place of a name.
  p.indexes[0] = Index("", {9});
  e = context(p);
  EXPECT_EQ(e.code, KORVEX_INVALIDIDXDESC);
  EXPECT_EQ(e.index, "Primary");
  EXPECT_EQ(e.field, "9");

  Structure gap;
  // The key ends at the first 0. The error names the number that follows the gap, 3, and not the
  // zeros before it.
  gap.indexes[0] = Index("", {1, 0, 0, 3});
  e = context(gap);
  EXPECT_EQ(e.code, KORVEX_INVALIDIDXDESC);
  EXPECT_EQ(e.field, "3");
}

// The page grows with the longest key: up to 256 bytes give 4096, up to 512 give 8192, and 513
// give 16384. Here the 4 bytes of the RecordID do count for a non-unique index: 252 + 4 = 256
// stays on 4096, while 253 + 4 = 257 moves to 8192.
TEST(CalcIndexPageSize, FollowsTheLongestKey) {
  struct {
    const char* name;
    uint16_t length;  // string key of length + 2 bytes
    bool unique;
    uint32_t pageSize;
  } cases[] = {{"256 bytes", 254, true, 4096},       {"257 bytes", 255, true, 8192},
               {"512 bytes", 510, true, 8192},       {"513 bytes", 511, true, 16384},
               {"252 + RecordID", 250, false, 4096}, {"253 + RecordID", 251, false, 8192}};
  for (const auto& c : cases) {
    Structure s;
    s.AddIndexedString(c.length, c.unique);
    EXPECT_EQ(CalcIndexPageSize(s.fields, s.indexes, s.secondaryCount), c.pageSize) << c.name;
    EXPECT_EQ(s.fields.back().StorageSize(), c.length + 1) << c.name;  // fixed on the way
  }
  // With no secondary index the smallest result, 4096, remains. The call also fills the empty
  // primary index with the RecordID, so it changes its arguments as ValidateStructure does.
  Structure empty;
  empty.secondaryCount = 0;
  EXPECT_EQ(CalcIndexPageSize(empty.fields, empty.indexes, 0), 4096u);
  EXPECT_EQ(empty.indexes[0].FieldNumber(0), kRecordIdFieldNumber);
  EXPECT_EQ(empty.indexes[0].KeySize(), 5);
}

// Tells changes that matter to the stored data or its rules from those that do not. A new name or
// description is no change, and default texts are compared without regard to case.
TEST(TableAlteration, FieldDescriptorChanged) {
  const TFieldDesc base = [] {
    TFieldDesc f = Field(3, "QTY", kFieldInteger);
    ComputeFieldSize(f);
    SetText(f, kFieldDescDefaultOffset, "current_date");
    return f;
  }();
  // Applies the change to a copy, so every case differs from the same base in one respect.
  const auto with = [&base](std::function<void(TFieldDesc&)> change) {
    TFieldDesc f = base;
    change(f);
    return f;
  };
  struct {
    const char* name;
    TFieldDesc updated;
    bool changed;
  } cases[] = {
      {"same", base, false},
      {"renamed", with([](TFieldDesc& f) { SetText(f, kFieldDescNameOffset, "AMOUNT"); }), false},
      {"new description", with([](TFieldDesc& f) { SetText(f, kFieldDescDescriptionOffset, "x"); }), false},
      {"default in other case",
       with([](TFieldDesc& f) { SetText(f, kFieldDescDefaultOffset, "CURRENT_DATE"); }), false},
      {"other default", with([](TFieldDesc& f) { SetText(f, kFieldDescDefaultOffset, "1"); }), true},
      {"new maximum", with([](TFieldDesc& f) { SetText(f, kFieldDescMaximumOffset, "9"); }), true},
      {"other number", with([](TFieldDesc& f) { SetFieldNumberOf(f, 4); }), true},
      {"other type", with([](TFieldDesc& f) { f.SetType(kFieldWord); }), true},
      {"other size", with([](TFieldDesc& f) { f.SetStorageSize(8); }), true},
      {"other scale", with([](TFieldDesc& f) { f.SetStorageScale(1); }), true},
      {"required", with([](TFieldDesc& f) { f.Bytes()[kFieldDescRequiredOffset] = 1; }), true},
      {"upper case", with([](TFieldDesc& f) { f.Bytes()[kFieldDescCharCaseOffset] = 2; }), true},
      {"compressed", with([](TFieldDesc& f) { f.Bytes()[kFieldDescCompressionOffset] = 1; }), true},
      {"becomes auto-increment", with([](TFieldDesc& f) { f.SetSubtype(kSubtypeAutoInc); }), true},
  };
  for (const auto& c : cases) EXPECT_EQ(FieldDescriptorChanged(base, c.updated), c.changed) << c.name;
  // An auto-increment field that becomes a plain integer keeps its values.
  const TFieldDesc autoInc = with([](TFieldDesc& f) { f.SetSubtype(kSubtypeAutoInc); });
  // The comparison depends on direction: the table above has the plain integer becoming
  // auto-increment as a change, but the way back is none.
  EXPECT_FALSE(FieldDescriptorChanged(autoInc, base));
}

TEST(TableAlteration, IndexDescriptorChanged) {
  Structure current;
  // Run first so that the descriptors are complete; the comparison then works on the sizes and
  // offsets of a checked structure.
  ASSERT_EQ(current.Check(), 0);
  const TIndexDesc& byName = current.indexes[1];
  // Hands copies of ByName and the fields to the caller's change and compares them with the
  // originals, so the calls below do not affect each other.
  const auto changed = [&](std::function<void(TIndexDesc&, std::vector<TFieldDesc>&)> change) {
    TIndexDesc updated = byName;
    std::vector<TFieldDesc> fields = current.fields;
    change(updated, fields);
    return IndexDescriptorChanged(kNames, byName, updated, current.fields, fields);
  };
  EXPECT_FALSE(changed([](TIndexDesc&, std::vector<TFieldDesc>&) {}));
  EXPECT_FALSE(changed([](TIndexDesc& i, std::vector<TFieldDesc>&) { i.SetName("Other"); }));
  // Field 0 is ID, which ByName does not use, so its new size leaves the index as it was. The same
  // kind of edit to NAME, the key field, counts as a change further down.
  EXPECT_FALSE(changed([](TIndexDesc&, std::vector<TFieldDesc>& f) { f[0].SetStorageSize(9); }))
      << "a field that is not a key field";
  EXPECT_TRUE(changed([](TIndexDesc& i, std::vector<TFieldDesc>&) { i.SetFieldDescending(0, true); }));
  EXPECT_TRUE(changed([](TIndexDesc& i, std::vector<TFieldDesc>&) { i.SetCaseInsensitive(true); }));
  EXPECT_TRUE(changed([](TIndexDesc& i, std::vector<TFieldDesc>&) { i.SetCompression(kCompressTrailing); }));
  EXPECT_TRUE(changed([](TIndexDesc& i, std::vector<TFieldDesc>&) { i.SetUnique(false); }));
  EXPECT_TRUE(changed([](TIndexDesc&, std::vector<TFieldDesc>& f) { f[1].Bytes()[kFieldDescCharCaseOffset] = 2; }))
      << "the key field changed";
  EXPECT_TRUE(changed([](TIndexDesc& i, std::vector<TFieldDesc>&) { i.SetFieldNumber(0, 1); }));
  // Removes NAME while the index still refers to number 2. A key field that cannot be found is an
  // error, not a difference.
  EXPECT_EQ(RaisedCode([&] { changed([](TIndexDesc&, std::vector<TFieldDesc>& f) { f.erase(f.begin() + 1); }); }),
            KORVEX_OUTOFRANGE);
}

// Fields get their position as number, 5, 9, 2 becoming 1, 2, 3, and the indexes must follow. The
// text index holds 9 and 2: each must be mapped once from its old number, giving 2 and 3, as a
// second pass would turn the new 2 into 3. The negative numbers of the RecordID and RecordHash
// stay.
TEST(TableAlteration, RenumberFieldsMapsEveryIndex) {
  std::vector<TFieldDesc> fields = {Field(5, "A", kFieldInteger), Field(9, "B", kFieldString, 4),
                                    Field(2, "C", kFieldBlob, 0, kSubtypeMemo)};
  TIndexDescs indexes{};
  indexes[0] = Index("", {9, -1});
  indexes[1] = Index("ByAB", {5, 9, -2});
  indexes[kTextIndexNumber] = Index("", {9, 2});
  RenumberFields(kNames, fields, indexes);
  for (size_t i = 0; i < fields.size(); ++i) EXPECT_EQ(FieldNumberOf(fields[i]), i + 1);
  const auto numbers = [](const TIndexDesc& index) {
    std::vector<int16_t> list;
    // Reads up to the 0 that ends the key, so a leftover number directly behind the expected ones
    // would show up in the comparison.
    for (int i = 0; index.FieldNumber(i) != 0; ++i) list.push_back(index.FieldNumber(i));
    return list;
  };
  EXPECT_EQ(numbers(indexes[0]), (std::vector<int16_t>{2, -1}));
  EXPECT_EQ(numbers(indexes[1]), (std::vector<int16_t>{1, 2, -2}));
  EXPECT_EQ(numbers(indexes[kTextIndexNumber]), (std::vector<int16_t>{2, 3}));

  // After the renumbering the fields have the numbers 1 to 3, so 7 matches none of them and the
  // mapping raises an error instead of keeping the number.
  TIndexDesc stale = Index("Stale", {7});
  EXPECT_EQ(RaisedCode([&] { MapIndexFieldNumbers(kNames, stale, fields); }), KORVEX_OUTOFRANGE);
}

}  // namespace
}  // namespace korvex
