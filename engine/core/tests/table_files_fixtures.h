// The hand-written fixtures of the table files' tests (bytes named by their
// decimal offsets, see ParseFixture) and the scenario that produces them.
#pragma once

#include "engine/core/tests/table_files_test_util.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace korvex::testing {

// A new table ID INTEGER, NAME VARCHAR(10), NOTES MEMO, written once.
inline const char* const kEmptyDataFile = R"(
size 2816
; ---- header ----
@0    01 00 00 00                 ; change counter: one header write
@8    06                          ; version 6
@9    73 93 a8 db 2d 3c 30 72 3c 40 d2 81 4e b5 91 c4  ; MD5 of "GVEDKY_AMW"
@25   00 00 00 00                 ; no free record
@29   01 00 00 00                 ; next record number 1
@45   38 00                       ; record size 56 = 25 + 5 + 12 + 9 rounded up to 8
@47   03 00                       ; field count 3
@49   01 00                       ; BLOB field count 1
@51   00 02 00 00                 ; BLOB block size 512
@59   00 10 00 00                 ; index page size 4096
@63   00 00 00 00 23 cb 23 c1     ; last update: 45000.5 - 693594 = -648593.5
@71   04 54 65 73 74              ; description "Test"
@193  01 00                       ; user major version 1
@195  02 00                       ; user minor version 2
@197  01                          ; header changed when it was written
; ---- descriptor 1 at 512: ID INTEGER ----
@512  01 00                       ; field number 1
@514  02 49 44                    ; name "ID"
@676  06                          ; +164 type 6
@681  04 00                       ; +169 physical size 4
@684  19 00                       ; +172 offset 25
; ---- descriptor 2 at 1280: NAME VARCHAR(10), required, default 'x' ----
@1280 02 00                       ; field number 2
@1282 04 4e 41 4d 45              ; name "NAME"
@1444 01                          ; +164 type 1
@1446 0a 00                       ; +166 declared size 10
@1449 0b 00                       ; +169 physical size 11
@1452 1e 00                       ; +172 offset 30
@1454 01                          ; +174 required
@1658 01 78                       ; +378 default "x"
; ---- descriptor 3 at 2048: NOTES MEMO ----
@2048 03 00                       ; field number 3
@2050 05 4e 4f 54 45 53           ; name "NOTES"
@2111 04 4d 65 6d 6f              ; +63 description "Memo"
@2212 03 16                       ; +164 type 3, +165 subtype 22 (MEMO)
@2217 08 00                       ; +169 physical size 8
@2220 2a 00                       ; +172 offset 42
)";

// The same after appending (1, 'A'), (2, 'BC', a 1000-byte memo) and
// deleting record 1, then one flush.
inline const char* const kTwoAppendsOneDeleteDataFile = R"(
size 2928
@0    02 00 00 00                 ; change counter: second header write
@8    06
@9    73 93 a8 db 2d 3c 30 72 3c 40 d2 81 4e b5 91 c4
@25   01 00 00 00                 ; first free record 1
@29   03 00 00 00                 ; next record number 3
@33   02 00 00 00                 ; last RecordID 2
@41   01 00 00 00                 ; record count 1
@45   38 00
@47   03 00
@49   01 00
@51   00 02 00 00
@55   01 00 00 00                 ; last BLOB revision 1
@59   00 10 00 00
@63   00 00 00 00 23 cb 23 c1
@71   04 54 65 73 74
@193  01 00
@195  02 00
@197  01
@512  01 00
@514  02 49 44
@676  06
@681  04 00
@684  19 00
@1280 02 00
@1282 04 4e 41 4d 45
@1444 01
@1446 0a 00
@1449 0b 00
@1452 1e 00
@1454 01
@1658 01 78
@2048 03 00
@2050 05 4e 4f 54 45 53
@2111 04 4d 65 6d 6f
@2212 03 16
@2217 08 00
@2220 2a 00
; ---- record 1 at 2816: deleted ----
@2816 01                          ; status 1 deleted
@2817 00 00 00 00                 ; next free: none (the chain was empty)
@2821 01 00 00 00                 ; RecordID 1
@2841 01 01 00 00 00              ; +25 ID: has a value, 1
@2846 01 41                       ; +30 NAME: has a value, "A"
; ---- record 2 at 2872 ----
@2872 00                          ; status 0 in use
@2877 02 00 00 00                 ; RecordID 2
@2897 01 02 00 00 00              ; +25 ID 2
@2902 01 42 43                    ; +30 NAME "BC"
@2914 01 01 00 00 00 01 00 00 00  ; +42 NOTES: first block 1, revision 1
)";

// Only a header, which fills one unit of 512 bytes, so block n starts at n * 512. The changed flag
// is at offset 33 here, not at 197 as in the data file.
inline const char* const kEmptyBlobFile = R"(
size 512
@0    01 00 00 00                 ; change counter
@8    06                          ; version 6
@9    73 93 a8 db 2d 3c 30 72 3c 40 d2 81 4e b5 91 c4
@29   01 00 00 00                 ; next block 1
@33   01                          ; header changed when written
)";

