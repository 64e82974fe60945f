// The OpenAI-compatible chat route end to end: the real backend against a scripted gateway, called with personal
// keys and sessions. Books against the same turn through /api/v1/chat, the request shapes the gateway is given,
// quota refusals, every refusal in OpenAI's error form, streams with and without their usage chunk, and hang-ups.
#include "FakeGateway.h"
#include "TestSupport.h"
#include "util/Time.h"
#include "util/Tokens.h"

#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QtTest>

using namespace zinth;
using namespace zinth::test;

// Runs a real backend process against a scripted gateway and checks each turn from up to three
// sides: the HTTP reply, the request the gateway received, and the rows in the backend's database.
// initTestCase starts the shared backend and creates the one key holder whose credentials most
// tests use; init clears the gateway before each test. A typical test pushes a gateway reply,
// posts a chat request, then compares. The database is kept for the whole run, so tests look at
// the newest usage event or at counts taken beforehand, and usageByKey adds up what the earlier
// tests booked.
Q_DECLARE_METATYPE(zinth::test::GatewayReply)

namespace {

QByteArray compact(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Invalid JSON yields an empty object instead of an error, so a typo in an expected literal shows
// up as a failed comparison against {}.
QJsonObject parse(const char *json)
{
    return QJsonDocument::fromJson(json).object();
}

// The data values of an event stream, "[DONE]" as it is; false when anything but "data: …" LF LF was sent.
struct Events {
    // Payloads in the order they arrived, with the "data: " prefix cut off.
    QList<QByteArray> data;
    // Starts true and is only ever lowered by parseEvents; tests check it before they read
    // anything into the payloads.
    bool wellFormed = true;

    // Parses every payload but the end marker. A payload that is not a JSON object becomes an
    // empty object and is kept, so it still takes a place in the list and fails the member checks
    // of the tests.
    QList<QJsonObject> chunks() const
    {
        QList<QJsonObject> objects;
        for (const QByteArray &value : data)
            if (value != "[DONE]")
                objects.append(QJsonDocument::fromJson(value).object());
        return objects;
    }
};

// Splits the body at line feeds and takes each non-empty line as one event. "data: {}\n\ndata:
// [DONE]\n\n" gives the payloads "{}" and "[DONE]" and is well formed; an empty body has no
// payload and is not.
Events parseEvents(const QByteArray &body)
{
    Events events;
    for (const QByteArray &frame : body.split('\n')) {
        // The blank line that ends an event, and the end of the body, leave empty pieces in the
        // split; they are separators and carry no payload.
        if (frame.isEmpty())
            continue;
        // A line with another prefix marks the stream as malformed but is still appended below,
        // less its first six bytes, so the payloads mean something only while wellFormed holds.
        if (!frame.startsWith("data: "))
            events.wellFormed = false;
        events.data.append(frame.mid(6));
    }
    // Also catches a stream that breaks off inside its last event, where every line may start
    // correctly but the closing blank line is absent.
    events.wellFormed = events.wellFormed && body.endsWith("\n\n");
    return events;
}

// The smallest valid request: a model and one user message. Tests add members such as "stream" or
// "n" to the returned object, so whatever they add is the only difference from a request known to
// be accepted.
QJsonObject userTurn(const QString &content, const QString &model = QStringLiteral("zinth-1"))
{
    return {{"model", model}, {"messages", QJsonArray {QJsonObject {{"role", "user"}, {"content", content}}}}};
}

} // namespace

// Qt Test runs the slots in the order they are declared, and some depend on it. booksAsChatTurn
// expects a monthly total of exactly two turns, so no test that books to the same user may come
// before it; usageByKey needs at least ten turns booked to the key, so it has to stay behind the
// tests that book them.
class CompletionsTest : public QObject {
    Q_OBJECT

private:
    // Declared before the backend, so it is built first and destroyed last: the backend goes away
    // while the gateway it is connected to still exists.
    FakeGateway m_gateway;
    BackendProcess m_backend;
    // Token of the shared user's login. The user's address is also in the administrators' setting,
    // so the same token opens the admin route in usageByKey.
    QString m_session;
    QString m_key;
    // What usage events store for a turn made with m_key; the key's own text is not what the books
    // are compared with.
    QString m_keyId;
    QString m_userId;

    // Reads the running backend's database file directly. Each row comes back as one string with
    // its columns joined by "|", for example "400|2" for a sum and a count.
    QStringList rows(const QString &sql, const QVariantList &values = {}) const
    {
        return queryRows(m_backend.databasePath(), sql, values);
    }

    // Returns whatever status comes back without checking it, so the same helper serves the
    // accepted and the refused requests.
    TestReply completions(const QString &credential, const QByteArray &body) const
    {
        HeaderList headers {{"Content-Type", "application/json"}};
        // An empty credential leaves the header out altogether, which is a different case from
        // sending "Bearer " with nothing behind it.
        if (!credential.isEmpty())
            headers.append({"Authorization", "Bearer " + credential.toUtf8()});
        return httpRequest("POST", m_backend.baseUrl() + "/v1/chat/completions", body, headers);
    }

    TestReply completions(const QJsonObject &body) const { return completions(m_key, compact(body)); }

    // The newest usage event: tokens, estimated, status, model, provider, key.
    QString lastEvent() const
    {
        // Columns by position, for the tests that split the string at "|": 0 input, 1 output, 2
        // estimated, 3 status, 4 model, 5 provider, 6 key. COALESCE turns the null key of a
        // session's turn into "none", so the last field always has a text to compare. With no
        // event at all the result is an empty string.
        return rows("SELECT input_tokens, output_tokens, estimated, status, model, provider, COALESCE(api_key_id, "
                    "'none') FROM usage_events ORDER BY rowid DESC LIMIT 1")
            .value(0);
    }

    // The table name is joined into the SQL because a placeholder can only stand for a value. The
    // callers here pass literal names only.
    int count(const QString &table) const { return rows("SELECT COUNT(*) FROM " + table).value(0).toInt(); }

    // The check macros return from this function alone when they fail: the test is marked as
    // failed, but its caller carries on with the next line. Checks after a call may therefore run
    // on a reply that has already failed here.
    static void expectOpenAiError(const TestReply &reply, int status, const QString &type, const QString &code)
    {
        QVERIFY2(reply.status == status, reply.body.constData());
        QCOMPARE(reply.headers.value("content-type"), QByteArray("application/json"));
        // "error" has to be the only member at the top, so nothing of the application's own error
        // form may stand beside it.
        QCOMPARE(reply.json().keys(), QStringList {"error"});
        const QJsonObject error = reply.json().value("error").toObject();
        // QJsonObject lists its keys in sorted order, hence the alphabetical list. All four must
        // be present, "param" included even when no member is to blame.
        QCOMPARE(error.keys(), (QStringList {"code", "message", "param", "type"}));
        QCOMPARE(error.value("type").toString(), type);
        QCOMPARE(error.value("code").toString(), code);
        QVERIFY(!error.value("message").toString().isEmpty());
    }

