// Checks timestamp texts, month keys, duration and reset texts, period ends and the identifier forms.
#include "util/Ids.h"
#include "util/Time.h"

#include <QLocale>
#include <QRegularExpression>
#include <QSet>
#include <QTimeZone>
#include <QtTest>

#include <limits>
#include <time.h>

using namespace zinth;

namespace {

// 30 * 24 * 3600 * 1000. The product is above 2147483647, the largest signed 32-bit value, so it
// has to stay a 64-bit constant.
constexpr qint64 kThirtyDaysMs = 2592000000LL;

QDateTime utc(int year, int month, int day, int hour = 0, int minute = 0, int second = 0, int ms = 0)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second, ms), QTimeZone::UTC);
}

// A positive offset means ahead of UTC: 01:00 with 3 * 3600 is 22:00 UTC on the day before.
QDateTime withOffset(int year, int month, int day, int hour, int minute, int offsetSeconds)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute), QTimeZone::fromSecondsAheadOfUtc(offsetSeconds));
}

} // namespace

class TestTime : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Runs once, before any other slot. If it fails, Qt Test skips the remaining functions, so the
    // local-time rows never run in an unexpected zone.
    void initTestCase();

    void isoForm_data();
    void isoForm();
    void isoNowUtcForm();
    void isoTextOrderIsTimeOrder_data();
    void isoTextOrderIsTimeOrder();
    void parseIso_data();
    void parseIso();
    void monthKey_data();
    void monthKey();
    void formatDuration_data();
    void formatDuration();
    void resetDescription_data();
    void resetDescription();
    void monthResetAt_data();
    void monthResetAt();
    void monthResetAtFallback_data();
    void monthResetAtFallback();

    void uuidV4Form();
    void uuidV4VersionAndVariantBits();
    void shortId_data();
    void shortId();
};

void TestTime::initTestCase()
{
    // A fixed local zone (5:30 ahead of UTC, no daylight saving) and locale make local-time texts predictable.
    qputenv("TZ", "XYZ-05:30");
    // Makes the C library read TZ again. Without it, a zone that was already loaded could stay in
    // use.
    tzset();
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    // Checks that the zone really took effect, 19800 seconds, because the expected texts of the
    // local-time rows are worked out from it.
    QCOMPARE(utc(2025, 1, 1).toLocalTime().offsetFromUtc(), 5 * 3600 + 30 * 60);
}

void TestTime::isoForm_data()
{
    QTest::addColumn<QDateTime>("instant");
    QTest::addColumn<QString>("text");

    QTest::newRow("utc with milliseconds") << utc(2025, 3, 1, 12, 34, 56, 789) << "2025-03-01T12:34:56.789Z";
    QTest::newRow("zero milliseconds kept") << utc(2025, 3, 1, 12, 34, 56) << "2025-03-01T12:34:56.000Z";
    // The conversion crosses a month end: 01:02 minus 3 hours is 22:02 on February 28, as 2025 is
    // not a leap year.
    QTest::newRow("ahead of utc, previous day") << withOffset(2025, 3, 1, 1, 2, 3 * 3600) << "2025-02-28T22:02:00.000Z";
    QTest::newRow("behind utc, next year") << withOffset(2025, 12, 31, 20, 0, -5 * 3600) << "2026-01-01T01:00:00.000Z";
    // Relies on the zone set in initTestCase(): 12:00 minus 5:30 gives 06:30 UTC.
    QTest::newRow("local time") << QDateTime(QDate(2025, 6, 1), QTime(12, 0), QTimeZone::LocalTime)
                                << "2025-06-01T06:30:00.000Z";
    // A year below 1000 must be padded to four digits, or the text would be shorter and would sort
    // wrongly against later years.
    QTest::newRow("early year padded") << utc(999, 1, 2, 3, 4, 5, 6) << "0999-01-02T03:04:05.006Z";
}

void TestTime::isoForm()
{
    QFETCH(QDateTime, instant);
    QFETCH(QString, text);

    const QString written = timeutil::iso(instant);
    QCOMPARE(written, text);
    // Ten characters of date, the T, twelve of time with milliseconds and the Z. This fixed width
    // is what lets timestamps be compared as plain text.
    QCOMPARE(written.size(), 24);
}

