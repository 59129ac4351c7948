// Purgent's one window: a small borderless notice, "Warte auf Abschluß der
// Installation ...", that does the whole work of the program once it is
// shown.
//
// FormShow (run from the event loop right after the first show) reads the
// arguments, finds the installer file on the desktop and starts the wait: a
// timer looks for the installer's wizard window every poll interval, so the
// notice keeps painting meanwhile. When the window is gone the file goes to
// the trash and the form closes, which ends the program. The form also
// closes, touching nothing, when an argument is missing, the file is not a
// regular file on the desktop, or the wait has lasted the time limit. When
// the windows of other programs cannot be listed at all (no X display), the
// form does not wait: it logs why and moves the file at once.
//
// Every step is written to the debug log (base/debug_log.h). The window
// source is borrowed and must outlive the form. User-interface thread only.
#pragma once

#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "platform/ui/top_level_windows.h"

class QLabel;

namespace varnis::purgent {

struct WaitSettings {
  std::chrono::milliseconds pollInterval{500};
  // How long the installer window may stay open; then Purgent gives up.
  std::chrono::milliseconds timeLimit{std::chrono::hours(2)};
};

class TfrmMain : public QWidget {
 public:
  // parameters: the program's arguments without the program itself.
  TfrmMain(std::vector<std::string> parameters, platform::TopLevelWindowSource& windows,
           WaitSettings wait = {}, QWidget* parent = nullptr);
  TfrmMain(const TfrmMain&) = delete;
  TfrmMain& operator=(const TfrmMain&) = delete;

  // Runs once the form has closed (tests wait for it).
  void SetClosedHook(std::function<void()> hook) { closedHook_ = std::move(hook); }

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void FormShow();
  void ReadCommandLine();
  void CheckInstallerWindow();
  void RecycleInstaller();
  // Runs one step; an exception that escapes it is logged and ends the
  // program, as nothing is left to do then.
  void Guarded(const std::function<void()>& step);

  QLabel* imgIcon;
  QLabel* lblMessage;

  std::vector<std::string> parameters_;
  platform::TopLevelWindowSource& windows_;
  WaitSettings wait_;
  std::function<void()> closedHook_;

  std::string FInstallerExeName;
  std::string FInstallerDialogTitle;
  std::string FInstallerFullName;

  bool started_ = false;        // FormShow has been queued
  bool windowReported_ = false;  // the installer window has been traced once
  QTimer waitTimer_;
  QElapsedTimer waited_;
};

}  // namespace varnis::purgent
