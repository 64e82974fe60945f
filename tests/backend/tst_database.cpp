// Tests of the SQLite connection and statement wrapper against real database files.
#include "StderrCapture.h"
#include "db/Database.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

#include <limits>

using namespace zinth;

namespace {

// Column 0 of the first row as text; a failed prepare or an empty result gives a null string.
QString scalar(db::Database &db, const QString &sql)
{
    Result<db::Statement> statement = db.prepare(sql);
    // The order of the two conditions matters: a failed prepare holds no statement, so step() may
    // be called only after the first test has passed.
    if (!statement || !statement->step())
        return QString();
    // The text is returned as its own QString, and the local statement ends with the function. No
    // half-read query stays behind to lock a table for the caller.
    return statement->text(0);
}

// Opens without letting the "database opened" line clutter the test output.
bool openQuietly(db::Database &db, const QString &path)
{
    StderrCapture quiet;
    return db.open(path).ok();
}

// The table name is joined into the SQL because SQLite cannot bind an identifier, so pass only
// fixed names. A failed query gives a null string, which converts to 0 and looks just like an
// empty table.
qint64 count(db::Database &db, const QString &table)
{
    return scalar(db, QStringLiteral("SELECT count(*) FROM ") + table).toLongLong();
}

} // namespace

class DatabaseTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void openCreatesDirectoryAndAppliesSettings();
    void reopenClosesPreviousConnection();
    void openFailureLeavesDatabaseClosed();
    void pragmaFailureKeepsConnection();
    void closedDatabaseRefusesWork_data();
    void closedDatabaseRefusesWork();
    void prepareCompilesOnlyFirstStatement();
    void execStopsAtFirstFailure();
    void failureDetailsCutSql_data();
    void failureDetailsCutSql();
    void bindChoosesStorageByType_data();
    void bindChoosesStorageByType();
    void bindFailureIsLoggedAndKeepsPreviousValue_data();
    void bindFailureIsLoggedAndKeepsPreviousValue();
    void columnReads();
    void textKeepsNul_data();
    void textKeepsNul();
    void newFileIsPrivate();
    void resetKeepsBindings();
    void emptyStatement();
    void constraintViolation();
    void statementReleasesItsHandle_data();
    void statementReleasesItsHandle();
    void moveTransfersHandle();

private:
    // Only builds a path inside the current temporary directory; nothing is created on disk.
    QString dbPath(const QString &name = QStringLiteral("zinth.db")) const { return m_dir->filePath(name); }

    // Replaced by init() before each run. Replacing it deletes the previous directory with its
    // files; the databases are locals of the test functions and are gone by then.
    std::unique_ptr<QTemporaryDir> m_dir;
};

// Qt Test calls this before each test function and, for data-driven ones, before each row, so no
// test sees a file left by another.
void DatabaseTest::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void DatabaseTest::openCreatesDirectoryAndAppliesSettings()
{
    // None of the directories a, b and c exists yet, so open() has to create the whole chain
    // before it can create the file.
    const QString path = m_dir->filePath(QStringLiteral("a/b/c/zinth.db"));
    db::Database db;
    QVERIFY(!db.isOpen());

    // Only open() lies between the start of the capture and finish(), so the single event expected
    // below belongs to it and not to the queries in between.
    StderrCapture capture;
    const Result<void> opened = db.open(path);
    capture.finish();

    QVERIFY2(opened.ok(), qPrintable(opened.error().message));
    QVERIFY(db.isOpen());
    QCOMPARE(db.path(), path);
    QVERIFY(QFileInfo::exists(path));

    // The settings are read through the connection that open() made. The journal mode is stored in
    // the file, but the other three belong to a connection, and a second one would report its own
    // values.
    QCOMPARE(scalar(db, QStringLiteral("PRAGMA journal_mode")), QStringLiteral("wal"));
    QCOMPARE(scalar(db, QStringLiteral("PRAGMA foreign_keys")), QStringLiteral("1"));
    QCOMPARE(scalar(db, QStringLiteral("PRAGMA busy_timeout")), QStringLiteral("5000"));
    QCOMPARE(scalar(db, QStringLiteral("PRAGMA synchronous")), QStringLiteral("1")); // NORMAL

    const QList<QJsonObject> events = capture.events();
    QCOMPARE(events.size(), 1);
    QCOMPARE(events[0].value(QStringLiteral("msg")).toString(), QStringLiteral("database opened"));
    QCOMPARE(events[0].value(QStringLiteral("level")).toString(), QStringLiteral("info"));
    QCOMPARE(events[0].value(QStringLiteral("cat")).toString(), QStringLiteral("db"));
    QCOMPARE(events[0].value(QStringLiteral("path")).toString(), path);
}

