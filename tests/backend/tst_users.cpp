// Users, sessions and audit entries in a real SQLite file: normalisation, upserts, clamping and expiry.
#include "Models.h"
#include "db/Database.h"
#include "db/Migrations.h"
#include "repositories/UserRepository.h"
#include "util/Time.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace zinth;

// Runs the user, session and audit repositories against a real SQLite file and checks what ends up
// stored. Qt Test calls init before and cleanup after every test function and every data row, so
// each run starts from a freshly migrated database with no users. Tests call the repositories,
// then read the result back through them or with raw SQL. The run and scalar helpers supply that
// SQL, which also sets up states such as old timestamps, malformed JSON and refusing triggers.
// Functions ending in _data supply the rows that their namesake reads with QFETCH.
class UsersTest : public QObject {
    Q_OBJECT

private:
    // Lives as long as the test object, so every test reuses the same path. That is why init and
    // cleanup must remove the database files themselves.
    QTemporaryDir m_dir;
    // Replaced by init and dropped by cleanup. Tests keep their repositories as locals, so those
    // are gone before the database they were built on.
    std::unique_ptr<db::Database> m_db;

    // Valid only between init and cleanup; outside that span the pointer is null.
    db::Database &database() { return *m_db; }

    // One text value of a single-row query.
    QString scalar(const QString &sql, const QVariantList &values = {})
    {
        // Failures come back as marker text instead of stopping the test, so a caller's QCOMPARE
        // fails and prints the reason.
        auto prepared = m_db->prepare(sql);
        if (!prepared)
            return QStringLiteral("<prepare failed: %1>").arg(prepared.error().message);
        // SQL parameters are numbered from 1 and the list from 0, so values.at(0) fills the first
        // question mark.
        for (int i = 0; i < values.size(); ++i)
            prepared->bind(i + 1, values.at(i));
        // Reads the first column of the first row only; any further rows are ignored.
        return prepared->step() ? prepared->text(0) : QStringLiteral("<no row>");
    }

    // Executes a statement that returns no rows. A failed check leaves only this helper: the test
    // is marked as failed, but its caller carries on with the next line.
    void run(const QString &sql, const QVariantList &values = {})
    {
        auto prepared = m_db->prepare(sql);
        QVERIFY2(prepared.ok(), qPrintable(prepared.error().message));
        for (int i = 0; i < values.size(); ++i)
            prepared->bind(i + 1, values.at(i));
        QVERIFY(prepared->exec().ok());
    }

    // Creates or updates an account through upsertDev and hands back the stored user. On failure
    // it logs the error and returns a default-constructed User, so the failure shows up in the
    // caller's own checks.
    User devUser(const QString &email, const QString &name = QStringLiteral("Someone"))
    {
        const Result<User> user = UserRepository(database()).upsertDev(email, name);
        if (!user)
            qWarning() << user.error().code << user.error().message;
        return user.ok() ? user.value() : User();
    }

    // Current UTC time shifted by ms, as text. Negative values lie in the past: 86400000 is a day
    // ahead, -1 has already gone by.
    static QString isoOffsetMs(qint64 ms) { return timeutil::iso(QDateTime::currentDateTimeUtc().addMSecs(ms)); }

private Q_SLOTS:
    void init()
    {
        QVERIFY(m_dir.isValid());
        m_db = std::make_unique<db::Database>();
        // The result is ignored because normally there is nothing to remove. Removal must come
        // before open, or old rows would carry over into this test.
        QFile::remove(m_dir.filePath(QStringLiteral("users.db")));
        QVERIFY(m_db->open(m_dir.filePath(QStringLiteral("users.db"))).ok());
        // Creates the tables, so it has to succeed before any repository is used.
        QVERIFY(migrateDatabase(*m_db).ok());
    }

