// Fuzz target: the gateway answer parser, on whole answers and on stream chunks alike.
#include "gateway/AmbrelGateway.h"

#include <QByteArray>

#include <cstdint>
#include <cstdlib>

namespace {

// The parser needs a gateway, which needs a client; this one is never asked anything.
class UnusedClient : public zinth::HttpClient {
public:
    void request(const QString &, const QString &, const QMap<QString, QString> &, const QByteArray &,
        std::function<void(zinth::Result<zinth::HttpResponse>)>) override
    {
        std::abort();
    }
    void requestStream(const QString &, const QString &, const QMap<QString, QString> &, const QByteArray &,
        std::function<bool(const QByteArray &)>, std::function<void(zinth::Result<void>)>) override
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
