// Gateway client: request bodies and headers, the wait per attempt, the retry policy and the answer parser.
#include "gateway/AmbrelGateway.h"

#include "Log.h"
#include "gateway/GatewayErrors.h"
#include "util/MessageLimits.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QTimer>
#include <QUrl>

#include <qcoro/qcorosignal.h>
#include <qcoro/qcorotimer.h>

#include <chrono>
#include <optional>

namespace zinth {

namespace {

// Cap on how much of an unreadable stream chunk goes into the log. It cuts bytes before they are
// decoded, so a multi-byte character at the edge may show up as a replacement mark.
constexpr qsizetype loggedChunkBytes = 200;

// The longest Retry-After waited for here; a gateway that asks for more gets its answer passed on at once.
constexpr qint64 longestRetryAfterMs = 10000;
// The gateway's error answers (body and messages) are kept this short.
constexpr qsizetype keptBodyChars = 4000;

// These codes mean that no answer came at all. retryDelay() lets them be tried again whatever the
// request says about retrying answers; "timeout" is the code send() and handleStream() give when
// their own time limit ends the attempt.
bool isConnectionFailure(const QString &code)
{
    return code == u"network_error" || code == u"timeout" || code == u"unavailable";
}

// A value worth sending: a non-empty text, array or object.
bool hasContent(const QJsonValue &value)
{
    if (value.isString())
        return !value.toString().isEmpty();
    if (value.isArray())
        return !value.toArray().isEmpty();
    if (value.isObject())
        return !value.toObject().isEmpty();
    // Numbers, booleans, null and a missing value count as no content, so requestBody() leaves the
    // field out.
    return false;
}

QByteArray compactJson(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// A header's value whatever the case of its name; empty when absent.
QString headerValue(const QMap<QString, QString> &headers, QLatin1StringView name)
{
    // The map compares its keys by case, so a direct lookup for "Retry-After" would miss
    // "retry-after". If two names differ in case alone, the first in key order wins.
    for (auto it = headers.cbegin(); it != headers.cend(); ++it)
        if (it.key().compare(name, Qt::CaseInsensitive) == 0)
            return it.value();
    return {};
}

// Retry-After in seconds, given as a number or as an HTTP date; -1 when absent or unreadable.
qint64 retryAfterSeconds(const QMap<QString, QString> &headers)
{
    const QString value = headerValue(headers, QLatin1StringView("Retry-After")).trimmed();
    if (value.isEmpty())
        return -1;
    bool ok = false;
    const qint64 seconds = value.toLongLong(&ok);
    // A whole number settles it here and is never tried as a date: "120" gives 120, "-5" gives -1.
    if (ok)
        return seconds >= 0 ? seconds : -1;
    const QDateTime at = QDateTime::fromString(value, Qt::RFC2822Date);
    // A date already past gives 0, which still counts as a Retry-After, while -1 would mean there
    // was none.
    return at.isValid() ? std::max<qint64>(0, QDateTime::currentDateTimeUtc().secsTo(at)) : -1;
}

} // namespace

// A gateway that echoes the request would put the key into its texts, and the texts into the log and to
// the client: the key and the gateway's address are blanked out of them.
QString AmbrelGateway::redacted(QString text) const
{
    const QString blank = QStringLiteral("[redacted]");
    // The test for an empty key is needed: replacing an empty text would put the blank between all
    // the characters.
    if (!m_config.apiKey.isEmpty())
        text.replace(m_config.apiKey, blank);
    // The full address is replaced before its bare host and port. The other way round, the host
    // inside it would already be blanked and the full address would no longer match.
    const QUrl base(m_config.baseUrl);
    if (!m_config.baseUrl.isEmpty())
        text.replace(m_config.baseUrl, blank);
    if (!base.host().isEmpty())
        text.replace(base.authority(), blank);
    // The cut comes last. Cutting first could split a key at the edge, and the half left over
    // would not match the replacement above.
    return text.left(keptBodyChars);
}

// Reduces the gateway's "error" value to its message, type, code and param. A plain text becomes
// the message; a body that is not JSON, or has no such value, gives an empty object, which
// httpStatusError() then leaves out.
QJsonObject AmbrelGateway::errorObject(const QByteArray &body) const
{
    const QJsonValue error = QJsonDocument::fromJson(body).object().value(QStringLiteral("error"));
    if (error.isString())
        return {{QStringLiteral("message"), redacted(error.toString())}};
    if (!error.isObject())
        return {};
    const QJsonObject given = error.toObject();
    QJsonObject kept;
    if (given.value(QStringLiteral("message")).isString())
        kept.insert(QStringLiteral("message"), redacted(given.value(QStringLiteral("message")).toString()));
    for (const QString &key : {QStringLiteral("type"), QStringLiteral("code"), QStringLiteral("param")}) {
        const QJsonValue value = given.value(key);
        // Numbers are turned into text, so a reader of the details finds one type: a code of 429
        // becomes "429". Other types are dropped.
        if (value.isString() || value.isDouble())
            kept.insert(key, value.isString() ? value.toString() : QString::number(value.toDouble()));
    }
    return kept;
}

// "HTTP <status>" with the answer in the details; `code` names the kind of failure.
Error AmbrelGateway::httpStatusError(const QString &code, const HttpResponse &response) const
{
    // The status is kept as a number because retryDelay() reads it back to tell 408 and 409 from
    // other "http_error" answers.
    QJsonObject details {{QStringLiteral("body"), redacted(QString::fromUtf8(response.body))},
        {QStringLiteral("status"), response.status}};
    if (const QJsonObject error = errorObject(response.body); !error.isEmpty())
        details.insert(QStringLiteral("error"), error);
    // A wait of 0 is recorded too; a header that is missing or unreadable leaves the key out, and
    // retryDelay() then goes by its own delay alone.
    if (const qint64 after = retryAfterSeconds(response.headers); after >= 0)
        details.insert(QStringLiteral("retry_after"), after);
    return Error::fromCode(code, QStringLiteral("HTTP %1").arg(response.status), details);
}

namespace {

// Sorts an answer's status into the codes retryDelay() decides by: 503 gives "server_error" and
// may be tried again, 404 gives "http_error" and is final. 408 and 409 also end up as "http_error"
// and are told apart by their status there.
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

// The error answer a stream request got, as the client reports it ("http_status").
HttpResponse answerOf(const Error &error)
{
    // Rebuilding a response lets a failed stream take the same way through httpStatusError() as a
    // whole answer, including the search for Retry-After in the headers. Missing details leave
    // status 0 and an empty body.
    HttpResponse response;
    response.status = error.details.value(QStringLiteral("status")).toInt();
    response.body = error.details.value(QStringLiteral("body")).toString().toUtf8();
    const QJsonObject headers = error.details.value(QStringLiteral("headers")).toObject();
    for (auto it = headers.begin(); it != headers.end(); ++it)
        response.headers.insert(it.key(), it.value().toString());
    return response;
}

// A number that no 64-bit integer holds converts to nothing (the plain conversion would be undefined).
qint64 wholeCount(double number)
{
    // 2^63 is exact as a double, while the largest qint64 is not and would round up to it, hence
    // the strict comparison. NaN fails both comparisons and gives 0; a fraction is cut off, so
    // 12.9 gives 12.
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
        // The whole-number reading goes first because a double loses digits above 2^53. "1200" is
        // settled here; "1.2e3" fails here and gives 1200 through the double below.
        const qint64 whole = text.toLongLong(&ok);
        if (ok)
            return whole;
        const double number = text.toDouble(&ok);
        return ok ? wholeCount(number) : 0;
    }
    return 0;
}

// Lets `delayMs` pass; false when `abort` came first. A coarse timer may end up to 5 % early; the pause is
// meant whole, so its timer is precise.
QCoro::Task<bool> pause(int delayMs, RequestAbort *abort)
{
    // An abort that came before the connection below would send no signal to it, and the pause
    // would run its full length.
    if (abort && abort->isTriggered())
        co_return false;
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    // An abort restarts the timer with 0 ms, so the wait below ends by the same timeout signal
    // either way. The timer is the connection's context object, so the connection goes when the
    // timer does.
    if (abort)
        QObject::connect(abort, &RequestAbort::triggered, &timer, [&timer] { timer.start(0); });
    timer.start(delayMs);
    co_await qCoro(timer).waitForTimeout();
    // The timeout does not tell why it came, so the abort is asked again; this also catches one
    // that came just as the delay ran out.
    co_return !(abort && abort->isTriggered());
}

} // namespace

AmbrelGateway::AmbrelGateway(const AmbrelConfig &config, std::unique_ptr<HttpClient> client)
    : m_config(config)
    , m_client(std::move(client))
{
}

// Without a configured key no Authorization header is sent. chatStream() starts from these headers
// and replaces Accept.
QMap<QString, QString> AmbrelGateway::authHeaders() const
{
    QMap<QString, QString> headers;
    if (!m_config.apiKey.isEmpty())
        headers.insert(QStringLiteral("Authorization"), QStringLiteral("Bearer ") + m_config.apiKey);
    headers.insert(QStringLiteral("Content-Type"), QStringLiteral("application/json"));
    headers.insert(QStringLiteral("Accept"), QStringLiteral("application/json"));
    return headers;
}

// The wait in milliseconds before the next attempt, or nothing when the error is final. `number`
// is the attempt that just failed, counted from 1. Connection failures pass whatever
// `retryAnswers` says; an error answer passes when it is set and the code or status asks for
// another try.
std::optional<int> AmbrelGateway::retryDelay(const Error &error, int number, bool retryAnswers) const
{
    const int status = error.details.value(QStringLiteral("status")).toInt();
    const bool answerAsksAgain = error.code == u"server_error" || error.code == u"rate_limited"
        || (error.code == u"http_error" && (status == 408 || status == 409));
    if (!isConnectionFailure(error.code) && !(retryAnswers && answerAsksAgain))
        return std::nullopt;
    // The delay doubles with each attempt: a base of 500 gives 500, 1000, then 2000 ms. The cap of
    // 20 keeps the shift below the width of an int.
    int delayMs = m_config.retryDelayMs << qMin(number - 1, 20);
    const QJsonValue retryAfter = error.details.value(QStringLiteral("retry_after"));
    if (retryAfter.isDouble()) {
        const qint64 askedMs = qint64(retryAfter.toDouble()) * 1000;
        // Retry-After 10 is still waited for; 15 makes 15000 ms and ends the retries, and the
        // caller finds the asked time in the error's details.
        if (askedMs > longestRetryAfterMs)
            return std::nullopt;
        // The longer wait wins: with a delay of 1000 ms, Retry-After 5 gives 5000 and Retry-After
        // 0 leaves 1000.
        delayMs = std::max<qint64>(delayMs, askedMs);
    }
    return delayMs;
}

// Runs `attempt` until it succeeds, its error is final or the retries are used up. `maxRetries`
// counts the tries after the first, so 2 allows three attempts. An abort during the pause gives
// the cancelled error instead of the last failure.
template <typename T>
QCoro::Task<Result<T>> AmbrelGateway::withRetry(std::function<QCoro::Task<Result<T>>()> attempt, RequestAbort *abort,
    bool retryAnswers, std::function<bool(const Error &)> mayRetry)
{
    for (int number = 1;; ++number) {
        Result<T> result = co_await attempt();
        if (result.ok())
            co_return result;
        Error error = result.error();
        // Recorded before the decision, so the error that finally goes out says how many attempts
        // were made.
        error.details.insert(QStringLiteral("attempts"), number);
        // `mayRetry` is asked once per failure, and not after the last allowed attempt. That
        // matters because the one chatStream() passes counts its calls for timeouts.
        const std::optional<int> delayMs = number > m_config.maxRetries || (mayRetry && !mayRetry(error))
            ? std::nullopt
            : retryDelay(error, number, retryAnswers);
        if (!delayMs)
            co_return error;
        log::write(log::Level::warn, QStringLiteral("ambrel"), QStringLiteral("Request failed, retrying"),
            QJsonObject {{QStringLiteral("attempt"), number}, {QStringLiteral("delay_ms"), *delayMs},
                {QStringLiteral("error"), error.code}});
        // Only this call waits; every other request goes on meanwhile.
        if (!co_await pause(*delayMs, abort))
            co_return requestCancelled();
    }
}

QJsonObject AmbrelGateway::requestBody(const ChatRequest &request) const
{
    // The free options go in first, so the fields inserted after them win: a "model" among the
    // options is replaced. A temperature or tools given there stay when the request itself has
    // none.
    QJsonObject body = request.options;
    body.insert(QStringLiteral("model"), request.model);
    body.insert(QStringLiteral("messages"), request.messages);
    if (request.temperature)
        body.insert(QStringLiteral("temperature"), *request.temperature);
    body.insert(request.capAsCompletionTokens ? QStringLiteral("max_completion_tokens") : QStringLiteral("max_tokens"),
        request.maxTokens);
    if (hasContent(request.tools))
        body.insert(QStringLiteral("tools"), request.tools);
    if (hasContent(request.toolChoice))
        body.insert(QStringLiteral("tool_choice"), request.toolChoice);
    return body;
}

// Makes one attempt. An answer with an error status is still a success here; chat() and
// fetchList() check the status themselves.
QCoro::Task<Result<HttpResponse>> AmbrelGateway::send(
    QString method, QString path, QByteArray body, RequestAbort *abort, qint64 maxBodyBytes)
{
    LimitedAbort limit(m_config.timeoutMs, abort);
    Result<HttpResponse> answer = co_await m_client->request(
        method, m_config.baseUrl + path, authHeaders(), std::move(body), limit.get(), maxBodyBytes);
    // The limit is asked before the answer is looked at, since it is the limit that tells a
    // caller's abort from a timeout. The caller's abort comes first, so it is reported as
    // cancelled and not as a timeout that could be tried again.
    if (limit.abortedByCaller())
        co_return requestCancelled();
    if (limit.timedOut())
        co_return Result<HttpResponse>::failure(QStringLiteral("timeout"), QStringLiteral("Request timed out"));
    co_return answer;
}

QCoro::Task<Result<ChatResponse>> AmbrelGateway::chat(ChatRequest request, RequestAbort *abort)
{
    QJsonObject body = requestBody(request);
    body.insert(QStringLiteral("stream"), false);
    // Serialized once, so each attempt sends the same bytes. The attempt refers to this frame's
    // variables, which live on because withRetry() is awaited here.
    const QByteArray bodyText = compactJson(body);
    co_return co_await withRetry<ChatResponse>(
        [&]() -> QCoro::Task<Result<ChatResponse>> {
            const Result<HttpResponse> answer = co_await send(
                QStringLiteral("POST"), QStringLiteral("/v1/chat/completions"), bodyText, abort, maxAnswerBytes);
            if (!answer && answer.error().code == u"body_too_large")
                co_return answerTooLargeError();
            if (!answer)
                co_return answer.error();
            if (answer->status != 200)
                co_return httpStatusError(chatStatusCode(answer->status), answer.value());
            // A 200 can still carry an error or broken JSON. Both come back as failures, with
            // codes that retryDelay() does not repeat.
            co_return parseChatResponse(answer->body);
        },
        abort, request.retryAnswers);
}

// Fetches an answer of the form {"data": [...]} and gives the array. No caller can abort it, so
// its time limit is what ends a hanging attempt. An empty array is a valid result; a missing one
// is an error.
QCoro::Task<Result<QJsonArray>> AmbrelGateway::fetchList(QString path)
{
    co_return co_await withRetry<QJsonArray>(
        [&]() -> QCoro::Task<Result<QJsonArray>> {
            const Result<HttpResponse> answer = co_await send(QStringLiteral("GET"), path, QByteArray(), nullptr);
            if (!answer)
                co_return answer.error();
            if (answer->status != 200)
                co_return httpStatusError(QStringLiteral("http_error"), answer.value());
            const QJsonDocument document = QJsonDocument::fromJson(answer->body);
            if (!document.isObject())
                co_return Result<QJsonArray>::failure(
                    QStringLiteral("invalid_response"), QStringLiteral("Invalid JSON response"));
            const QJsonValue data = document.object().value(QStringLiteral("data"));
            if (!data.isArray())
                co_return Result<QJsonArray>::failure(
                    QStringLiteral("invalid_response"), QStringLiteral("Missing 'data' array in response"));
            co_return data.toArray();
        },
        nullptr, true);
}

QCoro::Task<Result<QJsonArray>> AmbrelGateway::listModels()
{
    return fetchList(QStringLiteral("/v1/models"));
}

QCoro::Task<Result<QJsonArray>> AmbrelGateway::listProviders()
{
    return fetchList(QStringLiteral("/v1/providers"));
}

QCoro::Task<Result<void>> AmbrelGateway::chatStream(
    ChatRequest request, std::function<bool(const ChatResponse &)> onChunk, RequestAbort *abort)
{
    QJsonObject body = requestBody(request);
    body.insert(QStringLiteral("stream"), true);
    // Asks for the token counts, which a stream leaves out by default. They come in a chunk that
    // may have no choices, which parseChatResponse() accepts.
    body.insert(QStringLiteral("stream_options"), QJsonObject {{QStringLiteral("include_usage"), true}});
    const QByteArray bodyText = compactJson(body);
    QMap<QString, QString> headers = authHeaders();
    headers.insert(QStringLiteral("Accept"), QStringLiteral("text/event-stream"));

    // Once a chunk has gone on, a new attempt would start the answer again after it: no retry then. A stream
    // that stayed silent for its whole time limit gets one more try, not the full series: each try costs that
    // whole limit.
    bool delivered = false;
    int silentAttempts = 0;
    co_return co_await withRetry<void>(
        [&]() { return handleStream(bodyText, headers, onChunk, abort, delivered); }, abort, request.retryAnswers,
        [&delivered, &silentAttempts](const Error &error) {
            // The first timeout raises the count to 1 and may be retried, the second raises it to
            // 2 and is final. Other failures neither raise nor reset it.
            if (error.code == u"timeout" && ++silentAttempts > 1)
                return false;
            return !delivered;
        });
}

// Makes one streaming attempt. The chunk handler notes in flags why it stopped, and the code after
// the await turns them into the result. `delivered` belongs to chatStream() and is shared by its
// attempts.
QCoro::Task<Result<void>> AmbrelGateway::handleStream(QByteArray body, QMap<QString, QString> headers,
    std::function<bool(const ChatResponse &)> onChunk, RequestAbort *abort, bool &delivered)
{
    LimitedAbort limit(m_config.streamTimeoutMs, abort);
    bool cancelled = false;
    // An error event ends the stream: what came before it is not a whole answer.
    std::optional<Error> streamError;
    // The client calls this only while the attempt is awaited: it returns once the stream has ended or
    // was aborted, so nothing arrives late.
    const auto chunkHandler = [&](const QByteArray &data) -> bool {
        // The client offers what was left in its buffer once more after a stop.
        if (cancelled || streamError)
            return false;
        const QByteArray payload = data.trimmed();
        // Stopping here makes the client end the stream, which it reports as a normal end.
        if (payload == "[DONE]")
            return false;
        const Result<ChatResponse> parsed = parseChatResponse(payload);
        if (!parsed && parsed.error().code == u"ambrel_error") {
            streamError = Error::fromCode(parsed.error().code, redacted(parsed.error().message),
                {{QStringLiteral("error"), errorObject(payload)}});
            return false;
        }
        // One unreadable chunk does not end the stream. It does not count as delivered either, so
        // a failure after it may still be retried.
        if (!parsed) {
            log::write(log::Level::warn, QStringLiteral("ambrel"), QStringLiteral("Failed to parse stream chunk"),
                QJsonObject {{QStringLiteral("error"), parsed.error().code},
                    {QStringLiteral("data"), QString::fromUtf8(payload.left(loggedChunkBytes))}});
            return true;
        }
        // Set before the callback runs, since from then on the receiver may have used the chunk. A
        // chunk without any text counts too.
        delivered = true;
        if (onChunk(parsed.value()))
            return true;
        cancelled = true;
        return false;
    };

    const Result<void> outcome = co_await m_client->requestStream(QStringLiteral("POST"),
        m_config.baseUrl + QStringLiteral("/v1/chat/completions"), headers, body, chunkHandler, limit.get());
    // A stop by the handler looks like a normal end to the client, so the flags must be checked
    // before `outcome`; otherwise a cancelled or broken stream would pass as a whole answer.
    if (cancelled)
        co_return Result<void>::failure(QStringLiteral("cancelled"), QStringLiteral("Stream cancelled by callback"));
    if (limit.abortedByCaller())
        co_return requestCancelled();
    if (streamError)
        co_return *streamError;
    if (limit.timedOut())
        co_return Result<void>::failure(QStringLiteral("timeout"), QStringLiteral("Stream timed out"));
    // The client's "http_status" is translated into the codes chat() gives; retryDelay() does not
    // know it and would take the error as final.
    if (!outcome && outcome.error().code == u"http_status")
        co_return httpStatusError(
            chatStatusCode(outcome.error().details.value(QStringLiteral("status")).toInt()), answerOf(outcome.error()));
    co_return outcome;
}

// Reads a whole answer and a streamed chunk alike. Missing fields are no error: they stay empty,
// and the caller gets whatever was there.
Result<ChatResponse> AmbrelGateway::parseChatResponse(const QByteArray &body) const
{
    const QJsonDocument document = QJsonDocument::fromJson(body);
    if (!document.isObject())
        return Result<ChatResponse>::failure(
            QStringLiteral("invalid_response"), QStringLiteral("Invalid JSON response"));
    const QJsonObject object = document.object();

    // The key decides before any content is read, whatever the status was. {"error": {}} has no
    // message and gets the general text below.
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
        // The fields below come from the first choice; the whole array is kept in `choices` for a
        // caller that needs the others.
        const QJsonObject choice = choices.toArray().first().toObject();
        // A streamed chunk carries "delta", a whole answer "message".
        const QJsonObject message = choice.contains(QStringLiteral("delta"))
            ? choice.value(QStringLiteral("delta")).toObject()
            : choice.value(QStringLiteral("message")).toObject();
        response.content = message.value(QStringLiteral("content")).toString();
        response.reasoning = message.value(QStringLiteral("reasoning")).toString();
        // Some gateways name this field "reasoning_content"; it is used when "reasoning" is
        // missing or empty.
        if (response.reasoning.isEmpty() && message.contains(QStringLiteral("reasoning_content")))
            response.reasoning = message.value(QStringLiteral("reasoning_content")).toString();
        const QJsonValue toolCalls = message.value(QStringLiteral("tool_calls"));
        if (toolCalls.isArray())
            response.toolCalls = toolCalls.toArray();
        const QJsonValue finish = choice.value(QStringLiteral("finish_reason"));
        // Chunks before the last usually carry null here, which must not wipe a reason read from
        // the top level above.
        if (!finish.isUndefined() && !finish.isNull())
            response.finishReason = finish.toString();
        response.choices = choices.toArray();
    }

    const QJsonValue usage = object.value(QStringLiteral("usage"));
    // Without a usage object the counts keep the defaults of ChatResponse, as in the ordinary
    // chunks of a stream.
    if (usage.isObject()) {
        const QJsonObject counts = usage.toObject();
        response.promptTokens = tokenCount(counts.value(QStringLiteral("prompt_tokens")));
        response.completionTokens = tokenCount(counts.value(QStringLiteral("completion_tokens")));
        response.estimated = counts.value(QStringLiteral("estimated")).toBool(false);
    }
    return response;
}

} // namespace zinth
