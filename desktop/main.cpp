// Host of the desktop interface: sets up the application, hands the mode to QML and loads main.qml.
#include "LocalOnlyNetwork.h"

#include <QtCore/QByteArray>
#include <QtCore/QCoreApplication>
#include <QtCore/QtEnvironmentVariables>
#include <QtGui/QGuiApplication>
#include <QtQml/QQmlApplicationEngine>
#include <QtQml/QQmlContext>
#include <QtQuickControls2/QQuickStyle>

#include <cstdio>

namespace {

// The bare text only: the interface's own lines are meant to be read as they were written.
void writeMessage(QtMsgType, const QMessageLogContext &, const QString &message)
{
    const QByteArray text = message.toUtf8();
    std::fwrite(text.constData(), 1, size_t(text.size()), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

} // namespace

int main(int argc, char *argv[])
{
    // The client keeps nothing on disk, not even the engine's compiled copies of its documents.
    qputenv("QML_DISABLE_DISK_CACHE", "1");
    qInstallMessageHandler(writeMessage);

    QGuiApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("ZINTH AI"));
    QCoreApplication::setOrganizationDomain(QStringLiteral("zinth.ai"));
    QCoreApplication::setApplicationName(QStringLiteral("ZINTH"));
    QQuickStyle::setStyle(QStringLiteral("Basic"));

    QQmlApplicationEngine engine;
    engine.rootContext()->setContextProperty(
        QStringLiteral("zinthMode"), qEnvironmentVariable("ZINTH_MODE", QStringLiteral("unlimited")));
    // Only tests point the interface at another backend; an empty value keeps the fixed address.
    const QString apiUrl = qEnvironmentVariable("ZINTH_API_URL");
    engine.rootContext()->setContextProperty(QStringLiteral("zinthApiUrl"), apiUrl);
    // The backend's API is the only address the interface talks to; nothing else is ever fetched,
    // whatever a reply or a future view asks for.
    restrictNetworkAccess(engine, {QUrl(apiUrl.isEmpty() ? QStringLiteral("http://127.0.0.1:8080/api/v1") : apiUrl)});

    QObject::connect(
        &engine, &QQmlApplicationEngine::objectCreationFailed, &app,
        [] {
            qCritical("ZINTH: QML object creation failed");
            QCoreApplication::exit(-1);
        },
        Qt::QueuedConnection);

    engine.load(QUrl(QStringLiteral("qrc:/qml/main.qml")));
    if (engine.rootObjects().isEmpty()) {
        qCritical("ZINTH: no root objects were created");
        return -1;
    }
    return app.exec();
}
