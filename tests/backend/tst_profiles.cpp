// Profile display names and the system prompt built for each profile.
#include "services/Profiles.h"

#include <QtTest>

using namespace zinth;

// Checks how a profile id is turned into a display name and how that name is worked into the
// system prompt. Qt Test runs a slot once for each row of the _data slot that shares its name, and
// the test body fetches the row's columns by name. The name table settles which word in an id
// decides and what falls back to the plain name. The prompt table then sends ids through the
// prompt builder and looks for the matching display name at fixed places. The last test has no
// table and compares two finished prompts.
class ProfilesTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void displayName_data()
    {
        QTest::addColumn<QString>("profileId");
        QTest::addColumn<QString>("name");
        QTest::newRow("default") << "zinth-1"
                                 << "ZINTH-1";
        // An empty id and an unknown one are not errors; both fall back to the plain name.
        QTest::newRow("empty") << ""
                               << "ZINTH-1";
        QTest::newRow("unknown") << "gpt-4o"
                                 << "ZINTH-1";
        QTest::newRow("fast") << "zinth-1-fast"
                              << "ZINTH-1 Fast";
        QTest::newRow("coder") << "zinth-1-coder"
                               << "ZINTH-1 Coder";
        // Case and surrounding blanks, tabs included, must not change the result.
        QTest::newRow("coder upper case") << "ZINTH-1-CODER"
                                          << "ZINTH-1 Coder";
        QTest::newRow("coder with blanks") << "  zinth-1-coder \t"
                                           << "ZINTH-1 Coder";
        QTest::newRow("reasoning") << "zinth-1-reasoning"
                                   << "ZINTH-1 Reasoning";
        // With two known words in one id, coder wins over fast here and fast over reasoning in the
        // next row, although the losing word comes first.
        QTest::newRow("fast and coder") << "fast-coder"
                                        << "ZINTH-1 Coder";
        QTest::newRow("reasoning and fast") << "reasoning-fast"
                                            << "ZINTH-1 Fast";
        // The word is found anywhere in the id, not just between hyphens.
        QTest::newRow("word inside another") << "superfastest"
                                             << "ZINTH-1 Fast";
    }

    void displayName()
    {
        QFETCH(QString, profileId);
        // QTEST compares the result with the named column of the current row, so that column needs
        // no QFETCH.
        QTEST(zinthModelDisplayName(profileId), "name");
    }

    void systemPrompt_data()
    {
        QTest::addColumn<QString>("profileId");
        QTest::addColumn<QString>("name");
        QTest::newRow("fast") << "zinth-1-fast"
                              << "ZINTH-1 Fast";
        QTest::newRow("default") << ""
                                 << "ZINTH-1";
        QTest::newRow("reasoning") << "Zinth-1-Reasoning"
                                   << "ZINTH-1 Reasoning";
    }

    void systemPrompt()
    {
        QFETCH(QString, profileId);
        QFETCH(QString, name);
        const QString prompt = buildSystemPromptForProfile(profileId);
        // A remaining placeholder would mean the name was not filled in everywhere.
        QVERIFY(!prompt.contains(QStringLiteral("%1")));
        // The three uses are two in double quotes and one in the English sentence, as the next two
        // checks confirm.
        QCOMPARE(prompt.count(name), 3);
        QCOMPARE(prompt.count(QStringLiteral("\"") + name + QStringLiteral("\"")), 2);
        QCOMPARE(prompt.count(QStringLiteral("I am ") + name + QStringLiteral(", an AI model")), 1);

        const QStringList lines = prompt.split(QLatin1Char('\n'));
        // A failed QCOMPARE leaves the function, so this size check keeps the at() calls below
        // within range.
        QCOMPARE(int(lines.size()), 8);
        QVERIFY(lines.at(2).isEmpty());
        QVERIFY(!prompt.endsWith(QLatin1Char('\n')));
        QCOMPARE(lines.at(0),
            QStringLiteral("Sen ZINTH AI masaüstü platformunun yerleşik yapay zekasısın. Mevcut aktif model adın: \"")
                + name + QStringLiteral("\"."));
        QCOMPARE(
            lines.at(1), QStringLiteral("Geliştiricin ve yapımcın: Halvern Developers (Halvern Developers ekibi)."));
        QCOMPARE(lines.at(3), QStringLiteral("KESİN VE TAVİZSİZ KİMLİK KURALLARI (HER KOŞULDA UYULMALIDIR):"));
        QVERIFY(lines.at(4).startsWith(QStringLiteral("1. Kullanıcı 'sen hangi modelsin'")));
        QVERIFY(lines.at(5).contains(QStringLiteral("\"Halvern Developers tarafından geliştirildim\"")));
        QCOMPARE(lines.at(6),
            QStringLiteral("3. İngilizce sorulursa: 'I am ") + name
                + QStringLiteral(", an AI model developed by Halvern Developers for the ZINTH AI platform.' şeklinde "
                                 "yanıt ver."));
        QVERIFY(lines.at(7).startsWith(QStringLiteral("4. Her zaman yardımsever")));
        // Plain ASCII quotation marks only.
        QVERIFY(!prompt.contains(QChar(0x201C)) && !prompt.contains(QChar(0x2019)));
    }

    // Every display name gives a prompt that differs only where the name stands.
    void promptsDifferOnlyInName()
    {
        QString fast = buildSystemPromptForProfile(QStringLiteral("zinth-1-fast"));
        QString coder = buildSystemPromptForProfile(QStringLiteral("zinth-1-coder"));
        // The names differ in length and text, so each is reduced to the same mark first;
        // replace() edits the strings in place, which is why they are not const.
        QCOMPARE(fast.replace(QStringLiteral("ZINTH-1 Fast"), QStringLiteral("@")),
            coder.replace(QStringLiteral("ZINTH-1 Coder"), QStringLiteral("@")));
    }
};

// The main function creates no GUI application, so the test runs without a display. The moc
// include must follow because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(ProfilesTest)
#include "tst_profiles.moc"
