// The browser hand-over of a Google sign-in: the bounded store of pending states, the sign-in page and its
// escaping, and init, page, complete and check through the HTTP API of a real backend.
#include "FakeGoogle.h"
#include "http/GoogleSignInRoutes.h"
#include "TestSupport.h"

#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QUrlQuery>
#include <QtTest>

using namespace zinth;
using namespace zinth::test;

namespace {

// Goes to the backend as google/client_id and to the fake Google with the tokens it accepts, so
// both sides agree on one value.
const QString kClientId = QStringLiteral("zinth-web.apps.example");

// Only the token varies between entries built here, so comparing whole objects tells which of
// several puts survived.
QJsonObject done(const QString &token)
{
    return {{"status", "done"}, {"token", token}, {"user", QJsonObject {{"id", "u1"}}}};
}

// This is both the value stored for a waiting state and the answer for a state the store doesn't
// know. A match with it doesn't prove that an entry exists; size() or isPending() tells that.
const QJsonObject kPending {{"status", "pending"}};

// The text between the page's module script tags.
QString moduleScript(const QString &page)
{
    const qsizetype start = page.indexOf(QStringLiteral("<script type=\"module\">"));
    // The search starts at the opening tag, so a closing tag earlier in the page can't be picked
    // up.
    const qsizetype end = page.indexOf(QStringLiteral("</script>"), start);
    // The result keeps the opening tag and leaves out the closing one. If either is missing it is
    // empty, so a later contains() for real text fails instead of matching elsewhere in the page.
    return start < 0 || end < 0 ? QString() : page.mid(start, end - start);
}

} // namespace

// Store and page tests call the code directly. The route tests share one fake Google and one
// backend process, except the one that needs a backend without settings. They stay independent by
// working on their own state from init(). QtTest runs the private slots in order of declaration
// and feeds a slot from the one with the same name plus _data.
class GoogleSignInTest : public QObject {
    Q_OBJECT

private:
    // Declared before the backend and so destroyed after it: the process has this server's address
    // in its settings and may use it as long as it runs.
    FakeGoogle m_google;
    BackendProcess m_backend;

    // Builds a new client per call, so the base URL is read at the time of the request and not
    // before initTestCase() has started the backend.
    ApiClient api() const { return ApiClient(m_backend.baseUrl()); }

    // The status isn't checked here. A reply without a state gives an empty string, which then
    // shows up in the caller, because complete() with an empty state is answered with 400.
    QString init()
    {
        const TestReply reply = api().post(QStringLiteral("/api/v1/auth/google/init"));
        return reply.json().value(QStringLiteral("state")).toString();
    }

    TestReply check(const QString &state) const
    {
        // Encoding keeps a state with quotes, spaces or slashes together as one query value: a
        // space becomes %20, a double quote %22 and "</" becomes %3C%2F.
        return api().get(
            QStringLiteral("/api/v1/auth/google/check?state=") + QString::fromLatin1(QUrl::toPercentEncoding(state)));
    }

    // A completion with an ID token whose verification Google holds back until releaseHeld().
    std::unique_ptr<QNetworkReply> completeHeld(QNetworkAccessManager &network, const QString &state,
        const QString &idToken, const QString &sub, const QString &email)
    {
        // Accepting and holding the token come before the post, so the backend can't ask about it
        // before the fake knows that it must wait.
        m_google.acceptToken(idToken, kClientId, sub, email);
        m_google.holdTokenInfo(idToken);
        QNetworkRequest request(QUrl(m_backend.baseUrl() + QStringLiteral("/api/v1/auth/google/complete")));
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
        // Returns at once with the request still under way; the caller has to run the event loop
        // until it finishes. The manager is also the reply's parent, so callers declare the
        // manager first: the reply is then destroyed before it and isn't deleted twice.
        return std::unique_ptr<QNetworkReply>(
            network.post(request, QJsonDocument(QJsonObject {{"state", state}, {"id_token", idToken}}).toJson()));
    }

