// Requests on one curl multi handle: socket notifiers and a single timer feed curl_multi_socket_action, and
// each request's coroutine is resumed when curl reports its transfer done (or when its caller aborts it).
#include "gateway/CurlHttpClient.h"

#include <QJsonObject>
#include <QPointer>
#include <QSocketNotifier>

#include <qcoro/qcorosignal.h>

#include <mutex>

namespace zinth {

namespace {

// Idle connections kept for reuse; each concurrent streamed turn holds one while the model writes.
constexpr long keptConnections = 64;
// How long the rest of a stopped stream is read before its connection is given up.
constexpr int drainMs = 2000;
// The error page of a stream answered 400 or above is read up to this size.
constexpr qint64 maxErrorPageBytes = 64 * 1024;

void initialiseCurlOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The defaults first; an entry of the caller replaces a default of the same name, whatever its case.
QMap<QString, QString> mergedHeaders(QMap<QString, QString> defaults, const QMap<QString, QString> &headers)
{
    for (auto it = headers.cbegin(); it != headers.cend(); ++it) {
        for (auto d = defaults.begin(); d != defaults.end();) {
            if (d.key().compare(it.key(), Qt::CaseInsensitive) == 0)
                d = defaults.erase(d);
            else
                ++d;
        }
    }
    for (auto it = headers.cbegin(); it != headers.cend(); ++it)
        defaults.insert(it.key(), it.value());
    return defaults;
}

} // namespace

// One request's easy handle and everything curl writes into while it runs.
class CurlTransfer : public QObject {
    Q_OBJECT

public:
    CurlTransfer(CurlHttpClient *client, const QString &url, const QMap<QString, QString> &headers, QByteArray body)
        : m_client(client)
        , m_body(std::move(body))
        , easy(curl_easy_init())
    {
        m_url = url.toUtf8();
        curl_easy_setopt(easy, CURLOPT_URL, m_url.constData());
        curl_easy_setopt(easy, CURLOPT_PRIVATE, this);
        curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, m_errorText);
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        // Without it a body written after the headers would wait for the peer's delayed acknowledgement.
        curl_easy_setopt(easy, CURLOPT_TCP_NODELAY, 1L);
        // Proxies named in the environment are not used: the gateway lives on this machine.
        curl_easy_setopt(easy, CURLOPT_PROXY, "");
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &CurlTransfer::onBody);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
        curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &CurlTransfer::onHeader);
        curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
        for (auto it = headers.cbegin(); it != headers.cend(); ++it)
            m_headerList = curl_slist_append(m_headerList, (it.key() + QStringLiteral(": ") + it.value()).toUtf8());
        // A large body would otherwise first wait for the server's "100 Continue".
        m_headerList = curl_slist_append(m_headerList, "Expect:");
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, m_headerList);
    }

    ~CurlTransfer() override
    {
        if (m_client && m_client->m_running.contains(this))
            m_client->remove(*this);
        curl_easy_cleanup(easy);
        curl_slist_free_all(m_headerList);
    }

    // Sends `m_body` with the method; false for a method this client does not send.
    bool setMethod(const QString &method, bool withBody)
    {
        if (method == u"GET") {
            curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
            return true;
        }
        if (method == u"DELETE") {
            curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, "DELETE");
            return true;
        }
        if (!withBody || (method != u"POST" && method != u"PUT"))
            return false;
        curl_easy_setopt(easy, CURLOPT_POST, 1L);
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, m_body.constData());
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(m_body.size()));
        if (method == u"PUT")
            curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, "PUT");
        return true;
    }

    void finish(CURLcode code)
    {
        finished = true;
        result = code;
        Q_EMIT ended();
    }

    QString errorText() const
    {
        return m_errorText[0] ? QString::fromUtf8(m_errorText) : QString::fromUtf8(curl_easy_strerror(result));
    }

    CurlHttpClient *m_client;
    QByteArray m_body;
    QByteArray m_url;
    CURL *easy;
    curl_slist *m_headerList = nullptr;
    char m_errorText[CURL_ERROR_SIZE] = {};

    QByteArray received;
    QMap<QString, QString> headers;
    // Streams: events are cut off `received` as they complete and handed to `onChunk`.
    std::function<bool(const QByteArray &)> onChunk;
    bool stopped = false;
    bool aborted = false;
    // Above 0: the body is not read past this many bytes.
    qint64 maxBodyBytes = 0;
    bool tooLarge = false;
    // A stream answered with this status (400 or above) keeps its body as the error page.
    int errorStatus = 0;
    bool finished = false;
    CURLcode result = CURLE_OK;

