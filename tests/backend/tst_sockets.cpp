// Transport settings found by the benchmarks: the server's sockets send without Nagle's delay, and the
// outgoing client runs many requests to one host at once instead of queueing all but six.
#include "LowDelayTcpServer.h"
#include "gateway/QtHttpClient.h"

#include <QTcpSocket>
#include <QtTest>

#include <memory>
#include <vector>

using namespace zinth;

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
        QtHttpClient client;
        int answered = 0;
        const QString url = QStringLiteral("http://127.0.0.1:%1/").arg(server.port());
        for (int i = 0; i < concurrent; ++i)
            client.request(QStringLiteral("GET"), url, {}, {}, [&answered](Result<HttpResponse> answer) {
                if (answer.ok() && answer->status == 200 && answer->body == "ok")
                    ++answered;
            });
        QTRY_COMPARE_WITH_TIMEOUT(server.arrived(), concurrent, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(answered, concurrent, 10000);
    }
};

QTEST_GUILESS_MAIN(SocketsTest)
#include "tst_sockets.moc"
