/*
 * Exercises the search for a time of day, the splitting of a command line into switches, and the
 * ending of another running instance. The parsing tests are tables whose rows are compared with
 * literal results. Tests of program-wide state first install a command line text, then put the
 * real one back in TearDown, because that state outlives a single test. The instance tests start
 * real child processes, hand their ids to a Reaper, call HandleMultiInstanceKill and judge the
 * outcome by the wait status.
 */
#include "base/command_line.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/core/date_time.h"
#include "platform/core/program.h"

extern char** environ;

namespace varnis::base {
namespace {

// --- time ----------------------------------------------------------------------

struct TimeCase {
  const char* text;
  bool found;
  // Compared only when found is true; rows without a match leave them 0.
  int hour, minute, second;
};

TEST(ParseTimeText, FindsTheFirstTimeOfDay) {
  const TimeCase cases[] = {
      {"Treffen um7:05Uhr", true, 7, 5, 0},
      {"12:30:45", true, 12, 30, 45},
      {"von 08:15 bis 17:45", true, 8, 15, 0},
      {"0:00", true, 0, 0, 0},
      {"23:59:59", true, 23, 59, 59},
      {"24:00", true, 4, 0, 0},     // no hour 24: the match starts at the 4
      {"12:30:7", true, 12, 30, 0},  // a one-digit second is no second
      {"12:30:60", true, 12, 30, 0},
      {"12:60", false, 0, 0, 0},
      {"8.30", false, 0, 0, 0},
      {"12:3", false, 0, 0, 0},
      {"", false, 0, 0, 0},
      {"Uhrzeit", false, 0, 0, 0},
  };
  for (const TimeCase& c : cases) {
    SCOPED_TRACE(c.text);
    // As a fraction of a day 0.75 is 18:00, which no row expects, so an untouched output differs
    // from every expected match.
    platform::TDateTime time = 0.75;
    ASSERT_EQ(ParseTimeText(c.text, time), c.found);
    if (!c.found) {
      EXPECT_EQ(time, 0.75) << "the output is left alone without a match";
      continue;
    }
    const platform::TimeParts parts = platform::DecodeTime(time);
    // The fourth part is milliseconds: a match must not leave a fraction of a second behind.
    EXPECT_EQ(parts, (platform::TimeParts{c.hour, c.minute, c.second, 0}));
  }
}

// --- command line ----------------------------------------------------------------

struct SwitchCase {
  const char* name;
  const char* text;
  // Entries in list order, which ignores case: "multiinstancekill" stands before "NoODS", although
  // plain byte order would put the capital N first. A switch without a value keeps its "=".
  std::vector<std::string> entries;
};

// An unquoted value stops at the first character that cannot belong to it: C:\Program gives C, and
// the remaining text adds nothing because no prefix starts a switch there. Only a closed pair of
// quotes carries blanks, colons and dots into the value; without the closing quote the value is
// empty.
TEST(ParseCommandLine, SplitsSwitchesIntoSortedEntries) {
  const SwitchCase cases[] = {
      {"plain switches", "-Debug /NoODS -multiinstancekill=1234",
       {"Debug=", "multiinstancekill=1234", "NoODS="}},
      {"quoted path with blanks", R"(-file="C:\Program Files\Varnis\a b.txt" -x)",
       {R"(file=C:\Program Files\Varnis\a b.txt)", "x="}},
      {"unquoted path keeps the drive letter", R"(-file=C:\Program Files\a.txt)", {"file=C"}},
      {"quoted Linux path", R"(-data:"/home/u/My Data/")", {"data=/home/u/My Data/"}},
      {"bare value ends at a dot", "/level=3.5", {"level=3"}},
      {"pipe as prefix and separator", "|pipe|val", {"pipe=val"}},
      {"escaped quote stays in the value", R"(-t="say \"hi\" now" -u)",
       {R"(t=say \"hi\" now)", "u="}},
      {"empty quoted value", R"(-x="")", {"x="}},
      {"unterminated quote", R"(-x="abc)", {"x="}},
      {"colon without value", "-name:", {"name="}},
      {"lone dash goes on to the end", "- -a", {"=", "a="}},
      {"trailing slash", "-a /", {"=", "a="}},
      {"many empty names give one entry", "- - / -", {"="}},
      {"case duplicates", "-Debug -DEBUG /debug", {"Debug="}},
      {"case duplicates with values", "-a=X -A=x", {"a=X"}},
      {"different values are kept", "-a=2 -a=1", {"a=1", "a=2"}},
      {"dash inside a word", "a-b", {"b="}},
      {"lines", "-a\n-b", {"a=", "b="}},
      {"empty text", "", {}},
      {"no switch", "nothing here", {}},
  };
  for (const SwitchCase& c : cases) {
    SCOPED_TRACE(c.name);
    const SwitchList list = ParseCommandLine(c.text);
    EXPECT_EQ(list.entries(), c.entries);
  }
}

TEST(SwitchList, KeepsCaseInsensitiveOrderAndFirstSpelling) {
  SwitchList list;
  EXPECT_TRUE(list.Add("b=1"));
  EXPECT_TRUE(list.Add("A=1"));
  EXPECT_TRUE(list.Add("c="));
  // Equal to "b=1" apart from case, so it is refused and the first spelling stays. "a=" below is
  // accepted beside "A=1" because the value takes part in the comparison.
  EXPECT_FALSE(list.Add("B=1"));
  EXPECT_TRUE(list.Add("a="));
  EXPECT_EQ(list.entries(), (std::vector<std::string>{"a=", "A=1", "b=1", "c="}));
}

TEST(ListIndexOfName, FindsTheFirstEntryOfANameIgnoringCase) {
  const std::vector<std::string> list = {"b=1", "A=2", "a=3", "noseparator", "=empty", "ab="};
  // "A=2" at 1 and "a=3" at 2 both match; the lower index wins.
  EXPECT_EQ(ListIndexOfName(list, "a"), 1);
  EXPECT_EQ(ListIndexOfName(list, "B"), 0);
  EXPECT_EQ(ListIndexOfName(list, "AB"), 5);
  // Without a "=" an entry has no name, so even its full text is not found. The empty name does
  // exist, in "=empty" at 4.
  EXPECT_EQ(ListIndexOfName(list, "noseparator"), -1);
  EXPECT_EQ(ListIndexOfName(list, ""), 4);
  EXPECT_EQ(ListIndexOfName(list, "c"), -1);
  EXPECT_TRUE(ListHasName(list, "A"));
  // The argument is compared with the name alone, here "b", never with the whole entry.
  EXPECT_FALSE(ListHasName(list, "b=1"));

  const SwitchList switches = ParseCommandLine("-Debug -x=1");
  EXPECT_EQ(ListIndexOfName(switches, "X"), 1);
}

class ProcessSwitches : public ::testing::Test {
 protected:
  // The switches are shared by the whole program, so the real command line is parsed again for
  // later tests.
  void TearDown() override { ReplaceCommandLineSwitches(platform::RawCommandLine()); }
};

TEST_F(ProcessSwitches, AnswersForAnySpellingOfASwitch) {
  ReplaceCommandLineSwitches(R"("/opt/x-y/varnis4" -Debug /NoODS -multiinstancekill=1234)");
  for (const char* name : {"debug", "Debug", "-DEBUG", "/debug", "noods", "-NoODS",
                           "multiinstancekill"}) {
    EXPECT_TRUE(HasCommandLineSwitch(name)) << name;
  }
  // Only one prefix is removed, "|" is none, and the quoted program path is
  // not scanned.
  for (const char* name : {"--debug", "|debug", "DebugEx", "1234", "y", "varnis4", "opt"}) {
    EXPECT_FALSE(HasCommandLineSwitch(name)) << name;
  }
}

TEST_F(ProcessSwitches, ALongerSwitchIsNotTheShorterOne) {
  ReplaceCommandLineSwitches(R"("/opt/varnis4" -DebugEx)");
  EXPECT_TRUE(HasCommandLineSwitch("DebugEx"));
  EXPECT_FALSE(HasCommandLineSwitch("Debug"));
}

TEST_F(ProcessSwitches, AnUnquotedProgramPathIsScannedToo) {
  ReplaceCommandLineSwitches("/opt/varnis4 -a");
  EXPECT_TRUE(HasCommandLineSwitch("a"));
  // The slash of the path acts as a switch prefix, which turns "/opt" into a switch named opt.
  EXPECT_TRUE(HasCommandLineSwitch("opt"));
}

// --- ending another instance --------------------------------------------------

constexpr int kClosedOnRequest = 42;

// _exit may be called in a signal handler and skips the exit handlers and buffered output
// inherited from the test program. The code 42 sets a requested end apart from the 1 of a failed
// setup.
void ExitOnRequest(int) { _exit(kClosedOnRequest); }

// Close installs a handler that exits; Ignore discards SIGTERM, so that only SIGKILL can end the
// child.
enum class OnTerm { Close, Ignore };

// Forks a second instance of this program. It returns only in the parent,
// once the child has set up its SIGTERM handling.
pid_t StartInstance(OnTerm onTerm) {
  int ready[2];
  if (pipe2(ready, O_CLOEXEC) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    close(ready[0]);
    struct sigaction action {};
    action.sa_handler = onTerm == OnTerm::Close ? ExitOnRequest : SIG_IGN;
    sigaction(SIGTERM, &action, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    // The signal mask is inherited through fork. Were SIGTERM blocked, it would stay pending and
    // the handler would never run.
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    const char byte = 'r';
    // Sent only after the handler is in place: an earlier SIGTERM would take the default action
    // and end the child by signal instead of with code 42.
    if (write(ready[1], &byte, 1) != 1) _exit(1);
    // pause returns after a handled signal, so the loop keeps the child from running on into the
    // test code.
    for (;;) pause();
  }
  // With the parent's write end closed, a child that dies early makes read return 0 instead of
  // blocking.
  close(ready[1]);
  char byte = 0;
  const bool ok = pid > 0 && read(ready[0], &byte, 1) == 1;
  close(ready[0]);
  return ok ? pid : -1;
}

// Ends and reaps whatever a test left running.
class Reaper {
 public:
  ~Reaper() {
    for (pid_t pid : pids_) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
  pid_t Keep(pid_t pid) {
    pids_.push_back(pid);
    return pid;
  }
  // The process's end status; it is no longer ours to reap.
  int Reap(pid_t pid) {
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, 0), pid);
    // A reaped id can be given to a new process, so it must leave the list before the destructor
    // signals what remains.
    std::erase(pids_, pid);
    return status;
  }
  // True while the process runs; reaps it when it has ended.
  bool Running(pid_t pid) {
    int status = 0;
    // With WNOHANG the result is 0 while the child runs, its id once it has ended, and -1 on an
    // error, which counts as not running.
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) std::erase(pids_, pid);
    return done == 0;
  }

