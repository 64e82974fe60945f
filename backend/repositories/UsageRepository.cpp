// Reservations, settlements and snapshots of the monthly token books, each change in one immediate transaction.
#include "repositories/UsageRepository.h"

#include "Log.h"
#include "db/Database.h"
#include "repositories/Transaction.h"
#include "util/Ids.h"
#include "util/Time.h"

#include <QDate>
#include <QTimeZone>
#include <QVariantList>

#include <algorithm>
#include <initializer_list>
#include <utility>

namespace zinth {

namespace {

// Keeps the monthly token allowance by holding tokens before a turn and booking them after it.
// reserve() checks used plus reserved tokens against the user's and the installation's limits and
// stores a hold; settle() then swaps that hold for booked usage, an event and model statistics,
// while release() or clearStaleReservations() gives the hold back unbooked. The request id ties
// these calls together, and the period key picks the month's rows. The remaining methods read:
// snapshot() gives the figures that reserve() checks, the rest give reports. `Rows` tells
// readTotal() whether a missing row means zero or an error.
enum class Rows { exactlyOne, atMostOne };

// Runs a one-row query and adds up its first `columns` columns. A query that may give no row reads as 0 then;
// an aggregate always gives its row, so a missing one there is a failed step.
Result<qint64> readTotal(db::Database &db, const QString &sql, const QVariantList &params, Rows rows, int columns = 1)
{
    auto query = db.prepare(sql);
    if (!query.ok())
        return query.error();
    // Statement parameters count from 1 while the list counts from 0, so the order of `params`
    // must follow the question marks in the SQL.
    for (int i = 0; i < params.size(); ++i)
        query->bind(i + 1, params.at(i));
    if (!query->step()) {
        if (rows == Rows::atMostOne)
            return qint64(0);
        return Error::fromCode(QStringLiteral("db_exec_failed"), query->lastError());
    }
    qint64 total = 0;
    // Result columns count from 0, and those past `columns` are left unread, so a query may select
    // more than is added up.
    for (int column = 0; column < columns; ++column)
        total += query->int64(column);
    return total;
}

// Whether used + reserved + asked passes `limit`; a sum beyond 64 bits, or negative books (rows from before the
// reported counts were bounded), count as passing it.
bool passesLimit(qint64 used, qint64 reserved, qint64 asked, qint64 limit)
{
    qint64 sum = 0;
    // Each builtin stores its sum and returns true on overflow. The order matters: the second
    // addition reads the `sum` the first one wrote, and short-circuiting keeps it from running
    // once the first has overflowed.
    if (used < 0 || reserved < 0 || __builtin_add_overflow(used, reserved, &sum)
        || __builtin_add_overflow(sum, asked, &sum))
        return true;
    // Reaching the limit exactly is allowed. With used 900, reserved 50 and a limit of 1000,
    // asking for 50 gives 1000 and fits, while asking for 51 gives 1001 and is refused.
    return sum > limit;
}

// Runs one writing statement so that any failure is an error.
Result<void> runStatement(db::Database &db, const QString &sql, const QVariantList &params)
{
    auto statement = db.prepare(sql);
    if (!statement.ok())
        return statement.error();
    for (int i = 0; i < params.size(); ++i)
        statement->bind(i + 1, params.at(i));
    return statement->exec();
}

// First instant of the month after the period; invalid for a key that is not a month.
QDateTime periodResetAt(const QString &period)
{
    // The key has the form yyyy-MM, so adding "-01" makes a full date. Other text fails to parse
    // and leaves an invalid date, which stays invalid through the month step below.
    const QDate first = QDate::fromString(period + QStringLiteral("-01"), QStringLiteral("yyyy-MM-dd"));
    // Starting from the first of the month, the step carries over the year: "2024-12" becomes
    // 2024-12-01 and then 2025-01-01 at 00:00 UTC.
    return QDateTime(first.addMonths(1), QTime(0, 0), QTimeZone::UTC);
}

// An override replaces the policy's allowance only from 1 upwards. Zero or a negative value means
// no override, so it can't be used to bar a user from spending.
qint64 userLimit(const QuotaPolicy &policy, qint64 limitOverride)
{
    return limitOverride >= 1 ? limitOverride : policy.monthlyUserTokens;
}

// The four sums a quota decision rests on, for one user and for the whole installation in one
// period. Used tokens are booked by settle(); reserved ones are still held for turns that have not
// been settled or released.
struct Standing {
    qint64 used = 0;
    qint64 reserved = 0;
    qint64 globalUsed = 0;
    qint64 globalReserved = 0;
};

// Shared by reserve() and snapshot() so that both report the books in the same shape. `limit` is
// the user's limit after userLimit() has applied an override; the global limit comes straight from
// the policy.
QuotaSnapshot makeSnapshot(const QString &period, const Standing &standing, qint64 limit, const QuotaPolicy &policy)
{
    QuotaSnapshot snapshot;
    snapshot.period = period;
    snapshot.used = standing.used;
    snapshot.reserved = standing.reserved;
    snapshot.limit = limit;
    snapshot.globalUsed = standing.globalUsed;
    snapshot.globalReserved = standing.globalReserved;
    snapshot.globalLimit = policy.globalMonthlyTokens;
    snapshot.resetAt = periodResetAt(period);
    return snapshot;
}

// Runs one grouped query of the period and turns each row, in the query's order, into an object whose keys
// name the columns: text columns as strings, the others as integers.
Result<QJsonArray> readGroups(db::Database &db, const QString &sql, const QString &period,
    std::initializer_list<std::pair<const char *, bool>> columns)
{
    auto query = db.prepare(sql);
    if (!query.ok())
        return query.error();
    // Only the first parameter is bound, so a query passed here must have the period as its single
    // placeholder.
    query->bind(1, period);
    QJsonArray rows;
    while (query->step()) {
        QJsonObject row;
        int column = 0;
        // Keys are matched to columns by position, not by the aliases in the SQL. Reordering a
        // SELECT list without reordering `columns` would put values under the wrong keys.
        for (const auto &[key, isText] : columns) {
            if (isText)
                row.insert(QLatin1String(key), query->text(column));
            else
                row.insert(QLatin1String(key), query->int64(column));
            ++column;
        }
        rows.append(row);
    }
    // A period without rows gives an empty array, not an error.
    return rows;
}

// Names for the flag in the column lists of readGroups(): kText reads the column as a string,
// kCount as a 64-bit integer.
constexpr bool kText = true;
constexpr bool kCount = false;

} // namespace

// `limit` is the limit in force and `quotaOverride` the stored setting, so a reader of the JSON
// can tell an individual limit from the general allowance.
QJsonObject UserUsageSummary::toJson() const
{
    return QJsonObject {
        {QStringLiteral("userId"), userId},
        {QStringLiteral("email"), email},
        {QStringLiteral("name"), name},
        {QStringLiteral("status"), status},
        {QStringLiteral("inputTokens"), inputTokens},
        {QStringLiteral("outputTokens"), outputTokens},
        {QStringLiteral("requests"), requests},
        {QStringLiteral("limit"), limit},
        {QStringLiteral("quotaOverride"), quotaOverride},
    };
}

// `requests` and `totalRequests` are both written; globalSummary() fills them with the same count.
QJsonObject GlobalUsageSummary::toJson() const
{
    return QJsonObject {
        {QStringLiteral("period"), period},
        {QStringLiteral("inputTokens"), inputTokens},
        {QStringLiteral("outputTokens"), outputTokens},
        {QStringLiteral("requests"), requests},
        {QStringLiteral("activeUsers"), activeUsers},
        {QStringLiteral("totalUsers"), totalUsers},
        {QStringLiteral("failures"), failures},
        {QStringLiteral("totalRequests"), totalRequests},
    };
}

// An empty period stands for the current month in UTC. A given one is returned unchecked, so a key
// that matches no rows simply finds empty books.
QString currentPeriodKey(const QString &period)
{
    if (!period.isEmpty())
        return period;
    return timeutil::monthKey(QDateTime::currentDateTimeUtc());
}

// Reads the user's booked and held tokens, then the installation's, and refuses as soon as one
// limit would be passed. Only when both have room is the hold inserted, and the returned snapshot
// already includes it. A refusal is an error result, so it ends the transaction with a rollback
// and leaves no hold behind.
Result<QuotaSnapshot> UsageRepository::reserve(const QString &requestId, const QString &userId, qint64 tokens,
    const QuotaPolicy &policy, qint64 limitOverride, const QString &period)
{
    // A negative hold would hand its tokens to every other turn of the period.
    if (tokens < 0)
        return Result<QuotaSnapshot>::failure(
            QStringLiteral("invalid_request"), QStringLiteral("Reserved tokens must not be negative"));
    // Fixed once, before the transaction, so the sums, the stored hold and the snapshot all speak
    // of the same month even when a month ends in the middle of the call.
    const QString p = currentPeriodKey(period);
    const qint64 limit = userLimit(policy, limitOverride);

    // Checking and inserting must be one unit. The immediate transaction takes the write lock
    // before the sums are read, so no other writer can add a hold between the check and the insert
    // and spend the same remaining tokens.
    return inImmediateTransaction(m_db, [&]() -> Result<QuotaSnapshot> {
        Standing standing;
        // An aggregate without GROUP BY gives one row even for a user with nothing booked, and
        // COALESCE turns its NULL sum into 0; hence exactlyOne.
        auto used = readTotal(m_db,
            QStringLiteral("SELECT COALESCE(SUM(input_tokens), 0) + COALESCE(SUM(output_tokens), 0) "
                           "FROM usage_monthly WHERE user_id = ? AND period = ?"),
            {userId, p}, Rows::exactlyOne);
        if (!used.ok())
            return used.error();
        standing.used = used.value();

        // Holds of the user's other unfinished turns count as if they were spent, which stops
        // several turns running at once from each claiming the same remainder.
        auto reserved = readTotal(m_db,
            QStringLiteral("SELECT COALESCE(SUM(tokens), 0) FROM usage_reservations WHERE "
                           "user_id = ? AND period = ?"),
            {userId, p}, Rows::exactlyOne);
        if (!reserved.ok())
            return reserved.error();
        standing.reserved = reserved.value();

        // The user's own allowance is checked first, so a turn that overruns both hears about its own.
        if (passesLimit(standing.used, standing.reserved, tokens, limit))
            return Result<QuotaSnapshot>::failure(
                QStringLiteral("quota_exhausted"), QStringLiteral("User monthly token quota exhausted"));

        // This reads a stored row and not an aggregate, so there is none until the period's first
        // settlement. With exactlyOne the first reservation of a new month would fail.
        auto globalUsed = readTotal(m_db,
            QStringLiteral("SELECT COALESCE(input_tokens, 0) + COALESCE(output_tokens, 0) FROM "
                           "usage_global WHERE period = ?"),
            {p}, Rows::atMostOne);
        if (!globalUsed.ok())
            return globalUsed.error();
        standing.globalUsed = globalUsed.value();

        // The same sum as for the user but without the user filter, so it covers every hold of the
        // period.
        auto globalReserved = readTotal(m_db,
            QStringLiteral("SELECT COALESCE(SUM(tokens), 0) FROM usage_reservations WHERE period = ?"), {p},
            Rows::exactlyOne);
        if (!globalReserved.ok())
            return globalReserved.error();
        standing.globalReserved = globalReserved.value();

        if (passesLimit(standing.globalUsed, standing.globalReserved, tokens, policy.globalMonthlyTokens))
            return Result<QuotaSnapshot>::failure(
                QStringLiteral("global_quota_exhausted"), QStringLiteral("Global monthly token quota exhausted"));

        // settle() and release() find the hold again by its request id, and
        // clearStaleReservations() judges its age by created_at.
        if (auto inserted = runStatement(m_db,
                QStringLiteral("INSERT INTO usage_reservations (request_id, user_id, period, "
                               "tokens, created_at) VALUES (?, ?, ?, ?, ?)"),
                {requestId, userId, p, tokens, timeutil::isoNowUtc()});
            !inserted.ok())
            return inserted.error();

        // The sums were read before the insert, so the new hold is added by hand instead of
        // querying again. Neither addition can overflow, as passesLimit() has already added the
        // same numbers.
        standing.reserved += tokens;
        standing.globalReserved += tokens;
        return makeSnapshot(p, standing, limit, policy);
    });
}

// Turns a hold into booked usage: it cuts the counts to the hold, deletes it, adds to the user's
// and the installation's totals, records an event and updates the model's statistics. A failed
// turn takes the same path, so its tokens and its request count too. The model's latency is a
// running mean: at 100 ms over 3 requests, a new one of 200 ms gives (100 * 3 + 200) / 4 = 125 ms.
Result<void> UsageRepository::settle(const QString &requestId, const QString &userId, const QString &period,
    qint64 inputTokens, qint64 outputTokens, bool estimated, const QString &status, const QString &model,
    const QString &provider, int latencyMs, const QString &apiKeyId)
{
    const QString p = currentPeriodKey(period);
    // One timestamp serves the event and the model's statistics, so the two agree exactly.
    const QString now = timeutil::isoNowUtc();
    // Every status other than "ok" counts as a failure in the model's statistics.
    const bool failed = status != QLatin1String("ok");

    return inImmediateTransaction(m_db, [&]() -> Result<void> {
        // The reserve check kept used + reserved within the allowances; booking no more than was held keeps it
        // so whatever the gateway reported. The input gives way first: it is the count that was estimated.
        auto held = readTotal(m_db, QStringLiteral("SELECT tokens FROM usage_reservations WHERE request_id = ?"),
            {requestId}, Rows::atMostOne);
        if (!held.ok())
            return held.error();
        // No reservation row reads as 0, and the counts are then booked as given. Otherwise they
        // are cut to fit: with 1000 held, input 700 and output 500 become input 500 and output
        // 500; with output 1500 they become input 0 and output 1000.
        if (held.value() > 0 && inputTokens + outputTokens > held.value()) {
            // Logged before the cut, because the lines after it overwrite the reported counts.
            log::write(log::Level::warn, QStringLiteral("db"), QStringLiteral("Reported usage cut to the reservation"),
                {{QStringLiteral("reserved"), held.value()}, {QStringLiteral("input_tokens"), inputTokens},
                    {QStringLiteral("output_tokens"), outputTokens}});
            // The output is bounded first, since the input then takes whatever remains of the
            // hold. That remainder can't fall below zero once the output is no larger than the
            // hold.
            outputTokens = std::min(outputTokens, held.value());
            inputTokens = held.value() - outputTokens;
        }
        // Deleting the hold in the transaction that books the usage moves the tokens from reserved
        // to used in one step. If a later statement fails, the rollback brings the hold back.
        if (auto dropped
            = runStatement(m_db, QStringLiteral("DELETE FROM usage_reservations WHERE request_id = ?"), {requestId});
            !dropped.ok())
            return dropped;

        // The user's row and the installation's row grow by the same amounts in the same transaction, which
        // keeps the global row equal to the sum of the period's monthly rows.
        if (auto monthly = runStatement(m_db,
                QStringLiteral("INSERT INTO usage_monthly (user_id, period, input_tokens, output_tokens, requests) "
                               "VALUES (?, ?, ?, ?, 1) ON CONFLICT(user_id, period) DO UPDATE SET input_tokens = "
                               "input_tokens + excluded.input_tokens, output_tokens = output_tokens + "
                               "excluded.output_tokens, requests = requests + 1"),
                {userId, p, inputTokens, outputTokens});
            !monthly.ok())
            return monthly;

        if (auto global = runStatement(m_db,
                QStringLiteral("INSERT INTO usage_global (period, input_tokens, output_tokens, requests) VALUES (?, ?, "
                               "?, 1) ON CONFLICT(period) DO UPDATE SET input_tokens = input_tokens + "
                               "excluded.input_tokens, output_tokens = output_tokens + excluded.output_tokens, "
                               "requests = requests + 1"),
                {p, inputTokens, outputTokens});
            !global.ok())
            return global;

        // The event keeps the counts as booked, after a possible cut, so events and totals agree.
        // An empty key id is stored as NULL.
        if (auto event = runStatement(m_db,
                QStringLiteral("INSERT INTO usage_events (id, user_id, period, request_id, model, provider, "
                               "input_tokens, output_tokens, estimated, status, created_at, api_key_id) VALUES (?, ?, "
                               "?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
                {ids::uuidV4(), userId, p, requestId, model, provider, inputTokens, outputTokens, estimated ? 1 : 0,
                    status, now, apiKeyId.isEmpty() ? QVariant() : QVariant(apiKeyId)});
            !event.ok())
            return event;

        // Every right-hand side reads the row as it was before this update, so the mean takes the old request
        // count, and last_failure_at moves only for a failed settlement.
        return runStatement(m_db,
            QStringLiteral("INSERT INTO model_stats (model_id, requests, failures, latency_ms, last_failure_at, "
                           "updated_at) VALUES (?, 1, ?, ?, ?, ?) ON CONFLICT(model_id) DO UPDATE SET requests = "
                           "requests + 1, failures = failures + excluded.failures, latency_ms = (latency_ms * "
                           "requests + excluded.latency_ms) / (requests + 1), last_failure_at = CASE WHEN "
                           "excluded.failures > 0 THEN excluded.last_failure_at ELSE last_failure_at END, "
                           "updated_at = excluded.updated_at"),
            {model, failed ? 1 : 0, latencyMs, failed ? now : QString(), now});
    });
}

// Gives the hold back without booking anything, for a turn that is not to be charged. A request id
// without a hold deletes nothing and still succeeds, so calling it twice does no harm. A single
// statement needs no transaction of its own.
Result<void> UsageRepository::release(const QString &requestId)
{
    return runStatement(m_db, QStringLiteral("DELETE FROM usage_reservations WHERE request_id = ?"), {requestId});
}

// Frees holds that were neither settled nor released and would otherwise count against both limits
// for the rest of their month. Returns how many were deleted.
Result<qint64> UsageRepository::clearStaleReservations(int maxAgeSeconds)
{
    // The age is widened to 64 bits before it is negated, so no int value can overflow. The cutoff
    // is compared with created_at as text, which follows time only while both are written in the
    // same ISO format and zone.
    const QString cutoff = timeutil::iso(QDateTime::currentDateTimeUtc().addSecs(-qint64(maxAgeSeconds)));
    if (const Result<void> cleared
        = runStatement(m_db, QStringLiteral("DELETE FROM usage_reservations WHERE created_at < ?"), {cutoff});
        !cleared.ok())
        return cleared.error();
    // The connection is the process's only one and nothing runs in between, so changes() is this deletion's.
    return readTotal(m_db, QStringLiteral("SELECT changes()"), {}, Rows::exactlyOne);
}

// Gathers the same four sums as reserve() but checks and stores nothing. The result is therefore a
// picture of the moment and no promise: only reserve() decides whether a turn still fits.
Result<QuotaSnapshot> UsageRepository::snapshot(
    const QString &userId, const QuotaPolicy &policy, qint64 limitOverride, const QString &period) const
{
    const QString p = currentPeriodKey(period);
    Standing standing;

    // Three columns are selected but only the first two, the token counts, are added up. Raising
    // the count to 3 would mix the number of requests into the used tokens.
    auto used = readTotal(m_db,
        QStringLiteral("SELECT COALESCE(SUM(input_tokens), 0), COALESCE(SUM(output_tokens), 0), "
                       "COALESCE(SUM(requests), 0) FROM usage_monthly WHERE user_id = ? AND "
                       "period = ?"),
        {userId, p}, Rows::exactlyOne, 2);
    if (!used.ok())
        return used.error();
    standing.used = used.value();

    auto reserved = readTotal(m_db,
        QStringLiteral("SELECT COALESCE(SUM(tokens), 0) FROM usage_reservations WHERE user_id = "
                       "? AND period = ?"),
        {userId, p}, Rows::exactlyOne);
    if (!reserved.ok())
        return reserved.error();
    standing.reserved = reserved.value();

    // Again only the two token columns are summed, and a period without a global row reads as 0.
    auto globalUsed = readTotal(m_db,
        QStringLiteral("SELECT COALESCE(input_tokens, 0), COALESCE(output_tokens, 0), "
                       "COALESCE(requests, 0) FROM usage_global WHERE period = ?"),
        {p}, Rows::atMostOne, 2);
    if (!globalUsed.ok())
        return globalUsed.error();
    standing.globalUsed = globalUsed.value();

    auto globalReserved
        = readTotal(m_db, QStringLiteral("SELECT COALESCE(SUM(tokens), 0) FROM usage_reservations WHERE period = ?"),
            {p}, Rows::exactlyOne);
    if (!globalReserved.ok())
        return globalReserved.error();
    standing.globalReserved = globalReserved.value();

    return makeSnapshot(p, standing, userLimit(policy, limitOverride), policy);
}

// Puts together figures from several tables: tokens and requests from the period's global row,
// active users from the monthly rows, accounts from the users table and failures from the daily
// figures.
Result<GlobalUsageSummary> UsageRepository::globalSummary(const QString &period) const
{
    GlobalUsageSummary summary;
    summary.period = currentPeriodKey(period);

    auto totals = m_db.prepare(QStringLiteral("SELECT COALESCE(input_tokens, 0), COALESCE(output_tokens, 0), "
                                              "COALESCE(requests, 0) FROM usage_global WHERE period = ?"));
    if (!totals.ok())
        return totals.error();
    totals->bind(1, summary.period);
    // Without a row for the period the counts keep the values the summary started with.
    if (totals->step()) {
        summary.inputTokens = totals->int64(0);
        summary.outputTokens = totals->int64(1);
        summary.totalRequests = totals->int64(2);
    }
    summary.requests = summary.totalRequests;

    // A user is active here by having a monthly row, which settle() writes for failed turns as
    // well.
    auto activeUsers
        = readTotal(m_db, QStringLiteral("SELECT COUNT(DISTINCT user_id) FROM usage_monthly WHERE period = ?"),
            {summary.period}, Rows::atMostOne);
    if (!activeUsers.ok())
        return activeUsers.error();
    summary.activeUsers = activeUsers.value();

    // Not bound to the period: it counts the accounts active at the time of the call, even when an
    // earlier month is asked for.
    auto totalUsers
        = readTotal(m_db, QStringLiteral("SELECT COUNT(*) FROM users WHERE status = 'active'"), {}, Rows::atMostOne);
    if (!totalUsers.ok())
        return totalUsers.error();
    summary.totalUsers = totalUsers.value();

    // Failures come from usage_daily because the global row read above keeps no count of them.
    auto failures = readTotal(m_db,
        QStringLiteral("SELECT COALESCE(SUM(failures), 0) FROM usage_daily WHERE period = ?"), {summary.period},
        Rows::atMostOne);
    if (!failures.ok())
        return failures.error();
    summary.failures = failures.value();
    return summary;
}

// One row for each pair of model and provider, the largest token total first, so a model served by
// two providers appears twice. Usage with an empty model name is left out, so the rows may add up
// to less than the global totals.
Result<QJsonArray> UsageRepository::modelBreakdown(const QString &period) const
{
    return readGroups(m_db,
        QStringLiteral("SELECT model, provider, SUM(input_tokens) as input_tokens, SUM(output_tokens) as "
                       "output_tokens, SUM(requests) as requests FROM usage_daily WHERE period = ? AND model != '' "
                       "GROUP BY model, provider ORDER BY (SUM(input_tokens) + SUM(output_tokens)) DESC"),
        currentPeriodKey(period),
        {{"model", kText}, {"provider", kText}, {"inputTokens", kCount}, {"outputTokens", kCount},
            {"requests", kCount}});
}

// Adds up all models of a provider, the largest token total first. Usage without a provider name
// is left out here too.
Result<QJsonArray> UsageRepository::providerBreakdown(const QString &period) const
{
    return readGroups(m_db,
        QStringLiteral("SELECT provider, SUM(input_tokens) as input_tokens, SUM(output_tokens) as output_tokens, "
                       "SUM(requests) as requests FROM usage_daily WHERE period = ? AND provider != '' GROUP BY "
                       "provider ORDER BY (SUM(input_tokens) + SUM(output_tokens)) DESC"),
        currentPeriodKey(period),
        {{"provider", kText}, {"inputTokens", kCount}, {"outputTokens", kCount}, {"requests", kCount}});
}

// Gives days in ascending order, and only those that have rows; a chart that needs every day of
// the month has to fill the gaps itself.
Result<QJsonArray> UsageRepository::dailySeries(const QString &period) const
{
    // Stored timestamps are UTC, so the rollup's day (their date part) is the UTC calendar day.
    return readGroups(m_db,
        QStringLiteral("SELECT day, SUM(input_tokens) as input_tokens, SUM(output_tokens) as output_tokens, "
                       "SUM(requests) as requests FROM usage_daily WHERE period = ? GROUP BY day ORDER BY day ASC"),
        currentPeriodKey(period),
        {{"day", kText}, {"inputTokens", kCount}, {"outputTokens", kCount}, {"requests", kCount}});
}

Result<QList<UsageEvent>> UsageRepository::recentEvents(const QString &userId, int limit) const
{
    // Events with the same created_at are ordered by rowid, so the one inserted later comes first
    // and the order stays stable between calls.
    auto query = m_db.prepare(QStringLiteral(
        "SELECT id, user_id, period, request_id, model, provider, input_tokens, output_tokens, estimated, status, "
        "created_at FROM usage_events WHERE user_id = ? ORDER BY created_at DESC, rowid DESC LIMIT ?"));
    if (!query.ok())
        return query.error();
    // The limit goes to SQLite unchanged, where a negative LIMIT means no upper bound.
    query->bind(1, userId).bind(2, limit);
    QList<UsageEvent> events;
    while (query->step()) {
        // The indexes below follow the order of the SELECT list, so a column added in its middle
        // shifts all that come after it.
        UsageEvent event;
        event.id = query->text(0);
        event.userId = query->text(1);
        event.period = query->text(2);
        event.requestId = query->text(3);
        event.model = query->text(4);
        event.provider = query->text(5);
        event.inputTokens = query->int64(6);
        event.outputTokens = query->int64(7);
        // settle() stores the flag as 1 or 0, so it is turned back into a bool here.
        event.estimated = query->int64(8) != 0;
        event.status = query->text(9);
        event.createdAt = query->text(10);
        events.append(event);
    }
    return events;
}

// Lists active users by tokens spent in the period, highest first. The period is tested in the
// join condition and not in WHERE, because a WHERE test would drop users who have no monthly row;
// they are listed with zeros instead.
Result<QList<UserUsageSummary>> UsageRepository::userSummaries(const QString &period, int limit, qint64 allowance) const
{
    // The e-mail breaks ties, so that pages cut from listings of different lengths agree on the order.
    auto query = m_db.prepare(QStringLiteral(
        "SELECT u.id, u.email, u.name, u.status, u.quota_override, COALESCE(um.input_tokens, 0), "
        "COALESCE(um.output_tokens, 0), COALESCE(um.requests, 0) FROM users u LEFT JOIN usage_monthly um ON u.id = "
        "um.user_id AND um.period = ? WHERE u.status = 'active' ORDER BY (COALESCE(um.input_tokens, 0) + "
        "COALESCE(um.output_tokens, 0)) DESC, u.email ASC LIMIT ?"));
    if (!query.ok())
        return query.error();
    query->bind(1, currentPeriodKey(period)).bind(2, limit);
    QList<UserUsageSummary> summaries;
    while (query->step()) {
        UserUsageSummary summary;
        summary.userId = query->text(0);
        summary.email = query->text(1);
        summary.name = query->text(2);
        summary.status = query->text(3);
        summary.quotaOverride = query->int64(4);
        summary.inputTokens = query->int64(5);
        summary.outputTokens = query->int64(6);
        summary.requests = query->int64(7);
        // The same rule as userLimit(): with an allowance of 1000, an override of 5000 gives 5000
        // and an override of 0 gives 1000. The stored override is returned beside the result.
        summary.limit = summary.quotaOverride > 0 ? summary.quotaOverride : allowance;
        summaries.append(summary);
    }
    return summaries;
}

} // namespace zinth