Q_SIGNALS:
    void ended();

private:
    static size_t onBody(char *data, size_t size, size_t count, void *self)
    {
        auto *transfer = static_cast<CurlTransfer *>(self);
        const size_t length = size * count;
        // Any other count than `length` makes curl end the transfer.
        if (transfer->aborted)
            return CURL_WRITEFUNC_ERROR;
        // After a stop the rest of the body is read and dropped, so that the connection can be used again.
        if (transfer->stopped)
            return length;
        if (transfer->maxBodyBytes > 0 && transfer->received.size() + qint64(length) > transfer->maxBodyBytes) {
            transfer->tooLarge = true;
            return CURL_WRITEFUNC_ERROR;
        }
        if (transfer->onChunk && transfer->errorStatus == 0) {
            long status = 0;
            curl_easy_getinfo(transfer->easy, CURLINFO_RESPONSE_CODE, &status);
            if (status >= 400)
                transfer->errorStatus = int(status);
        }
        if (transfer->errorStatus > 0) {
            // A stream's error page is kept whole up to its bound, never read as events.
            if (transfer->received.size() + qint64(length) > maxErrorPageBytes)
                return CURL_WRITEFUNC_ERROR;
            transfer->received.append(data, qsizetype(length));
            return length;
        }
        transfer->received.append(data, qsizetype(length));
        if (transfer->onChunk && !extractServerSentEvents(transfer->received, transfer->onChunk)) {
            transfer->stopped = true;
            // The caller goes on at once; the transfer ends by itself (or is dropped) later.
            QMetaObject::invokeMethod(
                transfer,
                [transfer] {
                    if (!transfer->finished)
                        Q_EMIT transfer->ended();
                },
                Qt::QueuedConnection);
        }
        return length;
    }

    static size_t onHeader(char *data, size_t size, size_t count, void *self)
    {
        auto *transfer = static_cast<CurlTransfer *>(self);
        const QByteArray line = QByteArray(data, qsizetype(size * count)).trimmed();
        // A new status line (after "100 Continue", say) starts the headers afresh.
        if (line.startsWith("HTTP/")) {
            transfer->headers.clear();
        } else if (const qsizetype colon = line.indexOf(':'); colon > 0) {
            transfer->headers.insert(
                QString::fromUtf8(line.left(colon).trimmed()), QString::fromUtf8(line.mid(colon + 1).trimmed()));
        }
        return size * count;
    }
};

CurlHttpClient::CurlHttpClient(QObject *parent)
    : CurlHttpClient(Limits {}, parent)
{
}

CurlHttpClient::CurlHttpClient(Limits limits, QObject *parent)
    : QObject(parent)
    , m_limits(limits)
{
    initialiseCurlOnce();
    m_multi = curl_multi_init();
    curl_multi_setopt(m_multi, CURLMOPT_SOCKETFUNCTION, &CurlHttpClient::onSocket);
    curl_multi_setopt(m_multi, CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(m_multi, CURLMOPT_TIMERFUNCTION, &CurlHttpClient::onTimer);
    curl_multi_setopt(m_multi, CURLMOPT_TIMERDATA, this);
    curl_multi_setopt(m_multi, CURLMOPT_MAXCONNECTS, keptConnections);
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, [this] { socketAction(CURL_SOCKET_TIMEOUT, 0); });
}

CurlHttpClient::~CurlHttpClient()
{
    for (CurlTransfer *transfer : std::as_const(m_running)) {
        curl_multi_remove_handle(m_multi, transfer->easy);
        transfer->m_client = nullptr;
    }
    m_running.clear();
    qDeleteAll(m_draining);
    curl_multi_cleanup(m_multi);
}

int CurlHttpClient::onSocket(CURL *, curl_socket_t socket, int what, void *client, void *)
{
    auto *self = static_cast<CurlHttpClient *>(client);
    if (what == CURL_POLL_REMOVE)
        self->unwatch(socket);
    else
        self->watch(socket, what);
    return 0;
}

