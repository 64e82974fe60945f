// Request and response conventions, exercised through a real HTTP server on a free port.
#include "http/HttpConventions.h"
#include "TestSupport.h"

#include <QHttpServer>
#include <QTcpServer>
#include <QtTest>

using namespace zinth;
using namespace zinth::test;

// Three small routes send back as JSON what the convention helpers read from a request, and the
// tests compare that JSON, the status and the headers, so the helpers are judged by what a client
// would see. Qt Test runs initTestCase first, which the rest depend on for the routes and the port
// that url() inserts. Each slot ending in _data supplies the rows for the slot named before that
// suffix.
class HttpConventionsTest : public QObject {
    Q_OBJECT

private:
    QHttpServer m_server;
    // Stays 0 until initTestCase has a listening socket, so url() gives a usable address only
    // after that.
    quint16 m_port = 0;
    // Declared after m_server and therefore destroyed before it, since the table is built on a
    // reference to that server.
    std::unique_ptr<RouteTable> m_routes;

    QString url(const QString &path) const { return QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(path); }

private Q_SLOTS:
    void initTestCase()
    {
        m_routes = std::make_unique<RouteTable>(m_server, m_port);
        // Returns the limit both as text and as a number, so a row can tell a default filled in by
        // getQueryParam from a conversion done by parseIntParam.
        m_routes->add(QStringLiteral("/echo"), [](const QHttpServerRequest &request, QHttpServerResponder &responder) {
            const QString limit = getQueryParam(request, QStringLiteral("limit"), QStringLiteral("50"));
            writeJson(responder, StatusCode::Ok,
                {{"token", extractBearerToken(request)}, {"limit", limit}, {"limitNumber", parseIntParam(limit)},
                    {"q", getQueryParam(request, QStringLiteral("q"))}});
        });
        m_routes->add(QStringLiteral("/body"), [](const QHttpServerRequest &request, QHttpServerResponder &responder) {
            // A refusal has already been written to the responder when this returns false, so the
            // handler must leave without writing a second answer.
            if (!checkMethod(request, Method::Post, responder))
                return;
            const Result<QJsonObject> body = readJsonBody(request, responder);
            // The same rule holds here: readJsonBody has sent the 400 answer itself.
            if (!body.ok())
                return;
            writeJson(responder, StatusCode::Ok, {{"name", stringField(*body, QStringLiteral("name"))}});
        });
        m_routes->addWithArg(QStringLiteral("/items/<arg>"),
            [](const QString &id, const QHttpServerRequest &, QHttpServerResponder &responder) {
                writeJson(responder, StatusCode::Ok, {{"id", id}});
            });
        // Port 0 lets the system pick a free port. The socket must be listening before bind()
        // takes it, and serverPort() has a real value only from then on.
        auto *tcp = new QTcpServer(&m_server);
        QVERIFY(tcp->listen(QHostAddress::LocalHost, 0));
        QVERIFY(m_server.bind(tcp));
        m_port = tcp->serverPort();
    }

    void bearerToken_data()
    {
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<QString>("token");
        QTest::newRow("plain") << QByteArray("Bearer abc.def") << "abc.def";
        QTest::newRow("blanks around") << QByteArray("Bearer    abc   ") << "abc";
        QTest::newRow("lower-case scheme") << QByteArray("bearer abc") << "abc";
        QTest::newRow("upper-case scheme") << QByteArray("BEARER abc") << "abc";
        // An Authorization header of another scheme, or one without a blank after the scheme,
        // reads as no token rather than as an error.
        QTest::newRow("other scheme") << QByteArray("Basic abc") << "";
        QTest::newRow("no blank") << QByteArray("Bearerabc") << "";
        // The two bytes c3 a7 are one character in UTF-8, so decoding the header as Latin-1 would
        // give two characters and fail this row.
        QTest::newRow("utf8") << QByteArray("Bearer \xc3\xa7") << QString::fromUtf8("\xc3\xa7");
    }

    void bearerToken()
    {
        QFETCH(QByteArray, header);
        QFETCH(QString, token);
        const TestReply reply = httpRequest("GET", url("/echo"), {}, {{"Authorization", header}});
        // The status is 200 even for rows with an empty token: reading the token refuses nothing
        // by itself.
        QCOMPARE(reply.status, 200);
        QCOMPARE(reply.json().value("token").toString(), token);
    }

