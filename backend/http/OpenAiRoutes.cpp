// Thin handlers in OpenAI's forms: method, key-or-session check, body, one service call, one answer.
#include "http/OpenAiRoutes.h"

#include "http/ClientGone.h"
#include "http/OpenAiConventions.h"
#include "http/ResponsesRoutes.h"
#include "services/ApiKeyService.h"
#include "services/AuthService.h"
#include "services/CompletionService.h"
#include "services/Profiles.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

namespace zinth {

namespace {

// Serves the model list, single models and chat completions to authenticated callers. Each handler
// checks the method, then the caller, and returns as soon as one of these has written a refusal; a
// completion request then has its body parsed and goes to the CompletionService. A plain answer is
// built in one go from the finished Completion. A streamed one goes through CompletionStream,
// which remembers whether the response has begun and which choices have had their role and finish
// reason, and which must be closed exactly once, by end or by fail.
QJsonObject modelJson(const QString &id)
{
    return {{QStringLiteral("id"), id}, {QStringLiteral("object"), QStringLiteral("model")},
        {QStringLiteral("owned_by"), QStringLiteral("zinth")}};
}

// The model profiles in OpenAI's list form; the gateway picks the real model whatever the profile.
QJsonObject modelList()
{
    QJsonArray data;
    for (const QString &id : zinthProfileIds())
        data.append(modelJson(id));
    return {{QStringLiteral("object"), QStringLiteral("list")}, {QStringLiteral("data"), data}};
}

// The total is added up here, so it agrees with the two counts beside it.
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

// The assistant's message of one choice; one that only calls tools has null content, as OpenAI gives it.
QJsonObject messageJson(const ChoiceText &choice)
{
    QJsonObject message {{QStringLiteral("role"), QStringLiteral("assistant")},
        {QStringLiteral("content"),
            choice.content.isEmpty() && !choice.toolCalls.isEmpty() ? QJsonValue(QJsonValue::Null)
                                                                     : QJsonValue(choice.content)}};
    if (!choice.toolCalls.isEmpty())
        message.insert(QStringLiteral("tool_calls"), choice.toolCalls);
    if (!choice.reasoning.isEmpty())
        message.insert(QStringLiteral("reasoning_content"), choice.reasoning);
    return message;
}

// When no reason was given it follows from the content: tool calls mean "tool_calls", otherwise
// "stop".
QString finishOf(const ChoiceText &choice)
{
    if (!choice.finishReason.isEmpty())
        return choice.finishReason;
    return choice.toolCalls.isEmpty() ? QStringLiteral("stop") : QStringLiteral("tool_calls");
}

// The first choice carries the turn's totals (what was booked and bounded); the others are as the gateway
// gave them, each under its own index.
QList<ChoiceText> choicesOf(const Completion &completion)
{
    QList<ChoiceText> choices;
    // The loop runs at least once, so an answer with no choices still yields one entry. Without
    // that, choices[0] below would reach into an empty list.
    for (qsizetype i = 0; i < std::max<qsizetype>(1, completion.choices.size()); ++i)
        choices.append(choiceText(completion.choices.at(i), i));
    // Index and logprobs of the first choice stay as choiceText read them; the four members set
    // here are replaced.
    choices[0].content = completion.content;
    choices[0].reasoning = completion.reasoning;
    choices[0].toolCalls = completion.toolCalls;
    choices[0].finishReason = completion.finishReason;
    return choices;
}

QJsonObject completionJson(const Completion &completion)
{
    QJsonArray choices;
    // Choice by choice, so a completion with three choices gives three entries, while usage is
    // given once for the whole turn.
    for (const ChoiceText &choice : choicesOf(completion))
        choices.append(QJsonObject {{QStringLiteral("index"), choice.index}, {QStringLiteral("message"), messageJson(choice)},
            {QStringLiteral("logprobs"), choice.logprobs}, {QStringLiteral("finish_reason"), finishOf(choice)}});
    QJsonObject answer = head(completion, QStringLiteral("chat.completion"));
    answer.insert(QStringLiteral("choices"), choices);
    answer.insert(QStringLiteral("usage"), usageJson(completion));
    return answer;
}

// Compact JSON holds no raw line breaks, because those inside strings are escaped. The event thus
// fits on one "data:" line, and the blank line after it ends the event.
QByteArray frame(const QJsonObject &event)
{
    return QByteArrayLiteral("data: ") + QJsonDocument(event).toJson(QJsonDocument::Compact)
        + QByteArrayLiteral("\n\n");
}

// The end mark is plain text rather than JSON, so it can't go through frame().
QByteArray doneFrame()
{
    return QByteArrayLiteral("data: [DONE]\n\n");
}

// The stream is begun with the first piece, so a turn refused or failed before it is an ordinary error answer.
class CompletionStream {
public:
    // Keeps a reference to the responder, which has to outlive the stream.
    CompletionStream(QHttpServerResponder &responder, bool includeUsage)
        : m_responder(responder)
        , m_includeUsage(includeUsage)
    {
    }

