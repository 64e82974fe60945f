// The listening socket of the HTTP server: every accepted connection sends without Nagle's delay, a request
// whose body passes 1 MiB is answered 413 before the HTTP server has buffered it, and no connection can be
// held open for nothing: a request head must be complete within its time, an idle connection closes, and
// the number of open connections stays below what the process may open.
#pragma once

#include <QHash>
#include <QTcpServer>

#include <functional>

class QTcpSocket;

namespace zinth {

struct ConnectionLimits {
    // From the first byte of a request to the end of its head.
    int headTimeoutMs = 10000;
    // Without a byte in either direction and without a request being answered.
    int idleTimeoutMs = 60000;
    // Open at once from one peer (see LowDelayTcpServer::setPeerKey); peers with an empty key are not counted.
    int perPeer = 256;
    // Open at once in all; 0 takes the open-files limit less a margin for the database and outgoing calls.
    int total = 0;
};

// A response written in several pieces (status and headers, then the body; or one event frame after another)
// would otherwise wait for the client's delayed acknowledgement of the previous piece, up to 40 ms on Linux.
class LowDelayTcpServer : public QTcpServer {
    Q_OBJECT

public:
    explicit LowDelayTcpServer(QObject *parent = nullptr, ConnectionLimits limits = {});

    // Groups connections for the per-peer bound (for example by the peer's OS account); without one, or
    // when it gives an empty key, a connection counts only towards the total.
    void setPeerKey(std::function<QString(const QTcpSocket &)> peerKey) { m_peerKey = std::move(peerKey); }

    // A request on `connection` is being answered by a handler that waits: the connection is not idle until
    // the matching release.
    static void holdConnection(QTcpSocket *connection);
    static void releaseConnection(QTcpSocket *connection);

protected:
    void incomingConnection(qintptr socketDescriptor) override;

private:
    bool admit(QTcpSocket *socket);

    ConnectionLimits m_limits;
    std::function<QString(const QTcpSocket &)> m_peerKey;
    int m_open = 0;
    QHash<QString, int> m_openByPeer;
};

// The open-files limit raised to its hard maximum; the soft limit in effect afterwards.
int raiseOpenFilesLimit();

} // namespace zinth
