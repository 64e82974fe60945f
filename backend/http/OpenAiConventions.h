// Conventions of the OpenAI-compatible routes under /v1/: errors in OpenAI's own form, and the caller check that
// takes a personal API key or a session as the bearer credential.
#pragma once

#include "Models.h"
#include "Result.h"
#include "http/HttpConventions.h"

#include <QString>

namespace zinth {

class ApiKeyService;
class AuthService;

// OpenAI's error "type" values used here.
namespace openai {
inline const QString kInvalidRequest = QStringLiteral("invalid_request_error");
inline const QString kServerError = QStringLiteral("server_error");
} // namespace openai

// Every answer of these routes names its request in "x-request-id": the turn's request id where there is
// one, a new id otherwise (an empty `requestId`).
QHttpHeaders openAiJsonHeaders(const QString &requestId);
QHttpHeaders openAiStreamHeaders(const QString &requestId);
void writeOpenAiJson(QHttpServerResponder &responder, StatusCode status, const QJsonObject &object,
    const QString &requestId, QHttpHeaders headers = {});

// {"error": {"message", "type", "param", "code"}}; an empty param or code is null.
QJsonObject openAiErrorJson(const QString &message, const QString &type, const QString &code, const QString &param = {});
// Writes the error object with the status.
void writeOpenAiError(QHttpServerResponder &responder, StatusCode status, const QString &message, const QString &type,
    const QString &code, const QString &param = {});

// A failed request as OpenAI answers it.
struct OpenAiFailure {
    StatusCode status = StatusCode::InternalServerError;
    QString message;
    QString type;
    QString code;
    QString param;
    // Seconds for "Retry-After"; below 0 none is sent.
    qint64 retryAfter = -1;
    // The backend has already tried again itself: "x-should-retry: false" keeps the client from multiplying it.
    bool retriedHere = false;
    QString requestId;

    QJsonObject json() const { return openAiErrorJson(message, type, code, param); }
};

// Quota refusals as 429 "insufficient_quota", request errors as 400 (an unknown model 404) naming the param,
// and gateway failures: a 4xx of the gateway keeps its status, type, code and message (a 401 or 403, the
// gateway refusing this backend, is its fault: 502); every other failure is 502 "server_error".
OpenAiFailure openAiFailure(const Error &error);
void writeOpenAiFailure(QHttpServerResponder &responder, const OpenAiFailure &failure);
// A request body that could not be read: 400 "invalid_request_error" naming the param, an unknown model 404.
void writeOpenAiRefusal(QHttpServerResponder &responder, Error refused);

// Writes 405 in OpenAI's form and returns false when the method is not `expected`.
bool checkOpenAiMethod(const QHttpServerRequest &request, Method expected, QHttpServerResponder &responder);

// Whom a request of the OpenAI-compatible routes speaks for.
struct ApiCaller {
    User user;
    // The key the request came with; empty when it came with a session token.
    QString keyId;
};

// The caller behind the bearer credential: a personal key ("zk-…") or a session token. On failure 401 (or 500
// when the database fails) has been written in OpenAI's form.
Result<ApiCaller> requireApiCaller(
    const QHttpServerRequest &request, AuthService &auth, ApiKeyService &keys, QHttpServerResponder &responder);

} // namespace zinth
