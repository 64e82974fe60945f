// The extension store: tabs for all and installed extensions, category chips, and installing by a click.
import QtQuick
import QtQuick.Layouts
import "../components/common"
PageScaffold {
    id: page
    objectName: "extensionsPage"

    property string tab: "Discover"
    property string category: "All"
    // Installed state by name; installing here only marks it, nothing is downloaded.
    property var installed: ({
            "GitLens Bridge": true,
            "Docker Compose": true
        })
    readonly property var extensions: [
        {
            "name": "GitLens Bridge",
            "category": "Coding",
            "emoji": "🔀",
            "tint": "#7c3aed",
            "downloads": "128K",
            "description": "Brings line history and commit context into the chat."
        },
        {
            "name": "Docker Compose",
            "category": "Coding",
            "emoji": "🐳",
            "tint": "#3b82f6",
            "downloads": "94K",
            "description": "Starts services, reads their logs and explains failures."
        },
        {
            "name": "Figma Import",
            "category": "Design",
            "emoji": "🎨",
            "tint": "#ec4899",
            "downloads": "61K",
            "description": "Imports frames and turns them into component code."
        },
        {
            "name": "Jira Sync",
            "category": "Productivity",
            "emoji": "📋",
            "tint": "#0ea5e9",
            "downloads": "57K",
            "description": "Links tasks to issues and keeps their status up to date."
        },
        {
            "name": "Postgres Explorer",
            "category": "Data",
            "emoji": "🐘",
            "tint": "#10b981",
            "downloads": "43K",
            "description": "Explores the schema, suggests queries and shows results as tables."
        },
        {
            "name": "Calendar Assistant",
            "category": "Productivity",
            "emoji": "📅",
            "tint": "#f59e0b",
            "downloads": "38K",
            "description": "Puts meeting notes and due dates into your calendar."
        }
    ]
    readonly property var shown: extensions.filter(function (e) {
        return (tab !== "Installed" || installed[e.name] === true) && (category === "All" || e.category === category);
    })

    function install(extension) {
        if (installed[extension.name] === true) {
            rootObj.showToast(extension.name + " zaten yüklü", false);
            return;
        }
        var next = Object.assign({}, installed);
        next[extension.name] = true;
        installed = next;
        rootObj.showToast(extension.name + " kuruldu", false);
    }

    showHeader: false

    FeatureHeader {
        Layout.fillWidth: true
        rootObj: page.rootObj
        title: "ZINTH Plugins"
        subtitle: "Extend ZINTH with tools for your stack: code, design, data and everyday work."
        onRefresh: page.rootObj.showToast("Yenilendi", false)
        actions: [
            ActionButton {
                objectName: "addPlugins"
                rootObj: page.rootObj
                primary: true
                icon: "plus"
                label: "Add Plugins"
                onClicked: page.rootObj.showToast("Özel eklenti ekleme açıldı", false)
            }
        ]
    }

    RowLayout {
        Layout.fillWidth: true

        TabStrip {
            rootObj: page.rootObj
            tabs: ["Discover", "Installed"]
            current: page.tab
            onChosen: function (name) {
                page.tab = name;
            }
        }

        Item {
            Layout.fillWidth: true
        }

        Repeater {
            model: ["All", "Coding", "Design", "Productivity", "Data"]

            delegate: Rectangle {
                id: chip
                required property string modelData
                readonly property bool active: page.category === modelData
                width: chipText.implicitWidth + 22
                height: 28
                radius: 14
                color: active ? "#7c3aed" : (chipMouse.containsMouse ? page.rootObj.theme.surfaceHover : "transparent")
                border.color: active ? "#7c3aed" : page.rootObj.theme.borderColor

                Text {
                    id: chipText
                    textFormat: Text.PlainText
                    anchors.centerIn: parent
                    text: chip.modelData
                    color: chip.active ? "#ffffff" : page.rootObj.theme.textSecondary
                    font.pixelSize: 12
                }

                MouseArea {
                    id: chipMouse
                    anchors.fill: parent
                    hoverEnabled: true
                    cursorShape: Qt.PointingHandCursor
                    onClicked: page.category = chip.modelData
                }
            }
        }
    }

    GridLayout {
        Layout.fillWidth: true
        columns: 3
        columnSpacing: 14
        rowSpacing: 14

        Repeater {
            model: page.shown

            delegate: EntryCard {
                required property var modelData
                readonly property bool isInstalled: page.installed[modelData.name] === true
                objectName: "extension_" + modelData.name
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                rootObj: page.rootObj
                emoji: modelData.emoji
                tint: modelData.tint
                title: modelData.name
                description: modelData.description
                footer: modelData.category + " · " + modelData.downloads + " downloads"
                badge: isInstalled ? "Installed" : ""
                buttonLabel: isInstalled ? "Installed" : "Install"
                buttonIcon: isInstalled ? "check" : "plus"
                buttonPrimary: !isInstalled
                onActivated: page.install(modelData)
            }
        }
    }

    EmptyState {
        Layout.alignment: Qt.AlignHCenter
        Layout.topMargin: 40
        visible: page.shown.length === 0
        rootObj: page.rootObj
        icon: "puzzle"
        title: "No plugins here yet"
        text: "Try another category or install one from Discover."
    }
}
