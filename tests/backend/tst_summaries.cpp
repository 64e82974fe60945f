// Read-only usage summaries on a real SQLite file, over books written by real settlements: the global
// summary, the breakdowns by model, provider and day, recent events and per-user summaries.
#include "db/Database.h"
#include "db/Migrations.h"
#include "repositories/UsageRepository.h"
#include "util/Time.h"

#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace zinth;

namespace {

// Events booked under this key are dated March 2025, and some expected JSON spells "2025-03" out,
// so a new value here means changing those dates and literals too.
const QString period = QStringLiteral("2025-03");
const QString otherPeriod = QStringLiteral("2025-02");

// A typo in an expected literal aborts the whole run through qFatal instead of failing one
// comparison, so it can't be mistaken for a wrong result from the repository.
QJsonArray arrayOf(const char *json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray(json), &error);
    if (error.error != QJsonParseError::NoError || !document.isArray())
        qFatal("bad expected JSON in test: %s", json);
    return document.array();
}

// No parse error is read here: a failed parse gives a null document, for which isObject() is
// false, so bad text ends in the same qFatal as a non-object.
QJsonObject objectOf(const char *json)
{
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray(json));
    if (!document.isObject())
        qFatal("bad expected JSON in test: %s", json);
    return document.object();
}

// Breakdowns are compared as text. Arrays keep their order, so two swapped rows fail the test,
// while QJsonObject sorts its keys, so the key order inside an expected row doesn't matter.
QByteArray compact(const QJsonArray &array)
{
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

} // namespace

// Qt Test runs init() and cleanup() around every test function and every data row, so no test sees
// rows booked by another. A function ending in _data fills the table for the function of the same
// name without that suffix.
class SummariesTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void globalSummaryOfPeriodWithoutUsage_data();
    void globalSummaryOfPeriodWithoutUsage();
    void globalSummary();
    void emptyPeriodMeansCurrentMonth();
    void breakdownsOfPeriodWithoutUsage();
    void modelBreakdown();
    void providerBreakdown();
    void dailySeries();
    void recentEvents_data();
    void recentEvents();
    void userSummaries();
    void userSummariesLimit_data();
    void userSummariesLimit();
    void userSummaryLimitFollowsOverrideOrAllowance_data();
    void userSummaryLimitFollowsOverrideOrAllowance();
    void tiesKeepOneOrderAcrossLimits();
    void closedDatabase_data();
    void closedDatabase();

private:
    // A failed QVERIFY inside these helpers marks the test as failed but returns only from the
    // helper, so the calling test function carries on with its next line.
    void exec(const QString &sql);
    // A quotaOverride of 0 stands for no override; the user's limit is then the allowance passed
    // to userSummaries().
    void insertUser(const QString &id, const QString &email, const QString &status = QStringLiteral("active"),
        qint64 quotaOverride = 0);
    // A real settlement; `createdAt` then moves its event to another instant.
    void book(const QString &userId, const QString &inPeriod, qint64 input, qint64 output,
        const QString &model = QStringLiteral("model-a"), const QString &provider = QStringLiteral("provider-a"),
        const QString &status = QStringLiteral("ok"), const QString &createdAt = {});
    // The usage of the worked example: three users, two models over two providers, a failed turn, events on
    // three days of the period, and usage in another period that must not show.
    void bookExample();

    // Declared before m_db so that, if cleanup() has not run, the database object is still
    // destroyed before the directory holding its file.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<db::Database> m_db;
    // Counts the bookings of the current test and numbers their request ids. init() sets it back
    // to 0, so a test may name a booking by its position, as recentEvents() does with request-2.
    int m_requests = 0;
};

void SummariesTest::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_db = std::make_unique<db::Database>();
    // The order matters: the migrations need an open database, and the helpers need the tables the
    // migrations create. Each test gets its own new directory, so it starts from an empty file.
    auto opened = m_db->open(m_dir->filePath(QStringLiteral("zinth.db")));
    QVERIFY2(opened.ok(), qPrintable(opened.error().message));
    auto migrated = migrateDatabase(*m_db);
    QVERIFY2(migrated.ok(), qPrintable(migrated.error().message));
    m_requests = 0;
}

