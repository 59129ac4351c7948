// Waiting in a test for something the event loop brings about (a message
// through a socket, a timer), without sleeping: the loop runs until the
// condition holds or the limit passes. Qt tests only; GUI thread.
#pragma once

#include <QEventLoop>
#include <QTimer>

#include <functional>

namespace varnis::testing {

// True when `done` held before `limitMs` passed.
inline bool RunEventsUntil(const std::function<bool()>& done, int limitMs = 3000) {
  if (done()) return true;
  QEventLoop loop;
  QTimer tick, limit;
  QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
    if (done()) loop.quit();
  });
  QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
  tick.start(1);
  limit.start(limitMs);
  loop.exec();
  return done();
}

}  // namespace varnis::testing
