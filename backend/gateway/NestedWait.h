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
    // Runs until `isDone()` holds or `limitMs` has passed, and returns `isDone()` at the end. `isDone()` is
    // checked before the loop starts, at every poll tick, after wake(), and each time the loop has handled
    // what was ready and is about to block: an answer's callback ends the wait at once, with no poll delay.
    bool run(int limitMs, int pollMs, const std::function<bool()> &isDone);

    // Quits the running loop at once; does nothing outside run().
    void wake();

    bool isRunning() const { return m_loop != nullptr; }

private:
    QEventLoop *m_loop = nullptr;
};

// A wait polled every 10 ms that also ends as soon as `isDone()` holds after an event was handled.
bool waitNested(const std::function<bool()> &isDone, int limitMs);

// Lets `delayMs` pass while the event loop keeps serving everything else (a back-off between attempts).
void pauseNested(int delayMs);

} // namespace zinth
