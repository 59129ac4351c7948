// The table around an index file in its tests: field descriptors as a data
// file would have them, the index page size, the table's cipher and its
// changed flag; and a fixed engine object started with the default
// signature.
#pragma once

#include "engine/core/engine.h"
#include "engine/core/field_descriptors.h"
#include "engine/core/file_registry.h"
#include "engine/core/index_file.h"
#include "engine/support/field_types.h"
#include "engine/support/md5.h"
#include "platform/core/byte_codec.h"

#include <memory>
#include <string>
#include <vector>

namespace korvex::testing {

inline TFieldDesc MakeField(int16_t number, std::string_view name, uint8_t type, uint8_t subtype,
                            uint16_t declaredSize) {
  TFieldDesc desc;
  varnis::platform::EncodeFixed16(desc.Bytes().data() + kFieldDescNumberOffset, static_cast<uint16_t>(number));
  EncodeShortText(desc.Bytes().data() + kFieldDescNameOffset, 60, name);
  desc.SetType(type);
  desc.SetSubtype(subtype);
  desc.SetDeclaredSize(declaredSize);
  ComputeFieldSize(desc);
  return desc;
}

class FakeIndexTable : public IndexFileOwner {
 public:
  // Fields 1 "ID" INTEGER, 2 "Name" VARCHAR(20), 3 "Notes" MEMO.
  explicit FakeIndexTable(TDataEngine& engine) : engine_(engine) {
    fields.push_back(MakeField(1, "ID", kFieldInteger, kSubtypeNone, 0));
    fields.push_back(MakeField(2, "Name", kFieldString, kSubtypeNone, 20));
    fields.push_back(MakeField(3, "Notes", kFieldBlob, kSubtypeMemo, 0));
  }

  bool InTransaction() const override { return false; }
  bool WrittenSinceOpen() const override { return written; }
  void MarkWritten() override { written = true; }
  bool ForceBufferFlush() const override { return forceFlush; }
  std::string TableName() const override { return "customer"; }
  std::string DatabaseName() const override { return "testdb"; }

  bool IsEncrypted() const override { return cipher_ != nullptr; }
  void EncryptBuffer(void* buffer, size_t length) override { engine_.EncryptBuffer(*cipher_, buffer, length); }
  void DecryptBuffer(void* buffer, size_t length) override { engine_.DecryptBuffer(*cipher_, buffer, length); }
  uint32_t IndexPageSize() const override { return pageSize; }
  const TFieldDesc* FieldDescByNumber(int32_t number) const override {
    for (const TFieldDesc& field : fields)
      if (static_cast<int16_t>(varnis::platform::DecodeFixed16(field.Bytes().data())) == number) return &field;
    return nullptr;
  }
  void MarkTableChanged() override { changed = true; }

  // Encrypts the table with the password's digest as the cipher key.
  void SetPassword(std::string_view password) {
    const TMD5Digest digest = MD5DigestOfString(password);
    cipher_ = std::make_unique<TCipherContext>(engine_.CryptoInit(digest.data(), static_cast<int>(digest.size())));
  }

  std::vector<TFieldDesc> fields;
  uint32_t pageSize = 1024;
  bool written = false;
  bool forceFlush = false;
  bool changed = false;

 private:
  TDataEngine& engine_;
  std::unique_ptr<TCipherContext> cipher_;
};

// A started engine object of its own (limits set, default signature).
class StartedEngine {
 public:
  StartedEngine() { engine.Startup("korvex.lck", TServerSettings{}); }
  ~StartedEngine() { engine.Shutdown(); }
  TDataEngine engine;
};

}  // namespace korvex::testing
