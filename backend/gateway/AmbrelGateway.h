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
#include <optional>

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
    // Unset: not sent, so the model's own default applies.
    std::optional<double> temperature = 0.7;
    int maxTokens = 4096;
    // The cap goes out as "max_completion_tokens" in place of "max_tokens" (the caller named it so).
    bool capAsCompletionTokens = false;
    // Further members of the chat API passed on as given ("top_p", "stop", "response_format", ...).
    QJsonObject options;
    // Gateway answers that ask for another try (429, 408, 409, 5xx) are tried again here; false leaves that
    // to the caller's own client. Failures without an answer are tried again either way.
    bool retryAnswers = true;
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
    // Every choice as the gateway sent it ("message" or "delta", "index", "finish_reason", "logprobs");
    // the fields above are read from the first.
    QJsonArray choices;
};

class AmbrelGateway {
public:
    explicit AmbrelGateway(const AmbrelConfig &config, std::unique_ptr<HttpClient> client = createHttpClient());

    // Each call is awaited; `abort` (the caller's client went away) ends it at once with "cancelled", also
    // during a back-off pause. An answer body over maxAnswerBytes ends the call as "answer_too_large".
    // A failure after an answer of the gateway carries in its details "status", "body", the gateway's own
    // "error" object (message, type, code, param) and "retry_after" (seconds) when it gave them; every
    // failure carries "attempts", the number of requests made.
    QCoro::Task<Result<ChatResponse>> chat(ChatRequest request, RequestAbort *abort = nullptr);
    // `onChunk` gets every chunk in arrival order and answers whether to go on. A broken stream is tried
    // again only while none of its chunks has been handed over. An error event in the stream ends it as
    // "ambrel_error" with the event's message and its object under "error" in the details.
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
        bool retryAnswers, std::function<bool(const Error &)> mayRetry = {});
    // The pause before the next attempt after `error` failed attempt `number`; nothing when no retry is due.
    std::optional<int> retryDelay(const Error &error, int number, bool retryAnswers) const;

    QString redacted(QString text) const;
    // The gateway's own error object of an answer body (message, type, code, param), its texts redacted.
    QJsonObject errorObject(const QByteArray &body) const;
    Error httpStatusError(const QString &code, const HttpResponse &response) const;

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
