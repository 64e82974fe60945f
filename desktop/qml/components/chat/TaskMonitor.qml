// The chat page's side pane with its four tabs and the engine summary.
import QtQuick
import QtQuick.Layouts
import "../common"
import "../../js/api.js" as Api

Rectangle {
    id: pane

    required property var rootObj
    property string tab: "Changes"

    signal tabChosen(string name)
    signal closeRequested

    color: rootObj.darkTheme ? "#0f0f15" : "#fafafa"

    Rectangle {
        anchors.left: parent.left
        width: 1
        height: parent.height
        color: pane.rootObj.theme.borderColor
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 16
        spacing: 14

        RowLayout {
            Layout.fillWidth: true

            Text {
                textFormat: Text.PlainText
                Layout.fillWidth: true
                text: "Task Monitor"
                color: pane.rootObj.theme.textPrimary
                font.pixelSize: 14
                font.weight: Font.DemiBold
            }

            IconButton {
                rootObj: pane.rootObj
                icon: "x"
                onClicked: pane.closeRequested()
            }
        }

        Row {
            spacing: 4

            Repeater {
                model: ["Changes", "Files", "Subagents", "Terminal"]

                delegate: Rectangle {
                    id: tabItem
                    required property string modelData
                    readonly property bool active: pane.tab === modelData
                    width: tabText.implicitWidth + 16
                    height: 26
                    radius: 7
                    color: active ? (pane.rootObj.darkTheme ? "#1e1a2e" : "#ede9fe") : "transparent"

                    Text {
                        id: tabText
                        textFormat: Text.PlainText
                        anchors.centerIn: parent
                        text: tabItem.modelData
                        color: tabItem.active ? "#7c3aed" : pane.rootObj.theme.textSecondary
                        font.pixelSize: 12
                        font.weight: tabItem.active ? Font.DemiBold : Font.Normal
                    }

                    MouseArea {
                        anchors.fill: parent
                        cursorShape: Qt.PointingHandCursor
                        onClicked: pane.tabChosen(tabItem.modelData)
                    }
                }
            }
        }

        Rectangle {
            Layout.fillWidth: true
            implicitHeight: facts.implicitHeight + 24
            radius: 10
            color: pane.rootObj.theme.surfaceColor
            border.color: pane.rootObj.theme.borderColor

            Column {
                id: facts
                x: 12
                y: 12
                width: parent.width - 24
                spacing: 8

                Repeater {
                    model: ["Model Routing: Silent Auto", "Latency: < 45ms", "Tokens: Zero-copy stream", "Backend: " + Api.backendAddress(), "Engine: ZINTH Core AI"]

                    delegate: Text {
                        textFormat: Text.PlainText
                        required property string modelData
                        width: parent.width
                        text: modelData
                        color: pane.rootObj.theme.textSecondary
                        font.pixelSize: 13
                        font.family: "monospace"
                    }
                }
            }
        }

        Text {
            textFormat: Text.PlainText
            Layout.fillWidth: true
            text: "No active workspace file diffs yet."
            wrapMode: Text.Wrap
            color: pane.rootObj.theme.textMuted
            font.pixelSize: 13
        }

        Item {
            Layout.fillHeight: true
        }
    }
}
