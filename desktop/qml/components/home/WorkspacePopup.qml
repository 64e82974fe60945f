// The home page's workspace chooser: where to look, a search line, the current choice and three ways to add one.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import "../common"

Popup {
    id: popup

    required property var rootObj
    readonly property bool dark: rootObj.darkTheme

    // Wide enough for the search line's whole placeholder.
    width: 340
    height: 200
    padding: 8
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutsideParent

    background: Rectangle {
        radius: 12
        color: popup.dark ? "#16161f" : "#ffffff"
        border.color: popup.dark ? "#2a2a36" : "#e4e4e7"
    }

    contentItem: ColumnLayout {
        spacing: 2

        RowLayout {
            Layout.fillWidth: true
            Layout.preferredHeight: 28
            spacing: 6

            Rectangle {
                width: 26
                height: 24
                radius: 6
                color: popup.dark ? "#1e1a2e" : "#f5f3ff"

                Icon {
                    anchors.centerIn: parent
                    width: 15
                    height: 15
                    name: "desktop"
                    color: "#7c3aed"
                }
            }

            Rectangle {
                width: 26
                height: 24
                radius: 6
                color: "transparent"

                Icon {
                    anchors.centerIn: parent
                    width: 15
                    height: 15
                    name: "cloud"
                    color: popup.rootObj.theme.textMuted
                }
            }

            Item {
                Layout.fillWidth: true
            }
        }

        TextField {
            id: search
            Layout.fillWidth: true
            Layout.preferredHeight: 30
            placeholderText: "Search names or paths on This computer..."
            placeholderTextColor: popup.rootObj.theme.textMuted
            color: popup.rootObj.theme.textPrimary
            objectName: "workspaceSearch"
            font.pixelSize: 12
            leftPadding: 8
            rightPadding: 8
            background: Rectangle {
                radius: 7
                color: popup.dark ? "#101017" : "#fafafa"
                border.color: search.activeFocus ? "#7c3aed" : popup.rootObj.theme.borderColor
            }
        }

        Repeater {
            model: [
                {
                    "key": "none",
                    "icon": "folder",
                    "title": "No workspace selected",
                    "checked": true
                },
                {
                    "key": "new",
                    "icon": "plus",
                    "title": "New workspace"
                },
                {
                    "key": "remote",
                    "icon": "desktop",
                    "title": "Connect remote device"
                },
                {
                    "key": "ssh",
                    "icon": "terminal",
                    "title": "Connect to SSH server"
                }
            ]

            delegate: Rectangle {
                id: entry
                required property var modelData
                objectName: "workspace_" + modelData.key
                Layout.fillWidth: true
                Layout.preferredHeight: 28
                radius: 7
                color: entryMouse.containsMouse ? (popup.dark ? "#1f1f2b" : "#f4f4f7") : "transparent"

                Icon {
                    id: entryIcon
                    anchors.left: parent.left
                    anchors.leftMargin: 8
                    anchors.verticalCenter: parent.verticalCenter
                    width: 14
                    height: 14
                    name: entry.modelData.icon
                    color: popup.rootObj.theme.textSecondary
                }

                Text {
                    textFormat: Text.PlainText
                    anchors.left: entryIcon.right
                    anchors.leftMargin: 8
                    anchors.verticalCenter: parent.verticalCenter
                    text: entry.modelData.title
                    color: popup.rootObj.theme.textPrimary
                    font.pixelSize: 12
                }

                Text {
                    textFormat: Text.PlainText
                    visible: entry.modelData.checked === true
                    anchors.right: parent.right
                    anchors.rightMargin: 10
                    anchors.verticalCenter: parent.verticalCenter
                    text: "✓"
                    color: "#10b981"
                    font.pixelSize: 13
                    font.weight: Font.Bold
                }

                MouseArea {
                    id: entryMouse
                    anchors.fill: parent
                    hoverEnabled: true
                    cursorShape: Qt.PointingHandCursor
                    onClicked: {
                        if (entry.modelData.key !== "new")
                            return;
                        popup.close();
                        popup.rootObj.openNewWorkspaceModal();
                    }
                }
            }
        }
    }
}
