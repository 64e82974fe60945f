// The outgoing HTTP client on Qt's network access manager: whole answers and server-sent event streams.
#pragma once

#include "gateway/HttpClient.h"

#include <QObject>

class QNetworkAccessManager;

namespace zinth {

class QtHttpClient : public QObject, public HttpClient {
    Q_OBJECT

public:
    // How long a request may run before it is aborted.
    struct Limits {
        int requestMs = 60000;
        int streamMs = 300000;
    };

    explicit QtHttpClient(QObject *parent = nullptr);
    QtHttpClient(Limits limits, QObject *parent = nullptr);
    // Open replies are dropped without calling their callbacks.
    ~QtHttpClient() override;

    void request(const QString &method, const QString &url, const QMap<QString, QString> &headers,
        const QByteArray &body, std::function<void(Result<HttpResponse>)> callback) override;
    void requestStream(const QString &method, const QString &url, const QMap<QString, QString> &headers,
        const QByteArray &body, std::function<bool(const QByteArray &)> onChunk,
        std::function<void(Result<void>)> onComplete) override;

private:
    Limits m_limits;
    QNetworkAccessManager *m_manager;
};

// Cuts every complete event (ended by LF LF) off the front of `buffer` and hands its data to `onChunk`.
// Returns false as soon as `onChunk` asks to stop; the events after it stay in the buffer.
bool extractServerSentEvents(QByteArray &buffer, const std::function<bool(const QByteArray &)> &onChunk);

} // namespace zinth
