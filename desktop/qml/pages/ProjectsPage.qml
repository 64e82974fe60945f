// Projects and the local workspace: the current folder, connected projects and files to bring into a chat.
import QtQuick
import QtQuick.Dialogs
import QtQuick.Layouts
import "../components/common"
import "../js/format.js" as Format

PageScaffold {
    id: page
    objectName: "projectsPage"

    property string currentFolder: "D:/zinth"
    readonly property var projects: [
        {
            "name": "zinth-desktop",
            "path": "D:/zinth/desktop",
            "description": "Qt Quick masaüstü istemcisi",
            "emoji": "🖥️",
            "tint": "#7c3aed",
            "language": "QML · C++"
        },
        {
            "name": "zinth-backend",
            "path": "D:/zinth/backend",
            "description": "Yerel API, kota ve oturum servisi",
            "emoji": "⚙️",
            "tint": "#10b981",
            "language": "C++ · SQLite"
        },
        {
            "name": "landing-site",
            "path": "D:/projects/landing-site",
            "description": "Ürün tanıtım sayfası",
            "emoji": "🌐",
            "tint": "#3b82f6",
            "language": "TypeScript"
        }
    ]
    readonly property var files: [
        {
            "name": "README.md",
            "path": "README.md",
            "size": "6 KB",
            "icon": "doc"
        },
        {
            "name": "main.cpp",
            "path": "backend/main.cpp",
            "size": "14 KB",
            "icon": "code"
        },
        {
            "name": "Shell.qml",
            "path": "desktop/qml/Shell.qml",
            "size": "31 KB",
            "icon": "code"
        },
        {
            "name": "zinth.conf",
            "path": "config/zinth.conf",
            "size": "1 KB",
            "icon": "sliders"
        },
        {
            "name": "architecture.md",
            "path": "docs/architecture.md",
            "size": "9 KB",
            "icon": "doc"
        }
    ]

    function useFolder(url) {
        var folder = Format.localPathFromUrl(url);
        if (folder === "")
            return;
        currentFolder = folder;
        rootObj.showToast("Çalışma alanı değiştirildi: " + folder, false);
        rootObj.addNotification("Yeni çalışma alanı bağlandı: " + folder, "success");
    }

    function activateProject(project) {
        currentFolder = project.path;
        rootObj.showToast(project.name + " " + "aktif çalışma alanı olarak seçildi", false);
    }

    function filePath(file) {
        return currentFolder + "/" + file.path;
    }

    function addFileToChat(file) {
        rootObj.newChatWithDraft("Bu dosyayı analiz et: " + filePath(file) + "\n\n");
    }

    title: "Projeler & Yerel Çalışma Alanı"
    subtitle: "Bağlı projeleriniz ve ZINTH'in üzerinde çalıştığı yerel klasör."
    icon: "folder"

    actions: [
        ActionButton {
            rootObj: page.rootObj
            primary: true
            icon: "plus"
            label: "Yeni Proje"
            onClicked: folderDialog.open()
        }
    ]

    FolderDialog {
        id: folderDialog
        title: "Klasör Seç"
        onAccepted: page.useFolder(selectedFolder)
    }

    Card {
        Layout.fillWidth: true
        implicitHeight: 76
        rootObj: page.rootObj

        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: 18
            anchors.rightMargin: 18
            spacing: 14

            GlyphTile {
                rootObj: page.rootObj
                icon: "folder"
                tint: "#10b981"
            }

            ColumnLayout {
                Layout.fillWidth: true
                spacing: 3

                Text {
                    textFormat: Text.PlainText
                    text: "Geçerli çalışma alanı"
                    color: page.rootObj.theme.textMuted
                    font.pixelSize: 12
                }

                Text {
                    objectName: "currentFolder"
                    textFormat: Text.PlainText
                    Layout.fillWidth: true
                    text: page.currentFolder
                    elide: Text.ElideMiddle
                    color: page.rootObj.theme.textPrimary
                    font.pixelSize: 15
                    font.weight: Font.DemiBold
                    font.family: "monospace"
                }
            }

            ActionButton {
                rootObj: page.rootObj
                icon: "folder"
                label: "Klasör Seç"
                onClicked: folderDialog.open()
            }
        }
    }

    SectionTitle {
        Layout.fillWidth: true
        Layout.topMargin: 4
        rootObj: page.rootObj
        text: "Bağlı Projeler"
        note: page.projects.length + " proje"
    }

    GridLayout {
        Layout.fillWidth: true
        columns: 3
        columnSpacing: 14
        rowSpacing: 14

        Repeater {
            model: page.projects

            delegate: Card {
                id: projectCard
                required property var modelData
                readonly property bool active: page.currentFolder === modelData.path
                objectName: "project_" + modelData.name
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                implicitHeight: 132
                rootObj: page.rootObj
                hoverable: true
                highlighted: active

                MouseArea {
                    anchors.fill: parent
                    cursorShape: Qt.PointingHandCursor
                    onClicked: page.activateProject(projectCard.modelData)
                }

                ColumnLayout {
                    anchors.fill: parent
                    anchors.margins: 16
                    spacing: 6

                    RowLayout {
                        Layout.fillWidth: true

                        GlyphTile {
                            rootObj: page.rootObj
                            emoji: projectCard.modelData.emoji
                            tint: projectCard.modelData.tint
                            size: 36
                        }

                        Item {
                            Layout.fillWidth: true
                        }

                        Badge {
                            visible: projectCard.active
                            rootObj: page.rootObj
                            text: "Aktif"
                            tint: "#10b981"
                        }
                    }

                    Text {
                        textFormat: Text.PlainText
                        text: projectCard.modelData.name
                        color: page.rootObj.theme.textPrimary
                        font.pixelSize: 14
                        font.weight: Font.DemiBold
                    }

                    Text {
                        textFormat: Text.PlainText
                        Layout.fillWidth: true
                        text: projectCard.modelData.description
                        elide: Text.ElideRight
                        color: page.rootObj.theme.textSecondary
                        font.pixelSize: 12
                    }

                    Text {
                        textFormat: Text.PlainText
                        Layout.fillWidth: true
                        text: projectCard.modelData.path + "  ·  " + projectCard.modelData.language
                        elide: Text.ElideMiddle
                        color: page.rootObj.theme.textMuted
                        font.pixelSize: 11
                    }
                }
            }
        }
    }

    SectionTitle {
        Layout.fillWidth: true
        Layout.topMargin: 4
        rootObj: page.rootObj
        text: "Çalışma Alanı Dosyaları"
        note: page.currentFolder
    }

    Card {
        Layout.fillWidth: true
        implicitHeight: fileColumn.implicitHeight + 8
        rootObj: page.rootObj

        Column {
            id: fileColumn
            y: 4
            width: parent.width

            Repeater {
                model: page.files

                delegate: Item {
                    id: fileRow
                    required property int index
                    required property var modelData
                    objectName: "file_" + modelData.name
                    width: fileColumn.width
                    height: 52

                    Rectangle {
                        anchors.fill: parent
                        anchors.leftMargin: 4
                        anchors.rightMargin: 4
                        radius: 8
                        color: fileHover.hovered ? page.rootObj.theme.surfaceHover : "transparent"
                    }

                    HoverHandler {
                        id: fileHover
                    }

                    RowLayout {
                        anchors.fill: parent
                        anchors.leftMargin: 18
                        anchors.rightMargin: 14
                        spacing: 12

                        Icon {
                            width: 16
                            height: 16
                            name: fileRow.modelData.icon
                            color: page.rootObj.theme.textSecondary
                        }

                        Text {
                            textFormat: Text.PlainText
                            text: fileRow.modelData.name
                            color: page.rootObj.theme.textPrimary
                            font.pixelSize: 13
                            font.weight: Font.Medium
                        }

                        Text {
                            textFormat: Text.PlainText
                            Layout.fillWidth: true
                            text: fileRow.modelData.path
                            elide: Text.ElideMiddle
                            color: page.rootObj.theme.textMuted
                            font.pixelSize: 12
                            font.family: "monospace"
                        }

                        Text {
                            textFormat: Text.PlainText
                            text: fileRow.modelData.size
                            color: page.rootObj.theme.textMuted
                            font.pixelSize: 12
                        }

                        ActionButton {
                            objectName: "addToChat"
                            rootObj: page.rootObj
                            compact: true
                            icon: "chat"
                            label: "Sohbete Ekle"
                            onClicked: page.addFileToChat(fileRow.modelData)
                        }
                    }

                    Rectangle {
                        visible: fileRow.index < page.files.length - 1
                        anchors.bottom: parent.bottom
                        x: 16
                        width: parent.width - 32
                        height: 1
                        color: page.rootObj.theme.borderColor
                    }
                }
            }
        }
    }
}
