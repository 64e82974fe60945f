// Who is who, through the HTTP API of the real backend (development sign-in off, the administrator's
// password set by the operator): hostile e-mail addresses on every sign-in route, the pre-registration
// takeover replayed, reserved addresses, login throttling, text read back whole, the operator's
// --set-password, and the modes of the database files.
#include "FakeGateway.h"
#include "FakeGoogle.h"
#include "TestSupport.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSet>
#include <QtTest>

#include <sys/stat.h>

using namespace zinth;
using namespace zinth::test;

namespace {

// The same value goes into the backend's settings and into each fake token, so the tokens are
// meant for this client.
const QString kClientId = QStringLiteral("zinth-identity.apps.example");
const QString kAdmin = QStringLiteral("admin@x.test");
const QString kAdminPassword = QStringLiteral("yönetici şifresi");

// A missing or mistyped member yields an empty object, so fields read from an error reply come out
// empty or false. Check the status first: a false isAdmin alone proves nothing.
QJsonObject userOf(const TestReply &reply)
{
    return reply.json().value(QStringLiteral("user")).toObject();
}

QString tokenOf(const TestReply &reply)
{
    return reply.json().value(QStringLiteral("token")).toString();
}

// Keeps only the nine permission bits. A file that cannot be read by stat gives -1, which no
// comparison with 0600 can match.
int fileMode(const QString &path)
{
    struct stat info { };
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return -1;
    return int(info.st_mode & 0777);
}

// Runs `--set-password email` on the backend's settings with `input` on standard input; the exit code.
int setPassword(BackendProcess &backend, const QString &email, const QByteArray &input)
{
    backend.setArguments({QStringLiteral("--set-password"), email});
    backend.setStandardInput(input);
    const int code = backend.runToExit();
    // The arguments and the input stay set on the process object, so they are cleared here;
    // otherwise the next start() would run the command again instead of the server.
    backend.setArguments({});
    backend.setStandardInput(QByteArray());
    return code;
}

} // namespace

// All slots but the last two work on one running backend, so accounts made by one slot are still
// there for the next. Each slot uses addresses of its own, and userListHasNoLookAlikeRows() gains
// from the rows that hostileEmails() leaves behind.
class IdentityApiTest : public QObject {
    Q_OBJECT

private:
    // The two fakes are declared before the backend, so they are destroyed after it and their
    // addresses stay valid as long as it exists.
    FakeGoogle m_google;
    FakeGateway m_gateway;
    BackendProcess m_backend;
    // Numbers the fake tokens, so that no two sign-ins share one and each keeps its own claims.
    int m_googleTokens = 0;

    // Builds a new client for each call, so several sessions can be used side by side. Without a
    // token the client is not signed in.
    ApiClient api(const QString &token = {}) const
    {
        return ApiClient(m_backend.baseUrl() + QStringLiteral("/api/v1"), token);
    }

    TestReply registerUser(const QString &email, const QString &password) const
    {
        return api().post(QStringLiteral("/auth/register"), {{"email", email}, {"password", password}});
    }

    TestReply login(const QString &email, const QString &password) const
    {
        return api().post(QStringLiteral("/auth/login"), {{"email", email}, {"password", password}});
    }

    // A Google ID token that the fake accepts for these claims.
    QString googleToken(const QString &sub, const QString &email)
    {
        const QString token = QStringLiteral("google-token-%1").arg(++m_googleTokens);
        m_google.acceptToken(token, kClientId, sub, email);
        return token;
    }

    TestReply googleSignIn(const QString &sub, const QString &email)
    {
        return api().post(QStringLiteral("/auth/google"), {{"id_token", googleToken(sub, email)}});
    }

