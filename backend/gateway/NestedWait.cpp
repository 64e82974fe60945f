// Nested event loop with a single-shot limit timer and a short poll timer.
#include "gateway/NestedWait.h"

#include <QEventLoop>
#include <QTimer>

namespace zinth {

namespace {
constexpr int kPollIntervalMs = 10;
}

bool waitNested(const std::function<bool()> &isDone, int limitMs)
{
    if (isDone())
        return true;
    QEventLoop loop;
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
    QTimer poll;
    poll.setInterval(kPollIntervalMs);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (isDone())
            loop.quit();
    });
    limit.start(limitMs);
    poll.start();
    loop.exec();
    return isDone();
}

} // namespace zinth