void SummariesTest::cleanup()
{
    // QTemporaryDir deletes its content when destroyed, so the database object that works on a
    // file in there has to go first.
    m_db.reset();
    m_dir.reset();
}

void SummariesTest::exec(const QString &sql)
{
    auto result = m_db->exec(sql);
    // The statement is appended to the message, since several tests share this helper and the
    // error text alone may not tell which SQL failed.
    QVERIFY2(result.ok(), qPrintable(result.error().message + QStringLiteral(": ") + sql));
}

void SummariesTest::insertUser(const QString &id, const QString &email, const QString &status, qint64 quotaOverride)
{
    // Bind positions start at 1 and follow the question marks. The name is built from the id, so
    // "u-ann" gets "Name u-ann", which the expected rows of userSummaries() repeat.
    auto insert = m_db->prepare(QStringLiteral(
        "INSERT INTO users (id, email, name, status, quota_override, created_at, last_seen_at) VALUES (?, ?, ?, ?, "
        "?, '2025-01-01T00:00:00.000Z', '2025-01-01T00:00:00.000Z')"));
    QVERIFY(insert.ok());
    insert->bind(1, id).bind(2, email).bind(3, QStringLiteral("Name ") + id).bind(4, status).bind(5, quotaOverride);
    QVERIFY(insert->exec().ok());
}

void SummariesTest::book(const QString &userId, const QString &inPeriod, qint64 input, qint64 output,
    const QString &model, const QString &provider, const QString &status, const QString &createdAt)
{
    // The counter is raised before use, so the first booking of a test is request-1. The id must
    // differ between bookings because the update below finds the event by it.
    const QString requestId = QStringLiteral("request-%1").arg(++m_requests);
    auto settled = UsageRepository(*m_db).settle(
        requestId, userId, inPeriod, input, output, false, status, model, provider, 100);
    QVERIFY2(settled.ok(), qPrintable(settled.error().message));
    // Without a createdAt the event keeps the time the settlement gave it.
    // emptyPeriodMeansCurrentMonth() needs that, as it expects the event under today's date.
    if (createdAt.isEmpty())
        return;
    // Only the event's instant changes. The period it was booked under stays as passed in, so
    // callers must choose a createdAt that fits inPeriod.
    auto moved = m_db->prepare(QStringLiteral("UPDATE usage_events SET created_at = ? WHERE request_id = ?"));
    QVERIFY(moved.ok());
    moved->bind(1, createdAt).bind(2, requestId);
    QVERIFY(moved->exec().ok());
}

// For the main period this gives 100+300+40+10+5+1 = 456 input tokens, 50+200+0+10+5+1 = 266
// output tokens and 6 requests, one of them failed. The expected values of several tests derive
// from these bookings, so a changed number here has to be carried into them.
void SummariesTest::bookExample()
{
    insertUser(QStringLiteral("u-ann"), QStringLiteral("ann@example.test"));
    insertUser(QStringLiteral("u-ben"), QStringLiteral("ben@example.test"));
    insertUser(QStringLiteral("u-cat"), QStringLiteral("cat@example.test"));
    // The only user who isn't active: left out of totalUsers and of the user summaries, yet with
    // usage that counts in the period.
    insertUser(QStringLiteral("u-dan"), QStringLiteral("dan@example.test"), QStringLiteral("disabled"));

    // The first two instants sit on the edges of their days, the first and the last millisecond,
    // so a grouping that shifted by even a little would put them under a neighbouring day.
    const QString day1 = QStringLiteral("2025-03-01T00:00:00.000Z");
    const QString day2 = QStringLiteral("2025-03-02T23:59:59.999Z");
    const QString day15 = QStringLiteral("2025-03-15T12:00:00.000Z");
    // The latest day is booked first, so the ascending order expected of dailySeries() can't come
    // from insertion order.
    book(QStringLiteral("u-ann"), period, 100, 50, QStringLiteral("alpha"), QStringLiteral("north"),
        QStringLiteral("ok"), day15);
    book(QStringLiteral("u-ann"), period, 300, 200, QStringLiteral("beta"), QStringLiteral("south"),
        QStringLiteral("ok"), day1);
    book(QStringLiteral("u-ben"), period, 40, 0, QStringLiteral("beta"), QStringLiteral("south"),
        QStringLiteral("error"), day2);
    // Puts alpha on a second provider. Grouping by model alone would merge this with the north
    // bookings, which modelBreakdown() would notice.
    book(QStringLiteral("u-ben"), period, 10, 10, QStringLiteral("alpha"), QStringLiteral("south"),
        QStringLiteral("ok"), day2);
    // A turn the gateway answered without naming a model or a provider.
    book(QStringLiteral("u-ben"), period, 5, 5, QString(), QString(), QStringLiteral("ok"), day1);
    // A disabled user's usage still counts in the period's totals.
    book(QStringLiteral("u-dan"), period, 1, 1, QStringLiteral("alpha"), QStringLiteral("north"), QStringLiteral("ok"),
        day15);
    // Another month: none of it may show in the period.
    book(QStringLiteral("u-cat"), otherPeriod, 9000, 9000, QStringLiteral("gamma"), QStringLiteral("east"),
        QStringLiteral("error"), QStringLiteral("2025-02-20T00:00:00.000Z"));
}

