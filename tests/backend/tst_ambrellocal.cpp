// ambrel-local, the gateway stand-in, run as a real process: offline answers whole and streamed, the
// catalogues, refused requests, and the relay to an upstream server (a fake inside the test).
#include "AmbrelLocalProcess.h"
#include "FakeGateway.h"
#include "TestSupport.h"

#include <QJsonDocument>
#include <QTcpSocket>
#include <QtTest>

using namespace zinth::test;

namespace {

QByteArray compact(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QJsonObject chatBody(const QJsonArray &messages, bool stream = false, bool includeUsage = false)
{
    QJsonObject body {{"model", "auto"}, {"messages", messages}, {"stream", stream}};
    if (includeUsage)
        body.insert("stream_options", QJsonObject {{"include_usage", true}});
    return body;
}

QJsonArray conversation(const QString &lastUserMessage)
{
    return QJsonArray {QJsonObject {{"role", "system"}, {"content", "Sen bir asistansın."}},
        QJsonObject {{"role", "user"}, {"content", "İlk soru"}},
        QJsonObject {{"role", "assistant"}, {"content", "İlk yanıt"}},
        QJsonObject {{"role", "user"}, {"content", lastUserMessage}}};
}

// The answer as a JSON value, for chained lookups.
QJsonValue json(const TestReply &reply)
{
    return QJsonValue(reply.json());
}

// The stated token rule: every started group of four UTF-8 bytes is one token.
qint64 tokens(const QString &text)
{
    return (text.toUtf8().size() + 3) / 4;
}

qint64 promptTokens(const QJsonArray &messages)
{
    qint64 total = 0;
    for (const QJsonValue &message : messages) {
        const QJsonValue content = message.toObject().value("content");
        QStringList parts {content.toString()};
        if (content.isArray()) {
            parts.clear();
            for (const QJsonValue &part : content.toArray())
                parts.append(part.toObject().value("text").toString());
        }
        total += tokens(parts.join(' ')) + 4;
    }
    return total;
}

// The data values of a server-sent event body, in order.
QList<QByteArray> eventData(const QByteArray &body)
{
    QList<QByteArray> data;
    for (const QByteArray &event : body.split('\n')) {
        if (event.startsWith("data: "))
            data.append(event.mid(6));
    }
    return data;
}

TestReply postChat(const QString &baseUrl, const QJsonObject &body, const HeaderList &headers = {})
{
    return httpRequest("POST", baseUrl + "/v1/chat/completions", compact(body), headers);
}

} // namespace

class AmbrelLocalTest : public QObject {
    Q_OBJECT

private:
    AmbrelLocalProcess m_offline;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(m_offline.start({"--chunk-delay-ms", "1"}), qPrintable(m_offline.output()));
        QVERIFY(m_offline.output().contains("(offline)"));
    }

    void wholeAnswer_data()
    {
        QTest::addColumn<QJsonArray>("messages");
        QTest::addColumn<QString>("quoted");
        QTest::newRow("plain") << conversation("Bugün hava nasıl?") << "Son mesajınız: \"Bugün hava nasıl?\"";
        QTest::newRow("blanks collapsed") << conversation("  iki\n satır  ") << "Son mesajınız: \"iki satır\"";
        QTest::newRow("content parts") << QJsonArray {QJsonObject {{"role", "user"},
            {"content",
                QJsonArray {QJsonObject {{"type", "text"}, {"text", "parça"}},
                    QJsonObject {{"type", "text"}, {"text", "iki"}}}}}}
                                       << "Son mesajınız: \"parça iki\"";
        QTest::newRow("long message cut")
            << conversation(QString(250, QLatin1Char('a'))) << "Son mesajınız: \"" + QString(200, 'a') + "…\"";
        QTest::newRow("no user message") << QJsonArray {QJsonObject {{"role", "system"}, {"content", "x"}}}
                                         << "Son mesajınızda metin yoktu.";
    }

