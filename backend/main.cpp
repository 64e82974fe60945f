// zinth-backend: reads its settings, opens and migrates the database, builds the services, registers
// the routes and serves HTTP on 127.0.0.1 until it is ended from outside.
#include "http/AdminRoutes.h"
#include "http/ArchiveRoutes.h"
#include "http/AttachmentRoutes.h"
#include "http/ApiKeyRoutes.h"
#include "http/AuthRoutes.h"
#include "http/ChatRoutes.h"
#include "Config.h"
#include "http/ConversationRoutes.h"
#include "http/GoogleSignInRoutes.h"
#include "http/HttpConventions.h"
#include "http/LowDelayTcpServer.h"
#include "util/LocalPeer.h"
#include "http/OpenAiRoutes.h"
#include "http/SearchRoutes.h"
#include "Log.h"
#include "db/Checkpointer.h"
#include "db/Database.h"
#include "db/Migrations.h"
#include "db/ReadPool.h"
#include "gateway/AmbrelGateway.h"
#include "gateway/CurlHttpClient.h"
#include "gateway/HttpClient.h"
#include "repositories/ConversationRepository.h"
#include "repositories/UsageRepository.h"
#include "services/AdminService.h"
#include "services/ApiKeyService.h"
#include "services/ArchiveService.h"
#include "services/AttachmentService.h"
#include "services/AuthService.h"
#include "services/ChatService.h"
#include "services/CompletionService.h"
#include "services/ConversationSettingsService.h"
#include "services/SearchService.h"
#include "util/SecretInput.h"
#include "util/Time.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QHttpServer>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <memory>

using namespace zinth;

namespace {

// A relative path lands beside the executable when that directory is writable, otherwise in the
// per-user application-data directory.
QString resolveDatabasePath(const QString &configured)
{
    if (QDir::isAbsolutePath(configured))
        return configured;
    const QString executableDir = QCoreApplication::applicationDirPath();
    QFile probe(executableDir + QStringLiteral("/.zinth_write_test"));
    if (probe.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        probe.close();
        probe.remove();
        return executableDir + QLatin1Char('/') + configured;
    }
    const QString dataDir = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    QDir().mkpath(dataDir);
    return dataDir + QLatin1Char('/') + configured;
}

// `--set-password EMAIL`: the operator's way to give an account (an administrator's above all, which
// registration refuses) a password. The password comes from standard input, so it is never in the
// process list or the shell history.
int setPasswordFromInput(AuthService &auth, const QString &email)
{
    const std::optional<QString> password = readSecretLine(QStringLiteral("Password for %1: ").arg(email));
    if (!password) {
        qCritical() << "No password on standard input";
        return 1;
    }
    const Result<User> user = auth.setPassword(email, *password);
    if (!user) {
        qCritical() << "Password not set:" << user.error().message;
        return 1;
    }
    qInfo().noquote() << "Password set for" << user->email << "(role" << user->role
                      << "); its sessions are signed out and its API keys revoked";
    return 0;
}

// The database with its write-ahead log and shared memory, and the settings with the session secret, hold
// what no other account may read: files left open to others by an earlier version or by hand are closed.
void makeFilesPrivate(const QString &databasePath, const QString &settingsFile)
{
    QStringList paths {settingsFile};
    if (databasePath != QLatin1String(":memory:"))
        paths << databasePath << databasePath + QStringLiteral("-wal") << databasePath + QStringLiteral("-shm");
    for (const QString &path : paths)
        if (!path.isEmpty() && db::makePrivate(path))
            log::write(log::Level::warn, QStringLiteral("db"),
                QStringLiteral("file was open to other accounts; restricted it to its owner"),
                {{QStringLiteral("path"), path}});
}

void registerServiceRoutes(RouteTable &routes)
{
    const auto describe = [](const QHttpServerRequest &, QHttpServerResponder &responder) {
        writeJson(responder, StatusCode::Ok,
            QJsonObject {{QStringLiteral("name"), QStringLiteral("ZINTH API")},
                {QStringLiteral("version"), QStringLiteral("0.1.0")},
                {QStringLiteral("status"), QStringLiteral("ok")}});
    };
    const auto health = [](const QHttpServerRequest &, QHttpServerResponder &responder) {
        writeJson(responder, StatusCode::Ok,
            QJsonObject {{QStringLiteral("status"), QStringLiteral("healthy")},
                {QStringLiteral("timestamp"), timeutil::isoNowUtc()}});
    };
    routes.add(QStringLiteral("/"), describe, false);
    routes.add(QStringLiteral("/health"), health, false);
}

// A turn that never ended would hold its tokens until the month ends. No turn outlives the process, so at
// start every reservation is stale; while it runs, half an hour is longer than the longest streamed turn
// with its retries.
void sweepStaleReservations(db::Database &database, int maxAgeSeconds = 30 * 60)
{
    const Result<qint64> cleared = UsageRepository(database).clearStaleReservations(maxAgeSeconds);
    if (cleared.ok() && *cleared > 0)
        log::write(log::Level::info, QStringLiteral("db"), QStringLiteral("Stale reservations cleared"),
            {{QStringLiteral("count"), *cleared}});
}

void sweepUnsentAttachments(AttachmentService &attachments)
{
    const Result<qint64> swept = attachments.sweepUnsent();
    if (swept.ok() && *swept > 0)
        log::write(log::Level::info, QStringLiteral("db"), QStringLiteral("Unsent attachments swept"),
            {{QStringLiteral("count"), *swept}});
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("zinth-backend"));
    QCoreApplication::setApplicationVersion(QStringLiteral("0.1.0"));
    qInfo() << "ZINTH backend" << QCoreApplication::applicationVersion();

    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption setPasswordOption(QStringLiteral("set-password"),
        QStringLiteral("Set the password of the account EMAIL (created when missing) from standard input, then "
                       "exit."),
        QStringLiteral("EMAIL"));
    parser.addOption(setPasswordOption);
    parser.process(app);