    void cleanup()
    {
        // The database object goes first, because some platforms refuse to delete a file that is
        // still open.
        m_db.reset();
        // The empty suffix names the main file. The other two are SQLite's write-ahead log and its
        // shared-memory index, which must not stay beside a new database of the same name.
        for (const QString &suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")})
            QFile::remove(m_dir.filePath(QStringLiteral("users.db") + suffix));
    }

    void emailIsStoredAndFoundNormalised()
    {
        UserRepository users(database());
        // Mixed case, leading spaces and a trailing tab all have to disappear before the address
        // is stored.
        const User created = devUser(QStringLiteral("  Ann.Lee@Example.COM \t"), QStringLiteral("Ann"));
        QCOMPARE(created.email, QStringLiteral("ann.lee@example.com"));
        // 36 characters is the length of a UUID written with hyphens and without braces.
        QCOMPARE(created.id.size(), 36);
        // A new account gets the same instant for both times, so comparing them for equality is
        // exact.
        QCOMPARE(created.createdAt, created.lastSeenAt);
        // Date 10, T 1, time with milliseconds 12 and Z 1 make 24. The fixed width lets timestamps
        // be compared as plain text in the order of time, which later checks rely on.
        QCOMPARE(created.createdAt.size(), 24);

        // The lookup normalises its argument as well; this spelling differs from the stored one in
        // both case and spaces.
        const Result<User> found = users.findByEmail(QStringLiteral(" ANN.lee@example.com "));
        QVERIFY(found.ok());
        QCOMPARE(found->id, created.id);
        QCOMPARE(users.findById(created.id)->email, QStringLiteral("ann.lee@example.com"));
    }

    void missingUser_data()
    {
        QTest::addColumn<bool>("byId");
        QTest::addColumn<QString>("key");
        QTest::newRow("unknown id") << true << "00000000-0000-4000-8000-000000000000";
        QTest::newRow("unknown email") << false << "nobody@example.com";
        QTest::newRow("empty email") << false << "";
        // The text must be bound as a value. Spliced into the SQL, its OR would be true for every
        // row and the lookup would find the existing user.
        QTest::newRow("quote in email") << false << "x' OR '1'='1";
    }

    void missingUser()
    {
        QFETCH(bool, byId);
        QFETCH(QString, key);
        // One account has to exist, otherwise a lookup that matches too much would still find
        // nothing and pass.
        devUser(QStringLiteral("someone@example.com"));
        UserRepository users(database());
        // Both lookups must report a missing user with the same code and message.
        const Result<User> user = byId ? users.findById(key) : users.findByEmail(key);
        QVERIFY(!user.ok());
        QCOMPARE(user.error().code, QStringLiteral("user_not_found"));
        QCOMPARE(user.error().message, QStringLiteral("User not found"));
        QVERIFY(user.error().details.isEmpty());
    }

    // Signs in three times with one address: the first call creates the row, the second passes no
    // name or picture, and the third changes both.
    void googleUpsertCreatesThenRefreshes()
    {
        UserRepository users(database());
        const Result<User> first = users.upsertGoogle(QStringLiteral("sub-1"), QStringLiteral(" Gina@Example.com"),
            QStringLiteral("Gina"), QStringLiteral("https://pics/1.png"));
        QVERIFY(first.ok());
        QCOMPARE(first->email, QStringLiteral("gina@example.com"));
        QCOMPARE(first->googleSub, QStringLiteral("sub-1"));
        QCOMPARE(first->role, QStringLiteral("user"));
        QCOMPARE(first->status, QStringLiteral("active"));

        // Role, status, quota override and creation time belong to the account, not to the sign-in.
        QVERIFY(users.setRole(first->id, QStringLiteral("admin")).ok());
        QVERIFY(users.setStatus(first->id, QStringLiteral("disabled")).ok());
        QVERIFY(users.setQuotaOverride(first->id, 777).ok());
        // Moves the last visit far back, so that a refresh is visible even when two sign-ins fall
        // within the same millisecond.
        run(QStringLiteral("UPDATE users SET last_seen_at = '2000-01-01T00:00:00.000Z'"));

        // A stored Google subject stays: the address is never handed to another Google account.
        const Result<User> emptyName
            = users.upsertGoogle(QStringLiteral("sub-2"), QStringLiteral("gina@example.com"), QString(), QString());
        QVERIFY(emptyName.ok());
        QCOMPARE(emptyName->id, first->id);
        QCOMPARE(emptyName->googleSub, QStringLiteral("sub-1"));
        // Empty name and picture arguments leave the stored values alone.
        QCOMPARE(emptyName->name, QStringLiteral("Gina"));
        QCOMPARE(emptyName->picture, QStringLiteral("https://pics/1.png"));
        QCOMPARE(emptyName->role, QStringLiteral("admin"));
        QCOMPARE(emptyName->status, QStringLiteral("disabled"));
        QCOMPARE(emptyName->quotaOverride, 777);
        QCOMPARE(emptyName->createdAt, first->createdAt);
        QVERIFY(emptyName->lastSeenAt > QStringLiteral("2000-01-01T00:00:00.000Z"));

        const Result<User> newPicture = users.upsertGoogle(QStringLiteral("sub-1"), QStringLiteral("gina@example.com"),
            QStringLiteral("  "), QStringLiteral("https://pics/2.png"));
        QCOMPARE(newPicture->name, QStringLiteral("  ")); // only the empty text keeps the old name
        QCOMPARE(newPicture->picture, QStringLiteral("https://pics/2.png"));
        // Three upserts, one of them with another subject, still amount to a single row.
        QCOMPARE(users.count(), 1);
    }

    void devUpsertNamesAndRenames()
    {
        UserRepository users(database());
        // An empty name is replaced by a fixed default.
        const Result<User> unnamed = users.upsertDev(QStringLiteral("dev@example.com"), QString());
        QCOMPARE(unnamed->name, QStringLiteral("Development User"));
        QVERIFY(unnamed->googleSub.isEmpty());
        // An empty googleSub could stand for NULL or for empty text; typeof tells them apart. No
        // WHERE is needed while the table holds one row.
        QCOMPARE(scalar(QStringLiteral("SELECT typeof(google_sub) FROM users")), QStringLiteral("null"));

        const Result<User> bob = users.upsertDev(QStringLiteral("DEV@example.com"), QStringLiteral("Bob"));
        QCOMPARE(bob->id, unnamed->id);
        QCOMPARE(bob->name, QStringLiteral("Bob"));

        // Unlike upsertGoogle, an empty name does not keep the old one here: Bob goes back to the
        // default.
        const Result<User> again = users.upsertDev(QStringLiteral("dev@example.com"), QString());
        QCOMPARE(again->name, QStringLiteral("Development User"));

        // A Google account keeps its subject and picture through a development sign-in.
        users.upsertGoogle(QStringLiteral("sub-g"), QStringLiteral("g@example.com"), QStringLiteral("G"),
            QStringLiteral("https://pics/g.png"));
        const Result<User> g = users.upsertDev(QStringLiteral("g@example.com"), QStringLiteral("Gee"));
        QCOMPARE(g->name, QStringLiteral("Gee"));
        QCOMPARE(g->googleSub, QStringLiteral("sub-g"));
        QCOMPARE(g->picture, QStringLiteral("https://pics/g.png"));
    }

    void profileAndSeen()
    {
        UserRepository users(database());
        const User user = devUser(QStringLiteral("p@example.com"));
        QVERIFY(users.updateProfile(user.id, QStringLiteral("New Name"), QStringLiteral("https://p.png")).ok());
        // With an old time in place, the later comparison can only pass if markSeen wrote a new
        // one.
        run(QStringLiteral("UPDATE users SET last_seen_at = '2000-01-01T00:00:00.000Z'"));
        QVERIFY(users.markSeen(user.id).ok());
        const Result<User> after = users.findById(user.id);
        QCOMPARE(after->name, QStringLiteral("New Name"));
        QCOMPARE(after->picture, QStringLiteral("https://p.png"));
        QVERIFY(after->lastSeenAt > QStringLiteral("2000-01-01T00:00:00.000Z"));
        // An id that matches nothing is no failure.
        QVERIFY(users.markSeen(QStringLiteral("no-such-id")).ok());
    }

    // An empty errorCode marks a value that must be accepted; otherwise it is the code expected
    // from the refusal.
    void roleAndStatus_data()
    {
        QTest::addColumn<bool>("isRole");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("errorCode");
        QTest::newRow("role admin") << true << "admin"
                                    << "";
        // A new account already has this role, so the row also checks that writing an unchanged
        // value succeeds.
        QTest::newRow("role user") << true << "user"
                                   << "";
        // Names are matched with regard to case, so only the lower-case spelling is accepted.
        QTest::newRow("role Admin") << true << "Admin"
                                    << "invalid_role";
        QTest::newRow("role empty") << true << ""
                                    << "invalid_role";
        QTest::newRow("status disabled") << false << "disabled"
                                         << "";
        QTest::newRow("status active") << false << "active"
                                       << "";
        QTest::newRow("status banned") << false << "banned"
                                       << "invalid_status";
        QTest::newRow("status Active") << false << "Active"
                                       << "invalid_status";
    }

    void roleAndStatus()
    {
        QFETCH(bool, isRole);
        QFETCH(QString, value);
        QFETCH(QString, errorCode);
        UserRepository users(database());
        const User user = devUser(QStringLiteral("r@example.com"));
        const Result<void> changed = isRole ? users.setRole(user.id, value) : users.setStatus(user.id, value);
        // Read back after the call, so that the stored value is checked and not just the returned
        // result.
        const Result<User> after = users.findById(user.id);
        const QString stored = isRole ? after->role : after->status;
        if (errorCode.isEmpty()) {
            QVERIFY(changed.ok());
            QCOMPARE(stored, value);
        } else {
            QVERIFY(!changed.ok());
            QCOMPARE(changed.error().code, errorCode);
            QCOMPARE(changed.error().message,
                isRole ? QStringLiteral("Unknown role") : QStringLiteral("Unknown account status"));
            // A refused value must leave the defaults of a new account in place.
            QCOMPARE(stored, isRole ? QStringLiteral("user") : QStringLiteral("active"));
        }
    }

    void quotaOverride_data()
    {
        QTest::addColumn<qint64>("tokens");
        QTest::addColumn<qint64>("stored");
        // Negative amounts are raised to 0 instead of being refused.
        QTest::newRow("negative") << qint64(-5) << qint64(0);
        QTest::newRow("zero") << qint64(0) << qint64(0);
        QTest::newRow("limit") << qint64(500000) << qint64(500000);
        // Squeezed into 32 bits this would come back as 1410065408, so the row proves that the
        // full width survives binding, storage and reading.
        QTest::newRow("beyond 32 bits") << qint64(10000000000) << qint64(10000000000);
    }

    void quotaOverride()
    {
        QFETCH(qint64, tokens);
        QFETCH(qint64, stored);
        UserRepository users(database());
        const User user = devUser(QStringLiteral("q@example.com"));
        // Starts from a value that no row expects, so a second call that wrote nothing would be
        // noticed.
        QVERIFY(users.setQuotaOverride(user.id, 123).ok());
        QVERIFY(users.setQuotaOverride(user.id, tokens).ok());
        QCOMPARE(users.findById(user.id)->quotaOverride, stored);
    }

    void counts()
    {
        UserRepository users(database());
        QCOMPARE(users.count(), 0);
        const User recent = devUser(QStringLiteral("a@example.com"));
        const User old = devUser(QStringLiteral("b@example.com"));
        const User disabled = devUser(QStringLiteral("c@example.com"));
        // Only this account is moved into the past; the other two keep the present time from their
        // creation.
        run(QStringLiteral("UPDATE users SET last_seen_at = '2020-01-01T00:00:00.000Z' WHERE id = ?"), {old.id});
        QVERIFY(users.setStatus(disabled.id, QStringLiteral("disabled")).ok());
        QCOMPARE(users.count(), 3);
        // Of three accounts, b was seen too early and c is disabled, which leaves a.
        QCOMPARE(users.countActiveSince(QStringLiteral("2024-01-01T00:00:00.000Z")), 1);
        // The earlier bound takes in b as well. The disabled account stays out although it was
        // seen just now.
        QCOMPARE(users.countActiveSince(QStringLiteral("2019-01-01T00:00:00.000Z")), 2);
        // The bound is inclusive.
        QCOMPARE(users.countActiveSince(QStringLiteral("2020-01-01T00:00:00.000Z")), 2);
    }

    void listMatchesAndClamps_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<int>("limit");
        QTest::addColumn<int>("offset");
        QTest::addColumn<QStringList>("emails");
        // The test gives a the oldest visit and d the newest, so newest first means d, c, b, a.
        const QStringList all {"d@example.com", "c@example.com", "b@other.org", "a@example.com"};
        QTest::newRow("all, newest activity first") << "" << 50 << 0 << all;
        // The limit is raised to 1 and the offset to 0, which gives just the newest entry.
        QTest::newRow("limit 0 and negative offset") << "" << 0 << -3 << QStringList {"d@example.com"};
        // Skips d, then takes two.
        QTest::newRow("offset") << "" << 2 << 1 << QStringList {"c@example.com", "b@other.org"};
        // Wildcards in the query keep their LIKE meaning, here and in the underscore row below.
        QTest::newRow("percent matches all") << "%" << 50 << 0 << all;
        QTest::newRow("blank query matches all") << "   " << 50 << 0 << all;
        QTest::newRow("email part, trimmed") << " other " << 50 << 0 << QStringList {"b@other.org"};
        // Found through the name Zed Zimmer, as the address of that account does not contain the
        // text.
        QTest::newRow("name, any ASCII case") << "ZED" << 50 << 0 << QStringList {"c@example.com"};
        QTest::newRow("underscore is a wildcard") << "_@other" << 50 << 0 << QStringList {"b@other.org"};
        QTest::newRow("no match") << "nobody" << 50 << 0 << QStringList {};
    }