    // Unlike completeHeld(), this hands back a finished reply, so the caller can look at status
    // and body straight away.
    TestReply complete(const QString &state, const QString &idToken) const
    {
        return api().post(QStringLiteral("/api/v1/auth/google/complete"), {{"state", state}, {"id_token", idToken}});
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_backend.setSetting(QStringLiteral("google/client_id"), kClientId);
        // Points the backend at the fake, which is what lets tests count its /tokeninfo requests
        // and hold single answers back.
        m_backend.setSetting(QStringLiteral("google/oauth_base_url"), m_google.baseUrl());
        m_backend.setSetting(QStringLiteral("firebase/api_key"), QStringLiteral("AIza-test-key"));
        m_backend.setSetting(QStringLiteral("firebase/auth_domain"), QStringLiteral("zinth-test.firebaseapp.com"));
        m_backend.setSetting(QStringLiteral("firebase/project_id"), QStringLiteral("zinth-test"));
        // If the start fails, QtTest skips the test functions, and the process output is the only
        // hint at the reason.
        QVERIFY2(m_backend.start(), qPrintable(m_backend.output()));
        // Stays accepted for the whole run, so many tests complete their own state with it. The
        // mixed-case address and the non-ASCII name are deliberate: completeThenCheckOnce()
        // expects the address back in lower case and the name unchanged.
        m_google.acceptToken(QStringLiteral("browser-token"), kClientId, QStringLiteral("sub-browser"),
            QStringLiteral("Browser.User@Example.com"), QStringLiteral("Tarayıcı"));
    }

    // The store, with a clock the test moves.

    void storeHandsOutADoneEntryOnce()
    {
        // A clock that stands still rules out expiry as a reason for an entry to vanish.
        PendingSignInStore store([] { return qint64(0); });
        QCOMPARE(store.collect(QStringLiteral("s")).entry, kPending);
        store.put(QStringLiteral("s"), kPending);
        QCOMPARE(store.collect(QStringLiteral("s")).entry, kPending);
        QCOMPARE(store.size(), 1); // a pending entry stays
        store.put(QStringLiteral("s"), done(QStringLiteral("t1")));
        store.put(QStringLiteral("s"), done(QStringLiteral("t2"))); // replaced before anyone took it
        QCOMPARE(store.collect(QStringLiteral("s")).entry, done(QStringLiteral("t2")));
        // The collect before this one took the finished entry out, so the same state now reads as
        // unknown. That keeps a token from being handed out twice.
        QCOMPARE(store.collect(QStringLiteral("s")).entry, kPending);
        QCOMPARE(store.size(), 0);
        QCOMPARE(store.collect(QString()).entry, kPending);
    }

    void storeDropsEntriesAfterFifteenMinutes()
    {
        // With L as the lifetime, "old" and "done" are stored at 1000 and "young" at 1000 + L - 1,
        // where the first two are still one millisecond short of the limit.
        qint64 now = 1000;
        PendingSignInStore store([&now] { return now; });
        store.put(QStringLiteral("old"), kPending);
        store.put(QStringLiteral("done"), done(QStringLiteral("t")));
        now += PendingSignInStore::kLifetimeMs - 1;
        store.put(QStringLiteral("young"), kPending);
        QCOMPARE(store.size(), 3);
        // Storing again counts as new.
        store.put(QStringLiteral("old"), done(QStringLiteral("renewed")));
        // Now "done" is exactly L old and gone, so the limit itself already counts as expired.
        // "old" was stored again one millisecond ago and survives with its new value.
        now += 1;
        // The count leaves out expired entries although nobody has tried to collect them.
        QCOMPARE(store.size(), 2);
        QCOMPARE(store.collect(QStringLiteral("done")).entry, kPending);
        QCOMPARE(store.collect(QStringLiteral("old")).entry, done(QStringLiteral("renewed")));
        // "old" was collected above, so only "young" is left, and at an age of L + 1 it goes too.
        now += PendingSignInStore::kLifetimeMs;
        QCOMPARE(store.size(), 0);
        QCOMPARE(store.collect(QStringLiteral("young")).entry, kPending);
    }

