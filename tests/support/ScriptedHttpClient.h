// An HttpClient for tests that answers each request from a script, later, through the event loop, as a
// network client does; streams emulate the client's stop and final extraction, and an abort ends any
// request at once with "cancelled".
#pragma once

#include "gateway/HttpClient.h"

#include <QList>

#include <deque>
#include <functional>
#include <optional>

namespace zinth::test {

// What the scripted client does with one request.
struct Script {
    // Whole request: the answer after `delayMs`, or nothing at all when `answer` is empty.
    int delayMs = 0;
    std::optional<Result<HttpResponse>> answer;

    // Streamed request: groups of events, each group arriving at once after its delay, then the end.
    struct Arrival {
        int delayMs = 0;
        QList<QByteArray> events;
    };
    QList<Arrival> arrivals;
    int endDelayMs = 0;
    // Empty: the stream never ends by itself.
    std::optional<Result<void>> end = Result<void>::success();
    // Runs when the request arrives, before anything is answered.
    std::function<void()> onArrival;
};

Script answer(int status, const QByteArray &body, int delayMs = 0);
// A refused connection, for whole and streamed requests alike.
Script networkFailure();
Script stream(const QList<QList<QByteArray>> &groups, std::optional<Result<void>> end = Result<void>::success());
// One streamed completion chunk with this content.
QByteArray chunk(const QString &content);

class ScriptedHttpClient : public HttpClient {
public:
    struct Call {
        QString method;
        QString url;
        QMap<QString, QString> headers;
        QByteArray body;
    };

    // Used in order; without one left, a request gets networkFailure().
    std::deque<Script> scripts;
    QList<Call> calls;
    // Events offered after the consumer answered stop (the client's final extraction).
    int lateDeliveries = 0;

    // Requests that ended through their abort.
    int aborted = 0;

    QCoro::Task<Result<HttpResponse>> request(QString method, QString url, QMap<QString, QString> headers,
        QByteArray body, RequestAbort *abort = nullptr, qint64 maxBodyBytes = 0) override;
    QCoro::Task<Result<void>> requestStream(QString method, QString url, QMap<QString, QString> headers,
        QByteArray body, std::function<bool(const QByteArray &)> onChunk, RequestAbort *abort = nullptr) override;

private:
    Script next();
    // Lets `delayMs` pass (forever when negative); false when `abort` came first.
    QCoro::Task<bool> wait(int delayMs, RequestAbort *abort);
};

} // namespace zinth::test
