// Reads off the event loop: a long read on one worker holds neither the event loop nor the other reads, whose
// answers come first; the workers read the newest committed state on connections that refuse writes; without
// a file on disk a read runs on the serving connection at once.
#include "db/Database.h"
#include "db/Migrations.h"
#include "db/ReadPool.h"
#include "services/AdminService.h"

#include <QCoreApplication>
#include <QSemaphore>
#include <QThread>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <qcoro/qcorofuture.h>

using namespace zinth;

namespace {

// Each read an administrator's request runs off the loop, by name; true when it answered.
bool runRead(AdminService &reader, const QString &name)
{
    if (name == u"stats")
        return reader.getStats().ok();
    if (name == u"audit")
        return reader.getAuditLog(100, 0, {}).ok();
    if (name == u"user search")
        return reader.listUsers(QStringLiteral("someone"), 50, 0).ok();
    if (name == u"models")
        return reader.getModelBreakdown({}).ok();
    if (name == u"daily")
        return reader.getDailySeries({}).ok();
    return reader.getUserSummaries({}, 50, 0).ok();
}

QCoro::Task<> record(QFuture<bool> read, QString name, QStringList &order)
{
    const bool answered = co_await read;
    order.append(answered ? name : name + QStringLiteral(" failed"));
}

QCoro::Task<> recordOffLoop(AdminService &admin, QString name, QStringList &order)
{
    // Answered on a worker, not on the thread of the event loop.
    const bool answered = co_await admin.offLoop([name](AdminService &reader) {
        return runRead(reader, name) && QThread::currentThread() != QCoreApplication::instance()->thread();
    });
    order.append(answered ? name : name + QStringLiteral(" failed"));
}

} // namespace

class ReadsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        m_db = std::make_unique<db::Database>();
        QVERIFY(m_db->open(m_dir->filePath(QStringLiteral("zinth.db"))).ok());
        QVERIFY(migrateDatabase(*m_db).ok());
    }

    void cleanup()
    {
        m_db.reset();
        m_dir.reset();
    }

    void reportsAnsweredWhileALongReadRuns_data()
    {
        QTest::addColumn<QString>("read");
        for (const char *name : {"stats", "audit", "user search", "models", "daily", "usage users"})
            QTest::newRow(name) << QString::fromLatin1(name);
    }

    void reportsAnsweredWhileALongReadRuns()
    {
        QFETCH(QString, read);
        QStringList order;
        QSemaphore release;
        {
            db::ReadPool pool(*m_db, 2);
            AdminService admin(AdminConfig {}, *m_db, &pool);
            // The long read holds one worker until the test lets it go.
            record(pool.run([&release](db::Database &connection) {
                release.acquire();
                return connection.isOpen();
            }),
                QStringLiteral("long"), order);
            recordOffLoop(admin, read, order);
            QTimer::singleShot(0, [&order] { order.append(QStringLiteral("event loop")); });

            QTRY_COMPARE_WITH_TIMEOUT(order.size(), 2, 30000);
            QVERIFY2(order.contains(read) && order.contains(QStringLiteral("event loop")), qPrintable(order.join(',')));
            release.release();
            QTRY_COMPARE_WITH_TIMEOUT(order.size(), 3, 30000);
        }
        QCOMPARE(order.last(), QStringLiteral("long"));
    }

    void workersSeeCommittedWritesAndRefuseTheirOwn()
    {
        db::ReadPool pool(*m_db, 2);
        QVERIFY(m_db->exec(QStringLiteral("INSERT INTO users (id, email, created_at, last_seen_at) VALUES ('u1', "
                                          "'reader@example.com', 't', 't')"))
                    .ok());
        QFuture<QString> found = pool.run([](db::Database &connection) {
            Result<db::Statement> query = connection.prepare(QStringLiteral("SELECT email FROM users"));
            return query && query->step() ? query->text(0) : QString();
        });
        QTRY_VERIFY_WITH_TIMEOUT(found.isFinished(), 30000);
        QCOMPARE(found.result(), QStringLiteral("reader@example.com"));

        QFuture<QString> written = pool.run([](db::Database &connection) {
            const Result<void> done = connection.exec(QStringLiteral("DELETE FROM users"));
            return done ? QString() : done.error().code;
        });
        QTRY_VERIFY_WITH_TIMEOUT(written.isFinished(), 30000);
        QCOMPARE(written.result(), QStringLiteral("db_exec_failed"));
        QCOMPARE(m_db->prepare(QStringLiteral("SELECT COUNT(*) FROM users"))->step(), true);
    }

    void workersFollowSchemaChanges()
    {
        db::ReadPool pool(*m_db, 1);
        const auto audit = [&pool] {
            QFuture<QString> listed = pool.run([](db::Database &connection) {
                AdminService reader(AdminConfig {}, connection);
                const auto entries = reader.getAuditLog(10, 0, {});
                return entries ? QStringLiteral("ok") : entries.error().code;
            });
            return listed;
        };
        QFuture<QString> first = audit();
        QTRY_VERIFY_WITH_TIMEOUT(first.isFinished(), 30000);
        QCOMPARE(first.result(), QStringLiteral("ok"));
        // The worker compiled against the table before; its next read must see that it is gone.
        QVERIFY(m_db->exec(QStringLiteral("ALTER TABLE audit_log RENAME TO audit_log_away")).ok());
        QFuture<QString> second = audit();
        QTRY_VERIFY_WITH_TIMEOUT(second.isFinished(), 30000);
        QCOMPARE(second.result(), QStringLiteral("db_prepare_failed"));
    }

    void inMemoryDatabaseReadsAtOnce()
    {
        db::Database memory;
        QVERIFY(memory.open(QStringLiteral(":memory:")).ok());
        QVERIFY(migrateDatabase(memory).ok());
        db::ReadPool pool(memory);
        QFuture<bool> read = pool.run([&memory](db::Database &connection) { return &connection == &memory; });
        QVERIFY(read.isFinished());
        QVERIFY(read.result());
    }

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<db::Database> m_db;
};

QTEST_GUILESS_MAIN(ReadsTest)
#include "tst_reads.moc"
