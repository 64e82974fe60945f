// The admin service on a real SQLite file: administrator list, dashboard counts, paging of user summaries,
// the audit listing, user changes and revoking all of a user's sessions.
#include "db/Database.h"
#include "db/Migrations.h"
#include "repositories/UsageRepository.h"
#include "services/AdminService.h"
#include "util/Time.h"

#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

#include <limits>
#include <memory>

using namespace zinth;

namespace {

// UTC time text in the form timeutil::iso gives, `days` before now. As the default of insertUser's
// `lastSeenAt` it is evaluated again at each call, so such a user was seen just now.
QString daysAgo(int days)
{
    return timeutil::iso(QDateTime::currentDateTimeUtc().addDays(-days));
}

// Period key of the running UTC month. Usage booked under it is what the monthly figures of
// getStats() must pick up.
QString currentMonth()
{
    return timeutil::monthKey(QDateTime::currentDateTimeUtc());
}

} // namespace

// Qt Test runs init() and cleanup() around each test function, and around each row of a function
// that has a `_data` partner. So each row starts on a migrated database with no users, sessions or
// bookings of an earlier row, and rows can reuse ids such as "u1".
class AdminTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void isAdmin_data();
    void isAdmin();
    void statsOfEmptyDatabase();
    void statsAfterMixedWorkload();
    void errorRate_data();
    void errorRate();
    void userSummaryPages_data();
    void userSummaryPages();
    void userSummaryLimitIsTheConfiguredAllowance();
    void auditLogPaging_data();
    void auditLogPaging();
    void auditLogActionMatchesExactly_data();
    void auditLogActionMatchesExactly();
    void auditLogDetails();
    void userChanges();
    void refusedChangesLeaveTheUserAlone_data();
    void refusedChangesLeaveTheUserAlone();
    void revokeUserSessions();
    void revokeUserSessionsWithoutSessions_data();
    void revokeUserSessionsWithoutSessions();
    void revokeUserSessionsRefusedByTheDatabase();
    void closedDatabase();

private:
    // The default allowance matters only where a summary's limit is checked; that test passes its
    // own value.
    AdminService service(qint64 allowance = 2500000) const;
    void exec(const QString &sql, const QVariantList &values = {});
    qint64 number(const QString &sql, const QVariantList &values = {});
    QString text(const QString &sql, const QVariantList &values = {});
    void insertUser(const QString &id, const QString &email, const QString &status = QStringLiteral("active"),
        const QString &lastSeenAt = daysAgo(0), const QString &role = QStringLiteral("user"));
    void insertSession(const QString &tokenHash, const QString &userId, const QString &expiresAt);
    void insertAudit(const QString &id, const QString &action, const QString &createdAt,
        const QString &detailsJson = QStringLiteral("{}"));
    void book(const QString &userId, const QString &period, qint64 input, qint64 output, const QString &status,
        const QString &createdAt = {});

    // Declared before m_db, so that the database object is destroyed before the directory holding
    // its file, even without cleanup().
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<db::Database> m_db;
    // Bookings made in the running test; book() derives its request ids from it.
    int m_requests = 0;
};

// A failed check here keeps the test function from running, so the tests may take an open,
// migrated database for granted.
void AdminTest::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_db = std::make_unique<db::Database>();
    QVERIFY(m_db->open(m_dir->filePath(QStringLiteral("zinth.db"))).ok());
    // Needs the open connection, and must come before any helper, since the helpers insert into
    // tables that the migrations create.
    QVERIFY(migrateDatabase(*m_db).ok());
    m_requests = 0;
}

void AdminTest::cleanup()
{
    // The database object goes first: its file lies inside the directory that the next line
    // removes.
    m_db.reset();
    m_dir.reset();
}

// Makes a new service at each call, on the one database of the test. Several calls in a test
// therefore see each other's changes through the stored rows, as when one service sets a quota
// override and another lists it.
AdminService AdminTest::service(qint64 allowance) const
{
    AdminConfig config;
    config.adminEmails = {QStringLiteral("Boss@Example.com"), QStringLiteral("ops@example.com")};
    config.monthlyUserTokens = allowance;
    return AdminService(config, *m_db);
}

// Runs one statement that gives no rows, with `values` bound to its placeholders in order. A
// failed QVERIFY2 marks the test as failed but returns only from this helper; the calling test
// goes on with its next line.
void AdminTest::exec(const QString &sql, const QVariantList &values)
{
    auto statement = m_db->prepare(sql);
    // Checked before binding, because a failed result holds no statement to bind to. The SQL is
    // added to the message, as the line reported is this one and not the caller's.
    QVERIFY2(statement.ok(), qPrintable(statement.error().message + QStringLiteral(": ") + sql));
    for (int i = 0; i < values.size(); ++i)
        statement->bind(i + 1, values.at(i));
    auto ran = statement->exec();
    QVERIFY2(ran.ok(), qPrintable(ran.error().message + QStringLiteral(": ") + sql));
}

