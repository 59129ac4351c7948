// Helpers of the table files' tests: a fake shared table, the hand-written
// hex fixtures and their parser, the hex diff that names the first differing
// field, and the three-field table the fixtures describe.
#pragma once

#include "engine/core/blob_file.h"
#include "engine/core/data_file.h"
#include "engine/core/engine.h"
#include "engine/core/file_registry.h"
#include "engine/core/table_file_owner.h"
#include "engine/core/tests/engine_file_test_util.h"
#include "engine/support/engine_error.h"
#include "engine/support/field_types.h"
#include "platform/core/byte_codec.h"
#include "platform/core/clock.h"
#include "platform/testing/test_env.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace korvex::testing {

// The shared table as the files see it: passwords it knows, the cipher of
// the one that opened the table, flags.
class FakeTableOwner : public TableFileOwner {
 public:
  explicit FakeTableOwner(TDataEngine& engine) : engine_(engine) {}

  bool InTransaction() const override { return false; }
  bool WrittenSinceOpen() const override { return written; }
  void MarkWritten() override { written = true; }
  bool ForceBufferFlush() const override { return forceFlush; }
  std::string TableName() const override { return "golden"; }
  std::string DatabaseName() const override { return "testdb"; }

  void CheckPassword(const TMD5Digest& checkValue) override {
    for (auto& password : passwords_)
      if (password->CheckValue() == checkValue) {
        current_ = password.get();
        return;
      }
    RaiseError(KORVEX_NOTSUFFTABLERIGHTS, {.database = DatabaseName(), .table = TableName()});
  }
  void EncryptBuffer(void* buffer, size_t length) override { Current().Encrypt(buffer, length); }
  void DecryptBuffer(void* buffer, size_t length) override { Current().Decrypt(buffer, length); }
  bool IsEncrypted() const override { return data != nullptr && data->IsEncrypted(); }
  void MarkChanged() override { ++changedMarks; }

  // Makes the password known; with `use` it is the table's password at once
  // (a table being created).
  TTablePassword& AddPassword(std::string_view text, bool use) {
    passwords_.push_back(std::make_unique<TTablePassword>(engine_, text));
    if (use) current_ = passwords_.back().get();
    return *passwords_.back();
  }

  TDataFile* data = nullptr;
  bool written = false;
  bool forceFlush = false;
  int changedMarks = 0;

 private:
  TTablePassword& Current() {
    if (current_ == nullptr) throw std::logic_error("no table password");
    return *current_;
  }

  TDataEngine& engine_;
  std::vector<std::unique_ptr<TTablePassword>> passwords_;
  TTablePassword* current_ = nullptr;
};

// ---- Fixtures -----------------------------------------------------------------
// A fixture is text, one item a line:
//   size N                    the file's length; every byte not named is 0
//   @OFFSET hh hh ...         bytes from OFFSET on (decimal offset)
//   @OFFSET fill COUNT hh     COUNT times the byte hh
//   @OFFSET seq COUNT hh      COUNT bytes hh, hh+1, ... (modulo 256)
// and "; ..." comments anywhere.
inline std::string ParseFixture(const std::string& text) {
  std::string bytes;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (const size_t comment = line.find(';'); comment != std::string::npos) line.resize(comment);
    std::istringstream items(line);
    std::string word;
    if (!(items >> word)) continue;
    if (word == "size") {
      size_t size = 0;
      items >> size;
      bytes.assign(size, '\0');
      continue;
    }
    if (word[0] != '@') throw std::runtime_error("fixture line: " + line);
    size_t at = std::stoul(word.substr(1));
    const auto put = [&](unsigned value) {
      if (at >= bytes.size()) throw std::runtime_error("fixture byte beyond size: " + line);
      bytes[at++] = static_cast<char>(value & 0xFF);
    };
    std::string first;
    if (!(items >> first)) continue;
    if (first == "fill" || first == "seq") {
      size_t count = 0;
      std::string hex;
      items >> count >> hex;
      const unsigned start = std::stoul(hex, nullptr, 16);
      for (size_t i = 0; i < count; ++i) put(first == "fill" ? start : start + i);
      continue;
    }
    put(std::stoul(first, nullptr, 16));
    while (items >> word) put(std::stoul(word, nullptr, 16));
  }
  return bytes;
}

// ---- Naming offsets for the hex diff -------------------------------------------

struct NamedRange {
  size_t offset;
  size_t width;
  const char* name;
};

inline std::string NameIn(const NamedRange* table, size_t count, size_t offset,
                          const char* fallback) {
  for (size_t i = 0; i < count; ++i)
    if (offset >= table[i].offset && offset < table[i].offset + table[i].width)
      return table[i].name;
  return fallback;
}