void SummariesTest::globalSummaryOfPeriodWithoutUsage_data()
{
    // None of these keys matches a booked period, and none is expected to give an error: an odd
    // key simply finds nothing.
    QTest::addColumn<QString>("requested");
    QTest::newRow("month without usage") << QStringLiteral("2024-12");
    QTest::newRow("not a month") << QStringLiteral("garbage");
    QTest::newRow("month out of range") << QStringLiteral("2025-13");
    // Pasted into the SQL text, this key would turn the condition into one that is true for every
    // row. Zeros show that it is compared as one whole value.
    QTest::newRow("quote in the key") << QStringLiteral("2025-03' OR '1'='1");
}

void SummariesTest::globalSummaryOfPeriodWithoutUsage()
{
    QFETCH(QString, requested);
    // With usage present in two other periods, the zeros prove that the period filter works and
    // not just that the tables are empty.
    bookExample();
    UsageRepository usage(*m_db);

    auto summary = usage.globalSummary(requested);
    QVERIFY2(summary.ok(), qPrintable(summary.error().message));
    // totalUsers stays 3 although nothing was used: it counts the active accounts, ann, ben and
    // cat, whatever the period.
    QJsonObject expected = objectOf(R"({"inputTokens": 0, "outputTokens": 0, "requests": 0, "activeUsers": 0,
        "totalUsers": 3, "failures": 0, "totalRequests": 0})");
    // The key comes back exactly as requested, even when it isn't a month, so it is added per data
    // row instead of being written in the literal.
    expected.insert(QStringLiteral("period"), requested);
    QCOMPARE(summary->toJson(), expected);

    // The three calls run before the loop starts, and the braced list compiles only while they
    // return the same type.
    for (const auto &breakdown :
        {usage.modelBreakdown(requested), usage.providerBreakdown(requested), usage.dailySeries(requested)}) {
        QVERIFY(breakdown.ok());
        QCOMPARE(breakdown.value(), QJsonArray());
    }
}

void SummariesTest::globalSummary()
{
    bookExample();
    // activeUsers and totalUsers are both 3 but count different people: ann, ben and dan have
    // usage in the period, whereas ann, ben and cat have active accounts.
    auto summary = UsageRepository(*m_db).globalSummary(period);
    QVERIFY2(summary.ok(), qPrintable(summary.error().message));
    // "requests" repeats the period's settled requests, the same number as "totalRequests".
    QCOMPARE(summary->toJson(), objectOf(R"({"period": "2025-03", "inputTokens": 456, "outputTokens": 266,
        "requests": 6, "activeUsers": 3, "totalUsers": 3, "failures": 1, "totalRequests": 6})"));
    // The other period keeps its own books.
    auto other = UsageRepository(*m_db).globalSummary(otherPeriod);
    // Only cat's booking of 9000 tokens with status "error" lies in that period, hence one failure
    // and one active user.
    QVERIFY(other.ok());
    QCOMPARE(other->inputTokens, 9000);
    QCOMPARE(other->failures, 1);
    QCOMPARE(other->activeUsers, 1);
}

