// Thin handlers in OpenAI's forms: method, key-or-session check, body, one service call, one answer.
#include "http/OpenAiRoutes.h"

#include "http/ClientGone.h"
#include "http/OpenAiConventions.h"
#include "services/ApiKeyService.h"
#include "services/AuthService.h"
#include "services/CompletionService.h"
#include "services/Profiles.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace zinth {

namespace {

const QString kInsufficientQuota = QStringLiteral("insufficient_quota");

// The model profiles in OpenAI's list form; the gateway picks the real model whatever the profile.
QJsonObject modelList()
{
    QJsonArray data;
    for (const QString &id : zinthProfileIds())
        data.append(QJsonObject {{QStringLiteral("id"), id}, {QStringLiteral("object"), QStringLiteral("model")},
            {QStringLiteral("owned_by"), QStringLiteral("zinth")}});
    return {{QStringLiteral("object"), QStringLiteral("list")}, {QStringLiteral("data"), data}};
}

QJsonObject usageJson(const Completion &completion)
{
    return {{QStringLiteral("prompt_tokens"), completion.promptTokens},
        {QStringLiteral("completion_tokens"), completion.completionTokens},
        {QStringLiteral("total_tokens"), completion.promptTokens + completion.completionTokens}};
}

// The members every answer and chunk begin with.
QJsonObject head(const Completion &completion, const QString &object)
{
    return {{QStringLiteral("id"), completion.id}, {QStringLiteral("object"), object},
        {QStringLiteral("created"), completion.created}, {QStringLiteral("model"), completion.model}};
}

QJsonObject completionJson(const Completion &completion)
{
    // A message that only calls tools has null content, as OpenAI gives it.
    QJsonObject message {{QStringLiteral("role"), QStringLiteral("assistant")},
        {QStringLiteral("content"),
            completion.content.isEmpty() && !completion.toolCalls.isEmpty() ? QJsonValue(QJsonValue::Null)
                                                                             : QJsonValue(completion.content)}};
    if (!completion.toolCalls.isEmpty())
        message.insert(QStringLiteral("tool_calls"), completion.toolCalls);
    if (!completion.reasoning.isEmpty())
        message.insert(QStringLiteral("reasoning_content"), completion.reasoning);
    QJsonObject answer = head(completion, QStringLiteral("chat.completion"));
    answer.insert(QStringLiteral("choices"),
        QJsonArray {QJsonObject {{QStringLiteral("index"), 0}, {QStringLiteral("message"), message},
            {QStringLiteral("logprobs"), QJsonValue::Null},
            {QStringLiteral("finish_reason"), completion.finishReason}}});
    answer.insert(QStringLiteral("usage"), usageJson(completion));
    return answer;
}

// One "chat.completion.chunk" with one choice; with include_usage every chunk carries "usage": null.
QJsonObject chunkJson(const Completion &completion, const QJsonObject &delta, const QJsonValue &finishReason,
    bool includeUsage)
{
    QJsonObject chunk = head(completion, QStringLiteral("chat.completion.chunk"));
    chunk.insert(QStringLiteral("choices"),
        QJsonArray {QJsonObject {{QStringLiteral("index"), 0}, {QStringLiteral("delta"), delta},
            {QStringLiteral("logprobs"), QJsonValue::Null}, {QStringLiteral("finish_reason"), finishReason}}});
    if (includeUsage)
        chunk.insert(QStringLiteral("usage"), QJsonValue::Null);
    return chunk;
}

QByteArray frame(const QJsonObject &event)
{
    return QByteArrayLiteral("data: ") + QJsonDocument(event).toJson(QJsonDocument::Compact)
        + QByteArrayLiteral("\n\n");
}

QByteArray doneFrame()
{
    return QByteArrayLiteral("data: [DONE]\n\n");
}

// The error object of an answer or of a stream that breaks off.
struct CompletionFailure {
    StatusCode status;
    QString type;
    QString code;
};

CompletionFailure failureOf(const Error &error)
{
    if (error.code == u"quota_exhausted" || error.code == u"global_quota_exhausted")
        return {StatusCode::TooManyRequests, kInsufficientQuota, kInsufficientQuota};
    if (error.code == u"answer_too_large")
        return {StatusCode::BadGateway, openai::kServerError, error.code};
    if (error.code == u"gateway_error")
        return {StatusCode::BadGateway, openai::kServerError, error.details.value(QStringLiteral("cause")).toString()};
    return {StatusCode::InternalServerError, openai::kServerError, error.code};
}

QJsonObject errorJson(const Error &error)
{
    const CompletionFailure failure = failureOf(error);
    return {{QStringLiteral("error"),
        QJsonObject {{QStringLiteral("message"), error.message}, {QStringLiteral("type"), failure.type},
            {QStringLiteral("param"), QJsonValue::Null}, {QStringLiteral("code"), failure.code}}}};
}

// The stream is begun with the first piece, so a turn refused or failed before it is an ordinary error answer.
class CompletionStream {
public:
    CompletionStream(QHttpServerResponder &responder, bool includeUsage)
        : m_responder(responder)
        , m_includeUsage(includeUsage)
    {
    }

    bool begun() const { return m_begun; }

