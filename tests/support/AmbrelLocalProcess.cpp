// Runs build/tools/ambrel-local for a test and reads the port it listens on from its first line.
#include "AmbrelLocalProcess.h"

#include <QDeadlineTimer>
#include <QRegularExpression>

namespace zinth::test {

// Launches the AMBREL_LOCAL_BINARY program as a child process and gathers its output in m_output.
// start() leaves the process running once the port has been read from that text, while runToExit()
// waits for the end and returns the exit code. Both call stop() first, so one object holds at most
// one process, and a change made through environment() counts from the next launch.
AmbrelLocalProcess::AmbrelLocalProcess()
    : m_environment(QProcessEnvironment::systemEnvironment())
{
    // A key of the shell that runs the tests must not reach a fake upstream.
    m_environment.remove(QStringLiteral("AMBREL_UPSTREAM_API_KEY"));
}

AmbrelLocalProcess::~AmbrelLocalProcess()
{
    // Gives a running process the chance to end by itself; the destructor of QProcess alone would
    // kill it.
    stop();
}

bool AmbrelLocalProcess::start(const QStringList &arguments, int timeoutMs)
{
    stop();
    m_output.clear();
    m_port = 0;
    QStringList all = arguments;
    // Port 0 lets the system choose, so no other test can take the port between choice and listen.
    if (!all.contains(QStringLiteral("--port")))
        all << QStringLiteral("--port") << QStringLiteral("0");
    m_process = std::make_unique<QProcess>();
    m_process->setProcessEnvironment(m_environment);
    m_process->setProcessChannelMode(QProcess::SeparateChannels);
    m_process->start(QStringLiteral(AMBREL_LOCAL_BINARY), all);
    if (!m_process->waitForStarted(timeoutMs))
        return false;

    static const QRegularExpression listening(QStringLiteral("listening on http://127\\.0\\.0\\.1:(\\d+)"));
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        // output() returns everything since the launch, so the words before the number may arrive
        // in several reads.
        const QRegularExpressionMatch match = listening.match(output());
        if (match.hasMatch()) {
            m_port = quint16(match.captured(1).toUInt());
            return true;
        }
        // A process that has already ended will print no port, so the wait is cut short and its
        // last words are kept for the test to show.
        if (m_process->state() == QProcess::NotRunning) {
            m_output += m_process->readAllStandardError();
            return false;
        }
        // Waits in slices of at most 50 ms, so that an exit and the deadline are both noticed
        // soon.
        m_process->waitForReadyRead(50);
        m_output += m_process->readAllStandardError();
    }
    return false;
}

int AmbrelLocalProcess::runToExit(const QStringList &arguments, int timeoutMs)
{
    stop();
    m_output.clear();
    m_process = std::make_unique<QProcess>();
    m_process->setProcessEnvironment(m_environment);
    m_process->start(QStringLiteral(AMBREL_LOCAL_BINARY), arguments);
    if (!m_process->waitForFinished(timeoutMs))
        return -1;
    m_output += m_process->readAllStandardError() + m_process->readAllStandardOutput();
    // An exit code means something only after a normal exit; a crash gives -1, just as a timeout
    // does.
    return m_process->exitStatus() == QProcess::NormalExit ? m_process->exitCode() : -1;
}

void AmbrelLocalProcess::stop()
{
    if (!m_process)
        return;
    if (m_process->state() != QProcess::NotRunning) {
        m_process->terminate();
        if (!m_process->waitForFinished(5000)) {
            m_process->kill();
            m_process->waitForFinished(5000);
        }
    }
    // Has to come before the reset, since unread bytes vanish with the QProcess; output() still
    // returns them afterwards.
    m_output += m_process->readAllStandardError();
    m_process.reset();
}

QString AmbrelLocalProcess::baseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(m_port);
}

QString AmbrelLocalProcess::output() const
{
    if (m_process)
        m_output += m_process->readAllStandardError();
    return QString::fromUtf8(m_output);
}

} // namespace zinth::test
