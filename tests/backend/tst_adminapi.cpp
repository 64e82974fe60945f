// The administrator routes driven through the HTTP API of a real backend process over a database whose books
// were written by real settlements: each answer's exact JSON, ordering and paging, 401 and 403 on every
// route, user changes applied all together or not at all, revoked sessions, and the dashboard measured
// against its tables.
#include "FakeGateway.h"
#include "TestSupport.h"
#include "db/Database.h"
#include "db/Migrations.h"
#include "repositories/ConversationRepository.h"
#include "repositories/UsageRepository.h"
#include "util/Time.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QTimeZone>
#include <QtTest>

#include <algorithm>
#include <cmath>
#include <limits>

using namespace zinth;
using namespace zinth::test;

namespace {

// Written in other capitals than the address signs in with: the list is compared without regard to case.
const QString kAdminList = QStringLiteral("Boss@Example.COM,ops@example.com");
// Fixed in the past, so its sums never change. The query strings and expected JSON in the data
// functions spell "2025-03" out, and the dates in kSeedEvents lie in that month, so all of them
// have to move together.
const QString kPastPeriod = QStringLiteral("2025-03");
// Written to the backend's settings in initTestCase() and expected back as the limit of users
// without an override. userSummaries() repeats it as the literal 40000 in its JSON.
constexpr qint64 kAllowance = 40000;

// Reads the clock at every call, in UTC. The seed books its events under the month of that moment
// and the expectations ask again later, so the comparisons presume that a run stays within one UTC
// month.
QString currentMonth()
{
    return timeutil::monthKey(QDateTime::currentDateTimeUtc());
}

// Turns a session token into the form stored in sessions.token_hash, lower-case hex of the SHA-256
// of its UTF-8 bytes. revokeSessions() needs it to find the row of a token it holds.
QString sha256Hex(const QString &text)
{
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex());
}

// Turns a JSON value into one line of text, so that a failed QCOMPARE prints both sides.
// QJsonObject keeps its keys sorted, so the order of members in the expected literals does not
// matter, while the order of array elements does.
QByteArray compact(const QJsonValue &value)
{
    // Anything that is not an array goes through toObject(). A missing member therefore becomes
    // "{}", which still differs from an expected empty list, "[]".
    if (value.isArray())
        return QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact);
    return QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
}

// Parses an expected literal. A typo in one ends the whole run through qFatal, because comparing
// an answer with a half-read expectation would say nothing about the backend.
QJsonValue jsonOf(const QByteArray &json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError)
        qFatal("bad expected JSON in test: %s", json.constData());
    return document.isArray() ? QJsonValue(document.array()) : QJsonValue(document.object());
}

// Plain character pointers keep the table a constant aggregate. seedDatabase() converts them with
// fromLatin1, so the texts must stay within Latin-1.
struct SeedUser {
    const char *id;
    const char *email;
    const char *name;
    const char *status;
    // Zero stands for no personal limit: the summaries then show the configured allowance. A
    // positive value replaces it, as with Cat, whose limit is expected to be 5000.
    qint64 quotaOverride;
};

// Users written before the backend starts; the administrators and other callers sign in through the API.
const SeedUser kSeedUsers[] = {
    {"u-ann", "ann@example.test", "Ann", "active", 0},
    {"u-ben", "ben@example.test", "Ben", "active", 0},
    {"u-cat", "cat@example.test", "Cat", "active", 5000},
    {"u-dan", "dan@example.test", "Dan", "disabled", 0},
    {"u-pat", "pat@example.test", "Pat", "active", 1234},
};
// Older than the 30 days that count as recent activity, so the seeded users add to total_users but
// not to active_users. It has the same text format as the backend's times, because times are
// compared as strings.
const QString kSeenAt = QStringLiteral("2025-06-01T00:00:00.000Z");

// One settled request. The literal sums throughout the tests are worked out from these rows, so
// adding or changing one means recomputing the stats, the summaries, the breakdowns and the chat
// test's rankings.
struct SeedEvent {
    const char *userId;
    // Chooses the period the tokens are booked under, kPastPeriod or the running month. It does
    // not move the time of the event, which is what createdAt is for.
    bool pastPeriod;
    qint64 input;
    qint64 output;
    // Any text but "ok" counts as a failure. The rows use both "error" and "timeout", so a count
    // that knew just one of them would come out wrong in one of the two months.
    const char *status;
    const char *model;
    const char *provider;
    // Explicit times let events sit on the edges of a UTC day. 2025-03-02 has one at 00:00:00.000
    // with 20 and 0 tokens and one at 23:59:59.999 with 30 and 30, which the daily breakdown must
    // add up to 50 input, 30 output and 2 requests.
    const char *createdAt; // null: the moment of the settlement
};

// This month's six rows add up to 1200+500+200+100+5+10 = 2015 input and 300+500+0+100+5+10 = 915
// output tokens. The four past ones give 101 and 82. By user, Ann has 1700 and 800 this month, Ben
// 305 and 105.
const SeedEvent kSeedEvents[] = {
    {"u-ann", false, 1200, 300, "ok", "alpha", "north", nullptr},
    {"u-ann", false, 500, 500, "ok", "beta", "south", nullptr},
    {"u-ben", false, 200, 0, "error", "beta", "south", nullptr},
    {"u-ben", false, 100, 100, "ok", "alpha", "south", nullptr},
    // The gateway named neither model nor provider.
    {"u-ben", false, 5, 5, "ok", "", "", nullptr},
    // A disabled user's turn still counts in the installation's totals.
    {"u-dan", false, 10, 10, "ok", "alpha", "north", nullptr},
    {"u-ann", true, 50, 50, "ok", "gamma", "east", "2025-03-01T08:00:00.000Z"},
    {"u-ann", true, 20, 0, "timeout", "gamma", "east", "2025-03-02T00:00:00.000Z"},
    {"u-ann", true, 30, 30, "ok", "delta", "west", "2025-03-02T23:59:59.999Z"},
    {"u-ann", true, 1, 2, "ok", "delta", "west", "2025-03-15T12:00:00.000Z"},
};

} // namespace

// One backend process and one database serve all the tests, and Qt Test runs the slots in the
// order they are declared. The order matters: tests expecting nine users or the seeded sums come
// before those that sign in further users or run chat turns, and the last test counts the events
// the chat test has booked. A new test that leaves rows behind belongs after those that compare
// absolute numbers, or has to remove its rows.
class AdminApiTest : public QObject {
    Q_OBJECT

private:
    // Declared before the backend, so it is destroyed after it and the backend's process object
    // never outlives the gateway it was pointed at.
    FakeGateway m_gateway;
    // Its database path is usable before start(), which lets seedDatabase() fill the file first.
    // The tests later open the same file beside the running process.
    BackendProcess m_backend;
    QString m_boss; // listed administrator
    QString m_plain; // ordinary user
    QString m_fake; // stored role "admin", not listed
    QString m_keep; // a user whose account the refused requests aim at
    // Looked up after the sign-in in initTestCase(). The data functions write "{keep}" in its
    // place, so the row names do not depend on the id the user was given.
    QString m_keepId;

    // Builds a new client for each call. With the default empty token a request counts as having
    // no credential, which refusals() relies on for its "Missing authorization token" case.
    ApiClient api(const QString &token = {}) const { return ApiClient(m_backend.baseUrl(), token); }
    ApiClient admin() const { return api(m_boss); }

    // Signs in through the development route and returns the session token. A refused sign-in has
    // no "token" in its answer and gives an empty string, so a caller that depends on the session
    // should check for that.
    QString signInDev(const QString &email, const QString &name = {})
    {
        const TestReply reply = api().post(QStringLiteral("/api/v1/auth/dev"), {{"email", email}, {"name", name}});
        return reply.json().value(QStringLiteral("token")).toString();
    }

    // Checks status, code, message and empty details of an error answer. QVERIFY2 and QCOMPARE
    // return from this helper alone: after a mismatch the test is marked as failed, but the
    // calling function goes on with its next line.
    static void expectError(const TestReply &reply, int status, const QString &code, const QString &message)
    {
        QVERIFY2(reply.status == status, reply.body.constData());
        QCOMPARE(reply.errorCode(), code);
        QCOMPARE(reply.errorMessage(), message);
        QCOMPARE(reply.json().value(QStringLiteral("error")).toObject().value(QStringLiteral("details")).toObject(),
            QJsonObject());
    }

    // A missing key gives an undefined value, which toInteger() reads as 0 and toArray() as an
    // empty array. Tests that expect zero or nothing therefore also check the status, the key list
    // or the whole body where the difference matters.
    static QJsonValue field(const TestReply &reply, const char *key) { return reply.json().value(QLatin1String(key)); }

    // Rows of one query over the backend's database file, each row's columns joined by "|".
    QStringList rows(const QString &sql, const QVariantList &values = {}) const
    {
        // Reads the file itself instead of asking the backend, so the tests see what was really
        // stored. storedUserJson() and expectedStatsFromTables() split the rows at "|" again, so
        // the values they select must not contain that character.
        return queryRows(m_backend.databasePath(), sql, values);
    }

    // For queries that yield a single number, such as a COUNT. Any result other than exactly one
    // row gives -1, which cannot be mistaken for a count of zero.
    qint64 number(const QString &sql, const QVariantList &values = {}) const
    {
        const QStringList result = rows(sql, values);
        return result.size() == 1 ? result.first().toLongLong() : -1;
    }

    // Runs one statement over a connection of its own while the backend is running. No transaction
    // is opened, so the change is committed at once and the next request sees it. A failure
    // returns from here, not from the calling test, which is still marked as failed.
    void change(const QString &sql, const QVariantList &values = {}) const
    {
        db::Database database;
        QVERIFY(database.open(m_backend.databasePath()).ok());
        auto statement = database.prepare(sql);
        QVERIFY(statement.ok());
        // SQL parameters are numbered from 1, list positions from 0.
        for (int i = 0; i < values.size(); ++i)
            statement->bind(i + 1, values.at(i));
        QVERIFY(statement->exec().ok());
    }

    // The stored user as the admin answers show it (no quota override, no Google subject).
    QJsonObject storedUserJson(const QString &id) const
    {
        // Builds the expected answer from the row as it is now, so it must be called after the
        // request when the request changes the user. isAdmin follows the stored role here, not the
        // configured list, and administratorDecidedByTheListAlone() shows the two can differ.
        const QStringList row = rows(QStringLiteral("SELECT id, email, name, picture, role, status, created_at, "
                                                    "last_seen_at FROM users WHERE id = ?"),
            {id});
        // An unknown id gives an empty object, which then fails the comparison with the answer
        // instead of reading past the end of a missing row.
        if (row.size() != 1)
            return {};
        const QStringList c = row.first().split(QLatin1Char('|'));
        return {{"id", c[0]}, {"email", c[1]}, {"name", c[2]}, {"picture", c[3]}, {"role", c[4]}, {"status", c[5]},
            {"createdAt", c[6]}, {"lastSeenAt", c[7]}, {"isAdmin", c[4] == QLatin1String("admin")}};
    }

