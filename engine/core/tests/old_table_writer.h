// A writer of the engine's old table layouts (versions "1.00" to "3.00"):
// data header and field descriptors, records, the index header with its
// descriptors (and the text-index parameters of "3.00"), and BLOB blocks.
// Tests write its bytes into a folder and upgrade them to the current
// version.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/support/bcd.h"
#include "engine/support/field_types.h"
#include "platform/core/byte_codec.h"

namespace korvex::testing {

// The version bytes of the old layouts and the locale of the written table.
inline constexpr uint8_t k100 = 0, k108 = 3, k200 = 4, k300 = 5;
inline constexpr uint32_t kGerman = 1031;

// A row of the written table: ID (auto-increment), NAME, PRICE (BCD), a
// field named RecordID, the memo NOTES, the BLOB DATA, STAMP and DUE.
struct OldRow {
  uint8_t status;  // 0 in use, 1 deleted
  int32_t recordId;
  int32_t id;  // auto-increment
  std::string name;
  int64_t cents;
  int32_t reserved;  // the field named RecordID
  std::string notes;
  std::string data;
};

inline std::vector<OldRow> Rows() {
  std::string longNotes;
  while (longNotes.size() < 200) longNotes += "spring tide ";
  longNotes.resize(200);
  return {{0, 1, 10, "delta", 1250, 7, longNotes, "\x01\x02\x03"},
          {0, 2, 11, "Alpha", 375, 8, "short", ""},
          {1, 3, 12, "gone", 1, 9, "", ""},
          {0, 4, 13, "charlie", 10000, 9, "", std::string(90, 'z')}};
}

class OldTableWriter {
 public:
  // A block size that is no multiple of 8 makes the upgrade lay the BLOB
  // values out anew; any other keeps the blocks.
  OldTableWriter(uint8_t version, uint32_t blockSize) : v_(version), blockSize_(blockSize) {}

  void Write(const std::vector<OldRow>& rows) {
    descSize_ = v_ >= k108 ? 768 : 265;
    const size_t blobBytes = v_ >= k200 ? 8 : 4;
    const size_t bcdBytes = v_ >= k300 ? 34 : 8;
    // Old record: 9 head bytes, then the fields with a gap of two bytes
    // after the auto-increment value.
    idAt_ = 9;
    nameAt_ = 15;
    priceAt_ = nameAt_ + 22;
    reservedAt_ = priceAt_ + 1 + bcdBytes;
    notesAt_ = reservedAt_ + 5;
    dataAt_ = notesAt_ + 1 + blobBytes;
    stampAt_ = dataAt_ + 1 + blobBytes;
    dueAt_ = stampAt_ + 9;
    recordSize_ = dueAt_ + 5 + 3;

    // BLOB file first: the records point into it.
    blob_.assign(512, '\0');
    std::vector<std::array<uint32_t, 2>> refs;  // first block per BLOB field
    for (const OldRow& row : rows) refs.push_back({AddBlob(row.notes, Id(refs.size() + 1, 1)),
                                                   AddBlob(row.data, Id(refs.size() + 1, 2))});
    blob_[8] = static_cast<char>(v_);
    Put32(blob_, 13, Link(blockCount_ + 1));

    data_.assign(127, '\0');
    Put32(data_, 0, 7);
    Put32(data_, 4, blockSize_);
    data_[8] = static_cast<char>(v_);
    Put32(data_, 9, 3);  // the deleted record
    Put32(data_, 13, static_cast<uint32_t>(rows.size() + 1));
    Put32(data_, 17, static_cast<uint32_t>(rows.size()));
    Put16(data_, 21, recordSize_);
    Put16(data_, 23, 8);
    Put16(data_, 25, 2);
    varnis::platform::EncodeFixed64(Bytes(data_, 27), 0x40E5F8A000000000ULL);
    Text(data_, 35, "Old stock");
    Put16(data_, 103, kGerman & 0xFFFF);
    Put16(data_, 107, 3);
    Put16(data_, 109, 1);
    if (v_ >= k200) Put32(data_, 112, static_cast<uint32_t>(2 * rows.size()));
    const bool oldTexts = v_ < k300;
    Field(1, "ID", kFieldInteger, kSubtypeAutoInc, 0, 0, idAt_, "");
    Field(2, "NAME", kFieldString, 0, 20, 0, nameAt_, "");
    Field(3, "PRICE", kFieldBcd, 0, 0, 2, priceAt_, "");
    Field(4, "RecordID", kFieldInteger, 0, 0, 0, reservedAt_, "");
    Field(5, "NOTES", kFieldBlob, kSubtypeMemo, 0, 0, notesAt_, "");
    Field(6, "DATA", kFieldBlob, 7, 0, 0, dataAt_, "");
    Field(7, "STAMP", kFieldTimestamp, 0, 0, 0, stampAt_, oldTexts ? "NOW" : "CURRENT_TIMESTAMP");
    Field(8, "DUE", kFieldDate, 0, 0, 0, dueAt_, oldTexts ? "05.03.2024" : "2024-03-05");
    for (size_t i = 0; i < rows.size(); ++i) Record(rows[i], refs[i], blobBytes);

    WriteIndex();
  }

