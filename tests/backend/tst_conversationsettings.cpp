// Renaming, pinning and per-conversation instructions: the body checks as a table, the route against the real
// backend, the list order, and the instructions as the gateway receives and the books count them.
#include "FakeGateway.h"
#include "TestSupport.h"
#include "db/Database.h"
#include "services/ConversationSettingsService.h"
#include "services/Profiles.h"
#include "util/Tokens.h"

#include <QJsonDocument>
#include <QtTest>

using namespace zinth;
using namespace zinth::test;

namespace {

// Opens its own connection to the database file for each call, binds the one parameter and steps
// once, so at most the first column of the first row comes back. A failed open, a failed prepare
// and a missing row all give a null string. It also serves for an UPDATE, where the step does the
// work and the result is ignored.
QString single(const QString &databasePath, const QString &sql, const QString &parameter)
{
    db::Database database;
    if (!database.open(databasePath).ok())
        return {};
    Result<db::Statement> statement = database.prepare(sql);
    if (!statement.ok())
        return {};
    statement->bind(1, parameter);
    return statement->step() ? statement->text(0) : QString();
}

} // namespace

// One fake gateway and one backend process serve all the tests, so rows and recorded requests
// outlive a single test. Tests stay apart by signing in with different emails and by clearing the
// gateway before counting its requests. The backend member is declared after the gateway, so it is
// destroyed first.
class ConversationSettingsTest : public QObject {
    Q_OBJECT

private:
    FakeGateway m_gateway;
    BackendProcess m_backend;

    QString base() const { return m_backend.baseUrl() + QStringLiteral("/api/v1"); }

    ApiClient signIn(const QString &email) const
    {
        // The first request goes out without a token, since the token is what it fetches. A reply
        // without one leaves the token empty.
        ApiClient client(base());
        client.token = client.post(QStringLiteral("/auth/dev"), {{"email", email}}).json().value("token").toString();
        return client;
    }

    static QString create(const ApiClient &client, const QString &title)
    {
        return client.post(QStringLiteral("/conversations"), {{"title", title}})
            .json()
            .value("conversation")
            .toObject()
            .value("id")
            .toString();
    }

    // Takes raw bytes rather than a JSON object, so that malformed and empty bodies can be sent
    // too.
    static TestReply patch(const ApiClient &client, const QString &id, const QByteArray &body)
    {
        return client.send("PATCH", QStringLiteral("/conversations/") + id, body);
    }

    // Keeps the order of the reply, which is what the list test compares. The query is appended as
    // it stands, so it must bring its own question mark.
    static QStringList listedTitles(const ApiClient &client, const QString &query = {})
    {
        QStringList titles;
        for (const QJsonValue &conversation :
            client.get(QStringLiteral("/conversations") + query).json().value("conversations").toArray())
            titles.append(conversation.toObject().value("title").toString());
        return titles;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // The setting has to be in place before the backend starts, so that chat turns go to the
        // fake gateway. If the start fails, Qt Test runs none of the test functions.
        m_backend.setSetting(QStringLiteral("ambrel/base_url"), m_gateway.baseUrl());
        QVERIFY2(m_backend.start(), qPrintable(m_backend.output()));
    }

    // An empty error column marks a body that must be accepted. The other three columns hold the
    // values expected after reading, not the values sent, so trimming shows in them.
    void bodyChecks_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("title");
        // An int rather than a bool, because three cases are needed: -1 for a body that does not
        // mention it, 0 for false and 1 for true.
        QTest::addColumn<int>("pinned");
        QTest::addColumn<QString>("instructions");

