// Client of the Ambrel model gateway: chat completions whole and streamed, with retries, and its catalogues.
#pragma once

#include "Result.h"
#include "gateway/HttpClient.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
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
    // Passed on as given (OpenAI's function list, its choice as a text or an object); sent when not empty.
    QJsonValue tools;
    QJsonValue toolChoice;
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

    // Each call is awaited; `abort` (the caller's client went away) ends it at once with "cancelled", also
    // during a back-off pause. An answer body over maxAnswerBytes ends the call as "answer_too_large".
    QCoro::Task<Result<ChatResponse>> chat(ChatRequest request, RequestAbort *abort = nullptr);
    // `onChunk` gets every chunk in arrival order and answers whether to go on. A broken stream is tried
    // again only while none of its chunks has been handed over.
    QCoro::Task<Result<void>> chatStream(
        ChatRequest request, std::function<bool(const ChatResponse &)> onChunk, RequestAbort *abort = nullptr);
    QCoro::Task<Result<QJsonArray>> listModels();
    QCoro::Task<Result<QJsonArray>> listProviders();

    QMap<QString, QString> authHeaders() const;
    Result<ChatResponse> parseChatResponse(const QByteArray &body) const;

    const AmbrelConfig &config() const { return m_config; }

private:
    // Runs `attempt` until it succeeds, fails in a way that is not retried, or the retries are used up;
    // `mayRetry`, when given, can refuse a retry that the error alone would allow.
    template <typename T>
    QCoro::Task<Result<T>> withRetry(std::function<QCoro::Task<Result<T>>()> attempt, RequestAbort *abort,
        std::function<bool(const Error &)> mayRetry = {});

    // The body shared by both chat calls; the caller adds the stream members.
    QJsonObject requestBody(const ChatRequest &request) const;
    // One whole attempt within the request limit; an answer body over `maxBodyBytes` (when above 0) is not
    // read further.
    QCoro::Task<Result<HttpResponse>> send(
        QString method, QString path, QByteArray body, RequestAbort *abort, qint64 maxBodyBytes = 0);
    // One GET of a catalogue path, answered with its "data" array.
    QCoro::Task<Result<QJsonArray>> fetchList(QString path);
    // One streamed attempt; `delivered` is set once a chunk has been handed to `onChunk`.
    QCoro::Task<Result<void>> handleStream(QByteArray body, QMap<QString, QString> headers,
        std::function<bool(const ChatResponse &)> onChunk, RequestAbort *abort, bool &delivered);

    AmbrelConfig m_config;
    std::unique_ptr<HttpClient> m_client;
};

} // namespace zinth
