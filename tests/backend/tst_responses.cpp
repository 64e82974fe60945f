// The Responses route end to end: the real backend against a scripted gateway. What the gateway is asked for
// each kind of input, the response object and its books, the event sequence of streamed responses (text,
// function calls, a failure midway), and the members it refuses by name.
#include "FakeGateway.h"
#include "TestSupport.h"

#include <QJsonDocument>
#include <QtTest>

using namespace zinth;
using namespace zinth::test;

namespace {

// Compact output holds no line breaks, so a chunk built by toolDelta stays on one line, as a data
// line of an event stream must.
QByteArray compact(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Malformed JSON, or JSON that is not an object, yields an empty object and no error: parse("[1]")
// gives {}. A slip in one of the raw literals below therefore shows up as a failed comparison, not
// as a parse error.
QJsonObject parse(const QByteArray &json)
{
    return QJsonDocument::fromJson(json).object();
}

// One server-sent event. The name from the event line is kept apart from the data, so that
// eventSequence can check that the "type" inside the data repeats it.
struct Event {
    QByteArray name;
    QJsonObject data;
};

// "event: <name>" LF "data: <json>" LF LF, one after another; an empty list when anything else was sent.
QList<Event> parseEvents(const QByteArray &body)
{
    QList<Event> events;
    // Each event splits into three pieces: the event line, the data line and the blank one.
    // "event: a\ndata: {}\n\n" gives four pieces, the last one empty; the loop handles i = 0 and
    // stops at i = 3, where no pair of lines is left.
    const QList<QByteArray> blocks = body.split('\n');
    for (qsizetype i = 0; i + 1 < blocks.size(); i += 3) {
        // Any line out of step puts a wrong prefix at one of these two positions, and the whole
        // list is given up, so the caller's comparison of names fails instead of passing on a part
        // of the stream.
        if (!blocks.at(i).startsWith("event: ") || !blocks.at(i + 1).startsWith("data: "))
            return {};
        // 7 and 6 are the lengths of "event: " and "data: ".
        events.append({blocks.at(i).mid(7), parse(blocks.at(i + 1).mid(6))});
    }
    return events;
}

// A streamed chunk with one piece of a tool call. The first piece of a call has an id, and with it
// the type and the function's name; a later piece passes an empty id, and then carries just the
// index and more argument text. The name is ignored when the id is empty.
QByteArray toolDelta(int index, const QString &id, const QString &name, const QString &arguments)
{
    QJsonObject function {{"arguments", arguments}};
    QJsonObject call {{"index", index}, {"function", function}};
    if (!id.isEmpty()) {
        call.insert("id", id);
        call.insert("type", "function");
        function.insert("name", name);
        // The call holds a copy of the function object from before the name was added, since
        // QJsonObject is a value type; inserting again under the same key replaces that copy.
        call.insert("function", function);
    }
    return compact({{"choices", QJsonArray {QJsonObject {{"delta", QJsonObject {{"tool_calls", QJsonArray {call}}}}}}}});
}

} // namespace

// Lets a scripted reply be a column of test data, which travels through QVariant. It has to stand
// at global scope, outside the anonymous namespace, and before the first addColumn or QFETCH of
// the type.
Q_DECLARE_METATYPE(zinth::test::GatewayReply)

class ResponsesTest : public QObject {
    Q_OBJECT

private:
    // Declared before the backend, so it is destroyed after it: members go in reverse order, and
    // the gateway outlives the process that calls it.
    FakeGateway m_gateway;
    // One backend and one database serve the whole class, so usage events of earlier tests are
    // still there when a later one looks.
    BackendProcess m_backend;
    // The API key made in initTestCase; respond() sends it as the bearer token.
    QString m_key;

    // Sends a parsed object, serialised again, so the line breaks and indentation of the raw
    // literals never reach the backend.
    TestReply respond(const QJsonObject &body) const
    {
        return httpRequest("POST", m_backend.baseUrl() + "/v1/responses", compact(body),
            {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + m_key.toUtf8()}});
    }

