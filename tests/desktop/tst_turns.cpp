// Runs the interface suites of turns/ against the real backend and a gateway scripted by the suites, which
// see what the gateway was sent and can hold a reply half-way.
#include "FakeGateway.h"
#include "LiveSystem.h"

#include "util/Tokens.h"

#include <QtCore/QJsonArray>
#include <QtQml/QQmlContext>
#include <QtQml/QQmlEngine>
#include <QtQuickControls2/QQuickStyle>
#include <QtQuickTest/quicktest.h>

#include <sys/resource.h>

using zinth::test::FakeGateway;
using zinth::test::GatewayReply;

namespace {

QList<QByteArray> chunks(const QStringList &pieces)
{
    QList<QByteArray> data;
    for (const QString &piece : pieces)
        data.append(zinth::test::streamChunk(piece));
    return data;
}

} // namespace

// What the QML suites may ask of the backend and the scripted gateway.
class TurnsBridge : public QObject {
    Q_OBJECT

public:
    TurnsBridge(LiveSystem &system, FakeGateway &gateway)
        : m_system(system)
        , m_gateway(gateway)
    {
    }

    Q_INVOKABLE QString devToken() { return m_system.devToken(); }

    Q_INVOKABLE QVariantMap api(const QString &method, const QString &path, const QString &token)
    {
        return m_system.api(method, path, token);
    }

    // The next reply streams the pieces and ends; without the usage counts, so the backend books its estimate.
    Q_INVOKABLE void pushReply(const QStringList &pieces)
    {
        m_gateway.push(GatewayReply::rawStream(chunks(pieces) << QByteArrayLiteral("[DONE]")));
    }

    // The next reply sends its first `sentAtOnce` pieces and waits for release() with the rest.
    Q_INVOKABLE void pushHeldReply(const QStringList &pieces, int sentAtOnce)
    {
        m_gateway.push(GatewayReply::heldStream(chunks(pieces) << QByteArrayLiteral("[DONE]"), sentAtOnce));
    }

    // The next reply sends the pieces and breaks off.
    Q_INVOKABLE void pushBrokenReply(const QStringList &pieces)
    {
        m_gateway.push(GatewayReply::rawStream(chunks(pieces), GatewayReply::End::Break));
    }

    Q_INVOKABLE void release() { m_gateway.release(); }
    // Before each test: held streams end, replies left over and the request log go.
    Q_INVOKABLE void reset()
    {
        m_gateway.release();
        m_gateway.clear();
    }
    Q_INVOKABLE int requestCount() const { return int(m_gateway.requests().size()); }
    Q_INVOKABLE int hangUps() const { return m_gateway.hangUps(); }

    // The messages the gateway was sent in its request at the index: [{role, content}].
    Q_INVOKABLE QVariantList sentMessages(int index) const
    {
        const QJsonArray messages = m_gateway.requests().value(index).json().value(QStringLiteral("messages")).toArray();
        return messages.toVariantList();
    }

    // The number of tokens the backend books for a reply text whose gateway gave no counts.
    Q_INVOKABLE qint64 estimatedReplyTokens(const QString &content) const
    {
        return zinth::estimateReplyTokens(content, {}, {});
    }

    // CPU time this process has used so far (the interface runs in it), in milliseconds.
    Q_INVOKABLE double cpuTimeMs() const
    {
        rusage usage {};
        getrusage(RUSAGE_SELF, &usage);
        return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0
            + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
    }

private:
    LiveSystem &m_system;
    FakeGateway &m_gateway;
};

class Setup : public QObject {
    Q_OBJECT

public Q_SLOTS:
    void applicationAvailable()
    {
        QQuickStyle::setStyle(QStringLiteral("Basic"));
        m_gateway = std::make_unique<FakeGateway>();
        m_bridge = std::make_unique<TurnsBridge>(m_system, *m_gateway);
        if (!m_system.startWithGateway(m_gateway->baseUrl()))
            qFatal("the backend did not start: %s", qPrintable(m_system.diagnostics()));
    }

    void qmlEngineAvailable(QQmlEngine *engine)
    {
        QQmlContext *context = engine->rootContext();
        context->setContextProperty(QStringLiteral("zinthMode"), QStringLiteral("unlimited"));
        context->setContextProperty(QStringLiteral("zinthApiUrl"), m_system.apiUrl());
        context->setContextProperty(QStringLiteral("turns"), m_bridge.get());
    }

    void cleanupTestCase()
    {
        // Streams the suites left held end before the gateway goes away.
        if (m_gateway)
            m_gateway->release();
    }

private:
    LiveSystem m_system;
    // Made once the application exists: the gateway listens on a socket of its own.
    std::unique_ptr<FakeGateway> m_gateway;
    std::unique_ptr<TurnsBridge> m_bridge;
};

QUICK_TEST_MAIN_WITH_SETUP(desktop_turns, Setup)

#include "tst_turns.moc"
