// The backend as a process: start failures with their lines and exit code, the public routes, the
// request guards that apply to every route, and the schema made on first start.
#include "TestSupport.h"
#include "db/Database.h"
#include "db/Migrations.h"
#include "util/Time.h"

#include <QDir>
#include <QTcpServer>
#include <QtTest>

using namespace zinth::test;

namespace {

// Reservation rows of user "u" made the given number of seconds ago, all in one statement, so that a sweep
// sees all of them or none.
void plantReservations(const QString &databasePath, const QList<std::pair<QString, int>> &ages)
{
    // The placeholders are bound by position, so rows and values must grow in step: each row has
    // two question marks, and each turn of the loop appends exactly two values, first the id and
    // then the time. The user, the period and the 100 tokens are fixed in the SQL text.
    QStringList rows;
    QVariantList values;
    QStringList ids;
    for (const auto &[id, ageSeconds] : ages) {
        rows.append(QStringLiteral("(?, 'u', '2026-12', 100, ?)"));
        values << id << zinth::timeutil::iso(QDateTime::currentDateTimeUtc().addSecs(-ageSeconds));
        ids.append(id);
    }
    // RETURNING makes the insert hand back the ids it wrote, so one call both plants the rows and
    // shows that they arrived. The list of ages must not be empty, since VALUES with nothing after
    // it is not valid SQL.
    const QStringList planted = queryRows(databasePath,
        QStringLiteral("INSERT INTO usage_reservations (request_id, user_id, period, tokens, created_at) VALUES ")
            + rows.join(QStringLiteral(", ")) + QStringLiteral(" RETURNING request_id"),
        values);
    // RETURNING promises no order, so both lists are sorted before they are compared. A failed
    // QCOMPARE records the failure and returns from this helper, while the calling test function
    // runs on.
    QStringList sorted = planted;
    sorted.sort();
    ids.sort();
    QCOMPARE(sorted, ids);
}

QStringList reservationIds(const QString &databasePath)
{
    // The ids come back in text order, not by age, so expected lists have to be written in that
    // order.
    return queryRows(databasePath, QStringLiteral("SELECT request_id FROM usage_reservations ORDER BY request_id"));
}

// The count of every sweep that cleared something, in the order logged.
QList<qint64> sweepCounts(const BackendProcess &backend)
{
    QList<qint64> counts;
    for (const QJsonObject &line : backend.logLines()) {
        // The log text is the only link to the sweep: if the backend words the message
        // differently, the result is an empty list and not an error. A line without a whole number
        // in "count" enters the list as 0.
        if (line.value(QStringLiteral("msg")).toString() == QStringLiteral("Stale reservations cleared"))
            counts.append(line.value(QStringLiteral("count")).toInteger());
    }
    return counts;
}

} // namespace