    // The newest usage event as "input|output|status", for example "30|9|ok". The order by rowid
    // matters because events of earlier tests and rows stay in the table. Streamed tests take the
    // status alone with section('|', 2).
    QString lastEvent() const
    {
        return queryRows(m_backend.databasePath(),
            "SELECT input_tokens, output_tokens, status FROM usage_events ORDER BY rowid DESC LIMIT 1")
            .value(0);
    }

    // The table name is joined into the SQL text because a table name cannot be a bound parameter;
    // the callers pass literals.
    int count(const QString &table) const
    {
        return queryRows(m_backend.databasePath(), "SELECT COUNT(*) FROM " + table).value(0).toInt();
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Set before start(), so the process comes up already pointed at the scripted gateway.
        m_backend.setSetting("ambrel/base_url", m_gateway.baseUrl());
        QVERIFY2(m_backend.start(), qPrintable(m_backend.output()));
        ApiClient client(m_backend.baseUrl());
        // The development sign-in gives a token for the client, which the key request below needs;
        // the tests themselves then use the key alone.
        client.token = client.post("/api/v1/auth/dev", {{"email", "responses@zinth.test"}}).json().value("token").toString();
        m_key = client.post("/api/v1/keys", {{"name", "responses"}}).json().value("key").toString();
        // A failed sign-in or key request leaves the key empty and is caught here. Qt Test runs
        // none of the test functions when initTestCase fails.
        QVERIFY(m_key.startsWith("zk-"));
    }

    // Runs before every data row as well as every plain test, so that requests() holds what the
    // current row caused: requestShapes expects exactly one request and refusals expects none.
    void init() { m_gateway.clear(); }

