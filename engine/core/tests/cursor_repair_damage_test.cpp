// Seeded damage over whole tables: bits, bytes and 32-bit words of the data,
// index and BLOB files of three tables (plain memos, compressed memos,
// encrypted) are damaged, and each table is then verified, read, repaired,
// verified again and read again. Every case must end in one of three
// states, and never stop the process:
// - harmless: the verification finds nothing and the table reads whole;
// - found and repaired: the verification finds the damage, the repair
//   leaves a table that verifies clean and reads whole;
// - a clean error: an engine error (the table cannot be opened at all), or
//   a defect the repair reports it cannot fix (a field of unknown type).
// A verification that passes a table which a read then trips over is a
// fault. The test command runs a few dozen damages per file kind;
// scripts/stress-damage.sh runs the long form (KORVEX_DAMAGE_CASES damages
// per table and file, seed KORVEX_DAMAGE_SEED; KORVEX_DAMAGE_ONLY=n runs
// case n of them alone).
#include "engine/core/tests/cursor_core_fixture.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "platform/core/byte_codec.h"

namespace korvex {
namespace {

using testing::MakeField;
using varnis::testing::ReadFileBytes;

constexpr int kCode = 2;
constexpr int kTitle = 3;
constexpr int kBody = 4;
constexpr int kRecords = 14;
constexpr const char* kPassword = "damage-test";
// Guards against a loop: no walk of a table of this test reads more.
constexpr int kMostReads = 1000;

struct TableKind {
  const char* name;
  uint8_t compression;
  bool encrypted;
};
constexpr TableKind kKinds[] = {{"plain", 0, false}, {"packed", 6, false}, {"secret", 0, true}};
const char* const kExtensions[] = {".dat", ".idx", ".blb"};

int EnvNumber(const char* name, int fallback) {
  const char* text = std::getenv(name);
  return text != nullptr && *text != '\0' ? std::atoi(text) : fallback;
}

// The bytes of one file of a table after one damage.
struct Damage {
  std::string what;
  size_t offset = 0;
};

// One seeded damage of `bytes`: a flipped bit, a byte set, or a 32-bit word
// set to an edge value; a quarter of them fall into the 512-byte header.
Damage Apply(std::mt19937& random, std::string& bytes) {
  const size_t size = bytes.size();
  const bool header = std::uniform_int_distribution<int>(0, 3)(random) == 0 && size > 512;
  const size_t offset = std::uniform_int_distribution<size_t>(0, (header ? 512 : size) - 1)(random);
  auto* at = reinterpret_cast<uint8_t*>(bytes.data()) + offset;
  switch (std::uniform_int_distribution<int>(0, 2)(random)) {
    case 0: {
      const int bit = std::uniform_int_distribution<int>(0, 7)(random);
      *at ^= static_cast<uint8_t>(1 << bit);
      return {"bit " + std::to_string(bit) + " flipped", offset};
    }
    case 1: {
      const auto value = static_cast<uint8_t>(std::uniform_int_distribution<int>(0, 255)(random));
      *at = value;
      return {"byte set to " + std::to_string(value), offset};
    }
    default: {
      const size_t word = std::min(offset, size - 4);
      const uint32_t edges[] = {0, 1, 0xFFFFFFFFu, 0x7FFFFFFFu, 0x80000000u,
                                std::uniform_int_distribution<uint32_t>()(random)};
      const uint32_t value = edges[std::uniform_int_distribution<size_t>(0, std::size(edges) - 1)(random)];
      varnis::platform::EncodeFixed32(reinterpret_cast<uint8_t*>(bytes.data()) + word, value);
      return {"word set to " + std::to_string(value), word};
    }
  }
}

class DamagedTables : public testing::CursorFixture {
 protected:
  std::unique_ptr<TDataCursor> Cursor(const std::string& name, bool exclusive) {
    auto cursor = std::make_unique<TDataCursor>(*database_, false);
    cursor->SetTableName(name);
    cursor->Modes.Exclusive = exclusive;
    return cursor;
  }

