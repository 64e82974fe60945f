// The structured log: line form, key order, reserved keys, threshold and credential redaction.
#include "Log.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryFile>
#include <QtTest>

#include <cstdio>
#include <unistd.h>

using namespace zinth;

namespace {

// Runs `write` with standard error sent to a temporary file and returns what it wrote.
QByteArray captureStderr(const std::function<void()> &write)
{
    // A temporary file that cannot be opened gives an empty result, and `write` is then not run.
    QTemporaryFile file;
    if (!file.open())
        return {};
    // Pushes out what stdio still holds for standard error, so that earlier output does not land
    // in the file.
    std::fflush(stderr);
    // Keeps a second descriptor to the real standard error, the one way back after dup2 replaces
    // it. Swapping the descriptor catches output written through stdio as well as directly to it.
    const int saved = dup(STDERR_FILENO);
    dup2(file.handle(), STDERR_FILENO);
    // Must not throw, because the lines that restore standard error would then be skipped.
    write();
    // Has to come before the restore, or text still buffered would go to the real standard error
    // and be missing from the result.
    std::fflush(stderr);
    dup2(saved, STDERR_FILENO);
    // Without this each call would leave one more descriptor open.
    close(saved);
    // Duplicated descriptors share one file offset, which now stands after the written text, so
    // reading has to start over from the beginning.
    file.seek(0);
    return file.readAll();
}

} // namespace

class LogTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void lineIsCompactSortedJsonWithReservedKeys()
    {
        const QByteArray out = captureStderr([] {
            // Passes a field named like the reserved "msg" key; the reserved value "hello" has to
            // win over it.
            log::write(log::Level::warn, QStringLiteral("chat"), QStringLiteral("hello"),
                {{QStringLiteral("zeta"), 1}, {QStringLiteral("alpha"), QStringLiteral("x")},
                    {QStringLiteral("msg"), QStringLiteral("overwritten")}});
        });
        QVERIFY(out.endsWith('\n'));
        QCOMPARE(out.count('\n'), 1);
        const QByteArray line = out.chopped(1);
        // Holds because the values were chosen without spaces, so a space could come only from
        // formatting that is not compact.
        QVERIFY(!line.contains(' '));
        const QJsonObject json = QJsonDocument::fromJson(line).object();
        QCOMPARE(json.value("level").toString(), QStringLiteral("warn"));
        QCOMPARE(json.value("cat").toString(), QStringLiteral("chat"));
        QCOMPARE(json.value("msg").toString(), QStringLiteral("hello"));
        // An ISO form with milliseconds and Z has 10 + 1 + 12 + 1 = 24 characters.
        QCOMPARE(json.value("ts").toString().size(), 24);
        QVERIFY(json.value("ts").toString().endsWith('Z'));
        // Keys in ascending order, field keys among the reserved ones.
        QVERIFY(line.startsWith("{\"alpha\":\"x\",\"cat\":\"chat\",\"level\":\"warn\",\"msg\":\"hello\",\"ts\":"));
        QVERIFY(line.endsWith(",\"zeta\":1}"));
    }

    void levelNames_data()
    {
        // The level is a plain int so that a row can hold a value with no enumerator. The rows
        // also pin the numbers behind the names.
        QTest::addColumn<int>("level");
        QTest::addColumn<QString>("name");
        QTest::newRow("info") << 1 << "info";
        QTest::newRow("warn") << 2 << "warn";
        QTest::newRow("error") << 3 << "error";
        // A number outside the enum must still give a line, labelled "info".
        QTest::newRow("out of range") << 7 << "info";
    }

    void levelNames()
    {
        QFETCH(int, level);
        QFETCH(QString, name);
        const QByteArray out
            = captureStderr([&] { log::write(log::Level(level), QStringLiteral("db"), QStringLiteral("m")); });
        QCOMPARE(QJsonDocument::fromJson(out.trimmed()).object().value("level").toString(), name);
    }

    void debugWritesNothing()
    {
        // The field is there to show that a debug call with data is dropped whole, not written in
        // part.
        const QByteArray out = captureStderr([] {
            log::write(log::Level::debug, QStringLiteral("db"), QStringLiteral("quiet"),
                {{QStringLiteral("password"), QStringLiteral("x")}});
        });
        QVERIFY(out.isEmpty());
    }

    void redaction_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("redacted");
        // These must match whatever their case, with a hyphen or an underscore between the words,
        // and for some names with no separator.
        for (const char *key : {"password", "Authorization", "API-KEY", "api_key", "apikey", "access_token",
                 "Refresh-Token", "id_token", "idtoken", "session_token", "secret", "client_secret", "passwd", "cookie",
                 "SET-COOKIE", "CODE", "code_verifier"})
            QTest::newRow(key) << QString::fromLatin1(key) << true;
        // The match is on the whole key: "user_password" contains a credential name and "codes"
        // begins with one, yet both keep their values. A doubled underscore is not folded into
        // one, and "token" alone is no credential key.
        for (const char *key : {"user_password", "codes", "token", "name", "api__key", "secrets", "email"})
            QTest::newRow(key) << QString::fromLatin1(key) << false;
    }

    void redaction()
    {
        QFETCH(QString, key);
        QFETCH(bool, redacted);
        const QJsonObject out = log::redact({{key, QStringLiteral("value")}});
        QCOMPARE(out.value(key).toString(), redacted ? QStringLiteral("[redacted]") : QStringLiteral("value"));
    }

    void redactionReachesEveryDepth()
    {
        // Puts credential keys in an object, in an object inside an array and in an array inside
        // an array, with ordinary values beside them that must come through unchanged.
        const QJsonObject fields {
            {QStringLiteral("password"), QStringLiteral("p")},
            {QStringLiteral("name"), QStringLiteral("Ada")},
            {QStringLiteral("nested"),
                QJsonObject {{QStringLiteral("Api-Key"), QStringLiteral("k")}, {QStringLiteral("keep"), 5}}},
            {QStringLiteral("list"),
                QJsonArray {QJsonObject {{QStringLiteral("id_token"), QStringLiteral("t")},
                                {QStringLiteral("token"), QStringLiteral("plain")}},
                    QStringLiteral("password"), QJsonArray {QJsonObject {{QStringLiteral("secret"), 1}}}}},
            {QStringLiteral("cookie"), QJsonObject {{QStringLiteral("inner"), 1}}},
        };
        const QJsonObject out = log::redact(fields);
        QCOMPARE(out.value("password").toString(), QStringLiteral("[redacted]"));
        QCOMPARE(out.value("name").toString(), QStringLiteral("Ada"));
        QCOMPARE(out.value("nested").toObject().value("Api-Key").toString(), QStringLiteral("[redacted]"));
        QCOMPARE(out.value("nested").toObject().value("keep").toInt(), 5);
        const QJsonArray list = out.value("list").toArray();
        QCOMPARE(list.at(0).toObject().value("id_token").toString(), QStringLiteral("[redacted]"));
        QCOMPARE(list.at(0).toObject().value("token").toString(), QStringLiteral("plain"));
        // A string element equal to a credential name is a value and not a key, so it stays.
        QCOMPARE(list.at(1).toString(), QStringLiteral("password"));
        // The value was the number 1; redaction puts the marker string in place of a value of
        // another type too.
        QCOMPARE(list.at(2).toArray().at(0).toObject().value("secret").toString(), QStringLiteral("[redacted]"));
        // A credential key drops an object value whole.
        QCOMPARE(out.value("cookie").toString(), QStringLiteral("[redacted]"));
    }

    void writtenLineIsRedacted()
    {
        // Checks that write() applies the redaction itself, so callers may pass fields as they
        // are. The raw bytes are searched, which would reveal the value anywhere in the line.
        const QByteArray out = captureStderr([] {
            log::write(log::Level::error, QStringLiteral("auth"), QStringLiteral("m"),
                {{QStringLiteral("client_secret"), QStringLiteral("s3cr3t-value")}});
        });
        QVERIFY(!out.contains("s3cr3t-value"));
        QVERIFY(out.contains("\"client_secret\":\"[redacted]\""));
    }
};

QTEST_GUILESS_MAIN(LogTest)
#include "tst_log.moc"
