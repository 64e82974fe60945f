// Tests of the schema migration against real database files: the resulting schema, re-runs and rollbacks.
#include "StderrCapture.h"
#include "db/Database.h"
#include "db/Migrations.h"
#include "repositories/ConversationRepository.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace zinth;

namespace {

// Tables the first migration script creates, 16 names without the later ones and without
// schema_migrations. The order here carries no meaning, since the test that compares names sorts
// its list first.
const QStringList kMigration1Tables {
    QStringLiteral("users"),
    QStringLiteral("sessions"),
    QStringLiteral("conversations"),
    QStringLiteral("messages"),
    QStringLiteral("usage_events"),
    QStringLiteral("usage_monthly"),
    QStringLiteral("usage_global"),
    QStringLiteral("usage_reservations"),
    QStringLiteral("audit_log"),
    QStringLiteral("mcp_servers"),
    QStringLiteral("connectors"),
    QStringLiteral("devices"),
    QStringLiteral("login_codes"),
    QStringLiteral("settings"),
    QStringLiteral("extension_registry"),
    QStringLiteral("model_stats"),
};
// Tables of the later migrations, and every version the list holds.
const QStringList kLaterTables {QStringLiteral("api_keys"), QStringLiteral("attachments"),
    QStringLiteral("search_documents"), QStringLiteral("search_index"), QStringLiteral("search_index_config"),
    QStringLiteral("search_index_content"), QStringLiteral("search_index_data"), QStringLiteral("search_index_docsize"),
    QStringLiteral("search_index_idx"), QStringLiteral("usage_daily"), QStringLiteral("usage_keys")};
// Must stand below both lists, because the constants of one source file are initialized from top
// to bottom. It holds 16 + 11 = 27 names and leaves out schema_migrations, so tests expect
// kAllTables.size() + 1 = 28 tables after a full run. The five search_index_* names are the shadow
// tables SQLite's full-text module creates beside search_index; no script has to name them, yet
// sqlite_master lists them.
const QStringList kAllTables = kMigration1Tables + kLaterTables;
// Kept as text because rows() returns text, so the list compares directly with a SELECT of the
// version column. The order must be ascending: tests match entry i with the i-th recorded version
// and the i-th log line. A new migration needs its number here and its tables in kLaterTables.
const QStringList kVersions {QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3"), QStringLiteral("4"),
    QStringLiteral("5"), QStringLiteral("6"), QStringLiteral("7")};

// Every row of a query, its first `columns` columns joined by "|" (SQL NULL written as "NULL").
QStringList rows(db::Database &db, const QString &sql, int columns = 1)
{
    // A query that can't be prepared yields one row holding the error text instead of an empty
    // list. A comparison with the expected rows then fails and shows SQLite's message, and a test
    // expecting no rows can't pass because of a typing error in its SQL.
    QStringList result;
    Result<db::Statement> statement = db.prepare(sql);
    if (!statement) {
        result.append(QStringLiteral("prepare failed: ") + statement.error().message);
        return result;
    }
    while (statement->step()) {
        QStringList values;
        for (int column = 0; column < columns; ++column) {
            // isNull(), not isEmpty(), keeps SQL NULL apart from an empty text. Five columns
            // holding '', '', 'user', 'active' and 0 become "||user|active|0", while a NULL in the
            // first place would give "NULL||user|active|0". The separator isn't escaped, so a
            // value that itself contains "|" can't be split back reliably.
            const QString value = statement->text(column);
            values.append(value.isNull() ? QStringLiteral("NULL") : value);
        }
        result.append(values.join(u'|'));
    }
    return result;
}

// First column of the first row. A failed prepare and an empty result both give a null QString, so
// comparing with a non-empty text fails in either case.
QString scalar(db::Database &db, const QString &sql)
{
    Result<db::Statement> statement = db.prepare(sql);
    if (!statement || !statement->step())
        return QString();
    return statement->text(0);
}

// The name is pasted into the SQL, since a bound parameter can't stand for a table. That also lets
// a caller append a condition, as in "conversations WHERE user_id = 'u1'". A query that fails
// gives 0 too, because toLongLong() of an empty text is 0; a test that expects 0 therefore also
// has to show that the table exists or held rows before.
qint64 count(db::Database &db, const QString &table)
{
    return scalar(db, QStringLiteral("SELECT count(*) FROM ") + table).toLongLong();
}

// Includes virtual tables and their shadow tables, but no indexes or triggers. The list is sorted
// by name, so an expected list must be in the same order.
QStringList tableNames(db::Database &db)
{
    return rows(db, QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"));
}

// The whole schema as SQLite keeps it, to show that a run changed nothing.
QStringList schemaSnapshot(db::Database &db)
{
    // An index SQLite makes for a key or UNIQUE constraint has no SQL text and shows up as "NULL"
    // in the fourth field. Triggers are covered as well, as no type is filtered out. Two snapshots
    // are only ever compared with each other, so a "|" inside the SQL does no harm.
    return rows(db, QStringLiteral("SELECT type, name, tbl_name, sql FROM sqlite_master ORDER BY type, name"), 4);
}

} // namespace

// Qt Test finds the private slots by name and runs init() before and cleanup() after each test
// function, and for a data-driven one around each of its rows. Every test and every row thus
// starts with an open but unmigrated database file in a directory of its own. A function ending in
// _data fills the table that the function of the same name reads with QFETCH. Most tests call
// migrated() for a finished schema; those about failures or logging call migrateDatabase()
// themselves to see its result and its log.
class MigrationsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void newFileGetsWholeSchema();
    void columns_data();
    void columns();
    void indexes_data();
    void indexes();
    void foreignKeys_data();
    void foreignKeys();
    void secondRunChangesAndLogsNothing();
    void existingTablesWithoutRecordAreRecorded();
    void failingScriptLeavesNoTables();
    void failingRecordPrepareRollsBack();
    void failingRecordStepIsOnlyLogged();
    void failedBeginIsNotRolledBack();
    void closedDatabase();
    void deletingCascades_data();
    void deletingCascades();
    void conversationDeleteRemovesMessages();
    void uniqueness();
    void upgradeFromFirstVersion();
    void upgradeChainsStoredMessages();

private:
    // Declared outside the slots section so that Qt Test doesn't run it as a test of its own.
    void migrated();

    // Owns the directory on disk; destroying it deletes the database file. It's declared before
    // m_db, so the connection is also destroyed first when the members go in reverse order.
    std::unique_ptr<QTemporaryDir> m_dir;
    // Kept so that a test can open the same file a second time.
    QString m_path;
    std::unique_ptr<db::Database> m_db;
};

void MigrationsTest::init()
{
    // A new directory per run means that no table, version row or journal file of an earlier test
    // can influence the next.
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_path = m_dir->filePath(QStringLiteral("zinth.db"));
    m_db = std::make_unique<db::Database>();
    // Takes in what open() writes to stderr. The object ends with this function, before the test
    // body starts a capture of its own, so lines from opening never count among the migration's
    // events.
    StderrCapture quiet;
    QVERIFY(m_db->open(m_path).ok());
}

