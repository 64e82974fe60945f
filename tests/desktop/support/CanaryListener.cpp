// A listener that counts connections and answers none.
#include "CanaryListener.h"


// Takes each pending connection on a loopback port, counts it and closes it without reading a
// byte, so a client that sends nothing counts too; the port in url() is known only once start()
// has succeeded.
CanaryListener::CanaryListener(QObject *parent)
    : QObject(parent)
{
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *socket = m_server.nextPendingConnection()) {
            ++m_connections;
            socket->close();
            socket->deleteLater();
            Q_EMIT connected();
        }
    });
}

bool CanaryListener::start()
{
    return m_server.listen(QHostAddress::LocalHost, 0);
}

QString CanaryListener::url() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort());
}

void CanaryListener::selfCheck()
{
    m_probe.abort();
    m_probe.connectToHost(QHostAddress::LocalHost, m_server.serverPort());
}
