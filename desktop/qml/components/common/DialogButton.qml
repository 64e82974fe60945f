// A button of a dialog in the window's style: plain, primary (violet) or destructive (red).
import QtQuick
import QtQuick.Controls

AbstractButton {
    id: button

    required property var rootObj
    property string label: ""
    property bool primary: false
    property bool destructive: false
    readonly property bool filled: primary || destructive
    readonly property color fill: destructive ? rootObj.theme.danger : rootObj.theme.accent

    implicitWidth: Math.max(84, labelText.implicitWidth + 28)
    implicitHeight: 34
    focusPolicy: Qt.StrongFocus
    hoverEnabled: true
    Accessible.name: label

    Keys.onReturnPressed: button.clicked()
    Keys.onEnterPressed: button.clicked()

    background: Rectangle {
        radius: 8
        color: button.filled ? (button.down ? Qt.darker(button.fill, 1.2) : button.hovered ? Qt.lighter(button.fill, 1.1) : button.fill) : button.hovered || button.down ? button.rootObj.theme.surfaceHover : "transparent"
        border.color: button.filled ? "transparent" : button.activeFocus ? button.rootObj.theme.accent : button.rootObj.theme.borderColor
        opacity: button.enabled ? 1 : 0.5
    }

    contentItem: Text {
        id: labelText
        textFormat: Text.PlainText
        text: button.label
        color: button.filled ? "#ffffff" : button.rootObj.theme.textPrimary
        font.pixelSize: 13
        font.weight: Font.DemiBold
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }
}
