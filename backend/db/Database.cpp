// The one connection to the SQLite file and its prepared statements; no other code calls the engine.
#include "db/Database.h"

#include "Log.h"
#include "db/SearchTokenizer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonObject>
#include <QMetaType>

#include <sqlite3.h>

#include <span>
#include <utility>

namespace zinth::db {

namespace {

const QString kCategory = QStringLiteral("db");

QString connectionError(sqlite3 *connection)
{
    if (!connection)
        return QStringLiteral("no database");
    return QString::fromUtf8(sqlite3_errmsg(connection));
}

void logError(const QString &message, const QString &error)
{
    log::write(log::Level::error, kCategory, message, QJsonObject {{QStringLiteral("error"), error}});
}

// sqlite3_bind_text and sqlite3_bind_blob bind NULL for a null pointer, so empty values point at "".
const char *nonNullData(const QByteArray &bytes)
{
    return bytes.isEmpty() ? "" : bytes.constData();
}

int bindText(sqlite3_stmt *statement, int index, const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    return sqlite3_bind_text64(
        statement, index, nonNullData(utf8), sqlite3_uint64(utf8.size()), SQLITE_TRANSIENT, SQLITE_UTF8);
}

// SQLite's own default: a checkpoint once the log holds this many pages.
constexpr int kDefaultAutoCheckpointPages = 1000;

constexpr QFileDevice::Permissions kOwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

// A new database file is made empty (a valid SQLite file) and readable by its owner only, whatever the umask;
// SQLite gives the -wal and -shm files it creates later the same mode as the database file.
void createPrivateFile(const QString &path)
{
    if (path.isEmpty() || path == QLatin1String(":memory:"))
        return;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly, kOwnerOnly))
        return; // it exists already, or cannot be made: SQLite's own open reports the latter
    file.close();
    file.setPermissions(kOwnerOnly);
}

} // namespace

bool isReadableByOthers(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() && (info.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther));
}

bool makePrivate(const QString &path)
{
    const QFileInfo info(path);
    const QFileDevice::Permissions othersMay = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup
        | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
    if (!info.exists() || !(info.permissions() & othersMay))
        return false;
    return QFile::setPermissions(path, info.permissions() & ~othersMay);
}

// ---- StatementCache ----

// Compiled statements not in use, one per text, so that the statements a request runs again and again are
// compiled once rather than on every run. Each is kept with the schema version it was left under; after a
// schema change (by any connection) the kept ones are dropped, so a statement that no longer compiles fails
// in prepare as it would without the cache. The statements of a closed connection are finalized.
class StatementCache {
public:
    explicit StatementCache(sqlite3 *connection)
        : m_connection(connection)
    {
    }
    ~StatementCache() { close(); }
    StatementCache(const StatementCache &) = delete;
    StatementCache &operator=(const StatementCache &) = delete;

    sqlite3_stmt *take(const QByteArray &sql)
    {
        const auto it = m_idle.constFind(sql);
        if (it == m_idle.cend())
            return nullptr;
        const Kept kept = it.value();
        if (const int version = schemaVersion(); version < 0 || version != kept.schemaVersion) {
            clear();
            return nullptr;
        }
        m_idle.erase(it);
        return kept.statement;
    }

    // False when the statement is not kept (another copy waits already, the cache is full or closed).
    bool keep(const QByteArray &sql, sqlite3_stmt *statement, sqlite3 *connection)
    {
        if (!m_connection || connection != m_connection || m_idle.size() >= kLimit || m_idle.contains(sql))
            return false;
        sqlite3_reset(statement);
        sqlite3_clear_bindings(statement);
        const int version = schemaVersion();
        if (version < 0)
            return false;
        m_idle.insert(sql, Kept {statement, version});
        return true;
    }

    void close()
    {
        clear();
        sqlite3_finalize(m_versionQuery);
        m_versionQuery = nullptr;
        m_connection = nullptr;
    }

private:
    struct Kept {
        sqlite3_stmt *statement;
        int schemaVersion;
    };