void MigrationsTest::cleanup()
{
    // The connection has to go before the directory: an open database still uses its file and, in
    // WAL mode, the companion files beside it, and some platforms refuse to delete files in use.
    m_db.reset();
    m_dir.reset();
}

// Brings the test's database to the newest schema and hides the log lines of doing so. It runs
// only what is still pending, so a test can also call it after a failed run. On failure QVERIFY2
// marks the test as failed but returns from this helper alone, and the caller goes on with its
// next line.
void MigrationsTest::migrated()
{
    StderrCapture quiet;
    const Result<void> result = migrateDatabase(*m_db);
    QVERIFY2(result.ok(), qPrintable(result.error().message));
}

void MigrationsTest::newFileGetsWholeSchema()
{
    StderrCapture capture;
    const Result<void> result = migrateDatabase(*m_db);
    // Ends the capture before the first check, as the other tests do too, so that events()
    // afterwards covers the migration run and nothing the checks might print.
    capture.finish();
    QVERIFY2(result.ok(), qPrintable(result.error().message));

    QStringList expected = kAllTables;
    // The bookkeeping table is in neither list because no numbered migration creates it. Once
    // sorted, the whole list is compared, so an unexpected extra table fails the test just as an
    // absent one does.
    expected.append(QStringLiteral("schema_migrations"));
    expected.sort();
    QCOMPARE(tableNames(*m_db), expected);
    // SQLite stores the statement without IF NOT EXISTS but keeps the text from the table name on
    // as it was written. Even a change of spacing in that CREATE statement therefore shows up
    // here.
    QCOMPARE(scalar(*m_db, QStringLiteral("SELECT sql FROM sqlite_master WHERE name = 'schema_migrations'")),
        QStringLiteral("CREATE TABLE schema_migrations (version INTEGER PRIMARY KEY, applied_at TEXT NOT NULL)"));

    // version is an INTEGER column, so the order is numeric; as text, a version 10 would come
    // before 2.
    const QStringList recorded
        = rows(*m_db, QStringLiteral("SELECT version, applied_at FROM schema_migrations ORDER BY version"), 2);
    // The size check also protects the loop: QCOMPARE leaves the test on a mismatch, so
    // kVersions.at(i) can't run past its end.
    QCOMPARE(recorded.size(), kVersions.size());
    for (int i = 0; i < recorded.size(); ++i) {
        const QStringList fields = recorded.at(i).split(u'|');
        QCOMPARE(fields.value(0), kVersions.at(i));
        // UTC with exactly three digits of milliseconds, such as 2025-03-09T07:05:01.040Z. With a
        // fixed width, comparing such texts also compares the times. The pattern is static so that
        // it's compiled once, not on each pass.
        static const QRegularExpression timestamp(QStringLiteral(R"(^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z$)"));
        QVERIFY2(timestamp.match(fields.value(1)).hasMatch(), qPrintable(fields.value(1)));
    }

    QCOMPARE(scalar(*m_db, QStringLiteral("PRAGMA journal_mode")), QStringLiteral("wal"));

    // One line per migration, in version order.
    const QList<QJsonObject> events = capture.events();
    // events() is called without a message filter, so any additional line logged during the run
    // breaks this count.
    QCOMPARE(events.size(), kVersions.size());
    for (int i = 0; i < events.size(); ++i) {
        QCOMPARE(events[i].value(QStringLiteral("msg")).toString(), QStringLiteral("migration applied"));
        QCOMPARE(events[i].value(QStringLiteral("level")).toString(), QStringLiteral("info"));
        QCOMPARE(events[i].value(QStringLiteral("cat")).toString(), QStringLiteral("db"));
        // JSON numbers are all doubles to Qt, so this asks for a number as opposed to a text. If
        // the version were logged as "3", toInteger() below would quietly return its default 0.
        QVERIFY(events[i].value(QStringLiteral("version")).isDouble());
        QCOMPARE(events[i].value(QStringLiteral("version")).toInteger(), kVersions.at(i).toLongLong());
    }
}

