// The outgoing HTTP client against local servers: whole answers of every status, transport failures,
// time limits, server-sent event extraction and the end of a stream.
#include "TestSupport.h"
#include "gateway/QtHttpClient.h"

#include <QHttpServer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <optional>

using namespace zinth;
using namespace zinth::test;

namespace {

// Answers every connection with a scripted sequence of raw writes once the request has arrived; the
// connection stays open after the script unless it ends with closing.
class ScriptedServer {
public:
    struct Step {
        int delayMs = 0;
        QByteArray bytes;
    };

    ScriptedServer()
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                m_sockets.append(socket);
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    m_received += socket->readAll();
                    if (m_started || !m_received.contains("\r\n\r\n"))
                        return;
                    m_started = true;
                    play(socket, 0);
                });
            }
        });
    }

    void setScript(QList<Step> steps, bool closeAtEnd)
    {
        m_steps = std::move(steps);
        m_closeAtEnd = closeAtEnd;
    }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1/stream").arg(m_server.serverPort()); }
    QByteArray received() const { return m_received; }

private:
    void play(QTcpSocket *socket, int index)
    {
        if (index == m_steps.size()) {
            if (m_closeAtEnd)
                socket->disconnectFromHost();
            return;
        }
        QTimer::singleShot(m_steps.at(index).delayMs, socket, [this, socket, index] {
            socket->write(m_steps.at(index).bytes);
            socket->flush();
            play(socket, index + 1);
        });
    }

    QTcpServer m_server;
    QList<QTcpSocket *> m_sockets;
    QList<Step> m_steps;
    bool m_closeAtEnd = true;
    QByteArray m_received;
    bool m_started = false;
};

QByteArray streamHead()
{
    return QByteArrayLiteral("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nConnection: close\r\n\r\n");
}

// The values of one request header (names compare without case), in order.
QList<QByteArray> headerValues(const QByteArray &request, const QByteArray &name)
{
    QList<QByteArray> values;
    const QList<QByteArray> lines = request.left(request.indexOf("\r\n\r\n")).split('\n');
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines.at(i).trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).toLower() == name)
            values.append(line.mid(colon + 1).trimmed());
    }
    return values;
}

struct StreamOutcome {
    QList<QByteArray> chunks;
    std::optional<Result<void>> completion;
    int completions = 0;
};

} // namespace

class HttpClientTest : public QObject {
    Q_OBJECT

private:
    // Runs one whole request and waits for its callback.
    static std::optional<Result<HttpResponse>> fetch(HttpClient &client, const QString &method, const QString &url,
        const QMap<QString, QString> &headers = {}, const QByteArray &body = {})
    {
        std::optional<Result<HttpResponse>> outcome;
        int calls = 0;
        client.request(method, url, headers, body, [&](Result<HttpResponse> result) {
            ++calls;
            outcome = std::move(result);
        });
        if (!QTest::qWaitFor([&outcome] { return outcome.has_value(); }, 20000))
            return std::nullopt;
        // Give a second callback the chance to show itself.
        QTest::qWait(50);
        if (calls != 1)
            qWarning() << "callback ran" << calls << "times";
        return calls == 1 ? outcome : std::nullopt;
    }

private Q_SLOTS:
    void refusedMethod_data()
    {
        QTest::addColumn<bool>("stream");
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("message");
        QTest::newRow("lower-case get") << false << "get"
                                        << "Unsupported HTTP method: get";
        QTest::newRow("PATCH") << false << "PATCH"
                               << "Unsupported HTTP method: PATCH";
        QTest::newRow("empty") << false << ""
                               << "Unsupported HTTP method: ";
        QTest::newRow("stream PUT") << true << "PUT"
                                    << "Unsupported HTTP method for streaming: PUT";
        QTest::newRow("stream DELETE") << true << "DELETE"
                                       << "Unsupported HTTP method for streaming: DELETE";
        QTest::newRow("stream post") << true << "post"
                                     << "Unsupported HTTP method for streaming: post";
    }

