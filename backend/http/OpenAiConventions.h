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

// Writes {"error": {"message", "type", "param": null, "code"}} with the status.
void writeOpenAiError(QHttpServerResponder &responder, StatusCode status, const QString &message, const QString &type,
    const QString &code);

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
