// The host program as a process: ZINTH_MODE reaches the interface unchanged and decides the sign-in.
#include "FakeServer.h"

#include <QtCore/QDirIterator>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtTest/QTest>

// Starts the real program once per data row as a child process and judges it from outside: by the
// requests that reach the scripted server, its standard error and the files it leaves. The server
// lives in this process, so the waits in the test must keep the event loop turning for the child
// to get its answers.
class DesktopHost : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void modeDecidesTheSignIn_data();
    void modeDecidesTheSignIn();

private:
    FakeServer m_server;
};

void DesktopHost::initTestCase()
{
    QVERIFY(m_server.start());
}

void DesktopHost::modeDecidesTheSignIn_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<bool>("signsInByItself");
    // A null string, not an empty one: the test body then leaves ZINTH_MODE out of the child's
    // environment altogether.
    QTest::newRow("not set") << QString() << true;
    QTest::newRow("unlimited") << QStringLiteral("unlimited") << true;
    QTest::newRow("login") << QStringLiteral("login") << false;
    // Differs from "login" only in case, and is expected to behave like "unlimited".
    QTest::newRow("the comparison is exact") << QStringLiteral("Login") << true;
}

void DesktopHost::modeDecidesTheSignIn()
{
    QFETCH(QString, mode);
    QFETCH(bool, signsInByItself);
    // The rows share one server, while the request counts below are meant for one row alone.
    m_server.reset();
    m_server.respond(QStringLiteral("/auth/dev"), 200,
        QStringLiteral("{\"token\":\"t\",\"user\":{\"name\":\"ZINTH Developer\",\"email\":\"dev@zinth.local\"}}"));
    m_server.respond(QStringLiteral("/auth/me"), 401,
        QStringLiteral(
            "{\"error\":{\"code\":\"unauthorized\",\"message\":\"Missing authorization token\",\"details\":{}}}"));

    // A home of its own, to see that the program leaves nothing behind in it.
    QTemporaryDir home;
    QVERIFY(home.isValid());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home.path());
    // Set besides HOME because inherited XDG values would take precedence over it and lead files
    // past the check at the end.
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral("cache")));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("ZINTH_API_URL"), m_server.url());
    // The environment is copied from the caller, whose own ZINTH_MODE would otherwise decide the
    // "not set" row.
    environment.remove(QStringLiteral("ZINTH_MODE"));
    if (!mode.isNull())
        environment.insert(QStringLiteral("ZINTH_MODE"), mode);
    QProcess desktop;
    desktop.setProcessEnvironment(environment);
    desktop.start(QStringLiteral(ZINTH_DESKTOP_BINARY), {});
    QVERIFY(desktop.waitForStarted(10000));

    // The liveness check runs in every mode; it shows the interface is up.
    QTRY_VERIFY_WITH_TIMEOUT(m_server.requestCount(QStringLiteral("/auth/me")) >= 1, 20000);
    if (signsInByItself) {
        QTRY_COMPARE_WITH_TIMEOUT(m_server.requestCount(QStringLiteral("/auth/dev")), 1, 10000);
    } else {
        // An absent request cannot be waited for, so a late sign-in gets one second to show up.
        QTest::qWait(1000);
        QCOMPARE(m_server.requestCount(QStringLiteral("/auth/dev")), 0);
    }
    QCOMPARE(desktop.state(), QProcess::Running);
    // Nothing the interface did so far is worth a diagnostic line.
    QCOMPARE(QString::fromUtf8(desktop.readAllStandardError()), QString());

    desktop.terminate();
    // Waiting for the exit lets the search below also find files written during shutdown.
    QVERIFY(desktop.waitForFinished(10000));
    QStringList written;
    // Hidden files count, but directories alone do not; comparing lists makes a failure show a
    // path.
    QDirIterator files(home.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (files.hasNext())
        written.append(files.next());
    QCOMPARE(written, QStringList());
}

QTEST_GUILESS_MAIN(DesktopHost)

#include "tst_host.moc"