    // Tells the handler how a failure can still be reported: before the beginning as an ordinary
    // answer with its own status, afterwards just as an event.
    bool begun() const { return m_begun; }

    void piece(const Completion &completion, const ChatResponse &piece)
    {
        QJsonArray choices;
        // One piece may carry several choices; those with something to say share one chunk.
        for (qsizetype i = 0; i < piece.choices.size(); ++i) {
            ChoiceText choice = choiceText(piece.choices.at(i), i);
            if (i == 0) {
                // The first choice's texts as the turn took them (cut at the answer bound).
                choice.content = piece.content;
                choice.reasoning = piece.reasoning;
                choice.toolCalls = piece.toolCalls;
                choice.finishReason = piece.finishReason;
            }
            // An empty delta still goes out when it brings the finish reason. After the role has
            // been sent, a last piece with reason "stop" gives delta {} and finish_reason "stop";
            // with neither, the choice is left out.
            if (const QJsonObject delta = deltaJson(choice); !delta.isEmpty() || !choice.finishReason.isEmpty())
                choices.append(chunkChoice(choice.index, delta, choice.finishReason, choice.logprobs));
        }
        // A piece with nothing for the client (the gateway's usage) waits for the end.
        if (!choices.isEmpty())
            send(completion.requestId, frame(chunkJson(completion, choices)));
    }

    // The finish reason when the gateway sent none, the usage when asked for, "[DONE]".
    void end(const Completion &completion)
    {
        // The closing frames are collected in one buffer because close() ends the body and nothing
        // can follow it.
        QByteArray closing;
        // Set by chunkChoice when a piece already carried the reason for choice 0; sending it
        // again would finish that choice twice.
        if (!m_finished.contains(0)) {
            ChoiceText first;
            // Set before deltaJson runs, so that a turn that streamed nothing still gets its role:
            // the delta is then {"role": "assistant"}. If the role has gone out, the delta is
            // empty.
            first.finishReason = completion.finishReason;
            closing += frame(chunkJson(completion,
                {chunkChoice(0, deltaJson(first), completion.finishReason, QJsonValue(QJsonValue::Null))}));
        }
        if (m_includeUsage) {
            // Built from head() and not chunkJson(), whose "usage" is null. The empty choices
            // array marks a chunk that carries just the totals.
            QJsonObject usage = head(completion, QStringLiteral("chat.completion.chunk"));
            usage.insert(QStringLiteral("choices"), QJsonArray());
            usage.insert(QStringLiteral("usage"), usageJson(completion));
            closing += frame(usage);
        }
        closing += doneFrame();
        close(completion.requestId, closing);
    }

