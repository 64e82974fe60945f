// Client of the Ambrel model gateway: chat completions whole and streamed, with retries, and its catalogues.
#pragma once

#include "Result.h"
#include "gateway/HttpClient.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QMap>
#include <QString>

#include <functional>
#include <memory>

namespace zinth {

struct AmbrelConfig {
    QString baseUrl = QStringLiteral("http://127.0.0.1:31415");
    QString apiKey;
    // How long one whole attempt is awaited.
    int timeoutMs = 60000;
    // How long one streamed attempt is awaited.
    int streamTimeoutMs = 300000;
    // Retries after the first attempt.
    int maxRetries = 3;
    // The first back-off delay; each further one doubles it.
    int retryDelayMs = 500;
};

struct ChatRequest {
    QString model;
    // Oldest first; each element an object with at least "role" and "content".
    QJsonArray messages;
    double temperature = 0.7;
    int maxTokens = 4096;
    // Not read here: chat() always sends false and chatStream() true.
    bool stream = true;
    QJsonObject tools;
    QString toolChoice;
    // Carried for the caller; never sent.
    QString userId;
};

// A whole answer, or one streamed chunk of one (then its texts and tool calls are increments).
struct ChatResponse {
    QString id;
    QString model;
    QString provider;
    QString content;
    QString reasoning;
    QJsonArray toolCalls;
    qint64 promptTokens = 0;
    qint64 completionTokens = 0;
    bool estimated = false;
    QString finishReason;
};

class AmbrelGateway {
public:
    explicit AmbrelGateway(const AmbrelConfig &config, std::unique_ptr<HttpClient> client = createHttpClient());

    Result<ChatResponse> chat(const ChatRequest &request);
    // `onChunk` gets every chunk in arrival order and answers whether to go on.
    Result<void> chatStream(const ChatRequest &request, std::function<bool(const ChatResponse &)> onChunk);
    Result<QJsonArray> listModels();
    Result<QJsonArray> listProviders();

    QMap<QString, QString> authHeaders() const;
    Result<ChatResponse> parseChatResponse(const QByteArray &body) const;

    const AmbrelConfig &config() const { return m_config; }

private:
    template <typename Attempt> auto withRetry(Attempt attempt) -> decltype(attempt());

    // The body shared by both chat calls; the caller adds the stream members.
    QJsonObject requestBody(const ChatRequest &request) const;
    // One GET of a catalogue path, answered with its "data" array.
    Result<QJsonArray> fetchList(const QString &path);
    // One streamed attempt.
    Result<void> handleStream(const QByteArray &body, const QMap<QString, QString> &headers,
        std::function<bool(const ChatResponse &)> onChunk);

    AmbrelConfig m_config;
    std::unique_ptr<HttpClient> m_client;
};

} // namespace zinth
