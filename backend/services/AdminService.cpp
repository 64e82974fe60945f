// The admin service: mostly pass-through to the user and usage repositories, with its own statements for the
// dashboard counts, the audit listing and revoking all of a user's sessions.
#include "services/AdminService.h"

#include "Config.h"
#include "db/Database.h"
#include "repositories/ApiKeyRepository.h"
#include "repositories/Transaction.h"
#include "util/Email.h"
#include "util/Time.h"

#include <QDate>
#include <QDateTime>
#include <QJsonDocument>
#include <QJsonParseError>

#include <algorithm>
#include <cmath>
#include <limits>

namespace zinth {

namespace {

constexpr int kMaxAuditLimit = 500;

// The first column of a one-row query; 0 when it cannot be prepared or gives no row.
qint64 readCount(db::Database &db, const QString &sql)
{
    auto query = db.prepare(sql);
    if (!query.ok() || !query->step())
        return 0;
    return query->int64(0);
}

// The share of failed settlements since `since`, in hundredths of a percent, truncated; 0 without any. Whole
// days after the window's first come from the daily rollup; the first day's part inside the window from its
// events, through the index on their time.
qint64 errorRateSince(db::Database &db, const QString &since)
{
    const QString firstDay = since.left(10);
    const QString nextDay = QDate::fromString(firstDay, Qt::ISODate).addDays(1).toString(Qt::ISODate);
    auto counts = db.prepare(QStringLiteral(
        "SELECT (SELECT COALESCE(SUM(failures), 0) FROM usage_daily WHERE day > ?) + (SELECT COUNT(*) FROM "
        "usage_events WHERE created_at >= ? AND created_at < ? AND status != 'ok'), (SELECT COALESCE(SUM(requests), "
        "0) FROM usage_daily WHERE day > ?) + (SELECT COUNT(*) FROM usage_events WHERE created_at >= ? AND "
        "created_at < ?)"));
    if (!counts.ok())
        return 0;
    counts->bind(1, firstDay).bind(2, since).bind(3, nextDay).bind(4, firstDay).bind(5, since).bind(6, nextDay);
    if (!counts->step() || counts->int64(1) == 0)
        return 0;
    return qint64(std::trunc(double(counts->int64(0)) * 10000.0 / double(counts->int64(1))));
}

} // namespace

AdminConfig AdminConfig::fromConfig(const Config &config)
{
    AdminConfig admin;
    admin.adminEmails = config.adminEmails;
    admin.monthlyUserTokens = config.monthlyUserTokens;
    return admin;
}

QJsonObject AdminStats::toJson() const
{
    return QJsonObject {
        {QStringLiteral("total_users"), totalUsers},
        {QStringLiteral("active_users"), activeUsers},
        {QStringLiteral("total_tokens"), totalTokens},
        {QStringLiteral("monthly_tokens"), monthlyTokens},
        {QStringLiteral("total_requests"), totalRequests},
        {QStringLiteral("monthly_requests"), monthlyRequests},
        {QStringLiteral("total_conversations"), totalConversations},
        {QStringLiteral("error_rate_bps"), errorRateBps},
    };
}

AdminService::AdminService(const AdminConfig &config, db::Database &db, db::ReadPool *reads)
    : m_config(config)
    , m_db(db)
    , m_reads(reads)
    , m_users(db)
    , m_usage(db)
{
    m_config.adminEmails = canonicalEmailList(config.adminEmails);
}

bool AdminService::isAdmin(const QString &email) const
{
    // The stored role is deliberately not consulted: removing an address from the list must end its access.
    // Exact: both sides are canonical, and a looser fold would let look-alike addresses in.
    return m_config.adminEmails.contains(email);
}

Result<AdminStats> AdminService::getStats()
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const QString since = timeutil::iso(now.addDays(-30));
    AdminStats stats;

    stats.totalUsers = m_users.count();
    stats.activeUsers = m_users.countActiveSince(since);

    if (const auto month = m_usage.globalSummary(timeutil::monthKey(now)); month.ok()) {
        stats.monthlyTokens = month->inputTokens + month->outputTokens;
        stats.monthlyRequests = month->totalRequests;
    }