    void listMatchesAndClamps()
    {
        QFETCH(QString, query);
        QFETCH(int, limit);
        QFETCH(int, offset);
        QFETCH(QStringList, emails);
        const QStringList names {"Ann", "Bea", "Zed Zimmer", "Dan"};
        const QStringList addresses {"a@example.com", "b@other.org", "c@example.com", "d@example.com"};
        // The two lists run in parallel, and entry i is last seen on day i + 1: c, at index 2,
        // gets 2025-01-03.
        for (int i = 0; i < addresses.size(); ++i) {
            const User user = devUser(addresses.at(i), names.at(i));
            run(QStringLiteral("UPDATE users SET last_seen_at = ? WHERE id = ?"),
                {QStringLiteral("2025-01-0%1T00:00:00.000Z").arg(i + 1), user.id});
        }
        const Result<QList<User>> listed = UserRepository(database()).list(query, limit, offset);
        QVERIFY(listed.ok());
        QStringList got;
        for (const User &user : listed.value())
            got << user.email;
        QCOMPARE(got, emails);
    }

    void listLimitIsCappedAt500()
    {
        // One transaction around all inserts; otherwise each of the 505 would be committed on its
        // own, which is much slower.
        run(QStringLiteral("BEGIN"));
        // Five rows more than the cap, so a result of 500 can only come from the cap and not from
        // running out of rows.
        for (int i = 0; i < 505; ++i)
            run(QStringLiteral("INSERT INTO users (id, email, created_at, last_seen_at) VALUES (?, ?, '', '')"),
                {QString::number(i), QStringLiteral("u%1@example.com").arg(i)});
        run(QStringLiteral("COMMIT"));
        const Result<QList<User>> listed = UserRepository(database()).list(QString(), 1000, 0);
        QVERIFY(listed.ok());
        QCOMPARE(listed->size(), 500);
    }

