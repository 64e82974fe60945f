// A one-line search box with a magnifier; its text is the caller's filter.
import QtQuick
import QtQuick.Controls

Rectangle {
    id: box

    required property var rootObj
    property alias text: field.text
    property alias placeholder: field.placeholderText
    property alias field: field

    implicitWidth: 320
    implicitHeight: 38
    radius: 10
    color: rootObj.darkTheme ? "#101017" : "#fafafa"
    border.color: field.activeFocus ? "#7c3aed" : rootObj.theme.borderColor

    Icon {
        id: glass
        anchors.left: parent.left
        anchors.leftMargin: 12
        anchors.verticalCenter: parent.verticalCenter
        width: 16
        height: 16
        name: "search"
        color: box.rootObj.theme.textMuted
    }

    TextField {
        id: field
        anchors.left: glass.right
        anchors.leftMargin: 4
        anchors.right: parent.right
        anchors.rightMargin: 8
        anchors.verticalCenter: parent.verticalCenter
        color: box.rootObj.theme.textPrimary
        placeholderTextColor: box.rootObj.theme.textMuted
        selectionColor: "#7c3aed"
        font.pixelSize: 13
        background: null
    }
}
