// OpenAI chat requests checked member by member, relayed to the gateway under the chat service's reservation
// and settlement, answered as the totals of the turn.
#include "services/CompletionService.h"

#include "gateway/GatewayErrors.h"
#include "services/ChatService.h"
#include "services/Profiles.h"
#include "util/MessageLimits.h"
#include "util/Time.h"
#include "util/Tokens.h"

#include <QDateTime>
#include <QStringList>

namespace zinth {

namespace {

const QString kAuto = QStringLiteral("auto");

Error invalid(const QString &message)
{
    return Error::fromCode(QStringLiteral("invalid_request"), message);
}

// A member that is absent or null is not given.
bool given(const QJsonObject &body, const QString &key)
{
    const QJsonValue value = body.value(key);
    return !value.isUndefined() && !value.isNull();
}

// The content of one message as one text: a text, or the texts of its parts one per line. `optional` lets an
// assistant's message that only calls tools go without one.
Result<QString> contentText(const QJsonValue &content, const QString &where, bool optional)
{
    if (content.isString())
        return content.toString();
    if ((content.isNull() || content.isUndefined()) && optional)
        return QString();
    if (!content.isArray())
        return invalid(where + QStringLiteral(".content must be a string or an array of parts"));
    QStringList texts;
    const QJsonArray parts = content.toArray();
    for (qsizetype i = 0; i < parts.size(); ++i) {
        const QJsonObject part = parts.at(i).toObject();
        const QString partWhere = where + QStringLiteral(".content[%1]").arg(i);
        if (part.value(QStringLiteral("type")).toString() != u"text")
            return invalid(partWhere + QStringLiteral(": only parts of type 'text' are supported"));
        if (!part.value(QStringLiteral("text")).isString())
            return invalid(partWhere + QStringLiteral(".text must be a string"));
        texts.append(part.value(QStringLiteral("text")).toString());
    }
    return texts.join(QLatin1Char('\n'));
}

// One message as the gateway gets it: role, content as text, and the members of tool use.
Result<QJsonObject> normalisedMessage(const QJsonValue &value, qsizetype index)
{
    static const QStringList roles {QStringLiteral("system"), QStringLiteral("developer"), QStringLiteral("user"),
        QStringLiteral("assistant"), QStringLiteral("tool")};
    const QString where = QStringLiteral("messages[%1]").arg(index);
    if (!value.isObject())
        return invalid(where + QStringLiteral(" must be an object"));
    const QJsonObject message = value.toObject();
    const QString role = message.value(QStringLiteral("role")).toString();
    if (!roles.contains(role))
        return invalid(where + QStringLiteral(".role must be one of ") + roles.join(QStringLiteral(", ")));
    const QJsonValue toolCalls = message.value(QStringLiteral("tool_calls"));
    if (!toolCalls.isUndefined() && !toolCalls.isNull() && (role != u"assistant" || !toolCalls.isArray()))
        return invalid(where + QStringLiteral(".tool_calls must be an array on an assistant message"));
    const Result<QString> content
        = contentText(message.value(QStringLiteral("content")), where, role == u"assistant" && toolCalls.isArray());
    if (!content)
        return content.error();

    QJsonObject normalised {{QStringLiteral("role"), role}, {QStringLiteral("content"), content.value()}};
    if (toolCalls.isArray())
        normalised.insert(QStringLiteral("tool_calls"), toolCalls);
    for (const QString &key : {QStringLiteral("name"), QStringLiteral("tool_call_id")}) {
        const QJsonValue member = message.value(key);
        if (member.isString())
            normalised.insert(key, member);
        else if (!member.isUndefined() && !member.isNull())
            return invalid(where + QStringLiteral(".") + key + QStringLiteral(" must be a string"));
    }
    if (role == u"tool" && !normalised.contains(QStringLiteral("tool_call_id")))
        return invalid(where + QStringLiteral(".tool_call_id is required on a tool message"));
    return normalised;
}

} // namespace

Result<CompletionRequest> parseCompletionRequest(const QJsonObject &body)
{
    CompletionRequest request;
    const QJsonValue model = body.value(QStringLiteral("model"));
    if (!model.isString() || model.toString().isEmpty())
        return invalid(QStringLiteral("'model' must be a non-empty string"));
    request.model = model.toString();
    if (request.model != kAuto && !zinthProfileIds().contains(request.model))
        return Error::fromCode(QStringLiteral("model_not_found"),
            QStringLiteral("The model '%1' does not exist; GET /v1/models lists the models").arg(request.model));

    const QJsonValue messages = body.value(QStringLiteral("messages"));
    if (!messages.isArray() || messages.toArray().isEmpty())
        return invalid(QStringLiteral("'messages' must be a non-empty array"));
    const QJsonArray list = messages.toArray();
    for (qsizetype i = 0; i < list.size(); ++i) {
        Result<QJsonObject> message = normalisedMessage(list.at(i), i);
        if (!message)
            return message.error();
        request.messages.append(message.value());
    }

    if (given(body, QStringLiteral("temperature"))) {
        const QJsonValue temperature = body.value(QStringLiteral("temperature"));
        if (!temperature.isDouble() || temperature.toDouble() < 0 || temperature.toDouble() > 2)
            return invalid(QStringLiteral("'temperature' must be a number from 0 to 2"));
        request.temperature = temperature.toDouble();
    }
    if (given(body, QStringLiteral("max_tokens"))) {
        const QJsonValue maxTokens = body.value(QStringLiteral("max_tokens"));
        const double number = maxTokens.toDouble();
        if (!maxTokens.isDouble() || number < 1 || number > 1e9 || number != double(qint64(number)))
            return invalid(QStringLiteral("'max_tokens' must be a positive integer"));
        request.maxTokens = int(number);
    }
    if (given(body, QStringLiteral("stream"))) {
        if (!body.value(QStringLiteral("stream")).isBool())
            return invalid(QStringLiteral("'stream' must be a boolean"));
        request.stream = body.value(QStringLiteral("stream")).toBool();
    }
    if (given(body, QStringLiteral("stream_options"))) {
        const QJsonValue options = body.value(QStringLiteral("stream_options"));
        const QJsonValue includeUsage = options.toObject().value(QStringLiteral("include_usage"));
        if (!options.isObject() || (!includeUsage.isUndefined() && !includeUsage.isNull() && !includeUsage.isBool()))
            return invalid(QStringLiteral("'stream_options' must be an object with a boolean 'include_usage'"));
        request.includeUsage = includeUsage.toBool();
    }
    if (given(body, QStringLiteral("tools"))) {
        const QJsonValue tools = body.value(QStringLiteral("tools"));
        bool objects = tools.isArray();
        for (const QJsonValue &tool : tools.toArray())
            objects = objects && tool.isObject();
        if (!objects)
            return invalid(QStringLiteral("'tools' must be an array of objects"));
        request.tools = tools.toArray();
    }
    if (given(body, QStringLiteral("tool_choice"))) {
        const QJsonValue choice = body.value(QStringLiteral("tool_choice"));
        if (!choice.isString() && !choice.isObject())
            return invalid(QStringLiteral("'tool_choice' must be a string or an object"));
        request.toolChoice = choice;
    }
    return request;
}

struct CompletionService::Turn {
    ChatService::Booking booking;
    ChatRequest request;
    Completion completion;
};

CompletionService::CompletionService(ChatService &chat)
    : m_chat(chat)
{
}

Result<CompletionService::Turn> CompletionService::begin(
    const User &user, const QString &apiKeyId, const CompletionRequest &request)
{
    const qint64 prompt = qint64(estimateTokensForMessages(request.messages)) + estimateTokensForTools(request.tools);
    Result<ChatService::Booking> booked = m_chat.reserveTurn(user, prompt, request.maxTokens, apiKeyId);
    if (!booked) {
        Error refused = booked.error();
        const QString resetAt = refused.details.value(QStringLiteral("resetAt")).toString();
        if (!resetAt.isEmpty())
            refused.message += QStringLiteral(". It renews at %1.").arg(resetAt);
        return refused;
    }

    Turn turn;
    turn.booking = booked.value();
    turn.request.model = m_chat.resolveModel(request.model, user.id).value();
    turn.request.messages = request.messages;
    turn.request.temperature = request.temperature;
    turn.request.maxTokens = turn.booking.maxTokens;
    turn.request.stream = request.stream;
    turn.request.tools = request.tools;
    turn.request.toolChoice = request.toolChoice;
    turn.request.userId = user.id;
    turn.completion.id = QStringLiteral("chatcmpl-") + QString(turn.booking.requestId).remove(QLatin1Char('-'));
    turn.completion.created = QDateTime::currentSecsSinceEpoch();
    turn.completion.model = request.model;
    return turn;
}

Error CompletionService::fail(
    const Turn &turn, const ChatResponse &used, const Error &error, bool delivered, RequestAbort *abort, int latencyMs)
{
    if (abort && abort->isTriggered())
        // The gateway was asked and has read the prompt: what it used is booked.
        m_chat.settleTurn(turn.booking, used, QStringLiteral("cancelled"), latencyMs);
    else if (delivered)
        // The client has part of an answer: that part is booked.
        m_chat.settleTurn(turn.booking, used, QStringLiteral("error"), latencyMs);
    else
        m_chat.releaseTurn(turn.booking);
    return Error::fromCode(QStringLiteral("gateway_error"), QStringLiteral("The model gateway could not answer"),
        {{QStringLiteral("cause"), error.code}});
}

namespace {

qint64 nowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

// The answer's totals and the counts that were booked for it.
void finish(Completion &completion, const ChatResponse &answer, const BookedTokens &booked)
{
    completion.content = answer.content;
    completion.reasoning = answer.reasoning;
    completion.toolCalls = answer.toolCalls;
    completion.finishReason = !answer.finishReason.isEmpty() ? answer.finishReason
        : answer.toolCalls.isEmpty()                          ? QStringLiteral("stop")
                                                              : QStringLiteral("tool_calls");
    completion.promptTokens = booked.input;
    completion.completionTokens = booked.output;
}

} // namespace

QCoro::Task<Result<Completion>> CompletionService::complete(
    User user, QString apiKeyId, CompletionRequest request, RequestAbort *abort)
{
    Result<Turn> begun = begin(user, apiKeyId, request);
    if (!begun)
        co_return begun.error();
    Turn turn = std::move(begun).value();

    const qint64 started = nowMs();
    const Result<ChatResponse> answered = co_await m_chat.gateway().chat(turn.request, abort);
    const int latencyMs = int(nowMs() - started);
    if (!answered)
        co_return fail(turn, ChatResponse {}, answered.error(), false, abort, latencyMs);

    const BookedTokens booked = m_chat.settleTurn(turn.booking, answered.value(), QStringLiteral("ok"), latencyMs);
    finish(turn.completion, answered.value(), booked);
    co_return turn.completion;
}

QCoro::Task<Result<Completion>> CompletionService::stream(User user, QString apiKeyId, CompletionRequest request,
    std::function<void(const Completion &, const ChatResponse &)> onPiece, RequestAbort *abort)
{
    Result<Turn> begun = begin(user, apiKeyId, request);
    if (!begun)
        co_return begun.error();
    Turn turn = std::move(begun).value();

    // Running totals, added up as the chat's streamed turn does.
    ChatResponse running;
    bool delivered = false;
    // Past maxAnswerBytes the answer is cut and the stream stopped.
    AnswerBound bound;
    const qint64 started = nowMs();
    const Result<void> streamed = co_await m_chat.gateway().chatStream(
        turn.request,
        [&](ChatResponse piece) {
            bound.fit(piece.reasoning, piece.content);
            running.content += piece.content;
            running.reasoning += piece.reasoning;
            if (!piece.toolCalls.isEmpty())
                running.toolCalls.append(piece.toolCalls);
            if (piece.promptTokens > 0)
                running.promptTokens = piece.promptTokens;
            if (piece.completionTokens > 0)
                running.completionTokens = piece.completionTokens;
            running.estimated = piece.estimated;
            if (!piece.finishReason.isEmpty())
                running.finishReason = piece.finishReason;
            if (!piece.model.isEmpty())
                running.model = piece.model;
            if (!piece.provider.isEmpty())
                running.provider = piece.provider;
            delivered = delivered || !piece.content.isEmpty() || !piece.reasoning.isEmpty()
                || !piece.toolCalls.isEmpty();
            onPiece(turn.completion, piece);
            return !bound.reached();
        },
        abort);
    const int latencyMs = int(nowMs() - started);
    if (bound.reached()) {
        m_chat.settleTurn(turn.booking, running, QStringLiteral("error"), latencyMs);
        co_return answerTooLargeError();
    }
    if (!streamed)
        co_return fail(turn, running, streamed.error(), delivered, abort, latencyMs);

    const BookedTokens booked = m_chat.settleTurn(turn.booking, running, QStringLiteral("ok"), latencyMs);
    finish(turn.completion, running, booked);
    co_return turn.completion;
}

} // namespace zinth
