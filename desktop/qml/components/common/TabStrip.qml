// A row of text tabs with an underline under the current one.
import QtQuick

Row {
    id: strip

    required property var rootObj
    property var tabs: []
    property string current: ""

    signal chosen(string name)

    spacing: 4

    Repeater {
        model: strip.tabs

        delegate: Rectangle {
            id: tab
            required property string modelData
            readonly property bool active: strip.current === modelData
            objectName: "tab_" + modelData
            width: tabText.implicitWidth + 24
            height: 32
            radius: 8
            color: active ? (strip.rootObj.darkTheme ? "#1e1a2e" : "#f5f3ff") : (tabMouse.containsMouse ? strip.rootObj.theme.surfaceHover : "transparent")

            Text {
                id: tabText
                textFormat: Text.PlainText
                anchors.centerIn: parent
                text: tab.modelData
                color: tab.active ? "#7c3aed" : strip.rootObj.theme.textSecondary
                font.pixelSize: 13
                font.weight: tab.active ? Font.DemiBold : Font.Normal
            }

            MouseArea {
                id: tabMouse
                anchors.fill: parent
                hoverEnabled: true
                cursorShape: Qt.PointingHandCursor
                onClicked: {
                    strip.current = tab.modelData;
                    strip.chosen(tab.modelData);
                }
            }
        }
    }
}
