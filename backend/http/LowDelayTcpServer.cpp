// Accepted sockets with TCP_NODELAY set before the HTTP server takes them.
#include "http/LowDelayTcpServer.h"

#include <QTcpSocket>

namespace zinth {

void LowDelayTcpServer::incomingConnection(qintptr socketDescriptor)
{
    auto *socket = new QTcpSocket(this);
    if (!socket->setSocketDescriptor(socketDescriptor)) {
        delete socket;
        return;
    }
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    addPendingConnection(socket);
}

} // namespace zinth
