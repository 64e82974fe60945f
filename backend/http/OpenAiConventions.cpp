// OpenAI-form errors and the key-or-session check of the /v1/ routes.
#include "http/OpenAiConventions.h"

#include "services/ApiKeyService.h"
#include "services/AuthService.h"

#include "util/Ids.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

namespace zinth {

namespace {

// Turns outcomes of the /v1/ routes into HTTP answers and finds out who is calling. A service
// error passes through openAiFailure, which picks status, type and code from the error's own code
// and details; writeOpenAiFailure adds the optional headers and hands the result to
// writeOpenAiJson, where the answers built here are written to the responder. Plain refusals reach
// the same place through writeOpenAiError. The method check and the caller check write their
// refusal themselves, so a handler that gets false or an error back must return without writing a
// second answer.
const QString kInvalidApiKey = QStringLiteral("invalid_api_key");

// The session check says "unauthorized" and "forbidden" (a disabled account) for what the key check calls
// "invalid_api_key" and "account_disabled"; anything else is the server's fault, not the caller's.
Error refuse(QHttpServerResponder &responder, const Error &error)
{
    // A disabled account is answered 401 just like a bad key; the two differ in the code the
    // client reads.
    if (error.code == kInvalidApiKey || error.code == QLatin1String("unauthorized"))
        writeOpenAiError(responder, StatusCode::Unauthorized, error.message, openai::kInvalidRequest, kInvalidApiKey);
    else if (error.code == QLatin1String("account_disabled") || error.code == QLatin1String("forbidden"))
        writeOpenAiError(responder, StatusCode::Unauthorized, error.message, openai::kInvalidRequest,
            QStringLiteral("account_disabled"));
    else
        writeOpenAiError(responder, StatusCode::InternalServerError, error.message, openai::kServerError, error.code);
    // Handed back so that requireApiCaller can write the answer and return the failed result in
    // one statement.
    return error;
}

} // namespace

namespace {

QByteArray requestIdOrNew(const QString &requestId)
{
    // With an empty id two calls give two different ids, so build the headers once per answer.
    return (requestId.isEmpty() ? ids::uuidV4() : requestId).toUtf8();
}

// For the members that may be absent, param and code: an empty string would read as a value, null
// says there is none.
QJsonValue textOrNull(const QString &text)
{
    return text.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(text);
}

} // namespace

QHttpHeaders openAiJsonHeaders(const QString &requestId)
{
    QHttpHeaders headers;
    headers.append(QHttpHeaders::WellKnownHeader::ContentType, "application/json");
    addCorsHeaders(headers);
    headers.append(QByteArrayView("x-request-id"), requestIdOrNew(requestId));
    return headers;
}

QHttpHeaders openAiStreamHeaders(const QString &requestId)
{
    QHttpHeaders headers = eventStreamHeaders();
    headers.append(QByteArrayView("x-request-id"), requestIdOrNew(requestId));
    return headers;
}

void writeOpenAiJson(QHttpServerResponder &responder, StatusCode status, const QJsonObject &object,
    const QString &requestId, QHttpHeaders headers)
{
    QHttpHeaders all = openAiJsonHeaders(requestId);
    // These are appended, not replaced: a name that openAiJsonHeaders has already set, such as the
    // content type, would go out twice.
    for (qsizetype i = 0; i < headers.size(); ++i)
        all.append(headers.nameAt(i), headers.valueAt(i));
    responder.write(QJsonDocument(object).toJson(QJsonDocument::Compact), all, status);
}

QJsonObject openAiErrorJson(const QString &message, const QString &type, const QString &code, const QString &param)
{
    return {{QStringLiteral("error"),
        QJsonObject {{QStringLiteral("message"), message}, {QStringLiteral("type"), type},
            {QStringLiteral("param"), textOrNull(param)}, {QStringLiteral("code"), textOrNull(code)}}}};
}

void writeOpenAiError(QHttpServerResponder &responder, StatusCode status, const QString &message, const QString &type,
    const QString &code, const QString &param)
{
    // The empty request id makes the header carry a new one, since these refusals come before a
    // turn exists.
    writeOpenAiJson(responder, status, openAiErrorJson(message, type, code, param), QString());
}

OpenAiFailure openAiFailure(const Error &error)
{
    // The status starts as 500 from the struct's default. Param and request id are read from the
    // details; where they are missing they stay empty, which later gives a null param and a new
    // request id.
    OpenAiFailure failure;
    failure.message = error.message;
    failure.type = openai::kServerError;
    failure.code = error.code;
    failure.param = error.details.value(QStringLiteral("param")).toString();
    failure.requestId = error.details.value(QStringLiteral("request_id")).toString();
    if (error.code == u"quota_exhausted" || error.code == u"global_quota_exhausted") {
        failure.status = StatusCode::TooManyRequests;
        // Both quota codes are merged into one value, used as type and as code.
        failure.type = failure.code = QStringLiteral("insufficient_quota");
        return failure;
    }
    if (error.code == u"invalid_request" || error.code == u"model_not_found") {
        failure.status = error.code == u"model_not_found" ? StatusCode::NotFound : StatusCode::BadRequest;
        failure.type = openai::kInvalidRequest;
        return failure;
    }
    if (error.code == u"answer_too_large") {
        failure.status = StatusCode::BadGateway;
        return failure;
    }
    // Codes not handled so far keep status 500, type "server_error" and their own code.
    if (error.code != u"gateway_error")
        return failure;

    const QJsonObject given = error.details.value(QStringLiteral("error")).toObject();
    // A missing status reads as 0, which is outside the 4xx range below and so ends as 502.
    const int status = error.details.value(QStringLiteral("status")).toInt();
    // One attempt is the request itself; from 2 on it has been repeated here.
    failure.retriedHere = error.details.value(QStringLiteral("attempts")).toInt() > 1;
    failure.status = StatusCode::BadGateway;
    failure.code = error.details.value(QStringLiteral("cause")).toString();
    // For example 404 and 429 pass through with their own status, while 401, 403 and 503 become
    // 502.
    const bool callersFault = status >= 400 && status < 500 && status != 401 && status != 403;
    if (callersFault) {
        failure.status = StatusCode(status);
        failure.type = status == 429 ? QStringLiteral("requests") : openai::kInvalidRequest;
        // The cause set above is dropped for a caller's fault: the code is empty, thus null,
        // unless the gateway named one.
        failure.code = status == 429 ? QStringLiteral("rate_limit_exceeded") : QString();
        failure.message = QStringLiteral("The model gateway refused the request (HTTP %1)").arg(status);
        if (status == 429) {
            // Without the gateway's own pause a short one, so that a client does not hammer it.
            const QJsonValue after = error.details.value(QStringLiteral("retry_after"));
            // The fraction is cut off, so 2.9 becomes 2. A value that is not a number counts as
            // missing and gives 1.
            failure.retryAfter = after.isDouble() ? qint64(after.toDouble()) : 1;
        }
    }
    // The gateway's own words where it gave them: what was wrong and what the client can do about it.
    if (callersFault || failure.code == u"ambrel_error") {
        // Each field keeps the value chosen above when the gateway's member is missing, empty or
        // not a string. A 400 with just a message therefore keeps type "invalid_request_error" and
        // a null code.
        for (auto [key, field] : {std::pair {QStringLiteral("message"), &failure.message},
                 std::pair {QStringLiteral("type"), &failure.type}, std::pair {QStringLiteral("code"), &failure.code},
                 std::pair {QStringLiteral("param"), &failure.param}})
            if (const QString text = given.value(key).toString(); !text.isEmpty())
                *field = text;
    }
    return failure;
}

void writeOpenAiFailure(QHttpServerResponder &responder, const OpenAiFailure &failure)
{
    QHttpHeaders headers;
    // 0 is a real value and is sent; the default of -1 leaves the header out.
    if (failure.retryAfter >= 0)
        headers.append(QHttpHeaders::WellKnownHeader::RetryAfter, QByteArray::number(failure.retryAfter));
    if (failure.retriedHere)
        headers.append(QByteArrayView("x-should-retry"), QByteArrayView("false"));
    writeOpenAiJson(responder, failure.status, failure.json(), failure.requestId, headers);
}

void writeOpenAiRefusal(QHttpServerResponder &responder, Error refused)
{
    // openAiFailure would answer an unfamiliar code with 500. Renaming it gives 400, while message
    // and details, and with them the param, stay as they were.
    if (refused.code != u"model_not_found")
        refused.code = QStringLiteral("invalid_request");
    writeOpenAiFailure(responder, openAiFailure(refused));
}

bool checkOpenAiMethod(const QHttpServerRequest &request, Method expected, QHttpServerResponder &responder)
{
    if (request.method() == expected)
        return true;
    writeOpenAiError(responder, StatusCode::MethodNotAllowed, QStringLiteral("Method not allowed"),
        openai::kInvalidRequest, QStringLiteral("method_not_allowed"));
    return false;
}

Result<ApiCaller> requireApiCaller(
    const QHttpServerRequest &request, AuthService &auth, ApiKeyService &keys, QHttpServerResponder &responder)
{
    const QString credential = extractBearerToken(request);
    if (credential.isEmpty())
        return refuse(responder, Error::fromCode(kInvalidApiKey, QStringLiteral("Missing API key")));
    // The form of the credential alone decides which check runs: one that looks like a key and
    // fails is not tried as a session.
    if (ApiKeyService::looksLikeKey(credential)) {
        Result<ApiKeyCaller> caller = keys.authenticate(credential);
        if (!caller)
            return refuse(responder, caller.error());
        return ApiCaller {caller->user, caller->key.id};
    }
    Result<User> user = auth.validateSession(credential);
    if (!user)
        return refuse(responder, user.error());
    // The empty key id tells later code that a session made the call.
    return ApiCaller {std::move(user).value(), {}};
}

} // namespace zinth
