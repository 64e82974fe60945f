// The daily usage rollup against the events it sums, and every admin report that reads it against the same
// report read straight from the events (the grouped reads the reports were made of before the rollup), on a
// database grown before the rollup existed, after its migration and after every kind of later change.
#include "RobustnessSupport.h"

#include "db/Database.h"
#include "db/Migrations.h"
#include "repositories/ApiKeyRepository.h"
#include "repositories/UsageRepository.h"
#include "repositories/UserRepository.h"
#include "services/AdminService.h"
#include "util/Time.h"

#include <QJsonDocument>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>

using namespace zinth;
using namespace zinth::test;

namespace {

// Both month keys are taken once, in UTC, when the program starts. They stand above
// reportedPeriods because objects at namespace scope in one source file are initialised in the
// order they are written, and that list copies them.
const QString currentMonth = timeutil::monthKey(QDateTime::currentDateTimeUtc());
// addMonths keeps to the end of a shorter month: 31 March less one month is the last day of
// February, so the key is the month before on any day the test runs.
const QString previousMonth = timeutil::monthKey(QDateTime::currentDateTimeUtc().addMonths(-1));
// Periods with history, and one without any.
const QStringList reportedPeriods {QStringLiteral("2025-01"), previousMonth, currentMonth, QStringLiteral("2099-01")};

// One result column of a grouped read: the JSON key it is stored under and whether it is read as
// text or as a 64-bit integer. Columns are matched by position, so a list of them must follow the
// order of the SELECT.
struct Column {
    const char *key;
    bool text;
};

// Every row of a grouped read as the JSON objects the reports answer with.
QJsonArray groups(db::Database &db, const QString &sql, const QString &period, std::initializer_list<Column> columns)
{
    QJsonArray array;
    auto query = db.prepare(sql);
    // A statement that does not compile gives an array holding its error message, so the
    // comparison with the other side fails and prints the reason instead of showing an empty
    // report.
    if (!query)
        return {QStringLiteral("prepare failed: ") + query.error().message};
    // The period is the one parameter a query given to this helper may have. Parameters are
    // counted from 1, the result columns below from 0.
    query->bind(1, period);
    while (query->step()) {
        QJsonObject object;
        int index = 0;
        for (const Column &column : columns) {
            // Whatever is not text is read as an integer, a condition such as "revoked_at IS NOT
            // NULL" included; that one arrives as 0 or 1 and is turned into a bool where the key
            // rows are built.
            object.insert(QLatin1String(column.key),
                column.text ? QJsonValue(query->text(index)) : QJsonValue(query->int64(index)));
            ++index;
        }
        array.append(object);
    }
    return array;
}

// The first column of the first row, or -1 when the statement does not compile or gives no row.
// The counts and sums read here are never negative, so -1 cannot pass for a real answer.
qint64 count(db::Database &db, const QString &sql, const QVariantList &parameters = {})
{
    auto query = db.prepare(sql);
    if (!query)
        return -1;
    for (int i = 0; i < parameters.size(); ++i)
        query->bind(i + 1, parameters.at(i));
    return query->step() ? query->int64(0) : -1;
}

// One line of JSON for an array or an object; anything else becomes "{}". QJsonObject keeps its
// keys sorted, so the order of insertion does not matter, while arrays keep theirs: two reports
// are equal here only if their rows come in the same order too.
QString compact(const QJsonValue &value)
{
    return QString::fromUtf8(value.isArray() ? QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact)
                                             : QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
}

// Both sides of the comparison pass their key rows through this function, so a difference found
// between them is one of values or order and not of the JSON form.
QJsonArray keysToJson(const QList<ApiKeyUsage> &usage)
{
    QJsonArray array;
    for (const ApiKeyUsage &row : usage)
        array.append(row.toJson());
    return array;
}

// Every report as the code answers it now, one line each.
QStringList reportsAnswered(db::Database &db)
{
    // The result has one line of totals and five for each of the four periods, 21 in all. The
    // tests compare by position, so the order here must be the order in reportsFromEvents, and a
    // report added to one has to be added to the other.
    QStringList lines;
    AdminConfig config;
    lines << QStringLiteral("stats ") + compact(AdminService(config, db).getStats()->toJson());
    UsageRepository usage(db);
    for (const QString &period : reportedPeriods) {
        lines << period + QStringLiteral(" global ") + compact(usage.globalSummary(period)->toJson());
        lines << period + QStringLiteral(" models ") + compact(usage.modelBreakdown(period).value());
        lines << period + QStringLiteral(" providers ") + compact(usage.providerBreakdown(period).value());
        lines << period + QStringLiteral(" daily ") + compact(usage.dailySeries(period).value());
        lines << period + QStringLiteral(" keys ") + compact(keysToJson(ApiKeyRepository(db).usageByKey(period).value()));
    }
    return lines;
}

// The same reports read from the events as they were before the rollup; the parts of each report that never
// read events are taken from the code's answer.
QStringList reportsFromEvents(db::Database &db)
{
    QStringList lines;
    // The clock is read once for this side, so the month and the 30-day window below belong to the
    // same instant.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    AdminStats stats;
    // The two user numbers come from the repository because they do not depend on usage events.
    stats.totalUsers = UserRepository(db).count();
    stats.activeUsers = UserRepository(db).countActiveSince(timeutil::iso(now.addDays(-30)));
    // The month's totals are read from usage_global, which is a table of its own beside the
    // events. COALESCE turns the NULL that SUM gives over no rows into 0.
    stats.monthlyTokens = count(db,
        QStringLiteral("SELECT COALESCE(SUM(input_tokens + output_tokens), 0) FROM usage_global WHERE period = ?"),
        {timeutil::monthKey(now)});
    stats.monthlyRequests = count(
        db, QStringLiteral("SELECT COALESCE(SUM(requests), 0) FROM usage_global WHERE period = ?"), {timeutil::monthKey(now)});
    stats.totalConversations = count(db, QStringLiteral("SELECT COUNT(*) FROM conversations"));
    stats.totalTokens = count(db,
        QStringLiteral("SELECT COALESCE(SUM(input_tokens), 0) + COALESCE(SUM(output_tokens), 0) FROM usage_events"));
    stats.totalRequests = count(db, QStringLiteral("SELECT COUNT(*) FROM usage_events"));
    {
        // The rate is in hundredths of a percent: 1 failed event of 3 gives 1 * 10000.0 / 3 =
        // 3333.33. CASE without ELSE is NULL for an "ok" event, which COUNT passes over, so errors
        // and cancellations both count as failures. NULLIF makes the rate of an empty window NULL.
        auto rate = db.prepare(QStringLiteral(
            "SELECT COUNT(CASE WHEN status != 'ok' THEN 1 END) * 10000.0 / NULLIF(COUNT(*), 0) FROM usage_events "
            "WHERE created_at >= ?"));
        // The bound is compared with created_at as text. That follows the order of time because
        // the stamps share one ISO form in UTC; a stamp equal to the bound is inside the window.
        rate->bind(1, timeutil::iso(now.addDays(-30)));
        // The fraction is cut off and not rounded, so 6666.67 is reported as 6666.
        stats.errorRateBps = rate->step() ? qint64(std::trunc(rate->number(0))) : 0;
    }
    lines << QStringLiteral("stats ") + compact(stats.toJson());

    for (const QString &period : reportedPeriods) {
        GlobalUsageSummary global;
        global.period = period;
        global.inputTokens
            = count(db, QStringLiteral("SELECT COALESCE(SUM(input_tokens), 0) FROM usage_global WHERE period = ?"), {period});
        global.outputTokens = count(
            db, QStringLiteral("SELECT COALESCE(SUM(output_tokens), 0) FROM usage_global WHERE period = ?"), {period});
        global.totalRequests
            = count(db, QStringLiteral("SELECT COALESCE(SUM(requests), 0) FROM usage_global WHERE period = ?"), {period});
        // The report carries the same number under two fields, and both have to be filled for its
        // JSON to match.
        global.requests = global.totalRequests;
        // A user counts as active in a period by having a row in usage_monthly, whatever the
        // outcome of the turns behind it.
        global.activeUsers
            = count(db, QStringLiteral("SELECT COUNT(DISTINCT user_id) FROM usage_monthly WHERE period = ?"), {period});
        global.totalUsers = count(db, QStringLiteral("SELECT COUNT(*) FROM users WHERE status = 'active'"));
        global.failures
            = count(db, QStringLiteral("SELECT COUNT(*) FROM usage_events WHERE period = ? AND status != 'ok'"), {period});
        lines << period + QStringLiteral(" global ") + compact(global.toJson());
        // Grouped by model and provider together, so one model served by two providers gives two
        // rows. The order names only the token total; the planted models with equal totals make
        // the comparison cover how such ties fall.
        lines << period + QStringLiteral(" models ")
                + compact(groups(db,
                    QStringLiteral("SELECT model, provider, SUM(input_tokens) as input_tokens, SUM(output_tokens) as "
                                   "output_tokens, COUNT(*) as requests FROM usage_events WHERE period = ? AND model "
                                   "!= '' GROUP BY model, provider ORDER BY (SUM(input_tokens) + "
                                   "SUM(output_tokens)) DESC"),
                    period,
                    {{"model", true}, {"provider", true}, {"inputTokens", false}, {"outputTokens", false},
                        {"requests", false}}));
        // Events with an empty provider are left out here and still count in the daily rows and
        // the totals, so the sum over providers may be smaller than the period's total.
        lines << period + QStringLiteral(" providers ")
                + compact(groups(db,
                    QStringLiteral("SELECT provider, SUM(input_tokens) as input_tokens, SUM(output_tokens) as "
                                   "output_tokens, COUNT(*) as requests FROM usage_events WHERE period = ? AND "
                                   "provider != '' GROUP BY provider ORDER BY (SUM(input_tokens) + "
                                   "SUM(output_tokens)) DESC"),
                    period, {{"provider", true}, {"inputTokens", false}, {"outputTokens", false}, {"requests", false}}));
        // Filtered by the booked period but grouped by the day the event happened. An event of
        // this month booked in the previous one therefore appears under the previous period with a
        // day of this month.
        lines << period + QStringLiteral(" daily ")
                + compact(groups(db,
                    QStringLiteral("SELECT date(created_at) as day, SUM(input_tokens) as input_tokens, "
                                   "SUM(output_tokens) as output_tokens, COUNT(*) as requests FROM usage_events WHERE "
                                   "period = ? GROUP BY date(created_at) ORDER BY day ASC"),
                    period, {{"day", true}, {"inputTokens", false}, {"outputTokens", false}, {"requests", false}}));
        // The join drops events that carry no key. The owner is read through the key and not from
        // the event, and equal totals are ordered by key id, so this order is fully determined.
        QJsonArray keys = groups(db,
            QStringLiteral("SELECT k.id, k.name, k.user_id, u.email, k.revoked_at IS NOT NULL, SUM(e.input_tokens), "
                           "SUM(e.output_tokens), COUNT(*) FROM usage_events e JOIN api_keys k ON k.id = e.api_key_id "
                           "JOIN users u ON u.id = k.user_id WHERE e.period = ? GROUP BY k.id "
                           "ORDER BY SUM(e.input_tokens) + SUM(e.output_tokens) DESC, k.id"),
            period,
            {{"keyId", true}, {"name", true}, {"userId", true}, {"email", true}, {"revoked", false},
                {"inputTokens", false}, {"outputTokens", false}, {"requests", false}});
        // The same rows through the record's own JSON form.
        QList<ApiKeyUsage> rows;
        // A range loop over a non-const QJsonArray would take mutable iterators and may detach the
        // array; std::as_const keeps it a plain read.
        for (const QJsonValue &value : std::as_const(keys)) {
            const QJsonObject object = value.toObject();
            // The record is filled by position, so these values must stand in the order of its
            // fields. Several neighbours have the same type, and swapping two of them would still
            // compile.
            rows.append(ApiKeyUsage {object.value("keyId").toString(), object.value("name").toString(),
                object.value("userId").toString(), object.value("email").toString(),
                object.value("revoked").toInteger() != 0, object.value("inputTokens").toInteger(),
                object.value("outputTokens").toInteger(), object.value("requests").toInteger()});
        }
        lines << period + QStringLiteral(" keys ") + compact(keysToJson(rows));
    }
    return lines;
}

} // namespace

