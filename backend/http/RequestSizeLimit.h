// The size bound of an incoming request, judged from its first bytes while the rest is still arriving.
#pragma once

#include <QByteArray>
#include <QByteArrayView>

namespace zinth {

constexpr qint64 maxRequestBodyBytes = 1024 * 1024;
// A request line and headers longer than this are refused as well: nothing legitimate comes near it.
constexpr qint64 maxRequestHeadBytes = 64 * 1024;

enum class RequestSize { acceptable, tooLarge };

// `start` holds the first bytes of one request (at most maxRequestHeadBytes plus a few are looked at) and
// `received` counts every byte of it that has arrived so far. Too large: a head without its end after
// maxRequestHeadBytes, a Content-Length over maxRequestBodyBytes, or a chunked body whose bytes received,
// framing included, pass maxRequestBodyBytes. Bytes past a Content-Length belong to the next request.
RequestSize judgeRequestSize(QByteArrayView start, qint64 received);

// The complete 413 answer, "payload_too_large" in the error envelope, after which the connection closes.
QByteArray payloadTooLargeResponse();

} // namespace zinth
