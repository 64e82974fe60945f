// The model-gateway client against a scripted HTTP client that answers through the event loop.
#include "ScriptedHttpClient.h"
#include "StderrCapture.h"
#include "gateway/AmbrelGateway.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QTimer>
#include <QtTest>

#include <qcoro/qcorotask.h>

#include <optional>

using namespace zinth;
using namespace zinth::test;

namespace {

// Structured log lines written to standard error while `run` runs.
QList<QJsonObject> captureLog(const std::function<void()> &run)
{
    // The capture has to exist before run() starts and be finished before its events are read, so
    // the list holds what was written during the run.
    StderrCapture capture;
    run();
    capture.finish();
    return capture.events();
}

// Matches the whole message text and keeps the order of the lines; retryPolicy relies on that
// order when it takes record i as the one of attempt i + 1.
QList<QJsonObject> withMessage(const QList<QJsonObject> &lines, const QString &message)
{
    QList<QJsonObject> found;
    for (const QJsonObject &line : lines)
        if (line.value("msg").toString() == message)
            found.append(line);
    return found;
}

// Short limits keep failing tests quick: with a first pause of 5 ms that doubles each time, four
// attempts wait only 5 + 10 + 20 = 35 ms. The number of retries stays at its default, and the
// tests that expect four attempts without setting maxRetries depend on that default being 3.
AmbrelConfig fastConfig()
{
    AmbrelConfig config;
    config.baseUrl = QStringLiteral("http://gateway.test");
    config.timeoutMs = 2000;
    config.streamTimeoutMs = 2000;
    config.retryDelayMs = 5;
    return config;
}

// Joins a gateway to the scripted client it owns. A test pushes one script for each expected
// request, runs a call, then reads from the client what was sent.
struct Harness {
    explicit Harness(const AmbrelConfig &config = fastConfig())
    {
        auto owned = std::make_unique<ScriptedHttpClient>();
        // The plain pointer is taken before the move, which leaves owned empty. The gateway owns
        // the client from then on, so the pointer is valid only as long as the gateway lives.
        client = owned.get();
        gateway = std::make_unique<AmbrelGateway>(config, std::move(owned));
    }
    ScriptedHttpClient *client = nullptr;
    std::unique_ptr<AmbrelGateway> gateway;
};

// Gives the same request each time, so tests can call it again to get the messages they expect in
// the body. The user id is there for chatRequestBody to prove that it is not sent.
ChatRequest simpleRequest()
{
    ChatRequest request;
    request.model = QStringLiteral("auto");
    request.messages = QJsonArray {QJsonObject {{"role", "user"}, {"content", "Merhaba"}}};
    request.userId = QStringLiteral("u-1");
    return request;
}

// A body that is not a JSON object comes back as an empty object, so the comparisons that follow
// fail instead of the helper.
QJsonObject bodyOf(const ScriptedHttpClient::Call &call)
{
    return QJsonDocument::fromJson(call.body).object();
}

} // namespace

