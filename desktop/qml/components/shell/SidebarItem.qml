// One navigation row of the sidebar: icon, translated label, optional shortcut and count.
import QtQuick
import "../common"

Rectangle {
    id: item

    required property var rootObj
    property string icon: "dots"
    property string label: ""
    property bool active: false
    property string shortcut: ""
    property int count: 0

    signal clicked

    height: 36
    radius: 6
    color: active ? (rootObj.darkTheme ? "#1e1a2e" : "#ebebef") : mouse.containsMouse ? (rootObj.darkTheme ? "#17172a" : "#f4f4f8") : "transparent"

    Icon {
        id: glyph
        anchors.left: parent.left
        anchors.leftMargin: 10
        anchors.verticalCenter: parent.verticalCenter
        width: 16
        height: 16
        name: item.icon
        color: item.active ? item.rootObj.theme.accent : item.rootObj.theme.textSecondary
    }

    Text {
        textFormat: Text.PlainText
        anchors.left: glyph.right
        anchors.leftMargin: 10
        anchors.right: trailing.left
        anchors.rightMargin: 6
        anchors.verticalCenter: parent.verticalCenter
        text: item.label
        elide: Text.ElideRight
        color: item.active ? item.rootObj.theme.textPrimary : item.rootObj.theme.textSecondary
        font.pixelSize: 13
        font.weight: item.active ? Font.Medium : Font.Normal
    }

    Row {
        id: trailing
        anchors.right: parent.right
        anchors.rightMargin: 10
        anchors.verticalCenter: parent.verticalCenter
        spacing: 6

        Text {
            textFormat: Text.PlainText
            visible: item.shortcut !== ""
            anchors.verticalCenter: parent.verticalCenter
            text: item.shortcut
            color: item.rootObj.theme.textMuted
            font.pixelSize: 11
        }

        Rectangle {
            visible: item.count > 0
            anchors.verticalCenter: parent.verticalCenter
            width: Math.max(18, countText.implicitWidth + 10)
            height: 18
            radius: 9
            color: item.rootObj.darkTheme ? "#2a2440" : "#ede9fe"

            Text {
                id: countText
                textFormat: Text.PlainText
                anchors.centerIn: parent
                text: String(item.count)
                color: item.rootObj.theme.accent
                font.pixelSize: 11
                font.weight: Font.DemiBold
            }
        }
    }

    MouseArea {
        id: mouse
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: item.clicked()
    }
}
