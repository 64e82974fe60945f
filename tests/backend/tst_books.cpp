// The books of a chat turn against a gateway that misbehaves, through the real backend: what the client
// gets, what is stored and what is booked when the gateway reports no usage, hangs, never ends, answers too
// much or reports more than it was asked for; and the bounds on messages, history and error texts.
#include "FakeGateway.h"
#include "RobustnessSupport.h"
#include "util/Tokens.h"

#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QtTest>

#include <limits>

using namespace zinth;
using namespace zinth::test;

Q_DECLARE_METATYPE(zinth::test::GatewayReply)

namespace {

// A short stream limit, so that a stream that never ends is cut in seconds.
constexpr int streamLimitMs = 1500;
constexpr qsizetype answerBound = 4 * 1024 * 1024;

QByteArray compactJson(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// A whole completion that says nothing about its usage.
GatewayReply wholeWithoutUsage(const QString &content)
{
    return GatewayReply::whole(200,
        compactJson({{"id", "gw-1"}, {"model", "gw-model"}, {"provider", "gw-provider"},
            {"choices",
                QJsonArray {QJsonObject {{"message", QJsonObject {{"role", "assistant"}, {"content", content}}},
                    {"finish_reason", "stop"}}}}}));
}

// The last chunk of a stream: its finish, and its usage when `promptTokens` is above 0.
QByteArray finishChunk(qint64 promptTokens = 0, qint64 completionTokens = 0)
{
    QJsonObject chunk {{"id", "gw-1"}, {"model", "gw-model"}, {"provider", "gw-provider"},
        {"choices", QJsonArray {QJsonObject {{"index", 0}, {"delta", QJsonObject()}, {"finish_reason", "stop"}}}}};
    if (promptTokens > 0)
        chunk.insert("usage", QJsonObject {{"prompt_tokens", promptTokens}, {"completion_tokens", completionTokens}});
    return compactJson(chunk);
}

QString messageOf(const QString &code)
{
    if (code == u"gateway_timeout")
        return QStringLiteral("Model gateway did not finish in time");
    if (code == u"answer_too_large")
        return QStringLiteral("Model answer is too large");
    return code;
}

// A backend with a short stream limit against a scripted gateway, and one signed-in user.
struct Books {
    explicit Books(const QVariantMap &settings = {})
    {
        backend.setSetting("ambrel/base_url", gateway.baseUrl());
        backend.setSetting("testing/gateway_stream_timeout_ms", streamLimitMs);
        for (auto it = settings.begin(); it != settings.end(); ++it)
            backend.setSetting(it.key(), it.value());
    }

    bool start()
    {
        if (!backend.start())
            return false;
        ApiClient anonymous(backend.baseUrl() + "/api/v1");
        token = anonymous.post("/auth/dev", {{"email", "books@zinth.test"}}).json().value("token").toString();
        return !token.isEmpty();
    }

    ApiClient api() const { return ApiClient(backend.baseUrl() + "/api/v1", token); }

    // One streamed turn, read to its end.
    QList<QJsonObject> stream(const QJsonObject &body)
    {
        StreamTurn turn(backend.port(), token, body);
        QDeadlineTimer deadline(60000);
        while (!turn.finished() && !deadline.hasExpired())
            QTest::qWait(10);
        return turn.events();
    }

    FakeGateway gateway;
    BackendProcess backend;
    QString token;
};

} // namespace

class BooksTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void gatewayBehaviours_data()
    {
        QTest::addColumn<GatewayReply>("reply");
        QTest::addColumn<bool>("streamed");
        // Empty for an answered turn, else the error code the client gets.
        QTest::addColumn<QString>("error");
        // The start of the stored reply, or "-" when none is stored.
        QTest::addColumn<QString>("storedStart");
        // The stored reply's length in characters, or -1 when it is not fixed.
        QTest::addColumn<int>("storedLength");
        // The gateway's counts; 0 where the books must hold an estimate.
        QTest::addColumn<qint64>("reportedInput");
        QTest::addColumn<qint64>("reportedOutput");

