// Token books on a real SQLite file: reservations, settlements, releases, stale clearing and snapshots.
#include "db/Database.h"
#include "db/Migrations.h"
#include "repositories/UsageRepository.h"
#include "util/Time.h"

#include <QMap>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

#include <memory>

using namespace zinth;

namespace {

// These ids, and a month fixed in the past, keep the results independent of the clock. init()
// stores both users before each test, and period is also the default month of settleTokens().
const QString alice = QStringLiteral("00000000-0000-4000-8000-00000000000a");
const QString bob = QStringLiteral("00000000-0000-4000-8000-00000000000b");
const QString period = QStringLiteral("2025-03");

// Both limits are plain qint64 values, so swapped arguments would still compile: the allowance of
// one user comes first, the limit of the whole installation second.
QuotaPolicy makePolicy(qint64 monthly, qint64 global)
{
    QuotaPolicy policy;
    policy.monthlyUserTokens = monthly;
    policy.globalMonthlyTokens = global;
    return policy;
}

} // namespace

// Qt Test runs the private slots in declaration order and calls init() and cleanup() around each
// one, and around each data row too, so no test sees rows left by another. Most tests go through
// UsageRepository and then read the tables with plain SQL, so the repository's answers are checked
// against what is really stored. The helpers contain QVERIFY, which returns from the helper alone:
// the test is marked as failed, but the calling function runs on.
class UsageTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void currentPeriodKey_data();
    void currentPeriodKey();
    void reserveAgainstUserLimit_data();
    void reserveAgainstUserLimit();
    void reserveAgainstGlobalLimit_data();
    void reserveAgainstGlobalLimit();
    void reserveSnapshotCountsTheNewTokens();
    void reserveSameRequestTwice();
    void reserveRefusesNegativeTokens();
    void reserveFailingStatementLeavesNoRow();
    void reserveInsideForeignTransactionLeavesItAlone();
    void emptyPeriodMeansCurrentMonth();
    void malformedPeriodKeepsItsOwnBooks();
    void settleBooksEverywhere();
    void settleUnchangedWhenStatementFails_data();
    void settleUnchangedWhenStatementFails();
    void settleInsideForeignTransactionLeavesItAlone();
    void modelStatistics();
    void release();
    void clearStaleReservations();
    void clearStaleReservationsFailure();
    void snapshotReadsTheBooks();
    void booksStayWithinLimitsUnderRandomTraffic();

private:
    void exec(const QString &sql);
    qint64 number(const QString &sql);
    // Every row of the five usage tables, as text, to compare the books before and after an operation.
    QStringList dumpBooks();
    void settleTokens(const QString &userId, qint64 input, qint64 output, const QString &requestId = {},
        const QString &inPeriod = period);
    void insertUser(const QString &id);

    // Declared before m_db so that it is destroyed after it: the database file lives in this
    // directory and has to be closed before the directory is removed.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<db::Database> m_db;
};

// Builds a new database file in a directory of its own, brings it to the current schema and adds
// the two users. The schema has to exist before insertUser() can write to it.
void UsageTest::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_db = std::make_unique<db::Database>();
    auto opened = m_db->open(m_dir->filePath(QStringLiteral("zinth.db")));
    QVERIFY2(opened.ok(), qPrintable(opened.error().message));
    auto migrated = migrateDatabase(*m_db);
    QVERIFY2(migrated.ok(), qPrintable(migrated.error().message));
    insertUser(alice);
    insertUser(bob);
}

void UsageTest::cleanup()
{
    // Closes the database first, because destroying the QTemporaryDir deletes the files in it.
    m_db.reset();
    m_dir.reset();
}

void UsageTest::insertUser(const QString &id)
{
    // arg() replaces both occurrences of the marker, so the e-mail is derived from the id and
    // differs for each user.
    exec(QStringLiteral("INSERT INTO users (id, email, created_at, last_seen_at) VALUES ('%1', '%1@example.test', "
                        "'2025-01-01T00:00:00.000Z', '2025-01-01T00:00:00.000Z')")
             .arg(id));
}

void UsageTest::exec(const QString &sql)
{
    // The SQL text is added to the failure message, since many tests run several statements
    // through this helper and the database error by itself does not show which one failed.
    auto result = m_db->exec(sql);
    QVERIFY2(result.ok(), qPrintable(result.error().message + QStringLiteral(": ") + sql));
}

// Reads the first column of the first row. A query that cannot be prepared gives -1, which no
// count can equal, while a query without rows gives 0. A comparison with 0 therefore also passes
// when no row matched.
qint64 UsageTest::number(const QString &sql)
{
    auto select = m_db->prepare(sql);
    if (!select.ok())
        return -1;
    return select->step() ? select->int64(0) : 0;
}

QStringList UsageTest::dumpBooks()
{
    // Each query is paired with the number of columns it selects, which the loop below reads by
    // index, so a column added to a query needs its count raised too. The ORDER BY clauses keep
    // two dumps comparable line by line.
    const QList<QPair<QString, int>> queries {
        {QStringLiteral("SELECT request_id, user_id, period, tokens, created_at FROM usage_reservations ORDER BY 1"),
            5},
        {QStringLiteral("SELECT user_id, period, input_tokens, output_tokens, requests FROM usage_monthly ORDER BY 1, "
                        "2"),
            5},
        {QStringLiteral("SELECT period, input_tokens, output_tokens, requests FROM usage_global ORDER BY 1"), 4},
        {QStringLiteral("SELECT id, user_id, period, request_id, model, provider, input_tokens, output_tokens, "
                        "estimated, status, created_at FROM usage_events ORDER BY 1"),
            11},
        {QStringLiteral("SELECT model_id, requests, failures, latency_ms, last_failure_at, updated_at FROM "
                        "model_stats ORDER BY 1"),
            6},
    };
    QStringList rows;
    for (const auto &[query, columnCount] : queries) {
        // The query itself serves as a heading, so that a row is tied to its table and an empty
        // table still shows up in the dump.
        rows.append(query);
        auto select = m_db->prepare(query);
        if (!select.ok()) {
            // A table that was renamed away gives this marker instead of ending the dump. The
            // dumps before and after an operation can then still be compared while the table is
            // gone.
            rows.append(QStringLiteral("<unreadable>"));
            continue;
        }
        while (select->step()) {
            QStringList columns;
            for (int column = 0; column < columnCount; ++column)
                columns.append(select->text(column));
            rows.append(columns.join(QLatin1Char('|')));
        }
    }
    return rows;
}

void UsageTest::settleTokens(
    const QString &userId, qint64 input, qint64 output, const QString &requestId, const QString &inPeriod)
{
    UsageRepository usage(*m_db);
    // Without a request id, one is made from the number of stored events. Each settlement adds one
    // event, so repeated calls give seed-0, seed-1 and so on. settle() takes no policy, which lets
    // tests book any amount, even in a month whose allowance is small.
    auto settled = usage.settle(requestId.isEmpty()
            ? QStringLiteral("seed-%1").arg(number(QStringLiteral("SELECT COUNT(*) FROM usage_events")))
            : requestId,
        userId, inPeriod, input, output, false, QStringLiteral("ok"), QStringLiteral("model-a"),
        QStringLiteral("provider-a"), 100);
    QVERIFY2(settled.ok(), qPrintable(settled.error().message));
}

