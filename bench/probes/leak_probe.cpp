// Whole chat requests in a loop through the backend's HTTP client or its gateway client alone, printing the
// resident size every 2000 requests: tells a leak of those layers apart from one of the rest of a turn.
#include "gateway/AmbrelGateway.h"
#include "gateway/CurlHttpClient.h"

#include <qcoro/qcorotask.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>

#include <cstdio>

namespace {

// Takes the number from the VmRSS line of Linux's process status file: the six-character label is
// cut off, the padding trimmed and the unit dropped. Returns 0 when the file can't be opened or
// has no such line.
long rssKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 4) {
        std::fprintf(stderr, "usage: leak_probe client|gateway BASE_URL COUNT\n");
        return 2;
    }
    const QString mode = args.at(1);
    const QString base = args.at(2);
    const int count = args.at(3).toInt();
    zinth::AmbrelConfig config;
    config.baseUrl = base;
    zinth::AmbrelGateway gateway(config, std::make_unique<zinth::CurlHttpClient>());
    // LIMIT_MS replaces the first limit; unset, zero or non-numeric text reads as 0 and falls back
    // to 60000. Only this client gets it, as the gateway's own is built with defaults.
    zinth::CurlHttpClient client(zinth::CurlHttpClient::Limits {
        qEnvironmentVariableIntValue("LIMIT_MS") ? qEnvironmentVariableIntValue("LIMIT_MS") : 60000, 300000});
    zinth::ChatRequest request;
    request.model = QStringLiteral("auto");
    request.messages = QJsonArray {QJsonObject {{"role", "user"}, {"content", "Merhaba"}}};
    const QByteArray body = R"({"model":"auto","stream":false,"messages":[{"role":"user","content":"Merhaba"}]})";
    // Requests run strictly one after another, since waitFor() returns only when the task is done.
    // A COUNT that is no number reads as 0, so nothing is sent and the exit code is still 0.
    for (int i = 1; i <= count; ++i) {
        // Every mode text other than "gateway" takes the plain client path.
        if (mode == u"gateway") {
            if (!QCoro::waitFor(gateway.chat(request)).ok())
                return 1;
        } else {
            const bool ok = QCoro::waitFor(
                client.request(QStringLiteral("POST"), base + QStringLiteral("/v1/chat/completions"), {}, body))
                                .ok();
            if (!ok)
                return 1;
        }
        // Runs shorter than 2000 requests print nothing.
        if (i % 2000 == 0)
            std::printf("%d %ld\n", i, rssKb());
    }
    return 0;
}
