// Failed password logins per address, in memory: five failures within 15 minutes lock the address until
// 15 minutes after the fifth; a success clears it. Bounded, because any caller can add addresses.
#pragma once

#include <QHash>
#include <QList>
#include <QString>

#include <functional>
#include <map>

namespace zinth {

class LoginThrottle {
public:
    // Milliseconds of a monotonic clock.
    using Clock = std::function<qint64()>;

    static constexpr int kMaxFailures = 5;
    static constexpr qint64 kWindowMs = 15 * 60 * 1000;
    static constexpr int kCapacity = 10000;

    // Without a clock the process's steady clock is used.
    explicit LoginThrottle(Clock clock = {});

    // 0 when an attempt for `key` may go ahead, otherwise the whole seconds until it may (at least 1).
    qint64 retryAfterSeconds(const QString &key);
    void recordFailure(const QString &key);
    void recordSuccess(const QString &key);
    int size() const { return int(m_entries.size()); }

private:
    struct Entry {
        // Times of the failures still inside the window, oldest first.
        QList<qint64> failures;
        qint64 lockedUntil = 0;
        quint64 sequence = 0;
    };

    void forget(const QString &key);
    // Moves `key` to the newest end of the eviction order.
    void renew(const QString &key, Entry &entry);

    Clock m_clock;
    QHash<QString, Entry> m_entries;
    // Last change first to last: sequence number to key; the front is dropped beyond kCapacity.
    std::map<quint64, QString> m_order;
    quint64 m_nextSequence = 0;
};

} // namespace zinth