  // The table of the kind with kRecords records (two deleted), its files'
  // bytes kept.
  std::map<std::string, std::string> MakeTable(const TableKind& kind) {
    TDataCursor::TTableCreation creation;
    creation.Fields = {MakeField(1, "ID", kFieldInteger, kSubtypeAutoInc, 0, 0, 0),
                       MakeField(kCode, "CODE", kFieldString, 0, 10, 0, 0),
                       MakeField(kTitle, "TITLE", kFieldString, 0, 30, 0, 0),
                       MakeField(kBody, "BODY", kFieldBlob, kSubtypeMemo, 0, 0, 0)};
    creation.Fields[3].Bytes()[kFieldDescCompressionOffset] = kind.compression;
    creation.Indexes[1].SetName("ByCode");
    creation.Indexes[1].SetUnique(true);
    creation.Indexes[1].SetFieldNumber(0, kCode);
    creation.SecondaryIndexCount = 1;
    creation.Indexes[kTextIndexNumber] = TIndexDesc::DefaultTextIndex();
    creation.Indexes[kTextIndexNumber].SetFieldCount(1);
    creation.Indexes[kTextIndexNumber].SetFieldNumber(0, kTitle);
    creation.BlobBlockSize = 64;
    creation.IndexPageSize = 1024;
    creation.Encrypted = kind.encrypted;
    if (kind.encrypted) creation.Password = kPassword;
    creation.LeaveOpen = true;
    auto cursor = Cursor(kind.name, true);
    cursor->CreateTable(creation);
    const char* const words[] = {"red fox", "blue whale", "green frog", "grey owl", "brown bear", "white hare"};
    for (int i = 1; i <= kRecords; ++i) {
      std::vector<uint8_t> record(cursor->RecordSize(), 0);
      cursor->InitRecord(record.data());
      const std::string code = "C" + std::to_string(100 + i);
      const std::string title = std::string(words[i % std::size(words)]) + " " + std::to_string(i);
      cursor->SetFieldValue(kCode, record.data(), reinterpret_cast<const uint8_t*>(code.c_str()), false, false);
      cursor->SetFieldValue(kTitle, record.data(), reinterpret_cast<const uint8_t*>(title.c_str()), false, false);
      std::string body;
      while (body.size() < static_cast<size_t>(i * i * 4)) body += title + " lorem ipsum " + std::to_string(body.size());
      if (i % 5 != 0) {
        uint32_t size = 0;
        cursor->OpenBlob(kBody, record.data(), TDataCursor::kBlobModeWrite, false, true, size);
        cursor->PutBlob(kBody, record.data(), 0, reinterpret_cast<const uint8_t*>(body.data()),
                        static_cast<uint32_t>(body.size()), false);
      }
      cursor->AppendRecord(record.data(), true, true, false, false, false);
    }
    std::vector<uint8_t> record(cursor->RecordSize(), 0);
    cursor->SetToBegin();
    while (cursor->GetNextRecord(record.data()) == 0)
      if (TDataCursor::GetRecordID(record.data()) % 6 == 3) cursor->DeleteRecord(record.data(), false);
    cursor->CloseCursor();
    std::map<std::string, std::string> files;
    for (const char* extension : kExtensions) files[extension] = ReadFileBytes(dir_.File(kind.name + std::string(extension)));
    return files;
  }

  // Verification (or repair) with its log lines.
  bool Repair(const std::string& name, bool verifyOnly, std::vector<std::string>& log) {
    auto cursor = Cursor(name, true);
    cursor->Modes.ReadOnly = verifyOnly;
    cursor->SetLogCallback(&log, [](void* context, const std::string& text) {
      static_cast<std::vector<std::string>*>(context)->push_back(text);
    });
    return cursor->RepairTable(verifyOnly, false, false, false, false);
  }

  // Reads the table as a user does: every record in the order of each index,
  // every field and BLOB as the table describes them (a repair may have
  // changed a damaged descriptor).
  void ReadAll(const std::string& name) {
    auto cursor = Cursor(name, false);
    cursor->Modes.ReadOnly = true;
    cursor->OpenCursor();
    std::vector<uint8_t> record(cursor->RecordSize(), 0);
    std::vector<uint8_t> value(size_t{cursor->RecordSize()} + 1, 0);
    for (int index = 0; index <= static_cast<int>(cursor->GetSecondaryIndexCount()); ++index) {
      cursor->SelectIndex(index);
      cursor->SetToBegin();
      int reads = 0;
      while (cursor->GetNextRecord(record.data()) == 0) {
        ASSERT_LT(++reads, kMostReads) << "the walk of index " << index << " does not end";
        for (int field = 1; field <= cursor->GetFieldCount(); ++field) {
          const TFieldDesc& desc = cursor->GetTableFieldDesc(field);
          bool isNull = false;
          cursor->GetFieldValue(field, record.data(), value.data(), isNull);
          std::vector<uint8_t> contents;
          if (desc.Type() == kFieldBlob) cursor->ReadBlobContents(desc, record.data(), contents);
        }
      }
    }
    cursor->CloseCursor();
  }