void UsageTest::currentPeriodKey_data()
{
    QTest::addColumn<QString>("argument");
    QTest::addColumn<QString>("key");
    QTest::newRow("month kept") << QStringLiteral("2025-03") << QStringLiteral("2025-03");
    // An argument that is not a month comes back unchanged: the function replaces an empty string
    // and does not validate anything else. malformedPeriodKeepsItsOwnBooks() shows what follows
    // from that for the stored rows.
    QTest::newRow("not a month, kept") << QStringLiteral("garbage") << QStringLiteral("garbage");
    QTest::newRow("blank is not empty") << QStringLiteral(" ") << QStringLiteral(" ");
    QTest::newRow("empty gives current month")
        << QString() << QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM"));
}

void UsageTest::currentPeriodKey()
{
    QFETCH(QString, argument);
    QFETCH(QString, key);
    // The namespace has to be written out, because inside the class the plain name finds the test
    // slot of the same name first.
    QCOMPARE(zinth::currentPeriodKey(argument), key);
}

void UsageTest::reserveAgainstUserLimit_data()
{
    // Tokens in used are settled and those in held are reserved before the request for tokens is
    // made. An empty error means that the request must be granted.
    QTest::addColumn<qint64>("limitOverride");
    QTest::addColumn<qint64>("used");
    QTest::addColumn<qint64>("held");
    QTest::addColumn<qint64>("tokens");
    QTest::addColumn<QString>("error");

    // The policy allows 1000 a month; the installation has plenty.
    QTest::newRow("exactly at the limit") << qint64(0) << qint64(600) << qint64(300) << qint64(100) << QString();
    // 600 used, 300 held and 101 asked for make 1001, one more than 1000. The row above asks for
    // 100, lands exactly on 1000 and is granted, so the limit itself is still allowed.
    QTest::newRow("one past the limit") << qint64(0) << qint64(600) << qint64(300) << qint64(101)
                                        << QStringLiteral("quota_exhausted");
    QTest::newRow("nothing used, whole allowance") << qint64(0) << qint64(0) << qint64(0) << qint64(1000) << QString();
    // 1000 + 0 does not exceed 1000, so a request for nothing passes even when the allowance is
    // used up. A check for "limit reached" instead of "limit exceeded" would fail here.
    QTest::newRow("zero tokens at a full allowance")
        << qint64(0) << qint64(1000) << qint64(0) << qint64(0) << QString();
    QTest::newRow("override raises the limit")
        << qint64(5000) << qint64(4000) << qint64(0) << qint64(1000) << QString();
    QTest::newRow("one past the override")
        << qint64(5000) << qint64(4000) << qint64(0) << qint64(1001) << QStringLiteral("quota_exhausted");
    // 400 + 101 is 501, which is over the override of 500 though far below the policy's 1000. The
    // override replaces the policy's value; it is not the larger of the two.
    QTest::newRow("override lowers the limit")
        << qint64(500) << qint64(400) << qint64(0) << qint64(101) << QStringLiteral("quota_exhausted");
    QTest::newRow("zero override uses the policy")
        << qint64(0) << qint64(900) << qint64(0) << qint64(101) << QStringLiteral("quota_exhausted");
    // With -10 taken literally any request would be refused. Since values below 1 fall back to the
    // policy, 900 + 100 just fits into 1000.
    QTest::newRow("negative override uses the policy")
        << qint64(-10) << qint64(900) << qint64(0) << qint64(100) << QString();
}

void UsageTest::reserveAgainstUserLimit()
{
    QFETCH(qint64, limitOverride);
    QFETCH(qint64, used);
    QFETCH(qint64, held);
    QFETCH(qint64, tokens);
    QFETCH(QString, error);

    UsageRepository usage(*m_db);
    // The installation's limit is far above the sums used here, so a refusal can come from the
    // user's limit alone.
    const QuotaPolicy policy = makePolicy(1000, 1000000);
    // The amount is split into input and output tokens, as both count towards the limit;
    // subtracting the half keeps the sum exact for odd values as well. With 0 nothing is settled,
    // so alice has no monthly row at all and the missing row has to count as zero.
    if (used > 0)
        settleTokens(alice, used / 2, used - used / 2);
    if (held > 0)
        QVERIFY(usage.reserve(QStringLiteral("held"), alice, held, policy, limitOverride, period).ok());
    // Another user's usage does not count against this one.
    settleTokens(bob, 700, 0);

    auto reserved = usage.reserve(QStringLiteral("request"), alice, tokens, policy, limitOverride, period);
    const qint64 rows = number(QStringLiteral("SELECT COUNT(*) FROM usage_reservations WHERE request_id = 'request'"));
    if (error.isEmpty()) {
        QVERIFY2(reserved.ok(), qPrintable(reserved.error().message));
        // The returned figures describe the state after the reservation: settled tokens are
        // unchanged, while the held ones already include the new request. For the first data row
        // that is used 600 and reserved 300 + 100 = 400.
        QCOMPARE(reserved->used, used);
        QCOMPARE(reserved->reserved, held + tokens);
        // Overrides from 1 upwards win: 5000 gives 5000, while 0 and -10 give the policy's 1000.
        QCOMPARE(reserved->limit, limitOverride >= 1 ? limitOverride : 1000);
        QCOMPARE(rows, 1);
    } else {
        QVERIFY(!reserved.ok());
        QCOMPARE(reserved.error().code, error);
        QCOMPARE(reserved.error().message, QStringLiteral("User monthly token quota exhausted"));
        QVERIFY(reserved.error().details.isEmpty());
        QCOMPARE(rows, 0);
    }
}

void UsageTest::reserveAgainstGlobalLimit_data()
{
    QTest::addColumn<qint64>("tokens");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("message");
    // Installation: 3000 a month, 1500 used by bob, 1000 held by bob; alice may use 10000 of her own.
    QTest::newRow("exactly at the global limit") << qint64(500) << QString() << QString();
    // 1500 used, 1000 held and 501 asked for make 3001, one past 3000. The 500 of the row above
    // land exactly on the limit.
    QTest::newRow("one past the global limit") << qint64(501) << QStringLiteral("global_quota_exhausted")
                                               << QStringLiteral("Global monthly token quota exhausted");
    // 20000 exceeds alice's 10000 as well as the installation's 3000. The user's limit is checked
    // first, so its error is the one reported; expectedRefusal() in the random test relies on the
    // same order.
    QTest::newRow("past both limits: the user's is named")
        << qint64(20000) << QStringLiteral("quota_exhausted") << QStringLiteral("User monthly token quota exhausted");
}

void UsageTest::reserveAgainstGlobalLimit()
{
    QFETCH(qint64, tokens);
    QFETCH(QString, error);
    QFETCH(QString, message);

    UsageRepository usage(*m_db);
    const QuotaPolicy policy = makePolicy(10000, 3000);
    settleTokens(bob, 1000, 500);
    QVERIFY(usage.reserve(QStringLiteral("bob-held"), bob, 1000, policy, 0, period).ok());
    // Usage of another month does not count.
    settleTokens(alice, 2900, 0, QStringLiteral("february"), QStringLiteral("2025-02"));

    // Taken after the seeding and right before the request, so that a refusal can be shown to
    // change nothing in the dumped tables, not just to add no reservation.
    const QStringList before = dumpBooks();
    auto reserved = usage.reserve(QStringLiteral("request"), alice, tokens, policy, 0, period);
    if (error.isEmpty()) {
        QVERIFY2(reserved.ok(), qPrintable(reserved.error().message));
        QCOMPARE(reserved->globalUsed, 1500);
        QCOMPARE(reserved->globalReserved, 1000 + tokens);
        QCOMPARE(reserved->globalLimit, 3000);
    } else {
        QVERIFY(!reserved.ok());
        QCOMPARE(reserved.error().code, error);
        QCOMPARE(reserved.error().message, message);
        QCOMPARE(dumpBooks(), before);
    }
}