    // Every column of every user and session, to show that a refused request changed nothing.
    QStringList accountState() const
    {
        // last_seen_at is left out of both queries, since a request with a valid token may refresh
        // it and would then look like a change. The fixed ORDER BY makes two snapshots comparable
        // as plain lists.
        return rows(QStringLiteral("SELECT id, email, name, role, status, quota_override FROM users ORDER BY id"))
            + rows(QStringLiteral("SELECT token_hash, user_id, revoked, expires_at FROM sessions ORDER BY 1"));
    }

    // Fills the database before the backend opens it: users, settled usage, conversations, audit
    // entries. It has to migrate first, because no backend has yet created the tables. Usage goes
    // through settle() rather than plain inserts, so that the event rows and the monthly sums
    // agree the way they do in production.
    void seedDatabase()
    {
        db::Database database;
        QVERIFY(database.open(m_backend.databasePath()).ok());
        QVERIFY(migrateDatabase(database).ok());
        for (const SeedUser &user : kSeedUsers) {
            // role and picture are not named here, so the seeded users get whatever the schema
            // gives by default. The patch tests set Pat's role explicitly before relying on it.
            auto insert = database.prepare(
                QStringLiteral("INSERT INTO users (id, email, name, status, quota_override, created_at, last_seen_at) "
                               "VALUES (?, ?, ?, ?, ?, '2025-01-01T00:00:00.000Z', ?)"));
            QVERIFY(insert.ok());
            insert->bind(1, QString::fromLatin1(user.id))
                .bind(2, QString::fromLatin1(user.email))
                .bind(3, QString::fromLatin1(user.name))
                .bind(4, QString::fromLatin1(user.status))
                .bind(5, user.quotaOverride)
                .bind(6, kSeenAt);
            QVERIFY(insert->exec().ok());
        }
        // The same repository class the last test uses to book a late turn. The user rows must
        // already exist at this point, as the events refer to them by id.
        UsageRepository usage(database);
        int request = 0;
        for (const SeedEvent &event : kSeedEvents) {
            // Gives seed-1 to seed-10. The id must be unique, because the update further down uses
            // it to find the event that was just written.
            const QString requestId = QStringLiteral("seed-%1").arg(++request);
            QVERIFY(usage
                        .settle(requestId, QString::fromLatin1(event.userId),
                            event.pastPeriod ? kPastPeriod : currentMonth(), event.input, event.output, false,
                            QString::fromLatin1(event.status), QString::fromLatin1(event.model),
                            QString::fromLatin1(event.provider), 120)
                        .ok());
            // settle() stamps an event with the present moment. Events of the past month are moved
            // back afterwards; otherwise the daily breakdown would show them on today's date and
            // the 30-day error rate would include them.
            if (event.createdAt) {
                auto moved
                    = database.prepare(QStringLiteral("UPDATE usage_events SET created_at = ? WHERE request_id = ?"));
                QVERIFY(moved.ok());
                moved->bind(1, QString::fromLatin1(event.createdAt)).bind(2, requestId);
                QVERIFY(moved->exec().ok());
            }
        }
        // Two conversations for Ann and one for Ben make up the three that stats() expects as
        // total_conversations.
        ConversationRepository conversations(database);
        for (const char *owner : {"u-ann", "u-ann", "u-ben"})
            QVERIFY(conversations.create(QString::fromLatin1(owner), QStringLiteral("Seeded"), {}, {}).ok());

        // Older than every sign-in of the run: 110 entries of one action, three of another, one that only
        // starts like it.
        QVERIFY(database.exec(QStringLiteral("BEGIN")).ok());
        // Built in UTC so that entry 0 reads exactly 2025-01-01T00:00:00.000Z, the text auditLog()
        // compares with. The entries are one second apart, so newest first has just one possible
        // order among them.
        const QDateTime start(QDate(2025, 1, 1), QTime(0, 0), QTimeZone::UTC);
        for (int i = 0; i < 114; ++i) {
            // Entries 0 to 109 are "seeded", 110 to 112 "user_disabled", and 113
            // "user_disabled_bulk". The last shares its beginning with the group before it, so a
            // filter by prefix would wrongly return four entries instead of three.
            const QString action = i < 110 ? QStringLiteral("seeded")
                : i < 113                  ? QStringLiteral("user_disabled")
                                           : QStringLiteral("user_disabled_bulk");
            auto insert = database.prepare(
                QStringLiteral("INSERT INTO audit_log (id, actor_id, actor_email, action, target, details_json, ip, "
                               "created_at) VALUES (?, 'u-ann', 'ann@example.test', ?, 'u-ben', ?, '127.0.0.1', ?)"));
            QVERIFY(insert.ok());
            // The number is padded to three digits, so entry 7 is audit-007. Entry 111 gets a
            // details text that does not parse, for auditLogParameters(); the others carry their
            // own number, such as {"n":0} for the first.
            insert->bind(1, QStringLiteral("audit-%1").arg(i, 3, 10, QLatin1Char('0')))
                .bind(2, action)
                .bind(3, i == 111 ? QStringLiteral("not json") : QStringLiteral(R"({"n":%1})").arg(i))
                .bind(4, timeutil::iso(start.addSecs(i)));
            QVERIFY(insert->exec().ok());
        }
        QVERIFY(database.exec(QStringLiteral("COMMIT")).ok());
    }

    // Active users without usage in the month, in the order the summaries list them after the heavy ones.
    QStringList idleActiveUsers() const
    {
        // Looks for a missing row in usage_monthly, so a user whose requests were all booked in
        // other months counts as idle. While userSummaries() runs this gives boss, cat, fake,
        // keep, pat and plain, in that order.
        return rows(QStringLiteral("SELECT u.id FROM users u WHERE u.status = 'active' AND NOT EXISTS (SELECT 1 FROM "
                                   "usage_monthly m WHERE m.user_id = u.id AND m.period = ?) ORDER BY u.email"),
            {currentMonth()});
    }

    // Recounts the dashboard row by row in C++ from the stored rows, as a second opinion on the
    // backend's SQL. It must be called close to the request it is compared with, as nothing may be
    // booked in between and the 30-day limit moves with the clock.
    QJsonObject expectedStatsFromTables() const
    {
        // Computed from the raw rows here, not with the service's own aggregate statements.
        const QString since = timeutil::iso(QDateTime::currentDateTimeUtc().addDays(-30));
        qint64 activeUsers = 0;
        for (const QString &row : rows(QStringLiteral("SELECT status, last_seen_at FROM users"))) {
            const QStringList c = row.split(QLatin1Char('|'));
            // Both conditions must hold: Dan is disabled, and the other seeded users were last
            // seen too long ago. The times are ISO texts of one format in UTC, so comparing the
            // strings compares the moments. The bool adds 0 or 1.
            activeUsers += c[0] == QLatin1String("active") && c[1] >= since;
        }
        qint64 totalTokens = 0, monthlyTokens = 0, monthlyRequests = 0, recent = 0, recentFailed = 0;
        const QStringList events
            = rows(QStringLiteral("SELECT period, input_tokens, output_tokens, status, created_at FROM usage_events"));
        for (const QString &row : events) {
            const QStringList c = row.split(QLatin1Char('|'));
            // Column order follows the SELECT above: period, input, output, status, time. Changing
            // one means changing the indexes in this loop.
            const qint64 tokens = c[1].toLongLong() + c[2].toLongLong();
            totalTokens += tokens;
            // The month is decided by the period the event was booked under, not by its time.
            if (c[0] == currentMonth()) {
                monthlyTokens += tokens;
                ++monthlyRequests;
            }
            // The error rate looks at the last 30 days by time and ignores the period, so early in
            // a month it also covers events booked under the month before.
            if (c[4] >= since) {
                ++recent;
                // Adds 1 for any status that is not "ok", so statuses added later count as
                // failures without a change here.
                recentFailed += c[3] != QLatin1String("ok");
            }
        }
        // The rate is in hundredths of a percent, in whole numbers with the fraction dropped: one
        // failure in six gives 1 * 10000 / 6 = 1666. Without recent events it is 0, which also
        // avoids a division by zero.
        return {{"total_users", rows(QStringLiteral("SELECT id FROM users")).size()}, {"active_users", activeUsers},
            {"total_tokens", totalTokens}, {"monthly_tokens", monthlyTokens}, {"total_requests", events.size()},
            {"monthly_requests", monthlyRequests},
            {"total_conversations", rows(QStringLiteral("SELECT id FROM conversations")).size()},
            {"error_rate_bps", recent == 0 ? 0 : recentFailed * 10000 / recent}};
    }

private Q_SLOTS:
    // The order is fixed. The seed and the settings must be in place before start(), the sign-ins
    // need the running backend, and the role change and the id lookup need the rows those sign-ins
    // create.
    void initTestCase()
    {
        seedDatabase();
        m_backend.setSetting(QStringLiteral("auth/admin_emails"), kAdminList);
        m_backend.setSetting(QStringLiteral("quota/monthly_user_tokens"), kAllowance);
        // Sends the backend's model requests to the fake gateway, so the chat test decides which
        // tokens, models and providers are reported.
        m_backend.setSetting(QStringLiteral("ambrel/base_url"), m_gateway.baseUrl());
        // On failure the message is the process's own output, the quickest way to see why it did
        // not come up.
        QVERIFY2(m_backend.start(), qPrintable(m_backend.output()));

        // Each first sign-in creates a user seen just now and adds an audit entry. That is where
        // the four active users in stats() and the newest entries in auditLog() come from.
        m_boss = signInDev(QStringLiteral("boss@example.com"), QStringLiteral("Boss"));
        m_plain = signInDev(QStringLiteral("plain@example.com"), QStringLiteral("Plain"));
        m_fake = signInDev(QStringLiteral("fake@example.com"), QStringLiteral("Fake"));
        m_keep = signInDev(QStringLiteral("keep@example.com"), QStringLiteral("Keep"));
        QVERIFY(!m_boss.isEmpty() && !m_plain.isEmpty() && !m_fake.isEmpty() && !m_keep.isEmpty());
        // Written straight to the table, so the account has the stored role while its address is
        // missing from the configured list. It follows the sign-in because the row does not exist
        // before.
        change(QStringLiteral("UPDATE users SET role = 'admin' WHERE email = 'fake@example.com'"));
        // value(0) gives an empty string when there is no row, and the next line catches it. An
        // empty id would turn the "{keep}" paths into different routes.
        m_keepId = rows(QStringLiteral("SELECT id FROM users WHERE email = 'keep@example.com'")).value(0);
        QVERIFY(!m_keepId.isEmpty());
    }