void SummariesTest::emptyPeriodMeansCurrentMonth()
{
    insertUser(QStringLiteral("u-ann"), QStringLiteral("ann@example.test"));
    // The empty period goes to the settlement as well as to the queries below, so both sides must
    // resolve it to the same month for the 7 + 3 tokens to turn up.
    book(QStringLiteral("u-ann"), QString(), 7, 3);
    const QString month = timeutil::monthKey(QDateTime::currentDateTimeUtc());
    UsageRepository usage(*m_db);

    auto summary = usage.globalSummary(QString());
    QVERIFY(summary.ok());
    QCOMPARE(summary->period, month);
    QCOMPARE(summary->inputTokens + summary->outputTokens, 10);
    QCOMPARE(usage.modelBreakdown(QString())->size(), 1);
    QCOMPARE(usage.providerBreakdown(QString())->size(), 1);
    auto daily = usage.dailySeries(QString());
    QVERIFY(daily.ok());
    QCOMPARE(daily->size(), 1);
    // The event was not moved, so its day is the UTC date of the settlement. A local date could
    // differ from it around midnight.
    QCOMPARE(
        daily->at(0)[QStringLiteral("day")].toString(), QDateTime::currentDateTimeUtc().date().toString(Qt::ISODate));
    QCOMPARE(usage.userSummaries(QString(), 10, 1000)->at(0).requests, 1);
}

// Here no event exists at all, unlike in globalSummaryOfPeriodWithoutUsage(), where other periods
// hold some. The result must still be a successful, empty array.
void SummariesTest::breakdownsOfPeriodWithoutUsage()
{
    insertUser(QStringLiteral("u-ann"), QStringLiteral("ann@example.test"));
    UsageRepository usage(*m_db);
    QCOMPARE(usage.modelBreakdown(period).value(), QJsonArray());
    QCOMPARE(usage.providerBreakdown(period).value(), QJsonArray());
    QCOMPARE(usage.dailySeries(period).value(), QJsonArray());
}

void SummariesTest::modelBreakdown()
{
    bookExample();
    // beta on south adds up 300+40 input and 200+0 output; alpha on north adds up 100+1 and 50+1.
    // By total tokens the rows weigh 540, 152 and 20, which gives their order. Their requests sum
    // to 5, not 6, because of the turn without a model.
    auto models = UsageRepository(*m_db).modelBreakdown(period);
    QVERIFY2(models.ok(), qPrintable(models.error().message));
    // One row per model and provider, heaviest first; the failed turn counts; the event without a model does not.
    const QJsonArray expected = arrayOf(R"([
        {"model": "beta", "provider": "south", "inputTokens": 340, "outputTokens": 200, "requests": 2},
        {"model": "alpha", "provider": "north", "inputTokens": 101, "outputTokens": 51, "requests": 2},
        {"model": "alpha", "provider": "south", "inputTokens": 10, "outputTokens": 10, "requests": 1}])");
    QCOMPARE(compact(models.value()), compact(expected));
}

void SummariesTest::providerBreakdown()
{
    bookExample();
    // South takes in both of its models: 300+40+10 = 350 input and 200+0+10 = 210 output over 3
    // requests. The turn without a provider gets no row.
    auto providers = UsageRepository(*m_db).providerBreakdown(period);
    QVERIFY2(providers.ok(), qPrintable(providers.error().message));
    const QJsonArray expected = arrayOf(R"([
        {"provider": "south", "inputTokens": 350, "outputTokens": 210, "requests": 3},
        {"provider": "north", "inputTokens": 101, "outputTokens": 51, "requests": 2}])");
    QCOMPARE(compact(providers.value()), compact(expected));
}

