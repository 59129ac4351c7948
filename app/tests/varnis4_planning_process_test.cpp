// The real varnis4 under Xvfb with the real planning program for tests
// beside it (varnis_test_planning, on the same registry file, runtime folder
// and display): a double click on the solution that the start focuses hands
// it over through the X11 clipboard and the sockets; the planning program
// reads it and asks where it goes, the question is answered with OK (1327),
// and the project data it then puts on the clipboard is read (and so taken
// off the clipboard) by varnis4. A process of another user that reaches
// varnis4's socket is refused.
//
// Where to click is read from the same main window built in this process at
// the real window's size, on the small catalogue whose first branch is as
// deep as the demo pool's.
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QTest>
#include <QTreeView>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/globals.h"
#include "app/planning_link.h"
#include "app/main_window.h"
#include "app/settings.h"
#include "app/tests/catalogue_fixture.h"
#include "app/tests/varnis4_process.h"
#include "platform/core/registry_store.h"
#include "platform/testing/other_user.h"
#include "platform/testing/test_env.h"
#include "platform/ui/peer_link.h"
#include "platform/testing/x11_test_display.h"

namespace varnis::app {
namespace {

constexpr uint32_t kKeyReturn = 0xFF0D;
constexpr int kSplashTimeoutMs = 180000;
constexpr int kWindowTimeoutMs = 60000;

// The centre of the hazard tree's current node after the start opened the
// first branch, in window coordinates.
QPoint FirstSolutionAt(int width, int height) {
  QPoint at;
  test::LookAtMainWindow(width, height, [&](TfrmHaupt& window) {
    window.OpenFirstBranches();
    QApplication::processEvents();
    QTreeView* tree = window.cxDBSiGeGK;
    const QRect row = tree->visualRect(tree->currentIndex());
    at = tree->viewport()->mapTo(&window, QPoint(row.left() + 40, row.center().y()));
  });
  return at;
}

bool Has(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string all;
  for (const auto& line : lines) all += line + "\n";
  return all;
}

// In a forked child: as another user, sends a project-data request to the
// socket; 0 when the connection was closed without an answer.
int AskAsAnotherUser(const std::string& socket) {
  if (!testing::BecomeOtherUserKeepingFileAccess(testing::kOtherUser)) return 10;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, socket.c_str(), sizeof addr.sun_path - 1);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return 11;
  platform::PeerFrame request;
  request.kind = platform::PeerFrameKind::kSend;
  request.message = WM_XCHPROJECTDATA;
  const std::string bytes = platform::EncodePeerFrame(request);
  send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  char answer[64];
  return read(fd, answer, sizeof answer) > 0 ? 12 : 0;
}

using Varnis4AndPlanningProgram = test::Varnis4OnXvfb;

TEST_F(Varnis4AndPlanningProgram, HandsASolutionOverAnswersTheQuestionAndReadsProjectData) {
  testing::X11TestClient& client = *this->client;
  const auto splash = client.WaitForMappedWindowNamed(
      [](const std::string& name) { return name.starts_with("Info"); }, 1);
  if (splash != 0) ASSERT_TRUE(client.WaitUntilHidden(splash, kSplashTimeoutMs)) << "the splash did not close";

  test::TPlanningProgramProcess planning(root, program->Home(), display->name(),
                            {"--ask", "Zeile 3: Maurerarbeiten", "--push-project", "--project-title",
                             "Neubau Kita", "--owner", "0;\"Stadt Süd\";Bauamt"});
  ASSERT_TRUE(planning.started());
  ASSERT_TRUE(planning.WaitForLine("ready", kWindowTimeoutMs)) << Joined(planning.Log());

  int width = 0, height = 0;
  ASSERT_FALSE(client.GrabWindow(window, width, height).empty());
  const QPoint solution = FirstSolutionAt(width, height);
  // A click focuses the solution and Return hands it over, as a double-click
  // does; two clicks make a double-click only when a loaded machine delivers
  // them within the double-click time.
  ASSERT_TRUE(client.Click(window, solution.x(), solution.y()));
  ASSERT_TRUE(client.PressKey(kKeyReturn));

  // The record is logged before the question is asked.
  ASSERT_TRUE(planning.WaitForLine("ask ", kWindowTimeoutMs)) << Joined(planning.Log());
  auto log = planning.Log();
  EXPECT_TRUE(Has(log, "1324 TOT_SiGe")) << Joined(log);
  const auto field = [&](const std::string& name) {
    for (const auto& line : log)
      if (line.starts_with(name + "=")) return line.substr(name.size() + 1);
    return std::string("(missing)");
  };
  EXPECT_FALSE(field("Gewerk").empty()) << Joined(log);  // with trade
  EXPECT_FALSE(field("Loesung").empty()) << Joined(log);
  EXPECT_NE(field("Loesung"), "(missing)");

  // The question where the text goes: Return takes the default button, OK.
  // The title carries the program's name after it.
  const auto question = client.WaitForMappedWindowNamed(
      [](const std::string& name) { return name.starts_with("Information"); }, kWindowTimeoutMs);
  ASSERT_NE(question, 0u) << "no question shown; the planning program logged:\n" << Joined(planning.Log());
  int qw = 0, qh = 0;
  ASSERT_FALSE(client.GrabWindow(question, qw, qh).empty());
  ASSERT_TRUE(client.MovePointer(question, qw / 2, qh / 2));
  ASSERT_TRUE(client.PressKey(kKeyReturn));

  ASSERT_TRUE(planning.WaitForLine("project data ", kWindowTimeoutMs)) << Joined(planning.Log());
  log = planning.Log();
  EXPECT_TRUE(Has(log, "answer 1327")) << Joined(log);
  EXPECT_TRUE(Has(log, "project data taken")) << Joined(log);

  // A process of another user that reaches the program's socket is refused:
  // its request is closed unanswered.
  if (testing::CanBecomeOtherUser()) {
    const platform::FileRegistryStore registry(program->Home() + "/.config/Ortelan/registry.ini");
    const int32_t handle = registry.ReadInteger(kOwnRegistryKey, "Handle", 0);
    ASSERT_GT(handle, 0);
    const std::string socket = platform::PeerSocketPath(static_cast<platform::PeerHandle>(handle),
                                                        root.File("run") + "/ortelan");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) _exit(AskAsAnotherUser(socket));
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10: no switch of user, 11: no connection, 12: answered";
  }

  CloseAndExpectCleanExit(kWindowTimeoutMs);
}

}  // namespace
}  // namespace varnis::app