    // Texts built at run time (lists of placeholders) could otherwise fill it without bound.
    static constexpr qsizetype kLimit = 200;

    // The schema version the connection sees now; -1 when it cannot be read.
    int schemaVersion()
    {
        if (!m_versionQuery
            && sqlite3_prepare_v2(m_connection, "PRAGMA schema_version", -1, &m_versionQuery, nullptr) != SQLITE_OK) {
            sqlite3_finalize(m_versionQuery);
            m_versionQuery = nullptr;
            return -1;
        }
        const int version = sqlite3_step(m_versionQuery) == SQLITE_ROW ? sqlite3_column_int(m_versionQuery, 0) : -1;
        sqlite3_reset(m_versionQuery);
        return version;
    }

    void clear()
    {
        for (const Kept &kept : std::as_const(m_idle))
            sqlite3_finalize(kept.statement);
        m_idle.clear();
    }

    sqlite3 *m_connection;
    sqlite3_stmt *m_versionQuery = nullptr;
    QHash<QByteArray, Kept> m_idle;
};

// ---- Statement ----

Statement::Statement(sqlite3_stmt *statement, sqlite3 *connection)
    : m_statement(statement)
    , m_connection(connection)
{
}

Statement::Statement(
    sqlite3_stmt *statement, sqlite3 *connection, std::shared_ptr<StatementCache> cache, QByteArray sql)
    : m_statement(statement)
    , m_connection(connection)
    , m_cache(std::move(cache))
    , m_sql(std::move(sql))
{
}

Statement::~Statement()
{
    finalize();
}

Statement::Statement(Statement &&other) noexcept
    : m_statement(std::exchange(other.m_statement, nullptr))
    , m_connection(std::exchange(other.m_connection, nullptr))
    , m_cache(std::move(other.m_cache))
    , m_sql(std::move(other.m_sql))
{
}

Statement &Statement::operator=(Statement &&other) noexcept
{
    if (this != &other) {
        finalize();
        m_statement = std::exchange(other.m_statement, nullptr);
        m_connection = std::exchange(other.m_connection, nullptr);
        m_cache = std::move(other.m_cache);
        m_sql = std::move(other.m_sql);
    }
    return *this;
}

Statement &Statement::bind(int index, const QVariant &value)
{
    if (!m_statement)
        return *this;

    int rc = SQLITE_OK;
    switch (value.metaType().id()) {
    case QMetaType::Bool:
        rc = sqlite3_bind_int(m_statement, index, value.toBool() ? 1 : 0);
        break;
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
        rc = sqlite3_bind_int64(m_statement, index, sqlite3_int64(value.toLongLong()));
        break;
    case QMetaType::ULongLong:
        // Values above the signed range wrap, as a cast to a signed 64-bit integer does.
        rc = sqlite3_bind_int64(m_statement, index, sqlite3_int64(value.toULongLong()));
        break;
    case QMetaType::Double:
    case QMetaType::Float:
        rc = sqlite3_bind_double(m_statement, index, value.toDouble());
        break;
    case QMetaType::QString:
        rc = bindText(m_statement, index, value.toString());
        break;
    case QMetaType::QByteArray: {
        const QByteArray bytes = value.toByteArray();
        rc = sqlite3_bind_blob64(
            m_statement, index, nonNullData(bytes), sqlite3_uint64(bytes.size()), SQLITE_TRANSIENT);
        break;
    }
    default:
        if (!value.isValid() || value.isNull())
            rc = sqlite3_bind_null(m_statement, index);
        else
            rc = bindText(m_statement, index, value.toString());
        break;
    }

    if (rc != SQLITE_OK)
        logError(QStringLiteral("bind failed"), QString::fromUtf8(sqlite3_errstr(rc)));
    return *this;
}

bool Statement::step()
{
    if (!m_statement)
        return false;
    const int rc = sqlite3_step(m_statement);
    if (rc == SQLITE_ROW)
        return true;
    if (rc != SQLITE_DONE)
        logError(QStringLiteral("step failed"), connectionError(m_connection));
    return false;
}