// Qt Test runs the private slots as tests, with init() and cleanup() around each one, so every
// test has a database file of its own. The helpers stand under plain "private:" so that they are
// not taken for tests.
class RollupsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void migrationFillsRollupAndReportsAnswerAsBefore();
    void rollupFollowsEveryChangeOfTheEvents();
    void failedSettlementLeavesRollupAsItWas();

private:
    // Runs one or more statements. A failure marks the running test as failed but returns from
    // this helper alone, since QVERIFY2 leaves just the function it stands in.
    void exec(const QString &sql);
    // The file as it was before the rollup: its migration unrecorded, its table, index and triggers gone.
    void takeBackBeforeRollup();
    // Users, keys and `events` usage events over several periods and days (the last 40 included, so the 30-day
    // window cuts a day), every status, models and providers with empty names and equal totals, and the
    // monthly and global rows that settlements would have written with them.
    void plantHistory(int events);
    // One turn through the repository, reserved and then settled, as opposed to the rows
    // plantHistory writes with plain SQL.
    void settle(const QString &userId, const QString &status, const QString &model, const QString &provider,
        const QString &keyId, qint64 input, qint64 output);
    // Zero when the rollup agrees with the events it sums.
    qint64 rollupDisagreement();

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<db::Database> m_db;
    // Numbers the request ids. It is not reset between tests, which does no harm as each test has
    // a new file; within one file the ids must differ.
    int m_requests = 0;
};