 private:
  std::vector<pid_t> pids_;
};

class MultiInstanceKill : public ::testing::Test {
 protected:
  void SetUp() override { saved_ = platform::RawCommandLine(); }
  void TearDown() override { platform::SetRawCommandLineText(saved_); }

  static void StartWith(const std::string& arguments) {
    platform::SetRawCommandLineText("\"/opt/varnis/varnis4\" " + arguments);
  }

  Reaper reaper_;

 private:
  std::string saved_;
};

TEST_F(MultiInstanceKill, AnInstanceThatHonoursTheRequestIsClosed) {
  for (const char* arguments :
       {"-multiinstancekill={pid}", "-multiinstancekill={pid} -Debug /NoODS",
        "-Debug -multiinstancekill=  {pid}"}) {
    SCOPED_TRACE(arguments);
    const pid_t pid = reaper_.Keep(StartInstance(OnTerm::Close));
    ASSERT_GT(pid, 0);
    std::string text = arguments;
    // The placeholder is five characters long. The third row keeps two blanks before the number,
    // which are accepted.
    text.replace(text.find("{pid}"), 5, std::to_string(pid));
    StartWith(text);

    HandleMultiInstanceKill(0);

    const int status = reaper_.Reap(pid);
    // A kill would show up as WIFSIGNALED, so a normal exit with 42 proves that the request was
    // enough.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), kClosedOnRequest);
  }
}

