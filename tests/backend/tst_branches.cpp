// Conversations as trees, end to end against the real backend and a scripted gateway: edited questions and
// regenerated replies kept as versions, the branch that the listing, its pages and the model's history
// follow, switching branches, refused places, turns on two branches at once, and how a stopped or failed
// reply is kept.
#include "FakeGateway.h"
#include "RobustnessSupport.h"
#include "TestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QtTest>

using namespace zinth;
using namespace zinth::test;

// Runs one real backend process against one scripted gateway and checks each step from several
// sides: the HTTP answer, the request the gateway received, and the rows in the backend's
// database. A test scripts the gateway's reply first, then sends a turn, then compares the
// conversation through one-line outlines of its messages. The gateway's record is cleared before
// each test, but the database is kept for the whole run, so tests sign in as users of their own or
// compare counts from before and after. Turns that must overlap are held open by the gateway until
// the test releases them, and their order is fixed by waiting for the gateway's request count.
Q_DECLARE_METATYPE(zinth::test::GatewayReply)

namespace {

QByteArray compact(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// A chat request; `parent` undefined leaves "parent_id" out.
QJsonObject turnBody(const QString &content, const QString &conversationId = {},
    const QJsonValue &parent = QJsonValue::Undefined, bool regenerate = false)
{
    // Keys are added only when they carry something, so turnBody({}, id, question, true) gives
    // just conversation_id, parent_id and regenerate. A body with an empty "content" cannot be
    // made here.
    QJsonObject body;
    if (!content.isEmpty())
        body.insert("content", content);
    if (!conversationId.isEmpty())
        body.insert("conversation_id", conversationId);
    // Leaving the key out and naming no message are different requests. QString() converts to a
    // JSON string, not to Undefined, so the key is sent; the tests use that to ask for a new first
    // question, while a missing key continues the current branch.
    if (!parent.isUndefined())
        body.insert("parent_id", parent);
    if (regenerate)
        body.insert("regenerate", true);
    return body;
}

// Each listed message in short: its content, "version/versions" and status.
QStringList outline(const QJsonArray &messages)
{
    // The second of two versions reads "Soru 2b 2/2 complete". A field missing from the listing
    // turns into empty text or 0, so it shows up as a failed comparison. The arg() calls are
    // chained, so content holding a marker such as %2 would be filled in by the next call; the
    // contents used here have no percent signs.
    QStringList lines;
    for (const QJsonValue &message : messages)
        lines.append(QStringLiteral("%1 %2/%3 %4")
                .arg(message["content"].toString())
                .arg(message["version"].toInt())
                .arg(message["versions"].toInt())
                .arg(message["status"].toString()));
    return lines;
}

// The contents the gateway was sent in a request, the system prompt left out.
QStringList sentContents(const FakeGateway::Request &request)
{
    // User and assistant messages stay in the order they were sent, so the result shows both which
    // branch the history came from and whether a question was sent twice.
    QStringList contents;
    for (const QJsonValue &message : request.json().value("messages").toArray())
        if (message["role"].toString() != u"system")
            contents.append(message["content"].toString());
    return contents;
}

} // namespace

// Qt Test runs the slots in the order they are declared, and a slot whose name ends in _data
// supplies the rows for the one it is named after. Backend, database and fixture live as long as
// this object, so whatever one test stores is still there for the next.
class BranchesTest : public QObject {
    Q_OBJECT

private:
    // Declared before the backend, so it is destroyed after it: members go in reverse order, and
    // the gateway still exists while the backend is being torn down.
    FakeGateway m_gateway;
    BackendProcess m_backend;
    // Conversations of two users for the refusals: the owner's (question and reply), and two of the
    // requester's.
    struct Fixture {
        // Both clients are placeholders without an address or token until initTestCase() assigns
        // signed-in ones.
        ApiClient owner {QString()};
        ApiClient requester {QString()};
        QString ownerConversation, ownerQuestion;
        // The requester's question is a valid place to regenerate from; the reply is the message
        // of the wrong role for it.
        QString conversation, question, reply;
        // The requester may read this question, but it lies in another conversation, which
        // separates a wrong place from a wrong owner.
        QString otherConversation, otherQuestion;
    } m_fixture;

    QString baseUrl() const { return m_backend.baseUrl() + "/api/v1"; }

    ApiClient signIn(const QString &email) const
    {
        // The sign-in request goes out without a token, and the same client then carries the one
        // it received. If the answer holds no token the client stays anonymous, and the failure
        // appears in the calls that follow.
        ApiClient client(baseUrl());
        client.token = client.post("/auth/dev", {{"email", email}}).json().value("token").toString();
        return client;
    }