// Each test function creates its own BackendProcess and sets settings and environment before it
// starts the process, so no test depends on the order of the others. Most checks on a start pass
// the process output as the failure text, which shows why a backend did not come up.
class StartupTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void refusedConfiguration_data()
    {
        // Several rows sit right at a limit: 31 characters where 32 are needed, a global allowance
        // of 999 under a user allowance of 1000, and a ratio of exactly 1, which shows that the
        // upper bound is excluded. Text in a numeric setting gets the same message as a number out
        // of range, not one about parsing.
        QTest::addColumn<QVariantMap>("settings");
        QTest::addColumn<QString>("message");
        QTest::newRow("short secret") << QVariantMap {{"session/secret", QString(31, 'x')}}
                                      << "ZINTH_SESSION_SECRET must be at least 32 characters of entropy";
        QTest::newRow("zero allowance") << QVariantMap {{"quota/monthly_user_tokens", 0}}
                                        << "ZINTH_MONTHLY_USER_TOKENS must be positive";
        QTest::newRow("text allowance") << QVariantMap {{"quota/monthly_user_tokens", "lots"}}
                                        << "ZINTH_MONTHLY_USER_TOKENS must be positive";
        QTest::newRow("global below user")
            << QVariantMap {{"quota/monthly_user_tokens", 1000}, {"quota/global_monthly_tokens", 999}}
            << "ZINTH_GLOBAL_MONTHLY_TOKENS must be >= the per-user allowance";
        QTest::newRow("ratio one") << QVariantMap {{"quota/warn_ratio", 1}}
                                   << "ZINTH_QUOTA_WARN_RATIO must be between 0 and 1";
        QTest::newRow("ratio text") << QVariantMap {{"quota/warn_ratio", "high"}}
                                    << "ZINTH_QUOTA_WARN_RATIO must be between 0 and 1";
    }

    void refusedConfiguration()
    {
        QFETCH(QVariantMap, settings);
        QFETCH(QString, message);
        BackendProcess backend;
        for (auto it = settings.cbegin(); it != settings.cend(); ++it)
            backend.setSetting(it.key(), it.value());
        QCOMPARE(backend.runToExit(), 1);
        // The backend prints the message inside double quotes, so the quotes belong to the text
        // searched for.
        QVERIFY2(backend.output().contains(QStringLiteral("Invalid configuration: \"%1\"").arg(message)),
            qPrintable(backend.output()));
        // The settings have to be checked before the database is opened, so a refused start leaves
        // no file behind.
        QVERIFY(!QFile::exists(backend.databasePath()));
    }

    void noSettingsFile()
    {
        BackendProcess backend;
        // A missing file is no error of its own: the secret is then simply absent and fails the
        // same length check as a short one.
        backend.setWriteSettingsFile(false);
        QCOMPARE(backend.runToExit(), 1);
        QVERIFY(backend.output().contains(
            "Invalid configuration: \"ZINTH_SESSION_SECRET must be at least 32 characters of entropy\""));
    }

    void portInUse()
    {
        // The occupant has to stay in scope until the backend has exited, because its destructor
        // frees the port. Listening on port 0 makes the system pick a free one, which is then
        // given to the backend as its setting.
        QTcpServer occupant;
        QVERIFY(occupant.listen(QHostAddress::LocalHost, 0));
        BackendProcess backend;
        backend.setSetting(QStringLiteral("server/port"), occupant.serverPort());
        QCOMPARE(backend.runToExit(), 1);
        QVERIFY2(
            backend.output().contains(QStringLiteral("Failed to start server on port %1 :").arg(occupant.serverPort())),
            qPrintable(backend.output()));
    }

    void unopenableDatabase()
    {
        BackendProcess backend;
        // A directory where the file should be cannot be opened as a database.
        QVERIFY(QDir().mkpath(backend.directory() + QStringLiteral("/occupied.db")));
        backend.setSetting(QStringLiteral("database/path"), backend.directory() + QStringLiteral("/occupied.db"));
        QCOMPARE(backend.runToExit(), 1);
        QVERIFY2(backend.output().contains(QStringLiteral("Failed to open database:")), qPrintable(backend.output()));
    }

    void portFromEnvironmentWins()
    {
        BackendProcess backend;
        const quint16 port = freeLocalPort();
        backend.environment().insert(QStringLiteral("PORT"), QString::number(port));
        QVERIFY2(backend.start(), qPrintable(backend.output()));
        QVERIFY(backend.output().contains(QStringLiteral("ZINTH backend listening on port %1").arg(port)));
        // The address is built from the chosen port and not taken from the process object, so the
        // answer proves that the server listens on the port given in the environment.
        QCOMPARE(httpRequest("GET", QStringLiteral("http://127.0.0.1:%1/health").arg(port)).status, 200);
    }

    void publicRoutes_data()
    {
        QTest::addColumn<QByteArray>("method");
        // All four methods expect the same status and body from both routes. OPTIONS is among them
        // because it gets a full 200 answer here, while on an API route it gets an empty 204.
        QTest::newRow("GET") << QByteArray("GET");
        QTest::newRow("POST") << QByteArray("POST");
        QTest::newRow("DELETE") << QByteArray("DELETE");
        QTest::newRow("OPTIONS") << QByteArray("OPTIONS");
    }

    void publicRoutes()
    {
        QFETCH(QByteArray, method);
        BackendProcess backend;
        QVERIFY2(backend.start(), qPrintable(backend.output()));

        const TestReply health = httpRequest(method, backend.baseUrl() + "/health");
        QCOMPARE(health.status, 200);
        QCOMPARE(health.headers.value("content-type"), QByteArray("application/json"));
        QCOMPARE(health.headers.value("access-control-allow-origin"), QByteArray("*"));
        QCOMPARE(health.json().value("status").toString(), QStringLiteral("healthy"));
        const QString timestamp = health.json().value("timestamp").toString();
        // The form is that of 2026-01-02T03:04:05.678Z: 10 characters of date, the T, 12 of time
        // with milliseconds and the Z make 24. The length, the parse and the final Z together pin
        // it down.
        QCOMPARE(timestamp.size(), 24);
        QVERIFY(QDateTime::fromString(timestamp, Qt::ISODateWithMs).isValid());
        QVERIFY(timestamp.endsWith('Z'));

        const TestReply root = httpRequest(method, backend.baseUrl() + "/");
        QCOMPARE(root.status, 200);
        // The whole object is compared, so an added field or a new version number fails here. The
        // outer parentheses keep the macro from splitting its arguments at the commas inside the
        // braces.
        QCOMPARE(root.json(), (QJsonObject {{"name", "ZINTH API"}, {"version", "0.1.0"}, {"status", "ok"}}));
    }

    void optionsUnknownAndForeignRequests()
    {
        BackendProcess backend;
        QVERIFY2(backend.start(), qPrintable(backend.output()));
        const QString base = backend.baseUrl();

        const TestReply options = httpRequest("OPTIONS", base + "/api/v1/chat");
        QCOMPARE(options.status, 204);
        QVERIFY(options.body.isEmpty());
        QCOMPARE(options.headers.value("access-control-allow-origin"), QByteArray("*"));
        // The lists of methods and headers are compared as whole strings, so their order counts
        // too.
        QCOMPARE(options.headers.value("access-control-allow-methods"),
            QByteArray("GET, POST, PUT, DELETE, PATCH, OPTIONS"));
        QCOMPARE(options.headers.value("access-control-allow-headers"), QByteArray("Authorization, Content-Type"));

        const TestReply unknown = httpRequest("GET", base + "/api/v1/unknown");
        QCOMPARE(unknown.status, 404);
        QCOMPARE(unknown.errorCode(), QStringLiteral("not_found"));

        // The server's own origin is accepted under both loopback names, but only with the port it
        // really listens on.
        const QByteArray ownOrigin = "http://127.0.0.1:" + QByteArray::number(backend.port());
        QCOMPARE(httpRequest("GET", base + "/health", {}, {{"Origin", ownOrigin}}).status, 200);
        const QByteArray ownLocalhost = "http://localhost:" + QByteArray::number(backend.port());
        QCOMPARE(httpRequest("GET", base + "/health", {}, {{"Origin", ownLocalhost}}).status, 200);

        // The match is exact: a foreign host, the word null that browsers send for opaque origins,
        // the right address with the wrong port, and even the own origin with a slash added are
        // all refused. Running OPTIONS as well shows that the guard also covers preflight
        // requests.
        for (const QByteArray &origin : {QByteArray("http://evil.example"), QByteArray("null"),
                 QByteArray("http://127.0.0.1:1"), ownOrigin + "/"}) {
            for (const QByteArray &method : {QByteArray("GET"), QByteArray("OPTIONS")}) {
                const TestReply refused = httpRequest(method, base + "/health", {}, {{"Origin", origin}});
                QCOMPARE(refused.status, 403);
                QCOMPARE(refused.errorCode(), QStringLiteral("forbidden_origin"));
                QCOMPARE(refused.errorMessage(), QStringLiteral("Cross-origin requests are not allowed"));
                QVERIFY(refused.json().value("error").toObject().value("details").isObject());
            }
        }
    }

    void hostHeader_data()
    {
        QTest::addColumn<QByteArray>("host");
        QTest::addColumn<int>("status");
        QTest::newRow("loopback") << QByteArray("127.0.0.1:8080") << 200;
        QTest::newRow("localhost any port") << QByteArray("LOCALHOST:1") << 200;
        QTest::newRow("ipv6 loopback") << QByteArray("[::1]:8080") << 200;
        QTest::newRow("rebound name") << QByteArray("attacker.example:8080") << 403;
        QTest::newRow("other address") << QByteArray("127.0.0.2") << 403;
        QTest::newRow("suffix trick") << QByteArray("localhost.attacker.example") << 403;
    }

    void hostHeader()
    {
        QFETCH(QByteArray, host);
        QFETCH(int, status);
        BackendProcess backend;
        QVERIFY2(backend.start(), qPrintable(backend.output()));
        // The request is written by hand so that the Host header holds exactly the bytes of the
        // row. Connection: close asks the server to end the connection after its answer.
        const QByteArray answer
            = rawHttp(backend.port(), "GET /health HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n");
        QVERIFY2(answer.startsWith("HTTP/1.1 " + QByteArray::number(status)), answer.constData());
        if (status == 403)
            QVERIFY(answer.contains("\"code\":\"forbidden_host\"") && answer.contains("Unexpected Host header"));
    }

    void malformedRequestsDoNotStopTheServer()
    {
        BackendProcess backend;
        QVERIFY2(backend.start(), qPrintable(backend.output()));
        // The replies are ignored, since only the survival of the process matters. One backend
        // takes all five inputs in turn: an empty head, a line that is no request, a negative
        // length, a broken percent escape followed by an encoded zero byte, and 100000 bytes
        // without a line end. The normal request afterwards goes to that same process.
        for (const QByteArray &junk : {QByteArray("\r\n\r\n"), QByteArray("GARBAGE\r\n\r\n"),
                 QByteArray("GET /health HTTP/1.1\r\nContent-Length: -5\r\n\r\n"),
                 QByteArray("GET /%zz%00 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"), QByteArray(100000, 'A')})
            rawHttp(backend.port(), junk, 500);
        QCOMPARE(httpRequest("GET", backend.baseUrl() + "/health").status, 200);
    }

    void schemaIsMadeOnceAndLogged()
    {
        BackendProcess backend;
        QVERIFY2(backend.start(), qPrintable(backend.output()));
        const auto migrationLines = [&] {
            int count = 0;
            for (const QJsonObject &line : backend.logLines())
                count += line.value("msg").toString() == QStringLiteral("migration applied") ? 1 : 0;
            return count;
        };
        // One line per migration of a new file: the first schema, the API keys, the message tree, pins and the
        // search index, the attachments, the usage rollups and the index rebuilt with dotless i folding.
        QCOMPARE(migrationLines(), 7);
        backend.stop();
        QVERIFY(QFile::exists(backend.databasePath()));
        QVERIFY2(backend.start(), qPrintable(backend.output()));
        // The second start finds the schema in place and applies nothing. The zero also relies on
        // each start beginning with a fresh log, or the seven lines of the first run would still
        // be counted.
        QCOMPARE(migrationLines(), 0);
        // This shows that the second run did reach the database, so the zero above does not come
        // from a step that was skipped.
        QVERIFY(backend.output().contains("\"msg\":\"database opened\""));
    }

    void relativeDatabasePath()
    {
        // A copy of the executable in a directory of the test's own; a directory in the place of the
        // write probe makes that directory unwritable for the backend, even for root.
        QTemporaryDir exeDir;
        const QString exe = exeDir.filePath(QStringLiteral("zinth-backend"));
        QVERIFY(QFile::copy(QStringLiteral(ZINTH_BACKEND_BINARY), exe));
        QVERIFY(QFile::setPermissions(exe, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

        BackendProcess beside(exe);
        // A relative path is resolved against the directory of the executable, and the missing
        // data directory is created on the way.
        beside.setSetting(QStringLiteral("database/path"), QStringLiteral("data/nested.db"));
        QVERIFY2(beside.start(), qPrintable(beside.output()));
        beside.stop();
        QVERIFY(QFile::exists(exeDir.filePath(QStringLiteral("data/nested.db"))));
        // The write probe must be gone after the start. This has to be checked before the next
        // step puts a directory of the same name there.
        QVERIFY(!QFile::exists(exeDir.filePath(QStringLiteral(".zinth_write_test"))));

        QVERIFY(QDir(exeDir.path()).mkdir(QStringLiteral(".zinth_write_test")));
        QTemporaryDir dataHome;
        BackendProcess fallback(exe);
        // The data location is pointed at a temporary directory, so the fallback file does not
        // land in the home of whoever runs the tests.
        fallback.environment().insert(QStringLiteral("XDG_DATA_HOME"), dataHome.path());
        fallback.setSetting(QStringLiteral("database/path"), QStringLiteral("fallback.db"));
        QVERIFY2(fallback.start(), qPrintable(fallback.output()));
        QVERIFY(QFile::exists(dataHome.filePath(QStringLiteral("zinth-backend/fallback.db"))));
        QVERIFY(!QFile::exists(exeDir.filePath(QStringLiteral("fallback.db"))));
    }

    void staleReservationsAreClearedAtStart()
    {
        BackendProcess backend;
        {
            // The reservations have to exist before the backend first starts, so the test makes
            // the schema itself. The inner scope destroys this Database before the rows are
            // planted and the process opens the same file.
            zinth::db::Database db;
            QVERIFY(db.open(backend.databasePath()).ok());
            QVERIFY(zinth::migrateDatabase(db).ok());
        }
        // The ages lie at 31, 29 and 0 minutes. The sweep of a running backend spares a row of 29
        // minutes, as the next test shows, so a start that used the same age limit would not reach
        // the count of 3.
        plantReservations(backend.databasePath(), {{"old", 31 * 60}, {"recent", 29 * 60}, {"now", 0}});
        QVERIFY2(backend.start(), qPrintable(backend.output()));
        // No turn survives the process that ran it: at start every reservation is released, however young.
        QCOMPARE(sweepCounts(backend), (QList<qint64> {3}));
        backend.stop();
        QCOMPARE(reservationIds(backend.databasePath()), QStringList());
    }

    // Rows planted while the backend runs are swept by its timer, shortened here from five minutes; a sweep
    // that finds nothing old enough stays silent.
    void staleReservationsAreSweptWhileRunning()
    {
        BackendProcess backend;
        backend.setSetting(QStringLiteral("testing/reservation_sweep_ms"), 100);
        QVERIFY2(backend.start(), qPrintable(backend.output()));
        // Two of the three rows are old enough, and because they arrive in one statement a single
        // sweep takes both and logs a count of 2. Planted one by one, they could be split over two
        // sweeps.
        plantReservations(backend.databasePath(), {{"recent", 29 * 60}, {"day-old", 24 * 3600}, {"hour-old", 3600}});
        QVERIFY(backend.waitForOutput(QStringLiteral("Stale reservations cleared")));
        QCOMPARE(reservationIds(backend.databasePath()), (QStringList {"recent"}));

        plantReservations(backend.databasePath(), {{"late", 40 * 60}});
        // The row of 40 minutes brings the second log line, with a count of 1. Sweeps keep running
        // every 100 ms in between with only the recent row present, so if empty sweeps were
        // logged, zeros would turn up and the final {2, 1} would not match.
        QTRY_COMPARE_WITH_TIMEOUT(sweepCounts(backend).size(), 2, 10000);
        QCOMPARE(sweepCounts(backend), (QList<qint64> {2, 1}));
        QCOMPARE(reservationIds(backend.databasePath()), (QStringList {"recent"}));
    }

    void portZeroLetsTheSystemChoose()
    {
        BackendProcess backend;
        backend.setSetting(QStringLiteral("server/port"), 0);
        QVERIFY2(backend.start(), qPrintable(backend.output()));
        // The line reports the configured value, so it says 0 and not the port the system picked.
        QVERIFY(backend.output().contains(QStringLiteral("ZINTH backend listening on port 0")));
    }
};

// This main creates a QCoreApplication, so the tests have an event loop but need no display. The
// moc include after it is required because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(StartupTest)
#include "tst_startup.moc"
