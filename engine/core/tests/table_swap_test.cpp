// The swap of a rebuilt table (optimise, alteration) against other
// processes and against death: a process killed at any moment of repeated
// optimises and alterations leaves a table that the next open finishes,
// with all its records and no working or set-aside files; processes that
// only open the table while another optimises it never break it; an open
// that fails makes no file.
//
// Every process here runs an engine of its own, started after the fork and
// ended before the next one, so that no open file is shared across a fork.
// KORVEX_SWAP_ROUNDS sets the rounds of the kill and race tests (the long
// run: scripts/stress-swap.sh).
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/core/data_cursor.h"
#include "engine/core/database.h"
#include "engine/core/engine.h"
#include "engine/core/session.h"
#include "engine/core/tests/database_peer.h"
#include "engine/core/tests/table_files_test_util.h"
#include "engine/support/engine_error.h"
#include "platform/core/byte_codec.h"
#include "platform/testing/test_env.h"

namespace korvex {
namespace {

constexpr int kId = 1;
constexpr int kName = 2;
constexpr int kNotes = 3;
constexpr int kRecords = 12;

int Rounds(int fallback) {
  const char* text = std::getenv("KORVEX_SWAP_ROUNDS");
  return text != nullptr && std::atoi(text) > 0 ? std::atoi(text) : fallback;
}

TDataCursor::TTableCreation ItemsCreation() {
  TDataCursor::TTableCreation creation;
  creation.Fields = {testing::MakeField(1, "ID", kFieldInteger, kSubtypeAutoInc, 0, 0, 0),
                     testing::MakeField(2, "NAME", kFieldString, 0, 20, 0, 0),
                     testing::MakeField(3, "NOTES", kFieldBlob, kSubtypeMemo, 0, 0, 0)};
  creation.Indexes[1].SetName("ByName");
  creation.Indexes[1].SetFieldNumber(0, kName);
  creation.SecondaryIndexCount = 1;
  creation.Indexes[kTextIndexNumber] = TIndexDesc::DefaultTextIndex();
  creation.BlobBlockSize = 64;
  creation.IndexPageSize = 1024;
  return creation;
}

// One started engine with a session on the test's folder, for one process
// and one stretch of a test.
class Engine {
 public:
  explicit Engine(const std::string& folder) {
    testing::UseShortLockRetries(engine_);
    engine_.Startup(kDefaultLockFileName, TServerSettings{});
    session_ = &engine_.CreateSession();
    session_->SetLockRetryCount(2);
    session_->SetLockWaitTime(0);
    // Alterations build their new tables here.
    session_->SetPrivateDir(folder + "/private");
    database_ = &session_->OpenDirectory("db", folder, true, false, false);
  }
  std::unique_ptr<TDataCursor> Cursor(bool exclusive) {
    auto cursor = std::make_unique<TDataCursor>(*database_, false);
    cursor->SetTableName("items");
    cursor->Modes.Exclusive = exclusive;
    return cursor;
  }
  TDataDirectory& Database() { return *database_; }