void TestTime::isoNowUtcForm()
{
    static const QRegularExpression form(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}\\.\\d{3}Z$"));
    const QString first = timeutil::isoNowUtc();
    const QString second = timeutil::isoNowUtc();
    QVERIFY2(form.match(first).hasMatch(), qPrintable(first));
    QVERIFY2(form.match(second).hasMatch(), qPrintable(second));
    // Equality is allowed because both calls may fall within the same millisecond.
    QVERIFY(first <= second);
    QVERIFY(timeutil::parseIso(first).isValid());
}

void TestTime::isoTextOrderIsTimeOrder_data()
{
    QTest::addColumn<QDateTime>("earlier");

    QTest::newRow("within a second") << utc(2025, 3, 1, 12, 0, 0, 5);
    // One millisecond later the seconds go from 09.999 to 10.000. Without the leading zero, "9"
    // would sort after "10".
    QTest::newRow("across a second") << utc(2025, 3, 1, 12, 0, 9, 999);
    QTest::newRow("across a day") << utc(2025, 2, 28, 23, 59, 59, 999);
    QTest::newRow("across a year") << utc(2025, 12, 31, 23, 59, 59, 999);
    QTest::newRow("from another zone") << withOffset(2025, 3, 1, 9, 0, 9 * 3600);
}

void TestTime::isoTextOrderIsTimeOrder()
{
    QFETCH(QDateTime, earlier);

    const QString a = timeutil::iso(earlier);
    // One millisecond is the smallest step the text can show, so the strict comparison below
    // covers the closest pair of instants that must still differ.
    const QString b = timeutil::iso(earlier.addMSecs(1));
    QVERIFY2(a < b, qPrintable(a + QStringLiteral(" vs ") + b));
    QVERIFY(b.endsWith(QLatin1Char('Z')));
}

void TestTime::parseIso_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("utcText");

    QTest::newRow("own form") << "2025-03-01T12:34:56.789Z" << true << "2025-03-01T12:34:56.789Z";
    QTest::newRow("without milliseconds") << "2025-03-01T12:34:56Z" << true << "2025-03-01T12:34:56.000Z";
    QTest::newRow("positive offset") << "2025-03-01T12:34:56+02:00" << true << "2025-03-01T10:34:56.000Z";
    QTest::newRow("negative offset, next day") << "2025-03-01T22:00:00.250-03:00" << true << "2025-03-02T01:00:00.250Z";
    // Read in the zone set by initTestCase(), so 12:00 local becomes 06:30 UTC.
    QTest::newRow("no zone is local time") << "2025-03-01T12:00:00" << true << "2025-03-01T06:30:00.000Z";
    QTest::newRow("empty") << "" << false << "";
    QTest::newRow("garbage") << "not a date" << false << "";
    // A well-formed text with an impossible month or hour is refused and not carried over into the
    // next year or day.
    QTest::newRow("month 13") << "2025-13-01T00:00:00Z" << false << "";
    QTest::newRow("hour 25") << "2025-03-01T25:00:00Z" << false << "";
}

void TestTime::parseIso()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QFETCH(QString, utcText);

    const QDateTime parsed = timeutil::parseIso(text);
    QCOMPARE(parsed.isValid(), valid);
    if (!valid)
        return;
    // The result must be converted to UTC and not just keep the offset of the text: "+02:00" would
    // otherwise leave 7200 here.
    QCOMPARE(parsed.offsetFromUtc(), 0);
    QCOMPARE(parsed.timeSpec(), Qt::UTC);
    QCOMPARE(timeutil::iso(parsed), utcText);
}

void TestTime::monthKey_data()
{
    QTest::addColumn<QDateTime>("instant");
    QTest::addColumn<QString>("key");

    QTest::newRow("middle of month") << utc(2025, 3, 15, 12) << "2025-03";
    QTest::newRow("last millisecond") << utc(2025, 3, 31, 23, 59, 59, 999) << "2025-03";
    QTest::newRow("first instant") << utc(2025, 4, 1) << "2025-04";
    // The key follows the UTC month and not the month of the value's own zone: 01:00 on March 1 at
    // +3 hours is 22:00 on February 28.
    QTest::newRow("ahead of utc falls in previous month") << withOffset(2025, 3, 1, 1, 0, 3 * 3600) << "2025-02";
    QTest::newRow("behind utc falls in next year") << withOffset(2025, 12, 31, 22, 0, -4 * 3600) << "2026-01";
    // 03:00 minus 5:30 is 21:30 UTC on June 30, so the key is June although the local calendar
    // already shows July.
    QTest::newRow("local time after midnight is still previous utc month")
        << QDateTime(QDate(2025, 7, 1), QTime(3, 0), QTimeZone::LocalTime) << "2025-06";
}