void DatabaseTest::reopenClosesPreviousConnection()
{
    const QString first = dbPath(QStringLiteral("first.db"));
    const QString second = dbPath(QStringLiteral("second.db"));
    db::Database db;
    QVERIFY(openQuietly(db, first));
    QVERIFY(db.exec(QStringLiteral("CREATE TABLE only_in_first (x INTEGER)")).ok());
    // While a connection holds a WAL file open the log stays; closing the last connection removes it.
    QVERIFY(QFileInfo::exists(first + QStringLiteral("-wal")));

    QVERIFY(openQuietly(db, second));
    QCOMPARE(db.path(), second);
    QVERIFY(!QFileInfo::exists(first + QStringLiteral("-wal")));
    // The count is taken from the schema of the file now in use. Zero shows that queries reach the
    // second database, since the table was created in the first.
    QCOMPARE(scalar(db, QStringLiteral("SELECT count(*) FROM sqlite_master WHERE name = 'only_in_first'")),
        QStringLiteral("0"));

    db.close();
    QVERIFY(!db.isOpen());
    QVERIFY(db.path().isEmpty());
    QVERIFY(!QFileInfo::exists(second + QStringLiteral("-wal")));
}

void DatabaseTest::openFailureLeavesDatabaseClosed()
{
    // A regular file where a directory is needed: neither the directory nor the database can be made.
    QFile blocker(dbPath(QStringLiteral("blocker")));
    // Opening for writing creates the file, and closing leaves it on disk, empty.
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const QString badPath = blocker.fileName() + QStringLiteral("/sub/zinth.db");

    db::Database db;
    // The object is opened on a good path first. That way the test shows that a failed open() also
    // gives up the earlier connection, not just that it makes no new one.
    QVERIFY(openQuietly(db, dbPath()));

    StderrCapture capture;
    const Result<void> opened = db.open(badPath);
    capture.finish();

    QVERIFY(!opened.ok());
    QCOMPARE(opened.error().code, QStringLiteral("db_open_failed"));
    QCOMPARE(opened.error().message, QStringLiteral("unable to open database file"));
    QCOMPARE(opened.error().details, QJsonObject({{QStringLiteral("path"), badPath}}));
    QVERIFY(!db.isOpen());
    QVERIFY(db.path().isEmpty());
    // The failure reaches the caller through the returned error alone, and nothing is logged.
    QVERIFY(capture.events().isEmpty());

    // Work after the failed open() must be refused rather than run against the database that was
    // open before.
    QCOMPARE(db.exec(QStringLiteral("SELECT 1")).error().code, QStringLiteral("db_closed"));
}

void DatabaseTest::pragmaFailureKeepsConnection()
{
    // SQLite opens lazily; the first pragma is the first read of the header, which is not a database's.
    const QString path = dbPath(QStringLiteral("garbage.db"));
    QFile garbage(path);
    QVERIFY(garbage.open(QIODevice::WriteOnly));
    // A database file starts with a fixed signature, which a run of 'x' does not match.
    garbage.write(QByteArray(4096, 'x'));
    garbage.close();

    db::Database db;
    StderrCapture capture;
    const Result<void> opened = db.open(path);
    capture.finish();

    QVERIFY(!opened.ok());
    QCOMPARE(opened.error().code, QStringLiteral("db_pragma_failed"));
    QCOMPARE(opened.error().message, QStringLiteral("file is not a database"));
    QVERIFY(opened.error().details.isEmpty());
    QVERIFY(db.isOpen());
    QCOMPARE(db.path(), path);
    QVERIFY(capture.events(QStringLiteral("database opened")).isEmpty());
    // The pragmas after the failing one were not run.
    QCOMPARE(scalar(db, QStringLiteral("PRAGMA busy_timeout")), QStringLiteral("0"));
}

void DatabaseTest::closedDatabaseRefusesWork_data()
{
    QTest::addColumn<bool>("everOpened");
    QTest::newRow("never opened") << false;
    QTest::newRow("closed after open") << true;
}

