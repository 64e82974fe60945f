// Chat turns end to end: the real backend on a free port against a scripted gateway (and once against
// ambrel-local), whole and streamed, with what the gateway receives, the retries, the quota refusals,
// the stored messages and the token books after every turn; and the conversation and quota routes.
#include "AmbrelLocalProcess.h"
#include "FakeGateway.h"
#include "TestSupport.h"
#include "db/Database.h"
#include "services/Profiles.h"
#include "util/Tokens.h"

#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QtTest>

using namespace zinth;
using namespace zinth::test;

// Lets a GatewayReply travel in a QVariant, which is how the data tables of the failure tests hand
// their rows to QFETCH. The macro has to stand at global scope, outside the namespaces.
Q_DECLARE_METATYPE(zinth::test::GatewayReply)

namespace {

// QJsonObject keeps its members sorted by key, so equal objects give equal bytes. parseFrames()
// leans on this when it compares a frame with its own re-serialised form.
QByteArray compact(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// The rows of a query on the backend's database file, each column as text.
QList<QStringList> rows(
    const QString &databasePath, const QString &sql, int columns, const QStringList &parameters = {})
{
    // Each call opens a connection of its own beside the running backend's, so the result is what
    // has reached the file by now. A database that does not open, or a query that does not
    // prepare, gives the same empty list as a query without rows.
    db::Database database;
    if (!database.open(databasePath).ok())
        return {};
    Result<db::Statement> statement = database.prepare(sql);
    if (!statement.ok())
        return {};
    // Statement positions count from 1, the list from 0: the first parameter goes to the first
    // question mark.
    for (int i = 0; i < parameters.size(); ++i)
        statement->bind(i + 1, parameters.at(i));
    QList<QStringList> result;
    while (statement->step()) {
        QStringList row;
        // Column numbers count from 0, and the caller's count has to match the columns its SELECT
        // names.
        for (int column = 0; column < columns; ++column)
            row.append(statement->text(column));
        result.append(row);
    }
    return result;
}

// The first column of the first row. Both value(0) calls fall back to an empty default, so a query
// without rows gives an empty string instead of an assertion; tests that go on to use the value as
// an id check it or compare it first.
QString single(const QString &databasePath, const QString &sql, const QStringList &parameters = {})
{
    return rows(databasePath, sql, 1, parameters).value(0).value(0);
}

struct Frames {
    // In the order in which they came, including frames whose JSON broke the form, so that the
    // count still shows what was sent.
    QList<QJsonObject> events;
    // Every frame was "data: " + compact JSON + LF LF, and nothing else was in the body.
    bool wellFormed = true;
};

// Cuts the body at each blank line and parses what follows the prefix. Problems only clear
// wellFormed and the scan goes on where it can, so a failing test can still show the other events.
// An empty body is well formed and has no events.
Frames parseFrames(const QByteArray &body)
{
    Frames frames;
    QByteArray pending = body;
    while (!pending.isEmpty()) {
        const qsizetype end = pending.indexOf("\n\n");
        // Bytes are left but no blank line ends them: the last frame was cut short.
        if (end < 0) {
            frames.wellFormed = false;
            break;
        }
        const QByteArray frame = pending.left(end);
        // Drops the frame and its two line feeds, so the next pass starts at the next frame.
        pending.remove(0, end + 2);
        if (!frame.startsWith("data: ")) {
            frames.wellFormed = false;
            continue;
        }
        // 6 is the length of "data: ", checked just above.
        const QByteArray json = frame.mid(6);
        const QJsonObject event = QJsonDocument::fromJson(json).object();
        // JSON that is invalid, or is not an object, parses to an empty object. Writing a valid
        // one back and comparing bytes also catches spaces between the tokens and members out of
        // alphabetical order: {"type":"x","error":"y"} would come back with error first and fail.
        if (event.isEmpty() || compact(event) != json)
            frames.wellFormed = false;
        frames.events.append(event);
    }
    return frames;
}

// An empty id is left out altogether rather than sent as "". Without conversation_id the backend
// opens a new conversation, which is what the tests that pass only a content rely on.
QJsonObject chatBody(const QString &content, const QString &conversationId = {}, const QString &profileId = {})
{
    QJsonObject body {{"content", content}};
    if (!conversationId.isEmpty())
        body.insert("conversation_id", conversationId);
    if (!profileId.isEmpty())
        body.insert("profile_id", profileId);
    return body;
}

// A backend wired to its own scripted gateway.
struct ChatSystem {
    // Declared before the backend, so it is constructed first, when the constructor needs its
    // address, and destroyed last, after the backend that talks to it.
    FakeGateway gateway;
    BackendProcess backend;

    // Only collects settings: the backend is not running yet, and the test has to call
    // backend.start() itself and check the result. Settings have to be given here because they
    // apply to the whole process, which is why tests with a special quota or key build a second
    // system.
    explicit ChatSystem(const QVariantMap &settings = {})
    {
        backend.setSetting("ambrel/base_url", gateway.baseUrl());
        for (auto it = settings.cbegin(); it != settings.cend(); ++it)
            backend.setSetting(it.key(), it.value());
    }

    // The prefix of the routes under test. The health route lies outside it and is asked through
    // backend.baseUrl().
    QString baseUrl() const { return backend.baseUrl() + "/api/v1"; }

    // A signed-in client of a new user.
    ApiClient signIn(const QString &email) const
    {
        // The token is what ties later requests to this user. Test functions take addresses of
        // their own, because conversation lists and quotas are per user while the database is
        // shared by the whole run.
        ApiClient client(baseUrl());
        client.token = client.post("/auth/dev", {{"email", email}}).json().value("token").toString();
        return client;
    }

    QString userId(const QString &email) const
    {
        return single(backend.databasePath(), "SELECT id FROM users WHERE email = ?", {email});
    }

    // The books agree: no reservation left, one event per settled turn, the global row the sum of the users'.
    void checkBooks(int expectedEvents) const
    {
        // The expected number is the total of the whole database, not of one user, so callers pass
        // a running count. A failing QCOMPARE returns from this helper only: the test is marked as
        // failed, but its function goes on after the call.
        const QString path = backend.databasePath();
        QCOMPARE(single(path, "SELECT COUNT(*) FROM usage_reservations"), QStringLiteral("0"));
        QCOMPARE(single(path, "SELECT COUNT(*) FROM usage_events").toInt(), expectedEvents);
        // COALESCE turns the NULL that SUM gives for an empty table into 0, so the comparison also
        // holds before the first turn has been booked.
        QCOMPARE(single(path, "SELECT COALESCE(SUM(input_tokens + output_tokens), 0) FROM usage_global"),
            single(path, "SELECT COALESCE(SUM(input_tokens + output_tokens), 0) FROM usage_monthly"));
        // The monthly rows count their requests themselves; the sum has to match the events, so a
        // turn booked in one table and not the other shows here.
        QCOMPARE(single(path, "SELECT COALESCE(SUM(requests), 0) FROM usage_monthly").toInt(), expectedEvents);
    }

    // The tests address these columns by index: 1 is the role, 2 the content, 8 the estimated flag
    // and 9 the tool calls. A column added in the middle of the SELECT shifts them, and the 10 has
    // to follow the number of columns.
    QList<QStringList> messages(const QString &conversationId) const
    {
        return rows(backend.databasePath(),
            "SELECT seq, role, content, model, backend_model, provider, input_tokens, output_tokens, estimated, "
            "tool_calls_json FROM messages WHERE conversation_id = ? ORDER BY seq",
            10, {conversationId});
    }

    // Searches the backend's log from its start, not from the current test. Callers therefore
    // remember a count beforehand and skip that many, or look at the last records only.
    QList<QJsonObject> logRecords(const QString &message) const
    {
        QList<QJsonObject> found;
        for (const QJsonObject &line : backend.logLines())
            if (line.value("msg").toString() == message)
                found.append(line);
        return found;
    }
};

} // namespace

// One backend, one database and one gateway serve nearly all tests; a few build a system of their
// own. Qt Test runs the slots in the order of their declaration, and the books are checked against
// a count that grows from test to test, so a turn added or moved in one test has to be counted
// there or the checks after it fail. Per test the usual path is: sign in, script the gateway, send
// the turn, then compare the answer, the gateway's requests, the stored rows and the books.
class ChatTest : public QObject {
    Q_OBJECT

private:
    // Built in initTestCase(), so gateway() and the helpers below may not be used before that.
    std::unique_ptr<ChatSystem> m_system;
    // Turns settled on m_system so far, over all tests. A turn counts once its tokens are booked,
    // also when it broke off or was cancelled after reaching the gateway. Refused turns and those
    // that failed without any answer do not count.
    int m_events = 0;

    FakeGateway &gateway() { return m_system->gateway; }

    // Returns once the whole reply is in, so the frames can be examined only afterwards. Tests
    // that act while a stream is still running use postLater(). Without a token the Authorization
    // header is left out.
    TestReply stream(const ApiClient &client, const QJsonObject &body, int timeoutMs = 30000)
    {
        HeaderList headers;
        if (!client.token.isEmpty())
            headers.append({"Authorization", "Bearer " + client.token.toUtf8()});
        return httpRequest("POST", m_system->baseUrl() + "/chat/stream", compact(body), headers, timeoutMs);
    }

