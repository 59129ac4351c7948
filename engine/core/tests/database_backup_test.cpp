// Backup and restore of a database: the backup file laid out byte by byte,
// tables restored byte-exact in whole or one by one, the header read back
// under the two accepted signatures, failures that log and leave no file,
// the progress steps, the transaction lock against a second process,
// tables in use, and hostile backups (names that leave the folder, cut and
// bit-flipped files) refused without a table touched.
#include "engine/core/tests/cursor_core_fixture.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/compressed_stream.h"
#include "platform/core/byte_codec.h"

namespace korvex {
namespace {

using testing::CursorFixture;
namespace fs = std::filesystem;

// ---- What a backup file holds, written out by hand ---------------------------------

struct StoredFile {
  std::string Name;
  std::string Bytes;
};

// The members stand in the order the parts take in the backup: data, index, then the BLOB file if
// there is one. BlobFields is written inside the data part, between its name and its size.
struct StoredTable {
  StoredFile Data;
  uint32_t BlobFields = 0;
  StoredFile Index;
  std::optional<StoredFile> Blob;
};

// Writes one length byte and then the text, so 255 characters is the limit: a text of 256 would
// get the length byte 0 and still be followed by its 256 characters.
void PutName(std::string& out, std::string_view text) {
  out.push_back(static_cast<char>(text.size()));
  out.append(text);
}

// A file as a stream: unchanged at level 0, else marker, level and one
// length-prefixed compressed chunk per 64 KiB.
std::string Stream(TDataEngine& engine, const std::string& bytes, uint8_t level) {
  if (level == 0) return bytes;
  std::string out(reinterpret_cast<const char*>(CompressedStreamMarker().data()), 16);
  out.push_back(static_cast<char>(level));
  // The last chunk holds what remains: 150000 bytes become chunks of 65536, 65536 and 18928 bytes
  // before compression. An empty file runs no round, so its stream is the 16-byte marker and the
  // level byte alone.
  for (size_t at = 0; at < bytes.size(); at += kStreamChunkSize) {
    const size_t size = std::min<size_t>(kStreamChunkSize, bytes.size() - at);
    const std::vector<uint8_t> chunk = engine.CompressBuffer(bytes.data() + at, size, level);
    varnis::platform::PutFixed32(out, static_cast<uint32_t>(chunk.size()));
    out.append(chunk.begin(), chunk.end());
  }
  return out;
}

// Builds a backup independently of Backup(), so the two can be compared and broken files can be
// made at will. keys fills the header and tables the body, with no check that they agree: an empty
// tables gives a bare header, and a body may carry file names the header knows nothing of.
std::string BackupImage(TDataEngine& engine, const TMD5Digest& signature, double when,
                        std::string_view description, const std::vector<std::string>& keys,
                        const std::vector<StoredTable>& tables, uint8_t level) {
  std::string out(reinterpret_cast<const char*>(signature.data()), 16);
  varnis::platform::PutFixed64(out, 42900);
  // The time goes in as the bit pattern of the double, so it reads back exactly and can be
  // compared with ==.
  varnis::platform::PutFixed64(out, std::bit_cast<uint64_t>(when));
  PutName(out, description);
  varnis::platform::PutFixed32(out, static_cast<uint32_t>(keys.size()));
  for (const std::string& key : keys) PutName(out, key);
  // The optional separates "no field count here" from a count of zero: the data part writes its
  // four count bytes even when the table has no BLOB fields, while the index and BLOB parts have
  // no such bytes at all.
  const auto file = [&](const StoredFile& f, std::optional<uint32_t> blobFields) {
    PutName(out, f.Name);
    if (blobFields) varnis::platform::PutFixed32(out, *blobFields);
    // This is the size before compression at every level; the compressed lengths stand in front of
    // the chunks inside the stream.
    varnis::platform::PutFixed64(out, f.Bytes.size());
    out += Stream(engine, f.Bytes, level);
  };
  for (const StoredTable& table : tables) {
    file(table.Data, table.BlobFields);
    file(table.Index, std::nullopt);
    if (table.Blob) file(*table.Blob, std::nullopt);
  }
  return out;
}

// The whole file in one read (the images below read many files).
std::string ReadWhole(const fs::path& path) {
  // Binary mode keeps the bytes as they are on disk; text mode could translate line ends on some
  // platforms and yield fewer bytes than file_size reported.
  std::ifstream in(path, std::ios::binary);
  std::string bytes(fs::file_size(path), '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

// Every file of a folder (names in lower case) with its bytes; the lock
// file is left out.
using FolderImage = std::map<std::string, std::string>;
// The sorted map makes two images comparable with == whatever order the folder is listed in. A
// sub-folder counts by its name alone, with a fixed text in place of its contents.
FolderImage ImageOf(const std::string& folder) {
  FolderImage image;
  for (const auto& entry : fs::directory_iterator(folder)) {
    std::string name = entry.path().filename().string();
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    if (name == kDefaultLockFileName) continue;
    image[name] = entry.is_regular_file() ? ReadWhole(entry.path()) : "<folder>";
  }
  return image;
}

// The context is the vector handed to SetOnLog together with this function; each log line is
// appended to it, so front() and back() are the first and last line since the last clear().
void CollectLine(void* context, const std::string& text) {
  static_cast<std::vector<std::string>*>(context)->push_back(text);
}

// Looks for the part anywhere in any line collected since the last clear(), so a test that repeats
// a failing call clears the log first, or an earlier line could satisfy the check.
bool Logged(const std::vector<std::string>& log, std::string_view part) {
  return std::any_of(log.begin(), log.end(),
                     [part](const std::string& line) { return line.find(part) != std::string::npos; });
}

// ---- The database of the tests --------------------------------------------------------

const std::vector<std::string> kTables = {"alpha", "beta", "gamma"};

// Three tables: alpha and gamma of people (records, no BLOB fields), beta
// with a MEMO field and so a BLOB file. The time is fixed.
class BackupTest : public CursorFixture {
 protected:
  // Each table is closed right after its creation, because a table left open would make Restore
  // refuse with error 11013. The log is hooked up last, which keeps the setup out of log_ and lets
  // a test expect the start of the backup in log_.front().
  BackupTest() {
    for (const std::string& name : kTables) {
      TDataTable& table = database_->CreateTable(
          name, name == "beta" ? testing::PeerTableDefinition() : testing::PeopleDefinition(), false);
      database_->CloseTable(table, false, false, false, false);
    }
    AddPeople("alpha", 1, 3);
    AddPeople("gamma", 10, 2);
    database_->SetOnLog(&log_, &CollectLine);
  }

  // Appends persons with consecutive ids named after them: firstId 10 and count 2 give "n10" and
  // "n11". Tests also call it after a backup to make a table differ from its stored state.
  void AddPeople(const std::string& table, int32_t firstId, int count) {
    auto cursor = std::make_unique<TDataCursor>(*database_, false);
    cursor->SetTableName(table);
    cursor->OpenCursor();
    for (int i = 0; i < count; ++i) testing::AppendPerson(*cursor, firstId + i, "n" + std::to_string(firstId + i));
  }

  bool BackupAll(uint8_t level, const std::string& file) {
    return database_->Backup(file, "Nightly", kTables, level, false, false);
  }
  FolderImage Tables() const { return ImageOf(dir_.path()); }

  // Stands before the other members and so is in force when the constructor body creates the
  // tables. The header time and the times in the log lines can then be compared with constants.
  testing::FixedClockScope clock_{testing::kGoldenClock};
  // A folder apart from the database's, so backup files do not show up in Tables(). It must be
  // declared before backupFile_, whose initializer uses it.
  varnis::testing::TempDir backups_;
  std::string backupFile_ = backups_.File("nightly.bkp");
  std::vector<std::string> log_;
};

// ---- Layout and byte-exact restores -----------------------------------------------------

class BackupLevelTest : public BackupTest, public ::testing::WithParamInterface<uint8_t> {};

TEST_P(BackupLevelTest, LaysOutTheFileAndRestoresTablesWholeOrOneByOne) {
  const uint8_t level = GetParam();
  // Taken before the stray bytes are appended to alpha.idx, so this image holds the content up to
  // the recorded end, which both the backup and the restored table must match.
  const FolderImage original = Tables();
  // Bytes past alpha's recorded end are not part of it: its part of the
  // backup holds exactly the recorded size.
  std::ofstream(dir_.File("alpha.idx"), std::ios::binary | std::ios::app) << std::string(300, '\x5A');

  ASSERT_TRUE(BackupAll(level, backupFile_)) << log_.back();
  std::vector<StoredTable> tables;
  for (const std::string& key : kTables) {
    // The 0 is the BLOB field count, which holds for alpha and gamma; beta gets its count of 1 and
    // its third file below.
    StoredTable table{{key + ".dat", original.at(key + ".dat")}, 0, {key + ".idx", original.at(key + ".idx")}, {}};
    if (key == "beta") {
      table.BlobFields = 1;
      table.Blob = StoredFile{key + ".blb", original.at(key + ".blb")};
    }
    tables.push_back(table);
  }
  const std::string expected = BackupImage(engine_, engine_.EngineSignatureDigest(), testing::kGoldenClock,
                                           "Nightly", kTables, tables, level);
  const std::string actual = varnis::testing::ReadFileBytes(backupFile_);
  EXPECT_EQ(testing::HexDiff(actual, expected, [](size_t) { return std::string("backup"); }), "");
  EXPECT_EQ(ImageOf(backups_.path()).size(), 1u) << "no work file is left";
  EXPECT_EQ(log_.front(), "Backup of database db started at 15.03.2023 12:00:00");
  EXPECT_TRUE(Logged(log_, "Backing up table alpha (data) " + std::to_string(original.at("alpha.dat").size()) + " bytes"));
  EXPECT_TRUE(Logged(log_, "Backing up table beta (BLOBs) "));

  // Changed since: alpha and gamma grew, beta is gone.
  AddPeople("alpha", 4, 1);
  AddPeople("gamma", 12, 1);
  database_->DeleteTable("beta");
  const FolderImage changed = Tables();

  // Only the second table, named in other letters: the others are skipped
  // by their sizes and stay as they are.
  log_.clear();
  ASSERT_TRUE(database_->Restore(backupFile_, {"BETA"}, false, false)) << log_.back();
  // The expected state is the changed database with beta's three files put back. alpha and gamma
  // keep their added rows, so a restore that also wrote them would show up here.
  FolderImage expectedTables = changed;
  for (const char* name : {"beta.dat", "beta.idx", "beta.blb"}) expectedTables[name] = original.at(name);
  EXPECT_EQ(Tables(), expectedTables);
  EXPECT_TRUE(Logged(log_, "Restore of table beta completed"));
  EXPECT_FALSE(Logged(log_, "table alpha"));

  // Runs over the tables that grew and over beta restored just before, so existing files have to
  // be replaced, and by shorter content where a row had been added.
  ASSERT_TRUE(database_->Restore(backupFile_, kTables, false, false)) << log_.back();
  EXPECT_EQ(Tables(), original);
  EXPECT_EQ(log_.back(), "Restore of database db completed at 15.03.2023 12:00:00");
}

// Level 0 stores the files unchanged and level 6 in compressed chunks, so both forms of the stream
// pass through the same test. The tests end in Level0 and Level6.
INSTANTIATE_TEST_SUITE_P(Levels, BackupLevelTest, ::testing::Values(uint8_t{0}, uint8_t{6}),
                         [](const auto& info) { return "Level" + std::to_string(info.param); });

TEST_F(BackupTest, MemoryDatabaseRestoresIntoMemory) {
  TDataDirectory& memory = session_->OpenDirectory("Memory", "", true, false, false);
  memory.CloseTable(memory.CreateTable("m", testing::PeerTableDefinition(), false), false, false, false, false);
  // Files in memory are in no folder that ImageOf could list, so they are opened by name through
  // the engine's own file registry with InMemory set and read to their full size.
  const auto files = [this] {
    std::vector<std::string> contents;
    for (const char* name : {"m.dat", "m.idx", "m.blb"}) {
      TEngineFile file(FileRegistryOf(engine_));
      file.SetFileName(name);
      file.InMemory = true;
      file.Open();
      std::string bytes(static_cast<size_t>(file.GetSize()), '\0');
      file.Read(bytes.data(), static_cast<int32_t>(bytes.size()), false);
      contents.push_back(bytes);
    }
    return contents;
  };
  const std::vector<std::string> original = files();
  ASSERT_TRUE(memory.Backup(backupFile_, "", {"m"}, 6, false, false));
  // With the table gone, equal contents afterwards can come from nothing but the backup.
  memory.DeleteTable("m");
  ASSERT_TRUE(memory.Restore(backupFile_, {"m"}, false, false));
  EXPECT_EQ(files(), original);
  session_->CloseDirectory(&memory);
}

// ---- The header, failures, progress -----------------------------------------------------

TEST_F(BackupTest, HeaderIsReadUnderTheEngineOrTheDefaultSignature) {
  ASSERT_TRUE(BackupAll(6, backupFile_));
  std::string description;
  std::vector<std::string> names;
  double when = 0;
  ASSERT_TRUE(database_->GetBackupInfo(backupFile_, description, names, when));
  EXPECT_EQ(description, "Nightly");
  EXPECT_EQ(names, kTables);
  EXPECT_EQ(when, testing::kGoldenClock);

  // An engine of another signature reads the default signature's backups;
  // this engine does not read that engine's.
  TDataEngine other;
  testing::UseShortLockRetries(other);
  other.SetEngineSignature("OTHER_SIGN");
  other.Startup(kDefaultLockFileName, TServerSettings{});
  varnis::testing::TempDir otherFolder;
  TDataDirectory& otherDatabase = other.CreateSession().OpenDirectory("other", otherFolder.path(), true, false, false);
  EXPECT_TRUE(otherDatabase.GetBackupInfo(backupFile_, description, names, when));
  const std::string foreign = backups_.File("foreign.bkp");
  // An empty table list is accepted and gives a backup whose header names no table, which is
  // enough to test the signature.
  ASSERT_TRUE(otherDatabase.Backup(foreign, "Theirs", {}, 0, false, false));
  // The outputs still hold what the other engine read from nightly.bkp, so "Nightly" below shows
  // that the refused call did not write "Theirs" over it.
  EXPECT_FALSE(database_->GetBackupInfo(foreign, description, names, when));
  EXPECT_EQ(description, "Nightly") << "outputs stay as they were";
  EXPECT_FALSE(database_->Restore(foreign, kTables, false, false));
  EXPECT_TRUE(Logged(log_, "12036"));

  const std::string bytes = varnis::testing::ReadFileBytes(backupFile_);
  // The full header takes 61 bytes: 32 for signature and the two eight-byte values, 8 for
  // "Nightly" with its length, 4 for the name count and 17 for the names. Cut 0 leaves no
  // signature, cut 20 ends inside the first eight-byte value, and cut 40 ends just before the
  // count.
  for (size_t cut : {size_t{0}, size_t{20}, size_t{40}}) {
    SCOPED_TRACE(cut);
    EXPECT_FALSE(database_->GetBackupInfo(backups_.Write("cut.bkp", bytes.substr(0, cut)), description, names, when));
  }
  EXPECT_FALSE(database_->GetBackupInfo(backups_.File("missing.bkp"), description, names, when));
}

TEST_F(BackupTest, FailedBackupLogsAndLeavesNoNewFile) {
  const std::string older = backups_.Write("older.bkp", "older backup");
  fs::create_directory(backups_.File("folder.bkp"));
  struct Case {
    const char* name;
    std::string target;
    std::vector<std::string> tables;
    std::string description;
  };
  // The third case fails on its second table, after a valid first one. The fourth passes 256
  // characters, one more than a length byte can express. Both aim at an existing file, which has
  // to survive.
  const Case cases[] = {
      {"folder that does not exist", backups_.File("none/x.bkp"), kTables, ""},
      {"target is a folder", backups_.File("folder.bkp"), kTables, ""},
      {"table that does not exist: the older backup stays", older, {"alpha", "nothing"}, ""},
      {"description beyond its length byte", older, kTables, std::string(256, 'd')},
  };
  const FolderImage before = ImageOf(backups_.path());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log_.clear();
    EXPECT_FALSE(database_->Backup(c.target, c.description, c.tables, 6, false, false));
    // rfind with position 0 tests whether the line starts with the text. The error must also be
    // the last line logged.
    EXPECT_EQ(log_.back().rfind("Error during backup of database db - KORVEX Engine Error # ", 0), 0u) << log_.back();
    // One comparison covers both promises: the older file keeps its bytes, and no new or temporary
    // file is left in the folder.
    EXPECT_EQ(ImageOf(backups_.path()), before);
  }
  EXPECT_TRUE(database_->Backup(older, "", {"gamma"}, 6, false, false)) << "and a good one replaces it";
  EXPECT_NE(varnis::testing::ReadFileBytes(older), "older backup");
  EXPECT_EQ(ImageOf(backups_.path()).size(), before.size());
}

struct ProgressLog {
  std::vector<std::pair<std::string, int32_t>> steps;
};

void CollectStep(void* context, const std::string& step, int32_t percent) {
  static_cast<ProgressLog*>(context)->steps.emplace_back(step, percent);
}

// These small files give exactly two steps each, 0 and 100, in the order the parts are stored.
// alpha and gamma have no BLOB file and so no BLOB step.
TEST_F(BackupTest, ProgressNamesEachTableFileByItsKind) {
  ProgressLog progress;
  database_->SetOnProgress(&progress, &CollectStep);
  ASSERT_TRUE(BackupAll(6, backupFile_));
  std::vector<std::pair<std::string, int32_t>> expected;
  for (const char* step : {"alpha (data)", "alpha (indexes)", "beta (data)", "beta (indexes)", "beta (BLOBs)",
                           "gamma (data)", "gamma (indexes)"}) {
    expected.emplace_back(step, 0);
    expected.emplace_back(step, 100);
  }
  EXPECT_EQ(progress.steps, expected);

  progress.steps.clear();
  // Folders are dropped at either kind of slash and the extension is matched in any letter case.
  // The lock file and x.tmp are no table files and report nothing, so five calls leave three
  // steps.
  for (const char* name : {"dir/x.DAT", "x.idx", "a\\x.Blb", "korvex.lck", "x.tmp"}) database_->DoProgress(name, 50);
  const std::vector<std::pair<std::string, int32_t>> mapped = {{"x (data)", 50}, {"x (indexes)", 50}, {"x (BLOBs)", 50}};
  EXPECT_EQ(progress.steps, mapped);
}

// ---- Other users ----------------------------------------------------------------------------

struct WriterDuringBackup {
  testing::ProcessPeer* peer;
  std::vector<std::string> replies;
};

// Called from inside Backup() at every progress step, but it asks the peer to write just once:
// after the first reply the list is no longer empty. That first step belongs to alpha, so the
// attempt on gamma comes before gamma is copied.
void WriteFromPeer(void* context, const std::string&, int32_t) {
  auto* writer = static_cast<WriterDuringBackup*>(context);
  if (writer->replies.empty()) writer->replies.push_back(writer->peer->Call("setvalue gamma 7"));
}

TEST_F(BackupTest, SecondProcessCannotWriteWhileTheBackupRuns) {
  testing::ProcessPeer peer;
  ASSERT_EQ(peer.Call("boot 2 0 0"), "ok");
  ASSERT_EQ(peer.Call("open db " + dir_.path()), "ok 0");
  // The peer has gamma open before the backup starts. The backup still succeeds, so a table open
  // elsewhere does not hinder it; what is refused is the peer's write.
  ASSERT_EQ(peer.Call("opentable gamma"), "ok 0");
  WriterDuringBackup writer{&peer, {}};
  database_->SetOnProgress(&writer, &WriteFromPeer);
  ASSERT_TRUE(BackupAll(0, backupFile_));
  EXPECT_EQ(writer.replies, std::vector<std::string>{"E10227"});
  EXPECT_EQ(peer.Call("setvalue gamma 7"), "ok") << "free once the backup ended";
}

TEST_F(BackupTest, RestoreOverTablesInUseIsRefused) {
  ASSERT_TRUE(BackupAll(6, backupFile_));
  // A missing gamma makes a partial restore visible: if the refused calls had restored the tables
  // not in use, gamma's files would be back in the folder.
  database_->DeleteTable("gamma");
  const FolderImage before = Tables();

  testing::ProcessPeer peer;
  ASSERT_EQ(peer.Call("boot 2 0 0"), "ok");
  ASSERT_EQ(peer.Call("open db " + dir_.path()), "ok 0");
  ASSERT_EQ(peer.Call("opentable alpha"), "ok 0");
  EXPECT_FALSE(database_->Restore(backupFile_, kTables, false, false));
  EXPECT_TRUE(Logged(log_, "Error # 11013")) << log_.back();
  EXPECT_EQ(Tables(), before);
  // The peer must let go of alpha first, so that the second refusal can come from nothing but the
  // table opened by this process.
  ASSERT_EQ(peer.Call("closetable alpha"), "ok");

  TDataTable& mine = database_->OpenTable("alpha", "alpha", false, false, false, false, false, false);
  log_.clear();
  EXPECT_FALSE(database_->Restore(backupFile_, kTables, false, false));
  EXPECT_TRUE(Logged(log_, "Error # 11013")) << log_.back();
  EXPECT_EQ(Tables(), before);
  database_->CloseTable(mine, false, false, false, false);

  EXPECT_TRUE(database_->Restore(backupFile_, kTables, false, false)) << log_.back();
  EXPECT_EQ(Tables().count("gamma.dat"), 1u);
}

// Tables are put in place one after another in the order of the backup. The failure at beta
// therefore finds alpha already replaced and gamma not yet reached.
TEST_F(BackupTest, TableThatCannotTakeItsPlaceStaysOldWhileEarlierOnesAreNew) {
  ASSERT_TRUE(BackupAll(6, backupFile_));
  const FolderImage original = Tables();
  AddPeople("alpha", 4, 1);
  AddPeople("gamma", 12, 1);
  // beta's BLOB file cannot take its name: a folder holds it.
  fs::remove(dir_.File("beta.blb"));
  fs::create_directory(dir_.File("beta.blb"));
  const FolderImage before = Tables();

  EXPECT_FALSE(database_->Restore(backupFile_, kTables, false, false));
  EXPECT_TRUE(Logged(log_, "beta.blb'")) << log_.back();
  // Starts from the state before the restore, with the blocking folder and the grown gamma in it,
  // and swaps in the backed-up alpha. gamma keeping its added row shows that the restore stopped
  // at beta.
  FolderImage expected = before;
  for (const char* name : {"alpha.dat", "alpha.idx"}) expected[name] = original.at(name);
  EXPECT_EQ(Tables(), expected) << "alpha restored, beta and gamma as they were, no work file left";
}

// ---- Hostile backups --------------------------------------------------------------------------

TEST_F(BackupTest, HeaderNamesNoTableCanHaveAreRefused) {
  std::string huge = BackupImage(engine_, engine_.EngineSignatureDigest(), 1.0, "", {"alpha"}, {}, 0);
  // The count follows the signature, two eight-byte values and the length byte of the empty
  // description, so it starts at offset 33. Four FF bytes claim 4294967295 names, while the 4096
  // bytes appended below cannot hold them, as each name takes at least its length byte.
  huge.replace(16 + 8 + 8 + 1, 4, "\xFF\xFF\xFF\xFF");  // the name count
  huge.append(4096, '\0');
  const std::pair<const char*, std::string> cases[] = {
      {"a count beyond the file", huge},
      {"an empty name", BackupImage(engine_, engine_.EngineSignatureDigest(), 1.0, "", {"alpha", ""}, {}, 0)},
      {"a name longer than a key",
       BackupImage(engine_, engine_.EngineSignatureDigest(), 1.0, "", {std::string(kMaxTableKeyLength + 1, 'k')}, {},
                   0)},
  };
  const FolderImage before = Tables();
  for (const auto& [name, image] : cases) {
    SCOPED_TRACE(name);
    const std::string file = backups_.Write("names.bkp", image);
    // A marker value: it must still be there after the refusal, which shows that a header failing
    // on its names does not hand out a description read before them.
    std::string description = "kept";
    std::vector<std::string> names;
    double when = 0;
    EXPECT_FALSE(database_->GetBackupInfo(file, description, names, when));
    EXPECT_EQ(description, "kept");
    log_.clear();
    EXPECT_FALSE(database_->Restore(file, kTables, false, false));
    EXPECT_TRUE(Logged(log_, "12036"));
    EXPECT_EQ(Tables(), before);
  }
}

// Each case is a well-formed level 0 backup whose header names the table "evil"; the fault lies in
// the file names of the body. The refusal must come from checking those names and not from a
// damaged layout.
TEST_F(BackupTest, NamesThatLeaveTheTableAreRefused) {
  struct Case {
    const char* name;
    std::string data;
    std::string index;
    const char* blob;  // nullptr: no BLOB part
  };
  const std::string elsewhere = backups_.File("evil");
  const Case cases[] = {
      {"parent folder", "../evil.dat", "../evil.idx", nullptr},
      {"sub-folder", "sub/evil.dat", "sub/evil.idx", nullptr},
      {"backslash", "sub\\evil.dat", "sub\\evil.idx", nullptr},
      {"dots", "...dat", "...idx", nullptr},
      {"foreign extension", "evil.txt", "evil.idx", nullptr},
      {"the lock file", "korvex.lck", "korvex.idx", nullptr},
      {"another table's index", "evil.dat", "alpha.idx", nullptr},
      {"BLOB file under the data extension", "evil.dat", "evil.idx", "evil.dat"},
      {"absolute path", elsewhere + ".dat", elsewhere + ".idx", nullptr},
  };
  const FolderImage before = Tables();
  // Names with ".." would land one level above the database, outside what Tables() sees, so the
  // parent folder is compared as well.
  const FolderImage parent = ImageOf(fs::path(dir_.path()).parent_path().string());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The field count is set to match the presence of a BLOB part, so that a mismatch between the
    // two is not what gets the backup refused.
    StoredTable table{{c.data, "data"}, c.blob ? 1u : 0u, {c.index, "index"}, {}};
    if (c.blob != nullptr) table.Blob = StoredFile{c.blob, "blob"};
    const std::string image = BackupImage(engine_, engine_.EngineSignatureDigest(), 1.0, "", {"evil"}, {table}, 0);
    log_.clear();
    // The request covers several table names that the file names could be taken for, so that an
    // entry is not passed over merely because nobody asked for its table.
    EXPECT_FALSE(database_->Restore(backups_.Write("evil.bkp", image), {"evil", "alpha", "korvex", "sub/evil"}, false, false));
    EXPECT_TRUE(Logged(log_, "holds the invalid file name")) << log_.back();
    EXPECT_EQ(Tables(), before);
  }
  EXPECT_EQ(ImageOf(fs::path(dir_.path()).parent_path().string()), parent);
  EXPECT_FALSE(fs::exists(elsewhere + ".dat"));
}

TEST_F(BackupTest, CutOrFlippedBackupsNeverTouchATableTheyCannotRestoreWhole) {
  ASSERT_TRUE(BackupAll(6, backupFile_));
  const FolderImage original = Tables();
  const std::string bytes = varnis::testing::ReadFileBytes(backupFile_);
  // alpha now differs from the backup and beta is missing, so even a partly applied restore would
  // change the folder image.
  AddPeople("alpha", 4, 1);
  database_->DeleteTable("beta");

  // Spreads about ten cuts over the file: 1005 bytes give steps of 100 and cuts at 0, 100 and so
  // on up to 1000. The step is at least 1, so the loop always ends, and the uncut length is never
  // tried.
  for (size_t cut = 0; cut < bytes.size(); cut += std::max<size_t>(bytes.size() / 10, 1)) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    const FolderImage before = Tables();
    EXPECT_FALSE(database_->Restore(backups_.Write("cut.bkp", bytes.substr(0, cut)), kTables, false, false));
    EXPECT_EQ(Tables(), before);
  }
  // One byte after the last table is enough for a refusal: a backup must end exactly where its
  // last part ends.
  EXPECT_FALSE(database_->Restore(backups_.Write("long.bkp", bytes + "x"), kTables, false, false));

