// File names a client gives for files on the server (exports, imports,
// backups): only relative names inside the database's folder are taken;
// every other name is refused with 11013 and a log line, and nothing is
// made outside the folder or in place of the database's own files.
#include "engine/core/request_codes.h"
#include "engine/server/tests/maintenance_client.h"
#include "engine/server/tests/server_cursor_fixture.h"
#include "engine/support/engine_error.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace korvex {
namespace {

namespace fs = std::filesystem;
using testing::CallbackExchange;
using testing::RawClient;

class ServerPaths : public testing::ServerCursorFixture {
 protected:
  void SetUp() override {
    ServerCursorFixture::SetUp();
    log_.Attach(engine_);
    fs::create_directories(dir_.File("outside"));
    fs::create_directories(dir_.File("data/sub"));
    std::ofstream(dir_.File("outside/target.txt")) << "secret";
    std::ofstream(dir_.File("data/inner.txt")) << "inner";
    fs::create_directory_symlink(dir_.File("outside"), dir_.File("data/linkdir"));
    fs::create_symlink(dir_.File("outside/target.txt"), dir_.File("data/linkfile.txt"));
    fs::create_symlink(dir_.File("outside/planted.txt"), dir_.File("data/dangling.txt"));
    fs::create_symlink(dir_.File("data/inner.txt"), dir_.File("data/innerlink.txt"));
  }

  CallbackExchange Export(Remote& r, std::string_view name) {
    return testing::ExchangeWithCallbacks(*r.client, REQUEST_EXPORTTABLE, [&](TRemoteMessage& m) {
      m.WriteUInt32(r.cursor);
      Position(r)(m);
      testing::WriteTransfer(m, *cursor_, name);
    });
  }
  int BackupInfo(Remote& r, std::string_view name) {
    return WithHandle(*r.client, REQUEST_BACKUPINFO, r.database, [&](TRemoteMessage& m) { m.WriteShortText(name); });
  }

  testing::ServerLogWatcher log_;
};

TEST_F(ServerPaths, OnlyRelativeNamesInsideTheDatabaseFolderAreTaken) {
  Remote r = OpenRemote("Worker");
  const std::string dataFile = dir_.File("data/people" + engine_.TableDataExtension);
  const auto dataSize = fs::file_size(dataFile);
  struct Case {
    std::string name;
    bool readRefused;   // refused also for a file the server only reads
    bool writeRefused;
  };
  const Case cases[] = {
      {"", true, true},
      {dir_.File("outside/abs.txt"), true, true},          // absolute
      {dir_.File("data/abs.txt"), true, true},             // absolute, even inside
      {"../outside/up.txt", true, true},
      {"a/../../outside/up.txt", true, true},
      {"sub/../inner.txt", true, true},                    // ".." at all
      {"..\\outside\\up.txt", true, true},                 // "\" separates too
      {"C:\\up.txt", true, true},                          // drive letter
      {"\\\\server\\share\\up.txt", true, true},
      {"linkdir/through.txt", true, true},                 // folder link out
      {"linkfile.txt", true, true},                        // file link out
      {"dangling.txt", true, true},                        // dangling link out
      {"people" + engine_.TableDataExtension, false, true},  // the table's own files
      {"PEOPLE" + engine_.TableIndexExtension, false, true},
      {std::string(kDefaultLockFileName), false, true},
      {"ok.txt", false, false},
      {"sub/ok.txt", false, false},
      {"innerlink.txt", false, false},                     // a link that stays inside
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CallbackExchange exported = Export(r, c.name);
    EXPECT_EQ(exported.code, c.writeRefused ? KORVEX_OSEACCES : 0);
    const int info = BackupInfo(r, c.name);
    // A file that is no backup answers "not read" (0) without an error.
    EXPECT_EQ(info, c.readRefused ? KORVEX_OSEACCES : 0);
    // A backup is refused as the export is.
    EXPECT_EQ(WithHandle(*r.client, REQUEST_BACKUP, r.database, [&](TRemoteMessage& m) {
                m.WriteShortText(c.name);
                m.WriteShortText("");
                m.WriteUInt8(1);
                m.WriteUInt32(0);
                m.WriteFlag(false);
                m.WriteFlag(false);
              }) == KORVEX_OSEACCES,
              c.writeRefused);
  }
  // Nothing came to be outside the folder, and the table's files are whole.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_.File("outside")), fs::directory_iterator()), 1);
  EXPECT_EQ(fs::file_size(dataFile), dataSize);
  EXPECT_TRUE(fs::exists(dir_.File("data/sub/ok.txt")));
  EXPECT_FALSE(fs::exists(dir_.File("outside/planted.txt")));
  // Each refusal is in the server's log.
  const std::string line = "File name 'linkfile.txt' refused: only relative names inside the folder of "
                           "the database 'Data' are allowed";
  EXPECT_TRUE(log_.WaitFor(line, 3));

  // The in-memory database has no folder on the server.
  const uint32_t memory = Open(*r.client, "Memory");
  ASSERT_NE(memory, 0u);
  EXPECT_EQ(WithHandle(*r.client, REQUEST_BACKUPINFO, memory, [](TRemoteMessage& m) { m.WriteShortText("x.bkp"); }),
            KORVEX_OSEACCES);
}

}  // namespace
}  // namespace korvex
