// Runs the interface suites of live/ against the real backend and the offline gateway.
#include "LiveSystem.h"
#include "LocalOnlyNetwork.h"

#include <QtCore/QTemporaryDir>
#include <QtCore/QUrl>
#include <QtGui/QFont>
#include <QtGui/QPainter>
#include <QtGui/QPdfWriter>
#include <QtQml/QQmlContext>
#include <QtQml/QQmlEngine>
#include <QtQuickControls2/QQuickStyle>
#include <QtQuickTest/quicktest.h>

// What the QML suites may ask of the running system.
class LiveBridge : public QObject {
    Q_OBJECT

public:
    explicit LiveBridge(LiveSystem &system)
        : m_system(system)
    {
    }

    Q_INVOKABLE QString devToken() { return m_system.devToken(); }

    // One blocking request to the backend's API; {status, body} with the body parsed.
    Q_INVOKABLE QVariantMap api(const QString &method, const QString &path, const QString &token)
    {
        return m_system.api(method, path, token);
    }

    // A one-page PDF showing `text`, written with Qt's PDF writer into a folder of this run; its URL.
    Q_INVOKABLE QUrl writePdf(const QString &fileName, const QString &text)
    {
        const QString path = m_files.filePath(fileName);
        QPdfWriter writer(path);
        QPainter painter(&writer);
        painter.setFont(QFont(QStringLiteral("DejaVu Sans"), 14));
        painter.drawText(QRectF(0, 0, writer.width(), writer.height() / 4), Qt::AlignLeft | Qt::TextWordWrap, text);
        painter.end();
        return QUrl::fromLocalFile(path);
    }

    Q_INVOKABLE void stopGateway() { m_system.gateway.stop(); }
    Q_INVOKABLE void stopBackend() { m_system.backend.stop(); }
    Q_INVOKABLE bool startGateway() { return m_system.gateway.restart(); }

private:
    LiveSystem &m_system;
    QTemporaryDir m_files;
};

class Setup : public QObject {
    Q_OBJECT

public Q_SLOTS:
    void applicationAvailable()
    {
        QQuickStyle::setStyle(QStringLiteral("Basic"));
        if (!m_system.start())
            qFatal("the backend and the gateway did not start: %s", qPrintable(m_system.diagnostics()));
    }

    void qmlEngineAvailable(QQmlEngine *engine)
    {
        QQmlContext *context = engine->rootContext();
        context->setContextProperty(QStringLiteral("zinthMode"), QStringLiteral("unlimited"));
        context->setContextProperty(QStringLiteral("zinthApiUrl"), m_system.apiUrl());
        restrictNetworkAccess(*engine, {QUrl(m_system.apiUrl())});
        context->setContextProperty(QStringLiteral("liveSystem"), &m_bridge);
    }

private:
    // Word pieces a few tens of milliseconds apart, so a reply can be stopped half-way.
    LiveSystem m_system {60};
    LiveBridge m_bridge {m_system};
};

QUICK_TEST_MAIN_WITH_SETUP(desktop_live, Setup)

#include "tst_live.moc"
