// The one way the backend waits for an asynchronous answer: a nested event loop with a time limit and a poll.
#pragma once

#include <functional>

class QEventLoop;

namespace zinth {

// While a wait runs, the thread's event loop keeps serving everything else (incoming requests included),
// so waits nest. Callbacks of an outgoing call hold the wait through a shared pointer: one that arrives
// after the wait has ended finds no loop to wake and changes nothing.
class NestedWait {
public:
    // Runs until `isDone()` holds (checked before the loop starts, at every poll tick and after wake())
    // or `limitMs` has passed. Returns `isDone()` at the end.
    bool run(int limitMs, int pollMs, const std::function<bool()> &isDone);

    // Quits the running loop at once instead of at the next poll tick; does nothing outside run().
    void wake();

    bool isRunning() const { return m_loop != nullptr; }

private:
    QEventLoop *m_loop = nullptr;
};

// A wait polled every 10 ms, for callers that need no early wake-up.
bool waitNested(const std::function<bool()> &isDone, int limitMs);

} // namespace zinth
