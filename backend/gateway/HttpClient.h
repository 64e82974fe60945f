// Outgoing HTTP: whole requests and server-sent event streams, answered later on the calling thread.
#pragma once

#include "Result.h"

#include <QByteArray>
#include <QMap>
#include <QString>

#include <functional>
#include <memory>

namespace zinth {

struct HttpResponse {
    int status = 0;
    QByteArray body;
    QMap<QString, QString> headers;
};

class HttpClient {
public:
    virtual ~HttpClient() = default;

    // `callback` gets the answer (any HTTP status) or a "network_error" exactly once.
    virtual void request(const QString &method, const QString &url, const QMap<QString, QString> &headers,
                         const QByteArray &body, std::function<void(Result<HttpResponse>)> callback) = 0;
    // `onChunk` gets each event's data and answers whether to go on; `onComplete` runs exactly once.
    virtual void requestStream(const QString &method, const QString &url, const QMap<QString, QString> &headers,
                               const QByteArray &body, std::function<bool(const QByteArray &)> onChunk,
                               std::function<void(Result<void>)> onComplete) = 0;
};

std::unique_ptr<HttpClient> createHttpClient();

} // namespace zinth