        QTest::newRow("no usage, whole") << wholeWithoutUsage("Merhaba dünya") << false << ""
                                         << "Merhaba dünya" << 13 << qint64(0) << qint64(0);
        QTest::newRow("no usage, streamed")
            << GatewayReply::rawStream({streamChunk("Mer"), streamChunk("haba"), finishChunk(), "[DONE]"}) << true << ""
            << "Merhaba" << 7 << qint64(0) << qint64(0);
        QTest::newRow("hang in a stream")
            << GatewayReply::rawStream({streamChunk("Yarım")}, GatewayReply::End::Never) << true << "gateway_timeout"
            << "Yarım" << 5 << qint64(0) << qint64(0);
        QTest::newRow("endless stream") << GatewayReply::rawStream(
            QList<QByteArray>(3000, streamChunk("sonsuz ")), GatewayReply::End::Never, 5)
                                        << true << "gateway_timeout"
                                        << "sonsuz sonsuz " << -1 << qint64(0) << qint64(0);
        QTest::newRow("5 MB answer") << GatewayReply::whole(completion(QString(5 * 1024 * 1024, 'x'), 10, 20)) << false
                                     << "answer_too_large"
                                     << "-" << 0 << qint64(0) << qint64(0);
        QList<QByteArray> large(50, streamChunk(QString(100 * 1024, 'y')));
        large << finishChunk(10, 20) << "[DONE]";
        QTest::newRow("5 MB stream") << GatewayReply::rawStream(large) << true << "answer_too_large"
                                     << "yyyy" << int(answerBound) << qint64(0) << qint64(0);
        QTest::newRow("usage above what was asked, whole")
            << GatewayReply::whole(completion("Uzun", 12, 9000)) << false << ""
            << "Uzun" << 4 << qint64(12) << qint64(9000);
        QTest::newRow("usage above what was asked, streamed")
            << GatewayReply::rawStream({streamChunk("Uzun"), finishChunk(12, 9000), "[DONE]"}) << true << ""
            << "Uzun" << 4 << qint64(12) << qint64(9000);
    }