void MigrationsTest::columns_data()
{
    // Each column as name|type|notnull|default|pk position, as PRAGMA table_info reports it.
    QTest::addColumn<QString>("table");
    // Worked example: "role|TEXT|1|'user'|0" is a NOT NULL column outside the primary key. Its
    // default keeps the quotes because SQLite reports the default as SQL text, so '' is an empty
    // text while NULL means no default. "id|TEXT|0|NULL|1" is the first key column; its notnull is
    // 0 because SQLite doesn't imply NOT NULL for a TEXT primary key.
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("users") << "users"
                           << QStringList {"id|TEXT|0|NULL|1", "google_sub|TEXT|0|NULL|0", "email|TEXT|1|NULL|0",
                                  "name|TEXT|1|''|0", "picture|TEXT|1|''|0", "role|TEXT|1|'user'|0",
                                  "status|TEXT|1|'active'|0", "quota_override|INTEGER|1|0|0",
                                  "created_at|TEXT|1|NULL|0", "last_seen_at|TEXT|1|NULL|0"};
    QTest::newRow("sessions") << "sessions"
                              << QStringList {"token_hash|TEXT|0|NULL|1", "user_id|TEXT|1|NULL|0",
                                     "created_at|TEXT|1|NULL|0", "expires_at|TEXT|1|NULL|0",
                                     "last_seen_at|TEXT|1|NULL|0", "user_agent|TEXT|1|''|0", "ip|TEXT|1|''|0",
                                     "revoked|INTEGER|1|0|0"};
    // The order matters, since columns() reads by cid. ALTER TABLE ADD COLUMN always appends, so
    // columns brought by later migrations, such as current_leaf_id, stand behind updated_at and
    // not beside related ones.
    QTest::newRow("conversations") << "conversations"
                                   << QStringList {"id|TEXT|0|NULL|1", "user_id|TEXT|1|NULL|0", "title|TEXT|1|''|0",
                                          "mode|TEXT|1|'chat'|0", "profile_id|TEXT|1|'zinth-1'|0",
                                          "project_path|TEXT|1|''|0", "archived|INTEGER|1|0|0",
                                          "metadata_json|TEXT|1|'{}'|0", "created_at|TEXT|1|NULL|0",
                                          "updated_at|TEXT|1|NULL|0", "current_leaf_id|TEXT|0|NULL|0",
                                          "pinned|INTEGER|1|0|0", "instructions|TEXT|1|''|0"};
    // parent_id and status were appended to an existing table. SQLite accepts an added NOT NULL
    // column only with a default other than NULL, hence 'complete' for status; parent_id may be
    // NULL, which marks the first message of a conversation.
    QTest::newRow("messages") << "messages"
                              << QStringList {"id|TEXT|0|NULL|1", "conversation_id|TEXT|1|NULL|0",
                                     "seq|INTEGER|1|NULL|0", "role|TEXT|1|NULL|0", "content|TEXT|1|''|0",
                                     "reasoning|TEXT|1|''|0", "model|TEXT|1|''|0", "backend_model|TEXT|1|''|0",
                                     "provider|TEXT|1|''|0", "input_tokens|INTEGER|1|0|0",
                                     "output_tokens|INTEGER|1|0|0", "estimated|INTEGER|1|0|0",
                                     "tool_calls_json|TEXT|1|''|0", "created_at|TEXT|1|NULL|0",
                                     "parent_id|TEXT|0|NULL|0", "status|TEXT|1|'complete'|0"};
    QTest::newRow("usage_events") << "usage_events"
                                  << QStringList {"id|TEXT|0|NULL|1", "user_id|TEXT|1|NULL|0", "period|TEXT|1|NULL|0",
                                         "request_id|TEXT|1|NULL|0", "model|TEXT|1|''|0", "provider|TEXT|1|''|0",
                                         "input_tokens|INTEGER|1|0|0", "output_tokens|INTEGER|1|0|0",
                                         "estimated|INTEGER|1|0|0", "status|TEXT|1|'ok'|0", "created_at|TEXT|1|NULL|0",
                                         "api_key_id|TEXT|0|NULL|0"};
    QTest::newRow("api_keys") << "api_keys"
                              << QStringList {"id|TEXT|0|NULL|1", "user_id|TEXT|1|NULL|0", "name|TEXT|1|NULL|0",
                                     "prefix|TEXT|1|''|0", "digest|TEXT|1|NULL|0", "created_at|TEXT|1|NULL|0",
                                     "last_used_at|TEXT|0|NULL|0", "revoked_at|TEXT|0|NULL|0"};
    // message_id may be NULL, so an attachment can be stored before any message refers to it,
    // whereas its owner is required from the start.
    QTest::newRow("attachments") << "attachments"
                                 << QStringList {"id|TEXT|0|NULL|1", "message_id|TEXT|0|NULL|0",
                                        "user_id|TEXT|1|NULL|0", "name|TEXT|1|NULL|0", "type|TEXT|1|NULL|0",
                                        "size|INTEGER|1|NULL|0", "text|TEXT|1|NULL|0", "created_at|TEXT|1|NULL|0"};
    // The last field is the position within the key, not a flag: 1 for user_id and 2 for period
    // give the composite key (user_id, period), one row per user and period.
    QTest::newRow("usage_monthly") << "usage_monthly"
                                   << QStringList {"user_id|TEXT|1|NULL|1", "period|TEXT|1|NULL|2",
                                          "input_tokens|INTEGER|1|0|0", "output_tokens|INTEGER|1|0|0",
                                          "requests|INTEGER|1|0|0"};
    QTest::newRow("usage_global") << "usage_global"
                                  << QStringList {"period|TEXT|0|NULL|1", "input_tokens|INTEGER|1|0|0",
                                         "output_tokens|INTEGER|1|0|0", "requests|INTEGER|1|0|0"};
    QTest::newRow("usage_reservations") << "usage_reservations"
                                        << QStringList {"request_id|TEXT|0|NULL|1", "user_id|TEXT|1|NULL|0",
                                               "period|TEXT|1|NULL|0", "tokens|INTEGER|1|NULL|0",
                                               "created_at|TEXT|1|NULL|0"};
    QTest::newRow("audit_log") << "audit_log"
                               << QStringList {"id|TEXT|0|NULL|1", "actor_id|TEXT|1|''|0", "actor_email|TEXT|1|''|0",
                                      "action|TEXT|1|NULL|0", "target|TEXT|1|''|0", "details_json|TEXT|1|'{}'|0",
                                      "ip|TEXT|1|''|0", "created_at|TEXT|1|NULL|0"};
    QTest::newRow("mcp_servers") << "mcp_servers"
                                 << QStringList {"id|TEXT|0|NULL|1", "user_id|TEXT|1|NULL|0", "name|TEXT|1|NULL|0",
                                        "transport|TEXT|1|'stdio'|0", "command|TEXT|1|''|0", "args_json|TEXT|1|'[]'|0",
                                        "env_json|TEXT|1|'{}'|0", "url|TEXT|1|''|0", "enabled|INTEGER|1|1|0",
                                        "permissions_json|TEXT|1|'{}'|0", "created_at|TEXT|1|NULL|0",
                                        "updated_at|TEXT|1|NULL|0"};
    QTest::newRow("connectors") << "connectors"
                                << QStringList {"id|TEXT|0|NULL|1", "user_id|TEXT|1|NULL|0",
                                       "connector_id|TEXT|1|NULL|0", "status|TEXT|1|'disconnected'|0",
                                       "scopes_json|TEXT|1|'[]'|0", "credentials_enc|TEXT|1|''|0",
                                       "account_label|TEXT|1|''|0", "created_at|TEXT|1|NULL|0",
                                       "updated_at|TEXT|1|NULL|0"};
    QTest::newRow("devices") << "devices"
                             << QStringList {"id|TEXT|0|NULL|1", "user_id|TEXT|1|NULL|0", "name|TEXT|1|NULL|0",
                                    "platform|TEXT|1|NULL|0", "public_key|TEXT|1|NULL|0", "paired_at|TEXT|1|NULL|0",
                                    "last_seen_at|TEXT|1|NULL|0", "revoked|INTEGER|1|0|0"};
    QTest::newRow("login_codes") << "login_codes"
                                 << QStringList {"code_hash|TEXT|0|NULL|1", "user_id|TEXT|1|NULL|0",
                                        "created_at|TEXT|1|NULL|0", "expires_at|TEXT|1|NULL|0", "used|INTEGER|1|0|0"};
    QTest::newRow("settings") << "settings" << QStringList {"key|TEXT|0|NULL|1", "value|TEXT|1|NULL|0"};
    QTest::newRow("extension_registry") << "extension_registry"
                                        << QStringList {"id|TEXT|0|NULL|1", "user_id|TEXT|1|NULL|0",
                                               "name|TEXT|1|NULL|0", "version|TEXT|1|NULL|0", "path|TEXT|1|NULL|0",
                                               "manifest_json|TEXT|1|NULL|0", "status|TEXT|1|'installed'|0",
                                               "installed_at|TEXT|1|NULL|0"};
    QTest::newRow("model_stats") << "model_stats"
                                 << QStringList {"model_id|TEXT|0|NULL|1", "requests|INTEGER|1|0|0",
                                        "failures|INTEGER|1|0|0", "latency_ms|INTEGER|1|0|0",
                                        "last_failure_at|TEXT|1|''|0", "updated_at|TEXT|1|NULL|0"};
    QTest::newRow("schema_migrations") << "schema_migrations"
                                       << QStringList {"version|INTEGER|0|NULL|1", "applied_at|TEXT|1|NULL|0"};
    QTest::newRow("search_documents") << "search_documents"
                                      << QStringList {"row|INTEGER|0|NULL|1", "conversation_id|TEXT|1|NULL|0",
                                             "message_id|TEXT|0|NULL|0"};
}

void MigrationsTest::columns()
{
    // QFETCH looks a column up by the name of the variable, so table and expected must match the
    // names given to addColumn, and the types must match as well.
    QFETCH(QString, table);
    QFETCH(QStringList, expected);
    migrated();
    QCOMPARE(rows(*m_db,
                 QStringLiteral("SELECT name, type, \"notnull\", dflt_value, pk "
                                "FROM pragma_table_info('%1') ORDER BY cid")
                     .arg(table),
                 5),
        expected);
}