    stats.totalConversations = readCount(m_db, QStringLiteral("SELECT COUNT(*) FROM conversations"));
    // Every settlement adds its counts to its period's global row and one event, so the global rows hold the
    // all-time totals of the events.
    stats.totalTokens = readCount(m_db,
        QStringLiteral("SELECT COALESCE(SUM(input_tokens), 0) + COALESCE(SUM(output_tokens), 0) FROM usage_global"));
    stats.totalRequests = readCount(m_db, QStringLiteral("SELECT COALESCE(SUM(requests), 0) FROM usage_global"));
    stats.errorRateBps = errorRateSince(m_db, since);
    return stats;
}

Result<GlobalUsageSummary> AdminService::getGlobalSummary(const QString &period)
{
    return m_usage.globalSummary(period);
}

Result<QJsonArray> AdminService::getProviderBreakdown(const QString &period)
{
    return m_usage.providerBreakdown(period);
}

Result<QJsonArray> AdminService::getModelBreakdown(const QString &period)
{
    return m_usage.modelBreakdown(period);
}

Result<QJsonArray> AdminService::getDailySeries(const QString &period)
{
    return m_usage.dailySeries(period);
}

Result<QList<UserUsageSummary>> AdminService::getUserSummaries(const QString &period, int limit, int offset)
{
    // A negative limit would reach SQL as "no limit"; a negative offset would cut from the wrong end.
    limit = std::max(limit, 0);
    offset = std::max(offset, 0);
    const qint64 wanted = std::min<qint64>(qint64(limit) + offset, std::numeric_limits<int>::max());

    auto summaries = m_usage.userSummaries(period, int(wanted), m_config.monthlyUserTokens);
    if (!summaries.ok())
        return summaries.error();
    QList<UserUsageSummary> page = std::move(summaries).value();
    if (offset >= page.size())
        return QList<UserUsageSummary>();
    page.remove(0, offset);
    if (page.size() > limit)
        page.resize(limit);
    return page;
}

Result<QList<AuditEntry>> AdminService::getAuditLog(int limit, int offset, const QString &action)
{
    limit = std::clamp(limit, 1, kMaxAuditLimit);
    offset = std::max(offset, 0);

    auto query = m_db.prepare(
        QStringLiteral("SELECT id, actor_id, actor_email, action, target, details_json, ip, created_at FROM audit_log "
                       "WHERE (? = '' OR action = ?) ORDER BY created_at DESC, rowid DESC LIMIT ? OFFSET ?"));
    if (!query.ok())
        return query.error();
    query->bind(1, action).bind(2, action).bind(3, limit).bind(4, offset);

    QList<AuditEntry> entries;
    while (query->step()) {
        AuditEntry entry;
        entry.id = query->text(0);
        entry.actorId = query->text(1);
        entry.actorEmail = query->text(2);
        entry.action = query->text(3);
        entry.target = query->text(4);
        QJsonParseError parseError;
        const QJsonDocument details = QJsonDocument::fromJson(query->text(5).toUtf8(), &parseError);
        if (parseError.error == QJsonParseError::NoError && details.isObject())
            entry.details = details.object();
        entry.ip = query->text(6);
        entry.createdAt = query->text(7);
        entries.append(entry);
    }
    return entries;
}

Result<QList<User>> AdminService::listUsers(const QString &query, int limit, int offset)
{
    return m_users.list(query, limit, offset);
}

Result<User> AdminService::getUser(const QString &userId)
{
    return m_users.findById(userId);
}

namespace {

// Sessions that still work: not revoked and not expired.
qint64 liveSessionCount(db::Database &db, const QString &userId)
{
    auto count = db.prepare(
        QStringLiteral("SELECT COUNT(*) FROM sessions WHERE user_id = ? AND revoked = 0 AND expires_at > ?"));
    if (!count)
        return 0;
    count->bind(1, userId).bind(2, timeutil::isoNowUtc());
    return count->step() ? count->int64(0) : 0;
}

} // namespace