void DatabaseTest::closedDatabaseRefusesWork()
{
    QFETCH(bool, everOpened);
    db::Database db;
    // The two rows reach the closed state by different ways, a fresh object and one that was
    // closed, and both must give the same errors.
    if (everOpened) {
        QVERIFY(openQuietly(db, dbPath()));
        db.close();
    }

    const Result<void> executed = db.exec(QStringLiteral("CREATE TABLE t (x)"));
    QCOMPARE(executed.error().code, QStringLiteral("db_closed"));
    QCOMPARE(executed.error().message, QStringLiteral("Database is closed"));
    QVERIFY(executed.error().details.isEmpty());

    const Result<db::Statement> prepared = db.prepare(QStringLiteral("SELECT 1"));
    QVERIFY(!prepared.ok());
    QCOMPARE(prepared.error().code, QStringLiteral("db_closed"));
    QCOMPARE(prepared.error().message, QStringLiteral("Database is closed"));
    QVERIFY(prepared.error().details.isEmpty());
}

void DatabaseTest::prepareCompilesOnlyFirstStatement()
{
    db::Database db;
    QVERIFY(openQuietly(db, dbPath()));
    QVERIFY(db.exec(QStringLiteral("CREATE TABLE t (x INTEGER)")).ok());
    const QString twoInserts = QStringLiteral("INSERT INTO t VALUES (1); INSERT INTO t VALUES (2);");

    // SQLite compiles up to the end of the first statement and leaves the rest of the text alone.
    // The result is still a success, so the second INSERT is dropped without an error.
    Result<db::Statement> statement = db.prepare(twoInserts);
    QVERIFY(statement.ok());
    QVERIFY(statement->exec().ok());
    statement->finalize();
    QCOMPARE(scalar(db, QStringLiteral("SELECT group_concat(x) FROM t")), QStringLiteral("1"));

    // The connection-level exec() runs the whole text. It adds 1 and 2 to the 1 already there,
    // which gives 1,1,2.
    QVERIFY(db.exec(twoInserts).ok());
    // group_concat() promises no order of its own, so the rows are sorted in a subquery first.
    QCOMPARE(scalar(db, QStringLiteral("SELECT group_concat(x) FROM (SELECT x FROM t ORDER BY rowid)")),
        QStringLiteral("1,1,2"));
}

void DatabaseTest::execStopsAtFirstFailure()
{
    db::Database db;
    QVERIFY(openQuietly(db, dbPath()));
    QVERIFY(db.exec(QStringLiteral("CREATE TABLE t (x INTEGER NOT NULL)")).ok());

    // No transaction surrounds the three statements, so each one commits by itself. The first row
    // stays, the second fails on NULL, and the third is never tried.
    const Result<void> executed
        = db.exec(QStringLiteral("INSERT INTO t VALUES (1); INSERT INTO t VALUES (NULL); INSERT INTO t VALUES (3);"));
    QCOMPARE(executed.error().code, QStringLiteral("db_exec_failed"));
    QCOMPARE(executed.error().message, QStringLiteral("NOT NULL constraint failed: t.x"));
    QCOMPARE(scalar(db, QStringLiteral("SELECT group_concat(x) FROM t")), QStringLiteral("1"));
}

void DatabaseTest::failureDetailsCutSql_data()
{
    QTest::addColumn<bool>("viaPrepare");
    QTest::addColumn<int>("padding");
    QTest::addColumn<QString>("code");
    QTest::addColumn<int>("keptLength");

    // The statement head "SELECT * FROM no_such_table WHERE x = '" is 39 characters, then padding and "'".
    QTest::newRow("exec, short text kept whole") << false << 10 << QStringLiteral("db_exec_failed") << 50;
    QTest::newRow("exec, cut to 200") << false << 500 << QStringLiteral("db_exec_failed") << 200;
    QTest::newRow("prepare, short text kept whole") << true << 10 << QStringLiteral("db_prepare_failed") << 50;
    // 39 + 210 + 1 is 250 characters. That is more than exec() keeps and less than prepare()
    // keeps, so the row shows that the two limits are separate.
    QTest::newRow("prepare, 250 kept whole") << true << 210 << QStringLiteral("db_prepare_failed") << 250;
    QTest::newRow("prepare, cut to 300") << true << 500 << QStringLiteral("db_prepare_failed") << 300;
}