Result<void> Statement::exec()
{
    if (!m_statement)
        return Result<void>::failure(QStringLiteral("no_statement"), QStringLiteral("No statement"));
    const int rc = sqlite3_step(m_statement);
    if (rc == SQLITE_ROW || rc == SQLITE_DONE)
        return Result<void>::success();
    const QString message = connectionError(m_connection);
    logError(QStringLiteral("exec failed"), message);
    return Result<void>::failure(QStringLiteral("db_exec_failed"), message);
}

Result<bool> Statement::next()
{
    if (!m_statement)
        return Result<bool>::failure(QStringLiteral("no_statement"), QStringLiteral("No statement"));
    const int rc = sqlite3_step(m_statement);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    return Result<bool>::failure(QStringLiteral("db_exec_failed"), connectionError(m_connection));
}

void Statement::reset()
{
    if (m_statement)
        sqlite3_reset(m_statement);
}

void Statement::finalize()
{
    if (m_statement && !(m_cache && m_cache->keep(m_sql, m_statement, m_connection)))
        sqlite3_finalize(m_statement);
    m_statement = nullptr;
    m_connection = nullptr;
    m_cache.reset();
    m_sql.clear();
}

QString Statement::text(int column) const
{
    if (!m_statement)
        return QString();
    const auto *data = reinterpret_cast<const char *>(sqlite3_column_text(m_statement, column));
    if (!data)
        return QString();
    // By its stored length: a NUL inside the text is part of it, as it was when bound.
    const int size = sqlite3_column_bytes(m_statement, column);
    // An empty text must stay distinguishable from SQL NULL.
    const QString value = QString::fromUtf8(data, size);
    return value.isNull() ? QStringLiteral("") : value;
}

qint64 Statement::int64(int column) const
{
    return m_statement ? qint64(sqlite3_column_int64(m_statement, column)) : 0;
}

double Statement::number(int column) const
{
    return m_statement ? sqlite3_column_double(m_statement, column) : 0.0;
}

QByteArray Statement::blob(int column) const
{
    if (!m_statement)
        return QByteArray();
    // The pointer first, then the size: the documented order that keeps the size valid for that pointer.
    const void *data = sqlite3_column_blob(m_statement, column);
    const int size = sqlite3_column_bytes(m_statement, column);
    if (!data || size <= 0)
        return QByteArray();
    return QByteArray(static_cast<const char *>(data), size);
}

QString Statement::lastError() const
{
    return connectionError(m_connection);
}

// ---- Database ----

Database::~Database()
{
    close();
}

Result<void> Database::open(const QString &path, Access access)
{
    close();

    const bool readOnly = access == Access::readOnly;
    if (!readOnly) {
        const QString directory = QFileInfo(path).absolutePath();
        if (!directory.isEmpty())
            QDir().mkpath(directory);
        createPrivateFile(path);
    }

    sqlite3 *handle = nullptr;
    const int flags = readOnly ? SQLITE_OPEN_READONLY | SQLITE_OPEN_FULLMUTEX
                               : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX;
    const int rc = sqlite3_open_v2(path.toUtf8().constData(), &handle, flags, nullptr);
    if (rc != SQLITE_OK) {
        const QString message
            = handle ? QString::fromUtf8(sqlite3_errmsg(handle)) : QStringLiteral("cannot allocate database handle");
        sqlite3_close_v2(handle);
        return Result<void>::failure(
            QStringLiteral("db_open_failed"), message, QJsonObject {{QStringLiteral("path"), path}});
    }

    m_connection = handle;
    m_path = path;
    m_cache = std::make_shared<StatementCache>(m_connection);

    static const char *const pragmas[] = {
        "PRAGMA journal_mode=WAL",
        "PRAGMA foreign_keys=ON",
        "PRAGMA busy_timeout=5000",
        "PRAGMA synchronous=NORMAL",
    };
    // A reader leaves the journal mode to the writer that made the file; query_only refuses writes even to
    // the temporary tables a read-only open would still allow.
    static const char *const readerPragmas[] = {
        "PRAGMA busy_timeout=5000",
        "PRAGMA query_only=ON",
    };
    const std::span<const char *const> chosen = readOnly ? std::span<const char *const>(readerPragmas)
                                                         : std::span<const char *const>(pragmas);
    for (const char *pragma : chosen) {
        char *errorText = nullptr;
        if (sqlite3_exec(m_connection, pragma, nullptr, nullptr, &errorText) != SQLITE_OK) {
            const QString message = errorText ? QString::fromUtf8(errorText) : QStringLiteral("pragma failed");
            sqlite3_free(errorText);
            // The connection stays open with its path stored; the remaining pragmas are not tried.
            return Result<void>::failure(QStringLiteral("db_pragma_failed"), message);
        }
    }

    // Readers search the index and any writer's triggers fill it, so every connection knows its tokenizer.
    if (const int rc = registerSearchTokenizer(m_connection); rc != SQLITE_OK)
        return Result<void>::failure(QStringLiteral("db_tokenizer_failed"), QString::fromUtf8(sqlite3_errstr(rc)));

    log::write(
        log::Level::info, kCategory, QStringLiteral("database opened"), QJsonObject {{QStringLiteral("path"), path}});
    return Result<void>::success();
}

