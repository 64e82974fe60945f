// A small square button showing a glyph or a short text, with a hover background.
import QtQuick

Rectangle {
    id: button

    required property var rootObj
    property string icon: ""
    property string label: ""
    property color foreground: rootObj.theme.textSecondary
    property color hoverColor: rootObj.theme.surfaceHover
    property color hoverForeground: foreground
    property int iconSize: 16
    property string tooltip: ""
    readonly property bool hovered: mouse.containsMouse

    signal clicked

    implicitWidth: 28
    implicitHeight: 28
    radius: 6
    color: mouse.containsMouse ? hoverColor : "transparent"

    Icon {
        anchors.centerIn: parent
        width: button.iconSize
        height: button.iconSize
        visible: button.icon !== ""
        name: button.icon
        color: mouse.containsMouse ? button.hoverForeground : button.foreground
    }

    Text {
        textFormat: Text.PlainText
        anchors.centerIn: parent
        visible: button.icon === ""
        text: button.label
        color: mouse.containsMouse ? button.hoverForeground : button.foreground
        font.pixelSize: button.iconSize - 2
    }

    MouseArea {
        id: mouse
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: button.clicked()
    }
}