  std::string data_, index_, blob_;

 private:
  static uint8_t* Bytes(std::string& s, size_t at) { return reinterpret_cast<uint8_t*>(s.data()) + at; }
  static void Put16(std::string& s, size_t at, uint32_t value) {
    varnis::platform::EncodeFixed16(Bytes(s, at), static_cast<uint16_t>(value));
  }
  static void Put32(std::string& s, size_t at, uint32_t value) {
    varnis::platform::EncodeFixed32(Bytes(s, at), value);
  }
  static void Text(std::string& s, size_t at, const std::string& text) {
    s[at] = static_cast<char>(text.size());
    s.replace(at + 1, text.size(), text);
  }
  static uint32_t Id(size_t record, uint32_t k) { return static_cast<uint32_t>((record - 1) * 2 + k); }

  // A block number as the version links blocks: a byte offset before 3.00.
  uint32_t Link(uint32_t block) const { return v_ < k300 && block != 0 ? 512 + (block - 1) * blockSize_ : block; }

  uint32_t AddBlob(const std::string& value, uint32_t id) {
    if (value.empty()) return 0;
    const uint32_t area = blockSize_ - 18;
    const uint32_t blocks = static_cast<uint32_t>((value.size() + area - 1) / area);
    const uint32_t first = blockCount_ + 1;
    for (uint32_t i = 0; i < blocks; ++i) {
      std::string block(blockSize_, '\0');
      const uint32_t number = first + i;
      Put32(block, 0, i == 0 ? 0 : Link(number - 1));
      Put32(block, 4, i + 1 == blocks ? 0 : Link(number + 1));
      const std::string part = value.substr(i * area, area);
      Put16(block, 8, static_cast<uint32_t>(part.size()));
      if (i == 0) {
        if (v_ >= k200) Put32(block, 10, id);
        Put32(block, 14, static_cast<uint32_t>(value.size()));
      }
      block.replace(18, part.size(), part);
      blob_ += block;
    }
    blockCount_ += blocks;
    return first;
  }

  void Field(int16_t number, const std::string& name, uint8_t type, uint8_t subtype, uint8_t length,
             uint8_t scale, uint16_t offset, const std::string& defaultText) {
    std::string d(descSize_, '\0');
    const bool wide = descSize_ == 768;
    Put16(d, 0, static_cast<uint16_t>(number));
    Text(d, 2, name);
    Text(d, 33, "about " + name);
    d[84] = static_cast<char>(type);
    d[85] = static_cast<char>(subtype);
    d[86] = static_cast<char>(length);
    d[87] = static_cast<char>(scale);
    if (wide) d[89] = static_cast<char>(scale);
    Put16(d, wide ? 90 : 88, offset);
    d[wide ? 92 : 90] = number == 2 ? 1 : 0;
    if (v_ >= k200 && number == 2) d[93] = 2;
    Text(d, wide ? 196 : 194, defaultText);
    data_ += d;
  }

