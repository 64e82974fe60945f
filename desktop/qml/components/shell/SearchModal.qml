// The search dialog over recent tasks (opened with Ctrl+P); it shows its empty state.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import "../common"

Popup {
    id: modal

    required property var rootObj
    property string query: ""
    property string activeTab: "Chats"
    readonly property bool dark: rootObj.darkTheme

    parent: Overlay.overlay
    anchors.centerIn: parent
    width: Math.min(640, parent ? parent.width - 80 : 640)
    height: Math.min(480, parent ? parent.height - 80 : 480)
    modal: true
    focus: true
    padding: 0
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside

    onOpened: {
        searchField.text = "";
        searchField.forceActiveFocus();
    }

    Overlay.modal: Rectangle {
        color: modal.dark ? "#99000000" : "#4d000000"
    }

    background: Rectangle {
        radius: 14
        color: modal.dark ? "#14141c" : "#ffffff"
        border.color: modal.dark ? "#23232e" : "#e4e4e7"
    }

    contentItem: ColumnLayout {
        spacing: 0

        RowLayout {
            Layout.fillWidth: true
            Layout.preferredHeight: 54
            Layout.leftMargin: 18
            Layout.rightMargin: 18
            spacing: 10

            Icon {
                width: 18
                height: 18
                name: "search"
                color: modal.dark ? "#9d9da8" : "#6e6e78"
            }

            TextField {
                id: searchField
                Layout.fillWidth: true
                placeholderText: modal.rootObj.t("search")
                color: modal.dark ? "#f0f0f5" : "#18181b"
                placeholderTextColor: modal.dark ? "#686877" : "#9999a4"
                font.pixelSize: 15
                background: null
                onTextChanged: modal.query = text.toLowerCase()
            }

            Rectangle {
                width: escText.implicitWidth + 12
                height: 20
                radius: 5
                color: modal.dark ? "#1f1f2a" : "#f4f4f5"

                Text {
                    id: escText
                    textFormat: Text.PlainText
                    anchors.centerIn: parent
                    text: "Esc"
                    color: modal.dark ? "#9d9da8" : "#6e6e78"
                    font.pixelSize: 11
                }
            }
        }

        Rectangle {
            Layout.fillWidth: true
            Layout.preferredHeight: 1
            color: modal.dark ? "#23232e" : "#ececed"
        }

        RowLayout {
            Layout.fillWidth: true
            Layout.preferredHeight: 40
            Layout.leftMargin: 12
            Layout.rightMargin: 18
            spacing: 4

            Repeater {
                model: ["All", "Chats", "Files"]

                delegate: Rectangle {
                    id: tab
                    required property string modelData
                    readonly property bool active: modal.activeTab === modelData
                    width: tabText.implicitWidth + 20
                    height: 26
                    radius: 7
                    color: active ? (modal.dark ? "#1e1a2e" : "#f5f3ff") : "transparent"

                    Text {
                        id: tabText
                        textFormat: Text.PlainText
                        anchors.centerIn: parent
                        text: tab.modelData
                        color: tab.active ? "#7c3aed" : (modal.dark ? "#9d9da8" : "#6e6e78")
                        font.pixelSize: 13
                        font.weight: tab.active ? Font.DemiBold : Font.Normal
                    }

                    MouseArea {
                        anchors.fill: parent
                        cursorShape: Qt.PointingHandCursor
                        onClicked: modal.activeTab = tab.modelData
                    }
                }
            }

            Item {
                Layout.fillWidth: true
            }

            Text {
                textFormat: Text.PlainText
                text: "📁 All workspaces ▾"
                color: modal.dark ? "#9d9da8" : "#6e6e78"
                font.pixelSize: 12
            }
        }

        Text {
            textFormat: Text.PlainText
            Layout.leftMargin: 18
            Layout.topMargin: 6
            text: "Recent tasks"
            color: modal.dark ? "#686877" : "#9999a4"
            font.pixelSize: 12
            font.weight: Font.DemiBold
            font.capitalization: Font.AllUppercase
            font.letterSpacing: 0.6
        }

        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true

            Column {
                anchors.centerIn: parent
                spacing: 8

                Icon {
                    anchors.horizontalCenter: parent.horizontalCenter
                    width: 34
                    height: 34
                    name: "search"
                    color: modal.dark ? "#3a3a48" : "#d4d4d8"
                }

                Text {
                    textFormat: Text.PlainText
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: "No matching results"
                    color: modal.dark ? "#f0f0f5" : "#18181b"
                    font.pixelSize: 14
                    font.weight: Font.DemiBold
                }

                Text {
                    textFormat: Text.PlainText
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: "Try another chat title, content keyword, or file name."
                    color: modal.dark ? "#9d9da8" : "#6e6e78"
                    font.pixelSize: 13
                }
            }
        }

        Rectangle {
            Layout.fillWidth: true
            Layout.preferredHeight: 1
            color: modal.dark ? "#23232e" : "#ececed"
        }

        RowLayout {
            Layout.fillWidth: true
            Layout.preferredHeight: 38
            Layout.leftMargin: 18
            Layout.rightMargin: 18
            spacing: 8

            Text {
                textFormat: Text.PlainText
                text: "↑ ↓ "
                color: modal.dark ? "#9d9da8" : "#6e6e78"
                font.pixelSize: 12
            }

            Text {
                textFormat: Text.PlainText
                text: "Select"
                color: modal.dark ? "#686877" : "#9999a4"
                font.pixelSize: 12
            }

            Rectangle {
                width: enterText.implicitWidth + 12
                height: 20
                radius: 5
                color: modal.dark ? "#1f1f2a" : "#f4f4f5"

                Text {
                    id: enterText
                    textFormat: Text.PlainText
                    anchors.centerIn: parent
                    text: "Enter"
                    color: modal.dark ? "#9d9da8" : "#6e6e78"
                    font.pixelSize: 11
                }
            }

            Text {
                textFormat: Text.PlainText
                text: "Open 0"
                color: modal.dark ? "#686877" : "#9999a4"
                font.pixelSize: 12
            }

            Item {
                Layout.fillWidth: true
            }
        }
    }
}
