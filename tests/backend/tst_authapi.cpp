// Every way of signing in, driven through the HTTP API of a real backend process with a local fake of
// Google: answers, statuses and messages, sessions that end, waits that keep the server answering, and
// what the database and the log hold afterwards.
#include "FakeGateway.h"
#include "FakeGoogle.h"
#include "TestSupport.h"
#include "db/Database.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QtTest>

using namespace zinth;
using namespace zinth::test;

namespace {

// Serves on both sides: configureGoogle() puts it in the backend's settings and the tests put it
// into the claims the fake issues. The two have to match, or a sign-in ends with "Token audience
// mismatch", as the "another client" row shows.
const QString kClientId = QStringLiteral("zinth-desktop.apps.example");

// Lower-case hex of the digest over the UTF-8 bytes. The tests look sessions up by this value in
// sessions.token_hash, so it has to give exactly the form the backend stores.
QString sha256Hex(const QString &text)
{
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex());
}

// A reply without a "user" object gives an empty object here, so the comparison that follows fails
// on the value it wanted.
QJsonObject userOf(const TestReply &reply)
{
    return reply.json().value(QStringLiteral("user")).toObject();
}

QByteArray compact(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Run before start() in each place that uses it. The base URL is what varies: a running fake, or a
// local port for the test of an unreachable Google.
void configureGoogle(BackendProcess &backend, const QString &baseUrl)
{
    backend.setSetting(QStringLiteral("google/client_id"), kClientId);
    backend.setSetting(QStringLiteral("google/client_secret"), QStringLiteral("the-client-secret"));
    backend.setSetting(QStringLiteral("google/redirect_uri"), QStringLiteral("http://127.0.0.1:8787/cb"));
    backend.setSetting(QStringLiteral("google/oauth_base_url"), baseUrl);
    // The one address that becomes an administrator; devSignInOfAnAdministrator() signs in with it
    // in another letter case.
    backend.setSetting(QStringLiteral("auth/admin_emails"), QStringLiteral("boss@example.com"));
}

} // namespace

// Drives one shared backend through the private slots, which Qt Test runs in the order they are
// declared. Accounts stay in its database from one test to the next, so the tests use separate
// addresses, and registerAndLogin() meets the account devSignIn() made. Tests that need other
// settings or an empty database start a backend of their own. The helpers stand outside the slots
// section, so Qt Test does not run them as tests.
class AuthApiTest : public QObject {
    Q_OBJECT

private:
    // Members are destroyed in reverse order, so the backend goes before the two fakes whose
    // addresses it was given.
    FakeGoogle m_google;
    FakeGateway m_gateway;
    BackendProcess m_backend;
    QNetworkAccessManager m_network;

    // Without a token this is the client used for sign-ins and for the "Missing authorization
    // token" cases.
    ApiClient api(const QString &token = {}) const { return ApiClient(m_backend.baseUrl(), token); }

    // Sends the bytes untouched, so a body can be empty, an array or broken JSON, while the
    // content type still says JSON.
    TestReply postRaw(const QString &path, const QByteArray &body) const
    {
        return api().send("POST", path, body, {{"Content-Type", "application/json"}});
    }

    // Does not check the reply: a refused sign-in comes back as an empty string, so a caller that
    // depends on the token should test for that first.
    QString signInDev(const QString &email)
    {
        const TestReply reply = api().post(QStringLiteral("/api/v1/auth/dev"), {{"email", email}});
        return reply.json().value(QStringLiteral("token")).toString();
    }

    // A request that is sent now and answered later, while the test goes on.
    QNetworkReply *postLater(const QString &path, const QJsonObject &body)
    {
        // The caller gets a reply that moves on only while the event loop runs, as it does inside
        // the QTRY_ macros, and hands it to deleteLater() when done.
        QNetworkRequest request(QUrl(m_backend.baseUrl() + path));
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
        return m_network.post(request, compact(body));
    }

    // A failing QCOMPARE returns from this helper only. The test is marked as failed, but its
    // remaining steps still run. A missing "details" and an empty one both pass, because
    // toObject() turns either into an empty object.
    static void expectError(const TestReply &reply, int status, const QString &code, const QString &message)
    {
        QCOMPARE(reply.status, status);
        QCOMPARE(reply.errorCode(), code);
        QCOMPARE(reply.errorMessage(), message);
        QCOMPARE(reply.json().value(QStringLiteral("error")).toObject().value(QStringLiteral("details")).toObject(),
            QJsonObject());
    }

    // Checks the whole shape of a successful answer, so a field added to or taken from the user
    // object has to be changed here too. The email given is the stored form, trimmed and in lower
    // case, not what the client typed.
    static void expectSignIn(const TestReply &reply, const QString &email)
    {
        QVERIFY2(reply.status == 200, reply.body.constData());
        const QJsonObject body = reply.json();
        // QJsonObject::keys() is sorted by name, so the expected lists are alphabetical whatever
        // order the backend writes.
        QCOMPARE(body.keys(), (QStringList {"token", "user"}));
        QCOMPARE(body.value(QStringLiteral("token")).toString().size(), 73);
        const QJsonObject user = body.value(QStringLiteral("user")).toObject();
        QCOMPARE(user.keys(),
            (QStringList {"createdAt", "email", "id", "isAdmin", "lastSeenAt", "name", "picture", "role", "status"}));
        QCOMPARE(user.value(QStringLiteral("email")).toString(), email);
    }

