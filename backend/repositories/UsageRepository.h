// The token books: reservations taken before a chat turn, settlements after it, and the quota snapshot.
#pragma once

#include "Result.h"
#include "util/Quota.h"

#include <QString>

namespace zinth {

namespace db {
class Database;
}

// The period key every operation works on: a non-empty argument unchanged (whatever its form), otherwise the
// current UTC month as "yyyy-MM".
QString currentPeriodKey(const QString &period);

class UsageRepository {
public:
    explicit UsageRepository(db::Database &db)
        : m_db(db)
    {
    }

    // Holds `tokens` for the request against the user's limit (limitOverride when 1 or more, else the policy's
    // allowance), then against the installation's; reaching a limit exactly is allowed. Refusals are
    // "quota_exhausted" (checked first) and "global_quota_exhausted"; a request id that is already reserved
    // gives "db_exec_failed". A refused reservation leaves no row. The snapshot counts the new tokens.
    Result<QuotaSnapshot> reserve(const QString &requestId, const QString &userId, qint64 tokens,
        const QuotaPolicy &policy, qint64 limitOverride, const QString &period);
    // Drops the reservation and books the real counts into the user's and the installation's monthly rows,
    // one usage event and the model's statistics, all or nothing.
    Result<void> settle(const QString &requestId, const QString &userId, const QString &period, qint64 inputTokens,
        qint64 outputTokens, bool estimated, const QString &status, const QString &model, const QString &provider,
        int latencyMs);
    // Drops the reservation of a turn that failed; an unknown request id is no error.
    Result<void> release(const QString &requestId);
    // Drops reservations older than maxAgeSeconds, left behind by turns that never ended.
    Result<void> clearStaleReservations(int maxAgeSeconds);
    // The user's standing in the period, read without a transaction.
    Result<QuotaSnapshot> snapshot(
        const QString &userId, const QuotaPolicy &policy, qint64 limitOverride, const QString &period) const;

private:
    db::Database &m_db;
};

} // namespace zinth
