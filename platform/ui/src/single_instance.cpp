/*
 * Lets one program per key own a lock file and a local socket, and lets later starts pass it an
 * activation request. TryToRun tries the lock first: the winner listens on the socket, while a
 * loser connects, sends one line and waits for the answer. Accept is driven by the server's
 * signals, so the owner answers only while its event loop runs.
 */
#include "platform/ui/single_instance.h"

#include "platform/core/shell_folders.h"

#include <QByteArray>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>


namespace varnis::platform {

namespace {

constexpr char kActivate[] = "activate\n";
constexpr char kAnswer[] = "ok\n";

// Replacing every other character keeps a slash in the key from leading out of the folder: "my
// app/1" becomes "my_app_1".
QString SafeName(const QString& key) {
  QString out;
  for (const QChar c : key) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '.' || c == '-' || c == '_';
    out += plain ? c : QChar('_');
  }
  return out.isEmpty() ? QStringLiteral("_") : out;
}

QString DefaultFolder() { return QString::fromStdString(PrivateRuntimeFolder()); }

}  // namespace

SingleInstanceGuard::SingleInstanceGuard(QString key, QString runtimeFolder)
    : key_(std::move(key)), folder_(runtimeFolder.isEmpty() ? DefaultFolder() : std::move(runtimeFolder)) {}

// The server goes before the lock is released; otherwise a successor could take the lock and have
// its fresh socket file removed by this close.
SingleInstanceGuard::~SingleInstanceGuard() {
  if (server_) server_->close();
  server_.reset();
  if (lock_) lock_->unlock();
}

QString SingleInstanceGuard::LockFileName() const { return folder_ + "/" + SafeName(key_) + ".lock"; }

QString SingleInstanceGuard::SocketName() const { return folder_ + "/" + SafeName(key_) + ".sock"; }

bool SingleInstanceGuard::TryToRun(int waitMs) {
  handed_ = false;
  EnsurePrivateFolder(folder_.toStdString());

  lock_ = std::make_unique<QLockFile>(LockFileName());
  if (lock_->tryLock(0)) {
    // A socket left by a program that died must not stop us from listening.
    QLocalServer::removeServer(SocketName());
    server_ = std::make_unique<QLocalServer>();
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    server_->listen(SocketName());
    QObject::connect(server_.get(), &QLocalServer::newConnection, [this] { Accept(); });
    return true;
  }
  lock_.reset();

  QLocalSocket socket;
  socket.connectToServer(SocketName());
  if (socket.waitForConnected(waitMs)) {
    socket.write(kActivate);
    if (socket.waitForBytesWritten(waitMs)) {
      // Each wait has its own limit of waitMs, so an answer that arrives in pieces can take longer
      // in total.
      while (socket.bytesAvailable() < static_cast<qint64>(sizeof kAnswer - 1) &&
             socket.waitForReadyRead(waitMs)) {
      }
      handed_ = socket.readAll().startsWith(kAnswer);
    }
    socket.disconnectFromServer();
  }
  return false;
}

void SingleInstanceGuard::Accept() {
  while (QLocalSocket* socket = server_->nextPendingConnection()) {
    QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    QObject::connect(socket, &QLocalSocket::readyRead, socket, [this, socket] {
      // An incomplete line stays buffered in the socket, and the next readyRead tries again.
      if (!socket->canReadLine()) {
        // A peer that sends endless bytes without a line end is cut off.
        if (socket->bytesAvailable() > 64) socket->abort();
        return;
      }
      const QByteArray line = socket->readLine(64);
      if (line == kActivate) {
        socket->write(kAnswer);
        // The answer is pushed out before the callback runs, because the other program is blocked
        // waiting for it.
        socket->flush();
        if (onActivate_) onActivate_();
      }
      socket->disconnectFromServer();
    });
  }
}

}  // namespace varnis::platform