int CurlHttpClient::onTimer(CURLM *, long timeoutMs, void *client)
{
    auto *self = static_cast<CurlHttpClient *>(client);
    if (timeoutMs < 0)
        self->m_timer.stop();
    else
        self->m_timer.start(int(timeoutMs));
    return 0;
}

void CurlHttpClient::watch(curl_socket_t socket, int what)
{
    SocketWatch &watch = m_sockets[socket];
    if ((what & CURL_POLL_IN) && !watch.read) {
        watch.read = new QSocketNotifier(socket, QSocketNotifier::Read, this);
        connect(watch.read, &QSocketNotifier::activated, this, [this, socket] { socketAction(socket, CURL_CSELECT_IN); });
    }
    if ((what & CURL_POLL_OUT) && !watch.write) {
        watch.write = new QSocketNotifier(socket, QSocketNotifier::Write, this);
        connect(
            watch.write, &QSocketNotifier::activated, this, [this, socket] { socketAction(socket, CURL_CSELECT_OUT); });
    }
    if (watch.read)
        watch.read->setEnabled(what & CURL_POLL_IN);
    if (watch.write)
        watch.write->setEnabled(what & CURL_POLL_OUT);
}

void CurlHttpClient::unwatch(curl_socket_t socket)
{
    const auto it = m_sockets.find(socket);
    if (it == m_sockets.end())
        return;
    // Called from inside a notifier's own signal at times: disabled now, deleted once the loop is back.
    for (QSocketNotifier *notifier : {it->read, it->write}) {
        if (notifier) {
            notifier->setEnabled(false);
            notifier->deleteLater();
        }
    }
    m_sockets.erase(it);
}

void CurlHttpClient::socketAction(curl_socket_t socket, int events)
{
    int running = 0;
    curl_multi_socket_action(m_multi, socket, events, &running);
    collectFinished();
}

void CurlHttpClient::collectFinished()
{
    // Messages are read first: removing a handle invalidates what curl_multi_info_read gave for it.
    QList<QPair<QPointer<CurlTransfer>, CURLcode>> done;
    int left = 0;
    while (CURLMsg *message = curl_multi_info_read(m_multi, &left)) {
        if (message->msg != CURLMSG_DONE)
            continue;
        char *transfer = nullptr;
        curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &transfer);
        done.append({reinterpret_cast<CurlTransfer *>(transfer), message->data.result});
    }
    for (const auto &[transfer, code] : done) {
        if (transfer && !transfer->finished) {
            remove(*transfer);
            transfer->finish(code);
            if (m_draining.remove(transfer))
                transfer->deleteLater();
        }
    }
}

void CurlHttpClient::drain(std::unique_ptr<CurlTransfer> transfer)
{
    // A stream stopped by its consumer: its caller has its answer. The rest of the body is read so that the
    // connection goes back to the pool, for a short while at most.
    CurlTransfer *draining = transfer.release();
    draining->onChunk = nullptr;
    m_draining.insert(draining);
    QTimer::singleShot(drainMs, draining, [this, draining] {
        if (!draining->finished)
            remove(*draining);
        m_draining.remove(draining);
        draining->deleteLater();
    });
}

void CurlHttpClient::remove(CurlTransfer &transfer)
{
    curl_multi_remove_handle(m_multi, transfer.easy);
    m_running.remove(&transfer);
}

QCoro::Task<int> CurlHttpClient::perform(CurlTransfer &transfer, RequestAbort *abort)
{
    if (abort && abort->isTriggered()) {
        transfer.aborted = true;
        co_return CURLE_ABORTED_BY_CALLBACK;
    }
    if (abort) {
        // The abort may come from inside a curl callback (a consumer's write); the handle leaves the multi
        // handle only once the event loop is back.
        connect(abort, &RequestAbort::triggered, &transfer, [this, &transfer] {
            transfer.aborted = true;
            QMetaObject::invokeMethod(
                &transfer,
                [this, &transfer] {
                    if (transfer.finished)
                        return;
                    remove(transfer);
                    transfer.finish(CURLE_ABORTED_BY_CALLBACK);
                },
                Qt::QueuedConnection);
        });
    }
    m_running.insert(&transfer);
    if (curl_multi_add_handle(m_multi, transfer.easy) != CURLM_OK) {
        m_running.remove(&transfer);
        co_return CURLE_FAILED_INIT;
    }
    if (!transfer.finished)
        co_await qCoro(&transfer, &CurlTransfer::ended);
    co_return transfer.result;
}

