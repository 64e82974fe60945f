// A listener on a free port of 127.0.0.1 that only counts who connects: what a view must never reach.
#pragma once

#include <QtCore/QObject>
#include <QtNetwork/QTcpServer>
#include <QtNetwork/QTcpSocket>

class CanaryListener : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString url READ url CONSTANT)
    Q_PROPERTY(int connections READ connections NOTIFY connected)

public:
    explicit CanaryListener(QObject *parent = nullptr);

    bool start();
    QString url() const;
    int connections() const { return m_connections; }
    Q_INVOKABLE void reset() { m_connections = 0; }
    // Connects to the listener once, to show that it counts what reaches it.
    Q_INVOKABLE void selfCheck();

Q_SIGNALS:
    void connected();

private:
    int m_connections = 0;
    QTcpSocket m_probe;
    QTcpServer m_server;
};
