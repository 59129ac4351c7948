/*
 * Accepts connections on a listening socket and serves each on a worker thread that calls the
 * handler. The accepting thread queues a connection for an idle worker or starts a new one; a
 * worker that has served its connection waits for the next or ends. Both sides share the queue,
 * the idle count, the worker list and the open sockets under lock_. Activate sets up the state
 * before the accepting thread starts; Deactivate ends that thread first, then the workers.
 */
#include "engine/server/listener.h"

#include "engine/support/engine_error.h"
#include "engine/support/os_system.h"

#include <sys/resource.h>

#include <algorithm>
#include <cstring>

namespace korvex {

namespace {

// Connection threads run one step below the process's priority, so the
// accepting thread and the timers stay responsive under load.
void LowerThreadPriority() {
  const auto tid = static_cast<id_t>(GetThreadIDValue());
  // getpriority can rightly return -1, so only errno tells a failure apart.
  errno = 0;
  const int current = getpriority(PRIO_PROCESS, tid);
  if (errno == 0 && current < 19) setpriority(PRIO_PROCESS, tid, current + 1);
}

}  // namespace

TServerListener::~TServerListener() { Deactivate(); }

void TServerListener::Activate(std::string_view address, uint16_t port, int32_t threadCacheSize,
                               TConnectionHandler handler) {
  Deactivate();
  const OSSocket socket = OpenListeningSocket(address, port);
  if (socket == kInvalidSocket) {
    // Read at once, before the string work below can overwrite it.
    const int error = LastSocketError();
    const std::string where = address.empty() ? std::string("all addresses") : std::string(address);
    RaiseError(KORVEX_REMOTEUNKNOWN,
               {.serverAddress = address,
                .message = "Cannot listen on " + where + " and port " + std::to_string(port) +
                           " (" + std::strerror(error) + ")"});
  }
  listening_ = socket;
  port_ = SocketLocalPort(socket);
  threadCacheSize_ = static_cast<size_t>(std::max(threadCacheSize, 0));
  handler_ = std::move(handler);
  stop_ = std::make_unique<TStopSignal>();
  {
    std::lock_guard<std::mutex> guard(lock_);
    stopping_ = false;
    idle_ = 0;
  }
  // Started last, because AcceptLoop reads the socket and the stop signal without the lock.
  acceptThread_ = std::thread([this] { AcceptLoop(); });
}

// Must not run on a handler's thread, which would then join itself. A second call finds no
// listening socket and does nothing.
void TServerListener::Deactivate() {
  if (listening_ == kInvalidSocket) return;
  stop_->Raise();
  // From here on nothing queues a connection or adds a worker, so workers_ can be walked below
  // without the lock.
  acceptThread_.join();
  {
    std::lock_guard<std::mutex> guard(lock_);
    stopping_ = true;
    // Handlers blocked inside a transfer see the end of their connection.
    for (const OSSocket socket : openSockets_) ShutdownSocket(socket);
    for (const Pending& pending : queue_) CloseSocket(pending.socket);
    queue_.clear();
  }
  workAvailable_.notify_all();
  // Joined without lock_, which a worker needs in order to end.
  for (Worker& worker : workers_) worker.thread.join();
  workers_.clear();
  CloseSocket(listening_);
  listening_ = kInvalidSocket;
  port_ = 0;
  handler_ = nullptr;
}

size_t TServerListener::ConnectionCount() const {
  std::lock_guard<std::mutex> guard(lock_);
  return openSockets_.size();
}

size_t TServerListener::ThreadCount() const {
  std::lock_guard<std::mutex> guard(lock_);
  return static_cast<size_t>(
      std::count_if(workers_.begin(), workers_.end(), [](const Worker& w) { return !w.finished; }));
}

void TServerListener::AcceptLoop() {
  for (;;) {
    const TSocketWait wait = WaitSocketReadable(listening_, -1, *stop_);
    if (wait != TSocketWait::kReady) return;
    Pending pending;
    pending.socket = AcceptSocketConnection(listening_, pending.remoteAddress);
    // A connection that went away before it was taken is no reason to stop.
    if (pending.socket == kInvalidSocket) continue;
    JoinFinishedWorkers();
    std::unique_lock<std::mutex> guard(lock_);
    // Queued connections never outnumber idle workers: with two idle and one queued, this one is
    // queued; with two queued, it gets a new worker.
    if (queue_.size() < idle_) {
      queue_.push_back(std::move(pending));
      guard.unlock();
      workAvailable_.notify_one();
    } else {
      guard.unlock();
      StartWorker(std::move(pending));
    }
  }
}

void TServerListener::StartWorker(Pending first) {
  // Held until the thread is stored: WorkerLoop needs the same lock before it can mark itself
  // finished, so JoinFinishedWorkers finds a thread to join.
  std::lock_guard<std::mutex> guard(lock_);
  workers_.emplace_back();
  Worker* worker = &workers_.back();
  worker->thread = std::thread([this, worker, first = std::move(first)]() mutable {
    WorkerLoop(worker, std::move(first));
  });
}

void TServerListener::JoinFinishedWorkers() {
  std::list<Worker> finished;
  {
    std::lock_guard<std::mutex> guard(lock_);
    for (auto it = workers_.begin(); it != workers_.end();) {
      auto next = std::next(it);
      if (it->finished) finished.splice(finished.end(), workers_, it);
      it = next;
    }
  }
  for (Worker& worker : finished) worker.thread.join();
}

void TServerListener::WorkerLoop(Worker* self, Pending current) {
  LowerThreadPriority();
  for (;;) {
    {
      std::lock_guard<std::mutex> guard(lock_);
      openSockets_.push_back(current.socket);
    }
    TServerConnection connection(current.socket, current.remoteAddress, *stop_);
    try {
      handler_(connection);
    } catch (...) {
      // The handler answers and logs its own failures; what escapes ends
      // this connection only.
    }

    std::unique_lock<std::mutex> guard(lock_);
    // Removed before the close, so Deactivate cannot shut down a socket number the system has
    // already given out again.
    openSockets_.remove(current.socket);
    // Counted as idle before the socket closes, so a peer that sees the
    // end and connects again finds this thread waiting.
    const bool stay = !stopping_ && idle_ < threadCacheSize_;
    if (stay) ++idle_;
    guard.unlock();
    CloseSocket(current.socket);
    guard.lock();
    if (!stay) {
      self->finished = true;
      return;
    }
    workAvailable_.wait(guard, [this] { return stopping_ || !queue_.empty(); });
    --idle_;
    // Only stopping lets a worker pass the wait with an empty queue.
    if (queue_.empty()) {
      self->finished = true;
      return;
    }
    current = std::move(queue_.front());
    queue_.pop_front();
  }
}

}  // namespace korvex