void RollupsTest::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    m_db = std::make_unique<db::Database>();
    QVERIFY(m_db->open(m_dir->filePath(QStringLiteral("zinth.db"))).ok());
    // The file starts at the newest schema, with the rollup in place. The test of the migration
    // first has to take it back.
    QVERIFY(migrateDatabase(*m_db).ok());
}

void RollupsTest::cleanup()
{
    // The database is closed before its directory goes, because the temporary directory deletes
    // its files when it is destroyed.
    m_db.reset();
    m_dir.reset();
}

void RollupsTest::exec(const QString &sql)
{
    const Result<void> done = m_db->exec(sql);
    QVERIFY2(done.ok(), qPrintable(done.error().message));
}

void RollupsTest::takeBackBeforeRollup()
{
    // The triggers go with the tables they fill; left in place, they would make the next insert
    // into usage_events write to a table that is gone. Deleting the record of version 6 is what
    // makes migrateDatabase apply that step again.
    exec(QStringLiteral("DROP TRIGGER usage_rollup_add; DROP TRIGGER usage_rollup_remove; DROP TRIGGER "
                        "usage_rollup_move; DROP TABLE usage_daily; DROP TABLE usage_keys; DROP INDEX "
                        "idx_usage_events_created; DELETE FROM schema_migrations WHERE version = 6;"));
}