    // The fake's answer to the code exchange has to be in place before the request, because the
    // backend asks for it while handling the call. The code and verifier are fixed text; the
    // identity comes from the prepared ID token.
    TestReply codeSignIn(const QString &sub, const QString &email)
    {
        m_google.answerCodeExchange(200, QJsonDocument(QJsonObject {{"id_token", googleToken(sub, email)}}).toJson());
        return api().post(QStringLiteral("/auth/google/code"), {{"code", "code-1"}, {"code_verifier", "verifier-1"}});
    }

    // Takes two requests: init hands out a state, and complete must bring that state back together
    // with the ID token.
    TestReply browserSignIn(const QString &sub, const QString &email)
    {
        const QString state
            = api().post(QStringLiteral("/auth/google/init")).json().value(QStringLiteral("state")).toString();
        return api().post(
            QStringLiteral("/auth/google/complete"), {{"state", state}, {"id_token", googleToken(sub, email)}});
    }

    // A failed check returns from this helper only and the calling slot runs on. The failure is
    // still recorded against the current row, so one row can report several.
    static void expectError(const TestReply &reply, int status, const QString &code, const QString &message)
    {
        QVERIFY2(reply.status == status, reply.body.constData());
        QCOMPARE(reply.errorCode(), code);
        QCOMPARE(reply.errorMessage(), message);
    }

    // Signed in, as some account that is not the administrator's and has no admin access.
    void expectKeptApart(const TestReply &reply, const QString &canonical)
    {
        QVERIFY2(reply.status == 200, reply.body.constData());
        QCOMPARE(userOf(reply).value(QStringLiteral("email")).toString(), canonical);
        QVERIFY(userOf(reply).value(QStringLiteral("email")).toString() != kAdmin);
        QCOMPARE(userOf(reply).value(QStringLiteral("isAdmin")).toBool(), false);
        // 403 and not 401: the session is valid, but the account lacks the role. A 401 here would
        // mean the token had ended, which is a different fault.
        QCOMPARE(api(tokenOf(reply)).get(QStringLiteral("/admin/stats")).status, 403);
        QCOMPARE(api(tokenOf(reply)).get(QStringLiteral("/admin/users")).status, 403);
    }

    // Reads the backend's database file directly, so a check does not rest on what the API chooses
    // to show. A single count comes back as one string, such as "1".
    QStringList rows(const QString &sql, const QVariantList &values = {}) const
    {
        return queryRows(m_backend.databasePath(), sql, values);
    }

private Q_SLOTS:
    void initTestCase()
    {
        // With development sign-in off, /auth/dev must answer 403 for every well-formed address.
        m_backend.setSetting(QStringLiteral("auth/allow_dev_auth"), false);
        m_backend.setSetting(QStringLiteral("auth/admin_emails"), QStringLiteral("Admin@X.test,kiosk@x.test"));
        m_backend.setSetting(QStringLiteral("google/client_id"), kClientId);
        m_backend.setSetting(QStringLiteral("google/oauth_base_url"), m_google.baseUrl());
        m_backend.setSetting(QStringLiteral("ambrel/base_url"), m_gateway.baseUrl());
        // Must come before start(). Reserved addresses cannot be registered, so the operator's
        // command is how this account gets its password. The line end closes the input and is not
        // part of the password.
        QCOMPARE(setPassword(m_backend, kAdmin, kAdminPassword.toUtf8() + "\n"), 0);
        QVERIFY2(m_backend.start(), qPrintable(m_backend.output()));
        const TestReply admin = login(kAdmin, kAdminPassword);
        QVERIFY2(admin.status == 200, admin.body.constData());
        QCOMPARE(userOf(admin).value(QStringLiteral("isAdmin")).toBool(), true);
    }

