// Token estimates, quota classification, the snapshot's JSON form and the reservation arithmetic.
#include "util/Quota.h"
#include "util/Time.h"
#include "util/Tokens.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTest>
#include <QTimeZone>

#include <limits>

using namespace zinth;

namespace {

// Pins down the token arithmetic from estimate to refusal. Text, messages and tools are turned
// into estimated counts, and reported usage is bounded or replaced by such estimates before it is
// booked. Snapshots made by this helper then carry a user's standing and the whole installation's
// standing into the status, JSON, reservation, allowance and message checks. The global arguments
// default to nothing used out of one million, so a row that leaves them out tests the user's own
// numbers. The tables sit mostly on boundaries, where a changed comparison or rounding shows at
// once.
QuotaSnapshot makeSnapshot(qint64 used, qint64 reserved, qint64 limit, qint64 globalUsed = 0, qint64 globalReserved = 0,
    qint64 globalLimit = 1000000)
{
    QuotaSnapshot snapshot;
    snapshot.period = QStringLiteral("2025-03");
    snapshot.used = used;
    snapshot.reserved = reserved;
    snapshot.limit = limit;
    snapshot.globalUsed = globalUsed;
    snapshot.globalReserved = globalReserved;
    snapshot.globalLimit = globalLimit;
    // The reset is midnight UTC on the first day after the period, so period and reset time belong
    // together; the JSON test relies on both values.
    snapshot.resetAt = QDateTime(QDate(2025, 4, 1), QTime(0, 0), QTimeZone::UTC);
    return snapshot;
}

// Builds a JSON object from key and value pairs; if a key is given twice, the later value replaces
// the earlier one.
QJsonObject object(std::initializer_list<QPair<QString, QJsonValue>> members)
{
    QJsonObject result;
    for (const auto &member : members)
        result.insert(member.first, member.second);
    return result;
}

} // namespace

// Qt Test finds the slots through the meta-object and pairs each test with its table by the _data
// suffix, so a test and its table must be renamed together.
class QuotaTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void estimateTokens_data();
    void estimateTokens();
    void estimateTokensForMessages_data();
    void estimateTokensForMessages();
    void estimateTokensForTools_data();
    void estimateTokensForTools();
    void bookedTokens_data();
    void bookedTokens();
    void status_data();
    void status();
    void statusNames();
    void snapshotJson_data();
    void snapshotJson();
    void snapshotJsonKeysAndReset();
    void minimumReservation_data();
    void minimumReservation();
    void clampReservation_data();
    void clampReservation();
    void answerAllowance_data();
    void answerAllowance();
    void exhaustedMessage_data();
    void exhaustedMessage();
};

// The expected counts follow UTF-8 bytes divided by three and rounded up, with a floor of one.
// Four bytes give 2, six still give 2 and seven give 3.
void QuotaTest::estimateTokens_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("tokens");
    QTest::newRow("empty counts one") << QString() << 1;
    QTest::newRow("three ascii letters") << QStringLiteral("abc") << 1;
    QTest::newRow("four ascii letters") << QStringLiteral("abcd") << 2;
    QTest::newRow("six ascii letters") << QStringLiteral("abcdef") << 2;
    QTest::newRow("seven ascii letters") << QStringLiteral("abcdefg") << 3;
    // Two bytes round up to 1.
    QTest::newRow("one two-byte letter") << QStringLiteral("\u00e9") << 1;
    QTest::newRow("three three-byte characters") << QStringLiteral("\u20ac\u20ac\u20ac") << 3;
    // This character is two UTF-16 units but four UTF-8 bytes, and 4 / 3 rounds up to 2.
    QTest::newRow("one four-byte character") << QStringLiteral("\U0001F600") << 2;
    QTest::newRow("turkish word") << QStringLiteral("\u015fe\u011fer") << 3; // 2+1+2+1+1 = 7 bytes
}

void QuotaTest::estimateTokens()
{
    QFETCH(QString, text);
    QFETCH(int, tokens);
    // The namespace is needed because the test slot has the same name and would hide the function
    // under test.
    QCOMPARE(zinth::estimateTokens(text), tokens);
}