    void wholeAnswer()
    {
        QFETCH(QJsonArray, messages);
        QFETCH(QString, quoted);
        const TestReply reply = postChat(m_offline.baseUrl(), chatBody(messages));
        QCOMPARE(reply.status, 200);
        QCOMPARE(reply.headers.value("content-type"), QByteArray("application/json"));
        const QJsonObject answer = reply.json();
        QVERIFY(answer.value("id").toString().startsWith("chatcmpl-"));
        QCOMPARE(answer.value("model").toString(), QStringLiteral("ambrel-local-offline"));
        QCOMPARE(answer.value("provider").toString(), QStringLiteral("offline"));
        const QJsonObject choice = answer.value("choices").toArray().first().toObject();
        QCOMPARE(choice.value("finish_reason").toString(), QStringLiteral("stop"));
        const QJsonObject message = choice.value("message").toObject();
        QCOMPARE(message.value("role").toString(), QStringLiteral("assistant"));
        const QString content = message.value("content").toString();
        QVERIFY2(content.startsWith("Merhaba! Ben ambrel-local, ZINTH için çevrimdışı"), qPrintable(content));
        QVERIFY2(content.endsWith(quoted), qPrintable(content));
        QVERIFY(!content.contains("İlk soru"));

        const QJsonObject usage = answer.value("usage").toObject();
        QCOMPARE(usage.value("prompt_tokens").toInteger(), promptTokens(messages));
        QCOMPARE(usage.value("completion_tokens").toInteger(), tokens(content));
        QCOMPARE(usage.value("total_tokens").toInteger(), promptTokens(messages) + tokens(content));
        QCOMPARE(usage.value("estimated"), QJsonValue(true));
    }

    void answersAreDeterministic()
    {
        const QJsonObject body = chatBody(conversation("Aynı soru"));
        const TestReply first = postChat(m_offline.baseUrl(), body);
        const TestReply second = postChat(m_offline.baseUrl(), body);
        const auto content
            = [](const TestReply &reply) { return json(reply)["choices"][0]["message"]["content"].toString(); };
        QVERIFY(!content(first).isEmpty());
        QCOMPARE(content(first), content(second));
        QVERIFY(json(first)["id"] != json(second)["id"]);
    }

    void streamedAnswer_data()
    {
        QTest::addColumn<bool>("includeUsage");
        QTest::newRow("usage asked") << true;
        QTest::newRow("usage not asked") << false;
    }

    void streamedAnswer()
    {
        QFETCH(bool, includeUsage);
        const QJsonArray messages = conversation("Akış denemesi");
        const TestReply whole = postChat(m_offline.baseUrl(), chatBody(messages));
        const QString expected = json(whole)["choices"][0]["message"]["content"].toString();

        const TestReply reply = postChat(m_offline.baseUrl(), chatBody(messages, true, includeUsage));
        QCOMPARE(reply.status, 200);
        QCOMPARE(reply.headers.value("content-type"), QByteArray("text/event-stream"));
        QCOMPARE(reply.headers.value("cache-control"), QByteArray("no-cache"));
        QVERIFY(reply.body.endsWith("data: [DONE]\n\n"));

        const QList<QByteArray> data = eventData(reply.body);
        QCOMPARE(data.last(), QByteArray("[DONE]"));
        QString content;
        int pieces = 0;
        QString finishReason;
        QJsonObject usage;
        QSet<QString> ids;
        for (const QByteArray &value : data.first(data.size() - 1)) {
            const QJsonObject chunk = QJsonDocument::fromJson(value).object();
            QVERIFY2(!chunk.isEmpty(), value.constData());
            QCOMPARE(chunk.value("object").toString(), QStringLiteral("chat.completion.chunk"));
            QCOMPARE(chunk.value("model").toString(), QStringLiteral("ambrel-local-offline"));
            QCOMPARE(chunk.value("provider").toString(), QStringLiteral("offline"));
            ids.insert(chunk.value("id").toString());
            if (chunk.contains("usage"))
                usage = chunk.value("usage").toObject();
            const QJsonArray choices = chunk.value("choices").toArray();
            if (choices.isEmpty())
                continue;
            const QJsonObject choice = choices.first().toObject();
            const QString piece = choice["delta"]["content"].toString();
            if (!piece.isEmpty()) {
                // Word-sized: one word and the blanks after it.
                QCOMPARE(piece.trimmed().split(' ').size(), 1);
                ++pieces;
            }
            content += piece;
            if (choice.value("finish_reason").isString())
                finishReason = choice.value("finish_reason").toString();
        }
        QCOMPARE(content, expected);
        QCOMPARE(pieces, int(expected.split(' ').size()));
        QCOMPARE(finishReason, QStringLiteral("stop"));
        QCOMPARE(ids.size(), 1);
        QCOMPARE(usage.isEmpty(), !includeUsage);
        if (includeUsage) {
            QCOMPARE(usage.value("prompt_tokens").toInteger(), promptTokens(messages));
            QCOMPARE(usage.value("completion_tokens").toInteger(), tokens(expected));
            QCOMPARE(usage.value("estimated"), QJsonValue(true));
        }
    }

