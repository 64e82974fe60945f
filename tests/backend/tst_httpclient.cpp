// The outgoing HTTP client against local servers: whole answers of every status, transport failures,
// time limits, server-sent event extraction and the end of a stream.
#include "TestSupport.h"
#include "gateway/CurlHttpClient.h"

#include <QHttpServer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <qcoro/qcorotask.h>

#include <optional>

using namespace zinth;
using namespace zinth::test;

namespace {

// Answers every connection with a scripted sequence of raw writes once the request has arrived; the
// connection stays open after the script unless it ends with closing.
class ScriptedServer {
public:
    // The delay counts from the previous step's write, or from the arrival of the request head for
    // the first step.
    struct Step {
        int delayMs = 0;
        QByteArray bytes;
    };

    ScriptedServer()
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
            // One newConnection signal can stand for several waiting sockets, so the queue is
            // drained each time.
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                m_sockets.append(socket);
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    // Bytes from all connections go into one buffer, and they are still recorded
                    // after the script has begun, so a request body that arrives later is kept
                    // too.
                    m_received += socket->readAll();
                    // The blank line ends the request head. The flag lets the script run once per
                    // server: a second connection is read but gets no answer.
                    if (m_started || !m_received.contains("\r\n\r\n"))
                        return;
                    m_started = true;
                    play(socket, 0);
                });
            }
        });
    }

    // Call this before a client connects, because play() looks up the steps by index while the
    // script is running.
    void setScript(QList<Step> steps, bool closeAtEnd)
    {
        m_steps = std::move(steps);
        m_closeAtEnd = closeAtEnd;
    }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1/stream").arg(m_server.serverPort()); }
    QByteArray received() const { return m_received; }
    // Whether the client has closed its end of the connection.
    bool peerClosed() const { return !m_sockets.isEmpty() && m_sockets.first()->state() != QAbstractSocket::ConnectedState; }

private:
    // Each call schedules one step and then calls itself with the next index, so steps are written
    // strictly in order. An index equal to the number of steps ends the script; an empty script
    // gets there at once without writing anything.
    void play(QTcpSocket *socket, int index)
    {
        if (index == m_steps.size()) {
            // disconnectFromHost() lets bytes still waiting go out before it closes, so the last
            // step is not lost.
            if (m_closeAtEnd)
                socket->disconnectFromHost();
            return;
        }
        // The socket is the timer's context, so a pending step is dropped when the socket is
        // destroyed.
        QTimer::singleShot(m_steps.at(index).delayMs, socket, [this, socket, index] {
            socket->write(m_steps.at(index).bytes);
            // Hands the bytes to the system now, which helps the steps reach the client as
            // separate arrivals.
            socket->flush();
            play(socket, index + 1);
        });
    }

    QTcpServer m_server;
    // Not owned here: the sockets are children of m_server, which deletes them.
    QList<QTcpSocket *> m_sockets;
    QList<Step> m_steps;
    bool m_closeAtEnd = true;
    QByteArray m_received;
    bool m_started = false;
};

QByteArray streamHead()
{
    // There is no Content-Length, so the body ends where the connection closes. This is why a
    // closed connection is a normal end for streams that begin with this head.
    return QByteArrayLiteral("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nConnection: close\r\n\r\n");
}

// The values of one request header (names compare without case), in order.
QList<QByteArray> headerValues(const QByteArray &request, const QByteArray &name)
{
    QList<QByteArray> values;
    // Splitting at the line feed leaves a carriage return on each line, which trimmed() removes
    // below.
    const QList<QByteArray> lines = request.left(request.indexOf("\r\n\r\n")).split('\n');
    // Starts at 1 to skip the request line, whose target could contain a colon.
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines.at(i).trimmed();
        const qsizetype colon = line.indexOf(':');
        // The header's own name is lower-cased but `name` is not, so callers must pass it in lower
        // case.
        if (colon > 0 && line.left(colon).toLower() == name)
            values.append(line.mid(colon + 1).trimmed());
    }
    return values;
}