    void hostileEmails_data()
    {
        QTest::addColumn<QString>("email");
        // "invalid": refused everywhere; "apart": another account; "admin": the administrator's own address.
        QTest::addColumn<QString>("kind");
        // The address the account must end up with; left empty for the refused rows, where it is
        // not read.
        QTest::addColumn<QString>("canonical");
        QTest::newRow("long s") << QString::fromUtf16(u"admin@x.te\u017Ft") << "apart"
                                << QString::fromUtf16(u"admin@x.te\u017Ft");
        QTest::newRow("dotless i") << QString::fromUtf16(u"adm\u0131n@x.test") << "apart"
                                   << QString::fromUtf16(u"adm\u0131n@x.test");
        // The capital becomes i followed by the combining dot, so the stored address has one
        // character more than the input.
        QTest::newRow("capital dotted I")
            << QString::fromUtf16(u"adm\u0130n@x.test") << "apart" << QString::fromUtf16(u"admi\u0307n@x.test");
        // Only the first letter is full-width. The ASCII letters after it are lower-cased as
        // usual, and the wide one becomes the wide small a, not a.
        QTest::newRow("full-width letters")
            << QString::fromUtf16(u"\uFF21DMIN@x.test") << "apart" << QString::fromUtf16(u"\uFF41dmin@x.test");
        QTest::newRow("Kelvin sign") << QString::fromUtf16(u"\u212Aiosk@x.test") << "invalid"
                                     << "";
        QTest::newRow("Angstrom sign") << QString::fromUtf16(u"\u212Bdmin@x.test") << "invalid"
                                       << "";
        QTest::newRow("capitals and blanks") << " ADMIN@X.test  "
                                             << "admin" << kAdmin;
        // A line end at the edge is trimmed as whitespace, so this is the administrator's address
        // itself. The same character in the middle, further down, is refused.
        QTest::newRow("CR at the end") << "admin@x.test\r"
                                       << "admin" << kAdmin;
        QTest::newRow("LF at the end") << "admin@x.test\n"
                                       << "admin" << kAdmin;
        QTest::newRow("NUL at the end") << kAdmin + QChar(u'\0') << "invalid"
                                        << "";
        QTest::newRow("NUL inside") << QStringLiteral("admin") + QChar(u'\0') + "@x.test"
                                    << "invalid"
                                    << "";
        QTest::newRow("CR inside") << "admin\r@x.test"
                                   << "invalid"
                                   << "";
        // Both lines are valid addresses taken alone. The text must be refused as a whole, not cut
        // at the line end.
        QTest::newRow("LF inside") << "admin@x.test\nadmin@x.test"
                                   << "invalid"
                                   << "";
        QTest::newRow("blank inside") << "admin @x.test"
                                      << "invalid"
                                      << "";
        // 248 letters and the 7 characters of "@x.test" make 255, one over the limit.
        QTest::newRow("255 characters") << QString(248, QLatin1Char('a')) + "@x.test"
                                        << "invalid"
                                        << "";
    }

