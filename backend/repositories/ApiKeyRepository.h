// Every statement on the api_keys table, and the usage of the period summed per key.
#pragma once

#include "Result.h"

#include <QJsonObject>
#include <QList>
#include <QString>

namespace zinth {

namespace db {
class Database;
}

// A personal API key as stored: never the secret, and the digest stays inside the repository.
struct ApiKey {
    QString id;
    QString userId;
    QString name;
    // The first characters of the secret, enough for its owner to tell keys apart.
    QString prefix;
    QString createdAt;
    // Null until first used, or while live.
    QString lastUsedAt;
    QString revokedAt;

    bool isRevoked() const { return !revokedAt.isNull(); }
    // "lastUsedAt" and "revokedAt" are JSON null while unset.
    QJsonObject toJson() const;
};

// One key's usage in one period.
struct ApiKeyUsage {
    QString keyId;
    QString name;
    QString userId;
    QString email;
    bool revoked = false;
    qint64 inputTokens = 0;
    qint64 outputTokens = 0;
    qint64 requests = 0;

    QJsonObject toJson() const;
};

class ApiKeyRepository {
public:
    explicit ApiKeyRepository(db::Database &db)
        : m_db(db)
    {
    }

    Result<ApiKey> create(
        const QString &userId, const QString &name, const QString &digest, const QString &prefix) const;
    // Revoked keys too, newest first.
    Result<QList<ApiKey>> listForUser(const QString &userId) const;
    // "api_key_not_found" when the key is unknown or belongs to another user.
    Result<ApiKey> findForUser(const QString &userId, const QString &keyId) const;
    // "api_key_not_found" when no key has this digest; revoked keys are found as well.
    Result<ApiKey> findByDigest(const QString &digest) const;
    // Sets the revocation time once; a key that is already revoked keeps its first one.
    Result<void> revoke(const QString &keyId) const;
    // Revokes every live key of the user and gives those keys.
    Result<QList<ApiKey>> revokeAllForUser(const QString &userId) const;
    Result<void> markUsed(const QString &keyId) const;
    // Keys with usage events in the period, heaviest first; an empty period means the current UTC month.
    Result<QList<ApiKeyUsage>> usageByKey(const QString &period) const;

private:
    db::Database &m_db;
};

} // namespace zinth
