// A compact labelled button of a page header.
import QtQuick

Rectangle {
    id: button

    required property var rootObj
    property string icon: ""
    property string label: ""
    property color tint: rootObj.theme.textSecondary
    property bool checked: false

    signal clicked

    implicitWidth: row.implicitWidth + 18
    implicitHeight: 28
    radius: 7
    color: checked ? (rootObj.darkTheme ? "#1e1a2e" : "#f5f3ff") : mouse.containsMouse ? rootObj.theme.surfaceHover : "transparent"
    border.color: checked ? "#7c3aed" : rootObj.theme.borderColor

    Row {
        id: row
        anchors.centerIn: parent
        spacing: 6

        Icon {
            visible: button.icon !== ""
            anchors.verticalCenter: parent.verticalCenter
            width: 14
            height: 14
            name: button.icon
            color: button.checked ? "#7c3aed" : button.tint
        }

        Text {
            textFormat: Text.PlainText
            anchors.verticalCenter: parent.verticalCenter
            text: button.label
            color: button.checked ? "#7c3aed" : button.rootObj.theme.textPrimary
            font.pixelSize: 13
        }
    }

    MouseArea {
        id: mouse
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: button.clicked()
    }
}