    void gatewayBehaviours()
    {
        QFETCH(GatewayReply, reply);
        QFETCH(bool, streamed);
        QFETCH(QString, error);
        QFETCH(QString, storedStart);
        QFETCH(int, storedLength);
        QFETCH(qint64, reportedInput);
        QFETCH(qint64, reportedOutput);

        Books books;
        books.gateway.setFallback(reply);
        QVERIFY2(books.start(), qPrintable(books.backend.output()));
        const QJsonObject body {{"content", "Bir soru"}};

        // What the client gets: the answer (or the closing frame) with its counts, or the error.
        QJsonObject closing;
        QString deltaText;
        if (streamed) {
            const QList<QJsonObject> events = books.stream(body);
            QVERIFY(!events.isEmpty());
            for (qsizetype i = 0; i + 1 < events.size(); ++i) {
                QCOMPARE(events.at(i).value("type").toString(), QStringLiteral("delta"));
                deltaText += events.at(i).value("content").toString();
            }
            closing = events.last();
            if (error.isEmpty()) {
                QCOMPARE(closing.value("type").toString(), QStringLiteral("done"));
                QCOMPARE(closing.keys(),
                    (QStringList {"content", "conversation_id", "estimated", "finish_reason", "input_tokens",
                        "message_id", "model", "output_tokens", "provider", "reasoning", "tool_calls", "type",
                        "user_message_id"}));
                QCOMPARE(closing.value("content").toString(), deltaText);
            } else {
                // Besides the text, the error names where the question (and any part kept) was stored.
                QJsonObject text = closing;
                for (const char *place : {"conversation_id", "user_message_id", "message_id"})
                    text.remove(place);
                QCOMPARE(text, (QJsonObject {{"type", "error"}, {"error", messageOf(error)}}));
                QVERIFY(closing.contains("conversation_id") && closing.contains("user_message_id"));
            }
        } else {
            const TestReply answer = books.api().post("/chat", body);
            if (error.isEmpty()) {
                QCOMPARE(answer.status, 200);
                closing = answer.json();
            } else {
                QCOMPARE(answer.status, 500);
                QCOMPARE(answer.errorCode(), error);
                QCOMPARE(answer.errorMessage(), messageOf(error));
                QVERIFY(answer.body.size() < 4096);
            }
        }

        QCOMPARE(books.gateway.requests().size(), 1);
        const QJsonObject sent = books.gateway.requests().first().json();
        const qint64 promptEstimate = estimateTokensForMessages(sent.value("messages").toArray());
        const qint64 asked = sent.value("max_tokens").toInteger();
        QCOMPARE(asked, 8192);

        // What is stored.
        DatabaseReader reader(books.backend.databasePath());
        const QList<QStringList> stored = reader.rows(
            "SELECT content, input_tokens, output_tokens, estimated FROM messages WHERE role = 'assistant'", 4);
        QString storedContent;
        if (storedStart == u"-") {
            QCOMPARE(stored.size(), 0);
        } else {
            QCOMPARE(stored.size(), 1);
            storedContent = stored.first().value(0);
            QVERIFY2(storedContent.startsWith(storedStart), qPrintable(storedContent.left(40)));
            if (storedLength >= 0)
                QCOMPARE(storedContent.size(), qsizetype(storedLength));
            else
                QVERIFY(storedContent.size() > storedStart.size());
            // The client saw exactly what was kept.
            if (streamed)
                QCOMPARE(deltaText, storedContent);
        }

        // What is booked: the report held to the answer length asked, or the prompt's estimate and the reply's.
        const bool estimated = reportedInput == 0;
        const qint64 input = estimated ? promptEstimate : reportedInput;
        qint64 output = qMin<qint64>(reportedOutput, asked);
        if (estimated)
            output = storedContent.isEmpty() ? asked : qMin<qint64>(estimateTokens(storedContent), asked);
        QVERIFY(output > 0);
        QCOMPARE(reader.rows("SELECT input_tokens, output_tokens, estimated, status FROM usage_events", 4),
            (QList<QStringList> {{QString::number(input), QString::number(output), estimated ? "1" : "0",
                error.isEmpty() ? "ok" : "error"}}));
        if (!stored.isEmpty())
            QCOMPARE(stored.first().mid(1),
                (QStringList {QString::number(input), QString::number(output), estimated ? "1" : "0"}));
        if (error.isEmpty()) {
            QCOMPARE(closing.value("input_tokens").toInteger(), input);
            QCOMPARE(closing.value("output_tokens").toInteger(), output);
            QCOMPARE(closing.value("estimated").toBool(), estimated);
        }
        QCOMPARE(booksDisagreement(reader), QString());

        // A report beyond what was asked is booked as what was asked, and named in the log with both numbers.
        if (reportedOutput > asked) {
            QVERIFY(books.backend.waitForOutput("Gateway reported more output than it was asked for"));
            bool named = false;
            for (const QJsonObject &line : books.backend.logLines())
                named = named
                    || (line.value("max_tokens").toInteger() == asked
                        && line.value("output_tokens").toInteger() == reportedOutput);
            QVERIFY(named);
        }
    }

    // With 5 000 tokens a short turn runs with the answer length that is left; with fewer than 256 left after
    // the prompt the next turn is refused, and the quota says it is exhausted.
    void smallAllowance()
    {
        Books books({{"quota/monthly_user_tokens", 5000}});
        QVERIFY2(books.start(), qPrintable(books.backend.output()));
        const ApiClient api = books.api();
        QCOMPARE(api.get("/quota").json().value("status").toString(), QStringLiteral("ok"));

        books.gateway.push(GatewayReply::stream({"Kısa"}, 300, 4500));
        const QList<QJsonObject> events = books.stream({{"content", "Kısa bir soru"}});
        QCOMPARE(events.last().value("type").toString(), QStringLiteral("done"));
        const QJsonObject sent = books.gateway.requests().first().json();
        const qint64 prompt = estimateTokensForMessages(sent.value("messages").toArray());
        QCOMPARE(sent.value("max_tokens").toInteger(), 5000 - prompt);

        const QJsonObject standing = api.get("/quota").json();
        QCOMPARE(standing.value("remaining").toInteger(), 200);
        QCOMPARE(standing.value("status").toString(), QStringLiteral("exhausted"));
        const QList<QJsonObject> refused = books.stream({{"content", "Bir daha"}});
        QCOMPARE(refused,
            (QList<QJsonObject> {QJsonObject {{"type", "error"}, {"error", "User monthly token quota exhausted"}}}));
        const TestReply whole = api.post("/chat", {{"content", "Bir daha"}});
        QCOMPARE(whole.status, 429);
        QCOMPARE(whole.errorCode(), QStringLiteral("quota_exhausted"));
        QCOMPARE(books.gateway.requests().size(), 1);

        // Refused turns left no conversation behind, nor any message.
        DatabaseReader reader(books.backend.databasePath());
        QCOMPARE(reader.number("SELECT COUNT(*) FROM conversations"), 1);
        QCOMPARE(reader.number("SELECT COUNT(*) FROM messages"), 2);
        QCOMPARE(api.get("/conversations").json().value("conversations").toArray().size(), 1);
        QCOMPARE(booksDisagreement(reader), QString());
    }