void RollupsTest::plantHistory(int events)
{
    // A fixed seed gives the same draws in every run of a build. The recent events are still
    // placed relative to the clock, so the days and months they fall on move with the date.
    QRandomGenerator random(24);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // One transaction for the whole history: SQLite would otherwise commit, and wait for the disk,
    // after each of the inserts.
    exec(QStringLiteral("BEGIN"));
    // Users u0 to u19 were last seen 0 to 57 days ago in steps of three, so the 30-day count of
    // active users takes some and leaves others.
    for (int u = 0; u < 20; ++u) {
        auto user = m_db->prepare(QStringLiteral(
            "INSERT INTO users (id, email, created_at, last_seen_at) VALUES (?, ?, '2025-01-01T00:00:00.000Z', ?)"));
        user->bind(1, QStringLiteral("u%1").arg(u)).bind(2, QStringLiteral("u%1@example.com").arg(u));
        user->bind(3, timeutil::iso(now.addDays(-u * 3)));
        QVERIFY(user->exec().ok());
    }
    // Key k0 belongs to u0 and so on up to k4, which is the one revoked; the other four bind NULL
    // as their time of revocation.
    for (int k = 0; k < 5; ++k) {
        auto key = m_db->prepare(QStringLiteral("INSERT INTO api_keys (id, user_id, name, prefix, digest, created_at, "
                                                "revoked_at) VALUES (?, ?, ?, 'zk_', ?, '2025-01-01T00:00:00.000Z', ?)"));
        key->bind(1, QStringLiteral("k%1").arg(k)).bind(2, QStringLiteral("u%1").arg(k)).bind(3, QStringLiteral("key %1").arg(k));
        key->bind(4, QStringLiteral("digest-%1").arg(k));
        key->bind(5, k == 4 ? QVariant(QStringLiteral("2025-02-01T00:00:00.000Z")) : QVariant());
        QVERIFY(key->exec().ok());
    }
    // The empty last entry stands for an event that names no model, and likewise for providers
    // below. The breakdowns leave such events out while the totals keep them.
    const QStringList models {QStringLiteral("model-a"), QStringLiteral("model-b"), QStringLiteral("model-c"), {}};
    const QStringList providers {QStringLiteral("provider-a"), QStringLiteral("provider-b"), {}};
    // "ok" is listed three times to weight the draw: about three events in five succeed.
    const QStringList statuses {QStringLiteral("ok"), QStringLiteral("ok"), QStringLiteral("ok"),
        QStringLiteral("error"), QStringLiteral("cancelled")};
    const QDateTime windowStart = now.addDays(-30);
    // Gives back whether the row was stored instead of checking it here: QVERIFY returns without a
    // value, so it has to stand in plantHistory, where it also ends the planting.
    const auto insertEvent = [&](int n, const QString &period, const QDateTime &at, const QString &model,
                                 const QString &provider, const QString &status, const QVariant &key, qint64 input,
                                 qint64 output) {
        auto event = m_db->prepare(QStringLiteral(
            "INSERT INTO usage_events (id, user_id, period, request_id, model, provider, input_tokens, output_tokens, "
            "estimated, status, created_at, api_key_id) VALUES (?, ?, ?, ?, ?, ?, ?, ?, 0, ?, ?, ?)"));
        // Ids follow from the number, which is how a later test can address events e7 and e8. The
        // user is n % 20, so each user gets an even share.
        event->bind(1, QStringLiteral("e%1").arg(n)).bind(2, QStringLiteral("u%1").arg(n % 20)).bind(3, period);
        event->bind(4, QStringLiteral("r%1").arg(n)).bind(5, model).bind(6, provider).bind(7, input).bind(8, output);
        event->bind(9, status).bind(10, timeutil::iso(at)).bind(11, key);
        return event->exec().ok();
    };
    for (int n = 0; n < events; ++n) {
        QDateTime at;
        // Every third event lies in January 2025 and the others in the last 40 days. bounded()
        // excludes its limit, so 31 * 86400 seconds reaches at most 23:59:59 on 31 January.
        switch (n % 3) {
        case 0:
            at = QDateTime(QDate(2025, 1, 1), QTime(0, 0), QTimeZone::UTC).addSecs(random.bounded(31 * 86400));
            break;
        default:
            at = now.addSecs(-qint64(random.bounded(40 * 86400)));
            break;
        }
        // A few events are booked in the month they were reserved in, after it has ended.
        const QString period = n % 97 == 0 ? timeutil::monthKey(at.addMonths(-1)) : timeutil::monthKey(at);
        // Every fourth event carries a key, chosen without regard to its user: event 8 belongs to
        // u8 but used k3, a key of u3. A report that took the owner from the event would differ
        // from one that takes it from the key.
        const QVariant key = n % 4 == 0 ? QVariant(QStringLiteral("k%1").arg(n % 5)) : QVariant();
        QVERIFY(insertEvent(n, period, at, models.at(random.bounded(int(models.size()))),
            providers.at(random.bounded(int(providers.size()))), statuses.at(random.bounded(int(statuses.size()))), key,
            random.bounded(2000), random.bounded(1000)));
    }
    // Both sides of the window's first instant, on its own day, and two models with equal totals.
    QVERIFY(insertEvent(events, currentMonth, windowStart.addSecs(-1), QStringLiteral("model-a"), {},
        QStringLiteral("error"), {}, 5, 5));
    // The reports read the clock later than this function did, so their window starts a little
    // later. The 60 seconds keep this event inside it meanwhile; the one before it is outside from
    // the start.
    QVERIFY(insertEvent(events + 1, currentMonth, windowStart.addSecs(60), QStringLiteral("model-a"), {},
        QStringLiteral("error"), {}, 5, 5));
    // Stored as tie-2 first and tie-1 second, each with 7 + 3 = 10 tokens, so that the order of
    // storing and the order of names disagree.
    for (int tie = 0; tie < 2; ++tie)
        QVERIFY(insertEvent(events + 2 + tie, QStringLiteral("2025-01"),
            QDateTime(QDate(2025, 1, 5), QTime(12, 0), QTimeZone::UTC), QStringLiteral("tie-%1").arg(2 - tie),
            QStringLiteral("provider-t%1").arg(tie), QStringLiteral("ok"), {}, 7, 3));
    // Plain inserts into usage_events do not pass through a settlement, so the monthly and global
    // rows are summed here, after the last event is in.
    exec(QStringLiteral(
        "INSERT INTO usage_monthly (user_id, period, input_tokens, output_tokens, requests) SELECT user_id, period, "
        "SUM(input_tokens), SUM(output_tokens), COUNT(*) FROM usage_events GROUP BY user_id, period"));
    exec(QStringLiteral("INSERT INTO usage_global (period, input_tokens, output_tokens, requests) SELECT period, "
                        "SUM(input_tokens), SUM(output_tokens), COUNT(*) FROM usage_events GROUP BY period"));
    exec(QStringLiteral("INSERT INTO conversations (id, user_id, created_at, updated_at) VALUES ('c1', 'u1', 't', 't')"));
    exec(QStringLiteral("COMMIT"));
}

