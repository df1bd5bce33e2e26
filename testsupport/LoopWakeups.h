#pragma once
// How often this thread's event loop wakes over a spell of running it: a
// loop left reporting a dead device, or polling, wakes without end, while
// an idle one wakes for its timers and little else.

#include <QAbstractEventDispatcher>
#include <QEventLoop>
#include <QTimer>

namespace carddesk::testing {

inline int WakeupsOver(int ms)
{
    int wakeups = 0;
    auto *dispatcher = QAbstractEventDispatcher::instance();
    const auto conn = QObject::connect(dispatcher, &QAbstractEventDispatcher::awake, [&] { ++wakeups; });
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
    QObject::disconnect(conn);
    return wakeups;
}

}  // namespace carddesk::testing
