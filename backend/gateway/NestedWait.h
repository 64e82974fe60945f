// The one way the backend waits for an outgoing call: a nested event loop with a time limit and a poll.
#pragma once

#include <functional>
#include <memory>

class QEventLoop;

namespace zinth {

// While a wait runs, the thread's event loop keeps serving everything else (other HTTP requests
// included), so waits nest. Callbacks of an outgoing call hold the wait through a shared pointer:
// one that arrives after the wait has ended finds no loop to wake and changes nothing.
class NestedWait {
public:
    // Runs until `isDone()` is true (checked before the loop starts and at every poll tick, and
    // after wake()) or `timeoutMs` has passed. Returns whether `isDone()` became true.
    bool run(int timeoutMs, int pollMs, const std::function<bool()> &isDone);

    // Quits the running loop at once instead of at the next poll tick; does nothing outside run().
    void wake();

    bool isRunning() const { return m_loop != nullptr; }

private:
    QEventLoop *m_loop = nullptr;
};

} // namespace zinth