  void Record(const OldRow& row, const std::array<uint32_t, 2>& refs, size_t blobBytes) {
    std::string r(recordSize_, '\0');
    r[0] = static_cast<char>(row.status);
    Put32(r, 5, static_cast<uint32_t>(row.recordId));
    Put32(r, idAt_, static_cast<uint32_t>(row.id));
    r[nameAt_] = 1;
    r.replace(nameAt_ + 1, row.name.size(), row.name);
    r[priceAt_] = 1;
    if (v_ >= k300) {
      CurrencyToBCD(2, Bytes(r, priceAt_ + 1), row.cents * 100);
    } else {
      // The value's digits followed by one digit counting the decimals.
      varnis::platform::EncodeFixed64(Bytes(r, priceAt_ + 1), static_cast<uint64_t>(row.cents * 10 + 2));
    }
    r[reservedAt_] = 1;
    Put32(r, reservedAt_ + 1, static_cast<uint32_t>(row.reserved));
    const size_t at[] = {notesAt_, dataAt_};
    for (int k = 0; k < 2; ++k) {
      if (refs[k] == 0) continue;
      r[at[k]] = 1;
      Put32(r, at[k] + 1, Link(refs[k]));
      if (blobBytes == 8) Put32(r, at[k] + 5, Id(static_cast<size_t>(row.recordId), k + 1));
    }
    data_ += r;
  }

  void WriteIndex() {
    const bool wide = v_ >= k108;
    const size_t size = wide ? 4096 : 2560;
    const size_t descSize = wide ? 120 : 76;
    index_.assign(size, '\0');
    Put32(index_, 0, 5);
    index_[8] = static_cast<char>(v_);
    index_[13] = 2;
    struct Def {
      std::string name;
      uint16_t keySize;
      bool descending, caseInsensitive, unique;
      int16_t field;
    };
    const Def defs[] = {{"", 5, false, false, true, 1},
                        {"ByName", 26, false, true, false, 2},
                        {"ByPrice", 13, true, false, false, 3}};
    for (size_t i = 0; i < 3; ++i) {
      const size_t at = 14 + i * descSize;
      const Def& def = defs[i];
      Text(index_, at, def.name);
      if (wide)
        Put16(index_, at + 31, def.keySize);
      else
        index_[at + 31] = static_cast<char>(def.keySize);
      const size_t flags = wide ? 33 : 32;
      index_[at + flags] = def.descending;
      index_[at + flags + 1] = def.caseInsensitive;
      index_[at + flags + 2] = def.unique;
      index_[at + (wide ? 37 : 35)] = 1;
      Put16(index_, at + (wide ? 54 : 36), static_cast<uint16_t>(def.field));
    }
    if (v_ == k300) {
      index_[3891] = 1;
      Put16(index_, 3908, 2);
      WriteTextParams();
    }
  }

  // The text-index parameters of a "3.00" table: 500 stop words, the space
  // characters " " and the include characters "_" as a run of values
  // (i32 count; i32 length and bytes per word and per character set) on
  // parameter pages, a value never crossing a page's end. The chain runs
  // over pages 3 and then 1, so its links must be renumbered.
  void WriteTextParams() {
    std::vector<std::string> values;
    const auto length = [](size_t n) {
      std::string bytes(4, '\0');
      varnis::platform::EncodeFixed32(Bytes(bytes, 0), static_cast<uint32_t>(n));
      return bytes;
    };
    values.push_back(length(500));
    for (int i = 0; i < 500; ++i) {
      const std::string word = "word" + std::to_string(1000 + i);
      values.push_back(length(word.size()));
      values.push_back(word);
    }
    for (const std::string set : {" ", "_"}) {
      values.push_back(length(set.size()));
      values.push_back(set);
    }
    constexpr size_t kPage = 4096;
    constexpr size_t kHead = 13;
    std::vector<std::string> pages(1, std::string(kHead, '\0'));
    for (const std::string& value : values) {
      if (pages.back().size() + value.size() > kPage) pages.emplace_back(kHead, '\0');
      pages.back() += value;
    }
    ASSERT_EQ(pages.size(), 2u);
    const uint32_t numbers[] = {3, 1};
    index_.resize(4 * kPage, '\0');
    for (size_t k = 0; k < pages.size(); ++k) {
      std::string page = pages[k];
      page.resize(kPage, '\0');
      page[0] = 4;
      Put32(page, 7, k + 1 < pages.size() ? numbers[k + 1] : 0);
      index_.replace(numbers[k] * kPage, kPage, page);
    }
    Put32(index_, 3950, numbers[0]);
  }

  uint8_t v_;
  uint32_t blockSize_;
  size_t descSize_ = 0;
  uint16_t idAt_ = 0, nameAt_ = 0, priceAt_ = 0, reservedAt_ = 0, notesAt_ = 0, dataAt_ = 0, stampAt_ = 0,
           dueAt_ = 0, recordSize_ = 0;
  uint32_t blockCount_ = 0;
};

}  // namespace korvex::testing