TEST_F(MultiInstanceKill, AnInstanceThatIgnoresTheRequestIsKilled) {
  const pid_t pid = reaper_.Keep(StartInstance(OnTerm::Ignore));
  ASSERT_GT(pid, 0);
  StartWith("-multiinstancekill=" + std::to_string(pid));

  HandleMultiInstanceKill(0, 20);

  const int status = reaper_.Reap(pid);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGKILL);
}

TEST_F(MultiInstanceKill, AForeignProgramIsNeverSignalled) {
  pid_t pid = -1;
  const char* argv[] = {"sleep", "600", nullptr};
  // A forked child runs this same program, but sleep is another executable, so its id stands for a
  // process that is no instance of ours.
  ASSERT_EQ(posix_spawn(&pid, "/bin/sleep", nullptr, nullptr, const_cast<char**>(argv), environ),
            0);
  reaper_.Keep(pid);
  StartWith("-multiinstancekill=" + std::to_string(pid));

  HandleMultiInstanceKill(0, 20);

  EXPECT_TRUE(reaper_.Running(pid));
}

TEST_F(MultiInstanceKill, OtherValuesLeaveEveryProcessAlone) {
  const pid_t pid = reaper_.Keep(StartInstance(OnTerm::Close));
  ASSERT_GT(pid, 0);
  const pid_t gone = fork();
  if (gone == 0) _exit(0);
  // Waiting removes the ended child completely, so its id no longer names even a zombie.
  ASSERT_EQ(waitpid(gone, nullptr, 0), gone);

  const std::string p = std::to_string(pid);
  // Zero and negative ids would address whole process groups in kill, and the 20-digit number
  // exceeds 64 bits. One living child serves all rows, since none may end it.
  const std::string values[] = {
      "-multiinstancekill=" + p + "x",
      "-multiinstancekill=x" + p,
      "-multiinstancekill=" + p + ".0",
      "-multiinstancekill=\"" + p + "\"",
      "-multiinstancekill=",
      "-multiinstancekill=-" + p,
      "-multiinstancekill=0",
      "-multiinstancekill=99999999999999999999",
      "-multiinstancekill=" + std::to_string(getpid()),
      "-multiinstancekill=" + std::to_string(gone),
      "-MultiInstanceKill=" + p,  // the switch is looked for with its case
      "-multiinstancekill " + p,
  };
  for (const std::string& arguments : values) {
    SCOPED_TRACE(arguments);
    StartWith(arguments);
    // Were the instance asked to close, this would return only after it ended.
    HandleMultiInstanceKill(0);
    EXPECT_TRUE(reaper_.Running(pid));
  }
}

}  // namespace
}  // namespace varnis::base
