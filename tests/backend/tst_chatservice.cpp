// The chat service on a real SQLite file with a scripted gateway: the history window, the streamed turn's
// chunks, cancellation, and state that changes while a turn waits for the gateway.
#include "ScriptedHttpClient.h"
#include "StderrCapture.h"
#include "db/Database.h"
#include "db/Migrations.h"
#include "services/AuthService.h"
#include "services/ChatService.h"
#include "services/Profiles.h"

#include <QJsonDocument>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

using namespace zinth;
using namespace zinth::test;

namespace {

// Compact output holds no line breaks or padding, so the same helper serves whole response bodies
// and single stream events.
QByteArray compact(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Leaves `choices` empty, so the event carries token counts but no text. streamChunks relies on
// this to show that such an event still reaches the consumer, with an empty delta.
QByteArray usageChunk(qint64 prompt, qint64 completion)
{
    return compact({{"id", "c1"}, {"model", "gw-model"}, {"provider", "gw-provider"}, {"choices", QJsonArray()},
        {"usage", QJsonObject {{"prompt_tokens", prompt}, {"completion_tokens", completion}}}});
}

// Puts the calls into a delta that has neither text nor usage, which lets streamTotalsKeepLatest
// check that counts and tool calls are tracked independently of each other.
QByteArray toolChunk(const QJsonArray &tools)
{
    return compact({{"choices", QJsonArray {QJsonObject {{"delta", QJsonObject {{"tool_calls", tools}}}}}}});
}

// The reply to a turn that isn't streamed: the text sits under `message`, where the streamed
// events use `delta`. The counts are fixed at 4 and 2, so tests that care about particular numbers
// script usageChunk instead.
QByteArray wholeAnswer(const QString &content)
{
    return compact({{"id", "w1"}, {"model", "gw-model"}, {"provider", "gw-provider"},
        {"choices", QJsonArray {QJsonObject {{"message", QJsonObject {{"content", content}}}}}},
        {"usage", QJsonObject {{"prompt_tokens", 4}, {"completion_tokens", 2}}}});
}

// A database, a signed-in user and a chat service whose gateway answers from a script.
struct Fixture {
    // Members are destroyed in reverse order of declaration, so the services go first, then the
    // database, and the directory holding its file last. Keep this order when adding members;
    // otherwise the file could be removed while the database is still open.
    QTemporaryDir dir;
    db::Database database;
    AuthConfig authConfig;
    std::unique_ptr<AuthService> auth;
    // Not owned here: the client belongs to the gateway object inside `chat`, so this pointer is
    // valid only while `chat` lives. Tests queue replies in `scripts` before a turn and read the
    // requests back from `calls`.
    ScriptedHttpClient *gateway = nullptr;
    std::unique_ptr<ChatService> chat;
    QString token;
    User user;

    Fixture()
    {
        // A QVERIFY here would merely return from the constructor and let the test run on with a
        // half-built fixture, so a failed setup ends the whole process through qFatal.
        if (!database.open(dir.filePath("chat.db")).ok() || !migrateDatabase(database).ok())
            qFatal("cannot prepare the test database");
        authConfig.sessionSecret = QStringLiteral("test-secret-0123456789abcdefghijklmnopqrstuvwxyz");
        // Sign-in gets a scripted client of its own, as does the last argument of the chat service
        // below. `gateway->calls` therefore counts model requests alone, which the tests expecting
        // zero calls depend on.
        auth = std::make_unique<AuthService>(authConfig, database, std::make_unique<ScriptedHttpClient>());
        AmbrelConfig gatewayConfig;
        gatewayConfig.baseUrl = QStringLiteral("http://gateway.test");
        gatewayConfig.timeoutMs = 2000;
        gatewayConfig.streamTimeoutMs = 2000;
        // Retries are off so that one turn takes one script; a repeated request would eat the
        // reply queued for the next turn.
        gatewayConfig.maxRetries = 0;
        auto client = std::make_unique<ScriptedHttpClient>();
        // The raw pointer has to be taken before the move below, which leaves `client` null.
        gateway = client.get();
        chat = std::make_unique<ChatService>(ChatConfig(), authConfig, database,
            std::make_unique<AmbrelGateway>(gatewayConfig, std::move(client)), std::make_unique<ScriptedHttpClient>());
        const Result<SessionInfo> session = auth->devAuth("chat@zinth.test", "Chat", "");
        if (!session.ok())
            qFatal("cannot sign in");
        token = session->token;
        user = session->user;
    }

    // Returns the first column of the first row as text, so it serves for titles and joined
    // columns as well as counts. A query that fails to prepare or finds no row gives a null
    // string, which matches none of the non-empty values the tests expect.
    QString count(const QString &sql)
    {
        Result<db::Statement> statement = database.prepare(sql);
        return statement.ok() && statement->step() ? statement->text(0) : QString();
    }

    // Reads the most recent request only, so at least one call must have reached the gateway;
    // `last()` on an empty list is not allowed. A body that isn't a JSON object yields an empty
    // array.
    QJsonArray sentMessages() const
    {
        return QJsonDocument::fromJson(gateway->calls.last().body).object().value("messages").toArray();
    }
};

// The `seq` member goes beyond role and content on purpose: comparing whole objects later shows
// that entries pass through the window without losing members.
QJsonObject historyEntry(const QString &role, const QString &content)
{
    return {{"role", role}, {"content", content}, {"seq", 1}};
}

} // namespace

// Each test builds its own Fixture, and with it a fresh database, user and script queue, so the
// tests can run in any order. Absolute row counts are safe to assert for the same reason.
class ChatServiceTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void buildMessageHistory_data()
    {
        QTest::addColumn<QJsonArray>("history");
        QTest::addColumn<QString>("systemPrompt");
        QTest::addColumn<int>("budget");
        QTest::addColumn<int>("kept");

