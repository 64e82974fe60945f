// The streamed chat request: a POST whose event-stream body is handed to the interface as it arrives,
// and that the interface can really close (QNetworkReply::abort() drops the connection at once).
#pragma once

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtCore/QStringDecoder>

class QNetworkAccessManager;
class QNetworkReply;

class ChatStream : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool running READ running NOTIFY runningChanged)

public:
    ChatStream(QNetworkReply *reply, QObject *parent);
    ~ChatStream() override;

    bool running() const;

    // Closes the connection; no further signal is sent.
    Q_INVOKABLE void abort();

Q_SIGNALS:
    // Decoded body text received since the last signal (a character cut between two pieces is held back).
    void received(const QString &text);
    // The request ended: the HTTP status (0 when the backend was not reached) and, for a transport
    // failure, Qt's description of it.
    void finished(int status, const QString &transportError);
    void runningChanged();

private:
    void onReadyRead();
    void onFinished();
    void release();

    QPointer<QNetworkReply> m_reply;
    QStringDecoder m_decoder {QStringDecoder::Utf8};
};

// Starts streamed requests for the interface: the singleton ChatStreams of "Zinth.Network".
class ChatStreams : public QObject {
    Q_OBJECT

public:
    explicit ChatStreams(QObject *parent = nullptr);

    // POSTs the JSON text to the address with the bearer token; the stream belongs to the caller's
    // script once it has ended.
    Q_INVOKABLE ChatStream *post(const QString &url, const QString &token, const QString &json);

private:
    QNetworkAccessManager *m_network;
};
