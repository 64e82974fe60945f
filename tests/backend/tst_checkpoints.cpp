// The checkpoint thread: the serving connection no longer checkpoints in its commits, the thread truncates the
// log once the writes stop, and on its way out it leaves no log behind.
#include "db/Checkpointer.h"
#include "db/Database.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <limits>

using namespace zinth;

namespace {

qint64 walSize(const db::Database &db)
{
    return QFileInfo(db.path() + QStringLiteral("-wal")).size();
}

// `count` commits of one 4 KiB row each.
bool writeRows(db::Database &db, int count)
{
    for (int i = 0; i < count; ++i) {
        auto insert = db.prepare(QStringLiteral("INSERT INTO filler (bytes) VALUES (randomblob(4096))"));
        if (!insert || !insert->exec())
            return false;
    }
    return true;
}

} // namespace

class CheckpointsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        m_db = std::make_unique<db::Database>();
        QVERIFY(m_db->open(m_dir->filePath(QStringLiteral("zinth.db"))).ok());
        QVERIFY(m_db->exec(QStringLiteral("CREATE TABLE filler (bytes BLOB)")).ok());
    }

    void cleanup()
    {
        m_db.reset();
        m_dir.reset();
    }

    void commitsNoLongerCheckpoint()
    {
        // A thread that neither looks nor is woken during the test: only the commits themselves could checkpoint.
        db::Checkpointer checkpointer(*m_db, db::CheckpointPolicy {3600 * 1000, std::numeric_limits<int>::max(), 1ll << 40});
        // SQLite's automatic checkpoint would rewind the log at about 1000 pages (4 MB).
        QVERIFY(writeRows(*m_db, 3000));
        QVERIFY2(walSize(*m_db) > 8 * 1024 * 1024, qPrintable(QString::number(walSize(*m_db))));
    }

    void idleLogIsTruncatedAndNothingIsLost()
    {
        {
            db::Checkpointer checkpointer(*m_db, db::CheckpointPolicy {20, 1000, 1ll << 40});
            QVERIFY(writeRows(*m_db, 300));
            QTRY_COMPARE_WITH_TIMEOUT(walSize(*m_db), 0, 30000);
            QVERIFY(writeRows(*m_db, 10));
        }
        // Leaving, the thread truncates the log once more.
        QCOMPARE(walSize(*m_db), 0);
        db::Database other;
        QVERIFY(other.open(m_db->path()).ok());
        auto rows = other.prepare(QStringLiteral("SELECT COUNT(*) FROM filler"));
        QVERIFY(rows && rows->step());
        QCOMPARE(rows->int64(0), 310);
    }

    // Commits that fill the log past the wake threshold wake the thread (the interval alone would not come
    // during the test), which truncates the log past its bound although the commits never pause: 48 MB
    // written leave a log of a fraction of that.
    void fullLogWakesTheThread()
    {
        db::Checkpointer checkpointer(*m_db, db::CheckpointPolicy {3600 * 1000, 100, 2 * 1024 * 1024});
        QVERIFY(writeRows(*m_db, 4000));
        QVERIFY2(walSize(*m_db) < 24 * 1024 * 1024, qPrintable(QString::number(walSize(*m_db))));
    }

    void logPastItsBoundIsTruncatedWhileWritesGoOn()
    {
        // A reader holding an old snapshot keeps passive checkpoints from rewinding the log; once it lets go,
        // the log past the bound is truncated although commits keep coming.
        db::Database reader;
        QVERIFY(reader.open(m_db->path()).ok());
        QVERIFY(reader.exec(QStringLiteral("BEGIN")).ok());
        QVERIFY(reader.prepare(QStringLiteral("SELECT COUNT(*) FROM filler"))->step());
        db::Checkpointer checkpointer(*m_db, db::CheckpointPolicy {20, std::numeric_limits<int>::max(), 1024 * 1024});
        QVERIFY(writeRows(*m_db, 600));
        QVERIFY(walSize(*m_db) > 1024 * 1024);
        QVERIFY(reader.exec(QStringLiteral("COMMIT")).ok());
        bool truncated = false;
        for (int round = 0; round < 3000 && !truncated; ++round) {
            QVERIFY(writeRows(*m_db, 1));
            truncated = walSize(*m_db) < 1024 * 1024;
            QTest::qWait(1);
        }
        QVERIFY(truncated);
    }

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<db::Database> m_db;
};

QTEST_GUILESS_MAIN(CheckpointsTest)
#include "tst_checkpoints.moc"
