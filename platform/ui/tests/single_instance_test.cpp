// The single-instance guard with real second processes: this test program
// starts itself again with a filter that runs only the child test below.
#include "platform/ui/single_instance.h"

#include "platform/core/program.h"
#include "platform/testing/test_env.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTimer>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>

namespace varnis::platform {
namespace {

constexpr char kChildFolder[] = "VARNIS_GUARD_CHILD_FOLDER";
constexpr char kChildMode[] = "VARNIS_GUARD_CHILD_MODE";
constexpr char kKey[] = "Varnis 4.0";

// Runs this program's child test in `mode` against `folder`, keeping the
// event loop running (the first instance answers from it). The exit code, or
// -1 when the child crashed or did not end in time.
int RunChild(const QString& folder, const QString& mode) {
  QProcess child;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(kChildFolder, folder);
  env.insert(kChildMode, mode);
  child.setProcessEnvironment(env);
  child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  QEventLoop loop;
  QObject::connect(&child, &QProcess::finished, &loop, &QEventLoop::quit);
  QTimer::singleShot(20000, &loop, &QEventLoop::quit);
  child.start(QString::fromStdString(ExecutablePath()),
              {"--gtest_filter=SingleInstanceChild.*", "--gtest_brief=1"});
  loop.exec();
  if (child.state() != QProcess::NotRunning) {
    child.kill();
    child.waitForFinished();
    return -1;
  }
  return child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -1;
}

// The second start, as a child process. It does nothing in a normal run.
TEST(SingleInstanceChild, Start) {
  const char* folder = std::getenv(kChildFolder);
  if (folder == nullptr) GTEST_SKIP() << "runs only as the child of the tests below";
  const std::string mode = std::getenv(kChildMode);
  SingleInstanceGuard guard(kKey, folder);
  if (mode == "second") {
    EXPECT_FALSE(guard.TryToRun());
    EXPECT_TRUE(guard.Handed());
  } else if (mode == "first-then-die") {
    ASSERT_TRUE(guard.TryToRun());
    std::raise(SIGKILL);  // leaves the lock file behind
  } else if (mode == "first") {
    EXPECT_TRUE(guard.TryToRun());
  }
}

TEST(SingleInstance, SecondStartHandsActivateToTheFirstAndEnds) {
  testing::TempDir dir;
  const QString folder = QString::fromStdString(dir.path());
  SingleInstanceGuard first(kKey, folder);
  int activations = 0;
  first.SetActivateHandler([&] { ++activations; });
  ASSERT_TRUE(first.TryToRun());
  EXPECT_TRUE(QFile::exists(first.LockFileName()));

  EXPECT_EQ(RunChild(folder, "second"), 0);
  EXPECT_EQ(activations, 1);
  EXPECT_EQ(RunChild(folder, "second"), 0);
  EXPECT_EQ(activations, 2);

  // A guard for another key is not kept out.
  SingleInstanceGuard other("Purgent", folder);
  EXPECT_TRUE(other.TryToRun());
}

TEST(SingleInstance, AnEndedOrDeadFirstInstanceLeavesTheWayFree) {
  testing::TempDir dir;
  const QString folder = QString::fromStdString(dir.path());
  {
    SingleInstanceGuard first(kKey, folder);
    ASSERT_TRUE(first.TryToRun());
  }
  EXPECT_EQ(RunChild(folder, "first"), 0);

  // A first instance killed while it ran leaves its lock and socket behind.
  EXPECT_EQ(RunChild(folder, "first-then-die"), -1);
  EXPECT_TRUE(QFile::exists(folder + "/Varnis_4.0.lock"));
  SingleInstanceGuard next(kKey, folder);
  EXPECT_TRUE(next.TryToRun());
  int activations = 0;
  next.SetActivateHandler([&] { ++activations; });
  EXPECT_EQ(RunChild(folder, "second"), 0);
  EXPECT_EQ(activations, 1);
}

}  // namespace
}  // namespace varnis::platform
