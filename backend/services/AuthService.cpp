// Sessions, development sign-in, local password accounts and Google identity over the one database.
#include "services/AuthService.h"

#include "Config.h"
#include "Log.h"
#include "db/Database.h"
#include "repositories/ApiKeyRepository.h"
#include "repositories/Transaction.h"
#include "services/GoogleIdentity.h"
#include "util/Crypto.h"
#include "util/Email.h"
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

Error passwordNotStored()
{
    return authError(QStringLiteral("password_hash_failed"), QStringLiteral("The password could not be stored"));
}

Error registrationInvalid()
{
    return authError(
        QStringLiteral("invalid_request"), QStringLiteral("E-posta ve en az 4 karakterli şifre gereklidir."));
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
    m_config.adminEmails = canonicalEmailList(config.adminEmails);
}

Result<User> AuthService::validateSession(const QString &token)
{
    if (token.isEmpty())
        return authError(QStringLiteral("unauthorized"), QStringLiteral("Missing session token"));
    const QString digest = hashToken(token);
    QString sessionLastSeen;
    const Result<User> user = m_sessions.authenticate(digest, &sessionLastSeen);
    if (!user)
        return authError(QStringLiteral("unauthorized"), QStringLiteral("Invalid or expired session"));
    if (user->status != QLatin1String("active"))
        return authError(QStringLiteral("forbidden"), QStringLiteral("Account disabled"));
    // Expiry is fixed at creation and no rule reads a last-use time closer than a minute, so both are written
    // at most once a minute, together; within a turn this joins the turn's first transaction.
    const bool sessionDue = timeutil::lastUseIsStale(sessionLastSeen);
    const bool userDue = timeutil::lastUseIsStale(user->lastSeenAt);
    if (sessionDue || userDue)
        inImmediateTransaction(m_db, [&]() -> Result<void> {
            if (sessionDue)
                m_sessions.touch(digest);
            if (userDue)
                m_users.markSeen(user->id);
            return Result<void>::success();
        });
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

    const Result<QString> address = canonicalEmail(email);
    if (!address)
        return address.error();

    // An existing account signs in as it stands: no profile or role change.
    Result<User> found = m_users.findByEmail(*address);
    if (found)
        return createSession(found.value(), QString(), QString());

    Result<User> created = m_users.upsertDev(*address, name);
    if (!created)
        return created.error();
    User user = created.value();
    if (!picture.isEmpty()) {
        m_users.updateProfile(user.id, user.name, picture);
        user.picture = picture;
    }
    if (isAdminEmail(*address)) {
        m_users.setRole(user.id, kAdminRole);
        user.role = kAdminRole;
    }
    log::write(log::Level::warn, QStringLiteral("auth"), QStringLiteral("Development user created"),
        {{QStringLiteral("email"), *address}, {QStringLiteral("role"), user.role}});
    return createSession(user, QString(), QString());
}

Result<SessionInfo> AuthService::registerUser(const QString &email, const QString &password, const QString &name)
{
    if (email.trimmed().isEmpty() || password.size() < 4)
        return registrationInvalid();
    const Result<QString> address = canonicalEmail(email);
    if (!address)
        return address.error();
    // Whoever registered an administrator's address first would otherwise hold the admin role.
    if (isAdminEmail(*address))
        return authError(QStringLiteral("forbidden"), QStringLiteral("This address is reserved"));
    ensureCredentialsTable();

    if (m_users.findByEmail(*address))
        return authError(
            QStringLiteral("email_exists"), QStringLiteral("Bu e-posta adresi ile kayıtlı bir hesap zaten var."));

    // Hashed before the account exists, so a failure leaves nothing behind.
    const QString encodedHash = crypto::hashPassword(password);
    if (encodedHash.isEmpty())
        return passwordNotStored();

    QString displayName = name.trimmed();
    if (displayName.isEmpty())
        displayName = address->section(QLatin1Char('@'), 0, 0);

    Result<User> created = m_users.upsertDev(*address, displayName);
    if (!created)
        return created.error();
    // An account whose password was not stored could never sign in: report it instead of a session.
    if (const Result<void> stored = writePasswordHash(created->id, encodedHash); !stored)
        return stored.error();
    return createSession(created.value(), QString(), QString());
}

Result<SessionInfo> AuthService::loginUser(const QString &email, const QString &password)
{
    if (email.trimmed().isEmpty() || password.isEmpty())
        return authError(QStringLiteral("invalid_request"), QStringLiteral("E-posta ve şifre gereklidir."));
    const Result<QString> address = canonicalEmail(email);
    if (!address)
        return address.error();
    if (const qint64 wait = m_loginThrottle.retryAfterSeconds(*address); wait > 0)
        return Error::fromCode(QStringLiteral("too_many_attempts"),
            QStringLiteral("Çok fazla başarısız giriş denemesi. Lütfen daha sonra tekrar deneyin."),
            {{QStringLiteral("retry_after"), wait}});
    ensureCredentialsTable();

    // Accounts made by development or Google sign-in have no password; they cost the same work to refuse.
    const Result<User> user = m_users.findByEmail(*address);
    const std::optional<crypto::StoredPassword> stored = user ? storedPassword(user->id) : std::nullopt;
    if (!stored) {
        crypto::verifyAgainstNothing(password);
        return failedLogin(*address);
    }
    const crypto::PasswordCheck check = crypto::verifyPassword(*stored, password);
    if (!check.matches)
        return failedLogin(*address);
    if (check.needsRehash) {
        // An old row becomes Argon2id now that the password is known; failing that, it keeps working as is.
        if (const QString encodedHash = crypto::hashPassword(password); !encodedHash.isEmpty())
            writePasswordHash(user->id, encodedHash);
    }
    m_loginThrottle.recordSuccess(*address);
    return createSession(user.value(), QString(), QString());
}