// Runs `task` to its end, serving the event loop; nothing when it has not ended within `limitMs`.
template <typename T> std::optional<T> settle(QCoro::Task<T> task, int limitMs = 20000)
{
    // Shared between this function and the coroutine below, because on a timeout this function
    // returns while the coroutine may still be waiting to store its result.
    auto outcome = std::make_shared<std::optional<T>>();
    // The task and the target are passed as parameters, not captured. The lambda object is gone at
    // the end of this statement, while parameters live in the coroutine's own frame and stay valid
    // after it suspends.
    auto keep = [](QCoro::Task<T> running, std::shared_ptr<std::optional<T>> into) -> QCoro::Task<> {
        *into = co_await std::move(running);
    }(std::move(task), outcome);
    QTest::qWaitFor([&outcome] { return outcome->has_value(); }, limitMs);
    // Still empty after a timeout, so callers check has_value() before they look at the result
    // inside.
    return *outcome;
}

// Answers every request of every connection with `answer` (by default a body "ok") and keeps the
// connection open; counts connections.
class KeepAliveServer {
public:
    // The connection stays open, so an answer has to mark its own end, as the default does with
    // Content-Length: 2.
    explicit KeepAliveServer(QByteArray answer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok")
        : m_answer(std::move(answer))
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                ++connections;
                // One buffer per connection, kept alive by the handler that captures it, so a
                // request head split over several reads is put together without mixing
                // connections.
                auto buffer = std::make_shared<QByteArray>();
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
                    *buffer += socket->readAll();
                    // Each blank line counts as one request, so two heads in a single read get two
                    // answers. Bodies are not parsed, which is enough for the GET requests sent
                    // here.
                    while (buffer->contains("\r\n\r\n")) {
                        buffer->remove(0, buffer->indexOf("\r\n\r\n") + 4);
                        socket->write(m_answer);
                    }
                });
            }
        });
    }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1/again").arg(m_server.serverPort()); }
    // Counts accepted connections, not requests; the reuse tests expect 1 after three requests.
    int connections = 0;

private:
    QTcpServer m_server;
    QByteArray m_answer;
};

} // namespace

// Each test talks to a local server chosen for what it must control: FakeHttpServer for complete
// exchanges, ScriptedServer for exact bytes and their timing, KeepAliveServer for counting
// connections. Most go through fetch() or collect(), which run the event loop until the client's
// coroutine ends. Their outer optional is empty when the test's own time limit passes, while the
// Result inside tells whether the client reported success or an error.
class HttpClientTest : public QObject {
    Q_OBJECT

private:
    static std::optional<Result<HttpResponse>> fetch(HttpClient &client, const QString &method, const QString &url,
        const QMap<QString, QString> &headers = {}, const QByteArray &body = {})
    {
        return settle(client.request(method, url, headers, body));
    }

