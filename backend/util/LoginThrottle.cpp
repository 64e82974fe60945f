// The failure table behind login, registration and hand-over throttling.
#include "util/LoginThrottle.h"

#include <algorithm>
#include <chrono>

namespace zinth {

namespace {

qint64 steadyNowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

} // namespace

LoginThrottle::LoginThrottle(Policy policy, Clock clock)
    : m_policy(policy)
    , m_clock(clock ? std::move(clock) : Clock(steadyNowMs))
{
}

qint64 LoginThrottle::retryAfterSeconds(const QString &key)
{
    const auto it = m_entries.find(key);
    if (it == m_entries.end())
        return 0;
    const qint64 now = m_clock();
    if (it->waitUntil > now)
        return (it->waitUntil - now + 999) / 1000;
    if (now - std::max(it->waitUntil, it->lastFailure) >= m_policy.forgetAfterMs)
        forget(key);
    return 0;
}

void LoginThrottle::recordFailure(const QString &key)
{
    retryAfterSeconds(key); // drops a key that has been quiet long enough
    const qint64 now = m_clock();
    const bool known = m_entries.contains(key);
    Entry &entry = m_entries[key];
    if (!known)
        entry.sequence = m_nextSequence++; // a number no other key holds, for renew to replace
    ++entry.failures;
    entry.lastFailure = now;
    const int doublings = entry.failures - m_policy.freeFailures - 1;
    if (doublings >= 0) {
        // 2^20 s is far past any maximum: the shift stays well inside 64 bits.
        const qint64 delay = std::min(m_policy.firstDelayMs << std::min(doublings, 20), m_policy.maxDelayMs);
        entry.waitUntil = now + delay;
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