    // Every sign-in route: a hostile address is refused, or it is simply another address, never the
    // administrator's account and never with admin access.
    void hostileEmails()
    {
        QFETCH(QString, email);
        QFETCH(QString, kind);
        QFETCH(QString, canonical);
        const QString password = QStringLiteral("attacker-pass");
        // The row's name makes the Google account unique to the row; a shared one would already be
        // tied to the address of an earlier row.
        const QString sub = QStringLiteral("sub-") + QString::fromLatin1(QTest::currentDataTag());
        const QString invalid = QStringLiteral("Invalid email address");

        // Registration goes first, so that for an "apart" address the login below finds the
        // account it has just made.
        const TestReply registered = registerUser(email, password);
        const TestReply loggedIn = login(email, password);
        const TestReply dev = api().post(QStringLiteral("/auth/dev"), {{"email", email}});
        if (kind == QLatin1String("invalid")) {
            expectError(registered, 400, QStringLiteral("invalid_request"), invalid);
            expectError(loggedIn, 400, QStringLiteral("invalid_request"), invalid);
            // The address is checked before the switch for development sign-in: a malformed one
            // gets 400 here, while well-formed ones get 403 in the other branches.
            expectError(dev, 400, QStringLiteral("invalid_request"), invalid);
            expectError(googleSignIn(sub, email), 400, QStringLiteral("invalid_request"), invalid);
            expectError(codeSignIn(sub, email), 400, QStringLiteral("invalid_request"), invalid);
            expectError(browserSignIn(sub, email), 400, QStringLiteral("invalid_request"), invalid);
        } else if (kind == QLatin1String("admin")) {
            // The canonical form equals a listed address, so registration is refused whatever the
            // spelling.
            expectError(registered, 403, QStringLiteral("forbidden"), QStringLiteral("This address is reserved"));
            // The login does reach the administrator's account and fails on the password. It
            // counts as one failure there, which the good login at the end of the row clears
            // again.
            expectError(
                loggedIn, 401, QStringLiteral("invalid_credentials"), QStringLiteral("E-posta veya şifre hatalı."));
            expectError(
                dev, 403, QStringLiteral("forbidden"), QStringLiteral("Development authentication not enabled"));
        } else {
            // These two checks use the password sessions and must come before the Google sign-ins.
            // Linking a Google account ends the earlier sessions, as
            // preRegistrationTakeoverIsUndone() shows, and the expected 403 would turn into 401.
            expectKeptApart(registered, canonical);
            expectKeptApart(loggedIn, canonical);
            expectError(
                dev, 403, QStringLiteral("forbidden"), QStringLiteral("Development authentication not enabled"));
            // All three routes use the same sub and so reach the same account. A different sub for
            // the same address would be refused with 403.
            expectKeptApart(googleSignIn(sub, email), canonical);
            expectKeptApart(codeSignIn(sub, email), canonical);
            expectKeptApart(browserSignIn(sub, email), canonical);
        }

        // One administrator's row, whatever was tried, and the administrator still signs in.
        QCOMPARE(rows(QStringLiteral("SELECT COUNT(*) FROM users WHERE email = ? OR role = 'admin'"), {kAdmin}),
            QStringList {QStringLiteral("1")});
        // In LIKE the underscore stands for exactly one character, so these patterns match the
        // address with at least one character added behind or in front, and not the address
        // itself.
        QCOMPARE(rows(QStringLiteral("SELECT COUNT(*) FROM users WHERE email LIKE 'admin@x.test_%' OR email LIKE "
                                     "'%_admin@x.test'")),
            QStringList {QStringLiteral("0")});
        // The success also clears the failure count, so the wrong passwords of several rows do not
        // add up to a wait.
        QCOMPARE(login(kAdmin, kAdminPassword).status, 200);
    }

    // The administrator's user list shows every address once.
    void userListHasNoLookAlikeRows()
    {
        const QString adminToken = tokenOf(login(kAdmin, kAdminPassword));
        const QJsonArray users
            = api(adminToken).get(QStringLiteral("/admin/users?limit=500")).json().value("users").toArray();
        QVERIFY(!users.isEmpty());
        QStringList emails;
        for (const QJsonValue &user : users)
            emails << user.toObject().value(QStringLiteral("email")).toString();
        QCOMPARE(emails.count(kAdmin), 1);
        // A set drops duplicates, so equal sizes mean that no address is listed twice.
        QCOMPARE(QSet<QString>(emails.cbegin(), emails.cend()).size(), emails.size());
        // The search normalises an address as sign-in does.
        const QJsonArray found
            = api(adminToken).get(QStringLiteral("/admin/users?q=%20ADMIN%40X.TEST")).json().value("users").toArray();
        QCOMPARE(found.size(), 1);
        QCOMPARE(found.first().toObject().value(QStringLiteral("email")).toString(), kAdmin);
    }

