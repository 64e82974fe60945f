// Statements on users, sessions and the audit log; writes report only a failed prepare, as the layer above expects.
#include "repositories/UserRepository.h"

#include "Log.h"
#include "db/Database.h"
#include "util/Ids.h"
#include "util/Time.h"

#include <QJsonDocument>
#include <QJsonParseError>

#include <algorithm>

namespace zinth {

namespace {

// Upper bound on one page, shared by the user list and the audit list through clampLimit().
constexpr int kMaxListLimit = 500;

// Reads by column position, so each SELECT that feeds it must name these ten columns in this
// order. Further columns may follow: authenticate() adds the session's last-use time at index 10.
User readUser(const db::Statement &statement)
{
    User user;
    user.id = statement.text(0);
    user.googleSub = statement.text(1); // NULL reads as a null, hence empty, string
    user.email = statement.text(2);
    user.name = statement.text(3);
    user.picture = statement.text(4);
    user.role = statement.text(5);
    user.status = statement.text(6);
    user.quotaOverride = statement.int64(7);
    user.createdAt = statement.text(8);
    user.lastSeenAt = statement.text(9);
    return user;
}

// `sql` must hold a single placeholder for `key` and select the columns readUser() expects. When
// step() gives no row the answer is "user_not_found"; a failed prepare keeps its own error, so
// callers can tell the two apart.
Result<User> findOneUser(db::Database &db, const QString &sql, const QString &key)
{
    auto prepared = db.prepare(sql);
    if (!prepared)
        return prepared.error();
    db::Statement &statement = prepared.value();
    statement.bind(1, key);
    if (!statement.step())
        return Result<User>::failure(QStringLiteral("user_not_found"), QStringLiteral("User not found"));
    return readUser(statement);
}

// One writing statement; a refused write is an error, so no change is reported as made when it was not.
Result<void> runWrite(db::Database &db, const QString &sql, const QVariantList &values)
{
    auto prepared = db.prepare(sql);
    if (!prepared)
        return prepared.error();
    db::Statement &statement = prepared.value();
    // Placeholders count from 1 and the list from 0, so values.at(0) fills the first "?". The
    // values must stand in the order of the placeholders in the SQL.
    for (int i = 0; i < values.size(); ++i)
        statement.bind(i + 1, values.at(i));
    // The result carries no row count, so a caller that must know whether an id exists has to look
    // it up itself.
    return statement.exec();
}

// For a SELECT whose first column is the number wanted. A result of 0 can mean no matching rows or
// an unreadable count; the caller cannot tell which.
qint64 runCount(db::Database &db, const QString &sql, const QVariantList &values)
{
    auto prepared = db.prepare(sql);
    if (!prepared)
        return 0;
    db::Statement &statement = prepared.value();
    for (int i = 0; i < values.size(); ++i)
        statement.bind(i + 1, values.at(i));
    return statement.step() ? statement.int64(0) : 0;
}

// 0 and -5 both become 1, and 10000 becomes 500. The lower bound matters because SQLite takes a
// negative LIMIT as no limit, which would return the whole table.
int clampLimit(int limit)
{
    return std::clamp(limit, 1, kMaxListLimit);
}

} // namespace

Result<User> UserRepository::findById(const QString &id) const
{
    return findOneUser(m_db,
        QStringLiteral("SELECT id, google_sub, email, name, picture, role, status, quota_override, "
                       "created_at, last_seen_at FROM users WHERE id = ?"),
        id);
}

// The writes in this class store addresses through normalizeEmail(), so the key has to pass
// through it too for the equality test to match.
Result<User> UserRepository::findByEmail(const QString &email) const
{
    return findOneUser(m_db,
        QStringLiteral("SELECT id, google_sub, email, name, picture, role, status, quota_override, "
                       "created_at, last_seen_at FROM users WHERE email = ?"),
        normalizeEmail(email));
}

Result<User> UserRepository::findByGoogleSub(const QString &googleSub) const
{
    // Answered before any query, because an empty subject means "not linked": a row that stores ''
    // would otherwise match and be returned as somebody's account.
    if (googleSub.isEmpty())
        return Result<User>::failure(QStringLiteral("user_not_found"), QStringLiteral("User not found"));
    return findOneUser(m_db,
        QStringLiteral("SELECT id, google_sub, email, name, picture, role, status, quota_override, "
                       "created_at, last_seen_at FROM users WHERE google_sub = ?"),
        googleSub);
}

Result<void> UserRepository::updateEmail(const QString &id, const QString &email) const
{
    return runWrite(m_db, QStringLiteral("UPDATE users SET email = ? WHERE id = ?"), {normalizeEmail(email), id});
}

// A single statement creates or refreshes, with the address as the conflict key. The new UUID, the
// 'user' role, the 'active' status and created_at take effect on insert only; an existing account
// keeps its own.
Result<User> UserRepository::upsertGoogle(
    const QString &googleSub, const QString &email, const QString &name, const QString &picture) const
{
    const QString normalized = normalizeEmail(email);
    const QString now = timeutil::isoNowUtc();
    // NULLIF turns a stored '' into NULL, so COALESCE fills in the new subject only for an
    // unlinked account: stored '' with incoming "123" gives "123", while stored "123" with
    // incoming "456" stays "123". An empty incoming name or picture keeps the stored one.
    auto written = runWrite(m_db,
        QStringLiteral(
            "INSERT INTO users (id, google_sub, email, name, picture, role, status, created_at, last_seen_at) "
            "VALUES (?, ?, ?, ?, ?, 'user', 'active', ?, ?) "
            "ON CONFLICT(email) DO UPDATE SET google_sub = COALESCE(NULLIF(users.google_sub, ''), "
            "excluded.google_sub), "
            "name = CASE WHEN excluded.name = '' THEN users.name ELSE excluded.name END, "
            "picture = CASE WHEN excluded.picture = '' THEN users.picture ELSE excluded.picture END, "
            "last_seen_at = excluded.last_seen_at"),
        {ids::uuidV4(), googleSub, normalized, name, picture, now, now});
    if (!written)
        return written.error();
    // Read back by address and not by the UUID generated above, since that id is discarded when
    // the account already existed.
    return findByEmail(normalized);
}

// A new account gets a NULL subject, which lets a later upsertGoogle() for the same address link
// it. On an existing account only the name and the last-seen time change.
Result<User> UserRepository::upsertDev(const QString &email, const QString &name) const
{
    const QString normalized = normalizeEmail(email);
    const QString now = timeutil::isoNowUtc();
    // The substitute also reaches the conflict branch, so an empty name replaces an existing
    // account's name with this one, where upsertGoogle() would keep it.
    const QString displayName = name.isEmpty() ? QStringLiteral("Development User") : name;
    auto written = runWrite(m_db,
        QStringLiteral(
            "INSERT INTO users (id, google_sub, email, name, picture, role, status, created_at, last_seen_at) "
            "VALUES (?, NULL, ?, ?, '', 'user', 'active', ?, ?) "
            "ON CONFLICT(email) DO UPDATE SET name = excluded.name, last_seen_at = excluded.last_seen_at"),
        {ids::uuidV4(), normalized, displayName, now, now});
    if (!written)
        return written.error();
    return findByEmail(normalized);
}

// Both values are stored as given, so an empty string clears the field; upsertGoogle() treats
// empty as "keep".
Result<void> UserRepository::updateProfile(const QString &id, const QString &name, const QString &picture) const
{
    return runWrite(m_db, QStringLiteral("UPDATE users SET name = ?, picture = ? WHERE id = ?"), {name, picture, id});
}

// This time drives the order of list() and decides who countActiveSince() counts.
Result<void> UserRepository::markSeen(const QString &id) const
{
    return runWrite(
        m_db, QStringLiteral("UPDATE users SET last_seen_at = ? WHERE id = ?"), {timeutil::isoNowUtc(), id});
}

Result<void> UserRepository::setRole(const QString &id, const QString &role) const
{
    // The comparison is exact, so "Admin" is refused, and a refused role never reaches the
    // database.
    if (role != QLatin1String("user") && role != QLatin1String("admin"))
        return Result<void>::failure(QStringLiteral("invalid_role"), QStringLiteral("Unknown role"));
    return runWrite(m_db, QStringLiteral("UPDATE users SET role = ? WHERE id = ?"), {role, id});
}

// Only the users row changes. Sessions stay as they are, and authenticate() hands the status back
// with the user for the caller to judge.
Result<void> UserRepository::setStatus(const QString &id, const QString &status) const
{
    if (status != QLatin1String("active") && status != QLatin1String("disabled"))
        return Result<void>::failure(QStringLiteral("invalid_status"), QStringLiteral("Unknown account status"));
    return runWrite(m_db, QStringLiteral("UPDATE users SET status = ? WHERE id = ?"), {status, id});
}

Result<void> UserRepository::setQuotaOverride(const QString &id, qint64 tokens) const
{
    // -5 is stored as 0, which UsageRepository::reserve() takes as no override, falling back to
    // the policy's allowance; 1 is the smallest personal limit.
    return runWrite(m_db, QStringLiteral("UPDATE users SET quota_override = ? WHERE id = ?"),
        {qlonglong(std::max<qint64>(tokens, 0)), id});
}

qint64 UserRepository::count() const
{
    return runCount(m_db, QStringLiteral("SELECT COUNT(*) FROM users"), {});
}

// Times are compared as text, so `since` must have the same format as the stored last_seen_at for
// the order to be chronological. A user seen exactly at `since` counts; disabled accounts do not.
qint64 UserRepository::countActiveSince(const QString &since) const
{
    return runCount(
        m_db, QStringLiteral("SELECT COUNT(*) FROM users WHERE last_seen_at >= ? AND status = 'active'"), {since});
}

Result<QList<User>> UserRepository::list(const QString &query, int limit, int offset) const
{
    // Not escaped on purpose: % and _ in the query act as LIKE wildcards.
    const QString pattern = QLatin1Char('%') + query.trimmed() + QLatin1Char('%');
    // Addresses are stored lower-cased, and LIKE folds ASCII letters only.
    const QString emailPattern = QLatin1Char('%') + normalizeEmail(query) + QLatin1Char('%');
    // A blank query trims to nothing and makes the pattern "%%", which the first condition
    // recognises, so all users are listed. The rowid settles ties in last_seen_at, so rows with
    // equal times keep a fixed order from one page to the next.
    auto prepared = m_db.prepare(
        QStringLiteral("SELECT id, google_sub, email, name, picture, role, status, quota_override, created_at, "
                       "last_seen_at FROM users WHERE (? = '%%' OR email LIKE ? OR name LIKE ?) "
                       "ORDER BY last_seen_at DESC, rowid DESC LIMIT ? OFFSET ?"));
    if (!prepared)
        return prepared.error();
    db::Statement &statement = prepared.value();
    // The bind order follows the SQL: the plain pattern serves both the blank test and the name,
    // the normalised one the address.
    statement.bind(1, pattern)
        .bind(2, emailPattern)
        .bind(3, pattern)
        .bind(4, clampLimit(limit))
        .bind(5, std::max(offset, 0));
    QList<User> users;
    while (statement.step())
        users.append(readUser(statement));
    return users;
}

// `expiresAt` is stored unchanged and later compared as text with isoNowUtc(), so it must come in
// that same format or the expiry test goes wrong.
Result<void> SessionRepository::create(const QString &tokenHash, const QString &userId, const QString &expiresAt,
    const QString &userAgent, const QString &ip) const
{
    const QString now = timeutil::isoNowUtc();
    auto prepared = m_db.prepare(QStringLiteral("INSERT INTO sessions (token_hash, user_id, created_at, expires_at, "
                                                "last_seen_at, user_agent, ip) VALUES (?, ?, ?, ?, ?, ?, ?)"));
    if (!prepared)
        return prepared.error();
    // The user agent and address are cut to 300 and 64 characters, which bounds the size of a row;
    // shorter values stay whole.
    prepared->bind(1, tokenHash)
        .bind(2, userId)
        .bind(3, now)
        .bind(4, expiresAt)
        .bind(5, now)
        .bind(6, userAgent.left(300))
        .bind(7, ip.left(64));
    // A token is only handed out for a session that was really stored.
    return prepared->exec();
}

// Session and user come from one joined query, so a session without a users row is refused as
// well. Unknown, revoked and expired sessions all give the same "session_invalid". Nothing is
// written here: recording the use is left to touch().
Result<User> SessionRepository::authenticate(const QString &tokenHash, QString *sessionLastSeenAt) const
{
    auto prepared = m_db.prepare(QStringLiteral(
        "SELECT u.id, u.google_sub, u.email, u.name, u.picture, u.role, u.status, u.quota_override, u.created_at, "
        "u.last_seen_at, s.last_seen_at FROM sessions s JOIN users u ON u.id = s.user_id "
        "WHERE s.token_hash = ? AND s.revoked = 0 AND s.expires_at > ?"));
    if (!prepared)
        return prepared.error();
    db::Statement &statement = prepared.value();
    statement.bind(1, tokenHash).bind(2, timeutil::isoNowUtc());
    if (!statement.step())
        return Result<User>::failure(
            QStringLiteral("session_invalid"), QStringLiteral("Session is invalid or expired"));
    // Index 10 is the session's time, right after the ten user columns; the user's own last-seen
    // time is index 9. On failure the caller's string is left unchanged.
    if (sessionLastSeenAt)
        *sessionLastSeenAt = statement.text(10);
    return readUser(statement);
}

// Moves the session's last-use time only: expires_at is not extended, and the user's own time is
// markSeen()'s work.
Result<void> SessionRepository::touch(const QString &tokenHash) const
{
    return runWrite(m_db, QStringLiteral("UPDATE sessions SET last_seen_at = ? WHERE token_hash = ?"),
        {timeutil::isoNowUtc(), tokenHash});
}

// The row stays, flagged, until deleteExpired() removes it; authenticate() refuses it from now on.
Result<void> SessionRepository::revoke(const QString &tokenHash) const
{
    return runWrite(m_db, QStringLiteral("UPDATE sessions SET revoked = 1 WHERE token_hash = ?"), {tokenHash});
}

// Covers the sessions that exist now; one created afterwards starts out unaffected.
Result<void> SessionRepository::revokeAllForUser(const QString &userId) const
{
    return runWrite(m_db, QStringLiteral("UPDATE sessions SET revoked = 1 WHERE user_id = ?"), {userId});
}

// Revoked rows go whatever their expiry. A session expiring at exactly this moment is already
// refused by authenticate(), which needs a later time, but its row remains until a later run.
Result<void> SessionRepository::deleteExpired() const
{
    return runWrite(
        m_db, QStringLiteral("DELETE FROM sessions WHERE expires_at < ? OR revoked = 1"), {timeutil::isoNowUtc()});
}

// Opens no transaction of its own, so an entry recorded inside a caller's transaction on the same
// database belongs to that transaction.
void AuditRepository::record(const QString &actorId, const QString &actorEmail, const QString &action,
    const QString &target, const QJsonObject &details, const QString &ip) const
{
    auto prepared = m_db.prepare(QStringLiteral("INSERT INTO audit_log (id, actor_id, actor_email, action, target, "
                                                "details_json, ip, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)"));
    if (!prepared) {
        log::write(log::Level::warn, QStringLiteral("audit"), QStringLiteral("audit insert failed"),
            {{QStringLiteral("error"), prepared.error().message}});
        return;
    }
    db::Statement &statement = prepared.value();
    // The details are stored as compact JSON text, which list() parses back into an object.
    statement.bind(1, ids::uuidV4())
        .bind(2, actorId)
        .bind(3, actorEmail)
        .bind(4, action)
        .bind(5, target)
        .bind(6, QString::fromUtf8(QJsonDocument(details).toJson(QJsonDocument::Compact)))
        .bind(7, ip)
        .bind(8, timeutil::isoNowUtc());
    statement.step();
}

Result<QList<AuditEntry>> AuditRepository::list(int limit, int offset, const QString &action) const
{
    // The action filter is a substring match: "revoked" finds both "sessions_revoked" and
    // "api_key_revoked". Entries with the same created_at are ordered by rowid, the higher one
    // first.
    auto prepared = m_db.prepare(
        QStringLiteral("SELECT id, actor_id, actor_email, action, target, details_json, ip, created_at FROM audit_log "
                       "WHERE (? = '' OR action LIKE ?) ORDER BY created_at DESC, rowid DESC LIMIT ? OFFSET ?"));
    if (!prepared)
        return prepared.error();
    db::Statement &statement = prepared.value();
    statement.bind(1, action)
        .bind(2, QLatin1Char('%') + action + QLatin1Char('%'))
        .bind(3, clampLimit(limit))
        .bind(4, std::max(offset, 0));
    QList<AuditEntry> entries;
    while (statement.step()) {
        AuditEntry entry;
        entry.id = statement.text(0);
        entry.actorId = statement.text(1);
        entry.actorEmail = statement.text(2);
        entry.action = statement.text(3);
        entry.target = statement.text(4);
        QJsonParseError parseError;
        const QJsonDocument details = QJsonDocument::fromJson(statement.text(5).toUtf8(), &parseError);
        // Text that does not parse, or parses to something other than an object such as an array,
        // leaves the details empty; the entry itself is still listed.
        if (parseError.error == QJsonParseError::NoError && details.isObject())
            entry.details = details.object();
        entry.ip = statement.text(6);
        entry.createdAt = statement.text(7);
        entries.append(entry);
    }
    return entries;
}

} // namespace zinth
