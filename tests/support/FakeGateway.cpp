// The scripted gateway: a plain TCP server that reads one HTTP request per connection and answers it
// from the script with "Connection: close".
#include "FakeGateway.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <utility>

namespace zinth::test {

namespace {

// Plays an HTTP gateway on a loopback port and records the requests it reads. The GatewayReply
// builders describe answers as plain data; serve() waits for a full request, takes the next queued
// reply or the fallback, and either writes it whole or hands it to sendEvents(), which sends one
// event and then schedules the next. Callbacks share a Connection, whose flags tell a finished
// reply from a client that left early. Sockets and timers run on the Qt event loop, so a test has
// to keep it turning.
QByteArray compact(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 401:
        return "Unauthorized";
    case 429:
        return "Too Many Requests";
    case 500:
        return "Internal Server Error";
    case 503:
        return "Service Unavailable";
    default:
        return "Status";
    }
}

} // namespace

GatewayReply GatewayReply::whole(int status, const QByteArray &body, int delayMs)
{
    GatewayReply reply;
    reply.status = status;
    reply.body = body;
    reply.delayMs = delayMs;
    return reply;
}

GatewayReply GatewayReply::whole(const QJsonObject &body)
{
    return whole(200, compact(body));
}

// Two contents give four events: two content chunks, one chunk with usage and empty choices, and
// "[DONE]", which is not JSON.
GatewayReply GatewayReply::stream(const QStringList &contents, qint64 promptTokens, qint64 completionTokens,
    const QString &model, const QString &provider)
{
    QList<QByteArray> data;
    for (const QString &content : contents)
        data.append(streamChunk(content, {}, {}, model, provider));
    data.append(compact({{"id", "gw-1"}, {"model", model}, {"provider", provider}, {"choices", QJsonArray()},
        {"usage",
            QJsonObject {
                {"prompt_tokens", promptTokens}, {"completion_tokens", completionTokens}, {"estimated", true}}}}));
    data.append("[DONE]");
    return rawStream(data);
}

// The values are sent as they stand, so a test can also stream malformed JSON. The delay counts
// from one event to the next: three events at 20 ms take about 60 ms.
GatewayReply GatewayReply::rawStream(const QList<QByteArray> &data, End end, int eventDelayMs)
{
    GatewayReply reply;
    reply.kind = Kind::Stream;
    for (const QByteArray &value : data)
        reply.events.append({eventDelayMs, value});
    reply.end = end;
    return reply;
}

GatewayReply GatewayReply::heldStream(const QList<QByteArray> &data, int sentAtOnce)
{
    GatewayReply reply = rawStream(data);
    // Marking one event is enough, because sendEvents() goes strictly in order. With three events
    // and sentAtOnce 1, event 0 goes out, event 1 waits and event 2 follows it after the release.
    // A count at or above the number of events holds nothing; it must not be negative.
    if (sentAtOnce < reply.events.size())
        reply.events[sentAtOnce].delayMs = kHeld;
    return reply;
}

GatewayReply GatewayReply::hang()
{
    GatewayReply reply;
    reply.kind = Kind::Hang;
    return reply;
}

QByteArray streamChunk(const QString &content, const QString &reasoning, const QJsonArray &toolCalls,
    const QString &model, const QString &provider)
{
    // The content key is present even when the text is empty, while reasoning and tool_calls
    // appear only when given.
    QJsonObject delta {{"content", content}};
    if (!reasoning.isEmpty())
        delta.insert("reasoning", reasoning);
    if (!toolCalls.isEmpty())
        delta.insert("tool_calls", toolCalls);
    return compact({{"id", "gw-1"}, {"model", model}, {"provider", provider},
        {"choices", QJsonArray {QJsonObject {{"index", 0}, {"delta", delta}, {"finish_reason", QJsonValue::Null}}}}});
}

