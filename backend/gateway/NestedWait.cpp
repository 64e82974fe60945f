// Nested event-loop wait with a single-shot limit timer, a short poll timer and a check before each block.
#include "gateway/NestedWait.h"

#include <QAbstractEventDispatcher>
#include <QEventLoop>
#include <QThread>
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
    // Quitting once is enough: the loop stays marked until it returns. A wait that is done while a wait nested
    // inside it still runs would otherwise interrupt the inner loop at every turn and keep it spinning.
    bool quitting = false;
    const auto quitWhenDone = [&loop, &isDone, &quitting] {
        if (!quitting && isDone()) {
            quitting = true;
            loop.quit();
        }
    };
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
    QTimer poll;
    poll.setInterval(pollMs);
    QObject::connect(&poll, &QTimer::timeout, &loop, quitWhenDone);
    // Whatever callback delivered the answer ran in the batch of events just handled; checking before the
    // loop sleeps again ends the wait right after it, also for callers whose callback cannot reach the wait.
    // The connection is tied to `loop`, so it goes away with this wait.
    if (QAbstractEventDispatcher *dispatcher = QThread::currentThread()->eventDispatcher())
        QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, &loop, quitWhenDone);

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

void pauseNested(int delayMs)
{
    if (delayMs <= 0)
        return;
    QEventLoop loop;
    QTimer limit;
    limit.setSingleShot(true);
    limit.setTimerType(Qt::PreciseTimer);
    QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
    limit.start(delayMs);
    loop.exec();
}

} // namespace zinth