void MigrationsTest::indexes_data()
{
    // Each index as origin (c: CREATE INDEX, pk: primary key, u: UNIQUE) name-or-* unique (columns),
    // with DESC after a descending column; SQLite's own index names are written as "*".
    QTest::addColumn<QString>("table");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("users") << "users" << QStringList {"pk * 1 (id)", "u * 1 (email)", "u * 1 (google_sub)"};
    QTest::newRow("sessions") << "sessions" << QStringList {"c idx_sessions_user 0 (user_id)", "pk * 1 (token_hash)"};
    // With user_id first, the index narrows to one user; pinned DESC then updated_at DESC returns
    // pinned conversations first and the latest at the top of each group, without a separate sort.
    // The second index does the same for the order by time alone.
    QTest::newRow("conversations") << "conversations"
                                   << QStringList {"c idx_conversations_pinned 0 (user_id,pinned DESC,updated_at DESC)",
                                          "c idx_conversations_user 0 (user_id,updated_at DESC)", "pk * 1 (id)"};
    // Neither index over seq is unique, so two messages of a conversation may share a seq.
    // upgradeChainsStoredMessages() depends on this when it stores b2 and b3 with the same one.
    QTest::newRow("messages") << "messages"
                              << QStringList {"c idx_messages_conversation 0 (conversation_id,seq)",
                                     "c idx_messages_parent 0 (conversation_id,parent_id,seq)", "pk * 1 (id)"};
    QTest::newRow("usage_events") << "usage_events"
                                  << QStringList {"c idx_usage_events_api_key 0 (api_key_id,period)",
                                         "c idx_usage_events_created 0 (created_at,status)",
                                         "c idx_usage_events_period 0 (period)",
                                         "c idx_usage_events_user 0 (user_id,created_at DESC)", "pk * 1 (id)"};
    // The digest is unique through CREATE UNIQUE INDEX, which reads as origin c with unique 1. A
    // UNIQUE constraint inside the table definition would read as "u * 1 (digest)" instead.
    QTest::newRow("api_keys") << "api_keys"
                              << QStringList {"c idx_api_keys_digest 1 (digest)",
                                     "c idx_api_keys_user 0 (user_id,created_at DESC)", "pk * 1 (id)"};
    QTest::newRow("attachments") << "attachments"
                                 << QStringList {"c idx_attachments_message 0 (message_id)",
                                        "c idx_attachments_unsent 0 (created_at)", "pk * 1 (id)"};
    QTest::newRow("usage_monthly") << "usage_monthly" << QStringList {"pk * 1 (user_id,period)"};
    QTest::newRow("usage_global") << "usage_global" << QStringList {"pk * 1 (period)"};
    QTest::newRow("usage_reservations") << "usage_reservations"
                                        << QStringList {
                                               "c idx_reservations_user 0 (user_id,period)", "pk * 1 (request_id)"};
    QTest::newRow("audit_log") << "audit_log" << QStringList {"c idx_audit_created 0 (created_at DESC)", "pk * 1 (id)"};
    QTest::newRow("mcp_servers") << "mcp_servers" << QStringList {"c idx_mcp_user 0 (user_id)", "pk * 1 (id)"};
    // The pair is unique, not connector_id alone: each user can have one row per connector, and
    // different users can have the same connector.
    QTest::newRow("connectors") << "connectors" << QStringList {"pk * 1 (id)", "u * 1 (user_id,connector_id)"};
    QTest::newRow("devices") << "devices" << QStringList {"pk * 1 (id)"};
    QTest::newRow("login_codes") << "login_codes" << QStringList {"pk * 1 (code_hash)"};
    QTest::newRow("settings") << "settings" << QStringList {"pk * 1 (key)"};
    QTest::newRow("extension_registry") << "extension_registry" << QStringList {"pk * 1 (id)"};
    QTest::newRow("model_stats") << "model_stats" << QStringList {"pk * 1 (model_id)"};
    // An INTEGER PRIMARY KEY is the row id itself and needs no index.
    QTest::newRow("schema_migrations") << "schema_migrations" << QStringList {};
    // The unique index still admits several rows whose message_id is NULL, because SQLite treats
    // NULLs as different from each other.
    QTest::newRow("search_documents") << "search_documents"
                                      << QStringList {"c idx_search_documents_conversation 0 (conversation_id,message_id)",
                                             "c idx_search_documents_message 1 (message_id)"};
}

void MigrationsTest::indexes()
{
    QFETCH(QString, table);
    QFETCH(QStringList, expected);
    migrated();
    const QStringList actual = rows(*m_db,
        QStringLiteral("SELECT il.origin || ' ' || "
                       "CASE WHEN il.origin = 'c' THEN il.name ELSE '*' END || ' ' || "
                       "il.\"unique\" || ' (' || "
                       "(SELECT group_concat(x.name || CASE WHEN x.\"desc\" THEN "
                       "' DESC' ELSE '' END, ',') FROM "
                       "(SELECT name, \"desc\" FROM pragma_index_xinfo(il.name) "
                       "WHERE key = 1 ORDER BY seqno) AS x) || ')' "
                       "FROM pragma_index_list('%1') AS il ORDER BY 1")
            .arg(table));
    QCOMPARE(actual, expected);
}

void MigrationsTest::foreignKeys_data()
{
    // Each foreign key as from -> table(to) on delete ... on update ...
    QTest::addColumn<QString>("table");
    QTest::addColumn<QStringList>("expected");

    // Reads as: deleting the user deletes the row, while changing a referenced users.id is
    // refused. Shared by the tables whose only foreign key is the owner.
    const QStringList toUser {QStringLiteral("user_id -> users(id) CASCADE NO ACTION")};
    QTest::newRow("sessions") << "sessions" << toUser;
    QTest::newRow("conversations") << "conversations" << toUser;
    QTest::newRow("messages") << "messages" << QStringList {"conversation_id -> conversations(id) CASCADE NO ACTION"};
    // SQLite numbers foreign keys from the last declared to the first, and foreignKeys() sorts by
    // that number. So api_key_id, the later one, stands before user_id; the attachments row below
    // lists user_id first for the same reason. SET NULL keeps an event when its key is deleted, so
    // the usage it records isn't lost, while deleting the user removes it.
    QTest::newRow("usage_events") << "usage_events"
                                  << QStringList {"api_key_id -> api_keys(id) SET NULL NO ACTION",
                                         "user_id -> users(id) CASCADE NO ACTION"};
    QTest::newRow("api_keys") << "api_keys" << toUser;
    QTest::newRow("attachments") << "attachments"
                                 << QStringList {"user_id -> users(id) CASCADE NO ACTION",
                                        "message_id -> messages(id) CASCADE NO ACTION"};
    QTest::newRow("usage_monthly") << "usage_monthly" << toUser;
    QTest::newRow("mcp_servers") << "mcp_servers" << toUser;
    QTest::newRow("connectors") << "connectors" << toUser;
    QTest::newRow("devices") << "devices" << toUser;
    QTest::newRow("login_codes") << "login_codes" << toUser;
    QTest::newRow("extension_registry") << "extension_registry" << toUser;
    QTest::newRow("users") << "users" << QStringList {};
    QTest::newRow("usage_global") << "usage_global" << QStringList {};
    // Has a user_id column but deliberately no reference here, so its rows outlive the user;
    // deletingCascades() expects the same, as it does for audit_log.
    QTest::newRow("usage_reservations") << "usage_reservations" << QStringList {};
    QTest::newRow("audit_log") << "audit_log" << QStringList {};
    QTest::newRow("settings") << "settings" << QStringList {};
    QTest::newRow("model_stats") << "model_stats" << QStringList {};
    QTest::newRow("schema_migrations") << "schema_migrations" << QStringList {};
    // Its rows go with their texts through the triggers, not through a cascade.
    QTest::newRow("search_documents") << "search_documents" << QStringList {};
}