void RollupsTest::settle(const QString &userId, const QString &status, const QString &model, const QString &provider,
    const QString &keyId, qint64 input, qint64 output)
{
    // The prefix keeps these ids apart from the planted "r0", "r1" and so on.
    const QString requestId = QStringLiteral("later-%1").arg(++m_requests);
    UsageRepository usage(*m_db);
    // The settlement below refers to this reservation by request id and user. The amount reserved
    // is exactly what will be settled, under limits far above it.
    QVERIFY(usage.reserve(requestId, userId, input + output, QuotaPolicy {1000000000, 1000000000000, 0.8}, 0, {}).ok());
    QVERIFY(usage.settle(requestId, userId, {}, input, output, false, status, model, provider, 10, keyId).ok());
}

qint64 RollupsTest::rollupDisagreement()
{
    // The reader is opened from the file's path and not from m_db, so it judges what has been
    // committed to the file.
    DatabaseReader reader(m_db->path());
    // The full name is needed: inside the class the plain name finds this member first, which
    // takes no argument.
    return zinth::test::rollupDisagreement(reader);
}

void RollupsTest::migrationFillsRollupAndReportsAnswerAsBefore()
{
    // The order matters: the rollup goes before the history is planted, so no trigger has seen
    // these events, and the reports are read before the migration runs.
    takeBackBeforeRollup();
    plantHistory(3000);
    const QStringList before = reportsFromEvents(*m_db);

    QVERIFY(migrateDatabase(*m_db).ok());
    QCOMPARE(rollupDisagreement(), 0);
    // Floors and not exact counts, because the number of groups shifts with the date of the run.
    // They show that the agreement above is not one between empty tables.
    QVERIFY(count(*m_db, QStringLiteral("SELECT COUNT(*) FROM usage_daily")) > 100);
    QVERIFY(count(*m_db, QStringLiteral("SELECT COUNT(*) FROM usage_keys")) > 10);
    const QStringList after = reportsAnswered(*m_db);
    // Compared line by line so that a failure shows the one report that differs. value() gives an
    // empty string past the end, so an answer with too few lines fails here as a mismatch.
    for (int i = 0; i < before.size(); ++i)
        QCOMPARE(after.value(i), before.at(i));
    QCOMPARE(after.size(), before.size());
    // The window's first day is cut: its early event is outside, its later one inside.
    QVERIFY(after.first().contains(QStringLiteral("\"error_rate_bps\":")));
}