inline constexpr NamedRange kDataHeaderItems[] = {
    {0, 4, "change counter"},      {4, 4, "reserved"},          {8, 1, "version"},
    {9, 16, "signature digest"},   {25, 4, "first free record"}, {29, 4, "next record number"},
    {33, 4, "last RecordID"},      {37, 4, "last autoinc"},     {41, 4, "record count"},
    {45, 2, "record size"},        {47, 2, "field count"},      {49, 2, "BLOB field count"},
    {51, 4, "BLOB block size"},    {55, 4, "BLOB revision"},    {59, 4, "index page size"},
    {63, 8, "last update"},        {71, 101, "description"},    {172, 1, "encrypted"},
    {173, 16, "password check"},   {189, 4, "locale"},          {193, 2, "user major version"},
    {195, 2, "user minor version"}, {197, 1, "header changed flag"},
};
inline constexpr NamedRange kFieldDescItems[] = {
    {0, 2, "number"},         {2, 61, "name"},          {63, 101, "description"},
    {164, 1, "type"},         {165, 1, "subtype"},      {166, 2, "declared size"},
    {168, 1, "decimals"},     {169, 2, "physical size"}, {171, 1, "scale"},
    {172, 2, "offset"},       {174, 1, "required"},     {175, 1, "character case"},
    {176, 101, "minimum"},    {277, 101, "maximum"},    {378, 101, "default"},
    {479, 1, "compression"},  {480, 1, "calculated"},
};
inline constexpr NamedRange kRecordItems[] = {
    {0, 1, "status"}, {1, 4, "next free / own number"}, {5, 4, "RecordID"}, {9, 16, "RecordHash"},
};
inline constexpr NamedRange kBlobHeaderItems[] = {
    {0, 4, "change counter"},    {4, 4, "reserved"},          {8, 1, "version"},
    {9, 16, "signature digest"}, {25, 4, "first free block"}, {29, 4, "next block number"},
    {33, 1, "header changed flag"},
};
inline constexpr NamedRange kBlockItems[] = {
    {0, 4, "previous block"}, {4, 4, "next block"}, {8, 2, "used bytes"},
    {10, 4, "stamp"},         {14, 4, "value size"},
};

inline std::string DataFileOffsetName(size_t offset, size_t fieldCount, size_t recordSize) {
  constexpr size_t n = std::size(kDataHeaderItems);
  if (offset < 512) return "header " + NameIn(kDataHeaderItems, n, offset, "reserved");
  const size_t headerSize = 512 + 768 * fieldCount;
  if (offset < headerSize) {
    const size_t field = (offset - 512) / 768 + 1;
    return "descriptor " + std::to_string(field) + " " +
           NameIn(kFieldDescItems, std::size(kFieldDescItems), (offset - 512) % 768, "reserved");
  }
  const size_t record = (offset - headerSize) / recordSize + 1;
  const size_t within = (offset - headerSize) % recordSize;
  return "record " + std::to_string(record) + " " +
         NameIn(kRecordItems, std::size(kRecordItems), within,
                ("field area +" + std::to_string(within)).c_str());
}

inline std::string BlobFileOffsetName(size_t offset, size_t blockSize) {
  if (offset < 512)
    return "header " + NameIn(kBlobHeaderItems, std::size(kBlobHeaderItems), offset, "reserved");
  const size_t block = (offset - 512) / blockSize + 1;
  const size_t within = (offset - 512) % blockSize;
  return "block " + std::to_string(block) + " " +
         NameIn(kBlockItems, std::size(kBlockItems), within, "data area");
}

// "" when equal; else the first differing offset with its field's name and
// both bytes, or the difference in length.
template <typename Namer>
std::string HexDiff(const std::string& actual, const std::string& expected, Namer&& name) {
  const size_t common = std::min(actual.size(), expected.size());
  for (size_t i = 0; i < common; ++i)
    if (actual[i] != expected[i]) {
      char bytes[64];
      std::snprintf(bytes, sizeof bytes, ": expected %02x, got %02x",
                    static_cast<unsigned char>(expected[i]), static_cast<unsigned char>(actual[i]));
      return "offset " + std::to_string(i) + " (" + name(i) + ")" + bytes;
    }
  if (actual.size() != expected.size())
    return "length " + std::to_string(actual.size()) + ", expected " +
           std::to_string(expected.size());
  return {};
}

// ---- The three-field table of the fixtures ----------------------------------------
//   1 ID     INTEGER          offset 25, size 4
//   2 NAME   VARCHAR(10)      offset 30, size 11, required, default 'x'
//   3 NOTES  MEMO             offset 42, size 8, description "Memo"
// record size 56, BLOB block size 512, index page size 4096, description
// "Test", user version 1.2, written at 2023-03-15 12:00 (45000.5).
inline constexpr double kGoldenClock = 45000.5;