    void storeHoldsAtMostTenThousand()
    {
        PendingSignInStore store([] { return qint64(0); });
        store.put(QStringLiteral("first"), done(QStringLiteral("first")));
        store.put(QStringLiteral("second"), done(QStringLiteral("second")));
        // Two entries are already in, so this fills the store exactly to capacity without pushing
        // anything out. The numeric keys can't collide with the worded ones.
        for (int i = 0; i < PendingSignInStore::kCapacity - 2; ++i)
            store.put(QString::number(i), kPending);
        QCOMPARE(store.size(), PendingSignInStore::kCapacity);
        // Replacing the oldest makes it the newest, so the next one in line goes.
        store.put(QStringLiteral("first"), done(QStringLiteral("first again")));
        // After the replacement the order of age is "second", "0", "1" and so on up to "first".
        // The new entry pushes out "second", and the size stays at capacity.
        store.put(QStringLiteral("one more"), kPending);
        QCOMPARE(store.size(), PendingSignInStore::kCapacity);
        QCOMPARE(store.collect(QStringLiteral("second")).entry, kPending);
        QCOMPARE(store.collect(QStringLiteral("first")).entry, done(QStringLiteral("first again")));
        // Only the collect of "first" removed something; asking for the evicted "second" changed
        // nothing.
        QCOMPARE(store.size(), PendingSignInStore::kCapacity - 1);
    }

    // The page, rendered directly.

    void pageWithoutFirebase_data()
    {
        // Either of these two missing is enough for the notice. The project ID is no column
        // because the page works without it, as pageWithFirebase() shows with an empty one.
        QTest::addColumn<QString>("apiKey");
        QTest::addColumn<QString>("authDomain");
        QTest::newRow("nothing set") << ""
                                     << "";
        QTest::newRow("no auth domain") << "key"
                                        << "";
        QTest::newRow("no API key") << ""
                                    << "zinth.firebaseapp.com";
    }

    void pageWithoutFirebase()
    {
        QFETCH(QString, apiKey);
        QFETCH(QString, authDomain);
        // The project ID is set in these rows, which shows that it can't stand in for a missing
        // key or domain.
        const QString page = renderSignInPage({apiKey, authDomain, QStringLiteral("p")}, QStringLiteral("state-1"));
        QVERIFY(page.startsWith(QStringLiteral("<!DOCTYPE html>")));
        QVERIFY(page.contains(QStringLiteral("<html lang=\"tr\">")));
        QVERIFY(page.contains(QStringLiteral("<title>ZINTH — Google ile Giriş</title>")));
        QVERIFY(page.contains(QStringLiteral("ZINTH AI — Google ile Giriş")));
        QVERIFY(page.contains(QStringLiteral("<b>Firebase yapılandırması henüz ayarlanmadı.</b><br><br>")));
        QVERIFY(
            page.contains(QStringLiteral("<code>config/zinth.conf</code> dosyasındaki <code>[firebase]</code> "
                                         "bölümüne Firebase projenizin <code>api_key</code>, <code>auth_domain</code> "
                                         "ve <code>project_id</code> bilgilerini ekleyin, veya masaüstü "
                                         "uygulamasından e-posta/şifre ile kayıt olup giriş yapın.")));
        // Without the settings no sign-in can run, so the page carries neither a script nor the
        // state it was asked for.
        QVERIFY(!page.contains(QStringLiteral("<script")));
        QVERIFY(!page.contains(QStringLiteral("state-1")));
        QVERIFY(page.trimmed().endsWith(QStringLiteral("</html>")));
    }