void RollupsTest::rollupFollowsEveryChangeOfTheEvents()
{
    // Planted with the triggers in place, so the first check already covers plain inserts.
    plantHistory(300);
    QCOMPARE(rollupDisagreement(), 0);

    // The name is printed when the rollup disagrees after the change, which tells which kind of
    // write it missed.
    struct Step {
        const char *name;
        std::function<void()> change;
    };
    // The steps run in this order on one database, each on what the last one left. Event e7 is a
    // recent one, so it crosses both day and period on its way to January 2025; e8 moves from key
    // k3 to k1.
    const std::vector<Step> steps {
        {"settled turns of every status", [&] {
             settle(QStringLiteral("u1"), QStringLiteral("ok"), QStringLiteral("model-a"), QStringLiteral("provider-a"),
                 {}, 120, 80);
             settle(QStringLiteral("u2"), QStringLiteral("error"), QStringLiteral("model-b"), {}, {}, 30, 0);
             // This turn and the next differ in status alone, and neither names a model or
             // provider, so they reach the key's rows but not the breakdowns.
             settle(QStringLiteral("u3"), QStringLiteral("cancelled"), {}, {}, QStringLiteral("k3"), 9, 1);
             settle(QStringLiteral("u3"), QStringLiteral("ok"), {}, {}, QStringLiteral("k3"), 9, 1);
         }},
        {"an event moved to another day and period",
            [&] { exec(QStringLiteral("UPDATE usage_events SET created_at = '2025-01-09T10:00:00.000Z', period = "
                                      "'2025-01' WHERE id = 'e7'")); }},
        {"an event's status and key changed",
            [&] { exec(QStringLiteral("UPDATE usage_events SET status = 'error', api_key_id = 'k1' WHERE id = 'e8'")); }},
        {"the only event of a group deleted", [&] {
             settle(QStringLiteral("u4"), QStringLiteral("ok"), QStringLiteral("lonely"), QStringLiteral("alone"), {},
                 1, 1);
             exec(QStringLiteral("DELETE FROM usage_events WHERE model = 'lonely'"));
             // The group's row has to disappear with its last event; a row left behind with zero
             // counts would still show up as a model in the report.
             QCOMPARE(count(*m_db, QStringLiteral("SELECT COUNT(*) FROM usage_daily WHERE model = 'lonely'")), 0);
         }},
        {"a user's events gone with the user", [&] {
             // SQLite enforces foreign keys per connection and has them off by default. The delete
             // of the user reaches the 15 planted events of u19 only while they are on.
             exec(QStringLiteral("PRAGMA foreign_keys=ON"));
             exec(QStringLiteral("DELETE FROM users WHERE id = 'u19'"));
         }},
    };
    for (const Step &step : steps) {
        step.change();
        // Checked before the global rows are rebuilt, directly after the change itself.
        QVERIFY2(rollupDisagreement() == 0, step.name);
        // The totals of the events left: the global rows are kept equal to them as settlements keep them.
        exec(QStringLiteral("DELETE FROM usage_global; INSERT INTO usage_global (period, input_tokens, output_tokens, "
                            "requests) SELECT period, SUM(input_tokens), SUM(output_tokens), COUNT(*) FROM "
                            "usage_events GROUP BY period"));
        QCOMPARE(reportsAnswered(*m_db), reportsFromEvents(*m_db));
    }
}