    void queryParameters_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("limit");
        QTest::addColumn<int>("number");
        QTest::newRow("absent") << ""
                                << "50" << 50;
        // A parameter that is present but empty gets the default, just like an absent one.
        QTest::newRow("empty") << "?limit="
                               << "50" << 50;
        QTest::newRow("number") << "?limit=7"
                                << "7" << 7;
        QTest::newRow("first wins") << "?limit=3&limit=9"
                                    << "3" << 3;
        // Text that is not a number converts to 0, not to the default of 50, which applies to the
        // text alone.
        QTest::newRow("letters") << "?limit=ten"
                                 << "ten" << 0;
        // 99999999999 is beyond the int maximum of 2147483647; the result is 0, neither wrapped
        // nor clamped.
        QTest::newRow("eleven nines") << "?limit=99999999999"
                                      << "99999999999" << 0;
        // The sign survives, so a route that needs a positive limit has to check the range itself.
        QTest::newRow("negative") << "?limit=-4"
                                  << "-4" << -4;
        QTest::newRow("encoded") << "?limit=%31%32"
                                 << "12" << 12;
    }

    void queryParameters()
    {
        QFETCH(QString, query);
        QFETCH(QString, limit);
        QFETCH(int, number);
        const QJsonObject json = httpRequest("GET", url("/echo" + query)).json();
        QCOMPARE(json.value("limit").toString(), limit);
        QCOMPARE(json.value("limitNumber").toInt(), number);
    }

    void decodedQueryText()
    {
        // The %26 must be decoded after the query is split at its separators; decoded earlier, it
        // would end q at "a b".
        const QJsonObject json = httpRequest("GET", url("/echo?q=a%20b%26c%C3%A7")).json();
        QCOMPARE(json.value("q").toString(), QString::fromUtf8("a b&c\xc3\xa7"));
    }

    void bodies_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");
        QTest::newRow("object") << QByteArray("{\"name\":\"Ada\"}") << 200 << "";
        // A field of the wrong type does not make the body invalid; stringField reads it as empty
        // text.
        QTest::newRow("name not text") << QByteArray("{\"name\":5}") << 200 << "";
        QTest::newRow("empty") << QByteArray() << 400 << "Empty request body";
        QTest::newRow("array") << QByteArray("[1,2]") << 400 << "Request body must be a JSON object";
        // A message ending in ": " is a prefix, and the test then requires some parser detail to
        // follow it.
        QTest::newRow("scalar") << QByteArray("\"text\"") << 400 << "Invalid JSON: ";
        QTest::newRow("broken") << QByteArray("{\"name\":") << 400 << "Invalid JSON: ";
    }

    void bodies()
    {
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QFETCH(QString, message);
        const TestReply reply = httpRequest("POST", url("/body"), body);
        QCOMPARE(reply.status, status);
        if (status == 200)
            return;
        QCOMPARE(reply.errorCode(), QStringLiteral("invalid_request"));
        QVERIFY2(reply.errorMessage().startsWith(message), qPrintable(reply.errorMessage()));
        if (message.endsWith(QStringLiteral(": ")))
            QVERIFY(reply.errorMessage().size() > message.size());
        QCOMPARE(reply.json().value("error").toObject().value("details").toObject(), QJsonObject());
        // QJsonObject lists its keys in sorted order. This also proves that "details" is present,
        // because the comparison above would accept a missing one as an empty object.
        QCOMPARE(reply.json().value("error").toObject().keys(), (QStringList {"code", "details", "message"}));
    }

    void stringFieldsReadAsEmptyWhenNotText()
    {
        QCOMPARE(httpRequest("POST", url("/body"), "{\"name\":5}").json().value("name").toString(), QString());
        QCOMPARE(
            httpRequest("POST", url("/body"), "{\"name\":\"x\"}").json().value("name").toString(), QStringLiteral("x"));
    }

    void wrongMethodIsRefusedBeforeTheBody()
    {
        // The body is invalid JSON as well, so a 405 instead of a 400 shows that the method is
        // checked first.
        const TestReply reply = httpRequest("PUT", url("/body"), "not json");
        QCOMPARE(reply.status, 405);
        QCOMPARE(reply.errorCode(), QStringLiteral("method_not_allowed"));
        QCOMPARE(reply.errorMessage(), QStringLiteral("Method not allowed"));
        QCOMPARE(reply.headers.value("content-type"), QByteArray("application/json"));
        QCOMPARE(reply.headers.value("access-control-allow-origin"), QByteArray("*"));
    }

    void pathArgumentIsOneSegment()
    {
        QCOMPARE(httpRequest("GET", url("/items/abc-123")).json().value("id").toString(), QStringLiteral("abc-123"));
        QCOMPARE(httpRequest("GET", url("/items/a/b")).status, 404);
        // The handler for this route would answer 200, so the 204 shows that OPTIONS is answered
        // before reaching it.
        QCOMPARE(httpRequest("OPTIONS", url("/items/x")).status, 204);
    }
};

QTEST_GUILESS_MAIN(HttpConventionsTest)
#include "tst_http.moc"
