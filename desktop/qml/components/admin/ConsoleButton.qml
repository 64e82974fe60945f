// A keyboard-usable button of the admin console: Tab reaches it, Enter, Return and Space press it.
import QtQuick
import QtQuick.Controls
import "../common"
Button {
    id: button

    required property var rootObj
    property string glyph: ""
    property bool primary: false
    property bool selected: false
    property color tint: "#7c3aed"

    implicitHeight: 32
    leftPadding: 12
    rightPadding: 12
    focusPolicy: Qt.StrongFocus
    hoverEnabled: true
    opacity: enabled ? 1 : 0.5

    Keys.onReturnPressed: clicked()
    Keys.onEnterPressed: clicked()

    contentItem: Row {
        spacing: 7

        Icon {
            visible: button.glyph !== ""
            anchors.verticalCenter: parent.verticalCenter
            width: 14
            height: 14
            name: button.glyph
            color: button.primary ? "#ffffff" : (button.selected ? button.tint : button.rootObj.theme.textSecondary)
        }

        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: button.text
            textFormat: Text.PlainText
            color: button.primary ? "#ffffff" : (button.selected ? button.tint : button.rootObj.theme.textPrimary)
            font.pixelSize: 13
            font.weight: button.selected || button.primary ? Font.DemiBold : Font.Medium
        }
    }

    background: Rectangle {
        radius: 8
        color: button.primary ? (button.hovered ? "#6d28d9" : "#7c3aed") : (button.selected ? (button.rootObj.darkTheme ? "#1e1a2e" : "#f5f3ff") : (button.hovered ? button.rootObj.theme.surfaceHover : button.rootObj.theme.surfaceColor))
        border.color: button.visualFocus || button.activeFocus ? "#7c3aed" : (button.primary ? "transparent" : (button.selected ? (button.rootObj.darkTheme ? "#2e2650" : "#ddd6fe") : button.rootObj.theme.borderColor))
        border.width: button.activeFocus ? 2 : 1
    }
}
