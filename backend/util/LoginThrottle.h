// Failed attempts per key, in memory, answered with growing delays: after the free attempts each failure
// makes the next attempt wait twice as long as the one before (1, 2, 4 … s, at most 15 minutes). An attempt
// refused for its wait is no failure, so nobody can keep a key waiting beyond its own doubling; a success
// clears the key, and a key quiet for 15 minutes after its wait starts afresh. Bounded, because any caller
// can add keys.
#pragma once

#include <QHash>
#include <QString>

#include <functional>
#include <map>

namespace zinth {

struct ThrottlePolicy {
    // Failures that cost no wait.
    int freeFailures = 0;
    qint64 firstDelayMs = 1000;
    qint64 maxDelayMs = 15 * 60 * 1000;
    qint64 forgetAfterMs = 15 * 60 * 1000;
};

class LoginThrottle {
public:
    // Milliseconds of a monotonic clock.
    using Clock = std::function<qint64()>;

    using Policy = ThrottlePolicy;

    static constexpr int kCapacity = 10000;

    // Without a clock the process's steady clock is used.
    explicit LoginThrottle(Policy policy = {}, Clock clock = {});

    // 0 when an attempt for `key` may go ahead, otherwise the whole seconds until it may (at least 1).
    qint64 retryAfterSeconds(const QString &key);
    void recordFailure(const QString &key);
    void recordSuccess(const QString &key);
    int size() const { return int(m_entries.size()); }

private:
    struct Entry {
        int failures = 0;
        qint64 waitUntil = 0;
        qint64 lastFailure = 0;
        quint64 sequence = 0;
    };

    void forget(const QString &key);
    // Moves `key` to the newest end of the eviction order.
    void renew(const QString &key, Entry &entry);

    Policy m_policy;
    Clock m_clock;
    QHash<QString, Entry> m_entries;
    // Last change first to last: sequence number to key; the front is dropped beyond kCapacity.
    std::map<quint64, QString> m_order;
    quint64 m_nextSequence = 0;
};

} // namespace zinth