void UsageTest::reserveSnapshotCountsTheNewTokens()
{
    UsageRepository usage(*m_db);
    const QuotaPolicy policy = makePolicy(1000, 5000);
    // December is chosen so that the reset date has to cross into the next year. Alice's 100 + 50
    // give her 150 used tokens; with bob's 400 the installation stands at 550.
    settleTokens(alice, 100, 50, QStringLiteral("dec-1"), QStringLiteral("2025-12"));
    settleTokens(bob, 400, 0, QStringLiteral("dec-2"), QStringLiteral("2025-12"));
    QVERIFY(usage.reserve(QStringLiteral("bob-held"), bob, 200, policy, 0, QStringLiteral("2025-12")).ok());

    auto reserved = usage.reserve(QStringLiteral("request"), alice, 300, policy, 0, QStringLiteral("2025-12"));
    QVERIFY(reserved.ok());
    QCOMPARE(reserved->period, QStringLiteral("2025-12"));
    QCOMPARE(reserved->used, 150);
    QCOMPARE(reserved->reserved, 300);
    QCOMPARE(reserved->limit, 1000);
    QCOMPARE(reserved->globalUsed, 550);
    // Bob's 200 and the new 300 of alice. Her own reserved figure above leaves bob's hold out.
    QCOMPARE(reserved->globalReserved, 500);
    QCOMPARE(reserved->globalLimit, 5000);
    // The allowance resets at midnight UTC on the first day of the following month, here 1 January
    // 2026.
    QCOMPARE(reserved->resetAt, QDateTime(QDate(2026, 1, 1), QTime(0, 0), QTimeZone::UTC));

    // A snapshot read afterwards agrees with the one the reservation gave.
    auto read = usage.snapshot(alice, policy, 0, QStringLiteral("2025-12"));
    QVERIFY(read.ok());
    QCOMPARE(read->toJson(), reserved->toJson());
}

void UsageTest::reserveSameRequestTwice()
{
    UsageRepository usage(*m_db);
    const QuotaPolicy policy = makePolicy(1000, 5000);
    QVERIFY(usage.reserve(QStringLiteral("twice"), alice, 100, policy, 0, period).ok());

    // Another user and another amount, both within the limits, so the refusal can only come from
    // the request id, which has to be unique across users. It surfaces as a failed insert rather
    // than as a quota error.
    auto again = usage.reserve(QStringLiteral("twice"), bob, 200, policy, 0, period);
    QVERIFY(!again.ok());
    QCOMPARE(again.error().code, QStringLiteral("db_exec_failed"));
    QCOMPARE(number(QStringLiteral("SELECT COUNT(*) FROM usage_reservations")), 1);
    // Filtering by alice and reading the tokens shows that the first reservation kept both its
    // owner and its amount: the second call must not overwrite it.
    QCOMPARE(number(QStringLiteral("SELECT tokens FROM usage_reservations WHERE request_id = 'twice' AND user_id = "
                                   "'%1'")
                        .arg(alice)),
        100);
}

void UsageTest::reserveRefusesNegativeTokens()
{
    UsageRepository usage(*m_db);
    // A stored hold of -500 would lower the sum of held tokens and so make room beyond the limit.
    // The amount is refused as an invalid request and no row is written.
    auto reserved = usage.reserve(QStringLiteral("negative"), alice, -500, makePolicy(1000, 5000), 0, period);
    QVERIFY(!reserved.ok());
    QCOMPARE(reserved.error().code, QStringLiteral("invalid_request"));
    QCOMPARE(number(QStringLiteral("SELECT COUNT(*) FROM usage_reservations")), 0);
}

void UsageTest::reserveFailingStatementLeavesNoRow()
{
    UsageRepository usage(*m_db);
    // The trigger lets the insert be prepared and makes it fail when it runs, which gives
    // db_exec_failed. The renamed table further down covers the other kind of failure,
    // db_prepare_failed.
    exec(QStringLiteral("CREATE TRIGGER refuse_reservation BEFORE INSERT ON usage_reservations BEGIN "
                        "SELECT RAISE(ABORT, 'refused by test'); END"));
    auto refused = usage.reserve(QStringLiteral("r"), alice, 10, makePolicy(1000, 5000), 0, period);
    QVERIFY(!refused.ok());
    QCOMPARE(refused.error().code, QStringLiteral("db_exec_failed"));
    exec(QStringLiteral("DROP TRIGGER refuse_reservation"));

    // A statement that cannot be prepared half-way through the checks rolls back as well.
    exec(QStringLiteral("ALTER TABLE usage_global RENAME TO usage_global_away"));
    auto unprepared = usage.reserve(QStringLiteral("r"), alice, 10, makePolicy(1000, 5000), 0, period);
    QVERIFY(!unprepared.ok());
    QCOMPARE(unprepared.error().code, QStringLiteral("db_prepare_failed"));
    // The table has to get its name back before the last reservation, which reads it again.
    exec(QStringLiteral("ALTER TABLE usage_global_away RENAME TO usage_global"));

    QCOMPARE(number(QStringLiteral("SELECT COUNT(*) FROM usage_reservations")), 0);
    // Both failures closed their transaction: the next reservation can open one.
    QVERIFY(usage.reserve(QStringLiteral("r"), alice, 10, makePolicy(1000, 5000), 0, period).ok());
}

void UsageTest::reserveInsideForeignTransactionLeavesItAlone()
{
    // Inside a transaction the caller holds, a reservation is part of it: a refusal undoes only its own
    // statements, a granted one is committed or rolled back with the caller's.
    UsageRepository usage(*m_db);
    // The rollback round comes first because it leaves nothing behind. After the commit round the
    // request id 'r' stays stored, and a further round could not reserve it again.
    for (const char *end : {"ROLLBACK", "COMMIT"}) {
        // IMMEDIATE takes SQLite's write lock at once instead of at the first write. From here on
        // the calls to reserve() run inside a transaction they did not open.
        exec(QStringLiteral("BEGIN IMMEDIATE"));
        exec(QStringLiteral("INSERT INTO settings (key, value) VALUES ('outer', 'kept')"));

        auto refused = usage.reserve(QStringLiteral("big"), alice, 2000, makePolicy(1000, 5000), 0, period);
        QVERIFY(!refused.ok());
        QCOMPARE(refused.error().code, QStringLiteral("quota_exhausted"));
        QVERIFY(usage.reserve(QStringLiteral("r"), alice, 10, makePolicy(1000, 5000), 0, period).ok());
        // Neither the refused nor the granted call may end the caller's transaction; a rollback or
        // commit of the whole would show here, or in the missing settings row below.
        QVERIFY(m_db->inTransaction());
        QCOMPARE(number(QStringLiteral("SELECT COUNT(*) FROM settings WHERE key = 'outer'")), 1);

        exec(QString::fromLatin1(end));
        // After COMMIT both the caller's row and the granted reservation are expected once, after
        // ROLLBACK neither. The refused request 'big' is absent in both rounds.
        const qint64 kept = qstrcmp(end, "COMMIT") == 0 ? 1 : 0;
        QCOMPARE(number(QStringLiteral("SELECT COUNT(*) FROM settings WHERE key = 'outer'")), kept);
        QCOMPARE(number(QStringLiteral("SELECT COUNT(*) FROM usage_reservations WHERE request_id = 'r'")), kept);
        QCOMPARE(number(QStringLiteral("SELECT COUNT(*) FROM usage_reservations WHERE request_id = 'big'")), 0);
    }
}