    LoadedConfig loaded = loadConfig(QCoreApplication::applicationDirPath(), QDir::currentPath());
    Config &config = loaded.config;
    const quint16 port = loaded.port;
    config.databasePath = resolveDatabasePath(config.databasePath);

    if (const Result<void> valid = config.validate(); !valid.ok()) {
        qCritical() << "Invalid configuration:" << valid.error().message;
        return 1;
    }

    makeFilesPrivate(config.databasePath, loaded.settingsFile);
    db::Database database;
    if (const Result<void> opened = database.open(config.databasePath); !opened.ok()) {
        qCritical() << "Failed to open database:" << opened.error().message;
        return 1;
    }
    if (const Result<void> migrated = migrateDatabase(database); !migrated.ok()) {
        qCritical() << "Migration failed:" << migrated.error().message;
        return 1;
    }

    // Replies that an earlier run was still writing when it ended have no turn left to finish them.
    if (const Result<void> dropped = ConversationRepository(database).dropUnfinishedMessages(); !dropped.ok())
        log::write(log::Level::warn, QStringLiteral("db"), QStringLiteral("unfinished replies not dropped"),
            {{QStringLiteral("error"), dropped.error().code}});
    // Checkpoints run on a thread of their own from here on, never in a request's commit.
    db::Checkpointer checkpointer(database);
    // Long reads (the admin reports and listings, the key usage, the search and the exports) run on these workers.
    db::ReadPool reads(database);

    // All of them at start-up, then the stale ones every five minutes for as long as the backend runs.
    sweepStaleReservations(database, 0);
    QTimer reservationSweep;
    QObject::connect(&reservationSweep, &QTimer::timeout, [&database] { sweepStaleReservations(database); });
    reservationSweep.start(config.reservationSweepMs);

    // Uploads never sent with a message are swept by the same timer, a day after their upload.
    AttachmentService attachmentService(database);
    sweepUnsentAttachments(attachmentService);
    QObject::connect(
        &reservationSweep, &QTimer::timeout, [&attachmentService] { sweepUnsentAttachments(attachmentService); });

    // Services are built here, in order: authentication, gateway and chat, administration.
    const AuthConfig authConfig = AuthConfig::fromConfig(config);
    AuthService authService(authConfig, database, createHttpClient());
    if (parser.isSet(setPasswordOption))
        return setPasswordFromInput(authService, parser.value(setPasswordOption));