inline TFieldDesc MakeField(int16_t number, std::string_view name, uint8_t type, uint8_t subtype,
                            uint16_t declared, uint16_t size, uint16_t offset) {
  TFieldDesc desc;
  auto bytes = desc.Bytes();
  varnis::platform::EncodeFixed16(&bytes[kFieldDescNumberOffset], static_cast<uint16_t>(number));
  EncodeShortText(&bytes[kFieldDescNameOffset], 60, name);
  desc.SetType(type);
  desc.SetSubtype(subtype);
  desc.SetDeclaredSize(declared);
  desc.SetStorageSize(size);
  varnis::platform::EncodeFixed16(&bytes[kFieldDescRecordOffsetOffset], offset);
  return desc;
}

inline std::vector<TFieldDesc> GoldenFields() {
  std::vector<TFieldDesc> fields;
  fields.push_back(MakeField(1, "ID", kFieldInteger, 0, 0, 4, 25));
  TFieldDesc name = MakeField(2, "NAME", kFieldString, 0, 10, 11, 30);
  name.Bytes()[kFieldDescRequiredOffset] = 1;
  EncodeShortText(&name.Bytes()[kFieldDescDefaultOffset], 100, "x");
  fields.push_back(name);
  TFieldDesc notes = MakeField(3, "NOTES", kFieldBlob, kSubtypeMemo, 0, 8, 42);
  EncodeShortText(&notes.Bytes()[kFieldDescDescriptionOffset], 100, "Memo");
  fields.push_back(notes);
  return fields;
}

inline TTableOptions GoldenOptions() {
  TTableOptions options;
  options.UserMajorVersion = 1;
  options.UserMinorVersion = 2;
  options.Description = "Test";
  options.IndexPageSize = 4096;
  options.BlobBlockSize = 512;
  return options;
}

// A table's data and BLOB file on one owner, named <dir>/golden.dat/.blb.
struct GoldenTable {
  GoldenTable(TDataEngine& engine, const std::string& dir)
      : owner(engine), data(files, owner, engine), blob(files, owner, engine),
        dataPath(dir + "/golden.dat"), blobPath(dir + "/golden.blb") {
    owner.data = &data;
    data.SetFileName(dataPath);
    blob.SetFileName(blobPath);
  }

  // Creates both files as table creation does; with a password the table is
  // encrypted with it.
  void Create(std::string_view password = {}) {
    TTableOptions options = GoldenOptions();
    if (!password.empty()) {
      options.Encrypted = true;
      options.PasswordCheck = owner.AddPassword(password, true).CheckValue();
    }
    data.CreateNew();
    data.SetTableOptions(options);
    const std::vector<TFieldDesc> fields = GoldenFields();
    data.SetFieldDescriptors(fields);
    data.WriteHeader(true);
    data.WriteFieldDescriptors();
    data.ResetCache();
    blob.SetBlockSize(data.GetBlobBlockSize());
    blob.CreateNew();
    blob.WriteHeader(true);
    blob.ResetCache();
  }

  void Open() {
    data.Open();
    blob.SetBlockSize(data.GetBlobBlockSize());
    blob.Open();
  }

  // The table's flush: dirty units, headers, descriptors.
  void FlushAll() {
    data.Flush(false);
    data.WriteHeader(false);
    data.WriteFieldDescriptors();
    blob.Flush(false);
    blob.WriteHeader(false);
  }

  void Close() {
    data.Close();
    blob.Close();
  }

  TFileRegistry files;
  FakeTableOwner owner;
  TDataFile data;
  TBlobFile blob;
  std::string dataPath;
  std::string blobPath;
};

// Sets the fixed clock for a scope.
class FixedClockScope {
 public:
  explicit FixedClockScope(double now) : clock_(now) { varnis::platform::SetClock(&clock_); }
  ~FixedClockScope() { varnis::platform::SetClock(nullptr); }
  FixedClockScope(const FixedClockScope&) = delete;
  FixedClockScope& operator=(const FixedClockScope&) = delete;

 private:
  varnis::platform::FixedClock clock_;
};

// Runs `body` in a second process on the table in `path`; true when it
// returned true without raising.
inline bool InSecondProcess(const std::string& path, const std::function<bool(GoldenTable&)>& body) {
  ChildProcess child([&](const ChildProcess::Channel& channel) {
    TDataEngine own;
    own.Startup("korvex.lck", TServerSettings{});
    bool good = false;
    try {
      GoldenTable t(own, path);
      t.Open();
      good = body(t);
      t.FlushAll();
      t.Close();
    } catch (...) {
    }
    channel.Send(good ? 'o' : 'f');
  });
  return child.Receive() == 'o';
}

// The fixture of the table files' tests: a started engine, the fixed clock
// of the fixtures and a folder for the files.
class TableFilesTest : public ::testing::Test {
 protected:
  void SetUp() override { engine.Startup("korvex.lck", TServerSettings{}); }
  void TearDown() override { engine.Shutdown(); }

  TDataEngine engine;
  FixedClockScope clock{kGoldenClock};
  varnis::testing::TempDir dir;
};

}  // namespace korvex::testing