  // Counts of the end states, by name.
  std::map<std::string, int> states;

  // Runs one damaged copy of a table; adds a failure for a stopped run or a
  // table that verifies sound and cannot be read.
  void RunCase(const std::string& name, const std::map<std::string, std::string>& files, const std::string& what) {
    for (const auto& [extension, bytes] : files) dir_.Write(name + extension, bytes);
    std::vector<std::string> log;
    const auto trace = [&] {
      std::string text = what;
      for (const std::string& line : log) text += "\n  " + line;
      return text;
    };
    // Runs a step: 0 when it went through, else the engine error's code;
    // anything else that escapes is a fault.
    const auto step = [&](const std::function<void()>& body) -> int {
      try {
        body();
        return 0;
      } catch (const EKORVEXEngineError& e) {
        return e.ErrorCode();
      } catch (const std::exception& e) {
        ADD_FAILURE() << trace() << "\n  escaped: " << e.what();
        return -1;
      }
    };
    bool sound = false;
    const int verified = step([&] { sound = Repair(name, true, log); });
    if (verified == 0 && sound) {
      const int read = step([&] { ReadAll(name); });
      EXPECT_EQ(read, 0) << trace() << "\n  verified sound, but a read gives this error";
      ++states[read == 0 ? "harmless" : "unreadable"];
      return;
    }
    bool repaired = false;
    const int repairedCode = step([&] { repaired = Repair(name, false, log); });
    if (repairedCode != 0) {
      ++states["clean error " + std::to_string(repairedCode)];
      return;
    }
    // A defect the repair says it cannot fix (a field of unknown type)
    // keeps the table from opening: a clean error.
    const bool unfixable = std::any_of(log.begin(), log.end(), [](const std::string& line) {
      return line.ends_with(", error cannot be fixed");
    });
    bool again = false;
    const int againCode = step([&] { again = Repair(name, true, log); });
    EXPECT_EQ(againCode, 0) << trace();
    const int read = step([&] { ReadAll(name); });
    if (unfixable && !again) {
      ++states[read == 0 ? "cannot be fixed, reads" : "cannot be fixed, clean error " + std::to_string(read)];
      return;
    }
    EXPECT_TRUE(again) << trace() << "\n  the repaired table does not verify clean";
    EXPECT_EQ(read, 0) << trace() << "\n  repaired, but a read gives this error";
    ++states[read == 0 && again ? "found and repaired" : "left damaged"];
    (void)repaired;
  }
};

TEST_F(DamagedTables, EverySeededDamageIsFoundAndRepairedHarmlessOrACleanError) {
  session_->AddPassword(kPassword);
  const int perFile = EnvNumber("KORVEX_DAMAGE_CASES", 8);
  const auto seed = static_cast<uint32_t>(EnvNumber("KORVEX_DAMAGE_SEED", 59));
  const bool verbose = std::getenv("KORVEX_DAMAGE_CASES") != nullptr;
  // KORVEX_DAMAGE_ONLY runs one case of the seed again.
  const int only = EnvNumber("KORVEX_DAMAGE_ONLY", -1);
  std::mt19937 random(seed);
  int number = 0;
  for (const TableKind& kind : kKinds) {
    const std::map<std::string, std::string> pristine = MakeTable(kind);
    for (const char* extension : kExtensions) {
      for (int i = 0; i < perFile; ++i) {
        std::map<std::string, std::string> files = pristine;
        const Damage damage = Apply(random, files[extension]);
        const std::string what = std::string(kind.name) + extension + " at " + std::to_string(damage.offset) + ": " +
                                 damage.what + " (seed " + std::to_string(seed) + ", case " +
                                 std::to_string(number) + ")";
        // A long run names each case before it starts: a stop shows which.
        if (verbose) std::cerr << what << std::endl;
        const std::string name = "case" + std::to_string(number++);
        if (only >= 0 && number - 1 != only) continue;
        RunCase(name, files, what);
        // The case's files and the repair's backups.
        for (const auto& entry : std::filesystem::directory_iterator(dir_.path()))
          if (entry.path().stem() == name) std::filesystem::remove(entry.path());
        if (HasFailure() && !verbose) return;
      }
    }
  }
  for (const auto& [state, count] : states) std::cout << state << ": " << count << "\n";
}

}  // namespace
}  // namespace korvex
