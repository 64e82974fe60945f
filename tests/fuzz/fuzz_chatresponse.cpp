// Fuzz target: the gateway answer parser, on whole answers and on stream chunks alike.
#include "gateway/AmbrelGateway.h"

#include <QByteArray>

#include <cstdint>
#include <cstdlib>

namespace {

// The parser needs a gateway, which needs a client; this one is never asked anything.
class UnusedClient : public zinth::HttpClient {
public:
    QCoro::Task<zinth::Result<zinth::HttpResponse>> request(
        QString, QString, QMap<QString, QString>, QByteArray, zinth::RequestAbort *, qint64) override
    {
        std::abort();
    }
    QCoro::Task<zinth::Result<void>> requestStream(QString, QString, QMap<QString, QString>, QByteArray,
        std::function<bool(const QByteArray &)>, zinth::RequestAbort *) override
    {
        std::abort();
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static zinth::AmbrelGateway gateway(zinth::AmbrelConfig {}, std::make_unique<UnusedClient>());
    const QByteArray body(reinterpret_cast<const char *>(data), qsizetype(size));
    const zinth::Result<zinth::ChatResponse> parsed = gateway.parseChatResponse(body);
    if (!parsed.ok()) {
        // Failures are one of the two parser errors, each with a message.
        const QString code = parsed.error().code;
        if ((code != u"invalid_response" && code != u"ambrel_error") || parsed.error().message.isEmpty())
            std::abort();
    }
    return 0;
}