// The totals are 3 for the list plus, for each message, 4, the content estimate and the reasoning
// estimate. Missing reasoning still counts one as empty text, so "hi" gives 3 + 4 + 1 + 1 = 9.
// Tool calls add their compact JSON at three bytes a token.
void QuotaTest::estimateTokensForMessages_data()
{
    QTest::addColumn<QJsonArray>("messages");
    QTest::addColumn<int>("tokens");

    const QJsonObject hi
        = object({{QStringLiteral("role"), QStringLiteral("user")}, {QStringLiteral("content"), QStringLiteral("hi")}});
    QTest::newRow("empty list") << QJsonArray() << 3;
    QTest::newRow("one short message") << QJsonArray {hi} << 9;
    // The text inside a bare string is not counted: the total is the same as for a message with no
    // content at all.
    QTest::newRow("plain string element counts as empty message") << QJsonArray {QStringLiteral("hello world")} << 9;
    QTest::newRow("non-string content counts one") << QJsonArray {object({{QStringLiteral("content"), 12345}})} << 9;
    // Seven bytes of reasoning count 3 in place of the 1 for empty text: 3 + 4 + 1 + 3 = 11.
    QTest::newRow("reasoning counted") << QJsonArray {object(
        {{QStringLiteral("content"), QStringLiteral("hi")}, {QStringLiteral("reasoning"), QStringLiteral("abcdefg")}})}
                                       << 11;
    // [{"a":1}] is nine bytes of compact JSON.
    QTest::newRow("tool calls counted") << QJsonArray {object({{QStringLiteral("content"), QStringLiteral("hi")},
        {QStringLiteral("tool_calls"), QJsonArray {object({{QStringLiteral("a"), 1}})}}})}
                                        << 12;
    // Without this case an empty array, two bytes as JSON, would cost a token on each message.
    QTest::newRow("empty tool calls add nothing") << QJsonArray {object(
        {{QStringLiteral("content"), QStringLiteral("hi")}, {QStringLiteral("tool_calls"), QJsonArray()}})}
                                                  << 9;
    QTest::newRow("tool calls that are not an array add nothing")
        << QJsonArray {object({{QStringLiteral("content"), QStringLiteral("hi")},
               {QStringLiteral("tool_calls"), QStringLiteral("[{\"a\":1}]")}})}
        << 9;
    // The list overhead is charged once and the message cost twice: 3 + 6 + 6 = 15.
    QTest::newRow("two messages") << QJsonArray {hi, hi} << 15;
    QTest::newRow("long content") << QJsonArray {object({{QStringLiteral("content"), QString(300, QLatin1Char('x'))}})}
                                  << 100 + 1 + 4 + 3;
}

void QuotaTest::estimateTokensForMessages()
{
    QFETCH(QJsonArray, messages);
    QFETCH(int, tokens);
    QCOMPARE(zinth::estimateTokensForMessages(messages), tokens);
}

// Tools are costed by their compact JSON alone, without a fixed overhead, and an empty array costs
// 0 rather than the one token of empty text.
void QuotaTest::estimateTokensForTools_data()
{
    QTest::addColumn<QJsonArray>("tools");
    QTest::addColumn<int>("tokens");
    QTest::newRow("no tools") << QJsonArray() << 0;
    // The array serialises to [1], three bytes, hence one token.
    QTest::newRow("three bytes") << QJsonArray {1} << 1;
    // [{"name":"x"}] is fourteen bytes.
    QTest::newRow("one tool") << QJsonArray {object({{QStringLiteral("name"), QStringLiteral("x")}})} << 5;
}

void QuotaTest::estimateTokensForTools()
{
    QFETCH(QJsonArray, tools);
    QFETCH(int, tokens);
    QCOMPARE(zinth::estimateTokensForTools(tools), tokens);
}