    // A key of a new signed-in user of `backend`: {session, key, key id}.
    static QStringList newKeyHolder(const BackendProcess &backend, const QString &email)
    {
        // The client starts without a token; the token from the sign-in is put into it so that the
        // key is created in that user's name.
        ApiClient client(backend.baseUrl());
        client.token = client.post("/api/v1/auth/dev", {{"email", email}}).json().value("token").toString();
        const QJsonObject created = client.post("/api/v1/keys", {{"name", "test tool"}}).json();
        // Nothing is checked here: a failed sign-in or key request gives empty strings, which
        // initTestCase catches for the shared user and which elsewhere show up as a refused
        // credential.
        return {client.token, created.value("key").toString(), created.value("id").toString()};
    }

private Q_SLOTS:
    void initTestCase()
    {
        // The settings are made before start(), so the process comes up already pointed at the
        // scripted gateway.
        m_backend.setSetting("ambrel/base_url", m_gateway.baseUrl());
        m_backend.setSetting("auth/admin_emails", "tool@zinth.test");
        QVERIFY2(m_backend.start(), qPrintable(m_backend.output()));
        const QStringList holder = newKeyHolder(m_backend, "tool@zinth.test");
        m_session = holder.at(0);
        m_key = holder.at(1);
        m_keyId = holder.at(2);
        // A failed check in initTestCase makes Qt Test skip the remaining tests, so a missing key
        // is reported once here and not as a refusal in every test below.
        QVERIFY(m_key.startsWith("zk-") && !m_keyId.isEmpty());
        m_userId = rows("SELECT id FROM users WHERE email = 'tool@zinth.test'").value(0);
    }

    // Runs before every test and also before every data row. That is why tests can index the
    // gateway's requests from 0 and expect exactly one request or none for their own row.
    void init() { m_gateway.clear(); }

    // The same turn through both routes books the same counts, model and provider; only the key differs. The
    // OpenAI answer names the requested model, and no conversation or message is stored for it.
    void booksAsChatTurn()
    {
        // One answer is scripted for both routes, so any difference between the two bookings must
        // come from the route. Its model name differs from the requested one, which lets the test
        // tell the booked model from the answered one.
        const QJsonObject gatewayAnswer {{"id", "gw-9"}, {"model", "llama-3-8b"}, {"provider", "local-gpu"},
            {"choices",
                QJsonArray {QJsonObject {{"message", QJsonObject {{"content", "Merhaba!"}}}, {"finish_reason", "stop"}}}},
            {"usage", QJsonObject {{"prompt_tokens", 120}, {"completion_tokens", 80}}}};
        // Pushed twice because each of the two turns takes one reply.
        m_gateway.push(GatewayReply::whole(gatewayAnswer));
        m_gateway.push(GatewayReply::whole(gatewayAnswer));

        // The chat route goes first, with the session as its credential, so its event is booked
        // without a key.
        const TestReply chat = ApiClient(m_backend.baseUrl(), m_session).post("/api/v1/chat", {{"content", "Selam"}});
        QVERIFY2(chat.status == 200, chat.body.constData());
        // Has to be read now: after the next turn the newest event is the other one.
        const QString chatEvent = lastEvent();
        // Counted after the chat turn and not before it, so what that turn stores is already
        // included and the equality checks below measure the OpenAI route alone.
        const int conversations = count("conversations");
        const int messages = count("messages");

        const TestReply reply = completions(userTurn("Selam", "zinth-1-fast"));
        QVERIFY2(reply.status == 200, reply.body.constData());
        const QJsonObject answer = reply.json();
        QCOMPARE(answer.value("object").toString(), QStringLiteral("chat.completion"));
        QVERIFY(answer.value("id").toString().startsWith("chatcmpl-"));
        // The client sees the name it asked for, although the gateway answered as "llama-3-8b";
        // the gateway's name appears only in the books.
        QCOMPARE(answer.value("model").toString(), QStringLiteral("zinth-1-fast"));
        QVERIFY(answer.value("created").toInteger() > 0);
        const QJsonObject choice = answer.value("choices").toArray().at(0).toObject();
        QCOMPARE(choice.value("message").toObject(), parse(R"({"role": "assistant", "content": "Merhaba!"})"));
        QCOMPARE(choice.value("finish_reason").toString(), QStringLiteral("stop"));
        // The gateway gave no total; 200 is the sum of 120 and 80.
        QCOMPARE(answer.value("usage").toObject(),
            parse(R"({"prompt_tokens": 120, "completion_tokens": 80, "total_tokens": 200})"));

        QCOMPARE(chatEvent, QStringLiteral("120|80|0|ok|llama-3-8b|local-gpu|none"));
        QCOMPARE(lastEvent(), QStringLiteral("120|80|0|ok|llama-3-8b|local-gpu|") + m_keyId);
        // Two turns of 120 + 80 tokens each, so 400 tokens in 2 requests: both routes count
        // towards the same monthly allowance.
        QCOMPARE(rows("SELECT input_tokens + output_tokens, requests FROM usage_monthly WHERE user_id = ?",
                     {m_userId}),
            QStringList {"400|2"});
        // A turn reserves tokens while it runs; zero rows here show that the reservation was given
        // back when the real counts were booked.
        QCOMPARE(count("usage_reservations"), 0);
        QCOMPARE(count("conversations"), conversations);
        QCOMPARE(count("messages"), messages);
        // The gateway is asked for its own choice of model, as for every chat.
        QCOMPARE(m_gateway.requests().at(1).json().value("model").toString(), QStringLiteral("auto"));
        QCOMPARE(m_gateway.requests().at(1).json().value("stream").toBool(), false);
    }

    // A session serves as the credential too; its usage event names no key.
    void sessionAsCredential()
    {
        // The helper's answer carries the names "gw-model" and "gw-provider", which the expected
        // booking below relies on.
        m_gateway.push(GatewayReply::whole(completion("Evet", 5, 2)));
        const TestReply reply = completions(m_session, compact(userTurn("Oturumla", "auto")));
        QVERIFY2(reply.status == 200, reply.body.constData());
        QCOMPARE(reply.json().value("model").toString(), QStringLiteral("auto"));
        QCOMPARE(lastEvent(), QStringLiteral("5|2|0|ok|gw-model|gw-provider|none"));
    }

    // Without counts from the gateway the turn books the estimates a chat turn would, and answers them.
    void estimatesWithoutUsage()
    {
        // The scripted answer has no "usage" member, which is what makes the backend fall back to
        // estimates.
        m_gateway.push(GatewayReply::whole(
            parse(R"({"model": "m", "provider": "p", "choices": [{"message": {"content": "abcdef"}}]})")));
        const QJsonObject request = userTurn("Sayılmayan");
        const TestReply reply = completions(request);
        QVERIFY2(reply.status == 200, reply.body.constData());
        // Estimated from the messages the gateway received and not from those the test sent, so
        // the expectation includes whatever the backend did to them on the way.
        const qint64 prompt = estimateTokensForMessages(m_gateway.requests().at(0).json().value("messages").toArray());
        const QJsonObject usage = reply.json().value("usage").toObject();
        QCOMPARE(usage.value("prompt_tokens").toInteger(), prompt);
        // The answer's text, as a chat turn estimates it.
        const qint64 answer = estimateReplyTokens("abcdef", {}, {});
        QCOMPARE(usage.value("completion_tokens").toInteger(), answer);
        // The third field is 1, marking the counts as estimates; with counts from the gateway
        // booksAsChatTurn has 0 there.
        QCOMPARE(lastEvent(), QStringLiteral("%1|%2|1|ok|m|p|%3").arg(prompt).arg(answer).arg(m_keyId));
    }

