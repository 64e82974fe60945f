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

// Pinning and per-conversation instructions, and the full-text index over titles and message text. Each
// indexed text is a row of search_documents, whose INTEGER PRIMARY KEY is the index's rowid: the implicit
// rowids of conversations and messages may change on VACUUM, this one may not. Triggers keep the index in
// step inside the transaction of every write, whichever code makes it. The tokenizer folds case and removes
// diacritics, so "istanbul" finds "İstanbul" and "cay" finds "çay".
const AddedColumn kMigration4Columns[] {
    {"conversations", "pinned", "INTEGER NOT NULL DEFAULT 0"},
    {"conversations", "instructions", "TEXT NOT NULL DEFAULT ''"},
};

const char *const kMigration4 = R"sql(
CREATE INDEX IF NOT EXISTS idx_conversations_pinned ON conversations(user_id, pinned DESC, updated_at DESC);

CREATE TABLE IF NOT EXISTS search_documents (
    row INTEGER PRIMARY KEY,
    conversation_id TEXT NOT NULL,
    message_id TEXT
);
CREATE UNIQUE INDEX IF NOT EXISTS idx_search_documents_message ON search_documents(message_id)
    WHERE message_id IS NOT NULL;
CREATE INDEX IF NOT EXISTS idx_search_documents_conversation ON search_documents(conversation_id, message_id);
CREATE VIRTUAL TABLE IF NOT EXISTS search_index USING fts5(body, tokenize = 'unicode61 remove_diacritics 2');

INSERT INTO search_documents (conversation_id, message_id)
    SELECT id, NULL FROM conversations c WHERE NOT EXISTS (
        SELECT 1 FROM search_documents d WHERE d.conversation_id = c.id AND d.message_id IS NULL);
INSERT INTO search_documents (conversation_id, message_id)
    SELECT conversation_id, id FROM messages m WHERE NOT EXISTS (
        SELECT 1 FROM search_documents d WHERE d.message_id = m.id);
INSERT INTO search_index (rowid, body)
    SELECT d.row, c.title FROM search_documents d JOIN conversations c ON c.id = d.conversation_id
    WHERE d.message_id IS NULL AND d.row NOT IN (SELECT rowid FROM search_index);
INSERT INTO search_index (rowid, body)
    SELECT d.row, m.content FROM search_documents d JOIN messages m ON m.id = d.message_id
    WHERE d.row NOT IN (SELECT rowid FROM search_index);

-- Inside a trigger, last_insert_rowid() is the row the trigger itself inserted just before.
CREATE TRIGGER IF NOT EXISTS search_conversation_added AFTER INSERT ON conversations BEGIN
    INSERT INTO search_documents (conversation_id, message_id) VALUES (new.id, NULL);
    INSERT INTO search_index (rowid, body) VALUES (last_insert_rowid(), new.title);
END;
CREATE TRIGGER IF NOT EXISTS search_conversation_renamed AFTER UPDATE OF title ON conversations BEGIN
    UPDATE search_index SET body = new.title WHERE rowid =
        (SELECT row FROM search_documents WHERE conversation_id = new.id AND message_id IS NULL);
END;
-- The cascade removes the messages through their own trigger; this one also catches what it left.
CREATE TRIGGER IF NOT EXISTS search_conversation_removed AFTER DELETE ON conversations BEGIN
    DELETE FROM search_index WHERE rowid IN (SELECT row FROM search_documents WHERE conversation_id = old.id);
    DELETE FROM search_documents WHERE conversation_id = old.id;
END;
CREATE TRIGGER IF NOT EXISTS search_message_added AFTER INSERT ON messages BEGIN
    INSERT INTO search_documents (conversation_id, message_id) VALUES (new.conversation_id, new.id);
    INSERT INTO search_index (rowid, body) VALUES (last_insert_rowid(), new.content);
END;
CREATE TRIGGER IF NOT EXISTS search_message_changed AFTER UPDATE OF content ON messages BEGIN
    UPDATE search_index SET body = new.content WHERE rowid =
        (SELECT row FROM search_documents WHERE message_id = new.id);
END;
CREATE TRIGGER IF NOT EXISTS search_message_removed AFTER DELETE ON messages BEGIN
    DELETE FROM search_index WHERE rowid = (SELECT row FROM search_documents WHERE message_id = old.id);
    DELETE FROM search_documents WHERE message_id = old.id;