// First column of the first row as a number, or -1 when the statement cannot be prepared or gives
// no row. The tests expect counts, flags and quotas of zero or more, so -1 cannot pass for a real
// answer.
qint64 AdminTest::number(const QString &sql, const QVariantList &values)
{
    auto statement = m_db->prepare(sql);
    if (!statement.ok())
        return -1;
    // SQL parameters are numbered from 1, list entries from 0.
    for (int i = 0; i < values.size(); ++i)
        statement->bind(i + 1, values.at(i));
    return statement->step() ? statement->int64(0) : -1;
}

// The same for text. The two failures give different markers in angle brackets, so a failed
// comparison shows whether the SQL was wrong or the row was absent.
QString AdminTest::text(const QString &sql, const QVariantList &values)
{
    auto statement = m_db->prepare(sql);
    if (!statement.ok())
        return QStringLiteral("<prepare failed>");
    for (int i = 0; i < values.size(); ++i)
        statement->bind(i + 1, values.at(i));
    return statement->step() ? statement->text(0) : QStringLiteral("<no row>");
}

// Writes the row directly and not through the service, so a test can choose a status, role or last
// visit freely. The creation time is fixed because no test here looks at it.
void AdminTest::insertUser(
    const QString &id, const QString &email, const QString &status, const QString &lastSeenAt, const QString &role)
{
    // The bound list follows the columns, with role before status, whereas the parameters have
    // status first. All are strings, so the compiler would not notice a swap.
    exec(QStringLiteral("INSERT INTO users (id, email, name, role, status, created_at, last_seen_at) VALUES (?, ?, ?, "
                        "?, ?, '2025-01-01T00:00:00.000Z', ?)"),
        {id, email, QStringLiteral("Name ") + id, role, status, lastSeenAt});
}

// Whether the session counts as live depends on `expiresAt` alone: the `revoked` column is left to
// the schema's default, which the tests read back as 0.
void AdminTest::insertSession(const QString &tokenHash, const QString &userId, const QString &expiresAt)
{
    exec(QStringLiteral("INSERT INTO sessions (token_hash, user_id, created_at, expires_at, last_seen_at) VALUES (?, "
                        "?, '2025-01-01T00:00:00.000Z', ?, '2025-01-01T00:00:00.000Z')"),
        {tokenHash, userId, expiresAt});
}

// Actor, target and address are constants that auditLogDetails() expects again in the JSON.
// Details are bound before the creation time, the reverse of the parameter order.
void AdminTest::insertAudit(
    const QString &id, const QString &action, const QString &createdAt, const QString &detailsJson)
{
    exec(QStringLiteral("INSERT INTO audit_log (id, actor_id, actor_email, action, target, details_json, ip, "
                        "created_at) VALUES (?, 'actor', 'actor@example.test', ?, 'target', ?, '127.0.0.1', ?)"),
        {id, action, detailsJson, createdAt});
}

// Books one request through the real repository, so that the event and the user's monthly totals
// are written by the same code as in the program. Rows inserted by hand could disagree with each
// other and make the statistics tests meaningless.
void AdminTest::book(const QString &userId, const QString &period, qint64 input, qint64 output, const QString &status,
    const QString &createdAt)
{
    // A new id for each booking ("request-1", "request-2", ...), so that the update below finds
    // exactly the event just made.
    const QString requestId = QStringLiteral("request-%1").arg(++m_requests);
    auto settled = UsageRepository(*m_db).settle(requestId, userId, period, input, output, false, status,
        QStringLiteral("model-a"), QStringLiteral("provider-a"), 50);
    QVERIFY2(settled.ok(), qPrintable(settled.error().message));
    // settle() takes no time, so an older event is made by moving its date afterwards. This
    // touches the event only; its period stays the one given, which is why a caller who backdates
    // also passes an old month.
    if (!createdAt.isEmpty())
        exec(QStringLiteral("UPDATE usage_events SET created_at = ? WHERE request_id = ?"), {createdAt, requestId});
}

// Each row pairs an address with the expected answer for the two entries that service()
// configures.
void AdminTest::isAdmin_data()
{
    QTest::addColumn<QString>("email");
    QTest::addColumn<bool>("admin");
    QTest::newRow("listed, other capitals") << QStringLiteral("boss@example.com") << true;
    // Stored addresses are canonical (lower case); the check compares them exactly, with no case fold.
    QTest::newRow("listed, all capitals") << QStringLiteral("BOSS@EXAMPLE.COM") << false;
    // U+017F counts as "s" under Unicode case folding, so a comparison that ignores case would
    // take this for the listed address.
    QTest::newRow("long s for s") << QString::fromUtf16(u"bo\u017F\u017F@example.com") << false;
    QTest::newRow("Kelvin sign for k") << QString::fromUtf16(u"boss@example.\u212Aom") << false;
    // The text is one character longer than the entry. A comparison that stopped at the NUL, as C
    // strings do, would call them equal.
    QTest::newRow("NUL after it") << QStringLiteral("boss@example.com") + QChar(u'\0') << false;
    QTest::newRow("second entry") << QStringLiteral("ops@example.com") << true;
    // An address with a blank is simply a different address; nothing tidies it before the
    // comparison.
    QTest::newRow("blank around it is not trimmed") << QStringLiteral(" boss@example.com") << false;
    QTest::newRow("part of an entry") << QStringLiteral("boss@example") << false;
    QTest::newRow("not listed") << QStringLiteral("someone@example.com") << false;
    // An empty address must not match, for instance for a user record that carries none.
    QTest::newRow("empty") << QString() << false;
}

