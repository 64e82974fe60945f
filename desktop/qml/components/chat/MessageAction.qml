// A small text button next to a message: reachable with Tab, pressed with Space or Return.
import QtQuick
import QtQuick.Controls

AbstractButton {
    id: action

    property string label: ""
    // Drawn on a dark surface (the bubbles and the dark theme) or on a light one.
    property bool onDark: true

    implicitWidth: labelText.implicitWidth + 16
    implicitHeight: 24
    focusPolicy: Qt.StrongFocus
    hoverEnabled: true
    Accessible.name: label

    Keys.onReturnPressed: action.clicked()
    Keys.onEnterPressed: action.clicked()

    background: Rectangle {
        radius: 6
        color: action.down ? (action.onDark ? "#2c2c3c" : "#e4e4ea") : action.hovered || action.activeFocus ? (action.onDark ? "#24242f" : "#f0f0f4") : "transparent"
        border.color: action.activeFocus ? "#7c3aed" : action.onDark ? "#2c2c3c" : "#dcdce2"
    }

    contentItem: Text {
        id: labelText
        textFormat: Text.PlainText
        text: action.label
        color: action.onDark ? "#c4c4d4" : "#4a4a55"
        font.pixelSize: 12
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }
}
