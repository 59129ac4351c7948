// TServerListener: one listening TCP socket of the database server and the
// threads that serve its connections, one thread per connection.
//
// An accepted connection is handed to the connection handler on a thread of
// its own, at a priority a little below the process's. When the handler
// returns, the socket is closed and the thread waits for the next
// connection if fewer than the thread-cache size are waiting already;
// otherwise it ends. So a new connection reuses an idle thread.
//
// Stopping (Deactivate, and the destructor) closes the listening socket,
// raises the stop signal that every wait of a connection watches, ends both
// directions of every open connection, and joins the accepting thread and
// every connection thread before it returns: nothing of the listener runs
// afterwards.
//
// Threads: Activate and Deactivate belong to the owner (the server object
// serialises them); the handler runs on the connection threads and must
// catch what it raises (an escaping exception ends that connection only).
#pragma once

#include "engine/core/remote_message.h"
#include "engine/support/os_sockets.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace korvex {

// One accepted connection, as its handler sees it.
class TServerConnection {
 public:
  TServerConnection(OSSocket socket, std::string remoteAddress, const TStopSignal& stop)
      : socket_(socket), remoteAddress_(std::move(remoteAddress)), stop_(stop),
        transport_(socket, stop) {}
  TServerConnection(const TServerConnection&) = delete;
  TServerConnection& operator=(const TServerConnection&) = delete;

  OSSocket Socket() const { return socket_; }
  // The peer's numeric address.
  const std::string& RemoteAddress() const { return remoteAddress_; }
  // Raised when the listener stops; every wait of the transport watches it.
  const TStopSignal& Stop() const { return stop_; }
  TMessageTransport& Transport() { return transport_; }

 private:
  OSSocket socket_;
  std::string remoteAddress_;
  const TStopSignal& stop_;
  TSocketTransport transport_;
};

using TConnectionHandler = std::function<void(TServerConnection& connection)>;

class TServerListener {
 public:
  TServerListener() = default;
  ~TServerListener();
  TServerListener(const TServerListener&) = delete;
  TServerListener& operator=(const TServerListener&) = delete;

  // Binds the address (empty: every address) and port (0: one the system
  // picks) and starts accepting. A listener that is active already is
  // stopped first. Raises 11279 (KORVEX_REMOTEUNKNOWN) naming the address,
  // the port and the system's reason when the socket cannot listen.
  void Activate(std::string_view address, uint16_t port, int32_t threadCacheSize,
                TConnectionHandler handler);
  // Stops as described above; nothing when inactive.
  void Deactivate();

  bool Active() const { return listening_ != kInvalidSocket; }
  // The bound port (the system's choice for port 0); 0 while inactive.
  uint16_t Port() const { return port_; }
  // Connections being served now.
  size_t ConnectionCount() const;
  // Threads that exist now, serving or waiting for a connection.
  size_t ThreadCount() const;

 private:
  struct Worker {
    std::thread thread;
    bool finished = false;
  };
  struct Pending {
    OSSocket socket;
    std::string remoteAddress;
  };

  void AcceptLoop();
  void StartWorker(Pending first);
  void WorkerLoop(Worker* self, Pending first);
  void JoinFinishedWorkers();

  OSSocket listening_ = kInvalidSocket;
  uint16_t port_ = 0;
  size_t threadCacheSize_ = 0;
  TConnectionHandler handler_;
  std::unique_ptr<TStopSignal> stop_;
  std::thread acceptThread_;

  mutable std::mutex lock_;
  std::condition_variable workAvailable_;
  std::deque<Pending> queue_;
  std::list<Worker> workers_;
  std::list<OSSocket> openSockets_;
  size_t idle_ = 0;
  bool stopping_ = false;
};

// The bytes the message buffers of all connections hold, bounded: a buffer
// that would grow past the bound is refused (its connection is closed).
// Any thread.
class TMessageMemoryBudget {
 public:
  explicit TMessageMemoryBudget(size_t limit) : limit_(limit) {}
  bool Take(size_t bytes, bool mayRefuse) {
    size_t used = used_.load();
    do {
      if (mayRefuse && (bytes > limit_ || used > limit_ - bytes)) return false;
    } while (!used_.compare_exchange_weak(used, used + bytes));
    return true;
  }
  void Give(size_t bytes) { used_ -= bytes; }
  size_t InUse() const { return used_.load(); }

 private:
  std::atomic<size_t> used_{0};
  const size_t limit_;
};

}  // namespace korvex
