// Checkpoints the write-ahead log on a thread and connection of its own, so that no request pays for one.
#pragma once

#include <QString>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace zinth::db {

class Database;

struct CheckpointPolicy {
    // How often the log is looked at.
    int intervalMs = 250;
    // Past this size the log is truncated even while writers are busy.
    qint64 walBoundBytes = 64ll * 1024 * 1024;
};

// While commits keep coming, each look copies what it can back into the database without waiting for anyone
// (a passive checkpoint), so the log is rewound from its start instead of growing. When no commit came since
// the last look, or the log has passed the bound, it is checkpointed whole and truncated to zero bytes.
class Checkpointer {
public:
    // Turns automatic checkpoints off on `serving` and starts the thread; without a file on disk it does nothing.
    Checkpointer(Database &serving, CheckpointPolicy policy = {});
    ~Checkpointer();
    Checkpointer(const Checkpointer &) = delete;
    Checkpointer &operator=(const Checkpointer &) = delete;

private:
    void run(QString path);

    CheckpointPolicy m_policy;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stopping = false;
    std::thread m_thread;
};

} // namespace zinth::db