    void pageWithFirebase()
    {
        const QString page = renderSignInPage(
            {QStringLiteral("AIza-key"), QStringLiteral("x.firebaseapp.com"), QString()}, QStringLiteral("st-9"));
        QVERIFY(!page.contains(QStringLiteral("Firebase yapılandırması")));
        QVERIFY(page.contains(QStringLiteral("Devam etmek için Google hesabınızla oturum açın.")));
        QVERIFY(page.contains(QStringLiteral("<button id=\"btn\" onclick=\"startGoogle()\">")));
        QVERIFY(page.contains(QStringLiteral("Google Hesabı ile Devam Et")));
        QVERIFY(page.contains(QStringLiteral("<div id=\"msg\" class=\"status\"></div>")));
        const QString script = moduleScript(page);
        QVERIFY(script.contains(QStringLiteral("https://www.gstatic.com/firebasejs/10.12.2/firebase-app.js")));
        QVERIFY(script.contains(QStringLiteral("https://www.gstatic.com/firebasejs/10.12.2/firebase-auth.js")));
        // The empty project ID still appears as an empty string, so the object literal stays valid
        // JavaScript.
        QVERIFY(script.contains(QStringLiteral(
            "initializeApp({ apiKey: \"AIza-key\", authDomain: \"x.firebaseapp.com\", projectId: \"\" })")));
        QVERIFY(script.contains(QStringLiteral("JSON.stringify({ state: \"st-9\", id_token: idToken })")));
        // A marker left in the page would mean that a value was never filled in.
        QVERIFY(!page.contains(QStringLiteral("%1")) && !page.contains(QStringLiteral("%4")));
    }