    void catalogues()
    {
        const TestReply models = httpRequest("GET", m_offline.baseUrl() + "/v1/models");
        QCOMPARE(models.status, 200);
        const QJsonArray modelList = models.json().value("data").toArray();
        QCOMPARE(modelList.first()["id"].toString(), QStringLiteral("auto"));
        QCOMPARE(modelList.size(), 2);
        const TestReply providers = httpRequest("GET", m_offline.baseUrl() + "/v1/providers");
        QCOMPARE(providers.status, 200);
        QCOMPARE(json(providers)["data"][0]["id"].toString(), QStringLiteral("offline"));
    }

    void refusedRequests_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("headerName");
        QTest::addColumn<QByteArray>("headerValue");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");

        const QByteArray valid = compact(chatBody(conversation("x")));
        QTest::newRow("not json") << QByteArray("POST") << "/v1/chat/completions" << QByteArray("{oops") << QByteArray()
                                  << QByteArray() << 400 << "Request body must be a JSON object";
        QTest::newRow("array") << QByteArray("POST") << "/v1/chat/completions" << QByteArray("[1]") << QByteArray()
                               << QByteArray() << 400 << "Request body must be a JSON object";
        QTest::newRow("no messages") << QByteArray("POST") << "/v1/chat/completions" << QByteArray("{}") << QByteArray()
                                     << QByteArray() << 400 << "'messages' must be a non-empty array";
        QTest::newRow("messages not array")
            << QByteArray("POST") << "/v1/chat/completions" << QByteArray(R"({"messages":"hi"})") << QByteArray()
            << QByteArray() << 400 << "'messages' must be a non-empty array";
        QTest::newRow("get on completions") << QByteArray("GET") << "/v1/chat/completions" << QByteArray()
                                            << QByteArray() << QByteArray() << 405 << "Method not allowed";
        QTest::newRow("post on models") << QByteArray("POST") << "/v1/models" << valid << QByteArray() << QByteArray()
                                        << 405 << "Method not allowed";
        QTest::newRow("web page origin") << QByteArray("POST") << "/v1/chat/completions" << valid
                                         << QByteArray("Origin") << QByteArray("http://example.com") << 403
                                         << "Cross-origin requests are not allowed";
        QTest::newRow("foreign host") << QByteArray("GET") << "/v1/models" << QByteArray() << QByteArray("Host")
                                      << QByteArray("attacker.example:31415") << 403 << "Unexpected Host header";
        QTest::newRow("unknown path") << QByteArray("GET") << "/v2/else" << QByteArray() << QByteArray() << QByteArray()
                                      << 404 << "Unknown path: /v2/else";
    }

    void refusedRequests()
    {
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, headerName);
        QFETCH(QByteArray, headerValue);
        HeaderList headers;
        if (!headerName.isEmpty())
            headers.append({headerName, headerValue});
        const TestReply reply = httpRequest(method, m_offline.baseUrl() + path, body, headers);
        QTEST(reply.status, "status");
        QTEST(json(reply)["error"]["message"].toString(), "message");
        // Still serving afterwards.
        QCOMPARE(httpRequest("GET", m_offline.baseUrl() + "/v1/models").status, 200);
    }

    // A client that goes away in the middle of a stream does not take the server down.
    void clientLeavesDuringStream()
    {
        AmbrelLocalProcess slow;
        QVERIFY2(slow.start({"--chunk-delay-ms", "100", "--latency-ms", "20"}), qPrintable(slow.output()));
        // The client leaves once the first bytes of the stream are in, however long they took to come.
        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, slow.port());
        QVERIFY(client.waitForConnected(10000));
        const QByteArray body = compact(chatBody(conversation("uzun bir akış"), true));
        client.write("POST /v1/chat/completions HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                     "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body);
        QByteArray received;
        QTRY_VERIFY_WITH_TIMEOUT((received += client.readAll()).contains("data: "), 20000);
        QVERIFY(received.startsWith("HTTP/1.1 200"));
        QVERIFY(!received.contains("data: [DONE]"));
        client.abort();
        QTest::qWait(300);
        QCOMPARE(httpRequest("GET", slow.baseUrl() + "/v1/models").status, 200);
    }

    void upstreamRelay()
    {
        FakeHttpServer upstream;
        upstream.on("/v1/chat/completions", [](const QHttpServerRequest &request, QHttpServerResponder &responder) {
            const QJsonObject body = QJsonDocument::fromJson(request.body()).object();
            if (body.value("stream").toBool()) {
                QHttpHeaders headers;
                headers.append(QHttpHeaders::WellKnownHeader::ContentType, "text/event-stream");
                responder.write(QByteArray("data: {\"id\":\"u1\",\"model\":\"llama-test\",\"provider\":\"llama\","
                                           "\"choices\":[{\"delta\":{\"content\":\"Mer\"}}]}\n\n"
                                           "event: note\ndata: {\"id\":\"u1\",\"choices\":[{\"delta\":{\"content\":"
                                           "\"haba\"},\"finish_reason\":\"stop\"}]}\n\n"
                                           ": comment\n\n"
                                           "data: [DONE]\n\n"),
                    headers, QHttpServerResponder::StatusCode::Ok);
                return;
            }
            respondJson(responder, 200,
                {{"id", "u2"}, {"model", "llama-test"}, {"object", "chat.completion"},
                    {"choices", QJsonArray {QJsonObject {{"message", QJsonObject {{"content", "Selam"}}}}}},
                    {"usage", QJsonObject {{"prompt_tokens", 5}, {"completion_tokens", 1}}}});
        });

        AmbrelLocalProcess relay;
        relay.environment().insert("AMBREL_UPSTREAM_API_KEY", "upstream-key");
        QVERIFY2(relay.start({"--upstream", upstream.baseUrl() + "/", "--upstream-model", "llama-test"}),
            qPrintable(relay.output()));

        // The backend's history carries members of its own; only the OpenAI ones may reach the upstream.
        QJsonArray messages = conversation("Selam");
        QJsonArray withExtras;
        for (const QJsonValue &value : messages) {
            QJsonObject message = value.toObject();
            message.insert("seq", 3);
            message.insert("conversationId", "c-1");
            message.insert("inputTokens", 0);
            withExtras.append(message);
        }
        QJsonObject toolCall = messages.at(2).toObject();
        toolCall.insert("tool_calls", QJsonArray {QJsonObject {{"id", "t1"}, {"type", "function"}}});
        messages.replace(2, toolCall);
        QJsonObject extraToolCall = withExtras.at(2).toObject();
        extraToolCall.insert("tool_calls", toolCall.value("tool_calls"));
        withExtras.replace(2, extraToolCall);
        QJsonObject named = messages.at(1).toObject();
        named.insert("name", "ayse");
        messages.replace(1, named);
        QJsonObject extraNamed = withExtras.at(1).toObject();
        extraNamed.insert("name", "ayse");
        withExtras.replace(1, extraNamed);
        messages.append(QJsonObject {{"role", "tool"}, {"content", "42"}, {"tool_call_id", "t1"}});
        withExtras.append(QJsonObject {{"role", "tool"}, {"content", "42"}, {"tool_call_id", "t1"}, {"seq", 5}});

        const TestReply whole = postChat(relay.baseUrl(), chatBody(withExtras));
        QCOMPARE(whole.status, 200);
        const QJsonObject answer = whole.json();
        QCOMPARE(answer.value("provider").toString(), QStringLiteral("upstream"));
        QCOMPARE(answer.value("id").toString(), QStringLiteral("u2"));
        QCOMPARE(answer.value("model").toString(), QStringLiteral("llama-test"));
        QCOMPARE(answer["usage"]["prompt_tokens"].toInt(), 5);
        QCOMPARE(answer["choices"][0]["message"]["content"].toString(), QStringLiteral("Selam"));

        QCOMPARE(upstream.requests().size(), 1);
        const FakeHttpServer::Recorded sent = upstream.requests().first();
        QCOMPARE(sent.path, QStringLiteral("/v1/chat/completions"));
        QCOMPARE(sent.headers.value("authorization"), QByteArray("Bearer upstream-key"));
        const QJsonObject sentBody = QJsonDocument::fromJson(sent.body).object();
        QCOMPARE(sentBody.value("model").toString(), QStringLiteral("llama-test"));
        QCOMPARE(sentBody.value("messages").toArray(), messages);

        const TestReply streamed = postChat(relay.baseUrl(), chatBody(withExtras, true, true));
        QCOMPARE(upstream.requests().size(), 2);
        QCOMPARE(QJsonDocument::fromJson(upstream.requests().last().body).object().value("messages").toArray(),
            messages);
        QCOMPARE(streamed.status, 200);
        QCOMPARE(streamed.headers.value("content-type"), QByteArray("text/event-stream"));
        const QList<QByteArray> data = eventData(streamed.body);
        QCOMPARE(data.size(), 3);
        const QJsonObject first = QJsonDocument::fromJson(data.at(0)).object();
        QCOMPARE(first.value("provider").toString(), QStringLiteral("upstream"));
        QCOMPARE(first["choices"][0]["delta"]["content"].toString(), QStringLiteral("Mer"));
        QCOMPARE(QJsonDocument::fromJson(data.at(1)).object()["choices"][0]["finish_reason"].toString(),
            QStringLiteral("stop"));
        QCOMPARE(data.at(2), QByteArray("[DONE]"));
        // Other event lines pass through as they came.
        QVERIFY(streamed.body.contains("event: note\n"));
        QVERIFY(streamed.body.contains(": comment\n\n"));
        const QJsonObject streamBody = QJsonDocument::fromJson(upstream.requests().last().body).object();
        QCOMPARE(streamBody.value("stream"), QJsonValue(true));
        QCOMPARE(streamBody["stream_options"]["include_usage"], QJsonValue(true));
    }

    // A client that leaves a relayed stream ends the upstream request too: the upstream, which would go on
    // writing for as long as it is heard, sees its connection closed.
    void clientLeavingEndsTheUpstreamRequest()
    {
        FakeGateway upstream;
        upstream.push(GatewayReply::heldStream({streamChunk("Bir "), streamChunk("iki "), "[DONE]"}, 1));
        AmbrelLocalProcess relay;
        QVERIFY2(relay.start({"--upstream", upstream.baseUrl()}), qPrintable(relay.output()));
        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, relay.port());
        QVERIFY(client.waitForConnected(10000));
        const QByteArray body = compact(chatBody(conversation("uzun bir akış"), true));
        client.write("POST /v1/chat/completions HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                     "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body);
        QByteArray received;
        QTRY_VERIFY_WITH_TIMEOUT((received += client.readAll()).contains("Bir "), 20000);
        QCOMPARE(upstream.hangUps(), 0);
        client.abort();
        QTRY_COMPARE_WITH_TIMEOUT(upstream.hangUps(), 1, 20000);
    }

    // An upstream stream that breaks off ends with an error event, never with "[DONE]" after the part.
    void brokenUpstreamStreamEndsWithAnError()
    {
        FakeGateway upstream;
        upstream.push(GatewayReply::rawStream({streamChunk("Bir "), streamChunk("iki ")}, GatewayReply::End::Break));
        AmbrelLocalProcess relay;
        QVERIFY2(relay.start({"--upstream", upstream.baseUrl()}), qPrintable(relay.output()));
        const TestReply streamed = postChat(relay.baseUrl(), chatBody(conversation("kırık"), true));
        QCOMPARE(streamed.status, 200);
        const QList<QByteArray> data = eventData(streamed.body);
        QCOMPARE(data.size(), 3);
        QVERIFY(!data.contains("[DONE]"));
        const QJsonObject last = QJsonDocument::fromJson(data.last()).object();
        QCOMPARE(last["error"]["type"].toString(), QStringLiteral("upstream_error"));
        QVERIFY(last["error"]["message"].toString().startsWith(QStringLiteral("Upstream stream broke off: ")));
    }

    void upstreamFailures_data()
    {
        QTest::addColumn<bool>("stream");
        QTest::newRow("whole") << false;
        QTest::newRow("streamed") << true;
    }

    void upstreamFailures()
    {
        QFETCH(bool, stream);
        FakeHttpServer upstream;
        upstream.on("/v1/chat/completions", [](const QHttpServerRequest &, QHttpServerResponder &responder) {
            respondJson(responder, 503, {{"error", QJsonObject {{"message", "overloaded"}}}});
        });
        AmbrelLocalProcess relay;
        QVERIFY2(relay.start({"--upstream", upstream.baseUrl()}), qPrintable(relay.output()));
        const TestReply refused = postChat(relay.baseUrl(), chatBody(conversation("x"), stream));
        QCOMPARE(refused.status, 503);
        QCOMPARE(json(refused)["error"]["message"].toString(), QStringLiteral("overloaded"));
        // Without --upstream-model the requested model goes up unchanged.
        QCOMPARE(QJsonDocument::fromJson(upstream.requests().first().body).object()["model"].toString(),
            QStringLiteral("auto"));
        QVERIFY(!upstream.requests().first().headers.contains("authorization"));

        AmbrelLocalProcess nowhere;
        QVERIFY2(nowhere.start({"--upstream", QStringLiteral("http://127.0.0.1:%1").arg(freeLocalPort())}),
            qPrintable(nowhere.output()));
        const TestReply unreachable = postChat(nowhere.baseUrl(), chatBody(conversation("x"), stream));
        QCOMPARE(unreachable.status, 502);
        QCOMPARE(json(unreachable)["error"]["type"].toString(), QStringLiteral("upstream_error"));
    }

    void badOptions_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("message");
        QTest::newRow("port not a number") << QStringList {"--port", "abc"} << "--port wants a whole number";
        QTest::newRow("port too large") << QStringList {"--port", "70000"} << "--port wants a whole number";
        QTest::newRow("negative delay") << QStringList {"--chunk-delay-ms", "-5"} << "--chunk-delay-ms wants";
        QTest::newRow("upstream not http") << QStringList {"--upstream", "ftp://x"} << "--upstream wants";
    }

    void badOptions()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, message);
        AmbrelLocalProcess process;
        QCOMPARE(process.runToExit(arguments), 2);
        QVERIFY2(process.output().contains(message), qPrintable(process.output()));
    }

    void portInUse()
    {
        AmbrelLocalProcess second;
        QCOMPARE(second.runToExit({"--port", QString::number(m_offline.port())}), 1);
        QVERIFY2(second.output().contains("cannot listen on 127.0.0.1:"), qPrintable(second.output()));
    }
};

QTEST_GUILESS_MAIN(AmbrelLocalTest)
#include "tst_ambrellocal.moc"
