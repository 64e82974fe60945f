// The length bound of a chat message.
#include "util/MessageLimits.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QStringView>

#include <algorithm>

namespace zinth {

namespace {

qsizetype characterCount(QStringView text)
{
    qsizetype count = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        // The second half of a surrogate pair belongs to the character already counted.
        if (!(text.at(i).isLowSurrogate() && i > 0 && text.at(i - 1).isHighSurrogate()))
            ++count;
    }
    return count;
}

} // namespace

Result<void> checkMessageLength(const QString &content)
{
    // Every character takes at least one UTF-16 unit, so a short text needs no counting.
    if (content.size() <= maxMessageCharacters || characterCount(content) <= maxMessageCharacters)
        return Result<void>::success();
    return Result<void>::failure(QStringLiteral("invalid_request"), QStringLiteral("Message is too long"));
}

namespace {

// Cuts `text` so that its UTF-8 form fits `room` bytes (never inside a character); sets `cut` when it had to.
// Gives the bytes kept.
qsizetype fitWithin(QString &text, qsizetype room, bool &cut)
{
    QByteArray bytes = text.toUtf8();
    if (bytes.size() <= room)
        return bytes.size();
    cut = true;
    qsizetype end = std::max<qsizetype>(0, room);
    while (end > 0 && (uchar(bytes.at(end)) & 0xC0) == 0x80)
        --end;
    bytes.truncate(end);
    text = QString::fromUtf8(bytes);
    return end;
}

} // namespace

void AnswerBound::fit(QString &reasoning, QString &content)
{
    m_bytes += fitWithin(reasoning, maxAnswerBytes - m_bytes, m_reached);
    m_bytes += fitWithin(content, maxAnswerBytes - m_bytes, m_reached);
}

qsizetype compactJsonSizeBound(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::String:
        return 2 + 6 * value.toString().size();
    case QJsonValue::Double:
        return 32;
    case QJsonValue::Array: {
        qsizetype size = 2;
        for (const QJsonValue &element : value.toArray())
            size += compactJsonSizeBound(element) + 1;
        return size;
    }
    case QJsonValue::Object: {
        qsizetype size = 2;
        const QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it)
            size += 2 + 6 * it.key().size() + 1 + compactJsonSizeBound(it.value()) + 1;
        return size;
    }
    default: // null, true, false
        return 5;
    }
}

} // namespace zinth
