// Byte-count token estimates of texts, message lists and tool definitions.
#include "util/Tokens.h"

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

} // namespace zinth