    // One whole turn that the gateway answers with `reply`; the answer object.
    QJsonObject chat(const ApiClient &client, const QJsonObject &body, const QString &reply)
    {
        // The reply is queued before the request, because the backend calls the gateway while the
        // post is still waiting for its answer.
        m_gateway.push(GatewayReply::whole(completion(reply, 5, 3)));
        const TestReply answer = client.post("/chat", body);
        // A failed turn is only logged here. The returned object then lacks the ids and content of
        // an answer, and the caller's own comparisons fail on that.
        if (answer.status != 200)
            qWarning() << "chat answered" << answer.status << answer.body;
        return answer.json();
    }

    QJsonArray listing(const ApiClient &client, const QString &conversationId, const QString &query = {}) const
    {
        // The query is appended as it stands, so it must bring its own question mark, as in
        // "?limit=2". An answer without messages, such as a refusal, reads as an empty array.
        return client.get("/conversations/" + conversationId + query).json().value("messages").toArray();
    }

    TestReply switchTo(const ApiClient &client, const QString &conversationId, const QString &messageId,
        const QString &query = {}) const
    {
        // The whole reply is returned, not just its messages, because the refusal tests need the
        // status and error while the others read the new branch's listing from it.
        return client.send("PUT", "/conversations/" + conversationId + "/branch" + query,
            compact({{"message_id", messageId}}), {{"Content-Type", "application/json"}});
    }

    qint64 count(const QString &sql, const QStringList &parameters = {}) const
    {
        // The database file is opened anew on each call, so a polling check sees what the backend
        // has written since the last try. The parameters fill the question marks in the SQL.
        DatabaseReader reader(m_backend.databasePath());
        return reader.number(sql, parameters);
    }

private Q_SLOTS:
    void initTestCase()
    {
        // The gateway's address is set before the start, so that the very first turn already goes
        // to the scripted gateway.
        m_backend.setSetting("ambrel/base_url", m_gateway.baseUrl());
        QVERIFY2(m_backend.start(), qPrintable(m_backend.output()));

        Fixture &f = m_fixture;
        f.owner = signIn("owner@zinth.test");
        f.requester = signIn("requester@zinth.test");
        QJsonObject answer = chat(f.owner, turnBody("Sahibin sorusu"), "Sahibin yanıtı");
        f.ownerConversation = answer.value("conversation_id").toString();
        f.ownerQuestion = answer.value("user_message_id").toString();
        answer = chat(f.requester, turnBody("Benim sorum"), "Benim yanıtım");
        f.conversation = answer.value("conversation_id").toString();
        f.question = answer.value("user_message_id").toString();
        f.reply = answer.value("message_id").toString();
        answer = chat(f.requester, turnBody("Öteki sorum"), "Öteki yanıtım");
        f.otherConversation = answer.value("conversation_id").toString();
        f.otherQuestion = answer.value("user_message_id").toString();
        // The refusal tests rest on these ids. With an empty one, a request meant to name a
        // foreign message would name no message at all and test something else.
        QVERIFY(!f.ownerQuestion.isEmpty() && !f.reply.isEmpty() && !f.otherQuestion.isEmpty());
    }

    // Runs before each test function and each data row, after initTestCase(). Request indexes and
    // counts therefore start at zero in each row: a refused turn can expect 0 requests although
    // the fixture has already run three turns.
    void init() { m_gateway.clear(); }