    void piece(const Completion &completion, const ChatResponse &piece)
    {
        QJsonObject delta;
        if (!m_begun)
            delta.insert(QStringLiteral("role"), QStringLiteral("assistant"));
        if (!piece.content.isEmpty())
            delta.insert(QStringLiteral("content"), piece.content);
        if (!piece.reasoning.isEmpty())
            delta.insert(QStringLiteral("reasoning_content"), piece.reasoning);
        if (!piece.toolCalls.isEmpty())
            delta.insert(QStringLiteral("tool_calls"), piece.toolCalls);
        if (!piece.finishReason.isEmpty())
            m_finishSent = true;
        // A piece with nothing for the client (the gateway's usage) waits for the end.
        if (delta.isEmpty() && piece.finishReason.isEmpty())
            return;
        send(frame(chunkJson(completion, delta,
            piece.finishReason.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(piece.finishReason),
            m_includeUsage)));
    }

    // The finish reason when the gateway sent none, the usage when asked for, "[DONE]".
    void end(const Completion &completion)
    {
        QByteArray closing;
        if (!m_begun || !m_finishSent) {
            QJsonObject delta;
            if (!m_begun)
                delta.insert(QStringLiteral("role"), QStringLiteral("assistant"));
            closing += frame(chunkJson(completion, delta, completion.finishReason, m_includeUsage));
        }
        if (m_includeUsage) {
            QJsonObject usage = head(completion, QStringLiteral("chat.completion.chunk"));
            usage.insert(QStringLiteral("choices"), QJsonArray());
            usage.insert(QStringLiteral("usage"), usageJson(completion));
            closing += frame(usage);
        }
        closing += doneFrame();
        close(closing);
    }

    // A stream that broke after its first piece ends with the error, as OpenAI's streams do.
    void fail(const Error &error) { close(frame(errorJson(error)) + doneFrame()); }

private:
    void send(const QByteArray &data)
    {
        if (!m_begun) {
            m_responder.writeBeginChunked(eventStreamHeaders(), StatusCode::Ok);
            m_begun = true;
        }
        m_responder.writeChunk(data);
    }

    // The server refuses an empty last chunk, so the closing frames travel with the end of the body.
    void close(const QByteArray &data)
    {
        if (!m_begun) {
            m_responder.writeBeginChunked(eventStreamHeaders(), StatusCode::Ok);
            m_begun = true;
        }
        m_responder.writeEndChunked(data);
    }

    QHttpServerResponder &m_responder;
    bool m_includeUsage = false;
    bool m_begun = false;
    bool m_finishSent = false;
};

QCoro::Task<> answerCompletion(const QHttpServerRequest &request, QHttpServerResponder responder, AuthService &auth,
    ApiKeyService &keys, CompletionService &completions, QTcpSocket *connection)
{
    if (!checkOpenAiMethod(request, Method::Post, responder))
        co_return;
    const Result<ApiCaller> caller = requireApiCaller(request, auth, keys, responder);
    if (!caller)
        co_return;
    const Result<QJsonObject> body = parseJsonBody(request);
    const Result<CompletionRequest> parsed
        = body ? parseCompletionRequest(body.value()) : Result<CompletionRequest>(body.error());
    if (!parsed) {
        writeOpenAiError(responder, StatusCode::BadRequest, parsed.error().message, openai::kInvalidRequest,
            parsed.error().code == u"model_not_found" ? parsed.error().code : QStringLiteral("invalid_request"));
        co_return;
    }
    const std::unique_ptr<RequestAbort> clientGone = abortWhenClientLeaves(connection);

    if (!parsed->stream) {
        const Result<Completion> answered
            = co_await completions.complete(caller->user, caller->keyId, parsed.value(), clientGone.get());
        if (!answered)
            writeJson(responder, failureOf(answered.error()).status, errorJson(answered.error()));
        else
            writeJson(responder, StatusCode::Ok, completionJson(answered.value()));
        co_return;
    }

    CompletionStream stream(responder, parsed->includeUsage);
    const Result<Completion> streamed = co_await completions.stream(
        caller->user, caller->keyId, parsed.value(),
        [&stream](const Completion &completion, const ChatResponse &piece) { stream.piece(completion, piece); },
        clientGone.get());
    if (streamed)
        stream.end(streamed.value());
    else if (stream.begun())
        stream.fail(streamed.error());
    else
        writeJson(responder, failureOf(streamed.error()).status, errorJson(streamed.error()));
}

} // namespace

void registerOpenAiRoutes(RouteTable &routes, AuthService &auth, ApiKeyService &keys, CompletionService &completions)
{
    routes.add(QStringLiteral("/v1/models"),
        [&auth, &keys](const QHttpServerRequest &request, QHttpServerResponder &responder) {
            if (!checkOpenAiMethod(request, Method::Get, responder))
                return;
            if (!requireApiCaller(request, auth, keys, responder))
                return;
            writeJson(responder, StatusCode::Ok, modelList());
        });
    routes.addAsync(QStringLiteral("/v1/chat/completions"),
        [&routes, &auth, &keys, &completions](const QHttpServerRequest &request, QHttpServerResponder responder) {
            return answerCompletion(
                request, std::move(responder), auth, keys, completions, routes.connectionOf(request));
        });
}

} // namespace zinth
