// Checkpoints the write-ahead log on a thread and connection of its own, so that no request pays for one.
#pragma once

#include <QString>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace zinth::db {

class Database;

struct CheckpointPolicy {
    // How often the log is looked at when no commit asks for a checkpoint.
    int intervalMs = 250;
    // A commit that leaves at least this many pages in the log wakes the thread at once (SQLite's own
    // automatic checkpoint threshold).
    int wakePages = 1000;
    // Past this size the log is truncated even while writers are busy.
    qint64 walBoundBytes = 64ll * 1024 * 1024;
};

// While commits keep coming, the thread copies what it can back into the database without waiting for anyone
// (a passive checkpoint), again at once while the log has frames left to copy; a commit that starts after a
// checkpoint has copied every frame rewinds the log to its start. Under commits that never pause the log still
// grows, so past the bound it is checkpointed whole and truncated to zero bytes, the commit that passed the
// bound waiting for that; so it is too when no commit came since the last look. The serving connection never
// checkpoints: a commit that leaves the log at wakePages or more only wakes the thread.
class Checkpointer {
public:
    // Takes over the checkpoints of `serving` and starts the thread; without a file on disk it does nothing.
    // `serving` must outlive the checkpointer.
    Checkpointer(Database &serving, CheckpointPolicy policy = {});
    ~Checkpointer();
    Checkpointer(const Checkpointer &) = delete;
    Checkpointer &operator=(const Checkpointer &) = delete;

private:
    void run(QString path);
    void wake();
    // Called by the writer past the bound: wakes the thread for a truncation and waits until it is over.
    void awaitTruncation();

    Database *m_serving = nullptr;
    CheckpointPolicy m_policy;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_truncated;
    bool m_stopping = false;
    bool m_asked = false;
    bool m_truncationWanted = false;
    std::chrono::steady_clock::time_point m_truncationRetry;
    std::thread m_thread;
};

} // namespace zinth::db