    // Editing a question and regenerating a reply add versions beside the originals; the listing, the
    // switcher's route and the model's history all follow the current branch.
    void editsAndRegeneratesAreVersions()
    {
        const ApiClient client = signIn("versions@zinth.test");
        QJsonObject answer = chat(client, turnBody("Soru 1"), "Yanıt 1");
        const QString id = answer.value("conversation_id").toString();
        const QString reply1 = answer.value("message_id").toString();
        // No parent is named, so the question is added below the last message of the current
        // branch, "Yanıt 1".
        answer = chat(client, turnBody("Soru 2", id), "Yanıt 2");
        const QString question2 = answer.value("user_message_id").toString();
        const QJsonArray linear = listing(client, id);
        QCOMPARE(outline(linear),
            (QStringList {"Soru 1 1/1 complete", "Yanıt 1 1/1 complete", "Soru 2 1/1 complete",
                "Yanıt 2 1/1 complete"}));
        // The first message has a null parent, and each later one names the message listed just
        // above it, which makes the listing a single path through the tree.
        QVERIFY(linear.at(0)["parent_id"].isNull());
        for (int i = 1; i < linear.size(); ++i)
            QCOMPARE(linear.at(i)["parent_id"].toString(), linear.at(i - 1)["id"].toString());
        // A place with one version names no siblings.
        for (const QJsonValue &message : linear)
            QVERIFY(!message.toObject().contains("sibling_ids"));

        // Edit the second question: a sibling of it, answered with the history above it only.
        answer = chat(client, turnBody("Soru 2b", id, reply1), "Yanıt 2b");
        const QString question2b = answer.value("user_message_id").toString();
        // Ids are collected in the order the replies are made, which is also their version order;
        // the sibling list is compared with it further down.
        QStringList replies2b {answer.value("message_id").toString()};
        // The parent is "Yanıt 1", so the history stops there: "Soru 2" and "Yanıt 2" lie on the
        // other branch and must not reach the model.
        QCOMPARE(sentContents(m_gateway.requests().last()), (QStringList {"Soru 1", "Yanıt 1", "Soru 2b"}));
        QCOMPARE(outline(listing(client, id)),
            (QStringList {"Soru 1 1/1 complete", "Yanıt 1 1/1 complete", "Soru 2b 2/2 complete",
                "Yanıt 2b 1/1 complete"}));

        // Regenerate its reply twice: no question is stored again, the model sees the same history.
        const qint64 questions = count("SELECT COUNT(*) FROM messages WHERE conversation_id = ? AND role = 'user'", {id});
        // With the reply already there, the two rounds bring the replies to "Soru 2b" to three, so
        // the last one is listed as 3/3.
        for (const QString &text : {QStringLiteral("Yanıt 2c"), QStringLiteral("Yanıt 2d")}) {
            answer = chat(client, turnBody({}, id, question2b, true), text);
            QCOMPARE(answer.value("content").toString(), text);
            // The answer names the question that was already stored, not a new one.
            QCOMPARE(answer.value("user_message_id").toString(), question2b);
            QCOMPARE(answer.value("conversation_id").toString(), id);
            QCOMPARE(sentContents(m_gateway.requests().last()), (QStringList {"Soru 1", "Yanıt 1", "Soru 2b"}));
            replies2b.append(answer.value("message_id").toString());
        }
        const QString reply2d = answer.value("message_id").toString();
        QCOMPARE(count("SELECT COUNT(*) FROM messages WHERE conversation_id = ? AND role = 'user'", {id}), questions);
        const QJsonArray regenerated = listing(client, id);
        QCOMPARE(outline(regenerated),
            (QStringList {"Soru 1 1/1 complete", "Yanıt 1 1/1 complete", "Soru 2b 2/2 complete",
                "Yanıt 2d 3/3 complete"}));
        // The newest reply becomes the current one, and it hangs below the question, not below the
        // reply it replaces.
        QCOMPARE(regenerated.last()["id"].toString(), reply2d);
        QCOMPARE(regenerated.last()["parent_id"].toString(), question2b);
        // Every version at a place is named in version order, also those this listing does not show.
        QCOMPARE(regenerated.last()["sibling_ids"].toVariant().toStringList(), replies2b);
        QCOMPARE(regenerated.at(2)["sibling_ids"].toVariant().toStringList(), (QStringList {question2, question2b}));

        // Back to the first version of the second question: the answer is the listing of that branch.
        const TestReply switched = switchTo(client, id, question2);
        QCOMPARE(switched.status, 200);
        // Version numbers belong to the place in the tree and not to the branch shown: the
        // original is now 1/2, because its edit still exists beside it. Its reply has no siblings
        // and stays 1/1.
        const QStringList firstBranch {
            "Soru 1 1/1 complete", "Yanıt 1 1/1 complete", "Soru 2 1/2 complete", "Yanıt 2 1/1 complete"};
        QCOMPARE(outline(switched.json().value("messages").toArray()), firstBranch);
        QCOMPARE(outline(listing(client, id)), firstBranch);
        // A turn now goes on from that branch.
        chat(client, turnBody("Soru 3", id), "Yanıt 3");
        // Neither "Soru 2b" nor its replies are in the history, so the switch changed what the
        // model sees and not only what the listing shows.
        QCOMPARE(sentContents(m_gateway.requests().last()),
            (QStringList {"Soru 1", "Yanıt 1", "Soru 2", "Yanıt 2", "Soru 3"}));

        // Switching to the edited question follows its newest reply down.
        QCOMPARE(outline(switchTo(client, id, question2b).json().value("messages").toArray()).last(),
            QStringLiteral("Yanıt 2d 3/3 complete"));

        // An edit of the very first question starts a new first message, with no history.
        chat(client, turnBody("Soru 1b", id, QString()), "Yanıt 1b");
        // A question at the top has nothing above it, so it is sent alone.
        QCOMPARE(sentContents(m_gateway.requests().last()), (QStringList {"Soru 1b"}));
        const QJsonArray restarted = listing(client, id);
        QCOMPARE(outline(restarted), (QStringList {"Soru 1b 2/2 complete", "Yanıt 1b 1/1 complete"}));
        QVERIFY(restarted.first()["parent_id"].isNull());
        // The count covers the whole table, not just this conversation, so a reservation left
        // behind by an earlier turn would show up here too.
        QCOMPARE(count("SELECT COUNT(*) FROM usage_reservations"), 0);
    }

