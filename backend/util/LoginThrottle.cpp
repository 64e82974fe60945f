// The failure table behind login throttling.
#include "util/LoginThrottle.h"

#include <chrono>

namespace zinth {

namespace {

qint64 steadyNowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

} // namespace

LoginThrottle::LoginThrottle(Clock clock)
    : m_clock(clock ? std::move(clock) : Clock(steadyNowMs))
{
}

qint64 LoginThrottle::retryAfterSeconds(const QString &key)
{
    const auto it = m_entries.find(key);
    if (it == m_entries.end())
        return 0;
    const qint64 now = m_clock();
    if (it->lockedUntil > now)
        return (it->lockedUntil - now + 999) / 1000;
    if (it->lockedUntil != 0)
        forget(key); // the lock has run out: a fresh start
    return 0;
}

void LoginThrottle::recordFailure(const QString &key)
{
    const qint64 now = m_clock();
    const bool known = m_entries.contains(key);
    Entry &entry = m_entries[key];
    if (!known)
        entry.sequence = m_nextSequence++; // a number no other key holds, for renew to replace
    while (!entry.failures.isEmpty() && now - entry.failures.first() >= kWindowMs)
        entry.failures.removeFirst();
    entry.failures.append(now);
    if (entry.failures.size() >= kMaxFailures) {
        entry.failures.clear();
        entry.lockedUntil = now + kWindowMs;
    }
    renew(key, entry);
    while (m_entries.size() > kCapacity)
        forget(QString(m_order.begin()->second)); // a copy: forget erases the order entry
}

void LoginThrottle::recordSuccess(const QString &key)
{
    forget(key);
}

void LoginThrottle::forget(const QString &key)
{
    const auto it = m_entries.find(key);
    if (it == m_entries.end())
        return;
    m_order.erase(it->sequence);
    m_entries.erase(it);
}

void LoginThrottle::renew(const QString &key, Entry &entry)
{
    m_order.erase(entry.sequence);
    entry.sequence = m_nextSequence++;
    m_order.emplace(entry.sequence, key);
}

} // namespace zinth
