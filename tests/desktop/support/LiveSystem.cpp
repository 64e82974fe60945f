// The real backend and the offline model gateway as processes on free ports, for end-to-end tests.
#include "LiveSystem.h"

#include <QtCore/QJsonDocument>

#include <QtCore/QDeadlineTimer>
#include <QtCore/QJsonObject>
#include <QtCore/QThread>

// Runs the model gateway as a child process and a backend whose settings point at it. start()
// picks a port and keeps the arguments, launch() spawns the program and polls it over HTTP until
// it answers, and restart() repeats launch() with both unchanged, so the address given to the
// backend stays valid. The order matters: the gateway's port is chosen before its URL goes into
// the backend's settings, and those are set before the backend starts.
GatewayProcess::~GatewayProcess()
{
    stop();
}

bool GatewayProcess::start(const QStringList &extraArguments, int timeoutMs)
{
    stop();
    m_port = zinth::test::freeLocalPort();
    m_arguments = extraArguments;
    return launch(timeoutMs);
}

bool GatewayProcess::restart(int timeoutMs)
{
    stop();
    return launch(timeoutMs);
}

bool GatewayProcess::launch(int timeoutMs)
{
    m_process = std::make_unique<QProcess>();
    m_process->setProcessChannelMode(QProcess::MergedChannels);
    m_process->start(QStringLiteral(ZINTH_AMBREL_LOCAL_BINARY),
        QStringList {QStringLiteral("--port"), QString::number(m_port)} + m_arguments);
    if (!m_process->waitForStarted(timeoutMs))
        return false;
    // The deadline begins once the process is up, so a slow launch can take timeoutMs for each of
    // the two waits.
    const QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        // A process that has exited will not answer, so there is no point in using up the
        // deadline.
        if (m_process->state() != QProcess::Running)
            return false;
        const zinth::test::TestReply reply
            = zinth::test::httpRequest("GET", baseUrl() + QStringLiteral("/v1/models"), {}, {}, 2000);
        if (reply.status == 200)
            return true;
        QThread::msleep(50);
    }
    return false;
}

void GatewayProcess::stop()
{
    if (!m_process)
        return;
    if (m_process->state() != QProcess::NotRunning) {
        m_process->terminate();
        // The wait after kill() matters too: the old process has to be gone before restart() can
        // bind the same port.
        if (!m_process->waitForFinished(5000)) {
            m_process->kill();
            m_process->waitForFinished(5000);
        }
    }
    m_process.reset();
}

QString GatewayProcess::baseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(m_port);
}

QString GatewayProcess::output() const
{
    // Reading drains the channel, so each call returns only what was printed since the last one,
    // and nothing after stop().
    return m_process ? QString::fromUtf8(m_process->readAll()) : QString();
}

LiveSystem::LiveSystem(int chunkDelayMs)
    : m_chunkDelayMs(chunkDelayMs)
{
}

bool LiveSystem::start()
{
    QStringList arguments;
    if (m_chunkDelayMs > 0)
        arguments << QStringLiteral("--chunk-delay-ms") << QString::number(m_chunkDelayMs);
    if (!gateway.start(arguments))
        return false;
    return startWithGateway(gateway.baseUrl());
}

bool LiveSystem::startWithGateway(const QString &gatewayUrl)
{
    backend.setSetting(QStringLiteral("ambrel/base_url"), gatewayUrl);
    backend.setSetting(QStringLiteral("auth/allow_dev_auth"), true);
    // This is also the default address of devToken(), so a token made without an argument belongs
    // to an admin.
    backend.setSetting(QStringLiteral("auth/admin_emails"), QStringLiteral("dev@zinth.local"));
    return backend.start();
}

QString LiveSystem::apiUrl() const
{
    return backend.baseUrl() + QStringLiteral("/api/v1");
}

QString LiveSystem::devToken(const QString &email)
{
    const zinth::test::ApiClient client(apiUrl());
    const zinth::test::TestReply reply = client.post(QStringLiteral("/auth/dev"),
        QJsonObject {{QStringLiteral("email"), email}, {QStringLiteral("name"), QStringLiteral("ZINTH Developer")},
            {QStringLiteral("picture"), QString()}});
    // A reply without a token gives an empty string, which is what callers have to check for.
    return reply.json().value(QStringLiteral("token")).toString();
}

QString LiveSystem::diagnostics() const
{
    return QStringLiteral("backend output:\n") + backend.output();
}

QVariantMap LiveSystem::api(const QString &method, const QString &path, const QString &token) const
{
    zinth::test::HeaderList headers;
    if (!token.isEmpty())
        headers.append({"Authorization", "Bearer " + token.toUtf8()});
    const zinth::test::TestReply reply = zinth::test::httpRequest(method.toUtf8(), apiUrl() + path, {}, headers);
    // A body that is not JSON becomes an invalid variant; the status is still there to tell what
    // happened.
    return {{QStringLiteral("status"), reply.status},
        {QStringLiteral("body"), QJsonDocument::fromJson(reply.body).toVariant()}};
}