    // Pages count along the current branch, newest first, each page in reading order.
    void pagesFollowTheBranch_data()
    {
        // The expected contents are those of the edited branch, S1, Y1, S2b, Y2b; S2, Y2, S3 and
        // Y3 must not appear in a page.
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("contents");
        QTest::newRow("whole branch") << "" << QStringList {"S1", "Y1", "S2b", "Y2b"};
        QTest::newRow("two newest") << "?limit=2" << QStringList {"S2b", "Y2b"};
        QTest::newRow("the page before") << "?limit=2&offset=2" << QStringList {"S1", "Y1"};
        // The offset counts back from the newest message: skipping Y2b and taking two gives S2b
        // and Y1, which are then listed in reading order as Y1, S2b.
        QTest::newRow("window in the middle") << "?limit=2&offset=1" << QStringList {"Y1", "S2b"};
        // The branch has four messages, so an offset of 4 skips them all and the page is empty
        // rather than an error.
        QTest::newRow("past the first") << "?limit=2&offset=4" << QStringList {};
    }

    void pagesFollowTheBranch()
    {
        QFETCH(QString, query);
        QFETCH(QStringList, contents);
        const ApiClient client = signIn(QStringLiteral("pages-%1@zinth.test").arg(QTest::currentDataTag()).replace(' ', '-'));
        QJsonObject answer = chat(client, turnBody("S1"), "Y1");
        const QString id = answer.value("conversation_id").toString();
        const QString reply1 = answer.value("message_id").toString();
        chat(client, turnBody("S2", id), "Y2");
        // This makes a branch of six messages. The edit that follows starts a shorter one below Y1
        // and becomes current, so the longer branch is there to be left out of the pages and
        // switched to at the end.
        const QString question3 = chat(client, turnBody("S3", id), "Y3").value("user_message_id").toString();
        chat(client, turnBody("S2b", id, reply1), "Y2b");

        QStringList read;
        for (const QJsonValue &message : listing(client, id, query))
            read.append(message["content"].toString());
        QCOMPARE(read, contents);

        // The branch route pages its answer the same way.
        const QJsonArray longer = switchTo(client, id, question3, "?limit=3").json().value("messages").toArray();
        QStringList page;
        for (const QJsonValue &message : longer)
            page.append(message["content"].toString());
        // The branch through S3 is S1, Y1, S2, Y2, S3, Y3, and a limit of 3 keeps its newest
        // three. S3 was named in the switch, yet the page runs on to the reply below it.
        QCOMPARE(page, (QStringList {"Y2", "S3", "Y3"}));
    }

    // Places that cannot be reached or do not fit are refused on both routes before anything is stored,
    // reserved or sent to the gateway.
    void refusedPlaces_data()
    {
        // The place is a key into the request bodies that refusedPlaces() builds, so a new row
        // needs an entry there as well.
        QTest::addColumn<QString>("place");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("message");

        QTest::newRow("another user's conversation") << "foreign conversation" << 404 << "not_found"
                                                     << "Conversation not found";
        QTest::newRow("another user's message") << "foreign message" << 404 << "not_found" << "Message not found";
        QTest::newRow("regenerate another user's message") << "regenerate foreign message" << 404 << "not_found"
                                                           << "Message not found";
        // Code and text are the same as for another user's message, so the answer does not reveal
        // whether an id exists in someone else's conversation.
        QTest::newRow("a missing message") << "missing message" << 404 << "not_found" << "Message not found";
        QTest::newRow("regenerate a missing message") << "regenerate missing message" << 404 << "not_found"
                                                      << "Message not found";
        QTest::newRow("a message of another conversation") << "other conversation" << 404 << "not_found"
                                                           << "Message not found";
        // This message is found and belongs to the requester, so the refusal is a 400 about its
        // role and not a 404.
        QTest::newRow("regenerate an assistant reply") << "regenerate reply" << 400 << "invalid_request"
                                                       << "Only a user message can be answered again";
        // The parent is a valid question here, so the content is the only thing wrong with the
        // request.
        QTest::newRow("regenerate with content") << "regenerate with content" << 400 << "invalid_request"
                                                 << "A regenerated reply takes no content";
        QTest::newRow("regenerate without a parent") << "regenerate without parent" << 400 << "invalid_request"
                                                     << "parent_id must name the user message to answer again";
        QTest::newRow("a parent without its conversation") << "no conversation" << 400 << "invalid_request"
                                                           << "parent_id needs the conversation_id it belongs to";
        QTest::newRow("a parent that is not text") << "number parent" << 400 << "invalid_request"
                                                   << "parent_id must be a string";
        QTest::newRow("regenerate that is not true or false") << "text regenerate" << 400 << "invalid_request"
                                                              << "regenerate must be true or false";
    }