void UsageTest::emptyPeriodMeansCurrentMonth()
{
    UsageRepository usage(*m_db);
    const QuotaPolicy policy = makePolicy(1000, 5000);
    // The expected month is computed apart from the repository, so the test does not simply
    // compare its answer with itself.
    const QString month = timeutil::monthKey(QDateTime::currentDateTimeUtc());

    auto reserved = usage.reserve(QStringLiteral("now"), alice, 100, policy, 0, QString());
    QVERIFY(reserved.ok());
    QCOMPARE(reserved->period, month);
    // The month key is completed to its first day and moved on by one month, which also gives the
    // right date from December to January.
    const QDate first = QDate::fromString(month + QStringLiteral("-01"), QStringLiteral("yyyy-MM-dd"));
    QCOMPARE(reserved->resetAt, QDateTime(first.addMonths(1), QTime(0, 0), QTimeZone::UTC));

    // The empty period has to lead to the same month here as it did for reserve(), otherwise the
    // hold and the settled tokens would be booked under different keys. The 100 held tokens become
    // 30 + 20 = 50 used ones.
    QVERIFY(usage
                .settle(QStringLiteral("now"), alice, QString(), 30, 20, true, QStringLiteral("ok"),
                    QStringLiteral("m"), QStringLiteral("p"), 10)
                .ok());
    QCOMPARE(number(QStringLiteral("SELECT COUNT(*) FROM usage_monthly WHERE period = '%1'").arg(month)), 1);
    auto read = usage.snapshot(alice, policy, 0, QString());
    QVERIFY(read.ok());
    QCOMPARE(read->period, month);
    QCOMPARE(read->used, 50);
    QCOMPARE(read->reserved, 0);
}

void UsageTest::malformedPeriodKeepsItsOwnBooks()
{
    UsageRepository usage(*m_db);
    const QuotaPolicy policy = makePolicy(1000, 5000);
    const QString odd = QStringLiteral("not-a-month");
    // Uses up 900 of alice's 1000 in March. The request for 1000 below is granted just because the
    // odd period has sums of its own, starting from zero.
    settleTokens(alice, 900, 0);

    auto reserved = usage.reserve(QStringLiteral("odd"), alice, 1000, policy, 0, odd);
    QVERIFY2(reserved.ok(), qPrintable(reserved.error().message));
    QCOMPARE(reserved->period, odd);
    QCOMPARE(reserved->used, 0);
    // No month can be read from the period, so there is no reset date either; callers have to
    // expect an invalid date.
    QVERIFY(!reserved->resetAt.isValid());
    QVERIFY(usage.settle(QStringLiteral("odd"), alice, odd, 600, 400, false, QStringLiteral("ok"), {}, {}, 0).ok());

    // March still shows its 900, for the user and for the installation: the 600 + 400 settled
    // under the odd key did not spill over.
    auto regular = usage.snapshot(alice, policy, 0, period);
    QVERIFY(regular.ok());
    QCOMPARE(regular->used, 900);
    QCOMPARE(regular->globalUsed, 900);
    QCOMPARE(number(QStringLiteral("SELECT input_tokens FROM usage_global WHERE period = '%1'").arg(odd)), 600);
}

void UsageTest::settleBooksEverywhere()
{
    UsageRepository usage(*m_db);
    const QuotaPolicy policy = makePolicy(10000, 50000);
    settleTokens(alice, 10, 5);
    settleTokens(bob, 1, 1);
    QVERIFY(usage.reserve(QStringLiteral("turn"), alice, 500, policy, 0, period).ok());

    // Settles 200 tokens against a hold of 500. The whole reservation goes away, not just the part
    // that was spent, so reserved drops to 0 below and the unused 300 are free again.
    auto settled = usage.settle(QStringLiteral("turn"), alice, period, 120, 80, true, QStringLiteral("ok"),
        QStringLiteral("model-b"), QStringLiteral("provider-b"), 250);
    QVERIFY2(settled.ok(), qPrintable(settled.error().message));

    auto read = usage.snapshot(alice, policy, 0, period);
    QVERIFY(read.ok());
    QCOMPARE(read->used, 15 + 200);
    QCOMPARE(read->reserved, 0);
    QCOMPARE(read->globalUsed, 15 + 2 + 200);
    QCOMPARE(number(QStringLiteral("SELECT COUNT(*) FROM usage_reservations")), 0);
    // Each settlement counts as one request: alice's seed and this turn make 2 in her row, and
    // bob's seed makes it 3 for the installation.
    QCOMPARE(number(QStringLiteral("SELECT requests FROM usage_monthly WHERE user_id = '%1'").arg(alice)), 2);
    QCOMPARE(number(QStringLiteral("SELECT requests FROM usage_global WHERE period = '%1'").arg(period)), 3);

    auto event = m_db->prepare(QStringLiteral("SELECT id, user_id, period, model, provider, input_tokens, "
                                              "output_tokens, estimated, status, created_at FROM usage_events "
                                              "WHERE request_id = 'turn'"));
    QVERIFY(event.ok());
    QVERIFY(event->step());
    // The id has the text form of a UUID: 36 characters, with the version digit at index 14. A 4
    // there marks a random UUID.
    QCOMPARE(event->text(0).size(), 36);
    QCOMPARE(event->text(0).at(14), QLatin1Char('4'));
    QCOMPARE(event->text(1), alice);
    QCOMPARE(event->text(2), period);
    QCOMPARE(event->text(3), QStringLiteral("model-b"));
    QCOMPARE(event->text(4), QStringLiteral("provider-b"));
    QCOMPARE(event->int64(5), 120);
    QCOMPARE(event->int64(6), 80);
    QCOMPARE(event->int64(7), 1);
    QCOMPARE(event->text(8), QStringLiteral("ok"));
    // Timestamps such as 2025-01-01T00:00:00.000Z are 24 characters long, so the length shows that
    // milliseconds and the closing Z are stored.
    QCOMPARE(event->text(9).size(), 24);
    QVERIFY(!event->step());

    // Settling the same request again books it again.
    QVERIFY(usage
                .settle(QStringLiteral("turn"), alice, period, 120, 80, true, QStringLiteral("ok"),
                    QStringLiteral("model-b"), QStringLiteral("provider-b"), 250)
                .ok());
    // settle() does not look for an earlier settlement and needs no reservation, so the 200 tokens
    // are added twice. A caller that repeats a settlement has to be aware of this.
    QCOMPARE(usage.snapshot(alice, policy, 0, period)->used, 15 + 400);
    QCOMPARE(number(QStringLiteral("SELECT COUNT(*) FROM usage_events WHERE request_id = 'turn'")), 2);
    QCOMPARE(number(QStringLiteral("SELECT requests FROM usage_monthly WHERE user_id = '%1'").arg(alice)), 3);
}