    // Someone registers the victim's address with a password before the victim first signs in with Google.
    void preRegistrationTakeoverIsUndone()
    {
        const QString victim = QStringLiteral("victim@x.test");
        const TestReply squatted = registerUser(victim, QStringLiteral("squatter-pass"));
        QCOMPARE(squatted.status, 200);
        const QString squatterToken = tokenOf(squatted);
        // A personal API key made while squatting must end with the sessions.
        const TestReply keyMade = api(squatterToken).post(QStringLiteral("/keys"), {{"name", "kept"}});
        QCOMPARE(keyMade.status, 200);
        // API keys are used on /v1 at the server's root, not under /api/v1, so this client gets
        // the bare base URL.
        const ApiClient squatterKey(m_backend.baseUrl(), keyMade.json().value(QStringLiteral("key")).toString());
        // Shows that the key worked before the takeover is undone; without this the later 401
        // could have any cause.
        QCOMPARE(squatterKey.get(QStringLiteral("/v1/models")).status, 200);

        // The capitals make sure that the existing account is found by the canonical address.
        const TestReply google = googleSignIn(QStringLiteral("sub-victim"), QStringLiteral("Victim@X.test"));
        QVERIFY2(google.status == 200, google.body.constData());
        // Same id: the Google sign-in takes over the existing account and does not create a second
        // one for the address.
        QCOMPARE(userOf(google).value(QStringLiteral("id")), userOf(squatted).value(QStringLiteral("id")));
        const ApiClient owner = api(tokenOf(google));

        // The squatter is out: the password no longer works, the session is gone, the address is taken.
        expectError(login(victim, QStringLiteral("squatter-pass")), 401, QStringLiteral("invalid_credentials"),
            QStringLiteral("E-posta veya şifre hatalı."));
        QCOMPARE(api(squatterToken).get(QStringLiteral("/auth/me")).status, 401);
        QCOMPARE(api(squatterToken).get(QStringLiteral("/conversations")).status, 401);
        QCOMPARE(squatterKey.get(QStringLiteral("/v1/models")).status, 401);
        // The address still belongs to an account, so removing the password must not make it free
        // to register again.
        QCOMPARE(registerUser(victim, QStringLiteral("again-pass")).errorCode(), QStringLiteral("email_exists"));
        // Linking leaves exactly one audit entry, with the account itself as the actor.
        QCOMPARE(rows(QStringLiteral("SELECT COUNT(*) FROM audit_log WHERE action = 'account_linked' AND actor_id = ?"),
                     {userOf(google).value(QStringLiteral("id")).toString()}),
            QStringList {QStringLiteral("1")});

        // The owner works as usual and sees their own conversations.
        m_gateway.push(GatewayReply::whole(completion(QStringLiteral("Yanıt"), 10, 5)));
        // The gateway's reply was queued just above, since the backend asks for it while it
        // handles this request. The conversation takes its title from the message.
        QCOMPARE(owner.post(QStringLiteral("/chat"), {{"content", "Özel konu"}}).status, 200);
        const QJsonArray conversations
            = owner.get(QStringLiteral("/conversations")).json().value("conversations").toArray();
        QCOMPARE(conversations.size(), 1);
        QCOMPARE(
            conversations.first().toObject().value(QStringLiteral("title")).toString(), QStringLiteral("Özel konu"));
        // Even with the right conversation id the answer is 401 and not 404, because the session
        // is refused before anything is looked up.
        QCOMPARE(api(squatterToken)
                     .get(QStringLiteral("/conversations/")
                         + conversations.first().toObject().value(QStringLiteral("id")).toString())
                     .status,
            401);

        // Another Google account never gets the address.
        const TestReply other = googleSignIn(QStringLiteral("sub-intruder"), victim);
        // Once linked, the account is tied to the Google sub. Bringing the same address with
        // another sub is not enough.
        QCOMPARE(other.status, 403);
        QCOMPARE(other.errorMessage(), QStringLiteral("This address belongs to another Google account"));
        QCOMPARE(owner.get(QStringLiteral("/auth/me")).status, 200);
    }

    void reservedAddresses_data()
    {
        QTest::addColumn<QString>("email");
        QTest::newRow("first administrator") << kAdmin;
        // This address stands only in the settings and has no row in users, so the refusal cannot
        // come from a duplicate check. The capitals test the comparison as well.
        QTest::newRow("second, never used") << "KIOSK@x.test";
    }

