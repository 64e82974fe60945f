// A model gateway for end-to-end tests, scripted per request down to the bytes: whole answers, event
// streams paced event by event, streams that break off, and requests that are never answered.
#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <deque>
#include <functional>
#include <memory>

class QTcpServer;
class QTcpSocket;

namespace zinth::test {

struct GatewayReply {
    enum class Kind { Whole, Stream, Hang };
    enum class End { Finish, Break, Never };

    Kind kind = Kind::Whole;
    int status = 200;
    QByteArray body;
    // Header lines of a whole answer, each ended by CR LF ("Retry-After: 7\r\n").
    QByteArray extraHeaders;
    int delayMs = 0;

    // An event with this delay waits until the test calls FakeGateway::release().
    static constexpr int kHeld = -1;

    struct Event {
        int delayMs = 0;
        // The data value; sent as "data: " + data + LF LF.
        QByteArray data;
    };
    QList<Event> events;
    End end = End::Finish;

    static GatewayReply whole(int status, const QByteArray &body, int delayMs = 0);
    static GatewayReply whole(const QJsonObject &body);
    // Content chunks (one per text), then a usage-only chunk and "[DONE]".
    static GatewayReply stream(const QStringList &contents, qint64 promptTokens = 0, qint64 completionTokens = 0,
        const QString &model = QStringLiteral("gw-model"), const QString &provider = QStringLiteral("gw-provider"));
    static GatewayReply rawStream(const QList<QByteArray> &data, End end = End::Finish, int eventDelayMs = 0);
    // The first `sentAtOnce` events go out at once; the rest follow once FakeGateway::release() is called.
    static GatewayReply heldStream(const QList<QByteArray> &data, int sentAtOnce);
    static GatewayReply hang();
};

// One streamed chunk of a completion as the gateway sends it.
QByteArray streamChunk(const QString &content, const QString &reasoning = {}, const QJsonArray &toolCalls = {},
    const QString &model = QStringLiteral("gw-model"), const QString &provider = QStringLiteral("gw-provider"));
// A whole completion answer.
QJsonObject completion(const QString &content, qint64 promptTokens, qint64 completionTokens,
    const QString &model = QStringLiteral("gw-model"), const QString &provider = QStringLiteral("gw-provider"));

class FakeGateway {
public:
    struct Request {
        QByteArray method;
        QString path;
        QMap<QByteArray, QByteArray> headers; // names in lower case
        QByteArray body;

        QJsonObject json() const;
    };

    FakeGateway();
    ~FakeGateway();

    quint16 port() const;
    QString baseUrl() const;

    // Replies are used in order; without one left, a request gets `fallback`.
    void push(const GatewayReply &reply) { m_replies.push_back(reply); }
    void setFallback(const GatewayReply &reply) { m_fallback = reply; }
    const QList<Request> &requests() const { return m_requests; }
    // Indexes into requests(), in the order their replies were completely sent.
    const QList<int> &finished() const { return m_finished; }
    // Requests whose connection the client closed before their reply was complete.
    int hangUps() const { return m_hangUps; }
    // Lets every stream go on that waits at a held event.
    void release();
    void clear();

private:
    struct Connection;
    void onConnection();
    void serve(const std::shared_ptr<Connection> &connection);
    void markComplete(Connection &connection);
    void sendEvents(const std::shared_ptr<Connection> &connection, const GatewayReply &reply, int index);

    std::unique_ptr<QTcpServer> m_server;
    std::deque<GatewayReply> m_replies;
    GatewayReply m_fallback;
    QList<Request> m_requests;
    QList<int> m_finished;
    int m_hangUps = 0;
    QList<std::function<void()>> m_held;
};

} // namespace zinth::test
