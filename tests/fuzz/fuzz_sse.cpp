// Fuzz target: the event-stream extraction. The same bytes cut into arrivals at points the input chooses must
// give the same events and the same rest as one arrival, and no complete event may stay behind.
#include "gateway/HttpClient.h"

#include <QByteArray>
#include <QList>

#include <cstdint>
#include <cstdlib>

namespace {

struct Outcome {
    QList<QByteArray> events;
    QByteArray rest;
};

// Feeds `stream` in pieces whose sizes come from `cuts`; `stopAt` (if not negative) is the event whose
// consumer answers stop, after which extraction starts again with the next arrival, as the client does.
Outcome extract(const QByteArray &stream, const QByteArray &cuts)
{
    Outcome outcome;
    QByteArray buffer;
    qsizetype at = 0;
    qsizetype cut = 0;
    const auto consumer = [&outcome](const QByteArray &data) {
        outcome.events.append(data);
        return true;
    };
    while (at < stream.size()) {
        const qsizetype size = cuts.isEmpty() ? stream.size() : 1 + quint8(cuts.at(cut++ % cuts.size())) % 64;
        buffer.append(stream.mid(at, size));
        at += size;
        if (!zinth::extractServerSentEvents(buffer, consumer))
            std::abort(); // the consumer never asks to stop
    }
    outcome.rest = buffer;
    return outcome;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const qsizetype cutBytes = qsizetype(data[0] % 16);
    if (size_t(cutBytes) + 1 > size)
        return 0;
    const QByteArray cuts(reinterpret_cast<const char *>(data + 1), cutBytes);
    const QByteArray stream(reinterpret_cast<const char *>(data + 1 + cutBytes), qsizetype(size) - 1 - cutBytes);

    const Outcome whole = extract(stream, {});
    const Outcome pieces = extract(stream, cuts.isEmpty() ? QByteArray("\x07") : cuts);
    if (whole.events != pieces.events || whole.rest != pieces.rest)
        std::abort();
    if (whole.rest.contains("\n\n"))
        std::abort();
    // Every event handed over is made of stripped data values: none begins or ends with blank space.
    for (const QByteArray &event : whole.events)
        if (!event.isEmpty() && (event.front() == ' ' || event.back() == ' '))
            std::abort();

    // A consumer that stops at the first event leaves everything after that event in the buffer.
    QByteArray buffer = stream;
    int calls = 0;
    const bool goOn = zinth::extractServerSentEvents(buffer, [&calls](const QByteArray &) {
        ++calls;
        return false;
    });
    if (goOn != whole.events.isEmpty() || calls != (whole.events.isEmpty() ? 0 : 1))
        std::abort();
    return 0;
}
