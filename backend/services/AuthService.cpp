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

#include <qcoro/qcorofuture.h>

#include <algorithm>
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

// Failures that cost nothing: per address and peer account (a typo or two), per peer account over all
// addresses, and registrations per peer account.
constexpr int kFreeFailuresPerAddress = 3;
constexpr int kFreeFailuresPerAccount = 20;
constexpr int kFreeRegistrationsPerAccount = 10;

ThrottlePolicy freeFirst(int freeFailures)
{
    ThrottlePolicy policy;
    policy.freeFailures = freeFailures;
    return policy;
}

Error throttled(const QString &message, qint64 retryAfter)
{
    return Error::fromCode(
        QStringLiteral("too_many_attempts"), message, {{QStringLiteral("retry_after"), retryAfter}});
}

Error loginThrottled(qint64 retryAfter)
{
    return throttled(
        QStringLiteral("Çok fazla başarısız giriş denemesi. Lütfen daha sonra tekrar deneyin."), retryAfter);
}

Error serverBusy()
{
    return Error::fromCode(QStringLiteral("server_busy"),
        QStringLiteral("Sunucu şu anda meşgul. Lütfen birkaç saniye sonra tekrar deneyin."),
        {{QStringLiteral("retry_after"), 1}});
}

QString loginKey(const QString &address, const LocalPeer &peer)
{
    return address + QLatin1Char('\n') + peer.accountKey();
}

