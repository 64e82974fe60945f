// The scripted HttpClient: timers on its own context object deliver answers, chunks and completions.
#include "ScriptedHttpClient.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

#include <memory>

namespace zinth::test {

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
    script.answer = Result<HttpResponse>::failure(QStringLiteral("network_error"),
        QStringLiteral("Network error: Connection refused"), {{QStringLiteral("url"), QStringLiteral("x")}});
    script.end = Result<void>::failure(QStringLiteral("network_error"), QStringLiteral("Stream error: broken"));
    return script;
}

Script stream(const QList<QList<QByteArray>> &groups, std::optional<Result<void>> end)
{
    Script script;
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

struct ScriptedHttpClient::StreamState {
    Script script;
    std::function<bool(const QByteArray &)> onChunk;
    std::function<void(Result<void>)> onComplete;
};

void ScriptedHttpClient::request(const QString &method, const QString &url, const QMap<QString, QString> &headers,
    const QByteArray &body, std::function<void(Result<HttpResponse>)> callback)
{
    calls.append({method, url, headers, body});
    const Script script = next();
    if (script.onArrival)
        script.onArrival();
    if (!script.answer)
        return;
    QTimer::singleShot(script.delayMs, &m_context, [callback, result = *script.answer] { callback(result); });
}

void ScriptedHttpClient::requestStream(const QString &method, const QString &url, const QMap<QString, QString> &headers,
    const QByteArray &body, std::function<bool(const QByteArray &)> onChunk,
    std::function<void(Result<void>)> onComplete)
{
    calls.append({method, url, headers, body});
    auto state = std::make_shared<StreamState>();
    state->script = next();
    state->onChunk = std::move(onChunk);
    state->onComplete = std::move(onComplete);
    if (state->script.onArrival)
        state->script.onArrival();
    deliver(state, 0);
}

Script ScriptedHttpClient::next()
{
    if (scripts.empty())
        return networkFailure();
    Script script = scripts.front();
    scripts.pop_front();
    return script;
}

void ScriptedHttpClient::deliver(const std::shared_ptr<StreamState> &state, int index)
{
    if (index >= state->script.arrivals.size()) {
        if (state->script.end)
            QTimer::singleShot(
                state->script.endDelayMs, &m_context, [state, end = *state->script.end] { state->onComplete(end); });
        return;
    }
    const Script::Arrival arrival = state->script.arrivals.at(index);
    QTimer::singleShot(arrival.delayMs, &m_context, [this, state, arrival, index] {
        for (qsizetype i = 0; i < arrival.events.size(); ++i) {
            if (state->onChunk(arrival.events.at(i)))
                continue;
            // Abort: the rest of this arrival is offered once more by the final extraction, then the
            // stream completes as a normal end.
            for (qsizetype rest = i + 1; rest < arrival.events.size(); ++rest) {
                ++lateDeliveries;
                if (!state->onChunk(arrival.events.at(rest)))
                    break;
            }
            state->onComplete(Result<void>::success());
            return;
        }
        deliver(state, index + 1);
    });
}

} // namespace zinth::test