Result<User> AuthService::setPassword(const QString &email, const QString &password)
{
    const Result<QString> address = canonicalEmail(email);
    if (!address)
        return address.error();
    if (password.size() < 4)
        return registrationInvalid();
    const QString encodedHash = crypto::hashPassword(password);
    if (encodedHash.isEmpty())
        return passwordNotStored();
    ensureCredentialsTable();

    Result<User> updated = inImmediateTransaction(m_db, [&]() -> Result<User> {
        Result<User> user = m_users.findByEmail(*address);
        if (!user)
            user = m_users.upsertDev(*address, address->section(QLatin1Char('@'), 0, 0));
        if (!user)
            return user;
        if (const Result<void> stored = writePasswordHash(user->id, encodedHash); !stored)
            return stored.error();
        if (const Result<void> revoked = m_sessions.revokeAllForUser(user->id); !revoked)
            return revoked.error();
        return user;
    });
    if (!updated)
        return updated.error();
    User user = updated.value();
    if (isAdminEmail(*address) && user.role != kAdminRole) {
        m_users.setRole(user.id, kAdminRole);
        user.role = kAdminRole;
    }
    AuditRepository(m_db).record(
        user.id, user.email, QStringLiteral("password_set"), QStringLiteral("user"), {}, QString());
    return user;
}

Result<User> AuthService::upsertGoogleUser(
    const QString &googleSub, const QString &email, const QString &name, const QString &picture)
{
    const Result<QString> address = canonicalEmail(email);
    if (!address)
        return address.error();
    ensureCredentialsTable();

    bool linked = false;
    const Result<User> upserted = inImmediateTransaction(m_db, [&]() -> Result<User> {
        const Result<User> existing = m_users.findByEmail(*address);
        if (existing && !existing->googleSub.isEmpty() && existing->googleSub != googleSub)
            return authError(
                QStringLiteral("forbidden"), QStringLiteral("This address belongs to another Google account"));
        // Whoever set this password may not be the owner of the address, which Google has now proven:
        // the password and every session made with it end here.
        if (existing && existing->googleSub.isEmpty() && storedPassword(existing->id)) {
            auto removed = m_db.prepare(QStringLiteral("DELETE FROM user_credentials WHERE user_id = ?"));
            if (!removed)
                return removed.error();
            removed->bind(1, existing->id);
            if (const Result<void> done = removed->exec(); !done)
                return done.error();
            if (const Result<void> revoked = m_sessions.revokeAllForUser(existing->id); !revoked)
                return revoked.error();
            // A key made with that password would outlive the sessions: it ends as well.
            if (const Result<QList<ApiKey>> keys = ApiKeyRepository(m_db).revokeAllForUser(existing->id); !keys)
                return keys.error();
            linked = true;
        }
        Result<User> user = m_users.upsertGoogle(googleSub, *address, name, picture);
        if (user && user->googleSub != googleSub)
            return authError(
                QStringLiteral("forbidden"), QStringLiteral("This address belongs to another Google account"));
        return user;
    });
    if (!upserted)
        return upserted.error();
    User user = upserted.value();
    if (linked)
        AuditRepository(m_db).record(
            user.id, user.email, QStringLiteral("account_linked"), QStringLiteral("user"), {}, QString());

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
    // Both sides are canonical: an exact comparison, no second case fold that could merge look-alikes.
    return m_config.adminEmails.contains(email);
}

std::optional<crypto::StoredPassword> AuthService::storedPassword(const QString &userId)
{
    auto credentials
        = m_db.prepare(QStringLiteral("SELECT password_hash, salt FROM user_credentials WHERE user_id = ?"));
    if (!credentials)
        return std::nullopt;
    credentials->bind(1, userId);
    if (!credentials->step())
        return std::nullopt;
    return crypto::StoredPassword {credentials->text(0), credentials->text(1)};
}

Result<void> AuthService::writePasswordHash(const QString &userId, const QString &encodedHash)
{
    // The Argon2id string carries its own salt; the salt column stays empty.
    auto credentials = m_db.prepare(
        QStringLiteral("INSERT OR REPLACE INTO user_credentials (user_id, password_hash, salt) VALUES (?, ?, '')"));
    if (!credentials)
        return credentials.error();
    credentials->bind(1, userId).bind(2, encodedHash);
    return credentials->exec();
}

Error AuthService::failedLogin(const QString &address)
{
    m_loginThrottle.recordFailure(address);
    return invalidCredentials();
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