    // Reported counts far past anything a turn can use, whose sums would pass 64 bits: the books stay within
    // the allowances turn after turn until the next turn is refused, and every excess is logged.
    void reportsPastEveryBound_data()
    {
        QTest::addColumn<qint64>("reported");
        QTest::newRow("2^62") << (qint64(1) << 62);
        QTest::newRow("2^62 + 1, the sum passes 2^63") << (qint64(1) << 62) + 1;
        QTest::newRow("2^62 + 2^61, exact in JSON") << (qint64(1) << 62) + (qint64(1) << 61);
    }

    void reportsPastEveryBound()
    {
        QFETCH(qint64, reported);
        constexpr qint64 limit = 20000;
        Books books({{"quota/monthly_user_tokens", limit}});
        QVERIFY2(books.start(), qPrintable(books.backend.output()));
        const ApiClient api = books.api();
        int answered = 0;
        bool refused = false;
        for (int turn = 0; turn < 10 && !refused; ++turn) {
            const QJsonObject usage {{"prompt_tokens", reported}, {"completion_tokens", reported},
                {"total_tokens", std::numeric_limits<qint64>::max()}};
            QJsonObject answer = completion(QStringLiteral("Şişkin"), 0, 0);
            answer.insert("usage", usage);
            books.gateway.push(turn % 2 == 0 ? GatewayReply::whole(answer)
                                             : GatewayReply::rawStream({streamChunk("Şişkin"),
                                                   QJsonDocument(QJsonObject {{"choices", QJsonArray()},
                                                                     {"usage", usage}})
                                                       .toJson(QJsonDocument::Compact),
                                                   "[DONE]"}));
            const int status = turn % 2 == 0 ? api.post("/chat", {{"content", "Kısa soru"}}).status
                                             : (books.stream({{"content", "Kısa soru"}}).last().value("type")
                                                           == QLatin1String("done")
                                                       ? 200
                                                       : 429);
            answered += status == 200 ? 1 : 0;
            refused = status == 429;
            const QJsonObject standing = api.get("/quota").json();
            const qint64 used = standing.value("used").toInteger();
            QVERIFY2(used >= 0 && used + standing.value("reserved").toInteger() <= limit,
                qPrintable(QString::number(used)));
        }
        // Turns ran while the allowance had room for an answer, then the next one was refused.
        QVERIFY(refused);
        QVERIFY(answered >= 1);
        QCOMPARE(books.gateway.requests().size(), answered);
        QVERIFY(books.backend.waitForOutput("Gateway reported more input than the prompt can hold"));
        QVERIFY(books.backend.waitForOutput("Gateway reported more output than it was asked for"));
        DatabaseReader reader(books.backend.databasePath());
        QCOMPARE(booksDisagreement(reader), QString());
        QVERIFY(reader.number("SELECT input_tokens + output_tokens FROM usage_global") <= limit);
        QVERIFY(reader.number("SELECT MIN(input_tokens) FROM usage_events") >= 0);
    }