// No user row is inserted: the answer comes from the configured list alone.
void AdminTest::isAdmin()
{
    QFETCH(QString, email);
    QFETCH(bool, admin);
    QCOMPARE(service().isAdmin(email), admin);
}

// Compares the whole object, so a missing, renamed or additional key fails too. With no events the
// error rate must come out as 0 although there is nothing to divide by, and sums over no rows must
// be 0 as well.
void AdminTest::statsOfEmptyDatabase()
{
    auto stats = service().getStats();
    QVERIFY(stats.ok());
    const QJsonObject expected {{"total_users", 0}, {"active_users", 0}, {"total_tokens", 0}, {"monthly_tokens", 0},
        {"total_requests", 0}, {"monthly_requests", 0}, {"total_conversations", 0}, {"error_rate_bps", 0}};
    QCOMPARE(stats->toJson(), expected);
}

// Combines recent, older and disabled users with current and old usage, so that each figure leaves
// out something different. Expected: 4 users, 2 of them active (u-now and u-edge), 4 requests of
// which 3 this month, and 2 conversations.
void AdminTest::statsAfterMixedWorkload()
{
    insertUser(QStringLiteral("u-now"), QStringLiteral("now@example.test"));
    // 29 days ago still counts as active, the 40 days of the next user do not; the two lie on
    // either side of the limit.
    insertUser(QStringLiteral("u-edge"), QStringLiteral("edge@example.test"), QStringLiteral("active"), daysAgo(29));
    insertUser(QStringLiteral("u-long"), QStringLiteral("long@example.test"), QStringLiteral("active"), daysAgo(40));
    // Disabled users are counted among all users but never as active, however recently seen.
    insertUser(QStringLiteral("u-off"), QStringLiteral("off@example.test"), QStringLiteral("disabled"), daysAgo(1));
    for (const char *id : {"c1", "c2"})
        exec(QStringLiteral("INSERT INTO conversations (id, user_id, created_at, updated_at) VALUES (?, 'u-now', "
                            "'2025-01-01T00:00:00.000Z', '2025-01-01T00:00:00.000Z')"),
            {QString::fromLatin1(id)});

    // These three bookings make up the month: 120 + 30 + 10 = 160 tokens. The old booking below
    // adds 2000, for 2160 in total. The disabled user's 10 tokens count, though the user is not
    // active.
    book(QStringLiteral("u-now"), currentMonth(), 100, 20, QStringLiteral("ok"));
    book(QStringLiteral("u-edge"), currentMonth(), 30, 0, QStringLiteral("error"));
    book(QStringLiteral("u-off"), currentMonth(), 5, 5, QStringLiteral("ok"));
    // An event older than 30 days, in a month of its own: in the totals, not in the error rate or the month.
    book(QStringLiteral("u-long"), QStringLiteral("2000-01"), 1000, 1000, QStringLiteral("error"), daysAgo(45));

    auto stats = service().getStats();
    QVERIFY(stats.ok());
    QCOMPARE(stats->totalUsers, 4);
    QCOMPARE(stats->activeUsers, 2);
    QCOMPARE(stats->totalTokens, 2160);
    QCOMPARE(stats->monthlyTokens, 160);
    QCOMPARE(stats->totalRequests, 4);
    QCOMPARE(stats->monthlyRequests, 3);
    QCOMPARE(stats->totalConversations, 2);
    // Hundredths of a percent: one failure among the three recent events is 10000 / 3, cut to
    // 3333. If the event of 45 days ago were counted, it would be two of four, 5000.
    QCOMPARE(stats->errorRateBps, 3333);

    // The counts agree with the tables they summarise.
    QCOMPARE(stats->totalUsers, number(QStringLiteral("SELECT COUNT(*) FROM users")));
    // One event is written per booking, so the events must number the same as the requests
    // reported.
    QCOMPARE(stats->totalRequests, number(QStringLiteral("SELECT COUNT(*) FROM usage_events")));
    // The monthly figures are checked against the per-user rows of the period, which hold running
    // totals, and not against the events.
    QCOMPARE(stats->monthlyRequests,
        number(QStringLiteral("SELECT SUM(requests) FROM usage_monthly WHERE period = ?"), {currentMonth()}));
    QCOMPARE(stats->monthlyTokens,
        number(QStringLiteral("SELECT SUM(input_tokens + output_tokens) FROM usage_monthly WHERE period = ?"),
            {currentMonth()}));
}

