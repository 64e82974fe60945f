// The key service: secrets from the secure random source, digests only in the database, an audit entry for each
// creation and revocation.
#include "services/ApiKeyService.h"

#include "repositories/Transaction.h"
#include "util/Crypto.h"
#include "util/Time.h"

namespace zinth {

namespace {

// Both createKey and looksLikeKey use this marker, so a secret has 3 + 43 = 46 characters. A
// changed marker would turn away the keys already handed out, before their digest is even looked
// up.
const QString kKeyMarker = QStringLiteral("zk-");
// 32 random bytes are 43 characters of unpadded Base64url.
constexpr int kSecretBytes = 32;
// Counts the marker too: of the 6 characters stored in the clear, 3 are "zk-" and 3 come from the
// random part.
constexpr int kPrefixLength = 6;
// The error text in createKey spells this number out and must change with it.
constexpr int kMaxNameLength = 100;

// Creation and authentication must digest the same bytes, the whole secret with its marker, or a
// stored key would not be found again.
QString keyDigest(const QString &secret)
{
    return crypto::sha256Hex(secret.toUtf8());
}

Error invalidKey()
{
    return Error::fromCode(QStringLiteral("invalid_api_key"), QStringLiteral("Invalid API key"));
}

QJsonObject auditDetails(const ApiKey &key)
{
    return {{QStringLiteral("user_id"), key.userId}, {QStringLiteral("name"), key.name}};
}

} // namespace

ApiKeyService::ApiKeyService(db::Database &db, db::ReadPool *reads)
    : m_db(db)
    , m_reads(reads)
    , m_keys(db)
    , m_users(db)
    , m_audit(db)
{
}

bool ApiKeyService::looksLikeKey(const QString &credential)
{
    return credential.startsWith(kKeyMarker);
}

Result<CreatedApiKey> ApiKeyService::createKey(const User &owner, const QString &name)
{
    // Trimming comes first, so a name of blanks only is refused and outer blanks do not count
    // towards the limit.
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty() || trimmed.size() > kMaxNameLength)
        return Error::fromCode(
            QStringLiteral("invalid_request"), QStringLiteral("Key name must be 1 to 100 characters"));

    const QString secret = kKeyMarker + crypto::base64UrlEncode(crypto::randomBytes(kSecretBytes));
    Result<ApiKey> key = m_keys.create(owner.id, trimmed, keyDigest(secret), secret.left(kPrefixLength));
    if (!key)
        return key.error();
    m_audit.record(owner.id, owner.email, QStringLiteral("api_key_created"), key->id, auditDetails(*key), {});
    return CreatedApiKey {secret, std::move(key).value()};
}

Result<QList<ApiKey>> ApiKeyService::listKeys(const QString &userId)
{
    // Looked up only for its error: an unknown user is reported as such and not as a user without
    // keys.
    if (const Result<User> user = m_users.findById(userId); !user)
        return user.error();
    return m_keys.listForUser(userId);
}

Result<ApiKey> ApiKeyService::revokeKey(const User &actor, const QString &ownerId, const QString &keyId)
{
    Result<ApiKey> key = m_keys.findForUser(ownerId, keyId);
    if (!key || key->isRevoked())
        return key;
    // This call takes no owner, so the lookup by owner above is what keeps one user's key out of
    // reach under another user's id.
    if (const Result<void> revoked = m_keys.revoke(keyId); !revoked)
        return revoked.error();
    QJsonObject details = auditDetails(*key);
    details.insert(QStringLiteral("old"), QStringLiteral("active"));
    details.insert(QStringLiteral("new"), QStringLiteral("revoked"));
    m_audit.record(actor.id, actor.email, QStringLiteral("api_key_revoked"), keyId, details, {});
    // Read again so that the answer shows the key as stored after the revocation, not the copy
    // fetched before it.
    return m_keys.findForUser(ownerId, keyId);
}

Result<ApiKeyCaller> ApiKeyService::authenticate(const QString &secret)
{
    if (!looksLikeKey(secret))
        return invalidKey();
    Result<ApiKey> key = m_keys.findByDigest(keyDigest(secret));
    if (!key) {
        // Only a missing key becomes "invalid_api_key"; any other failure of the lookup is passed
        // on, so a database error does not look like a wrong key.
        if (key.error().code == QLatin1String("api_key_not_found"))
            return invalidKey();
        return key.error();
    }
    if (key->isRevoked())
        return invalidKey();
    Result<User> user = m_users.findById(key->userId);
    if (!user)
        return user.error();
    if (user->status != QLatin1String("active"))
        return Error::fromCode(QStringLiteral("account_disabled"), QStringLiteral("Account disabled"));
    // As for sessions: the key's and the user's last use are written at most once a minute, together.
    const bool keyDue = timeutil::lastUseIsStale(key->lastUsedAt);
    const bool userDue = timeutil::lastUseIsStale(user->lastSeenAt);
    // The transaction is opened only when something is due, so most calls of a busy key write
    // nothing. Its result is not used: a failure to note the use does not refuse the caller.
    if (keyDue || userDue)
        inImmediateTransaction(m_db, [&]() -> Result<void> {
            if (keyDue)
                m_keys.markUsed(key->id);
            if (userDue)
                m_users.markSeen(user->id);
            return Result<void>::success();
        });
    return ApiKeyCaller {std::move(user).value(), std::move(key).value()};
}

Result<QList<ApiKeyUsage>> ApiKeyService::usageByKey(const QString &period)
{
    return m_keys.usageByKey(period);
}

} // namespace zinth