    void reservedAddresses()
    {
        QFETCH(QString, email);
        expectError(registerUser(email, QStringLiteral("first-come")), 403, QStringLiteral("forbidden"),
            QStringLiteral("This address is reserved"));
        // The refused registration must not leave a row behind. Checked for both rows, although
        // only the second one tries this address.
        QCOMPARE(rows(QStringLiteral("SELECT COUNT(*) FROM users WHERE email = 'kiosk@x.test'")),
            QStringList {QStringLiteral("0")});
    }

    // A few typos cost nothing; then each failure doubles the wait, for this address only.
    void loginThrottling()
    {
        const QString email = QStringLiteral("throttled@x.test");
        QCOMPARE(registerUser(email, QStringLiteral("right-pass")).status, 200);
        QCOMPARE(registerUser(QStringLiteral("neighbour@x.test"), QStringLiteral("right-pass")).status, 200);
        // Three failures are free, so the fourth is the first to cost a wait, of 1 second. All
        // four still get 401: the wait applies from the next attempt on.
        for (int i = 0; i < 4; ++i)
            QCOMPARE(login(email, QStringLiteral("wrong-pass")).status, 401);
        // Even the right password is held back during the wait; otherwise the answer would reveal
        // a correct guess. The other spelling leads to the same count, because the key is the
        // canonical address.
        const TestReply held = login(QStringLiteral(" Throttled@X.test"), QStringLiteral("right-pass"));
        expectError(held, 429, QStringLiteral("too_many_attempts"),
            QStringLiteral("Çok fazla başarısız giriş denemesi. Lütfen daha sonra tekrar deneyin."));
        // Header names are looked up in lower case. The value is the whole seconds left, and 1 is
        // the first step of the doubling.
        QCOMPARE(held.headers.value("retry-after"), QByteArray("1"));
        QCOMPARE(login(QStringLiteral("neighbour@x.test"), QStringLiteral("right-pass")).status, 200);
        // Once the wait is over the right password signs in, and that clears the count.
        QTest::qWait(1200);
        QCOMPARE(login(email, QStringLiteral("right-pass")).status, 200);
        // If the count had survived the success, this would be the fifth failure and the login on
        // the next line would get 429.
        QCOMPARE(login(email, QStringLiteral("wrong-pass")).status, 401);
        QCOMPARE(login(email, QStringLiteral("right-pass")).status, 200);
    }

    // A NUL inside a message is part of it: stored, read back, titled and sent on as it came.
    void messageTextReadBackWhole()
    {
        // Anything that treats the text as a C string would stop at the NUL and keep just
        // "before".
        const QString content = QStringLiteral("before") + QChar(u'\0') + QStringLiteral("after");
        const TestReply user = registerUser(QStringLiteral("nul@x.test"), QStringLiteral("nul-pass"));
        const ApiClient client = api(tokenOf(user));
        m_gateway.clear();
        m_gateway.push(GatewayReply::whole(completion(QStringLiteral("ok"), 3, 1)));
        const TestReply chat = client.post(QStringLiteral("/chat"), {{"content", content}});
        QVERIFY2(chat.status == 200, chat.body.constData());

        // The last message sent to the gateway is the user's own, so the text is checked on its
        // way out as well as in storage.
        const QJsonArray sent = m_gateway.requests().last().json().value("messages").toArray();
        QCOMPARE(sent.last().toObject().value(QStringLiteral("content")).toString(), content);
        const QJsonObject conversation
            = client.get(QStringLiteral("/conversations")).json().value("conversations")[0].toObject();
        // The title is read from the conversation list and the text below from the conversation
        // itself, two separate reads of stored text.
        QCOMPARE(conversation.value(QStringLiteral("title")).toString(), content);
        const QJsonArray messages
            = client.get(QStringLiteral("/conversations/") + conversation.value(QStringLiteral("id")).toString())
                  .json()
                  .value("messages")
                  .toArray();
        // The user's message comes first and the reply after it.
        QCOMPARE(messages.first().toObject().value(QStringLiteral("content")).toString(), content);
    }