// The expected rate is failed * 10000 / (succeeded + failed) in whole numbers, with 0 when there
// are no events.
void AdminTest::errorRate_data()
{
    QTest::addColumn<int>("succeeded");
    QTest::addColumn<int>("failed");
    QTest::addColumn<qint64>("bps");
    QTest::newRow("no events") << 0 << 0 << qint64(0);
    QTest::newRow("one failed of one") << 0 << 1 << qint64(10000);
    QTest::newRow("one failed of three") << 2 << 1 << qint64(3333);
    // 20000 / 3 is 6666.67 and must not be rounded up to 6667. Being the one row with two
    // failures, it is also the one that books the status "OK"; were that taken for a success, the
    // rate would be 3333.
    QTest::newRow("two failed of three, truncated") << 1 << 2 << qint64(6666);
    // 10000 / 7 is 1428.57, again cut and not rounded.
    QTest::newRow("one failed of seven") << 6 << 1 << qint64(1428);
    QTest::newRow("none failed") << 4 << 0 << qint64(0);
}

// All events fall in the present, so none drops out of the period that the rate covers.
void AdminTest::errorRate()
{
    QFETCH(int, succeeded);
    QFETCH(int, failed);
    QFETCH(qint64, bps);
    insertUser(QStringLiteral("u"), QStringLiteral("u@example.test"));
    for (int i = 0; i < succeeded; ++i)
        book(QStringLiteral("u"), currentMonth(), 1, 1, QStringLiteral("ok"));
    // Any status other than exactly "ok" is a failure.
    for (int i = 0; i < failed; ++i)
        book(QStringLiteral("u"), currentMonth(), 1, 1, i % 2 ? QStringLiteral("OK") : QStringLiteral("error"));
    // A new service reads the rate after the bookings, so it depends only on what they stored.
    QCOMPARE(service().getStats()->errorRateBps, bps);
}

// The pages are cut from 25 active users. Where `count` is 0, `first` has no meaning, since the
// loop that builds the expected ids does not run.
void AdminTest::userSummaryPages_data()
{
    QTest::addColumn<int>("limit");
    QTest::addColumn<int>("offset");
    // Ranks (0 = heaviest) of the users on the page.
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("count");
    constexpr int big = std::numeric_limits<int>::max();
    QTest::newRow("first ten") << 10 << 0 << 0 << 10;
    QTest::newRow("next ten") << 10 << 10 << 10 << 10;
    // Ten are asked for, but only ranks 20 to 24 remain.
    QTest::newRow("last five") << 10 << 20 << 20 << 5;
    QTest::newRow("offset at the end") << 10 << 25 << 0 << 0;
    QTest::newRow("offset beyond the end") << 10 << 40 << 0 << 0;
    QTest::newRow("zero limit") << 0 << 0 << 0 << 0;
    // A negative LIMIT means "no limit" to SQLite, so passing -5 through would list all users
    // instead of none.
    QTest::newRow("negative limit is zero") << -5 << 0 << 0 << 0;
    // The offset is raised to 0 without shortening the page: three users, not one.
    QTest::newRow("negative offset is zero") << 3 << -2 << 0 << 3;
    // This listing has no upper bound on the limit, unlike the audit log, which stops at 500.
    QTest::newRow("huge limit") << big << 0 << 0 << 25;
    // Limit plus offset does not fit in an int here, so paging must not depend on that sum being
    // formed in 32 bits.
    QTest::newRow("huge limit and offset") << big << big << 0 << 0;
    QTest::newRow("middle page") << 4 << 7 << 7 << 4;
}

// Checks the ids and their order, heaviest user first. The expected list is built from the ranks
// alone: limit 4 and offset 7 must give u07, u08, u09 and u10.
void AdminTest::userSummaryPages()
{
    QFETCH(int, limit);
    QFETCH(int, offset);
    QFETCH(int, first);
    QFETCH(int, count);
    // 25 active users; user k used 1000 - k tokens, so rank k is user k.
    for (int k = 0; k < 25; ++k) {
        // Padded to two digits, the same way as in the expected list below.
        const QString id = QStringLiteral("u%1").arg(k, 2, 10, QLatin1Char('0'));
        insertUser(id, id + QStringLiteral("@example.test"));
        book(id, currentMonth(), 1000 - k, 0, QStringLiteral("ok"));
    }
    // With by far the most tokens, this disabled user would take rank 0 if listed and shift the
    // pages by one, so the rows that list anyone also prove the exclusion.
    insertUser(QStringLiteral("u-off"), QStringLiteral("off@example.test"), QStringLiteral("disabled"));
    book(QStringLiteral("u-off"), currentMonth(), 999999, 0, QStringLiteral("ok"));

    auto page = service().getUserSummaries(QString(), limit, offset);
    QVERIFY2(page.ok(), qPrintable(page.error().message));
    QStringList ids;
    for (const UserUsageSummary &summary : page.value())
        ids << summary.userId;
    QStringList expected;
    for (int k = first; k < first + count; ++k)
        expected << QStringLiteral("u%1").arg(k, 2, 10, QLatin1Char('0'));
    QCOMPARE(ids, expected);
}