void DatabaseTest::failureDetailsCutSql()
{
    QFETCH(bool, viaPrepare);
    QFETCH(int, padding);
    QFETCH(QString, code);
    QFETCH(int, keptLength);

    db::Database db;
    QVERIFY(openQuietly(db, dbPath()));
    const QString sql
        = QStringLiteral("SELECT * FROM no_such_table WHERE x = '") + QString(padding, QLatin1Char('a')) + u'\'';

    StderrCapture capture;
    // The error is copied out, because the result it comes from is a temporary that ends with this
    // statement.
    const Error error = viaPrepare ? db.prepare(sql).error() : db.exec(sql).error();
    capture.finish();

    QCOMPARE(error.code, code);
    QCOMPARE(error.message, QStringLiteral("no such table: no_such_table"));
    QCOMPARE(error.details.keys(), QStringList {QStringLiteral("sql")});
    QCOMPARE(error.details.value(QStringLiteral("sql")).toString(), sql.left(keptLength));
    QCOMPARE(error.details.value(QStringLiteral("sql")).toString().size(), keptLength);
    // Failures of the connection-level calls are returned, not logged.
    QVERIFY(capture.events().isEmpty());
}

void DatabaseTest::bindChoosesStorageByType_data()
{
    QTest::addColumn<QVariant>("value");
    // storage is what typeof() must report, and literal is the value as quote() writes it in SQL.
    QTest::addColumn<QString>("storage");
    QTest::addColumn<QString>("literal");

    QTest::newRow("true") << QVariant(true) << "integer"
                          << "1";
    QTest::newRow("false") << QVariant(false) << "integer"
                           << "0";
    QTest::newRow("int") << QVariant(-42) << "integer"
                         << "-42";
    // 4 000 000 000 does not fit in a signed 32-bit integer; bound through an int it would come
    // back as -294967296.
    QTest::newRow("uint") << QVariant(4000000000u) << "integer"
                          << "4000000000";
    QTest::newRow("qlonglong max") << QVariant(std::numeric_limits<qlonglong>::max()) << "integer"
                                   << "9223372036854775807";
    // SQLite integers are signed 64-bit. 9223372036854775809 is 2^63 + 1, and taking away 2^64
    // leaves -9223372036854775807.
    QTest::newRow("qulonglong above signed range wraps") << QVariant(qulonglong(9223372036854775809ull)) << "integer"
                                                         << "-9223372036854775807";
    QTest::newRow("double") << QVariant(2.5) << "real"
                            << "2.5";
    QTest::newRow("float") << QVariant(1.5f) << "real"
                           << "1.5";
    QTest::newRow("text") << QVariant(QStringLiteral("hello")) << "text"
                          << "'hello'";
    QTest::newRow("text with quote and non-ASCII")
        << QVariant(QStringLiteral("çağ'ı 😀")) << "text" << QStringLiteral("'çağ''ı 😀'");
    QTest::newRow("text with embedded zero") << QVariant(QStringLiteral("a") + QChar(0) + QStringLiteral("b")) << "text"
                                             << "X'610062'";
    QTest::newRow("empty string") << QVariant(QStringLiteral("")) << "text"
                                  << "''";
    // A null QString is stored as empty text, not as NULL. To store NULL, bind an invalid variant
    // or a null pointer, as the rows further down do.
    QTest::newRow("null string") << QVariant(QString()) << "text"
                                 << "''";
    // The length is given because the first byte is zero and would otherwise end the data at once.
    QTest::newRow("bytes") << QVariant(QByteArray("\x00\x01\xff", 3)) << "blob"
                           << "X'0001FF'";
    // Empty bytes stay a blob of length zero, so here too an empty value is kept apart from NULL.
    QTest::newRow("empty bytes") << QVariant(QByteArray()) << "blob"
                                 << "X''";
    QTest::newRow("invalid variant") << QVariant() << "null"
                                     << "NULL";
    QTest::newRow("null pointer") << QVariant::fromValue(nullptr) << "null"
                                  << "NULL";
    // A type without a storage class of its own goes through its text conversion, which for a date
    // is the ISO form.
    QTest::newRow("other type as text") << QVariant(QDate(2025, 3, 1)) << "text"
                                        << "'2025-03-01'";
}

