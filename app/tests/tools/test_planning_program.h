// A planning program for tests, standing in for Keldra (not installed).
//
// It publishes its handle in the registry store as the planning program
// ("Software\Ortelan\Keldra 6.0", or another key), listens on the peer link
// and answers by a short script:
//   - a hand-over (1324, 1325, 1333): reads the record from the clipboard and
//     logs its class and properties; then, when set, refuses it (posts
//     refuseWith, 1330..1332) or asks where it goes (askText as copy-data,
//     and logs the answer 1327..1329 it gets back);
//   - 1334 / 1335: puts projectData / infoData on the clipboard and sends
//     1334 / 1335 back to the program that published "Varnis 4.0";
//   - 1326: logs the ping ("ping" or "ping answer");
// and, on the test's word, pings, refuses, asks or pushes project data, stays
// silent (keeps a socket that takes messages and never answers) or leaves a
// stale handle behind as a crashed program would.
//
// Used as an object in the application's tests and as the program
// varnis_test_planning (tests/tools/test_planning_main.cpp) across
// processes. Everything it received is in `log`, one line per fact. GUI
// thread only.
#pragma once

#include "app/exchange.h"
#include "app/planning_link.h"
#include "platform/ui/peer_link.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace varnis::platform {
class RegistryStore;
}

namespace varnis::app::test {

class TTestPlanningProgram {
 public:
  struct Options {
    // 0: this process's id with bit 30 set, so that it differs from the
    // handle of a main window in the same process.
    platform::PeerHandle handle = 0;
    std::string socketFolder;                     // empty: the runtime folder
    platform::RegistryStore* registry = nullptr;  // nullptr: the registry file
    std::string registryKey = kKeldra6RegistryKey;
  };

  explicit TTestPlanningProgram(Options options);
  TTestPlanningProgram() : TTestPlanningProgram(Options{}) {}
  ~TTestPlanningProgram();
  TTestPlanningProgram(const TTestPlanningProgram&) = delete;
  TTestPlanningProgram& operator=(const TTestPlanningProgram&) = delete;

  // Listens and publishes the handle.
  bool Start();
  // Publishes 0 and stops listening.
  void Stop();
  // Stops listening and leaves the published handle and a dead socket
  // behind.
  void Crash();
  // Takes every message from now on and never answers (a hung program).
  void BeSilent();

  platform::PeerHandle Handle() const { return link_->Handle(); }
  // The handle the main window published ("Varnis 4.0").
  platform::PeerHandle VarnisHandle() const;

  // --- the script ---
  std::string askText;      // after a hand-over: ask where it goes
  uint32_t refuseWith = 0;  // after a hand-over: refuse it with this message
  bool pushProjectAfterAnswer = false;  // after the answer to askText: PushProjectData
  int askTimeoutMs = 5000;              // how long the question may wait for its answer
  // Runs before every use of the clipboard (the program on X11 takes a
  // fresh server time there: a selection request or owner change with a
  // time older than the selection's is refused).
  std::function<void()> beforeClipboard;
  TOT_ProjectDataExchange projectData;
  TOT_SiGeInfoDataExchange infoData;

  // --- actions ---
  platform::PeerSendResult AskPosition(const std::string& text, int timeoutMs = 5000);
  bool Post(uint32_t message, int64_t lParam = 0);
  // Puts projectData on the clipboard and sends 1334 to the main window;
  // logs "project data taken" when the clipboard no longer holds it
  // afterwards, else "project data left".
  platform::PeerSendResult PushProjectData(int timeoutMs = 5000);

  // --- what it received ---
  std::vector<std::string> log;
  std::function<void(const std::string&)> onLog;  // also gets every line
  std::vector<uint32_t> answers;                  // 1327..1329, in order
  TOT_SiGeExchange sige;
  TOT_UnterExchange unter;
  TOT_SymbolExchange symbol;

 private:
  int64_t OnMessage(const platform::PeerMessage& message);
  void HandOver(uint32_t message);
  void Answer(uint32_t message, uint16_t format, const platform::Component& record);
  void Log(const std::string& line);

  Options options_;
  std::unique_ptr<platform::RegistryStore> ownRegistry_;
  std::unique_ptr<platform::PeerLink> link_;
  int silentSocket_ = -1;
};

// Sets every published property of a record to its default.
void ResetToDefaults(platform::Component& record);

// Every published property of a record as "Name=value" (string lists with
// their lines joined by "|"), in declaration order.
std::vector<std::string> PropertyLines(const platform::Component& record);

}  // namespace varnis::app::test
