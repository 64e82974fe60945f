// The authentication service over a real SQLite file and a local fake of Google: sessions, development
// sign-in, password accounts in their stored form, roles from the admin list, and Google verification and
// code exchange with every failure, their time limits and late answers.
#include "FakeGoogle.h"
#include "db/Database.h"
#include "db/Migrations.h"
#include "gateway/CurlHttpClient.h"
#include "services/AuthService.h"
#include "services/GoogleIdentity.h"
#include "util/PasswordHash.h"
#include "util/Time.h"

#include <sodium.h>

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

using namespace zinth;
using namespace zinth::test;

namespace {

// Audience shared by config() and the token claims the fake hands out. The two must be the same
// string, because a token whose aud differs from the configured client is answered with "Token
// audience mismatch".
const QString kClientId = QStringLiteral("zinth-web.apps.example");

// Computes the digest independently of the service, over the UTF-8 bytes and in lower-case hex (64
// characters). It is compared with stored session tokens and also builds the older salted password
// rows, where the letter case matters.
QString sha256Hex(const QString &text)
{
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex());
}

// The service's coroutines, awaited here.
Result<SessionInfo> loginNow(
    AuthService &auth, const QString &email, const QString &password, const LocalPeer &peer = {})
{
    // waitFor runs a nested event loop until the coroutine finishes, so the slots can be written
    // as straight-line code. The default peer is a value-initialised LocalPeer, which
    // loginThrottledPerAddressAndAccount uses as the owner's account next to a stranger with its
    // own uid.
    return QCoro::waitFor(auth.loginUser(email, password, peer));
}

// Waits for registration in the same way as loginNow, but takes no peer: here only sign-in is tied
// to a peer account.
Result<SessionInfo> registerNow(AuthService &auth, const QString &email, const QString &password, const QString &name)
{
    return QCoro::waitFor(auth.registerUser(email, password, name));
}

} // namespace

// Each slot, and each data row of a slot, gets its own migrated database file and its own fake
// Google from init(), builds one or more services over them, calls the service and then reads the
// tables with scalar() to check what was really stored. Services are locals or temporaries of the
// slot, so they are gone before cleanup() releases the database they work on. State is put into
// awkward shapes (old timestamps, disabled accounts, hand-written credentials) through run(),
// behind the service's back.
class AuthTest : public QObject {
    Q_OBJECT

private:
    // Lives as long as the test object, so the database files of successive rows lie side by side
    // in it and go away together at the end.
    QTemporaryDir m_dir;
    // Every service built here works on this one object, so it has to outlive them, and two
    // services made in one slot see the same rows.
    std::unique_ptr<db::Database> m_db;
    // config() dereferences this for the base address, so it must be set before any configuration
    // is built.
    std::unique_ptr<FakeGoogle> m_google;
    // Incremented before use and not reset, giving auth1.db, auth2.db and so on. Without it a
    // later row would open the file of an earlier one and find its users and sessions there.
    int m_dbCounter = 0;

    // Complete configuration that most slots use as it is; the others copy it and change one
    // field, so the changed field is what explains the outcome. Development sign-in is not set
    // here, so the slots that call devAuth rely on the default allowing it.
    AuthConfig config() const
    {
        AuthConfig config;
        // Session digests do not depend on this value: sessionTokenAndStoredDigest expects
        // hashToken() to equal the plain SHA-256 of the token.
        config.sessionSecret = QString(40, QLatin1Char('s'));
        config.adminEmails = {QStringLiteral("Boss@Example.com"), QStringLiteral("chief@example.com")};
        config.googleClientId = kClientId;
        config.googleClientSecret = QStringLiteral("client-secret-value");
        config.googleRedirectUri = QStringLiteral("http://127.0.0.1:8787/api/v1/auth/google/callback");
        // Both the token check and the code exchange go to this base address, which is how the
        // cases stay on the local machine. The unreachable cases replace it with a port of their
        // own.
        config.googleOAuthBaseUrl = m_google->baseUrl();
        // Short limits keep the time-out cases quick; the limits themselves are configuration.
        config.googleVerifyTimeoutMs = 600;
        // With the answer held back, the exchange case waits about 900 ms and the verification
        // case about 600 ms before it gets its time-out. Lower values bring the ordinary cases
        // closer to the limit on a slow machine.
        config.googleExchangeTimeoutMs = 900;
        return config;
    }

    // Each service owns a new HTTP client but shares the slot's database. Calling this twice
    // therefore gives two independent services over the same rows, which twoServicesShareSessions
    // uses.
    std::unique_ptr<AuthService> service(const AuthConfig &config)
    {
        return std::make_unique<AuthService>(config, *m_db, std::make_unique<CurlHttpClient>());
    }
    // Often used as a temporary, as in waitFor(service()->verifyGoogleIdToken(...)). The temporary
    // lives until the end of the full expression, so the service outlasts the wait but is gone on
    // the next statement.
    std::unique_ptr<AuthService> service() { return service(config()); }

    // Reads one value as text. A failed prepare or a missing row comes back as a marker in angle
    // brackets instead of an empty string, so the QCOMPARE of the caller prints the cause and a
    // missing row cannot pass for an empty column.
    QString scalar(const QString &sql, const QVariantList &values = {})
    {
        auto prepared = m_db->prepare(sql);
        if (!prepared)
            return QStringLiteral("<prepare failed: %1>").arg(prepared.error().message);
        // SQLite numbers its parameters from 1 and the list counts from 0, so values.at(0) goes to
        // the first question mark.
        for (int i = 0; i < values.size(); ++i)
            prepared->bind(i + 1, values.at(i));
        // Steps once and ignores further rows. A query that can match several rows needs an
        // aggregate or a WHERE clause to give a definite answer, as the MAX(last_seen_at) query
        // does for an account with two sessions.
        return prepared->step() ? prepared->text(0) : QStringLiteral("<no row>");
    }

    // Changes the database directly, without the service. The checks inside return from this
    // helper alone: a failing statement marks the test as failed, but the calling slot goes on
    // with its next line.
    void run(const QString &sql, const QVariantList &values = {})
    {
        auto prepared = m_db->prepare(sql);
        QVERIFY2(prepared.ok(), qPrintable(prepared.error().message));
        for (int i = 0; i < values.size(); ++i)
            prepared->bind(i + 1, values.at(i));
        QVERIFY(prepared->exec().ok());
    }

    // Compares the code before the message, so when both differ the report names the code. Details
    // are left out on purpose of keeping the helper general; slots that care about them compare
    // them separately.
    static void expectError(const Error &error, const QString &code, const QString &message)
    {
        QCOMPARE(error.code, code);
        QCOMPARE(error.message, message);
    }

private Q_SLOTS:
    // Qt Test calls this before each test function and again before each data row, so no row sees
    // what another has stored. The fake comes first because config() needs its address, and the
    // database must be open before it can be migrated.
    void init()
    {
        QVERIFY(m_dir.isValid());
        m_google = std::make_unique<FakeGoogle>();
        m_db = std::make_unique<db::Database>();
        QVERIFY(m_db->open(m_dir.filePath(QStringLiteral("auth%1.db").arg(++m_dbCounter))).ok());
        // The slots count on users, sessions and audit_log being there from now on. Those that
        // write user_credentials by hand create it with IF NOT EXISTS, so they work whether or not
        // the table is already present.
        QVERIFY(migrateDatabase(*m_db).ok());
    }

    // Runs after each row, also after a failed one. The database goes before the next init() opens
    // a new file, and by this time the services that used it have left scope with their slot.
    void cleanup()
    {
        m_db.reset();
        m_google.reset();
    }

    // Follows one session from the token given to the client to the row kept for it: form of the
    // token, digest in place of the token, and an expiry that use does not move.
    void sessionTokenAndStoredDigest()
    {
        auto auth = service();
        const Result<SessionInfo> first = auth->devAuth(QStringLiteral("t@example.com"), QStringLiteral("T"), {});
        QVERIFY(first.ok());
        // Two random UUIDs joined by a dot. The 4 that opens the third group is the UUID version
        // and one of 8, 9, a or b opening the fourth is the variant, so other kinds of UUID do not
        // match.
        static const QRegularExpression form(
            QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\\."
                           "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"));
        QVERIFY2(form.match(first->token).hasMatch(), qPrintable(first->token));
        // 36 characters, a dot and 36 more make 73. The length is checked as well because $ in the
        // pattern would also match before a trailing newline.
        QCOMPARE(first->token.size(), 73);
        // Ties the service's own digest to one computed here. The lookups by token_hash below
        // depend on the two being equal.
        QCOMPARE(auth->hashToken(first->token), sha256Hex(first->token));

