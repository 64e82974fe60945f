// Building Google's token-info and token requests and judging their answers.
#include "services/GoogleIdentity.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QUrl>

#include <optional>

namespace zinth {

namespace {

// Builds the URLs and the JSON body for Google's token-info and token endpoints and turns the HTTP
// answers into a value or an error. Nothing here sends a request: the builders only return what to
// send, and the readers take the outcome, including a transport failure. The ID token that
// readGoogleTokenResponse returns can be given to googleTokenInfoUrl, whose answer
// readGoogleTokenInfo judges. Both readers settle transport error, status and JSON shape before
// they look at a member.
QString oauthBase(const QString &baseUrl)
{
    QString base = baseUrl;
    // A base ending in "//" loses both slashes, because the paths appended to it start with one of
    // their own.
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return base;
}

// Broken JSON, an empty body and a top-level array all give nullopt, so the readers need a single
// test.
std::optional<QJsonObject> jsonObject(const QByteArray &body)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

// A missing member and one of another type both come back empty, so callers only test isEmpty(); a
// numeric "sub" is treated as absent.
QString stringMember(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    return value.isString() ? value.toString() : QString();
}

// Google's token-info endpoint writes every claim as a string, so "true" counts alongside the JSON boolean.
bool emailVerified(const QJsonObject &object)
{
    const QJsonValue value = object.value(QStringLiteral("email_verified"));
    if (value.isBool())
        return value.toBool();
    // The comparison is case-sensitive: "True", "1" and a missing member all count as unverified.
    return value.isString() && value.toString() == QLatin1String("true");
}

} // namespace

QString googleTokenInfoUrl(const QString &baseUrl, const QString &idToken)
{
    // Encoding keeps a "+" or "&" in the token from changing the query, and its result is plain
    // ASCII, so fromLatin1 loses nothing.
    return oauthBase(baseUrl) + QStringLiteral("/tokeninfo?id_token=")
        + QString::fromLatin1(QUrl::toPercentEncoding(idToken));
}

QString googleTokenEndpointUrl(const QString &baseUrl)
{
    return oauthBase(baseUrl) + QStringLiteral("/token");
}

QByteArray googleCodeExchangeBody(const QString &code, const QString &clientId, const QString &clientSecret,
    const QString &redirectUri, const QString &codeVerifier)
{
    // QJsonObject keeps its members sorted by key, so the bytes sent do not follow the order
    // written here.
    const QJsonObject body {
        {QStringLiteral("code"), code},
        {QStringLiteral("client_id"), clientId},
        {QStringLiteral("client_secret"), clientSecret},
        {QStringLiteral("redirect_uri"), redirectUri},
        {QStringLiteral("grant_type"), QStringLiteral("authorization_code")},
        {QStringLiteral("code_verifier"), codeVerifier},
    };
    return QJsonDocument(body).toJson(QJsonDocument::Compact);
}

Result<GoogleClaims> readGoogleTokenInfo(const Result<HttpResponse> &answer, const QString &clientId)
{
    // After a transport failure there is no response to read, so this check must stay ahead of the
    // first use of answer->.
    if (!answer)
        return Result<GoogleClaims>::failure(QStringLiteral("google_error"),
            QStringLiteral("Failed to verify Google token"), {{QStringLiteral("error"), answer.error().message}});
    if (answer->status != 200)
        return Result<GoogleClaims>::failure(QStringLiteral("invalid_token"),
            QStringLiteral("Google token verification failed"),
            {{QStringLiteral("body"), QString::fromUtf8(answer->body)}});
    const std::optional<QJsonObject> info = jsonObject(answer->body);
    if (!info)
        return Result<GoogleClaims>::failure(
            QStringLiteral("invalid_response"), QStringLiteral("Invalid Google response"));
    // Without a configured client id no token can be meant for this installation.
    if (clientId.isEmpty() || stringMember(*info, QStringLiteral("aud")) != clientId)
        return Result<GoogleClaims>::failure(
            QStringLiteral("invalid_token"), QStringLiteral("Token audience mismatch"));

    // Only sub and email are required below; a missing name or picture stays empty and does not
    // fail the reading.
    GoogleClaims claims {stringMember(*info, QStringLiteral("sub")), stringMember(*info, QStringLiteral("email")),
        stringMember(*info, QStringLiteral("name")), stringMember(*info, QStringLiteral("picture"))};
    if (claims.sub.isEmpty() || claims.email.isEmpty() || !emailVerified(*info))
        return Result<GoogleClaims>::failure(QStringLiteral("invalid_token"), QStringLiteral("Invalid token claims"));
    return claims;
}

Result<QString> readGoogleTokenResponse(const Result<HttpResponse> &answer)
{
    if (!answer)
        return Result<QString>::failure(QStringLiteral("google_error"), QStringLiteral("Failed to exchange code"),
            {{QStringLiteral("error"), answer.error().message}});
    if (answer->status != 200)
        return Result<QString>::failure(QStringLiteral("google_error"), QStringLiteral("Code exchange failed"),
            {{QStringLiteral("body"), QString::fromUtf8(answer->body)}});
    const std::optional<QJsonObject> tokens = jsonObject(answer->body);
    if (!tokens)
        return Result<QString>::failure(QStringLiteral("invalid_response"), QStringLiteral("Invalid token response"));
    const QString idToken = stringMember(*tokens, QStringLiteral("id_token"));
    // A 200 answer can still lack the ID token or hold it as something other than text; both
    // become an error instead of an empty token.
    if (idToken.isEmpty())
        return Result<QString>::failure(QStringLiteral("invalid_response"), QStringLiteral("No ID token in response"));
    return idToken;
}

} // namespace zinth
