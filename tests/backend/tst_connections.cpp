// Connections that hold the service for nothing: request heads that never end, idle keep-alive connections
// and more connections than the process may open, each met by a real backend process while it goes on
// answering. The time limits are shortened through the testing settings.
#include "FakeGateway.h"
#include "TestSupport.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>
#include <QTimer>
#include <QtTest>

#include <algorithm>
#include <memory>
#include <vector>

using namespace zinth::test;

namespace {

constexpr int kHeadLimitMs = 1500;
constexpr int kIdleLimitMs = 2500;

// A raw client connection that records whether the backend closed it and what it answered.
class RawClient {
public:
    // With `trickle`, one more byte of a header value follows every few hundred milliseconds, so the
    // connection is never idle while its head never ends.
    RawClient(quint16 port, const QByteArray &sent, bool trickle = false)
    {
        if (trickle) {
            QObject::connect(&m_trickle, &QTimer::timeout, [this] { m_socket.write("x"); });
            m_trickle.start(300);
        }
        QObject::connect(&m_socket, &QTcpSocket::readyRead, [this] { m_answer += m_socket.readAll(); });
        QObject::connect(&m_socket, &QTcpSocket::disconnected, [this] { m_closed = true; });
        QObject::connect(&m_socket, &QTcpSocket::errorOccurred, [this] { m_closed = true; });
        QObject::connect(&m_socket, &QTcpSocket::connected, [this, sent] {
            m_connected = true;
            m_socket.write(sent);
        });
        m_socket.connectToHost(QHostAddress::LocalHost, port);
    }

    bool connected() const { return m_connected; }
    bool closed() const { return m_closed; }
    const QByteArray &answer() const { return m_answer; }

private:
    QTcpSocket m_socket;
    QTimer m_trickle;
    QByteArray m_answer;
    bool m_connected = false;
    bool m_closed = false;
};

using Clients = std::vector<std::unique_ptr<RawClient>>;

Clients openClients(quint16 port, int count, const QByteArray &sent, bool trickle = false)
{
    Clients clients;
    for (int i = 0; i < count; ++i)
        clients.push_back(std::make_unique<RawClient>(port, sent, trickle));
    return clients;
}

int countClosed(const Clients &clients)
{
    return int(std::count_if(clients.begin(), clients.end(), [](const auto &client) { return client->closed(); }));
}

int countConnected(const Clients &clients)
{
    return int(
        std::count_if(clients.begin(), clients.end(), [](const auto &client) { return client->connected(); }));
}

void shortenLimits(BackendProcess &backend)
{
    backend.setSetting(QStringLiteral("testing/request_head_timeout_ms"), kHeadLimitMs);
    backend.setSetting(QStringLiteral("testing/idle_connection_timeout_ms"), kIdleLimitMs);
}

int health(const BackendProcess &backend)
{
    return ApiClient(backend.baseUrl()).get(QStringLiteral("/health")).status;
}

} // namespace

class ConnectionsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Hundreds of heads that never end, each sending a byte now and then: the service answers meanwhile, and
    // each of them is closed once its head has taken too long.
    void halfHeadsAreClosedAndTheServiceAnswers()
    {
        BackendProcess backend;
        shortenLimits(backend);
        QVERIFY2(backend.start(), qPrintable(backend.output()));
        const Clients halfHeads
            = openClients(backend.port(), 400, "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ", true);
        QTRY_COMPARE_WITH_TIMEOUT(countConnected(halfHeads), 400, 20000);
        QCOMPARE(health(backend), 200);
        QTRY_COMPARE_WITH_TIMEOUT(countClosed(halfHeads), 400, 60000);
        for (const auto &client : halfHeads)
            QVERIFY(client->answer().isEmpty());
        QCOMPARE(health(backend), 200);
    }

    // A kept-alive connection that sends nothing more is closed; one whose answer takes longer than the idle
    // limit to begin is not idle, and gets its answer.
    void idleConnectionsCloseAndWaitingOnesDoNot()
    {
        FakeGateway gateway;
        gateway.push(GatewayReply::whole(200, QJsonDocument(completion(QStringLiteral("Geç yanıt"), 5, 3)).toJson(),
            3 * kIdleLimitMs));
        BackendProcess backend;
        shortenLimits(backend);
        backend.setSetting(QStringLiteral("ambrel/base_url"), gateway.baseUrl());
        QVERIFY2(backend.start(), qPrintable(backend.output()));

        const Clients idle = openClients(backend.port(), 3, "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        const Clients silent = openClients(backend.port(), 3, QByteArray());

        const TestReply signedIn = ApiClient(backend.baseUrl() + QStringLiteral("/api/v1"))
                                       .post(QStringLiteral("/auth/dev"), {{"email", "idle@zinth.test"}});
        QCOMPARE(signedIn.status, 200);
        const ApiClient client(backend.baseUrl() + QStringLiteral("/api/v1"), signedIn.json().value("token").toString());
        const TestReply slow = client.post(QStringLiteral("/chat"), {{"content", "Yavaş bir soru"}});
        QCOMPARE(slow.status, 200);
        QCOMPARE(slow.json().value("content").toString(), QStringLiteral("Geç yanıt"));

        QTRY_COMPARE_WITH_TIMEOUT(countClosed(idle), 3, 30000);
        QTRY_COMPARE_WITH_TIMEOUT(countClosed(silent), 3, 30000);
        for (const auto &client : idle)
            QVERIFY2(client->answer().startsWith("HTTP/1.1 200"), client->answer().constData());
    }

    // Past the bound on open connections a new one is closed at once; once others have gone, new ones are
    // taken again.
    void connectionsPastTheBoundAreRefused()
    {
        BackendProcess backend;
        backend.setSetting(QStringLiteral("testing/max_connections"), 20);
        QVERIFY2(backend.start(), qPrintable(backend.output()));
        // Thirty idle connections against a bound of twenty (the idle limit is a minute here): ten are closed
        // at once, the others stay open.
        Clients held = openClients(backend.port(), 30, QByteArray());
        QTRY_COMPARE_WITH_TIMEOUT(countClosed(held), 10, 20000);
        QVERIFY(backend.waitForOutput(QStringLiteral("Connection refused: too many open")));
        QCOMPARE(countConnected(held), 30);
        QCOMPARE(health(backend), 0);
        QCOMPARE(countClosed(held), 10);
        held.clear();
        QTRY_COMPARE_WITH_TIMEOUT(health(backend), 200, 20000);
    }
};

QTEST_GUILESS_MAIN(ConnectionsTest)
#include "tst_connections.moc"