        // The same address signing in again gets a second session with its own token and leaves
        // the first in place, hence the count of 2 below. The missing name does not matter, as the
        // account already exists.
        const Result<SessionInfo> second = auth->devAuth(QStringLiteral("t@example.com"), QString(), {});
        QVERIFY(second->token != first->token);

        // Only digests are kept.
        QCOMPARE(scalar(QStringLiteral("SELECT COUNT(*) FROM sessions")), QStringLiteral("2"));
        QCOMPARE(
            scalar(QStringLiteral("SELECT COUNT(*) FROM sessions WHERE token_hash = ?"), {sha256Hex(first->token)}),
            QStringLiteral("1"));
        // Looks for the raw token in the three text columns where it could have ended up. The one
        // value is bound three times because each question mark is a separate parameter.
        QCOMPARE(
            scalar(QStringLiteral("SELECT COUNT(*) FROM sessions WHERE token_hash = ? OR user_agent = ? OR ip = ?"),
                {first->token, first->token, first->token}),
            QStringLiteral("0"));

        // The expiry is fixed at creation: creation time plus the configured days.
        const QString createdAt
            = scalar(QStringLiteral("SELECT created_at FROM sessions WHERE token_hash = ?"), {sha256Hex(first->token)});
        const QString expiresAt
            = scalar(QStringLiteral("SELECT expires_at FROM sessions WHERE token_hash = ?"), {sha256Hex(first->token)});
        // The stored form is like 2001-01-01T00:00:00.000Z, 24 characters. With a fixed width and
        // UTC, comparing the texts gives the order of the times, which other tests here use on
        // last_seen_at.
        QCOMPARE(expiresAt.size(), 24);
        const qint64 lifetimeMs = timeutil::parseIso(createdAt).msecsTo(timeutil::parseIso(expiresAt));
        // 30 days are 2,592,000,000 ms, more than a 32-bit int can hold (2,147,483,647), so the
        // factor is 30LL to make the product 64-bit. The days are not set in config(), so this
        // also fixes the default.
        QVERIFY2(qAbs(lifetimeMs - 30LL * 86400000) < 1000, qPrintable(QString::number(lifetimeMs)));
        // Uses the session once, so the comparison after it would notice an expiry that is
        // extended by use.
        QVERIFY(auth->validateSession(first->token).ok());
        QCOMPARE(
            scalar(QStringLiteral("SELECT expires_at FROM sessions WHERE token_hash = ?"), {sha256Hex(first->token)}),
            expiresAt);
    }

    // Makes single tables refuse inserts to show that a sign-in whose writes fail returns an error
    // and leaves no session behind, first at the session row and then at the credentials.
    void refusedWritesGiveNoSession()
    {
        auto auth = service();
        // RAISE(ABORT) in a BEFORE INSERT trigger makes SQLite undo the statement and report an
        // error, so the write fails while the database itself stays healthy and other tables
        // accept rows.
        run(QStringLiteral("CREATE TRIGGER refuse_sessions BEFORE INSERT ON sessions BEGIN SELECT RAISE(ABORT, "
                           "'sessions refused'); END"));
        const Result<SessionInfo> dev = auth->devAuth(QStringLiteral("w@example.com"), QString(), {});
        QVERIFY(!dev.ok());
        // The failure of the write reaches the caller under its own code and is not turned into an
        // authentication error.
        QCOMPARE(dev.error().code, QStringLiteral("db_exec_failed"));
        // Must go before the second half: left in place, it could be what refuses the
        // registration, and the test would no longer show that refused credentials are enough.
        run(QStringLiteral("DROP TRIGGER refuse_sessions"));

        // A trigger can only be attached to an existing table, so the table is made here if the
        // service has not made it yet.
        run(QStringLiteral("CREATE TABLE IF NOT EXISTS user_credentials (user_id TEXT PRIMARY KEY, password_hash "
                           "TEXT NOT NULL, salt TEXT NOT NULL)"));
        run(QStringLiteral("CREATE TRIGGER refuse_credentials BEFORE INSERT ON user_credentials BEGIN SELECT "
                           "RAISE(ABORT, 'credentials refused'); END"));
        const Result<SessionInfo> registered
            = registerNow(*auth, QStringLiteral("p@example.com"), QStringLiteral("secret1"), QString());
        QVERIFY(!registered.ok());
        // Covers both attempts, since neither the refused development sign-in nor the refused
        // registration may leave a row.
        QCOMPARE(scalar(QStringLiteral("SELECT COUNT(*) FROM sessions")), QStringLiteral("0"));
    }

    // A single sign-in must write exactly one audit row that names the account as actor and
    // carries the same time as the session.
    void sessionAuditRow()
    {
        auto auth = service();
        const Result<SessionInfo> session = auth->devAuth(QStringLiteral("audit@example.com"), QString(), {});
        QVERIFY(session.ok());
        // There is no WHERE clause, so an additional audit row of any action would be noticed by
        // the second step() at the end. The indexes used below follow the order of this column
        // list, with typeof() as number 7.
        auto row = m_db->prepare(QStringLiteral(
            "SELECT actor_id, actor_email, action, target, details_json, ip, created_at, typeof(details_json) "
            "FROM audit_log"));
        QVERIFY(row.ok());
        QVERIFY(row->step());
        QCOMPARE(row->text(0), session->user.id);
        QCOMPARE(row->text(1), QStringLiteral("audit@example.com"));
        QCOMPARE(row->text(2), QStringLiteral("session_created"));
        QCOMPARE(row->text(3), QStringLiteral("session"));
        // Parsed before comparing, so the order of the keys and the spacing do not matter, but the
        // set of keys does: both must be present as empty strings when the sign-in gave neither a
        // user agent nor an address.
        QCOMPARE(QJsonDocument::fromJson(row->blob(4)).object(),
            QJsonObject({{QStringLiteral("user_agent"), QString()}, {QStringLiteral("ip"), QString()}}));
        QCOMPARE(row->text(5), QString());
        // Equal to the millisecond, so the session row and the audit row have to take their time
        // from one value and not from two readings of the clock.
        QCOMPARE(row->text(6), scalar(QStringLiteral("SELECT created_at FROM sessions")));
        // Details are stored as bytes and not as text, which is why the column is read with blob()
        // above. Binding them as a string would change the storage class that typeof() reports.
        QCOMPARE(row->text(7), QStringLiteral("blob"));
        QVERIFY(!row->step());
    }

    // An absent token has its own message, while wrong, damaged and expired ones share one, so the
    // answer does not tell whether a token was ever issued.
    void validateSessionRefusals()
    {
        auto auth = service();
        const Result<SessionInfo> session = auth->devAuth(QStringLiteral("v@example.com"), QString(), {});
        QVERIFY(session.ok());

        expectError(auth->validateSession(QString()).error(), QStringLiteral("unauthorized"),
            QStringLiteral("Missing session token"));
        // Near misses of a real token: one character too many (74), one too few (72 of 73), and a
        // very long one. None may match by prefix, and the long one has to end in the ordinary
        // refusal.
        for (const QString &token : {QStringLiteral("x"), session->token + QLatin1Char('x'), session->token.left(72),
                 QString(5000, QLatin1Char('a'))}) {
            expectError(auth->validateSession(token).error(), QStringLiteral("unauthorized"),
                QStringLiteral("Invalid or expired session"));
        }

        // Expired a moment ago, though used just before.
        QVERIFY(auth->validateSession(session->token).ok());
        // One millisecond in the past is enough to count as expired. The successful validation
        // just before shows that the token itself was good, so the refusal can only come from this
        // change.
        run(QStringLiteral("UPDATE sessions SET expires_at = ?"),
            {timeutil::iso(QDateTime::currentDateTimeUtc().addMSecs(-1))});
        expectError(auth->validateSession(session->token).error(), QStringLiteral("unauthorized"),
            QStringLiteral("Invalid or expired session"));
    }

    // A successful validation updates the last use of the session and of its user, yet hands back
    // the user as it was read before that.
    void validateSessionTouchesSessionAndUser()
    {
        auto auth = service();
        const Result<SessionInfo> session = auth->devAuth(QStringLiteral("seen@example.com"), QString(), {});
        // The time has to be older than a minute, since a more recent last use is left as stored.
        // Right after devAuth the rows would be too fresh for a write.
        run(QStringLiteral("UPDATE sessions SET last_seen_at = '2001-01-01T00:00:00.000Z'"));
        run(QStringLiteral("UPDATE users SET last_seen_at = '2001-01-01T00:00:00.000Z'"));
        const Result<User> user = auth->validateSession(session->token);
        QVERIFY(user.ok());
        QCOMPARE(user->id, session->user.id);
        // The returned record is the one read before the update.
        QCOMPARE(user->lastSeenAt, QStringLiteral("2001-01-01T00:00:00.000Z"));
        QVERIFY(scalar(QStringLiteral("SELECT last_seen_at FROM sessions")) > QStringLiteral("2001"));
        QVERIFY(scalar(QStringLiteral("SELECT last_seen_at FROM users")) > QStringLiteral("2001"));
    }

    // A last use within the minute is left as stored; each older one is written, the other left alone.
    void validateSessionWritesLastUseOncePerMinute_data()
    {
        // The two ages are chosen independently because the session and the user are decided
        // separately: with 61 and 5 seconds the session is written and the user is left, with 5
        // and 61 the other way round.
        QTest::addColumn<int>("sessionAgeSeconds");
        QTest::addColumn<int>("userAgeSeconds");
        QTest::addRow("both recent") << 5 << 5;
        QTest::addRow("session older than a minute") << 61 << 5;
        QTest::addRow("user older than a minute") << 5 << 61;
        QTest::addRow("both older") << 3600 << 90;
    }

    void validateSessionWritesLastUseOncePerMinute()
    {
        QFETCH(int, sessionAgeSeconds);
        QFETCH(int, userAgeSeconds);
        auto auth = service();
        const Result<SessionInfo> session = auth->devAuth(QStringLiteral("busy@example.com"), QString(), {});
        QVERIFY(session.ok());
        // Both ages are taken from one reading of the clock. The rows keep ageing while the test
        // runs, so the 5-second ones have about 55 seconds to spare before they would cross the
        // minute.
        const QDateTime now = QDateTime::currentDateTimeUtc();
        const QString sessionSeen = timeutil::iso(now.addSecs(-sessionAgeSeconds));
        const QString userSeen = timeutil::iso(now.addSecs(-userAgeSeconds));
        run(QStringLiteral("UPDATE sessions SET last_seen_at = ?"), {sessionSeen});
        run(QStringLiteral("UPDATE users SET last_seen_at = ?"), {userSeen});

        const QString expiry = scalar(QStringLiteral("SELECT expires_at FROM sessions"));
        QVERIFY(auth->validateSession(session->token).ok());
        const QString sessionAfter = scalar(QStringLiteral("SELECT last_seen_at FROM sessions"));
        const QString userAfter = scalar(QStringLiteral("SELECT last_seen_at FROM users"));
        // Compares two yes-or-no answers: the stored time is unchanged exactly when its age is
        // below the limit. For 61 and 5 seconds this reads false equals false here and true equals
        // true on the next line.
        QCOMPARE(sessionAfter == sessionSeen, sessionAgeSeconds < timeutil::lastUseResolutionSeconds);
        QCOMPARE(userAfter == userSeen, userAgeSeconds < timeutil::lastUseResolutionSeconds);
        // A last use may stay or move forward but not go back. Comparing the texts works because
        // the stored form has a fixed width.
        QVERIFY(sessionAfter >= sessionSeen && userAfter >= userSeen);
        // The session's expiry is fixed at creation, whatever its use.
        QCOMPARE(scalar(QStringLiteral("SELECT expires_at FROM sessions")), expiry);
    }

    // Signing in does not look at the account's status; the refusal comes when the session is
    // used. A disabled account can therefore hold a session row, and callers have to go through
    // validateSession before they trust a token.
    void disabledAccountSignsInButIsRefused()
    {
        auto auth = service();
        QVERIFY(registerNow(*auth, QStringLiteral("off@example.com"), QStringLiteral("pass"), QString()).ok());
        // No WHERE clause is needed, as the account just registered is the only one in this
        // database.
        run(QStringLiteral("UPDATE users SET status = 'disabled'"));
        const Result<SessionInfo> login = loginNow(*auth, QStringLiteral("off@example.com"), QStringLiteral("pass"));
        QVERIFY(login.ok());
        // Old times on both tables make a touch visible. With fresh ones the once-a-minute rule
        // would skip the write and the two checks below would pass without proving anything.
        run(QStringLiteral("UPDATE sessions SET last_seen_at = '2001-01-01T00:00:00.000Z'"));
        run(QStringLiteral("UPDATE users SET last_seen_at = '2001-01-01T00:00:00.000Z'"));
        expectError(auth->validateSession(login->token).error(), QStringLiteral("forbidden"),
            QStringLiteral("Account disabled"));
        // Registration and login each made a session, so there are two rows. MAX rises if either
        // of them is touched.
        QCOMPARE(scalar(QStringLiteral("SELECT MAX(last_seen_at) FROM sessions")),
            QStringLiteral("2001-01-01T00:00:00.000Z"));
        QCOMPARE(scalar(QStringLiteral("SELECT last_seen_at FROM users")), QStringLiteral("2001-01-01T00:00:00.000Z"));
    }

    // Revoking can be repeated and also succeeds for a token that was never issued, so signing out
    // twice is no error to the client.
    void revokeSession()
    {
        auto auth = service();
        const Result<SessionInfo> session = auth->devAuth(QStringLiteral("r@example.com"), QString(), {});
        // A second session of the same account, there to show that revoking goes by token and not
        // by user: it must still validate at the end.
        const Result<SessionInfo> other = auth->devAuth(QStringLiteral("r@example.com"), QString(), {});
        QVERIFY(auth->revokeSession(session->token).ok());
        QVERIFY(auth->revokeSession(session->token).ok());
        QVERIFY(auth->revokeSession(QStringLiteral("never-issued")).ok());
        expectError(auth->validateSession(session->token).error(), QStringLiteral("unauthorized"),
            QStringLiteral("Invalid or expired session"));
        QVERIFY(auth->validateSession(other->token).ok());
    }

    // The scheme is matched with its exact case. "Bearer abc" gets the hint to use
    // validateSession, while "bearer abc" counts as an invalid header like any other scheme or an
    // empty one.
    void userFromRequestAlwaysRefuses_data()
    {
        QTest::addColumn<QString>("header");
        QTest::addColumn<QString>("message");
        QTest::newRow("bearer") << "Bearer abc"
                                << "Use validateSession directly";
        QTest::newRow("lower-case bearer") << "bearer abc"
                                           << "Invalid authorization header";
        QTest::newRow("basic") << "Basic dXNlcg=="
                               << "Invalid authorization header";
        QTest::newRow("empty") << ""
                               << "Invalid authorization header";
    }

    // Even a well-formed header yields no user, and the code is "unauthorized" in all four rows;
    // the message alone tells them apart.
    void userFromRequestAlwaysRefuses()
    {
        QFETCH(QString, header);
        QFETCH(QString, message);
        expectError(service()->userFromRequest(header).error(), QStringLiteral("unauthorized"), message);
    }

    // The empty users table shows that the refusal comes before the account is created, not after.
    void devAuthSwitchedOff()
    {
        AuthConfig off = config();
        off.allowDevAuth = false;
        expectError(service(off)->devAuth(QStringLiteral("d@example.com"), QString(), QString()).error(),
            QStringLiteral("forbidden"), QStringLiteral("Development authentication not enabled"));
        QCOMPARE(scalar(QStringLiteral("SELECT COUNT(*) FROM users")), QStringLiteral("0"));
    }

    // The first development sign-in creates the account from the given name and picture. Later
    // ones find it by address and ignore both, so signing in cannot be used to rename an account.
    void devAuthCreatesOnceThenSignsInUnchanged()
    {
        auto auth = service();
        const Result<SessionInfo> created = auth->devAuth(
            QStringLiteral("boss@example.com"), QStringLiteral("Boss"), QStringLiteral("https://b.png"));
        QVERIFY(created.ok());
        QCOMPARE(created->user.role, QStringLiteral("admin"));
        QCOMPARE(created->user.picture, QStringLiteral("https://b.png"));
        QCOMPARE(created->user.name, QStringLiteral("Boss"));
        // Joins two columns into the one text value that scalar() can return, and checks the
        // stored row where the lines above check the returned record.
        QCOMPARE(
            scalar(QStringLiteral("SELECT role || '|' || picture FROM users")), QStringLiteral("admin|https://b.png"));

        const Result<SessionInfo> again = auth->devAuth(
            QStringLiteral("boss@example.com"), QStringLiteral("Other"), QStringLiteral("https://o.png"));
        QCOMPARE(again->user.id, created->user.id);
        QCOMPARE(again->user.name, QStringLiteral("Boss"));
        QCOMPARE(again->user.picture, QStringLiteral("https://b.png"));

        const Result<SessionInfo> plain = auth->devAuth(QStringLiteral("plain@example.com"), QString(), QString());
        QCOMPARE(plain->user.role, QStringLiteral("user"));
        // Name given to a new account when the caller passes none.
        QCOMPARE(plain->user.name, QStringLiteral("Development User"));
    }

    // An empty code marks a row that must succeed. Three characters against four fix the lower
    // limit of the password length from both sides.
    void registerValidation_data()
    {
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("message");
        const QString invalid = QStringLiteral("E-posta ve en az 4 karakterli şifre gereklidir.");
        QTest::newRow("empty email") << ""
                                     << "secret"
                                     << "invalid_request" << invalid;
        QTest::newRow("blank email") << "   "
                                     << "secret"
                                     << "invalid_request" << invalid;
        QTest::newRow("three characters") << "n@example.com"
                                          << "abc"
                                          << "invalid_request" << invalid;
        QTest::newRow("empty password") << "n@example.com"
                                        << ""
                                        << "invalid_request" << invalid;
        QTest::newRow("four characters") << "n@example.com"
                                         << "abcd"
                                         << ""
                                         << "";
        // The password is counted as typed, without trimming, so four blanks are long enough. The
        // address is trimmed, which is why the row of blanks above counts as empty.
        QTest::newRow("four spaces") << "n@example.com"
                                     << "    "
                                     << ""
                                     << "";
        QTest::newRow("taken by development sign-in") << "taken@example.com"
                                                      << "secret"
                                                      << "email_exists"
                                                      << "Bu e-posta adresi ile kayıtlı bir hesap zaten var.";
        QTest::newRow("taken, other case") << " TAKEN@example.com"
                                           << "secret"
                                           << "email_exists"
                                           << "Bu e-posta adresi ile kayıtlı bir hesap zaten var.";
    }

    void registerValidation()
    {
        QFETCH(QString, email);
        QFETCH(QString, password);
        QFETCH(QString, code);
        QFETCH(QString, message);
        auto auth = service();
        // Gives the two "taken" rows something to collide with. It is there in every row, which is
        // why a refusal leaves exactly one user and not none.
        QVERIFY(auth->devAuth(QStringLiteral("taken@example.com"), QString(), {}).ok());
        const Result<SessionInfo> registered = registerNow(*auth, email, password, QString());
        if (code.isEmpty()) {
            QVERIFY2(registered.ok(), qPrintable(registered.error().message));
            QVERIFY(auth->validateSession(registered->token).ok());
        } else {
            expectError(registered.error(), code, message);
            QCOMPARE(scalar(QStringLiteral("SELECT COUNT(*) FROM users")), QStringLiteral("1"));
        }
    }

    // Two accounts get the same password, so differences between their stored hashes can come only
    // from the salt.
    void registerNamesAndStoredCredentials()
    {
        auto auth = service();
        const Result<SessionInfo> a
            = registerNow(*auth, QStringLiteral("ayse.k@example.com"), QStringLiteral("şifre-1"), QString());
        const Result<SessionInfo> b = registerNow(*auth, 
            QStringLiteral("b@example.com"), QStringLiteral("şifre-1"), QStringLiteral("  Bülent  "));
        QVERIFY(a.ok() && b.ok());
        QCOMPARE(a->user.name, QStringLiteral("ayse.k"));
        QCOMPARE(b->user.name, QStringLiteral("Bülent"));
        QCOMPARE(a->user.role, QStringLiteral("user"));

        // Argon2id in libsodium's encoded form, naming its scheme and limits and carrying its own salt.
        for (const QString &id : {a->user.id, b->user.id}) {
            const QString hash
                = scalar(QStringLiteral("SELECT password_hash FROM user_credentials WHERE user_id = ?"), {id});
            // Version 19 of Argon2id with 65536 KiB (64 MiB) of memory, two passes and one lane.
            // Changing the hashing limits changes this prefix, so this line has to change with
            // them.
            QVERIFY2(hash.startsWith(QStringLiteral("$argon2id$v=19$m=65536,t=2,p=1$")), qPrintable(hash));
            // Empty because the salt is part of the encoded hash. The column is declared NOT NULL,
            // so the service stores an empty string in it.
            QCOMPARE(scalar(QStringLiteral("SELECT salt FROM user_credentials WHERE user_id = ?"), {id}), QString());
            // Hashing works on UTF-8 bytes: the seven characters of this password are eight bytes,
            // since ş takes two. The length passed on the next line must be the byte count.
            const QByteArray password = QStringLiteral("şifre-1").toUtf8();
            // Checked with libsodium directly, which returns 0 for a match. The stored text is
            // thus a standard encoded hash and not a form that only the service can read.
            QCOMPARE(crypto_pwhash_str_verify(hash.toLatin1().constData(), password.constData(), password.size()), 0);
        }
        QCOMPARE(
            scalar(QStringLiteral("SELECT COUNT(DISTINCT password_hash) FROM user_credentials")), QStringLiteral("2"));
    }

    void registerRefusesReservedAddresses_data()
    {
        QTest::addColumn<QString>("email");
        QTest::newRow("as listed") << "chief@example.com";
        QTest::newRow("other case, blanks") << "  CHIEF@example.com ";
        QTest::newRow("listed in capitals") << "boss@example.com";
    }

    // Administrators' addresses get their password from the operator, never from whoever registers first.
    void registerRefusesReservedAddresses()
    {
        QFETCH(QString, email);
        // The password has the four characters that registration asks for, so its length cannot be
        // what causes the refusal.
        const Result<SessionInfo> refused = registerNow(*service(), email, QStringLiteral("pass"), QString());
        expectError(refused.error(), QStringLiteral("forbidden"), QStringLiteral("This address is reserved"));
        // The refusal must leave no account behind, since a row made here would carry an address
        // to which the list gives the admin role.
        QCOMPARE(scalar(QStringLiteral("SELECT COUNT(*) FROM users")), QStringLiteral("0"));
    }

    // A row written in the stored form signs in, so existing databases stay valid.
    void loginAcceptsTheStoredForm()
    {
        auto auth = service();
        const Result<SessionInfo> dev = auth->devAuth(QStringLiteral("old@example.com"), QString(), {});
        // The older form is the SHA-256 of the salt followed by the password. The salt goes in as
        // its 32 hex characters, not as the 16 bytes they would decode to.
        const QString salt = QStringLiteral("00112233445566778899aabbccddeeff");
        run(QStringLiteral("CREATE TABLE IF NOT EXISTS user_credentials (user_id TEXT PRIMARY KEY, "
                           "password_hash TEXT NOT NULL, salt TEXT NOT NULL)"));
        // The values are given by position, so they have to follow the column order of the CREATE
        // TABLE above: user, hash, salt.
        run(QStringLiteral("INSERT INTO user_credentials VALUES (?, ?, ?)"),
            {dev->user.id, sha256Hex(salt + QStringLiteral("parola ğüşiöç")), salt});
        // A wrong password leaves the old row as it is.
        expectError(loginNow(*auth, QStringLiteral("old@example.com"), QStringLiteral("parola")).error(),
            QStringLiteral("invalid_credentials"), QStringLiteral("E-posta veya şifre hatalı."));
        // An unchanged salt means the row was not converted. The service can build the new hash
        // only from a password it has just found to be right.
        QCOMPARE(scalar(QStringLiteral("SELECT salt FROM user_credentials")), salt);

        // The right one signs in and is stored again as Argon2id, which keeps working.
        QVERIFY(loginNow(*auth, QStringLiteral("old@example.com"), QStringLiteral("parola ğüşiöç")).ok());
        // The new hash and the emptied salt have to be written together: an Argon2id hash beside a
        // filled salt column is refused, as loginRefusesUnknownStoredForms shows.
        QVERIFY(scalar(QStringLiteral("SELECT password_hash FROM user_credentials")).startsWith(u"$argon2id$"));
        QCOMPARE(scalar(QStringLiteral("SELECT salt FROM user_credentials")), QString());
        // The second sign-in goes through the converted row, so it proves that the conversion kept
        // the password, accents included. The next line shows that the new form still refuses a
        // wrong one.
        QVERIFY(loginNow(*auth, QStringLiteral("old@example.com"), QStringLiteral("parola ğüşiöç")).ok());
        QVERIFY(!loginNow(*auth, QStringLiteral("old@example.com"), QStringLiteral("parola")).ok());
    }

    // Damaged or foreign stored forms never match, whatever the password.
    void loginRefusesUnknownStoredForms_data()
    {
        QTest::addColumn<QString>("hash");
        QTest::addColumn<QString>("salt");
        QTest::newRow("empty") << ""
                               << "";
        QTest::newRow("argon2i, not argon2id") << "$argon2i$v=19$m=4096,t=3,p=1$c2FsdHNhbHQ$aGFzaA"
                                               << "";
        QTest::newRow("argon2id cut short") << "$argon2id$v=19$m=65536"
                                            << "";
        // The null hash stands for a good Argon2id hash made in the test itself, as a fresh salt
        // makes it different each time. The filled salt column is then the only thing wrong with
        // the row.
        QTest::newRow("argon2id with a salt column") << QString() << "00112233445566778899aabbccddeeff";
        // This is the right digest of salt and "pw12" apart from its letter case, so it shows that
        // the comparison with the stored text is case-sensitive.
        QTest::newRow("digest in capitals")
            << sha256Hex(QStringLiteral("00112233445566778899aabbccddeeffpw12")).toUpper()
            << "00112233445566778899aabbccddeeff";
    }

    void loginRefusesUnknownStoredForms()
    {
        QFETCH(QString, hash);
        QFETCH(QString, salt);
        // Tests for null and not for empty. The "empty" row holds an empty but non-null string,
        // and replacing it as well would give that row a valid hash and let the sign-in through.
        if (hash.isNull())
            hash = crypto::hashPassword(QStringLiteral("pw12"));
        auto auth = service();
        const Result<SessionInfo> dev = auth->devAuth(QStringLiteral("odd@example.com"), QString(), {});
        run(QStringLiteral("CREATE TABLE IF NOT EXISTS user_credentials (user_id TEXT PRIMARY KEY, "
                           "password_hash TEXT NOT NULL, salt TEXT NOT NULL)"));
        run(QStringLiteral("INSERT INTO user_credentials VALUES (?, ?, ?)"), {dev->user.id, hash, salt});
        expectError(loginNow(*auth, QStringLiteral("odd@example.com"), QStringLiteral("pw12")).error(),
            QStringLiteral("invalid_credentials"), QStringLiteral("E-posta veya şifre hatalı."));
    }

    // The sequences themselves are covered on LoginThrottle; here the service counts per canonical address
    // and peer account, and a stranger's failures leave the owner's sign-in alone.
    void loginThrottledPerAddressAndAccount()
    {
        auto auth = service();
        QVERIFY(registerNow(*auth, QStringLiteral("t@example.com"), QStringLiteral("right pass"), QString()).ok());
        QVERIFY(registerNow(*auth, QStringLiteral("other@example.com"), QStringLiteral("right pass"), QString()).ok());
        // Differs from the default peer in its uid alone. Failures are counted for the pair of
        // address and peer, so this is what separates the stranger from the owner.
        LocalPeer stranger;
        stranger.uid = 4242;
        // Four failures in two spellings: attempts 0 and 2 use the plain address, 1 and 3 a blank
        // and capitals. If the spellings were counted apart, each would reach just two and no
        // waiting time would follow.
        for (int i = 0; i < 4; ++i) {
            const QString spelling = i % 2 ? QStringLiteral(" T@Example.com") : QStringLiteral("t@example.com");
            QCOMPARE(loginNow(*auth, spelling, QStringLiteral("wrong"), stranger).error().code,
                QStringLiteral("invalid_credentials"));
        }
        // The fourth failure makes the stranger wait a second; a refused attempt adds nothing.
        const Result<SessionInfo> held
            = loginNow(*auth, QStringLiteral("t@example.com"), QStringLiteral("right pass"), stranger);
        // The password was right this time, so the refusal shows that the throttle decides before
        // the password can. The error carries the remaining wait in whole seconds for the client.
        QCOMPARE(held.error().code, QStringLiteral("too_many_attempts"));
        QCOMPARE(held.error().details.value(QStringLiteral("retry_after")).toInteger(), 1);
        // The owner (another peer account) signs in at once, and so does the stranger on another address.
        QVERIFY(loginNow(*auth, QStringLiteral("t@example.com"), QStringLiteral("right pass")).ok());
        // The same stranger on another address is not held back, so the peer alone is not what is
        // counted.
        QVERIFY(loginNow(*auth, QStringLiteral("other@example.com"), QStringLiteral("right pass"), stranger).ok());
    }

    void setPassword()
    {
        auto auth = service();
        // A new administrator's account: created, with the role from the list, and signs in.
        const Result<User> chief = auth->setPassword(QStringLiteral(" Chief@Example.com"), QStringLiteral("yönetici"));
        QVERIFY2(chief.ok(), qPrintable(chief.error().message));
        QCOMPARE(chief->email, QStringLiteral("chief@example.com"));
        QCOMPARE(chief->role, QStringLiteral("admin"));
        // The name is taken from the part of the address before the @, as in registration without
        // a name.
        QCOMPARE(chief->name, QStringLiteral("chief"));
        const Result<SessionInfo> first
            = loginNow(*auth, QStringLiteral("chief@example.com"), QStringLiteral("yönetici"));
        QVERIFY(first.ok());

        // Setting it again changes the password and signs every session out.
        const Result<User> again = auth->setPassword(QStringLiteral("chief@example.com"), QStringLiteral("yeni şifre"));
        QCOMPARE(again->id, chief->id);
        // This session was opened with the password that was valid at the time. Changing the
        // password has to end it, or whoever knew the old one would stay signed in.
        QVERIFY(!auth->validateSession(first->token).ok());
        QVERIFY(!loginNow(*auth, QStringLiteral("chief@example.com"), QStringLiteral("yönetici")).ok());
        QVERIFY(loginNow(*auth, QStringLiteral("chief@example.com"), QStringLiteral("yeni şifre")).ok());
        // Both calls are recorded, the creating one and the changing one, with the account itself
        // as the actor.
        QCOMPARE(scalar(QStringLiteral("SELECT COUNT(*) FROM audit_log WHERE action = 'password_set' AND actor_id = ?"),
                     {chief->id}),
            QStringLiteral("2"));

        // An account made otherwise keeps its id and name and gets a password.
        const Result<SessionInfo> dev = auth->devAuth(QStringLiteral("dev@example.com"), QStringLiteral("Dev"), {});
        const Result<User> devWithPassword
            = auth->setPassword(QStringLiteral("dev@example.com"), QStringLiteral("1234"));
        QCOMPARE(devWithPassword->id, dev->user.id);
        QCOMPARE(devWithPassword->name, QStringLiteral("Dev"));
        QCOMPARE(devWithPassword->role, QStringLiteral("user"));

        expectError(auth->setPassword(QStringLiteral("dev@example.com"), QStringLiteral("123")).error(),
            QStringLiteral("invalid_request"), QStringLiteral("E-posta ve en az 4 karakterli şifre gereklidir."));
        // The address is checked for its form here, with a message of its own. The password in
        // this call is long enough, so the address is what fails.
        expectError(auth->setPassword(QStringLiteral("no address"), QStringLiteral("1234")).error(),
            QStringLiteral("invalid_request"), QStringLiteral("Invalid email address"));
        // Only the chief and dev accounts exist: setting a password again made no second user, and
        // the two refused calls made none.
        QCOMPARE(scalar(QStringLiteral("SELECT COUNT(*) FROM users")), QStringLiteral("2"));
    }

    // A verified Google sign-in takes over an account that someone gave a password before the owner came.
    void googleLinksAPasswordAccount()
    {
        // Plays the case where someone registers an address before its owner signs in with Google.
        // upsertGoogleUser is called directly, without a token, so its caller must have had the
        // address verified first.
        auto auth = service();
        const Result<SessionInfo> squatter
            = registerNow(*auth, QStringLiteral("victim@example.com"), QStringLiteral("squatter"), QString());
        QVERIFY(squatter.ok());
        const Result<User> linked = auth->upsertGoogleUser(
            QStringLiteral("sub-victim"), QStringLiteral("Victim@Example.com"), QStringLiteral("Victim"), QString());
        QVERIFY2(linked.ok(), qPrintable(linked.error().message));
        // The account is kept and taken over, not replaced, so whatever refers to its id stays
        // valid. The differently written address still finds it.
        QCOMPARE(linked->id, squatter->user.id);
        QCOMPARE(linked->googleSub, QStringLiteral("sub-victim"));
        // Whoever set the password loses both ways in: the open session here and the password on
        // the next line. Leaving either would let them share the account with its owner.
        QVERIFY(!auth->validateSession(squatter->token).ok());
        expectError(loginNow(*auth, QStringLiteral("victim@example.com"), QStringLiteral("squatter")).error(),
            QStringLiteral("invalid_credentials"), QStringLiteral("E-posta veya şifre hatalı."));
        // The credentials row is removed altogether, so a later sign-in meets an account without a
        // password and gives the same answer as for a wrong one.
        QCOMPARE(scalar(QStringLiteral("SELECT COUNT(*) FROM user_credentials")), QStringLiteral("0"));
        // The actor and address are joined into one value for scalar(). The linking is recorded
        // under the account itself.
        QCOMPARE(scalar(QStringLiteral("SELECT actor_id || '|' || actor_email FROM audit_log WHERE action = "
                                       "'account_linked'")),
            linked->id + QStringLiteral("|victim@example.com"));

        // Later sign-ins of the same subject change nothing more; the linking is recorded once.
        const Result<SessionInfo> session = auth->createSession(linked.value(), QString(), QString());
        QVERIFY(
            auth->upsertGoogleUser(QStringLiteral("sub-victim"), QStringLiteral("victim@example.com"), {}, {}).ok());
        QVERIFY(auth->validateSession(session->token).ok());
        QCOMPARE(scalar(QStringLiteral("SELECT COUNT(*) FROM audit_log WHERE action = 'account_linked'")),
            QStringLiteral("1"));

        // Another Google account never gets it.
        expectError(
            auth->upsertGoogleUser(QStringLiteral("sub-other"), QStringLiteral("victim@example.com"), {}, {}).error(),
            QStringLiteral("forbidden"), QStringLiteral("This address belongs to another Google account"));
        // The refused attempt with another subject must leave the stored one as it was. The
        // session check after it shows that the owner is not signed out by such an attempt either.
        QCOMPARE(scalar(QStringLiteral("SELECT google_sub FROM users WHERE id = ?"), {linked->id}),
            QStringLiteral("sub-victim"));
        QVERIFY(auth->validateSession(session->token).ok());
    }

    // An account without a password (development sign-in) is linked as well: whoever made it may not own the
    // address, so its sessions end.
    void googleLinksAnAccountWithoutPassword()
    {
        // Here there are no credentials to remove, so the linking has to be recognised from the
        // account having no Google subject yet and not from a password being present.
        auto auth = service();
        const Result<SessionInfo> dev = auth->devAuth(QStringLiteral("plain@example.com"), QString(), {});
        const Result<User> linked
            = auth->upsertGoogleUser(QStringLiteral("sub-plain"), QStringLiteral("plain@example.com"), {}, {});
        QCOMPARE(linked->id, dev->user.id);
        QCOMPARE(linked->googleSub, QStringLiteral("sub-plain"));
        QVERIFY(!auth->validateSession(dev->token).ok());
        QCOMPARE(scalar(QStringLiteral("SELECT COUNT(*) FROM audit_log WHERE action = 'account_linked'")),
            QStringLiteral("1"));
    }

    void login_data()
    {
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("message");
        // One text serves for a wrong password, an unknown address and an account without a
        // password, so the answer does not reveal which addresses have accounts.
        const QString wrong = QStringLiteral("E-posta veya şifre hatalı.");
        const QString missing = QStringLiteral("E-posta ve şifre gereklidir.");
        QTest::newRow("right") << "user@example.com"
                               << "correct horse"
                               << ""
                               << "";
        QTest::newRow("right, address not normalised") << "  USER@Example.com "
                                                       << "correct horse"
                                                       << ""
                                                       << "";
        QTest::newRow("wrong password") << "user@example.com"
                                        << "correct horsE"
                                        << "invalid_credentials" << wrong;
        // The address is trimmed before use but the password is not, so one extra blank makes it
        // wrong.
        QTest::newRow("password with extra blank") << "user@example.com"
                                                   << "correct horse "
                                                   << "invalid_credentials" << wrong;
        QTest::newRow("unknown address") << "nobody@example.com"
                                         << "correct horse"
                                         << "invalid_credentials" << wrong;
        QTest::newRow("account without password") << "devonly@example.com"
                                                  << "anything"
                                                  << "invalid_credentials" << wrong;
        // An empty password or a blank address is a malformed request with its own code and
        // message, and is not treated as a failed sign-in.
        QTest::newRow("empty password") << "user@example.com"
                                        << ""
                                        << "invalid_request" << missing;
        QTest::newRow("blank address") << "  "
                                       << "correct horse"
                                       << "invalid_request" << missing;
    }

    void login()
    {
        QFETCH(QString, email);
        QFETCH(QString, password);
        QFETCH(QString, code);
        QFETCH(QString, message);
        auto auth = service();
        // The database is new for each row, so both accounts are made again: one with a password
        // and, below, one that has none for the "account without password" row.
        QVERIFY(
            registerNow(*auth, QStringLiteral("user@example.com"), QStringLiteral("correct horse"), QString()).ok());
        QVERIFY(auth->devAuth(QStringLiteral("devonly@example.com"), QString(), {}).ok());
        const Result<SessionInfo> login = loginNow(*auth, email, password);
        if (code.isEmpty()) {
            QVERIFY(login.ok());
            QCOMPARE(login->user.email, QStringLiteral("user@example.com"));
            QVERIFY(auth->validateSession(login->token).ok());
        } else {
            expectError(login.error(), code, message);
        }
    }

    // The role is worked out from the admin list at each Google sign-in, and the result is stored
    // as well as returned. It can therefore go down as well as up.
    void googleRoleFollowsTheAdminList()
    {
        auto auth = service();
        const Result<User> boss = auth->upsertGoogleUser(
            QStringLiteral("s1"), QStringLiteral("boss@example.com"), QStringLiteral("Boss"), QString());
        QCOMPARE(boss->role, QStringLiteral("admin"));
        QCOMPARE(scalar(QStringLiteral("SELECT role FROM users WHERE id = ?"), {boss->id}), QStringLiteral("admin"));

        // An admin whose address left the list loses the role at the next Google sign-in.
        const Result<SessionInfo> dev = auth->devAuth(QStringLiteral("former@example.com"), QString(), {});
        // Puts the account in the state of a former administrator: the role is stored, but the
        // address is not on the configured list.
        run(QStringLiteral("UPDATE users SET role = 'admin' WHERE id = ?"), {dev->user.id});
        const Result<User> former
            = auth->upsertGoogleUser(QStringLiteral("s2"), QStringLiteral("former@example.com"), QString(), QString());
        // Same id, so this sign-in linked the existing account. The role below is thus one that
        // was taken away and not the default of a new account.
        QCOMPARE(former->id, dev->user.id);
        QCOMPARE(former->role, QStringLiteral("user"));
        QCOMPARE(scalar(QStringLiteral("SELECT role FROM users WHERE id = ?"), {former->id}), QStringLiteral("user"));
    }

    void verifyGoogleIdTokenFailures_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QJsonObject>("details");
        // Claims that would be accepted as they are. The rows below change one of them at a time,
        // so the changed claim is the reason for the refusal.
        const QJsonObject good
            = FakeGoogle::claims(kClientId, QStringLiteral("sub-1"), QStringLiteral("g@example.com"));
        // Returns the good claims with one of them replaced, or removed when the value is
        // undefined. It works on a copy, so the rows do not affect one another.
        const auto with = [&good](const QString &key, const QJsonValue &value) {
            QJsonObject changed = good;
            if (value.isUndefined())
                changed.remove(key);
            else
                changed.insert(key, value);
            return QJsonDocument(changed).toJson(QJsonDocument::Compact);
        };
        const QString claims = QStringLiteral("Invalid token claims");
        // A refusal by status carries the raw body in its details, whether it is JSON or, as in
        // the next row, plain text. The other kinds of refusal carry none.
        QTest::newRow("status 400") << 400 << QByteArray(R"({"error":"invalid_token"})") << "invalid_token"
                                    << "Google token verification failed"
                                    << QJsonObject {{"body", R"({"error":"invalid_token"})"}};
        QTest::newRow("status 500") << 500 << QByteArray("oops") << "invalid_token"
                                    << "Google token verification failed" << QJsonObject {{"body", "oops"}};
        // Status 200 is not enough: the body has to be a JSON object, so an array, plain text and
        // an empty body give the same error.
        QTest::newRow("array") << 200 << QByteArray("[]") << "invalid_response"
                               << "Invalid Google response" << QJsonObject();
        QTest::newRow("plain text") << 200 << QByteArray("ok") << "invalid_response"
                                    << "Invalid Google response" << QJsonObject();
        QTest::newRow("empty body") << 200 << QByteArray() << "invalid_response"
                                    << "Invalid Google response" << QJsonObject();
        // The audience has its own message, unlike the rows on subject and address, which share
        // one. A missing audience is treated as a wrong one.
        QTest::newRow("other audience") << 200 << with("aud", "someone-else.apps") << "invalid_token"
                                        << "Token audience mismatch" << QJsonObject();
        QTest::newRow("audience missing") << 200 << with("aud", QJsonValue::Undefined) << "invalid_token"
                                          << "Token audience mismatch" << QJsonObject();
        QTest::newRow("sub empty") << 200 << with("sub", "") << "invalid_token" << claims << QJsonObject();
        QTest::newRow("sub a number") << 200 << with("sub", 42) << "invalid_token" << claims << QJsonObject();
        QTest::newRow("email missing") << 200 << with("email", QJsonValue::Undefined) << "invalid_token" << claims
                                       << QJsonObject();
        QTest::newRow("email not verified")
            << 200 << with("email_verified", false) << "invalid_token" << claims << QJsonObject();
        // A non-empty string must not count as true by itself. Accepted are the JSON value true
        // and the exact string "true"; capitals and the number 1 are refused in the rows below.
        QTest::newRow("email_verified \"false\"")
            << 200 << with("email_verified", "false") << "invalid_token" << claims << QJsonObject();
        QTest::newRow("email_verified \"TRUE\"")
            << 200 << with("email_verified", "TRUE") << "invalid_token" << claims << QJsonObject();
        QTest::newRow("email_verified 1")
            << 200 << with("email_verified", 1) << "invalid_token" << claims << QJsonObject();
        QTest::newRow("email_verified missing")
            << 200 << with("email_verified", QJsonValue::Undefined) << "invalid_token" << claims << QJsonObject();
    }

    // A refused token changes nothing in the database.
    void verifyGoogleIdTokenFailures()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, code);
        QFETCH(QString, message);
        QFETCH(QJsonObject, details);
        // The fake answers by token, so it must be the same token that is verified on the next
        // line.
        m_google->answerTokenInfo(QStringLiteral("tok"), status, body);
        const Result<User> user = QCoro::waitFor(service()->verifyGoogleIdToken(QStringLiteral("tok")));
        QVERIFY(!user.ok());
        expectError(user.error(), code, message);
        QCOMPARE(user.error().details, details);
        // The list holds the token once, so the service asked a single time and did not try again,
        // not even after status 500.
        QCOMPARE(m_google->verifiedTokens(), QStringList {QStringLiteral("tok")});
        QCOMPARE(scalar(QStringLiteral("SELECT COUNT(*) FROM users")), QStringLiteral("0"));
    }

    void verifyGoogleIdTokenAcceptsVerifiedClaims_data()
    {
        QTest::addColumn<QJsonValue>("emailVerified");
        // The claim is accepted as a string and as a boolean. Checking for a JSON boolean alone
        // would turn away tokens that are answered with the string.
        QTest::newRow("as Google writes it, a string") << QJsonValue(QStringLiteral("true"));
        QTest::newRow("JSON boolean") << QJsonValue(true);
    }

    void verifyGoogleIdTokenAcceptsVerifiedClaims()
    {
        QFETCH(QJsonValue, emailVerified);
        // The blank and the capitals in the address test that Google's address is normalised like
        // a typed one. Otherwise the same person could end up with two accounts.
        QJsonObject claims = FakeGoogle::claims(kClientId, QStringLiteral("sub-77"), QStringLiteral(" Gul@Example.com"),
            QStringLiteral("Gül"), QStringLiteral("https://g.png"));
        // Overwrites the value that claims() has put there, so the row's form of the claim is what
        // the service gets to see.
        claims.insert(QStringLiteral("email_verified"), emailVerified);
        m_google->answerTokenInfo(QStringLiteral("good"), 200, QJsonDocument(claims).toJson());
        const Result<User> user = QCoro::waitFor(service()->verifyGoogleIdToken(QStringLiteral("good")));
        QVERIFY2(user.ok(), qPrintable(user.error().message));
        QCOMPARE(user->email, QStringLiteral("gul@example.com"));
        QCOMPARE(user->googleSub, QStringLiteral("sub-77"));
        QCOMPARE(user->name, QStringLiteral("Gül"));
        QCOMPARE(user->picture, QStringLiteral("https://g.png"));
        QCOMPARE(user->role, QStringLiteral("user"));
        QCOMPARE(scalar(QStringLiteral("SELECT google_sub FROM users")), QStringLiteral("sub-77"));
        // Verification gives the account; the caller makes the session.
        QCOMPARE(scalar(QStringLiteral("SELECT COUNT(*) FROM sessions")), QStringLiteral("0"));
    }

    void verifyGoogleIdTokenRequest()
    {
        // Mixes characters that mean something in a URL with unreserved ones. A raw + could be
        // read back as a blank and a raw & would end the parameter, while ç becomes its two UTF-8
        // bytes, %C3%A7. The base address used below ends in a slash, which must not be doubled.
        const QString token = QStringLiteral("eyJ+a/b=c&d e~f_g.h-ç");
        // Every byte but the unreserved characters is percent-encoded.
        QCOMPARE(googleTokenInfoUrl(QStringLiteral("https://oauth.example/"), token),
            QStringLiteral("https://oauth.example/tokeninfo?id_token=eyJ%2Ba%2Fb%3Dc%26d%20e~f_g.h-%C3%A7"));
        // The answer is a refusal and the result is dropped, as this test is about the request
        // alone.
        m_google->answerTokenInfo(token, 400, "{}");
        QCoro::waitFor(service()->verifyGoogleIdToken(token));
        const auto requests = m_google->requests(QStringLiteral("/tokeninfo"));
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests.first().method, QByteArray("GET"));
        // The fake decodes what it receives, so getting the original text back shows that encoding
        // and decoding agree.
        QCOMPARE(m_google->verifiedTokens(), QStringList {token});
        QVERIFY(requests.first().body.isEmpty());
    }

    void verifyGoogleIdTokenWithoutClientId()
    {
        AuthConfig unconfigured = config();
        unconfigured.googleClientId.clear();
        // The token is made with an empty audience, which equals the cleared client id. A plain
        // comparison would accept it, so the service has to refuse whenever no client id is
        // configured.
        m_google->acceptToken(QStringLiteral("t"), QString(), QStringLiteral("s"), QStringLiteral("e@example.com"));
        expectError(QCoro::waitFor(service(unconfigured)->verifyGoogleIdToken(QStringLiteral("t"))).error(),
            QStringLiteral("invalid_token"), QStringLiteral("Token audience mismatch"));
    }

    void verifyGoogleIdTokenEmptyOrUnreachable()
    {
        // An empty token is turned away before any request is sent, which the next check confirms
        // on the fake.
        expectError(QCoro::waitFor(service()->verifyGoogleIdToken(QString())).error(), QStringLiteral("invalid_token"),
            QStringLiteral("Empty ID token"));
        QVERIFY(m_google->requests(QStringLiteral("/tokeninfo")).isEmpty());

        AuthConfig unreachable = config();
        // A port that was just free has no listener, so the connection is refused at once. That
        // gives the network error and not the time-out, which has a code of its own.
        unreachable.googleOAuthBaseUrl = QStringLiteral("http://127.0.0.1:%1").arg(freeLocalPort());
        const Result<User> user = QCoro::waitFor(service(unreachable)->verifyGoogleIdToken(QStringLiteral("t")));
        expectError(user.error(), QStringLiteral("google_error"), QStringLiteral("Failed to verify Google token"));
        // Only the beginning of the text is compared, because the rest comes from the transport
        // and can differ between systems.
        QVERIFY(user.error()
                    .details.value(QStringLiteral("error"))
                    .toString()
                    .startsWith(QStringLiteral("Network error: ")));
    }

    // The answer that comes after the limit must not create the account it describes.
    void verifyGoogleIdTokenTimesOutAndIgnoresTheLateAnswer()
    {
        // The held answer is one that would be accepted. With a refused token the test would pass
        // even if the late answer were used.
        m_google->acceptToken(
            QStringLiteral("slow"), kClientId, QStringLiteral("sub-slow"), QStringLiteral("slow@example.com"));
        m_google->holdTokenInfo(QStringLiteral("slow"));
        auto auth = service();
        const Result<User> user = QCoro::waitFor(auth->verifyGoogleIdToken(QStringLiteral("slow")));
        expectError(user.error(), QStringLiteral("timeout"), QStringLiteral("Google token verification timed out"));
        QVERIFY(user.error().details.isEmpty());
        // Shows that the request did reach the fake, so the time-out came from waiting for the
        // answer and not from a failed connection.
        QCOMPARE(m_google->heldCount(), 1);
        m_google->releaseHeld();
        // Lets the event loop run so that the released answer can arrive. Without the pause the
        // users would be counted before the late answer had any chance to do harm.
        QTest::qWait(300);
        QCOMPARE(scalar(QStringLiteral("SELECT COUNT(*) FROM users")), QStringLiteral("0"));
        // The service is still usable afterwards.
        QVERIFY(QCoro::waitFor(auth->verifyGoogleIdToken(QStringLiteral("slow"))).ok());
    }

    // A code sign-in takes two requests in a row: /token turns the code into an ID token, and
    // /tokeninfo verifies that token. The fake is prepared for both, linked by the token
    // "from-code".
    void codeExchangeRequest()
    {
        m_google->answerCodeExchange(200, R"({"access_token":"a","id_token":"from-code"})");
        m_google->acceptToken(
            QStringLiteral("from-code"), kClientId, QStringLiteral("sub-c"), QStringLiteral("c@example.com"));
        const Result<SessionInfo> session
            = QCoro::waitFor(service()->exchangeGoogleCode(QStringLiteral("auth-code/1"), QStringLiteral("verifier-xyz")));
        QVERIFY2(session.ok(), qPrintable(session.error().message));
        QCOMPARE(session->user.email, QStringLiteral("c@example.com"));
        // Unlike verifying an ID token, which gives just the account, the code exchange opens the
        // session itself, and it too is stored by digest.
        QCOMPARE(
            scalar(QStringLiteral("SELECT COUNT(*) FROM sessions WHERE token_hash = ?"), {sha256Hex(session->token)}),
            QStringLiteral("1"));

        // One entry, although /tokeninfo was called as well, so the fake compares the whole path
        // and not its beginning.
        const auto requests = m_google->requests(QStringLiteral("/token"));
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests.first().method, QByteArray("POST"));
        QCOMPARE(requests.first().headers.value("content-type"), QByteArray("application/json"));
        QJsonParseError error;
        const QJsonObject body = QJsonDocument::fromJson(requests.first().body, &error).object();
        QCOMPARE(error.error, QJsonParseError::NoError);
        // Compared as an object, so the order of the keys is free, but a missing or additional key
        // fails. The client id, secret and redirect address must be those of config().
        QCOMPARE(body,
            QJsonObject({{"code", "auth-code/1"}, {"client_id", kClientId}, {"client_secret", "client-secret-value"},
                {"redirect_uri", "http://127.0.0.1:8787/api/v1/auth/google/callback"},
                {"grant_type", "authorization_code"}, {"code_verifier", "verifier-xyz"}}));
        // The body is written as compact JSON; the indented form would contain line breaks.
        QVERIFY(!requests.first().body.contains('\n'));
        QCOMPARE(m_google->verifiedTokens(), QStringList {QStringLiteral("from-code")});
    }

    void codeExchangeFailures_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QJsonObject>("details");
        QTest::newRow("status 400") << 400 << QByteArray(R"({"error":"invalid_grant"})") << "google_error"
                                    << "Code exchange failed" << QJsonObject {{"body", R"({"error":"invalid_grant"})"}};
        QTest::newRow("not JSON") << 200 << QByteArray("<html>") << "invalid_response"
                                  << "Invalid token response" << QJsonObject();
        QTest::newRow("array") << 200 << QByteArray("[{}]") << "invalid_response"
                               << "Invalid token response" << QJsonObject();
        // An answer without a usable id_token is an error even when it carries an access token, as
        // the account is read from the ID token. A number in its place counts as missing.
        QTest::newRow("no id_token") << 200 << QByteArray(R"({"access_token":"a"})") << "invalid_response"
                                     << "No ID token in response" << QJsonObject();
        QTest::newRow("id_token not a string") << 200 << QByteArray(R"({"id_token":5})") << "invalid_response"
                                               << "No ID token in response" << QJsonObject();
        // The exchange succeeds here and the verification after it fails. The code, message and
        // body of that second step reach the caller unchanged, and the body is what the fake
        // answers for a token it was not told about.
        QTest::newRow("id_token that fails verification")
            << 200 << QByteArray(R"({"id_token":"unknown-to-google"})") << "invalid_token"
            << "Google token verification failed"
            << QJsonObject {{"body", R"({"error":"invalid_token","error_description":"Invalid Value"})"}};
    }

    void codeExchangeFailures()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, code);
        QFETCH(QString, message);
        QFETCH(QJsonObject, details);
        m_google->answerCodeExchange(status, body);
        const Result<SessionInfo> session = QCoro::waitFor(service()->exchangeGoogleCode(QStringLiteral("c"), QStringLiteral("v")));
        QVERIFY(!session.ok());
        expectError(session.error(), code, message);
        QCOMPARE(session.error().details, details);
        // Only a token from the answer is ever verified.
        QCOMPARE(m_google->requests(QStringLiteral("/tokeninfo")).size(), body.contains("unknown-to-google") ? 1 : 0);
        // Neither step may leave anything behind: no account without a verified token and no
        // session without an account.
        QCOMPARE(scalar(QStringLiteral("SELECT COUNT(*) FROM users")), QStringLiteral("0"));
        QCOMPARE(scalar(QStringLiteral("SELECT COUNT(*) FROM sessions")), QStringLiteral("0"));
    }

    void codeExchangeMissingArguments_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("verifier");
        QTest::newRow("no code") << ""
                                 << "v";
        QTest::newRow("no verifier") << "c"
                                     << "";
    }

    void codeExchangeMissingArguments()
    {
        QFETCH(QString, code);
        QFETCH(QString, verifier);
        // Both arguments are required, and one message covers either being empty. The check comes
        // before the request, so the code is not sent out without its verifier.
        expectError(QCoro::waitFor(service()->exchangeGoogleCode(code, verifier)).error(), QStringLiteral("invalid_request"),
            QStringLiteral("Missing code or code_verifier"));
        QVERIFY(m_google->requests(QStringLiteral("/token")).isEmpty());
    }

    void codeExchangeUnreachable()
    {
        AuthConfig unreachable = config();
        // As in the verification case, the refused connection gives a network error at once and
        // does not wait for the exchange limit.
        unreachable.googleOAuthBaseUrl = QStringLiteral("http://127.0.0.1:%1").arg(freeLocalPort());
        const Result<SessionInfo> session
            = QCoro::waitFor(service(unreachable)->exchangeGoogleCode(QStringLiteral("c"), QStringLiteral("v")));
        expectError(session.error(), QStringLiteral("google_error"), QStringLiteral("Failed to exchange code"));
        QVERIFY(session.error()
                    .details.value(QStringLiteral("error"))
                    .toString()
                    .startsWith(QStringLiteral("Network error: ")));
    }

    void codeExchangeTimesOutAndIgnoresTheLateAnswer()
    {
        m_google->answerCodeExchange(200, R"({"id_token":"late"})");
        // The late token would be accepted if it were followed up, so an empty users table means
        // that the service did not continue with it.
        m_google->acceptToken(
            QStringLiteral("late"), kClientId, QStringLiteral("sub-late"), QStringLiteral("late@example.com"));
        m_google->holdCodeExchange();
        // The service is a temporary and is destroyed at the end of this statement, so the answer
        // released below arrives when its service no longer exists. Nothing may then go on to
        // touch the database.
        const Result<SessionInfo> session = QCoro::waitFor(service()->exchangeGoogleCode(QStringLiteral("c"), QStringLiteral("v")));
        expectError(session.error(), QStringLiteral("timeout"), QStringLiteral("Google code exchange timed out"));
        m_google->releaseHeld();
        QTest::qWait(300);
        // The sign-in would have to ask here next. No request means that it stopped at the
        // time-out and did not carry on in the background.
        QVERIFY(m_google->requests(QStringLiteral("/tokeninfo")).isEmpty());
        QCOMPARE(scalar(QStringLiteral("SELECT COUNT(*) FROM users")), QStringLiteral("0"));
        QCOMPARE(scalar(QStringLiteral("SELECT COUNT(*) FROM sessions")), QStringLiteral("0"));
    }

    // Two services over one database (the HTTP layer's and the chat service's) behave as one.
    void twoServicesShareSessions()
    {
        auto first = service();
        auto second = service();
        const Result<SessionInfo> session = first->devAuth(QStringLiteral("both@example.com"), QString(), {});
        QVERIFY(second->validateSession(session->token).ok());
        // Revoked through one service and refused by the other: validity has to be read from the
        // database at each call, since a cache inside a service would keep the token alive there.
        QVERIFY(second->revokeSession(session->token).ok());
        QVERIFY(!first->validateSession(session->token).ok());
    }
};

// Provides a QCoreApplication, whose event handling waitFor and the network code need, without a
// GUI. The moc file is included below because the Q_OBJECT class is declared in this source file
// and not in a header.
QTEST_GUILESS_MAIN(AuthTest)
#include "tst_auth.moc"