    // Lists the administrator routes, and refusals() tries each with five kinds of credential. A
    // new administrator route needs a row here, or its access check goes untested.
    void refusals_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        const QList<QPair<QByteArray, QString>> routes {
            {"GET", QStringLiteral("/api/v1/admin/stats")},
            {"GET", QStringLiteral("/api/v1/admin/usage/users")},
            {"GET", QStringLiteral("/api/v1/admin/usage/global")},
            {"GET", QStringLiteral("/api/v1/admin/usage/providers")},
            {"GET", QStringLiteral("/api/v1/admin/usage/models")},
            {"GET", QStringLiteral("/api/v1/admin/usage/daily")},
            {"GET", QStringLiteral("/api/v1/admin/audit")},
            {"GET", QStringLiteral("/api/v1/admin/users")},
            {"GET", QStringLiteral("/api/v1/admin/users/{keep}")},
            {"PATCH", QStringLiteral("/api/v1/admin/users/{keep}")},
            {"POST", QStringLiteral("/api/v1/admin/users/{keep}/revoke-sessions")},
        };
        // The row name is built from the unreplaced path, so it stays the same from run to run and
        // can be used to select a single row.
        for (const auto &[method, path] : routes)
            QTest::addRow("%s %s", method.constData(), qPrintable(path)) << method << path;
    }

    // Sends the same request without a token, with the wrong scheme, with an unknown token, as an
    // ordinary user and as a user with just the stored role. A missing or unknown session must
    // give 401, a valid session without the right 403.
    void refusals()
    {
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        path.replace(QStringLiteral("{keep}"), m_keepId);
        // Asks for a change of all three editable fields, so a refused PATCH that still wrote any
        // of them shows up in accountState(). The routes that read are sent the same body.
        const QByteArray body = R"({"quota_override": 1, "role": "admin", "status": "disabled"})";
        const QStringList before = accountState();

        // The plain client has no token at all, so the message must say that one is missing, not
        // that it is invalid.
        expectError(api().send(method, path, body), 401, QStringLiteral("unauthorized"),
            QStringLiteral("Missing authorization token"));
        // Only the Bearer scheme (in any case) names a token.
        expectError(api().send(method, path, body, {{"Authorization", "Basic " + m_boss.toUtf8()}}), 401,
            QStringLiteral("unauthorized"), QStringLiteral("Missing authorization token"));
        // A well-formed Bearer token that matches no session gets a different message from a
        // missing one.
        expectError(api(QStringLiteral("made-up")).send(method, path, body), 401, QStringLiteral("unauthorized"),
            QStringLiteral("Invalid or expired session"));
        // This session is valid, so the answer has to be 403 and not 401: signing in again would
        // not help this user.
        expectError(api(m_plain).send(method, path, body), 403, QStringLiteral("forbidden"),
            QStringLiteral("Admin access required"));
        // The stored role does not make an administrator: only the configured list does.
        expectError(api(m_fake).send(method, path, body), 403, QStringLiteral("forbidden"),
            QStringLiteral("Admin access required"));

        QCOMPARE(accountState(), before);
        // Keep's own token must still work, which shows that neither the refused revocation nor
        // the refused disabling took effect.
        QCOMPARE(api(m_keep).get(QStringLiteral("/api/v1/auth/me")).status, 200);
    }

    // Pairs existing paths with methods they do not serve. DELETE, POST and PUT on a single user
    // matter most, since the same path does accept GET and PATCH.
    void wrongMethods_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::newRow("POST stats") << QByteArray("POST") << QStringLiteral("/api/v1/admin/stats");
        QTest::newRow("DELETE usage users") << QByteArray("DELETE") << QStringLiteral("/api/v1/admin/usage/users");
        QTest::newRow("PUT usage global") << QByteArray("PUT") << QStringLiteral("/api/v1/admin/usage/global");
        QTest::newRow("POST providers") << QByteArray("POST") << QStringLiteral("/api/v1/admin/usage/providers");
        QTest::newRow("POST models") << QByteArray("POST") << QStringLiteral("/api/v1/admin/usage/models");
        QTest::newRow("PATCH daily") << QByteArray("PATCH") << QStringLiteral("/api/v1/admin/usage/daily");
        QTest::newRow("POST audit") << QByteArray("POST") << QStringLiteral("/api/v1/admin/audit");
        QTest::newRow("POST users") << QByteArray("POST") << QStringLiteral("/api/v1/admin/users");
        QTest::newRow("DELETE a user") << QByteArray("DELETE") << QStringLiteral("/api/v1/admin/users/{keep}");
        QTest::newRow("POST a user") << QByteArray("POST") << QStringLiteral("/api/v1/admin/users/{keep}");
        QTest::newRow("PUT a user") << QByteArray("PUT") << QStringLiteral("/api/v1/admin/users/{keep}");
        QTest::newRow("GET revoke-sessions")
            << QByteArray("GET") << QStringLiteral("/api/v1/admin/users/{keep}/revoke-sessions");
    }

    // Checking all three callers fixes the order of the checks. If the credential came first, the
    // ordinary user would get 403 and the caller without a token 401 instead of 405.
    void wrongMethods()
    {
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        path.replace(QStringLiteral("{keep}"), m_keepId);
        const QStringList before = accountState();
        // The method is checked before the credential, for administrators and everybody else alike.
        for (const QString &token : {m_boss, m_plain, QString()})
            expectError(api(token).send(method, path, R"({"status": "disabled"})"), 405,
                QStringLiteral("method_not_allowed"), QStringLiteral("Method not allowed"));
        QCOMPARE(accountState(), before);
    }

    // Compares with literal numbers first, then with a recount from the tables. The literals catch
    // a mistake shared by both ways of counting, but hold only while nobody else has signed in and
    // no chat turn has run, so this test has to stay early.
    void stats()
    {
        const TestReply reply = admin().get(QStringLiteral("/api/v1/admin/stats"));
        QVERIFY2(reply.status == 200, reply.body.constData());
        // keys() returns the names sorted, so the expected list must be in alphabetical order too.
        // It also fails when the answer gains a member.
        QCOMPARE(reply.json().keys(),
            (QStringList {"active_users", "error_rate_bps", "monthly_requests", "monthly_tokens", "total_conversations",
                "total_requests", "total_tokens", "total_users"}));
        // Seeded: 10 events, 6 of them this month with 2930 tokens; 4 in 2025 with 183 tokens. One failure
        // among the six recent events; the past period's events are older than 30 days.
        QCOMPARE(field(reply, "total_tokens").toInteger(), 3113);
        // 2015 input and 915 output tokens. Dan's 20 and the 10 of the turn without a model name
        // are included.
        QCOMPARE(field(reply, "monthly_tokens").toInteger(), 2930);
        QCOMPARE(field(reply, "total_requests").toInteger(), 10);
        QCOMPARE(field(reply, "monthly_requests").toInteger(), 6);
        QCOMPARE(field(reply, "total_conversations").toInteger(), 3);
        // Ben's failed turn among the six recent events: 10000 / 6 without the fraction.
        QCOMPARE(field(reply, "error_rate_bps").toInteger(), 1666);
        // Five seeded users and four signed in; only those signed in were seen in the last 30 days.
        QCOMPARE(field(reply, "total_users").toInteger(), 9);
        // Boss, Plain, Fake and Keep.
        QCOMPARE(field(reply, "active_users").toInteger(), 4);
        QCOMPARE(reply.json(), expectedStatsFromTables());
        // No member may be sent as a fraction. A rate of 1666.67, for instance, would put a point
        // in the body.
        QVERIFY(!reply.body.contains('.'));
    }

    // Rows for the running month leave "period" out of their JSON and set "current", and
    // globalSummary() fills it in. activeUsers counts who has usage in the period, so this month
    // it is 3 with the disabled Dan, while totalUsers is the 8 accounts that are active whatever
    // the period.
    void globalSummary_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QByteArray>("expected");
        QTest::addColumn<bool>("current");
        // "requests" repeats the period's settled requests, like "totalRequests". totalUsers: the active users.
        QTest::newRow("no period: this month")
            << QString() << QByteArray(R"({"inputTokens": 2015, "outputTokens": 915, "requests": 6,
                "activeUsers": 3, "totalUsers": 8, "failures": 1, "totalRequests": 6})")
            << true;
        QTest::newRow("empty period: this month")
            << QStringLiteral("period=") << QByteArray(R"({"inputTokens": 2015, "outputTokens": 915, "requests": 6,
                "activeUsers": 3, "totalUsers": 8, "failures": 1, "totalRequests": 6})")
            << true;
        // 50+20+30+1 input and 50+0+30+2 output tokens, all Ann's. The failure is the turn that
        // ended with "timeout".
        QTest::newRow("past month") << QStringLiteral("period=2025-03")
                                    << QByteArray(R"({"period": "2025-03", "inputTokens": 101, "outputTokens": 82,
                "requests": 4, "activeUsers": 1, "totalUsers": 8, "failures": 1, "totalRequests": 4})")
                                    << false;
        // A month without events is answered with zeros and status 200. totalUsers stays at 8,
        // because it does not depend on the period.
        QTest::newRow("month without usage") << QStringLiteral("period=2024-01")
                                             << QByteArray(R"({"period": "2024-01", "inputTokens": 0,
                "outputTokens": 0, "requests": 0, "activeUsers": 0, "totalUsers": 8, "failures": 0,
                "totalRequests": 0})") << false;
        // A period that is no month is not refused: it is repeated in the answer and simply
        // matches no events.
        QTest::newRow("malformed period") << QStringLiteral("period=last-month")
                                          << QByteArray(R"({"period": "last-month", "inputTokens": 0,
                "outputTokens": 0, "requests": 0, "activeUsers": 0, "totalUsers": 8, "failures": 0,
                "totalRequests": 0})") << false;
        // Decodes to 2025-03' OR '1'='1. The zeros show that the whole text is compared as one
        // period; read as part of the statement, its condition would have matched every month.
        QTest::newRow("quote in the period")
            << QStringLiteral("period=2025-03%27%20OR%20%271%27%3D%271")
            << QByteArray("{\"period\": \"2025-03' OR '1'='1\", \"inputTokens\": 0, \"outputTokens\": 0, "
                          "\"requests\": 0, \"activeUsers\": 0, \"totalUsers\": 8, "
                          "\"failures\": 0, \"totalRequests\": 0}")
            << false;
    }

    // For the row without a query the address ends in a bare "?", which must mean the same as no
    // parameters.
    void globalSummary()
    {
        QFETCH(QString, query);
        QFETCH(QByteArray, expected);
        QFETCH(bool, current);
        const TestReply reply = admin().get(QStringLiteral("/api/v1/admin/usage/global?") + query);
        QVERIFY2(reply.status == 200, reply.body.constData());
        QJsonObject want = jsonOf(expected).toObject();
        // Puts in the month that the answer must name when the request left the period out or
        // empty.
        if (current)
            want.insert(QStringLiteral("period"), currentMonth());
        QCOMPARE(compact(reply.json()), compact(want));
    }

    // The lists are ranked by input plus output tokens. This month alpha from north has 1520, beta
    // from south 1200 and alpha from south 200, so one model served by two providers makes two
    // rows. The turn without model and provider appears in neither list, though its 10 tokens
    // count in the totals.
    void breakdowns_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("models, this month")
            << QStringLiteral("/api/v1/admin/usage/models") << QStringLiteral("models") << QByteArray(R"([
                {"model": "alpha", "provider": "north", "inputTokens": 1210, "outputTokens": 310, "requests": 2},
                {"model": "beta", "provider": "south", "inputTokens": 700, "outputTokens": 500, "requests": 2},
                {"model": "alpha", "provider": "south", "inputTokens": 100, "outputTokens": 100, "requests": 1}])");
        // South joins beta's 700 and 500 tokens with alpha's 100 and 100, which gives 800 and 600
        // over three requests, Ben's failed one included. North leads with 1520 against 1400.
        QTest::newRow("providers, this month")
            << QStringLiteral("/api/v1/admin/usage/providers") << QStringLiteral("providers") << QByteArray(R"([
                {"provider": "north", "inputTokens": 1210, "outputTokens": 310, "requests": 2},
                {"provider": "south", "inputTokens": 800, "outputTokens": 600, "requests": 3}])");
        // Gamma comes first with 120 tokens against 63. Its turn that timed out counts as a
        // request, and its 20 input tokens are added.
        QTest::newRow("models, past month") << QStringLiteral("/api/v1/admin/usage/models?period=2025-03")
                                            << QStringLiteral("models") << QByteArray(R"([
                {"model": "gamma", "provider": "east", "inputTokens": 70, "outputTokens": 50, "requests": 2},
                {"model": "delta", "provider": "west", "inputTokens": 31, "outputTokens": 32, "requests": 2}])");
        QTest::newRow("providers, past month") << QStringLiteral("/api/v1/admin/usage/providers?period=2025-03")
                                               << QStringLiteral("providers") << QByteArray(R"([
                {"provider": "east", "inputTokens": 70, "outputTokens": 50, "requests": 2},
                {"provider": "west", "inputTokens": 31, "outputTokens": 32, "requests": 2}])");
        // UTC days oldest first, failed turns included, days without events absent.
        QTest::newRow("days, past month")
            << QStringLiteral("/api/v1/admin/usage/daily?period=2025-03") << QStringLiteral("daily") << QByteArray(R"([
                {"day": "2025-03-01", "inputTokens": 50, "outputTokens": 50, "requests": 1},
                {"day": "2025-03-02", "inputTokens": 50, "outputTokens": 30, "requests": 2},
                {"day": "2025-03-15", "inputTokens": 1, "outputTokens": 2, "requests": 1}])");
        // Nine rows: a month without events, a month lacking its leading zero, and plain text, for
        // each of the three routes. All must give an empty list, not an error; "2025-3" in
        // particular must not be taken for the seeded "2025-03".
        for (const char *route : {"models", "providers", "daily"}) {
            for (const char *period : {"2024-01", "2025-3", "garbage"})
                QTest::addRow("%s, period %s", route, period)
                    << QStringLiteral("/api/v1/admin/usage/%1?period=%2").arg(route, period)
                    << QString::fromLatin1(route) << QByteArray("[]");
        }
    }

    // The answer must hold the named list and nothing else, and its elements must come in the
    // expected order.
    void breakdowns()
    {
        QFETCH(QString, path);
        QFETCH(QString, key);
        QFETCH(QByteArray, expected);
        const TestReply reply = admin().get(path);
        QVERIFY2(reply.status == 200, reply.body.constData());
        QCOMPARE(reply.json().keys(), QStringList {key});
        QCOMPARE(compact(reply.json().value(key)), compact(jsonOf(expected)));
    }

    void dailyOfThisMonth()
    {
        // Every event of this month was settled during the run's set-up, on today's UTC date.
        const TestReply reply = admin().get(QStringLiteral("/api/v1/admin/usage/daily"));
        QVERIFY2(reply.status == 200, reply.body.constData());
        // Takes today's date at the time of the check, while the events were stamped during
        // set-up, so both have to fall on the same UTC day. The single element also shows that
        // days without events are not filled in.
        const QJsonObject today {{"day", QDateTime::currentDateTimeUtc().date().toString(Qt::ISODate)},
            {"inputTokens", 2015}, {"outputTokens", 915}, {"requests", 6}};
        QCOMPARE(compact(field(reply, "daily")), compact(QJsonArray {today}));
    }

    // Checks the order and content of the per-user listing, then its paging, then a past month. It
    // relies on the eight active users of the set-up, so it has to run before Pat is patched and
    // before further sign-ins.
    void userSummaries()
    {
        // A limit of three takes in both users with usage and the first idle one, so one answer
        // shows where the two groups meet.
        const TestReply top = admin().get(QStringLiteral("/api/v1/admin/usage/users?limit=3"));
        QVERIFY2(top.status == 200, top.body.constData());
        QCOMPARE(top.json().keys(), QStringList {"users"});
        // Heaviest first; the limit of a user without a personal one is the configured allowance.
        const QJsonArray expected = jsonOf(R"([
            {"userId": "u-ann", "email": "ann@example.test", "name": "Ann", "status": "active",
             "inputTokens": 1700, "outputTokens": 800, "requests": 2, "limit": 40000, "quotaOverride": 0},
            {"userId": "u-ben", "email": "ben@example.test", "name": "Ben", "status": "active",
             "inputTokens": 305, "outputTokens": 105, "requests": 3, "limit": 40000, "quotaOverride": 0}])")
                                        .toArray();
        const QJsonArray users = field(top, "users").toArray();
        // Checked before the elements are read by index, since a shorter list would make those
        // reads invalid.
        QCOMPARE(users.size(), 3);
        QCOMPARE(compact(QJsonArray {users[0], users[1]}), compact(expected));
        QCOMPARE(users[2].toObject().value(QStringLiteral("userId")).toString(), idleActiveUsers().value(0));

        // The whole listing: every active user once, the disabled one never, idle users by e-mail.
        const TestReply all = admin().get(QStringLiteral("/api/v1/admin/usage/users"));
        QStringList ids;
        for (const QJsonValue &user : field(all, "users").toArray()) {
            const QJsonObject summary = user.toObject();
            ids << summary.value(QStringLiteral("userId")).toString();
            // Cat has used nothing this month but has an override. The limit must then be 5000 and
            // not the allowance, and zero requests must still give a row.
            if (ids.last() == QLatin1String("u-cat")) {
                QCOMPARE(summary.value(QStringLiteral("limit")).toInteger(), 5000);
                QCOMPARE(summary.value(QStringLiteral("quotaOverride")).toInteger(), 5000);
                QCOMPARE(summary.value(QStringLiteral("requests")).toInteger(), 0);
            }
        }
        // Ann with 2500 tokens, Ben with 410, then the six idle users. Comparing the whole list
        // also shows that nobody appears twice.
        QCOMPARE(ids, (QStringList {"u-ann", "u-ben"} + idleActiveUsers()));
        QVERIFY(!ids.contains(QStringLiteral("u-dan")));

        // Pages of the listing, cut by limit and offset.
        for (int offset = 0; offset < ids.size() + 2; ++offset) {
            // Offsets run from 0 to 9 over eight users, two past the end. Offset 7 must give the
            // one user left and offsets 8 and 9 none, which is also what mid() returns there.
            const TestReply page
                = admin().get(QStringLiteral("/api/v1/admin/usage/users?limit=2&offset=%1").arg(offset));
            QStringList pageIds;
            for (const QJsonValue &user : field(page, "users").toArray())
                pageIds << user.toObject().value(QStringLiteral("userId")).toString();
            QCOMPARE(pageIds, ids.mid(offset, 2));
        }

        // A past month ranks by that month's usage.
        const TestReply past = admin().get(QStringLiteral("/api/v1/admin/usage/users?period=2025-03&limit=1"));
        // Ann is the one user with usage in that month, so with a limit of 1 she has to be the one
        // listed, with 101 input tokens.
        QCOMPARE(field(past, "users").toArray().size(), 1);
        QCOMPARE(field(past, "users").toArray()[0].toObject().value(QStringLiteral("inputTokens")).toInteger(), 101);
    }

    // A missing or empty limit takes the default, but a value that is not a whole number in 32
    // bits counts as 0 and gives an empty list. Unusable offsets also become 0, which there means
    // the start of the list. None of these is answered with an error.
    void userSummaryParameters_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<int>("count");
        // The nine users of the set-up without the disabled Dan.
        const int everyone = 8;
        QTest::newRow("no parameters: default limit 50") << QString() << everyone;
        QTest::newRow("empty limit: the default") << QStringLiteral("limit=") << everyone;
        QTest::newRow("letters: limit 0") << QStringLiteral("limit=ten") << 0;
        QTest::newRow("beyond 32 bits: limit 0") << QStringLiteral("limit=99999999999") << 0;
        QTest::newRow("fraction: limit 0") << QStringLiteral("limit=2.5") << 0;
        QTest::newRow("negative limit: 0") << QStringLiteral("limit=-4") << 0;
        QTest::newRow("negative offset: 0") << QStringLiteral("limit=2&offset=-3") << 2;
        QTest::newRow("letters as offset: 0") << QStringLiteral("limit=2&offset=x") << 2;
        QTest::newRow("offset past the end") << QStringLiteral("offset=8") << 0;
        // Both values are the largest 32-bit integer. Their sum would not fit in 32 bits, yet the
        // answer has to be a plain empty page.
        QTest::newRow("largest limit and offset") << QStringLiteral("limit=2147483647&offset=2147483647") << 0;
        // The period matches no booking, so the eight active users are all idle and are still
        // listed.
        QTest::newRow("malformed period: every active user, idle") << QStringLiteral("period=2025-99") << everyone;
    }

    // Counts the rows of one answer. For a query that starts with a period it also demands zero
    // requests for each user, so the malformed month cannot have fallen back to the current one.
    void userSummaryParameters()
    {
        QFETCH(QString, query);
        QFETCH(int, count);
        const TestReply reply = admin().get(QStringLiteral("/api/v1/admin/usage/users?") + query);
        QVERIFY2(reply.status == 200, reply.body.constData());
        const QJsonArray users = field(reply, "users").toArray();
        QCOMPARE(users.size(), count);
        if (query.startsWith(QLatin1String("period="))) {
            for (const QJsonValue &user : users)
                QCOMPARE(user.toObject().value(QStringLiteral("requests")).toInteger(), 0);
        }
    }

    // Checks the default page of the log, then its very last entry. The count is taken first and
    // used as an offset, so nothing may add an entry between the two.
    void auditLog()
    {
        const qint64 total = number(QStringLiteral("SELECT COUNT(*) FROM audit_log"));
        // More than the 114 seeded entries, so the sign-ins of the set-up have been recorded as
        // well. Both kinds are needed below.
        QVERIFY(total > 114);

        // No parameters: every action, newest first, at most 100.
        const TestReply reply = admin().get(QStringLiteral("/api/v1/admin/audit"));
        QVERIFY2(reply.status == 200, reply.body.constData());
        QCOMPARE(reply.json().keys(), QStringList {"entries"});
        const QJsonArray entries = field(reply, "entries").toArray();
        QCOMPARE(entries.size(), 100);
        // The ISO times sort as text the way they do in time, so a descending sort of the strings
        // gives the expected order. Entries with equal times may come in either order.
        QStringList times;
        for (const QJsonValue &entry : entries)
            times << entry.toObject().value(QStringLiteral("createdAt")).toString();
        QStringList sorted = times;
        std::sort(sorted.begin(), sorted.end(), std::greater<>());
        QCOMPARE(times, sorted);
        // The run's own sign-ins are the newest entries.
        QCOMPARE(entries[0].toObject().value(QStringLiteral("action")).toString(), QStringLiteral("session_created"));

        // The oldest entry, exactly as stored.
        const TestReply last = admin().get(QStringLiteral("/api/v1/admin/audit?limit=5&offset=%1").arg(total - 1));
        // An offset of total - 1 leaves a single entry although five are allowed. Its details must
        // come as a JSON object, not as the stored text.
        QCOMPARE(compact(field(last, "entries")), compact(jsonOf(R"([{"id": "audit-000", "actorId": "u-ann",
            "actorEmail": "ann@example.test", "action": "seeded", "target": "u-ben", "details": {"n": 0},
            "ip": "127.0.0.1", "createdAt": "2025-01-01T00:00:00.000Z"}])")));
    }

    // Filters the log by action. The names are matched whole: neither a beginning, nor "%" (sent
    // as %25), nor a quote may bring in other entries. As the ids were given in time order, newest
    // first means falling numbers.
    void auditLogParameters_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("ids");
        QTest::newRow("exact action, newest first")
            << QStringLiteral("action=user_disabled") << QStringList {"audit-112", "audit-111", "audit-110"};
        QTest::newRow("a prefix matches nothing") << QStringLiteral("action=user_") << QStringList {};
        QTest::newRow("no wildcard") << QStringLiteral("action=user%25") << QStringList {};
        QTest::newRow("the longer action alone")
            << QStringLiteral("action=user_disabled_bulk") << QStringList {"audit-113"};
        // From audit-109 downwards, three are skipped (109, 108, 107) and the next two are
        // returned.
        QTest::newRow("limit and offset")
            << QStringLiteral("action=seeded&limit=2&offset=3") << QStringList {"audit-106", "audit-105"};
        // Here a limit that cannot be read gives one entry, unlike the usage listing, where it
        // gives none.
        QTest::newRow("letters as limit: one entry")
            << QStringLiteral("action=seeded&limit=all") << QStringList {"audit-109"};
        // A limit of 0 is raised to 1 and a negative offset becomes 0, so the answer is the newest
        // entry of that action.
        QTest::newRow("zero limit, negative offset: the newest")
            << QStringLiteral("action=seeded&limit=0&offset=-3") << QStringList {"audit-109"};
        QTest::newRow("quote in the action") << QStringLiteral("action=x%27%20OR%20%27%27%3D%27") << QStringList {};
    }

    // Collects the ids in the order they are listed. Entry 111, whose stored details do not parse,
    // must still be listed instead of failing the whole answer.
    void auditLogParameters()
    {
        QFETCH(QString, query);
        QFETCH(QStringList, ids);
        const TestReply reply = admin().get(QStringLiteral("/api/v1/admin/audit?") + query);
        QVERIFY2(reply.status == 200, reply.body.constData());
        QStringList listed;
        for (const QJsonValue &entry : field(reply, "entries").toArray()) {
            listed << entry.toObject().value(QStringLiteral("id")).toString();
            // A stored details text that is not an object reads as an empty object.
            if (listed.last() == QLatin1String("audit-111"))
                QCOMPARE(entry.toObject().value(QStringLiteral("details")).toObject(), QJsonObject());
        }
        QCOMPARE(listed, ids);
    }

    // The largest page has 500 entries. The first check mostly covers a log shorter than that,
    // where a huge limit returns everything; the second needs a longer log and therefore creates
    // one.
    void auditLimitIsCapped()
    {
        const TestReply reply = admin().get(QStringLiteral("/api/v1/admin/audit?limit=100000"));
        const qint64 total = number(QStringLiteral("SELECT COUNT(*) FROM audit_log"));
        QCOMPARE(field(reply, "entries").toArray().size(), std::min<qint64>(total, 500));
        // Fill the log past the cap, then ask for more than it allows.
        {
            // The inner block ends this connection's use before the next request. One transaction
            // covers the 500 inserts, so they are committed once and not one by one. The fillers
            // are dated 2024, older than anything else in the log.
            db::Database database;
            QVERIFY(database.open(m_backend.databasePath()).ok());
            QVERIFY(database.exec(QStringLiteral("BEGIN")).ok());
            for (int i = 0; i < 500; ++i) {
                auto insert = database.prepare(QStringLiteral(
                    "INSERT INTO audit_log (id, action, created_at) VALUES (?, 'filler', '2024-01-01T00:00:00.000Z')"));
                QVERIFY(insert.ok());
                insert->bind(1, QStringLiteral("filler-%1").arg(i));
                QVERIFY(insert->exec().ok());
            }
            QVERIFY(database.exec(QStringLiteral("COMMIT")).ok());
        }
        // Together with the existing entries there are now more than 500, so a limit of 1000 has
        // to be cut down.
        QCOMPARE(field(admin().get(QStringLiteral("/api/v1/admin/audit?limit=1000")), "entries").toArray().size(), 500);
        // Takes the fillers out again, so later tests meet the log as it was.
        change(QStringLiteral("DELETE FROM audit_log WHERE action = 'filler'"));
    }

    // Breaks the database on purpose, in two ways, while the backend is running. Each time the
    // damage is undone right after the request and before the checks, because a failed check
    // leaves the function at once and would otherwise spoil the tests that follow.
    void serviceFailures()
    {
        // A listing whose statement cannot be prepared answers 500 with the database's error.
        change(QStringLiteral("ALTER TABLE audit_log RENAME TO audit_log_away"));
        const TestReply audit = admin().get(QStringLiteral("/api/v1/admin/audit"));
        // The table gets its name back before the answer is looked at.
        change(QStringLiteral("ALTER TABLE audit_log_away RENAME TO audit_log"));
        QCOMPARE(audit.status, 500);
        QCOMPARE(audit.errorCode(), QStringLiteral("db_prepare_failed"));
        QCOMPARE(audit.json().value(QStringLiteral("error")).toObject().value(QStringLiteral("details")).toObject(),
            QJsonObject());

        // A revocation the database refuses is reported, and the session stays as it was.
        change(QStringLiteral("INSERT INTO sessions (token_hash, user_id, created_at, expires_at, last_seen_at) VALUES "
                              "('cat-session', 'u-cat', '2025-01-01T00:00:00.000Z', '2999-01-01T00:00:00.000Z', "
                              "'2025-01-01T00:00:00.000Z')"));
        // RAISE(ABORT) makes the update fail with this message and undoes it. The condition on the
        // user keeps other sessions, the administrator's among them, out of the trigger's reach.
        change(QStringLiteral("CREATE TRIGGER keep_cat BEFORE UPDATE OF revoked ON sessions WHEN NEW.user_id = "
                              "'u-cat' BEGIN SELECT RAISE(ABORT, 'sessions of u-cat are kept'); END"));
        const TestReply revoke = admin().post(QStringLiteral("/api/v1/admin/users/u-cat/revoke-sessions"));
        change(QStringLiteral("DROP TRIGGER keep_cat"));
        QVERIFY2(revoke.status == 500, revoke.body.constData());
        QCOMPARE(revoke.errorCode(), QStringLiteral("db_exec_failed"));
        QVERIFY(revoke.errorMessage().contains(QStringLiteral("sessions of u-cat are kept")));
        // The session was inserted without a value for "revoked" and must still read 0 after the
        // failed attempt.
        QCOMPARE(
            rows(QStringLiteral("SELECT revoked FROM sessions WHERE token_hash = 'cat-session'")), QStringList {"0"});
        // Removes the session made for this test, which would otherwise stay live until 2999.
        change(QStringLiteral("DELETE FROM sessions WHERE token_hash = 'cat-session'"));
    }

    // Covers search, order and paging of the account list. Unlike the usage listing it includes
    // disabled users, so it has nine rows here, and the test has to run before anybody else signs
    // in.
    void userList()
    {
        // The search text is part of an address. Of the nine users just Ann's contains "ann@".
        const TestReply ann = admin().get(QStringLiteral("/api/v1/admin/users?q=ann@"));
        QVERIFY2(ann.status == 200, ann.body.constData());
        QCOMPARE(ann.json().keys(), QStringList {"users"});
        QCOMPARE(compact(field(ann, "users")), compact(QJsonArray {storedUserJson(QStringLiteral("u-ann"))}));
        // "search" names the same text; "q" wins when both are given.
        QCOMPARE(compact(field(admin().get(QStringLiteral("/api/v1/admin/users?search=ann@")), "users")),
            compact(field(ann, "users")));
        QCOMPARE(compact(field(admin().get(QStringLiteral("/api/v1/admin/users?q=ann@&search=nobody")), "users")),
            compact(field(ann, "users")));

        // Never the quota override, even for a user who has one.
        const TestReply cat = admin().get(QStringLiteral("/api/v1/admin/users?q=%20cat%20"));
        QCOMPARE(field(cat, "users").toArray().size(), 1);
        QCOMPARE(compact(field(cat, "users")), compact(QJsonArray {storedUserJson(QStringLiteral("u-cat"))}));
        QVERIFY(!cat.body.contains("quotaOverride"));

        // Newest activity first: the administrator who is asking was seen last. A use is written once a
        // minute at most, so the administrator's stored last use is made older than that first.
        change(QStringLiteral("UPDATE users SET last_seen_at = '2020-01-01T00:00:00.000Z' WHERE email = "
                              "'boss@example.com'"));
        // The sessions are aged together with the user row, since the last use is written anew
        // only when the stored one is old enough. The request that follows then stamps the
        // administrator as the most recently seen user.
        change(QStringLiteral("UPDATE sessions SET last_seen_at = '2020-01-01T00:00:00.000Z'"));
        QCOMPARE(admin().get(QStringLiteral("/api/v1/admin/stats")).status, 200);
        const TestReply all = admin().get(QStringLiteral("/api/v1/admin/users"));
        const QJsonArray users = field(all, "users").toArray();
        // Counted before the first element is read by index.
        QCOMPARE(users.size(), 9);
        QCOMPARE(users[0].toObject().value(QStringLiteral("email")).toString(), QStringLiteral("boss@example.com"));
        QCOMPARE(users[0].toObject().value(QStringLiteral("isAdmin")).toBool(), true);

        QCOMPARE(field(admin().get(QStringLiteral("/api/v1/admin/users?limit=2")), "users").toArray().size(), 2);
        // A limit that cannot be read gives one row here, as in the audit log.
        QCOMPARE(field(admin().get(QStringLiteral("/api/v1/admin/users?limit=two")), "users").toArray().size(), 1);
        // Skips eight of nine users and so leaves one.
        QCOMPARE(field(admin().get(QStringLiteral("/api/v1/admin/users?offset=8")), "users").toArray().size(), 1);
        QCOMPARE(field(admin().get(QStringLiteral("/api/v1/admin/users?q=nobody")), "users").toArray(), QJsonArray());
    }

    // Fetches one account by its id. Ids are compared exactly: other capitals, or a quote with a
    // condition behind it, name no user and give 404.
    void oneUser()
    {
        const TestReply cat = admin().get(QStringLiteral("/api/v1/admin/users/u-cat"));
        QVERIFY2(cat.status == 200, cat.body.constData());
        QCOMPARE(compact(cat.json()), compact(QJsonObject {{"user", storedUserJson(QStringLiteral("u-cat"))}}));

        for (const QString &id :
            {QStringLiteral("no-such-id"), QStringLiteral("u-cat%27%20OR%20%271%27%3D%271"), QStringLiteral("U-CAT")})
            expectError(admin().get(QStringLiteral("/api/v1/admin/users/") + id), 404, QStringLiteral("user_not_found"),
                QStringLiteral("User not found"));
    }

    // Each row is a request body with the answer, the stored fields and the number of new audit
    // entries it must lead to. The rows do not build on each other, as patchUser() resets Pat
    // before each one.
    void patchUser_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("message");
        // The stored role, status and override afterwards. Each row starts from "user", "active", 1234.
        QTest::addColumn<QString>("after");
        // Audit entries the request adds about the user: one per field changed, none for a refused request.
        QTest::addColumn<int>("audits");

        // What Pat looks like when a request changes nothing, in the column order of the query in
        // patchUser().
        const QString unchanged = QStringLiteral("user|active|1234");
        // A negative override is stored as 0, which means no personal limit. Both fields are
        // written, hence two entries.
        QTest::newRow("negative override and disabled")
            << QByteArray(R"({"quota_override": -5, "status": "disabled"})") << 200 << QString() << QString()
            << QStringLiteral("user|disabled|0") << 2;
        // A refused request changes nothing, whichever member is refused.
        QTest::newRow("override, then a role of the wrong type")
            << QByteArray(R"({"quota_override": 100, "role": 7})") << 400 << QStringLiteral("invalid_request")
            << QStringLiteral("role must be a string") << unchanged << 0;
        // The bad status comes first in the body and the good fields after it. The outcome must
        // not depend on that order: nothing is written unless the whole body is valid.
        QTest::newRow("override and role, then an unknown status")
            << QByteArray(R"({"status": "banned", "role": "admin", "quota_override": 100})") << 400
            << QStringLiteral("invalid_status") << QStringLiteral("Unknown account status") << unchanged << 0;
        QTest::newRow("unknown role") << QByteArray(R"({"role": "owner"})") << 400 << QStringLiteral("invalid_role")
                                      << QStringLiteral("Unknown role") << unchanged << 0;
        // Roles are matched with exact capitals, so "Admin" is as unknown as "owner".
        QTest::newRow("role in other capitals")
            << QByteArray(R"({"role": "Admin"})") << 400 << QStringLiteral("invalid_role")
            << QStringLiteral("Unknown role") << unchanged << 0;
        // Null counts as an unknown status, whereas a number or an object in place of a text is
        // reported as the wrong type, with another code.
        QTest::newRow("null status") << QByteArray(R"({"status": null})") << 400 << QStringLiteral("invalid_status")
                                     << QStringLiteral("Unknown account status") << unchanged << 0;
        QTest::newRow("status as an object")
            << QByteArray(R"({"status": {"value": "disabled"}})") << 400 << QStringLiteral("invalid_request")
            << QStringLiteral("status must be a string") << unchanged << 0;
        QTest::newRow("override as true") << QByteArray(R"({"quota_override": true, "status": "disabled"})") << 400
                                          << QStringLiteral("invalid_request")
                                          << QStringLiteral("quota_override must be a number") << unchanged << 0;
        // Pat is already active, yet two entries are expected: a field named in the request is
        // written and recorded even when its value stays the same.
        QTest::newRow("role and status") << QByteArray(R"({"role": "admin", "status": "active"})") << 200 << QString()
                                         << QString() << QStringLiteral("admin|active|1234") << 2;
        // Text that holds a number is accepted as that number; the row with "lots" shows that
        // other text is refused.
        QTest::newRow("numeric text override") << QByteArray(R"({"quota_override": "250"})") << 200 << QString()
                                               << QString() << QStringLiteral("user|active|250") << 1;
        // Rounded to the nearest whole number, 12.6 to 13, not cut off to 12.
        QTest::newRow("fractional override is rounded") << QByteArray(R"({"quota_override": 12.6})") << 200 << QString()
                                                        << QString() << QStringLiteral("user|active|13") << 1;
        // Null clears the override, so it is a change to 0 with its own entry and not a missing
        // field.
        QTest::newRow("null override is none") << QByteArray(R"({"quota_override": null})") << 200 << QString()
                                               << QString() << QStringLiteral("user|active|0") << 1;
        QTest::newRow("other text override") << QByteArray(R"({"quota_override": "lots"})") << 400
                                             << QStringLiteral("invalid_request")
                                             << QStringLiteral("quota_override must be a number") << unchanged << 0;
        // Far beyond what 64 bits hold, so it becomes the largest signed value,
        // 9223372036854775807, instead of wrapping round.
        QTest::newRow("huge override is held within 64 bits")
            << QByteArray(R"({"quota_override": 1e300})") << 200 << QString() << QString()
            << QStringLiteral("user|active|9223372036854775807") << 1;
        // An object without known fields succeeds, changes nothing and leaves no entry.
        QTest::newRow("nothing to change") << QByteArray("{}") << 200 << QString() << QString() << unchanged << 0;
        QTest::newRow("other keys are ignored") << QByteArray(R"({"name": "Mallory", "email": "x@example.com"})") << 200
                                                << QString() << QString() << unchanged << 0;
        QTest::newRow("array body") << QByteArray(R"([{"status": "disabled"}])") << 400
                                    << QStringLiteral("invalid_request")
                                    << QStringLiteral("Request body must be a JSON object") << unchanged << 0;
        QTest::newRow("empty body") << QByteArray() << 400 << QStringLiteral("invalid_request")
                                    << QStringLiteral("Empty request body") << unchanged << 0;
        // The message ends in ": " because the JSON parser's own words follow it. patchUser()
        // takes that ending as the sign to compare just the beginning.
        QTest::newRow("broken JSON") << QByteArray(R"({"status": "disabled")") << 400
                                     << QStringLiteral("invalid_request") << QStringLiteral("Invalid JSON: ")
                                     << unchanged << 0;
    }

    // Resets Pat, sends the body and then compares four things: the answer, Pat's stored fields,
    // everybody else's rows and the number of audit entries about Pat.
    void patchUser()
    {
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QFETCH(QString, code);
        QFETCH(QString, message);
        QFETCH(QString, after);
        QFETCH(int, audits);
        change(QStringLiteral("UPDATE users SET role = 'user', status = 'active', quota_override = 1234 WHERE id = "
                              "'u-pat'"));
        // Counted anew for each row, as earlier rows have left entries about Pat. The reset above
        // is written straight to the table by the test and adds none.
        const qint64 auditsBefore = number(QStringLiteral("SELECT COUNT(*) FROM audit_log WHERE target = 'u-pat'"));
        const QString othersQuery = QStringLiteral(
            "SELECT id, email, name, role, status, quota_override FROM users WHERE id != 'u-pat' ORDER BY id");
        const QStringList others = rows(othersQuery);

        const TestReply reply = admin().send("PATCH", QStringLiteral("/api/v1/admin/users/u-pat"), body);
        QVERIFY2(reply.status == status, reply.body.constData());
        if (status == 200) {
            // The expected user is read after the request, so the answer must show the new values
            // and not those from before the change.
            QCOMPARE(compact(reply.json()), compact(QJsonObject {{"user", storedUserJson(QStringLiteral("u-pat"))}}));
            QVERIFY(!reply.body.contains("quotaOverride"));
        } else if (message.endsWith(QLatin1String(": "))) {
            // Here the exact text is left open, but the message must be longer than its fixed
            // beginning, so the parser's reason cannot be missing.
            QCOMPARE(reply.errorCode(), code);
            QVERIFY(reply.errorMessage().startsWith(message));
            QVERIFY(reply.errorMessage().size() > message.size());
        } else {
            expectError(reply, status, code, message);
        }
        QCOMPARE(rows(QStringLiteral("SELECT role, status, quota_override FROM users WHERE id = 'u-pat'")),
            QStringList {after});
        // An update that lost its condition on the id would show here, in the other accounts.
        QCOMPARE(rows(othersQuery), others);
        QCOMPARE(
            number(QStringLiteral("SELECT COUNT(*) FROM audit_log WHERE target = 'u-pat'")), auditsBefore + audits);
    }

    // Names the column whose write is refused. The first write, the override, has no row, because
    // nothing would have been written before it that needs undoing.
    void patchFailingPartWay_data()
    {
        QTest::addColumn<QString>("column");
        // The fields are written in the order override, role, status.
        QTest::newRow("second write refused") << QStringLiteral("role");
        QTest::newRow("last write refused") << QStringLiteral("status");
    }

    // A write the database refuses after others have been made undoes them and their audit entries.
    void patchFailingPartWay()
    {
        // Pat is reset first, since the previous row ends with all three changes made.
        QFETCH(QString, column);
        change(QStringLiteral("UPDATE users SET role = 'user', status = 'active', quota_override = 1234 WHERE id = "
                              "'u-pat'"));
        // Ordered by rowid, that is by insertion, because entries of one request can carry the
        // same time.
        const QString auditQuery = QStringLiteral(
            "SELECT action, actor_email, details_json FROM audit_log WHERE target = 'u-pat' ORDER BY rowid");
        const QStringList auditsBefore = rows(auditQuery);
        // All three values differ from the ones just set, so any write that survives the failure
        // is visible.
        const QByteArray body = R"({"quota_override": 100, "role": "admin", "status": "disabled"})";

        // Both %1 are replaced by the column name, so the error text tells which write was
        // refused. The trigger fires just for updates that set this column, so the writes before
        // it go through first.
        change(QStringLiteral("CREATE TRIGGER refuse_pat BEFORE UPDATE OF %1 ON users WHEN NEW.id = 'u-pat' BEGIN "
                              "SELECT RAISE(ABORT, 'u-pat keeps its %1'); END")
                .arg(column));
        const TestReply refused = admin().send("PATCH", QStringLiteral("/api/v1/admin/users/u-pat"), body);
        // Dropped before the checks, which may leave the function early, and needed again for the
        // second request to succeed.
        change(QStringLiteral("DROP TRIGGER refuse_pat"));
        QVERIFY2(refused.status == 500, refused.body.constData());
        QCOMPARE(refused.errorCode(), QStringLiteral("db_exec_failed"));
        QVERIFY2(refused.errorMessage().contains(QStringLiteral("u-pat keeps its ") + column),
            qPrintable(refused.errorMessage()));
        // The override of 100 had already been written when the trigger fired. Finding 1234 again
        // shows that the writes share one transaction.
        QCOMPARE(rows(QStringLiteral("SELECT role, status, quota_override FROM users WHERE id = 'u-pat'")),
            QStringList {QStringLiteral("user|active|1234")});
        QCOMPARE(rows(auditQuery), auditsBefore);

        // Without the trigger the same request makes every change, each with its entry.
        const TestReply accepted = admin().send("PATCH", QStringLiteral("/api/v1/admin/users/u-pat"), body);
        QVERIFY2(accepted.status == 200, accepted.body.constData());
        QCOMPARE(rows(QStringLiteral("SELECT role, status, quota_override FROM users WHERE id = 'u-pat'")),
            QStringList {QStringLiteral("admin|disabled|100")});
        // Skips the entries that existed before, so just those of the accepted request remain.
        const QStringList added = rows(auditQuery).mid(auditsBefore.size());
        // The stored details are compact JSON with sorted keys. The placeholders take raw JSON, so
        // a text value has to bring its own quotes while a number does not.
        const QString details = QStringLiteral(R"({"email":"pat@example.test","new":%1,"old":%2})");
        // The order of the entries shows the order of the writes: override, role, status.
        QCOMPARE(added,
            (QStringList {QStringLiteral("user_quota_changed|boss@example.com|") + details.arg(u"100", u"1234"),
                QStringLiteral("user_role_changed|boss@example.com|") + details.arg(u"\"admin\"", u"\"user\""),
                QStringLiteral("user_status_changed|boss@example.com|")
                    + details.arg(u"\"disabled\"", u"\"active\"")}));
    }

    // The body is valid, so the 404 can come from nothing but the unknown id, and no row may be
    // created for it.
    void patchUnknownUser()
    {
        const QStringList before = accountState();
        const TestReply reply = admin().send("PATCH", QStringLiteral("/api/v1/admin/users/no-such-id"),
            R"({"status": "disabled", "quota_override": 5})");
        expectError(reply, 404, QStringLiteral("user_not_found"), QStringLiteral("User not found"));
        QCOMPARE(accountState(), before);
    }

    // Separates the stored role from the right to use these routes by changing the role both ways.
    // Boss ends as "user" and Plain as "admin"; the tests after this one do not look at those
    // roles.
    void administratorDecidedByTheListAlone()
    {
        const QString bossId = rows(QStringLiteral("SELECT id FROM users WHERE email = 'boss@example.com'")).value(0);
        // Taking the stored role away keeps the listed address an administrator ...
        const TestReply demoted
            = admin().send("PATCH", QStringLiteral("/api/v1/admin/users/") + bossId, R"({"role": "user"})");
        QCOMPARE(demoted.status, 200);
        // The answer reports the stored role and so says false, while the next request shows that
        // access is unaffected.
        QCOMPARE(field(demoted, "user").toObject().value(QStringLiteral("isAdmin")).toBool(), false);
        QCOMPARE(admin().get(QStringLiteral("/api/v1/admin/stats")).status, 200);

        // ... and giving it to an unlisted address makes nobody an administrator.
        const QString plainId = rows(QStringLiteral("SELECT id FROM users WHERE email = 'plain@example.com'")).value(0);
        // The change itself succeeds and is stored, but Plain's session still gets 403 afterwards.
        QCOMPARE(admin().send("PATCH", QStringLiteral("/api/v1/admin/users/") + plainId, R"({"role": "admin"})").status,
            200);
        expectError(api(m_plain).get(QStringLiteral("/api/v1/admin/stats")), 403, QStringLiteral("forbidden"),
            QStringLiteral("Admin access required"));

        // The second listed address, signed in for the first time, is an administrator too.
        const QString ops = signInDev(QStringLiteral("OPS@example.com"));
        // The capitals differ from those in the list this time on the caller's side. This sign-in
        // also creates a tenth user, so tests that expect nine have to come earlier.
        QCOMPARE(api(ops).get(QStringLiteral("/api/v1/admin/stats")).status, 200);
    }

    // Signs one user in twice, has the administrator revoke the sessions, and checks the tokens,
    // the stored rows, the other users' sessions and the audit entry.
    void revokeSessions()
    {
        const QString first = signInDev(QStringLiteral("victim@example.com"));
        const QString second = signInDev(QStringLiteral("victim@example.com"));
        // Two different tokens are needed: if a second sign-in returned the first session, the
        // test could not show that all of a user's sessions are revoked.
        QVERIFY(!first.isEmpty() && !second.isEmpty() && first != second);
        for (const QString &token : {first, second})
            QCOMPARE(api(token).get(QStringLiteral("/api/v1/auth/me")).status, 200);
        const QString victimId
            = rows(QStringLiteral("SELECT id FROM users WHERE email = 'victim@example.com'")).value(0);
        // The state of everybody else's sessions before the revocation, the administrator's own
        // included.
        const QStringList otherSessions = rows(
            QStringLiteral("SELECT token_hash, revoked FROM sessions WHERE user_id != ? ORDER BY 1"), {victimId});
        const qint64 auditEntries = number(QStringLiteral("SELECT COUNT(*) FROM audit_log"));

        // The route takes no input, so a body with an unknown member must make no difference.
        const TestReply reply
            = admin().post(QStringLiteral("/api/v1/admin/users/%1/revoke-sessions").arg(victimId), {{"ignored", true}});
        QVERIFY2(reply.status == 200, reply.body.constData());
        QCOMPARE(compact(reply.json()), compact(QJsonObject {{"success", true}}));

        for (const QString &token : {first, second}) {
            expectError(api(token).get(QStringLiteral("/api/v1/auth/me")), 401, QStringLiteral("unauthorized"),
                QStringLiteral("Invalid or expired session"));
            // The session row is kept and marked, not deleted. The table stores the hash, so the
            // token has to be hashed to find it.
            QCOMPARE(rows(QStringLiteral("SELECT revoked FROM sessions WHERE token_hash = ?"), {sha256Hex(token)}),
                QStringList {"1"});
        }
        QCOMPARE(
            rows(QStringLiteral("SELECT token_hash, revoked FROM sessions WHERE user_id != ? ORDER BY 1"), {victimId}),
            otherSessions);
        // One entry for the revocation, by the administrator, with the sessions that were live before.
        QCOMPARE(number(QStringLiteral("SELECT COUNT(*) FROM audit_log")), auditEntries + 1);
        // Filters by action alone, over the whole log, and expects one row. So the revocation that
        // failed in serviceFailures() must have left no entry either.
        QCOMPARE(rows(QStringLiteral("SELECT actor_email, target, details_json FROM audit_log WHERE action = "
                                     "'sessions_revoked'")),
            QStringList {QStringLiteral("boss@example.com|") + victimId
                + QStringLiteral(R"(|{"keys_revoked":0,"new":{"live_sessions":0},"old":{"live_sessions":2}})")});
        QCOMPARE(admin().get(QStringLiteral("/api/v1/admin/stats")).status, 200);

        // Signing in again gives a new, working session.
        QCOMPARE(
            api(signInDev(QStringLiteral("victim@example.com"))).get(QStringLiteral("/api/v1/auth/me")).status, 200);

        // Nothing to revoke is no error.
        for (const QString &id : {QStringLiteral("u-ann"), QStringLiteral("no-such-id")}) {
            // Ann has never signed in and the other id does not exist. Both give plain success, so
            // a revocation can be repeated, but the answer does not tell whether the user exists.
            const TestReply none
                = admin().send("POST", QStringLiteral("/api/v1/admin/users/%1/revoke-sessions").arg(id));
            QCOMPARE(none.status, 200);
            QCOMPARE(none.json(), QJsonObject({{"success", true}}));
        }
    }

    // Follows real chat turns from the gateway's reported tokens into the administrator's figures.
    // It compares mostly by growth, but the rankings are literal and need the seeded usage of this
    // month to be untouched.
    void chatTurnsReachTheDashboard()
    {
        // Signed in before the first figures are taken, so that total_users does not grow while
        // the test measures.
        const QString chatter = signInDev(QStringLiteral("chatter@example.com"), QStringLiteral("Chatter"));
        const QString chatterId
            = rows(QStringLiteral("SELECT id FROM users WHERE email = 'chatter@example.com'")).value(0);
        const auto get = [this](const char *path) { return admin().get(QLatin1String(path)).json(); };
        const QJsonObject statsBefore = get("/api/v1/admin/stats");
        const QJsonArray modelsBefore = get("/api/v1/admin/usage/models").value(QStringLiteral("models")).toArray();
        const QJsonObject globalBefore = get("/api/v1/admin/usage/global");

        // Three answered turns, whole and streamed, over two models and two providers; then one the gateway
        // refuses, which books nothing but leaves its new conversation.
        m_gateway.push(GatewayReply::whole(
            completion(QStringLiteral("Hello"), 120, 30, QStringLiteral("omega-large"), QStringLiteral("acme"))));
        const TestReply first = api(chatter).post(QStringLiteral("/api/v1/chat"), {{"content", "Hi"}});
        QVERIFY2(first.status == 200, first.body.constData());
        // At this moment the user has exactly one conversation, so no ordering is needed. It is
        // read now because the next turn starts another.
        const QString conversation
            = rows(QStringLiteral("SELECT id FROM conversations WHERE user_id = ?"), {chatterId}).value(0);
        QVERIFY(!conversation.isEmpty());

        // 200 input and 50 output tokens, reported at the end of a streamed answer and not with a
        // whole one, must be booked in the same way.
        m_gateway.push(GatewayReply::stream({QStringLiteral("A"), QStringLiteral("B")}, 200, 50,
            QStringLiteral("omega-small"), QStringLiteral("zenith")));
        // No conversation is named, so this turn opens a second one. The "done" event shows that
        // the stream was read to its end.
        const TestReply streamed = api(chatter).send("POST", QStringLiteral("/api/v1/chat/stream"),
            R"({"content": "Tell me more"})", {{"Content-Type", "application/json"}});
        QVERIFY2(streamed.status == 200 && streamed.body.contains(R"("type":"done")"), streamed.body.constData());

        m_gateway.push(GatewayReply::whole(
            completion(QStringLiteral("Again"), 10, 5, QStringLiteral("omega-large"), QStringLiteral("zenith"))));
        // Continues the first conversation, so it adds a request but no conversation.
        QCOMPARE(
            api(chatter)
                .post(QStringLiteral("/api/v1/chat"), {{"content", "Once more"}, {"conversation_id", conversation}})
                .status,
            200);

        // The gateway refuses the backend's own credential. The user's session is fine, so the
        // user gets a 500 and not a 401.
        m_gateway.push(GatewayReply::whole(401, "no key"));
        QCOMPARE(api(chatter).post(QStringLiteral("/api/v1/chat"), {{"content", "Refused"}}).status, 500);
        // One gateway request per turn: the refused one was not tried again.
        QCOMPARE(m_gateway.requests().size(), 4);
        // Each turn's reserved tokens must be gone, by settlement for the three answered turns and
        // by release for the refused one; a leftover would go on counting as reserved.
        QCOMPARE(number(QStringLiteral("SELECT COUNT(*) FROM usage_reservations")), 0);

        const QJsonObject statsAfter = get("/api/v1/admin/stats");
        // Growth of one figure between the two snapshots, which keeps the checks independent of
        // what earlier tests have added.
        const auto grew = [&](const char *key) {
            return statsAfter.value(QLatin1String(key)).toInteger() - statsBefore.value(QLatin1String(key)).toInteger();
        };
        // 120+30 for the first turn, 200+50 for the streamed one and 10+5 for the third. The
        // refused turn adds nothing.
        QCOMPARE(grew("total_tokens"), 415);
        QCOMPARE(grew("monthly_tokens"), 415);
        QCOMPARE(grew("total_requests"), 3);
        QCOMPARE(grew("monthly_requests"), 3);
        // From the first, the streamed and the refused turn; the third went on in an existing
        // conversation.
        QCOMPARE(grew("total_conversations"), 3);
        QCOMPARE(grew("total_users"), 0);
        QCOMPARE(statsAfter, expectedStatsFromTables());

        const QJsonObject globalAfter = get("/api/v1/admin/usage/global");
        QCOMPARE(globalAfter.value(QStringLiteral("totalRequests")).toInteger(),
            globalBefore.value(QStringLiteral("totalRequests")).toInteger() + 3);
        QCOMPARE(globalAfter.value(QStringLiteral("requests")), globalAfter.value(QStringLiteral("totalRequests")));
        // The refused turn was not settled, so it does not count as a failure here.
        QCOMPARE(globalAfter.value(QStringLiteral("failures")), globalBefore.value(QStringLiteral("failures")));
        QCOMPARE(globalAfter.value(QStringLiteral("activeUsers")).toInteger(),
            globalBefore.value(QStringLiteral("activeUsers")).toInteger() + 1);

        // The models and providers the gateway reported, ranked among the seeded ones.
        const QJsonArray models = get("/api/v1/admin/usage/models").value(QStringLiteral("models")).toArray();
        // Ranked by the sum of both token counts: 1520, 1200, 250, 200, 150, 15. omega-large
        // appears twice because two providers served it.
        QCOMPARE(compact(models), compact(jsonOf(R"([
            {"model": "alpha", "provider": "north", "inputTokens": 1210, "outputTokens": 310, "requests": 2},
            {"model": "beta", "provider": "south", "inputTokens": 700, "outputTokens": 500, "requests": 2},
            {"model": "omega-small", "provider": "zenith", "inputTokens": 200, "outputTokens": 50, "requests": 1},
            {"model": "alpha", "provider": "south", "inputTokens": 100, "outputTokens": 100, "requests": 1},
            {"model": "omega-large", "provider": "acme", "inputTokens": 120, "outputTokens": 30, "requests": 1},
            {"model": "omega-large", "provider": "zenith", "inputTokens": 10, "outputTokens": 5, "requests": 1}])")));
        QCOMPARE(models.size(), modelsBefore.size() + 3);
        const QJsonArray providers = get("/api/v1/admin/usage/providers").value(QStringLiteral("providers")).toArray();
        // Zenith joins the streamed turn with the third one, 200+10 input and 50+5 output, across
        // two models.
        QCOMPARE(compact(providers), compact(jsonOf(R"([
            {"provider": "north", "inputTokens": 1210, "outputTokens": 310, "requests": 2},
            {"provider": "south", "inputTokens": 800, "outputTokens": 600, "requests": 3},
            {"provider": "zenith", "inputTokens": 210, "outputTokens": 55, "requests": 2},
            {"provider": "acme", "inputTokens": 120, "outputTokens": 30, "requests": 1}])")));

        // The chatter ranks by the month's tokens, with the configured allowance as the limit.
        const QJsonArray users = get("/api/v1/admin/usage/users?limit=3").value(QStringLiteral("users")).toArray();
        QCOMPARE(users.size(), 3);
        // 415 tokens put the chatter behind Ann's 2500 and just ahead of Ben's 410.
        QCOMPARE(users[1].toObject().value(QStringLiteral("userId")).toString(), chatterId);
        QCOMPARE(compact(users[1].toObject()),
            compact(QJsonObject {{"userId", chatterId}, {"email", "chatter@example.com"}, {"name", "Chatter"},
                {"status", "active"}, {"inputTokens", 330}, {"outputTokens", 85}, {"requests", 3},
                {"limit", kAllowance}, {"quotaOverride", 0}}));

        const QJsonArray daily = get("/api/v1/admin/usage/daily").value(QStringLiteral("daily")).toArray();
        QCOMPARE(daily.size(), 1);
        // The six seeded requests and the three answered turns, all on one UTC day.
        QCOMPARE(daily[0].toObject().value(QStringLiteral("requests")).toInteger(), 9);
        QCOMPARE(daily[0].toObject().value(QStringLiteral("inputTokens")).toInteger(), 2015 + 330);
    }

    // Runs last and builds on what the tests before it have left. It changes accounts and books
    // directly in the tables, then checks that the dashboard, the month's summary and the per-user
    // listing still agree with them.
    void dashboardAgreesWithTablesAfterMixedWorkload()
    {
        // More of everything: a user disabled, one seen long ago, a late failed turn, a conversation.
        change(QStringLiteral("UPDATE users SET status = 'disabled' WHERE id = 'u-ben'"));
        // Keep's last use now lies outside the 30 days, so an account that is still active drops
        // out of active_users.
        change(QStringLiteral("UPDATE users SET last_seen_at = '2020-01-01T00:00:00.000Z' WHERE email = "
                              "'keep@example.com'"));
        {
            db::Database database;
            QVERIFY(database.open(m_backend.databasePath()).ok());
            // Booked with an empty period, which must end up in the running month for the
            // comparisons below to hold. Its status is a third kind of failure besides the seeded
            // "error" and "timeout".
            QVERIFY(UsageRepository(database)
                        .settle(QStringLiteral("late-1"), QStringLiteral("u-cat"), QString(), 7, 3, true,
                            QStringLiteral("gateway_error"), QStringLiteral("beta"), QStringLiteral("south"), 10)
                        .ok());
            QVERIFY(
                ConversationRepository(database).create(QStringLiteral("u-cat"), QStringLiteral("Late"), {}, {}).ok());
        }
        const TestReply stats = admin().get(QStringLiteral("/api/v1/admin/stats"));
        QVERIFY2(stats.status == 200, stats.body.constData());
        QCOMPARE(stats.json(), expectedStatsFromTables());
        // The ten are the six seeded events of this month, the three answered chat turns and the
        // late one; Ben's failed turn and the late one make 2 * 10000 / 10 = 2000. The chat test
        // must therefore have run before.
        QCOMPARE(field(stats, "error_rate_bps").toInteger(), 2000); // 2 failed of 10 recent events

        // The month's summary agrees with the same books.
        const TestReply global = admin().get(QStringLiteral("/api/v1/admin/usage/global"));
        QCOMPARE(field(global, "totalRequests").toInteger(), field(stats, "monthly_requests").toInteger());
        // Two separate ways to the same total: the summary by period and the dashboard's monthly
        // figure.
        QCOMPARE(field(global, "inputTokens").toInteger() + field(global, "outputTokens").toInteger(),
            field(stats, "monthly_tokens").toInteger());
        QCOMPARE(field(global, "failures").toInteger(), 2);
        // Counted from the table instead of written as a number, because the earlier tests have
        // added users and disabled some.
        QCOMPARE(field(global, "totalUsers").toInteger(),
            number(QStringLiteral("SELECT COUNT(*) FROM users WHERE status = 'active'")));
        // The disabled user leaves the per-user summaries but not the totals.
        const TestReply users = admin().get(QStringLiteral("/api/v1/admin/usage/users"));
        // Adds up the listing without any paging parameters, so the active users have to fit
        // within its default limit of 50 for the sum to be complete.
        qint64 summed = 0;
        for (const QJsonValue &user : field(users, "users").toArray()) {
            QVERIFY(user.toObject().value(QStringLiteral("userId")).toString() != QLatin1String("u-ben"));
            summed += user.toObject().value(QStringLiteral("inputTokens")).toInteger()
                + user.toObject().value(QStringLiteral("outputTokens")).toInteger();
        }
        // The join leaves out disabled users, as the listing does. Ben's 410 and Dan's 20 tokens
        // are therefore in neither sum, although the month's totals above still include them.
        QCOMPARE(summed,
            number(QStringLiteral("SELECT SUM(m.input_tokens + m.output_tokens) FROM usage_monthly m JOIN users u ON "
                                  "u.id = m.user_id WHERE u.status = 'active' AND m.period = ?"),
                {currentMonth()}));
    }
};

// Creates an application object without a GUI, enough for running the backend process and for
// network requests. The class is declared in a source file, so the meta-object code generated for
// it has to be included after it.
QTEST_GUILESS_MAIN(AdminApiTest)
#include "tst_adminapi.moc"