QJsonObject completion(
    const QString &content, qint64 promptTokens, qint64 completionTokens, const QString &model, const QString &provider)
{
    return {{"id", "gw-whole-1"}, {"model", model}, {"provider", provider},
        {"choices",
            QJsonArray {QJsonObject {{"index", 0},
                {"message", QJsonObject {{"role", "assistant"}, {"content", content}}}, {"finish_reason", "stop"}}}},
        {"usage", QJsonObject {{"prompt_tokens", promptTokens}, {"completion_tokens", completionTokens}}}};
}

QJsonObject FakeGateway::Request::json() const
{
    // A body that is not a JSON object gives an empty object, not an error.
    return QJsonDocument::fromJson(body).object();
}

struct FakeGateway::Connection {
    // Becomes null once the socket is deleted, so callbacks that outlive the connection can tell.
    QPointer<QTcpSocket> socket;
    QByteArray buffer;
    // Set when the request has been read in full, before any byte of the reply and also for a
    // reply that hangs.
    bool answered = false;
    // Set once the reply has been sent to its end (or broken off on purpose).
    bool complete = false;
    // Position of the request in m_requests, or -1 until it has been read in full.
    int index = -1;
};

FakeGateway::FakeGateway()
    : m_server(std::make_unique<QTcpServer>())
{
    m_fallback = GatewayReply::whole(completion(QStringLiteral("fallback"), 1, 1));
    m_server->listen(QHostAddress::LocalHost, 0);
    QObject::connect(m_server.get(), &QTcpServer::newConnection, m_server.get(), [this] { onConnection(); });
}

// Defined here because the header only declares QTcpServer, and unique_ptr needs the complete type
// to delete it.
FakeGateway::~FakeGateway() = default;

quint16 FakeGateway::port() const
{
    return m_server->serverPort();
}

QString FakeGateway::baseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(port());
}

// Keeps the fallback. Streams waiting at a held event lose their continuation, so a later
// release() no longer moves them.
void FakeGateway::clear()
{
    m_replies.clear();
    m_requests.clear();
    m_finished.clear();
    m_hangUps = 0;
    m_held.clear();
}

void FakeGateway::release()
{
    // The list is emptied before the callbacks run, so a stream that reaches a second held event
    // waits for the next release().
    const QList<std::function<void()>> held = std::exchange(m_held, {});
    for (const std::function<void()> &resume : held)
        resume();
}

void FakeGateway::onConnection()
{
    while (QTcpSocket *socket = m_server->nextPendingConnection()) {
        socket->setParent(m_server.get());
        auto connection = std::make_shared<Connection>();
        connection->socket = socket;
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, connection] { serve(connection); });
        QObject::connect(socket, &QTcpSocket::disconnected, socket, [this, connection, socket] {
            // Counts only requests read in full; a client that leaves while still sending its
            // request is not a hang-up.
            if (connection->answered && !connection->complete)
                ++m_hangUps;
            socket->deleteLater();
        });
    }
}

