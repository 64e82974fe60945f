// Outgoing requests through one network access manager; every outcome arrives from the event loop.
#include "gateway/QtHttpClient.h"

#include <QHttp1Configuration>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>

#include <memory>

namespace zinth {

namespace {

// The network layer's default of 6 connections per host would queue the seventh concurrent turn behind a
// whole streamed answer of another one; a stream holds its connection for as long as the model writes.
constexpr int connectionsPerHost = 64;

QNetworkRequest buildRequest(
    const QString &url, const QMap<QString, QString> &defaults, const QMap<QString, QString> &headers)
{
    QNetworkRequest request {QUrl(url)};
    QHttp1Configuration http1;
    http1.setNumberOfConnectionsPerHost(connectionsPerHost);
    request.setHttp1Configuration(http1);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    // Defaults first, then the caller's entries, so that an entry of the same name replaces a default.
    for (auto it = defaults.cbegin(); it != defaults.cend(); ++it)
        request.setRawHeader(it.key().toUtf8(), it.value().toUtf8());
    for (auto it = headers.cbegin(); it != headers.cend(); ++it)
        request.setRawHeader(it.key().toUtf8(), it.value().toUtf8());
    return request;
}

// Aborts the reply when it is still running after `ms`. The timer is the reply's child, so it goes away
// with the reply; a free single-shot timer would stay registered for the whole limit after every answer.
void abortAfter(QNetworkReply *reply, int ms)
{
    auto *limit = new QTimer(reply);
    limit->setSingleShot(true);
    limit->setTimerType(Qt::CoarseTimer);
    QObject::connect(limit, &QTimer::timeout, reply, [reply] {
        if (reply->isRunning())
            reply->abort();
    });
    limit->start(ms);
}

} // namespace

QtHttpClient::QtHttpClient(QObject *parent)
    : QtHttpClient(Limits {}, parent)
{
}

QtHttpClient::QtHttpClient(Limits limits, QObject *parent)
    : QObject(parent)
    , m_limits(limits)
    , m_manager(new QNetworkAccessManager(this))
{
}

QtHttpClient::~QtHttpClient()
{
    // Replies still open die with the manager; their callbacks must not run while this object goes away.
    const auto replies = m_manager->findChildren<QNetworkReply *>();
    for (QNetworkReply *reply : replies)
        reply->disconnect(this);
    delete m_manager;
}

void QtHttpClient::request(const QString &method, const QString &url, const QMap<QString, QString> &headers,
    const QByteArray &body, std::function<void(Result<HttpResponse>)> callback)
{
    const QNetworkRequest request = buildRequest(url, {}, headers);
    QNetworkReply *reply = nullptr;
    if (method == QLatin1String("GET"))
        reply = m_manager->get(request);
    else if (method == QLatin1String("PUT"))
        reply = m_manager->put(request, body);
    else if (method == QLatin1String("POST"))
        reply = m_manager->post(request, body);
    else if (method == QLatin1String("DELETE"))
        reply = m_manager->deleteResource(request);
    if (!reply) {
        callback(Result<HttpResponse>::failure(
            QStringLiteral("invalid_method"), QStringLiteral("Unsupported HTTP method: ") + method));
        return;
    }

    connect(reply, &QNetworkReply::finished, this, [reply, callback = std::move(callback)] {
        HttpResponse response;
        response.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (reply->isOpen()) // an aborted reply is closed
            response.body = reply->readAll();
        const auto names = reply->rawHeaderList();
        for (const QByteArray &name : names)
            response.headers.insert(QString::fromUtf8(name), QString::fromUtf8(reply->rawHeader(name)));
        reply->deleteLater();

        // Answers with an HTTP status are responses, whatever the status; only a missing answer is an error.
        if (reply->error() != QNetworkReply::NoError && response.status == 0) {
            callback(Result<HttpResponse>::failure(QStringLiteral("network_error"),
                QStringLiteral("Network error: ") + reply->errorString(),
                {{QStringLiteral("url"), reply->url().toString()}}));
            return;
        }
        callback(std::move(response));
    });
    abortAfter(reply, m_limits.requestMs);
}

void QtHttpClient::requestStream(const QString &method, const QString &url, const QMap<QString, QString> &headers,
    const QByteArray &body, std::function<bool(const QByteArray &)> onChunk,
    std::function<void(Result<void>)> onComplete)
{
    const QNetworkRequest request = buildRequest(url,
        {{QStringLiteral("Accept"), QStringLiteral("text/event-stream")},
            {QStringLiteral("Cache-Control"), QStringLiteral("no-cache")}},
        headers);
    QNetworkReply *reply = nullptr;
    if (method == QLatin1String("POST"))
        reply = m_manager->post(request, body);
    else if (method == QLatin1String("GET"))
        reply = m_manager->get(request);
    if (!reply) {
        onComplete(Result<void>::failure(
            QStringLiteral("invalid_method"), QStringLiteral("Unsupported HTTP method for streaming: ") + method));
        return;
    }

    auto buffer = std::make_shared<QByteArray>();
    auto chunkHandler = std::make_shared<std::function<bool(const QByteArray &)>>(std::move(onChunk));

    connect(reply, &QNetworkReply::readyRead, this, [reply, buffer, chunkHandler] {
        if (!reply->isOpen())
            return;
        buffer->append(reply->readAll());
        // The abort finishes the reply, which runs the completion below.
        if (!extractServerSentEvents(*buffer, *chunkHandler))
            reply->abort();
    });
    connect(reply, &QNetworkReply::finished, this,
        [reply, buffer, chunkHandler, onComplete = std::move(onComplete), completed = false]() mutable {
            if (completed)
                return;
            completed = true;
            if (reply->isOpen()) // an aborted reply is closed and has nothing more to read
                buffer->append(reply->readAll());
            extractServerSentEvents(*buffer, *chunkHandler);
            // An abort (by the consumer or the time limit) counts as a normal end.
            const QNetworkReply::NetworkError error = reply->error();
            if (error != QNetworkReply::NoError && error != QNetworkReply::OperationCanceledError)
                onComplete(Result<void>::failure(
                    QStringLiteral("network_error"), QStringLiteral("Stream error: ") + reply->errorString()));
            else
                onComplete(Result<void>::success());
            reply->deleteLater();
        });
    abortAfter(reply, m_limits.streamMs);
}

bool extractServerSentEvents(QByteArray &buffer, const std::function<bool(const QByteArray &)> &onChunk)
{
    for (;;) {
        const qsizetype end = buffer.indexOf("\n\n");
        if (end < 0)
            return true;
        const QByteArray event = buffer.left(end);
        buffer.remove(0, end + 2);

        QByteArray data;
        const QList<QByteArray> lines = event.split('\n');
        for (const QByteArray &line : lines) {
            if (line.startsWith("data:")) {
                data += line.mid(5).trimmed();
                data += '\n';
            }
        }
        if (data.isEmpty())
            continue;
        data.chop(1);
        if (!onChunk(data))
            return false;
    }
}

std::unique_ptr<HttpClient> createHttpClient()
{
    return std::make_unique<QtHttpClient>();
}

} // namespace zinth