    void refusedPlaces()
    {
        QFETCH(QString, place);
        QFETCH(int, status);
        const Fixture &f = m_fixture;
        // It has the form of a UUID, so the request is refused because no such message is stored
        // and not because of its shape.
        const QString missing = QStringLiteral("00000000-0000-4000-8000-000000000000");
        // Most bodies come from turnBody(). The one with the text "yes" is written out, because
        // turnBody() takes regenerate as a bool and could not send it.
        const QMap<QString, QJsonObject> bodies {
            {"foreign conversation", turnBody("Soru", f.ownerConversation, f.ownerQuestion)},
            {"foreign message", turnBody("Soru", f.conversation, f.ownerQuestion)},
            {"regenerate foreign message", turnBody({}, f.conversation, f.ownerQuestion, true)},
            {"missing message", turnBody("Soru", f.conversation, missing)},
            {"regenerate missing message", turnBody({}, f.conversation, missing, true)},
            {"other conversation", turnBody("Soru", f.conversation, f.otherQuestion)},
            {"regenerate reply", turnBody({}, f.conversation, f.reply, true)},
            {"regenerate with content", turnBody("Soru", f.conversation, f.question, true)},
            {"regenerate without parent", turnBody({}, f.conversation, QJsonValue::Undefined, true)},
            {"no conversation", turnBody("Soru", {}, f.question)},
            {"number parent", turnBody("Soru", f.conversation, 7)},
            {"text regenerate", QJsonObject {{"conversation_id", f.conversation}, {"parent_id", f.question},
                                    {"regenerate", "yes"}}},
        };
        // Looking up an unknown key would give an empty body, which tests a different request;
        // this stops a mistyped place with a plain failure.
        QVERIFY(bodies.contains(place));
        // The database already holds the fixture and other tests' conversations, so the counts are
        // compared with those from before the requests and not with fixed numbers.
        const qint64 messagesBefore = count("SELECT COUNT(*) FROM messages");
        const qint64 conversationsBefore = count("SELECT COUNT(*) FROM conversations");

        // Both routes get the same body and must give the same refusal.
        for (const QString path : {QStringLiteral("/chat"), QStringLiteral("/chat/stream")}) {
            const TestReply reply = httpRequest("POST", baseUrl() + path, compact(bodies.value(place)),
                {{"Authorization", "Bearer " + f.requester.token.toUtf8()}});
            QCOMPARE(reply.status, status);
            // A refusal on the streaming route also comes as an ordinary JSON answer with its
            // status, not as an event in a stream that has already begun with 200.
            QCOMPARE(reply.headers.value("content-type"), QByteArray("application/json"));
            QTEST(reply.errorCode(), "code");
            QTEST(reply.errorMessage(), "message");
        }
        QCOMPARE(m_gateway.requests().size(), 0);
        QCOMPARE(count("SELECT COUNT(*) FROM messages"), messagesBefore);
        QCOMPARE(count("SELECT COUNT(*) FROM conversations"), conversationsBefore);
        QCOMPARE(count("SELECT COUNT(*) FROM usage_reservations"), 0);
    }