void FakeGateway::serve(const std::shared_ptr<Connection> &connection)
{
    if (!connection->socket || connection->answered)
        return;
    connection->buffer += connection->socket->readAll();
    const qsizetype headerEnd = connection->buffer.indexOf("\r\n\r\n");
    if (headerEnd < 0)
        return;

    Request request;
    // Splitting at LF leaves a CR on each line, which trimmed() removes: "Content-Length: 12\r"
    // becomes the name "content-length" with the value "12".
    const QList<QByteArray> lines = connection->buffer.left(headerEnd).split('\n');
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    request.method = requestLine.value(0);
    request.path = QString::fromUtf8(requestLine.value(1));
    for (qsizetype i = 1; i < lines.size(); ++i) {
        // Only the first colon separates, so a Host value keeps its port. A repeated header
        // replaces the earlier one.
        const qsizetype colon = lines.at(i).indexOf(':');
        if (colon > 0)
            request.headers.insert(lines.at(i).left(colon).trimmed().toLower(), lines.at(i).mid(colon + 1).trimmed());
    }
    // Without this header the length is 0 and the request is complete at the blank line. The 4 is
    // that CR LF CR LF: with headerEnd 100 and length 20, 124 bytes are needed.
    const qsizetype length = request.headers.value("content-length").toLongLong();
    if (connection->buffer.size() < headerEnd + 4 + length)
        return; // the body is still on its way
    request.body = connection->buffer.mid(headerEnd + 4, length);
    // Set before any delay, so that more bytes on this connection cannot use up a second reply.
    connection->answered = true;
    connection->index = int(m_requests.size());
    m_requests.append(request);

    GatewayReply reply = m_fallback;
    if (!m_replies.empty()) {
        reply = m_replies.front();
        m_replies.pop_front();
    }
    if (reply.kind == GatewayReply::Kind::Hang)
        return;

    QPointer<QTcpSocket> socket = connection->socket;
    if (reply.kind == GatewayReply::Kind::Whole) {
        // With the socket as context, the timer is dropped if the socket is deleted first.
        QTimer::singleShot(reply.delayMs, socket, [this, connection, socket, reply] {
            markComplete(*connection);
            QByteArray answer = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reasonPhrase(reply.status)
                + "\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(reply.body.size())
                + "\r\n" + reply.extraHeaders + "Connection: close\r\n\r\n" + reply.body;
            socket->write(answer);
            socket->disconnectFromHost();
        });
        return;
    }
    // Goes out at once, even if the first event is held. A stream does not use the status or
    // extraHeaders of its reply.
    socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-cache\r\n"
                  "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n");
    sendEvents(connection, reply, 0);
}

// Call this before disconnectFromHost(), or the server's own close would count as a hang-up. If
// request 0 is delayed and request 1 is not, m_finished holds 1, then 0.
void FakeGateway::markComplete(Connection &connection)
{
    connection.complete = true;
    m_finished.append(connection.index);
}

void FakeGateway::sendEvents(const std::shared_ptr<Connection> &connection, const GatewayReply &reply, int index)
{
    QPointer<QTcpSocket> socket = connection->socket;
    if (!socket)
        return;
    if (index >= reply.events.size()) {
        switch (reply.end) {
        case GatewayReply::End::Finish:
            markComplete(*connection);
            // A chunk of length zero is the regular end of a chunked body.
            socket->write("0\r\n\r\n");
            socket->disconnectFromHost();
            break;
        case GatewayReply::End::Break:
            // A chunk that promises more than it brings, then the end of the connection: the body breaks
            // off in the middle. The pause keeps the close apart from the data before it: Qt's HTTP client
            // takes a close that arrives together with data as the end of the body.
            QTimer::singleShot(50, socket, [this, connection, socket] {
                markComplete(*connection);
                // The size is hexadecimal: 400 announces 1024 bytes, and 16 follow.
                socket->write("400\r\ndata: {\"choices\"");
                socket->disconnectFromHost();
            });
            break;
        // The connection stays open and incomplete, so the client's close counts as a hang-up.
        case GatewayReply::End::Never:
            break;
        }
        return;
    }
    const GatewayReply::Event event = reply.events.at(index);
    // Captures copies, since it runs after this call has returned and the caller's reply may be
    // gone.
    const auto send = [this, connection, reply, index, event] {
        if (!connection->socket)
            return;
        const QByteArray frame = "data: " + event.data + "\n\n";
        // Chunk sizes are hexadecimal: "[DONE]" makes a frame of 14 bytes, announced as "e".
        connection->socket->write(QByteArray::number(frame.size(), 16) + "\r\n" + frame + "\r\n");
        connection->socket->flush();
        sendEvents(connection, reply, index + 1);
    };
    // Must be checked before the timer below, as kHeld is a marker and not a time.
    if (event.delayMs == GatewayReply::kHeld) {
        // Held until release(); the rest of this stream goes on from there, after the events before it.
        m_held.append([connection, send] {
            if (connection->socket)
                QTimer::singleShot(0, connection->socket, send);
        });
        return;
    }
    // Even a delay of 0 goes through the event loop, so a long stream does not nest calls and a
    // disconnect can be noticed between events.
    QTimer::singleShot(event.delayMs, socket, send);
}

} // namespace zinth::test
