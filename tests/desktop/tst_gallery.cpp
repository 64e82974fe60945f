// Runs the gallery suite: real windows against the real backend and the offline gateway, saved as pictures.
#include "LiveSystem.h"
#include "LocalOnlyNetwork.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QtEnvironmentVariables>
#include <QtQml/QQmlContext>
#include <QtQml/QQmlEngine>
#include <QtQuickControls2/QQuickStyle>
#include <QtQuickTest/quicktest.h>

// What the gallery suite may ask: where pictures go, and requests to the backend for its checks.
class GalleryBridge : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString outputDir READ outputDir CONSTANT)

public:
    explicit GalleryBridge(LiveSystem &system)
        : m_system(system)
    {
    }

    // ZINTH_SCREENSHOT_DIR when set (docs/screenshots to renew the README's pictures), else beside the runner.
    QString outputDir() const
    {
        const QString chosen = qEnvironmentVariable("ZINTH_SCREENSHOT_DIR");
        const QString dir = chosen.isEmpty()
            ? QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("gallery"))
            : chosen;
        QDir().mkpath(dir);
        return QDir(dir).absolutePath();
    }

    Q_INVOKABLE QVariantMap api(const QString &method, const QString &path, const QString &token)
    {
        return m_system.api(method, path, token);
    }

    // The offline gateway answers in plain text only, so a picture of a Markdown reply rewrites the stored
    // reply of a conversation in the backend's database; true when a row changed.
    Q_INVOKABLE bool storeReply(const QString &conversationId, const QString &content)
    {
        const QString path = m_system.backend.databasePath();
        zinth::test::queryRows(path, QStringLiteral("UPDATE messages SET content = ? WHERE conversation_id = ? AND role = 'assistant'"),
            {content, conversationId});
        return zinth::test::queryRows(path, QStringLiteral("SELECT count(*) FROM messages WHERE conversation_id = ? AND content = ?"),
                   {conversationId, content})
            == QStringList {QStringLiteral("1")};
    }

private:
    LiveSystem &m_system;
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
        context->setContextProperty(QStringLiteral("gallery"), &m_bridge);
    }

private:
    LiveSystem m_system {5};
    GalleryBridge m_bridge {m_system};
};

QUICK_TEST_MAIN_WITH_SETUP(desktop_gallery, Setup)

#include "tst_gallery.moc"
