// A small rounded label in a tint of its own colour (status, kind, recommendation).
import QtQuick

Rectangle {
    id: badge

    required property var rootObj
    property string text: ""
    property color tint: "#7c3aed"

    implicitWidth: label.implicitWidth + 14
    implicitHeight: 20
    radius: 6
    color: Qt.rgba(tint.r, tint.g, tint.b, rootObj.darkTheme ? 0.18 : 0.1)

    Text {
        id: label
        textFormat: Text.PlainText
        anchors.centerIn: parent
        text: badge.text
        color: badge.tint
        font.pixelSize: 11
        font.weight: Font.DemiBold
    }
}
