// Reads just enough of a request head to know how large its body is going to be.
#include "http/RequestSizeLimit.h"

#include "http/HttpConventions.h"

#include <QJsonDocument>

#include <algorithm>
#include <limits>

namespace zinth {

namespace {

bool isLeadingBlank(char c)
{
    return c == '\r' || c == '\n' || c == ' ' || c == '\t' || c == '\v';
}

// Offset just past the blank line that ends the head, or -1 while it has not arrived. The first line feed
// ends the request line, so an empty line right after it is a head without headers.
qsizetype headEnd(QByteArrayView bytes)
{
    for (qsizetype at = bytes.indexOf('\n'); at >= 0; at = bytes.indexOf('\n', at + 1)) {
        const QByteArrayView rest = bytes.sliced(at + 1);
        if (rest.startsWith("\r\n"))
            return at + 3;
        if (rest.startsWith("\n"))
            return at + 2;
    }
    return -1;
}

constexpr qint64 hugeLength = std::numeric_limits<qint64>::max();

// Digits beyond 64 bits still announce a huge body; any other text that is no number is left to the HTTP
// server's own parser and counts 0 here.
qint64 announcedLength(QByteArrayView value)
{
    bool ok = false;
    const qulonglong length = value.toULongLong(&ok);
    if (ok)
        return length > qulonglong(hugeLength) ? hugeLength : qint64(length);
    const bool digits
        = !value.isEmpty() && std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; });
    return digits ? hugeLength : 0;
}

struct BodyFraming {
    bool chunked = false;
    qint64 contentLength = 0;
};

BodyFraming readFraming(QByteArrayView head)
{
    BodyFraming framing;
    qsizetype lineStart = head.indexOf('\n') + 1;
    while (lineStart < head.size()) {
        qsizetype lineEnd = head.indexOf('\n', lineStart);
        if (lineEnd < 0)
            lineEnd = head.size();
        const QByteArrayView line = head.sliced(lineStart, lineEnd - lineStart);
        lineStart = lineEnd + 1;
        const qsizetype colon = line.indexOf(':');
        if (colon < 0)
            continue;
        const QByteArrayView name = line.first(colon).trimmed();
        const QByteArrayView value = line.sliced(colon + 1).trimmed();
        if (name.compare("content-length", Qt::CaseInsensitive) == 0) {
            // Of repeated lengths the largest counts, whichever one the HTTP server's parser goes by.
            framing.contentLength = std::max(framing.contentLength, announcedLength(value));
        } else if (name.compare("transfer-encoding", Qt::CaseInsensitive) == 0) {
            if (value.toByteArray().toLower().contains("chunked"))
                framing.chunked = true;
        }
    }
    return framing;
}

// Blank lines left over from a previous request on the connection come before the request line.
qsizetype leadingBlanks(QByteArrayView start)
{
    qsizetype lead = 0;
    while (lead < start.size() && isLeadingBlank(start.at(lead)))
        ++lead;
    return lead;
}

} // namespace

qint64 requestBodyBound(QByteArrayView start)
{
    const QByteArrayView request = start.sliced(leadingBlanks(start));
    static constexpr QByteArrayView importLine = "POST /api/v1/me/import";
    if (!request.startsWith(importLine) || request.size() == importLine.size())
        return maxRequestBodyBytes;
    const char next = request.at(importLine.size());
    return next == ' ' || next == '?' ? maxImportBodyBytes : maxRequestBodyBytes;
}

RequestSize judgeRequestSize(QByteArrayView start, qint64 received)
{
    const qsizetype lead = leadingBlanks(start);
    const QByteArrayView request = start.sliced(lead);
    const qint64 requestReceived = received - lead;

    const qsizetype end = headEnd(request.first(std::min<qsizetype>(request.size(), maxRequestHeadBytes)));
    if (end < 0)
        return requestReceived > maxRequestHeadBytes ? RequestSize::tooLarge : RequestSize::acceptable;

    const BodyFraming framing = readFraming(request.first(end));
    const qint64 bound = requestBodyBound(request);
    if (framing.contentLength > bound)
        return RequestSize::tooLarge;
    if (framing.chunked && requestReceived - end > bound)
        return RequestSize::tooLarge;
    return RequestSize::acceptable;
}

QByteArray payloadTooLargeResponse(qint64 bound)
{
    const QByteArray body = QJsonDocument(errorEnvelope(QStringLiteral("payload_too_large"),
                                              QStringLiteral("Request body is larger than %1 MiB").arg(bound >> 20)))
                                .toJson(QJsonDocument::Compact);
    QHttpHeaders headers;
    headers.append(QHttpHeaders::WellKnownHeader::ContentType, "application/json");
    addCorsHeaders(headers);
    headers.append(QHttpHeaders::WellKnownHeader::ContentLength, QByteArray::number(body.size()));
    headers.append(QHttpHeaders::WellKnownHeader::Connection, "close");

    QByteArray response = QByteArrayLiteral("HTTP/1.1 413 Payload Too Large\r\n");
    for (qsizetype i = 0; i < headers.size(); ++i)
        response += headers.nameAt(i).toString().toLatin1() + ": " + headers.valueAt(i).toByteArray() + "\r\n";
    return response + "\r\n" + body;
}

} // namespace zinth
