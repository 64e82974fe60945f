// Google's two OAuth endpoints as a scriptable local server.
#include "FakeGoogle.h"

#include <QJsonDocument>
#include <QUrlQuery>

namespace zinth::test {

namespace {

// Serves a token check and a code exchange with answers the test sets beforehand. The constructor
// registers both routes, which pick their answer when the request arrives and either send it or
// park it in m_held until releaseHeld(). What was asked can be read back afterwards from the
// requests that m_server recorded.
void respond(QHttpServerResponder &responder, const FakeGoogle::Answer &answer)
{
    QHttpHeaders headers;
    headers.append(QHttpHeaders::WellKnownHeader::ContentType, "application/json; charset=utf-8");
    responder.write(answer.body, headers, QHttpServerResponder::StatusCode(answer.status));
}

// The token is decoded in full, so "%2B" is looked up as "+". A request without the parameter
// gives an empty string.
QString idTokenOf(const QHttpServerRequest &request)
{
    return QUrlQuery(request.url()).queryItemValue(QStringLiteral("id_token"), QUrl::FullyDecoded);
}

} // namespace

FakeGoogle::FakeGoogle()
{
    m_server.on(QStringLiteral("/tokeninfo"), [this](const QHttpServerRequest &request, QHttpServerResponder &r) {
        const QString token = idTokenOf(request);
        // The token text must match exactly; one the test has not registered is refused with
        // status 400.
        const Answer answer = m_tokenInfo.value(
            token, Answer {400, R"({"error":"invalid_token","error_description":"Invalid Value"})"});
        if (m_heldTokens.contains(token))
            respondLater(r, answer);
        else
            respond(r, answer);
    });
    m_server.on(QStringLiteral("/token"), [this](const QHttpServerRequest &, QHttpServerResponder &r) {
        if (m_holdExchange)
            respondLater(r, m_exchange);
        else
            respond(r, m_exchange);
    });
}

void FakeGoogle::answerTokenInfo(const QString &idToken, int status, const QByteArray &body)
{
    // A second answer for the same token replaces the first.
    m_tokenInfo.insert(idToken, Answer {status, body});
}

QJsonObject FakeGoogle::claims(
    const QString &audience, const QString &sub, const QString &email, const QString &name, const QString &picture)
{
    // Google's token-info endpoint writes every claim as a string.
    return QJsonObject {{"iss", "https://accounts.google.com"}, {"aud", audience}, {"azp", audience}, {"sub", sub},
        {"email", email}, {"email_verified", "true"}, {"name", name}, {"picture", picture}, {"exp", "4102444800"},
        {"iat", "1700000000"}};
}

void FakeGoogle::acceptToken(const QString &idToken, const QString &audience, const QString &sub, const QString &email,
    const QString &name, const QString &picture)
{
    answerTokenInfo(
        idToken, 200, QJsonDocument(claims(audience, sub, email, name, picture)).toJson(QJsonDocument::Compact));
}

void FakeGoogle::answerCodeExchange(int status, const QByteArray &body)
{
    m_exchange = Answer {status, body};
}

void FakeGoogle::respondLater(QHttpServerResponder &responder, const Answer &answer)
{
    // A responder can be moved but not copied, and the reference ends with the handler. Moving it
    // into a shared pointer keeps it alive and lets the lambda be copied.
    auto held = std::make_shared<QHttpServerResponder>(std::move(responder));
    m_held.append([held, answer] { respond(*held, answer); });
}

void FakeGoogle::releaseHeld()
{
    // The holds are lifted first, so later requests are answered at once; to hold again, a test
    // must set them again.
    m_heldTokens.clear();
    m_holdExchange = false;
    // Emptying the list before sending means no responder is answered twice.
    const auto held = std::exchange(m_held, {});
    for (const auto &send : held)
        send();
}

QList<FakeHttpServer::Recorded> FakeGoogle::requests(const QString &path) const
{
    QList<FakeHttpServer::Recorded> matching;
    for (const FakeHttpServer::Recorded &recorded : m_server.requests()) {
        if (recorded.path == path)
            matching.append(recorded);
    }
    return matching;
}

// Lists the tokens that were asked about, also those answered with an error, and repeats a token
// for each request that carried it.
QStringList FakeGoogle::verifiedTokens() const
{
    QStringList tokens;
    for (const FakeHttpServer::Recorded &recorded : requests(QStringLiteral("/tokeninfo")))
        tokens << QUrlQuery(recorded.query).queryItemValue(QStringLiteral("id_token"), QUrl::FullyDecoded);
    return tokens;
}

} // namespace zinth::test
