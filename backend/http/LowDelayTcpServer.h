// The listening socket of the HTTP server: every accepted connection sends without Nagle's delay, and a
// request whose body passes 1 MiB is answered 413 before the HTTP server has buffered it.
#pragma once

#include <QTcpServer>

namespace zinth {

// A response written in several pieces (status and headers, then the body; or one event frame after another)
// would otherwise wait for the client's delayed acknowledgement of the previous piece, up to 40 ms on Linux.
class LowDelayTcpServer : public QTcpServer {
    Q_OBJECT

public:
    using QTcpServer::QTcpServer;

protected:
    void incomingConnection(qintptr socketDescriptor) override;
};

} // namespace zinth
