// The abort that a waiting route hands to the gateway call: triggered when its client goes away.
#pragma once

#include "gateway/HttpClient.h"

#include <memory>

class QTcpSocket;

namespace zinth {

// Triggered by the connection's end (at once when there is no live connection any more).
std::unique_ptr<RequestAbort> abortWhenClientLeaves(QTcpSocket *connection);

} // namespace zinth