void UsageTest::settleUnchangedWhenStatementFails_data()
{
    // breakSql makes one statement of settle() fail and repairSql undoes that, so the same
    // settlement can be tried again in the same test.
    QTest::addColumn<QString>("breakSql");
    QTest::addColumn<QString>("repairSql");
    QTest::addColumn<QString>("error");

    // The table comes first in the call but second in the SQL, hence the reversed order in arg().
    // RAISE(ABORT) makes the statement fail and undoes that statement alone; undoing the earlier
    // ones is left to settle().
    const auto trigger = [](const QString &table, const QString &event) {
        return QStringLiteral("CREATE TRIGGER break_settle BEFORE %1 ON %2 BEGIN SELECT RAISE(ABORT, 'refused by "
                              "test'); END")
            .arg(event, table);
    };
    const QString dropTrigger = QStringLiteral("DROP TRIGGER break_settle");
    QTest::newRow("reservation delete refused") << trigger(QStringLiteral("usage_reservations"),
        QStringLiteral("DELETE")) << dropTrigger << QStringLiteral("db_exec_failed");
    // The trigger fires on UPDATE, so it depends on a monthly row being there already. The same
    // goes for the global row and the statistics below, and it is the reason why the test settles
    // an earlier turn first.
    QTest::newRow("monthly row refused") << trigger(QStringLiteral("usage_monthly"), QStringLiteral("UPDATE"))
                                         << dropTrigger << QStringLiteral("db_exec_failed");
    QTest::newRow("global row refused") << trigger(QStringLiteral("usage_global"), QStringLiteral("UPDATE"))
                                        << dropTrigger << QStringLiteral("db_exec_failed");
    QTest::newRow("event refused") << trigger(QStringLiteral("usage_events"), QStringLiteral("INSERT")) << dropTrigger
                                   << QStringLiteral("db_exec_failed");
    QTest::newRow("statistics refused") << trigger(QStringLiteral("model_stats"), QStringLiteral("UPDATE"))
                                        << dropTrigger << QStringLiteral("db_exec_failed");
    // A missing table is noticed when the statement is prepared, so this row expects a different
    // error code from the trigger rows.
    QTest::newRow("statistics table gone")
        << QStringLiteral("ALTER TABLE model_stats RENAME TO model_stats_away")
        << QStringLiteral("ALTER TABLE model_stats_away RENAME TO model_stats") << QStringLiteral("db_prepare_failed");
}

void UsageTest::settleUnchangedWhenStatementFails()
{
    QFETCH(QString, breakSql);
    QFETCH(QString, repairSql);
    QFETCH(QString, error);

    UsageRepository usage(*m_db);
    const QuotaPolicy policy = makePolicy(10000, 50000);
    // Earlier turns give every table a row, so each statement takes its update path.
    settleTokens(alice, 100, 100, QStringLiteral("earlier"));
    QVERIFY(usage.reserve(QStringLiteral("turn"), alice, 700, policy, 0, period).ok());

    exec(breakSql);
    // Taken after breakSql, so that a renamed table is marked as unreadable in both dumps and the
    // comparison looks at what settle() did, not at the damage done by the test.
    const QStringList before = dumpBooks();
    auto settled = usage.settle(QStringLiteral("turn"), alice, period, 300, 200, false, QStringLiteral("error"),
        QStringLiteral("model-a"), QStringLiteral("provider-a"), 900);
    QVERIFY(!settled.ok());
    QCOMPARE(settled.error().code, error);
    QCOMPARE(dumpBooks(), before);
    // The reservation has to survive a failed settlement: if it were lost, its tokens would be
    // counted neither as held nor as used.
    QCOMPARE(number(QStringLiteral("SELECT tokens FROM usage_reservations WHERE request_id = 'turn'")), 700);

    // Once the fault is gone the very same settlement goes through: nothing was left half-open.
    exec(repairSql);
    QVERIFY(usage
                .settle(QStringLiteral("turn"), alice, period, 300, 200, false, QStringLiteral("error"),
                    QStringLiteral("model-a"), QStringLiteral("provider-a"), 900)
                .ok());
    // The earlier 200 and the 300 + 200 of this turn. That it equals the size of the reservation
    // is chance.
    QCOMPARE(usage.snapshot(alice, policy, 0, period)->used, 700);
    QCOMPARE(number(QStringLiteral("SELECT COUNT(*) FROM usage_reservations")), 0);
}

void UsageTest::settleInsideForeignTransactionLeavesItAlone()
{
    // A settlement inside the caller's transaction: a failed one undoes only itself and leaves the caller's
    // writes; a successful one is rolled back with the caller's.
    UsageRepository usage(*m_db);
    // Reserved before the caller's transaction begins, so the rollback at the end has to bring
    // this row back.
    QVERIFY(usage.reserve(QStringLiteral("turn"), alice, 100, makePolicy(1000, 5000), 0, period).ok());
    exec(QStringLiteral("BEGIN IMMEDIATE"));
    exec(QStringLiteral("INSERT INTO settings (key, value) VALUES ('outer', 'kept')"));
    // The trigger is created and dropped inside the open transaction, which works because SQLite
    // treats schema changes as part of the transaction.
    exec(QStringLiteral("CREATE TRIGGER refuse_event BEFORE INSERT ON usage_events BEGIN "
                        "SELECT RAISE(ABORT, 'refused by test'); END"));
    auto failed = usage.settle(QStringLiteral("turn"), alice, period, 10, 10, false, QStringLiteral("ok"), {}, {}, 0);
    QVERIFY(!failed.ok());
    QCOMPARE(failed.error().code, QStringLiteral("db_exec_failed"));
    exec(QStringLiteral("DROP TRIGGER refuse_event"));
    // After the failure the reservation is still held and no monthly row is left, while the
    // caller's own row below is untouched. The settlement undid its own statements and nothing
    // else.
    QCOMPARE(number(QStringLiteral("SELECT COUNT(*) FROM usage_reservations")), 1);
    QCOMPARE(number(QStringLiteral("SELECT COUNT(*) FROM usage_monthly")), 0);
    QCOMPARE(number(QStringLiteral("SELECT COUNT(*) FROM settings WHERE key = 'outer'")), 1);

    QVERIFY(usage.settle(QStringLiteral("turn"), alice, period, 10, 10, false, QStringLiteral("ok"), {}, {}, 0).ok());
    QCOMPARE(number(QStringLiteral("SELECT COUNT(*) FROM usage_events")), 1);
    exec(QStringLiteral("ROLLBACK"));
    QCOMPARE(number(QStringLiteral("SELECT COUNT(*) FROM settings WHERE key = 'outer'")), 0);
    // The successful settlement had deleted this reservation; the caller's rollback restores it
    // and removes the event and the daily figures along with it.
    QCOMPARE(number(QStringLiteral("SELECT COUNT(*) FROM usage_reservations")), 1);
    QCOMPARE(number(QStringLiteral("SELECT COUNT(*) FROM usage_events")), 0);
    QCOMPARE(number(QStringLiteral("SELECT COUNT(*) FROM usage_daily")), 0);
}

