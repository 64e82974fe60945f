// The outgoing HTTP client on libcurl's multi interface, driven by the owning thread's event loop.
#pragma once

#include "gateway/HttpClient.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QTimer>

#include <curl/curl.h>

#include <memory>

class QSocketNotifier;

namespace zinth {

class CurlTransfer;

// One multi handle per client: connections to a host are kept and reused between requests. Sockets are
// watched with socket notifiers and curl's own timeouts run on one timer, so nothing blocks and no thread
// is started.
class CurlHttpClient : public QObject, public HttpClient {
    Q_OBJECT

public:
    // How long a request may run before it is ended.
    struct Limits {
        int requestMs = 60000;
        int streamMs = 300000;
    };

    explicit CurlHttpClient(QObject *parent = nullptr);
    explicit CurlHttpClient(Limits limits, QObject *parent = nullptr);
    // Requests still open are dropped; their awaiting callers are never resumed.
    ~CurlHttpClient() override;

    QCoro::Task<Result<HttpResponse>> request(QString method, QString url, QMap<QString, QString> headers,
        QByteArray body, RequestAbort *abort = nullptr, qint64 maxBodyBytes = 0) override;
    QCoro::Task<Result<void>> requestStream(QString method, QString url, QMap<QString, QString> headers,
        QByteArray body, std::function<bool(const QByteArray &)> onChunk, RequestAbort *abort = nullptr) override;

private:
    friend class CurlTransfer;

    struct SocketWatch {
        QSocketNotifier *read = nullptr;
        QSocketNotifier *write = nullptr;
    };

    static int onSocket(CURL *easy, curl_socket_t socket, int what, void *client, void *socketData);
    static int onTimer(CURLM *multi, long timeoutMs, void *client);

    void watch(curl_socket_t socket, int what);
    void unwatch(curl_socket_t socket);
    void socketAction(curl_socket_t socket, int events);
    // Hands every finished transfer its outcome.
    void collectFinished();
    // Starts `transfer`, waits for its end (or its abort) and gives curl's result code.
    QCoro::Task<int> perform(CurlTransfer &transfer, RequestAbort *abort);
    void remove(CurlTransfer &transfer);
    // Keeps reading a stopped stream's rest in the background, then drops the transfer.
    void drain(std::unique_ptr<CurlTransfer> transfer);

    Limits m_limits;
    CURLM *m_multi = nullptr;
    QTimer m_timer;
    QHash<curl_socket_t, SocketWatch> m_sockets;
    QSet<CurlTransfer *> m_running;
    QSet<CurlTransfer *> m_draining;
};

} // namespace zinth