    void sessionLifecycle()
    {
        SessionRepository sessions(database());
        UserRepository users(database());
        const User user = devUser(QStringLiteral("s@example.com"));
        // The hashes differ in their repeated letter, so the first character is enough to identify
        // a session further down.
        const QString live = QString(64, QLatin1Char('a'));
        const QString expired = QString(64, QLatin1Char('b'));
        const QString revoked = QString(64, QLatin1Char('c'));
        // The user agent and address are deliberately too long, to show that they are cut to 300
        // and 64 characters.
        QVERIFY(sessions
                    .create(live, user.id, isoOffsetMs(86400000), QString(400, QLatin1Char('u')),
                        QString(100, QLatin1Char('9')))
                    .ok());
        QVERIFY(sessions.create(expired, user.id, isoOffsetMs(-1), QString(), QString()).ok());
        QVERIFY(sessions.create(revoked, user.id, isoOffsetMs(86400000), QString(), QString()).ok());
        QVERIFY(sessions.revoke(revoked).ok());
        // Revoking a session twice is no failure.
        QVERIFY(sessions.revoke(revoked).ok());

        QCOMPARE(scalar(QStringLiteral("SELECT length(user_agent) || '/' || length(ip) FROM sessions "
                                       "WHERE token_hash = ?"),
                     {live}),
            QStringLiteral("300/64"));
        QCOMPARE(scalar(QStringLiteral("SELECT created_at = last_seen_at FROM sessions WHERE token_hash = ?"), {live}),
            QStringLiteral("1"));

        const Result<User> authenticated = sessions.authenticate(live);
        QVERIFY(authenticated.ok());
        QCOMPARE(authenticated->id, user.id);
        // Expired, revoked, unknown and empty hashes all get the same answer, so a caller cannot
        // tell which case applied.
        for (const QString &hash : {expired, revoked, QString(64, QLatin1Char('d')), QString()}) {
            const Result<User> refused = sessions.authenticate(hash);
            QVERIFY(!refused.ok());
            QCOMPARE(refused.error().code, QStringLiteral("session_invalid"));
            QCOMPARE(refused.error().message, QStringLiteral("Session is invalid or expired"));
        }

        // The account's status is the service's business, not the session table's.
        QVERIFY(users.setStatus(user.id, QStringLiteral("disabled")).ok());
        QVERIFY(sessions.authenticate(live).ok());

        // Resets every session, so that touch can be seen to change the live one and leave the
        // expired one as it was.
        run(QStringLiteral("UPDATE sessions SET last_seen_at = '2000-01-01T00:00:00.000Z'"));
        QVERIFY(sessions.touch(live).ok());
        QVERIFY(scalar(QStringLiteral("SELECT last_seen_at FROM sessions WHERE token_hash = ?"), {live})
            > QStringLiteral("2000-01-01T00:00:00.000Z"));
        QCOMPARE(scalar(QStringLiteral("SELECT last_seen_at FROM sessions WHERE token_hash = ?"), {expired}),
            QStringLiteral("2000-01-01T00:00:00.000Z"));

        // Removes revoked sessions as well as expired ones. Had the revoked one stayed, the list
        // below would also contain c.
        QVERIFY(sessions.deleteExpired().ok());
        QCOMPARE(
            scalar(QStringLiteral("SELECT group_concat(substr(token_hash, 1, 1)) FROM sessions")), QStringLiteral("a"));

        // Has to follow the cleanup check, since a session revoked earlier would have been deleted
        // there too.
        QVERIFY(sessions.revokeAllForUser(user.id).ok());
        QVERIFY(!sessions.authenticate(live).ok());
    }

