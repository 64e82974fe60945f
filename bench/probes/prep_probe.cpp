// What a chat turn's preparation costs before the gateway is asked, step by step, on a database file of its
// own: the same calls the chat service makes, each timed over many rounds; medians in microseconds as JSON.
#include "Config.h"
#include "db/Database.h"
#include "db/Migrations.h"
#include "repositories/ConversationRepository.h"
#include "repositories/UsageRepository.h"
#include "services/AuthService.h"
#include "util/Ids.h"
#include "util/Time.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <vector>

using namespace zinth;

namespace {

// Fills the HTTP client slot that AuthService's constructor asks for. Both calls finish at once
// with the cancelled result, so no network time can enter the measurements.
class NoClient : public HttpClient {
public:
    QCoro::Task<Result<HttpResponse>> request(
        QString, QString, QMap<QString, QString>, QByteArray, RequestAbort *, qint64) override
    {
        co_return requestCancelled();
    }
    QCoro::Task<Result<void>> requestStream(QString, QString, QMap<QString, QString>, QByteArray,
        std::function<bool(const QByteArray &)>, RequestAbort *) override
    {
        co_return requestCancelled();
    }
};

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? QByteArray(argv[1]).toInt() : 2000;
    // Declared before the database so that it is destroyed after it: the directory is removed only
    // once the database object is gone.
    QTemporaryDir dir;
    db::Database database;
    if (!database.open(dir.filePath(QStringLiteral("prep.db"))).ok() || !migrateDatabase(database).ok())
        return 1;
    Config config;
    config.sessionSecret = QStringLiteral("probe-secret-0123456789abcdefghijklmnopqrstuvwxyz");
    AuthService auth(AuthConfig::fromConfig(config), database, std::make_unique<NoClient>());
    // One user and one session are set up here, outside the timing, and shared by all rounds.
    const QString token = auth.devAuth(QStringLiteral("probe@bench.local"), QString(), QString())->token;
    const QString userId = auth.validateSession(token)->id;
    ConversationRepository conversations(database);
    UsageRepository usage(database);
    // The allowances are far above what a run reserves: 2000 rounds of 8600 tokens come to 17.2
    // million, against a user limit of 10^12, so the quota doesn't cut the reservation step short.
    const QuotaPolicy policy {1000000000000LL, 100000000000000LL, 0.8};

    std::map<QString, std::vector<double>> samples;
    // Runs the step once and files its duration under the name, nanoseconds divided by 1000 giving
    // microseconds. The step runs before time() returns, so the lambdas may capture the round's
    // locals by reference.
    const auto time = [&samples](const QString &name, const std::function<void()> &step) {
        QElapsedTimer timer;
        timer.start();
        step();
        samples[name].push_back(double(timer.nsecsElapsed()) / 1000.0);
    };
    for (int round = 0; round < rounds; ++round) {
        // Kept outside the steps because step 3 fills it and steps 4 and 6 use it.
        QString conversationId;
        QString requestId = ids::uuidV4();
        // The leading digits keep the steps in order, as both the sample map and the JSON object
        // sort by key.
        time(QStringLiteral("1 session check (route)"), [&] { auth.validateSession(token); });
        time(QStringLiteral("2 session check (service)"), [&] { auth.validateSession(token); });
        time(QStringLiteral("3 new conversation"), [&] {
            conversationId
                = conversations
                      .create(userId, QStringLiteral("New Chat"), QStringLiteral("chat"), QStringLiteral("auto"))
                      ->id;
        });
        // Reads the conversation created just above, before step 6 adds its message, so this is
        // not the cost of a long history.
        time(QStringLiteral("4 history read"), [&] { conversations.messages(conversationId, 50); });
        time(QStringLiteral("5 reservation"), [&] { usage.reserve(requestId, userId, 8600, policy, 0, QString()); });
        time(QStringLiteral("6 user message stored"), [&] {
            Message message;
            message.id = ids::uuidV4();
            message.conversationId = conversationId;
            message.role = QStringLiteral("user");
            message.content = QStringLiteral("Merhaba");
            message.createdAt = timeutil::isoNowUtc();
            conversations.addMessage(message);
        });
        // Called outside time(), so its cost appears in no sample.
        usage.release(requestId);
    }
    QJsonObject medians;
    double total = 0;
    for (auto &[name, values] : samples) {
        std::sort(values.begin(), values.end());
        // For an even count this is the upper of the two middle values: with 2000 samples, index
        // 1000. A name enters the map only together with a sample, so the list is not empty.
        const double median = values[values.size() / 2];
        total += median;
        medians.insert(name, qRound(median * 10) / 10.0);
    }
    // Adds the unrounded medians, so it can differ slightly from the sum of the printed ones,
    // which are rounded to one decimal.
    medians.insert(QStringLiteral("sum of medians"), qRound(total * 10) / 10.0);
    std::printf("%s\n", QJsonDocument(medians).toJson(QJsonDocument::Compact).constData());
    return 0;
}
