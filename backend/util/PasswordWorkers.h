// Argon2id off the event loop: a few worker threads of their own, and a bound on how many hashes may be
// running or waiting at once, so that a flood of logins neither stalls the loop nor grows without limit.
#pragma once

#include "util/PasswordHash.h"

#include <QFuture>
#include <QString>
#include <QThreadPool>

#include <atomic>
#include <optional>

namespace zinth {

class PasswordWorkers {
public:
    static constexpr int kRunning = 2;
    static constexpr int kWaiting = 14;

    // At most `running` hashes at once, and `running + waiting` accepted in all.
    explicit PasswordWorkers(int running = kRunning, int waiting = kWaiting);
    ~PasswordWorkers();
    PasswordWorkers(const PasswordWorkers &) = delete;
    PasswordWorkers &operator=(const PasswordWorkers &) = delete;

    // Each gives nothing when the bound is reached: the caller refuses the request for now.
    std::optional<QFuture<QString>> hash(const QString &password);
    std::optional<QFuture<crypto::PasswordCheck>> verify(const crypto::StoredPassword &stored, const QString &password);
    // The work of a verification, for an attempt that has nothing stored to check against.
    std::optional<QFuture<crypto::PasswordCheck>> verifyAgainstNothing(const QString &password);

private:
    // Takes one place of the bound; false when none is left.
    bool admit();
    template <typename Work> auto run(Work work);

    QThreadPool m_pool;
    const int m_limit;
    std::atomic<int> m_outstanding {0};
};

} // namespace zinth