    // The refusal is delivered before the call returns, and nothing is sent.
    void refusedMethod()
    {
        QFETCH(bool, stream);
        QFETCH(QString, method);
        QFETCH(QString, message);
        FakeHttpServer server;
        QtHttpClient client;
        std::optional<Error> error;
        if (stream)
            client.requestStream(
                method, server.baseUrl() + QStringLiteral("/x"), {}, {}, [](const QByteArray &) { return true; },
                [&](Result<void> result) { error = result.error(); });
        else
            client.request(method, server.baseUrl() + QStringLiteral("/x"), {}, {},
                [&](Result<HttpResponse> result) { error = result.error(); });
        QVERIFY(error.has_value());
        QCOMPARE(error->code, QStringLiteral("invalid_method"));
        QCOMPARE(error->message, message);
        QVERIFY(error->details.isEmpty());
        QTest::qWait(50);
        QVERIFY(server.requests().isEmpty());
    }

    void everyStatusIsAResponse_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("200 empty") << 200 << QByteArray();
        QTest::newRow("200 JSON") << 200 << QByteArray(R"({"ok":true})");
        QTest::newRow("204") << 204 << QByteArray();
        QTest::newRow("404") << 404 << QByteArray("not here");
        QTest::newRow("503") << 503 << QByteArray(R"({"error":"busy"})");
    }

    void everyStatusIsAResponse()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        FakeHttpServer server;
        server.on(QStringLiteral("/answer"), [status, body](const QHttpServerRequest &, QHttpServerResponder &r) {
            QHttpHeaders headers;
            headers.append(QByteArrayView("X-Answer"), QByteArrayView("ç-value"));
            headers.append(QHttpHeaders::WellKnownHeader::ContentType, "text/plain");
            r.write(body, headers, QHttpServerResponder::StatusCode(status));
        });
        QtHttpClient client;
        const auto outcome = fetch(client, QStringLiteral("GET"), server.baseUrl() + QStringLiteral("/answer"));
        QVERIFY(outcome.has_value());
        QVERIFY2(outcome->ok(), qPrintable(outcome->error().message));
        QCOMPARE(outcome->value().status, status);
        QCOMPARE(outcome->value().body, body);
        bool found = false;
        for (auto it = outcome->value().headers.cbegin(); it != outcome->value().headers.cend(); ++it) {
            if (it.key().compare(QLatin1String("x-answer"), Qt::CaseInsensitive) == 0) {
                QCOMPARE(it.value(), QStringLiteral("ç-value"));
                found = true;
            }
        }
        QVERIFY(found);
    }

    void whatIsSent_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("sentBody");
        QTest::newRow("POST") << "POST" << QByteArray(R"({"a":1})") << QByteArray(R"({"a":1})");
        QTest::newRow("PUT") << "PUT" << QByteArray("put body") << QByteArray("put body");
        QTest::newRow("GET drops the body") << "GET" << QByteArray("ignored") << QByteArray();
        QTest::newRow("DELETE drops the body") << "DELETE" << QByteArray("ignored") << QByteArray();
    }

    void whatIsSent()
    {
        QFETCH(QString, method);
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, sentBody);
        FakeHttpServer server;
        server.on(QStringLiteral("/echo"),
            [](const QHttpServerRequest &, QHttpServerResponder &r) { respondJson(r, 200, {}); });
        QtHttpClient client;
        const auto outcome = fetch(client, method, server.baseUrl() + QStringLiteral("/echo?q=1"),
            {{QStringLiteral("X-Custom"), QStringLiteral("yes")}}, body);
        QVERIFY(outcome.has_value() && outcome->ok());
        QCOMPARE(server.requests().size(), 1);
        const FakeHttpServer::Recorded &recorded = server.requests().first();
        QCOMPARE(recorded.method, method.toUtf8());
        QCOMPARE(recorded.query, QStringLiteral("q=1"));
        QCOMPARE(recorded.body, sentBody);
        QCOMPARE(recorded.headers.value("x-custom"), QByteArray("yes"));
        QCOMPARE(recorded.headers.value("content-type"), QByteArray("application/json"));
    }

    void callerContentTypeReplacesTheDefault()
    {
        FakeHttpServer server;
        server.on(QStringLiteral("/form"),
            [](const QHttpServerRequest &, QHttpServerResponder &r) { respondJson(r, 200, {}); });
        QtHttpClient client;
        const auto outcome = fetch(client, QStringLiteral("POST"), server.baseUrl() + QStringLiteral("/form"),
            {{QStringLiteral("Content-Type"), QStringLiteral("application/x-www-form-urlencoded")}}, "a=1");
        QVERIFY(outcome.has_value() && outcome->ok());
        const auto headers = server.requests().first().headers;
        QCOMPARE(headers.value("content-type"), QByteArray("application/x-www-form-urlencoded"));
        QCOMPARE(headers.count("content-type"), 1);
    }

    void refusedConnectionIsANetworkError()
    {
        const QString url = QStringLiteral("http://127.0.0.1:%1/nothing").arg(freeLocalPort());
        QtHttpClient client;
        const auto outcome = fetch(client, QStringLiteral("GET"), url);
        QVERIFY(outcome.has_value());
        QVERIFY(!outcome->ok());
        QCOMPARE(outcome->error().code, QStringLiteral("network_error"));
        QVERIFY2(outcome->error().message.startsWith(QStringLiteral("Network error: ")),
            qPrintable(outcome->error().message));
        QVERIFY(outcome->error().message.size() > QStringLiteral("Network error: ").size());
        QCOMPARE(outcome->error().details, QJsonObject({{QStringLiteral("url"), url}}));
    }

    void unparsableAddressIsANetworkError()
    {
        QtHttpClient client;
        const auto outcome = fetch(client, QStringLiteral("GET"), QStringLiteral("nope://host/x"));
        QVERIFY(outcome.has_value());
        QCOMPARE(outcome->error().code, QStringLiteral("network_error"));
    }

    void silentServerIsAbortedAtTheLimit()
    {
        ScriptedServer server;
        server.setScript({}, false); // accepts, reads, never answers
        QtHttpClient client(QtHttpClient::Limits {300, 300000});
        const auto outcome = fetch(client, QStringLiteral("GET"), server.url());
        QVERIFY(outcome.has_value());
        QCOMPARE(outcome->error().code, QStringLiteral("network_error"));
        QVERIFY(outcome->error().message.startsWith(QStringLiteral("Network error: ")));
        QVERIFY(server.received().startsWith("GET /stream"));
    }

    void eventExtraction_data()
    {
        QTest::addColumn<QByteArray>("stream");
        QTest::addColumn<QList<QByteArray>>("chunks");
        QTest::addColumn<QByteArray>("rest");
        QTest::newRow("one event") << QByteArray("data: {\"a\":1}\n\n") << QList<QByteArray> {"{\"a\":1}"}
                                   << QByteArray();
        QTest::newRow("two data lines, blanks stripped")
            << QByteArray("data: x\ndata:  \t y \r\n\n") << QList<QByteArray> {"x\ny"} << QByteArray();
        QTest::newRow("comment only") << QByteArray(": keep-alive\n\n") << QList<QByteArray> {} << QByteArray();
        QTest::newRow("event name and data")
            << QByteArray("event: message\nid: 7\nretry: 10\ndata: 1\n\n") << QList<QByteArray> {"1"} << QByteArray();
        QTest::newRow("empty data line") << QByteArray("data:\n\n") << QList<QByteArray> {""} << QByteArray();
        QTest::newRow("data without colon space")
            << QByteArray("data:v\n\n") << QList<QByteArray> {"v"} << QByteArray();
        QTest::newRow("not at line start")
            << QByteArray(" data: v\nDATA: w\n\n") << QList<QByteArray> {} << QByteArray();
        QTest::newRow("CR LF line ends hold back everything")
            << QByteArray("data: a\r\n\r\ndata: b\r\n\r\n") << QList<QByteArray> {}
            << QByteArray("data: a\r\n\r\ndata: b\r\n\r\n");
        QTest::newRow("incomplete tail stays")
            << QByteArray("data: a\n\ndata: b\n") << QList<QByteArray> {"a"} << QByteArray("data: b\n");
        QTest::newRow("three events") << QByteArray("data: 1\n\ndata: 2\n\ndata: [DONE]\n\n")
                                      << QList<QByteArray> {"1", "2", "[DONE]"} << QByteArray();
    }

    void eventExtraction()
    {
        QFETCH(QByteArray, stream);
        QFETCH(QList<QByteArray>, chunks);
        QFETCH(QByteArray, rest);
        // Whole, and split at every point into two arrivals: the same events either way.
        for (qsizetype split = 0; split <= stream.size(); ++split) {
            QByteArray buffer;
            QList<QByteArray> got;
            const auto collect = [&got](const QByteArray &data) {
                got.append(data);
                return true;
            };
            buffer += stream.left(split);
            QVERIFY(extractServerSentEvents(buffer, collect));
            buffer += stream.mid(split);
            QVERIFY(extractServerSentEvents(buffer, collect));
            QCOMPARE(got, chunks);
            QCOMPARE(buffer, rest);
        }
    }

    void extractionStopsWhenAsked()
    {
        QByteArray buffer("data: 1\n\ndata: 2\n\ndata: 3\n\n");
        QList<QByteArray> got;
        QVERIFY(!extractServerSentEvents(buffer, [&got](const QByteArray &data) {
            got.append(data);
            return false;
        }));
        QCOMPARE(got, QList<QByteArray> {"1"});
        QCOMPARE(buffer, QByteArray("data: 2\n\ndata: 3\n\n"));
    }

    void streamDeliversEventsAcrossArrivals()
    {
        ScriptedServer server;
        server.setScript({{0, streamHead() + "data: {\"n\""}, {50, ":1}\n"}, {50, "\ndata: two\n\n: tail"},
                             {50, " comment\n\ndata: never complete"}},
            true);
        QtHttpClient client;
        StreamOutcome outcome;
        client.requestStream(
            QStringLiteral("POST"), server.url(), {{QStringLiteral("Authorization"), QStringLiteral("Bearer k")}},
            R"({"stream":true})",
            [&](const QByteArray &data) {
                outcome.chunks.append(data);
                return true;
            },
            [&](Result<void> result) {
                ++outcome.completions;
                outcome.completion = result;
            });
        QTRY_VERIFY_WITH_TIMEOUT(outcome.completion.has_value(), 10000);
        QVERIFY2(outcome.completion->ok(), qPrintable(outcome.completion->error().message));
        QCOMPARE(outcome.chunks, (QList<QByteArray> {"{\"n\":1}", "two"}));
        QTest::qWait(50);
        QCOMPARE(outcome.completions, 1);

        const QByteArray request = server.received();
        QVERIFY(request.startsWith("POST /stream"));
        QCOMPARE(headerValues(request, "accept"), QList<QByteArray> {"text/event-stream"});
        QCOMPARE(headerValues(request, "cache-control"), QList<QByteArray> {"no-cache"});
        QCOMPARE(headerValues(request, "content-type"), QList<QByteArray> {"application/json"});
        QCOMPARE(headerValues(request, "authorization"), QList<QByteArray> {"Bearer k"});
        QVERIFY(request.endsWith(R"({"stream":true})"));
    }

    void callerHeadersReplaceStreamDefaults()
    {
        ScriptedServer server;
        server.setScript({{0, streamHead()}}, true);
        QtHttpClient client;
        std::optional<Result<void>> completion;
        client.requestStream(
            QStringLiteral("GET"), server.url(), {{QStringLiteral("Accept"), QStringLiteral("application/x-ndjson")}},
            {}, [](const QByteArray &) { return true; }, [&](Result<void> result) { completion = result; });
        QTRY_VERIFY_WITH_TIMEOUT(completion.has_value(), 10000);
        QCOMPARE(headerValues(server.received(), "accept"), QList<QByteArray> {"application/x-ndjson"});
    }

    // Asking to stop aborts the reply; the final pass still offers what was complete, and the end is a success.
    void stoppingAbortsAndCompletes()
    {
        ScriptedServer server;
        server.setScript({{0, streamHead() + "data: 1\n\ndata: 2\n\ndata: 3\n\n"}, {5000, "data: late\n\n"}}, false);
        QtHttpClient client;
        StreamOutcome outcome;
        client.requestStream(
            QStringLiteral("POST"), server.url(), {}, {},
            [&](const QByteArray &data) {
                outcome.chunks.append(data);
                return false;
            },
            [&](Result<void> result) {
                ++outcome.completions;
                outcome.completion = result;
            });
        QTRY_VERIFY_WITH_TIMEOUT(outcome.completion.has_value(), 4000);
        QVERIFY(outcome.completion->ok());
        QCOMPARE(outcome.chunks, (QList<QByteArray> {"1", "2"}));
        QCOMPARE(outcome.completions, 1);
    }

    void openStreamIsAbortedAtTheLimit()
    {
        ScriptedServer server;
        server.setScript({{0, streamHead() + "data: first\n\n"}}, false);
        QtHttpClient client(QtHttpClient::Limits {60000, 400});
        StreamOutcome outcome;
        client.requestStream(
            QStringLiteral("GET"), server.url(), {}, {},
            [&](const QByteArray &data) {
                outcome.chunks.append(data);
                return true;
            },
            [&](Result<void> result) { outcome.completion = result; });
        QTRY_VERIFY_WITH_TIMEOUT(outcome.completion.has_value(), 10000);
        QVERIFY(outcome.completion->ok());
        QCOMPARE(outcome.chunks, QList<QByteArray> {"first"});
    }

    void brokenStreamIsAStreamError_data()
    {
        QTest::addColumn<bool>("refused");
        QTest::newRow("connection refused") << true;
        QTest::newRow("closed before the promised length") << false;
    }

    void brokenStreamIsAStreamError()
    {
        QFETCH(bool, refused);
        ScriptedServer server;
        server.setScript({{0, "HTTP/1.1 200 OK\r\nContent-Length: 500\r\n\r\ndata: part\n\n"}}, true);
        const QString url = refused ? QStringLiteral("http://127.0.0.1:%1/").arg(freeLocalPort()) : server.url();
        QtHttpClient client;
        StreamOutcome outcome;
        client.requestStream(
            QStringLiteral("GET"), url, {}, {},
            [&](const QByteArray &data) {
                outcome.chunks.append(data);
                return true;
            },
            [&](Result<void> result) { outcome.completion = result; });
        QTRY_VERIFY_WITH_TIMEOUT(outcome.completion.has_value(), 10000);
        QVERIFY(!outcome.completion->ok());
        QCOMPARE(outcome.completion->error().code, QStringLiteral("network_error"));
        QVERIFY2(outcome.completion->error().message.startsWith(QStringLiteral("Stream error: ")),
            qPrintable(outcome.completion->error().message));
        QVERIFY(outcome.completion->error().details.isEmpty());
        QCOMPARE(outcome.chunks, refused ? QList<QByteArray> {} : QList<QByteArray> {"part"});
    }

    void deletedClientCallsNothing()
    {
        ScriptedServer server;
        server.setScript({{300, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"}}, true);
        bool called = false;
        {
            auto client = createHttpClient();
            client->request(
                QStringLiteral("GET"), server.url(), {}, {}, [&called](Result<HttpResponse>) { called = true; });
            client->requestStream(
                QStringLiteral("GET"), server.url(), {}, {}, [&called](const QByteArray &) { return called = true; },
                [&called](Result<void>) { called = true; });
            QTest::qWait(100);
        }
        QTest::qWait(600);
        QVERIFY(!called);
    }
};

QTEST_GUILESS_MAIN(HttpClientTest)
#include "tst_httpclient.moc"