    void refusedBranchSwitches()
    {
        const Fixture &f = m_fixture;
        // Kept to show at the end that none of the refused switches moved the current branch.
        const QStringList before = outline(listing(f.requester, f.conversation));
        // Conversation and message match each other here; only the user is wrong.
        QCOMPARE(switchTo(f.requester, f.ownerConversation, f.ownerQuestion).status, 404);
        const TestReply foreign = switchTo(f.requester, f.conversation, f.ownerQuestion);
        QCOMPARE(foreign.status, 404);
        QCOMPARE(foreign.errorMessage(), QStringLiteral("Message not found"));
        QCOMPARE(switchTo(f.requester, f.conversation, f.otherQuestion).errorCode(), QStringLiteral("not_found"));
        // An object without message_id is a malformed request, so it gets 400 where an id that
        // cannot be reached gets 404.
        const TestReply empty = f.requester.send("PUT", "/conversations/" + f.conversation + "/branch",
            compact({}), {{"Content-Type", "application/json"}});
        QCOMPARE(empty.status, 400);
        QCOMPARE(empty.errorCode(), QStringLiteral("invalid_request"));
        // The path exists but does not take GET, hence 405 and not 404.
        QCOMPARE(f.requester.send("GET", "/conversations/" + f.conversation + "/branch").status, 405);
        // This client has no token. The conversation and message are real, so only the missing
        // sign-in can cause the 401.
        QCOMPARE(ApiClient(baseUrl()).send("PUT", "/conversations/" + f.conversation + "/branch",
                     compact({{"message_id", f.question}}), {{"Content-Type", "application/json"}})
                     .status,
            401);
        QCOMPARE(outline(listing(f.requester, f.conversation)), before);
        QCOMPARE(outline(listing(f.owner, f.ownerConversation)).size(), 2);
    }

    // A failed turn leaves its question stored and says where; answering that question again stores one
    // reply to it and no second copy of the question.
    void retryAnswersTheStoredQuestion()
    {
        const ApiClient client = signIn("retry@zinth.test");
        // The gateway refuses before sending any text, so there is no part of a reply to keep.
        m_gateway.push(GatewayReply::whole(401, "no"));
        StreamTurn failed(m_backend.port(), client.token, turnBody("Tekrar denenecek"));
        // The turn advances while the event loop runs, and the macro keeps it running until the
        // turn ends or the time is up.
        QTRY_VERIFY_WITH_TIMEOUT(failed.finished(), 30000);
        QCOMPARE(failed.outcome(), QStringLiteral("error"));
        const QJsonObject error = failed.events().last();
        const QString id = error.value("conversation_id").toString();
        const QString question = error.value("user_message_id").toString();
        // With no reply stored there is no message to name; the question's id is what the retry
        // needs.
        QVERIFY(!error.contains("message_id"));
        // The status belongs to the single message: the question was stored whole, so it is
        // complete although its turn failed.
        QCOMPARE(outline(listing(client, id)), (QStringList {"Tekrar denenecek 1/1 complete"}));

        m_gateway.push(GatewayReply::stream({"Bu kez ", "oldu"}, 4, 2));
        StreamTurn retried(m_backend.port(), client.token, turnBody({}, id, question, true));
        QTRY_VERIFY_WITH_TIMEOUT(retried.finished(), 30000);
        QCOMPARE(retried.outcome(), QStringLiteral("done"));
        const QJsonObject done = retried.events().last();
        QCOMPARE(done.value("conversation_id").toString(), id);
        QCOMPARE(done.value("user_message_id").toString(), question);
        QCOMPARE(sentContents(m_gateway.requests().last()), (QStringList {"Tekrar denenecek"}));
        const QJsonArray messages = listing(client, id);
        // The new reply is 1/1 and not 2/2, so the failed attempt did not take up a version
        // number.
        QCOMPARE(outline(messages), (QStringList {"Tekrar denenecek 1/1 complete", "Bu kez oldu 1/1 complete"}));
        QCOMPARE(messages.last()["id"].toString(), done.value("message_id").toString());
        QCOMPARE(count("SELECT COUNT(*) FROM usage_reservations"), 0);
    }

    // How a streamed reply ended is stored with it and read back with the conversation.
    void replyStatusIsKept_data()
    {
        // The last column is a line as outline() prints it, and an empty outcome stands for a
        // client that left before a closing event.
        QTest::addColumn<GatewayReply>("reply");
        QTest::addColumn<bool>("hangUp");
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<QString>("stored");

        QTest::newRow("answered") << GatewayReply::stream({"bir ", "iki"}, 3, 2) << false << "done"
                                  << "bir iki 1/1 complete";
        // The gateway holds the stream after its first chunk, so "bir " is all the text there is
        // when the client leaves. Its trailing space is kept, and the outline adds its own, hence
        // the two spaces before 1/1.
        QTest::newRow("stopped by its client")
            << GatewayReply::heldStream({streamChunk("bir "), streamChunk("iki"), "[DONE]"}, 1) << true << ""
            << "bir  1/1 stopped";
        // The connection breaks after one delta. The client gets an error, but the text that
        // arrived is stored and marked, unlike a turn that failed before any text.
        QTest::newRow("broken after a delta")
            << GatewayReply::rawStream({streamChunk("bir ")}, GatewayReply::End::Break) << false << "error"
            << "bir  1/1 error";
    }

