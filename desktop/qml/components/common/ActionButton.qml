// A page's button: filled violet for the main action, outlined otherwise, with an optional glyph.
import QtQuick

Rectangle {
    id: button

    required property var rootObj
    property string icon: ""
    property string label: ""
    property bool primary: false
    property bool compact: false
    property bool enabledLook: true

    signal clicked

    implicitWidth: row.implicitWidth + (compact ? 20 : 28)
    implicitHeight: compact ? 28 : 34
    radius: compact ? 7 : 9
    color: primary ? (mouse.containsMouse ? "#6d28d9" : "#7c3aed") : (mouse.containsMouse ? rootObj.theme.surfaceHover : rootObj.theme.surfaceColor)
    border.color: primary ? "transparent" : rootObj.theme.borderColor
    opacity: enabledLook ? 1 : 0.55

    Row {
        id: row
        anchors.centerIn: parent
        spacing: 7

        Icon {
            visible: button.icon !== ""
            anchors.verticalCenter: parent.verticalCenter
            width: button.compact ? 14 : 15
            height: width
            name: button.icon
            color: button.primary ? "#ffffff" : button.rootObj.theme.textSecondary
        }

        Text {
            textFormat: Text.PlainText
            anchors.verticalCenter: parent.verticalCenter
            text: button.label
            color: button.primary ? "#ffffff" : button.rootObj.theme.textPrimary
            font.pixelSize: button.compact ? 12 : 13
            font.weight: Font.Medium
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
