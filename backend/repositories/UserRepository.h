// Every statement on the users, sessions and audit_log tables, as three small repositories.
#pragma once

#include "Models.h"
#include "Result.h"
#include "util/Email.h"

#include <QJsonObject>
#include <QList>
#include <QString>

namespace zinth {

namespace db {
class Database;
}

class UserRepository {
public:
    explicit UserRepository(db::Database &db)
        : m_db(db)
    {
    }

    Result<User> findById(const QString &id) const;
    Result<User> findByEmail(const QString &email) const;
    // The account linked to this Google subject; "user_not_found" for an empty or unknown one.
    Result<User> findByGoogleSub(const QString &googleSub) const;
    // The address in canonical form; refused (a constraint error) when another account holds it.
    Result<void> updateEmail(const QString &id, const QString &email) const;
    // Creates the user of a new address, or refreshes the one that has it (role and status untouched). A
    // Google subject already stored is never replaced: the caller compares the subject it reads back.
    Result<User> upsertGoogle(
        const QString &googleSub, const QString &email, const QString &name, const QString &picture) const;
    Result<User> upsertDev(const QString &email, const QString &name) const;
    Result<void> updateProfile(const QString &id, const QString &name, const QString &picture) const;
    Result<void> markSeen(const QString &id) const;
    // Only "user" or "admin".
    Result<void> setRole(const QString &id, const QString &role) const;
    // Only "active" or "disabled".
    Result<void> setStatus(const QString &id, const QString &status) const;
    // Negative limits are stored as 0 (no personal limit).
    Result<void> setQuotaOverride(const QString &id, qint64 tokens) const;
    // 0 when the count cannot be read.
    qint64 count() const;
    qint64 countActiveSince(const QString &since) const;
    // Matches e-mail (against the query normalised as an address) or name with LIKE, newest activity first;
    // limit clamped to 1..500, offset to >= 0.
    Result<QList<User>> list(const QString &query, int limit, int offset) const;

private:
    db::Database &m_db;
};

class SessionRepository {
public:
    explicit SessionRepository(db::Database &db)
        : m_db(db)
    {
    }

    // The caller hashes the token; this class never sees one.
    Result<void> create(const QString &tokenHash, const QString &userId, const QString &expiresAt,
        const QString &userAgent, const QString &ip) const;
    // The user of a live session (not revoked, not expired), whatever the user's status.
    // `sessionLastSeenAt`, when given, receives the session's own last-use time.
    Result<User> authenticate(const QString &tokenHash, QString *sessionLastSeenAt = nullptr) const;
    Result<void> touch(const QString &tokenHash) const;
    Result<void> revoke(const QString &tokenHash) const;
    Result<void> revokeAllForUser(const QString &userId) const;
    Result<void> deleteExpired() const;

private:
    db::Database &m_db;
};

class AuditRepository {
public:
    explicit AuditRepository(db::Database &db)
        : m_db(db)
    {
    }

    // Audit failures never reach the caller; they are logged.
    void record(const QString &actorId, const QString &actorEmail, const QString &action, const QString &target,
        const QJsonObject &details, const QString &ip) const;
    // Newest first; an empty action lists all, any other matches actions containing it.
    Result<QList<AuditEntry>> list(int limit, int offset, const QString &action) const;

private:
    db::Database &m_db;
};

} // namespace zinth
