// Settings: defaults, the settings file and its conversions, environment overrides, validation.
#include "Config.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace zinth;

namespace {

// Makes the missing parent folders first, because QFile::open() does not create them. Truncate
// drops what an earlier call wrote, so the file holds just the given text. A failed open marks the
// running test as failed but returns from this helper only; the caller goes on.
void writeFile(const QString &path, const QByteArray &text)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
}

// A 32-character secret is the shortest that validation accepts. The other fields keep the
// defaults of Config, so a test changes just the values it wants judged.
Config validConfig()
{
    Config config;
    config.sessionSecret = QString(32, QLatin1Char('s'));
    return config;
}

} // namespace

// Two temporary folders play the executable's folder and the working folder that loadConfig()
// takes. They live as long as the test object, so files written by one test stay there until
// init() removes them.
class ConfigTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_exeDir;
    QTemporaryDir m_workDir;

    // Writes the file in the working folder only. A file in the executable's folder would be taken
    // instead, which fileBesideExecutableWins() relies on.
    LoadedConfig loadWith(const QByteArray &settingsText)
    {
        writeFile(m_workDir.filePath(QStringLiteral("config/zinth.conf")), settingsText);
        return loadConfig(m_exeDir.path(), m_workDir.path());
    }

private Q_SLOTS:
    // QtTest calls this before each test function and before each row of a data-driven one.
    // Environment variables belong to the whole process, so a PORT set for one row would otherwise
    // override the file in the next.
    void init()
    {
        for (const char *name :
            {"PORT", "ZINTH_FIREBASE_API_KEY", "ZINTH_FIREBASE_AUTH_DOMAIN", "ZINTH_FIREBASE_PROJECT_ID"})
            qunsetenv(name);
        QFile::remove(m_exeDir.filePath(QStringLiteral("config/zinth.conf")));
        QFile::remove(m_workDir.filePath(QStringLiteral("config/zinth.conf")));
    }

    void defaultsWithoutSettingsFile()
    {
        const LoadedConfig loaded = loadConfig(m_exeDir.path(), m_workDir.path());
        // An empty path is how the loader reports that neither folder had a settings file.
        QVERIFY(loaded.settingsFile.isEmpty());
        QCOMPARE(loaded.port, quint16(8080));
        QCOMPARE(loaded.config.databasePath, QStringLiteral("zinth.db"));
        QCOMPARE(loaded.config.sessionExpiryDays, 30);
        QCOMPARE(loaded.config.monthlyUserTokens, qint64(2500000));
        QCOMPARE(loaded.config.globalMonthlyTokens, qint64(500000000));
        QCOMPARE(loaded.config.warnRatio, 0.8);
        QVERIFY(loaded.config.allowDevAuth);
        QVERIFY(loaded.config.adminEmails.isEmpty());
        QCOMPARE(loaded.config.ambrelBaseUrl, QStringLiteral("http://127.0.0.1:31415"));
        QCOMPARE(loaded.config.googleRedirectUri, QStringLiteral("http://127.0.0.1:8787/api/v1/auth/google/callback"));
        QCOMPARE(loaded.config.googleOAuthBaseUrl, QStringLiteral("https://oauth2.googleapis.com"));
        QCOMPARE(loaded.config.reservationSweepMs, 5 * 60 * 1000);
        // The defaults alone do not pass validation: the session secret has to be supplied, and
        // its absence is what gets reported.
        const Result<void> valid = loaded.config.validate();
        QVERIFY(!valid.ok());
        QCOMPARE(valid.error().code, QStringLiteral("config_invalid"));
        QCOMPARE(
            valid.error().message, QStringLiteral("ZINTH_SESSION_SECRET must be at least 32 characters of entropy"));
    }

    // A file that lacks a key is not the same as no file. The redirect address then reads as
    // empty, not as the built-in address checked above, while the gateway address still keeps its
    // default.
    void fileWithoutKeysEmptiesTheRedirectAddress()
    {
        const LoadedConfig loaded = loadWith("[session]\nsecret=abc\n");
        QCOMPARE(loaded.settingsFile, m_workDir.filePath(QStringLiteral("config/zinth.conf")));
        QVERIFY(loaded.config.googleRedirectUri.isEmpty());
        QCOMPARE(loaded.config.ambrelBaseUrl, QStringLiteral("http://127.0.0.1:31415"));
        QCOMPARE(loaded.config.sessionSecret, QStringLiteral("abc"));
    }

    void fileBesideExecutableWins()
    {
        writeFile(m_exeDir.filePath(QStringLiteral("config/zinth.conf")), "[database]\npath=/exe.db\n");
        const LoadedConfig loaded = loadWith("[database]\npath=/cwd.db\n");
        QCOMPARE(loaded.config.databasePath, QStringLiteral("/exe.db"));
    }

    void conversions()
    {
        // Text where a whole number belongs reads as 0 and not as the default, so expiry_days=abc
        // gives 0 days and not 30. The quota of 9000000000 is past the 32-bit range and must come
        // through whole.
        const LoadedConfig loaded = loadWith("[session]\nexpiry_days=abc\n"
                                             "[quota]\nmonthly_user_tokens=9000000000\nglobal_monthly_tokens=x\n"
                                             "warn_ratio=0.5\n"
                                             "[server]\nport=70000\n"
                                             "[firebase]\napi_key=\"  key  \"\n");
        QCOMPARE(loaded.config.sessionExpiryDays, 0);
        QCOMPARE(loaded.config.monthlyUserTokens, qint64(9000000000));
        QCOMPARE(loaded.config.globalMonthlyTokens, qint64(0));
        QCOMPARE(loaded.config.warnRatio, 0.5);
        // The port keeps the low 16 bits of the number: 70000 - 65536 = 4464.
        QCOMPARE(loaded.port, quint16(70000 & 0xFFFF));
        QCOMPARE(loaded.config.firebaseApiKey, QStringLiteral("key"));
    }

    // Only a positive number replaces the default interval of 300000 ms. Zero, a negative number
    // and text leave it in place.
    void reservationSweep_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<int>("intervalMs");
        QTest::newRow("shortened") << QByteArray("250") << 250;
        QTest::newRow("zero keeps five minutes") << QByteArray("0") << 300000;
        QTest::newRow("negative keeps five minutes") << QByteArray("-5") << 300000;
        QTest::newRow("text keeps five minutes") << QByteArray("soon") << 300000;
    }

    void reservationSweep()
    {
        QFETCH(QByteArray, value);
        QFETCH(int, intervalMs);
        QCOMPARE(loadWith("[testing]\nreservation_sweep_ms=" + value + "\n").config.reservationSweepMs, intervalMs);
    }

    // The switch is off for an empty value, 0 and False; the other values here turn it on, even
    // "no".
    void devSwitch_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<bool>("expected");
        QTest::newRow("empty") << QByteArray("") << false;
        QTest::newRow("zero") << QByteArray("0") << false;
        QTest::newRow("False") << QByteArray("False") << false;
        QTest::newRow("true") << QByteArray("true") << true;
        QTest::newRow("no") << QByteArray("no") << true;
        QTest::newRow("1") << QByteArray("1") << true;
    }

    void devSwitch()
    {
        QFETCH(QByteArray, value);
        QFETCH(bool, expected);
        QCOMPARE(loadWith("[auth]\nallow_dev_auth=" + value + "\n").config.allowDevAuth, expected);
    }

    void adminList_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("single") << QByteArray("a@x.io") << QStringList {"a@x.io"};
        // The quotes keep the commas inside one string, which is then split. The two commas at the
        // end give empty entries, and these are dropped.
        QTest::newRow("quoted list") << QByteArray("\"a@x.io,b@x.io,,\"") << QStringList {"a@x.io", "b@x.io"};
        // Entries are canonical addresses: trimmed, lower-cased, repeats and invalid entries left out.
        QTest::newRow("quoted with blank") << QByteArray("\"a@x.io, b@x.io\"") << QStringList {"a@x.io", "b@x.io"};
        QTest::newRow("mixed case, repeated") << QByteArray("\"Boss@X.io,boss@x.io\"") << QStringList {"boss@x.io"};
        QTest::newRow("invalid entries") << QByteArray("\"a b@x.io,nobody,@x.io,c@x.io\"") << QStringList {"c@x.io"};
        // Unquoted commas make the reader return a list, which reads as no text at all.
        QTest::newRow("unquoted list") << QByteArray("a@x.io,b@x.io") << QStringList {};
    }

    void adminList()
    {
        QFETCH(QByteArray, value);
        QFETCH(QStringList, expected);
        QCOMPARE(loadWith("[auth]\nadmin_emails=" + value + "\n").config.adminEmails, expected);
    }

    // The file sets 1234, so that result means the variable was passed over. Prefixes choose the
    // base: 0x1F90 and 017620 are both 8080. The number is cut to 16 bits before the test for
    // zero: 65536 becomes 0 and falls back to the file, while 65537 becomes 1 and is used.
    void portFromEnvironment_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<int>("expected");
        QTest::newRow("decimal") << QByteArray("9090") << 9090;
        QTest::newRow("hex") << QByteArray("0x1F90") << 8080;
        QTest::newRow("octal") << QByteArray("017620") << 8080;
        QTest::newRow("zero") << QByteArray("0") << 1234;
        QTest::newRow("low bits zero") << QByteArray("65536") << 1234;
        QTest::newRow("text") << QByteArray("eighty") << 1234;
        QTest::newRow("wraps") << QByteArray("65537") << 1;
    }

    void portFromEnvironment()
    {
        QFETCH(QByteArray, value);
        QFETCH(int, expected);
        qputenv("PORT", value);
        // The port is a quint16, and QCOMPARE wants both sides of one type, hence the cast.
        QCOMPARE(int(loadWith("[server]\nport=1234\n").port), expected);
    }

    // A variable that is set wins even when empty, so the key from the file is cleared. One that
    // is not set leaves the file's value, as with the domain. Values from the environment keep
    // their blanks, unlike the trimmed key in conversions().
    void firebaseEnvironmentReplacesFile()
    {
        qputenv("ZINTH_FIREBASE_API_KEY", "");
        qputenv("ZINTH_FIREBASE_PROJECT_ID", "  spaced  ");
        const LoadedConfig loaded = loadWith("[firebase]\napi_key=from-file\nauth_domain=d.example\n");
        QVERIFY(loaded.config.firebaseApiKey.isEmpty());
        QCOMPARE(loaded.config.firebaseAuthDomain, QStringLiteral("d.example"));
        QCOMPARE(loaded.config.firebaseProjectId, QStringLiteral("  spaced  "));
    }

    void validation_data()
    {
        QTest::addColumn<int>("secretLength");
        QTest::addColumn<qint64>("user");
        QTest::addColumn<qint64>("global");
        QTest::addColumn<double>("ratio");
        QTest::addColumn<QString>("message");
        // An empty message marks a row that must pass. This one sits on two limits at once: a
        // secret of exactly 32 characters and a global allowance equal to the user's.
        QTest::newRow("valid") << 32 << qint64(100) << qint64(100) << 0.5 << QString();
        QTest::newRow("short secret") << 31 << qint64(100) << qint64(100) << 0.5
                                      << "ZINTH_SESSION_SECRET must be at least 32 characters of entropy";
        QTest::newRow("zero user") << 40 << qint64(0) << qint64(100) << 0.5
                                   << "ZINTH_MONTHLY_USER_TOKENS must be positive";
        QTest::newRow("negative user") << 40 << qint64(-5) << qint64(100) << 0.5
                                       << "ZINTH_MONTHLY_USER_TOKENS must be positive";
        QTest::newRow("global below user") << 40 << qint64(100) << qint64(99) << 0.5
                                           << "ZINTH_GLOBAL_MONTHLY_TOKENS must be >= the per-user allowance";
        // Both ends of the range are excluded, so 0.0 and 1.0 are refused alike.
        QTest::newRow("ratio 0") << 40 << qint64(100) << qint64(100) << 0.0
                                 << "ZINTH_QUOTA_WARN_RATIO must be between 0 and 1";
        QTest::newRow("ratio 1") << 40 << qint64(100) << qint64(100) << 1.0
                                 << "ZINTH_QUOTA_WARN_RATIO must be between 0 and 1";
    }

    void validation()
    {
        QFETCH(int, secretLength);
        QFETCH(qint64, user);
        QFETCH(qint64, global);
        QFETCH(double, ratio);
        QFETCH(QString, message);
        Config config = validConfig();
        config.sessionSecret = QString(secretLength, QLatin1Char('k'));
        config.monthlyUserTokens = user;
        config.globalMonthlyTokens = global;
        config.warnRatio = ratio;
        const Result<void> result = config.validate();
        QCOMPARE(result.ok(), message.isEmpty());
        // A valid configuration has no error to read, so the error is looked at only in rows that
        // expect one.
        if (!message.isEmpty()) {
            QCOMPARE(result.error().code, QStringLiteral("config_invalid"));
            QCOMPARE(result.error().message, message);
            QVERIFY(result.error().details.isEmpty());
        }
    }
};

QTEST_GUILESS_MAIN(ConfigTest)
#include "tst_config.moc"