    void auditRecordAndList()
    {
        AuditRepository audit(database());
        // Odd numbers become user_updated and even ones session_created, 30 of each.
        for (int i = 0; i < 60; ++i) {
            audit.record(QStringLiteral("actor"), QStringLiteral("actor@example.com"),
                i % 2 ? QStringLiteral("user_updated") : QStringLiteral("session_created"),
                QStringLiteral("t%1").arg(i), {{QStringLiteral("n"), i}}, QStringLiteral("127.0.0.1"));
        }
        // Distinct times so the order is defined: entry i is i minutes after midnight.
        run(QStringLiteral("UPDATE audit_log SET created_at = '2025-01-01T' || "
                           "printf('%02d:%02d', CAST(substr(target, 2) AS INTEGER) / 60, "
                           "CAST(substr(target, 2) AS INTEGER) % 60) || ':00.000Z'"));

        // An empty filter selects every action. The 50 newest of 60 entries run from t59 down to
        // t10.
        const Result<QList<AuditEntry>> newest = audit.list(50, 0, QString());
        QVERIFY(newest.ok());
        QCOMPARE(newest->size(), 50);
        QCOMPARE(newest->first().target, QStringLiteral("t59"));
        QCOMPARE(newest->last().target, QStringLiteral("t10"));
        QCOMPARE(newest->first().details, QJsonObject({{QStringLiteral("n"), 59}}));
        QCOMPARE(newest->first().actorEmail, QStringLiteral("actor@example.com"));
        QCOMPARE(newest->first().ip, QStringLiteral("127.0.0.1"));
        QCOMPARE(newest->first().id.size(), 36);

        // The filter matches part of an action name: "updated" finds user_updated.
        const Result<QList<AuditEntry>> updates = audit.list(500, 0, QStringLiteral("updated"));
        QCOMPARE(updates->size(), 30);
        for (const AuditEntry &entry : updates.value())
            QCOMPARE(entry.action, QStringLiteral("user_updated"));

        // As with the user list, a limit of 0 becomes 1 and a negative offset becomes 0.
        QCOMPARE(audit.list(0, -4, QString())->size(), 1);
        QCOMPARE(audit.list(0, -4, QString())->first().target, QStringLiteral("t59"));
        // Only two entries, t1 and t0, remain after skipping 58, so the page is shorter than its
        // limit.
        QCOMPARE(audit.list(10, 58, QString())->size(), 2);
    }

