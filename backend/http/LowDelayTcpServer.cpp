// Accepted sockets with TCP_NODELAY set and the request size bound watched before the HTTP server takes them.
#include "http/LowDelayTcpServer.h"

#include "http/RequestSizeLimit.h"

#include <QTcpSocket>
#include <QTimer>

#include <algorithm>

#ifdef Q_OS_WIN
#include <winsock2.h>
#else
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
void refuse(QTcpSocket *socket)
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
    socket->write(payloadTooLargeResponse());
    QTimer::singleShot(refusedLingerMs, socket, [socket] { socket->abort(); });
}

// Qt's HTTP server reads a request inside a read transaction and keeps every byte of it buffered until
// the request is whole. This slot runs before the server's own on every readyRead: it looks at the request
// from its first byte, then leaves the transaction where the server's parser had stopped.
void watchRequestSize(QTcpSocket *socket)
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
        if (judgeRequestSize(start, received) == RequestSize::tooLarge)
            refuse(socket);
    });
}

} // namespace

void LowDelayTcpServer::incomingConnection(qintptr socketDescriptor)
{
    auto *socket = new QTcpSocket(this);
    if (!socket->setSocketDescriptor(socketDescriptor)) {
        delete socket;
        return;
    }
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    watchRequestSize(socket);
    addPendingConnection(socket);
}

} // namespace zinth
