// Faults around the backend: a gateway that refuses, hangs, answers garbage or breaks off mid-stream, a client
// that hangs up mid-stream, a database locked by another process for longer than the busy timeout, and the
// backend killed with SIGKILL in the middle of turns. In each case other requests keep being answered and
// the books stay consistent.
#include "FakeGateway.h"
#include "RobustnessSupport.h"

#include <QDeadlineTimer>
#include <QDirIterator>
#include <QFileInfo>
#include <QTcpServer>
#include <QTimer>
#include <QtTest>

#include <csignal>
#include <optional>

using namespace zinth;
using namespace zinth::test;

namespace {

// A server that answers every connection with the same bytes, which are not HTTP, and closes it.
class GarbageServer {
public:
    GarbageServer()
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket] {
                    socket->readAll();
                    socket->write(QByteArray("\x00\x01\x02 no protocol here\r\n\r\n\xff\xfe", 27));
                    socket->disconnectFromHost();
                });
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
    QString baseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort()); }

private:
    QTcpServer m_server;
};

// The process id of the backend running in `directory` (its working directory), or 0.
qint64 backendPid(const QString &directory)
{
    const QString wanted = QFileInfo(directory).canonicalFilePath();
    QDirIterator processes(QStringLiteral("/proc"), QDir::Dirs | QDir::NoDotAndDotDot);
    while (processes.hasNext()) {
        const QString path = processes.next();
        bool numeric = false;
        const qint64 pid = QFileInfo(path).fileName().toLongLong(&numeric);
        if (!numeric)
            continue;
        if (QFileInfo(path + "/cwd").canonicalFilePath() == wanted
            && QFileInfo(path + "/exe").canonicalFilePath().endsWith(u"/zinth-backend"))
            return pid;
    }
    return 0;
}

QJsonObject chatBody(const QString &content)
{
    return {{"content", content}};
}

bool waitUntil(const std::function<bool()> &condition, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(10);
    }
    return true;
}

// A backend with a gateway of the test's choice and one signed-in user.
struct System {
    BackendProcess backend;
    QString token;

    explicit System(const QString &gatewayUrl) { backend.setSetting("ambrel/base_url", gatewayUrl); }

    bool start(const QString &email = QStringLiteral("fault@zinth.test"))
    {
        if (!backend.start())
            return false;
        token = api().post("/auth/dev", {{"email", email}}).json().value("token").toString();
        return !token.isEmpty();
    }

    ApiClient api() const { return ApiClient(backend.baseUrl() + "/api/v1", token); }
    int health() const { return httpRequest("GET", backend.baseUrl() + "/health").status; }
};

} // namespace

class FaultsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // What a client sees of each gateway fault, and that /health is answered while the turn is under way.
    void gatewayFaults_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<bool>("streamed");
        QTest::addColumn<QString>("outcome"); // an error code (whole) or error text (streamed), or "done"
        QTest::addColumn<int>("attempts");

        QTest::newRow("refusing, whole") << "refusing" << false << "network_error" << 4;
        QTest::newRow("refusing, streamed") << "refusing" << true << "Model gateway could not be reached" << 4;
        QTest::newRow("not HTTP, whole") << "not http" << false << "network_error" << 4;
        QTest::newRow("not JSON, whole") << "garbage body" << false << "invalid_response" << 1;
        QTest::newRow("garbage events, streamed") << "garbage events" << true << "done" << 1;
        QTest::newRow("error event, streamed") << "error event" << true << "Model gateway reported an error" << 1;
        QTest::newRow("breaking before any chunk")
            << "breaking early" << true << "Model gateway could not be reached" << 4;
        QTest::newRow("breaking mid-stream") << "breaking" << true << "Model gateway could not be reached" << 1;
    }

    void gatewayFaults()
    {
        QFETCH(QString, fault);
        QFETCH(bool, streamed);
        QFETCH(QString, outcome);
        QFETCH(int, attempts);

        FakeGateway scripted;
        GarbageServer garbage;
        QString gatewayUrl = scripted.baseUrl();
        if (fault == u"refusing")
            gatewayUrl = QStringLiteral("http://127.0.0.1:%1").arg(freeLocalPort());
        else if (fault == u"not http")
            gatewayUrl = garbage.baseUrl();
        else if (fault == u"garbage body")
            scripted.setFallback(GatewayReply::whole(200, "<html>not json</html>"));
        else if (fault == u"garbage events")
            scripted.setFallback(GatewayReply::rawStream(
                {"not json", R"({"choices":5})", streamChunk("A"), "[DONE]"}));
        else if (fault == u"error event")
            scripted.setFallback(GatewayReply::rawStream(
                {streamChunk("A"), R"({"error":{"message":"inside"}})", streamChunk("B"), "[DONE]"}));
        else if (fault == u"breaking")
            scripted.setFallback(
                GatewayReply::rawStream({streamChunk("A"), streamChunk("B")}, GatewayReply::End::Break, 20));
        else if (fault == u"breaking early")
            scripted.setFallback(GatewayReply::rawStream({}, GatewayReply::End::Break));

        System system(gatewayUrl);
        QVERIFY2(system.start(), qPrintable(system.backend.output()));
        DatabaseReader reader(system.backend.databasePath());

        // The turn runs while /health is asked again and again; every answer comes while the turn is open.
        int healthAnswers = 0;
        bool turnOver = false;
        QTimer prober;
        QObject::connect(&prober, &QTimer::timeout, [&] {
            if (!turnOver && system.health() == 200)
                ++healthAnswers;
        });
        QString seen;
        QList<QJsonObject> events;
        if (streamed) {
            StreamTurn turn(system.backend.port(), system.token, chatBody("Bir soru"));
            prober.start(50);
            QVERIFY(waitUntil([&turn] { return turn.finished(); }, 30000));
            turnOver = true;
            events = turn.events();
            seen = turn.outcome() == u"done" ? QStringLiteral("done") : events.last().value("error").toString();
        } else {
            prober.start(50);
            const TestReply reply = system.api().post("/chat", chatBody("Bir soru"));
            turnOver = true;
            seen = reply.status == 200 ? QStringLiteral("done") : reply.errorCode();
            if (reply.status != 200)
                QCOMPARE(reply.status, 500);
        }
        prober.stop();
        QVERIFY2(seen.startsWith(outcome), qPrintable(seen));
        // Retried faults leave 3.5 s of back-off in which the server goes on answering.
        if (attempts > 1)
            QVERIFY2(healthAnswers >= 5, qPrintable(QString::number(healthAnswers)));
        if (fault == u"breaking" || fault == u"error event") {
            // The client saw what the attempt delivered before it broke, then the error; no second answer.
            QCOMPARE(events.size(), fault == u"breaking" ? 3 : 2);
            QCOMPARE(events.first().value("content").toString(), QStringLiteral("A"));
        }
        if (fault != u"refusing" && fault != u"not http")
            QCOMPARE(int(scripted.requests().size()), attempts);

        // A broken stream's part, and the part before an error event, is kept and booked like an answer.
        const bool answered = outcome == u"done" || fault == u"breaking" || fault == u"error event";
        QCOMPARE(reader.number("SELECT COUNT(*) FROM messages WHERE role = 'user'"), 1);
        QCOMPARE(reader.number("SELECT COUNT(*) FROM messages WHERE role = 'assistant'"), answered ? 1 : 0);
        QCOMPARE(reader.number("SELECT COUNT(*) FROM usage_events"), answered ? 1 : 0);
        if (answered)
            QCOMPARE(reader.single("SELECT content FROM messages WHERE role = 'assistant'"),
                fault == u"breaking" ? QStringLiteral("AB") : QStringLiteral("A"));
        QCOMPARE(booksDisagreement(reader), QString());
        QCOMPARE(system.health(), 200);
    }

    // A gateway that never answers holds only its own turn: others are answered meanwhile, and when the
    // gateway goes away the held turn ends with an error and gives its reservation back.
    void hangingGatewayHoldsOnlyItsTurn()
    {
        auto gateway = std::make_unique<FakeGateway>();
        gateway->push(GatewayReply::hang());
        gateway->setFallback(GatewayReply::whole(completion("Cevap", 10, 5)));
        System system(gateway->baseUrl());
        QVERIFY2(system.start(), qPrintable(system.backend.output()));
        DatabaseReader reader(system.backend.databasePath());

        StreamTurn held(system.backend.port(), system.token, chatBody("Bekleyen"));
        QVERIFY(waitUntil([&] { return gateway->requests().size() == 1; }, 10000));
        QCOMPARE(reader.number("SELECT COUNT(*) FROM usage_reservations"), 1);

        // Another user's whole turn and the plain routes are served while the first turn waits.
        ApiClient other(system.backend.baseUrl() + "/api/v1");
        other.token = other.post("/auth/dev", {{"email", "other@zinth.test"}}).json().value("token").toString();
        const TestReply reply = other.post("/chat", chatBody("Başka bir soru"));
        QCOMPARE(reply.status, 200);
        QCOMPARE(reply.json().value("content").toString(), QStringLiteral("Cevap"));
        QCOMPARE(system.health(), 200);
        QCOMPARE(other.get("/conversations").status, 200);
        QVERIFY(!held.finished());
        QCOMPARE(reader.number("SELECT COUNT(*) FROM usage_reservations"), 1);

        // The gateway disappears: the held attempt breaks, the retries find nothing listening.
        gateway.reset();
        QVERIFY(waitUntil([&held] { return held.finished(); }, 30000));
        QCOMPARE(held.outcome(), QStringLiteral("error"));
        QCOMPARE(booksDisagreement(reader), QString());
        QCOMPARE(reader.number("SELECT COUNT(*) FROM usage_events"), 1);
        QCOMPARE(system.health(), 200);
    }

    // The client goes away after the first piece: the gateway's request is closed, the part produced so far is
    // stored, its tokens are booked as estimates and nothing stays reserved.
    void clientHangsUpMidStream()
    {
        FakeGateway gateway;
        QList<QByteArray> events;
        for (int i = 0; i < 6; ++i)
            events.append(streamChunk(QStringLiteral("parça%1 ").arg(i)));
        events.append(R"({"choices":[],"usage":{"prompt_tokens":12,"completion_tokens":6}})");
        events.append("[DONE]");
        // The first piece goes out, the rest waits for a release that comes only after the hang-up was seen.
        gateway.push(GatewayReply::heldStream(events, 1));
        gateway.setFallback(GatewayReply::rawStream(events));
        System system(gateway.baseUrl());
        QVERIFY2(system.start(), qPrintable(system.backend.output()));
        DatabaseReader reader(system.backend.databasePath());

        StreamTurn turn(system.backend.port(), system.token, chatBody("Yarıda bırakılan"), true);
        QVERIFY(waitUntil([&turn] { return turn.finished(); }, 10000));
        QVERIFY(turn.hungUp());
        QVERIFY(waitUntil([&] { return reader.number("SELECT COUNT(*) FROM usage_events") == 1; }, 10000));
        QVERIFY(waitUntil([&gateway] { return gateway.hangUps() == 1; }, 10000));
        gateway.release();
        const QString part = reader.single("SELECT content FROM messages WHERE role = 'assistant'");
        QCOMPARE(part, QStringLiteral("parça0 "));
        QCOMPARE(reader.number("SELECT estimated FROM usage_events"), 1);
        QCOMPARE(reader.number("SELECT COUNT(*) FROM usage_reservations"), 0);
        QCOMPARE(booksDisagreement(reader), QString());
        // The next client is served as usual.
        const StreamTurn next(system.backend.port(), system.token, chatBody("Sonraki"));
        QVERIFY(waitUntil([&next] { return next.finished(); }, 10000));
        QCOMPARE(next.outcome(), QStringLiteral("done"));
        QCOMPARE(booksDisagreement(reader), QString());
    }

    // Another process takes the write lock while a streamed turn waits for the gateway and holds it for longer
    // than the busy timeout (5 s). The settlement and the stored answer fail after their waits (their errors
    // are ignored, so the client still gets its answer); nothing is booked halfway, the reservation stays
    // (counted, never overrun), other requests are answered, and once the lock is gone turns succeed again.
    void databaseLockedByAnotherProcess()
    {
        FakeGateway gateway;
        gateway.push(GatewayReply::rawStream(
            {streamChunk("Kilit "), streamChunk("altında"),
                R"({"choices":[],"usage":{"prompt_tokens":9,"completion_tokens":2}})", "[DONE]"},
            GatewayReply::End::Finish, 300));
        gateway.setFallback(GatewayReply::whole(completion("Cevap", 10, 5)));
        System system(gateway.baseUrl());
        QVERIFY2(system.start(), qPrintable(system.backend.output()));

        StreamTurn turn(system.backend.port(), system.token, chatBody("Kilit sırasında"));
        QVERIFY(waitUntil([&] { return gateway.requests().size() == 1; }, 10000));
        QProcess locker;
        QByteArray lockerOutput;
        locker.start(QStringLiteral("sqlite3"), {system.backend.databasePath()});
        QVERIFY2(locker.waitForStarted(5000), "the sqlite3 command-line program is needed");
        locker.write("BEGIN IMMEDIATE;\nSELECT 'locked';\n");
        QVERIFY(waitUntil(
            [&] {
                lockerOutput += locker.readAllStandardOutput();
                return lockerOutput.contains("locked");
            },
            5000));
        QVERIFY(!turn.finished());
        // Held until the settlement and then the stored answer have each given up after the busy timeout.
        QVERIFY2(waitUntil([&] { return system.backend.output().contains("Failed to save assistant message"); }, 30000),
            qPrintable(system.backend.output()));
        QVERIFY(!turn.finished());
        locker.write("COMMIT;\n");
        locker.closeWriteChannel();

        QVERIFY(waitUntil([&turn] { return turn.finished(); }, 30000));
        QCOMPARE(turn.outcome(), QStringLiteral("done"));
        QCOMPARE(turn.events().last().value("content").toString(), QStringLiteral("Kilit altında"));
        QCOMPARE(system.health(), 200);
        QVERIFY(waitUntil([&locker] { return locker.state() == QProcess::NotRunning; }, 15000));

        DatabaseReader reader(system.backend.databasePath());
        QCOMPARE(reader.single("PRAGMA integrity_check"), QStringLiteral("ok"));
        QCOMPARE(reader.number("SELECT COUNT(*) FROM usage_events"), 0);
        // The reply's place, held while the turn ran, stays unfinished: never listed, dropped at the next start.
        const QString answered = QStringLiteral("SELECT COUNT(*) FROM messages WHERE role = 'assistant' AND status <> "
                                                "'unfinished'");
        QCOMPARE(reader.number(answered), 0);
        QCOMPARE(reader.number("SELECT COUNT(*) FROM usage_reservations"), 1);

        const TestReply after = system.api().post("/chat", chatBody("Kilitten sonra"));
        QCOMPARE(after.status, 200);
        QCOMPARE(reader.number("SELECT COUNT(*) FROM usage_events"), 1);
        QCOMPARE(reader.number(answered), 1);
        // The locked turn's conversation shows its question alone, not an empty answer.
        const QString locked = turn.events().last().value("conversation_id").toString();
        const QJsonArray listed = system.api().get("/conversations/" + locked).json().value("messages").toArray();
        QCOMPARE(listed.size(), 1);
        QCOMPARE(listed.first()["content"].toString(), QStringLiteral("Kilit sırasında"));
        QCOMPARE(booksDisagreement(reader, 1), QString());
    }

    // SIGKILL in the middle of streamed turns, then a restart: the file is intact, every committed message
    // is there, the killed turns' reservations are all that is left and they go once they are stale.
    void killedMidTurnAndRestarted()
    {
        FakeGateway gateway;
        QList<QByteArray> slow;
        for (int i = 0; i < 20; ++i)
            slow.append(streamChunk(QStringLiteral("w%1 ").arg(i)));
        slow.append("[DONE]");
        gateway.setFallback(GatewayReply::rawStream(slow, GatewayReply::End::Finish, 100));
        for (int i = 0; i < 3; ++i)
            gateway.push(GatewayReply::stream({QStringLiteral("Tamam %1").arg(i)}, 10, 5));
        System system(gateway.baseUrl());
        QVERIFY2(system.start(), qPrintable(system.backend.output()));

        // Three turns that completed before the kill.
        for (int i = 0; i < 3; ++i) {
            StreamTurn turn(system.backend.port(), system.token, chatBody(QStringLiteral("Önce %1").arg(i)));
            QVERIFY(waitUntil([&turn] { return turn.finished(); }, 10000));
            QCOMPARE(turn.outcome(), QStringLiteral("done"));
        }
        QList<QStringList> committed;
        {
            DatabaseReader reader(system.backend.databasePath());
            committed = reader.rows("SELECT id, conversation_id, seq, role, content FROM messages ORDER BY id", 5);
        }
        QCOMPARE(committed.size(), 6);

        // Four turns in flight, each with a piece delivered, then SIGKILL.
        std::vector<std::unique_ptr<StreamTurn>> inFlight;
        for (int i = 0; i < 4; ++i)
            inFlight.push_back(std::make_unique<StreamTurn>(
                system.backend.port(), system.token, chatBody(QStringLiteral("Yarım %1").arg(i))));
        QVERIFY(waitUntil(
            [&] {
                return std::all_of(inFlight.begin(), inFlight.end(),
                    [](const auto &turn) { return turn->body().contains("\"type\":\"delta\""); });
            },
            10000));
        const qint64 pid = backendPid(system.backend.directory());
        QVERIFY(pid > 0);
        QCOMPARE(::kill(pid_t(pid), SIGKILL), 0);
        QVERIFY(waitUntil(
            [&] {
                return std::all_of(inFlight.begin(), inFlight.end(), [](const auto &turn) { return turn->finished(); });
            },
            10000));
        for (const auto &turn : inFlight)
            QCOMPARE(turn->outcome(), QString()); // cut off: no done and no error frame

        {
            DatabaseReader reader(system.backend.databasePath());
            QCOMPARE(reader.single("PRAGMA integrity_check"), QStringLiteral("ok"));
            // Nothing committed is lost; the killed turns' user messages had been committed too.
            QList<QStringList> now
                = reader.rows("SELECT id, conversation_id, seq, role, content FROM messages ORDER BY id", 5);
            for (const QStringList &row : committed)
                QVERIFY2(now.contains(row), qPrintable(row.join('|')));
            QCOMPARE(reader.number("SELECT COUNT(*) FROM messages WHERE role = 'user' AND content LIKE 'Yarım %'"), 4);
            QCOMPARE(reader.number("SELECT COUNT(*) FROM usage_reservations"), 4);
            QCOMPARE(reader.number("SELECT COUNT(*) FROM usage_events"), 3);
        }

        // No turn outlives its process: the restart releases the killed turns' reservations at once.
        QVERIFY2(system.backend.start(), qPrintable(system.backend.output()));
        QCOMPARE(system.health(), 200);
        DatabaseReader reader(system.backend.databasePath());
        QCOMPARE(reader.number("SELECT COUNT(*) FROM usage_reservations"), 0);
        QCOMPARE(booksDisagreement(reader), QString());
        QCOMPARE(reader.single("PRAGMA integrity_check"), QStringLiteral("ok"));

        // And the service goes on: the same session still works.
        gateway.push(GatewayReply::stream({QStringLiteral("Yeniden")}, 10, 5));
        StreamTurn again(system.backend.port(), system.token, chatBody("Yeniden başladı"));
        QVERIFY(waitUntil([&again] { return again.finished(); }, 10000));
        QCOMPARE(again.outcome(), QStringLiteral("done"));
        QCOMPARE(booksDisagreement(reader), QString());
    }
};

QTEST_GUILESS_MAIN(FaultsTest)
#include "tst_faults.moc"