void QuotaTest::bookedTokens_data()
{
    // A value streamed into a row must have exactly the column's type, so the rows wrap their
    // numbers in qint64(); a plain 12 would be an int and stop the test.
    QTest::addColumn<qint64>("reportedInput");
    QTest::addColumn<qint64>("reportedOutput");
    QTest::addColumn<bool>("reportedEstimated");
    QTest::addColumn<QString>("content");
    QTest::addColumn<QString>("reasoning");
    QTest::addColumn<qint64>("input");
    QTest::addColumn<qint64>("output");
    QTest::addColumn<bool>("estimated");
    // Prompt estimate 40, answer length asked 100 in every row.
    QTest::newRow("report as it came") << qint64(12) << qint64(90) << false << "abc" << "" << qint64(12)
                                       << qint64(90) << false;
    // Reported counts are held to what the turn could use: the answer length asked, 4 × the prompt + 1 000.
    QTest::newRow("output past what was asked") << qint64(12) << qint64(9000) << false << "abc" << "" << qint64(12)
                                                << qint64(100) << false;
    // With a prompt estimate of 40 the bound is 4 × 40 + 1000 = 1160, and the bound itself is
    // still accepted.
    QTest::newRow("input at its bound") << qint64(1160) << qint64(5) << false << "abc" << "" << qint64(1160)
                                        << qint64(5) << false;
    // Cutting a reported count to its bound does not mark the booking as estimated.
    QTest::newRow("input past its bound") << qint64(1161) << qint64(5) << false << "abc" << "" << qint64(1160)
                                          << qint64(5) << false;
    // Two counts of 2^62 add up to 2^63, one more than qint64 can hold, so they have to be bounded
    // before anything sums them.
    QTest::newRow("both at 2^62") << (qint64(1) << 62) << (qint64(1) << 62) << false << "abc" << "" << qint64(1160)
                                  << qint64(100) << false;
    QTest::newRow("both at the 64-bit maximum")
        << std::numeric_limits<qint64>::max() << std::numeric_limits<qint64>::max() << false << "abc" << ""
        << qint64(1160) << qint64(100) << false;
    // The estimated flag passes through from the report even though neither count is changed.
    QTest::newRow("gateway's own estimate kept") << qint64(12) << qint64(3) << true << "abc" << "" << qint64(12)
                                                 << qint64(3) << true;
    // With neither count reported, the input falls back to the prompt estimate of 40 and the
    // output to the reply: nine bytes of content and reasoning give 3.
    QTest::newRow("no usage") << qint64(0) << qint64(0) << false << "abcdef" << "xyz" << qint64(40) << qint64(3)
                              << true;
    // Only the missing half is estimated: the reported input of 12 stays, four bytes of content
    // give 2, and the booking as a whole counts as estimated.
    QTest::newRow("content but 0 output reported")
        << qint64(12) << qint64(0) << false << "abcd" << "" << qint64(12) << qint64(2) << true;
    // Zero output is believed when the reply is empty, so the one-token floor for empty text must
    // not be applied here.
    QTest::newRow("empty reply with usage") << qint64(12) << qint64(0) << false << "" << "" << qint64(12) << qint64(0)
                                            << false;
    // The prompt is still booked when nothing came back and nothing was reported.
    QTest::newRow("empty reply without usage")
        << qint64(0) << qint64(0) << false << "" << "" << qint64(40) << qint64(0) << true;
    // A thousand bytes would estimate to 334 tokens; the answer length asked for holds estimates
    // as well as reports.
    QTest::newRow("estimate capped at what was asked")
        << qint64(0) << qint64(0) << false << QString(1000, 'a') << "" << qint64(40) << qint64(100) << true;
}

void QuotaTest::bookedTokens()
{
    QFETCH(qint64, reportedInput);
    QFETCH(qint64, reportedOutput);
    QFETCH(bool, reportedEstimated);
    QFETCH(QString, content);
    QFETCH(QString, reasoning);
    QFETCH(qint64, input);
    QFETCH(qint64, output);
    QFETCH(bool, estimated);
    // The fixed 40 and 100 are the prompt estimate and the answer length that the table's expected
    // values are worked out from.
    const BookedTokens booked
        = zinth::bookedTokens(reportedInput, reportedOutput, reportedEstimated, 40, 100, content, reasoning, {});
    QCOMPARE(booked.input, input);
    QCOMPARE(booked.output, output);
    QCOMPARE(booked.estimated, estimated);
}

