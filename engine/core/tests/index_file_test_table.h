// The table around an index file in its tests: field descriptors as a data
// file would have them (1 ID INTEGER, 2 Name VARCHAR(20), 3 Notes MEMO), the
// index page size, the table's cipher and its changed flag; and an engine
// object of its own, started with the default signature.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/engine.h"
#include "engine/core/field_descriptors.h"
#include "engine/core/file_registry.h"
#include "engine/core/index_file.h"
#include "engine/core/tests/table_files_test_util.h"
#include "engine/support/field_types.h"
#include "engine/support/md5.h"
#include "platform/core/byte_codec.h"

namespace korvex::testing {

// Bytes written as pairs of hex digits, blanks between them ignored.
inline std::vector<uint8_t> HexBytes(std::string_view hex) {
  std::vector<uint8_t> bytes;
  std::string digits;
  for (const char c : hex)
    if (c != ' ') digits.push_back(c);
  if (digits.size() % 2 != 0) throw std::invalid_argument("odd hex digits");
  for (size_t i = 0; i < digits.size(); i += 2)
    bytes.push_back(static_cast<uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
  return bytes;
}

// ---- Naming offsets of the index file for the hex diff ----------------------------

inline constexpr NamedRange kIndexHeaderItems[] = {
    {0, 4, "change counter"},         {4, 4, "reserved"},         {8, 1, "version"},
    {9, 16, "signature digest"},      {25, 4, "first free page"}, {29, 4, "next page number"},
    {33, 1, "secondary index count"}, {34, 128, "root pages"},    {162, 128, "parameter pages"},
    {290, 1, "header changed flag"},
};
inline constexpr NamedRange kIndexDescItems[] = {
    {0, 61, "name"},
    {61, 2, "key size"},
    {126, 1, "descending"},
    {127, 1, "case-insensitive"},
    {128, 1, "unique"},
    {129, 1, "compression"},
    {130, 1, "key field count"},
    {131, 128, "descending flags"},
    {259, 256, "key field numbers"},
    {515, 1, "no key statistics"},
};
inline constexpr NamedRange kPageHeaderItems[] = {
    {0, 1, "page type"}, {1, 2, "entry count"},   {3, 4, "previous page"},
    {7, 4, "next page"}, {11, 2, "encoded size"},
};

// The item of a page image at the offset.
inline std::string PageOffsetName(size_t offset) {
  if (offset < 13) return NameIn(kPageHeaderItems, std::size(kPageHeaderItems), offset, "");
  return "entries +" + std::to_string(offset - 13);
}

inline std::string IndexFileOffsetName(size_t offset, size_t pageSize) {
  if (offset < 512)
    return "header " + NameIn(kIndexHeaderItems, std::size(kIndexHeaderItems), offset, "reserved");
  if (offset < 25088)
    return "descriptor " + std::to_string((offset - 512) / 768) + " " +
           NameIn(kIndexDescItems, std::size(kIndexDescItems), (offset - 512) % 768, "reserved");
  return "page " + std::to_string((offset - 25088) / pageSize + 1) + " " +
         PageOffsetName((offset - 25088) % pageSize);
}

class FakeIndexTable : public IndexFileOwner {
 public:
  // Fields 1 "ID" INTEGER, 2 "Name" VARCHAR(20), 3 "Notes" MEMO.
  explicit FakeIndexTable(TDataEngine& engine) : engine_(engine) {
    fields.push_back(MakeField(1, "ID", kFieldInteger, kSubtypeNone, 0, 4, 25));
    fields.push_back(MakeField(2, "Name", kFieldString, kSubtypeNone, 20, 21, 30));
    fields.push_back(MakeField(3, "Notes", kFieldBlob, kSubtypeMemo, 0, 8, 52));
  }

  bool InTransaction() const override { return false; }
  bool WrittenSinceOpen() const override { return written; }
  void MarkWritten() override { written = true; }
  bool ForceBufferFlush() const override { return forceFlush; }
  std::string TableName() const override { return "customer"; }
  std::string DatabaseName() const override { return "testdb"; }

  bool IsEncrypted() const override { return password_ != nullptr; }
  void EncryptBuffer(void* buffer, size_t length) override { password_->Encrypt(buffer, length); }
  void DecryptBuffer(void* buffer, size_t length) override { password_->Decrypt(buffer, length); }
  uint32_t IndexPageSize() const override { return pageSize; }
  const TFieldDesc* FieldDescByNumber(int32_t number) const override {
    for (const TFieldDesc& field : fields)
      if (static_cast<int16_t>(varnis::platform::DecodeFixed16(field.Bytes().data())) == number)
        return &field;
    return nullptr;
  }
  void MarkChanged() override { changed = true; }
  // The index file never checks the password; the data file's open does.
  void CheckPassword(const TMD5Digest&) override {}

  // The table is encrypted with the password from now on.
  void SetPassword(std::string_view password) {
    password_ = std::make_unique<TTablePassword>(engine_, password);
  }

  std::vector<TFieldDesc> fields;
  uint32_t pageSize = 1024;
  bool written = false;
  bool forceFlush = false;
  bool changed = false;

 private:
  TDataEngine& engine_;
  std::unique_ptr<TTablePassword> password_;
};

// A started engine object of its own (limits set, default signature).
class StartedEngine {
 public:
  StartedEngine() { engine.Startup("korvex.lck", TServerSettings{}); }
  ~StartedEngine() { engine.Shutdown(); }
  TDataEngine engine;
};

}  // namespace korvex::testing
