// The single-instance guard: one running program per user and key.
//
// The first start of a program holds a lock file and listens on a local
// socket, both in the private runtime folder ($XDG_RUNTIME_DIR/ortelan,
// mode 0700, so only the same user reaches them). A second start finds the
// lock held, sends "activate" to the first through the socket and is told
// to end; the first runs its activate handler (bring the main window to the
// front). A lock left by a program that died is taken over (QLockFile finds
// its process gone).
//
// The key is the application title ("Varnis 4.0"); characters other than
// letters, digits, ".", "-" and "_" become "_" in the file names.
//
// The guard lives as long as the program; destroying it releases the lock
// and the socket. GUI thread only (the handler runs from the event loop).
#pragma once

#include <QString>

#include <functional>
#include <memory>

class QLocalServer;
class QLockFile;

namespace varnis::platform {

class SingleInstanceGuard {
 public:
  // `runtimeFolder` empty: $XDG_RUNTIME_DIR/ortelan, or the private
  // temporary folder when XDG_RUNTIME_DIR is not set.
  explicit SingleInstanceGuard(QString key, QString runtimeFolder = {});
  ~SingleInstanceGuard();
  SingleInstanceGuard(const SingleInstanceGuard&) = delete;
  SingleInstanceGuard& operator=(const SingleInstanceGuard&) = delete;

  // True: this is the first instance; it now holds the lock and listens.
  // False: another instance runs; "activate" was handed to it (when it
  // answered within `waitMs`) and this process should end.
  bool TryToRun(int waitMs = 3000);

  // Whether the last TryToRun handed "activate" over and got the answer.
  bool Handed() const { return handed_; }

  // Runs on the first instance for every "activate" a later start sends.
  void SetActivateHandler(std::function<void()> handler) { onActivate_ = std::move(handler); }

  QString LockFileName() const;
  QString SocketName() const;

 private:
  void Accept();

  QString key_;
  QString folder_;
  std::unique_ptr<QLockFile> lock_;
  std::unique_ptr<QLocalServer> server_;
  std::function<void()> onActivate_;
  bool handed_ = false;
};

}  // namespace varnis::platform
