// Runs the interface suites of units/ with a scripted server that the QML tests drive.
#include "CanaryListener.h"
#include "FakeServer.h"
#include "LocalOnlyNetwork.h"

#include <QtCore/QFile>
#include <QtCore/QMimeData>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>
#include <QtCore/QUrl>
#include <QtCore/QtEnvironmentVariables>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtGui/QDropEvent>
#include <QtGui/QImage>
#include <QtQuick/QQuickWindow>
#include <QtQml/QQmlContext>
#include <QtQml/QQmlEngine>
#include <QtQuickControls2/QQuickStyle>
#include <QtQuickTest/quicktest.h>

// What the desktop would hand the window: files put on the clipboard by a file manager, a screenshot on
// it, files dropped from outside.
class SystemInput : public QObject {
    Q_OBJECT

public:
    Q_INVOKABLE void putFiles(const QList<QUrl> &urls)
    {
        auto *mime = new QMimeData;
        mime->setUrls(urls);
        QGuiApplication::clipboard()->setMimeData(mime);
    }

    Q_INVOKABLE void putImage()
    {
        QImage image(4, 4, QImage::Format_RGB32);
        image.fill(Qt::red);
        QGuiApplication::clipboard()->setImage(image);
    }

    // Drags the files into the window and drops them at the scene position (x, y).
    Q_INVOKABLE void dropFiles(QQuickWindow *window, qreal x, qreal y, const QList<QUrl> &urls)
    {
        QMimeData mime;
        mime.setUrls(urls);
        const QPointF at(x, y);
        QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(window, &enter);
        QDragMoveEvent move(at.toPoint(), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(window, &move);
        QDropEvent drop(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(window, &drop);
    }
};

class Setup : public QObject {
    Q_OBJECT

public Q_SLOTS:
    void applicationAvailable()
    {
        QQuickStyle::setStyle(QStringLiteral("Basic"));
        // A temporary folder of this run alone: the suites write files by fixed names, and two runs at
        // once must not read each other's. It goes when the run ends.
        if (!m_temporary.isValid())
            qFatal("no temporary folder");
        qputenv("TMPDIR", QFile::encodeName(m_temporary.path()));
        if (!m_server.start() || !m_canary.start())
            qFatal("the scripted server or the canary could not listen on 127.0.0.1");
    }

    void qmlEngineAvailable(QQmlEngine *engine)
    {
        QQmlContext *context = engine->rootContext();
        context->setContextProperty(QStringLiteral("fakeServer"), &m_server);
        context->setContextProperty(QStringLiteral("systemInput"), &m_systemInput);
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
    QTemporaryDir m_temporary;
    FakeServer m_server;
    CanaryListener m_canary;
    SystemInput m_systemInput;
};

QUICK_TEST_MAIN_WITH_SETUP(desktop_units, Setup)

#include "tst_units.moc"