void DatabaseTest::bindChoosesStorageByType()
{
    QFETCH(QVariant, value);
    QFETCH(QString, storage);
    QFETCH(QString, literal);

    db::Database db;
    QVERIFY(openQuietly(db, dbPath()));
    // A column without a declared type keeps exactly the storage class the binding chose.
    QVERIFY(db.exec(QStringLiteral("CREATE TABLE t (v)")).ok());
    {
        // The inner block ends the insert statement before the table is read back.
        Result<db::Statement> insert = db.prepare(QStringLiteral("INSERT INTO t (v) VALUES (?)"));
        QVERIFY(insert.ok());
        QVERIFY(insert->bind(1, value).exec().ok());
    }

    // quote() stops text at a zero character, so such text is compared by its bytes.
    Result<db::Statement> select = db.prepare(QStringLiteral(
        "SELECT typeof(v), CASE WHEN instr(v, char(0)) > 0 THEN quote(CAST(v AS BLOB)) ELSE quote(v) END FROM t"));
    QVERIFY(select.ok());
    QVERIFY(select->step());
    QCOMPARE(select->text(0), storage);
    QCOMPARE(select->text(1), literal);
}

void DatabaseTest::bindFailureIsLoggedAndKeepsPreviousValue_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<bool>("whileRunning");
    QTest::addColumn<QString>("error");

    // The statement has one parameter and SQLite counts parameters from 1, so 3 lies past the end
    // and 0 before the start.
    QTest::newRow("index out of range") << 3 << false << "column index out of range";
    QTest::newRow("index zero") << 0 << false << "column index out of range";
    // The index is valid here. SQLite refuses the binding because the statement stands on a row
    // and has not been reset.
    QTest::newRow("statement still running") << 1 << true << "bad parameter or other API misuse";
}

void DatabaseTest::bindFailureIsLoggedAndKeepsPreviousValue()
{
    QFETCH(int, index);
    QFETCH(bool, whileRunning);
    QFETCH(QString, error);

    db::Database db;
    QVERIFY(openQuietly(db, dbPath()));
    Result<db::Statement> statement = db.prepare(QStringLiteral("SELECT ?1"));
    QVERIFY(statement.ok());
    statement->bind(1, 7);
    if (whileRunning)
        QVERIFY(statement->step());

    StderrCapture capture;
    // bind() returns the same statement even when it fails, so a chained call simply goes on with
    // the old value. The log entry checked below is the only sign of the failure.
    db::Statement &chained = statement->bind(index, 9);
    capture.finish();

    QCOMPARE(&chained, &statement.value());
    const QList<QJsonObject> events = capture.events();
    QCOMPARE(events.size(), 1);
    QCOMPARE(events[0].value(QStringLiteral("msg")).toString(), QStringLiteral("bind failed"));
    QCOMPARE(events[0].value(QStringLiteral("level")).toString(), QStringLiteral("error"));
    QCOMPARE(events[0].value(QStringLiteral("cat")).toString(), QStringLiteral("db"));
    QCOMPARE(events[0].value(QStringLiteral("error")).toString(), error);

    // Needed for the running case, where the next step() would otherwise move past the only row.
    // In the other rows the statement has not started, and the reset changes nothing.
    statement->reset();
    QVERIFY(statement->step());
    // 7 is the value bound first; the 9 from the refused call must not have replaced it.
    QCOMPARE(statement->int64(0), 7);
}

void DatabaseTest::columnReads()
{
    db::Database db;
    QVERIFY(openQuietly(db, dbPath()));
    // One row in which each column is a case of its own, addressed below by its index from 0 to 6.
    Result<db::Statement> statement
        = db.prepare(QStringLiteral("SELECT NULL, '', 'çağ 😀', 9223372036854775807, 2.5, X'00FF00', '42abc'"));
    QVERIFY(statement.ok());
    QVERIFY(statement->step());

    // SQL NULL becomes a null string, but 0, 0.0 and empty bytes in the other readers. Only text()
    // lets a caller tell NULL from a real value.
    QVERIFY(statement->text(0).isNull());
    QCOMPARE(statement->int64(0), 0);
    QCOMPARE(statement->number(0), 0.0);
    QVERIFY(statement->blob(0).isEmpty());

    // Empty text is empty but not null, which keeps it apart from the NULL in column 0.
    QVERIFY(!statement->text(1).isNull());
    QVERIFY(statement->text(1).isEmpty());

    QCOMPARE(statement->text(2), QStringLiteral("çağ 😀"));
    QCOMPARE(statement->int64(3), std::numeric_limits<qint64>::max());
    QCOMPARE(statement->number(4), 2.5);
    // The column was just read as a number. Reading it again as text on the same row makes SQLite
    // convert the value.
    QCOMPARE(statement->text(4), QStringLiteral("2.5"));
    QCOMPARE(statement->blob(5), QByteArray("\x00\xff\x00", 3));
    // SQLite's own conversions apply to numeric reads of text.
    QCOMPARE(statement->int64(6), 42);

    // There is only one row, so the second step() returns false. It returns false after an error
    // as well, and lastError() helps tell the two apart.
    QVERIFY(!statement->step());
}

