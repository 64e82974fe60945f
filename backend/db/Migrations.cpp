// The schema every repository relies on, applied as numbered migrations recorded in schema_migrations.
#include "db/Migrations.h"

#include "Log.h"
#include "db/Database.h"
#include "util/Time.h"

#include <QJsonObject>
#include <QSet>

#include <array>
#include <span>

namespace zinth {

namespace {

// A column that a migration adds to a table of an earlier one. SQLite's ALTER TABLE has no IF NOT EXISTS,
// so the column is added only when the table lacks it; a re-run stays as harmless as the CREATE statements.
struct AddedColumn {
    const char *table;
    const char *name;
    const char *definition;
};

struct Migration {
    int version;
    const char *sql;
    std::span<const AddedColumn> columns = {};
};

// Every statement uses IF NOT EXISTS, so a file whose tables exist but whose version row is missing
// is recorded without error instead of failing on the first CREATE.
const char *const kMigration1 = R"sql(
CREATE TABLE IF NOT EXISTS users (
    id TEXT PRIMARY KEY,
    google_sub TEXT UNIQUE,
    email TEXT NOT NULL UNIQUE,
    name TEXT NOT NULL DEFAULT '',
    picture TEXT NOT NULL DEFAULT '',
    role TEXT NOT NULL DEFAULT 'user',
    status TEXT NOT NULL DEFAULT 'active',
    quota_override INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL,
    last_seen_at TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS sessions (
    token_hash TEXT PRIMARY KEY,
    user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    created_at TEXT NOT NULL,
    expires_at TEXT NOT NULL,
    last_seen_at TEXT NOT NULL,
    user_agent TEXT NOT NULL DEFAULT '',
    ip TEXT NOT NULL DEFAULT '',
    revoked INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS idx_sessions_user ON sessions(user_id);

CREATE TABLE IF NOT EXISTS conversations (
    id TEXT PRIMARY KEY,
    user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    title TEXT NOT NULL DEFAULT '',
    mode TEXT NOT NULL DEFAULT 'chat',
    profile_id TEXT NOT NULL DEFAULT 'zinth-1',
    project_path TEXT NOT NULL DEFAULT '',
    archived INTEGER NOT NULL DEFAULT 0,
    metadata_json TEXT NOT NULL DEFAULT '{}',
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_conversations_user ON conversations(user_id, updated_at DESC);

CREATE TABLE IF NOT EXISTS messages (
    id TEXT PRIMARY KEY,
    conversation_id TEXT NOT NULL REFERENCES conversations(id) ON DELETE CASCADE,
    seq INTEGER NOT NULL,
    role TEXT NOT NULL,
    content TEXT NOT NULL DEFAULT '',
    reasoning TEXT NOT NULL DEFAULT '',
    model TEXT NOT NULL DEFAULT '',
    backend_model TEXT NOT NULL DEFAULT '',
    provider TEXT NOT NULL DEFAULT '',
    input_tokens INTEGER NOT NULL DEFAULT 0,
    output_tokens INTEGER NOT NULL DEFAULT 0,
    estimated INTEGER NOT NULL DEFAULT 0,
    tool_calls_json TEXT NOT NULL DEFAULT '',
    created_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_messages_conversation ON messages(conversation_id, seq);

CREATE TABLE IF NOT EXISTS usage_events (
    id TEXT PRIMARY KEY,
    user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    period TEXT NOT NULL,
    request_id TEXT NOT NULL,
    model TEXT NOT NULL DEFAULT '',
    provider TEXT NOT NULL DEFAULT '',
    input_tokens INTEGER NOT NULL DEFAULT 0,
    output_tokens INTEGER NOT NULL DEFAULT 0,
    estimated INTEGER NOT NULL DEFAULT 0,
    status TEXT NOT NULL DEFAULT 'ok',
    created_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_usage_events_user ON usage_events(user_id, created_at DESC);
CREATE INDEX IF NOT EXISTS idx_usage_events_period ON usage_events(period);

CREATE TABLE IF NOT EXISTS usage_monthly (
    user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    period TEXT NOT NULL,
    input_tokens INTEGER NOT NULL DEFAULT 0,
    output_tokens INTEGER NOT NULL DEFAULT 0,
    requests INTEGER NOT NULL DEFAULT 0,
    PRIMARY KEY (user_id, period)
);

CREATE TABLE IF NOT EXISTS usage_global (
    period TEXT PRIMARY KEY,
    input_tokens INTEGER NOT NULL DEFAULT 0,
    output_tokens INTEGER NOT NULL DEFAULT 0,
    requests INTEGER NOT NULL DEFAULT 0
);

CREATE TABLE IF NOT EXISTS usage_reservations (
    request_id TEXT PRIMARY KEY,
    user_id TEXT NOT NULL,
    period TEXT NOT NULL,
    tokens INTEGER NOT NULL,
    created_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_reservations_user ON usage_reservations(user_id, period);

CREATE TABLE IF NOT EXISTS audit_log (
    id TEXT PRIMARY KEY,
    actor_id TEXT NOT NULL DEFAULT '',
    actor_email TEXT NOT NULL DEFAULT '',
    action TEXT NOT NULL,
    target TEXT NOT NULL DEFAULT '',
    details_json TEXT NOT NULL DEFAULT '{}',
    ip TEXT NOT NULL DEFAULT '',
    created_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_audit_created ON audit_log(created_at DESC);

CREATE TABLE IF NOT EXISTS mcp_servers (
    id TEXT PRIMARY KEY,
    user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    name TEXT NOT NULL,
    transport TEXT NOT NULL DEFAULT 'stdio',
    command TEXT NOT NULL DEFAULT '',
    args_json TEXT NOT NULL DEFAULT '[]',
    env_json TEXT NOT NULL DEFAULT '{}',
    url TEXT NOT NULL DEFAULT '',
    enabled INTEGER NOT NULL DEFAULT 1,
    permissions_json TEXT NOT NULL DEFAULT '{}',
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_mcp_user ON mcp_servers(user_id);

CREATE TABLE IF NOT EXISTS connectors (
    id TEXT PRIMARY KEY,
    user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    connector_id TEXT NOT NULL,
    status TEXT NOT NULL DEFAULT 'disconnected',
    scopes_json TEXT NOT NULL DEFAULT '[]',
    credentials_enc TEXT NOT NULL DEFAULT '',
    account_label TEXT NOT NULL DEFAULT '',
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    UNIQUE (user_id, connector_id)
);

CREATE TABLE IF NOT EXISTS devices (
    id TEXT PRIMARY KEY,
    user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    name TEXT NOT NULL,
    platform TEXT NOT NULL,
    public_key TEXT NOT NULL,
    paired_at TEXT NOT NULL,
    last_seen_at TEXT NOT NULL,
    revoked INTEGER NOT NULL DEFAULT 0
);

CREATE TABLE IF NOT EXISTS login_codes (
    code_hash TEXT PRIMARY KEY,
    user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    created_at TEXT NOT NULL,
    expires_at TEXT NOT NULL,
    used INTEGER NOT NULL DEFAULT 0
);

CREATE TABLE IF NOT EXISTS settings (
    key TEXT PRIMARY KEY,
    value TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS extension_registry (
    id TEXT PRIMARY KEY,
    user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    name TEXT NOT NULL,
    version TEXT NOT NULL,
    path TEXT NOT NULL,
    manifest_json TEXT NOT NULL,
    status TEXT NOT NULL DEFAULT 'installed',
    installed_at TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS model_stats (
    model_id TEXT PRIMARY KEY,
    requests INTEGER NOT NULL DEFAULT 0,
    failures INTEGER NOT NULL DEFAULT 0,
    latency_ms INTEGER NOT NULL DEFAULT 0,
    last_failure_at TEXT NOT NULL DEFAULT '',
    updated_at TEXT NOT NULL
);
)sql";

// Personal API keys: only the digest of a key is kept, with its first characters so its owner can tell keys
// apart. Usage events name the key a turn came through; the columns are added before the script runs, so the
// script may index them.
const AddedColumn kMigration2Columns[] {
    {"usage_events", "api_key_id", "TEXT REFERENCES api_keys(id) ON DELETE SET NULL"},
};

const char *const kMigration2 = R"sql(
CREATE TABLE IF NOT EXISTS api_keys (
    id TEXT PRIMARY KEY,
    user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    name TEXT NOT NULL,
    prefix TEXT NOT NULL DEFAULT '',
    digest TEXT NOT NULL,
    created_at TEXT NOT NULL,
    last_used_at TEXT,
    revoked_at TEXT
);
CREATE UNIQUE INDEX IF NOT EXISTS idx_api_keys_digest ON api_keys(digest);
CREATE INDEX IF NOT EXISTS idx_api_keys_user ON api_keys(user_id, created_at DESC);
CREATE INDEX IF NOT EXISTS idx_usage_events_api_key ON usage_events(api_key_id, period);
)sql";

// Messages form a tree: each names the message it follows (NULL for a conversation's first ones), so an
// edited question or a regenerated reply is a sibling of the one it replaces, and a conversation remembers the
// last message of the branch it shows. Stored rows are chained in seq order (the earlier row first where two
// share a seq), so every conversation reads as before. Each message finds its predecessor through the
// (conversation_id, seq) index, one pass over the table. Only conversations without a recorded leaf are
// chained, so a re-run over tables that already branch changes nothing.
const AddedColumn kMigration3Columns[] {
    {"messages", "parent_id", "TEXT"},
    {"messages", "status", "TEXT NOT NULL DEFAULT 'complete'"},
    {"conversations", "current_leaf_id", "TEXT"},
};

const char *const kMigration3 = R"sql(
UPDATE messages SET parent_id = (
    SELECT p.id FROM messages p WHERE p.conversation_id = messages.conversation_id
    AND (p.seq, p.rowid) < (messages.seq, messages.rowid) ORDER BY p.seq DESC, p.rowid DESC LIMIT 1
) WHERE parent_id IS NULL
AND conversation_id IN (SELECT id FROM conversations WHERE current_leaf_id IS NULL);
UPDATE conversations SET current_leaf_id = (
    SELECT id FROM messages WHERE messages.conversation_id = conversations.id ORDER BY seq DESC, rowid DESC LIMIT 1
) WHERE current_leaf_id IS NULL;
CREATE INDEX IF NOT EXISTS idx_messages_parent ON messages(conversation_id, parent_id, seq);
)sql";

// Files sent with a message, kept as their extracted text. An upload waits with no message until it is sent;
// one never sent is swept after a day. The attachments go with their message, their message with its
// conversation.
const char *const kMigration5 = R"sql(
CREATE TABLE IF NOT EXISTS attachments (
    id TEXT PRIMARY KEY,
    message_id TEXT REFERENCES messages(id) ON DELETE CASCADE,
    user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    name TEXT NOT NULL,
    type TEXT NOT NULL,
    size INTEGER NOT NULL,
    text TEXT NOT NULL,
    created_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_attachments_message ON attachments(message_id);
CREATE INDEX IF NOT EXISTS idx_attachments_unsent ON attachments(created_at) WHERE message_id IS NULL;
)sql";

// Ordered by ascending version; a new schema change is a new entry, never an edit of an applied one.
const std::array<Migration, 4> kMigrations {{
    {1, kMigration1},
    {2, kMigration2, kMigration2Columns},
    {3, kMigration3, kMigration3Columns},
    {5, kMigration5},
}};

Result<void> addMissingColumns(db::Database &db, std::span<const AddedColumn> columns)
{
    for (const AddedColumn &column : columns) {
        {
            Result<db::Statement> present
                = db.prepare(QStringLiteral("SELECT 1 FROM pragma_table_info(?) WHERE name = ?"));
            if (!present)
                return present.error();
            present->bind(1, QString::fromUtf8(column.table)).bind(2, QString::fromUtf8(column.name));
            if (present->step())
                continue;
        }
        const Result<void> added = db.exec(QStringLiteral("ALTER TABLE %1 ADD COLUMN %2 %3")
                                               .arg(QString::fromUtf8(column.table), QString::fromUtf8(column.name),
                                                   QString::fromUtf8(column.definition)));
        if (!added)
            return added;
    }
    return Result<void>::success();
}

void rollback(db::Database &db)
{
    // The original failure is what the caller needs; a failed rollback adds nothing to it.
    db.exec(QStringLiteral("ROLLBACK"));
}

} // namespace

Result<void> migrateDatabase(db::Database &db)
{
    const Result<void> created = db.exec(QStringLiteral(
        "CREATE TABLE IF NOT EXISTS schema_migrations (version INTEGER PRIMARY KEY, applied_at TEXT NOT NULL)"));
    if (!created)
        return created;

    QSet<qint64> applied;
    {
        Result<db::Statement> select = db.prepare(QStringLiteral("SELECT version FROM schema_migrations"));
        if (!select)
            return select.error();
        while (select->step())
            applied.insert(select->int64(0));
    }

    for (const Migration &migration : kMigrations) {
        if (applied.contains(migration.version))
            continue;

        // IMMEDIATE takes the write lock up front, so a second process migrating the same file waits
        // on the busy timeout rather than failing halfway through the script.
        const Result<void> begun = db.exec(QStringLiteral("BEGIN IMMEDIATE"));
        if (!begun)
            return begun;

        Result<void> script = addMissingColumns(db, migration.columns);
        if (script)
            script = db.exec(QString::fromUtf8(migration.sql));
        if (!script) {
            rollback(db);
            return script;
        }

        {
            Result<db::Statement> insert
                = db.prepare(QStringLiteral("INSERT INTO schema_migrations (version, applied_at) VALUES (?, ?)"));
            if (!insert) {
                rollback(db);
                return insert.error();
            }
            insert->bind(1, qlonglong(migration.version)).bind(2, timeutil::isoNowUtc());
            // A failed record shows as the "step failed" log line; the next start re-runs the script,
            // which IF NOT EXISTS makes harmless.
            insert->step();
        }

        const Result<void> committed = db.exec(QStringLiteral("COMMIT"));
        if (!committed) {
            rollback(db);
            return committed;
        }

        log::write(log::Level::info, QStringLiteral("db"), QStringLiteral("migration applied"),
            QJsonObject {{QStringLiteral("version"), migration.version}});
    }

    return Result<void>::success();
}

} // namespace zinth