void TestTime::monthKey()
{
    QFETCH(QDateTime, instant);
    QFETCH(QString, key);

    QCOMPARE(timeutil::monthKey(instant), key);
}

// At most the two largest units are shown and the rest is cut off, not rounded. Zero and below
// read "now", while 1 to 59 seconds read "0m".
void TestTime::formatDuration_data()
{
    QTest::addColumn<qint64>("seconds");
    QTest::addColumn<QString>("text");

    QTest::newRow("zero") << qint64(0) << "now";
    QTest::newRow("negative") << qint64(-1) << "now";
    // The smallest 64-bit value has no positive counterpart, so this row would catch code that
    // negates the number before testing its sign.
    QTest::newRow("very negative") << std::numeric_limits<qint64>::min() << "now";
    QTest::newRow("one second") << qint64(1) << "0m";
    QTest::newRow("59 seconds") << qint64(59) << "0m";
    QTest::newRow("one minute") << qint64(60) << "1m";
    QTest::newRow("just under an hour") << qint64(3599) << "59m";
    QTest::newRow("one hour") << qint64(3600) << "1h 0m";
    QTest::newRow("an hour, two minutes, five seconds") << qint64(3725) << "1h 2m";
    QTest::newRow("just under a day") << qint64(86399) << "23h 59m";
    QTest::newRow("one day") << qint64(86400) << "1d 0h";
    QTest::newRow("a day, an hour, a minute, a second") << qint64(90061) << "1d 1h";
    // 3599 seconds on top of 40 days and 23 hours are 59 minutes and 59 seconds. They are dropped,
    // and days aren't turned into a larger unit.
    QTest::newRow("forty days") << qint64(40 * 86400 + 23 * 3600 + 3599) << "40d 23h";
}

void TestTime::formatDuration()
{
    QFETCH(qint64, seconds);
    QFETCH(QString, text);

    QCOMPARE(timeutil::formatDuration(seconds), text);
}

// The expected texts are UTC plus 5:30 with English month names, so they hold only with the zone
// and locale from initTestCase(). For example, 20:00 on March 1 becomes 01:30 on March 2, with the
// day not padded.
void TestTime::resetDescription_data()
{
    QTest::addColumn<QDateTime>("instant");
    QTest::addColumn<QString>("text");

    QTest::newRow("single-digit day, morning") << utc(2025, 3, 1, 20) << "Mar 2, 2025 01:30 (local)";
    QTest::newRow("two-digit day, evening") << utc(2025, 4, 15, 18, 15) << "Apr 15, 2025 23:45 (local)";
    QTest::newRow("local new year") << utc(2025, 12, 31, 20) << "Jan 1, 2026 01:30 (local)";
    QTest::newRow("from another zone") << withOffset(2025, 8, 10, 9, 0, 2 * 3600) << "Aug 10, 2025 12:30 (local)";
}

void TestTime::resetDescription()
{
    QFETCH(QDateTime, instant);
    QFETCH(QString, text);

    QCOMPARE(timeutil::resetDescription(instant), text);
}

// A month resets at the first instant of the next one in UTC, and the month may be written with a
// single digit.
void TestTime::monthResetAt_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("reset");

    QTest::newRow("march") << "2025-03"
                           << "2025-04-01T00:00:00.000Z";
    QTest::newRow("january") << "2025-01"
                             << "2025-02-01T00:00:00.000Z";
    QTest::newRow("december rolls into next year") << "2025-12"
                                                   << "2026-01-01T00:00:00.000Z";
    QTest::newRow("month without leading zero") << "2024-2"
                                                << "2024-03-01T00:00:00.000Z";
}

void TestTime::monthResetAt()
{
    QFETCH(QString, key);
    QFETCH(QString, reset);

    const QDateTime at = timeutil::monthResetAt(key);
    QCOMPARE(at.offsetFromUtc(), 0);
    QCOMPARE(timeutil::iso(at), reset);
}