    // Posts a chat request that runs on while the test goes on; the caller owns the reply.
    QNetworkReply *postLater(QNetworkAccessManager &manager, const ApiClient &client, const QString &path,
        const QJsonObject &body) const
    {
        QNetworkRequest request(QUrl(m_system->baseUrl() + path));
        request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
        request.setRawHeader("Authorization", "Bearer " + client.token.toUtf8());
        // post() returns at once and the transfer moves on only while an event loop runs, which
        // the QTRY macros see to as they wait. The reply has to be deleted by the test.
        return manager.post(request, compact(body));
    }

private Q_SLOTS:
    // Qt Test calls this once before the other slots; if the check fails, none of the tests run.
    // The backend's output goes into the message, as it is the only hint at why the start failed.
    void initTestCase()
    {
        m_system = std::make_unique<ChatSystem>();
        QVERIFY2(m_system->backend.start(), qPrintable(m_system->backend.output()));
    }

    // Runs before every test function and every row of a data table, so requests, hang-ups and
    // finished answers can be counted from zero, and a reply left unused by one test does not
    // reach the next.
    void init() { gateway().clear(); }

    // A whole reply followed from the client's request to the rows. The gateway's names,
    // llama-3-8b and local-gpu, differ on purpose from the names shown to the client, so each
    // check below tells which of the two a place holds.
    void wholeTurn()
    {
        const ApiClient client = m_system->signIn("whole@zinth.test");
        gateway().push(GatewayReply::whole(QJsonObject {{"id", "gw-7"}, {"model", "llama-3-8b"},
            {"provider", "local-gpu"},
            {"choices",
                QJsonArray {QJsonObject {{"message", QJsonObject {{"content", "Merhaba!"}, {"reasoning", "düşündüm"}}},
                    {"finish_reason", "stop"}}}},
            {"usage", QJsonObject {{"prompt_tokens", 120}, {"completion_tokens", 80}}}}));

        // The blanks around the question have to be gone in the gateway's request, the title and
        // the stored row.
        const TestReply reply = client.post("/chat", chatBody("  Selam, nasılsın?  ", {}, "zinth-1-fast"));
        QCOMPARE(reply.status, 200);
        // The ids are new in every run. take() also removes them from the object, so what is left
        // can be compared as a whole and an unexpected extra member would fail.
        QJsonObject answer = reply.json();
        // Where the turn stored its question and reply; checked against the rows below.
        const QString answeredIn = answer.take("conversation_id").toString();
        const QString replyId = answer.take("message_id").toString();
        const QString questionId = answer.take("user_message_id").toString();
        // The client sees the profile's name and the public provider, not the gateway's.
        // tool_calls is present as an empty array although the gateway sent none.
        QCOMPARE(answer,
            (QJsonObject {{"id", "gw-7"}, {"model", "ZINTH-1 Fast"}, {"provider", "ZINTH Core AI"},
                {"content", "Merhaba!"}, {"reasoning", "düşündüm"}, {"tool_calls", QJsonArray()}, {"input_tokens", 120},
                {"output_tokens", 80}, {"estimated", false}, {"finish_reason", "stop"}}));

        // What the gateway was asked.
        QCOMPARE(gateway().requests().size(), 1);
        const FakeGateway::Request sent = gateway().requests().first();
        QCOMPARE(sent.method, QByteArray("POST"));
        QCOMPARE(sent.path, QStringLiteral("/v1/chat/completions"));
        // No key is configured for this system, so no header may be sent, not even an empty one.
        // apiKeyIsSent() checks the other case.
        QVERIFY(!sent.headers.contains("authorization"));
        QCOMPARE(sent.headers.value("content-type"), QByteArray("application/json"));
        QCOMPARE(sent.headers.value("accept"), QByteArray("application/json"));
        const QJsonObject body = sent.json();
        // keys() comes sorted, and comparing the full list shows that a whole turn carries no
        // stream_options.
        QCOMPARE(body.keys(), (QStringList {"max_tokens", "messages", "model", "stream", "temperature"}));
        // The chosen profile does not pick the gateway's model here: the request names
        // zinth-1-fast and still asks for "auto". The profile shows in the system prompt, checked
        // below.
        QCOMPARE(body.value("model").toString(), QStringLiteral("auto"));
        QCOMPARE(body.value("stream"), QJsonValue(false));
        // The full answer length, as this user has quota enough. personalOverride() covers the
        // case where less is left and the value shrinks.
        QCOMPARE(body.value("max_tokens").toInt(), 8192);
        QCOMPARE(body.value("temperature").toDouble(), 0.7);
        const QJsonArray messages = body.value("messages").toArray();
        // A new conversation has no history, so the system prompt and the question are all there
        // is.
        QCOMPARE(messages.size(), 2);
        QCOMPARE(messages.at(0).toObject(),
            (QJsonObject {{"role", "system"}, {"content", buildSystemPromptForProfile("zinth-1-fast")}}));
        QCOMPARE(messages.at(1).toObject(), (QJsonObject {{"role", "user"}, {"content", "Selam, nasılsın?"}}));

        // What was stored and booked.
        const QJsonArray conversations = client.get("/conversations").json().value("conversations").toArray();
        // The user is new, so the one conversation in the list is the one this turn opened.
        QCOMPARE(conversations.size(), 1);
        const QJsonObject conversation = conversations.first().toObject();
        QCOMPARE(conversation.value("title").toString(), QStringLiteral("Selam, nasılsın?"));
        // The conversation keeps "auto" although the turn asked for zinth-1-fast; the turn's own
        // profile is recorded on its messages instead, as the model column below shows.
        QCOMPARE(conversation.value("profileId").toString(), QStringLiteral("auto"));
        QCOMPARE(conversation.value("mode").toString(), QStringLiteral("chat"));
        const QString conversationId = conversation.value("id").toString();
        QCOMPARE(answeredIn, conversationId);
        const QString path = m_system->backend.databasePath();
        // The rows form a chain: the opening question has no parent and the reply points to its
        // question. Their ids have to be the ones the answer named.
        QCOMPARE(rows(path, "SELECT id, parent_id, status FROM messages WHERE conversation_id = ? ORDER BY seq", 3,
                     {conversationId}),
            (QList<QStringList> {{questionId, QString(), "complete"}, {replyId, questionId, "complete"}}));
        // The question's row has the profile's name but no gateway model, provider or tokens, and
        // no tool calls at all, where the reply stores an empty array "[]". Both token counts
        // belong to the reply's row.
        QCOMPARE(m_system->messages(conversationId),
            (QList<QStringList> {{"1", "user", "Selam, nasılsın?", "ZINTH-1 Fast", "", "", "0", "0", "0", ""},
                {"2", "assistant", "Merhaba!", "ZINTH-1 Fast", "llama-3-8b", "ZINTH Core AI", "120", "80", "0",
                    "[]"}}));
        // The usage event keeps the gateway's own provider, local-gpu, where the message row holds
        // the public one.
        QCOMPARE(rows(path,
                     "SELECT model, provider, input_tokens, output_tokens, status FROM usage_events "
                     "WHERE user_id = ?",
                     5, {m_system->userId("whole@zinth.test")}),
            (QList<QStringList> {{"llama-3-8b", "local-gpu", "120", "80", "ok"}}));
        // The count goes up before the call, so the check already includes this turn.
        m_system->checkBooks(++m_events);
    }

    // The second turn carries the stored history, every member of each message, and the new message last.
    void historyIsSent()
    {
        const ApiClient client = m_system->signIn("history@zinth.test");
        gateway().push(GatewayReply::whole(completion("Birinci yanıt", 10, 5)));
        QCOMPARE(client.post("/chat", chatBody("Birinci")).status, 200);
        // The only conversation of this user, so index 0 is the one the first turn opened.
        const QString id = client.get("/conversations").json().value("conversations")[0]["id"].toString();
        gateway().push(GatewayReply::whole(completion("İkinci yanıt", 10, 5)));
        QCOMPARE(client.post("/chat", chatBody("İkinci", id)).status, 200);
        // Counted before the checks that can end the test early, so a failure below does not upset
        // the books of the later tests.
        m_events += 2;

        const QJsonArray messages = gateway().requests().last().json().value("messages").toArray();
        // The system prompt, the stored question and answer, and the new question. The prompt is
        // put in front again for each request and is not part of the stored history, or seq would
        // not start at 1 for the first question.
        QCOMPARE(messages.size(), 4);
        QCOMPARE(messages.at(0)["role"].toString(), QStringLiteral("system"));
        // No profile was named, so the prompt is the one for an empty profile id.
        QCOMPARE(messages.at(0)["content"].toString(), buildSystemPromptForProfile(QString()));
        const QJsonObject first = messages.at(1).toObject();
        QCOMPARE(first.value("role").toString(), QStringLiteral("user"));
        QCOMPARE(first.value("content").toString(), QStringLiteral("Birinci"));
        QCOMPARE(first.value("seq").toInt(), 1);
        QCOMPARE(first.value("conversationId").toString(), id);
        QCOMPARE(first.value("model").toString(), QStringLiteral("ZINTH-1"));
        // Only their presence is checked: the id and the time differ from run to run.
        for (const char *key :
            {"id", "reasoning", "backendModel", "provider", "inputTokens", "outputTokens", "estimated", "createdAt"})
            QVERIFY2(first.contains(key), key);
        const QJsonObject second = messages.at(2).toObject();
        QCOMPARE(second.value("role").toString(), QStringLiteral("assistant"));
        QCOMPARE(second.value("content").toString(), QStringLiteral("Birinci yanıt"));
        // The name that the completion() helper gives as the gateway's model.
        QCOMPARE(second.value("backendModel").toString(), QStringLiteral("gw-model"));
        // The new question has just a role and a content, unlike the stored messages before it.
        // The exact comparison also shows that it is not sent twice, once from the history and
        // once as the new message.
        QCOMPARE(messages.at(3).toObject(), (QJsonObject {{"role", "user"}, {"content", "İkinci"}}));
        m_system->checkBooks(m_events);
    }