    // Each row pairs a client request with the complete body expected at the gateway. The rows
    // name a cap of their own because without one the backend sends a "max_tokens" it worked out
    // itself, as severalChoices shows, and the exact comparison would then depend on that figure.
    void requestShapes_data()
    {
        QTest::addColumn<QByteArray>("request");
        // What the gateway is sent, beside "model" and "stream".
        QTest::addColumn<QByteArray>("sent");

        QTest::newRow("text content") << QByteArray(R"({"model": "zinth-1", "max_tokens": 300,
            "messages": [{"role": "user", "content": "Merhaba"}]})")
                                      << QByteArray(R"({"max_tokens": 300,
            "messages": [{"role": "user", "content": "Merhaba"}]})");
        // Text parts are flattened into one string with a line feed between them: "Bir" and "İki"
        // arrive as "Bir\nİki".
        QTest::newRow("content as parts") << QByteArray(R"({"model": "zinth-1", "max_tokens": 300, "messages": [
            {"role": "user", "content": [{"type": "text", "text": "Bir"}, {"type": "text", "text": "İki"}]}]})")
                                          << QByteArray(R"({"max_tokens": 300,
            "messages": [{"role": "user", "content": "Bir\nİki"}]})");
        // Roles, order and the optional "name" survive unchanged; "system" and "developer"
        // messages are neither merged nor renamed.
        QTest::newRow("system messages and history") << QByteArray(R"({"model": "zinth-1-coder", "max_tokens": 300,
            "temperature": 0.2, "messages": [{"role": "system", "content": "Kısa yaz."},
            {"role": "developer", "content": "Türkçe."}, {"role": "user", "content": "2+2?", "name": "ayse"},
            {"role": "assistant", "content": "4"}, {"role": "user", "content": "3+3?"}]})")
                                                     << QByteArray(R"({"max_tokens": 300, "temperature": 0.2,
            "messages": [{"role": "system", "content": "Kısa yaz."}, {"role": "developer", "content": "Türkçe."},
            {"role": "user", "content": "2+2?", "name": "ayse"}, {"role": "assistant", "content": "4"},
            {"role": "user", "content": "3+3?"}]})");
        // The one change is in the assistant message: its null content becomes an empty string,
        // while the calls, their ids and the tool's result pass through as they are.
        QTest::newRow("tools and their results") << QByteArray(R"({"model": "zinth-1", "max_tokens": 300,
            "tools": [{"type": "function", "function": {"name": "saat", "parameters": {"type": "object"}}}],
            "tool_choice": {"type": "function", "function": {"name": "saat"}}, "messages": [
            {"role": "user", "content": "Saat kaç?"},
            {"role": "assistant", "content": null, "tool_calls": [{"id": "c1", "type": "function",
                "function": {"name": "saat", "arguments": "{}"}}]},
            {"role": "tool", "tool_call_id": "c1", "content": "12:00"}]})")
                                                 << QByteArray(R"({"max_tokens": 300,
            "tools": [{"type": "function", "function": {"name": "saat", "parameters": {"type": "object"}}}],
            "tool_choice": {"type": "function", "function": {"name": "saat"}}, "messages": [
            {"role": "user", "content": "Saat kaç?"},
            {"role": "assistant", "content": "", "tool_calls": [{"id": "c1", "type": "function",
                "function": {"name": "saat", "arguments": "{}"}}]},
            {"role": "tool", "tool_call_id": "c1", "content": "12:00"}]})");
        // Three things must disappear on the way: the unlisted member "unknown", the unlisted
        // "extra" inside the message, and "stop", whose null counts as not given. All the others
        // arrive with their values unchanged.
        QTest::newRow("members passed on") << QByteArray(R"({"model": "auto", "max_tokens": 300, "user": "u1",
            "n": 1, "top_p": 0.9, "seed": 4, "stop": null, "response_format": {"type": "text"}, "tool_choice": "none",
            "presence_penalty": 0.5, "frequency_penalty": -0.5, "logit_bias": {"50256": -100}, "logprobs": true,
            "top_logprobs": 2, "parallel_tool_calls": false, "unknown": 1,
            "messages": [{"role": "user", "content": "Selam", "extra": true}]})")
                                           << QByteArray(R"({"max_tokens": 300, "user": "u1", "n": 1, "top_p": 0.9,
            "seed": 4, "response_format": {"type": "text"}, "tool_choice": "none", "presence_penalty": 0.5,
            "frequency_penalty": -0.5, "logit_bias": {"50256": -100}, "logprobs": true, "top_logprobs": 2,
            "parallel_tool_calls": false, "messages": [{"role": "user", "content": "Selam"}]})");
        // The schema is nested several levels deep and has to arrive whole. "stop" is given as a
        // list here, where the row above gave null.
        QTest::newRow("structured output") << QByteArray(R"({"model": "auto", "max_tokens": 300, "stop": ["x", "y"],
            "response_format": {"type": "json_schema", "json_schema": {"name": "kisi", "strict": true,
                "schema": {"type": "object", "properties": {"ad": {"type": "string"}}}}},
            "messages": [{"role": "user", "content": "Ada"}]})")
                                           << QByteArray(R"({"max_tokens": 300, "stop": ["x", "y"],
            "response_format": {"type": "json_schema", "json_schema": {"name": "kisi", "strict": true,
                "schema": {"type": "object", "properties": {"ad": {"type": "string"}}}}},
            "messages": [{"role": "user", "content": "Ada"}]})");
        // The cap keeps the name the client used; the exact comparison also rules out a
        // "max_tokens" added next to it.
        QTest::newRow("max_completion_tokens is the cap") << QByteArray(R"({"model": "auto",
            "max_completion_tokens": 50, "temperature": 1, "messages": [{"role": "user", "content": "Kısa"}]})")
                                                          << QByteArray(R"({"max_completion_tokens": 50,
            "temperature": 1, "messages": [{"role": "user", "content": "Kısa"}]})");
        // A cap of 1 is the smallest value allowed, since 0 is refused; it must not be raised to
        // some larger minimum.
        QTest::newRow("a short cap is honoured") << QByteArray(R"({"model": "auto", "max_tokens": 1,
            "messages": [{"role": "user", "content": "Bir kelime"}]})")
                                                 << QByteArray(R"({"max_tokens": 1,
            "messages": [{"role": "user", "content": "Bir kelime"}]})");
    }

    void requestShapes()
    {
        QFETCH(QByteArray, request);
        QFETCH(QByteArray, sent);
        m_gateway.push(GatewayReply::whole(completion("Tamam", 10, 3)));
        const TestReply reply = completions(m_key, request);
        QVERIFY2(reply.status == 200, reply.body.constData());
        QCOMPARE(m_gateway.requests().size(), 1);
        // A copy that can be taken apart: take() removes "model" and "stream" as it reads them, so
        // the rest must equal the expected object exactly. A member that slipped through, or one
        // that got lost, fails the last comparison.
        QJsonObject received = m_gateway.requests().at(0).json();
        QCOMPARE(received.take("model").toString(), QStringLiteral("auto"));
        QCOMPARE(received.take("stream").toBool(), false);
        QCOMPARE(received, QJsonDocument::fromJson(sent).object());
    }

    // A tool call comes back in OpenAI's form: the calls in the message, content null, finish reason of the tools.
    void toolCallAnswer()
    {
        // The gateway's choice has an empty string as content and no finish reason. The backend
        // has to supply both parts of the OpenAI form itself: null for the content and
        // "tool_calls" as the reason.
        m_gateway.push(GatewayReply::whole(parse(R"({"choices": [{"message": {"content": "", "tool_calls": [
            {"id": "c9", "type": "function", "function": {"name": "saat", "arguments": "{}"}}]}}],
            "usage": {"prompt_tokens": 30, "completion_tokens": 9}})")));
        const TestReply reply = completions(userTurn("Saat kaç?"));
        QVERIFY2(reply.status == 200, reply.body.constData());
        const QJsonObject choice = reply.json().value("choices").toArray().at(0).toObject();
        QCOMPARE(choice.value("message").toObject(), parse(R"({"role": "assistant", "content": null, "tool_calls": [
            {"id": "c9", "type": "function", "function": {"name": "saat", "arguments": "{}"}}]})"));
        QCOMPARE(choice.value("finish_reason").toString(), QStringLiteral("tool_calls"));
    }

    // "{key}" in the credential column stands for the shared key and is filled in by refusals().
    // Byte array columns need the explicit QByteArray: a bare literal is stored as a QString,
    // which would not match the column's type.
    void refusals_data()
    {
        QTest::addColumn<QString>("credential");
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("code");

        // A body that would be accepted, so in the rows using it only the credential can be the
        // cause of the refusal.
        const QByteArray good = compact(userTurn("Selam"));
        const QString invalid = QStringLiteral("invalid_request_error");
        QTest::newRow("no key") << "" << QByteArray("POST") << good << 401 << invalid << "invalid_api_key";
        // Has the prefix of a key but was not issued, so the refusal must come from looking it up
        // and not from its form.
        QTest::newRow("unknown key") << "zk-" + QString(43, QLatin1Char('a')) << QByteArray("POST") << good << 401
                                     << invalid << "invalid_api_key";
        QTest::newRow("unknown session") << "not-a-session" << QByteArray("POST") << good << 401 << invalid
                                         << "invalid_api_key";
        // The credential is valid, which singles out the method as the reason: 405 and not 401.
        QTest::newRow("wrong method") << "{key}" << QByteArray("GET") << QByteArray() << 405 << invalid
                                      << "method_not_allowed";
        QTest::newRow("empty body") << "{key}" << QByteArray("POST") << QByteArray() << 400 << invalid
                                    << "invalid_request";
        // Cut off in the middle of a member name, so it fails as JSON; the next row is valid JSON
        // but not an object. Both end in the same code.
        QTest::newRow("not JSON") << "{key}" << QByteArray("POST") << QByteArray("{\"model") << 400 << invalid
                                  << "invalid_request";
        QTest::newRow("array body") << "{key}" << QByteArray("POST") << QByteArray("[1]") << 400 << invalid
                                    << "invalid_request";
        QTest::newRow("no model") << "{key}" << QByteArray("POST")
                                  << QByteArray(R"({"messages": [{"role": "user", "content": "x"}]})") << 400
                                  << invalid << "invalid_request";
        // An unknown model is a 404 with a code of its own, unlike a missing one, which is an
        // ordinary 400.
        QTest::newRow("unknown model") << "{key}" << QByteArray("POST") << compact(userTurn("x", "gpt-4o")) << 404
                                       << invalid << "model_not_found";
        QTest::newRow("no messages") << "{key}" << QByteArray("POST") << QByteArray(R"({"model": "auto"})") << 400
                                     << invalid << "invalid_request";
        QTest::newRow("empty messages") << "{key}" << QByteArray("POST")
                                        << QByteArray(R"({"model": "auto", "messages": []})") << 400 << invalid
                                        << "invalid_request";
        QTest::newRow("unknown role") << "{key}" << QByteArray("POST")
                                      << QByteArray(R"({"model": "auto", "messages": [{"role": "x", "content": "y"}]})")
                                      << 400 << invalid << "invalid_request";
        QTest::newRow("numeric content")
            << "{key}" << QByteArray("POST")
            << QByteArray(R"({"model": "auto", "messages": [{"role": "user", "content": 5}]})") << 400 << invalid
            << "invalid_request";
        // The message is well formed for OpenAI, but only text parts are taken here; the part is
        // refused and not silently dropped, which would change the question.
        QTest::newRow("image part") << "{key}" << QByteArray("POST") << QByteArray(R"({"model": "auto", "messages": [
            {"role": "user", "content": [{"type": "image_url", "image_url": {"url": "data:image/png;base64,AA"}}]}]})")
                                    << 400 << invalid << "invalid_request";
        QTest::newRow("temperature as text") << "{key}" << QByteArray("POST") << QByteArray(R"({"model": "auto",
            "temperature": "hot", "messages": [{"role": "user", "content": "x"}]})")
                                             << 400 << invalid << "invalid_request";
        QTest::newRow("max_tokens zero") << "{key}" << QByteArray("POST") << QByteArray(R"({"model": "auto",
            "max_tokens": 0, "messages": [{"role": "user", "content": "x"}]})")
                                         << 400 << invalid << "invalid_request";
        QTest::newRow("stream as text") << "{key}" << QByteArray("POST") << QByteArray(R"({"model": "auto",
            "stream": "yes", "messages": [{"role": "user", "content": "x"}]})")
                                        << 400 << invalid << "invalid_request";
        QTest::newRow("tools not a list") << "{key}" << QByteArray("POST") << QByteArray(R"({"model": "auto",
            "tools": {"a": 1}, "messages": [{"role": "user", "content": "x"}]})")
                                          << 400 << invalid << "invalid_request";
        // A tool's result has to say which call it answers; without "tool_call_id" it cannot be
        // matched to one.
        QTest::newRow("tool message without call id") << "{key}" << QByteArray("POST") << QByteArray(R"({
            "model": "auto", "messages": [{"role": "tool", "content": "x"}]})")
                                                      << 400 << invalid << "invalid_request";
    }

    // Every refusal is OpenAI's error object, and none of them reaches the gateway or the books.
    void refusals()
    {
        QFETCH(QString, credential);
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QFETCH(QString, type);
        QFETCH(QString, code);
        // Earlier tests have left events in the same database, so the check is that the number
        // stays the same and not that it is zero.
        const int events = count("usage_events");
        HeaderList headers {{"Content-Type", "application/json"}};
        // Works on the fetched copy of the row's value. Credentials without the placeholder, such
        // as the unknown key, come through unchanged.
        if (!credential.isEmpty())
            headers.append({"Authorization", "Bearer " + credential.replace("{key}", m_key).toUtf8()});
        // Uses httpRequest directly because the completions() helpers can only POST, and one row
        // needs GET.
        const TestReply reply
            = httpRequest(method, m_backend.baseUrl() + "/v1/chat/completions", body, headers);
        expectOpenAiError(reply, status, type, code);
        QCOMPARE(m_gateway.requests().size(), 0);
        QCOMPARE(count("usage_events"), events);
        QCOMPARE(count("usage_reservations"), 0);
    }

    // A member of the wrong type or range is refused with the member named in "param"; nothing reaches the gateway.
    void typeErrors_data()
    {
        QTest::addColumn<QByteArray>("member");
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QString>("param");
        // Each entry holds the member, its bad value as JSON text, and the expected "param". Being
        // JSON text, "2" is a number while R"("x")" is a string. For faults inside a message the
        // parameter is a path such as "messages[0].content", not just the member's name.
        const QList<std::tuple<const char *, const char *, const char *>> rows {
            {"top_p", R"("x")", "top_p"},
            {"top_p", "2", "top_p"},
            {"seed", "1.5", "seed"},
            {"user", "5", "user"},
            {"stop", "5", "stop"},
            {"stop", "[1]", "stop"},
            {"stop", R"(["a", "b", "c", "d", "e"])", "stop"},
            {"logit_bias", R"({"1": "x"})", "logit_bias"},
            {"logprobs", R"("yes")", "logprobs"},
            {"top_logprobs", "30", "top_logprobs"},
            {"response_format", R"({"type": "xml"})", "response_format"},
            {"response_format", R"({"type": "json_schema", "json_schema": {"schema": {}}})", "response_format"},
            {"parallel_tool_calls", "1", "parallel_tool_calls"},
            {"n", "0", "n"},
            {"max_completion_tokens", "0", "max_completion_tokens"},
            {"max_tokens", "2.5", "max_tokens"},
            {"presence_penalty", "3", "presence_penalty"},
            {"frequency_penalty", R"("x")", "frequency_penalty"},
            {"temperature", R"("hot")", "temperature"},
            {"messages", R"([{"role": "user", "content": 5}])", "messages[0].content"},
            {"messages", R"([{"role": "robot", "content": "x"}])", "messages[0].role"},
            {"tools", R"({"a": 1})", "tools"},
        };
        // The member and value become part of the row's name, for example "top_p = 2", so a
        // failure tells which pair was accepted.
        for (const auto &[member, value, param] : rows)
            QTest::addRow("%s = %s", member, value) << QByteArray(member) << QByteArray(value) << QString(param);
    }

    void typeErrors()
    {
        QFETCH(QByteArray, member);
        QFETCH(QByteArray, value);
        QFETCH(QString, param);
        QJsonObject body = userTurn("Selam");
        // QJsonDocument parses only objects and arrays, so a bare value is wrapped first: "1.5"
        // becomes "[1.5]" and its element 0 is the number. insert() replaces a member that is
        // already there, which is how the "messages" rows swap out the valid message.
        body.insert(QString::fromUtf8(member), QJsonDocument::fromJson("[" + value + "]").array().at(0));
        const TestReply reply = completions(body);
        expectOpenAiError(reply, 400, "invalid_request_error", "invalid_request");
        QCOMPARE(reply.json().value("error")["param"].toString(), param);
        // Looks for the member's plain name, so a message naming the longer path
        // "messages[0].role" passes as well.
        QVERIFY(reply.json().value("error")["message"].toString().contains(member));
        QCOMPARE(m_gateway.requests().size(), 0);
    }

    // A model is looked up as OpenAI's clients do it; an unknown one is 404 "model_not_found" in OpenAI's form.
    void retrieveModel_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<int>("status");
        QTest::newRow("a profile") << "zinth-1-coder" << 200;
        QTest::newRow("auto") << "auto" << 200;
        QTest::newRow("unknown") << "gpt-4o" << 404;
    }

    void retrieveModel()
    {
        QFETCH(QString, id);
        QFETCH(int, status);
        const TestReply reply = httpRequest("GET", m_backend.baseUrl() + "/v1/models/" + id, {},
            {{"Authorization", "Bearer " + m_key.toUtf8()}});
        // Checked ahead of the branch so that it covers the found and the unknown model alike.
        QVERIFY(!reply.headers.value("x-request-id").isEmpty());
        // The unknown model has no model object to compare, so this row ends after its error
        // checks.
        if (status == 404) {
            expectOpenAiError(reply, 404, "invalid_request_error", "model_not_found");
            QCOMPARE(reply.json().value("error")["param"].toString(), QStringLiteral("model"));
            return;
        }
        QCOMPARE(reply.status, 200);
        QCOMPARE(reply.json().value("id").toString(), id);
        QCOMPARE(reply.json().value("object").toString(), QStringLiteral("model"));
        QCOMPARE(reply.json().value("owned_by").toString(), QStringLiteral("zinth"));
        // The same existing model without a credential: the key is checked for this route too, and
        // a missing one gives 401 and not the model.
        expectOpenAiError(httpRequest("GET", m_backend.baseUrl() + "/v1/models/" + id), 401, "invalid_request_error",
            "invalid_api_key");
    }

    // Every answer names its request; a turn's answer names it by the turn's request id, as its books do.
    void requestIds()
    {
        m_gateway.push(GatewayReply::whole(completion("Tamam", 10, 3)));
        const TestReply answered = completions(userTurn("Selam"));
        QCOMPARE(answered.status, 200);
        // Taken from the response header, then looked for in two other places: the usage event and
        // the answer's own id. This is what lets a client's report be matched to a booking.
        const QString requestId = QString::fromUtf8(answered.headers.value("x-request-id"));
        QCOMPARE(rows("SELECT request_id FROM usage_events ORDER BY rowid DESC LIMIT 1").value(0), requestId);
        // The answer's id is the request id without its hyphens: "ab-cd" would give
        // "chatcmpl-abcd". The removal works on a copy because remove() edits the string in place.
        QCOMPARE(answered.json().value("id").toString(), "chatcmpl-" + QString(requestId).remove('-'));
        // A request refused for want of a credential starts no turn and books nothing, yet it
        // still has to carry a request id.
        QVERIFY(!completions(QString(), compact(userTurn("x"))).headers.value("x-request-id").isEmpty());
        QVERIFY(!httpRequest("GET", m_backend.baseUrl() + "/v1/models", {}, {{"Authorization", "Bearer " + m_key.toUtf8()}})
                     .headers.value("x-request-id")
                     .isEmpty());
    }

    // Choices keep their indexes, whole and streamed; every choice's text is booked when the gateway gives
    // no counts, within the one reservation they share.
    void severalChoices()
    {
        // The two choices differ in text, length and finish reason, so a mix-up of their indexes
        // would show. There is no "usage" member, which forces the estimate checked below.
        m_gateway.push(GatewayReply::whole(parse(R"({"choices": [
            {"index": 0, "message": {"content": "Bir"}, "finish_reason": "stop"},
            {"index": 1, "message": {"content": "İki iki iki iki iki iki"}, "finish_reason": "length"}]})")));
        QJsonObject request = userTurn("İki cevap");
        request.insert("n", 2);
        const TestReply whole = completions(request);
        QVERIFY2(whole.status == 200, whole.body.constData());
        const QJsonArray choices = whole.json().value("choices").toArray();
        QCOMPARE(choices.size(), 2);
        QCOMPARE(choices.at(1)["index"].toInt(), 1);
        QCOMPARE(choices.at(1)["message"]["content"].toString(), QStringLiteral("İki iki iki iki iki iki"));
        QCOMPARE(choices.at(1)["finish_reason"].toString(), QStringLiteral("length"));
        // Both texts are joined and estimated once, in the order of the choices. Estimating them
        // separately and adding up could give another figure.
        QCOMPARE(whole.json().value("usage")["completion_tokens"].toInteger(),
            estimateReplyTokens(QStringLiteral("Birİki iki iki iki iki iki"), {}, {}));
        // The longest answer a turn may ask for is shared by the two choices.
        QCOMPARE(m_gateway.requests().at(0).json().value("max_tokens").toInt(), 8192 / 2);

        // The second script interleaves the choices and ends choice 1 before choice 0, so the
        // backend must go by each chunk's index and cannot take the first finish reason as the end
        // of the answer.
        m_gateway.push(GatewayReply::rawStream({
            R"({"choices": [{"index": 0, "delta": {"content": "A"}, "finish_reason": null}]})",
            R"({"choices": [{"index": 1, "delta": {"content": "B"}, "finish_reason": null}]})",
            R"({"choices": [{"index": 1, "delta": {}, "finish_reason": "stop"}]})",
            R"({"choices": [{"index": 0, "delta": {}, "finish_reason": "stop"}]})", "[DONE]"}));
        request.insert("stream", true);
        const TestReply streamed = completions(request);
        // Text is gathered per index; chunks without content, such as those with the role or the
        // finish reason, add an empty string and change nothing.
        QMap<int, QString> texts;
        for (const QJsonObject &chunk : parseEvents(streamed.body).chunks())
            for (const QJsonValue &choice : chunk.value("choices").toArray())
                texts[choice["index"].toInt()] += choice["delta"]["content"].toString();
        QCOMPARE(texts.value(0), QStringLiteral("A"));
        QCOMPARE(texts.value(1), QStringLiteral("B"));
    }

    // A gateway 4xx keeps its status, type, code and message (a 401/403 is the gateway refusing this backend:
    // 502); a 429 names its pause; the backend tries each once and leaves further tries to the client.
    void gatewayErrorsPassedOn_data()
    {
        QTest::addColumn<bool>("stream");
        QTest::addColumn<GatewayReply>("failure");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QByteArray>("retryAfter");

        // An error complete in OpenAI's own form; the rows expect its status, type, code and
        // message to reach the client unaltered.
        GatewayReply tooLong = GatewayReply::whole(400, R"({"error": {"message": "Maximum context length is 8192 )"
                                                        R"(tokens", "type": "invalid_request_error", "param": )"
                                                        R"("messages", "code": "context_length_exceeded"}})");
        GatewayReply busy = GatewayReply::whole(429, R"({"error": {"message": "Rate limit reached", "type": )"
                                                     R"("requests", "code": "rate_limit_exceeded"}})");
        busy.extraHeaders = "Retry-After: 7\r\n";
        // Plain text with neither an error object nor a pause: the backend has to fill in the
        // type, the code, a message of its own and a pause of 1 second.
        const GatewayReply busyBare = GatewayReply::whole(429, "slow down");
        const GatewayReply down = GatewayReply::whole(503, "down");
        // Here "error" is a string and not an object. The client gets the code "unauthorized" with
        // a 502 and not a 401, which it would take as a verdict on its own key; the gateway's
        // wording is held back.
        const GatewayReply refused = GatewayReply::whole(401, R"({"error": "bad key"})");
        // Every failure is tried both ways because the gateway fails before the first piece of
        // text: a streaming client must then get an ordinary HTTP error with its status, not a 200
        // with an event stream.
        for (const bool stream : {false, true}) {
            const char *form = stream ? "streamed" : "whole";
            QTest::addRow("%s: 400 context too long", form)
                << stream << tooLong << 400 << "invalid_request_error" << "context_length_exceeded"
                << "Maximum context length is 8192 tokens" << QByteArray();
            QTest::addRow("%s: 429 with Retry-After", form) << stream << busy << 429 << "requests"
                                                            << "rate_limit_exceeded" << "Rate limit reached"
                                                            << QByteArray("7");
            QTest::addRow("%s: 429 without", form) << stream << busyBare << 429 << "requests" << "rate_limit_exceeded"
                                                   << "The model gateway refused the request (HTTP 429)"
                                                   << QByteArray("1");
            QTest::addRow("%s: 503", form) << stream << down << 502 << "server_error" << "server_error"
                                           << "The model gateway could not answer" << QByteArray();
            QTest::addRow("%s: 401", form) << stream << refused << 502 << "server_error" << "unauthorized"
                                           << "The model gateway could not answer" << QByteArray();
        }
    }

    void gatewayErrorsPassedOn()
    {
        QFETCH(bool, stream);
        QFETCH(GatewayReply, failure);
        QFETCH(int, status);
        QFETCH(QString, type);
        QFETCH(QString, code);
        QFETCH(QString, message);
        QFETCH(QByteArray, retryAfter);
        const int events = count("usage_events");
        m_gateway.setFallback(failure);
        QJsonObject request = userTurn("Uzun sohbet");
        request.insert("stream", stream);
        const TestReply reply = completions(request);
        // The ordinary answer is restored before the checks begin, since a failed check leaves the
        // test at once and would skip a reset placed further down.
        m_gateway.setFallback(GatewayReply::whole(completion("?", 1, 1)));
        expectOpenAiError(reply, status, type, code);
        QCOMPARE(reply.json().value("error")["message"].toString(), message);
        // Rows without a pause expect an empty value, which is also what a missing header reads
        // as.
        QCOMPARE(reply.headers.value("retry-after"), retryAfter);
        QVERIFY(!reply.headers.contains("x-should-retry"));
        QVERIFY(!reply.headers.value("x-request-id").isEmpty());
        // Exactly one request: a retry by the backend would show as a second one.
        QCOMPARE(m_gateway.requests().size(), 1);
        QCOMPARE(count("usage_events"), events);
        QCOMPARE(count("usage_reservations"), 0);
    }

    // A gateway that cannot be reached is tried again by the backend itself, so the client is told not to.
    void unreachableGatewayIsNotRetriedByTheClient()
    {
        // Needs a process of its own because the shared backend is pointed at a gateway that does
        // answer.
        BackendProcess lonely;
        // An address on this machine where nothing is listening, so connecting fails without
        // leaving the host.
        lonely.setSetting("ambrel/base_url", QStringLiteral("http://127.0.0.1:%1").arg(freeLocalPort()));
        QVERIFY2(lonely.start(), qPrintable(lonely.output()));
        const QStringList holder = newKeyHolder(lonely, "lonely@zinth.test");
        const TestReply reply = httpRequest("POST", lonely.baseUrl() + "/v1/chat/completions",
            compact(userTurn("Kimse yok mu")), {{"Authorization", "Bearer " + holder.at(1).toUtf8()}});
        expectOpenAiError(reply, 502, "server_error", "network_error");
        // OpenAI's client libraries read this header before they decide on a retry. "false" keeps
        // them from repeating a request the backend has already tried several times.
        QCOMPARE(reply.headers.value("x-should-retry"), QByteArray("false"));
    }

    // An error event in the gateway's stream after two deltas ends the client's stream with OpenAI's error
    // event and no "[DONE]"; the part is booked as a failed turn.
    void streamErrorEventEndsTheStream()
    {
        // The script carries on after the error with another piece and an end marker. Neither may
        // reach the client, so the test proves that the error itself ends the stream and not the
        // end of the gateway's data.
        m_gateway.push(GatewayReply::rawStream({streamChunk("Bir "), streamChunk("iki "),
            R"({"error": {"message": "Upstream stream broke off: reset", "type": "upstream_error"}})",
            streamChunk("sonra"), "[DONE]"}));
        QJsonObject request = userTurn("Kırılacak");
        request.insert("stream", true);
        const TestReply reply = completions(request);
        // The status went out with the first piece, before the error came, so it stays 200 and the
        // failure can only be told inside the stream.
        QCOMPARE(reply.status, 200);
        const Events events = parseEvents(reply.body);
        QVERIFY2(events.wellFormed, reply.body.constData());
        QVERIFY(!events.data.contains("[DONE]"));
        const QList<QJsonObject> chunks = events.chunks();
        QString content;
        // The error event has no "choices"; indexing into the missing value gives an undefined
        // value and so an empty string, which lets the loop run over all chunks alike.
        for (const QJsonObject &chunk : chunks)
            content += chunk.value("choices")[0]["delta"]["content"].toString();
        QCOMPARE(content, QStringLiteral("Bir iki "));
        QCOMPARE(chunks.last().keys(), QStringList {"error"});
        QCOMPARE(chunks.last().value("error")["message"].toString(), QStringLiteral("Upstream stream broke off: reset"));
        QCOMPARE(chunks.last().value("error")["type"].toString(), QStringLiteral("upstream_error"));
        QCOMPARE(lastEvent().split('|').at(3), QStringLiteral("error"));
        QCOMPARE(m_gateway.requests().size(), 1);
        QCOMPARE(count("usage_reservations"), 0);
    }

    // A revoked key and a disabled owner are refused like an unknown key.
    void revokedAndDisabled()
    {
        // Both refusals use users of their own, so the shared key and its owner stay usable for
        // the tests that follow.
        const QStringList revoked = newKeyHolder(m_backend, "revoked@zinth.test");
        QCOMPARE(ApiClient(m_backend.baseUrl(), revoked.at(0)).send("DELETE", "/api/v1/keys/" + revoked.at(2)).status,
            200);
        expectOpenAiError(completions(revoked.at(1), compact(userTurn("x"))), 401, "invalid_request_error",
            "invalid_api_key");

        const QStringList disabled = newKeyHolder(m_backend, "disabled@zinth.test");
        // The status is changed in the database file while the backend is running, after the key
        // was issued. The next request with that key must already be refused.
        QVERIFY(changeRows(m_backend.databasePath(), "UPDATE users SET status = 'disabled' WHERE email = ?",
            {"disabled@zinth.test"}));
        expectOpenAiError(completions(disabled.at(1), compact(userTurn("x"))), 401, "invalid_request_error",
            "account_disabled");
        QCOMPARE(m_gateway.requests().size(), 0);
    }

    void streamed_data()
    {
        QTest::addColumn<bool>("includeUsage");
        QTest::newRow("without usage") << false;
        QTest::newRow("with usage") << true;
    }

    // Chunks of the answer with the role first and the finish reason last, the usage chunk only when asked
    // for, "[DONE]" at the end; the books as for a streamed chat turn.
    void streamed()
    {
        QFETCH(bool, includeUsage);
        m_gateway.push(GatewayReply::stream({"Mer", "ha", "ba"}, 40, 6));
        QJsonObject request = userTurn("Akıt", "zinth-1-reasoning");
        request.insert("stream", true);
        // The member is left out entirely for the other row, so that row checks the default and
        // not an explicit false.
        if (includeUsage)
            request.insert("stream_options", QJsonObject {{"include_usage", true}});
        const TestReply reply = completions(request);
        QCOMPARE(reply.status, 200);
        QCOMPARE(reply.headers.value("content-type"), QByteArray("text/event-stream"));
        const Events events = parseEvents(reply.body);
        QVERIFY2(events.wellFormed, reply.body.constData());
        QCOMPARE(events.data.last(), QByteArray("[DONE]"));
        // Together with the check above: the marker comes once and nothing follows it.
        QCOMPARE(events.data.count("[DONE]"), 1);

        QString content;
        QStringList finishes;
        QList<QJsonObject> usages;
        const QList<QJsonObject> chunks = events.chunks();
        for (const QJsonObject &chunk : chunks) {
            QCOMPARE(chunk.value("object").toString(), QStringLiteral("chat.completion.chunk"));
            QCOMPARE(chunk.value("model").toString(), QStringLiteral("zinth-1-reasoning"));
            QCOMPARE(chunk.value("id"), chunks.first().value("id"));
            // When usage was asked for, every chunk has the member, null on the ones with text;
            // when it was not, no chunk has it at all.
            QCOMPARE(chunk.contains("usage"), includeUsage);
            // Only the usage chunk holds an object here, which tells it from the chunks where the
            // member is null.
            if (chunk.value("usage").isObject()) {
                QCOMPARE(chunk.value("choices").toArray(), QJsonArray());
                usages.append(chunk.value("usage").toObject());
                // The usage chunk has no choice to read. Going on would find a finish reason that
                // is undefined and not null, and the check below would add an empty entry to the
                // list of reasons.
                continue;
            }
            const QJsonObject choice = chunk.value("choices").toArray().at(0).toObject();
            content += choice.value("delta").toObject().value("content").toString();
            // Holds only for an explicit null. Chunks before the end must therefore carry
            // "finish_reason": null; one that left it out would add an empty entry and fail the
            // comparison with the single "stop".
            if (!choice.value("finish_reason").isNull())
                finishes.append(choice.value("finish_reason").toString());
        }
        QCOMPARE(chunks.first().value("choices")[0]["delta"]["role"].toString(), QStringLiteral("assistant"));
        QCOMPARE(content, QStringLiteral("Merhaba"));
        QCOMPARE(finishes, QStringList {"stop"});
        if (includeUsage) {
            QCOMPARE(usages, QList<QJsonObject> {parse(R"({"prompt_tokens": 40, "completion_tokens": 6,
                "total_tokens": 46})")});
            // The usage chunk is the last one before the end marker, after the chunk with the
            // finish reason.
            QCOMPARE(chunks.last().value("choices").toArray(), QJsonArray());
        } else {
            QVERIFY(usages.isEmpty());
        }
        QCOMPARE(lastEvent(), QStringLiteral("40|6|1|ok|gw-model|gw-provider|") + m_keyId);
        const QJsonObject sent = m_gateway.requests().at(0).json();
        // The stream is real on both sides: the gateway is asked to stream as well, not asked for
        // a whole answer that is then cut up.
        QCOMPARE(sent.value("stream").toBool(), true);
        QCOMPARE(count("usage_reservations"), 0);
    }

    // A client that hangs up mid-stream stops the turn: the gateway's connection is closed, what was used is
    // booked to the key as an estimate with status "cancelled", and nothing stays reserved.
    void hangUpStopsStream()
    {
        // Only the first piece goes out; the rest waits for a release that never comes.
        m_gateway.push(GatewayReply::heldStream(
            {streamChunk("bir "), streamChunk("iki "), streamChunk("üç "), streamChunk("dört"), "[DONE]"}, 1));
        QJsonObject body = userTurn("Gidiyorum");
        body.insert("stream", true);
        // The test needs a reply it can abort while it is still running, so it drives the request
        // itself and does not wait for a finished TestReply.
        QNetworkAccessManager manager;
        QNetworkRequest request(QUrl(m_backend.baseUrl() + "/v1/chat/completions"));
        request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
        request.setRawHeader("Authorization", "Bearer " + m_key.toUtf8());
        QNetworkReply *leaving = manager.post(request, compact(body));
        QByteArray received;
        QObject::connect(leaving, &QNetworkReply::readyRead, [&] { received += leaving->readAll(); });
        // Waiting for the first piece makes sure the hang-up comes in the middle of the stream.
        // Aborting earlier would test a turn that had not yet sent any text.
        QTRY_VERIFY_WITH_TIMEOUT(received.contains("bir "), 20000);
        leaving->abort();
        delete leaving;
        // The backend notices the closed connection in its own time, so this is polled. The second
        // hang-up test expects 1 as well, so the count must start afresh for each test.
        QTRY_COMPARE_WITH_TIMEOUT(m_gateway.hangUps(), 1, 20000);
        // The booking follows after the client has gone, with no reply left to wait for. The
        // newest event before this turn came from a completed one, so "cancelled" can only be this
        // turn's.
        QTRY_COMPARE_WITH_TIMEOUT(rows("SELECT status FROM usage_events ORDER BY rowid DESC LIMIT 1").value(0),
            QStringLiteral("cancelled"), 20000);
        const QStringList event = lastEvent().split('|');
        QCOMPARE(event.at(2), QStringLiteral("1"));
        QCOMPARE(event.at(6), m_keyId);
        // Both counts are above zero although the gateway reported none: the prompt was used, and
        // so was the piece already sent.
        QVERIFY(event.at(0).toInt() > 0 && event.at(1).toInt() > 0);
        QCOMPARE(count("usage_reservations"), 0);
    }

    // A stream past the answer bound is cut there: the client gets what fits, then an error event that ends
    // the stream; the part is booked to the key and nothing stays reserved.
    void oversizedStreamIsCut()
    {
        // 50 pieces of 100 KiB make 5,120,000 bytes, more than the bound of 4 MiB, which is
        // 4,194,304. The bound falls inside a piece: 40 whole ones are 4,096,000 bytes, and the
        // 41st adds the last 98,304. A backend that cut only between pieces would miss the exact
        // size checked below.
        QList<QByteArray> large(50, streamChunk(QString(100 * 1024, 'y')));
        large << "[DONE]";
        m_gateway.push(GatewayReply::rawStream(large));
        QJsonObject request = userTurn("Sonsuz");
        request.insert("stream", true);
        const TestReply reply = completions(request);
        QCOMPARE(reply.status, 200);
        const Events events = parseEvents(reply.body);
        // Only the first 200 bytes go into the failure message, since the whole body is several
        // megabytes.
        QVERIFY2(events.wellFormed, reply.body.left(200).constData());
        QVERIFY(!events.data.contains("[DONE]"));
        qsizetype received = 0;
        QString errorCode;
        for (const QJsonObject &chunk : events.chunks()) {
            // Counted in UTF-8 bytes, the unit of the bound. The error event has no text and adds
            // 0.
            received += chunk.value("choices")[0]["delta"]["content"].toString().toUtf8().size();
            if (chunk.value("error").isObject())
                errorCode = chunk.value("error")["code"].toString();
        }
        QCOMPARE(received, qsizetype(4 * 1024 * 1024));
        QCOMPARE(errorCode, QStringLiteral("answer_too_large"));
        const QStringList event = lastEvent().split('|');
        QCOMPARE(event.at(3), QStringLiteral("error"));
        QCOMPARE(event.at(6), m_keyId);
        QVERIFY(event.at(1).toLongLong() > 0);
        QCOMPARE(count("usage_reservations"), 0);
    }

    // The same for an answer that is not streamed: the client has received nothing yet, and the
    // backend has nothing to write that would reveal the closed connection, yet the gateway's
    // request must still be dropped and the turn booked.
    void hangUpStopsWholeTurn()
    {
        m_gateway.push(GatewayReply::hang());
        QNetworkAccessManager manager;
        QNetworkRequest request(QUrl(m_backend.baseUrl() + "/v1/chat/completions"));
        request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
        request.setRawHeader("Authorization", "Bearer " + m_key.toUtf8());
        QNetworkReply *leaving = manager.post(request, compact(userTurn("Beklemem")));
        // Hanging up only counts once the gateway holds the request; before that there would be no
        // upstream connection to close.
        QTRY_COMPARE_WITH_TIMEOUT(m_gateway.requests().size(), 1, 20000);
        leaving->abort();
        delete leaving;
        QTRY_COMPARE_WITH_TIMEOUT(m_gateway.hangUps(), 1, 20000);
        // The test before this one leaves an event with the status "error", so the wait cannot be
        // met by an old row. Placed straight after hangUpStopsStream, it would find that test's
        // "cancelled" at once and prove nothing.
        QTRY_COMPARE_WITH_TIMEOUT(rows("SELECT status FROM usage_events ORDER BY rowid DESC LIMIT 1").value(0),
            QStringLiteral("cancelled"), 20000);
        QCOMPARE(count("usage_reservations"), 0);
    }

    // The administrators' usage by key counts every turn booked to the key, and only those.
    void usageByKey()
    {
        const TestReply reply = ApiClient(m_backend.baseUrl(), m_session).get("/api/v1/admin/usage/keys");
        QVERIFY2(reply.status == 200, reply.body.constData());
        const QJsonArray keys = reply.json().value("keys").toArray();
        // One entry, because only the shared key has booked turns in this database. The keys of
        // the revoked and the disabled user were refused before booking, and the backends started
        // inside single tests have databases of their own.
        QCOMPARE(keys.size(), 1);
        const QJsonObject entry = keys.at(0).toObject();
        QCOMPARE(entry.value("keyId").toString(), m_keyId);
        // Sum and count come back as one row, "tokens|turns", and are split into the two figures
        // the route must repeat.
        const QStringList booked = rows("SELECT SUM(input_tokens + output_tokens), COUNT(*) FROM usage_events WHERE "
                                        "api_key_id = ?",
            {m_keyId})
                                       .value(0)
                                       .split('|');
        QVERIFY(booked.at(1).toInt() >= 10);
        QCOMPARE(entry.value("tokens").toInteger(), booked.at(0).toLongLong());
        QCOMPARE(entry.value("requests").toInteger(), booked.at(1).toLongLong());
        // Turns made with a session are in the books without a key, so there must be more events
        // than the key accounts for; an entry that counted them too would not match the figures
        // above.
        QVERIFY(count("usage_events") > booked.at(1).toInt());
    }

    // The answer length asked of the gateway is what the allowance leaves after the prompt; an allowance with too
    // little room is a 429 "insufficient_quota" that names the reset time, streamed or not.
    void quota()
    {
        // A gateway and a backend of its own: the small allowance would otherwise stop the turns
        // of the shared user.
        FakeGateway gateway;
        BackendProcess small;
        small.setSetting("ambrel/base_url", gateway.baseUrl());
        small.setSetting("quota/monthly_user_tokens", 2000);
        QVERIFY2(small.start(), qPrintable(small.output()));
        const QStringList holder = newKeyHolder(small, "poor@zinth.test");
        const auto post = [&](const QJsonObject &body) {
            return httpRequest("POST", small.baseUrl() + "/v1/chat/completions", compact(body),
                {{"Authorization", "Bearer " + holder.at(1).toUtf8()}});
        };

        // The turn books 100 + 1800 tokens, so 100 of the 2000 are left, which is too little for
        // the next request.
        gateway.push(GatewayReply::whole(completion("Uzun cevap", 100, 1800)));
        // Asked for more than the allowance leaves: cut to what it leaves.
        QJsonObject greedy = userTurn("Yaz");
        // More than the whole month's allowance. The request is not refused for it; the figure
        // sent on is lowered.
        greedy.insert("max_tokens", 5000);
        QCOMPARE(post(greedy).status, 200);
        const QJsonObject first = gateway.requests().at(0).json();
        // If the prompt is estimated at 10 tokens, the gateway is asked for 1990. The estimate is
        // made from the messages as the gateway received them, the same basis as in
        // estimatesWithoutUsage.
        QCOMPARE(first.value("max_tokens").toInteger(),
            2000 - estimateTokensForMessages(first.value("messages").toArray()));

        // The moment the current UTC month's allowance ends, in the text form the error message
        // has to contain.
        const QString reset = timeutil::iso(timeutil::monthResetAt(timeutil::monthKey(QDateTime::currentDateTimeUtc())));
        // A refusal for quota is decided before any streaming starts, so both forms must get the
        // plain 429 with a JSON body.
        for (const bool stream : {false, true}) {
            QJsonObject body = userTurn("Bir daha");
            body.insert("stream", stream);
            const TestReply refused = post(body);
            expectOpenAiError(refused, 429, "insufficient_quota", "insufficient_quota");
            QVERIFY2(refused.errorMessage().contains(reset), qPrintable(refused.errorMessage()));
        }
        // Still only the first turn's request: neither refusal reached the gateway.
        QCOMPARE(gateway.requests().size(), 1);
        QCOMPARE(queryRows(small.databasePath(), "SELECT COUNT(*) FROM usage_reservations"), QStringList {"0"});
    }
};

QTEST_MAIN(CompletionsTest)
#include "tst_completions.moc"