// A user's own override wins over the configured allowance, and the allowance applies to the
// others.
void AdminTest::userSummaryLimitIsTheConfiguredAllowance()
{
    insertUser(QStringLiteral("u-plain"), QStringLiteral("plain@example.test"));
    insertUser(QStringLiteral("u-own"), QStringLiteral("own@example.test"));
    // Stored through a service with the default allowance and read below through one with 40000:
    // the override travels in the database, not in the service.
    QVERIFY(service().setUserQuotaOverride(User(), QStringLiteral("u-own"), 777).ok());
    // Nothing was booked in this month, yet both users must be listed with their limits.
    auto summaries = service(40000).getUserSummaries(QStringLiteral("2025-03"), 10, 0);
    QVERIFY(summaries.ok());
    QCOMPARE(summaries->size(), 2);
    for (const UserUsageSummary &summary : summaries.value())
        QCOMPARE(summary.limit, summary.userId == QLatin1String("u-own") ? 777 : 40000);
}

// The limit is held between 1 and 500 and the offset at 0 or more. Zero therefore gives one entry
// here, whereas the user summaries give none for it.
void AdminTest::auditLogPaging_data()
{
    QTest::addColumn<int>("limit");
    QTest::addColumn<int>("offset");
    QTest::addColumn<int>("count");
    // Index of the first entry listed, 0 being the newest.
    QTest::addColumn<int>("first");
    QTest::newRow("zero limit, negative offset: the newest") << 0 << -3 << 1 << 0;
    QTest::newRow("negative limit is one") << -10 << 0 << 1 << 0;
    // There are 510 entries, so the list is cut by the cap and not by running out of rows.
    QTest::newRow("limit above 500 is 500") << 1000 << 0 << 500 << 0;
    QTest::newRow("exactly 500") << 500 << 0 << 500 << 0;
    QTest::newRow("offset") << 5 << 3 << 5 << 3;
    // Only 510 - 500 = 10 entries are left after the offset, fewer than the limit allows.
    QTest::newRow("tail") << 100 << 500 << 10 << 500;
    QTest::newRow("past the end") << 100 << 510 << 0 << 0;
}

// The newest entry is a509, so place k of a page must hold number 509 - first - k; with offset 3
// the page starts at a506.
void AdminTest::auditLogPaging()
{
    QFETCH(int, limit);
    QFETCH(int, offset);
    QFETCH(int, count);
    QFETCH(int, first);
    // 510 entries, entry i made i seconds after the first; inserted in a scrambled order.
    const QDateTime start(QDate(2025, 3, 1), QTime(0, 0), QTimeZone::UTC);
    // One transaction around the 510 inserts, so that SQLite does not commit, and wait for the
    // disk, after each of them.
    QVERIFY(m_db->exec(QStringLiteral("BEGIN")).ok());
    for (int n = 0; n < 510; ++n) {
        // 7 and 510 share no factor, so each i from 0 to 509 comes up exactly once: 0, 7, 14, ...,
        // and at n = 73, 511 % 510 = 1. Insertion order thus differs from time order, and a
        // listing that forgot to sort by time would fail.
        const int i = (n * 7) % 510;
        insertAudit(QStringLiteral("a%1").arg(i, 3, 10, QLatin1Char('0')), QStringLiteral("session_created"),
            timeutil::iso(start.addSecs(i)));
    }
    QVERIFY(m_db->exec(QStringLiteral("COMMIT")).ok());

    auto entries = service().getAuditLog(limit, offset, QString());
    QVERIFY2(entries.ok(), qPrintable(entries.error().message));
    // Comes before the loop because at() requires an index inside the list; a short list ends the
    // test here.
    QCOMPARE(entries->size(), count);
    for (int k = 0; k < count; ++k)
        QCOMPARE(entries->at(k).id, QStringLiteral("a%1").arg(509 - first - k, 3, 10, QLatin1Char('0')));
}

// The stored actions are chosen to collide under looser matching: "session" is a prefix of
// "session_created", and "login" fits the LIKE pattern "logi_". Only equality gives these lists.
void AdminTest::auditLogActionMatchesExactly_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<QStringList>("ids");
    QTest::newRow("empty lists all, newest first") << QString() << QStringList {"e4", "e3", "e2", "e1"};
    QTest::newRow("exact action") << QStringLiteral("session") << QStringList {"e3"};
    // A prefix search would find e1 and e4 here.
    QTest::newRow("no prefix match") << QStringLiteral("session_") << QStringList {};
    QTest::newRow("no wildcard") << QStringLiteral("session%") << QStringList {};
    QTest::newRow("no underscore wildcard") << QStringLiteral("logi_") << QStringList {};
    // SQLite's LIKE ignores the case of ASCII letters and would find e2.
    QTest::newRow("case matters") << QStringLiteral("LOGIN") << QStringList {};
    QTest::newRow("other action") << QStringLiteral("session_created") << QStringList {"e4", "e1"};
    // Only the empty text switches the filter off. A blank is not trimmed to empty, which would
    // list all four.
    QTest::newRow("blank is an action") << QStringLiteral(" ") << QStringList {};
}