        const QJsonArray three {historyEntry("user", QString(30, 'a')), historyEntry("assistant", QString(30, 'b')),
            historyEntry("user", QString(30, 'c'))};
        QTest::newRow("no history") << QJsonArray() << "sistem" << 100 << 0;
        // Budgets 30 and 29 pin the exact edge at which the oldest of the three entries drops out.
        // A change in how tokens are estimated will show up in one of these two rows.
        QTest::newRow("all fit") << three << "sistem" << 30 << 3;
        QTest::newRow("budget for two") << three << "sistem" << 29 << 2;
        // A budget of 1 can't hold a 30-letter entry, yet the newest one stays. The empty prompt
        // also covers the case without a system message.
        QTest::newRow("newest always kept") << three << "" << 1 << 1;
    }

    void buildMessageHistory()
    {
        QFETCH(QJsonArray, history);
        QFETCH(QString, systemPrompt);
        QFETCH(int, budget);
        QFETCH(int, kept);
        Fixture f;
        const QJsonArray messages = f.chat->buildMessageHistory(history, systemPrompt, "yeni", budget);
        // An empty prompt adds no system message, so everything after it moves up by one. For
        // "budget for two" the size is 1 + 2 + 1 = 4, and the loop compares messages 1 and 2 with
        // history entries 1 and 2, leaving out entry 0.
        const int offset = systemPrompt.isEmpty() ? 0 : 1;
        QCOMPARE(int(messages.size()), offset + kept + 1);
        if (offset)
            QCOMPARE(messages.first().toObject(), (QJsonObject {{"role", "system"}, {"content", systemPrompt}}));
        // The newest entries, oldest first, with all their members.
        for (int i = 0; i < kept; ++i)
            QCOMPARE(messages.at(offset + i).toObject(), history.at(history.size() - kept + i).toObject());
        QCOMPARE(messages.last().toObject(), (QJsonObject {{"role", "user"}, {"content", "yeni"}}));
    }

    void resolveModelIsAuto()
    {
        Fixture f;
        // An empty profile, a product profile and an arbitrary name all resolve alike: the profile
        // doesn't influence the model that is requested.
        for (const QString &profile : {QString(), QStringLiteral("zinth-1-coder"), QStringLiteral("gpt")})
            QCOMPARE(f.chat->resolveModel(profile, f.user.id).value(), QStringLiteral("auto"));
    }

    // Sixty stored messages: the newest fifty go out, between the system prompt and the new message.
    void historyWindow_data()
    {
        QTest::addColumn<int>("stored");
        QTest::addColumn<int>("contentBytes");
        QTest::addColumn<int>("sentHistory");
        QTest::newRow("limit of fifty") << 60 << 10 << 50;
        // Here the size limits the window, not the count: of three messages of 150000 characters
        // two go out. The next row shows that a single message of 400000 is sent all the same.
        QTest::newRow("token budget") << 3 << 150000 << 2;
        QTest::newRow("one message over the budget") << 1 << 400000 << 1;
    }

