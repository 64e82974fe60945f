// An assistant reply drawn from its Markdown: one piece per top-level block, picked by its kind. The
// pieces live in a model that is changed in place, so a growing reply redraws only its last piece.
import QtQuick
import Zinth.Reply
import "../.."

Column {
    id: reply

    required property string content
    // The window's theme, or null for the default one. A binding from outside may set it after the
    // pieces' own bindings have run, so they read it through tokens().
    required property Theme theme
    property string copyLabel: "Kopyala"
    property string monospaceFamily: Qt.platform.os === "windows" ? "Consolas" : "monospace"
    readonly property alias blocks: blockModel

    signal copyRequested(string text)

    function tokens() {
        return theme !== null ? theme : fallbackTheme;
    }

    function update() {
        var parts = renderer.blocks(content);
        // A reply drawn for the first time (a stored one above all) goes in as one insertion: piece by
        // piece, every piece would change the bubble's height, and the chat view would place its entries
        // anew after each.
        if (blockModel.count === 0) {
            var all = [];
            for (var p = 0; p < parts.length; ++p)
                all.push(parts[p]);
            blockModel.append(all);
            return;
        }
        for (var i = 0; i < parts.length; ++i) {
            var part = parts[i];
            if (i >= blockModel.count) {
                blockModel.append(part);
                continue;
            }
            var shown = blockModel.get(i);
            if (shown.kind !== part.kind) {
                blockModel.set(i, part);
                continue;
            }
            var roles = ["html", "language", "code", "level"];
            for (var r = 0; r < roles.length; ++r) {
                if (shown[roles[r]] !== part[roles[r]])
                    blockModel.setProperty(i, roles[r], part[roles[r]]);
            }
        }
        if (blockModel.count > parts.length)
            blockModel.remove(parts.length, blockModel.count - parts.length);
    }

    objectName: "replyContent"
    spacing: tokens().replyBlockSpacing

    onContentChanged: update()
    Component.onCompleted: update()

    ReplyRenderer {
        id: renderer
        linkColor: reply.tokens().linkColor
        inlineCodeBackground: reply.tokens().replyInlineCode
        blockCodeBackground: reply.tokens().replyCodeBackground
        tableBorderColor: reply.tokens().replyTableBorder
        blockSpacing: reply.tokens().replyBlockSpacing
        // The colours are in the html of every piece: a theme change draws them again.
        onStyleChanged: Qt.callLater(reply.update)
    }

    ListModel {
        id: blockModel
    }

    Theme {
        id: fallbackTheme
    }

    Repeater {
        model: blockModel

        // Only the piece a block needs is created.
        delegate: Loader {
            id: piece
            required property int index
            required property string kind
            required property string html
            required property string language
            required property string code
            required property int level
            objectName: "replyPiece"
            width: reply.width
            sourceComponent: kind === "code" ? codeComponent : kind === "quote" ? quoteComponent : kind === "rule" ? ruleComponent : textComponent

            Component {
                id: textComponent
                ReplyText {
                    width: piece.width
                    // A heading stands apart from what comes before it.
                    topPadding: piece.kind === "heading" && piece.index > 0 ? reply.tokens().replyHeadingSpacing : 0
                    html: piece.html
                    color: reply.tokens().replyText
                }
            }

            Component {
                id: quoteComponent
                ReplyQuote {
                    width: piece.width
                    html: piece.html
                    barColor: reply.tokens().replyQuoteBar
                    textColor: reply.tokens().replyQuoteText
                }
            }

            Component {
                id: codeComponent
                ReplyCode {
                    width: piece.width
                    language: piece.language
                    code: piece.code
                    background: reply.tokens().replyCodeBackground
                    borderColor: reply.tokens().replyCodeBorder
                    codeTheme: reply.tokens().replyCodeTheme
                    copyLabel: reply.copyLabel
                    monospaceFamily: reply.monospaceFamily
                    onCopyRequested: function (text) {
                        reply.copyRequested(text);
                    }
                }
            }

            Component {
                id: ruleComponent
                Rectangle {
                    objectName: "replyRule"
                    width: piece.width
                    implicitHeight: 1
                    color: reply.tokens().replyRule
                }
            }
        }
    }
}
