// The one way the backend waits for an asynchronous answer: a nested event loop with a time limit.
#pragma once

#include <functional>

namespace zinth {

// Runs a nested event loop until `isDone()` holds (checked every 10 ms) or `limitMs` has passed, and gives
// `isDone()` at the end. Other events of the thread, incoming requests included, are served meanwhile.
bool waitNested(const std::function<bool()> &isDone, int limitMs);

} // namespace zinth
