// Accepted sockets with TCP_NODELAY set, the request size bound and the connection's timers watched before
// the HTTP server takes them.
#include "http/LowDelayTcpServer.h"

#include "Log.h"
#include "http/RequestSizeLimit.h"

#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <memory>
#include <utility>

#ifdef Q_OS_WIN
#include <winsock2.h>
#else
#include <sys/resource.h>
#include <sys/socket.h>
#endif

namespace zinth {

namespace {

// How long a refused client may go on sending (read and dropped) before the connection is dropped.
constexpr int refusedLingerMs = 5000;

void discardInput(QTcpSocket *socket)
{
    socket->skip(socket->bytesAvailable());
}

// Ends the sending direction only, so the client sees the end of the answer while what it still sends is
// read and dropped; closing outright would reset the connection and could lose the answer on its way.
void endSending(QTcpSocket *socket)
{
#ifdef Q_OS_WIN
    ::shutdown(SOCKET(socket->socketDescriptor()), SD_SEND);
#else
    ::shutdown(int(socket->socketDescriptor()), SHUT_WR);
#endif
}

// Answers 413 and stops the HTTP server from reading any more of this connection.
void refuse(QTcpSocket *socket, qint64 bound)
{
    QObject::disconnect(socket, &QIODevice::readyRead, nullptr, nullptr);
    if (socket->isTransactionStarted())
        socket->rollbackTransaction();
    discardInput(socket);
    QObject::connect(socket, &QIODevice::readyRead, socket, [socket] { discardInput(socket); });
    QObject::connect(socket, &QIODevice::bytesWritten, socket, [socket] {
        if (socket->bytesToWrite() == 0)
            endSending(socket);
    });
    socket->write(payloadTooLargeResponse(bound));
    QTimer::singleShot(refusedLingerMs, socket, [socket] { socket->abort(); });
}

// A connection that answers HEAD as GET without the body: the HTTP server writes the whole GET answer, and
// everything after the end of its head is dropped here. The request being answered is the one whose first
// bytes were seen last; the server answers one request of a connection after the other.
class HeadAnsweringSocket : public QTcpSocket {
public:
    using QTcpSocket::QTcpSocket;

    void sawRequestStart(QByteArrayView start)
    {
        if (start.isEmpty())
            return;
        m_answeringHead = start.startsWith("HEAD ");
        m_inBody = false;
        m_written.clear();
    }

protected:
    qint64 writeData(const char *data, qint64 length) override
    {
        if (!m_answeringHead)
            return QTcpSocket::writeData(data, length);
        if (m_inBody)
            return length;
        // The end of the head may fall across two writes: the last three bytes of the previous one are kept.
        const QByteArray seen = m_written + QByteArray(data, length);
        const qsizetype end = seen.indexOf("\r\n\r\n");
        if (end < 0) {
            m_written = seen.right(3);
            return QTcpSocket::writeData(data, length);
        }
        m_inBody = true;
        const qint64 headPart = end + 4 - m_written.size();
        const qint64 written = QTcpSocket::writeData(data, headPart);
        return written < 0 ? written : length;
    }

private:
    bool m_answeringHead = false;
    bool m_inBody = false;
    QByteArray m_written;
};

// The timers of one connection, children of its socket. The idle timer runs again with every byte read or
// written; when it fires during a held (waiting) request it only starts over.
class ConnectionTimers : public QObject {
public:
    ConnectionTimers(QTcpSocket *socket, const ConnectionLimits &limits)
        : QObject(socket)
        , m_socket(socket)
    {
        setObjectName(objectNameForLookup());
        m_head.setSingleShot(true);
        m_head.setInterval(limits.headTimeoutMs);
        m_idle.setSingleShot(true);
        m_idle.setInterval(limits.idleTimeoutMs);
        connect(&m_head, &QTimer::timeout, this, [this] { m_socket->abort(); });
        connect(&m_idle, &QTimer::timeout, this, [this] {
            if (m_held > 0 || m_socket->bytesToWrite() > 0)
                m_idle.start();
            else
                m_socket->abort();
        });
        connect(socket, &QIODevice::bytesWritten, this, [this] { m_idle.start(); });
        m_idle.start();
    }

    // Called with what the socket holds of the request being received.
    void sawRequestStart(QByteArrayView start)
    {
        m_idle.start();
        if (start.isEmpty() || start.contains("\r\n\r\n"))
            m_head.stop();
        else if (!m_head.isActive())
            m_head.start();
    }

    static QString objectNameForLookup() { return QStringLiteral("zinth-connection-timers"); }