    // One stream with every kind of chunk: text with reasoning, tool calls, an empty delta with
    // the finish reason, and a last chunk with the usage and no choices. The client's frames, the
    // closing frame, the stored row and the books have to agree on the sum.
    void streamTurn()
    {
        const ApiClient client = m_system->signIn("stream@zinth.test");
        const QJsonArray tools {QJsonObject {{"id", "call-1"}, {"type", "function"}}};
        // The text comes as "Mer", "ha" and "ba", the reasoning as "önce ", nothing and "sonra",
        // and the tool calls only with the second chunk. The usage says itself that it is
        // estimated, and that flag has to travel through to the rows.
        gateway().push(GatewayReply::rawStream(
            {streamChunk("Mer", "önce "), streamChunk("ha", {}, tools), streamChunk("ba", "sonra"),
                compact({{"id", "gw-1"},
                    {"choices", QJsonArray {QJsonObject {{"delta", QJsonObject()}, {"finish_reason", "stop"}}}}}),
                compact({{"id", "gw-1"}, {"choices", QJsonArray()},
                    {"usage", QJsonObject {{"prompt_tokens", 31}, {"completion_tokens", 3}, {"estimated", true}}}}),
                "[DONE]"}));

        const TestReply reply = stream(client, chatBody("Akış", {}, "zinth-1-coder"));
        QCOMPARE(reply.status, 200);
        QCOMPARE(reply.headers.value("content-type"), QByteArray("text/event-stream"));
        QCOMPARE(reply.headers.value("cache-control"), QByteArray("no-cache"));
        QCOMPARE(reply.headers.value("access-control-allow-origin"), QByteArray("*"));
        const Frames frames = parseFrames(reply.body);
        QVERIFY2(frames.wellFormed, reply.body.constData());
        // Five deltas, one for each JSON chunk, even those without text, and the done frame.
        // "[DONE]" gives no frame of its own.
        QCOMPARE(frames.events.size(), 6);

        QString content;
        QString reasoning;
        // Joins the deltas as a client would, so the sums can be held against the done frame. The
        // conversation's id may not appear in a delta, and tool_calls may be there only in the
        // second frame, index 1; content and reasoning are there even when empty.
        for (int i = 0; i < 5; ++i) {
            const QJsonObject delta = frames.events.at(i);
            QCOMPARE(delta.value("type").toString(), QStringLiteral("delta"));
            QVERIFY(!delta.contains("conversation_id"));
            QVERIFY(delta.contains("content") && delta.contains("reasoning"));
            QCOMPARE(delta.contains("tool_calls"), i == 1);
            content += delta.value("content").toString();
            reasoning += delta.value("reasoning").toString();
        }
        QCOMPARE(frames.events.at(1).value("tool_calls").toArray(), tools);

        const QJsonObject done = frames.events.last();
        QCOMPARE(done.value("type").toString(), QStringLiteral("done"));
        // A client that ignored the deltas can take the whole answer from the done frame: it
        // repeats the joined text, here "Mer" + "ha" + "ba".
        QCOMPARE(done.value("content").toString(), content);
        QCOMPARE(content, QStringLiteral("Merhaba"));
        QCOMPARE(done.value("reasoning").toString(), reasoning);
        QCOMPARE(reasoning, QStringLiteral("önce sonra"));
        QCOMPARE(done.value("tool_calls").toArray(), tools);
        // From the usage chunk, which comes after the one with the finish reason; a turn closed at
        // the finish reason would miss these counts.
        QCOMPARE(done.value("input_tokens").toInt(), 31);
        QCOMPARE(done.value("output_tokens").toInt(), 3);
        QCOMPARE(done.value("estimated"), QJsonValue(true));
        QCOMPARE(done.value("finish_reason").toString(), QStringLiteral("stop"));
        QCOMPARE(done.value("model").toString(), QStringLiteral("ZINTH-1 Coder"));
        QCOMPARE(done.value("provider").toString(), QStringLiteral("ZINTH Core AI"));
        const QString conversationId = done.value("conversation_id").toString();
        // The length of a UUID written with its hyphens.
        QCOMPARE(conversationId.size(), 36);

        const FakeGateway::Request sent = gateway().requests().first();
        QCOMPARE(sent.headers.value("accept"), QByteArray("text/event-stream"));
        QCOMPARE(sent.json().value("stream"), QJsonValue(true));
        // Asks for the usage chunk. In the OpenAI format a stream reports no token counts unless
        // this is set.
        QCOMPARE(sent.json().value("stream_options").toObject(), (QJsonObject {{"include_usage", true}}));
        QCOMPARE(sent.json().value("messages")[0]["content"].toString(), buildSystemPromptForProfile("zinth-1-coder"));

        const QList<QStringList> stored = m_system->messages(conversationId);
        QCOMPARE(stored.size(), 2);
        // mid(1) drops the sequence number. The "1" before the tool calls is the estimated flag
        // passed on from the gateway's usage, and the tool calls are stored as compact JSON.
        QCOMPARE(stored.at(1).mid(1),
            (QStringList {"assistant", "Merhaba", "ZINTH-1 Coder", "gw-model", "ZINTH Core AI", "31", "3", "1",
                QString::fromUtf8(QJsonDocument(tools).toJson(QJsonDocument::Compact))}));
        // The same split as for a whole turn: the event holds gw-provider, the message the public
        // name.
        QCOMPARE(rows(m_system->backend.databasePath(),
                     "SELECT model, provider, input_tokens, output_tokens, estimated FROM usage_events "
                     "WHERE user_id = ?",
                     5, {m_system->userId("stream@zinth.test")}),
            (QList<QStringList> {{"gw-model", "gw-provider", "31", "3", "1"}}));
        m_system->checkBooks(++m_events);
    }

    // Failures of the gateway on the whole route: which are retried, what the client sees, what is left.
    void gatewayFailures_data()
    {
        // The replies are a list because each attempt takes the next one: a row that expects
        // retries has to script an answer for every attempt.
        QTest::addColumn<QList<GatewayReply>>("replies");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("attempts");

        // Four attempts are the first one and three retries. This is the one row that is retried;
        // the others are answers that a second try would not change.
        QTest::newRow("503 four times") << QList<GatewayReply>(4, GatewayReply::whole(503, "busy")) << "server_error"
                                        << "Model gateway failed" << 4;
        // The client gets the code "unauthorized" with status 500, not 401: it is the backend's
        // credentials that were refused, not the user's.
        QTest::newRow("401 once") << QList<GatewayReply> {GatewayReply::whole(401, "no key")} << "unauthorized"
                                  << "Model gateway refused the backend's credentials" << 1;
        // The error code inside the gateway's body picks the message. The code shown to the client
        // stays "http_error", as in the next row, so only the message tells the two apart.
        QTest::newRow("400 context too long")
            << QList<GatewayReply> {GatewayReply::whole(400, R"({"error":{"message":"oops, 9000 tokens",)"
                                                             R"("type":"invalid_request_error",)"
                                                             R"("code":"context_length_exceeded"}})")}
            << "http_error"
            << "The conversation is too long for the model" << 1;
        QTest::newRow("400 other") << QList<GatewayReply> {GatewayReply::whole(400, R"({"error":{"message":"oops"}})")}
                                   << "http_error"
                                   << "Model gateway refused the request as invalid" << 1;
        // A status of 200 does not make an answer: the error member in the body decides.
        QTest::newRow("error member once")
            << QList<GatewayReply> {GatewayReply::whole(200, R"({"error":{"message":"model overloaded"}})")}
            << "ambrel_error"
            << "Model gateway reported an error" << 1;
        // Also status 200, but the body is not JSON.
        QTest::newRow("garbage once") << QList<GatewayReply> {GatewayReply::whole(200, "<html>oops</html>")}
                                      << "invalid_response"
                                      << "Model gateway sent an invalid answer" << 1;
    }