// Used and reserved are added and set against the limit. Reaching the limit is exhausted, reaching
// the warning share is a warning, and both thresholds are inclusive.
void QuotaTest::status_data()
{
    QTest::addColumn<qint64>("used");
    QTest::addColumn<qint64>("reserved");
    QTest::addColumn<qint64>("limit");
    QTest::addColumn<double>("warnRatio");
    QTest::addColumn<QuotaStatus>("expected");
    QTest::newRow("799 of 1000") << qint64(799) << qint64(0) << qint64(1000) << 0.8 << QuotaStatus::ok;
    QTest::newRow("800 of 1000 at threshold")
        << qint64(800) << qint64(0) << qint64(1000) << 0.8 << QuotaStatus::warning;
    QTest::newRow("999 of 1000") << qint64(999) << qint64(0) << qint64(1000) << 0.8 << QuotaStatus::warning;
    QTest::newRow("1000 of 1000") << qint64(1000) << qint64(0) << qint64(1000) << 0.8 << QuotaStatus::exhausted;
    QTest::newRow("over the limit") << qint64(1500) << qint64(0) << qint64(1000) << 0.8 << QuotaStatus::exhausted;
    // Neither 400 reaches the threshold alone, but together they are 800 of 1000.
    QTest::newRow("reserved counts with used")
        << qint64(400) << qint64(400) << qint64(1000) << 0.8 << QuotaStatus::warning;
    QTest::newRow("reservations alone exhaust")
        << qint64(0) << qint64(1000) << qint64(1000) << 0.8 << QuotaStatus::exhausted;
    // A limit of zero or less means no allowance rather than no limit, and it must not lead to a
    // division by zero.
    QTest::newRow("zero limit, nothing used") << qint64(0) << qint64(0) << qint64(0) << 0.8 << QuotaStatus::exhausted;
    QTest::newRow("negative limit") << qint64(0) << qint64(0) << qint64(-5) << 0.8 << QuotaStatus::exhausted;
    QTest::newRow("lower ratio warns earlier")
        << qint64(500) << qint64(0) << qint64(1000) << 0.5 << QuotaStatus::warning;
    QTest::newRow("below lower ratio") << qint64(499) << qint64(0) << qint64(1000) << 0.5 << QuotaStatus::ok;
}

void QuotaTest::status()
{
    QFETCH(qint64, used);
    QFETCH(qint64, reserved);
    QFETCH(qint64, limit);
    QFETCH(double, warnRatio);
    QFETCH(QuotaStatus, expected);
    QCOMPARE(quota::evaluate(used, reserved, limit, warnRatio), expected);
    // The snapshot method must agree with the free function for the same numbers. The
    // installation's share stays at its roomy defaults here.
    QCOMPARE(makeSnapshot(used, reserved, limit).status(warnRatio), expected);
}

void QuotaTest::statusNames()
{
    QCOMPARE(quotaStatusName(QuotaStatus::ok), QStringLiteral("ok"));
    QCOMPARE(quotaStatusName(QuotaStatus::warning), QStringLiteral("warning"));
    QCOMPARE(quotaStatusName(QuotaStatus::exhausted), QStringLiteral("exhausted"));
    // A value outside the enumeration gets the name "ok" instead of an empty string.
    QCOMPARE(quotaStatusName(static_cast<QuotaStatus>(7)), QStringLiteral("ok"));
}

// The status written to JSON is stricter than the plain ratio check: it also turns exhausted when
// less than the shortest answer of 256 tokens is left, or when the installation has no room.
void QuotaTest::snapshotJson_data()
{
    QTest::addColumn<QuotaSnapshot>("snapshot");
    QTest::addColumn<qint64>("remaining");
    QTest::addColumn<double>("ratio");
    QTest::addColumn<QString>("status");
    QTest::addColumn<qint64>("globalRemaining");
    // 1200 of 1000 gives a ratio of 1.2, while the remaining count stops at 0 instead of going
    // negative.
    QTest::newRow("over the limit, ratio not capped")
        << makeSnapshot(600, 600, 1000) << qint64(0) << 1.2 << QStringLiteral("exhausted") << qint64(1000000);
    // The installation's reservations count too: 10000 - 5000 - 2000 = 3000.
    QTest::newRow("plenty left") << makeSnapshot(100, 100, 1000, 5000, 2000, 10000) << qint64(800) << 0.2
                                 << QStringLiteral("ok") << qint64(3000);
    // toJson() takes no ratio, so this row fixes the threshold it uses: 8000 of 10000 is already a
    // warning.
    QTest::newRow("fixed warning threshold")
        << makeSnapshot(7000, 1000, 10000) << qint64(2000) << 0.8 << QStringLiteral("warning") << qint64(1000000);
    // 800 of 1000 is only a warning in the status table, but the 200 tokens left cannot hold a
    // 256-token answer.
    QTest::newRow("too little left for an answer")
        << makeSnapshot(700, 100, 1000) << qint64(200) << 0.8 << QStringLiteral("exhausted") << qint64(1000000);
    // 544 + 200 leaves exactly 256, which is enough, and 0.744 is still below the warning share.
    QTest::newRow("room for the shortest answer")
        << makeSnapshot(544, 200, 1000) << qint64(256) << 0.744 << QStringLiteral("ok") << qint64(1000000);
    // The ratio is set to 1 because nothing can be divided by a zero limit.
    QTest::newRow("zero limit") << makeSnapshot(0, 0, 0) << qint64(0) << 1.0 << QStringLiteral("exhausted")
                                << qint64(1000000);
    // The user has used 1 percent, yet 11000 of the installation's 10000 are committed, and that
    // decides the status.
    QTest::newRow("installation overcommitted")
        << makeSnapshot(10, 0, 1000, 9000, 2000, 10000) << qint64(990) << 0.01 << QStringLiteral("exhausted")
        << qint64(0);
}