void Database::close()
{
    if (m_cache) {
        m_cache->close();
        m_cache.reset();
    }
    if (m_connection) {
        // close_v2 defers the real close until any statement still alive is finalized, instead of failing.
        sqlite3_close_v2(m_connection);
        m_connection = nullptr;
    }
    m_path.clear();
}

bool Database::isShareableFile() const
{
    if (!m_connection)
        return false;
    const char *file = sqlite3_db_filename(m_connection, "main");
    return file && *file;
}

bool Database::inTransaction() const
{
    return m_connection && sqlite3_get_autocommit(m_connection) == 0;
}

void Database::setCommitHook(std::function<void(int walPages)> committed)
{
    m_committed = std::move(committed);
    if (!m_connection)
        return;
    if (!m_committed) {
        sqlite3_wal_autocheckpoint(m_connection, kDefaultAutoCheckpointPages);
        return;
    }
    // A WAL hook of its own replaces the one sqlite3_wal_autocheckpoint installs.
    sqlite3_wal_hook(
        m_connection,
        [](void *self, sqlite3 *, const char *, int pages) {
            static_cast<Database *>(self)->m_committed(pages);
            return SQLITE_OK;
        },
        this);
}

Result<void> Database::exec(const QString &sql)
{
    if (!m_connection)
        return Result<void>::failure(QStringLiteral("db_closed"), QStringLiteral("Database is closed"));

    char *errorText = nullptr;
    if (sqlite3_exec(m_connection, sql.toUtf8().constData(), nullptr, nullptr, &errorText) != SQLITE_OK) {
        const QString message = errorText ? QString::fromUtf8(errorText) : QStringLiteral("exec failed");
        sqlite3_free(errorText);
        return Result<void>::failure(
            QStringLiteral("db_exec_failed"), message, QJsonObject {{QStringLiteral("sql"), sql.left(200)}});
    }
    return Result<void>::success();
}

Result<Statement> Database::prepare(const QString &sql)
{
    if (!m_connection)
        return Result<Statement>::failure(QStringLiteral("db_closed"), QStringLiteral("Database is closed"));

    QByteArray utf8 = sql.toUtf8();
    if (sqlite3_stmt *kept = m_cache ? m_cache->take(utf8) : nullptr)
        return Result<Statement>(Statement(kept, m_connection, m_cache, std::move(utf8)));
    sqlite3_stmt *statement = nullptr;
    if (sqlite3_prepare_v2(m_connection, utf8.constData(), -1, &statement, nullptr) != SQLITE_OK) {
        sqlite3_finalize(statement);
        return Result<Statement>::failure(QStringLiteral("db_prepare_failed"),
            QString::fromUtf8(sqlite3_errmsg(m_connection)), QJsonObject {{QStringLiteral("sql"), sql.left(300)}});
    }
    return Result<Statement>(Statement(statement, m_connection, m_cache, std::move(utf8)));
}

} // namespace zinth::db
