// Turns credentials (development, password, Google) into sessions and session tokens back into users.
#pragma once

#include "Models.h"
#include "Result.h"
#include "gateway/HttpClient.h"
#include "repositories/UserRepository.h"
#include "util/LoginThrottle.h"
#include "util/PasswordHash.h"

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
    Result<SessionInfo> createSession(const User &user, const QString &ip, const QString &userAgent);
    // Succeeds also for a token that names no session.
    Result<void> revokeSession(const QString &token);
    // SHA-256 of the token's UTF-8 bytes, lower-case hexadecimal: the only form in which a token is kept.
    QString hashToken(const QString &token) const;
    // Always an error: tokens are resolved only by validateSession.
    Result<User> userFromRequest(const QString &authorization) const;

    Result<SessionInfo> devAuth(const QString &email, const QString &name, const QString &picture);
    // Refuses the addresses of the admin list: those accounts get their password from the operator.
    Result<SessionInfo> registerUser(const QString &email, const QString &password, const QString &name);
    // Throttled per address ("too_many_attempts", details "retry_after" in seconds); an old-form password
    // that matches is stored again as Argon2id.
    Result<SessionInfo> loginUser(const QString &email, const QString &password);
    // The operator's way to give an account a password: creates the account when needed, takes the admin
    // role from the list, and revokes every session the account had.
    Result<User> setPassword(const QString &email, const QString &password);

    // Creates or refreshes the account of a verified Google identity; its role follows the admin list. An
    // account with a password and no Google subject yet is linked: its password is removed and its sessions
    // revoked. An account linked to one subject is never given to another.
    Result<User> upsertGoogleUser(
        const QString &googleSub, const QString &email, const QString &name, const QString &picture);
    // Asks Google's token-info endpoint, checks the claims, and gives the (upserted) account.
    QCoro::Task<Result<User>> verifyGoogleIdToken(QString idToken);
    // Trades an authorization code (with its PKCE verifier) for an ID token and signs its account in.
    QCoro::Task<Result<SessionInfo>> exchangeGoogleCode(QString code, QString codeVerifier);

private:
    bool isAdminEmail(const QString &email) const;
    void ensureCredentialsTable();
    std::optional<crypto::StoredPassword> storedPassword(const QString &userId);
    Result<void> writePasswordHash(const QString &userId, const QString &encodedHash);
    Error failedLogin(const QString &address);
    // Sends one request and awaits its answer; nothing when none comes within `limitMs`.
    QCoro::Task<std::optional<Result<HttpResponse>>> sendWithin(
        QString method, QString url, QMap<QString, QString> headers, QByteArray body, int limitMs);

    AuthConfig m_config;
    db::Database &m_db;
    UserRepository m_users;
    SessionRepository m_sessions;
    std::unique_ptr<HttpClient> m_http;
    LoginThrottle m_loginThrottle;
};

} // namespace zinth