 private:
  TDataEngine engine_;
  TDataSession* session_ = nullptr;
  TDataDirectory* database_ = nullptr;
};

// "ID/NAME/notes size" of every record in RecordID order.
std::vector<std::string> Records(TDataCursor& cursor) {
  std::vector<std::string> rows;
  std::vector<uint8_t> record(cursor.RecordSize(), 0);
  cursor.SetActiveIndex(kNoIndexNumber);
  cursor.SetToBegin();
  while (cursor.GetNextRecord(record.data()) == 0) {
    uint8_t value[32] = {};
    bool isNull = false;
    cursor.GetFieldValue(kId, record.data(), value, isNull);
    std::string row = std::to_string(varnis::platform::DecodeFixed32(value));
    std::memset(value, 0, sizeof value);
    cursor.GetFieldValue(kName, record.data(), value, isNull);
    row += "/" + std::string(reinterpret_cast<const char*>(value));
    uint32_t size = 0;
    cursor.OpenBlob(kNotes, record.data(), TDataCursor::kBlobModeRead, false, false, size);
    cursor.FreeBlob(kNotes, record.data(), false);
    rows.push_back(row + "/" + std::to_string(size));
  }
  // Optimise reorders the records.
  std::sort(rows.begin(), rows.end());
  return rows;
}

// The items table with some records, some deleted, made by an engine that
// is gone again when it returns. Returns the records.
std::vector<std::string> CreateItems(const std::string& folder) {
  std::filesystem::create_directories(folder + "/private");
  Engine engine(folder);
  auto cursor = engine.Cursor(true);
  TDataCursor::TTableCreation creation = ItemsCreation();
  creation.LeaveOpen = true;
  cursor->CreateTable(creation);
  std::vector<uint8_t> record(cursor->RecordSize(), 0);
  for (int i = 1; i <= kRecords; ++i) {
    cursor->InitRecord(record.data());
    const std::string name = "N" + std::to_string(100 - i);
    cursor->SetFieldValue(kName, record.data(), reinterpret_cast<const uint8_t*>(name.c_str()), false, false);
    const std::string notes(static_cast<size_t>(30 * i), static_cast<char>('a' + i));
    uint32_t size = 0;
    cursor->OpenBlob(kNotes, record.data(), TDataCursor::kBlobModeWrite, false, true, size);
    cursor->PutBlob(kNotes, record.data(), 0, reinterpret_cast<const uint8_t*>(notes.data()),
                    static_cast<uint32_t>(notes.size()), false);
    cursor->AppendRecord(record.data(), true, true, false, false, false);
  }
  cursor->SetToBegin();
  for (int i = 1; cursor->GetNextRecord(record.data()) == 0; ++i)
    if (i % 4 == 0) cursor->DeleteRecord(record.data(), true);
  return Records(*cursor);
}

// The table's files and what else lies in the folder and its private
// folder, the database's lock file aside.
std::set<std::string> FilesIn(const std::string& folder) {
  std::set<std::string> names;
  for (const std::string& dir : {folder, folder + "/private"})
    for (const auto& entry : std::filesystem::directory_iterator(dir))
      if (entry.is_regular_file() && entry.path().filename() != std::string(kDefaultLockFileName))
        names.insert(entry.path().filename().string());
  return names;
}

// What the folder may hold between operations: the table and its backups.
bool OnlyTheTableAndBackups(const std::set<std::string>& names) {
  const std::set<std::string> allowed{"items.dat", "items.idx", "items.blb", "items.dbk", "items.ibk", "items.bbk"};
  for (const std::string& name : names)
    if (allowed.count(name) == 0) return false;
  return names.count("items.dat") == 1 && names.count("items.idx") == 1;
}

// One round of the swapping process: optimise (with and without backup)
// or alter (NAME made wider or narrower again, which rebuilds the table in
// the private folder).
void SwapRound(Engine& engine, int round) {
  auto cursor = engine.Cursor(true);
  if (round % 3 != 2) {
    cursor->OptimizeTable(round % 2 == 0 ? "ByName" : "", /*noBackup=*/round % 3 == 0, false);
    return;
  }
  cursor->OpenCursor();
  TDataCursor::TTableAlteration alteration;
  alteration.IndexPageSize = cursor->GetIndexPageSize();
  alteration.BlobBlockSize = cursor->GetBlobBlockSize();
  alteration.Fields = cursor->FieldDescs();
  alteration.SecondaryIndexCount = cursor->GetSecondaryIndexCount();
  for (int i = 0; i <= alteration.SecondaryIndexCount; ++i)
    alteration.Indexes[static_cast<size_t>(i)] = cursor->GetIndexDesc(i);
  alteration.Indexes[kTextIndexNumber] = cursor->GetIndexDesc(kTextIndexNumber);
  alteration.NoBackup = round % 2 == 0;
  cursor->CloseCursor();
  const uint16_t width = alteration.Fields[1].DeclaredSize() == 20 ? 24 : 20;
  alteration.Fields[1] = testing::MakeField(kName, "NAME", kFieldString, 0, width, 0, 0);
  cursor->AlterTable(alteration);
}

void DieNow(int) { ::kill(::getpid(), SIGKILL); }

// Runs `body` in a forked child; its exit status (0 when `body` returns,
// 2 on an engine error, 3 on anything else) or -SIGNAL.
pid_t Fork(const std::function<void()>& body) {
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  int status = 0;
  try {
    body();
  } catch (const EKORVEXEngineError& error) {
    std::fprintf(stderr, "child: %s\n", error.what());
    status = 2;
  } catch (...) {
    status = 3;
  }
  ::_exit(status);
}

int WaitFor(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

// Refusals of a table or database that another process holds: the table
// in use or being swapped, the database's lock file busy.
bool Busy(uint16_t code) { return code == KORVEX_OSEACCES || code == KORVEX_LOCKWRITELOCK; }

class TableSwap : public ::testing::Test {
 protected:
  std::string Folder() const { return dir_.path(); }
  varnis::testing::TempDir dir_;
};

TEST_F(TableSwap, AProcessKilledAtAnyMomentLeavesATableTheNextOpenFinishes) {
  const std::vector<std::string> records = CreateItems(Folder());
  // How long a round takes, so that the kills fall all over one.
  const auto start = std::chrono::steady_clock::now();
  {
    Engine engine(Folder());
    for (int round = 0; round < 3; ++round) SwapRound(engine, round);
  }
  const auto roundMicros = std::max<int64_t>(
      1000, std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count() / 3);
  std::mt19937 random(4711);
  const int kills = Rounds(10);
  int killed = 0;
  for (int kill = 0; kill < kills; ++kill) {
    const int64_t delay = std::uniform_int_distribution<int64_t>(1, 3 * roundMicros)(random);
    const int firstRound = kill;
    const pid_t child = Fork([&] {
      Engine engine(Folder());
      ::signal(SIGALRM, DieNow);
      itimerval timer{};
      timer.it_value.tv_sec = static_cast<time_t>(delay / 1000000);
      timer.it_value.tv_usec = static_cast<suseconds_t>(delay % 1000000);
      ::setitimer(ITIMER_REAL, &timer, nullptr);
      for (int round = firstRound;; ++round) SwapRound(engine, round);
    });
    const int status = WaitFor(child);
    ASSERT_EQ(status, -SIGKILL) << "kill " << kill;
    ++killed;
    Engine engine(Folder());
    auto cursor = engine.Cursor(false);
    cursor->OpenCursor();
    ASSERT_EQ(Records(*cursor), records) << "kill " << kill << " after " << delay << " us";
    cursor->CloseCursor();
    const std::set<std::string> files = FilesIn(Folder());
    ASSERT_TRUE(OnlyTheTableAndBackups(files)) << "kill " << kill << ": " << ::testing::PrintToString(files);
  }
  EXPECT_EQ(killed, kills);
}

TEST_F(TableSwap, ProcessesThatOnlyOpenTheTableNeverBreakAnOptimise) {
  const std::vector<std::string> records = CreateItems(Folder());
  const int opens = Rounds(30);
  std::vector<pid_t> openers;
  for (int i = 0; i < 4; ++i) {
    openers.push_back(Fork([&] {
      Engine engine(Folder());
      for (int n = 0; n < opens * 4; ++n) {
        auto cursor = engine.Cursor(false);
        try {
          cursor->OpenCursor();
        } catch (const EKORVEXEngineError& error) {
          // Refused while the table is held or swapped; anything else is a fault.
          if (!Busy(error.ErrorCode())) {
            std::fprintf(stderr, "opener: %s\n", error.what());
            ::_exit(10);
          }
          continue;
        }
        if (cursor->GetRecordCount() != static_cast<int32_t>(records.size())) ::_exit(9);
        cursor->CloseCursor();
      }
    }));
  }
  int optimised = 0;
  {
    Engine engine(Folder());
    for (int round = 0; round < opens; ++round) {
      try {
        engine.Cursor(true)->OptimizeTable("", /*noBackup=*/round % 2 == 0, false);
        ++optimised;
      } catch (const EKORVEXEngineError& error) {
        ASSERT_TRUE(Busy(error.ErrorCode())) << "round " << round << ": " << error.what();
      }
    }
  }
  for (const pid_t opener : openers) EXPECT_EQ(WaitFor(opener), 0);
  Engine engine(Folder());
  auto cursor = engine.Cursor(false);
  cursor->OpenCursor();
  EXPECT_EQ(Records(*cursor), records) << optimised << " optimised";
  cursor->CloseCursor();
  EXPECT_TRUE(OnlyTheTableAndBackups(FilesIn(Folder()))) << ::testing::PrintToString(FilesIn(Folder()));
}

TEST_F(TableSwap, AnOpenThatFailsMakesNoFile) {
  CreateItems(Folder());
  Engine engine(Folder());
  // The index file goes and with it the BLOB file: the open fails for the
  // BLOB file and must not have made a new index file first.
  std::filesystem::remove(Folder() + "/items.idx");
  std::filesystem::rename(Folder() + "/items.blb", Folder() + "/kept.blb");
  EXPECT_EQ(testing::RaisedCode([&] { engine.Cursor(false)->OpenCursor(); }), KORVEX_OSENOENT);
  EXPECT_FALSE(std::filesystem::exists(Folder() + "/items.idx"));
  // With the BLOB file back the open succeeds and makes the index anew.
  std::filesystem::rename(Folder() + "/kept.blb", Folder() + "/items.blb");
  auto cursor = engine.Cursor(false);
  cursor->OpenCursor();
  EXPECT_TRUE(std::filesystem::exists(Folder() + "/items.idx"));
}

}  // namespace
}  // namespace korvex
