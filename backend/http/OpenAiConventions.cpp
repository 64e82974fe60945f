// OpenAI-form errors and the key-or-session check of the /v1/ routes.
#include "http/OpenAiConventions.h"

#include "services/ApiKeyService.h"
#include "services/AuthService.h"

#include <QJsonObject>
#include <QJsonValue>

namespace zinth {

namespace {

const QString kInvalidApiKey = QStringLiteral("invalid_api_key");

// The session check says "unauthorized" and "forbidden" (a disabled account) for what the key check calls
// "invalid_api_key" and "account_disabled"; anything else is the server's fault, not the caller's.
Error refuse(QHttpServerResponder &responder, const Error &error)
{
    if (error.code == kInvalidApiKey || error.code == QLatin1String("unauthorized"))
        writeOpenAiError(responder, StatusCode::Unauthorized, error.message, openai::kInvalidRequest, kInvalidApiKey);
    else if (error.code == QLatin1String("account_disabled") || error.code == QLatin1String("forbidden"))
        writeOpenAiError(responder, StatusCode::Unauthorized, error.message, openai::kInvalidRequest,
            QStringLiteral("account_disabled"));
    else
        writeOpenAiError(responder, StatusCode::InternalServerError, error.message, openai::kServerError, error.code);
    return error;
}

} // namespace

void writeOpenAiError(QHttpServerResponder &responder, StatusCode status, const QString &message, const QString &type,
    const QString &code)
{
    writeJson(responder, status,
        QJsonObject {{QStringLiteral("error"),
            QJsonObject {{QStringLiteral("message"), message}, {QStringLiteral("type"), type},
                {QStringLiteral("param"), QJsonValue::Null}, {QStringLiteral("code"), code}}}});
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
    if (ApiKeyService::looksLikeKey(credential)) {
        Result<ApiKeyCaller> caller = keys.authenticate(credential);
        if (!caller)
            return refuse(responder, caller.error());
        return ApiCaller {caller->user, caller->key.id};
    }
    Result<User> user = auth.validateSession(credential);
    if (!user)
        return refuse(responder, user.error());
    return ApiCaller {std::move(user).value(), {}};
}

} // namespace zinth