    // Rows of one query over the backend's database file, each row's columns joined by "|".
    QStringList rows(const QString &sql, const QVariantList &values = {}) const
    {
        // Reads the file directly while the backend is running, so a test can see what was stored
        // without going through the API.
        return queryRows(m_backend.databasePath(), sql, values);
    }

    // Writes to the running backend's database through a second connection, to set up states the
    // tests do not reach over HTTP, such as an expired session or a disabled account.
    void change(const QString &sql, const QVariantList &values = {}) const
    {
        db::Database database;
        QVERIFY(database.open(m_backend.databasePath()).ok());
        auto statement = database.prepare(sql);
        QVERIFY(statement.ok());
        // Parameters are counted from 1, so values.at(0) goes to the first question mark. With no
        // values the loop is skipped.
        for (int i = 0; i < values.size(); ++i)
            statement->bind(i + 1, values.at(i));
        QVERIFY(statement->exec().ok());
    }

private Q_SLOTS:
    // Runs once before the tests, and Qt Test runs none of them if it fails. The settings are
    // written first, so the process starts with the addresses of both fakes.
    void initTestCase()
    {
        configureGoogle(m_backend, m_google.baseUrl());
        m_backend.setSetting(QStringLiteral("ambrel/base_url"), m_gateway.baseUrl());
        QVERIFY2(m_backend.start(), qPrintable(m_backend.output()));
    }

    void devSignIn()
    {
        const TestReply first = api().post(QStringLiteral("/api/v1/auth/dev"),
            {{"email", "  Mixed.Case@Example.COM "}, {"name", "Mix"}, {"picture", "https://p/mix.png"}});
        expectSignIn(first, QStringLiteral("mixed.case@example.com"));
        const QJsonObject user = first.json().value(QStringLiteral("user")).toObject();
        QCOMPARE(user.value(QStringLiteral("name")).toString(), QStringLiteral("Mix"));
        QCOMPARE(user.value(QStringLiteral("picture")).toString(), QStringLiteral("https://p/mix.png"));
        QCOMPARE(user.value(QStringLiteral("isAdmin")).toBool(), false);
        // The log arrives through the process output, apart from the HTTP reply, so the line may
        // not be there yet when the reply is. Reading logLines() without this wait could miss it.
        QVERIFY(m_backend.waitForOutput(QStringLiteral("Development user created")));
        // The comparisons in the loop run only for a matching line. Without this flag the test
        // would pass when no line matches at all.
        bool logged = false;
        for (const QJsonObject &line : m_backend.logLines()) {
            if (line.value(QStringLiteral("msg")).toString() == QLatin1String("Development user created")
                && line.value(QStringLiteral("email")).toString() == QLatin1String("mixed.case@example.com")) {
                QCOMPARE(line.value(QStringLiteral("level")).toString(), QStringLiteral("warn"));
                QCOMPARE(line.value(QStringLiteral("cat")).toString(), QStringLiteral("auth"));
                QCOMPARE(line.value(QStringLiteral("role")).toString(), QStringLiteral("user"));
                logged = true;
            }
        }
        QVERIFY(logged);

        // An existing account signs in as it stands.
        const TestReply again = api().post(
            QStringLiteral("/api/v1/auth/dev"), {{"email", "mixed.case@example.com"}, {"name", "Renamed"}});
        expectSignIn(again, QStringLiteral("mixed.case@example.com"));
        // The same id with the old name "Mix" shows that the second request found the account and
        // ignored "Renamed".
        QCOMPARE(userOf(again).value(QStringLiteral("id")), user.value(QStringLiteral("id")));
        QCOMPARE(userOf(again).value(QStringLiteral("name")).toString(), QStringLiteral("Mix"));
        // Each of the two sign-ins opens a session of its own, so the tokens differ although the
        // account is the same.
        QVERIFY(again.json().value(QStringLiteral("token")) != first.json().value(QStringLiteral("token")));

        const TestReply me
            = api(again.json().value(QStringLiteral("token")).toString()).get(QStringLiteral("/api/v1/auth/me"));
        QCOMPARE(me.status, 200);
        // The answer holds the user alone; the token is not sent back.
        QCOMPARE(me.json().keys(), QStringList {"user"});
        QCOMPARE(userOf(me).value(QStringLiteral("id")), user.value(QStringLiteral("id")));
    }

    void devSignInOfAnAdministrator()
    {
        const TestReply reply = api().post(QStringLiteral("/api/v1/auth/dev"), {{"email", "BOSS@example.com"}});
        expectSignIn(reply, QStringLiteral("boss@example.com"));
        QCOMPARE(userOf(reply).value(QStringLiteral("role")).toString(), QStringLiteral("admin"));
        QCOMPARE(userOf(reply).value(QStringLiteral("isAdmin")).toBool(), true);
    }