    void historyWindow()
    {
        QFETCH(int, stored);
        QFETCH(int, contentBytes);
        QFETCH(int, sentHistory);
        Fixture f;
        // Messages are written straight through the repository, so filling the history needs no
        // gateway script and books no usage.
        ConversationRepository conversations(f.database);
        const Conversation conversation = conversations.create(f.user.id, "Uzun", "chat", "auto").value();
        for (int i = 0; i < stored; ++i) {
            Message message;
            message.conversationId = conversation.id;
            message.role = i % 2 ? "assistant" : "user";
            // Each message starts with its index and is padded to the wanted length. The text is
            // plain ASCII, so characters and bytes agree.
            message.content = QString::number(i).leftJustified(contentBytes, 'x');
            QVERIFY(conversations.addMessage(message).ok());
        }
        f.gateway->scripts.push_back(answer(200, wholeAnswer("tamam")));
        QVERIFY(QCoro::waitFor(f.chat->sendMessage(f.token, conversation.id, "Yeni soru", "")).ok());

        const QJsonArray sent = f.sentMessages();
        QCOMPARE(int(sent.size()), 1 + sentHistory + 1);
        // Sequence numbers start at 1, so with 60 stored and 50 sent the window runs from 60 - 50
        // + 1 = 11 at index 1 to 60 at index 50. Together with the size check, this also shows
        // that the new message goes out once, and not a second time as part of the history.
        QCOMPARE(sent.at(1)["seq"].toInt(), stored - sentHistory + 1);
        QCOMPARE(sent.at(sentHistory)["seq"].toInt(), stored);
        QCOMPARE(sent.last().toObject(), (QJsonObject {{"role", "user"}, {"content", "Yeni soru"}}));
    }

    void streamChunks()
    {
        Fixture f;
        f.gateway->scripts.push_back(stream({{chunk("A"), chunk("B"), usageChunk(10, 3)}, {"[DONE]"}}));
        QList<StreamChunk> chunks;
        const Result<void> result
            = QCoro::waitFor(f.chat->streamMessage(f.token, {}, "Selam", "zinth-1-reasoning", [&](const StreamChunk &piece) {
                  chunks.append(piece);
                  return true;
              }));
        QVERIFY(result.ok());
        // Three events with content or usage plus one closing chunk with `done` set; `[DONE]`
        // itself adds no further chunk.
        QCOMPARE(chunks.size(), 4);
        const QStringList deltas {"A", "B", ""};
        const QStringList totals {"A", "AB", "AB"};
        for (int i = 0; i < 3; ++i) {
            QVERIFY(!chunks.at(i).done);
            QCOMPARE(chunks.at(i).delta, deltas.at(i));
            QCOMPARE(chunks.at(i).content, totals.at(i));
            // The id of the new conversation is held back until the closing chunk, so a consumer
            // can't rely on it while text is still arriving.
            QVERIFY(chunks.at(i).conversationId.isEmpty());
        }
        // Counts become known only with the usage event, so the chunk for "B" still reports 0.
        QCOMPARE(chunks.at(1).inputTokens, 0);
        QCOMPARE(chunks.at(2).inputTokens, 10);
        QCOMPARE(chunks.at(2).outputTokens, 3);
        const StreamChunk last = chunks.last();
        QVERIFY(last.done);
        QCOMPARE(last.content, QStringLiteral("AB"));
        QVERIFY(last.delta.isEmpty());
        QCOMPARE(last.inputTokens, 10);
        QCOMPARE(last.outputTokens, 3);
        QCOMPARE(last.conversationId.size(), 36);
        for (const StreamChunk &piece : chunks) {
            // Consumers see the product's names on every chunk, while the tables queried below
            // keep the model and provider that the gateway reported.
            QCOMPARE(piece.model, QStringLiteral("ZINTH-1 Reasoning"));
            QCOMPARE(piece.provider, QStringLiteral("ZINTH Core AI"));
        }
        QCOMPARE(f.count("SELECT backend_model || '/' || content FROM messages WHERE role = 'assistant'"),
            QStringLiteral("gw-model/AB"));
        QCOMPARE(f.count("SELECT model || '/' || provider FROM usage_events"), QStringLiteral("gw-model/gw-provider"));
    }

