// A piece of a reply as rich text: the html the reply renderer made, with its links opened outside
// (web and mail addresses only).
import QtQuick
import "../../js/markdown.js" as Markdown

Text {
    id: piece

    required property string html

    objectName: "markdownText"
    text: html
    textFormat: Text.RichText
    wrapMode: Text.Wrap
    font.pixelSize: 15
    onLinkActivated: function (link) {
        if (Markdown.isOpenableLink(link))
            Qt.openUrlExternally(link);
    }

    HoverHandler {
        enabled: piece.hoveredLink !== ""
        cursorShape: Qt.PointingHandCursor
    }
}