Result<void> AdminService::changeUserField(const User &actor, const QString &userId, const QString &action,
    const std::function<QJsonValue(const User &)> &field, const QJsonValue &newValue,
    const std::function<Result<void>()> &change)
{
    return inImmediateTransaction(m_db, [&]() -> Result<void> {
        const Result<User> before = m_users.findById(userId);
        if (const Result<void> changed = change(); !changed)
            return changed;
        if (before)
            AuditRepository(m_db).record(actor.id, actor.email, action, userId,
                {{QStringLiteral("email"), before->email}, {QStringLiteral("old"), field(*before)},
                    {QStringLiteral("new"), newValue}},
                {});
        return Result<void>::success();
    });
}

Result<void> AdminService::setUserRole(const User &actor, const QString &userId, const QString &role)
{
    return changeUserField(
        actor, userId, QStringLiteral("user_role_changed"), [](const User &user) { return QJsonValue(user.role); },
        role, [&] { return m_users.setRole(userId, role); });
}

Result<void> AdminService::setUserStatus(const User &actor, const QString &userId, const QString &status)
{
    return changeUserField(
        actor, userId, QStringLiteral("user_status_changed"),
        [](const User &user) { return QJsonValue(user.status); }, status,
        [&] { return m_users.setStatus(userId, status); });
}

Result<void> AdminService::setUserQuotaOverride(const User &actor, const QString &userId, qint64 tokens)
{
    const qint64 stored = std::max<qint64>(tokens, 0);
    return changeUserField(
        actor, userId, QStringLiteral("user_quota_changed"),
        [](const User &user) { return QJsonValue(user.quotaOverride); }, stored,
        [&] { return m_users.setQuotaOverride(userId, stored); });
}

Result<void> AdminService::changeUser(const User &actor, const QString &userId, const UserChanges &changes)
{
    return inImmediateTransaction(m_db, [&]() -> Result<void> {
        if (changes.quotaOverride)
            if (const Result<void> set = setUserQuotaOverride(actor, userId, *changes.quotaOverride); !set)
                return set;
        if (changes.role)
            if (const Result<void> set = setUserRole(actor, userId, *changes.role); !set)
                return set;
        if (changes.status)
            if (const Result<void> set = setUserStatus(actor, userId, *changes.status); !set)
                return set;
        return Result<void>::success();
    });
}

Result<void> AdminService::revokeUserSessions(const User &actor, const QString &userId)
{
    // Revocation is stored as a flag per session, without a time, and a sign-out sets the same flag: whether a
    // key predates an administrator's revocation cannot be read back later. So the user's live keys are revoked
    // in the same transaction; keys made afterwards work.
    return inImmediateTransaction(m_db, [this, &actor, &userId]() -> Result<void> {
        const qint64 live = liveSessionCount(m_db, userId);
        auto update = m_db.prepare(QStringLiteral("UPDATE sessions SET revoked = 1 WHERE user_id = ?"));
        if (!update.ok())
            return update.error();
        update->bind(1, userId);
        // An administrator who hears "success" believes the tokens are dead, so a refused update must say so.
        if (const Result<void> revoked = update->exec(); !revoked)
            return revoked;
        const Result<QList<ApiKey>> keys = ApiKeyRepository(m_db).revokeAllForUser(userId);
        if (!keys)
            return keys.error();
        const AuditRepository audit(m_db);
        audit.record(actor.id, actor.email, QStringLiteral("sessions_revoked"), userId,
            {{QStringLiteral("old"), QJsonObject {{QStringLiteral("live_sessions"), live}}},
                {QStringLiteral("new"), QJsonObject {{QStringLiteral("live_sessions"), 0}}},
                {QStringLiteral("keys_revoked"), keys->size()}},
            {});
        for (const ApiKey &key : *keys)
            audit.record(actor.id, actor.email, QStringLiteral("api_key_revoked"), key.id,
                {{QStringLiteral("user_id"), key.userId}, {QStringLiteral("name"), key.name},
                    {QStringLiteral("reason"), QStringLiteral("sessions_revoked")},
                    {QStringLiteral("old"), QStringLiteral("active")},
                    {QStringLiteral("new"), QStringLiteral("revoked")}},
                {});
        return Result<void>::success();
    });
}

} // namespace zinth
