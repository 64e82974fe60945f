// The sign-in page in a real headless Chromium: the two Firebase modules are answered by small local
// stand-ins (Google's content host is out of reach), the button is clicked, and the hand-over ends in a
// session the desktop can collect. Hostile states and settings must not break out of the page's script.
#include "FakeGoogle.h"
#include "HeadlessChromium.h"
#include "TestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QtTest>

using namespace zinth::test;

namespace {

const QString kClientId = QStringLiteral("zinth-web.apps.example");
const QString kSuccess = QStringLiteral("Giriş başarılı! Bu sekmeyi kapatıp ZINTH uygulamasına dönebilirsiniz.");

// Stand-ins for the two Firebase SDK modules, steered by the test through window properties.
QByteArray standIn(const QString &name)
{
    // ZINTH_SOURCE_DIR has to be a string literal, because it is joined to the path at compile
    // time. A file that cannot be opened gives an empty array, which onEvent turns into a failed
    // request.
    QFile file(QStringLiteral(ZINTH_SOURCE_DIR "/tests/support/firebase-standins/") + name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString htmlEscaped(QString text)
{
    // The ampersand must go first, or the entities added afterwards would be escaped again and "<"
    // would end up as "&amp;lt;". Single quotes and backslashes stay as they are, and
    // hostileStates relies on that.
    return text.replace(QLatin1Char('&'), QStringLiteral("&amp;"))
        .replace(QLatin1Char('<'), QStringLiteral("&lt;"))
        .replace(QLatin1Char('>'), QStringLiteral("&gt;"))
        .replace(QLatin1Char('"'), QStringLiteral("&quot;"));
}

// The body of an intercepted request, in whichever form the browser reports it.
QByteArray postData(const QJsonObject &request)
{
    if (request.contains(QStringLiteral("postData")))
        return request.value(QStringLiteral("postData")).toString().toUtf8();
    // Each entry is a base64 piece of its own, so it is decoded before joining. With neither field
    // present the result is empty, which parses to an empty JSON object.
    QByteArray data;
    for (const QJsonValue &entry : request.value(QStringLiteral("postDataEntries")).toArray())
        data += QByteArray::fromBase64(entry.toObject().value(QStringLiteral("bytes")).toString().toLatin1());
    return data;
}

QString jsString(const QString &text)
{
    // A JSON document needs an array or object at the top, so the text is wrapped in an array and
    // the brackets are cut off again: a"b becomes ["a\"b"] and then "a\"b", quotes included, ready
    // to paste into a script.
    return QString::fromUtf8(QJsonDocument(QJsonArray {text}).toJson(QJsonDocument::Compact)).mid(1).chopped(1);
}

} // namespace

// One backend and one browser serve all the tests, while each test opens its own tab. What the
// tabs request is collected in the two lists through onEvent, and init empties them between tests.
class BrowserSignInTest : public QObject {
    Q_OBJECT

private:
    // Members are destroyed in reverse order: the browser goes before the backend it talks to, and
    // the backend before the fake Google it is pointed at.
    FakeGoogle m_google;
    BackendProcess m_backend;
    HeadlessChromium m_browser;
    // What the page posted to complete, and which outside addresses it asked for.
    QList<QJsonObject> m_completions;
    QStringList m_outsideRequests;

    ApiClient api() const { return ApiClient(m_backend.baseUrl()); }

    // Each paused request must get an answer, by being continued, failed or fulfilled, or the page
    // would hang on it. The answer goes back with the session the event came from, since
    // interception is enabled per tab.
    void onEvent(const QString &method, const QJsonObject &params, const QString &session)
    {
        if (method != QLatin1String("Fetch.requestPaused"))
            return;
        const QString id = params.value(QStringLiteral("requestId")).toString();
        const QJsonObject request = params.value(QStringLiteral("request")).toObject();
        const QString url = request.value(QStringLiteral("url")).toString();
        // The backends of these tests are the only hosts the browser may reach.
        if (url.startsWith(QLatin1String("http://127.0.0.1:"))) {
            // The body is recorded before the request is let go, so once the page shows the
            // backend's reply the completion is already in the list and tests can read it without
            // waiting.
            if (url.contains(QLatin1String("/api/v1/auth/google/complete")))
                m_completions.append(QJsonDocument::fromJson(postData(request)).object());
            m_browser.send(QStringLiteral("Fetch.continueRequest"), {{"requestId", id}}, session);
            return;
        }
        // Recorded before the address is judged, so requests that are then failed are listed too.
        m_outsideRequests.append(url);
        // The SDK version is part of the match: a page importing another version would get failed
        // requests until this prefix and the list in signInThroughThePage are changed.
        const QString sdk = QStringLiteral("https://www.gstatic.com/firebasejs/10.12.2/");
        QByteArray module;
        if (url == sdk + QStringLiteral("firebase-app.js") || url == sdk + QStringLiteral("firebase-auth.js"))
            module = standIn(url.mid(sdk.size()));
        if (module.isEmpty()) {
            m_browser.send(
                QStringLiteral("Fetch.failRequest"), {{"requestId", id}, {"errorReason", "Failed"}}, session);
            return;
        }
        // Browsers run a module script only with a JavaScript content type, and load one from
        // another origin only with CORS permission, so both headers are needed. The protocol takes
        // the body as base64.
        m_browser.send(QStringLiteral("Fetch.fulfillRequest"),
            {{"requestId", id}, {"responseCode", 200},
                {"responseHeaders",
                    QJsonArray {QJsonObject {{"name", "Content-Type"}, {"value", "text/javascript; charset=utf-8"}},
                        QJsonObject {{"name", "Access-Control-Allow-Origin"}, {"value", "*"}}}},
                {"body", QString::fromLatin1(module.toBase64())}},
            session);
    }

    // A new tab whose requests to anything but the backend are answered here.
    std::unique_ptr<BrowserPage> openPage()
    {
        auto page = std::make_unique<BrowserPage>(m_browser);
        if (!page->open())
            return nullptr;
        // Interception is on before the caller navigates, so even the first request is caught. The
        // pattern matches the backend's addresses too, which onEvent passes through.
        const auto fetch = page->call(
            QStringLiteral("Fetch.enable"), {{"patterns", QJsonArray {QJsonObject {{"urlPattern", "*"}}}}});
        // The move is required: inside a conditional expression the local is not moved implicitly,
        // and a unique_ptr cannot be copied. Callers must test for null.
        return fetch ? std::move(page) : nullptr;
    }

    QString pageUrl(const QString &state) const
    {
        // Encoding keeps the whole state in one query value; a raw "&" or "#" would cut it short.
        // A trailing backslash, for example, travels as %5C.
        return m_backend.baseUrl() + QStringLiteral("/auth/google/login?state=")
            + QString::fromLatin1(QUrl::toPercentEncoding(state));
    }

    QJsonObject check(const QString &state) const
    {
        // Asking is not free of effects: a finished sign-in is reported as done once, and the next
        // call says pending again. Keep the result when more than one field is needed.
        return api()
            .get(QStringLiteral("/api/v1/auth/google/check?state=")
                + QString::fromLatin1(QUrl::toPercentEncoding(state)))
            .json();
    }

private Q_SLOTS:
    void initTestCase()
    {
        // A skip in initTestCase skips every test of the class, so a machine without Chromium
        // reports no failures.
        const QString executable = HeadlessChromium::findExecutable();
        if (executable.isEmpty())
            QSKIP("No Chromium found: install the chromium package or set ZINTH_CHROMIUM");
        m_google.acceptToken(QStringLiteral("browser-google-token"), kClientId, QStringLiteral("sub-browser"),
            QStringLiteral("tarayici@example.com"), QStringLiteral("Tarayıcı Kullanıcı"));
        m_backend.setSetting(QStringLiteral("google/client_id"), kClientId);
        m_backend.setSetting(QStringLiteral("google/oauth_base_url"), m_google.baseUrl());
        // The value is AIza"key\</script>, with a quote, a backslash and a closing tag, so every
        // page this backend serves has to cope with it; firebaseSettingsReachTheSdk checks how it
        // arrives.
        m_backend.setSetting(QStringLiteral("firebase/api_key"), QStringLiteral("AIza\"key\\</script>"));
        m_backend.setSetting(QStringLiteral("firebase/auth_domain"), QStringLiteral("zinth-test.firebaseapp.com"));
        m_backend.setSetting(QStringLiteral("firebase/project_id"), QStringLiteral("zinth-test"));
        QVERIFY2(m_backend.start(), qPrintable(m_backend.output()));
        // Set before the browser starts, so no event can arrive without a handler.
        m_browser.setEventHandler([this](const QString &method, const QJsonObject &params, const QString &session) {
            onEvent(method, params, session);
        });
        QVERIFY2(m_browser.start(executable), qPrintable(m_browser.error() + QLatin1Char('\n') + m_browser.output()));
    }

    void init()
    {
        // Qt Test calls init before each data row as well, so checks for exactly one completion
        // hold for every row.
        m_completions.clear();
        m_outsideRequests.clear();
    }

    // The whole hand-over as the desktop starts it: init, the page, the button, check, and a working session.
    void signInThroughThePage()
    {
        const TestReply started = api().post(QStringLiteral("/api/v1/auth/google/init"));
        QCOMPARE(started.status, 200);
        const QString state = started.json().value(QStringLiteral("state")).toString();
        const QString authUrl = started.json().value(QStringLiteral("authUrl")).toString();

        const auto page = openPage();
        QVERIFY2(page, qPrintable(m_browser.error()));
        QVERIFY(page->navigate(authUrl));
        // The function may appear only after navigate has returned, as the script depends on
        // modules delivered through onEvent. Clicking earlier could find no handler.
        QVERIFY2(page->waitFor(QStringLiteral("typeof window.startGoogle === 'function'")),
            qPrintable(m_browser.output().right(3000)));

        QCOMPARE(
            page->evaluate(QStringLiteral("document.title")).toString(), QStringLiteral("ZINTH — Google ile Giriş"));
        QCOMPARE(page->evaluate(QStringLiteral("document.documentElement.lang")).toString(), QStringLiteral("tr"));
        QCOMPARE(page->evaluate(QStringLiteral("document.querySelector('h1').textContent")).toString(),
            QStringLiteral("ZINTH AI — Google ile Giriş"));
        QCOMPARE(page->evaluate(QStringLiteral("document.getElementById('btn').textContent.trim()")).toString(),
            QStringLiteral("Google Hesabı ile Devam Et"));
        QCOMPARE(page->evaluate(QStringLiteral("document.querySelector('p').textContent")).toString(),
            QStringLiteral("Devam etmek için Google hesabınızla oturum açın."));
        QCOMPARE(page->evaluate(QStringLiteral("document.getElementById('msg').textContent")).toString(), QString());
        // The exact list is compared, so any further outside request, such as a font, fails the
        // test.
        QCOMPARE(m_outsideRequests,
            (QStringList {"https://www.gstatic.com/firebasejs/10.12.2/firebase-app.js",
                "https://www.gstatic.com/firebasejs/10.12.2/firebase-auth.js"}));
        QCOMPARE(check(state), QJsonObject({{"status", "pending"}}));

        QVERIFY(page->click(QStringLiteral("#btn")));
        QVERIFY2(
            page->waitFor(QStringLiteral("document.getElementById('msg').textContent === %1").arg(jsString(kSuccess))),
            qPrintable(page->evaluate(QStringLiteral("document.getElementById('msg').textContent")).toString()));
        QCOMPARE(page->evaluate(QStringLiteral("window.__popups")).toInt(), 1);
        QCOMPARE(page->evaluate(QStringLiteral("document.getElementById('msg').className")).toString(),
            QStringLiteral("status"));
        QCOMPARE(m_completions.size(), 1);
        // Comparing the whole object also rules out extra fields in the post.
        QCOMPARE(m_completions.first(), QJsonObject({{"state", state}, {"id_token", "browser-google-token"}}));

        const QJsonObject collected = check(state);
        QCOMPARE(collected.value(QStringLiteral("status")).toString(), QStringLiteral("done"));
        const QString token = collected.value(QStringLiteral("token")).toString();
        QCOMPARE(token.size(), 73);
        // The token is tried on a fresh client, which shows that it opens a session for the right
        // user.
        const TestReply me = ApiClient(m_backend.baseUrl(), token).get(QStringLiteral("/api/v1/auth/me"));
        QCOMPARE(me.status, 200);
        QCOMPARE(me.json().value(QStringLiteral("user")).toObject().value(QStringLiteral("email")).toString(),
            QStringLiteral("tarayici@example.com"));
        // The session was handed out by the previous check, so the state now looks like one that
        // was never completed.
        QCOMPARE(check(state), QJsonObject({{"status", "pending"}}));
    }

    // The settings reach the SDK through the same escaping as the state.
    void firebaseSettingsReachTheSdk()
    {
        const auto page = openPage();
        QVERIFY(page);
        // This state was never issued; the page is served all the same, and no click is needed to
        // see the options.
        QVERIFY(page->navigate(pageUrl(QStringLiteral("s"))));
        QVERIFY(page->waitFor(QStringLiteral("window.__firebaseOptions")));
        // Entities are not decoded inside a script element, so the SDK receives them literally:
        // the quote as &quot;, the brackets as &lt; and &gt;, and the single backslash unchanged.
        QCOMPARE(page->evaluate(QStringLiteral("window.__firebaseOptions")).toObject(),
            QJsonObject({{"apiKey", "AIza&quot;key\\&lt;/script&gt;"}, {"authDomain", "zinth-test.firebaseapp.com"},
                {"projectId", "zinth-test"}}));
    }

    void hostileStates_data()
    {
        QTest::addColumn<QString>("state");
        QTest::newRow("closes the script") << "</script><script>window.__pwned = 1</script>";
        // The tail opens a new object literal so that the rest of the page's call would still
        // parse after the injected statement.
        QTest::newRow("ends the string") << "x\", id_token: \"forged\" }); window.__pwned = 2; ({ a: \"";
        // If only the quote were escaped, the state's own backslash would pair with the added one
        // and leave the quote free to end the string.
        QTest::newRow("backslash before the quote") << "\\\"; window.__pwned = 3; //";
        // Left alone, this backslash would escape the literal's closing quote.
        QTest::newRow("trailing backslash") << "state\\";
        QTest::newRow("line breaks") << "a\n window.__pwned = 4; \"\rb";
        QTest::newRow("line separators") << QString::fromUtf16(u"a\u2028window.__pwned = 5\u2029b");
        // The ready-made entity must be escaped again, to &amp;quot;, while the single quote stays
        // unchanged.
        QTest::newRow("comment and entities") << "<!-- &quot; &amp; '";
    }

    // Whatever the state, the script stays whole and posts the state it was given, HTML-escaped and otherwise
    // unchanged; nothing of the state runs. No such state was issued, so the completion is refused.
    void hostileStates()
    {
        QFETCH(QString, state);
        const auto page = openPage();
        QVERIFY(page);
        QVERIFY(page->navigate(pageUrl(state)));
        QVERIFY2(page->waitFor(QStringLiteral("typeof window.startGoogle === 'function'")),
            qPrintable(page->evaluate(QStringLiteral("document.documentElement.outerHTML")).toString()));
        // A second script element would mean that the state had closed the first one.
        QCOMPARE(page->evaluate(QStringLiteral("document.scripts.length")).toInt(), 1);
        QVERIFY(page->click(QStringLiteral("#btn")));
        QVERIFY(page->waitFor(QStringLiteral("document.getElementById('msg').className === 'error'")));
        QCOMPARE(page->evaluate(QStringLiteral("document.getElementById('msg').textContent")).toString(),
            QStringLiteral("Unknown sign-in state"));
        // Checked after the click, so code that would run only inside the handler is covered too.
        QVERIFY(page->evaluate(QStringLiteral("window.__pwned")).isUndefined());
        QCOMPARE(m_completions.size(), 1);
        QCOMPARE(m_completions.first().value(QStringLiteral("state")).toString(), htmlEscaped(state));
        QCOMPARE(
            m_completions.first().value(QStringLiteral("id_token")).toString(), QStringLiteral("browser-google-token"));
        // The escaped form is asked for because that is what was posted; the refused completion
        // left nothing to collect under it.
        QCOMPARE(check(htmlEscaped(state)), QJsonObject({{"status", "pending"}}));
    }

    void pageShowsFailures_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("message");
        // This token was never registered with the fake Google, so the refusal comes back from the
        // backend, whereas the next row fails in the page itself.
        QTest::newRow("token Google refuses") << "window.__idToken = 'forged-token'"
                                              << "Google token verification failed";
        QTest::newRow("pop-up fails") << "window.__popupError = 'Pencere kapatıldı'"
                                      << "Pencere kapatıldı";
    }

    void pageShowsFailures()
    {
        QFETCH(QString, setup);
        QFETCH(QString, message);
        const TestReply started = api().post(QStringLiteral("/api/v1/auth/google/init"));
        const QString state = started.json().value(QStringLiteral("state")).toString();
        const auto page = openPage();
        QVERIFY(page);
        QVERIFY(page->navigate(started.json().value(QStringLiteral("authUrl")).toString()));
        QVERIFY(page->waitFor(QStringLiteral("typeof window.startGoogle === 'function'")));
        // The setup has to run after navigation, which would discard window properties, and before
        // the click that reads them.
        page->evaluate(setup);
        QVERIFY(page->click(QStringLiteral("#btn")));
        QVERIFY2(page->waitFor(QStringLiteral("document.getElementById('msg').className === 'error'")),
            qPrintable(page->evaluate(QStringLiteral("document.getElementById('msg').textContent")).toString()));
        QCOMPARE(page->evaluate(QStringLiteral("document.getElementById('msg').textContent")).toString(), message);
        // A failed attempt does not finish the sign-in.
        QCOMPARE(check(state), QJsonObject({{"status", "pending"}}));
    }

    // Without a Google credential in the result, the signed-in user's own ID token is sent.
    void userTokenWhenTheResultHasNoCredential()
    {
        const QString state
            = api().post(QStringLiteral("/api/v1/auth/google/init")).json().value(QStringLiteral("state")).toString();
        const auto page = openPage();
        QVERIFY(page);
        QVERIFY(page->navigate(pageUrl(state)));
        QVERIFY(page->waitFor(QStringLiteral("typeof window.startGoogle === 'function'")));
        page->evaluate(QStringLiteral("window.__noCredential = true"));
        QVERIFY(page->click(QStringLiteral("#btn")));
        QVERIFY(
            page->waitFor(QStringLiteral("document.getElementById('msg').textContent === %1").arg(jsString(kSuccess))));
        QCOMPARE(m_completions.size(), 1);
        QCOMPARE(check(state).value(QStringLiteral("status")).toString(), QStringLiteral("done"));
    }

    void pageWithoutFirebaseSettings()
    {
        // The shared backend has Firebase settings, so this test starts one without them. It gets
        // its own port, which onEvent allows because it matches only the host.
        BackendProcess backend;
        QVERIFY2(backend.start(), qPrintable(backend.output()));
        const auto page = openPage();
        QVERIFY(page);
        QVERIFY(page->navigate(backend.baseUrl() + QStringLiteral("/auth/google/login?state=x")));
        // This page has no script and so no startGoogle to wait for; the finished load is the
        // signal instead.
        QVERIFY(page->waitFor(QStringLiteral("document.readyState === 'complete'")));
        QCOMPARE(page->evaluate(QStringLiteral("document.querySelector('.error b').textContent")).toString(),
            QStringLiteral("Firebase yapılandırması henüz ayarlanmadı."));
        QCOMPARE(page->evaluate(QStringLiteral("document.scripts.length")).toInt(), 0);
        QVERIFY(page->evaluate(QStringLiteral("document.getElementById('btn') === null")).toBool());
        QVERIFY(page->evaluate(QStringLiteral("document.querySelector('.error').textContent"))
                    .toString()
                    .contains(QStringLiteral("config/zinth.conf")));
        QVERIFY(m_outsideRequests.isEmpty());
    }
};

// The browser is a separate process, so the test needs only a core application and no display.
QTEST_GUILESS_MAIN(BrowserSignInTest)
#include "tst_browsersignin.moc"
