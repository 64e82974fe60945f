// Fuzz target: every route of the backend, in process, with request bodies and query strings from the input.
// The services are the real ones over a database in a temporary directory; the gateway and Google are a
// client that answers at once. Each input is sent as one HTTP request over a loopback socket; the answer
// must arrive, and an answer that says it is JSON must be JSON.
#include "http/AccessChecks.h"
#include "http/AdminRoutes.h"
#include "http/AuthRoutes.h"
#include "http/ChatRoutes.h"
#include "Config.h"
#include "http/ConversationRoutes.h"
#include "http/GoogleSignInRoutes.h"
#include "http/HttpConventions.h"
#include "http/LowDelayTcpServer.h"
#include "db/Database.h"
#include "db/Migrations.h"
#include "gateway/AmbrelGateway.h"
#include "services/AdminService.h"
#include "services/AuthService.h"
#include "services/ChatService.h"
#include "services/ConversationSettingsService.h"

#include <QCoreApplication>
#include <QDir>
#include <QHttpServer>
#include <QJsonDocument>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

using namespace zinth;

namespace {

// Answers at once: a short completion, a short stream, and 400 for Google.
class InstantClient : public HttpClient {
public:
    QCoro::Task<Result<HttpResponse>> request(
        QString, QString url, QMap<QString, QString>, QByteArray, RequestAbort *, qint64) override
    {
        HttpResponse response;
        if (url.contains(u"/v1/chat/completions")) {
            response.status = 200;
            response.body = R"({"id":"f","choices":[{"message":{"content":"yanıt"}}],"usage":{"prompt_tokens":3,)"
                            R"("completion_tokens":2}})";
        } else {
            response.status = 400;
            response.body = R"({"error":"invalid_token"})";
        }
        co_return response;
    }
    QCoro::Task<Result<void>> requestStream(QString, QString, QMap<QString, QString>, QByteArray,
        std::function<bool(const QByteArray &)> onChunk, RequestAbort *) override
    {
        if (onChunk(R"({"choices":[{"delta":{"content":"par"}}]})"))
            onChunk(R"({"choices":[],"usage":{"prompt_tokens":3,"completion_tokens":1}})");
        co_return Result<void>::success();
    }
};

const char *const paths[] = {"/", "/health", "/api/v1/auth/dev", "/api/v1/auth/register", "/api/v1/auth/login",
    "/api/v1/auth/google", "/api/v1/auth/google/code", "/api/v1/auth/logout", "/api/v1/auth/me",
    "/api/v1/auth/google/init", "/auth/google/login", "/api/v1/auth/google/complete", "/api/v1/auth/google/check",
    "/api/v1/chat", "/api/v1/chat/stream", "/api/v1/conversations", "/api/v1/conversations/", "/api/v1/quota",
    "/api/v1/admin/stats", "/api/v1/admin/usage/users", "/api/v1/admin/usage/global", "/api/v1/admin/usage/providers",
    "/api/v1/admin/usage/models", "/api/v1/admin/usage/daily", "/api/v1/admin/audit", "/api/v1/admin/users",
    "/api/v1/admin/users/", "/unknown"};
const char *const methods[] = {"GET", "POST", "PUT", "DELETE", "OPTIONS", "PATCH"};

struct Harness {
    QTemporaryDir dir;
    db::Database database;
    std::unique_ptr<AuthService> auth;
    std::unique_ptr<ChatService> chat;
    std::unique_ptr<AdminService> admin;
    std::unique_ptr<ConversationSettingsService> conversationSettings;
    QHttpServer server;
    quint16 port = 0;
    std::unique_ptr<RouteTable> routes;
    QString userToken;
    QString adminToken;
    QString conversationId;
    QString userId;