    void auditDetailsThatAreNotAnObject_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::newRow("not JSON") << "{broken";
        QTest::newRow("array") << "[1,2]";
        QTest::newRow("empty") << "";
    }

    void auditDetailsThatAreNotAnObject()
    {
        QFETCH(QString, stored);
        // Written with raw SQL because record is given its details as an object and could not
        // produce these texts. The fixed id cannot collide, as every data row has its own
        // database.
        run(QStringLiteral("INSERT INTO audit_log (id, action, details_json, created_at) VALUES ('x', 'a', ?, 'now')"),
            {stored});
        const Result<QList<AuditEntry>> entries = AuditRepository(database()).list(50, 0, QString());
        QCOMPARE(entries->size(), 1);
        QVERIFY(entries->first().details.isEmpty());
        // The JSON form must still carry an object, so that its readers need no special case for
        // unreadable details.
        QVERIFY(entries->first().toJson().value(QStringLiteral("details")).isObject());
    }

    void refusedWritesAreReported()
    {
        UserRepository users(database());
        SessionRepository sessions(database());
        const User user = devUser(QStringLiteral("r@example.com"));
        QVERIFY(sessions.create(QString(64, QLatin1Char('d')), user.id, isoOffsetMs(86400000), {}, {}).ok());
        // The triggers make SQLite abort every later UPDATE on these tables, which forces a write
        // error while reading still works.
        run(QStringLiteral("CREATE TRIGGER refuse_users BEFORE UPDATE ON users BEGIN SELECT RAISE(ABORT, 'no'); END"));
        run(QStringLiteral(
            "CREATE TRIGGER refuse_sessions BEFORE UPDATE ON sessions BEGIN SELECT RAISE(ABORT, 'no'); END"));
        // All five calls run while the list is being built, before the first check, so the state
        // read afterwards reflects every refused write.
        for (const Result<void> &result : {users.setRole(user.id, QStringLiteral("admin")),
                 users.setStatus(user.id, QStringLiteral("disabled")), users.setQuotaOverride(user.id, 10),
                 sessions.revoke(QString(64, QLatin1Char('d'))), sessions.revokeAllForUser(user.id)}) {
            QVERIFY(!result.ok());
            QCOMPARE(result.error().code, QStringLiteral("db_exec_failed"));
        }
        const Result<User> unchanged = users.findById(user.id);
        QVERIFY(unchanged.ok());
        QCOMPARE(unchanged->role, QStringLiteral("user"));
        QCOMPARE(unchanged->status, QStringLiteral("active"));
        // The refused revocations must leave the session usable.
        QVERIFY(sessions.authenticate(QString(64, QLatin1Char('d'))).ok());
    }

    void closedDatabaseFailsCleanly()
    {
        // Closes the connection but keeps the object, so repositories can still be built on it and
        // must report the closed state themselves.
        m_db->close();
        UserRepository users(database());
        SessionRepository sessions(database());
        QCOMPARE(users.findByEmail(QStringLiteral("a@example.com")).error().code, QStringLiteral("db_closed"));
        QCOMPARE(users.upsertDev(QStringLiteral("a@example.com"), QString()).error().code, QStringLiteral("db_closed"));
        // The role is a valid one, so the call gets past the check of its value and reaches the
        // database.
        QCOMPARE(users.setRole(QStringLiteral("x"), QStringLiteral("admin")).error().code, QStringLiteral("db_closed"));
        // The count is a plain number with no room for an error, so a closed database reads as 0.
        QCOMPARE(users.count(), 0);
        QCOMPARE(users.list(QString(), 10, 0).error().code, QStringLiteral("db_closed"));
        QCOMPARE(sessions.authenticate(QStringLiteral("x")).error().code, QStringLiteral("db_closed"));
        QCOMPARE(sessions.revoke(QStringLiteral("x")).error().code, QStringLiteral("db_closed"));
        // Audit failures stay in the log.
        AuditRepository(database()).record(QString(), QString(), QStringLiteral("a"), QString(), {}, QString());
        QCOMPARE(AuditRepository(database()).list(1, 0, QString()).error().code, QStringLiteral("db_closed"));
    }
};

// Supplies a main function with a QCoreApplication, as no test needs a display. The moc include
// after it is required because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(UsersTest)
#include "tst_users.moc"
