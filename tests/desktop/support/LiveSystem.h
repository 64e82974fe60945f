// The real backend and the offline model gateway as processes on free ports, for end-to-end tests.
#pragma once

#include "TestSupport.h"

#include <QtCore/QProcess>
#include <QtCore/QStringList>
#include <QtCore/QVariantMap>

#include <memory>

// ambrel-local on a free port, stopped by the destructor however the test ends.
class GatewayProcess {
public:
    GatewayProcess() = default;
    ~GatewayProcess();
    GatewayProcess(const GatewayProcess &) = delete;
    GatewayProcess &operator=(const GatewayProcess &) = delete;

    bool start(const QStringList &extraArguments = {}, int timeoutMs = 20000);
    // Starts again on the same port with the same arguments.
    bool restart(int timeoutMs = 20000);
    void stop();
    quint16 port() const { return m_port; }
    QString baseUrl() const;
    QString output() const;

private:
    bool launch(int timeoutMs);

    std::unique_ptr<QProcess> m_process;
    QStringList m_arguments;
    quint16 m_port = 0;
};

// A backend that relays to its own gateway and allows the development sign-in.
class LiveSystem {
public:
    explicit LiveSystem(int chunkDelayMs = 0);

    bool start();
    // The backend alone, relaying to a gateway the test runs itself.
    bool startWithGateway(const QString &gatewayUrl);
    // The address the desktop talks to, the backend's API root.
    QString apiUrl() const;
    // Signs in with the development identity, the same user the desktop becomes.
    QString devToken(const QString &email = QStringLiteral("dev@zinth.local"));
    QString diagnostics() const;
    // One blocking request to the backend's API; {status, body} with the body parsed.
    QVariantMap api(const QString &method, const QString &path, const QString &token) const;

    GatewayProcess gateway;
    zinth::test::BackendProcess backend;

private:
    int m_chunkDelayMs = 0;
};