// Keys that don't give exactly a year and a month in range. The result is then 30 days from now,
// so callers still get a valid time.
void TestTime::monthResetAtFallback_data()
{
    QTest::addColumn<QString>("key");

    QTest::newRow("empty") << "";
    QTest::newRow("year alone") << "2025";
    QTest::newRow("month 13") << "2025-13";
    QTest::newRow("month 0") << "2025-00";
    QTest::newRow("year 0") << "0000-05";
    // A full date is refused as a whole and not read as its month, which would have given April 1.
    QTest::newRow("three parts") << "2025-03-01";
    QTest::newRow("empty month") << "2025-";
    QTest::newRow("not numbers") << "abcd-ef";
    QTest::newRow("year beyond 32 bits") << "99999999999-01";
}

void TestTime::monthResetAtFallback()
{
    QFETCH(QString, key);

    // The fallback depends on the clock at the time of the call, so the clock is read on both
    // sides and the result must lie between the two readings plus 30 days. This needs no guess at
    // how long the call takes.
    const QDateTime before = QDateTime::currentDateTimeUtc();
    const QDateTime at = timeutil::monthResetAt(key);
    const QDateTime after = QDateTime::currentDateTimeUtc();
    QVERIFY(at.isValid());
    QVERIFY2(at >= before.addMSecs(kThirtyDaysMs), qPrintable(timeutil::iso(at)));
    QVERIFY2(at <= after.addMSecs(kThirtyDaysMs), qPrintable(timeutil::iso(at)));
}

void TestTime::uuidV4Form()
{
    // The third group starts with the version digit 4 and the fourth with 8, 9, a or b, whose top
    // two bits are the variant 10. Only lower-case hex digits are accepted.
    static const QRegularExpression form(
        QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"));
    QSet<QString> seen;
    for (int i = 0; i < 1000; ++i) {
        const QString id = ids::uuidV4();
        QCOMPARE(id.size(), 36);
        for (int dash : {8, 13, 18, 23})
            QCOMPARE(id.at(dash), QLatin1Char('-'));
        QCOMPARE(id.at(14), QLatin1Char('4'));
        QVERIFY2(form.match(id).hasMatch(), qPrintable(id));
        seen.insert(id);
    }
    // A set drops duplicates, so 1000 entries mean that no id was produced twice.
    QCOMPARE(seen.size(), 1000);
}

void TestTime::uuidV4VersionAndVariantBits()
{
    // The fixed bits must be forced without wiping the random ones next to them: across 2000 ids every
    // variant digit and every value of the free nibbles shows up.
    QSet<QChar> variantDigits;
    QSet<QChar> afterVersion;
    QSet<QChar> firstDigits;
    for (int i = 0; i < 2000; ++i) {
        const QString id = ids::uuidV4();
        // Index 19 is the variant digit, index 15 the digit right after the version and index 0
        // the very first one. With 2000 random ids, the chance that a given value of a free digit
        // never appears is (15/16)^2000, about 1 in 10^56, so the test won't fail by bad luck.
        variantDigits.insert(id.at(19));
        afterVersion.insert(id.at(15));
        firstDigits.insert(id.at(0));
    }
    QCOMPARE(variantDigits, (QSet<QChar> {u'8', u'9', u'a', u'b'}));
    QCOMPARE(afterVersion.size(), 16);
    QCOMPARE(firstDigits.size(), 16);
}

// Lengths of zero or less give an empty id. Seven is odd, so it doesn't fill whole bytes of two
// hex digits, and 33 is one more than the 32 hex digits of a UUID.
void TestTime::shortId_data()
{
    QTest::addColumn<int>("length");
    QTest::addColumn<int>("expected");

    QTest::newRow("negative") << -4 << 0;
    QTest::newRow("zero") << 0 << 0;
    QTest::newRow("one") << 1 << 1;
    QTest::newRow("seven") << 7 << 7;
    QTest::newRow("eight") << 8 << 8;
    QTest::newRow("thirty-three") << 33 << 33;
}

void TestTime::shortId()
{
    QFETCH(int, length);
    QFETCH(int, expected);

    // The star also accepts an empty text, which the rows with length 0 and -4 need.
    static const QRegularExpression hex(QStringLiteral("^[0-9a-f]*$"));
    const QString id = ids::shortId(length);
    QCOMPARE(id.size(), expected);
    QVERIFY2(hex.match(id).hasMatch(), qPrintable(id));
}

QTEST_GUILESS_MAIN(TestTime)
#include "tst_time.moc"
