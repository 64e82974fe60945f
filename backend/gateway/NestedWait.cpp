// Nested event-loop wait with a single-shot limit timer and a short poll timer.
#include "gateway/NestedWait.h"

#include <QEventLoop>
#include <QTimer>

namespace zinth {

namespace {
constexpr int defaultPollMs = 10;
}

bool NestedWait::run(int limitMs, int pollMs, const std::function<bool()> &isDone)
{
    // The answer may already be there: a client that refuses a request calls back before returning.
    if (isDone())
        return true;

    QEventLoop loop;
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
    QTimer poll;
    poll.setInterval(pollMs);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&loop, &isDone] {
        if (isDone())
            loop.quit();
    });

    m_loop = &loop;
    limit.start(limitMs);
    poll.start();
    loop.exec();
    m_loop = nullptr;
    return isDone();
}

void NestedWait::wake()
{
    if (m_loop)
        m_loop->quit();
}

bool waitNested(const std::function<bool()> &isDone, int limitMs)
{
    NestedWait wait;
    return wait.run(limitMs, defaultPollMs, isDone);
}

} // namespace zinth
