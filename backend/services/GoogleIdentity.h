// The two Google OAuth exchanges in plain terms: the requests to build and how to read their answers.
#pragma once

#include "Result.h"
#include "gateway/HttpClient.h"

#include <QByteArray>
#include <QString>

namespace zinth {

struct GoogleClaims {
    QString sub;
    QString email;
    QString name;
    QString picture;
};

// `baseUrl` + "/tokeninfo?id_token=" + the token percent-encoded (all but the unreserved characters).
QString googleTokenInfoUrl(const QString &baseUrl, const QString &idToken);
QString googleTokenEndpointUrl(const QString &baseUrl);
// The compact JSON object of exactly six members that the token endpoint receives.
QByteArray googleCodeExchangeBody(const QString &code, const QString &clientId, const QString &clientSecret,
    const QString &redirectUri, const QString &codeVerifier);

// Transport error, status, JSON shape, audience (must be `clientId`, which must be set) and claims, in that order.
Result<GoogleClaims> readGoogleTokenInfo(const Result<HttpResponse> &answer, const QString &clientId);
// The "id_token" of a token endpoint answer.
Result<QString> readGoogleTokenResponse(const Result<HttpResponse> &answer);

} // namespace zinth