    AmbrelConfig ambrelConfig;
    ambrelConfig.baseUrl = config.ambrelBaseUrl;
    ambrelConfig.apiKey = config.ambrelApiKey;
    ambrelConfig.timeoutMs = 60000;
    ambrelConfig.streamTimeoutMs = config.gatewayStreamTimeoutMs;
    ambrelConfig.maxRetries = 3;
    ambrelConfig.retryDelayMs = 500;
    // The client's own stream limit comes after the gateway's, so a stream that runs too long always ends as
    // the gateway's "timeout", never as a normal end.
    CurlHttpClient::Limits gatewayLimits;
    gatewayLimits.streamMs = ambrelConfig.streamTimeoutMs + 5000;
    auto gateway = std::make_unique<AmbrelGateway>(ambrelConfig, std::make_unique<CurlHttpClient>(gatewayLimits));
    ChatConfig chatConfig;
    chatConfig.quota = QuotaPolicy {config.monthlyUserTokens, config.globalMonthlyTokens, config.warnRatio};
    chatConfig.defaultProfile = QStringLiteral("zinth-1");
    chatConfig.historyLimit = 50;
    chatConfig.maxOutputTokens = 8192;
    ChatService chatService(chatConfig, authConfig, database, std::move(gateway), createHttpClient());

    const AdminConfig adminConfig = AdminConfig::fromConfig(config);
    AdminService adminService(adminConfig, database, &reads);
    ApiKeyService apiKeyService(database, &reads);
    CompletionService completionService(chatService);
    ConversationSettingsService conversationSettings(database);
    SearchService searchService(database, &reads);
    ArchiveService archiveService(database, chatConfig.quota, &reads);

    QHttpServer httpServer;
    // The origin check compares with the port actually served, known only once the socket listens.
    quint16 servedPort = port;
    RouteTable routes(httpServer, servedPort);
    registerServiceRoutes(routes);
    // Routes of the services are registered here, in the order of the route table.
    registerAuthRoutes(routes, authService);
    auto signInStore = std::make_shared<PendingSignInStore>();
    registerGoogleSignInRoutes(routes, authService, signInStore, servedPort,
        FirebaseSettings {config.firebaseApiKey, config.firebaseAuthDomain, config.firebaseProjectId});
    registerChatRoutes(routes, authService, chatService);
    registerAttachmentRoutes(routes, authService, attachmentService);
    registerConversationRoutes(routes, authService, chatService, conversationSettings);
    registerSearchRoutes(routes, authService, searchService);
    registerArchiveRoutes(routes, authService, archiveService);
    registerAdminRoutes(routes, authService, adminService);
    registerApiKeyRoutes(routes, authService, adminService, apiKeyService);
    registerOpenAiRoutes(routes, authService, apiKeyService, completionService);

    ConnectionLimits connectionLimits;
    connectionLimits.headTimeoutMs = config.requestHeadTimeoutMs;
    connectionLimits.idleTimeoutMs = config.idleConnectionTimeoutMs;
    connectionLimits.total = config.maxConnections;
    connectionLimits.perPeer = config.maxConnectionsPerPeer;
    auto tcpServer = std::make_unique<LowDelayTcpServer>(nullptr, connectionLimits);
    // Another local account is bounded in how many connections it holds; the backend's own account is not.
    tcpServer->setPeerKey([](const QTcpSocket &socket) {
        LocalPeer peer;
        peer.uid = peerOwner(socket.peerAddress(), socket.peerPort(), socket.localAddress(), socket.localPort());
        return peer.isOwnAccount() ? QString() : peer.accountKey();
    });
    if (!tcpServer->listen(QHostAddress::LocalHost, port)) {
        qCritical() << "Failed to start server on port" << port << ":" << tcpServer->errorString();
        return 1;
    }
    servedPort = tcpServer->serverPort();
    if (!httpServer.bind(tcpServer.get())) {
        qCritical() << "Failed to bind HTTP server to TCP server";
        return 1;
    }
    tcpServer.release(); // owned by the HTTP server from here on

    qInfo() << "ZINTH backend listening on port" << port;
    return app.exec();
}