// The 1000-byte memo (byte i = i mod 256) in three 512-byte blocks.
inline const char* const kChainedBlobFile = R"(
size 2048
@0    02 00 00 00                 ; change counter: second header write
@8    06
@9    73 93 a8 db 2d 3c 30 72 3c 40 d2 81 4e b5 91 c4
@29   04 00 00 00                 ; next block 4
@33   01
; ---- block 1 at 512 ----
@512  00 00 00 00                 ; previous: none
@516  02 00 00 00                 ; next block 2
@520  ee 01                       ; 494 bytes used
@522  01 00 00 00                 ; revision 1
@526  e8 03 00 00                 ; value size 1000
@530  seq 494 00                  ; bytes 0..493
; ---- block 2 at 1024 ----
@1024 01 00 00 00                 ; previous block 1
@1028 03 00 00 00                 ; next block 3
@1032 ee 01                       ; 494 bytes used
@1042 seq 494 ee                  ; bytes 494..987
; ---- block 3 at 1536 ----
@1536 02 00 00 00                 ; previous block 2
@1544 0c 00                       ; 12 bytes used
@1554 seq 12 dc                   ; bytes 988..999
)";

// 25 bytes of record header and the fields' 5 + 12 + 9 make 51, rounded up to a multiple of 8. It
// has to agree with the item at offset 45 of the data fixtures; record n starts at 2816 + (n - 1)
// * 56.
inline constexpr size_t kRecordSize = 56;

// The cast wraps the index at 256, so each block begins with another byte: 494 gives 0xee and 988
// gives 0xdc, the start values of the sequences in the chained fixture. 1000 bytes fill two blocks
// and leave 12 for a third.
inline std::vector<uint8_t> MemoValue() {
  std::vector<uint8_t> value(1000);
  for (size_t i = 0; i < value.size(); ++i) value[i] = static_cast<uint8_t>(i);
  return value;
}

// The 3 descriptors and the record size let the difference be named by item instead of by bare
// offset. They fit this table only; another layout would get wrong names.
inline std::string DataDiff(const std::string& actual, const std::string& expected) {
  return HexDiff(actual, expected, [](size_t at) { return DataFileOffsetName(at, 3, kRecordSize); });
}
// 512 is the block size stored in the data file's header and has to match it for the offsets to be
// named correctly.
inline std::string BlobDiff(const std::string& actual, const std::string& expected) {
  return HexDiff(actual, expected, [](size_t at) { return BlobFileOffsetName(at, 512); });
}

// Appends a record through the free chain with the ID and NAME given.
inline int32_t AppendRecord(GoldenTable& t, int32_t id, std::string_view name) {
  int32_t number = 0;
  TRecord* record = nullptr;
  // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a function
  // that returns a number.
  EXPECT_TRUE(t.data.TakeRecordSlot(nullptr, number, record));
  // The RecordID is independent of the slot: a record put into a reused slot still gets a new one.
  record->SetRecordID(t.data.NextRecordID());
  uint8_t* bytes = record->Data();
  // Every field starts with a has-value byte. ID has it at 25 and its four bytes at 26 to 29; NAME
  // has it at 30 and its text from 31.
  bytes[25] = 1;
  varnis::platform::EncodeFixed32(bytes + 26, static_cast<uint32_t>(id));
  bytes[30] = 1;
  // At most 10 bytes may be given: the field ends at 41, and a longer name would run into NOTES at
  // 42. No terminator is written here.
  std::memcpy(bytes + 31, name.data(), name.size());
  t.data.ReleaseBuffer(record);
  // Taking a slot does not count the record, so this is done here, just as the delete in
  // TwoAppendsOneDelete lowers the count itself.
  t.data.IncRecordCount();
  // The slot's number, which differs from the ID passed in as soon as a deleted slot is reused.
  return number;
}

// The scenario of kTwoAppendsOneDeleteDataFile and kChainedBlobFile.
inline void TwoAppendsOneDelete(GoldenTable& t) {
  EXPECT_EQ(AppendRecord(t, 1, "A"), 1);
  const int32_t second = AppendRecord(t, 2, "BC");
  EXPECT_EQ(second, 2);
  // 0 says that the field has no blocks yet; WriteValue replaces it with the number of the first
  // block it allocates.
  int32_t firstBlock = 0;
  const int32_t stamp = t.data.NextBlobStamp();
  // Comes before the record is changed, since the record has to store the block number this call
  // returns.
  ASSERT_TRUE(t.blob.WriteValue(nullptr, firstBlock, stamp, MemoValue()));
  TBuffer* buffer = nullptr;
  ASSERT_TRUE(t.data.GetBuffer(nullptr, 0, 2, false, TBufferedFile::kNoDirection, buffer));
  // NOTES at 42: the has-value byte, then the first block at 43 and the stamp at 47. Both are 1
  // here, giving the bytes 01 01 00 00 00 01 00 00 00 of the fixture.
  buffer->Data()[42] = 1;
  varnis::platform::EncodeFixed32(buffer->Data() + 43, static_cast<uint32_t>(firstBlock));
  varnis::platform::EncodeFixed32(buffer->Data() + 47, static_cast<uint32_t>(stamp));
  // The bytes were changed directly through Data(), so the buffer is marked by hand for the flush
  // to write it.
  buffer->Dirty = true;
  t.data.ReleaseBuffer(buffer);
  // Deleted last and into an empty chain, so record 1 becomes the head with link 0. Its field
  // values stay in the slot, and the fixture expects them there.
  ASSERT_TRUE(t.data.FreeRecordSlot(nullptr, 1));
  // Two appends and one delete leave the record count at 1, while the next record number stays 3.
  t.data.DecRecordCount();
  // One flush for the whole scenario: creating the table wrote the header once, this is the second
  // time, and the fixtures expect a change counter of 2. Another flush with changes in between
  // would break the comparison.
  t.FlushAll();
}

}  // namespace korvex::testing