    void replyStatusIsKept()
    {
        QFETCH(GatewayReply, reply);
        QFETCH(bool, hangUp);
        QFETCH(QString, outcome);
        QFETCH(QString, stored);
        const ApiClient client = signIn(QStringLiteral("status-%1@zinth.test").arg(QTest::currentDataTag()).replace(' ', '-'));
        m_gateway.push(reply);
        StreamTurn turn(m_backend.port(), client.token, turnBody("Nasıl bitti?"), hangUp);
        QTRY_VERIFY_WITH_TIMEOUT(turn.finished(), 30000);
        QCOMPARE(turn.outcome(), outcome);
        // The backend must have dropped its gateway call before the held chunks are released.
        // Otherwise "iki" could still arrive and the reply would no longer end as stopped.
        if (hangUp)
            QTRY_COMPARE_WITH_TIMEOUT(m_gateway.hangUps(), 1, 20000);
        m_gateway.release();
        // When the client has hung up, its turn counts as finished before the backend is done with
        // it. The reservation disappearing shows that the backend has settled the turn.
        QTRY_COMPARE_WITH_TIMEOUT(count("SELECT COUNT(*) FROM usage_reservations"), 0, 20000);

        // A client that hung up got no closing event with ids, so the conversation is looked up.
        // The user is new in each row and has just this one.
        const QString id = client.get("/conversations").json().value("conversations")[0]["id"].toString();
        QTRY_COMPARE_WITH_TIMEOUT(outline(listing(client, id)), (QStringList {"Nasıl bitti? 1/1 complete", stored}), 20000);
    }

    // Two turns running at once on two branches of one conversation: a regenerated reply and an edited first
    // question. Each is answered from its own history and stored in its own place; the one started last is
    // the current branch.
    void twoBranchesAtOnce()
    {
        const ApiClient client = signIn("parallel@zinth.test");
        const QJsonObject first = chat(client, turnBody("Soru 1"), "Yanıt 1");
        const QString id = first.value("conversation_id").toString();
        const QString question = first.value("user_message_id").toString();

        // Queued replies are handed out in the order requests arrive: the first goes to the
        // regenerated turn, the second to the edited one. Each is held after one chunk so that
        // both turns are open together.
        m_gateway.push(GatewayReply::heldStream({streamChunk("Yeni "), streamChunk("yanıt"), "[DONE]"}, 1));
        m_gateway.push(GatewayReply::heldStream({streamChunk("Düzeltilmiş "), streamChunk("yanıt"), "[DONE]"}, 1));
        StreamTurn regenerated(m_backend.port(), client.token, turnBody({}, id, question, true));
        // The opening chat was request one, so a count of two means the regenerated turn has
        // reached the gateway. Starting the edit only then fixes which turn gets which reply and
        // which one started last.
        QTRY_COMPARE_WITH_TIMEOUT(m_gateway.requests().size(), 2, 20000);
        StreamTurn edited(m_backend.port(), client.token, turnBody("Soru 1b", id, QString()));
        QTRY_COMPARE_WITH_TIMEOUT(m_gateway.requests().size(), 3, 20000);
        // Confirms that the two turns really overlap; without this the test could pass with one
        // simply following the other.
        QVERIFY(!regenerated.finished() && !edited.finished());
        m_gateway.release();
        QTRY_VERIFY_WITH_TIMEOUT(regenerated.finished() && edited.finished(), 30000);
        QCOMPARE(regenerated.outcome(), QStringLiteral("done"));
        QCOMPARE(edited.outcome(), QStringLiteral("done"));
        // Index 0 is the opening chat. The regenerated turn sees its question without the earlier
        // reply, and the edited one sees only itself.
        QCOMPARE(sentContents(m_gateway.requests().at(1)), (QStringList {"Soru 1"}));
        QCOMPARE(sentContents(m_gateway.requests().at(2)), (QStringList {"Soru 1b"}));

        QCOMPARE(outline(listing(client, id)), (QStringList {"Soru 1b 2/2 complete", "Düzeltilmiş yanıt 1/1 complete"}));
        // Switching to the original question leads down to its newest reply, the one regenerated
        // while the edit was running.
        QCOMPARE(outline(switchTo(client, id, question).json().value("messages").toArray()),
            (QStringList {"Soru 1 1/2 complete", "Yeni yanıt 2/2 complete"}));
        const QJsonObject done = regenerated.events().last();
        // The listing now follows the branch just switched to, so its last message must be the one
        // the regenerated stream named in its closing event.
        QCOMPARE(listing(client, id).last()["id"].toString(), done.value("message_id").toString());
        // Two questions and three replies: "Soru 1" with "Yanıt 1" and "Yeni yanıt", and "Soru 1b"
        // with "Düzeltilmiş yanıt".
        QCOMPARE(count("SELECT COUNT(*) FROM messages WHERE conversation_id = ?", {id}), 5);
        QCOMPARE(count("SELECT COUNT(*) FROM usage_reservations"), 0);
    }

