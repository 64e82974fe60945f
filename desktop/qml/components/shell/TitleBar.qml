// The window's own title bar: sidebar toggle, history arrows, text menus, notifications, window buttons.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import "../common"

Rectangle {
    id: bar

    required property var rootObj
    required property var window
    readonly property bool maximized: window.visibility === Window.Maximized

    color: rootObj.darkTheme ? "#0e0e14" : "#f7f7f8"

    Rectangle {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: 1
        color: bar.rootObj.theme.borderColor
    }

    // Dragging the empty part of the bar moves the window; a double click maximizes it.
    Item {
        anchors.fill: parent

        DragHandler {
            target: null
            grabPermissions: PointerHandler.CanTakeOverFromAnything
            onActiveChanged: if (active)
                bar.window.startSystemMove()
        }

        TapHandler {
            acceptedButtons: Qt.LeftButton
            onDoubleTapped: bar.toggleMaximized()
        }
    }

    function toggleMaximized() {
        if (maximized)
            window.showNormal();
        else
            window.showMaximized();
    }

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 10
        spacing: 2

        // Sidebar toggle, drawn as a panel outline.
        Rectangle {
            id: panelToggle
            Layout.preferredWidth: 28
            Layout.preferredHeight: 28
            radius: 6
            color: panelMouse.containsMouse ? bar.rootObj.theme.surfaceHover : "transparent"

            Rectangle {
                anchors.centerIn: parent
                width: 16
                height: 13
                radius: 3
                color: "transparent"
                border.width: 1.5
                border.color: bar.rootObj.theme.textSecondary

                Rectangle {
                    x: 5
                    y: 1
                    width: 1.5
                    height: parent.height - 2
                    color: bar.rootObj.theme.textSecondary
                }
            }

            MouseArea {
                id: panelMouse
                anchors.fill: parent
                hoverEnabled: true
                cursorShape: Qt.PointingHandCursor
                onClicked: bar.rootObj.toggleSidebar()
            }
        }

        IconButton {
            rootObj: bar.rootObj
            label: "←"
            iconSize: 16
            onClicked: bar.rootObj.goBack()
        }

        IconButton {
            rootObj: bar.rootObj
            label: "→"
            iconSize: 16
            foreground: bar.rootObj.theme.textMuted
        }

        Item {
            Layout.preferredWidth: 8
        }

        Repeater {
            model: [
                {
                    "key": "file_menu",
                    "action": "newChat"
                },
                {
                    "key": "edit_menu",
                    "action": "search"
                },
                {
                    "key": "view_menu",
                    "action": "theme"
                },
                {
                    "key": "help_menu",
                    "action": "about"
                }
            ]

            delegate: Rectangle {
                id: menu
                required property var modelData
                Layout.preferredHeight: 26
                Layout.preferredWidth: menuText.implicitWidth + 18
                radius: 6
                color: menuMouse.containsMouse ? bar.rootObj.theme.surfaceHover : "transparent"

                Text {
                    id: menuText
                    textFormat: Text.PlainText
                    anchors.centerIn: parent
                    text: bar.rootObj.t(menu.modelData.key)
                    color: bar.rootObj.theme.textSecondary
                    font.pixelSize: 13
                }

                MouseArea {
                    id: menuMouse
                    anchors.fill: parent
                    hoverEnabled: true
                    cursorShape: Qt.PointingHandCursor
                    onClicked: {
                        switch (menu.modelData.action) {
                        case "newChat":
                            bar.rootObj.newChat();
                            break;
                        case "search":
                            bar.rootObj.openSearchModal();
                            break;
                        case "theme":
                            bar.rootObj.toggleTheme();
                            break;
                        default:
                            bar.rootObj.showToast("ZINTH v2.0 AI Platform", false);
                        }
                    }
                }
            }
        }

        // The open chat, as a tab: a click returns to it, the cross closes it.
        Rectangle {
            id: chatTab
            visible: bar.rootObj.chatTabOpen
            Layout.leftMargin: 12
            Layout.preferredHeight: 26
            Layout.preferredWidth: chatTabRow.implicitWidth + 20
            radius: 7
            color: bar.rootObj.currentPage === "chat" ? bar.rootObj.theme.surfaceColor : chatTabMouse.containsMouse ? bar.rootObj.theme.surfaceHover : "transparent"
            border.color: bar.rootObj.currentPage === "chat" ? bar.rootObj.theme.borderColor : "transparent"

            MouseArea {
                id: chatTabMouse
                anchors.fill: parent
                hoverEnabled: true
                cursorShape: Qt.PointingHandCursor
                onClicked: bar.rootObj.navigate("chat")
            }

            Row {
                id: chatTabRow
                anchors.centerIn: parent
                spacing: 6

                Icon {
                    anchors.verticalCenter: parent.verticalCenter
                    width: 13
                    height: 13
                    name: "chat"
                    color: bar.rootObj.theme.accent
                }

                Text {
                    textFormat: Text.PlainText
                    anchors.verticalCenter: parent.verticalCenter
                    text: bar.rootObj.t("chats")
                    color: bar.rootObj.theme.textPrimary
                    font.pixelSize: 12
                }

                Text {
                    textFormat: Text.PlainText
                    anchors.verticalCenter: parent.verticalCenter
                    text: "✕"
                    color: closeTabMouse.containsMouse ? bar.rootObj.theme.danger : bar.rootObj.theme.textMuted
                    font.pixelSize: 10

                    MouseArea {
                        id: closeTabMouse
                        anchors.fill: parent
                        anchors.margins: -4
                        hoverEnabled: true
                        cursorShape: Qt.PointingHandCursor
                        onClicked: bar.rootObj.closeChatTab()
                    }
                }
            }
        }

        Item {
            Layout.fillWidth: true
        }

        // Backend reachability, from the periodic liveness check.
        Row {
            spacing: 6
            Layout.rightMargin: 8

            Rectangle {
                anchors.verticalCenter: parent.verticalCenter
                width: 7
                height: 7
                radius: 3.5
                color: bar.rootObj.backendOnline ? bar.rootObj.theme.success : bar.rootObj.theme.danger
            }

            Text {
                textFormat: Text.PlainText
                anchors.verticalCenter: parent.verticalCenter
                text: bar.rootObj.backendOnline ? "Çevrimiçi" : "Çevrimdışı"
                color: bar.rootObj.theme.textMuted
                font.pixelSize: 12
            }
        }

        IconButton {
            id: bell
            rootObj: bar.rootObj
            icon: "bell"
            Layout.rightMargin: 6
            onClicked: {
                if (notificationPanel.opened) {
                    notificationPanel.close();
                } else {
                    notificationPanel.open();
                    bar.rootObj.markNotificationsRead();
                }
            }

            Rectangle {
                visible: bar.rootObj.unreadNotifications > 0
                anchors.right: parent.right
                anchors.top: parent.top
                anchors.rightMargin: -2
                anchors.topMargin: -1
                width: Math.max(15, badgeText.implicitWidth + 8)
                height: 15
                radius: 7.5
                color: bar.rootObj.theme.accent

                Text {
                    id: badgeText
                    textFormat: Text.PlainText
                    anchors.centerIn: parent
                    text: bar.rootObj.unreadNotifications > 99 ? "99+" : String(bar.rootObj.unreadNotifications)
                    color: "#ffffff"
                    font.pixelSize: 10
                    font.weight: Font.DemiBold
                }
            }

            NotificationPanel {
                id: notificationPanel
                rootObj: bar.rootObj
                x: bell.width - width
                y: bell.height + 8
            }
        }

        Repeater {
            model: [
                {
                    "label": "—",
                    "action": "minimize"
                },
                {
                    "label": "square",
                    "action": "maximize"
                },
                {
                    "label": "✕",
                    "action": "close"
                }
            ]

            delegate: Rectangle {
                id: windowButton
                required property var modelData
                readonly property bool isClose: modelData.action === "close"
                Layout.preferredWidth: 46
                Layout.fillHeight: true
                color: buttonMouse.containsMouse ? (isClose ? "#dc2626" : bar.rootObj.theme.surfaceHover) : "transparent"

                Text {
                    textFormat: Text.PlainText
                    anchors.centerIn: parent
                    visible: windowButton.modelData.label !== "square"
                    text: windowButton.modelData.label
                    color: buttonMouse.containsMouse && windowButton.isClose ? "#ffffff" : bar.rootObj.theme.textSecondary
                    font.pixelSize: 12
                }

                Rectangle {
                    anchors.centerIn: parent
                    visible: windowButton.modelData.label === "square"
                    width: 10
                    height: 10
                    color: "transparent"
                    border.width: 1.2
                    border.color: bar.rootObj.theme.textSecondary
                }

                MouseArea {
                    id: buttonMouse
                    anchors.fill: parent
                    hoverEnabled: true
                    onClicked: {
                        if (windowButton.modelData.action === "minimize")
                            bar.window.showMinimized();
                        else if (windowButton.modelData.action === "maximize")
                            bar.toggleMaximized();
                        else
                            bar.window.close();
                    }
                }
            }
        }
    }
}
