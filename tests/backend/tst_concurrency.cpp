// Allowances under load: 64 streamed turns in flight at once against tight per-user and installation
// allowances, with a gateway that reports its usage and with one that reports none. At no sampled moment may
// used + reserved pass a limit, every reservation must end settled or released, and the installation's books
// must equal the sum of the users'.
#include "FakeGateway.h"
#include "RobustnessSupport.h"
#include "services/Profiles.h"
#include "util/Tokens.h"

#include <QDeadlineTimer>
#include <QTimer>
#include <QtTest>

using namespace zinth;
using namespace zinth::test;

namespace {

constexpr int users = 8;
constexpr int turnsPerUser = 8;
constexpr int maxOutputTokens = 8192;
// What the scripted gateway reports for every turn: well inside a reservation.
constexpr qint64 promptTokens = 10;
constexpr qint64 completionTokens = 5;

const QString turnContent = QStringLiteral("Aynı anda gelen sorulardan biri");

// The prompt estimate of one turn of `turnContent` in a new conversation.
qint64 promptOfOneTurn()
{
    const QJsonArray messages {QJsonObject {{"role", "system"}, {"content", buildSystemPromptForProfile(QString())}},
        QJsonObject {{"role", "user"}, {"content", turnContent}}};
    return estimateTokensForMessages(messages);
}

// The tokens one such turn reserves while the allowances leave room for the longest answer.
qint64 reservationOfOneTurn()
{
    return promptOfOneTurn() + maxOutputTokens;
}

} // namespace

class ConcurrencyTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void allowancesHoldUnderConcurrentStreams_data()
    {
        QTest::addColumn<bool>("reportsUsage");
        QTest::newRow("gateway reports usage") << true;
        QTest::newRow("gateway reports no usage") << false;
    }

    void allowancesHoldUnderConcurrentStreams()
    {
        QFETCH(bool, reportsUsage);
        const qint64 reservation = reservationOfOneTurn();
        // Room for two full turns of each user at once and for 16 of the installation, with half a turn to
        // spare: the half turn runs with a shorter answer, after it both allowances refuse.
        const qint64 userLimit = 2 * reservation + reservation / 2;
        const qint64 globalLimit = 16 * reservation + reservation / 2;

        FakeGateway gateway;
        QList<QByteArray> events;
        QString wholeText;
        for (int i = 0; i < 8; ++i) {
            const QString part = QStringLiteral("parça%1 ").arg(i);
            wholeText += part;
            events.append(streamChunk(part));
        }
        QJsonObject last {{"id", "gw-1"}, {"model", "gw-model"}, {"provider", "gw"},
            {"choices", QJsonArray {QJsonObject {{"delta", QJsonObject()}, {"finish_reason", "stop"}}}}};
        if (reportsUsage)
            last.insert(
                "usage", QJsonObject {{"prompt_tokens", promptTokens}, {"completion_tokens", completionTokens}});
        events.append(QJsonDocument(last).toJson(QJsonDocument::Compact));
        events.append("[DONE]");
        // What each answered turn is booked with: the report, or the prompt's and the reply's estimates.
        const qint64 bookedInput = reportsUsage ? promptTokens : promptOfOneTurn();
        const qint64 bookedOutput = reportsUsage ? completionTokens : estimateTokens(wholeText);
        // Slow: every event 100 ms after the one before, so all turns overlap.
        gateway.setFallback(GatewayReply::rawStream(events, GatewayReply::End::Finish, 100));

        BackendProcess backend;
        backend.setSetting("ambrel/base_url", gateway.baseUrl());
        backend.setSetting("quota/monthly_user_tokens", userLimit);
        backend.setSetting("quota/global_monthly_tokens", globalLimit);
        QVERIFY2(backend.start(), qPrintable(backend.output()));

        QStringList tokens;
        ApiClient api(backend.baseUrl() + "/api/v1");
        for (int user = 0; user < users; ++user) {
            const TestReply signedIn
                = api.post("/auth/dev", {{"email", QStringLiteral("load%1@zinth.test").arg(user)}});
            QCOMPARE(signedIn.status, 200);
            tokens.append(signedIn.json().value("token").toString());
        }

        DatabaseReader reader(backend.databasePath());
        QVERIFY(reader.isOpen());
        int samples = 0;
        qint64 mostReserved = 0;
        QStringList overruns;
        const auto sample = [&] {
            if (!reader.begin())
                return;
            for (const QStringList &row :
                reader.rows("SELECT u.id, (SELECT COALESCE(SUM(input_tokens + output_tokens), 0) FROM usage_monthly m "
                            "WHERE m.user_id = u.id), (SELECT COALESCE(SUM(tokens), 0) FROM usage_reservations r "
                            "WHERE r.user_id = u.id) FROM users u",
                    3)) {
                if (row.value(1).toLongLong() + row.value(2).toLongLong() > userLimit)
                    overruns << QStringLiteral("user %1: %2 used + %3 reserved")
                                    .arg(row.value(0), row.value(1), row.value(2));
            }
            const qint64 used
                = reader.number("SELECT COALESCE(SUM(input_tokens + output_tokens), 0) FROM usage_global");
            const qint64 reserved = reader.number("SELECT COALESCE(SUM(tokens), 0) FROM usage_reservations");
            reader.end();
            if (used + reserved > globalLimit)
                overruns << QStringLiteral("installation: %1 used + %2 reserved").arg(used).arg(reserved);
            mostReserved = qMax(mostReserved, reserved);
            ++samples;
        };
        QTimer sampler;
        QObject::connect(&sampler, &QTimer::timeout, sample);
        sampler.start(5);

        // Round robin over the users, all sent at once.
        std::vector<std::unique_ptr<StreamTurn>> turns;
        for (int round = 0; round < turnsPerUser; ++round)
            for (int user = 0; user < users; ++user)
                turns.push_back(std::make_unique<StreamTurn>(
                    backend.port(), tokens.at(user), QJsonObject {{"content", turnContent}}));
        QDeadlineTimer deadline(60000);
        const auto allFinished = [&turns] {
            return std::all_of(turns.begin(), turns.end(), [](const auto &turn) { return turn->finished(); });
        };
        while (!allFinished() && !deadline.hasExpired())
            QTest::qWait(20);
        sampler.stop();
        sample();
        QVERIFY2(allFinished(), "not every stream ended within a minute");

        QVERIFY2(overruns.isEmpty(), qPrintable(overruns.join('\n')));
        QVERIFY(samples > 10);
        // The sampler saw the turns side by side, and the installation's allowance was the one that bound.
        QVERIFY2(mostReserved > 4 * reservation, qPrintable(QString::number(mostReserved)));
        QVERIFY(mostReserved <= globalLimit);

        int done = 0;
        int userRefusals = 0;
        int globalRefusals = 0;
        QMap<int, int> donePerUser;
        for (int index = 0; index < int(turns.size()); ++index) {
            const StreamTurn &turn = *turns.at(index);
            QCOMPARE(turn.status(), 200);
            const QString outcome = turn.outcome();
            if (outcome == u"done") {
                ++done;
                ++donePerUser[index % users];
                QCOMPARE(turn.events().last().value("input_tokens").toInt(), int(bookedInput));
                QCOMPARE(turn.events().last().value("output_tokens").toInt(), int(bookedOutput));
                QCOMPARE(turn.events().last().value("estimated").toBool(), !reportsUsage);
                continue;
            }
            QCOMPARE(outcome, QStringLiteral("error"));
            const QString message = turn.events().last().value("error").toString();
            if (message == u"User monthly token quota exhausted")
                ++userRefusals;
            else if (message == u"Global monthly token quota exhausted")
                ++globalRefusals;
            else
                QFAIL(qPrintable(QStringLiteral("unexpected error event: ") + message));
        }
        // Both allowances refused turns, and at least the 16 full turns ran.
        QVERIFY(userRefusals > 0);
        QVERIFY(globalRefusals > 0);
        QVERIFY(done >= 16);
        QCOMPARE(done + userRefusals + globalRefusals, users * turnsPerUser);
        for (int user = 0; user < users; ++user)
            QVERIFY(donePerUser.value(user) >= 1);

        // Every reservation ended; each answered turn is booked once, never with 0 tokens.
        QCOMPARE(booksDisagreement(reader), QString());
        QCOMPARE(reader.number("SELECT COUNT(*) FROM usage_events"), qint64(done));
        QCOMPARE(reader.number("SELECT COALESCE(SUM(input_tokens + output_tokens), 0) FROM usage_global"),
            qint64(done) * (bookedInput + bookedOutput));
        QCOMPARE(
            reader.number("SELECT COUNT(*) FROM usage_events WHERE estimated = 1"), reportsUsage ? 0 : qint64(done));
        QCOMPARE(reader.number("SELECT COUNT(*) FROM messages WHERE role = 'assistant'"), qint64(done));
        // Refused turns stored nothing, not even the user's message.
        QCOMPARE(reader.number("SELECT COUNT(*) FROM messages WHERE role = 'user'"), qint64(done));

        // The backend still serves once the load is gone.
        QCOMPARE(httpRequest("GET", backend.baseUrl() + "/health").status, 200);
    }
};

QTEST_GUILESS_MAIN(ConcurrencyTest)
#include "tst_concurrency.moc"