    // Runs one stream to its end, collecting the events handed over.
    static std::optional<Result<void>> collect(HttpClient &client, const QString &method, const QString &url,
        QList<QByteArray> &chunks, const QMap<QString, QString> &headers = {}, const QByteArray &body = {},
        bool goOn = true, int limitMs = 20000)
    {
        // `chunks` is filled by reference while the stream runs, so a test can see what was
        // delivered before an error. `goOn` is the sink's answer to every event; false asks the
        // client to stop at the first one.
        return settle(client.requestStream(
                          method, url, headers, body,
                          [&chunks, goOn](const QByteArray &data) {
                              chunks.append(data);
                              return goOn;
                          }),
            limitMs);
    }

private Q_SLOTS:
    void refusedMethod_data()
    {
        QTest::addColumn<bool>("stream");
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("message");
        // Method names are compared with case, so "get" is refused although "GET" is accepted.
        QTest::newRow("lower-case get") << false << "get"
                                        << "Unsupported HTTP method: get";
        QTest::newRow("PATCH") << false << "PATCH"
                               << "Unsupported HTTP method: PATCH";
        QTest::newRow("empty") << false << ""
                               << "Unsupported HTTP method: ";
        // Streaming accepts fewer methods: PUT and DELETE work for whole requests, as whatIsSent
        // shows, but are refused here.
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
        CurlHttpClient client;
        std::optional<Error> error;
        if (stream) {
            QCoro::Task<Result<void>> task = client.requestStream(
                method, server.baseUrl() + QStringLiteral("/x"), {}, {}, [](const QByteArray &) { return true; });
            // Checked before any event loop runs, so a refusal delivered later would fail.
            QVERIFY(task.isReady());
            error = settle(std::move(task))->error();
        } else {
            QCoro::Task<Result<HttpResponse>> task
                = client.request(method, server.baseUrl() + QStringLiteral("/x"), {}, {});
            QVERIFY(task.isReady());
            error = settle(std::move(task))->error();
        }
        QVERIFY(error.has_value());
        QCOMPARE(error->code, QStringLiteral("invalid_method"));
        QCOMPARE(error->message, message);
        QVERIFY(error->details.isEmpty());
        // Gives a request sent by mistake time to arrive; without the wait the list would be empty
        // either way.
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
        // An HTTP error status is still a successful result here. Callers must look at the status
        // themselves, because the error branch is kept for requests that got no complete answer.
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
            // The non-ASCII character checks that header values are decoded as UTF-8.
            headers.append(QByteArrayView("X-Answer"), QByteArrayView("ç-value"));
            headers.append(QHttpHeaders::WellKnownHeader::ContentType, "text/plain");
            r.write(body, headers, QHttpServerResponder::StatusCode(status));
        });
        CurlHttpClient client;
        const auto outcome = fetch(client, QStringLiteral("GET"), server.baseUrl() + QStringLiteral("/answer"));
        QVERIFY(outcome.has_value());
        QVERIFY2(outcome->ok(), qPrintable(outcome->error().message));
        QCOMPARE(outcome->value().status, status);
        QCOMPARE(outcome->value().body, body);
        // Without this flag the test would pass when the header is missing, since the loop would
        // compare nothing.
        bool found = false;
        for (auto it = outcome->value().headers.cbegin(); it != outcome->value().headers.cend(); ++it) {
            // Header names have no fixed case on the wire, so the key is matched without case
            // instead of being looked up directly.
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
        // A body given with GET or DELETE is dropped silently; the request still goes out and
        // succeeds.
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
        CurlHttpClient client;
        const auto outcome = fetch(client, method, server.baseUrl() + QStringLiteral("/echo?q=1"),
            {{QStringLiteral("X-Custom"), QStringLiteral("yes")}}, body);
        QVERIFY(outcome.has_value() && outcome->ok());
        // Exactly one request means that nothing was sent twice, and it makes first() below valid.
        QCOMPARE(server.requests().size(), 1);
        const FakeHttpServer::Recorded &recorded = server.requests().first();
        QCOMPARE(recorded.method, method.toUtf8());
        QCOMPARE(recorded.query, QStringLiteral("q=1"));
        QCOMPARE(recorded.body, sentBody);
        QCOMPARE(recorded.headers.value("x-custom"), QByteArray("yes"));
        // The JSON content type is the default for all four methods, even when no body is sent.
        QCOMPARE(recorded.headers.value("content-type"), QByteArray("application/json"));
    }

    void callerContentTypeReplacesTheDefault()
    {
        FakeHttpServer server;
        server.on(QStringLiteral("/form"),
            [](const QHttpServerRequest &, QHttpServerResponder &r) { respondJson(r, 200, {}); });
        CurlHttpClient client;
        const auto outcome = fetch(client, QStringLiteral("POST"), server.baseUrl() + QStringLiteral("/form"),
            {{QStringLiteral("Content-Type"), QStringLiteral("application/x-www-form-urlencoded")}}, "a=1");
        QVERIFY(outcome.has_value() && outcome->ok());
        const auto headers = server.requests().first().headers;
        QCOMPARE(headers.value("content-type"), QByteArray("application/x-www-form-urlencoded"));
        // The value alone could match while the default was sent as a second header, so the count
        // is checked too.
        QCOMPARE(headers.count("content-type"), 1);
    }

    void refusedConnectionIsANetworkError()
    {
        // Nothing is expected to listen on this port, so the connection attempt itself fails.
        const QString url = QStringLiteral("http://127.0.0.1:%1/nothing").arg(freeLocalPort());
        CurlHttpClient client;
        const auto outcome = fetch(client, QStringLiteral("GET"), url);
        QVERIFY(outcome.has_value());
        QVERIFY(!outcome->ok());
        QCOMPARE(outcome->error().code, QStringLiteral("network_error"));
        QVERIFY2(outcome->error().message.startsWith(QStringLiteral("Network error: ")),
            qPrintable(outcome->error().message));
        QVERIFY(outcome->error().message.size() > QStringLiteral("Network error: ").size());
        // Errors of whole requests carry the address in their details; brokenStreamIsAStreamError
        // shows that stream errors carry none.
        QCOMPARE(outcome->error().details, QJsonObject({{QStringLiteral("url"), url}}));
    }

    void unparsableAddressIsANetworkError()
    {
        CurlHttpClient client;
        // An unknown scheme is reported as a network error, unlike an unknown method, which has
        // its own code.
        const auto outcome = fetch(client, QStringLiteral("GET"), QStringLiteral("nope://host/x"));
        QVERIFY(outcome.has_value());
        QCOMPARE(outcome->error().code, QStringLiteral("network_error"));
    }

    void silentServerIsAbortedAtTheLimit()
    {
        ScriptedServer server;
        server.setScript({}, false); // accepts, reads, never answers
        // The first limit, in milliseconds, applies to whole requests and the second to streams.
        // With 300 against the 20000 that settle() waits, an outcome can only come from the
        // client's own limit.
        CurlHttpClient client(CurlHttpClient::Limits {300, 300000});
        const auto outcome = fetch(client, QStringLiteral("GET"), server.url());
        QVERIFY(outcome.has_value());
        QCOMPARE(outcome->error().code, QStringLiteral("network_error"));
        QVERIFY(outcome->error().message.startsWith(QStringLiteral("Network error: ")));
        // Shows that the request did arrive, so the time ran out while waiting for the answer and
        // not while connecting.
        QVERIFY(server.received().startsWith("GET /stream"));
    }

    void eventExtraction_data()
    {
        QTest::addColumn<QByteArray>("stream");
        QTest::addColumn<QList<QByteArray>>("chunks");
        // What must remain in the buffer afterwards, waiting for more bytes.
        QTest::addColumn<QByteArray>("rest");
        QTest::newRow("one event") << QByteArray("data: {\"a\":1}\n\n") << QList<QByteArray> {"{\"a\":1}"}
                                   << QByteArray();
        // Several data lines of one event are joined with a line feed. The second line loses its
        // blanks, tab and carriage return, so the event is "x", a line feed and "y".
        QTest::newRow("two data lines, blanks stripped")
            << QByteArray("data: x\ndata:  \t y \r\n\n") << QList<QByteArray> {"x\ny"} << QByteArray();
        // A block without a data line produces no event, yet it is still removed from the buffer.
        QTest::newRow("comment only") << QByteArray(": keep-alive\n\n") << QList<QByteArray> {} << QByteArray();
        QTest::newRow("event name and data")
            << QByteArray("event: message\nid: 7\nretry: 10\ndata: 1\n\n") << QList<QByteArray> {"1"} << QByteArray();
        // An empty data line does produce an event, with empty content, unlike a block that has no
        // data line at all.
        QTest::newRow("empty data line") << QByteArray("data:\n\n") << QList<QByteArray> {""} << QByteArray();
        QTest::newRow("data without colon space")
            << QByteArray("data:v\n\n") << QList<QByteArray> {"v"} << QByteArray();
        // The field name must begin the line and be in lower case; both lines here miss one of
        // these and are ignored.
        QTest::newRow("not at line start")
            << QByteArray(" data: v\nDATA: w\n\n") << QList<QByteArray> {} << QByteArray();
        // An event ends at two adjacent line feeds. In CR LF text a carriage return stands between
        // them, so no end is found and all 22 bytes stay.
        QTest::newRow("CR LF line ends hold back everything")
            << QByteArray("data: a\r\n\r\ndata: b\r\n\r\n") << QList<QByteArray> {}
            << QByteArray("data: a\r\n\r\ndata: b\r\n\r\n");
        // The second event has one line feed at its end, not two, so it is incomplete and is kept
        // for the next arrival.
        QTest::newRow("incomplete tail stays")
            << QByteArray("data: a\n\ndata: b\n") << QList<QByteArray> {"a"} << QByteArray("data: b\n");
        // The [DONE] marker is handed over like other data; giving it a meaning is left to the
        // consumer.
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
            // The splits at 0 and at the full size make one arrival empty. Others fall inside a
            // field name or between the two line feeds, where an extractor that forgot unfinished
            // bytes would lose the event.
            buffer += stream.left(split);
            QVERIFY(extractServerSentEvents(buffer, collect));
            buffer += stream.mid(split);
            // The same buffer is passed again: the first call removed the complete events and left
            // the rest in place.
            QVERIFY(extractServerSentEvents(buffer, collect));
            QCOMPARE(got, chunks);
            QCOMPARE(buffer, rest);
        }
    }

    void extractionStopsWhenAsked()
    {
        QByteArray buffer("data: 1\n\ndata: 2\n\ndata: 3\n\n");
        QList<QByteArray> got;
        // The result is false when the consumer asked to stop, and true when the buffer was worked
        // through.
        QVERIFY(!extractServerSentEvents(buffer, [&got](const QByteArray &data) {
            got.append(data);
            return false;
        }));
        QCOMPARE(got, QList<QByteArray> {"1"});
        // The event that was handed over is removed even though its consumer said stop, so a later
        // call goes on with the second event and repeats nothing.
        QCOMPARE(buffer, QByteArray("data: 2\n\ndata: 3\n\n"));
    }

    void streamDeliversEventsAcrossArrivals()
    {
        ScriptedServer server;
        // The pieces cut the JSON text, the pair of line feeds after it and a comment in two. The
        // last event never gets its blank line, so it is dropped when the connection closes, and
        // the stream still ends well.
        server.setScript({{0, streamHead() + "data: {\"n\""}, {50, ":1}\n"}, {50, "\ndata: two\n\n: tail"},
                             {50, " comment\n\ndata: never complete"}},
            true);
        CurlHttpClient client;
        QList<QByteArray> chunks;
        const auto completion = collect(client, QStringLiteral("POST"), server.url(), chunks,
            {{QStringLiteral("Authorization"), QStringLiteral("Bearer k")}}, R"({"stream":true})");
        QVERIFY(completion.has_value());
        QVERIFY2(completion->ok(), qPrintable(completion->error().message));
        QCOMPARE(chunks, (QList<QByteArray> {"{\"n\":1}", "two"}));

        const QByteArray request = server.received();
        QVERIFY(request.startsWith("POST /stream"));
        // Comparing with a list of one checks the value and also that the header was sent just
        // once.
        QCOMPARE(headerValues(request, "accept"), QList<QByteArray> {"text/event-stream"});
        QCOMPARE(headerValues(request, "cache-control"), QList<QByteArray> {"no-cache"});
        QCOMPARE(headerValues(request, "content-type"), QList<QByteArray> {"application/json"});
        QCOMPARE(headerValues(request, "authorization"), QList<QByteArray> {"Bearer k"});
        QVERIFY(request.endsWith(R"({"stream":true})"));
    }

    void callerHeadersReplaceStreamDefaults()
    {
        ScriptedServer server;
        // The server closes right after the head, because this test looks only at the request
        // headers.
        server.setScript({{0, streamHead()}}, true);
        CurlHttpClient client;
        QList<QByteArray> chunks;
        QVERIFY(collect(client, QStringLiteral("GET"), server.url(), chunks,
            {{QStringLiteral("Accept"), QStringLiteral("application/x-ndjson")}})
                .has_value());
        // A second entry in this list would mean that the caller's value was added beside the
        // default instead of replacing it.
        QCOMPARE(headerValues(server.received(), "accept"), QList<QByteArray> {"application/x-ndjson"});
    }

    // Asking to stop aborts the reply; the final pass still offers what was complete, and the end is a success.
    void stoppingAbortsAndCompletes()
    {
        ScriptedServer server;
        // The late step comes after 5000 ms but collect() waits only 4000, so an outcome proves
        // that the client did not wait for the server to finish.
        server.setScript({{0, streamHead() + "data: 1\n\ndata: 2\n\ndata: 3\n\n"}, {5000, "data: late\n\n"}}, false);
        CurlHttpClient client;
        QList<QByteArray> chunks;
        const auto completion = collect(client, QStringLiteral("POST"), server.url(), chunks, {}, {}, false, 4000);
        QVERIFY(completion.has_value());
        QVERIFY(completion->ok());
        // The sink refuses each time, and a refused event counts as delivered: the first pass
        // gives "1", the final pass gives "2" and stops again, so "3" is never offered.
        QCOMPARE(chunks, (QList<QByteArray> {"1", "2"}));
    }

    void openStreamIsAbortedAtTheLimit()
    {
        ScriptedServer server;
        server.setScript({{0, streamHead() + "data: first\n\n"}}, false);
        // The stream limit is 400 ms. The other one is set far higher, so it cannot be what ends
        // this stream.
        CurlHttpClient client(CurlHttpClient::Limits {60000, 400});
        QList<QByteArray> chunks;
        const auto completion = collect(client, QStringLiteral("GET"), server.url(), chunks);
        QVERIFY(completion.has_value());
        // Reaching the limit ends an open stream as a success, while for a whole request it is a
        // network error, as silentServerIsAbortedAtTheLimit shows.
        QVERIFY(completion->ok());
        QCOMPARE(chunks, QList<QByteArray> {"first"});
    }

    // A body cut before its announced end, by length or by chunks, is never a complete answer.
    void cutBodyIsAnError_data()
    {
        QTest::addColumn<bool>("stream");
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QList<QByteArray>>("chunks");
        // Promises 500 bytes but sends the 12 of "data: part" and its two line feeds before the
        // connection closes.
        const QByteArray byLength = "HTTP/1.1 200 OK\r\nContent-Length: 500\r\n\r\ndata: part\n\n";
        // The chunk size c is hexadecimal for those same 12 bytes. The chunk itself is complete;
        // what is absent is the zero-size chunk that marks the end of the body.
        const QByteArray byChunks
            = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nc\r\ndata: part\n\n\r\n";
        QTest::newRow("whole, length-delimited") << false << byLength << QList<QByteArray> {};
        QTest::newRow("whole, chunked") << false << byChunks << QList<QByteArray> {};
        // An event that was complete before the cut is still handed over, so a consumer may have
        // acted on data from a stream that then fails.
        QTest::newRow("stream, length-delimited") << true << byLength << QList<QByteArray> {"part"};
        QTest::newRow("stream, chunked") << true << byChunks << QList<QByteArray> {"part"};
    }

    void cutBodyIsAnError()
    {
        QFETCH(bool, stream);
        QFETCH(QByteArray, answer);
        QFETCH(QList<QByteArray>, chunks);
        ScriptedServer server;
        server.setScript({{0, answer}}, true);
        CurlHttpClient client;
        QList<QByteArray> seen;
        Error error;
        if (stream) {
            const auto completion = collect(client, QStringLiteral("GET"), server.url(), seen);
            QVERIFY(completion.has_value());
            QVERIFY(!completion->ok());
            error = completion->error();
            QVERIFY2(error.message.startsWith(QStringLiteral("Stream error: ")), qPrintable(error.message));
        } else {
            const auto outcome = fetch(client, QStringLiteral("GET"), server.url());
            QVERIFY(outcome.has_value());
            QVERIFY(!outcome->ok());
            error = outcome->error();
            QVERIFY2(error.message.startsWith(QStringLiteral("Network error: ")), qPrintable(error.message));
        }
        // Both ways of calling share this code and differ in the start of the message, "Stream
        // error: " or "Network error: ".
        QCOMPARE(error.code, QStringLiteral("network_error"));
        QCOMPARE(seen, chunks);
    }

    // An abort ends the request at once with "cancelled" and closes its connection.
    void abortEndsTheRequest_data()
    {
        QTest::addColumn<bool>("stream");
        QTest::newRow("whole") << false;
        QTest::newRow("stream") << true;
    }

    void abortEndsTheRequest()
    {
        QFETCH(bool, stream);
        ScriptedServer server;
        // The server neither finishes the body nor closes, so the abort is what ends the request.
        server.setScript({{0, streamHead() + "data: first\n\n"}}, false);
        CurlHttpClient client;
        RequestAbort abort;
        QList<QByteArray> chunks;
        std::optional<Error> error;
        if (stream) {
            QCoro::Task<Result<void>> task = client.requestStream(
                QStringLiteral("GET"), server.url(), {}, {},
                [&chunks, &abort](const QByteArray &data) {
                    chunks.append(data);
                    // Triggered from inside the sink, so the client must cope with being aborted
                    // while it is handing over an event. Returning true afterwards rules out the
                    // ordinary stop, which would end as a success.
                    abort.trigger();
                    return true;
                },
                &abort);
            const auto completion = settle(std::move(task));
            QVERIFY(completion.has_value());
            error = completion->error();
            QCOMPARE(chunks, QList<QByteArray> {"first"});
        } else {
            // Fires from the event loop that settle() runs, by which time the answer has normally
            // begun but cannot be complete.
            QTimer::singleShot(200, &abort, &RequestAbort::trigger);
            const auto outcome = settle(client.request(QStringLiteral("GET"), server.url(), {}, {}, &abort));
            QVERIFY(outcome.has_value());
            error = outcome->error();
        }
        QCOMPARE(error->code, QStringLiteral("cancelled"));
        // The server learns of the closed connection through its own socket events, so the state
        // is polled while the event loop runs.
        QTRY_VERIFY_WITH_TIMEOUT(server.peerClosed(), 10000);
    }

    // A stream its consumer stops is read to its end in the background: the next request uses the same
    // connection.
    void stoppedStreamKeepsItsConnection()
    {
        // These 23 bytes are announced as the Content-Length. With a known end, the client can
        // read the rest and keep the connection usable.
        const QByteArray events = "data: 1\n\ndata: [DONE]\n\n";
        KeepAliveServer server("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nContent-Length: "
            + QByteArray::number(events.size()) + "\r\n\r\n" + events);
        CurlHttpClient client;
        for (int i = 0; i < 3; ++i) {
            QList<QByteArray> chunks;
            const auto completion = collect(client, QStringLiteral("GET"), server.url(), chunks, {}, {}, false);
            QVERIFY(completion.has_value() && completion->ok());
            // Only the first event is compared, because the final pass may also hand over the
            // second one.
            QCOMPARE(chunks.first(), QByteArray("1"));
        }
        // Three streams, each stopped at its first event, and one connection: dropping the
        // connection on a stop would give a higher count.
        QCOMPARE(server.connections, 1);
    }

    // Requests one after another to the same host go over one kept connection.
    void connectionsAreReused()
    {
        KeepAliveServer server;
        // One client serves all the rounds, since the kept connection belongs to it.
        CurlHttpClient client;
        for (int i = 0; i < 3; ++i) {
            const auto outcome = fetch(client, QStringLiteral("GET"), server.url());
            QVERIFY(outcome.has_value() && outcome->ok());
            QCOMPARE(outcome->value().body, QByteArray("ok"));
        }
        QCOMPARE(server.connections, 1);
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
        // Used by the second row; in the refused row the client is sent to another port and this
        // server is never contacted.
        server.setScript({{0, "HTTP/1.1 200 OK\r\nContent-Length: 500\r\n\r\ndata: part\n\n"}}, true);
        const QString url = refused ? QStringLiteral("http://127.0.0.1:%1/").arg(freeLocalPort()) : server.url();
        CurlHttpClient client;
        QList<QByteArray> chunks;
        const auto completion = collect(client, QStringLiteral("GET"), url, chunks);
        QVERIFY(completion.has_value());
        QVERIFY(!completion->ok());
        QCOMPARE(completion->error().code, QStringLiteral("network_error"));
        QVERIFY2(completion->error().message.startsWith(QStringLiteral("Stream error: ")),
            qPrintable(completion->error().message));
        QVERIFY(completion->error().details.isEmpty());
        // A refused connection delivers nothing, while the cut stream has already delivered its
        // one complete event.
        QCOMPARE(chunks, refused ? QList<QByteArray> {} : QList<QByteArray> {"part"});
    }

    // Requests still open when the client goes away never resume their callers.
    void deletedClientResumesNothing()
    {
        ScriptedServer server;
        // The answer is due 300 ms after the request arrives, later than the 100 ms for which the
        // client is kept alive.
        server.setScript({{300, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"}}, true);
        bool called = false;
        // Both tasks are declared outside the inner block so that they outlive the client and can
        // be examined after it is gone.
        std::optional<QCoro::Task<Result<HttpResponse>>> whole;
        std::optional<QCoro::Task<Result<void>>> stream;
        {
            auto client = createHttpClient();
            whole = client->request(QStringLiteral("GET"), server.url(), {}, {});
            stream = client->requestStream(
                QStringLiteral("GET"), server.url(), {}, {}, [&called](const QByteArray &) { return called = true; });
            // Lets the requests start, so the client is destroyed with work in progress and not
            // before anything was sent.
            QTest::qWait(100);
        }
        // Waits well past the moment the answer was due, so a late callback or a resumed task
        // would show up.
        QTest::qWait(600);
        QVERIFY(!called);
        // The tasks stay unfinished; they do not end with an error. Code awaiting them therefore
        // never continues, and must not count on doing its cleanup after the await.
        QVERIFY(!whole->isReady());
        QVERIFY(!stream->isReady());
    }
};

// Runs the tests under a QCoreApplication, which provides the event loop for sockets and timers
// without needing a display.
QTEST_GUILESS_MAIN(HttpClientTest)
#include "tst_httpclient.moc"