    // Later tool calls replace earlier ones; a chunk without usage keeps the counts seen before.
    void streamTotalsKeepLatest()
    {
        Fixture f;
        const QJsonArray first {QJsonObject {{"id", "t1"}}};
        const QJsonArray second {QJsonObject {{"id", "t2"}}, QJsonObject {{"id", "t3"}}};
        // This script has no `[DONE]`, and the turn still succeeds because output arrived before
        // the stream ended.
        f.gateway->scripts.push_back(stream({{toolChunk(first), usageChunk(7, 1), toolChunk(second), chunk("x")}}));
        QList<StreamChunk> chunks;
        QVERIFY(QCoro::waitFor(f.chat->streamMessage(f.token, {}, "Araçlar", {}, [&](const StreamChunk &piece) {
            chunks.append(piece);
            return true;
        })).ok());
        QCOMPARE(chunks.first().toolCallsDelta, first);
        // The closing chunk holds t2 and t3 but not t1: a later list replaces the earlier one as a
        // whole and is not merged into it.
        QCOMPARE(chunks.last().toolCalls, second);
        // Index 3 is the text event "x": its own tool delta is empty, while the input count of 7
        // is carried over from the second event.
        QCOMPARE(chunks.at(3).toolCallsDelta, QJsonArray());
        QCOMPARE(chunks.at(3).inputTokens, 7);
        QCOMPARE(chunks.last().inputTokens, 7);
        QCOMPARE(f.count("SELECT tool_calls_json FROM messages WHERE role = 'assistant'"),
            QString::fromUtf8(QJsonDocument(second).toJson(QJsonDocument::Compact)));
    }

    // A stream that ends without a word and without a finish never completed: an error, not an empty answer;
    // the prompt is booked, nothing is stored.
    void streamWithoutChunks()
    {
        Fixture f;
        f.gateway->scripts.push_back(stream({}));
        QList<StreamChunk> chunks;
        const Result<void> streamed
            = QCoro::waitFor(f.chat->streamMessage(f.token, {}, "Sessiz", {}, [&](const StreamChunk &piece) {
                  chunks.append(piece);
                  return true;
              }));
        QVERIFY(!streamed.ok());
        QCOMPARE(streamed.error().code, QStringLiteral("gateway_timeout"));
        QCOMPARE(streamed.error().message, QStringLiteral("Model gateway did not finish in time"));
        // The callback isn't run even for a closing chunk, so a consumer must take the failure
        // from the returned result.
        QVERIFY(chunks.isEmpty());
        QCOMPARE(f.count("SELECT COUNT(*) FROM messages WHERE role = 'assistant'"), QStringLiteral("0"));
        QCOMPARE(f.count("SELECT COUNT(*) FROM usage_reservations"), QStringLiteral("0"));
        // No usage came from the gateway, so the booked event is marked as estimated.
        QCOMPARE(f.count("SELECT estimated FROM usage_events"), QStringLiteral("1"));
    }

    void consumerStops()
    {
        Fixture f;
        f.gateway->scripts.push_back(stream({{chunk("A")}, {chunk("B")}, {"[DONE]"}}));
        QList<StreamChunk> chunks;
        // Must be registered before the turn runs. It also acts as a check, since Qt Test fails
        // the test if the announced warning never appears.
        QTest::ignoreMessage(
            QtWarningMsg, QRegularExpression(QStringLiteral("^streamMessage gateway chatStream error: \"cancelled\"")));
        const Result<void> result = QCoro::waitFor(f.chat->streamMessage(f.token, {}, "Dur", {}, [&](const StreamChunk &piece) {
            chunks.append(piece);
            return false;
        }));
        QCOMPARE(result.error().code, QStringLiteral("cancelled"));
        QCOMPARE(result.error().message, QStringLiteral("Stream cancelled by callback"));
        QCOMPARE(chunks.size(), 1);
        // The user's message is stored before streaming starts and survives the stop; the partial
        // answer "A" is dropped. The reservation is released without a usage event, unlike the
        // silent stream above, which is booked.
        QCOMPARE(f.count("SELECT COUNT(*) FROM messages WHERE role = 'user'"), QStringLiteral("1"));
        QCOMPARE(f.count("SELECT COUNT(*) FROM messages WHERE role = 'assistant'"), QStringLiteral("0"));
        QCOMPARE(f.count("SELECT COUNT(*) FROM usage_reservations"), QStringLiteral("0"));
        QCOMPARE(f.count("SELECT COUNT(*) FROM usage_events"), QStringLiteral("0"));
    }