    void gatewayFailures()
    {
        QFETCH(QList<GatewayReply>, replies);
        QFETCH(QString, code);
        QFETCH(QString, message);
        QFETCH(int, attempts);
        const QString email = QStringLiteral("fail-%1@zinth.test").arg(QTest::currentDataTag()).replace(' ', '-');
        const ApiClient client = m_system->signIn(email);
        for (const GatewayReply &reply : replies)
            gateway().push(reply);
        // The log holds the retries of earlier tests and rows as well, so their number is kept to
        // skip them below.
        const int retriesBefore = int(m_system->logRecords("Request failed, retrying").size());

        const TestReply reply = client.post("/chat", chatBody("Bir soru"));
        // The client sees 500 whatever status the gateway gave, 200 included; the code and the
        // message carry the difference.
        QCOMPARE(reply.status, 500);
        QCOMPARE(reply.errorCode(), code);
        QCOMPARE(reply.errorMessage(), message);
        QCOMPARE(gateway().requests().size(), attempts);
        // The gateway's own texts stay in the log; the details name only where the question was stored.
        const QJsonObject details = reply.json().value("error")["details"].toObject();
        QCOMPARE(details.keys(), (QStringList {"conversation_id", "user_message_id"}));
        // Each of these is part of a text some row's gateway sends, so one that leaked into the
        // answer would be found. The backend's own messages contain none of them.
        for (const char *own : {"busy", "no key", "overloaded", "oops"})
            QVERIFY2(!reply.body.contains(own), reply.body.constData());

        // The last retry record names the longest delay.
        if (attempts > 1)
            QVERIFY(m_system->backend.waitForOutput(QStringLiteral("\"delay_ms\":%1").arg(500 << (attempts - 2))));
        // Leaves only this row's records. For a row with one attempt the list has to be empty.
        const QList<QJsonObject> retries = m_system->logRecords("Request failed, retrying").mid(retriesBefore);
        QCOMPARE(int(retries.size()), attempts - 1);
        for (int i = 0; i < retries.size(); ++i) {
            QCOMPARE(retries.at(i).value("attempt").toInt(), i + 1);
            // The delay doubles with each retry: 500 << 0, 500 << 1 and 500 << 2 give 500, 1000
            // and 2000 ms for the four attempts.
            QCOMPARE(retries.at(i).value("delay_ms").toInt(), 500 << i);
            QCOMPARE(retries.at(i).value("error").toString(), code);
            QCOMPARE(retries.at(i).value("cat").toString(), QStringLiteral("ambrel"));
        }

        // The user's message stays, nothing is answered or booked, the reservation is gone.
        const QString conversationId = client.get("/conversations").json().value("conversations")[0]["id"].toString();
        const QList<QStringList> stored = m_system->messages(conversationId);
        // The question alone: a failed turn stores no assistant row, not even an empty one.
        QCOMPARE(stored.size(), 1);
        QCOMPARE(stored.first().value(1), QStringLiteral("user"));
        QCOMPARE(details.value("conversation_id").toString(), conversationId);
        QCOMPARE(details.value("user_message_id").toString(),
            single(m_system->backend.databasePath(), "SELECT id FROM messages WHERE conversation_id = ?",
                {conversationId}));
        // The count is passed unchanged, because a turn without an answer is not booked.
        m_system->checkBooks(m_events);
    }

    // Two kinds of bad chunk stand between good ones: text that is not JSON, and "[1]", which is
    // valid JSON but not an object. Both are logged and passed over, and the turn ends as usual.
    void streamSkipsUnparsableChunks()
    {
        const ApiClient client = m_system->signIn("skip@zinth.test");
        gateway().push(GatewayReply::rawStream({streamChunk("A"), "not json at all", "[1]", streamChunk("B"), "[DONE]"}));
        const TestReply reply = stream(client, chatBody("Atla"));
        const Frames frames = parseFrames(reply.body);
        QVERIFY(frames.wellFormed);
        // The deltas "A" and "B" and the done frame: a skipped chunk leaves no frame behind, not
        // even an empty one.
        QCOMPARE(frames.events.size(), 3);
        QCOMPARE(frames.events.last().value("content").toString(), QStringLiteral("AB"));
        QVERIFY(m_system->backend.waitForOutput("not json at all"));
        const QList<QJsonObject> skipped = m_system->logRecords("Failed to parse stream chunk");
        // Guards the access to the second last record just below. More than two may be there, as
        // the log covers the whole run, so the records are taken from the end.
        QVERIFY(skipped.size() >= 2);
        QCOMPARE(skipped.at(skipped.size() - 2).value("data").toString(), QStringLiteral("not json at all"));
        QCOMPARE(skipped.last().value("data").toString(), QStringLiteral("[1]"));
        QCOMPARE(skipped.last().value("error").toString(), QStringLiteral("invalid_response"));
        // The gateway sent no usage for this stream, yet the turn is settled and counts as one
        // event.
        m_system->checkBooks(++m_events);
    }

