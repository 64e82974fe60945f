// Answers the administrator endpoints: who is an administrator, the dashboard counts, usage and audit
// listings, and changes to users and their sessions.
#pragma once

#include "Models.h"
#include "Result.h"
#include "db/ReadPool.h"
#include "repositories/UsageRepository.h"
#include "repositories/UserRepository.h"
#include "services/OffLoop.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

namespace zinth {

struct Config;

struct AdminConfig {
    // The only thing that makes a user an administrator, compared without regard to case.
    QStringList adminEmails;
    // The monthly allowance of a user without a personal limit, shown as that user's limit.
    qint64 monthlyUserTokens = 2500000;

    static AdminConfig fromConfig(const Config &config);
};

struct AdminStats {
    qint64 totalUsers = 0;
    qint64 activeUsers = 0;
    qint64 totalTokens = 0;
    qint64 monthlyTokens = 0;
    qint64 totalRequests = 0;
    qint64 monthlyRequests = 0;
    qint64 totalConversations = 0;
    // Share of failed requests in the last 30 days, in hundredths of a percent.
    qint64 errorRateBps = 0;

    QJsonObject toJson() const;
};

// An administrator's change of one user; an absent member keeps its stored value.
struct UserChanges {
    std::optional<qint64> quotaOverride;
    std::optional<QString> role;
    std::optional<QString> status;
};

class AdminService {
public:
    // With `reads`, offLoop runs its reads on those workers; without, on `db` at once.
    AdminService(const AdminConfig &config, db::Database &db, db::ReadPool *reads = nullptr);

    // Runs `read(AdminService &)` off the event loop: on a read worker, with a service over that worker's
    // read-only connection, so a long report never holds other requests up. For reads only.
    template <typename Read> auto offLoop(Read read) -> QCoro::Task<std::invoke_result_t<Read, AdminService &>>
    {
        return readOffLoop(
            m_reads, *this, [config = m_config](db::Database &connection) { return AdminService(config, connection); },
            std::move(read));
    }

    bool isAdmin(const QString &email) const;
    // Each count read on its own; one that cannot be read is 0, so this never fails.
    Result<AdminStats> getStats();

    Result<GlobalUsageSummary> getGlobalSummary(const QString &period);
    Result<QJsonArray> getProviderBreakdown(const QString &period);
    Result<QJsonArray> getModelBreakdown(const QString &period);
    Result<QJsonArray> getDailySeries(const QString &period);
    // One page of the period's active users, heaviest first; negative limits and offsets count as 0.
    Result<QList<UserUsageSummary>> getUserSummaries(const QString &period, int limit, int offset);
    // Newest first; limit clamped to 1..500, offset to >= 0; an empty action lists all, any other must match
    // exactly.
    Result<QList<AuditEntry>> getAuditLog(int limit, int offset, const QString &action);

    Result<QList<User>> listUsers(const QString &query, int limit, int offset);
    Result<User> getUser(const QString &userId);
    // Each change of a user is an audit entry by `actor` with the old and the new value ("user_role_changed",
    // "user_status_changed", "user_quota_changed"); an unknown id changes nothing and records nothing.
    Result<void> setUserRole(const User &actor, const QString &userId, const QString &role);
    Result<void> setUserStatus(const User &actor, const QString &userId, const QString &status);
    // A negative limit is stored as 0, which means no personal limit.
    Result<void> setUserQuotaOverride(const User &actor, const QString &userId, qint64 tokens);
    // The override, the role and the status, in that order, with their audit entries, in one transaction: a
    // failure of any write leaves the user and the audit log as they were.
    Result<void> changeUser(const User &actor, const QString &userId, const UserChanges &changes);
    // Marks every session of the user revoked, live or not, and revokes the user's live API keys; an id
    // without sessions is no error. Recorded as "sessions_revoked" and one "api_key_revoked" per key.
    Result<void> revokeUserSessions(const User &actor, const QString &userId);

private:
    // Writes one user's field through `change` and records the old and the new value when the user exists, both
    // in one transaction (a savepoint inside changeUser's).
    Result<void> changeUserField(const User &actor, const QString &userId, const QString &action,
        const std::function<QJsonValue(const User &)> &field, const QJsonValue &newValue,
        const std::function<Result<void>()> &change);

    AdminConfig m_config;
    db::Database &m_db;
    db::ReadPool *m_reads;
    UserRepository m_users;
    UsageRepository m_usage;
};

} // namespace zinth
