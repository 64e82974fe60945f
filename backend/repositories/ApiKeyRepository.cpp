// Statements on api_keys; a refused write is an error, so no key is reported as made or revoked when it was not.
#include "repositories/ApiKeyRepository.h"

#include "db/Database.h"
#include "repositories/UsageRepository.h"
#include "util/Ids.h"
#include "util/Time.h"

#include <QJsonValue>

namespace zinth {

namespace {

// Turns the repository's calls into SQL on api_keys and rows back into structs. Reads of keys go
// through selectKeys, which puts this column list into the statement and hands each row to
// readKey; writes go through runWrite, which passes on the result of its execution. The usage
// report has its own join and reads its own columns. The order here is a contract with readKey,
// which picks columns by position, so a column added or moved must change in both places. The
// digest is not in the list, so no key that is read carries it.
const QString kKeyColumns = QStringLiteral("id, user_id, name, prefix, created_at, last_used_at, revoked_at");

// Only a null string becomes JSON null; an empty but non-null string stays an empty JSON string.
QJsonValue nullableText(const QString &text)
{
    return text.isNull() ? QJsonValue(QJsonValue::Null) : QJsonValue(text);
}

// Positions count from 0 in the order of kKeyColumns, so 3 is the prefix and 6 the revocation time
// that isRevoked() tests.
ApiKey readKey(const db::Statement &statement)
{
    ApiKey key;
    key.id = statement.text(0);
    key.userId = statement.text(1);
    key.name = statement.text(2);
    key.prefix = statement.text(3);
    key.createdAt = statement.text(4);
    key.lastUsedAt = statement.text(5); // NULL reads as a null string
    key.revokedAt = statement.text(6);
    return key;
}

// The keys matching "SELECT <columns> FROM api_keys WHERE <condition>", the values bound in order.
Result<QList<ApiKey>> selectKeys(db::Database &db, const QString &condition, const QVariantList &values)
{
    // The condition is pasted into the SQL text, so callers pass fixed literals and put their data
    // in the values, one for each question mark. It may also carry an ORDER BY, since it ends the
    // statement.
    auto query = db.prepare(QStringLiteral("SELECT %1 FROM api_keys WHERE %2").arg(kKeyColumns, condition));
    if (!query)
        return query.error();
    // Parameters count from 1 while the list counts from 0: values.at(0) fills the first question
    // mark.
    for (int i = 0; i < values.size(); ++i)
        query->bind(i + 1, values.at(i));
    QList<ApiKey> keys;
    while (query->step())
        keys.append(readKey(*query));
    return keys;
}

// Turns an empty list into the api_key_not_found error, so callers can tell a missing key from a
// failed statement by the code. If several rows matched, the first would be given.
Result<ApiKey> selectOneKey(db::Database &db, const QString &condition, const QVariantList &values)
{
    Result<QList<ApiKey>> keys = selectKeys(db, condition, values);
    if (!keys)
        return keys.error();
    if (keys->isEmpty())
        return Error::fromCode(QStringLiteral("api_key_not_found"), QStringLiteral("API key not found"));
    return keys->first();
}

// One writing statement with a checked step, so a refused write is never reported as done.
Result<void> runWrite(db::Database &db, const QString &sql, const QVariantList &values)
{
    auto statement = db.prepare(sql);
    if (!statement)
        return statement.error();
    for (int i = 0; i < values.size(); ++i)
        statement->bind(i + 1, values.at(i));
    // The result says whether the statement ran, not how many rows it changed; a caller that needs
    // to know whether a row matched must read it separately.
    return statement->exec();
}

} // namespace

QJsonObject ApiKey::toJson() const
{
    return QJsonObject {
        {QStringLiteral("id"), id},
        {QStringLiteral("userId"), userId},
        {QStringLiteral("name"), name},
        {QStringLiteral("prefix"), prefix},
        {QStringLiteral("createdAt"), createdAt},
        {QStringLiteral("lastUsedAt"), nullableText(lastUsedAt)},
        {QStringLiteral("revokedAt"), nullableText(revokedAt)},
    };
}

// The total is worked out here and not stored: 1200 input and 300 output tokens give 1500.
// usageByKey sorts by the same sum.
QJsonObject ApiKeyUsage::toJson() const
{
    return QJsonObject {
        {QStringLiteral("keyId"), keyId},
        {QStringLiteral("name"), name},
        {QStringLiteral("userId"), userId},
        {QStringLiteral("email"), email},
        {QStringLiteral("revoked"), revoked},
        {QStringLiteral("inputTokens"), inputTokens},
        {QStringLiteral("outputTokens"), outputTokens},
        {QStringLiteral("tokens"), inputTokens + outputTokens},
        {QStringLiteral("requests"), requests},
    };
}

// The caller supplies the digest, which goes into the row but not into the returned key. That key
// is built from the very values inserted, without reading the row again, and its last use and
// revocation stay null, so it counts as live.
Result<ApiKey> ApiKeyRepository::create(
    const QString &userId, const QString &name, const QString &digest, const QString &prefix) const
{
    ApiKey key;
    key.id = ids::uuidV4();
    key.userId = userId;
    key.name = name;
    key.prefix = prefix;
    key.createdAt = timeutil::isoNowUtc();
    // A secret is only handed out for a key that was really stored.
    const Result<void> stored = runWrite(m_db,
        QStringLiteral(
            "INSERT INTO api_keys (id, user_id, name, prefix, digest, created_at) VALUES (?, ?, ?, ?, ?, ?)"),
        {key.id, userId, name, prefix, digest, key.createdAt});
    if (!stored)
        return stored.error();
    return key;
}

Result<QList<ApiKey>> ApiKeyRepository::listForUser(const QString &userId) const
{
    // The id settles the order of keys with equal creation times, so the list comes out the same
    // on every call.
    return selectKeys(m_db, QStringLiteral("user_id = ? ORDER BY created_at DESC, id"), {userId});
}

Result<ApiKey> ApiKeyRepository::findForUser(const QString &userId, const QString &keyId) const
{
    // Both tests sit in one statement, so a key of another user gives the same error as an id that
    // does not exist.
    return selectOneKey(m_db, QStringLiteral("id = ? AND user_id = ?"), {keyId, userId});
}

// The condition does not look at revoked_at, so a caller must test isRevoked() before accepting
// the key.
Result<ApiKey> ApiKeyRepository::findByDigest(const QString &digest) const
{
    return selectOneKey(m_db, QStringLiteral("digest = ?"), {digest});
}

Result<void> ApiKeyRepository::revoke(const QString &keyId) const
{
    // The test for NULL keeps the first time: a key revoked at 10:00 and again at 11:00 still says
    // 10:00, because the second update matches no row.
    return runWrite(m_db, QStringLiteral("UPDATE api_keys SET revoked_at = ? WHERE id = ? AND revoked_at IS NULL"),
        {timeutil::isoNowUtc(), keyId});
}

Result<QList<ApiKey>> ApiKeyRepository::revokeAllForUser(const QString &userId) const
{
    // Read, then written with a checked step: a refused update must not pass for revoked keys. The caller holds
    // the transaction that keeps both statements on the same rows.
    Result<QList<ApiKey>> live
        = selectKeys(m_db, QStringLiteral("user_id = ? AND revoked_at IS NULL ORDER BY created_at, id"), {userId});
    if (!live)
        return live;
    // The condition must stay the same as in the read above, otherwise the returned list would
    // differ from the keys this update changes.
    const Result<void> written
        = runWrite(m_db, QStringLiteral("UPDATE api_keys SET revoked_at = ? WHERE user_id = ? AND revoked_at IS NULL"),
            {timeutil::isoNowUtc(), userId});
    if (!written)
        return written.error();
    // These are the rows as read before the update, so their revokedAt is still null and
    // isRevoked() is false on them. A user without live keys gets an empty list.
    return live;
}

Result<void> ApiKeyRepository::markUsed(const QString &keyId) const
{
    return runWrite(
        m_db, QStringLiteral("UPDATE api_keys SET last_used_at = ? WHERE id = ?"), {timeutil::isoNowUtc(), keyId});
}

Result<QList<ApiKeyUsage>> ApiKeyRepository::usageByKey(const QString &period) const
{
    // Inner joins leave out keys without usage rows in the period. Rows are summed per key, and
    // the heaviest total comes first: 100 + 900 tokens rank above 600 + 300. Equal totals are
    // ordered by id.
    auto query = m_db.prepare(
        QStringLiteral("SELECT k.id, k.name, k.user_id, u.email, k.revoked_at IS NOT NULL, SUM(r.input_tokens), "
                       "SUM(r.output_tokens), SUM(r.requests) FROM usage_keys r JOIN api_keys k ON k.id = "
                       "r.api_key_id JOIN users u ON u.id = k.user_id WHERE r.period = ? GROUP BY k.id "
                       "ORDER BY SUM(r.input_tokens) + SUM(r.output_tokens) DESC, k.id"));
    if (!query)
        return query.error();
    query->bind(1, currentPeriodKey(period));
    QList<ApiKeyUsage> usage;
    while (query->step()) {
        ApiKeyUsage row;
        row.keyId = query->text(0);
        row.name = query->text(1);
        row.userId = query->text(2);
        row.email = query->text(3);
        // The SELECT yields the outcome of a NULL test here, 0 or 1, not the revocation time.
        row.revoked = query->int64(4) != 0;
        row.inputTokens = query->int64(5);
        row.outputTokens = query->int64(6);
        row.requests = query->int64(7);
        usage.append(row);
    }
    return usage;
}

} // namespace zinth