    // The second column is the text expected between the double quotes in the script. Two layers
    // show in it: HTML entities for &, <, > and the double quote, and JavaScript escapes for
    // backslashes and line breaks.
    void stateEscaping_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("inScript");
        QTest::newRow("issued state") << "0f8c2d7e-1b6a-4c3e-9d2f-7a5b8c9d0e1f"
                                      << "0f8c2d7e-1b6a-4c3e-9d2f-7a5b8c9d0e1f";
        QTest::newRow("angle brackets") << "</script><script>alert(1)</script>"
                                        << "&lt;/script&gt;&lt;script&gt;alert(1)&lt;/script&gt;";
        // Unescaped, this would close the state string and add an id_token field of its own to the
        // posted object.
        QTest::newRow("double quote") << R"(x", id_token: "evil)"
                                      << "x&quot;, id_token: &quot;evil";
        // Text that already looks like an entity is escaped again. The ampersand has to be
        // replaced before the other characters, or the &lt; made from an angle bracket would turn
        // into &amp;lt;.
        QTest::newRow("ampersand") << "a&b&amp;"
                                   << "a&amp;b&amp;amp;";
        // The backslash is doubled and the quote becomes an entity. With the quote alone handled,
        // the backslash would still start an escape sequence.
        QTest::newRow("backslash before quote") << R"(x\")"
                                                << R"(x\\&quot;)";
        // A single backslash at the end would escape the closing quote and let the string run on
        // into the code behind it.
        QTest::newRow("trailing backslash") << "x\\"
                                            << "x\\\\";
        QTest::newRow("line breaks") << "a\nb\rc"
                                     << "a\\nb\\rc";
        // U+2028 and U+2029 count as line ends in JavaScript, and older engines don't accept them
        // inside a string literal.
        QTest::newRow("line separators") << QString::fromUtf16(u"a\u2028b\u2029c") << "a\\u2028b\\u2029c";
        // Neither character can end a double-quoted string, so both pass unchanged.
        QTest::newRow("single quote and backtick") << "it's `x`"
                                                   << "it's `x`";
        // A state that looks like a QString::arg() marker must come through as text. Chained arg()
        // calls would fill it with the next value.
        QTest::newRow("placeholder") << "%1%2"
                                     << "%1%2";
        QTest::newRow("Turkish letters") << "ğüşiöçİ"
                                         << "ğüşiöçİ";
    }

    // The state lands inside a double-quoted JavaScript string: nothing in it can end that string or the script.
    void stateEscaping()
    {
        QFETCH(QString, state);
        QFETCH(QString, inScript);
        const QString page
            = renderSignInPage({QStringLiteral("key"), QStringLiteral("domain"), QStringLiteral("project")}, state);
        const QString script = moduleScript(page);
        // A single arg() inserts its text without scanning it again, so the placeholder row keeps
        // its %1%2 here as well.
        QVERIFY(script.contains(QStringLiteral("JSON.stringify({ state: \"%1\", id_token: idToken })").arg(inScript)));
        // With one closing and one opening tag in the whole page, the module script is the only
        // one, and the state has neither ended it nor started another.
        QCOMPARE(page.count(QStringLiteral("</script>")), 1);
        QCOMPARE(page.count(QStringLiteral("<script")), 1);
        QVERIFY(script.contains(QStringLiteral("apiKey: \"key\", authDomain: \"domain\", projectId: \"project\"")));
    }

    void firebaseSettingsAreEscapedAlike()
    {
        const QString page = renderSignInPage(
            {QStringLiteral("k\"<\\"), QStringLiteral("d\n"), QStringLiteral("p&")}, QStringLiteral("s"));
        // In the raw string a backslash stands for itself: the key's one backslash is expected as
        // two, and the line break in the domain as a backslash followed by n.
        QVERIFY(moduleScript(page).contains(
            QStringLiteral(R"(apiKey: "k&quot;&lt;\\", authDomain: "d\n", projectId: "p&amp;")")));
    }

    // The routes, through a real backend.

    void initIssuesFreshPendingStates()
    {
        const TestReply first = api().post(QStringLiteral("/api/v1/auth/google/init"));
        // The body isn't JSON, yet the call succeeds, so init doesn't depend on what is posted.
        const TestReply second = api().send("POST", QStringLiteral("/api/v1/auth/google/init"), "ignored body");
        QCOMPARE(first.status, 200);
        QCOMPARE(second.status, 200);
        // QJsonObject returns its keys sorted, so the expected list has to be in alphabetical
        // order.
        QCOMPARE(first.json().keys(), (QStringList {"authUrl", "state"}));
        const QString state = first.json().value(QStringLiteral("state")).toString();
        // The form of a random (version 4) UUID in lower case without braces: the third group
        // starts with 4 and the fourth with 8, 9, a or b.
        QVERIFY(
            QRegularExpression(QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"))
                .match(state)
                .hasMatch());
        QVERIFY(state != second.json().value(QStringLiteral("state")).toString());
        // The state can stand in the URL unencoded because it consists of hex digits and hyphens.
        QCOMPARE(first.json().value(QStringLiteral("authUrl")).toString(),
            QStringLiteral("http://127.0.0.1:%1/auth/google/login?state=%2").arg(m_backend.port()).arg(state));
        QCOMPARE(check(state).json(), kPending);
        // Issuing the second state left the first one alone; both wait side by side.
        QCOMPARE(check(second.json().value(QStringLiteral("state")).toString()).json(), kPending);
        QCOMPARE(first.headers.value("access-control-allow-origin"), QByteArray("*"));
    }

    // The requests carry neither state nor token and still get 405, so the method is judged before
    // the input.
    void methodsOfTheHandOverRoutes_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::newRow("GET init") << QByteArray("GET") << "/api/v1/auth/google/init";
        QTest::newRow("GET complete") << QByteArray("GET") << "/api/v1/auth/google/complete";
        QTest::newRow("POST check") << QByteArray("POST") << "/api/v1/auth/google/check";
        QTest::newRow("DELETE check") << QByteArray("DELETE") << "/api/v1/auth/google/check";
    }

    void methodsOfTheHandOverRoutes()
    {
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        const TestReply reply = api().send(method, path);
        QCOMPARE(reply.status, 405);
        QCOMPARE(reply.errorCode(), QStringLiteral("method_not_allowed"));
    }

    // The page answers these methods alike, unlike the API routes above, which refuse a wrong one.
    void pageRoute_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::newRow("GET") << QByteArray("GET");
        QTest::newRow("POST") << QByteArray("POST");
        QTest::newRow("PUT") << QByteArray("PUT");
    }

    void pageRoute()
    {
        QFETCH(QByteArray, method);
        // The query decodes to a"b<c, which the page must show as a&quot;b&lt;c. This covers the
        // way from URL decoding to escaping in one go.
        const TestReply reply = api().send(method, QStringLiteral("/auth/google/login?state=a%22b%3Cc"));
        QCOMPARE(reply.status, 200);
        QCOMPARE(reply.headers.value("content-type"), QByteArray("text/html; charset=utf-8"));
        // The API replies allow other origins, as the init test checks; the page itself doesn't.
        QVERIFY(!reply.headers.contains("access-control-allow-origin"));
        const QString page = QString::fromUtf8(reply.body);
        QVERIFY(page.contains(QStringLiteral("apiKey: \"AIza-test-key\", authDomain: \"zinth-test.firebaseapp.com\", "
                                             "projectId: \"zinth-test\"")));
        QVERIFY(page.contains(QStringLiteral("state: \"a&quot;b&lt;c\"")));
    }

    void pageWithoutFirebaseSettings()
    {
        // Needs a process of its own because the shared one has the Firebase settings.
        BackendProcess backend;
        QVERIFY2(backend.start(), qPrintable(backend.output()));
        const TestReply reply = ApiClient(backend.baseUrl()).get(QStringLiteral("/auth/google/login?state=x"));
        QCOMPARE(reply.status, 200);
        const QString page = QString::fromUtf8(reply.body);
        QVERIFY(page.contains(QStringLiteral("Firebase yapılandırması henüz ayarlanmadı.")));
        QVERIFY(!page.contains(QStringLiteral("<script")));
    }

    void completeThenCheckOnce()
    {
        const QString state = init();
        const TestReply completed = complete(state, QStringLiteral("browser-token"));
        QCOMPARE(completed.status, 200);
        const QJsonObject result = completed.json();
        QCOMPARE(result.keys(), (QStringList {"status", "token", "user"}));
        QCOMPARE(result.value(QStringLiteral("status")).toString(), QStringLiteral("done"));
        const QJsonObject user = result.value(QStringLiteral("user")).toObject();
        QCOMPARE(user.value(QStringLiteral("email")).toString(), QStringLiteral("browser.user@example.com"));
        QCOMPARE(user.value(QStringLiteral("name")).toString(), QStringLiteral("Tarayıcı"));

        // The desktop side gets the same object the browser got, token included. The first check
        // uses it up, so the next one reads pending.
        QCOMPARE(check(state).json(), result);
        QCOMPARE(check(state).json(), kPending);
        const QString token = result.value(QStringLiteral("token")).toString();
        // The token has to work as a real session, not just be present in the reply.
        QCOMPARE(ApiClient(m_backend.baseUrl(), token).get(QStringLiteral("/api/v1/auth/me")).status, 200);
    }

    // The state need not come from init.
    void storeKnowsWhichStatesArePending()
    {
        qint64 now = 0;
        PendingSignInStore store([&now] { return now; });
        store.put(QStringLiteral("issued"), kPending);
        store.put(QStringLiteral("completed"), kPending);
        store.put(QStringLiteral("completed"), done(QStringLiteral("t")));
        // isPending() is needed because collect() answers the same for a waiting and an unknown
        // state. A finished entry isn't pending although it is still stored.
        QVERIFY(store.isPending(QStringLiteral("issued")));
        QVERIFY(!store.isPending(QStringLiteral("completed")));
        QVERIFY(!store.isPending(QStringLiteral("never issued")));
        QVERIFY(!store.isPending(QString()));
        now += PendingSignInStore::kLifetimeMs;
        // Expiry applies here too, at exactly the lifetime, without a collect in between.
        QVERIFY(!store.isPending(QStringLiteral("issued")));
    }

    void completeRefusesStatesNotIssued_data()
    {
        QTest::addColumn<QString>("stage");
        QTest::newRow("never issued") << "never issued";
        QTest::newRow("completed, not collected") << "completed";
        QTest::newRow("completed and collected") << "collected";
    }

    // Only a state that init issued and that no completion has used yet can be completed.
    void completeRefusesStatesNotIssued()
    {
        QFETCH(QString, stage);
        QString state = QStringLiteral("made-up \"state\" </script>");
        QJsonObject parked = kPending;
        // The other rows get a real state and use it up with a successful completion first.
        if (stage != QLatin1String("never issued")) {
            state = init();
            QCOMPARE(complete(state, QStringLiteral("browser-token")).status, 200);
            if (stage == QLatin1String("collected"))
                QCOMPARE(check(state).json().value(QStringLiteral("status")).toString(), QStringLiteral("done"));
            else
                parked = check(state).json();
        }
        // The fake is shared and its list grows over the run, so only the difference around the
        // refused call means anything.
        const int requestsBefore = int(m_google.requests(QStringLiteral("/tokeninfo")).size());
        const TestReply refused = complete(state, QStringLiteral("browser-token"));
        QCOMPARE(refused.status, 400);
        QCOMPARE(refused.errorCode(), QStringLiteral("invalid_request"));
        QCOMPARE(refused.errorMessage(), QStringLiteral("Unknown sign-in state"));
        // Refused before Google is asked.
        QCOMPARE(int(m_google.requests(QStringLiteral("/tokeninfo")).size()), requestsBefore);
        if (stage == QLatin1String("completed"))
            QCOMPARE(parked.value(QStringLiteral("status")).toString(), QStringLiteral("done"));
        // A "done" here would mean that the refused attempt had been stored after all.
        QCOMPARE(check(state).json(), kPending);
    }

    // Two completions of one state: the one that finishes first wins, the other is refused after its wait.
    void completionRefusedWhenTheStateWasUsedDuringTheWait()
    {
        const QString state = init();
        QNetworkAccessManager network;
        const std::unique_ptr<QNetworkReply> slow = completeHeld(network, state, QStringLiteral("slow-browser-token"),
            QStringLiteral("sub-slow"), QStringLiteral("slow@example.com"));
        // Once the fake holds the request, the slow completion has passed the first look at its
        // state. Completing before that could get it refused without Google being asked, and the
        // wait after it would go untested. The macro also runs the event loop, which the request
        // needs to leave at all.
        QTRY_COMPARE_WITH_TIMEOUT(m_google.heldCount(), 1, 5000);
        QCOMPARE(complete(state, QStringLiteral("browser-token")).status, 200);
        m_google.releaseHeld();
        QTRY_VERIFY_WITH_TIMEOUT(slow->isFinished(), 10000);
        // The state was pending when this request came in, so the refusal shows that it is looked
        // up again after Google's answer.
        QCOMPARE(slow->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 400);
        QVERIFY(slow->readAll().contains("Unknown sign-in state"));
        const QJsonObject collected = check(state).json();
        // The late completion must not overwrite the winner's entry, or the desktop would be
        // signed in as another user.
        QCOMPARE(collected.value(QStringLiteral("user")).toObject().value(QStringLiteral("email")).toString(),
            QStringLiteral("browser.user@example.com"));
    }

    void failedCompletionLeavesTheStateWaiting_data()
    {
        QTest::addColumn<QJsonObject>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("message");
        QTest::newRow("empty id_token") << QJsonObject {{"id_token", ""}} << 400 << "invalid_request"
                                        << "state and id_token are required";
        QTest::newRow("no id_token") << QJsonObject {} << 400 << "invalid_request"
                                     << "state and id_token are required";
        QTest::newRow("token Google refuses") << QJsonObject {{"id_token", "forged"}} << 401 << "invalid_token"
                                              << "Google token verification failed";
    }

    void failedCompletionLeavesTheStateWaiting()
    {
        QFETCH(QJsonObject, body);
        QFETCH(int, status);
        QFETCH(QString, code);
        QFETCH(QString, message);
        const QString state = init();
        // QFETCH gives a local copy, so the state issued for this run can be added to the row's
        // body.
        body.insert(QStringLiteral("state"), state);
        const TestReply reply = api().post(QStringLiteral("/api/v1/auth/google/complete"), body);
        QCOMPARE(reply.status, status);
        QCOMPARE(reply.errorCode(), code);
        QCOMPARE(reply.errorMessage(), message);
        QCOMPARE(check(state).json(), kPending);
        // The state is still usable.
        QCOMPARE(complete(state, QStringLiteral("browser-token")).status, 200);
        QCOMPARE(check(state).json().value(QStringLiteral("status")).toString(), QStringLiteral("done"));
    }

    void completeWithoutState()
    {
        const TestReply reply = complete(QString(), QStringLiteral("browser-token"));
        QCOMPARE(reply.status, 400);
        QCOMPARE(reply.errorMessage(), QStringLiteral("state and id_token are required"));
        // An array is valid JSON but no object, so it gets its own message before any field is
        // looked at.
        QCOMPARE(api().send("POST", QStringLiteral("/api/v1/auth/google/complete"), "[1]").errorMessage(),
            QStringLiteral("Request body must be a JSON object"));
    }

    // Unknown states answer 200 and pending instead of an error, so a poller can't find out from
    // the reply whether a state exists.
    void checkOfUnknownStates_data()
    {
        QTest::addColumn<QString>("query");
        QTest::newRow("no state") << "";
        QTest::newRow("empty state") << "?state=";
        QTest::newRow("unknown state") << "?state=3f0e4c1a-0000-4000-8000-000000000000";
        QTest::newRow("oversized state") << "?state=" + QString(8000, QLatin1Char('s'));
    }

    void checkOfUnknownStates()
    {
        QFETCH(QString, query);
        const TestReply reply = api().get(QStringLiteral("/api/v1/auth/google/check") + query);
        QCOMPARE(reply.status, 200);
        QCOMPARE(reply.json(), kPending);
    }

    // A check that comes while the completion waits for Google still sees the pending entry.
    void checkDuringAWaitingCompletion()
    {
        const QString state = init();
        QNetworkAccessManager network;
        const std::unique_ptr<QNetworkReply> waiting = completeHeld(network, state,
            QStringLiteral("held-browser-token"), QStringLiteral("sub-held"), QStringLiteral("held@example.com"));
        QTRY_COMPARE_WITH_TIMEOUT(m_google.heldCount(), 1, 5000);
        // A check of a waiting entry must not remove it, or the completion released below would be
        // refused with 400.
        QCOMPARE(check(state).json(), kPending);
        m_google.releaseHeld();
        QTRY_VERIFY_WITH_TIMEOUT(waiting->isFinished(), 10000);
        QCOMPARE(waiting->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
        QCOMPARE(check(state).json().value(QStringLiteral("status")).toString(), QStringLiteral("done"));
    }
};

// The guiless main sets up a QCoreApplication, which gives the network classes an event loop
// without needing a display. The moc file is included because the Q_OBJECT class is declared in
// this source file and not in a header.
QTEST_GUILESS_MAIN(GoogleSignInTest)
#include "tst_googlesignin.moc"
