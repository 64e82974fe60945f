// Runs the interface suites of units/ with a scripted server that the QML tests drive.
#include "FakeServer.h"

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
        if (!m_server.start())
            qFatal("the scripted server could not listen on 127.0.0.1");
    }

    void qmlEngineAvailable(QQmlEngine *engine)
    {
        QQmlContext *context = engine->rootContext();
        context->setContextProperty(QStringLiteral("fakeServer"), &m_server);
        context->setContextProperty(
            QStringLiteral("zinthMode"), qEnvironmentVariable("ZINTH_MODE", QStringLiteral("unlimited")));
        context->setContextProperty(QStringLiteral("zinthApiUrl"), m_server.url());
    }

private:
    FakeServer m_server;
};

QUICK_TEST_MAIN_WITH_SETUP(desktop_units, Setup)

#include "tst_units.moc"
