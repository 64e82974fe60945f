// The round "?" button in the corner of the page area.
import QtQuick

Rectangle {
    id: help

    required property var rootObj

    signal clicked

    width: 32
    height: 32
    radius: 16
    color: mouse.containsMouse ? rootObj.theme.surfaceHover : rootObj.theme.surfaceColor
    border.color: rootObj.theme.borderColor

    Text {
        textFormat: Text.PlainText
        anchors.centerIn: parent
        text: "?"
        color: help.rootObj.theme.textSecondary
        font.pixelSize: 14
        font.weight: Font.DemiBold
    }

    MouseArea {
        id: mouse
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: help.clicked()
    }
}
