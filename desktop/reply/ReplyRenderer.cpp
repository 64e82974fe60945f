// The reply renderer as QML sees it.
#include "ReplyRenderer.h"

#include "CodeHighlighter.h"
#include "ReplyMarkdown.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QVariantMap>
#include <QtQml/QQmlEngine>

QVariantList ReplyRenderer::blocks(const QString &markdown) const
{
    ReplyStyle style;
    style.linkColor = m_linkColor.name();
    style.inlineCodeBackground = m_inlineCodeBackground.name();
    style.blockCodeBackground = m_blockCodeBackground.name();
    style.tableBorderColor = m_tableBorderColor.name();
    style.blockSpacing = m_blockSpacing;
    QVariantList out;
    for (const ReplyBlock &block : renderReply(markdown, style)) {
        out.append(QVariantMap {
            {QStringLiteral("kind"), block.kind},
            {QStringLiteral("html"), block.html},
            {QStringLiteral("language"), block.language},
            {QStringLiteral("code"), block.code},
            {QStringLiteral("level"), block.level},
        });
    }
    return out;
}

namespace {

// The bubbles reach the renderer and the code colouring as types of "Zinth.Reply", in the program and
// in every test that links the interface.
void registerReplyTypes()
{
    qmlRegisterType<ReplyRenderer>("Zinth.Reply", 1, 0, "ReplyRenderer");
    qmlRegisterType<CodeHighlighter>("Zinth.Reply", 1, 0, "CodeHighlighter");
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(registerReplyTypes)
