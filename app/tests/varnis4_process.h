// The real varnis4 for the tests: started on a private X display, on a copy
// of the demo pool, with its home, XDG folders and temporary folder in a test
// folder. The program never outlives the object: a program still running
// when it goes is killed.
#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QImage>

#include <gtest/gtest.h>

#include "platform/testing/test_env.h"
#include "platform/testing/x11_test_display.h"

namespace varnis::app {
class TfrmHaupt;
}

namespace varnis::app::test {

// Builds the main window in this process on the small catalogue, shown at
// width x height with the "Blue" skin, and lets `look` read where things
// are: the real program lays out its window by the same code with the same
// fonts. The program-wide values the window sets are reset afterwards.
void LookAtMainWindow(int width, int height, const std::function<void(TfrmHaupt&)>& look);

// What `window` shows now; null when it cannot be read.
QImage Grab(testing::X11TestClient& client, testing::X11TestClient::WindowId window);

// The planning program for tests, started in the environment of a program
// started by TVarnis4Process (its home, runtime folder and display), logging
// what it receives into a file. It is ended with the object.
class TPlanningProgramProcess {
 public:
  TPlanningProgramProcess(testing::TempDir& root, const std::string& home, const std::string& display,
                          std::vector<std::string> arguments);
  ~TPlanningProgramProcess();
  TPlanningProgramProcess(const TPlanningProgramProcess&) = delete;
  TPlanningProgramProcess& operator=(const TPlanningProgramProcess&) = delete;

  bool started() const { return pid_ > 0; }
  std::vector<std::string> Log() const;
  std::string LogText() const;
  // Waits until a logged line starts with `prefix`.
  bool WaitForLine(const std::string& prefix, int timeoutMs) const;
  // Waits until `text` stands anywhere in the log.
  bool WaitFor(const std::string& text, int timeoutMs) const;

 private:
  std::string log_;
  pid_t pid_ = 0;
};

class TVarnis4Process {
 public:
  // Starts the program on `display`; started() tells whether that worked.
  // `localIni` is added to the program's own INI file before the start.
  TVarnis4Process(testing::TempDir& root, const std::string& display, const std::string& localIni = {});
  ~TVarnis4Process();
  TVarnis4Process(const TVarnis4Process&) = delete;
  TVarnis4Process& operator=(const TVarnis4Process&) = delete;

  bool started() const { return pid_ > 0; }
  // Waits for the program to end (up to timeoutMs); its wait status, or -1
  // when it did not end in time.
  int WaitForExit(int timeoutMs);
  // The program's home folder.
  const std::string& Home() const { return home_; }

 private:
  pid_t pid_ = 0;
  std::string home_;
};

// The program started on a fresh Xvfb display (1280x1024) that a test
// client watches; SetUp waits until the main window is shown (`window`).
// Without Xvfb the test is skipped.
class Varnis4OnXvfb : public ::testing::Test {
 protected:
  void SetUp() override;
  // Asks the main window to close and expects the program to end with 0
  // within timeoutMs (test failures otherwise).
  void CloseAndExpectCleanExit(int timeoutMs);

  testing::TempDir root;
  // Lines added to the program's own INI file (set before SetUp).
  std::string localIni;
  std::unique_ptr<testing::XvfbDisplay> display;
  std::unique_ptr<testing::X11TestClient> client;
  std::unique_ptr<TVarnis4Process> program;
  testing::X11TestClient::WindowId window = 0;
};

}  // namespace varnis::app::test