    void hold() { ++m_held; }
    void release()
    {
        m_held = std::max(0, m_held - 1);
        m_idle.start();
    }

private:
    QTcpSocket *m_socket;
    QTimer m_head;
    QTimer m_idle;
    int m_held = 0;
};

ConnectionTimers *timersOf(QTcpSocket *socket)
{
    // The socket's only child of that name is one (a class without a meta-object of its own cannot be asked for).
    QObject *child = socket
        ? socket->findChild<QObject *>(ConnectionTimers::objectNameForLookup(), Qt::FindDirectChildrenOnly)
        : nullptr;
    return static_cast<ConnectionTimers *>(child);
}

// Qt's HTTP server reads a request inside a read transaction and keeps every byte of it buffered until
// the request is whole. This slot runs before the server's own on every readyRead: it looks at the request
// from its first byte, then leaves the transaction where the server's parser had stopped.
void watchRequestSize(HeadAnsweringSocket *socket)
{
    QObject::connect(socket, &QIODevice::readyRead, socket, [socket] {
        if (socket->state() != QAbstractSocket::ConnectedState)
            return;
        qint64 parsed = 0;
        if (socket->isTransactionStarted()) {
            const qint64 unread = socket->bytesAvailable();
            socket->rollbackTransaction();
            parsed = socket->bytesAvailable() - unread;
        }
        const qint64 received = socket->bytesAvailable();
        const QByteArray start = socket->peek(std::min<qint64>(received, maxRequestHeadBytes + 16));
        socket->startTransaction();
        if (parsed > 0)
            socket->read(parsed);
        if (ConnectionTimers *timers = timersOf(socket))
            timers->sawRequestStart(start);
        socket->sawRequestStart(start);
        if (judgeRequestSize(start, received) == RequestSize::tooLarge)
            refuse(socket, requestBodyBound(start));
    });
}

} // namespace

LowDelayTcpServer::LowDelayTcpServer(QObject *parent, ConnectionLimits limits)
    : QTcpServer(parent)
    , m_limits(limits)
{
    if (m_limits.total <= 0)
        m_limits.total = std::max(64, raiseOpenFilesLimit() - 256);
    // Bursts of new connections (a thousand streams started at once) wait in the kernel's queue instead of
    // being dropped at Qt's default of 50.
    setListenBacklogSize(4096);
}

void LowDelayTcpServer::holdConnection(QTcpSocket *connection)
{
    if (ConnectionTimers *timers = timersOf(connection))
        timers->hold();
}

void LowDelayTcpServer::releaseConnection(QTcpSocket *connection)
{
    if (ConnectionTimers *timers = timersOf(connection))
        timers->release();
}

bool LowDelayTcpServer::admit(QTcpSocket *socket)
{
    // Every connection is counted to its peer (a lookup of its one socket), so no peer holds more than its bound.
    const QString peer = m_peerKey ? m_peerKey(*socket) : QString();
    const bool overPeer = !peer.isEmpty() && m_openByPeer.value(peer) >= m_limits.perPeer;
    if (m_open >= m_limits.total || overPeer) {
        log::write(log::Level::warn, QStringLiteral("http"), QStringLiteral("Connection refused: too many open"),
            {{QStringLiteral("open"), m_open}, {QStringLiteral("peer"), peer}});
        return false;
    }
    ++m_open;
    if (!peer.isEmpty())
        ++m_openByPeer[peer];
    // Counted out when it closes (its descriptor is free then), or when it goes without having closed.
    auto countedOut = std::make_shared<bool>(false);
    const auto countOut = [this, peer, countedOut] {
        if (std::exchange(*countedOut, true))
            return;
        --m_open;
        if (!peer.isEmpty() && --m_openByPeer[peer] <= 0)
            m_openByPeer.remove(peer);
    };
    connect(socket, &QAbstractSocket::disconnected, this, countOut);
    connect(socket, &QObject::destroyed, this, countOut);
    return true;
}

void LowDelayTcpServer::incomingConnection(qintptr socketDescriptor)
{
    auto *socket = new HeadAnsweringSocket(this);
    if (!socket->setSocketDescriptor(socketDescriptor)) {
        delete socket;
        return;
    }
    if (!admit(socket)) {
        socket->abort();
        delete socket;
        return;
    }
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    new ConnectionTimers(socket, m_limits);
    watchRequestSize(socket);
    addPendingConnection(socket);
}

int raiseOpenFilesLimit()
{
#ifdef Q_OS_WIN
    return 8192;
#else
    rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 1024;
    if (limit.rlim_cur < limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0)
            limit = raised;
    }
    return int(std::min<rlim_t>(limit.rlim_cur, 1 << 20));
#endif
}

} // namespace zinth