    // Each kind of input as the chat request the gateway gets.
    void requestShapes_data()
    {
        // "request" is posted to the backend; "sent" is the body the gateway should get, without
        // "model" and "stream", which the test checks apart.
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QByteArray>("sent");
        // The instructions become a system message ahead of the input, max_output_tokens becomes
        // max_tokens, and "store" is accepted but not passed on.
        QTest::newRow("text with instructions") << QByteArray(R"({"model": "zinth-1", "input": "Selam",
            "instructions": "Kısa yaz.", "max_output_tokens": 300, "temperature": 0.3, "store": true})")
                                                << QByteArray(R"({"max_tokens": 300, "temperature": 0.3,
            "messages": [{"role": "system", "content": "Kısa yaz."}, {"role": "user", "content": "Selam"}]})");
        // Members that ask for nothing beyond the default are accepted and dropped. The same
        // members with a value that does ask for something, such as truncation "auto" or effort
        // "high", are rows of refusals.
        QTest::newRow("the defaults of what is not done") << QByteArray(R"({"model": "auto", "input": "Selam",
            "max_output_tokens": 300, "truncation": "disabled", "include": [], "reasoning": {"effort": null}})")
                                                         << QByteArray(R"({"max_tokens": 300,
            "messages": [{"role": "user", "content": "Selam"}]})");
        // An item with a role but no type counts as a message, and the developer role is kept.
        // Text parts are joined with a line break: "Bir" and "İki" become one content, where \n in
        // the raw literal is JSON's escape.
        QTest::newRow("messages with text parts") << QByteArray(R"({"model": "auto", "max_output_tokens": 300,
            "input": [{"role": "developer", "content": "Türkçe."},
                {"type": "message", "role": "user", "content": [{"type": "input_text", "text": "Bir"},
                    {"type": "input_text", "text": "İki"}]},
                {"role": "assistant", "content": [{"type": "output_text", "text": "Tamam"}]}]})")
                                                  << QByteArray(R"({"max_tokens": 300, "messages": [
            {"role": "developer", "content": "Türkçe."}, {"role": "user", "content": "Bir\nİki"},
            {"role": "assistant", "content": "Tamam"}]})");
        // The reasoning item is dropped. The two function_call items in a row become one assistant
        // message with empty content and two tool_calls, and each output becomes a tool message
        // tied to its call by call_id. Tools and tool_choice go from the flat form to the one
        // nested under "function".
        QTest::newRow("function tools and their round trip") << QByteArray(R"({"model": "auto",
            "max_output_tokens": 300, "tool_choice": {"type": "function", "name": "saat"},
            "parallel_tool_calls": false,
            "tools": [{"type": "function", "name": "saat", "description": "Saat", "parameters": {"type": "object"},
                "strict": true}],
            "input": [{"role": "user", "content": "Saat kaç?"},
                {"type": "reasoning", "id": "rs_1", "summary": []},
                {"type": "function_call", "call_id": "c1", "name": "saat", "arguments": "{}"},
                {"type": "function_call", "call_id": "c2", "name": "saat", "arguments": "[1]"},
                {"type": "function_call_output", "call_id": "c1", "output": "12:00"},
                {"type": "function_call_output", "call_id": "c2", "output": "13:00"}]})")
                                                             << QByteArray(R"({"max_tokens": 300,
            "tool_choice": {"type": "function", "function": {"name": "saat"}}, "parallel_tool_calls": false,
            "tools": [{"type": "function", "function": {"name": "saat", "description": "Saat",
                "parameters": {"type": "object"}, "strict": true}}],
            "messages": [{"role": "user", "content": "Saat kaç?"},
                {"role": "assistant", "content": "", "tool_calls": [
                    {"id": "c1", "type": "function", "function": {"name": "saat", "arguments": "{}"}},
                    {"id": "c2", "type": "function", "function": {"name": "saat", "arguments": "[1]"}}]},
                {"role": "tool", "tool_call_id": "c1", "content": "12:00"},
                {"role": "tool", "tool_call_id": "c2", "content": "13:00"}]})");
        // The name, strict and schema that sit beside the type in text.format move down into a
        // json_schema object under response_format.
        QTest::newRow("structured output") << QByteArray(R"({"model": "auto", "input": "Ada", "max_output_tokens": 300,
            "text": {"format": {"type": "json_schema", "name": "kisi", "strict": true,
                "schema": {"type": "object", "properties": {"ad": {"type": "string"}}}}}})")
                                           << QByteArray(R"({"max_tokens": 300,
            "response_format": {"type": "json_schema", "json_schema": {"name": "kisi", "strict": true,
                "schema": {"type": "object", "properties": {"ad": {"type": "string"}}}}},
            "messages": [{"role": "user", "content": "Ada"}]})");
    }

    void requestShapes()
    {
        QFETCH(QByteArray, request);
        QFETCH(QByteArray, sent);
        // The reply must be queued before the request is made, since respond() returns with the
        // finished answer.
        m_gateway.push(GatewayReply::whole(completion("Tamam", 10, 3)));
        const TestReply reply = respond(parse(request));
        QVERIFY2(reply.status == 200, reply.body.constData());
        QCOMPARE(m_gateway.requests().size(), 1);
        QJsonObject received = m_gateway.requests().at(0).json();
        // Taking these two out leaves the rest to compare as a whole, so a member too many fails
        // as surely as a missing one. The model is "auto" even for the row that asks for zinth-1.
        QCOMPARE(received.take("model").toString(), QStringLiteral("auto"));
        QCOMPARE(received.take("stream").toBool(), false);
        QCOMPARE(received, parse(sent));
    }

    // A whole response: the message item, then an item per function call, the usage as booked, store false.
    void wholeResponse()
    {
        // Text and a tool call in the same choice, to show that both come out as items, the
        // message first. No total is given in the usage.
        m_gateway.push(GatewayReply::whole(parse(R"({"choices": [{"message": {"content": "Bakıyorum",
            "tool_calls": [{"id": "c9", "type": "function", "function": {"name": "saat", "arguments": "{}"}}]},
            "finish_reason": "tool_calls"}], "usage": {"prompt_tokens": 30, "completion_tokens": 9}})")));
        const TestReply reply = respond(parse(R"({"model": "zinth-1-fast", "input": "Saat kaç?", "store": true,
            "tools": [{"type": "function", "name": "saat", "parameters": {"type": "object"}}]})"));
        QVERIFY2(reply.status == 200, reply.body.constData());
        const QJsonObject response = reply.json();
        const QString requestId = QString::fromUtf8(reply.headers.value("x-request-id"));
        // The id is the request id without its dashes behind "resp_": a header of "ab-cd" would
        // give "resp_abcd". The copy is there because remove() changes the string in place.
        QCOMPARE(response.value("id").toString(), "resp_" + QString(requestId).remove('-'));
        QCOMPARE(response.value("object").toString(), QStringLiteral("response"));
        QCOMPARE(response.value("status").toString(), QStringLiteral("completed"));
        QCOMPARE(response.value("model").toString(), QStringLiteral("zinth-1-fast"));
        // Compared as a QJsonValue because toBool() would also read a missing member as false. The
        // request asked for store true, and the answer still has to say false. The null error
        // below must be present for the same reason.
        QCOMPARE(response.value("store"), QJsonValue(false));
        QCOMPARE(response.value("error"), QJsonValue(QJsonValue::Null));
        const QJsonArray output = response.value("output").toArray();
        QCOMPARE(output.size(), 2);
        QCOMPARE(output.at(0)["type"].toString(), QStringLiteral("message"));
        QCOMPARE(output.at(0)["content"][0]["type"].toString(), QStringLiteral("output_text"));
        QCOMPARE(output.at(0)["content"][0]["text"].toString(), QStringLiteral("Bakıyorum"));
        QCOMPARE(output.at(1)["type"].toString(), QStringLiteral("function_call"));
        QCOMPARE(output.at(1)["call_id"].toString(), QStringLiteral("c9"));
        QCOMPARE(output.at(1)["name"].toString(), QStringLiteral("saat"));
        QCOMPARE(output.at(1)["arguments"].toString(), QStringLiteral("{}"));
        QCOMPARE(response.value("usage")["input_tokens"].toInt(), 30);
        QCOMPARE(response.value("usage")["output_tokens"].toInt(), 9);
        // The backend adds this up itself: 30 + 9 = 39.
        QCOMPARE(response.value("usage")["total_tokens"].toInt(), 39);
        QCOMPARE(lastEvent(), QStringLiteral("30|9|ok"));
        // Nothing of the exchange is kept as a message, although the request asked to store it,
        // and the reservation is gone once the answer is booked.
        QCOMPARE(count("messages"), 0);
        QCOMPARE(count("usage_reservations"), 0);
    }

    // The events of a streamed response in order, numbered from 0; the last one carries the whole response.
    void eventSequence_data()
    {
        // "text" and "arguments" are the delta events joined together; "status" is that of the
        // response in the last event.
        QTest::addColumn<GatewayReply>("gateway");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("arguments");
        QTest::addColumn<QString>("status");

        // Each gateway piece gives a delta event of its own, hence two. The part is closed before
        // the item that holds it, the reverse of how they were opened.
        QTest::newRow("text") << GatewayReply::stream({"Mer", "haba"}, 12, 4)
                              << QStringList {"response.created", "response.in_progress", "response.output_item.added",
                                     "response.content_part.added", "response.output_text.delta",
                                     "response.output_text.delta", "response.output_text.done",
                                     "response.content_part.done", "response.output_item.done", "response.completed"}
                              << "Merhaba" << "" << "completed";
        // The first piece has empty arguments: it opens the item but gives no delta event, so
        // three pieces make two deltas. A function call has no content part, so the content_part
        // events are absent.
        QTest::newRow("function call with split arguments")
            << GatewayReply::rawStream({toolDelta(0, "c1", "saat", ""), toolDelta(0, {}, {}, "{\"tz\""),
                   toolDelta(0, {}, {}, ":3}"),
                   R"({"choices": [{"delta": {}, "finish_reason": "tool_calls"}], "usage": {"prompt_tokens": 5}})",
                   "[DONE]"})
            << QStringList {"response.created", "response.in_progress", "response.output_item.added",
                   "response.function_call_arguments.delta", "response.function_call_arguments.delta",
                   "response.function_call_arguments.done", "response.output_item.done", "response.completed"}
            << "" << "{\"tz\":3}" << "completed";
        // After the failure, the open part and item get no done events; "error" and
        // "response.failed" follow the last delta directly.
        QTest::newRow("failure midway")
            << GatewayReply::rawStream({streamChunk("Bir "), R"({"error": {"message": "overloaded", "type": "server_error", "code": "overloaded"}})"})
            << QStringList {"response.created", "response.in_progress", "response.output_item.added",
                   "response.content_part.added", "response.output_text.delta", "error", "response.failed"}
            << "Bir " << "" << "failed";
    }

    void eventSequence()
    {
        QFETCH(GatewayReply, gateway);
        QFETCH(QStringList, names);
        QFETCH(QString, text);
        QFETCH(QString, arguments);
        QFETCH(QString, status);
        m_gateway.push(gateway);
        const TestReply reply = respond(parse(R"({"model": "auto", "input": "Akıt", "stream": true,
            "tools": [{"type": "function", "name": "saat", "parameters": {"type": "object"}}]})"));
        // Holds for the failure row too: the gateway fails after text has already been streamed,
        // so the failure is told in the events and not in the status.
        QCOMPARE(reply.status, 200);
        QCOMPARE(reply.headers.value("content-type"), QByteArray("text/event-stream"));
        const QList<Event> events = parseEvents(reply.body);
        QStringList seen;
        QString deltas;
        QString argumentDeltas;
        for (qsizetype i = 0; i < events.size(); ++i) {
            seen.append(QString::fromUtf8(events.at(i).name));
            QCOMPARE(events.at(i).data.value("type").toString(), QString::fromUtf8(events.at(i).name));
            // The number must match the position, so a skipped, repeated or reordered event fails
            // here.
            QCOMPARE(events.at(i).data.value("sequence_number").toInt(), int(i));
            if (events.at(i).name == "response.output_text.delta")
                deltas += events.at(i).data.value("delta").toString();
            if (events.at(i).name == "response.function_call_arguments.delta")
                argumentDeltas += events.at(i).data.value("delta").toString();
        }
        // Has to come before events.last() and events.first() below, which need a list that is not
        // empty. parseEvents returns an empty one for a malformed stream, and QCOMPARE then leaves
        // the test here.
        QCOMPARE(seen, names);
        QCOMPARE(deltas, text);
        QCOMPARE(argumentDeltas, arguments);

        const QJsonObject response = events.last().data.value("response").toObject();
        QCOMPARE(response.value("status").toString(), status);
        // The response keeps the id it was announced with in the first event.
        QCOMPARE(events.first().data["response"]["id"], response.value("id"));
        if (status == u"failed") {
            // The gateway's own message appears twice: in the error event, next to last, and in
            // the failed response that ends the stream.
            QCOMPARE(events.at(events.size() - 2).data.value("message").toString(), QStringLiteral("overloaded"));
            QCOMPARE(response["error"]["message"].toString(), QStringLiteral("overloaded"));
            QCOMPARE(lastEvent().section('|', 2), QStringLiteral("error"));
        } else {
            const QJsonObject item = response.value("output")[0].toObject();
            // Only the function call row expects arguments, so they tell which kind of item comes
            // first in the output.
            if (!arguments.isEmpty()) {
                QCOMPARE(item.value("type").toString(), QStringLiteral("function_call"));
                QCOMPARE(item.value("call_id").toString(), QStringLiteral("c1"));
                QCOMPARE(item.value("name").toString(), QStringLiteral("saat"));
                QCOMPARE(item.value("arguments").toString(), arguments);
            } else {
                QCOMPARE(item["content"][0]["text"].toString(), text);
            }
            // Not an exact number, because the rows report different counts, 12 and 5 prompt
            // tokens.
            QVERIFY(response.value("usage")["input_tokens"].toInt() > 0);
            QCOMPARE(lastEvent().section('|', 2), QStringLiteral("ok"));
        }
        // A failed stream must give up its reservation just as a completed one does.
        QCOMPARE(count("usage_reservations"), 0);
    }

    // What needs stored responses or tools run by the server is refused by name, before anything is asked.
    void refusals_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<int>("status");
        // The path of the member refused, with indexes from 0: "input[0].content[0]" is the first
        // part of the first input item.
        QTest::addColumn<QString>("param");
        QTest::newRow("built-in tool") << QByteArray(R"({"model": "auto", "input": "x",
            "tools": [{"type": "web_search_preview"}]})")
                                       << 400 << "tools[0].type";
        QTest::newRow("previous response") << QByteArray(R"({"model": "auto", "input": "x",
            "previous_response_id": "resp_1"})")
                                           << 400 << "previous_response_id";
        QTest::newRow("background") << QByteArray(R"({"model": "auto", "input": "x", "background": true})") << 400
                                    << "background";
        QTest::newRow("truncation") << QByteArray(R"({"model": "auto", "input": "x", "truncation": "auto"})") << 400
                                    << "truncation";
        QTest::newRow("include") << QByteArray(R"({"model": "auto", "input": "x",
            "include": ["message.output_text.logprobs"]})")
                                 << 400 << "include";
        QTest::newRow("reasoning effort") << QByteArray(R"({"model": "auto", "input": "x",
            "reasoning": {"effort": "high"}})")
                                          << 400 << "reasoning";
        QTest::newRow("image input") << QByteArray(R"({"model": "auto", "input": [{"role": "user",
            "content": [{"type": "input_image", "image_url": "data:image/png;base64,AA"}]}]})")
                                     << 400 << "input[0].content[0]";
        QTest::newRow("stored item") << QByteArray(R"({"model": "auto", "input": [{"type": "item_reference",
            "id": "msg_1"}]})")
                                     << 400 << "input[0].type";
        QTest::newRow("no input") << QByteArray(R"({"model": "auto"})") << 400 << "input";
        QTest::newRow("cap of the wrong type") << QByteArray(R"({"model": "auto", "input": "x",
            "max_output_tokens": "many"})")
                                               << 400 << "max_output_tokens";
        // The one row answered with 404; the error type is still invalid_request_error, as for the
        // others.
        QTest::newRow("unknown model") << QByteArray(R"({"model": "gpt-4o", "input": "x"})") << 404 << "model";
    }

    void refusals()
    {
        QFETCH(QByteArray, request);
        QFETCH(int, status);
        QFETCH(QString, param);
        const TestReply reply = respond(parse(request));
        QVERIFY2(reply.status == status, reply.body.constData());
        const QJsonObject error = reply.json().value("error").toObject();
        QCOMPARE(error.value("type").toString(), QStringLiteral("invalid_request_error"));
        QCOMPARE(error.value("param").toString(), param);
        QVERIFY(!error.value("message").toString().isEmpty());
        // No reply was queued either; the refusal comes from the backend alone, before the gateway
        // is called.
        QCOMPARE(m_gateway.requests().size(), 0);
    }
};

QTEST_MAIN(ResponsesTest)
#include "tst_responses.moc"