void QuotaTest::snapshotJson()
{
    QFETCH(QuotaSnapshot, snapshot);
    QFETCH(qint64, remaining);
    QFETCH(double, ratio);
    QFETCH(QString, status);
    QFETCH(qint64, globalRemaining);

    const QJsonObject json = snapshot.toJson();
    QCOMPARE(json.value(QStringLiteral("used")).toInteger(), snapshot.used);
    QCOMPARE(json.value(QStringLiteral("reserved")).toInteger(), snapshot.reserved);
    QCOMPARE(json.value(QStringLiteral("limit")).toInteger(), snapshot.limit);
    QCOMPARE(json.value(QStringLiteral("remaining")).toInteger(), remaining);
    // QCOMPARE on doubles allows a tiny relative difference, so ratios such as 0.744 need no exact
    // binary match.
    QCOMPARE(json.value(QStringLiteral("ratio")).toDouble(), ratio);
    QCOMPARE(json.value(QStringLiteral("status")).toString(), status);
    QCOMPARE(json.value(QStringLiteral("globalUsed")).toInteger(), snapshot.globalUsed);
    QCOMPARE(json.value(QStringLiteral("globalLimit")).toInteger(), snapshot.globalLimit);
    QCOMPARE(json.value(QStringLiteral("globalRemaining")).toInteger(), globalRemaining);
}

// Reading a missing key yields zero or an empty string, which could pass for an expected zero in
// the table test. Comparing the full key list catches a dropped key, and also an added one.
void QuotaTest::snapshotJsonKeysAndReset()
{
    const QuotaSnapshot snapshot = makeSnapshot(1, 2, 3, 4, 5, 6);
    const QJsonObject json = snapshot.toJson();
    QStringList keys = json.keys();
    keys.sort();
    // The installation's reserved count is not published under a key of its own; it shows only
    // through globalRemaining.
    QStringList expected {QStringLiteral("period"), QStringLiteral("used"), QStringLiteral("reserved"),
        QStringLiteral("limit"), QStringLiteral("remaining"), QStringLiteral("ratio"), QStringLiteral("status"),
        QStringLiteral("resetAt"), QStringLiteral("resetDescription"), QStringLiteral("globalUsed"),
        QStringLiteral("globalLimit"), QStringLiteral("globalRemaining")};
    expected.sort();
    QCOMPARE(keys, expected);
    // The counts must be JSON numbers, not numbers written as strings.
    QVERIFY(json.value(QStringLiteral("used")).isDouble());
    QCOMPARE(json.value(QStringLiteral("period")).toString(), QStringLiteral("2025-03"));
    // The time is written in UTC with milliseconds and a trailing Z, so a change of format would
    // show here.
    QCOMPARE(json.value(QStringLiteral("resetAt")).toString(), QStringLiteral("2025-04-01T00:00:00.000Z"));
    const QString description = json.value(QStringLiteral("resetDescription")).toString();
    // The expected wording comes from the shared helper instead of a literal; only its ending is
    // fixed below.
    QCOMPARE(description, timeutil::resetDescription(snapshot.resetAt));
    QVERIFY2(description.endsWith(QStringLiteral(" (local)")), qPrintable(description));
}

// The estimate is held to the range 64 to 4096, both ends included.
void QuotaTest::minimumReservation_data()
{
    QTest::addColumn<int>("estimate");
    QTest::addColumn<int>("reservation");
    QTest::newRow("small raised") << 10 << 64;
    // Negative estimates are raised like small ones, so a reservation can never give tokens back.
    QTest::newRow("negative raised") << -5 << 64;
    QTest::newRow("lower bound") << 64 << 64;
    QTest::newRow("inside") << 1000 << 1000;
    QTest::newRow("upper bound") << 4096 << 4096;
    QTest::newRow("one past upper bound") << 4097 << 4096;
    QTest::newRow("large cut") << 5000 << 4096;
}