    // A stream that broke after its first piece ends with OpenAI's error event, and no "[DONE]" after it.
    void fail(const OpenAiFailure &failure) { close(failure.requestId, frame(failure.json())); }

private:
    // The role goes with the first delta of each choice.
    QJsonObject deltaJson(const ChoiceText &choice)
    {
        // Building a delta also records the role as sent, so call this once for a delta that will
        // really go out.
        QJsonObject delta;
        if (!choice.content.isEmpty())
            delta.insert(QStringLiteral("content"), choice.content);
        if (!choice.reasoning.isEmpty())
            delta.insert(QStringLiteral("reasoning_content"), choice.reasoning);
        if (!choice.toolCalls.isEmpty())
            delta.insert(QStringLiteral("tool_calls"), choice.toolCalls);
        // A choice with no text and no finish reason leaves the role unsent. piece() drops such a
        // choice, and marking it here would lose the role for good.
        if (!m_roleSent.contains(choice.index) && (!delta.isEmpty() || !choice.finishReason.isEmpty())) {
            delta.insert(QStringLiteral("role"), QStringLiteral("assistant"));
            m_roleSent.insert(choice.index);
        }
        return delta;
    }

    QJsonObject chunkChoice(int index, const QJsonObject &delta, const QString &finishReason, const QJsonValue &logprobs)
    {
        // Remembered so that end() knows whether choice 0 still needs its finish reason.
        if (!finishReason.isEmpty())
            m_finished.insert(index);
        // The finish reason is null until the choice ends, which is how a client tells a running
        // choice from a finished one.
        return {{QStringLiteral("index"), index}, {QStringLiteral("delta"), delta},
            {QStringLiteral("logprobs"), logprobs},
            {QStringLiteral("finish_reason"),
                finishReason.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(finishReason)}};
    }

    // One "chat.completion.chunk"; with include_usage every chunk carries "usage": null.
    QJsonObject chunkJson(const Completion &completion, const QJsonArray &choices) const
    {
        QJsonObject chunk = head(completion, QStringLiteral("chat.completion.chunk"));
        chunk.insert(QStringLiteral("choices"), choices);
        // Left out altogether when usage was not asked for.
        if (m_includeUsage)
            chunk.insert(QStringLiteral("usage"), QJsonValue::Null);
        return chunk;
    }

    void begin(const QString &requestId)
    {
        // Headers and status 200 are written once, with the request id of the first call; later
        // calls change nothing. From here on the status can't be changed, which is why a later
        // failure has to travel as an event.
        if (!m_begun)
            m_responder.writeBeginChunked(openAiStreamHeaders(requestId), StatusCode::Ok);
        m_begun = true;
    }

    void send(const QString &requestId, const QByteArray &data)
    {
        // Beginning here lets piece() write without asking whether it is the first.
        begin(requestId);
        m_responder.writeChunk(data);
    }

    // The server refuses an empty last chunk, so the closing frames travel with the end of the body.
    void close(const QString &requestId, const QByteArray &data)
    {
        // Needed for a turn that ends without having sent a piece: the headers must be out before
        // the body can end.
        begin(requestId);
        m_responder.writeEndChunked(data);
    }