void MigrationsTest::foreignKeys()
{
    QFETCH(QString, table);
    QFETCH(QStringList, expected);
    migrated();
    // "from", "table" and "to" are SQL keywords and have to be quoted. A table without foreign
    // keys gives no rows, which is what the empty lists in the data stand for.
    QCOMPARE(rows(*m_db,
                 QStringLiteral("SELECT \"from\" || ' -> ' || \"table\" || '(' || \"to\" || ') ' || "
                                "on_delete || ' ' || on_update "
                                "FROM pragma_foreign_key_list('%1') ORDER BY id, seq")
                     .arg(table)),
        expected);
}

void MigrationsTest::secondRunChangesAndLogsNothing()
{
    migrated();
    const QStringList schemaBefore = schemaSnapshot(*m_db);
    // applied_at is compared along with the version, so a run that rewrote its records with a
    // fresh time would be noticed, not just one that added or removed rows.
    const QStringList recordedBefore
        = rows(*m_db, QStringLiteral("SELECT version, applied_at FROM schema_migrations"), 2);

    {
        // First repeat on the same connection. The block ends this capture before another one
        // starts further down.
        StderrCapture capture;
        QVERIFY(migrateDatabase(*m_db).ok());
        capture.finish();
        QVERIFY(capture.events().isEmpty());
    }

    // A second start: a new connection to the same file.
    m_db = std::make_unique<db::Database>();
    {
        // Replacing m_db has already destroyed the old connection, so the file is opened again as
        // after a restart. Opening gets a capture of its own, because the check below allows no
        // event at all and must see only what migrateDatabase() logs.
        StderrCapture quiet;
        QVERIFY(m_db->open(m_path).ok());
    }
    StderrCapture capture;
    QVERIFY(migrateDatabase(*m_db).ok());
    capture.finish();
    QVERIFY(capture.events().isEmpty());

    QCOMPARE(schemaSnapshot(*m_db), schemaBefore);
    QCOMPARE(rows(*m_db, QStringLiteral("SELECT version, applied_at FROM schema_migrations"), 2), recordedBefore);
}

// A file that has all the tables but no version rows is run through every script again. This holds
// the scripts to a rule: each has to cope with tables, columns and indexes that already exist and
// leave stored rows alone.
void MigrationsTest::existingTablesWithoutRecordAreRecorded()
{
    migrated();
    // The user row is there to prove that data survives the repeat. The time columns are plain
    // TEXT without a format check, so 't' is enough throughout these tests.
    QVERIFY(m_db->exec(QStringLiteral("INSERT INTO users (id, email, created_at, last_seen_at) "
                                      "VALUES ('u1', 'a@example.com', 't', 't'); "
                                      "DELETE FROM schema_migrations;"))
                .ok());
    const QStringList schemaBefore = schemaSnapshot(*m_db);

    StderrCapture capture;
    const Result<void> result = migrateDatabase(*m_db);
    capture.finish();

    QVERIFY2(result.ok(), qPrintable(result.error().message));
    QCOMPARE(rows(*m_db, QStringLiteral("SELECT version FROM schema_migrations ORDER BY version")), kVersions);
    // Every version is logged as applied although the schema stays as it was, since the log
    // follows the missing records and not the tables found.
    QCOMPARE(capture.events(QStringLiteral("migration applied")).size(), kVersions.size());
    QCOMPARE(schemaSnapshot(*m_db), schemaBefore);
    QCOMPARE(count(*m_db, QStringLiteral("users")), 1);
}

void MigrationsTest::failingScriptLeavesNoTables()
{
    // A sessions table of another shape is kept by IF NOT EXISTS, so the index on it fails partway.
    QVERIFY(m_db->exec(QStringLiteral("CREATE TABLE sessions (something_else TEXT)")).ok());

    StderrCapture capture;
    const Result<void> result = migrateDatabase(*m_db);
    capture.finish();

    QVERIFY(!result.ok());
    QCOMPARE(result.error().code, QStringLiteral("db_exec_failed"));
    QCOMPARE(result.error().message, QStringLiteral("no such column: user_id"));
    // The details carry only the first 200 characters of the script, enough to recognize it. The
    // leading line break belongs to the script's text, and the start with users shows that a
    // script is passed to SQLite as a whole.
    const QString sql = result.error().details.value(QStringLiteral("sql")).toString();
    QCOMPARE(sql.size(), 200);
    QVERIFY2(sql.startsWith(QStringLiteral("\nCREATE TABLE IF NOT EXISTS users")), qPrintable(sql));

    // The script begins by creating users, so that table had been made before the index on
    // sessions failed; its absence proves the rollback. schema_migrations remains because it's
    // created outside the migration's transaction. The name check also gives the zero count below
    // its meaning, as count() returns 0 for an absent table too.
    QCOMPARE(tableNames(*m_db), (QStringList {"schema_migrations", "sessions"}));
    QCOMPARE(count(*m_db, QStringLiteral("schema_migrations")), 0);
    QVERIFY(capture.events(QStringLiteral("migration applied")).isEmpty());
    // Nothing was left open: a new transaction can start.
    QVERIFY(m_db->exec(QStringLiteral("BEGIN IMMEDIATE; COMMIT;")).ok());

    // Once the obstacle is gone the next run applies the migration.
    QVERIFY(m_db->exec(QStringLiteral("DROP TABLE sessions")).ok());
    // Uses the same connection as the failed run, so it also shows that the failure left nothing
    // behind in the Database object.
    migrated();
    QCOMPARE(tableNames(*m_db).size(), kAllTables.size() + 1);
    QCOMPARE(count(*m_db, QStringLiteral("schema_migrations")), kVersions.size());
}

void MigrationsTest::failingRecordPrepareRollsBack()
{
    // CREATE TABLE IF NOT EXISTS keeps this narrower table, so the mismatch surfaces only when the
    // INSERT for the version row is prepared.
    QVERIFY(m_db->exec(QStringLiteral("CREATE TABLE schema_migrations (version INTEGER PRIMARY KEY)")).ok());

    StderrCapture capture;
    const Result<void> result = migrateDatabase(*m_db);
    capture.finish();

    QVERIFY(!result.ok());
    QCOMPARE(result.error().code, QStringLiteral("db_prepare_failed"));
    QCOMPARE(result.error().message, QStringLiteral("table schema_migrations has no column named applied_at"));
    QCOMPARE(result.error().details.value(QStringLiteral("sql")).toString(),
        QStringLiteral("INSERT INTO schema_migrations (version, applied_at) VALUES (?, ?)"));
    // None of the first script's tables is left: when the version row can't even be prepared, the
    // script's work is undone with it. failingRecordStepIsOnlyLogged() shows the different outcome
    // when preparing succeeds and executing fails.
    QCOMPARE(tableNames(*m_db), QStringList {"schema_migrations"});
    QVERIFY(capture.events(QStringLiteral("migration applied")).isEmpty());
    // BEGIN fails inside an open transaction, so this passes only if the failed run has closed its
    // own.
    QVERIFY(m_db->exec(QStringLiteral("BEGIN IMMEDIATE; COMMIT;")).ok());
}