        // Stands for a field missing from the body. An empty string could not do so, as it is a
        // valid value for instructions.
        const QString none = QStringLiteral("<none>");
        QTest::newRow("title trimmed") << QByteArray(R"({"title": "  Yeni ad  "})") << "" << "Yeni ad" << -1 << none;
        QTest::newRow("title of 200") << QByteArray("{\"title\": \"" + QByteArray(200, 'a') + "\"}") << ""
                                      << QString(200, u'a') << -1 << none;
        // Each emoji is a surrogate pair, so this title is 400 QChars and 800 UTF-8 bytes, yet it
        // must pass. The limit therefore counts code points, and a check on QString::size() would
        // refuse it.
        QTest::newRow("200 characters outside the basic plane")
            << ("{\"title\": \"" + QString(200, QChar()).replace(QChar(), QStringLiteral("😀")).toUtf8() + "\"}")
            << "" << QString(200, QChar()).replace(QChar(), QStringLiteral("😀")) << -1 << none;
        QTest::newRow("title of 201") << QByteArray("{\"title\": \"" + QByteArray(201, 'a') + "\"}")
                                      << "title must be text of 1 to 200 characters" << none << -1 << none;
        // Three spaces trim to nothing, which falls below the minimum of 1.
        QTest::newRow("blank title") << QByteArray(R"({"title": "   "})") << "title must be text of 1 to 200 characters"
                                     << none << -1 << none;
        QTest::newRow("title not text") << QByteArray(R"({"title": 7})")
                                        << "title must be text of 1 to 200 characters" << none << -1 << none;
        QTest::newRow("pin") << QByteArray(R"({"pinned": true})") << "" << none << 1 << none;
        QTest::newRow("unpin") << QByteArray(R"({"pinned": false})") << "" << none << 0 << none;
        QTest::newRow("pinned as text") << QByteArray(R"({"pinned": "true"})") << "pinned must be true or false"
                                        << none << -1 << none;
        QTest::newRow("pinned as number") << QByteArray(R"({"pinned": 1})") << "pinned must be true or false" << none
                                          << -1 << none;
        QTest::newRow("instructions") << QByteArray(R"({"instructions": " Kısa yaz. "})") << "" << none << -1
                                      << "Kısa yaz.";
        // Unlike a title, instructions may be empty: this is how they are removed.
        QTest::newRow("instructions cleared") << QByteArray(R"({"instructions": ""})") << "" << none << -1 << "";
        QTest::newRow("instructions of 8000")
            << QByteArray("{\"instructions\": \"" + QByteArray(8000, 'x') + "\"}") << "" << none << -1
            << QString(8000, u'x');
        QTest::newRow("instructions of 8001")
            << QByteArray("{\"instructions\": \"" + QByteArray(8001, 'x') + "\"}")
            << "instructions must be text of at most 8000 characters" << none << -1 << none;
        // A null is refused and does not count as clearing; only an empty string clears.
        QTest::newRow("instructions null") << QByteArray(R"({"instructions": null})")
                                           << "instructions must be text of at most 8000 characters" << none << -1
                                           << none;
        QTest::newRow("all three") << QByteArray(R"({"title": "A", "pinned": true, "instructions": "B"})") << ""
                                   << "A" << 1 << "B";
        // Both fields are wrong here, and the message is the title's, so the title must be checked
        // before pinned.
        QTest::newRow("first problem named") << QByteArray(R"({"title": "", "pinned": "x"})")
                                             << "title must be text of 1 to 200 characters" << none << -1 << none;
        // An unknown key is not an error in itself, but a body with no known key leaves nothing to
        // change.
        QTest::newRow("nothing") << QByteArray(R"({"archived": true})")
                                 << "Nothing to change: give title, pinned or instructions" << none << -1 << none;
    }

    // Every row through the service's reader, and through the route, whose stored row must agree.
    void bodyChecks()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, error);
        QFETCH(QString, title);
        QFETCH(int, pinned);
        QFETCH(QString, instructions);
        const QString none = QStringLiteral("<none>");

        const Result<ConversationChange> change
            = conversationChangeFromJson(QJsonDocument::fromJson(body).object());
        QCOMPARE(change.ok(), error.isEmpty());
        if (!change.ok()) {
            QCOMPARE(change.error().code, QStringLiteral("invalid_request"));
            QCOMPARE(change.error().message, error);
        } else {
            QCOMPARE(change->title.value_or(none), title);
            // Maps the optional onto the column's three values, so an absent field gives -1 and
            // does not pass for false.
            QCOMPARE(change->pinned ? int(*change->pinned) : -1, pinned);
            QCOMPARE(change->instructions.value_or(none), instructions);
        }

        const ApiClient client = signIn(QStringLiteral("settings@zinth.test"));
        // A new conversation for each row, so the values kept for absent fields are known: this
        // title, not pinned, no instructions.
        const QString id = create(client, QStringLiteral("Önceki ad"));
        const QString path = m_backend.databasePath();
        // Four columns joined into one string let a single comparison show that a refused body
        // changed none of them. The time stands last, so section(u'|', -1) can pick it out further
        // down, whatever the earlier fields contain.
        const QString before = single(path,
            "SELECT title || '|' || pinned || '|' || instructions || '|' || updated_at FROM conversations WHERE id = ?",
            id);
        const TestReply reply = patch(client, id, body);
        if (!error.isEmpty()) {
            QCOMPARE(reply.status, 400);
            QCOMPARE(reply.errorCode(), QStringLiteral("invalid_request"));
            QCOMPARE(reply.errorMessage(), error);
            QCOMPARE(single(path,
                         "SELECT title || '|' || pinned || '|' || instructions || '|' || updated_at FROM "
                         "conversations WHERE id = ?",
                         id),
                before);
            return;
        }
        QCOMPARE(reply.status, 200);
        const QJsonObject answered = reply.json().value("conversation").toObject();
        QCOMPARE(answered.value("id").toString(), id);
        QCOMPARE(answered.value("title").toString(), title == none ? QStringLiteral("Önceki ad") : title);
        // Both -1 and 0 must answer false here, as a new conversation starts unpinned.
        QCOMPARE(answered.value("pinned").toBool(), pinned == 1);
        QCOMPARE(answered.value("instructions").toString(), instructions == none ? QString() : instructions);
        QCOMPARE(single(path, "SELECT title FROM conversations WHERE id = ?", id), answered.value("title").toString());
        // Renaming or pinning is not activity: the conversation keeps its place among the unpinned.
        QCOMPARE(single(path, "SELECT updated_at FROM conversations WHERE id = ?", id), before.section(u'|', -1));
    }

    void refusals()
    {
        const ApiClient owner = signIn(QStringLiteral("owner@zinth.test"));
        const ApiClient other = signIn(QStringLiteral("other@zinth.test"));
        const QString id = create(owner, QStringLiteral("Benim"));

        // Someone else's conversation answers 404, the same status as an id that does not exist.
        const TestReply foreign = patch(other, id, R"({"title": "Çalındı"})");
        QCOMPARE(foreign.status, 404);
        QCOMPARE(foreign.errorCode(), QStringLiteral("not_found"));
        QCOMPARE(patch(other, QStringLiteral("no-such-id"), R"({"pinned": true})").status, 404);
        QCOMPARE(single(m_backend.databasePath(), "SELECT title FROM conversations WHERE id = ?", id),
            QStringLiteral("Benim"));
        // This client never signed in and has no token, so it gets 401 even though the id exists.
        QCOMPARE(patch(ApiClient(base()), id, R"({"pinned": true})").status, 401);
        QCOMPARE(patch(owner, id, "not json").status, 400);
        // An empty body has its own message, apart from the one for a body that names no known
        // field.
        QCOMPARE(patch(owner, id, "").errorMessage(), QStringLiteral("Empty request body"));
    }

    void pinnedComeFirst()
    {
        const ApiClient client = signIn(QStringLiteral("pins@zinth.test"));
        const QString oldest = create(client, QStringLiteral("En eski"));
        create(client, QStringLiteral("Orta"));
        const QString newest = create(client, QStringLiteral("En yeni"));
        // Created within one millisecond or not, the three share a time here, so the order among equals shows:
        // newest created first, and the same on every page.
        single(m_backend.databasePath(),
            "UPDATE conversations SET updated_at = '2026-01-01T00:00:00.000Z' WHERE user_id = "
            "(SELECT user_id FROM conversations WHERE id = ?)",
            oldest);
        QCOMPARE(listedTitles(client), (QStringList {"En yeni", "Orta", "En eski"}));
        // Three pages of one entry must join up to the full list. If equal times were left in no
        // fixed order, an entry could turn up on two pages and another on none.
        QCOMPARE(listedTitles(client, "?limit=1&offset=0") + listedTitles(client, "?limit=1&offset=1")
                + listedTitles(client, "?limit=1&offset=2"),
            (QStringList {"En yeni", "Orta", "En eski"}));

        QCOMPARE(patch(client, oldest, R"({"pinned": true})").status, 200);
        QCOMPARE(listedTitles(client), (QStringList {"En eski", "En yeni", "Orta"}));
        // With two pinned, both stand above the unpinned one, and the later created leads.
        QCOMPARE(patch(client, newest, R"({"pinned": true})").status, 200);
        QCOMPARE(listedTitles(client), (QStringList {"En yeni", "En eski", "Orta"}));
        // One request unpins and renames together. The conversation drops below the pinned one but
        // stays ahead of "Orta", which was created before it.
        QCOMPARE(patch(client, newest, R"({"pinned": false, "title": "Artık değil"})").status, 200);
        QCOMPARE(listedTitles(client), (QStringList {"En eski", "Artık değil", "Orta"}));
    }

    // The instructions follow the profile's system prompt and are part of the estimate the turn is booked with
    // when the gateway reports no counts.
    void instructionsReachTheModel()
    {
        const ApiClient client = signIn(QStringLiteral("instruct@zinth.test"));
        const QString id = create(client, QStringLiteral("Talimatlı"));
        QCOMPARE(patch(client, id, R"({"instructions": "Yanıtları tek cümleyle ver."})").status, 200);

        // Drops requests recorded earlier, so the count of one below covers this turn alone.
        m_gateway.clear();
        // The reply holds only choices and no token usage, which makes the backend fall back on
        // its own estimate.
        m_gateway.push(GatewayReply::whole(QJsonObject {
            {"choices", QJsonArray {QJsonObject {{"message", QJsonObject {{"content", "Tamam."}}}}}}}));
        const TestReply reply = client.post(QStringLiteral("/chat"),
            {{"conversation_id", id}, {"content", "Merhaba"}, {"profile_id", "zinth-1"}});
        QCOMPARE(reply.status, 200);
        QCOMPARE(m_gateway.requests().size(), 1);
        const QJsonArray sent = m_gateway.requests().first().json().value("messages").toArray();
        // Array comparison depends on order, so this fixes the sequence: profile prompt,
        // instructions, then the user's message. The same array feeds the token estimate below,
        // tying the booked count to exactly what was sent.
        const QJsonArray expected {
            QJsonObject {{"role", "system"}, {"content", buildSystemPromptForProfile("zinth-1")}},
            QJsonObject {{"role", "system"}, {"content", "Yanıtları tek cümleyle ver."}},
            QJsonObject {{"role", "user"}, {"content", "Merhaba"}},
        };
        QCOMPARE(sent, expected);
        QCOMPARE(reply.json().value("input_tokens").toInteger(), estimateTokensForMessages(expected));

        // Cleared instructions send nothing extra.
        QCOMPARE(patch(client, id, R"({"instructions": ""})").status, 200);
        m_gateway.clear();
        m_gateway.push(GatewayReply::whole(QJsonObject {
            {"choices", QJsonArray {QJsonObject {{"message", QJsonObject {{"content", "Peki."}}}}}}}));
        QCOMPARE(client.post(QStringLiteral("/chat"), {{"conversation_id", id}, {"content", "Yine"}}).status, 200);
        const QJsonArray again = m_gateway.requests().first().json().value("messages").toArray();
        // Four messages: the profile prompt, "Merhaba", the answer "Tamam." and "Yine".
        // Instructions still being sent, even as an empty message, would make five.
        QCOMPARE(again.size(), 4);
        // Starts at 1 because index 0 is the place of the profile's system prompt, the one system
        // message allowed.
        for (int i = 1; i < again.size(); ++i)
            QVERIFY(again.at(i).toObject().value("role").toString() != u"system");
    }
};

// Runs on QCoreApplication, so no display is needed. The moc file is included below because the
// Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(ConversationSettingsTest)
#include "tst_conversationsettings.moc"