void UsageTest::modelStatistics()
{
    UsageRepository usage(*m_db);
    // Settles one turn with the same small token counts each time, so just the model, the status
    // and the latency vary. The repeated request id does not matter, since settle() accepts it
    // more than once.
    const auto settle = [&](const QString &model, const QString &status, int latency) {
        auto settled = usage.settle(
            QStringLiteral("r"), alice, period, 1, 1, false, status, model, QStringLiteral("p"), latency);
        QVERIFY2(settled.ok(), qPrintable(settled.error().message));
    };
    // Returns the five columns as text, or an empty list when the model has no row. The tests
    // compare the first few with mid(), because updated_at depends on the clock.
    const auto stats = [&](const QString &model) {
        auto select = m_db->prepare(QStringLiteral("SELECT requests, failures, latency_ms, last_failure_at, "
                                                   "updated_at FROM model_stats WHERE model_id = ?"));
        QStringList row;
        if (select.ok() && select->bind(1, model).step()) {
            for (int column = 0; column < 5; ++column)
                row.append(select->text(column));
        }
        return row;
    };

    settle(QStringLiteral("steady"), QStringLiteral("ok"), 100);
    QCOMPARE(stats(QStringLiteral("steady")).mid(0, 4), (QStringList {"1", "0", "100", ""}));
    settle(QStringLiteral("steady"), QStringLiteral("ok"), 200);
    settle(QStringLiteral("steady"), QStringLiteral("ok"), 300);
    // Three requests without a failure, with a mean latency of (100 + 200 + 300) / 3 = 200. The
    // empty fourth column means that no failure has been recorded.
    QCOMPARE(stats(QStringLiteral("steady")).mid(0, 4), (QStringList {"3", "0", "200", ""}));
    // The running mean is an integer mean of all settlements: (200 * 3 + 101) / 4.
    settle(QStringLiteral("steady"), QStringLiteral("ok"), 101);
    QCOMPARE(stats(QStringLiteral("steady")).at(2), QStringLiteral("175"));

    settle(QStringLiteral("flaky"), QStringLiteral("error"), 50);
    const QStringList failed = stats(QStringLiteral("flaky"));
    QCOMPARE(failed.mid(0, 3), (QStringList {"1", "1", "50"}));
    QCOMPARE(failed.at(3).size(), 24);
    QCOMPARE(failed.at(4).size(), 24);

    // Both times are moved far into the past, so a later write is recognised even if it happens
    // within the same millisecond as the one before.
    exec(QStringLiteral("UPDATE model_stats SET last_failure_at = '2000-01-01T00:00:00.000Z', updated_at = "
                        "'2000-01-01T00:00:00.000Z' WHERE model_id = 'flaky'"));
    settle(QStringLiteral("flaky"), QStringLiteral("ok"), 150);
    const QStringList recovered = stats(QStringLiteral("flaky"));
    // The success raises requests to 2, keeps the failure count and the time of the last failure,
    // and moves the mean to (50 + 150) / 2 = 100.
    QCOMPARE(recovered.mid(0, 4), (QStringList {"2", "1", "100", "2000-01-01T00:00:00.000Z"}));
    // Comparing the texts is enough to compare the times, as timestamps of this fixed-width form
    // sort in order of time.
    QVERIFY(recovered.at(4) > QStringLiteral("2000-01-01T00:00:00.000Z"));

    // Only the exact status "ok" counts as a success.
    settle(QStringLiteral("flaky"), QStringLiteral("OK"), 150);
    QCOMPARE(stats(QStringLiteral("flaky")).at(1), QStringLiteral("2"));
    QVERIFY(stats(QStringLiteral("flaky")).at(3) > QStringLiteral("2000-01-01T00:00:00.000Z"));

    // A turn without a reported model is still counted, under the empty name.
    settle(QString(), QStringLiteral("ok"), 10);
    // The null string passed as the model is stored as an empty name, which the second check
    // confirms for the event row as well.
    QCOMPARE(stats(QString()).mid(0, 3), (QStringList {"1", "0", "10"}));
    QCOMPARE(number(QStringLiteral("SELECT COUNT(*) FROM usage_events WHERE model = ''")), 1);
}

void UsageTest::release()
{
    UsageRepository usage(*m_db);
    const QuotaPolicy policy = makePolicy(1000, 5000);
    QVERIFY(usage.reserve(QStringLiteral("kept"), alice, 100, policy, 0, period).ok());
    // 100 + 900 fill the allowance of 1000 completely, so that even a single token is refused next
    // and the effect of the release can be seen.
    QVERIFY(usage.reserve(QStringLiteral("dropped"), alice, 900, policy, 0, period).ok());
    QCOMPARE(usage.reserve(QStringLiteral("refused"), alice, 1, policy, 0, period).error().code,
        QStringLiteral("quota_exhausted"));

    const QStringList before = dumpBooks();
    QVERIFY(usage.release(QStringLiteral("dropped")).ok());
    QCOMPARE(number(QStringLiteral("SELECT COUNT(*) FROM usage_reservations")), 1);
    // Releasing frees the 900 held tokens without booking them: used stays at 0 and no event is
    // written, unlike with settle().
    QCOMPARE(usage.snapshot(alice, policy, 0, period)->reserved, 100);
    QCOMPARE(usage.snapshot(alice, policy, 0, period)->used, 0);
    QCOMPARE(number(QStringLiteral("SELECT COUNT(*) FROM usage_events")), 0);
    // Shows that the dump does notice a removed reservation, which gives the comparison for the
    // unknown request id below its meaning.
    QVERIFY(dumpBooks() != before);

    // The released room is free again; an unknown request id is no error and changes nothing.
    QVERIFY(usage.reserve(QStringLiteral("refused"), alice, 900, policy, 0, period).ok());
    const QStringList afterReserve = dumpBooks();
    QVERIFY(usage.release(QStringLiteral("never-reserved")).ok());
    QCOMPARE(dumpBooks(), afterReserve);

    exec(QStringLiteral("CREATE TRIGGER refuse_delete BEFORE DELETE ON usage_reservations BEGIN "
                        "SELECT RAISE(ABORT, 'refused by test'); END"));
    QCOMPARE(usage.release(QStringLiteral("kept")).error().code, QStringLiteral("db_exec_failed"));
}

void UsageTest::clearStaleReservations()
{
    UsageRepository usage(*m_db);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // Rows are inserted directly because reserve() takes no creation time. All ages count back
    // from the one value of now, written in the format of timeutil::iso().
    const auto hold = [&](const QString &requestId, qint64 ageSeconds) {
        auto insert = m_db->prepare(QStringLiteral("INSERT INTO usage_reservations (request_id, user_id, period, "
                                                   "tokens, created_at) VALUES (?, ?, ?, ?, ?)"));
        QVERIFY(insert.ok());
        insert->bind(1, requestId)
            .bind(2, alice)
            .bind(3, period)
            .bind(4, 100)
            .bind(5, timeutil::iso(now.addSecs(-ageSeconds)));
        QVERIFY(insert->exec().ok());
    };
    hold(QStringLiteral("two-hours"), 7200);
    // One minute on either side of the limit of 30 minutes, so the time the test itself takes
    // cannot move a row across it.
    hold(QStringLiteral("thirty-one-minutes"), 31 * 60);
    hold(QStringLiteral("twenty-nine-minutes"), 29 * 60);
    QVERIFY(usage.reserve(QStringLiteral("fresh"), alice, 100, makePolicy(1000, 5000), 0, period).ok());

    const Result<qint64> cleared = usage.clearStaleReservations(30 * 60);
    QVERIFY(cleared.ok());
    // The result is the number of deleted rows: the holds of two hours and of 31 minutes. A second
    // run finds nothing left and reports 0, which is not an error.
    QCOMPARE(*cleared, 2);
    QCOMPARE(*usage.clearStaleReservations(30 * 60), 0);
    auto left = m_db->prepare(QStringLiteral("SELECT request_id FROM usage_reservations ORDER BY request_id"));
    QVERIFY(left.ok());
    QStringList ids;
    while (left->step())
        ids.append(left->text(0));
    QCOMPARE(ids, (QStringList {QStringLiteral("fresh"), QStringLiteral("twenty-nine-minutes")}));
    // The 29-minute hold and the fresh one, 100 tokens each, still count against the allowance.
    QCOMPARE(usage.snapshot(alice, makePolicy(1000, 5000), 0, period)->reserved, 200);
}