    Harness()
    {
        if (!database.open(dir.filePath(QStringLiteral("fuzz.db"))).ok() || !migrateDatabase(database).ok())
            std::abort();
        Config config;
        config.sessionSecret = QStringLiteral("fuzz-secret-0123456789abcdefghijklmnopqrstuvwxyz");
        config.adminEmails = QStringList {QStringLiteral("admin@fuzz.test")};
        const AuthConfig authConfig = AuthConfig::fromConfig(config);
        auth = std::make_unique<AuthService>(authConfig, database, std::make_unique<InstantClient>());
        AmbrelConfig ambrel;
        ambrel.baseUrl = QStringLiteral("http://127.0.0.1:9");
        ambrel.maxRetries = 0;
        ChatConfig chatConfig;
        chatConfig.quota = QuotaPolicy {config.monthlyUserTokens, config.globalMonthlyTokens, config.warnRatio};
        chat = std::make_unique<ChatService>(chatConfig, authConfig, database,
            std::make_unique<AmbrelGateway>(ambrel, std::make_unique<InstantClient>()),
            std::make_unique<InstantClient>());
        admin = std::make_unique<AdminService>(AdminConfig::fromConfig(config), database);
        conversationSettings = std::make_unique<ConversationSettingsService>(database);

        auto *tcp = new LowDelayTcpServer(&server);
        if (!tcp->listen(QHostAddress::LocalHost, 0))
            std::abort();
        port = tcp->serverPort();
        routes = std::make_unique<RouteTable>(server, port);
        routes->add(
            QStringLiteral("/health"),
            [](const QHttpServerRequest &, QHttpServerResponder &responder) {
                writeJson(responder, StatusCode::Ok, {{QStringLiteral("status"), QStringLiteral("healthy")}});
            },
            false);
        registerAuthRoutes(*routes, *auth);
        registerGoogleSignInRoutes(*routes, *auth, std::make_shared<PendingSignInStore>(), port,
            FirebaseSettings {QStringLiteral("key"), QStringLiteral("fuzz.test"), QStringLiteral("fuzz")});
        registerChatRoutes(*routes, *auth, *chat);
        registerConversationRoutes(*routes, *auth, *chat, *conversationSettings);
        registerAdminRoutes(*routes, *auth, *admin);
        if (!server.bind(tcp))
            std::abort();

        userToken = auth->devAuth(QStringLiteral("user@fuzz.test"), QString(), QString())->token;
        adminToken = auth->devAuth(QStringLiteral("admin@fuzz.test"), QString(), QString())->token;
        userId = auth->validateSession(userToken)->id;
        conversationId = chat->createConversation(userToken, QStringLiteral("Sohbet"), QString())->id;
    }
};

// Both live until the process ends and are never destroyed: at exit the application object is gone first.
Harness *harness = nullptr;
QTcpSocket *connection = nullptr;

// Bytes that may stand in a request target as they are; everything else is percent-encoded, so every input
// reaches the route instead of the server's request-line parser.
QByteArray targetSafe(const QByteArray &raw)
{
    return raw.toPercentEncoding("&=+;,/:@!$'()*~");
}

bool answerComplete(const QByteArray &answer)
{
    const qsizetype headerEnd = answer.indexOf("\r\n\r\n");
    if (headerEnd < 0)
        return false;
    const QByteArray head = answer.left(headerEnd).toLower();
    if (head.contains("transfer-encoding: chunked"))
        return answer.endsWith("\r\n0\r\n\r\n");
    qsizetype length = 0;
    for (const QByteArray &line : head.split('\n'))
        if (line.startsWith("content-length:"))
            length = line.mid(15).trimmed().toLongLong();
    return answer.size() >= headerEnd + 4 + length;
}

void check(const QByteArray &answer)
{
    const qsizetype headerEnd = answer.indexOf("\r\n\r\n");
    if (!answer.startsWith("HTTP/1.1 ") || headerEnd < 0)
        std::abort();
    const QByteArray head = answer.left(headerEnd).toLower();
    if (head.contains("content-type: application/json") && !head.contains("transfer-encoding: chunked")) {
        QJsonParseError error;
        QJsonDocument::fromJson(answer.mid(headerEnd + 4), &error);
        if (error.error != QJsonParseError::NoError) {
            std::fprintf(stderr, "answer that is not JSON:\n%s\n", answer.constData());
            std::abort();
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    // Never destroyed: global objects of the Qt libraries still use it while the process exits.
    new QCoreApplication(*argc, *argv);
    // The service's diagnostics would drown the fuzzer's own output (run it with -close_fd_mask=2 for the
    // structured log as well).
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    harness = new Harness;
    // The database directory goes with the process, although the harness itself is never destroyed.
    static const QString directory = harness->dir.path();
    std::atexit([] { QDir(directory).removeRecursively(); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 3)
        return 0;
    const QByteArray path = paths[data[0] % (sizeof paths / sizeof *paths)];
    const QByteArray method = methods[data[1] % (sizeof methods / sizeof *methods)];
    const uint8_t flags = data[2];
    const QList<QByteArray> parts
        = QByteArray(reinterpret_cast<const char *>(data + 3), qsizetype(size) - 3).split('\0');
    const QByteArray query = parts.value(0);
    const QByteArray body = parts.mid(1).join('\0');

    QByteArray target = path;
    if (path.endsWith("/conversations/"))
        target += (flags & 8) ? harness->conversationId.toUtf8() : targetSafe(parts.value(2));
    else if (path.endsWith("/admin/users/"))
        target += ((flags & 8) ? harness->userId.toUtf8() : targetSafe(parts.value(2)))
            + ((flags & 16) ? "/revoke-sessions" : "");
    if (!query.isEmpty())
        target += '?' + targetSafe(query);

    QByteArray request
        = method + ' ' + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(harness->port) + "\r\n";
    if (flags & 1)
        request
            += "Authorization: Bearer " + ((flags & 2) ? harness->adminToken : harness->userToken).toUtf8() + "\r\n";
    if (flags & 4)
        request += "Content-Type: application/json\r\n";
    request += "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;

    if (!connection || connection->state() != QAbstractSocket::ConnectedState) {
        if (connection)
            connection->deleteLater();
        connection = new QTcpSocket;
        connection->connectToHost(QHostAddress::LocalHost, harness->port);
        if (!connection->waitForConnected(5000))
            std::abort();
    }
    connection->write(request);
    // The server runs on this thread too: the answer is awaited in an event loop that serves both ends.
    QByteArray answer;
    bool closed = false;
    QEventLoop loop;
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
    const auto readMore = [&] {
        answer += connection->readAll();
        if (answerComplete(answer))
            loop.quit();
    };
    const auto onClosed = [&] {
        closed = true;
        loop.quit();
    };
    const QMetaObject::Connection reading = QObject::connect(connection, &QTcpSocket::readyRead, readMore);
    const QMetaObject::Connection closing = QObject::connect(connection, &QTcpSocket::disconnected, onClosed);
    limit.start(10000);
    readMore();
    if (!answerComplete(answer))
        loop.exec();
    QObject::disconnect(reading);
    QObject::disconnect(closing);
    if (!answerComplete(answer) && !closed) {
        std::fprintf(stdout, "no answer within 10 s to:\n%s\n", request.constData());
        std::abort();
    }
    if (!answer.isEmpty())
        check(answer);
    // A logout or a revocation would end the harness's sessions; sign in again for the next input.
    for (auto [token, email] :
        {std::pair {&harness->userToken, "user@fuzz.test"}, std::pair {&harness->adminToken, "admin@fuzz.test"}}) {
        if (harness->auth->validateSession(*token).ok())
            continue;
        const Result<SessionInfo> again = harness->auth->devAuth(QString::fromLatin1(email), QString(), QString());
        if (again.ok())
            *token = again->token;
    }
    return 0;
}