void MigrationsTest::failingRecordStepIsOnlyLogged()
{
    // The version row is refused by the table, yet the migration itself commits.
    QVERIFY(m_db->exec(QStringLiteral("CREATE TABLE schema_migrations (version INTEGER PRIMARY KEY, "
                                      "applied_at TEXT NOT NULL CHECK (applied_at = 'never'))"))
                .ok());

    // Both columns exist, so the INSERT prepares without error; the CHECK is evaluated only when
    // the row is written, which moves the failure from prepare to step.
    StderrCapture capture;
    const Result<void> result = migrateDatabase(*m_db);
    capture.finish();

    QVERIFY2(result.ok(), qPrintable(result.error().message));
    QCOMPARE(tableNames(*m_db).size(), kAllTables.size() + 1);
    QCOMPARE(count(*m_db, QStringLiteral("schema_migrations")), 0);
    // One refused row per version, seven in all: the run doesn't stop at the first refusal but
    // goes on with the next migration.
    const QList<QJsonObject> stepFailures = capture.events(QStringLiteral("step failed"));
    QCOMPARE(stepFailures.size(), kVersions.size());
    for (const QJsonObject &failure : stepFailures)
        QCOMPARE(failure.value(QStringLiteral("error")).toString(),
            QStringLiteral("CHECK constraint failed: applied_at = 'never'"));
    QCOMPARE(capture.events(QStringLiteral("migration applied")).size(), kVersions.size());

    // Nothing was recorded, so the next start runs every script again; the added column must not fail it.
    StderrCapture again;
    // SQLite has no IF NOT EXISTS for ADD COLUMN, so a repeated script that adds a column would
    // fail with a duplicate column unless the migration looks first. The run must succeed with the
    // same 28 tables.
    const Result<void> rerun = migrateDatabase(*m_db);
    again.finish();
    QVERIFY2(rerun.ok(), qPrintable(rerun.error().message));
    QCOMPARE(tableNames(*m_db).size(), kAllTables.size() + 1);
}

void MigrationsTest::failedBeginIsNotRolledBack()
{
    // A transaction the caller already opened makes BEGIN IMMEDIATE fail; it must survive untouched.
    QVERIFY(m_db->exec(QStringLiteral("BEGIN; CREATE TABLE callers_table (x);")).ok());

    StderrCapture capture;
    const Result<void> result = migrateDatabase(*m_db);
    capture.finish();

    QVERIFY(!result.ok());
    QCOMPARE(result.error().code, QStringLiteral("db_exec_failed"));
    QCOMPARE(result.error().message, QStringLiteral("cannot start a transaction within a transaction"));
    // The statement in the details shows that the run stopped at its own BEGIN, before any script.
    QCOMPARE(result.error().details.value(QStringLiteral("sql")).toString(), QStringLiteral("BEGIN IMMEDIATE"));
    QVERIFY(capture.events().isEmpty());

    // COMMIT fails when no transaction is active, so its success proves that the caller's
    // transaction wasn't rolled back on the error path.
    const Result<void> committed = m_db->exec(QStringLiteral("COMMIT"));
    QVERIFY2(committed.ok(), qPrintable(committed.error().message));
    // schema_migrations is here because it's created before BEGIN IMMEDIATE; it became part of the
    // caller's transaction and was committed with it.
    QCOMPARE(tableNames(*m_db), (QStringList {"callers_table", "schema_migrations"}));
}

void MigrationsTest::closedDatabase()
{
    // Never opened, so the first statement of the run already fails. The error has to come back as
    // a result with its own code, not as an SQLite message.
    db::Database closed;
    const Result<void> result = migrateDatabase(closed);
    QCOMPARE(result.error().code, QStringLiteral("db_closed"));
    QCOMPARE(result.error().message, QStringLiteral("Database is closed"));
}

void MigrationsTest::deletingCascades_data()
{
    // The text is what follows FROM in count(), so it may include a condition. remaining is the
    // number of matching rows after user u1 is deleted: 0 where a cascade reaches them, 1 where
    // nothing ties the row to the user.
    QTest::addColumn<QString>("table");
    QTest::addColumn<qint64>("remaining");

    QTest::newRow("sessions") << "sessions" << qint64(0);
    QTest::newRow("conversations") << "conversations WHERE user_id = 'u1'" << qint64(0);
    QTest::newRow("messages") << "messages" << qint64(0);
    QTest::newRow("usage_events") << "usage_events" << qint64(0);
    QTest::newRow("usage_monthly") << "usage_monthly" << qint64(0);
    QTest::newRow("mcp_servers") << "mcp_servers" << qint64(0);
    QTest::newRow("connectors") << "connectors" << qint64(0);
    QTest::newRow("devices") << "devices" << qint64(0);
    QTest::newRow("login_codes") << "login_codes" << qint64(0);
    QTest::newRow("extension_registry") << "extension_registry" << qint64(0);
    QTest::newRow("api_keys") << "api_keys" << qint64(0);
    QTest::newRow("usage_reservations") << "usage_reservations" << qint64(1);
    QTest::newRow("audit_log") << "audit_log" << qint64(1);
    // Not a table of the migrations: deletingCascades() creates it itself, without a foreign key,
    // so its row stays when the user goes.
    QTest::newRow("user_credentials") << "user_credentials" << qint64(1);
    QTest::newRow("usage_global") << "usage_global" << qint64(1);
    QTest::newRow("the other user's conversations") << "conversations WHERE user_id = 'u2'" << qint64(1);
}

