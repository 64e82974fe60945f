// Reads off the event loop: a long read on one worker (a report, a search, an export) holds neither the event
// loop nor the other reads, whose answers come first, and answers what the serving connection would; the
// workers read the newest committed state on connections that refuse writes; without a file on disk a read
// runs on the serving connection at once.
#include "StoreSupport.h"
#include "db/Database.h"
#include "db/Migrations.h"
#include "db/ReadPool.h"
#include "repositories/ConversationRepository.h"
#include "repositories/UsageRepository.h"
#include "repositories/UserRepository.h"
#include "services/AdminService.h"
#include "services/ApiKeyService.h"
#include "services/ArchiveService.h"
#include "services/SearchService.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QScopeGuard>
#include <QSemaphore>
#include <QThread>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <qcoro/qcorofuture.h>

using namespace zinth;
using namespace zinth::test;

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

const QString readerId = QStringLiteral("00000000-0000-4000-8000-0000000000a1");
const QString otherId = QStringLiteral("00000000-0000-4000-8000-0000000000b2");

// What the user's long reads find: a conversation of theirs (beside one of another user's) and the user.
struct Seeded {
    QString conversation;
    User owner;
};

QString compact(const QJsonObject &object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// An export as text to compare, without the time it was made.
QString documentText(const Result<QJsonObject> &document)
{
    if (!document)
        return QStringLiteral("failed: ") + document.error().code;
    QJsonObject shown = *document;
    shown.remove(QStringLiteral("exported_at"));
    return compact(shown);
}

// What a long read of a user's request answers, as text to compare: each service runs the read of its routes.
QString answerOf(const QString &, const Seeded &, SearchService &search)
{
    const Result<SearchResults> found = search.search(readerId, QStringLiteral("ve"), 20, 0);
    if (!found)
        return QStringLiteral("failed: ") + found.error().code;
    QJsonArray results;
    for (const SearchResult &result : found->results)
        results.append(result.toJson());
    return compact({{QStringLiteral("results"), results}, {QStringLiteral("total"), found->total}});
}

QString answerOf(const QString &read, const Seeded &seeded, ArchiveService &archive)
{
    if (read == u"conversation markdown") {
        const Result<QString> markdown = archive.conversationMarkdown(readerId, seeded.conversation);
        return markdown ? *markdown : QStringLiteral("failed: ") + markdown.error().code;
    }
    if (read == u"conversation document")
        return documentText(archive.conversationDocument(readerId, seeded.conversation));
    return documentText(archive.userDocument(seeded.owner));
}

QString answerOf(const QString &, const Seeded &, ApiKeyService &keys)
{
    const Result<QList<ApiKeyUsage>> usage = keys.usageByKey(QString());
    if (!usage)
        return QStringLiteral("failed: ") + usage.error().code;
    QJsonArray rows;
    for (const ApiKeyUsage &row : usage.value())
        rows.append(row.toJson());
    return compact({{QStringLiteral("keys"), rows}});
}

// The services whose routes run a long read for a user (and the key usage report), over one connection.
struct UserReads {
    UserReads(db::Database &db, db::ReadPool *pool)
        : search(db, pool)
        , archive(db, QuotaPolicy {1000000, 10000000, 0.8}, pool)
        , keys(db, pool)
    {
    }

    SearchService search;
    ArchiveService archive;
    ApiKeyService keys;
};

// The read on the serving connection, at once.
QString answerOnServing(UserReads &reads, const QString &read, const Seeded &seeded)
{
    if (read == u"search")
        return answerOf(read, seeded, reads.search);
    if (read == u"key usage")
        return answerOf(read, seeded, reads.keys);
    return answerOf(read, seeded, reads.archive);
}

// The read through its service's offLoop, held on the worker until `release` lets it go.
QCoro::Task<> recordHeld(
    UserReads &reads, QString read, Seeded seeded, QSemaphore &release, QStringList &order, QString &answer)
{
    const auto held = [read, seeded, &release](auto &reader) {
        // Held only on a worker: on the loop's thread nothing could let it go.
        if (QThread::currentThread() == QCoreApplication::instance()->thread())
            return QStringLiteral("read on the event loop's thread");
        release.acquire();
        return answerOf(read, seeded, reader);
    };
    if (read == u"search")
        answer = co_await reads.search.offLoop(held);
    else if (read == u"key usage")
        answer = co_await reads.keys.offLoop(held);
    else
        answer = co_await reads.archive.offLoop(held);
    order.append(read);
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

    void longSearchesAndExportsLetOthersAnswer_data()
    {
        QTest::addColumn<QString>("read");
        // A text the answer holds, so an empty answer on both sides does not pass.
        QTest::addColumn<QString>("shows");
        QTest::newRow("search") << QStringLiteral("search") << QStringLiteral("Kahvaltı ve çay");
        QTest::newRow("conversation markdown")
            << QStringLiteral("conversation markdown") << QStringLiteral("peynir ve zeytin");
        QTest::newRow("conversation document")
            << QStringLiteral("conversation document") << QStringLiteral("peynir ve zeytin");
        QTest::newRow("user export") << QStringLiteral("user export") << QStringLiteral("Afiyet olsun");
        QTest::newRow("key usage") << QStringLiteral("key usage") << QStringLiteral("deploy key");
    }

    void longSearchesAndExportsLetOthersAnswer()
    {
        QFETCH(QString, read);
        QFETCH(QString, shows);
        Seeded seeded;
        seed(seeded);
        if (QTest::currentTestFailed())
            return;

        QStringList order;
        QStringList beside;
        QString answer;
        QSemaphore release;
        {
            db::ReadPool pool(*m_db, 2);
            UserReads reads(*m_db, &pool);
            AdminService admin(AdminConfig {}, *m_db, &pool);
            QObject context;
            // Whatever fails here, the held read is let go before the pool waits for its workers.
            const auto letGo = qScopeGuard([&release] { release.release(); });
            recordHeld(reads, read, seeded, release, order, answer);
            recordOffLoop(admin, QStringLiteral("stats"), order);
            QTimer::singleShot(0, &context, [&order] { order.append(QStringLiteral("event loop")); });

            QTRY_COMPARE_WITH_TIMEOUT(order.size(), 2, 30000);
            beside = order;
            release.release();
            QTRY_COMPARE_WITH_TIMEOUT(order.size(), 3, 30000);
        }
        // The report and the event loop answered while the search or export was still held on its worker.
        QVERIFY2(beside.contains(QStringLiteral("stats")) && beside.contains(QStringLiteral("event loop")),
            qPrintable(order.join(',')));
        QCOMPARE(order.last(), read);
        UserReads serving(*m_db, nullptr);
        QCOMPARE(answer, answerOnServing(serving, read, seeded));
        QVERIFY2(answer.contains(shows), qPrintable(answer));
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
    // Two users with a conversation each (both found by "ve") and a key of the reader's with this month's usage.
    void seed(Seeded &seeded)
    {
        QVERIFY(insertUser(*m_db, readerId, QStringLiteral("reader@example.com")));
        QVERIFY(insertUser(*m_db, otherId, QStringLiteral("other@example.com")));
        ConversationRepository conversations(*m_db);
        seeded.conversation = conversationWithTexts(conversations, readerId, QStringLiteral("Kahvaltı ve çay"),
            {QStringLiteral("peynir ve zeytin"), QStringLiteral("Afiyet olsun")});
        QVERIFY(!seeded.conversation.isEmpty());
        QVERIFY(!conversationWithTexts(conversations, otherId, QStringLiteral("Öteki ve başkası"), {QStringLiteral("ve")}).isEmpty());

        QVERIFY(m_db->exec(QStringLiteral("INSERT INTO api_keys (id, user_id, name, digest, created_at) VALUES "
                                          "('k1', '%1', 'deploy key', 'd1', 't')")
                               .arg(readerId))
                    .ok());
        auto usage = m_db->prepare(QStringLiteral(
            "INSERT INTO usage_keys (period, api_key_id, input_tokens, output_tokens, requests) VALUES (?, 'k1', 10, "
            "20, 2)"));
        QVERIFY(usage.ok());
        usage->bind(1, currentPeriodKey(QString()));
        QVERIFY(usage->exec().ok());

        const Result<User> owner = UserRepository(*m_db).findById(readerId);
        QVERIFY(owner.ok());
        seeded.owner = *owner;
    }

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<db::Database> m_db;
};

QTEST_GUILESS_MAIN(ReadsTest)
#include "tst_reads.moc"