// The entries are one second apart, so "newest first" has a single right answer.
void AdminTest::auditLogActionMatchesExactly()
{
    QFETCH(QString, action);
    QFETCH(QStringList, ids);
    insertAudit(QStringLiteral("e1"), QStringLiteral("session_created"), QStringLiteral("2025-03-01T00:00:01.000Z"));
    insertAudit(QStringLiteral("e2"), QStringLiteral("login"), QStringLiteral("2025-03-01T00:00:02.000Z"));
    insertAudit(QStringLiteral("e3"), QStringLiteral("session"), QStringLiteral("2025-03-01T00:00:03.000Z"));
    insertAudit(QStringLiteral("e4"), QStringLiteral("session_created"), QStringLiteral("2025-03-01T00:00:04.000Z"));
    auto entries = service().getAuditLog(100, 0, action);
    QVERIFY(entries.ok());
    QStringList listed;
    for (const AuditEntry &entry : entries.value())
        listed << entry.id;
    QCOMPARE(listed, ids);
}

// Stored details that are not a JSON object must come out as an empty object, without failing the
// listing or dropping the entry. Tried with plain text, an array and an empty string.
void AdminTest::auditLogDetails()
{
    insertAudit(QStringLiteral("d1"), QStringLiteral("x"), QStringLiteral("2025-03-01T00:00:01.000Z"),
        QStringLiteral(R"({"ip":"10.0.0.1","n":2})"));
    insertAudit(QStringLiteral("d2"), QStringLiteral("x"), QStringLiteral("2025-03-01T00:00:02.000Z"),
        QStringLiteral("not json"));
    insertAudit(
        QStringLiteral("d3"), QStringLiteral("x"), QStringLiteral("2025-03-01T00:00:03.000Z"), QStringLiteral("[1,2]"));
    insertAudit(QStringLiteral("d4"), QStringLiteral("x"), QStringLiteral("2025-03-01T00:00:04.000Z"), QString());
    auto entries = service().getAuditLog(10, 0, QStringLiteral("x"));
    QVERIFY(entries.ok());
    QCOMPARE(entries->size(), 4);
    // Newest first: the places 0 to 3 hold d4 (empty), d3 (array), d2 (not JSON) and d1 (the
    // proper object).
    QCOMPARE(entries->at(0).details, QJsonObject());
    QCOMPARE(entries->at(1).details, QJsonObject());
    QCOMPARE(entries->at(2).details, QJsonObject());
    QCOMPARE(entries->at(3).details, (QJsonObject {{"ip", "10.0.0.1"}, {"n", 2}}));
    // The details carry an "ip" of their own that differs from the entry's, so mixing up the two
    // would show. The keys are in camel case, unlike those of the statistics.
    const QJsonObject expected {{"id", "d1"}, {"actorId", "actor"}, {"actorEmail", "actor@example.test"},
        {"action", "x"}, {"target", "target"}, {"details", QJsonObject {{"ip", "10.0.0.1"}, {"n", 2}}},
        {"ip", "127.0.0.1"}, {"createdAt", "2025-03-01T00:00:01.000Z"}};
    QCOMPARE(entries->at(3).toJson(), expected);
}

// Each change is read back, by SQL or by getUser(), and a second user serves to show that only the
// named one changes.
void AdminTest::userChanges()
{
    insertUser(QStringLiteral("u1"), QStringLiteral("u1@example.test"));
    insertUser(QStringLiteral("u2"), QStringLiteral("u2@example.test"));
    AdminService admin = service();

    QVERIFY(admin.setUserQuotaOverride(User(), QStringLiteral("u1"), 700).ok());
    QCOMPARE(number(QStringLiteral("SELECT quota_override FROM users WHERE id = 'u1'")), 700);
    // A negative override is not refused: the call succeeds and 0 is read back, replacing the 700
    // set before.
    QVERIFY(admin.setUserQuotaOverride(User(), QStringLiteral("u1"), -100).ok());
    QCOMPARE(number(QStringLiteral("SELECT quota_override FROM users WHERE id = 'u1'")), 0);

    QVERIFY(admin.setUserRole(User(), QStringLiteral("u1"), QStringLiteral("admin")).ok());
    QVERIFY(admin.setUserStatus(User(), QStringLiteral("u1"), QStringLiteral("disabled")).ok());
    auto user = admin.getUser(QStringLiteral("u1"));
    QVERIFY(user.ok());
    QCOMPARE(user->role, QStringLiteral("admin"));
    QCOMPARE(user->status, QStringLiteral("disabled"));
    // A stored role of "admin" does not make an administrator.
    QVERIFY(!admin.isAdmin(user->email));
    // The other user is untouched.
    QCOMPARE(text(QStringLiteral("SELECT role || status FROM users WHERE id = 'u2'")), QStringLiteral("useractive"));

    // The search text need only be a part of the address.
    auto listed = admin.listUsers(QStringLiteral("u2@"), 10, 0);
    QVERIFY(listed.ok());
    QCOMPARE(listed->size(), 1);
    QCOMPARE(listed->at(0).id, QStringLiteral("u2"));
    // Two users exist, yet one is returned: a limit of 0 is raised to 1 and the negative offset to
    // 0, as in the audit log.
    QCOMPARE(admin.listUsers(QString(), 0, -3)->size(), 1);

    // An unknown id is an error with its own code, not an empty user.
    auto missing = admin.getUser(QStringLiteral("no-such-id"));
    QVERIFY(!missing.ok());
    QCOMPARE(missing.error().code, QStringLiteral("user_not_found"));
    QCOMPARE(missing.error().message, QStringLiteral("User not found"));
}

