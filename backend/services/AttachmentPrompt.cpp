// The frame around an attachment's text in the message sent to the model.
#include "services/AttachmentPrompt.h"

#include <algorithm>

namespace zinth {

QString codeFenceFor(const QString &text)
{
    qsizetype longest = 0;
    qsizetype run = 0;
    for (const QChar c : text) {
        run = c == u'`' ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    return QString(std::max<qsizetype>(3, longest + 1), u'`');
}

QString framedContent(const QString &content, const QList<Attachment> &attachments)
{
    QString framed = content;
    for (const Attachment &attachment : attachments) {
        const QString fence = codeFenceFor(attachment.text);
        framed += QStringLiteral("\n\nAttached file: %1\n%2\n%3\n%2").arg(attachment.name, fence, attachment.text);
    }
    return framed;
}

} // namespace zinth
