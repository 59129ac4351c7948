/*
 * Checks the counters that TotUIStats keeps in an XML file: what creating the object writes, what
 * destroying it adds, and how a start without a matching end shows at the next start. The fixture
 * points XDG_DATA_HOME to a temporary folder and fixes the clock, so that path and time stamps are
 * known exactly. The tests parse the file afresh with ReadStats instead of relying on the object's
 * own view, and a forked child plays the crashed program.
 */
#include "service/usage_statistics.h"

#include "platform/core/atomic_file.h"
#include "platform/core/clock.h"
#include "platform/core/date_time.h"
#include "platform/testing/test_env.h"

#include <QDomDocument>
#include <QString>
#include <QStringList>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <string>

#include <gtest/gtest.h>

namespace varnis::service {
namespace {

using testing::ReadFileBytes;
using testing::TempDir;

struct FileView {
  QString root;
  std::map<std::string, std::string> stats;  // attributes of <Stats>
  QStringList children;                      // element names below the root
};

// Text that is not well-formed XML gives an empty view, which then fails the caller's comparison.
// A root without <Stats> gives an empty attribute map.
FileView ReadStats(const std::string& path) {
  FileView view;
  QDomDocument dom;
  const std::string bytes = ReadFileBytes(path);
  if (!dom.setContent(QByteArray::fromStdString(bytes))) return view;
  const QDomElement root = dom.documentElement();
  view.root = root.tagName();
  for (QDomElement e = root.firstChildElement(); !e.isNull(); e = e.nextSiblingElement()) {
    view.children << e.tagName();
  }
  const QDomNamedNodeMap attrs = root.firstChildElement("Stats").attributes();
  for (int i = 0; i < attrs.count(); ++i) {
    const QDomAttr a = attrs.item(i).toAttr();
    view.stats[a.name().toStdString()] = a.value().toStdString();
  }
  return view;
}

class UsageStatisticsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::getenv("XDG_DATA_HOME");
    oldDataHome_ = old ? old : "";
    // Set before any TotUIStats exists, because the default path follows from it. The folder below
    // it is made here as well, since the class does not create it, as MissingFolderIsNotCreated
    // shows.
    setenv("XDG_DATA_HOME", data_.path().c_str(), 1);
    ::mkdir(folder().c_str(), 0700);
    platform::SetClock(&clock_);
  }
  void TearDown() override {
    // The clock is a member of the fixture, so the global pointer to it must be gone before the
    // fixture is destroyed.
    platform::SetClock(nullptr);
    // A variable that was not set comes back as an empty one, which the XDG rules treat the same
    // way.
    setenv("XDG_DATA_HOME", oldDataHome_.c_str(), 1);
  }
  std::string folder() const { return data_.path() + "/Ortelan"; }
  std::string file() const { return folder() + "/Varnis4.xdt"; }

  // A run that ends without its regular end: a child process records the
  // start and leaves without destroying the object.
  void CrashedRun() {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // Deliberately never deleted: the destructor writes the regular end, and _exit skips
      // destructors and exit handlers alike. The file therefore keeps Running at 1, and the child
      // never goes on into the test framework.
      auto* stats = new TotUIStats();
      (void)stats;
      _exit(0);
    }
    int status = 0;
    // Waiting makes sure the child has finished writing before the caller reads the file.
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
  }

  static platform::TDateTime At(int h, int m, int s) {
    // A day number and a fraction of a day add up to one moment: 09:05:07 is 32707 of 86400
    // seconds, about 0.3786.
    return *platform::EncodeDate(2026, 3, 14) + *platform::EncodeTime(h, m, s, 0);
  }

  TempDir data_;
  std::string oldDataHome_;
  platform::FixedClock clock_{At(9, 5, 7)};
};

TEST_F(UsageStatisticsTest, FileLivesInTheLocalApplicationDataFolder) {
  EXPECT_EQ(TotUIStats::DefaultFilename(), file());
}

