// Gateway client: request bodies and headers, the wait per attempt, the retry policy and the answer parser.
#include "gateway/AmbrelGateway.h"

#include "Log.h"
#include "gateway/NestedWait.h"

#include <QJsonDocument>

#include <optional>

namespace zinth {

namespace {

constexpr int requestPollMs = 10;
constexpr int streamPollMs = 5;
constexpr qsizetype loggedChunkBytes = 200;

bool isRetryable(const QString &code)
{
    return code == u"network_error" || code == u"timeout" || code == u"server_error" || code == u"rate_limited"
        || code == u"unavailable";
}

QByteArray compactJson(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// "HTTP <status>" with the body in the details; `code` names the kind of failure.
Error httpStatusError(const QString &code, const HttpResponse &response)
{
    return Error::fromCode(code, QStringLiteral("HTTP %1").arg(response.status),
        QJsonObject {{QStringLiteral("body"), QString::fromUtf8(response.body)}});
}

QString chatStatusCode(int status)
{
    if (status == 429)
        return QStringLiteral("rate_limited");
    if (status >= 500)
        return QStringLiteral("server_error");
    if (status == 401)
        return QStringLiteral("unauthorized");
    if (status == 403)
        return QStringLiteral("forbidden");
    return QStringLiteral("http_error");
}

// A number that no 64-bit integer holds converts to nothing (the plain conversion would be undefined).
qint64 wholeCount(double number)
{
    constexpr double limit = 9223372036854775808.0; // 2^63
    return number > -limit && number < limit ? qint64(number) : 0;
}

// A JSON number or a numeric text; anything else counts 0.
qint64 tokenCount(const QJsonValue &value)
{
    if (value.isDouble())
        return wholeCount(value.toDouble());
    if (value.isString()) {
        bool ok = false;
        const QString text = value.toString().trimmed();
        const qint64 whole = text.toLongLong(&ok);
        if (ok)
            return whole;
        const double number = text.toDouble(&ok);
        return ok ? wholeCount(number) : 0;
    }
    return 0;
}

// One outgoing request and the state its callback shares with the wait. A callback that comes after
// the wait has ended finds `finished` set and leaves everything as it is.
struct PendingRequest {
    std::optional<Result<HttpResponse>> answer;
    bool finished = false;
    NestedWait wait;
};

Result<HttpResponse> awaitRequest(HttpClient &client, const QString &method, const QString &url,
    const QMap<QString, QString> &headers, const QByteArray &body, int timeoutMs)
{
    auto pending = std::make_shared<PendingRequest>();
    client.request(method, url, headers, body, [pending](Result<HttpResponse> answer) {
        if (pending->finished)
            return;
        pending->answer = std::move(answer);
        pending->wait.wake();
    });
    pending->wait.run(timeoutMs, requestPollMs, [&pending] { return pending->answer.has_value(); });
    pending->finished = true;
    if (!pending->answer)
        return Result<HttpResponse>::failure(QStringLiteral("timeout"), QStringLiteral("Request timed out"));
    return std::move(*pending->answer);
}

// One streamed attempt, shared by its two client callbacks and the wait.
struct StreamAttempt {
    Result<void> outcome = Result<void>::failure(QStringLiteral("timeout"), QStringLiteral("Stream timed out"));
    bool done = false;
    bool cancelled = false;
    bool finished = false;
    std::function<bool(const ChatResponse &)> consumer;
    NestedWait wait;
};

} // namespace

AmbrelGateway::AmbrelGateway(const AmbrelConfig &config, std::unique_ptr<HttpClient> client)
    : m_config(config)
    , m_client(std::move(client))
{
}

QMap<QString, QString> AmbrelGateway::authHeaders() const
{
    QMap<QString, QString> headers;
    if (!m_config.apiKey.isEmpty())
        headers.insert(QStringLiteral("Authorization"), QStringLiteral("Bearer ") + m_config.apiKey);
    headers.insert(QStringLiteral("Content-Type"), QStringLiteral("application/json"));
    headers.insert(QStringLiteral("Accept"), QStringLiteral("application/json"));
    return headers;
}

template <typename Attempt> auto AmbrelGateway::withRetry(Attempt attempt) -> decltype(attempt())
{
    for (int number = 1;; ++number) {
        auto result = attempt();
        if (result.ok())
            return result;
        const QString code = result.error().code;
        if (number > m_config.maxRetries || !isRetryable(code))
            return result;
        const int delayMs = m_config.retryDelayMs << qMin(number - 1, 20);
        log::write(log::Level::warn, QStringLiteral("ambrel"), QStringLiteral("Request failed, retrying"),
            QJsonObject {{QStringLiteral("attempt"), number}, {QStringLiteral("delay_ms"), delayMs},
                {QStringLiteral("error"), code}});
        // The delay passes in a nested loop, like every other wait, so one failing turn stalls no one else.
        pauseNested(delayMs);
    }
}

QJsonObject AmbrelGateway::requestBody(const ChatRequest &request) const
{
    QJsonObject body {{QStringLiteral("model"), request.model}, {QStringLiteral("messages"), request.messages},
        {QStringLiteral("temperature"), request.temperature}, {QStringLiteral("max_tokens"), request.maxTokens}};
    if (!request.tools.isEmpty())
        body.insert(QStringLiteral("tools"), request.tools);
    if (!request.toolChoice.isEmpty())
        body.insert(QStringLiteral("tool_choice"), request.toolChoice);
    return body;
}

Result<ChatResponse> AmbrelGateway::chat(const ChatRequest &request)
{
    return withRetry([&]() -> Result<ChatResponse> {
        QJsonObject body = requestBody(request);
        body.insert(QStringLiteral("stream"), false);
        const Result<HttpResponse> answer
            = awaitRequest(*m_client, QStringLiteral("POST"), m_config.baseUrl + QStringLiteral("/v1/chat/completions"),
                authHeaders(), compactJson(body), m_config.timeoutMs);
        if (!answer)
            return answer.error();
        if (answer->status != 200)
            return httpStatusError(chatStatusCode(answer->status), answer.value());
        return parseChatResponse(answer->body);
    });
}

Result<QJsonArray> AmbrelGateway::fetchList(const QString &path)
{
    return withRetry([&]() -> Result<QJsonArray> {
        const Result<HttpResponse> answer = awaitRequest(
            *m_client, QStringLiteral("GET"), m_config.baseUrl + path, authHeaders(), QByteArray(), m_config.timeoutMs);
        if (!answer)
            return answer.error();
        if (answer->status != 200)
            return httpStatusError(QStringLiteral("http_error"), answer.value());
        const QJsonDocument document = QJsonDocument::fromJson(answer->body);
        if (!document.isObject())
            return Result<QJsonArray>::failure(
                QStringLiteral("invalid_response"), QStringLiteral("Invalid JSON response"));
        const QJsonValue data = document.object().value(QStringLiteral("data"));
        if (!data.isArray())
            return Result<QJsonArray>::failure(
                QStringLiteral("invalid_response"), QStringLiteral("Missing 'data' array in response"));
        return data.toArray();
    });
}

Result<QJsonArray> AmbrelGateway::listModels()
{
    return fetchList(QStringLiteral("/v1/models"));
}

Result<QJsonArray> AmbrelGateway::listProviders()
{
    return fetchList(QStringLiteral("/v1/providers"));
}

Result<void> AmbrelGateway::chatStream(const ChatRequest &request, std::function<bool(const ChatResponse &)> onChunk)
{
    QJsonObject body = requestBody(request);
    body.insert(QStringLiteral("stream"), true);
    body.insert(QStringLiteral("stream_options"), QJsonObject {{QStringLiteral("include_usage"), true}});
    const QByteArray bodyText = compactJson(body);
    QMap<QString, QString> headers = authHeaders();
    headers.insert(QStringLiteral("Accept"), QStringLiteral("text/event-stream"));

    // The consumer is not told about a new attempt: its chunks simply follow those already handed over.
    return withRetry([&]() { return handleStream(bodyText, headers, onChunk); });
}

Result<void> AmbrelGateway::handleStream(
    const QByteArray &body, const QMap<QString, QString> &headers, std::function<bool(const ChatResponse &)> onChunk)
{
    auto attempt = std::make_shared<StreamAttempt>();
    attempt->consumer = std::move(onChunk);

    auto chunkHandler = [this, attempt](const QByteArray &data) -> bool {
        // An ended attempt, timed out or cancelled, lets nothing more through.
        if (attempt->finished || attempt->cancelled)
            return false;
        const QByteArray payload = data.trimmed();
        // Stopping here makes the client end the reply, which it reports as a normal end.
        if (payload == "[DONE]")
            return false;
        const Result<ChatResponse> parsed = parseChatResponse(payload);
        if (!parsed) {
            log::write(log::Level::warn, QStringLiteral("ambrel"), QStringLiteral("Failed to parse stream chunk"),
                QJsonObject {{QStringLiteral("error"), parsed.error().code},
                    {QStringLiteral("data"), QString::fromUtf8(payload.left(loggedChunkBytes))}});
            return true;
        }
        if (attempt->consumer(parsed.value()))
            return true;
        attempt->cancelled = true;
        attempt->wait.wake();
        return false;
    };
    auto completionHandler = [attempt](Result<void> outcome) {
        if (attempt->finished)
            return;
        attempt->outcome = std::move(outcome);
        attempt->done = true;
        attempt->wait.wake();
    };

    m_client->requestStream(QStringLiteral("POST"), m_config.baseUrl + QStringLiteral("/v1/chat/completions"), headers,
        body, chunkHandler, completionHandler);
    attempt->wait.run(
        m_config.streamTimeoutMs, streamPollMs, [&attempt] { return attempt->done || attempt->cancelled; });
    attempt->finished = true;

    if (attempt->cancelled)
        return Result<void>::failure(QStringLiteral("cancelled"), QStringLiteral("Stream cancelled by callback"));
    if (!attempt->done)
        return Result<void>::failure(QStringLiteral("timeout"), QStringLiteral("Stream timed out"));
    return attempt->outcome;
}

Result<ChatResponse> AmbrelGateway::parseChatResponse(const QByteArray &body) const
{
    const QJsonDocument document = QJsonDocument::fromJson(body);
    if (!document.isObject())
        return Result<ChatResponse>::failure(
            QStringLiteral("invalid_response"), QStringLiteral("Invalid JSON response"));
    const QJsonObject object = document.object();

    if (object.contains(QStringLiteral("error"))) {
        const QJsonValue error = object.value(QStringLiteral("error"));
        QString message;
        if (error.isObject())
            message = error.toObject().value(QStringLiteral("message")).toString();
        else if (error.isString())
            message = error.toString();
        if (message.isEmpty())
            message = QStringLiteral("Ambrel error");
        return Result<ChatResponse>::failure(QStringLiteral("ambrel_error"), message);
    }

    ChatResponse response;
    response.id = object.value(QStringLiteral("id")).toString();
    response.model = object.value(QStringLiteral("model")).toString();
    response.provider = object.value(QStringLiteral("provider")).toString();
    response.finishReason = object.value(QStringLiteral("finish_reason")).toString();

    const QJsonValue choices = object.value(QStringLiteral("choices"));
    if (choices.isArray() && !choices.toArray().isEmpty()) {
        const QJsonObject choice = choices.toArray().first().toObject();
        // A streamed chunk carries "delta", a whole answer "message".
        const QJsonObject message = choice.contains(QStringLiteral("delta"))
            ? choice.value(QStringLiteral("delta")).toObject()
            : choice.value(QStringLiteral("message")).toObject();
        response.content = message.value(QStringLiteral("content")).toString();
        response.reasoning = message.value(QStringLiteral("reasoning")).toString();
        if (response.reasoning.isEmpty() && message.contains(QStringLiteral("reasoning_content")))
            response.reasoning = message.value(QStringLiteral("reasoning_content")).toString();
        const QJsonValue toolCalls = message.value(QStringLiteral("tool_calls"));
        if (toolCalls.isArray())
            response.toolCalls = toolCalls.toArray();
        const QJsonValue finish = choice.value(QStringLiteral("finish_reason"));
        if (!finish.isUndefined() && !finish.isNull())
            response.finishReason = finish.toString();
    }

    const QJsonValue usage = object.value(QStringLiteral("usage"));
    if (usage.isObject()) {
        const QJsonObject counts = usage.toObject();
        response.promptTokens = tokenCount(counts.value(QStringLiteral("prompt_tokens")));
        response.completionTokens = tokenCount(counts.value(QStringLiteral("completion_tokens")));
        response.estimated = counts.value(QStringLiteral("estimated")).toBool(false);
    }
    return response;
}

} // namespace zinth
