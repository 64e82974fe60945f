// The size bound of an incoming request, judged from its first bytes while the rest is still arriving.
#pragma once

#include <QByteArray>
#include <QByteArrayView>

namespace zinth {

constexpr qint64 maxRequestBodyBytes = 1024 * 1024;
// An import carries a whole export (every conversation with every version), so its path has a bound of its own.
constexpr qint64 maxImportBodyBytes = 64 * 1024 * 1024;
// A request line and headers longer than this are refused as well: nothing legitimate comes near it.
constexpr qint64 maxRequestHeadBytes = 64 * 1024;

enum class RequestSize { acceptable, tooLarge };

// The body bound of the request that `start` begins: maxImportBodyBytes for "POST /api/v1/me/import", else
// maxRequestBodyBytes.
qint64 requestBodyBound(QByteArrayView start);

// `start` holds the first bytes of one request (at most maxRequestHeadBytes plus a few are looked at) and
// `received` counts every byte of it that has arrived so far. Too large: a head without its end after
// maxRequestHeadBytes, a Content-Length over the request's body bound, or a chunked body whose bytes received,
// framing included, pass that bound. Bytes past a Content-Length belong to the next request.
RequestSize judgeRequestSize(QByteArrayView start, qint64 received);

// The complete 413 answer, "payload_too_large" in the error envelope naming the bound, after which the
// connection closes.
QByteArray payloadTooLargeResponse(qint64 bound = maxRequestBodyBytes);

} // namespace zinth