TEST_F(UsageStatisticsTest, FirstRunAndRegularEnd) {
  {
    TotUIStats stats;
    EXPECT_EQ(stats.Filename(), file());
    EXPECT_FALSE(stats.Crashed());
    // Read while the object lives: CloseCounter and LastUpdate are still absent, as they first
    // appear with a regular end.
    const FileView during = ReadStats(file());
    EXPECT_EQ(during.root, "otUIStats");
    EXPECT_EQ(during.stats, (std::map<std::string, std::string>{
                                {"Created", "14.03.2026 09:05:07"},
                                {"RunCounter", "1"},
                                {"Running", "1"}}));
    // The destructor runs at the end of this block and takes the new time for LastUpdate, while
    // Created must keep the time of the start.
    clock_.Set(At(17, 30, 0));
  }
  EXPECT_EQ(ReadStats(file()).stats, (std::map<std::string, std::string>{
                                         {"Created", "14.03.2026 09:05:07"},
                                         {"RunCounter", "1"},
                                         {"Running", "0"},
                                         {"CloseCounter", "1"},
                                         {"LastUpdate", "14.03.2026 17:30:00"}}));
}

// Run and close counters go 1/1 after the regular run, 2/1 after the crash and 3/2 after the next
// regular run. The gap of one stays, so the crash is told by Running still being 1 and not by
// comparing the counters.
TEST_F(UsageStatisticsTest, CrashIsNoticedAtTheNextStart) {
  { TotUIStats regular; }
  CrashedRun();
  FileView afterCrash = ReadStats(file());
  EXPECT_EQ(afterCrash.stats["Running"], "1");
  EXPECT_EQ(afterCrash.stats["RunCounter"], "2");
  EXPECT_EQ(afterCrash.stats["CloseCounter"], "1");
  {
    TotUIStats next;
    EXPECT_TRUE(next.Crashed());
  }
  FileView after = ReadStats(file());
  EXPECT_EQ(after.stats["RunCounter"], "3");
  EXPECT_EQ(after.stats["CloseCounter"], "2");
  EXPECT_EQ(after.stats["Running"], "0");
  TotUIStats fine;
  EXPECT_FALSE(fine.Crashed());
}

TEST_F(UsageStatisticsTest, ForeignRootIsRenamedAndKeepsItsChildren) {
  // Well-formed but with another root name. The counters start at 4, so 5 afterwards proves that
  // the old values were carried on and not begun anew.
  const std::string text =
      "<?xml version=\"1.0\"?>\n<Other><Stats Created=\"01.01.2020 10:00:00\" RunCounter=\"4\" "
      "Running=\"0\" CloseCounter=\"4\"/><Extra a=\"1\"/></Other>\n";
  ASSERT_TRUE(platform::ReplaceFileAtomically(file(), text, 0644));
  { TotUIStats stats; }
  FileView view = ReadStats(file());
  EXPECT_EQ(view.root, "otUIStats");
  EXPECT_EQ(view.children, (QStringList{"Stats", "Extra"}));
  EXPECT_EQ(view.stats["Created"], "01.01.2020 10:00:00");
  EXPECT_EQ(view.stats["RunCounter"], "5");
  EXPECT_EQ(view.stats["CloseCounter"], "5");
}

TEST_F(UsageStatisticsTest, DamagedFileIsReplacedWithNewCounters) {
  // The text breaks off inside an attribute name and cannot be parsed. It must count as a first
  // run, not as a crash.
  ASSERT_TRUE(platform::ReplaceFileAtomically(file(), "<otUIStats><Stats RunCou", 0644));
  {
    TotUIStats stats;
    EXPECT_FALSE(stats.Crashed());
  }
  FileView view = ReadStats(file());
  EXPECT_EQ(view.root, "otUIStats");
  EXPECT_EQ(view.stats["RunCounter"], "1");
  EXPECT_EQ(view.stats["CloseCounter"], "1");
  EXPECT_EQ(view.stats["Running"], "0");
}

TEST_F(UsageStatisticsTest, MissingFolderIsNotCreated) {
  // rmdir works only on an empty folder, so it has to come before the first TotUIStats writes its
  // file.
  ASSERT_EQ(::rmdir(folder().c_str()), 0);
  { TotUIStats stats; }
  struct stat st;
  EXPECT_NE(::stat(folder().c_str(), &st), 0);
}

}  // namespace
}  // namespace varnis::service
