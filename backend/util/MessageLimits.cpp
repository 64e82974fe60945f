// The length bound of a chat message.
#include "util/MessageLimits.h"

#include <QByteArray>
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

} // namespace zinth
