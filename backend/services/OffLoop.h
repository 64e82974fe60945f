// A service's long read run off the event loop: on a read worker, with a copy of the service over that worker's
// read-only connection, awaited by the coroutine of the request.
#pragma once

#include "db/ReadPool.h"

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>

#include <type_traits>
#include <utility>

namespace zinth {

// Runs `read(Service &)` on a worker of `reads`, with the service `over(db::Database &)` builds on the worker's
// connection; without workers, on `serving` at once. `over` and `read` are copied to the worker, so they hold
// values only (the request's parameters, a user), never a reference to the loop's objects.
template <typename Service, typename Over, typename Read>
auto readOffLoop(db::ReadPool *reads, Service &serving, Over over, Read read)
    -> QCoro::Task<std::invoke_result_t<Read, Service &>>
{
    using Value = std::invoke_result_t<Read, Service &>;
    if (!reads)
        co_return read(serving);
    co_return co_await reads->run(
        [over = std::move(over), read = std::move(read)](db::Database &connection) mutable -> Value {
            Service reader = over(connection);
            return read(reader);
        });
}

} // namespace zinth