void MigrationsTest::deletingCascades()
{
    QFETCH(QString, table);
    QFETCH(qint64, remaining);
    migrated();

    // Foreign keys are checked as each statement runs, so parents come before children: users
    // first, c1 before its message, ak1 before the event that names it. Each table gets a row tied
    // to u1 where it can have one; u2 with c2 is the control that must not be touched. Columns
    // with defaults are left out.
    const Result<void> filled = m_db->exec(QStringLiteral(R"sql(
        CREATE TABLE IF NOT EXISTS user_credentials (user_id TEXT PRIMARY KEY, password_hash TEXT NOT NULL, salt TEXT NOT NULL);
        INSERT INTO users (id, email, created_at, last_seen_at) VALUES ('u1', 'one@example.com', 't', 't');
        INSERT INTO users (id, email, created_at, last_seen_at) VALUES ('u2', 'two@example.com', 't', 't');
        INSERT INTO sessions (token_hash, user_id, created_at, expires_at, last_seen_at) VALUES ('h1', 'u1', 't', 't', 't');
        INSERT INTO conversations (id, user_id, created_at, updated_at) VALUES ('c1', 'u1', 't', 't');
        INSERT INTO conversations (id, user_id, created_at, updated_at) VALUES ('c2', 'u2', 't', 't');
        INSERT INTO messages (id, conversation_id, seq, role, created_at) VALUES ('m1', 'c1', 1, 'user', 't');
        INSERT INTO api_keys (id, user_id, name, digest, created_at) VALUES ('ak1', 'u1', 'n', 'd1', 't');
        INSERT INTO usage_events (id, user_id, period, request_id, created_at, api_key_id) VALUES ('e1', 'u1', '2025-03', 'r1', 't', 'ak1');
        INSERT INTO usage_monthly (user_id, period) VALUES ('u1', '2025-03');
        INSERT INTO usage_global (period) VALUES ('2025-03');
        INSERT INTO usage_reservations (request_id, user_id, period, tokens, created_at) VALUES ('r2', 'u1', '2025-03', 10, 't');
        INSERT INTO audit_log (id, actor_id, action, created_at) VALUES ('a1', 'u1', 'login', 't');
        INSERT INTO mcp_servers (id, user_id, name, created_at, updated_at) VALUES ('s1', 'u1', 'n', 't', 't');
        INSERT INTO connectors (id, user_id, connector_id, created_at, updated_at) VALUES ('k1', 'u1', 'drive', 't', 't');
        INSERT INTO devices (id, user_id, name, platform, public_key, paired_at, last_seen_at) VALUES ('d1', 'u1', 'n', 'p', 'k', 't', 't');
        INSERT INTO login_codes (code_hash, user_id, created_at, expires_at) VALUES ('l1', 'u1', 't', 't');
        INSERT INTO extension_registry (id, user_id, name, version, path, manifest_json, installed_at) VALUES ('x1', 'u1', 'n', '1', 'p', '{}', 't');
        INSERT INTO user_credentials (user_id, password_hash, salt) VALUES ('u1', 'h', 's');
    )sql"));
    QVERIFY2(filled.ok(), qPrintable(filled.error().message));
    // Without this check an expected 0 would prove nothing, since an empty table or a failing
    // query counts as 0 as well.
    QVERIFY(count(*m_db, table) >= 1);

    QVERIFY(m_db->exec(QStringLiteral("DELETE FROM users WHERE id = 'u1'")).ok());
    QCOMPARE(count(*m_db, table), remaining);
}

void MigrationsTest::conversationDeleteRemovesMessages()
{
    migrated();
    QVERIFY(m_db->exec(QStringLiteral(R"sql(
        INSERT INTO users (id, email, created_at, last_seen_at) VALUES ('u1', 'one@example.com', 't', 't');
        INSERT INTO conversations (id, user_id, created_at, updated_at) VALUES ('c1', 'u1', 't', 't');
        INSERT INTO conversations (id, user_id, created_at, updated_at) VALUES ('c2', 'u1', 't', 't');
        INSERT INTO messages (id, conversation_id, seq, role, created_at) VALUES ('m1', 'c1', 1, 'user', 't');
        INSERT INTO messages (id, conversation_id, seq, role, created_at) VALUES ('m2', 'c1', 2, 'assistant', 't');
        INSERT INTO messages (id, conversation_id, seq, role, created_at) VALUES ('m3', 'c2', 1, 'user', 't');
    )sql"))
                .ok());

    QVERIFY(m_db->exec(QStringLiteral("DELETE FROM conversations WHERE id = 'c1'")).ok());
    // m1 and m2 go with c1, while m3 belongs to c2 and stays. The user is checked next because a
    // cascade runs from parent to child only.
    QCOMPARE(rows(*m_db, QStringLiteral("SELECT id FROM messages")), QStringList {"m3"});
    QCOMPARE(count(*m_db, QStringLiteral("users")), 1);

    // Foreign keys are enforced: a message needs an existing conversation.
    const Result<void> orphan = m_db->exec(QStringLiteral(
        "INSERT INTO messages (id, conversation_id, seq, role, created_at) VALUES ('m4', 'c1', 3, 'user', 't')"));
    // c1 was deleted above, so the new message has no parent. SQLite normally leaves foreign keys
    // off for each new connection; this message appears only if they've been switched on for this
    // one, and the cascades depend on that too.
    QCOMPARE(orphan.error().message, QStringLiteral("FOREIGN KEY constraint failed"));
}

void MigrationsTest::uniqueness()
{
    migrated();
    // u1 and u2 leave google_sub out and both get NULL. A UNIQUE column accepts any number of
    // NULLs, so accounts without this value can coexist; u3 supplies a real one for the collision
    // further down.
    QVERIFY(m_db
                ->exec(QStringLiteral(
                    "INSERT INTO users (id, email, created_at, last_seen_at) VALUES ('u1', 'a@example.com', 't', 't');"
                    "INSERT INTO users (id, email, created_at, last_seen_at) VALUES ('u2', 'b@example.com', 't', 't');"
                    "INSERT INTO users (id, email, google_sub, created_at, last_seen_at) "
                    "VALUES ('u3', 'c@example.com', 'sub-1', 't', 't');"))
                .ok());
    QCOMPARE(scalar(*m_db, QStringLiteral("SELECT count(*) FROM users WHERE google_sub IS NULL")), QStringLiteral("2"));

    QCOMPARE(m_db->exec(QStringLiteral("INSERT INTO users (id, email, created_at, last_seen_at) "
                                       "VALUES ('u4', 'a@example.com', 't', 't')"))
                 .error()
                 .message,
        QStringLiteral("UNIQUE constraint failed: users.email"));
    // The email is new here, so google_sub is the only value that can collide and the message
    // names the right constraint.
    QCOMPARE(m_db->exec(QStringLiteral("INSERT INTO users (id, email, google_sub, created_at, last_seen_at) "
                                       "VALUES ('u5', 'e@example.com', 'sub-1', 't', 't')"))
                 .error()
                 .message,
        QStringLiteral("UNIQUE constraint failed: users.google_sub"));

    // The defaults the repositories rely on when they leave columns out.
    QCOMPARE(rows(*m_db,
                 QStringLiteral("SELECT name, picture, role, status, quota_override "
                                "FROM users WHERE id = 'u1'"),
                 5),
        QStringList {"||user|active|0"});
}

void MigrationsTest::upgradeFromFirstVersion()
{
    // Take a migrated file back to version 1, with an event in it, and start again.
    migrated();
    // The order is needed: SQLite refuses to drop a column that an index or trigger still uses, so
    // these go before api_key_id, and api_keys goes after the column that refers to it. Versions
    // 3, 4 and 7 stay recorded with their tables, so the file has gaps in its versions. The event
    // is inserted once the triggers are gone, so no rollup has seen it. Four tables are dropped,
    // which leaves 27 - 4 + 1 = 24, written below as 27 - 3.
    QVERIFY(m_db->exec(QStringLiteral(R"sql(
        DROP TRIGGER usage_rollup_add;
        DROP TRIGGER usage_rollup_remove;
        DROP TRIGGER usage_rollup_move;
        DROP TABLE usage_daily;
        DROP TABLE usage_keys;
        DROP INDEX idx_usage_events_created;
        DROP INDEX idx_usage_events_api_key;
        ALTER TABLE usage_events DROP COLUMN api_key_id;
        DROP TABLE api_keys;
        DROP TABLE attachments;
        DELETE FROM schema_migrations WHERE version IN (2, 5, 6);
        INSERT INTO users (id, email, created_at, last_seen_at) VALUES ('u1', 'one@example.com', 't', 't');
        INSERT INTO usage_events (id, user_id, period, request_id, created_at) VALUES ('e1', 'u1', '2025-03', 'r1', 't');
    )sql"))
                .ok());
    // Every table but the keys', the attachments' and the two usage rollups, with the bookkeeping table.
    QCOMPARE(tableNames(*m_db).size(), kAllTables.size() - 3);

    StderrCapture capture;
    const Result<void> result = migrateDatabase(*m_db);
    capture.finish();
    QVERIFY2(result.ok(), qPrintable(result.error().message));
    QCOMPARE(rows(*m_db, QStringLiteral("SELECT version FROM schema_migrations ORDER BY version")), kVersions);
    const QList<QJsonObject> applied = capture.events(QStringLiteral("migration applied"));
    // Only the gaps are filled, in ascending order. Each version is looked up by itself; a run
    // that merely compared with the highest recorded number, 7, would have found nothing to do.
    QCOMPARE(applied.size(), 3);
    QCOMPARE(applied[0].value(QStringLiteral("version")).toInteger(), 2);
    QCOMPARE(applied[1].value(QStringLiteral("version")).toInteger(), 5);
    QCOMPARE(applied[2].value(QStringLiteral("version")).toInteger(), 6);
    QCOMPARE(tableNames(*m_db).size(), kAllTables.size() + 1);
    // The earlier event keeps its values and names no key; the rollup counts it.
    QCOMPARE(
        rows(*m_db, QStringLiteral("SELECT id, user_id, api_key_id FROM usage_events"), 3), QStringList {"e1|u1|NULL"});
    // Period 2025-03, then empty day, model and provider, then 1 request and 0 failures. Model and
    // provider take their '' defaults, and the created_at of 't' yields no day. The row can come
    // only from the migration itself, which has to count events stored before the triggers
    // existed.
    QCOMPARE(rows(*m_db, QStringLiteral("SELECT period, day, model, provider, requests, failures FROM usage_daily"), 6),
        QStringList {"2025-03||||1|0"});
    // The stored event names no API key, so there's nothing to list.
    QCOMPARE(rows(*m_db, QStringLiteral("SELECT COUNT(*) FROM usage_keys")), QStringList {"0"});
}

void MigrationsTest::upgradeChainsStoredMessages()
{
    // A file of the schema before messages had parents: conversations with messages numbered by seq, one with
    // two messages that share a seq (two appends at the same moment), one without messages.
    migrated();
    // The index goes first because SQLite won't drop an indexed column. a2 is inserted before a1
    // and a4 before a3, so row ids contradict seq and a chain built in insertion order would come
    // out wrong. b2 and b3 share seq 2, where only the row id can decide. c3 has no messages and
    // covers the empty case.
    QVERIFY(m_db->exec(QStringLiteral(R"sql(
        DROP INDEX idx_messages_parent;
        ALTER TABLE messages DROP COLUMN parent_id;
        ALTER TABLE messages DROP COLUMN status;
        ALTER TABLE conversations DROP COLUMN current_leaf_id;
        DELETE FROM schema_migrations WHERE version = 3;
        INSERT INTO users (id, email, created_at, last_seen_at) VALUES ('u1', 'one@example.com', 't', 't');
        INSERT INTO conversations (id, user_id, created_at, updated_at) VALUES ('c1', 'u1', 't', 't');
        INSERT INTO conversations (id, user_id, created_at, updated_at) VALUES ('c2', 'u1', 't', 't');
        INSERT INTO conversations (id, user_id, created_at, updated_at) VALUES ('c3', 'u1', 't', 't');
        INSERT INTO messages (id, conversation_id, seq, role, content, created_at)
            VALUES ('a2', 'c1', 2, 'assistant', 'answer one', 't'), ('a1', 'c1', 1, 'user', 'question one', 't'),
                   ('a4', 'c1', 4, 'assistant', 'answer two', 't'), ('a3', 'c1', 3, 'user', 'question two', 't'),
                   ('b1', 'c2', 1, 'user', 'first', 't'), ('b2', 'c2', 2, 'user', 'same seq, earlier', 't'),
                   ('b3', 'c2', 2, 'user', 'same seq, later', 't'), ('b4', 'c2', 3, 'assistant', 'last', 't');
    )sql"))
                .ok());

    StderrCapture capture;
    const Result<void> result = migrateDatabase(*m_db);
    capture.finish();
    QVERIFY2(result.ok(), qPrintable(result.error().message));
    QCOMPARE(rows(*m_db, QStringLiteral("SELECT version FROM schema_migrations ORDER BY version")), kVersions);
    // Only version 3 had its record removed, so the others must not run again.
    QCOMPARE(capture.events(QStringLiteral("migration applied")).size(), 1);

    // Each message follows the one before it in seq order (the earlier row first on a shared seq).
    QCOMPARE(rows(*m_db, QStringLiteral("SELECT id, parent_id, status FROM messages ORDER BY conversation_id, seq, rowid"),
                 3),
        (QStringList {"a1|NULL|complete", "a2|a1|complete", "a3|a2|complete", "a4|a3|complete", "b1|NULL|complete",
            "b2|b1|complete", "b3|b2|complete", "b4|b3|complete"}));
    // The leaf is the end of each chain: a4 has the highest seq in c1 though a3 was inserted after
    // it. A conversation without messages keeps NULL.
    QCOMPARE(rows(*m_db, QStringLiteral("SELECT id, current_leaf_id FROM conversations ORDER BY id"), 2),
        (QStringList {"c1|a4", "c2|b4", "c3|NULL"}));

    // The conversations read as they did: every message, in seq order, each the only version at its place.
    ConversationRepository repository(*m_db);
    // Reading through the repository checks that the migrated links work for the code that uses
    // them, not just that the columns hold the expected ids.
    const QList<QPair<QString, QStringList>> expected {
        {QStringLiteral("c1"), {"question one", "answer one", "question two", "answer two"}},
        {QStringLiteral("c2"), {"first", "same seq, earlier", "same seq, later", "last"}},
        {QStringLiteral("c3"), {}},
    };
    for (const auto &[conversation, contents] : expected) {
        const Result<QList<Message>> listed = repository.messages(conversation, 100);
        QVERIFY(listed.ok());
        QStringList read;
        for (const Message &message : listed.value()) {
            read.append(message.content);
            // Shows that b2 and b3 were chained one after the other. Had both received b1 as
            // parent, they would be two alternatives at the same place and not two successive
            // messages.
            QCOMPARE(message.version, 1);
            QCOMPARE(message.versions, 1);
            QCOMPARE(message.status, QStringLiteral("complete"));
        }
        // Compares the whole list in order, so a lost, repeated or misplaced message fails, and
        // for c3 any message at all.
        QCOMPARE(read, contents);
    }
}

// Creates main() with a QCoreApplication, so no display is needed. The moc file is included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(MigrationsTest)
#include "tst_migrations.moc"
