// The second process of the database tests (database_peer.h). It runs only
// when a test starts this program anew with KORVEX_TEST_PEER set; in the
// normal run it is skipped.
#include "engine/core/tests/database_peer.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>

#include <cstdio>
#include <cstdlib>

namespace korvex {
namespace {

using testing::kPeerEnvironment;
using testing::PeerScript;

std::string ReadLine(int fd, bool& ended) {
  std::string line;
  for (char c;;) {
    const ssize_t n = ::read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ended = true;
      return line;
    }
    if (c == '\n') return line;
    line += c;
  }
}

void WriteLine(int fd, const std::string& text) {
  const std::string line = text + "\n";
  size_t done = 0;
  while (done < line.size()) {
    const ssize_t n = ::write(fd, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

// A medium of this process alone: "medium <folder>" mounts an empty file
// system on the folder in a mount namespace of its own, "readonly <folder>"
// makes it read-only. "skip" when this process may not mount.
std::string MediumCommand(const std::string& line) {
  char folder[4096] = {};
  if (std::sscanf(line.c_str(), "medium %4095s", folder) == 1) {
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", folder, "tmpfs", 0, "size=4m") != 0)
      return "skip";
    return "ok";
  }
  if (std::sscanf(line.c_str(), "readonly %4095s", folder) == 1)
    return ::mount(nullptr, folder, nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0 ? "ok" : "skip";
  return {};
}

TEST(PeerProcess, Serve) {
  const char* fds = std::getenv(kPeerEnvironment);
  if (fds == nullptr) GTEST_SKIP() << "the second process of other tests; they start it";
  int in = -1, out = -1;
  ASSERT_EQ(std::sscanf(fds, "%d,%d", &in, &out), 2);

  // "boot <retries> <large files> <wait ms>" makes and starts the engine;
  // every other line is a medium command or a command of the peer script.
  std::unique_ptr<TDataEngine> engine;
  std::unique_ptr<PeerScript> script;
  for (bool ended = false;;) {
    const std::string line = ReadLine(in, ended);
    if (ended) break;
    if (line.rfind("boot ", 0) == 0) {
      int retries = 2, large = 0, wait = 0;
      std::sscanf(line.c_str(), "boot %d %d %d", &retries, &large, &wait);
      script.reset();
      engine = std::make_unique<TDataEngine>();
      testing::UseShortLockRetries(*engine, static_cast<uint16_t>(retries),
                                   static_cast<uint16_t>(wait));
      engine->LargeFileSupport = large != 0;
      engine->Startup(kDefaultLockFileName, TServerSettings{});
      script = std::make_unique<PeerScript>(engine->CreateSession());
      WriteLine(out, "ok");
      continue;
    }
    if (const std::string medium = MediumCommand(line); !medium.empty()) {
      WriteLine(out, medium);
      continue;
    }
    WriteLine(out, script ? script->Run(line) : "not started");
  }
  script.reset();
  engine.reset();
}

}  // namespace
}  // namespace korvex