  // A flipped bit is either refused with nothing touched, or it lay where
  // a restore does not look (time, description, the level byte, the names
  // of the header): each table is then its backup or as it was.
  for (size_t at = 0; at < bytes.size(); at += std::max<size_t>(bytes.size() / 24, 1)) {
    SCOPED_TRACE("bit flipped at " + std::to_string(at));
    std::string flipped = bytes;
    // The bit varies with the position: offset 41 flips bit 1 and offset 82 flips bit 2, so high
    // and low bits are both tried across the file.
    flipped[at] = static_cast<char>(flipped[at] ^ (1 << (at % 8)));
    // Taken anew in each round, because an accepted flip may have restored tables and so changed
    // what "as it was" means for the next one.
    const FolderImage before = Tables();
    if (!database_->Restore(backups_.Write("flipped.bkp", flipped), kTables, false, false)) {
      EXPECT_EQ(Tables(), before);
      continue;
    }
    // Every file found must equal its backed-up or its previous content. A name known to neither
    // image, such as a leftover work file, fails too.
    for (const auto& [name, content] : Tables())
      EXPECT_TRUE((original.count(name) != 0 && content == original.at(name)) ||
                  (before.count(name) != 0 && content == before.at(name)))
          << name;
  }
}

}  // namespace
}  // namespace korvex
