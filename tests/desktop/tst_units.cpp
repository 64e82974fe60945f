// Runs the interface suites of units/ with a scripted server that the QML tests drive.
#include "CanaryListener.h"
#include "FakeServer.h"
#include "LocalOnlyNetwork.h"

#include <QtCore/QStandardPaths>
#include <QtCore/QUrl>
#include <QtCore/QtEnvironmentVariables>
#include <QtQml/QQmlContext>
#include <QtQml/QQmlEngine>
#include <QtQuickControls2/QQuickStyle>
#include <QtQuickTest/quicktest.h>

class Setup : public QObject {
    Q_OBJECT

public Q_SLOTS:
    void applicationAvailable()
    {
        QQuickStyle::setStyle(QStringLiteral("Basic"));
        if (!m_server.start() || !m_canary.start())
            qFatal("the scripted server or the canary could not listen on 127.0.0.1");
    }

    void qmlEngineAvailable(QQmlEngine *engine)
    {
        QQmlContext *context = engine->rootContext();
        context->setContextProperty(QStringLiteral("fakeServer"), &m_server);
        context->setContextProperty(
            QStringLiteral("zinthMode"), qEnvironmentVariable("ZINTH_MODE", QStringLiteral("unlimited")));
        context->setContextProperty(QStringLiteral("zinthApiUrl"), m_server.url());
        context->setContextProperty(QStringLiteral("canary"), &m_canary);
        // As in the program: the scripted backend is reachable, and the temporary folder, where the
        // suites read back what an export wrote; the canary is not.
        restrictNetworkAccess(*engine,
            {QUrl(m_server.url()),
                QUrl::fromLocalFile(QStandardPaths::writableLocation(QStandardPaths::TempLocation))});
    }

private:
    FakeServer m_server;
    CanaryListener m_canary;
};

QUICK_TEST_MAIN_WITH_SETUP(desktop_units, Setup)

#include "tst_units.moc"
