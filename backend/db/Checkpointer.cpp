// The checkpoint thread: one connection of its own, a look at the log every interval or when a commit asks.
#include "db/Checkpointer.h"

#include "Log.h"
#include "db/Database.h"

#include <QFileInfo>
#include <QJsonObject>

#include <chrono>
#include <utility>

namespace zinth::db {

namespace {

// The longest the writer waits for a truncation past the bound: the checkpoint's busy timeout and its copy.
constexpr int kTruncationWaitMs = 2000;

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

// Runs one checkpoint; true when it left frames in the log that it could not copy yet, or (truncating) could
// not get its turn.
bool checkpoint(Database &db, bool truncate)
{
    Result<Statement> done = db.prepare(truncate ? QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)")
                                                 : QStringLiteral("PRAGMA wal_checkpoint(PASSIVE)"));
    // The row is (busy, frames in the log, frames copied).
    return !done || !done->step() || done->int64(0) != 0 || done->int64(2) < done->int64(1);
}

} // namespace

Checkpointer::Checkpointer(Database &serving, CheckpointPolicy policy)
    : m_policy(policy)
{
    if (!serving.isShareableFile())
        return;
    m_serving = &serving;
    Result<Statement> pageSize = serving.prepare(QStringLiteral("PRAGMA page_size"));
    const qint64 pageBytes = pageSize && pageSize->step() ? std::max<qint64>(512, pageSize->int64(0)) : 4096;
    const qint64 boundPages = m_policy.walBoundBytes / pageBytes;
    serving.setCommitHook([this, boundPages](int pages) {
        if (pages >= boundPages)
            awaitTruncation();
        else if (pages >= m_policy.wakePages)
            wake();
    });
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
    if (m_serving)
        m_serving->setCommitHook({});
}

void Checkpointer::awaitTruncation()
{
    std::unique_lock lock(m_mutex);
    m_truncationWanted = true;
    if (std::chrono::steady_clock::now() < m_truncationRetry) {
        // The last one could not get its turn (a reader of an older snapshot): the writer goes on meanwhile.
        m_wake.notify_all();
        return;
    }
    m_wake.notify_all();
    // A truncating checkpoint cannot take its turn between commits that follow each other without a pause, so
    // the one writer pauses here until it is done (or has given up after its busy timeout).
    m_truncated.wait_for(lock, std::chrono::milliseconds(kTruncationWaitMs),
        [this] { return !m_truncationWanted || m_stopping; });
}

void Checkpointer::wake()
{
    {
        const std::lock_guard lock(m_mutex);
        m_asked = true;
    }
    m_wake.notify_one();
}

void Checkpointer::run(QString path)
{
    Database db;
    if (const Result<void> opened = db.open(path); !opened) {
        log::write(log::Level::error, QStringLiteral("db"), QStringLiteral("checkpoint connection failed"),
            QJsonObject {{QStringLiteral("error"), opened.error().message}});
        return;
    }
    // Only a truncating checkpoint waits (for readers of older snapshots; a passive one never waits), and while
    // it waits it holds back every writer. The writer waits for it only past the bound, and then no commit is under
    // way; one that cannot get its turn lets the writer go on for a second before it is tried with the writer
    // waiting again. A truncation because the log is idle never waits: a read running on a worker would hold the
    // next commit back until it ends.
    int busyTimeoutMs = -1;
    const auto waitAtMost = [&db, &busyTimeoutMs](int ms) {
        if (std::exchange(busyTimeoutMs, ms) != ms)
            db.exec(QStringLiteral("PRAGMA busy_timeout=%1").arg(ms));
    };
    qint64 seenVersion = dataVersion(db);

    std::unique_lock lock(m_mutex);
    while (!m_stopping) {
        m_wake.wait_for(lock, std::chrono::milliseconds(m_policy.intervalMs),
            [this] { return m_stopping || m_asked || m_truncationWanted; });
        if (m_stopping)
            break;
        const bool asked = std::exchange(m_asked, false);
        const bool truncationWanted = m_truncationWanted;
        lock.unlock();
        const qint64 version = dataVersion(db);
        const bool idle = !asked && !truncationWanted && version == seenVersion;
        seenVersion = version;
        if (const qint64 size = walSize(path); size > 0) {
            const bool pastBound = truncationWanted || size > m_policy.walBoundBytes;
            const bool truncate = idle || pastBound;
            waitAtMost(pastBound ? 200 : 0);
            // Passive passes follow each other while each leaves frames behind (a few at most: every pass
            // copies what the commits added during the one before).
            bool framesLeft = checkpoint(db, truncate);
            for (int pass = 0; framesLeft && !truncate && pass < 8; ++pass)
                framesLeft = checkpoint(db, false);
            if (truncate && framesLeft) {
                const std::lock_guard retry(m_mutex);
                m_truncationRetry = std::chrono::steady_clock::now() + std::chrono::seconds(1);
            }
        }
        lock.lock();
        if (truncationWanted) {
            m_truncationWanted = false;
            m_truncated.notify_all();
        }
    }
    m_truncated.notify_all();
    lock.unlock();
    // What the last commits left in the log goes into the database before the process ends.
    waitAtMost(200);
    checkpoint(db, true);
}

} // namespace zinth::db