    void messageTooLong_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("whole") << "/chat";
        QTest::newRow("streamed") << "/chat/stream";
    }

    void messageTooLong()
    {
        QFETCH(QString, path);
        Books books;
        QVERIFY2(books.start(), qPrintable(books.backend.output()));
        const TestReply refused = books.api().post(path, {{"content", QString(100001, u'ş')}});
        QCOMPARE(refused.status, 400);
        QCOMPARE(refused.errorCode(), QStringLiteral("invalid_request"));
        QCOMPARE(refused.errorMessage(), QStringLiteral("Message is too long"));
        QCOMPARE(books.gateway.requests().size(), 0);
        DatabaseReader reader(books.backend.databasePath());
        QCOMPARE(reader.number("SELECT COUNT(*) FROM conversations"), 0);

        // At the bound the message goes through.
        books.gateway.setFallback(
            path == u"/chat" ? GatewayReply::whole(completion("Tamam", 5, 1)) : GatewayReply::stream({"Tamam"}, 5, 1));
        QCOMPARE(books.api().post(path, {{"content", QString(100000, u'ş')}}).status, 200);
        QCOMPARE(books.gateway.requests().size(), 1);
    }

    // The gateway's answer never reaches the user: not a body that echoes the gateway key, not the address.
    void gatewayTextsStayInside_data()
    {
        QTest::addColumn<bool>("streamed");
        QTest::addColumn<bool>("unreachable");
        QTest::newRow("echoing 401, whole") << false << false;
        QTest::newRow("echoing 401, streamed") << true << false;
        QTest::newRow("unreachable, whole") << false << true;
        QTest::newRow("unreachable, streamed") << true << true;
    }

    void gatewayTextsStayInside()
    {
        QFETCH(bool, streamed);
        QFETCH(bool, unreachable);
        const QString port = QString::number(freeLocalPort());
        Books books({{"ambrel/api_key", "gw-secret-key"}});
        if (unreachable)
            books.backend.setSetting("ambrel/base_url", "http://127.0.0.1:" + port);
        books.gateway.setFallback(GatewayReply::whole(401, R"({"echo":"Authorization: Bearer gw-secret-key"})"));
        QVERIFY2(books.start(), qPrintable(books.backend.output()));

        QByteArray seen;
        if (streamed) {
            const QList<QJsonObject> events = books.stream({{"content", "Anahtar"}});
            QCOMPARE(events.size(), 1);
            QCOMPARE(events.first().value("type").toString(), QStringLiteral("error"));
            // The ids of the stored question are the backend's own (and could hold the port's digits by chance).
            QJsonObject event = events.first();
            QCOMPARE(event.take("conversation_id").toString().size(), 36);
            QCOMPARE(event.take("user_message_id").toString().size(), 36);
            seen = compactJson(event);
        } else {
            const TestReply answer = books.api().post("/chat", {{"content", "Anahtar"}});
            QCOMPARE(answer.status, 500);
            QCOMPARE(
                answer.errorCode(), unreachable ? QStringLiteral("network_error") : QStringLiteral("unauthorized"));
            QJsonObject envelope = answer.json().value("error").toObject();
            QCOMPARE(envelope.take("details").toObject().keys(), (QStringList {"conversation_id", "user_message_id"}));
            seen = compactJson(envelope);
        }
        for (const QByteArray &inside : {QByteArray("gw-secret-key"), QByteArray("Bearer"), QByteArray("127.0.0.1"),
                 port.toUtf8(), QByteArray::number(books.gateway.port())})
            QVERIFY2(!seen.contains(inside), seen.constData());
        // The log has the failure, but not the key the gateway echoed.
        QVERIFY(books.backend.waitForOutput("Gateway call failed"));
        QVERIFY(!books.backend.output().contains("gw-secret-key"));
    }

    // The history sent to the gateway holds only the newest messages that fit in 1 MiB.
    void historyBound()
    {
        Books books;
        QVERIFY2(books.start(), qPrintable(books.backend.output()));
        books.gateway.push(GatewayReply::whole(completion(QString(1536 * 1024, 'z'), 10, 20)));
        const TestReply first = books.api().post("/chat", {{"content", "Uzun yaz"}});
        QCOMPARE(first.status, 200);
        const QString conversationId = books.api().get("/conversations").json()["conversations"][0]["id"].toString();

        books.gateway.push(GatewayReply::whole(completion("Kısa", 10, 2)));
        QCOMPARE(
            books.api().post("/chat", {{"content", "Şimdi kısa"}, {"conversation_id", conversationId}}).status, 200);
        const FakeGateway::Request second = books.gateway.requests().at(1);
        QVERIFY2(second.body.size() < 1024 * 1024, qPrintable(QString::number(second.body.size())));
        const QJsonArray messages = second.json().value("messages").toArray();
        // The newest stored message does not fit, and nothing older is sent past it: the system prompt and
        // the new message.
        QCOMPARE(messages.size(), 2);
        QCOMPARE(messages.first()["role"].toString(), QStringLiteral("system"));
        QCOMPARE(messages.last()["content"].toString(), QStringLiteral("Şimdi kısa"));
    }
};

QTEST_GUILESS_MAIN(BooksTest)
#include "tst_books.moc"
