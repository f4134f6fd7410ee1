#pragma once

#include <QEventLoop>
#include <QObject>
#include <QTimer>

namespace lumacap {

// Runs the event loop until `done` holds, looking every millisecond.
template <typename Condition>
void RunEventsUntil(Condition done) {
  QEventLoop loop;
  QTimer look;
  look.setInterval(1);
  QObject::connect(&look, &QTimer::timeout, &loop, [&] {
    if (done()) loop.quit();
  });
  look.start();
  if (!done()) loop.exec();
}

}  // namespace lumacap
