// The ambrel-local stand-in started as a real process on a free port, stopped however the test ends.
#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

#include <memory>

namespace zinth::test {

class AmbrelLocalProcess {
public:
    AmbrelLocalProcess();
    ~AmbrelLocalProcess();
    AmbrelLocalProcess(const AmbrelLocalProcess &) = delete;
    AmbrelLocalProcess &operator=(const AmbrelLocalProcess &) = delete;

    QProcessEnvironment &environment() { return m_environment; }

    // Starts with `arguments` (a free port is chosen unless they name one) and waits for the listening
    // line; false, with the output kept, when it does not come.
    bool start(const QStringList &arguments = {}, int timeoutMs = 15000);
    // Starts and waits for the process to end; its exit code, or -1 when it did not end in time.
    int runToExit(const QStringList &arguments, int timeoutMs = 15000);
    void stop();

    quint16 port() const { return m_port; }
    QString baseUrl() const;
    QString output() const;

private:
    QProcessEnvironment m_environment;
    std::unique_ptr<QProcess> m_process;
    mutable QByteArray m_output;
    quint16 m_port = 0;
};

} // namespace zinth::test
