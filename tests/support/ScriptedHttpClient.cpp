// The scripted HttpClient: timers on its own context object deliver answers, chunks and completions.
#include "ScriptedHttpClient.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <qcoro/qcorosignal.h>
#include <qcoro/qcorotimer.h>

#include <chrono>

namespace zinth::test {

// Builds scripts and plays them back as HTTP exchanges. Each request records its call, takes the
// next script from the queue, runs onArrival and then lets wait() pass the scripted delays, so
// answers come through the event loop. wait() also watches the abort, and a false result from it
// turns into a cancelled request in both request kinds. Scripts must be queued before the request
// that uses them, because the script is taken as soon as the request starts.
Script answer(int status, const QByteArray &body, int delayMs)
{
    Script script;
    script.delayMs = delayMs;
    script.answer = Result<HttpResponse>(HttpResponse {status, body, {}});
    return script;
}

Script networkFailure()
{
    Script script;
    // Both answer and end are set because request() reads only the first and requestStream() only
    // the second.
    script.answer = Result<HttpResponse>::failure(QStringLiteral("network_error"),
        QStringLiteral("Network error: Connection refused"), {{QStringLiteral("url"), QStringLiteral("x")}});
    script.end = Result<void>::failure(QStringLiteral("network_error"), QStringLiteral("Stream error: broken"));
    return script;
}

Script stream(const QList<QList<QByteArray>> &groups, std::optional<Result<void>> end)
{
    Script script;
    // The 5 ms before each group bring every group in on its own turn of the event loop, while
    // events inside a group arrive together.
    for (const QList<QByteArray> &events : groups)
        script.arrivals.append({5, events});
    script.end = std::move(end);
    return script;
}

QByteArray chunk(const QString &content)
{
    return QJsonDocument(QJsonObject {{"id", "c1"}, {"model", "m"}, {"provider", "p"},
                             {"choices", QJsonArray {QJsonObject {{"delta", QJsonObject {{"content", content}}}}}}})
        .toJson(QJsonDocument::Compact);
}

QCoro::Task<bool> ScriptedHttpClient::wait(int delayMs, RequestAbort *abort)
{
    // An abort triggered earlier will not emit its signal for this wait, so it has to be checked
    // first.
    if (abort && abort->isTriggered())
        co_return false;
    if (!abort) {
        if (delayMs < 0) {
            // Never answered: the caller waits until the test ends.
            QObject never;
            co_await qCoro(&never, &QObject::destroyed);
        }
        co_await QCoro::sleepFor(std::chrono::milliseconds(delayMs));
        co_return true;
    }
    if (delayMs < 0) {
        co_await qCoro(abort, &RequestAbort::triggered);
        co_return false;
    }
    // The timed wait gives an empty optional when the time runs out before the signal, so no value
    // means that the delay passed undisturbed.
    const auto triggered = co_await qCoro(abort, &RequestAbort::triggered, std::chrono::milliseconds(delayMs));
    co_return !triggered.has_value();
}

QCoro::Task<Result<HttpResponse>> ScriptedHttpClient::request(QString method, QString url,
    QMap<QString, QString> headers, QByteArray body, RequestAbort *abort, qint64 maxBodyBytes)
{
    calls.append({method, url, headers, body});
    const Script script = next();
    if (script.onArrival)
        script.onArrival();
    // An empty answer becomes a delay of -1, which ends only through the abort. Past this point
    // the answer therefore has a value, and the dereferences below rely on it.
    if (!co_await wait(script.answer ? script.delayMs : -1, abort)) {
        ++aborted;
        co_return requestCancelled();
    }
    // A limit of 0 means none. With a limit of 10, a body of 10 bytes passes and one of 11 is
    // refused; failures pass through unchanged.
    if (maxBodyBytes > 0 && script.answer->ok() && script.answer->value().body.size() > maxBodyBytes)
        co_return bodyTooLarge();
    co_return *script.answer;
}

QCoro::Task<Result<void>> ScriptedHttpClient::requestStream(QString method, QString url,
    QMap<QString, QString> headers, QByteArray body, std::function<bool(const QByteArray &)> onChunk,
    RequestAbort *abort)
{
    calls.append({method, url, headers, body});
    const Script script = next();
    if (script.onArrival)
        script.onArrival();
    for (const Script::Arrival &arrival : script.arrivals) {
        if (!co_await wait(arrival.delayMs, abort)) {
            ++aborted;
            co_return requestCancelled();
        }
        // If the second of five events is answered with stop, the third is offered and counted as
        // late. A second stop ends the offers, so lateDeliveries is then 1, and the scripted end
        // is not used.
        for (qsizetype i = 0; i < arrival.events.size(); ++i) {
            if (onChunk(arrival.events.at(i)))
                continue;
            // Stop: the rest of this arrival is offered once more by the final extraction, then the
            // stream completes as a normal end.
            for (qsizetype rest = i + 1; rest < arrival.events.size(); ++rest) {
                ++lateDeliveries;
                if (!onChunk(arrival.events.at(rest)))
                    break;
            }
            co_return Result<void>::success();
        }
    }
    // As in request(), an empty end waits for the abort, so end has a value when it is returned.
    if (!co_await wait(script.end ? script.endDelayMs : -1, abort)) {
        ++aborted;
        co_return requestCancelled();
    }
    co_return *script.end;
}

Script ScriptedHttpClient::next()
{
    if (scripts.empty())
        return networkFailure();
    Script script = scripts.front();
    scripts.pop_front();
    return script;
}

} // namespace zinth::test
