// Streamed requests through the backend's own HTTP client alone (no database, no service): when each was
// sent and when its first event reached the caller, on CLOCK_MONOTONIC, one JSON line per request.
#include "gateway/CurlHttpClient.h"

#include <qcoro/qcorotask.h>

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>
#include <ctime>

namespace {

double monotonicSeconds()
{
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 4) {
        std::fprintf(stderr, "usage: stream_probe URL COUNT TAG_PREFIX\n");
        return 2;
    }
    const QString url = args.at(1);
    const int count = args.at(2).toInt();
    zinth::CurlHttpClient client;
    for (int index = 0; index < count; ++index) {
        const QString tag = QStringLiteral("%1 %2").arg(args.at(3)).arg(index, 4, 10, QLatin1Char('0'));
        const QJsonObject body {{"model", "auto"}, {"stream", true}, {"max_tokens", 8192}, {"temperature", 0.7},
            {"stream_options", QJsonObject {{"include_usage", true}}},
            {"messages",
                QJsonArray {QJsonObject {{"role", "system"}, {"content", QString(1400, QLatin1Char('s'))}},
                    QJsonObject {{"role", "user"}, {"content", tag}}}}};
        double first = 0;
        const double sent = monotonicSeconds();
        // A measuring program, not the backend: waiting in a nested loop is what it is for.
        QCoro::waitFor(client.requestStream(QStringLiteral("POST"), url,
            {{QStringLiteral("Accept"), QStringLiteral("text/event-stream")}},
            QJsonDocument(body).toJson(QJsonDocument::Compact), [&first](const QByteArray &data) {
                if (first == 0)
                    first = monotonicSeconds();
                return data != "[DONE]";
            }));
        std::printf("{\"tag\":\"%s\",\"sent\":%.9f,\"first\":%.9f}\n", qPrintable(tag), sent, first);
    }
    return 0;
}