    QHttpServerResponder &m_responder;
    bool m_includeUsage = false;
    bool m_begun = false;
    // Indexes of the choices whose role has been sent, so that two choices streamed side by side
    // each get theirs once.
    QSet<int> m_roleSent;
    // Indexes of the choices whose finish reason has been sent.
    QSet<int> m_finished;
};

// A coroutine, so its parameters matter: the responder is taken by value and lives until the
// answer is written, while the request is a reference and is read before the first co_await. Keep
// new uses of the request above that point. The services are references too and must outlive the
// turn.
QCoro::Task<> answerCompletion(const QHttpServerRequest &request, QHttpServerResponder responder, AuthService &auth,
    ApiKeyService &keys, CompletionService &completions, QTcpSocket *connection)
{
    if (!checkOpenAiMethod(request, Method::Post, responder))
        co_return;
    // Checked before the body is parsed, so a stranger learns nothing about what is wrong with the
    // request.
    const Result<ApiCaller> caller = requireApiCaller(request, auth, keys, responder);
    if (!caller)
        co_return;
    const Result<QJsonObject> body = parseJsonBody(request);
    // A body that is no JSON object and one with wrong members end in the same error path below.
    const Result<CompletionRequest> parsed
        = body ? parseCompletionRequest(body.value()) : Result<CompletionRequest>(body.error());
    if (!parsed) {
        writeOpenAiRefusal(responder, parsed.error());
        co_return;
    }
    // Owned here for the rest of the coroutine, because the service calls below get a bare pointer
    // to it while they are suspended.
    const std::unique_ptr<RequestAbort> clientGone = abortWhenClientLeaves(connection);

    if (!parsed->stream) {
        const Result<Completion> answered
            = co_await completions.complete(caller->user, caller->keyId, parsed.value(), clientGone.get());
        // Nothing has been written yet, so a failure can still have its own status and headers.
        if (!answered)
            writeOpenAiFailure(responder, openAiFailure(answered.error()));
        else
            writeOpenAiJson(responder, StatusCode::Ok, completionJson(answered.value()), answered->requestId);
        co_return;
    }

    // The callback refers to this object. That holds because it lives in the coroutine's frame and
    // the call is awaited before the frame ends.
    CompletionStream stream(responder, parsed->includeUsage);
    const Result<Completion> streamed = co_await completions.stream(
        caller->user, caller->keyId, parsed.value(),
        [&stream](const Completion &completion, const ChatResponse &piece) { stream.piece(completion, piece); },
        clientGone.get());
    // Three endings: success closes with the final frames, a failure after the first piece becomes
    // an error event, and one before it an ordinary error answer.
    if (streamed)
        stream.end(streamed.value());
    else if (stream.begun())
        stream.fail(openAiFailure(streamed.error()));
    else
        writeOpenAiFailure(responder, openAiFailure(streamed.error()));
}

void answerModel(const QString &id, const QHttpServerRequest &request, QHttpServerResponder &responder,
    AuthService &auth, ApiKeyService &keys)
{
    if (!checkOpenAiMethod(request, Method::Get, responder))
        return;
    if (!requireApiCaller(request, auth, keys, responder))
        return;
    // Looked up after the caller check, so which models exist is told to known callers alone. The
    // answer has the same form as an entry of the list.
    if (!isKnownModel(id))
        writeOpenAiFailure(responder, openAiFailure(modelNotFound(id)));
    else
        writeOpenAiJson(responder, StatusCode::Ok, modelJson(id), QString());
}

} // namespace

// The handlers keep references to the services, and the completion handler one to the route table,
// so these must live as long as the routes can be called.
void registerOpenAiRoutes(RouteTable &routes, AuthService &auth, ApiKeyService &keys, CompletionService &completions)
{
    routes.add(QStringLiteral("/v1/models"),
        [&auth, &keys](const QHttpServerRequest &request, QHttpServerResponder &responder) {
            if (!checkOpenAiMethod(request, Method::Get, responder))
                return;
            // The caller's identity isn't needed for the list; the check is there to refuse
            // strangers, and it has then written the answer.
            if (!requireApiCaller(request, auth, keys, responder))
                return;
            writeOpenAiJson(responder, StatusCode::Ok, modelList(), QString());
        });
    routes.addWithArg(QStringLiteral("/v1/models/<arg>"),
        [&auth, &keys](const QString &id, const QHttpServerRequest &request, QHttpServerResponder &responder) {
            answerModel(id, request, responder, auth, keys);
        });
    routes.addAsync(QStringLiteral("/v1/chat/completions"),
        [&routes, &auth, &keys, &completions](const QHttpServerRequest &request, QHttpServerResponder responder) {
            // The connection is looked up now, while the request is at hand, and passed on so that
            // the turn can notice the client leaving. The responder is moved in, so this lambda
            // must not use it afterwards.
            return answerCompletion(
                request, std::move(responder), auth, keys, completions, routes.connectionOf(request));
        });
    registerResponsesRoutes(routes, auth, keys, completions);
}

} // namespace zinth
