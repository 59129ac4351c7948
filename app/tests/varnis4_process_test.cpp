// The real varnis4 on a private Xvfb display, on a copy of the demo pool,
// with its home, XDG folders and temporary folder in a test folder: it
// shows its main window, which is saved as a picture and closed through the
// window manager's close request; the program ends with 0 and its settings
// file holds the window's size.
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QImage>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/testing/test_env.h"
#include "platform/testing/x11_test_display.h"

extern char** environ;

namespace varnis::app {
namespace {

namespace fs = std::filesystem;

// Waits for the process to end (up to timeoutMs) without polling by the
// clock; its exit status, or -1 when it did not end in time.
int WaitForExit(pid_t pid, int timeoutMs) {
  const int ended = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (ended >= 0) {
    pollfd fd{ended, POLLIN, 0};
    const int ready = poll(&fd, 1, timeoutMs);
    close(ended);
    if (ready <= 0) return -1;
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(Varnis4Process, ShowsItsWindowClosesOnRequestAndStoresTheSize) {
  if (!testing::XvfbInstalled()) GTEST_SKIP() << "Xvfb is not installed";
  testing::XvfbDisplay display("1280x1024x24");  // room for the whole window
  ASSERT_TRUE(display.running()) << display.error();
  testing::X11TestClient client(display.name());
  ASSERT_TRUE(client.ok());
  client.WatchTopLevelMaps();

  testing::TempDir root;
  const std::string home = root.File("home");
  const std::string documents = home + "/Documents";
  const std::string pool = root.File("pool");
  fs::create_directories(home + "/.config");
  fs::create_directories(home + "/.local/share");
  fs::create_directories(root.File("tmp"));
  fs::create_directories(root.File("run"));
  ASSERT_EQ(chmod(root.File("run").c_str(), 0700), 0);
  fs::copy(VARNIS_DEMO_POOL_DIR, pool, fs::copy_options::recursive);
  // The data folder is the SET file's GlobalData; the shared SET file lies
  // in the shared documents folder.
  root.Write("home/Documents/Ortelan/Varnis4/Varnis4.set", "GlobalData #@# " + pool + "\r\n");
  // The info CD's folder is known, so the first show asks nothing.
  root.Write("home/.local/share/Ortelan/Varnis4/Varnis4.INI", "[OPTIONEN]\r\nHBGINFOPATH=" + pool + "/\r\n");

  std::vector<std::string> env;
  const std::string_view replaced[] = {"HOME=", "XDG_", "TMPDIR=", "DISPLAY=", "WAYLAND_DISPLAY=", "QT_",
                                       "DBUS_SESSION_BUS_ADDRESS="};
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view entry(*e);
    if (std::none_of(std::begin(replaced), std::end(replaced),
                     [&](std::string_view prefix) { return entry.starts_with(prefix); }))
      env.emplace_back(entry);
  }
  for (const std::string& e :
       {"HOME=" + home, "XDG_CONFIG_HOME=" + home + "/.config", "XDG_DATA_HOME=" + home + "/.local/share",
        "XDG_CACHE_HOME=" + home + "/.cache", "XDG_DOCUMENTS_DIR=" + documents, "TMPDIR=" + root.File("tmp"),
        "XDG_RUNTIME_DIR=" + root.File("run"), "DISPLAY=" + display.name(), std::string("QT_QPA_PLATFORM=xcb"),
        std::string("QT_QPA_FONTDIR=/usr/share/fonts/truetype/dejavu"),
        // A sanitizer build: what the system's bus and font libraries keep
        // until the end is not the program's leak.
        "LSAN_OPTIONS=suppressions=" + root.Write("lsan.supp", "leak:libdbus-1.so\nleak:libfontconfig.so\n")})
    env.push_back(e);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string program = fs::canonical(VARNIS4_EXECUTABLE).string();
  char* argv[] = {program.data(), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, envp.data()), 0);
  // Whatever fails below, the program does not outlive the test.
  struct Reaper {
    pid_t pid;
    bool done = false;
    ~Reaper() {
      if (done) return;
      kill(pid, SIGKILL);
      WaitForExit(pid, 10000);
    }
  } reaper{pid};

  const auto window = client.WaitForMappedWindow("Varnis 4.0", 180000);
  ASSERT_NE(window, 0u) << "the main window did not appear";
  int width = 0, height = 0;
  const std::vector<uint32_t> pixels = client.GrabWindow(window, width, height);
  ASSERT_FALSE(pixels.empty());
  QImage shot(reinterpret_cast<const uchar*>(pixels.data()), width, height, QImage::Format_ARGB32);
  EXPECT_TRUE(shot.copy().save(QStringLiteral(VARNIS4_SCREENSHOT)));
  EXPECT_EQ(width, 920);
  EXPECT_EQ(height, 710);

  client.RequestClose(window);
  const int status = WaitForExit(pid, 60000);
  ASSERT_GE(status, 0) << "the program did not end after the close request";
  reaper.done = true;
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);

  const std::string ini = ReadText(home + "/.local/share/Ortelan/Varnis4/Varnis4.INI");
  EXPECT_NE(ini.find("WIDTH=" + std::to_string(width)), std::string::npos) << ini;
  EXPECT_NE(ini.find("HEIGHT=" + std::to_string(height)), std::string::npos) << ini;
  // The docking layout went to the user's registry store.
  const std::string registry = ReadText(home + "/.config/Ortelan/registry.ini");
  EXPECT_NE(registry.find("[Software\\Ortelan\\Varnis 4.0\\Layout]"), std::string::npos) << registry;
}

}  // namespace
}  // namespace varnis::app