    // The conversation is deleted while the turn waits for the gateway: the turn is still answered and
    // booked, and the lost answer is reported in the log.
    void conversationDeletedDuringWait()
    {
        Fixture f;
        const Conversation conversation = f.chat->createConversation(f.token, "Silinecek", {}).value();
        Script script = answer(200, wholeAnswer("geç kaldım"), 20);
        // Runs when the request reaches the gateway, hence after the user message was stored and
        // before the answer is. A failing QVERIFY in here leaves only the lambda, but the test is
        // still marked as failed.
        script.onArrival = [&] { QVERIFY(f.chat->deleteConversation(f.token, conversation.id).ok()); };
        f.gateway->scripts.push_back(script);
        StderrCapture capture;
        const Result<ChatAnswer> reply = QCoro::waitFor(f.chat->sendMessage(f.token, conversation.id, "Merhaba", {}));
        capture.finish();
        QVERIFY(reply.ok());
        QCOMPARE(reply->content, QStringLiteral("geç kaldım"));
        const QList<QJsonObject> warnings = capture.events("Failed to save assistant message");
        QCOMPARE(warnings.size(), 1);
        QCOMPARE(warnings.first().value("cat").toString(), QStringLiteral("chat"));
        QVERIFY(!warnings.first().value("error").toString().isEmpty());
        // The user message went with its conversation, and the late answer could not be stored, so
        // no message is left while the usage event remains.
        QCOMPARE(f.count("SELECT COUNT(*) FROM messages"), QStringLiteral("0"));
        QCOMPARE(f.count("SELECT COUNT(*) FROM usage_events"), QStringLiteral("1"));
        QCOMPARE(f.count("SELECT COUNT(*) FROM usage_reservations"), QStringLiteral("0"));
    }

    // Another turn of the same user runs to its end inside this turn's wait; both are booked.
    void turnsInterleave()
    {
        Fixture f;
        Script slow = answer(200, wholeAnswer("ilk"), 100);
        slow.onArrival = [&] {
            // The second turn starts 10 ms into the first one's wait and needs a delay of only 5
            // against 100, so it finishes first. The nested waitFor keeps the event loop running,
            // which lets both turns make progress on one thread.
            QTimer::singleShot(10, [&] {
                // The one reservation is that of the first turn, still open because its answer
                // hasn't arrived.
                QCOMPARE(f.count("SELECT COUNT(*) FROM usage_reservations"), QStringLiteral("1"));
                QCOMPARE(QCoro::waitFor(f.chat->sendMessage(f.token, {}, "İkinci", {}))->content, QStringLiteral("ikinci"));
            });
        };
        // Scripts are used up in the order in which requests arrive, so the slow one must be
        // queued first.
        f.gateway->scripts.push_back(slow);
        f.gateway->scripts.push_back(answer(200, wholeAnswer("ikinci"), 5));
        QCOMPARE(QCoro::waitFor(f.chat->sendMessage(f.token, {}, "Birinci", {}))->content, QStringLiteral("ilk"));
        QCOMPARE(f.count("SELECT COUNT(*) FROM usage_events"), QStringLiteral("2"));
        QCOMPARE(f.count("SELECT COUNT(*) FROM usage_reservations"), QStringLiteral("0"));
        QCOMPARE(f.count("SELECT COUNT(*) FROM conversations"), QStringLiteral("2"));
    }

