// The token books: reservations taken before a chat turn, settlements after it, the quota snapshot, and the
// read-only summaries of the admin dashboard.
#pragma once

#include "Models.h"
#include "Result.h"
#include "util/Quota.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>

namespace zinth {

namespace db {
class Database;
}

// The period key every operation works on: a non-empty argument unchanged (whatever its form), otherwise the
// current UTC month as "yyyy-MM".
QString currentPeriodKey(const QString &period);

// One active user's usage in one period, for the admin dashboard.
struct UserUsageSummary {
    QString userId;
    QString email;
    QString name;
    QString status;
    qint64 inputTokens = 0;
    qint64 outputTokens = 0;
    qint64 requests = 0;
    // The user's monthly limit: the personal override when set, otherwise the configured allowance.
    qint64 limit = 0;
    qint64 quotaOverride = 0;

    QJsonObject toJson() const;
};

// The installation's usage in one period.
struct GlobalUsageSummary {
    QString period;
    qint64 inputTokens = 0;
    qint64 outputTokens = 0;
    // The period's settled requests, the same number as totalRequests.
    qint64 requests = 0;
    // Users with usage in the period.
    qint64 activeUsers = 0;
    // Users whose account is active, whatever their usage.
    qint64 totalUsers = 0;
    // Settled requests of the period whose status is not "ok".
    qint64 failures = 0;
    qint64 totalRequests = 0;

    QJsonObject toJson() const;
};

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
    // one usage event and the model's statistics, all or nothing. `apiKeyId` names the personal key the turn
    // came with (stored as NULL when empty).
    Result<void> settle(const QString &requestId, const QString &userId, const QString &period, qint64 inputTokens,
        qint64 outputTokens, bool estimated, const QString &status, const QString &model, const QString &provider,
        int latencyMs, const QString &apiKeyId = {});
    // Drops the reservation of a turn that failed; an unknown request id is no error.
    Result<void> release(const QString &requestId);
    // Drops reservations older than maxAgeSeconds, left behind by turns that never ended; gives how many.
    Result<qint64> clearStaleReservations(int maxAgeSeconds);
    // The user's standing in the period, read without a transaction.
    Result<QuotaSnapshot> snapshot(
        const QString &userId, const QuotaPolicy &policy, qint64 limitOverride, const QString &period) const;

    // Read-only summaries, each without a transaction; an empty period means the current UTC month.
    Result<GlobalUsageSummary> globalSummary(const QString &period) const;
    // Usage by model and provider, heaviest first; events without a model are left out.
    Result<QJsonArray> modelBreakdown(const QString &period) const;
    // Usage by provider, heaviest first; events without a provider are left out.
    Result<QJsonArray> providerBreakdown(const QString &period) const;
    // One entry per UTC day with events, oldest first.
    Result<QJsonArray> dailySeries(const QString &period) const;
    // The user's newest events; a negative limit means all of them.
    Result<QList<UsageEvent>> recentEvents(const QString &userId, int limit) const;
    // Active users, heaviest in the period first (ties by e-mail), those without usage with zeros. A user's
    // limit is the personal override when above 0, otherwise `allowance`. A negative limit means all users.
    Result<QList<UserUsageSummary>> userSummaries(const QString &period, int limit, qint64 allowance) const;

private:
    db::Database &m_db;
};

} // namespace zinth