QCoro::Task<Result<HttpResponse>> CurlHttpClient::request(QString method, QString url, QMap<QString, QString> headers,
    QByteArray body, RequestAbort *abort, qint64 maxBodyBytes)
{
    CurlTransfer transfer(this,
        url, mergedHeaders({{QStringLiteral("Content-Type"), QStringLiteral("application/json")}}, headers),
        std::move(body));
    if (!transfer.setMethod(method, true))
        co_return Result<HttpResponse>::failure(
            QStringLiteral("invalid_method"), QStringLiteral("Unsupported HTTP method: ") + method);
    curl_easy_setopt(transfer.easy, CURLOPT_TIMEOUT_MS, long(m_limits.requestMs));
    transfer.maxBodyBytes = maxBodyBytes;

    const int code = co_await perform(transfer, abort);
    if (transfer.aborted)
        co_return requestCancelled();
    if (transfer.tooLarge)
        co_return bodyTooLarge();
    // A body cut before its announced end (length or chunked) is a failure, whatever the status said.
    if (code != CURLE_OK)
        co_return Result<HttpResponse>::failure(QStringLiteral("network_error"),
            QStringLiteral("Network error: ") + transfer.errorText(), {{QStringLiteral("url"), url}});
    HttpResponse response;
    long status = 0;
    curl_easy_getinfo(transfer.easy, CURLINFO_RESPONSE_CODE, &status);
    response.status = int(status);
    response.body = std::move(transfer.received);
    response.headers = std::move(transfer.headers);
    co_return response;
}

QCoro::Task<Result<void>> CurlHttpClient::requestStream(QString method, QString url, QMap<QString, QString> headers,
    QByteArray body, std::function<bool(const QByteArray &)> onChunk, RequestAbort *abort)
{
    auto transfer = std::make_unique<CurlTransfer>(this, url,
        mergedHeaders({{QStringLiteral("Content-Type"), QStringLiteral("application/json")},
                          {QStringLiteral("Accept"), QStringLiteral("text/event-stream")},
                          {QStringLiteral("Cache-Control"), QStringLiteral("no-cache")}},
            headers),
        std::move(body));
    if (method != u"POST" && method != u"GET")
        co_return Result<void>::failure(
            QStringLiteral("invalid_method"), QStringLiteral("Unsupported HTTP method for streaming: ") + method);
    transfer->setMethod(method, true);
    transfer->onChunk = std::move(onChunk);
    curl_easy_setopt(transfer->easy, CURLOPT_TIMEOUT_MS, long(m_limits.streamMs));

    const int code = co_await perform(*transfer, abort);
    if (transfer->aborted)
        co_return requestCancelled();
    // An answer of 400 or above is a failed stream, not a stream of its error page: its page is passed on.
    if (transfer->errorStatus > 0) {
        if (code != CURLE_OK)
            co_return Result<void>::failure(
                QStringLiteral("network_error"), QStringLiteral("Stream error: ") + transfer->errorText());
        QJsonObject headers;
        for (auto it = transfer->headers.cbegin(); it != transfer->headers.cend(); ++it)
            headers.insert(it.key(), it.value());
        co_return Result<void>::failure(QStringLiteral("http_status"),
            QStringLiteral("HTTP %1").arg(transfer->errorStatus),
            {{QStringLiteral("status"), transfer->errorStatus},
                {QStringLiteral("body"), QString::fromUtf8(transfer->received)},
                {QStringLiteral("headers"), headers}});
    }
    // Events complete in the buffer are still offered, also after a stop: a consumer that wants nothing
    // more answers false again.
    extractServerSentEvents(transfer->received, transfer->onChunk);
    // The consumer's stop ends the stream normally, and so does the stream limit.
    if (transfer->stopped) {
        if (!transfer->finished)
            drain(std::move(transfer));
        co_return Result<void>::success();
    }
    if (code != CURLE_OK && code != CURLE_OPERATION_TIMEDOUT)
        co_return Result<void>::failure(
            QStringLiteral("network_error"), QStringLiteral("Stream error: ") + transfer->errorText());
    co_return Result<void>::success();
}

std::unique_ptr<HttpClient> createHttpClient()
{
    return std::make_unique<CurlHttpClient>();
}

} // namespace zinth

#include "CurlHttpClient.moc"
