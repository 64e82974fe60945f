// Long reads (reports, listings, searches) off the event loop: worker threads, each read on a read-only
// connection of its own, handed back as a QFuture that a coroutine awaits.
#pragma once

#include "db/Database.h"

#include <QFuture>
#include <QPromise>
#include <QThreadPool>

#include <memory>
#include <mutex>
#include <type_traits>
#include <vector>

namespace zinth::db {

class ReadPool {
public:
    // Readers of the file `serving` has open. Without a file on disk (an in-memory database, which no other
    // connection can see) every read runs at once on `serving` itself.
    explicit ReadPool(Database &serving, int workers = 2);
    ~ReadPool();
    ReadPool(const ReadPool &) = delete;
    ReadPool &operator=(const ReadPool &) = delete;

    // Runs `read(Database &)` on a worker and gives its result. The read must touch nothing of the event loop's
    // thread and return a plain value (a Result). A connection that cannot be opened is handed over closed,
    // so the read fails with "db_closed".
    template <typename Read> auto run(Read read) -> QFuture<std::invoke_result_t<Read, Database &>>
    {
        using Value = std::invoke_result_t<Read, Database &>;
        if (!m_onWorkers)
            return QtFuture::makeReadyValueFuture(read(m_serving));
        auto promise = std::make_shared<QPromise<Value>>();
        QFuture<Value> future = promise->future();
        promise->start();
        m_pool.start([this, promise, read = std::move(read)]() mutable {
            std::unique_ptr<Database> connection = take();
            promise->addResult(read(*connection));
            promise->finish();
            give(std::move(connection));
        });
        return future;
    }

private:
    // A connection with a read transaction open on the newest snapshot: every statement of one read sees the
    // same moment, compiled against the schema of that moment.
    std::unique_ptr<Database> take();
    // Ends the read transaction and keeps the connection for the next read.
    void give(std::unique_ptr<Database> connection);

    Database &m_serving;
    const bool m_onWorkers;
    const QString m_path;
    QThreadPool m_pool;
    std::mutex m_mutex;
    // Connections not in use; at most one per worker is ever opened.
    std::vector<std::unique_ptr<Database>> m_idle;
};

} // namespace zinth::db
