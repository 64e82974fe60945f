// Transport settings found by the benchmarks: the server's sockets send without Nagle's delay, and the
// outgoing client runs many requests to one host at once instead of queueing all but six.
#include "FakeGateway.h"
#include "http/LowDelayTcpServer.h"
#include "gateway/AmbrelGateway.h"
#include "gateway/CurlHttpClient.h"

#include <QAbstractEventDispatcher>

#include <QTcpSocket>
#include <QSocketNotifier>
#include <QtTest>

#include <qcoro/qcorotask.h>

#include <memory>
#include <vector>

using namespace zinth;
using namespace zinth::test;

namespace {

// Accepts connections and answers every request only once `expected` requests are in, each on its own
// connection; a client that holds requests back never gets an answer.
class GatheringServer {
public:
    explicit GatheringServer(int expected)
        : m_expected(expected)
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                auto pending = std::make_shared<QByteArray>();
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, pending] {
                    *pending += socket->readAll();
                    if (!pending->contains("\r\n\r\n"))
                        return;
                    m_waiting.push_back(socket);
                    if (int(m_waiting.size()) == m_expected)
                        for (QTcpSocket *waiting : m_waiting)
                            waiting->write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
                });
            }
        });
    }

    quint16 port() const { return m_server.serverPort(); }
    int arrived() const { return int(m_waiting.size()); }

private:
    QTcpServer m_server;
    int m_expected;
    std::vector<QTcpSocket *> m_waiting;
};

int lowDelayOfAccepted(QTcpServer &server)
{
    server.listen(QHostAddress::LocalHost, 0);
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, server.serverPort());
    if (!client.waitForConnected(5000) || !server.waitForNewConnection(5000))
        return -1;
    QTcpSocket *accepted = server.nextPendingConnection();
    return accepted ? accepted->socketOption(QAbstractSocket::LowDelayOption).toInt() : -1;
}

} // namespace

namespace {

QCoro::Task<> countAnswer(QCoro::Task<Result<HttpResponse>> call, int &answered)
{
    const Result<HttpResponse> answer = co_await std::move(call);
    if (answer.ok() && answer->status == 200 && (answer->body == "ok" || !answer->body.isEmpty()))
        ++answered;
}

QCoro::Task<> countChat(QCoro::Task<Result<ChatResponse>> call, int &answered)
{
    const Result<ChatResponse> answer = co_await std::move(call);
    answered += answer.ok() ? 1 : 0;
}

int activeNotifiers(const QObject &client)
{
    int active = 0;
    for (const QSocketNotifier *notifier : client.findChildren<QSocketNotifier *>())
        active += notifier->isEnabled() ? 1 : 0;
    return active;
}

} // namespace

class SocketsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void acceptedSocketsAreLowDelay()
    {
        LowDelayTcpServer server;
        QCOMPARE(lowDelayOfAccepted(server), 1);
        // The check itself sees the difference.
        QTcpServer plain;
        QCOMPARE(lowDelayOfAccepted(plain), 0);
    }

    void manyRequestsToOneHostRunAtOnce_data()
    {
        QTest::addColumn<int>("concurrent");
        QTest::newRow("7, one past the usual cap") << 7;
        QTest::newRow("32") << 32;
    }

    void manyRequestsToOneHostRunAtOnce()
    {
        QFETCH(int, concurrent);
        GatheringServer server(concurrent);
        CurlHttpClient client;
        int answered = 0;
        const QString url = QStringLiteral("http://127.0.0.1:%1/").arg(server.port());
        std::vector<QCoro::Task<>> running;
        for (int i = 0; i < concurrent; ++i)
            running.push_back(countAnswer(client.request(QStringLiteral("GET"), url, {}, {}), answered));
        QTRY_COMPARE_WITH_TIMEOUT(server.arrived(), concurrent, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(answered, concurrent, 10000);
    }

    // Once every call of the gateway has its answer, the client watches no socket any more: kept connections
    // wait in curl's cache without a notifier, and nothing of a finished request stays behind.
    void finishedRequestsLeaveNothingWatched()
    {
        FakeGateway gateway;
        gateway.setFallback(GatewayReply::whole(completion(QStringLiteral("yanıt"), 3, 2)));
        AmbrelConfig config;
        config.baseUrl = gateway.baseUrl();
        auto owned = std::make_unique<CurlHttpClient>();
        CurlHttpClient *client = owned.get();
        AmbrelGateway ambrel(config, std::move(owned));
        ChatRequest request;
        request.messages = QJsonArray {QJsonObject {{"role", "user"}, {"content", "Merhaba"}}};
        int answered = 0;
        std::vector<QCoro::Task<>> running;
        for (int i = 0; i < 20; ++i)
            running.push_back(countChat(ambrel.chat(request), answered));
        QTRY_COMPARE_WITH_TIMEOUT(answered, 20, 20000);
        QTRY_COMPARE(activeNotifiers(*client), 0);
    }

    // Timers of finished requests do not pile up in the event dispatcher: curl's timeouts run on one timer.
    void limitsGoAwayWithTheirRequests()
    {
        FakeGateway gateway;
        gateway.setFallback(GatewayReply::whole(completion(QStringLiteral("yanıt"), 3, 2)));
        CurlHttpClient client;
        QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance();
        int answered = 0;
        std::vector<QCoro::Task<>> running;
        const auto ask = [&] {
            running.push_back(
                countAnswer(client.request(QStringLiteral("GET"), gateway.baseUrl() + "/v1/models", {}, {}), answered));
        };
        ask();
        QTRY_COMPARE(answered, 1);
        const qsizetype before = dispatcher->children().size();
        for (int i = 0; i < 30; ++i)
            ask();
        QTRY_COMPARE(answered, 31);
        QTRY_COMPARE(activeNotifiers(client), 0);
        QVERIFY2(dispatcher->children().size() < before + 30,
            qPrintable(QStringLiteral("%1 objects of the event dispatcher before, %2 after")
                           .arg(before)
                           .arg(dispatcher->children().size())));
    }
};

QTEST_GUILESS_MAIN(SocketsTest)
#include "tst_sockets.moc"