void QuotaTest::minimumReservation()
{
    QFETCH(int, estimate);
    QFETCH(int, reservation);
    QCOMPARE(quota::minimumReservation(estimate), reservation);
}

// The grant is the smallest of the request, the user's room and the installation's room, and never
// below zero.
void QuotaTest::clampReservation_data()
{
    QTest::addColumn<qint64>("requested");
    QTest::addColumn<QuotaSnapshot>("snapshot");
    QTest::addColumn<qint64>("granted");
    // The user has 1000 - 300 - 200 = 500 left, less than the 2000 requested and the
    // installation's 10000.
    QTest::newRow("user room smallest") << qint64(2000) << makeSnapshot(300, 200, 1000, 0, 0, 10000) << qint64(500);
    // The user could take the full 2000, but the installation has only 10000 - 8000 - 1000 = 1000
    // free.
    QTest::newRow("global room smallest")
        << qint64(2000) << makeSnapshot(0, 0, 5000, 8000, 1000, 10000) << qint64(1000);
    QTest::newRow("request fits") << qint64(100) << makeSnapshot(0, 0, 1000) << qint64(100);
    // The room here is -200; without the floor at zero the grant would be negative.
    QTest::newRow("user over the limit") << qint64(100) << makeSnapshot(1200, 0, 1000) << qint64(0);
    QTest::newRow("installation over its limit")
        << qint64(100) << makeSnapshot(0, 0, 1000, 9000, 2000, 10000) << qint64(0);
    QTest::newRow("negative request") << qint64(-50) << makeSnapshot(0, 0, 1000) << qint64(0);
}

void QuotaTest::clampReservation()
{
    QFETCH(qint64, requested);
    QFETCH(QuotaSnapshot, snapshot);
    QFETCH(qint64, granted);
    QCOMPARE(quota::clampReservation(requested, snapshot), granted);
}

// The answer gets what is left of the smaller room, user or installation, after the prompt, cut to
// the cap and never below 0. It is refused when that falls short of 256 tokens, or of the cap if
// the cap is smaller.
void QuotaTest::answerAllowance_data()
{
    QTest::addColumn<qint64>("prompt");
    QTest::addColumn<QuotaSnapshot>("standing");
    QTest::addColumn<qint64>("cap");
    QTest::addColumn<qint64>("maxTokens");
    QTest::addColumn<bool>("refused");
    const qint64 cap = quota::answerTokenCap;
    // Far more than the cap is free, so the cap decides, and this row fixes it at 8192.
    QTest::newRow("plenty of room: the cap") << qint64(500) << makeSnapshot(0, 0, 2500000) << cap << qint64(8192)
                                             << false;
    QTest::newRow("small allowance: what is left after the prompt")
        << qint64(40) << makeSnapshot(0, 0, 5000) << cap << qint64(4960) << false;
    // 5000 - 1000 - 2000 leaves 2000, and the prompt takes 100 of it.
    QTest::newRow("reservations of other turns count")
        << qint64(100) << makeSnapshot(1000, 2000, 5000) << cap << qint64(1900) << false;
    // The installation has 500 free, so 400 remain after the prompt although the user could spend
    // 100000.
    QTest::newRow("the installation has less room than the user")
        << qint64(100) << makeSnapshot(0, 0, 100000, 9000, 500, 10000) << cap << qint64(400) << false;
    // Almost the whole allowance is spent, but the last 5000 tokens still carry the prompt and
    // 4900 for an answer.
    QTest::newRow("last tokens of the month still run")
        << qint64(100) << makeSnapshot(2495000, 0, 2500000) << cap << qint64(4900) << false;
    // 300 tokens are free and the prompt takes 44, leaving exactly 256.
    QTest::newRow("exactly the minimum left") << qint64(44) << makeSnapshot(4700, 0, 5000) << cap << qint64(256)
                                              << false;
    // A refused turn still reports the 255 tokens it could have had, not 0.
    QTest::newRow("one below the minimum") << qint64(45) << makeSnapshot(4700, 0, 5000) << cap << qint64(255) << true;
    // The prompt alone exceeds the 500 free tokens, so the difference is raised to 0.
    QTest::newRow("prompt larger than the room") << qint64(900) << makeSnapshot(4500, 0, 5000) << cap << qint64(0)
                                                 << true;
    QTest::newRow("user over the limit") << qint64(10) << makeSnapshot(6000, 0, 5000) << cap << qint64(0) << true;
    QTest::newRow("installation fully committed")
        << qint64(10) << makeSnapshot(0, 0, 5000, 6000, 4000, 10000) << cap << qint64(0) << true;
    // A caller that asks for a short answer is held to its own cap, not to the usual shortest answer.
    QTest::newRow("cap of 50 with millions left") << qint64(20) << makeSnapshot(0, 0, 2500000) << qint64(50)
                                                  << qint64(50) << false;
    QTest::newRow("cap of 1") << qint64(20) << makeSnapshot(0, 0, 2500000) << qint64(1) << qint64(1) << false;
    // 100 tokens are free and the prompt takes 50, so the full cap fits and the turn runs far
    // below 256.
    QTest::newRow("cap of 50 with exactly 50 left") << qint64(50) << makeSnapshot(4900, 0, 5000) << qint64(50)
                                                    << qint64(50) << false;
    // One token short of its own cap is enough to refuse a short answer.
    QTest::newRow("cap of 50 with 49 left") << qint64(51) << makeSnapshot(4900, 0, 5000) << qint64(50) << qint64(49)
                                            << true;
    // For a cap above 256 the usual minimum applies again: 255 is refused because it is below 256,
    // not because it is below 300.
    QTest::newRow("cap of 300 with 255 left") << qint64(45) << makeSnapshot(4700, 0, 5000) << qint64(300)
                                              << qint64(255) << true;
}