    // Two rows for each of the five paths, then seven single cases, 17 in all. The single cases
    // keep a wrong type apart from a missing value: {"id_token":["x"]} gives "id_token must be a
    // string", while {} gives "ID token is required".
    void badBodies_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("message");
        const QStringList paths {"/api/v1/auth/dev", "/api/v1/auth/register", "/api/v1/auth/login",
            "/api/v1/auth/google", "/api/v1/auth/google/code"};
        for (const QString &path : paths) {
            QTest::addRow("%s empty", qPrintable(path)) << path << QByteArray() << "Empty request body";
            QTest::addRow("%s array", qPrintable(path))
                << path << QByteArray("[1,2]") << "Request body must be a JSON object";
        }
        QTest::newRow("dev, email a number")
            << "/api/v1/auth/dev" << QByteArray(R"({"email":5})") << "email must be a string";
        QTest::newRow("register, password a number")
            << "/api/v1/auth/register" << QByteArray(R"({"email":"a@x.test","password":12345678})")
            << "password must be a string";
        // Three spaces are a valid string, so this passes the type check and fails only because
        // nothing is left after trimming.
        QTest::newRow("dev, blank email")
            << "/api/v1/auth/dev" << QByteArray(R"({"email":"   "})") << "Email is required";
        QTest::newRow("google, no id_token") << "/api/v1/auth/google" << QByteArray("{}") << "ID token is required";
        QTest::newRow("google, id_token not a string")
            << "/api/v1/auth/google" << QByteArray(R"({"id_token":["x"]})") << "id_token must be a string";
        QTest::newRow("code, no verifier")
            << "/api/v1/auth/google/code" << QByteArray(R"({"code":"c"})") << "Code and code_verifier are required";
        QTest::newRow("code, no code") << "/api/v1/auth/google/code" << QByteArray(R"({"code_verifier":"v"})")
                                       << "Code and code_verifier are required";
    }

    // Status and code are the same for all rows, so the table carries only the message.
    void badBodies()
    {
        QFETCH(QString, path);
        QFETCH(QByteArray, body);
        QFETCH(QString, message);
        expectError(postRaw(path, body), 400, QStringLiteral("invalid_request"), message);
    }

    // The body breaks off after the colon. Only the start of the message is compared, since what
    // follows describes the parser's own error.
    void malformedJson()
    {
        const TestReply reply = postRaw(QStringLiteral("/api/v1/auth/login"), "{\"email\": ");
        QCOMPARE(reply.status, 400);
        QCOMPARE(reply.errorCode(), QStringLiteral("invalid_request"));
        QVERIFY(reply.errorMessage().startsWith(QStringLiteral("Invalid JSON: ")));
    }

    // Of these paths only "me" is read with GET; the other six take POST. The table therefore
    // sends GET to those six, and POST and DELETE to "me".
    void methodNotAllowed_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        for (const char *path : {"/api/v1/auth/dev", "/api/v1/auth/register", "/api/v1/auth/login",
                 "/api/v1/auth/google", "/api/v1/auth/google/code", "/api/v1/auth/logout"})
            QTest::addRow("GET %s", path) << QByteArray("GET") << QString::fromLatin1(path);
        QTest::newRow("POST me") << QByteArray("POST") << "/api/v1/auth/me";
        QTest::newRow("DELETE me") << QByteArray("DELETE") << "/api/v1/auth/me";
    }

    // The method is checked before the token or the body.
    void methodNotAllowed()
    {
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        // The token and the body are both bad. An answer of 401 or 400 instead of 405 would mean
        // that one of them was looked at first.
        expectError(api(QStringLiteral("whatever")).send(method, path, "not json"), 405,
            QStringLiteral("method_not_allowed"), QStringLiteral("Method not allowed"));
    }

    void registerAndLogin_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QJsonObject>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("message");
        const QString reg = QStringLiteral("/api/v1/auth/register");
        const QString login = QStringLiteral("/api/v1/auth/login");
        // "abc" has three characters, one below the minimum. The next row uses "abcd", which is
        // just long enough, so there only the missing address can be the reason for the refusal.
        QTest::newRow("register short password")
            << reg << QJsonObject {{"email", "new@example.com"}, {"password", "abc"}} << 400 << "invalid_request"
            << "E-posta ve en az 4 karakterli şifre gereklidir.";
        QTest::newRow("register without email") << reg << QJsonObject {{"password", "abcd"}} << 400 << "invalid_request"
                                                << "E-posta ve en az 4 karakterli şifre gereklidir.";
        // The leading space and the capitals lead to the same stored address, so a different
        // spelling cannot open a second account.
        QTest::newRow("register taken address")
            << reg << QJsonObject {{"email", " Member@Example.com"}, {"password", "other pass"}} << 400
            << "email_exists"
            << "Bu e-posta adresi ile kayıtlı bir hesap zaten var.";
        // Differs from the right password only in the capital P: letter case counts in passwords,
        // although it does not in addresses.
        QTest::newRow("login wrong password")
            << login << QJsonObject {{"email", "member@example.com"}, {"password", "Parola 123"}} << 401
            << "invalid_credentials"
            << "E-posta veya şifre hatalı.";
        // Status, code and message equal those of the wrong password, so the answer does not tell
        // whether the address has an account.
        QTest::newRow("login unknown address")
            << login << QJsonObject {{"email", "stranger@example.com"}, {"password", "parola 123"}} << 401
            << "invalid_credentials"
            << "E-posta veya şifre hatalı.";
        // A missing password has a message of its own and the code invalid_request, but the status
        // is 401 here, where register answers 400.
        QTest::newRow("login without password")
            << login << QJsonObject {{"email", "member@example.com"}} << 401 << "invalid_request"
            << "E-posta ve şifre gereklidir.";
        // This account comes from devSignIn() and has never been given a password. When that test
        // has not run, the address is unknown and the expected answer is the same.
        QTest::newRow("login development account")
            << login << QJsonObject {{"email", "mixed.case@example.com"}, {"password", "anything"}} << 401
            << "invalid_credentials"
            << "E-posta veya şifre hatalı.";
        QTest::newRow("login") << login << QJsonObject {{"email", " MEMBER@example.com "}, {"password", "parola 123"}}
                               << 200 << ""
                               << "";
    }

    void registerAndLogin()
    {
        QFETCH(QString, path);
        QFETCH(QJsonObject, body);
        QFETCH(int, status);
        QFETCH(QString, code);
        QFETCH(QString, message);
        // The first row to run registers the member and later rows find it, so a single row can
        // also be run alone. The name " Üye " is stored trimmed.
        if (rows(QStringLiteral("SELECT id FROM users WHERE email = 'member@example.com'")).isEmpty()) {
            const TestReply registered = api().post(QStringLiteral("/api/v1/auth/register"),
                {{"email", "member@example.com"}, {"password", "parola 123"}, {"name", " Üye "}});
            expectSignIn(registered, QStringLiteral("member@example.com"));
            QCOMPARE(userOf(registered).value(QStringLiteral("name")).toString(), QStringLiteral("Üye"));
        }
        const TestReply reply = api().post(path, body);
        // The status column is not read for the successful row; expectSignIn() itself demands 200.
        // The call to "me" then shows that the token really opens a session.
        if (code.isEmpty()) {
            expectSignIn(reply, QStringLiteral("member@example.com"));
            QCOMPARE(api(reply.json().value(QStringLiteral("token")).toString())
                         .get(QStringLiteral("/api/v1/auth/me"))
                         .status,
                200);
        } else {
            expectError(reply, status, code, message);
        }
    }

    void meAndLogout()
    {
        const QString token = signInDev(QStringLiteral("leaver@example.com"));
        QVERIFY(!token.isEmpty());
        QCOMPARE(api(token).get(QStringLiteral("/api/v1/auth/me")).status, 200);

        expectError(api().get(QStringLiteral("/api/v1/auth/me")), 401, QStringLiteral("unauthorized"),
            QStringLiteral("Missing authorization token"));
        // The scheme is matched with its capital letter: "bearer" with a valid token counts as no
        // token at all.
        expectError(
            api().send("GET", QStringLiteral("/api/v1/auth/me"), {}, {{"Authorization", "bearer " + token.toUtf8()}}),
            401, QStringLiteral("unauthorized"), QStringLiteral("Missing authorization token"));
        expectError(api(QStringLiteral("made-up")).get(QStringLiteral("/api/v1/auth/me")), 401,
            QStringLiteral("unauthorized"), QStringLiteral("Invalid or expired session"));
        // A token of 20000 characters gets the same answer as any unknown one, so its length alone
        // must not lead to a different error.
        expectError(api(QString(20000, QLatin1Char('t'))).get(QStringLiteral("/api/v1/auth/me")), 401,
            QStringLiteral("unauthorized"), QStringLiteral("Invalid or expired session"));

        // Logging out needs a token but not a valid one: none at all gives 401, while the made-up
        // one below gets 200 and success.
        expectError(api().post(QStringLiteral("/api/v1/auth/logout")), 401, QStringLiteral("unauthorized"),
            QStringLiteral("Missing authorization token"));
        const TestReply unknown = api(QStringLiteral("made-up")).post(QStringLiteral("/api/v1/auth/logout"));
        QCOMPARE(unknown.status, 200);
        QCOMPARE(unknown.json(), QJsonObject({{"success", true}}));

        QCOMPARE(api(token).post(QStringLiteral("/api/v1/auth/logout")).status, 200);
        expectError(api(token).get(QStringLiteral("/api/v1/auth/me")), 401, QStringLiteral("unauthorized"),
            QStringLiteral("Invalid or expired session"));
        // A second logout with the same token succeeds as well, so a client may safely repeat it.
        QCOMPARE(api(token).post(QStringLiteral("/api/v1/auth/logout")).status, 200);
        // The session row is kept and marked as revoked, not deleted. It is found by digest,
        // because the token itself is not stored.
        QCOMPARE(rows(QStringLiteral("SELECT revoked FROM sessions WHERE token_hash = ?"), {sha256Hex(token)}),
            QStringList {"1"});
    }

    // The token works before the date is moved into the past, so the expiry alone explains the
    // refusal. The client sees the same message as for an unknown token.
    void expiredSession()
    {
        const QString token = signInDev(QStringLiteral("expired@example.com"));
        QCOMPARE(api(token).get(QStringLiteral("/api/v1/auth/me")).status, 200);
        change(QStringLiteral("UPDATE sessions SET expires_at = '2020-01-01T00:00:00.000Z' WHERE token_hash = ?"),
            {sha256Hex(token)});
        expectError(api(token).get(QStringLiteral("/api/v1/auth/me")), 401, QStringLiteral("unauthorized"),
            QStringLiteral("Invalid or expired session"));
    }

    // The account is disabled after its session was opened, which shows that the status is checked
    // on later requests and not only at sign-in.
    void disabledAccount()
    {
        const QString token = signInDev(QStringLiteral("disabled@example.com"));
        change(QStringLiteral("UPDATE users SET status = 'disabled' WHERE email = 'disabled@example.com'"));
        expectError(api(token).get(QStringLiteral("/api/v1/auth/me")), 401, QStringLiteral("unauthorized"),
            QStringLiteral("Account disabled"));
        // A disabled account still gets a token, which is refused in the same way.
        const QString second = signInDev(QStringLiteral("disabled@example.com"));
        QVERIFY(!second.isEmpty());
        expectError(api(second).get(QStringLiteral("/api/v1/auth/me")), 401, QStringLiteral("unauthorized"),
            QStringLiteral("Account disabled"));
    }

    void googleIdToken_data()
    {
        QTest::addColumn<int>("googleStatus");
        QTest::addColumn<QByteArray>("googleBody");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("message");
        // The address has capitals, so the accepted row also shows that Google addresses are put
        // into lower case.
        const QJsonObject good
            = FakeGoogle::claims(kClientId, QStringLiteral("sub-api"), QStringLiteral("Google.User@Example.com"));
        // Copies the good claims and replaces one of them, so each row built with it can fail for
        // that one reason only.
        const auto with = [&good](const QString &key, const QJsonValue &value) {
            QJsonObject changed = good;
            changed.insert(key, value);
            return compact(changed);
        };
        QTest::newRow("refused by Google") << 400 << QByteArray(R"({"error":"invalid_token"})") << "invalid_token"
                                           << "Google token verification failed";
        // "[]" is valid JSON but not an object, and "fine" in the next row is not JSON; both have
        // to end as the same invalid_response.
        QTest::newRow("array answer") << 200 << QByteArray("[]") << "invalid_response"
                                      << "Invalid Google response";
        QTest::newRow("text answer") << 200 << QByteArray("fine") << "invalid_response"
                                     << "Invalid Google response";
        QTest::newRow("another client") << 200 << with("aud", "other.apps") << "invalid_token"
                                        << "Token audience mismatch";
        QTest::newRow("unverified e-mail") << 200 << with("email_verified", false) << "invalid_token"
                                           << "Invalid token claims";
        QTest::newRow("no e-mail") << 200 << with("email", "") << "invalid_token"
                                   << "Invalid token claims";
        QTest::newRow("accepted") << 200 << compact(good) << ""
                                  << "";
    }

    // Google's own status does not reach the client: its 400 and its unusable 200 answers all
    // become 401, told apart by code and message.
    void googleIdToken()
    {
        QFETCH(int, googleStatus);
        QFETCH(QByteArray, googleBody);
        QFETCH(QString, code);
        QFETCH(QString, message);
        // Each row has its own token, for example "id-token-no e-mail", so the answer set for it
        // and the check below cannot be confused with those of another row.
        const QString idToken = QStringLiteral("id-token-%1").arg(QString::fromLatin1(QTest::currentDataTag()));
        m_google.answerTokenInfo(idToken, googleStatus, googleBody);
        const TestReply reply = api().post(QStringLiteral("/api/v1/auth/google"), {{"id_token", idToken}});
        // Proves that the backend asked Google, so a refusal did not come from an earlier check of
        // its own.
        QVERIFY(m_google.verifiedTokens().contains(idToken));
        if (code.isEmpty()) {
            expectSignIn(reply, QStringLiteral("google.user@example.com"));
            QCOMPARE(rows(QStringLiteral("SELECT google_sub FROM users WHERE email = 'google.user@example.com'")),
                QStringList {"sub-api"});
            QCOMPARE(api(reply.json().value(QStringLiteral("token")).toString())
                         .get(QStringLiteral("/api/v1/auth/me"))
                         .status,
                200);
        } else {
            expectError(reply, 401, code, message);
        }
    }

    // After the limit the sign-in fails; the answer that comes later creates nothing.
    void googleVerificationTimesOut()
    {
        // The token is a good one and only its answer is held back, so the delay is the single
        // possible cause of the failure.
        m_google.acceptToken(
            QStringLiteral("slow-token"), kClientId, QStringLiteral("sub-slow"), QStringLiteral("slow@example.com"));
        m_google.holdTokenInfo(QStringLiteral("slow-token"));
        const TestReply reply = api().post(QStringLiteral("/api/v1/auth/google"), {{"id_token", "slow-token"}});
        expectError(reply, 401, QStringLiteral("timeout"), QStringLiteral("Google token verification timed out"));
        // The answer is still held when the 401 is already here, so it was the backend's own limit
        // that ended the sign-in.
        QCOMPARE(m_google.heldCount(), 1);
        m_google.releaseHeld();
        // Gives the late answer time to reach the backend. Without the pause the check for a
        // missing account could pass simply by being too early.
        QTest::qWait(500);
        QCOMPARE(api().get(QStringLiteral("/health")).status, 200);
        QVERIFY(rows(QStringLiteral("SELECT id FROM users WHERE email = 'slow@example.com'")).isEmpty());
    }

    // While one sign-in waits for Google, the server answers other requests, other sign-ins included.
    void waitingSignInKeepsTheServerAnswering()
    {
        m_google.acceptToken(
            QStringLiteral("held-token"), kClientId, QStringLiteral("sub-held"), QStringLiteral("held@example.com"));
        m_google.acceptToken(
            QStringLiteral("quick-token"), kClientId, QStringLiteral("sub-quick"), QStringLiteral("quick@example.com"));
        m_google.holdTokenInfo(QStringLiteral("held-token"));

        QNetworkReply *waiting = postLater(QStringLiteral("/api/v1/auth/google"), {{"id_token", "held-token"}});
        // Waits until the verification has reached the fake. Otherwise the requests below might be
        // served before the sign-in is waiting, and the test would prove nothing.
        QTRY_COMPARE_WITH_TIMEOUT(m_google.heldCount(), 1, 5000);

        const TestReply health = api().get(QStringLiteral("/health"));
        QCOMPARE(health.status, 200);
        QCOMPARE(health.json().value(QStringLiteral("status")).toString(), QStringLiteral("healthy"));
        expectSignIn(api().post(QStringLiteral("/api/v1/auth/dev"), {{"email", "meanwhile@example.com"}}),
            QStringLiteral("meanwhile@example.com"));
        // The hold applies to one token only, so this sign-in goes through the same fake and
        // finishes while the other one still waits.
        expectSignIn(api().post(QStringLiteral("/api/v1/auth/google"), {{"id_token", "quick-token"}}),
            QStringLiteral("quick@example.com"));
        // Shows that the three answers above came during the wait and not after it.
        QVERIFY(!waiting->isFinished());

        m_google.releaseHeld();
        QTRY_VERIFY_WITH_TIMEOUT(waiting->isFinished(), 10000);
        QCOMPARE(waiting->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
        const QJsonObject body = QJsonDocument::fromJson(waiting->readAll()).object();
        QCOMPARE(body.value(QStringLiteral("user")).toObject().value(QStringLiteral("email")).toString(),
            QStringLiteral("held@example.com"));
        waiting->deleteLater();
    }

    // A sign-in whose verification is held back is answered as soon as Google answers, while a streamed turn
    // that started before it is still open; the turn then ends when its client leaves.
    void signInAnsweredWhileAStreamRuns()
    {
        // One chunk and then no end: the turn stays open until its client leaves, which keeps it
        // running for as long as the test needs.
        m_gateway.push(GatewayReply::rawStream({streamChunk("uzun ")}, GatewayReply::End::Never));
        const QString token = api()
                                  .post(QStringLiteral("/api/v1/auth/dev"), {{"email", "streamer@example.com"}})
                                  .json()
                                  .value(QStringLiteral("token"))
                                  .toString();
        QNetworkRequest streamRequest(QUrl(m_backend.baseUrl() + QStringLiteral("/api/v1/chat/stream")));
        streamRequest.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
        streamRequest.setRawHeader("Authorization", "Bearer " + token.toUtf8());
        QNetworkReply *streaming = m_network.post(streamRequest, compact({{"content", "Uzun bir soru"}}));
        // The gateway has the request before the sign-in begins, so the streamed turn is known to
        // be under way.
        QTRY_COMPARE_WITH_TIMEOUT(m_gateway.requests().size(), 1, 10000);

        m_google.acceptToken(
            QStringLiteral("late-token"), kClientId, QStringLiteral("sub-late"), QStringLiteral("late@example.com"));
        m_google.holdTokenInfo(QStringLiteral("late-token"));
        QNetworkReply *signingIn = postLater(QStringLiteral("/api/v1/auth/google"), {{"id_token", "late-token"}});
        QTRY_COMPARE_WITH_TIMEOUT(m_google.heldCount(), 1, 10000);
        m_google.releaseHeld();
        QTRY_VERIFY_WITH_TIMEOUT(signingIn->isFinished(), 10000);
        QCOMPARE(signingIn->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
        // The stream must still be open here, or the sign-in could have been answered only because
        // the turn had ended.
        QVERIFY(!streaming->isFinished());

        // Leaving has to travel the whole way: the backend closes its own connection to the
        // gateway, and the usage reserved for the turn is given back. Both happen after abort()
        // returns, so both are polled, and the query runs again on each try.
        streaming->abort();
        QTRY_COMPARE_WITH_TIMEOUT(m_gateway.hangUps(), 1, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(rows(QStringLiteral("SELECT COUNT(*) FROM usage_reservations")),
            QStringList {QStringLiteral("0")}, 10000);
        streaming->deleteLater();
        signingIn->deleteLater();
    }

    // Covers both steps: the code is exchanged for an ID token, which is then verified like one
    // sent directly. The token in the exchange answer therefore has to be the same string that
    // acceptToken() is told about.
    void googleCodeExchange()
    {
        m_google.answerCodeExchange(200, R"({"access_token":"at","refresh_token":"rt","id_token":"code-id-token"})");
        m_google.acceptToken(QStringLiteral("code-id-token"), kClientId, QStringLiteral("sub-code"),
            QStringLiteral("coder@example.com"), QStringLiteral("Coder"));
        // Counted beforehand so that the check for exactly one new request holds whatever other
        // tests have sent to this path.
        const int before = int(m_google.requests(QStringLiteral("/token")).size());
        const TestReply reply = api().post(
            QStringLiteral("/api/v1/auth/google/code"), {{"code", "4/0Ab-code"}, {"code_verifier", "pkce-verifier"}});
        expectSignIn(reply, QStringLiteral("coder@example.com"));
        QCOMPARE(
            api(reply.json().value(QStringLiteral("token")).toString()).get(QStringLiteral("/api/v1/auth/me")).status,
            200);

        const auto requests = m_google.requests(QStringLiteral("/token"));
        QCOMPARE(requests.size(), before + 1);
        QCOMPARE(requests.last().method, QByteArray("POST"));
        QCOMPARE(requests.last().headers.value("content-type"), QByteArray("application/json"));
        const QJsonObject sent = QJsonDocument::fromJson(requests.last().body).object();
        // Compares the complete object, so a missing or an extra field fails. The code and the
        // verifier come from the client; the id, the secret and the redirect address come from the
        // backend's settings.
        QCOMPARE(sent,
            QJsonObject({{"code", "4/0Ab-code"}, {"client_id", kClientId}, {"client_secret", "the-client-secret"},
                {"redirect_uri", "http://127.0.0.1:8787/cb"}, {"grant_type", "authorization_code"},
                {"code_verifier", "pkce-verifier"}}));
    }

    // These rows end before any ID token could be verified, so none is registered with the fake. A
    // refusal gives google_error; a 200 without a usable token gives invalid_response.
    void googleCodeExchangeFailures_data()
    {
        QTest::addColumn<int>("googleStatus");
        QTest::addColumn<QByteArray>("googleBody");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("message");
        QTest::newRow("refused") << 400 << QByteArray(R"({"error":"invalid_grant"})") << "google_error"
                                 << "Code exchange failed";
        QTest::newRow("not JSON") << 200 << QByteArray("<html>") << "invalid_response"
                                  << "Invalid token response";
        QTest::newRow("no ID token") << 200 << QByteArray(R"({"access_token":"at"})") << "invalid_response"
                                     << "No ID token in response";
    }

    void googleCodeExchangeFailures()
    {
        QFETCH(int, googleStatus);
        QFETCH(QByteArray, googleBody);
        QFETCH(QString, code);
        QFETCH(QString, message);
        // Set again for each row, so the answer of the row before, or of googleCodeExchange(), is
        // not used.
        m_google.answerCodeExchange(googleStatus, googleBody);
        expectError(api().post(QStringLiteral("/api/v1/auth/google/code"), {{"code", "c"}, {"code_verifier", "v"}}),
            401, code, message);
    }

    // Uses a backend of its own, so the development sign-in stays available on the shared one,
    // where other tests get their tokens from it.
    void devSignInSwitchedOff()
    {
        BackendProcess backend;
        backend.setSetting(QStringLiteral("auth/allow_dev_auth"), QStringLiteral("false"));
        QVERIFY2(backend.start(), qPrintable(backend.output()));
        expectError(ApiClient(backend.baseUrl()).post(QStringLiteral("/api/v1/auth/dev"), {{"email", "d@example.com"}}),
            403, QStringLiteral("forbidden"), QStringLiteral("Development authentication not enabled"));
        // The switch concerns only the development sign-in.
        QCOMPARE(ApiClient(backend.baseUrl())
                     .post(QStringLiteral("/api/v1/auth/register"), {{"email", "d@example.com"}, {"password", "pass"}})
                     .status,
            200);
    }

    // The settings point at a free local port, so the request fails without any answer. That gives
    // google_error, apart from the timeout code used when Google is reached but stays silent.
    void googleUnreachable()
    {
        BackendProcess backend;
        configureGoogle(backend, QStringLiteral("http://127.0.0.1:%1").arg(freeLocalPort()));
        QVERIFY2(backend.start(), qPrintable(backend.output()));
        expectError(ApiClient(backend.baseUrl()).post(QStringLiteral("/api/v1/auth/google"), {{"id_token", "t"}}), 401,
            QStringLiteral("google_error"), QStringLiteral("Failed to verify Google token"));
    }

    // A fresh installation after one sign-in of each kind: accounts, digests only, one credentials row, one
    // audit row per session, and no token or password in the database or the log.
    void databaseAndLogAfterTheFlows()
    {
        // A separate fake and backend, because the checks below compare complete tables, and the
        // shared database already holds the accounts of the other tests.
        FakeGoogle google;
        BackendProcess backend;
        configureGoogle(backend, google.baseUrl());
        QVERIFY2(backend.start(), qPrintable(backend.output()));
        const ApiClient client(backend.baseUrl());
        google.acceptToken(QStringLiteral("eyJhbGciOi.flow-google-id-token"), kClientId, QStringLiteral("sub-flow"),
            QStringLiteral("g@example.com"));
        const QString password = QStringLiteral("Gizli Parola 42!");

        QStringList tokens;
        // The order matters: login needs the account that register creates, and the audit rows are
        // expected in this sequence.
        const QList<QPair<QString, QJsonObject>> signIns {
            {QStringLiteral("/api/v1/auth/dev"), {{"email", "d@example.com"}}},
            {QStringLiteral("/api/v1/auth/register"), {{"email", "r@example.com"}, {"password", password}}},
            {QStringLiteral("/api/v1/auth/login"), {{"email", "r@example.com"}, {"password", password}}},
            {QStringLiteral("/api/v1/auth/google"), {{"id_token", "eyJhbGciOi.flow-google-id-token"}}},
        };
        for (const auto &[path, body] : signIns) {
            const TestReply reply = client.post(path, body);
            QVERIFY2(reply.status == 200, qPrintable(path + QLatin1Char(' ') + QString::fromUtf8(reply.body)));
            tokens << reply.json().value(QStringLiteral("token")).toString();
        }
        // The wrong password must leave no trace in the tables checked below: five requests are
        // sent, but only four sessions and four audit rows are expected.
        QCOMPARE(client.post(QStringLiteral("/api/v1/auth/login"), {{"email", "r@example.com"}, {"password", "wrong"}})
                     .status,
            401);
        // Stopped before anything is read, so the database and the log no longer change while they
        // are examined.
        backend.stop();

        db::Database database;
        QVERIFY(database.open(backend.databasePath()).ok());
        // Returns the first column only, which is why the queries join their fields with ||. A
        // statement that cannot be prepared gives an empty list.
        const auto query = [&database](const QString &sql) {
            QStringList result;
            auto statement = database.prepare(sql);
            while (statement && statement->step())
                result << statement->text(0);
            return result;
        };
        QCOMPARE(
            query(QStringLiteral("SELECT email || ' ' || role || ' ' || status || ' ' || COALESCE(google_sub, '-') "
                                 "FROM users ORDER BY email")),
            (QStringList {
                "d@example.com user active -", "g@example.com user active sub-flow", "r@example.com user active -"}));
        QStringList digests;
        for (const QString &token : tokens)
            digests << sha256Hex(token);
        // Sorted to match ORDER BY token_hash. The digests are plain lower-case hex, so both sides
        // sort them alike.
        digests.sort();
        QCOMPARE(query(QStringLiteral("SELECT token_hash FROM sessions ORDER BY token_hash")), digests);
        QCOMPARE(query(QStringLiteral("SELECT COUNT(*) FROM user_credentials u JOIN users ON users.id = u.user_id "
                                      "WHERE users.email = 'r@example.com'")),
            QStringList {"1"});
        // Together with the query before it, this shows that the one row belongs to the registered
        // account and that the development and Google accounts have none.
        QCOMPARE(query(QStringLiteral("SELECT COUNT(*) FROM user_credentials")), QStringList {"1"});
        QCOMPARE(query(QStringLiteral("SELECT action || ' ' || target || ' ' || actor_email FROM audit_log "
                                      "ORDER BY created_at, actor_email")),
            (QStringList {"session_created session d@example.com", "session_created session r@example.com",
                "session_created session r@example.com", "session_created session g@example.com"}));

        // Nothing secret in the clear anywhere: every text of every table, and every log line.
        QStringList everything;
        // The table names come from the database itself, so a table added later is searched
        // without a change here.
        for (const QString &table : query(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table'"))) {
            auto statement = database.prepare(QStringLiteral("SELECT * FROM ") + table);
            while (statement && statement->step()) {
                // Columns are read by position, 0 to 15. A table with more than sixteen needs a
                // higher bound for its later columns to be searched.
                for (int c = 0; c < 16; ++c)
                    everything << statement->text(c);
            }
        }
        const QString stored = everything.join(QLatin1Char('\n'));
        // The searches below would also succeed on an empty text, so this makes sure that
        // something was read.
        QVERIFY(!stored.isEmpty());
        const QString log = backend.output();
        // Six texts are looked for: four session tokens, the password and the Google token. The
        // last is given without its part before the dot, so a shortened copy that keeps only the
        // end is found as well.
        for (const QString &secret : tokens + QStringList {password, QStringLiteral("flow-google-id-token")}) {
            QVERIFY2(!stored.contains(secret), qPrintable(secret));
            QVERIFY2(!log.contains(secret), qPrintable(secret));
        }
    }
};

// Creates a QCoreApplication, whose event loop the network requests and waits need, without
// requiring a display.
QTEST_GUILESS_MAIN(AuthApiTest)
#include "tst_authapi.moc"