void UsageTest::clearStaleReservationsFailure()
{
    UsageRepository usage(*m_db);
    // A row from the year 2000 is older than any limit used here, so the delete has to reach it
    // and run into the trigger.
    exec(QStringLiteral("INSERT INTO usage_reservations (request_id, user_id, period, tokens, created_at) VALUES "
                        "('old', 'u', '2025-03', 5, '2000-01-01T00:00:00.000Z')"));
    exec(QStringLiteral("CREATE TRIGGER refuse_delete BEFORE DELETE ON usage_reservations BEGIN "
                        "SELECT RAISE(ABORT, 'refused by test'); END"));
    auto cleared = usage.clearStaleReservations(1800);
    QVERIFY(!cleared.ok());
    // A failed delete is reported as an error and not as a count of 0, which would look like
    // "nothing was stale".
    QCOMPARE(cleared.error().code, QStringLiteral("db_exec_failed"));
    QCOMPARE(number(QStringLiteral("SELECT COUNT(*) FROM usage_reservations")), 1);
}

void UsageTest::snapshotReadsTheBooks()
{
    UsageRepository usage(*m_db);
    const QuotaPolicy policy = makePolicy(1000, 4000);

    // There are no rows yet for this month, and missing rows read as zero rather than as an error.
    // The limits and the reset date come from the arguments alone.
    auto empty = usage.snapshot(alice, policy, 0, period);
    QVERIFY(empty.ok());
    QCOMPARE(empty->used, 0);
    QCOMPARE(empty->reserved, 0);
    QCOMPARE(empty->globalUsed, 0);
    QCOMPARE(empty->globalReserved, 0);
    QCOMPARE(empty->limit, 1000);
    QCOMPARE(empty->globalLimit, 4000);
    QCOMPARE(empty->resetAt, QDateTime(QDate(2025, 4, 1), QTime(0, 0), QTimeZone::UTC));

    settleTokens(alice, 200, 100);
    settleTokens(bob, 50, 50);
    // Brings alice to 999 in April, one below her limit there. A March snapshot that mixed the
    // months would show it at once in the used figures.
    settleTokens(alice, 999, 0, QStringLiteral("other-month"), QStringLiteral("2025-04"));
    QVERIFY(usage.reserve(QStringLiteral("a"), alice, 250, policy, 0, period).ok());
    QVERIFY(usage.reserve(QStringLiteral("b"), bob, 400, policy, 0, period).ok());
    // Exactly at April's limit, and not counted in March.
    QVERIFY(usage.reserve(QStringLiteral("c"), alice, 1, policy, 0, QStringLiteral("2025-04")).ok());

    auto read = usage.snapshot(alice, policy, 3000, period);
    QVERIFY(read.ok());
    QCOMPARE(read->period, period);
    QCOMPARE(read->used, 300);
    QCOMPARE(read->reserved, 250);
    // The override of 3000 replaces the user's limit of 1000 while the installation's limit stays
    // as the policy sets it.
    QCOMPARE(read->limit, 3000);
    QCOMPARE(read->globalUsed, 400);
    QCOMPARE(read->globalReserved, 650);
    QCOMPARE(read->globalLimit, 4000);

    const QJsonObject json = read->toJson();
    // What remains is the limit less both used and held tokens: 3000 - 300 - 250 = 2450 for alice,
    // and 4000 - 400 - 650 = 2950 for the installation.
    QCOMPARE(json.value(QStringLiteral("remaining")).toInteger(), 3000 - 550);
    QCOMPARE(json.value(QStringLiteral("globalRemaining")).toInteger(), 4000 - 400 - 650);
    QCOMPARE(json.value(QStringLiteral("resetAt")).toString(), QStringLiteral("2025-04-01T00:00:00.000Z"));

    // With the table gone the snapshot has to fail, as zeros would pass for an unused allowance.
    // Nothing needs repair afterwards, because the next test gets a new database.
    exec(QStringLiteral("DROP TABLE usage_reservations"));
    auto broken = usage.snapshot(alice, policy, 0, period);
    QVERIFY(!broken.ok());
    QCOMPARE(broken.error().code, QStringLiteral("db_prepare_failed"));
}