void QuotaTest::answerAllowance()
{
    QFETCH(qint64, prompt);
    QFETCH(QuotaSnapshot, standing);
    QFETCH(qint64, cap);
    QFETCH(qint64, maxTokens);
    QFETCH(bool, refused);
    const quota::AnswerAllowance allowance = quota::answerAllowance(prompt, standing, cap);
    QCOMPARE(allowance.maxTokens, maxTokens);
    QCOMPARE(allowance.refused, refused);
    // Prompt and answer are reserved together, and this holds for refused rows too.
    QCOMPARE(allowance.reservation, prompt + maxTokens);
    // A smaller cap of at least the shortest answer bounds the answer in the same way.
    if (cap >= 300)
        QCOMPARE(quota::answerAllowance(prompt, standing, 300).maxTokens, std::min<qint64>(maxTokens, 300));
}

// The installation is looked at first: once it has no room, the message speaks of shared capacity
// whatever the user's own numbers are.
void QuotaTest::exhaustedMessage_data()
{
    QTest::addColumn<QuotaSnapshot>("snapshot");
    QTest::addColumn<QString>("message");
    QTest::newRow("installation has room") << makeSnapshot(1000, 0, 1000, 5000, 0,
        10000) << QStringLiteral("Your monthly ZINTH allowance is used up (1000 of 1000 tokens). It renews at RESET.");
    // 9999 of 10000 still counts as room, so the user's own limit is named.
    QTest::newRow("installation has one token left")
        << makeSnapshot(2500000, 0, 2500000, 9000, 999, 10000)
        << QStringLiteral("Your monthly ZINTH allowance is used up (2500000 of 2500000 tokens). It renews at RESET.");
    // The user has spent only 10 of 1000, so the text must not blame their allowance.
    QTest::newRow("installation fully committed")
        << makeSnapshot(10, 0, 1000, 9000, 1000, 10000)
        << QStringLiteral("ZINTH shared capacity for 2025-03 is fully committed. Capacity is renewed at RESET. Your "
                          "own allowance has not been changed.");
    QTest::newRow("installation overcommitted")
        << makeSnapshot(10, 0, 1000, 12000, 0, 10000)
        << QStringLiteral("ZINTH shared capacity for 2025-03 is fully committed. Capacity is renewed at RESET. Your "
                          "own allowance has not been changed.");
}

void QuotaTest::exhaustedMessage()
{
    QFETCH(QuotaSnapshot, snapshot);
    QFETCH(QString, message);
    // The renewal time is handed in as ready text, so a fixed word keeps the expected messages
    // free of dates and time zones.
    QCOMPARE(quota::exhaustedMessage(snapshot, QStringLiteral("RESET")), message);
}

QTEST_GUILESS_MAIN(QuotaTest)
#include "tst_quota.moc"
