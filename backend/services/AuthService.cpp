// Sessions, development sign-in, local password accounts and Google identity over the one database.
#include "services/AuthService.h"

#include "Config.h"
#include "Log.h"
#include "db/Database.h"
#include "services/GoogleIdentity.h"
#include "util/Crypto.h"
#include "util/Ids.h"
#include "util/Time.h"

#include <QDateTime>
#include <QJsonDocument>

#include <optional>

namespace zinth {

namespace {

const QString kAdminRole = QStringLiteral("admin");
const QString kUserRole = QStringLiteral("user");

Error authError(const QString &code, const QString &message)
{
    return Error::fromCode(code, message, {});
}

Error invalidCredentials()
{
    return authError(QStringLiteral("invalid_credentials"), QStringLiteral("E-posta veya şifre hatalı."));
}

// One SHA-256 pass over salt text and password, salt first: the stored form that existing rows rely on.
QString passwordHash(const QString &salt, const QString &password)
{
    return crypto::sha256Hex((salt + password).toUtf8());
}

} // namespace

AuthConfig AuthConfig::fromConfig(const Config &config)
{
    AuthConfig auth;
    auth.sessionSecret = config.sessionSecret;
    auth.sessionExpiryDays = config.sessionExpiryDays;
    auth.adminEmails = config.adminEmails;
    auth.googleClientId = config.googleClientId;
    auth.googleClientSecret = config.googleClientSecret;
    auth.googleRedirectUri = config.googleRedirectUri;
    auth.googleOAuthBaseUrl = config.googleOAuthBaseUrl;
    auth.allowDevAuth = config.allowDevAuth;
    return auth;
}

AuthService::AuthService(const AuthConfig &config, db::Database &db, std::unique_ptr<HttpClient> http)
    : m_config(config)
    , m_db(db)
    , m_users(db)
    , m_sessions(db)
    , m_http(std::move(http))
{
}

Result<User> AuthService::validateSession(const QString &token)
{
    if (token.isEmpty())
        return authError(QStringLiteral("unauthorized"), QStringLiteral("Missing session token"));
    const QString digest = hashToken(token);
    const Result<User> user = m_sessions.authenticate(digest);
    if (!user)
        return authError(QStringLiteral("unauthorized"), QStringLiteral("Invalid or expired session"));
    if (user->status != QLatin1String("active"))
        return authError(QStringLiteral("forbidden"), QStringLiteral("Account disabled"));
    m_sessions.touch(digest);
    m_users.markSeen(user->id);
    return user;
}

Result<SessionInfo> AuthService::createSession(const User &user, const QString &ip, const QString &userAgent)
{
    const QString token = ids::uuidV4() + QLatin1Char('.') + ids::uuidV4();
    const QString digest = hashToken(token);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const QString createdAt = timeutil::iso(now);
    // Fixed at creation; using the session never extends it.
    const QString expiresAt = timeutil::iso(now.addDays(m_config.sessionExpiryDays));

    const Result<void> created = m_sessions.create(digest, user.id, expiresAt, userAgent, ip);
    if (!created)
        return created.error();
    m_users.markSeen(user.id);

    auto audit = m_db.prepare(QStringLiteral("INSERT INTO audit_log (id, actor_id, actor_email, action, target, "
                                             "details_json, ip, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)"));
    if (audit) {
        const QJsonObject details {{QStringLiteral("user_agent"), userAgent}, {QStringLiteral("ip"), ip}};
        audit->bind(1, ids::uuidV4())
            .bind(2, user.id)
            .bind(3, user.email)
            .bind(4, QStringLiteral("session_created"))
            .bind(5, QStringLiteral("session"))
            .bind(6, QJsonDocument(details).toJson(QJsonDocument::Compact))
            .bind(7, ip)
            .bind(8, createdAt);
        audit->step();
    }
    return SessionInfo {token, user};
}

Result<void> AuthService::revokeSession(const QString &token)
{
    return m_sessions.revoke(hashToken(token));
}

QString AuthService::hashToken(const QString &token) const
{
    return crypto::sha256Hex(token.toUtf8());
}

Result<User> AuthService::userFromRequest(const QString &authorization) const
{
    if (authorization.startsWith(QLatin1String("Bearer ")))
        return authError(QStringLiteral("unauthorized"), QStringLiteral("Use validateSession directly"));
    return authError(QStringLiteral("unauthorized"), QStringLiteral("Invalid authorization header"));
}

Result<SessionInfo> AuthService::devAuth(const QString &email, const QString &name, const QString &picture)
{
    if (!m_config.allowDevAuth)
        return authError(QStringLiteral("forbidden"), QStringLiteral("Development authentication not enabled"));

    // An existing account signs in as it stands: no profile or role change.
    Result<User> found = m_users.findByEmail(email);
    if (found)
        return createSession(found.value(), QString(), QString());

    Result<User> created = m_users.upsertDev(email, name);
    if (!created)
        return created.error();
    User user = created.value();
    if (!picture.isEmpty()) {
        m_users.updateProfile(user.id, user.name, picture);
        user.picture = picture;
    }
    if (isAdminEmail(email)) {
        m_users.setRole(user.id, kAdminRole);
        user.role = kAdminRole;
    }
    log::write(log::Level::warn, QStringLiteral("auth"), QStringLiteral("Development user created"),
        {{QStringLiteral("email"), email}, {QStringLiteral("role"), user.role}});
    return createSession(user, QString(), QString());
}

Result<SessionInfo> AuthService::registerUser(const QString &email, const QString &password, const QString &name)
{
    if (email.trimmed().isEmpty() || password.size() < 4)
        return authError(
            QStringLiteral("invalid_request"), QStringLiteral("E-posta ve en az 4 karakterli şifre gereklidir."));
    ensureCredentialsTable();

    const QString normalized = normalizeEmail(email);
    if (m_users.findByEmail(normalized))
        return authError(
            QStringLiteral("email_exists"), QStringLiteral("Bu e-posta adresi ile kayıtlı bir hesap zaten var."));

    QString displayName = name.trimmed();
    if (displayName.isEmpty())
        displayName = email.section(QLatin1Char('@'), 0, 0);

    Result<User> created = m_users.upsertDev(normalized, displayName);
    if (!created)
        return created.error();
    User user = created.value();

    const QString salt = crypto::randomHex(16);
    auto credentials = m_db.prepare(
        QStringLiteral("INSERT OR REPLACE INTO user_credentials (user_id, password_hash, salt) VALUES (?, ?, ?)"));
    if (!credentials)
        return credentials.error();
    credentials->bind(1, user.id).bind(2, passwordHash(salt, password)).bind(3, salt);
    // An account whose password was not stored could never sign in: report it instead of a session.
    if (const Result<void> stored = credentials->exec(); !stored)
        return stored.error();

    if (isAdminEmail(user.email)) {
        m_users.setRole(user.id, kAdminRole);
        user.role = kAdminRole;
    }
    return createSession(user, QString(), QString());
}

Result<SessionInfo> AuthService::loginUser(const QString &email, const QString &password)
{
    if (email.trimmed().isEmpty() || password.isEmpty())
        return authError(QStringLiteral("invalid_request"), QStringLiteral("E-posta ve şifre gereklidir."));
    ensureCredentialsTable();

    const Result<User> user = m_users.findByEmail(normalizeEmail(email));
    if (!user)
        return invalidCredentials();

    auto credentials
        = m_db.prepare(QStringLiteral("SELECT password_hash, salt FROM user_credentials WHERE user_id = ?"));
    if (!credentials)
        return invalidCredentials();
    credentials->bind(1, user->id);
    if (!credentials->step())
        return invalidCredentials(); // accounts made by development or Google sign-in have no password
    const QString storedHash = credentials->text(0);
    const QString salt = credentials->text(1);
    credentials->finalize();

    if (!crypto::constantTimeEquals(passwordHash(salt, password), storedHash))
        return invalidCredentials();
    return createSession(user.value(), QString(), QString());
}

Result<User> AuthService::upsertGoogleUser(
    const QString &googleSub, const QString &email, const QString &name, const QString &picture)
{
    Result<User> upserted = m_users.upsertGoogle(googleSub, email, name, picture);
    if (!upserted)
        return upserted.error();
    User user = upserted.value();

    // Google sign-in re-derives the role from the admin list every time, so it can also take it away.
    const bool listed = isAdminEmail(user.email);
    if (listed && user.role != kAdminRole) {
        m_users.setRole(user.id, kAdminRole);
        user.role = kAdminRole;
    } else if (!listed && user.role == kAdminRole) {
        m_users.setRole(user.id, kUserRole);
        user.role = kUserRole;
    }
    return user;
}

QCoro::Task<Result<User>> AuthService::verifyGoogleIdToken(QString idToken)
{
    if (idToken.isEmpty())
        co_return authError(QStringLiteral("invalid_token"), QStringLiteral("Empty ID token"));

    const std::optional<Result<HttpResponse>> answer = co_await sendWithin(QStringLiteral("GET"),
        googleTokenInfoUrl(m_config.googleOAuthBaseUrl, idToken), {}, {}, m_config.googleVerifyTimeoutMs);
    if (!answer)
        co_return authError(QStringLiteral("timeout"), QStringLiteral("Google token verification timed out"));

    // The account is read and written only after the answer: nothing read before the wait is reused.
    const Result<GoogleClaims> claims = readGoogleTokenInfo(*answer, m_config.googleClientId);
    if (!claims)
        co_return claims.error();
    co_return upsertGoogleUser(claims->sub, claims->email, claims->name, claims->picture);
}

QCoro::Task<Result<SessionInfo>> AuthService::exchangeGoogleCode(QString code, QString codeVerifier)
{
    if (code.isEmpty() || codeVerifier.isEmpty())
        co_return authError(QStringLiteral("invalid_request"), QStringLiteral("Missing code or code_verifier"));

    const QByteArray body = googleCodeExchangeBody(
        code, m_config.googleClientId, m_config.googleClientSecret, m_config.googleRedirectUri, codeVerifier);
    const std::optional<Result<HttpResponse>> answer = co_await sendWithin(QStringLiteral("POST"),
        googleTokenEndpointUrl(m_config.googleOAuthBaseUrl),
        {{QStringLiteral("Content-Type"), QStringLiteral("application/json")}}, body, m_config.googleExchangeTimeoutMs);
    if (!answer)
        co_return authError(QStringLiteral("timeout"), QStringLiteral("Google code exchange timed out"));

    const Result<QString> idToken = readGoogleTokenResponse(*answer);
    if (!idToken)
        co_return idToken.error();
    const Result<User> user = co_await verifyGoogleIdToken(idToken.value());
    if (!user)
        co_return user.error();
    co_return createSession(user.value(), QString(), QString());
}

bool AuthService::isAdminEmail(const QString &email) const
{
    return m_config.adminEmails.contains(email, Qt::CaseInsensitive);
}

void AuthService::ensureCredentialsTable()
{
    // The credentials table is not part of the schema migrations; its creation outcome shows in the next statement.
    m_db.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS user_credentials (user_id TEXT PRIMARY KEY, "
                             "password_hash TEXT NOT NULL, salt TEXT NOT NULL);"));
}

QCoro::Task<std::optional<Result<HttpResponse>>> AuthService::sendWithin(
    QString method, QString url, QMap<QString, QString> headers, QByteArray body, int limitMs)
{
    // The limit aborts the request, so no answer can come after it.
    LimitedAbort limit(limitMs, nullptr);
    Result<HttpResponse> answer = co_await m_http->request(method, url, headers, body, limit.get());
    if (limit.timedOut())
        co_return std::nullopt;
    co_return answer;
}

} // namespace zinth
