// The abort of a request, its time-limited form, and the server-sent event framing shared by the clients.
#include "gateway/HttpClient.h"

namespace zinth {

void RequestAbort::trigger()
{
    if (m_triggered)
        return;
    // Set before the signal goes out, so a slot that calls trigger() again returns at the check
    // above.
    m_triggered = true;
    Q_EMIT triggered();
}

LimitedAbort::LimitedAbort(int limitMs, RequestAbort *outer)
    : m_outer(outer)
{
    m_limit.setSingleShot(true);
    QObject::connect(&m_limit, &QTimer::timeout, &m_abort, [this] {
        // Set before the trigger, so whoever reacts to the abort already sees timedOut() as true.
        m_timedOut = true;
        m_abort.trigger();
    });
    if (outer) {
        QObject::connect(outer, &RequestAbort::triggered, &m_abort, &RequestAbort::trigger);
        // An outer abort triggered earlier never emits again, so the connection alone would miss
        // it.
        if (outer->isTriggered())
            m_abort.trigger();
    }
    m_limit.start(limitMs);
}

Error requestCancelled()
{
    return Error::fromCode(QStringLiteral("cancelled"), QStringLiteral("Request cancelled"));
}

Error bodyTooLarge()
{
    return Error::fromCode(QStringLiteral("body_too_large"), QStringLiteral("Response body too large"));
}

bool extractServerSentEvents(QByteArray &buffer, const std::function<bool(const QByteArray &)> &onChunk)
{
    qsizetype start = 0;
    bool goOn = true;
    while (goOn) {
        // With "data: a\n\ndata: b" the first end is 7 and start becomes 9; "data: b" then waits
        // in the buffer for its blank line.
        const qsizetype end = buffer.indexOf("\n\n", start);
        if (end < 0)
            break;
        const QByteArray event = buffer.mid(start, end - start);
        start = end + 2;

        QByteArray data;
        const QList<QByteArray> lines = event.split('\n');
        for (const QByteArray &line : lines) {
            if (line.startsWith("data:")) {
                data += line.mid(5).trimmed();
                data += '\n';
            }
        }
        // Skips events without a data line; a bare "data:" has left "\n" here and reaches onChunk
        // as empty data.
        if (data.isEmpty())
            continue;
        data.chop(1);
        goOn = onChunk(data);
    }
    // Also removes the event at which onChunk stopped.
    buffer.remove(0, start);
    return goOn;
}

} // namespace zinth