void SummariesTest::dailySeries()
{
    bookExample();
    // March 1 holds 300+5 input tokens, including the turn without a model that the other
    // breakdowns drop, and March 2 holds 40+10, including the failed one. So the requests here do
    // sum to 6.
    auto daily = UsageRepository(*m_db).dailySeries(period);
    QVERIFY2(daily.ok(), qPrintable(daily.error().message));
    // UTC days oldest first, days without events absent, every status and every model counted.
    const QJsonArray expected = arrayOf(R"([
        {"day": "2025-03-01", "inputTokens": 305, "outputTokens": 205, "requests": 2},
        {"day": "2025-03-02", "inputTokens": 50, "outputTokens": 10, "requests": 2},
        {"day": "2025-03-15", "inputTokens": 101, "outputTokens": 51, "requests": 2}])");
    QCOMPARE(compact(daily.value()), compact(expected));
}

// The lists hold ann's days only, newest first. Zero and negative limits act as in SQLite's LIMIT,
// where 0 returns no rows and a negative value sets no bound.
void SummariesTest::recentEvents_data()
{
    QTest::addColumn<int>("limit");
    QTest::addColumn<QStringList>("days");
    QTest::newRow("all three") << 10 << QStringList {"2025-03-02", "2025-03-01", "2025-02-20"};
    QTest::newRow("newest two") << 2 << QStringList {"2025-03-02", "2025-03-01"};
    QTest::newRow("none") << 0 << QStringList {};
    QTest::newRow("negative means all") << -1 << QStringList {"2025-03-02", "2025-03-01", "2025-02-20"};
}

void SummariesTest::recentEvents()
{
    QFETCH(int, limit);
    QFETCH(QStringList, days);
    insertUser(QStringLiteral("u-ann"), QStringLiteral("ann@example.test"));
    insertUser(QStringLiteral("u-ben"), QStringLiteral("ben@example.test"));
    // Ann's events are booked out of time order and under two periods, so the expected lists
    // require sorting by instant and no filter on the period. Ben's event is the newest of all and
    // would come first if the user filter failed.
    book(QStringLiteral("u-ann"), period, 1, 2, QStringLiteral("alpha"), QStringLiteral("north"), QStringLiteral("ok"),
        QStringLiteral("2025-03-01T10:00:00.000Z"));
    book(QStringLiteral("u-ann"), otherPeriod, 3, 4, QStringLiteral("beta"), QStringLiteral("south"),
        QStringLiteral("timeout"), QStringLiteral("2025-02-20T10:00:00.000Z"));
    book(QStringLiteral("u-ann"), period, 5, 6, QStringLiteral("alpha"), QStringLiteral("north"), QStringLiteral("ok"),
        QStringLiteral("2025-03-02T10:00:00.000Z"));
    book(QStringLiteral("u-ben"), period, 7, 8, QStringLiteral("alpha"), QStringLiteral("north"), QStringLiteral("ok"),
        QStringLiteral("2025-03-03T10:00:00.000Z"));
    // The second booking of this test, the one from February, is marked by hand so that the flag
    // can be read back as true for one event and false for another.
    exec(QStringLiteral("UPDATE usage_events SET estimated = 1 WHERE request_id = 'request-2'"));

    auto events = UsageRepository(*m_db).recentEvents(QStringLiteral("u-ann"), limit);
    QVERIFY2(events.ok(), qPrintable(events.error().message));
    QStringList seen;
    for (const UsageEvent &event : events.value()) {
        QCOMPARE(event.userId, QStringLiteral("u-ann"));
        // The first ten characters of the timestamp are its date, which is enough to tell ann's
        // three events apart.
        seen << event.createdAt.left(10);
    }
    QCOMPARE(seen, days);

    // Only the rows that return all three events reach the oldest, at index 2. It differs from the
    // others in period, model, provider, tokens and status, so a swapped column would show.
    if (days.size() == 3) {
        const UsageEvent &old = events->at(2);
        QCOMPARE(old.period, otherPeriod);
        QCOMPARE(old.requestId, QStringLiteral("request-2"));
        QCOMPARE(old.model, QStringLiteral("beta"));
        QCOMPARE(old.provider, QStringLiteral("south"));
        QCOMPARE(old.inputTokens, 3);
        QCOMPARE(old.outputTokens, 4);
        QCOMPARE(old.estimated, true);
        QCOMPARE(old.status, QStringLiteral("timeout"));
        QCOMPARE(old.createdAt, QStringLiteral("2025-02-20T10:00:00.000Z"));
        // 36 characters is the length of a UUID written with its four dashes.
        QCOMPARE(old.id.size(), 36);
        QCOMPARE(events->at(0).estimated, false);
    }
}