// The values are near misses as well as plain unknowns: roles and statuses are compared exactly,
// with neither a change of case nor trimming.
void AdminTest::refusedChangesLeaveTheUserAlone_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("message");
    QTest::newRow("role in other capitals") << "role"
                                            << "Admin"
                                            << "invalid_role"
                                            << "Unknown role";
    QTest::newRow("unknown role") << "role"
                                  << "owner"
                                  << "invalid_role"
                                  << "Unknown role";
    QTest::newRow("empty role") << "role"
                                << ""
                                << "invalid_role"
                                << "Unknown role";
    QTest::newRow("unknown status") << "status"
                                    << "banned"
                                    << "invalid_status"
                                    << "Unknown account status";
    QTest::newRow("status with a blank") << "status"
                                         << "active "
                                         << "invalid_status"
                                         << "Unknown account status";
}

// A refusal needs both halves: the right code and message, and a row that reads the same as before
// the call.
void AdminTest::refusedChangesLeaveTheUserAlone()
{
    QFETCH(QString, field);
    QFETCH(QString, value);
    QFETCH(QString, code);
    QFETCH(QString, message);
    insertUser(QStringLiteral("u1"), QStringLiteral("u1@example.test"));
    // Role and status are read together, so a call that changed the wrong one of the two would be
    // noticed as well.
    const QString before = text(QStringLiteral("SELECT role || '|' || status FROM users WHERE id = 'u1'"));
    AdminService admin = service();
    // `field` chooses the setter; anything but "role" goes to the status.
    const Result<void> result = field == QLatin1String("role")
        ? admin.setUserRole(User(), QStringLiteral("u1"), value)
        : admin.setUserStatus(User(), QStringLiteral("u1"), value);
    QVERIFY(!result.ok());
    QCOMPARE(result.error().code, code);
    QCOMPARE(result.error().message, message);
    QCOMPARE(text(QStringLiteral("SELECT role || '|' || status FROM users WHERE id = 'u1'")), before);
}

// Revoking covers all sessions of one user, including expired ones, and leaves those of other
// users. It is written to the audit log under the acting administrator.
void AdminTest::revokeUserSessions()
{
    insertUser(QStringLiteral("u1"), QStringLiteral("u1@example.test"));
    insertUser(QStringLiteral("u2"), QStringLiteral("u2@example.test"));
    insertSession(QStringLiteral("live"), QStringLiteral("u1"), QStringLiteral("2999-01-01T00:00:00.000Z"));
    insertSession(QStringLiteral("expired"), QStringLiteral("u1"), QStringLiteral("2000-01-01T00:00:00.000Z"));
    insertSession(QStringLiteral("other"), QStringLiteral("u2"), QStringLiteral("2999-01-01T00:00:00.000Z"));

    // Filled in because the audit row must name the actor by id and address; the tests that do not
    // read that row pass an empty User.
    User actor;
    actor.id = QStringLiteral("u-boss");
    actor.email = QStringLiteral("boss@example.com");
    QVERIFY(service().revokeUserSessions(actor, QStringLiteral("u1")).ok());
    // Both sessions get the mark, the expired one too, while the audit row checked below counts
    // just one live session before the call.
    QCOMPARE(number(QStringLiteral("SELECT COUNT(*) FROM sessions WHERE user_id = 'u1' AND revoked = 1")), 2);
    QCOMPARE(number(QStringLiteral("SELECT revoked FROM sessions WHERE token_hash = 'other'")), 0);
    // Recorded with its actor and the live sessions before and after; the expired one was not live.
    QCOMPARE(text(QStringLiteral("SELECT actor_id || '|' || actor_email || '|' || target || '|' || details_json "
                                 "FROM audit_log WHERE action = 'sessions_revoked'")),
        QStringLiteral(
            R"(u-boss|boss@example.com|u1|{"keys_revoked":0,"new":{"live_sessions":0},"old":{"live_sessions":1}})"));
    // A second revocation changes nothing and still succeeds, and is recorded as tried.
    QVERIFY(service().revokeUserSessions(actor, QStringLiteral("u1")).ok());
    // Counted over all users: still the two of u1, so the session of u2 has survived the second
    // call as well.
    QCOMPARE(number(QStringLiteral("SELECT COUNT(*) FROM sessions WHERE revoked = 1")), 2);
    QCOMPARE(number(QStringLiteral("SELECT COUNT(*) FROM audit_log WHERE action = 'sessions_revoked'")), 2);
}

