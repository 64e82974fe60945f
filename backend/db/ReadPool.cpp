// The read workers and their connections.
#include "db/ReadPool.h"

#include "Log.h"

#include <QJsonObject>

namespace zinth::db {

ReadPool::ReadPool(Database &serving, int workers)
    : m_serving(serving)
    , m_onWorkers(serving.isShareableFile())
    , m_path(serving.path())
{
    m_pool.setMaxThreadCount(std::max(1, workers));
    // Workers stay: a connection is opened once per worker, not once per report.
    m_pool.setExpiryTimeout(-1);
}

ReadPool::~ReadPool()
{
    m_pool.waitForDone();
}

std::unique_ptr<Database> ReadPool::take()
{
    std::unique_ptr<Database> connection;
    {
        const std::lock_guard lock(m_mutex);
        if (!m_idle.empty()) {
            connection = std::move(m_idle.back());
            m_idle.pop_back();
        }
    }
    if (!connection) {
        connection = std::make_unique<Database>();
        if (const Result<void> opened = connection->open(m_path, Database::Access::readOnly); !opened) {
            log::write(log::Level::error, QStringLiteral("db"), QStringLiteral("read connection failed"),
                QJsonObject {{QStringLiteral("error"), opened.error().message}});
            connection->close();
            return connection;
        }
    }
    // A connection compiles against the schema it last read, which another connection may have changed since;
    // the first statement of the transaction checks the schema's version and reloads it, so no statement of
    // the read is compiled against a schema that is gone (and then fails only when stepped).
    connection->exec(QStringLiteral("BEGIN"));
    connection->exec(QStringLiteral("SELECT 1 FROM sqlite_schema LIMIT 1"));
    return connection;
}

void ReadPool::give(std::unique_ptr<Database> connection)
{
    if (!connection->isOpen())
        return;
    connection->exec(QStringLiteral("COMMIT"));
    const std::lock_guard lock(m_mutex);
    m_idle.push_back(std::move(connection));
}

} // namespace zinth::db