void SummariesTest::userSummaries()
{
    bookExample();
    // Gives ben a limit of his own, so that the listing shows both kinds: 900 from the override
    // and, for the others, the 1000000 passed in below.
    exec(QStringLiteral("UPDATE users SET quota_override = 900 WHERE id = 'u-ben'"));
    // Ann sums to 400+250 and ben to 40+10+5 input and 0+10+5 output. Cat's 18000 tokens belong to
    // another period; if they leaked in, she would be listed first instead of last with zeros.
    auto summaries = UsageRepository(*m_db).userSummaries(period, 50, 1000000);
    QVERIFY2(summaries.ok(), qPrintable(summaries.error().message));
    QJsonArray listed;
    for (const UserUsageSummary &summary : summaries.value())
        listed.append(summary.toJson());
    // Heaviest first; the disabled user is left out; a user without usage in the period shows zeros.
    const QJsonArray expected = arrayOf(R"([
        {"userId": "u-ann", "email": "ann@example.test", "name": "Name u-ann", "status": "active",
         "inputTokens": 400, "outputTokens": 250, "requests": 2, "limit": 1000000, "quotaOverride": 0},
        {"userId": "u-ben", "email": "ben@example.test", "name": "Name u-ben", "status": "active",
         "inputTokens": 55, "outputTokens": 15, "requests": 3, "limit": 900, "quotaOverride": 900},
        {"userId": "u-cat", "email": "cat@example.test", "name": "Name u-cat", "status": "active",
         "inputTokens": 0, "outputTokens": 0, "requests": 0, "limit": 1000000, "quotaOverride": 0}])");
    QCOMPARE(compact(listed), compact(expected));
}

// Same rule as for recentEvents(): 0 lists nobody and a negative limit lists everyone. Dan appears
// in none of the rows because his account is disabled.
void SummariesTest::userSummariesLimit_data()
{
    QTest::addColumn<int>("limit");
    QTest::addColumn<QStringList>("users");
    QTest::newRow("top two") << 2 << QStringList {"u-ann", "u-ben"};
    QTest::newRow("more than there are") << 10 << QStringList {"u-ann", "u-ben", "u-cat"};
    QTest::newRow("zero") << 0 << QStringList {};
    QTest::newRow("negative means all") << -1 << QStringList {"u-ann", "u-ben", "u-cat"};
}

void SummariesTest::userSummariesLimit()
{
    QFETCH(int, limit);
    QFETCH(QStringList, users);
    bookExample();
    auto summaries = UsageRepository(*m_db).userSummaries(period, limit, 2500000);
    QVERIFY(summaries.ok());
    QStringList ids;
    for (const UserUsageSummary &summary : summaries.value())
        ids << summary.userId;
    QCOMPARE(ids, users);
}

void SummariesTest::userSummaryLimitFollowsOverrideOrAllowance_data()
{
    // A positive override becomes the limit, even when it is 1; with 0 or a negative override the
    // allowance applies.
    QTest::addColumn<qint64>("quotaOverride");
    QTest::addColumn<qint64>("allowance");
    QTest::addColumn<qint64>("limit");
    QTest::newRow("no override: the default allowance") << qint64(0) << qint64(2500000) << qint64(2500000);
    QTest::newRow("no override: a configured allowance") << qint64(0) << qint64(40000) << qint64(40000);
    QTest::newRow("positive override") << qint64(500000) << qint64(2500000) << qint64(500000);
    QTest::newRow("override of one token") << qint64(1) << qint64(2500000) << qint64(1);
    QTest::newRow("negative stored override") << qint64(-5) << qint64(2500000) << qint64(2500000);
}

