// The streamed chat request: a POST whose event-stream body is handed to the interface as it arrives,
// and that the interface can really close (QNetworkReply::abort() drops the connection at once).
#include "ChatStream.h"

#include <QtCore/QCoreApplication>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkReply>
#include <QtNetwork/QNetworkRequest>
#include <QtQml/QQmlEngine>

ChatStream::ChatStream(QNetworkReply *reply, QObject *parent)
    : QObject(parent)
    , m_reply(reply)
{
    connect(reply, &QNetworkReply::readyRead, this, &ChatStream::onReadyRead);
    connect(reply, &QNetworkReply::finished, this, &ChatStream::onFinished);
}

ChatStream::~ChatStream()
{
    abort();
}

bool ChatStream::running() const
{
    return !m_reply.isNull();
}

void ChatStream::abort()
{
    if (!m_reply)
        return;
    QNetworkReply *reply = m_reply;
    // Detached first, so the finished signal that abort() emits reaches nobody.
    reply->disconnect(this);
    reply->abort();
    release();
}

void ChatStream::onReadyRead()
{
    const QString text = m_decoder.decode(m_reply->readAll());
    if (!text.isEmpty())
        Q_EMIT received(text);
}

void ChatStream::onFinished()
{
    QNetworkReply *reply = m_reply;
    if (!reply)
        return;
    QString rest = m_decoder.decode(reply->readAll());
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // An HTTP error status is an answer; only a request without any status failed on the way.
    const QString transportError = status == 0 ? reply->errorString() : QString();
    release();
    if (!rest.isEmpty())
        Q_EMIT received(rest);
    Q_EMIT finished(status, transportError);
}

// Hands the ended stream to the script that holds it; nothing keeps it alive any longer.
void ChatStream::release()
{
    if (m_reply) {
        m_reply->deleteLater();
        m_reply = nullptr;
    }
    setParent(nullptr);
    Q_EMIT runningChanged();
}

ChatStreams::ChatStreams(QObject *parent)
    : QObject(parent)
    , m_network(new QNetworkAccessManager(this))
{
}

ChatStream *ChatStreams::post(const QString &url, const QString &token, const QString &json)
{
    QNetworkRequest request {QUrl(url)};
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    request.setRawHeader("Accept", "text/event-stream");
    if (!token.isEmpty())
        request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
    // A stream is never taken from or kept for a cache, and nothing is followed elsewhere.
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // While it runs the stream is a child of this object, so the script's garbage collector leaves it
    // alone even when no script holds it; once ended it is the script's.
    auto *stream = new ChatStream(m_network->post(request, json.toUtf8()), this);
    QQmlEngine::setObjectOwnership(stream, QQmlEngine::JavaScriptOwnership);
    return stream;
}

namespace {

void registerChatStreams()
{
    qmlRegisterSingletonType<ChatStreams>("Zinth.Network", 1, 0, "ChatStreams",
        [](QQmlEngine *, QJSEngine *) -> QObject * { return new ChatStreams; });
    qmlRegisterUncreatableType<ChatStream>("Zinth.Network", 1, 0, "ChatStream",
        QStringLiteral("streams are started with ChatStreams.post"));
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(registerChatStreams)