void DatabaseTest::textKeepsNul_data()
{
    QTest::addColumn<QString>("value");
    QTest::newRow("NUL inside") << QStringLiteral("before") + QChar(u'\0') + QStringLiteral("after");
    QTest::newRow("NUL at the end") << QStringLiteral("admin@x.test") + QChar(u'\0');
    QTest::newRow("only NULs") << QString(3, QChar(u'\0'));
}

// What was bound is what is read: the stored length, not the first NUL, ends the text.
void DatabaseTest::textKeepsNul()
{
    QFETCH(QString, value);
    db::Database db;
    QVERIFY(openQuietly(db, dbPath()));
    QVERIFY(db.exec(QStringLiteral("CREATE TABLE t (v TEXT)")).ok());
    auto insert = db.prepare(QStringLiteral("INSERT INTO t VALUES (?)"));
    QVERIFY(insert->bind(1, value).exec().ok());
    // length() on text stops counting at the first NUL, so the value is cast to a blob to count
    // all its bytes. For the first row that is 6 + 1 + 5 = 12.
    auto read = db.prepare(QStringLiteral("SELECT v, length(CAST(v AS BLOB)) FROM t"));
    QVERIFY(read->step());
    QCOMPARE(read->text(0), value);
    QCOMPARE(read->int64(1), value.toUtf8().size());
}

// A new file is readable and writable by its owner only, whatever the umask; an existing one keeps its mode.
void DatabaseTest::newFileIsPrivate()
{
    const QString path = m_dir->filePath(QStringLiteral("private.db"));
    // With an empty umask the system takes no permission bits away, so a restrictive mode has to
    // come from open() itself.
    const mode_t saved = ::umask(0);
    db::Database db;
    // The result is kept in a variable and checked only after the umask is restored. A failing
    // QVERIFY returns from the function and would leave the whole process with an empty umask.
    const bool opened = openQuietly(db, path);
    ::umask(saved);
    QVERIFY(opened);
    // The write makes sure the -wal and -shm files are in use when their modes are checked.
    QVERIFY(db.exec(QStringLiteral("CREATE TABLE t (v TEXT); INSERT INTO t VALUES ('x')")).ok());
    const QFileDevice::Permissions ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    for (const QString &file : {path, path + QStringLiteral("-wal"), path + QStringLiteral("-shm")}) {
        QVERIFY2(QFileInfo::exists(file), qPrintable(file));
        // Qt reports the rights of the current user in addition to those of the owner, so the User
        // flags are masked out before the comparison.
        QCOMPARE(QFile::permissions(file) & ~(QFileDevice::ReadUser | QFileDevice::WriteUser), ownerOnly);
    }
    QVERIFY(!db::isReadableByOthers(path));
    db.close();

    // The mode is widened by hand to show that reopening an existing file leaves its permissions
    // and its content as they were.
    QVERIFY(QFile::setPermissions(path, ownerOnly | QFileDevice::ReadOther));
    QVERIFY(db::isReadableByOthers(path));
    QVERIFY(openQuietly(db, path));
    QVERIFY(QFile::permissions(path).testFlag(QFileDevice::ReadOther));
    QCOMPARE(scalar(db, QStringLiteral("SELECT v FROM t")), QStringLiteral("x"));
}

void DatabaseTest::resetKeepsBindings()
{
    db::Database db;
    QVERIFY(openQuietly(db, dbPath()));
    QVERIFY(db.exec(QStringLiteral("CREATE TABLE t (x INTEGER)")).ok());
    Result<db::Statement> insert = db.prepare(QStringLiteral("INSERT INTO t VALUES (?)"));
    QVERIFY(insert.ok());
    insert->bind(1, 5);
    QVERIFY(insert->exec().ok());
    // A finished statement has to be reset before it is bound or started afresh. The binding
    // survives the reset, so the next exec() inserts 5 again.
    insert->reset();
    QVERIFY(insert->exec().ok());
    insert->reset();
    insert->bind(1, 6);
    QVERIFY(insert->exec().ok());
    insert->finalize();
    QCOMPARE(scalar(db, QStringLiteral("SELECT group_concat(x) FROM (SELECT x FROM t ORDER BY rowid)")),
        QStringLiteral("5,5,6"));
}