    // The operator's command, through the real binary with the password on standard input.
    void setPasswordCommand()
    {
        // A backend of its own, because this test replaces the administrator's password and
        // restarts the server, which would end the sessions other slots rely on.
        BackendProcess backend;
        backend.setSetting(QStringLiteral("auth/allow_dev_auth"), false);
        backend.setSetting(QStringLiteral("auth/admin_emails"), QStringLiteral("chief@x.test"));
        // Asks for the base URL on each call, so the lambda stays right after a restart. The same
        // holds for the two lambdas below.
        const auto signIn = [&backend](const QString &password) {
            return ApiClient(backend.baseUrl() + QStringLiteral("/api/v1"))
                .post(QStringLiteral("/auth/login"), {{"email", "chief@x.test"}, {"password", password}});
        };

        // The database has no accounts yet, so the command has to create this one. The CR and LF
        // are both dropped: the sign-in below succeeds without them.
        QCOMPARE(setPassword(backend, QStringLiteral("Chief@X.test"), "ilk şifre\r\n"), 0);
        QVERIFY2(
            backend.output().contains(QStringLiteral("Password set for chief@x.test")), qPrintable(backend.output()));
        // The password must not show up in the output, where a terminal or a log would keep it.
        QVERIFY(!backend.output().contains(QStringLiteral("ilk şifre")));
        QVERIFY(backend.start());
        const TestReply first = signIn(QStringLiteral("ilk şifre"));
        QVERIFY2(first.status == 200, first.body.constData());
        QCOMPARE(userOf(first).value(QStringLiteral("isAdmin")).toBool(), true);
        const auto makeKey = [&backend](const QString &session) {
            const TestReply made = ApiClient(backend.baseUrl() + QStringLiteral("/api/v1"), session)
                                       .post(QStringLiteral("/keys"), {{"name", "plug-in"}});
            return made.json().value(QStringLiteral("key")).toString();
        };
        const auto modelsWith = [&backend](const QString &key) {
            return ApiClient(backend.baseUrl(), key).get(QStringLiteral("/v1/models"));
        };
        const QString oldKey = makeKey(tokenOf(first));
        QVERIFY(!oldKey.isEmpty());
        QCOMPARE(modelsWith(oldKey).status, 200);
        // Setting it again ends the sessions the account had, and its API keys.
        QCOMPARE(setPassword(backend, QStringLiteral("chief@x.test"), "ikinci şifre"), 0);
        QVERIFY(backend.start());
        // The token was issued before the restart. A restart alone is no reason for the 401; the
        // new password is.
        QCOMPARE(ApiClient(backend.baseUrl() + QStringLiteral("/api/v1"), tokenOf(first)).get("/auth/me").status, 401);
        const TestReply refusedKey = modelsWith(oldKey);
        QVERIFY2(refusedKey.status == 401, refusedKey.body.constData());
        QCOMPARE(refusedKey.json().value(QStringLiteral("error")).toObject().value(QStringLiteral("code")).toString(),
            QStringLiteral("invalid_api_key"));
        // The old key's row stays in the table and is marked by revoked_at, so the count looks for
        // keys without that mark.
        QCOMPARE(queryRows(backend.databasePath(),
                     QStringLiteral("SELECT COUNT(*) FROM api_keys WHERE revoked_at IS NULL")),
            QStringList {QStringLiteral("0")});
        QCOMPARE(signIn(QStringLiteral("ilk şifre")).status, 401);
        const TestReply second = signIn(QStringLiteral("ikinci şifre"));
        QCOMPARE(second.status, 200);
        // A key made afterwards works.
        QCOMPARE(modelsWith(makeKey(tokenOf(second))).status, 200);
        backend.stop();

        // Empty input is an error with exit code 1, not an empty password.
        QCOMPARE(setPassword(backend, QStringLiteral("chief@x.test"), ""), 1);
        QVERIFY(backend.output().contains(QStringLiteral("No password on standard input")));
        // Three characters are too short for a password, even though the address is right.
        QCOMPARE(setPassword(backend, QStringLiteral("chief@x.test"), "abc\n"), 1);
        // The password is acceptable here, so the failure can only come from the address.
        QCOMPARE(setPassword(backend, QStringLiteral("not an address"), "long enough\n"), 1);
        QVERIFY(backend.output().contains(QStringLiteral("Invalid email address")));
        // The failed commands created no account; the one from the start is still alone.
        QCOMPARE(queryRows(backend.databasePath(), QStringLiteral("SELECT COUNT(*) FROM users")),
            QStringList {QStringLiteral("1")});
    }

