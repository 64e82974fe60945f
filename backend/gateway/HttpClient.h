// Outgoing HTTP: whole requests and server-sent event streams, each an operation the caller awaits.
#pragma once

#include "Result.h"

#include <QByteArray>
#include <QMap>
#include <QObject>
#include <QString>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

namespace zinth {

struct HttpResponse {
    int status = 0;
    QByteArray body;
    QMap<QString, QString> headers;
};

// Lets whoever started a request end it early (the caller's client hung up, a time limit passed). The request
// then completes at once with "cancelled"; triggering twice does nothing more.
class RequestAbort : public QObject {
    Q_OBJECT

public:
    void trigger();
    bool isTriggered() const { return m_triggered; }

Q_SIGNALS:
    void triggered();

private:
    bool m_triggered = false;
};

// One call's abort: triggered by the caller's own abort (when given) or by the time limit, whichever comes first.
class LimitedAbort {
public:
    LimitedAbort(int limitMs, RequestAbort *outer);

    RequestAbort *get() { return &m_abort; }
    bool timedOut() const { return m_timedOut; }
    bool abortedByCaller() const { return m_outer && m_outer->isTriggered(); }

private:
    RequestAbort m_abort;
    QTimer m_limit;
    RequestAbort *m_outer;
    bool m_timedOut = false;
};

class HttpClient {
public:
    virtual ~HttpClient() = default;

    // The answer (any HTTP status), a "network_error" (no answer, or a body cut before its end), or
    // "cancelled" when `abort` was triggered. With `maxBodyBytes` above 0 a longer answer body is not read
    // further: the request ends as "body_too_large".
    virtual QCoro::Task<Result<HttpResponse>> request(QString method, QString url, QMap<QString, QString> headers,
        QByteArray body, RequestAbort *abort = nullptr, qint64 maxBodyBytes = 0) = 0;
    // `onChunk` gets each event's data and answers whether to go on; a stop asked by `onChunk` is a normal end.
    // An answer of 400 or above fails as "http_status" with details "status", "body" and "headers" (an object).
    virtual QCoro::Task<Result<void>> requestStream(QString method, QString url, QMap<QString, QString> headers,
        QByteArray body, std::function<bool(const QByteArray &)> onChunk, RequestAbort *abort = nullptr) = 0;
};

std::unique_ptr<HttpClient> createHttpClient();

Error requestCancelled();
Error bodyTooLarge();

// Cuts every complete event (ended by LF LF) off the front of `buffer` and hands its data to `onChunk`.
// Returns false as soon as `onChunk` asks to stop; the events after it stay in the buffer.
bool extractServerSentEvents(QByteArray &buffer, const std::function<bool(const QByteArray &)> &onChunk);

} // namespace zinth
