// A piece of a reply as rich text: the html the reply renderer made, with its links opened outside
// (web and mail addresses only). Read-only but selectable: chosen with the mouse, copied with Ctrl+C.
import QtQuick
import "../../js/markdown.js" as Markdown

TextEdit {
    id: piece

    required property string html

    objectName: "markdownText"
    text: html
    textFormat: TextEdit.RichText
    wrapMode: TextEdit.Wrap
    readOnly: true
    selectByMouse: true
    selectionColor: "#7c3aed"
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
