// The engine's network access limited to the program's own resources and the backend.
#include "LocalOnlyNetwork.h"

#include <QtCore/QMetaObject>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkReply>
#include <QtNetwork/QNetworkRequest>
#include <QtQml/QQmlEngine>
#include <QtQml/QQmlNetworkAccessManagerFactory>

#include <memory>
#include <vector>

namespace {

// The answer to a refused request: an error, delivered from the event loop as real replies are.
class RefusedReply : public QNetworkReply {
public:
    RefusedReply(QNetworkAccessManager::Operation operation, const QNetworkRequest &request, QObject *parent)
        : QNetworkReply(parent)
    {
        setOperation(operation);
        setRequest(request);
        setUrl(request.url());
        open(QIODevice::ReadOnly);
        setError(ContentAccessDenied, QStringLiteral("ZINTH loads nothing from %1").arg(request.url().host()));
        setFinished(true);
        QMetaObject::invokeMethod(
            this,
            [this] {
                Q_EMIT errorOccurred(ContentAccessDenied);
                Q_EMIT finished();
            },
            Qt::QueuedConnection);
    }

    void abort() override { }

protected:
    qint64 readData(char *, qint64) override { return -1; }
};

class LocalOnlyManager : public QNetworkAccessManager {
public:
    LocalOnlyManager(QList<QUrl> allowed, QObject *parent)
        : QNetworkAccessManager(parent)
        , m_allowed(std::move(allowed))
    {
    }

protected:
    QNetworkReply *createRequest(Operation operation, const QNetworkRequest &request, QIODevice *data) override
    {
        if (isAllowedLoad(request.url(), m_allowed))
            return QNetworkAccessManager::createRequest(operation, request, data);
        qWarning("ZINTH: refused a load from %s", qPrintable(request.url().toDisplayString(QUrl::RemovePath
            | QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo)));
        return new RefusedReply(operation, request, this);
    }

private:
    const QList<QUrl> m_allowed;
};

// The engine asks for managers from several threads (the image reader has its own); each gets a
// manager of its own over the same fixed list.
class LocalOnlyFactory : public QQmlNetworkAccessManagerFactory {
public:
    explicit LocalOnlyFactory(QList<QUrl> allowed)
        : m_allowed(std::move(allowed))
    {
    }

    QNetworkAccessManager *create(QObject *parent) override { return new LocalOnlyManager(m_allowed, parent); }

private:
    const QList<QUrl> m_allowed;
};

} // namespace

bool isAllowedLoad(const QUrl &url, const QList<QUrl> &allowedPrefixes)
{
    const QString scheme = url.scheme().toLower();
    if (scheme == u"qrc" || scheme == u"data")
        return true;
    // ".." segments could climb out of an allowed path.
    const QUrl normal = url.adjusted(QUrl::NormalizePathSegments);
    for (const QUrl &prefix : allowedPrefixes) {
        if (normal.scheme() != prefix.scheme() || normal.host() != prefix.host() || normal.port() != prefix.port()
            || !normal.userInfo().isEmpty())
            continue;
        QString base = prefix.path();
        if (!base.endsWith(u'/'))
            base.append(u'/');
        const QString path = normal.path();
        if (path == prefix.path() || path.startsWith(base))
            return true;
    }
    return false;
}

void restrictNetworkAccess(QQmlEngine &engine, const QList<QUrl> &allowedPrefixes)
{
    // The engine does not take the factory over; it lives as long as the program.
    static std::vector<std::unique_ptr<LocalOnlyFactory>> factories;
    factories.push_back(std::make_unique<LocalOnlyFactory>(allowedPrefixes));
    engine.setNetworkAccessManagerFactory(factories.back().get());
}