    // Two turns at once that name no parent go on one after the other, as they always did: the later
    // question follows the earlier one, whose reply comes in between once it is there. An earlier turn that
    // ends without any reply leaves the later question right after its own.
    void turnsAtOnceOnOneBranch_data()
    {
        QTest::addColumn<GatewayReply>("earlier");
        QTest::addColumn<QString>("earlierOutcome");
        QTest::addColumn<QStringList>("listed");

        // The earlier reply is finished last but listed second, since its place is below its own
        // question and not at the end.
        QTest::newRow("both answered")
            << GatewayReply::heldStream({streamChunk("önceki "), streamChunk("yanıt"), "[DONE]"}, 1) << "done"
            << QStringList {"Önceki 1/1 complete", "önceki yanıt 1/1 complete", "Sonraki 1/1 complete",
                   "sonraki yanıt 1/1 complete"};
        // The stream is held before anything is sent and then ends without a delta. That counts as
        // an error and stores no reply, so the two questions stand next to each other.
        QTest::newRow("earlier one unanswered") << GatewayReply::heldStream({"[DONE]"}, 0) << "error"
                                                << QStringList {"Önceki 1/1 complete", "Sonraki 1/1 complete",
                                                       "sonraki yanıt 1/1 complete"};
    }

    void turnsAtOnceOnOneBranch()
    {
        QFETCH(GatewayReply, earlier);
        QFETCH(QString, earlierOutcome);
        QFETCH(QStringList, listed);
        const ApiClient client = signIn(QStringLiteral("linear-%1@zinth.test").arg(QTest::currentDataTag()).replace(' ', '-'));
        // The conversation is created empty beforehand, so that both turns can name it while the
        // first is still running.
        const TestReply created = client.post("/conversations", {{"title", "Sıra"}});
        const QString id = created.json().value("conversation")["id"].toString();

        m_gateway.push(earlier);
        m_gateway.push(GatewayReply::stream({"sonraki yanıt"}, 2, 2));
        StreamTurn first(m_backend.port(), client.token, turnBody("Önceki", id));
        // The first turn's question must be stored and sent before the second starts; this wait
        // fixes which is the earlier one and which reply each gets.
        QTRY_COMPARE_WITH_TIMEOUT(m_gateway.requests().size(), 1, 20000);
        StreamTurn second(m_backend.port(), client.token, turnBody("Sonraki", id));
        QTRY_VERIFY_WITH_TIMEOUT(second.finished(), 30000);
        QCOMPARE(second.outcome(), QStringLiteral("done"));
        // The later turn saw the earlier question, not yet its reply.
        QCOMPARE(sentContents(m_gateway.requests().at(1)), (QStringList {"Önceki", "Sonraki"}));
        // The second turn was answered while the first was still held, so a running turn does not
        // block another in the same conversation.
        QVERIFY(!first.finished());
        m_gateway.release();
        QTRY_VERIFY_WITH_TIMEOUT(first.finished(), 30000);
        QCOMPARE(first.outcome(), earlierOutcome);

        QCOMPARE(outline(listing(client, id)), listed);
        // Once both turns have ended, no message may remain marked unfinished, and that includes
        // the turn that produced no reply.
        QCOMPARE(count("SELECT COUNT(*) FROM messages WHERE conversation_id = ? AND status = 'unfinished'", {id}), 0);
        QCOMPARE(count("SELECT COUNT(*) FROM usage_reservations"), 0);
    }
};

// The generated main() sets up an application object without a GUI, which is enough for the event
// loop the waits need. The moc output is included after it because the Q_OBJECT class is defined
// in this source and not in a header.
QTEST_GUILESS_MAIN(BranchesTest)
#include "tst_branches.moc"