// Qt Test runs each private slot as a test, and one with a partner ending in _data runs once for
// each row of that table. Every test builds its own Harness, so scripts and recorded calls do not
// carry over from one test or row to the next.
class GatewayTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void authHeaders_data()
    {
        QTest::addColumn<QString>("apiKey");
        QTest::addColumn<QString>("authorization");
        QTest::newRow("no key") << QString() << QString();
        QTest::newRow("key") << "s3cret"
                             << "Bearer s3cret";
    }

    void authHeaders()
    {
        QFETCH(QString, apiKey);
        QFETCH(QString, authorization);
        AmbrelConfig config = fastConfig();
        config.apiKey = apiKey;
        Harness h(config);
        // An empty object is enough for a successful call: the parser demands neither choices nor
        // usage.
        h.client->scripts.push_back(answer(200, "{}"));
        QVERIFY(QCoro::waitFor(h.gateway->chat(simpleRequest())).ok());
        const QMap<QString, QString> sent = h.client->calls.at(0).headers;
        QCOMPARE(sent.value("Authorization"), authorization);
        // value() gives an empty string for a missing header as well as for an empty one. This
        // check tells them apart: without a key the header must be left out altogether.
        QCOMPARE(sent.contains("Authorization"), !authorization.isEmpty());
        QCOMPARE(sent.value("Content-Type"), QStringLiteral("application/json"));
        QCOMPARE(sent.value("Accept"), QStringLiteral("application/json"));
    }

    void chatRequestBody()
    {
        Harness h;
        h.client->scripts.push_back(answer(200, "{}"));
        QVERIFY(QCoro::waitFor(h.gateway->chat(simpleRequest())).ok());
        const ScriptedHttpClient::Call call = h.client->calls.at(0);
        QCOMPARE(call.method, QStringLiteral("POST"));
        QCOMPARE(call.url, QStringLiteral("http://gateway.test/v1/chat/completions"));
        const QJsonObject body = bodyOf(call);
        // QJsonObject returns its keys sorted, so the expected list is in alphabetical order.
        // Comparing the whole list also catches any member added by mistake, such as an empty
        // tools entry.
        QCOMPARE(body.keys(), (QStringList {"max_tokens", "messages", "model", "stream", "temperature"}));
        QCOMPARE(body.value("stream"), QJsonValue(false));
        QCOMPARE(body.value("model").toString(), QStringLiteral("auto"));
        QCOMPARE(body.value("max_tokens").toInt(), 4096);
        QCOMPARE(body.value("temperature").toDouble(), 0.7);
        QCOMPARE(body.value("messages").toArray(), simpleRequest().messages);
        // None of the values in this request holds a space, so one could only come from indented
        // JSON; the body must go out in compact form.
        QVERIFY(!call.body.contains(' '));
        // The request carries this user id, but it must not reach the gateway in any member of the
        // body.
        QVERIFY(!call.body.contains("u-1"));
    }

    void chatRequestBodyWithTools()
    {
        Harness h;
        h.client->scripts.push_back(answer(200, "{}"));
        ChatRequest request = simpleRequest();
        // The tools value is handed on in the shape the caller gave it, here an object rather than
        // a list.
        request.tools = QJsonObject {{"search", QJsonObject {{"type", "function"}}}};
        request.toolChoice = QStringLiteral("auto");
        QVERIFY(QCoro::waitFor(h.gateway->chat(request)).ok());
        const QJsonObject body = bodyOf(h.client->calls.at(0));
        QCOMPARE(body.value("tools").toObject(), request.tools.toObject());
        QCOMPARE(body.value("tool_choice").toString(), QStringLiteral("auto"));
    }

    void baseUrlIsUsedAsConfigured()
    {
        AmbrelConfig config = fastConfig();
        // The path is simply appended to the base URL. A trailing slash is kept, which gives the
        // double slash in the expected address, so whoever configures the URL decides its exact
        // form.
        config.baseUrl = QStringLiteral("http://gateway.test/");
        Harness h(config);
        h.client->scripts.push_back(answer(200, "{}"));
        QVERIFY(QCoro::waitFor(h.gateway->chat(simpleRequest())).ok());
        QCOMPARE(h.client->calls.at(0).url, QStringLiteral("http://gateway.test//v1/chat/completions"));
    }

    // An empty errorCode marks a row that must parse. In rows with an error code the columns from
    // content onwards are only fillers, since the test returns before it looks at them.
    void parseChatResponse_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("errorCode");
        QTest::addColumn<QString>("errorMessage");
        QTest::addColumn<QString>("content");
        QTest::addColumn<QString>("reasoning");
        QTest::addColumn<QString>("finishReason");
        QTest::addColumn<qint64>("promptTokens");
        QTest::addColumn<qint64>("completionTokens");
        QTest::addColumn<bool>("estimated");
        QTest::addColumn<int>("toolCalls");

        // The completion count is given as the text "7" and must be read as the number 7, just
        // like the plain 12 beside it.
        QTest::newRow("whole answer") << QByteArray(
            R"({"id":"r1","model":"m1","provider":"p1","choices":[{"message":{"content":"Selam",)"
            R"("tool_calls":[{"id":"t"}]},"finish_reason":"stop"}],)"
            R"("usage":{"prompt_tokens":12,"completion_tokens":"7","estimated":true}})")
                                      << ""
                                      << ""
                                      << "Selam"
                                      << ""
                                      << "stop" << qint64(12) << qint64(7) << true << 1;
        // Streamed chunks carry a delta and whole answers a message; one parser serves both, and
        // the delta has priority when a choice holds the two.
        QTest::newRow("delta wins over message")
            << QByteArray(R"({"choices":[{"delta":{"content":"d"},"message":{"content":"m"}}]})") << ""
            << ""
            << "d"
            << ""
            << "" << qint64(0) << qint64(0) << false << 0;
        // An empty reasoning text counts as absent, so the second member is used. In the next row
        // reasoning has content and the second member is ignored.
        QTest::newRow("reasoning_content when reasoning empty")
            << QByteArray(R"({"choices":[{"message":{"reasoning":"","reasoning_content":"rc"}}]})") << ""
            << ""
            << ""
            << "rc"
            << "" << qint64(0) << qint64(0) << false << 0;
        QTest::newRow("reasoning wins") << QByteArray(
            R"({"choices":[{"message":{"reasoning":"r","reasoning_content":"rc"}}]})")
                                        << ""
                                        << ""
                                        << ""
                                        << "r"
                                        << "" << qint64(0) << qint64(0) << false << 0;
        // The finish reason is read at the top level first, and only a real value in the choice
        // replaces it: null leaves "length" in place, while "stop" in the next row overrides it.
        QTest::newRow("null choice finish keeps top level")
            << QByteArray(R"({"finish_reason":"length","choices":[{"delta":{},"finish_reason":null}]})") << ""
            << ""
            << ""
            << ""
            << "length" << qint64(0) << qint64(0) << false << 0;
        QTest::newRow("choice finish wins")
            << QByteArray(R"({"finish_reason":"length","choices":[{"delta":{},"finish_reason":"stop"}]})") << ""
            << ""
            << ""
            << ""
            << "stop" << qint64(0) << qint64(0) << false << 0;
        // Choices that are empty or of the wrong type are no error. The parse succeeds with empty
        // texts, which lets chunks that carry only usage through.
        QTest::newRow("empty choices") << QByteArray(R"({"id":"x","choices":[]})") << ""
                                       << ""
                                       << ""
                                       << ""
                                       << "" << qint64(0) << qint64(0) << false << 0;
        QTest::newRow("choices not an array") << QByteArray(R"({"choices":{"a":1}})") << ""
                                              << ""
                                              << ""
                                              << ""
                                              << "" << qint64(0) << qint64(0) << false << 0;
        QTest::newRow("tool_calls not an array") << QByteArray(R"({"choices":[{"message":{"tool_calls":"x"}}]})") << ""
                                                 << ""
                                                 << ""
                                                 << ""
                                                 << "" << qint64(0) << qint64(0) << false << 0;
        // Values that are no count, be it the text abc or a boolean, give 0 and do not spoil the
        // rest of the answer.
        QTest::newRow("bad usage values")
            << QByteArray(R"({"usage":{"prompt_tokens":"abc","completion_tokens":true}})") << ""
            << ""
            << ""
            << ""
            << "" << qint64(0) << qint64(0) << false << 0;
        QTest::newRow("not json") << QByteArray("<html>") << "invalid_response"
                                  << "Invalid JSON response"
                                  << ""
                                  << ""
                                  << "" << qint64(0) << qint64(0) << false << 0;
        // This is valid JSON, but only an object is accepted at the top level, so it gets the same
        // error as text that does not parse.
        QTest::newRow("array") << QByteArray("[1,2]") << "invalid_response"
                               << "Invalid JSON response"
                               << ""
                               << ""
                               << "" << qint64(0) << qint64(0) << false << 0;
        QTest::newRow("error object") << QByteArray(R"({"error":{"message":"model overloaded"},"choices":[]})")
                                      << "ambrel_error"
                                      << "model overloaded"
                                      << ""
                                      << ""
                                      << "" << qint64(0) << qint64(0) << false << 0;
        QTest::newRow("error text") << QByteArray(R"({"error":"busy"})") << "ambrel_error"
                                    << "busy"
                                    << ""
                                    << ""
                                    << "" << qint64(0) << qint64(0) << false << 0;
        // The mere presence of the error member makes the answer a failure, even when its value is
        // null. The general message stands in where neither a text nor an object with a text
        // message is given, as in the two rows below.
        QTest::newRow("error null") << QByteArray(R"({"error":null})") << "ambrel_error"
                                    << "Ambrel error"
                                    << ""
                                    << ""
                                    << "" << qint64(0) << qint64(0) << false << 0;
        QTest::newRow("error number") << QByteArray(R"({"error":5})") << "ambrel_error"
                                      << "Ambrel error"
                                      << ""
                                      << ""
                                      << "" << qint64(0) << qint64(0) << false << 0;
        QTest::newRow("error without message") << QByteArray(R"({"error":{"message":3}})") << "ambrel_error"
                                               << "Ambrel error"
                                               << ""
                                               << ""
                                               << "" << qint64(0) << qint64(0) << false << 0;
    }

    void parseChatResponse()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, errorCode);
        QFETCH(QString, errorMessage);
        Harness h;
        const Result<ChatResponse> parsed = h.gateway->parseChatResponse(body);
        QCOMPARE(parsed.ok(), errorCode.isEmpty());
        // A failed result has no response to look into, so these rows end here, after checking
        // that the parser itself adds no details.
        if (!parsed.ok()) {
            QCOMPARE(parsed.error().code, errorCode);
            QCOMPARE(parsed.error().message, errorMessage);
            QVERIFY(parsed.error().details.isEmpty());
            return;
        }
        // QTEST compares with the named column of the current row, which is why these columns are
        // not fetched above.
        QTEST(parsed->content, "content");
        QTEST(parsed->reasoning, "reasoning");
        QTEST(parsed->finishReason, "finishReason");
        QTEST(parsed->promptTokens, "promptTokens");
        QTEST(parsed->completionTokens, "completionTokens");
        QTEST(parsed->estimated, "estimated");
        // The cast is needed because QTEST wants exactly the type of the column, which is int, and
        // not the size type of the array.
        QTEST(int(parsed->toolCalls.size()), "toolCalls");
    }

    void parseReadsIdentity()
    {
        Harness h;
        // The three members stand at the top level and are read even when there are no choices.
        const Result<ChatResponse> parsed
            = h.gateway->parseChatResponse(R"({"id":"r1","model":"llama","provider":"local"})");
        QVERIFY(parsed.ok());
        QCOMPARE(parsed->id, QStringLiteral("r1"));
        QCOMPARE(parsed->model, QStringLiteral("llama"));
        QCOMPARE(parsed->provider, QStringLiteral("local"));
    }

    // Which answers end the call, which are retried, and the records of the back-off.
    void retryPolicy_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("retryDelayMs");
        QTest::addColumn<QString>("code");
        QTest::addColumn<int>("attempts");

        // A first pause of 500 ms doubles to 1000 and 2000 ms, so this row alone waits 3.5 seconds
        // in all. The other rows start from 5 ms.
        QTest::newRow("503 four times") << 503 << QByteArray("down") << 500 << "server_error" << 4;
        QTest::newRow("500") << 500 << QByteArray("x") << 5 << "server_error" << 4;
        QTest::newRow("429") << 429 << QByteArray("slow") << 5 << "rate_limited" << 4;
        QTest::newRow("401 once") << 401 << QByteArray("no key") << 5 << "unauthorized" << 1;
        QTest::newRow("403 once") << 403 << QByteArray("no") << 5 << "forbidden" << 1;
        QTest::newRow("404 once") << 404 << QByteArray("gone") << 5 << "http_error" << 1;
        QTest::newRow("400 once") << 400 << QByteArray("bad") << 5 << "http_error" << 1;
        // 408 and 409 share the code http_error with 400, 404 and 422 but are tried again, so the
        // decision to retry cannot be derived from the error code alone.
        QTest::newRow("408 four times") << 408 << QByteArray("slow") << 5 << "http_error" << 4;
        QTest::newRow("409 four times") << 409 << QByteArray("busy") << 5 << "http_error" << 4;
        QTest::newRow("422 once") << 422 << QByteArray("no") << 5 << "http_error" << 1;
        // Once the gateway has answered with status 200 the call is over, whether the body reports
        // an error or cannot be parsed.
        QTest::newRow("error member once")
            << 200 << QByteArray(R"({"error":{"message":"m"}})") << 5 << "ambrel_error" << 1;
        QTest::newRow("garbage once") << 200 << QByteArray("garbage") << 5 << "invalid_response" << 1;
        // Status 0 is no HTTP status; it tells the test to script a connection failure instead of
        // an answer.
        QTest::newRow("refused four times") << 0 << QByteArray() << 5 << "network_error" << 4;
    }

    void retryPolicy()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(int, retryDelayMs);
        QFETCH(QString, code);
        QFETCH(int, attempts);
        AmbrelConfig config = fastConfig();
        config.retryDelayMs = retryDelayMs;
        Harness h(config);
        // Six scripts are more than the four attempts allowed, so an attempt too many would get a
        // regular answer and show up in the call count.
        for (int i = 0; i < 6; ++i)
            h.client->scripts.push_back(status == 0 ? networkFailure() : answer(status, body));

        std::optional<Result<ChatResponse>> result;
        const QList<QJsonObject> lines = captureLog([&] { result = QCoro::waitFor(h.gateway->chat(simpleRequest())); });
        QVERIFY(!result->ok());
        QCOMPARE(result->error().code, code);
        QCOMPARE(int(h.client->calls.size()), attempts);
        // The number of attempts is added to the details of every failure, also when the first one
        // was final.
        QCOMPARE(result->error().details.value("attempts").toInt(), attempts);
        if (status >= 400) {
            QCOMPARE(result->error().message, QStringLiteral("HTTP %1").arg(status));
            // The whole details object is compared, so nothing else may be in it. These bodies are
            // plain text; a JSON error body adds an error member, which streamErrorStatus checks.
            QCOMPARE(result->error().details,
                (QJsonObject {{"body", QString::fromUtf8(body)}, {"status", status}, {"attempts", attempts}}));
        }

        const QList<QJsonObject> retries = withMessage(lines, QStringLiteral("Request failed, retrying"));
        // A record is written for each pause and not for the last failure, so four attempts leave
        // three records and a single attempt leaves none.
        QCOMPARE(int(retries.size()), attempts - 1);
        for (int i = 0; i < retries.size(); ++i) {
            const QJsonObject record = retries.at(i);
            QCOMPARE(record.value("level").toString(), QStringLiteral("warn"));
            QCOMPARE(record.value("cat").toString(), QStringLiteral("ambrel"));
            QCOMPARE(record.value("attempt").toInt(), i + 1);
            // The shift doubles the pause with each retry: 5 << 0 = 5, 5 << 1 = 10 and 5 << 2 = 20
            // ms.
            QCOMPARE(record.value("delay_ms").toInt(), retryDelayMs << i);
            QCOMPARE(record.value("error").toString(), code);
        }
    }

    void retryThenSuccess()
    {
        Harness h;
        // Two different kinds of failure, an error status and a broken connection, count in the
        // same series, and the third attempt ends it with success.
        h.client->scripts.push_back(answer(502, "bad gateway"));
        h.client->scripts.push_back(networkFailure());
        h.client->scripts.push_back(answer(200, R"({"id":"ok","choices":[{"message":{"content":"Tamam"}}]})", 20));
        const Result<ChatResponse> result = QCoro::waitFor(h.gateway->chat(simpleRequest()));
        QVERIFY(result.ok());
        QCOMPARE(result->content, QStringLiteral("Tamam"));
        QCOMPARE(int(h.client->calls.size()), 3);
        // Every attempt sends the same body.
        QCOMPARE(h.client->calls.at(0).body, h.client->calls.at(2).body);
    }

    // An attempt without an answer ends at its limit: its request is aborted, so no late answer can come.
    void timeoutAbortsTheAttempt()
    {
        AmbrelConfig config = fastConfig();
        // The limit holds for each attempt and not for the whole call. The first answer would come
        // after 5000 ms and is cut off at 50 ms; the second attempt starts with a new limit and is
        // answered within 10 ms.
        config.timeoutMs = 50;
        config.maxRetries = 1;
        Harness h(config);
        h.client->scripts.push_back(answer(200, R"({"choices":[{"message":{"content":"late"}}]})", 5000));
        h.client->scripts.push_back(answer(200, R"({"choices":[{"message":{"content":"second"}}]})", 10));
        const Result<ChatResponse> result = QCoro::waitFor(h.gateway->chat(simpleRequest()));
        QVERIFY(result.ok());
        QCOMPARE(result->content, QStringLiteral("second"));
        // Only the attempt that ran out of time is aborted; the one that was answered is not.
        QCOMPARE(h.client->aborted, 1);

        Harness silent(config);
        // A script without an answer keeps its request open until it is aborted. With one retry
        // both attempts run out of time, and the timeout becomes the error of the call.
        Script never;
        silent.client->scripts = {never, never};
        const Result<ChatResponse> timedOut = QCoro::waitFor(silent.gateway->chat(simpleRequest()));
        QCOMPARE(timedOut.error().code, QStringLiteral("timeout"));
        QCOMPARE(timedOut.error().message, QStringLiteral("Request timed out"));
        QCOMPARE(int(silent.client->calls.size()), 2);
        QCOMPARE(silent.client->aborted, 2);
    }

    // Two calls run side by side: the one answered first ends first, whichever started first.
    void callsDoNotWaitOnEachOther()
    {
        Harness h;
        h.client->scripts.push_back(answer(200, R"({"choices":[{"message":{"content":"slow"}}]})", 300));
        h.client->scripts.push_back(answer(200, R"({"choices":[{"message":{"content":"fast"}}]})", 0));
        QStringList order;
        // The task is taken by value, so it lives in the frame of the coroutine across the
        // co_await. The captured reference does not: it stays in the lambda object, which must
        // therefore outlive both coroutines, as it does here until the end of the test.
        auto record = [&order](QCoro::Task<Result<ChatResponse>> call) -> QCoro::Task<> {
            const Result<ChatResponse> result = co_await std::move(call);
            order.append(result.ok() ? result->content : result.error().code);
        };
        // Both calls are started before either is waited for, and the scripts are used in the
        // order of the calls, so the first one gets the answer that takes 300 ms.
        QCoro::Task<> slow = record(h.gateway->chat(simpleRequest()));
        QCoro::Task<> fast = record(h.gateway->chat(simpleRequest()));
        // The slow call is waited for first on purpose. The fast one can still come first in the
        // list, because the event loop run by this wait serves both.
        QCoro::waitFor(slow);
        QCoro::waitFor(fast);
        QCOMPARE(order, (QStringList {"fast", "slow"}));
    }

    // The caller's abort ends a waiting attempt and a back-off pause at once, without a further attempt.
    void callerAbortEndsTheCall_data()
    {
        QTest::addColumn<bool>("duringPause");
        QTest::newRow("while the gateway is silent") << false;
        QTest::newRow("during the back-off pause") << true;
    }

    void callerAbortEndsTheCall()
    {
        QFETCH(bool, duringPause);
        AmbrelConfig config = fastConfig();
        // With a pause of a minute, the abort after 50 ms is sure to fall into it. The attempt
        // limit of 2000 ms is also far off, so a silent request ends by the abort and not by a
        // timeout.
        config.retryDelayMs = 60000;
        Harness h(config);
        if (duringPause) {
            h.client->scripts.push_back(networkFailure());
        } else {
            Script never;
            h.client->scripts.push_back(never);
        }
        // This answer would make the call succeed if another attempt were made, so both the error
        // code and the call count would show one.
        h.client->scripts.push_back(answer(200, R"({"choices":[{"message":{"content":"no"}}]})"));
        RequestAbort abort;
        // The timer fires inside the event loop that waitFor runs below. Passing the abort object
        // as context drops the timer should that object go away first.
        QTimer::singleShot(50, &abort, &RequestAbort::trigger);
        std::optional<Result<ChatResponse>> result;
        captureLog([&] { result = QCoro::waitFor(h.gateway->chat(simpleRequest(), &abort)); });
        QCOMPARE(result->error().code, QStringLiteral("cancelled"));
        QCOMPARE(int(h.client->calls.size()), 1);
        // During the pause no request is open, so there is nothing to abort at the client; the
        // pause itself has to end early.
        QCOMPARE(h.client->aborted, duringPause ? 0 : 1);
    }

    void catalogues_data()
    {
        QTest::addColumn<bool>("providers");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("items");
        QTest::addColumn<int>("attempts");

        QTest::newRow("models") << false << 200 << QByteArray(R"({"data":[{"id":"a"},{"id":"b"}]})") << ""
                                << "" << 2 << 1;
        QTest::newRow("providers") << true << 200 << QByteArray(R"({"data":[{"id":"p"}]})") << ""
                                   << "" << 1 << 1;
        // A catalogue must have its data array, unlike a chat answer, where absent or malformed
        // choices merely give an empty result.
        QTest::newRow("no data") << false << 200 << QByteArray(R"({"models":[]})") << "invalid_response"
                                 << "Missing 'data' array in response" << 0 << 1;
        QTest::newRow("data not array") << true << 200 << QByteArray(R"({"data":{}})") << "invalid_response"
                                        << "Missing 'data' array in response" << 0 << 1;
        QTest::newRow("not json") << false << 200 << QByteArray("nope") << "invalid_response"
                                  << "Invalid JSON response" << 0 << 1;
        // Catalogue requests do not share the status handling of chat: a 503 is a plain http_error
        // here and is not retried, where chat calls it server_error and tries four times.
        QTest::newRow("503 is not special") << false << 503 << QByteArray("x") << "http_error"
                                            << "HTTP 503" << 0 << 1;
        // Connection failures are still tried again, so this row makes four attempts.
        QTest::newRow("refused") << true << 0 << QByteArray() << "network_error"
                                 << "Network error: Connection refused" << 0 << 4;
    }

    void catalogues()
    {
        QFETCH(bool, providers);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, code);
        // The items and message columns are not fetched, since QTEST reads them by name, each in
        // the branch where it applies.
        QFETCH(int, attempts);
        Harness h;
        for (int i = 0; i < 4; ++i)
            h.client->scripts.push_back(status == 0 ? networkFailure() : answer(status, body));
        std::optional<Result<QJsonArray>> result;
        captureLog([&] { result = providers ? QCoro::waitFor(h.gateway->listProviders()) : QCoro::waitFor(h.gateway->listModels()); });
        QCOMPARE(int(h.client->calls.size()), attempts);
        const ScriptedHttpClient::Call call = h.client->calls.at(0);
        QCOMPARE(call.method, QStringLiteral("GET"));
        QCOMPARE(call.url,
            QStringLiteral("http://gateway.test") + (providers ? QStringLiteral("/v1/providers") : "/v1/models"));
        // These are plain GET requests and carry no body.
        QVERIFY(call.body.isEmpty());
        QCOMPARE(result->ok(), code.isEmpty());
        if (result->ok()) {
            QTEST(int(result->value().size()), "items");
        } else {
            QCOMPARE(result->error().code, code);
            QTEST(result->error().message, "message");
        }
    }

    void streamRequest()
    {
        AmbrelConfig config = fastConfig();
        config.apiKey = QStringLiteral("k");
        Harness h(config);
        // Each inner list is a group of events that arrive together. This stream holds nothing but
        // the end mark, which is enough for a successful call.
        h.client->scripts.push_back(stream({{"[DONE]"}}));
        QVERIFY(QCoro::waitFor(h.gateway->chatStream(simpleRequest(), [](const ChatResponse &) { return true; })).ok());
        const ScriptedHttpClient::Call call = h.client->calls.at(0);
        QCOMPARE(call.method, QStringLiteral("POST"));
        QCOMPARE(call.url, QStringLiteral("http://gateway.test/v1/chat/completions"));
        QCOMPARE(call.headers.value("Accept"), QStringLiteral("text/event-stream"));
        QCOMPARE(call.headers.value("Authorization"), QStringLiteral("Bearer k"));
        const QJsonObject body = bodyOf(call);
        QCOMPARE(body.value("stream"), QJsonValue(true));
        // This option asks for the token counts, which come in a chunk of their own near the end
        // of the stream; without it they would not be sent along.
        QCOMPARE(body.value("stream_options").toObject(), (QJsonObject {{"include_usage", true}}));
        QCOMPARE(body.value("messages").toArray(), simpleRequest().messages);
    }

    void streamHandsOverChunks()
    {
        Harness h;
        // Five events in two arrivals: three texts, a chunk that has usage but no choices, and the
        // end mark. The blanks around the mark must not turn it into a chunk.
        h.client->scripts.push_back(stream({{chunk("Bir "), chunk("iki ")},
            {chunk("üç"),
                R"({"id":"c1","choices":[],"usage":{"prompt_tokens":10,"completion_tokens":3,"estimated":true}})",
                "  [DONE]  "}}));
        QList<ChatResponse> seen;
        const Result<void> result = QCoro::waitFor(h.gateway->chatStream(simpleRequest(), [&](const ChatResponse &piece) {
            seen.append(piece);
            return true;
        }));
        QVERIFY(result.ok());
        // The three texts and the usage chunk are handed over; the end mark never reaches the
        // consumer.
        QCOMPARE(int(seen.size()), 4);
        QCOMPARE(seen.at(0).content, QStringLiteral("Bir "));
        QCOMPARE(seen.at(2).content, QStringLiteral("üç"));
        // The counts belong to the chunk that carries them. The earlier chunks report 0, so a
        // consumer has to pick the counts up from the later one.
        QCOMPARE(seen.at(0).promptTokens, 0);
        QCOMPARE(seen.at(3).content, QString());
        QCOMPARE(seen.at(3).promptTokens, 10);
        QCOMPARE(seen.at(3).completionTokens, 3);
        QVERIFY(seen.at(3).estimated);
        QCOMPARE(int(h.client->calls.size()), 1);
    }

    // Chunks that do not parse are logged and skipped; the stream goes on.
    void streamSkipsBadChunks_data()
    {
        QTest::addColumn<QByteArray>("bad");
        QTest::addColumn<QString>("code");
        // 300 characters are more than the log record keeps, so this row also checks that the data
        // is cut to its first 200.
        QTest::newRow("not json") << QByteArray(300, 'x') << "invalid_response";
        // Only the mark with its brackets ends a stream; the bare word is treated as a chunk that
        // does not parse.
        QTest::newRow("DONE without brackets") << QByteArray("DONE") << "invalid_response";
    }

    void streamSkipsBadChunks()
    {
        QFETCH(QByteArray, bad);
        QFETCH(QString, code);
        Harness h;
        // The bad event stands between two good ones, so the second good one proves that the
        // stream went on after it.
        h.client->scripts.push_back(stream({{chunk("a"), bad, chunk("b")}}));
        QStringList contents;
        std::optional<Result<void>> result;
        const QList<QJsonObject> lines = captureLog([&] {
            result = QCoro::waitFor(h.gateway->chatStream(simpleRequest(), [&](const ChatResponse &piece) {
                contents.append(piece.content);
                return true;
            }));
        });
        QVERIFY(result->ok());
        QCOMPARE(contents, (QStringList {"a", "b"}));
        const QList<QJsonObject> skipped = withMessage(lines, QStringLiteral("Failed to parse stream chunk"));
        QCOMPARE(int(skipped.size()), 1);
        QCOMPARE(skipped.at(0).value("error").toString(), code);
        QCOMPARE(skipped.at(0).value("data").toString(), QString::fromUtf8(bad.left(200)));
        QCOMPARE(skipped.at(0).value("cat").toString(), QStringLiteral("ambrel"));
        QCOMPARE(skipped.at(0).value("level").toString(), QStringLiteral("warn"));
    }

    // An error event ends the stream as a failure after what came before it (OpenAI's form, a bare text,
    // ambrel-local's form for a broken upstream); it is not tried again, and nothing after it is handed on.
    void streamErrorEventEndsStream_data()
    {
        // The message column is the text of the resulting error; the error column is the object
        // expected in its details, in one form whatever the event looked like.
        QTest::addColumn<QByteArray>("event");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QJsonObject>("error");
        // The event has a param of null, which is missing from the expected object: members
        // without a value are left out.
        QTest::newRow("OpenAI's form") << QByteArray(R"({"error":{"message":"Rate limit reached","type":"requests","code":"rate_limit_exceeded",)"
                                                     R"("param":null}})")
                                       << "Rate limit reached"
                                       << QJsonObject {{"message", "Rate limit reached"}, {"type", "requests"},
                                              {"code", "rate_limit_exceeded"}};
        // A bare text is wrapped into an object with a message member, so callers can read both
        // forms in the same way.
        QTest::newRow("a text") << QByteArray(R"({"error":"overloaded"})") << "overloaded"
                                << QJsonObject {{"message", "overloaded"}};
        QTest::newRow("ambrel-local's broken upstream")
            << QByteArray(R"({"error":{"message":"Upstream stream broke off: reset","type":"upstream_error"},)"
                          R"("provider":"upstream"})")
            << "Upstream stream broke off: reset"
            << QJsonObject {{"message", "Upstream stream broke off: reset"}, {"type", "upstream_error"}};
        // Split at the slashes: moc would read them as the start of a comment.
        QTest::newRow("key and address blanked") << QByteArray("{\"error\":{\"message\":\"bad key s3cret for http:/" "/gateway.test\"}}")
                                                 << "bad key [redacted] for [redacted]"
                                                 << QJsonObject {{"message", "bad key [redacted] for [redacted]"}};
    }

    void streamErrorEventEndsStream()
    {
        QFETCH(QByteArray, event);
        QFETCH(QString, message);
        QFETCH(QJsonObject, error);
        AmbrelConfig config = fastConfig();
        // The key has to be the one in the last row, and the address in that row is the base URL
        // of fastConfig: the gateway blanks its own configured values in the texts it reports.
        config.apiKey = QStringLiteral("s3cret");
        Harness h(config);
        // The error event is followed by a chunk and the end mark in the same arrival. Neither may
        // have an effect: the chunk is not handed on and the mark does not turn the failure into a
        // success.
        h.client->scripts.push_back(stream({{chunk("Bir "), chunk("iki "), event, chunk("after"), "[DONE]"}}));
        // A second attempt would bring this text into the seen list, where the comparison below
        // would catch it.
        h.client->scripts.push_back(stream({{chunk("Yeniden"), "[DONE]"}}));
        QStringList seen;
        const Result<void> result = QCoro::waitFor(h.gateway->chatStream(simpleRequest(), [&](const ChatResponse &piece) {
            seen.append(piece.content);
            return true;
        }));
        QVERIFY(!result.ok());
        QCOMPARE(result.error().code, QStringLiteral("ambrel_error"));
        QCOMPARE(result.error().message, message);
        QCOMPARE(result.error().details.value("error").toObject(), error);
        QCOMPARE(seen, (QStringList {"Bir ", "iki "}));
        QCOMPARE(int(h.client->calls.size()), 1);
    }

    // A stream request answered with an error status carries the gateway's answer as a whole request does.
    void streamErrorStatus_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("code");
        QTest::addColumn<bool>("retryAnswers");
        QTest::addColumn<int>("attempts");
        // With retryAnswers off, an answered error status is returned after one attempt, even a
        // 429 or 503, so the caller can decide itself when to try again.
        QTest::newRow("400 once") << 400 << "http_error" << true << 1;
        QTest::newRow("429 four times") << 429 << "rate_limited" << true << 4;
        QTest::newRow("429 once when left to the caller") << 429 << "rate_limited" << false << 1;
        QTest::newRow("503 once when left to the caller") << 503 << "server_error" << false << 1;
    }

    void streamErrorStatus()
    {
        QFETCH(int, status);
        QFETCH(QString, code);
        QFETCH(bool, retryAnswers);
        QFETCH(int, attempts);
        Harness h;
        const QByteArray page = R"({"error":{"message":"Maximum context length is 8192 tokens",)"
                                R"("type":"invalid_request_error","code":"context_length_exceeded","param":"messages"}})";
        // The client reports an error status as a failure named http_status, with status, body and
        // headers in its details. The gateway has to derive its own code from the status, for
        // example rate_limited from 429, and take over the rest.
        for (int i = 0; i < 4; ++i)
            h.client->scripts.push_back(stream({},
                Result<void>::failure("http_status", QStringLiteral("HTTP %1").arg(status),
                    {{"status", status}, {"body", QString::fromUtf8(page)},
                        {"headers", QJsonObject {{"Retry-After", "0"}}}})));
        ChatRequest request = simpleRequest();
        request.retryAnswers = retryAnswers;
        const Result<void> result
            = QCoro::waitFor(h.gateway->chatStream(request, [](const ChatResponse &) { return true; }));
        QCOMPARE(result.error().code, code);
        QCOMPARE(result.error().message, QStringLiteral("HTTP %1").arg(status));
        const QJsonObject details = result.error().details;
        QCOMPARE(details.value("status").toInt(), status);
        // The default of -1 tells a missing member from a real 0, which is the value the header
        // gives here.
        QCOMPARE(details.value("retry_after").toInt(-1), 0);
        QCOMPARE(details.value("attempts").toInt(), attempts);
        // The body reaches the gateway as text; it must be parsed so that the caller finds the
        // members of its error object, such as the code, in the details.
        QCOMPARE(details.value("error").toObject(),
            (QJsonObject {{"message", "Maximum context length is 8192 tokens"},
                {"type", "invalid_request_error"}, {"code", "context_length_exceeded"}, {"param", "messages"}}));
        QCOMPARE(int(h.client->calls.size()), attempts);
    }

    // The pause before a retry honours the gateway's Retry-After when it asks for longer than the back-off,
    // and one that asks for more than the gateway client waits ends the call at once.
    void retryAfterIsHonoured_data()
    {
        QTest::addColumn<QString>("retryAfter");
        QTest::addColumn<int>("attempts");
        QTest::addColumn<int>("firstDelayMs");
        // The header counts in seconds and the longer of the two pauses is used: 1 second beats
        // the 5 ms back-off, while 0 seconds in the next row leaves the 5 ms in force.
        QTest::newRow("one second") << "1" << 2 << 1000;
        QTest::newRow("shorter than the back-off") << "0" << 2 << 5;
        // One attempt and no pause; the -1 only tells the test to look at the error instead of a
        // retry record.
        QTest::newRow("a minute: not waited for") << "60" << 1 << -1;
    }

    void retryAfterIsHonoured()
    {
        QFETCH(QString, retryAfter);
        QFETCH(int, attempts);
        QFETCH(int, firstDelayMs);
        Harness h;
        // The response is built by hand because it needs a header. The name is in lower case here
        // and in mixed case in streamErrorStatus, and both must be recognised.
        HttpResponse busy;
        busy.status = 429;
        busy.body = R"({"error":{"message":"slow down","type":"requests","code":"rate_limit_exceeded"}})";
        busy.headers.insert("retry-after", retryAfter);
        Script script;
        script.answer = busy;
        h.client->scripts.push_back(script);
        h.client->scripts.push_back(answer(200, R"({"choices":[{"message":{"content":"ok"}}]})"));
        QElapsedTimer clock;
        clock.start();
        std::optional<Result<ChatResponse>> result;
        const QList<QJsonObject> lines = captureLog([&] { result = QCoro::waitFor(h.gateway->chat(simpleRequest())); });
        QCOMPARE(int(h.client->calls.size()), attempts);
        // Two attempts mean that the second script was used, and that one is a success; a single
        // attempt ends with the 429.
        QCOMPARE(result->ok(), attempts == 2);
        const QList<QJsonObject> retries = withMessage(lines, QStringLiteral("Request failed, retrying"));
        QCOMPARE(int(retries.size()), attempts - 1);
        if (firstDelayMs > 0) {
            QCOMPARE(retries.at(0).value("delay_ms").toInt(), firstDelayMs);
            // The log only shows the pause that was planned; the clock proves that it was really
            // waited for.
            QVERIFY(clock.elapsed() >= firstDelayMs);
        } else {
            // The refused wait is passed on in seconds, so the caller can decide whether to come
            // back after that time.
            QCOMPARE(result->error().details.value("retry_after").toInt(), 60);
        }
    }

    // Each back-off pause lasts at least its whole length (a coarse timer may end it early).
    void backOffWaitsItsWholePause()
    {
        AmbrelConfig config = fastConfig();
        // Three retries wait 100, 200 and 400 ms, which makes 700 ms in all. If any of the timers
        // ended early, the total would fall below the limit checked at the end.
        config.retryDelayMs = 100;
        config.maxRetries = 3;
        Harness h(config);
        for (int i = 0; i < 4; ++i)
            h.client->scripts.push_back(answer(503, "down"));
        QElapsedTimer clock;
        clock.start();
        const Result<ChatResponse> result = QCoro::waitFor(h.gateway->chat(simpleRequest()));
        QCOMPARE(result.error().code, QStringLiteral("server_error"));
        QVERIFY2(clock.elapsed() >= 100 + 200 + 400, qPrintable(QString::number(clock.elapsed())));
    }

    // Members given by the caller go out as given; the fixed ones are the gateway's own and win.
    void requestMembersPassedOn()
    {
        Harness h;
        h.client->scripts.push_back(answer(200, "{}"));
        ChatRequest request = simpleRequest();
        // An empty temperature leaves the member out of the body rather than sending some default.
        request.temperature.reset();
        // The limit of 50 then goes out as max_completion_tokens and takes the place of
        // max_tokens, so the body must never hold both.
        request.capAsCompletionTokens = true;
        request.maxTokens = 50;
        // The options are merged into the body, but model is one of the members the gateway sets
        // itself, so the value given here must lose to "auto".
        request.options = QJsonObject {{"top_p", 0.5}, {"seed", 7}, {"model", "not this"},
            {"response_format", QJsonObject {{"type", "json_object"}}}};
        QVERIFY(QCoro::waitFor(h.gateway->chat(request)).ok());
        const QJsonObject body = bodyOf(h.client->calls.at(0));
        QCOMPARE(body.keys(), (QStringList {"max_completion_tokens", "messages", "model", "response_format", "seed",
                                  "stream", "top_p"}));
        QCOMPARE(body.value("max_completion_tokens").toInt(), 50);
        QCOMPARE(body.value("model").toString(), QStringLiteral("auto"));
    }

    void streamConsumerStops()
    {
        Harness h;
        h.client->scripts.push_back(stream({{chunk("a"), chunk("b"), chunk("c")}, {chunk("d")}}));
        QStringList contents;
        const Result<void> result = QCoro::waitFor(h.gateway->chatStream(simpleRequest(), [&](const ChatResponse &piece) {
            contents.append(piece.content);
            // The consumer returns false to stop the stream: after "a" the list holds one text and
            // the answer is true, after "b" it holds two and the answer is false. The chunk that
            // triggered the stop has itself been handed over.
            return contents.size() < 2;
        }));
        QCOMPARE(result.error().code, QStringLiteral("cancelled"));
        QCOMPARE(result.error().message, QStringLiteral("Stream cancelled by callback"));
        QCOMPARE(contents, (QStringList {"a", "b"}));
        // The client's final extraction offered the rest again; it was refused without reaching us.
        QCOMPARE(h.client->lateDeliveries, 1);
        // A stop asked for by the consumer is final and not a failure to retry.
        QCOMPARE(int(h.client->calls.size()), 1);
    }

    void streamEventsAfterDoneInSameArrival()
    {
        Harness h;
        // The end mark takes effect between arrivals and not within one: the chunk behind it in
        // the same group is still handed over, while the next group no longer is.
        h.client->scripts.push_back(stream({{chunk("a"), "[DONE]", chunk("after")}, {chunk("never")}}));
        QStringList contents;
        const Result<void> result = QCoro::waitFor(h.gateway->chatStream(simpleRequest(), [&](const ChatResponse &piece) {
            contents.append(piece.content);
            return true;
        }));
        QVERIFY(result.ok());
        QCOMPARE(contents, (QStringList {"a", "after"}));
    }

    void streamEndsWithoutDone()
    {
        Harness h;
        // One script for each of the two calls below: a stream with a single chunk and no end
        // mark, then one without any event.
        h.client->scripts.push_back(stream({{chunk("a")}}));
        h.client->scripts.push_back(stream({}));
        int pieces = 0;
        // The counter doubles as the return value: it is at least 1 once raised, which converts to
        // true and lets the stream go on. Both calls share it, so it must still be 1 after the
        // second.
        QVERIFY(QCoro::waitFor(h.gateway->chatStream(simpleRequest(), [&](const ChatResponse &) { return ++pieces; })).ok());
        QCOMPARE(pieces, 1);
        // A stream without any chunk is a success with nothing handed over.
        QVERIFY(QCoro::waitFor(h.gateway->chatStream(simpleRequest(), [&](const ChatResponse &) { return ++pieces; })).ok());
        QCOMPARE(pieces, 1);
    }

    // A stream that breaks before any chunk is tried again; once chunks have been handed over it is not,
    // so the consumer never sees an answer started over after a part of another.
    void brokenStreamRetriedOnlyBeforeItsFirstChunk_data()
    {
        QTest::addColumn<QList<QList<QByteArray>>>("brokenGroups");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QStringList>("contents");
        QTest::addColumn<int>("attempts");
        // An empty list of groups makes the stream fail without having delivered anything, so the
        // second script supplies the answer.
        QTest::newRow("before any chunk") << QList<QList<QByteArray>> {} << true << QStringList {"Yeniden"} << 2;
        // Here the failure must reach the caller together with the two chunks already seen, and
        // the second script stays unused.
        QTest::newRow("after two chunks") << QList<QList<QByteArray>> {{chunk("Bir "), chunk("iki ")}} << false
                                          << QStringList {"Bir ", "iki "} << 1;
    }

    void brokenStreamRetriedOnlyBeforeItsFirstChunk()
    {
        QFETCH(QList<QList<QByteArray>>, brokenGroups);
        QFETCH(bool, ok);
        QFETCH(QStringList, contents);
        QFETCH(int, attempts);
        Harness h;
        // The groups are delivered first and the failure ends the stream after them, so each row
        // decides how much the consumer has seen by then.
        h.client->scripts.push_back(stream(brokenGroups,
            Result<void>::failure(QStringLiteral("network_error"), QStringLiteral("Stream error: reset"))));
        h.client->scripts.push_back(stream({{chunk("Yeniden"), "[DONE]"}}));
        QStringList seen;
        std::optional<Result<void>> result;
        const QList<QJsonObject> lines = captureLog([&] {
            result = QCoro::waitFor(h.gateway->chatStream(simpleRequest(), [&](const ChatResponse &piece) {
                seen.append(piece.content);
                return true;
            }));
        });
        QCOMPARE(result->ok(), ok);
        if (!ok)
            QCOMPARE(result->error().code, QStringLiteral("network_error"));
        QCOMPARE(seen, contents);
        QCOMPARE(int(h.client->calls.size()), attempts);
        // The retry record is expected only for the row with a second attempt, which gives 2 - 1 =
        // 1 record, and none for the other.
        QCOMPARE(int(withMessage(lines, QStringLiteral("Request failed, retrying")).size()), attempts - 1);
    }

    void streamFailsAfterRetries()
    {
        Harness h;
        // No script is set, and each attempt is expected to fail as network_error before any
        // chunk. Such a failure gets the full series: one attempt and three retries.
        const Result<void> result = QCoro::waitFor(h.gateway->chatStream(simpleRequest(), [](const ChatResponse &) { return true; }));
        QCOMPARE(result.error().code, QStringLiteral("network_error"));
        QCOMPARE(int(h.client->calls.size()), 4);
    }

    // A stream that never ends times out; its request is aborted, so nothing more reaches the consumer.
    void streamTimeout()
    {
        AmbrelConfig config = fastConfig();
        config.streamTimeoutMs = 80;
        // Without retries the single timeout is the result of the call, and the abort count below
        // belongs to that one attempt.
        config.maxRetries = 0;
        Harness h(config);
        // The nullopt leaves the stream without an end, so only the limit of 80 ms can finish it.
        Script script = stream({{chunk("a")}}, std::nullopt);
        // This chunk is due at 250 ms, well after the limit, and would reach the consumer only if
        // the request were still open.
        script.arrivals.append({250, {chunk("late")}});
        h.client->scripts.push_back(script);
        QStringList contents;
        const Result<void> result = QCoro::waitFor(h.gateway->chatStream(simpleRequest(), [&](const ChatResponse &piece) {
            contents.append(piece.content);
            return true;
        }));
        QCOMPARE(result.error().code, QStringLiteral("timeout"));
        QCOMPARE(result.error().message, QStringLiteral("Stream timed out"));
        QCOMPARE(contents, (QStringList {"a"}));
        QCOMPARE(h.client->aborted, 1);
    }

    // A stream that stays silent until its time limit costs that whole limit each time: it is tried twice, not
    // the full series that a stream breaking at once gets.
    void silentStreamIsTriedTwice()
    {
        AmbrelConfig config = fastConfig();
        config.streamTimeoutMs = 80;
        // Three retries would allow four attempts, or 4 x 80 = 320 ms of silence. A silent stream
        // stops after two, which is 160 ms, whatever the higher setting allows.
        config.maxRetries = 3;
        Harness h(config);
        // Scripts for all four attempts are supplied, so the count of two comes from the gateway
        // and not from a lack of scripts.
        for (int i = 0; i < 4; ++i)
            h.client->scripts.push_back(stream({}, std::nullopt));
        const Result<void> result
            = QCoro::waitFor(h.gateway->chatStream(simpleRequest(), [](const ChatResponse &) { return true; }));
        QCOMPARE(result.error().code, QStringLiteral("timeout"));
        QCOMPARE(int(h.client->calls.size()), 2);
        // Each attempt is aborted when its time is up, so no silent request stays open while the
        // next one runs.
        QCOMPARE(h.client->aborted, 2);
    }
};

// The tests need an event loop for timers and waitFor but no window system, which this main
// provides. The moc file is included below because the class with Q_OBJECT is defined in a source
// file and not in a header.
QTEST_GUILESS_MAIN(GatewayTest)
#include "tst_gateway.moc"