void RollupsTest::failedSettlementLeavesRollupAsItWas()
{
    exec(QStringLiteral("INSERT INTO users (id, email, created_at, last_seen_at) VALUES ('u0', 'u0@example.com', 't', 't')"));
    // One settlement that succeeds gives model-a its statistics row, so the next one has to update
    // that row and meets the trigger below.
    settle(QStringLiteral("u0"), QStringLiteral("ok"), QStringLiteral("model-a"), {}, {}, 1, 1);
    // The model statistics refuse the settlement's last statement: its event and rollup row go with it.
    exec(QStringLiteral("CREATE TRIGGER refuse_stats BEFORE UPDATE ON model_stats BEGIN SELECT RAISE(ABORT, 'no'); END"));
    UsageRepository usage(*m_db);
    QVERIFY(!usage.settle(QStringLiteral("refused"), QStringLiteral("u0"), {}, 5, 5, false, QStringLiteral("ok"),
                      QStringLiteral("model-a"), {}, 1)
                 .ok());
    // One request and one input token are those of the first settlement. Had the refused one left
    // its part behind, the sums would be 2 and 6.
    QCOMPARE(count(*m_db, QStringLiteral("SELECT SUM(requests) FROM usage_daily")), 1);
    QCOMPARE(count(*m_db, QStringLiteral("SELECT SUM(input_tokens) FROM usage_daily")), 1);
    QCOMPARE(rollupDisagreement(), 0);
}

// A main() with a QCoreApplication and no window system. The moc output is included after it
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(RollupsTest)
#include "tst_rollups.moc"
