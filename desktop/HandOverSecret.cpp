// QML's JavaScript has neither a secure random source nor SHA-256: both come from Qt here.
#include "HandOverSecret.h"

#include <QtCore/QByteArray>
#include <QtCore/QCoreApplication>
#include <QtCore/QCryptographicHash>
#include <QtCore/QRandomGenerator>
#include <QtQml/QQmlEngine>

namespace {

QString base64Url(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

} // namespace

QString HandOverSecret::newVerifier() const
{
    QByteArray bytes(32, Qt::Uninitialized);
    QRandomGenerator::system()->generate(bytes.begin(), bytes.end());
    return base64Url(bytes);
}

QString HandOverSecret::challenge(const QString &verifier) const
{
    return base64Url(QCryptographicHash::hash(verifier.toUtf8(), QCryptographicHash::Sha256));
}

namespace {

// The interface reaches it as the singleton HandOver of "Zinth.Security", like the file writer.
void registerHandOverSecret()
{
    qmlRegisterSingletonType<HandOverSecret>("Zinth.Security", 1, 0, "HandOver",
        [](QQmlEngine *, QJSEngine *) -> QObject * { return new HandOverSecret; });
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(registerHandOverSecret)
