// A square tile holding an emoji or a glyph on a soft tint of its colour.
import QtQuick

Rectangle {
    id: tile

    required property var rootObj
    property string emoji: ""
    property string icon: ""
    property color tint: "#7c3aed"
    property int size: 42

    width: size
    height: size
    radius: Math.round(size * 0.28)
    color: Qt.rgba(tint.r, tint.g, tint.b, rootObj.darkTheme ? 0.2 : 0.1)

    Text {
        textFormat: Text.PlainText
        anchors.centerIn: parent
        visible: tile.emoji !== ""
        text: tile.emoji
        font.pixelSize: Math.round(tile.size * 0.48)
    }

    Icon {
        anchors.centerIn: parent
        visible: tile.emoji === "" && tile.icon !== ""
        width: Math.round(tile.size * 0.5)
        height: width
        name: tile.icon
        color: tile.tint
    }
}
