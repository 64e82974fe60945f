// Byte-count token estimates of texts, message lists and tool definitions.
#include "util/Tokens.h"

#include "Log.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <algorithm>
#include <limits>

namespace zinth {

namespace {

qint64 tokensForBytes(qint64 bytes)
{
    return (bytes + 2) / 3;
}

// Sums are kept in 64 bits and only the result is narrowed, so a huge input saturates instead of wrapping.
int saturated(qint64 value)
{
    return int(std::min<qint64>(value, std::numeric_limits<int>::max()));
}

qint64 textTokens(const QString &text)
{
    return std::max<qint64>(1, tokensForBytes(text.toUtf8().size()));
}

qint64 compactJsonTokens(const QJsonArray &array)
{
    return tokensForBytes(QJsonDocument(array).toJson(QJsonDocument::Compact).size());
}

} // namespace

int estimateTokens(const QString &text)
{
    return saturated(textTokens(text));
}

int estimateTokensForMessages(const QJsonArray &messages)
{
    qint64 sum = 0;
    for (const QJsonValue &element : messages) {
        // A non-object element reads as an empty message; a non-string content reads as the empty text.
        const QJsonObject message = element.toObject();
        sum += textTokens(message.value(QStringLiteral("content")).toString());
        sum += textTokens(message.value(QStringLiteral("reasoning")).toString());
        sum += 4;
        const QJsonArray toolCalls = message.value(QStringLiteral("tool_calls")).toArray();
        if (!toolCalls.isEmpty())
            sum += compactJsonTokens(toolCalls);
    }
    return saturated(sum + 3);
}

int estimateTokensForTools(const QJsonArray &tools)
{
    if (tools.isEmpty())
        return 0;
    return saturated(compactJsonTokens(tools));
}

qint64 estimateReplyTokens(const QString &content, const QString &reasoning, const QJsonArray &toolCalls)
{
    qint64 sum = 0;
    if (!content.isEmpty())
        sum += textTokens(content);
    if (!reasoning.isEmpty())
        sum += textTokens(reasoning);
    if (!toolCalls.isEmpty())
        sum += compactJsonTokens(toolCalls);
    return sum;
}

qint64 inputReportBound(qint64 promptEstimate)
{
    // Estimates come from bodies of at most a few megabytes, so the product stays far inside 64 bits.
    return 4 * std::clamp<qint64>(promptEstimate, 0, std::numeric_limits<qint32>::max()) + 1000;
}

BookedTokens bookedTokens(qint64 reportedInput, qint64 reportedOutput, bool reportedEstimated, qint64 promptEstimate,
    qint64 askedOutput, const QString &content, const QString &reasoning, const QJsonArray &toolCalls)
{
    // A gateway's counts are outside input: booked as they came they could pass the allowance many times over,
    // or wrap the period's sums.
    if (askedOutput > 0 && reportedOutput > askedOutput) {
        log::write(log::Level::warn, QStringLiteral("chat"),
            QStringLiteral("Gateway reported more output than it was asked for"),
            {{QStringLiteral("max_tokens"), askedOutput}, {QStringLiteral("output_tokens"), reportedOutput}});
        reportedOutput = askedOutput;
    }
    if (const qint64 bound = inputReportBound(promptEstimate); reportedInput > bound) {
        log::write(log::Level::warn, QStringLiteral("chat"),
            QStringLiteral("Gateway reported more input than the prompt can hold"),
            {{QStringLiteral("input_bound"), bound}, {QStringLiteral("input_tokens"), reportedInput}});
        reportedInput = bound;
    }
    BookedTokens booked {reportedInput, reportedOutput, reportedEstimated};
    if (booked.input <= 0) {
        booked.input = std::max<qint64>(0, promptEstimate);
        booked.estimated = true;
    }
    if (booked.output <= 0) {
        const qint64 reply = estimateReplyTokens(content, reasoning, toolCalls);
        if (reply > 0) {
            // The gateway was asked for no more than this; a longer guess would book beyond the reservation.
            booked.output = askedOutput > 0 ? std::min(reply, askedOutput) : reply;
            booked.estimated = true;
        } else if (reportedInput <= 0) {
            booked.output = 0;
        }
    }
    return booked;
}

} // namespace zinth
