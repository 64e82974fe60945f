// ambrel-local: an OpenAI-compatible stand-in for the Ambrel model gateway on 127.0.0.1, so that ZINTH
// runs on a machine without any model; optionally a relay to a real OpenAI-compatible server.
#include "LocalGateway.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QHttpServer>
#include <QTcpServer>

#include <cstdio>

namespace {

// Turns the command line into gateway options and then serves HTTP on the loopback interface until
// the event loop ends. Numeric options pass a range check and the relay address a form check
// before a socket is opened, so bad input ends the process with code 2, while a failure to listen
// or bind ends it with code 1. Errors and the final ready line go to stderr.
void fail(const QString &message)
{
    std::fprintf(stderr, "ambrel-local: %s\n", message.toUtf8().constData());
}

// A non-negative integer option, or nullopt after a message.
std::optional<int> intOption(const QCommandLineParser &parser, const QString &name, int maximum)
{
    bool ok = false;
    // toInt yields 0 on failure, which is also a legal value, so only ok tells "0" from "abc", an
    // empty string or a number too big for int. With a maximum of 65535, "70000" parses but fails
    // the range test.
    const int value = parser.value(name).toInt(&ok);
    if (!ok || value < 0 || value > maximum) {
        fail(QStringLiteral("--%1 wants a whole number from 0 to %2").arg(name).arg(maximum));
        return std::nullopt;
    }
    return value;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("ambrel-local"));
    QCoreApplication::setApplicationVersion(QStringLiteral("0.1.0"));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Stand-in for the Ambrel model gateway on 127.0.0.1: /v1/chat/completions (whole and streamed), "
                       "/v1/models, /v1/providers.\n"
                       "Offline (the default) it answers with a short Turkish text that quotes the last user message, "
                       "streamed word by word. Token counts are estimates: every started group of four UTF-8 bytes is "
                       "one token; a prompt counts its messages' texts plus 4 per message.\n"
                       "With --upstream it relays to an OpenAI-compatible server instead; the key for that server is "
                       "read from the environment variable AMBREL_UPSTREAM_API_KEY."));
    parser.addHelpOption();
    parser.addVersionOption();
    // Default values are strings that go through intOption like typed ones, so they must stay
    // within the limits checked below.
    parser.addOption({QStringLiteral("port"), QStringLiteral("Port on 127.0.0.1 (0 picks a free one)."),
        QStringLiteral("port"), QStringLiteral("31415")});
    parser.addOption({QStringLiteral("upstream"),
        QStringLiteral("Base address of an OpenAI-compatible server to relay to, e.g. http://127.0.0.1:8081."),
        QStringLiteral("url")});
    parser.addOption({QStringLiteral("upstream-model"),
        QStringLiteral("Model name sent upstream in place of \"auto\"."), QStringLiteral("name")});
    parser.addOption({QStringLiteral("latency-ms"), QStringLiteral("Delay before each answer begins."),
        QStringLiteral("ms"), QStringLiteral("0")});
    parser.addOption(
        {QStringLiteral("chunk-delay-ms"), QStringLiteral("Pause between the word pieces of an offline stream."),
            QStringLiteral("ms"), QStringLiteral("40")});
    // Ends the process itself on --help, --version or an unknown option.
    parser.process(app);

    ambrel::Options options;
    const std::optional<int> port = intOption(parser, QStringLiteral("port"), 65535);
    const std::optional<int> latency = intOption(parser, QStringLiteral("latency-ms"), 600000);
    const std::optional<int> chunkDelay = intOption(parser, QStringLiteral("chunk-delay-ms"), 600000);
    // Tested only after all three calls, so one run reports every bad number.
    if (!port || !latency || !chunkDelay)
        return 2;
    options.port = quint16(*port);
    options.latencyMs = *latency;
    options.chunkDelayMs = *chunkDelay;
    options.upstreamUrl = parser.value(QStringLiteral("upstream"));
    options.upstreamModel = parser.value(QStringLiteral("upstream-model"));
    options.upstreamKey = qEnvironmentVariable("AMBREL_UPSTREAM_API_KEY");
    // An empty address means offline mode and skips the checks. "localhost:8081" is refused
    // because QUrl reads "localhost" as its scheme.
    if (!options.upstreamUrl.isEmpty()) {
        const QUrl url(options.upstreamUrl, QUrl::StrictMode);
        if (!url.isValid() || (url.scheme() != u"http" && url.scheme() != u"https") || url.host().isEmpty()) {
            fail(QStringLiteral("--upstream wants an http:// or https:// address"));
            return 2;
        }
        // The path is appended as given; a trailing slash would double it.
        while (options.upstreamUrl.endsWith(QLatin1Char('/')))
            options.upstreamUrl.chop(1);
    }

    // Built after the trimming above, so it receives the final address. Declared before the
    // server, it is destroyed after it and outlives the registered routes.
    ambrel::LocalGateway gateway(options);
    QHttpServer server;
    gateway.registerRoutes(server);
    auto *tcp = new ambrel::LowDelayServer(&server);
    // The socket must already be listening when it is passed to bind.
    if (!tcp->listen(QHostAddress::LocalHost, options.port)) {
        fail(QStringLiteral("cannot listen on 127.0.0.1:%1: %2").arg(options.port).arg(tcp->errorString()));
        return 1;
    }
    if (!server.bind(tcp)) {
        fail(QStringLiteral("cannot serve HTTP on the listening socket"));
        return 1;
    }
    const QString mode = options.upstreamUrl.isEmpty() ? QStringLiteral("offline")
                                                       : QStringLiteral("relaying to ") + options.upstreamUrl;
    // Prints the socket's own port, because with --port 0 options.port is still 0 while the system
    // has picked a real one.
    std::fprintf(stderr, "ambrel-local listening on http://127.0.0.1:%u (%s)\n", unsigned(tcp->serverPort()),
        mode.toUtf8().constData());
    std::fflush(stderr);
    // Requests are handled only once this loop runs; clients connecting earlier wait in the
    // socket's queue.
    return app.exec();
}
