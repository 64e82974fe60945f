// A scripted HTTP server on 127.0.0.1 for the interface tests: canned answers, cut event streams, a log.
#pragma once

#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QSet>
#include <QtCore/QVariant>
#include <QtNetwork/QTcpServer>

class QTcpSocket;

class FakeServer : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString url READ url CONSTANT)

public:
    explicit FakeServer(QObject *parent = nullptr);

    bool start();
    QString url() const;

    // The answer for one path (query included). In a stream script, "\u0001" marks a cut and
    // "\u0002" cuts after the first byte of the following character; every piece goes out as its
    // own chunk, delayMs apart.
    Q_INVOKABLE void respond(const QString &path, int status, const QString &body,
        const QString &contentType = QStringLiteral("application/json"));
    Q_INVOKABLE void respondStream(const QString &path, int status, const QString &script, int delayMs = 30);
    // Requests for the path are read and logged but never answered: a server that holds its connections.
    Q_INVOKABLE void hold(const QString &path);
    Q_INVOKABLE void reset();
    // Every request so far: {method, path, body, headers: {lower-case name: value}}.
    Q_INVOKABLE QVariantList requests() const;
    Q_INVOKABLE int requestCount(const QString &path) const;
    // Streams whose client closed the connection before the script was sent to its end.
    Q_INVOKABLE int hangUps() const { return m_hangUps; }

private:
    struct Answer {
        int status = 404;
        QString contentType;
        QList<QByteArray> pieces;
        bool chunked = false;
        int delayMs = 0;
        bool held = false;
    };

    void onReadable(QTcpSocket *socket);
    void answer(QTcpSocket *socket, const QVariantMap &request);
    void sendPieces(QTcpSocket *socket, QList<QByteArray> pieces, int delayMs);

    QHash<QString, Answer> m_answers;
    QVariantList m_requests;
    QHash<QTcpSocket *, QByteArray> m_buffers;
    QSet<QTcpSocket *> m_streaming;
    int m_hangUps = 0;
    // Last, so it goes first: closing its sockets still reaches the members above.
    QTcpServer m_server;
};
