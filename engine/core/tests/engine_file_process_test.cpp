// The file layer against a second process: share modes decide between the
// processes what the registry decides inside one, and byte-range locks end
// with the process that held them, also when it is killed.
#include "engine/core/engine_file.h"

#include "engine/support/engine_error.h"
#include "engine/core/file_registry.h"
#include "engine/core/tests/engine_file_test_util.h"
#include "platform/testing/test_env.h"

#include <gtest/gtest.h>

#include <string>

namespace korvex {
namespace {

using testing::ChildProcess;
using testing::RaisedCode;
using varnis::testing::ReadFileBytes;
using varnis::testing::TempDir;

// The child opens the file as told ('s' shared, 'x' exclusive, 'l' shared
// and locks bytes 1000..1009), answers 'o' (or 'f' on failure), then waits.
void HoldFile(const std::string& path, const ChildProcess::Channel& channel) {
  TFileRegistry files;
  TEngineFile file(files);
  file.SetFileName(path);
  const char how = channel.Receive();
  try {
    file.Exclusive = how == 'x';
    file.Open();
    if (how == 'l' && !file.LockRange(true, {.Offset = 1000, .Length = 10})) throw std::runtime_error("lock");
    channel.Send('o');
  } catch (...) {
    channel.Send('f');
  }
  channel.Receive();  // until told to go, or the test ends
}

struct CrossCase {
  const char* name;
  char childHolds;
  std::function<void(TFileRegistry&, const std::string&)> action;
  uint16_t expected;
};

TEST(EngineFileProcessTest, AnotherProcessHoldingTheFileRefusesWhatNeedsItAlone) {
  TempDir dir;
  const auto open = [](bool exclusive) {
    return [exclusive](TFileRegistry& files, const std::string& path) {
      TEngineFile file(files);
      file.SetFileName(path);
      file.Exclusive = exclusive;
      file.Open();
    };
  };
  const CrossCase cases[] = {
      {"shared beside shared", 's', open(false), 0},
      {"exclusive beside shared", 's', open(true), KORVEX_OSEACCES},
      {"shared beside exclusive", 'x', open(false), KORVEX_OSEACCES},
      {"create over shared",
       's',
       [](TFileRegistry& files, const std::string& path) {
         TEngineFile file(files);
         file.SetFileName(path);
         file.CreateNew();
       },
       KORVEX_OSEACCES},
      {"rename of shared",
       's',
       [](TFileRegistry& files, const std::string& path) {
         TEngineFile file(files);
         file.SetFileName(path);
         file.Rename(path + ".moved");
       },
       KORVEX_OSEACCES},
      {"delete of shared",
       's',
       [](TFileRegistry& files, const std::string& path) {
         TEngineFile file(files);
         file.SetFileName(path);
         file.Delete();
       },
       KORVEX_OSEACCES},
  };
  for (const CrossCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.Write("shared.dat", "content");
    ChildProcess child([&](const ChildProcess::Channel& channel) { HoldFile(path, channel); });
    child.Send(c.childHolds);
    ASSERT_EQ(child.Receive(), 'o');

    TFileRegistry files;
    EXPECT_EQ(RaisedCode([&] { c.action(files, path); }), c.expected);
    EXPECT_EQ(ReadFileBytes(path), "content");
    EXPECT_EQ(files.FileCount(false), 0u);  // a refused open leaves nothing behind
    child.Send('q');
    EXPECT_EQ(child.Wait(), 0);
  }
}

TEST(EngineFileProcessTest, LocksOfAKilledProcessAreReleased) {
  TempDir dir;
  const std::string path = dir.Write("locked.dat", "content");
  ChildProcess child([&](const ChildProcess::Channel& channel) { HoldFile(path, channel); });
  child.Send('l');
  ASSERT_EQ(child.Receive(), 'o');

  TFileRegistry files;
  TEngineFile file(files);
  file.SetFileName(path);
  file.Open();
  EXPECT_FALSE(file.LockRange(true, {.Offset = 1005, .Length = 1}));
  EXPECT_TRUE(file.LockRange(true, {.Offset = 2000, .Length = 10}));  // other bytes stay free

  child.Kill();
  EXPECT_TRUE(file.LockRange(true, {.Offset = 1000, .Length = 10}));
  // Its share mode went with it too.
  file.Close();
  file.Exclusive = true;
  EXPECT_EQ(RaisedCode([&] { file.Open(); }), 0);
}

}  // namespace
}  // namespace korvex
