// A local stand-in for Google's token-info and token endpoints, with answers that can be held back.
#pragma once

#include "TestSupport.h"

#include <QHash>
#include <QSet>

namespace zinth::test {

class FakeGoogle {
public:
    struct Answer {
        int status = 200;
        QByteArray body;
    };

    FakeGoogle();

    QString baseUrl() const { return m_server.baseUrl(); }

    // The token-info answer for one ID token; a token without one gets 400 as Google gives it.
    void answerTokenInfo(const QString &idToken, int status, const QByteArray &body);
    // A 200 token-info answer with the claims of a verified account.
    void acceptToken(const QString &idToken, const QString &audience, const QString &sub, const QString &email,
        const QString &name = {}, const QString &picture = {});
    static QJsonObject claims(const QString &audience, const QString &sub, const QString &email,
        const QString &name = {}, const QString &picture = {});
    // The answer of the token endpoint (the code exchange).
    void answerCodeExchange(int status, const QByteArray &body);

    // Requests for this token (or every code exchange) get their answer only on releaseHeld().
    void holdTokenInfo(const QString &idToken) { m_heldTokens.insert(idToken); }
    void holdCodeExchange() { m_holdExchange = true; }
    int heldCount() const { return int(m_held.size()); }
    // Sends every held answer now and stops holding.
    void releaseHeld();

    // Requests received on "/tokeninfo" or "/token".
    QList<FakeHttpServer::Recorded> requests(const QString &path) const;
    // The id_token query value of each token-info request, decoded.
    QStringList verifiedTokens() const;

private:
    void respondLater(QHttpServerResponder &responder, const Answer &answer);

    FakeHttpServer m_server;
    QHash<QString, Answer> m_tokenInfo;
    Answer m_exchange {400, R"({"error":"invalid_grant"})"};
    QSet<QString> m_heldTokens;
    bool m_holdExchange = false;
    QList<std::function<void()>> m_held;
};

} // namespace zinth::test
