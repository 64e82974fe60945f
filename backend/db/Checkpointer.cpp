// The checkpoint thread: one connection of its own, a look at the log every interval.
#include "db/Checkpointer.h"

#include "Log.h"
#include "db/Database.h"

#include <QFileInfo>
#include <QJsonObject>

#include <chrono>

namespace zinth::db {

namespace {

qint64 walSize(const QString &path)
{
    return QFileInfo(path + QStringLiteral("-wal")).size();
}

// Changes whenever another connection has committed since the last read on this one.
qint64 dataVersion(Database &db)
{
    Result<Statement> query = db.prepare(QStringLiteral("PRAGMA data_version"));
    return query && query->step() ? query->int64(0) : -1;
}

} // namespace

Checkpointer::Checkpointer(Database &serving, CheckpointPolicy policy)
    : m_policy(policy)
{
    if (!serving.isShareableFile())
        return;
    serving.setAutomaticCheckpoints(false);
    m_thread = std::thread([this, path = serving.path()] { run(path); });
}

Checkpointer::~Checkpointer()
{
    {
        const std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

void Checkpointer::run(QString path)
{
    Database db;
    if (const Result<void> opened = db.open(path); !opened) {
        log::write(log::Level::error, QStringLiteral("db"), QStringLiteral("checkpoint connection failed"),
            QJsonObject {{QStringLiteral("error"), opened.error().message}});
        return;
    }
    // A checkpoint that meets a writer waits for it only briefly: the next look tries again.
    db.exec(QStringLiteral("PRAGMA busy_timeout=100"));
    qint64 seenVersion = dataVersion(db);

    std::unique_lock lock(m_mutex);
    while (!m_wake.wait_for(lock, std::chrono::milliseconds(m_policy.intervalMs), [this] { return m_stopping; })) {
        lock.unlock();
        const qint64 size = walSize(path);
        const qint64 version = dataVersion(db);
        const bool idle = version == seenVersion;
        seenVersion = version;
        if (size > 0) {
            const bool truncate = idle || size > m_policy.walBoundBytes;
            db.exec(truncate ? QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)")
                             : QStringLiteral("PRAGMA wal_checkpoint(PASSIVE)"));
        }
        lock.lock();
    }
    lock.unlock();
    // What the last commits left in the log goes into the database before the process ends.
    db.exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
}

} // namespace zinth::db