END;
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

// Usage rolled up so that the admin reports read a few rows per day instead of every event: per period, UTC
// day, model and provider (usage_daily), and per period and personal key (usage_keys; a key on every row of
// the first would multiply its rows by the keys in use). Triggers keep both equal to the events whatever
// writes them: a settlement's event and its rollup rows are committed together. A group with no events left
// loses its row, as it vanishes from a grouped read of the events. The day index covers the sliding 30-day
// error rate, whose cut first day is counted from the events through the index on their time. The fill
// starts from empty tables, so a re-run of an unrecorded migration counts nothing twice.
const char *const kMigration6 = R"sql(
CREATE TABLE IF NOT EXISTS usage_daily (
    period TEXT NOT NULL,
    day TEXT NOT NULL,
    model TEXT NOT NULL,
    provider TEXT NOT NULL,
    input_tokens INTEGER NOT NULL DEFAULT 0,
    output_tokens INTEGER NOT NULL DEFAULT 0,
    requests INTEGER NOT NULL DEFAULT 0,
    failures INTEGER NOT NULL DEFAULT 0,
    PRIMARY KEY (period, day, model, provider)
) WITHOUT ROWID;
CREATE INDEX IF NOT EXISTS idx_usage_daily_day ON usage_daily(day, requests, failures);
CREATE TABLE IF NOT EXISTS usage_keys (
    period TEXT NOT NULL,
    api_key_id TEXT NOT NULL,
    input_tokens INTEGER NOT NULL DEFAULT 0,
    output_tokens INTEGER NOT NULL DEFAULT 0,
    requests INTEGER NOT NULL DEFAULT 0,
    PRIMARY KEY (period, api_key_id)
) WITHOUT ROWID;
CREATE INDEX IF NOT EXISTS idx_usage_events_created ON usage_events(created_at, status);

DELETE FROM usage_daily;
INSERT INTO usage_daily (period, day, model, provider, input_tokens, output_tokens, requests, failures)
SELECT period, COALESCE(date(created_at), ''), model, provider, SUM(input_tokens), SUM(output_tokens), COUNT(*),
    COUNT(CASE WHEN status != 'ok' THEN 1 END)
FROM usage_events GROUP BY 1, 2, 3, 4;
DELETE FROM usage_keys;
INSERT INTO usage_keys (period, api_key_id, input_tokens, output_tokens, requests)
SELECT period, api_key_id, SUM(input_tokens), SUM(output_tokens), COUNT(*)
FROM usage_events WHERE api_key_id IS NOT NULL GROUP BY 1, 2;

CREATE TRIGGER IF NOT EXISTS usage_rollup_add AFTER INSERT ON usage_events BEGIN
    INSERT INTO usage_daily (period, day, model, provider, input_tokens, output_tokens, requests, failures)
    VALUES (NEW.period, COALESCE(date(NEW.created_at), ''), NEW.model, NEW.provider, NEW.input_tokens,
        NEW.output_tokens, 1, NEW.status != 'ok')
    ON CONFLICT (period, day, model, provider) DO UPDATE SET input_tokens = input_tokens + excluded.input_tokens,
        output_tokens = output_tokens + excluded.output_tokens, requests = requests + 1,
        failures = failures + excluded.failures;
    INSERT INTO usage_keys (period, api_key_id, input_tokens, output_tokens, requests)
    SELECT NEW.period, NEW.api_key_id, NEW.input_tokens, NEW.output_tokens, 1 WHERE NEW.api_key_id IS NOT NULL
    ON CONFLICT (period, api_key_id) DO UPDATE SET input_tokens = input_tokens + excluded.input_tokens,
        output_tokens = output_tokens + excluded.output_tokens, requests = requests + 1;
END;

