// A rounded control of the composer's row: optional glyph, a label and an optional trailing mark.
import QtQuick

Rectangle {
    id: pill

    required property var rootObj
    property string icon: ""
    property string label: ""
    property string trailing: ""
    property color tint: rootObj.theme.textSecondary
    property bool highlighted: false

    signal clicked

    implicitWidth: content.implicitWidth + 20
    implicitHeight: 30
    radius: 15
    color: mouse.containsMouse || highlighted ? rootObj.theme.surfaceHover : "transparent"
    border.color: rootObj.theme.borderColor

    Row {
        id: content
        anchors.centerIn: parent
        spacing: 6

        Icon {
            visible: pill.icon !== ""
            anchors.verticalCenter: parent.verticalCenter
            width: 15
            height: 15
            name: pill.icon
            color: pill.tint
        }

        Text {
            textFormat: Text.PlainText
            visible: pill.label !== ""
            anchors.verticalCenter: parent.verticalCenter
            text: pill.label
            color: pill.rootObj.theme.textPrimary
            font.pixelSize: 13
        }

        Text {
            textFormat: Text.PlainText
            visible: pill.trailing !== ""
            anchors.verticalCenter: parent.verticalCenter
            text: pill.trailing
            color: pill.rootObj.theme.textMuted
            font.pixelSize: 11
        }
    }

    MouseArea {
        id: mouse
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: pill.clicked()
    }
}