Error emailTaken()
{
    return authError(
        QStringLiteral("email_exists"), QStringLiteral("Bu e-posta adresi ile kayıtlı bir hesap zaten var."));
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
    , m_loginThrottle(freeFirst(kFreeFailuresPerAddress))
    , m_peerLoginThrottle(freeFirst(kFreeFailuresPerAccount))
    , m_registrationThrottle(freeFirst(kFreeRegistrationsPerAccount))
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
    // at most once a minute, together, in a commit of their own made here, before the caller goes on; a turn's
    // first transaction is a separate commit after it.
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

Result<SessionInfo> AuthService::createSession(
    const User &user, const QString &ip, const QString &userAgent, const LocalPeer &peer)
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
        const QString address = ip.isEmpty() ? peer.address : ip;
        QJsonObject details = peer.toJson();
        details.insert(QStringLiteral("user_agent"), userAgent);
        details.insert(QStringLiteral("ip"), address);
        audit->bind(1, ids::uuidV4())
            .bind(2, user.id)
            .bind(3, user.email)
            .bind(4, QStringLiteral("session_created"))
            .bind(5, QStringLiteral("session"))
            .bind(6, QJsonDocument(details).toJson(QJsonDocument::Compact))
            .bind(7, address)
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

Result<SessionInfo> AuthService::devAuth(
    const QString &email, const QString &name, const QString &picture, const LocalPeer &peer)
{
    if (!m_config.allowDevAuth)
        return authError(QStringLiteral("forbidden"), QStringLiteral("Development authentication not enabled"));

    const Result<QString> address = canonicalEmail(email);
    if (!address)
        return address.error();

    // An existing account signs in as it stands: no profile or role change.
    Result<User> found = m_users.findByEmail(*address);
    if (found)
        return createSession(found.value(), QString(), QString(), peer);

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
    return createSession(user, QString(), QString(), peer);
}

QCoro::Task<Result<SessionInfo>> AuthService::registerUser(
    QString email, QString password, QString name, LocalPeer peer)
{
    if (email.trimmed().isEmpty() || password.size() < 4)
        co_return registrationInvalid();
    const Result<QString> address = canonicalEmail(email);
    if (!address)
        co_return address.error();
    // Every registration of another account counts: they cost a hash each and tell which addresses are
    // taken. The backend's own account holds its database anyway.
    if (!peer.isOwnAccount()) {
        if (const qint64 wait = m_registrationThrottle.retryAfterSeconds(peer.accountKey()); wait > 0)
            co_return throttled(
                QStringLiteral("Çok fazla kayıt denemesi. Lütfen daha sonra tekrar deneyin."), wait);
        m_registrationThrottle.recordFailure(peer.accountKey());
    }
    // Whoever registered an administrator's address first would otherwise hold the admin role.
    if (isAdminEmail(*address))
        co_return authError(QStringLiteral("forbidden"), QStringLiteral("This address is reserved"));
    ensureCredentialsTable();

    if (m_users.findByEmail(*address))
        co_return emailTaken();

    // Hashed before the account exists, so a failure leaves nothing behind.
    std::optional<QFuture<QString>> hashing = m_passwordWorkers.hash(password);
    if (!hashing)
        co_return serverBusy();
    const QString encodedHash = co_await *hashing;
    if (encodedHash.isEmpty())
        co_return passwordNotStored();

    QString displayName = name.trimmed();
    if (displayName.isEmpty())
        displayName = address->section(QLatin1Char('@'), 0, 0);

    // Another registration or sign-in may have taken the address during the hash: checked again, and the
    // account and its password are written together, so none exists without the other.
    const Result<User> created = inImmediateTransaction(m_db, [&]() -> Result<User> {
        if (m_users.findByEmail(*address))
            return emailTaken();
        Result<User> user = m_users.upsertDev(*address, displayName);
        if (!user)
            return user;
        if (const Result<void> stored = writePasswordHash(user->id, encodedHash); !stored)
            return stored.error();
        return user;
    });
    if (!created)
        co_return created.error();
    co_return createSession(created.value(), QString(), QString(), peer);
}

QCoro::Task<Result<SessionInfo>> AuthService::loginUser(QString email, QString password, LocalPeer peer)
{
    if (email.trimmed().isEmpty() || password.isEmpty())
        co_return authError(QStringLiteral("invalid_request"), QStringLiteral("E-posta ve şifre gereklidir."));
    const Result<QString> address = canonicalEmail(email);
    if (!address)
        co_return address.error();
    if (const std::optional<Error> held = loginHeldBack(*address, peer))
        co_return *held;
    ensureCredentialsTable();

    // Accounts made by development or Google sign-in have no password; they cost the same work to refuse.
    const Result<User> user = m_users.findByEmail(*address);
    const std::optional<crypto::StoredPassword> stored = user ? storedPassword(user->id) : std::nullopt;
    std::optional<QFuture<crypto::PasswordCheck>> checking
        = stored ? m_passwordWorkers.verify(*stored, password) : m_passwordWorkers.verifyAgainstNothing(password);
    if (!checking)
        co_return serverBusy();
    const crypto::PasswordCheck check = co_await *checking;
    if (!stored || !check.matches)
        co_return failedLogin(*address, peer);

    // The account may have changed during the check (linked to Google, password set anew, disabled): a
    // session only for the password that was checked, on the account as it stands now.
    const Result<User> current = m_users.findById(user->id);
    const std::optional<crypto::StoredPassword> storedNow = storedPassword(user->id);
    if (!current || !storedNow || storedNow->hash != stored->hash || storedNow->salt != stored->salt)
        co_return invalidCredentials();
    if (check.needsRehash) {
        // An old row becomes Argon2id now that the password is known; failing that, it keeps working as is.
        if (std::optional<QFuture<QString>> rehashing = m_passwordWorkers.hash(password)) {
            if (const QString encodedHash = co_await *rehashing; !encodedHash.isEmpty())
                writePasswordHash(user->id, encodedHash);
        }
    }
    m_loginThrottle.recordSuccess(loginKey(*address, peer));
    co_return createSession(current.value(), QString(), QString(), peer);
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
        // A key made by whoever knew the old password would outlive its sessions: it ends as well.
        if (const Result<QList<ApiKey>> keys = ApiKeyRepository(m_db).revokeAllForUser(user->id); !keys)
            return keys.error();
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

    std::optional<QJsonObject> linked;
    std::optional<QString> previousAddress;
    const Result<User> upserted = inImmediateTransaction(m_db, [&]() -> Result<User> {
        // The subject is the identity; the address is only its current name and may have changed at Google.
        if (const Result<User> owner = m_users.findByGoogleSub(googleSub); owner && owner->email != *address) {
            if (const Result<User> holder = m_users.findByEmail(*address); holder)
                return authError(QStringLiteral("email_conflict"),
                    QStringLiteral("This Google account's new address belongs to another account"));
            if (const Result<void> moved = m_users.updateEmail(owner->id, *address); !moved)
                return moved.error();
            previousAddress = owner->email;
        }
        const Result<User> existing = m_users.findByEmail(*address);
        if (existing && !existing->googleSub.isEmpty() && existing->googleSub != googleSub)
            return authError(
                QStringLiteral("forbidden"), QStringLiteral("This address belongs to another Google account"));
        // Whoever made this account (by password, development sign-in or the operator) may not be the owner
        // of the address, which Google has now proven: its password, sessions and keys end here.
        if (existing && existing->googleSub.isEmpty()) {
            const Result<QJsonObject> ended = endEverythingOf(existing->id);
            if (!ended)
                return ended.error();
            linked = ended.value();
        }
        Result<User> user = m_users.upsertGoogle(googleSub, *address, name, picture);
        if (user && user->googleSub != googleSub)
            return authError(
                QStringLiteral("forbidden"), QStringLiteral("This address belongs to another Google account"));
        return user;
    });
    if (!upserted) {
        if (!upserted.error().code.startsWith(QLatin1String("db_")))
            return upserted.error();
        // The database's own words stay in the log.
        log::write(log::Level::error, QStringLiteral("auth"), QStringLiteral("Google account not saved"),
            {{QStringLiteral("error"), upserted.error().message}});
        return authError(QStringLiteral("internal_error"), QStringLiteral("The account could not be saved"));
    }
    User user = upserted.value();
    AuditRepository audit(m_db);
    if (linked)
        audit.record(user.id, user.email, QStringLiteral("account_linked"), QStringLiteral("user"), *linked, QString());
    if (previousAddress)
        audit.record(user.id, user.email, QStringLiteral("google_email_changed"), QStringLiteral("user"),
            {{QStringLiteral("old"), *previousAddress}, {QStringLiteral("new"), user.email}}, QString());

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

Result<QJsonObject> AuthService::endEverythingOf(const QString &userId)
{
    const bool hadPassword = storedPassword(userId).has_value();
    auto removed = m_db.prepare(QStringLiteral("DELETE FROM user_credentials WHERE user_id = ?"));
    if (!removed)
        return removed.error();
    removed->bind(1, userId);
    if (const Result<void> done = removed->exec(); !done)
        return done.error();
    if (const Result<void> revoked = m_sessions.revokeAllForUser(userId); !revoked)
        return revoked.error();
    const Result<QList<ApiKey>> keys = ApiKeyRepository(m_db).revokeAllForUser(userId);
    if (!keys)
        return keys.error();
    return QJsonObject {{QStringLiteral("had_password"), hadPassword}, {QStringLiteral("keys_revoked"), keys->size()}};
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

QCoro::Task<Result<SessionInfo>> AuthService::exchangeGoogleCode(QString code, QString codeVerifier, LocalPeer peer)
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
    co_return createSession(user.value(), QString(), QString(), peer);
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

Error AuthService::failedLogin(const QString &address, const LocalPeer &peer)
{
    m_loginThrottle.recordFailure(loginKey(address, peer));
    m_peerLoginThrottle.recordFailure(peer.accountKey());
    return invalidCredentials();
}

std::optional<Error> AuthService::loginHeldBack(const QString &address, const LocalPeer &peer)
{
    const qint64 wait = std::max(m_loginThrottle.retryAfterSeconds(loginKey(address, peer)),
        m_peerLoginThrottle.retryAfterSeconds(peer.accountKey()));
    if (wait > 0)
        return loginThrottled(wait);
    return std::nullopt;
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