void SummariesTest::userSummaryLimitFollowsOverrideOrAllowance()
{
    QFETCH(qint64, quotaOverride);
    QFETCH(qint64, allowance);
    QFETCH(qint64, limit);
    insertUser(QStringLiteral("u-ann"), QStringLiteral("ann@example.test"), QStringLiteral("active"), quotaOverride);
    auto summaries = UsageRepository(*m_db).userSummaries(period, 10, allowance);
    QVERIFY(summaries.ok());
    QCOMPARE(summaries->size(), 1);
    QCOMPARE(summaries->at(0).limit, limit);
    // The stored override is reported unchanged, so -5 comes back as -5 even though the limit
    // ignored it.
    QCOMPARE(summaries->at(0).quotaOverride, quotaOverride);
}

// Users of equal weight are expected in ascending email order. Without a fixed second sort key,
// SQLite could order ties differently from one query to another, and a shorter list might then
// show other users.
void SummariesTest::tiesKeepOneOrderAcrossLimits()
{
    // Twelve users without usage all weigh the same; a shorter listing must be a prefix of a longer one.
    for (int i = 0; i < 12; ++i)
        insertUser(QStringLiteral("u-%1").arg(11 - i),
            QStringLiteral("user%1@example.test").arg(11 - i, 2, 10, QLatin1Char('0')));
    // Last by email but first by usage: a single token is enough to put this user ahead of the
    // twelve, so weight must be compared before email.
    insertUser(QStringLiteral("u-heavy"), QStringLiteral("zed@example.test"));
    book(QStringLiteral("u-heavy"), period, 1, 0);
    UsageRepository usage(*m_db);
    auto all = usage.userSummaries(period, 13, 1);
    QVERIFY(all.ok());
    QCOMPARE(all->size(), 13);
    QCOMPARE(all->at(0).email, QStringLiteral("zed@example.test"));
    QCOMPARE(all->at(1).email, QStringLiteral("user00@example.test"));
    QCOMPARE(all->at(12).email, QStringLiteral("user11@example.test"));
    for (int limit = 1; limit < 13; ++limit) {
        auto some = usage.userSummaries(period, limit, 1);
        QVERIFY(some.ok());
        for (int i = 0; i < limit; ++i)
            QCOMPARE(some->at(i).userId, all->at(i).userId);
    }
}

void SummariesTest::closedDatabase_data()
{
    // The numbers select a case of the switch in closedDatabase(), so the two lists must be
    // changed together. Number 5 is handled by the default branch.
    QTest::addColumn<int>("operation");
    QTest::newRow("globalSummary") << 0;
    QTest::newRow("modelBreakdown") << 1;
    QTest::newRow("providerBreakdown") << 2;
    QTest::newRow("dailySeries") << 3;
    QTest::newRow("recentEvents") << 4;
    QTest::newRow("userSummaries") << 5;
}

void SummariesTest::closedDatabase()
{
    QFETCH(int, operation);
    // Closes the connection but keeps the object, so the repository still has a valid reference,
    // and cleanup() can destroy the database as usual.
    m_db->close();
    UsageRepository usage(*m_db);
    Error error;
    switch (operation) {
    case 0:
        error = usage.globalSummary(period).error();
        break;
    case 1:
        error = usage.modelBreakdown(period).error();
        break;
    case 2:
        error = usage.providerBreakdown(period).error();
        break;
    case 3:
        error = usage.dailySeries(period).error();
        break;
    case 4:
        error = usage.recentEvents(QStringLiteral("u-ann"), 10).error();
        break;
    default:
        error = usage.userSummaries(period, 10, 2500000).error();
        break;
    }
    // The same code is expected from the six queries, so a caller can recognise a closed database
    // without knowing which one it ran.
    QCOMPARE(error.code, QStringLiteral("db_closed"));
}

// Runs the tests with a QCoreApplication, so no display is needed. The moc file is included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(SummariesTest)
#include "tst_summaries.moc"