    // A stream that breaks off after its first deltas, or reports an error in an event (OpenAI's form, or
    // ambrel-local's when its upstream broke), is not tried again and never ends as an answer: the client
    // gets those deltas and the error frame, never "done" or a second answer; the part is stored after its
    // question and booked.
    void brokenStreamAfterDeltasIsNotRetried_data()
    {
        QTest::addColumn<GatewayReply>("broken");
        QTest::addColumn<QString>("message");
        // The rows share their first two deltas, so the test can expect the same text whichever
        // way the stream ends.
        const QList<QByteArray> deltas {streamChunk("Bir "), streamChunk("iki ")};
        QTest::newRow("connection breaks") << GatewayReply::rawStream(deltas, GatewayReply::End::Break)
                                           << "Model gateway could not be reached";
        // A further chunk and "[DONE]" follow the error. Neither may have an effect: the turn is
        // over with the error event, so "sonra" may not reach the client and no done frame may
        // come.
        QTest::newRow("OpenAI's error event")
            << GatewayReply::rawStream(deltas + QList<QByteArray> {R"({"error":{"message":"overloaded",)"
                                                                   R"("type":"server_error","code":null}})",
                                                    streamChunk("sonra"), "[DONE]"})
            << "Model gateway reported an error";
        // An error object with other members: it has a type of its own and no code member. The
        // client gets the same message as for the form above.
        QTest::newRow("ambrel-local's broken upstream")
            << GatewayReply::rawStream(deltas + QList<QByteArray> {R"({"error":{"message":"Upstream stream broke )"
                                                                   R"(off: reset","type":"upstream_error"}})"})
            << "Model gateway reported an error";
    }

    void brokenStreamAfterDeltasIsNotRetried()
    {
        QFETCH(GatewayReply, broken);
        QFETCH(QString, message);
        const ApiClient client
            = m_system->signIn(QStringLiteral("broken-%1@zinth.test").arg(QTest::currentDataTag()).replace(' ', '-').remove('\''));
        gateway().push(broken);
        // A good answer lies ready and must stay unused. A retry would fetch it, and then
        // "Yeniden" would show in the text and a second request in the gateway's count.
        gateway().push(GatewayReply::stream({"Yeniden"}, 7, 2));
        const TestReply reply = stream(client, chatBody("Kırık akış"));
        const Frames frames = parseFrames(reply.body);
        QVERIFY2(frames.wellFormed, reply.body.constData());
        QStringList types;
        QString text;
        for (const QJsonObject &event : frames.events) {
            types.append(event.value("type").toString());
            text += event.value("content").toString();
        }
        // The text already sent cannot be taken back, so a second attempt would append a new
        // answer to half of an old one. The error frame comes last and nothing follows it.
        QCOMPARE(types, (QStringList {"delta", "delta", "error"}));
        QCOMPARE(text, QStringLiteral("Bir iki "));
        QCOMPARE(frames.events.last().value("error").toString(), message);
        QCOMPARE(gateway().requests().size(), 1);

        const QString conversationId = client.get("/conversations").json().value("conversations")[0]["id"].toString();
        const QList<QStringList> stored = m_system->messages(conversationId);
        // Unlike a turn that failed before any text, this one keeps its part as an assistant row
        // after the question.
        QCOMPARE(stored.size(), 2);
        QCOMPARE(stored.at(0).value(1), QStringLiteral("user"));
        QCOMPARE(stored.at(1).value(1), QStringLiteral("assistant"));
        QCOMPARE(stored.at(1).value(2), QStringLiteral("Bir iki "));
        // No counts came from the gateway: the settlement is the estimate, marked as such.
        QCOMPARE(stored.at(1).value(8), QStringLiteral("1"));
        // The part was produced and is paid for, so the turn counts although the client saw an
        // error.
        m_system->checkBooks(++m_events);
    }

    // A stream that breaks before any delta is tried again, up to its retries, and then ends with one error
    // frame; nothing was answered, so nothing is booked.
    void failingStreamEndsWithErrorFrame()
    {
        const ApiClient client = m_system->signIn("stream-fail@zinth.test");
        // The fallback answers each request that finds no scripted reply, so every attempt breaks,
        // however many there are.
        gateway().setFallback(GatewayReply::rawStream({}, GatewayReply::End::Break));
        const TestReply reply = stream(client, chatBody("Hep kırık"));
        // Put back before the first check, since a failing check would leave the function and keep
        // the broken answer in place. Tests such as titles() script nothing and live on this
        // fallback.
        gateway().setFallback(GatewayReply::whole(completion("fallback", 1, 1)));
        // On the stream route the failure is told in a frame, and the HTTP status stays 200, where
        // /chat would answer 500.
        QCOMPARE(reply.status, 200);
        const Frames frames = parseFrames(reply.body);
        QVERIFY2(frames.wellFormed, reply.body.constData());
        QVERIFY2(frames.events.size() == 1, reply.body.constData());
        const QJsonObject error = frames.events.last();
        // The error names where the unanswered question was stored, so that it can be answered again.
        QCOMPARE(error.keys(), (QStringList {"conversation_id", "error", "type", "user_message_id"}));
        QCOMPARE(error.value("type").toString(), QStringLiteral("error"));
        QCOMPARE(error.value("error").toString(), QStringLiteral("Model gateway could not be reached"));
        // The first attempt and three retries, the same limit as on the whole route. Retrying is
        // possible because the client has not received any text yet.
        QCOMPARE(gateway().requests().size(), 4);
        QVERIFY(m_system->backend.waitForOutput("streamResult error:"));

        const QString conversationId = client.get("/conversations").json().value("conversations")[0]["id"].toString();
        // Only the question is stored, and its id has to be the one the error frame names.
        QCOMPARE(m_system->messages(conversationId).size(), 1);
        QCOMPARE(error.value("conversation_id").toString(), conversationId);
        QCOMPARE(error.value("user_message_id").toString(),
            single(m_system->backend.databasePath(), "SELECT id FROM messages WHERE conversation_id = ?",
                {conversationId}));
        // Without any delta there is nothing to settle, so the count stays as it was.
        m_system->checkBooks(m_events);
    }

    // A client that hangs up mid-stream stops the turn: the gateway's connection is closed at once, the part
    // produced so far is stored in its place after the question, its tokens are booked as estimates, and
    // nothing is left reserved. A turn sent meanwhile in the same conversation comes after both.
    void clientLeavesDuringStream()
    {
        const ApiClient client = m_system->signIn("leaver@zinth.test");
        // Only the first piece goes out; the rest waits for a release that never comes.
        gateway().push(GatewayReply::heldStream(
            {streamChunk("bir "), streamChunk("iki "), streamChunk("üç "), streamChunk("dört"), "[DONE]"}, 1));
        // For the second turn: replies are handed out in the order in which the requests come.
        gateway().push(GatewayReply::stream({"sonra"}, 4, 1));

        QNetworkAccessManager manager;
        QNetworkReply *leaving = postLater(manager, client, "/chat/stream", chatBody("Gidiyorum"));
        QByteArray received;
        // Network data arrives in pieces of any size, so it is gathered and the whole is searched,
        // not the single piece.
        QObject::connect(leaving, &QNetworkReply::readyRead, [&] { received += leaving->readAll(); });
        // Hang up once the first delta is in.
        QTRY_VERIFY_WITH_TIMEOUT(received.contains("\"delta\""), 20000);
        // The deltas do not name the conversation and the done frame will never come, so its id is
        // looked up by the question's text. This works mid-stream because the question is stored
        // before the first delta goes out.
        const QString conversationId = single(m_system->backend.databasePath(),
            "SELECT conversation_id FROM messages WHERE content = 'Gidiyorum'");
        QVERIFY(!conversationId.isEmpty());
        leaving->abort();
        delete leaving;
        // Counts the connections closed from the backend's side: the held stream would stay open
        // for good if the backend went on reading.
        QTRY_COMPARE_WITH_TIMEOUT(gateway().hangUps(), 1, 20000);

        // The same conversation goes on with a new turn.
        const TestReply next = stream(client, chatBody("Devam", conversationId));
        QCOMPARE(parseFrames(next.body).events.last().value("type").toString(), QStringLiteral("done"));

        // The cancelled turn is settled without anyone waiting for its answer, so the test has to
        // poll for the end instead of checking once.
        QTRY_COMPARE_WITH_TIMEOUT(single(m_system->backend.databasePath(),
                                      "SELECT COUNT(*) FROM usage_reservations"),
            QStringLiteral("0"), 20000);
        const QList<QStringList> stored = m_system->messages(conversationId);
        QStringList roles;
        for (const QStringList &row : stored)
            roles.append(row.value(1));
        // The part of the first answer has to stand before the second question, also when that
        // question was sent right after the hang-up.
        QCOMPARE(roles, (QStringList {"user", "assistant", "user", "assistant"}));
        // Just the piece that was let out. The other three were still held at the gateway.
        QCOMPARE(stored.at(1).value(2), QStringLiteral("bir "));
        QCOMPARE(stored.at(1).value(8), QStringLiteral("1"));
        QCOMPARE(stored.at(3).value(2), QStringLiteral("sonra"));
        // The cancelled turn and the one that followed it.
        m_events += 2;
        m_system->checkBooks(m_events);
        // Looks at the whole database, so it holds as long as no earlier test cancels a turn.
        // clientLeavesDuringWholeTurn(), which does, is declared after this one.
        QCOMPARE(single(m_system->backend.databasePath(),
                     "SELECT COUNT(*) FROM usage_events WHERE status = 'cancelled' AND estimated = 1"),
            QStringLiteral("1"));
    }

    // A whole-reply turn whose client leaves is stopped the same way: the gateway's request is closed, the
    // prompt is booked as an estimate, nothing stays reserved, and no empty answer is stored.
    void clientLeavesDuringWholeTurn()
    {
        const ApiClient client = m_system->signIn("whole-leaver@zinth.test");
        // This request is taken but never answered, so the turn can end only by the client's
        // leaving.
        gateway().push(GatewayReply::hang());
        QNetworkAccessManager manager;
        QNetworkReply *leaving = postLater(manager, client, "/chat", chatBody("Beklemeyeceğim"));
        // Waits until the gateway has the request. An abort before that could end the turn with
        // nothing to close at the gateway.
        QTRY_COMPARE_WITH_TIMEOUT(gateway().requests().size(), 1, 20000);
        leaving->abort();
        delete leaving;
        QTRY_COMPARE_WITH_TIMEOUT(gateway().hangUps(), 1, 20000);
        QTRY_COMPARE_WITH_TIMEOUT(
            single(m_system->backend.databasePath(), "SELECT COUNT(*) FROM usage_reservations"), QStringLiteral("0"),
            20000);
        const QString conversationId = single(m_system->backend.databasePath(),
            "SELECT conversation_id FROM messages WHERE content = 'Beklemeyeceğim'");
        // The question only: no text had come, so there is no part to keep.
        QCOMPARE(m_system->messages(conversationId).size(), 1);
        // The turn is booked nevertheless, as the prompt had already been sent to the gateway.
        m_system->checkBooks(++m_events);
    }

    // Two streams whose gateway answers end in the opposite order of their starts: each done frame follows
    // its own gateway end, neither waits for the other.
    void streamsEndInGatewayOrder()
    {
        const ApiClient first = m_system->signIn("first@zinth.test");
        const ApiClient second = m_system->signIn("second@zinth.test");
        // The long answer's end waits until the short one has been answered.
        gateway().push(GatewayReply::heldStream({streamChunk("uzun "), streamChunk("cevap"), "[DONE]"}, 1));
        gateway().push(GatewayReply::rawStream({streamChunk("kısa"), "[DONE]"}, GatewayReply::End::Finish, 10));

        QNetworkAccessManager manager;
        QStringList doneOrder;
        // Starts a stream and notes its name when its done frame arrives, so that doneOrder shows
        // which of the two finished first from the client's side.
        const auto start = [&](const ApiClient &client, const QString &name) {
            QNetworkReply *reply = postLater(manager, client, "/chat/stream", chatBody(name));
            // Shared with the lambda below, which keeps the buffer alive after start() has
            // returned.
            auto body = std::make_shared<QByteArray>();
            QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, body, name, &doneOrder] {
                *body += reply->readAll();
                // The buffer is searched whole on each arrival, so the done frame is found again
                // if more data follows; the second condition keeps the name from being added
                // twice.
                if (body->contains("\"type\":\"done\"") && !doneOrder.contains(name))
                    doneOrder.append(name);
            });
            return reply;
        };
        QNetworkReply *longer = start(first, QStringLiteral("long"));
        // The second stream may start only when the gateway has the first request. Otherwise the
        // two could swap their scripted replies, and the short question would get the held answer.
        QTRY_COMPARE_WITH_TIMEOUT(gateway().requests().size(), 1, 20000);
        QNetworkReply *shorter = start(second, QStringLiteral("short"));
        // The short stream has to finish while the long one is still held. If the backend served
        // one stream after the other, this would time out.
        QTRY_COMPARE_WITH_TIMEOUT(doneOrder.size(), 1, 30000);
        gateway().release();
        QTRY_COMPARE_WITH_TIMEOUT(doneOrder.size(), 2, 30000);
        // The gateway numbers its answers by request: 1 is the short one, 0 the long one, so this
        // shows the order of the ends at the gateway, and doneOrder the same order at the client.
        QCOMPARE(gateway().finished(), (QList<int> {1, 0}));
        QCOMPARE(doneOrder, (QStringList {"short", "long"}));
        delete longer;
        delete shorter;
        m_events += 2;
        m_system->checkBooks(m_events);
    }

    // While one turn waits for a slow gateway, other requests, another chat included, are served.
    void otherRequestsServedDuringWait()
    {
        const ApiClient slow = m_system->signIn("slow@zinth.test");
        const ApiClient quick = m_system->signIn("quick@zinth.test");
        // Scripted first, as it has to go to the slow user's request, which is sent first.
        gateway().push(GatewayReply::whole(200, compact(completion("yavaş", 1, 1)), 1500));
        gateway().push(GatewayReply::whole(completion("hızlı", 1, 1)));

        QNetworkAccessManager manager;
        QNetworkReply *pending = postLater(manager, slow, "/chat", chatBody("Yavaş soru"));
        // Makes sure the slow request has taken its reply before the quick one is sent, or the two
        // would get each other's answers.
        QTRY_COMPARE(gateway().requests().size(), 1);

        QCOMPARE(httpRequest("GET", m_system->backend.baseUrl() + "/health").status, 200);
        const TestReply fast = quick.post("/chat", chatBody("Hızlı soru"));
        QCOMPARE(fast.status, 200);
        QCOMPARE(fast.json().value("content").toString(), QStringLiteral("hızlı"));
        // The point of the test: both requests above were served while the first was still
        // waiting. If the slow answer were already in, the checks before this line would prove
        // nothing.
        QVERIFY(!pending->isFinished());

        // The slow turn also has to end properly, with its own answer and not the quick one's.
        QTRY_VERIFY_WITH_TIMEOUT(pending->isFinished(), 10000);
        QCOMPARE(pending->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
        QCOMPARE(
            QJsonDocument::fromJson(pending->readAll()).object().value("content").toString(), QStringLiteral("yavaş"));
        delete pending;
        m_events += 2;
        m_system->checkBooks(m_events);
    }

    // The edges of the naming rule: under 100 characters the first message gives the title, cut to
    // 80, and from 100 on it gives none. 0 stands for a title that stays "New Chat".
    void titles_data()
    {
        QTest::addColumn<int>("length");
        QTest::addColumn<int>("titleLength");
        QTest::newRow("20 characters") << 20 << 20;
        QTest::newRow("80 characters") << 80 << 80;
        QTest::newRow("85 characters cut to 80") << 85 << 80;
        QTest::newRow("99 characters cut to 80") << 99 << 80;
        QTest::newRow("100 characters keep New Chat") << 100 << 0;
    }

    void titles()
    {
        QFETCH(int, length);
        QFETCH(int, titleLength);
        const ApiClient client = m_system->signIn(QStringLiteral("title-%1@zinth.test").arg(length));
        QString text;
        // Runs through the alphabet again and again, so that a title cut at the wrong place
        // differs from the expected one; a text of one repeated letter would show only a wrong
        // length. The wide literal makes every step one character.
        for (int i = 0; text.size() < length; ++i)
            text += QChar(u'a' + i % 26);
        // Nothing is scripted in this test; the gateway's fallback answers.
        QCOMPARE(client.post("/chat", chatBody(text)).status, 200);
        ++m_events;
        const QJsonObject conversation = client.get("/conversations").json().value("conversations")[0].toObject();
        // With 85 characters the title is the first 80 of the text, without an ellipsis or other
        // mark.
        QCOMPARE(conversation.value("title").toString(), titleLength ? text.left(titleLength) : "New Chat");
        if (titleLength)
            return;
        // A later short message names the conversation that is still "New Chat".
        QCOMPARE(client.post("/chat", chatBody("Kısa ikinci mesaj", conversation.value("id").toString())).status, 200);
        // The rows that return above skip the check of the books but have counted their turn
        // already, so the total is right for the next test.
        ++m_events;
        QCOMPARE(client.get("/conversations").json().value("conversations")[0]["title"].toString(),
            QStringLiteral("Kısa ikinci mesaj"));
        m_system->checkBooks(m_events);
    }

    void badInput_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("withToken");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("message");

        // Both routes get the same rows with the same expectations: a bad request is refused
        // before the stream route begins its stream, so there too the error comes as JSON with a
        // status and not as a frame.
        for (const QString path : {QStringLiteral("/chat"), QStringLiteral("/chat/stream")}) {
            const QByteArray tag = path.toUtf8();
            QTest::newRow(tag + " empty content")
                << path << QByteArray(R"({"content":""})") << true << 400 << "invalid_request"
                << "Message content is required";
            // In the raw string the backslashes reach the server as JSON escapes; decoded, the
            // content is a blank, a line feed, a tab and a blank. It is not empty and still counts
            // as missing.
            QTest::newRow(tag + " blank content")
                << path << QByteArray(R"({"content":" \n\t "})") << true << 400 << "invalid_request"
                << "Message content is required";
            QTest::newRow(tag + " number content")
                << path << QByteArray(R"({"content":42})") << true << 400 << "invalid_request"
                << "content must be a string";
            // A number where an id belongs is refused, not read as "no conversation" (a new chat).
            QTest::newRow(tag + " number conversation id")
                << path << QByteArray(R"({"content":"Merhaba","conversation_id":123})") << true << 400
                << "invalid_request" << "conversation_id must be a string";
            QTest::newRow(tag + " profile as an object")
                << path << QByteArray(R"({"content":"Merhaba","profile_id":{"id":"zinth-1"}})") << true << 400
                << "invalid_request" << "profile_id must be a string";
            QTest::newRow(tag + " no body") << path << QByteArray() << true << 400 << "invalid_request"
                                            << "Empty request body";
            QTest::newRow(tag + " array body") << path << QByteArray("[1]") << true << 400 << "invalid_request"
                                               << "Request body must be a JSON object";
            // The body is valid here, so the missing token is the only reason to refuse.
            QTest::newRow(tag + " no token")
                << path << QByteArray(R"({"content":"x"})") << false << 401 << "unauthorized"
                << "Missing authorization token";
        }
    }

    void badInput()
    {
        QFETCH(QString, path);
        QFETCH(QByteArray, body);
        QFETCH(bool, withToken);
        // Signs in for the row without a token as well, because the list of conversations at the
        // end needs one. The rows share this user, who must never get a conversation.
        const ApiClient client = m_system->signIn("bad@zinth.test");
        HeaderList headers;
        if (withToken)
            headers.append({"Authorization", "Bearer " + client.token.toUtf8()});
        // Sends the bytes as they stand; several rows hold bodies that a QJsonObject could not
        // express.
        const TestReply reply = httpRequest("POST", m_system->baseUrl() + path, body, headers);
        // QTEST compares with the column of that name in the current row, which spares the fetch.
        QTEST(reply.status, "status");
        QCOMPARE(reply.headers.value("content-type"), QByteArray("application/json"));
        QTEST(reply.errorCode(), "code");
        QTEST(reply.errorMessage(), "message");
        // Refused before any work was done: the gateway was not asked, and no conversation was
        // opened that would then stay empty.
        QCOMPARE(gateway().requests().size(), 0);
        QCOMPARE(client.get("/conversations").json().value("conversations").toArray().size(), 0);
    }

    void wrongMethod()
    {
        const ApiClient client = m_system->signIn("method@zinth.test");
        QCOMPARE(client.send("GET", "/chat").status, 405);
        QCOMPARE(client.send("GET", "/chat/stream").errorCode(), QStringLiteral("method_not_allowed"));
        QCOMPARE(client.send("PUT", "/conversations").status, 405);
        // The conversation does not exist, yet the answer is 405 and not 404: the method is judged
        // before the id is looked up.
        QCOMPARE(client.send("PATCH", "/conversations/abc").status, 405);
        QCOMPARE(client.send("POST", "/quota").status, 405);
        // Methods the server has no name for, and known ones no route takes, are refused in the envelope.
        for (const QByteArray method : {QByteArrayLiteral("PROPFIND"), QByteArrayLiteral("TRACE")}) {
            const TestReply refused = client.send(method, "/conversations");
            QCOMPARE(refused.status, 405);
            QCOMPARE(refused.errorCode(), QStringLiteral("method_not_allowed"));
        }
        // HEAD is answered as GET, without the body.
        const TestReply quota = client.get("/quota");
        const TestReply head = client.send("HEAD", "/quota");
        QCOMPARE(head.status, 200);
        QVERIFY(head.body.isEmpty());
        // HEAD has to announce the length that GET would send although no body follows.
        QCOMPARE(head.headers.value("content-length"), quota.headers.value("content-length"));
        QCOMPARE(client.get("/quota").json().value("quota"), quota.json().value("quota"));
        // %2F is a slash inside the id. The answer is a plain not_found in the error envelope, not
        // the conversation_not_found that reading an unknown conversation gives.
        const TestReply escaped = client.get("/conversations/a%2Fb/messages");
        QCOMPARE(escaped.status, 404);
        QCOMPARE(escaped.errorCode(), QStringLiteral("not_found"));
    }

    // Someone else's or an unknown conversation: refused on both routes, nothing stored or reserved.
    void foreignConversation()
    {
        const ApiClient owner = m_system->signIn("owner@zinth.test");
        const ApiClient other = m_system->signIn("other@zinth.test");
        const TestReply created = owner.post("/conversations", {{"title", "Benim"}});
        QCOMPARE(created.status, 201);
        const QString id = created.json().value("conversation")["id"].toString();

        // The first id exists but belongs to someone else, the second belongs to no one. The
        // answers have to be the same, or a user could find out which ids exist.
        for (const QString &target : {id, QStringLiteral("00000000-0000-4000-8000-000000000000")}) {
            const TestReply whole = other.post("/chat", chatBody("İzinsiz", target));
            QCOMPARE(whole.status, 404);
            QCOMPARE(whole.errorCode(), QStringLiteral("not_found"));
            QCOMPARE(whole.errorMessage(), QStringLiteral("Conversation not found"));
            // Unlike the malformed requests in badInput(), this refusal reaches the stream's
            // client as a frame.
            const Frames frames = parseFrames(stream(other, chatBody("İzinsiz", target)).body);
            QVERIFY(frames.wellFormed);
            // The exact comparison shows that the frame names no stored question: the refusal came
            // before anything was stored.
            QCOMPARE(frames.events,
                (QList<QJsonObject> {QJsonObject {{"type", "error"}, {"error", "Conversation not found"}}}));
        }
        QCOMPARE(gateway().requests().size(), 0);
        QCOMPARE(m_system->messages(id).size(), 0);
        // The refused turn may not fall back to opening a new conversation for the sender.
        QCOMPARE(other.get("/conversations").json().value("conversations").toArray().size(), 0);
        m_system->checkBooks(m_events);
    }

    void conversationRoutes()
    {
        const ApiClient alice = m_system->signIn("alice@zinth.test");
        const ApiClient bob = m_system->signIn("bob@zinth.test");

        // An empty JSON object is a valid body and gives the defaults. A request with no body at
        // all is refused, as the send() further down shows.
        const TestReply blank = alice.post("/conversations", {});
        QCOMPARE(blank.status, 201);
        QCOMPARE(blank.json().value("conversation")["title"].toString(), QStringLiteral("New Chat"));
        // The default here is "zinth-1", where a conversation opened by a chat turn gets "auto",
        // as wholeTurn() shows.
        QCOMPARE(blank.json().value("conversation")["profileId"].toString(), QStringLiteral("zinth-1"));
        const TestReply named
            = alice.post("/conversations", {{"title", "Tatil planı"}, {"profile_id", "zinth-1-fast"}});
        QCOMPARE(named.status, 201);
        QCOMPARE(named.json().value("conversation")["profileId"].toString(), QStringLiteral("zinth-1-fast"));
        const QString id = named.json().value("conversation")["id"].toString();
        QCOMPARE(alice.send("POST", "/conversations").errorMessage(), QStringLiteral("Empty request body"));

        // The chat makes the named conversation the most recent one.
        gateway().push(GatewayReply::whole(completion("Deniz kenarı", 3, 2)));
        QCOMPARE(alice.post("/chat", chatBody("Nereye gidelim?", id)).status, 200);
        ++m_events;
        const QJsonArray list = alice.get("/conversations").json().value("conversations").toArray();
        // The chat used the conversation it was given and opened no third one.
        QCOMPARE(list.size(), 2);
        QCOMPARE(list.first()["title"].toString(), QStringLiteral("Tatil planı"));
        // A limit of letters reaches the service as 0, which it raises to 1.
        QCOMPARE(alice.get("/conversations?limit=abc").json().value("conversations").toArray().size(), 1);
        // One row per page and one row skipped: the second in the order of last use, which is the
        // conversation without a chat.
        QCOMPARE(alice.get("/conversations?limit=1&offset=1").json().value("conversations")[0]["title"].toString(),
            QStringLiteral("New Chat"));
        QCOMPARE(bob.get("/conversations").json().value("conversations").toArray().size(), 0);

        // The pages below are held against this full list of two messages.
        const QJsonArray messages = alice.get("/conversations/" + id).json().value("messages").toArray();
        QCOMPARE(messages.size(), 2);
        QCOMPARE(messages.at(0)["content"].toString(), QStringLiteral("Nereye gidelim?"));
        QCOMPARE(messages.at(1)["content"].toString(), QStringLiteral("Deniz kenarı"));
        // The offset skips the newest messages; the page stays in reading order.
        QCOMPARE(alice.get("/conversations/" + id + "?offset=1").json().value("messages").toArray(),
            QJsonArray {messages.at(0)});
        // An offset equal to the number of messages gives an empty page, not an error.
        QCOMPARE(alice.get("/conversations/" + id + "?offset=2").json().value("messages").toArray(), QJsonArray());
        // A limit of 1 keeps the newest message, the answer, because pages are counted from the
        // end of the conversation.
        QCOMPARE(alice.get("/conversations/" + id + "?limit=1").json().value("messages")[0]["content"].toString(),
            QStringLiteral("Deniz kenarı"));

        const TestReply foreignRead = bob.get("/conversations/" + id);
        QCOMPARE(foreignRead.status, 404);
        // Reading gives this code, whereas deleting and chatting give plain "not_found" with the
        // same status.
        QCOMPARE(foreignRead.errorCode(), QStringLiteral("conversation_not_found"));
        QCOMPARE(foreignRead.json().value("error")["details"].toObject(), QJsonObject());
        // Deleting someone else's conversation, or one that does not exist, is 404 and deletes nothing.
        const QJsonObject notFound {{"error",
            QJsonObject {{"code", "not_found"}, {"message", "Conversation not found"}, {"details", QJsonObject()}}}};
        // Reads the row itself, so the check does not depend on the routes under test: the
        // conversation has to be there still, with the same owner.
        const QString conversationRow = QStringLiteral("SELECT user_id FROM conversations WHERE id = ?");
        const QStringList owner = queryRows(m_system->backend.databasePath(), conversationRow, {id});
        QCOMPARE(owner.size(), 1);
        // Both requests are sent before the first check, as the list is built before the loop
        // runs. One is someone else's conversation, the other an id that does not exist, and the
        // bodies have to be equal to the last member.
        for (const TestReply &refused :
            {bob.send("DELETE", "/conversations/" + id), alice.send("DELETE", "/conversations/never-existed")}) {
            QCOMPARE(refused.status, 404);
            QCOMPARE(refused.json(), notFound);
        }
        QCOMPARE(queryRows(m_system->backend.databasePath(), conversationRow, {id}), owner);
        QCOMPARE(m_system->messages(id).size(), 2);
        QCOMPARE(alice.get("/conversations/" + id).status, 200);

        QCOMPARE(alice.send("DELETE", "/conversations/" + id).json(), (QJsonObject {{"success", true}}));
        QCOMPARE(alice.get("/conversations/" + id).errorCode(), QStringLiteral("conversation_not_found"));
        // The messages go together with their conversation; no orphaned rows stay behind.
        QCOMPARE(m_system->messages(id).size(), 0);
        QCOMPARE(queryRows(m_system->backend.databasePath(), conversationRow, {id}), QStringList());
        // Once gone, a second deletion finds nothing either.
        QCOMPARE(alice.send("DELETE", "/conversations/" + id).status, 404);
        QCOMPARE(alice.get("/conversations").json().value("conversations").toArray().size(), 1);

        const ApiClient anonymous(m_system->baseUrl());
        QCOMPARE(anonymous.get("/conversations").status, 401);
        QCOMPARE(anonymous.get("/quota").status, 401);
        // The conversation is already gone, and the answer is still 401: the token is checked
        // before the id.
        QCOMPARE(anonymous.send("DELETE", "/conversations/" + id).status, 401);
        // The books are unchanged although the conversation was deleted: its usage stays booked,
        // so deleting a chat gives no quota back.
        m_system->checkBooks(m_events);
    }

    void quotaRoute()
    {
        const ApiClient client = m_system->signIn("quota@zinth.test");
        gateway().push(GatewayReply::whole(completion("Tamam", 150, 50)));
        QCOMPARE(client.post("/chat", chatBody("Kota")).status, 200);
        ++m_events;
        const TestReply reply = client.get("/quota");
        QCOMPARE(reply.status, 200);
        const QJsonObject quota = reply.json();
        // 150 tokens in and 50 out: both directions count against the quota.
        QCOMPARE(quota.value("used").toInteger(), 200);
        QCOMPARE(quota.value("limit").toInteger(), 2500000);
        QCOMPARE(quota.value("remaining").toInteger(), 2500000 - 200);
        QCOMPARE(quota.value("status").toString(), QStringLiteral("ok"));
        // The quota's month is a UTC month, so the expected value is taken in UTC too and not in
        // local time.
        QCOMPARE(quota.value("period").toString(), QDateTime::currentDateTimeUtc().toString("yyyy-MM"));
        // Presence only: the global figures include the turns of all tests before this one.
        for (const char *key :
            {"reserved", "ratio", "resetAt", "resetDescription", "globalUsed", "globalLimit", "globalRemaining"})
            QVERIFY2(quota.contains(key), key);
        m_system->checkBooks(m_events);
    }

    // A personal allowance of 5 000 tokens replaces the configured one: a short turn runs with the answer
    // length that is left, and once under 256 tokens remain the next turn is refused and the quota says so.
    void personalOverride()
    {
        const ApiClient client = m_system->signIn("override@zinth.test");
        const QString userId = m_system->userId("override@zinth.test");
        {
            // The block closes this connection before the requests that follow, so it does not
            // stand in the way of the backend's own writes. The backend is running all the while
            // and has to pick up the changed row without a restart, as the next check shows.
            db::Database database;
            QVERIFY(database.open(m_system->backend.databasePath()).ok());
            Result<db::Statement> update = database.prepare("UPDATE users SET quota_override = 5000 WHERE id = ?");
            QVERIFY(update.ok());
            update->bind(1, userId);
            QVERIFY(update->exec().ok());
        }
        QCOMPARE(client.get("/quota").json().value("limit").toInteger(), 5000);
        QCOMPARE(client.get("/quota").json().value("status").toString(), QStringLiteral("ok"));

        // The figures lean on the length of the system prompt. Say the messages are estimated at
        // 420 tokens: 4580 are asked for, the reported 4600 are booked as 4580, 200 + 4580 = 4780
        // are used and 220 remain, which is under 256. The test needs an estimate from 400 to 455:
        // below that the report no longer exceeds what was asked, above it enough remains for
        // another turn.
        gateway().push(GatewayReply::whole(completion("Kısa", 200, 4600)));
        const TestReply answered = client.post("/chat", chatBody("Sınırlı"));
        QCOMPARE(answered.status, 200);
        ++m_events;
        QCOMPARE(gateway().requests().size(), 1);
        const QJsonObject sent = gateway().requests().first().json();
        const qint64 prompt = estimateTokensForMessages(sent.value("messages").toArray());
        // The estimate is made with the backend's own function over the messages really sent, so
        // the expected value follows when the prompt text changes.
        QCOMPARE(sent.value("max_tokens").toInteger(), 5000 - prompt);
        // A report past what was asked is booked as what was asked: the allowance is never passed.
        QCOMPARE(answered.json().value("output_tokens").toInteger(), 5000 - prompt);
        // Cutting the report to what was asked does not turn it into an estimate.
        QCOMPARE(answered.json().value("estimated").toBool(), false);

        const QJsonObject standing = client.get("/quota").json();
        // The prompt is booked with the 200 the gateway reported, not with the estimate that was
        // reserved, which is why the remainder is the estimate minus 200.
        QCOMPARE(standing.value("used").toInteger(), 200 + 5000 - prompt);
        QCOMPARE(standing.value("remaining").toInteger(), prompt - 200);
        QCOMPARE(standing.value("status").toString(), QStringLiteral("exhausted"));
        const TestReply refused = client.post("/chat", chatBody("Bir daha"));
        QCOMPARE(refused.status, 429);
        QCOMPARE(refused.errorCode(), QStringLiteral("quota_exhausted"));
        // Still the one request from before: the refusal came without asking the gateway.
        QCOMPARE(gateway().requests().size(), 1);
        // The refused turn left no conversation behind.
        QCOMPARE(client.get("/conversations").json().value("conversations").toArray().size(), 1);
        m_system->checkBooks(m_events);
    }

    // Refusals on both routes in a system of its own, because the monthly quota is a setting of
    // the process and would hit the other tests' users.
    void quotaRefusals()
    {
        // Less than the shortest answer: no turn can run.
        ChatSystem small({{"quota/monthly_user_tokens", 200}});
        QVERIFY2(small.backend.start(), qPrintable(small.backend.output()));
        const ApiClient client = small.signIn("poor@zinth.test");

        const TestReply whole = client.post("/chat", chatBody("Bir şey sor"));
        QCOMPARE(whole.status, 429);
        QCOMPARE(whole.errorCode(), QStringLiteral("quota_exhausted"));
        QCOMPARE(whole.errorMessage(), QStringLiteral("User monthly token quota exhausted"));
        QCOMPARE(whole.json().value("error")["details"].toObject(), QJsonObject());

        // On the stream route the same refusal comes with status 200 as the only frame of an event
        // stream; only the message is passed on, without the code. The bytes are compared
        // directly, so the order of the members and the closing blank line count as well.
        const TestReply streamed = httpRequest("POST", small.baseUrl() + "/chat/stream",
            compact(chatBody("Bir şey sor")), {{"Authorization", "Bearer " + client.token.toUtf8()}});
        QCOMPARE(streamed.status, 200);
        QCOMPARE(streamed.headers.value("content-type"), QByteArray("text/event-stream"));
        QCOMPARE(streamed.body,
            QByteArray(R"(data: {"error":"User monthly token quota exhausted","type":"error"})"
                       "\n\n"));
        QVERIFY(small.backend.waitForOutput("streamMessage reserveQuota error:"));

        QCOMPARE(small.gateway.requests().size(), 0);
        QCOMPARE(single(small.backend.databasePath(), "SELECT COUNT(*) FROM messages"), QStringLiteral("0"));
        // 0 and not m_events: this system has a database of its own.
        small.checkBooks(0);
    }

    // Both routes have to send the configured key, and each is tried once. The first turn is
    // answered by the gateway's fallback, the second by a scripted stream.
    void apiKeyIsSent()
    {
        ChatSystem keyed({{"ambrel/api_key", "gw-secret-key"}});
        QVERIFY2(keyed.backend.start(), qPrintable(keyed.backend.output()));
        const ApiClient client = keyed.signIn("key@zinth.test");
        QCOMPARE(client.post("/chat", chatBody("Anahtar")).status, 200);
        keyed.gateway.push(GatewayReply::stream({"ok"}));
        QCOMPARE(parseFrames(httpRequest("POST", keyed.baseUrl() + "/chat/stream", compact(chatBody("Akış")),
                                 {{"Authorization", "Bearer " + client.token.toUtf8()}})
                                 .body)
                     .events.last()
                     .value("type")
                     .toString(),
            QStringLiteral("done"));
        QCOMPARE(keyed.gateway.requests().size(), 2);
        // The key replaces nothing of the user's: the user's token goes to the backend only, and
        // the gateway sees just the configured key.
        for (const FakeGateway::Request &request : keyed.gateway.requests())
            QCOMPARE(request.headers.value("authorization"), QByteArray("Bearer gw-secret-key"));
        // The output holds the log of both turns, and the key may not appear anywhere in it.
        QVERIFY(!keyed.backend.output().contains("gw-secret-key"));
        keyed.checkBooks(2);
    }

    // The whole system as scripts/run starts it: the backend against ambrel-local.
    void againstAmbrelLocal()
    {
        // Started first, because its address goes into the backend's settings, and declared first,
        // so that it outlives the backend when the test ends.
        AmbrelLocalProcess local;
        QVERIFY2(local.start({"--chunk-delay-ms", "1"}), qPrintable(local.output()));
        BackendProcess backend;
        backend.setSetting("ambrel/base_url", local.baseUrl());
        QVERIFY2(backend.start(), qPrintable(backend.output()));
        ApiClient client(backend.baseUrl() + "/api/v1");
        client.token = client.post("/auth/dev", {{"email", "local@zinth.test"}}).json().value("token").toString();

        const TestReply reply = httpRequest("POST", backend.baseUrl() + "/api/v1/chat/stream",
            compact(chatBody("Merhaba yerel")), {{"Authorization", "Bearer " + client.token.toUtf8()}});
        const Frames frames = parseFrames(reply.body);
        QVERIFY2(frames.wellFormed, reply.body.constData());
        // The exact number of deltas depends on how the local gateway cuts its text, so only a
        // lower bound is checked.
        QVERIFY(frames.events.size() > 5);
        const QJsonObject done = frames.events.last();
        QCOMPARE(done.value("type").toString(), QStringLiteral("done"));
        // The local gateway ends its answer by quoting the last message it received, which proves
        // that the question came through whole, from the client to the gateway and back.
        QVERIFY(done.value("content").toString().endsWith("Son mesajınız: \"Merhaba yerel\""));
        QVERIFY(done.value("input_tokens").toInt() > 0);
        QCOMPARE(done.value("estimated"), QJsonValue(true));
        // This backend has a fresh database, so the query needs no filter. The turns here do not
        // touch m_events.
        QCOMPARE(rows(backend.databasePath(), "SELECT model, provider FROM usage_events", 2),
            (QList<QStringList> {{"ambrel-local-offline", "offline"}}));

        // Goes on in the streamed conversation over the other route. The history is sent along, so
        // the quoted text also shows that the new question stands last.
        const TestReply whole = client.post("/chat", chatBody("Bütün yanıt", done.value("conversation_id").toString()));
        QCOMPARE(whole.status, 200);
        QVERIFY(whole.json().value("content").toString().endsWith("Son mesajınız: \"Bütün yanıt\""));
    }
};

// A main function without a GUI: the test needs an event loop for its network traffic but no
// display.
QTEST_GUILESS_MAIN(ChatTest)
#include "tst_chat.moc"
