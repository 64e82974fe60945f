// The jobs hold copies of their inputs only and touch nothing of the loop thread; each gives its place back
// when it ends, on its worker.
#include "util/PasswordWorkers.h"

#include <QtConcurrent/QtConcurrentRun>

namespace zinth {

PasswordWorkers::PasswordWorkers(int running, int waiting)
    : m_limit(running + waiting)
{
    m_pool.setMaxThreadCount(running);
    // Argon2id with the interactive limits uses 64 MiB per hash; the default stack is plenty.
    m_pool.setObjectName(QStringLiteral("password-workers"));
}

PasswordWorkers::~PasswordWorkers()
{
    m_pool.waitForDone();
}

bool PasswordWorkers::admit()
{
    int current = m_outstanding.load();
    while (current < m_limit) {
        if (m_outstanding.compare_exchange_weak(current, current + 1))
            return true;
    }
    return false;
}

template <typename Work> auto PasswordWorkers::run(Work work)
{
    return QtConcurrent::run(&m_pool, [this, work = std::move(work)]() {
        auto result = work();
        m_outstanding.fetch_sub(1);
        return result;
    });
}

std::optional<QFuture<QString>> PasswordWorkers::hash(const QString &password)
{
    if (!admit())
        return std::nullopt;
    return run([password] { return crypto::hashPassword(password); });
}

std::optional<QFuture<crypto::PasswordCheck>> PasswordWorkers::verify(
    const crypto::StoredPassword &stored, const QString &password)
{
    if (!admit())
        return std::nullopt;
    return run([stored, password] { return crypto::verifyPassword(stored, password); });
}

std::optional<QFuture<crypto::PasswordCheck>> PasswordWorkers::verifyAgainstNothing(const QString &password)
{
    if (!admit())
        return std::nullopt;
    return run([password] {
        crypto::verifyAgainstNothing(password);
        return crypto::PasswordCheck {};
    });
}

} // namespace zinth
