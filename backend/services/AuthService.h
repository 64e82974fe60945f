// Turns credentials (development, password, Google) into sessions and session tokens back into users.
#pragma once

#include "Models.h"
#include "Result.h"
#include "gateway/HttpClient.h"
#include "repositories/UserRepository.h"
#include "util/LocalPeer.h"
#include "util/LoginThrottle.h"
#include "util/PasswordHash.h"
#include "util/PasswordWorkers.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace zinth {

struct Config;

namespace db {
class Database;
}

struct AuthConfig {
    // Kept with the configuration; sessions are stored as plain digests and do not use it.
    QString sessionSecret;
    int sessionExpiryDays = 30;
    // Canonicalised by the service; an entry that is no valid address matches nothing.
    QStringList adminEmails;
    QString googleClientId;
    QString googleClientSecret;
    QString googleRedirectUri;
    // Scheme and host of Google's OAuth service; "/tokeninfo" and "/token" are appended.
    QString googleOAuthBaseUrl = QStringLiteral("https://oauth2.googleapis.com");
    bool allowDevAuth = true;
    // How long a Google answer is waited for.
    int googleVerifyTimeoutMs = 10000;
    int googleExchangeTimeoutMs = 15000;

    static AuthConfig fromConfig(const Config &config);
};

struct SessionInfo {
    // The plain token, handed to the client once and never stored.
    QString token;
    User user;
};

class AuthService {
public:
    AuthService(const AuthConfig &config, db::Database &db, std::unique_ptr<HttpClient> http);

    // The session's user; refused when the session is unknown, revoked or expired, or the account disabled.
    Result<User> validateSession(const QString &token);
    // The audit entry carries the peer's address and OS account where known.
    Result<SessionInfo> createSession(
        const User &user, const QString &ip, const QString &userAgent, const LocalPeer &peer = {});
    // Succeeds also for a token that names no session.
    Result<void> revokeSession(const QString &token);
    // SHA-256 of the token's UTF-8 bytes, lower-case hexadecimal: the only form in which a token is kept.
    QString hashToken(const QString &token) const;
    // Always an error: tokens are resolved only by validateSession.
    Result<User> userFromRequest(const QString &authorization) const;

    // Whether the peer may use it is the caller's check; the peer only goes into the audit entry here.
    Result<SessionInfo> devAuth(
        const QString &email, const QString &name, const QString &picture, const LocalPeer &peer = {});
    // Refuses the addresses of the admin list: those accounts get their password from the operator.
    // Throttled per peer OS account; the password is hashed on the worker pool ("server_busy" when full).
    QCoro::Task<Result<SessionInfo>> registerUser(QString email, QString password, QString name, LocalPeer peer = {});
    // Failures are throttled per address and peer OS account, and per peer account over all addresses
    // ("too_many_attempts", details "retry_after" in seconds); verified on the worker pool ("server_busy"
    // when full). An old-form password that matches is stored again as Argon2id.
    QCoro::Task<Result<SessionInfo>> loginUser(QString email, QString password, LocalPeer peer = {});
    // The operator's way to give an account a password: creates the account when needed, takes the admin
    // role from the list, and revokes every session the account had.
    Result<User> setPassword(const QString &email, const QString &password);

    // Creates or refreshes the account of a verified Google identity; its role follows the admin list. An
    // account without a Google subject yet (password, development or none) is linked: its password is
    // removed and its sessions and API keys revoked, in one transaction. A known subject with a new address
    // moves its account to that address ("email_conflict" when another account holds it). An account linked
    // to one subject is never given to another. Database failures come back as "internal_error".
    Result<User> upsertGoogleUser(
        const QString &googleSub, const QString &email, const QString &name, const QString &picture);
    // Asks Google's token-info endpoint, checks the claims, and gives the (upserted) account.
    QCoro::Task<Result<User>> verifyGoogleIdToken(QString idToken);
    // Trades an authorization code (with its PKCE verifier) for an ID token and signs its account in; `peer`
    // goes into the session's audit entry as createSession's does.
    QCoro::Task<Result<SessionInfo>> exchangeGoogleCode(QString code, QString codeVerifier, LocalPeer peer = {});

private:
    bool isAdminEmail(const QString &email) const;
    void ensureCredentialsTable();
    std::optional<crypto::StoredPassword> storedPassword(const QString &userId);
    // Removes the password and revokes every session and API key of the account, inside the caller's
    // transaction; what was ended, for the audit entry.
    Result<QJsonObject> endEverythingOf(const QString &userId);
    Result<void> writePasswordHash(const QString &userId, const QString &encodedHash);
    Error failedLogin(const QString &address, const LocalPeer &peer);
    // "too_many_attempts" when one of the login throttles holds this attempt back.
    std::optional<Error> loginHeldBack(const QString &address, const LocalPeer &peer);
    // Sends one request and awaits its answer; nothing when none comes within `limitMs`.
    QCoro::Task<std::optional<Result<HttpResponse>>> sendWithin(
        QString method, QString url, QMap<QString, QString> headers, QByteArray body, int limitMs);

    AuthConfig m_config;
    db::Database &m_db;
    UserRepository m_users;
    SessionRepository m_sessions;
    std::unique_ptr<HttpClient> m_http;
    // Per address and peer account: a stranger's failures never hold the owner back.
    LoginThrottle m_loginThrottle;
    // Per peer account over every address, against spraying one password across many.
    LoginThrottle m_peerLoginThrottle;
    // Per peer account; every registration counts.
    LoginThrottle m_registrationThrottle;
    PasswordWorkers m_passwordWorkers;
};

} // namespace zinth
