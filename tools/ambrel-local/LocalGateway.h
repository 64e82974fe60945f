// ambrel-local: a stand-in for the Ambrel model gateway that answers offline or relays to an upstream server.
#pragma once

#include <QByteArray>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QJsonArray>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QTcpServer>
#include <QString>
#include <QStringList>

#include <memory>

class QHttpServer;
class QTcpSocket;

namespace ambrel {

struct Options {
    quint16 port = 31415;
    // Base address of an OpenAI-compatible server; empty means answering offline.
    QString upstreamUrl;
    // Sent upstream in place of the model "auto"; empty leaves the model as requested.
    QString upstreamModel;
    // Read from the environment so that it never shows in a process list.
    QString upstreamKey;
    int latencyMs = 0;
    int chunkDelayMs = 40;
};

// The offline answer: fixed Turkish text that quotes the last user message.
QString offlineReply(const QJsonArray &messages);
// The reply cut into word-sized pieces (each word with the blanks after it); joined they give the reply.
QStringList wordPieces(const QString &text);
// The stated token rule: every started group of four UTF-8 bytes counts one token.
qint64 textTokens(const QString &text);
// Per message: its text's tokens plus 4.
qint64 promptTokens(const QJsonArray &messages);

class LocalGateway {
public:
    explicit LocalGateway(const Options &options);

    void registerRoutes(QHttpServer &server);

private:
    void chatCompletions(const QHttpServerRequest &request, QHttpServerResponder &responder);
    void answerOffline(const QJsonObject &body, const std::shared_ptr<QHttpServerResponder> &responder);
    // The upstream request is aborted when `client` (the connection the request came on) goes away.
    void relayUpstream(
        QJsonObject body, const std::shared_ptr<QHttpServerResponder> &responder, const QPointer<QTcpSocket> &client);
    QTcpSocket *connectionOf(const QHttpServerRequest &request) const;
    void models(const QHttpServerRequest &request, QHttpServerResponder &responder) const;
    void providers(const QHttpServerRequest &request, QHttpServerResponder &responder) const;

    // Refuses requests from web pages and unexpected hosts, and requests with the wrong method.
    bool admit(
        const QHttpServerRequest &request, QHttpServerRequest::Method method, QHttpServerResponder &responder) const;

    Options m_options;
    QNetworkAccessManager m_network;
    QHttpServer *m_server = nullptr;
};

// Accepted connections send without Nagle's delay: the end of a stream would otherwise wait for the
// client's delayed acknowledgement of the frame before it.
class LowDelayServer : public QTcpServer {
public:
    using QTcpServer::QTcpServer;

protected:
    void incomingConnection(qintptr socketDescriptor) override;
};

// An OpenAI-style error answer.
void writeError(QHttpServerResponder &responder, QHttpServerResponder::StatusCode status, const QString &type,
    const QString &message);

} // namespace ambrel