void DatabaseTest::emptyStatement()
{
    // A default-constructed statement has no handle. Its methods must still be callable: bind()
    // does nothing, step() returns false, and the readers give their null or zero values.
    db::Statement statement;
    StderrCapture capture;
    QCOMPARE(&statement.bind(1, 5), &statement);
    QVERIFY(!statement.step());
    const Result<void> executed = statement.exec();
    capture.finish();

    QCOMPARE(executed.error().code, QStringLiteral("no_statement"));
    QCOMPARE(executed.error().message, QStringLiteral("No statement"));
    QVERIFY(executed.error().details.isEmpty());
    QVERIFY(statement.text(0).isNull());
    QCOMPARE(statement.int64(0), 0);
    QCOMPARE(statement.number(0), 0.0);
    QVERIFY(statement.blob(0).isEmpty());
    QCOMPARE(statement.lastError(), QStringLiteral("no database"));
    // The missing statement is reported through the results only; not even the ignored bind()
    // leaves a log entry.
    QVERIFY(capture.events().isEmpty());

    // A text with no statement in it compiles to nothing: an empty statement, not a crash.
    db::Database db;
    QVERIFY(openQuietly(db, dbPath()));
    Result<db::Statement> nothing = db.prepare(QStringLiteral("  -- only a comment"));
    // A successful prepare() therefore does not prove that there is something to run; that shows
    // only in exec(), which returns no_statement.
    QVERIFY(nothing.ok());
    QVERIFY(!nothing->step());
    QCOMPARE(nothing->exec().error().code, QStringLiteral("no_statement"));
}

void DatabaseTest::constraintViolation()
{
    db::Database db;
    QVERIFY(openQuietly(db, dbPath()));
    QVERIFY(db.exec(QStringLiteral("CREATE TABLE t (email TEXT NOT NULL UNIQUE)")).ok());
    QVERIFY(db.exec(QStringLiteral("INSERT INTO t VALUES ('a@example.com')")).ok());
    const QString expected = QStringLiteral("UNIQUE constraint failed: t.email");

    {
        Result<db::Statement> insert = db.prepare(QStringLiteral("INSERT INTO t VALUES (?)"));
        QVERIFY(insert.ok());
        insert->bind(1, QStringLiteral("a@example.com"));
        StderrCapture capture;
        // step() can only answer false, so the reason has to come from lastError() or the log.
        QVERIFY(!insert->step());
        capture.finish();
        const QList<QJsonObject> events = capture.events();
        QCOMPARE(events.size(), 1);
        QCOMPARE(events[0].value(QStringLiteral("msg")).toString(), QStringLiteral("step failed"));
        QCOMPARE(events[0].value(QStringLiteral("level")).toString(), QStringLiteral("error"));
        QCOMPARE(events[0].value(QStringLiteral("cat")).toString(), QStringLiteral("db"));
        QCOMPARE(events[0].value(QStringLiteral("error")).toString(), expected);
        QCOMPARE(insert->lastError(), expected);
    }
    {
        Result<db::Statement> insert = db.prepare(QStringLiteral("INSERT INTO t VALUES (?)"));
        QVERIFY(insert.ok());
        insert->bind(1, QStringLiteral("a@example.com"));
        StderrCapture capture;
        const Result<void> executed = insert->exec();
        capture.finish();
        // exec() on a statement uses the same code as the connection-level exec(), but without the
        // SQL text in the details. It also logs the failure, which the connection-level call does
        // not.
        QCOMPARE(executed.error().code, QStringLiteral("db_exec_failed"));
        QCOMPARE(executed.error().message, expected);
        QVERIFY(executed.error().details.isEmpty());
        const QList<QJsonObject> events = capture.events();
        QCOMPARE(events.size(), 1);
        QCOMPARE(events[0].value(QStringLiteral("msg")).toString(), QStringLiteral("exec failed"));
        QCOMPARE(events[0].value(QStringLiteral("level")).toString(), QStringLiteral("error"));
        QCOMPARE(events[0].value(QStringLiteral("error")).toString(), expected);
    }
    // Just the first row is there, so neither of the two refused inserts left anything behind.
    QCOMPARE(count(db, QStringLiteral("t")), 1);
}

