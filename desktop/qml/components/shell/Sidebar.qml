// The left column: product name, navigation items, settings and the profile row.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import "../common"

Rectangle {
    id: sidebar

    required property var rootObj
    property alias workspaces: workspaceModel
    property int activeWorkspace: 0

    function addWorkspace(name, path, icon, colour) {
        workspaceModel.append({
            "name": name,
            "path": path,
            "icon": icon ? icon : "folder",
            "colour": colour ? colour : "#10b981"
        });
        activeWorkspace = workspaceModel.count - 1;
    }

    color: rootObj.darkTheme ? "#0e0e14" : "#f7f7f8"

    ListModel {
        id: workspaceModel
        ListElement {
            name: "zinth"
            path: "D:/zinth"
            icon: "folder"
            colour: "#1a5d44"
        }
    }

    Rectangle {
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        width: 1
        color: sidebar.rootObj.theme.borderColor
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 10
        anchors.rightMargin: 11
        spacing: 2

        RowLayout {
            Layout.fillWidth: true
            Layout.preferredHeight: 40
            Layout.bottomMargin: 8

            Row {
                spacing: 10
                Layout.fillWidth: true

                Rectangle {
                    width: 28
                    height: 28
                    radius: 8
                    gradient: Gradient {
                        orientation: Gradient.Horizontal
                        GradientStop {
                            position: 0
                            color: "#7c3aed"
                        }
                        GradientStop {
                            position: 1
                            color: "#a855f7"
                        }
                    }

                    Text {
                        textFormat: Text.PlainText
                        anchors.centerIn: parent
                        text: "Z"
                        color: "#ffffff"
                        font.pixelSize: 15
                        font.weight: Font.Bold
                    }
                }

                Text {
                    textFormat: Text.PlainText
                    anchors.verticalCenter: parent.verticalCenter
                    text: "ZINTH"
                    color: sidebar.rootObj.theme.textPrimary
                    font.pixelSize: 15
                    font.weight: Font.Bold
                    font.letterSpacing: 1.2
                }

                TapHandler {
                    onTapped: sidebar.rootObj.navigate("home")
                }

                HoverHandler {
                    cursorShape: Qt.PointingHandCursor
                }
            }

            IconButton {
                rootObj: sidebar.rootObj
                label: "‹"
                iconSize: 20
                onClicked: sidebar.rootObj.toggleSidebar()
            }
        }

        // A prominent way to start working, as in the title bar's File menu and Ctrl+N.
        Rectangle {
            Layout.fillWidth: true
            Layout.preferredHeight: 36
            Layout.bottomMargin: 8
            radius: 8
            color: newTaskMouse.containsMouse ? (sidebar.rootObj.darkTheme ? "#1f1a33" : "#ede9fe") : (sidebar.rootObj.darkTheme ? "#17142a" : "#f5f3ff")
            border.color: sidebar.rootObj.darkTheme ? "#2e2650" : "#ddd6fe"

            Row {
                anchors.left: parent.left
                anchors.leftMargin: 10
                anchors.verticalCenter: parent.verticalCenter
                spacing: 10

                Icon {
                    width: 16
                    height: 16
                    name: "plus"
                    color: sidebar.rootObj.theme.accent
                }

                Text {
                    textFormat: Text.PlainText
                    text: sidebar.rootObj.t("new_task")
                    color: sidebar.rootObj.theme.accent
                    font.pixelSize: 13
                    font.weight: Font.Medium
                }
            }

            Text {
                textFormat: Text.PlainText
                anchors.right: parent.right
                anchors.rightMargin: 10
                anchors.verticalCenter: parent.verticalCenter
                text: "Ctrl+N"
                color: sidebar.rootObj.theme.textMuted
                font.pixelSize: 11
            }

            MouseArea {
                id: newTaskMouse
                anchors.fill: parent
                hoverEnabled: true
                cursorShape: Qt.PointingHandCursor
                onClicked: sidebar.rootObj.newChat()
            }
        }

        Repeater {
            model: [
                {
                    "key": "projects",
                    "icon": "folder",
                    "page": "projects"
                },
                {
                    "key": "chats",
                    "icon": "chat",
                    "page": "chats"
                },
                {
                    "key": "agent_sessions",
                    "icon": "bot",
                    "page": "agents"
                }
            ]

            delegate: SidebarItem {
                required property var modelData
                objectName: "sidebar_" + modelData.key
                Layout.fillWidth: true
                rootObj: sidebar.rootObj
                icon: modelData.icon
                label: sidebar.rootObj.t(modelData.key)
                active: sidebar.rootObj.currentPage === modelData.page || (modelData.page === "chats" && sidebar.rootObj.currentPage === "chat")
                onClicked: sidebar.rootObj.navigate(modelData.page)
            }
        }

        Rectangle {
            Layout.fillWidth: true
            Layout.preferredHeight: 1
            Layout.topMargin: 8
            Layout.bottomMargin: 8
            color: sidebar.rootObj.theme.borderColor
        }

        Repeater {
            model: [
                {
                    "key": "models",
                    "icon": "cpu",
                    "page": "models"
                },
                {
                    "key": "mcp_manager",
                    "icon": "plug",
                    "page": "mcp"
                },
                {
                    "key": "skills_library",
                    "icon": "book",
                    "page": "skills"
                },
                {
                    "key": "connectors",
                    "icon": "link",
                    "page": "connectors"
                },
                {
                    "key": "plugins",
                    "icon": "puzzle",
                    "page": "plugins"
                }
            ]

            delegate: SidebarItem {
                required property var modelData
                objectName: "sidebar_" + modelData.key
                Layout.fillWidth: true
                rootObj: sidebar.rootObj
                icon: modelData.icon
                label: sidebar.rootObj.t(modelData.key)
                active: sidebar.rootObj.currentPage === modelData.page
                onClicked: sidebar.rootObj.navigate(modelData.page)
            }
        }

        Item {
            Layout.fillHeight: true
        }

        SidebarItem {
            Layout.fillWidth: true
            rootObj: sidebar.rootObj
            objectName: "sidebar_settings"
            icon: "gear"
            label: sidebar.rootObj.t("settings")
            shortcut: "Ctrl+,"
            active: sidebar.rootObj.currentPage === "settings"
            onClicked: sidebar.rootObj.navigate("settings")
        }

        // Shown when the backend admits this session to the admin routes, whatever the stored role says.
        SidebarItem {
            Layout.fillWidth: true
            visible: sidebar.rootObj.session.adminAccess
            rootObj: sidebar.rootObj
            objectName: "sidebar_admin"
            icon: "shield"
            label: "Yönetim Paneli"
            active: sidebar.rootObj.currentPage === "admin"
            onClicked: sidebar.rootObj.navigate("admin")
        }

        Rectangle {
            Layout.fillWidth: true
            Layout.preferredHeight: quotaBar.visible ? 62 : 54
            Layout.topMargin: 6
            radius: 8
            color: profileMouse.containsMouse ? sidebar.rootObj.theme.surfaceHover : "transparent"

            Rectangle {
                id: avatar
                anchors.left: parent.left
                anchors.leftMargin: 8
                anchors.verticalCenter: parent.verticalCenter
                width: 32
                height: 32
                radius: 16
                color: "#7c3aed"

                Text {
                    textFormat: Text.PlainText
                    anchors.centerIn: parent
                    text: sidebar.rootObj.displayName.length > 0 ? sidebar.rootObj.displayName.charAt(0).toUpperCase() : "?"
                    color: "#ffffff"
                    font.pixelSize: 14
                    font.weight: Font.DemiBold
                }
            }

            Column {
                anchors.left: avatar.right
                anchors.leftMargin: 10
                anchors.right: sliders.left
                anchors.rightMargin: 6
                anchors.verticalCenter: parent.verticalCenter
                spacing: 2

                Text {
                    textFormat: Text.PlainText
                    width: parent.width
                    text: sidebar.rootObj.displayName
                    elide: Text.ElideRight
                    color: sidebar.rootObj.theme.textPrimary
                    font.pixelSize: 13
                    font.weight: Font.Medium
                }

                Item {
                    width: parent.width
                    height: planText.implicitHeight

                    Text {
                        id: planText
                        textFormat: Text.PlainText
                        text: sidebar.rootObj.t("pro_plan")
                        color: sidebar.rootObj.theme.textMuted
                        font.pixelSize: 12
                    }

                    Text {
                        objectName: "quotaText"
                        textFormat: Text.PlainText
                        anchors.right: parent.right
                        anchors.left: planText.right
                        anchors.leftMargin: 6
                        anchors.baseline: planText.baseline
                        visible: quotaBar.visible
                        horizontalAlignment: Text.AlignRight
                        text: quotaBar.remainingText
                        elide: Text.ElideLeft
                        color: quotaBar.snapshot && quotaBar.snapshot.status !== "ok" ? quotaBar.tint : sidebar.rootObj.theme.textMuted
                        font.pixelSize: 11
                    }
                }

                QuotaBar {
                    id: quotaBar
                    objectName: "quotaBar"
                    width: parent.width
                    rootObj: sidebar.rootObj
                    snapshot: sidebar.rootObj.quota
                }
            }

            Icon {
                id: sliders
                anchors.right: parent.right
                anchors.rightMargin: 10
                anchors.verticalCenter: parent.verticalCenter
                width: 16
                height: 16
                name: "sliders"
                color: sidebar.rootObj.theme.textMuted
            }

            MouseArea {
                id: profileMouse
                anchors.fill: parent
                hoverEnabled: true
                cursorShape: Qt.PointingHandCursor
                onClicked: sidebar.rootObj.navigate("settings")
            }

            ToolTip {
                visible: profileMouse.containsMouse && quotaBar.tooltipText !== ""
                text: quotaBar.tooltipText
                delay: 400
            }
        }
    }
}