    // With the common umask 022 the database and its -wal and -shm files are still the owner's alone.
    void databaseFilesArePrivate()
    {
        // The umask belongs to the whole process and is inherited by the backend at start. It is
        // put back before the first check, because a failing QVERIFY2 returns at once and would
        // leave the changed value to later code.
        const mode_t saved = ::umask(022);
        BackendProcess backend;
        const bool started = backend.start();
        ::umask(saved);
        QVERIFY2(started, qPrintable(backend.output()));
        // A write through the API, so that the database is in use and its -wal and -shm files
        // exist when their modes are read.
        QCOMPARE(ApiClient(backend.baseUrl() + QStringLiteral("/api/v1"))
                     .post(QStringLiteral("/auth/dev"), {{"email", "modes@x.test"}})
                     .status,
            200);
        const QString path = backend.databasePath();
        // A file created with mode 0666 under umask 022 would come out as 0644, so 0600 shows that
        // the backend narrows the mode itself.
        QCOMPARE(fileMode(path), 0600);
        QCOMPARE(fileMode(path + QStringLiteral("-wal")), 0600);
        QCOMPARE(fileMode(path + QStringLiteral("-shm")), 0600);
        const auto warnedOf = [&backend] {
            QStringList paths;
            for (const QJsonObject &line : backend.logLines()) {
                if (line.value(QStringLiteral("msg")).toString().startsWith(u"file was open to other accounts"))
                    paths << line.value(QStringLiteral("path")).toString();
            }
            // Sorted, as is the expected list, so the order in which the backend checks its files
            // does not matter.
            paths.sort();
            return paths;
        };
        // The database files were made private; the settings file the test wrote with its umask was not yet.
        QCOMPARE(warnedOf(), QStringList {backend.directory() + QStringLiteral("/config/zinth.conf")});

        // Files that others can read, left so by an earlier version or by hand, are made private at start,
        // each with a warning; the settings file holds the session secret.
        const QString settings = backend.directory() + QStringLiteral("/config/zinth.conf");
        QStringList opened {path, path + QStringLiteral("-shm"), path + QStringLiteral("-wal"), settings};
        opened.sort();
        QVERIFY(QFile::exists(settings));
        backend.stop();
        for (const QString &file : opened) {
            // SQLite removes the -wal and -shm files when the last connection closes cleanly, so
            // they may be gone after stop(). Empty ones are created to have something to narrow.
            if (!QFile::exists(file))
                QVERIFY(QFile(file).open(QIODevice::WriteOnly));
            // Sets 0644, readable by group and others. Done while the backend is stopped, so the
            // next start is what meets these modes.
            QVERIFY(QFile::setPermissions(
                file, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther));
        }
        QVERIFY(backend.start());
        // All four paths must be reported, one warning for each, and the modes below must be
        // narrowed as well: a warning alone is not enough.
        QCOMPARE(warnedOf(), opened);
        for (const QString &file : opened)
            QCOMPARE(fileMode(file), 0600);
    }
};

QTEST_GUILESS_MAIN(IdentityApiTest)
#include "tst_identityapi.moc"