void UsageTest::booksStayWithinLimitsUnderRandomTraffic()
{
    // Set ZINTH_TEST_SEED to replay a failing run.
    bool seeded = false;
    // seeded is set when the variable holds a number, so 0 can be used as a seed too. If it is
    // unset or not a number, a random seed is taken instead.
    const quint32 seed = quint32(qEnvironmentVariable("ZINTH_TEST_SEED").toUInt(&seeded));
    const quint32 usedSeed = seeded ? seed : QRandomGenerator::global()->generate();
    qInfo("random traffic seed: %u (replay with ZINTH_TEST_SEED=%u)", usedSeed, usedSeed);
    // The choices below draw from this generator. Open requests are picked by index from a QMap,
    // whose keys are sorted, so the pick does not depend on a hash order.
    QRandomGenerator random(usedSeed);

    const QStringList users {alice, bob, QStringLiteral("user-c"), QStringLiteral("user-d")};
    insertUser(users.at(2));
    insertUser(users.at(3));
    // Tight allowances: the installation holds less than the users together, bob has a personal override.
    const QuotaPolicy policy = makePolicy(1000, 2600);
    // User-c has a stored override of 0, which must act like having none. The personal limits add
    // up to 1000 + 1500 + 1000 + 1000 = 4500 against 2600 for the installation, so both kinds of
    // refusal can occur.
    const QMap<QString, qint64> overrides {{bob, 1500}, {users.at(2), 0}};
    const auto limitOf = [&](const QString &user) {
        const qint64 personal = overrides.value(user, 0);
        return personal >= 1 ? personal : policy.monthlyUserTokens;
    };
    // Traffic moves through the months, two at a time, so that fresh allowances keep coming.
    constexpr int steps = 3000;
    constexpr int months = 12;
    const auto monthAt
        = [](int index) { return QDate(2031, 1, 1).addMonths(index).toString(QStringLiteral("yyyy-MM")); };

    // What the test remembers of a granted reservation, so that settling or releasing it later can
    // be applied to the right user and month.
    struct Hold {
        QString user;
        QString period;
        qint64 tokens;
    };
    // The model of the books: open reservations and settled tokens.
    QMap<QString, Hold> open;
    QMap<QString, qint64> usedBy; // user + period
    QMap<QString, qint64> usedIn; // period
    const auto key = [](const QString &user, const QString &p) { return user + QLatin1Char('/') + p; };
    // Sums the open holds of one user in a month, or of all users when the user is empty, which is
    // how the installation's total is obtained.
    const auto held = [&](const QString &user, const QString &p) {
        qint64 tokens = 0;
        for (const Hold &hold : open)
            tokens += hold.period == p && (user.isEmpty() || hold.user == user) ? hold.tokens : 0;
        return tokens;
    };
    // What the books must answer to a reservation.
    const auto expectedRefusal = [&](const QString &user, const QString &p, qint64 tokens) {
        // Mirrors the checks of reserve(): the user's limit before the installation's, and a sum
        // equal to the limit still allowed. Changing the order here or there would make the
        // reported codes differ.
        if (usedBy.value(key(user, p)) + held(user, p) + tokens > limitOf(user))
            return QStringLiteral("quota_exhausted");
        if (usedIn.value(p) + held(QString(), p) + tokens > policy.globalMonthlyTokens)
            return QStringLiteral("global_quota_exhausted");
        return QString();
    };

    UsageRepository usage(*m_db);
    // Empty when the stored books of the period agree with the model and keep within every limit.
    const auto checkPeriod = [&](const QString &p) -> QString {
        // The snapshot is read for each user, as it carries the figures of one user along with
        // those of the installation. Problems are returned as text so that the caller can add the
        // seed and the step to its message.
        for (const QString &user : users) {
            auto read = usage.snapshot(user, policy, overrides.value(user, 0), p);
            if (!read.ok())
                return read.error().message;
            if (read->used + read->reserved > read->limit)
                return QStringLiteral("%1 over the limit in %2").arg(user, p);
            if (read->globalUsed + read->globalReserved > read->globalLimit)
                return QStringLiteral("installation over the limit in %1").arg(p);
            if (read->used != usedBy.value(key(user, p)) || read->reserved != held(user, p)
                || read->globalUsed != usedIn.value(p) || read->globalReserved != held(QString(), p))
                return QStringLiteral("books of %1 in %2 differ from the model").arg(user, p);
        }
        return QString();
    };
    // Rows where the global books and the sum of the monthly books of a period differ, in either direction.
    const QString globalMismatch = QStringLiteral(
        "SELECT COUNT(*) FROM (SELECT * FROM (SELECT period, input_tokens, output_tokens, requests FROM usage_global "
        "EXCEPT SELECT period, SUM(input_tokens), SUM(output_tokens), SUM(requests) FROM usage_monthly GROUP BY "
        "period) UNION ALL SELECT * FROM (SELECT period, SUM(input_tokens), SUM(output_tokens), SUM(requests) FROM "
        "usage_monthly GROUP BY period EXCEPT SELECT period, input_tokens, output_tokens, requests FROM "
        "usage_global))");

    int nextRequest = 0;
    int granted = 0;
    int refused = 0;
    for (int step = 0; step < steps; ++step) {
        const QString context = QStringLiteral("seed %1, step %2: ").arg(usedSeed).arg(step);
        // Integer division keeps the window in place for 3000 / 12 = 250 steps: steps 0 to 249
        // give 0, step 250 gives 1 and the last step, 2999, gives 11.
        const int window = step * months / steps;
        const int choice = random.bounded(100);
        // Of 100 draws, 55 reserve, 25 settle, 13 release, 4 repeat an open request id and 3
        // release an unknown one. With nothing open a reservation is made whatever was drawn,
        // since the branches that pick an open request need at least one.
        if (choice < 55 || open.isEmpty()) {
            const QString user = users.at(random.bounded(users.size()));
            const QString p = monthAt(window + random.bounded(2));
            const qint64 tokens = random.bounded(1, 450);
            // Worked out before the call, while the model still describes the books that reserve()
            // will find. The upper bound of the draw above is exclusive, so requests range from 1
            // to 449 tokens.
            const QString expected = expectedRefusal(user, p, tokens);
            const QString requestId = QStringLiteral("req-%1").arg(nextRequest++);
            auto reserved = usage.reserve(requestId, user, tokens, policy, overrides.value(user, 0), p);
            const QString outcome = reserved.ok() ? QString() : reserved.error().code;
            QVERIFY2(outcome == expected,
                qPrintable(context + QStringLiteral("reserve gave '%1', expected '%2'").arg(outcome, expected)));
            if (reserved.ok()) {
                // Only a granted reservation enters the model; a refused one has to leave the
                // books as they were, which the checks at the end of the step confirm.
                open.insert(requestId, Hold {user, p, tokens});
                ++granted;
            } else {
                ++refused;
            }
        } else if (choice < 80) {
            // The real counts of a turn stay within what it reserved.
            const QString requestId = open.keys().at(random.bounded(open.size()));
            const Hold hold = open.take(requestId);
            // Input and output together stay within the hold: with 100 held and 70 drawn as input,
            // the output is at most 30. settle() checks no limit, so larger counts could push the
            // books over it and checkPeriod() would report that.
            const qint64 input = random.bounded(hold.tokens + 1);
            const qint64 output = random.bounded(hold.tokens - input + 1);
            auto settled = usage.settle(requestId, hold.user, hold.period, input, output, random.bounded(2) == 0,
                random.bounded(5) == 0 ? QStringLiteral("error") : QStringLiteral("ok"),
                QStringLiteral("model-%1").arg(random.bounded(3)), QStringLiteral("p"), random.bounded(2000));
            QVERIFY2(settled.ok(), qPrintable(context + settled.error().message));
            // The tokens are booked whatever the status, failed turns included. operator[] starts
            // a missing entry at 0, which suits the first settlement of a month.
            usedBy[key(hold.user, hold.period)] += input + output;
            usedIn[hold.period] += input + output;
        } else if (choice < 93) {
            const QString requestId = open.keys().at(random.bounded(open.size()));
            open.remove(requestId);
            QVERIFY2(usage.release(requestId).ok(), qPrintable(context));
        } else if (choice < 97) {
            // A second reservation of an open request id is refused and changes nothing.
            const QString requestId = open.keys().at(random.bounded(open.size()));
            const Hold hold = open.value(requestId);
            auto again = usage.reserve(requestId, hold.user, 1, policy, overrides.value(hold.user, 0), hold.period);
            const QString refusal = expectedRefusal(hold.user, hold.period, 1);
            // The limits are checked before the row is inserted. If even one more token does not
            // fit, the quota error comes first; otherwise the insert fails on the request id that
            // is already there.
            const QString expected = refusal.isEmpty() ? QStringLiteral("db_exec_failed") : refusal;
            QVERIFY2(!again.ok() && again.error().code == expected,
                qPrintable(
                    context + QStringLiteral("second reservation of %1 not refused with %2").arg(requestId, expected)));
        } else {
            QVERIFY2(usage.release(QStringLiteral("unknown-%1").arg(step)).ok(), qPrintable(context));
        }

        // Compares requests as well as tokens over all periods stored so far, so a settlement that
        // updated just one of the two tables is caught in the step that caused it.
        QVERIFY2(number(globalMismatch) == 0,
            qPrintable(context + QStringLiteral("global rows differ from the monthly sums")));
        // These are the two months in which this step can reserve. A settlement or release may
        // still touch an older month, which the loop after the run checks.
        for (const QString &p : {monthAt(window), monthAt(window + 1)}) {
            const QString problem = checkPeriod(p);
            QVERIFY2(problem.isEmpty(), qPrintable(context + problem));
        }
    }
    // The index runs up to and including 12, because the last window, 11, also reserves in the
    // month after it.
    for (int month = 0; month <= months; ++month) {
        const QString problem = checkPeriod(monthAt(month));
        QVERIFY2(problem.isEmpty(), qPrintable(QStringLiteral("seed %1, at the end: ").arg(usedSeed) + problem));
    }
    // The allowances really were tight: the run saw plenty of both grants and refusals.
    QVERIFY2(granted > 300 && refused > 300,
        qPrintable(QStringLiteral("seed %1: %2 granted, %3 refused").arg(usedSeed).arg(granted).arg(refused)));
}

// Provides main() with a QCoreApplication, so the test runs without a display. The moc file
// included below is needed because the class with Q_OBJECT is defined in a source file and not in
// a header.
QTEST_GUILESS_MAIN(UsageTest)
#include "tst_usage.moc"