CREATE TRIGGER IF NOT EXISTS usage_rollup_remove AFTER DELETE ON usage_events BEGIN
    UPDATE usage_daily SET input_tokens = input_tokens - OLD.input_tokens,
        output_tokens = output_tokens - OLD.output_tokens, requests = requests - 1,
        failures = failures - (OLD.status != 'ok')
    WHERE period = OLD.period AND day = COALESCE(date(OLD.created_at), '') AND model = OLD.model
        AND provider = OLD.provider;
    DELETE FROM usage_daily WHERE period = OLD.period AND day = COALESCE(date(OLD.created_at), '')
        AND model = OLD.model AND provider = OLD.provider AND requests <= 0;
    UPDATE usage_keys SET input_tokens = input_tokens - OLD.input_tokens,
        output_tokens = output_tokens - OLD.output_tokens, requests = requests - 1
    WHERE period = OLD.period AND api_key_id = OLD.api_key_id;
    DELETE FROM usage_keys WHERE period = OLD.period AND api_key_id = OLD.api_key_id AND requests <= 0;
END;

CREATE TRIGGER IF NOT EXISTS usage_rollup_move
AFTER UPDATE OF period, created_at, model, provider, api_key_id, input_tokens, output_tokens, status ON usage_events
BEGIN
    UPDATE usage_daily SET input_tokens = input_tokens - OLD.input_tokens,
        output_tokens = output_tokens - OLD.output_tokens, requests = requests - 1,
        failures = failures - (OLD.status != 'ok')
    WHERE period = OLD.period AND day = COALESCE(date(OLD.created_at), '') AND model = OLD.model
        AND provider = OLD.provider;
    DELETE FROM usage_daily WHERE period = OLD.period AND day = COALESCE(date(OLD.created_at), '')
        AND model = OLD.model AND provider = OLD.provider AND requests <= 0;
    UPDATE usage_keys SET input_tokens = input_tokens - OLD.input_tokens,
        output_tokens = output_tokens - OLD.output_tokens, requests = requests - 1
    WHERE period = OLD.period AND api_key_id = OLD.api_key_id;
    DELETE FROM usage_keys WHERE period = OLD.period AND api_key_id = OLD.api_key_id AND requests <= 0;
    INSERT INTO usage_daily (period, day, model, provider, input_tokens, output_tokens, requests, failures)
    VALUES (NEW.period, COALESCE(date(NEW.created_at), ''), NEW.model, NEW.provider, NEW.input_tokens,
        NEW.output_tokens, 1, NEW.status != 'ok')
    ON CONFLICT (period, day, model, provider) DO UPDATE SET input_tokens = input_tokens + excluded.input_tokens,
        output_tokens = output_tokens + excluded.output_tokens, requests = requests + 1,
        failures = failures + excluded.failures;
    INSERT INTO usage_keys (period, api_key_id, input_tokens, output_tokens, requests)
    SELECT NEW.period, NEW.api_key_id, NEW.input_tokens, NEW.output_tokens, 1 WHERE NEW.api_key_id IS NOT NULL
    ON CONFLICT (period, api_key_id) DO UPDATE SET input_tokens = input_tokens + excluded.input_tokens,
        output_tokens = output_tokens + excluded.output_tokens, requests = requests + 1;
END;
)sql";

// The full-text index rebuilt with a tokenizer that also folds the dotless ı to i ("plani" finds "planı"),
// on top of what unicode61 folds. An FTS5 table keeps its tokenizer for good, so the table is made anew and
// filled from the texts it indexes; the triggers of migration 4 name it and go on keeping it in step. A
// re-run rebuilds it once more, to the same rows.
const char *const kMigration7 = R"sql(
DROP TABLE IF EXISTS search_index;
CREATE VIRTUAL TABLE search_index USING fts5(body, tokenize = 'dotless_i unicode61 remove_diacritics 2');
INSERT INTO search_index (rowid, body)
    SELECT d.row, c.title FROM search_documents d JOIN conversations c ON c.id = d.conversation_id
    WHERE d.message_id IS NULL;
INSERT INTO search_index (rowid, body)
    SELECT d.row, m.content FROM search_documents d JOIN messages m ON m.id = d.message_id;
)sql";

// Ordered by ascending version; a new schema change is a new entry, never an edit of an applied one. Versions
// may leave gaps: each entry is applied when its own version is not recorded.
const std::array<Migration, 7> kMigrations {{
    {1, kMigration1},
    {2, kMigration2, kMigration2Columns},
    {3, kMigration3, kMigration3Columns},
    {4, kMigration4, kMigration4Columns},
    {5, kMigration5},
    {6, kMigration6},
    {7, kMigration7},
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
