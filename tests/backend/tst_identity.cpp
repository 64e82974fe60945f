// The identity building blocks on their own: the canonical e-mail form, the stored password forms, and the
// failure table behind login throttling, driven by a clock the test moves.
#include "util/Email.h"
#include "util/LoginThrottle.h"
#include "util/PasswordHash.h"

#include <QCryptographicHash>
#include <QtTest>

using namespace zinth;

namespace {

// toHex gives lower-case digits, so the result has the exact form of a stored old hash; the "old
// row, capitals" case depends on that.
QString sha256Hex(const QString &text)
{
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex());
}

} // namespace

// Qt Test runs the private slots in declaration order. A slot with a matching _data slot runs once
// per row of that table; the slots share no members, so each can be read and changed alone.
class IdentityTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void canonicalEmail_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("canonical"); // null: refused
        // A default-built QString is null, not merely empty. canonicalEmail() tells a refusal from
        // an expected address by isNull(), so an expected value must not be left null by accident.
        const QString refused;
        QTest::newRow("plain") << "a@x.test"
                               << "a@x.test";
        QTest::newRow("trimmed, lower-cased") << "  Ayşe.K@Example.COM \t"
                                              << "ayşe.k@example.com";
        // U+0130 lower-cases to two characters, i and the combining dot U+0307. The result
        // therefore differs from the address spelled with a plain i.
        QTest::newRow("capital dotted I stays apart")
            << QString::fromUtf16(u"\u0130@x.test") << QString::fromUtf16(u"i\u0307@x.test");
        QTest::newRow("long s stays itself")
            << QString::fromUtf16(u"admin@x.te\u017Ft") << QString::fromUtf16(u"admin@x.te\u017Ft");
        QTest::newRow("dotless i stays itself")
            << QString::fromUtf16(u"adm\u0131n@x.test") << QString::fromUtf16(u"adm\u0131n@x.test");
        QTest::newRow("full-width letters stay wide")
            << QString::fromUtf16(u"\uFF21dmin@x.test") << QString::fromUtf16(u"\uFF41dmin@x.test");
        QTest::newRow("Kelvin sign refused") << QString::fromUtf16(u"\u212Aing@x.test") << refused;
        QTest::newRow("Kelvin sign in the domain") << QString::fromUtf16(u"king@x.\u212Aom") << refused;
        QTest::newRow("Angstrom sign refused") << QString::fromUtf16(u"\u212Bsa@x.test") << refused;
        QTest::newRow("Ohm sign refused") << QString::fromUtf16(u"\u2126mega@x.test") << refused;
        // U+00C5 and the Angstrom sign look alike and both lower-case to U+00E5. The letter is
        // accepted and the sign is not, so the refusal must look at the input before lower-casing.
        QTest::newRow("ordinary a with ring kept")
            << QString::fromUtf16(u"\u00C5sa@x.test") << QString::fromUtf16(u"\u00E5sa@x.test");
        // More than one @ is allowed; everything before the last one counts as the local part.
        QTest::newRow("last @ splits") << "a@b@x.test"
                                       << "a@b@x.test";
        // 245 letters plus the 9 characters of "@x.test.c" make 254, the longest length accepted;
        // one more letter in the next row makes 255.
        QTest::newRow("254 characters") << QString(245, QLatin1Char('a')) + "@x.test.c"
                                        << QString(245, QLatin1Char('a')) + "@x.test.c";
        QTest::newRow("255 characters") << QString(246, QLatin1Char('a')) + "@x.test.c" << refused;
        // The raw input has 258 characters. It passes because the length is measured after
        // trimming.
        QTest::newRow("254 with blanks around")
            << "  " + QString(245, QLatin1Char('a')) + "@x.test.c  " << QString(245, QLatin1Char('a')) + "@x.test.c";
        // Blanks, tabs and line ends at the edges are trimmed, but a NUL is not whitespace and
        // must lead to a refusal. It is appended as a QChar because a plain char literal would be
        // read only up to the NUL.
        QTest::newRow("NUL at the end") << QStringLiteral("admin@x.test") + QChar(u'\0') << refused;
        QTest::newRow("NUL inside") << QStringLiteral("admin") + QChar(u'\0') + "@x.test" << refused;
        QTest::newRow("CR inside") << "admin\r@x.test" << refused;
        QTest::newRow("LF inside") << "admin@x\n.test" << refused;
        QTest::newRow("tab inside") << "ad\tmin@x.test" << refused;
        QTest::newRow("blank inside") << "ad min@x.test" << refused;
        QTest::newRow("no-break space inside") << QString::fromUtf16(u"ad\u00A0min@x.test") << refused;
        QTest::newRow("line separator inside") << QString::fromUtf16(u"ad\u2028min@x.test") << refused;
        QTest::newRow("escape character") << "ad\x1bmin@x.test" << refused;
        // U+0085 lies above the ASCII range, so a check for codes below 0x20 alone would let it
        // through.
        QTest::newRow("C1 control") << QString::fromUtf16(u"ad\u0085min@x.test") << refused;
        QTest::newRow("no @") << "admin.x.test" << refused;
        QTest::newRow("nothing before @") << "@x.test" << refused;
        QTest::newRow("nothing after @") << "admin@" << refused;
        QTest::newRow("only @") << "@" << refused;
        QTest::newRow("empty") << "" << refused;
        QTest::newRow("blank") << "   " << refused;
    }

    void canonicalEmail()
    {
        QFETCH(QString, input);
        QFETCH(QString, canonical);
        // The zinth:: prefix is required: inside the class the slot of the same name hides the
        // free function, in spite of the using directive above.
        const Result<QString> result = zinth::canonicalEmail(input);
        // A refused row ends here, before value() is read from a result that holds an error.
        if (canonical.isNull()) {
            QVERIFY(!result.ok());
            QCOMPARE(result.error().code, QStringLiteral("invalid_request"));
            QCOMPARE(result.error().message, QStringLiteral("Invalid email address"));
            return;
        }
        QVERIFY2(result.ok(), qPrintable(input));
        QCOMPARE(result.value(), canonical);
        // The canonical form is its own canonical form.
        QCOMPARE(zinth::canonicalEmail(result.value()).value(), canonical);
    }

    void canonicalEmailList()
    {
        QStringList refused;
        // The first two entries have the same canonical form and collapse into one. The kept
        // addresses stay in the order in which they first appear.
        QCOMPARE(zinth::canonicalEmailList({QStringLiteral(" Boss@X.test"), QStringLiteral("boss@x.test"),
                                               QStringLiteral("not an address"), QStringLiteral("b@y.test")},
                     &refused),
            (QStringList {QStringLiteral("boss@x.test"), QStringLiteral("b@y.test")}));
        // A refused entry is reported as it was written, so that it can be found again in the
        // settings.
        QCOMPARE(refused, QStringList {QStringLiteral("not an address")});
    }

    void passwordScheme_data()
    {
        QTest::addColumn<QString>("hash");
        QTest::addColumn<QString>("salt");
        QTest::addColumn<int>("scheme");
        const QString salt = QStringLiteral("00112233445566778899aabbccddeeff");
        const int argon = int(crypto::PasswordScheme::Argon2id);
        const int sha = int(crypto::PasswordScheme::SaltedSha256);
        const int unknown = int(crypto::PasswordScheme::Unknown);
        // Hashed once and then cut or altered for the rows below, so every variant differs from a
        // valid hash in a known place.
        const QString made = crypto::hashPassword(QStringLiteral("pw"));
        QTest::newRow("made now") << made << "" << argon;
        // The Argon2 string carries its own salt. A row with a second salt beside it matches
        // neither stored form.
        QTest::newRow("made now, with a salt") << made << salt << unknown;
        // The first 20 characters are "$argon2id$v=19$m=655": the right prefix, but the limits
        // break off inside the memory figure.
        QTest::newRow("made now, limits cut off") << made.left(20) << "" << unknown;
        // Replaces the character at index 30, the $ after "p=1", with a blank. The length stays
        // the same, so only a look at the structure can tell.
        QTest::newRow("made now, blank inside") << made.left(30) + " " + made.mid(31) << "" << unknown;
        QTest::newRow("argon2i") << "$argon2i$v=19$m=4096,t=3,p=1$c2FsdHNhbHQ$aGFzaA"
                                 << "" << unknown;
        // The old form hashes the salt's hex text followed by the password, not the bytes the salt
        // spells.
        QTest::newRow("old row") << sha256Hex(salt + "pw") << salt << sha;
        QTest::newRow("old row, capitals") << sha256Hex(salt + "pw").toUpper() << salt << unknown;
        // One digit short of the 32 that an old salt has; the hash itself is still well formed.
        QTest::newRow("old row, short salt") << sha256Hex(salt + "pw") << salt.left(31) << unknown;
        QTest::newRow("empty") << ""
                               << "" << unknown;
    }

    // Judged by form, without running the hash.
    void passwordScheme()
    {
        QFETCH(QString, hash);
        QFETCH(QString, salt);
        QFETCH(int, scheme);
        // Compared as int, the type of the column, so the enum needs no registration with Qt's
        // meta-type system.
        QCOMPARE(int(crypto::passwordScheme({hash, salt})), scheme);
    }

    void verifyPassword()
    {
        const QString made = crypto::hashPassword(QStringLiteral("doğru şifre"));
        // Pins the cost limits that new hashes are made with. Changing them in the code means
        // changing this prefix as well.
        QVERIFY(made.startsWith(QStringLiteral("$argon2id$v=19$m=65536,t=2,p=1$")));
        QVERIFY(made != crypto::hashPassword(QStringLiteral("doğru şifre"))); // a salt of its own each time
        const crypto::PasswordCheck right = crypto::verifyPassword({made, {}}, QStringLiteral("doğru şifre"));
        QVERIFY(right.matches);
        QVERIFY(!right.needsRehash);
        // Only the case of the last letter differs: passwords are not folded the way addresses
        // are.
        QVERIFY(!crypto::verifyPassword({made, {}}, QStringLiteral("doğru şifrE")).matches);
        // A NUL is part of the password, not its end.
        const QString withNul = QStringLiteral("a") + QChar(u'\0') + QStringLiteral("b");
        const QString nulHash = crypto::hashPassword(withNul);
        QVERIFY(crypto::verifyPassword({nulHash, {}}, withNul).matches);
        QVERIFY(!crypto::verifyPassword({nulHash, {}}, QStringLiteral("a")).matches);

        const QString salt = QStringLiteral("00112233445566778899aabbccddeeff");
        // An old row still matches, and needsRehash tells the caller to store the password in the
        // current form. That can be done only now, while the plain text is at hand.
        const crypto::PasswordCheck old
            = crypto::verifyPassword({sha256Hex(salt + "eski"), salt}, QStringLiteral("eski"));
        QVERIFY(old.matches);
        QVERIFY(old.needsRehash);
        QVERIFY(!crypto::verifyPassword({sha256Hex(salt + "eski"), salt}, QStringLiteral("eskı")).matches);
    }

    // Each row: the free failures, then a sequence of steps at seconds since the start. "F" a failure, "S" a
    // success, "?N" an attempt that must wait N seconds (0: allowed).
    void throttle_data()
    {
        QTest::addColumn<int>("freeFailures");
        QTest::addColumn<QStringList>("steps");
        // The waits are 1, 2, 4 and 8 seconds, and each failure comes just as the previous wait
        // ends. The fourth, at 7, holds until 15, so 5 seconds are left at 10.
        QTest::newRow("each failure doubles the wait")
            << 0 << QStringList {"0 F", "0 ?1", "1 F", "1 ?2", "3 F", "3 ?4", "7 F", "7 ?8", "10 ?5", "15 ?0"};
        // Nine failures give 2^8 = 256 seconds and ten give 512. The eleventh would give 1024 and
        // is cut to 900. Half a second left at 899.5 is reported as 1, since rounding down would
        // allow the attempt too early.
        QTest::newRow("the wait stops at 15 minutes") << 0
                                                      << QStringList {"0 F", "0 F", "0 F", "0 F", "0 F", "0 F", "0 F",
                                                             "0 F", "0 F", "0 ?256", "0 F", "0 ?512", "0 F", "0 ?900",
                                                             "0 F", "0 ?900", "899.5 ?1", "900 ?0"};
        QTest::newRow("a success clears the count")
            << 0 << QStringList {"0 F", "1 F", "3 F", "3 ?4", "7 S", "7 ?0", "7 F", "7 ?1"};
        // The third failure holds until 4, and 900 quiet seconds after that end at 904. The next
        // failure then counts as the first and costs 1 second.
        QTest::newRow("quiet for 15 minutes after the wait starts afresh")
            << 0 << QStringList {"0 F", "0 F", "0 F", "0 ?4", "904 ?0", "904 F", "904 ?1"};
        // At 903 the wait is over but the quiet time is one second short, so this is the fourth
        // failure and costs 8 seconds.
        QTest::newRow("not quiet long enough keeps counting")
            << 0 << QStringList {"0 F", "0 F", "0 F", "903 ?0", "903 F", "903 ?8"};
        // With three free failures the fourth is the first to cost anything, 1 second, and the
        // fifth costs 2.
        QTest::newRow("free failures cost nothing")
            << 3 << QStringList {"0 F", "0 F", "0 F", "0 ?0", "0 F", "0 ?1", "1 F", "1 ?2"};
    }

    void throttle()
    {
        QFETCH(int, freeFailures);
        QFETCH(QStringList, steps);
        qint64 now = 0;
        LoginThrottle::Policy policy;
        policy.freeFailures = freeFailures;
        // The clock reads now by reference, so assigning to it moves the throttle's time. It is
        // declared before the throttle and so outlives it.
        LoginThrottle throttle(policy, [&now] { return now; });
        const QString key = QStringLiteral("a@x.test");
        for (const QString &step : steps) {
            const QStringList parts = step.split(QLatin1Char(' '));
            // Steps are in seconds and the clock is in milliseconds: "899.5" becomes 899500.
            now = qint64(parts.at(0).toDouble() * 1000);
            const QString action = parts.at(1);
            if (action == QLatin1String("F")) {
                throttle.recordFailure(key);
            } else if (action == QLatin1String("S")) {
                throttle.recordSuccess(key);
            } else {
                QVERIFY2(throttle.retryAfterSeconds(key) == action.mid(1).toLongLong(), qPrintable(step));
                // Other keys are never affected.
                QCOMPARE(throttle.retryAfterSeconds(QStringLiteral("b@x.test")), 0);
            }
        }
    }

    void throttleKeepsAtMostTenThousand()
    {
        // The clock stands still, so no entry can lapse with time; whatever disappears was pushed
        // out by the capacity.
        qint64 now = 0;
        LoginThrottle throttle({}, [&now] { return now; });
        throttle.recordFailure(QStringLiteral("first@x.test"));
        throttle.recordFailure(QStringLiteral("second@x.test"));
        // Together with the two addresses above this fills the table exactly, with nothing pushed
        // out yet.
        for (int i = 0; i < LoginThrottle::kCapacity - 2; ++i)
            throttle.recordFailure(QString::number(i));
        QCOMPARE(throttle.size(), LoginThrottle::kCapacity);
        // Under the default policy a single failure already costs a wait, so a value above 0 shows
        // that the entry is still there.
        QVERIFY(throttle.retryAfterSeconds(QStringLiteral("first@x.test")) > 0);
        // Touching the first again makes the second the oldest, which the next address pushes out.
        throttle.recordFailure(QStringLiteral("first@x.test"));
        throttle.recordFailure(QStringLiteral("one more"));
        QCOMPARE(throttle.size(), LoginThrottle::kCapacity);
        QVERIFY(throttle.retryAfterSeconds(QStringLiteral("first@x.test")) > 0);
        // No wait means the entry is gone, as the clock has not moved. The price of the limit is
        // that a forgotten address starts from nothing.
        QCOMPARE(throttle.retryAfterSeconds(QStringLiteral("second@x.test")), 0);
    }
};

QTEST_GUILESS_MAIN(IdentityTest)
#include "tst_identity.moc"