    void createConversationDefaults_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("profile");
        QTest::addColumn<QString>("storedTitle");
        QTest::addColumn<QString>("storedProfile");
        QTest::newRow("empty") << ""
                               << ""
                               << "New Chat"
                               << "zinth-1";
        QTest::newRow("blank title") << "   "
                                     << "zinth-1-fast"
                                     << "New Chat"
                                     << "zinth-1-fast";
        // A profile name that is given is stored as it stands, even an arbitrary one such as "x";
        // only an empty one falls back to the default.
        QTest::newRow("given") << "Plan"
                               << "x"
                               << "Plan"
                               << "x";
    }

    void createConversationDefaults()
    {
        QFETCH(QString, title);
        QFETCH(QString, profile);
        Fixture f;
        const Result<Conversation> created = f.chat->createConversation(f.token, title, profile);
        QVERIFY(created.ok());
        // QTEST looks up the expected value in the named data column itself, which is why the two
        // stored columns are not fetched above.
        QTEST(created->title, "storedTitle");
        QTEST(created->profileId, "storedProfile");
        QCOMPARE(created->mode, QStringLiteral("chat"));
    }

    // Every operation checks the session: an unknown token and a disabled account are refused alike.
    void sessionChecked_data()
    {
        QTest::addColumn<bool>("disable");
        QTest::newRow("unknown token") << false;
        QTest::newRow("disabled account") << true;
    }

    void sessionChecked()
    {
        QFETCH(bool, disable);
        Fixture f;
        QString token = QStringLiteral("nope.nope");
        if (disable) {
            // The token was issued while the account was active and the session itself is left
            // alone, so the refusal has to come from the user's current status.
            token = f.token;
            Result<db::Statement> update = f.database.prepare("UPDATE users SET status = 'disabled' WHERE id = ?");
            QVERIFY(update.ok());
            update->bind(1, f.user.id);
            QVERIFY(update->exec().ok());
        }
        // The expected error is taken from the auth service, so the test demands that chat passes
        // it on unchanged without fixing its wording. The check for a non-empty code keeps two
        // blank errors from counting as a match.
        const Error expected = f.auth->validateSession(token).error();
        QVERIFY(!expected.code.isEmpty());
        const auto same
            = [&](const Error &error) { return error.code == expected.code && error.message == expected.message; };
        QVERIFY(same(QCoro::waitFor(f.chat->sendMessage(token, {}, "x", {})).error()));
        QVERIFY(same(QCoro::waitFor(f.chat->streamMessage(token, {}, "x", {}, [](const StreamChunk &) { return true; })).error()));
        QVERIFY(same(f.chat->listConversations(token, 10, 0).error()));
        QVERIFY(same(f.chat->createConversation(token, {}, {}).error()));
        // "id" names no conversation, so getting the session error here shows that the session is
        // checked before the conversation is looked up.
        QVERIFY(same(f.chat->getMessages(token, "id", 10, 0).error()));
        QVERIFY(same(f.chat->deleteConversation(token, "id").error()));
        QVERIFY(same(f.chat->getQuotaSnapshot(token).error()));
        // The refused send, stream and create calls must leave no trace: no model request and no
        // conversation row.
        QCOMPARE(f.gateway->calls.size(), 0);
        QCOMPARE(f.count("SELECT COUNT(*) FROM conversations"), QStringLiteral("0"));
    }

    // A user message that cannot be stored ends the turn before the gateway and frees the reservation.
    void userMessageNotStored()
    {
        Fixture f;
        // The trigger makes SQLite abort each insert into `messages` and leaves the other tables
        // writable, so the turn gets as far as its reservation before it fails.
        QVERIFY(f.database.exec("CREATE TRIGGER refuse BEFORE INSERT ON messages BEGIN SELECT RAISE(ABORT, 'no'); END")
                    .ok());
        const Result<ChatAnswer> reply = QCoro::waitFor(f.chat->sendMessage(f.token, {}, "Merhaba", {}));
        QVERIFY(!reply.ok());
        QCOMPARE(f.gateway->calls.size(), 0);
        QCOMPARE(f.count("SELECT COUNT(*) FROM usage_reservations"), QStringLiteral("0"));
    }

    void titleCutKeepsSurrogatePairs()
    {
        Fixture f;
        f.gateway->scripts.push_back(answer(200, wholeAnswer("ok")));
        // 79 letters and an emoji: a plain cut at 80 would split the emoji's surrogate pair.
        const QString text = QString(79, 'a') + QString::fromUtf8("\xF0\x9F\x98\x80") + "bb";
        QVERIFY(QCoro::waitFor(f.chat->sendMessage(f.token, {}, text, {})).ok());
        // The emoji takes two UTF-16 units, at indexes 79 and 80, so only its first half would fit
        // within 80. The whole pair is dropped and 79 letters remain; the title is not stretched
        // to 81.
        QCOMPARE(f.count("SELECT title FROM conversations"), QString(79, 'a'));
    }
};

// The guiless main still creates a core application, whose event loop the timers and waitFor need,
// but it requires no display.
QTEST_GUILESS_MAIN(ChatServiceTest)
#include "tst_chatservice.moc"
