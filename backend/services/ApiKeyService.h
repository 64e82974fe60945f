// Personal API keys: creating one (its secret shown once), listing and revoking them with an audit entry each,
// and resolving a presented secret to its user for the OpenAI-compatible routes.
#pragma once

#include "Models.h"
#include "Result.h"
#include "repositories/ApiKeyRepository.h"
#include "repositories/UserRepository.h"
#include "services/OffLoop.h"

#include <QList>
#include <QString>

#include <type_traits>
#include <utility>

namespace zinth {

struct CreatedApiKey {
    // The plain secret, answered once and never stored.
    QString secret;
    ApiKey key;
};

// Whom a presented key speaks for.
struct ApiKeyCaller {
    User user;
    ApiKey key;
};

class ApiKeyService {
public:
    // With `reads`, offLoop runs its reads on those workers; without, on `db` at once.
    explicit ApiKeyService(db::Database &db, db::ReadPool *reads = nullptr);

    // Runs `read(ApiKeyService &)` on a read worker, with a service over that worker's read-only connection.
    // For reads only (the usage report): every other operation writes.
    template <typename Read> auto offLoop(Read read) -> QCoro::Task<std::invoke_result_t<Read, ApiKeyService &>>
    {
        return readOffLoop(
            m_reads, *this, [](db::Database &connection) { return ApiKeyService(connection); }, std::move(read));
    }

    // True for a bearer credential in the form of a key, as opposed to a session token.
    static bool looksLikeKey(const QString &credential);

    // The name is trimmed and must then have 1 to 100 characters ("invalid_request" otherwise).
    Result<CreatedApiKey> createKey(const User &owner, const QString &name);
    // The user's keys, revoked ones included; "user_not_found" for an unknown user.
    Result<QList<ApiKey>> listKeys(const QString &userId);
    // "api_key_not_found" unless the key belongs to `ownerId`. Revoking a revoked key changes nothing.
    Result<ApiKey> revokeKey(const User &actor, const QString &ownerId, const QString &keyId);
    // The live key and active user behind a secret, noting its use. Unknown and revoked keys are both
    // "invalid_api_key"; a disabled owner is "account_disabled".
    Result<ApiKeyCaller> authenticate(const QString &secret);
    Result<QList<ApiKeyUsage>> usageByKey(const QString &period);

private:
    db::Database &m_db;
    db::ReadPool *m_reads;
    ApiKeyRepository m_keys;
    UserRepository m_users;
    AuditRepository m_audit;
};

} // namespace zinth
