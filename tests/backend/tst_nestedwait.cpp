// The nested wait: it ends right after the event that delivers the answer, a finished outer wait does not
// keep a nested one busy, and back-off pauses (also the gateway's) serve other events meanwhile.
#include "ScriptedHttpClient.h"
#include "StderrCapture.h"
#include "gateway/AmbrelGateway.h"
#include "gateway/NestedWait.h"

#include <QTimer>
#include <QtTest>

using namespace zinth;
using namespace zinth::test;

class NestedWaitTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The answer comes from a callback that knows nothing of the wait (as Google's checks do); the wait
    // must not sit out its poll interval. The guard timer fires long before the 10 s poll would.
    void endsAfterTheAnsweringEvent_data()
    {
        QTest::addColumn<int>("answerAfterMs");
        QTest::newRow("posted at once") << 0;
        QTest::newRow("after 30 ms") << 30;
    }

    void endsAfterTheAnsweringEvent()
    {
        QFETCH(int, answerAfterMs);
        bool answered = false;
        bool guardFired = false;
        QTimer::singleShot(answerAfterMs, [&answered] { answered = true; });
        QTimer::singleShot(2000, [&guardFired] { guardFired = true; });

        NestedWait wait;
        QVERIFY(wait.run(20000, 10000, [&answered] { return answered; }));
        QVERIFY(!guardFired);
        QVERIFY(!wait.isRunning());
    }

    void limitEndsTheWait()
    {
        NestedWait wait;
        QVERIFY(!wait.run(30, 5, [] { return false; }));
    }

    // An outer wait whose answer is in while a nested wait still runs asks its loop to quit once; it is not
    // asked again at every turn of the inner loop (which would keep interrupting the inner loop).
    void doneOuterWaitIsCheckedOnce()
    {
        bool outerAnswered = false;
        int outerChecksAfterAnswer = 0;
        bool innerAnswered = false;
        QTimer::singleShot(0, [&] {
            outerAnswered = true;
            QTimer::singleShot(150, [&innerAnswered] { innerAnswered = true; });
            // Plenty of events for the inner loop to turn over.
            QTimer ticker;
            ticker.start(1);
            NestedWait inner;
            inner.run(5000, 10, [&innerAnswered] { return innerAnswered; });
        });

        NestedWait outer;
        const bool done = outer.run(5000, 1, [&] {
            if (outerAnswered)
                ++outerChecksAfterAnswer;
            return outerAnswered;
        });
        QVERIFY(done);
        QVERIFY(innerAnswered);
        // One check found it done and quit the loop; the last one is the result handed back.
        QCOMPARE(outerChecksAfterAnswer, 2);
    }

    void pauseServesOtherEvents()
    {
        bool served = false;
        QTimer::singleShot(10, [&served] { served = true; });
        pauseNested(200);
        QVERIFY(served);
    }

    // The gateway's back-off between attempts lets other events run; a sleeping thread would run the timer
    // only after the second attempt had been sent. Attempts, delays and records stay as they were.
    void gatewayBackOffServesOtherEvents()
    {
        AmbrelConfig config;
        config.baseUrl = QStringLiteral("http://gateway.test");
        config.timeoutMs = 5000;
        config.retryDelayMs = 400;
        config.maxRetries = 1;
        auto owned = std::make_unique<ScriptedHttpClient>();
        ScriptedHttpClient *client = owned.get();
        AmbrelGateway gateway(config, std::move(owned));

        bool served = false;
        bool servedBeforeRetry = false;
        Script first = answer(503, "busy");
        first.onArrival = [&served] { QTimer::singleShot(100, [&served] { served = true; }); };
        Script second = answer(200, R"({"choices":[{"message":{"content":"ikinci"}}]})");
        second.onArrival = [&served, &servedBeforeRetry] { servedBeforeRetry = served; };
        client->scripts = {first, second};

        ChatRequest request;
        request.model = QStringLiteral("auto");
        request.messages = QJsonArray {QJsonObject {{"role", "user"}, {"content", "Merhaba"}}};
        StderrCapture capture;
        const Result<ChatResponse> result = gateway.chat(request);
        capture.finish();

        QVERIFY(result.ok());
        QCOMPARE(result->content, QStringLiteral("ikinci"));
        QVERIFY(servedBeforeRetry);
        QCOMPARE(int(client->calls.size()), 2);
        QList<QJsonObject> retries;
        for (const QJsonObject &line : capture.events())
            if (line.value("msg").toString() == u"Request failed, retrying")
                retries.append(line);
        QCOMPARE(int(retries.size()), 1);
        QCOMPARE(retries.first().value("attempt").toInt(), 1);
        QCOMPARE(retries.first().value("delay_ms").toInt(), 400);
        QCOMPARE(retries.first().value("error").toString(), QStringLiteral("server_error"));
    }
};

QTEST_GUILESS_MAIN(NestedWaitTest)
#include "tst_nestedwait.moc"