void DatabaseTest::statementReleasesItsHandle_data()
{
    // The names are matched as text in the test. One that fits none of the comparisons ends up in
    // the last branch, the move into a temporary.
    QTest::addColumn<QString>("how");
    QTest::newRow("destroyed") << "destroyed";
    QTest::newRow("finalized") << "finalized";
    QTest::newRow("move-assigned over") << "move-assigned over";
    QTest::newRow("moved into a temporary") << "moved into a temporary";
}

void DatabaseTest::statementReleasesItsHandle()
{
    QFETCH(QString, how);
    db::Database db;
    QVERIFY(openQuietly(db, dbPath()));
    QVERIFY(db.exec(QStringLiteral("CREATE TABLE t (x INTEGER); INSERT INTO t VALUES (1), (2);")).ok());

    // A statement stopped in the middle of its rows keeps the table in use: it cannot be dropped.
    {
        Result<db::Statement> reading = db.prepare(QStringLiteral("SELECT x FROM t"));
        QVERIFY(reading.ok());
        // The table has two rows, so after one step the statement is still in the middle of its
        // reading.
        QVERIFY(reading->step());
        // This establishes that an unfinished statement really blocks the DROP. Without it, the
        // successful DROP at the end would prove nothing about released handles.
        QCOMPARE(db.exec(QStringLiteral("DROP TABLE t")).error().message, QStringLiteral("database table is locked"));
    }

    // An optional lets the test destroy the statement at a chosen moment instead of at the end of
    // the function.
    std::optional<db::Statement> holder;
    {
        Result<db::Statement> reading = db.prepare(QStringLiteral("SELECT x FROM t"));
        QVERIFY(reading.ok());
        // The handle moves out, and the emptied source is destroyed at the end of the block. The
        // step() after it shows that this did not finalize the handle now kept in holder.
        holder.emplace(std::move(reading.value()));
    }
    QVERIFY(holder->step());

    if (how == QLatin1String("destroyed")) {
        // This is the reset() of the optional, which destroys the statement. The holder->reset()
        // further down is that of the statement, which only rewinds it.
        holder.reset();
    } else if (how == QLatin1String("finalized")) {
        holder->finalize();
        QVERIFY(!holder->step());
    } else if (how == QLatin1String("move-assigned over")) {
        Result<db::Statement> other = db.prepare(QStringLiteral("SELECT 5"));
        QVERIFY(other.ok());
        *holder = std::move(other.value());
        // The new handle has to work after the assignment, while the old one, still in the middle
        // of its rows, has to be released by it.
        QVERIFY(holder->step());
        QCOMPARE(holder->int64(0), 5);
        // Ends the run of SELECT 5, so that only a leaked old handle could still make the DROP
        // fail.
        holder->reset();
    } else {
        // The temporary takes over the handle and is destroyed at the end of this block, which
        // must release the table.
        db::Statement temporary(std::move(*holder));
    }

    const Result<void> dropped = db.exec(QStringLiteral("DROP TABLE t"));
    QVERIFY2(dropped.ok(), qPrintable(dropped.error().message));
}

void DatabaseTest::moveTransfersHandle()
{
    db::Database db;
    QVERIFY(openQuietly(db, dbPath()));
    Result<db::Statement> prepared = db.prepare(QStringLiteral("SELECT ?1 * 2"));
    QVERIFY(prepared.ok());

    db::Statement target(std::move(prepared.value()));
    // The source is used after the move on purpose: it has to behave like a default-constructed
    // statement, with the same error code and text.
    db::Statement &source = prepared.value();
    QVERIFY(!source.step());
    QCOMPARE(source.exec().error().code, QStringLiteral("no_statement"));
    QCOMPARE(source.lastError(), QStringLiteral("no database"));

    // Binding and stepping through the target shows that the handle arrived in working order: 21 *
    // 2 is 42.
    target.bind(1, 21);
    QVERIFY(target.step());
    QCOMPARE(target.int64(0), 42);
}

QTEST_GUILESS_MAIN(DatabaseTest)
#include "tst_database.moc"
