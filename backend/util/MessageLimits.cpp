// The length bound of a chat message.
#include "util/MessageLimits.h"

#include <QStringView>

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

} // namespace zinth
