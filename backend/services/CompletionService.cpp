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
#include <QJsonDocument>
#include <QStringList>

#include <algorithm>
#include <limits>

namespace zinth {

namespace {

// Accepted by isKnownModel beside the profile ids. A completion answers with this name as
// requested, while the gateway gets what resolveModel makes of it.
const QString kAuto = QStringLiteral("auto");

// Without a `param` the details stay an empty object, so a client doesn't see a "param" key
// holding an empty string.
Error invalid(const QString &message, const QString &param = {})
{
    return Error::fromCode(QStringLiteral("invalid_request"), message,
        param.isEmpty() ? QJsonObject() : QJsonObject {{QStringLiteral("param"), param}});
}

bool isNumberFrom(const QJsonValue &value, double low, double high)
{
    return value.isDouble() && value.toDouble() >= low && value.toDouble() <= high;
}

// The range test has to come before the cast: converting a double beyond qint64's range is
// undefined in C++. Callers must therefore pass bounds that fit a qint64, as "seed" does with
// 9.2e18 against a limit of about 9.22e18. The fraction shows in the round trip: 1.5 becomes 1 and
// differs, while 2.0 becomes 2 and passes.
bool isWholeFrom(const QJsonValue &value, double low, double high)
{
    return isNumberFrom(value, low, high) && value.toDouble() == double(qint64(value.toDouble()));
}

bool isStop(const QJsonValue &value)
{
    if (value.isString())
        return true;
    if (!value.isArray() || value.toArray().size() > 4)
        return false;
    const QJsonArray texts = value.toArray();
    // An empty array passes too, since all_of holds for an empty range.
    return std::all_of(texts.begin(), texts.end(), [](const QJsonValue &text) { return text.isString(); });
}

bool isLogitBias(const QJsonValue &value)
{
    if (!value.isObject())
        return false;
    const QJsonObject bias = value.toObject();
    // Looks at the weights and leaves the keys unchecked; an empty object passes.
    return std::all_of(bias.begin(), bias.end(), [](const QJsonValue &weight) { return isNumberFrom(weight, -100, 100); });
}

// OpenAI's three forms; a JSON schema comes with its name and the schema as an object when given.
bool isResponseFormat(const QJsonValue &value)
{
    // toObject() gives an empty object for other kinds of value, so `type` can be read before
    // isObject() is tested.
    const QJsonObject format = value.toObject();
    const QString type = format.value(QStringLiteral("type")).toString();
    if (!value.isObject() || (type != u"text" && type != u"json_object" && type != u"json_schema"))
        return false;
    if (type != u"json_schema")
        return true;
    // A missing "json_schema" reads as an empty object and fails on its name. A "schema" of null
    // is refused as well, as it is neither undefined nor an object.
    const QJsonObject schema = format.value(QStringLiteral("json_schema")).toObject();
    const QJsonValue body = schema.value(QStringLiteral("schema"));
    return schema.value(QStringLiteral("name")).isString() && (body.isUndefined() || body.isObject());
}

// The members passed on to the gateway as given, each with its check and what the check wants.
struct PassedMember {
    // Serves as the key looked up in the request, the key in `options` and the "param" of a
    // refusal.
    const char *name;
    // A plain function pointer, so a lambda in the table can't capture anything.
    bool (*valid)(const QJsonValue &);
    // Completes the sentence "'top_p' must be ...", so it has to read on from there.
    const char *wanted;
};

// parseCompletionRequest walks this table, so a new row is enough to have a further member checked
// and passed on. A null member counts as not given and doesn't reach its check. The bounds of "n"
// matter beyond the check: begin() reads it back from the options to size the reservation.
const PassedMember passedMembers[] = {
    {"top_p", [](const QJsonValue &v) { return isNumberFrom(v, 0, 1); }, "a number from 0 to 1"},
    {"presence_penalty", [](const QJsonValue &v) { return isNumberFrom(v, -2, 2); }, "a number from -2 to 2"},
    {"frequency_penalty", [](const QJsonValue &v) { return isNumberFrom(v, -2, 2); }, "a number from -2 to 2"},
    {"seed", [](const QJsonValue &v) { return isWholeFrom(v, -9.2e18, 9.2e18); }, "an integer"},
    {"user", [](const QJsonValue &v) { return v.isString(); }, "a string"},
    {"stop", isStop, "a string or an array of up to 4 strings"},
    {"logit_bias", isLogitBias, "an object of numbers from -100 to 100"},
    {"logprobs", [](const QJsonValue &v) { return v.isBool(); }, "a boolean"},
    {"top_logprobs", [](const QJsonValue &v) { return isWholeFrom(v, 0, 20); }, "an integer from 0 to 20"},
    {"response_format", isResponseFormat,
        "an object of type 'text', 'json_object' or 'json_schema' (with 'json_schema.name')"},
    {"parallel_tool_calls", [](const QJsonValue &v) { return v.isBool(); }, "a boolean"},
    {"n", [](const QJsonValue &v) { return isWholeFrom(v, 1, 128); }, "an integer from 1 to 128"},
};

// A cap of the answer's length: a positive whole number.
Result<int> answerCap(const QJsonValue &value, const QString &name)
{
    // The upper bound of 1e9 keeps the cast below within a 32-bit int.
    if (!isWholeFrom(value, 1, 1e9))
        return invalid(QStringLiteral("'%1' must be a positive integer").arg(name), name);
    return int(value.toDouble());
}

// A member that is absent or null is not given.
bool given(const QJsonObject &body, const QString &key)
{
    // value() gives Undefined for a missing key, so absent and null are two separate tests.
    const QJsonValue value = body.value(key);
    return !value.isUndefined() && !value.isNull();
}

// The content of one message as one text: a text, or the texts of its parts one per line. `optional` lets an
// assistant's message that only calls tools go without one.
Result<QString> contentText(const QJsonValue &content, const QString &where, bool optional)
{
    if (content.isString())
        return content.toString();
    // Gives an empty text, so the normalised message still has a string as its content.
    if ((content.isNull() || content.isUndefined()) && optional)
        return QString();
    if (!content.isArray())
        return invalid(where + QStringLiteral(".content must be a string or an array of parts"), where + QStringLiteral(".content"));
    QStringList texts;
    const QJsonArray parts = content.toArray();
    // The first bad part ends the loop and is named by its place, for example
    // "messages[2].content[0]". A part that isn't an object reads as an empty one and is refused
    // for its type.
    for (qsizetype i = 0; i < parts.size(); ++i) {
        const QJsonObject part = parts.at(i).toObject();
        const QString partWhere = where + QStringLiteral(".content[%1]").arg(i);
        if (part.value(QStringLiteral("type")).toString() != u"text")
            return invalid(partWhere + QStringLiteral(": only parts of type 'text' are supported"), partWhere);
        if (!part.value(QStringLiteral("text")).isString())
            return invalid(partWhere + QStringLiteral(".text must be a string"), partWhere + QStringLiteral(".text"));
        texts.append(part.value(QStringLiteral("text")).toString());
    }
    // Parts "a" and "b" become "a\nb"; an empty array of parts gives an empty text.
    return texts.join(QLatin1Char('\n'));
}

// One message as the gateway gets it: role, content as text, and the members of tool use.
Result<QJsonObject> normalisedMessage(const QJsonValue &value, qsizetype index)
{
    // Doubles as the list shown in the refusal. The comparison is case-sensitive, so "User" is
    // refused.
    static const QStringList roles {QStringLiteral("system"), QStringLiteral("developer"), QStringLiteral("user"),
        QStringLiteral("assistant"), QStringLiteral("tool")};
    const QString where = QStringLiteral("messages[%1]").arg(index);
    if (!value.isObject())
        return invalid(where + QStringLiteral(" must be an object"), where);
    const QJsonObject message = value.toObject();
    const QString role = message.value(QStringLiteral("role")).toString();
    if (!roles.contains(role))
        return invalid(where + QStringLiteral(".role must be one of ") + roles.join(QStringLiteral(", ")), where + QStringLiteral(".role"));
    const QJsonValue toolCalls = message.value(QStringLiteral("tool_calls"));
    // A null "tool_calls" counts as absent for each role. An array is accepted on an assistant
    // message alone, which lets the code below rely on isArray() without asking for the role
    // again.
    if (!toolCalls.isUndefined() && !toolCalls.isNull() && (role != u"assistant" || !toolCalls.isArray()))
        return invalid(where + QStringLiteral(".tool_calls must be an array on an assistant message"), where + QStringLiteral(".tool_calls"));
    const Result<QString> content
        = contentText(message.value(QStringLiteral("content")), where, role == u"assistant" && toolCalls.isArray());
    if (!content)
        return content.error();

    // Built anew instead of copied, so members of the message that aren't picked up here don't
    // reach the gateway. The content of a tool-calling assistant message that was null goes on as
    // "".
    QJsonObject normalised {{QStringLiteral("role"), role}, {QStringLiteral("content"), content.value()}};
    if (toolCalls.isArray())
        normalised.insert(QStringLiteral("tool_calls"), toolCalls);
    // A null member is dropped like an absent one, while another type is refused instead of being
    // left out silently.
    for (const QString &key : {QStringLiteral("name"), QStringLiteral("tool_call_id")}) {
        const QJsonValue member = message.value(key);
        if (member.isString())
            normalised.insert(key, member);
        else if (!member.isUndefined() && !member.isNull())
            return invalid(where + QStringLiteral(".") + key + QStringLiteral(" must be a string"), where + QStringLiteral(".") + key);
    }
    // Asks the normalised message, not the received one, so a "tool_call_id" of null counts as
    // missing. It must stay after the loop that copies the member.
    if (role == u"tool" && !normalised.contains(QStringLiteral("tool_call_id")))
        return invalid(where + QStringLiteral(".tool_call_id is required on a tool message"), where + QStringLiteral(".tool_call_id"));
    return normalised;
}

} // namespace

bool isKnownModel(const QString &model)
{
    // The profile ids are asked for on each call, and the match is exact.
    return model == kAuto || zinthProfileIds().contains(model);
}

Error modelNotFound(const QString &model)
{
    return Error::fromCode(QStringLiteral("model_not_found"),
        QStringLiteral("The model '%1' does not exist; GET /v1/models lists the models").arg(model),
        {{QStringLiteral("param"), QStringLiteral("model")}});
}

// Reads whole and streamed choices alike, and "delta" wins if both are there. Missing members give
// empty values instead of an error, so a piece that carries nothing but a finish reason reads as
// empty texts.
ChoiceText choiceText(const QJsonValue &choice, qsizetype position)
{
    const QJsonObject given = choice.toObject();
    const QJsonObject message = given.contains(QStringLiteral("delta"))
        ? given.value(QStringLiteral("delta")).toObject()
        : given.value(QStringLiteral("message")).toObject();
    ChoiceText text;
    // The place in the array stands in when the choice has no usable "index".
    text.index = given.value(QStringLiteral("index")).toInt(int(position));
    text.content = message.value(QStringLiteral("content")).toString();
    text.reasoning = message.value(QStringLiteral("reasoning")).toString();
    // The reasoning may come under either of two names; the second is read when the first is
    // missing, empty or not a string.
    if (text.reasoning.isEmpty())
        text.reasoning = message.value(QStringLiteral("reasoning_content")).toString();
    text.toolCalls = message.value(QStringLiteral("tool_calls")).toArray();
    text.finishReason = given.value(QStringLiteral("finish_reason")).toString();
    text.logprobs = given.value(QStringLiteral("logprobs"));
    // Null can be written into a JSON object, whereas inserting Undefined into a QJsonObject
    // removes the key.
    if (text.logprobs.isUndefined())
        text.logprobs = QJsonValue::Null;
    return text;
}

// Stops at the first member at fault, so the order of the checks decides which one the client
// hears about: model and messages first, then the optional members. Nothing is reserved or sent
// here; a request that comes back has its ranges and types checked, and begin() relies on that.
Result<CompletionRequest> parseCompletionRequest(const QJsonObject &body)
{
    CompletionRequest request;
    const QJsonValue model = body.value(QStringLiteral("model"));
    if (!model.isString() || model.toString().isEmpty())
        return invalid(QStringLiteral("'model' must be a non-empty string"), QStringLiteral("model"));
    request.model = model.toString();
    if (!isKnownModel(request.model))
        return modelNotFound(request.model);

    const QJsonValue messages = body.value(QStringLiteral("messages"));
    if (!messages.isArray() || messages.toArray().isEmpty())
        return invalid(QStringLiteral("'messages' must be a non-empty array"), QStringLiteral("messages"));
    const QJsonArray list = messages.toArray();
    // Order is kept, and the index goes along so that a refusal can name the message.
    for (qsizetype i = 0; i < list.size(); ++i) {
        Result<QJsonObject> message = normalisedMessage(list.at(i), i);
        if (!message)
            return message.error();
        request.messages.append(message.value());
    }

    if (given(body, QStringLiteral("temperature"))) {
        const QJsonValue temperature = body.value(QStringLiteral("temperature"));
        if (!isNumberFrom(temperature, 0, 2))
            return invalid(QStringLiteral("'temperature' must be a number from 0 to 2"), QStringLiteral("temperature"));
        request.temperature = temperature.toDouble();
    }
    // The order of the two names is what lets the later one overwrite the earlier. Both are still
    // checked: a "max_tokens" of 0 is refused even beside a valid "max_completion_tokens".
    for (const QString &name : {QStringLiteral("max_tokens"), QStringLiteral("max_completion_tokens")}) {
        if (!given(body, name))
            continue;
        const Result<int> cap = answerCap(body.value(name), name);
        if (!cap)
            return cap.error();
        // The newer name wins when both are given.
        request.maxTokens = cap.value();
        request.capAsCompletionTokens = name == u"max_completion_tokens";
    }
    for (const PassedMember &member : passedMembers) {
        const QString name = QString::fromLatin1(member.name);
        if (!given(body, name))
            continue;
        // The value goes into the options unchanged, so the check is the one thing between the
        // client's member and the gateway request.
        if (!member.valid(body.value(name)))
            return invalid(QStringLiteral("'%1' must be %2").arg(name, QLatin1String(member.wanted)), name);
        request.options.insert(name, body.value(name));
    }
    if (given(body, QStringLiteral("stream"))) {
        if (!body.value(QStringLiteral("stream")).isBool())
            return invalid(QStringLiteral("'stream' must be a boolean"), QStringLiteral("stream"));
        request.stream = body.value(QStringLiteral("stream")).toBool();
    }
    if (given(body, QStringLiteral("stream_options"))) {
        const QJsonValue options = body.value(QStringLiteral("stream_options"));
        // Read before the type of `options` is tested; toObject() makes that an empty object if it
        // is something else.
        const QJsonValue includeUsage = options.toObject().value(QStringLiteral("include_usage"));
        if (!options.isObject() || (!includeUsage.isUndefined() && !includeUsage.isNull() && !includeUsage.isBool()))
            return invalid(QStringLiteral("'stream_options' must be an object with a boolean 'include_usage'"),
                QStringLiteral("stream_options"));
        // toBool() gives false for a missing or null "include_usage".
        request.includeUsage = includeUsage.toBool();
    }
    if (given(body, QStringLiteral("tools"))) {
        const QJsonValue tools = body.value(QStringLiteral("tools"));
        // Starts false when "tools" isn't an array. toArray() is empty then, the loop doesn't run
        // and the refusal follows. An empty array stays true and is accepted.
        bool objects = tools.isArray();
        for (const QJsonValue &tool : tools.toArray())
            objects = objects && tool.isObject();
        if (!objects)
            return invalid(QStringLiteral("'tools' must be an array of objects"), QStringLiteral("tools"));
        request.tools = tools.toArray();
    }
    if (given(body, QStringLiteral("tool_choice"))) {
        const QJsonValue choice = body.value(QStringLiteral("tool_choice"));
        // Just the kind of value is checked; which string or object it is goes on to the gateway
        // as sent.
        if (!choice.isString() && !choice.isObject())
            return invalid(QStringLiteral("'tool_choice' must be a string or an object"), QStringLiteral("tool_choice"));
        request.toolChoice = choice;
    }
    return request;
}

// What one request carries from its reservation to its end. Once begin() has returned a turn, its
// booking must be closed exactly once, by settleTurn or releaseTurn; each path through complete()
// and stream() does so, directly or through fail().
struct CompletionService::Turn {
    ChatService::Booking booking;
    ChatRequest request;
    Completion completion;
};

CompletionService::CompletionService(ChatService &chat)
    : m_chat(chat)
{
}

// Reserves first and builds the gateway request afterwards, since the cap sent depends on what the
// booking granted. A refused reservation returns before there is a turn to settle.
Result<CompletionService::Turn> CompletionService::begin(
    const User &user, const QString &apiKeyId, const CompletionRequest &request)
{
    // Tool definitions count as prompt too. The sum is made in 64 bits.
    const qint64 prompt = qint64(estimateTokensForMessages(request.messages)) + estimateTokensForTools(request.tools);
    // Several choices share one reservation: room for each of them is asked, and each gets its part.
    const int choices = std::max(1, request.options.value(QStringLiteral("n")).toInt(1));
    // 64 bits are needed: a cap of 1e9 with 128 choices is 1.28e11, far beyond an int. The result
    // is then held to the largest int for reserveTurn. Without a cap the product is 0.
    const qint64 asked = qint64(request.maxTokens) * choices;
    Result<ChatService::Booking> booked
        = m_chat.reserveTurn(user, prompt, int(std::min<qint64>(asked, std::numeric_limits<int>::max())), apiKeyId);
    if (!booked) {
        Error refused = booked.error();
        // Taken from the details so that the message alone tells the client when to come back; a
        // refusal without the time keeps its message as it is.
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
    // Divides what was granted, not what was asked. With a cap of 1000 and 3 choices, 3000 is
    // asked; if the booking grants 2000, each choice gets 2000 / 3 = 666. The lower bound of 1
    // matters when fewer tokens are granted than there are choices, where the division gives 0.
    turn.request.maxTokens = std::max(1, turn.booking.maxTokens / choices);
    turn.request.capAsCompletionTokens = request.capAsCompletionTokens;
    turn.request.options = request.options;
    // The tool's own client retries what the gateway asks to be retried; retrying here too would multiply.
    turn.request.retryAnswers = false;
    turn.request.stream = request.stream;
    turn.request.tools = request.tools;
    turn.request.toolChoice = request.toolChoice;
    turn.request.userId = user.id;
    // remove() changes the string in place, so it works on a copy and the booking keeps its
    // hyphens.
    turn.completion.id = QStringLiteral("chatcmpl-") + QString(turn.booking.requestId).remove(QLatin1Char('-'));
    turn.completion.requestId = turn.booking.requestId;
    turn.completion.created = QDateTime::currentSecsSinceEpoch();
    // The name from the request, not the resolved one: a client that asked for "auto" reads "auto"
    // back.
    turn.completion.model = request.model;
    return turn;
}

// Closes the booking and turns the gateway's error into the one the client sees. An abort is asked
// about first, so a cancelled turn is booked as "cancelled" even if part of the answer was
// delivered. The reservation is given back in full just when neither holds. Callers must not
// settle the turn themselves before or after.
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
    // The whole failure goes to the log, as for a chat turn; the client gets the gateway's status and error
    // object (already redacted), never its body.
    presentedGatewayError(error);
    // A copy, since `error` is const. The two inserts come last, so they replace entries of the
    // same name in the gateway's details. Each failure gets the same outer code, and "cause" keeps
    // the gateway's own.
    QJsonObject details = error.details;
    details.remove(QStringLiteral("body"));
    details.insert(QStringLiteral("cause"), error.code);
    details.insert(QStringLiteral("request_id"), turn.booking.requestId);
    return Error::fromCode(QStringLiteral("gateway_error"), QStringLiteral("The model gateway could not answer"), details);
}

namespace {

qint64 nowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

// The answer's totals and the counts that were booked for it.
void finish(Completion &completion, const ChatResponse &answer, const BookedTokens &booked)
{
    completion.choices = answer.choices;
    completion.content = answer.content;
    completion.reasoning = answer.reasoning;
    completion.toolCalls = answer.toolCalls;
    // A reason given by the gateway stands. Without one it is derived: "tool_calls" if the answer
    // calls tools, else "stop".
    completion.finishReason = !answer.finishReason.isEmpty() ? answer.finishReason
        : answer.toolCalls.isEmpty()                          ? QStringLiteral("stop")
                                                              : QStringLiteral("tool_calls");
    completion.promptTokens = booked.input;
    completion.completionTokens = booked.output;
}

// What an answer of several choices is estimated by when the gateway gave no counts: every choice's texts.
ChatResponse everyChoice(ChatResponse answer, const QString &otherChoices)
{
    // `answer` is a copy, so the caller's answer keeps the first choice's text alone and the
    // client isn't sent the joined one.
    answer.content += otherChoices;
    return answer;
}

QString otherChoicesText(const QJsonArray &choices)
{
    QString text;
    // Starts at 1 because the first choice's texts are already in the answer's own content and
    // reasoning. With one choice or none the result is empty.
    for (qsizetype i = 1; i < choices.size(); ++i) {
        const ChoiceText choice = choiceText(choices.at(i), i);
        text += choice.content + choice.reasoning;
        // Tool calls have no plain text, so their compact JSON stands for them in the estimate.
        if (!choice.toolCalls.isEmpty())
            text += QString::fromUtf8(QJsonDocument(choice.toolCalls).toJson(QJsonDocument::Compact));
    }
    return text;
}

} // namespace

// The parameters are taken by value because a coroutine can outlive the caller's temporaries;
// references could dangle after the first suspension. `abort` is a plain pointer, so its object
// must live until the task is done.
QCoro::Task<Result<Completion>> CompletionService::complete(
    User user, QString apiKeyId, CompletionRequest request, RequestAbort *abort)
{
    Result<Turn> begun = begin(user, apiKeyId, request);
    if (!begun)
        co_return begun.error();
    Turn turn = std::move(begun).value();

    // Taken after the reservation, so the latency covers the gateway call alone.
    const qint64 started = nowMs();
    const Result<ChatResponse> answered = co_await m_chat.gateway().chat(turn.request, abort);
    const int latencyMs = int(nowMs() - started);
    // No part of an answer exists here, so `used` is empty and `delivered` false: the reservation
    // is released unless the turn was aborted.
    if (!answered)
        co_return fail(turn, ChatResponse {}, answered.error(), false, abort, latencyMs);

    // Settled with the texts of all choices, while finish() below gets the answer as it came.
    // Settling comes first because finish() reports the counts it returns.
    const BookedTokens booked = m_chat.settleTurn(turn.booking,
        everyChoice(answered.value(), otherChoicesText(answered->choices)), QStringLiteral("ok"), latencyMs);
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
    // The texts of every choice but the first, for the estimate when the gateway gives no counts.
    QString otherChoices;
    // Decides in fail() whether a broken stream is booked or released.
    bool delivered = false;
    // Past maxAnswerBytes the answer is cut and the stream stopped.
    AnswerBound bound;
    const qint64 started = nowMs();
    // The callback captures locals by reference. They live in the coroutine's frame, which stays
    // in place while this await is suspended.
    const Result<void> streamed = co_await m_chat.gateway().chatStream(
        turn.request,
        [&](ChatResponse piece) {
            // Must run before the texts are added and handed on, so the totals that get booked and
            // the pieces the client gets hold the same text.
            bound.fit(piece.reasoning, piece.content);
            running.content += piece.content;
            running.reasoning += piece.reasoning;
            if (!piece.toolCalls.isEmpty())
                running.toolCalls.append(piece.toolCalls);
            // Counts replace the earlier ones and aren't summed, and a 0 leaves them alone: pieces
            // with 0, 40 and 0 end at 40.
            if (piece.promptTokens > 0)
                running.promptTokens = piece.promptTokens;
            if (piece.completionTokens > 0)
                running.completionTokens = piece.completionTokens;
            running.estimated = piece.estimated;
            // Like the model and provider below, the last non-empty value stays.
            if (!piece.finishReason.isEmpty())
                running.finishReason = piece.finishReason;
            if (!piece.model.isEmpty())
                running.model = piece.model;
            if (!piece.provider.isEmpty())
                running.provider = piece.provider;
            otherChoices += otherChoicesText(piece.choices);
            // Once true it stays true. A piece with nothing but counts or a finish reason doesn't
            // set it, as the client has no part of the answer from that.
            delivered = delivered || !piece.content.isEmpty() || !piece.reasoning.isEmpty()
                || !piece.toolCalls.isEmpty();
            onPiece(turn.completion, piece);
            // Returned after onPiece, so the piece that reaches the bound is still handed on.
            return !bound.reached();
        },
        abort);
    const int latencyMs = int(nowMs() - started);
    // `running` itself stays without the other choices' texts, since finish() reads it further
    // down.
    const ChatResponse used = everyChoice(running, otherChoices);
    // Asked before `streamed`, so an answer cut at the bound is reported as too large whatever
    // chatStream returns for a stream stopped by its callback. It is booked here because fail()
    // would report a gateway error instead.
    if (bound.reached()) {
        m_chat.settleTurn(turn.booking, used, QStringLiteral("error"), latencyMs);
        co_return answerTooLargeError();
    }
    if (!streamed)
        co_return fail(turn, used, streamed.error(), delivered, abort, latencyMs);

    const BookedTokens booked = m_chat.settleTurn(turn.booking, used, QStringLiteral("ok"), latencyMs);
    finish(turn.completion, running, booked);
    // The choices went out piece by piece through onPiece; the result carries the totals alone.
    turn.completion.choices = {};
    co_return turn.completion;
}

} // namespace zinth
