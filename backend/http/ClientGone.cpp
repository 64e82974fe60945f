// A turn whose client goes away is stopped: the connection's end aborts the gateway call.
#include "http/ClientGone.h"

#include <QTcpSocket>

namespace zinth {

std::unique_ptr<RequestAbort> abortWhenClientLeaves(QTcpSocket *connection)
{
    auto abort = std::make_unique<RequestAbort>();
    if (!connection || connection->state() != QAbstractSocket::ConnectedState) {
        abort->trigger();
        return abort;
    }
    QObject::connect(connection, &QAbstractSocket::disconnected, abort.get(), &RequestAbort::trigger);
    QObject::connect(connection, &QObject::destroyed, abort.get(), &RequestAbort::trigger);
    return abort;
}

} // namespace zinth