// Having nothing to revoke is a success, even for an id that no user has; getUser() in contrast
// reports such an id as an error.
void AdminTest::revokeUserSessionsWithoutSessions_data()
{
    QTest::addColumn<QString>("userId");
    QTest::newRow("user without sessions") << QStringLiteral("u1");
    QTest::newRow("no such user") << QStringLiteral("no-such-id");
    QTest::newRow("empty id") << QString();
}

void AdminTest::revokeUserSessionsWithoutSessions()
{
    QFETCH(QString, userId);
    insertUser(QStringLiteral("u1"), QStringLiteral("u1@example.test"));
    insertUser(QStringLiteral("u2"), QStringLiteral("u2@example.test"));
    // Stands for everyone else: an empty or unknown id must not be read as "all users".
    insertSession(QStringLiteral("other"), QStringLiteral("u2"), QStringLiteral("2999-01-01T00:00:00.000Z"));
    QVERIFY(service().revokeUserSessions(User(), userId).ok());
    QCOMPARE(number(QStringLiteral("SELECT revoked FROM sessions WHERE token_hash = 'other'")), 0);
}

void AdminTest::revokeUserSessionsRefusedByTheDatabase()
{
    insertUser(QStringLiteral("u1"), QStringLiteral("u1@example.test"));
    insertSession(QStringLiteral("live"), QStringLiteral("u1"), QStringLiteral("2999-01-01T00:00:00.000Z"));
    // From here on any UPDATE of the sessions table aborts with this message, which stands in for
    // a database that refuses the write.
    exec(QStringLiteral("CREATE TRIGGER refuse_revoke BEFORE UPDATE ON sessions BEGIN SELECT RAISE(ABORT, "
                        "'sessions are read-only'); END"));
    // The sessions stay live, so the administrator must not hear that they were revoked.
    const Result<void> revoked = service().revokeUserSessions(User(), QStringLiteral("u1"));
    QVERIFY(!revoked.ok());
    QCOMPARE(revoked.error().code, QStringLiteral("db_exec_failed"));
    // The database's own reason must get through to the caller, not just the general code.
    QVERIFY(revoked.error().message.contains(QStringLiteral("sessions are read-only")));
    QCOMPARE(number(QStringLiteral("SELECT revoked FROM sessions WHERE token_hash = 'live'")), 0);
}

// The statistics answer with zeros when the database is closed, whereas the other calls tested
// here report "db_closed".
void AdminTest::closedDatabase()
{
    insertUser(QStringLiteral("u1"), QStringLiteral("u1@example.test"));
    // Written before closing, so that the zeros below cannot come from an empty database: one
    // failed request would otherwise show as one user, two tokens and a rate of 10000.
    book(QStringLiteral("u1"), currentMonth(), 1, 1, QStringLiteral("error"));
    m_db->close();
    AdminService admin = service();

    auto stats = admin.getStats();
    QVERIFY(stats.ok());
    // All eight figures must still be present. Without this check the loop below would also pass
    // on an empty object.
    QCOMPARE(stats->toJson().size(), 8);
    for (const QJsonValue &count : stats->toJson())
        QCOMPARE(count.toInteger(), 0);

    // Each call must hand back the error instead of an empty list, which a caller could not tell
    // from "nothing there".
    QCOMPARE(admin.getAuditLog(10, 0, QString()).error().code, QStringLiteral("db_closed"));
    QCOMPARE(admin.revokeUserSessions(User(), QStringLiteral("u1")).error().code, QStringLiteral("db_closed"));
    QCOMPARE(admin.getUserSummaries(QString(), 10, 0).error().code, QStringLiteral("db_closed"));
    QCOMPARE(admin.getGlobalSummary(QString()).error().code, QStringLiteral("db_closed"));
    QCOMPARE(admin.getModelBreakdown(QString()).error().code, QStringLiteral("db_closed"));
    QCOMPARE(admin.getProviderBreakdown(QString()).error().code, QStringLiteral("db_closed"));
    QCOMPARE(admin.getDailySeries(QString()).error().code, QStringLiteral("db_closed"));
    QCOMPARE(admin.listUsers(QString(), 10, 0).error().code, QStringLiteral("db_closed"));
    QCOMPARE(admin.getUser(QStringLiteral("u1")).error().code, QStringLiteral("db_closed"));
    QCOMPARE(
        admin.setUserRole(User(), QStringLiteral("u1"), QStringLiteral("admin")).error().code,
        QStringLiteral("db_closed"));
}

// The guiless main sets up a QCoreApplication, so the test runs without a display. The moc file is
// included below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(AdminTest)
#include "tst_admin.moc"
